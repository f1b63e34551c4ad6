// The running-game detection of the combination cartridge and the keep-interpreted rule, from the
// game index byte at $7F:FF00 and the shell's state byte at $7E:00E0.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/desktop_game.h"
#include "machine/common_rtl.h"
#include "machine/rtl_game_info.h"
#include "title/quirn_hooks.h"
#include "title/quirn_main.h"

namespace {

TEST(QuirnComboGame, Table) {
  struct Case { int index; int want; };
  const Case cases[] = {{0, 0}, {2, 2}, {4, 4}, {6, 6}, {8, 8}, {10, 10},
                        {1, -1}, {3, -1}, {12, -1}, {255, -1}};
  std::vector<uint8_t> wram(0x20000, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    wram[0x1FF00] = (uint8_t)c.index;
    EXPECT_EQ(quirn_combo_game(wram.data(), wram.size()), c.want);
  }
  wram[0x1FF00] = 2;
  EXPECT_EQ(quirn_combo_game(nullptr, 0x20000), -1);
  EXPECT_EQ(quirn_combo_game(wram.data(), 0x1FF00), -1) << "the byte lies just beyond this size";
  EXPECT_EQ(quirn_combo_game(wram.data(), 0x1FF01), 2);
}

TEST(QuirnKeepInterpreted, Table) {
  struct Case { const char *name; uint8_t game, shellState; int want; };
  const Case cases[] = {
      {"shell, state 6", 0, 6, 0},  {"shell, state 7", 0, 7, 1},   {"shell, state 8", 0, 8, 1},
      {"shell, state 9", 0, 9, 0},  {"game 1", 2, 7, 0},           {"game 3", 6, 8, 0},
      {"game 4", 8, 0, 1},          {"game 5", 10, 0, 1},          {"unknown index", 3, 7, 0},
      {"index 255", 255, 8, 0},
  };
  uint8_t saved[2] = {g_ram[0x1FF00], g_ram[0x00E0]};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_ram[0x1FF00] = c.game;
    g_ram[0x00E0] = c.shellState;
    EXPECT_EQ(quirn_keep_interpreted(), c.want);
  }
  g_ram[0x1FF00] = saved[0];
  g_ram[0x00E0] = saved[1];
}

TEST(QuirnRecords, DesktopRecordPointsAtItsRevisionRow) {
  const SnesDesktopGame *g = quirn_desktop_game();
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->revision_count, 1);
  // One text object serves both the record and the row, so they cannot drift apart.
  EXPECT_EQ(g->expected_sha256, g->revisions[0].sha256);
  EXPECT_EQ(g->expected_crc32, g->revisions[0].crc32);
  EXPECT_EQ(strlen(g->expected_sha256), 64u);
  EXPECT_EQ(strlen(g->expected_crc32), 8u);
  EXPECT_EQ(g->game_info, quirn_game_info());
  // The title refuses every snapshot, whatever it is asked about.
  const RtlGameInfo *rtl = quirn_game_info();
  ASSERT_NE(rtl->snapshot_gate, nullptr);
  EXPECT_EQ(rtl->snapshot_gate("slot.sav", 0), 0);
  uint8_t blob[16] = {};
  EXPECT_EQ(rtl->snapshot_gate(blob, sizeof(blob)), 0);
  // Init, post-register and reset are one operation.
  EXPECT_EQ(rtl->init, rtl->reset);
  EXPECT_EQ((void *)rtl->reserved1, (void *)rtl->reset);
}

}  // namespace
