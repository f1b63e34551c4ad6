// The pacing clock: rate fall-backs, late frames, presentation periods, the blend factor and the
// rate helpers, each against the arithmetic of frame periods written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/host_clock.h"

namespace {

const double kNtsc = 60.098811862;

TEST(HostClock, ResetReplacesUnusableRates) {
  struct Case { const char *name; double sim, pres, wantSim, wantPres; };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  const Case cases[] = {
      {"zero", 0, 0, kNtsc, 60},           {"negative", -5, -1, kNtsc, 60},
      {"infinite", inf, inf, kNtsc, 60},   {"not a number", nan, nan, kNtsc, 60},
      {"valid", 50, 144, 50, 144},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SnesHostClock clock;
    clock.simulations = clock.presentations = clock.skipped_presentation_periods = 7;
    snes_host_clock_reset(&clock, 12.5, c.sim, c.pres);
    EXPECT_DOUBLE_EQ(clock.simulation_hz, c.wantSim);
    EXPECT_DOUBLE_EQ(clock.presentation_hz, c.wantPres);
    EXPECT_DOUBLE_EQ(clock.next_simulation, 12.5);
    EXPECT_DOUBLE_EQ(clock.next_presentation, 12.5);
    EXPECT_EQ(clock.simulations + clock.presentations + clock.skipped_presentation_periods, 0u);
  }
}

TEST(HostClock, SimulationDeadlines) {
  struct Case { const char *name; double now; uint8_t keep; double periods; double wantNext; };
  // The clock starts with its deadline at 0 and runs at 60 Hz.
  const Case cases[] = {
      {"on time keeps the phase", 0.001, 0, 1.0, 1.0 / 60},
      {"a frame of two periods", 0.001, 0, 2.0, 2.0 / 60},
      {"late re-anchors to now", 0.2, 0, 1.0, 0.2 + 1.0 / 60},
      {"late with keep phase", 0.2, 1, 1.0, 1.0 / 60},
      // A frame the watchdog abandoned after 5 s reports the guest time it ran (here two
      // minutes' worth); the next frame is due one period after now, not two minutes later.
      {"overlong frame", 5.0, 0, 7200.0, 5.0 + 1.0 / 60},
      {"overlong frame ending early", 0.001, 0, 7200.0, 4.0 / 60},
      {"overlong frame with keep phase", 5.0, 1, 7200.0, 5.0 + 1.0 / 60},
      {"no usable periods count as one", 0.001, 0, std::nan(""), 1.0 / 60},
      {"negative periods count as one", 0.001, 0, -3.0, 1.0 / 60},
      // Keeping the phase catches up a quarter of a second at most (15 frames), then restarts.
      {"keep phase 14.5 frames behind", 15.5 / 60, 1, 1.0, 1.0 / 60},
      {"keep phase 16.5 frames behind", 17.5 / 60, 1, 1.0, 17.5 / 60 + 1.0 / 60},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SnesHostClock clock;
    snes_host_clock_reset(&clock, 0, 60, 60);
    EXPECT_TRUE(snes_host_clock_simulation_due(&clock, 0));
    snes_host_clock_simulation_done(&clock, c.now, c.keep, c.periods);
    EXPECT_NEAR(clock.next_simulation, c.wantNext, 1e-12);
    EXPECT_EQ(clock.simulations, 1u);
    EXPECT_FALSE(snes_host_clock_simulation_due(&clock, c.wantNext - 1e-6));
    EXPECT_TRUE(snes_host_clock_simulation_due(&clock, c.wantNext));
  }
}

TEST(HostClock, PresentationSkipsWholePeriods) {
  struct Case { const char *name; double periodsLate; uint64_t wantSkipped; double wantNextPeriods; };
  const Case cases[] = {
      {"early", -0.5, 0, 1},
      {"on the deadline", 0, 0, 1},
      {"half a period late", 0.5, 0, 1},
      {"two and a half periods late", 2.5, 2, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SnesHostClock clock;
    snes_host_clock_reset(&clock, 10, 60, 120);
    double next = snes_host_clock_presentation_done(&clock, 10 + c.periodsLate / 120);
    EXPECT_EQ(clock.skipped_presentation_periods, c.wantSkipped);
    EXPECT_EQ(clock.presentations, 1u);
    EXPECT_NEAR(next, 10 + c.wantNextPeriods / 120, 1e-12);
    EXPECT_DOUBLE_EQ(next, clock.next_presentation);
  }
}

TEST(HostClock, AlphaAndNextDeadline) {
  SnesHostClock clock;
  snes_host_clock_reset(&clock, 0, 60, 60);
  snes_host_clock_simulation_done(&clock, 0, 0, 1.0);  // next frame due at 1/60
  EXPECT_DOUBLE_EQ(snes_host_clock_alpha(&clock, 1.0 / 60 - 1.5 / 60), 0.0);
  EXPECT_NEAR(snes_host_clock_alpha(&clock, 1.0 / 60 - 0.25 / 60), 0.75, 1e-9);
  EXPECT_DOUBLE_EQ(snes_host_clock_alpha(&clock, 1.0 / 60), 1.0);
  EXPECT_DOUBLE_EQ(snes_host_clock_alpha(&clock, 1.0), 1.0);
  // The presentation deadline is still at 0, the earlier of the two.
  EXPECT_DOUBLE_EQ(snes_host_clock_next_deadline(&clock), 0.0);
  snes_host_clock_presentation_done(&clock, 0);
  EXPECT_NEAR(snes_host_clock_next_deadline(&clock), 1.0 / 60, 1e-12);
}

TEST(HostClock, RateHelpers) {
  struct Case { int fps; bool valid; double fallback, wantHz; };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0, true, 75, 75},       {60, true, 75, 60},     {144, true, 0, 144},  {360, true, 50, 360},
      {100, false, 500, 360},  {100, false, 0.5, 60},  {100, false, inf, 60}, {30, false, 59.94, 59.94},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fps);
    EXPECT_EQ(snes_host_valid_fps(c.fps), c.valid);
    EXPECT_DOUBLE_EQ(snes_host_presentation_hz(c.fps, c.fallback), c.wantHz);
  }
}

}  // namespace
