// General DMA and HDMA, observed through the PPU register write log and the WRAM port.
#include <cstring>
#include <vector>

#include "machine/state_stream.h"
#include "machine_fixture.h"

namespace {

struct DmaTest : MachineFixture {
  std::vector<PpuWlogEntry> before;
  void SetUp() override {
    MachineFixture::SetUp();
    before = all();
  }
  static std::vector<PpuWlogEntry> all() {
    std::vector<PpuWlogEntry> v(1 << 17);
    uint32_t frame = 0;
    int line = 0;
    ppu_wlog_position(&frame, &line);
    v.resize((size_t)ppu_wlog_collect(frame, v.data(), (int)v.size(), nullptr));
    return v;
  }
  // Log entries written since the last mark.
  std::vector<PpuWlogEntry> since() {
    std::vector<PpuWlogEntry> now = all();
    std::vector<PpuWlogEntry> out(now.begin() + (long)before.size(), now.end());
    before = now;
    return out;
  }
  void channel(int c, uint8_t ctrl, uint8_t bAdr, uint32_t src, uint16_t size) {
    uint16_t base = (uint16_t)(0x4300 | c << 4);
    snes_write(snes, base + 0, ctrl);
    snes_write(snes, base + 1, bAdr);
    snes_write(snes, base + 2, (uint8_t)src);
    snes_write(snes, base + 3, (uint8_t)(src >> 8));
    snes_write(snes, base + 4, (uint8_t)(src >> 16));
    snes_write(snes, base + 5, (uint8_t)size);
    snes_write(snes, base + 6, (uint8_t)(size >> 8));
  }
};

}  // namespace

