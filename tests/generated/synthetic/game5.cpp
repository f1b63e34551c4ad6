// Game 5's routines of the vertical-blank work (banks $2B, $30 and $33) and its H-blank waits:
// each translated variant against the interpreter from the same state, the documented facts on
// both sides, the scheduler test of the two waits and the deadline sweep of the loops and DMA.
#include <algorithm>
#include <string>
#include <vector>

#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/recomp_hw.h"
#include "synthetic/harness.h"

namespace synth {
namespace {

// The routines run with the data bank $30 that the game's NMI handler sets; the direct page is
// the game's ($0000) or one off a page boundary, where every direct-page operand costs a cycle.
void game5Cells(std::mt19937 &rng, int run) {
  shellCells(rng);
  g_cpu.DB = 0x30;
  g_cpu.D = run & 1 ? 0x0001 : 0x0000;
  for (uint32_t a = 0x0D70; a < 0x0DE0; a++) *wram(a) = (uint8_t)rng();
}
void setDp(uint32_t a, uint8_t v) { *wram(g_cpu.D + a) = v; }
// Channel 2 as $30:A313 leaves it before its long call of $33:E05E.
void channel2ForTiles() {
  cpu_write8(&g_cpu, 0, 0x2115, 0x80);
  cpu_write8(&g_cpu, 0, 0x4320, 0x01);
  cpu_write8(&g_cpu, 0, 0x4321, 0x18);
  cpu_write8(&g_cpu, 0, 0x2116, 0xF0);
  cpu_write8(&g_cpu, 0, 0x2117, 0x67);
  cpu_write8(&g_cpu, 0, 0x4325, 0x20);
  cpu_write8(&g_cpu, 0, 0x4326, 0x00);
}
// The chunk-list end index: 0, 2, 4 (at most one chunk from work RAM), then up to 20.
uint8_t chunkEnd(int run) {
  static const uint8_t kEnd[] = {0, 4, 2, 8, 12, 20, 6, 10};
  return kEnd[run % 8];
}

void setupTransfers2B(std::mt19937 &rng, int run) {
  game5Cells(rng, run);
  *wram(0x1928) = (uint8_t)(run == 0 ? 0x25 : rng());  // $25 << 3 loses its top bits
  *wram(0x1FFE) = (uint8_t)(1 + rng() % 255);
  g_cpu.DB = run & 2 ? 0x7E : 0x30;  // the caller's bank comes back
}
void setupSecondPlayer(std::mt19937 &rng, int run) {
  game5Cells(rng, run);
  channel2ForTiles();
  *wram(0x0D84) = chunkEnd(run);
  g_cpu.A = (uint16_t)rng();  // the word at $0D99 as the caller passes it
  g_cpu.X = 4;
}
void setupLayer1(std::mt19937 &rng, int run) {
  game5Cells(rng, run);
  for (uint32_t a = 0x1A; a <= 0x1D; a++) setDp(a, (uint8_t)rng());
  *wram(0x1888) = (uint8_t)rng();
}
// H-blank waits: HVBJOY's H-blank bit at the first read (the restart through $8418) or not, the
// caller's Y from 1 to 40.
void setupWait(std::mt19937 &rng, int run) {
  game5Cells(rng, run);
  g_cpu.Y = (uint16_t)(1 + rng() % 40);
  if (run & 2)
    g_script.reads[0x4212] = {0x40, 0x00, 0x00, 0x40};  // in H-blank at entry: starts over
  else
    g_script.reads[0x4212] = {0x00, 0x00, 0x00, 0x40};
}
void setupOamUpload(std::mt19937 &rng, int run) {
  game5Cells(rng, run);
  setDp(0x3F, (uint8_t)rng());
  for (uint32_t a = 0x0200; a < 0x0420; a++) *wram(a) = (uint8_t)rng();
}
// An upload list at $7F:9000 + $100 x n: copy entries (step 1 or 32 words) and fill entries,
// then the end marker; run 3 ends at once.
void writeList(std::mt19937 &rng, uint32_t at, bool empty) {
  std::vector<uint8_t> list;
  if (!empty) {
    const int entries = 1 + (int)(rng() % 3);
    for (int e = 0; e < entries; e++) {
      const bool fill = rng() % 3 == 0, step = rng() & 1;
      const uint16_t len = (uint16_t)(rng() % 24);
      list.push_back((uint8_t)(0x40 + rng() % 0x30));
      list.push_back((uint8_t)rng());
      list.push_back((uint8_t)((step ? 0x80 : 0) | (fill ? 0x40 : 0) | (len >> 8)));
      list.push_back((uint8_t)len);
      for (int k = 0; k < (fill ? 2 : len + 1); k++) list.push_back((uint8_t)rng());
    }
  }
  list.push_back((uint8_t)(0x80 | rng()));
  for (size_t i = 0; i < list.size(); i++) *wram(at + (uint32_t)i) = list[i];
}
void setupListRequest(std::mt19937 &rng, int run) {
  game5Cells(rng, run);
  setDp(0x12, (uint8_t)(3 * (run % 3)));
  for (uint32_t n = 0; n < 3; n++) writeList(rng, 0x19000 + 0x100 * n, run == 4 && n == 1);
  for (uint32_t a = 0x1837B; a <= 0x1837D; a++) *wram(a) = (uint8_t)rng();
}
void setupList(std::mt19937 &rng, int run) {
  game5Cells(rng, run);
  const uint8_t low = run == 3 ? 0xF6 : 0x00;  // run 3: the entries cross a page of the list
  writeList(rng, 0x19000 + low, run == 0);
  setDp(0x00, low);
  setDp(0x01, 0x90);
  setDp(0x02, 0x7F);
  g_cpu.A = 0x7F;
}
void setupPads(std::mt19937 &rng, int run) {
  game5Cells(rng, run);
  g_sram[0x1FF4] = (uint8_t)(run & 2 ? 2 : 0);
  g_sram[0x1FF6] = (uint8_t)(run & 2 ? 0 : 2);
  *wram(0x0DB3) = (uint8_t)(run / 2 % 2);
  for (uint16_t r = 0x4218; r <= 0x421B; r++) g_script.reads[r] = {(uint8_t)rng()};
}
void setupPlain5(std::mt19937 &rng, int run) { game5Cells(rng, run); }
void setupAnimation(std::mt19937 &rng, int run) {
  game5Cells(rng, run);
  *wram(0x0D9B) = (uint8_t)((rng() & 0xFE) | (run >> 1 & 1));
  setDp(0x14, (uint8_t)rng());
}
void setupFirstPlayer(std::mt19937 &rng, int run) {
  game5Cells(rng, run);
  *wram(0x0D84) = run % 4 == 3 ? 0 : chunkEnd(run);
  *wram(0x0DB3) = (uint8_t)(run & 2 ? 1 + rng() % 3 : 0);
}
void setupThreeTiles(std::mt19937 &rng, int run) {
  game5Cells(rng, run);
  setDp(0x14, (uint8_t)rng());
  for (uint32_t a = 0x0D76; a <= 0x0D80; a += 2) word(a, (uint16_t)(0x1000 + rng() % 0x6000));
  if (run % 4 == 1) word(0x0D7C, 0x0800);  // the split transfer
  if (run % 4 == 2) word(0x0D80, 0);
  if (run % 4 == 3) {
    word(0x0D7E, 0);
    word(0x0D7C, 0);
  }
}
void setupColour(std::mt19937 &rng, int run) {
  game5Cells(rng, run);
  setDp(0x14, (uint8_t)rng());
  g_cpu.A = (uint16_t)(0x3000 | (rng() & 0xFF));
}
void setupTwoTiles(std::mt19937 &rng, int run) {
  game5Cells(rng, run);
  *wram(0x1935) = (uint8_t)(run & 2 ? 1 + rng() % 255 : 0);
}
void setupPalettes(std::mt19937 &rng, int run) {
  game5Cells(rng, run);
  word(0x0680, (uint16_t)(3 * (run / 2 % 3)));
  *wram(0x0682) = (uint8_t)rng();
  word(0x0701, (uint16_t)(rng() & 0x7FFF));
}
void setupCycling(std::mt19937 &rng, int run) {
  game5Cells(rng, run);
  setDp(0x14, (uint8_t)rng());
  *wram(0x13D9) = (uint8_t)(run & 2 ? 0x0A : rng() % 10);
}
void setupChosen(std::mt19937 &rng, int run) {
  game5Cells(rng, run);
  g_cpu.Y = (uint16_t)(run / 2 % 4);
  for (uint32_t a = 0x1F11; a < 0x1F51; a++) *wram(a) = rng() & 1 ? (uint8_t)rng() : 0;
}
void setupBackdrop(std::mt19937 &rng, int run) {
  game5Cells(rng, run);
  word(0x0701, (uint16_t)(rng() & 0x7FFF));
}

// Strip requests: each slot empty or with a VRAM address; dp $5B picks columns or rows.
void setupStrips(std::mt19937 &rng, int run) {
  game5Cells(rng, run);
  *wram(0x1BE4) = (uint8_t)(run % 4 == 0 || run % 4 == 2 ? 0 : 0x40 + rng() % 0x30);
  *wram(0x1BE5) = (uint8_t)rng();
  *wram(0x1CE6) = (uint8_t)(run % 4 == 0 || run % 4 == 1 ? 0 : 0x40 + rng() % 0x30);
  *wram(0x1CE7) = (uint8_t)(run == 7 ? 0xF0 : rng());  // L + $20 wraps within the low byte
  setDp(0x5B, (uint8_t)((rng() & 0xFE) | (run >> 2 & 1)));
  for (uint32_t a = 0xA000; a < 0xA400; a++) *wram(a) = (uint8_t)rng();
}
// The state the NMI handler's callees read, kept within what they document.
void vblankWork(std::mt19937 &rng, int run) {
  g_sram[0x1FF4] = 0;
  g_sram[0x1FF6] = 2;
  setDp(0x12, (uint8_t)(3 * (rng() % 3)));
  for (uint32_t n = 0; n < 3; n++) writeList(rng, 0x19000 + 0x100 * n, false);
  word(0x0680, (uint16_t)(3 * (rng() % 3)));
  *wram(0x0D84) = chunkEnd(run);
  *wram(0x0DB3) = (uint8_t)(rng() % 2);
  *wram(0x1935) = (uint8_t)(rng() & 1);
  *wram(0x1BE4) = (uint8_t)(rng() & 1 ? 0x48 : 0);
  *wram(0x1CE6) = (uint8_t)(rng() & 1 ? 0x58 : 0);
  for (uint32_t a = 0x0D76; a <= 0x0D80; a += 2) word(a, (uint16_t)(rng() % 3 ? 0x2000 + (rng() & 0x1FE0) : 0));
  for (uint16_t r = 0x4218; r <= 0x421B; r++) g_script.reads[r] = {(uint8_t)rng()};
  g_script.reads[0x4212] = {0x00, 0x40};
}
// NMI: the mode byte $0D9B over its paths (normal with and without uploads, the split uploads,
// Mode 7 with and without the extra stage), the sound exchange on or off, each request state.
void setupNmi(std::mt19937 &rng, int run) {
  static const uint8_t kMode[] = {0x00, 0x01, 0x02, 0x04, 0x80, 0x81, 0xC0, 0xC1, 0x06, 0x00, 0xC0, 0x02};
  game5Cells(rng, run);
  vblankWork(rng, run);
  *wram(0x0D9B) = kMode[run % 12];
  setDp(0x10, (uint8_t)(run % 5 == 4 ? 1 : 0));
  g_sram[0x1FF2] = (uint8_t)(run % 7 == 3 ? 1 : 0);
  for (uint32_t a = 0x1DF9; a <= 0x1DFF; a++) *wram(a) = rng() % 3 ? (uint8_t)rng() : 0;
  if (run % 3 == 1) *wram(0x1DFB) = 0;
  g_script.reads[0x2142] = {(uint8_t)(run & 1 ? *wram(0x1DFF) : rng())};
  *wram(0x13C6) = (uint8_t)(run % 3 == 0 ? 8 : rng() % 8);
  *wram(0x143A) = (uint8_t)(run % 4 == 1 ? 1 : 0);
  *wram(0x1FFE) = (uint8_t)(rng() & 1);
  *wram(0x13D9) = (uint8_t)(run % 2 ? 0x0A : 3);
  *wram(0x1DE8) = (uint8_t)(rng() % 7);
  *wram(0x13FC) = (uint8_t)(rng() % 8);
  for (uint32_t a = 0x10; a <= 0x44; a++)
    if (a != 0x10 && a != 0x12 && a != 0x14) setDp(a, (uint8_t)rng());
  *wram(0x1888) = (uint8_t)rng();
  *wram(0x1889) = (uint8_t)rng();
  g_script.reads[0x4211] = {0x80};
}
// IRQ: the timer flag clear or set; normal, Mode 7 and Mode 7 with the extra stage (dp $11 0 or
// not); the layer-3 choice by $1493/$1495; in H-blank or not when the waits begin.
void setupIrq(std::mt19937 &rng, int run) {
  static const uint8_t kMode[] = {0x00, 0x80, 0xC0, 0xC0, 0x81, 0xC1};
  game5Cells(rng, run);
  g_cpu.DB = 0x00;
  g_script.reads[0x4211] = {(uint8_t)(run % 7 == 6 ? 0x00 : 0x80)};
  *wram(0x0D9B) = kMode[run % 6];
  setDp(0x11, (uint8_t)(run % 6 == 3 ? 1 + rng() % 3 : 0));
  *wram(0x1493) = (uint8_t)(run & 2 ? 1 : 0);
  *wram(0x1495) = (uint8_t)(run & 4 ? 0x40 + rng() % 0x40 : rng() % 0x40);
  *wram(0x1888) = (uint8_t)rng();
  for (uint32_t a = 0x1A; a <= 0x40; a++) setDp(a, (uint8_t)rng());
  g_script.reads[0x4212] = run & 1 ? std::vector<uint8_t>{0x40, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40}
                                   : std::vector<uint8_t>{0x00, 0x00, 0x40, 0x00, 0x00, 0x40};
}

// What a run did. The routines reach the registers through the data bank ($2B, $30), so a
// register write counts in every bank that maps them.
struct Regs {
  const Outcome &o;
  std::vector<uint8_t> writesTo(uint16_t address) const {
    std::vector<uint8_t> v;
    for (const BusEvent &e : o.log)
      if (e.write && (e.bank & 0x40) == 0 && e.address == address) v.push_back(e.value);
    return v;
  }
  int readsOf(uint16_t address) const { return Facts{o}.readsOf(address); }
  uint8_t ram(uint32_t a) const { return o.wram[a & 0x1FFFF]; }
};

const Case kCases[] = {
    {"two table transfers", 0x2B9567, 3, 3, setupTransfers2B, 4, true},
    {"second player's tiles", 0x33E05E, 1, 3, setupSecondPlayer, 8, true},
    {"layer-1 registers", 0x3083F5, 3, 2, setupLayer1, 2, true},
    {"H-blank wait 32", 0x308418, 3, 2, setupWait, 4, true},
    {"H-blank wait Y", 0x30841A, 3, 2, setupWait, 4, true},
    {"OAM upload", 0x308428, 3, 2, setupOamUpload, 2, true},
    {"listed upload request", 0x3085B1, 3, 2, setupListRequest, 6, true},
    {"upload list", 0x308702, 3, 2, setupList, 4, true},
    {"controller read", 0x30862F, 3, 2, setupPads, 4, true},
    {"two fixed uploads", 0x308D90, 3, 2, setupPlain5, 2, true},
    {"animated tiles", 0x309879, 3, 2, setupAnimation, 4, true},
    {"first player's tiles", 0x30A313, 3, 2, setupFirstPlayer, 8, true},
    {"three tile uploads", 0x30A3AB, 3, 2, setupThreeTiles, 8, true},
    {"cycling colour", 0x30A437, 3, 2, setupColour, 2, true},
    {"two fixed tile uploads", 0x30A451, 3, 2, setupTwoTiles, 4, true},
    {"palette list", 0x30A4A3, 3, 2, setupPalettes, 6, true},
    {"fixed upload and cycling colours", 0x30A4FE, 3, 2, setupCycling, 4, true},
    {"two uploads chosen by Y", 0x30A544, 3, 2, setupChosen, 8, true},
    {"four fixed uploads", 0x30A7DD, 3, 2, setupPlain5, 2, true},
    {"backdrop to fixed colour", 0x30AE62, 3, 2, setupBackdrop, 3, true},
    {"strip uploads", 0x308791, 3, 3, setupStrips, 8, true},
    {"NMI handler", 0x308003, 3, 3, setupNmi, 24, true},
    {"IRQ handler", 0x308006, 3, 3, setupIrq, 14, true},
};
const Case &caseNamed(const char *name) { return caseIn(kCases, std::size(kCases), name); }

struct Game5 : Harness {};
struct Game5Sweep : Harness {};

TEST_F(Game5, EachVariantMatchesTheInterpreter) { checkVariants(mc, kCases); }

// The documented behaviour, checked on the interpreted and the compiled run alike.
TEST_F(Game5, DocumentedFacts) {
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    {  // $2B:9567: A1T1H = table byte OR ($1928 << 3) in 8 bits; m = x = 1; the caller's bank back.
      for (int run = 0; run < 4; run++) {
        const Case &c = caseNamed("two table transfers");
        mc.fresh();
        prepare(c, 5, run);
        const uint8_t db = g_cpu.DB, shifted = (uint8_t)(*wram(0x1928) << 3);
        const uint8_t hi1 = g_rom[0x2B * 0x8000 + 0x1559 + 3], hi2 = g_rom[0x2B * 0x8000 + 0x1560 + 3];
        Outcome o = runCase(mc, c, side, 5, run);
        Regs f{o};
        EXPECT_EQ(f.writesTo(0x4313), (std::vector<uint8_t>{hi1, (uint8_t)(hi1 | shifted), hi2, (uint8_t)(hi2 | shifted)}));
        if (run == 0) {
          EXPECT_EQ(shifted, 0x28);
        }
        EXPECT_EQ(f.writesTo(0x420B), (std::vector<uint8_t>{0x02, 0x02}));
        EXPECT_EQ(f.writesTo(0x2117), (std::vector<uint8_t>{0x30, 0x34}));
        EXPECT_EQ(f.ram(0x1FFE), 0);
        EXPECT_EQ(o.cpu.DB, db);
        EXPECT_EQ(o.cpu.m, 1);
        EXPECT_EQ(o.cpu.x, 1);
      }
    }
    {  // $33:E05E: the block and two chunks per row from bank $02 (+$8000), the rest from $7E;
       // at least one chunk from $7E per row, even with $0D84 at 4 or below.
      for (int run = 0; run < 8; run++) {
        SCOPED_TRACE(run);
        const Case &c = caseNamed("second player's tiles");
        mc.fresh();
        prepare(c, 9, run);
        const uint16_t block = g_cpu.A;
        const uint8_t end = *wram(0x0D84);
        std::vector<uint8_t> sources{(uint8_t)block, (uint8_t)((block + 0x8000) >> 8)};
        uint32_t ramChunks = 0;
        for (uint32_t y = 4;;) {
          ramChunks++;
          y += 2;
          if (y >= end) break;
        }
        Outcome o = runCase(mc, c, side, 9, run);
        Regs f{o};
        EXPECT_EQ(f.writesTo(0x420B).size(), 1 + 2 * (2 + ramChunks));
        EXPECT_EQ(f.writesTo(0x4324), (std::vector<uint8_t>{0x02, 0x7E, 0x02, 0x7E}));
        std::vector<uint8_t> a1t2 = f.writesTo(0x4322);
        ASSERT_GE(a1t2.size(), 3u);
        EXPECT_EQ(a1t2[0], (uint8_t)block);
        EXPECT_EQ(f.writesTo(0x4323)[0], (uint8_t)((block + 0x8000) >> 8));
        const uint16_t chunk0 = (uint16_t)(*wram(0x0D85) | *wram(0x0D86) << 8);
        EXPECT_EQ(f.writesTo(0x4323)[1], (uint8_t)((chunk0 + 0x8000) >> 8));
        EXPECT_EQ(f.writesTo(0x2117), (std::vector<uint8_t>{0x60, 0x61}));
        EXPECT_EQ(o.cpu.m, 1);
      }
    }
    {  // $30:841A: in H-blank at entry it starts over through $8418 and counts 32, not Y.
      const Case &c = caseNamed("H-blank wait Y");
      uint64_t cycles[2][2];
      struct YCase {
        static void setup(std::mt19937 &rng, int run) {
          setupWait(rng, run & 2);
          g_cpu.Y = (uint16_t)(5 + (run & 1));
        }
      };
      const Case cy = {c.name, c.target, 3, 2, YCase::setup, 1, true};
      for (int hblank = 0; hblank < 2; hblank++)
        for (int y = 0; y < 2; y++) {
          Outcome oy = runCase(mc, cy, side, 11, (hblank ? 2 : 0) | y);
          cycles[hblank][y] = oy.cycles;
          Regs f{oy};
          EXPECT_EQ(f.readsOf(0x4212), 4);
          EXPECT_EQ(oy.cpu.Y & 0xFF, 0);
        }
      EXPECT_EQ(cycles[1][0], cycles[1][1]) << "the caller's Y counts although the wait started over";
      EXPECT_NE(cycles[0][0], cycles[0][1]) << "the caller's Y does not count";
    }
    {  // $30:8702: a list that begins with its end marker makes no transfer; 8-bit registers.
      const Case &c = caseNamed("upload list");
      Outcome o = runCase(mc, c, side, 13, 0);
      Regs f{o};
      EXPECT_TRUE(f.writesTo(0x420B).empty());
      EXPECT_EQ(o.cpu.m, 1);
      EXPECT_EQ(o.cpu.x, 1);
      EXPECT_EQ(o.cpu.Y >> 8, 0);
    }
    for (int run = 0; run < 6; run++) {  // $30:85B1: dp $12 cleared; $7F:837B-D reset after index 0.
      SCOPED_TRACE(run);
      const Case &c = caseNamed("listed upload request");
      mc.fresh();
      prepare(c, 17, run);
      const uint8_t before[3] = {*wram(0x1837B), *wram(0x1837C), *wram(0x1837D)};
      Outcome o = runCase(mc, c, side, 17, run);
      Regs f{o};
      EXPECT_EQ(o.wram[(g_cpu.D + 0x12) & 0x1FFFF], 0);
      if (run % 3 == 0) {
        EXPECT_EQ(f.ram(0x1837B), 0);
        EXPECT_EQ(f.ram(0x1837C), 0);
        EXPECT_EQ(f.ram(0x1837D), 0xFF);
      } else {
        EXPECT_EQ(f.ram(0x1837B), before[0]);
        EXPECT_EQ(f.ram(0x1837D), before[2]);
      }
    }
    for (int run = 0; run < 4; run++) {  // $30:862F: held, newly pressed and previous buttons.
      SCOPED_TRACE(run);
      const Case &c = caseNamed("controller read");
      mc.fresh();
      prepare(c, 19, run);
          const uint8_t x1 = g_sram[0x1FF4], x2 = g_sram[0x1FF6], cur = *wram(0x0DB3);
      const uint8_t prevHi1 = *wram(0x0DAC), prevLo1 = *wram(0x0DAA);
      const uint8_t prevHi2 = *wram(0x0DAD), prevLo2 = *wram(0x0DAB);
      std::map<uint16_t, uint8_t> reg;
      for (auto &[r, v] : g_script.reads) reg[r] = v.back();
      Outcome o = runCase(mc, c, side, 19, run);
      Regs f{o};
      const uint8_t hi1 = reg[(uint16_t)(0x4218 + x1)] & 0xF0, lo1 = reg[(uint16_t)(0x4219 + x1)];
      const uint8_t hi2 = reg[(uint16_t)(0x4218 + x2)] & 0xF0, lo2 = reg[(uint16_t)(0x4219 + x2)];
      EXPECT_EQ(f.ram(0x0DA4), hi1);
      EXPECT_EQ(f.ram(0x0DA8), (uint8_t)((hi1 ^ prevHi1) & hi1));
      EXPECT_EQ(f.ram(0x0DAC), hi1);
      EXPECT_EQ(f.ram(0x0DA2), lo1);
      EXPECT_EQ(f.ram(0x0DA6), (uint8_t)((lo1 ^ prevLo1) & lo1));
      EXPECT_EQ(f.ram(0x0DA5), hi2);
      EXPECT_EQ(f.ram(0x0DA9), (uint8_t)((hi2 ^ prevHi2) & hi2));
      EXPECT_EQ(f.ram(0x0DA7), (uint8_t)((lo2 ^ prevLo2) & lo2));
      const uint8_t held = f.ram(0x0DA2 + cur), heldHi = f.ram(0x0DA4 + cur);
      const uint8_t nw = f.ram(0x0DA6 + cur), nwHi = f.ram(0x0DA8 + cur);
      const uint16_t d = g_cpu.D;
      EXPECT_EQ(o.wram[d + 0x15], (uint8_t)(held | (heldHi & 0xC0)));
      EXPECT_EQ(o.wram[d + 0x17], heldHi);
      EXPECT_EQ(o.wram[d + 0x16], (uint8_t)(nw | (nwHi & 0x40)));
      EXPECT_EQ(o.wram[d + 0x18], nwHi);
    }
    {  // $30:9879: bit 0 of $0D9B clear: 128 bytes from the word at $35:BA43 + ((dp $14 >> 2) AND 6)
       // to VRAM $7800, then four 4-byte chunks; set: twelve 8-byte chunks. Chunks from $7E:C680 on,
       // to the VRAM words at $30:9861 + Y, Y counting down by 2 to 0; 8-bit accumulator at the end.
      for (int run = 0; run < 4; run++) {
        SCOPED_TRACE(run);
        const Case &c = caseNamed("animated tiles");
        mc.fresh();
        prepare(c, 11, run);
        const bool eight = *wram(0x0D9B) & 1;
        const uint32_t x = (*wram(g_cpu.D + 0x14) >> 2) & 6;
        const uint8_t *rom = &g_rom[0x35 * 0x8000 + 0x3A43 + x];
        const uint8_t *vram = &g_rom[0x30 * 0x8000 + 0x1861];
        const uint16_t size = eight ? 8 : 4;
        std::vector<uint8_t> mdmaen, das2l, das2h, a1t2l, a1t2h, vmaddh, vmain;
        if (!eight) {
          mdmaen.push_back(0x04), das2l.push_back(0x80), das2h.push_back(0x00);
          a1t2l.push_back(rom[0]), a1t2h.push_back(rom[1]), vmaddh.push_back(0x78), vmain.push_back(0x80);
        }
        vmain.push_back(0x00);
        uint16_t source = 0xC680;
        for (int y = eight ? 0x16 : 6; y >= 0; y -= 2, source = (uint16_t)(source + size)) {
          mdmaen.push_back(0x04), das2l.push_back((uint8_t)size), das2h.push_back(0x00);
          a1t2l.push_back((uint8_t)source), a1t2h.push_back((uint8_t)(source >> 8));
          vmaddh.push_back(vram[y + 1]);
        }
        Outcome o = runCase(mc, c, side, 11, run);
        Regs f{o};
        EXPECT_EQ(f.writesTo(0x420B), mdmaen);
        EXPECT_EQ(f.writesTo(0x4325), das2l);
        EXPECT_EQ(f.writesTo(0x4326), das2h);
        EXPECT_EQ(f.writesTo(0x4322), a1t2l);
        EXPECT_EQ(f.writesTo(0x4323), a1t2h);
        EXPECT_EQ(f.writesTo(0x2117), vmaddh);
        EXPECT_EQ(f.writesTo(0x2115), vmain);
        EXPECT_EQ(f.writesTo(0x4321), std::vector<uint8_t>(eight ? 1 : 2, 0x18));
        const uint16_t d = g_cpu.D;
        EXPECT_EQ(o.wram[d] | o.wram[d + 1] << 8, size);
        EXPECT_EQ(o.wram[d + 2] | o.wram[d + 3] << 8, source);
        EXPECT_EQ(o.cpu.m, 1);
      }
    }
    {  // $30:A3AB: $0D7C = $0800 splits the third upload into VRAM $0800 and $0900.
      const Case &c = caseNamed("three tile uploads");
      Outcome o = runCase(mc, c, side, 23, 1);
      Regs f{o};
      std::vector<uint8_t> hi = f.writesTo(0x2117);
      ASSERT_GE(hi.size(), 2u);
      EXPECT_EQ(hi[hi.size() - 2], 0x08);
      EXPECT_EQ(hi.back(), 0x09);
      EXPECT_EQ(f.writesTo(0x2121), (std::vector<uint8_t>{0x64}));
      EXPECT_EQ(f.writesTo(0x2122).size(), 2u);
    }
    for (int run = 0; run < 4; run++) {  // $30:A4FE: with $13D9 = $0A no CGRAM write at all.
      const Case &c = caseNamed("fixed upload and cycling colours");
      Outcome o = runCase(mc, c, side, 29, run);
      Regs f{o};
      EXPECT_EQ(f.writesTo(0x420B), (std::vector<uint8_t>{0x04}));
      if (run & 2) {
        EXPECT_TRUE(f.writesTo(0x2121).empty());
        EXPECT_TRUE(f.writesTo(0x2122).empty());
      } else {
        EXPECT_EQ(f.writesTo(0x2121), (std::vector<uint8_t>{0x6D, 0x10}));
        EXPECT_EQ(f.writesTo(0x2122).size(), 4u);
      }
      EXPECT_EQ(o.cpu.x, 1);
    }
    for (int run = 0; run < 3; run++) {  // $30:AE62: COLDATA from the backdrop's components.
      const Case &c = caseNamed("backdrop to fixed colour");
      mc.fresh();
      prepare(c, 31, run);
      const uint16_t bgr = (uint16_t)(*wram(0x0701) | *wram(0x0702) << 8);
      Outcome o = runCase(mc, c, side, 31, run);
      Regs f{o};
      EXPECT_EQ(f.writesTo(0x2132), (std::vector<uint8_t>{(uint8_t)(0x80 | ((bgr >> 10) & 0x1F)),
                                                          (uint8_t)(0x40 | ((bgr >> 5) & 0x1F)),
                                                          (uint8_t)(0x20 | (bgr & 0x1F))}));
    }
    for (int run = 0; run < 4; run++) {  // $30:A451: served only on request, which it clears.
      const Case &c = caseNamed("two fixed tile uploads");
      Outcome o = runCase(mc, c, side, 37, run);
      Regs f{o};
      EXPECT_EQ(f.writesTo(0x420B).size(), run & 2 ? 2u : 0u);
      EXPECT_EQ(f.ram(0x1935), 0);
    }
  }
}

// The interrupt handlers' and the strip uploads' documented behaviour, on both sides.
TEST_F(Game5, HandlerFacts) {
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    for (int run : {6, 13}) {  // IRQ with TIMEUP bit 7 clear: TIMEUP is all it touches.
      Outcome o = runCase(mc, caseNamed("IRQ handler"), side, 43, run);
      ASSERT_EQ(o.log.size(), 1u);
      EXPECT_FALSE(o.log[0].write);
      EXPECT_EQ(o.log[0].address, 0x4211);
    }
    {  // Strips with both requests empty: no transfer; only the two high bytes are written, 0.
      Outcome o = runCase(mc, caseNamed("strip uploads"), side, 47, 0);
      std::vector<BusEvent> writes;
      for (const BusEvent &e : o.log)
        if (e.write) writes.push_back(e);
      ASSERT_EQ(writes.size(), 2u);
      EXPECT_EQ(writes[0].address, 0x1BE4);
      EXPECT_EQ(writes[1].address, 0x1CE6);
      EXPECT_EQ(writes[0].value | writes[1].value, 0);
    }
    for (int run : {1, 3, 5, 7}) {  // Strips: the four VRAM addresses of each served request.
      SCOPED_TRACE(run);
      const Case &c = caseNamed("strip uploads");
      mc.fresh();
      prepare(c, 47, run);
      const bool rows = run >> 2 & 1;
      std::vector<uint8_t> hi, lo, vmain;
      for (uint32_t slot : {0x1BE4u, 0x1CE6u}) {
        const uint8_t h = *wram(slot), l = *wram(slot + 1);
        if (!h) continue;
        const uint8_t dh = rows ? 4 : 8, dl = rows ? 0x20 : 1;
        hi.insert(hi.end(), {h, (uint8_t)(h + dh), h, (uint8_t)(h + dh)});
        lo.insert(lo.end(), {l, l, (uint8_t)(l + dl), (uint8_t)(l + dl)});
        vmain.insert(vmain.end(), 4, rows ? 0x80 : 0x81);
      }
      Outcome o = runCase(mc, c, side, 47, run);
      Regs f{o};
      EXPECT_EQ(f.writesTo(0x2117), hi);
      EXPECT_EQ(f.writesTo(0x2116), lo);
      EXPECT_EQ(f.writesTo(0x2115), vmain);
      EXPECT_EQ(f.writesTo(0x420B).size(), hi.size());
      EXPECT_EQ(f.ram(0x1BE4), 0);
      EXPECT_EQ(f.ram(0x1CE6), 0);
      if (rows) {  // DAS1L = $40 after the table copy of the second and fourth transfer
        const std::vector<uint8_t> das = f.writesTo(0x4315);
        ASSERT_EQ(das.size(), hi.size() / 4 * 6);
        EXPECT_EQ(das[2], 0x40);
        EXPECT_EQ(das[5], 0x40);
      }
    }
    for (int run = 0; run < 24; run++) {  // NMI: sound ports, uploads, IRQ line.
      SCOPED_TRACE(run);
      const Case &c = caseNamed("NMI handler");
      mc.fresh();
      prepare(c, 53, run);
      const bool quiet = g_sram[0x1FF2] != 0, busy = *wram(g_cpu.D + 0x10) != 0;
      const uint8_t mode = *wram(0x0D9B), request = *wram(0x1DFB), last = *wram(0x1DFF);
      const uint8_t echo = g_script.reads[0x2142].back();
      const uint8_t p0 = *wram(0x1DF9), p1 = *wram(0x1DFA), p3 = *wram(0x1DFC);
      const uint8_t table = g_rom[0x30 * 0x8000 + 0x78E8 + (uint8_t)(*wram(0x13FC) << 1)];
      Outcome o = runCase(mc, c, side, 53, run);
      Regs f{o};
      if (quiet) {
        for (uint16_t port = 0x2140; port <= 0x2143; port++) EXPECT_TRUE(f.writesTo(port).empty());
      } else {
        EXPECT_EQ(f.writesTo(0x2140), std::vector<uint8_t>{p0});
        EXPECT_EQ(f.writesTo(0x2141), std::vector<uint8_t>{p1});
        EXPECT_EQ(f.writesTo(0x2143), std::vector<uint8_t>{p3});
        EXPECT_EQ(f.ram(0x1DF9) | f.ram(0x1DFA) | f.ram(0x1DFC), 0);
        if (request) {
          EXPECT_EQ(f.writesTo(0x2142), std::vector<uint8_t>{request});
          EXPECT_EQ(f.ram(0x1DFF), request);
        } else if (echo == last) {
          EXPECT_EQ(f.writesTo(0x2142), std::vector<uint8_t>{0});
          EXPECT_EQ(f.ram(0x1DFF), 0);
        } else {
          EXPECT_TRUE(f.writesTo(0x2142).empty());
        }
        EXPECT_EQ(f.ram(0x1DFB), 0);
      }
      EXPECT_EQ(f.writesTo(0x2100).front(), 0x80);  // forced blank first
      EXPECT_EQ(f.ram(g_cpu.D + 0x10), 1);  // incremented when 0, else left
      if (busy) {
        EXPECT_TRUE(f.writesTo(0x420B).empty()) << "uploads while dp $10 was set";
      }
      // The IRQ line: 36, or 45 in the Mode 7 picture with the extra stage and a table byte $2A.
      const std::vector<uint8_t> line = f.writesTo(0x4209);
      if (mode == 0) {
        EXPECT_EQ(line, std::vector<uint8_t>{0x24});
      } else if ((mode & 0x81) == 0x80) {
        EXPECT_EQ(line, std::vector<uint8_t>{(uint8_t)((mode & 0x40) && table == 0x2A ? 0x2D : 0x24)});
      }
      EXPECT_EQ(o.cpu.DB, 0x30);
      EXPECT_EQ(o.cpu.m, 1);
      EXPECT_EQ(o.cpu.x, 1);
    }
  }
}

