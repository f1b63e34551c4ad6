// Dispatch lookups by flag state, the FastROM mirror, work-RAM guards and the module registry.
#include <gtest/gtest.h>

#include "host/sha256.h"
#include "runtime/bridge_fixture.h"
#include "runtime/module_v2.h"
#include "runtime/tier2_capture.h"
#include "support/upper_hooks.h"

namespace {

// Counts calls to enter_probe. SetUp zeroes it, so a test can check how many times a compiled
// entry actually ran and not just whether a lookup found one.
int g_entered;
int32_t enter_probe(CpuState *) {
  g_entered++;
  return 0;
}

// The reference FNV-1a 32, written out byte by byte.
uint32_t reference_fnv(const uint8_t *p, size_t n) {
  // These are the standard FNV-1a 32-bit offset basis and prime. The work-RAM guard test compares
  // the runtime's fnv1a32 against this byte-by-byte version before it builds a guard from the
  // result.
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; i++) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

// Every Dispatch test starts with the runtime hooks installed, so the title's veto (which reads
// the game index in work RAM) takes part in each lookup, and with g_entered back at zero.
struct Dispatch : BridgeFixture {
  void SetUp() override {
    BridgeFixture::SetUp();
    // The veto is installed here rather than per test because the test that exercises it relies on
    // the installed hook to refuse the calls.
    install_runtime_hooks_for_tests();  // the title's veto, as its entry point installs it
    g_entered = 0;
  }
};

TEST_F(Dispatch, VariantIsChosenByTheMAndXFlags) {
  boot();
  // Bit m*2+x of slots marks which variants the row carries. For example, "only M1X0" is 0x4,
  // which is bit 2, so the entry is present only at m=1, x=0.
  struct Case { const char *name; uint8_t slots; } cases[] = {
      {"only M1X1", 0x8}, {"only M0X1", 0x2}, {"only M1X0", 0x4}, {"only M0X0", 0x1}, {"all four", 0xF}, {"none", 0x0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DispatchEntry e{};
    e.pc24 = 0x009000;
    // Variant index v uses the same numbering as the slot bits, so variants[3] is the m=1, x=1
    // entry.
    for (int v = 0; v < 4; v++)
      if (c.slots & (1 << v))
        e.variants[v] = enter_probe;
    // The call passes one row and no guard rows. Each case selects a fresh one-row table, which
    // replaces the previous case's table.
    cpu_select_program(&e, 1, nullptr, 0);
    for (int m = 0; m < 2; m++) {
      for (int x = 0; x < 2; x++) {
        g_cpu.m = (uint8_t)m;
        g_cpu.x = (uint8_t)x;
        // For example, with slots 0x2 and m=0, x=1, the shift is by 1, so the bit is 1 and an
        // entry is expected. For m=1, x=1 the shift is by 3 and gives 0.
        bool want = (c.slots >> (m * 2 + x)) & 1;
        EXPECT_EQ(cpu_dispatch_has_entry(&g_cpu, 0x009000), want ? 1 : 0) << "m=" << m << " x=" << x;
      }
    }
  }
}

// The entry and miss totals are process-wide, so the test compares differences taken before and
// after rather than absolute values.
TEST_F(Dispatch, PairedEntrySetsTheFrameSizeAndCountsMisses) {
  boot();
  DispatchEntry e{};
  e.pc24 = 0x009000;
  e.variants[3] = enter_probe;
  cpu_select_program(&e, 1, nullptr, 0);
  uint64_t entries0, misses0, entries1, misses1;
  cpu_dispatch_found_totals(&entries0, &misses0);
  // A hit on the paired lookup stores its last argument (3 here) in host_return_valid and runs the
  // probe.
  EXPECT_EQ(cpu_dispatch_pc_paired(&g_cpu, 0x009000, 3), 0);
  EXPECT_EQ(g_cpu.host_return_valid, 3);
  // Nine is a sentinel. Any write by the following miss would show up as a changed value.
  g_cpu.host_return_valid = 9;
  // No row exists at $00:9001, so this call is counted as a miss.
  EXPECT_EQ(cpu_dispatch_pc_paired(&g_cpu, 0x009001, 2), 0);
  EXPECT_EQ(g_cpu.host_return_valid, 9) << "a miss leaves the state alone";
  cpu_dispatch_found_totals(&entries1, &misses1);
  // Exactly one hit and one miss happened between the two readings, and only the hit entered the
  // probe.
  EXPECT_EQ(entries1 - entries0, 1u);
  EXPECT_EQ(misses1 - misses0, 1u);
  EXPECT_EQ(g_entered, 1);
}

TEST_F(Dispatch, Bank80TargetIsEnteredThroughItsBank00TwinWithPbFromTheTarget) {
  boot();
  // The struct is static so the lambda below needs no capture. A captureless lambda is what
  // converts to the plain function pointer stored in variants.
  struct Seen { uint8_t pb; } static seen;
  DispatchEntry e{};
  e.pc24 = 0x009000;
  e.variants[3] = [](CpuState *cpu) -> int32_t {
    seen.pb = cpu->PB;
    return 0;
  };
  cpu_select_program(&e, 1, nullptr, 0);
  // There is no row at $80:9000. The lookup succeeds through the row for its bank $00 twin.
  EXPECT_EQ(cpu_dispatch_has_entry(&g_cpu, 0x809000), 1);
  EXPECT_EQ(cpu_dispatch_inline_arg_bytes(0x809000), 0);
  // PB is preset to $12, which is neither $00 nor $80. The value the probe sees therefore shows
  // which bank it was taken from.
  g_cpu.S = 0x1F00;
  g_cpu.PB = 0x12;
  // The entry runs with PB set to the target's bank, $80, not the bank of the $00 row it was found
  // through. Afterwards host_return_valid is 0.
  EXPECT_EQ(cpu_dispatch_pc_from(&g_cpu, 0x809000, 0x1F02, 0x00FFFF), 0);
  EXPECT_EQ(seen.pb, 0x80);
  EXPECT_EQ(g_cpu.host_return_valid, 0);
}

TEST_F(Dispatch, WorkRamRoutinesRunOnlyWhileTheirBytesMatchTheGuard) {
  boot();
  // This is a three-byte routine. It is copied to work-RAM offset $2000, which is the address
  // $7E:2000 named in the guard and the row.
  const uint8_t body[] = {0xA9, 0x01, 0x60};
  memcpy(g_ram + 0x2000, body, sizeof(body));
  // The guard row holds the address, the byte length and the FNV-1a hash the bytes must still have
  // for the entry to run.
  RamRoutineGuard guard{0x7E2000, sizeof(body), reference_fnv(body, sizeof(body))};
  // This cross-checks the runtime hash against the reference, so a wrong guard hash cannot make
  // the later refusal pass for the wrong reason.
  EXPECT_EQ(fnv1a32(body, sizeof(body)), guard.hash);
  DispatchEntry rows[2] = {};
  rows[0].pc24 = 0x7E2000;
  rows[0].variants[3] = enter_probe;
  rows[1].pc24 = 0x7E3000;  // compiled, but without a guard row
  rows[1].variants[3] = enter_probe;
  // The single guard row covers $7E:2000 only, leaving the $7E:3000 row unguarded.
  cpu_select_program(rows, 2, &guard, 1);
  EXPECT_EQ(cpu_dispatch_has_entry(&g_cpu, 0x7E2000), 1);
  // When the bytes still match, the reason names the compiled entry as available and leaves the
  // decision to policy.
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x7E2000, 3), "compiled_entry_available_check_policy");
  g_ram[0x2001] = 0x02;  // the guest rewrote the routine
  // One changed byte changes the hash, so the same row is now refused.
  EXPECT_EQ(cpu_dispatch_has_entry(&g_cpu, 0x7E2000), 0);
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x7E2000, 3), "ram_guard_mismatch");
  // A work-RAM row with no guard row is refused outright.
  EXPECT_EQ(cpu_dispatch_has_entry(&g_cpu, 0x7E3000), 0);
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x7E3000, 3), "ram_guard_missing");
  // Variant 1 (m=0, x=1) is absent from the row, and the reason reports that rather than the
  // missing guard.
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x7E3000, 1), "missing_exact_variant");
  // This address has no row at all.
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x7E4000, 3), "missing_entry");
}

