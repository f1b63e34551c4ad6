// The raster recorder and replay, driven the way the beam frame driver drives them: the guest part
// of a frame writes registers at beam lines (a fake beam), the beam enters line 225, then the 224
// lines are drawn while the recorded writes are replayed.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine/snes.h"
#include "ppu/ppu.h"

namespace {

class RasterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ppu_ = ppu_init();
    ASSERT_TRUE(ppu_);
    ppu_reset(ppu_);
    snes_.ppu = ppu_;
    g_snes = &snes_;
    g_ppu_wlog_src = 0;
    ppu_setGuestScope(0);
    ppu_rasterReset();
  }
  void TearDown() override {
    ppu_rasterReset();
    g_snes = nullptr;
    ppu_free(ppu_);
  }

  // A register write by the guest while the beam is on `line`.
  void GuestWrite(int line, uint8_t reg, uint8_t value) {
    snes_.vPos = (uint16_t)line;
    ppu_write(ppu_, reg, value);
  }
  void GuestHdmaen(int line, uint8_t value) {
    snes_.vPos = (uint16_t)line;
    ppu_rasterRecord(0x420C, line, value);
  }
  void Boundary() {
    snes_.vPos = 225;
    ppu_rasterFieldBoundary();
  }

  // Draws lines 1..224 as the frame driver does; returns what `probe` saw on each drawn line
  // (index = drawn line) and the HDMA enable values taken, by drawn line.
  struct Drawn {
    std::array<int, 225> seen{};
    std::array<int, 225> hdmaen{};
  };
  template <typename Probe>
  Drawn Draw(Probe probe) {
    Drawn d;
    d.hdmaen.fill(-1);
    ppu_rasterRenderBegin(ppu_);
    for (int line = 1; line <= 224; line++) {
      ppu_rasterApplyLine(ppu_, line - 1);
      uint8_t v;
      if (ppu_rasterTakeHdmaen(&v))
        d.hdmaen[line] = v;
      d.seen[line] = probe(ppu_);
    }
    ppu_rasterRenderEnd(ppu_);
    return d;
  }

  std::string Dump() {
    std::vector<char> buf(1 << 20);
    int n = ppu_rasterDebugDump(buf.data(), buf.size());
    return std::string(buf.data(), n > 0 ? n : 0);
  }

  Ppu *ppu_ = nullptr;
  Snes snes_{};
};

int Tm(const Ppu *p) { return p->regs.tm; }

TEST_F(RasterTest, WriteAtLine100AppliesFromDrawnLine101) {
  ppu_rasterBegin(ppu_);
  GuestWrite(230, 0x2C, 0x01);  // vertical blank of this frame's guest part
  GuestWrite(100, 0x2C, 0x13);
  Boundary();
  Drawn d = Draw(Tm);
  for (int line = 1; line <= 224; line++)
    ASSERT_EQ(d.seen[line], line <= 100 ? 0x01 : 0x13) << "drawn line " << line;
  EXPECT_EQ(ppu_->regs.tm, 0x13);
}

TEST_F(RasterTest, VblankWriteIsInForceForLine1) {
  ppu_rasterBegin(ppu_);
  GuestWrite(0, 0x05, 0x07);  // the old frame's setting, taken at the field start
  Boundary();
  // Next guest part: a write in vertical blank, at line 240.
  GuestWrite(240, 0x05, 0x01);
  Boundary();
  Drawn d = Draw([](const Ppu *p) { return (int)p->regs.bgmode; });
  EXPECT_EQ(d.seen[1], 0x01);
  EXPECT_EQ(d.seen[224], 0x01);
}

TEST_F(RasterTest, DataPortsAndAddressesAreNotRecorded) {
  ppu_rasterBegin(ppu_);
  GuestWrite(230, 0x15, 0x80);
  GuestWrite(230, 0x16, 0x00);
  GuestWrite(230, 0x17, 0x10);
  GuestWrite(10, 0x18, 0x34);
  GuestWrite(10, 0x19, 0x12);
  GuestWrite(20, 0x21, 0x03);
  GuestWrite(20, 0x22, 0xFF);
  GuestWrite(20, 0x22, 0x7F);
  GuestWrite(30, 0x04, 0x01);
  GuestWrite(40, 0x37, 0x00);  // read-only register
  GuestWrite(50, 0x31, 0x22);  // recorded
  Boundary();
  std::string dump = Dump();
  EXPECT_NE(dump.find("\"completed\":{\"count\":1,"), std::string::npos) << dump;
  EXPECT_NE(dump.find("{\"l\":50,\"r\":\"0x2131\",\"v\":\"0x22\"}"), std::string::npos) << dump;
  // The replay draws with the final VRAM and CGRAM contents.
  Draw(Tm);
  EXPECT_EQ(ppu_->vram[0x1000], 0x1234);
  EXPECT_EQ(ppu_->cgram[3], 0x7FFF);
}

