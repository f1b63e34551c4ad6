// The title's display hooks: side width per window ratio, the viewport, and a recognised scene
// whose terrain does not validate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "ppu/ppu.h"
#include "ppu/ppu_widescreen.h"
#include "title/quirn_display.h"
#include "title/quirn_hooks.h"

namespace {

// Columns per side from the ratio: 192 columns fill a 4:3 height at 7/6 pixel aspect.
int32_t Reference(double r) { return (int32_t)std::floor((r * 192 - 256) / 2 + 0.5); }

TEST(QuirnDisplay, SideWidthPerWindowRatio) {
  struct Case { const char *name; int32_t w, h; int force, override; int32_t want; };
  const Case cases[] = {
      {"32:9", 3200, 900, 0, -1, 213},
      {"16:9", 1600, 900, 0, -1, 43},
      {"4:3", 1024, 768, 0, -1, 0},
      {"narrower than 4:3", 800, 900, 0, -1, 0},
      {"3:1", 2700, 900, 0, -1, 160},
      {"25:6", 2500, 600, 0, -1, 272},
      {"wider than 25:6", 4000, 600, 0, -1, 272},
      {"no width", 0, 900, 0, -1, -1},
      {"forced 32:9 in a 4:3 window", 1024, 768, 1, -1, 213},
      {"forced 32:9 beats the override", 1024, 768, 1, 100, 213},
      {"override", 1024, 768, 0, 100, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quirn_display_side_width(c.w, c.h, c.force, c.override), c.want);
  }
  EXPECT_EQ(Reference(32.0 / 9), 213);
  EXPECT_EQ(Reference(16.0 / 9), 43);
}

struct ViewportCase {
  const char *name;
  int fit, force;
  int32_t fw, fh, ow, oh;
  SnesViewportRect want;
};

TEST(QuirnDisplay, Viewport) {
  const SnesViewportRect presenter = {11, 12, 13, 14};
  const ViewportCase cases[] = {
      // s = min(1600 / 795.67, 900 / 224): 1600 x 450; the slack 450 exceeds ceil(900 / 224).
      {"682 x 224 in 1600 x 900", 0, 1, 682, 224, 1600, 900, {0, 225, 1600, 450}},
      {"256 x 224 in 1920 x 1080, 32:9", 0, 1, 256, 224, 1920, 1080, {240, 0, 1440, 1080}},
      {"4:3 mode, 256 x 224 in 1920 x 1080", 0, 0, 256, 224, 1920, 1080, {240, 0, 1440, 1080}},
      {"Fit Device leaves a 256-wide frame", 1, 0, 256, 224, 1920, 1080, presenter},
      {"Fit Device places a wide frame", 1, 0, 342, 224, 1920, 1080, {0, 0, 1920, 1080}},
      // w = trunc(399 x 1080 / 224 + 0.5) = 1924: a slack of 6 <= ceil(1930 / 342) is stretched over.
      {"small horizontal slack", 0, 1, 342, 224, 1930, 1080, {0, 0, 1930, 1080}},
      {"larger horizontal slack", 0, 1, 342, 224, 1940, 1080, {8, 0, 1924, 1080}},
      {"no output", 0, 1, 256, 224, 0, 0, {0, 0, 1, 1}},
  };
  for (const ViewportCase &c : cases) {
    SCOPED_TRACE(c.name);
    quirn_display_configure(c.fit, c.force);
    SnesViewportRect r = presenter;
    quirn_display_viewport(c.fw, c.fh, c.ow, c.oh, &r);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.w, c.want.w);
    EXPECT_EQ(r.h, c.want.h);
  }
  quirn_display_viewport(682, 224, 1600, 900, nullptr);  // no rectangle: nothing to do
  quirn_display_configure(1, 0);
}

class DisplayFrame : public testing::Test {
 public:
  void SetUp() override {
    ppu_ = ppu_init();
    savedPpu_ = g_ppu;
    savedSnes_ = g_snes;
    g_ppu = ppu_;
    rom_.assign(0x280000, 0);
    cart_.rom = rom_.data();
    cart_.romSize = 0x280000;
    snes_.cart = &cart_;
    g_snes = &snes_;
    memset(g_ram, 0, sizeof(g_ram));
    quirn_display_reset();
    quirn_display_forget_environment();
  }
  void TearDown() override {
    quirn_display_configure(1, 0);
    g_ppu = savedPpu_;
    g_snes = savedSnes_;
    ppu_set_vram_write_log_hook(nullptr);
    ppu_free(ppu_);
  }
  // A game-4 level scene whose VRAM holds nothing the terrain would draw.
  void Game4Scene() {
    g_ram[0x1FF00] = 8;
    g_ram[0x0100] = 0xC0;
    g_ram[0x070A] = 1;
    g_ram[0x0022] = 3;
    ppu_->regs.bgsc[0] = 3;
    ppu_->regs.bgmode = 1;
    ppu_->regs.inidisp = 0x0F;
  }
  Ppu *ppu_ = nullptr, *savedPpu_ = nullptr;
  Snes snes_ = {}, *savedSnes_ = nullptr;
  Cart cart_ = {};
  std::vector<uint8_t> rom_;
};