TEST_F(Dispatch, GuardRefusalsAreReportedAtPowersOfTwo) {
  boot();
  DispatchEntry e{};
  // The address comes from work RAM and has no guard table, so every lookup here is a refusal.
  e.pc24 = 0x7E3800;  // an address no other test refuses: the report counts live for the process
  e.variants[3] = enter_probe;
  cpu_select_program(&e, 1, nullptr, 0);
  testing::internal::CaptureStderr();
  // Nine refusals produce reports only at counts 1, 2, 4 and 8. The ninth is silent.
  for (int i = 0; i < 9; i++)
    cpu_dispatch_has_entry(&g_cpu, 0x7E3800);
  std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t p = 0; (p = err.find("[ram-guard] $7E3800", p)) != std::string::npos; p++)
    lines++;
  EXPECT_EQ(lines, 4u);  // refusals 1, 2, 4 and 8
  // The eighth report carries its refusal count in the line.
  EXPECT_NE(err.find("[x8]"), std::string::npos);
}

// While game 4 runs the title refuses every compiled variant of interpreted calls, but a compiled
// return still goes on into compiled code.
TEST_F(Dispatch, TitleVetoBlocksCallsButNotCompiledReturns) {
  boot();
  DispatchEntry e{};
  e.pc24 = 0x009000;
  e.variants[3] = enter_probe;
  cpu_select_program(&e, 1, nullptr, 0);
  // Writing 8 here means game 4 according to the inline note, and at that index the installed veto
  // applies.
  g_ram[0x1FF00] = 8;  // game index: game 4
  EXPECT_EQ(cpu_dispatch_has_entry(&g_cpu, 0x009000), 0);
  // The paired lookup is vetoed as well, and the probe has not run.
  EXPECT_EQ(cpu_dispatch_pc_paired(&g_cpu, 0x009000, 2), 0);
  EXPECT_EQ(g_entered, 0);
  // A compiled return through cpu_dispatch_pc_from still enters the entry despite the veto.
  EXPECT_EQ(cpu_dispatch_pc_from(&g_cpu, 0x009000, g_cpu.S, 0x00FFFF), 0);
  EXPECT_EQ(g_entered, 1);
  g_ram[0x1FF00] = 2;  // game 1 runs compiled
  EXPECT_EQ(cpu_dispatch_has_entry(&g_cpu, 0x009000), 1);
  // The index is put back to 0 so the veto does not leak into later work that shares g_ram.
  g_ram[0x1FF00] = 0;
}

