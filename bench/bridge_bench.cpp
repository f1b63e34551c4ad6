// Interpreted execution through the bridge's whole run loop on the real machine bus: a LoROM
// program with a loop, subroutine calls and work-RAM traffic in both widths.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "machine/snes_other.h"
#include "ppu/ppu.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/recomp_stack.h"
#include "support/rom_builder.h"
#include "support/upper_hooks.h"

// The program fills the hook records at start-up, before the machine runs; so does this benchmark.
[[maybe_unused]] static const bool kUpperHooksInstalled = (install_machine_hooks_for_tests(), install_runtime_hooks_for_tests(), true);

static const uint8_t kProgram[] = {
    // $8000: 200 passes of a call into a subroutine, then RTS
    0xA2, 0x00,              // LDX #0
    0x20, 0x20, 0x80,        // loop: JSR $8020
    0xE8,                    // INX
    0xE0, 0xC8,              // CPX #200
    0xD0, 0xF8,              // BNE loop
    0x60,                    // RTS
};
static const uint8_t kSub[] = {
    // $8020: 8-bit and 16-bit loads, arithmetic and stores
    0xBF, 0x00, 0x01, 0x7E,  // LDA $7E0100,X
    0x18,                    // CLC
    0x69, 0x03,              // ADC #3
    0x9F, 0x00, 0x02, 0x7E,  // STA $7E0200,X
    0xC2, 0x20,              // REP #$20
    0xA5, 0x10,              // LDA $10
    0x1A,                    // INC A
    0x85, 0x10,              // STA $10
    0xE2, 0x20,              // SEP #$20
    0x60,                    // RTS
};

static void BM_Bridge_InterpretedProgram(benchmark::State &state) {
  RomSpec spec;
  spec.size = 0x40000;
  std::vector<uint8_t> rom = rom_builder_make(spec);
  memcpy(&rom[0x0000], kProgram, sizeof(kProgram));
  memcpy(&rom[0x0020], kSub, sizeof(kSub));
  rom_builder_fix_checksum(rom.data(), rom.size(), rom_builder_header_offset(RomLayout::LoRom));
  Snes *snes = snes_init(g_ram);
  g_snes = snes;
  g_ppu = snes->ppu;
  snes_loadRom(snes, rom.data(), (uint32_t)rom.size());
  snes_reset(snes, 1);
  cpu_state_init(&g_cpu, g_ram);
  g_cpu.e = 0;
  uint64_t steps = 0;
  for (auto _ : state) {
    g_cpu.S = 0x1FF0;
    g_ram[0x1FF0] = 0x9F;  // a return address for the final RTS
    g_ram[0x1FEF] = 0xFF;
    g_cpu.S = 0x1FEE;
    uint64_t before = g_interp_bridge_steps;
    interp_bridge_run(&g_cpu, 0x008000);
    steps += g_interp_bridge_steps - before;
  }
  state.SetItemsProcessed((int64_t)steps);
  g_snes = nullptr;
  g_ppu = nullptr;
  snes_free(snes);
}
BENCHMARK(BM_Bridge_InterpretedProgram);
