// Run-ahead on the real machine running an assembled program that moves work RAM, the CPU, the APU
// and the S-DSP every frame, with a title record whose snapshot gate lets rollback points through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/framedump.h"
#include "features/snes_runahead.h"
#include "machine/apu.h"
#include "machine/apu_timeline.h"
#include "machine/beam_frame_driver.h"
#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/dsp.h"
#include "machine/rtl_game_info.h"
#include "machine/snapshot.h"
#include "machine/snes.h"
#include "machine/spc.h"
#include "machine/state_stream.h"
#include "runtime/cpu_state.h"
#include "support/frame_title.h"

namespace {

// When set, rollbackLoad marks the stream failed, so every run-ahead restore fails.
bool g_refuseRollbackLoad;
// When set, rollbackBound reports 0, which tells run-ahead the title cannot rewind.
bool g_cannotRewind;
std::string g_events;  // 'r' real frame, 's' speculative shown, 'h' speculative hidden, '0'/'1' capture phases

// Four bytes, the size rollbackSave writes.
size_t rollbackBound() { return g_cannotRewind ? 0 : 4; }
void rollbackSave(StateStream *ss) {
  uint32_t v = 0x5A5A5A5A;
  // A fixed four-byte word gives the title's rollback block something to save and read back.
  state_stream_transfer(ss, &v, 4);
}
void rollbackLoad(StateStream *ss) {
  uint32_t v = 0;
  state_stream_transfer(ss, &v, 4);
  // Marking the stream failed makes the whole restore fail, as FailedRestoreDisablesWithOneMessage
  // expects.
  if (g_refuseRollbackLoad) RtlStateStreamFail(ss);
}
void runFrame() {
  // Logs each frame before it runs: 'r' or 'R' for a real frame, shown or hidden by the caller,
  // and 's' or 'h' for a speculative one.
  if (g_rtl_speculative_frame) g_events += g_snes->frameHidden ? 'h' : 's';
  else g_events += g_snes->frameHidden ? 'R' : 'r';
  snes_beam_frame_driver_run_frame();
}
// Logs the capture phase as a digit, so g_events interleaves frames and phases in call order.
void capture(void *, int phase) { g_events += (char)('0' + phase); }

RtlGameInfo g_info;

// An FNV-1a step seeded with h, so calls can be chained to hash several blocks into one value.
uint64_t fnv(uint64_t h, const void *data, size_t n) {
  const uint8_t *p = (const uint8_t *)data;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}
constexpr uint64_t kBasis = 0xCBF29CE484222325ull;

struct Hashes {
  uint64_t wram, cpu, apu, audio, cart;
  uint32_t frameCounter;
  // The defaulted equality compares all six fields.
  bool operator==(const Hashes &) const = default;
};

// The state after a real frame; drains the S-DSP ring as the audio thread would.
Hashes Take() {
  Hashes h;
  h.wram = fnv(kBasis, g_ram, 0x20000);
  CpuState c = g_cpu;
  // The RAM pointer is cleared so the hash covers the CPU's register state and not an address.
  c.ram = nullptr;
  h.cpu = fnv(kBasis, &c, sizeof c);
  Apu *apu = g_snes->apu;
  // Chains the APU's RAM save block into the SPC save block that begins at its field a.
  h.apu = fnv(fnv(kBasis, apu->ram, kApuSaveBlockSize), &apu->spc->a, kSpcSaveBlockSize);
  // Each sample frame is two int16 values, 4 bytes; draining the ring means each Take hashes only
  // the samples made since the previous call, so leftover speculative audio would change the hash.
  int16_t block[2 * 1024];
  uint64_t a = kBasis;
  int n;
  while ((n = dsp_getSamples(apu->dsp, block, 1024)) > 0) a = fnv(a, block, (size_t)n * 4);
  h.audio = a;
  const Cart *cart = g_snes->cart;
  // The cartridge's state is its battery RAM (this LoROM board has no chip; its last-bus-address
  // note is not state the console keeps).
  h.cart = fnv(kBasis, cart->sram, cart->sram ? cart->sramSize : 0);
  h.frameCounter = snes_frame_counter;
  return h;
}

class RunAhead : public testing::Test {
 protected:
  void SetUp() override { Boot(); }
  void TearDown() override {
    snes_runahead_set_frames(0);
    snes_runahead_set_capture(nullptr, nullptr);
    RtlRegisterGame(nullptr);
  }
  // Static and called again mid-test, so the run-ahead pass restarts from the same boot state as
  // the plain pass.
  static void Boot() {
    std::string error;
    ASSERT_TRUE(frame_title_boot(FRAME_PROGRAMS_ROM, "run-ahead test", &g_info, &error)) << error;
    // The hooks are set on g_info before RtlRegisterGame.
    g_info.run_frame = runFrame;
    g_info.rollback_bound = rollbackBound;
    g_info.rollback_save = rollbackSave;
    g_info.rollback_load = rollbackLoad;
    RtlRegisterGame(&g_info);
    g_refuseRollbackLoad = false;
    g_cannotRewind = false;
    g_events.clear();
    g_ram[0x10] = 12;
    // The APU is started so the frames make sound, which RealFramesEqualThePlainRun asserts before
    // comparing audio hashes.
    frame_title_start_noise_apu();
    g_snes->frameHidden = 0;
  }
};

// Every real frame of a run with three speculative frames ends exactly where the plain run does.
TEST_F(RunAhead, RealFramesEqualThePlainRun) {
  std::vector<Hashes> plain;
  for (int f = 0; f < 120; f++) {
    // The pads cycle through 0, 0x80 and 0x100, so the input changes every frame.
    RtlRunFrame(0x80u * (f % 3));
    plain.push_back(Take());
  }
  ASSERT_NE(plain[60].audio, plain[61].audio) << "the program must make sound";
  ASSERT_NE(plain[60].wram, plain[61].wram);

  // The reboot makes both passes start from the same state.
  Boot();
  snes_runahead_set_capture(capture, nullptr);
  snes_runahead_set_frames(3);
  for (int f = 0; f < 120; f++) {
    // Returning 1 means run-ahead ran the real frame itself.
    ASSERT_EQ(snes_runahead_run_frame(0x80u * (f % 3)), 1);
    Hashes h = Take();
    ASSERT_EQ(h.wram, plain[f].wram) << "frame " << f;
    ASSERT_EQ(h.cpu, plain[f].cpu) << "frame " << f;
    ASSERT_EQ(h.apu, plain[f].apu) << "frame " << f;
    ASSERT_EQ(h.audio, plain[f].audio) << "frame " << f << ": only the real frame's samples stay";
    ASSERT_EQ(h.cart, plain[f].cart) << "frame " << f;
    ASSERT_EQ(h.frameCounter, plain[f].frameCounter) << "frame " << f;
  }
  EXPECT_EQ(snes_runahead_frames(), 3);
  EXPECT_EQ(g_rtl_speculative_frame, 0);
}

TEST_F(RunAhead, FramesHiddenFlagsAndPhasesByCount) {
  struct Case { int count; int result; const char *events; };
  // A count of n gives the real frame, phase 0, n - 1 hidden speculative frames, one shown
  // speculative frame and phase 1; a count of 0 returns 0 and runs nothing.
  const Case cases[] = {
      {0, 0, ""},
      {1, 1, "r0s1"},
      {2, 1, "r0hs1"},
      {4, 1, "r0hhhs1"},
  };
  snes_runahead_set_capture(capture, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    snes_runahead_set_frames(c.count);
    g_events.clear();
    uint32_t before = snes_frame_counter;
    EXPECT_EQ(snes_runahead_run_frame(0), c.result);
    EXPECT_EQ(g_events, c.events);
    // Only the real frame advances the frame counter; the speculative ones are rolled back.
    EXPECT_EQ(snes_frame_counter, before + (c.result ? 1u : 0u));
    EXPECT_EQ(g_snes->frameHidden, 0);
    EXPECT_EQ(g_rtl_speculative_frame, 0);
  }
  // A real frame the caller marked hidden stays hidden, and the flag is given back.
  snes_runahead_set_frames(1);
  g_events.clear();
  g_snes->frameHidden = 1;
  snes_runahead_run_frame(0);
  // The real frame is logged 'R', and the speculative frame still runs shown.
  EXPECT_EQ(g_events, "R0s1");
  EXPECT_EQ(g_snes->frameHidden, 1);
}

std::vector<uint32_t> g_dumped;
// Records which frame numbers reach the dump callback.
void dumpFrame(uint32_t frame, const uint8_t *) { g_dumped.push_back(frame); }

TEST_F(RunAhead, SpeculativeFramesReachNoFrameDump) {
  snes_runahead_set_capture(capture, nullptr);
  snes_runahead_set_frames(3);
  g_dumped.clear();
  FrameDumpCallback *saved = g_framedump_callback;
  g_framedump_callback = dumpFrame;
  uint32_t first = snes_frame_counter;
  for (int i = 0; i < 3; i++) snes_runahead_run_frame(0);
  g_framedump_callback = saved;
  // Three calls dump exactly three consecutive frame numbers, so only real frames reach the dump.
  EXPECT_EQ(g_dumped, (std::vector<uint32_t>{first, first + 1, first + 2}));
}

TEST_F(RunAhead, RefusedSaveRunsOneFrameWithBothPhases) {
  snes_runahead_set_capture(capture, nullptr);
  snes_runahead_set_frames(2);
  // The closed gate refuses the rollback save, so each call runs only the real frame between its
  // two phases.
  g_frameTitleGate = 0;
  for (int i = 0; i < 3; i++) {
    g_events.clear();
    EXPECT_EQ(snes_runahead_run_frame(0), 1);
    EXPECT_EQ(g_events, "r01");
  }
  EXPECT_EQ(snes_runahead_frames(), 2) << "a refused save never switches run-ahead off";
}

TEST_F(RunAhead, TitleThatCannotRewindDrawsEachFrameAndGivesUpAfter120) {
  snes_runahead_set_capture(capture, nullptr);
  snes_runahead_set_frames(2);
  g_cannotRewind = true;
  testing::internal::CaptureStderr();
  // 119 frames with a bound of 0 keep the setting; the 120th gives up.
  for (int i = 0; i < 119; i++) snes_runahead_run_frame(0);
  EXPECT_EQ(snes_runahead_frames(), 2);
  g_events.clear();
  EXPECT_EQ(snes_runahead_run_frame(0), 1);
  EXPECT_EQ(g_events, "r01") << "the real frame is drawn (phase 0) before it is captured";
  EXPECT_EQ(snes_runahead_frames(), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n"),
            std::string::npos);
}

TEST_F(RunAhead, FailedRestoreDisablesWithOneMessage) {
  snes_runahead_set_capture(capture, nullptr);
  snes_runahead_set_frames(2);
  // The restore fails after the two speculative frames have run, so the guest keeps them.
  g_refuseRollbackLoad = true;
  uint32_t before = snes_frame_counter;
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_runahead_run_frame(0), 1);
  EXPECT_EQ(snes_runahead_run_frame(0), 0) << "off now: the caller runs the frame";
  std::string err = testing::internal::GetCapturedStderr();
  const std::string line =
      "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced 2 extra frame(s))\n";
  ASSERT_NE(err.find(line), std::string::npos) << err;
  // Searching again past the first match finds nothing, so the message is printed once.
  EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos);
  EXPECT_EQ(snes_runahead_frames(), 0);
  EXPECT_EQ(snes_frame_counter, before + 1);
  EXPECT_EQ(g_rtl_speculative_frame, 0);
}

