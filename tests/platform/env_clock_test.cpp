// Environment reading and the monotonic clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "diag/audio_trace.h"
#include "platform/clock.h"
#include "platform/env.h"

// Empty counts as unset for both calls. The switch is also off for "0", but on for any other
// value, even a single space.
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
  // A null name gives null rather than a lookup.
  EXPECT_EQ(platform_getenv(nullptr), nullptr);
}

// Where settings and saves go: the base-directory variables when they hold an absolute path, HOME's
// conventional directories otherwise.
TEST(PlatformEnv, UserDirectories) {
  struct Case {
    const char *name, *xdgConfig, *xdgData, *home;
    bool ok;
    const char *config, *data;
  };
  const Case cases[] = {
      {"both set", "/cfg", "/dat", "/home/u", true, "/cfg", "/dat"},
      {"unset: under HOME", nullptr, nullptr, "/home/u", true, "/home/u/.config", "/home/u/.local/share"},
      {"empty counts as unset", "", "", "/home/u", true, "/home/u/.config", "/home/u/.local/share"},
      {"relative values are ignored", "rel/cfg", "./dat", "/home/u", true, "/home/u/.config", "/home/u/.local/share"},
      {"trailing slashes dropped", "/cfg//", "/dat/", "/home/u", true, "/cfg", "/dat"},
      {"neither variable nor HOME", nullptr, nullptr, nullptr, false, "", ""},
  };
  // The values are copied into strings, because setenv can replace the storage these getenv
  // pointers point to. saved only records whether each variable was set.
  const char *saved[3] = {getenv("XDG_CONFIG_HOME"), getenv("XDG_DATA_HOME"), getenv("HOME")};
  std::string keep[3];
  for (int i = 0; i < 3; i++) keep[i] = saved[i] ? saved[i] : "";
  // A null value unsets the variable, which is how the unset cases are made.
  auto set = [](const char *name, const char *v) { v ? setenv(name, v, 1) : unsetenv(name); };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    set("XDG_CONFIG_HOME", c.xdgConfig);
    set("XDG_DATA_HOME", c.xdgData);
    set("HOME", c.home);
    // The buffers start as "x", so the last case shows that a failed lookup leaves an empty string
    // and not stale text.
    char config[256] = "x", data[256] = "x";
    EXPECT_EQ(platform_user_dir(kUserDirConfig, config, sizeof config), c.ok);
    EXPECT_EQ(platform_user_dir(kUserDirData, data, sizeof data), c.ok);
    EXPECT_STREQ(config, c.config);
    EXPECT_STREQ(data, c.data);
  }
  set("XDG_CONFIG_HOME", saved[0] ? keep[0].c_str() : nullptr);
  set("XDG_DATA_HOME", saved[1] ? keep[1].c_str() : nullptr);
  set("HOME", saved[2] ? keep[2].c_str() : nullptr);
}

// The reference reading in nanoseconds, taken straight from CLOCK_MONOTONIC, to bracket the
// platform readings.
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
  // Millisecond readings are checked against the nanosecond bounds divided down. For example,
  // 1,234,567,890 ns gives 1234 ms.
  EXPECT_GE(ms, before / 1000000);
  EXPECT_LE(ms, after / 1000000);
  EXPECT_GE(wall, before / 1000000);
  EXPECT_LE(wall, after / 1000000);
  // The counter at its stated frequency is the same clock.
  uint64_t freq = platform_perf_frequency();
  ASSERT_GT(freq, 0u);
  // Turns counter ticks into seconds, so that the counter can be compared with the same nanosecond
  // bounds.
  double seconds = (double)counter / (double)freq;
  // One microsecond of slack on each side covers rounding in the double division.
  EXPECT_GE(seconds, (double)before / 1e9 - 1e-6);
  EXPECT_LE(seconds, (double)after / 1e9 + 1e-6);
}

TEST(PlatformClock, SleepLastsAtLeastItsLength) {
  uint64_t before = monotonic_ns();
  platform_sleep_ms(15);
  // 15 ms is 15,000,000 ns. Only a lower bound is checked, because a sleep may run long.
  EXPECT_GE(monotonic_ns() - before, 15000000u);
}
