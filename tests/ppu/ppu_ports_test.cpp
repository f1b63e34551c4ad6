// The PPU's register ports as the console documents them, its life cycle, the PPU0 block and the
// register write log.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "machine/snes.h"
#include "machine/state_stream.h"
#include "ppu/ppu.h"

namespace {

// Lets std::unique_ptr release a Ppu through ppu_free, so each test's PPU is freed even when an
// ASSERT returns early from the test body.
struct PpuDeleter {
  void operator()(Ppu *p) const { ppu_free(p); }
};
using PpuPtr = std::unique_ptr<Ppu, PpuDeleter>;

// Returns a reset PPU, or an empty pointer when ppu_init gives null; reset is skipped on null, so
// callers must check the result, as Table does with ASSERT_TRUE.
PpuPtr NewPpu() {
  Ppu *p = ppu_init();
  if (p)
    ppu_reset(p);
  return PpuPtr(p);
}

// One step of a port script: write a register, read one and compare, or check the VRAM address.
struct Op {
  // Kind decides how RunOps reads the other two fields: W writes the low byte of value to reg, R
  // compares the low byte read from reg with value, and Addr compares vramAddress with value and
  // ignores reg.
  enum Kind { W, R, Addr } kind;
  uint8_t reg;
  // Sixteen bits so that an Addr step can hold a whole VRAM word address; W and R steps use only
  // the low 8 bits.
  uint16_t value;
};
// Shorthand builders that keep the scripts in kPortCases to one token per step.
Op W(uint8_t reg, uint8_t v) { return {Op::W, reg, v}; }
Op R(uint8_t reg, uint8_t expect) { return {Op::R, reg, expect}; }
Op VAddr(uint16_t expect) { return {Op::Addr, 0, expect}; }

// setup runs after reset and before the ops to plant memory or flags; check runs after the last
// op. Either may be null and is then skipped.
struct PortCase {
  const char *name;
  std::function<void(Ppu *)> setup;
  std::vector<Op> ops;
  std::function<void(const Ppu *)> check;
};

// Runs the steps in order, each under a trace that names its index. EXPECT rather than ASSERT lets
// the later steps still run after one fails.
void RunOps(Ppu *ppu, const std::vector<Op> &ops) {
  for (size_t i = 0; i < ops.size(); i++) {
    SCOPED_TRACE(::testing::Message() << "step " << i);
    const Op &op = ops[i];
    switch (op.kind) {
      case Op::W: ppu_write(ppu, op.reg, (uint8_t)op.value); break;
      // The read is masked to a byte before comparing, and the failure message prints the register
      // as $21xx in hex.
      case Op::R: EXPECT_EQ(ppu_read(ppu, op.reg) & 0xFF, op.value) << "reg $21" << std::hex << int(op.reg); break;
      case Op::Addr: EXPECT_EQ(ppu->vramAddress, op.value); break;
    }
  }
}

// A fake beam so that $2137 has a machine to latch from.
struct FakeMachine {
  // Value-initialised, so every field except ppu and the beam position set by the caller stays
  // zero.
  Snes snes{};
  // Points the global g_snes at this machine so that a $2137 read finds a beam; the destructor
  // clears it so that no later test sees a pointer to a dead object.
  explicit FakeMachine(Ppu *ppu) {
    snes.ppu = ppu;
    g_snes = &snes;
  }
  ~FakeMachine() { g_snes = nullptr; }
};

// Each case runs on a fresh reset PPU, with the beam at hPos 1360 and vPos 261 (set in Table).
const PortCase kPortCases[] = {
    {"VMAIN $80: one word per low/high pair, address advances after the high byte", nullptr,
     {W(0x15, 0x80), W(0x16, 0x00), W(0x17, 0x10), W(0x18, 0x34), VAddr(0x1000), W(0x19, 0x12),
      VAddr(0x1001)},
     [](const Ppu *p) { EXPECT_EQ(p->vram[0x1000], 0x1234); }},
    {"VMAIN $00: address advances after the low byte", nullptr,
     {W(0x15, 0x00), W(0x16, 0x00), W(0x17, 0x20), W(0x18, 0xAA), VAddr(0x2001), W(0x19, 0xBB),
      VAddr(0x2001)},
     [](const Ppu *p) {
       // With increment-after-low, the $2118 write stores 0xAA at $2000 and moves the address to
       // $2001, and the $2119 write then lands in the high half of $2001 without moving it.
       EXPECT_EQ(p->vram[0x2000], 0x00AA);
       EXPECT_EQ(p->vram[0x2001], 0xBB00);
     }},
    {"VMAIN step 32", nullptr,
     {W(0x15, 0x01), W(0x16, 0x00), W(0x17, 0x00), W(0x18, 1), W(0x18, 2), VAddr(64)},
     [](const Ppu *p) { EXPECT_EQ(p->vram[32], 2); }},
    {"VMAIN step 128 (bits 0-1 = 2)", nullptr,
     {W(0x15, 0x02), W(0x16, 0x00), W(0x17, 0x00), W(0x18, 1), VAddr(128)}, nullptr},
    {"VMAIN step 128 (bits 0-1 = 3) wraps at 16 bits", nullptr,
     {W(0x15, 0x83), W(0x16, 0xC0), W(0x17, 0xFF), W(0x19, 1), VAddr(0x0040)},
     // $FFC0 masks to word $7FC0
     [](const Ppu *p) { EXPECT_EQ(p->vram[0x7FC0], 0x0100); }},
    // Remap 1 turns aaaaaaaa YYYxxxxx into aaaaaaaa xxxxxYYY: $1234 = ..0011 0100 -> 10100 001.
    {"remap 8-bit rotation writes $12A1, address stays logical", nullptr,
     {W(0x15, 0x84), W(0x16, 0x34), W(0x17, 0x12), W(0x18, 0xCD), W(0x19, 0xAB), VAddr(0x1235)},
     [](const Ppu *p) {
       // $1234 has low byte 0011 0100: YYY = 001 and xxxxx = 10100, which rotate to 10100 001 =
       // $A1, hence word $12A1. The logical address still steps from $1234 to $1235, and word
       // $1234 stays 0.
       EXPECT_EQ(p->vram[0x12A1], 0xABCD);
       EXPECT_EQ(p->vram[0x1234], 0);
     }},
    // Remap 2, 9 bits: aaaaaaa YYYxxxxxx -> xxxxxxYYY: low 9 bits 0 0011 0100 -> 110100 000.
    {"remap 9-bit rotation", nullptr,
     {W(0x15, 0x88), W(0x16, 0x34), W(0x17, 0x12), W(0x18, 0x01), W(0x19, 0x02)},
     [](const Ppu *p) { EXPECT_EQ(p->vram[0x13A0], 0x0201); }},
    // Remap 3, 10 bits: YYYxxxxxxx -> xxxxxxxYYY: low 10 bits 10 0011 0100 -> 0110100 100.
    {"remap 10-bit rotation", nullptr,
     {W(0x15, 0x8C), W(0x16, 0x34), W(0x17, 0x12), W(0x18, 0x01), W(0x19, 0x02)},
     [](const Ppu *p) { EXPECT_EQ(p->vram[0x11A4], 0x0201); }},
    // The read buffer is filled when the address is set and refilled from the address before it
    // advances, so the word at a freshly set address is returned twice.
    {"VRAM read prefetch, increment after high byte",
     [](Ppu *p) {
       // Three different words show which address each read came from. Setting the address
       // prefetches $1111. The $213A read refills the buffer from $0100 and only then moves to
       // $0101, so the next pair is still $11; that pair's $213A read refills from $0101, giving
       // $22.
       p->vram[0x0100] = 0x1111;
       p->vram[0x0101] = 0x2222;
       p->vram[0x0102] = 0x3333;
     },
     {W(0x15, 0x80), W(0x16, 0x00), W(0x17, 0x01), R(0x39, 0x11), R(0x3A, 0x11), VAddr(0x0101),
      R(0x39, 0x11), R(0x3A, 0x11), VAddr(0x0102), R(0x39, 0x22), R(0x3A, 0x22)},
     nullptr},
    {"VRAM read prefetch, increment after low byte",
     [](Ppu *p) {
       // With increment-after-low, the $2139 read is the one that refills and advances, and a
       // $213A read leaves the address where it is.
       p->vram[0x0100] = 0x1111;
       p->vram[0x0101] = 0x2222;
     },
     {W(0x15, 0x00), W(0x16, 0x00), W(0x17, 0x01), R(0x39, 0x11), VAddr(0x0101), R(0x3A, 0x11),
      R(0x39, 0x11), VAddr(0x0102), R(0x3A, 0x22)},
     nullptr},
    {"VRAM read prefetch follows the remap",
     [](Ppu *p) { p->vram[0x12A1] = 0x5A5A; },
     {W(0x15, 0x84), W(0x16, 0x34), W(0x17, 0x12), R(0x39, 0x5A), R(0x3A, 0x5A)}, nullptr},
    // BG scroll registers share one latch: HOFS = new << 8 | prev & ~7 | prevH & 7, VOFS = new
    // << 8 | prev. The Mode 7 registers keep their own latch.
    {"shared scroll latch, Mode 7 latch apart", nullptr,
     {W(0x0F, 0x12), W(0x1B, 0x77), W(0x0D, 0x34)},
     [](const Ppu *p) {
       // $210F 0x12 with prev 0 gives 0x1200, which masks to 0x200. $211B writes only the Mode 7
       // latch, so the BG latch is still 0x12 when $210D 0x34 arrives: 0x3400 | (0x12 & ~7) |
       // (0x12 & 7) = 0x3412.
       EXPECT_EQ(p->regs.hScroll[1], 0x200);           // 0x1200 & 0x3FF
       EXPECT_EQ(p->regs.hScroll[0], 0x012);           // 0x3400 | 0x10 | 0x2, 10 bits
       EXPECT_EQ(p->regs.m7matrix[kM7HScroll], 0x1477);  // 0x3477, 13 bits
     }},
    {"$210D twice: Mode 7 scroll 0x3412 & 0x1FFF", nullptr, {W(0x0D, 0x12), W(0x0D, 0x34)},
     [](const Ppu *p) {
       // The first $210D sets the Mode 7 latch to 0x12, and the second gives 0x3412, masked to 13
       // bits. BG1 H is again 0x3400 | 0x10 | 0x2, masked to 10 bits.
       EXPECT_EQ(p->regs.m7matrix[kM7HScroll], 0x1412);
       EXPECT_EQ(p->regs.hScroll[0], 0x012);
     }},
    {"V scroll takes the previous byte whole; H keeps the last H write's low 3 bits", nullptr,
     {W(0x11, 0x05), W(0x10, 0xAB), W(0x10, 0x01), W(0x11, 0x02)},
     [](const Ppu *p) {
       // The first $2110 write gives 0xAB << 8 | 0x05. The second takes prev = 0xAB whole: 0x01AB,
       // and that fits in 10 bits.
       EXPECT_EQ(p->regs.vScroll[1], 0x1AB);
       // prev = 0x01 (the V write), prevH = 0x05: 0x0200 | 0x00 | 0x5
       EXPECT_EQ(p->regs.hScroll[2], 0x205);
     }},
    {"$210E sets Mode 7 and BG1 V scroll", nullptr, {W(0x0E, 0xFF), W(0x0E, 0x3F)},
     [](const Ppu *p) {
       // Both writes go through each latch: 0x3F << 8 | 0xFF = 0x3FFF, which is 0x1FFF at 13 bits
       // for Mode 7 and 0x3FF at 10 bits for BG1.
       EXPECT_EQ(p->regs.m7matrix[kM7VScroll], 0x1FFF);
       EXPECT_EQ(p->regs.vScroll[0], 0x3FF);
     }},
    // Mode 7 product: A (signed 16) times the high byte of B (signed 8), 24 bits.
    {"Mode 7 latch and product, negative multiplier", nullptr,
     {W(0x1B, 0x00), W(0x1B, 0x01), W(0x1C, 0xFF), W(0x1C, 0xFF), R(0x34, 0x00), R(0x35, 0xFF),
      R(0x36, 0xFF)},
     [](const Ppu *p) {
       // A is 0x0100 and B is 0xFFFF, which reads as -1. The product is 0x0100 times the high byte
       // 0xFF (-1), so -256, which is 0xFFFF00 in 24 bits: $2134 = 00, $2135 = FF, $2136 = FF.
       EXPECT_EQ(p->regs.m7matrix[kM7A], 0x0100);
       EXPECT_EQ(p->regs.m7matrix[kM7B], -1);
     }},
    {"Mode 7 product 0x1234 x 5", nullptr,
     {W(0x1B, 0x34), W(0x1B, 0x12), W(0x1C, 0x00), W(0x1C, 0x05), R(0x34, 0x04), R(0x35, 0x5B),
      R(0x36, 0x00)},
     nullptr},
    {"Mode 7 centre is 13 bits; C and D are full words", nullptr,
     {W(0x1F, 0xFF), W(0x1F, 0xFF), W(0x20, 0x00), W(0x20, 0x10), W(0x1D, 0x00), W(0x1D, 0x80),
      W(0x1E, 0x34), W(0x1E, 0x12)},
     [](const Ppu *p) {
       // X is written as 0xFFFF and kept as 0x1FFF at 13 bits. C is cast to uint16_t because the
       // stored value is signed, and 0x8000 would read as negative.
       EXPECT_EQ(p->regs.m7matrix[kM7X], 0x1FFF);
       EXPECT_EQ(p->regs.m7matrix[kM7Y], 0x1000);
       EXPECT_EQ((uint16_t)p->regs.m7matrix[kM7C], 0x8000);
       EXPECT_EQ(p->regs.m7matrix[kM7D], 0x1234);
     }},
    {"COLDATA sets channels by bits 5-7", nullptr, {W(0x32, 0xE0 | 0x1F)},
     [](const Ppu *p) { EXPECT_EQ(p->regs.fixedColour, 0x7FFF); }},
    {"COLDATA green only, then red only", nullptr, {W(0x32, 0xFF), W(0x32, 0x43), W(0x32, 0x20)},
     [](const Ppu *p) { EXPECT_EQ(p->regs.fixedColour, (31 << 10) | (3 << 5) | 0); }},
    {"COLDATA leaves bit 15 alone", [](Ppu *p) { p->regs.fixedColour = 0x8000; },
     {W(0x32, 0x9F)}, [](const Ppu *p) { EXPECT_EQ(p->regs.fixedColour, 0x8000 | (31 << 10)); }},
    {"CGRAM stores bit 15, the read port masks it", nullptr,
     {W(0x21, 5), W(0x22, 0xFF), W(0x22, 0xFF), W(0x21, 5), R(0x3B, 0xFF), R(0x3B, 0x7F),
      R(0x3B, 0x00)},
     [](const Ppu *p) {
       // The two $2122 writes form one word, low byte first, and the word keeps bit 15. Resetting
       // the address to 5 lets the reads return 0xFF and then 0x7F. The address then steps to 6,
       // whose low byte is still 0 after reset.
       EXPECT_EQ(p->cgram[5], 0xFFFF);
       EXPECT_EQ(p->cgramAddress, 6);
     }},
    {"CGRAM address wraps at 8 bits", nullptr, {W(0x21, 0xFF), W(0x22, 1), W(0x22, 2), W(0x22, 3), W(0x22, 4)},
     [](const Ppu *p) {
       // Word 255 takes bytes 1 and 2, the 8-bit address wraps to 0, and bytes 3 and 4 form word
       // 0.
       EXPECT_EQ(p->cgram[255], 0x0201);
       EXPECT_EQ(p->cgram[0], 0x0403);
     }},
    {"$2137 latches H/4 and V; each counter gives low byte then bit 8", nullptr,
     {R(0x37, 0), R(0x3C, 0x54), R(0x3C, 0x01), R(0x3D, 0x05), R(0x3D, 0x01), R(0x3F, 0x43),
      R(0x3F, 0x03)},
     nullptr},
    {"$213F clears the high-next flags", nullptr,
     {R(0x37, 0), R(0x3C, 0x54), R(0x3F, 0x43), R(0x3C, 0x54)}, nullptr},
    {"$213E sprite overflow bits", [](Ppu *p) { p->timeOver = 1; }, {R(0x3E, 0x81)}, nullptr},
    {"$213E both bits", [](Ppu *p) { p->timeOver = p->rangeOver = 1; }, {R(0x3E, 0xC1)}, nullptr},
    {"$213E none; $213F field bit", [](Ppu *p) { p->fieldFlag = 1; }, {R(0x3E, 0x01), R(0x3F, 0x83)},
     nullptr},
    {"write-only registers read 0", [](Ppu *p) { p->regs.inidisp = 0x0F; }, {R(0x00, 0), R(0x33, 0), R(0x40, 0)},
     nullptr},
    {"register file bytes land at their offsets", nullptr,
     {W(0x00, 0x8F), W(0x05, 0x09), W(0x07, 0x71), W(0x0A, 0x74), W(0x0B, 0x21), W(0x0C, 0x43),
      W(0x1A, 0xC1), W(0x23, 0x11), W(0x25, 0x33), W(0x26, 0x10), W(0x29, 0x40), W(0x2A, 0x55),
      W(0x2B, 0x0A), W(0x2C, 0x13), W(0x2F, 0x1F), W(0x30, 0x22), W(0x31, 0x3F), W(0x33, 0x05)},
     [](const Ppu *p) {
       // Reading the register file as raw bytes pins the layout of PpuRegs. The 64 bytes appear in
       // the same order in the PPU0 block, as BlockLayoutByOffset checks.
       const uint8_t *b = (const uint8_t *)&p->regs;
       EXPECT_EQ(b[0], 0x8F);
       EXPECT_EQ(b[4], 0x09);
       EXPECT_EQ(b[6], 0x71);
       EXPECT_EQ(b[9], 0x74);
       EXPECT_EQ(b[10], 0x21);
       EXPECT_EQ(b[11], 0x43);
       EXPECT_EQ(b[12], 0xC1);
       EXPECT_EQ(b[13], 0x05);
       EXPECT_EQ(b[48], 0x11);
       EXPECT_EQ(b[50], 0x33);
       // Offset 51 sits between the $2125 and $2126 bytes and was not written, so it must still
       // hold its reset value.
       EXPECT_EQ(b[51], 0x00);
       EXPECT_EQ(b[52], 0x10);
       EXPECT_EQ(b[55], 0x40);
       EXPECT_EQ(b[56], 0x55);
       EXPECT_EQ(b[57], 0x0A);
       EXPECT_EQ(b[58], 0x13);
       EXPECT_EQ(b[61], 0x1F);
       EXPECT_EQ(b[62], 0x3F);  // CGADSUB before CGWSEL
       EXPECT_EQ(b[63], 0x22);
     }},
    {"$2102/$2103 set the OAM address and table", nullptr, {W(0x03, 0x01), W(0x02, 0x05)},
     [](const Ppu *p) {
       // $2103 bit 0 picks the high table, and the later $2102 write sets the address and leaves
       // no high byte pending.
       EXPECT_EQ(p->oamAddress, 5);
       EXPECT_EQ(p->oamHighTable, 1);
       EXPECT_EQ(p->oamHighPending, 0);
     }},
};

// Each case gets a fresh PPU and a fresh FakeMachine. The machine is declared after the pointer,
// so it is destroyed first and g_snes is cleared before the PPU is freed.
TEST(PpuPorts, Table) {
  for (const PortCase &c : kPortCases) {
    SCOPED_TRACE(c.name);
    PpuPtr ppu = NewPpu();
    ASSERT_TRUE(ppu);
    FakeMachine machine(ppu.get());
    machine.snes.hPos = 1360;  // H = 340 = 0x154
    machine.snes.vPos = 261;   // 0x105
    // Setup runs after reset and after the beam is placed, so any state it plants is what the ops
    // see.
    if (c.setup)
      c.setup(ppu.get());
    RunOps(ppu.get(), c.ops);
    if (c.check)
      c.check(ppu.get());
  }
}

// 544 bytes from address 0 fill the 512-byte low table and the 32-byte high table; the address is
// then 16 and in the high table, which repeats every 16 words, so 480 more bytes wrap to 0.
TEST(PpuPorts, OamWriteWalkThroughBothTables) {
  PpuPtr ppu = NewPpu();
  // The address is set through $2102 and $2103 to word 0 of the low table.
  ppu_write(ppu.get(), 0x02, 0);
  ppu_write(ppu.get(), 0x03, 0);
  // i * 7 + 1 gives each of the 544 bytes a value that identifies its position modulo 256.
  for (int i = 0; i < 544; i++)
    ppu_write(ppu.get(), 0x04, (uint8_t)(i * 7 + 1));
  for (int w = 0; w < 256; w++) {
    // Byte 2w goes to the low half and byte 2w+1 to the high half of word w; for w = 0 that is 1 |
    // 8 << 8 = 0x0801.
    uint16_t want = (uint16_t)(((2 * w + 1) * 7 + 1) & 0xFF) << 8 | ((2 * w * 7 + 1) & 0xFF);
    ASSERT_EQ(ppu->oam[w], want) << "word " << w;
  }
  for (int b = 0; b < 32; b++)
    ASSERT_EQ(ppu->highOam[b], (uint8_t)((512 + b) * 7 + 1)) << "high byte " << b;
  EXPECT_EQ(ppu->oamAddress, 16);
  EXPECT_EQ(ppu->oamHighTable, 1);
  // The count grows once per completed low-table word and once per high-table byte: 256 + 32 =
  // 288.
  EXPECT_EQ(ppu->oamWriteCount, 256u + 32u);

  for (int i = 0; i < 480; i++)
    ppu_write(ppu.get(), 0x04, 0xEE);
  EXPECT_EQ(ppu->oamAddress, 0);
  EXPECT_EQ(ppu->oamHighTable, 0);
  // The repeated high table took the bytes; the low table is as written before.
  EXPECT_EQ(ppu->highOam[0], 0xEE);
  // Word 0 still holds 0x0801, the pair written first: the 480 bytes went only to the repeated
  // high table.
  EXPECT_EQ(ppu->oam[0], (uint16_t)((8 << 8) | 1));
  // After the wrap the address is back in the low table, so the next byte pair forms word 0 again.
  ppu_write(ppu.get(), 0x04, 0x11);
  ppu_write(ppu.get(), 0x04, 0x22);
  EXPECT_EQ(ppu->oam[0], 0x2211);
}

TEST(PpuPorts, OamReadWalkThroughBothTables) {
  PpuPtr ppu = NewPpu();
  for (int w = 0; w < 256; w++)
    ppu->oam[w] = (uint16_t)(w | (~w << 8));
  for (int b = 0; b < 32; b++)
    ppu->highOam[b] = (uint8_t)(0xA0 + b);
  ppu_write(ppu.get(), 0x02, 0xFE);
  ppu_write(ppu.get(), 0x03, 0x00);
  // Words 254 and 255, then the high table from its start.
  EXPECT_EQ(ppu_read(ppu.get(), 0x38), 254);
  EXPECT_EQ(ppu_read(ppu.get(), 0x38), (uint8_t)~254);
  EXPECT_EQ(ppu_read(ppu.get(), 0x38), 255);
  EXPECT_EQ(ppu_read(ppu.get(), 0x38), (uint8_t)~255);
  // The second byte of word 255 carries the address over into the high table.
  EXPECT_EQ(ppu->oamHighTable, 1);
  for (int b = 0; b < 32; b++)
    EXPECT_EQ(ppu_read(ppu.get(), 0x38), 0xA0 + b);
  // Thirty-two high-table bytes at two per address move the address from 0 to 16.
  EXPECT_EQ(ppu->oamAddress, 16);
  // Address 255 in the high table: its second byte wraps the address and leaves the table.
  ppu_write(ppu.get(), 0x02, 0xFF);
  ppu_write(ppu.get(), 0x03, 0x01);
  // In the high table, address 255 maps to byte (255 & 15) * 2 = 30, so the reads return bytes 30
  // and 31.
  EXPECT_EQ(ppu_read(ppu.get(), 0x38), 0xA0 + 30);
  EXPECT_EQ(ppu_read(ppu.get(), 0x38), 0xA0 + 31);
  EXPECT_EQ(ppu->oamAddress, 0);
  EXPECT_EQ(ppu->oamHighTable, 0);
}

TEST(PpuPorts, VblankReloadsOamAddressUnlessForcedBlank) {
  PpuPtr ppu = NewPpu();
  ppu_write(ppu.get(), 0x02, 0x10);
  ppu_write(ppu.get(), 0x03, 0x01);
  // One word is written, so the address moves from 0x10 to 0x11.
  ppu_write(ppu.get(), 0x04, 1);
  ppu_write(ppu.get(), 0x04, 2);
  ppu_write(ppu.get(), 0x33, 0x05);
  // INIDISP bit 7 set (forced blank), so the vblank below keeps the moved address.
  ppu_write(ppu.get(), 0x00, 0x80);
  ppu_handleVblank(ppu.get());
  EXPECT_EQ(ppu->oamAddress, 0x11);
  EXPECT_EQ(ppu->interlaceLatched, 1);
  // Once forced blank is off, vblank reloads the address and table from the last $2102/$2103
  // values, 0x10 and 1.
  ppu_write(ppu.get(), 0x00, 0x0F);
  ppu_handleVblank(ppu.get());
  EXPECT_EQ(ppu->oamAddress, 0x10);
  EXPECT_EQ(ppu->oamHighTable, 1);
  // $2133 still holds the 0x05 written above, and ppu_checkOverscan reports 1.
  EXPECT_EQ(ppu_checkOverscan(ppu.get()), 1);
}

struct HookLog {
  std::vector<std::pair<uint32_t, uint8_t>> calls;
};
// The hook is a plain function pointer with no context argument, so the recorder reaches its log
// through this global.
HookLog *s_hook_log;
void RecordVramByte(uint32_t byteAddress, uint8_t value) {
  s_hook_log->calls.push_back({byteAddress, value});
}

TEST(PpuPorts, VramHookGetsByteAddressAndValue) {
  PpuPtr ppu = NewPpu();
  HookLog log;
  s_hook_log = &log;
  ppu_set_vram_write_log_hook(RecordVramByte);
  ppu_write(ppu.get(), 0x15, 0x80);
  // The address is set to word $4321, with increment after the high byte.
  ppu_write(ppu.get(), 0x16, 0x21);
  ppu_write(ppu.get(), 0x17, 0x43);
  ppu_write(ppu.get(), 0x18, 0xAA);
  ppu_write(ppu.get(), 0x19, 0xBB);
  // The hook is removed before the third write, so only two calls are logged, yet vramWriteCount
  // still counts all three writes.
  ppu_set_vram_write_log_hook(nullptr);
  ppu_write(ppu.get(), 0x18, 0xCC);
  ASSERT_EQ(log.calls.size(), 2u);
  // The hook gets byte addresses: word * 2 for the low byte and word * 2 + 1 for the high byte.
  EXPECT_EQ(log.calls[0].first, 2u * 0x4321);
  EXPECT_EQ(log.calls[0].second, 0xAA);
  EXPECT_EQ(log.calls[1].first, 2u * 0x4321 + 1);
  EXPECT_EQ(log.calls[1].second, 0xBB);
  EXPECT_EQ(ppu->vramWriteCount, 3u);
}

TEST(PpuLifeCycle, ResetKeepsBindingsAndClearsTheRest) {
  PpuPtr ppu = NewPpu();
  uint32_t pixels[4];
  // Binds the output buffer, pitch and flags that reset must keep.
  PpuBeginDrawing(ppu.get(), pixels, 1024, 9);
  ppu->overlayPitch[2] = 2048;
  ppu->regs.bgmode = 3;
  ppu->vram[5] = 7;
  ppu->extraSpace = 32;
  ppu->oamHistoryLine = 100;
  ppu_reset(ppu.get());
  // Reset keeps the output binding and the overlay pitches. It clears registers, VRAM and
  // extraSpace, and sets vramStep back to 1 and oamHistoryLine back to -1.
  EXPECT_EQ(ppu->outputPixels, (uint8_t *)pixels);
  EXPECT_EQ(ppu->outputPitch, 1024u);
  EXPECT_EQ(ppu->renderFlags, 9u);
  EXPECT_EQ(ppu->overlayPitch[2], 2048u);
  EXPECT_EQ(ppu->regs.bgmode, 0);
  EXPECT_EQ(ppu->vram[5], 0);
  EXPECT_EQ(ppu->extraSpace, 0);
  EXPECT_EQ(ppu->vramStep, 1);
  EXPECT_EQ(ppu->oamHistoryLine, -1);
}

TEST(PpuLifeCycle, RollbackResidueRoundTrip) {
  PpuPtr a = NewPpu(), b = NewPpu();
  a->oamAddress = 0x42;
  a->oamHighTable = 1;
  a->oamHighPending = 1;
  a->oamLowLatch = 0x99;
  a->oamHistoryLine = 17;
  a->oamHistoryX[127] = -5;
  a->oamHistoryKey[3] = 0xDEADBEEF;
  a->oamHistorySeen[15] = 0x80;
  a->oamHistoryMoving[64] = 4;
  PpuRbResidue r;
  // Filling with 0x5C makes any byte that get leaves alone show up.
  memset(&r, 0x5C, sizeof(r));
  // get returns the PPU it was given.
  EXPECT_EQ(ppu_rb_residue_get(a.get(), &r), a.get());
  EXPECT_EQ(r.reserved[0], 0x5C);  // never touched
  const uint8_t *raw = (const uint8_t *)&r;
  // The raw offsets pin the residue layout: oamAddress at 0 and oamHistoryLine at 4. oamHistoryX
  // uses 2-byte entries from 6, so -5 shows as its low byte 0xFB at 6 + 254. Keys are 4 bytes from
  // 264, seen bytes start at 776 and moving bytes at 792.
  EXPECT_EQ(raw[0], 0x42);
  EXPECT_EQ(raw[4], 17);
  EXPECT_EQ(raw[6 + 127 * 2], 0xFB);
  EXPECT_EQ(raw[264 + 3 * 4], 0xEF);
  EXPECT_EQ(raw[776 + 15], 0x80);
  EXPECT_EQ(raw[792 + 64], 4);
  // A table value of 7 comes back as 1 after set.
  r.oamHighTable = 7;
  ppu_rb_residue_set(b.get(), &r);
  EXPECT_EQ(b->oamAddress, 0x42);
  EXPECT_EQ(b->oamHighTable, 1);
  EXPECT_EQ(b->oamHistoryKey[3], 0xDEADBEEFu);
  EXPECT_EQ(b->oamHistoryX[127], -5);
  // With a null PPU, set does nothing and returns null.
  EXPECT_EQ(ppu_rb_residue_set(nullptr, &r), nullptr);
  PpuResetWidescreenOamHistory(b.get());
  EXPECT_EQ(b->oamHistoryLine, -1);
  EXPECT_EQ(b->oamHistoryKey[3], 0u);
}

// ---------------------------------------------------------------------------------------------
// PPU0 block.

void Fill(Ppu *p) {
  // Every region gets distinct, recognisable contents: register bytes 0x40 + i, CGRAM words with
  // bit 15 set, OAM 0x1100 + i, high table 0xC0 + i, and VRAM i * 3.
  for (int i = 0; i < 64; i++)
    ((uint8_t *)&p->regs)[i] = (uint8_t)(0x40 + i);
  for (int i = 0; i < 256; i++) {
    p->cgram[i] = (uint16_t)(0x8000 | i);
    p->oam[i] = (uint16_t)(0x1100 + i);
  }
  for (int i = 0; i < 32; i++)
    p->highOam[i] = (uint8_t)(0xC0 + i);
  for (int i = 0; i < 0x8000; i++)
    p->vram[i] = (uint16_t)(i * 3);
}

std::vector<uint8_t> Save(Ppu *p) {
  // Sixteen spare bytes filled with 0xEE would catch a save that runs past kPpuSaveBlockSize; the
  // buffer is then trimmed to what was written.
  std::vector<uint8_t> buf(kPpuSaveBlockSize + 16, 0xEE);
  MemoryStateStream ms;
  // The last argument makes the same ppu_saveload call save (true here) or load (false in Load).
  state_stream_memory_init(&ms, buf.data(), buf.size(), true);
  ppu_saveload(p, &ms.base);
  EXPECT_FALSE(state_stream_failed(&ms.base));
  EXPECT_EQ(ms.position, (uint64_t)kPpuSaveBlockSize);
  buf.resize(ms.position);
  return buf;
}

bool Load(Ppu *p, std::vector<uint8_t> &buf) {
  MemoryStateStream ms;
  state_stream_memory_init(&ms, buf.data(), buf.size(), false);
  ppu_saveload(p, &ms.base);
  // Success means only that the stream did not fail; callers compare PPU state themselves.
  return !state_stream_failed(&ms.base);
}

uint16_t Le16(const std::vector<uint8_t> &b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }

TEST(PpuSaveState, BlockLayoutByOffset) {
  PpuPtr ppu = NewPpu();
  Fill(ppu.get());
  std::vector<uint8_t> b = Save(ppu.get());
  // 8 header bytes plus 64 registers, 512 CGRAM, 512 OAM, 32 high-table and 65536 VRAM bytes:
  // 66656 + 8 = 66664.
  ASSERT_EQ(b.size(), 66664u);
  EXPECT_EQ(0, memcmp(b.data(), "PPU0", 4));
  // The length after the 4-byte tag is little-endian and covers the payload only.
  EXPECT_EQ(b[4] | b[5] << 8 | b[6] << 16 | (uint32_t)b[7] << 24, 66656u);
  EXPECT_EQ(b[8 + 0], 0x40);    // INIDISP
  EXPECT_EQ(b[8 + 63], 0x7F);   // last register byte
  // Payload offsets follow from those sizes: CGRAM at 72, OAM at 584, high table at 1096, VRAM at
  // 1128; the last VRAM word sits at 66662.
  EXPECT_EQ(Le16(b, 72), 0x8000);        // CGRAM word 0, bit 15 kept
  EXPECT_EQ(Le16(b, 72 + 2 * 255), 0x80FF);
  EXPECT_EQ(Le16(b, 584), 0x1100);       // OAM word 0
  EXPECT_EQ(Le16(b, 584 + 510), 0x11FF);
  EXPECT_EQ(b[1096], 0xC0);              // high table
  EXPECT_EQ(b[1127], 0xDF);
  EXPECT_EQ(Le16(b, 1128), 0);           // VRAM
  EXPECT_EQ(Le16(b, 1128 + 2 * 0x1234), (uint16_t)(0x1234 * 3));
  EXPECT_EQ(Le16(b, 66662), (uint16_t)(0x7FFF * 3));
}

TEST(PpuSaveState, RoundTripAndWriteCounts) {
  PpuPtr src = NewPpu(), dst = NewPpu();
  Fill(src.get());
  std::vector<uint8_t> b = Save(src.get());
  EXPECT_EQ(src->vramWriteCount, 0u);  // a save changes nothing
  EXPECT_EQ(src->oamWriteCount, 0u);
  // vramAddress is set before the load to show the load leaves it alone.
  dst->vramAddress = 0x1234;  // port state is not in the block
  ASSERT_TRUE(Load(dst.get(), b));
  EXPECT_EQ(0, memcmp(&dst->regs, &src->regs, sizeof(PpuRegs)));
  // Compares kPpuSaveMemoryBytes starting at cgram between the two PPUs.
  EXPECT_EQ(0, memcmp(dst->cgram, src->cgram, kPpuSaveMemoryBytes));
  EXPECT_EQ(dst->vramAddress, 0x1234);
  // A load that changes VRAM or OAM raises each counter by one, however many words differ.
  EXPECT_EQ(dst->vramWriteCount, 1u);
  EXPECT_EQ(dst->oamWriteCount, 1u);
  // The same block again: nothing differs, the counters stay.
  ASSERT_TRUE(Load(dst.get(), b));
  EXPECT_EQ(dst->vramWriteCount, 1u);
  EXPECT_EQ(dst->oamWriteCount, 1u);
  // Only the high table differs: OAM counts, VRAM does not.
  b[1100] ^= 1;
  ASSERT_TRUE(Load(dst.get(), b));
  EXPECT_EQ(dst->vramWriteCount, 1u);
  EXPECT_EQ(dst->oamWriteCount, 2u);
}

TEST(PpuSaveState, WrongHeadFailsTheStreamAndLoadsNothing) {
  PpuPtr src = NewPpu(), dst = NewPpu();
  Fill(src.get());
  std::vector<uint8_t> b = Save(src.get());
  // Bytes 0 and 3 belong to the tag and bytes 4 and 7 to the length; flipping a bit in any of them
  // must fail the load.
  for (size_t at : {0u, 3u, 4u, 7u}) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> bad = b;
    bad[at] ^= 0x10;
    EXPECT_FALSE(Load(dst.get(), bad));
    // dst is reused across iterations, so these checks also show that no earlier bad load left
    // anything behind.
    EXPECT_EQ(dst->regs.inidisp, 0);
    EXPECT_EQ(dst->vram[0x1234], 0);
    EXPECT_EQ(dst->vramWriteCount, 0u);
  }
}

