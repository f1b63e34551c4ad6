// Drawing all 224 lines of a busy mode-1 scene (three layers, 64 sprites, a window, colour math
// with the sub screen) with the per-line renderer and with the legacy per-pixel renderer, and the
// same scene widened by side columns (items are output pixels, so the rates compare per pixel).
#include <benchmark/benchmark.h>

#include "ppu/ppu_lines_fixture.h"
#include "ppu/ppu_widescreen.h"

using namespace ppulines;

namespace {

void BusyScene(Fixture &f) {
  Ppu *ppu = f.ppu;
  PpuRegs &r = ppu->regs;
  r.bgmode = 0x01;
  r.bgsc[0] = 0x01;  // 64 x 32
  r.bgsc[1] = 0x08;
  r.bgsc[2] = 0x0C;
  r.bg12nba = 0x32;
  r.bg34nba = 0x04;
  r.obsel = 0x03 | (1 << 5);  // 8 / 32
  for (int t = 0; t < 256; t++) {
    uint8_t pix[8][8];
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++)
        pix[y][x] = (uint8_t)((x + y + t) % 16);
    f.PaintTile(0x2000, t, 4, pix);
    f.PaintTile(0x3000, t, 4, pix);
    f.PaintTile(0x6000, t, 4, pix);
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 8; x++)
        pix[y][x] = (uint8_t)((x ^ y ^ t) & 3);
    f.PaintTile(0x4000, t, 2, pix);
  }
  for (int row = 0; row < 32; row++) {
    for (int col = 0; col < 64; col++) {
      f.SetMap(0x0000, 1, col, row, (uint16_t)(((row * 7 + col) & 0xFF) | ((col % 8) << 10) | ((row & 4) ? 0x2000 : 0)));
      if (col < 32) {
        f.SetMap(0x0800, 0, col, row, (uint16_t)(((row + col * 3) & 0xFF) | ((row % 8) << 10) | ((col & 1) ? 0x4000 : 0)));
        f.SetMap(0x0C00, 0, col, row, (uint16_t)(((row ^ col) & 0xFF) | ((col % 8) << 10)));
      }
    }
  }
  r.hScroll[0] = 37;
  r.vScroll[0] = 11;
  r.hScroll[1] = 5;
  for (int i = 0; i < 64; i++)
    f.SetSprite(i, (i * 29) % 256, (i * 53) % 200, (uint16_t)(((i * 4) & 0xFF) | ((i % 8) << 9) | ((i % 4) << 12)), i % 3 == 0);
  for (int i = 64; i < 128; i++)
    f.SetSprite(i, 0, 0xE0, 0);
  r.tm = 0x17;
  r.ts = 0x02;
  r.tmw = 0x01;
  r.w12sel = 0x02;
  r.wh[0] = 80;
  r.wh[1] = 175;
  r.wobjsel = 0x80;  // colour window = window 2
  r.wh[2] = 40;
  r.wh[3] = 215;
  r.cgwsel = 0x12;
  r.cgadsub = 0x41 | 0x20;
  r.fixedColour = 0x0C63;
}

void DrawFrames(benchmark::State &state, uint32_t flags) {
  Fixture f(flags);
  BusyScene(f);
  for (auto _ : state) {
    for (int l = 0; l <= 224; l++)
      ppu_runLine(f.ppu, l);
    benchmark::DoNotOptimize(f.pixels.data());
  }
  state.SetItemsProcessed(state.iterations());  // frames
}

void BM_PpuLines_BusyMode1Frame(benchmark::State &state) {
  DrawFrames(state, kPpuRenderFlagLineRenderer);
}
BENCHMARK(BM_PpuLines_BusyMode1Frame)->Unit(benchmark::kMillisecond);

void BM_PpuLegacy_BusyMode1Frame(benchmark::State &state) { DrawFrames(state, 0); }
BENCHMARK(BM_PpuLegacy_BusyMode1Frame)->Unit(benchmark::kMillisecond);

// Argument: side columns per side (0 is the plain 256-wide frame). Every layer enters the side
// columns and a few sprites stand in them.
void BM_PpuLines_BusyMode1FrameWide(benchmark::State &state) {
  const int e = (int)state.range(0);
  Fixture f(kPpuRenderFlagLineRenderer);
  BusyScene(f);
  const int width = 256 + 2 * e;
  f.pixels.assign((size_t)width * 224, 0);
  PpuBeginDrawing(f.ppu, f.pixels.data(), (uint32_t)width * 4, kPpuRenderFlagLineRenderer);
  PpuSetExtraSpace(f.ppu, (uint32_t)e);
  PpuSetWidescreenBg3Widen(f.ppu, 1);
  for (int i = 64; i < 72; i++)
    f.SetSprite(i, (i & 1) ? 256 + (i * 5) % 40 : 512 - 40 + (i * 3) % 32, (i * 41) % 200,
                (uint16_t)(i | (i % 8) << 9 | 2 << 12), true);
  for (auto _ : state) {
    for (int l = 0; l <= 224; l++)
      ppu_runLine(f.ppu, l);
    benchmark::DoNotOptimize(f.pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)width * 224);  // pixels
  state.counters["frames"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PpuLines_BusyMode1FrameWide)->Arg(0)->Arg(43)->Arg(213)->Unit(benchmark::kMillisecond);

}  // namespace
