// The bridge driven end to end: interpreted code on a LoROM cartridge calling hand-written compiled
// routines, the run loop's exits, yields at the deadline, and the fall-backs into the interpreter.
#include <gtest/gtest.h>

#include "runtime/bridge_fixture.h"

namespace {

// Pushes a return address as JSR would, so that a plain run's final RTS leaves S above its exit S.
void push_return(uint16_t returnTo) {
  uint16_t r = (uint16_t)(returnTo - 1);
  push8(&g_cpu, (uint8_t)(r >> 8));
  push8(&g_cpu, (uint8_t)r);
}

uint8_t wram(uint32_t offset) { return g_ram[offset]; }

struct Probe {
  int calls = 0;
  uint8_t hrv = 0xFF;
};
Probe g_probe;

// $00:9000: records the frame size it was entered with and returns through RTS.
int32_t r9000(CpuState *cpu) {
  int32_t ret;
  if (!routine_header(cpu, "bank_00_9000_M1X1", 0x009000, &ret))
    return ret;
  RoutineFrame f = routine_prologue(cpu);
  if (!routine_block(cpu, 0x9000, 6, &ret))
    return ret;
  g_probe.calls++;
  g_probe.hrv = f.h0;
  return routine_rts(cpu, f, 0x9000);
}

// $00:9000 as an RTL routine for JSL callers.
int32_t r9000_rtl(CpuState *cpu) {
  int32_t ret;
  if (!routine_header(cpu, "bank_00_9000_M1X1", 0x009000, &ret))
    return ret;
  RoutineFrame f = routine_prologue(cpu);
  if (!routine_block(cpu, 0x9000, 6, &ret))
    return ret;
  g_probe.calls++;
  g_probe.hrv = f.h0;
  return routine_return(cpu, f, 0x9000, 3);
}

// $00:9200: sets $7E:0032 and returns.
int32_t r9200(CpuState *cpu) {
  int32_t ret;
  if (!routine_header(cpu, "bank_00_9200_M1X1", 0x009200, &ret))
    return ret;
  RoutineFrame f = routine_prologue(cpu);
  if (!routine_block(cpu, 0x9200, 6, &ret))
    return ret;
  cpu_write8(cpu, 0x7E, 0x0032, 1);
  return routine_rts(cpu, f, 0x9205);
}

// $00:9100: calls $9200 directly, then sets $7E:0033.
int32_t r9100(CpuState *cpu) {
  int32_t ret;
  if (!routine_header(cpu, "bank_00_9100_M1X1", 0x009100, &ret))
    return ret;
  RoutineFrame f = routine_prologue(cpu);
  if (!routine_block(cpu, 0x9100, 6, &ret))
    return ret;
  int32_t r = routine_jsr(cpu, 0x9100, 0x9200, r9200);
  if (r) {
    RecompStackPop();
    return r - 1;
  }
  if (!routine_block(cpu, 0x9103, 6, &ret))
    return ret;
  cpu_write8(cpu, 0x7E, 0x0033, 1);
  return routine_rts(cpu, f, 0x9108);
}

// $00:9300: drops its own return frame and returns through its caller's return address.
int32_t r9300(CpuState *cpu) {
  int32_t ret;
  if (!routine_header(cpu, "bank_00_9300_M1X1", 0x009300, &ret))
    return ret;
  RoutineFrame f = routine_prologue(cpu);
  if (!routine_block(cpu, 0x9300, 10, &ret))
    return ret;
  cpu->S = (uint16_t)(cpu->S + 2);  // PLA; PLA in 8-bit mode
  return routine_rts(cpu, f, 0x9302);
}

// $00:9400: calls $9300, which returns for it; what follows must never run.
int32_t r9400(CpuState *cpu) {
  int32_t ret;
  if (!routine_header(cpu, "bank_00_9400_M1X1", 0x009400, &ret))
    return ret;
  RoutineFrame f = routine_prologue(cpu);
  if (!routine_block(cpu, 0x9400, 6, &ret))
    return ret;
  int32_t r = routine_jsr(cpu, 0x9400, 0x9300, r9300);
  if (r) {
    RecompStackPop();
    return r - 1;
  }
  cpu_write8(cpu, 0x7E, 0x0034, 1);
  return routine_rts(cpu, f, 0x9403);
}

// $00:9500: counts $7E:0040 up in blocks of 100 cycles until the deadline stops it at $9503.
int32_t r9500(CpuState *cpu) {
  int32_t ret;
  if (!routine_header(cpu, "bank_00_9500_M1X1", 0x009500, &ret))
    return ret;
  RoutineFrame f = routine_prologue(cpu);
  if (!routine_block(cpu, 0x9500, 4, &ret))
    return ret;
  for (;;) {
    if (!routine_block(cpu, 0x9503, 100, &ret))
      return ret;
    uint8_t n = cpu_read8(cpu, 0x7E, 0x0040);
    cpu_write8(cpu, 0x7E, 0x0040, (uint8_t)(n + 1));
    if (n == 250)
      break;
  }
  return routine_rts(cpu, f, 0x9510);
}

// $00:9600: calls interpreted code at $9700 through the fall-back, then sets $7E:0043.
int32_t r9600(CpuState *cpu) {
  int32_t ret;
  if (!routine_header(cpu, "bank_00_9600_M1X1", 0x009600, &ret))
    return ret;
  RoutineFrame f = routine_prologue(cpu);
  if (!routine_block(cpu, 0x9600, 6, &ret))
    return ret;
  int32_t r = routine_jsr(cpu, 0x9600, 0x9700, nullptr);
  if (r) {
    RecompStackPop();
    return r - 1;
  }
  if (!routine_block(cpu, 0x9603, 6, &ret))
    return ret;
  cpu_write8(cpu, 0x7E, 0x0043, 1);
  return routine_rts(cpu, f, 0x9606);
}

// $00:9900: calls an interpreted wait loop at $9A00 through the fall-back.
int32_t r9900(CpuState *cpu) {
  int32_t ret;
  if (!routine_header(cpu, "bank_00_9900_M1X1", 0x009900, &ret))
    return ret;
  RoutineFrame f = routine_prologue(cpu);
  if (!routine_block(cpu, 0x9900, 6, &ret))
    return ret;
  int32_t r = routine_jsr(cpu, 0x9900, 0x9A00, nullptr);
  if (r) {
    RecompStackPop();
    return r - 1;
  }
  cpu_write8(cpu, 0x7E, 0x0045, 1);
  return routine_rts(cpu, f, 0x9903);
}

// $00:9780: entered without a call frame; its RTS pulls an address that has no compiled code.
int32_t r9780(CpuState *cpu) {
  int32_t ret;
  if (!routine_header(cpu, "bank_00_9780_M1X1", 0x009780, &ret))
    return ret;
  RoutineFrame f = routine_prologue(cpu);
  if (!routine_block(cpu, 0x9780, 6, &ret))
    return ret;
  return routine_rts(cpu, f, 0x9780);
}

DispatchEntry row(uint32_t pc, RecompFunc m1x1, uint8_t inlineBytes = 0) {
  DispatchEntry e{};
  e.pc24 = pc;
  e.variants[3] = m1x1;
  e.inline_arg_bytes = inlineBytes;
  return e;
}

struct Bridge : BridgeFixture {
  void SetUp() override {
    BridgeFixture::SetUp();
    g_probe = Probe{};
  }
};

TEST_F(Bridge, PlainRunEndsAtTheReturnAboveItsExitS) {
  code(0x8000, {0xA9, 0x42, 0x8F, 0x10, 0x00, 0x7E, 0x60});  // LDA #$42; STA $7E0010; RTS
  boot();
  push_return(0x9ABC);
  uint32_t first = 0, ret = 0;
  int32_t r = interp_bridge_run_ex2(&g_cpu, 0x008000, g_cpu.S, &first, &ret, 0, 0, 0, 0, nullptr, 0, 0);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(wram(0x10), 0x42);
  EXPECT_EQ(first, 0x008002u);
  EXPECT_EQ(ret, 0x009ABCu);
  EXPECT_EQ(g_cpu.S, 0x1FF0);
  EXPECT_EQ(g_recomp_stack_top, 0);
}

// The edge ring records a transfer wherever the next PC is not the one after the instruction, so
// straight-line code must leave no record but its entry whatever the immediates' widths (the
// accumulator's follow m, the index registers' follow x), and a taken branch leaves one.
TEST_F(Bridge, StraightLineCodeOfEveryWidthLeavesOnlyItsEntryEdge) {
  struct Case {
    const char *name;
    uint16_t at;
    std::initializer_list<uint8_t> bytes;
    bool branch;  // a BRA at +2 over one byte
  };
  const Case cases[] = {
      // SEP #$30; LDA #; LDX #; LDY #; CMP #; CPX #; CPY #; AND #; RTS
      {"m=1 x=1", 0x8100, {0xE2, 0x30, 0xA9, 0x12, 0xA2, 0x34, 0xA0, 0x56, 0xC9, 0x78, 0xE0, 0x9A, 0xC0, 0xBC, 0x29,
                           0x0F, 0x60}, false},
      // REP #$30; LDA #; LDX #; LDY #; ORA #; CPX #; CPY #; BIT #; SEP #$30; RTS
      {"m=0 x=0", 0x8200, {0xC2, 0x30, 0xA9, 0x34, 0x12, 0xA2, 0x78, 0x56, 0xA0, 0xBC, 0x9A, 0x09, 0x01, 0x00, 0xE0,
                           0x00, 0x00, 0xC0, 0x11, 0x11, 0x89, 0x00, 0x80, 0xE2, 0x30, 0x60}, false},
      // REP #$20; SEP #$10; LDA #; LDX #; EOR #; CPY #; SEP #$20; RTS
      {"m=0 x=1", 0x8300, {0xC2, 0x20, 0xE2, 0x10, 0xA9, 0x34, 0x12, 0xA2, 0x12, 0x49, 0xFF, 0xFF, 0xC0, 0x01, 0xE2,
                           0x20, 0x60}, false},
      // REP #$10; SEP #$20; LDA #; LDX #; ADC #; SBC #; LDY #; SEP #$10; RTS
      {"m=1 x=0", 0x8400, {0xC2, 0x10, 0xE2, 0x20, 0xA9, 0x12, 0xA2, 0x34, 0x12, 0x69, 0x01, 0xE9, 0x01, 0xA0, 0x02,
                           0x01, 0xE2, 0x10, 0x60}, false},
      // SEP #$30; BRA +1; NOP (skipped); LDA #1; RTS
      {"branch", 0x8500, {0xE2, 0x30, 0x80, 0x01, 0xEA, 0xA9, 0x01, 0x60}, true},
  };
  for (const Case &c : cases) {
    uint16_t at = c.at;
    for (uint8_t byte : c.bytes)
      rom[at++ - 0x8000] = byte;
  }
  boot();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    push_return(0x9000);
    const uint64_t before = interp_bridge_edge_total();
    ASSERT_EQ(interp_bridge_run(&g_cpu, c.at), 1);
    ASSERT_EQ(interp_bridge_edge_total(), before + (c.branch ? 2 : 1));
    InterpEdgeRecord entry;
    ASSERT_TRUE(interp_bridge_edge_get(before, &entry));
    EXPECT_EQ(entry.kind, kEdgeEntry);
    EXPECT_EQ(entry.to_pc24, c.at);
    if (c.branch) {
      InterpEdgeRecord taken;
      ASSERT_TRUE(interp_bridge_edge_get(before + 1, &taken));
      EXPECT_EQ(taken.kind, kEdgeBranch);
      EXPECT_EQ(taken.from_pc24, c.at + 2u);
      EXPECT_EQ(taken.to_pc24, c.at + 5u);
    }
  }
}

