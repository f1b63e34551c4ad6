// The compiled call stack's return resolution, its cap, the refresh charge and the watchdog.
#include <gtest/gtest.h>

#include "machine/snes.h"
#include "runtime/bridge_fixture.h"
#include "runtime/recomp_template.h"

namespace {

struct CallStack : ::testing::Test {
  void SetUp() override {
    recomp_stack_reset_for_tests();
    interp_bridge_reset_for_tests();
  }
  void TearDown() override {
    recomp_stack_reset_for_tests();
    interp_bridge_reset_for_tests();
  }
  // Pushes a frame entered by a normal call (host_return_valid 2) at the given entry S.
  void push(const char *name, uint16_t entryS, uint8_t hrv = 2) {
    g_cpu.S = entryS;
    g_cpu.host_return_valid = hrv;
    RecompStackPush(name);
  }
};

// Frames A ($01F0), B ($01EC) and C ($01E8, innermost), as the three routines see their stack.
TEST_F(CallStack, AncestorSkipCountsTheFramesThatUnwind) {
  struct Case { const char *name; bool cTail; uint16_t s; int want; } cases[] = {
      {"to A's entry: C, B and A unwind", false, 0x01F0, 2},
      {"to B's entry: C and B unwind", false, 0x01EC, 1},
      {"innermost frame is never searched", false, 0x01E8, -1},
      {"unknown S", false, 0x01F4, -1},
      {"C tail-jumped from B rides along", true, 0x01F0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    recomp_stack_reset_for_tests();
    push("A", 0x01F0);
    push("B", 0x01EC);
    if (c.cTail)
      cpu_tailcall_inherit_return_context(0x01EC, 2);
    push("C", 0x01E8);
    if (c.cTail) {
      uint16_t s;
      uint8_t size;
      ASSERT_EQ(cpu_take_tailcall_return_context(&s, &size), 1);
      EXPECT_EQ(s, 0x01EC);
      EXPECT_EQ(recomp_stack_tail(2), 1);
    }
    EXPECT_EQ(cpu_resolve_ancestor_skip(c.s), c.want);
  }
}

TEST_F(CallStack, PostReturnSkipMatchesEntrySPlusFrameSize) {
  push("A", 0x01F0, 3);
  push("B", 0x01EC, 2);
  push("C", 0x01E8, 2);
  EXPECT_EQ(cpu_resolve_post_return_skip(0x01F3), 2);
  EXPECT_EQ(cpu_resolve_post_return_skip(0x01EE), 1);
  EXPECT_EQ(cpu_resolve_post_return_skip(0x01F0), -1);
  // A frame pushed for an interpreter run has no meaningful entry S.
  recomp_stack_reset_for_tests();
  g_cpu.S = 0x01F0;
  RecompStackPushInterpreter("interp@$008000");
  push("B", 0x01EC);
  push("C", 0x01E8);
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x01F0), -1);
}

// Calls past 64 frames are named but not recorded; the pop that ends each of them leaves the
// recorded frames alone, and their prologue leaves the caller's entry S alone.
TEST_F(CallStack, FramesPastTheSixtyFourthPopAsNoOps) {
  static char names[66][8];
  for (int i = 0; i < 66; i++) {
    snprintf(names[i], sizeof(names[i]), "r%d", i);
    push(names[i], (uint16_t)(0x1F00 - i * 2));
    g_cpu.host_return_valid = 0;  // no return address to read
    recomp_prologue(&g_cpu);
  }
  EXPECT_EQ(g_recomp_stack_top, 64);
  EXPECT_STREQ(g_last_recomp_func, "r65");
  EXPECT_EQ(g_cpu_entry_s[63], 0x1F00 - 63 * 2) << "the refused routines' prologues overwrote r63's entry S";
  // r65 returns to an ancestor's entry: the unrecorded r64 unwinds as well.
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1F00 - 63 * 2), 2) << "r64 and r63 unwind";
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1F00 - 62 * 2), 3) << "r64, r63 and r62 unwind";
  EXPECT_STREQ(RecompStackPop(), "r63") << "r65 ends";
  EXPECT_STREQ(RecompStackPop(), "r63") << "r64 ends";
  EXPECT_EQ(g_recomp_stack_top, 64);
  EXPECT_STREQ(RecompStackPop(), "r62") << "r63 ends";
  EXPECT_EQ(g_recomp_stack_top, 63);
  for (int i = 0; i < 70; i++)
    RecompStackPop();
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_STREQ(RecompStackPop(), "(none)");
}

// A chain of compiled routines, one per level, each entering the next by a call (a two-byte
// return address) or by a tail jump, and passing results on as compiled code does: after a call a
// result r != 0 pops and returns r - 1, after a tail jump the result passes unchanged. The
// innermost level returns with S at the entry S of level `target`, so the caller of that level
// must be the one that goes on.
struct ChainRun {
  int depth;
  int tailAt;  // the level entered by a tail jump, -1 none
  int target;
  uint16_t entryS[80];
  int entering;     // the level about to be entered
  int continuedAt;  // the level that went on after the unwinding, -1 the chain's caller
  int topThen;      // recorded frames at that moment
  int skip;         // the innermost level's resolution
};
ChainRun s_chain;
char s_chainNames[80][8];

