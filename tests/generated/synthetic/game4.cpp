// Game 4's dispatch rows and its routines of banks $20, $22 and $2A on the synthetic cartridge:
// each variant against the interpreter from the same state, the documented behaviour checked on
// both sides against references written here, and the deadline sweep through their loops and
// DMA.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "runtime/interp816.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/program_module.h"
#include "runtime/recomp_hw.h"
#include "synthetic/harness.h"

namespace synth {
namespace {

// ---- helpers ----

// The bytes of a LoROM address of the image.
uint8_t romByte(uint32_t a) { return g_rom[(a >> 16) * 0x8000 + ((a & 0xFFFF) - 0x8000)]; }
uint16_t romWord(uint32_t a) { return (uint16_t)(romByte(a) | romByte(a + 1) << 8); }

// Writes to an I/O register through any system bank (the routines of banks $21 and $2A reach
// the registers through their own data bank).
std::vector<uint8_t> ioWrites(const Outcome &o, uint16_t address) {
  std::vector<uint8_t> v;
  for (const BusEvent &e : o.log)
    if (e.write && (e.bank & 0x7F) < 0x40 && e.address == address) v.push_back(e.value);
  return v;
}
// The writes to the VRAM address and data ports, in order, as (register, value).
std::vector<std::pair<uint16_t, uint8_t>> vramPort(const Outcome &o) {
  std::vector<std::pair<uint16_t, uint8_t>> v;
  for (const BusEvent &e : o.log)
    if (e.write && (e.bank & 0x7F) < 0x40 && e.address >= 0x2116 && e.address <= 0x2119)
      v.push_back({e.address, e.value});
  return v;
}
// The same port writes, in the documented order or with the two bytes of 16-bit writes paired as
// the harness's log may keep them.
typedef std::vector<std::pair<uint16_t, uint8_t>> PortWrites;
bool samePort(const PortWrites &got, const PortWrites &want) {
  if (got == want) return true;
  std::vector<BusEvent> log;
  for (const auto &e : want) log.push_back({true, 0, e.first, e.second});
  PortWrites paired;
  for (const BusEvent &e : normalised(log)) paired.push_back({e.address, e.value});
  return got == paired;
}
void portWord(std::vector<std::pair<uint16_t, uint8_t>> *v, uint16_t reg, uint16_t w) {
  v->push_back({reg, (uint8_t)w});
  v->push_back({(uint16_t)(reg + 1), (uint8_t)(w >> 8)});
}
// VRAM, OAM and the high OAM table as the outcome keeps them (CGRAM, OAM, high table, VRAM).
uint16_t vramWord(const Outcome &o, uint32_t w) {
  const size_t at = 1056 + 2 * (w & 0x7FFF);
  return (uint16_t)(o.video[at] | o.video[at + 1] << 8);
}
// True when count bytes of work RAM from wramAt are VRAM's from word address w on (low byte first).
bool vramHolds(const Outcome &o, uint32_t w, uint32_t wramAt, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    const uint16_t v = vramWord(o, w + i / 2);
    if ((uint8_t)(i & 1 ? v >> 8 : v) != o.wram[(wramAt + i) & 0x1FFFF]) return false;
  }
  return true;
}
uint16_t ramWord(const Outcome &o, uint32_t a) {
  return (uint16_t)(o.wram[a & 0x1FFFF] | o.wram[(a + 1) & 0x1FFFF] << 8);
}

// The 2x2 blocks of $2A:8287 as the data port sees them: for each listed address the top row's
// two words, then the next row's (address + 32).
void blocks2x2(std::vector<std::pair<uint16_t, uint8_t>> *v, uint16_t list, uint16_t count, const uint16_t w[4]) {
  for (uint16_t i = 0; i < count; i++) {
    const uint16_t at = romWord(0x2A0000 | (uint16_t)(list + 2 * i));
    portWord(v, 0x2116, at);
    portWord(v, 0x2118, w[0]);
    portWord(v, 0x2118, w[1]);
    portWord(v, 0x2116, (uint16_t)(at + 32));
    portWord(v, 0x2118, w[2]);
    portWord(v, 0x2118, w[3]);
  }
}
// $2A:817E's two sets of blocks with the given tile words.
void twoSets(std::vector<std::pair<uint16_t, uint8_t>> *v, uint16_t selector, const uint16_t w[4]) {
  const uint16_t y = (uint16_t)((selector * 2) & 0x1E), x = (uint16_t)(2 * y);
  blocks2x2(v, romWord(0x2A815E + x), romWord(0x2A816E + y), w);
  blocks2x2(v, romWord(0x2A8160 + x), romWord(0x2A8176 + y), w);
}

// ---- set-ups ----

void setupLoader(std::mt19937 &rng, int run) {
  static const uint8_t kStage[] = {0xFF, 0x86, 0x05, 0x85, 0x00, 0x01, 0x02, 0x03, 0x84, 0x06};
  shellCells(rng);
  *wram(0x02D3) = kStage[run % 10];
  *wram(0x004D) = (uint8_t)rng();
  for (uint32_t a = 0x14000; a < 0x15000; a++) *wram(a) = (uint8_t)rng();
  g_cpu.D = run == 4 ? 0x0101 : 0x0000;
  for (uint32_t a = 0; a < 0x10; a++) *wram(g_cpu.D + a) = (uint8_t)rng();
}
void setupVramBlock(std::mt19937 &rng, int run) {
  g_cpu.D = run & 1 ? 0x0001 : 0x0000;
  g_cpu.A = (uint16_t)(rng() & 0x7FFF);
  word(g_cpu.D + 0x0B, (uint16_t)(1 + rng() % 0x200));
  word(g_cpu.D + 0x0D, (uint16_t)(0x1000 + rng() % 0x4000));
  *wram(g_cpu.D + 0x0F) = run & 2 ? 0x7F : 0x7E;
  for (uint32_t a = 0x11000; a < 0x16000; a++) *wram(a) = (uint8_t)rng();
}
void setupRow(std::mt19937 &rng, int run) {
  static const uint8_t kCount[] = {1, 0, 5, 0x80};
  static const uint8_t kHigh[] = {0x13, 0x17, 0x10, 0x20};
  g_cpu.D = run & 4 ? 0x0100 : 0x0000;
  *wram(g_cpu.D + 0x43) = (uint8_t)rng();
  *wram(g_cpu.D + 0x44) = kCount[run % 4];
  *wram(g_cpu.D + 0x46) = kHigh[(run / 2) % 4];
  *wram(g_cpu.D + 0x47) = (uint8_t)(run == 0 ? 0xE0 : rng());
  g_cpu.d = (run / 3) & 1;
}
void setupRestart(std::mt19937 &rng, int run) {
  static const uint16_t kD[] = {0x0000, 0x2100, 0x0A01};
  g_cpu.D = kD[run % 3];
  *wram(g_cpu.D + 0x43) = (uint8_t)rng();
  *wram(0x02D3) = (uint8_t)rng();
}
void setupPpuCopy(std::mt19937 &rng, int run) {
  shellCells(rng);
  g_cpu.D = run & 1 ? 0x1234 : 0x0000;
}
void setupHighTable(std::mt19937 &rng, int run) {
  shellCells(rng);
  for (uint32_t a = 0x0A20; a < 0x0AA0; a++) *wram(a) = (uint8_t)(run == 1 ? rng() : rng() & 3);
  g_cpu.D = run == 2 ? 0x0A01 : 0x0000;
}
void setupTransfer(std::mt19937 &rng, int run) {
  shellCells(rng);
  for (uint32_t a = 0x0A20; a < 0x0AA0; a++) *wram(a) = (uint8_t)(rng() & 3);
  *wram(0x0238) = run & 1 ? 0x7E : 0x00;
  *wram(0x02D1) = run & 2 ? 0x80 : 0x00;
  if (!(run & 4)) word(0x023E, 0);
  *wram(0x0242) = 0x7E;
  word(0x02CA, (uint16_t)(1 + rng() % 0x100));
  *wram(0x1500) = run == 3 ? 1 : 0;
}
void setupPads(std::mt19937 &rng, int run) {
  static const uint8_t kPad[] = {0, 2, 4, 6, 0xE8};
  g_cpu.D = run == 5 ? 0x0001 : run & 1 ? 0x0100 : 0x0000;
  g_sram[0x1FF4] = kPad[run % 5];
  g_sram[0x1FF6] = kPad[(run + 2) % 5];
  for (uint16_t r = 0x4218; r <= 0x421F; r++) g_script.reads[r] = {(uint8_t)rng()};
  for (uint32_t a = 0xF2; a <= 0xFD; a++) *wram(g_cpu.D + a) = (uint8_t)rng();
  *wram(0x0726) = run & 2 ? (uint8_t)(1 + rng() % 255) : 0;
}
void setupScroll(std::mt19937 &rng, int run) {
  shellCells(rng);
  word(0x1CF2, (uint16_t)rng());
  g_cpu.d = run & 1;
  g_cpu.D = run & 2 ? 0x0001 : 0x0000;
}
// $20:FBC6 by its mode byte: $08, $09, $20 with each selection, and modes that leave BG3 alone.
void setupScrollModes(std::mt19937 &rng, int run) {
  static const uint8_t kMode[] = {0x08, 0x20, 0x09, 0x20, 0x20, 0x20, 0x20, 0x00, 0x0A, 0x28, 0x88, 0x09};
  setupScroll(rng, run);
  *wram(0x0100) = kMode[run % 12];
  *wram(0x02BF) = (uint8_t)(run & 2 ? 1 + rng() % 255 : 0);
  *wram(0x02C1) = (uint8_t)(run & 1 ? 1 + rng() % 255 : 0);
  word(0x02CC, (uint16_t)rng());
}
// $20:FCC0 by its selectors: the stepped layer on BG2 or BG3, the shadows or the derived values.
void setupScrollSelections(std::mt19937 &rng, int run) {
  setupScroll(rng, run);
  *wram(0x0350) = (uint8_t)(run % 3 == 0 ? 1 + rng() % 255 : 0);
  *wram(0x037A) = (uint8_t)(run & 4 ? 1 + rng() % 255 : 0);
  *wram(0x02BF) = (uint8_t)(run & 8 ? 1 + rng() % 255 : 0);
  *wram(0x02C1) = (uint8_t)(run & 16 ? 1 + rng() % 255 : 0);
  *wram(g_cpu.D + 0x9C) = (uint8_t)(run % 5 < 2 ? 0 : 1 + rng() % 255);
}
void setupStepUpload(std::mt19937 &rng, int run) {
  shellCells(rng);
  if (run == 0) word(0x0210, 0x00F5);
  *wram(0x02BB) = (uint8_t)rng();
  g_cpu.d = run == 2;
  for (uint32_t a = 0x1A000; a < 0x1A400; a++) *wram(a) = (uint8_t)rng();
}
void setupFixedPoint(std::mt19937 &rng, int run) {
  static const uint8_t kStep[] = {0xF8, 0x17, 0x80, 0x7F, 0x00};
  *wram(0x0351) = run < 5 ? kStep[run] : (uint8_t)rng();
  for (uint32_t a = 0x0352; a <= 0x0354; a++) *wram(a) = (uint8_t)rng();
  g_cpu.d = run == 6;
}
void setupHandler(std::mt19937 &rng, int) { shellCells(rng); }

// ---- bank $22 ----

void setupShift(std::mt19937 &rng, int run) {
  for (uint32_t a = 0x0782; a <= 0x078B; a++) *wram(a) = (uint8_t)rng();
  if (run < 2) {
    *wram(0x0782) = 0x02;
    *wram(0x0783) = run == 0 ? 0x00 : 0x02;
  }
  g_cpu.D = run & 2 ? 0x0301 : 0x0000;
}

// The mailbox before a pass, and what its ports read back.
struct Mailbox {
  uint8_t cells[16];
  uint8_t ports[4];
};
Mailbox s_mailbox;
bool s_mailboxFixed = false;  // a test sets the mailbox; otherwise it is random

void setupMailbox(std::mt19937 &rng, int run) {
  if (!s_mailboxFixed) {
    static const uint8_t kRequest[] = {0x01, 0x05, 0x06, 0x4A, 0xF5, 0x37, 0x07, 0xF0};
    Mailbox &m = s_mailbox;
    for (int i = 0; i < 16; i++) m.cells[i] = (uint8_t)rng();
    for (int p = 0; p < 4; p++) {
      m.cells[p] = rng() % 2 ? 0 : rng() % 2 ? kRequest[rng() % 8] : (uint8_t)rng();
      m.cells[0x0A + p] = (uint8_t)(rng() % 4);
    }
    if (run == 1) m.cells[3] = 0x4A;
    if (run == 2) m.cells[3] = 0x22;
    for (int p = 0; p < 4; p++) {  // the port echoes the last value, or its low bits, or not
      const uint8_t last = m.cells[4 + p];
      m.ports[p] = rng() % 2 ? (uint8_t)rng() : p == 1 ? (uint8_t)((rng() & 0xF0) | (last & 0x0F))
                                     : p == 3 ? (uint8_t)(last | (rng() & 0x80)) : last;
    }
  }
  for (int i = 0; i < 16; i++) *wram(0x1200 + i) = s_mailbox.cells[i];
  for (int p = 0; p < 4; p++) g_script.reads[(uint16_t)(0x2140 + p)] = {s_mailbox.ports[p]};
  g_cpu.D = run & 1 ? 0x0001 : 0x0000;
}

// One pass of the mailbox as its documentation describes it: the cells afterwards and the port
// writes in order.
struct MailboxPass {
  uint8_t cells[16];
  std::vector<std::pair<uint16_t, uint8_t>> writes;
};
MailboxPass mailboxPass(const Mailbox &in) {
  MailboxPass r;
  std::copy(in.cells, in.cells + 16, r.cells);
  uint8_t *c = r.cells;
  auto out = [&](int p, uint8_t v) { r.writes.push_back({(uint16_t)(0x2140 + p), v}); };
  auto clear = [&](int p) {
    out(p, 0);
    c[4 + p] = 0;
    c[0x0A + p] = 0;
  };
  auto unacknowledged = [&](int p) {
    c[0x0A + p]++;
    if (c[0x0A + p] >= 3) clear(p);
  };
  // Port 0.
  if (c[0]) {
    out(0, c[0]);
    c[4] = c[0];
    c[0x0A] = 0;
  } else if (in.ports[0] == c[4]) {
    clear(0);
  } else {
    unacknowledged(0);
  }
  // Port 1: acknowledged by the low four bits.
  if (c[1]) {
    out(1, c[1]);
    c[5] = c[1] & 0x0F;
    c[0x0B] = 0;
  } else if ((in.ports[1] & 0x0F) == c[5]) {
    clear(1);
  } else {
    unacknowledged(1);
  }
  // Port 2: cleared after four acknowledged passes; requests of $F0 and above are not remembered.
  if (c[2]) {
    c[0x0C] = 4;
    out(2, c[2]);
    if (c[2] < 0xF0) c[6] = c[2];
  } else if (in.ports[2] == c[6]) {
    if (--c[0x0C] == 0) {
      c[0x0C] = 1;
      out(2, 0);
    }
  }
  // Port 3: four requests carry the alternation bit.
  if (c[3]) {
    const uint8_t q = c[3];
    c[7] = q;
    if (q == 0x01 || q == 0x05 || q == 0x06 || q == 0x4A) {
      out(3, (uint8_t)(q | c[0x0F]));
      c[0x0F] ^= 0x80;
      c[0x0D] = 0;
    } else {
      out(3, q);
    }
  } else if ((in.ports[3] & 0x7F) == c[7]) {
    out(3, 0);
    c[7] = 0;
    c[0x0D] = 0;
  } else {
    c[0x0D]++;
    if (c[0x0D] >= 3) {
      out(3, 0);
      c[7] = 0;
      c[0x0D] = 0;
    }
  }
  c[0] = c[1] = c[2] = c[3] = 0;
  return r;
}

// ---- bank $2A ----

// The animation's cells: phase index, step, stage, the wheel stop.
uint8_t s_phase = 4, s_step = 7, s_stage = 0;
bool s_animationFixed = false;

void setupAnimation(std::mt19937 &rng, int run) {
  static const uint8_t kPhase[] = {3, 4, 4, 7, 4, 4, 4, 4, 4, 4, 4, 4};
  static const uint8_t kStep[] = {7, 7, 23, 9, 8, 15, 255, 31, 39, 0, 119, 7};
  static const uint8_t kStage[] = {0, 0, 0, 1, 1, 1, 0, 0x80, 0x81, 1, 1, 0};
  if (!s_animationFixed) {
    s_phase = kPhase[run % 12];
    s_step = kStep[run % 12];
    s_stage = kStage[run % 12];
  }
  *wram(0x100B) = s_phase;
  *wram(0x034A) = s_step;
  *wram(0x034B) = s_stage;
  word(0x1006, (uint16_t)(rng() % 4));
  g_cpu.DB = (uint8_t)(run & 1 ? 0x00 : 0x7E);
  g_cpu.D = run & 2 ? 0x0100 : 0x0000;
}
void setupStage(std::mt19937 &rng, int run) {
  static const uint8_t kStep[] = {0, 8, 16, 24, 23, 3, 40, 200, 9, 0x88};
  *wram(0x034A) = kStep[run % 10];
  *wram(0x034B) = (uint8_t)rng();
  word(0x1006, (uint16_t)(rng() % 4));
  g_cpu.DB = 0x2A;
  g_cpu.D = run & 1 ? 0x0001 : 0x0000;
}
void setupReset(std::mt19937 &rng, int run) {
  word(0x1006, (uint16_t)(rng() % 4));
  *wram(0x034A) = (uint8_t)rng();
  *wram(0x034B) = (uint8_t)rng();
  g_cpu.DB = (uint8_t)(run & 1 ? 0x00 : 0x7E);
  g_cpu.D = run & 2 ? 0x0001 : 0x0000;
}
void setupBlockSets(std::mt19937 &rng, int run) {
  word(0x1006, (uint16_t)(run % 4));
  g_cpu.DB = 0x2A;
  g_cpu.D = run & 4 ? 0x0001 : 0x0000;
  for (uint32_t a = 0; a < 8; a++) *wram(g_cpu.D + a) = (uint8_t)rng();
}
void setupBlocks(std::mt19937 &rng, int run) {
  static const uint16_t kList[] = {0x8300, 0x8308, 0x8310, 0x8318};
  g_cpu.DB = 0x2A;
  g_cpu.D = run & 4 ? 0x0001 : 0x0000;
  for (uint32_t a = 0; a < 8; a++) *wram(g_cpu.D + a) = (uint8_t)rng();
  word(g_cpu.D + 0x08, (uint16_t)(1 + run % 4));
  word(g_cpu.D + 0x0A, kList[run % 4]);
  g_cpu.d = run == 3;
}

const Case kCases[] = {
    {"NMI handler", 0x208003, 3, 3, setupHandler, 1},  // its $80 sequence: see shellCells
    {"IRQ handler", 0x208006, 3, 3, setupHandler, 1, true},
    {"VRAM block", 0x20AFED, 1, 2, setupVramBlock, 4, true},
    {"staged loader", 0x20CFD9, 3, 2, setupLoader, 10, true},
    {"tilemap row", 0x20D117, 3, 2, setupRow, 8, true},
    {"loader restart", 0x20D154, 3, 2, setupRestart, 3, true},
    {"VRAM address step", 0x20D2BE, 3, 2, setupRow, 4, true},
    {"window and colour registers", 0x20F20B, 3, 2, setupPpuCopy, 2, true},
    {"high OAM table", 0x20F64D, 3, 2, setupHighTable, 3, true},
    {"V-blank transfer", 0x20F651, 3, 2, setupTransfer, 8, true},
    {"controllers", 0x20FB5F, 3, 2, setupPads, 6, true},
    {"scroll A", 0x20FBC6, 3, 2, setupScrollModes, 20, true},
    {"scroll B", 0x20FCC0, 3, 2, setupScrollSelections, 24, true},
    {"scroll-step upload", 0x20FF07, 3, 2, setupStepUpload, 4, true},
    {"fixed-point step", 0x20FF4B, 3, 2, setupFixedPoint, 7, true},
    {"random-bit step", 0x22E103, 3, 3, setupShift, 6, true},
    {"sound mailbox", 0x22E677, 3, 3, setupMailbox, 10, true},
    {"animation step", 0x2A8000, 3, 3, setupAnimation, 12, true},
    {"animation stage 0", 0x2A801D, 3, 2, setupStage, 6, true},
    {"animation stage 1", 0x2A8083, 3, 2, setupStage, 10, true},
    {"animation reset", 0x2A810D, 3, 3, setupReset, 4, true},
    {"two block sets", 0x2A817E, 1, 2, setupBlockSets, 5, true},
    {"2x2 blocks", 0x2A8287, 1, 2, setupBlocks, 5, true},
};
const Case &caseNamed(const char *name) { return caseIn(kCases, std::size(kCases), name); }

struct Game4 : Harness {};
struct Game4Sweep : Harness {};

TEST_F(Game4, EachVariantMatchesTheInterpreter) {
  checkVariants(mc, kCases);
}

// The rows game 4 contributes to the dispatch table (banks $20, $22, $2A): each address with
// exactly the variants its documentation lists, $20:CF66 a row without any.
TEST_F(Game4, DispatchRows) {
  struct R { uint32_t address; int state; };  // state -1: no variant at all
  const R kRows[] = {
      {0x208003, 3}, {0x208006, 3}, {0x20AFED, 1}, {0x20CF66, -1}, {0x20CFD9, 3}, {0x20D117, 3},
      {0x20D154, 3}, {0x20D2BE, 3}, {0x20F20B, 3}, {0x20F64D, 3}, {0x20F651, 3}, {0x20FB5F, 3},
      {0x20FBC6, 3}, {0x20FCC0, 3}, {0x20FF07, 3}, {0x20FF4B, 3}, {0x22E103, 3}, {0x22E677, 3},
      {0x2A8000, 3}, {0x2A801D, 3}, {0x2A8083, 3}, {0x2A810D, 3}, {0x2A817E, 1}, {0x2A8287, 1},
  };
  const DispatchEntry *table = synthetic::g_dispatch_table;
  const uint32_t count = synthetic::g_dispatch_table_count;
  for (uint32_t i = 1; i < count; i++) EXPECT_LT(table[i - 1].pc24, table[i].pc24) << "rows ascending, each once";
  for (const R &r : kRows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.address);
    const DispatchEntry *row = nullptr;
    for (uint32_t i = 0; i < count; i++)
      if (table[i].pc24 == r.address) row = &table[i];
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->inline_arg_bytes, 0);
    for (int s = 0; s < 4; s++) EXPECT_EQ(row->variants[s] != nullptr, s == r.state) << "slot " << s;
  }
  // The row without code: no variant in any state, for lookups and for the entry test alike.
  mc.fresh();
  selectCompiled();
  for (int s = 0; s < 4; s++) {
    g_cpu.m = (uint8_t)(s >> 1);
    g_cpu.x = (uint8_t)(s & 1);
    EXPECT_EQ(cpu_dispatch_has_entry(&g_cpu, 0x20CF66), 0);
    EXPECT_EQ(cpu_dispatch_has_entry(&g_cpu, 0x20D154), s == 3);
  }
}

