// The synthetic cartridge (generated/cartridge/): its routines against the documented facts (block
// starts and cycle counts, call and return sites), and each translated variant against the
// interpreter on the same bytes and the same state. Registers whose value depends on time (the
// H/V status, the timer flag, the beam counters, the APU ports) are answered from a script, since
// the two sides charge time at different points by design. This file holds the shell's routines;
// the games' routines have files of their own under synthetic/. The run ends with a status report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include SYNTHETIC_PLANTED_INCLUDE
#include "machine/common_rtl.h"
#include "ppu/ppu.h"
#include "runtime/interp816.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/program_module.h"
#include "runtime/recomp_hw.h"
#include "synthetic/harness.h"
#include "tools/recomp/recomp_oracle.h"
#include "tools/recomp/recomp_translate.h"

namespace synth {
namespace {

// ---- oracle ----

struct Loaded {
  RecompImage image;
  RecompManifest manifest;
  std::vector<RecompOracleRoutine> oracle;
};

Loaded load() {
  Loaded l;
  std::string text = readText(SYNTHETIC_ROM), error;
  l.image.bytes.assign(text.begin(), text.end());
  EXPECT_TRUE(recomp_manifest_parse(readText(SYNTHETIC_MANIFEST), &l.manifest, &error)) << error;
  EXPECT_TRUE(recomp_oracle_parse(readText(SYNTHETIC_ORACLE), &l.oracle, &error)) << error;
  return l;
}

TEST(SyntheticOracle, EveryDocumentedFactHolds) {
  Loaded l = load();
  ASSERT_EQ(l.image.bytes.size(), 0x280000u);
  ASSERT_FALSE(l.oracle.empty());
  std::map<uint32_t, bool> routineOk;
  for (const RecompOracleRoutine &o : l.oracle) {
    RecompOracleResult r = recomp_oracle_check(l.image, l.manifest, o);
    for (const std::string &m : r.mismatches) ADD_FAILURE() << m;
    // A gap that the reconstruction now closes must become a plain fact, or the count below
    // would keep reporting the routine as incomplete.
    for (int line : r.gapsHolding) ADD_FAILURE() << "oracle line " << line << ": the gap holds; state it as a fact";
    g_report.blocksGiven += r.blocksGiven;
    g_report.blocksReproduced += r.blocksReproduced;
    g_report.unconfirmed += (int)o.unconfirmed.size();
    auto it = routineOk.emplace(o.address, true).first;
    // A routine passes only with every documented fact reproduced: open gaps and calls left to the
    // interpreter make it partial.
    it->second = it->second && r.mismatches.empty() && r.open.empty() && r.gapsHolding.empty();
    if (!r.open.empty())
      for (const RecompManifestRoutine &m : l.manifest.routines)
        if (m.address == o.address) g_report.partial.insert(recomp_variant_name(m, o.state));
  }
  g_report.oracleRoutines = (int)routineOk.size();
  g_report.manifestRoutines = (int)l.manifest.routines.size();
  for (const auto &[address, ok] : routineOk) g_report.oraclePassing += ok;
}

// One changed byte in the reconstruction (the STA $2100 of the shell's NMI handler assembled as a
// direct-page store) shifts everything after it: the check must notice.
TEST(SyntheticOracle, OneChangedByteFails) {
  Loaded l = load();
  ASSERT_EQ(l.image.bytes[0x0340], 0x8D);  // $00:8340 STA abs
  l.image.bytes[0x0340] = 0x85;           // STA dp
  size_t mismatches = 0;
  for (const RecompOracleRoutine &o : l.oracle)
    if (o.address == 0x008335) mismatches += recomp_oracle_check(l.image, l.manifest, o).mismatches.size();
  EXPECT_GT(mismatches, 0u);
}

TEST(SyntheticOracle, MalformedLinesAreRefused) {
  struct C { const char *text, *error; };
  const C kCases[] = {
      {"block 8000 5\n", "line 1: block outside a routine"},
      {"routine 00:8000 M2X1\n", "line 1: routine needs BB:AAAA and widths"},
      {"routine 00:8000 M1X1\n  block 8000 x\n", "line 2: block needs an address and a count"},
      {"routine 00:8000 M1X1\n  call 8000 8003\n", "line 2: call needs an address and optionally BB:TTTT"},
      {"routine 00:8000 M1X1\n  jump 8000\n", "line 2: unknown word 'jump'"},
      {"routine 00:8000 M1X1\n  block +800 5\n", "line 2: block needs an address and a count"},
      {"routine 00:8000 M1X1\n  return -1\n", "line 2: return needs an address"},
      {"routine 00:8000 M1X1\n  blocks 0\n", "line 2: blocks needs a count"},
      {"routine 00:8000 M1X1\n  gap\n", "line 2: gap needs a fact"},
      {"routine 00:8000 M1X1\n  gap unconfirmed a reading\n", "line 2: gap needs a fact"},
      {"routine 00:8000 M1X1\n  gap jump 8000\n", "line 2: unknown word 'jump'"},
  };
  for (const C &c : kCases) {
    std::vector<RecompOracleRoutine> out;
    std::string error;
    EXPECT_FALSE(recomp_oracle_parse(c.text, &out, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

// The checker on a routine of two blocks: $8000 JSR $8010, $8003 NOP where the translation stops,
// $8004 JSR $8010 and $8007 RTS left to the interpreter.
TEST(SyntheticOracle, CompleteListsGapsAndCallsPastAStop) {
  RecompImage image;
  image.bytes.assign(0x8000, 0xDB);
  const uint8_t code[] = {0x20, 0x10, 0x80, 0xEA, 0x20, 0x10, 0x80, 0x60};
  std::copy(std::begin(code), std::end(code), image.bytes.begin());
  image.bytes[0x10] = 0x60;
  RecompManifest manifest;
  std::string error;
  ASSERT_TRUE(recomp_manifest_parse("routine 00:8000 M1X1\n  stop 00:8003\nroutine 00:8010 M1X1\n", &manifest, &error))
      << error;
  struct C {
    const char *facts;
    const char *mismatch;  // the first mismatch expected, empty for none
    size_t open, holding;  // open facts, gap records that hold
  };
  const C kCases[] = {
      {"resume 8000 8003\n", "", 0, 0},
      {"resume 8000\n", "block $8003 is not a documented resume point", 0, 0},
      {"block 8000 6\n", "block $8003 (2 cycles) is not documented", 0, 0},
      {"start 8000\n", "", 0, 0},
      {"blocks 2\n", "", 0, 0},
      {"blocks 3\n", "2 blocks, documented 3", 0, 0},
      {"call 8004 00:8010\n  pushes 8004 8006\n", "", 1, 0},
      {"call 8004 00:8011\n", "the call at $8004 goes to $008010, documented $008011", 1, 0},
      {"call 8007\n", "no call at $8007", 0, 0},
      {"exits RTS\n  gap return 8007\n", "", 1, 0},
      {"gap resume 8000\n  gap resume 8003\n", "", 0, 1},
      {"gap resume 8000\n  gap blocks 2\n", "", 1, 1},
  };
  for (const C &c : kCases) {
    SCOPED_TRACE(c.facts);
    std::vector<RecompOracleRoutine> oracle;
    ASSERT_TRUE(recomp_oracle_parse(std::string("routine 00:8000 M1X1\n  ") + c.facts, &oracle, &error)) << error;
    RecompOracleResult r = recomp_oracle_check(image, manifest, oracle[0]);
    if (c.mismatch[0]) {
      ASSERT_FALSE(r.mismatches.empty());
      EXPECT_NE(r.mismatches[0].find(c.mismatch), std::string::npos) << r.mismatches[0];
    } else {
      EXPECT_TRUE(r.mismatches.empty()) << r.mismatches[0];
    }
    EXPECT_EQ(r.open.size(), c.open);
    EXPECT_EQ(r.gapsHolding.size(), c.holding);
  }
}

// ---- the shell's cases ----

void setupNmiEntry(std::mt19937 &rng, int run) {
  static const uint8_t kGame[] = {0, 2, 4, 6, 8, 10};
  shellCells(rng);
  *wram(0x0122) = run & 1 ? 1 : 0;
  *wram(0x1FF00) = kGame[run % 6];
}
void setupIrqEntry(std::mt19937 &rng, int run) {
  static const uint8_t kGame[] = {0, 2, 4, 6, 8, 10};
  shellCells(rng);
  *wram(0x1FF00) = kGame[run % 6];
  g_script.reads[0x4211] = {(uint8_t)(run & 1 ? 0x80 : 0x00)};
  g_script.reads[0x4212] = {0x00, 0x40};
}
void setupPlain(std::mt19937 &rng, int) { shellCells(rng); }

// Shell NMI: the upload gate open or closed, the split IRQ off, on with 1, on with $FF.
void setupShellNmi(std::mt19937 &rng, int run) {
  static const uint8_t kSplit[] = {0x00, 0x01, 0xFF};
  shellCells(rng);
  *wram(0x0122) = run & 1 ? (uint8_t)(1 + rng() % 255) : 0;
  *wram(0x0124) = kSplit[(run / 2) % 3];
  *wram(0x0219) = 0;
}
// IRQ handler: TIMEUP bit 7 clear (no split) or set, H-blank after none, one or several polls.
void setupShellIrq(std::mt19937 &rng, int run) {
  shellCells(rng);
  g_script.reads[0x4211] = {(uint8_t)(run == 0 ? 0x7F : 0x80 | (rng() & 0x7F))};
  if (run == 1) g_script.reads[0x4212] = {0x40};
  else g_script.reads[0x4212] = {0x00, 0x80, 0x00, (uint8_t)(0x40 | (rng() & 0x80))};
}
// V-blank uploads: each request alone and in the combinations the documentation names.
void setupUploads(std::mt19937 &rng, int run) {
  shellCells(rng);
  struct R { uint8_t r0219; uint16_t e5; uint8_t de, ac0; };
  static const R kReq[] = {
      {1, 0x1234, 1, 1},  // the bank $49 upload alone, $00E5 dropped
      {0, 0x0000, 0, 0},  // only OAM and the list
      {0, 0x1200, 0, 0},  // low byte 0, high byte not: the bank $07 upload runs
      {0, 0x0034, 1, 0},
      {0, 0x0000, 0, 1},
      {0, 0x4321, 1, 1},
  };
  const R &r = kReq[run % 6];
  *wram(0x0219) = r.r0219;
  word(0x0228, (uint16_t)(0x8000 + (rng() & 0x0FFF)));
  word(0x00E5, r.e5);
  *wram(0x00DE) = r.de;
  *wram(0x0AC0) = r.ac0;
}
// Work-RAM clear: everything random, D off a page boundary in half the runs; the stack in
// $0150-$01FF, the part the clear keeps.
void setupClear(std::mt19937 &rng, int run) {
  for (uint32_t a = 0; a < 0x20000; a++) *wram(a) = (uint8_t)rng();
  g_cpu.D = run & 1 ? 0x0001 : 0x0000;
  g_cpu.S = 0x01F0;
}
// Start-up: the sound program's handshake answered, then the clear of random work RAM.
void setupStartup(std::mt19937 &rng, int run) {
  setupClear(rng, run);
  g_script.apuBoot = true;
  g_script.apu[0] = 0xAA;
  g_script.apu[1] = 0xBB;
}
// Save RAM in random state; a record number and offset for the record writer, a slot number
// (only its low two bits count) for the erase.
void setupSave(std::mt19937 &rng, int run) {
  shellCells(rng);
  for (uint32_t a = 0; a < 0x2000; a++) g_sram[a] = (uint8_t)rng();
  g_sram[4] = (uint8_t)(run % 4 == 3 ? 3 : rng() % 16);
  g_sram[5] = 0;
  g_cpu.X = (uint16_t)(rng() % 0x400);
  g_cpu.D = run & 1 ? 0x0001 : 0x0000;
  word(g_cpu.D + 0, (uint16_t)rng());
  word(0xD0, (uint16_t)rng());
}
// Layout set-up: layout 0 or 1, the split selector including 8 (same entry as 0).
void setupLayout(std::mt19937 &rng, int run) {
  static const uint16_t kSel[] = {0, 1, 7, 8, 0xFFF3};
  shellCells(rng);
  for (uint32_t a = 0x11000; a < 0x12000; a++) *wram(a) = (uint8_t)rng();
  g_cpu.X = run & 1;
  word(0x00D0, kSel[run % 5]);
  g_cpu.D = run & 2 ? 0x0001 : 0x0000;
}
// Sound upload: the APU answers as its boot program does (port 0 echoes).
void setupSound(std::mt19937 &rng, int run) {
  shellCells(rng);
  g_script.apuBoot = true;
  g_script.apu[0] = 0xAA;
  g_script.apu[1] = 0xBB;
  g_cpu.D = run & 1 ? 0x0001 : 0x0000;
}

// The shell's video, input and sound routines.
void setupShadow(std::mt19937 &rng, int run) {
  shellCells(rng);
  g_cpu.D = run & 1 ? 0x0101 : 0x0100;
}
void setupUploadSet(std::mt19937 &rng, int run) {
  shellCells(rng);
  g_cpu.D = 0x4300;
  g_cpu.X = (uint16_t)(run & 1);
}
// A shell VRAM list at $7F:8002 with the channel set up as the V-blank routine leaves it.
void setupList(std::mt19937 &rng, int run) {
  shellCells(rng);
  cpu_write8(&g_cpu, 0, 0x4300, 0x01);
  cpu_write8(&g_cpu, 0, 0x4301, 0x18);
  cpu_write8(&g_cpu, 0, 0x4304, 0x7F);
  *wram(0xE8) = 0x02;
  *wram(0xE9) = 0x80;
  *wram(0xEA) = 0x7F;
  g_cpu.D = 0;
  g_cpu.Y = 0;
  std::vector<uint8_t> list;
  if (run % 3 == 1) {
    list = {0x80};  // empty: no register written
  } else {
    const uint8_t n = (uint8_t)(2 + rng() % 12);
    list = {0x10, 0x00, 0x00, n};  // increment by one word
    for (int i = 0; i < n; i++) list.push_back((uint8_t)rng());
    list.insert(list.end(), {0x22, 0x40, 0x80, 0x03, 0xAA, 0xBB, 0xCC});  // by 32 words, 3 bytes
    list.push_back(run % 3 == 2 ? 0xFF : 0x90);
  }
  for (size_t i = 0; i < list.size(); i++) *wram(0x18002 + (uint32_t)i) = list[i];
}
void setupOam(std::mt19937 &rng, int) {
  shellCells(rng);
  for (uint32_t a = 0x0800; a < 0x0C00; a++) *wram(a) = (uint8_t)rng();
}
// Copy, clear and fill: the count, source and destination in the parameter block at D.
void setupDma(std::mt19937 &rng, int run) {
  shellCells(rng);
  g_cpu.D = run & 1 ? 0x0011 : 0x0010;
  const uint16_t d = g_cpu.D;
  word(d + 0, (uint16_t)(0x20 + rng() % 0x200));
  word(d + 2, (uint16_t)(0x8000 + rng() % 0x100));
  *wram(d + 4) = 0x3C;
  g_cpu.A = (uint16_t)(0x3000 + rng() % 0x1000);
  g_cpu.Y = run & 2 ? 0x7F : 0x7E;
}
void setupPads(std::mt19937 &rng, int run) {
  shellCells(rng);
  g_cpu.D = run & 1 ? 0x0100 : 0x0000;
  for (uint16_t r = 0x4218; r <= 0x421B; r++) g_script.reads[r] = {(uint8_t)rng()};
  for (uint32_t a = 0xF0; a <= 0xFB; a++) *wram(g_cpu.D + a) = (uint8_t)rng();
}
// Sound requests: zero and non-zero requests, echoes that match the last value or not, a port-2
// request of $F0 and above.
void setupPorts(std::mt19937 &rng, int run) {
  shellCells(rng);
  for (uint32_t a = 0x60; a <= 0x67; a++) *wram(a) = rng() % 3 ? 0 : (uint8_t)rng();
  if (run == 1) *wram(0x62) = 0xF3;
  for (uint16_t p = 0; p < 4; p++) {
    const uint8_t last = *wram(p == 2 ? 0x66 : 0x64 + p - (p == 3 ? 0 : 0));
    g_script.reads[(uint16_t)(0x2140 + p)] = {(uint8_t)(rng() & 1 ? last : (uint8_t)rng())};
  }
}
void setupState(std::mt19937 &rng, int run) {
  shellCells(rng);
  g_cpu.D = 0;
  *wram(0xE0) = (uint8_t)(run % 11);
}
const Case kCases[] = {
    {"NMI entry M1X1", 0x00830E, 3, 0, setupNmiEntry, 12},
    {"NMI entry M0X0", 0x00830E, 0, 0, setupNmiEntry, 6},
    {"NMI entry M0X1", 0x00830E, 1, 0, setupNmiEntry, 6},
    {"NMI entry M1X0", 0x00830E, 2, 0, setupNmiEntry, 6},
    {"IRQ entry M1X1", 0x0083A9, 3, 0, setupIrqEntry, 12},
    {"IRQ entry M0X0", 0x0083A9, 0, 0, setupIrqEntry, 6},
    {"IRQ entry M0X1", 0x0083A9, 1, 0, setupIrqEntry, 6},
    {"IRQ entry M1X0", 0x0083A9, 2, 0, setupIrqEntry, 6},
    {"NMI trampoline game 1", 0x008384, 3, 2, setupPlain, 1, true},
    {"NMI trampoline game 2", 0x008389, 3, 2, setupPlain, 1, true},
    {"NMI trampoline game 3", 0x00838E, 3, 2, setupPlain, 1, true},
    {"NMI trampoline game 4", 0x008393, 3, 2, setupPlain, 1},
    {"NMI trampoline game 5", 0x008398, 3, 2, setupPlain, 1},
    {"IRQ trampoline game 1", 0x0083DF, 3, 2, setupPlain, 1, true},
    {"IRQ trampoline game 2", 0x0083E4, 3, 2, setupPlain, 1, true},
    {"IRQ trampoline game 3", 0x0083E9, 3, 2, setupPlain, 1, true},
    {"IRQ trampoline game 4", 0x0083EE, 3, 2, setupPlain, 1},
    {"IRQ trampoline game 5", 0x0083F3, 3, 2, setupPlain, 1},
    {"shell NMI handler", 0x008335, 3, 2, setupShellNmi, 6, true},
    {"shell IRQ handler", 0x0083C8, 3, 2, setupShellIrq, 4, true},
    {"V-blank uploads", 0x008907, 3, 2, setupUploads, 6, true},
    {"work-RAM clear and layout 0", 0x0083FB, 3, 2, setupClear, 2, true},
    {"screen layout", 0x0084DE, 3, 3, setupLayout, 10, true},
    {"sound program upload", 0x008A8D, 3, 2, setupSound, 2, true},
    {"start-up", 0x0083F8, 3, 2, setupStartup, 2, true},
    {"save record", 0x008D41, 0, 2, setupSave, 8, true},
    {"save slot erase", 0x00B6A8, 3, 3, setupSave, 8, true},
    {"force blank", 0x008872, 3, 3, setupPlain, 1, true},
    {"PPU shadow copy", 0x00845C, 3, 2, setupShadow, 2, true},
    {"VRAM upload set", 0x0085A9, 1, 2, setupUploadSet, 2, true},
    {"VRAM upload set 0", 0x0085BE, 1, 2, setupUploadSet, 1, true},
    {"VRAM upload set 1", 0x008643, 1, 2, setupUploadSet, 1, true},
    {"shell VRAM list", 0x008A28, 2, 2, setupList, 3, true},
    {"hide all sprites", 0x00875D, 3, 2, setupOam, 1, true},
    {"copy into work RAM", 0x0086B1, 1, 3, setupDma, 4, true},
    {"clear", 0x0086D2, 1, 3, setupDma, 4, true},
    {"fill", 0x0086D4, 1, 3, setupDma, 4, true},
    {"controller read", 0x008710, 3, 2, setupPads, 4, true},
    {"sound requests", 0x008810, 3, 2, setupPorts, 6, true},
    {"state address", 0x0080C7, 3, 2, setupState, 4, false, 6},  // JML [$0003]: 6 cycles
};

TEST_F(Harness, EachVariantMatchesTheInterpreter) { checkVariants(mc, kCases); }

// The four planted faults (a dropped write, two writes swapped, a cycle too many, a direct-page
// extra left out) each make the comparison fail.
TEST_F(Harness, PlantedFaultsAreCaught) {
  struct P { const char *fault; Case c; int run; };
  const P kPlanted[] = {
      {"dropped write of INIDISP at $8340", {"shell NMI", 0x008335, 3, 2, setupShellNmi, 1}, 0},
      {"the stores at $8937 and $893A swapped", {"V-blank uploads", 0x008907, 3, 2, setupUploads, 1, true}, 0},
      {"block $83C8 one cycle dearer", {"shell IRQ", 0x0083C8, 3, 2, setupShellIrq, 1}, 0},
      {"no direct-page extra at $8400", {"work-RAM clear", 0x0083FB, 3, 2, setupClear, 1}, 1},
  };
  for (const P &p : kPlanted) {
    SCOPED_TRACE(p.fault);
    const uint32_t seed = 31u + (p.c.target & 0xFFFF);
    Outcome interpreted = runCase(mc, p.c, Side::Interpreted, seed, p.run);
    Outcome good = runCase(mc, p.c, Side::Compiled, seed, p.run);
    Outcome bad = runCase(mc, p.c, Side::Planted, seed, p.run);
    EXPECT_TRUE(differences(good, interpreted).empty()) << "the faultless translation must agree";
    EXPECT_FALSE(differences(bad, interpreted).empty()) << "the planted fault went unnoticed";
  }
}
// ---- facts of the documentation, on both sides ----

const Case &caseNamed(const char *name) { return caseIn(kCases, std::size(kCases), name); }

// The edge cases the documentation lists, checked on the interpreted and the compiled run alike
// (the expected values are the documented ones, not taken from either run).
TEST_F(Harness, DocumentedEdgeCases) {
  const uint8_t *rom = g_rom.data();
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    {  // IRQ with TIMEUP bit 7 clear: returns at once, BG1HOFS untouched.
      Outcome o = runCase(mc, caseNamed("shell IRQ handler"), side, 5, 0);
      Facts f{o};
      EXPECT_TRUE(f.writesTo(0x210D).empty());
      EXPECT_EQ(f.readsOf(0x4212), 0);
    }
    {  // IRQ with the flag set: BG1HOFS := [$0214] then [$0215]; TIMEUP read once.
      Outcome o = runCase(mc, caseNamed("shell IRQ handler"), side, 5, 3);
      Facts f{o};
      EXPECT_EQ(f.writesTo(0x210D), (std::vector<uint8_t>{f.ram(0x0214), f.ram(0x0215)}));
      EXPECT_EQ(f.readsOf(0x4211), 1);
      EXPECT_EQ(f.readsOf(0x4212), 4);  // three polls without H-blank, then the one with it
      EXPECT_EQ(o.cpu.A & 0xFF, f.ram(0x0215));
    }
    for (int run = 0; run < 6; run++) {  // shell NMI: gate closed/open x split off, 1, $FF
      SCOPED_TRACE(run);
      Outcome o = runCase(mc, caseNamed("shell NMI handler"), side, 9, run);
      Facts f{o};
      const bool gateClosed = run & 1;
      const uint8_t split = (uint8_t[]){0x00, 0x01, 0xFF}[(run / 2) % 3];
      EXPECT_EQ(f.writesTo(0x420B).empty(), gateClosed) << "no DMA at all while the gate is closed";
      EXPECT_EQ(f.writesTo(0x4200), (std::vector<uint8_t>{(uint8_t)(split ? 0xA1 : 0x81)}));
      EXPECT_EQ(f.readsOf(0x4211), split ? 1 : 0);
      EXPECT_EQ(f.writesTo(0x4209).size(), split ? 1u : 0u);
      if (split) {
        EXPECT_EQ(f.ram(0x0121), (uint8_t)(split & 0xFE));
      }
      EXPECT_EQ(o.cpu.D, 0x0100);
      EXPECT_EQ(f.readsOf(0x4210), 1);
      if (!gateClosed) {  // a full upload run empties the list and points at it
        EXPECT_EQ(f.ram(0x18002), 0xFF);
        EXPECT_EQ(f.ram(0x18003), 0xFF);
        EXPECT_EQ(f.ram(0x18000) | f.ram(0x18001), 0);
        EXPECT_EQ(f.ram(0x00E8), 0x02);
        EXPECT_EQ(f.ram(0x00E9), 0x80);
        EXPECT_EQ(f.ram(0x00EA), 0x7F);
      }
    }
    {  // $0219 with $00E5: only the bank $49 upload; $00E5-$00E6 end cleared.
      Outcome o = runCase(mc, caseNamed("V-blank uploads"), side, 3, 0);
      Facts f{o};
      EXPECT_EQ(f.writesTo(0x420B).size(), 1u);
      EXPECT_EQ(f.ram(0x00E5) | f.ram(0x00E6) | f.ram(0x0219), 0);
      EXPECT_EQ(f.writesTo(0x4304), (std::vector<uint8_t>{0x49}));
    }
    {  // $00E5 = $1200 (low byte 0): the bank $07 upload runs.
      Outcome o = runCase(mc, caseNamed("V-blank uploads"), side, 3, 2);
      Facts f{o};
      std::vector<uint8_t> banks = f.writesTo(0x4304);
      EXPECT_NE(std::find(banks.begin(), banks.end(), 0x07), banks.end());
    }
    for (int run = 0; run < 5; run++) {  // layout 0 and 1, the split selector's low three bits
      SCOPED_TRACE(run);
      const Case &c = caseNamed("screen layout");
      mc.fresh();
      prepare(c, 11, run);
      std::vector<uint8_t> start(g_ram, g_ram + 0x20000);
      Outcome o = runCase(mc, c, side, 11, run);
      Facts f{o};
      const int layout = run & 1;
      if (layout == 0) {
        EXPECT_EQ(f.ram(0x0124), start[0x0124]);
        EXPECT_EQ(f.ram(0x0125), start[0x0125]);
        EXPECT_EQ(f.ram(0x0214), start[0x0214]);
        EXPECT_TRUE(std::equal(start.begin() + 0x11000, start.begin() + 0x12000, o.wram.begin() + 0x11000));
      } else {
        EXPECT_EQ(f.ram(0x0124), 1);
        EXPECT_EQ(f.ram(0x0125), 0x37);
        const uint16_t sel = (uint16_t)(start[0xD0] | start[0xD1] << 8);
        const uint32_t at = 0x059B + ((sel * 2u) & 0x0E);  // $00:859B + index in the image
        EXPECT_EQ(f.ram(0x0214), rom[at]);
        EXPECT_EQ(f.ram(0x0215), rom[at + 1]);
        // $0C:C000-$CFFF copied to $7F:1000.
        EXPECT_TRUE(std::equal(rom + 0x0C * 0x8000 + 0x4000, rom + 0x0C * 0x8000 + 0x5000, o.wram.begin() + 0x11000));
      }
      EXPECT_EQ(o.cpu.X, 2 * layout);
      EXPECT_EQ(f.writesTo(0x210C), (std::vector<uint8_t>{rom[0x08AD + layout]}));  // BG34NBA
      EXPECT_EQ(f.ram(0x0103), 0);                                                   // MOSAIC
      EXPECT_EQ(f.ram(0x011D), 0x20);
      EXPECT_EQ(f.ram(0x011E), 0x40);
      EXPECT_EQ(f.ram(0x011F), 0x80);
    }
    {  // Work-RAM clear: all of it zero but the stack page's top, the game index included; then
       // the empty list, the layout-0 palette from bank $3C and the palette request.
      mc.fresh();
      prepare(caseNamed("work-RAM clear and layout 0"), 19, 0);
      std::vector<uint8_t> start(g_ram, g_ram + 0x20000);
      Outcome o = runCase(mc, caseNamed("work-RAM clear and layout 0"), side, 19, 0);
      Facts f{o};
      EXPECT_TRUE(std::all_of(o.wram.begin() + 0x2000, o.wram.begin() + 0x18000, [](uint8_t b) { return b == 0; }));
      EXPECT_TRUE(std::all_of(o.wram.begin() + 0x18004, o.wram.begin() + 0x19200, [](uint8_t b) { return b == 0; }));
      EXPECT_TRUE(std::all_of(o.wram.begin() + 0x19400, o.wram.end(), [](uint8_t b) { return b == 0; }));
      EXPECT_EQ(f.ram(0x1FF00), 0);
      EXPECT_TRUE(std::equal(start.begin() + 0x150, start.begin() + 0x1C0, o.wram.begin() + 0x150));
      EXPECT_TRUE(std::all_of(o.wram.begin() + 0x0200, o.wram.begin() + 0x0AC0, [](uint8_t b) { return b == 0; }));
      EXPECT_EQ(f.ram(0x0AC0), 1);
      EXPECT_EQ(f.ram(0x18002), 0xFF);
      EXPECT_EQ(f.ram(0x18003), 0xFF);
      EXPECT_TRUE(std::equal(rom + 0x3C * 0x8000, rom + 0x3C * 0x8000 + 0x200, o.wram.begin() + 0x19200));
      EXPECT_EQ(f.ram(0x0100), 0x80);  // the layout set-up blanked the screen
    }
    {  // A list whose first byte has bit 7 set: no register written, Y unchanged.
      Outcome o = runCase(mc, caseNamed("shell VRAM list"), side, 29, 1);
      EXPECT_EQ(std::count_if(o.log.begin(), o.log.end(), [](const BusEvent &e) { return e.write; }), 0);
      EXPECT_EQ(o.cpu.Y, 0);
    }
    {  // Two records: VMAIN $80 then $81 (bit 15), the next record right after the data, the
       // end marker's index in Y.
      mc.fresh();
      prepare(caseNamed("shell VRAM list"), 29, 0);
      const uint8_t n = *wram(0x18005);
      Outcome o = runCase(mc, caseNamed("shell VRAM list"), side, 29, 0);
      Facts f{o};
      EXPECT_EQ(f.writesTo(0x2115), (std::vector<uint8_t>{0x80, 0x81}));
      EXPECT_EQ(f.writesTo(0x2117), (std::vector<uint8_t>{0x10, 0x22}));
      EXPECT_EQ(f.writesTo(0x2116), (std::vector<uint8_t>{0x00, 0x40}));
      EXPECT_EQ(f.writesTo(0x4305), (std::vector<uint8_t>{n, 0x03}));
      EXPECT_EQ(o.cpu.Y, 4 + n + 4 + 3);
    }
    {  // Sprites: the first word of each of the 128 entries is $F000; the rest untouched.
      mc.fresh();
      prepare(caseNamed("hide all sprites"), 31, 0);
      std::vector<uint8_t> start(g_ram, g_ram + 0x20000);
      Outcome o = runCase(mc, caseNamed("hide all sprites"), side, 31, 0);
      for (uint32_t e = 0; e < 128; e++) {
        EXPECT_EQ(o.wram[0x800 + 4 * e], 0x00);
        EXPECT_EQ(o.wram[0x801 + 4 * e], 0xF0);
        EXPECT_EQ(o.wram[0x802 + 4 * e], start[0x802 + 4 * e]);
        EXPECT_EQ(o.wram[0x803 + 4 * e], start[0x803 + 4 * e]);
      }
      EXPECT_TRUE(std::equal(start.begin() + 0xA00, start.begin() + 0xC00, o.wram.begin() + 0xA00));
    }
    {  // Fill: M7A gets 1 (low then high byte), M7B the fill byte; the destination holds it.
      mc.fresh();
      prepare(caseNamed("fill"), 37, 0);
      const uint8_t fill = *wram(g_cpu.D + 2);
      const uint16_t count = (uint16_t)(*wram(g_cpu.D) | *wram(g_cpu.D + 1) << 8), dest = g_cpu.A;
      Outcome o = runCase(mc, caseNamed("fill"), side, 37, 0);
      Facts f{o};
      EXPECT_EQ(f.writesTo(0x211B), (std::vector<uint8_t>{0x01, 0x00}));
      EXPECT_EQ(f.writesTo(0x211C), (std::vector<uint8_t>{fill}));
      for (uint32_t i = 0; i < count; i++) EXPECT_EQ(o.wram[dest + i], fill) << i;
      EXPECT_EQ(o.cpu.Y, 1);
    }
    {  // Controllers read twice with the same buttons: the second run reports nothing new.
      const Case &c = caseNamed("controller read");
      mc.fresh();
      prepare(c, 41, 0);
      cpu_set_bus_script_hook(scriptHook);
      if (side == Side::Compiled) selectCompiled();
      for (int call = 0; call < 2; call++) {
        if (call == 1) {
          push8(0x90);
          push8(0x01);
        }
        const int32_t r = side == Side::Compiled ? synthetic::bank_00_8710_M1X1(&g_cpu)
                                                 : interp_tier_run_call_frame(&g_cpu, 0x008710, 0x009000, 2, nullptr);
        EXPECT_EQ(r, 0);
      }
      cpu_set_bus_script_hook(nullptr);
      cpu_select_interpreted_program();
      const uint8_t pad1h = g_script.reads[0x4219][0], pad2l = g_script.reads[0x421A][0];
      EXPECT_EQ(g_ram[0xF0], pad1h);
      EXPECT_EQ(g_ram[0xF8], pad1h);
      EXPECT_EQ(g_ram[0xF3], pad2l);
      EXPECT_EQ(g_ram[0xFB], pad2l);
      for (uint32_t a = 0xF4; a <= 0xF7; a++) EXPECT_EQ(g_ram[a], 0) << a;
    }
    for (int run = 0; run < 6; run++) {  // Sound requests: the documented rule for every port.
      SCOPED_TRACE(run);
      const Case &c = caseNamed("sound requests");
      mc.fresh();
      prepare(c, 43, run);
      std::vector<uint8_t> start(g_ram, g_ram + 0x100);
      std::map<uint16_t, uint8_t> echo;
      for (uint16_t p = 0; p < 4; p++) echo[p] = g_script.reads[(uint16_t)(0x2140 + p)][0];
      Outcome o = runCase(mc, c, side, 43, run);
      Facts f{o};
      const uint8_t req2 = start[0x62];
      if (req2) {
        EXPECT_EQ(f.writesTo(0x2142), (std::vector<uint8_t>{req2}));
        EXPECT_EQ(f.ram(0x66), req2 < 0xF0 ? req2 : start[0x66]);
      } else {
        EXPECT_EQ(f.writesTo(0x2142).size(), echo[2] == start[0x66] ? 1u : 0u);
        EXPECT_EQ(f.ram(0x66), start[0x66]);
      }
      for (uint16_t p : {0, 1, 3}) {
        const uint8_t req = start[0x60 + p], last = start[0x64 + p];
        std::vector<uint8_t> w = f.writesTo((uint16_t)(0x2140 + p));
        if (req) {
          EXPECT_EQ(w, (std::vector<uint8_t>{req}));
          EXPECT_EQ(f.ram(0x64 + p), req);
        } else if (echo[p] == last) {
          EXPECT_EQ(w, (std::vector<uint8_t>{0}));
          EXPECT_EQ(f.ram(0x64 + p), 0);
        } else {
          EXPECT_TRUE(w.empty());
          EXPECT_EQ(f.ram(0x64 + p), last);
        }
      }
      for (uint32_t a = 0x60; a <= 0x63; a++) EXPECT_EQ(f.ram(a), 0);
    }
    for (int run = 0; run < 4; run++) {  // A record from its template: data, check word, X, A, carry.
      SCOPED_TRACE(run);
      const Case &c = caseNamed("save record");
      mc.fresh();
      prepare(c, 47, run);
      const std::vector<uint8_t> sram0(g_sram, g_sram + 0x2000);
      const uint32_t x0 = g_cpu.X, t = sram0[4] & 3;
      const uint16_t d0 = (uint16_t)(*wram(0xD0) | *wram(0xD1) << 8);
      Outcome o = runCase(mc, c, side, 47, run);
      auto rw = [&](uint32_t a) { return (uint16_t)(rom[a] | rom[a + 1] << 8); };
      const uint16_t offset = rw(0x0D91 + 2 * t), count = (uint16_t)(rw(0x0D99 + 2 * t) - 2);
      // The count's low byte runs down first, then the high byte while it is not negative.
      const uint32_t n = (count & 0xFF) ? (count & 0xFF) + 256u * (count >> 8) : 256u * ((count >> 8) + 1);
      uint16_t sum = 0;
      for (uint32_t i = 0; i < n; i++) {
        EXPECT_EQ(o.sram[0x10 + x0 + i], rom[0x0DA1 + offset + i]) << i;
        sum = (uint16_t)(sum + rom[0x0DA1 + offset + i]);
      }
      const uint16_t check = (uint16_t)(o.sram[0x10 + x0 + n] | o.sram[0x11 + x0 + n] << 8);
      EXPECT_EQ((uint16_t)(sum + check), 0);
      EXPECT_EQ(o.cpu.X, x0 + n + 2);
      EXPECT_EQ(o.cpu.A, d0 & 3);
      EXPECT_EQ(o.cpu.c, (d0 & 3) == 3 ? 1 : 0);
      EXPECT_TRUE(std::equal(sram0.begin(), sram0.begin() + 0x10 + x0, o.sram.begin()));
    }
    for (int run = 0; run < 4; run++) {  // A slot erase: 143 bytes of each copy, nothing else.
      SCOPED_TRACE(run);
      const Case &c = caseNamed("save slot erase");
      mc.fresh();
      prepare(c, 53, run);
      const std::vector<uint8_t> sram0(g_sram, g_sram + 0x2000);
      const uint32_t slot = *wram(g_cpu.D) & 3;
      Outcome o = runCase(mc, c, side, 53, run);
      const uint32_t off = rom[0x370C + 2 * slot] | rom[0x370D + 2 * slot] << 8;
      for (uint32_t a = 0; a < 0x2000; a++) {
        const bool erased = (a >= 0x1000 + off && a < 0x1000 + off + 143) || (a >= 0x123C + off && a < 0x123C + off + 143);
        EXPECT_EQ(o.sram[a], erased ? 0 : sram0[a]) << std::hex << a;
      }
      EXPECT_EQ(o.cpu.DB, 0);
    }
    {  // Sound program: the boot handshake, then the kick $CC, the ports all 0 at the end.
      Outcome o = runCase(mc, caseNamed("sound program upload"), side, 13, 0);
      Facts f{o};
      std::vector<uint8_t> port0 = f.writesTo(0x2140);
      ASSERT_FALSE(port0.empty());
      EXPECT_EQ(port0.front(), 0xCC);
      EXPECT_EQ(port0.back(), 0x00);
      for (uint16_t p = 0x2141; p <= 0x2143; p++) EXPECT_EQ(f.writesTo(p).back(), 0x00);
      EXPECT_EQ(o.cpu.m, 1);
      EXPECT_EQ(o.cpu.x, 1);
    }
  }
}

// A scheduler-sensitive routine entered while a scheduler run is active yields in its header:
// nothing of it runs (TIMEUP is not read) and the interpreter resumes at its first instruction.
TEST_F(Harness, SchedulerSensitiveHeaderYields) {
  const Case &irq = caseNamed("shell IRQ handler");
  mc.fresh();
  prepare(irq, 3, 3);
  const CpuState before = g_cpu;
  cpu_set_bus_script_hook(scriptHook);
  cpu_select_program(synthetic::g_dispatch_table, synthetic::g_dispatch_table_count,
                     synthetic::g_ram_routine_guards, 1);
  s_lle_sched_depth = 1;
  EXPECT_EQ(synthetic::bank_00_83C8_M1X1(&g_cpu), kInterpYield);
  s_lle_sched_depth = 0;
  cpu_set_bus_script_hook(nullptr);
  EXPECT_EQ(s_lle_unwind_active, 1);
  EXPECT_EQ(s_lle_unwind_pc24, 0x0083C8u);  // the unwind armed to resume at the routine's entry
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_TRUE(g_script.log.empty());
  EXPECT_EQ(g_cpu.A, before.A);
  EXPECT_EQ(g_cpu.S, before.S);
  EXPECT_EQ(g_cpu.cycles, before.cycles);

  // The shell's NMI handler has no scheduler test: the same run enters it and it runs to its end.
  mc.fresh();
  prepare(caseNamed("shell NMI handler"), 3, 0);
  cpu_select_program(synthetic::g_dispatch_table, synthetic::g_dispatch_table_count,
                     synthetic::g_ram_routine_guards, 1);
  s_lle_sched_depth = 1;
  EXPECT_EQ(synthetic::bank_00_8335_M1X1(&g_cpu), 0);
  s_lle_sched_depth = 0;
  EXPECT_EQ(g_cpu.D, 0x0100);
}

// Through the FastROM mirror with MEMSEL on a cycle costs six master clocks; the cycle count and
// everything else stay those of the interpreter entering the same address.
TEST_F(Harness, FastRomMirror) {
  const Case c = {"shell IRQ handler at $80:83C8", 0x8083C8, 3, 2, setupShellIrq, 1};
  Outcome runs[2];
  for (int compiled = 0; compiled < 2; compiled++) {
    mc.fresh();
    cpu_write8(&g_cpu, 0x00, 0x420D, 0x01);
    ASSERT_EQ(g_memsel, 1);
    prepare(c, 23, 0);
    g_cpu.PB = 0x80;
    const uint64_t cycles0 = g_cpu.cycles, clock0 = g_cpu.master_clock;
    cpu_set_bus_script_hook(scriptHook);
    if (compiled) {
      cpu_select_program(synthetic::g_dispatch_table, synthetic::g_dispatch_table_count,
                         synthetic::g_ram_routine_guards, 1);
      runs[1].result = synthetic::bank_00_83C8_M1X1(&g_cpu);
    } else {
      runs[0].result = interp_tier_run_call_frame(&g_cpu, c.target, 0x809000, 2, nullptr);
    }
    cpu_set_bus_script_hook(nullptr);
    collect(&runs[compiled], cycles0, clock0);
    cpu_select_interpreted_program();
  }
  for (const std::string &s : differences(runs[1], runs[0])) ADD_FAILURE() << s;
  EXPECT_EQ(runs[1].cycles, 13u);  // TIMEUP clear: $83C8 (6) + the taken branch (1) + RTS (6)
  EXPECT_EQ(runs[1].clocks, 6 * runs[1].cycles);
}

// ---- deadline sweep ----

TEST_F(Harness, DeadlineSweep) {
  ASSERT_EQ(g_rom.size(), 0x280000u);
  const std::vector<uint8_t> pristine = g_rom;
  struct S { const char *name; int run; int maxPoints; };
  const S kSweeps[] = {
      {"NMI trampoline game 1", 0, 6}, {"IRQ trampoline game 3", 0, 6}, {"shell NMI handler", 0, 24},
      {"shell NMI handler", 3, 24},    {"shell IRQ handler", 2, 12},    {"V-blank uploads", 0, 9},
      {"V-blank uploads", 5, 24},      {"work-RAM clear and layout 0", 1, 24},
      {"screen layout", 1, 24},        {"screen layout", 0, 15},        {"sound program upload", 1, 30},
      {"shell VRAM list", 0, 20},      {"hide all sprites", 0, 8},      {"sound requests", 2, 12},
      {"PPU shadow copy", 1, 4},
  };
  for (const S &s : kSweeps) {
    const Case *c = nullptr;
    for (const Case &k : kCases)
      if (std::string(k.name) == s.name) c = &k;
    ASSERT_NE(c, nullptr) << s.name;
    EXPECT_GT(sweep(mc, *c, s.run, true, s.maxPoints), 0) << s.name;
  }
  g_rom = pristine;
}

// The message screen never returns: its yields are compared with the interpreter at the same
// address and cycle count, through the set-up and the first passes of its colour loop.
TEST_F(Harness, MessageScreenYieldsWhereTheInterpreterStands) {
  const std::vector<uint8_t> pristine = g_rom;
  const Case c = {"message screen", 0x0095FF, 3, 2,
                  [](std::mt19937 &rng, int) {
                    shellCells(rng);
                    g_cpu.S = 0x01F0;
                    *wram(0x00FD) = 0x16;
                    g_script.reads[0x4212] = {0x00, 0x80, 0x80, 0x80, 0x00, 0x80, 0x80, 0x00};
                  },
                  1};
  EXPECT_GT(sweep(mc, c, 0, false, 30), 10);
  g_rom = pristine;
  g_report.variants["bank_00_95FF_M1X1"] = !HasFailure();
}

// Called in widths it has no variant for, a routine runs in the interpreter, with the result of a
// run without compiled routines.
TEST_F(Harness, WrongWidthsRunTheInterpreter) {
  const std::vector<uint8_t> pristine = g_rom;
  const Case c = {"trampoline in 16-bit widths", 0x008384, 0, 2, setupPlain, 1};
  const uint16_t idle = writeCaller(c);
  // Game 1's NMI handler expects 8-bit registers and would run off its code with 16-bit ones: the
  // trampoline calls a bare return in its place here.
  g_rom[0x03 * 0x8000 + 0x0003] = 0x6B;  // $03:8003 RTL
  Outcome whole = interpretedRun(mc, c, 17, 0, nullptr);
  const uint64_t bounces = g_interp_bridge_bounces;
  SweepPoint p = sweepRun(mc, c, 17, 0, (uint64_t)1 << 40, idle, true);
  EXPECT_FALSE(p.yielded);
  EXPECT_EQ(g_interp_bridge_bounces, bounces) << "no compiled routine was entered";
  for (const std::string &s : differences(p.final, whole)) ADD_FAILURE() << s;
  g_rom = pristine;
}

}  // namespace
}  // namespace synth
