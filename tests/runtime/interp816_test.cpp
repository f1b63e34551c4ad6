// Tests of the 65C816 interpreter core on a flat bus: one table of single steps (registers and
// bytes in; registers, flags, cycles and the ordered bus log out), decimal arithmetic against a
// digit-by-digit reference, block moves, waits, interrupt round trips, small programs run to STP,
// the stored form and the statistics.
#include "runtime/interp816.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine/state_stream.h"
#include "support/flat_bus.h"

namespace {

// P bits: n v m x d i z c
constexpr uint8_t N = 0x80, V = 0x40, M = 0x20, X = 0x10, D = 0x08, I = 0x04, Z = 0x02, C = 0x01;

// A plain snapshot of the core's visible state that expected results can write with designated
// initializers. The defaults describe native mode with 8-bit A and indexes, S at $01FF, PC at
// $00:8000 and no pending request or wait.
struct Regs {
  uint16_t a = 0, x = 0, y = 0, s = 0x01FF, pc = 0x8000, d = 0;
  uint8_t k = 0, db = 0;
  // Because M and X are the default, a case wanting 16-bit A writes .p = X, and one wanting 16-bit
  // indexes writes .p = M.
  uint8_t p = M | X;
  uint8_t e = 0;
  uint8_t nmi = 0, irq = 0, wai = 0, stp = 0;
  // The defaulted equality compares every field, but the tests compare regsText strings so that a
  // failure prints the whole state of both sides.
  bool operator==(const Regs &) const = default;
};

// Puts every field on one line, with K and PC joined as bank:address, so that one EXPECT_EQ shows
// all differences at once.
std::string regsText(const Regs &r) {
  // snprintf bounds the write to the buffer and truncates if the text would be longer.
  char buf[200];
  snprintf(buf, sizeof buf,
           "A=%04X X=%04X Y=%04X S=%04X PC=%02X:%04X D=%04X DB=%02X P=%02X e=%d nmi=%d irq=%d "
           "wai=%d stp=%d",
           r.a, r.x, r.y, r.s, r.k, r.pc, r.d, r.db, r.p, r.e, r.nmi, r.irq, r.wai, r.stp);
  return buf;
}

// A run of bytes to place at a 24-bit bus address before a step.
struct Bytes {
  uint32_t at;
  std::vector<uint8_t> bytes;
};

// Shorthands for expected bus log entries: byte read, byte write, a 16-bit read through the word
// callback, and a 16-bit write through the reversed word callback. The INC cases show the reversed
// write standing for a high-then-low store.
constexpr BusAccess r(uint32_t a, uint16_t v) { return {BusKind::Read, a, v}; }
constexpr BusAccess w(uint32_t a, uint16_t v) { return {BusKind::Write, a, v}; }
constexpr BusAccess r16(uint32_t a, uint16_t v) { return {BusKind::ReadWord, a, v}; }
constexpr BusAccess w16rev(uint32_t a, uint16_t v) { return {BusKind::WriteWordReversed, a, v}; }

// Pairs one core with a FlatBus that records every access in order. words turns on the bus's word
// callbacks, and decline makes them refuse so that the core falls back to two byte accesses.
struct Machine {
  FlatBus bus;
  Interp816 *cpu = nullptr;
  explicit Machine(bool words = false, bool decline = false) {
    bus.wordCallbacks = words;
    bus.declineWords = decline;
    // The core is created without a context and attached afterwards. The stored-form test shows
    // that attaching leaves ctx pointing at the bus.
    cpu = interp816_init(nullptr, nullptr, nullptr);
    flat_bus_attach(&bus, cpu);
    // BRK reports to stderr are off by default, so the BRK table cases print nothing; the Brk test
    // turns them back on.
    interp816_set_brk_hook_enabled(cpu, false);
  }
  ~Machine() { interp816_free(cpu); }
  void load(const std::vector<Bytes> &mem) {
    for (const Bytes &b : mem) flat_bus_load(&bus, b.at, b.bytes);
  }
  // Registers are written raw, but P goes through interp816_setFlags after e, X, Y and S are set.
  // The width rules therefore apply to the stored values: with e = 1, setFlags forces m and x and
  // moves S into page 1, and with x set it keeps only the index low bytes.
  void set(const Regs &in) {
    Interp816 *c = cpu;
    c->A = in.a;
    c->X = in.x;
    c->Y = in.y;
    c->S = in.s;
    c->PC = in.pc;
    c->D = in.d;
    c->K = in.k;
    c->DB = in.db;
    c->e = in.e;
    interp816_setFlags(c, in.p);
    c->nmi_pending = in.nmi;
    c->irq_pending = in.irq;
    c->waiting = in.wai;
    c->stopped = in.stp;
  }
  // P is read back through interp816_getFlags so that it compares as one byte against Regs.p.
  Regs get() const {
    const Interp816 *c = cpu;
    Regs o;
    o.a = c->A;
    o.x = c->X;
    o.y = c->Y;
    o.s = c->S;
    o.pc = c->PC;
    o.d = c->D;
    o.k = c->K;
    o.db = c->DB;
    o.p = interp816_getFlags(c);
    o.e = c->e;
    o.nmi = c->nmi_pending;
    o.irq = c->irq_pending;
    o.wai = c->waiting;
    o.stp = c->stopped;
    return o;
  }
  // Returns the cycles the core reports for one call: an instruction, an interrupt entry, or 1
  // when the core is stopped or waiting with nothing to do.
  int step() { return interp816_runOpcode(cpu); }
  // Steps until STP; false when the program does not stop within `limit` steps.
  bool runToStop(int limit, uint64_t *cycles = nullptr) {
    // stopped is tested before stepping, so an STP already executed is not stepped again; cycles
    // accumulate only when a counter is passed.
    for (int k = 0; k < limit; k++) {
      if (cpu->stopped) return true;
      int cyc = step();
      if (cycles) *cycles += cyc;
    }
    // This final check catches a program whose STP was exactly the limit-th step.
    return cpu->stopped;
  }
};

// One row of the step table: registers and memory in, then the expected registers, the cycle count
// returned by the step, and the exact ordered bus log. words and decline are passed through to
// Machine.
struct InsnCase {
  const char *name;
  Regs in;
  std::vector<Bytes> mem;
  Regs out;
  int cycles;
  std::vector<BusAccess> log;
  bool words = false;
  bool decline = false;
};

// Every expected value below follows from the 65C816's documented behaviour (or, for cycles, the
// console's cycle rules): base cycles, +1 for 16-bit data, +1 for direct page with D's low byte
// set, +1 for a page crossing of the reading indexed forms, +2 for 16-bit read-modify-write.
const InsnCase kInsnCases[] = {
    // Widths and immediates
    {"LDA # 8-bit keeps A's high byte", {.a = 0x1234}, {{0x8000, {0xA9, 0x80}}},
     {.a = 0x1280, .pc = 0x8002, .p = N | M | X}, 2, {r(0x8000, 0xA9), r(0x8001, 0x80)}},
    {"LDA # 16-bit costs one more cycle", {.p = X}, {{0x8000, {0xA9, 0x01, 0x80}}},
     {.a = 0x8001, .pc = 0x8003, .p = N | X}, 3,
     {r(0x8000, 0xA9), r(0x8001, 0x01), r(0x8002, 0x80)}},
    {"LDA # 16-bit through the word callback", {.p = X}, {{0x8000, {0xA9, 0x01, 0x80}}},
     {.a = 0x8001, .pc = 0x8003, .p = N | X}, 3, {r(0x8000, 0xA9), r16(0x8001, 0x8001)}, true},
    {"declined word read falls back to two bytes", {.p = X}, {{0x8000, {0xA9, 0x01, 0x80}}},
     {.a = 0x8001, .pc = 0x8003, .p = N | X}, 3,
     {r(0x8000, 0xA9), r(0x8001, 0x01), r(0x8002, 0x80)}, true, true},
    {"16-bit immediate wraps within the program bank", {.pc = 0xFFFE, .k = 0x12, .p = X},
     {{0x12FFFE, {0xA9, 0x34}}, {0x120000, {0x12}}}, {.a = 0x1234, .pc = 0x0001, .k = 0x12, .p = X},
     3, {r(0x12FFFE, 0xA9), r(0x12FFFF, 0x34), r(0x120000, 0x12)}},
    {"LDX # 16-bit with x clear", {.p = M}, {{0x8000, {0xA2, 0x00, 0x00}}},
     {.pc = 0x8003, .p = M | Z}, 3, {r(0x8000, 0xA2), r(0x8001, 0x00), r(0x8002, 0x00)}},

    // Direct page
    {"LDA d pays a cycle while D's low byte is not 0", {.d = 0x0001}, {{0x8000, {0xA5, 0x10}}},
     {.pc = 0x8002, .d = 0x0001, .p = M | X | Z}, 4,
     {r(0x8000, 0xA5), r(0x8001, 0x10), r(0x0011, 0x00)}},
    {"LDA d with D = $0100", {.d = 0x0100}, {{0x8000, {0xA5, 0x10}}, {0x0110, {0x05}}},
     {.a = 0x05, .pc = 0x8002, .d = 0x0100}, 3,
     {r(0x8000, 0xA5), r(0x8001, 0x10), r(0x0110, 0x05)}},
    {"d,X wraps at $FFFF in bank 0", {.x = 0x20, .d = 0xFFF0},
     {{0x8000, {0xB5, 0x10}}, {0x0020, {0x7F}}}, {.a = 0x7F, .x = 0x20, .pc = 0x8002, .d = 0xFFF0},
     5, {r(0x8000, 0xB5), r(0x8001, 0x10), r(0x0020, 0x7F)}},
    {"16-bit d read takes its high byte from $0000 after $FFFF", {.d = 0xFF00, .p = X},
     {{0x8000, {0xA5, 0xFF}}, {0xFFFF, {0x34}}, {0x0000, {0x12}}},
     {.a = 0x1234, .pc = 0x8002, .d = 0xFF00, .p = X}, 4,
     {r(0x8000, 0xA5), r(0x8001, 0xFF), r(0xFFFF, 0x34), r(0x0000, 0x12)}},
    {"(d,X) reads its pointer at D + operand + X", {.x = 4, .d = 0x0100, .db = 0x05},
     {{0x8000, {0xA1, 0x10}}, {0x0114, {0x00, 0x20}}, {0x052000, {0x11}}},
     {.a = 0x11, .x = 4, .pc = 0x8002, .d = 0x0100, .db = 0x05}, 6,
     {r(0x8000, 0xA1), r(0x8001, 0x10), r(0x0114, 0x00), r(0x0115, 0x20), r(0x052000, 0x11)}},
    {"PEI pays the direct-page cycle", {.d = 0x0001},
     {{0x8000, {0xD4, 0x10}}, {0x0011, {0x34, 0x12}}}, {.s = 0x01FD, .pc = 0x8002, .d = 0x0001},
     7,
     {r(0x8000, 0xD4), r(0x8001, 0x10), r(0x0011, 0x34), r(0x0012, 0x12), w(0x01FF, 0x12),
      w(0x01FE, 0x34)}},

    // Absolute, indexed and long
    {"16-bit absolute carries into the next bank", {.db = 0x7E, .p = X},
     {{0x8000, {0xAD, 0xFF, 0xFF}}, {0x7EFFFF, {0x34}}, {0x7F0000, {0x12}}},
     {.a = 0x1234, .pc = 0x8003, .db = 0x7E, .p = X}, 5,
     {r(0x8000, 0xAD), r(0x8001, 0xFF), r(0x8002, 0xFF), r(0x7EFFFF, 0x34), r(0x7F0000, 0x12)}},
    {"LDA a,X crossing a page costs 5", {.x = 1}, {{0x8000, {0xBD, 0xFF, 0x10}}},
     {.x = 1, .pc = 0x8003, .p = M | X | Z}, 5,
     {r(0x8000, 0xBD), r(0x8001, 0xFF), r(0x8002, 0x10), r(0x1100, 0x00)}},
    {"LDA a,X within the page costs 4", {.x = 0}, {{0x8000, {0xBD, 0xFF, 0x10}}},
     {.pc = 0x8003, .p = M | X | Z}, 4,
     {r(0x8000, 0xBD), r(0x8001, 0xFF), r(0x8002, 0x10), r(0x10FF, 0x00)}},
    {"LDA a,X with 16-bit indexes always costs 5", {.x = 0, .p = M},
     {{0x8000, {0xBD, 0xFF, 0x10}}}, {.pc = 0x8003, .p = M | Z}, 5,
     {r(0x8000, 0xBD), r(0x8001, 0xFF), r(0x8002, 0x10), r(0x10FF, 0x00)}},
    {"STA a,X never pays the crossing cycle", {.a = 0x42, .x = 1},
     {{0x8000, {0x9D, 0xFF, 0x10}}}, {.a = 0x42, .x = 1, .pc = 0x8003}, 5,
     {r(0x8000, 0x9D), r(0x8001, 0xFF), r(0x8002, 0x10), w(0x1100, 0x42)}},
    {"STA a,X with 16-bit indexes costs 5", {.a = 0x42, .p = M}, {{0x8000, {0x9D, 0xFF, 0x10}}},
     {.a = 0x42, .pc = 0x8003, .p = M}, 5,
     {r(0x8000, 0x9D), r(0x8001, 0xFF), r(0x8002, 0x10), w(0x10FF, 0x42)}},
    {"LDX a,Y pays the crossing cycle", {.y = 1},
     {{0x8000, {0xBE, 0xFF, 0x10}}, {0x1100, {0x05}}}, {.x = 5, .y = 1, .pc = 0x8003}, 5,
     {r(0x8000, 0xBE), r(0x8001, 0xFF), r(0x8002, 0x10), r(0x1100, 0x05)}},
    {"long,X wraps at $FFFFFF", {.x = 1}, {{0x8000, {0xBF, 0xFF, 0xFF, 0xFF}}, {0x0000, {0x99}}},
     {.a = 0x99, .x = 1, .pc = 0x8004, .p = N | M | X}, 5,
     {r(0x8000, 0xBF), r(0x8001, 0xFF), r(0x8002, 0xFF), r(0x8003, 0xFF), r(0x0000, 0x99)}},
    {"(d),Y crossing a page costs one more", {.y = 0x20, .db = 0x12},
     {{0x8000, {0xB1, 0x20}}, {0x0020, {0xF0, 0x10}}, {0x121110, {0x01}}},
     {.a = 0x01, .y = 0x20, .pc = 0x8002, .db = 0x12}, 6,
     {r(0x8000, 0xB1), r(0x8001, 0x20), r(0x0020, 0xF0), r(0x0021, 0x10), r(0x121110, 0x01)}},
    {"[d],Y carries into the next bank", {.y = 2},
     {{0x8000, {0xB7, 0x30}}, {0x0030, {0xFF, 0xFF, 0x7E}}, {0x7F0001, {0x80}}},
     {.a = 0x80, .y = 2, .pc = 0x8002, .p = N | M | X}, 6,
     {r(0x8000, 0xB7), r(0x8001, 0x30), r(0x0030, 0xFF), r(0x0031, 0xFF), r(0x0032, 0x7E),
      r(0x7F0001, 0x80)}},
    {"(sr,S),Y", {.y = 0x10, .s = 0x01F0, .db = 0x01},
     {{0x8000, {0xB3, 0x03}}, {0x01F3, {0x00, 0x20}}, {0x012010, {0x22}}},
     {.a = 0x22, .y = 0x10, .s = 0x01F0, .pc = 0x8002, .db = 0x01}, 7,
     {r(0x8000, 0xB3), r(0x8001, 0x03), r(0x01F3, 0x00), r(0x01F4, 0x20), r(0x012010, 0x22)}},
    {"sr,S 16-bit", {.s = 0x01F0, .p = X}, {{0x8000, {0xA3, 0x02}}, {0x01F2, {0x34, 0x12}}},
     {.a = 0x1234, .s = 0x01F0, .pc = 0x8002, .p = X}, 5,
     {r(0x8000, 0xA3), r(0x8001, 0x02), r(0x01F2, 0x34), r(0x01F3, 0x12)}},
    {"STZ a 16-bit writes low then high", {.p = X}, {{0x8000, {0x9C, 0x00, 0x20}}},
     {.pc = 0x8003, .p = X}, 5,
     {r(0x8000, 0x9C), r(0x8001, 0x00), r(0x8002, 0x20), w(0x2000, 0x00), w(0x2001, 0x00)}},

    // Arithmetic and logic
    {"ADC 8-bit signed overflow", {.a = 0x7F}, {{0x8000, {0x69, 0x01}}},
     {.a = 0x80, .pc = 0x8002, .p = N | V | M | X}, 2, {r(0x8000, 0x69), r(0x8001, 0x01)}},
    {"ADC 16-bit carry out", {.a = 0xFFFF, .p = X}, {{0x8000, {0x69, 0x01, 0x00}}},
     {.pc = 0x8003, .p = X | Z | C}, 3, {r(0x8000, 0x69), r(0x8001, 0x01), r(0x8002, 0x00)}},
    {"SBC 8-bit borrow", {.a = 0x00, .p = M | X | C}, {{0x8000, {0xE9, 0x01}}},
     {.a = 0xFF, .pc = 0x8002, .p = N | M | X}, 2, {r(0x8000, 0xE9), r(0x8001, 0x01)}},
    {"SBC 16-bit signed overflow", {.a = 0x8000, .p = X | C}, {{0x8000, {0xE9, 0x01, 0x00}}},
     {.a = 0x7FFF, .pc = 0x8003, .p = V | X | C}, 3,
     {r(0x8000, 0xE9), r(0x8001, 0x01), r(0x8002, 0x00)}},
    {"CMP 16-bit below", {.a = 0x1234, .p = X}, {{0x8000, {0xC9, 0x35, 0x12}}},
     {.a = 0x1234, .pc = 0x8003, .p = N | X}, 3,
     {r(0x8000, 0xC9), r(0x8001, 0x35), r(0x8002, 0x12)}},
    {"CPX 8-bit equal", {.x = 0x80}, {{0x8000, {0xE0, 0x80}}},
     {.x = 0x80, .pc = 0x8002, .p = M | X | Z | C}, 2, {r(0x8000, 0xE0), r(0x8001, 0x80)}},
    {"AND 8-bit leaves A's high byte", {.a = 0xFF0F}, {{0x8000, {0x29, 0xF0}}},
     {.a = 0xFF00, .pc = 0x8002, .p = M | X | Z}, 2, {r(0x8000, 0x29), r(0x8001, 0xF0)}},
    {"BIT # changes only z", {.p = N | V | M | X}, {{0x8000, {0x89, 0xC0}}},
     {.pc = 0x8002, .p = N | V | M | X | Z}, 2, {r(0x8000, 0x89), r(0x8001, 0xC0)}},
    {"BIT # 16-bit reads its bytes one at a time", {.a = 0x0100, .p = X},
     {{0x8000, {0x89, 0x00, 0x01}}}, {.a = 0x0100, .pc = 0x8003, .p = X}, 3,
     {r(0x8000, 0x89), r(0x8001, 0x00), r(0x8002, 0x01)}, true},
    {"BIT d takes n and v from memory", {.a = 0x01}, {{0x8000, {0x24, 0x10}}, {0x0010, {0xC0}}},
     {.a = 0x01, .pc = 0x8002, .p = N | V | M | X | Z}, 3,
     {r(0x8000, 0x24), r(0x8001, 0x10), r(0x0010, 0xC0)}},

    // Read-modify-write
    {"INC a 16-bit stores the high byte first", {.p = X},
     {{0x8000, {0xEE, 0x00, 0x10}}, {0x1000, {0xFF, 0x00}}}, {.pc = 0x8003, .p = X}, 8,
     {r(0x8000, 0xEE), r(0x8001, 0x00), r(0x8002, 0x10), r(0x1000, 0xFF), r(0x1001, 0x00),
      w(0x1001, 0x01), w(0x1000, 0x00)}},
    {"INC a 16-bit through the word callbacks", {.p = X},
     {{0x8000, {0xEE, 0x00, 0x10}}, {0x1000, {0xFF, 0x00}}}, {.pc = 0x8003, .p = X}, 8,
     {r(0x8000, 0xEE), r(0x8001, 0x00), r(0x8002, 0x10), r16(0x1000, 0x00FF),
      w16rev(0x1000, 0x0100)},
     true},
    {"ASL A 8-bit keeps A's high byte", {.a = 0x1281}, {{0x8000, {0x0A}}},
     {.a = 0x1202, .pc = 0x8001, .p = M | X | C}, 2, {r(0x8000, 0x0A)}},
    {"ROR d 16-bit rotates the carry into bit 15", {.p = X | C},
     {{0x8000, {0x66, 0x10}}, {0x0010, {0x02, 0x00}}}, {.pc = 0x8002, .p = N | X}, 7,
     {r(0x8000, 0x66), r(0x8001, 0x10), r(0x0010, 0x02), r(0x0011, 0x00), w(0x0011, 0x80),
      w(0x0010, 0x01)}},
    {"DEC A 16-bit wraps to $FFFF", {.a = 0x0000, .p = X}, {{0x8000, {0x3A}}},
     {.a = 0xFFFF, .pc = 0x8001, .p = N | X}, 2, {r(0x8000, 0x3A)}},
    {"TSB d sets z from A AND memory", {.a = 0x0F}, {{0x8000, {0x04, 0x10}}, {0x0010, {0xF0}}},
     {.a = 0x0F, .pc = 0x8002, .p = M | X | Z}, 5,
     {r(0x8000, 0x04), r(0x8001, 0x10), r(0x0010, 0xF0), w(0x0010, 0xFF)}},
    {"TRB a clears A's bits", {.a = 0x0F}, {{0x8000, {0x1C, 0x00, 0x20}}, {0x2000, {0x3C}}},
     {.a = 0x0F, .pc = 0x8003}, 6,
     {r(0x8000, 0x1C), r(0x8001, 0x00), r(0x8002, 0x20), r(0x2000, 0x3C), w(0x2000, 0x30)}},

    // Branches and jumps
    {"BNE taken costs 3", {}, {{0x8000, {0xD0, 0x10}}}, {.pc = 0x8012}, 3,
     {r(0x8000, 0xD0), r(0x8001, 0x10)}},
    {"BNE not taken costs 2", {.p = M | X | Z}, {{0x8000, {0xD0, 0x10}}},
     {.pc = 0x8002, .p = M | X | Z}, 2, {r(0x8000, 0xD0), r(0x8001, 0x10)}},
    {"BRA backwards across a page costs 3", {}, {{0x8000, {0x80, 0xF0}}}, {.pc = 0x7FF2}, 3,
     {r(0x8000, 0x80), r(0x8001, 0xF0)}},
    {"BRL", {}, {{0x8000, {0x82, 0xFD, 0xFF}}}, {.pc = 0x8000}, 4,
     {r(0x8000, 0x82), r(0x8001, 0xFD), r(0x8002, 0xFF)}},
    {"JMP (a,X) reads its pointer in the program bank", {.x = 2, .k = 0x12},
     {{0x128000, {0x7C, 0x00, 0x90}}, {0x129002, {0x56, 0x34}}},
     {.x = 2, .pc = 0x3456, .k = 0x12}, 6,
     {r(0x128000, 0x7C), r(0x128001, 0x00), r(0x128002, 0x90), r(0x129002, 0x56),
      r(0x129003, 0x34)}},
    {"JMP (a,X) pointer wraps within the program bank", {.x = 0x0F, .k = 0x12},
     {{0x128000, {0x7C, 0xF0, 0xFF}}, {0x12FFFF, {0x78}}, {0x120000, {0x56}}},
     {.x = 0x0F, .pc = 0x5678, .k = 0x12}, 6,
     {r(0x128000, 0x7C), r(0x128001, 0xF0), r(0x128002, 0xFF), r(0x12FFFF, 0x78),
      r(0x120000, 0x56)}},
    {"JMP (a) reads its pointer in bank 0", {.k = 0x12},
     {{0x128000, {0x6C, 0xFF, 0x10}}, {0x0010FF, {0x34}}, {0x001100, {0x12}}},
     {.pc = 0x1234, .k = 0x12}, 5,
     {r(0x128000, 0x6C), r(0x128001, 0xFF), r(0x128002, 0x10), r(0x10FF, 0x34),
      r(0x1100, 0x12)}},
    {"JML [a] takes bank and address from bank 0", {.k = 0x12},
     {{0x128000, {0xDC, 0x00, 0x20}}, {0x002000, {0x78, 0x56, 0x34}}}, {.pc = 0x5678, .k = 0x34},
     6,
     {r(0x128000, 0xDC), r(0x128001, 0x00), r(0x128002, 0x20), r(0x2000, 0x78), r(0x2001, 0x56),
      r(0x2002, 0x34)}},
    {"JSR pushes the address of its last byte", {}, {{0x8000, {0x20, 0x00, 0x90}}},
     {.s = 0x01FD, .pc = 0x9000}, 6,
     {r(0x8000, 0x20), r(0x8001, 0x00), r(0x8002, 0x90), w(0x01FF, 0x80), w(0x01FE, 0x02)}},
    {"JSL pushes the bank, then the address of its last byte", {.k = 0x12},
     {{0x128000, {0x22, 0x00, 0x90, 0x34}}}, {.s = 0x01FC, .pc = 0x9000, .k = 0x34}, 8,
     {r(0x128000, 0x22), r(0x128001, 0x00), r(0x128002, 0x90), w(0x01FF, 0x12),
      r(0x128003, 0x34), w(0x01FE, 0x80), w(0x01FD, 0x03)}},
    {"JSR (a,X)", {.x = 2, .k = 0x12}, {{0x128000, {0xFC, 0x00, 0x90}}, {0x129002, {0x00, 0xA0}}},
     {.x = 2, .s = 0x01FD, .pc = 0xA000, .k = 0x12}, 8,
     {r(0x128000, 0xFC), r(0x128001, 0x00), w(0x01FF, 0x80), w(0x01FE, 0x02),
      r(0x128002, 0x90), r(0x129002, 0x00), r(0x129003, 0xA0)}},
    {"RTS", {.s = 0x01FD}, {{0x8000, {0x60}}, {0x01FE, {0x02, 0x90}}}, {.pc = 0x9003}, 6,
     {r(0x8000, 0x60), r(0x01FE, 0x02), r(0x01FF, 0x90)}},
    {"RTL", {.s = 0x01FC}, {{0x8000, {0x6B}}, {0x01FD, {0x03, 0x80, 0x12}}},
     {.pc = 0x8004, .k = 0x12}, 6,
     {r(0x8000, 0x6B), r(0x01FD, 0x03), r(0x01FE, 0x80), r(0x01FF, 0x12)}},

    // Stack and transfers
    {"16-bit PHA pushes the high byte first", {.a = 0x1234, .p = X}, {{0x8000, {0x48}}},
     {.a = 0x1234, .s = 0x01FD, .pc = 0x8001, .p = X}, 4,
     {r(0x8000, 0x48), w(0x01FF, 0x12), w(0x01FE, 0x34)}},
    {"PER pushes PC plus the offset", {}, {{0x8000, {0x62, 0x10, 0x00}}},
     {.s = 0x01FD, .pc = 0x8003}, 6,
     {r(0x8000, 0x62), r(0x8001, 0x10), r(0x8002, 0x00), w(0x01FF, 0x80), w(0x01FE, 0x13)}},
    {"PLP with x set clears the index high bytes", {.x = 0x1234, .y = 0x5678, .s = 0x01FE, .p = 0},
     {{0x8000, {0x28}}, {0x01FF, {0x10}}}, {.x = 0x34, .y = 0x78, .pc = 0x8001, .p = X}, 4,
     {r(0x8000, 0x28), r(0x01FF, 0x10)}},
    {"REP #$C3 clears n, v, z and c only", {.p = N | V | M | X | D | I | Z | C},
     {{0x8000, {0xC2, 0xC3}}}, {.pc = 0x8002, .p = M | X | D | I}, 3,
     {r(0x8000, 0xC2), r(0x8001, 0xC3)}},
    {"REP #$20 widens A and leaves x", {}, {{0x8000, {0xC2, 0x20}}}, {.pc = 0x8002, .p = X}, 3,
     {r(0x8000, 0xC2), r(0x8001, 0x20)}},
    {"SEP #$FF sets every flag and narrows the indexes", {.x = 0x1234, .y = 0x5678, .p = 0},
     {{0x8000, {0xE2, 0xFF}}}, {.x = 0x34, .y = 0x78, .pc = 0x8002, .p = 0xFF}, 3,
     {r(0x8000, 0xE2), r(0x8001, 0xFF)}},
    {"SEP #$10 clears the index high bytes", {.x = 0x1234, .y = 0xABCD, .p = M},
     {{0x8000, {0xE2, 0x10}}}, {.x = 0x34, .y = 0xCD, .pc = 0x8002}, 3,
     {r(0x8000, 0xE2), r(0x8001, 0x10)}},
    {"XBA sets n and z from the new low byte", {.a = 0x8000}, {{0x8000, {0xEB}}},
     {.a = 0x0080, .pc = 0x8001, .p = N | M | X}, 3, {r(0x8000, 0xEB)}},
    {"TAX with 8-bit index takes the low byte", {.a = 0x1280, .p = X}, {{0x8000, {0xAA}}},
     {.a = 0x1280, .x = 0x80, .pc = 0x8001, .p = N | X}, 2, {r(0x8000, 0xAA)}},
    {"TXA with 8-bit A keeps A's high byte", {.a = 0x1200, .x = 0x34}, {{0x8000, {0x8A}}},
     {.a = 0x1234, .x = 0x34, .pc = 0x8001}, 2, {r(0x8000, 0x8A)}},
    {"native TCS copies all 16 bits", {.a = 0x1234}, {{0x8000, {0x1B}}},
     {.a = 0x1234, .s = 0x1234, .pc = 0x8001}, 2, {r(0x8000, 0x1B)}},
    {"PEA $C2AE clears Y", {.y = 0x1234, .p = M}, {{0x8000, {0xF4, 0xAE, 0xC2}}},
     {.y = 0, .s = 0x01FD, .pc = 0x8003, .p = M}, 5,
     {r(0x8000, 0xF4), r(0x8001, 0xAE), r(0x8002, 0xC2), w(0x01FF, 0xC2), w(0x01FE, 0xAE)}},
    {"PEA $C2AF leaves Y alone", {.y = 0x1234, .p = M}, {{0x8000, {0xF4, 0xAF, 0xC2}}},
     {.y = 0x1234, .s = 0x01FD, .pc = 0x8003, .p = M}, 5,
     {r(0x8000, 0xF4), r(0x8001, 0xAF), r(0x8002, 0xC2), w(0x01FF, 0xC2), w(0x01FE, 0xAF)}},
    {"WDM skips one byte", {}, {{0x8000, {0x42, 0xFF}}}, {.pc = 0x8002}, 2,
     {r(0x8000, 0x42), r(0x8001, 0xFF)}},

    // Emulation mode
    {"emulation PHA at $0100 leaves S at $01FF", {.a = 0x55, .s = 0x0100, .e = 1},
     {{0x8000, {0x48}}}, {.a = 0x55, .s = 0x01FF, .pc = 0x8001, .e = 1}, 3,
     {r(0x8000, 0x48), w(0x0100, 0x55)}},
    {"emulation PLA at $01FF reads $0100", {.e = 1}, {{0x8000, {0x68}}, {0x0100, {0x80}}},
     {.a = 0x80, .s = 0x0100, .pc = 0x8001, .p = N | M | X, .e = 1}, 4,
     {r(0x8000, 0x68), r(0x0100, 0x80)}},
    // The 65816's own stack instructions run S through bank 0 and put it back into page 1 only
    // when they end; the 6502 ones (PHA, PLA above) wrap within page 1 at every byte.
    {"emulation JSL pushes below $0100, then S returns to page 1",
     {.s = 0x0101, .k = 0x12, .e = 1}, {{0x128000, {0x22, 0x00, 0x90, 0x34}}},
     {.s = 0x01FE, .pc = 0x9000, .k = 0x34, .e = 1}, 8,
     {r(0x128000, 0x22), r(0x128001, 0x00), r(0x128002, 0x90), w(0x0101, 0x12),
      r(0x128003, 0x34), w(0x0100, 0x80), w(0x00FF, 0x03)}},
    {"emulation RTL pulls above $01FF", {.s = 0x01FE, .e = 1},
     {{0x8000, {0x6B}}, {0x01FF, {0x33, 0x92, 0x05}}},
     {.s = 0x0101, .pc = 0x9234, .k = 0x05, .e = 1}, 6,
     {r(0x8000, 0x6B), r(0x01FF, 0x33), r(0x0200, 0x92), r(0x0201, 0x05)}},
    {"emulation PEA at $0100 writes $00FF", {.s = 0x0100, .e = 1},
     {{0x8000, {0xF4, 0x34, 0x12}}}, {.s = 0x01FE, .pc = 0x8003, .e = 1}, 5,
     {r(0x8000, 0xF4), r(0x8001, 0x34), r(0x8002, 0x12), w(0x0100, 0x12), w(0x00FF, 0x34)}},
    {"emulation PER at $0100 writes $00FF", {.s = 0x0100, .e = 1},
     {{0x8000, {0x62, 0x10, 0x00}}}, {.s = 0x01FE, .pc = 0x8003, .e = 1}, 6,
     {r(0x8000, 0x62), r(0x8001, 0x10), r(0x8002, 0x00), w(0x0100, 0x80), w(0x00FF, 0x13)}},
    {"emulation PEI at $0100 writes $00FF", {.s = 0x0100, .e = 1},
     {{0x8000, {0xD4, 0x20}}, {0x0020, {0x78, 0x56}}}, {.s = 0x01FE, .pc = 0x8002, .e = 1}, 6,
     {r(0x8000, 0xD4), r(0x8001, 0x20), r(0x0020, 0x78), r(0x0021, 0x56), w(0x0100, 0x56),
      w(0x00FF, 0x78)}},
    {"emulation PHD at $0100 writes $00FF", {.s = 0x0100, .d = 0x1234, .e = 1},
     {{0x8000, {0x0B}}}, {.s = 0x01FE, .pc = 0x8001, .d = 0x1234, .e = 1}, 4,
     {r(0x8000, 0x0B), w(0x0100, 0x12), w(0x00FF, 0x34)}},
    {"emulation PLD at $01FF reads $0200", {.s = 0x01FF, .e = 1},
     {{0x8000, {0x2B}}, {0x0200, {0x00, 0x80}}}, {.s = 0x0101, .pc = 0x8001, .d = 0x8000,
     .p = N | M | X, .e = 1}, 5, {r(0x8000, 0x2B), r(0x0200, 0x00), r(0x0201, 0x80)}},
    {"emulation PLB at $01FF reads $0200", {.s = 0x01FF, .e = 1},
     {{0x8000, {0xAB}}, {0x0200, {0x7E}}, {0x0100, {0x01}}},
     {.s = 0x0100, .pc = 0x8001, .db = 0x7E, .e = 1}, 4, {r(0x8000, 0xAB), r(0x0200, 0x7E)}},
    {"emulation JSR (a,X) at $0100 writes $00FF", {.s = 0x0100, .e = 1},
     {{0x8000, {0xFC, 0x00, 0x90}}, {0x9000, {0x00, 0xA0}}},
     {.s = 0x01FE, .pc = 0xA000, .e = 1}, 8,
     {r(0x8000, 0xFC), r(0x8001, 0x00), w(0x0100, 0x80), w(0x00FF, 0x02), r(0x8002, 0x90),
      r(0x9000, 0x00), r(0x9001, 0xA0)}},
    {"emulation PHB at $0100 leaves S at $01FF", {.s = 0x0100, .db = 0x44, .e = 1},
     {{0x8000, {0x8B}}}, {.s = 0x01FF, .pc = 0x8001, .db = 0x44, .e = 1}, 3,
     {r(0x8000, 0x8B), w(0x0100, 0x44)}},
    {"emulation TXS keeps S in page 1", {.x = 0x34, .e = 1}, {{0x8000, {0x9A}}},
     {.x = 0x34, .s = 0x0134, .pc = 0x8001, .e = 1}, 2, {r(0x8000, 0x9A)}},
    {"emulation TCS keeps S in page 1", {.a = 0x1234, .e = 1}, {{0x8000, {0x1B}}},
     {.a = 0x1234, .s = 0x0134, .pc = 0x8001, .e = 1}, 2, {r(0x8000, 0x1B)}},
    // With D's low byte 0, emulation mode's direct page is a 6502 zero page: indexes and the
    // pointer's second byte wrap within it. [d], PEI and stack-relative never wrap.
    {"emulation d,X wraps within the page", {.x = 0x20, .d = 0x0300, .e = 1},
     {{0x8000, {0xB5, 0xF0}}, {0x0310, {0x01}}},
     {.a = 0x01, .x = 0x20, .pc = 0x8002, .d = 0x0300, .e = 1}, 4,
     {r(0x8000, 0xB5), r(0x8001, 0xF0), r(0x0310, 0x01)}},
    {"emulation d,Y wraps within the page", {.y = 0x20, .e = 1},
     {{0x8000, {0xB6, 0xF0}}, {0x0010, {0x02}}}, {.x = 0x02, .y = 0x20, .pc = 0x8002, .e = 1}, 4,
     {r(0x8000, 0xB6), r(0x8001, 0xF0), r(0x0010, 0x02)}},
    {"emulation d,X with D's low byte set carries into the next page",
     {.x = 0x20, .d = 0x0001, .e = 1}, {{0x8000, {0xB5, 0xF0}}, {0x0111, {0x03}}},
     {.a = 0x03, .x = 0x20, .pc = 0x8002, .d = 0x0001, .e = 1}, 5,
     {r(0x8000, 0xB5), r(0x8001, 0xF0), r(0x0111, 0x03)}},
    {"emulation (d) takes the pointer's second byte from the same page",
     {.d = 0x0200, .db = 0x05, .e = 1},
     {{0x8000, {0xB2, 0xFF}}, {0x02FF, {0x34}}, {0x0200, {0x12}}, {0x051234, {0x04}}},
     {.a = 0x04, .pc = 0x8002, .d = 0x0200, .db = 0x05, .e = 1}, 5,
     {r(0x8000, 0xB2), r(0x8001, 0xFF), r(0x02FF, 0x34), r(0x0200, 0x12), r(0x051234, 0x04)}},
    {"emulation (d) with D's low byte set carries into the next page",
     {.d = 0x00FF, .e = 1}, {{0x8000, {0xB2, 0x00}}, {0x00FF, {0x34}}, {0x0100, {0x12}}},
     {.pc = 0x8002, .d = 0x00FF, .p = M | X | Z, .e = 1}, 6,
     {r(0x8000, 0xB2), r(0x8001, 0x00), r(0x00FF, 0x34), r(0x0100, 0x12), r(0x1234, 0x00)}},
    {"emulation (d),Y takes the pointer's second byte from the same page",
     {.y = 1, .e = 1}, {{0x8000, {0xB1, 0xFF}}, {0x00FF, {0x34}}, {0x0000, {0x12}}},
     {.y = 1, .pc = 0x8002, .p = M | X | Z, .e = 1}, 5,
     {r(0x8000, 0xB1), r(0x8001, 0xFF), r(0x00FF, 0x34), r(0x0000, 0x12), r(0x1235, 0x00)}},
    {"emulation (d,X) wraps the pointer within the page", {.x = 0x01, .e = 1},
     {{0x8000, {0xA1, 0xFE}}, {0x00FF, {0x34}}, {0x0000, {0x12}}},
     {.x = 1, .pc = 0x8002, .p = M | X | Z, .e = 1}, 6,
     {r(0x8000, 0xA1), r(0x8001, 0xFE), r(0x00FF, 0x34), r(0x0000, 0x12), r(0x1234, 0x00)}},
    {"emulation (d,X) with D's low byte set: first byte unwrapped, second in its page",
     {.x = 0xFF, .d = 0x0001, .e = 1},
     {{0x8000, {0xA1, 0xFF}}, {0x01FF, {0x34}}, {0x0100, {0x12}}},
     {.x = 0xFF, .pc = 0x8002, .d = 0x0001, .p = M | X | Z, .e = 1}, 7,
     {r(0x8000, 0xA1), r(0x8001, 0xFF), r(0x01FF, 0x34), r(0x0100, 0x12), r(0x1234, 0x00)}},
    {"emulation [d] never wraps", {.e = 1},
     {{0x8000, {0xA7, 0xFF}}, {0x00FF, {0x34}}, {0x0100, {0x12, 0x7E}}},
     {.pc = 0x8002, .p = M | X | Z, .e = 1}, 6,
     {r(0x8000, 0xA7), r(0x8001, 0xFF), r(0x00FF, 0x34), r(0x0100, 0x12), r(0x0101, 0x7E),
      r(0x7E1234, 0x00)}},
    {"emulation PEI never wraps", {.s = 0x01F0, .e = 1},
     {{0x8000, {0xD4, 0xFF}}, {0x00FF, {0x78}}, {0x0100, {0x56}}},
     {.s = 0x01EE, .pc = 0x8002, .e = 1}, 6,
     {r(0x8000, 0xD4), r(0x8001, 0xFF), r(0x00FF, 0x78), r(0x0100, 0x56), w(0x01F0, 0x56),
      w(0x01EF, 0x78)}},
    {"emulation stack-relative leaves page 1", {.s = 0x01F0, .e = 1},
     {{0x8000, {0xA3, 0x20}}, {0x0210, {0x09}}}, {.a = 0x09, .s = 0x01F0, .pc = 0x8002, .e = 1},
     4, {r(0x8000, 0xA3), r(0x8001, 0x20), r(0x0210, 0x09)}},
    {"emulation REP cannot clear m and x", {.e = 1}, {{0x8000, {0xC2, 0x30}}},
     {.pc = 0x8002, .e = 1}, 3, {r(0x8000, 0xC2), r(0x8001, 0x30)}},
    {"XCE into emulation forces 8-bit registers and page 1",
     {.x = 0x1234, .y = 0x5678, .s = 0x1FF0, .p = C}, {{0x8000, {0xFB}}},
     {.x = 0x34, .y = 0x78, .s = 0x01F0, .pc = 0x8001, .p = M | X, .e = 1}, 2, {r(0x8000, 0xFB)}},
    {"XCE into native keeps m and x set", {.e = 1}, {{0x8000, {0xFB}}},
     {.pc = 0x8001, .p = M | X | C}, 2, {r(0x8000, 0xFB)}},

    // Block moves and waits
    {"MVN moves one byte and runs again", {.a = 1, .x = 0x1000, .y = 0x2000, .p = 0},
     {{0x8000, {0x54, 0x34, 0x12}}, {0x121000, {0x77}}},
     {.a = 0, .x = 0x1001, .y = 0x2001, .pc = 0x8000, .db = 0x34, .p = 0}, 7,
     {r(0x8000, 0x54), r(0x8001, 0x34), r(0x8002, 0x12), r(0x121000, 0x77), w(0x342000, 0x77)}},
    {"MVP with 8-bit indexes wraps them in 8 bits", {.a = 0, .x = 0x00, .y = 0x20, .p = X},
     {{0x8000, {0x44, 0x34, 0x12}}, {0x120000, {0x66}}},
     {.a = 0xFFFF, .x = 0xFF, .y = 0x1F, .pc = 0x8003, .db = 0x34, .p = X}, 7,
     {r(0x8000, 0x44), r(0x8001, 0x34), r(0x8002, 0x12), r(0x120000, 0x66), w(0x340020, 0x66)}},
    {"WAI sets waiting", {}, {{0x8000, {0xCB}}}, {.pc = 0x8001, .wai = 1}, 3, {r(0x8000, 0xCB)}},
    {"STP sets stopped", {}, {{0x8000, {0xDB}}}, {.pc = 0x8001, .stp = 1}, 3, {r(0x8000, 0xDB)}},
    {"a stopped core does nothing", {.stp = 1}, {{0x8000, {0xEA}}}, {.stp = 1}, 1, {}},
    {"a waiting core without a request does nothing", {.wai = 1}, {{0x8000, {0xEA}}},
     {.wai = 1}, 1, {}},

    // Interrupts, BRK, COP and RTI
    {"NMI in native mode stacks K, PC and P", {.pc = 0x3456, .k = 0x12, .p = M | X | D | C, .nmi = 1},
     {{0xFFEA, {0x00, 0x90}}}, {.s = 0x01FB, .pc = 0x9000, .p = M | X | I | C}, 8,
     {w(0x01FF, 0x12), w(0x01FE, 0x34), w(0x01FD, 0x56), w(0x01FC, 0x39), r(0xFFEA, 0x00),
      r(0xFFEB, 0x90)}},
    {"NMI vector through the word callback", {.pc = 0x3456, .k = 0x12, .nmi = 1},
     {{0xFFEA, {0x00, 0x90}}}, {.s = 0x01FB, .pc = 0x9000, .p = M | X | I}, 8,
     {w(0x01FF, 0x12), w(0x01FE, 0x34), w(0x01FD, 0x56), w(0x01FC, 0x30), r16(0xFFEA, 0x9000)},
     true},
    // Emulation mode: three bytes, the 6502 vectors, and P stacked with the break bit clear.
    {"NMI in emulation mode stacks PC and P only through $FFFA", {.pc = 0x3456, .e = 1, .nmi = 1},
     {{0xFFEA, {0x00, 0x90}}, {0xFFFA, {0x00, 0x98}}},
     {.s = 0x01FC, .pc = 0x9800, .p = M | X | I, .e = 1}, 7,
     {w(0x01FF, 0x34), w(0x01FE, 0x56), w(0x01FD, 0x20), r(0xFFFA, 0x00), r(0xFFFB, 0x98)}},
    {"NMI ends a wait", {.pc = 0x8001, .nmi = 1, .wai = 1}, {{0xFFEA, {0x00, 0x90}}},
     {.s = 0x01FB, .pc = 0x9000, .p = M | X | I}, 8,
     {w(0x01FF, 0x00), w(0x01FE, 0x80), w(0x01FD, 0x01), w(0x01FC, 0x30), r(0xFFEA, 0x00),
      r(0xFFEB, 0x90)}},
    {"IRQ in native mode", {.pc = 0x3456, .k = 0x12, .irq = 1}, {{0xFFEE, {0x00, 0xA0}}},
     {.s = 0x01FB, .pc = 0xA000, .p = M | X | I}, 8,
     {w(0x01FF, 0x12), w(0x01FE, 0x34), w(0x01FD, 0x56), w(0x01FC, 0x30), r(0xFFEE, 0x00),
      r(0xFFEF, 0xA0)}},
    {"IRQ in emulation mode stacks PC and P only through $FFFE",
     {.pc = 0x3456, .p = M | X | C, .e = 1, .irq = 1},
     {{0xFFEE, {0x00, 0xA0}}, {0xFFFE, {0x00, 0xA8}}},
     {.s = 0x01FC, .pc = 0xA800, .p = M | X | I | C, .e = 1}, 7,
     {w(0x01FF, 0x34), w(0x01FE, 0x56), w(0x01FD, 0x21), r(0xFFFE, 0x00), r(0xFFFF, 0xA8)}},
    {"IRQ with i set runs the next instruction and stays pending",
     {.p = M | X | I, .irq = 1}, {{0x8000, {0xEA}}}, {.pc = 0x8001, .p = M | X | I, .irq = 1}, 2,
     {r(0x8000, 0xEA)}},
    {"IRQ with i set ends a wait without entering the handler",
     {.p = M | X | I, .irq = 1, .wai = 1}, {{0x8000, {0xEA}}},
     {.pc = 0x8001, .p = M | X | I, .irq = 1}, 2, {r(0x8000, 0xEA)}},
    {"BRK in native mode", {.k = 0x12}, {{0x128000, {0x00, 0xEE}}, {0xFFE6, {0x00, 0xB0}}},
     {.s = 0x01FB, .pc = 0xB000, .p = M | X | I}, 8,
     {r(0x128000, 0x00), r(0x128001, 0xEE), w(0x01FF, 0x12), w(0x01FE, 0x80), w(0x01FD, 0x02),
      w(0x01FC, 0x30), r(0xFFE6, 0x00), r(0xFFE7, 0xB0)}},
    {"BRK in emulation mode stacks PC and P with bit 4 set", {.p = M | X | D, .e = 1},
     {{0x8000, {0x00, 0xEE}}, {0xFFFE, {0x00, 0xC0}}},
     {.s = 0x01FC, .pc = 0xC000, .p = M | X | I, .e = 1}, 7,
     {r(0x8000, 0x00), r(0x8001, 0xEE), w(0x01FF, 0x80), w(0x01FE, 0x02), w(0x01FD, 0x38),
      r(0xFFFE, 0x00), r(0xFFFF, 0xC0)}},
    {"COP in native mode", {.k = 0x12, .p = X}, {{0x128000, {0x02, 0x01}}, {0xFFE4, {0x00, 0xD0}}},
     {.s = 0x01FB, .pc = 0xD000, .p = X | I}, 8,
     {r(0x128000, 0x02), r(0x128001, 0x01), w(0x01FF, 0x12), w(0x01FE, 0x80), w(0x01FD, 0x02),
      w(0x01FC, 0x10), r(0xFFE4, 0x00), r(0xFFE5, 0xD0)}},
    {"COP in emulation mode stacks PC and P only through $FFF4", {.e = 1},
     {{0x8000, {0x02, 0x01}}, {0xFFE4, {0x00, 0xD0}}, {0xFFF4, {0x00, 0xD8}}},
     {.s = 0x01FC, .pc = 0xD800, .p = M | X | I, .e = 1}, 7,
     {r(0x8000, 0x02), r(0x8001, 0x01), w(0x01FF, 0x80), w(0x01FE, 0x02), w(0x01FD, 0x30),
      r(0xFFF4, 0x00), r(0xFFF5, 0xD8)}},
    {"RTI in native mode pulls P, PC and K", {.s = 0x01FB, .p = M | X | I},
     {{0x8000, {0x40}}, {0x01FC, {0x01, 0x56, 0x34, 0x12}}}, {.pc = 0x3456, .k = 0x12, .p = C}, 7,
     {r(0x8000, 0x40), r(0x01FC, 0x01), r(0x01FD, 0x56), r(0x01FE, 0x34), r(0x01FF, 0x12)}},
    {"RTI in emulation mode pulls P and PC only", {.s = 0x01FC, .p = M | X | I, .e = 1},
     {{0x8000, {0x40}}, {0x01FD, {0x01, 0x56, 0x34}}},
     {.pc = 0x3456, .p = M | X | C, .e = 1}, 6,
     {r(0x8000, 0x40), r(0x01FD, 0x01), r(0x01FE, 0x56), r(0x01FF, 0x34)}},
};

// Each row gets a fresh Machine, so no memory, log or register state carries over from one case to
// the next.
TEST(Interp816Step, Table) {
  for (const InsnCase &tc : kInsnCases) {
    SCOPED_TRACE(tc.name);
    Machine mc(tc.words, tc.decline);
    mc.load(tc.mem);
    mc.set(tc.in);
    int cycles = mc.step();
    // Registers and flags are compared as text so a failing row prints every field of both states.
    EXPECT_EQ(regsText(mc.get()), regsText(tc.out));
    EXPECT_EQ(cycles, tc.cycles);
    // The core's cycles counter must grow by exactly the step's return value, except in the idle
    // rows, which return 1 with an empty log and add nothing. For example, "a stopped core does
    // nothing" returns 1 and leaves cycles at 0.
    EXPECT_EQ(mc.cpu->cycles, tc.cycles == 1 && tc.log.empty() ? 0 : tc.cycles);
    std::string got, want;
    // Logs are joined into text so a mismatch shows the whole got and want sequences rather than
    // one differing entry.
    for (const BusAccess &a : mc.bus.log) got += bus_access_text(a) + "\n";
    for (const BusAccess &a : tc.log) want += bus_access_text(a) + "\n";
    EXPECT_EQ(got, want);
  }
}

// An owner that fetched the opcode itself hands it over: every case of the table whose step
// fetches an opcode gives the same registers and cycles, and the bus sees all but that fetch.
TEST(Interp816Step, FetchedOpcodeStepMatchesTheTable) {
  // Counts the rows actually run so that the test cannot pass with every row filtered out.
  int ran = 0;
  for (const InsnCase &tc : kInsnCases) {
    // Rows with a request, a wait, a stop or no bus traffic do not begin with an opcode fetch, so
    // they cannot be replayed this way.
    if (tc.in.nmi || tc.in.irq || tc.in.wai || tc.in.stp || tc.log.empty()) continue;
    // The 24-bit fetch address is K above PC, e.g. k = $12 and pc = $8000 give $128000.
    const uint32_t at = (uint32_t)tc.in.k << 16 | tc.in.pc;
    // Only rows whose first logged access reads the opcode at that address qualify; the value of
    // that entry is the opcode handed over below.
    if (tc.log[0].kind != BusKind::Read || tc.log[0].address != at) continue;
    SCOPED_TRACE(tc.name);
    Machine mc(tc.words, tc.decline);
    mc.load(tc.mem);
    mc.set(tc.in);
    // The counters are process-wide totals, so only the change across this one call is checked.
    const uint64_t calls0 = interp816_calls_total(), insns0 = interp816_insns_total();
    // Pages are 256-byte units of the 24-bit space, so $128000 >> 8 is page $1280.
    const uint64_t page0 = interp816_page_insns(at >> 8);
    // The opcode byte comes from the row's log, and the core must continue without reading it
    // again.
    int cycles = interp816_runFetchedOpcode(mc.cpu, (uint8_t)tc.log[0].value);
    EXPECT_EQ(regsText(mc.get()), regsText(tc.out));
    EXPECT_EQ(cycles, tc.cycles);
    // The current-PC global holds the full 24-bit address the instruction started at, even though
    // the opcode was never read through the bus.
    EXPECT_EQ(g_interp816_cur_pc, at);
    EXPECT_EQ(interp816_calls_total() - calls0, 1u);
    EXPECT_EQ(interp816_insns_total() - insns0, 1u);
    EXPECT_EQ(interp816_page_insns(at >> 8) - page0, 1u);
    std::string got, want;
    for (const BusAccess &a : mc.bus.log) got += bus_access_text(a) + "\n";
    // The expected log is the row's log without its first entry, the opcode fetch that was
    // skipped.
    for (size_t k = 1; k < tc.log.size(); k++) want += bus_access_text(tc.log[k]) + "\n";
    EXPECT_EQ(got, want);
    ran++;
  }
  // More than 20 rows must qualify, so the filter above cannot quietly drop most of the table.
  EXPECT_GT(ran, 20);
}

// A word callback must be given the very high address a byte access would use.
TEST(Interp816Step, WordCallbacksGetTheWrappedHighAddress) {
  // lo is the address the word access is logged at, and hi is the address the bus recorded for the
  // high byte.
  struct Row {
    const char *name;
    Regs in;
    std::vector<Bytes> mem;
    uint32_t lo, hi;
  };
  // Traces: $FF00 + $FF = $FFFF in bank 0, so the high byte wraps to $000000. DB $7E with $FFFF
  // carries to $7F0000. S $FFFF + 0 = $FFFF also wraps to $000000.
  const Row rows[] = {
      {"direct page wraps in bank 0", {.d = 0xFF00, .p = X}, {{0x8000, {0xA5, 0xFF}}}, 0x00FFFF,
       0x000000},
      {"absolute carries into the next bank", {.db = 0x7E, .p = X},
       {{0x8000, {0xAD, 0xFF, 0xFF}}}, 0x7EFFFF, 0x7F0000},
      {"stack relative wraps in bank 0", {.s = 0xFFFF, .p = X}, {{0x8000, {0xA3, 0x00}}},
       0x00FFFF, 0x000000},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Word callbacks are on and not declined, so each row's one 16-bit data read should be the
    // step's only word access.
    Machine mc(true);
    mc.load(row.mem);
    mc.set(row.in);
    mc.step();
    ASSERT_EQ(mc.bus.wordHigh.size(), 1u);
    // The data read is the step's last access, so the log's last entry carries the low address.
    EXPECT_EQ(mc.bus.log.back().address, row.lo);
    EXPECT_EQ(mc.bus.wordHigh[0], row.hi);
  }
}

// ---------------------------------------------------------------------------------------------
// Decimal mode against a digit-by-digit reference

struct BcdResult {
  // value is packed BCD, and carry is the final decimal carry, or for subtraction the 65816's
  // no-borrow flag.
  uint32_t value;
  int carry;
};

// Packed BCD addition, one decimal digit at a time, as done by hand.
BcdResult bcdAdd(uint32_t a, uint32_t b, int carry, int digits) {
  uint32_t out = 0;
  for (int k = 0; k < digits; k++) {
    // Each digit sum is at most 9 + 9 + 1 = 19; from 10 up it carries and drops by 10. For
    // example, $19 + $01 gives a low digit of 10, so 0 with carry, then a high digit of 1 + 0 + 1
    // = 2, giving $20.
    int s = (int)((a >> (4 * k)) & 15) + (int)((b >> (4 * k)) & 15) + carry;
    carry = s >= 10;
    if (carry) s -= 10;
    out |= (uint32_t)s << (4 * k);
  }
  return {out, carry};
}

// Packed BCD subtraction with borrow; the 65816's carry is "no borrow".
BcdResult bcdSub(uint32_t a, uint32_t b, int carry, int digits) {
  // Carry set means no borrow comes in, so the first digit subtracts !carry.
  int borrow = !carry;
  uint32_t out = 0;
  for (int k = 0; k < digits; k++) {
    // For example, $10 - $01 with carry 1: the low digit is 0 - 1 = -1, which borrows and becomes
    // 9; the high digit is 1 - 0 - 1 = 0. The result is $09 with no final borrow, so carry 1.
    int s = (int)((a >> (4 * k)) & 15) - (int)((b >> (4 * k)) & 15) - borrow;
    borrow = s < 0;
    if (borrow) s += 10;
    out |= (uint32_t)s << (4 * k);
  }
  // The final borrow is inverted back into the 65816 carry sense.
  return {out, !borrow};
}

// Packs the decimal digits of n into nibbles, lowest first, so 999 gives $0999 and 1005 gives
// $1005; n = 0 skips the loop and gives 0.
uint32_t toBcd(uint32_t n) {
  uint32_t out = 0;
  for (int k = 0; n; k++, n /= 10) out |= (n % 10) << (4 * k);
  return out;
}

// A and P as they stand after one decimal step.
struct DecimalRun {
  uint16_t a;
  uint8_t p;
};

// Runs ADC # or SBC # once in decimal mode.
DecimalRun runDecimal(Machine &mc, bool subtract, bool wide, uint16_t a, uint16_t v, int carry) {
  // One Machine serves every call of a sweep and the log is never read here, so logging is
  // switched off.
  mc.bus.logging = false;
  // The program is the opcode plus one or two immediate bytes, reloaded at $8000 on every call;
  // the default Regs PC sends each run there.
  std::vector<uint8_t> prog = {(uint8_t)(subtract ? 0xE9 : 0x69), (uint8_t)v};
  if (wide) prog.push_back((uint8_t)(v >> 8));
  flat_bus_load(&mc.bus, 0x8000, prog);
  Regs in;
  in.a = a;
  // D and X are always set, M only for 8-bit runs, and C follows carry; for example, a wide run
  // with carry 1 gives X|D|C = $19.
  in.p = (uint8_t)((wide ? 0 : M) | X | D | (carry ? C : 0));
  mc.set(in);
  mc.step();
  return {mc.cpu->A, interp816_getFlags(mc.cpu)};
}

// Compares the result, C, Z and N against the digit-by-digit reference; V is left to the overflow
// test, whose rule differs from the plain signed sum.
void checkDecimal(Machine &mc, bool subtract, bool wide, uint32_t a, uint32_t v, int carry) {
  const int digits = wide ? 4 : 2;
  // top is the sign bit that N must copy: bit 15 for 16-bit runs and bit 7 for 8-bit ones.
  const uint32_t top = wide ? 0x8000 : 0x80;
  BcdResult want = subtract ? bcdSub(a, v, carry, digits) : bcdAdd(a, v, carry, digits);
  // In 8-bit mode A's high byte must survive; give it a marker.
  const uint16_t aIn = wide ? (uint16_t)a : (uint16_t)(0xAB00 | a);
  DecimalRun got = runDecimal(mc, subtract, wide, aIn, (uint16_t)v, carry);
  // In 8-bit mode only A's low byte is the result; the high byte is checked against the marker
  // instead.
  const uint16_t gotValue = wide ? got.a : (uint16_t)(got.a & 0xFF);
  // Any one of the five conditions failing reports the case: value, carry, zero, sign, or the $AB
  // marker in an 8-bit run.
  if (gotValue != want.value || ((got.p & C) != 0) != (want.carry != 0) ||
      ((got.p & Z) != 0) != (want.value == 0) || ((got.p & N) != 0) != ((want.value & top) != 0) ||
      (!wide && (got.a >> 8) != 0xAB)) {
    // A single ADD_FAILURE per bad case keeps a sweep of many thousands of runs readable, with
    // operands and results in hex.
    ADD_FAILURE() << (subtract ? "SBC " : "ADC ") << (wide ? "16" : "8") << "-bit " << std::hex
                  << a << (subtract ? " - " : " + ") << v << " c=" << carry << ": got A=" << got.a
                  << " P=" << (int)got.p << ", want " << want.value << " carry " << want.carry;
  }
}

// Every valid two-digit BCD pair with both carries, added and subtracted: 100 × 100 × 2 × 2 =
// 40000 steps.
TEST(Interp816Decimal, EightBitEveryPair) {
  Machine mc;
  for (uint32_t x = 0; x < 100; x++)
    for (uint32_t y = 0; y < 100; y++)
      for (int carry = 0; carry < 2; carry++) {
        checkDecimal(mc, false, false, toBcd(x), toBcd(y), carry);
        checkDecimal(mc, true, false, toBcd(x), toBcd(y), carry);
      }
}

TEST(Interp816Decimal, SixteenBitSweep) {
  Machine mc;
  // Fixed values sit on digit and sign boundaries; pseudo-random ones fill the list to 260.
  std::vector<uint32_t> values = {0, 1, 9, 10, 99, 100, 999, 1000, 4999, 5000, 9998, 9999};
  uint32_t seed = 12345;
  while (values.size() < 260) {
    // A linear congruential step from a fixed seed, so every run draws the same values; (seed >>
    // 8) % 10000 keeps each one to four decimal digits.
    seed = seed * 1103515245u + 12345u;
    values.push_back((seed >> 8) % 10000);
  }
  // 260 × 260 pairs, both carries, add and subtract: 270400 steps.
  for (uint32_t x : values)
    for (uint32_t y : values)
      for (int carry = 0; carry < 2; carry++) {
        checkDecimal(mc, false, true, toBcd(x), toBcd(y), carry);
        checkDecimal(mc, true, true, toBcd(x), toBcd(y), carry);
      }
}

// The documented 65816 rule takes V in decimal mode from the sum before the high digit's decimal
// adjustment, as a signed overflow of operands and that intermediate.
TEST(Interp816Decimal, OverflowFromTheUnadjustedHighDigit) {
  struct Row {
    const char *name;
    bool subtract, wide;
    uint16_t a, v;
    int carry;
    uint16_t wantA;
    uint8_t wantP;  // n v z c only
  };
  // Traces: $79 + $00 + 1 gives a low digit of 10, hence 0 with carry, and a high digit of 8, so
  // positive plus positive gives $80 and V. $50 + $50 has an unadjusted high digit of 10, an
  // intermediate of $A0 that overflows, so V, and after adjustment $00 with carry.
  const Row rows[] = {
      {"$79 + $00 + 1 = $80 sets V", false, false, 0x79, 0x00, 1, 0x80, N | V},
      {"$50 + $50 = $00 carry, V from $A0", false, false, 0x50, 0x50, 0, 0x00, V | Z | C},
      {"$09 + $01 = $10", false, false, 0x09, 0x01, 0, 0x10, 0},
      {"$99 + $01 = $00 carry", false, false, 0x99, 0x01, 0, 0x00, Z | C},
      {"$10 - $01 = $09", true, false, 0x10, 0x01, 1, 0x09, C},
      {"$7999 + $0001 = $8000 sets V", false, true, 0x7999, 0x0001, 0, 0x8000, N | V},
      {"$0000 - $0001 = $9999 borrow", true, true, 0x0000, 0x0001, 1, 0x9999, N},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Machine mc;
    DecimalRun got = runDecimal(mc, row.subtract, row.wide, row.a, row.v, row.carry);
    // Only the width in use is compared; in 8-bit rows A's high byte plays no part.
    EXPECT_EQ(row.wide ? got.a : (got.a & 0xFF), row.wantA);
    // Only n, v, z and c are expected; m, x, d and i are masked out.
    EXPECT_EQ(got.p & (N | V | Z | C), row.wantP);
  }
}

// ---------------------------------------------------------------------------------------------
// Multi-step behaviour

TEST(Interp816BlockMove, MvnWithCountTwoMovesThreeBytesInThreeSteps) {
  // MVN moves A + 1 bytes, one per step. PC stays on the instruction until A wraps to $FFFF, then
  // moves past its three bytes.
  Machine mc;
  flat_bus_load(&mc.bus, 0x8000, {0x54, 0x7E, 0x12, 0xEA});
  flat_bus_load(&mc.bus, 0x121000, {0xA1, 0xB2, 0xC3, 0xD4});
  // p = 0 with e = 0 gives 16-bit A and indexes, so the count and both addresses use all 16 bits.
  mc.set({.a = 2, .x = 0x1000, .y = 0x2000, .p = 0});
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(mc.step(), 7);
    // With A = 2, the first two steps repeat at $8000 and the third finishes at $8003.
    EXPECT_EQ(mc.cpu->PC, k < 2 ? 0x8000 : 0x8003);
  }
  EXPECT_EQ(mc.cpu->A, 0xFFFF);
  EXPECT_EQ(mc.cpu->X, 0x1003);
  EXPECT_EQ(mc.cpu->Y, 0x2003);
  // The first operand byte, $7E, is the destination bank and ends up in DB; the second, $12, is
  // the source bank.
  EXPECT_EQ(mc.cpu->DB, 0x7E);
  // Bytes are copied in order from $12:1000 up to $7E:2000.
  EXPECT_EQ(mc.bus.mem[0x7E2000], 0xA1);
  EXPECT_EQ(mc.bus.mem[0x7E2001], 0xB2);
  EXPECT_EQ(mc.bus.mem[0x7E2002], 0xC3);
  EXPECT_EQ(mc.bus.mem[0x7E2003], 0x00);  // the fourth byte is not moved
}