// A return resolved to the row without code runs the interpreter there: $20:CF66's code runs (it
// counts in $1FF0 here) and returns, S ends where the caller's return left it. A return to an
// address with no row at all does the same (it is not left at restoring S and PB): the two cases
// agree, which the second run shows with a table that lacks the row.
TEST_F(Game4, ReturnToTheEmptyRowRunsTheInterpreter) {
  std::vector<DispatchEntry> withoutRow;
  for (uint32_t i = 0; i < synthetic::g_dispatch_table_count; i++)
    if (synthetic::g_dispatch_table[i].pc24 != 0x20CF66) withoutRow.push_back(synthetic::g_dispatch_table[i]);
  ASSERT_EQ(withoutRow.size() + 1, synthetic::g_dispatch_table_count);
  for (bool row : {true, false}) {
    SCOPED_TRACE(row ? "the row without code" : "no row at all");
    mc.fresh();
    g_cpu.PB = 0x20;
    g_cpu.m = g_cpu.x = 1;
    cpu_mirrors_to_p(&g_cpu);
    *wram(0x1FF0) = 0x41;
    // The routine's RTS returns through a frame the test pushes; the return then restores S to the
    // value the resolving return gives.
    g_cpu.S = 0x1F80;
    push8(0x90);
    push8(0x01);
    const uint64_t interp0 = interp816_cycles_total();
    if (row)
      selectCompiled();
    else
      cpu_select_program(withoutRow.data(), (uint32_t)withoutRow.size(), synthetic::g_ram_routine_guards, 1);
    EXPECT_EQ(cpu_dispatch_pc_from(&g_cpu, 0x20CF66, 0x1F80, 0x20F198), 0);
    cpu_select_program(nullptr, 0, nullptr, 0);
    EXPECT_EQ(*wram(0x1FF0), 0x42) << "the code at $20:CF66 ran";
    EXPECT_GT(interp816_cycles_total() - interp0, 0u);
    EXPECT_EQ(g_cpu.S, 0x1F80);
  }
}