// ---------------------------------------------------------------------------------------------
// Write log. The log is process-wide, so each test works in frames of its own.

std::vector<PpuWlogEntry> Collect(uint32_t frame, uint8_t *wrapped = nullptr) {
  // Up to 4096 entries are taken; a non-positive count yields an empty vector.
  std::vector<PpuWlogEntry> out(4096);
  int n = ppu_wlog_collect(frame, out.data(), (int)out.size(), wrapped);
  out.resize(n > 0 ? n : 0);
  return out;
}

TEST(PpuWriteLog, EntriesSourcesAndDataPorts) {
  PpuPtr ppu = NewPpu();
  // Entries take their frame from this global counter.
  snes_frame_counter = 1000;
  ppu_wlog_stampLine(41);  // the job of line 41 stamps 42
  ppu_write(ppu.get(), 0x05, 0x01);
  g_ppu_wlog_src = kPpuWlogSourceDma;
  // These are the OAM, VRAM and CGRAM data ports; none of them appears among the three collected
  // entries.
  for (uint8_t port : {0x04, 0x18, 0x19, 0x22})
    ppu_write(ppu.get(), port, 0x55);
  ppu_write(ppu.get(), 0x2C, 0x13);
  g_ppu_wlog_src = kPpuWlogSourceCpu;
  ppu_write(ppu.get(), 0x34, 0x00);  // read-only registers are never logged
  ppu_write(ppu.get(), 0x3F, 0x00);
  // Records a register outside the PPU under its full address.
  ppu_wlog_note_reg(0x420C, 0x03);
  std::vector<PpuWlogEntry> e = Collect(1000);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].address, 0x2105);
  EXPECT_EQ(e[0].value, 0x01);
  EXPECT_EQ(e[0].line, 42);
  EXPECT_EQ(e[0].frame, 1000u);
  EXPECT_EQ(e[0].source, kPpuWlogSourceCpu);
  EXPECT_EQ(e[1].address, 0x212C);
  EXPECT_EQ(e[1].source, kPpuWlogSourceDma);
  EXPECT_EQ(e[2].address, 0x420C);
  uint32_t frame;
  int line;
  // The position reports the current frame and the line last stamped for it.
  ppu_wlog_position(&frame, &line);
  EXPECT_EQ(frame, 1000u);
  EXPECT_EQ(line, 42);
  // A stamp from another frame does not carry over.
  snes_frame_counter = 1001;
  // The counter has moved to 1001, so the line-41 stamp no longer applies and the line reads as 0.
  ppu_write(ppu.get(), 0x05, 0x02);
  ppu_wlog_position(nullptr, &line);
  EXPECT_EQ(line, 0);
  EXPECT_EQ(Collect(1001).at(0).line, 0);
}

