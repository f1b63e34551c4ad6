// The overlay drawing routines: clipping at every edge (with canaries around the surface), the
// font lookup, alpha blending, aspect fitting, the button glyph and nearest-neighbour scaling.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "features/snes_overlay_draw.h"

namespace {

// The canary fills the guard words, the back colour fills the surface, and the ink is what the
// drawing calls write; the three are distinct, so each pixel's source can be told apart.
constexpr uint32_t kCanary = 0xDEADBEEFu;
constexpr uint32_t kBack = 0x01020304u;
constexpr uint32_t kInk = 0xFF33CC99u;
constexpr int kGuard = 64;

// A packed W x H surface with guard words before and after it.
struct Surface {
  int w, h;
  std::vector<uint32_t> store;
  // The vector holds the surface plus kGuard words on each side, all canaries, and only the middle
  // part is then set to the back colour.
  Surface(int width, int height) : w(width), h(height), store((size_t)width * height + 2 * kGuard, kCanary) {
    for (int i = 0; i < w * h; i++) px()[i] = kBack;
  }
  uint32_t *px() { return store.data() + kGuard; }
  // at has no bounds check; callers stay within 0..w-1 and 0..h-1.
  uint32_t at(int x, int y) { return px()[y * w + x]; }
  // Any write just before or after the surface breaks one of these words.
  bool guardsIntact() const {
    for (int i = 0; i < kGuard; i++)
      if (store[i] != kCanary || store[store.size() - 1 - i] != kCanary) return false;
    return true;
  }
};

// The FONT8 bit at (c, r) of a character, from the glyph rows written out here.
static const uint8_t kGlyphA[8] = {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00};
static const uint8_t kGlyphQ[8] = {0x1E, 0x33, 0x30, 0x18, 0x0C, 0x00, 0x0C, 0x00};

// Each case pairs a drawing call with a predicate naming exactly the pixels that must end up with
// ink.
struct ShapeCase {
  const char *name;
  std::function<void(Surface &)> draw;
  std::function<bool(int x, int y)> inside;  // the pixel gets the ink
};

TEST(OverlayDraw, ShapesAcrossEveryEdgeDrawOnlyTheirVisiblePart) {
  // W and H are odd and unequal, so swapped or halved sizes show up as wrong pixels.
  const int W = 37, H = 23;
  // Worked clips: the rect at (-5, -3) of 10 x 8 covers x -5..4 and y -3..4, so pixels with x < 5
  // and y < 5 get ink. The outline at (-1, -1) of 39 x 25 runs along x -1 and 37 and y -1 and 23,
  // all just outside the surface. The outline at (-4, 10) of 12 x 20 keeps only its top at y 10
  // and its right side at x 7.
  const ShapeCase cases[] = {
      {"rect over the left and top edges", [](Surface &s) { snes_ovl_fill_rect(s.px(), s.w, s.h, -5, -3, 10, 8, kInk); },
       [](int x, int y) { return x < 5 && y < 5; }},
      {"rect over the right and bottom edges",
       [](Surface &s) { snes_ovl_fill_rect(s.px(), s.w, s.h, 30, 18, 20, 20, kInk); },
       [](int x, int y) { return x >= 30 && y >= 18; }},
      {"rect larger than the surface",
       [](Surface &s) { snes_ovl_fill_rect(s.px(), s.w, s.h, -100, -100, 400, 400, kInk); },
       [](int, int) { return true; }},
      {"rect entirely off the right", [](Surface &s) { snes_ovl_fill_rect(s.px(), s.w, s.h, 37, 0, 5, 5, kInk); },
       [](int, int) { return false; }},
      {"rect entirely above", [](Surface &s) { snes_ovl_fill_rect(s.px(), s.w, s.h, 0, -9, 5, 9, kInk); },
       [](int, int) { return false; }},
      {"rect zero width", [](Surface &s) { snes_ovl_fill_rect(s.px(), s.w, s.h, 3, 3, 0, 5, kInk); },
       [](int, int) { return false; }},
      {"rect negative height", [](Surface &s) { snes_ovl_fill_rect(s.px(), s.w, s.h, 3, 3, 5, -2, kInk); },
       [](int, int) { return false; }},
      {"outline around the surface",
       [](Surface &s) { snes_ovl_stroke_rect(s.px(), s.w, s.h, -1, -1, 39, 25, kInk); },
       [](int, int) { return false; }},
      {"outline crossing left and bottom",
       [](Surface &s) { snes_ovl_stroke_rect(s.px(), s.w, s.h, -4, 10, 12, 20, kInk); },
       [](int x, int y) { return (y == 10 && x <= 7) || (x == 7 && y >= 10); }},
      {"outline crossing right and top",
       [](Surface &s) { snes_ovl_stroke_rect(s.px(), s.w, s.h, 33, -2, 10, 6, kInk); },
       [](int x, int y) { return (y == 3 && x >= 33) || (x == 33 && y <= 3); }},
      {"disc over the top-left corner", [](Surface &s) { snes_ovl_fill_disc(s.px(), s.w, s.h, 1, 1, 5, kInk); },
       [](int x, int y) { return (x - 1) * (x - 1) + (y - 1) * (y - 1) <= 25; }},
      {"disc over the bottom-right corner",
       [](Surface &s) { snes_ovl_fill_disc(s.px(), s.w, s.h, 36, 22, 6, kInk); },
       [](int x, int y) { return (x - 36) * (x - 36) + (y - 22) * (y - 22) <= 36; }},
      {"disc radius 0", [](Surface &s) { snes_ovl_fill_disc(s.px(), s.w, s.h, 4, 4, 0, kInk); },
       [](int x, int y) { return x == 4 && y == 4; }},
      {"disc negative radius", [](Surface &s) { snes_ovl_fill_disc(s.px(), s.w, s.h, 4, 4, -1, kInk); },
       [](int, int) { return false; }},
      {"text at scale 3 past the right edge",
       [](Surface &s) { snes_ovl_draw_text(s.px(), s.w, s.h, 20, 2, "AA", kInk, 3); },
       [](int x, int y) {
         // The text covers y 2..25 (8 rows x 3). Its second character starts at x 44, past the
         // surface, so only the first cell's columns are visible.
         if (y < 2 || y >= 26 || x < 20) return false;
         int c = ((x - 20) % 24) / 3, r = (y - 2) / 3;
         return ((kGlyphA[r] >> c) & 1) != 0;
       }},
      {"char over the top-left corner",
       [](Surface &s) { snes_ovl_draw_char(s.px(), s.w, s.h, -3, -2, 'A', kInk, 1); },
       [](int x, int y) { return x + 3 < 8 && y + 2 < 8 && ((kGlyphA[y + 2] >> (x + 3)) & 1); }},
      {"char over the bottom-left corner at scale 2",
       [](Surface &s) { snes_ovl_draw_char(s.px(), s.w, s.h, -5, 15, '?', kInk, 2); },
       [](int x, int y) {
         // Dividing by the scale maps each pixel back to its glyph column and row. The cell starts
         // at y 15, so only rows up to (22 - 15) / 2 = 3 are on the surface.
         int c = (x + 5) / 2, r = (y - 15) / 2;
         return y >= 15 && c < 8 && ((kGlyphQ[r] >> c) & 1);
       }},
      {"button over the bottom-right corner",
       [](Surface &s) { snes_ovl_draw_button(s.px(), s.w, s.h, 28, 14, ' ', kInk); },
       [](int x, int y) {
         // The button spans 19 pixels with its centre 9 from its origin, as ButtonGlyphGeometry
         // shows, so here the centre is (37, 23), just past the corner; the ring lies between
         // radius 8 (exclusive) and 9.
         int dx = x - 37, dy = y - 23;
         int d = dx * dx + dy * dy;
         return d > 64 && d <= 81;
       }},
  };
  for (const ShapeCase &c : cases) {
    SCOPED_TRACE(c.name);
    Surface s(W, H);
    c.draw(s);
    // Damaged guards make every later pixel check meaningless, so the case stops here.
    ASSERT_TRUE(s.guardsIntact());
    int wrong = 0;
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        uint32_t p = s.at(x, y);
        bool ink = p == kInk;
        // The button's inner disc is its own colour; count it as background here.
        if (p == 0xFF171B25u) ink = false;
        // Every mismatch is counted, but only the first five are reported.
        if (ink != c.inside(x, y) && wrong++ < 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
      }
    EXPECT_EQ(wrong, 0);
  }
}

// Reads one 8 x 8 cell back as glyph rows.
static void ReadCell(Surface &s, int x0, uint8_t rows[8]) {
  // Bit c of each row byte is set where column c holds ink, matching the layout of the reference
  // glyph rows.
  for (int r = 0; r < 8; r++) {
    rows[r] = 0;
    for (int c = 0; c < 8; c++)
      if (s.at(x0 + c, r) == kInk) rows[r] |= (uint8_t)(1 << c);
  }
}

TEST(OverlayDraw, LowerCaseFoldsAndOtherBytesDrawTheQuestionMark) {
  Surface s(40, 8);
  snes_ovl_draw_text(s.px(), s.w, s.h, 0, 0, "a\n[", kInk, 1);
  uint8_t cell[8];
  ReadCell(s, 0, cell);
  EXPECT_EQ(0, memcmp(cell, kGlyphA, 8)) << "lower-case a draws A";
  ReadCell(s, 8, cell);
  EXPECT_EQ(0, memcmp(cell, kGlyphQ, 8)) << "a newline draws ? in its place, on the same line";
  ReadCell(s, 16, cell);
  EXPECT_EQ(0, memcmp(cell, kGlyphQ, 8)) << "'[' is beyond the font";
  // Each of these bytes falls outside the font and must give the same rows as '?'.
  for (uint8_t ch : {(uint8_t)'~', (uint8_t)0x7F, (uint8_t)0x80, (uint8_t)0xFF, (uint8_t)'`', (uint8_t)31})
    EXPECT_EQ(0, memcmp(snes_ovl_font8_glyph(ch), kGlyphQ, 8)) << int(ch);
  // Lower case folds to upper case in the glyph lookup as well as in drawing.
  EXPECT_EQ(0, memcmp(snes_ovl_font8_glyph('z'), snes_ovl_font8_glyph('Z'), 8));
}

TEST(OverlayDraw, ScaleTwoGlyphsAreSixteenPixelsAndAdvanceSixteen) {
  Surface s(48, 16);
  snes_ovl_draw_text(s.px(), s.w, s.h, 0, 0, "AA", kInk, 2);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 48; x++) {
      // Each glyph bit covers a 2 x 2 block and cells advance 16 pixels, so columns 32..47 must
      // stay unpainted.
      int cell = x / 16, c = (x % 16) / 2, r = y / 2;
      bool want = cell < 2 && ((kGlyphA[r] >> c) & 1);
      ASSERT_EQ(s.at(x, y) == kInk, want) << x << "," << y;
    }
}

