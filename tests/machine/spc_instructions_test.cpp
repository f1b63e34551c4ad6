// SPC700 instruction results, flags and cycle costs against the documented chip.
#include <gtest/gtest.h>

#include "machine/apu.h"
#include "machine/spc.h"
#include "tests/machine/apu_fixture.h"

namespace {

enum : uint8_t { N = 0x80, V = 0x40, P = 0x20, B = 0x10, H = 0x08, I = 0x04, Z = 0x02, C = 0x01 };
const uint16_t kOrg = 0x0300;

struct AluCase {
  const char *name;
  uint8_t opcode;  // op A,#imm
  uint8_t a, imm, carryIn;
  uint8_t wantA, wantFlags;  // N V H Z C
};

const AluCase kAluCases[] = {
    {"ADC half carry from the low nibble", 0x88, 0x0F, 0x01, 0, 0x10, H},
    {"ADC signed overflow to negative", 0x88, 0x7F, 0x01, 0, 0x80, N | V | H},
    {"ADC carry out to zero", 0x88, 0xFF, 0x01, 0, 0x00, Z | C | H},
    {"ADC overflow without half carry", 0x88, 0x80, 0x80, 0, 0x00, V | Z | C},
    {"ADC carry in reaches the half carry", 0x88, 0x08, 0x07, 1, 0x10, H},
    {"ADC plain", 0x88, 0x12, 0x34, 0, 0x46, 0},
    {"SBC half borrow clears H", 0xA8, 0x10, 0x01, 1, 0x0F, C},
    {"SBC borrow to negative", 0xA8, 0x00, 0x01, 1, 0xFF, N},
    {"SBC signed overflow", 0xA8, 0x80, 0x01, 1, 0x7F, V | C},
    {"SBC without half borrow sets H", 0xA8, 0x05, 0x03, 1, 0x02, C | H},
    {"SBC borrow in", 0xA8, 0x05, 0x05, 0, 0xFF, N},
    {"SBC equal to zero", 0xA8, 0x42, 0x42, 1, 0x00, Z | C | H},
};

TEST(SpcAlu, AdcSbcFlagsWithHalfCarry) {
  for (const AluCase &c : kAluCases) {
    SCOPED_TRACE(c.name);
    ApuBox box;
    box.load(kOrg, {c.opcode, c.imm});
    box.spc()->a = c.a;
    box.spc()->c = c.carryIn;
    EXPECT_EQ(box.step(), 2);
    EXPECT_EQ(box.spc()->a, c.wantA);
    EXPECT_EQ(spc_getFlags(box.spc()) & (N | V | H | Z | C), c.wantFlags);
  }
}

TEST(SpcAlu, MemoryToMemoryAdcWritesTheDestination) {
  ApuBox box;
  // ADC $20,$21 (source operand first), then SBC (X),(Y)
  box.load(kOrg, {0x89, 0x21, 0x20, 0xB9});
  box.apu->ram[0x20] = 0x70;
  box.apu->ram[0x21] = 0x15;
  box.spc()->c = 1;
  box.step();
  EXPECT_EQ(box.apu->ram[0x20], 0x86);
  EXPECT_EQ(box.apu->ram[0x21], 0x15);
  EXPECT_EQ(spc_getFlags(box.spc()) & (N | V | C), N | V);
  box.spc()->x = 0x30;
  box.spc()->y = 0x31;
  box.apu->ram[0x30] = 0x50;
  box.apu->ram[0x31] = 0x20;
  box.spc()->c = 1;
  box.step();
  EXPECT_EQ(box.apu->ram[0x30], 0x30);
  EXPECT_EQ(box.apu->ram[0x31], 0x20);
}

uint8_t toBcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// ADC then DAA, and SBC then DAS, must do two-digit decimal arithmetic.
TEST(SpcAlu, DaaDasFollowDecimalArithmetic) {
  const int values[] = {0, 1, 5, 9, 10, 19, 45, 50, 55, 89, 90, 98, 99};
  for (int x : values) {
    for (int y : values) {
      for (int carry = 0; carry < 2; carry++) {
        SCOPED_TRACE(testing::Message() << x << " op " << y << " carry " << carry);
        ApuBox box;
        box.load(kOrg, {0x88, toBcd(y), 0xDF});  // ADC A,#y ; DAA
        box.spc()->a = toBcd(x);
        box.spc()->c = static_cast<uint8_t>(carry);
        box.step();
        box.step();
        int sum = x + y + carry;
        EXPECT_EQ(box.spc()->a, toBcd(sum % 100));
        EXPECT_EQ(box.spc()->c, sum >= 100 ? 1 : 0);
        EXPECT_EQ(box.spc()->z, sum % 100 == 0 ? 1 : 0);

        ApuBox sub;
        sub.load(kOrg, {0xA8, toBcd(y), 0xBE});  // SBC A,#y ; DAS (carry set = no borrow)
        sub.spc()->a = toBcd(x);
        sub.spc()->c = static_cast<uint8_t>(carry);
        sub.step();
        sub.step();
        int diff = x - y - (1 - carry);
        EXPECT_EQ(sub.spc()->a, toBcd((diff + 100) % 100));
        EXPECT_EQ(sub.spc()->c, diff >= 0 ? 1 : 0);
      }
    }
  }
}

struct MulCase {
  uint8_t y, a;
  uint16_t want;
};

TEST(SpcAlu, MulSetsYaAndFlagsFromY) {
  const MulCase cases[] = {{0xFF, 0xFF, 0xFE01}, {0x00, 0x12, 0x0000}, {0x01, 0x80, 0x0080}, {0x10, 0x10, 0x0100}};
  for (const MulCase &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.y) << " x " << int(c.a));
    ApuBox box;
    box.load(kOrg, {0xCF});
    box.spc()->y = c.y;
    box.spc()->a = c.a;
    EXPECT_EQ(box.step(), 9);
    EXPECT_EQ(box.spc()->y << 8 | box.spc()->a, c.want);
    // The chip takes N and Z from the high byte only.
    EXPECT_EQ(box.spc()->n, (c.want >> 15) & 1);
    EXPECT_EQ(box.spc()->z, (c.want >> 8) == 0 ? 1 : 0);
  }
}