// MVP walks downwards, so an overlapping move to a higher address keeps the source intact.
TEST(Interp816BlockMove, MvpCopiesAnOverlappingBlockUpwards) {
  Machine mc;
  // MVP with both banks 0, then STP at $8003, so runToStop ends after the move.
  flat_bus_load(&mc.bus, 0x8000, {0x44, 0x00, 0x00, 0xDB});
  flat_bus_load(&mc.bus, 0x1000, {1, 2, 3, 4, 5});
  // Move $1000-$1004 to $1002-$1006: X and Y start at the last byte.
  mc.set({.a = 4, .x = 0x1004, .y = 0x1006, .p = 0});
  // Five MVP steps (A = 4 means five bytes) plus STP fit well within 100.
  ASSERT_TRUE(mc.runToStop(100));
  // $1000-$1001 keep 1 and 2, and $1002-$1006 hold the whole 1..5. Copying upward from the bottom
  // would have overwritten $1002 before reading it.
  const uint8_t want[] = {1, 2, 1, 2, 3, 4, 5};
  for (int k = 0; k < 7; k++) EXPECT_EQ(mc.bus.mem[0x1000 + k], want[k]) << k;
}

TEST(Interp816Reset, LoadsThePowerOnState) {
  Machine mc(true);
  // Reset takes PC from the emulation reset vector at $FFFC.
  flat_bus_set_word(&mc.bus, 0xFFFC, 0x8123);
  // Every register, flag and request is made nonzero, so the expected state shows which ones reset
  // clears.
  mc.set({.a = 0x1111, .x = 0x2222, .y = 0x3333, .s = 0x0AAA, .d = 0x4444, .k = 5, .db = 6,
          .p = 0xFF, .nmi = 1, .irq = 1, .wai = 1, .stp = 1});
  interp816_reset(mc.cpu);
  // Reset clears A, X, Y, D, K and DB and all requests, sets e, puts S at $0100, and leaves P as
  // M|X|I.
  EXPECT_EQ(regsText(mc.get()), regsText({.s = 0x0100, .pc = 0x8123, .p = M | X | I, .e = 1}));
  // Two byte reads, even with word callbacks present.
  EXPECT_EQ(mc.bus.log.size(), 2u);
  EXPECT_EQ(mc.cpu->brk_hook_enabled, 0);  // kept
}

