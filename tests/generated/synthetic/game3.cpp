// Game 3's compiled routines (banks $11, $13, $15 of the synthetic cartridge): its NMI and IRQ
// handlers and the V-blank routines they reach, each compiled variant against the interpreter,
// the documented behaviour checked on both sides, and the deadline sweep through the loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "ppu/ppu.h"
#include "runtime/interp816.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/program_module.h"
#include "runtime/recomp_hw.h"
#include "synthetic/harness.h"

namespace synth {
namespace {

// ---- work RAM of the game ----

constexpr uint32_t kStrip1 = 0x10000;  // $7F:0000
constexpr uint32_t kStrip2 = 0x10800;  // $7F:0800
constexpr uint32_t kList = 0x14000;    // $7F:4000, where the cases put the update list

uint32_t romOffset(uint32_t address) { return (address >> 16) * 0x8000 + (address & 0x7FFF); }
uint8_t romByte(uint32_t address) { return g_rom[romOffset(address)]; }
uint16_t romWord(uint32_t address) { return (uint16_t)(romByte(address) | romByte(address + 1) << 8); }

void fill(std::mt19937 &rng, uint32_t from, uint32_t to) {
  for (uint32_t a = from; a < to; a++) *wram(a) = (uint8_t)rng();
}

// A strip buffer: a header word, `records` records at the stride (VRAM word address and byte
// count high byte first, then the data; the count leaves the record inside its stride), the end
// mark after them.
void stripBuffer(std::mt19937 &rng, uint32_t base, int records, int stride) {
  word(base, (uint16_t)rng());
  uint32_t x = 2;
  for (int r = 0; r < records; r++, x += (uint32_t)stride) {
    const uint16_t vaddr = (uint16_t)((0x2000 * r + 0x1000 + (rng() & 0x3FF)) & 0x7FFF);
    const uint16_t count = (uint16_t)(2 + 2 * (rng() % ((stride - 4) / 2)));
    *wram(base + x) = (uint8_t)(vaddr >> 8);
    *wram(base + x + 1) = (uint8_t)vaddr;
    *wram(base + x + 2) = (uint8_t)(count >> 8);
    *wram(base + x + 3) = (uint8_t)count;
    fill(rng, base + x + 4, base + x + (uint32_t)stride);
  }
  *wram(base + x) = (uint8_t)(0x80 | rng());
}

struct ListEntry {
  uint16_t vaddr;
  bool by32, isFill;
  uint16_t length;  // L
};
// The update list at $7F:4000 with the pointer at $00F0 to it; data bytes random.
void updateList(std::mt19937 &rng, const std::vector<ListEntry> &entries, uint8_t end = 0xFF) {
  std::vector<uint8_t> l;
  for (const ListEntry &e : entries) {
    const uint16_t control = (uint16_t)((e.by32 ? 0x8000 : 0) | (e.isFill ? 0x4000 : 0) | e.length);
    l.insert(l.end(), {(uint8_t)(e.vaddr >> 8), (uint8_t)e.vaddr, (uint8_t)(control >> 8), (uint8_t)control});
    const int data = e.isFill ? 2 : e.length + 1;
    for (int i = 0; i < data; i++) l.push_back((uint8_t)rng());
  }
  l.push_back(end);
  for (size_t i = 0; i < l.size(); i++) *wram(kList + (uint32_t)i) = l[i];
  *wram(0xF0) = (uint8_t)kList;
  *wram(0xF1) = (uint8_t)(kList >> 8);
  *wram(0xF2) = 0x7F;
}
std::vector<ListEntry> randomList(std::mt19937 &rng, int entries) {
  std::vector<ListEntry> v;
  for (int i = 0; i < entries; i++) {
    const bool isFill = rng() % 3 == 0;
    v.push_back({(uint16_t)(rng() & 0x7FFF), (rng() & 1) != 0, isFill, (uint16_t)(isFill ? rng() % 6 : rng() % 40)});
  }
  return v;
}

// Every cell the routines read, in random states, with the ones that index the cartridge's tables
// or choose the upload kinds kept to the values the game uses.
void gameCells(std::mt19937 &rng) {
  fill(rng, 0x0000, 0x0020);
  fill(rng, 0x00D0, 0x0101);
  fill(rng, 0x0154, 0x0155);
  fill(rng, 0x0200, 0x0260);
  fill(rng, 0x02A9, 0x02AA);
  fill(rng, 0x02ED, 0x02F5);
  fill(rng, 0x0300, 0x0303);
  fill(rng, 0x04BF, 0x04C8);
  fill(rng, 0x051E, 0x051F);
  fill(rng, 0x0720, 0x0790);
  fill(rng, 0x0800, 0x0D10);
  fill(rng, 0x1DE0, 0x1DF0);
  *wram(0x0015) = (uint8_t)(rng() % 8);
  *wram(0x0628) = rng() % 3 == 0 ? 1 : (uint8_t)(rng() & 2);
  *wram(0x0722) = (uint8_t)(rng() % 3);
  word(0x0759, (uint16_t)(rng() % 17));
  *wram(0x0767) = (uint8_t)(rng() % 3);
  *wram(0x0787) = (uint8_t)(rng() & 1);
  // DMA sources in the cartridge's ROM: an unmapped source reads the open bus, which compiled
  // code (no opcode fetches) leaves at other values than the interpreter.
  *wram(0x0788) = rng() & 1 ? 0x13 : 0x15;
  // The machine starts in the visible part of the frame, where VRAM takes writes only in forced
  // blank: the frame's INIDISP value keeps it on, so that the uploads land whenever each side
  // runs them.
  *wram(0x00FE) |= 0x80;
  // HDMA stays off: its transfers at the line starts fall between other writes at points that
  // differ between the two sides' timing (a compiled block is charged before it runs).
  *wram(0x023A) = 0;
  for (uint32_t a : {0x021Bu, 0x0252u, 0x02EDu, 0x02EFu, 0x02F1u, 0x02F3u}) *wram(a + 1) |= 0x80;
  word(0x1F800, rng() & 1 ? (uint16_t)(0x1000 + (rng() & 0x3FFF)) : 0);  // the VRAM block
  word(0x1F802, (uint16_t)(2 + (rng() % 0x80) * 2));
  fill(rng, 0x1F600, 0x1F700);
  for (uint32_t a = 0x0A20; a < 0x0AA0; a++) *wram(a) = (uint8_t)(rng() & 3);
  stripBuffer(rng, kStrip1, (int)(rng() % 4), 0x44);
  stripBuffer(rng, kStrip2, (int)(rng() % 4), 0x44);
  updateList(rng, randomList(rng, (int)(rng() % 4)));
  g_script.reads[0x43FE] = {(uint8_t)(rng() % 4 == 0 ? 0x80 : rng())};
  for (int p = 0; p < 4; p++) g_script.apu[p] = (uint8_t)rng();
}

// The strip buffers filled at the stride the cells select (see the strip routines).
void stripsAtTheirStride(std::mt19937 &rng) {
  const bool wide = *wram(0x0628) == 1, columns = *wram(0x00EB) != 0;
  const int s1 = wide ? 0x84 : columns ? (*wram(0x024B) ? 0x2C : 0x40) : 0x44;
  const int s2 = wide ? 0x84 : columns ? 0x40 : 0x44;
  stripBuffer(rng, kStrip1, 1 + (int)(rng() % 3), s1);
  stripBuffer(rng, kStrip2, 1 + (int)(rng() % 3), s2);
}

// NMI handler: list, display-only and full mode; the latch 0 or a lag frame; split line none,
// $BE, $FF, another line.
void setupNmi(std::mt19937 &rng, int run) {
  static const uint8_t kSplit[] = {0x00, 0xBE, 0xFF, 0x60, 0x00, 0x90};
  gameCells(rng);
  static const uint8_t kMode[] = {0x00, 0x80, 0xC0};
  *wram(0x0100) = (uint8_t)(kMode[run % 3] | (rng() & 0x3F));
  *wram(0x0154) = (run / 3) % 2 ? (uint8_t)(1 + rng() % 255) : 0;
  *wram(0x024B) = kSplit[run % 6];
  stripsAtTheirStride(rng);
  updateList(rng, randomList(rng, 1 + (int)(rng() % 3)));
  g_cpu.DB = (uint8_t)rng();
}
// IRQ handler: the timer flag clear or set, split lines 0, $BE, $FF and another, H-blank found
// at the first poll or after several.
void setupIrq(std::mt19937 &rng, int run) {
  static const uint8_t kSplit[] = {0xBE, 0x70, 0xFF, 0x00, 0xBE, 0xFF};
  gameCells(rng);
  *wram(0x024B) = kSplit[run % 6];
  g_script.reads[0x4211] = {(uint8_t)(run == 6 ? 0x7F & rng() : 0x80 | (rng() & 0x7F))};
  if (run % 2) g_script.reads[0x4212] = {0x40};
  else g_script.reads[0x4212] = {0x00, 0x80, 0x00, 0x81, (uint8_t)(0x40 | (rng() & 0x80))};
  g_cpu.DB = (uint8_t)rng();
}
// The routines the NMI handler calls, entered as it enters them: data bank $11, D = 0.
void setupCalled(std::mt19937 &rng, int run) {
  gameCells(rng);
  g_cpu.DB = 0x11;
  *wram(0x00EB) = run % 3 == 0 ? 0 : (uint8_t)(1 + rng() % 255);
  *wram(0x024B) = run % 2 ? 0 : (uint8_t)(1 + rng() % 255);
  *wram(0x0628) = run % 4 == 3 ? 1 : 0;
  *wram(0x0217) = run % 5 < 2 ? 0 : (uint8_t)rng();
  *wram(0x025E) = run % 5 == 1 ? 0 : (uint8_t)rng();
  stripsAtTheirStride(rng);
  updateList(rng, randomList(rng, run % 5));
}
// The VRAM DMA routine: A in 16 bits, its parameters in direct page $000B-$000F.
void setupDma(std::mt19937 &rng, int) {
  gameCells(rng);
  g_cpu.DB = 0x11;
  word(0x0B, (uint16_t)(2 + rng() % 0x200));
  word(0x0D, (uint16_t)(0x8000 + (rng() & 0x7FFF)));
  *wram(0x0F) = (uint8_t)(0x10 + rng() % 0x10);
}

const Case kCases[] = {
    {"game 3 NMI handler", 0x118003, 3, 3, setupNmi, 12, true},
    {"game 3 IRQ handler", 0x118006, 3, 3, setupIrq, 7, true},
    {"game 3 OAM upload", 0x11937D, 3, 2, setupCalled, 4, true},
    {"game 3 OAM high table", 0x1193F8, 3, 2, setupCalled, 2, true},
    {"game 3 strip buffer 1", 0x1194B6, 3, 2, setupCalled, 8, true},
    {"game 3 update list", 0x119523, 3, 2, setupCalled, 5, true},
    {"game 3 APU ports", 0x119640, 3, 2, setupCalled, 8, true},
    {"game 3 queued uploads", 0x138A10, 3, 3, setupCalled, 6, true},
    {"game 3 VRAM DMA copy 1", 0x138AC4, 1, 2, setupDma, 2, true},
    {"game 3 VRAM DMA copy 2", 0x138AE7, 1, 2, setupDma, 2, true},
    {"game 3 animated tiles", 0x138B2A, 3, 3, setupCalled, 10, true},
    {"game 3 animation step", 0x138C0B, 3, 3, setupCalled, 6, true},
    {"game 3 strip buffer 2", 0x158419, 3, 3, setupCalled, 8, true},
};
const Case &caseNamed(const char *name) { return caseIn(kCases, std::size(kCases), name); }

// ---- facts of a run ----

struct Trace {
  Outcome o;
  std::vector<uint8_t> start;  // work RAM before the run
  uint8_t db = 0;              // the data bank at entry
};

// One case's run on one side, with the work RAM it started from; `adjust` changes the prepared
// state before the routine runs (after the case's own set-up).
template <typename F>
Trace runWith(Machine &mc, const Case &c, Side side, uint32_t seed, int run, F adjust) {
  // runCase prepares from the seed itself; the adjustment goes into a set-up of its own.
  static F *s_adjust;
  static const Case *s_case;
  static Trace *s_run;
  Trace r;
  s_adjust = &adjust;
  s_case = &c;
  s_run = &r;
  Case wrapped = c;
  wrapped.setup = [](std::mt19937 &rng, int k) {
    s_case->setup(rng, k);
    (*s_adjust)();
    s_run->start.assign(g_ram, g_ram + 0x20000);
    s_run->db = g_cpu.DB;
  };
  r.o = runCase(mc, wrapped, side, seed, run);
  return r;
}

// What a run did, for the checks of documented facts: the game reaches the registers through
// data bank $11 as well as bank $00.
struct Seen {
  const Outcome &o;
  static bool io(const BusEvent &e) { return (e.bank & 0x7F) < 0x40; }
  std::vector<uint8_t> writesTo(uint16_t address) const {
    std::vector<uint8_t> v;
    for (const BusEvent &e : o.log)
      if (e.write && io(e) && e.address == address) v.push_back(e.value);
    return v;
  }
  int readsOf(uint16_t address) const {
    int n = 0;
    for (const BusEvent &e : o.log) n += !e.write && io(e) && e.address == address;
    return n;
  }
  uint8_t ram(uint32_t a) const { return o.wram[a & 0x1FFFF]; }
};

// Writes to a register pair as 16-bit values (the low byte's write, then the high byte's).
std::vector<uint16_t> words(const Seen &f, uint16_t low) {
  std::vector<uint16_t> v;
  const std::vector<uint8_t> lo = f.writesTo(low), hi = f.writesTo((uint16_t)(low + 1));
  for (size_t i = 0; i < lo.size() && i < hi.size(); i++) v.push_back((uint16_t)(lo[i] | hi[i] << 8));
  return v;
}
bool anyHardwareWrite(const Outcome &o) {
  for (const BusEvent &e : o.log)
    if (e.write && ((e.address >= 0x2100 && e.address < 0x2200) || (e.address >= 0x4200 && e.address < 0x4400)))
      return true;
  return false;
}

// ---- the variants against the interpreter ----

struct Game3 : Harness {};

TEST_F(Game3, EachVariantMatchesTheInterpreter) { checkVariants(mc, kCases); }

// The sixty rows of the shell and games 1 to 3 (banks $00 to $15), in address order, each with
// exactly the documented variants.
TEST_F(Game3, DispatchRowsOfTheShellAndGamesOneToThree) {
  struct R { uint32_t address; int states; };  // bit (m << 1 | x) set for each variant
  constexpr int M1X1 = 8, M0X1 = 2, M1X0 = 4, M0X0 = 1, ALL = 15;
  const R kRows[] = {
      {0x008000, 0},    {0x0080C7, M1X1}, {0x00830E, ALL},  {0x008335, M1X1}, {0x008384, M1X1},
      {0x008389, M1X1}, {0x00838E, M1X1}, {0x008393, M1X1}, {0x008398, M1X1}, {0x0083A9, ALL},
      {0x0083C8, M1X1}, {0x0083DF, M1X1}, {0x0083E4, M1X1}, {0x0083E9, M1X1}, {0x0083EE, M1X1},
      {0x0083F3, M1X1}, {0x0083F8, M1X1}, {0x0083FB, M1X1}, {0x00845C, M1X1}, {0x0084DE, M1X1},
      {0x0085A9, M0X1}, {0x0085BE, M0X1}, {0x008643, M0X1}, {0x0086B1, M0X1}, {0x0086D2, M0X1},
      {0x0086D4, M0X1}, {0x008710, M1X1}, {0x00875D, M1X1}, {0x008810, M1X1}, {0x008872, M1X1},
      {0x008907, M1X1}, {0x008A28, M1X0}, {0x008A8D, M1X1}, {0x008C6C, M1X1}, {0x008D41, M0X0},
      {0x0095FF, M1X1}, {0x00B6A8, M1X1}, {0x038003, M1X1}, {0x038006, M1X1}, {0x039B2A, M1X1},
      {0x039BA2, M1X1}, {0x039BC9, M1X1}, {0x0D8003, M1X1}, {0x0D8006, M1X1}, {0x0D96DD, M1X1},
      {0x0D9755, M1X1}, {0x0D977C, M1X1}, {0x118003, M1X1}, {0x118006, M1X1}, {0x11937D, M1X1},
      {0x1193F8, M1X1}, {0x1194B6, M1X1}, {0x119523, M1X1}, {0x119640, M1X1}, {0x138A10, M1X1},
      {0x138AC4, M0X1}, {0x138AE7, M0X1}, {0x138B2A, M1X1}, {0x138C0B, M1X1}, {0x158419, M1X1},
  };
  static_assert(std::size(kRows) == 60);
  std::vector<const DispatchEntry *> rows;
  for (uint32_t i = 0; i < synthetic::g_dispatch_table_count; i++)
    if (synthetic::g_dispatch_table[i].pc24 < 0x200000) rows.push_back(&synthetic::g_dispatch_table[i]);
  ASSERT_EQ(rows.size(), 60u);
  for (size_t i = 0; i < 60; i++) {
    SCOPED_TRACE(testing::Message() << "row " << i << std::hex << " $" << kRows[i].address);
    EXPECT_EQ(rows[i]->pc24, kRows[i].address);
    for (int s = 0; s < 4; s++) EXPECT_EQ(rows[i]->variants[s] != nullptr, ((kRows[i].states >> s) & 1) != 0) << s;
    EXPECT_EQ(rows[i]->inline_arg_bytes, 0);
  }
}

// ---- documented behaviour, on both sides ----

struct Game3Facts : Harness {};

TEST_F(Game3Facts, NmiModesAndTheLagFrame) {
  const Case &c = caseNamed("game 3 NMI handler");
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    {  // A lag frame: no OAM, palette, queued, list or strip upload; latch and buffers kept.
      Trace r = runWith(mc, c, side, 41, 3, [] {
        *wram(0x0154) = 0x07;
        *wram(0x023A) = 0x80;
        *wram(0x0217) = 0;
        *wram(0x025E) = 0;
      });
      Seen f{r.o};
      const uint8_t fe = r.start[0xFE];
      EXPECT_EQ(f.writesTo(0x2100), (std::vector<uint8_t>{0x80, fe, fe}));
      EXPECT_TRUE(f.writesTo(0x2102).empty());
      EXPECT_TRUE(f.writesTo(0x4310).empty()) << "no list or strip upload";
      EXPECT_EQ(f.ram(0x0154), 0x07);
      for (uint32_t a : {kStrip1, kStrip1 + 1, kStrip1 + 2, kStrip2 + 2, 0x0300u, 0x0301u, 0x0302u})
        EXPECT_EQ(f.ram(a), r.start[a]) << std::hex << a;
      for (uint32_t a = 0x1DE0; a < 0x1DE4; a++) EXPECT_EQ(f.ram(a), 0) << "the APU requests are served";
      EXPECT_EQ(f.writesTo(0x420C), (std::vector<uint8_t>{0x00, r.start[0x023A]}));
    }
    {  // Display-only mode: OAM and queued uploads, no list or strip upload, NMITIMEN from $00FF.
      Trace r = runWith(mc, c, side, 43, 1, [] {
        *wram(0x0154) = 0;
        *wram(0x0100) = 0x9A;
        *wram(0x024B) = 0;
        *wram(0x0217) = 0;
        *wram(0x025E) = 0;
      });
      Seen f{r.o};
      EXPECT_EQ(words(f, 0x2102), (std::vector<uint16_t>{0}));
      EXPECT_TRUE(f.writesTo(0x4310).empty());
      EXPECT_EQ(f.writesTo(0x4200), (std::vector<uint8_t>{(uint8_t)((r.start[0xFF] & 0x80) | 1)}));
      EXPECT_EQ(f.ram(0x0154), 0xFF);
      EXPECT_EQ(f.ram(kStrip1 + 2), r.start[kStrip1 + 2]);
    }
    {  // Full mode: $00FF = $80, the buffers emptied, $0254 stepped and wrapped at 6.
      Trace r = runWith(mc, c, side, 47, 2, [] {
        *wram(0x0154) = 0;
        *wram(0x0100) = 0xC0;
        *wram(0x0254) = 5;
        *wram(0x0011) = 0;
        word(0x0759, 0);
      });
      Seen f{r.o};
      EXPECT_EQ(f.ram(0x00FF), 0x80);
      EXPECT_EQ(f.ram(0x0254), 0);
      EXPECT_EQ(f.ram(0x0010), (uint8_t)(r.start[0x0010] + 1));
      EXPECT_EQ(f.ram(kStrip1) | f.ram(kStrip1 + 1) | f.ram(kStrip2) | f.ram(kStrip2 + 1), 0);
      EXPECT_EQ(f.ram(kStrip1 + 2), 0xFF);
      EXPECT_EQ(f.ram(kStrip2 + 2), 0xFF);
      EXPECT_EQ(f.ram(0x0300) | f.ram(0x0301), 0);
      EXPECT_EQ(f.ram(0x0302), 0xFF);
      EXPECT_EQ(f.ram(0x0154), 0xFF);
    }
    {  // List mode with an empty list: nothing sent, $0006 untouched, the scroll cells cleared.
      Trace r = runWith(mc, c, side, 53, 0, [] {
        *wram(0x0154) = 0;
        *wram(0x0100) = 0x12;
        *wram(0x0006) = 0x5A;
        *wram(0x0011) = 1;
        *wram(0x0217) = 0;
        *wram(0x025E) = 0;
        std::mt19937 rng(3);
        updateList(rng, {}, 0xFF);
      });
      Seen f{r.o};
      EXPECT_EQ(f.ram(0x0006), 0x5A);
      EXPECT_TRUE(f.writesTo(0x4315).empty()) << "no list entry set up";
      for (uint32_t a : {0x0206u, 0x0207u, 0x04C6u, 0x04C7u}) EXPECT_EQ(f.ram(a), 0) << std::hex << a;
      EXPECT_EQ(f.ram(0x0302), r.start[0x0302]) << "[$0011] set keeps the list at $0300";
      EXPECT_EQ(f.ram(0x0011), 0);
      // BG1VOFS after the clear: [$0206] + [$04C6] = 0, then [$0207] = 0.
      EXPECT_EQ(f.writesTo(0x210E), (std::vector<uint8_t>{0, 0}));
    }
    for (uint8_t split : {0x00, 0xBE, 0x60}) {  // the split: armed, BG2HOFS from the parallax word
      SCOPED_TRACE(split);
      Trace r = runWith(mc, c, side, 59, 4, [split] {
        *wram(0x024B) = split;
        *wram(0x0154) = 1;  // a lag frame: the register block alone
      });
      Seen f{r.o};
      std::vector<uint8_t> bg2 = {r.start[0x0202], r.start[0x0203]};
      if (split && split != 0xBE) {
        const uint16_t v = (uint16_t)(((r.start[0x04BF] << 8) | r.start[0x0200]) >> 2);
        bg2.push_back((uint8_t)v);
        bg2.push_back((uint8_t)(v >> 8));
      }
      EXPECT_EQ(f.writesTo(0x210F), bg2);
      EXPECT_EQ(f.writesTo(0x4209), split ? std::vector<uint8_t>{split} : std::vector<uint8_t>{});
      EXPECT_EQ(f.readsOf(0x4211), split ? 1 : 0);
      EXPECT_EQ(f.writesTo(0x4200), split ? std::vector<uint8_t>{0xA1} : std::vector<uint8_t>{});
      EXPECT_EQ(f.writesTo(0x210E), (std::vector<uint8_t>{(uint8_t)(r.start[0x0206] + r.start[0x04C6]), r.start[0x0207]}));
      EXPECT_EQ(r.o.cpu.D, 0);
      EXPECT_EQ(r.o.cpu.DB, r.db);
    }
  }
}

TEST_F(Game3Facts, SplitIrq) {
  const Case &c = caseNamed("game 3 IRQ handler");
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    {  // Split line $FF: BG2 scroll, then $024B cleared and the vertical IRQ off.
      Trace r = runWith(mc, c, side, 61, 2, [] {});
      Seen f{r.o};
      EXPECT_EQ(f.writesTo(0x210F), (std::vector<uint8_t>{r.start[0x0202], r.start[0x0203]}));
      EXPECT_EQ(f.writesTo(0x2110), (std::vector<uint8_t>{0, 0}));
      EXPECT_EQ(f.ram(0x024B), 0);
      EXPECT_EQ(f.writesTo(0x4200), (std::vector<uint8_t>{0x81}));
      EXPECT_EQ(f.readsOf(0x4212), 5);
    }
    {  // Split line $BE: BG1 scroll from $00F3 and $024F; the line stays.
      Trace r = runWith(mc, c, side, 61, 1, [] { *wram(0x024B) = 0xBE; });
      Seen f{r.o};
      EXPECT_EQ(f.writesTo(0x210D), (std::vector<uint8_t>{r.start[0xF3], r.start[0x024F]}));
      EXPECT_EQ(f.writesTo(0x210E), (std::vector<uint8_t>{0, 0}));
      EXPECT_TRUE(f.writesTo(0x4200).empty());
      EXPECT_EQ(f.ram(0x024B), 0xBE);
    }
    {  // The timer flag clear: nothing but TIMEUP read.
      Trace r = runWith(mc, c, side, 61, 6, [] {});
      Seen f{r.o};
      EXPECT_FALSE(anyHardwareWrite(r.o));
      EXPECT_EQ(f.readsOf(0x4212), 0);
      EXPECT_EQ(r.o.cpu.DB, r.db);
    }
  }
}