// Both H-blank waits yield in their header while a scheduler run is active: nothing of them runs
// (HVBJOY is not read) and the interpreter resumes at the routine's own address.
TEST_F(Game5, HblankWaitsYieldToTheScheduler) {
  struct W { const char *name; RecompFunc fn; uint32_t at; };
  const W kWaits[] = {{"H-blank wait 32", synthetic::bank_30_8418_M1X1, 0x308418},
                      {"H-blank wait Y", synthetic::bank_30_841A_M1X1, 0x30841A}};
  for (const W &w : kWaits) {
    SCOPED_TRACE(w.name);
    mc.fresh();
    prepare(caseNamed(w.name), 3, 2);
    const CpuState before = g_cpu;
    cpu_set_bus_script_hook(scriptHook);
    selectCompiled();
    s_lle_sched_depth = 1;
    EXPECT_EQ(w.fn(&g_cpu), kInterpYield);
    s_lle_sched_depth = 0;
    cpu_set_bus_script_hook(nullptr);
    cpu_select_program(nullptr, 0, nullptr, 0);
    EXPECT_EQ(s_lle_unwind_active, 1);
    EXPECT_EQ(s_lle_unwind_pc24, w.at);
    EXPECT_EQ(g_recomp_stack_top, 0);
    EXPECT_TRUE(g_script.log.empty());
    EXPECT_EQ(g_cpu.Y, before.Y);
    EXPECT_EQ(g_cpu.S, before.S);
    EXPECT_EQ(g_cpu.cycles, before.cycles);
  }
  // The restart of $841A is a tail jump into $8418, whose entry carries the test too: a scheduler
  // run that begins while $841A reads HVBJOY in H-blank makes the restart yield at $30:8418.
  {
    struct Arm {
      static bool hook(bool write, uint8_t bank, uint16_t address, uint8_t *value) {
        const bool r = scriptHook(write, bank, address, value);
        if (!write && address == 0x4212) s_lle_sched_depth = 1;
        return r;
      }
    };
    mc.fresh();
    prepare(caseNamed("H-blank wait Y"), 3, 2);  // in H-blank at the first read
    cpu_set_bus_script_hook(Arm::hook);
    selectCompiled();
    EXPECT_EQ(synthetic::bank_30_841A_M1X1(&g_cpu), kInterpYield);
    s_lle_sched_depth = 0;
    cpu_set_bus_script_hook(nullptr);
    cpu_select_program(nullptr, 0, nullptr, 0);
    EXPECT_EQ(s_lle_unwind_active, 1);
    EXPECT_EQ(s_lle_unwind_pc24, 0x308418u);
    EXPECT_EQ(g_recomp_stack_top, 0);
    int reads = 0;
    for (const BusEvent &e : g_script.log) reads += !e.write && e.address == 0x4212;
    EXPECT_EQ(reads, 1) << "the restart ran on past its entry";
  }
  // The NMI handler itself has no such test: it runs up to its direct call of $30:841A in the
  // layer-3 split, where the wait yields and the handler's frame is unwound with it.
  struct LayerThree {
    static void setup(std::mt19937 &rng, int run) {
      setupNmi(rng, run);
      *wram(0x0D9B) = 0x02;
      setDp(0x10, 1);
      *wram(0x13C6) = 8;
    }
  };
  const Case nmi = {"NMI handler, layer-3 split", 0x308003, 3, 3, LayerThree::setup, 1};
  mc.fresh();
  prepare(nmi, 5, 0);
  cpu_set_bus_script_hook(scriptHook);
  selectCompiled();
  s_lle_sched_depth = 1;
  EXPECT_NE(synthetic::bank_30_8003_M1X1(&g_cpu), 0);  // a yield, one frame further out
  s_lle_sched_depth = 0;
  cpu_set_bus_script_hook(nullptr);
  cpu_select_program(nullptr, 0, nullptr, 0);
  EXPECT_EQ(s_lle_unwind_active, 1);
  EXPECT_EQ(s_lle_unwind_pc24, 0x30841Au);
  EXPECT_EQ(g_recomp_stack_top, 0);
  bool layer3 = false;
  for (const BusEvent &e : g_script.log) layer3 |= e.write && e.address == 0x2111;
  EXPECT_FALSE(layer3) << "the split went on past the wait";
  bool nmitimen = false;
  for (const BusEvent &e : g_script.log) nmitimen |= e.write && e.address == 0x4200 && e.value == 0x81;
  EXPECT_TRUE(nmitimen);
}

