// Compositing a rotated Mode 7 frame (256 x 224, every line affine) with the HD GPU compositor at
// scale 2 and 4, on whatever GL the display offers (Mesa's llvmpipe under Xvfb: run as
// `LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1280x1024x24" bench_hd_gpu_bench`). Each
// iteration uploads the frame's planes, draws and waits for the GPU (glFinish): ms per frame. The
// PPU's CPU region renderer draws the same frame for comparison.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ppu/hd_jobs.h"
#include "present/gl.h"
#include "present/hd_gpu.h"

namespace {

SnesHdFrame *RotatedFrame() {
  SnesHdFrame *f = SnesHdFrameCreate(256, 224);
  std::vector<uint16_t> vram(0x8000);
  uint32_t s = 12345;
  for (auto &w : vram) w = (uint16_t)((s = s * 1664525u + 1013904223u) >> 16);
  SnesHdFrameAddPicture(f, vram.data());
  std::vector<SnesHdFrameLine> rec(1);
  for (int y = 0; y < 224; y++) {
    SnesHdFrameLine &l = rec[0];
    memset(&l, 0, sizeof(l));
    l.kind = kSnesHdLineMode7;
    l.brightness = 15;
    l.drawRight = 256;
    l.m7Origin[0] = 300 * 256 - 77 * y;
    l.m7Origin[1] = 200 * 256 + 181 * y;
    l.m7StepX[0] = 181;
    l.m7StepX[1] = 77;
    l.m7StepY[0] = -77;
    l.m7StepY[1] = 181;
    l.cgadsub = 0x01;
    l.fixedColour = 0x0842;
    for (int i = 0; i < 256; i++) l.cgram[i] = (uint16_t)(i * 129);
    for (int x = 0; x < 256; x++) l.layerMask[x] = 3;
    SnesHdFrameSetLine(f, (uint32_t)y, &l);
  }
  SnesHdFrameSeal(f);
  return f;
}

void BM_HdGpu_Mode7Frame(benchmark::State &state) {
  const uint32_t scale = (uint32_t)state.range(0);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  if (!getenv("DISPLAY") || !SDL_InitSubSystem(SDL_INIT_VIDEO)) {
    state.SkipWithError("needs an X display");
    return;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_Window *window = SDL_CreateWindow("hd bench", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
  SnesHdGpu *gpu = context && gl_load() ? SnesHdGpuCreate() : nullptr;
  if (!gpu) {
    state.SkipWithError("no HD compositor");
    if (context) SDL_GL_DestroyContext(context);
    if (window) SDL_DestroyWindow(window);
    return;
  }
  SnesHdFrame *frame = RotatedFrame();
  SnesHdGpuOutput out;
  for (auto _ : state) {
    if (!SnesHdGpuRender(gpu, frame, (int32_t)scale, 0, 0, false, 0x8000000, nullptr, 0, nullptr, 0, 0, &out)) {
      state.SkipWithError("render refused");
      break;
    }
    glFinish();
  }
  state.SetItemsProcessed(state.iterations());
  SnesHdFrameDestroy(frame);
  SnesHdGpuDestroy(gpu);
  SDL_GL_DestroyContext(context);
  SDL_DestroyWindow(window);
}

BENCHMARK(BM_HdGpu_Mode7Frame)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frame through the PPU's CPU region renderer, for comparison.
void BM_HdGpu_CpuRegionRenderer(benchmark::State &state) {
  const uint32_t scale = (uint32_t)state.range(0);
  SnesHdFrame *frame = RotatedFrame();
  std::vector<uint32_t> out((size_t)256 * scale * 224 * scale);
  for (auto _ : state) {
    if (!SnesHdFrameRenderRegion(frame, scale, 0, 0, 256 * scale, 224 * scale, out.data(), 256ull * scale * 4)) {
      state.SkipWithError("render refused");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
  SnesHdFrameDestroy(frame);
}
BENCHMARK(BM_HdGpu_CpuRegionRenderer)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
