// The machine bus and the beam on the interpreter's hot path.
#include <benchmark/benchmark.h>

#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "ppu/ppu.h"
#include "support/upper_hooks.h"

// The program fills the hook records at start-up, before the machine runs; so does this benchmark.
[[maybe_unused]] static const bool kUpperHooksInstalled = (install_machine_hooks_for_tests(), install_runtime_hooks_for_tests(), true);

static Snes *machine(void) {
  static Snes *s_snes;
  if (!s_snes) {
    s_snes = snes_init(g_ram);
    g_snes = s_snes;
    g_ppu = s_snes->ppu;
    snes_reset(s_snes, 1);
  }
  return s_snes;
}

static void BM_Machine_ReadWorkRam(benchmark::State &state) {
  Snes *snes = machine();
  const int kReads = 4096;
  uint32_t sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kReads; i++)
      sum += snes_read(snes, (i & 1) ? 0x7E0000u + (uint32_t)i : (uint32_t)i & 0x1FFF);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kReads);
}
BENCHMARK(BM_Machine_ReadWorkRam);

static void BM_Machine_BeamFrame(benchmark::State &state) {
  Snes *snes = machine();
  snes->hIrqEnabled = 1;
  snes->hTime = 100;  // one IRQ stop per line
  for (auto _ : state) {
    uint32_t left = 357368;
    while (left) {
      left -= snes_advance_master_cycles(snes, left);
      snes->irqFlag = 0;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Machine_BeamFrame);
