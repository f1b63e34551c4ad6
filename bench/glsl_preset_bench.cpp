// Reading shader presets without a GL context: a preset that declares many parameters, each found
// by name for the declaration and again for its value.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "present/glsl_shader.h"

static void BM_GlslPreset_Parameters(benchmark::State &state) {
  const int count = (int)state.range(0);
  std::string text = "shaders = 1\nparameters = ";
  for (int i = 0; i < count; i++) text += "PARAM_" + std::to_string(i) + ";";
  text += "\n";
  for (int i = 0; i < count; i++) text += "PARAM_" + std::to_string(i) + " = 0.5\n";
  char path[] = "/tmp/kx-preset-bench-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size()) {
    state.SkipWithError("cannot write the preset");
    return;
  }
  close(fd);
  for (auto _ : state) {
    GlslShader gs = {};
    benchmark::DoNotOptimize(GlslShader_ParsePreset(&gs, path));
    GlslShader_FreeParsed(&gs);
  }
  unlink(path);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_GlslPreset_Parameters)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
