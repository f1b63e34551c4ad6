// Translated routines against the interpreter: a small image of routines (tests/generated/
// recomp_cases.s) is translated at build time; each case runs a routine once through its compiled
// variant and once through the interpreter, from the same state on the same machine, and the
// registers, flags, work RAM, cycle counts and the compiled call stack must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "recomp_variants.h"
#include "runtime/bridge_fixture.h"
#include "runtime/interp816.h"
#include "tools/recomp/recomp_oracle.h"
#include "tools/recomp/recomp_translate.h"

namespace {

std::vector<uint8_t> readFile(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Outcome {
  CpuState cpu;
  std::vector<uint8_t> wram;
  uint64_t cycles = 0;             // the CPU's cycle count, interpreted steps included
  uint64_t interpretedCycles = 0;  // of which the interpreter executed
  uint64_t clocks = 0;
  int32_t result = -1;
  int depth = -1;
};

typedef void Setup(CpuState *cpu, std::mt19937 &rng, int run);

struct Case {
  const char *name;
  uint32_t target;
  int state;      // (m << 1) | x at entry
  uint8_t frame;  // 2 JSR, 3 JSL, 0 an interrupt
  Setup *setup;
  int runs;
  bool pure;  // the compiled run never enters the interpreter
  // Cycles the compiled run charges beyond the interpreted one: an instruction left to the
  // interpreter is part of its compiled block and is charged again when interpreted.
  uint32_t doubleCharged = 0;
};

uint8_t bcd(std::mt19937 &rng) { return (uint8_t)(((rng() % 10) << 4) | (rng() % 10)); }

// Inputs at $0100-$01FF; BCD digits when decimal mode is on, so that both sides stay within the
// arithmetic the console defines.
void setupInputs(CpuState *cpu, std::mt19937 &rng, int run) {
  cpu->d = run & 1;
  for (int i = 0; i < 0x100; i++) g_ram[0x100 + i] = cpu->d ? bcd(rng) : (uint8_t)rng();
}

// Pointers in the direct page that all lead into low work RAM, and small indexes.
void setupModes(CpuState *cpu, std::mt19937 &rng, int run) {
  static const uint16_t kD[] = {0x0000, 0x0001, 0x0100, 0x0A7F};
  cpu->D = kD[run % 4];
  // Every pointer the routine can form stays below $1000 (work RAM, no I/O register).
  for (int i = 0; i < 0x100; i++) g_ram[(uint16_t)(cpu->D + i)] = (uint8_t)(rng() & 0x0F);
  g_ram[(uint16_t)(cpu->D + 6)] = 0x7E;  // the bank of the long pointer at $04
  for (int i = 0; i < 0x100; i++) g_ram[0x0100 + i] = (uint8_t)rng();
  cpu->X = rng() & 0x3F;
  cpu->Y = rng() & 0x3F;
}

void setupLoop(CpuState *, std::mt19937 &rng, int run) { g_ram[0x100] = run == 0 ? 0 : (uint8_t)rng(); }
void setupIndex(CpuState *, std::mt19937 &, int run) { g_ram[0x100] = (uint8_t)(2 * (run % 4)); }
void setupJumpIndex(CpuState *, std::mt19937 &, int run) { g_ram[0x100] = (uint8_t)(2 * (run % 3)); }
void setupMove(CpuState *, std::mt19937 &rng, int run) {
  for (int i = 0; i < 0x100; i++) g_ram[0x100 + i] = (uint8_t)rng();
  g_ram[0x108] = (uint8_t)(run % 5);  // A = 0 moves one byte, A = 4 five
  g_ram[0x109] = 0;
}
void setupNone(CpuState *, std::mt19937 &, int) {}

const Case kCases[] = {
    {"8-bit arithmetic, logic, shifts, flags", 0x008000, 3, 2, setupInputs, 40, true},
    {"16-bit arithmetic, transfers, read-modify-write", 0x008100, 0, 2, setupInputs, 40, true},
    {"addressing modes with D off a page boundary", 0x008200, 3, 2, setupModes, 40, true},
    {"stack-relative operands, PEA, PEI, PER, PHB/PLB, PHD/PLD", 0x008300, 3, 2, setupModes, 8, true},
    {"loop with taken and untaken branches, BRL, JMP", 0x008400, 3, 2, setupLoop, 8, true},
    {"REP, SEP, PHP and PLP", 0x008500, 3, 2, setupNone, 1, true},
    {"calls: compiled, compiled across banks by JSL, interpreted", 0x008600, 3, 2, setupNone, 1, false},
    {"call table inside and past its entries", 0x008700, 3, 2, setupIndex, 4, false},
    {"block move of one to five bytes", 0x008800, 0, 2, setupMove, 5, true},
    {"stop point continues in the interpreter", 0x008900, 3, 2, setupNone, 1, false, 5},
    {"tail jump into a compiled routine", 0x008A00, 3, 2, setupNone, 1, true},
    {"jump table: compiled, interpreted, past its entries", 0x008B00, 3, 2, setupJumpIndex, 3, false},
    {"interrupt handler ending in RTI", 0x008C00, 3, 0, setupNone, 2, true},
    {"JSL target ending in RTL", 0x018000, 3, 3, setupNone, 1, true},
};

struct Translated : BridgeFixture {
  void SetUp() override {
    BridgeFixture::SetUp();
    std::vector<uint8_t> image = readFile(RECOMP_CASES_ROM);
    ASSERT_EQ(image.size(), 0x10000u);
    // Bank $00's code below the header, and bank $01 whole.
    std::copy(image.begin(), image.begin() + 0x7FB0, rom.begin());
    std::copy(image.begin() + 0x8000, image.end(), rom.begin() + 0x8000);
    boot();
  }

  RecompFunc variant(uint32_t target, int state) {
    for (uint32_t i = 0; i < recomp_cases::g_dispatch_table_count; i++)
      if (recomp_cases::g_dispatch_table[i].pc24 == target) return recomp_cases::g_dispatch_table[i].variants[state];
    return nullptr;
  }

  // Work RAM and registers as the case's setup leaves them for the given seed.
  void prepare(const Case &c, uint32_t seed, int run) {
    interp_bridge_reset_for_tests();
    recomp_stack_reset_for_tests();
    memset(g_ram, 0, 0x20000);
    cpu_state_init(&g_cpu, g_ram);
    std::mt19937 rng(seed);
    g_cpu.e = 0;
    g_cpu.S = 0x1FF0;
    g_cpu.DB = 0;
    g_cpu.PB = (uint8_t)(c.target >> 16);
    g_cpu.m = (uint8_t)(c.state >> 1);
    g_cpu.x = (uint8_t)(c.state & 1);
    g_cpu.A = (uint16_t)rng();
    g_cpu.X = (uint16_t)rng();
    g_cpu.Y = (uint16_t)rng();
    g_cpu.n = rng() & 1;
    g_cpu.v = rng() & 1;
    g_cpu.z = rng() & 1;
    g_cpu.c = rng() & 1;
    g_cpu.i = 1;
    g_cpu.d = 0;
    c.setup(&g_cpu, rng, run);
    if (g_cpu.x) {
      g_cpu.X &= 0xFF;
      g_cpu.Y &= 0xFF;
    }
    cpu_mirrors_to_p(&g_cpu);
    // The frame a caller at $00:9000 leaves: JSR (return to $9002), JSL (PB, then $9003), or an
    // interrupt (PB, the interrupted address, P).
    if (c.frame == 3) push8(&g_cpu, 0x00);
    if (c.frame == 0) push8(&g_cpu, 0x00);
    uint16_t ret = c.frame == 3 ? 0x9003 : c.frame == 2 ? 0x9002 : 0x9000;
    push8(&g_cpu, (uint8_t)(ret >> 8));
    push8(&g_cpu, (uint8_t)ret);
    if (c.frame == 0) push8(&g_cpu, cpu_mirrors_to_p(&g_cpu));
    g_cpu.host_return_valid = c.frame;
    interp_bridge_set_master_deadline(0);
  }

  Outcome run(const Case &c, bool compiled, uint32_t seed, int run) {
    prepare(c, seed, run);
    Outcome o;
    const uint64_t cycles0 = g_cpu.cycles, interp0 = interp816_cycles_total(), clock0 = g_cpu.master_clock;
    if (compiled) {
      cpu_select_program(recomp_cases::g_dispatch_table, recomp_cases::g_dispatch_table_count,
                         recomp_cases::g_ram_routine_guards, 1);
      RecompFunc fn = variant(c.target, c.state);
      EXPECT_NE(fn, nullptr);
      o.result = fn ? fn(&g_cpu) : -1;
      if (c.frame == 3) g_cpu.PB = 0x00;  // a compiled JSL puts its own bank back after the call
    } else {
      cpu_select_program(nullptr, 0, nullptr, 0);
      if (c.frame == 0)
        o.result = interp_tier_dispatch_interrupt(&g_cpu, c.target);
      else
        o.result = interp_tier_run_call_frame(&g_cpu, c.target, 0x009000, c.frame, nullptr);
    }
    o.cycles = g_cpu.cycles - cycles0;
    o.interpretedCycles = interp816_cycles_total() - interp0;
    o.clocks = g_cpu.master_clock - clock0;
    o.cpu = g_cpu;
    o.wram.assign(g_ram, g_ram + 0x20000);
    o.depth = g_recomp_stack_top;
    cpu_select_program(nullptr, 0, nullptr, 0);
    return o;
  }
};

void expectSame(const Outcome &compiled, const Outcome &interpreted, uint32_t doubleCharged) {
  const CpuState &a = compiled.cpu, &b = interpreted.cpu;
  EXPECT_EQ(compiled.result, 0);
  EXPECT_EQ(interpreted.result, 0);
  EXPECT_EQ(compiled.depth, 0);
  EXPECT_EQ(a.A, b.A);
  EXPECT_EQ(a.X, b.X);
  EXPECT_EQ(a.Y, b.Y);
  EXPECT_EQ(a.S, b.S);
  EXPECT_EQ(a.D, b.D);
  EXPECT_EQ(a.DB, b.DB);
  EXPECT_EQ(a.PB, b.PB);
  const uint8_t fa[] = {a.n, a.v, a.m, a.x, a.d, a.i, a.z, a.c, a.e};
  const uint8_t fb[] = {b.n, b.v, b.m, b.x, b.d, b.i, b.z, b.c, b.e};
  for (int f = 0; f < 9; f++) EXPECT_EQ(fa[f] & 1, fb[f] & 1) << "flag " << "nvmxdizce"[f];
  EXPECT_EQ(compiled.cycles, interpreted.cycles + doubleCharged);
  size_t firstDiff = 0;
  while (firstDiff < compiled.wram.size() && compiled.wram[firstDiff] == interpreted.wram[firstDiff]) firstDiff++;
  EXPECT_EQ(firstDiff, compiled.wram.size()) << "work RAM differs first at $" << std::hex << firstDiff;
}

TEST_F(Translated, EachCaseMatchesTheInterpreter) {
  for (const Case &c : kCases) {
    for (int r = 0; r < c.runs; r++) {
      SCOPED_TRACE(testing::Message() << c.name << ", run " << r);
      const uint32_t seed = 1000u * (c.target & 0xFFFF) + (uint32_t)r;
      Outcome interpreted = run(c, false, seed, r);
      Outcome compiled = run(c, true, seed, r);
      expectSame(compiled, interpreted, c.doubleCharged);
      if (c.pure) {
        // A compiled routine charges eight master clocks per cycle in bank $00 and $01.
        // Eight master clocks a cycle in banks $00 and $01, plus 40 for each memory refresh.
        EXPECT_EQ(compiled.interpretedCycles, 0u);
        const uint64_t refresh = compiled.clocks - 8 * compiled.cycles;
        EXPECT_EQ(refresh % 40, 0u);
        EXPECT_LE(refresh, 40 * (compiled.clocks / 1364 + 1));
      }
    }
  }
}

// The same routine entered through the FastROM mirror with MEMSEL on costs six master clocks a
// cycle, and through bank $00 eight, with the same cycle count.
TEST_F(Translated, FastRomMirrorChargesSixClocksACycle) {
  const Case &c = kCases[0];
  Outcome slow = run(c, true, 7, 0);
  prepare(c, 7, 0);
  cpu_write8(&g_cpu, 0x00, 0x420D, 0x01);
  ASSERT_EQ(g_memsel, 1);
  g_cpu.PB = 0x80;
  const uint64_t clock0 = g_cpu.master_clock, cycles0 = g_cpu.cycles;
  cpu_select_program(recomp_cases::g_dispatch_table, recomp_cases::g_dispatch_table_count,
                     recomp_cases::g_ram_routine_guards, 1);
  ASSERT_EQ(variant(c.target, 3)(&g_cpu), 0);
  cpu_select_program(nullptr, 0, nullptr, 0);
  EXPECT_EQ(g_cpu.cycles - cycles0, slow.cycles);
  EXPECT_EQ(g_cpu.master_clock - clock0, 6 * slow.cycles);
  cpu_write8(&g_cpu, 0x00, 0x420D, 0x00);
}

// A direct-page operand costs one more cycle while D's low byte is not 0: the cases above include
// D = $0001; here the difference is pinned on one routine by count.
TEST_F(Translated, DirectPageOffAPageBoundaryCostsACyclePerOperand) {
  const Case &c = kCases[2];
  Outcome aligned = run(c, true, 11, 0);   // D = $0000
  Outcome offset = run(c, true, 11, 1);    // D = $0001
  Outcome page = run(c, true, 11, 2);      // D = $0100
  // The same data in each run (only D differs), and the routine has 20 direct-page operands.
  EXPECT_EQ(page.cycles, aligned.cycles);
  EXPECT_EQ(offset.cycles, aligned.cycles + 20);
}

// Interpreted code at $00:9000 calls a routine (JSR $nnnn; BRA *), inside a frame slice whose
// deadline the test sets: the way compiled code is entered while a frame runs.
void callerAt9000(Translated *t, uint16_t target) {
  t->prepare({"caller", 0x009000, 3, 2, setupNone, 1, true}, 5, 0);
  g_cpu.S = 0x1FF0;  // no frame of our own: the caller's JSR pushes the only one
  g_cpu.host_return_valid = 0;
  g_cpu.PB = 0;
  std::vector<uint8_t> bytes = {0x20, (uint8_t)target, (uint8_t)(target >> 8), 0x80, 0xFE};
  for (size_t i = 0; i < bytes.size(); i++) t->rom[0x1000 + i] = bytes[i];
}

// A deadline already past when the routine is entered yields in its header: the routine's own
// address is the resume point, nothing of it ran and the call stack is empty.
TEST_F(Translated, DeadlineAtEntryYieldsWithTheRoutineAddress) {
  callerAt9000(this, 0x8400);
  snes_loadRom(snes, rom.data(), (uint32_t)rom.size());
  callerAt9000(this, 0x8400);
  const CpuState before = g_cpu;
  cpu_select_program(recomp_cases::g_dispatch_table, recomp_cases::g_dispatch_table_count,
                     recomp_cases::g_ram_routine_guards, 1);
  interp_bridge_set_master_deadline(g_cpu.master_clock + 1);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x009000), 1);
  interp_bridge_set_master_deadline(0);
  cpu_select_program(nullptr, 0, nullptr, 0);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008400u);
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_EQ(g_cpu.A, before.A);
  EXPECT_EQ(g_cpu.X, before.X);
  EXPECT_EQ(g_cpu.S, (uint16_t)(before.S - 2)) << "the guest stack keeps the JSR's return address";
  EXPECT_EQ(g_ram[0x60], 0);
}

