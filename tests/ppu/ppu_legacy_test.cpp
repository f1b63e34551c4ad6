// The legacy per-pixel renderer's own ground: hi-res mode 5, modes 4-6 whatever the render flag,
// direct colour, EXTBG and its reading of offset-per-tile entries.
#include <gtest/gtest.h>

#include "ppu/ppu_legacy.h"
#include "ppu_lines_fixture.h"

using namespace ppulines;

namespace {

constexpr uint16_t C(int r, int g, int b) { return (uint16_t)(r | g << 5 | b << 10); }

void Columns(Fixture &f, uint32_t base, int tile, int bpp, int (*value)(int col)) {
  uint8_t pix[8][8];
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++)
      pix[r][c] = (uint8_t)value(c);
  f.PaintTile(base, tile, bpp, pix);
}

// Mode 5: BG1's tiles are 16 hi-res pixels wide (characters n and n + 1); the main screen shows
// the odd hi-res columns 2x + 1, with no averaging against the sub screen.
TEST(PpuLegacy, Mode5MainScreenSamplesOddHiResColumns) {
  for (uint32_t flags : {0u, (uint32_t)kPpuRenderFlagLineRenderer}) {
    SCOPED_TRACE(flags ? "render flag set" : "render flag clear");
    Fixture f(flags);
    f.HideSprites();
    PpuRegs &r = f.ppu->regs;
    r.bgmode = 5;
    r.bgsc[0] = 0x00;
    r.bg12nba = 0x02;
    r.tm = 1;
    Columns(f, 0x2000, 0, 4, [](int c) { return c + 1; });
    Columns(f, 0x2000, 1, 4, [](int c) { return 15 - c; });
    for (int i = 0; i < 1024; i++)
      f.ppu->vram[i] = 0x0800;  // tile 0, palette 2
    f.Frame(2);
    for (int x = 0; x < 32; x++) {
      int u = 2 * x + 1, c = u & 7;
      int value = (u & 8) ? 15 - c : c + 1;
      ASSERT_EQ(f.Index(x, 1), 32 + value) << "x=" << x;
    }
  }
}

// Direct colour: an 8-bit pixel BBGGGRRR with the tile's palette bits as the low bits of each
// channel: red = RRR << 2 | p0 << 1, green = GGG << 2 | p1 << 1, blue = BB << 3 | p2 << 2. Mode 7
// has no palette bits. Both renderers show it (the line renderer hands such lines over).
TEST(PpuLegacy, DirectColour) {
  struct Case {
    const char *name;
    int mode, palette;
  };
  const Case cases[] = {{"mode 3, palette 5", 3, 5}, {"mode 3, palette 2", 3, 2}, {"mode 7", 7, 0}};
  const int pixel = 0b10110101;
  for (const Case &c : cases) {
    for (uint32_t flags : {0u, (uint32_t)kPpuRenderFlagLineRenderer}) {
      SCOPED_TRACE(testing::Message() << c.name << (flags ? " line" : " legacy"));
      Fixture f(flags);
      f.HideSprites();
      PpuRegs &r = f.ppu->regs;
      r.bgmode = (uint8_t)c.mode;
      r.tm = 1;
      r.cgwsel = 0x01;
      if (c.mode == 3) {
        r.bgsc[0] = 0x00;
        r.bg12nba = 0x02;
        uint8_t pix[8][8];
        memset(pix, pixel, sizeof pix);
        f.PaintTile(0x2000, 0, 8, pix);
        for (int i = 0; i < 1024; i++)
          f.ppu->vram[i] = (uint16_t)(c.palette << 10);
      } else {
        r.m7matrix[kM7A] = r.m7matrix[kM7D] = 256;
        for (int i = 0; i < 0x4000; i++)
          f.ppu->vram[i] = (uint16_t)((i < 64 ? pixel : 0) << 8);
      }
      f.Frame(2);
      const int p0 = c.palette & 1, p1 = (c.palette >> 1) & 1, p2 = (c.palette >> 2) & 1;
      const uint16_t want = C((pixel & 7) << 2 | p0 << 1, ((pixel >> 3) & 7) << 2 | p1 << 1,
                              ((pixel >> 6) & 3) << 3 | p2 << 2);
      EXPECT_EQ(f.Pixel(17, 1), Rgb(want));
      EXPECT_EQ(f.Pixel(3, 2), Rgb(want));
    }
  }
}

