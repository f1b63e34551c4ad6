// The HD GPU compositor on a real context (Mesa's llvmpipe under Xvfb) against a reference written
// here from the compositing rules (background coordinates in double precision, tile fetch, priority
// of objects, windows, colour math, brightness and overlay) and against the PPU's CPU region
// renderer of the same frame record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "ppu/hd_jobs.h"
#include "present/hd_gpu.h"

namespace {

// Builds 16 x 8 frame records of Mode 7 lines over seeded pseudo-random VRAM, with optional
// tilemaps. Each is drawn by the GPU compositor into an offscreen target and read back. Every
// pixel is checked against Reference, which recomputes it from the record in double precision, and
// against the CPU region renderer SnesHdFrameRenderRegion. The HdGpu fixture opens a hidden core
// 4.0 window and creates the compositor before each test, then destroys both. Further tests cover
// block repetition, upload caching and statistics, the picture-layer limit, restoring GL state,
// caller-supplied rows and the sticky fall-back after a GL error. W and L are the native width and
// line count of every frame here.
const uint32_t W = 16, L = 8;

// A Mode 7 picture: the low bytes form the 128 x 128 tile map, the high bytes the 8 x 8 tiles.
std::vector<uint16_t> MakeVram(uint32_t seed) {
  // 0x8000 words is 65536 bytes, the picture size the statistics test expects to see uploaded.
  std::vector<uint16_t> v(0x8000);
  uint32_t s = seed;
  for (auto &w : v) {
    // A linear congruential step: the same seed always gives the same VRAM, so every failure
    // reproduces. Only the high 16 bits are kept, because the low bits of such a generator repeat
    // quickly.
    s = s * 1664525u + 1013904223u;
    w = (uint16_t)(s >> 16);
  }
  return v;
}

using LineFn = std::function<void(SnesHdFrameLine &, uint32_t y)>;

// Lets FramePtr free a frame with SnesHdFrameDestroy even when an assertion leaves the test early.
struct FrameDeleter {
  void operator()(SnesHdFrame *f) const { SnesHdFrameDestroy(f); }
};
using FramePtr = std::unique_ptr<SnesHdFrame, FrameDeleter>;

// A tilemap of its own for Mode 7 lines: width x height cells, each a tile number.
struct Tilemap {
  // Cells are row-major: cell (cx, cy) is cells[cy * width + cx].
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> cells;
};

Tilemap MakeTilemap(uint32_t width, uint32_t height, uint32_t seed) {
  Tilemap t{width, height, std::vector<uint8_t>((size_t)width * height)};
  uint32_t s = seed;
  for (auto &c : t.cells) {
    s = s * 1664525u + 1013904223u;
    // The top byte of the state gives tile numbers 0 to 255.
    c = (uint8_t)(s >> 24);
  }
  return t;
}

// Pictures and tilemaps are added in order, so picture 0 is the first entry and a line's tilemap
// value 1 names the first map. Every line starts as a Mode 7 line on picture 0 at full brightness,
// drawn across all W columns. tweak then edits it before SetLine, and the frame is sealed after
// the last line.
FramePtr MakeFrame(const std::vector<std::vector<uint16_t>> &pictures, const LineFn &tweak,
                   const std::vector<Tilemap> &tilemaps = {}) {
  FramePtr f(SnesHdFrameCreate(W, L));
  for (const auto &p : pictures) EXPECT_GE(SnesHdFrameAddPicture(f.get(), p.data()), 0);
  for (const auto &t : tilemaps) EXPECT_GE(SnesHdFrameAddTilemap(f.get(), t.cells.data(), t.width, t.height), 0);
  auto rec = std::make_unique<SnesHdFrameLine>();
  for (uint32_t y = 0; y < L; y++) {
    SnesHdFrameLine &l = *rec;
    // One record serves every line, so clearing it also wipes the previous line's tweak.
    memset(&l, 0, sizeof(l));
    l.kind = kSnesHdLineMode7;
    l.picture = 0;
    l.brightness = 15;
    l.xStart = 0;
    l.drawLeft = 0;
    l.drawRight = W;
    // Identity mapping shifted by (5, 3) texels: texel (x + 5, y + 3).
    l.m7Origin[0] = 5 * 256;
    l.m7Origin[1] = (int32_t)(y + 3) * 256;
    l.m7StepX[0] = 256;
    l.m7StepY[1] = 256;
    // The shift keeps 15 bits, so each palette entry is a 5-5-5 colour. Reference takes channel 0
    // from the lowest 5 bits.
    for (int i = 0; i < 256; i++) l.cgram[i] = (uint16_t)((i * 2654435761u) >> 17);
    for (uint32_t x = 0; x < W; x++) {
      // Native colours differ by column and line. For example, x 2 and y 1 give 0x00122130.
      l.native[x] = 0x00102030u + x * 0x010000 + y * 0x000100;
      // Bits 0 and 1 put the background on the main and sub screens.
      l.layerMask[x] = 0x03;
    }
    tweak(l, y);
    EXPECT_TRUE(SnesHdFrameSetLine(f.get(), y, &l)) << "line " << y;
  }
  EXPECT_TRUE(SnesHdFrameSeal(f.get()));
  return f;
}

// Skips the first 8 bytes of the stored picture and reads VRAM word a, low byte first.
uint16_t Word(const SnesHdFrame *f, uint32_t picture, int a) {
  const uint8_t *p = f->pictures[picture] + 8 + 2 * a;
  return (uint16_t)(p[0] | p[1] << 8);
}

// The expected colour (0xRRGGBB) of output pixel (px, py).
uint32_t Reference(const SnesHdFrame *f, uint32_t scale, uint32_t ow, uint32_t oh, uint32_t px, uint32_t py) {
  // rx and ry place the centre of the output pixel in the scaled raster. For example, with scale 2
  // and ow 32, px 5 gives rx = 11 * 2 * 16 / 64 = 5. That is native column 2, sub-sample 1, so sx
  // is 0.5.
  const uint64_t rx = ((2ull * px + 1) * scale * W) / (2ull * ow), ry = ((2ull * py + 1) * scale * L) / (2ull * oh);
  const uint32_t nx = (uint32_t)(rx / scale), ny = (uint32_t)(ry / scale);
  const double sx = (double)(rx % scale) / scale, sy = (double)(ry % scale) / scale;
  const SnesHdFrameLine &l = f->lineRecords[ny];
  // The alpha byte of the native colour is dropped.
  if (scale == 1 || l.kind == kSnesHdLineNative || l.nativeTag[nx]) return l.native[nx] & 0xFFFFFF;
  const int x = l.xStart + (int)nx;
  if (x < l.drawLeft || x >= l.drawRight) return 0;
  const uint8_t vis = l.layerMask[nx];
  int index = 0;
  // The background is fetched only when it is on the main or sub screen. Otherwise index stays 0,
  // which is transparent.
  if (vis & 3) {
    int64_t t[2];
    for (int a = 0; a < 2; a++) {
      double v;
      if (l.kind == kSnesHdLineDoubleAffine) {
        // affine[0..1] is the origin and affine[2..3] the step per pixel. affine[4..7] add the
        // change of each across one line, scaled by the sub-line fraction sy.
        const double origin = l.affine[a] + l.affine[4 + a] * sy, step = l.affine[2 + a] + l.affine[6 + a] * sy;
        v = origin + (x + sx) * step;
      } else {
        // The line's Mode 7 origin is moved by the pixel position along stepX and by the sub-line
        // fraction along stepY.
        v = l.m7Origin[a] + (x + sx) * l.m7StepX[a] + sy * l.m7StepY[a];
      }
      // floor, not truncation: v = -1 gives texel -1, not 0, so negative coordinates reach the
      // outside test.
      t[a] = (int64_t)std::floor(v / 256.0);
    }
    // The plane is 1024 x 1024 texels.
    const bool outside = t[0] < 0 || t[1] < 0 || t[0] > 1023 || t[1] > 1023;
    const bool clip7 = l.m7sel & 0x80;
    // m7sel bit 7 without bit 6 leaves outside pixels transparent. With both bits they show tile
    // 0. Without bit 7 the coordinates wrap by & 1023.
    if (!(outside && clip7 && !(l.m7sel & 0x40))) {
      const int wx = (int)(t[0] & 1023), wy = (int)(t[1] & 1023);
      // The picture's map entry is the low byte of word (wy / 8) * 128 + wx / 8. For example, wx
      // 13 and wy 20 read word 257.
      int tile = outside && clip7 ? 0 : Word(f, l.picture, (wy / 8) * 128 + wx / 8) & 0xFF;
      // Where outside pixels are clipped the own tilemap is skipped, so tile 0 still comes from
      // the clipping rule.
      if (l.tilemap && !(outside && clip7)) {
        // The line's own tilemap: the cell of the unwrapped coordinate plus the map's origin,
        // 8 pixels per cell, repeating every width (height) cells in both directions.
        const uint8_t *map = f->tilemaps[l.tilemap - 1];
        uint32_t mw, mh;
        // The map's width and height sit at bytes 8 and 12, and the cells start at byte 16.
        memcpy(&mw, map + 8, 4);
        memcpy(&mh, map + 12, 4);
        auto cellOf = [](int64_t v, uint32_t origin, uint32_t n) {
          const int64_t c = (int64_t)std::floor((double)(v + origin) / 8.0);
          // The cell comes from the unwrapped coordinate, and the modulo is kept non-negative. For
          // example, t -8 with origin 3 gives floor(-5 / 8) = -1, which becomes cell 63 when n is
          // 64.
          return (uint32_t)(((c % n) + n) % n);
        };
        tile = map[16 + (size_t)cellOf(t[1], l.tilemapY, mh) * mw + cellOf(t[0], l.tilemapX, mw)];
      }
      // The pixel's palette index is the high byte of word tile * 64 + row * 8 + column.
      index = Word(f, l.picture, tile * 64 + (wy % 8) * 8 + wx % 8) >> 8;
    }
  }
  // The high byte of a word gives the rank in bits 12 to 15 and the layer in bits 8 to 11, and the
  // low byte is the palette index. The background is rank 5, layer 0, and the backdrop 0x500 is
  // layer 5 with index 0. A larger word wins.
  const uint16_t bg = index ? (uint16_t)(0x5000 + index) : 0x500;
  uint16_t mainw = (vis & 1) ? bg : 0x500, subw = (vis & 2) ? bg : 0x500;
  // Mask bits 2 and 3 let objects onto the main and sub screens. An object of rank 6 (0x64xx)
  // beats any background word, while one of rank 3 beats only the backdrop.
  if ((vis & 4) && l.objDepth[nx] > mainw) mainw = l.objDepth[nx];
  if ((vis & 8) && l.objDepth[nx] > subw) subw = l.objDepth[nx];
  const bool inside = vis & 16;
  // Window region modes: 0 never, 1 outside, 2 inside and 3 always. cgwsel bits 6 and 7 choose
  // where the main colour is clipped to black, and bits 4 and 5 where colour math is blocked.
  auto region = [&](int m) { return m == 3 || (m == 1 && !inside) || (m == 2 && inside); };
  const bool clip = region(l.cgwsel >> 6 & 3);
  const int mlayer = mainw >> 8 & 15;
  // cgadsub bits 0 to 5 enable math per layer of the main pixel, so layers 6 and above never take
  // math.
  const bool math = !region(l.cgwsel >> 4 & 3) && mlayer < 6 && (l.cgadsub >> mlayer & 1);
  auto colour = [&](uint16_t w) {
    const int layer = w >> 8 & 15;
    // Object layers 4 and 6 use the line's object colour, and every other layer uses the palette.
    return layer == 4 || layer == 6 ? l.objColour[nx] : l.cgram[w & 0xFF];
  };
  const uint16_t mainc = colour(mainw);
  uint16_t other = l.fixedColour;
  bool half = math && (l.cgadsub & 0x40);
  // cgwsel bit 1 uses the sub screen instead of the fixed colour. A sub pixel with index 0 keeps
  // the fixed colour and is not halved.
  if (math && (l.cgwsel & 2)) {
    if (subw & 0xFF) other = colour(subw);
    else half = false;
  }
  const uint32_t ov = l.overlay[nx], oa = ov >> 24;
  uint32_t out = 0;
  for (int ch = 0; ch < 3; ch++) {
    int v = clip ? 0 : mainc >> (5 * ch) & 31;
    if (math) {
      const int o = other >> (5 * ch) & 31;
      // cgadsub bit 7 subtracts, clamped at 0, and bit 6 halves the result. For example, 20 - 4 is
      // 16, halved to 8.
      v = (l.cgadsub & 0x80) ? std::max(0, v - o) : v + o;
      if (half) v /= 2;
    }
    v = std::min(v, 31);
    // Widens 5 bits to 8 (31 becomes 255), then scales by brightness. Brightness 7 turns 255 into
    // 119.
    uint32_t c8 = (uint32_t)((v * 8 + v / 4) * l.brightness / 15);
    const uint32_t oc = ov >> (16 - 8 * ch) & 255;
    // The overlay colour is added unscaled over the picture scaled by 255 - alpha, rounded. For
    // example, alpha 128 and colour 128 over 200 gives 58167 / 255, which is 228.
    c8 = std::min(255u, (c8 * (255 - oa) + oc * 255 + 127) / 255);
    // Channel 0 lands in bits 16 to 23, so the lowest 5-bit field becomes red.
    out |= c8 << (16 - 8 * ch);
  }
  return out;
}

// The fixture skips without a display. It requests a core profile and version 4.0 before the
// context is made, and captures stderr around SnesHdGpuCreate to check the availability message.
struct HdGpu : ::testing::Test {
  GlWindow w;
  SnesHdGpu *gpu = nullptr;
  void SetUp() override {
    if (!gl_have_display()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    ASSERT_TRUE(gl_video_start());
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    w.window = SDL_CreateWindow("hd test", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(w.window, nullptr);
    w.context = SDL_GL_CreateContext(w.window);
    ASSERT_NE(w.context, nullptr) << SDL_GetError();
    ASSERT_TRUE(gl_load());
    testing::internal::CaptureStderr();
    gpu = SnesHdGpuCreate();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(gpu, nullptr) << err;
    EXPECT_NE(err.find("SNES HD GPU available: "), std::string::npos);
  }
  void TearDown() override {
    SnesHdGpuDestroy(gpu);
    gl_window_close(&w);
  }
  // Draws the frame at scale x its native size and compares with the PPU's CPU region renderer.
  int CompareCpu(const SnesHdFrame *f, uint32_t scale) {
    const uint32_t ow = W * scale, oh = L * scale;
    GlTarget target = gl_target_make((int)ow, (int)oh);
    EXPECT_TRUE(SnesHdGpuDraw(gpu, f, scale, ow, oh));
    std::vector<uint32_t> out = gl_read(0, 0, (int)ow, (int)oh);
    gl_target_free(&target);
    std::vector<uint32_t> cpu((size_t)ow * oh);
    EXPECT_TRUE(SnesHdFrameRenderRegion(f, scale, 0, 0, ow, oh, cpu.data(), (uint64_t)ow * 4));
    int wrong = 0;
    for (uint32_t i = 0; i < ow * oh; i++)
      if ((out[i] & 0xFFFFFF) != (cpu[i] & 0xFFFFFF) && wrong++ < 4)
        ADD_FAILURE() << "pixel " << i % ow << "," << i / ow << " gpu " << std::hex << out[i] << " cpu " << cpu[i];
    return wrong;
  }
  // Draws the frame into a fresh target and compares every pixel with the reference.
  int Compare(const SnesHdFrame *f, uint32_t scale, uint32_t ow, uint32_t oh) {
    GlTarget target = gl_target_make((int)ow, (int)oh);
    EXPECT_TRUE(SnesHdGpuDraw(gpu, f, scale, ow, oh));
    std::vector<uint32_t> out = gl_read(0, 0, (int)ow, (int)oh);
    gl_target_free(&target);
    int wrong = 0;
    for (uint32_t y = 0; y < oh; y++)
      for (uint32_t x = 0; x < ow; x++) {
        const uint32_t want = Reference(f, scale, ow, oh, x, y), got = out[y * ow + x];
        if ((got & 0xFFFFFF) != want || got >> 24 != 255) {
          if (wrong++ < 4) ADD_FAILURE() << "pixel " << x << "," << y << " got " << std::hex << got << " want " << want;
        }
      }
    return wrong;
  }
};

TEST_F(HdGpu, AgainstTheReference) {
  const std::vector<uint16_t> vram = MakeVram(1);
  struct Case {
    const char *name;
    uint32_t scale;
    LineFn tweak;
  };
  const Case kCases[] = {
      {"scale 1 is the native picture", 1, [](SnesHdFrameLine &, uint32_t) {}},
      {"plain background at scale 2", 2, [](SnesHdFrameLine &, uint32_t) {}},
      {"a native line among affine ones", 2,
       [](SnesHdFrameLine &l, uint32_t y) {
         if (y == 3) l.kind = kSnesHdLineNative;
       }},
      {"native-only pixels", 4,
       [](SnesHdFrameLine &l, uint32_t y) {
         // Every third pixel along the diagonals is tagged native at scale 4.
         for (uint32_t x = 0; x < W; x++) l.nativeTag[x] = (x + y) % 3 == 0;
       }},
      {"brightness 7", 2, [](SnesHdFrameLine &l, uint32_t) { l.brightness = 7; }},
      {"brightness 15 on white", 2,
       [](SnesHdFrameLine &l, uint32_t) {
         for (auto &c : l.cgram) c = 0x7FFF;
       }},
      {"black outside the picture's columns", 2,
       [](SnesHdFrameLine &l, uint32_t) {
         l.drawLeft = 3;
         l.drawRight = 12;
       }},
      {"subtract with half against the fixed colour", 2,
       [](SnesHdFrameLine &l, uint32_t) {
         // 0xC1 means subtract, halve, and math on layer 0.
         l.cgadsub = 0xC1;
         l.fixedColour = 0x1084;  // 4, 4, 4
       }},
      {"add the sub screen; backdrop sub keeps the fixed colour unhalved", 2,
       [](SnesHdFrameLine &l, uint32_t y) {
         l.cgwsel = 0x02;
         // 0x61 halves and enables math on layers 0 and 5. Pixels whose mask lacks the sub-screen
         // bit leave the sub screen at the backdrop, which keeps the fixed colour unhalved.
         l.cgadsub = 0x61;
         l.fixedColour = 0x0421;
         for (uint32_t x = 0; x < W; x++) l.layerMask[x] = (x + y) % 2 ? 0x03 : 0x01;
       }},
      {"clip to black inside the window, no math outside", 2,
       [](SnesHdFrameLine &l, uint32_t) {
         // Clipping to black applies inside the window (mode 2), and math is blocked outside it
         // (mode 1). Mask bit 4 marks columns 6 to 9 as inside.
         l.cgwsel = 0x80 | 0x10;
         l.cgadsub = 0x21;
         l.fixedColour = 0x2108;
         for (uint32_t x = 0; x < W; x++) l.layerMask[x] = 0x03 | (x >= 6 && x < 10 ? 0x10 : 0);
       }},
      {"objects over the background by priority", 4,
       [](SnesHdFrameLine &l, uint32_t y) {
         for (uint32_t x = 0; x < W; x++) {
           l.layerMask[x] = 0x0F;
           // Rank 6 layer 4 wins over any background word; rank 3 loses to a background pixel.
           l.objDepth[x] = (x % 4 == 0) ? 0x6400 + 0x23 : (x % 4 == 1) ? 0x3400 + 0x11 : 0;
           // Object colours vary by line, starting at full red with green rising by one step per
           // line.
           l.objColour[x] = (uint16_t)(0x001F + y * 0x20);
         }
         // Bit 4 enables math for layer 4, so it applies only where an object wins.
         l.cgadsub = 0x10;  // math on objects of layer 4
         l.fixedColour = 0x7C00;
       }},
      {"overlay over the picture", 2,
       [](SnesHdFrameLine &l, uint32_t) {
         // Even columns take an opaque green overlay that hides the picture entirely. Odd columns
         // take half-alpha red.
         for (uint32_t x = 0; x < W; x++) l.overlay[x] = x % 2 ? 0x80800000u : 0xFF00FF00u;
       }},
      {"outside coordinates wrap", 2,
       [](SnesHdFrameLine &l, uint32_t) { l.m7Origin[0] = -8 * 256; l.m7Origin[1] += 1020 * 256; }},
      {"outside coordinates transparent", 2,
       [](SnesHdFrameLine &l, uint32_t) { l.m7Origin[0] = -8 * 256; l.m7Origin[1] += 1020 * 256; l.m7sel = 0x80; }},
      {"outside coordinates show tile 0", 2,
       [](SnesHdFrameLine &l, uint32_t) { l.m7Origin[0] = -8 * 256; l.m7Origin[1] += 1020 * 256; l.m7sel = 0xC0; }},
      {"rotation and scaling with sub-samples", 4,
       [](SnesHdFrameLine &l, uint32_t y) {
         // Each line's origin moves by the stepY vector, matching Reference's sub-line term, so
         // sub-samples run on across lines.
         l.m7Origin[0] = 300 * 256 - 77 * (int32_t)y;
         l.m7Origin[1] = 200 * 256 + 181 * (int32_t)y;
         l.m7StepX[0] = 181;
         l.m7StepX[1] = 77;
         l.m7StepY[0] = -77;
         l.m7StepY[1] = 181;
       }},
  };
  // Every case uses the output size of exactly scale times the native raster.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    FramePtr f = MakeFrame({vram}, c.tweak);
    EXPECT_EQ(Compare(f.get(), c.scale, W * c.scale, L * c.scale), 0);
    EXPECT_EQ(CompareCpu(f.get(), c.scale), 0) << "against the CPU region renderer";
  }
}

// Lines that name a tilemap of their own take the tile number from it instead of from the picture's
// 128 x 128 map; the map is 64 x 16 cells here, so both axes repeat within the 1024-pixel plane.
TEST_F(HdGpu, TilemapLinesAgainstTheReference) {
  const std::vector<uint16_t> vram = MakeVram(5);
  const Tilemap map = MakeTilemap(64, 16, 9);
  struct Case {
    const char *name;
    uint32_t scale;
    LineFn tweak;
  };
  const Case kCases[] = {
      {"shifted by the map's origin", 2,
       [](SnesHdFrameLine &l, uint32_t) {
         // 1 names the first tilemap added, and 0 means no map of its own.
         l.tilemap = 1;
         l.tilemapX = 37;
         l.tilemapY = 5;
       }},
      {"negative coordinates wrap into the map", 4,
       [](SnesHdFrameLine &l, uint32_t y) {
         l.tilemap = 1;
         l.tilemapX = 3;
         l.tilemapY = 11;
         // Both coordinates start negative, so the cells must wrap from the far end of the map.
         l.m7Origin[0] = -40 * 256;
         l.m7Origin[1] = (int32_t)(y * 3) * 256 - 90 * 256;
       }},
      {"rotated and scaled across cell edges", 4,
       [](SnesHdFrameLine &l, uint32_t y) {
         l.tilemap = 1;
         // An origin of 200 cells exceeds the 64-cell width and wraps.
         l.tilemapX = 200;
         l.m7Origin[0] = 300 * 256 - 77 * (int32_t)y;
         l.m7Origin[1] = 120 * 256 + 181 * (int32_t)y;
         l.m7StepX[0] = 181;
         l.m7StepX[1] = 77;
         l.m7StepY[0] = -77;
         l.m7StepY[1] = 181;
       }},
      {"outside transparent: no tilemap lookup", 2,
       [](SnesHdFrameLine &l, uint32_t) {
         l.tilemap = 1;
         l.m7Origin[0] = -8 * 256;
         l.m7sel = 0x80;
       }},
      {"outside shows tile 0, not the map's", 2,
       [](SnesHdFrameLine &l, uint32_t) {
         l.tilemap = 1;
         l.m7Origin[0] = -8 * 256;
         l.m7sel = 0xC0;
       }},
      {"only some lines use the map", 2,
       [](SnesHdFrameLine &l, uint32_t y) {
         // Even lines keep the picture's own map, and odd lines use the tilemap.
         l.tilemap = y % 2;
         l.tilemapY = 4;
       }},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    FramePtr f = MakeFrame({vram}, c.tweak, {map});
    EXPECT_EQ(Compare(f.get(), c.scale, W * c.scale, L * c.scale), 0);
    EXPECT_EQ(CompareCpu(f.get(), c.scale), 0) << "against the CPU region renderer";
  }
}

// With step 256 at scale 2, both sub-samples of a native pixel fall in the same texel, so each 2 x
// 2 block is uniform.
TEST_F(HdGpu, IdentityAtScaleTwoIsTwoByTwoBlocks) {
  FramePtr f = MakeFrame({MakeVram(2)}, [](SnesHdFrameLine &, uint32_t) {});
  GlTarget one = gl_target_make(W, L);
  // The scale-1 draw goes to its own target and is not read back.
  ASSERT_TRUE(SnesHdGpuDraw(gpu, f.get(), 1, W, L));
  // At scale 1 the picture is native; the background at scale 2 is compared with its own 2x2 blocks.
  gl_target_free(&one);
  GlTarget two = gl_target_make(2 * W, 2 * L);
  ASSERT_TRUE(SnesHdGpuDraw(gpu, f.get(), 2, 2 * W, 2 * L));
  std::vector<uint32_t> out = gl_read(0, 0, 2 * W, 2 * L);
  gl_target_free(&two);
  for (uint32_t y = 0; y < 2 * L; y++)
    for (uint32_t x = 0; x < 2 * W; x++)
      EXPECT_EQ(out[y * 2 * W + x], out[(y & ~1u) * 2 * W + (x & ~1u)]) << x << "," << y;
  // And an output twice the requested raster repeats each sample over 2 x 2 pixels.
  GlTarget four = gl_target_make(4 * W, 4 * L);
  // Drawing scale 2 into a 4W x 4L target sends output pixel px to rx = (2px + 1) * 32 / 128.
  // Pixels 0 and 1 map to sample 0, and 2 and 3 to sample 1.
  ASSERT_TRUE(SnesHdGpuDraw(gpu, f.get(), 2, 4 * W, 4 * L));
  std::vector<uint32_t> big = gl_read(0, 0, 4 * W, 4 * L);
  gl_target_free(&four);
  for (uint32_t y = 0; y < 4 * L; y++)
    for (uint32_t x = 0; x < 4 * W; x++) ASSERT_EQ(big[y * 4 * W + x], out[(y / 2) * 2 * W + x / 2]) << x << "," << y;
}

// affine[4..5] change the origin and affine[6..7] the step across one line. Each line adds y times
// these to the first line's values, so the mapping is continuous down the frame.
TEST_F(HdGpu, ExactAndDoublePrecisionPathsAgree) {
  if (!SnesHdGpuSupportsAffine(gpu)) GTEST_SKIP() << "needs a 4.0 context";
  const std::vector<uint16_t> vram = MakeVram(3);
  struct Case {
    const char *name;
    double d[8];
  };
  const Case kCases[] = {
      // Whole numbers and power-of-two scales: the exact coordinate plane.
      {"whole numbers", {300 * 256, 200 * 256, 181, 77, -77, 181, 0, 0}},
      // Fractions: the plane with double-precision checks near texel edges.
      {"fractions", {300 * 256 + 0.37, 200 * 256 - 0.61, 181.25, 77.5, -77.125, 181.75, 0.0625, -0.03125}},
      // Steps too large for the plane: double precision throughout.
      {"large steps", {1000, 2000, 70000, -300, 10, 20, 0, 0}},
      {"zero step", {5 * 256, 9 * 256, 0, 256, 256, 0, 0, 0}},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    FramePtr f = MakeFrame({vram}, [&](SnesHdFrameLine &l, uint32_t y) {
      l.kind = kSnesHdLineDoubleAffine;
      memcpy(l.affine, c.d, sizeof(l.affine));
      // Lines advance by the change per line from the first line's parameters.
      l.affine[0] = c.d[0] + y * c.d[4];
      l.affine[1] = c.d[1] + y * c.d[5];
      l.affine[2] = c.d[2] + y * c.d[6];
      l.affine[3] = c.d[3] + y * c.d[7];
    });
    // At scale 64 many sub-samples fall within a few 1/65536 texel of a texel edge, where the
    // coordinate plane alone can round the wrong way.
    for (uint32_t scale : {2u, 4u, 64u}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale);
      EXPECT_EQ(Compare(f.get(), scale, W * scale, L * scale), 0);
      EXPECT_EQ(CompareCpu(f.get(), scale), 0) << "against the CPU region renderer";
    }
  }
}

TEST_F(HdGpu, PictureCacheAndStatistics) {
  const std::vector<uint16_t> a = MakeVram(4), b = MakeVram(5);
  FramePtr f1 = MakeFrame({a}, [](SnesHdFrameLine &, uint32_t) {});
  GlTarget target = gl_target_make(2 * W, 2 * L);
  SnesHdGpuStats s;
  ASSERT_TRUE(SnesHdGpuDraw(gpu, f1.get(), 2, 2 * W, 2 * L));
  // Each read here is expected to cover only the draw since the previous read.
  ASSERT_TRUE(SnesHdGpuReadStats(gpu, true, &s));
  // These are the per-frame plane bytes the test expects for a 16 x 8 record. 65536 more is one
  // picture.
  const uint64_t planes = (uint64_t)W * L * 16 + L * 672;
  EXPECT_EQ(s.bytes_uploaded, planes + 65536);
  EXPECT_EQ(s.frames, 1u);
  EXPECT_EQ(s.requested_width, 2 * W);
  // 32 x 16 pixels at 4 bytes is 2048.
  EXPECT_EQ(s.output_bytes, 4ull * W * L * 4);
  // The same picture again (in a new frame record): nothing of it is uploaded.
  FramePtr f2 = MakeFrame({a}, [](SnesHdFrameLine &, uint32_t) {});
  ASSERT_TRUE(SnesHdGpuDraw(gpu, f2.get(), 2, 2 * W, 2 * L));
  ASSERT_TRUE(SnesHdGpuReadStats(gpu, true, &s));
  EXPECT_EQ(s.bytes_uploaded, planes);
  // A second, new picture goes into another layer; the first stays resident.
  FramePtr f3 = MakeFrame({a, b}, [](SnesHdFrameLine &l, uint32_t y) { l.picture = y % 2; });
  ASSERT_TRUE(SnesHdGpuDraw(gpu, f3.get(), 2, 2 * W, 2 * L));
  ASSERT_TRUE(SnesHdGpuReadStats(gpu, true, &s));
  EXPECT_EQ(s.bytes_uploaded, planes + 65536);
  // The frame counter is checked only when the driver gives timestamps.
  if (s.timestamps) {
    EXPECT_EQ(s.timed_frame, 3u);
  }
  gl_target_free(&target);
  // After a reset the caches are empty and the picture is uploaded again.
  SnesHdGpuReset(gpu);
  target = gl_target_make(2 * W, 2 * L);
  ASSERT_TRUE(SnesHdGpuDraw(gpu, f2.get(), 2, 2 * W, 2 * L));
  ASSERT_TRUE(SnesHdGpuReadStats(gpu, true, &s));
  EXPECT_EQ(s.bytes_uploaded, planes + 65536);
  gl_target_free(&target);
}

TEST_F(HdGpu, TooManyPicturesAreRefused) {
  std::vector<std::vector<uint16_t>> pictures;
  for (uint32_t i = 0; i <= gpu->picture_layers; i++) {
    pictures.push_back(std::vector<uint16_t>(0x8000, 0));
    // The index goes into the first two words, so no two pictures have the same contents.
    pictures.back()[0] = (uint16_t)i;
    pictures.back()[1] = (uint16_t)(i >> 16);
  }
  FramePtr f = MakeFrame(pictures, [](SnesHdFrameLine &, uint32_t) {});
  ASSERT_EQ(f->pictureCount, gpu->picture_layers + 1);
  GlTarget target = gl_target_make(W, L);
  // One more picture than the layers hold is refused, without marking the compositor failed.
  EXPECT_FALSE(SnesHdGpuDraw(gpu, f.get(), 2, W, L));
  gl_target_free(&target);
  EXPECT_FALSE(gpu->failed);
}

TEST_F(HdGpu, RenderRestoresStateAndReportsModeChanges) {
  FramePtr f = MakeFrame({MakeVram(6)}, [](SnesHdFrameLine &, uint32_t) {});
  // Someone else's state, including a GL error left in the queue.
  GLuint prog = glCreateProgram();
  GlTarget mine = gl_target_make(8, 8);
  GLuint tex5 = 0;
  glGenTextures(1, &tex5);
  glActiveTexture(GL_TEXTURE5);
  glBindTexture(GL_TEXTURE_2D, tex5);
  glActiveTexture(GL_TEXTURE3);
  glViewport(1, 2, 3, 4);
  glEnable(GL_BLEND);
  glEnable(GL_SCISSOR_TEST);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
  // 0xFFFF is an invalid enum, so GL_INVALID_ENUM is queued before the compositor runs.
  glEnable(0xFFFF);  // GL_INVALID_ENUM, not the compositor's
  SnesHdGpuOutput out = {};
  testing::internal::CaptureStderr();
  ASSERT_TRUE(SnesHdGpuRender(gpu, f.get(), 2, 100, 80, false, 0x8000000, nullptr, 0, nullptr, 0, 0, &out));
  EXPECT_TRUE(SnesHdGpuRender(gpu, f.get(), 2, 100, 80, false, 0x8000000, nullptr, 0, nullptr, 0, 0, &out));
  EXPECT_TRUE(SnesHdGpuRender(gpu, f.get(), 4, 100, 80, false, 0x8000000, nullptr, 0, nullptr, 0, 0, &out));
  EXPECT_TRUE(SnesHdGpuRender(gpu, f.get(), 4, 100, 80, true, 0x8000000, nullptr, 0, nullptr, 0, 0, &out));
  std::string err = testing::internal::GetCapturedStderr();
  // A line is logged only when the mode or size changes, so the repeated first call logs nothing.
  // The true flag switches to visible samples at the 100 x 80 size, 32000 bytes.
  EXPECT_EQ(err,
            "[snes-hd] mode=full-target requested=2x raster=32x16 target=32x16 bytes=2048\n"
            "[snes-hd] mode=full-target requested=4x raster=64x32 target=64x32 bytes=8192\n"
            "[snes-hd] mode=visible-samples requested=4x raster=64x32 target=100x80 bytes=32000\n");
  EXPECT_EQ(out.width, 100u);
  EXPECT_EQ(out.height, 80u);
  EXPECT_FALSE(gpu->failed) << "an error left by others does not make the fall-back sticky";
  GLint v[4], i;
  glGetIntegerv(GL_VIEWPORT, v);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[3], 4);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &i);
  EXPECT_EQ(i, GL_TEXTURE3);
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &i);
  EXPECT_EQ(i, 8);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &i);
  EXPECT_EQ((GLuint)i, mine.fbo);
  glGetIntegerv(GL_CURRENT_PROGRAM, &i);
  EXPECT_EQ(i, 0);
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  glActiveTexture(GL_TEXTURE5);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &i);
  EXPECT_EQ((GLuint)i, tex5);
  glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &i);
  EXPECT_EQ(i, 0);
  // The queued GL_INVALID_ENUM is gone after the renders, yet failed stayed false.
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
  // The output texture holds the picture: its top-left sample is the reference's.
  GLuint fbo;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, out.texture, 0);
  // Reads the first texel of the output texture through a framebuffer of the test's own.
  EXPECT_EQ(gl_read(0, 0, 1, 1)[0] & 0xFFFFFF, Reference(f.get(), 4, 100, 80, 0, 0));
  glDeleteFramebuffers(1, &fbo);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);
  gl_target_free(&mine);
  glDeleteTextures(1, &tex5);
  glDeleteProgram(prog);
}

