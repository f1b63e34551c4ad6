// The cheats on a synthetic 0x280000-byte image whose digest this test program's build names:
// which cheats apply in which scene, what one frame writes, the gate, and the flags' lifetime.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "host/sha256.h"
#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "title/quirn_cheats.h"

namespace {

// The image size the cheats require. The gate table shows that an image 0x8000 bytes shorter turns
// every cheat off.
constexpr uint32_t kRomSize = 0x280000;

// Builds the same bytes on every run. Each byte mixes its offset with its 2 KiB and 512 KiB block
// numbers, so the digest stays fixed, and TheSyntheticImageIsTheDumpThisBuildExpects compares it
// with KESTRIX_ROM_SHA256.
std::vector<uint8_t> SyntheticRom() {
  std::vector<uint8_t> rom(kRomSize);
  for (uint32_t i = 0; i < kRomSize; i++) rom[i] = (uint8_t)(i * 7 + (i >> 11) + (i >> 19) * 13);
  return rom;
}

using Writes = std::initializer_list<std::pair<uint32_t, uint8_t>>;

// Points g_snes, g_sram and g_sram_size at objects the fixture owns, and puts the earlier values
// back in TearDown. Other tests that share these globals then see them as they were.
class Cheats : public testing::Test {
 public:
  void SetUp() override {
    rom_ = SyntheticRom();
    // 0x2000 bytes is enough to hold offset 0x1FF2, which the gate reads. The "save RAM too small"
    // row cuts the size to exactly 0x1FF2, and that alone shuts every cheat off.
    sram_.assign(0x2000, 0);
    cart_.rom = rom_.data();
    cart_.romSize = kRomSize;
    snes_.cart = &cart_;
    savedSnes_ = g_snes;
    savedSram_ = g_sram;
    savedSramSize_ = g_sram_size;
    g_snes = &snes_;
    g_sram = sram_.data();
    g_sram_size = (int32_t)sram_.size();
    memset(g_ram, 0, sizeof(g_ram));
    // Clears every cheat flag, so a flag left on by an earlier test cannot act in this one.
    quirn_cheats_reset();
  }
  void TearDown() override {
    quirn_cheats_reset();
    g_snes = savedSnes_;
    g_sram = savedSram_;
    g_sram_size = savedSramSize_;
    memset(g_ram, 0, sizeof(g_ram));
  }
  // Zeroes RAM, writes the game byte at 0x1FF00, then writes the scene bytes. In the tables the
  // byte is twice the game number in the row names (2 is game 1, 10 is game 5), and 0 is the
  // shell.
  void Scene(int game, Writes writes) {
    memset(g_ram, 0, sizeof(g_ram));
    g_ram[0x1FF00] = (uint8_t)game;
    for (auto &w : writes) g_ram[w.first] = w.second;
  }
  std::vector<uint8_t> rom_, sram_;
  Cart cart_{};
  Snes snes_{};
  Snes *savedSnes_ = nullptr;
  uint8_t *savedSram_ = nullptr;
  int32_t savedSramSize_ = 0;
};

TEST_F(Cheats, TheSyntheticImageIsTheDumpThisBuildExpects) {
  uint8_t digest[32];
  sha256_compute(rom_.data(), rom_.size(), digest);
  char hex[65];
  sha256_hex(digest, hex);
  EXPECT_STREQ(hex, KESTRIX_ROM_SHA256);
}

// Scene bytes of each game that put it in play.
const Writes kG12 = {{0x0770, 1}, {0x0772, 3}};

// One cheat case. The bytes are the RAM that puts the game in its scene. applies is the answer
// expected from both quirn_cheats_supported and quirn_cheats_get. cell and after name the byte to
// read after one frame.
struct Row {
  const char *name;
  int game, kind;
  std::vector<std::pair<uint32_t, uint8_t>> bytes;
  bool applies;
  uint32_t cell;
  uint8_t after;  // the cell after one frame with the flag switched on
};

TEST_F(Cheats, ApplyTable) {
  // Cheats raise values and never lower them. Lives below 9 become 9, while 9 and 12 stay. Star
  // counters go up to 16, 32 or 64 depending on the game, and 20 or 100 stay. Kinds 4 and -1 fall
  // outside 0 to 3, and cell 0 with after 0 still checks that nothing was written.
  const Row rows[] = {
      {"game 1 lives 3 become 9", 2, kQuirnCheatLives, {{0x0770, 1}, {0x0772, 3}, {0x075A, 3}}, true, 0x075A, 9},
      {"game 1 lives 8 become 9", 2, kQuirnCheatLives, {{0x0770, 1}, {0x0772, 3}, {0x075A, 8}}, true, 0x075A, 9},
      {"game 1 lives 9 left alone", 2, kQuirnCheatLives, {{0x0770, 1}, {0x0772, 3}, {0x075A, 9}}, true, 0x075A, 9},
      {"game 1 lives 12 left alone", 2, kQuirnCheatLives, {{0x0770, 1}, {0x0772, 3}, {0x075A, 12}}, true, 0x075A, 12},
      {"game 1 outside its scene", 2, kQuirnCheatLives, {{0x0770, 1}, {0x0772, 2}, {0x075A, 3}}, false, 0x075A, 3},
      {"game 1 timer 123 frozen", 2, kQuirnCheatTimer,
       {{0x0770, 1}, {0x0772, 3}, {0x000F, 8}, {0x07E9, 1}, {0x07EA, 2}, {0x07EB, 3}, {0x078F, 5}}, true, 0x078F, 24},
      {"game 1 timer 000 not frozen", 2, kQuirnCheatTimer,
       {{0x0770, 1}, {0x0772, 3}, {0x000F, 8}, {0x078F, 5}}, false, 0x078F, 5},
      {"game 1 timer digit 10 is no timer", 2, kQuirnCheatTimer,
       {{0x0770, 1}, {0x0772, 3}, {0x000F, 8}, {0x07E9, 10}, {0x078F, 5}}, false, 0x078F, 5},
      {"game 1 timer outside play state", 2, kQuirnCheatTimer,
       {{0x0770, 1}, {0x0772, 3}, {0x000F, 7}, {0x07EB, 1}, {0x078F, 5}}, false, 0x078F, 5},
      {"game 1 star raised to 16", 2, kQuirnCheatStar, {{0x0770, 1}, {0x0772, 3}, {0x000F, 8}, {0x07AF, 3}}, true,
       0x07AF, 16},
      {"game 1 star 20 not lowered", 2, kQuirnCheatStar, {{0x0770, 1}, {0x0772, 3}, {0x000F, 8}, {0x07AF, 20}}, true,
       0x07AF, 20},
      {"game 1 has no hearts", 2, kQuirnCheatHearts, {{0x0770, 1}, {0x0772, 3}}, false, 0x04C3, 0},
      {"game 2 lives", 4, kQuirnCheatLives, {{0x0770, 1}, {0x0772, 3}, {0x075A, 0}}, true, 0x075A, 9},
      {"game 3 hearts refilled", 6, kQuirnCheatHearts,
       {{0x0100, 0xC0}, {0x0217, 0x80}, {0x0775, 0x09}, {0x04C4, 1}, {0x04C3, 0x1F}}, true, 0x04C3, 0x2F},
      {"game 3 hearts apply but wait for a full last heart", 6, kQuirnCheatHearts,
       {{0x0100, 0xC0}, {0x0217, 0x80}, {0x0775, 0x01}, {0x04C4, 1}, {0x04C3, 0x1E}}, true, 0x04C3, 0x1E},
      {"game 3 hearts beyond 3 containers untouched", 6, kQuirnCheatHearts,
       {{0x0100, 0xC0}, {0x0217, 0x80}, {0x0775, 0x01}, {0x04C4, 3}, {0x04C3, 0x1F}}, true, 0x04C3, 0x1F},
      {"game 3 has no timer", 6, kQuirnCheatTimer, {{0x0100, 0xC0}, {0x0217, 0x80}, {0x0775, 0x01}}, false, 0, 0},
      {"game 3 star", 6, kQuirnCheatStar, {{0x0100, 0xC0}, {0x0217, 0x80}, {0x0775, 0x01}, {0x04E1, 10}}, true,
       0x04E1, 32},
      {"game 3 scene bits of $0775 other than 1", 6, kQuirnCheatStar,
       {{0x0100, 0xC0}, {0x0217, 0x80}, {0x0775, 0x02}, {0x04E1, 10}}, false, 0x04E1, 10},
      {"game 4 lives of player 2", 8, kQuirnCheatLives, {{0x0100, 0xA0}, {0x070A, 3}, {0x0726, 1}, {0x0737, 2}},
       true, 0x0737, 9},
      {"game 4 area 7 is no scene", 8, kQuirnCheatLives, {{0x0100, 0x80}, {0x070A, 7}, {0x0736, 2}}, false, 0x0736,
       2},
      {"game 4 mode $95", 8, kQuirnCheatLives, {{0x0100, 0x95}, {0x070A, 14}, {0x0736, 2}}, true, 0x0736, 9},
      {"game 4 star 100 never lowered", 8, kQuirnCheatStar, {{0x0100, 0xC0}, {0x070A, 1}, {0x0553, 100}}, true,
       0x0553, 100},
      {"game 4 star raised to 64", 8, kQuirnCheatStar, {{0x0100, 0xC0}, {0x070A, 1}, {0x0553, 10}}, true, 0x0553,
       64},
      {"game 4 timer", 8, kQuirnCheatTimer, {{0x0100, 0x80}, {0x070A, 2}, {0x05F0, 1}, {0x05F1, 3}}, true, 0x05F1,
       40},
      {"game 5 timer", 10, kQuirnCheatTimer, {{0x0100, 0x14}, {0x0F31, 1}, {0x0F30, 2}}, true, 0x0F30, 40},
      {"game 5 timer while $1493 is set", 10, kQuirnCheatTimer, {{0x0100, 0x14}, {0x0F31, 1}, {0x1493, 1}}, false,
       0x0F30, 0},
      {"game 5 lives", 10, kQuirnCheatLives, {{0x0100, 0x14}, {0x0DBE, 4}}, true, 0x0DBE, 9},
      {"game 5 star", 10, kQuirnCheatStar, {{0x0100, 0x14}, {0x1490, 4}}, true, 0x1490, 32},
      {"the shell has no cheats", 0, kQuirnCheatLives, {{0x0770, 1}, {0x0772, 3}, {0x075A, 3}}, false, 0x075A, 3},
      {"kind 4 is no cheat", 2, 4, {{0x0770, 1}, {0x0772, 3}}, false, 0, 0},
      {"kind -1 is no cheat", 2, -1, {{0x0770, 1}, {0x0772, 3}}, false, 0, 0},
  };
  // Each row starts from a reset and from zeroed RAM, so no flag or byte from an earlier row can
  // act on it.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    quirn_cheats_reset();
    memset(g_ram, 0, sizeof(g_ram));
    g_ram[0x1FF00] = (uint8_t)r.game;
    for (auto &w : r.bytes) g_ram[w.first] = w.second;
    EXPECT_EQ(quirn_cheats_supported(r.kind), r.applies);
    // The flag is set even where applies is false. Reading it back then shows whether an
    // unsupported flag stays off.
    quirn_cheats_set(r.kind, true);
    EXPECT_EQ(quirn_cheats_get(r.kind), r.applies);
    // One frame after setting the flag. For example, "game 1 lives 3 become 9" reads 9 at 0x075A
    // here.
    quirn_cheats_after_frame();
    EXPECT_EQ(g_ram[r.cell], r.after);
  }
}

