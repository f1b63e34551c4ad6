// The Mode 7 HD surface and the region renderer of HD frame records: at scale 1 both give the
// native picture, at scale 2 with an identity matrix each native pixel becomes a 2 x 2 block (on
// a table of states with windows, sprites and colour math); kind-2 positions are exact at large
// values; kind 3, record tilemaps, the overlay blend and the record-level operations.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ppu/hd_frame.h"
#include "ppu/hd_jobs.h"
#include "ppu_lines_fixture.h"

using namespace ppulines;

namespace {

struct FrameDeleter {
  void operator()(SnesHdFrame *f) const { SnesHdFrameDestroy(f); }
};
using FramePtr = std::unique_ptr<SnesHdFrame, FrameDeleter>;

TEST(HdJobs, SurfaceBinding) {
  Fixture f;
  std::vector<uint32_t> px(800 * 4 * 240 * 4);
  const uint64_t bytes = px.size() * 4;
  struct Case { const char *name; uint64_t bytes, pitch; uint32_t width, lines, scale; uint8_t want; };
  const Case cases[] = {
      {"width 257", bytes, 257 * 8, 257, 224, 2, 0},
      {"width 802", bytes, 802 * 8, 802, 224, 2, 0},
      {"scale 5", bytes, 256 * 20, 256, 224, 5, 0},
      {"scale 0", bytes, 256 * 4, 256, 224, 0, 0},
      {"lines 241", bytes, 256 * 8, 256, 241, 2, 0},
      {"pitch below width x scale x 4", bytes, 256 * 8 - 4, 256, 224, 2, 0},
      {"pitch not a multiple of 4", bytes, 256 * 8 + 2, 256, 224, 2, 0},
      {"too few bytes", 256 * 8 * 2 * 224 - 1, 256 * 8, 256, 224, 2, 0},
      {"exact bytes", 256 * 8 * 2 * 224, 256 * 8, 256, 224, 2, 1},
      {"widest", bytes, 800 * 16, 800, 240, 4, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PpuBindMode7HdSurface(f.ppu, nullptr, 0, 0, 0, 0, 0);
    EXPECT_EQ(PpuBindMode7HdSurface(f.ppu, px.data(), c.bytes, c.pitch, c.width, c.lines, c.scale), c.want);
    EXPECT_EQ(f.ppu->m7hdPixels != nullptr, c.want == 1);
  }
  EXPECT_EQ(PpuBindMode7HdSurface(f.ppu, nullptr, 0, 0, 0, 0, 0), 1);
  EXPECT_EQ(f.ppu->m7hdScale, 0u);
  EXPECT_EQ(PpuBindMode7HdSurface(nullptr, px.data(), bytes, 1024, 256, 224, 1), 0);
}

// A Mode 7 plane with distinct colours per tile and pixel, 8 sprites in front of and behind it.
void Mode7Scene(Fixture &f) {
  Ppu *ppu = f.ppu;
  f.HideSprites();
  for (int i = 0; i < 0x4000; i++) {
    const int t = i / 64;
    const int pixel = t < 4 ? 1 + t * 16 + (i & 7) + ((i >> 3) & 7) : 0;
    const int tx = i & 127, ty = i >> 7;
    ppu->vram[i] = (uint16_t)(pixel << 8 | ((tx + 2 * ty) % 4));
  }
  PpuRegs &r = ppu->regs;
  r.bgmode = 7;
  r.m7matrix[kM7A] = r.m7matrix[kM7D] = 0x100;
  r.m7matrix[kM7HScroll] = 3;
  r.m7matrix[kM7VScroll] = 5;
  r.obsel = 3;
  f.PaintSolid(0x6000, 0, 4, 9);
  for (int i = 0; i < 8; i++)
    f.SetSprite(i, 20 + 28 * i, 30 + 20 * i, (uint16_t)((i % 8) << 9 | (i % 4) << 12), true);
  r.tm = 0x11;
}

struct State {
  const char *name;
  void (*set)(PpuRegs &);
  bool mode7Lines = true;  // false: every line stays native, so the capture seals no frame
};

const State kStates[] = {
    {"plain", [](PpuRegs &) {}},
    {"BG1 windowed on the main screen", [](PpuRegs &r) { r.tmw = 1; r.w12sel = 2; r.wh[0] = 40; r.wh[1] = 90; }},
    {"add the sub screen (sprites)", [](PpuRegs &r) { r.ts = 0x10; r.cgwsel = 0x02; r.cgadsub = 0x01; }},
    {"halve with the fixed colour, clip inside the window",
     [](PpuRegs &r) { r.fixedColour = 0x2108; r.cgwsel = 0x80; r.cgadsub = 0x61; r.wobjsel = 0x20; r.wh[0] = 100; r.wh[1] = 180; }},
    {"subtract, math only outside the window",
     [](PpuRegs &r) { r.fixedColour = 0x0C63; r.cgwsel = 0x20; r.cgadsub = 0xB1; r.wobjsel = 0x20; r.wh[0] = 64; r.wh[1] = 127; }},
    {"outside transparent", [](PpuRegs &r) { r.m7sel = 0x80; r.m7matrix[kM7HScroll] = 0x1FC0; }},
    {"outside tile 0", [](PpuRegs &r) { r.m7sel = 0xC0; r.m7matrix[kM7VScroll] = 0x1FC0; }},
    {"EXTBG lines stay native", [](PpuRegs &r) { r.setini = 0x40; r.tm = 0x13; }, false},
    {"brightness 9", [](PpuRegs &r) { r.inidisp = 0x09; r.cgadsub = 0x10; r.fixedColour = 0x0421; }},
};

// Scale 1 gives the native rows; scale 2 with an identity matrix gives 2 x 2 blocks of them, on
// the Mode 7 HD surface and through the region renderer of the sealed capture. (A flipped plane
// is not the identity: its second sub-column samples the next plane pixel.)
TEST(HdJobs, IdentityMatrixScalesTheNativePicture) {
  for (const State &st : kStates) {
    for (uint32_t scale : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << st.name << " scale " << scale);
      Fixture f;
      Mode7Scene(f);
      st.set(f.ppu->regs);
      const uint32_t pitch = 256 * scale * 4;
      std::vector<uint32_t> surface((size_t)256 * scale * 224 * scale, 0xDEADBEEF);
      ASSERT_EQ(PpuBindMode7HdSurface(f.ppu, surface.data(), surface.size() * 4, pitch, 256, 224, scale), 1);
      std::unique_ptr<SnesHdCapture, void (*)(SnesHdCapture *)> cap(SnesHdCaptureCreate(), SnesHdCaptureDestroy);
      ASSERT_EQ(SnesHdCaptureBind(cap.get(), f.ppu, 224), 1);
      f.Frame();
      const SnesHdFrame *frame = SnesHdCaptureFrame(cap.get());
      std::vector<uint32_t> region(surface.size(), 0xDEADBEEF);
      if (st.mode7Lines) {
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(SnesHdFrameRenderRegion(frame, scale, 0, 0, 256 * scale, 224 * scale, region.data(), pitch), 1);
      } else {
        EXPECT_EQ(frame, nullptr);
        region = surface;
      }
      int bad = 0;
      for (int l = 1; l <= 224 && bad < 4; l++) {
        for (int x = 0; x < 256 && bad < 4; x++) {
          for (uint32_t r = 0; r < scale; r++) {
            for (uint32_t k = 0; k < scale; k++) {
              const size_t i = ((size_t)(l - 1) * scale + r) * 256 * scale + (size_t)x * scale + k;
              if (surface[i] != f.Pixel(x, l) || region[i] != f.Pixel(x, l)) {
                ADD_FAILURE() << "line " << l << " x " << x << " sub " << r << "," << k << ": native " << std::hex
                              << f.Pixel(x, l) << " surface " << surface[i] << " region " << region[i];
                bad++;
              }
            }
          }
        }
      }
    }
  }
}

// Native fallback: a Mode 1 line at scale 2 is the native row enlarged; a surface whose width is
// not 256 + 2E is cleared.
TEST(HdJobs, SurfaceFallbacks) {
  Fixture f;
  Mode7Scene(f);
  f.ppu->regs.bgmode = 1;
  f.ppu->regs.tm = 0x10;
  std::vector<uint32_t> surface(512 * 448, 0xDEADBEEF);
  ASSERT_EQ(PpuBindMode7HdSurface(f.ppu, surface.data(), surface.size() * 4, 512 * 4, 256, 224, 2), 1);
  f.Frame(40);
  for (int x : {0, 21, 255})
    for (int k = 0; k < 4; k++)
      EXPECT_EQ(surface[(size_t)(38 * 2 + k / 2) * 512 + x * 2 + k % 2], f.Pixel(x, 39)) << x;
  std::vector<uint32_t> wide(600 * 2 * 2 * 224, 0xDEADBEEF);
  ASSERT_EQ(PpuBindMode7HdSurface(f.ppu, wide.data(), wide.size() * 4, 600 * 2 * 4, 600, 224, 2), 1);
  f.Frame(3);
  for (size_t i = 0; i < 600 * 2 * 2 * 3; i++)
    ASSERT_EQ(wide[i], 0u) << i;
  EXPECT_EQ(wide[600 * 2 * 2 * 3], 0xDEADBEEFu) << "line 4 was not drawn";
}

// A hand-built kind-2 record: positions evaluated exactly in 64 bits at scale 64 even where
// origin x scale overflows 32 bits. The expected plane position comes from 128-bit arithmetic.
TEST(HdJobs, KindTwoPositionsAreExact) {
  FramePtr frame(SnesHdFrameCreate(256, 1));
  std::vector<uint16_t> vram(0x8000, 0);
  // The plane: tile = map byte, pixel = tile row/column pattern.
  for (int i = 0; i < 0x4000; i++)
    vram[i] = (uint16_t)(((i % 251) + 1) << 8 | (i & 0xFF));
  ASSERT_EQ(SnesHdFrameAddPicture(frame.get(), vram.data()), 0);
  auto line = std::make_unique<SnesHdFrameLine>();
  line->kind = 2;
  line->m7Origin[0] = 100000003;
  line->m7Origin[1] = -7654321;
  line->m7StepX[0] = 32767;
  line->m7StepX[1] = -3001;
  line->m7StepY[0] = -12345;
  line->m7StepY[1] = 29999;
  line->drawLeft = 0;
  line->drawRight = 256;
  line->brightness = 15;
  line->layerMask[0] = 0xFF;
  for (int i = 0; i < 256; i++) {
    line->layerMask[i] = 1;
    line->cgram[i] = (uint16_t)(i * 129);
  }
  ASSERT_EQ(SnesHdFrameSetLine(frame.get(), 0, line.get()), 1);
  ASSERT_EQ(SnesHdFrameSeal(frame.get()), 1);
  const uint32_t a = 64;
  std::vector<uint32_t> out(64 * 64);
  for (uint32_t p : {0u, 7u, 200u}) {
    ASSERT_EQ(SnesHdFrameRenderRegion(frame.get(), a, p * a, 0, 64, 64, out.data(), 64 * 4), 1);
    for (uint32_t row : {0u, 33u, 63u}) {
      for (uint32_t j : {0u, 1u, 31u, 63u}) {
        auto floorDiv = [](__int128 n, __int128 d) { __int128 q = n / d; if (n % d && ((n < 0) != (d < 0))) q--; return (int64_t)q; };
        const __int128 X = (__int128)p * a + j;
        const int64_t u = floorDiv((__int128)line->m7Origin[0] * a + X * line->m7StepX[0] + (__int128)row * line->m7StepY[0], 256 * (__int128)a);
        const int64_t v = floorDiv((__int128)line->m7Origin[1] * a + X * line->m7StepX[1] + (__int128)row * line->m7StepY[1], 256 * (__int128)a);
        const int tile = vram[((v >> 3) & 127) * 128 + ((u >> 3) & 127)] & 0xFF;
        const int pixel = vram[(tile * 64 + (v & 7) * 8 + (u & 7)) & 0x7FFF] >> 8;
        EXPECT_EQ(out[row * 64 + j], Rgb(line->cgram[pixel])) << "p " << p << " row " << row << " j " << j;
      }
    }
  }
}

// Kind 3 (double affine) and a record tilemap: u = x, v = 16 t + 4 in pixels; the tile comes
// from the tilemap at row (v + tilemapY) >> 3, column (u + tilemapX) >> 3.
TEST(HdJobs, KindThreeWithRecordTilemap) {
  FramePtr frame(SnesHdFrameCreate(256, 1));
  std::vector<uint16_t> vram(0x8000, 0);
  for (int t = 0; t < 256; t++)
    for (int k = 0; k < 64; k++)
      vram[t * 64 + k] = (uint16_t)((t == 0 ? 0 : t) << 8);  // tile t is solid value t (0 clear)
  ASSERT_EQ(SnesHdFrameAddPicture(frame.get(), vram.data()), 0);
  std::vector<uint8_t> cells(64 * 8);
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 64; c++)
      cells[r * 64 + c] = (uint8_t)(r * 20 + c % 20 + 1);
  ASSERT_EQ(SnesHdFrameAddTilemap(frame.get(), cells.data(), 64, 8), 0);
  auto line = std::make_unique<SnesHdFrameLine>();
  line->kind = 3;
  line->tilemap = 1;
  line->tilemapX = 16;
  line->tilemapY = 8;
  line->affine[2] = 256;       // u = x
  line->affine[1] = 4 * 256;   // v = 4 + 16 t
  line->affine[5] = 16 * 256;
  line->drawLeft = 0;
  line->drawRight = 256;
  line->brightness = 15;
  for (int i = 0; i < 256; i++) {
    line->layerMask[i] = 1;
    line->cgram[i] = (uint16_t)(i * 97);
  }
  ASSERT_EQ(SnesHdFrameSetLine(frame.get(), 0, line.get()), 1);
  ASSERT_EQ(SnesHdFrameSeal(frame.get()), 1);
  std::vector<uint32_t> out(512 * 2);
  ASSERT_EQ(SnesHdFrameRenderRegion(frame.get(), 2, 0, 0, 512, 2, out.data(), 512 * 4), 1);
  for (int x : {0, 5, 40, 255}) {
    for (int r = 0; r < 2; r++) {
      const int u = x, v = 4 + 8 * r;  // t = r / 2
      const int tile = cells[((v + 8) >> 3) % 8 * 64 + ((u + 16) >> 3) % 64];
      EXPECT_EQ(out[r * 512 + x * 2], Rgb(line->cgram[tile])) << x << "," << r;
    }
  }
}