// ---- documented behaviour, on both sides ----

TEST_F(Game4, BankTwentyEdgeCases) {
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    {  // $CFD9 idle: returns at once, writes nothing.
      const Case &c = caseNamed("staged loader");
      Outcome o = runCase(mc, c, side, 1, 0);
      for (const BusEvent &e : o.log) EXPECT_FALSE(e.write && e.address >= 0x2000 && e.address < 0x4400) << e.address;
      EXPECT_EQ(o.wram[0x02D3], 0xFF);
      EXPECT_EQ(o.cycles, 4u + 2 + 2 + 3 + 6) << "LDA, CMP, BNE not taken, BRA, RTS";
    }
    {  // $CFD9 with $86: stage 6, then idle; 1536 bytes from $7F:2000 to VRAM $0800.
      Outcome o = runCase(mc, caseNamed("staged loader"), side, 1, 1);
      EXPECT_EQ(o.wram[0x02D3], 0xFF);
      EXPECT_EQ(ioWrites(o, 0x2116), (std::vector<uint8_t>{0x00}));
      EXPECT_EQ(ioWrites(o, 0x2117), (std::vector<uint8_t>{0x08}));
      EXPECT_EQ(ioWrites(o, 0x4304), (std::vector<uint8_t>{0x7F}));
      EXPECT_EQ(ioWrites(o, 0x4305), (std::vector<uint8_t>{0x00}));
      EXPECT_EQ(ioWrites(o, 0x4306), (std::vector<uint8_t>{0x06}));
      EXPECT_EQ(ioWrites(o, 0x420B), (std::vector<uint8_t>{0x01}));
      EXPECT_TRUE(vramHolds(o, 0x0800, 0x12000, 1536));
    }
    for (int run : {4, 5, 6}) {  // other stages: bank, address and VRAM word address from the tables
      SCOPED_TRACE(run);
      Outcome o = runCase(mc, caseNamed("staged loader"), side, 1, run);
      const uint8_t x = (uint8_t)(run - 4);
      const uint16_t d = run == 4 ? 0x0101 : 0;
      const uint16_t vram = romWord(0x20CFC7 + 2 * romByte(0x20CFC2 + x));
      EXPECT_EQ(ioWrites(o, 0x2115), (std::vector<uint8_t>{0x80}));
      EXPECT_EQ(ioWrites(o, 0x2116), (std::vector<uint8_t>{(uint8_t)vram}));
      EXPECT_EQ(ioWrites(o, 0x2117), (std::vector<uint8_t>{(uint8_t)(vram >> 8)}));
      EXPECT_EQ(ioWrites(o, 0x4304), (std::vector<uint8_t>{romByte(0x20CF72 + x)}));
      EXPECT_EQ(ioWrites(o, 0x4303), (std::vector<uint8_t>{romByte(0x20CF9A + x)}));
      EXPECT_EQ(ioWrites(o, 0x4302), (std::vector<uint8_t>{0x00}));
      EXPECT_EQ(ioWrites(o, 0x4306), (std::vector<uint8_t>{0x08}));
      EXPECT_EQ(o.wram[d + 0x0B] | o.wram[d + 0x0C] << 8, 0x0800);
      EXPECT_EQ(o.wram[0x02D3], x + 1);
    }
    {  // $D154: one block of 17 cycles; a direct-page operand costs one more with D's low byte set.
      for (int run = 0; run < 3; run++) {
        Outcome o = runCase(mc, caseNamed("loader restart"), side, 2, run);
        EXPECT_EQ(o.cycles, run == 2 ? 18u : 17u) << "D = " << (run == 2 ? "$0A01" : "$0000/$2100");
        EXPECT_EQ(o.wram[0x02D3], 0x80);
      }
    }
    for (int run = 0; run < 8; run++) {  // $D117 and $D2BE: the row, the counter, the address step
      SCOPED_TRACE(run);
      const Case &c = caseNamed("tilemap row");
      mc.fresh();
      prepare(c, 3, run);
      const uint16_t d = g_cpu.D;
      const uint8_t count = *wram(d + 0x44), hi = *wram(d + 0x46), lo = *wram(d + 0x47), row43 = *wram(d + 0x43);
      const bool decimal = g_cpu.d;
      Outcome o = runCase(mc, c, side, 3, run);
      std::vector<std::pair<uint16_t, uint8_t>> want;
      portWord(&want, 0x2116, (uint16_t)(hi << 8 | lo));
      for (int i = 0; i < 32; i++) portWord(&want, 0x2118, 0x085C);
      EXPECT_TRUE(samePort(vramPort(o), want));
      EXPECT_EQ(o.wram[d + 0x44], (uint8_t)(count - 1));
      if ((uint8_t)(count - 1) & 0x80) {  // turned negative: the row counter, no address step
        EXPECT_EQ(o.wram[d + 0x43], (uint8_t)(row43 + 1));
        EXPECT_EQ(o.wram[d + 0x46], hi);
        EXPECT_EQ(o.wram[d + 0x47], lo);
      } else if (!decimal) {  // $D2BE: 32 words on, $14-$17 wrapping to $18
        EXPECT_EQ(o.wram[d + 0x43], row43);
        uint16_t w = (uint16_t)((hi << 8 | lo) + 0x20);
        if ((w >> 8) >= 0x14 && (w >> 8) <= 0x17) w = (uint16_t)(0x1800 | (w & 0x1F));
        EXPECT_EQ(o.wram[d + 0x46], w >> 8);
        EXPECT_EQ(o.wram[d + 0x47], w & 0xFF);
      }
    }
    for (int run = 0; run < 2; run++) {  // $F20B: fourteen registers in the documented order; D kept
      const Case &c = caseNamed("window and colour registers");
      mc.fresh();
      prepare(c, 4, run);
      const uint16_t d = g_cpu.D;
      Outcome o = runCase(mc, c, side, 4, run);
      const uint16_t kReg[] = {0x2123, 0x2124, 0x2125, 0x2130, 0x2131, 0x2132, 0x2132,
                               0x2132, 0x212C, 0x212D, 0x212E, 0x212F, 0x2106, 0x2105};
      const uint16_t kSrc[] = {0x0200, 0x0201, 0x0202, 0x0203, 0x0204, 0x0205, 0x0206,
                               0x0207, 0x0208, 0x0209, 0x020A, 0x020B, 0x020D, 0x020C};
      std::vector<std::pair<uint16_t, uint8_t>> got, want;
      for (const BusEvent &e : o.log)
        if (e.write && e.address >= 0x2100 && e.address < 0x2140) got.push_back({e.address, e.value});
      for (int i = 0; i < 14; i++) want.push_back({kReg[i], o.wram[kSrc[i]]});
      EXPECT_TRUE(samePort(got, want));
      EXPECT_EQ(o.cpu.D, d);
      EXPECT_EQ(o.cycles, 122u);
    }
    for (int run : {0, 2}) {  // $F64D: the high OAM table packed, then the OAM DMA
      SCOPED_TRACE(run);
      const Case &c = caseNamed("high OAM table");
      mc.fresh();
      prepare(c, 5, run);
      const uint16_t d = g_cpu.D;
      Outcome o = runCase(mc, c, side, 5, run);
      for (int b = 0; b < 32; b++) {
        const uint8_t *v = &o.wram[0x0A20 + 4 * b];
        EXPECT_EQ(o.wram[0x0A00 + b], v[0] | v[1] << 2 | v[2] << 4 | v[3] << 6) << b;
      }
      EXPECT_EQ(ioWrites(o, 0x4300), (std::vector<uint8_t>{0x00}));
      EXPECT_EQ(ioWrites(o, 0x4301), (std::vector<uint8_t>{0x04}));
      EXPECT_EQ(ioWrites(o, 0x4302), (std::vector<uint8_t>{0x00}));
      EXPECT_EQ(ioWrites(o, 0x4303), (std::vector<uint8_t>{0x08}));
      EXPECT_EQ(ioWrites(o, 0x4304), (std::vector<uint8_t>{0x00}));
      EXPECT_EQ(ioWrites(o, 0x4305), (std::vector<uint8_t>{0x20}));
      EXPECT_EQ(ioWrites(o, 0x4306), (std::vector<uint8_t>{0x02}));
      EXPECT_EQ(ioWrites(o, 0x2102), (std::vector<uint8_t>{0x00}));
      EXPECT_EQ(ioWrites(o, 0x420B), (std::vector<uint8_t>{0x01}));
      EXPECT_EQ(o.cpu.D, d);
      EXPECT_TRUE(std::equal(o.wram.begin() + 0x0800, o.wram.begin() + 0x0A20, o.video.begin() + 512))
          << "OAM and its high table are the 544 bytes from $0800";
    }
    for (int run = 0; run < 4; run++) {  // $F651: the twelve blocks, the fill of $5000, then the tail
      SCOPED_TRACE(run);
      const Case &c = caseNamed("V-blank transfer");
      mc.fresh();
      prepare(c, 12, run);
      const uint16_t d = g_cpu.D;
      std::vector<uint8_t> start(g_ram, g_ram + 0x20000);
      Outcome o = runCase(mc, c, side, 12, run);
      if (run & 1) {
        EXPECT_EQ(ioWrites(o, 0x2117).front(), 0x60) << "the blocks start at VRAM word address $6000";
        for (int b = 0; b < 12; b++) {
          const uint16_t from = (uint16_t)(start[0x0220 + 2 * b] | start[0x0221 + 2 * b] << 8);
          EXPECT_TRUE(vramHolds(o, 0x6000 + 32 * b, 0x00000 + from, 64)) << "block " << b;
        }
        EXPECT_EQ(o.wram[0x0238], 0);
      }
      if (run & 2) {
        bool filled = true;
        for (uint32_t w = 0x5000; w < 0x5300; w++) filled &= vramWord(o, w) == 0x21FF;
        EXPECT_TRUE(filled) << "VRAM from $5000 filled with $21FF";
        EXPECT_EQ(o.wram[0x02D1], 1);
        EXPECT_EQ(ramWord(o, 0x0002), 0x21FF);
      }
      EXPECT_EQ(o.cpu.D, d);
      EXPECT_EQ(o.cpu.DB, 0);
      EXPECT_EQ(ioWrites(o, 0x2115).front(), 0x80);
    }
    for (int run = 0; run < 6; run++) {  // $FB5F: current, newly pressed, previous; dp $17/$18
      SCOPED_TRACE(run);
      const Case &c = caseNamed("controllers");
      mc.fresh();
      prepare(c, 6, run);
      const uint16_t d = g_cpu.D;
      std::vector<uint8_t> before(g_ram, g_ram + 0x20000);
      Script script = g_script;
      const uint8_t pad[2] = {g_sram[0x1FF4], g_sram[0x1FF6]};
      Outcome o = runCase(mc, c, side, 6, run);
      EXPECT_EQ(ioWrites(o, 0x4016), (std::vector<uint8_t>{0x00}));
      auto padByte = [&](int p, int high) -> int {
        const uint16_t r = (uint16_t)(0x4218 + pad[p] + high);
        return script.reads.count(r) ? script.reads[r][0] : -1;
      };
      for (int p = 0; p < 2; p++) {
        if (padByte(p, 0) < 0) continue;  // an index past the pads reads other registers
        const uint8_t cur[2] = {(uint8_t)padByte(p, 0), (uint8_t)padByte(p, 1)};
        const uint8_t curCell[2] = {(uint8_t)(0xF4 + p), (uint8_t)(0xF2 + p)};
        const uint8_t newCell[2] = {(uint8_t)(0xF8 + p), (uint8_t)(0xF6 + p)};
        const uint8_t oldCell[2] = {(uint8_t)(0xFC + p), (uint8_t)(0xFA + p)};
        for (int h = 0; h < 2; h++) {
          const uint8_t prev = before[(d + oldCell[h]) & 0xFFFF];
          EXPECT_EQ(o.wram[(d + curCell[h]) & 0xFFFF], cur[h]);
          EXPECT_EQ(o.wram[(d + newCell[h]) & 0xFFFF], (cur[h] ^ prev) & cur[h]);
          EXPECT_EQ(o.wram[(d + oldCell[h]) & 0xFFFF], cur[h]);
        }
      }
      const int p = o.wram[0x0726] ? 1 : 0;
      EXPECT_EQ(o.wram[(d + 0x17) & 0xFFFF], o.wram[(d + 0xF2 + p) & 0xFFFF]);
      EXPECT_EQ(o.wram[(d + 0x18) & 0xFFFF], o.wram[(d + 0xF6 + p) & 0xFFFF]);
    }
    {  // $FB5F twice with the same buttons held: nothing newly pressed the second time.
      const Case &c = caseNamed("controllers");
      Outcome first = runCase(mc, c, side, 7, 0);
      mc.fresh();
      prepare(c, 7, 0);
      const uint16_t d = g_cpu.D;
      for (uint32_t a = 0xF2; a <= 0xFD; a++) *wram(d + a) = first.wram[d + a];
      Outcome second;
      const uint64_t cycles0 = g_cpu.cycles, clock0 = g_cpu.master_clock;
      cpu_set_bus_script_hook(scriptHook);
      if (side == Side::Compiled) {
        selectCompiled();
        second.result = synthetic::bank_20_FB5F_M1X1(&g_cpu);
      } else {
        second.result = interp_tier_run_call_frame(&g_cpu, c.target, 0x009000, 2, nullptr);
      }
      cpu_set_bus_script_hook(nullptr);
      cpu_select_program(nullptr, 0, nullptr, 0);
      collect(&second, cycles0, clock0);
      EXPECT_EQ(second.result, 0);
      for (uint32_t a : {0xF6u, 0xF7u, 0xF8u, 0xF9u}) EXPECT_EQ(second.wram[d + a], 0) << a;
      EXPECT_EQ(second.wram[d + 0xF4], first.wram[d + 0xF4]);
    }
    for (int run : {0, 2, 7, 10}) {  // $FBC6: BG3 by the mode byte ($08, $09, then two others)
      SCOPED_TRACE(run);
      const Case &c = caseNamed("scroll A");
      mc.fresh();
      prepare(c, 14, run);
      std::vector<uint8_t> s(g_ram, g_ram + 0x20000);
      Outcome o = runCase(mc, c, side, 14, run);
      const uint16_t h = (uint16_t)(s[0x0210] | s[0x0211] << 8);
      const uint16_t v = (uint16_t)((s[0x0218] | s[0x0219] << 8) + 0x11);  // d is clear in these runs
      EXPECT_EQ(ioWrites(o, 0x210D), (std::vector<uint8_t>{s[0x0210], s[0x0211]}));
      EXPECT_EQ(ioWrites(o, 0x2110), (std::vector<uint8_t>{s[0x0218], s[0x0219]}));
      if (s[0x0100] == 0x08) {
        EXPECT_EQ(ioWrites(o, 0x2111), (std::vector<uint8_t>{(uint8_t)(h >> 3), (uint8_t)(h >> 11)}));
        EXPECT_EQ(ioWrites(o, 0x2112), (std::vector<uint8_t>{0x17, 0x00}));
      } else if (s[0x0100] == 0x09) {
        EXPECT_EQ(ioWrites(o, 0x2111), (std::vector<uint8_t>{(uint8_t)(h >> 2), (uint8_t)(h >> 10)}));
        EXPECT_EQ(ioWrites(o, 0x2112), (std::vector<uint8_t>{(uint8_t)v, (uint8_t)(v >> 8)}));
      } else {
        EXPECT_TRUE(ioWrites(o, 0x2111).empty()) << "other modes leave BG3 alone";
        EXPECT_TRUE(ioWrites(o, 0x2112).empty());
      }
    }
    for (int run : {0, 6}) {  // $FCC0: the stepped layer through $FF4B, BG2 (run 0) or BG3 (run 6)
      SCOPED_TRACE(run);
      const Case &c = caseNamed("scroll B");
      mc.fresh();
      prepare(c, 15, run);
      const uint32_t v = *wram(0x0352) | *wram(0x0353) << 8 | *wram(0x0354) << 16;
      const uint32_t stepped = (v + (uint32_t)((int8_t)*wram(0x0351) * 16)) & 0xFFFFFF;
      Outcome o = runCase(mc, c, side, 15, run);
      const std::vector<uint8_t> want{(uint8_t)(stepped >> 8), (uint8_t)(stepped >> 16)};
      EXPECT_EQ(ioWrites(o, run == 0 ? 0x210F : 0x2111), want);
      if (run == 0) {
        EXPECT_EQ(ioWrites(o, 0x2110), (std::vector<uint8_t>{0x3F, 0x00}));
      }
    }
    {  // $FF07: $0210 = $F5, $0211 = 0, d clear: the carry makes $0211 odd, so VRAM $0480.
      Outcome o = runCase(mc, caseNamed("scroll-step upload"), side, 8, 0);
      EXPECT_EQ(o.wram[0x0210], 0x05);
      EXPECT_EQ(o.wram[0x0211], 0x01);
      EXPECT_EQ(ioWrites(o, 0x2116), (std::vector<uint8_t>{0x80}));
      EXPECT_EQ(ioWrites(o, 0x2117), (std::vector<uint8_t>{0x04}));
      EXPECT_EQ(ioWrites(o, 0x4304), (std::vector<uint8_t>{0x7F}));
      EXPECT_EQ(ioWrites(o, 0x4303), (std::vector<uint8_t>{0xA0}));
      EXPECT_EQ(ioWrites(o, 0x4306), (std::vector<uint8_t>{0x04}));
      EXPECT_EQ(o.wram[0x02BB], 0);
      EXPECT_TRUE(vramHolds(o, 0x0480, 0x1A000, 1024));
    }
    for (int run = 0; run < 6; run++) {  // $FF4B: the 24-bit value grows by the signed 4.4 step
      SCOPED_TRACE(run);
      const Case &c = caseNamed("fixed-point step");
      mc.fresh();
      prepare(c, 9, run);
      const int8_t step = (int8_t)*wram(0x0351);
      const uint32_t v = *wram(0x0352) | *wram(0x0353) << 8 | *wram(0x0354) << 16;
      Outcome o = runCase(mc, c, side, 9, run);
      const uint32_t got = o.wram[0x0352] | o.wram[0x0353] << 8 | o.wram[0x0354] << 16;
      EXPECT_EQ(got, (v + (uint32_t)(step * 16)) & 0xFFFFFF);
    }
  }
}