TEST_F(Bridge, AReturnBackToExitSDoesNotEndTheRun) {
  // JSR $8010; LDA #1; STA $7E0011; RTS   --  $8010: RTS
  code(0x8000, {0x20, 0x10, 0x80, 0xA9, 0x01, 0x8F, 0x11, 0x00, 0x7E, 0x60});
  code(0x8010, {0x60});
  boot();
  push_return(0x9000);
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008000), 1);
  EXPECT_EQ(wram(0x11), 1);
}

TEST_F(Bridge, InterruptRunEndsAtItsRti) {
  code(0x8020, {0xA9, 0x07, 0x8F, 0x12, 0x00, 0x7E, 0x40});  // LDA #7; STA $7E0012; RTI
  boot();
  // The interrupt frame a native-mode entry pushes: PB, PC high, PC low, P.
  push8(&g_cpu, 0x00);
  push8(&g_cpu, 0x85);
  push8(&g_cpu, 0x55);
  push8(&g_cpu, 0x30);
  EXPECT_EQ(interp_bridge_run_interrupt(&g_cpu, 0x008020), 1);
  EXPECT_EQ(wram(0x12), 7);
  EXPECT_EQ(g_cpu.S, 0x1FF0);
}

TEST_F(Bridge, QuiescentRunEndsAtWaiWithTheResumePcAfterIt) {
  code(0x8030, {0xCB, 0xDB});  // WAI; STP
  boot();
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x008030), 1);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 1);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 0);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008031u);
}

