// Background layers of the line renderer: every case sets up VRAM and registers and states, as an
// independent model of the console's tilemap rules, which CGRAM index each checked column shows.
#include <functional>

#include <gtest/gtest.h>

#include "ppu_lines_fixture.h"

using namespace ppulines;

namespace {

// Tile t's pixel values: every (tile, row, column) gets a value that moves with each of them.
int Pat4(int t, int row, int col) { return 1 + (t * 5 + row * 3 + col) % 15; }
int Pat2(int t, int row, int col) { return 1 + (t + row + col) % 3; }

void PaintPattern(Fixture &f, uint32_t base, int tile, int bpp) {
  uint8_t pix[8][8];
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++)
      pix[r][c] = (uint8_t)(bpp == 2 ? Pat2(tile, r, c) : Pat4(tile, r, c));
  f.PaintTile(base, tile, bpp, pix);
}

// Layout used by the cases: BG1 map 0x0000 (up to 4 screens), BG2 map 0x1000, BG3 map 0x1800;
// BG1 characters 0x2000, BG2 0x3000, BG3 0x4000.
constexpr uint32_t kMap1 = 0x0000, kMap2 = 0x1000, kMap3 = 0x1800;
constexpr uint32_t kChr1 = 0x2000, kChr2 = 0x3000, kChr3 = 0x4000;

void Mode1(Fixture &f, uint8_t tm) {
  f.HideSprites();
  f.ppu->regs.bgmode = 1;
  f.ppu->regs.bgsc[0] = 0x00;
  f.ppu->regs.bgsc[1] = 0x10;
  f.ppu->regs.bgsc[2] = 0x18;
  f.ppu->regs.bg12nba = 0x32;
  f.ppu->regs.bg34nba = 0x04;
  f.ppu->regs.tm = tm;
  for (int t = 0; t < 64; t++) {
    PaintPattern(f, kChr1, t, 4);
    PaintPattern(f, kChr2, t, 4);
    PaintPattern(f, kChr3, t, 2);
  }
}

struct BgCase {
  const char *name;
  std::function<void(Fixture &)> setup;
  // Expected CGRAM index at (x, line); the case lists the lines it checks.
  std::function<int(int x, int line)> expect;
  std::vector<int> lines;
};

int Idx4(int pal, int tile, int v, int u, bool hflip = false, bool vflip = false) {
  int row = vflip ? 7 - (v & 7) : (v & 7);
  int col = hflip ? 7 - (u & 7) : (u & 7);
  return pal * 16 + Pat4(tile, row, col);
}