int32_t chainLevel(CpuState *cpu) {
  const int level = s_chain.entering;
  RecompStackPush(s_chainNames[level]);
  const RecompFrame f = recomp_prologue(cpu);  // takes the tail context when jumped to
  s_chain.entryS[level] = f.S0;
  if (level == s_chain.depth - 1) {
    s_chain.skip = cpu_resolve_ancestor_skip(s_chain.entryS[s_chain.target]);
    RecompStackPop();
    return s_chain.skip < 0 ? 0 : s_chain.skip;
  }
  s_chain.entering = level + 1;
  if (level + 1 == s_chain.tailAt)
    return recomp_tail(cpu, f, chainLevel);
  cpu->S = (uint16_t)(cpu->S - 2);
  cpu->host_return_valid = 0;  // no return address to read back
  const int32_t r = chainLevel(cpu);
  cpu->S = (uint16_t)(cpu->S + 2);
  RecompStackPop();
  if (r != 0)
    return r - 1;
  if (s_chain.continuedAt == -2) {
    s_chain.continuedAt = level;
    s_chain.topThen = g_recomp_stack_top + 1;  // this level's frame, popped just above
  }
  return 0;
}

// Past 64 frames the innermost routines have no frame; a tail jump among them must neither mark
// the 64th frame nor count as a level of its own.
TEST_F(CallStack, ChainPastSixtyFourFramesReturnsToTheRightCaller) {
  struct Case { const char *name; int depth, tailAt; } cases[] = {
      {"64 levels, the innermost tail-jumped to", 64, 63},
      {"65 levels, the first refused one tail-jumped to from the 64th", 65, 64},
      {"66 levels, the innermost tail-jumped to from a refused one", 66, 65},
      {"70 levels, the innermost tail-jumped to", 70, 69},
      {"66 levels, the first refused one tail-jumped to, the innermost called", 66, 64},
      {"66 levels, no tail jump", 66, -1},
  };
  for (int i = 0; i < 80; i++)
    snprintf(s_chainNames[i], sizeof(s_chainNames[i]), "c%d", i);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The recorded frames are the levels below 64; the innermost is never searched.
    for (int target = 0; target <= std::min(c.depth - 2, kRecompStackCapacity - 1); target++) {
      // A routine entered by a tail jump shares its jumper's entry S: a return there is its own
      // return when it is the innermost, and a refused one has no entry S to tell it apart.
      if (target == c.tailAt - 1)
        continue;
      SCOPED_TRACE(testing::Message() << "return to the caller of level " << target);
      recomp_stack_reset_for_tests();
      s_chain = ChainRun{};
      s_chain.depth = c.depth;
      s_chain.tailAt = c.tailAt;
      s_chain.target = target;
      s_chain.continuedAt = -2;
      g_cpu.S = 0x1FF0;
      g_cpu.host_return_valid = 0;
      EXPECT_EQ(chainLevel(&g_cpu), 0);
      if (s_chain.continuedAt == -2)
        s_chain.continuedAt = -1;  // no level went on: the chain's caller does
      EXPECT_GE(s_chain.skip, 0);
      EXPECT_EQ(s_chain.continuedAt, target - 1);
      if (target > 0) {
        EXPECT_EQ(s_chain.topThen, target);
      }
      EXPECT_EQ(g_recomp_stack_top, 0);
      EXPECT_EQ(g_recomp_stack_refused, 0);
    }
  }
}

// A routine past 64 frames that yields leaves the 64th frame's entry S as it was: a later return
// to its caller from a routine refused again still finds it.
TEST_F(CallStack, YieldPastSixtyFourFramesLeavesTheRecordedFrames) {
  static char names[66][8];
  for (int i = 0; i < 66; i++) {
    snprintf(names[i], sizeof(names[i]), "r%d", i);
    push(names[i], (uint16_t)(0x1F00 - i * 2));
  }
  RecompStackPopYield();  // r65 yields
  interp_bridge_lle_yield_unwind(&g_cpu, 0x008000);
  EXPECT_EQ(recomp_stack_entry_valid(63), 1);
  RecompStackPop();  // r64 unwinds
  EXPECT_EQ(g_recomp_stack_top, 64);
  push("r64 again", 0x1F00 - 64 * 2);
  EXPECT_EQ(cpu_resolve_ancestor_skip(0x1F00 - 63 * 2), 1) << "r64 and r63 unwind, r62 goes on";
}

TEST_F(CallStack, TakingTheTailContextWithoutOneChangesNothing) {
  uint16_t s = 0x1234;
  uint8_t size = 7;
  EXPECT_EQ(cpu_take_tailcall_return_context(&s, &size), 0);
  EXPECT_EQ(s, 0x1234);
  EXPECT_EQ(size, 7);
}

