// Game 4's V-blank uploads and status bar (bank $29), its wheel sequence (bank $23) and its
// interrupt handlers, each run compiled and interpreted from the same state, with the documented
// edge cases checked on both sides.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ppu/ppu.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/recomp_hw.h"
#include "synthetic/harness.h"
#include "tools/recomp/recomp_oracle.h"
#include "tools/recomp/recomp_translate.h"

namespace synth {
namespace {

struct Game4late : Harness {};
struct Game4lateSweep : Harness {};

// Work RAM in random state where game 4's routines read it.
void game4Cells(std::mt19937 &rng) {
  for (uint32_t a = 0x0000; a < 0x2000; a++) *wram(a) = (uint8_t)rng();
  for (uint32_t a = 0x12000; a < 0x12100; a++) *wram(a) = (uint8_t)rng();
  *wram(0x03954) = (uint8_t)rng();
  g_cpu.S = 0x01F0;
}

// The byte of VRAM at a word address (low or high half) as an outcome holds it.
uint8_t vramByte(const Outcome &o, uint16_t word, int high) {
  const size_t base = kPpuSaveMemoryBytes - 0x10000;
  return o.video[base + 2u * (word & 0x7FFF) + (size_t)high];
}

// ---- the oracle's complete lists of block starts ----

// "resume" gives every block start of a routine: a start left out of the list, or one the code
// does not have, is a mismatch; the word needs at least one address.
TEST(Game4lateOracle, CompleteStartListsAreChecked) {
  RecompImage image;
  const std::string rom = readText(SYNTHETIC_ROM);
  image.bytes.assign(rom.begin(), rom.end());
  RecompManifest manifest;
  std::string error;
  ASSERT_TRUE(recomp_manifest_parse(readText(SYNTHETIC_MANIFEST), &manifest, &error)) << error;
  struct C { const char *text; size_t mismatches; };
  const C kCases[] = {
      {"routine 29:E26B M1X1\n  resume E26B E270 E273\n", 0},
      {"routine 29:E26B M1X1\n  resume E26B E270\n", 1},        // $E273 left out
      {"routine 29:E26B M1X1\n  resume E26B E270 E273 E271\n", 1},  // no block at $E271
      {"routine 23:9BE1 M1X1\n  resume 9BE1 9BE6 9BEB 9B8D 9BEE 9BF4 9BF9 9C0E 9C11 9C14 9C27\n"
       "  block 9C32 163\n", 0},                                    // the count of one block only
      {"routine 23:9BE1 M1X1\n  resume 9BE1 9BE6 9BEB 9B8D 9BEE 9BF4 9BF9 9C0E 9C11 9C14 9C27\n", 1},
  };
  for (const C &c : kCases) {
    std::vector<RecompOracleRoutine> oracle;
    ASSERT_TRUE(recomp_oracle_parse(c.text, &oracle, &error)) << error;
    ASSERT_EQ(oracle.size(), 1u);
    EXPECT_EQ(recomp_oracle_check(image, manifest, oracle[0]).mismatches.size(), c.mismatches) << c.text;
  }
  std::vector<RecompOracleRoutine> out;
  EXPECT_FALSE(recomp_oracle_parse("routine 29:E26B M1X1\n  resume\n", &out, &error));
  EXPECT_EQ(error, "line 2: resume needs an address");
  EXPECT_FALSE(recomp_oracle_parse("routine 29:E26B M1X1\n  resume E26B zz\n", &out, &error));
}

// ---- bank $29 ----

void setupCells(std::mt19937 &rng, int run) {
  game4Cells(rng);
  *wram(0x101E) = (uint8_t)(run & 1 ? 0x80 : 0x00);
}

// Countdown: the gate cells, then the digits and the sub-counter at the edges of each reload.
void setupCountdown(std::mt19937 &rng, int run) {
  game4Cells(rng);
  struct R { uint8_t gate, mask, sub, d0, d1, d2; };
  static const R kRuns[] = {
      {0x00, 0, 0, 1, 2, 3}, {0x07, 0, 0, 1, 2, 3}, {0x0F, 0, 0, 1, 2, 3}, {0x03, 1, 0, 1, 2, 3},
      {0x03, 0, 5, 1, 2, 3}, {0x03, 0, 0, 1, 0, 1}, {0x03, 0, 0, 1, 1, 0}, {0x0E, 0, 0, 0, 0, 0},
      {0x01, 0, 0, 2, 0, 0}, {0x01, 0, 0, 1, 0, 0},
  };
  const R &r = kRuns[run % 10];
  *wram(0x070A) = r.gate;
  *wram(0x05F3) = (uint8_t)(r.mask ? 0x05 : (rng() & 0x80));
  *wram(0x058C) = 0;
  *wram(0x05F1) = r.sub;
  *wram(0x05EE) = r.d0;
  *wram(0x05EF) = r.d1;
  *wram(0x05F0) = r.d2;
}

void setupTwoDigits(std::mt19937 &rng, int run) {
  static const uint8_t kValue[] = {98, 150, 0xFF, 0, 9, 99, 226, 227};
  game4Cells(rng);
  *wram(0x0726) = (uint8_t)(run & 1 ? 1 + rng() % 2 : 0);
  *wram(0x0736 + *wram(0x0726)) = kValue[run % 8];
}

void setupCounter(std::mt19937 &rng, int run) {
  struct R { uint8_t counter, increment; };
  static const R kRuns[] = {{95, 7}, {40, 7}, {99, 1}, {0, 0}, {60, 39}, {93, 99}};
  game4Cells(rng);
  const R &r = kRuns[run % 6];
  *wram(0x0726) = (uint8_t)(run & 1 ? 1 + rng() % 2 : 0);
  *wram(*wram(0x0726) ? 0x1DC5 : 0x1DA2) = r.counter;
  *wram(0x0422) = r.increment;
}

// The six-digit value: random, just below and past 999999, with the d flag clear and set.
void setupValue(std::mt19937 &rng, int run) {
  game4Cells(rng);
  g_cpu.DB = 0x21;
  uint32_t value = run % 3 == 0 ? rng() % 1000000 : run % 3 == 1 ? 999990 : 999999;
  *wram(0x0715) = (uint8_t)(value >> 16);
  *wram(0x0716) = (uint8_t)(value >> 8);
  *wram(0x0717) = (uint8_t)value;
  *wram(0x069C) = (uint8_t)(run % 3 == 2 ? 1 : rng() % 32);
  *wram(0x069D) = 0;
  *wram(0x069E) = 0;
  g_cpu.d = run >= 6;
}

void setupPips(std::mt19937 &rng, int run) {
  game4Cells(rng);
  *wram(0x0413) = (uint8_t)((rng() & 0xBF) | (run & 1 ? 0x40 : 0));
  *wram(0x0714) = (uint8_t)(run & 2 ? 0x09 : 0x11);  // bit 3 after the decrement: clear / set
}

// An upload list at $7E:4000 or $7F:8000: plain and fill entries, both step bits, long entries.
struct ListEntry { uint16_t address; bool step, fill; uint16_t length; };
std::vector<uint8_t> listBytes(const std::vector<ListEntry> &entries, std::mt19937 &rng) {
  std::vector<uint8_t> b;
  for (const ListEntry &e : entries) {
    b.push_back((uint8_t)(e.address >> 8));
    b.push_back((uint8_t)e.address);
    b.push_back((uint8_t)((e.step ? 0x80 : 0) | (e.fill ? 0x40 : 0) | (e.length >> 8)));
    b.push_back((uint8_t)e.length);
    const size_t n = e.fill ? 2 : e.length + 1u;
    for (size_t i = 0; i < n; i++) b.push_back((uint8_t)rng());
  }
  b.push_back((uint8_t)(0x80 | rng()));
  return b;
}
const std::vector<ListEntry> kLists[] = {
    {},
    {{0x1000, false, false, 0x3F}, {0x2000, false, false, 3}},
    {{0x3000, false, true, 0x3F}, {0x3400, false, false, 0}},
    {{0x0420, true, false, 0x1F}, {0x4800, true, true, 0x1E}, {0x7FF0, false, true, 0x40}},
    {{0x5000, false, false, 0x1FF}, {0x6000, true, true, 0x0100}},
};
void setupList(std::mt19937 &rng, int run) {
  game4Cells(rng);
  const std::vector<ListEntry> &entries = kLists[run % 5];
  std::vector<uint8_t> b = listBytes(entries, rng);
  const uint32_t at = run & 1 ? 0x18000 : 0x04000;
  std::copy(b.begin(), b.end(), g_ram + at);
  *wram(0x36) = (uint8_t)at;
  *wram(0x37) = (uint8_t)(at >> 8);
  *wram(0x38) = (uint8_t)(0x7E + (at >> 16));
}

// Strip and block requests, each present or absent (bit 7 of its first byte).
void setupStrips(std::mt19937 &rng, int run) {
  game4Cells(rng);
  for (uint32_t a = 0x12000; a < 0x12080; a++) *wram(a) = (uint8_t)rng();
  *wram(0x0380) = (uint8_t)(run & 1 ? 0x80 | rng() : rng() & 0x3F);
  *wram(0x12000) = (uint8_t)(run & 2 ? 0x80 | rng() : rng() & 0x3F);
  *wram(0x036C) = (uint8_t)(run & 1 ? 0x80 | rng() : rng() & 0x7F);
  if (run & 4) *wram(0x036D) = (uint8_t)(0xE0 + rng() % 0x20);  // the second row's low byte wraps
}

// Status bar: the buffer empty or not, the alternation counter even or odd.
void setupStatusBar(std::mt19937 &rng, int run) {
  setupTwoDigits(rng, run);
  g_cpu.DB = 0x21;
  *wram(0x0715) = 0x01;
  *wram(0x069D) = 0;
  *wram(0x070A) = 3;
  *wram(0x05F3) = 0;
  *wram(0x058C) = 0;
  *wram(0x1600) = (uint8_t)(run & 1 ? 0 : 0x3E * (1 + rng() % 2));
  *wram(0x03954) = (uint8_t)(run & 2 ? 1 : 0);
  g_cpu.d = 0;
}

const Case kBank29[] = {
    {"status cells $101B-$101D", 0x29E24A, 3, 2, setupCells, 1, true},
    {"status cells on request", 0x29E26B, 3, 3, setupCells, 2, true},
    {"countdown", 0x29E5FE, 3, 2, setupCountdown, 6, true},
    {"two-digit counter", 0x29E6AA, 3, 2, setupTwoDigits, 4, true},
    {"counter with carry", 0x29E6E0, 3, 2, setupCounter, 3, true},
    {"six-digit value", 0x29E7AA, 3, 3, setupValue, 6, true},
    {"pip row", 0x29E86A, 3, 2, setupPips, 4, true},
    {"upload list", 0x29E8AB, 3, 3, setupList, 5, true},
    {"column strip from low RAM", 0x29E953, 3, 3, setupStrips, 2, true},
    {"column strip from bank $7F", 0x29E9A3, 3, 3, setupStrips, 4, true},
    {"row strip from bank $7F", 0x29E9F8, 3, 3, setupStrips, 4, true},
    {"row strip from low RAM", 0x29EA32, 3, 3, setupStrips, 2, true},
    {"2x2 block", 0x29EA69, 3, 3, setupStrips, 6, true},
    {"status bar", 0x29EAA5, 3, 3, setupStatusBar, 4, true},
};

const Case &bank29(const char *name) { return caseIn(kBank29, std::size(kBank29), name); }

TEST_F(Game4late, Bank29MatchesTheInterpreter) { checkVariants(mc, kBank29); }

// Register writes at or above $2100 in a run.
std::vector<BusEvent> registerWrites(const Outcome &o) {
  std::vector<BusEvent> w;
  for (const BusEvent &e : o.log)
    if (e.write && e.address >= 0x2100 && e.address < 0x4400) w.push_back(e);
  return w;
}

TEST_F(Game4late, Bank29DocumentedEdgeCases) {
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    for (const char *name : {"column strip from low RAM", "row strip from low RAM", "2x2 block"}) {
      // A request with bit 7 set: no register written, the request byte kept.
      Outcome o = runCase(mc, bank29(name), side, 17, 1);
      Facts f{o};
      EXPECT_TRUE(registerWrites(o).empty()) << name;
      prepare(bank29(name), 17, 1);
      EXPECT_EQ(f.ram(0x0380), *wram(0x0380)) << name;
      EXPECT_EQ(f.ram(0x036C), *wram(0x036C)) << name;
    }
    for (const char *name : {"column strip from bank $7F", "row strip from bank $7F"}) {
      Outcome o = runCase(mc, bank29(name), side, 17, 2);
      EXPECT_TRUE(registerWrites(o).empty()) << name;
      EXPECT_GE(Facts{o}.ram(0x12000), 0x80) << name;
    }
    {  // Column from low RAM: VMADD, VMAIN $81, 64 bytes from $0382, then $0800 words further 44
       // bytes from $03C2; the request cleared.
      prepare(bank29("column strip from low RAM"), 19, 0);
      const uint16_t address = (uint16_t)(*wram(0x0380) << 8 | *wram(0x0381));
      std::vector<uint8_t> data(g_ram + 0x0382, g_ram + 0x0382 + 108);
      Outcome o = runCase(mc, bank29("column strip from low RAM"), side, 19, 0);
      Facts f{o};
      EXPECT_EQ(f.writesTo(0x2115), (std::vector<uint8_t>{0x81}));
      EXPECT_EQ(f.writesTo(0x2116), (std::vector<uint8_t>{(uint8_t)address, (uint8_t)(address | 0x0800)}));
      EXPECT_EQ(f.writesTo(0x4305), (std::vector<uint8_t>{64, 44}));
      EXPECT_EQ(f.ram(0x0380), 0xFF);
      for (int row = 0; row < 32; row++) {
        const uint16_t w = (uint16_t)(address + 32 * row);
        EXPECT_EQ(vramByte(o, w, 0), data[2 * row]);
        EXPECT_EQ(vramByte(o, w, 1), data[2 * row + 1]);
      }
      for (int row = 0; row < 22; row++) {
        const uint16_t w = (uint16_t)((address | 0x0800) + 32 * row);
        EXPECT_EQ(vramByte(o, w, 0), data[64 + 2 * row]);
      }
    }
    {  // Column from bank $7F: the second address is the first plus $0800 (an addition).
      prepare(bank29("column strip from bank $7F"), 19, 1);
      const uint16_t address = (uint16_t)(*wram(0x12000) << 8 | *wram(0x12001));
      Outcome o = runCase(mc, bank29("column strip from bank $7F"), side, 19, 1);
      Facts f{o};
      const uint16_t second = (uint16_t)(address + 0x0800);
      EXPECT_EQ(f.writesTo(0x2116), (std::vector<uint8_t>{(uint8_t)address, (uint8_t)second}));
      EXPECT_EQ(f.writesTo(0x2117), (std::vector<uint8_t>{(uint8_t)(address >> 8), (uint8_t)(second >> 8)}));
      EXPECT_EQ(f.writesTo(0x4304), (std::vector<uint8_t>{0x7F}));
      EXPECT_EQ(f.ram(0x12000), 0xFF);
    }
    for (int run : {0, 4}) {  // 2x2 block: the second row's VMADDL wraps without touching VMADDH.
      prepare(bank29("2x2 block"), 23, run);
      const uint8_t hi = *wram(0x036C), lo = *wram(0x036D);
      std::vector<uint8_t> words(g_ram + 0x036E, g_ram + 0x0376);
      Outcome o = runCase(mc, bank29("2x2 block"), side, 23, run);
      Facts f{o};
      EXPECT_EQ(f.writesTo(0x2117), (std::vector<uint8_t>{hi}));
      EXPECT_EQ(f.writesTo(0x2116), (std::vector<uint8_t>{lo, (uint8_t)(lo + 0x20)}));
      EXPECT_EQ(f.writesTo(0x420B).size(), 0u);
      const uint16_t top = (uint16_t)(hi << 8 | lo), bottom = (uint16_t)(hi << 8 | (uint8_t)(lo + 0x20));
      for (int i = 0; i < 2; i++) {
        EXPECT_EQ(vramByte(o, (uint16_t)(top + i), 0), words[2 * i]);
        EXPECT_EQ(vramByte(o, (uint16_t)(top + i), 1), words[2 * i + 1]);
        EXPECT_EQ(vramByte(o, (uint16_t)(bottom + i), 0), words[4 + 2 * i]);
        EXPECT_EQ(vramByte(o, (uint16_t)(bottom + i), 1), words[4 + 2 * i + 1]);
      }
      EXPECT_EQ(f.ram(0x036C), 0xFF);
    }
    {  // Empty list: only A1B1 written.
      Outcome o = runCase(mc, bank29("upload list"), side, 29, 0);
      std::vector<BusEvent> w = registerWrites(o);
      ASSERT_EQ(w.size(), 1u);
      EXPECT_EQ(w[0].address, 0x4314);
      EXPECT_EQ(w[0].value, 0x7E);
      EXPECT_EQ(o.cpu.x, 1);
    }
    for (int run = 1; run < 5; run++) {  // every entry lands in VRAM as the layout says
      SCOPED_TRACE(run);
      prepare(bank29("upload list"), 29, run);
      const uint32_t at = run & 1 ? 0x18000 : 0x04000;
      std::vector<uint8_t> list(g_ram + at, g_ram + at + 0x800);
      Outcome o = runCase(mc, bank29("upload list"), side, 29, run);
      Facts f{o};
      size_t i = 0;
      int entries = 0;
      std::vector<uint8_t> vmain;
      while (!(list[i] & 0x80)) {
        const uint16_t address = (uint16_t)(list[i] << 8 | list[i + 1]);
        const bool step = list[i + 2] & 0x80, fill = list[i + 2] & 0x40;
        const uint16_t length = (uint16_t)((list[i + 2] & 0x3F) << 8 | list[i + 3]);
        const uint16_t inc = step ? 32 : 1;
        if (fill) {
          const int words = (length + 2) / 2;
          for (int k = 0; k < words; k++) {
            EXPECT_EQ(vramByte(o, (uint16_t)(address + inc * k), 0), list[i + 4]) << "entry " << entries;
            EXPECT_EQ(vramByte(o, (uint16_t)(address + inc * k), 1), list[i + 5]) << "entry " << entries;
          }
          vmain.push_back(step);
          vmain.push_back((uint8_t)(0x80 | step));
          i += 6;
        } else {
          for (int k = 0; k <= length; k++)
            EXPECT_EQ(vramByte(o, (uint16_t)(address + inc * (k / 2)), k & 1), list[i + 4 + k]) << "entry " << entries;
          vmain.push_back((uint8_t)(0x80 | step));
          i += 4 + length + 1u;
        }
        entries++;
      }
      EXPECT_EQ(entries, (int)kLists[run].size());
      EXPECT_EQ(f.writesTo(0x2115), vmain);
      EXPECT_EQ(f.writesTo(0x4314), (std::vector<uint8_t>{(uint8_t)(0x7E + (at >> 16))}));
      EXPECT_TRUE(f.writesTo(0x4300).empty()) << "channel 0 is left to the fixed uploads";
      EXPECT_EQ(o.cpu.x, 1);
      EXPECT_EQ(o.cpu.m, 1);
    }
    {  // A fill entry of length $3F: 32 words, DAS1 = 32 for each half; the next entry 6 bytes on.
      Outcome o = runCase(mc, bank29("upload list"), side, 31, 2);
      Facts f{o};
      EXPECT_EQ(f.writesTo(0x4315), (std::vector<uint8_t>{64, 32, 32, 1}));
      EXPECT_EQ(f.writesTo(0x4310), (std::vector<uint8_t>{0x09, 0x08, 0x01}));
      EXPECT_EQ(f.writesTo(0x4311), (std::vector<uint8_t>{0x18, 0x19, 0x18}));
    }
    {  // A plain entry of length $3F: 64 bytes in one DMA; the next entry 68 bytes on.
      Outcome o = runCase(mc, bank29("upload list"), side, 31, 1);
      Facts f{o};
      EXPECT_EQ(f.writesTo(0x4315), (std::vector<uint8_t>{64, 4}));
      EXPECT_EQ(f.writesTo(0x2117), (std::vector<uint8_t>{0x10, 0x20}));
      EXPECT_EQ(f.writesTo(0x420B), (std::vector<uint8_t>{2, 2}));
    }
    for (int run = 0; run < 6; run++) {  // two-digit counter
      SCOPED_TRACE(run);
      prepare(bank29("two-digit counter"), 37, run);
      const uint8_t who = *wram(0x0726);
      Outcome o = runCase(mc, bank29("two-digit counter"), side, 37, run);
      Facts f{o};
      const uint8_t value = (uint8_t[]){98, 150, 0xFF, 0, 9, 99}[run];
      const int shown = value == 0xFF ? 0 : (value >= 99 ? 98 : value) + 1;
      EXPECT_EQ(f.ram(0x1F4B), 0x90 + shown % 10);
      EXPECT_EQ(f.ram(0x1F4A), shown / 10 ? 0x90 + shown / 10 : 0xAD);
      EXPECT_EQ(f.ram(0x0736 + who), value == 0xFF ? 0xFF : value >= 99 ? 98 : value);
    }
    for (int run = 0; run < 6; run++) {  // counter with carry, wrapping past 100
      SCOPED_TRACE(run);
      prepare(bank29("counter with carry"), 41, run);
      const uint8_t who = *wram(0x0726), before = *wram(0x0736 + who), sound = *wram(0x1203);
      const uint16_t cell = who ? 0x1DC5 : 0x1DA2;
      const int sum = *wram(cell) + *wram(0x0422);
      Outcome o = runCase(mc, bank29("counter with carry"), side, 41, run);
      Facts f{o};
      const bool wrap = sum >= 100;
      const int shown = wrap ? 5 : sum;
      EXPECT_EQ(f.ram(cell), wrap ? sum - 100 : sum);
      EXPECT_EQ(f.ram(0x0736 + who), (uint8_t)(before + wrap));
      EXPECT_EQ(f.ram(0x1203), wrap ? 5 : sound);
      EXPECT_EQ(f.ram(0x1F49), 0x90 + shown % 10);
      EXPECT_EQ(f.ram(0x1F48), shown / 10 ? 0x90 + shown / 10 : 0xAD);
      EXPECT_EQ(f.ram(0x0422), 0);
    }
    for (int run = 0; run < 6; run++) {  // six-digit value in binary (d clear)
      SCOPED_TRACE(run);
      prepare(bank29("six-digit value"), 43, run);
      uint32_t value = (uint32_t)(*wram(0x0715) << 16 | *wram(0x0716) << 8 | *wram(0x0717));
      value = (value + (uint32_t)(*wram(0x069D) << 8 | *wram(0x069C))) & 0xFFFFFF;
      const std::vector<uint8_t> limit(g_rom.begin() + 0x21 * 0x8000 + 0x7012, g_rom.begin() + 0x21 * 0x8000 + 0x7015);
      Outcome o = runCase(mc, bank29("six-digit value"), side, 43, run);
      Facts f{o};
      if (value >= 1000000) {
        EXPECT_EQ(f.ram(0x0715), limit[0]);
        EXPECT_EQ(f.ram(0x0716), limit[1]);
        EXPECT_EQ(f.ram(0x0717), limit[2]);
        for (int k = 0; k < 6; k++) EXPECT_EQ(f.ram(0x1F4C + k), 0x99);
      } else {
        EXPECT_EQ((uint32_t)(f.ram(0x0715) << 16 | f.ram(0x0716) << 8 | f.ram(0x0717)), value);
        uint32_t rest = value, power = 100000;
        for (int k = 0; k < 6; k++, power /= 10) {
          EXPECT_EQ(f.ram(0x1F4C + k), 0x90 | (rest / power)) << k;
          rest %= power;
        }
      }
      EXPECT_EQ(f.ram(0x069C) | f.ram(0x069D) | f.ram(0x069E), 0);
    }
    for (int run = 0; run < 4; run++) {  // pips and the blinking symbol
      SCOPED_TRACE(run);
      prepare(bank29("pip row"), 47, run);
      const uint8_t bits = *wram(0x0413), blink = *wram(0x0714);
      Outcome o = runCase(mc, bank29("pip row"), side, 47, run);
      Facts f{o};
      for (int k = 0; k < 6; k++) EXPECT_EQ(f.ram(0x1F40 + k), bits >> k & 1 ? 0x9E : 0x9F);
      const bool on = (bits & 0x40) && !((uint8_t)(blink - 1) & 0x08);
      EXPECT_EQ(f.ram(0x1F46), on ? 0x8E : 0x8C);
      EXPECT_EQ(f.ram(0x1F47), on ? 0x8F : 0x8D);
      EXPECT_EQ(f.ram(0x0714), (uint8_t)(bits & 0x40 ? blink - 1 : blink));
    }
    for (int run = 0; run < 10; run++) {  // countdown: the gate, the reloads, the last-second call
      SCOPED_TRACE(run);
      prepare(bank29("countdown"), 53, run);
      int d[3] = {*wram(0x05EE), *wram(0x05EF), *wram(0x05F0)};
      int sub = *wram(0x05F1);
      const uint8_t gate = *wram(0x070A), port = *wram(0x1200);
      const bool counts = gate && gate != 7 && gate < 15 && !((*wram(0x05F3) & 0x7F) | *wram(0x058C));
      bool request = false;
      if (counts && --sub < 0) {
        sub = 40;
        if (--d[2] < 0) {
          d[2] = 9;
          if (--d[1] < 0) {
            d[1] = 9;
            if (--d[0] < 0) d[0] = d[1] = d[2] = 0;
          }
        }
        request = d[0] == 1 && d[1] == 0 && d[2] == 0;
      }
      Outcome o = runCase(mc, bank29("countdown"), side, 53, run);
      Facts f{o};
      EXPECT_EQ(f.ram(0x05F1), (uint8_t)sub);
      for (int k = 0; k < 3; k++) {
        EXPECT_EQ(f.ram(0x05EE + k), d[k]);
        EXPECT_EQ(f.ram(0x1F52 + k), 0x90 | d[k]);
      }
      EXPECT_EQ(f.ram(0x1200), request ? 0xFF : port);
    }
    {  // Status bar: [$1600] = 0 and [$7E:3954] = 0 builds (counter 1); [$7E:3954] = 1 does not
       // (and leaves 0); a non-empty buffer builds and clears the counter.
      for (int run : {1, 3, 0}) {
        SCOPED_TRACE(run);
        prepare(bank29("status bar"), 59, run);
        const uint8_t index = *wram(0x1600);
        Outcome o = runCase(mc, bank29("status bar"), side, 59, run);
        Facts f{o};
        const bool builds = run != 3;
        EXPECT_EQ(f.ram(0x03954), run == 1 ? 1 : 0);
        EXPECT_EQ(f.ram(0x1600), (uint8_t)(builds ? index + 0x3E : index));
        if (!builds) continue;
        const uint8_t *tpl = g_rom.data() + 0x21 * 0x8000 + 0x702A;
        const uint32_t base = 0x1602 + index;
        for (int k = 0; k < 63; k++) {
          uint8_t want = tpl[k];
          if (k >= 4 && k <= 18 && !(k & 1)) want = f.ram(0x1F40 + (k - 4) / 2);
          if (k == 24 || k == 26) want = f.ram(0x1F48 + (k - 24) / 2);
          if (k == 32 || k == 34) want = f.ram(0x1F4A + (k - 32) / 2);
          if (k >= 38 && k <= 48 && !(k & 1)) want = f.ram(0x1F4C + (k - 38) / 2);
          if (k >= 56 && k <= 60 && !(k & 1)) want = f.ram(0x1F52 + (k - 56) / 2);
          EXPECT_EQ(f.ram(base + k), want) << k;
        }
      }
    }
  }
}

// ---- deadline sweeps ----

// The callers below reach the routines by JSL from bank $00; the near routines of bank $29 are
// swept through the status bar, which calls each of them.

TEST_F(Game4lateSweep, Bank29YieldsWhereTheInterpreterStands) {
  const std::vector<uint8_t> pristine = g_rom;
  struct S { const char *name; int run; int maxPoints; };
  const S kSweeps[] = {
      {"upload list", 3, 12}, {"upload list", 0, 3}, {"status bar", 0, 16}, {"status bar", 3, 12},
      {"six-digit value", 1, 12}, {"2x2 block", 1, 3}, {"2x2 block", 0, 3}, {"column strip from low RAM", 0, 3},
  };
  for (const S &s : kSweeps) EXPECT_GT(sweep(mc, bank29(s.name), s.run, true, s.maxPoints), 0) << s.name;
  g_rom = pristine;
}

// $29:EA69 without a request leaves by the return of $29:EA32 at $EA68: a deadline there resumes
// the interpreter at $29:EA68.
TEST_F(Game4lateSweep, BlockRequestReturnsAtEA68) {
  const std::vector<uint8_t> pristine = g_rom;
  const Case &c = bank29("2x2 block");
  const uint16_t idle = writeCaller(c);
  bool seen = false;
  for (uint64_t offset = 1; offset < 400 && !seen; offset += 4) {
    SweepPoint p = sweepRun(mc, c, 5, 1, offset, idle, true);
    if (p.yielded && p.atYield.resume == 0x29EA68) seen = true;
    EXPECT_EQ(p.final.resume, idle);
  }
  EXPECT_TRUE(seen);
  g_rom = pristine;
}


// ---- bank $23 ----

// The animation step and the reset of bank $2A that the dispatcher and the settling step call:
// while that bank holds no code here, a bare RTL takes the place of each. Returns the image to put back.
std::vector<uint8_t> bank2aBareReturns() {
  std::vector<uint8_t> pristine = g_rom;
  const size_t step = 0x2A * 0x8000 + 0x0000, reset = 0x2A * 0x8000 + 0x010D;
  if (g_rom[step] == 0xDB) g_rom[step] = 0x6B;
  if (g_rom[reset] == 0xDB) g_rom[reset] = 0x6B;
  return pristine;
}

// Wheels, velocities, states and countdowns in the ranges the sequence gives them.
void wheelCells(std::mt19937 &rng) {
  game4Cells(rng);
  for (int x = 0; x < 3; x++) {
    *wram(0x100C + x) = (uint8_t)(rng() % 6);
    *wram(0x1012 + x) = (uint8_t)(rng() % 4 ? rng() % 8 : 0);
    *wram(0x1006 + x) = (uint8_t)(rng() % 4);
  }
  *wram(0x100B) = (uint8_t)(rng() % 6);
  *wram(0x034B) = (uint8_t)(rng() % 2);  // the animation stage of bank $2A: one of its two entries
}

void setupBridge(std::mt19937 &rng, int) { game4Cells(rng); }

// Dispatcher: each phase, the in-table index $81 (x = 1 keeps the low byte of 2 x $81), and the
// indices past the table ($06 and $86 reach the word at $9993, $0C9C: a return in work RAM).
void setupDispatcher(std::mt19937 &rng, int run) {
  static const uint8_t kPhase[] = {0, 1, 2, 3, 4, 5, 0x81, 0x06, 0x86};
  wheelCells(rng);
  *wram(0x100B) = kPhase[run % 9];
  *wram(0x0C9C) = 0x60;
  *wram(0x1019) = 0;
}

void setupWheel(std::mt19937 &rng, int run) {
  wheelCells(rng);
  g_cpu.X = (uint16_t)(run % 3);
  static const uint8_t kVelocity[] = {0x90, 0x7F, 0x08, 0x40, 0xC0, 0x3F, 0xC1, 0x00};
  *wram(0x100F + run % 3) = kVelocity[run % 8];
  *wram(0x1A60) = (uint8_t)(run & 4 ? 0x10 + rng() % 3 : rng());
  *wram(0x02E0) = (uint8_t)(rng() % 3);
  if (run & 1) *wram(0x1000 + run % 3) = (uint8_t)((uint8_t[]){0x83, 0x02, 0x04, 0x84, 0x5F, 0x60, 0xE0, 0x80})[(run / 2) % 8];
  if (run & 2) *wram(0x1012 + run % 3) = 0;
}

// Settling without a two-level return: countdown running (bit 2 set or clear), wheels 0 and 1
// coming to rest, wheel 2 without a match.
void setupSettle(std::mt19937 &rng, int run) {
  wheelCells(rng);
  g_cpu.X = (uint16_t)(run % 3);
  *wram(0x1012 + run % 3) = (uint8_t)(run < 3 ? 0 : run & 1 ? 4 : 3);
  static const uint8_t kMiddle[] = {0x5F, 0x60, 0xE0, 0x80, 0x00};
  *wram(0x1000 + run % 3) = kMiddle[run % 5];
  if (run % 3 == 2) {  // no match: wheel 1's stop equals neither byte of wheel 0's pair
    *wram(0x1006) = 1;
    *wram(0x1007) = 0;
  }
}

void setupAfterSpin(std::mt19937 &rng, int run) {
  wheelCells(rng);
  g_cpu.X = (uint16_t)(run & 1 ? 2 : run % 4 == 2 ? 1 : 0);
  *wram(0x1014) = (uint8_t)(run & 2 ? 0 : 5);
  *wram(0x1019) = (uint8_t)(run & 4 ? 2 : 1);
  *wram(0x17) = (uint8_t)(run & 8 ? 0x10 << (rng() % 3 == 0 ? 0 : 2 + rng() % 2) : 0x2F);
}

void setupPhase(std::mt19937 &rng, int run) {
  wheelCells(rng);
  *wram(0x100C) = (uint8_t)(run % 3 == 0 ? 0 : 1 + rng() % 0xF0);
  *wram(0x15) = (uint8_t)(run & 1 ? rng() | 1 : (rng() & 0xE0));
  *wram(0x16) = (uint8_t)(run & 2 ? 1 : 2 + rng() % 16);
  *wram(0x02D8) = (uint8_t)(run & 2 ? 0 : rng());
  *wram(0x1012) = (uint8_t)(run % 4 == 0 ? 0 : run % 4 == 1 ? 1 : 2 + rng() % 8);
  *wram(0x100D) = (uint8_t)(run & 4 ? 0 : 1 + rng() % 5);
  *wram(0x1FF9) = (uint8_t)(1 + rng() % 5);
  *wram(0x100C) = run & 8 ? 0x62 : *wram(0x100C);
  *wram(0x0726) = (uint8_t)(rng() % 2);
  *wram(0x0736 + *wram(0x0726)) = run & 16 ? 0x7F : (uint8_t)rng();
}

void setupStopTest(std::mt19937 &rng, int run) {
  game4Cells(rng);
  static const uint8_t kPad[] = {0x40, 0x3F, 0x00, 0x80, 0xC0, 0x00};
  *wram(0x18) = kPad[run % 6];
  *wram(0x0726) = (uint8_t)(run & 1);
  *wram(0x00F8 + (run & 1)) = (uint8_t)(run % 3 == 2 ? 0x80 : rng() & 0x3F);
}

const Case kBank23[] = {
    {"bridge of the NMI handler", 0x239953, 3, 3, setupBridge, 1},
    {"counter $100A", 0x23996E, 3, 2, setupBridge, 1, true},
    {"counter $1009", 0x239972, 3, 2, setupBridge, 1, true},
    {"phase dispatcher", 0x23997B, 3, 2, setupDispatcher, 9},
    {"phase 0", 0x239993, 3, 2, setupBridge, 1, true},
    {"phase 1", 0x2399D5, 3, 2, setupWheel, 8},
    {"wheel move", 0x239A4F, 3, 2, setupWheel, 4, true},
    {"wheel delay", 0x239A6F, 3, 2, setupWheel, 6, true},
    {"wheel deceleration", 0x239A7A, 3, 2, setupWheel, 7, true},
    {"wheel stop", 0x239ABB, 3, 2, setupWheel, 8, true},
    {"wheel settling", 0x239AE5, 3, 2, setupSettle, 6, true},
    {"wheel 2 after the spin", 0x239B6D, 3, 2, setupAfterSpin, 6, true},
    {"phase 2", 0x239B98, 3, 2, setupPhase, 4, true},
    {"phase 3", 0x239BB5, 3, 2, setupPhase, 1, true},
    {"phase 4", 0x239BCD, 3, 2, setupPhase, 3, true},
    {"phase 5", 0x239BE1, 3, 2, setupPhase, 8, true},
    {"stop test", 0x23A4DC, 3, 2, setupStopTest, 6, true},
};
const Case &bank23(const char *name) { return caseIn(kBank23, std::size(kBank23), name); }

TEST_F(Game4late, Bank23MatchesTheInterpreter) {
  const std::vector<uint8_t> pristine = bank2aBareReturns();
  checkVariants(mc, kBank23);
  g_rom = pristine;
}

// A routine entered from interpreted code: the interpreter alone, or the interpreter with the
// compiled variants it calls into (the way the per-wheel steps are reached through $23:9A3C).
[[maybe_unused]] Outcome runInterpretedCaller(Machine &mc, const Case &c, bool compiled, uint32_t seed, int run) {
  mc.fresh();
  prepare(c, seed, run);
  Outcome o;
  const uint64_t cycles0 = g_cpu.cycles, clock0 = g_cpu.master_clock;
  cpu_set_bus_script_hook(scriptHook);
  if (compiled) selectCompiled();
  o.result = interp_tier_run_call_frame(&g_cpu, c.target, 0x009000, c.frame, nullptr);
  cpu_set_bus_script_hook(nullptr);
  collect(&o, cycles0, clock0);
  cpu_select_program(nullptr, 0, nullptr, 0);
  return o;
}

// Phase 1 calls the step selector $23:9A3C (interpreted), which calls wheel 2's step (compiled):
// the settling step's win and the end of a spin without a win pull the selector's return address
// and come back straight to the phase routine's loop, which goes on with wheels 1 and 0.
void setupTwoLevels(std::mt19937 &rng, int run) {
  wheelCells(rng);
  *wram(0x18) = 0;  // no stop request this pass
  *wram(0x0726) = 0;
  *wram(0x00F8) = 0;
  for (int x = 0; x < 3; x++) {
    *wram(0x100C + x) = 5;  // wheels 0 and 1 at rest
    *wram(0x1012 + x) = 0;
  }
  if (run < 4) {  // settling of wheel 2: wheel 0's stop 1 wants (1, 2); wheels 1 and 2 show them
    *wram(0x100C + 2) = 4;
    *wram(0x1006) = 1;
    *wram(0x1007) = (uint8_t)(run & 1 ? 2 : 1);
    *wram(0x1000 + 2) = 0x80;  // snaps to stop index 1 with the high byte even
    *wram(0x1003 + 2) = (uint8_t)(run & 2 ? 0x01 : 0x00);  // index 1 (a win) or 3 (none)
  } else {  // wheel 2 after the spin: no restart left, or one left with a button
    *wram(0x1019) = (uint8_t)(run == 4 ? 0 : 1);
    *wram(0x17) = 0x80;
  }
}

TEST_F(Game4late, TwoLevelReturnsFromInterpretedCallers) {
  const std::vector<uint8_t> pristine = bank2aBareReturns();
  const Case phase1 = {"phase 1 with wheel 2 ending", 0x2399D5, 3, 2, setupTwoLevels, 6};
  for (int run = 0; run < 6; run++) {
    SCOPED_TRACE(run);
    mc.fresh();  // the machine that prepare writes into, whatever ran before
    prepare(phase1, 61, run);
    std::vector<uint8_t> s(g_ram, g_ram + 0x20000);
    Outcome interpreted = runCase(mc, phase1, Side::Interpreted, 61, run);
    Outcome compiled = runCase(mc, phase1, Side::Compiled, 61, run);
    for (const std::string &d : differences(compiled, interpreted)) ADD_FAILURE() << d;
    EXPECT_EQ(compiled.result, 0);
    EXPECT_EQ(compiled.depth, 0);
    for (const Outcome *o : {&interpreted, &compiled}) {
      Facts f{*o};
      EXPECT_EQ(o->cpu.S, g_preparedS);
      EXPECT_EQ(o->cpu.X & 0xFF, 0xFF) << "the loop ran on to wheel 0";
      if (run < 2) {  // a win: phase 4 with its delay, the display's start, the award count
        EXPECT_EQ(f.ram(0x100B), 4);
        EXPECT_EQ(f.ram(0x02D8), 0x60);
        EXPECT_EQ(f.ram(0x100C), 0xF0);
        EXPECT_EQ(f.ram(0x1012), 0);
        EXPECT_EQ(f.ram(0x1014), 0x50);
        EXPECT_EQ(f.ram(0x1202), 0x07);
        EXPECT_EQ(f.ram(0x1FF9), g_rom[0x21 * 0x8000 + 0x19C3 + 1]);
      } else if (run < 4) {
        EXPECT_EQ(f.ram(0x1203), 0x2A);
        EXPECT_EQ(f.ram(0x100C + 2), 5);  // settled: after the spin from the next pass on
      } else if (run == 4) {
        EXPECT_EQ(f.ram(0x100B), 2);
        EXPECT_EQ(f.ram(0x100C), 0);
      } else {
        EXPECT_EQ(f.ram(0x100B), 0);
        EXPECT_EQ(f.ram(0x1019), 0);
      }
      EXPECT_EQ(f.ram(0x19), 0) << "wheel 0 was the last one stepped";
    }
  }
  g_rom = pristine;
}

TEST_F(Game4late, Bank23DocumentedEdgeCases) {
  const std::vector<uint8_t> pristine = bank2aBareReturns();
  const uint8_t *rom = g_rom.data();
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    for (int run = 0; run < 9; run++) {  // the dispatcher: the phase routine's effect, or past the table
      SCOPED_TRACE(run);
      prepare(bank23("phase dispatcher"), 67, run);
      std::vector<uint8_t> start(g_ram, g_ram + 0x20000);
      Outcome o = runCase(mc, bank23("phase dispatcher"), side, 67, run);
      Facts f{o};
      const uint8_t phase = start[0x100B];
      if (phase == 0) {
        EXPECT_EQ(f.ram(0x100B), 1);
        EXPECT_EQ(f.ram(0x1A60), 0x30);
        EXPECT_EQ(f.ram(0x100F), 0x70);
      } else if (phase == 3) {
        EXPECT_EQ(f.ram(0x0100), 0xC0);
        EXPECT_EQ(f.ram(0x101E), 1);
      } else if (phase == 0x06 || phase == 0x86) {  // the return at $0C9C: nothing else changes
        EXPECT_EQ(o.cpu.PB, 0x23);
        for (uint32_t a = 0x1000; a < 0x1100; a++) EXPECT_EQ(f.ram(a), start[a]) << std::hex << a;
      }
      EXPECT_EQ(o.cpu.S, g_preparedS);
      EXPECT_EQ(o.result, 0);
    }
    for (int run = 0; run < 6; run++) {  // stop test: dp $18 first, then the selected player's byte
      SCOPED_TRACE(run);
      prepare(bank23("stop test"), 71, run);
      const bool pad = *wram(0x18) & 0xC0, player = *wram(0x00F8 + (run & 1)) & 0xC0;
      Outcome o = runCase(mc, bank23("stop test"), side, 71, run);
      EXPECT_EQ(o.cpu.c, pad || player);
    }
    for (int run = 0; run < 3; run++) {  // move: $90 subtracts $000700, $7F adds $0007F0, $08 adds $000080
      prepare(bank23("wheel move"), 73, run);
      const int x = run;
      auto pos = [&](const uint8_t *m) { return (uint32_t)(m[0x1003 + x] << 16 | m[0x1000 + x] << 8 | m[0x1015 + x]); };
      const uint32_t before = pos(g_ram);
      Outcome o = runCase(mc, bank23("wheel move"), side, 73, run);
      const int32_t delta = (int32_t[]){-0x700, 0x7F0, 0x80}[run];
      EXPECT_EQ(pos(o.wram.data()), (uint32_t)(before + delta) & 0xFFFFFF) << run;
    }
    for (int run = 3; run < 7; run++) {  // deceleration: $40 -> $3E, $C0 -> $C2, $3F and $C1 stop slowing
      prepare(bank23("wheel deceleration"), 79, run);
      const int x = run % 3;
      const uint8_t state = *wram(0x100C + x), v = *wram(0x100F + x);
      Outcome o = runCase(mc, bank23("wheel deceleration"), side, 79, run);
      Facts f{o};
      const bool within = v == 0x3F || v == 0xC1;
      EXPECT_EQ(f.ram(0x100C + x), (uint8_t)(state + within)) << run;
      EXPECT_EQ(f.ram(0x100F + x), within ? v : v == 0x40 ? 0x3E : 0xC2) << run;
    }
    for (int run : {1, 3, 5, 7}) {  // catching a stop: $83 -> $80, $02 -> $00; $04 and $84 stay
      prepare(bank23("wheel stop"), 83, run);
      const int x = run % 3;
      const uint8_t state = *wram(0x100C + x), middle = *wram(0x1000 + x);
      Outcome o = runCase(mc, bank23("wheel stop"), side, 83, run);
      Facts f{o};
      const bool caught = middle == 0x83 || middle == 0x02;
      EXPECT_EQ(f.ram(0x100C + x), (uint8_t)(state + caught)) << run;
      if (caught) {
        EXPECT_EQ(f.ram(0x1012 + x), 0x12);
        EXPECT_EQ(f.ram(0x1203), 0x3E);
      }
    }
    for (int run = 0; run < 3; run++) {  // settling: $5F -> $00, $60 -> $80, $E0 -> $00 and high + 1
      prepare(bank23("wheel settling"), 89, run);
      const int x = run;
      const uint8_t high = *wram(0x1003 + x);
      Outcome o = runCase(mc, bank23("wheel settling"), side, 89, run);
      Facts f{o};
      const uint8_t middle = (uint8_t[]){0x00, 0x80, 0x00}[run];
      const uint8_t newHigh = (uint8_t)(high + (run == 2));
      EXPECT_EQ(f.ram(0x1000 + x), middle);
      EXPECT_EQ(f.ram(0x1003 + x), newHigh);
      EXPECT_EQ(f.ram(0x1006 + x), ((newHigh & 1) << 1 | middle >> 7));
    }
    for (int run : {7, 15}) {  // wheel 2 after the spin with restarts left: a button restarts
      prepare(bank23("wheel 2 after the spin"), 97, run);
      const uint8_t left = *wram(0x1019), pads = *wram(0x17), phase = *wram(0x100B);
      Outcome o = runCase(mc, bank23("wheel 2 after the spin"), side, 97, run);
      Facts f{o};
      const bool press = pads & 0xD0;
      EXPECT_EQ(f.ram(0x1019), (uint8_t)(left - press));
      EXPECT_EQ(f.ram(0x100B), press ? 0 : phase);
    }
    for (int run = 0; run < 20; run++) {  // phase 5: rising, paying, the counter kept below $80
      prepare(bank23("phase 5"), 101, run);
      std::vector<uint8_t> s(g_ram, g_ram + 0x20000);
      Outcome o = runCase(mc, bank23("phase 5"), side, 101, run);
      Facts f{o};
      const uint8_t who = s[0x0726];
      if (s[0x1012] == 0) {
        const uint8_t y = (uint8_t)(s[0x100C] - 4);
        EXPECT_EQ(f.ram(0x100C), y);
        if (y < 0x60) {
          EXPECT_EQ(f.ram(0x100D), s[0x1FF9]);
          EXPECT_EQ(f.ram(0x1012), 0x50);
        }
      } else if (s[0x1012] == 1) {
        EXPECT_EQ(f.ram(0x100B), 2);
        EXPECT_EQ(f.ram(0x100C), 0);
      } else if ((s[0x15] & 0x1F) == 0 && s[0x100D]) {
        EXPECT_EQ(f.ram(0x1012), 0xA0);
        EXPECT_EQ(f.ram(0x100D), s[0x100D] - 1);
        EXPECT_EQ(f.ram(0x1203), 0x05);
        EXPECT_EQ(f.ram(0x0736 + who), s[0x0736 + who] & 0x80 ? s[0x0736 + who] : s[0x0736 + who] + 1);
      }
      if (s[0x1012] != 1) {  // the display: six records at the new position
        const uint8_t y = f.ram(0x100C), t = rom[0x23 * 0x8000 + 0x1BDB + s[0x1FF9]];
        const uint8_t want[24] = {0x70, y, t, 0x22, 0x7C, y, 0x0C, 0x22, 0x84, y, 0x0E, 0x22,
                                  0x70, (uint8_t)(y + 8), (uint8_t)(t + 1), 0x22, 0x7C, (uint8_t)(y + 8), 0x0D, 0x22,
                                  0x84, (uint8_t)(y + 8), 0x0F, 0x22};
        for (int k = 0; k < 24; k++) EXPECT_EQ(f.ram(0x09D0 + k), want[k]) << k;
        for (int k = 0; k < 6; k++) EXPECT_EQ(f.ram(0x0A94 + k), 0);
      }
    }
  }
  g_rom = pristine;
}

