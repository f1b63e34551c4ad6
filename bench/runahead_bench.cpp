// Guest frames per second through run-ahead with 0, 1 and 3 speculative frames, headless, on the
// machine tests' assembled frame program with a title record whose gate lets rollback points
// through. Items are real frames.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "features/snes_runahead.h"
#include "machine/beam_frame_driver.h"
#include "machine/common_rtl.h"
#include "machine/rtl_game_info.h"
#include "machine/snapshot.h"
#include "machine/state_stream.h"

// Benchmarks link the folder libraries but not the test support library.
#include "support/headless.cpp"

static int gate(const void *, size_t) { return 1; }
static void saveExtra(StateStream *ss) {
  RtlSaveExecutionState(ss);
  snes_beam_frame_driver_saveload(ss);
}
static void loadExtra(StateStream *ss, int) {
  if (RtlLoadExecutionState(ss)) snes_beam_frame_driver_saveload(ss);
  else RtlStateStreamFail(ss);
}
static void afterLoad(int) { RtlApplyExecutionState(); }
static void capture(void *, int) {}

static void BM_RunAhead_Frames(benchmark::State &state) {
  std::string error;
  if (!headless_load_file(FRAME_PROGRAMS_ROM, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  static RtlGameInfo info;
  memset(&info, 0, sizeof(info));
  info.title = "run-ahead bench";
  info.run_frame = snes_beam_frame_driver_run_frame;
  info.draw_frame = snes_beam_frame_driver_draw_ppu_frame;
  info.reset = snes_beam_frame_driver_reset;
  info.snapshot_gate = gate;
  info.save_extra = saveExtra;
  info.load_extra = loadExtra;
  info.after_load = afterLoad;
  RtlRegisterGame(&info);
  snes_runahead_set_capture(capture, nullptr);
  snes_runahead_set_frames((int)state.range(0));
  for (auto _ : state) {
    if (!snes_runahead_run_frame(0)) RtlRunFrame(0);
  }
  state.SetItemsProcessed(state.iterations());
  snes_runahead_set_frames(0);
  RtlRegisterGame(nullptr);
}
BENCHMARK(BM_RunAhead_Frames)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);