TEST_F(Game3Facts, OamHighTable) {
  const Case &c = caseNamed("game 3 OAM upload");
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    Trace r = runWith(mc, c, side, 67, 0, [] {
      std::mt19937 rng(67);
      for (uint32_t a = 0x0A20; a < 0x0AA0; a++) *wram(a) = (uint8_t)rng();  // all bits, not only 1-0
      *wram(0x02A9) = 1;
      *wram(0x0D0B) = 1;
      word(0x1F800, 0x2345);
      word(0x1F802, 0x0040);
    });
    Seen f{r.o};
    for (uint32_t n = 0; n < 32; n++) {  // byte n from sprites 4n..4n+3, each step truncated to 8 bits
      const uint32_t y = n & ~3u, k = n & 3, b = 0x0A20 + 4 * y + 4 * k;
      uint8_t v = r.start[b + 3];
      v = (uint8_t)(v * 4 | r.start[b + 2]);
      v = (uint8_t)(v * 4 | r.start[b + 1]);
      v = (uint8_t)(v * 4 | r.start[b]);
      EXPECT_EQ(f.ram(0x0A00 + n), v) << n;
    }
    EXPECT_EQ(words(f, 0x4372), (std::vector<uint16_t>{0x0D0C}));
    EXPECT_EQ(words(f, 0x2116), (std::vector<uint16_t>{0x2345}));
    EXPECT_EQ(f.writesTo(0x2121), (std::vector<uint8_t>{0}));
    EXPECT_EQ(f.writesTo(0x420B), (std::vector<uint8_t>{1, 1, 1}));
    EXPECT_EQ(f.ram(0x02A9), 0);
    EXPECT_EQ(f.ram(0x1F800), 0x45) << "the block's header keeps its value";
    EXPECT_EQ(r.o.cpu.D, 0);
  }
}

