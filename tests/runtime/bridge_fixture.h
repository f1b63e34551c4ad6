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
#include "runtime/recomp_template.h"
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

// ---- hand-written compiled routines, made of the generated code's own template pieces ----

typedef RecompFrame RoutineFrame;

// Header: push, deadline test. False with *ret set when the routine yields at once.
inline bool routine_header(CpuState *cpu, const char *name, uint32_t entry24, int32_t *ret) {
  return recomp_header(cpu, name, entry24, false, ret);
}

inline RoutineFrame routine_prologue(CpuState *cpu) { return recomp_prologue(cpu); }

// Block start: watchdog, deadline, charge. False with *ret set on a yield.
inline bool routine_block(CpuState *cpu, uint16_t address, uint32_t cycles, int32_t *ret) {
  return recomp_block(cpu, address, cycles, ret);
}

inline void push8(CpuState *cpu, uint8_t v) { recomp_push8(cpu, v); }

// A JSR from the routine at site (the call's first byte) to target: the variant fn, or the
// interpreter when fn is null. Returns the call's result (0: go on).
inline int32_t routine_jsr(CpuState *cpu, uint16_t site, uint16_t target, RecompFunc fn) {
  const RecompVariants callee = {{fn, fn, fn, fn}};
  return recomp_call(cpu, ((uint32_t)cpu->PB << 16) | site, (uint16_t)(site + 2),
                     ((uint32_t)cpu->PB << 16) | target, 2, callee);
}

// RTS (w = 2) or RTL (w = 3) at site, resolved by the return rules of compiled code.
inline int32_t routine_return(CpuState *cpu, const RoutineFrame &f, uint16_t site, uint8_t w) {
  return recomp_return(cpu, f, site, w);
}

inline int32_t routine_rts(CpuState *cpu, const RoutineFrame &f, uint16_t site) {
  return routine_return(cpu, f, site, 2);
}
