// Whole frames of the collection shell on the synthetic cartridge (the frame fixture of the
// whole-frame comparison), headless, one frame per iteration: with the program's compiled routines
// and with everything interpreted. items_per_second is the frame rate.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "runtime/program_module.h"
// Benchmarks link the folder libraries but not the test support library.
#include "support/headless.cpp"
#include "support/shell_frames.cpp"

static void run_shell(benchmark::State &state, bool compiled) {
#if !defined(SHELL_FRAMES_FIXTURE) || !PROGRAM_FROM_SYNTHETIC
  state.SkipWithError("needs the tests' frame fixture and a build translated from the synthetic cartridge");
  (void)compiled;
#else
  std::vector<uint8_t> image;
  std::string error;
  if (!shell_frames_image(PROGRAM_SYNTHETIC_ROM, SHELL_FRAMES_FIXTURE, &image, &error) ||
      shell_frames_load(image, compiled, &error) < 0) {
    state.SkipWithError(error.c_str());
    return;
  }
  HeadlessOptions one;
  one.frames = 1;
  one.input = shell_frames_input;
  one.collectAudio = false;
  for (int f = 0; f < 16 && !shell_frames_ready(); f++) headless_run(one);
  if (!shell_frames_ready()) {
    state.SkipWithError("the fixture's start-up did not end");
    return;
  }
  uint64_t entries0 = 0, entries1 = 0, misses = 0;
  cpu_dispatch_found_totals(&entries0, &misses);
  for (auto _ : state) headless_run(one);
  cpu_dispatch_found_totals(&entries1, &misses);
  state.SetItemsProcessed(state.iterations());
  state.counters["compiled_entries_per_frame"] =
      state.iterations() ? (double)(entries1 - entries0) / (double)state.iterations() : 0.0;
#endif
}

static void BM_ShellFrames_Compiled(benchmark::State &state) { run_shell(state, true); }
static void BM_ShellFrames_Interpreted(benchmark::State &state) { run_shell(state, false); }
BENCHMARK(BM_ShellFrames_Compiled)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_ShellFrames_Interpreted)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