TEST_F(Game4, BankTwentyTwoEdgeCases) {
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    for (int run = 0; run < 6; run++) {  // the 80-bit shift register, stepped once
      SCOPED_TRACE(run);
      const Case &c = caseNamed("random-bit step");
      mc.fresh();
      prepare(c, 10, run);
      uint8_t r[10];
      for (int i = 0; i < 10; i++) r[i] = *wram(0x0782 + i);
      const uint16_t d = g_cpu.D;
      Outcome o = runCase(mc, c, side, 10, run);
      unsigned carry = ((r[0] ^ r[1]) >> 1) & 1;
      for (int i = 0; i < 10; i++) {
        EXPECT_EQ(o.wram[0x0782 + i], (uint8_t)(carry << 7 | r[i] >> 1)) << i;
        carry = r[i] & 1;
      }
      EXPECT_EQ(o.cpu.c, carry) << "bit 0 of the old $078B";
      EXPECT_EQ(o.wram[d], r[0] & 0x02);
      if (run < 2) {  // $0782 = $02 with $0783 = $00, then $02: the new top bit 1, then 0
        EXPECT_EQ(o.wram[0x0782] & 0x80, run == 0 ? 0x80 : 0x00);
      }
      // 22, then the SEC block (2) or the taken branch (1), then 66; two direct-page operands.
      const bool feedback = (r[0] ^ r[1]) & 2;
      EXPECT_EQ(o.cycles, 22u + (feedback ? 2u : 1u) + 66u + ((d & 0xFF) ? 2u : 0u));
    }
    for (int run = 0; run < 10; run++) {  // the mailbox against its description, random states
      SCOPED_TRACE(run);
      const Case &c = caseNamed("sound mailbox");
      mc.fresh();
      prepare(c, 11, run);
      const MailboxPass want = mailboxPass(s_mailbox);
      Outcome o = runCase(mc, c, side, 11, run);
      std::vector<std::pair<uint16_t, uint8_t>> got;
      for (const BusEvent &e : o.log)
        if (e.write && e.address >= 0x2140 && e.address <= 0x2143) got.push_back({e.address, e.value});
      EXPECT_EQ(got, want.writes);
      for (int i = 0; i < 16; i++)
        if (i != 8 && i != 9 && i != 14) {
          EXPECT_EQ(o.wram[0x1200 + i], want.cells[i]) << "$" << std::hex << 0x1200 + i;
        }
      for (int i : {8, 9, 14}) EXPECT_EQ(o.wram[0x1200 + i], s_mailbox.cells[i]) << "untouched";
    }
    // Sequences of passes, each starting from the mailbox the previous one left.
    struct Step { uint8_t request[4]; uint8_t ports[4]; };
    typedef std::vector<std::pair<uint16_t, uint8_t>> Writes;
    auto passes = [&](Mailbox start, const std::vector<Step> &steps, std::vector<Writes> *writes) {
      Mailbox m = start;
      s_mailboxFixed = true;
      for (size_t k = 0; k < steps.size(); k++) {
        for (int p = 0; p < 4; p++) {
          m.cells[p] = steps[k].request[p];
          m.ports[p] = steps[k].ports[p];
        }
        s_mailbox = m;
        Outcome o = runCase(mc, caseNamed("sound mailbox"), side, 12, 0);
        std::vector<std::pair<uint16_t, uint8_t>> w;
        for (const BusEvent &e : o.log)
          if (e.write && e.address >= 0x2140 && e.address <= 0x2143) w.push_back({e.address, e.value});
        writes->push_back(w);
        for (int i = 0; i < 16; i++) m.cells[i] = o.wram[0x1200 + i];
        for (int p = 0; p < 4; p++) EXPECT_EQ(m.cells[p], 0) << "request bytes cleared";
      }
      s_mailboxFixed = false;
      return m;
    };
    auto only = [](const std::vector<std::pair<uint16_t, uint8_t>> &v, uint16_t reg) {
      std::vector<uint8_t> r;
      for (const auto &e : v)
        if (e.first == reg) r.push_back(e.second);
      return r;
    };
    Mailbox quiet{};
    {  // port 0: no request, last value $12, never acknowledged: cleared on the third pass
      Mailbox m = quiet;
      m.cells[4] = 0x12;
      m.cells[7] = 0x33;  // port 3 kept busy the same way: its counter runs beside
      std::vector<Writes> w;
      const Step idle = {{0, 0, 0, 0}, {0, 0, 0, 0}};
      Mailbox end = passes(m, {idle, idle, idle}, &w);
      ASSERT_EQ(w.size(), 3u);
      EXPECT_TRUE(only(w[0], 0x2140).empty());
      EXPECT_TRUE(only(w[1], 0x2140).empty());
      EXPECT_EQ(only(w[2], 0x2140), (std::vector<uint8_t>{0x00}));
      EXPECT_EQ(end.cells[4], 0);
      EXPECT_EQ(end.cells[0x0A], 0);
      EXPECT_EQ(end.cells[7], 0);
    }
    {  // port 0: a new request while the last one was never acknowledged goes out at once
      Mailbox m = quiet;
      m.cells[4] = 0x12;
      m.cells[0x0A] = 2;
      std::vector<Writes> w;
      Mailbox end = passes(m, {{{0x34, 0, 0, 0}, {0x00, 0, 0, 0}}}, &w);
      EXPECT_EQ(only(w[0], 0x2140), (std::vector<uint8_t>{0x34}));
      EXPECT_EQ(end.cells[0x0A], 0);
      EXPECT_EQ(end.cells[4], 0x34);
    }
    {  // port 1: request $37 acknowledged by any value with the low nibble 7
      Mailbox m = quiet;
      std::vector<Writes> w;
      Mailbox end = passes(m, {{{0, 0x37, 0, 0}, {0, 0x00, 0, 0}}, {{0, 0, 0, 0}, {0, 0xA7, 0, 0}}}, &w);
      EXPECT_EQ(only(w[0], 0x2141), (std::vector<uint8_t>{0x37}));
      EXPECT_EQ(only(w[1], 0x2141), (std::vector<uint8_t>{0x00}));
      EXPECT_EQ(end.cells[5], 0);
    }
    {  // port 2: $F5 is sent but the earlier request stays the one acknowledgement is judged by
      Mailbox m = quiet;
      m.cells[6] = 0x21;
      std::vector<Writes> w;
      Mailbox end = passes(m, {{{0, 0, 0xF5, 0}, {0, 0, 0, 0}}}, &w);
      EXPECT_EQ(only(w[0], 0x2142), (std::vector<uint8_t>{0xF5}));
      EXPECT_EQ(end.cells[6], 0x21);
      EXPECT_EQ(end.cells[0x0C], 4);
    }
    {  // port 3: $05 twice alternates the top bit; $07 twice does not
      Mailbox m = quiet;
      std::vector<Writes> w;
      Mailbox end = passes(m, {{{0, 0, 0, 0x05}, {0, 0, 0, 0}}, {{0, 0, 0, 0x05}, {0, 0, 0, 0}},
                               {{0, 0, 0, 0x07}, {0, 0, 0, 0}}, {{0, 0, 0, 0x07}, {0, 0, 0, 0}}}, &w);
      const uint8_t kWant[] = {0x05, 0x85, 0x07, 0x07};
      for (int k = 0; k < 4; k++) EXPECT_EQ(only(w[k], 0x2143), (std::vector<uint8_t>{kWant[k]})) << k;
      EXPECT_EQ(end.cells[0x0F], 0x00);
    }
  }
}