TEST_F(Bridge, PlainRunStopsAtTheStepCap) {
  code(0x8038, {0x80, 0xFE});  // BRA *
  boot();
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008038), 0);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008038u);
}

// Waits whose state repeats end as quiescent; waits that write or poll live I/O do not.
TEST_F(Bridge, QuiescenceTellsIdleWaitsFromProgress) {
  struct Case {
    const char *name;
    std::vector<uint8_t> loop;
    uint8_t wantSite;
  } cases[] = {
      {"reads work RAM through bank $7E", {0xAF, 0x20, 0x00, 0x7E, 0xF0, 0xFA}, kResumeQuiescent},
      {"writes memory every pass", {0x8F, 0x21, 0x00, 0x7E, 0x80, 0xFA}, kResumeDeadline},
      {"polls $4212", {0xAD, 0x12, 0x42, 0x80, 0xFB}, kResumeDeadline},
      {"reads the low work-RAM mirror", {0xAD, 0x20, 0x00, 0xF0, 0xFB}, kResumeDeadline},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    size_t at = 0x0040;
    for (uint8_t b : c.loop)
      rom[at++] = b;
    boot();
    uint64_t start = g_cpu.master_clock;
    uint64_t steps0 = g_interp_bridge_steps;
    interp_bridge_set_master_deadline(start + 200000);
    EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x008040), 1);
    interp_bridge_set_master_deadline(0);
    InterpResumeRecord last;
    ASSERT_TRUE(interp_bridge_resume_get(interp_bridge_resume_total() - 1, &last));
    EXPECT_EQ(last.site, c.wantSite);
    if (c.wantSite == kResumeQuiescent) {
      EXPECT_EQ(interp_bridge_lle_took_quiescent(), 1);
      // The branch at $8044 is the first state that repeats exactly (the loop head's first visit
      // still has the flags from before the first load): it is visited after the first, second
      // and third load, and the third visit ends the run before it executes, five instructions
      // in (LDA BEQ LDA BEQ LDA).
      EXPECT_EQ(g_interp_bridge_steps - steps0, 5u);
      EXPECT_EQ(last.new_pc24, 0x008044u);
      EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008044u);
    } else {
      EXPECT_GE(g_cpu.master_clock, start + 200000);
    }
  }
}

