// Whole frames through the frame runner (guest, APU to the frame boundary, drawing) on public test
// ROMs, headless, one frame per iteration; and the peak memory of the headless runner.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <vector>

// Benchmarks link the folder libraries but not the test support library.
#include "support/headless.cpp"

static void run_rom(benchmark::State &state, const char *rom, int cycleFrames) {
  const std::string path = std::string(KESTRIX_TESTROMS_DIR) + "/" + rom;
  std::string error;
  if (!headless_load_file(path, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  HeadlessOptions one;
  one.frames = 1;
  one.collectAudio = false;
  for (auto _ : state) {
    if (headless_frames_run() >= cycleFrames) {
      // Start the ROM again so that every stretch of its run is measured, not only its end.
      state.PauseTiming();
      headless_load_file(path, &error);
      state.ResumeTiming();
    }
    headless_run(one);
  }
  state.SetItemsProcessed(state.iterations());
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = (double)usage.ru_maxrss / 1024.0;
}

static void BM_Frames_CpuTestRom(benchmark::State &state) { run_rom(state, "CPUADC.sfc", 600); }
static void BM_Frames_Spc700TestRom(benchmark::State &state) { run_rom(state, "SPC700ADC.sfc", 2400); }
static void BM_Frames_BankTestRom(benchmark::State &state) { run_rom(state, "BANKHiROMFastROM.sfc", 600); }
BENCHMARK(BM_Frames_CpuTestRom)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Frames_Spc700TestRom)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Frames_BankTestRom)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Every public test program, each from power-on through its manifest's frame count (the picture
// it is checked at), again and again: BM_Frames_All/<program>.
static void register_manifest(const std::string &subdir) {
  std::ifstream in(std::string(KESTRIX_TESTROMS_DIR) + subdir + "/manifest.tsv");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos)
      continue;
    std::string rom = line.substr(0, tab);
    int frames = atoi(line.c_str() + tab + 1);
    std::string path = subdir.empty() ? rom : subdir.substr(1) + "/" + rom;
    benchmark::RegisterBenchmark(("BM_Frames_All/" + rom).c_str(),
                                 [path, frames](benchmark::State &state) { run_rom(state, path.c_str(), frames); })
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.5);
  }
}

static int s_registered = (register_manifest(""), register_manifest("/gsu"), 0);
