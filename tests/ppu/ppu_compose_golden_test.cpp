// Synthetic composite scenes drawn by the line renderer and compared with reviewed pictures in
// tests/ppu/golden (binary PPM). Scenes that avoid the renderers' designed differences are drawn
// by the legacy renderer too and must give the same picture. KESTRIX_UPDATE_GOLDEN=1 rewrites the
// pictures instead of comparing (review them before committing).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ppu/ppu_widescreen.h"
#include "ppu_lines_fixture.h"

using namespace ppulines;

namespace {

constexpr uint16_t C(int r, int g, int b) { return (uint16_t)(r | g << 5 | b << 10); }

std::string GoldenPath(const char *name) {
  return std::string(KESTRIX_SOURCE_DIR) + "/tests/ppu/golden/" + name + ".ppm";
}

// Pictures are 224 rows; a widened scene's rows are wider than 256.
bool WritePpm(const std::string &path, const std::vector<uint32_t> &px) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    return false;
  fprintf(f, "P6\n%d 224\n255\n", (int)(px.size() / 224));
  for (uint32_t p : px) {
    unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
    fwrite(rgb, 1, 3, f);
  }
  return fclose(f) == 0;
}

bool ReadPpm(const std::string &path, std::vector<uint32_t> *px) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return false;
  int w = 0, h = 0, max = 0;
  bool ok = fscanf(f, "P6 %d %d %d", &w, &h, &max) == 3 && w >= 256 && w <= 800 && h == 224 &&
            max == 255 && fgetc(f) == '\n';
  px->assign((size_t)std::max(w, 0) * 224, 0);
  for (size_t i = 0; ok && i < px->size(); i++) {
    unsigned char rgb[3];
    ok = fread(rgb, 1, 3, f) == 3;
    (*px)[i] = (uint32_t)rgb[0] << 16 | (uint32_t)rgb[1] << 8 | rgb[2];
  }
  fclose(f);
  return ok;
}

// Palettes: smooth ramps so that the pictures read at a glance.
void Palettes(Ppu *ppu) {
  ppu->cgram[0] = C(6, 10, 20);  // backdrop: dusk blue
  for (int p = 0; p < 8; p++) {
    for (int i = 1; i < 16; i++) {
      int r = (p & 1) ? 2 * i : i, g = (p & 2) ? 2 * i : i / 2, b = (p & 4) ? 2 * i : i;
      ppu->cgram[p * 16 + i] = C(std::min(r, 31), std::min(g, 31), std::min(b, 31));
      ppu->cgram[128 + p * 16 + i] = C(31 - i, std::min(31, 8 + i), (p * 4 + i) & 31);
    }
  }
}

// Tile t of a 4-bit layer: diagonal bands of values 1-15 (0 on the tile's border for some tiles).
void Banded(Fixture &f, uint32_t base, int t, int bpp) {
  uint8_t pix[8][8];
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) {
      int maxv = (1 << bpp) - 1;
      int v = 1 + ((r + c + t) % maxv);
      if ((t & 1) && (r == 0 || c == 0))
        v = 0;
      pix[r][c] = (uint8_t)v;
    }
  f.PaintTile(base, t, bpp, pix);
}

// Mode 1: BG1 a field of banded tiles, BG2 wide stripes behind, BG3 a HUD bar at the top with
// high priority, 64 sprites in a wave, window 1 cutting a hole into BG1.
void SceneLayers(Fixture &f) {
  Ppu *ppu = f.ppu;
  PpuRegs &r = ppu->regs;
  Palettes(ppu);
  r.bgmode = 0x09;
  r.bgsc[0] = 0x00;
  r.bgsc[1] = 0x04;
  r.bgsc[2] = 0x08;
  r.bg12nba = 0x32;
  r.bg34nba = 0x04;
  r.obsel = 0x03 | (0 << 5);
  for (int t = 0; t < 16; t++) {
    Banded(f, 0x2000, t, 4);
    Banded(f, 0x3000, t, 4);
    Banded(f, 0x4000, t, 2);
  }
  for (int row = 0; row < 32; row++) {
    for (int col = 0; col < 32; col++) {
      f.SetMap(0x0000, 0, col, row, (uint16_t)(((row + col) % 3 + 1) << 10 | ((row * 3 + col) % 16) |
                                                ((col & 4) ? 0x4000 : 0)));
      f.SetMap(0x0400, 0, col, row, (uint16_t)(((col / 4) % 4 + 4) << 10 | (row % 2 ? 2 : 4)));
      f.SetMap(0x0800, 0, col, row, row < 3 ? (uint16_t)(0x2000 | (7 << 10) | (col % 4 + 1)) : 0);
    }
  }
  r.hScroll[0] = 12;
  r.vScroll[0] = 5;
  r.hScroll[1] = 3;
  for (int i = 0; i < 64; i++) {
    int x = (i * 37) % 256, y = 40 + (int)(30 * std::sin(i * 0.4)) + (i % 4) * 30;
    f.SetSprite(i, x, y, (uint16_t)((i % 16) | (i % 8) << 9 | (i % 4) << 12 | ((i & 8) ? 0x4000 : 0)),
                (i % 5) == 0);
  }
  for (int t = 0; t < 64; t++)
    Banded(f, 0x6000, t, 4);
  r.tm = 0x17;
  r.tmw = 0x01;
  r.w12sel = 0x02;
  r.wh[0] = 96;
  r.wh[1] = 160;
  r.cgwsel = 0;
  r.cgadsub = 0;
}