const BgCase kBgCases[] = {
    {"H scroll 0x3FD on a 32-wide map wraps to the same map's column 0",
     [](Fixture &f) {
       Mode1(f, 1);
       for (int c = 0; c < 32; c++)
         for (int r = 0; r < 32; r++)
           f.SetMap(kMap1, 0, c, r, (uint16_t)(0x0400 | (c % 8 + 1)));
       f.ppu->regs.hScroll[0] = 0x3FD;
     },
     [](int x, int line) {
       int u = x + 0x3FD;
       return Idx4(1, ((u >> 3) & 31) % 8 + 1, line, u);
     },
     {1, 100}},
    {"64-wide map: columns past 255 read the right screen",
     [](Fixture &f) {
       Mode1(f, 1);
       f.ppu->regs.bgsc[0] = 0x01;
       for (int c = 0; c < 64; c++)
         for (int r = 0; r < 32; r++)
           f.SetMap(kMap1, 1, c, r, (uint16_t)(0x0400 | (c < 32 ? 1 : 2)));
       f.ppu->regs.hScroll[0] = 200;
     },
     [](int x, int line) {
       int u = x + 200;
       return Idx4(1, (u & 511) < 256 ? 1 : 2, line, u);
     },
     {3}},
    {"64x64 map: v and u past 255 read the fourth screen (base + 3072)",
     [](Fixture &f) {
       Mode1(f, 1);
       f.ppu->regs.bgsc[0] = 0x03;
       for (int s = 0; s < 4; s++)
         for (int i = 0; i < 1024; i++)
           f.ppu->vram[kMap1 + s * 1024 + i] = (uint16_t)(0x0400 | (s + 1));
       f.ppu->regs.hScroll[0] = 256;
       f.ppu->regs.vScroll[0] = 250;
     },
     [](int x, int line) {
       int v = line + 250, u = x + 256;
       return Idx4(1, v >= 256 ? 4 : 2, v, u);
     },
     {2, 5, 6, 20}},
    {"32-tall map repeats after 256 lines",
     [](Fixture &f) {
       Mode1(f, 1);
       for (int r = 0; r < 32; r++)
         for (int c = 0; c < 32; c++)
           f.SetMap(kMap1, 0, c, r, (uint16_t)(0x0400 | (r % 16 + 1)));
       f.ppu->regs.vScroll[0] = 256 + 3;
     },
     [](int x, int line) {
       int v = line + 259;
       return Idx4(1, ((v >> 3) & 31) % 16 + 1, v, x);
     },
     {1, 4, 5, 200}},
    {"horizontal and vertical flips mirror the tile",
     [](Fixture &f) {
       Mode1(f, 1);
       for (int c = 0; c < 32; c++)
         for (int r = 0; r < 32; r++)
           f.SetMap(kMap1, 0, c, r, (uint16_t)(0x0800 | 3 | ((c & 1) ? 0x4000 : 0) | ((r & 1) ? 0x8000 : 0)));
     },
     [](int x, int line) { return Idx4(2, 3, line, x, ((x >> 3) & 1) != 0, ((line >> 3) & 1) != 0); },
     {1, 7, 8, 9, 15}},
    {"16 x 16 tiles take n, n+1, n+16, n+17, swapped by the flips",
     [](Fixture &f) {
       Mode1(f, 1);
       f.ppu->regs.bgmode = 0x11;
       for (int c = 0; c < 32; c++)
         for (int r = 0; r < 32; r++)
           f.SetMap(kMap1, 0, c, r, (uint16_t)(0x0400 | 2 | ((c & 1) ? 0x4000 : 0) | ((r & 1) ? 0x8000 : 0)));
     },
     [](int x, int line) {
       bool hf = (x >> 4) & 1, vf = (line >> 4) & 1;
       int qx = ((x >> 3) & 1) ^ hf, qy = ((line >> 3) & 1) ^ vf;
       return Idx4(1, 2 + qx + 16 * qy, line, x, hf, vf);
     },
     {1, 8, 9, 16, 17, 30}},
    {"priority bit: BG2 high-priority tiles cover BG1 low-priority tiles",
     [](Fixture &f) {
       Mode1(f, 3);
       f.PaintSolid(kChr1, 9, 4, 1);
       f.PaintSolid(kChr2, 9, 4, 2);
       for (int c = 0; c < 32; c++) {
         for (int r = 0; r < 32; r++) {
           // BG1 high on even columns, BG2 high on columns of 4 and up within each group of 8.
           f.SetMap(kMap1, 0, c, r, (uint16_t)(0x0400 | 9 | ((c & 1) ? 0 : 0x2000)));
           f.SetMap(kMap2, 0, c, r, (uint16_t)(0x0800 | 9 | ((c & 4) ? 0x2000 : 0)));
         }
       }
     },
     [](int x, int) {
       int c = x >> 3;
       bool bg1High = !(c & 1), bg2High = (c & 4) != 0;
       // Front to back: BG1 high, BG2 high, BG1 low, BG2 low.
       if (bg1High) return 16 + 1;
       if (bg2High) return 32 + 2;
       return 16 + 1;
     },
     {10}},
    {"all-zero tile rows let the lower layer show",
     [](Fixture &f) {
       Mode1(f, 3);
       uint8_t pix[8][8];
       for (int r = 0; r < 8; r++)
         std::memset(pix[r], (r & 1) ? 0 : 5, 8);
       f.PaintTile(kChr1, 11, 4, pix);
       f.PaintSolid(kChr2, 11, 4, 7);
       for (int i = 0; i < 1024; i++) {
         f.ppu->vram[kMap1 + i] = 0x0400 | 11;
         f.ppu->vram[kMap2 + i] = 0x0800 | 11;
       }
     },
     [](int, int line) { return (line & 1) ? 32 + 7 : 16 + 5; },
     {1, 2, 3, 100}},
    {"mosaic 4: lines 4-7 show line 4's row, columns 4-7 column 4's pixel",
     [](Fixture &f) {
       Mode1(f, 1);
       for (int c = 0; c < 32; c++)
         for (int r = 0; r < 32; r++)
           f.SetMap(kMap1, 0, c, r, (uint16_t)(0x0400 | ((c + r) % 8 + 1)));
       f.ppu->regs.mosaic = 0x31;
     },
     [](int x, int line) {
       int u = x - x % 4, v = line - line % 4;
       return Idx4(1, ((u >> 3) + (v >> 3)) % 8 + 1, v, u);
     },
     {4, 5, 7, 8, 11, 101}},
    {"mosaic 3 on 16 x 16 tiles samples the block's first column and line",
     [](Fixture &f) {
       Mode1(f, 1);
       f.ppu->regs.bgmode = 0x11;
       for (int c = 0; c < 32; c++)
         for (int r = 0; r < 32; r++)
           f.SetMap(kMap1, 0, c, r, (uint16_t)(0x0400 | 2));
       f.ppu->regs.mosaic = 0x21;
     },
     [](int x, int line) {
       int u = x - x % 3, v = line - line % 3;
       return Idx4(1, 2 + ((u >> 3) & 1) + 16 * ((v >> 3) & 1), v, u);
     },
     {3, 4, 5, 17}},
    {"BG3 2-bit tiles index palette x 4 + value",
     [](Fixture &f) {
       Mode1(f, 4);
       for (int c = 0; c < 32; c++)
         for (int r = 0; r < 32; r++)
           f.SetMap(kMap3, 0x18, c, r, (uint16_t)(((c % 8) << 10) | 6));
     },
     [](int x, int line) { return ((x >> 3) % 8) * 4 + Pat2(6, line & 7, x & 7); },
     {1, 9}},
    {"mode 0: BG4 indexes 96 + palette x 4 + value",
     [](Fixture &f) {
       Mode1(f, 8);
       f.ppu->regs.bgmode = 0;
       f.ppu->regs.bgsc[3] = 0x18;
       f.ppu->regs.bg34nba = 0x44;
       for (int c = 0; c < 32; c++)
         for (int r = 0; r < 32; r++)
           f.SetMap(kMap3, 0x18, c, r, (uint16_t)(((c % 8) << 10) | 6));
     },
     [](int x, int line) { return 96 + ((x >> 3) % 8) * 4 + Pat2(6, line & 7, x & 7); },
     {2}},
    {"a layer enabled only on the sub screen draws nothing on the main screen",
     [](Fixture &f) {
       Mode1(f, 0);
       f.ppu->regs.ts = 1;
       for (int i = 0; i < 1024; i++)
         f.ppu->vram[kMap1 + i] = 0x0400 | 1;
     },
     [](int, int) { return 0; },
     {1, 50}},
};