TEST_F(RunAhead, SettingsMessagesEnvironmentAndActivity) {
  snes_runahead_set_frames(0);
  testing::internal::CaptureStderr();
  // Messages follow changes only: 7 is clamped to 4 and printed, a second 4 prints nothing, and -3
  // becomes 0 and prints "(off)".
  snes_runahead_set_frames(7);
  snes_runahead_set_frames(4);
  snes_runahead_set_frames(-3);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[runahead] 4 frame(s)\n[runahead] 0 frame(s) (off)\n");
  // An empty variable leaves the setting alone, a non-number gives 0, and "3" gives 3.
  setenv("KESTRIX_RUNAHEAD", "", 1);
  snes_runahead_set_frames(2);
  snes_runahead_configure();
  EXPECT_EQ(snes_runahead_frames(), 2) << "empty changes nothing";
  setenv("KESTRIX_RUNAHEAD", "abc", 1);
  snes_runahead_configure();
  EXPECT_EQ(snes_runahead_frames(), 0);
  setenv("KESTRIX_RUNAHEAD", "3", 1);
  snes_runahead_configure();
  EXPECT_EQ(snes_runahead_frames(), 3);
  unsetenv("KESTRIX_RUNAHEAD");
  EXPECT_TRUE(snes_runahead_active());
  Snes *machine = g_snes;
  // With no machine, run-ahead is inactive and run_frame returns 0, leaving the frame to the
  // caller.
  g_snes = nullptr;
  EXPECT_FALSE(snes_runahead_active());
  EXPECT_EQ(snes_runahead_run_frame(0), 0);
  g_snes = machine;
  // Without a capture hook it switches itself off.
  snes_runahead_set_capture(nullptr, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_runahead_run_frame(0), 0);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(snes_runahead_frames(), 0);
}

}  // namespace
