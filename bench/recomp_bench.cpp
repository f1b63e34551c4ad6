// A compiled routine against the same bytes interpreted through the bridge: the counting loop of
// the translator's test image ($00:8400, 256 passes of CLC/ADC/DEX/BNE), entered as a JSR would
// enter it, on the real machine bus.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "machine/snes_other.h"
#include "ppu/ppu.h"
#include "recomp_variants.h"
#include "runtime/interp816.h"
#include "support/rom_builder.h"

namespace {

constexpr uint32_t kLoop = 0x008400;

bool Boot() {
  static bool booted = false;
  if (booted) return true;
  std::ifstream in(RECOMP_CASES_ROM, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
  if (image.size() != 0x10000) return false;
  RomSpec spec;
  spec.size = 0x40000;
  std::vector<uint8_t> rom = rom_builder_make(spec);
  std::copy(image.begin(), image.begin() + 0x7FB0, rom.begin());
  std::copy(image.begin() + 0x8000, image.end(), rom.begin() + 0x8000);
  rom_builder_fix_checksum(rom.data(), rom.size(), rom_builder_header_offset(RomLayout::LoRom));
  Snes *snes = snes_init(g_ram);
  g_snes = snes;
  g_ppu = snes->ppu;
  if (snes_loadRom(snes, rom.data(), (uint32_t)rom.size()) != 1) return false;
  snes_reset(snes, 1);
  booted = true;
  return true;
}

// The state a JSR from $00:9000 leaves, with X = 0 so that the loop makes 256 passes.
void Enter() {
  cpu_state_init(&g_cpu, g_ram);
  g_cpu.e = 0;
  g_cpu.S = 0x1FF0;
  g_ram[0x100] = 0;
  g_ram[0x1FF0] = 0x90;
  g_ram[0x1FEF] = 0x02;
  g_cpu.S = 0x1FEE;
  g_cpu.host_return_valid = 2;
  interp_bridge_set_master_deadline(0);
}

void BM_Recomp_CompiledLoop(benchmark::State &state) {
  if (!Boot()) return state.SkipWithError("test image missing");
  // The guest instructions of one call, counted once by the interpreter.
  cpu_select_program(nullptr, 0, nullptr, 0);
  Enter();
  const uint64_t insns0 = interp816_insns_total();
  interp_tier_run_call_frame(&g_cpu, kLoop, 0x009000, 2, nullptr);
  const uint64_t perCall = interp816_insns_total() - insns0;
  cpu_select_program(recomp_cases::g_dispatch_table, recomp_cases::g_dispatch_table_count,
                     recomp_cases::g_ram_routine_guards, 1);
  for (auto _ : state) {
    Enter();
    benchmark::DoNotOptimize(recomp_cases::bank_00_8400_M1X1(&g_cpu));
  }
  state.SetItemsProcessed((int64_t)(state.iterations() * perCall));
}
BENCHMARK(BM_Recomp_CompiledLoop);

void BM_Recomp_InterpretedLoop(benchmark::State &state) {
  if (!Boot()) return state.SkipWithError("test image missing");
  cpu_select_program(nullptr, 0, nullptr, 0);
  uint64_t insns = 0;
  for (auto _ : state) {
    Enter();
    const uint64_t before = interp816_insns_total();
    interp_tier_run_call_frame(&g_cpu, kLoop, 0x009000, 2, nullptr);
    insns += interp816_insns_total() - before;
  }
  state.SetItemsProcessed((int64_t)insns);
}
BENCHMARK(BM_Recomp_InterpretedLoop);

}  // namespace