// The wheel sequence from phase 0, one dispatcher call per frame with the frame counter advanced
// and the stop button held: compiled and interpreted runs go through the same phases and end in
// the same state, in one of the two documented orders (0, 1, 4, 5, 2, 3 after a win; 0, 1, 2, 3
// after a spin without one).
std::vector<int> runSequence(Machine &mc, bool compiled, uint32_t seed, Outcome *out) {
  const Case &c = bank23("phase dispatcher");
  mc.fresh();
  prepare(c, seed, 0);
  g_cpu.S = g_preparedS;
  *wram(0x100B) = 0;
  *wram(0x1019) = 0;
  *wram(0x16) = 6;
  *wram(0x0726) = 0;
  *wram(0x0736) = 0x7E;
  const uint64_t cycles0 = g_cpu.cycles, clock0 = g_cpu.master_clock;
  cpu_set_bus_script_hook(scriptHook);
  std::vector<int> phases{0};
  for (int frame = 0; frame < 1500 && phases.back() != 3; frame++) {
    *wram(0x15) = (uint8_t)(*wram(0x15) + 1);
    *wram(0x18) = frame > 8 ? 0x40 : 0x00;
    push8(0x90);
    push8(0x01);
    g_cpu.host_return_valid = 2;
    int32_t r;
    if (compiled) {
      selectCompiled();
      r = rowVariant(synthetic::g_dispatch_table, synthetic::g_dispatch_table_count, c.target, 3)(&g_cpu);
      cpu_select_program(nullptr, 0, nullptr, 0);
    } else {
      r = interp_tier_run_call_frame(&g_cpu, c.target, 0x009000, 2, nullptr);
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(g_cpu.S, g_preparedS);
    g_cpu.PB = 0x23;
    g_cpu.m = g_cpu.x = 1;
    if (*wram(0x100B) != phases.back()) phases.push_back(*wram(0x100B));
  }
  cpu_set_bus_script_hook(nullptr);
  collect(out, cycles0, clock0);
  return phases;
}

TEST_F(Game4late, SixPhaseWheelSequence) {
  const std::vector<uint8_t> pristine = bank2aBareReturns();
  bool win = false, loss = false;
  for (uint32_t seed = 1; seed <= 12; seed++) {
    SCOPED_TRACE(seed);
    Outcome a, b;
    std::vector<int> interpreted = runSequence(mc, false, seed, &a);
    std::vector<int> compiled = runSequence(mc, true, seed, &b);
    EXPECT_EQ(compiled, interpreted);
    for (const std::string &s : differences(b, a)) ADD_FAILURE() << s;
    const std::vector<int> kWin = {0, 1, 4, 5, 2, 3}, kLoss = {0, 1, 2, 3};
    EXPECT_TRUE(interpreted == kWin || interpreted == kLoss) << testing::PrintToString(interpreted);
    printf("[game4] sequence %u: %s stops %d %d %d\n", seed, testing::PrintToString(interpreted).c_str(), a.wram[0x1006], a.wram[0x1007], a.wram[0x1008]);
    win = win || interpreted == kWin;
    loss = loss || interpreted == kLoss;
  }
  EXPECT_TRUE(win);
  EXPECT_TRUE(loss);
  g_rom = pristine;
}

TEST_F(Game4lateSweep, Bank23YieldsWhereTheInterpreterStands) {
  const std::vector<uint8_t> pristine = bank2aBareReturns();
  // The bridge is the one long-callable routine of the bank; the rest are swept through the
  // interpreted caller's sequence below.
  EXPECT_GT(sweep(mc, bank23("bridge of the NMI handler"), 0, true, 4), 0);
  g_rom = pristine;
}


// ---- the interrupt handlers ----

// The routines of banks $20 and $22 that the NMI handler calls: while those banks hold no code
// here, a bare return of the right kind takes the place of each. Returns the image to put back.
std::vector<uint8_t> handlerBareReturns() {
  std::vector<uint8_t> pristine = bank2aBareReturns();
  for (uint16_t near : {0xF651, 0xF64D, 0xF20B, 0xFCC0, 0xFBC6, 0xFB5F, 0xFF07, 0xCFD9, 0xCF66}) {
    uint8_t &b = g_rom[0x20 * 0x8000 + (near & 0x7FFF)];
    if (b == 0xDB) b = 0x60;
  }
  for (uint16_t far : {0xE103, 0xE677}) {
    uint8_t &b = g_rom[0x22 * 0x8000 + (far & 0x7FFF)];
    if (b == 0xDB) b = 0x6B;
  }
  return pristine;
}

// NMI: every sequence by $0100, the $80 sequence forced by $7E:3955, a mode request, the bank $29
// uploads gated by $0154, the scroll reload and dp $C2, dp $1C and dp $28 either way.
void setupNmiModes(std::mt19937 &rng, int run, const uint8_t *modes, int n, const uint8_t *requests, int r) {
  game4Cells(rng);
  for (uint32_t a = 0x12000; a < 0x12080; a++) *wram(a) = (uint8_t)rng();
  *wram(0x0100) = modes[run % n];
  *wram(0x03955) = (uint8_t)(run % 11 == 3 ? 1 + rng() % 255 : 0);
  *wram(0x0427) = (uint8_t)(run % 7 == 5 ? 0x80 | requests[rng() % r] : 0);
  *wram(0x0154) = (uint8_t)(run & 8 ? 1 + rng() % 4 : 0);
  *wram(0x02BB) = (uint8_t)(run & 16 ? 1 : 0);
  *wram(0x1C) = (uint8_t)(run & 32 ? 1 : 0);
  *wram(0xC2) = (uint8_t)(run & 64 ? 1 : 0);
  *wram(0x28) = (uint8_t)(run & 4 ? 1 : 0);
  // Channel 0 is the handler's own transfer channel (the OAM upload leaves it aimed at OAMDATA
  // with its source in the packed table): left in the H-DMA enables from $0293 it writes OAM on
  // every line after the handler turns the display on. The two sides' runs end on different lines
  // (compiled code charges eight master clocks a cycle, the interpreter by access speed), so they
  // would end with different OAM.
  *wram(0x0293) &= 0xFE;
  // The transfer routine's requests off: a random source bank can be open bus, which the two
  // sides read differently.
  *wram(0x0238) = 0;
  *wram(0x023E) = 0;
  *wram(0x023F) = 0;
  *wram(0x02D1) = 0;
  *wram(0x1500) = 0;
  word(0x13004, 0);
  word(0x13008, 0);
  word(0x1300A, 0);
  // The V-blank list at $7E:1602 with one entry of four bytes.
  static const uint8_t kList[] = {0x10, 0x00, 0x00, 0x03, 0x11, 0x22, 0x33, 0x44, 0xFF};
  std::copy(kList, kList + sizeof kList, g_ram + 0x1602);
  *wram(0x1600) = 0;
  *wram(0x36) = 0x02;
  *wram(0x37) = 0x16;
  *wram(0x38) = 0x7E;
  g_script.reads[0x4210] = {0x80};
  g_script.reads[0x4211] = {0x80};
}
// Every sequence, and the two ($00, $40) that pass the bytes the documentation gives no effect for
// on their own.
void setupNmi(std::mt19937 &rng, int run) {
  static const uint8_t kModes[] = {0x80, 0xA0, 0x20, 0x95, 0xC0, 0x13};
  static const uint8_t kRequests[] = {1, 3, 4, 5, 6, 7};
  setupNmiModes(rng, run, kModes, 6, kRequests, 6);
}
void setupNmiSequence0(std::mt19937 &rng, int run) {
  static const uint8_t kModes[] = {0x00};
  static const uint8_t kRequests[] = {0};
  setupNmiModes(rng, run, kModes, 1, kRequests, 1);
  *wram(0x03955) = 0;
}
void setupNmiSequence40(std::mt19937 &rng, int run) {
  static const uint8_t kModes[] = {0x40};
  static const uint8_t kRequests[] = {2};
  setupNmiModes(rng, run, kModes, 1, kRequests, 1);
  *wram(0x03955) = 0;
}

// IRQ: every mode with the split counter at each of its steps, the timer flag set or clear, and
// horizontal blank after a few polls.
void setupIrq(std::mt19937 &rng, int run) {
  static const uint8_t kMode[] = {0x80, 0x40, 0x20, 0x60, 0xA0, 0x55, 0x75, 0x95, 0x07};
  game4Cells(rng);
  *wram(0x0101) = kMode[run % 9];
  static const uint8_t kSplit[] = {0, 2, 4, 6, 8, 3, 1, 9};
  *wram(0x037C) = kSplit[run % 8];
  *wram(0x0727) = (uint8_t)(run & 1 ? 7 : rng() % 7);
  *wram(0x03977) = (uint8_t)(run & 2 ? 1 : 0);
  g_script.reads[0x4211] = {(uint8_t)(run % 13 == 12 ? 0x00 : 0x80)};
  g_script.reads[0x4212] = {0x00, 0x80, 0x00, 0x40, 0x00, 0x40};
}

const Case kHandlers[] = {
    {"NMI handler", 0x208003, 3, 3, setupNmi, 24},
    {"NMI handler, sequence $00", 0x208003, 3, 3, setupNmiSequence0, 4},
    {"NMI handler, sequence $40", 0x208003, 3, 3, setupNmiSequence40, 4},
    {"IRQ handler", 0x208006, 3, 3, setupIrq, 20},
    {"NMI through the game-4 trampoline", 0x008393, 3, 2, setupNmi, 4},
    {"IRQ through the game-4 trampoline", 0x0083EE, 3, 2, setupIrq, 4},
};
const Case &handler(const char *name) { return caseIn(kHandlers, std::size(kHandlers), name); }

std::vector<Case> handlerCases() { return std::vector<Case>(std::begin(kHandlers), std::end(kHandlers)); }

TEST_F(Game4late, HandlersMatchTheInterpreter) {
  const std::vector<uint8_t> pristine = handlerBareReturns();
  const std::vector<Case> cases = handlerCases();
  checkVariants(mc, cases.data(), cases.size());
  g_rom = pristine;
}

TEST_F(Game4late, HandlersDocumentedEdgeCases) {
  const std::vector<uint8_t> pristine = handlerBareReturns();
  const uint8_t *rom = g_rom.data();
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    for (int run = 0; run < 32; run++) {
      SCOPED_TRACE(run);
      const Case &c = handler(run < 24 ? "NMI handler" : run & 1 ? "NMI handler, sequence $40" : "NMI handler, sequence $00");
      prepare(c, 113, run);
      std::vector<uint8_t> s(g_ram, g_ram + 0x20000);
      const uint8_t i0 = g_cpu.i;
      Outcome o = runCase(mc, c, side, 113, run);
      Facts f{o};
      uint8_t mode = s[0x0100];
      if (s[0x0427]) {  // the request loads both modes from the tables and stays
        const uint8_t x = s[0x0427] & 0x7F;
        mode = rom[0x21 * 0x8000 + 0x4EC3 + x];
        EXPECT_EQ(f.ram(0x0100), mode);
        EXPECT_EQ(f.ram(0x0101), rom[0x21 * 0x8000 + 0x4ECB + x]);
        EXPECT_EQ(f.ram(0x0427), s[0x0427]);
      }
      const uint8_t seq = s[0x03955] ? 0x80 : mode;
      const uint8_t line = seq == 0x40 ? 0x28 : seq == 0xA0 ? 0xA0 : seq == 0x95 ? 0x91 : 0xC0;
      EXPECT_EQ(f.writesTo(0x2100).front(), 0x80);
      EXPECT_EQ(f.writesTo(0x2100).back(), s[0x16]);
      EXPECT_EQ(f.writesTo(0x420C).back(), s[0x0293]);
      EXPECT_EQ(f.writesTo(0x2101), (std::vector<uint8_t>{s[0x021E]}));
      EXPECT_EQ(f.ram(0x15), (uint8_t)(s[0x15] + 1));
      EXPECT_EQ(f.ram(0x02), s[0x02]);
      EXPECT_EQ(o.cpu.S, g_preparedS);
      if (seq == 0x40) {
        EXPECT_EQ(f.ram(0x0154), s[0x0154]);
        EXPECT_EQ(f.writesTo(0x210D), (std::vector<uint8_t>{s[0x0210], s[0x0211]}));
        EXPECT_EQ(f.ram(0x36), rom[0x22 * 0x8000 + 0x02BB]);
        // The shift register: bit 1 of each byte exclusive-or'd enters at the top of $0782.
        const uint16_t reg = (uint16_t)(s[0x0782] << 8 | s[0x0783]);
        const uint16_t next = (uint16_t)(reg >> 1 | ((((s[0x0782] ^ s[0x0783]) >> 1) & 1) << 15));
        EXPECT_EQ(f.ram(0x0782), next >> 8);
        EXPECT_EQ(f.ram(0x0783), next & 0xFF);
      } else {
        EXPECT_EQ(f.ram(0x0154), (uint8_t)(s[0x0154] - 1));
      }
      if (seq == 0x20) {  // no IRQ programmed; i as it was
        EXPECT_TRUE(f.writesTo(0x4209).empty());
        EXPECT_EQ(o.cpu.i, i0);
      } else {
        EXPECT_EQ(f.writesTo(0x4209), (std::vector<uint8_t>{line}));
        EXPECT_EQ(f.writesTo(0x4200), (std::vector<uint8_t>{0xA1}));
        EXPECT_EQ(o.cpu.i, 0);
      }
      if (s[0x0154] == 0 && seq != 0 && seq != 0x40 && !(seq == 0x20 && s[0xC2])) {
        const bool keep = s[0x28] || (seq == 0x13 || seq == 0xC0 ? s[0x02BB] != 0 : false);
        EXPECT_EQ(f.ram(0x28), 0);
        if (!keep) {
          EXPECT_EQ(f.ram(0x1600), 0x00);
          EXPECT_EQ(f.ram(0x1603), 0xFF);
        }
      }
    }
    for (int run = 0; run < 36; run++) {  // IRQ: the splits and their table lines
      SCOPED_TRACE(run);
      prepare(handler("IRQ handler"), 127, run);
      std::vector<uint8_t> s(g_ram, g_ram + 0x20000);
      Outcome o = runCase(mc, handler("IRQ handler"), side, 127, run);
      Facts f{o};
      const uint8_t mode = s[0x0101], split = s[0x037C];
      EXPECT_EQ(f.readsOf(0x4211) >= 1, true);
      if (run % 13 == 12 || mode == 0x80 || mode == 0x20) {  // nothing but the timer flag's read
        std::vector<BusEvent> w = registerWrites(o);
        EXPECT_TRUE(w.empty());
        if (run % 13 == 12) {
        EXPECT_EQ(o.cpu.D, 0);
      }
        continue;
      }
      EXPECT_EQ(o.cpu.D, 0x2100);
      if (mode == 0x95) {
        if (split <= 7) {
          EXPECT_EQ(f.ram(0x037C), split + 2);
          EXPECT_EQ(f.writesTo(0x210D), (std::vector<uint8_t>{s[0x0357 + split], s[0x0358 + split]}));
          EXPECT_EQ(f.writesTo(0x4209), (std::vector<uint8_t>{rom[0x21 * 0x8000 + 0x4EE8 + split]}));
        } else {
          EXPECT_EQ(f.ram(0x037C), 0);
          EXPECT_EQ(f.ram(0x021C), (uint8_t)(s[0x021C] + 1));
          EXPECT_EQ(f.writesTo(0x2131), (std::vector<uint8_t>{0x20}));
        }
      }
      if (mode == 0x60 && split != 3) {
        EXPECT_EQ(f.writesTo(0x210D), (std::vector<uint8_t>{s[0x1000 + split], s[0x1003 + split]}));
        EXPECT_EQ(f.writesTo(0x4209), (std::vector<uint8_t>{rom[0x21 * 0x8000 + 0x4EE4 + split]}));
      }
      if ((mode == 0x55 || mode == 0x75) && split == 0) {
        const uint16_t half = (uint16_t)((s[0x0211] << 8 | s[0x0210]) >> 1);
        EXPECT_EQ(f.writesTo(0x210D), (std::vector<uint8_t>{(uint8_t)half, (uint8_t)(half >> 8)}));
      }
      if (mode == 0x40 && split == 0) {
        const bool screens = s[0x0727] == 7 && s[0x03977] == 0;
        EXPECT_EQ(f.writesTo(0x212D).size(), screens ? 1u : 0u);
        EXPECT_EQ(f.writesTo(0x210E), (std::vector<uint8_t>{0xEF, 0x00}));
      }
    }
  }
  g_rom = pristine;
}

