// The HD region renderer drawing a whole captured Mode 7 frame (a rotated, scaled plane with
// sprites and colour math) at scale 2 and 4, and the Mode 7 HD surface filled while the frame is
// drawn at scale 2. Items are output pixels; the time per iteration is one frame.
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "ppu/hd_frame.h"
#include "ppu/hd_jobs.h"
#include "ppu/ppu_lines_fixture.h"

using namespace ppulines;

namespace {

// Each VRAM word holds a tilemap byte (low) and a pixel byte (high). The tilemap is 128 x 128,
// with `tx` and `ty` taken from `i`, and it uses tiles 0 to 15 only. `t = i / 64` is the tile
// whose pixels the word holds, so only those 16 tiles get pixels, 1 to 255.
void Mode7Scene(Fixture &f) {
  Ppu *ppu = f.ppu;
  f.HideSprites();
  for (int i = 0; i < 0x4000; i++) {
    const int t = i / 64;
    const int pixel = t < 16 ? 1 + (t * 13 + (i & 7) * 3 + ((i >> 3) & 7)) % 255 : 0;
    const int tx = i & 127, ty = i >> 7;
    ppu->vram[i] = (uint16_t)(pixel << 8 | ((tx * 7 + ty * 3) % 16));
  }
  PpuRegs &r = ppu->regs;
  const double a = 0.5, s = 0.6;
  r.bgmode = 7;
  // The matrix is 8.8 fixed point: a rotation of 0.5 rad scaled by 0.6. For example, A =
  // round(153.6 × cos 0.5) = 135, and B = round(153.6 × sin 0.5) = 74.
  r.m7matrix[kM7A] = (int16_t)std::lround(256 * s * std::cos(a));
  r.m7matrix[kM7B] = (int16_t)std::lround(256 * s * std::sin(a));
  r.m7matrix[kM7C] = (int16_t)std::lround(-256 * s * std::sin(a));
  r.m7matrix[kM7D] = (int16_t)std::lround(256 * s * std::cos(a));
  // The centre is (128, 112), the middle of a 256 x 224 picture.
  r.m7matrix[kM7X] = 128;
  r.m7matrix[kM7Y] = 112;
  r.obsel = 3;
  f.PaintSolid(0x6000, 0, 4, 9);
  for (int i = 0; i < 32; i++)
    f.SetSprite(i, (i * 37) % 256, (i * 23) % 200, (uint16_t)((i % 8) << 9 | (i % 4) << 12), i % 2);
  r.tm = 0x11;
  r.ts = 0x10;
  r.cgwsel = 0x02;
  r.cgadsub = 0x41;
}

void BM_HdRegion_Mode7Frame(benchmark::State &state) {
  const uint32_t scale = (uint32_t)state.range(0);
  Fixture f;
  Mode7Scene(f);
  std::unique_ptr<SnesHdCapture, void (*)(SnesHdCapture *)> cap(SnesHdCaptureCreate(), SnesHdCaptureDestroy);
  SnesHdCaptureBind(cap.get(), f.ppu, 224);
  // One frame is drawn before timing so that the capture holds the frame; the loop then measures
  // rendering alone.
  f.Frame();
  const SnesHdFrame *frame = SnesHdCaptureFrame(cap.get());
  if (!frame) {
    state.SkipWithError("no sealed frame");
    return;
  }
  std::vector<uint32_t> out((size_t)256 * scale * 224 * scale);
  for (auto _ : state) {
    // At scale 2 this is 512 × 448 = 229,376 pixels per iteration, which is what the items count.
    SnesHdFrameRenderRegion(frame, scale, 0, 0, 256 * scale, 224 * scale, out.data(), 256 * scale * 4);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)out.size());
}
BENCHMARK(BM_HdRegion_Mode7Frame)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_HdSurface_Mode7Frame(benchmark::State &state) {
  const uint32_t scale = (uint32_t)state.range(0);
  Fixture f;
  Mode7Scene(f);
  std::vector<uint32_t> surface((size_t)256 * scale * 224 * scale);
  // The surface is bound once, so each timed Frame() runs the PPU and fills the surface together.
  PpuBindMode7HdSurface(f.ppu, surface.data(), surface.size() * 4, 256 * scale * 4, 256, 224, scale);
  for (auto _ : state) {
    f.Frame();
    benchmark::DoNotOptimize(surface.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)surface.size());
}
BENCHMARK(BM_HdSurface_Mode7Frame)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