TEST_F(Game3Facts, StripStrides) {
  struct S { uint32_t target; uint8_t wide, columns, split; int stride; uint8_t vmain; };
  const S kStrides[] = {
      {0x1194B6, 0, 0, 0, 0x44, 0x80}, {0x1194B6, 1, 1, 1, 0x84, 0x80}, {0x1194B6, 0, 1, 0, 0x40, 0x81},
      {0x1194B6, 0, 1, 1, 0x2C, 0x81}, {0x158419, 0, 0, 1, 0x44, 0x80}, {0x158419, 1, 0, 0, 0x84, 0x80},
      {0x158419, 0, 1, 1, 0x40, 0x81}, {0x158419, 2, 1, 0, 0x40, 0x81},
  };
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    for (const S &s : kStrides) {
      SCOPED_TRACE(testing::Message() << std::hex << s.target << " stride " << s.stride);
      const Case &c = caseNamed(s.target == 0x1194B6 ? "game 3 strip buffer 1" : "game 3 strip buffer 2");
      const uint32_t base = s.target == 0x1194B6 ? kStrip1 : kStrip2;
      Trace r = runWith(mc, c, side, 71, 1, [&] {
        *wram(0x0628) = s.wide;
        *wram(0x00EB) = s.columns;
        *wram(0x024B) = s.split;
        std::mt19937 rng(s.stride);
        stripBuffer(rng, base, 3, s.stride);
      });
      Seen f{r.o};
      std::vector<uint16_t> vaddr, count, source;
      for (uint32_t x = 2; !(r.start[base + x] & 0x80); x += (uint32_t)s.stride) {
        vaddr.push_back((uint16_t)(r.start[base + x] << 8 | r.start[base + x + 1]));
        count.push_back((uint16_t)(r.start[base + x + 2] << 8 | r.start[base + x + 3]));
        source.push_back((uint16_t)((base & 0xFFFF) + x + 4));
      }
      ASSERT_EQ(vaddr.size(), 3u);
      EXPECT_EQ(words(f, 0x2116), vaddr);
      EXPECT_EQ(words(f, 0x4315), count);
      EXPECT_EQ(words(f, 0x4312), source);
      EXPECT_EQ(f.writesTo(0x2115), (std::vector<uint8_t>{s.vmain}));
      EXPECT_EQ(f.ram(0x0003), s.stride);
      EXPECT_EQ(f.ram(0x0004), 0);
      EXPECT_EQ(f.writesTo(0x420B), (std::vector<uint8_t>{2, 2, 2}));
      // Each record's data lands in VRAM at its address.
      for (size_t i = 0; i < vaddr.size(); i++) {
        const uint32_t at = (uint32_t)(source[i] - (base & 0xFFFF)) + base;
        for (uint32_t b = 0; b < count[i]; b++) {
          const uint32_t w = (uint32_t)(vaddr[i] + (s.vmain & 1 ? 32 : 1) * (b / 2)) & 0x7FFF;
          EXPECT_EQ(g_ppu->vram[w] >> (8 * (b & 1)) & 0xFF, r.start[at + b]) << i << " " << b;
        }
      }
      EXPECT_EQ(r.o.cpu.m, 1);
      EXPECT_EQ(r.o.cpu.x, 1);
    }
    for (const char *name : {"game 3 strip buffer 1", "game 3 strip buffer 2"}) {  // empty buffers
      SCOPED_TRACE(name);
      const bool first = std::string(name).back() == '1';
      Trace r = runWith(mc, caseNamed(name), side, 73, 0, [first] {
        *wram(0x0628) = 0;
        *wram(0x00EB) = 0;
        *wram((first ? kStrip1 : kStrip2) + 2) = 0xFF;
        word(0x0003, 0xA5A5);
      });
      Seen f{r.o};
      EXPECT_TRUE(f.writesTo(0x420B).empty());
      EXPECT_EQ(f.writesTo(0x2115), (std::vector<uint8_t>{0x80}));
      EXPECT_EQ(f.writesTo(0x4314), (std::vector<uint8_t>{0x7F}));
      EXPECT_EQ(words(f, 0x4310), (std::vector<uint16_t>{0x1801}));
      EXPECT_EQ(f.ram(0x0003), 0x44);
      EXPECT_EQ(f.ram(0x0004), 0);
    }
  }
}