// Each gate breaks one condition after the lives flag was set. Every kind from 0 to 3 must then
// report unsupported, the set flag must read off, and a frame must leave lives at 3.
TEST_F(Cheats, GateRowsTurnEverythingOff) {
  // The copy has the same size but differs in one bit at 0x1234, so only its digest differs.
  std::vector<uint8_t> other = rom_;
  other[0x1234] ^= 1;
  struct Gate { const char *name; void (*apply)(Cheats *, std::vector<uint8_t> &); };
  const Gate gates[] = {
      {"image of another size", [](Cheats *t, std::vector<uint8_t> &) { t->cart_.romSize = kRomSize - 0x8000; }},
      {"image with another digest", [](Cheats *t, std::vector<uint8_t> &o) { t->cart_.rom = o.data(); }},
      {"no cartridge", [](Cheats *t, std::vector<uint8_t> &) { t->snes_.cart = nullptr; }},
      {"no machine", [](Cheats *, std::vector<uint8_t> &) { g_snes = nullptr; }},
      {"save-RAM flag set", [](Cheats *t, std::vector<uint8_t> &) { t->sram_[0x1FF2] = 1; }},
      {"save RAM too small", [](Cheats *, std::vector<uint8_t> &) { g_sram_size = 0x1FF2; }},
      {"no save RAM", [](Cheats *, std::vector<uint8_t> &) { g_sram = nullptr; }},
  };
  for (const Gate &gate : gates) {
    SCOPED_TRACE(gate.name);
    // SetUp and TearDown run by hand around each gate. Every gate then starts from the fixture's
    // working state, and the globals are restored before the next gate.
    SetUp();
    Scene(2, {{0x0770, 1}, {0x0772, 3}, {0x075A, 3}});
    quirn_cheats_set(kQuirnCheatLives, true);
    ASSERT_TRUE(quirn_cheats_get(kQuirnCheatLives));
    gate.apply(this, other);
    for (int kind = 0; kind < 4; kind++) EXPECT_FALSE(quirn_cheats_supported(kind)) << kind;
    EXPECT_FALSE(quirn_cheats_get(kQuirnCheatLives));
    // Setting a second flag while the gate is shut must not bring the first back, so the frame
    // below still leaves 0x075A at 3.
    quirn_cheats_set(kQuirnCheatStar, true);
    quirn_cheats_after_frame();
    EXPECT_EQ(g_ram[0x075A], 3);
    TearDown();
  }
}

