// The bridge's fall-back entries, the owner test of a rewritten return, and the return dispatch of
// compiled code for rows that cannot be entered: what each runs, what it returns to its compiled
// caller and where it leaves the guest stack.
#include <gtest/gtest.h>

#include "runtime/bridge_fixture.h"
#include "runtime/tier2_capture.h"

namespace {

constexpr uint32_t kSite = 0x00C000;  // the compiled code's own address of the transfer
constexpr uint32_t kDone = 0x00A000;  // LDA #$A1; STA $7E0050; RTS
constexpr uint32_t kSpin = 0x00A010;  // BRA *: never ends, the run stops at the step cap
constexpr uint32_t kIrq = 0x00A020;   // LDA #$A3; STA $7E0050; RTI
constexpr uint32_t kGoto = 0x00A030;  // JMP ($A038), the pointer holding $A000

uint16_t g_s0;  // S after a case's setup

void push8(uint8_t v) {
  cpu_write8(&g_cpu, 0, g_cpu.S, v);
  g_cpu.S--;
}
// A JSR frame of a caller that sits at $B000.
void pushCallFrame() {
  push8(0xB0);
  push8(0x02);
  g_s0 = g_cpu.S;
}
// A native interrupt frame: PB, PC high, PC low, P.
void pushInterruptFrame() {
  push8(0x00);
  push8(0xB1);
  push8(0x00);
  push8(0x30);
  g_s0 = g_cpu.S;
}
void noFrame() { g_s0 = g_cpu.S; }

// A compiled routine entered from an interpreter run owns the frames from `base` up.
void owner(int base, int top, std::initializer_list<uint16_t> entryS, int exitDelta, bool valid,
           bool scheduler) {
  pushCallFrame();
  s_interp_bounce_owner_depth = 1;
  s_interp_bounce_recomp_base = base;
  g_recomp_stack_top = top;
  int i = 0;
  for (uint16_t s : entryS)
    g_cpu_entry_s[i++] = s;
  s_interp_owner_exit_s = (uint16_t)(g_cpu.S + exitDelta);
  s_interp_owner_exit_valid = valid;
  s_interp_owner_is_scheduler = scheduler;
}

struct FallbackCase {
  const char *name;
  void (*setup)();
  int32_t (*call)();
  int32_t want;
  int sAfter;      // S after the call minus g_s0
  uint8_t marker;  // $7E:0050 after the call: what the interpreter ran
  bool yields;     // the entry armed an unwind to the target instead of running it
};

const FallbackCase kCases[] = {
    // interp_tier_dispatch: the run's exit S is S at entry.
    {"dispatch runs the target to its return", pushCallFrame,
     [] { return interp_tier_dispatch(&g_cpu, kDone); }, 0, 2, 0xA1, false},
    {"dispatch that bails leaves S", noFrame, [] { return interp_tier_dispatch(&g_cpu, kSpin); },
     0, 0, 0, false},

    // interp_tier_dispatch_balanced: the compiled routine's entry S and frame are given.
    {"balanced run back to exit S + frame returns 0", pushCallFrame,
     [] { return interp_tier_dispatch_balanced(&g_cpu, kDone, kSite, g_s0, 2, 0); }, 0, 2, 0xA1,
     false},
    {"balanced bail abandons to exit S + frame", pushCallFrame,
     [] { return interp_tier_dispatch_balanced(&g_cpu, kSpin, kSite, g_s0, 2, 0); }, 0, 2, 0,
     false},
    {"balanced with a goto kind starts at the jump itself", pushCallFrame,
     [] { return interp_tier_dispatch_balanced(&g_cpu, kGoto, kSite, g_s0, 2, kTier2IndirectGoto); },
     0, 2, 0xA1, false},

    // interp_tier_dispatch_bank_miss: the site itself is run.
    {"bank miss runs the site", pushCallFrame,
     [] { return interp_tier_dispatch_bank_miss(&g_cpu, kDone, g_s0, 2); }, 0, 2, 0xA1, false},
    {"bank miss bail abandons to exit S + frame", pushCallFrame,
     [] { return interp_tier_dispatch_bank_miss(&g_cpu, kSpin, g_s0, 2); }, 0, 2, 0, false},

    // interp_tier_dispatch_interrupt: the run ends at the handler's RTI.
    {"interrupt runs the handler to its RTI", pushInterruptFrame,
     [] { return interp_tier_dispatch_interrupt(&g_cpu, kIrq); }, 0, 4, 0xA3, false},
    {"interrupt bail leaves S", noFrame,
     [] { return interp_tier_dispatch_interrupt(&g_cpu, kSpin); }, 0, 0, 0, false},

    // interp_tier_dispatch_tail: yield to a bounce owner, an interrupt run in an interrupt
    // context without a frame, otherwise balanced (told apart by where a bail leaves S).
    {"tail under a bounce owner yields", [] { noFrame(); s_interp_bounce_owner_depth = 1; },
     [] { return interp_tier_dispatch_tail(&g_cpu, kDone, kSite, g_s0, 2); }, kInterpYield, 0, 0,
     true},
    {"tail in an interrupt context without a frame is an interrupt run",
     [] { noFrame(); cpu_interrupt_context_enter(); },
     [] {
       int32_t r = interp_tier_dispatch_tail(&g_cpu, kSpin, kSite, (uint16_t)(g_s0 + 6), 0);
       cpu_interrupt_context_leave();
       return r;
     },
     0, 0, 0, false},
    {"tail outside an interrupt context is balanced", noFrame,
     [] { return interp_tier_dispatch_tail(&g_cpu, kSpin, kSite, (uint16_t)(g_s0 + 6), 0); }, 0, 6,
     0, false},

    // interp_tier_dispatch_rewritten_return: a completed run is resolved into frames to unwind,
    // at least one; the owner test decides first whether to interpret at all.
    {"rewritten return without a bounce owner interprets", pushCallFrame,
     [] { return interp_tier_dispatch_rewritten_return(&g_cpu, kDone, kSite); }, 1, 2, 0xA1,
     false},
    {"rewritten return that bails restores S", noFrame,
     [] { return interp_tier_dispatch_rewritten_return(&g_cpu, kSpin, kSite); }, 0, 0, 0, false},
    {"owner without a compiled base yields", [] { owner(-1, 0, {}, -4, true, false); },
     [] { return interp_tier_dispatch_rewritten_return(&g_cpu, kDone, kSite); }, kInterpYield, 0,
     0, true},
    {"owner with frames of different entry S above it interprets",
     [] { owner(0, 3, {0x1F00, 0x1F00, 0x1E00}, -4, true, false); },
     [] { return interp_tier_dispatch_rewritten_return(&g_cpu, kDone, kSite); }, 1, 2, 0xA1,
     false},
    {"owner at base 0 with one tail chain yields",
     [] { owner(0, 3, {0x1F00, 0x1F00, 0x1F00}, -4, true, false); },
     [] { return interp_tier_dispatch_rewritten_return(&g_cpu, kDone, kSite); }, kInterpYield, 0,
     0, true},
    {"owner above base 0, S above a plain run's exit S, interprets",
     [] { owner(1, 2, {0x1F00, 0x1F00}, -4, true, false); },
     [] { return interp_tier_dispatch_rewritten_return(&g_cpu, kDone, kSite); }, 1, 2, 0xA1,
     false},
    {"owner that is a scheduler run yields", [] { owner(1, 2, {0x1F00, 0x1F00}, -4, true, true); },
     [] { return interp_tier_dispatch_rewritten_return(&g_cpu, kDone, kSite); }, kInterpYield, 0,
     0, true},
    {"owner whose exit S is not below S yields",
     [] { owner(1, 2, {0x1F00, 0x1F00}, 4, true, false); },
     [] { return interp_tier_dispatch_rewritten_return(&g_cpu, kDone, kSite); }, kInterpYield, 0,
     0, true},
    {"owner without a valid exit S yields",
     [] { owner(1, 2, {0x1F00, 0x1F00}, -4, false, false); },
     [] { return interp_tier_dispatch_rewritten_return(&g_cpu, kDone, kSite); }, kInterpYield, 0,
     0, true},
};

struct Fallbacks : BridgeFixture {
  void build() {
    code(0xA000, {0xA9, 0xA1, 0x8F, 0x50, 0x00, 0x7E, 0x60});
    code(0xA010, {0x80, 0xFE});
    code(0xA020, {0xA9, 0xA3, 0x8F, 0x50, 0x00, 0x7E, 0x40});
    code(0xA030, {0x6C, 0x38, 0xA0});
    code(0xA038, {0x00, 0xA0});
    boot();
  }
};

TEST_F(Fallbacks, EntryTable) {
  for (const FallbackCase &c : kCases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    build();
    c.setup();
    uint32_t hits = interp_tier_hit_count();
    int32_t r = c.call();
    EXPECT_EQ(r, c.want);
    EXPECT_EQ((int)(uint16_t)(g_cpu.S - g_s0), c.sAfter & 0xFFFF);
    EXPECT_EQ(g_ram[0x50], c.marker);
    EXPECT_EQ(s_lle_unwind_active, c.yields ? 1 : 0);
    if (c.yields) {
      EXPECT_EQ(s_lle_unwind_pc24, kDone);
      EXPECT_EQ(interp_tier_hit_count(), hits) << "a yield runs nothing";
    } else {
      EXPECT_EQ(interp_tier_hit_count(), hits + 1);
    }
  }
}

// Return dispatch of compiled code: a row is entered only with the variant for the current m and
// x and, in work RAM, only while the routine's bytes still hash to the compiled snapshot;
// otherwise the interpreter goes on at the pulled address.
int g_entered;
int32_t compiledBody(CpuState *) {
  g_entered++;
  return 0;
}

// FNV-1a 32, one byte at a time.
uint32_t fnv1a(const uint8_t *p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; i++)
    h = (h ^ p[i]) * 16777619u;
  return h;
}