TEST_F(Game3Facts, UpdateListEntries) {
  const Case &c = caseNamed("game 3 update list");
  // A fill entry sends (L + 2) / 2 words of its data word; a plain one L + 1 bytes.
  const std::vector<ListEntry> kEntries = {
      {0x1000, false, true, 0}, {0x1100, true, true, 1}, {0x1200, false, true, 2},
      {0x1300, false, false, 0}, {0x1400, true, false, 5}, {0x1500, false, true, 9},
  };
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    Trace r = runWith(mc, c, side, 79, 1, [&] {
      std::mt19937 rng(79);
      updateList(rng, kEntries, 0x93);
      *wram(0x0006) = 0x77;
    });
    Seen f{r.o};
    uint32_t at = kList;
    std::vector<uint16_t> das;
    for (const ListEntry &e : kEntries) {
      SCOPED_TRACE(testing::Message() << std::hex << e.vaddr);
      const uint8_t *data = &r.start[at + 4];
      const uint32_t step = e.by32 ? 32 : 1;
      das.push_back((uint16_t)(e.length + 1));
      if (e.isFill) {
        const uint32_t n = (e.length + 2u) / 2u;
        das.push_back((uint16_t)n);
        das.push_back((uint16_t)n);
        for (uint32_t i = 0; i < n; i++) EXPECT_EQ(g_ppu->vram[e.vaddr + step * i], data[0] | data[1] << 8) << i;
        EXPECT_EQ(g_ppu->vram[e.vaddr + step * n], 0) << "one word too many";
        at += 6;
      } else {
        for (uint32_t b = 0; b <= e.length; b++)
          EXPECT_EQ(g_ppu->vram[e.vaddr + step * (b / 2)] >> (8 * (b & 1)) & 0xFF, data[b]) << b;
        at += 5 + e.length;
      }
    }
    EXPECT_EQ(words(f, 0x4315), das);
    EXPECT_EQ(f.ram(0x0006), 0);
    EXPECT_EQ(r.o.cpu.m, 1);
    EXPECT_EQ(r.o.cpu.x, 1);
  }
}