// The overlay is laid over as premultiplied colour: 0x80000000 darkens to about half; a colour
// above its alpha saturates the channel instead of carrying into the next one.
TEST(HdJobs, OverlayBlend) {
  FramePtr frame(SnesHdFrameCreate(4, 1));
  auto line = std::make_unique<SnesHdFrameLine>();
  line->kind = 1;
  line->native[0] = 0xFF8040;
  line->native[1] = 0xFFFFFF;
  line->native[2] = 0x123456;
  line->overlay[0] = 0x80000000;
  line->overlay[1] = 0x10FFFFFF;
  ASSERT_EQ(SnesHdFrameSetLine(frame.get(), 0, line.get()), 1);
  std::vector<uint16_t> vram(0x8000, 0);
  SnesHdFrameAddPicture(frame.get(), vram.data());
  ASSERT_EQ(SnesHdFrameSeal(frame.get()), 1);
  std::vector<uint32_t> out(8 * 2);
  ASSERT_EQ(SnesHdFrameRenderRegion(frame.get(), 2, 0, 0, 8, 2, out.data(), 8 * 4), 1);
  // (c (255 - 128) + 127) / 255 per channel.
  EXPECT_EQ(out[0], (uint32_t)((255 * 127 + 127) / 255 << 16 | (128 * 127 + 127) / 255 << 8 | (64 * 127 + 127) / 255));
  EXPECT_EQ(out[2], 0xFFFFFFu);
  EXPECT_EQ(out[4], 0x123456u);
  EXPECT_EQ(out[8 + 4], 0x123456u);
  // Refusals: scale 65, rectangle past the frame, narrow pitch, an unsealed frame.
  EXPECT_EQ(SnesHdFrameRenderRegion(frame.get(), 65, 0, 0, 1, 1, out.data(), 64), 0);
  EXPECT_EQ(SnesHdFrameRenderRegion(frame.get(), 2, 1, 0, 8, 1, out.data(), 64), 0);
  EXPECT_EQ(SnesHdFrameRenderRegion(frame.get(), 2, 0, 0, 8, 1, out.data(), 28), 0);
  FramePtr open(SnesHdFrameCreate(4, 1));
  EXPECT_EQ(SnesHdFrameRenderRegion(open.get(), 1, 0, 0, 4, 1, out.data(), 64), 0);
}

