// The execution policy is resolved once per process, so every case runs in a child process of
// its own (the parent never resolves it) and reports the resolved mode as its exit code.
#include "runtime/execution_mode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// One child run: the two environment variables to set or clear, the default passed in, and the
// mode the child must exit with.
struct PolicyCase {
  const char *name;
  const char *modeEnv;   // null: unset
  const char *floorEnv;  // null: unset
  uint32_t buildDefault;
  int wantMode;
  const char *wantLine;  // a regular expression the child's standard error must match
};

// Names match without regard to case (VERIFY gives 3), lle and Hle map to off and on, a mere
// prefix is rejected with a warning and the default kept, an empty mode acts as unset, and
// KESTRIX_FORCE_FLOOR set to anything but 0 gives mode 0 even over force.
const PolicyCase kPolicyCases[] = {
    {"build default stands", nullptr, nullptr, 4, 4,
     "policy=auto \\(default auto, from build default\\).*optimized=allowed publishes=optimized"},
    {"upper-case name", "VERIFY", nullptr, 1, 3,
     "policy=verify \\(default on, from KESTRIX_EXECUTION_MODE\\).*optimized=allowed "
     "publishes=floor"},
    {"older floor spelling", "lle", nullptr, 1, 0, "policy=off.*optimized=blocked publishes=floor"},
    {"older optimised spelling", "Hle", nullptr, 0, 1, "policy=on .*publishes=optimized"},
    {"a prefix is not a name", "of", nullptr, 2, 2,
     "ignoring KESTRIX_EXECUTION_MODE='of' \\(expected off\\|on\\|force\\|verify\\|auto\\)"},
    {"empty mode counts as unset", "", nullptr, 3, 3, "from build default"},
    {"force floor with 0 does nothing", "force", "0", 0, 2, "policy=force"},
    {"force floor wins over force", "force", "1", 1, 0,
     "policy=off \\(default on, from KESTRIX_FORCE_FLOOR\\)"},
    {"force floor with any text", nullptr, "yes", 4, 0, "from KESTRIX_FORCE_FLOOR"},
};

// A null value removes the variable, so the child sees it as never set rather than set to an empty
// string.
void set_or_unset(const char *name, const char *value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

}  // namespace

TEST(ExecutionModeDeathTest, ResolvesFromDefaultAndSwitches) {
  // The threadsafe style starts each child as a fresh run of the test binary, so the
  // once-per-process resolution and the registry start empty in every child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const PolicyCase &c : kPolicyCases) {
    SCOPED_TRACE(c.name);
    // The resolved mode leaves the child as its exit code, and wantLine must match what the child
    // wrote to standard error.
    EXPECT_EXIT(
        {
          set_or_unset("KESTRIX_EXECUTION_MODE", c.modeEnv);
          set_or_unset("KESTRIX_FORCE_FLOOR", c.floorEnv);
          std::exit(static_cast<int>(kestrix_execution_mode(c.buildDefault)));
        },
        testing::ExitedWithCode(c.wantMode), c.wantLine);
  }
}

// The first call, with nothing set, takes its default 3; a later change of environment and a
// default of 2 must still give 3.
TEST(ExecutionModeDeathTest, LaterCallsKeepTheFirstAnswer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("KESTRIX_EXECUTION_MODE");
        unsetenv("KESTRIX_FORCE_FLOOR");
        uint32_t first = kestrix_execution_mode(3);
        setenv("KESTRIX_EXECUTION_MODE", "on", 1);
        uint32_t second = kestrix_execution_mode(2);
        std::exit(first == 3 && second == 3 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Forty names are registered, then an empty and a null name the count leaves out; the report must
// end with opt31's entry, and a child with no registrations prints its own notice instead.
TEST(ExecutionModeDeathTest, RegistryKeepsThirtyTwoNamesAndCountsAll) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 40 registrations: the report lists names 0..31 only, and the count says 40.
  EXPECT_EXIT(
      {
        unsetenv("KESTRIX_EXECUTION_MODE");
        unsetenv("KESTRIX_FORCE_FLOOR");
        static std::string names[40];
        for (int k = 0; k < 40; k++) {
          names[k] = "opt" + std::to_string(k);
          kestrix_execution_register_optimization(names[k].c_str());
        }
        kestrix_execution_register_optimization("");
        kestrix_execution_register_optimization(nullptr);
        if (kestrix_execution_optimization_count() != 40) std::exit(2);
        kestrix_execution_mode(1);
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "registered=40\n(.|\n)*optimization\\[31\\]=opt31\n$");
  EXPECT_EXIT(
      {
        unsetenv("KESTRIX_EXECUTION_MODE");
        unsetenv("KESTRIX_FORCE_FLOOR");
        kestrix_execution_mode(1);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "no optimized replacements are registered in this build");
}

TEST(ExecutionMode, PredicatesAndNames) {
  struct Row {
    uint32_t mode;
    const char *name;
    bool optimized, floor, fallbackFails;
  };
  const Row rows[] = {
      {0, "off", false, true, false},  {1, "on", true, false, false},
      {2, "force", true, false, true}, {3, "verify", true, true, false},
      {4, "auto", true, false, false}, {9, "off", true, false, false},
  };
  // Verify (3) is the one row that both allows the optimized path and publishes the floor, and
  // force (2) the one where a fallback counts as failure.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.mode);
    EXPECT_STREQ(kestrix_execution_mode_name(r.mode), r.name);
    EXPECT_EQ(kestrix_execution_optimized_allowed(r.mode), r.optimized);
    EXPECT_EQ(kestrix_execution_publishes_floor(r.mode), r.floor);
    EXPECT_EQ(kestrix_execution_fallback_is_failure(r.mode), r.fallbackFails);
  }
}

TEST(ExecutionMode, FallbacksAreCountedAndSampled) {
  testing::internal::CaptureStderr();
  uint32_t before = kestrix_execution_fallback_count();
  // Odd k passes a name and even k passes null, so total 1 (k = 0) prints as unnamed while totals
  // 8 and 256 (k = 7 and 255) carry bank_00_8000.
  for (int k = 0; k < 300; k++) kestrix_execution_note_fallback(k % 2 ? "bank_00_8000" : nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  // The counter is shared by the whole process, so this test must be the first in it to note a
  // fallback.
  ASSERT_EQ(before, 0u);
  EXPECT_EQ(kestrix_execution_fallback_count(), 300u);
  // Printed: totals 1..8 and 256.
  size_t lines = 0;
  // Counting newlines counts printed lines: totals 1 through 8 and 256 make nine, with nothing
  // between such as total 9.
  for (char ch : log) lines += ch == '\n';
  EXPECT_EQ(lines, 9u);
  EXPECT_NE(log.find("FALLBACK to floor: (unnamed) (total 1)\n"), std::string::npos);
  EXPECT_NE(log.find("FALLBACK to floor: bank_00_8000 (total 8)\n"), std::string::npos);
  EXPECT_NE(log.find("FALLBACK to floor: bank_00_8000 (total 256)\n"), std::string::npos);
  EXPECT_EQ(log.find("(total 9)"), std::string::npos);
}
