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
#include "runtime/recomp_hw.h"
#include "synthetic/harness.h"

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
    {"countdown", 0x29E5FE, 3, 2, setupCountdown, 10, true},
    {"two-digit counter", 0x29E6AA, 3, 2, setupTwoDigits, 8, true},
    {"counter with carry", 0x29E6E0, 3, 2, setupCounter, 6, true},
    {"six-digit value", 0x29E7AA, 3, 3, setupValue, 9, true},
    {"pip row", 0x29E86A, 3, 2, setupPips, 4, true},
    {"upload list", 0x29E8AB, 3, 3, setupList, 10, true},
    {"column strip from low RAM", 0x29E953, 3, 3, setupStrips, 8, true},
    {"column strip from bank $7F", 0x29E9A3, 3, 3, setupStrips, 4, true},
    {"row strip from bank $7F", 0x29E9F8, 3, 3, setupStrips, 4, true},
    {"row strip from low RAM", 0x29EA32, 3, 3, setupStrips, 2, true},
    {"2x2 block", 0x29EA69, 3, 3, setupStrips, 8, true},
    {"status bar", 0x29EAA5, 3, 3, setupStatusBar, 8, true},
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
      mc.fresh();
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
      mc.fresh();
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
      mc.fresh();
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
      mc.fresh();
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
      mc.fresh();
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
      mc.fresh();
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
      mc.fresh();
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
      mc.fresh();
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
      mc.fresh();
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
      mc.fresh();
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
        mc.fresh();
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
      {"upload list", 3, 18}, {"upload list", 0, 3}, {"status bar", 0, 30}, {"status bar", 3, 30},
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

}  // namespace
}  // namespace synth
