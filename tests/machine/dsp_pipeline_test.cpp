// The S-DSP's per-sample pipeline: the ring of 12 decoded samples and the key-on delay that fills
// it, interpolation before the step, the end of a sample without loop, noise and envelope order,
// key-on under key-off, the echo unit's latches, and the phases of key latch, timers and timer
// reads as SPC700 programs see them.
//
// The expected values come from the chip's facts written out here: BRR filter 0 gives
// (nibble << shift) >> 1 at 15 bits; the gaussian formula of four samples at weight index i; a
// key-on taken on a sample leaves the next five silent while the decoder fetches 12 samples, and
// the voice plays from the first of them at position 0 on the sixth; the voice interpolates at its
// position and then steps it by the pitch.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/spc.h"
#include "machine/state_stream.h"
#include "tests/machine/apu_fixture.h"
#include "tests/machine/dsp_fixture.h"

namespace {

// ---- independent references ----

// The chip's gaussian interpolation of four 15-bit samples at weight index i (0..255): three taps
// summed and wrapped to 16 bits, the newest added, clamped, halved.
int gauss(int d0, int d1, int d2, int d3, int i) {
  const int16_t *g = kDspGaussValues;
  int out = ((g[255 - i] * d0) >> 10) + ((g[511 - i] * d1) >> 10) + ((g[256 + i] * d2) >> 10);
  out = static_cast<int16_t>(out);
  out += (g[i] * d3) >> 10;
  out = out < -32768 ? -32768 : out > 32767 ? 32767 : out;
  return out >> 1;
}

// A voice's output: the 15-bit sample times the envelope level over 2048.
int voiceOut(int sample, int env) { return static_cast<int16_t>((sample * env) >> 11); }

// The 15-bit noise generator, sign-extended: bit 14 takes bit 0 xor bit 1.
struct Lfsr {
  uint16_t v = 0x4000;
  int16_t step() {
    uint16_t bit = (v ^ (v >> 1)) & 1;
    v = static_cast<uint16_t>((v >> 1) | (bit << 14));
    return static_cast<int16_t>(v & 0x4000 ? v - 0x8000 : v);
  }
};

// A BRR source at $1000 of `blocks` blocks of filter 0 and shift 8 whose nibbles run through a
// fixed pattern; the last block has the flags `lastFlags`. Returns the decoded samples in order.
std::vector<int> placeSource(DspBox &box, int blocks, uint8_t lastFlags) {
  box.source(0x1000, 0x1000);
  std::vector<int> samples;
  for (int b = 0; b < blocks; b++) {
    const uint16_t at = static_cast<uint16_t>(0x1000 + 9 * b);
    box.ram[at] = static_cast<uint8_t>(0x80 | (b == blocks - 1 ? lastFlags : 0));
    for (int k = 0; k < 8; k++) {
      const uint8_t byte = static_cast<uint8_t>((b * 37 + k * 73 + 11) & 0xFF);
      box.ram[at + 1 + k] = byte;
      for (int nib : {byte >> 4, byte & 15}) samples.push_back((((nib ^ 8) - 8) * 256) >> 1);
    }
  }
  return samples;
}

// Voice 0 at `pitch` with direct GAIN $7F (level $7F0 from its first envelope sample), FLG live.
void voiceSetup(DspBox &box, uint16_t pitch) {
  dsp_write(box.dsp, 0x6C, 0x20);
  dsp_write(box.dsp, 0x02, static_cast<uint8_t>(pitch));
  dsp_write(box.dsp, 0x03, static_cast<uint8_t>(pitch >> 8));
  dsp_write(box.dsp, 0x05, 0x00);
  dsp_write(box.dsp, 0x07, 0x7F);
}

// Keys are latched on every other sample, the first of them the second sample after reset
// (dsp_cycle call 1); a KON written before it is taken there.
const int kKeySample = 1;
const int kFirstSound = kKeySample + 6;

// ---- sample pipeline ----

TEST(DspPipeline, KeyOnFillsTheRingWithoutSteppingAndPlaysFromTheStart) {
  const uint16_t kPitches[] = {0x1000, 0x0C37, 0x2F00, 0x3FFF, 0x0123};
  for (uint16_t pitch : kPitches) {
    SCOPED_TRACE(testing::Message() << "pitch " << pitch);
    DspBox box;
    std::vector<int> s = placeSource(box, 3, 0x03);  // 48 samples, looping to the start
    voiceSetup(box, pitch);
    dsp_write(box.dsp, 0x4C, 0x01);
    DspVoice &v = box.voice(0);
    for (int n = 0; n < kFirstSound; n++) {
      box.run(1);
      ASSERT_EQ(v.voiceOut, 0) << "silent during the key-on delay, sample " << n;
    }
    // The five silent samples decoded the first 12 samples into the ring and left the position 0.
    EXPECT_EQ(v.pitchCounter, 0);
    EXPECT_EQ(v.bufferPos, 0);
    for (int k = 0; k < 12; k++) EXPECT_EQ(v.decodeBuffer[k], s[k]) << "ring slot " << k;
    for (int n = kFirstSound; n < kFirstSound + 400; n++) {
      box.run(1);
      // Interpolated at the position reached by the steps of the samples before this one.
      const uint32_t a = static_cast<uint32_t>(n - kFirstSound) * pitch;
      const size_t k = a >> 12;
      const int i = (a >> 4) & 0xFF;
      auto at = [&](size_t j) { return s[(k + j) % s.size()]; };
      const int want = voiceOut(gauss(at(0), at(1), at(2), at(3), i), 0x7F0);
      ASSERT_EQ(v.voiceOut, want) << "sample " << n;
    }
  }
}

TEST(DspPipeline, EndWithoutLoopSilencesWhenTheDecoderReachesIt) {
  for (uint16_t pitch : {0x1000, 0x0800, 0x2400}) {
    SCOPED_TRACE(testing::Message() << "pitch " << pitch);
    DspBox box;
    placeSource(box, 2, 0x01);  // the second block ends without loop
    voiceSetup(box, pitch);
    dsp_write(box.dsp, 0x7C, 0x00);
    dsp_write(box.dsp, 0x4C, 0x01);
    // The decoder finishes the first block with its fourth group (samples 12-15), decoded on the
    // first sample whose position has reached 4 x $1000; it reads the end block's header on the
    // next sample, which still sounds at the old level, and the voice is silent from the one after.
    int fourth = kFirstSound;
    while (static_cast<uint32_t>(fourth - kFirstSound) * pitch < 0x4000) fourth++;
    const int lastSound = fourth + 1;
    for (int n = 0; n < lastSound + 40; n++) {
      box.run(1);
      if (n == lastSound) {
        ASSERT_NE(box.voice(0).voiceOut, 0) << "sample " << n;
      }
      if (n > lastSound) {
        ASSERT_EQ(box.voice(0).voiceOut, 0) << "sample " << n;
        ASSERT_EQ(box.voice(0).envelopeState, kDspEnvRelease);
      }
    }
    EXPECT_EQ(dsp_read(box.dsp, 0x7C) & 1, 1) << "ENDX once the decoder passed the end block";
  }
}

TEST(DspPipeline, NoiseStepsBeforeTheVoicesUseIt) {
  DspBox box;
  placeSource(box, 1, 0x03);
  voiceSetup(box, 0x1000);
  dsp_write(box.dsp, 0x6C, 0x20 | 31);  // noise every sample
  dsp_write(box.dsp, 0x3D, 0x01);
  dsp_write(box.dsp, 0x4C, 0x01);
  Lfsr lfsr;
  for (int n = 0; n < 200; n++) {
    const int16_t noise = lfsr.step();  // the step of this sample
    box.run(1);
    if (n >= kFirstSound) {
      ASSERT_EQ(box.voice(0).voiceOut, voiceOut(noise, 0x7F0)) << "sample " << n;
    }
  }
}

TEST(DspPipeline, KeyOnSamplesSeeEvenCounterValues) {
  // The counter starts at 0 and counts down once per sample, wrapping to 30,719; the key latch
  // falls on the samples where it is even. A KON written before any sample is taken on the first.
  for (int before : {0, 1, 2, 5, 30}) {
    SCOPED_TRACE(testing::Message() << "samples before the write " << before);
    DspBox box;
    box.run(before);
    dsp_write(box.dsp, 0x4C, 0x01);
    int taken = -1;
    for (int n = before; n < before + 4 && taken < 0; n++) {
      box.run(1);
      if (!(dsp_read(box.dsp, 0x7C) & 1)) taken = n;  // ENDX cleared by the key-on
    }
    const int counter = (30719 - taken % 30720 + 30720) % 30720;
    EXPECT_EQ(counter % 2, 0) << "taken on sample " << taken;
    EXPECT_LE(taken, before + 1);
  }
}

// ---- envelope ----

TEST(DspPipeline, DecayBecomesSustainOnTheComputedLevel) {
  // Sustain level 7 with decay rate 0 (every 64 samples): the first decay sample computes 2039,
  // whose top three bits are 7, so the mode turns to sustain at once; the level 2047 is kept, as
  // sustain rate 0 never stores.
  DspBox box;
  placeSource(box, 1, 0x03);
  voiceSetup(box, 0x1000);
  dsp_write(box.dsp, 0x05, 0x8F);  // ADSR, attack 15, decay 0
  dsp_write(box.dsp, 0x06, 0xE0);  // sustain level 7, sustain rate 0
  dsp_write(box.dsp, 0x4C, 0x01);
  box.run(kFirstSound + 1);  // attack: 1024, then 2047 and decay
  ASSERT_EQ(box.voice(0).envelope, 2047);
  ASSERT_EQ(box.voice(0).envelopeState, kDspEnvDecay);
  box.run(1);
  EXPECT_EQ(box.voice(0).envelopeState, kDspEnvSustain);
  box.run(300);
  EXPECT_EQ(box.voice(0).envelope, 2047);
}

// ---- keys ----

TEST(DspPipeline, KeyOnUnderKeyOffIsTakenAndReleasedAtLevelZero) {
  DspBox box;
  placeSource(box, 1, 0x03);
  voiceSetup(box, 0x1000);
  dsp_write(box.dsp, 0x4C, 0x01);
  box.run(40);
  ASSERT_EQ(box.voice(0).envelope, 0x7F0);
  dsp_write(box.dsp, 0x5C, 0x01);  // key-off: release, 8 less per sample
  box.run(2);
  ASSERT_EQ(box.voice(0).envelopeState, kDspEnvRelease);
  const int ramp = box.voice(0).envelope;
  ASSERT_GT(ramp, 0x700);
  ASSERT_EQ(dsp_read(box.dsp, 0x7C) & 1, 1) << "the looping sample has passed its end";
  dsp_write(box.dsp, 0x4C, 0x01);  // key-off still set
  box.run(3);                      // latched on one of the first two, silent from the next
  EXPECT_EQ(box.voice(0).envelope, 0) << "the key-on was taken: level 0 at once";
  EXPECT_EQ(dsp_read(box.dsp, 0x7C) & 1, 0) << "ENDX cleared by the key-on";
  for (int n = 0; n < 30; n++) {
    box.run(1);
    ASSERT_EQ(box.voice(0).voiceOut, 0) << "sample " << n;
  }
  EXPECT_EQ(box.voice(0).envelopeState, kDspEnvRelease);
}

// ---- pitch modulation ----

TEST(DspPipeline, ModulatedStepIsNotLimitedTo14Bits) {
  DspBox box;
  placeSource(box, 1, 0x03);
  voiceSetup(box, 0x1000);
  dsp_write(box.dsp, 0x4C, 0x03);
  dsp_write(box.dsp, 0x12, 0xFF);  // voice 1 at $3FFF, modulated by voice 0
  dsp_write(box.dsp, 0x13, 0x3F);
  dsp_write(box.dsp, 0x17, 0x7F);
  dsp_write(box.dsp, 0x2D, 0x02);
  box.run(kFirstSound);
  DspVoice &v1 = box.voice(1);
  int over = 0;
  for (int n = 0; n < 200; n++) {
    const int out0 = box.voice(0).voiceOut;  // replaced on the next sample before voice 1 reads it
    const uint16_t before = v1.pitchCounter;
    box.run(1);
    const int m = box.voice(0).voiceOut;
    const int step = 0x3FFF + (((m >> 4) * 0x3FFF) >> 10);
    // The position is masked to 14 bits when four samples are decoded, then stepped; it stops at
    // $7FFF.
    int want = (before >= 0x4000 ? before & 0x3FFF : before) + step;
    if (want > 0x7FFF) want = 0x7FFF;
    ASSERT_EQ(v1.pitchCounter, want) << "sample " << n << " out0 " << out0;
    over += step > 0x3FFF;
  }
  EXPECT_GT(over, 20) << "the source must push the step past $3FFF";
}

// ---- BRR filter 2 without saturation ----

TEST(DspPipeline, BrrFilter2Coefficients) {
  // Shift 0, nibbles 0: each sample is the filter alone, 2 p1 - 3 p1 / 32 - p2 + p2 / 16 at 15 bits
  // (each fraction rounded down), from p1 = 1000, p2 = 500: 2000 - 94 - 500 + 31 = 1437, then from
  // 1437 and 1000: 2874 - 135 - 1000 + 62 = 1801.
  DspBox box;
  DspVoice &v = box.voice(0);
  box.ram[0x1000] = 0x08;  // shift 0, filter 2
  v.brrAddress = 0x1000;
  v.brrOffset = 1;
  v.bufferPos = 0;
  v.decodeBuffer[10] = 500;   // p2
  v.decodeBuffer[11] = 1000;  // p1
  v.pitchCounter = 0x4000;    // four samples decode on the next sample
  box.run(1);
  EXPECT_EQ(v.decodeBuffer[0], 1437);
  EXPECT_EQ(v.decodeBuffer[1], 1801);
  EXPECT_EQ(v.bufferPos, 4);
  EXPECT_EQ(v.brrOffset, 3);
}

// ---- echo latches ----

TEST(DspPipeline, EchoLengthIsLatchedOnTheSampleAtPositionZero) {
  DspBox box;
  dsp_write(box.dsp, 0x6C, 0x20);
  dsp_write(box.dsp, 0x7D, 0x01);  // 512 samples
  box.run(1);                      // position 0: the length is taken here
  EXPECT_EQ(box.dsp->echoPosition, 1);
  box.run(510);
  EXPECT_EQ(box.dsp->echoPosition, 511);
  dsp_write(box.dsp, 0x7D, 0x02);  // written inside the pass: not taken at the wrap
  box.run(1);
  EXPECT_EQ(box.dsp->echoPosition, 0);
  box.run(1);  // the sample at position 0 takes 1024
  box.run(600);
  EXPECT_EQ(box.dsp->echoPosition, 601);
  dsp_write(box.dsp, 0x7D, 0x00);
  box.run(1023 - 601);
  EXPECT_EQ(box.dsp->echoPosition, 1023);
  box.run(1);
  EXPECT_EQ(box.dsp->echoPosition, 0);
  box.run(5);  // EDL 0 taken at position 0: one 4-byte sample
  EXPECT_EQ(box.dsp->echoPosition, 0);
}

// ---- older states ----

// A block saved by the earlier whole-block decoder has other bytes where the ring's position, the
// decoder's offset and the in-flight echo values now lie; loaded, they are brought into range.
// The buffer write (cycle 29) takes the echo-enabled voices at EON and VOL as they read then,
// although the output (cycle 27) mixed them two cycles before: a store between the two counts.
TEST(DspPipeline, EchoInputTakesEonAndVolumeStoredAfterTheOutput) {
  struct Case {
    const char *name;
    uint8_t eonBefore, volBefore;  // EON and voice 0's VOL(L) at the output
    uint8_t reg, val;              // the store between the output and the buffer write
    int8_t volAtWrite;             // voice 0's VOL(L) the buffer write must use (0: not in echo)
  };
  const Case kCases[] = {
      {"EON set", 0x00, 0x40, 0x4D, 0x01, 0x40},
      {"EON cleared", 0x01, 0x40, 0x4D, 0x00, 0},
      {"VOL changed", 0x01, 0x40, 0x00, 0x20, 0x20},
      {"no store", 0x01, 0x40, 0x0F, 0x00, 0x40},  // C0 only: the FIR result is read before
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    DspBox box;
    Dsp *d = box.dsp;
    dsp_write(d, 0x6C, 0x00);  // live, echo writes on, noise rate 0: the noise holds at $4000
    dsp_write(d, 0x3D, 0x01);  // voice 0 plays the noise
    dsp_write(d, 0x07, 0x7F);  // direct GAIN
    dsp_write(d, 0x00, c.volBefore);
    dsp_write(d, 0x4D, c.eonBefore);
    dsp_write(d, 0x6D, 0x80);  // buffer at $8000, EDL 0: one slot
    dsp_write(d, 0x4C, 0x01);
    box.run(12);
    memset(&box.ram[0x8000], 0x55, 4);
    dsp_runVoices(d);
    dsp_runFir(d);
    dsp_runOutput(d);
    dsp_write(d, c.reg, c.val);
    dsp_runEchoWrite(d);
    const int32_t out = box.voice(0).voiceOut;
    ASSERT_NE(out, 0);
    const int32_t want = ((out * c.volAtWrite) >> 6) & ~1;
    const int16_t got = static_cast<int16_t>(box.ram[0x8000] | box.ram[0x8001] << 8);
    EXPECT_EQ(got, want);
  }
}

// A state from before the ring of 12 holds other fields' bytes where the ring's indices and the
// pitch latch now are. The decoder fills four slots from the ring position, so a position must
// load as 0, 4 or 8; the fill puts 10 there. The latch of such a state (its byte 823 is 0) is PITCH.
TEST(DspPipeline, OlderStateBytesLoadIntoRange) {
  std::vector<uint8_t> block(kDspSaveBlockSize, 0);
  for (int v = 0; v < 8; v++) {
    uint8_t *voice = &block[128 + 86 * v];
    for (int k = 6; k < 44; k++) voice[k] = static_cast<uint8_t>(0x2A + 7 * k);  // old 19-sample buffer
    ASSERT_EQ(voice[32], 10);
    voice[0] = 0x34;  // PITCH $1v34
    voice[1] = static_cast<uint8_t>(0x10 + v);
    voice[2] = 0xFF;  // a 16-bit position
    voice[3] = 0xF0;
    voice[5] = 9;  // a key-on delay past the chip's five
  }
  block[838] = 0x34;  // the old pass countdown
  block[839] = 0x12;
  DspBox box;
  MemoryStateStream ms;
  state_stream_memory_init(&ms, block.data(), block.size(), false);
  dsp_saveload(box.dsp, &ms.base);
  ASSERT_FALSE(ms.failed);
  for (int i = 0; i < 8; i++) {
    const DspVoice &v = box.dsp->voices[i];
    SCOPED_TRACE(testing::Message() << "voice " << i);
    EXPECT_TRUE(v.bufferPos == 0 || v.bufferPos == 4 || v.bufferPos == 8) << int(v.bufferPos);
    EXPECT_TRUE(v.brrOffset >= 1 && v.brrOffset <= 7 && (v.brrOffset & 1)) << int(v.brrOffset);
    EXPECT_LE(v.pitchCounter, 0x7FFF);
    EXPECT_LE(v.keyOnDelay, kDspKeyOnDelay);
    EXPECT_EQ(v.pitchLatch, 0x1034 + 0x100 * i);
  }
  EXPECT_EQ(box.dsp->pad3[0] | box.dsp->pad3[1], 0);
  box.run(200);
}

// ---- the phases as the SPC700 sees them ----

// An SPC700 program whose instruction `at` starts at APU cycle `cycle` after reset: `head` runs
// first from cycle 0, NOPs (2 cycles) and at most one MOV X,dp (3 cycles) fill the gap.
std::vector<uint8_t> timed(const std::vector<uint8_t> &head, int headCycles, int cycle,
                           const std::vector<uint8_t> &at, const std::vector<uint8_t> &tail = {}) {
  std::vector<uint8_t> code = head;
  int gap = cycle - headCycles;
  EXPECT_TRUE(gap >= 0 && gap != 1) << "gap " << gap;
  if (gap % 2) {
    code.insert(code.end(), {0xF8, 0x00});
    gap -= 3;
  }
  for (; gap > 0; gap -= 2) code.push_back(0x00);
  code.insert(code.end(), at.begin(), at.end());
  code.insert(code.end(), tail.begin(), tail.end());
  code.insert(code.end(), {0x2F, 0xFE});  // BRA to itself
  return code;
}

// Runs `cycles` APU cycles from reset with the program at $0200, in one run or cycle by cycle.
struct ProgramRun {
  ApuBox box;
  ProgramRun(const std::vector<uint8_t> &code, int cycles, bool single) {
    box.load(0x0200, code);
    if (single) {
      for (int k = 0; k < cycles; k++) apu_cycle(box.apu);
    } else {
      apu_runCycles_native(box.apu, cycles);
    }
  }
};

// The key latch is measured at cycle 38 mod 64: a KON store starting there is taken there, one
// starting a cycle later waits for the next pair of samples.
TEST(ApuPhases, KeyOnLatchCycle) {
  const int kLatch = 38, kPair = 64;
  for (int cycle : {38, 39, 70, 101, 102, 103, 37}) {
    SCOPED_TRACE(testing::Message() << "KON store at cycle " << cycle);
    const int latch = cycle <= kLatch ? kLatch : kLatch + kPair * ((cycle - kLatch + kPair - 1) / kPair);
    std::vector<uint8_t> code = timed({0x8F, 0x4C, 0xF2}, 5, cycle, {0x8F, 0x01, 0xF3});
    for (bool single : {false, true}) {
      ProgramRun before(code, latch, single), after(code, latch + 1, single);
      EXPECT_EQ(dsp_read(before.box.dsp(), 0x7C) & 1, 1) << "not yet taken";
      EXPECT_EQ(dsp_read(after.box.dsp(), 0x7C) & 1, 0) << "taken at cycle " << latch;
    }
  }
}

// Timer 0's stage-1 tick is measured at cycle 40 mod 128: an enable starting there still counts it.
TEST(ApuPhases, TimerEnableCountsTheTickAtItsCycle) {
  const int kTick = 40, kPeriod = 128;
  for (int cycle : {40, 41, 100, 167, 168, 169}) {
    SCOPED_TRACE(testing::Message() << "enable at cycle " << cycle);
    const int tick = cycle <= kTick ? kTick : kTick + kPeriod * ((cycle - kTick + kPeriod - 1) / kPeriod);
    std::vector<uint8_t> code = timed({0x8F, 0x01, 0xFA}, 5, cycle, {0x8F, 0x01, 0xF1});
    for (bool single : {false, true}) {
      ProgramRun before(code, tick, single), after(code, tick + 1, single);
      EXPECT_EQ(before.box.apu->timers[0].counter, 0);
      EXPECT_EQ(after.box.apu->timers[0].counter, 1) << "the tick at cycle " << tick;
    }
  }
}

// A timer counter is read two cycles before the instruction that reads it: the read sees the
// stage-1 ticks up to three cycles before the instruction, and a step made in the two cycles
// after the read is counted after it (the read returns the count before the step and leaves the
// counter at 1). Timer 0 runs from cycle 5 with target 1, so its counter steps at cycle 40: a
// read instruction starting at 43 or later sees it; one starting earlier reads 0 (from 41 on with
// the step left in the counter), and a second read a few cycles later finds the step.
TEST(ApuPhases, TimerCounterReadTwoCyclesBeforeTheInstruction) {
  const int kTick = 40;
  const std::vector<uint8_t> head = {0x8F, 0x01, 0xFA, 0x8F, 0x01, 0xF1};  // 10 cycles
  struct Form {
    const char *name;
    std::vector<uint8_t> read;  // leaves 1 in A when the counter was seen non-zero, else 0
  } forms[] = {
      {"mov a,!abs", {0xE5, 0xFD, 0x00}},
      {"bbc dp", {0xE8, 0x00, 0x13, 0xFD, 0x02, 0xE8, 0x01}},  // MOV A,#0; BBC $FD.0,+2; MOV A,#1
  };
  // MOV $F4,A, then MOV A,$FD and MOV $F5,A: the second read comes 8 cycles after the first
  // instruction ends, long before the next tick at 168.
  const std::vector<uint8_t> tail = {0xC4, 0xF4, 0xE4, 0xFD, 0xC4, 0xF5};
  for (const Form &f : forms) {
    for (int start : {36, 37, 38, 39, 40, 41, 42, 43, 44, 45}) {
      SCOPED_TRACE(testing::Message() << f.name << " read instruction at cycle " << start);
      const bool bbc = f.read[0] == 0xE8;
      const int readStart = start;
      // The BBC form's MOV A,#0 (2 cycles) comes first.
      const int programStart = bbc ? start - 2 : start;
      std::vector<uint8_t> code = timed(head, 10, programStart, f.read, tail);
      const int first = kTick <= readStart - 3 ? 1 : 0;
      for (bool single : {false, true}) {
        ProgramRun r(code, 120, single);
        const char *how = single ? "single steps" : "one run";
        EXPECT_EQ(r.box.apu->outputPorts[0], first) << how;
        EXPECT_EQ(r.box.apu->outputPorts[1], 1 - first) << "the second read, " << how;
      }
    }
  }
}

// A polling loop on the counter ends on the first pass whose read instruction starts three
// cycles after the step or later. Single steps show the cycle; a long run that skips the idle
// passes must stand in the same state as the single steps at every cycle. The loop's reads fall
// from 4 cycles before the step to 6 after it, as the loop starts.
TEST(ApuPhases, TimerPollingLoopEndsOnAReadThreeCyclesAfterTheTick) {
  const int kTick = 40;
  for (int start : {10, 13, 20, 31, 33, 34, 35, 36, 37, 38, 39}) {
    SCOPED_TRACE(testing::Message() << "loop from cycle " << start);
    // MOV A,$FD (3 cycles) + BEQ back (4 taken, 2 not): 7 cycles a pass, the read at its start.
    std::vector<uint8_t> code = timed({0x8F, 0x01, 0xFA, 0x8F, 0x01, 0xF1}, 10, start, {0xE4, 0xFD, 0xF0, 0xFC},
                                      {0xC4, 0xF4});
    int read = start;
    while (!(kTick <= read - 3)) read += 7;
    const int store = read + 3 + 2;  // the MOV $F4,A after the loop
    ProgramRun before(code, store, true), after(code, store + 1, true);
    EXPECT_EQ(before.box.apu->outputPorts[0], 0);
    EXPECT_EQ(after.box.apu->outputPorts[0], 1);
    for (int end = start; end < store + 28; end++) {
      ProgramRun single(code, end, true), run(code, end, false);
      ASSERT_EQ(memcmp(&single.box.spc()->a, &run.box.spc()->a, kSpcSaveBlockSize), 0) << "cycle " << end;
      ASSERT_EQ(memcmp(single.box.apu->ram, run.box.apu->ram, kApuSaveBlockSize), 0) << "cycle " << end;
    }
  }
}

// The 4-bit counter wraps to 0 on its sixteenth step (timer 0, target 1: the tick at cycle
// 40 + 15 x 128 = 1960). A loop whose first read starts one or two cycles after that step reads the
// count before it, 15, and stops at once; one starting at the step or before it reads 15 as well;
// one starting three cycles after it reads 0 and polls until the next step at 2088, which its
// read sees from 2091. A run that skips the idle passes must agree with single steps throughout.
TEST(ApuPhases, TimerPollingLoopReadsTheCountBeforeAWrapJustMade) {
  const int kWrap = 1960, kNext = kWrap + 128;
  for (int delta : {-1, 0, 1, 2, 3}) {
    const int start = kWrap + delta;
    SCOPED_TRACE(testing::Message() << "loop from the wrap + " << delta);
    std::vector<uint8_t> code = timed({0x8F, 0x01, 0xFA, 0x8F, 0x01, 0xF1}, 10, start, {0xE4, 0xFD, 0xF0, 0xFC},
                                      {0xC4, 0xF4});
    int read = start;
    while (delta >= 3 && !(kNext <= read - 3)) read += 7;
    const int store = read + 3 + 2;
    ProgramRun before(code, store, true), after(code, store + 1, true);
    EXPECT_EQ(before.box.apu->outputPorts[0], 0);
    EXPECT_EQ(after.box.apu->outputPorts[0], delta >= 3 ? 1 : 15);
    for (int end = start; end < store + 28; end++) {
      ProgramRun single(code, end, true), run(code, end, false);
      ASSERT_EQ(memcmp(&single.box.spc()->a, &run.box.spc()->a, kSpcSaveBlockSize), 0) << "cycle " << end;
      ASSERT_EQ(memcmp(single.box.apu->ram, run.box.apu->ram, kApuSaveBlockSize), 0) << "cycle " << end;
    }
  }
}

// The rate counter from reset, as noise timed by an SPC700 program shows it: FLG is written at
// cycle 5, before the first sample (cycle 6). The counter reads 1 on sample 0 and 0 on sample 1
// (cycle 38, the first sample to latch keys), then wraps to 30,719: 1 - n on sample n, modulo
// 30,720. The noise steps before the voices on the samples where (counter + offset) % P == 0
// (offset 1040 for a factor 3, 536 for a factor 5): period 4 first on sample 1, period 3 on
// sample 0 (1 + 1040 = 1041), period 6 on sample 3, period 20 on sample 17.
TEST(ApuPhases, RateCounterReadsZeroOnTheFirstKeySample) {
  for (int rate : {28, 29, 26, 21, 31}) {  // periods 4, 3, 6, 20, 1
    SCOPED_TRACE(testing::Message() << "noise rate " << rate);
    const int period = kDspRateValues[rate];
    const int offset = period % 3 == 0 ? 1040 : period % 5 == 0 ? 536 : 0;
    ApuBox box;
    box.load(0x0200, {0x8F, 0x6C, 0xF2, 0x8F, static_cast<uint8_t>(0x20 | rate), 0xF3, 0x2F, 0xFE});
    Lfsr lfsr;
    int16_t want = box.dsp()->noiseSample;
    ASSERT_EQ(want, -16384);  // $4000
    int steps = 0;
    for (int n = 0; n < 200; n++) {
      // Sample n's voice pass comes at cycle 32 n + 6.
      apu_runCycles(box.apu, n == 0 ? 7 : 32);
      const int counter = ((1 - n) % 30720 + 30720) % 30720;
      if ((counter + offset) % period == 0) {
        want = lfsr.step();
        steps++;
      }
      ASSERT_EQ(box.dsp()->noiseSample, want) << "sample " << n;
    }
    EXPECT_GE(steps, 200 / period);
  }
}

// Each sample's step takes PITCH as it stood at chip cycle 22, 8 cycles before the voice pass
// (APU cycle 6 mod 32): a PITCHH store whose instruction starts 8 or more cycles before the pass is
// stepped with there; one starting 1-7 cycles before it (or on its cycle) waits a sample. Voice 0
// steps at PITCH $0100 until the store of $20 ($2000); the pass at cycle 102 and the next at 134
// show which it stepped with. A state saved between the store and the pass keeps the latch.
TEST(ApuPhases, PitchIsLatchedEightCyclesBeforeTheVoicePass) {
  const int kPass = 102;
  static const char *const kModes[] = {"one run", "single steps", "saved and loaded after it"};
  for (int delta : {-31, -9, -8, -7, -1, 0}) {
    const int store = kPass + delta;
    const int want = delta <= -8 ? 0x2000 : 0x0100;
    // A store on the pass's own cycle comes before the pass: no save falls between them.
    for (int mode = 0; mode < (delta < 0 ? 3 : 2); mode++) {
      SCOPED_TRACE(testing::Message() << "PITCHH store at pass " << delta << ", " << kModes[mode]);
      ApuBox box;
      dsp_write(box.dsp(), 0x03, 0x01);
      box.apu->dspAddress = 0x03;
      box.load(0x0200, timed({}, 0, store, {0x8F, 0x20, 0xF3}));
      ApuBox loaded;
      ApuBox *b = &box;
      if (mode == 1) {
        for (int k = 0; k < kPass; k++) apu_cycle(box.apu);
      } else if (mode == 0) {
        apu_runCycles(box.apu, kPass);
      } else {
        apu_runCycles(box.apu, store + 1);
        std::vector<uint8_t> buf(size_t{kApuSaveBlockSize} + kDspSaveBlockSize + kSpcSaveBlockSize);
        MemoryStateStream ms;
        state_stream_memory_init(&ms, buf.data(), buf.size(), true);
        apu_saveload(box.apu, &ms.base);
        apu_runCycles(loaded.apu, 100);  // a machine that has latched PITCH itself takes the load
        state_stream_memory_init(&ms, buf.data(), buf.size(), false);
        apu_saveload(loaded.apu, &ms.base);
        ASSERT_FALSE(ms.failed);
        b = &loaded;
        apu_runCycles(b->apu, kPass - store - 1);
      }
      // The position steps at the pass; at $4000 or past it the decoder first takes it back by $4000.
      const DspVoice &v = b->dsp()->voices[0];
      const int before = v.pitchCounter;
      mode == 1 ? apu_cycle(b->apu) : apu_runCycles(b->apu, 1);
      ASSERT_EQ(v.pitch, 0x2000) << "the store came";
      EXPECT_EQ(v.pitchCounter, (before & 0x3FFF) + want) << "the pass at cycle " << kPass;
      const int next = v.pitchCounter;
      for (int k = 0; k < 32; k++) apu_cycle(b->apu);
      EXPECT_EQ(v.pitchCounter, (next & 0x3FFF) + 0x2000) << "the pass at cycle " << kPass + 32;
    }
  }
}

// The echo unit across a sample, relative to the output (the cycle at which a frame enters the
// ring): the buffer read and FIR come five cycles before it and ESA is latched two cycles after
// it, for the next read.
struct EchoPhaseBox {
  static void setup(ApuBox &box) {
    Dsp *d = box.dsp();
    dsp_write(d, 0x6C, 0x20);  // live, echo writes off: the buffer is the test's
    dsp_write(d, 0x2C, 0x80);  // EVOL left -128: the output is -E
    dsp_write(d, 0x7F, 0x40);  // C7 = 64: E is the newest buffer sample, halved
    box.apu->ram[0x1001] = 0x40;  // the new buffer: left $4000
    box.apu->ram[0x0001] = 0x10;  // the old one at ESA 0: left $1000
    box.apu->dspAddress = 0x6D;
  }
};

TEST(ApuPhases, EchoStartIsLatchedTwoCyclesAfterTheOutput) {
  // Find the cycle at which the first frame enters the ring.
  int output = -1;
  {
    ApuBox box;
    box.load(0x0200, {0x2F, 0xFE});
    for (int k = 0; k < 64 && output < 0; k++) {
      apu_cycle(box.apu);
      if (box.dsp()->ringWrite) output = k;
    }
  }
  ASSERT_GE(output, 0);
  for (int delta : {0, 1, 2, 3, 4, 20}) {
    const int cycle = output + 32 + delta;
    SCOPED_TRACE(testing::Message() << "ESA store at output + " << delta);
    for (bool single : {false, true}) {
      ApuBox box;
      EchoPhaseBox::setup(box);
      box.load(0x0200, timed({}, 0, cycle, {0x8F, 0x10, 0xF3}));
      if (single) {
        for (int k = 0; k < 400; k++) apu_cycle(box.apu);
      } else {
        apu_runCycles_native(box.apu, 400);
      }
      // Frame m enters at output + 32 m. Latched at output + 32 + 2 (a store up to then), the new
      // start feeds the read 25 cycles later and so the frame at output + 64.
      const uint32_t first = delta <= 2 ? 2 : 3;
      for (uint32_t m = 1; m < 8; m++) {
        const int want = m >= first ? -(0x4000 >> 1) : -(0x1000 >> 1);
        EXPECT_EQ(box.dsp()->ring[m].left, want) << "frame " << m << (single ? " single" : " run");
      }
    }
  }
}

TEST(ApuPhases, EchoBufferReadFiveCyclesBeforeTheOutput) {
  int output = -1;
  {
    ApuBox box;
    box.load(0x0200, {0x2F, 0xFE});
    for (int k = 0; k < 64 && output < 0; k++) {
      apu_cycle(box.apu);
      if (box.dsp()->ringWrite) output = k;
    }
  }
  // MOV $0001,A (C5 01 00) with A = $30: stored at its first cycle.
  for (int delta : {-7, -6, -5, -4, -3}) {
    const int cycle = output + 64 + delta;
    SCOPED_TRACE(testing::Message() << "buffer store at output + " << delta);
    ApuBox box;
    EchoPhaseBox::setup(box);
    box.apu->dspAddress = 0;
    box.load(0x0200, timed({0xE8, 0x30}, 2, cycle, {0xC5, 0x01, 0x00}));
    apu_runCycles_native(box.apu, 400);
    const uint32_t first = delta <= -5 ? 2 : 3;
    for (uint32_t m = 1; m < 6; m++) {
      const int want = m >= first ? -(0x3000 >> 1) : -(0x1000 >> 1);
      EXPECT_EQ(box.dsp()->ring[m].left, want) << "frame " << m;
    }
  }
}

// A save made at any cycle of a sample, loaded into another APU, continues exactly as the
// original: the echo values in flight between the buffer read and the output travel with it.
TEST(ApuPhases, SaveAtEveryCycleOfASampleContinuesIdentically) {
  const size_t kSize = size_t{kApuSaveBlockSize} + size_t{kDspSaveBlockSize} + size_t{kSpcSaveBlockSize};
  for (int phase = 0; phase < 32; phase++) {
    SCOPED_TRACE(testing::Message() << "saved at cycle " << phase << " of 32");
    ApuBox a;
    Dsp *d = a.dsp();
    a.load(0x0200, {0x2F, 0xFE});
    dsp_write(d, 0x6C, 0x1C);  // live, echo writes on, noise
    dsp_write(d, 0x0C, 0x60);
    dsp_write(d, 0x1C, 0x60);
    dsp_write(d, 0x2C, 0x50);
    dsp_write(d, 0x3C, 0x50);
    dsp_write(d, 0x00, 0x40);
    dsp_write(d, 0x01, 0x40);
    dsp_write(d, 0x07, 0x7F);
    dsp_write(d, 0x3D, 0x01);
    dsp_write(d, 0x4D, 0x01);
    dsp_write(d, 0x6D, 0x80);
    dsp_write(d, 0x7D, 0x00);
    dsp_write(d, 0x0D, 0x50);
    dsp_write(d, 0x7F, 0x40);
    dsp_write(d, 0x4C, 0x01);
    apu_runCycles(a.apu, 3200 + phase);
    std::vector<uint8_t> buf(kSize);
    MemoryStateStream ms;
    state_stream_memory_init(&ms, buf.data(), buf.size(), true);
    apu_saveload(a.apu, &ms.base);
    ASSERT_FALSE(ms.failed);
    ApuBox b;
    state_stream_memory_init(&ms, buf.data(), buf.size(), false);
    apu_saveload(b.apu, &ms.base);
    ASSERT_FALSE(ms.failed);
    apu_runCycles(a.apu, 3000);
    apu_runCycles(b.apu, 3000);
    ASSERT_EQ(memcmp(a.apu->ram, b.apu->ram, kApuSaveBlockSize), 0) << "APU block";
    ASSERT_EQ(memcmp(&a.spc()->a, &b.spc()->a, kSpcSaveBlockSize), 0) << "SPC700 block";
    ASSERT_EQ(memcmp(a.dsp()->regs, b.dsp()->regs, kDspSaveBlockSize), 0) << "S-DSP block";
    bool loud = false;
    for (uint32_t m = 0; m < a.dsp()->ringWrite; m++) loud |= a.dsp()->ring[m].left != 0;
    EXPECT_TRUE(loud);
  }
}

}  // namespace