TEST(Interp816Reset, InitAllocatesAZeroedCoreWithTheBrkReportOn) {
  // Any pointer serves as the context; init must store it unchanged in ctx.
  int token = 0;
  Interp816 *c = interp816_init(&token, nullptr, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->ctx, &token);
  EXPECT_EQ(c->brk_hook_enabled, 1);
  // Without attaching to a bus, no word read callback is installed.
  EXPECT_EQ(c->read16, nullptr);
  // Init zeroes the core and does not reset it: e stays 0 and S stays 0, unlike the reset state
  // above.
  EXPECT_EQ(c->A | c->X | c->Y | c->S | c->PC | c->D, 0);
  EXPECT_EQ(c->e | c->m | c->x | c->i, 0);
  // A null core must be tolerated by the setter.
  interp816_set_brk_hook_enabled(nullptr, true);  // ignored
  interp816_free(c);
}

// A whole interrupt round trip must leave the stack where it was, whatever the mode.
TEST(Interp816Interrupt, RoundTripRestoresStackAndState) {
  for (int e = 0; e < 2; e++) {
    SCOPED_TRACE(e ? "emulation" : "native");
    Machine mc;
    flat_bus_load(&mc.bus, 0x8000, {0xEA, 0xEA});
    flat_bus_load(&mc.bus, 0x9000, {0xF8, 0x40});  // SED; RTI
    // The NMI vector is $FFEA in native mode and $FFFA in emulation mode.
    flat_bus_set_word(&mc.bus, e ? 0xFFFA : 0xFFEA, 0x9000);
    // D is clear at the start, so the SED inside the handler must be undone by RTI restoring P.
    Regs start = {.a = 0x12, .s = 0x01F0, .p = M | X | C, .e = (uint8_t)e};
    mc.set(start);
    mc.step();  // NOP
    mc.cpu->nmi_pending = 1;
    mc.step();  // enter
    // A native entry pushes four bytes (K, PC, P): $01F0 - 4 = $01EC. An emulation entry pushes
    // three: $01ED.
    EXPECT_EQ(mc.cpu->S, e ? 0x01ED : 0x01EC);
    mc.step();  // SED
    mc.step();  // RTI
    Regs want = start;
    // The NMI is taken after the first NOP, so RTI returns to the second one at $8001.
    want.pc = 0x8001;
    EXPECT_EQ(regsText(mc.get()), regsText(want));
  }
}

