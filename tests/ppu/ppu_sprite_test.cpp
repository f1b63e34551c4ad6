// Sprites of the line renderer: the 32-sprite and 34-tile limits with their $213E flags, OAM order
// and priority rotation, sizes per OBSEL, and the VRAM and row bounds of sprite fetches.
#include <gtest/gtest.h>

#include "ppu_lines_fixture.h"

using namespace ppulines;

namespace {

// Sprite characters at VRAM word 0x6000 (OBSEL bits 0-2 = 3); tile t is solid value (t % 15) + 1.
constexpr uint32_t kObjBase = 0x6000;

void SpriteScene(Fixture &f, uint8_t obsel = 3) {
  f.HideSprites();
  f.ppu->regs.bgmode = 1;
  f.ppu->regs.tm = 0x10;
  f.ppu->regs.obsel = obsel;
  for (int t = 0; t < 256; t++)
    f.PaintSolid((uint32_t)(obsel & 7) * 8192, t, 4, t % 15 + 1);
}

// CGRAM index of sprite palette pal, pixel value v.
int ObjIndex(int pal, int v) { return 128 + pal * 16 + v; }

uint16_t Attr(int tile, int pal, int prio, bool hflip = false, bool vflip = false) {
  return (uint16_t)(tile | (pal << 9) | (prio << 12) | (hflip ? 0x4000 : 0) | (vflip ? 0x8000 : 0));
}

TEST(PpuSprite, ThirtyThirdSpriteIsDroppedAndSetsRangeOver) {
  for (bool unlimited : {false, true}) {
    SCOPED_TRACE(unlimited ? "limits lifted" : "limits on");
    Fixture f(kPpuRenderFlagLineRenderer | (unlimited ? kPpuRenderFlagNoSpriteLimits : 0));
    SpriteScene(f);
    // 33 8 x 8 sprites on lines 11-18 (OAM Y 10), 33 tiles: within the tile limit.
    for (int i = 0; i < 33; i++)
      f.SetSprite(i, i * 7, 10, Attr(i + 1, 4, 0));
    f.Frame(30);
    EXPECT_EQ(f.Index(0, 11), ObjIndex(4, 2)) << "sprite 0";
    EXPECT_EQ(f.Index(31 * 7 + 6, 11), ObjIndex(4, 32 % 15 + 1)) << "sprite 31, last listed";
    const int x32 = 32 * 7 + 6;  // covered by sprite 32 only
    EXPECT_EQ(f.Index(x32, 11), unlimited ? ObjIndex(4, 33 % 15 + 1) : 0);
    EXPECT_EQ((ppu_read(f.ppu, 0x3E) >> 6) & 1, unlimited ? 0 : 1);
    // The next frame-start job clears the flag; a frame without the crowd leaves it clear.
    for (int i = 0; i < 33; i++)
      f.SetSprite(i, 0, 0xE0, 0);
    f.Frame(30);
    EXPECT_EQ(ppu_read(f.ppu, 0x3E) & 0xC0, 0);
  }
}

TEST(PpuSprite, ThirtyFifthTileStopsDrawingAndSetsTimeOver) {
  for (bool unlimited : {false, true}) {
    SCOPED_TRACE(unlimited ? "limits lifted" : "limits on");
    Fixture f(kPpuRenderFlagLineRenderer | (unlimited ? kPpuRenderFlagNoSpriteLimits : 0));
    SpriteScene(f, 2 << 5 | 3);  // 8 / 64
    // Five 64-pixel sprites: 40 columns. Drawn last-listed first, sprites 4, 3, 2, 1 take 32
    // columns and sprite 0 gets two before the 35th ends the line.
    const int xs[5] = {0, 64, 128, 192, 192};
    for (int i = 0; i < 5; i++)
      f.SetSprite(i, xs[i], 20, Attr(0x10 * i, 5, 1), true);
    f.Frame(30);
    const int s0 = ObjIndex(5, 1);  // tile 0 is value 1
    EXPECT_EQ(f.Index(0, 21), s0);
    EXPECT_EQ(f.Index(15, 21), ObjIndex(5, 2)) << "second column: tile 1";
    EXPECT_EQ(f.Index(16, 21), unlimited ? ObjIndex(5, 3) : 0) << "third column of the first sprite";
    EXPECT_EQ(f.Index(64, 21), ObjIndex(5, 0x10 % 15 + 1)) << "sprite 1 complete";
    EXPECT_EQ((ppu_read(f.ppu, 0x3E) >> 7) & 1, unlimited ? 0 : 1);
  }
}

TEST(PpuSprite, EarlierOamSpriteIsOnTopButBackgroundsCompareEachSpritesOwnPriority) {
  Fixture f;
  SpriteScene(f);
  // BG1 with high-priority tiles (key above sprite priorities 0-2) on the left half only.
  f.ppu->regs.tm = 0x11;
  f.ppu->regs.bgsc[0] = 0x00;
  f.ppu->regs.bg12nba = 0x02;
  f.PaintSolid(0x2000, 1, 4, 9);
  for (int c = 0; c < 16; c++)
    for (int r = 0; r < 32; r++)
      f.SetMap(0, 0, c, r, 0x2000 | 0x0400 | 1);
  // Sprite 0 (priority 0) over sprite 1 (priority 3), both across column 128.
  f.SetSprite(0, 200, 40, Attr(2, 6, 0));
  f.SetSprite(1, 204, 40, Attr(3, 7, 3));
  // The same pair on the BG1 half: the front sprite's low priority loses to BG1.
  f.SetSprite(2, 40, 40, Attr(2, 6, 0));
  f.SetSprite(3, 44, 40, Attr(3, 7, 3));
  f.Frame(50);
  EXPECT_EQ(f.Index(206, 41), ObjIndex(6, 3)) << "sprite 0 in front";
  EXPECT_EQ(f.Index(210, 41), ObjIndex(7, 4)) << "sprite 1 where it is alone";
  EXPECT_EQ(f.Index(46, 41), 16 + 9) << "BG1 high beats the front sprite's priority 0";
  EXPECT_EQ(f.Index(50, 41), ObjIndex(7, 4)) << "priority 3 beats BG1 high";
}

TEST(PpuSprite, PriorityRotationPutsTheRotatedFirstSpriteInFront) {
  Fixture f;
  SpriteScene(f);
  f.SetSprite(0, 100, 60, Attr(1, 4, 2));
  f.SetSprite(5, 100, 60, Attr(2, 5, 2));
  f.ppu->regs.oamaddl = 5 * 2;
  f.ppu->regs.oamaddh = 0x00;
  f.Frame(70);
  EXPECT_EQ(f.Index(100, 61), ObjIndex(4, 2)) << "without rotation sprite 0 is first";
  f.ppu->regs.oamaddh = 0x80;
  f.Frame(70);
  EXPECT_EQ(f.Index(100, 61), ObjIndex(5, 3)) << "rotation starts at OAMADDL / 2 = 5";
}

// The rotation also decides who is dropped: with the 33-sprite crowd starting at sprite 10,
// sprites 10-41 are listed and sprite 42 is the 33rd.
TEST(PpuSprite, RotationDecidesTheThirtyThirdSprite) {
  Fixture f;
  SpriteScene(f);
  for (int i = 0; i < 43; i++)
    f.SetSprite(i, i * 5, 80, Attr(1, 4, 0));
  f.SetSprite(42, 250, 80, Attr(2, 5, 0));
  f.SetSprite(0, 250, 80, Attr(3, 6, 0));
  for (int i = 1; i < 10; i++)
    f.SetSprite(i, 0, 0xE0, 0);
  f.ppu->regs.oamaddl = 20;
  f.ppu->regs.oamaddh = 0x80;
  f.Frame(90);
  // Sprite 0 comes after 10-41 and 42 in the visit, and 42 is already the 33rd.
  EXPECT_EQ(f.Index(252, 81), 0);
  EXPECT_EQ((ppu_read(f.ppu, 0x3E) >> 6) & 1, 1);
}

// The console's (small, large) sizes for OBSEL bits 5-7 as width x height: sizes 6 and 7 are
// rectangles, 16 x 32 small with 32 x 64 or 32 x 32 large.
struct SizeCase {
  int sel, large, width, height;
};
const SizeCase kSizes[] = {
    {0, 0, 8, 8},   {0, 1, 16, 16}, {1, 0, 8, 8},   {1, 1, 32, 32},   {2, 0, 8, 8},
    {2, 1, 64, 64}, {3, 0, 16, 16}, {3, 1, 32, 32}, {4, 0, 16, 16},   {4, 1, 64, 64},
    {5, 0, 32, 32}, {5, 1, 64, 64}, {6, 0, 16, 32}, {6, 1, 32, 64},   {7, 0, 16, 32},
    {7, 1, 32, 32},
};

TEST(PpuSprite, SizesPerObsel) {
  for (const SizeCase &c : kSizes) {
    SCOPED_TRACE(testing::Message() << "OBSEL size " << c.sel << (c.large ? " large" : " small"));
    Fixture f;
    SpriteScene(f, (uint8_t)(c.sel << 5 | 3));
    f.SetSprite(0, 50, 30, Attr(0, 4, 0), c.large != 0);
    f.Frame(110);
    // Covers columns 50..50+width-1 on lines 31..30+height; the last row is tile row
    // (height - 1) / 8 of the 16-tile grid, the last column tile column (width - 1) / 8.
    auto v = [](int t) { return ObjIndex(4, t % 15 + 1); };
    EXPECT_EQ(f.Index(50, 31), v(0));
    EXPECT_EQ(f.Index(50 + c.width - 1, 30 + c.height),
              v(((c.height - 1) / 8) * 16 + (c.width - 1) / 8));
    EXPECT_EQ(f.Index(50 + c.width, 31), 0);
    EXPECT_EQ(f.Index(49, 31), 0);
    EXPECT_EQ(f.Index(50, 30 + c.height + 1), 0);
    EXPECT_EQ(f.Index(50, 30), 0);
  }
}

// Vertical flip and object interlace take the sprite's height, not its width: a flipped 16 x 32
// sprite starts with its fourth tile row, and with interlace its 32 rows are drawn over 16 lines
// (row 2r + 1 - field on line r).
TEST(PpuSprite, TallSpritesFlipAndInterlaceByHeight) {
  struct Case {
    const char *name;
    bool vflip, interlace;
    int line, wantTileRow;  // line within the sprite, tile row shown there
    bool drawn;
  };
  const Case cases[] = {
      {"flipped: first line shows the last tile row", true, false, 0, 3, true},
      {"flipped: line 31 shows the first tile row", true, false, 31, 0, true},
      {"interlace: line 15 shows rows 30/31", false, true, 15, 3, true},
      {"interlace: line 16 is past the sprite", false, true, 16, 0, false},
      {"interlace flipped: line 0 shows rows 31/30", true, true, 0, 3, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    SpriteScene(f, 6 << 5 | 3);  // 16 x 32 small
    f.ppu->regs.setini = c.interlace ? 2 : 0;
    f.SetSprite(0, 50, 30, Attr(0x02, 4, 0, false, c.vflip));
    f.Frame(110);
    EXPECT_EQ(f.Index(50, 31 + c.line),
              c.drawn ? ObjIndex(4, (0x02 + c.wantTileRow * 16) % 15 + 1) : 0);
  }
}

// The tile row of a sprite wraps inside its 16 x 16-tile name table: a 16 x 16 sprite at tile
// 0xF8 fetches its lower half from tiles 0x08/0x09 of the same table, not from the next table.
TEST(PpuSprite, TileRowWrapsInsideTheNameTable) {
  for (int nameSelect : {0, 1}) {
    SCOPED_TRACE(nameSelect ? "second table" : "first table");
    Fixture f;
    SpriteScene(f, 0 << 5 | 3);  // 8 / 16; tables at 0x6000 and 0x7000
    // The second table gets values of its own, so a fetch from the wrong table shows.
    for (int t = 0; t < 256; t++)
      f.PaintSolid(0x7000, t, 4, (t + 7) % 15 + 1);
    auto v = [&](int t) { return ObjIndex(4, (nameSelect ? t + 7 : t) % 15 + 1); };
    f.SetSprite(0, 40, 10, (uint16_t)(Attr(0xF8, 4, 0) | nameSelect << 8), true);
    f.SetSprite(1, 80, 10, (uint16_t)(Attr(0xFF, 4, 0) | nameSelect << 8), true);
    f.Frame(30);
    EXPECT_EQ(f.Index(40, 11), v(0xF8));
    EXPECT_EQ(f.Index(48, 11), v(0xF9));
    EXPECT_EQ(f.Index(40, 19), v(0x08));
    EXPECT_EQ(f.Index(48, 19), v(0x09));
    // Tile 0xFF: the column wraps to 0xF0 and the row to 0x0F, then 0x00.
    EXPECT_EQ(f.Index(88, 11), v(0xF0));
    EXPECT_EQ(f.Index(80, 19), v(0x0F));
    EXPECT_EQ(f.Index(88, 19), v(0x00));
  }
}

TEST(PpuSprite, ColumnsOfALargeSpriteUseTheConsoleTileGrid) {
  Fixture f;
  SpriteScene(f, 0 << 5 | 3);  // 8 / 16
  // A 16 x 16 sprite at tile 0x21 uses 0x21, 0x22 on its first row and 0x31, 0x32 below;
  // flipped horizontally the two columns swap.
  f.SetSprite(0, 20, 10, Attr(0x21, 4, 0), true);
  f.SetSprite(1, 60, 10, Attr(0x21, 4, 0, true), true);
  f.Frame(30);
  auto v = [](int t) { return ObjIndex(4, t % 15 + 1); };
  EXPECT_EQ(f.Index(20, 11), v(0x21));
  EXPECT_EQ(f.Index(28, 11), v(0x22));
  EXPECT_EQ(f.Index(20, 19), v(0x31));
  EXPECT_EQ(f.Index(28, 19), v(0x32));
  EXPECT_EQ(f.Index(60, 11), v(0x22));
  EXPECT_EQ(f.Index(68, 11), v(0x21));
}

// The sprite name base counts in 8,192-word steps: bases 4-7 lie past the 32,768-word VRAM and
// wrap to its start, as the console's 15-bit VRAM address does.
TEST(PpuSprite, NameBasePastVramWraps) {
  Fixture f;
  SpriteScene(f, 3);
  f.ppu->regs.obsel = 4;  // base 0x8000 -> word 0
  f.PaintSolid(0x0000, 7, 4, 12);
  f.SetSprite(0, 10, 10, Attr(7, 4, 0));
  f.Frame(20);
  EXPECT_EQ(f.Index(10, 11), ObjIndex(4, 12));
}

// A large sprite whose last 8-pixel column starts at the last column of the widened row must not
// write past the row: the fields after the sprite row stay as they were.
TEST(PpuSprite, WideSideColumnsClipSpritesPerPixel) {
  Fixture f;
  SpriteScene(f, 2 << 5 | 3);
  std::vector<uint32_t> wide((256 + 2 * 272) * 224);
  PpuBeginDrawing(f.ppu, wide.data(), (256 + 2 * 272) * 4, kPpuRenderFlagLineRenderer);
  f.ppu->extraSpace = f.ppu->extraLeft = f.ppu->extraRight = 272;
  f.SetSprite(0, 511, 10, Attr(0, 4, 0), true);  // 9-bit X 511 stays on the right: 511..574
  f.Frame(20);
  EXPECT_EQ(f.ppu->extraObjects, nullptr);
  EXPECT_EQ(f.ppu->extraObjectCount, 0u);
  // Its pixels inside the row are drawn: picture column 527 is row index 527 + 272.
  // Picture column 527 is the sprite's third 8-pixel column: tile 2, value 3.
  EXPECT_EQ(wide[(size_t)10 * (256 + 544) + 527 + 272], Rgb(f.ppu->cgram[ObjIndex(4, 3)]));
}

TEST(PpuSprite, ForcedBlankEvaluatesNoSprites) {
  Fixture f;
  SpriteScene(f);
  for (int i = 0; i < 40; i++)
    f.SetSprite(i, i * 6, 10, Attr(1, 4, 0));
  f.ppu->regs.inidisp = 0x8F;
  f.Frame(20);
  EXPECT_EQ(ppu_read(f.ppu, 0x3E) & 0xC0, 0);
  EXPECT_EQ(f.ppu->lineHasSprites, 0);
  for (int x = 0; x < 256; x++)
    ASSERT_EQ(f.Pixel(x, 11), 0u);
}

}  // namespace
