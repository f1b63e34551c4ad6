// The beam clock: positions, interrupts, status registers and the arithmetic unit.
#include <cstring>
#include <random>
#include <vector>

#include "machine_fixture.h"
#include "machine/apu.h"
#include "machine/apu_timeline.h"

using BeamTest = MachineFixture;

struct AdvanceCase {
  const char *name;
  int h, v;
  bool hIrq, vIrq;
  int hTime, vTime;
  uint32_t n;
  int wantH, wantV;
  uint32_t wantConsumed;
  uint8_t wantIrq, wantNmi;
};

static const AdvanceCase kAdvanceCases[] = {
  {"whole frame, nothing enabled", 0, 0, false, false, 0x1FF, 0x1FF, 357368, 0, 0, 357368, 0, 0},
  {"into vertical blank", 0, 224, false, false, 0x1FF, 0x1FF, 1364, 0, 225, 1364, 0, 1},
  {"wrap clears the NMI flag", 1000, 261, false, false, 0x1FF, 0x1FF, 400, 36, 0, 400, 0, 0},
  {"V-IRQ at its line start", 0, 100, false, true, 0, 100, 10, 1, 100, 1, 1, 0},
  {"H-IRQ at clock 40", 0, 0, true, false, 10, 0, 5000, 41, 0, 41, 1, 0},
  {"H target behind waits a line", 100, 5, true, false, 10, 0, 5000, 41, 6, 1364 - 100 + 41, 1, 0},
  {"H and V target", 0, 0, true, true, 10, 3, 10000, 41, 3, 3 * 1364 + 41, 1, 0},
  {"H target past the line never fires", 0, 0, true, false, 400, 0, 3000, 3000 - 2 * 1364, 2, 3000, 0, 0},
  {"V target past the frame never fires", 0, 0, false, true, 0, 300, 357368, 0, 0, 357368, 0, 0},
  {"stops one short of the target", 0, 0, true, false, 10, 0, 40, 40, 0, 40, 0, 0},
};

TEST_F(BeamTest, AdvanceTable) {
  for (const AdvanceCase &c : kAdvanceCases) {
    SCOPED_TRACE(c.name);
    snes_reset(snes, 1);
    snes->hdmaBeamOff = 1;
    place(c.h, c.v);
    snes->hIrqEnabled = c.hIrq;
    snes->vIrqEnabled = c.vIrq;
    snes->hTime = (uint16_t)c.hTime;
    snes->vTime = (uint16_t)c.vTime;
    uint64_t before = snes->masterClock;
    EXPECT_EQ(snes_advance_master_cycles(snes, c.n), c.wantConsumed);
    EXPECT_EQ(snes->masterClock - before, c.wantConsumed);
    EXPECT_EQ(snes->hPos, c.wantH);
    EXPECT_EQ(snes->vPos, c.wantV);
    EXPECT_EQ(snes->irqFlag, c.wantIrq);
    EXPECT_EQ(snes->nmiFlag, c.wantNmi);
    EXPECT_EQ(snes->inVblank, c.wantV > 224);
  }
}

TEST_F(BeamTest, FramePassesThroughVerticalBlank) {
  place(0, 0);
  EXPECT_EQ(snes_advance_master_cycles(snes, 225 * 1364), 225u * 1364);
  EXPECT_EQ(snes->nmiFlag, 1);
  EXPECT_EQ(snes_advance_master_cycles(snes, 37 * 1364), 37u * 1364);
  EXPECT_EQ(snes->vPos, 0);
  EXPECT_EQ(snes->nmiFlag, 0);
}

TEST_F(BeamTest, SyncBackwardsMovesOnlyTheClock) {
  snes_sync_master_clock(snes, 5000);
  EXPECT_EQ(snes->masterClock, 5000u);
  int h = snes->hPos, v = snes->vPos;
  EXPECT_EQ(h + v * 1364, 5000);
  snes_sync_master_clock(snes, 100);
  EXPECT_EQ(snes->masterClock, 100u);
  EXPECT_EQ(snes->hPos, h);
  EXPECT_EQ(snes->vPos, v);
}

