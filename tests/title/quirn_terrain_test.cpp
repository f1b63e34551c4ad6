// Terrain side columns of games 4 and 5 on a synthetic 0x280000-byte image holding the block
// tables where the games keep them, a work-RAM level map, and VRAM written by the test's own
// tilemap writer (the console's 64 x 64 map layout).
#include <gtest/gtest.h>

#include <vector>

#include "ppu/ppu.h"
#include "title/quirn_qor_terrain.h"

namespace {

constexpr uint32_t kRomSize = 0x280000;

// Maps a bank and address to an image offset: bank times 0x8000 plus the low 15 address bits, e.g.
// bank 0x30, address 0xBDA8 gives 0x180000 + 0x3DA8 = 0x183DA8.
uint32_t RomOffset(uint32_t bank, uint32_t addr) { return bank * 0x8000 + (addr & 0x7FFF); }
// Stores the low 16 bits of v little-endian, low byte first.
void Put16(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
// Word address of 8 x 8 tile (tx, ty) in a 64 x 64 tilemap at word `base`.
uint32_t Map64(uint32_t base, int tx, int ty) {
  // The four 32 x 32 screens of the map sit 0x400 words apart across and 0x800 down; e.g. tile
  // (40, 3) at base 0 is 3 * 32 + 8 + 0x400 = 0x468, and the sum wraps to 15 bits.
  return (base + (uint32_t)((ty & 31) * 32 + (tx & 31)) + ((tx & 32) ? 0x400 : 0) + ((ty & 32) ? 0x800 : 0)) & 0x7FFF;
}
// Quarter of a 16 x 16 block: 0 top-left, 1 bottom-left, 2 top-right, 3 bottom-right.
int Quarter(int x, int y) { return ((x >> 3) & 1) * 2 + ((y >> 3) & 1); }

class Terrain : public testing::Test {
 public:
  void SetUp() override {
    // The image buffer is one byte longer than kRomSize, so the tests that pass kRomSize + 1 as
    // the size still point at a buffer that large.
    rom_.assign(kRomSize + 1, 0);
    ram_.assign(0x20000, 0);
    ppu_ = ppu_init();
    ppu_->regs.bgmode = 1;
    ppu_->regs.inidisp = 0x0F;
  }
  void TearDown() override { ppu_free(ppu_); }
  std::vector<uint8_t> rom_, ram_;
  Ppu *ppu_ = nullptr;
};

// ---- game 4 ----

class Game4 : public Terrain {
 public:
  static constexpr int kScrollX = 300, kScrollY = 16, kLevelEnd = 1024;
  void SetUp() override {
    Terrain::SetUp();
    ram_[0x1FF00] = 8;
    ram_[0x0100] = 0xC0;
    ram_[0x070A] = 1;
    // Holds the level's screen count minus one: 1024 / 256 - 1 = 3.
    ram_[0x0022] = kLevelEnd / 256 - 1;
    Put16(&ram_[0x0210], kScrollX);
    Put16(&ram_[0x0216], kScrollY);
    ppu_->regs.bgsc[0] = 3;
    ppu_->regs.hScroll[0] = kScrollX;
    ppu_->regs.vScroll[0] = kScrollY;
    BuildLevel(false);
  }
  // Block numbers run 0..399, so some exceed 255 and need the high-bit map; e.g. Block(40, 0) is
  // 280.
  static int Block(int bx, int by) { return (bx * 7 + by * 3) % 400; }
  // Each block and quarter gets its own word, so a lookup from the wrong block or quarter cannot
  // match by chance.
  static uint16_t Word(int block, int quarter) { return (uint16_t)(0x0100 + block * 4 + quarter); }
  uint16_t Expected(int x, int y) const { return Word(blocks_[x >> 4][y >> 4], Quarter(x, y)); }
  // Screens of 16 x 27 blocks; the high bit of a block number lives in a second map.
  void BuildLevel(bool flat) {
    // The block table at image offset 0x120000 holds 8 bytes per block, one word per quarter; a
    // flat level puts 0x0111 in every entry.
    for (int n = 0; n < 512; n++)
      for (int q = 0; q < 4; q++) Put16(&rom_[0x120000 + n * 8 + q * 2], flat ? 0x0111 : Word(n, q));
    for (int bx = 0; bx < kLevelEnd / 16; bx++)
      for (int by = 0; by < 27; by++) {
        int b = flat ? 0 : Block(bx, by);
        blocks_[bx][by] = b;
        // Each screen is 27 rows of 16 blocks; e.g. block (20, 2) is ((1 * 27) + 2) * 16 + 4 =
        // 468, its low byte at 0x2000 + 468 and its high bit at 0x4000 + 468.
        int index = ((bx >> 4) * 27 + by) * 16 + (bx & 15);
        ram_[0x2000 + index] = (uint8_t)b;
        ram_[0x4000 + index] = b >= 256;
      }
    // The game's picture: the visible screen drawn into the 64 x 64 map.
    for (int y = kScrollY & ~7; y < kScrollY + 232; y += 8)
      for (int x = kScrollX & ~7; x < kScrollX + 264; x += 8)
        ppu_->vram[Map64(0, x >> 3, y >> 3)] = flat ? 0x0111 : Expected(x, y);
  }
  // Compared positions, in the order the game draws them.
  std::vector<std::pair<int, int>> Compared() const {
    std::vector<std::pair<int, int>> out;
    // With scroll (300, 16) this covers rows 16..200 and columns 296..552: 24 x 33 = 792
    // positions.
    for (int y = (kScrollY + 1) & ~7; y <= kScrollY + 191; y += 8)
      for (int x = kScrollX & ~7; x <= kScrollX + 255; x += 8) out.push_back({x, y});
    return out;
  }
  // Only the low byte of the result is checked; 1 there means the frame was accepted.
  uint32_t Prepare(uint64_t size = kRomSize, int width = 213) {
    return quirn_vux3_terrain_prepare(ppu_, ram_.data(), rom_.data(), size, width);
  }
  // 64 columns cover the level's 1024 pixels in 16-pixel blocks.
  int blocks_[64][27] = {};
};

TEST_F(Game4, AgreementThreshold) {
  std::vector<std::pair<int, int>> pos = Compared();
  ASSERT_GE(pos.size(), 600u);
  ASSERT_TRUE(quirn_vux3_terrain_scene(ppu_, ram_.data()));
  EXPECT_EQ(Prepare() & 0xFF, 1u) << "exact match";
  struct Case { const char *name; size_t percent; bool ok; };
  for (const Case &c : {Case{"5% wrong", 5, true}, Case{"6% wrong", 6, false}}) {
    SCOPED_TRACE(c.name);
    // Rebuilds the picture so each case starts from an exact match, without the previous case's
    // damage.
    BuildLevel(false);
    size_t bad = pos.size() * c.percent / 100;
    // Of 792 positions, 5% is 39 and 6% is 47; stepping by 7 modulo 792 (which has no factor 7)
    // picks distinct positions, and flipping bit 0x2000 makes each one disagree.
    for (size_t i = 0; i < bad; i++) ppu_->vram[Map64(0, pos[i * 7 % pos.size()].first >> 3, pos[i * 7 % pos.size()].second >> 3)] ^= 0x2000;
    EXPECT_EQ((Prepare() & 0xFF) == 1, c.ok);
  }
}

TEST_F(Game4, RefusesBlankScreensWrongImagesAndOtherScenes) {
  BuildLevel(true);
  EXPECT_EQ(Prepare() & 0xFF, 0u) << "all one word";
  BuildLevel(false);
  // The size check refuses an image one byte larger than the games' 0x280000, and widths of 0 and
  // 273 are refused as well.
  EXPECT_EQ(Prepare(kRomSize + 1) & 0xFF, 0u);
  EXPECT_EQ(Prepare(kRomSize, 0) & 0xFF, 0u);
  EXPECT_EQ(Prepare(kRomSize, 273) & 0xFF, 0u);
  // A nonzero byte at 0x0293 takes the RAM out of the terrain scene, which refuses Prepare too.
  ram_[0x0293] = 1;
  EXPECT_FALSE(quirn_vux3_terrain_scene(ppu_, ram_.data()));
  EXPECT_EQ(Prepare() & 0xFF, 0u);
  EXPECT_EQ(quirn_vux3_terrain_tile(ppu_, 0, -8, kScrollY + 20), -1) << "a refused frame gives no tiles";
}

TEST_F(Game4, SideTiles) {
  // With width 100 the side columns reach picture x -100 on the left and 355 on the right.
  ASSERT_EQ(Prepare(kRomSize, 100) & 0xFF, 1u);
  const int vofs = kScrollY;
  struct Case { const char *name; int x, line; int32_t want; };
  const Case cases[] = {
      {"left column", -8, 20, Expected(kScrollX - 8, vofs + 20)},
      {"far left", -100, 1, Expected(kScrollX - 100, vofs + 1)},
      {"right column", 300, 192, Expected(kScrollX + 300, vofs + 192)},
      {"past the width", -101, 20, -1},
      {"inside the picture", 10, 20, -1},
      {"status bar line", -8, 193, -1},
      {"line 0", -8, 0, -1},
      {"other layer", -8, 20, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Only the "other layer" case asks for layer 1; every other case uses layer 0.
    int layer = std::string(c.name) == "other layer" ? 1 : 0;
    EXPECT_EQ(quirn_vux3_terrain_tile(ppu_, layer, c.x, vofs + c.line), c.want);
  }
  // Beyond the level's end: scroll near the end.
  Put16(&ram_[0x0210], kLevelEnd - 256);
  ppu_->regs.hScroll[0] = kLevelEnd - 256;
  for (int y = kScrollY & ~7; y < kScrollY + 232; y += 8)
    for (int x = (kLevelEnd - 256) & ~7; x < kLevelEnd; x += 8) ppu_->vram[Map64(0, x >> 3, y >> 3)] = Expected(x, y);
  ASSERT_EQ(Prepare(kRomSize, 100) & 0xFF, 1u);
  EXPECT_EQ(quirn_vux3_terrain_tile(ppu_, 0, 255 + 8, vofs + 20), -1);
  EXPECT_EQ(quirn_vux3_terrain_tile(ppu_, 0, -8, vofs + 20), Expected(kLevelEnd - 264, vofs + 20));
}

// ---- game 5 ----

class Game5 : public Terrain {
 public:
  static constexpr int kScreens = 4, kCamX = 520, kCamY = 40;
  void SetUp() override {
    Terrain::SetUp();
    ram_[0x1FF00] = 10;
    ram_[0x0100] = 0x14;
    // Four screens: the last screen's index is 3.
    ram_[0x005E] = kScreens - 1;
    ram_[0x1931] = 7;
    Put16(&ram_[0x001A], kCamX);
    Put16(&ram_[0x001C], kCamY);
    ppu_->regs.bgsc[0] = 0x13;  // map at word 0x1000, 64 x 64
    ppu_->regs.hScroll[0] = kCamX;
    ppu_->regs.vScroll[0] = kCamY;
    // Level kind 0: its screen lists.
    Put16(&rom_[RomOffset(0x30, 0xBDA8)], 0xC000);
    Put16(&rom_[RomOffset(0x30, 0xBE28)], 0xC100);
    for (int s = 0; s < kScreens; s++) {
      uint32_t a = 0xC800 + s * 0x1B0;
      Put16(&rom_[RomOffset(0x30, 0xC000 + 3 * s)], a);
      rom_[RomOffset(0x30, 0xC000 + 3 * s + 2)] = 0x7E;
      Put16(&rom_[RomOffset(0x30, 0xC100 + 3 * s)], a);
      rom_[RomOffset(0x30, 0xC100 + 3 * s + 2)] = 0x7F;
    }
    // Each of the 512 RAM pointers at 0x0FBE leads to an 8-byte, four-quarter entry at bank 0x2C,
    // offset 8 * w.
    for (int w = 0; w < 512; w++) {
      Put16(&ram_[0x0FBE + 2 * w], 0x8000 + w * 8);
      for (int q = 0; q < 4; q++) Put16(&rom_[RomOffset(0x2C, 0x8000 + w * 8 + 2 * q)], Word(w, q));
    }
    for (int bx = 0; bx < kScreens * 16; bx++)
      for (int by = 0; by < 27; by++) {
        // Low byte of the block word in the 0x7E copy of a screen, high byte at the same offset
        // 0x10000 further on.
        int w = Block(bx, by), s = bx >> 4, index = (by << 4) | (bx & 15);
        ram_[0xC800 + s * 0x1B0 + index] = (uint8_t)w;
        ram_[0x10000 + 0xC800 + s * 0x1B0 + index] = (uint8_t)(w >> 8);
      }
    for (int y = kCamY & ~7; y < kCamY + 232; y += 8)
      for (int x = kCamX & ~7; x < kCamX + 264; x += 8) ppu_->vram[Map64(0x1000, x >> 3, y >> 3)] = Expected(x, y);
  }
  static int Block(int bx, int by) { return (bx * 5 + by * 11) % 300; }
  static uint16_t Word(int w, int quarter) { return (uint16_t)(0x0200 + w * 4 + quarter); }
  static uint16_t Expected(int x, int y) { return Word(Block(x >> 4, y >> 4), Quarter(x, y)); }
  bool Prepare(uint64_t size = kRomSize, int width = 213) {
    return quirn_qor_terrain_prepare(ppu_, ram_.data(), rom_.data(), size, width);
  }
};

TEST_F(Game5, ExactMatchAndSideTiles) {
  ASSERT_TRUE(quirn_qor_terrain_scene(ppu_, ram_.data()));
  ASSERT_TRUE(Prepare());
  // Picture x 456 is level x 976, still inside the 1024-pixel level; x 20 lies inside the picture
  // and layer 1 is not served, so both give -1.
  EXPECT_EQ(quirn_qor_terrain_render_tile(ppu_, 0, -8, kCamY + 30), Expected(kCamX - 8, kCamY + 30));
  EXPECT_EQ(quirn_qor_terrain_render_tile(ppu_, 0, 256 + 200, kCamY + 100), Expected(kCamX + 456, kCamY + 100));
  EXPECT_EQ(quirn_qor_terrain_render_tile(ppu_, 0, 20, kCamY), -1);
  EXPECT_EQ(quirn_qor_terrain_render_tile(ppu_, 1, -8, kCamY), -1);
  // Beyond the level's end (4 screens, level x 1024).
  EXPECT_EQ(quirn_qor_terrain_render_tile(ppu_, 0, 1024 - kCamX, kCamY + 30), -1);
  // A line whose scroll differs from the frame's (a status bar split).
  ppu_->regs.hScroll[0] = 0;
  EXPECT_EQ(quirn_qor_terrain_render_tile(ppu_, 0, -8, kCamY + 30), -1);
}

TEST_F(Game5, Refusals) {
  // One flipped tile is enough to refuse game 5, and flipping it back restores the match.
  ppu_->vram[Map64(0x1000, (kCamX + 120) >> 3, (kCamY + 96) >> 3)] ^= 1;
  EXPECT_FALSE(Prepare()) << "one bad tile";
  ppu_->vram[Map64(0x1000, (kCamX + 120) >> 3, (kCamY + 96) >> 3)] ^= 1;
  ASSERT_TRUE(Prepare());
  EXPECT_FALSE(Prepare(kRomSize + 1));
  EXPECT_EQ(quirn_qor_terrain_render_tile(ppu_, 0, -8, kCamY + 30), -1) << "a refused frame gives no tiles";
  for (int kind : {1, 8, 15, 31}) {
    SCOPED_TRACE(kind);
    // Each of these level kinds takes the RAM out of the scene; the kind is reset to 0 afterwards.
    ram_[0x1925] = (uint8_t)kind;
    EXPECT_FALSE(quirn_qor_terrain_scene(ppu_, ram_.data()));
    EXPECT_FALSE(Prepare());
  }
  ram_[0x1925] = 0;
  uint16_t out = 0;
  // In kind 0 a layer-1 lookup fails, a layer-0 lookup at (16, 16) returns the level word, and an
  // image one byte too large fails.
  EXPECT_FALSE(quirn_qor_terrain_tile(ram_.data(), ram_.size(), rom_.data(), kRomSize, 1, 16, 16, &out))
      << "BG2 lookups only in the kinds with a BG2 level";
  EXPECT_TRUE(quirn_qor_terrain_tile(ram_.data(), ram_.size(), rom_.data(), kRomSize, 0, 16, 16, &out));
  EXPECT_EQ(out, Expected(16, 16));
  EXPECT_FALSE(quirn_qor_terrain_tile(ram_.data(), ram_.size(), rom_.data(), kRomSize + 1, 0, 16, 16, &out));
}

}  // namespace
