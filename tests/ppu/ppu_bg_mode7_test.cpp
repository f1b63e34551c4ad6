// Mode 7 on both renderers: the plane point of each screen column comes from the console's affine
// transform (X, Y) = centre + M (screen + scroll - centre), computed here exactly for matrices of
// whole multiples of 1.0, and the pixel from a 128 x 128 tile map of 8 x 8 characters.
#include <gtest/gtest.h>

#include "ppu_lines_fixture.h"

using namespace ppulines;

namespace {

// MapTile gives the tile number at map column tx, row ty; FillPlane stores it in the low byte of
// VRAM word ty * 128 + tx.
int MapTile(int tx, int ty) { return (tx * 3 + ty * 5 + 1) & 0xFF; }
// Results run from 1 to 255, so every plane pixel is opaque and none is confused with the backdrop
// index 0.
int CharPixel(int t, int px, int py) { return 1 + (t + px * 7 + py * 11) % 255; }

// Each VRAM word i holds two things: a map entry in its low byte, and in its high byte pixel (i &
// 7, (i >> 3) & 7) of character i / 64.
void FillPlane(Fixture &f) {
  for (int i = 0; i < 0x4000; i++) {
    int t = i / 64, py = (i / 8) & 7, px = i & 7;
    int lo = MapTile(i & 127, i >> 7);
    f.ppu->vram[i] = (uint16_t)(CharPixel(t, px, py) << 8 | lo);
  }
}

struct M7Case {
  const char *name;
  int a, b, c, d;   // in units of 1.0 (256)
  // Written to the registers masked to 13 bits, so a negative value wraps; for example h = -100 is
  // stored as 0x1F9C.
  int x0, y0, h, v; // signed
  // Bits 0 and 1 flip horizontally and vertically, bit 7 enables outside-map handling, and bit 6
  // (with bit 7) picks character 0 instead of transparency.
  uint8_t m7sel;
};

const M7Case kCases[] = {
    {"identity with scroll", 1, 0, 0, 1, 0, 0, 16, 32, 0x00},
    {"rotation by 90 degrees about (128, 128)", 0, 1, -1, 0, 128, 128, 0, 0, 0x00},
    {"rotation by 90 degrees the other way", 0, -1, 1, 0, 128, 112, 5, -7, 0x00},
    {"negative coordinates outside the map: transparent", 1, 0, 0, 1, 0, 0, -100, 10, 0x80},
    {"negative coordinates outside the map: tile 0", 1, 0, 0, 1, 0, 0, -100, 10, 0xC0},
    {"negative coordinates wrap without the outside bit", 1, 0, 0, 1, 0, 0, -100, 10, 0x00},
    {"past 1023 outside the map: transparent", 1, 0, 0, 1, 0, 0, 900, 1000, 0x80},
    {"past 1023 outside the map: tile 0", 1, 0, 0, 1, 0, 0, 900, 1000, 0xC0},
    {"horizontal flip", 1, 0, 0, 1, 0, 0, 3, 4, 0x01},
    {"vertical flip", 1, 0, 0, 1, 0, 0, 3, 4, 0x02},
    {"both flips with a rotation", 0, 1, -1, 0, 128, 128, 0, 0, 0x03},
};

// Expected CGRAM index (0 = backdrop) at screen column x of line.
int Expect(const M7Case &c, int x, int line) {
  // Flips mirror the screen coordinate before the transform, so with bit 0 set column 0 is sampled
  // as column 255.
  const int sx = (c.m7sel & 1) ? 255 - x : x;
  const int sy = (c.m7sel & 2) ? 255 - line : line;
  // The result is exact because the matrix entries are whole numbers; for the identity with h =
  // 16, column 0 reads plane X = 16.
  int X = c.x0 + c.a * (sx + c.h - c.x0) + c.b * (sy + c.v - c.y0);
  int Y = c.y0 + c.c * (sx + c.h - c.x0) + c.d * (sy + c.v - c.y0);
  int tile;
  // The plane is 128 tiles of 8 pixels, so it spans 0..1023 on each axis.
  if (X < 0 || X > 1023 || Y < 0 || Y > 1023) {
    if (c.m7sel & 0x80) {
      if (!(c.m7sel & 0x40))
        return 0;
      return CharPixel(0, X & 7, Y & 7);
    }
    // Without bit 7 the plane repeats: X = -100 becomes 924.
    X &= 1023;
    Y &= 1023;
  }
  tile = MapTile(X >> 3, Y >> 3);
  return CharPixel(tile, X & 7, Y & 7);
}

TEST(PpuMode7, PlaneTable) {
  for (const M7Case &c : kCases) {
    for (int renderer = 0; renderer < 2; renderer++) {
      SCOPED_TRACE(testing::Message() << c.name << (renderer ? " (legacy)" : " (line)"));
      Fixture f(renderer ? 0 : kPpuRenderFlagLineRenderer);
      f.HideSprites();
      FillPlane(f);
      PpuRegs &r = f.ppu->regs;
      r.bgmode = 7;
      r.tm = 1;
      r.m7sel = c.m7sel;
      r.m7matrix[kM7A] = (int16_t)(c.a * 256);
      r.m7matrix[kM7B] = (int16_t)(c.b * 256);
      r.m7matrix[kM7C] = (int16_t)(c.c * 256);
      r.m7matrix[kM7D] = (int16_t)(c.d * 256);
      r.m7matrix[kM7X] = (int16_t)(c.x0 & 0x1FFF);
      r.m7matrix[kM7Y] = (int16_t)(c.y0 & 0x1FFF);
      r.m7matrix[kM7HScroll] = (int16_t)(c.h & 0x1FFF);
      r.m7matrix[kM7VScroll] = (int16_t)(c.v & 0x1FFF);
      f.Frame();
      for (int line : {1, 2, 23, 24, 25, 100, 224})
        for (int x = 0; x < 256; x++)
          ASSERT_EQ(f.Index(x, line), Expect(c, x, line)) << "x=" << x << " line=" << line;
    }
  }
}

// Sprites against Mode 7: priorities 1-3 in front of the plane, 0 behind it.
TEST(PpuMode7, SpritePriorities) {
  for (int renderer = 0; renderer < 2; renderer++) {
    Fixture f(renderer ? 0 : kPpuRenderFlagLineRenderer);
    f.HideSprites();
    FillPlane(f);
    PpuRegs &r = f.ppu->regs;
    r.bgmode = 7;
    r.tm = 0x11;
    r.obsel = 3;
    r.m7matrix[kM7A] = r.m7matrix[kM7D] = 256;
    f.PaintSolid(0x6000, 0, 4, 3);
    for (int p = 0; p < 4; p++)
      f.SetSprite(p, 40 * p, 10, (uint16_t)(4 << 9 | p << 12));
    f.Frame(12);
    M7Case id{"", 1, 0, 0, 1, 0, 0, 0, 0, 0};
    for (int p = 0; p < 4; p++) {
      int x = 40 * p + 2;
      // Priority 0 sits behind the plane, and the plane is opaque everywhere, so only the plane
      // pixel shows there.
      EXPECT_EQ(f.Index(x, 11), p == 0 ? Expect(id, x, 11) : 128 + 64 + 3)
          << (renderer ? "legacy" : "line") << " priority " << p;
    }
  }
}

}  // namespace