struct DivCase {
  const char *name;
  uint16_t ya;
  uint8_t x, wantA, wantY, wantV, wantH;
};

// The chip's results worked by hand: while Y < 2X they are YA / X and YA mod X (V = quotient bit 8);
// from Y >= 2X on (X = 0 included) A = 255 - (YA - 512X) / (256 - X) and Y = X + (YA - 512X) mod
// (256 - X), which is what the chip's nine shift-and-subtract steps leave.
TEST(SpcAlu, Div) {
  const DivCase cases[] = {
      {"fits", 0x0123, 0x10, 0x12, 0x03, 0, 1},
      {"quotient above 255 keeps its low byte", 0x1234, 0x10, 0x23, 0x04, 1, 1},
      {"by zero, Y = 0", 0x0042, 0x00, 0xFF, 0x42, 1, 1},
      {"by zero, all ones", 0xFFFF, 0x00, 0x00, 0xFF, 1, 1},
      {"by zero, Y = 1", 0x0180, 0x00, 0xFE, 0x80, 1, 1},
      {"H from the low nibbles of Y and X", 0x0105, 0x0F, 0x11, 0x06, 0, 0},
      {"by one", 0x00FF, 0x01, 0xFF, 0x00, 0, 0},
      {"Y just below 2X: quotient 511", 0x01FF, 0x01, 0xFF, 0x00, 1, 1},
      {"Y = 2X: past the last true quotient", 0x0200, 0x01, 0xFF, 0x01, 1, 1},
      {"by one, all ones", 0xFFFF, 0x01, 0x01, 0xFE, 1, 1},
      {"Y = 2X with a large X", 0xFE00, 0x7F, 0xFF, 0x7F, 1, 0},
      {"Y far above 2X", 0x8000, 0x10, 0x99, 0x70, 1, 1},
  };
  for (const DivCase &c : cases) {
    SCOPED_TRACE(c.name);
    ApuBox box;
    box.load(kOrg, {0x9E});
    box.spc()->y = c.ya >> 8;
    box.spc()->a = c.ya & 0xFF;
    box.spc()->x = c.x;
    EXPECT_EQ(box.step(), 12);
    EXPECT_EQ(box.spc()->a, c.wantA);
    EXPECT_EQ(box.spc()->y, c.wantY);
    EXPECT_EQ(box.spc()->v, c.wantV);
    EXPECT_EQ(box.spc()->h, c.wantH);
    EXPECT_EQ(box.spc()->n, c.wantA >> 7);
    EXPECT_EQ(box.spc()->z, c.wantA == 0 ? 1 : 0);
  }
}

