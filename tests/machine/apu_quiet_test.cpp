// Work the sound unit leaves out when nothing can observe it: the echo FIR while the S-DSP is
// muted, the interpolation of voices at envelope 0, and timers that catch up many cycles at once.
// Each case compares against a run where the work is observed.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "tests/machine/apu_fixture.h"
#include "tests/machine/dsp_fixture.h"

namespace {

// Four voices on a looping noisy sample, one of them keyed off mid-way, with echo and FIR.
void setUp(DspBox &b, uint32_t seed, bool echoWrites, uint8_t flgExtra) {
  std::mt19937 rng(seed);
  b.ram[0x0800] = 0x00, b.ram[0x0801] = 0x10, b.ram[0x0802] = 0x09, b.ram[0x0803] = 0x10;
  for (int blk = 0; blk < 3; blk++) {
    b.ram[0x1000 + 9 * blk] = static_cast<uint8_t>(0x90 | (blk << 2) | (blk == 2 ? 3 : 0));
    for (int k = 1; k < 9; k++) b.ram[0x1000 + 9 * blk + k] = static_cast<uint8_t>(rng());
  }
  // A non-silent echo buffer at $4000 (1 KiB of EDL 1 is 2 KiB; the rest stays 0).
  for (int k = 0; k < 0x800; k++) b.ram[0x4000 + k] = static_cast<uint8_t>(rng());
  Dsp *d = b.dsp;
  dsp_write(d, 0x5D, 0x08);
  dsp_write(d, 0x6D, 0x40);
  dsp_write(d, 0x7D, 0x01);
  dsp_write(d, 0x0D, static_cast<uint8_t>(rng()));
  dsp_write(d, 0x2C, static_cast<uint8_t>(rng()));
  dsp_write(d, 0x3C, static_cast<uint8_t>(rng()));
  dsp_write(d, 0x0C, 0x60);
  dsp_write(d, 0x1C, 0x60);
  for (int i = 0; i < 8; i++) dsp_write(d, static_cast<uint8_t>(i << 4 | 0xF), static_cast<uint8_t>(rng() & 0x3F));
  for (int v = 0; v < 4; v++) {
    uint8_t r = static_cast<uint8_t>(v << 4);
    dsp_write(d, r | 0x0, 0x50);
    dsp_write(d, r | 0x1, 0x30);
    dsp_write(d, r | 0x2, static_cast<uint8_t>(rng()));
    dsp_write(d, r | 0x3, static_cast<uint8_t>(0x08 + v));
    dsp_write(d, r | 0x5, 0xFF);
    dsp_write(d, r | 0x6, 0xE0);
  }
  dsp_write(d, 0x4D, 0x0F);
  dsp_write(d, 0x6C, static_cast<uint8_t>((echoWrites ? 0x00 : 0x20) | flgExtra));
  dsp_write(d, 0x4C, 0x0F);
}

struct MuteCase {
  const char *name;
  bool echoWrites;
};

// Muting only silences the output: the FIR history, the echo buffer position and (with echo
// writes on) the buffer itself go on, so once unmuted the output is the same sample for sample.
TEST(DspQuiet, MutedEchoKeepsItsHistory) {
  const MuteCase cases[] = {{"echo writes off", false}, {"echo writes on", true}};
  for (const MuteCase &c : cases) {
    for (uint32_t seed = 1; seed <= 4; seed++) {
      SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
      DspBox muted, heard;
      setUp(muted, seed, c.echoWrites, 0x40);
      setUp(heard, seed, c.echoWrites, 0x00);
      muted.run(700);
      heard.run(700);
      dsp_write(muted.dsp, 0x5C, 0x02);  // voice 1 released while muted
      dsp_write(heard.dsp, 0x5C, 0x02);
      muted.run(900);
      heard.run(900);
      for (uint32_t k = 0; k < 1600; k++) ASSERT_EQ(muted.dsp->ring[k].left, 0) << "muted sample " << k;
      const uint8_t flg = c.echoWrites ? 0x00 : 0x20;
      dsp_write(muted.dsp, 0x6C, flg);
      dsp_write(heard.dsp, 0x6C, flg);
      muted.run(600);
      heard.run(600);
      bool sound = false;
      for (uint32_t k = 1600; k < 2200; k++) {
        ASSERT_EQ(muted.dsp->ring[k].left, heard.dsp->ring[k].left) << "sample " << k;
        ASSERT_EQ(muted.dsp->ring[k].right, heard.dsp->ring[k].right) << "sample " << k;
        sound |= heard.dsp->ring[k].left != 0;
      }
      EXPECT_TRUE(sound);
      EXPECT_EQ(memcmp(muted.ram.data(), heard.ram.data(), 0x10000), 0) << "audio RAM";
      EXPECT_EQ(memcmp(muted.dsp->firLeft, heard.dsp->firLeft, sizeof(muted.dsp->firLeft)), 0);
      EXPECT_EQ(memcmp(muted.dsp->firRight, heard.dsp->firRight, sizeof(muted.dsp->firRight)), 0);
      // The released voice is at envelope 0 and reads as silent.
      EXPECT_EQ(muted.dsp->regs[0x18], 0);
      EXPECT_EQ(muted.dsp->regs[0x19], 0);
      EXPECT_EQ(muted.dsp->voices[1].voiceOut, 0);
    }
  }
}

// A released voice at envelope 0 still walks its sample (BRR blocks, ENDX) at its pitch, so a
// key-on later starts the same way; a voice that never sounded does nothing at all.
TEST(DspQuiet, SilentVoicesKeepTheirPlace) {
  DspBox a, b;
  setUp(a, 9, false, 0x00);
  setUp(b, 9, false, 0x00);
  a.run(300);
  b.run(300);
  dsp_write(a.dsp, 0x5C, 0x01);  // voice 0 released in a only
  a.run(400);
  b.run(400);
  EXPECT_EQ(a.dsp->voices[0].envelope, 0);
  EXPECT_EQ(a.dsp->voices[0].pitchCounter, b.dsp->voices[0].pitchCounter);
  EXPECT_EQ(a.dsp->voices[0].brrAddress, b.dsp->voices[0].brrAddress);
  EXPECT_EQ(a.dsp->regs[0x7C], b.dsp->regs[0x7C]) << "ENDX";
  // Voices 4-7 were never keyed on: all zero, and they stayed so.
  for (int v = 4; v < 8; v++) {
    EXPECT_EQ(a.dsp->voices[v].pitchCounter, 0) << v;
    EXPECT_EQ(a.dsp->regs[16 * v + 8], 0) << v;
    EXPECT_EQ(a.dsp->regs[16 * v + 9], 0) << v;
  }
}

// A key-on taken under soft reset is released at once and never heard, but the chip still spends
// its five samples fetching, at pitch 0 too: the decoder takes the block's first 12 samples (six
// of its eight data bytes) and stops there, short of the block's end.
TEST(DspQuiet, KeyOnUnderSoftResetStillFetchesTheFirstBlock) {
  DspBox box;
  box.source(0x1000, 0x1000);
  box.ram[0x1000] = 0xC1;  // end, no loop
  for (int k = 1; k <= 8; k++) box.ram[0x1000 + k] = 0x77;
  dsp_write(box.dsp, 0x6C, 0xA0);  // soft reset, echo writes off
  dsp_write(box.dsp, 0x7C, 0x00);
  dsp_write(box.dsp, 0x07, 0x7F);
  dsp_write(box.dsp, 0x4C, 0x01);  // pitch stays 0; taken on sample 1
  box.run(6);
  EXPECT_EQ(box.voice(0).keyOnDelay, 1) << "still fetching";
  EXPECT_EQ(box.voice(0).brrOffset, 7);
  box.run(1);
  EXPECT_EQ(box.voice(0).keyOnDelay, 0);
  EXPECT_EQ(box.voice(0).brrAddress, 0x1000);
  EXPECT_EQ(box.voice(0).brrOffset, 7);
  for (int k = 0; k < 12; k++) EXPECT_EQ(box.voice(0).decodeBuffer[k], (7 << 12) >> 1) << k;
  EXPECT_EQ(box.voice(0).envelope, 0);
  EXPECT_EQ(box.voice(0).envelopeState, kDspEnvRelease);
  box.run(50);
  EXPECT_EQ(dsp_read(box.dsp, 0x7C) & 1, 0) << "the decoder never reached the block's end";
}

struct TimerCase {
  const char *name;
  uint8_t target;     // written before the timer is switched on
  int firstRun;       // cycles before the mid-way change
  uint8_t newTarget;  // written mid-way (below the divider reached, or 0 = 256)
  int secondRun;
};

// Timers catching up thousands of cycles at once step as cycle by cycle: a target of 0 counts
// 256, a target written below the divider lets it run round through 255, the 4-bit counter
// wraps, and the total of timer 0 counts every output tick.
TEST(ApuQuiet, TimersCatchUpInOneStep) {
  const TimerCase cases[] = {
      {"target 1", 1, 40000, 1, 40000},
      {"target 0 counts 256", 0, 300000, 0, 300000},
      {"target lowered below the divider", 200, 90000, 3, 200000},
      {"target raised mid-way", 5, 50000, 250, 400000},
      {"target 0 after 7", 7, 33333, 0, 500000},
  };
  for (const TimerCase &c : cases) {
    SCOPED_TRACE(c.name);
    ApuBox runs, singles;
    // The SPC700 halts at once; only the timers and the S-DSP run.
    runs.load(0x0200, {0xFF});
    singles.load(0x0200, {0xFF});
    for (ApuBox *b : {&runs, &singles}) {
      for (uint16_t r = 0xFA; r <= 0xFC; r++) apu_cpuWrite(b->apu, r, c.target);
      apu_cpuWrite(b->apu, 0xF1, 0x07);
    }
    const uint64_t total0 = g_apu_timer0_total_ticks;
    apu_runCycles_native(runs.apu, c.firstRun);
    const uint64_t ticksRuns = g_apu_timer0_total_ticks - total0;
    for (int k = 0; k < c.firstRun; k++) apu_cycle(singles.apu);
    EXPECT_EQ(g_apu_timer0_total_ticks - total0 - ticksRuns, ticksRuns) << "timer 0 output ticks";
    ASSERT_EQ(memcmp(runs.apu->timers, singles.apu->timers, sizeof(runs.apu->timers)), 0);
    for (ApuBox *b : {&runs, &singles})
      for (uint16_t r = 0xFA; r <= 0xFC; r++) apu_cpuWrite(b->apu, r, c.newTarget);
    apu_runCycles_native(runs.apu, c.secondRun);
    for (int k = 0; k < c.secondRun; k++) apu_cycle(singles.apu);
    ASSERT_EQ(memcmp(runs.apu->timers, singles.apu->timers, sizeof(runs.apu->timers)), 0);
    EXPECT_EQ(memcmp(runs.apu->ram, singles.apu->ram, kApuSaveBlockSize), 0) << "APU block";
  }
}

}  // namespace