TEST_F(Game4, BankTwentyAEdgeCases) {
  std::vector<uint8_t> pristine = g_rom;
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    const Case &step = caseNamed("animation step");
    auto run8000 = [&](uint8_t phase, uint8_t stepCount, uint8_t stage, CpuState *before) {
      s_animationFixed = true;
      s_phase = phase;
      s_step = stepCount;
      s_stage = stage;
      mc.fresh();
      prepare(step, 13, 1);
      *before = g_cpu;
      Outcome o = runCase(mc, step, side, 13, 1);
      s_animationFixed = false;
      return o;
    };
    CpuState before;
    {  // $100B = 3: nothing happens
      Outcome o = run8000(3, 0x11, 0, &before);
      EXPECT_EQ(o.wram[0x034A], 0x11);
      EXPECT_EQ(o.cpu.X, before.X);
      EXPECT_EQ(o.cpu.S, (uint16_t)(before.S + 3));
      EXPECT_TRUE(vramPort(o).empty());
    }
    for (uint8_t stepCount : {7, 23}) {  // stage 0 at step 8 and 24; 24 also blanks and moves on
      SCOPED_TRACE(stepCount);
      Outcome o = run8000(4, stepCount, 0, &before);
      const uint16_t sel = ramWord(o, 0x1006);
      const uint16_t x = (uint16_t)((((stepCount + 1) & 0x18) * 2) | ((sel & 0x0F) * 2));
      EXPECT_EQ(x & 0x30, stepCount == 7 ? 0x10 : 0x30);
      const uint16_t a = romWord(0x2A80C5 + x), b = romWord(0x2A80CD + x);
      const uint16_t words[4] = {a, b, (uint16_t)(a + 1), (uint16_t)(b + 1)};
      std::vector<std::pair<uint16_t, uint8_t>> want;
      twoSets(&want, sel, words);
      if (stepCount == 23) {
        const uint16_t blank[4] = {0x00FC, 0x00FC, 0x00FC, 0x00FC};
        const uint16_t bx = (uint16_t)((sel * 2) & 0x1E);
        blocks2x2(&want, romWord(0x2A82B2 + bx), romWord(0x2A8105 + bx), blank);
      }
      EXPECT_TRUE(samePort(vramPort(o), want));
      EXPECT_EQ(o.wram[0x034A], stepCount == 7 ? 8 : 0);
      EXPECT_EQ(o.wram[0x034B], stepCount == 7 ? 0 : 1);
      EXPECT_EQ(o.cpu.X, before.X);
      EXPECT_EQ(o.cpu.DB, before.DB);
    }
    {  // stage 1, $034A 9 -> 10: no drawing
      Outcome o = run8000(4, 9, 1, &before);
      EXPECT_EQ(o.wram[0x034A], 10);
      EXPECT_TRUE(vramPort(o).empty());
    }
    {  // stage 1, $034A 15 -> 16: one set of blocks from the rows $034A selects
      Outcome o = run8000(4, 15, 1, &before);
      const uint16_t sel = ramWord(o, 0x1006);
      const uint8_t dp0 = (uint8_t)((16 * 2) & 0x30);
      const uint16_t sum = (uint16_t)((sel & 0xFF) * 2 + dp0);
      const uint8_t y = (uint8_t)sum;
      const uint8_t x = (uint8_t)((16 >> 4) & 0x06);
      const uint16_t a = romWord(0x2A80C5 + y), b = romWord(0x2A80CD + y);
      const uint16_t words[4] = {a, b, (uint16_t)(a + 1), (uint16_t)(b + 1)};
      std::vector<std::pair<uint16_t, uint8_t>> want;
      blocks2x2(&want, romWord(0x2A82B2 + x), romWord(0x2A8105 + x), words);
      EXPECT_TRUE(samePort(vramPort(o), want));
      EXPECT_EQ(o.wram[0x034A], 16);
      EXPECT_EQ(o.wram[0x034B], 1);
    }
    {  // stage 2: past the table, the interpreter calls the word at $2A:801D in bank $2A
      const uint16_t target = romWord(0x2A801D);
      ASSERT_LT(target, 0x2000) << "the word must lead into work RAM for this case";
      s_animationFixed = true;
      s_phase = 4;
      s_step = 3;
      s_stage = 2;
      mc.fresh();
      prepare(step, 14, 1);
      before = g_cpu;
      *wram(target) = 0xEE;  // INC $1FF1, RTS
      *wram(target + 1) = 0xF1;
      *wram(target + 2) = 0x1F;
      *wram(target + 3) = 0x60;
      Outcome o;
      const uint64_t c0 = g_cpu.cycles, k0 = g_cpu.master_clock;
      cpu_set_bus_script_hook(scriptHook);
      if (side == Side::Compiled) {
        selectCompiled();
        o.result = synthetic::bank_2A_8000_M1X1(&g_cpu);
        g_cpu.PB = 0;
      } else {
        o.result = interp_tier_run_call_frame(&g_cpu, step.target, 0x009000, 3, nullptr);
      }
      cpu_set_bus_script_hook(nullptr);
      cpu_select_program(nullptr, 0, nullptr, 0);
      collect(&o, c0, k0);
      s_animationFixed = false;
      EXPECT_EQ(o.result, 0);
      EXPECT_EQ(o.wram[0x1FF1], 1) << "the code at the table word ran";
      EXPECT_EQ(o.wram[0x034A], 4);
      EXPECT_EQ(o.cpu.X, before.X);
      EXPECT_EQ(o.cpu.DB, before.DB);
      EXPECT_EQ(o.cpu.S, (uint16_t)(before.S + 3));
    }
    for (int run = 0; run < 4; run++) {  // $8287 with dp $08 = n writes 4n words
      SCOPED_TRACE(run);
      const Case &c = caseNamed("2x2 blocks");
      mc.fresh();
      prepare(c, 15, run);
      const uint16_t d = g_cpu.D;
      uint16_t w[4];
      for (int i = 0; i < 4; i++) w[i] = (uint16_t)(*wram(d + 2 * i) | *wram(d + 2 * i + 1) << 8);
      const uint16_t list = (uint16_t)(*wram(d + 0x0A) | *wram(d + 0x0B) << 8);
      const bool decimal = g_cpu.d;
      Outcome o = runCase(mc, c, side, 15, run);
      if (!decimal) {
        std::vector<std::pair<uint16_t, uint8_t>> want;
        blocks2x2(&want, list, (uint16_t)(1 + run), w);
        EXPECT_TRUE(samePort(vramPort(o), want));
      }
      EXPECT_EQ(vramPort(o).size(), (size_t)(12 * (1 + run)));
      EXPECT_EQ(ramWord(o, d + 0x08), 0);
    }
    for (int run = 0; run < 2; run++) {  // $810D: blank sets, the 24 restored words, counters 0
      SCOPED_TRACE(run);
      const Case &c = caseNamed("animation reset");
      mc.fresh();
      prepare(c, 16, run);
      const CpuState start = g_cpu;
      Outcome o = runCase(mc, c, side, 16, run);
      const uint16_t sel = ramWord(o, 0x1006);
      const uint16_t blank[4] = {0x00FC, 0x00FC, 0x00FC, 0x00FC};
      std::vector<std::pair<uint16_t, uint8_t>> want;
      twoSets(&want, sel, blank);
      const uint16_t fill = romWord(0x2A8156 + ((sel * 2) & 0x1E));
      for (int i = 0; i < 24; i++) {
        portWord(&want, 0x2116, romWord(0x2A82BA + 2 * i));
        portWord(&want, 0x2118, fill);
      }
      EXPECT_TRUE(samePort(vramPort(o), want));
      EXPECT_EQ(ioWrites(o, 0x2115), (std::vector<uint8_t>{0x80}));
      EXPECT_EQ(o.wram[0x034A], 0);
      EXPECT_EQ(o.wram[0x034B], 0);
      EXPECT_EQ(o.cpu.X, start.X);
      EXPECT_EQ(o.cpu.Y, start.Y);
      EXPECT_EQ(o.cpu.DB, start.DB);
      EXPECT_EQ(o.cpu.m, 1);
    }
  }
  g_rom = pristine;
}