TEST(PpuWriteLog, GuestScopeChangesThePpuButLogsNothing) {
  PpuPtr ppu = NewPpu();
  snes_frame_counter = 2000;
  // In guest scope, port writes still change the registers, but neither they nor note_reg reach
  // the log.
  ppu_setGuestScope(1);
  ppu_write(ppu.get(), 0x2C, 0x1F);
  ppu_wlog_note_reg(0x420C, 1);
  ppu_setGuestScope(0);
  EXPECT_EQ(ppu->regs.tm, 0x1F);
  EXPECT_TRUE(Collect(2000).empty());
  ppu_write(ppu.get(), 0x2C, 0x01);
  // Logging resumes once the scope is back to 0.
  EXPECT_EQ(Collect(2000).size(), 1u);
}

TEST(PpuWriteLog, CollectRelabelsThePreviousFramesLateLines) {
  PpuPtr ppu = NewPpu();
  snes_frame_counter = 3000;
  ppu_wlog_stampLine(100);  // line 101: part of frame 3000
  ppu_write(ppu.get(), 0x00, 0x01);
  ppu_wlog_stampLine(224);  // line 225: after frame 3000's last drawn line
  ppu_write(ppu.get(), 0x00, 0x02);
  snes_frame_counter = 3001;
  ppu_wlog_stampLine(0);
  ppu_write(ppu.get(), 0x00, 0x03);
  ppu_wlog_stampLine(230);
  ppu_write(ppu.get(), 0x00, 0x04);

  std::vector<PpuWlogEntry> e = Collect(3001);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].value, 0x02);
  EXPECT_EQ(e[0].frame, 3001u);
  // The late write from frame 3000 comes first, relabelled to frame 3001 with line -1.
  EXPECT_EQ(e[0].line, -1);
  EXPECT_EQ(e[1].value, 0x03);
  EXPECT_EQ(e[1].line, 1);
  // Frame 3000 keeps only its line-101 write.
  std::vector<PpuWlogEntry> prev = Collect(3000);
  ASSERT_EQ(prev.size(), 1u);
  EXPECT_EQ(prev[0].value, 0x01);
  // Capacity bounds the copy; zero capacity copies nothing.
  PpuWlogEntry one[1];
  // With room for one entry, collect copies the oldest, the relabelled 0x02.
  EXPECT_EQ(ppu_wlog_collect(3001, one, 1, nullptr), 1);
  EXPECT_EQ(one[0].value, 0x02);
  EXPECT_EQ(ppu_wlog_collect(3001, one, 0, nullptr), 0);
}