TEST_F(Game3Facts, QueuedUploads) {
  const Case &c = caseNamed("game 3 queued uploads");
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    {  // $0759 = $0100: the low byte is 0, nothing queued, the word kept.
      Trace r = runWith(mc, c, side, 83, 0, [] {
        word(0x0759, 0x0100);
        word(0x0722, 0);
      });
      Seen f{r.o};
      EXPECT_TRUE(f.writesTo(0x420B).empty());
      EXPECT_EQ(f.ram(0x0759), 0x00);
      EXPECT_EQ(f.ram(0x075A), 0x01);
    }
    for (uint16_t count : {3, 2, 1}) {  // $0003 counted down: entries 2, 1, 0 in three frames
      SCOPED_TRACE(count);
      Trace r = runWith(mc, c, side, 89, 0, [count] {
        word(0x0759, count);
        word(0x0722, 0);
      });
      Seen f{r.o};
      const uint32_t n = count - 1u;
      EXPECT_EQ(words(f, 0x2116), (std::vector<uint16_t>{romWord(0x1389F0 + 2 * n)}));
      EXPECT_EQ(words(f, 0x4302), (std::vector<uint16_t>{romWord(0x1389C0 + 2 * n)}));
      EXPECT_EQ(f.writesTo(0x4304), (std::vector<uint8_t>{romByte(0x1389E0 + n)}));
      EXPECT_EQ(words(f, 0x4305), (std::vector<uint16_t>{0x0200}));
      EXPECT_EQ(f.ram(0x0759), n);
      EXPECT_EQ(f.ram(0x0010), romByte(0x1389E0 + n + 1)) << "the bank word's high byte lands in $0010";
      EXPECT_EQ(r.o.cpu.m, 1);
    }
    for (uint16_t request : {0x0102, 0x0001}) {  // [$0722] = 2: $16:D000, otherwise $1A:E000
      SCOPED_TRACE(request);
      Trace r = runWith(mc, c, side, 97, 0, [request] {
        word(0x0759, 0);
        word(0x0722, request);
      });
      Seen f{r.o};
      const bool b16 = (request & 0xFF) == 2;
      EXPECT_EQ(words(f, 0x2116), (std::vector<uint16_t>{0x7000}));
      EXPECT_EQ(words(f, 0x4302), (std::vector<uint16_t>{(uint16_t)(b16 ? 0xD000 : 0xE000)}));
      EXPECT_EQ(f.writesTo(0x4304), (std::vector<uint8_t>{(uint8_t)(b16 ? 0x16 : 0x1A)}));
      EXPECT_EQ(words(f, 0x4305), (std::vector<uint16_t>{0x0800}));
      EXPECT_EQ(f.ram(0x0722), 0);
      EXPECT_EQ(f.ram(0x0723), request >> 8) << "only the byte is cleared";
    }
  }
}

