// The sound unit's shortcuts must leave exactly what the full schedule leaves: a silent voice's
// pass skipped, the FIR's sums skipped when every tap or the whole history is 0, and one sample's
// S-DSP groups run at once while the SPC700 is inside a long instruction or a polling loop. Each
// program runs twice from the same start: in spans with the shortcuts, and cycle by cycle with the
// S-DSP doing every group's whole work; the output samples, audio RAM, the registers (ENVX, OUTX,
// ENDX) and the save blocks must match after every span.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "tests/machine/apu_fixture.h"

namespace {

const uint16_t kCode = 0x0200;

struct Write {
  uint8_t reg, val;
};
// Writes made after the program has waited for `ticks` steps of timer 0 (one every 64 samples).
struct Step {
  int ticks;
  std::vector<Write> writes;
};
struct ShortcutCase {
  const char *name;
  bool ipl;  // no program: the IPL ROM clears the direct page and waits for the CPU
  std::vector<Step> steps;
  bool stopAtEnd;  // STOP after the last step instead of polling the timer for ever
};

// Voice v's registers for a looping source `src` at `pitchHigh` << 8, ADSR or GAIN.
std::vector<Write> voice(int v, uint8_t src, uint8_t pitchHigh, uint8_t adsr1, uint8_t adsr2, uint8_t gain) {
  const uint8_t b = static_cast<uint8_t>(v << 4);
  return {{static_cast<uint8_t>(b | 0), 0x60},  {static_cast<uint8_t>(b | 1), 0xA0},
          {static_cast<uint8_t>(b | 2), 0x34},  {static_cast<uint8_t>(b | 3), pitchHigh},
          {static_cast<uint8_t>(b | 4), src},   {static_cast<uint8_t>(b | 5), adsr1},
          {static_cast<uint8_t>(b | 6), adsr2}, {static_cast<uint8_t>(b | 7), gain}};
}
std::vector<Write> join(std::initializer_list<std::vector<Write>> parts) {
  std::vector<Write> out;
  for (const std::vector<Write> &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
const std::vector<Write> kLive = {{0x6C, 0x20}, {0x5D, 0x08}, {0x0C, 0x7F}, {0x1C, 0x80}};
std::vector<Write> taps(uint8_t t0, uint8_t t7) {
  std::vector<Write> w;
  for (int k = 0; k < 8; k++) w.push_back({static_cast<uint8_t>(k << 4 | 0xF), k == 0 ? t0 : k == 7 ? t7 : uint8_t{0}});
  return w;
}

const ShortcutCase kCases[] = {
    {"idle: the IPL ROM waiting for the CPU", true, {}, false},
    {"idle: a driver set up, nothing keyed, echo writing its buffer back",
     false,
     {{1, join({kLive, {{0x6D, 0x40}, {0x7D, 0x01}, {0x0D, 0x60}, {0x2C, 0x40}, {0x3C, 0x40}, {0x6C, 0x00}}, taps(0x40, 0x20)})},
      {20, {}}},
     false},
    {"keyed, released and left moving, then pitch 0 and keyed again",
     false,
     {{1, join({kLive, voice(0, 0, 0x10, 0xFF, 0xE0, 0), voice(1, 0, 0x08, 0x8F, 0x15, 0), voice(2, 1, 0x20, 0, 0, 0x7F),
                voice(3, 1, 0x3F, 0x9A, 0x40, 0)})},
      {1, {{0x4C, 0x0F}}},
      {3, {{0x5C, 0x05}}},
      {2, {{0x5C, 0x0F}}},
      // Released to 0 by now; voice 3's position, a step of nearly $4000 on, still owes a decode.
      {6, {{0x02, 0x00}, {0x03, 0x00}, {0x22, 0x00}, {0x23, 0x00}, {0x32, 0x00}, {0x33, 0x00}}},
      {3, {{0x5C, 0x00}, {0x4C, 0x02}}},
      {2, {{0x4C, 0x01}, {0x5C, 0x00}}},
      {1, {{0x4C, 0x00}, {0x5C, 0x01}}},
      // Keyed on under key-off at pitch 0: silent through the start, but counting it down.
      {2, {{0x4C, 0x05}}},
      {1, {{0x4C, 0x00}}},
      {8, {}}},
     false},
    {"a sample that ends without a loop, keyed again and again",
     false,
     {{1, join({kLive, voice(4, 2, 0x10, 0xFF, 0xE0, 0), voice(5, 2, 0x3F, 0, 0, 0x7F)})},
      {1, {{0x4C, 0x30}}},
      {2, {{0x4C, 0x10}}},
      {2, {{0x54, 0x01}, {0x4C, 0x30}}},
      {6, {}}},
     true},
    {"noise on two voices, its rate changed",
     false,
     {{1, join({kLive, voice(0, 0, 0x10, 0, 0, 0xDF), voice(6, 1, 0x00, 0xFF, 0xE0, 0), {{0x3D, 0x41}}})},
      {1, {{0x4C, 0x41}}},
      {3, {{0x6C, 0x3A}}},
      {3, {{0x6C, 0x2F}, {0x3D, 0x40}}},
      {3, {{0x5C, 0x41}}},
      {6, {}}},
     false},
    {"echo: writes on and off by FLG, EON, the taps, ESA and EDL changing",
     false,
     {{1, join({kLive, voice(0, 0, 0x10, 0xFF, 0xE0, 0), voice(1, 1, 0x0C, 0, 0, 0x60), {{0x10, 0x00}}, taps(0, 0),
                {{0x6D, 0x40}, {0x7D, 0x00}, {0x0D, 0x50}, {0x2C, 0x7F}, {0x3C, 0x90}}})},
      {1, {{0x4D, 0x02}, {0x6C, 0x00}, {0x4C, 0x03}}},  // voice 1 feeds only the right side
      {3, taps(0x7F, 0x00)},
      {3, {{0x4D, 0x01}}},
      {3, {{0x6C, 0x20}, {0x4D, 0x02}}},
      {2, join({taps(0, 0), {{0x4D, 0x00}}})},
      {2, {{0x6D, 0x10}, {0x7D, 0x02}, {0x6C, 0x00}}},
      {4, join({taps(0x30, 0xD0), {{0x5C, 0x03}}})},
      {2, taps(0, 0x60)},
      {6, {{0x6C, 0x20}}},
      {2, taps(0, 0)},
      {2, {{0x6C, 0x00}, {0x0D, 0x00}}},
      {4, {}}},
     false},
    {"pitch modulation, the modulated voices' own pitch 0 and not",
     false,
     {{1, join({kLive, voice(0, 0, 0x10, 0xFF, 0xE0, 0), voice(1, 1, 0x08, 0, 0, 0x7F), voice(2, 1, 0x00, 0, 0, 0x7F),
                {{0x2D, 0x06}}})},
      {1, {{0x4C, 0x07}}},
      {3, {{0x13, 0x00}, {0x12, 0x00}}},
      {3, {{0x5C, 0x01}}},
      {4, {{0x22, 0x40}, {0x5C, 0x00}, {0x4C, 0x01}}},
      {6, {}}},
     false},
    {"a voice held at pitch 0 silenced by soft reset and by release, its ENVX and OUTX written while silent",
     false,
     {{1, join({kLive, voice(3, 0, 0x00, 0, 0, 0x7F), {{0x32, 0x00}}})},
      {1, {{0x4C, 0x08}}},
      {2, {{0x6C, 0xA0}}},  // sounding at full level up to the sample the reset takes
      {1, {{0x6C, 0x20}, {0x38, 0x55}, {0x39, 0xAA}}},
      {1, {{0x4C, 0x08}}},
      {2, {{0x5C, 0x08}}},  // 254 samples of release from $7F0
      {6, {{0x38, 0x55}, {0x39, 0xAA}}},
      {1, {{0x5C, 0x00}, {0x38, 0x12}, {0x39, 0x34}}},
      {4, {}}},
     false},
    {"FLG's soft reset and mute, then the last voice alone",
     false,
     {{1, join({kLive, voice(0, 0, 0x10, 0xFF, 0xE0, 0), voice(7, 1, 0x08, 0, 0, 0x7F)})},
      {1, {{0x4C, 0x81}}},
      {3, {{0x6C, 0x40}}},
      {2, {{0x6C, 0xA0}}},
      {2, {{0x6C, 0x20}, {0x4C, 0x80}}},
      {6, {}}},
     false},
};

// Sources at $0800: 0 and 1 loop (four and two blocks), 2 is one block that ends without a loop.
void placeSources(uint8_t *ram, std::mt19937 &rng) {
  const uint16_t starts[3] = {0x1000, 0x1100, 0x1200};
  const uint16_t loops[3] = {0x1009, 0x1100, 0x1200};
  const int blocks[3] = {4, 2, 1};
  for (int s = 0; s < 3; s++) {
    ram[0x0800 + 4 * s] = static_cast<uint8_t>(starts[s]);
    ram[0x0801 + 4 * s] = static_cast<uint8_t>(starts[s] >> 8);
    ram[0x0802 + 4 * s] = static_cast<uint8_t>(loops[s]);
    ram[0x0803 + 4 * s] = static_cast<uint8_t>(loops[s] >> 8);
    for (int b = 0; b < blocks[s]; b++) {
      uint8_t header = static_cast<uint8_t>((8 + rng() % 4) << 4 | (rng() % 4) << 2);
      if (b == blocks[s] - 1) header |= s == 2 ? 1 : 3;
      ram[starts[s] + 9 * b] = header;
      for (int k = 1; k < 9; k++) ram[starts[s] + 9 * b + k] = static_cast<uint8_t>(rng());
    }
  }
  // Something for an echo buffer moved onto old data to read.
  for (int k = 0; k < 0x400; k++) ram[0x1400 + k] = static_cast<uint8_t>(rng());
}

// Timer 0 at 16 stage-1 ticks (64 samples), then each step: wait for its ticks, make its writes, do
// a little arithmetic (MUL and DIV are long enough to cover a sample's groups); at the end poll the
// timer for ever or STOP.
std::vector<uint8_t> buildProgram(const ShortcutCase &c) {
  std::vector<uint8_t> code = {0x8F, 0x10, 0xFA, 0x8F, 0x01, 0xF1};
  for (const Step &s : c.steps) {
    for (int t = 0; t < s.ticks; t++) code.insert(code.end(), {0xEB, 0xFD, 0xF0, 0xFC});  // MOV Y,$FD ; BEQ
    for (const Write &w : s.writes) dspWrite(code, w.reg, w.val);
    code.insert(code.end(), {0x8D, 0x05, 0xCD, 0x03, 0xCF, 0x9E, 0xAB, 0x20});  // Y=5 X=3 MUL DIV INC $20
  }
  if (c.stopAtEnd) {
    code.push_back(0xFF);
  } else {
    const uint16_t loop = static_cast<uint16_t>(kCode + code.size());
    code.insert(code.end(), {0xEB, 0xFD, 0xF0, 0xFC, 0xCF, 0x9E, 0x5F, static_cast<uint8_t>(loop),
                             static_cast<uint8_t>(loop >> 8)});
  }
  return code;
}

TEST(DspShortcuts, MatchTheFullScheduleSampleForSample) {
  for (const ShortcutCase &c : kCases) {
    for (uint32_t seed = 1; seed <= 2; seed++) {
      SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
      ApuBox fast, full;
      full.dsp()->noShortcuts = 1;
      std::mt19937 rng(seed);
      if (!c.ipl) {
        placeSources(fast.apu->ram, rng);
        memcpy(full.apu->ram, fast.apu->ram, sizeof(fast.apu->ram));
        const std::vector<uint8_t> code = buildProgram(c);
        fast.load(kCode, code);
        full.load(kCode, code);
      }
      uint64_t total = 0;
      while (total < 32 * 64 * 36) {  // 36 timer steps: every case's program and then some
        // Spans of every size: a few cycles (inside one sample's groups), a sample or two, long.
        const uint32_t kind = rng() % 3;
        const int n = 1 + static_cast<int>(kind == 0 ? rng() % 12 : kind == 1 ? rng() % 80 : rng() % 6000);
        apu_runCycles_native(fast.apu, n);
        for (int k = 0; k < n; k++) apu_cycle(full.apu);
        total += static_cast<uint64_t>(n);
        expectSameApuState(fast, full);
        if (HasFatalFailure()) return;
      }
      EXPECT_EQ(fast.dsp()->ringWrite, full.dsp()->ringWrite);
    }
  }
}

}  // namespace
