// Snapshot round trips in memory, the cost run-ahead and rewind pay several times per frame: a
// save followed by a load of the same blob, plain and as a rollback state, on a machine built from
// a synthetic image, one round trip per iteration.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

// Benchmarks link the folder libraries but not the test support library.
#include "machine/beam_frame_driver.h"
#include "machine/common_rtl.h"
#include "machine/rtl_game_info.h"
#include "machine/snapshot.h"
#include "support/headless.cpp"
#include "support/rom_builder.cpp"

static int open_gate(const void *, size_t) { return 1; }
static void save_extra(StateStream *ss) {
  RtlSaveExecutionState(ss);
  snes_beam_frame_driver_saveload(ss);
}
static void load_extra(StateStream *ss, int) {
  if (RtlLoadExecutionState(ss))
    snes_beam_frame_driver_saveload(ss);
}
static void after_load(int) { RtlApplyExecutionState(); }

static RtlGameInfo s_bench_info;

static bool build_machine(benchmark::State &state) {
  RomSpec spec;
  std::vector<uint8_t> rom = rom_builder_make(spec);
  std::string error;
  if (!headless_load_image(rom.data(), rom.size(), &error)) {
    state.SkipWithError(error.c_str());
    return false;
  }
  memset(&s_bench_info, 0, sizeof(s_bench_info));
  s_bench_info.title = "snapshot bench";
  s_bench_info.run_frame = snes_beam_frame_driver_run_frame;
  s_bench_info.draw_frame = snes_beam_frame_driver_draw_ppu_frame;
  s_bench_info.reset = snes_beam_frame_driver_reset;
  s_bench_info.snapshot_gate = open_gate;
  s_bench_info.save_extra = save_extra;
  s_bench_info.load_extra = load_extra;
  s_bench_info.after_load = after_load;
  RtlRegisterGame(&s_bench_info);
  for (int f = 0; f < 3; f++)
    RtlRunFrame(0);
  return true;
}

static void BM_Snapshot_MemoryRoundTrip(benchmark::State &state) {
  if (!build_machine(state))
    return;
  std::vector<uint8_t> blob(RtlSaveSnapshotToMemory(nullptr, 0));
  for (auto _ : state) {
    size_t n = RtlSaveSnapshotToMemory(blob.data(), blob.size());
    if (!n || !RtlLoadSnapshotFromMemory(blob.data(), n)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["blob_KiB"] = (double)blob.size() / 1024.0;
}
BENCHMARK(BM_Snapshot_MemoryRoundTrip)->Unit(benchmark::kMicrosecond);

static void BM_Snapshot_RollbackRoundTrip(benchmark::State &state) {
  if (!build_machine(state))
    return;
  std::vector<uint8_t> blob((size_t)RtlRollbackSnapshotBound());
  for (auto _ : state) {
    size_t n = RtlRollbackSaveToMemory(blob.data(), blob.size());
    if (!n || !RtlRollbackLoadFromMemory(blob.data(), n)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Snapshot_RollbackRoundTrip)->Unit(benchmark::kMicrosecond);
