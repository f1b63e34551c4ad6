// S-DSP: BRR decoding, envelopes, noise, echo and FIR, voices keyed on and off, and the output ring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/dsp.h"
#include "tests/machine/dsp_fixture.h"

namespace {

TEST(DspTables, GaussKnownValues) {
  EXPECT_EQ(kDspGaussValues[0], 0x000);
  EXPECT_EQ(kDspGaussValues[255], 0x172);  // the three weights of an unshifted sample
  EXPECT_EQ(kDspGaussValues[256], 0x176);
  EXPECT_EQ(kDspGaussValues[511], 0x519);
  for (int i = 0; i < 511; i++) ASSERT_LE(kDspGaussValues[i], kDspGaussValues[i + 1]) << i;
  // The four weights at any position add up to unity (2048) within the chip's rounding.
  for (int i = 0; i < 256; i++) {
    int sum = kDspGaussValues[i] + kDspGaussValues[255 - i] + kDspGaussValues[256 + i] + kDspGaussValues[511 - i];
    EXPECT_GE(sum, 2047) << i;
    EXPECT_LE(sum, 2049) << i;
  }
  EXPECT_EQ(kDspRateValues[0], 0);
  EXPECT_EQ(kDspRateValues[1], 2048);
  EXPECT_EQ(kDspRateValues[31], 1);
}

struct BrrCase {
  const char *name;
  uint8_t header;
  uint8_t data0;  // first byte: samples 0 and 1
  int16_t p1, p2;
  int16_t want0, want1;
};

// Values worked from the chip's decoder at 15-bit scale: (nibble << shift) >> 1, the filter on the
// last two samples, clamp to 16 bits, then the low 15 bits sign-extended.
const BrrCase kBrrCases[] = {
    {"shift 12, extremes", 0xC0, 0x78, 0, 0, 14336, -16384},
    {"shift 0 halves", 0x00, 0x1F, 0, 0, 0, -1},
    {"shift 13 and above: sign only", 0xD0, 0x7F, 0, 0, 0, -2048},
    {"filter 1 rounds down", 0x04, 0x00, 1000, 0, 937, 878},
    {"filter 2 clamps, then wraps", 0xC8, 0x70, 16000, 0, -1, -15002},
    {"filter 3", 0x0C, 0x00, 100, 50, 138, 0},
    {"negative clamp wraps to zero", 0xC8, 0x80, -16384, 16383, 0, 16384 - 1024},
};

// Four samples are decoded at a time, the filter reading the two samples before them in the ring.
TEST(DspBrr, ShiftsAndFilters) {
  for (const BrrCase &c : kBrrCases) {
    SCOPED_TRACE(c.name);
    DspBox box;
    DspVoice &v = box.voice(0);
    box.ram[0x1000] = c.header;
    box.ram[0x1001] = c.data0;
    v.brrAddress = 0x1000;
    v.brrOffset = 1;
    v.bufferPos = 4;
    v.decodeBuffer[3] = c.p1;
    v.decodeBuffer[2] = c.p2;
    v.pitchCounter = 0x4000;  // the next sample decodes four more
    box.run(1);
    EXPECT_EQ(v.decodeBuffer[4], c.want0);
    if (std::string(c.name) != "filter 3") {
      EXPECT_EQ(v.decodeBuffer[5], c.want1);
    }
    EXPECT_EQ(v.bufferPos, 8);
    EXPECT_EQ(v.brrAddress, 0x1000);
    EXPECT_EQ(v.brrOffset, 3);
  }
}

TEST(DspBrr, Filter3SecondSample) {
  DspBox box;
  DspVoice &v = box.voice(0);
  box.ram[0x1000] = 0x0C;
  v.brrAddress = 0x1000;
  v.brrOffset = 1;
  v.bufferPos = 0;
  v.decodeBuffer[11] = 100;  // the ring wraps: the two samples before slot 0
  v.decodeBuffer[10] = 50;
  v.pitchCounter = 0x4000;
  box.run(1);
  // 2*138 + (-13*138 >> 6) - 100 + (3*100 >> 4) = 276 - 29 - 100 + 18
  EXPECT_EQ(v.decodeBuffer[1], 165);
  EXPECT_EQ(v.previous1, v.decodeBuffer[3]);
  EXPECT_EQ(v.previous2, v.decodeBuffer[2]);
}

// After reset a voice's decoder stands where a key-on puts it: on the first data byte after the
// header of the block at its address ($0000). Voice 0, never keyed on, moves through that block at
// PITCH $2000 and has decoded its first 12 samples after 8 samples; voice 1, keyed on at once (taken
// on the second sample), fetches the same 12 in its key-on's silent start. Both must hold the same
// samples, and for filter 0 those of data bytes 1-6: (nibble << shift) >> 1 at 15 bits.
struct ResetDecoderCase {
  const char *name;
  uint8_t header;
};
const ResetDecoderCase kResetDecoderCases[] = {
    {"filter 0, shift 8", 0x80},
    {"filter 1, shift 11", 0xB4},
    {"filter 2, shift 10", 0xA8},
    {"filter 3, shift 12", 0xCC},
};

TEST(DspBrr, DecoderAfterResetReadsWhatAKeyOnReads) {
  for (const ResetDecoderCase &c : kResetDecoderCases) {
    SCOPED_TRACE(c.name);
    DspBox box;
    box.source(0x0000, 0x0000);
    box.ram[0] = c.header;
    for (int k = 1; k < 9; k++) box.ram[k] = static_cast<uint8_t>(0x1D * k + 0x4B);
    dsp_write(box.dsp, 0x03, 0x20);  // voice 0: PITCH $2000
    dsp_write(box.dsp, 0x4C, 0x02);
    box.run(8);
    const DspVoice &never = box.voice(0), &keyed = box.voice(1);
    ASSERT_EQ(keyed.keyOnDelay, 0) << "the key-on's fetch is over";
    for (int k = 0; k < 12; k++) EXPECT_EQ(never.decodeBuffer[k], keyed.decodeBuffer[k]) << "sample " << k;
    if ((c.header & 0x0C) == 0) {
      const int shift = c.header >> 4;
      for (int k = 0; k < 12; k++) {
        const uint8_t byte = box.ram[1 + k / 2];
        const int nibble = static_cast<int8_t>(static_cast<uint8_t>(k & 1 ? byte << 4 : byte & 0xF0)) >> 4;
        EXPECT_EQ(never.decodeBuffer[k], (nibble * (1 << shift)) >> 1) << "sample " << k;
      }
    }
  }
}

// Puts voice 0 into a known envelope state and steps it one sample at a time.
struct EnvCase {
  const char *name;
  uint8_t adsr1, adsr2, gain;
  uint8_t startState;
  uint16_t startEnv;
  std::vector<uint16_t> want;  // envelope after each sample
};

const EnvCase kEnvCases[] = {
    {"GAIN direct", 0x00, 0x00, 0x40, kDspEnvSustain, 0, {1024, 1024}},
    {"GAIN linear decrease", 0x00, 0x00, 0x9F, kDspEnvSustain, 100, {68, 36, 4, 0, 0}},
    {"GAIN exponential decrease", 0x00, 0x00, 0xBF, kDspEnvSustain, 2047, {2039, 2031, 2023}},
    {"GAIN exponential decrease near 0", 0x00, 0x00, 0xBF, kDspEnvSustain, 2, {1, 0, 0}},
    {"GAIN linear increase", 0x00, 0x00, 0xDF, kDspEnvSustain, 2000, {2032, 2047, 2047}},
    {"GAIN bent increase", 0x00, 0x00, 0xFF, kDspEnvSustain, 1500, {1532, 1564, 1572, 1580}},
    // Rate 30 steps on the even counter values, the second sample after reset first. The level
    // computed on the first sample (1552) is not stored but bends the line: the stored 1520 gains 8.
    {"GAIN bent increase bends on the unstored level", 0x00, 0x00, 0xFE, kDspEnvSustain, 1520,
     {1520, 1528, 1528, 1536}},
    {"GAIN rate 0 never steps", 0x00, 0x00, 0x80, kDspEnvSustain, 500, {500, 500}},
    {"ADSR sustain rate 31 decays exponentially", 0x80, 0x1F, 0x00, kDspEnvSustain, 1000, {996, 992, 988}},
    {"ADSR release subtracts 8", 0x80, 0x00, 0x00, kDspEnvRelease, 20, {12, 4, 0, 0}},
};

TEST(DspEnvelope, EachMode) {
  for (const EnvCase &c : kEnvCases) {
    SCOPED_TRACE(c.name);
    DspBox box;
    dsp_write(box.dsp, 0x6C, 0x20);
    dsp_write(box.dsp, 0x05, c.adsr1);
    dsp_write(box.dsp, 0x06, c.adsr2);
    dsp_write(box.dsp, 0x07, c.gain);
    DspVoice &v = box.voice(0);
    v.envelopeState = c.startState;
    v.envelope = c.startEnv;
    for (size_t k = 0; k < c.want.size(); k++) {
      box.run(1);
      EXPECT_EQ(v.envelope, c.want[k]) << "sample " << k;
    }
  }
}

// A key-on is taken on the second sample after reset (the first that latches keys), and the voice
// is held silent for the five samples the chip spends fetching its first 12 samples; the envelope
// steps first on the last of them. ENVX shows the level each sample was made with.
TEST(DspEnvelope, AttackRate15ReachesDecayInTwoSamples) {
  DspBox box;
  box.source(0x1000, 0x1000);
  box.ram[0x1000] = 0x03;
  dsp_write(box.dsp, 0x6C, 0x20);
  dsp_write(box.dsp, 0x05, 0x8F);  // ADSR, attack 15, decay 0
  dsp_write(box.dsp, 0x06, 0xE0);  // sustain level 7
  dsp_write(box.dsp, 0x4C, 0x01);
  box.run(1 + kDspKeyOnDelay + 1);
  EXPECT_EQ(dsp_read(box.dsp, 0x08), 0);  // ENVX
  EXPECT_EQ(box.voice(0).envelope, 1024);
  box.run(1);
  EXPECT_EQ(dsp_read(box.dsp, 0x08), 1024 >> 4);
  EXPECT_EQ(box.voice(0).envelopeState, kDspEnvDecay);
  box.run(1);
  EXPECT_EQ(dsp_read(box.dsp, 0x08), 2047 >> 4);
  // The first decay sample computes 2039, whose top three bits are the sustain level 7.
  EXPECT_EQ(box.voice(0).envelopeState, kDspEnvSustain);
}

// The chip's one rate counter steps a rate of period P on the counter values where
// (counter + offset) % P is 0; the offset is 1040 for periods with a factor 3, 536 for those with a
// factor 5, else 0.
bool chipRateStepsAtCounter(int counter, int period) {
  int offset = period % 3 == 0 ? 1040 : period % 5 == 0 ? 536 : 0;
  return (counter + offset) % period == 0;
}
// It counts down once per sample and wraps from 0 to 30,719; it reads 1 on the first sample after
// reset and 0 on the second (the first that latches keys), so 1 - n on sample n, modulo 30,720.
bool chipRateSteps(int sample, int period) {
  return chipRateStepsAtCounter(((1 - sample) % 30720 + 30720) % 30720, period);
}

// The envelopes' rate test, taken apart into low bits and an odd factor, agrees with the chip's
// rule at every counter value for every rate number (rate 0 never steps).
TEST(DspEnvelope, RateTestAtEveryCounterValue) {
  for (uint32_t rate = 0; rate < 32; rate++) {
    SCOPED_TRACE(testing::Message() << "rate " << rate);
    const int period = kDspRateValues[rate];
    int steps = 0;
    for (int counter = 0; counter < 30720; counter++) {
      const bool want = period != 0 && chipRateStepsAtCounter(counter, period);
      steps += want;
      ASSERT_EQ(dsp_rateFires(static_cast<uint16_t>(counter), rate), want) << "counter " << counter;
    }
    EXPECT_EQ(steps, period ? 30720 / period : 0);
  }
}

TEST(DspEnvelope, SlowAttackThenDecayToSustain) {
  DspBox box;
  box.source(0x1000, 0x1000);
  box.ram[0x1000] = 0x03;
  dsp_write(box.dsp, 0x6C, 0x20);
  dsp_write(box.dsp, 0x05, 0xFA);  // attack 10 (a step every 20 samples), decay 7 (every 2)
  dsp_write(box.dsp, 0x06, 0x60);  // sustain level 3: leaves decay at a computed level of 768..1023
  dsp_write(box.dsp, 0x4C, 0x01);  // taken on sample 1; the envelope runs from sample 6
  DspVoice &v = box.voice(0);
  // The steps fall where the chip's counter says, not 20 samples after the key-on: the attack's
  // period 20 (a factor 5) steps where (1 - n + 536) % 20 == 0, on samples 17, 37, 57... Each
  // sample computes the next level and moves the mode on it; the level is stored on the rate's
  // samples.
  int env = 0, state = kDspEnvAttack;
  for (int n = 0; n < 4000; n++) {
    box.run(1);
    if (n >= 1 + kDspKeyOnDelay) {
      int e = env;
      int period;
      if (state == kDspEnvAttack) {
        e += 32;
        period = 20;
      } else {
        e -= ((e - 1) >> 8) + 1;
        period = state == kDspEnvDecay ? 2 : 0;
      }
      if (state == kDspEnvDecay && (e >> 8) == 3) state = kDspEnvSustain;
      if (e > 2047) {
        e = 2047;
        if (state == kDspEnvAttack) state = kDspEnvDecay;
      }
      if (period && chipRateSteps(n, period)) env = e;
    }
    ASSERT_EQ(v.envelope, env) << "sample " << n;
    ASSERT_EQ(v.envelopeState, state) << "sample " << n;
  }
  EXPECT_EQ(state, kDspEnvSustain);
}

// The chip's 15-bit noise generator: bit 14 takes bit 0 xor bit 1, the rest shift right.
TEST(DspNoise, SequenceMatchesTheLfsr) {
  DspBox box;
  dsp_write(box.dsp, 0x6C, 0x20 | 31);  // a step every sample
  uint16_t lfsr = 0x4000;
  for (int k = 0; k < 300; k++) {
    box.run(1);
    uint16_t bit = (lfsr ^ (lfsr >> 1)) & 1;
    lfsr = static_cast<uint16_t>((lfsr >> 1) | (bit << 14));
    int16_t want = static_cast<int16_t>(lfsr & 0x4000 ? lfsr - 0x8000 : lfsr);
    ASSERT_EQ(box.dsp->noiseSample, want) << "step " << k;
  }
  dsp_write(box.dsp, 0x6C, 0x20);  // rate 0: the value holds
  int16_t held = box.dsp->noiseSample;
  box.run(50);
  EXPECT_EQ(box.dsp->noiseSample, held);
}

// Noise steps on the chip's one rate counter too, not on a count of its own from the FLG write:
// period 6 where (1 - n + 1040) % 6 == 0 (samples 9, 15, 21...), periods 20 and 40 where
// (1 - n + 536) is a multiple (samples 17, 37... and 17, 57...).
TEST(DspNoise, StepsOnTheChipsRateCounter) {
  for (int rate : {26, 21, 18}) {  // periods 6 (factor 3), 20 (factor 5), 40 (factor 5)
    SCOPED_TRACE(testing::Message() << "rate " << rate);
    DspBox box;
    box.run(7);  // the FLG write comes part of the way into the counter's cycle
    dsp_write(box.dsp, 0x6C, static_cast<uint8_t>(0x20 | rate));
    int steps = 0;
    for (int n = 7; n < 400; n++) {
      int16_t before = box.dsp->noiseSample;
      box.run(1);
      bool stepped = box.dsp->noiseSample != before;
      steps += stepped;
      ASSERT_EQ(stepped, chipRateSteps(n, kDspRateValues[rate])) << "sample " << n;
    }
    EXPECT_GT(steps, 8);
  }
}

TEST(DspEcho, WritesFeedbackIntoTheBufferAndWrapsAt16Bits) {
  DspBox box;
  dsp_write(box.dsp, 0x6C, 0x00);
  dsp_write(box.dsp, 0x6D, 0xFF);  // buffer at $FF00: its samples run past $FFFF into $0000
  dsp_write(box.dsp, 0x7D, 0x01);
  dsp_write(box.dsp, 0x0D, 0x40);  // feedback 64/128
  dsp_write(box.dsp, 0x7F, 0x40);  // C7 = 64: the FIR passes the newest (halved) sample at 64/64
  box.run(1);  // ESA and EDL are latched after this sample's buffer write, at position 0
  // Position 64 lies at $FF00 + 256 = $0000.
  box.run(63);
  ASSERT_EQ(box.dsp->echoPosition, 64);
  box.ram[0x0000] = 0x00;  // left 4096, right -4096 at the wrapped address
  box.ram[0x0001] = 0x10;
  box.ram[0x0002] = 0x00;
  box.ram[0x0003] = 0xF0;
  box.run(1);
  // The chip reads the sample halved (2048), the FIR gives 64 x 2048 >> 6 = 2048, and with no voice
  // feeding the echo the new buffer sample is the feedback alone: 2048 x 64 >> 7 = 1024 (bit 0 clear).
  EXPECT_EQ(box.ram[0x0000], 0x00);
  EXPECT_EQ(box.ram[0x0001], 0x04);
  EXPECT_EQ(box.ram[0x0002], 0x00);
  EXPECT_EQ(box.ram[0x0003], 0xFC);
}

struct FirBox : DspBox {
  FirBox() {
    dsp_write(dsp, 0x6C, 0x20);  // echo writes off: the test owns the buffer
    dsp_write(dsp, 0x6D, 0x20);  // buffer at $2000, one sample long (EDL 0)
    dsp_write(dsp, 0x2C, 0x80);  // echo volume -128: the output is exactly -E
    dsp_write(dsp, 0x3C, 0x80);
    run(1);  // the echo unit latches ESA after its first buffer write
  }
  void coefficients(const int8_t (&c)[8]) {
    for (int k = 0; k < 8; k++) dsp_write(dsp, static_cast<uint8_t>(k << 4 | 0x0F), static_cast<uint8_t>(c[k]));
  }
  // Puts x in the buffer, runs a sample and returns the echo output E the chip mixed.
  int echoOf(int16_t x) {
    ram[0x2000] = static_cast<uint8_t>(x);
    ram[0x2001] = static_cast<uint8_t>(x >> 8);
    ram[0x2002] = ram[0x2000];
    ram[0x2003] = ram[0x2001];
    uint32_t w = dsp->ringWrite;
    run(1);
    return -frame(w).left;
  }
};

TEST(DspEcho, FirImpulseResponseTakesC7ForTheNewestSample) {
  FirBox box;
  const int8_t c[8] = {10, 20, 30, 40, 50, 60, 70, -80};
  box.coefficients(c);
  // The chip halves each buffer sample (16000 -> 8000); tap k of sample n-j is C[7-j] x 8000 >> 6.
  EXPECT_EQ(box.echoOf(16000), -80 * 8000 / 64);
  for (int j = 1; j <= 7; j++) EXPECT_EQ(box.echoOf(0), c[7 - j] * 8000 / 64) << "delay " << j;
  EXPECT_EQ(box.echoOf(0), 0);
}

TEST(DspEcho, FirFirstSevenTapsWrapBeforeTheEighth) {
  FirBox box;
  const int8_t c[8] = {127, 127, 127, 127, 127, 127, 127, 0};
  box.coefficients(c);
  int e = 0;
  for (int k = 0; k < 8; k++) e = box.echoOf(32766);
  const int term = 127 * 16383 / 64;  // each tap
  int wrapped = (7 * term) % 65536;
  if (wrapped > 32767) wrapped -= 65536;
  EXPECT_EQ(e, wrapped & ~1);
  EXPECT_NE(e, 32766);  // what clamping alone would give
}

// A looping BRR square wave of 8 high and 8 low samples.
struct SquareBox : DspBox {
  explicit SquareBox(uint16_t pitch) {
    source(0x1000, 0x1000);
    ram[0x1000] = 0xC3;  // shift 12, filter 0, end + loop
    for (int k = 1; k <= 4; k++) ram[0x1000 + k] = 0x77;
    for (int k = 5; k <= 8; k++) ram[0x1000 + k] = 0x99;
    dsp_write(dsp, 0x6C, 0x20);
    dsp_write(dsp, 0x0C, 0x7F);
    dsp_write(dsp, 0x1C, 0x7F);
    dsp_write(dsp, 0x00, 0x7F);
    dsp_write(dsp, 0x01, 0x7F);
    dsp_write(dsp, 0x02, static_cast<uint8_t>(pitch));
    dsp_write(dsp, 0x03, static_cast<uint8_t>(pitch >> 8));
    dsp_write(dsp, 0x05, 0x00);
    dsp_write(dsp, 0x07, 0x7F);  // direct GAIN: full level at once
    dsp_write(dsp, 0x4C, 0x01);
  }
  std::vector<int> risingEdges(int samples) {
    std::vector<int> edges;
    uint32_t start = dsp->ringWrite;
    run(samples);
    for (int k = 1; k < samples; k++)
      if (frame(start + k - 1).left < 0 && frame(start + k).left >= 0) edges.push_back(k);
    return edges;
  }
};

TEST(DspVoice, SquareWavePeriodFollowsPitch) {
  struct { uint16_t pitch; int period; } cases[] = {{0x1000, 16}, {0x0800, 32}, {0x2000, 8}, {0x0400, 64}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "pitch " << c.pitch);
    SquareBox box(c.pitch);
    std::vector<int> edges = box.risingEdges(600);
    ASSERT_GE(edges.size(), 4u);
    for (size_t k = 2; k < edges.size(); k++) EXPECT_EQ(edges[k] - edges[k - 1], c.period);
  }
}

