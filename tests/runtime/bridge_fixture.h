// tests/runtime/bridge_fixture.h: a machine with a LoROM cartridge whose code the test writes, the
// CPU state in native mode, every bridge, dispatch and call-stack static at rest, and a small kit
// for writing compiled routines by hand the way generated ones are written.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "machine/snes_other.h"
#include "ppu/ppu.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/program_module.h"
#include "runtime/recomp_hw.h"
#include "runtime/recomp_stack.h"
#include "support/rom_builder.h"

struct BridgeFixture : ::testing::Test {
  std::vector<uint8_t> rom;
  Snes *snes = nullptr;

  void SetUp() override {
    RomSpec spec;
    spec.size = 0x40000;
    rom = rom_builder_make(spec);
    // Fill code space with STP so that a run that goes astray stops visibly.
    for (size_t i = 0; i < 0x7FB0; i++)
      rom[i] = 0xDB;
    interp_bridge_reset_for_tests();
    recomp_stack_reset_for_tests();
    cpu_select_program(nullptr, 0, nullptr, 0);
  }
  void TearDown() override {
    cpu_select_program(nullptr, 0, nullptr, 0);
    interp_bridge_reset_for_tests();
    recomp_stack_reset_for_tests();
    g_snes = nullptr;
    g_ppu = nullptr;
    if (snes)
      snes_free(snes);
  }
  // Writes bytes at a bank-$00 ROM address ($8000-$FFFF).
  void code(uint16_t address, std::initializer_list<uint8_t> bytes) {
    size_t at = address - 0x8000;
    for (uint8_t b : bytes)
      rom[at++] = b;
  }
  // Builds the machine from the image as written so far.
  void boot() {
    rom_builder_fix_checksum(rom.data(), rom.size(), rom_builder_header_offset(RomLayout::LoRom));
    snes = snes_init(g_ram);
    ASSERT_NE(snes, nullptr);
    g_snes = snes;
    g_ppu = snes->ppu;
    ASSERT_EQ(snes_loadRom(snes, rom.data(), (uint32_t)rom.size()), 1);
    snes_reset(snes, 1);
    memset(g_ram, 0, 0x20000);
    cpu_state_init(&g_cpu, g_ram);
    g_cpu.e = 0;
    g_cpu.S = 0x1FF0;
    snes_refresh_state_set(0, 0);
  }
};

// ---- hand-written compiled routines, following the generated template ----

struct RoutineFrame {
  uint16_t S0;
  uint8_t h0;
  int32_t E;
};

// Header: push, deadline test. False with *ret set when the routine yields at once.
inline bool routine_header(CpuState *cpu, const char *name, uint32_t entry24, int32_t *ret) {
  g_last_recomp_func = name;
  RecompStackPush(name);
  cpu_dbg_funcname(name);
  if (interp_bridge_lle_master_deadline_reached(cpu)) {
    RecompStackPopYield();
    *ret = interp_bridge_lle_yield_unwind(cpu, entry24);
    return false;
  }
  return true;
}

inline RoutineFrame routine_prologue(CpuState *cpu) {
  RoutineFrame f{cpu->S, cpu->host_return_valid, -1};
  if (cpu_take_tailcall_return_context(&f.S0, &f.h0))
    cpu->host_return_valid = f.h0;
  if (f.h0 == 2 || f.h0 == 3) {
    uint8_t lo = cpu_read8(cpu, 0, (uint16_t)(f.S0 + 1));
    uint8_t hi = cpu_read8(cpu, 0, (uint16_t)(f.S0 + 2));
    uint8_t bank = f.h0 == 3 ? cpu_read8(cpu, 0, (uint16_t)(f.S0 + 3)) : cpu->PB;
    f.E = (int32_t)(((uint32_t)bank << 16) | (uint16_t)(((hi << 8) | lo) + 1));
  }
  if (g_recomp_stack_top > 0)
    g_cpu_entry_s[g_recomp_stack_top - 1] = f.S0;
  return f;
}