// A registered idle poll: once the loop's state repeats three times, its recorded cost is replayed
// up to the deadline instead of interpreting it.
int g_interpreted;
void count_interpreted(uint32_t, uint8_t, uint8_t) { g_interpreted++; }

TEST_F(Bridge, IdleLoopIsFastForwardedFromItsThirdIdenticalVisit) {
  code(0x8060, {0xAD, 0x10, 0x00, 0xF0, 0xFB});  // LDA $0010; BEQ $8060 ($0010 stays 0)
  boot();
  ASSERT_EQ(interp_bridge_set_idle_poll(0x008060), 1);
  g_interpreted = 0;
  g_interp_bridge_pc_hook = count_interpreted;
  uint64_t start = g_cpu.master_clock;
  uint64_t deadline = start + 100000;
  interp_bridge_set_master_deadline(deadline);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x008060), 1);
  interp_bridge_set_master_deadline(0);
  g_interp_bridge_pc_hook = nullptr;
  // The branch at $8063 is the first state that repeats exactly (the head's first visit still has
  // the flags from before the load): its third visit, after three loads, replays the two-instruction
  // loop instead of executing, five instructions in (LDA BEQ LDA BEQ LDA).
  EXPECT_EQ(g_interpreted, 5);
  InterpResumeRecord last;
  ASSERT_TRUE(interp_bridge_resume_get(interp_bridge_resume_total() - 1, &last));
  EXPECT_EQ(last.site, kResumeDeadline);
  EXPECT_GE(g_cpu.master_clock, deadline);
  // The replay stops at the first instruction boundary at or past the deadline; one pass of the
  // loop (two instructions) is far less than 100 master clocks.
  EXPECT_LT(g_cpu.master_clock, deadline + 100);
}