// Entered in widths it has no variant for, a routine's alias hands it to the interpreter, with
// the result of a run without compiled code. (Routines whose bytes decode alike in those widths.)
TEST_F(Game4, AliasInOtherWidthsRunsTheInterpreter) {
  struct A { Case c; void (*alias)(CpuState *); };
  const A kAliases[] = {
      {{"VRAM address step, 16-bit index", 0x20D2BE, 2, 2, setupRow, 1}, synthetic::bank_20_D2BE},
      {{"random-bit step, 16-bit index", 0x22E103, 2, 3, setupShift, 1}, synthetic::bank_22_E103},
      {{"animation step, 16-bit index", 0x2A8000, 2, 3, setupAnimation, 1}, synthetic::bank_2A_8000},
  };
  for (const A &a : kAliases) {
    SCOPED_TRACE(a.c.name);
    Outcome interpreted = runCase(mc, a.c, Side::Interpreted, 21, 0);
    mc.fresh();
    prepare(a.c, 21, 0);
    Outcome o;
    const uint64_t c0 = g_cpu.cycles, k0 = g_cpu.master_clock, i0 = interp816_cycles_total();
    const uint64_t bounces = g_interp_bridge_bounces;
    cpu_set_bus_script_hook(scriptHook);
    selectCompiled();
    a.alias(&g_cpu);
    cpu_select_program(nullptr, 0, nullptr, 0);
    cpu_set_bus_script_hook(nullptr);
    collect(&o, c0, k0);
    o.result = 0;
    EXPECT_GT(interp816_cycles_total() - i0, 0u) << "the interpreter ran it";
    EXPECT_EQ(g_interp_bridge_bounces, bounces) << "no compiled variant was entered";
    for (const std::string &s : differences(o, interpreted)) ADD_FAILURE() << s;
  }
}

