// The S-DSP as a sound driver sees it: small SPC700 programs, paced by timer 0, write the DSP's
// registers and key voices on and off; the table says on which sample each voice first sounds
// and what ENVX, OUTX and ENDX read on given samples.
//
// Timing facts the expected values rest on (sample n is the S-DSP's voice pass in APU cycles
// 32n..32n+31): timer 0's stage 1 ticks every 128 APU cycles from cycle 40, so with target 1 its
// counter steps on samples 4k + 1; keys are latched at cycle 38 of every 64, so a write made just
// after the tick at sample 4k + 1 is taken on sample 4k + 3; the chip then spends 5 samples
// fetching the first 12 samples with the envelope at 0, stepping the envelope for the first time
// on the last of them, so the voice sounds from sample 4k + 9, at the start of its sample. ENVX
// and OUTX show the level a sample was made with, before that sample's envelope step.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "tests/machine/apu_fixture.h"

namespace {

struct Write {
  uint8_t reg, val;
};
// Writes made after the program has waited for timer tick `tick` (counted from 1 after the
// timer starts) and then spent `nops` NOPs (2 cycles each).
struct Event {
  int tick;
  int nops;
  std::vector<Write> writes;
};
enum Kind { kEnvx, kOutx, kEndx, kSilent, kSounding };
struct Check {
  int voice;
  int tick, offset;  // sample = the sample of timer tick `tick` + offset
  Kind kind;
  int value;
};
struct When {
  int tick, offset;  // tick 0: never
};
struct ProgramCase {
  const char *name;
  std::vector<Write> setup;
  std::vector<Event> events;
  When firstSound[2];  // voices 0 and 1
  std::vector<Check> checks;
  // > 0: ENVX of the sounding voices steps exactly where the chip's counter says, the first sound
  // included
  int attackPeriod;
};

// The chip's one rate counter reads 1 on sample 0 after reset and 0 on sample 1 (the first to latch
// keys), counting down once per sample and wrapping from 0 to 30,719: 1 - n on sample n, modulo
// 30,720. A rate of period P steps where (counter + offset) % P == 0, with offset 1040 for periods
// with a factor 3, 536 for a factor 5, else 0.
bool chipRateSteps(int sample, int period) {
  int counter = ((1 - sample) % 30720 + 30720) % 30720;
  int offset = period % 3 == 0 ? 1040 : period % 5 == 0 ? 536 : 0;
  return (counter + offset) % period == 0;
}

// One voice's OUTX from four 15-bit source samples at interpolation position 0 and an envelope,
// by the chip's gaussian formula: three taps summed and wrapped, the newest added, clamped, halved.
int outxOf(int d0, int d1, int d2, int d3, int env) {
  const int16_t *g = kDspGaussValues;
  int out = ((g[255] * d0) >> 10) + ((g[511] * d1) >> 10) + ((g[256] * d2) >> 10);
  out = static_cast<int16_t>(out);
  out += (g[0] * d3) >> 10;
  out = out < -32768 ? -32768 : out > 32767 ? 32767 : out;
  return static_cast<int8_t>(((out >> 1) * env) >> 18);
}

// Every block of the test sources holds the nibble 7 at shift 11: the 15-bit sample 7 << 11 >> 1.
const int kLevel = 7168;
// ENVX of GAIN $7F in direct form: 127 x 16 >> 4.
const int kGainEnvx = 0x7F;

// The chip's ADSR level after its steps on samples from..to: each sample computes the next level
// (attack +32, or +1024 at rate 31; decay and sustain -(((env - 1) >> 8) + 1)), turns decay into
// sustain when the computed level's top three bits equal SL and attack into decay above 2047, and
// stores the level only when the mode's rate steps on that sample.
int adsrLevel(int from, int to, uint8_t adsr1, uint8_t adsr2) {
  int env = 0;
  enum { kAttack, kDecay, kSustain } state = kAttack;
  for (int n = from; n <= to; n++) {
    int e = env, rate;
    if (state == kAttack) {
      rate = (adsr1 & 15) * 2 + 1;
      e += rate == 31 ? 1024 : 32;
    } else {
      e -= ((e - 1) >> 8) + 1;
      rate = state == kDecay ? 16 + ((adsr1 >> 4) & 7) * 2 : adsr2 & 31;
    }
    if (state == kDecay && (e >> 8) == (adsr2 >> 5)) state = kSustain;
    if (e > 2047) {
      e = 2047;
      if (state == kAttack) state = kDecay;
    }
    if (rate && chipRateSteps(n, kDspRateValues[rate])) env = e;  // rate 0 never steps
  }
  return env;
}

// ENVX held by ADSR1 $FF with ADSR2 never written (sustain level 0, sustain rate 0) once the decay
// has reached sustain, for a key-on taken on sample 3 (first envelope step on sample 8); the row's
// tick 1 comes on sample 1.
const int kAdsrHeld = adsrLevel(8, 3000, 0xFF, 0x00) >> 4;

// Rows other than the reset-state ones also write ADSR1 = 0 (GAIN mode), so that each shows its
// own fault whatever the reset state is.
const std::vector<Write> kCommon = {
    {0x6C, 0x20}, {0x5D, 0x03}, {0x0C, 0x7F}, {0x1C, 0x7F},                            //
    {0x00, 0x7F}, {0x01, 0x7F}, {0x02, 0x00}, {0x03, 0x10}, {0x04, 0x00}, {0x07, 0x7F},  //
    {0x10, 0x7F}, {0x11, 0x7F}, {0x12, 0x00}, {0x13, 0x10}, {0x14, 0x00}, {0x17, 0x7F},
};

std::vector<Write> with(std::vector<Write> extra) {
  std::vector<Write> w = kCommon;
  w.insert(w.end(), extra.begin(), extra.end());
  return w;
}

const ProgramCase kCases[] = {
    {"after reset a voice given GAIN $7F but no ADSR1 sounds at once",
     kCommon,
     {{1, 0, {{0x4C, 0x01}}}},
     {{1, 8}, {0, 0}},
     {{0, 1, 7, kEnvx, 0},
      {0, 1, 8, kEnvx, kGainEnvx},
      {0, 1, 8, kOutx, outxOf(kLevel, kLevel, kLevel, kLevel, 0x7F0)},
      {0, 1, 11, kOutx, outxOf(kLevel, kLevel, kLevel, kLevel, 0x7F0)}},
     0},
    {"ADSR1 with ADSR2 never written decays to sustain level 0 and holds",
     with({{0x05, 0xFF}}),  // attack 15, decay 7 (a step every 2 samples)
     {{1, 0, {{0x4C, 0x01}}}},
     {{1, 8}, {0, 0}},
     {{0, 1, 7, kEnvx, 0},
      {0, 1, 8, kEnvx, 1024 >> 4},
      {0, 1, 9, kEnvx, 2047 >> 4},
      {0, 1, 3000, kEnvx, kAdsrHeld},
      {0, 1, 5000, kEnvx, kAdsrHeld}},
     0},
    {"a key-on late in its 64-cycle window starts on the same sample as an early one",
     with({{0x05, 0x00}, {0x15, 0x00}}),
     {{1, 0, {{0x4C, 0x01}}}, {3, 16, {{0x4C, 0x02}}}},
     {{1, 8}, {3, 8}},
     {{1, 3, 7, kSilent, 0}},
     0},
    {"voices with the same slow attack keyed at different times step on the same samples",
     with({{0x05, 0x8A}, {0x15, 0x8A}}),  // attack 10: a step every 20 samples
     {{1, 0, {{0x4C, 0x01}}}, {2, 0, {{0x4C, 0x02}}}},
     {{1, 8}, {2, 8}},
     {},
     20},
    {"a key-on written under key-off is taken at level 0 and released: silent after key-off clears",
     with({{0x05, 0x00}, {0x15, 0x00}, {0x5C, 0x01}}),
     {{1, 0, {{0x4C, 0x01}}}, {3, 0, {{0x5C, 0x00}}}, {6, 0, {{0x4C, 0x02}}}},
     {{0, 0}, {6, 8}},
     {{0, 1, 1, kEndx, 1}, {0, 1, 3, kEndx, 0}, {0, 5, 40, kEnvx, 0}},
     0},
    {"a key-on restarts a slow sample from its start after the fixed delay",
     with({{0x05, 0x00}, {0x02, 0x00}, {0x03, 0x01}}),  // pitch $0100: 16 output samples per source sample
     {{1, 0, {{0x4C, 0x01}}}, {20, 0, {{0x4C, 0x01}}}},
     {{1, 8}, {0, 0}},
     // The latching sample still sounds; the five after it are silent.
     {{0, 20, 2, kSounding, 0},
      {0, 20, 3, kSilent, 0},
      {0, 20, 7, kSilent, 0},
      {0, 20, 8, kSounding, 0},
      {0, 20, 8, kEnvx, kGainEnvx}},
     0},
    {"a sample without loop falls silent when the decoder reaches its last block",
     with({{0x05, 0x00}, {0x04, 0x01}}),  // source 1: one plain block, then a last block without loop
     {{1, 0, {{0x7C, 0x00}, {0x4C, 0x01}}}},
     {{1, 8}, {0, 0}},
     // At pitch $1000 the decoder takes samples 12-15 on the fourth sample after the first sound
     // (tick + 12), reads the last block's header on the next, which still sounds, and the voice is
     // silent from tick + 14. It passes that block's end (ENDX) four groups later, at tick + 28.
     {{0, 1, 9, kSounding, 0},
      {0, 1, 9, kEndx, 0},
      {0, 1, 13, kSounding, 0},
      {0, 1, 14, kSilent, 0},
      {0, 1, 14, kEnvx, 0},
      {0, 1, 27, kEndx, 0},
      {0, 1, 28, kEndx, 1},
      {0, 1, 60, kSilent, 0}},
     0},
};

// SPC700 code: MOV dp,#imm (8F imm dp), MOV A,dp (E4 dp), BEQ (F0 rel), NOP (00), STOP (FF).
struct Code {
  std::vector<uint8_t> bytes;
  void movImm(uint8_t dp, uint8_t imm) { bytes.insert(bytes.end(), {0x8F, imm, dp}); }
  void dsp(uint8_t reg, uint8_t val) {
    movImm(0xF2, reg);
    movImm(0xF3, val);
  }
  void waitTick() { bytes.insert(bytes.end(), {0xE4, 0xFD, 0xF0, 0xFC}); }  // until $FD reads non-zero
};

std::vector<uint8_t> assemble(const ProgramCase &c) {
  Code code;
  for (const Write &w : c.setup) code.dsp(w.reg, w.val);
  code.movImm(0xFA, 1);     // timer 0 target 1: its counter steps at every stage-1 tick
  code.movImm(0xF1, 0x01);  // start timer 0
  int tick = 0;
  for (const Event &e : c.events) {
    for (; tick < e.tick; tick++) code.waitTick();
    for (int k = 0; k < e.nops; k++) code.bytes.push_back(0x00);
    for (const Write &w : e.writes) code.dsp(w.reg, w.val);
  }
  code.bytes.push_back(0xFF);
  return code.bytes;
}

void placeSources(uint8_t *ram) {
  auto block = [&](uint16_t at, uint8_t header) {
    ram[at] = header;
    for (int k = 1; k <= 8; k++) ram[at + k] = 0x77;
  };
  auto entry = [&](int n, uint16_t start, uint16_t loop) {
    ram[0x300 + 4 * n] = static_cast<uint8_t>(start);
    ram[0x301 + 4 * n] = static_cast<uint8_t>(start >> 8);
    ram[0x302 + 4 * n] = static_cast<uint8_t>(loop);
    ram[0x303 + 4 * n] = static_cast<uint8_t>(loop >> 8);
  };
  entry(0, 0x0400, 0x0400);  // three blocks, looping to the first
  block(0x0400, 0xB0);
  block(0x0409, 0xB0);
  block(0x0412, 0xB3);
  entry(1, 0x0500, 0x0500);  // two blocks, the second ends without loop
  block(0x0500, 0xB0);
  block(0x0509, 0xB1);
}

struct Trace {
  std::vector<int> tickSample;  // tickSample[m]: the sample on which timer tick m came
  std::vector<uint8_t> envx[2], outx[2], endx;
  std::vector<int16_t> out[2];
};

Trace runProgram(const ProgramCase &c, int samples) {
  ApuBox box;
  placeSources(box.apu->ram);
  box.load(0x0200, assemble(c));
  Trace t;
  t.tickSample.push_back(-1);
  const uint64_t ticksBefore = g_apu_timer0_total_ticks;
  for (int n = 0; n < samples; n++) {
    apu_runCycles(box.apu, 32);  // sample n comes at the first of these cycles
    while (g_apu_timer0_total_ticks - ticksBefore >= t.tickSample.size()) t.tickSample.push_back(n);
    for (int v = 0; v < 2; v++) {
      t.envx[v].push_back(dsp_read(box.dsp(), static_cast<uint8_t>(v << 4 | 8)));
      t.outx[v].push_back(dsp_read(box.dsp(), static_cast<uint8_t>(v << 4 | 9)));
      t.out[v].push_back(box.dsp()->voices[v].voiceOut);
    }
    t.endx.push_back(dsp_read(box.dsp(), 0x7C));
  }
  return t;
}

TEST(DspPrograms, Table) {
  const int kSamples = 6000;
  for (const ProgramCase &c : kCases) {
    SCOPED_TRACE(c.name);
    Trace t = runProgram(c, kSamples);
    ASSERT_GE(t.tickSample.size(), 21u);
    for (size_t m = 1; m < t.tickSample.size(); m++)
      ASSERT_EQ(t.tickSample[m] % 4, 1) << "timer 0 ticks every 128 cycles from cycle 40";
    auto at = [&](int tick, int offset) { return t.tickSample[tick] + offset; };
    for (int v = 0; v < 2; v++) {
      int first = -1;
      for (int n = 0; n < kSamples && first < 0; n++)
        if (t.out[v][n] != 0) first = n;
      if (c.firstSound[v].tick == 0) {
        EXPECT_EQ(first, -1) << "voice " << v << " must stay silent";
        continue;
      }
      int want = at(c.firstSound[v].tick, c.firstSound[v].offset);
      // A slow attack leaves the envelope at 0 until its first step, which the next sample hears.
      if (c.attackPeriod) {
        want--;
        while (!chipRateSteps(want, c.attackPeriod)) want++;
        want++;
      }
      EXPECT_EQ(first, want) << "voice " << v;
    }
    for (const Check &k : c.checks) {
      int n = at(k.tick, k.offset);
      SCOPED_TRACE(testing::Message() << "voice " << k.voice << " sample " << n);
      switch (k.kind) {
        case kEnvx: EXPECT_EQ(t.envx[k.voice][n], k.value) << "ENVX"; break;
        case kOutx: EXPECT_EQ(static_cast<int8_t>(t.outx[k.voice][n]), k.value) << "OUTX"; break;
        case kEndx: EXPECT_EQ((t.endx[n] >> k.voice) & 1, k.value) << "ENDX"; break;
        case kSilent: EXPECT_EQ(t.out[k.voice][n], 0); break;
        case kSounding: EXPECT_NE(t.out[k.voice][n], 0); break;
      }
    }
    if (c.attackPeriod) {
      for (int v = 0; v < 2; v++) {
        int start = at(c.firstSound[v].tick, c.firstSound[v].offset);
        int steps = 0;
        for (int n = start + 1; n < kSamples && t.envx[v][n] < 0x7E; n++) {
          // ENVX shows the level before the sample's own step.
          bool stepped = t.envx[v][n] != t.envx[v][n - 1];
          steps += stepped;
          if (stepped != chipRateSteps(n - 1, c.attackPeriod)) {
            ADD_FAILURE() << "voice " << v << " stepped " << stepped << " on sample " << n;
            break;
          }
        }
        EXPECT_GT(steps, 10) << "voice " << v;
      }
    }
  }
}

}  // namespace