TEST_F(DisplayFrame, RecognisedSceneThatFailsValidationGivesAClearedWideFrame) {
  Game4Scene();
  quirn_display_configure(0, 1);
  int32_t w = 0, h = 0;
  quirn_display_prepare(1920, 1080, &w, &h);
  EXPECT_EQ(w, 682);
  EXPECT_EQ(h, 224);
  EXPECT_EQ(quirn_display_source(), 0);
  // The host binds 682-wide rows and sets the extra space; stale pixels must not show.
  std::vector<uint32_t> rows(682 * 240, 0xDEADBEEF);
  PpuBeginDrawing(ppu_, rows.data(), 682 * 4, 1);
  PpuSetExtraSpace(ppu_, 213);
  quirn_display_before_raster();
  EXPECT_EQ(ppu_->extraLeft, 0);
  EXPECT_EQ(ppu_->extraRight, 0);
  for (size_t i = 0; i < 682 * 224; i++)
    if (rows[i] != 0) FAIL() << "pixel " << i << " not cleared";
  EXPECT_EQ(rows[682 * 224], 0xDEADBEEFu) << "rows below the frame are not the frame's";
  EXPECT_EQ(quirn_display_override_tile_layer(0), 0);
  EXPECT_EQ(quirn_display_tile(ppu_, 0, -8, 20), -1);
}

// Game 1 at 32:9: uploads reach the column stream through the write-log hook the reset installs;
// the stream grants at most 43 columns per side and no more than it has cached.
TEST_F(DisplayFrame, ColumnStreamFrameIs342Wide) {
  g_ram[0x1FF00] = 2;
  g_ram[0x0770] = 1;
  g_ram[0x0772] = 3;
  g_ram[0x000F] = 8;
  Ppu *p = ppu_;
  p->regs.bgmode = 1;
  p->regs.bgsc[0] = 1;
  p->regs.inidisp = 0x0F;
  auto scroll = [&](int sl, int rx) {
    g_ram[0x071A] = (uint8_t)(sl >> 8);
    g_ram[0x071C] = (uint8_t)sl;
    g_ram[0x0725] = (uint8_t)(rx / 256);
    g_ram[0x0726] = (uint8_t)((rx / 16) & 15);
    p->regs.hScroll[0] = (uint16_t)sl;
  };
  for (int c = 0; c <= 41; c++) {  // the game's column uploads, render x running ahead
    scroll(0, ((c + 2) / 2) * 16);
    ppu_write(p, 0x15, 0x81);
    uint16_t a = (uint16_t)((c & 31) + ((c >> 5) & 1) * 0x400);
    ppu_write(p, 0x16, (uint8_t)a);
    ppu_write(p, 0x17, (uint8_t)(a >> 8));
    for (int row = 0; row < 31; row++) {
      ppu_write(p, 0x18, (uint8_t)(c + row));
      ppu_write(p, 0x19, 0x01);
    }
  }
  quirn_display_configure(0, 1);
  int32_t w = 0, h = 0;
  for (int sl = 0; sl <= 64; sl += 8) {  // the screen scrolls on; each frame is prepared
    scroll(sl, 336);
    quirn_display_prepare(1920, 1080, &w, &h);
  }
  EXPECT_EQ(w, 342);
  EXPECT_EQ(quirn_display_source(), 1);
  std::vector<uint32_t> rows(342 * 240, 0xDEADBEEF);
  PpuBeginDrawing(p, rows.data(), 342 * 4, 1);
  PpuSetExtraSpace(p, 43);
  PpuSetWidescreenLayerMask(p, 0x0F);
  PpuSetWidescreenBg3Widen(p, 1);
  for (int layer = 0; layer < 3; layer++) PpuSetWidescreenLayerClampBand(p, layer, 9, 17);
  quirn_display_before_raster();
  // Only BG1 has cached columns (no background copy matches VRAM); no BG3 widening and no
  // status-bar band for the stream.
  EXPECT_EQ(p->wsLayerMask, 1);
  EXPECT_EQ(p->bg3WidenLine, 0);
  for (int layer = 0; layer < 3; layer++) {
    EXPECT_EQ(p->clampBandY0[layer], 193);
    EXPECT_EQ(p->clampBandY1[layer], 0);
  }
  EXPECT_EQ(p->extraLeft, 43);   // 64 cached columns on the left, capped at 43
  EXPECT_EQ(p->extraRight, 16);  // level x 320..335 drawn but not yet shown
  EXPECT_EQ(rows[0], 0u) << "the right side is narrower than the frame: the frame was cleared";
  EXPECT_EQ(quirn_display_override_tile_layer(0), 1);
  EXPECT_EQ(quirn_display_override_tile_layer(1), 0);
  EXPECT_EQ(quirn_display_tile(p, 0, -8, 5 * 8), 0x0100 + 7 + 5);  // column 7, row 5
}