// A deadline reached inside the loop yields at a block start; the next slice interprets from there
// and ends in the state of a run that was never interrupted.
TEST_F(Translated, YieldAtABlockResumesInTheInterpreter) {
  const Case &c = kCases[4];  // the counting loop: one block per pass
  Outcome whole = run(c, false, 5, 0);  // X = 0: the loop at $8405 runs 256 times
  callerAt9000(this, 0x8400);
  snes_loadRom(snes, rom.data(), (uint32_t)rom.size());
  callerAt9000(this, 0x8400);
  g_ram[0x100] = 0;
  cpu_select_program(recomp_cases::g_dispatch_table, recomp_cases::g_dispatch_table_count,
                     recomp_cases::g_ram_routine_guards, 1);
  interp_bridge_set_master_deadline(g_cpu.master_clock + 1000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x009000), 1);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008405u);
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_EQ(g_ram[0x60], 0) << "the loop had not finished";
  interp_bridge_set_master_deadline(g_cpu.master_clock + 1000000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, interp_bridge_lle_resume_pc()), 1);
  interp_bridge_set_master_deadline(0);
  cpu_select_program(nullptr, 0, nullptr, 0);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x009003u);
  EXPECT_EQ(g_cpu.S, 0x1FF0);
  EXPECT_EQ(g_cpu.A & 0xFF, whole.cpu.A & 0xFF);
  EXPECT_EQ(g_ram[0x60], whole.wram[0x60]);
  EXPECT_EQ(g_ram[0x61], whole.wram[0x61]);
}