TEST(HdJobs, RecordOperations) {
  // A sealed source of width 8 with a Mode 7 line on picture 1 (its second distinct VRAM).
  FramePtr src(SnesHdFrameCreate(8, 2));
  std::vector<uint16_t> v0(0x8000, 1), v1(0x8000, 2);
  SnesHdFrameAddPicture(src.get(), v0.data());
  SnesHdFrameAddPicture(src.get(), v1.data());
  auto line = std::make_unique<SnesHdFrameLine>();
  line->kind = 2;
  line->picture = 1;
  for (int i = 0; i < 8; i++) {
    line->native[i] = (uint32_t)i;
    line->nativeTag[i] = (uint8_t)(10 + i);
  }
  ASSERT_EQ(SnesHdFrameSetLine(src.get(), 0, line.get()), 1);
  line->kind = 1;
  ASSERT_EQ(SnesHdFrameSetLine(src.get(), 1, line.get()), 1);
  ASSERT_EQ(SnesHdFrameSeal(src.get()), 1);

  FramePtr dst(SnesHdFrameCreate(4, 3));
  EXPECT_EQ(SnesHdFrameCopyLine(dst.get(), 0, src.get(), 0, 5), 0) << "5 + 4 > 8";
  ASSERT_EQ(SnesHdFrameCopyLine(dst.get(), 2, src.get(), 0, 3), 1);
  const SnesHdFrameLine &d = dst->lineRecords[2];
  EXPECT_EQ(d.native[0], 3u);
  EXPECT_EQ(d.native[3], 6u);
  EXPECT_EQ(d.nativeTag[0], 13);
  EXPECT_EQ(d.xStart, 3);
  EXPECT_EQ(d.picture, 0) << "the source's picture 1 is the destination's first";
  EXPECT_EQ(dst->pictureCount, 1u);
  EXPECT_EQ(memcmp(dst->pictures[0] + 8, v1.data(), 65536), 0);

  FramePtr same(SnesHdFrameCreate(8, 3));
  SnesHdFrameAddPicture(same.get(), v1.data());
  EXPECT_EQ(SnesHdFrameCopyRows(dst.get(), 0, src.get()), 0) << "another width";
  EXPECT_EQ(dst->lineRecords[0].kind, 0) << "nothing changed";
  EXPECT_EQ(SnesHdFrameCopyRows(same.get(), 2, src.get()), 0) << "2 + 2 > 3 lines";
  ASSERT_EQ(SnesHdFrameCopyRows(same.get(), 1, src.get()), 1);
  EXPECT_EQ(same->pictureCount, 2u);
  EXPECT_EQ(same->lineRecords[1].picture, 0) << "v1 was already the destination's picture 0";
  EXPECT_EQ(same->lineRecords[2].kind, 1);

  std::vector<uint32_t> rows(4 * 3);
  std::vector<uint8_t> tags(4 * 3, 7);
  for (size_t i = 0; i < rows.size(); i++)
    rows[i] = 0x01000000u * (uint32_t)i;
  EXPECT_EQ(SnesHdFrameSetOverlay(dst.get(), rows.data(), 12), 0) << "pitch below width";
  ASSERT_EQ(SnesHdFrameSetOverlay(dst.get(), rows.data(), 16), 1);
  EXPECT_EQ(dst->lineRecords[2].overlay[1], 0x09000000u);
  EXPECT_EQ(SnesHdFrameSetNative(dst.get(), rows.data(), 16, tags.data(), 3), 0) << "tag pitch";
  ASSERT_EQ(SnesHdFrameSetNative(dst.get(), rows.data(), 16, tags.data(), 4), 1);
  EXPECT_EQ(dst->lineRecords[1].native[3], 0x07000000u);
  EXPECT_EQ(dst->lineRecords[1].nativeTag[3], 7);
  EXPECT_EQ(SnesHdFrameCopyLine(src.get(), 0, dst.get(), 0, 0), 0) << "sealed destination";
}

}  // namespace