// Inside a scheduler-mode interpreter run the IRQ handler yields in its header: nothing of it
// runs and the interpreter resumes at $20:8006. A routine without the test runs through.
TEST_F(Game4, SchedulerTestOfTheIrqHandler) {
  const Case &c = caseNamed("IRQ handler");
  mc.fresh();
  prepare(c, 19, 0);
  const CpuState before = g_cpu;
  cpu_set_bus_script_hook(scriptHook);
  selectCompiled();
  s_lle_sched_depth = 1;
  EXPECT_EQ(synthetic::bank_20_8006_M1X1(&g_cpu), kInterpYield);
  s_lle_sched_depth = 0;
  cpu_select_program(nullptr, 0, nullptr, 0);
  cpu_set_bus_script_hook(nullptr);
  EXPECT_EQ(s_lle_unwind_pc24, 0x208006u);
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_TRUE(g_script.log.empty());
  EXPECT_EQ(g_cpu.S, before.S);
  EXPECT_EQ(g_cpu.PB, before.PB);
  EXPECT_EQ(g_cpu.cycles, before.cycles);

  mc.fresh();
  prepare(caseNamed("loader restart"), 19, 0);
  selectCompiled();
  s_lle_sched_depth = 1;
  EXPECT_EQ(synthetic::bank_20_D154_M1X1(&g_cpu), 0);
  s_lle_sched_depth = 0;
  cpu_select_program(nullptr, 0, nullptr, 0);
  EXPECT_EQ(*wram(0x02D3), 0x80);
}

