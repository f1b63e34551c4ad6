// The column stream of games 1 and 2: level columns uploaded through the VRAM ports the way the
// games do it, the cache they build, frame validation, side extents, and the BG2 match.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ppu/ppu.h"
#include "title/quirn_wide.h"

namespace {

Ppu *s_ppu;
const uint8_t *s_ram;

void LogHook(uint32_t byteAddress, uint8_t) { quirn_wide_vram_write(s_ppu, s_ram, byteAddress); }

// The level's tile word at an absolute column and row, as the test's level defines it.
uint16_t LevelWord(int column, int row) { return (uint16_t)(0x0400 + column * 37 + row * 3); }

class ColumnStream : public testing::Test {
 public:
  void SetUp() override {
    ram_.assign(0x20000, 0);
    ppu_ = ppu_init();
    s_ppu = ppu_;
    s_ram = ram_.data();
    ppu_set_vram_write_log_hook(LogHook);
    quirn_wide_reset();
    ram_[0x1FF00] = 2;  // game 1
    ram_[0x0770] = 1;
    ram_[0x0772] = 3;
    ram_[0x000F] = 8;
    ram_[0x0750] = 1;
    ppu_->regs.bgmode = 1;
    ppu_->regs.bgsc[0] = 1;
    ppu_->regs.inidisp = 0x0F;
  }
  void TearDown() override {
    ppu_set_vram_write_log_hook(nullptr);
    ppu_free(ppu_);
  }

  // Render x is kept in 16-pixel steps by the game.
  void SetScroll(int screenLeft, int renderX) {
    ram_[0x071A] = (uint8_t)(screenLeft >> 8);
    ram_[0x071C] = (uint8_t)screenLeft;
    ram_[0x0725] = (uint8_t)(renderX / 256);
    ram_[0x0726] = (uint8_t)((renderX / 16) & 15);
    ppu_->regs.hScroll[0] = (uint16_t)(screenLeft & 0x3FF);
  }

  void Vmain(uint8_t v) { ppu_write(ppu_, 0x15, v); }
  void Address(uint16_t word) {
    ppu_write(ppu_, 0x16, (uint8_t)word);
    ppu_write(ppu_, 0x17, (uint8_t)(word >> 8));
  }
  void Data(uint16_t word) {
    ppu_write(ppu_, 0x18, (uint8_t)word);
    ppu_write(ppu_, 0x19, (uint8_t)(word >> 8));
  }
  static uint16_t MapWord(int column, int row) {
    return (uint16_t)((column & 31) + ((column >> 5) & 1) * 0x400 + 32 * row);
  }

  // The game's column upload: VMAIN step 32 with the increment after the high byte, rows 0-30
  // from the column's top. `rows` below 31 stops the upload early.
  void UploadColumn(int column, int rows = 31, uint16_t delta = 0) {
    Vmain(0x81);
    Address(MapWord(column, 0));
    for (int row = 0; row < rows; row++) Data((uint16_t)(LevelWord(column, row) + delta));
  }
  // A single-word edit with step 1.
  void Edit(int column, int row, uint16_t word) {
    Vmain(0x80);
    Address(MapWord(column, row));
    Data(word);
  }

  // Columns 0..last uploaded while the render position runs ahead of them at screen left 0.
  void FillFromStart(int last) {
    for (int c = 0; c <= last; c++) {
      SetScroll(0, ((c + 2) / 2) * 16);
      UploadColumn(c);
    }
  }
  // Scroll the screen from its current left edge to `to` in steps the game can make.
  bool ScrollTo(int from, int to, int renderX) {
    bool ok = false;
    for (int sl = from; sl <= to; sl += 8) {
      SetScroll(sl, renderX);
      ok = quirn_wide_prepare(ppu_, ram_.data());
    }
    return ok;
  }