TEST_F(BeamTest, SyncStopsAtTimerIrqAndResumes) {
  snes->hIrqEnabled = 1;
  snes->hTime = 100;
  snes_sync_master_clock(snes, 2000);
  EXPECT_EQ(snes->masterClock, 401u);  // raised while passing clock 400
  EXPECT_EQ(snes->irqFlag, 1);
  snes->irqFlag = 0;
  snes_sync_master_clock(snes, 2000);
  EXPECT_EQ(snes->masterClock, 1364u + 401u);
  snes_sync_master_clock(snes, 2000);
  EXPECT_EQ(snes->masterClock, 2000u);
}

TEST_F(BeamTest, UntilLine) {
  place(0, 0);
  EXPECT_EQ(snes_master_clocks_until_line(snes, 225), 225u * 1364);
  place(100, 225);
  EXPECT_EQ(snes_master_clocks_until_line(snes, 225), 262u * 1364 - 100);
  place(0, 225);
  EXPECT_EQ(snes_master_clocks_until_line(snes, 225), 0u);
  EXPECT_EQ(snes_master_clocks_until_line(snes, 262), 0u);
}

// Equality cases decided by the beam: the IRQ is raised while the beam passes the target clock,
// so standing on it still takes one clock, and a line-start target on the current line (clock 0)
// is the same.
struct UntilIrqCase {
  const char *name;
  int h, v;
  bool hIrq, vIrq;
  int hTime, vTime;
  uint32_t want;
};
static const UntilIrqCase kUntilIrqCases[] = {
  {"H only, before target", 0, 0, true, false, 10, 0, 41},
  {"H only, on target", 40, 7, true, false, 10, 0, 1},
  {"H only, target behind", 41, 7, true, false, 10, 0, 1364},
  {"V only, at line start", 0, 100, false, true, 0, 100, 1},
  {"V only, on its line past start", 5, 100, false, true, 0, 100, 357368 - 5 + 1},
  {"V only, lines ahead", 4, 98, false, true, 0, 100, 2 * 1364 - 4 + 1},
  {"H and V, on line before target", 8, 50, true, true, 3, 50, 5},
  {"H and V, on line past target", 13, 50, true, true, 3, 50, 357368 + 12 - 13 + 1},
  {"nothing armed", 0, 0, false, false, 10, 10, 0},
  {"H target beyond the line", 0, 0, true, false, 341, 0, 0},
  {"V target beyond the frame", 0, 0, false, true, 0, 262, 0},
};

TEST_F(BeamTest, UntilIrqTable) {
  for (const UntilIrqCase &c : kUntilIrqCases) {
    SCOPED_TRACE(c.name);
    place(c.h, c.v);
    snes->hIrqEnabled = c.hIrq;
    snes->vIrqEnabled = c.vIrq;
    snes->hTime = (uint16_t)c.hTime;
    snes->vTime = (uint16_t)c.vTime;
    snes->irqFlag = 0;
    EXPECT_EQ(snes_master_clocks_until_irq(snes), c.want);
  }
  snes->irqFlag = 1;
  EXPECT_EQ(snes_master_clocks_until_irq(snes), 0u);
}

// Advancing by the answer raises the IRQ on the last clock and not before; with no answer the
// beam raises nothing for a whole frame.
TEST_F(BeamTest, UntilIrqMatchesTheBeam) {
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 3000; trial++) {
    snes_reset(snes, 0);
    snes->hdmaBeamOff = 1;
    int h = (int)(rng() % 1364), v = (int)(rng() % 262);
    place(h, v);
    snes->hIrqEnabled = rng() & 1;
    snes->vIrqEnabled = rng() & 1;
    snes->hTime = (uint16_t)(rng() % 360);
    snes->vTime = (uint16_t)(rng() % 270);
    SCOPED_TRACE(::testing::Message() << "h=" << h << " v=" << v << " H=" << (int)snes->hIrqEnabled << "/"
                                      << snes->hTime << " V=" << (int)snes->vIrqEnabled << "/" << snes->vTime);
    uint32_t d = snes_master_clocks_until_irq(snes);
    uint64_t next = 0;
    bool armed = snes_next_irq_master(snes, 1000, &next);
    if (d == 0) {
      EXPECT_FALSE(armed);
      EXPECT_EQ(snes_advance_master_cycles(snes, 357368 + 1364), 357368u + 1364);
      EXPECT_EQ(snes->irqFlag, 0);
      continue;
    }
    ASSERT_TRUE(armed);
    EXPECT_EQ(next, 1000u + d);
    ASSERT_EQ(snes_advance_master_cycles(snes, d - 1), d - 1);
    ASSERT_EQ(snes->irqFlag, 0);
    EXPECT_EQ(snes_advance_master_cycles(snes, 1), 1u);
    EXPECT_EQ(snes->irqFlag, 1);
  }
}

