// The sound unit saved and loaded at random cycles of a program that sounds: voices keyed on and
// off over BRR samples, a voice never keyed on moving through the RAM at its reset address, pitch
// modulation, noise, the echo unit writing its buffer through the FIR with feedback, and the timers
// polled. Two twins run the same calls; at each point one of them is saved, which must leave it
// equal to the other in every field, and the bytes are loaded into a fresh APU and into one that
// was running another program: both save the same bytes again and go on as the twin does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/spc.h"
#include "tests/machine/apu_fixture.h"

namespace {

const uint16_t kCode = 0x0200;

struct Write {
  uint8_t reg, val;
};

// What differs between the two programs: the S-DSP set-up and the loop's key and pitch writes.
struct Program {
  std::vector<Write> setUp;
  uint8_t keyOn, keyOff;  // written on every fourth tick of timer 0, and key-off two ticks later
  uint8_t pitchReg;       // a PITCHH that follows the tick count
  uint8_t timerEnable;    // $F1: timers on (timer 0 always among them)
};

std::vector<Write> voice(int v, uint8_t volL, uint8_t volR, uint16_t pitch, uint8_t src, uint8_t adsr1,
                         uint8_t adsr2, uint8_t gain) {
  const uint8_t b = static_cast<uint8_t>(v << 4);
  return {{b, volL},
          {static_cast<uint8_t>(b | 1), volR},
          {static_cast<uint8_t>(b | 2), static_cast<uint8_t>(pitch)},
          {static_cast<uint8_t>(b | 3), static_cast<uint8_t>(pitch >> 8)},
          {static_cast<uint8_t>(b | 4), src},
          {static_cast<uint8_t>(b | 5), adsr1},
          {static_cast<uint8_t>(b | 6), adsr2},
          {static_cast<uint8_t>(b | 7), gain}};
}
std::vector<Write> join(std::initializer_list<std::vector<Write>> parts) {
  std::vector<Write> out;
  for (const std::vector<Write> &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Voice 0 is never keyed on: its decoder stands at $0000 after reset, where a block that loops on
// itself through source 3 keeps it sounding at GAIN $7F. Voices 1-4 are keyed on and off; voice 2's
// pitch follows voice 1's output, voice 4 plays noise; voices 1 and 2 feed the echo buffer at $4000.
// FLG comes first, so that its soft reset is over before the first voice pass (which would release
// voice 0 for good), with the echo writes off; they are let on at the end, well after ESA is set, so
// that the first write is not at $0000.
Program soundingProgram() {
  Program p;
  p.setUp = join({{{0x6C, 0x38}, {0x6D, 0x40}, {0x7D, 0x01}, {0x5D, 0x08}, {0x0C, 0x7F}, {0x1C, 0x70}, {0x2C, 0x30},
                   {0x3C, 0xD0}, {0x0D, 0x48}, {0x4D, 0x06}, {0x2D, 0x04}, {0x3D, 0x10}, {0x0F, 0x40},
                   {0x1F, 0xF0}, {0x2F, 0x10}, {0x3F, 0x08}, {0x4F, 0xF8}, {0x5F, 0x00}, {0x6F, 0x04},
                   {0x7F, 0xFC}},
                  voice(0, 0x50, 0x30, 0x0C34, 3, 0x00, 0x00, 0x7F),
                  voice(1, 0x60, 0x20, 0x1000, 0, 0x8F, 0xE0, 0x00),
                  voice(2, 0x20, 0x60, 0x0800, 1, 0x00, 0x00, 0xE8),
                  voice(3, 0x40, 0x40, 0x1A00, 2, 0xFA, 0x6B, 0x00),
                  voice(4, 0x30, 0x50, 0x0400, 0, 0x00, 0x00, 0x7F),
                  {{0x6C, 0x18}, {0x4C, 0x1E}}});
  p.keyOn = 0x1E;
  p.keyOff = 0x0A;
  p.pitchReg = 0x13;
  p.timerEnable = 0x05;
  return p;
}

// Another program for the machine a state is loaded over: other voices, echo at $6000, timer 1.
Program otherProgram() {
  Program p;
  p.setUp = join({{{0x6D, 0x60}, {0x7D, 0x02}, {0x5D, 0x08}, {0x0C, 0x40}, {0x1C, 0x40}, {0x2C, 0x60},
                   {0x3C, 0x60}, {0x0D, 0x70}, {0x4D, 0xE0}, {0x3D, 0x80}, {0x0F, 0x7F}, {0x7F, 0x20}},
                  voice(5, 0x7F, 0x10, 0x2000, 1, 0xFF, 0xE0, 0x00),
                  voice(6, 0x10, 0x7F, 0x0700, 2, 0x00, 0x00, 0xC4),
                  voice(7, 0x40, 0x40, 0x0300, 0, 0x00, 0x00, 0x7F),
                  {{0x6C, 0x05}, {0x4C, 0xE0}}});
  p.keyOn = 0xE0;
  p.keyOff = 0x60;
  p.pitchReg = 0x53;
  p.timerEnable = 0x03;
  return p;
}

// The S-DSP set-up, then timer 0 at 16 stage-1 ticks (64 samples), timer 1 at 32, timer 2 at 64
// (1,024 cycles). Then for ever: poll
// timer 0's counter; on each step read timer 2's counter out to port 0, count the step at $E1, key
// on every fourth step and key off two steps later, run a MUL and a DIV (long enough to cover a
// sample's S-DSP groups) and set a PITCHH from the count.
std::vector<uint8_t> buildProgram(const Program &p) {
  std::vector<uint8_t> code;
  for (const Write &w : p.setUp) dspWrite(code, w.reg, w.val);
  code.insert(code.end(), {0x8F, 0x10, 0xFA, 0x8F, 0x40, 0xFC, 0x8F, 0x20, 0xFB, 0x8F, p.timerEnable, 0xF1});
  const size_t loop = code.size();
  code.insert(code.end(), {0xEB, 0xFD, 0xF0, 0xFC});  // MOV Y,$FD ; BEQ loop
  code.insert(code.end(), {0xE4, 0xFF, 0xC4, 0xF4});  // MOV A,$FF ; MOV $F4,A
  code.insert(code.end(), {0xAB, 0xE1, 0xE4, 0xE1, 0x28, 0x03});  // INC $E1 ; MOV A,$E1 ; AND A,#3
  const size_t bneNotKeyOn = code.size();
  code.insert(code.end(), {0xD0, 0x00});
  dspWrite(code, 0x5C, 0x00);
  dspWrite(code, 0x4C, p.keyOn);
  const size_t braNext = code.size();
  code.insert(code.end(), {0x2F, 0x00});
  const size_t notKeyOn = code.size();
  code.insert(code.end(), {0x68, 0x02});  // CMP A,#2
  const size_t bneNext = code.size();
  code.insert(code.end(), {0xD0, 0x00});
  dspWrite(code, 0x5C, p.keyOff);
  const size_t next = code.size();
  code.insert(code.end(), {0x8D, 0x05, 0xCD, 0x03, 0xCF, 0x9E});  // Y=5 X=3 MUL YA ; DIV YA,X
  code.insert(code.end(), {0xE4, 0xE1, 0x28, 0x1F, 0x8F, p.pitchReg, 0xF2, 0xC4, 0xF3});  // PITCHH = count & 31
  const size_t braLoop = code.size();
  code.insert(code.end(), {0x2F, 0x00});
  auto rel = [&](size_t at, size_t target) {
    const long d = static_cast<long>(target) - static_cast<long>(at + 2);
    EXPECT_TRUE(d >= -128 && d <= 127);
    code[at + 1] = static_cast<uint8_t>(static_cast<int8_t>(d));
  };
  rel(bneNotKeyOn, notKeyOn);
  rel(braNext, next);
  rel(bneNext, next);
  rel(braLoop, loop);
  return code;
}

// Sources 0-2 at $1000-$12FF (looping chains of blocks), source 3 the block at $0000 that loops on
// itself; the directory at $0800.
void placeSamples(uint8_t *ram, uint32_t seed) {
  std::mt19937 rng(seed);
  const uint16_t starts[3] = {0x1000, 0x1100, 0x1200};
  const int blocks[3] = {6, 3, 9};
  for (int s = 0; s < 3; s++) {
    ram[0x0800 + 4 * s] = static_cast<uint8_t>(starts[s]);
    ram[0x0801 + 4 * s] = static_cast<uint8_t>(starts[s] >> 8);
    const uint16_t loop = static_cast<uint16_t>(starts[s] + 9 * (s == 0 ? 1 : 0));
    ram[0x0802 + 4 * s] = static_cast<uint8_t>(loop);
    ram[0x0803 + 4 * s] = static_cast<uint8_t>(loop >> 8);
    for (int b = 0; b < blocks[s]; b++) {
      uint8_t header = static_cast<uint8_t>((8 + rng() % 4) << 4 | (rng() % 4) << 2);
      if (b == blocks[s] - 1) header |= 3;
      ram[starts[s] + 9 * b] = header;
      for (int k = 1; k < 9; k++) ram[starts[s] + 9 * b + k] = static_cast<uint8_t>(rng());
    }
  }
  ram[0x080C] = ram[0x080D] = ram[0x080E] = ram[0x080F] = 0;
  ram[0] = 0xB7;  // shift 11, filter 1, end and loop
  for (int k = 1; k < 9; k++) ram[k] = static_cast<uint8_t>(rng());
}

void startProgram(ApuBox &box, const Program &p, uint32_t seed) {
  placeSamples(box.apu->ram, seed);
  box.load(kCode, buildProgram(p));
}

// After a load: the save blocks (the output ring among them), the port schedule and the timers' lag
// match the twin's. The S-DSP's caches a load resets may differ; what they steer shows in the blocks.
void expectSameCourse(const ApuBox &loaded, const ApuBox &twin, const char *who) {
  SCOPED_TRACE(who);
  expectSameApuState(loaded, twin);
  EXPECT_EQ(loaded.apu->timerLag, twin.apu->timerLag);
}

TEST(ApuSaveLoadRandom, SaveChangesNothingAndLoadsContinueAsTheTwin) {
  const uint32_t kSeed = 0x5EED0A11;
  const int kPoints = 240;
  std::mt19937 rng(kSeed);
  const Program sounding = soundingProgram(), other = otherProgram();
  ApuBox saver, twin, runner;  // runner: the other program, whose states the clobbered machines start from
  startProgram(saver, sounding, 7);
  startProgram(twin, sounding, 7);
  startProgram(runner, other, 11);
  bool heard = false;
  int midSample = 0;
  // Point 0 is right after reset; the others fall after spans of any length, most of them between
  // two groups of a sample.
  for (int point = 0; point < kPoints; point++) {
    SCOPED_TRACE(testing::Message() << "seed " << kSeed << ", point " << point << " at APU cycle "
                                    << twin.apu->apuClock);
    midSample += (twin.apu->cycles & 31) != 0;
    // The host drains the ring; both twins alike.
    dsp_trimSamples(saver.dsp(), 256);
    dsp_trimSamples(twin.dsp(), 256);

    const std::vector<uint8_t> bytes = saveApu(saver.apu);
    ApuPortSchedule sched;
    apu_port_sched_save(saver.apu, &sched);
    {
      SCOPED_TRACE("the saver against its twin");
      expectSameApuRecords(saver, twin);
      if (HasFatalFailure() || HasNonfatalFailure()) return;
    }

    auto fresh = std::make_unique<ApuBox>();
    loadApu(fresh->apu, bytes);
    apu_port_sched_restore(fresh->apu, &sched);
    // The clobbered machine: the other program's state, run on by a few cycles so that its caches
    // and its schedule are its own, then the state loaded over it.
    auto clobbered = std::make_unique<ApuBox>();
    loadApu(clobbered->apu, saveApu(runner.apu));
    ApuPortSchedule runnerSched;
    apu_port_sched_save(runner.apu, &runnerSched);
    apu_port_sched_restore(clobbered->apu, &runnerSched);
    apu_runCycles(clobbered->apu, static_cast<int32_t>(1 + rng() % 64));
    ASSERT_TRUE(apu_schedulePortWrite(clobbered->apu, 1, 0x5A, clobbered->apu->apuClock + 50));
    loadApu(clobbered->apu, bytes);
    apu_port_sched_restore(clobbered->apu, &sched);
    EXPECT_EQ(firstApuSaveDifference(saveApu(fresh->apu), bytes), "")
        << "a fresh APU saves other bytes than it loaded";
    EXPECT_EQ(firstApuSaveDifference(saveApu(clobbered->apu), bytes), "")
        << "a clobbered APU saves other bytes than it loaded";

    // To the next point: a few cycles (inside one sample's groups), a sample or a few, or long.
    const uint32_t kind = rng() % 3;
    const int32_t span = 1 + static_cast<int32_t>(kind == 0 ? rng() % 40 : kind == 1 ? rng() % 400 : rng() % 4000);
    const uint32_t from = twin.dsp()->ringWrite;
    for (ApuBox *box : {&saver, &twin, fresh.get(), clobbered.get(), &runner}) apu_runCycles(box->apu, span);
    for (uint32_t k = from; k != twin.dsp()->ringWrite; k++) {
      const DspFrame want = twin.dsp()->ring[k % kDspRingFrames];
      heard |= want.left != 0 || want.right != 0;
      for (const ApuBox *box : {fresh.get(), clobbered.get()}) {
        const DspFrame got = box->dsp()->ring[k % kDspRingFrames];
        ASSERT_TRUE(got.left == want.left && got.right == want.right)
            << (box == fresh.get() ? "fresh" : "clobbered") << " machine, sample " << k - from << " of " << span
            << " cycles after the load: " << got.left << "/" << got.right << " where the twin has " << want.left
            << "/" << want.right;
      }
    }
    expectSameCourse(*fresh, twin, "the fresh machine after the load");
    expectSameCourse(*clobbered, twin, "the clobbered machine after the load");
    if (HasFailure()) return;
  }
  EXPECT_TRUE(heard) << "the program must sound for the comparisons to mean anything";
  EXPECT_NE(twin.dsp()->voices[0].envelope, 0) << "the voice never keyed on must still sound";
  EXPECT_GT(midSample, kPoints / 2) << "saves between a sample's groups";
  EXPECT_NE(saver.apu->ram[0xE1], 0) << "the program must reach its loop and count timer steps";
}

}  // namespace