// Colour math: inside the colour window (columns 64-191) BG1 and the backdrop are half-added to
// BG2 on the sub screen; outside it BG1 shows plain. The HUD (BG3) and the sprites take no math.
void SceneTranslucent(Fixture &f) {
  SceneLayers(f);
  PpuRegs &r = f.ppu->regs;
  r.tm = 0x15;
  r.ts = 0x02;
  r.tmw = 0;
  r.cgwsel = 0x12;          // sub screen as addend, math only inside the colour window
  r.cgadsub = 0x41 | 0x20;  // BG1 and the backdrop, halved
  r.fixedColour = C(4, 4, 4);
  r.wobjsel = 0x20;  // colour window = window 1
  r.wh[0] = 64;
  r.wh[1] = 191;
  r.w12sel = 0;
}

// Mode 7: a checkered plane rotated by 30 degrees and scaled, with the outside transparent, and
// sprites in front.
void SceneMode7(Fixture &f) {
  Ppu *ppu = f.ppu;
  PpuRegs &r = ppu->regs;
  Palettes(ppu);
  for (int i = 0; i < 0x4000; i++) {
    int t = i / 64, px = i & 7, py = (i >> 3) & 7;
    int pixel = t < 4 ? 1 + t * 16 + ((px ^ py) & 7) : 0;
    int tx = i & 127, ty = i >> 7;
    int tile = ((tx / 2 + ty / 2) & 1) ? 1 : 2;
    if (tx % 16 == 0 || ty % 16 == 0)
      tile = 3;
    ppu->vram[i] = (uint16_t)(pixel << 8 | tile);
  }
  const double a = 30.0 * 3.14159265358979 / 180.0, s = 0.75;
  r.bgmode = 7;
  r.m7matrix[kM7A] = (int16_t)std::lround(256 * s * std::cos(a));
  r.m7matrix[kM7B] = (int16_t)std::lround(256 * s * std::sin(a));
  r.m7matrix[kM7C] = (int16_t)std::lround(-256 * s * std::sin(a));
  r.m7matrix[kM7D] = (int16_t)std::lround(256 * s * std::cos(a));
  r.m7matrix[kM7X] = 128;
  r.m7matrix[kM7Y] = 112;
  r.m7matrix[kM7HScroll] = 0;
  r.m7matrix[kM7VScroll] = 0;
  r.m7sel = 0x80;
  r.obsel = 0x03;
  for (int t = 0; t < 16; t++)
    Banded(f, 0x6000, t, 4);
  f.HideSprites();
  for (int i = 0; i < 8; i++)
    f.SetSprite(i, 20 + i * 28, 180, (uint16_t)(i | 2 << 9 | (i % 4) << 12), true);
  r.obsel |= 0 << 5;
  r.tm = 0x11;
}

// Mode 0: four 2-bit layers at different scrolls, BG1 and BG3 with mosaic blocks of 4.
void SceneMode0Mosaic(Fixture &f) {
  Ppu *ppu = f.ppu;
  PpuRegs &r = ppu->regs;
  Palettes(ppu);
  f.HideSprites();
  r.bgmode = 0;
  for (int n = 0; n < 4; n++) {
    r.bgsc[n] = (uint8_t)(n * 4);
    for (int t = 0; t < 8; t++)
      Banded(f, 0x2000 + 0x1000 * (uint32_t)n, t, 2);
    for (int row = 0; row < 32; row++)
      for (int col = 0; col < 32; col++)
        f.SetMap((uint32_t)n * 0x400, 0, col, row,
                 ((col + row + n) % (n + 2)) ? (uint16_t)(((col + n) % 8) << 10 | ((row + col) % 8)) : 0);
    r.hScroll[n] = (uint16_t)(n * 17);
    r.vScroll[n] = (uint16_t)(n * 9);
  }
  // Each layer's 32 colours: its own hue, brighter with the pixel value.
  for (int i = 1; i < 128; i++) {
    int layer = i / 32, v = i & 3, pal = (i >> 2) & 7;
    int hi = 12 + v * 6 + (pal & 1), lo = 4 + pal;
    const uint16_t hues[4] = {C(hi, lo, lo), C(lo, hi, lo), C(lo, lo, hi), C(hi, hi, lo)};
    ppu->cgram[i] = hues[layer];
  }
  r.bg12nba = 0x32;
  r.bg34nba = 0x54;
  r.mosaic = 0x35;
  r.tm = 0x0F;
}

