// The frame runner around the title's frame: pad words, the frame-begin filter, the watchdog's
// return, the APU's frame boundary and the reset's treatment of battery RAM.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "machine/apu.h"
#include "machine/apu_timeline.h"
#include "machine/common_rtl.h"
#include "machine/cpu.h"
#include "machine/joypad.h"
#include "machine/rtl_game_info.h"
#include "machine/snes.h"
#include "ppu/ppu.h"
#include "runtime/cpu_state.h"
#include "runtime/recomp_stack.h"
#include "support/rom_builder.h"

namespace {

// A title whose frame only counts and records what the pads showed it.
struct Probe {
  // frames counts calls of the title's run_frame and ends counts calls of frame_end. Tests compare
  // the two to tell a skipped frame from one whose guest part was cut short.
  int frames = 0, ends = 0;
  // The pads are recorded twice, through joypad_get_pad and through g_snes->input1/2, so each test
  // checks that both views agree.
  uint16_t pad0 = 0, pad1 = 0, input1 = 0, input2 = 0;
  int filterCalls = 0;
  uint32_t filterSaw = 0;
  // 1 lets the frame go ahead; a test sets 0 to have the runner skip the frame.
  int filterResult = 1;
  uint32_t filterRewrite = 0;
  bool rewrite = false;
  // When set, run_frame leaves through longjmp to g_watchdog_jmp instead of returning, as a
  // watchdog stop would.
  bool trip = false;
};
// The callbacks take no context, so they share this global. SetUp resets it for each test.
Probe s_probe;

void probe_run_frame() {
  s_probe.frames++;
  s_probe.pad0 = joypad_get_pad(0);
  s_probe.pad1 = joypad_get_pad(1);
  s_probe.input1 = g_snes->input1;
  s_probe.input2 = g_snes->input2;
  if (s_probe.trip) {
    // What an abandoned frame leaves behind: an NMI handler and an HDMA unit in progress.
    g_snes->inNmi = 1;
    g_ppu_wlog_src = kPpuWlogSourceHdma;
    // Jumps to the runner's watchdog point with inNmi and the write-log source left dirty; the
    // watchdog test expects both restored.
    longjmp(g_watchdog_jmp, 1);
  }
}
void probe_frame_end() { s_probe.ends++; }
int probe_filter(uint32_t *input) {
  s_probe.filterCalls++;
  // Records the word before any rewrite, so a test sees exactly what the runner passed in.
  s_probe.filterSaw = *input;
  if (s_probe.rewrite)
    *input = s_probe.filterRewrite;
  return s_probe.filterResult;
}

struct FrameRunner : ::testing::Test {
  RtlGameInfo info{};
  void SetUp() override {
    // Clears counts and switches left by an earlier test.
    s_probe = Probe{};
    info.title = "probe";
    info.run_frame = probe_run_frame;
    info.frame_end = probe_frame_end;
    // The game is registered before SnesInit, because SnesInit calls the registered title's init
    // (see the no-ROM test).
    RtlRegisterGame(&info);
    RomSpec spec;
    spec.ramSizeCode = 3;  // 8 KiB of battery RAM
    std::vector<uint8_t> rom = rom_builder_make(spec);
    ASSERT_NE(SnesInit(rom.data(), (int32_t)rom.size()), nullptr);
  }
};

TEST_F(FrameRunner, PadWordsLoseOppositeDirectionsAndTheHighByte) {
  struct Case { const char *name; uint32_t input; uint16_t want1, want2; };
  const uint16_t U = kPadUp, D = kPadDown, L = kPadLeft, R = kPadRight, A = kPadA, B = kPadB;
  // Pad 1 sits in bits 0-11 and pad 2 in bits 12-23. For example, (L|R|B) << 12 leaves pad 2 with
  // only B, because the opposite pair drops out.
  const Case cases[] = {
      {"up and down on pad 1", U | D | A, A, 0},
      {"up alone stays", U, U, 0},
      {"left and right on pad 2", (uint32_t)(L | R | B) << 12, 0, B},
      {"up and right stay", U | R, (uint16_t)(U | R), 0},
      {"all four directions", U | D | L | R, 0, 0},
      {"bits 24-31 never reach the pads", 0xFF000000u | A | (uint32_t)B << 12, A, B},
      {"seat flags only", 0xC0000000u, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // No reset runs between cases, so each case's expected pads must follow from its own input
    // word alone.
    RtlRunFrame(c.input);
    EXPECT_EQ(s_probe.pad0, c.want1);
    EXPECT_EQ(s_probe.pad1, c.want2);
    EXPECT_EQ(s_probe.input1, c.want1);
    EXPECT_EQ(s_probe.input2, c.want2);
  }
}

TEST_F(FrameRunner, FilterSeesTheWholeWordAndMayRewriteIt) {
  info.frame_begin_filter = probe_filter;
  s_probe.rewrite = true;
  s_probe.filterRewrite = kPadStart;
  // The high bits reach the filter unchanged, while the pad takes the rewritten kPadStart; a frame
  // counter of 1 shows the frame still ran.
  RtlRunFrame(0xC0000000u | kPadA);
  EXPECT_EQ(s_probe.filterSaw, 0xC0000000u | kPadA);
  EXPECT_EQ(s_probe.pad0, kPadStart);
  EXPECT_EQ(snes_frame_counter, 1u);
}

TEST_F(FrameRunner, SkippedFrameLeavesTheMachineUnchanged) {
  // Two frames run first, so the snapshot holds live state rather than power-on values.
  RtlRunFrame(0);
  RtlRunFrame(kPadA);
  info.frame_begin_filter = probe_filter;
  s_probe.filterResult = 0;
  // Byte images of everything a frame could touch, taken after the filter is set to refuse the
  // frame.
  std::vector<uint8_t> ram(g_ram, g_ram + sizeof(g_ram));
  std::vector<uint8_t> snes((uint8_t *)g_snes, (uint8_t *)g_snes + sizeof(Snes));
  std::vector<uint8_t> ppu((uint8_t *)g_ppu, (uint8_t *)g_ppu + sizeof(Ppu));
  std::vector<uint8_t> aram(g_snes->apu->ram, g_snes->apu->ram + sizeof(g_snes->apu->ram));
  uint64_t apuClock = g_snes->apu->apuClock;
  CpuState cpu = g_cpu;
  JoypadState pads = g_jp;
  int frames = s_probe.frames, ends = s_probe.ends;
  uint32_t counter = snes_frame_counter;

  // Opposite directions are included so that even the pad filtering must leave g_jp and the Snes
  // record untouched when the frame is skipped.
  RtlRunFrame(kPadB | kPadUp | kPadDown);

  EXPECT_EQ(s_probe.filterCalls, 1);
  EXPECT_EQ(snes_frame_counter, counter);
  EXPECT_EQ(s_probe.frames, frames);
  EXPECT_EQ(s_probe.ends, ends);
  EXPECT_EQ(memcmp(ram.data(), g_ram, ram.size()), 0);
  EXPECT_EQ(memcmp(snes.data(), g_snes, snes.size()), 0);
  EXPECT_EQ(memcmp(ppu.data(), g_ppu, ppu.size()), 0);
  EXPECT_EQ(memcmp(aram.data(), g_snes->apu->ram, aram.size()), 0);
  EXPECT_EQ(g_snes->apu->apuClock, apuClock);
  EXPECT_EQ(memcmp(&cpu, &g_cpu, sizeof(cpu)), 0);
  EXPECT_EQ(memcmp(&pads, &g_jp, sizeof(pads)), 0);
}

TEST_F(FrameRunner, EachFrameAdvancesTheApuByOneFrameOfCycles) {
  // The first frame is left out of the per-frame check; the loop measures only frames 2 to 6.
  RtlRunFrame(0);
  uint64_t after1 = g_snes->apu->apuClock;
  for (int f = 2; f <= 6; f++) {
    uint64_t before = g_snes->apu->apuClock;
    RtlRunFrame(0);
    // 1.024 MHz APU cycles per 60.1 Hz frame: 17,088.
    EXPECT_EQ(g_snes->apu->apuClock - before, 17088u) << "frame " << f;
  }
  EXPECT_EQ(g_snes->apu->apuClock - after1, 5u * 17088u);
  EXPECT_EQ(snes_frame_counter, 6u);
  EXPECT_EQ(s_probe.ends, 6);
}

// A frame whose guest part runs the given number of master clocks.
uint64_t s_frame_clocks;
void clocked_run_frame() { g_cpu.master_clock += s_frame_clocks; }

TEST_F(FrameRunner, ExtendedTimingKeepsTheApuOnTheMasterClockAcrossShortAndLongFrames) {
  info.run_frame = clocked_run_frame;
  RtlEnableExtendedFrameTiming();
  const uint64_t start = g_cpu.master_clock;
  // 1.024 MHz APU cycles against the 21.477 MHz master clock: 17,088 per 357,368.
  auto owed = [&](uint64_t now) { return (now - start) * 17088 / 357368; };
  s_frame_clocks = 357368;
  // The APU position after this boundary becomes the reference apu0 for all later frames.
  RtlRunFrame(0);  // the first boundary anchors the APU's clock mapping
  const uint64_t apu0 = g_snes->apu->apuClock;
  const uint64_t owed0 = owed(g_cpu.master_clock);
  // The lengths cover quarter, short, exact, one and a half, one off either way, and frames of 20
  // or 21 clocks. Those last two owe under one APU cycle each, so they test fractional carry.
  const uint64_t lengths[] = {357368 / 4, 1000, 357368, 357368 * 3 / 2 + 7, 357367, 357369, 21, 20, 250000};
  for (uint64_t len : lengths) {
    SCOPED_TRACE(testing::Message() << "frame of " << len << " master clocks");
    s_frame_clocks = len;
    RtlRunFrame(0);
    EXPECT_EQ(g_snes->apu->apuClock - apu0, owed(g_cpu.master_clock) - owed0);
  }
  // Switched off again so later tests run with the fixed 17,088 cycles per frame.
  g_extended_frame_timing = 0;
}

TEST_F(FrameRunner, WatchdogReturnFinishesTheFrameAndUndoesItsHalfDoneWork) {
  s_probe.trip = true;
  RtlRunFrame(0);
  EXPECT_EQ(s_probe.frames, 1);
  // The runner clears the half-done NMI and returns the write-log source to the CPU before
  // finishing the frame.
  EXPECT_EQ(g_snes->inNmi, 0);
  EXPECT_EQ(g_ppu_wlog_src, kPpuWlogSourceCpu);
  EXPECT_EQ(snes_frame_counter, 1u) << "the rest of the frame still runs";
  EXPECT_EQ(s_probe.ends, 1);
  s_probe.trip = false;
  RtlRunFrame(0);
  EXPECT_EQ(snes_frame_counter, 2u);
}

TEST_F(FrameRunner, ResetKeepsOrWipesBatteryRam) {
  ASSERT_NE(g_sram, nullptr);
  ASSERT_EQ(g_sram_size, 8192);
  struct Case { const char *name; int flags; bool kept; };
  const Case cases[] = {{"keep", kRtlResetKeepSram, true}, {"wipe", 0, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A position-dependent pattern shows a kept SRAM byte for byte, not just that it is non-zero.
    for (int i = 0; i < g_sram_size; i++)
      g_sram[i] = (uint8_t)(i * 7 + 1);
    // One low and one high work-RAM address, both expected zero after the reset whichever flag is
    // given.
    g_ram[0x1234] = 0x5A;
    g_ram[0x1FFFF] = 0xA5;
    RtlRunFrame(0);
    RtlRunFrame(0);
    // Each RtlReset raises the state generation by exactly one.
    uint64_t generation = RtlStateGeneration();
    RtlReset(c.flags);
    EXPECT_EQ(RtlStateGeneration(), generation + 1);
    EXPECT_EQ(snes_frame_counter, 0u);
    EXPECT_EQ(g_ram[0x1234], 0);
    EXPECT_EQ(g_ram[0x1FFFF], 0);
    int differing = 0;
    for (int i = 0; i < g_sram_size; i++)
      differing += g_sram[i] != (c.kept ? (uint8_t)(i * 7 + 1) : 0);
    EXPECT_EQ(differing, 0);
  }
}

TEST(FrameRunnerStartUp, MachineWithoutATitleTableStarts) {
  // With no title registered, the title reads "unknown", and a frame still runs and returns 0.
  RtlRegisterGame(nullptr);
  EXPECT_STREQ(rtl_game_title(), "unknown");
  RomSpec spec;
  std::vector<uint8_t> rom = rom_builder_make(spec);
  ASSERT_NE(SnesInit(rom.data(), (int32_t)rom.size()), nullptr);
  EXPECT_EQ(RtlRunFrame(0), 0);
  EXPECT_EQ(snes_frame_counter, 1u);
}

TEST(FrameRunnerStartUp, NoRomGivesTwoKilobytesOfBatteryRam) {
  int inits = 0;
  // A static is used because the captureless lambda passed as init cannot capture the local
  // counter.
  static int *s_inits;
  s_inits = &inits;
  RtlGameInfo info{};
  info.init = [] { (*s_inits)++; };
  RtlRegisterGame(&info);
  // SnesInit succeeds without a ROM, calls init exactly once and gives 2048 zeroed bytes of SRAM.
  ASSERT_NE(SnesInit(nullptr, 0), nullptr);
  EXPECT_EQ(inits, 1);
  EXPECT_EQ(g_sram_size, 2048);
  ASSERT_NE(g_sram, nullptr);
  for (int i = 0; i < g_sram_size; i++)
    ASSERT_EQ(g_sram[i], 0);
}

TEST(FrameRunnerStartUp, MachineCpuRecordIsInNativeModeAfterStartUp) {
  RtlRegisterGame(nullptr);
  RomSpec spec;
  std::vector<uint8_t> rom = rom_builder_make(spec);
  ASSERT_NE(SnesInit(rom.data(), (int32_t)rom.size()), nullptr);
  // g_snes_cpu is set up in native mode (e 0, m 0, i 1), while g_cpu, a separate record, stays in
  // emulation mode with m 1.
  EXPECT_EQ(g_snes_cpu->e, 0);
  EXPECT_EQ(g_snes_cpu->SP, 0x01FF);
  EXPECT_EQ(g_snes_cpu->i, 1);
  EXPECT_EQ(g_snes_cpu->m, 0);
  // The CPU state the program runs on keeps its power-on values.
  EXPECT_EQ(g_cpu.e, 1);
  EXPECT_EQ(g_cpu.S, 0x01FF);
  EXPECT_EQ(g_cpu.m, 1);
}

}  // namespace