// Each colour channel becomes (s x a + d x (255 - a)) / 255. For example, red in the last row is
// (200 x 64 + 10 x 191) / 255 = 57.
TEST(OverlayDraw, PanelAlphaTable) {
  struct Case { const char *name; uint32_t src, dst, want; };
  const Case cases[] = {
      {"alpha 0 leaves the destination", 0x00FF0000u, 0x12345678u, 0x12345678u},
      {"alpha 255 stores the source word", 0xFFABCDEFu, 0x12345678u, 0xFFABCDEFu},
      // (255 x 128 + 0 x 127) / 255 = 128
      {"alpha 128 red over black", 0x80FF0000u, 0xFF000000u, 0xFF800000u},
      // each channel (s x 64 + d x 191) / 255, destination alpha ignored
      {"alpha 64 mixes every channel", 0x40C86432u, 0x000A1428u,
       0xFF000000u | (((200u * 64 + 10 * 191) / 255) << 16) | (((100u * 64 + 20 * 191) / 255) << 8) |
           ((50u * 64 + 40 * 191) / 255)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t dst = c.dst;
    // A 1 x 1 source goes onto a 1 x 1 destination with a 4-byte pitch, so only the blend is
    // tested.
    snes_ovl_blit_panel_rect(&dst, 4, 1, 1, &c.src, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(dst, c.want);
  }
}

TEST(OverlayDraw, AspectFitTable) {
  struct Case { int sw, sh, dw, dh, x, y, w, h; };
  // Worked fits: 512 x 448 into 1024 x 448 keeps its height and is centred at x (1024 - 512) / 2 =
  // 256. 4 x 2 into 9 x 9 fills the width, and its height 4 is centred at y (9 - 4) / 2 = 2.
  const Case cases[] = {
      {512, 448, 640, 480, 46, 0, 548, 479},
      {512, 448, 1024, 448, 256, 0, 512, 448},
      {512, 448, 512, 900, 0, 226, 512, 448},  // wide destination: full width, centred vertically
      {4, 2, 9, 9, 0, 2, 9, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " into " << c.dw << "x" << c.dh);
    // An all-white panel over a zeroed destination makes every covered pixel nonzero, so the
    // bounding box of nonzero pixels is the fitted rectangle.
    std::vector<uint32_t> panel((size_t)c.sw * c.sh, 0xFFFFFFFFu);
    std::vector<uint32_t> dst((size_t)c.dw * c.dh, 0);
    snes_ovl_blit_panel(dst.data(), c.dw * 4, c.dw, c.dh, panel.data(), c.sw, c.sh);
    int minX = c.dw, minY = c.dh, maxX = -1, maxY = -1;
    for (int y = 0; y < c.dh; y++)
      for (int x = 0; x < c.dw; x++)
        if (dst[(size_t)y * c.dw + x]) {
          minX = std::min(minX, x), maxX = std::max(maxX, x);
          minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
    EXPECT_EQ(minX, c.x);
    EXPECT_EQ(minY, c.y);
    EXPECT_EQ(maxX - minX + 1, c.w);
    EXPECT_EQ(maxY - minY + 1, c.h);
  }
}

TEST(OverlayDraw, PanelBlitSkipsRowsAndColumnsOffTheDestinationWithoutShifting) {
  // A 4 x 1 panel of distinct opaque colours scaled 2x at x = -2: columns 0..5 show source 1,1,2,2,3,3.
  const uint32_t panel[4] = {0xFF000001u, 0xFF000002u, 0xFF000003u, 0xFF000004u};
  uint32_t dst[8 + 2] = {};
  dst[8] = dst[9] = kCanary;  // a pitch wider than the row
  snes_ovl_blit_panel_rect(dst, 10 * 4, 8, 1, panel, 4, 1, -2, 0, 8, 1);
  // The 8-wide rect starting at -2 ends at x 5, so destination columns 6 and 7 stay zero.
  const uint32_t want[8] = {0xFF000002u, 0xFF000002u, 0xFF000003u, 0xFF000003u,
                            0xFF000004u, 0xFF000004u, 0, 0};
  for (int i = 0; i < 8; i++) EXPECT_EQ(dst[i], want[i]) << i;
  EXPECT_EQ(dst[8], kCanary);
  EXPECT_EQ(dst[9], kCanary);
}

// The button fills a 19 x 19 box at its origin: a ring in the ink, an inner disc in its own
// colour, and the glyph at 1x drawn from (5, 5).
TEST(OverlayDraw, ButtonGlyphGeometry) {
  Surface s(24, 24);
  snes_ovl_draw_button(s.px(), s.w, s.h, 0, 0, 'A', kInk);
  int minX = 99, minY = 99, maxX = -1, maxY = -1;
  for (int y = 0; y < 24; y++)
    for (int x = 0; x < 24; x++)
      if (s.at(x, y) != kBack) minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y),
                                maxY = std::max(maxY, y);
  EXPECT_EQ(minX, 0);
  EXPECT_EQ(minY, 0);
  EXPECT_EQ(maxX, 18);
  EXPECT_EQ(maxY, 18);
  EXPECT_EQ(s.at(9, 0), kInk) << "top of the ring";
  EXPECT_EQ(s.at(9, 1), 0xFF171B25u) << "inside the ring";
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++)
      EXPECT_EQ(s.at(5 + c, 5 + r) == kInk, ((kGlyphA[r] >> c) & 1) != 0) << c << "," << r;
}

TEST(OverlayDraw, UpscaleRepeatsEachPixelAsTwoByTwo) {
  std::vector<uint32_t> src(256 * 224);
  // Each source pixel gets its index times a fixed odd multiplier, which keeps every value
  // distinct, so a copy from the wrong source pixel shows as a mismatch.
  for (size_t i = 0; i < src.size(); i++) src[i] = (uint32_t)(i * 2654435761u);
  std::vector<uint32_t> dst(512 * 448, 0);
  // Both pitches are in bytes, 4 per pixel, and each destination pixel must equal the source pixel
  // at (x / 2, y / 2).
  snes_ovl_upscale_frame(dst.data(), 512 * 4, 512, 448, src.data(), 256 * 4, 256, 224);
  for (int y = 0; y < 448; y++)
    for (int x = 0; x < 512; x++) ASSERT_EQ(dst[(size_t)y * 512 + x], src[(size_t)(y / 2) * 256 + x / 2]);
}

}  // namespace