// The console's B-address step of each transfer mode.
static const uint8_t kModePattern[8][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
                                           {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};

TEST_F(DmaTest, EveryModeBAddressPattern) {
  for (int mode = 0; mode < 8; mode++) {
    SCOPED_TRACE(mode);
    for (int i = 0; i < 8; i++)
      g_ram[0x1000 + i] = (uint8_t)(0xA0 + mode * 8 + i);
    channel(2, (uint8_t)mode, 0x10, 0x7E1000, 8);
    since();
    snes_write(snes, 0x00420B, 0x04);
    std::vector<PpuWlogEntry> w = since();
    ASSERT_EQ(w.size(), 8u);
    for (int i = 0; i < 8; i++) {
      EXPECT_EQ(w[i].address, 0x2110 + kModePattern[mode][i & 3]) << i;
      EXPECT_EQ(w[i].value, 0xA0 + mode * 8 + i);
      EXPECT_EQ(w[i].source, 1);
    }
    EXPECT_EQ(snes->dma->channel[2].dmaActive, 0);
    EXPECT_EQ(snes->dma->channel[2].size, 0);
    EXPECT_EQ(snes->dma->channel[2].aAdr, 0x1008);
  }
}

TEST_F(DmaTest, FixedAndDecrement) {
  g_ram[0x0000] = 0x10;
  g_ram[0x0001] = 0x11;
  g_ram[0xFFFF] = 0x1F;
  g_ram[0xFFFE] = 0x1E;
  channel(0, 0x08, 0x10, 0x7E0001, 3);  // fixed
  since();
  snes_write(snes, 0x00420B, 0x01);
  std::vector<PpuWlogEntry> w = since();
  ASSERT_EQ(w.size(), 3u);
  for (const PpuWlogEntry &e : w)
    EXPECT_EQ(e.value, 0x11);
  EXPECT_EQ(snes->dma->channel[0].aAdr, 0x0001);
  channel(0, 0x10, 0x10, 0x7E0001, 4);  // decrement wraps within the bank
  snes_write(snes, 0x00420B, 0x01);
  w = since();
  ASSERT_EQ(w.size(), 4u);
  const uint8_t want[4] = {0x11, 0x10, 0x1F, 0x1E};
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(w[i].value, want[i]);
  EXPECT_EQ(snes->dma->channel[0].aAdr, 0xFFFD);
  EXPECT_EQ(snes->dma->channel[0].aBank, 0x7E);
}

TEST_F(DmaTest, SizeZeroMoves65536BytesAndChargesThem) {
  for (uint32_t i = 0; i < 0x10000; i++) {
    g_ram[0x10000 + i] = (uint8_t)(i ^ (i >> 8));
    g_ram[i] = 0;
  }
  snes_write(snes, 0x002181, 0);
  snes_write(snes, 0x002182, 0);
  snes_write(snes, 0x002183, 0);
  channel(1, 0x00, 0x80, 0x7F0000, 0);
  uint64_t t0 = snes->masterClock;
  snes_write(snes, 0x00420B, 0x02);
  for (uint32_t i = 0; i < 0x10000; i += 251)
    ASSERT_EQ(g_ram[i], (uint8_t)(i ^ (i >> 8))) << i;
  EXPECT_EQ(g_ram[0xFFFF], (uint8_t)(0xFFFF ^ 0xFF));
  EXPECT_EQ(snes->wramPort, 0x10000u);
  EXPECT_EQ(snes->dma->channel[1].size, 0);
  EXPECT_EQ(snes->dma->channel[1].dmaActive, 0);
  EXPECT_EQ(snes->dma->channel[1].aAdr, 0x0000);
  // 12 clocks to start, 8 per channel and 8 per byte.
  EXPECT_EQ(snes->masterClock - t0, 12u + 8u * (65536u + 1u));
}

TEST_F(DmaTest, BusToMemory) {
  for (int i = 0; i < 16; i++)
    g_ram[0x12340 + i] = (uint8_t)(0x50 + i);
  snes_write(snes, 0x002181, 0x40);
  snes_write(snes, 0x002182, 0x23);
  snes_write(snes, 0x002183, 0x01);
  channel(3, 0x80, 0x80, 0x7E2000, 16);
  snes_write(snes, 0x00420B, 0x08);
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(g_ram[0x2000 + i], 0x50 + i);
  EXPECT_EQ(snes->wramPort, 0x12350u);
}

TEST_F(DmaTest, WramPortWrapsAt17Bits) {
  snes_write(snes, 0x002181, 0xFF);
  snes_write(snes, 0x002182, 0xFF);
  snes_write(snes, 0x002183, 0xFF);  // only bit 0 counts
  EXPECT_EQ(snes->wramPort, 0x1FFFFu);
  snes_write(snes, 0x002180, 0xAB);
  snes_write(snes, 0x002180, 0xCD);
  EXPECT_EQ(g_ram[0x1FFFF], 0xAB);
  EXPECT_EQ(g_ram[0x00000], 0xCD);
  snes_write(snes, 0x002183, 0x01);
  snes_write(snes, 0x002182, 0xFF);
  snes_write(snes, 0x002181, 0xFF);
  EXPECT_EQ(snes_read(snes, 0x002180), 0xAB);
  EXPECT_EQ(snes_read(snes, 0x002180), 0xCD);
  EXPECT_EQ(snes->wramPort, 1u);
}

TEST_F(DmaTest, ChannelRegisters) {
  snes_write(snes, 0x004350, 0xFF);
  EXPECT_EQ(snes_read(snes, 0x004350), 0xFF);
  snes_write(snes, 0x004350, 0x45);
  EXPECT_EQ(snes_read(snes, 0x004350), 0x45);
  snes_write(snes, 0x00435C, 0x12);
  EXPECT_EQ(snes_read(snes, 0x00435C), 0);
  snes_write(snes, 0x00435B, 0x77);
  EXPECT_EQ(snes_read(snes, 0x00435F), 0x77);
  snes_write(snes, 0x00435A, 0x85);
  EXPECT_EQ(snes_read(snes, 0x00435A), 0x85);
}

// Expected writes per line from the console's line-counter rules: bit 7 repeats the transfer on
// every line of the entry, otherwise one transfer and the entry holds for its count.
struct HdmaCase {
  const char *name;
  uint8_t ctrl;
  std::vector<uint8_t> table;
  std::vector<uint8_t> indirectData;
  std::vector<std::vector<uint8_t>> perLine;  // values written on lines 0, 1, ...
};

TEST_F(DmaTest, HdmaTables) {
  const HdmaCase cases[] = {
    {"direct, hold then repeat, then end", 0x00,
     {0x03, 0xAA, 0x82, 0xB1, 0xB2, 0x00},
     {},
     {{0xAA}, {}, {}, {0xB1}, {0xB2}, {}, {}}},
    {"$05 once and hold, $85 on five lines", 0x00,
     {0x05, 0x11, 0x85, 0x21, 0x22, 0x23, 0x24, 0x25, 0x00},
     {},
     {{0x11}, {}, {}, {}, {}, {0x21}, {0x22}, {0x23}, {0x24}, {0x25}, {}}},
    {"count $00 terminates at once", 0x00, {0x00, 0x99}, {}, {{}, {}}},
    {"indirect two-byte units with repeat", 0x41,
     {0x82, 0x00, 0x40, 0x01, 0x10, 0x40, 0x00},
     {0x31, 0x32, 0x33, 0x34},
     {{0x31, 0x32}, {0x33, 0x34}, {0x55, 0x66}, {}}},
  };
  for (const HdmaCase &c : cases) {
    SCOPED_TRACE(c.name);
    memcpy(&g_ram[0x3000], c.table.data(), c.table.size());
    if (!c.indirectData.empty())
      memcpy(&g_ram[0x4000], c.indirectData.data(), c.indirectData.size());
    g_ram[0x4010] = 0x55;
    g_ram[0x4011] = 0x66;
    channel(4, c.ctrl, 0x10, 0x7E3000, 0);
    snes_write(snes, 0x004347, 0x7E);
    snes_write(snes, 0x00420C, 0x10);
    since();
    dma_initHdma(snes->dma);
    for (size_t line = 0; line < c.perLine.size(); line++) {
      SCOPED_TRACE(line);
      dma_doHdma(snes->dma);
      std::vector<PpuWlogEntry> w = since();
      ASSERT_EQ(w.size(), c.perLine[line].size());
      for (size_t j = 0; j < w.size(); j++) {
        EXPECT_EQ(w[j].value, c.perLine[line][j]);
        EXPECT_EQ(w[j].address, 0x2110 + j);
        EXPECT_EQ(w[j].source, 2);
      }
    }
    snes_write(snes, 0x00420C, 0x00);
  }
}

TEST_F(DmaTest, HdmaEnabledMidFrameStartsOnTheLineAfter) {
  const uint8_t table[] = {0x81, 0x42, 0x81, 0x43, 0x00};
  memcpy(&g_ram[0x3000], table, sizeof(table));
  channel(0, 0x00, 0x10, 0x7E3000, 0);
  dma_initHdma(snes->dma);     // frame start with nothing enabled
  snes_write(snes, 0x00420C, 0x01);
  since();
  dma_doHdma(snes->dma);       // loads the table
  EXPECT_TRUE(since().empty());
  dma_doHdma(snes->dma);
  std::vector<PpuWlogEntry> w = since();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].value, 0x42);
  dma_doHdma(snes->dma);
  w = since();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].value, 0x43);
}

