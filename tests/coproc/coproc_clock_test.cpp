// The clock rule every coprocessor shares: the first sync after a reset takes the master clock as the
// chip's time, a load keeps the loaded time, and one sync catches up at most one frame.
#include <gtest/gtest.h>

#include "coproc/coproc_clock.h"

namespace {

// One NTSC frame: 262 lines of 341 dots at 4 master clocks each.
constexpr uint64_t kFrame = 262ull * 341 * 4;

struct ElapsedCase {
  const char *name;
  uint8_t anchorPending;
  uint64_t lastTime, now;
  bool wantCatchUp;
  uint64_t wantGap;
};
const ElapsedCase kElapsedCases[] = {
    {"first sync after a reset sets the time", 1, 0, 5000000, false, 0},
    {"forward by a little", 0, 1000, 1500, true, 500},
    {"no time passed", 0, 1000, 1000, true, 0},
    {"exactly a frame is caught up whole", 0, 1000, 1000 + kFrame, true, kFrame},
    {"a long gap is cut to a frame", 0, 1000, 1000 + 50 * kFrame, true, kFrame},
    {"a loaded time far behind is cut to a frame", 0, 3, ~0ull, true, kFrame},
    {"a master clock behind the chip sets the time", 0, 9000, 8000, false, 0},
};

TEST(CoprocClock, Elapsed) {
  for (const ElapsedCase &c : kElapsedCases) {
    SCOPED_TRACE(c.name);
    uint64_t lastTime = c.lastTime, gap = 12345;
    uint8_t anchorPending = c.anchorPending;
    EXPECT_EQ(coproc_clock_elapsed(&lastTime, &anchorPending, c.now, &gap), c.wantCatchUp);
    EXPECT_EQ(gap, c.wantGap);
    EXPECT_EQ(lastTime, c.now);
    EXPECT_EQ(anchorPending, 0);
  }
}

struct BoundCase {
  const char *name;
  uint8_t anchorPending;
  uint64_t clock, now, wantClock;
};
const BoundCase kBoundCases[] = {
    {"first sync after a reset takes the master clock", 1, 0, 5000000, 5000000},
    {"a little behind is kept", 0, 4000000, 4100000, 4000000},
    {"a frame behind is kept", 0, 4000000, 4000000 + kFrame, 4000000},
    {"more than a frame behind moves to a frame behind", 0, 4000000, 4000001 + kFrame, 4000001},
    {"an instruction ahead is kept", 0, 4000012, 4000000, 4000012},
    {"more than a frame ahead moves to a frame behind", 0, 9000000, 4000000, 4000000 - kFrame},
    {"far ahead of an early master clock moves to 0", 0, 9000000, 1000, 0},
};

TEST(CoprocClock, Bound) {
  for (const BoundCase &c : kBoundCases) {
    SCOPED_TRACE(c.name);
    uint64_t clock = c.clock;
    uint8_t anchorPending = c.anchorPending;
    coproc_clock_bound(&clock, &anchorPending, c.now);
    EXPECT_EQ(clock, c.wantClock);
    EXPECT_EQ(anchorPending, 0);
  }
}

TEST(CoprocClock, ResetAnchorsAndLoadKeeps) {
  uint8_t anchorPending = 0;
  coproc_clock_reset(&anchorPending);
  uint64_t lastTime = 77, gap = 0;
  EXPECT_FALSE(coproc_clock_elapsed(&lastTime, &anchorPending, 1000000, &gap));
  EXPECT_EQ(lastTime, 1000000u);
  coproc_clock_reset(&anchorPending);
  coproc_clock_loaded(&anchorPending, 0);
  lastTime = 999000;
  EXPECT_TRUE(coproc_clock_elapsed(&lastTime, &anchorPending, 1000000, &gap));
  EXPECT_EQ(gap, 1000u);
}

// A state saved between a reset and the first sync carries the pending re-anchor: loaded into a
// chip that has synced since, the next sync takes the master clock instead of catching up.
TEST(CoprocClock, LoadedPendingAnchorTakesTheMasterClock) {
  uint8_t anchorPending = 0;
  coproc_clock_loaded(&anchorPending, 1);
  uint64_t lastTime = 0, gap = 12345;
  EXPECT_FALSE(coproc_clock_elapsed(&lastTime, &anchorPending, 5 * kFrame, &gap));
  EXPECT_EQ(gap, 0u);
  EXPECT_EQ(lastTime, 5 * kFrame);
  EXPECT_EQ(anchorPending, 0);
  uint64_t clock = 0;
  coproc_clock_loaded(&anchorPending, 1);
  coproc_clock_bound(&clock, &anchorPending, 5 * kFrame);
  EXPECT_EQ(clock, 5 * kFrame);
}

TEST(CoprocClock, OnlyZeroAndOneAreSavedAnchors) {
  for (int v = 0; v < 256; v++) {
    SCOPED_TRACE(v);
    EXPECT_EQ(coproc_clock_anchor_valid((uint8_t)v), v <= 1);
  }
}

}  // namespace