// Interpreted code that calls a routine in widths it has no variant for runs the routine itself.
TEST_F(Translated, WrongWidthsAtEntryRunTheInterpreter) {
  const Case c = {"leaf", 0x008680, 3, 2, setupNone, 1, true};  // only M1X1 exists
  prepare(c, 9, 0);
  g_cpu.m = 0;  // INC dp, RTS: the same bytes mean the same in 16 bits
  cpu_mirrors_to_p(&g_cpu);
  cpu_select_program(recomp_cases::g_dispatch_table, recomp_cases::g_dispatch_table_count,
                     recomp_cases::g_ram_routine_guards, 1);
  EXPECT_EQ(_cpu_dispatch_lookup(&g_cpu, c.target), nullptr);
  g_last_recomp_func = nullptr;
  EXPECT_EQ(interp_tier_run_call_frame(&g_cpu, c.target, 0x009000, 2, nullptr), 0);
  EXPECT_EQ(g_last_recomp_func, nullptr);
  EXPECT_EQ(g_ram[0x81], 1);
  g_cpu.m = 1;
  EXPECT_NE(_cpu_dispatch_lookup(&g_cpu, c.target), nullptr);
  cpu_select_program(nullptr, 0, nullptr, 0);
}

// A row without code gives no variant in any widths.
TEST_F(Translated, RowWithoutCodeHasNoVariant) {
  cpu_select_program(recomp_cases::g_dispatch_table, recomp_cases::g_dispatch_table_count,
                     recomp_cases::g_ram_routine_guards, 1);
  for (int st = 0; st < 4; st++) {
    g_cpu.m = (uint8_t)(st >> 1);
    g_cpu.x = (uint8_t)(st & 1);
    EXPECT_EQ(cpu_dispatch_has_entry(&g_cpu, 0x008FF0), 0);
  }
  cpu_select_program(nullptr, 0, nullptr, 0);
}