TEST_F(DmaTest, BeamRunsHdmaOnVisibleLines) {
  std::vector<uint8_t> table;
  for (int i = 0; i < 2; i++) {
    table.push_back(0xF0);  // 112 lines, one byte each
    for (int k = 0; k < 112; k++)
      table.push_back((uint8_t)(i * 112 + k));
  }
  table.push_back(0x00);
  memcpy(&g_ram[0x3000], table.data(), table.size());
  channel(0, 0x00, 0x80, 0x7E3000, 0);  // to the WRAM port
  snes_write(snes, 0x002181, 0x00);
  snes_write(snes, 0x002182, 0x60);
  snes_write(snes, 0x002183, 0x00);
  g_ram[0x6000 + 224] = 0xEE;
  snes_write(snes, 0x00420C, 0x01);
  snes->hdmaBeamOff = 0;
  dma_initHdma(snes->dma);
  snes_advance_master_cycles(snes, 262 * 1364 - 1);
  for (int k = 0; k < 224; k++)
    ASSERT_EQ(g_ram[0x6000 + k], k) << k;
  EXPECT_EQ(g_ram[0x6000 + 224], 0xEE);  // the terminated line wrote nothing
  EXPECT_EQ(snes->wramPort, 0x6000u + 224);
}

// A general DMA on a channel that HDMA uses ends when the beam reaches that channel's next HDMA
// point: the next visible line's HDMA (clock 1024) while the channel's table runs, else the next
// frame's set-up at line 0. The console's clock: 12 master clocks to start, 8 for the channel, 8
// per byte. Expected values come from that geometry, the beam both with the frame driver's split
// (the picture's HDMA drawn afterwards) and with HDMA on the beam.
struct DmaUnderHdmaCase {
  const char *name;
  int line, clock;            // where the $420B write finds the beam
  bool tableRuns;             // the 3 x 127-line table, or one that ended on line 5
  uint16_t size;
  int64_t untilHdma;          // clocks to the channel's next HDMA point; -1: the count runs out first
  bool atSetup;               // that point is the next frame's set-up
};