TEST(PpuBg, Table) {
  for (const BgCase &c : kBgCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.setup(f);
    f.Frame();
    for (int line : c.lines) {
      for (int x = 0; x < 256; x++) {
        ASSERT_EQ(f.Index(x, line), c.expect(x, line)) << "x=" << x << " line=" << line;
      }
    }
  }
}

// Offset-per-tile: BG3's row of horizontal entries and row of vertical entries change the scroll
// of BG1 per 8-pixel screen column; an entry without BG1's valid bit (13) leaves that column alone.
TEST(PpuBg, OffsetPerTileEntries) {
  Fixture f;
  Mode1(f, 1);
  f.ppu->regs.bgmode = 2;
  for (int c = 0; c < 32; c++)
    for (int r = 0; r < 32; r++)
      f.SetMap(kMap1, 0, c, r, (uint16_t)(0x0400 | ((c + 2 * r) % 16 + 1)));
  // BG3 scrolls 0: horizontal entries in tile row ((0 - 1) & 0x1FF) >> 3 = 63 (row 31 of a 32-row
  // map), vertical entries in row (7 >> 3) = 0; screen column x >= 8 reads entry column
  // ((x - 1) & 0x1FF) >> 3.
  f.SetMap(kMap3, 0x18, 0, 31, 0x2000 | 24);  // BG1 H scroll 24
  f.SetMap(kMap3, 0x18, 1, 31, 0x4000 | 40);  // valid for BG2 only
  f.SetMap(kMap3, 0x18, 2, 0, 0x2000 | 16);   // BG1 V scroll 16 + 1
  f.Frame(10);
  auto expect = [](int x, int line) {
    int k = x >= 8 ? ((x - 1) & 0x1FF) >> 3 : -1;
    int hs = k == 0 ? 24 : 0, vs = k == 2 ? 17 : 0;
    int u = x + hs, v = line + vs;
    return Idx4(1, (((u >> 3) & 31) + 2 * ((v >> 3) & 31)) % 16 + 1, v, u);
  };
  for (int line : {1, 5, 10})
    for (int x = 0; x < 64; x++)
      ASSERT_EQ(f.Index(x, line), expect(x, line)) << "x=" << x << " line=" << line;
}

}  // namespace

namespace {

// A MOSAIC write during the frame (by HDMA or the raster replay) reaches the next line drawn, in
// both directions: the block rows count from line 0.
TEST(PpuBg, MosaicWrittenMidFrameTakesEffectOnTheNextLine) {
  Fixture f;
  Mode1(f, 1);
  for (int c = 0; c < 32; c++)
    for (int r = 0; r < 32; r++)
      f.SetMap(kMap1, 0, c, r, (uint16_t)(0x0400 | ((c + r) % 8 + 1)));
  auto plain = [](int x, int line) { return Idx4(1, ((x >> 3) + (line >> 3)) % 8 + 1, line, x); };
  ppu_runLine(f.ppu, 0);
  for (int l = 1; l <= 100; l++)
    ppu_runLine(f.ppu, l);
  ppu_write(f.ppu, 0x06, 0x31);
  for (int l = 101; l <= 150; l++)
    ppu_runLine(f.ppu, l);
  ppu_write(f.ppu, 0x06, 0x00);
  for (int l = 151; l <= 224; l++)
    ppu_runLine(f.ppu, l);
  for (int x = 0; x < 256; x++) {
    ASSERT_EQ(f.Index(x, 100), plain(x, 100)) << "x=" << x;
    ASSERT_EQ(f.Index(x, 105), plain(x - x % 4, 104)) << "x=" << x;
    ASSERT_EQ(f.Index(x, 151), plain(x, 151)) << "x=" << x;
  }
}

}  // namespace