// Every variant with a row is guarded by its bytes. With the loaded cartridge as translated all
// match; after one byte of the routine at $00:8000 changes (its first opcode, LoROM offset 0), only
// that routine's one variant is refused, both through its row and for compiled callers, with one
// log line; a developer switch lists the refused variant.
TEST_F(Translated, ChangedByteRefusesExactlyThatVariant) {
  uint32_t slots = 0;
  for (uint32_t i = 0; i < recomp_cases::g_dispatch_table_count; i++)
    for (RecompFunc fn : recomp_cases::g_dispatch_table[i].variants) slots += fn != nullptr;
  const uint32_t total = recomp_cases::g_rom_variant_guard_count;
  ASSERT_EQ(total, slots);  // no variant in a row goes unguarded
  ASSERT_GT(total, 2u);
  cpu_select_program(recomp_cases::g_dispatch_table, recomp_cases::g_dispatch_table_count,
                     recomp_cases::g_ram_routine_guards, 1);
  unsetenv("KESTRIX_RECOMP_VERBOSE");

  testing::internal::CaptureStderr();
  EXPECT_EQ(cpu_check_rom_variants_against_cart(recomp_cases::g_rom_variant_guards, total,
                                                recomp_cases::g_rom_guard_ranges),
            total);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[recomp] " + std::to_string(total) + " of " + std::to_string(total) +
                " compiled variants match this cartridge\n");

  snes->cart->rom[0] ^= 0x01;  // $00:8000
  testing::internal::CaptureStderr();
  EXPECT_EQ(cpu_check_rom_variants_against_cart(recomp_cases::g_rom_variant_guards, total,
                                                recomp_cases::g_rom_guard_ranges),
            total - 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[recomp] " + std::to_string(total - 1) + " of " + std::to_string(total) +
                " compiled variants match this cartridge\n");
  for (uint32_t i = 0; i < recomp_cases::g_dispatch_table_count; i++) {
    const DispatchEntry &row = recomp_cases::g_dispatch_table[i];
    for (int st = 0; st < 4; st++) {
      if (!row.variants[st]) continue;
      g_cpu.m = (uint8_t)(st >> 1);
      g_cpu.x = (uint8_t)(st & 1);
      const bool changed = row.pc24 == 0x008000;
      EXPECT_EQ(_cpu_dispatch_lookup(&g_cpu, row.pc24) == nullptr, changed) << std::hex << row.pc24;
      RecompVariants direct = {{row.variants[0], row.variants[1], row.variants[2], row.variants[3]}};
      EXPECT_EQ(recomp_variant_for(&g_cpu, direct) == nullptr, changed) << std::hex << row.pc24;
    }
  }
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x008000, 3), "rom_bytes_differ");

  setenv("KESTRIX_RECOMP_VERBOSE", "1", 1);
  testing::internal::CaptureStderr();
  cpu_check_rom_variants_against_cart(recomp_cases::g_rom_variant_guards, total, recomp_cases::g_rom_guard_ranges);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[recomp] refused $008000 M1X1: its bytes differ in this cartridge\n[recomp] " +
                std::to_string(total - 1) + " of " + std::to_string(total) +
                " compiled variants match this cartridge\n");
  unsetenv("KESTRIX_RECOMP_VERBOSE");

  // A new selection forgets the refusals; a byte of a jump table counts as code too.
  snes->cart->rom[0] ^= 0x01;
  cpu_select_program(recomp_cases::g_dispatch_table, recomp_cases::g_dispatch_table_count,
                     recomp_cases::g_ram_routine_guards, 1);
  g_cpu.m = 1;
  g_cpu.x = 1;
  EXPECT_NE(_cpu_dispatch_lookup(&g_cpu, 0x008000), nullptr);
  cpu_select_program(nullptr, 0, nullptr, 0);
}