// Block start: watchdog, deadline, charge. False with *ret set on a yield.
inline bool routine_block(CpuState *cpu, uint16_t address, uint32_t cycles, int32_t *ret) {
  WatchdogCheck();
  if (interp_bridge_lle_master_deadline_reached(cpu)) {
    RecompStackPopYield();
    *ret = interp_bridge_lle_yield_unwind(cpu, ((uint32_t)cpu->PB << 16) | address);
    return false;
  }
  cpu->cycles += cycles;
  cpu->block_master_clock = cpu->master_clock;
  cpu->master_clock += cycles * ((g_memsel && cpu->PB >= 0x80) ? 6 : 8);
  return true;
}

inline void push8(CpuState *cpu, uint8_t v) {
  cpu_write8(cpu, 0, cpu->S, v);
  cpu->S--;
}

// A JSR from the routine at site (the call's first byte) to target: the variant fn, or the
// interpreter when fn is null. Returns the call's result (0: go on).
inline int32_t routine_jsr(CpuState *cpu, uint16_t site, uint16_t target, RecompFunc fn) {
  uint16_t ret = (uint16_t)(site + 2);
  push8(cpu, (uint8_t)(ret >> 8));
  push8(cpu, (uint8_t)ret);
  cpu->host_return_valid = 2;
  uint32_t site24 = ((uint32_t)cpu->PB << 16) | site;
  return fn ? fn(cpu) : interp_tier_run_call_frame(cpu, ((uint32_t)cpu->PB << 16) | target, site24, 2, nullptr);
}

// RTS (w = 2) or RTL (w = 3) at site, resolved by the return rules of compiled code.
inline int32_t routine_return(CpuState *cpu, const RoutineFrame &f, uint16_t site, uint8_t w) {
  uint16_t t = cpu->S;
  uint32_t site24 = ((uint32_t)cpu->PB << 16) | site;
  uint8_t lo = cpu_read8(cpu, 0, (uint16_t)(cpu->S + 1));
  uint8_t hi = cpu_read8(cpu, 0, (uint16_t)(cpu->S + 2));
  uint8_t bank = w == 3 ? cpu_read8(cpu, 0, (uint16_t)(cpu->S + 3)) : cpu->PB;
  cpu->S = (uint16_t)(cpu->S + w);
  uint16_t S1 = cpu->S;
  uint32_t T = ((uint32_t)bank << 16) | (uint16_t)(((hi << 8) | lo) + 1);
  auto gt = [](uint16_t a, uint16_t b) { return (int16_t)(a - b) > 0; };
  if (f.h0 == w && t == f.S0) {
    RecompStackPop();
    if ((int32_t)T == f.E)
      return 0;
    if (cpu_dispatch_has_entry(cpu, T))
      return cpu_dispatch_pc_from(cpu, T, (uint16_t)(f.S0 + w), site24);
    return interp_tier_dispatch_rewritten_return(cpu, T, site24);
  }
  if (f.h0 != w && t == f.S0) {
    RecompStackPop();
    return cpu_dispatch_pc_from(cpu, T, (uint16_t)(f.S0 + w), site24);
  }
  int k = cpu_resolve_ancestor_skip(t);
  if (k >= 0) {
    RecompStackPop();
    return k;
  }
  if (f.h0 == w && (int32_t)T == f.E && gt(t, f.S0)) {
    RecompStackPop();
    return 0;
  }
  if (interp_bridge_return_targets_owner(t, S1)) {
    RecompStackPopYield();
    return interp_bridge_lle_yield_unwind(cpu, T);
  }
  RecompStackPop();
  if (interp_bridge_has_direct_paired_bounce())
    return interp_tier_dispatch_rewritten_return(cpu, T, site24);
  if (gt(t, f.S0))
    return cpu_dispatch_pc_from(cpu, T, (uint16_t)(f.S0 + w), site24);
  if (gt(S1, f.S0))
    return interp_tier_dispatch_rewritten_return(cpu, T, site24);
  if (cpu_dispatch_has_entry(cpu, T))
    return cpu_dispatch_pc_from(cpu, T, (uint16_t)(f.S0 + w), site24);
  return interp_tier_dispatch_popped_return(cpu, T, site24, (uint16_t)(f.S0 + w));
}

inline int32_t routine_rts(CpuState *cpu, const RoutineFrame &f, uint16_t site) {
  return routine_return(cpu, f, site, 2);
}