TEST_F(RasterTest, FullFieldDropsAndCounts) {
  ppu_rasterBegin(ppu_);
  for (int i = 0; i < kPpuRasterFieldEntries; i++)
    GuestWrite(230, 0x2C, (uint8_t)(i & 0x0F));
  GuestWrite(100, 0x2C, 0x1F);  // the 4,097th
  std::string dump = Dump();
  EXPECT_NE(dump.find("\"recording\":{\"count\":4096,\"dropped\":1,"), std::string::npos);
  EXPECT_EQ(dump.find("0x1F"), std::string::npos);  // not in any field
  // The register file holds the write all the same.
  EXPECT_EQ(ppu_->regs.tm, 0x1F);
  Boundary();
  // The replay misses the dropped write...
  Drawn d = Draw(Tm);
  EXPECT_EQ(d.seen[224], (kPpuRasterFieldEntries - 1) & 0x0F);
  // ...but after render end the register file is the guest's again.
  EXPECT_EQ(ppu_->regs.tm, 0x1F);
}

TEST_F(RasterTest, Line224WriteReachesTheRegisterFile) {
  ppu_rasterBegin(ppu_);
  GuestWrite(230, 0x2C, 0x01);
  GuestWrite(224, 0x2C, 0x11);  // after the last replayed line
  Boundary();
  Drawn d = Draw(Tm);
  EXPECT_EQ(d.seen[224], 0x01);
  EXPECT_EQ(ppu_->regs.tm, 0x11);
  // The next field starts from the true register file: without new writes its replay keeps it.
  Boundary();
  Drawn next = Draw(Tm);
  EXPECT_EQ(next.seen[1], 0x11);
}

TEST_F(RasterTest, WritesSinceTheBoundaryAreCaughtUp) {
  ppu_rasterBegin(ppu_);
  GuestWrite(50, 0x2C, 0x02);
  Boundary();
  GuestWrite(226, 0x2C, 0x04);  // already the next field
  Drawn d = Draw(Tm);
  EXPECT_EQ(d.seen[1], 0x00);
  EXPECT_EQ(d.seen[51], 0x02);
  EXPECT_EQ(ppu_->regs.tm, 0x04);
}

TEST_F(RasterTest, WithoutBoundaryTheRecordingFieldIsReplayedAndFinished) {
  ppu_rasterBegin(ppu_);
  GuestWrite(10, 0x2C, 0x03);
  GuestWrite(224, 0x2C, 0x05);
  Drawn d = Draw(Tm);
  EXPECT_EQ(d.seen[10], 0x00);
  EXPECT_EQ(d.seen[11], 0x03);
  EXPECT_EQ(d.seen[224], 0x03);
  EXPECT_EQ(ppu_->regs.tm, 0x05);
  EXPECT_NE(Dump().find("\"have_completed\":0"), std::string::npos);
}

TEST_F(RasterTest, OamAddressRestoredAtRenderEnd) {
  ppu_rasterBegin(ppu_);
  GuestWrite(230, 0x02, 0x20);
  GuestWrite(100, 0x03, 0x01);
  GuestWrite(110, 0x02, 0x40);
  Boundary();
  // The guest then moved the port through the data port.
  ppu_write(ppu_, 0x02, 0x08);
  ppu_write(ppu_, 0x03, 0x00);
  ppu_write(ppu_, 0x04, 0xAA);
  ASSERT_EQ(ppu_->oamAddress, 0x08);
  ASSERT_EQ(ppu_->oamHighPending, 1);
  Drawn d = Draw([](const Ppu *p) { return (int)p->oamAddress; });
  EXPECT_EQ(d.seen[101], 0x20);  // the replayed $2103 moved it while drawing
  EXPECT_EQ(ppu_->oamAddress, 0x08);
  EXPECT_EQ(ppu_->oamHighTable, 0);
  EXPECT_EQ(ppu_->oamHighPending, 1);
  EXPECT_EQ(ppu_->oamLowLatch, 0xAA);
}