TEST_F(Bridge, InterpretedCallsEnterCompiledVariants) {
  struct Case {
    const char *name;
    std::vector<uint8_t> call;  // at $8050, followed by LDA #5; STA $7E0031; RTS
    RecompFunc fn;
    uint8_t inlineBytes;
    uint8_t wantHrv;
  } cases[] = {
      {"JSR", {0x20, 0x00, 0x90}, r9000, 0, 2},
      {"JSL", {0x22, 0x00, 0x90, 0x00}, r9000_rtl, 0, 3},
      {"JSR with two inline operand bytes", {0x20, 0x00, 0x90, 0xDB, 0xDB}, r9000, 2, 2},
      {"JSR (a,X)", {0xA2, 0x00, 0xFC, 0x80, 0x80}, r9000, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    size_t at = 0x0050;
    for (uint8_t b : c.call)
      rom[at++] = b;
    for (uint8_t b : {0xA9, 0x05, 0x8F, 0x31, 0x00, 0x7E, 0x60})
      rom[at++] = b;
    code(0x8080, {0x00, 0x90});  // the call table of JSR (a,X)
    code(0x9000, {0xDB});        // never interpreted
    boot();
    DispatchEntry rows[] = {row(0x009000, c.fn, c.inlineBytes)};
    cpu_select_program(rows, 1, nullptr, 0);
    push_return(0xA000);
    uint64_t bounces = g_interp_bridge_bounces;
    EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008050), 1);
    EXPECT_EQ(g_probe.calls, 1);
    EXPECT_EQ(g_probe.hrv, c.wantHrv);
    EXPECT_EQ(wram(0x31), 5);
    EXPECT_EQ(g_interp_bridge_bounces, bounces + 1);
    EXPECT_EQ(g_cpu.S, 0x1FF0);
  }
}

TEST_F(Bridge, AVariantForOtherFlagsIsNotEntered) {
  code(0x8050, {0xC2, 0x10, 0x20, 0x00, 0x90, 0xE2, 0x10, 0x60});  // REP #$10; JSR $9000; SEP #$10; RTS
  code(0x9000, {0xA9, 0x09, 0x8F, 0x35, 0x00, 0x7E, 0x60});          // interpreted body
  boot();
  DispatchEntry rows[] = {row(0x009000, r9000)};  // only M1X1
  cpu_select_program(rows, 1, nullptr, 0);
  push_return(0xA000);
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008050), 1);
  EXPECT_EQ(g_probe.calls, 0);
  EXPECT_EQ(wram(0x35), 9);
}

TEST_F(Bridge, NestedCompiledCallsReturnInOrder) {
  code(0x8050, {0x20, 0x00, 0x91, 0x60});
  boot();
  DispatchEntry rows[] = {row(0x009100, r9100), row(0x009200, r9200)};
  cpu_select_program(rows, 2, nullptr, 0);
  push_return(0xA000);
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008050), 1);
  EXPECT_EQ(wram(0x32), 1);
  EXPECT_EQ(wram(0x33), 1);
  EXPECT_EQ(g_cpu.S, 0x1FF0);
  EXPECT_EQ(g_recomp_stack_top, 0);
}

TEST_F(Bridge, ANonLocalReturnUnwindsTheSkippedCaller) {
  // JSR $9400; LDA #6; STA $7E0036; RTS
  code(0x8050, {0x20, 0x00, 0x94, 0xA9, 0x06, 0x8F, 0x36, 0x00, 0x7E, 0x60});
  boot();
  DispatchEntry rows[] = {row(0x009300, r9300), row(0x009400, r9400)};
  cpu_select_program(rows, 2, nullptr, 0);
  push_return(0xA000);
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008050), 1);
  EXPECT_EQ(wram(0x34), 0) << "the caller's code after the call must be skipped";
  EXPECT_EQ(wram(0x36), 6) << "the interpreter goes on after its own call";
  EXPECT_EQ(g_cpu.S, 0x1FF0);
  EXPECT_EQ(g_recomp_stack_top, 0);
}