TEST(DspVoice, KeyOffRampsDownBy8PerSample) {
  SquareBox box(0x1000);
  box.run(100);
  ASSERT_EQ(box.voice(0).envelope, 0x7F * 16);
  dsp_write(box.dsp, 0x5C, 0x01);
  box.run(1);  // taken on the next key-latching sample at the latest
  if (box.voice(0).envelope == 0x7F * 16) box.run(1);
  uint16_t env = box.voice(0).envelope;
  EXPECT_EQ(env, 0x7F * 16 - 8);
  for (int k = 1; k < 10; k++) {
    box.run(1);
    EXPECT_EQ(box.voice(0).envelope, env - 8 * k);
    EXPECT_EQ(box.dsp->regs[0x08], (env - 8 * (k - 1)) >> 4);  // ENVX: the level before the step
  }
  box.run(300);
  EXPECT_EQ(box.voice(0).envelope, 0);
  uint32_t w = box.dsp->ringWrite;
  box.run(20);
  for (uint32_t k = 0; k < 20; k++) EXPECT_EQ(box.frame(w + k).left, 0);
}

TEST(DspVoice, PitchModulationFromThePreviousVoice) {
  SquareBox box(0x1000);
  dsp_write(box.dsp, 0x12, 0x00);  // voice 1, pitch $1000, modulated by voice 0
  dsp_write(box.dsp, 0x13, 0x10);
  dsp_write(box.dsp, 0x2D, 0x02);
  box.run(40);
  for (int k = 0; k < 64; k++) {
    uint16_t before = box.voice(1).pitchCounter;
    box.run(1);
    // The chip scales the pitch by the previous voice's full-scale output: P + ((out >> 5) x P >> 10),
    // after masking the position to 14 bits when it decoded four samples.
    int full = 2 * box.voice(0).voiceOut;
    int step = 0x1000 + (((full >> 5) * 0x1000) >> 10);
    int want = (before >= 0x4000 ? before & 0x3FFF : before) + step;
    EXPECT_EQ(box.voice(1).pitchCounter, want) << "sample " << k;
  }
}