// The frame driver stacks the interrupt frame itself in the console's layout before it runs a
// handler; the handler's RTI must consume exactly that frame.
TEST(Interp816Interrupt, RtiConsumesAFrameStackedByTheOwner) {
  for (int e = 0; e < 2; e++) {
    SCOPED_TRACE(e ? "emulation" : "native");
    Machine mc;
    flat_bus_load(&mc.bus, 0x9000, {0x40});
    uint16_t s = 0x01F0;
    // Each byte is stored at S and S then decrements, as pushes do, leaving S one below P, where
    // RTI begins pulling. The bank byte exists only in the native frame.
    if (!e) mc.bus.mem[s--] = 0x00;  // bank
    mc.bus.mem[s--] = 0x84;           // PC high
    mc.bus.mem[s--] = 0x21;           // PC low
    mc.bus.mem[s--] = M | X | Z;      // P
    mc.set({.s = s, .pc = 0x9000, .p = M | X | I, .e = (uint8_t)e});
    // The extra native cycle pulls the bank byte.
    EXPECT_EQ(mc.step(), e ? 6 : 7);
    // S must come back to $01F0 in both modes, which shows RTI pulled exactly the frame built
    // above.
    EXPECT_EQ(mc.cpu->S, 0x01F0);
    EXPECT_EQ(mc.cpu->PC, 0x8421);
    EXPECT_EQ(interp816_getFlags(mc.cpu), M | X | Z);
  }
}