TEST_F(Game3Facts, AnimatedTiles) {
  const Case &c = caseNamed("game 3 animated tiles");
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    {  // $43FE reads $80: no hardware register written; D and the width of A restored.
      Trace r = runWith(mc, c, side, 101, 2, [] {
        *wram(0x0217) = 1;
        g_script.reads[0x43FE] = {0x80};
      });
      EXPECT_FALSE(anyHardwareWrite(r.o));
      EXPECT_EQ(r.o.cpu.D, 0);
      EXPECT_EQ(r.o.cpu.m, 1);
      EXPECT_EQ(Seen{r.o}.readsOf(0x43FE), 1);
    }
    {  // [$0217] and [$0722] set: no sprite-tile runs, the two channel-0 uploads still run.
      Trace r = runWith(mc, c, side, 103, 2, [] {
        *wram(0x0217) = 1;
        *wram(0x0722) = 1;
        g_script.reads[0x43FE] = {0x00};
      });
      Seen f{r.o};
      EXPECT_EQ(f.writesTo(0x420B), (std::vector<uint8_t>{1, 1}));
      EXPECT_EQ(words(f, 0x2116), (std::vector<uint16_t>{(uint16_t)(r.start[0x0765] | r.start[0x0766] << 8), 0x22E0}));
      EXPECT_EQ(words(f, 0x4305), (std::vector<uint16_t>{0x0200, 0x0040}));
      EXPECT_EQ(f.writesTo(0x4304), (std::vector<uint8_t>{r.start[0x0788], r.start[0x0788]}));
    }
    {  // [$0722] = 0: the two three-channel runs first, with the sprite-tile frame from $0010.
      Trace r = runWith(mc, c, side, 107, 2, [] {
        *wram(0x0217) = 1;
        *wram(0x0722) = 0;
        g_script.reads[0x43FE] = {0x7F};
      });
      Seen f{r.o};
      EXPECT_EQ(f.writesTo(0x420B), (std::vector<uint8_t>{7, 7, 1, 1}));
      const uint32_t x = (r.start[0x0010] & 0x38) >> 2;
      EXPECT_EQ(words(f, 0x4322), (std::vector<uint16_t>{romWord(0x138B0A + x), romWord(0x138B1A + x)}));
      EXPECT_EQ(words(f, 0x2116),
                (std::vector<uint16_t>{0x6000, 0x6100, (uint16_t)(r.start[0x0765] | r.start[0x0766] << 8), 0x22E0}));
    }
    {  // [$0217] = 0 with [$025E] set: the 2 KB upload from bank $1A.
      Trace r = runWith(mc, c, side, 109, 2, [] {
        *wram(0x0217) = 0;
        *wram(0x025E) = 3;
        g_script.reads[0x43FE] = {0x00};
      });
      Seen f{r.o};
      EXPECT_EQ(f.writesTo(0x420B), (std::vector<uint8_t>{1}));
      EXPECT_EQ(words(f, 0x2116), (std::vector<uint16_t>{0x2000}));
      EXPECT_EQ(f.writesTo(0x4304), (std::vector<uint8_t>{0x1A}));
      EXPECT_EQ(words(f, 0x4305), (std::vector<uint16_t>{0x0800}));
    }
  }
}