TEST_F(RasterTest, HdmaEnableComesUpOnItsLine) {
  ppu_rasterBegin(ppu_);
  GuestHdmaen(250, 0x01);
  GuestHdmaen(60, 0x03);
  GuestWrite(60, 0x2C, 0x07);
  Boundary();
  Drawn d = Draw(Tm);
  EXPECT_EQ(d.hdmaen[1], 0x01);
  EXPECT_EQ(d.hdmaen[61], 0x03);
  int taken = 0;
  for (int v : d.hdmaen)
    taken += v >= 0;
  EXPECT_EQ(taken, 2);
  EXPECT_EQ(d.seen[61], 0x07);
}

TEST_F(RasterTest, NegativeLineAndDisarmedStatesChangeNothing) {
  // Not armed: nothing is recorded and replay calls do nothing.
  GuestWrite(10, 0x2C, 0x01);
  ppu_rasterRenderBegin(ppu_);
  ppu_rasterApplyLine(ppu_, 5);
  ppu_rasterRenderEnd(ppu_);
  EXPECT_EQ(ppu_->regs.tm, 0x01);
  EXPECT_NE(Dump().find("\"armed\":0"), std::string::npos);

  ppu_rasterBegin(ppu_);
  GuestWrite(250, 0x2C, 0x02);
  Boundary();
  ppu_rasterRenderBegin(ppu_);
  EXPECT_EQ(ppu_->regs.tm, 0x01);  // field base
  ppu_rasterApplyLine(ppu_, -1);
  EXPECT_EQ(ppu_->regs.tm, 0x01);
  ppu_rasterApplyLine(ppu_, 0);
  EXPECT_EQ(ppu_->regs.tm, 0x02);
  ppu_rasterRenderEnd(ppu_);
}

TEST_F(RasterTest, GuestScopeIsNotRecordedAndReplayIsRefused) {
  ppu_rasterBegin(ppu_);
  ppu_setGuestScope(1);
  GuestWrite(100, 0x2C, 0x09);
  ppu_setGuestScope(0);
  GuestWrite(120, 0x05, 0x01);
  Boundary();
  snes_frame_counter = 7000;
  Drawn d = Draw(Tm);
  EXPECT_EQ(d.seen[224], 0x00);
  std::string dump = Dump();
  EXPECT_NE(dump.find("\"completed\":{\"count\":1,"), std::string::npos) << dump;
  // The replayed write went through the port with the replay source and was not recorded again.
  EXPECT_NE(dump.find("\"recording\":{\"count\":0,"), std::string::npos) << dump;
  std::vector<PpuWlogEntry> log(64);
  int n = ppu_wlog_collect(7000, log.data(), (int)log.size(), nullptr);
  bool sawReplay = false;
  for (int i = 0; i < n; i++)
    sawReplay |= log[i].address == 0x2105 && log[i].source == kPpuWlogSourceReplay;
  EXPECT_TRUE(sawReplay);
  EXPECT_EQ(g_ppu_wlog_src, 0);
}

TEST_F(RasterTest, DebugDumpFormatAndSmallBuffers) {
  ppu_rasterBegin(ppu_);
  ppu_write(ppu_, 0x2C, 0x15);  // before any boundary: line stamps follow
  GuestWrite(5, 0x00, 0x0F);
  Boundary();
  std::string dump = Dump();
  EXPECT_EQ(dump.rfind("{\"armed\":1,\"have_completed\":1,\"completed\":{\"count\":2,\"dropped\":0,"
                       "\"base\":{\"inidisp\":\"0x00\",\"tm\":\"0x00\",\"tmw\":\"0x00\","
                       "\"cgadsub\":\"0x00\",\"bg1h\":0,\"bg1v\":0},\"entries\":[",
                       0),
            0u)
      << dump;
  EXPECT_NE(dump.find("{\"l\":5,\"r\":\"0x2100\",\"v\":\"0x0F\"}]}"), std::string::npos) << dump;
  EXPECT_NE(dump.find(",\"recording\":{\"count\":0,\"dropped\":0,\"base\":{\"inidisp\":\"0x0F\","
                      "\"tm\":\"0x15\""),
            std::string::npos)
      << dump;
  EXPECT_EQ(dump.back(), '}');
  // Less than 264 bytes of room: only the head.
  char small[200];
  int n = ppu_rasterDebugDump(small, sizeof(small));
  EXPECT_EQ(std::string(small, n), "{\"armed\":1,\"have_completed\":1,");
  EXPECT_EQ(ppu_rasterDebugDump(small, 0), 0);
}

}  // namespace