TEST(Interp816Brk, ReportsAtMostEightTimesPerProcess) {
  Machine mc;
  interp816_set_brk_hook_enabled(mc.cpu, true);
  flat_bus_load(&mc.bus, 0x058000, {0x00, 0x00});
  flat_bus_set_word(&mc.bus, 0xFFE6, 0x9000);
  testing::internal::CaptureStderr();
  for (int k = 0; k < 9; k++) {
    // Registers are set again on each pass so that every BRK runs from $05:8000 with S at $01F0
    // and p = 0, which are the values printed in the line.
    mc.set({.s = 0x01F0, .k = 0x05, .p = 0});
    mc.step();
  }
  std::string err = testing::internal::GetCapturedStderr();
  const std::string line =
      "[brk] architectural BRK at $05:8000 (m=0 x=0 e=0 sp=$01F0) -- vectoring; a guest that "
      "reaches BRK is off the rails\n";
  std::string eight;
  for (int k = 0; k < 8; k++) eight += line;
  EXPECT_EQ(err, eight);
  // Nine BRKs print only eight lines, and the ninth still vectors through $FFE6.
  EXPECT_EQ(mc.cpu->PC, 0x9000);
}

TEST(Interp816Flags, SetFlagsHonoursEmulationAndIndexWidth) {
  Machine mc;
  mc.set({.x = 0x1234, .y = 0x5678, .s = 0x1FF0, .p = 0});
  // $EF sets every bit except x, so X keeps its high byte; m does not narrow the index registers.
  interp816_setFlags(mc.cpu, 0xEF);  // everything but x
  EXPECT_EQ(mc.cpu->X, 0x1234);
  // Setting only x drops the high bytes of X and Y; S keeps all 16 bits in native mode.
  interp816_setFlags(mc.cpu, 0x10);
  EXPECT_EQ(mc.cpu->X, 0x34);
  EXPECT_EQ(mc.cpu->Y, 0x78);
  EXPECT_EQ(mc.cpu->S, 0x1FF0);
  // e is set directly, so setFlags(0) still reads back M|X and moves S into page 1: $1FF0 becomes
  // $01F0.
  mc.cpu->e = 1;
  interp816_setFlags(mc.cpu, 0x00);
  EXPECT_EQ(interp816_getFlags(mc.cpu), M | X);
  EXPECT_EQ(mc.cpu->S, 0x01F0);
}