TEST(DspKeys, EndxAfterResetWriteAndKeyOn) {
  DspBox box;
  EXPECT_EQ(dsp_read(box.dsp, 0x7C), 0xFF);
  dsp_write(box.dsp, 0x7C, 0x5A);
  EXPECT_EQ(dsp_read(box.dsp, 0x7C), 0x00);

  DspBox keyed;
  keyed.source(0x1000, 0x1000);
  keyed.ram[0x1000] = 0x03;
  dsp_write(keyed.dsp, 0x6C, 0x20);
  dsp_write(keyed.dsp, 0x4C, 0x04);
  keyed.run(2);
  // A driver polling ENDX after KON must see the voice running.
  EXPECT_EQ(dsp_read(keyed.dsp, 0x7C), 0xFB);
}

// The chip decodes up to 12 samples ahead of what it plays and mutes a voice as soon as the decoder
// reaches the header of a last block without loop; ENDX is set when the decoder passes its end.
TEST(DspKeys, EndWithoutLoopSilencesAndSetsEndx) {
  DspBox box;
  box.source(0x1000, 0x1000);
  box.ram[0x1000] = 0xC0;  // a plain block
  box.ram[0x1009] = 0xC1;  // end, no loop
  for (int k = 1; k <= 8; k++) box.ram[0x1000 + k] = box.ram[0x1009 + k] = 0x77;
  dsp_write(box.dsp, 0x6C, 0x20);
  dsp_write(box.dsp, 0x7C, 0x00);
  dsp_write(box.dsp, 0x02, 0x00);
  dsp_write(box.dsp, 0x03, 0x10);  // one source sample per output sample
  dsp_write(box.dsp, 0x07, 0x7F);
  dsp_write(box.dsp, 0x4C, 0x01);
  // Key-on taken on sample 1, first sound on sample 7 at position 0; samples 12-15 are decoded on
  // sample 11, the second block's header is read on sample 12 (still heard), and its four groups
  // are decoded on samples 15, 19, 23 and 27.
  box.run(12);
  EXPECT_EQ(dsp_read(box.dsp, 0x7C) & 1, 0);
  EXPECT_GT(box.voice(0).envelope, 0);
  box.run(1);
  EXPECT_NE(box.voice(0).voiceOut, 0);
  EXPECT_EQ(box.voice(0).envelope, 0);
  EXPECT_EQ(box.voice(0).envelopeState, kDspEnvRelease);
  box.run(14);
  EXPECT_EQ(dsp_read(box.dsp, 0x7C) & 1, 0);
  box.run(1);
  EXPECT_EQ(dsp_read(box.dsp, 0x7C) & 1, 1);

  // A sample of one block without loop is never heard at all.
  DspBox one;
  one.source(0x1000, 0x1000);
  one.ram[0x1000] = 0xC1;
  for (int k = 1; k <= 8; k++) one.ram[0x1000 + k] = 0x77;
  dsp_write(one.dsp, 0x6C, 0x20);
  dsp_write(one.dsp, 0x7C, 0x00);
  dsp_write(one.dsp, 0x03, 0x10);
  dsp_write(one.dsp, 0x07, 0x7F);
  dsp_write(one.dsp, 0x4C, 0x01);
  for (int n = 0; n < 40; n++) {
    one.run(1);
    ASSERT_EQ(one.voice(0).voiceOut, 0) << "sample " << n;
  }
  EXPECT_EQ(dsp_read(one.dsp, 0x7C) & 1, 1);
}

