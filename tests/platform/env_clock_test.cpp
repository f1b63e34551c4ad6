// Environment reading and the monotonic clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "diag/audio_trace.h"
#include "platform/clock.h"
#include "platform/env.h"

TEST(PlatformEnv, EmptyCountsAsUnset) {
  struct Case { const char *name; const char *value; const char *want; bool on; };
  const Case cases[] = {
      {"unset", nullptr, nullptr, false},
      {"empty", "", nullptr, false},
      {"zero", "0", "0", false},
      {"text", "path/to/x", "path/to/x", true},
      {"space", " ", " ", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value)
      setenv("KX_ENV_TEST", c.value, 1);
    else
      unsetenv("KX_ENV_TEST");
    const char *got = platform_getenv("KX_ENV_TEST");
    if (c.want)
      EXPECT_STREQ(got, c.want);
    else
      EXPECT_EQ(got, nullptr);
    EXPECT_EQ(platform_env_switch("KX_ENV_TEST"), c.on);
  }
  EXPECT_EQ(platform_getenv(nullptr), nullptr);
}

static uint64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

TEST(PlatformClock, ReadsTheMonotonicClock) {
  // Each reading lies between two readings of the system's monotonic clock.
  uint64_t before = monotonic_ns();
  uint64_t ns = platform_now_ns();
  uint64_t ms = platform_now_ms();
  uint64_t wall = audio_trace_wall_ms();
  uint64_t counter = platform_perf_counter();
  uint64_t after = monotonic_ns();
  EXPECT_GE(ns, before);
  EXPECT_LE(ns, after);
  EXPECT_GE(ms, before / 1000000);
  EXPECT_LE(ms, after / 1000000);
  EXPECT_GE(wall, before / 1000000);
  EXPECT_LE(wall, after / 1000000);
  // The counter at its stated frequency is the same clock.
  uint64_t freq = platform_perf_frequency();
  ASSERT_GT(freq, 0u);
  double seconds = (double)counter / (double)freq;
  EXPECT_GE(seconds, (double)before / 1e9 - 1e-6);
  EXPECT_LE(seconds, (double)after / 1e9 + 1e-6);
}

TEST(PlatformClock, SleepLastsAtLeastItsLength) {
  uint64_t before = monotonic_ns();
  platform_sleep_ms(15);
  EXPECT_GE(monotonic_ns() - before, 15000000u);
}