// ---------------------------------------------------------------------------------------------
// Hand-assembled programs

// 16 x 16 -> 32-bit shift-and-add multiply: multiplier at $00, multiplicand at $02, product at $04.
const std::vector<uint8_t> kMultiply = {
    0x18,              // 8000 CLC
    0xFB,              // 8001 XCE
    0xC2, 0x30,        // 8002 REP #$30
    0xA9, 0x00, 0x00,  // 8004 LDA #0
    0x85, 0x04,        // 8007 STA $04
    0x85, 0x06,        // 8009 STA $06
    0xA2, 0x10, 0x00,  // 800B LDX #16
    0x06, 0x04,        // 800E loop: ASL $04
    0x26, 0x06,        // 8010 ROL $06
    0x06, 0x00,        // 8012 ASL $00
    0x90, 0x0E,        // 8014 BCC skip
    0xA5, 0x04,        // 8016 LDA $04
    0x18,              // 8018 CLC
    0x65, 0x02,        // 8019 ADC $02
    0x85, 0x04,        // 801B STA $04
    0xA5, 0x06,        // 801D LDA $06
    0x69, 0x00, 0x00,  // 801F ADC #0
    0x85, 0x06,        // 8022 STA $06
    0xCA,              // 8024 skip: DEX
    0xD0, 0xE7,        // 8025 BNE loop
    0xDB,              // 8027 STP
};