// $33:E05E has only its M0X1 variant. Where the long call at $30:A3A6 finds an 8-bit accumulator
// no variant fits: the call goes to the interpreter with the callee's address, the call site and a
// 3-byte frame, and ends as the interpreter's own call of it does.
TEST_F(Game5, SecondPlayersTilesCalledWithAnEightBitAccumulatorGoToTheInterpreter) {
  EXPECT_EQ(rowVariant(synthetic::g_dispatch_table, synthetic::g_dispatch_table_count, 0x33E05E, 3), nullptr);
  EXPECT_EQ(rowVariant(synthetic::g_dispatch_table, synthetic::g_dispatch_table_count, 0x33E05E, 2), nullptr);
  ASSERT_NE(rowVariant(synthetic::g_dispatch_table, synthetic::g_dispatch_table_count, 0x33E05E, 1), nullptr);
  const Case c = {"second player's tiles, m = 1", 0x33E05E, 3, 3, setupSecondPlayer, 1};
  RecompVariants only{};
  only.v[1] = synthetic::bank_33_E05E_M0X1;
  Outcome runs[2];
  for (int viaCall = 0; viaCall < 2; viaCall++) {
    mc.fresh();
    prepare(c, 41, 1);
    g_cpu.S = g_preparedS;  // the call pushes its own frame
    g_cpu.host_return_valid = 0;
    g_cpu.PB = 0x30;
    const uint64_t cycles0 = g_cpu.cycles, clock0 = g_cpu.master_clock;
    cpu_set_bus_script_hook(scriptHook);
    selectCompiled();
    if (viaCall) {
      runs[1].result = recomp_call(&g_cpu, 0x30A3A6, 0xA3A9, 0x33E05E, 3, only);
    } else {
      push8(0x30);
      push8(0xA3);
      push8(0xA9);
      g_cpu.host_return_valid = 3;
      g_cpu.PB = 0x33;
      runs[0].result = interp_tier_run_call_frame(&g_cpu, 0x33E05E, 0x30A3A6, 3, nullptr);
      g_cpu.PB = 0x30;
    }
    cpu_set_bus_script_hook(nullptr);
    cpu_select_program(nullptr, 0, nullptr, 0);
    collect(&runs[viaCall], cycles0, clock0);
  }
  for (const std::string &s : differences(runs[1], runs[0])) ADD_FAILURE() << s;
  EXPECT_EQ(runs[1].result, runs[0].result);
  EXPECT_TRUE(Regs{runs[1]}.writesTo(0x4324).empty()) << "the 16-bit variant ran";
}