// ---- what the draw-frame hook hands the PPU for each side-column source ----

void Put16(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
uint32_t RomOffset(uint32_t bank, uint32_t addr) { return bank * 0x8000 + (addr & 0x7FFF); }
// Word address of 8 x 8 tile (tx, ty) in a 64 x 64 tilemap at word `base`.
uint32_t Map64(uint32_t base, int tx, int ty) {
  return (base + (uint32_t)((ty & 31) * 32 + (tx & 31)) + ((tx & 32) ? 0x400 : 0) + ((ty & 32) ? 0x800 : 0)) & 0x7FFF;
}
// Quarter of a 16 x 16 block: 0 top-left, 1 bottom-left, 2 top-right, 3 bottom-right.
int Quarter(int x, int y) { return ((x >> 3) & 1) * 2 + ((y >> 3) & 1); }

class DisplaySources : public DisplayFrame {
 public:
  // Game 4 in a level: block tables in the image, the level map in work RAM, and VRAM showing the
  // screen at the scroll, so that its terrain validates.
  void Game4Level() {
    const int kScrollX = 300, kScrollY = 16, kLevelEnd = 1024;
    auto block = [](int bx, int by) { return (bx * 7 + by * 3) % 400; };
    auto word = [](int b, int q) { return (uint16_t)(0x0100 + b * 4 + q); };
    g_ram[0x1FF00] = 8;
    g_ram[0x0100] = 0xC0;
    g_ram[0x070A] = 1;
    g_ram[0x0022] = kLevelEnd / 256 - 1;
    Put16(&g_ram[0x0210], kScrollX);
    Put16(&g_ram[0x0216], kScrollY);
    ppu_->regs.bgmode = 1;
    ppu_->regs.inidisp = 0x0F;
    ppu_->regs.bgsc[0] = 3;
    ppu_->regs.hScroll[0] = kScrollX;
    ppu_->regs.vScroll[0] = kScrollY;
    for (int n = 0; n < 512; n++)
      for (int q = 0; q < 4; q++) Put16(&rom_[0x120000 + n * 8 + q * 2], word(n, q));
    for (int bx = 0; bx < kLevelEnd / 16; bx++)
      for (int by = 0; by < 27; by++) {
        int index = ((bx >> 4) * 27 + by) * 16 + (bx & 15);
        g_ram[0x2000 + index] = (uint8_t)block(bx, by);
        g_ram[0x4000 + index] = block(bx, by) >= 256;
      }
    for (int y = kScrollY & ~7; y < kScrollY + 232; y += 8)
      for (int x = kScrollX & ~7; x < kScrollX + 264; x += 8)
        ppu_->vram[Map64(0, x >> 3, y >> 3)] = word(block(x >> 4, y >> 4), Quarter(x, y));
  }
  // Game 5 in a level of four screens, likewise.
  void Game5Level() {
    const int kScreens = 4, kCamX = 520, kCamY = 40;
    auto block = [](int bx, int by) { return (bx * 5 + by * 11) % 300; };
    auto word = [](int w, int q) { return (uint16_t)(0x0200 + w * 4 + q); };
    g_ram[0x1FF00] = 10;
    g_ram[0x0100] = 0x14;
    g_ram[0x005E] = kScreens - 1;
    g_ram[0x1931] = 7;
    Put16(&g_ram[0x001A], kCamX);
    Put16(&g_ram[0x001C], kCamY);
    ppu_->regs.bgmode = 1;
    ppu_->regs.inidisp = 0x0F;
    ppu_->regs.bgsc[0] = 0x13;
    ppu_->regs.hScroll[0] = kCamX;
    ppu_->regs.vScroll[0] = kCamY;
    Put16(&rom_[RomOffset(0x30, 0xBDA8)], 0xC000);
    Put16(&rom_[RomOffset(0x30, 0xBE28)], 0xC100);
    for (int sc = 0; sc < kScreens; sc++) {
      uint32_t a = 0xC800 + sc * 0x1B0;
      Put16(&rom_[RomOffset(0x30, 0xC000 + 3 * sc)], a);
      rom_[RomOffset(0x30, 0xC000 + 3 * sc + 2)] = 0x7E;
      Put16(&rom_[RomOffset(0x30, 0xC100 + 3 * sc)], a);
      rom_[RomOffset(0x30, 0xC100 + 3 * sc + 2)] = 0x7F;
    }
    for (int w = 0; w < 512; w++) {
      Put16(&g_ram[0x0FBE + 2 * w], 0x8000 + w * 8);
      for (int q = 0; q < 4; q++) Put16(&rom_[RomOffset(0x2C, 0x8000 + w * 8 + 2 * q)], word(w, q));
    }
    for (int bx = 0; bx < kScreens * 16; bx++)
      for (int by = 0; by < 27; by++) {
        int w = block(bx, by), sc = bx >> 4, index = (by << 4) | (bx & 15);
        g_ram[0xC800 + sc * 0x1B0 + index] = (uint8_t)w;
        g_ram[0x10000 + 0xC800 + sc * 0x1B0 + index] = (uint8_t)(w >> 8);
      }
    for (int y = kCamY & ~7; y < kCamY + 232; y += 8)
      for (int x = kCamX & ~7; x < kCamX + 264; x += 8)
        ppu_->vram[Map64(0x1000, x >> 3, y >> 3)] = word(block(x >> 4, y >> 4), Quarter(x, y));
  }
  // Prepares a 32:9 frame of the scene and draws nothing: what the draw-frame hook hands the PPU.
  void ExpectSource(int source, uint8_t mask, uint8_t widen, uint8_t bandEnd) {
    quirn_display_configure(0, 1);
    int32_t w = 0, h = 0;
    quirn_display_prepare(1920, 1080, &w, &h);
    ASSERT_EQ(quirn_display_source(), source);
    ASSERT_EQ(w, 682);
    std::vector<uint32_t> rows(682 * 240, 0);
    PpuBeginDrawing(ppu_, rows.data(), 682 * 4, 1);
    PpuSetExtraSpace(ppu_, 213);
    // Whatever an earlier frame left must be replaced.
    PpuSetWidescreenLayerMask(ppu_, 0x0F);
    PpuSetWidescreenBg3Widen(ppu_, 0x55);
    for (int layer = 0; layer < 4; layer++) PpuSetWidescreenLayerClampBand(ppu_, layer, 9, 17);
    quirn_display_before_raster();
    EXPECT_EQ(ppu_->extraLeft, 213);
    EXPECT_EQ(ppu_->extraRight, 213);
    EXPECT_EQ(ppu_->wsLayerMask, mask);
    EXPECT_EQ(ppu_->bg3WidenLine, widen);
    for (int layer = 0; layer < 3; layer++) {
      SCOPED_TRACE(testing::Message() << "BG" << layer + 1);
      EXPECT_EQ(ppu_->clampBandY0[layer], 193);
      EXPECT_EQ(ppu_->clampBandY1[layer], bandEnd);
    }
    EXPECT_EQ(ppu_->clampBandY0[3], 9) << "BG4 is not the title's";
    EXPECT_EQ(ppu_->clampBandY1[3], 17);
    EXPECT_EQ(quirn_display_override_tile_layer(0), 1);
    EXPECT_EQ(quirn_display_override_tile_layer(2), 0);
  }
};

// Game 4's terrain fills BG1 to BG3 at the sides and widens BG3; its status bar (lines 193 to 239)
// stays 256 pixels wide on BG1 to BG3.
TEST_F(DisplaySources, Game4TerrainOwnsThreeLayersWidensBg3AndKeepsTheStatusBarNarrow) {
  Game4Level();
  ExpectSource(2, 7, 1, 240);
}

// Game 5's terrain fills BG1 and BG2 and has no such band.
TEST_F(DisplaySources, Game5TerrainOwnsTwoLayersWithoutBand) {
  Game5Level();
  ExpectSource(3, 3, 0, 0);
}

TEST_F(DisplayFrame, AspectModesGateTheSideColumns) {
  Game4Scene();
  struct Case { const char *name; int fit, force; const char *preview; int32_t want; };
  const Case cases[] = {
      {"Original 4:3", 0, 0, nullptr, 256},
      {"Fit Device without the preview", 1, 0, nullptr, 256},
      {"Fit Device with the preview off", 1, 0, "0", 256},
      {"Fit Device with the preview on", 1, 0, "1", 256 + 2 * 43},
      {"32:9", 0, 1, nullptr, 682},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.preview) setenv("QUIRN_TERRAIN_PREVIEW", c.preview, 1);
    else unsetenv("QUIRN_TERRAIN_PREVIEW");
    quirn_display_forget_environment();
    quirn_display_configure(c.fit, c.force);
    int32_t w = 0, h = 0;
    quirn_display_prepare(1600, 900, &w, &h);
    EXPECT_EQ(w, c.want);
    EXPECT_EQ(h, 224);
  }
  unsetenv("QUIRN_TERRAIN_PREVIEW");
  quirn_display_forget_environment();
}

}  // namespace