// The translation depends on the image and the manifest alone: twice gives the same files.
TEST(RecompTranslate, SameImageTwiceGivesIdenticalFiles) {
  RecompImage image;
  image.bytes = readFile(RECOMP_CASES_ROM);
  std::ifstream in(RECOMP_CASES_MANIFEST);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  RecompManifest manifest;
  std::string error;
  ASSERT_TRUE(recomp_manifest_parse(text, &manifest, &error)) << error;
  RecompOptions options;
  options.ns = "recomp_cases";
  RecompOutput a = recomp_translate(image, manifest, options);
  RecompOutput b = recomp_translate(image, manifest, options);
  EXPECT_EQ(a.dispatch, b.dispatch);
  EXPECT_EQ(a.declarations, b.declarations);
  EXPECT_EQ(a.bankFiles, b.bankFiles);
  EXPECT_NE(a.dispatch.find("g_rom_variant_guards"), std::string::npos);
  // A changed byte inside a routine changes that routine's recorded hash and no other row.
  RecompImage changed = image;
  changed.bytes[0] ^= 0x01;
  RecompOutput c = recomp_translate(changed, manifest, options);
  auto guardRows = [](const std::string &d) {
    std::vector<std::string> rows;
    size_t at = d.find("g_rom_variant_guards[");
    std::istringstream lines(d.substr(at));
    std::string line;
    while (std::getline(lines, line) && line != "};")
      if (line.find("bank_") != std::string::npos) rows.push_back(line);
    return rows;
  };
  const auto before = guardRows(a.dispatch), after = guardRows(c.dispatch);
  ASSERT_EQ(before.size(), after.size());
  ASSERT_FALSE(before.empty());
  for (size_t i = 0; i < before.size(); i++)
    EXPECT_EQ(before[i] == after[i], before[i].find("bank_00_8000_") == std::string::npos) << before[i];
}

void callVoidAlias(CpuState *, uint32_t) { recomp_cases::bank_00_8000(&g_cpu); }

using TranslatedDeathTest = Translated;
// A void alias cannot pass a non-local result on: a yield inside it reports and aborts.
TEST_F(TranslatedDeathTest, VoidAliasAbortsOnAYield) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        callerAt9000(this, 0x8400);
        snes_loadRom(snes, rom.data(), (uint32_t)rom.size());
        callerAt9000(this, 0x8400);
        cpu_select_program(recomp_cases::g_dispatch_table, recomp_cases::g_dispatch_table_count,
                           recomp_cases::g_ram_routine_guards, 1);
        interp_bridge_set_pre_opcode_hook(0x009003, callVoidAlias);
        interp_bridge_set_master_deadline(g_cpu.master_clock + 1);
        interp_bridge_run_until_quiescent(&g_cpu, 0x009003);
      },
      "non-local-return SKIP_1073741824 leaked past void alias bank_00_8000");
}