// Every dividend for a spread of divisors (both sides of each overflow edge) against the closed
// form above.
TEST(SpcAlu, DivMatchesTheClosedFormEverywhere) {
  ApuBox box;
  int mismatches = 0;
  for (int x : {0, 1, 2, 3, 7, 0x10, 0x3F, 0x40, 0x7F, 0x80, 0x81, 0xC0, 0xFE, 0xFF}) {
    for (uint32_t ya = 0; ya <= 0xFFFF; ya += (ya < 0x0400 || ya > 0xFB00) ? 1 : 7) {
      const uint32_t y = ya >> 8;
      uint32_t wantA, wantY;
      if (y < 2u * static_cast<uint32_t>(x)) {
        wantA = (ya / x) & 0xFF;
        wantY = ya % x;
      } else {
        const uint32_t over = ya - (static_cast<uint32_t>(x) << 9);
        wantA = 255 - over / (256 - x);
        wantY = x + over % (256 - x);
      }
      const uint8_t wantV = y >= static_cast<uint32_t>(x);
      box.load(kOrg, {0x9E});
      box.spc()->y = static_cast<uint8_t>(y);
      box.spc()->a = ya & 0xFF;
      box.spc()->x = static_cast<uint8_t>(x);
      box.step();
      if (box.spc()->a != wantA || box.spc()->y != wantY || box.spc()->v != wantV) {
        if (++mismatches <= 5) {
          ADD_FAILURE() << "YA=" << ya << " X=" << x << ": A=" << int(box.spc()->a) << " Y="
                        << int(box.spc()->y) << " V=" << int(box.spc()->v) << ", want A=" << wantA
                        << " Y=" << wantY << " V=" << int(wantV);
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

struct BranchCase {
  const char *name;
  std::vector<uint8_t> code;
  uint8_t a, y, z, mem;  // A, Y, the Z flag and the byte at $10
  int wantCycles;
  bool taken;
};

TEST(SpcBranch, CyclesTakenAndNotTaken) {
  const BranchCase cases[] = {
      {"BNE taken", {0xD0, 0x05}, 0, 0, 0, 0, 4, true},
      {"BNE not taken", {0xD0, 0x05}, 0, 0, 1, 0, 2, false},
      {"BEQ taken", {0xF0, 0x05}, 0, 0, 1, 0, 4, true},
      {"BRA always", {0x2F, 0x05}, 0, 0, 0, 0, 4, true},
      {"BBS taken", {0x03, 0x10, 0x05}, 0, 0, 0, 0x01, 7, true},
      {"BBS not taken", {0x03, 0x10, 0x05}, 0, 0, 0, 0x02, 5, false},
      {"BBC taken on bit 7", {0xF3, 0x10, 0x05}, 0, 0, 0, 0x7F, 7, true},
      {"CBNE taken", {0x2E, 0x10, 0x05}, 0x00, 0, 0, 0x01, 7, true},
      {"CBNE not taken", {0x2E, 0x10, 0x05}, 0x01, 0, 0, 0x01, 5, false},
      {"DBNZ Y taken", {0xFE, 0x05}, 0, 2, 0, 0, 6, true},
      {"DBNZ Y not taken", {0xFE, 0x05}, 0, 1, 0, 0, 4, false},
      {"DBNZ dp taken", {0x6E, 0x10, 0x05}, 0, 0, 0, 2, 7, true},
  };
  for (const BranchCase &c : cases) {
    SCOPED_TRACE(c.name);
    ApuBox box;
    box.load(kOrg, c.code);
    box.spc()->a = c.a;
    box.spc()->y = c.y;
    box.spc()->z = c.z;
    box.apu->ram[0x10] = c.mem;
    EXPECT_EQ(box.step(), c.wantCycles);
    uint16_t next = static_cast<uint16_t>(kOrg + c.code.size());
    EXPECT_EQ(box.spc()->pc, c.taken ? next + 5 : next);
  }
}

TEST(SpcCalls, TcallPcallBrkRetiRet) {
  ApuBox box;
  // TCALL 1 goes through $FFDC; TCALL 15 through $FFC0 (RAM while the IPL ROM is unmapped).
  box.load(kOrg, {0x11});
  box.spc()->sp = 0xEF;
  box.apu->ram[0xFFDC] = 0x34;
  box.apu->ram[0xFFDD] = 0x12;
  EXPECT_EQ(box.step(), 8);
  EXPECT_EQ(box.spc()->pc, 0x1234);
  EXPECT_EQ(box.spc()->sp, 0xED);
  EXPECT_EQ(box.apu->ram[0x01EF], 0x03);  // return address $0301, high byte first
  EXPECT_EQ(box.apu->ram[0x01EE], 0x01);

  box.load(kOrg, {0xF1});
  box.apu->ram[0xFFC0] = 0x78;
  box.apu->ram[0xFFC1] = 0x56;
  box.step();
  EXPECT_EQ(box.spc()->pc, 0x5678);

  box.load(kOrg, {0x4F, 0x20});  // PCALL $20
  box.spc()->sp = 0xEF;
  EXPECT_EQ(box.step(), 6);
  EXPECT_EQ(box.spc()->pc, 0xFF20);
  EXPECT_EQ(box.apu->ram[0x01EF], 0x03);
  EXPECT_EQ(box.apu->ram[0x01EE], 0x02);

  box.load(kOrg, {0x0F});  // BRK
  box.spc()->sp = 0xEF;
  spc_setFlags(box.spc(), N | I | C);
  box.apu->ram[0xFFDE] = 0x00;
  box.apu->ram[0xFFDF] = 0x40;
  EXPECT_EQ(box.step(), 8);
  EXPECT_EQ(box.spc()->pc, 0x4000);
  EXPECT_EQ(box.apu->ram[0x01EF], 0x03);
  EXPECT_EQ(box.apu->ram[0x01EE], 0x01);
  EXPECT_EQ(box.apu->ram[0x01ED], N | I | C);  // PSW as it was
  EXPECT_EQ(spc_getFlags(box.spc()), N | B | C);
  EXPECT_EQ(box.spc()->sp, 0xEC);

  box.load(0x4000, {0x7F});  // RETI: PSW, then the return address
  EXPECT_EQ(box.step(), 6);
  EXPECT_EQ(box.spc()->pc, 0x0301);
  EXPECT_EQ(spc_getFlags(box.spc()), N | I | C);
  EXPECT_EQ(box.spc()->sp, 0xEF);

  box.load(kOrg, {0x3F, 0x00, 0x05, 0x00});  // CALL $0500 ; then RET at $0500
  box.apu->ram[0x0500] = 0x6F;
  box.step();
  EXPECT_EQ(box.spc()->pc, 0x0500);
  EXPECT_EQ(box.step(), 5);
  EXPECT_EQ(box.spc()->pc, 0x0303);
}

TEST(SpcMoves, DirectPageFollowsP) {
  ApuBox box;
  box.load(kOrg, {0xE4, 0x10, 0x40, 0xE4, 0x10});  // MOV A,$10 ; SETP ; MOV A,$10
  box.apu->ram[0x0010] = 0x11;
  box.apu->ram[0x0110] = 0x22;
  box.step();
  EXPECT_EQ(box.spc()->a, 0x11);
  box.step();
  box.step();
  EXPECT_EQ(box.spc()->a, 0x22);
}

TEST(SpcMoves, WordOps) {
  ApuBox box;
  // MOVW YA,$20 ; ADDW YA,$22 ; MOVW $24,YA ; INCW $24 ; CMPW YA,$22
  box.load(kOrg, {0xBA, 0x20, 0x7A, 0x22, 0xDA, 0x24, 0x3A, 0x24, 0x5A, 0x22});
  box.apu->ram[0x20] = 0xFF;
  box.apu->ram[0x21] = 0x0F;
  box.apu->ram[0x22] = 0x01;
  box.apu->ram[0x23] = 0x70;
  box.step();
  EXPECT_EQ(box.spc()->y << 8 | box.spc()->a, 0x0FFF);
  box.step();
  EXPECT_EQ(box.spc()->y << 8 | box.spc()->a, 0x8000);
  EXPECT_EQ(box.spc()->v, 1);  // 0x0FFF + 0x7001 overflows into the sign
  EXPECT_EQ(box.spc()->h, 1);  // carry out of bit 11
  EXPECT_EQ(box.spc()->c, 0);
  box.step();
  EXPECT_EQ(box.apu->ram[0x24], 0x00);
  EXPECT_EQ(box.apu->ram[0x25], 0x80);
  box.step();
  EXPECT_EQ(box.apu->ram[0x24], 0x01);
  box.step();
  EXPECT_EQ(box.spc()->c, 1);  // 0x8000 >= 0x7001
  EXPECT_EQ(box.spc()->n, 0);
}

// Timer 0 ticks its stage 2 every 128 APU cycles; the counter steps when stage 2 reaches the target.
TEST(ApuTimers, CounterClearedByRead) {
  ApuBox box;
  box.load(kOrg, {0xFF});  // STOP: keep the SPC700 out of the way
  apu_cpuWrite(box.apu, 0xFA, 2);
  apu_cpuWrite(box.apu, 0xF1, 0x01);
  apu_runCycles(box.apu, 128 * 6);  // six stage-1 ticks: three target matches
  EXPECT_EQ(box.apu->timers[0].counter, 3);
  EXPECT_EQ(apu_cpuRead(box.apu, 0xFD), 3);
  EXPECT_EQ(apu_cpuRead(box.apu, 0xFD), 0);

  // A MOV to $FD reads its destination first, which clears the counter too ...
  apu_runCycles(box.apu, 128 * 2);
  ASSERT_EQ(box.apu->timers[0].counter, 1);
  box.load(kOrg, {0xC4, 0xFD});  // MOV $FD,A
  box.step();
  EXPECT_EQ(box.apu->timers[0].counter, 0);
  // ... while MOV (X)+,A writes without reading.
  apu_runCycles(box.apu, 128 * 2);
  ASSERT_EQ(box.apu->timers[0].counter, 1);
  box.load(kOrg, {0xAF});
  box.spc()->x = 0xFD;
  box.step();
  EXPECT_EQ(box.apu->timers[0].counter, 1);
}

TEST(ApuTimers, TargetZeroMeans256AndReenableRules) {
  ApuBox box;
  box.load(kOrg, {0xFF});
  apu_cpuWrite(box.apu, 0xFC, 0);     // timer 2, 16-cycle stage 1
  apu_cpuWrite(box.apu, 0xF1, 0x04);
  apu_runCycles(box.apu, 16 * 255);
  EXPECT_EQ(box.apu->timers[2].counter, 0);
  apu_runCycles(box.apu, 16);
  EXPECT_EQ(box.apu->timers[2].counter, 1);

  apu_cpuWrite(box.apu, 0xF1, 0x04);  // 1 -> 1 keeps the count
  EXPECT_EQ(box.apu->timers[2].counter, 1);
  apu_cpuWrite(box.apu, 0xF1, 0x00);
  apu_cpuWrite(box.apu, 0xF1, 0x04);  // 0 -> 1 clears it
  EXPECT_EQ(box.apu->timers[2].counter, 0);
  EXPECT_EQ(box.apu->timers[2].divider, 0);
}

TEST(ApuRegisters, PortClearBitsLeaveOutputsAlone) {
  ApuBox box;
  for (int p = 0; p < 4; p++) apu_writePortNow(box.apu, static_cast<uint8_t>(p), static_cast<uint8_t>(0x10 + p));
  for (int p = 0; p < 4; p++) apu_cpuWrite(box.apu, static_cast<uint16_t>(0xF4 + p), static_cast<uint8_t>(0x20 + p));
  apu_cpuWrite(box.apu, 0xF1, 0x10);
  EXPECT_EQ(apu_cpuRead(box.apu, 0xF4), 0);
  EXPECT_EQ(apu_cpuRead(box.apu, 0xF5), 0);
  EXPECT_EQ(apu_cpuRead(box.apu, 0xF6), 0x12);
  EXPECT_EQ(apu_cpuRead(box.apu, 0xF7), 0x13);
  for (int p = 0; p < 4; p++) EXPECT_EQ(box.apu->outputPorts[p], 0x20 + p);
  EXPECT_EQ(box.apu->iplRomEnabled, 0);  // bit 7 clear unmaps the IPL ROM
  apu_cpuWrite(box.apu, 0xF1, 0x20);
  EXPECT_EQ(apu_cpuRead(box.apu, 0xF6), 0);
  // Register writes land in RAM as well; reads of the registers do not see it.
  EXPECT_EQ(box.apu->ram[0xF1], 0x20);
  EXPECT_EQ(apu_cpuRead(box.apu, 0xF1), 0);
}

TEST(ApuRegisters, DspWindowIgnoresHighAddresses) {
  ApuBox box;
  apu_cpuWrite(box.apu, 0xF2, 0x0C);
  apu_cpuWrite(box.apu, 0xF3, 0x7F);
  EXPECT_EQ(box.dsp()->regs[0x0C], 0x7F);
  apu_cpuWrite(box.apu, 0xF2, 0x8C);
  EXPECT_EQ(apu_cpuRead(box.apu, 0xF3), 0x7F);  // reads mirror the low 128 registers
  apu_cpuWrite(box.apu, 0xF3, 0x11);
  EXPECT_EQ(box.dsp()->regs[0x0C], 0x7F);
  EXPECT_EQ(box.apu->ram[0xF3], 0x11);
}

TEST(SpcReset, StartsInTheIplOnTheEighthCycle) {
  ApuBox box;
  EXPECT_EQ(box.spc()->pc, 0xFFC0);
  apu_runCycles(box.apu, 7);
  EXPECT_EQ(box.spc()->pc, 0xFFC0);
  apu_cycle(box.apu);
  EXPECT_EQ(box.spc()->pc, 0xFFC2);  // MOV X,#$EF executed
  EXPECT_EQ(box.spc()->x, 0xEF);
}

TEST(SpcHalt, StopAndSleepFreezeThePc) {
  for (uint8_t op : {uint8_t{0xEF}, uint8_t{0xFF}}) {
    ApuBox box;
    box.load(kOrg, {op, 0xE8, 0x55});
    box.step();
    EXPECT_EQ(box.spc()->stopped, 1);
    for (int k = 0; k < 3; k++) EXPECT_EQ(box.step(), 1);
    EXPECT_EQ(box.spc()->pc, kOrg + 1);
    EXPECT_EQ(box.spc()->a, 0);
  }
}

// The boot program as the chip runs it from reset: it sets the stack to $01EF, clears $0001-$00EF
// (its loop stops when X reaches 0, so $0000 keeps its byte), announces itself with $AA/$BB on
// ports 0 and 1, and then waits for the CPU's $CC on port 0 without touching anything else.
TEST(SpcBootRom, ClearsTheZeroPageAnnouncesItselfAndWaits) {
  ApuBox box;
  for (int a = 0; a < 0x200; a++)
    if (a < 0xF0 || a > 0xFF) box.apu->ram[a] = 0x55;
  ASSERT_EQ(box.spc()->pc, 0xFFC0);
  int steps = 0;
  while (!(box.apu->outputPorts[0] == 0xAA && box.apu->outputPorts[1] == 0xBB) && steps < 4000) {
    apu_cycle(box.apu);
    steps++;
  }
  ASSERT_LT(steps, 4000) << "the boot program never announced itself";
  EXPECT_EQ(box.spc()->sp, 0xEF);
  EXPECT_EQ(box.apu->ram[0x00], 0x55);
  for (int a = 0x01; a <= 0xEF; a++) ASSERT_EQ(box.apu->ram[a], 0) << std::hex << a;
  for (int a = 0x100; a < 0x200; a++) ASSERT_EQ(box.apu->ram[a], 0x55) << std::hex << a;
  for (int k = 0; k < 2000; k++) apu_cycle(box.apu);
  uint16_t pc = box.spc()->pc;
  // CMP $F4,#$CC at $FFCF and BNE back to it at $FFD2 make the wait loop.
  EXPECT_TRUE(pc == 0xFFCF || pc == 0xFFD2) << "pc $" << std::hex << pc;
  EXPECT_EQ(box.apu->outputPorts[0], 0xAA);
  // The program is readable at $FFC0 only while $F1 bit 7 maps it; unmapped, RAM shows through.
  box.apu->ram[0xFFC0] = 0x12;
  EXPECT_NE(apu_cpuRead(box.apu, 0xFFC0), 0x12);
  box.apu->iplRomEnabled = 0;
  EXPECT_EQ(apu_cpuRead(box.apu, 0xFFC0), 0x12);
}

}  // namespace