// Entered during a scheduler-mode run, the IRQ handler yields before it reads TIMEUP; the NMI
// handler has no such test.
TEST_F(Game4late, IrqHandlerYieldsInSchedulerRuns) {
  const std::vector<uint8_t> pristine = handlerBareReturns();
  mc.fresh();
  prepare(handler("IRQ handler"), 3, 1);
  const CpuState before = g_cpu;
  cpu_set_bus_script_hook(scriptHook);
  selectCompiled();
  s_lle_sched_depth = 1;
  EXPECT_EQ(synthetic::bank_20_8006_M1X1(&g_cpu), kInterpYield);
  s_lle_sched_depth = 0;
  cpu_set_bus_script_hook(nullptr);
  EXPECT_EQ(s_lle_unwind_pc24, 0x208006u);
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_TRUE(g_script.log.empty());
  EXPECT_EQ(g_cpu.cycles, before.cycles);
  EXPECT_EQ(g_cpu.S, before.S);
  cpu_select_program(nullptr, 0, nullptr, 0);
  g_rom = pristine;
}

TEST_F(Game4lateSweep, HandlersYieldWhereTheInterpreterStands) {
  const std::vector<uint8_t> pristine = handlerBareReturns();
  for (int run : {1, 3}) EXPECT_GT(sweep(mc, handler("NMI handler"), run, true, 12), 0) << run;
  for (int run : {1, 15}) EXPECT_GT(sweep(mc, handler("IRQ handler"), run, true, 8), 0) << run;
  g_rom = pristine;
}

}  // namespace
}  // namespace synth