TEST(DspKeys, KeyOnCancelledAndBlockedByKeyOff) {
  DspBox box;
  box.source(0x1000, 0x1000);
  box.ram[0x1000] = 0x03;
  box.run(1);  // the soft reset after power-on puts every voice in release
  dsp_write(box.dsp, 0x6C, 0x20);
  dsp_write(box.dsp, 0x05, 0x8F);
  dsp_write(box.dsp, 0x4C, 0x01);
  dsp_write(box.dsp, 0x4C, 0x00);  // rewritten with the bit clear before the next key sample
  box.run(10);
  EXPECT_EQ(dsp_read(box.dsp, 0x08), 0);

  // A key-on written under key-off is taken at level 0 and put back to release: clearing key-off
  // later does not start the voice.
  dsp_write(box.dsp, 0x5C, 0x01);
  dsp_write(box.dsp, 0x4C, 0x01);
  box.run(10);
  EXPECT_EQ(dsp_read(box.dsp, 0x08), 0);
  dsp_write(box.dsp, 0x5C, 0x00);
  box.run(20);
  EXPECT_EQ(dsp_read(box.dsp, 0x08), 0);
  // A fresh key-on after key-off is cleared plays.
  dsp_write(box.dsp, 0x4C, 0x01);
  box.run(10);
  EXPECT_EQ(dsp_read(box.dsp, 0x08), 2047 >> 4);
}