// A set save-RAM flag shuts the cheats for that frame only; the lives flag itself stays set. Here
// 3 stays 3 while 0x1FF2 holds 0x80, then becomes 9 on the first frame after it reads 0.
TEST_F(Cheats, SaveRamFlagDisablesUntilClearAgain) {
  Scene(2, {{0x0770, 1}, {0x0772, 3}, {0x075A, 3}});
  quirn_cheats_set(kQuirnCheatLives, true);
  sram_[0x1FF2] = 0x80;
  quirn_cheats_after_frame();
  EXPECT_EQ(g_ram[0x075A], 3);
  sram_[0x1FF2] = 0;
  quirn_cheats_after_frame();
  EXPECT_EQ(g_ram[0x075A], 9);
}

// Flags are kept per game and read on only inside that game's scene. Lives set in game byte 4
// reads off in game byte 10, off again in game 4 outside its scene, and on once the scene returns.
// Only quirn_cheats_reset clears it.
TEST_F(Cheats, FlagSurvivesAGameSwitchAndIsClearedByReset) {
  Scene(4, {{0x0770, 1}, {0x0772, 3}});
  quirn_cheats_set(kQuirnCheatLives, true);
  Scene(10, {{0x0100, 0x14}});
  EXPECT_FALSE(quirn_cheats_get(kQuirnCheatLives)) << "game 5 keeps its own flag";
  Scene(4, {{0x0770, 1}, {0x0772, 2}});
  EXPECT_FALSE(quirn_cheats_get(kQuirnCheatLives)) << "outside the scene the flag reads off";
  Scene(4, {{0x0770, 1}, {0x0772, 3}});
  EXPECT_TRUE(quirn_cheats_get(kQuirnCheatLives));
  quirn_cheats_reset();
  EXPECT_FALSE(quirn_cheats_get(kQuirnCheatLives));
}

}  // namespace