TEST_F(CallStack, BalancedAbandonRestoresTheEntryBaseline) {
  CpuState cpu{};
  cpu.S = 0x1000;
  testing::internal::CaptureStderr();
  EXPECT_EQ(cpu_unresolved_abandon_balanced(&cpu, 0x00ABCD, 0x01F0, 3), 0);
  EXPECT_EQ(cpu.S, 0x01F3);
  EXPECT_EQ(cpu_unresolved_abandon_balanced(&cpu, 0x00ABCD, 0x01F0, 1), 0);
  EXPECT_EQ(cpu.S, 0x01F0) << "the legacy size 1 counts as 0";
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[unresolved-abandon] first hit site=$00ABCD"), std::string::npos);
  EXPECT_NE(err.find("[abandon_balanced] LEGACY"), std::string::npos);
}

// Refresh: 40 master clocks per 1364 that elapse, carrying the remainder.
TEST_F(CallStack, RefreshChargeTable) {
  struct Case { const char *name; uint64_t phase, charged, clock, wantClock, wantPhase; } cases[] = {
      {"two whole lines", 0, 1000, 1000 + 2728, 1000 + 2728 + 80, 0},
      {"less than a line carries the phase", 100, 1000, 1000 + 1000, 2000, 1100},
      {"phase completes a line", 1000, 1000, 1000 + 400, 1400 + 40, 36},
      {"a jump of 6,000,000 charges nothing and clears the phase", 500, 1000, 1000 + 6000000, 1000 + 6000000, 0},
      {"time went back", 300, 5000, 4000, 4000, 300},
      {"not set yet", 300, 0, 4000, 4000, 300},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    snes_refresh_state_set(c.phase, c.charged);
    g_cpu.master_clock = c.clock;
    snes_refresh_charge();
    uint64_t phase, charged;
    snes_refresh_state_get(&phase, &charged);
    EXPECT_EQ(g_cpu.master_clock, c.wantClock);
    EXPECT_EQ(phase, c.wantPhase);
    EXPECT_EQ(charged, g_cpu.master_clock);
  }
}

uint64_t s_fake_ms;
uint64_t fake_clock(void) { return s_fake_ms; }

// A compiled routine that never ends: every block checks the watchdog.
int32_t runaway(CpuState *cpu) {
  int32_t ret;
  if (!routine_header(cpu, "bank_00_9000_M1X1", 0x009000, &ret))
    return ret;
  routine_prologue(cpu);
  for (;;) {
    s_fake_ms += 1;
    if (!routine_block(cpu, 0x9000, 2, &ret))
      return ret;
  }
}

struct Watchdog : BridgeFixture {};

TEST_F(Watchdog, TripAbandonsTheFrameAndTheNextFrameRunsClean) {
  code(0x8000, {0x20, 0x00, 0x90, 0x60});                      // JSR $9000; RTS
  code(0x8010, {0xA9, 0x03, 0x8F, 0x50, 0x00, 0x7E, 0x60});  // LDA #3; STA $7E0050; RTS
  boot();
  DispatchEntry e{};
  e.pc24 = 0x009000;
  e.variants[3] = runaway;
  cpu_select_program(&e, 1, nullptr, 0);
  watchdog_set_clock(fake_clock);
  snes_frame_counter = 7;
  s_fake_ms = 1000;
  WatchdogFrameStart();
  interp_bridge_set_master_deadline(1u << 30);
  testing::internal::CaptureStderr();
  volatile int jumped = 0;
  if (setjmp(g_watchdog_jmp) == 0) {
    interp_bridge_run_until_quiescent(&g_cpu, 0x008000);
  } else {
    jumped = 1;
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(jumped, 1);
  EXPECT_TRUE(watchdog_tripped());
  EXPECT_NE(err.find("=== WATCHDOG: Frame 7 exceeded"), std::string::npos);
  EXPECT_NE(err.find("bank_00_9000_M1X1"), std::string::npos);
  // Nothing of the abandoned frame is left in the bridge or the call stack.
  EXPECT_TRUE(interp_bridge_guest_scope_idle());
  EXPECT_EQ(g_recomp_stack_top, 0);
  EXPECT_EQ(interp_bridge_in_lle_scheduler(), 0);

  WatchdogFrameStart();
  EXPECT_FALSE(watchdog_tripped());
  g_cpu.S = 0x1FF0;
  push8(&g_cpu, 0x9F);
  push8(&g_cpu, 0xFF);
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008010), 1);
  EXPECT_EQ(g_ram[0x50], 3);
  watchdog_set_clock(nullptr);
  snes_frame_counter = 0;
}

TEST_F(Watchdog, FrameZeroIsNeverReported) {
  boot();
  watchdog_set_clock(fake_clock);
  snes_frame_counter = 0;
  s_fake_ms = 0;
  WatchdogFrameStart();
  s_fake_ms = 100000;
  for (int i = 0; i < 30000; i++)
    WatchdogCheck();
  EXPECT_FALSE(watchdog_tripped());
  watchdog_set_clock(nullptr);
}

}  // namespace