namespace {

// A frame that draws BG mode 1 above line 100 and Mode 7 below: the region renderer at scale 1
// gives the native picture, at scale 2 (identity matrix) 2 x 2 blocks of it on both kinds of
// line.
TEST(HdJobs, MixedModeFrame) {
  Fixture f;
  Mode7Scene(f);
  PpuRegs &r = f.ppu->regs;
  r.bg12nba = 0x02;
  f.PaintSolid(0x2000, 1, 4, 6);
  std::unique_ptr<SnesHdCapture, void (*)(SnesHdCapture *)> cap(SnesHdCaptureCreate(), SnesHdCaptureDestroy);
  ASSERT_EQ(SnesHdCaptureBind(cap.get(), f.ppu, 224), 1);
  ppu_runLine(f.ppu, 0);
  for (int l = 1; l <= 224; l++) {
    r.bgmode = l < 100 ? 1 : 7;
    ppu_runLine(f.ppu, l);
  }
  const SnesHdFrame *frame = SnesHdCaptureFrame(cap.get());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->lineRecords[98].kind, 1);
  EXPECT_EQ(frame->lineRecords[99].kind, 2);
  for (uint32_t scale : {1u, 2u}) {
    std::vector<uint32_t> out((size_t)256 * scale * 224 * scale);
    ASSERT_EQ(SnesHdFrameRenderRegion(frame, scale, 0, 0, 256 * scale, 224 * scale, out.data(), 256 * scale * 4), 1);
    for (int l = 1; l <= 224; l++)
      for (int x = 0; x < 256; x++)
        for (uint32_t k = 0; k < scale * scale; k++)
          ASSERT_EQ(out[((size_t)(l - 1) * scale + k / scale) * 256 * scale + (size_t)x * scale + k % scale], f.Pixel(x, l))
              << "scale " << scale << " line " << l << " x " << x;
  }
}

}  // namespace