TEST(PpuWriteLog, WrapFlag) {
  PpuPtr ppu = NewPpu();
  snes_frame_counter = 5000;
  ppu_wlog_stampLine(9);
  // Preset to 7 to show that collect writes 0 when nothing is lost.
  uint8_t wrapped = 7;
  Collect(5000, &wrapped);
  EXPECT_EQ(wrapped, 0);
  // More than the ring holds, all in frame 5000: the oldest held entry is of the requested frame,
  // so part of what was asked for is gone.
  for (int i = 0; i < kPpuWlogCapacity + 10; i++)
    ppu_write(ppu.get(), 0x2C, (uint8_t)i);
  std::vector<PpuWlogEntry> e = Collect(5000, &wrapped);
  EXPECT_EQ(wrapped, 1);
  // The ring keeps the last kPpuWlogCapacity writes, so the first ten are gone and the oldest held
  // value is 10.
  EXPECT_EQ(e.size(), 4096u);  // bounded by the capacity passed
  EXPECT_EQ(e[0].value, (uint8_t)10);  // oldest held: the 11th write
  // For the next frame the oldest entry is frame 5000 on line 10: nothing the request needs.
  Collect(5001, &wrapped);
  EXPECT_EQ(wrapped, 0);
  // Late lines of frame 5000 belong to frame 5001: once they are the oldest, 5001 has lost data.
  ppu_wlog_stampLine(230);
  // A full ring of line-231 writes pushes out every line-10 entry of frame 5000.
  for (int i = 0; i < kPpuWlogCapacity; i++)
    ppu_write(ppu.get(), 0x2C, 1);
  Collect(5001, &wrapped);
  EXPECT_EQ(wrapped, 1);
}

}  // namespace