// Through the FastROM mirror with MEMSEL on a cycle of $20:D154 costs 6 master clocks; with
// MEMSEL off, 8, also at $A0:D154.
TEST_F(Game4, FastRomClocks) {
  for (int memsel = 0; memsel < 2; memsel++) {
    SCOPED_TRACE(memsel);
    mc.fresh();
    cpu_write8(&g_cpu, 0x00, 0x420D, (uint8_t)memsel);
    ASSERT_EQ(g_memsel, memsel);
    prepare(caseNamed("loader restart"), 23, 0);
    g_cpu.PB = 0xA0;
    const uint64_t cycles0 = g_cpu.cycles, clock0 = g_cpu.master_clock;
    selectCompiled();
    EXPECT_EQ(synthetic::bank_20_D154_M1X1(&g_cpu), 0);
    cpu_select_program(nullptr, 0, nullptr, 0);
    EXPECT_EQ(g_cpu.cycles - cycles0, 17u);
    EXPECT_EQ(g_cpu.master_clock - clock0, (memsel ? 6u : 8u) * 17u);
  }
}

// ---- deadline sweep ----

TEST_F(Game4Sweep, EveryYieldPointMatchesTheInterpreter) {
  const std::vector<uint8_t> pristine = g_rom;
  // Near routines of bank $20 are reached through the image's long-call stubs at $20:9000-$902D.
  const Case kSweeps[] = {
      {"tilemap row via $9000", 0x209000, 3, 3, setupRow, 1},
      {"staged loader via $9004", 0x209004, 3, 3, setupLoader, 6},
      {"controllers via $9008", 0x209008, 3, 3, setupPads, 3},
      {"scroll-step upload via $900C", 0x20900C, 3, 3, setupStepUpload, 0},
      {"high OAM table via $9018", 0x209018, 3, 3, setupHighTable, 0},
      caseNamed("random-bit step"),
      caseNamed("sound mailbox"),
      caseNamed("animation step"),
      caseNamed("animation reset"),
      {"scroll A via $9020", 0x209020, 3, 3, setupScrollModes, 0},
      {"scroll A, mode $20, via $9020", 0x209020, 3, 3, setupScrollModes, 0},
      {"scroll B, stepped BG2, via $9024", 0x209024, 3, 3, setupScrollSelections, 0},
      {"scroll B, stepped BG3, via $9024", 0x209024, 3, 3, setupScrollSelections, 0},
      {"V-blank transfer via $9028", 0x209028, 3, 3, setupTransfer, 0},
  };
  const int kRun[] = {1, 6, 3, 0, 0, 0, 3, 2, 0, 1, 3, 9, 6, 7};
  const int kPoints[] = {12, 8, 6, 4, 12, 4, 12, 12, 12, 12, 12, 12, 12, 16};
  for (size_t i = 0; i < std::size(kSweeps); i++) {
    SCOPED_TRACE(kSweeps[i].name);
    EXPECT_GT(sweep(mc, kSweeps[i], kRun[i], true, kPoints[i]), 0);
    g_rom = pristine;
  }
}

}  // namespace
}  // namespace synth