TEST(DspKeys, SilentUntilFlgIsWritten) {
  SquareBox box(0x1000);
  dsp_write(box.dsp, 0x6C, 0xE0);  // soft reset and mute, as after reset
  uint32_t w = box.dsp->ringWrite;
  box.run(64);
  for (uint32_t k = 0; k < 64; k++) ASSERT_EQ(box.frame(w + k).left, 0);
  dsp_write(box.dsp, 0x6C, 0x20);
  dsp_write(box.dsp, 0x4C, 0x01);
  w = box.dsp->ringWrite;
  box.run(64);
  bool sound = false;
  for (uint32_t k = 0; k < 64; k++) sound |= box.frame(w + k).left != 0;
  EXPECT_TRUE(sound);
}

TEST(DspRing, FillsAndStaysFull) {
  DspBox box;
  box.run(9000);
  EXPECT_EQ(dsp_available(box.dsp), 8192u);
  box.run(10);
  EXPECT_EQ(dsp_available(box.dsp), 8192u);
}

TEST(DspRing, Consumers) {
  DspBox box;
  for (uint32_t k = 0; k < 3000; k++) box.dsp->ring[k] = {static_cast<int16_t>(k), static_cast<int16_t>(-static_cast<int>(k))};
  box.dsp->ringWrite = 3000;
  EXPECT_EQ(dsp_trimSamples(box.dsp, 2136), 864u);
  EXPECT_EQ(dsp_available(box.dsp), 2136u);
  int16_t l, r;
  dsp_peek(box.dsp, 0, &l, &r);
  EXPECT_EQ(l, 864);  // the oldest frames went
  EXPECT_EQ(r, -864);
  int16_t out[8];
  EXPECT_EQ(dsp_getSamples(box.dsp, out, 4), 4);
  EXPECT_EQ(out[0], 864);
  EXPECT_EQ(out[7], -867);
  EXPECT_EQ(dsp_getSamples(box.dsp, out, 0), 0);
  dsp_advance(box.dsp, 100000);
  EXPECT_EQ(dsp_available(box.dsp), 0u);
  EXPECT_EQ(dsp_getSamples(box.dsp, out, 4), 0);

  dsp_output_ring_set_write(box.dsp, box.dsp->ringRead - 5);
  EXPECT_EQ(box.dsp->ringWrite, box.dsp->ringRead);
  dsp_output_ring_set_write(box.dsp, box.dsp->ringRead + 7);
  EXPECT_EQ(dsp_available(box.dsp), 7u);
  EXPECT_EQ(dsp_output_ring_write(nullptr), 0u);
}