TEST_F(Game5Sweep, EveryYieldPointMatchesTheInterpreter) {
  const std::vector<uint8_t> pristine = g_rom;
  struct S { const char *name; int run; int maxPoints; };
  const S kSweeps[] = {
      {"two table transfers", 1, 10},   {"second player's tiles", 3, 14}, {"H-blank wait Y", 2, 12},
      {"H-blank wait 32", 1, 8},        {"listed upload request", 0, 14}, {"first player's tiles", 2, 12},
      {"first player's tiles", 4, 12},  {"three tile uploads", 1, 12},    {"palette list", 0, 12},
      {"animated tiles", 2, 10},        {"two uploads chosen by Y", 1, 8}, {"backdrop to fixed colour", 1, 10},
      {"fixed upload and cycling colours", 0, 8}, {"strip uploads", 3, 12}, {"strip uploads", 5, 8},
      {"NMI handler", 0, 20},           {"NMI handler", 6, 16},           {"NMI handler", 11, 16},
      {"IRQ handler", 3, 12},           {"IRQ handler", 2, 12},
  };
  for (const S &s : kSweeps) EXPECT_GT(sweep(mc, caseNamed(s.name), s.run, true, s.maxPoints), 0) << s.name;
  g_rom = pristine;
}

}  // namespace
}  // namespace synth