// The layers scene widened by 64 columns a side: BG1 runs on into the side columns, BG2 is
// mirrored at the picture's edges, BG1 repeats the picture on the lowest lines, BG3's HUD rows are
// split and stuck to the edges, sprites stand in both side columns, and an extra object (a 16 x 16
// ring) sits in the left one.
void SceneWidescreen(Fixture &f) {
  SceneLayers(f);
  const int E = 64;
  Ppu *ppu = f.ppu;
  f.pixels.assign((size_t)(256 + 2 * E) * 224, 0xDEADBEEF);
  PpuBeginDrawing(ppu, f.pixels.data(), (256 + 2 * E) * 4, ppu->renderFlags);
  PpuSetExtraSpace(ppu, E);
  PpuSetWidescreenLayerMirror(ppu, 0x02);
  PpuSetWidescreenLayerRepeatBand(ppu, 0, 190, 225);
  PpuSetWidescreenHudSplit(ppu, 25, 64, 192);
  PpuSetWidescreenHudAlwaysVisible(ppu, 1);
  f.SetSprite(60, 270, 120, (uint16_t)(3 | 2 << 9 | 3 << 12), true);
  f.SetSprite(61, 512 - 40, 140, (uint16_t)(5 | 3 << 9 | 3 << 12), true);
  static uint16_t ring[16 * 16];
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 16; x++) {
      const int d = (2 * x - 15) * (2 * x - 15) + (2 * y - 15) * (2 * y - 15);
      ring[y * 16 + x] = (d >= 100 && d <= 225) ? (uint16_t)(0x8000 | C(31, 28, 4)) : 0;
    }
  static PpuExtraObject obj;
  obj = PpuExtraObject{};
  obj.x = -48;
  obj.y = 100;
  obj.width = 16;
  obj.rows = 16;
  obj.stride = 16;
  obj.priority = 3;
  obj.oamSlot = 127;
  obj.orderKey = 1;
  obj.pixels = ring;
  PpuSetExtraObjects(ppu, &obj, 1);
}

struct Scene {
  const char *name;
  std::function<void(Fixture &)> build;
  bool legacyToo;
};

const Scene kScenes[] = {
    {"mode1_layers", SceneLayers, true},
    {"mode1_translucent", SceneTranslucent, true},
    {"mode7_plane", SceneMode7, true},
    {"mode0_mosaic", SceneMode0Mosaic, false},  // vertical mosaic origin differs by design
    {"mode1_widescreen", SceneWidescreen, false},  // the side-column policies are the line renderer's
};

TEST(PpuComposeGolden, Scenes) {
  const char *update = getenv("KESTRIX_UPDATE_GOLDEN");
  for (const Scene &s : kScenes) {
    SCOPED_TRACE(s.name);
    Fixture f;
    s.build(f);
    f.Frame();
    if (update && update[0] == '1') {
      ASSERT_TRUE(WritePpm(GoldenPath(s.name), f.pixels));
      continue;
    }
    std::vector<uint32_t> want;
    ASSERT_TRUE(ReadPpm(GoldenPath(s.name), &want)) << GoldenPath(s.name);
    ASSERT_EQ(want.size(), f.pixels.size());
    const size_t width = want.size() / 224;
    int bad = 0;
    for (size_t i = 0; i < want.size() && bad < 5; i++) {
      if (f.pixels[i] != want[i]) {
        ADD_FAILURE() << "line renderer: x " << i % width << " line " << i / width + 1;
        bad++;
      }
    }
    if (s.legacyToo) {
      Fixture g(0);
      s.build(g);
      g.Frame();
      for (size_t i = 0; i < want.size() && bad < 10; i++) {
        if (g.pixels[i] != want[i]) {
          ADD_FAILURE() << "legacy renderer: x " << i % 256 << " line " << i / 256 + 1;
          bad++;
        }
      }
    }
  }
}

}  // namespace