TEST_F(Bridge, DeadlineInsideCompiledCodeYieldsAndTheInterpreterResumesThere) {
  code(0x8060, {0x20, 0x00, 0x95, 0x80, 0xFE});  // JSR $9500; BRA *
  // The routine's loop block as the interpreter will run it after the yield.
  code(0x9503, {0xA9, 0x09, 0x8F, 0x41, 0x00, 0x7E, 0x60});  // LDA #9; STA $7E0041; RTS
  boot();
  DispatchEntry rows[] = {row(0x009500, r9500)};
  cpu_select_program(rows, 1, nullptr, 0);
  uint16_t s0 = g_cpu.S;
  interp_bridge_set_master_deadline(g_cpu.master_clock + 5000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x008060), 1);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x009503u);
  uint8_t counted = wram(0x40);
  EXPECT_GT(counted, 0);
  EXPECT_LT(counted, 20);
  EXPECT_EQ(g_cpu.S, (uint16_t)(s0 - 2)) << "the guest stack keeps the JSR's return address";
  EXPECT_EQ(g_recomp_stack_top, 0);

  // The next slice interprets the block and returns through the saved address.
  interp_bridge_set_master_deadline(g_cpu.master_clock + 100000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, interp_bridge_lle_resume_pc()), 1);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(wram(0x41), 9);
  EXPECT_EQ(g_cpu.S, s0);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008063u);
}

TEST_F(Bridge, FallbackCallRunsTheInterpreterAndReturnsToCompiledCode) {
  code(0x8050, {0x20, 0x00, 0x96, 0x60});
  code(0x9700, {0xA9, 0x0B, 0x8F, 0x42, 0x00, 0x7E, 0x60});
  boot();
  DispatchEntry rows[] = {row(0x009600, r9600)};
  cpu_select_program(rows, 1, nullptr, 0);
  push_return(0xA000);
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008050), 1);
  EXPECT_EQ(wram(0x42), 0x0B);
  EXPECT_EQ(wram(0x43), 1);
  EXPECT_EQ(g_cpu.S, 0x1FF0);
}

// An interpreted wait inside a fall-back stops at the slice's deadline like compiled code does, and
// the next slice resumes in the wait with the whole guest stack intact.
TEST_F(Bridge, FallbackRunInsideASliceStopsAtTheDeadline) {
  code(0x8070, {0x20, 0x00, 0x99, 0x80, 0xFE});       // JSR $9900; BRA *
  code(0x9A00, {0xAF, 0x46, 0x00, 0x7E, 0xF0, 0xFA, 0x60});  // wait for $7E0046, then RTS
  // The routine's own bytes after its call, which the interpreter runs once the guest resumes.
  code(0x9903, {0xA9, 0x01, 0x8F, 0x45, 0x00, 0x7E, 0x60});
  boot();
  DispatchEntry rows[] = {row(0x009900, r9900)};
  cpu_select_program(rows, 1, nullptr, 0);
  uint16_t s0 = g_cpu.S;
  uint64_t start = g_cpu.master_clock;
  interp_bridge_set_master_deadline(start + 20000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x008070), 1);
  EXPECT_LT(g_cpu.master_clock, start + 20000 + 200) << "the wait ran on past the deadline";
  uint32_t resume = interp_bridge_lle_resume_pc();
  EXPECT_TRUE(resume == 0x009A00u || resume == 0x009A04u) << std::hex << resume;
  EXPECT_EQ(g_cpu.S, (uint16_t)(s0 - 4)) << "both return addresses stay on the guest stack";
  EXPECT_EQ(wram(0x45), 0);
  EXPECT_EQ(g_recomp_stack_top, 0);

  g_ram[0x46] = 1;
  interp_bridge_set_master_deadline(g_cpu.master_clock + 100000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, resume), 1);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(g_cpu.S, s0) << "the wait and then the routine's code returned through the stack";
  EXPECT_EQ(wram(0x45), 1);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008073u);
}

TEST_F(Bridge, FallbackCallThatBailsDropsItsReturnFrame) {
  code(0x9700, {0x80, 0xFE});  // BRA *: the interpreted callee never returns
  boot();
  CpuState &cpu = g_cpu;
  uint16_t s = cpu.S;
  push8(&cpu, 0x00);  // JSL frame: bank, high, low
  push8(&cpu, 0x80);
  push8(&cpu, 0x02);
  EXPECT_EQ(interp_tier_run_call_frame(&cpu, 0x009700, 0x008000, 3, nullptr), 0);
  EXPECT_EQ(cpu.S, s);
}