TEST(DspRing, SuppressedOutputAddsNothing) {
  DspBox box;
  dsp_set_output_suppressed(box.dsp, true);
  box.run(100);
  EXPECT_EQ(box.dsp->ringWrite, 0u);
  dsp_set_output_suppressed(box.dsp, false);
  box.run(3);
  EXPECT_EQ(box.dsp->ringWrite, 3u);
}

TEST(DspVoiceFilter, MasksVoicesWithoutTouchingTheEchoBuffer) {
  SquareBox box(0x1000);
  EXPECT_FALSE(dsp_set_output_voices(nullptr, 0x00));
  EXPECT_TRUE(dsp_set_output_voices(box.dsp, 0xFF));
  EXPECT_EQ(box.dsp->voiceFilter, nullptr);
  box.run(40);
  ASSERT_TRUE(dsp_set_output_voices(box.dsp, 0xFE));  // voice 0 muted
  uint32_t w = box.dsp->ringWrite;
  box.run(32);
  for (uint32_t k = 0; k < 32; k++) EXPECT_EQ(box.frame(w + k).left, 0);
  dsp_suspend_output_filter(box.dsp, true);
  w = box.dsp->ringWrite;
  box.run(32);
  bool sound = false;
  for (uint32_t k = 0; k < 32; k++) sound |= box.frame(w + k).left != 0;
  EXPECT_TRUE(sound);
}

}  // namespace