TEST_F(Dispatch, InterpretedSelectionMissesEverything) {
  boot();
  DispatchEntry e{};
  e.pc24 = 0x009000;
  e.variants[3] = enter_probe;
  cpu_select_program(&e, 1, nullptr, 0);
  // The interpreted selection replaces the table, so the row selected just before can no longer be
  // found.
  cpu_select_interpreted_program();
  EXPECT_EQ(cpu_dispatch_has_entry(&g_cpu, 0x009000), 0);
}

// The bridge keeps a "no row" answer for a call target while the selection's generation stays:
// without a row for the target or its FastROM twin no flag state may find an entry, and every
// selection (the same table again included) moves the generation.
TEST_F(Dispatch, NoRowMeansNoEntryForAnyFlagsAndSelectionsMoveTheGeneration) {
  boot();
  DispatchEntry rows[2]{};
  rows[0].pc24 = 0x009000;
  rows[1].pc24 = 0x818000;
  // All four variants are filled, so any refusal in this test comes from the lack of a row and not
  // from a missing variant.
  for (DispatchEntry &e : rows)
    for (int v = 0; v < 4; v++)
      e.variants[v] = enter_probe;
  // The generation is read before selecting, so the test can show that selecting a table moves it.
  uint64_t before = cpu_dispatch_generation();
  cpu_select_program(rows, 2, nullptr, 0);
  uint64_t selected = cpu_dispatch_generation();
  EXPECT_NE(selected, before);
  struct Case { uint32_t target; bool rows; } cases[] = {
      {0x009000, true},   // its own row
      {0x809000, true},   // the twin of a row
      {0x018000, true},   // a row in the FastROM half, seen from its twin
      {0x009001, false},  // one byte on
      {0x7E9000, false},  // the same offset in work RAM
      {0x000000, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.target);
    // cpu_dispatch_has_rows answers for the target or its FastROM twin. For example, $01:8000 is
    // found through the row at $81:8000.
    EXPECT_EQ(cpu_dispatch_has_rows(c.target), c.rows);
    if (!c.rows) {
      for (int mx = 0; mx < 4; mx++) {
        // Bit 1 of mx gives m and bit 0 gives x, which covers all four flag states for each target
        // without rows.
        g_cpu.m = (uint8_t)(mx >> 1);
        g_cpu.x = (uint8_t)(mx & 1);
        EXPECT_EQ(cpu_dispatch_has_entry(&g_cpu, c.target), 0) << "mx=" << mx;
      }
    }
  }
  // Selecting the very same table again still moves the generation.
  cpu_select_program(rows, 2, nullptr, 0);
  EXPECT_NE(cpu_dispatch_generation(), selected);
  selected = cpu_dispatch_generation();
  cpu_select_interpreted_program();
  EXPECT_NE(cpu_dispatch_generation(), selected);
  // After the interpreted selection, no rows remain, not even the one selected earlier.
  EXPECT_FALSE(cpu_dispatch_has_rows(0x009000));
}