TEST_F(HdGpu, CallerRowsAndPitchesAreChecked) {
  FramePtr f = MakeFrame({MakeVram(7)}, [](SnesHdFrameLine &, uint32_t) {});
  std::vector<uint32_t> rows(W * L, 0x00ABCDEF);
  GlTarget target = gl_target_make(W, L);
  // The last argument is the row count and the one before the pitch in bytes. Fewer than L rows,
  // or a pitch below W * 4, is refused.
  EXPECT_FALSE(SnesHdGpuDrawLayers(gpu, f.get(), 1, W, L, rows.data(), W * 4, nullptr, 0, L - 1)) << "too few rows";
  EXPECT_FALSE(SnesHdGpuDrawLayers(gpu, f.get(), 1, W, L, rows.data(), W * 4 - 4, nullptr, 0, L)) << "short pitch";
  ASSERT_TRUE(SnesHdGpuDrawLayers(gpu, f.get(), 1, W, L, rows.data(), W * 4, nullptr, 0, L));
  // At scale 1 the caller's rows are the output, read back with alpha 255.
  EXPECT_EQ(gl_read(3, 3, 1, 1)[0], 0xFFABCDEFu) << "the caller's native rows replace the records'";
  gl_target_free(&target);
  EXPECT_FALSE(gpu->failed);
}

TEST_F(HdGpu, AGlErrorInADrawMakesTheFallBackSticky) {
  FramePtr f = MakeFrame({MakeVram(8)}, [](SnesHdFrameLine &, uint32_t) {});
  GlTarget target = gl_target_make(2 * W, 2 * L);
  ASSERT_TRUE(SnesHdGpuDraw(gpu, f.get(), 2, 2 * W, 2 * L));
  // Pull a plane texture away behind the compositor's back: binding the stale name is an error.
  glDeleteTextures(1, &gpu->textures[0]);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(SnesHdGpuDraw(gpu, f.get(), 2, 2 * W, 2 * L));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SNES HD GPU error0x"), std::string::npos) << err;
  EXPECT_NE(err.find("; native fallback\n"), std::string::npos) << err;
  EXPECT_TRUE(gpu->failed);
  // Every later frame is refused at once, without another message; a reset does not end it.
  SnesHdGpuReset(gpu);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(SnesHdGpuDraw(gpu, f.get(), 2, 2 * W, 2 * L));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  gl_target_free(&target);
  // Drains the errors left in the queue so they do not reach TearDown or later tests.
  while (glGetError() != GL_NO_ERROR) {
  }
}

}  // namespace