// The translator's plan of the image: block starts and fixed cycle counts worked out by hand from
// the instruction timings.
TEST(RecompPlan, BlocksAndCyclesOfTheLoop) {
  std::string text;
  {
    std::ifstream in(RECOMP_CASES_MANIFEST);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  RecompManifest manifest;
  std::string error;
  ASSERT_TRUE(recomp_manifest_parse(text, &manifest, &error)) << error;
  RecompImage image;
  image.bytes = readFile(RECOMP_CASES_ROM);
  const RecompManifestRoutine *loop = nullptr;
  for (const RecompManifestRoutine &r : manifest.routines)
    if (r.address == 0x008400) loop = &r;
  ASSERT_NE(loop, nullptr);
  RecompVariantPlan plan;
  ASSERT_TRUE(recomp_plan_variant(image, manifest, *loop, 3, &plan, &error)) << error;
  // ldx abs (4) lda # (2) | clc adc # dex bne (2+2+2+2) | sta dp bmi (3+2) | bra (3) | inc dp (5)
  // | brl (4) | jmp (3) | rts (6); the NOP after BRL is never reached.
  struct Want { uint32_t start, cycles; };
  const Want kWant[] = {{0x8400, 6}, {0x8405, 8}, {0x840B, 5}, {0x840F, 3}, {0x8411, 5},
                        {0x8413, 4}, {0x8417, 3}, {0x841A, 6}};
  ASSERT_EQ(plan.blocks.size(), std::size(kWant));
  for (size_t i = 0; i < plan.blocks.size(); i++) {
    EXPECT_EQ(plan.blocks[i].start & 0xFFFF, kWant[i].start) << i;
    EXPECT_EQ(plan.blocks[i].cycles, kWant[i].cycles) << i;
  }
}

struct ManifestCase {
  const char *name;
  const char *text;
  const char *error;  // empty: parses
};
const ManifestCase kManifestCases[] = {
    {"routine with tables, stops and blocks", "routine 00:8000 M1X1 sched\n  table 00:8100 6\n  stop 00:8010\n  block 00:8020\n", ""},
    {"four widths and an alias", "routine 00:830E M0X0,M0X1,M1X0,M1X1 alias I_NMI\n", ""},
    {"bad widths", "routine 00:8000 M2X1\n", "line 1: bad widths 'M2X1'"},
    {"table outside a routine", "table 00:8100 6\n", "line 1: table outside a routine"},
    {"table of no entries", "routine 00:8000 M1X1\ntable 00:8100 0\n", "line 2: table needs 1 to 128 entries"},
    {"routine listed twice", "routine 00:8000 M1X1\nroutine 00:8000 M0X0\n", "line 2: routine listed twice"},
    {"unknown directive", "rutine 00:8000 M1X1\n", "line 1: unknown directive 'rutine'"},
    {"bad address", "routine 8000 M1X1\n", "line 1: routine needs an address and widths"},
    // Signed numbers would name bank $FFFF.
    {"negative bank", "routine -1:8000 M1X1\n", "line 1: routine needs an address and widths"},
    {"signed row", "row +0:-7FF\n", "line 1: row needs an address"},
    {"signed stop", "routine 00:8000 M1X1\n  stop 00:+800\n", "line 2: stop needs an address"},
    {"signed exit", "exit -0:8000 M1X1\n", "line 1: exit needs an address and widths"},
};

TEST(RecompManifest, ParseTable) {
  for (const ManifestCase &c : kManifestCases) {
    SCOPED_TRACE(c.name);
    RecompManifest m;
    std::string error;
    bool ok = recomp_manifest_parse(c.text, &m, &error);
    EXPECT_EQ(ok, c.error[0] == 0);
    EXPECT_EQ(error, c.error);
  }
}

// Counts in the manifest ("table BB:AAAA N") and the oracle ("table AAAA N", "blocks N",
// "block AAAA N", "move AAAA N") are decimal digits and nothing else. Tables hold 1 to 128
// entries, the oracle's other counts run from 1 to 100000.
struct CountCase {
  const char *name;
  const char *text;
  bool digits;     // decimal digits only
  uint32_t value;  // their value (below 2^32) when they are
};
const CountCase kCountCases[] = {
    {"one", "1", true, 1},
    {"five", "5", true, 5},
    {"leading zeros", "0005", true, 5},
    {"largest table", "128", true, 128},
    {"one past the largest table", "129", true, 129},
    {"largest block count", "100000", true, 100000},
    {"one past the largest block count", "100001", true, 100001},
    {"zero", "0", true, 0},
    {"2^32 + 5", "4294967301", false, 0},
    {"2^64 + 5", "18446744073709551621", false, 0},
    {"plus sign", "+5", false, 0},
    {"minus one", "-1", false, 0},
    {"minus 2^64 - 1", "-18446744073709551615", false, 0},
    {"trailing letter", "5x", false, 0},
    {"hexadecimal digit", "A", false, 0},
    {"hexadecimal prefix", "0x5", false, 0},
    {"decimal point", "5.0", false, 0},
    {"missing", "", false, 0},
    // On a line, blanks only separate the words.
    {"an extra blank before", " 5", true, 5},
};

TEST(RecompCounts, ManifestAndOracleTakeDecimalDigitsOnly) {
  for (const CountCase &c : kCountCases) {
    SCOPED_TRACE(c.name);
    auto wants = [&](uint32_t max) { return c.digits && c.value >= 1 && c.value <= max; };
    {
      SCOPED_TRACE("manifest table");
      RecompManifest m;
      std::string error;
      const bool ok = recomp_manifest_parse(std::string("routine 00:8000 M1X1\n  table 00:8100 ") + c.text + "\n",
                                            &m, &error);
      EXPECT_EQ(ok, wants(128)) << error;
      if (ok && wants(128)) {
        ASSERT_EQ(m.routines.size(), 1u);
        EXPECT_EQ(m.routines[0].tables.at(0x008100), c.value);
      }
    }
    const struct { const char *prefix; uint32_t max; } kOracle[] = {
        {"table 8100 ", 128}, {"blocks ", 100000}, {"block 8000 ", 100000}, {"move 8000 ", 100000}};
    for (const auto &f : kOracle) {
      SCOPED_TRACE(testing::Message() << "oracle " << f.prefix);
      std::vector<RecompOracleRoutine> o;
      std::string error;
      const bool ok = recomp_oracle_parse(std::string("routine 00:8000 M1X1\n  ") + f.prefix + c.text + "\n", &o, &error);
      EXPECT_EQ(ok, wants(f.max)) << error;
      if (ok && wants(f.max)) {
        ASSERT_EQ(o.size(), 1u);
        const RecompOracleRoutine &r = o[0];
        const uint32_t got = !r.tables.empty() ? r.tables[0].second
                             : !r.blocks.empty() ? r.blocks[0].cycles
                             : !r.moves.empty()  ? r.moves[0].cycles
                                                 : (uint32_t)r.blockCount;
        EXPECT_EQ(got, c.value);
      }
    }
  }
}

// The one reader of the manifest's and the oracle's numbers: digits of the base, up to a bound.
TEST(RecompCounts, DigitsOfTheBaseOnly) {
  struct Case { const char *name, *text; int base; uint32_t max; bool ok; uint32_t value; };
  const Case kCases[] = {
      {"decimal", "128", 10, 128, true, 128},
      {"decimal past the bound", "129", 10, 128, false, 0},
      {"hexadecimal, either case", "fFfF", 16, 0xFFFF, true, 0xFFFF},
      {"hexadecimal past the bound", "10000", 16, 0xFFFF, false, 0},
      {"hexadecimal digit in decimal", "1F", 10, 0xFFFF, false, 0},
      {"largest bound", "4294967295", 10, 0xFFFFFFFF, true, 0xFFFFFFFF},
      {"past the largest bound", "4294967296", 10, 0xFFFFFFFF, false, 0},
      {"2^64 + 5 wraps to nothing", "18446744073709551621", 10, 0xFFFFFFFF, false, 0},
      {"empty", "", 10, 128, false, 0},
      {"leading blank", " 5", 10, 128, false, 0},
      {"leading tab", "\t5", 10, 128, false, 0},
      {"trailing blank", "5 ", 10, 128, false, 0},
      {"plus sign", "+5", 10, 128, false, 0},
      {"minus sign", "-1", 16, 0xFFFF, false, 0},
      {"hexadecimal prefix", "0x1F", 16, 0xFFFF, false, 0},
      {"dollar sign", "$1F", 16, 0xFFFF, false, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(recomp_parse_digits(c.text, c.base, c.max, &v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

// Code the translator cannot follow is refused with a reason, and the rest still translates.
TEST(RecompPlan, WidthConflictAndUnpairedPlpAreRefused) {
  RecompImage image;
  image.bytes.assign(0x8000, 0xDB);
  // $8000: BCC $8006; SEP #$20; BRA $8006; $8006: LDA # reached with m = 0 and with m = 1.
  const uint8_t conflict[] = {0x90, 0x04, 0xE2, 0x20, 0x80, 0x00, 0xA9, 0x00, 0x00, 0x60};
  // $8100: PLP with no PHP before it.
  const uint8_t plp[] = {0x28, 0x60};
  std::copy(std::begin(conflict), std::end(conflict), image.bytes.begin());
  std::copy(std::begin(plp), std::end(plp), image.bytes.begin() + 0x100);
  RecompManifest m;
  std::string error;
  ASSERT_TRUE(recomp_manifest_parse("routine 00:8000 M0X1\nroutine 00:8100 M1X1\nroutine 00:8200 M1X1\n", &m, &error));
  image.bytes[0x200] = 0x60;  // $8200: RTS
  RecompOutput out = recomp_translate(image, m, RecompOptions{});
  ASSERT_EQ(out.diagnostics.size(), 2u);
  EXPECT_NE(out.diagnostics[0].find("bank_00_8000_M0X1: $008006 reached with widths"), std::string::npos)
      << out.diagnostics[0];
  EXPECT_NE(out.diagnostics[1].find("PLP at $008100 has no PHP"), std::string::npos) << out.diagnostics[1];
  // Only the routine that translated has a row.
  EXPECT_NE(out.dispatch.find("{0x008200u, {nullptr, nullptr, nullptr, bank_00_8200_M1X1}, 0}"), std::string::npos)
      << out.dispatch;
  EXPECT_EQ(out.dispatch.find("0x008000u"), std::string::npos);
}

// Paths that meet with different widths at a REP or SEP fixing every width they differ in agree
// from there on: the join translates, its block without an assumed width, the next one with it.
TEST(RecompPlan, WidthsMeetAtTheSepThatFixesThem) {
  RecompImage image;
  image.bytes.assign(0x8000, 0xDB);
  // $8000: BCC $8006; REP #$20; BRA $8006; $8006: SEP #$30 (m = 1 or 0); $8008: LDA #$00; RTS.
  const uint8_t join[] = {0x90, 0x04, 0xC2, 0x20, 0x80, 0x00, 0xE2, 0x30, 0xA9, 0x00, 0x60};
  // $8100: the same paths meeting at SEP #$10, which leaves m as the paths differ in it.
  const uint8_t partial[] = {0x90, 0x04, 0xC2, 0x20, 0x80, 0x00, 0xE2, 0x10, 0xA9, 0x00, 0x60};
  std::copy(std::begin(join), std::end(join), image.bytes.begin());
  std::copy(std::begin(partial), std::end(partial), image.bytes.begin() + 0x100);
  RecompManifest m;
  std::string error;
  ASSERT_TRUE(recomp_manifest_parse("routine 00:8000 M1X1\n  block 00:8008\nroutine 00:8100 M1X1\n", &m, &error));
  RecompVariantPlan plan;
  ASSERT_TRUE(recomp_plan_variant(image, m, m.routines[0], 3, &plan, &error)) << error;
  std::map<uint32_t, const RecompBlock *> blocks;
  for (const RecompBlock &b : plan.blocks) blocks[b.start] = &b;
  ASSERT_EQ(blocks.count(0x008006u), 1u);
  ASSERT_EQ(blocks.count(0x008008u), 1u);
  EXPECT_EQ(blocks[0x008006]->insns[0].m, -1);
  EXPECT_EQ(blocks[0x008006]->insns[0].x, 1);
  EXPECT_EQ(blocks[0x008008]->insns[0].m, 1);
  EXPECT_EQ(blocks[0x008008]->insns[0].length, 2);  // LDA #$00 at m = 1
  EXPECT_FALSE(recomp_plan_variant(image, m, m.routines[1], 3, &plan, &error));
  EXPECT_NE(error.find("$008106 reached with widths"), std::string::npos) << error;
}

// A tail jump enters its target's variant for the widths in force: after a callee whose widths
// differ by path ("exit ... any") there is none to take, and the variant is refused with a reason.
TEST(RecompPlan, TailJumpAfterACalleeWithUnknownWidthsIsRefused) {
  RecompImage image;
  image.bytes.assign(0x8000, 0xDB);
  struct C { const char *name; std::vector<uint8_t> code; uint32_t site; };
  const C kCases[] = {
      {"JMP", {0x20, 0x00, 0x81, 0x4C, 0x00, 0x82}, 0x008003},          // JSR $8100; JMP $8200
      {"BRA", {0x20, 0x00, 0x81, 0x80, 0x00}, 0x008003},                // JSR $8100; BRA $8005
      {"BNE", {0x20, 0x00, 0x81, 0xD0, 0x00, 0x60}, 0x008003},          // JSR $8100; BNE $8005
      {"JML", {0x20, 0x00, 0x81, 0x5C, 0x00, 0x82, 0x00}, 0x008003},    // JSR $8100; JML $00:8200
  };
  for (const C &c : kCases) {
    SCOPED_TRACE(c.name);
    std::fill(image.bytes.begin(), image.bytes.end(), 0xDB);
    std::copy(c.code.begin(), c.code.end(), image.bytes.begin());
    image.bytes[0x100] = 0x60;  // $8100: RTS
    image.bytes[0x200] = 0x60;  // $8200: RTS
    const bool branch = c.code[3] == 0x80 || c.code[3] == 0xD0;
    if (branch) image.bytes[0x005] = 0x60;  // $8005: RTS, a routine of its own
    const uint32_t target = branch ? 0x008005 : 0x008200;
    RecompManifest m;
    std::string error;
    ASSERT_TRUE(recomp_manifest_parse(recomp_fmt("routine 00:8000 M1X1\nroutine 00:8100 M1X1\nroutine %02X:%04X M1X1\n"
                                                 "exit 00:8100 any\n", target >> 16, target & 0xFFFF),
                                      &m, &error)) << error;
    RecompVariantPlan plan;
    EXPECT_FALSE(recomp_plan_variant(image, m, m.routines[0], 3, &plan, &error));
    EXPECT_NE(error.find(recomp_fmt("tail jump at $%06X to $%06X", c.site, target)), std::string::npos) << error;
    RecompOutput out = recomp_translate(image, m, RecompOptions{});
    ASSERT_EQ(out.diagnostics.size(), 1u);
    for (const auto &[bank, text] : out.bankFiles) EXPECT_EQ(text.find(".v[-1]"), std::string::npos);
  }
}

}  // namespace
