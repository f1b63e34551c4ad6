// The fallback estimate that drives the APU before the first frame: port accesses of compiled
// code and, while no one drains the audio, the wall clock. The touch scale is read once per
// process, so this program sets it before anything runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "machine/apu_timeline.h"
#include "tests/machine/apu_timeline_fixture.h"

namespace {

const int s_env = setenv("KESTRIX_APU_TOUCH_CYCLES", "512", 1);

// The timeline's reset (the fixture's) forgets earlier consumption and the wall clock's last reading.
TEST(ApuFallback, WallClockDrivesAnUnconsumedApuAtMost32MsAtATime) {
  ASSERT_EQ(s_env, 0);
  TimelineMachine m;
  rtl_accumulate_apu_catchup();  // starts the wall clock, adds nothing
  EXPECT_EQ(m.snes.apuCatchUp, 0.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  rtl_accumulate_apu_catchup();
  EXPECT_EQ(m.snes.apuCatchUp, 32.0 * 1024);  // 1,024 APU cycles per millisecond, capped at 32 ms
}

TEST(ApuFallback, EachPortAccessStandsForTouchCycles) {
  TimelineMachine m;
  // Visible consumption keeps the wall clock out of it.
  auto accumulate = [&] {
    m.dsp()->ringWrite++;
    m.dsp()->ringRead++;
    rtl_accumulate_apu_catchup();
  };
  accumulate();
  m.snes.apuCatchUp = 0;
  g_apu_pace_cycles_estimate += 256;  // one APU-port access of compiled code
  g_cpu.master_clock = 5555;
  accumulate();
  EXPECT_NEAR(m.snes.apuCatchUp, 512.0 * 2 / 7, 1e-9);  // 512 CPU cycles in APU cycles
  EXPECT_EQ(g_apu_last_sync_master, 5555u);
  g_apu_pace_cycles_estimate += 3 * 256;
  accumulate();
  EXPECT_NEAR(m.snes.apuCatchUp, 4 * 512.0 * 2 / 7, 1e-9);

  g_interp_apu_driving = 1;  // the interpreter gives the APU its time itself
  g_apu_pace_cycles_estimate += 256;
  accumulate();
  EXPECT_NEAR(m.snes.apuCatchUp, 4 * 512.0 * 2 / 7, 1e-9);
  g_interp_apu_driving = 0;
}

}  // namespace