TEST_F(DmaTest, GeneralDmaEndsAtTheChannelsNextHdma) {
  const int kSetupFrom = 0;  // frame set-up reached by a one-clock step from the end of line 261
  const DmaUnderHdmaCase cases[] = {
      {"table runs, before the line's HDMA", 100, 500, true, 0x8000, 1024 - 500, false},
      {"table runs, too late for a byte", 100, 1010, true, 0x8000, 1024 - 1010, false},
      {"table runs, past the line's HDMA", 100, 1100, true, 0x8000, 1364 - 1100 + 1024, false},
      {"table runs, last line past its HDMA", 224, 1100, true, 0x8000, 38 * 1364 - 1100, true},
      {"table runs, vertical blank", 240, 0, true, 0x8000, 22 * 1364, true},
      {"table ended", 100, 500, false, 0x8000, 162 * 1364 - 500, true},
      {"count runs out first", 100, 0, true, 16, -1, false},
  };
  for (int beamHdma = 0; beamHdma < 2; beamHdma++) {
    for (const DmaUnderHdmaCase &c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(beamHdma ? "HDMA on the beam" : "HDMA drawn afterwards");
      snes_reset(snes, 1);
      snes->hdmaBeamOff = beamHdma ? 0 : 1;
      const std::vector<uint8_t> running = {0x7F, 0x11, 0x7F, 0x22, 0x7F, 0x33, 0};
      const std::vector<uint8_t> ended = {5, 0x44, 0};
      const std::vector<uint8_t> &table = c.tableRuns ? running : ended;
      memcpy(&g_ram[0x2000], table.data(), table.size());
      channel(2, 0x00, 0x26, 0x7E2000, c.size);
      snes_write(snes, 0x00420C, 0x04);
      place(1363, 261);
      snes_advance_master_cycles(snes, 1);
      ASSERT_EQ(snes->vPos, kSetupFrom);
      snes_advance_master_cycles(snes, (uint32_t)(c.line * 1364 + c.clock));
      ASSERT_EQ(snes->vPos, c.line);
      ASSERT_EQ(snes->hPos, c.clock);
      uint64_t t0 = snes->masterClock;
      snes_write(snes, 0x00420B, 0x04);
      const DmaChannel &ch = snes->dma->channel[2];
      uint32_t moved = c.size;
      uint64_t took = 12 + 8 + 8ull * c.size;
      if (c.untilHdma >= 0) {
        moved = c.untilHdma > 20 ? (uint32_t)(c.untilHdma - 20) / 8 : 0;
        took = (uint64_t)c.untilHdma > 20 ? (uint64_t)c.untilHdma : 20;
      }
      EXPECT_EQ(ch.size, (uint16_t)(c.size - moved)) << "moved " << moved;
      EXPECT_EQ(ch.aAdr, (uint16_t)(0x2000 + moved));
      EXPECT_EQ(ch.dmaActive, 0);
      EXPECT_EQ(snes->masterClock - t0, took);
      if (c.atSetup) {
        // Stopped by the frame's set-up, where the beam now stands: the set-up read the table
        // from the address the transfer left ($43x8 = start + 1 past the line count).
        EXPECT_EQ(snes->vPos, 0);
        EXPECT_EQ(snes->hPos, 0);
        uint16_t tableAdr = (uint16_t)(snes_read(snes, 0x004328) | snes_read(snes, 0x004329) << 8);
        EXPECT_EQ(tableAdr, (uint16_t)(0x2000 + moved + 1));
      }
    }
  }
}

TEST_F(DmaTest, LoadedStepTimerCannotRunAway) {
  uint8_t block[222];
  MemoryStateStream ms;
  state_stream_memory_init(&ms, block, sizeof(block), true);
  dma_saveload(snes->dma, &ms.base);
  ASSERT_FALSE(ms.failed);
  const uint32_t timers[] = {0xFFFFFFFFu, 3u, 0x7FFFFFFFu};
  for (uint32_t timer : timers) {
    SCOPED_TRACE(timer);
    uint8_t b[222];
    memcpy(b, block, sizeof(b));
    for (int i = 0; i < 4; i++)
      b[210 + i] = (uint8_t)(timer >> (8 * i));
    b[214] = 1;                  // busy
    b[0 * 26 + 14] = 1;          // channel 0 armed
    b[0 * 26 + 6] = 4;           // 4 bytes
    b[0 * 26 + 7] = 0;
    b[0 * 26 + 16] = 0xFF;       // a mode no register write can store
    state_stream_memory_init(&ms, b, sizeof(b), false);
    dma_saveload(snes->dma, &ms.base);
    ASSERT_FALSE(ms.failed);
    EXPECT_LE(snes->dma->channel[0].mode, 7);
    int steps = 0;
    while (dma_cycle(snes->dma) && steps < 10000)
      steps++;
    EXPECT_LT(steps, 10000);
  }
}