TEST_F(Game3Facts, AnimationStep) {
  const Case &c = caseNamed("game 3 animation step");
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    for (uint8_t phase : {0, 2}) {  // the counters advance; phase 2 wraps to 0, sub-counter 7 to 0
      Trace r = runWith(mc, c, side, 113, 0, [phase] {
        *wram(0x025E) = 0;
        *wram(0x0767) = phase;
        *wram(0x0219) = 7;
        *wram(0x021A) = 5;
      });
      Seen f{r.o};
      const uint8_t next = phase == 2 ? 0 : (uint8_t)(phase + 1);
      EXPECT_EQ(f.ram(0x0767), next);
      EXPECT_EQ(f.ram(0x0219), 0);
      EXPECT_EQ(f.ram(0x021A), 6);
      const uint16_t src = (uint16_t)(romWord(0x138BED + 2 * 6) + romWord(0x138BFD + 2 * next));
      EXPECT_EQ(f.ram(0x021B) | f.ram(0x021C) << 8, src);
      EXPECT_EQ(f.ram(0x0765) | f.ram(0x0766) << 8, romWord(0x138C03 + 2 * next));
      EXPECT_EQ(f.ram(0x0788), romByte(0x138C09 + r.start[0x0787]));
      EXPECT_EQ(f.ram(0x0252) | f.ram(0x0253) << 8,
                (uint16_t)(romWord(0x138BED + 2 * (r.start[0x0010] & 7)) + 0x05C0));
    }
    for (uint8_t fixed : {2, 1, 6}) {  // [$025E] set: the fixed source, by bits 0-1
      Trace r = runWith(mc, c, side, 127, 0, [fixed] {
        *wram(0x025E) = fixed;
        *wram(0x0015) = 5;
      });
      Seen f{r.o};
      EXPECT_EQ(f.ram(0x021B) | f.ram(0x021C) << 8, romWord(((fixed & 3) == 2 ? 0x138CC0 : 0x138CA4) + 10));
      EXPECT_EQ(f.ram(0x0767), r.start[0x0767]) << "the counters stand";
    }
  }
}

// Runs the APU port exchange twice on one machine, the requests written again before the second run.
Outcome apuTwice(Machine &mc, Side side, uint8_t requests[4], uint8_t echo3) {
  const Case &c = caseNamed("game 3 APU ports");
  mc.fresh();
  prepare(c, 131, 0);
  for (int p = 0; p < 4; p++) *wram(0x1DE0 + p) = requests[p];
  *wram(0x1DEF) = 0;
  *wram(0x1DE6) = 0x21;
  g_script.apu[3] = echo3;
  Outcome o;
  const uint64_t cycles0 = g_cpu.cycles, clock0 = g_cpu.master_clock;
  cpu_set_bus_script_hook(scriptHook);
  for (int k = 0; k < 2; k++) {
    if (k) {
      for (int p = 0; p < 4; p++) *wram(0x1DE0 + p) = requests[p];
      push8(0x90);
      push8(0x02);
      g_cpu.host_return_valid = 2;
      g_cpu.PB = 0x11;
    }
    if (side == Side::Interpreted) {
      o.result = interp_tier_run_call_frame(&g_cpu, c.target, 0x009000, 2, nullptr);
    } else {
      selectCompiled();
      o.result = rowVariant(synthetic::g_dispatch_table, synthetic::g_dispatch_table_count, c.target, 3)(&g_cpu);
      cpu_select_program(nullptr, 0, nullptr, 0);
    }
    EXPECT_EQ(o.result, 0);
  }
  cpu_set_bus_script_hook(nullptr);
  collect(&o, cycles0, clock0);
  return o;
}

TEST_F(Game3Facts, ApuPorts) {
  Outcome sides[2];
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    {  // Port 3 with $4A twice: the toggle bit makes the two sends differ in bit 7.
      uint8_t req[4] = {0, 0, 0, 0x4A};
      Outcome o = apuTwice(mc, side, req, 0x00);
      Seen f{o};
      EXPECT_EQ(f.writesTo(0x2143), (std::vector<uint8_t>{0x4A, 0xCA}));
      EXPECT_EQ(f.ram(0x1DEF), 0x00);
      EXPECT_EQ(f.ram(0x1DE7), 0x4A);
      EXPECT_EQ(f.ram(0x1DED), 0);
      sides[side == Side::Compiled] = o;
    }
    {  // With $4B twice they are equal, and $1DED keeps its value.
      uint8_t req[4] = {0, 0, 0, 0x4B};
      Outcome o = apuTwice(mc, side, req, 0x00);
      Seen f{o};
      EXPECT_EQ(f.writesTo(0x2143), (std::vector<uint8_t>{0x4B, 0x4B}));
      EXPECT_EQ(f.ram(0x1DEF), 0x00);
    }
    {  // Port 2 with $F5: sent, $1DE6 keeps its value, the countdown set to 4; port 1 keeps its nibble.
      uint8_t req[4] = {0x33, 0xA7, 0xF5, 0};
      Outcome o = apuTwice(mc, side, req, 0x00);
      Seen f{o};
      EXPECT_EQ(f.writesTo(0x2142), (std::vector<uint8_t>{0xF5, 0xF5}));
      EXPECT_EQ(f.ram(0x1DE6), 0x21);
      EXPECT_EQ(f.ram(0x1DEC), 4);
      EXPECT_EQ(f.ram(0x1DE5), 0x07);
      EXPECT_EQ(f.ram(0x1DE4), 0x33);
      for (uint32_t a = 0x1DE0; a < 0x1DE4; a++) EXPECT_EQ(f.ram(a), 0);
    }
  }
  for (const std::string &s : differences(sides[1], sides[0])) ADD_FAILURE() << "two runs: " << s;
}