TEST_F(Bridge, ReturnToAnAddressWithoutCompiledCodeRunsItInTheInterpreter) {
  code(0x9800, {0xA9, 0x0C, 0x8F, 0x44, 0x00, 0x7E, 0x60});
  boot();
  push_return(0xA000);  // the outer return the interpreted code at $9800 takes
  push_return(0x9800);  // the address the compiled routine's RTS pulls
  DispatchEntry rows[] = {row(0x009780, r9780)};
  cpu_select_program(rows, 1, nullptr, 0);
  EXPECT_EQ(cpu_dispatch_pc_paired(&g_cpu, 0x009780, 0), 0);
  EXPECT_EQ(wram(0x44), 0x0C);
  EXPECT_EQ(g_cpu.S, 0x1FF0);
}

TEST_F(Bridge, DeadlineTestAnswersOnlyInsideCompiledCodeOfAQuiescentRun) {
  boot();
  g_cpu.master_clock = 1000;
  interp_bridge_set_master_deadline(500);
  EXPECT_EQ(interp_bridge_lle_master_deadline_reached(&g_cpu), 0);
  s_lle_sched_depth = 1;
  EXPECT_EQ(interp_bridge_lle_master_deadline_reached(&g_cpu), 0) << "no compiled code entered";
  s_interp_bounce_owner_depth = 1;
  EXPECT_EQ(interp_bridge_lle_master_deadline_reached(&g_cpu), 1);
  interp_bridge_set_master_deadline(2000);
  EXPECT_EQ(interp_bridge_lle_master_deadline_reached(&g_cpu), 0);
  EXPECT_EQ(interp_bridge_lle_master_deadline_reached(nullptr), 0);
}

TEST_F(Bridge, YieldPrimitiveRecordsThePreviouslyArmedPc) {
  boot();
  EXPECT_EQ(interp_bridge_lle_yield_unwind(&g_cpu, 0x123456), kInterpYield);
  EXPECT_EQ(interp_bridge_lle_yield_unwind(&g_cpu, 0x00ABCD), kInterpYield);
  InterpResumeRecord r;
  ASSERT_TRUE(interp_bridge_resume_get(interp_bridge_resume_total() - 1, &r));
  EXPECT_EQ(r.old_pc24, 0x123456u);
  EXPECT_EQ(r.new_pc24, 0x00ABCDu);
  EXPECT_EQ(r.site, kResumeYieldPrimitive);
  EXPECT_EQ(r.kind, kResumeUnwindArm);
  EXPECT_FALSE(interp_bridge_guest_scope_idle());
  interp_bridge_guest_scope_unwind();
  EXPECT_TRUE(interp_bridge_guest_scope_idle());
}

}  // namespace

namespace {

// The idle wait on work-RAM byte $D9 at $C0:84B2 is skipped by arithmetic, not interpreted.
TEST_F(Bridge, WorkRamWaitOnD9IsFastForwarded) {
  // On this LoROM image bank $C0 mirrors bank $00, so the loop's bytes sit at $00:84B2.
  code(0x84B2, {0xA5, 0xD9, 0xF0, 0xFC, 0xA9, 0x33, 0x8F, 0x60, 0x00, 0x7E, 0xCB});  // ...; LDA #$33; STA; WAI
  boot();
  snes->vIrqEnabled = 1;
  snes->vTime = 216;
  snes_beam_changed(snes);  // the timer settings written past the register path
  g_cpu.i = 0;
  uint64_t start = g_cpu.master_clock;
  uint64_t steps = g_interp_bridge_steps;
  interp_bridge_set_master_deadline(start + 3600);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0xC084B2), 1);
  InterpResumeRecord last;
  ASSERT_TRUE(interp_bridge_resume_get(interp_bridge_resume_total() - 1, &last));
  EXPECT_STREQ(interp_bridge_resume_site_name(last.site), "d9_deadline");
  // 18 master clocks for the load and 18 for the taken branch: the deadline is met exactly.
  EXPECT_EQ(g_cpu.master_clock, start + 3600);
  EXPECT_EQ(g_interp_bridge_steps, steps) << "no instruction was interpreted";

  g_ram[0xD9] = 1;  // the awaited byte arrives: the loop falls through and the code goes on
  interp_bridge_set_master_deadline(g_cpu.master_clock + 100000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, interp_bridge_lle_resume_pc()), 1);
  interp_bridge_set_master_deadline(0);
  EXPECT_EQ(g_ram[0x60], 0x33);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 1);
}

}  // namespace
