// The translator's opcode table against the interpreter: for every opcode and every width of the
// accumulator and index registers, the interpreter executes the instruction once (direct page at
// $0000, indexes 0, so no page is crossed and no run-time extra is paid) and its cycle count and
// PC advance must equal the translator's fixed cost and length.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/interp816.h"
#include "support/flat_bus.h"
#include "tools/recomp/recomp_ops.h"

namespace {

bool controlFlow(const char *m) {
  static const char *kNames[] = {"JMP", "JML", "JSR", "JSL", "RTS", "RTL", "RTI", "BRK", "COP",
                                 "BRA", "BRL", "WAI", "STP"};
  for (const char *n : kNames)
    if (strcmp(m, n) == 0) return true;
  return false;
}

// Flags that keep each conditional branch from being taken.
void untaken(Interp816 *c, const char *m) {
  c->n = strcmp(m, "BPL") == 0;
  c->v = strcmp(m, "BVC") == 0;
  c->c = strcmp(m, "BCC") == 0;
  c->z = strcmp(m, "BNE") == 0;
}

TEST(RecompOpcodes, CyclesAndLengthsMatchTheInterpreter) {
  int checked = 0;
  for (int op = 0; op < 256; op++) {
    for (int w = 0; w < 4; w++) {
      const int m = w >> 1, x = w & 1;
      FlatBus bus;
      bus.logging = false;
      Interp816 *c = interp816_init(&bus, nullptr, nullptr);
      flat_bus_attach(&bus, c);
      c->e = 0;
      c->m = (uint8_t)m;
      c->x = (uint8_t)x;
      c->D = 0;
      c->DB = 0;
      c->K = 0;
      c->PC = 0x8000;
      c->S = 0x1FF0;
      c->A = 0;  // a block move of one byte
      c->X = c->Y = 0;
      const RecompOpInfo &info = recomp_op_info((uint8_t)op);
      untaken(c, info.mnemonic);
      flat_bus_load(&bus, 0x008000, {(uint8_t)op, 0, 0, 0});
      const int cycles = interp816_runOpcode(c);
      SCOPED_TRACE(testing::Message() << info.mnemonic << " $" << std::hex << op << " m=" << m
                                      << " x=" << x);
      EXPECT_EQ(recomp_op_cycles((uint8_t)op, m, x), cycles);
      if (!controlFlow(info.mnemonic)) {
        EXPECT_EQ(recomp_op_length((uint8_t)op, m, x), (int)(uint16_t)(c->PC - 0x8000));
      }
      interp816_free(c);
      checked++;
    }
  }
  EXPECT_EQ(checked, 1024);
}

// The run-time extras: a direct-page operand with D's low byte set, and a page crossed by an
// indexed read with 8-bit index registers, each cost the interpreter exactly one more cycle
// where the translator's table says so.
TEST(RecompOpcodes, RunTimeExtrasMatchTheInterpreter) {
  for (int op = 0; op < 256; op++) {
    const RecompOpInfo &info = recomp_op_info((uint8_t)op);
    if (controlFlow(info.mnemonic) || strcmp(info.mnemonic, "MVN") == 0 ||
        strcmp(info.mnemonic, "MVP") == 0)
      continue;
    for (int extra = 0; extra < 2; extra++) {
      FlatBus bus;
      bus.logging = false;
      Interp816 *c = interp816_init(&bus, nullptr, nullptr);
      flat_bus_attach(&bus, c);
      c->e = 0;
      c->m = c->x = 1;
      c->K = 0;
      c->PC = 0x8000;
      c->S = 0x1FF0;
      untaken(c, info.mnemonic);
      if (extra == 0) {
        c->D = 0x0001;
      } else {
        c->X = c->Y = 0xFF;  // base $0001 + $FF crosses into the next page
      }
      // Operand $01 $00: dp $01, absolute $0001; the dp pointer words are 0 then 1.
      flat_bus_load(&bus, 0x008000, {(uint8_t)op, 0x01, 0x00, 0x00});
      flat_bus_set_word(&bus, 0x000001, 0x0001);
      flat_bus_set_word(&bus, 0x000002, 0x0001);
      const int cycles = interp816_runOpcode(c);
      int want = recomp_op_cycles((uint8_t)op, 1, 1);
      if (extra == 0 && recomp_op_direct_page((uint8_t)op)) want++;
      if (extra == 1 && recomp_op_page_cross_extra((uint8_t)op)) want++;
      SCOPED_TRACE(testing::Message() << info.mnemonic << " $" << std::hex << op
                                      << (extra ? " page cross" : " D=$0001"));
      EXPECT_EQ(want, cycles);
      interp816_free(c);
    }
  }
}

}  // namespace