TEST_F(BeamTest, StatusReadsClearTheirFlags) {
  snes->nmiFlag = 1;
  EXPECT_EQ(snes_readReg(snes, 0x4210), 0x82);
  EXPECT_EQ(snes_readReg(snes, 0x4210), 0x02);
  snes->inNmi = 1;
  EXPECT_EQ(snes_readReg(snes, 0x4210), 0x82);
  EXPECT_EQ(snes->inNmi, 0);
  snes->irqFlag = 1;
  EXPECT_EQ(snes_read(snes, 0x004211), 0x80);
  EXPECT_EQ(snes_read(snes, 0x004211), 0x00);
}

struct HvbjoyCase {
  const char *name;
  int h, v;
  bool autoJoy;
  int32_t interpDriving;
  uint8_t want;
};
static const HvbjoyCase kHvbjoyCases[] = {
  {"active line, early", 0, 10, false, 0, 0x00},
  {"poll crosses into horizontal blank", 1000, 10, false, 0, 0x40},
  {"interpreter drives: no move", 1000, 10, false, 1, 0x00},
  {"vertical blank", 100, 230, false, 0, 0x80},
  {"auto-read starts at line 225", 0, 225, true, 0, 0x81},
};

TEST_F(BeamTest, HvbjoyTable) {
  for (const HvbjoyCase &c : kHvbjoyCases) {
    SCOPED_TRACE(c.name);
    snes_reset(snes, 0);
    place(c.h, c.v);
    snes->autoJoyEnabled = c.autoJoy;
    g_interp_apu_driving = c.interpDriving;
    EXPECT_EQ(snes_readReg(snes, 0x4212), c.want);
    g_interp_apu_driving = 0;
  }
}

// A guest polling $4212 sees the beam move, and the beam stays where the master clock says.
TEST_F(BeamTest, StatusPollKeepsBeamOnTheClock) {
  snes->hIrqEnabled = 1;
  snes->hTime = 200;
  int irqs = 0;
  for (int i = 0; i < 20000; i++) {
    snes_readReg(snes, 0x4212);
    if (snes_readReg(snes, 0x4211))
      irqs++;
    uint64_t pos = (uint64_t)snes->vPos * 1364 + snes->hPos;
    ASSERT_EQ(snes->masterClock % 357368, pos) << "after poll " << i;
  }
  EXPECT_GT(snes->masterClock, 0u);
  // Every line the polls crossed raised its H-IRQ once.
  EXPECT_EQ((uint64_t)irqs, (snes->masterClock - 801) / 1364 + 1);
}


TEST_F(BeamTest, Multiply) {
  struct Row { uint8_t a, b; uint16_t want; };
  static const Row kRows[] = {{0xFF, 0xFF, 0xFE01}, {0x00, 0x7F, 0}, {0x12, 0x34, 0x03A8}, {1, 0xFF, 0xFF}};
  for (const Row &r : kRows) {
    snes_write(snes, 0x004202, r.a);
    snes_write(snes, 0x004203, r.b);
    EXPECT_EQ(snes_read(snes, 0x004216) | snes_read(snes, 0x004217) << 8, r.want);
  }
}

TEST_F(BeamTest, Divide) {
  struct Row { uint16_t dividend; uint8_t divisor; uint16_t quotient, remainder; };
  static const Row kRows[] = {
    {0x1234, 0, 0xFFFF, 0x1234},  // the divider's answer to zero
    {0xFFFF, 0xFF, 0x0101, 0},
    {1000, 7, 142, 6},
    {5, 10, 0, 5},
    {0, 0, 0xFFFF, 0},
  };
  for (const Row &r : kRows) {
    SCOPED_TRACE(r.dividend);
    snes_write(snes, 0x004204, (uint8_t)r.dividend);
    snes_write(snes, 0x004205, (uint8_t)(r.dividend >> 8));
    snes_write(snes, 0x004206, r.divisor);
    EXPECT_EQ(snes_read(snes, 0x004214) | snes_read(snes, 0x004215) << 8, r.quotient);
    EXPECT_EQ(snes_read(snes, 0x004216) | snes_read(snes, 0x004217) << 8, r.remainder);
  }
}