TEST_F(Fallbacks, ReturnDispatchEntersOnlyAnExactVariantWithAnIntactGuard) {
  // LDA #$5C; STA $7E0051; RTS, once in ROM at $00:A100 and once in work RAM at $7E:2000.
  const uint8_t body[] = {0xA9, 0x5C, 0x8F, 0x51, 0x00, 0x7E, 0x60};
  const uint32_t bodyHash = fnv1a(body, sizeof body);
  struct Case {
    const char *name;
    uint32_t target;
    bool x16;           // run with x = 0 while the row has only the M1X1 variant
    int guard;          // 0 none, 1 matching, 2 matching but the bytes changed afterwards
    bool wantEntered;
    uint8_t wantMarker;
  } cases[] = {
      {"ROM row with the exact variant", 0x00A100, false, 0, true, 0},
      {"ROM row without the variant for x = 0", 0x00A100, true, 0, false, 0x5C},
      {"work-RAM row whose guard matches", 0x7E2000, false, 1, true, 0},
      {"work-RAM row whose bytes changed", 0x7E2000, false, 2, false, 0x5D},
      {"work-RAM row without a guard record", 0x7E2000, false, 0, false, 0x5C},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    code(0xA100, {body[0], body[1], body[2], body[3], body[4], body[5], body[6]});
    boot();
    memcpy(&g_ram[0x2000], body, sizeof body);
    if (c.guard == 2)
      g_ram[0x2001] = 0x5D;  // the guest rewrote the routine's immediate operand
    DispatchEntry row{};
    row.pc24 = c.target;
    row.variants[3] = compiledBody;
    RamRoutineGuard guard{c.target, (uint32_t)sizeof body, bodyHash};
    cpu_select_program(&row, 1, c.guard ? &guard : nullptr, c.guard ? 1 : 0);
    g_entered = 0;
    if (c.x16) {
      g_cpu.x = 0;
      cpu_mirrors_to_p(&g_cpu);
    }
    // The interpreted body returns through a caller frame above the pulled address.
    pushCallFrame();
    uint16_t sAfterReturn = g_cpu.S;
    int32_t r = cpu_dispatch_pc_from(&g_cpu, c.target, sAfterReturn, kSite);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(g_entered, c.wantEntered ? 1 : 0);
    EXPECT_EQ(g_ram[0x51], c.wantMarker);
    EXPECT_EQ(g_cpu.PB, (uint8_t)(c.target >> 16));
    EXPECT_EQ(g_cpu.S, (uint16_t)(sAfterReturn + (c.wantEntered ? 0 : 2)));
  }
}

}  // namespace
