// Polling loops (the SPC700 reading a CPU port or a timer counter until it changes) run as whole
// passes inside apu_runCycles_native. Every loop form, with the register changing under it, must
// leave exactly the state of single cycles, and report the same number of port reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "diag/audio_trace.h"
#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/spc.h"
#include "tests/machine/apu_fixture.h"
#include "support/upper_hooks.h"

// The program fills the hook records at start-up, before the machine runs; so does this test.
[[maybe_unused]] static const bool kUpperHooksInstalled = (install_machine_hooks_for_tests(), true);

namespace {

const uint16_t kStart = 0x0300;

struct SpinCase {
  const char *name;
  std::vector<uint8_t> loop;  // at kStart; falls through when the register changes
  bool echoOverCode;          // the echo buffer covers the loop, echo writes on
  bool setP;                  // direct page 1: the read is plain RAM
};

// The value stream a CPU sends: few distinct values, so that loops both hold and exit.
const uint8_t kPortValues[] = {0x00, 0x01, 0x02, 0x80, 0xCC, 0xCC, 0x81, 0x00};

const SpinCase kCases[] = {
    {"BBC $FD.0 (timer 0)", {0x13, 0xFD, 0xFD}, false, false},
    {"BBS $F4.1 (port 0)", {0x23, 0xF4, 0xFD}, false, false},
    {"BBC $F6.7 (port 2)", {0xF3, 0xF6, 0xFD}, false, false},
    {"MOV Y,$FE ; BEQ (timer 1)", {0xEB, 0xFE, 0xF0, 0xFC}, false, false},
    {"MOV X,$FF ; BEQ (timer 2)", {0xF8, 0xFF, 0xF0, 0xFC}, false, false},
    {"MOV A,$F5 ; BNE (port 1)", {0xE4, 0xF5, 0xD0, 0xFC}, false, false},
    {"MOV A,$F4 ; BMI", {0xE4, 0xF4, 0x30, 0xFC}, false, false},
    {"CMP $F4,#$CC ; BNE (the IPL's wait)", {0x78, 0xCC, 0xF4, 0xD0, 0xFB}, false, false},
    {"CMP $F7,#$01 ; BCC", {0x78, 0x01, 0xF7, 0x90, 0xFB}, false, false},
    {"MOV A,$F6 ; CMP A,#$01 ; BEQ", {0xE4, 0xF6, 0x68, 0x01, 0xF0, 0xFA}, false, false},
    {"MOV A,$F7 ; AND A,#$80 ; BPL", {0xE4, 0xF7, 0x28, 0x80, 0x10, 0xFA}, false, false},
    {"CMP A,$F4 ; BNE", {0x64, 0xF4, 0xD0, 0xFC}, false, false},
    {"MOV A,$FD ; BEQ", {0xE4, 0xFD, 0xF0, 0xFC}, false, false},
    {"MOV A,$F5 ; BNE, echo writes over the loop", {0xE4, 0xF5, 0xD0, 0xFC}, true, false},
    {"MOV Y,$FE ; BEQ, echo writes over the loop", {0xEB, 0xFE, 0xF0, 0xFC}, true, false},
    {"MOV A,$F4 ; BNE on direct page 1 (RAM)", {0xE4, 0xF4, 0xD0, 0xFC}, false, true},
};

// Set-up at $0200, then the loop at kStart, then a tail that changes state and goes round again.
void buildProgram(ApuBox &box, const SpinCase &c, std::mt19937 &rng) {
  std::vector<uint8_t> setup;
  // Timers: targets 1..4 at stage 2, all three on.
  setup.insert(setup.end(), {0x8F, static_cast<uint8_t>(1 + rng() % 4), 0xFA, 0x8F,
                             static_cast<uint8_t>(1 + rng() % 4), 0xFB, 0x8F,
                             static_cast<uint8_t>(1 + rng() % 4), 0xFC, 0x8F, 0x07, 0xF1});
  // One voice playing a looping sample, so that the S-DSP has work between passes.
  dspWrite(setup, 0x5D, 0x08);
  dspWrite(setup, 0x00, 0x40);
  dspWrite(setup, 0x01, 0x40);
  dspWrite(setup, 0x02, 0x00);
  dspWrite(setup, 0x03, 0x10);
  dspWrite(setup, 0x05, 0x8F);
  dspWrite(setup, 0x06, 0xE0);
  dspWrite(setup, 0x0C, 0x7F);
  dspWrite(setup, 0x1C, 0x7F);
  if (c.echoOverCode) {
    // A 2 KiB echo buffer from $0000: kStart lies inside it, and the voice feeds it.
    dspWrite(setup, 0x6D, 0x00);
    dspWrite(setup, 0x7D, 0x01);
    dspWrite(setup, 0x0D, 0x40);
    dspWrite(setup, 0x4D, 0x01);
    dspWrite(setup, 0x6C, 0x00);
  } else {
    dspWrite(setup, 0x6D, 0x60);
    dspWrite(setup, 0x6C, 0x20);
  }
  dspWrite(setup, 0x4C, 0x01);
  if (c.setP) setup.push_back(0x40);                          // SETP
  setup.insert(setup.end(), {0xE8, 0xCC, 0xCD, 0x00, 0x8D, 0x00});  // A = $CC, X = Y = 0
  setup.insert(setup.end(), {0x5F, static_cast<uint8_t>(kStart), static_cast<uint8_t>(kStart >> 8)});
  std::vector<uint8_t> body = c.loop;
  // Tail: INC $20 ; MOV $F5,A ; INC X ; MOV A,#$CC ; JMP kStart
  body.insert(body.end(), {0xAB, 0x20, 0xC4, 0xF5, 0x3D, 0xE8, 0xCC, 0x5F, static_cast<uint8_t>(kStart),
                           static_cast<uint8_t>(kStart >> 8)});
  // A looping BRR sample at $1000.
  uint8_t *ram = box.apu->ram;
  ram[0x0800] = 0x00, ram[0x0801] = 0x10, ram[0x0802] = 0x00, ram[0x0803] = 0x10;
  ram[0x1000] = 0xB3;
  for (int k = 1; k < 9; k++) ram[0x1000 + k] = static_cast<uint8_t>(rng());
  for (size_t i = 0; i < body.size(); i++) ram[kStart + i] = body[i];
  box.load(0x0200, setup);
}

uint64_t portReadsSoFar() {
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  return s.spc_port_reads;
}

// The audio trace's port log from `first` on: each CPU write applied to a port and the SPC700's
// first read of that port after it (the log always keeps that one), with the S-DSP sample it
// falls before, counted from `samplesAtStart`: where those reads land among the samples. (Other
// entries depend on what the other APU logged before, since the log is shared.)
struct PortLog {
  uint64_t first, samplesAtStart;
};
PortLog portLogMark() {
  uint64_t total = 0, produced = 0;
  audio_trace_copy_port_events(0, 0, nullptr, nullptr, &total);
  audio_trace_sample_clocks(&produced, nullptr);
  return {total, produced};
}
std::vector<uint64_t> portLogSince(const PortLog &mark) {
  AudioPortEvent events[256];
  const size_t n = audio_trace_copy_port_events(mark.first, 256, events, nullptr, nullptr);
  std::vector<uint64_t> out;
  bool applied[4] = {};
  for (size_t k = 0; k < n; k++) {
    const AudioPortEvent &e = events[k];
    const uint8_t port = e.port & 3;
    if (e.kind == kAudioEventCpuApply) {
      applied[port] = true;
    } else if (e.kind == kAudioEventSpcRead && applied[port]) {
      applied[port] = false;
    } else {
      continue;
    }
    out.push_back((e.sample_clock - mark.samplesAtStart) << 24 | uint64_t{e.kind} << 16 | uint64_t{port} << 8 |
                  e.value);
  }
  return out;
}

TEST(ApuSpin, PollingLoopsMatchSingleCycles) {
  for (const SpinCase &c : kCases) {
    uint32_t exits = 0;
    uint64_t loggedReads = 0;
    for (uint32_t seed = 1; seed <= 6; seed++) {
      SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
      ApuBox runs, singles;
      std::mt19937 buildRng(seed), buildRng2(seed);
      buildProgram(runs, c, buildRng);
      buildProgram(singles, c, buildRng2);
      std::mt19937 rng(seed * 104729u);
      uint64_t guestTime = 0, total = 0;
      while (total < 150000) {
        for (int w = static_cast<int>(rng() % 3); w > 0; w--) {
          guestTime = runs.apu->apuClock + rng() % 6000;
          uint8_t port = static_cast<uint8_t>(rng() & 3);
          uint8_t value = kPortValues[rng() % 8];
          ASSERT_TRUE(apu_schedulePortWrite(runs.apu, port, value, guestTime));
          ASSERT_TRUE(apu_schedulePortWrite(singles.apu, port, value, guestTime));
        }
        // Mostly long runs (where passes are taken whole), some short ones that end mid-pass, and
        // some of the size the CPU side's batched catch-up runs (a few passes and a remainder).
        const uint32_t kind = rng() % 4;
        int n = kind == 0 ? 1 + static_cast<int>(rng() % 12)
                : kind == 1 ? 13 + static_cast<int>(rng() % 84)
                            : 1 + static_cast<int>(rng() % 9000);
        uint64_t before = portReadsSoFar();
        PortLog mark = portLogMark();
        apu_runCycles_native(runs.apu, n);
        uint64_t readsRuns = portReadsSoFar() - before;
        const std::vector<uint64_t> logRuns = portLogSince(mark);
        before = portReadsSoFar();
        mark = portLogMark();
        for (int k = 0; k < n; k++) apu_cycle(singles.apu);
        uint64_t readsSingles = portReadsSoFar() - before;
        const std::vector<uint64_t> logSingles = portLogSince(mark);
        total += static_cast<uint64_t>(n);
        ASSERT_EQ(readsRuns, readsSingles) << "SPC700 port reads after " << total << " cycles";
        ASSERT_EQ(logRuns, logSingles) << "port log (reads among samples) after " << total << " cycles";
        loggedReads += std::count_if(logRuns.begin(), logRuns.end(),
                                     [](uint64_t e) { return (e >> 16 & 0xFF) == kAudioEventSpcRead; });
        expectSameApuState(runs, singles);
        if (HasFatalFailure()) return;
      }
      exits += runs.apu->ram[0x20] + runs.apu->ram[0x120];  // the tail counts the exits
    }
    EXPECT_GT(exits, 0u) << c.name << ": the loop never exited";
    const uint8_t adr = c.loop[0] == 0x78 ? c.loop[2] : c.loop[1];  // CMP dp,#imm: immediate first
    const bool readsPort = adr >= 0xF4 && adr <= 0xF7 && !c.setP;
    if (readsPort) {
      EXPECT_GT(loggedReads, 0u) << c.name << ": no SPC700 read reached the port log";
    }
  }
}

// Puts `dst` in the state of `src`: the saved blocks, the port schedule and the timers' lag.
void copyApuState(ApuBox &dst, const ApuBox &src) {
  memcpy(dst.apu->ram, src.apu->ram, kApuSaveBlockSize);
  memcpy(&dst.spc()->a, &src.spc()->a, kSpcSaveBlockSize);
  memcpy(dst.dsp()->regs, src.dsp()->regs, kDspSaveBlockSize);
  ApuPortSchedule schedule;
  apu_port_sched_save(src.apu, &schedule);
  apu_port_sched_restore(dst.apu, &schedule);
  dst.apu->timerLag = src.apu->timerLag;
}

// A CPU write that lands at every cycle around the end of a short run (where the run takes whole
// passes and then part of one more): the run's end state and the next run must match single
// cycles, whether the write comes before, at or after the read of the last pass begun.
TEST(ApuSpin, PortWriteLandingNearTheEndOfARun) {
  const uint32_t kLengths[] = {16, 17, 19, 22, 25, 31, 40};
  const uint8_t kValues[] = {0x00, 0x02, 0x81, 0xCC};
  for (const SpinCase &c : kCases) {
    const uint8_t adr = c.loop[0] == 0x78 ? c.loop[2] : c.loop[1];  // CMP dp,#imm: immediate first
    if (adr < 0xF4 || adr > 0xF7) continue;
    const uint8_t port = static_cast<uint8_t>(adr - 0xF4);
    SCOPED_TRACE(c.name);
    ApuBox start;
    std::mt19937 buildRng(7);
    buildProgram(start, c, buildRng);
    for (int k = 0; k < 3000; k++) apu_cycle(start.apu);  // set-up done, in the loop
    start.apu->clockMapped = 1;  // guest time = APU clock: a write lands at the cycle asked
    start.apu->guestBase = start.apu->apuBase = 0;
    ApuBox runs, singles;
    // Each starting phase of the loop: a run may begin on any of its instructions.
    for (uint32_t phase = 0; phase < 12; phase++, apu_cycle(start.apu)) {
      for (uint32_t length : kLengths) {
        for (uint32_t at = 0; at <= length + 1; at++) {
          for (uint8_t value : kValues) {
            SCOPED_TRACE(testing::Message() << "phase " << phase << ", run " << length << ", write at +" << at
                                            << " of $" << std::hex << int(value));
            copyApuState(runs, start);
            copyApuState(singles, start);
            const uint64_t due = start.apu->apuClock + at;
            ASSERT_TRUE(apu_schedulePortWrite(runs.apu, port, value, due));
            ASSERT_TRUE(apu_schedulePortWrite(singles.apu, port, value, due));
            for (uint32_t n : {length, 30u}) {
              const uint64_t before = portReadsSoFar();
              apu_runCycles_native(runs.apu, static_cast<int32_t>(n));
              const uint64_t readsRuns = portReadsSoFar() - before;
              for (uint32_t k = 0; k < n; k++) apu_cycle(singles.apu);
              ASSERT_EQ(readsRuns, portReadsSoFar() - before - readsRuns) << "SPC700 port reads";
              expectSameApuState(runs, singles);
              if (HasFatalFailure()) return;
            }
          }
        }
      }
    }
  }
}

// The IPL ROM waits for $CC on port 0 in a polling loop; a long run must still see the CPU's
// handshake at the cycle it arrives.
TEST(ApuSpin, IplWaitSeesTheHandshakeOnTime) {
  ApuBox runs, singles;
  apu_runCycles_native(runs.apu, 20000);
  for (int k = 0; k < 20000; k++) apu_cycle(singles.apu);
  expectSameApuState(runs, singles);
  ASSERT_EQ(runs.apu->outputPorts[0], 0xAA);
  const uint64_t at = runs.apu->apuClock + 777;
  for (ApuBox *b : {&runs, &singles}) {
    apu_schedulePortWrite(b->apu, 2, 0x00, at);
    apu_schedulePortWrite(b->apu, 3, 0x02, at);
    apu_schedulePortWrite(b->apu, 1, 0x01, at);
    apu_schedulePortWrite(b->apu, 0, 0xCC, at + 5);
  }
  apu_runCycles_native(runs.apu, 5000);
  for (int k = 0; k < 5000; k++) apu_cycle(singles.apu);
  expectSameApuState(runs, singles);
  EXPECT_EQ(runs.apu->outputPorts[0], 0xCC);  // the IPL echoes the handshake
}

}  // namespace