TEST_F(BeamTest, ResetValuesOfTheArithmeticUnit) {
  EXPECT_EQ(snes_readReg(snes, 0x4216) | snes_readReg(snes, 0x4217) << 8, 0xFE01);
  EXPECT_EQ(snes_readReg(snes, 0x4214) | snes_readReg(snes, 0x4215) << 8, 0x0101);
  EXPECT_EQ(snes->hTime, 0x1FF);
  EXPECT_EQ(snes->vTime, 0x1FF);
}

// While a frame driver draws the picture's HDMA afterwards, the beam still performs, at clock
// 1024 of each of lines 0..224, the channels aimed at the work-RAM port and the APU ports; a
// channel aimed at the PPU is left to the draw pass.
TEST_F(BeamTest, HdmaToWorkRamAndApuPortsRunsAtItsLineWhileThePictureWaits) {
  Dma *dma = snes->dma;
  ASSERT_NE(dma, nullptr);
  // Channel 0: WMDATA, a repeat entry of three lines, then one plain entry, then the end.
  const uint8_t wramTable[] = {0x83, 0x01, 0x02, 0x03, 0x01, 0x04, 0x00};
  // Channel 1: WH0 ($2126), which is picture. Channel 2: APUIO0.
  const uint8_t ppuTable[] = {0x01, 0x55, 0x00};
  const uint8_t apuTable[] = {0x02, 0x99, 0x00};
  memcpy(&g_ram[0x1000], wramTable, sizeof wramTable);
  memcpy(&g_ram[0x1100], ppuTable, sizeof ppuTable);
  memcpy(&g_ram[0x1200], apuTable, sizeof apuTable);
  const struct { uint8_t bAdr; uint16_t table; } channels[] = {{0x80, 0x1000}, {0x26, 0x1100},
                                                              {0x40, 0x1200}};
  for (int c = 0; c < 3; c++) {
    snes_write(snes, (uint32_t)(0x4300 + 16 * c), 0x00);  // mode 0, direct
    snes_write(snes, (uint32_t)(0x4301 + 16 * c), channels[c].bAdr);
    snes_write(snes, (uint32_t)(0x4302 + 16 * c), (uint8_t)channels[c].table);
    snes_write(snes, (uint32_t)(0x4303 + 16 * c), (uint8_t)(channels[c].table >> 8));
    snes_write(snes, (uint32_t)(0x4304 + 16 * c), 0x7E);
  }
  snes_write(snes, 0x2181, 0x00);
  snes_write(snes, 0x2182, 0x20);
  snes_write(snes, 0x2183, 0x00);  // WRAM port at $7E:2000
  place(0, 261);
  snes->masterClock = 261 * 1364;
  snes_write(snes, 0x420C, 0x07);
  uint8_t wh0Before = snes->ppu->regs.wh[0];

  // (line, clock) the beam is brought to -> the bytes the work-RAM port has received by then.
  struct Step { int line, clock; std::vector<uint8_t> wram; };
  const Step steps[] = {
      {0, 1023, {}},            // the table is loaded as the frame starts; nothing moved yet
      {0, 1024, {1}},           // line 0's transfer
      {1, 1023, {1}},
      {1, 1024, {1, 2}},
      {2, 1024, {1, 2, 3}},     // the repeat entry transfers on each of its three lines
      {3, 1024, {1, 2, 3, 4}},  // the plain entry transfers once
      {10, 0, {1, 2, 3, 4}},    // then the table ends
  };
  for (const Step &st : steps) {
    SCOPED_TRACE(testing::Message() << "line " << st.line << " clock " << st.clock);
    uint64_t target = 262ull * 1364 + (uint64_t)st.line * 1364 + (uint64_t)st.clock;
    snes_sync_master_clock(snes, target);
    ASSERT_EQ(snes->vPos, st.line);
    ASSERT_EQ(snes->hPos, st.clock);
    EXPECT_EQ(snes->wramPort, 0x2000u + st.wram.size());
    for (size_t k = 0; k < 5; k++)
      EXPECT_EQ(g_ram[0x2000 + k], k < st.wram.size() ? st.wram[k] : 0) << "byte " << k;
  }
  // The APU port channel transferred on line 0; the PPU channel did nothing yet.
  EXPECT_EQ(snes->apu->inputPorts[0], 0x99);
  EXPECT_EQ(snes->ppu->regs.wh[0], wh0Before);
}