// ---- the scheduler test, the deadline ----

struct Game3Sweep : Harness {};

TEST_F(Game3Sweep, IrqHeaderYieldsWhileTheSchedulerRuns) {
  mc.fresh();
  prepare(caseNamed("game 3 IRQ handler"), 3, 0);
  const CpuState before = g_cpu;
  cpu_set_bus_script_hook(scriptHook);
  selectCompiled();
  s_lle_sched_depth = 1;
  EXPECT_EQ(synthetic::bank_11_8006_M1X1(&g_cpu), kInterpYield);
  s_lle_sched_depth = 0;
  cpu_set_bus_script_hook(nullptr);
  EXPECT_EQ(s_lle_unwind_active, 1);
  EXPECT_EQ(s_lle_unwind_pc24, 0x118006u);
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_TRUE(g_script.log.empty());
  EXPECT_EQ(g_cpu.S, before.S);
  EXPECT_EQ(g_cpu.cycles, before.cycles);

  // The NMI handler has no such test: the same state runs it to its end.
  mc.fresh();
  prepare(caseNamed("game 3 NMI handler"), 3, 0);
  selectCompiled();
  cpu_set_bus_script_hook(scriptHook);
  s_lle_sched_depth = 1;
  EXPECT_EQ(synthetic::bank_11_8003_M1X1(&g_cpu), 0);
  s_lle_sched_depth = 0;
  cpu_set_bus_script_hook(nullptr);
  EXPECT_EQ(g_recomp_stack_top, 0);
}

void setupLongWait(std::mt19937 &rng, uint8_t split) {
  gameCells(rng);
  *wram(0x024B) = split;
  g_script.reads[0x4211] = {0x80};
  g_script.reads[0x4212] = {0, 0, 0, 0, 0, 0, 0, 0, 0x40};
}
void setupLongWaitBg1(std::mt19937 &rng, int) { setupLongWait(rng, 0xBE); }
void setupLongWaitBg2(std::mt19937 &rng, int) { setupLongWait(rng, 0x70); }

// A deadline inside the H-blank wait yields at the poll: $11:95DC at split line $BE, $11:9603 at
// the others.
TEST_F(Game3Sweep, IrqYieldsInsideTheHblankWait) {
  const std::vector<uint8_t> pristine = g_rom;
  for (uint8_t split : {0xBE, 0x70}) {
    const Case c = {"IRQ with a long wait", 0x118006, 3, 3, split == 0xBE ? setupLongWaitBg1 : setupLongWaitBg2, 1};
    const uint32_t poll = split == 0xBE ? 0x1195DC : 0x119603;
    const uint16_t idle = writeCaller(c);
    std::set<uint32_t> resumes;
    uint64_t offset = 1;
    for (int guard = 0; guard < 40; guard++) {
      SweepPoint p = sweepRun(mc, c, 5, 0, offset, idle, false);
      if (!p.yielded) break;
      resumes.insert(p.atYield.resume);
      offset = p.yieldClock + 1;
    }
    EXPECT_TRUE(resumes.count(poll)) << std::hex << poll;
    EXPECT_GT(sweep(mc, c, 0, true, 12), 8);
  }
  g_rom = pristine;
}

// The routines of bank $11 that return by RTS are called from bank $11: interpreted code at
// $00:9010 (which the sweep's caller calls) jumps to $11:9100, calls the routine there and jumps
// back to an RTS at $00:9020. Both places hold no routine of the cartridge.
int sweepFromBank11(Machine &mc, const Case &c, int run, int maxPoints) {
  const uint16_t entry = (uint16_t)c.target;
  const uint8_t atBank0[] = {0x5C, 0x00, 0x91, 0x11};                       // JML $11:9100
  const uint8_t atBank11[] = {0x20, (uint8_t)entry, (uint8_t)(entry >> 8),  // JSR entry
                              0x5C, 0x20, 0x90, 0x00};                      // JML $00:9020
  std::copy(std::begin(atBank0), std::end(atBank0), g_rom.begin() + romOffset(0x009010));
  std::copy(std::begin(atBank11), std::end(atBank11), g_rom.begin() + romOffset(0x119100));
  g_rom[romOffset(0x009020)] = 0x60;                                         // RTS
  Case caller = c;
  caller.target = 0x009010;
  caller.frame = 2;
  return sweep(mc, caller, run, true, maxPoints);
}

TEST_F(Game3Sweep, DeadlineSweep) {
  const std::vector<uint8_t> pristine = g_rom;
  struct S { const char *name; int run; int maxPoints; };
  const S kSweeps[] = {
      {"game 3 NMI handler", 2, 30}, {"game 3 NMI handler", 0, 12}, {"game 3 IRQ handler", 0, 10},
      {"game 3 strip buffer 2", 1, 12}, {"game 3 queued uploads", 1, 10}, {"game 3 animated tiles", 2, 10},
      {"game 3 animation step", 0, 8},
  };
  for (const S &s : kSweeps) {
    const Case &c = caseNamed(s.name);
    EXPECT_GT(sweep(mc, c, s.run, true, s.maxPoints), 0) << s.name;
  }
  // The loops of bank $11: the high table's passes, strip buffer 1's records, the list's entries.
  const S kFromBank11[] = {
      {"game 3 OAM high table", 0, 12}, {"game 3 strip buffer 1", 2, 18}, {"game 3 update list", 3, 18},
  };
  for (const S &s : kFromBank11) EXPECT_GT(sweepFromBank11(mc, caseNamed(s.name), s.run, s.maxPoints), 4) << s.name;
  g_rom = pristine;
}

}  // namespace
}  // namespace synth