// EXTBG: BG2 of Mode 7 is the plane's 7-bit colour with bit 7 as its priority: priority 1 sits
// above sprites of priority 1, priority 0 below sprites of priority 0. BG1 (off here) would show
// the whole 8-bit value.
TEST(PpuLegacy, ExtbgPriorityBit) {
  for (uint32_t flags : {0u, (uint32_t)kPpuRenderFlagLineRenderer}) {
    for (int plane : {0x85, 0x05}) {
      SCOPED_TRACE(testing::Message() << (flags ? "line" : "legacy") << " plane pixel " << std::hex
                                      << plane);
      Fixture f(flags);
      f.HideSprites();
      PpuRegs &r = f.ppu->regs;
      r.bgmode = 7;
      r.setini = 0x40;
      r.tm = 0x12;
      r.obsel = 3;
      r.m7matrix[kM7A] = r.m7matrix[kM7D] = 256;
      for (int i = 0; i < 0x4000; i++)
        f.ppu->vram[i] = (uint16_t)((i < 64 ? plane : 0) << 8);
      f.PaintSolid(0x6000, 0, 4, 3);
      const int prio = plane & 0x80 ? 1 : 0;
      f.SetSprite(0, 10, 0, (uint16_t)(4 << 9 | prio << 12));
      f.Frame(2);
      const int want = plane & 0x80 ? 5 : 128 + 64 + 3;
      EXPECT_EQ(f.Index(12, 1), want);
      EXPECT_EQ(f.Index(40, 1), 5);
    }
  }
}

// Hi-res mosaic: a layer with its MOSAIC bit set takes the even hi-res column on the main screen
// whatever the block size, size 0 (MOSAIC = 0x01) included.
TEST(PpuLegacy, HiResMosaicTakesTheEvenColumn) {
  for (uint8_t mosaic : {0x01, 0x00}) {
    SCOPED_TRACE(testing::Message() << "MOSAIC " << int(mosaic));
    Fixture f(0);
    f.HideSprites();
    PpuRegs &r = f.ppu->regs;
    r.bgmode = 5;
    r.bgsc[0] = 0x00;
    r.bg12nba = 0x02;
    r.tm = 1;
    Columns(f, 0x2000, 0, 4, [](int c) { return c + 1; });
    Columns(f, 0x2000, 1, 4, [](int c) { return 15 - c; });
    for (int i = 0; i < 1024; i++)
      f.ppu->vram[i] = 0x0800;  // tile 0, palette 2
    ppu_runLine(f.ppu, 0);
    ppu_write(f.ppu, 0x06, mosaic);
    for (int l = 1; l <= 2; l++)
      ppu_runLine(f.ppu, l);
    for (int x = 0; x < 32; x++) {
      const int u = 2 * x + (mosaic & 1 ? 0 : 1), c = u & 7;
      const int value = (u & 8) ? 15 - c : c + 1;
      ASSERT_EQ(f.Index(x, 1), 32 + value) << "x=" << x;
    }
  }
}

// Modes 4 to 6 are drawn by this renderer even with the line renderer selected.
TEST(PpuLegacy, Mode4DrawnWhateverTheFlag) {
  Fixture f(kPpuRenderFlagLineRenderer);
  f.HideSprites();
  PpuRegs &r = f.ppu->regs;
  r.bgmode = 4;
  r.bgsc[1] = 0x04;
  r.bg12nba = 0x30;
  r.tm = 2;
  f.PaintSolid(0x3000, 0, 2, 3);
  for (int i = 0; i < 1024; i++)
    f.ppu->vram[0x400 + i] = 6 << 10;
  f.Frame(2);
  EXPECT_EQ(f.Index(100, 2), 6 * 4 + 3);
}

// Offset-per-tile in mode 2 as this renderer reads it: screen tile column W >= 1 takes BG3's
// words at (BG3 H + 8 (W - 1), BG3 V) and (.., BG3 V + 8); a horizontal entry with BG1's bit
// makes u = 8 W + (entry & 0x3F8) + (u & 7).
TEST(PpuLegacy, OffsetPerTileEntries) {
  Fixture f(0);
  f.HideSprites();
  PpuRegs &r = f.ppu->regs;
  r.bgmode = 2;
  r.bgsc[0] = 0x00;
  r.bgsc[2] = 0x08;
  r.bg12nba = 0x02;
  r.tm = 1;
  for (int t = 0; t < 32; t++)
    f.PaintSolid(0x2000, t, 4, t % 15 + 1);
  for (int i = 0; i < 1024; i++)
    f.ppu->vram[i] = (uint16_t)(0x0400 | (i & 31));  // tile = map column
  f.ppu->vram[0x800 + 0] = 0x2000 | 40;  // row 0, column 0: horizontal for W = 1
  f.ppu->vram[0x800 + 1] = 0x4000 | 80;  // column 1: BG2 only
  f.Frame(2);
  for (int x = 0; x < 32; x++) {
    int u = x;
    if (x >= 8 && x < 16)
      u = 8 + 40 + (x & 7);
    int tile = (u >> 3) & 31;
    ASSERT_EQ(f.Index(x, 1), 16 + tile % 15 + 1) << "x=" << x;
  }
  EXPECT_EQ(ppu_read_offset(f.ppu, 0, 0), 0x2000 | 40);
  EXPECT_EQ(ppu_read_offset(f.ppu, 1, 0), 0x4000 | 80);
}

}  // namespace