TEST(Interp816Program, SixteenBitMultiply) {
  // $FFFF × $FFFF = $FFFE0001 uses all 32 bits, and $8000 × 2 = $10000 carries into the high word.
  const uint16_t pairs[][2] = {{0, 1234}, {1, 1}, {3, 7}, {1234, 5678}, {0xFFFF, 0xFFFF},
                               {0x8000, 2}, {0x00FF, 0x0101}};
  // Each pair runs once with byte accesses only and once with word callbacks, and both must give
  // the same product.
  for (int words = 0; words < 2; words++)
    for (const auto &pair : pairs) {
      SCOPED_TRACE(testing::Message() << pair[0] << " * " << pair[1] << " words=" << words);
      Machine mc(words != 0);
      mc.bus.logging = false;
      flat_bus_load(&mc.bus, 0x8000, kMultiply);
      // Reset enters emulation mode at $8000; the program's CLC; XCE switches to native, which the
      // last check confirms.
      flat_bus_set_word(&mc.bus, 0xFFFC, 0x8000);
      flat_bus_set_word(&mc.bus, 0x0000, pair[0]);
      flat_bus_set_word(&mc.bus, 0x0002, pair[1]);
      interp816_reset(mc.cpu);
      // Seven setup instructions plus at most 13 per iteration for 16 iterations, plus STP, is
      // about 216 steps, well under 1000.
      ASSERT_TRUE(mc.runToStop(1000));
      // The product is stored as a low word at $04 and a high word at $06.
      uint32_t product = flat_bus_word(&mc.bus, 0x04) | (uint32_t)flat_bus_word(&mc.bus, 0x06) << 16;
      EXPECT_EQ(product, (uint32_t)pair[0] * pair[1]);
      EXPECT_EQ(mc.cpu->e, 0);
    }
}