TEST(ProgramModules, RegistryRefusesBadDuplicateAndSurplusModules) {
  // The registry is emptied first so that exactly sixteen slots are free.
  program_module_reset_for_tests();
  // These are static because the registry is expected to keep the pointers: find must return
  // &mods[3] itself.
  static SnesProgramModule mods[17];
  static char ids[17][8];
  SnesProgramModule noId{};
  testing::internal::CaptureStderr();
  // A null module and a module with a null id are both refused without taking a slot.
  EXPECT_EQ(snes_program_module_register(nullptr), 0);
  EXPECT_EQ(snes_program_module_register(&noId), 0);
  for (int i = 0; i < 17; i++) {
    snprintf(ids[i], sizeof(ids[i]), "m%d", i);
    mods[i].id = ids[i];
    // Capacity is sixteen. Modules m0 to m15 are accepted and m16 is dropped with the "registry
    // full" message.
    EXPECT_EQ(snes_program_module_register(&mods[i]), i < 16 ? 1 : 0) << i;
  }
  SnesProgramModule dup{};
  dup.id = "m3";
  // A second module with id "m3" is refused and reported as a duplicate.
  EXPECT_EQ(snes_program_module_register(&dup), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[program-module] refusing a module with no id"), std::string::npos);
  EXPECT_NE(err.find("[program-module] registry full (16); module 'm16' dropped"), std::string::npos);
  EXPECT_NE(err.find("duplicate module id 'm3'"), std::string::npos);
  EXPECT_EQ(snes_program_module_count(), 16u);
  EXPECT_EQ(snes_program_module_find("m3"), &mods[3]);
  // Index 16 is past the last registered module, so the lookup yields null.
  EXPECT_EQ(snes_program_module_at(16), nullptr);
  program_module_reset_for_tests();
  // The generated modules are registered again so the later test can still find the "main" module
  // after this reset.
  snes_program_module_register_generated();
}

TEST(ProgramModules, RomMatchComparesSizeAndDigest) {
  install_runtime_hooks_for_tests();  // the SHA-256 comes through the runtime's hook record
  // sizeof includes the literal's terminating NUL. The hash and every comparison use that same
  // length, so they stay consistent.
  const uint8_t data[] = "some cartridge bytes";
  SnesProgramModule m{};
  m.id = "t";
  sha256_compute(data, sizeof(data), m.rom_sha256);
  // rom_size is still zero from value-initialisation, so only the digest is compared.
  EXPECT_EQ(snes_program_module_rom_matches(&m, data, sizeof(data)), 1) << "size 0 accepts any size";
  // A size one byte larger than the data fails even though the digest matches.
  m.rom_size = sizeof(data) + 1;
  EXPECT_EQ(snes_program_module_rom_matches(&m, data, sizeof(data)), 0);
  m.rom_size = sizeof(data);
  EXPECT_EQ(snes_program_module_rom_matches(&m, data, sizeof(data)), 1);
  // Flipping one bit of the last digest byte makes the match fail.
  m.rom_sha256[31] ^= 1;
  EXPECT_EQ(snes_program_module_rom_matches(&m, data, sizeof(data)), 0);
  // A null module, or null data with length zero, never matches.
  EXPECT_EQ(snes_program_module_rom_matches(nullptr, data, sizeof(data)), 0);
  EXPECT_EQ(snes_program_module_rom_matches(&m, nullptr, 0), 0);
}

TEST(ProgramModules, GeneratedModuleIsRegisteredBeforeMain) {
  const SnesProgramModule *m = snes_program_module_find("main");
  ASSERT_NE(m, nullptr);
  // The generated "main" module declares a 0x280000-byte ROM, uses the global dispatch table and
  // has one guard row, whose address is all ones.
  EXPECT_EQ(m->rom_size, 0x280000u);
  EXPECT_EQ(m->dispatch, g_dispatch_table);
  EXPECT_EQ(m->guard_count, 1u);
  EXPECT_EQ(g_ram_routine_guards[0].pc24, 0xFFFFFFFFu);
}

}  // namespace