  std::vector<uint8_t> ram_;
  Ppu *ppu_ = nullptr;
};

TEST_F(ColumnStream, CompleteColumnsFillBothSidesAndLaterEditsReachThem) {
  FillFromStart(41);  // render x 336
  ASSERT_TRUE(ScrollTo(0, 64, 336));
  int32_t left = -1, right = -1;
  quirn_wide_side_limits(&left, &right);
  EXPECT_EQ(left, 64);        // level x 0..63 left of the picture
  EXPECT_EQ(right, 336 - 320);  // drawn but not shown: 320 up to the render position
  EXPECT_EQ(quirn_wide_margin_limit(), 16);
  EXPECT_EQ(quirn_wide_layer_mask(), 1);
  EXPECT_EQ(quirn_wide_tile(ppu_, 0, -8, 5), LevelWord(7, 5));
  EXPECT_EQ(quirn_wide_tile(ppu_, 0, 256, 30), LevelWord(40, 30));
  // The left edge: level x 0 is the first column; one pixel further is outside the extent.
  EXPECT_EQ(quirn_wide_tile(ppu_, 0, -64, 0), LevelWord(0, 0));
  EXPECT_EQ(quirn_wide_tile(ppu_, 0, -65, 0), -1);
  EXPECT_EQ(quirn_wide_tile(ppu_, 0, 272, 0), -1);  // beyond the right extent
  EXPECT_EQ(quirn_wide_tile(ppu_, 0, 100, 0), -1);  // inside the picture
  EXPECT_EQ(quirn_wide_tile(ppu_, 2, -8, 0), -1);
  // Row 31 is never supplied, not even after the game writes it.
  Edit(7, 31, 0x1234);
  EXPECT_EQ(quirn_wide_tile(ppu_, 0, -8, 31), -1);
  // A later edit of a shown column (a broken block) reaches the cache.
  Edit(7, 5, 0x0ABC);
  EXPECT_EQ(quirn_wide_tile(ppu_, 0, -8, 5), 0x0ABC);
}

TEST_F(ColumnStream, InterruptedUploadIsDroppedAndTheOldColumnKept) {
  FillFromStart(41);
  ASSERT_TRUE(ScrollTo(0, 64, 336));
  // Column 40 lies in the upload window (render column 42 - 4 .. +3); a new upload of it is
  // interrupted by a write to another row of the same slot.
  UploadColumn(40, 11, 0x100);
  Edit(40, 20, 0x0F0F);
  // The rest of the interrupted column arriving afterwards does not complete it.
  Vmain(0x81);
  Address(MapWord(40, 11));
  for (int row = 11; row <= 30; row++) Data((uint16_t)(LevelWord(40, row) + 0x100));
  EXPECT_EQ(quirn_wide_tile(ppu_, 0, 256, 3), LevelWord(40, 3));
  EXPECT_EQ(quirn_wide_tile(ppu_, 0, 256, 20), LevelWord(40, 20));
  // A complete re-upload replaces it.
  UploadColumn(40, 31, 0x100);
  EXPECT_EQ(quirn_wide_tile(ppu_, 0, 256, 3), LevelWord(40, 3) + 0x100);
}

TEST_F(ColumnStream, StepOneUploadIsNeverCached) {
  FillFromStart(41);
  ASSERT_TRUE(ScrollTo(0, 64, 336));
  SetScroll(64, 352);
  for (int row = 0; row <= 30; row++) Edit(42, row, LevelWord(42, row));
  ASSERT_TRUE(quirn_wide_prepare(ppu_, ram_.data()));
  int32_t right = -1;
  quirn_wide_side_limits(nullptr, &right);
  EXPECT_EQ(right, 16);  // stops at column 42
  EXPECT_EQ(quirn_wide_tile(ppu_, 0, 336 - 64, 0), -1);
}

TEST_F(ColumnStream, ScrollOffTheGamesScreenInvalidatesTheFrame) {
  FillFromStart(41);
  ASSERT_TRUE(ScrollTo(0, 64, 336));
  struct Case { const char *name; int hofs; bool ok; };
  const Case cases[] = {
      {"on the screen", 64, true},       {"8 behind", 56, true},  {"9 behind", 55, false},
      {"1 ahead", 65, false},            {"9 ahead", 73, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetScroll(64, 336);
    ppu_->regs.hScroll[0] = (uint16_t)c.hofs;
    EXPECT_EQ(quirn_wide_prepare(ppu_, ram_.data()), c.ok);
    EXPECT_EQ(quirn_wide_layer_mask() != 0, c.ok);
  }
}

TEST_F(ColumnStream, AreaChangeResetsUnlessTheRestartIsProven) {
  FillFromStart(39);  // render x 320, columns 0..39 in slots 0..39
  SetScroll(0, 320);
  ASSERT_TRUE(quirn_wide_prepare(ppu_, ram_.data()));
  // Same content restarted at screen left 0 with the same render position: kept.
  ram_[0x0750] = 2;
  EXPECT_TRUE(quirn_wide_prepare(ppu_, ram_.data()));
  int32_t right = 0;
  quirn_wide_side_limits(nullptr, &right);
  EXPECT_EQ(right, 64);
  // Another area whose VRAM differs in one word: the cache is dropped.
  ppu_->vram[MapWord(3, 7)] ^= 1;
  ram_[0x0750] = 3;
  EXPECT_FALSE(quirn_wide_prepare(ppu_, ram_.data()));
  EXPECT_EQ(quirn_wide_layer_mask(), 0);
  EXPECT_EQ(quirn_wide_tile(ppu_, 0, 256, 0), -1);
}

TEST_F(ColumnStream, Bg2MatchedOnlyOnStructure) {
  FillFromStart(41);
  ASSERT_TRUE(ScrollTo(0, 64, 336));
  // BG2 map at VRAM word 0x800, two screens across, scrolled at half speed: background x 32.
  ppu_->regs.bgsc[1] = 9;
  ppu_->regs.hScroll[1] = 32;
  auto copyAt = [&](int column, int row) { return 0x2000 + (column >> 5) * 0x800 + row * 64 + (column & 31) * 2; };
  auto fill = [&](bool uniform) {
    for (int column = 0; column < 64; column++)
      for (int row = 0; row < 32; row++) {
        uint16_t w = (uint16_t)(uniform ? 0x0300 + column : 0x0300 + column * 5 + row);
        ram_[copyAt(column, row)] = (uint8_t)w;
        ram_[copyAt(column, row) + 1] = (uint8_t)(w >> 8);
        ppu_->vram[0x800 + (column & 31) + ((column >> 5) & 1) * 0x400 + 32 * row] = w;
      }
    for (int column = 0; column < 64; column++)
      ppu_->vram[0x800 + 0x3E0 + (column & 31) + ((column >> 5) & 1) * 0x400] = 0x24;
  };
  fill(false);
  ASSERT_TRUE(quirn_wide_prepare(ppu_, ram_.data()));
  EXPECT_EQ(quirn_wide_layer_mask(), 3);
  // x -8 is background x 24: column 3.
  EXPECT_EQ(quirn_wide_tile(ppu_, 1, -8, 4), 0x0300 + 3 * 5 + 4);
  EXPECT_EQ(quirn_wide_tile(ppu_, 1, -8, 31), 0x24);
  EXPECT_EQ(quirn_wide_tile(ppu_, 1, -33, 0), -1);  // left of background x 0
  fill(true);
  ASSERT_TRUE(quirn_wide_prepare(ppu_, ram_.data()));
  EXPECT_EQ(quirn_wide_layer_mask(), 1);
  EXPECT_EQ(quirn_wide_tile(ppu_, 1, -8, 4), -1);
}

TEST(ColumnStreamScroll, InPlayTest) {
  std::vector<uint8_t> ram(0x20000, 0);
  int32_t out[2] = {7, 7};
  ram[0x1FF00] = 4;
  ram[0x0770] = 1;
  ram[0x0772] = 3;
  ram[0x000F] = 8;
  ram[0x071A] = 1;  // screen left 256
  ram[0x0725] = 2;  // render x 512 + 16 * 3
  ram[0x0726] = 3;
  EXPECT_TRUE(quirn_combo_vux1_scroll(ram.data(), ram.size(), out));
  EXPECT_EQ(out[0], 256);
  EXPECT_EQ(out[1], 560);
  ram[0x0723] = 1;
  EXPECT_FALSE(quirn_combo_vux1_scroll(ram.data(), ram.size(), out));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  ram[0x0723] = 0;
  EXPECT_FALSE(quirn_combo_vux1_scroll(ram.data(), 0x1FF00, out));
  ram[0x0725] = 3;  // render x 816 > screen left + 512
  EXPECT_FALSE(quirn_combo_vux1_scroll(ram.data(), ram.size(), out));
}

}  // namespace