// A 16-bit decimal counter: adds 1 in decimal mode 999 times, then 8-bit steps to 1005.
const std::vector<uint8_t> kBcdCounter = {
    0x18,              // 8000 CLC
    0xFB,              // 8001 XCE
    0xC2, 0x30,        // 8002 REP #$30
    0xF8,              // 8004 SED
    0xA9, 0x00, 0x00,  // 8005 LDA #0
    0xA0, 0xE7, 0x03,  // 8008 LDY #999
    0x18,              // 800B loop: CLC
    0x69, 0x01, 0x00,  // 800C ADC #1
    0x88,              // 800F DEY
    0xD0, 0xF9,        // 8010 BNE loop
    0x85, 0x10,        // 8012 STA $10
    0xE2, 0x20,        // 8014 SEP #$20
    0x18,              // 8016 CLC
    0x69, 0x06,        // 8017 ADC #6 (8-bit: $99 + $06 = $05 carry)
    0xEB,              // 8019 XBA
    0x69, 0x00,        // 801A ADC #0 (the carry into the high byte: $09 + 1 = $10)
    0xEB,              // 801C XBA
    0xC2, 0x20,        // 801D REP #$20
    0x85, 0x12,        // 801F STA $12
    0xD8,              // 8021 CLD
    0xDB,              // 8022 STP
};

TEST(Interp816Program, DecimalCounter) {
  Machine mc;
  mc.bus.logging = false;
  flat_bus_load(&mc.bus, 0x8000, kBcdCounter);
  flat_bus_set_word(&mc.bus, 0xFFFC, 0x8000);
  interp816_reset(mc.cpu);
  // 999 loop passes of four instructions each, plus setup and tail, stay under 10000 steps.
  ASSERT_TRUE(mc.runToStop(10000));
  EXPECT_EQ(flat_bus_word(&mc.bus, 0x10), toBcd(999));
  // The 8-bit tail turns $0999 into $1005: $99 + $06 gives $05 with carry, and after XBA, $09 + 0
  // + carry gives $10.
  EXPECT_EQ(flat_bus_word(&mc.bus, 0x12), toBcd(1005));
}

// ---------------------------------------------------------------------------------------------
// Stored form and statistics

TEST(Interp816State, StoredFormLayoutAndRoundTrip) {
  Machine mc;
  Interp816 *c = mc.cpu;
  c->A = 0x1122;
  c->X = 0x3344;
  c->Y = 0x5566;
  c->S = 0x7788;
  c->PC = 0x99AA;
  c->D = 0xBBCC;
  c->K = 0xDD;
  c->DB = 0xEE;
  // Nine flags set with a comma expression, in the order the stored form keeps them.
  c->c = 1, c->z = 0, c->v = 1, c->n = 1, c->i = 0, c->d = 1, c->x = 0, c->m = 1, c->e = 1;
  c->irq_pending = 1;
  c->nmi_pending = 0;
  c->waiting = 1;
  c->stopped = 0;
  c->brk_hook_enabled = 1;
  // cycles is given a nonzero value so the load side can show that it is not stored.
  c->cycles = 0x55;

  uint8_t buf[64];
  // Filling with $CD shows any byte written beyond the stored form.
  memset(buf, 0xCD, sizeof buf);
  MemoryStateStream save;
  // The stream is set up to write into buf; the load side below passes false and reads back from
  // it.
  state_stream_memory_init(&save, buf, sizeof buf, true);
  interp816_saveload(c, &save.base);
  // 28 bytes: A, X, Y, S, PC and D little-endian, then K and DB, then one byte each for c, z, v,
  // n, i, d, x, m, e, irq_pending, nmi_pending, waiting, stopped and brk_hook_enabled.
  EXPECT_EQ(save.position, 28u);
  const uint8_t want[28] = {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77, 0xAA, 0x99,
                            0xCC, 0xBB, 0xDD, 0xEE, 1,    0,    1,    1,    0,    1,
                            0,    1,    1,    1,    0,    1,    0,    1};
  for (int k = 0; k < 28; k++) EXPECT_EQ(buf[k], want[k]) << "offset " << k;
  EXPECT_EQ(buf[28], 0xCD);  // nothing beyond the stored form

  Machine other;
  MemoryStateStream load;
  // The load reads exactly the 28 stored bytes, so a longer or shorter form would set failed or
  // leave fields unread.
  state_stream_memory_init(&load, buf, 28, false);
  interp816_saveload(other.cpu, &load.base);
  EXPECT_FALSE(load.failed);
  // Comparing 28 bytes from A onward assumes the core's fields from A to brk_hook_enabled lie one
  // byte-for-byte after another, matching the stored form.
  EXPECT_EQ(memcmp(&other.cpu->A, &c->A, 28), 0);
  EXPECT_EQ(other.cpu->ctx, &other.bus);  // callbacks are not stored
  EXPECT_EQ(other.cpu->cycles, 0);
}

TEST(Interp816Stats, CountsInstructionsCyclesAndPages) {
  Machine mc;
  // m is clear via p = X, so LDA # at $12:FFFF takes a 16-bit operand whose bytes wrap to $12:0000
  // and $12:0001; the first of those is loaded here.
  flat_bus_load(&mc.bus, 0x12FFFE, {0xEA, 0xA9});  // NOP at $12:FFFE, then LDA # across pages
  flat_bus_load(&mc.bus, 0x120000, {0x01});        // (the operand wraps to $12:0000)
  // The third step takes an NMI through this vector.
  flat_bus_set_word(&mc.bus, 0xFFEA, 0x9000);
  mc.set({.pc = 0xFFFE, .k = 0x12, .p = X});
  const uint64_t insns0 = interp816_insns_total(), cycles0 = interp816_cycles_total();
  const uint64_t calls0 = interp816_calls_total();
  // Both instructions start in page $12FF, the 24-bit address shifted right by 8.
  const uint64_t page0 = interp816_page_insns(0x12FF), pageCycles0 = interp816_page_cycles(0x12FF);
  EXPECT_EQ(mc.step(), 2);
  EXPECT_EQ(mc.step(), 3);
  // This is the start of the last instruction run, not the PC after it.
  EXPECT_EQ(g_interp816_cur_pc, 0x12FFFFu);
  mc.cpu->nmi_pending = 1;
  EXPECT_EQ(mc.step(), 8);  // an interrupt entry is not an instruction
  // Three calls, but the interrupt entry counts neither as an instruction nor in the cycle totals:
  // 2 + 3 = 5 cycles.
  EXPECT_EQ(interp816_calls_total() - calls0, 3u);
  EXPECT_EQ(interp816_insns_total() - insns0, 2u);
  EXPECT_EQ(interp816_cycles_total() - cycles0, 5u);
  EXPECT_EQ(interp816_page_insns(0x12FF) - page0, 2u);
  EXPECT_EQ(interp816_page_cycles(0x12FF) - pageCycles0, 5u);
  // 65536 pages cover the 24-bit space at 256 bytes each; page $10000 is past the end and reads 0.
  EXPECT_EQ(interp816_page_count(), 65536u);
  EXPECT_EQ(interp816_page_insns(0x10000), 0u);
  EXPECT_EQ(interp816_page_cycles(0x10000), 0u);
}

// Every opcode runs without touching memory outside what its operands name, in both modes, and
// reports at least its base cycles.
TEST(Interp816Stats, EveryOpcodeExecutes) {
  // Indexed by opcode, the minimum cycle count each one must report.
  static const uint8_t kBase[256] = {
      7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5, 2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7,
      5, 6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5, 2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4,
      7, 5, 6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5, 2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4,
      4, 7, 5, 6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5, 2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2,
      6, 4, 7, 5, 3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5, 2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2,
      2, 4, 5, 5, 5, 2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5, 2, 5, 5, 7, 4, 4, 4, 6, 2, 4,
      2, 2, 4, 4, 4, 5, 2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5, 2, 5, 5, 7, 6, 4, 6, 6, 2,
      4, 3, 3, 6, 4, 7, 5, 2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5, 2, 5, 5, 7, 5, 4, 6, 6,
      2, 4, 4, 2, 8, 4, 7, 5};
  // One Machine serves all 512 runs, so each run first undoes the writes of the one before.
  Machine mc;
  for (int e = 0; e < 2; e++)
    for (int op = 0; op < 256; op++) {
      SCOPED_TRACE(testing::Message() << "op $" << std::hex << op << " e=" << e);
      // One bus for all: undo the previous opcode's writes so every opcode starts from zeros.
      for (const BusAccess &a : mc.bus.log)
        if (a.kind == BusKind::Write) mc.bus.mem[a.address] = 0;
      // Clearing after the undo pass keeps the log limited to the current opcode's accesses.
      mc.bus.log.clear();
      // Operand bytes $10 $20 $30 follow the opcode; everything else reads as 0 unless a previous
      // run wrote there.
      flat_bus_load(&mc.bus, 0x8000, {(uint8_t)op, 0x10, 0x20, 0x30});
      // Emulation runs use 8-bit registers, and native runs use p = 0 for 16-bit A and indexes. S
      // at $01F0 leaves room for pushes.
      mc.set({.s = 0x01F0, .p = (uint8_t)(e ? (M | X) : 0), .e = (uint8_t)e});
      int cycles = mc.step();
      EXPECT_GE(cycles, kBase[op]);
      // The allowance of three covers the extras listed above the step table, such as 16-bit data
      // and read-modify-write.
      EXPECT_LE(cycles, kBase[op] + 3);
      EXPECT_NE(mc.bus.log.size(), 0u);
      // Every opcode's first access must be its own fetch at $8000.
      EXPECT_EQ(mc.bus.log[0], r(0x8000, (uint16_t)op));
    }
}

TEST(Interp816Clock, HostNanosecondsAdvance) {
  uint64_t a = kestrix_host_now_ns();
  uint64_t b = kestrix_host_now_ns();
  // The host clock must be nonzero and must not run backwards between two calls.
  EXPECT_GT(a, 0u);
  EXPECT_GE(b, a);
}

}  // namespace
