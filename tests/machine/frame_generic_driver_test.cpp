// The generic frame driver: its game-info record, the boot policy and the simple HDMA replayer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/common_rtl.h"
#include "machine/dma.h"
#include "machine/generic_frame_driver.h"
#include "machine/rtl_game_info.h"
#include "machine/snes.h"
#include "ppu/ppu.h"
#include "support/rom_builder.h"

namespace {

TEST(GenericFrameDriver, GameInfoRecord) {
  struct Case { const char *name; const char *want; };
  const Case cases[] = {{"Some Variant", "Some Variant"}, {"", "variant"}, {nullptr, "variant"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    const RtlGameInfo *info = snes_generic_frame_driver_game_info(c.name);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->title, c.want);
    EXPECT_STREQ(info->slot_prefix, "save");
    EXPECT_EQ(info->run_frame, snes_generic_frame_driver_run_frame);
    EXPECT_EQ(info->draw_frame, snes_generic_frame_driver_draw_ppu_frame);
    EXPECT_EQ(info->reserved1, snes_generic_frame_driver_reset);
    EXPECT_EQ(info->reset, nullptr) << "a machine reset does not reach the driver";
    EXPECT_EQ(info->frame_begin_filter, nullptr);
  }
  std::string longName(100, 'x');
  EXPECT_EQ(strlen(snes_generic_frame_driver_game_info(longName.c_str())->title), 63u);
}

TEST(GenericFrameDriver, BootPolicyCopiedWithAtMostEightPokes) {
  BootPolicy p{};
  for (int i = 0; i < 8; i++)
    p.pokes[i] = {(uint32_t)(0x7E0100 + i), (uint8_t)(0xA0 + i)};
  p.pokeCount = 12;
  p.entry = 0x008123;
  snes_generic_frame_driver_set_boot_policy(&p);
  p.pokes[0].value = 0;  // the driver keeps its own copy
  const BootPolicy *stored = snes_generic_frame_driver_boot_policy();
  EXPECT_EQ(stored->pokeCount, 8u);
  EXPECT_EQ(stored->entry, 0x008123u);
  EXPECT_EQ(stored->pokes[0].value, 0xA0);
  snes_generic_frame_driver_set_boot_policy(nullptr);
  EXPECT_EQ(snes_generic_frame_driver_boot_policy()->pokeCount, 0u);
  EXPECT_EQ(snes_generic_frame_driver_boot_policy()->entry, 0u);
}

struct SimpleHdmaFixture : ::testing::Test {
  void SetUp() override {
    RtlRegisterGame(nullptr);
    RomSpec spec;
    std::vector<uint8_t> rom = rom_builder_make(spec);
    ASSERT_NE(SnesInit(rom.data(), (int32_t)rom.size()), nullptr);
  }
  // Channel 0 reads its table from work RAM $7E:2000.
  void arm(uint8_t mode, bool indirect, uint8_t bAdr, const std::vector<uint8_t> &table) {
    if (!table.empty())
      memcpy(g_ram + 0x2000, table.data(), table.size());
    DmaChannel &ch = g_snes->dma->channel[0];
    ch.mode = mode;
    ch.indirect = indirect;
    ch.bAdr = bAdr;
    ch.aBank = 0x7E;
    ch.aAdr = 0x2000;
    ch.indBank = 0x7E;
    ch.hdmaActive = 1;
  }
};

TEST_F(SimpleHdmaFixture, DirectTableCountsLinesAndRepeats) {
  // 3 lines of WH0 = $10 (one transfer), then 2 lines repeating $21, $22, then the end.
  arm(0, false, 0x26, {3, 0x10, 0x82, 0x21, 0x22, 0});
  SimpleHdma s;
  SimpleHdma_Init(&s, 0);
  std::vector<int> seen;
  for (int line = 0; line < 8; line++) {
    g_ppu->regs.wh[0] = 0;
    SimpleHdma_DoLine(&s);
    seen.push_back(g_ppu->regs.wh[0]);
  }
  // A zero means no transfer on that line.
  EXPECT_EQ(seen, (std::vector<int>{0x10, 0, 0, 0x21, 0x22, 0, 0, 0}));
  EXPECT_EQ(s.table, nullptr) << "the zero count ends the channel";
}

TEST_F(SimpleHdmaFixture, IndirectModeTwoRegistersTaggedAsHdma) {
  // Mode 1 writes two registers (B, B + 1); the data lies at $7E:2100.
  g_ram[0x2100] = 0x44;
  g_ram[0x2101] = 0x55;
  arm(1, true, 0x26, {1, 0x00, 0x21, 0});
  SimpleHdma s;
  SimpleHdma_Init(&s, 0);
  EXPECT_EQ(s.control, 0x41);
  SimpleHdma_DoLine(&s);
  EXPECT_EQ(g_ppu->regs.wh[0], 0x44);
  EXPECT_EQ(g_ppu->regs.wh[1], 0x55);
  EXPECT_EQ(g_ppu_wlog_src, kPpuWlogSourceCpu) << "the tag is put back after each write";
}

TEST_F(SimpleHdmaFixture, TableRunningOutOfWorkRamStopsTheChannel) {
  arm(0, false, 0x26, {});
  g_ram[0x1FFFF] = 0x05;  // a count at the very end of work RAM; its data byte would lie beyond
  DmaChannel &ch = g_snes->dma->channel[0];
  ch.aBank = 0x7F;
  ch.aAdr = 0xFFFF;
  SimpleHdma s;
  SimpleHdma_Init(&s, 0);
  g_ppu->regs.wh[0] = 0x99;
  SimpleHdma_DoLine(&s);
  EXPECT_EQ(s.table, nullptr);
  EXPECT_EQ(g_ppu->regs.wh[0], 0x99);
}

TEST_F(SimpleHdmaFixture, InactiveChannelHasNoTable) {
  SimpleHdma s;
  s.table = g_ram;
  SimpleHdma_Init(&s, 3);
  EXPECT_EQ(s.table, nullptr);
  SimpleHdma_DoLine(&s);  // nothing to do, nothing read
}

}  // namespace
