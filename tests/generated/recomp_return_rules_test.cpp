// The ten return rules of compiled code: each row builds the stack picture one rule needs (entry S
// and frame size, the S before and after the pull, the pulled target against the expected one) and
// answers the call-stack, bridge and dispatch questions; the first rule that applies must decide.
#include <gtest/gtest.h>

#include "runtime/recomp_template.h"

namespace {

struct Answers {
  int skip = -1;      // cpu_resolve_ancestor_skip
  int owner = 0;      // interp_bridge_return_targets_owner
  int bounce = 0;     // interp_bridge_has_direct_paired_bounce
  int entry = 0;      // cpu_dispatch_has_entry
};
Answers g_answers;
int g_asked;  // bit per question asked: 1 skip, 2 owner, 4 bounce, 8 entry

int askSkip(uint16_t) { g_asked |= 1; return g_answers.skip; }
int askOwner(uint16_t, uint16_t) { g_asked |= 2; return g_answers.owner; }
int askBounce(void) { g_asked |= 4; return g_answers.bounce; }
int askEntry(CpuState *, uint32_t) { g_asked |= 8; return g_answers.entry; }
const RecompReturnQueries kQueries = {askSkip, askOwner, askBounce, askEntry};

struct Row {
  const char *name;
  uint8_t h0, w;
  uint16_t S0, t;
  bool targetIsExpected;
  Answers answers;
  uint8_t rule;
  RecompReturnAction action;
};

// S0 = $1F00 throughout; "above" compares the signed 16-bit difference, so $0010 counts as above
// $FFF0 (the stack wrapped through bank 0's top).
const Row kRows[] = {
    {"1: the call's own frame returns where it was expected", 2, 2, 0x1F00, 0x1F00, true, {}, 1, kReturnNormal},
    {"1: own frame, another target with a row", 2, 2, 0x1F00, 0x1F00, false, {-1, 0, 0, 1}, 1, kReturnDispatch},
    {"1: own frame, another target without a row", 3, 3, 0x1F00, 0x1F00, false, {}, 1, kReturnRewritten},
    {"2: entered without a frame (h0 = 0), RTS at the entry S", 0, 2, 0x1F00, 0x1F00, true, {}, 2, kReturnDispatch},
    {"2: entered by JSL, left by RTS at the entry S", 3, 2, 0x1F00, 0x1F00, true, {}, 2, kReturnDispatch},
    {"3: an ancestor's frame: skip two", 2, 2, 0x1F00, 0x1F08, false, {2, 0, 0, 0}, 3, kReturnSkip},
    {"3: skip zero is a rule-3 answer too", 2, 2, 0x1F00, 0x1EF0, false, {0, 0, 0, 0}, 3, kReturnSkip},
    {"4: expected target above the entry S", 2, 2, 0x1F00, 0x1F04, true, {}, 4, kReturnNormal},
    {"4 needs the same width: RTL after JSR goes on", 2, 3, 0x1F00, 0x1F04, true, {-1, 1, 0, 0}, 5, kReturnYield},
    {"5: the target belongs to the owning interpreter run", 2, 2, 0x1F00, 0x1F04, false, {-1, 1, 0, 0}, 5, kReturnYield},
    {"6: a bounce owns the frames directly", 2, 2, 0x1F00, 0x1EF0, false, {-1, 0, 1, 0}, 6, kReturnRewritten},
    {"7: S above the entry S", 2, 2, 0x1F00, 0x1F04, false, {}, 7, kReturnDispatch},
    {"7: above across the wrap of bank 0", 2, 2, 0xFFF0, 0x0010, false, {}, 7, kReturnDispatch},
    {"8: the pull ends above the entry S", 2, 2, 0x1F00, 0x1EFF, false, {}, 8, kReturnRewritten},
    {"9: below the entry S, the target has a row", 2, 2, 0x1F00, 0x1EF0, false, {-1, 0, 0, 1}, 9, kReturnDispatch},
    {"10: below the entry S, no row", 2, 2, 0x1F00, 0x1EF0, false, {}, 10, kReturnPopped},
};

TEST(RecompReturnRules, FirstRuleThatAppliesDecides) {
  CpuState cpu{};
  for (const Row &r : kRows) {
    SCOPED_TRACE(r.name);
    g_answers = r.answers;
    g_asked = 0;
    const uint32_t expected = 0x009003;
    RecompFrame f{r.S0, r.h0, r.h0 ? (int32_t)expected : -1};
    const uint32_t T = r.targetIsExpected ? expected : 0x00A123;
    const uint16_t S1 = (uint16_t)(r.t + r.w);
    RecompReturnDecision d = recomp_return_rule(&cpu, f, r.w, r.t, S1, T, kQueries);
    EXPECT_EQ(d.rule, r.rule);
    EXPECT_EQ(d.action, r.action);
    if (r.action == kReturnSkip) {
      EXPECT_EQ(d.skip, r.answers.skip);
    }
    // The questions are asked in order and only as far as needed: a rule decided before the
    // ancestor question never asks it.
    if (r.rule <= 2) {
      EXPECT_EQ(g_asked & 7, 0);
    }
    if (r.rule == 3) {
      EXPECT_EQ(g_asked, 1);
    }
  }
}

}  // namespace
