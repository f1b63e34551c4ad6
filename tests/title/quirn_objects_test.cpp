// Extra sprites beyond the picture edge: the 4bpp decoder, hinting of enemies the game already
// placed past the edge, and the record limits of each publisher.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_widescreen.h"
#include "title/quirn_objects.h"

namespace {

constexpr uint32_t kRomSize = 0x280000;
uint32_t RomOffset(uint32_t bank, uint32_t addr) { return (bank & 0x7F) * 0x8000 + (addr & 0x7FFF); }

class Objects : public testing::Test {
 public:
  void SetUp() override {
    rom_.assign(kRomSize, 0);
    ram_.assign(0x20000, 0);
    ppu_ = ppu_init();
    ppu_->regs.inidisp = 0x0F;
    for (int i = 0; i < 256; i++) ppu_->cgram[i] = (uint16_t)(0x1000 + i);
    // Every OAM entry parked off screen (y 240), so only the entries a test places match.
    for (int i = 0; i < 128; i++) ppu_->oam[2 * i] = 0xF000;
    PpuSetExtraSpace(ppu_, 213);
  }
  void TearDown() override { ppu_free(ppu_); }
  // 4bpp tile n with colour index f(row, col) at the base of sprite table 0.
  template <class F> void PutTile(int n, F f) {
    for (int r = 0; r < 8; r++) {
      uint16_t w0 = 0, w1 = 0;
      for (int c = 0; c < 8; c++) {
        int v = f(r, c), bit = 7 - c;
        w0 |= (uint16_t)(((v & 1) << bit) | (((v >> 1) & 1) << (8 + bit)));
        w1 |= (uint16_t)((((v >> 2) & 1) << bit) | (((v >> 3) & 1) << (8 + bit)));
      }
      ppu_->vram[16 * n + r] = w0;
      ppu_->vram[16 * n + r + 8] = w1;
    }
  }
  std::vector<uint8_t> rom_, ram_;
  Ppu *ppu_ = nullptr;
};

TEST_F(Objects, DecodesATileWithBothMirrorings) {
  auto index = [](int r, int c) { return (r * 3 + c) & 15; };
  PutTile(5, index);
  struct Case { bool h, v; };
  for (Case m : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(m.h * 2 + m.v);
    uint16_t block[16 * 8] = {};
    quirn_objects_draw_tile(ppu_, block, 5, 0, 3, m.h, m.v);
    for (int r = 0; r < 8; r++)
      for (int c = 0; c < 8; c++) {
        int v = index(m.v ? 7 - r : r, m.h ? 7 - c : c);
        uint16_t want = v ? (uint16_t)((0x1000 + 128 + 16 * 3 + v) | 0x8000) : 0;
        ASSERT_EQ(block[r * 16 + c], want) << r << "," << c;
      }
  }
}

// Games 1 and 2 on screen left 256 with the render position at 768.
class Game1 : public Objects {
 public:
  void SetUp() override {
    Objects::SetUp();
    ram_[0x1FF00] = 2;
    ram_[0x0770] = 1;
    ram_[0x0772] = 3;
    ram_[0x000F] = 8;
    ram_[0x005C] = 1;
    ram_[0x071A] = 1;
    ram_[0x0725] = 3;
    ram_[0x0009] = 8;
    const uint8_t sig[4] = {0xC6, 0xC7, 0xC8, 0xC9};
    memcpy(&rom_[RomOffset(0x03, 0xEDE2)], sig, 4);
    // The enemy list in the fast mirror of bank 4, as the game stores its pointer.
    ram_[0x00FD] = 0x00;
    ram_[0x00FE] = 0x80;
    ram_[0x00FF] = 0x84;
    ram_[0x073A] = 2;
    PpuSetExtraSideSpace(ppu_, 43, 213, 0);
  }
  void List(const std::vector<std::pair<int, int>> &enemies) {  // (x, row), type 6
    uint32_t o = RomOffset(0x04, 0x8000);
    for (auto [x, row] : enemies) {
      rom_[o++] = (uint8_t)((x & 0xF0) | row);
      rom_[o++] = 6;
    }
    rom_[o] = 0xFF;
  }
  int Publish() { return quirn_objects_publish(ppu_, ram_.data(), rom_.data(), kRomSize, 43, 213); }
};

TEST_F(Game1, SixteenLookAheadEnemiesAtMost) {
  std::vector<std::pair<int, int>> e;
  for (int k = 0; k < 20; k++) e.push_back({512 + 16 * (k / 2), (k & 1) ? 3 : 5});
  List(e);
  EXPECT_EQ(Publish(), 16);
  int n = 0;
  const PpuExtraObject *o = quirn_objects_records(&n);
  ASSERT_EQ(n, 16);
  EXPECT_EQ(o[0].x, 512 - 256);
  EXPECT_EQ(o[0].y, 5 * 16 + 8 + 9);
  EXPECT_EQ(o[0].width, 16);
  EXPECT_EQ(o[0].oamSlot, 127);
  EXPECT_EQ(o[15].orderKey, 16u);
  // Room of 15 columns or less on the right: nothing drawn.
  PpuSetExtraSideSpace(ppu_, 43, 15, 0);
  EXPECT_EQ(quirn_objects_publish(ppu_, ram_.data(), rom_.data(), kRomSize, 43, 15), 0);
}

TEST_F(Game1, EnemyAlreadyInOamIsHintedNotDuplicated) {
  // Live slot 0 at level x 556 (picture x 300), y 100, drawn by the game at OAM entries 68-71.
  ram_[0x0010] = 1;
  ram_[0x001C] = 6;
  ram_[0x00BC] = 1;
  ram_[0x0079] = 2;
  ram_[0x021A] = 556 - 512;
  ram_[0x0238] = 100;
  ram_[0x0B46] = 8;
  const uint16_t tiles[4] = {0x22C6, 0x22C7, 0x22C8, 0x22C9};
  for (int k = 0; k < 4; k++) {
    int e = 68 + k, x = 300 + 8 * (k & 1), y = 104 + 8 * (k >> 1);
    ppu_->oam[2 * e] = (uint16_t)((x & 0xFF) | y << 8);
    ppu_->oam[2 * e + 1] = tiles[k];
    ppu_->highOam[e >> 2] |= (uint8_t)(((x >> 8) & 1) << ((e & 3) * 2));
  }
  List({{544, 5}});  // the same enemy in the level's list: y 88, within 16 of the live one
  EXPECT_EQ(Publish(), 0);
  ASSERT_TRUE(ppu_->oamRightHintsOn);
  EXPECT_EQ(ppu_->oamRightHints[68 >> 3], 0xF0) << "entries 68-71";
  // Moved one pixel too far from its slot's position, it is no longer recognised.
  ram_[0x021A] = 556 - 512 - 9;
  ram_[0x0010] = 0;  // and no longer covers the list entry either
  EXPECT_EQ(Publish(), 1);
  EXPECT_EQ(ppu_->oamRightHints[68 >> 3], 0);
}

TEST_F(Objects, Game4EnemiesCappedAtSixteenAndCutAtTheLimit) {
  ram_[0x1FF00] = 8;
  ram_[0x0100] = 0xC0;
  ram_[0x070A] = 1;
  ram_[0x005A] = 1;
  ram_[0x0031] = 0xD7;
  ram_[0x0032] = 0xEA;
  ram_[0x0033] = 0x27;
  const uint8_t pairs[4] = {0xD8, 0xDA, 0xDA, 0xD8};
  memcpy(&rom_[RomOffset(0x21, 0xB744)], pairs, 4);
  uint8_t none[16] = {};
  PpuWsSetOamLeftHints(ppu_, none);
  PpuWsSetOamRightHints(ppu_, none);
  // 20 enemies at level x 256.. (camera 0), y 64; one flagged as already loaded.
  for (int k = 0; k < 20; k++) {
    ram_[0x1B41 + 3 * k] = 0x72;
    ram_[0x1B41 + 3 * k + 1] = (uint8_t)(16 + k / 4);
    ram_[0x1B41 + 3 * k + 2] = 4;
  }
  ram_[0x1B41 + 60] = 0xFF;
  ram_[0x1B10 + 2] = 0x80;
  EXPECT_EQ(quirn_objects_vux3_publish(ppu_, ram_.data(), rom_.data(), kRomSize, 213), 16);
  int n = 0;
  const PpuExtraObject *o = quirn_objects_records(&n);
  ASSERT_EQ(n, 16);
  EXPECT_EQ(o[2].x, 256) << "entries 0, 1 and 3 at x 256: entry 2 is skipped";
  EXPECT_EQ(o[3].x, 256 + 16);
  // A limit 5 columns past an enemy cuts it to 5 visible columns.
  uint8_t table[4] = {0xD8, 0xDA, 0xDA, 0xD8};
  EXPECT_EQ(vux3_add_bollet(ppu_, table, 0, 300, 40, 305, 0), 1);
  EXPECT_EQ(vux3_add_bollet(ppu_, table, 0, 300, 40, 305, 16), 16) << "a 17th record is not drawn";
  EXPECT_EQ(vux3_add_bollet(ppu_, table, 0, 255, 40, 305, 0), 0);
}

TEST_F(Objects, Game4LiveEnemyInOamIsHintedOnItsSide) {
  ram_[0x1FF00] = 8;
  ram_[0x0100] = 0xC0;
  ram_[0x070A] = 1;
  ram_[0x005A] = 1;
  ram_[0x0031] = 0xD7;
  ram_[0x0032] = 0xEA;
  ram_[0x0033] = 0x27;
  const uint8_t pairs[4] = {0xD8, 0xDA, 0xDA, 0xD8};
  memcpy(&rom_[RomOffset(0x21, 0xB744)], pairs, 4);
  uint8_t none[16] = {};
  PpuWsSetOamLeftHints(ppu_, none);
  PpuWsSetOamRightHints(ppu_, none);
  ram_[0x1B41] = 0xFF;
  // Slot 0 at screen x 300, y 60 (camera 0), drawn at OAM entries 10-13 with pair 0 (D8, DA).
  ram_[0x0661] = 1;
  ram_[0x0671] = 0x72;
  ram_[0x0044] = 1;
  ram_[0x005F] = 300 - 256;
  ram_[0x0071] = 60;
  const uint16_t words[4] = {0x22D8, 0x62DA, 0x22D9, 0x62DB};
  auto place = [&](int xFirst) {
    for (int k = 0; k < 4; k++) {
      int e = 10 + k, x = (xFirst + 8 * (k & 1)) & 511, y = 60 + 8 * (k >> 1);
      ppu_->oam[2 * e] = (uint16_t)((x & 0xFF) | y << 8);
      ppu_->oam[2 * e + 1] = words[k];
      ppu_->highOam[e >> 2] &= (uint8_t)~(3 << ((e & 3) * 2));
      ppu_->highOam[e >> 2] |= (uint8_t)(((x >> 8) & 1) << ((e & 3) * 2));
    }
  };
  place(300);
  EXPECT_EQ(quirn_objects_vux3_publish(ppu_, ram_.data(), rom_.data(), kRomSize, 213), 0);
  EXPECT_EQ(ppu_->oamRightHints[1], 0x3C) << "entries 10-13";
  EXPECT_EQ(ppu_->oamLeftHints[1], 0);
  // One entry with the wrong tile: not the game's enemy, so an extra sprite stands in.
  ppu_->oam[2 * 12 + 1] = 0x22D0;
  EXPECT_EQ(quirn_objects_vux3_publish(ppu_, ram_.data(), rom_.data(), kRomSize, 213), 1);
  EXPECT_EQ(ppu_->oamRightHints[1], 0);
}

TEST_F(Objects, Game5PreviewsOnlyInItsLevelAndLivePiecesAreHinted) {
  ram_[0x1FF00] = 10;
  ram_[0x0100] = 0x14;
  ram_[0x1931] = 7;
  ram_[0x00CE] = 0xCA;
  ram_[0x00CF] = 0xC4;
  ram_[0x00D0] = 0x37;
  uint8_t none[16] = {};
  PpuWsSetOamRightHints(ppu_, none);
  // The level list: sprite 0x83 at level x 320, y 80; then the end.
  uint32_t o = RomOffset(0x37, 0xC4CB);
  rom_[o] = 0x50;
  rom_[o + 1] = 0x41;  // x = (0x01 << 8) | 0x40
  rom_[o + 2] = 0x83;
  rom_[o + 3] = 0xFF;
  EXPECT_EQ(quirn_objects_qor_publish(ppu_, ram_.data(), rom_.data(), kRomSize, 213), 1);
  int n = 0;
  const PpuExtraObject *rec = quirn_objects_records(&n);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(rec[0].x, 320);
  EXPECT_EQ(rec[0].y, 0x50 - 1 + 1);
  ram_[0x00CE] = 0xCB;  // another level's list
  EXPECT_EQ(quirn_objects_qor_publish(ppu_, ram_.data(), rom_.data(), kRomSize, 213), 0);

  QuirnQorBuilder b = {};
  b.ppu = ppu_;
  b.rom = rom_.data();
  b.limit = 256 + 213;
  b.live = 1;
  // OAM entry 20: large, tile 0x40 with attributes 0x31, at x 300, y 50.
  ppu_->oam[40] = (uint16_t)((300 & 0xFF) | 50 << 8);
  ppu_->oam[41] = 0x3140;
  ppu_->highOam[5] = 0x03;  // entry 20: x bit 8 and large
  qor_piece(&b, 302, 52, 0x40, 0x31, 20);
  EXPECT_EQ(b.count, 0);
  EXPECT_EQ(b.hints[2], 0x10) << "entry 20 hinted, not copied";
  qor_piece(&b, 302, 52, 0x40, 0x33, 20);  // other attributes: not the game's sprite
  EXPECT_EQ(b.count, 1);
}

TEST_F(Objects, Game5PiecesCappedAtSixtyFourAndSlotsClamped) {
  QuirnQorBuilder b = {};
  b.ppu = ppu_;
  b.rom = rom_.data();
  b.limit = 256 + 213;
  b.live = 0;
  // Sprite 0x9F: 16 pieces from its tables (all offsets 0 here); five of them make 80 pieces.
  for (int i = 0; i < 5; i++) qor_preview_sprite(&b, 0x9F, 300, 50, 0, 1, 0x30, 120);
  EXPECT_EQ(b.count, 64);
  const PpuExtraObject *o = quirn_objects_qor_records();
  // Pieces are emitted last entry first: k = 15 .. 0 with slot min(120 + k, 127).
  EXPECT_EQ(o[0].oamSlot, 127);
  EXPECT_EQ(o[8].oamSlot, 127);
  EXPECT_EQ(o[9].oamSlot, 126);
  EXPECT_EQ(o[15].oamSlot, 120);
  b.count = 0;
  qor_piece(&b, 256 + 213 - 5, 50, 0, 0x30, 3);
  ASSERT_EQ(b.count, 1);
  EXPECT_EQ(o[0].width, 5);
  EXPECT_EQ(o[0].priority, 3);
  EXPECT_EQ(o[0].y, 51);
}

}  // namespace
