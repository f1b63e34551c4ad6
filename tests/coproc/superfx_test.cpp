// The Super FX through its cartridge: instructions, flags, the pipeline's delay slot, the buffers,
// plotting in every depth, the register window, the job log, the step bound and clock rule, the
// save blob, and the host extensions (hooks, replays, widescreen settings).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coproc/superfx.h"
#include "machine/cart.h"
#include "support/coproc_harness.h"
#include "support/gsu_asm.h"

namespace {

constexpr uint32_t kRamSize = 0x10000;
constexpr uint64_t kFrame = 357368;

struct Gsu : ::testing::Test {
  CoprocBoard board;
  SuperFx *gsu = nullptr;
  void SetUp() override {
    std::vector<uint8_t> rom = coproc_make_image(kCartSuperFx, 0x20000);
    ASSERT_TRUE(coproc_board_load(&board, kCartSuperFx, rom, kRamSize));
    gsu = board.cart->superfx;
    ASSERT_NE(gsu, nullptr);
    coproc_board_run_to(&board, 1000);  // anchors the GSU's clock
  }
  void TearDown() override { coproc_board_free(&board); }
  void io(uint16_t a, uint8_t v) { cart_write(board.cart, 0x00, a, v); }
  uint8_t ioRead(uint16_t a) { return cart_read(board.cart, 0x00, a); }
  uint16_t sfr() { return (uint16_t)(ioRead(0x3030) | superfx_cpu_read_io(gsu, 0x3031) << 8); }
  // Bank $00:8000 of the GSU is ROM offset 0.
  void load(const GsuAsm &a) {
    uint32_t off = (uint32_t)(a.origin - 0x8000);
    memcpy(board.cart->rom + off, a.code.data(), a.code.size());
  }
  void start(uint16_t pc, uint8_t pbr = 0) {
    io(0x3034, pbr);
    io(0x301E, pc & 0xFF);
    io(0x301F, pc >> 8);
  }
  // Runs frames of master clocks until GO clears (at most `frames`).
  void runToStop(int frames = 4) {
    for (int i = 0; i < frames && superfx_is_running(gsu); i++)
      coproc_board_run_to(&board, board.masterClock + kFrame);
  }
  void run(GsuAsm &a) {
    a.stop().nop();
    load(a);
    start(a.origin);
    runToStop();
    ASSERT_FALSE(superfx_is_running(gsu)) << "the program did not stop";
  }
  uint16_t reg(int n) { return superfx_reg(gsu, n); }
};

// ---- ALU ----

struct AluCase {
  const char *name;
  uint16_t a, b;    // R1 (source), R2 (operand)
  bool carryIn;
  uint8_t alt;      // 0, 1 ALT1, 2 ALT2, 3 ALT3
  uint8_t opcode;   // with its register or immediate nibble
  uint16_t want;    // R3
  uint16_t flags;   // Z, CY, S, OV expected
};
constexpr uint16_t Z = kGsuZ, C = kGsuCy, S = kGsuS, V = kGsuOv;
const AluCase kAluCases[] = {
    {"ADD overflow into the sign", 0x7FFF, 0x0001, false, 0, 0x52, 0x8000, S | V},
    {"ADD carry out, zero", 0xFFFF, 0x0001, false, 0, 0x52, 0x0000, Z | C},
    {"ADC adds the carry", 0x1000, 0x0001, true, 1, 0x52, 0x1002, 0},
    {"ADD #n", 0x0010, 0, false, 2, 0x5F, 0x001F, 0},
    {"SUB borrow: CY clear", 0x0000, 0x0001, false, 0, 0x62, 0xFFFF, S},
    {"SUB no borrow: CY set", 0x0005, 0x0003, false, 0, 0x62, 0x0002, C},
    {"SUB signed overflow", 0x8000, 0x0001, false, 0, 0x62, 0x7FFF, C | V},
    {"SBC with carry clear takes one more", 0x0005, 0x0003, false, 1, 0x62, 0x0001, C},
    {"CMP stores nothing", 0x0005, 0x0005, false, 3, 0x62, 0x0000 /* R3 untouched */, Z | C},
    {"AND", 0xF0F0, 0x3C3C, false, 0, 0x72, 0x3030, 0},
    {"BIC", 0xF0F0, 0x3C3C, false, 1, 0x72, 0xC0C0, S},
    {"OR #n", 0x8000, 0, false, 2, 0xC5, 0x8005, S},
    {"XOR to zero", 0x1234, 0x1234, false, 1, 0xC2, 0x0000, Z},
    {"MULT signed: -2 x 3", 0x00FE, 0x0003, false, 0, 0x82, 0xFFFA, S},
    {"UMULT: 254 x 3", 0x00FE, 0x0003, false, 1, 0x82, 0x02FA, 0},
    {"MULT #n uses the low byte only", 0x1203, 0, false, 2, 0x85, 0x000F, 0},
    {"LSR sets CY from bit 0", 0x8001, 0, false, 0, 0x03, 0x4000, C},
    {"ROL through the carry", 0x8000, 0, true, 0, 0x04, 0x0001, C},
    {"ROR through the carry", 0x0001, 0, true, 0, 0x97, 0x8000, S | C},
    {"ASR keeps the sign", 0x8002, 0, false, 0, 0x96, 0xC001, S},
    {"DIV2 of -1 is 0", 0xFFFF, 0, false, 1, 0x96, 0x0000, Z | C},
    {"SEX", 0x0080, 0, false, 0, 0x95, 0xFF80, S},
    {"SWAP", 0x1280, 0, false, 0, 0x4D, 0x8012, S},
    {"NOT", 0x00FF, 0, false, 0, 0x4F, 0xFF00, S},
    {"LOB: S from bit 7", 0x1280, 0, false, 0, 0x9E, 0x0080, S},
    {"HIB: S from bit 7", 0x8012, 0, false, 0, 0xC0, 0x0080, S},
};

TEST_F(Gsu, AluAndMultiplyFlags) {
  for (const AluCase &c : kAluCases) {
    SCOPED_TRACE(c.name);
    GsuAsm a;
    a.iwt(1, c.a).iwt(2, c.b).iwt(3, 0x5555);
    // The carry in: $FFFF + 1 sets it, 0 + 0 clears it.
    a.iwt(4, c.carryIn ? 0xFFFF : 0).iwt(5, c.carryIn ? 1 : 0).from(4).to(4).op(0x55);
    a.from(1).to(3);
    if (c.alt & 1 && c.alt & 2)
      a.alt3();
    else if (c.alt & 1)
      a.alt1();
    else if (c.alt & 2)
      a.alt2();
    a.op(c.opcode);
    run(a);
    EXPECT_EQ(reg(3), c.alt == 3 && c.opcode == 0x62 ? 0x5555 : c.want);
    EXPECT_EQ(sfr() & (Z | C | S | V), c.flags);
  }
}

TEST_F(Gsu, FractionalMultiply) {
  struct Case {
    const char *name;
    uint16_t a, r6;
    bool lmult;
    uint16_t want, wantR4;
    uint16_t flags;
  };
  const Case kCases[] = {
      // $4000 x $4000 = $1000_0000.
      {"FMULT positive", 0x4000, 0x4000, false, 0x1000, 0, 0},
      // -$8000 x $4000 = -$2000_0000 = $E000_0000.
      {"FMULT negative", 0x8000, 0x4000, false, 0xE000, 0, S},
      // $0003 x $8001 = 3 x -32767 = -98301 = $FFFE_8003: CY is bit 15 of the product.
      {"LMULT keeps the low word in R4", 0x0003, 0x8001, true, 0xFFFE, 0x8003, S | C},
      {"FMULT zero high word", 0x0001, 0x0100, false, 0x0000, 0, Z},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    GsuAsm a;
    a.iwt(1, c.a).iwt(6, c.r6).iwt(4, 0).from(1).to(3);
    if (c.lmult)
      a.alt1();
    a.op(0x9F);
    run(a);
    EXPECT_EQ(reg(3), c.want);
    EXPECT_EQ(reg(4), c.wantR4);
    EXPECT_EQ(sfr() & (Z | C | S), c.flags);
  }
}

// MERGE joins the high bytes of R7 and R8; its flags test the result against four masks: S any of
// $8080, OV any of $C0C0, CY any of $E0E0, Z any of $F0F0. Each row sets bits that only some
// masks cover, so a wrong mask shows.
TEST_F(Gsu, MergeFlagsFromTheirMasks) {
  struct Case {
    const char *name;
    uint16_t r7, r8, want, flags;
  };
  const Case kCases[] = {
      {"bit 15: every mask", 0x80CD, 0x0034, 0x8000, S | V | C | Z},
      {"bit 6: all but S", 0x00CD, 0x4034, 0x0040, V | C | Z},
      {"bit 13: CY and Z only", 0x20CD, 0x0034, 0x2000, C | Z},
      {"bit 4: Z only", 0x00CD, 0x1034, 0x0010, Z},
      {"bits 0-3 and 8-11: no mask", 0x0FCD, 0x0F34, 0x0F0F, 0},
      {"both bytes", 0xABCD, 0x1234, 0xAB12, S | V | C | Z},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    GsuAsm m;
    m.iwt(7, c.r7).iwt(8, c.r8).to(3).op(0x70);
    run(m);
    EXPECT_EQ(reg(3), c.want);
    EXPECT_EQ(sfr() & (Z | C | S | V), c.flags);
  }
}

// ---- the pipeline ----

TEST_F(Gsu, BranchDelaySlotAndPrefixes) {
  {
    GsuAsm a;
    a.ibt(0, 0);
    uint16_t target = (uint16_t)(a.here() + 4);
    a.bra(target).inc(0).inc(0);  // the delay slot runs; the second INC is jumped over
    EXPECT_EQ(a.here(), target);
    a.inc(0);
    run(a);
    EXPECT_EQ(reg(0), 2);
  }
  {
    // FROM R1 and TO R4 survive the branch, so the ADD in its delay slot writes R4.
    GsuAsm a;
    a.ibt(1, 5).ibt(0, 0).from(1).to(4);
    uint16_t after = (uint16_t)(a.here() + 3);
    a.bra(after).op(0x51);
    run(a);
    EXPECT_EQ(reg(4), 10);
    EXPECT_EQ(reg(0), 0);
  }
  {
    // NOP clears the prefix: the ADD then works on R0.
    GsuAsm a;
    a.ibt(1, 5).ibt(0, 0).ibt(4, 0).from(1).to(4).nop().op(0x51);
    run(a);
    EXPECT_EQ(reg(4), 0);
    EXPECT_EQ(reg(0), 5);
  }
  {
    // ALT1 survives a branch: the delay slot's $52 is ADC.
    GsuAsm a;
    a.iwt(0, 0xFFFF).iwt(1, 1).op(0x51);  // R0 = 0, CY set
    a.iwt(0, 0x0010).iwt(2, 1).alt1();
    uint16_t after = (uint16_t)(a.here() + 3);
    a.bra(after).op(0x52);
    run(a);
    EXPECT_EQ(reg(0), 0x0012);
  }
}

TEST_F(Gsu, LoopRunsItsDelaySlotEachTime) {
  GsuAsm a;
  a.ibt(12, 5).ibt(0, 0).ibt(1, 0);
  uint16_t body = (uint16_t)(a.here() + 3);
  a.iwt(13, body);
  EXPECT_EQ(a.here(), body);
  a.inc(0).loop().inc(1);
  run(a);
  EXPECT_EQ(reg(0), 5);
  EXPECT_EQ(reg(1), 5);
  EXPECT_EQ(reg(12), 0);
}

TEST_F(Gsu, GetbWaitsForTheFetchThatR14Started) {
  board.cart->rom[0x4010] = 0x9A;  // $00:C010
  board.cart->rom[0x4011] = 0x3C;
  GsuAsm a;
  a.iwt(0, 0).romb();  // ROMBR = 0
  a.iwt(14, 0xC010).to(5).getb();
  a.iwt(14, 0xC011).to(6).getb();  // a GETB that did not wait would see the first byte again
  a.iwt(14, 0xC010).to(7).alt3().op(0xEF);  // GETBS
  run(a);
  EXPECT_EQ(reg(5), 0x9A);
  EXPECT_EQ(reg(6), 0x3C);
  EXPECT_EQ(reg(7), 0xFF9A);
}

TEST_F(Gsu, RamStoresAndLoads) {
  GsuAsm a;
  a.iwt(1, 0x0200).iwt(0, 0xBEEF).stw(1);
  a.iwt(2, 0x0200).to(3).ldw(2);
  run(a);
  EXPECT_EQ(board.cart->sram[0x200], 0xEF);
  EXPECT_EQ(board.cart->sram[0x201], 0xBE);
  EXPECT_EQ(reg(3), 0xBEEF);
  GsuAsm b;
  b.iwt(4, 0x1234).alt2().op(0xF4).op(0x40).op(0x03);  // SM ($0340),R4
  b.alt1().op(0xA5).op(0x10);                           // LMS R5,($0020)
  run(b);
  EXPECT_EQ(board.cart->sram[0x340], 0x34);
  EXPECT_EQ(board.cart->sram[0x341], 0x12);
  EXPECT_EQ(superfx_ram_peek(gsu, 0x0341), 0x12);
  EXPECT_EQ(reg(5), board.cart->sram[0x20] | board.cart->sram[0x21] << 8);
}

// ---- plotting ----

// The reference bitmap layout: 8x8 tiles of 2, 4 or 8 planes, two planes interleaved by row in
// 16-byte groups; tiles run down columns of 16, 20 or 24, or in the 32x32-tile OBJ arrangement.
uint32_t refRowAddress(int bpp, int heightCode, bool obj, uint8_t scbr, int x, int y) {
  uint32_t tile;
  if (obj || heightCode == 3)
    tile = (uint32_t)((y / 8) % 16) * 16 + (x / 8) % 16 + (x >= 128 ? 256 : 0) + (y >= 128 ? 512 : 0);
  else
    tile = (uint32_t)(x / 8) * (heightCode == 0 ? 16 : heightCode == 1 ? 20 : 24) + y / 8;
  return (uint32_t)scbr * 1024 + tile * 8 * bpp + (y % 8) * 2;
}

TEST_F(Gsu, PlotAndRpixGiveExactRamBytes) {
  struct Case {
    const char *name;
    uint8_t scmr;  // depth bits 0-1, height bits 2 and 5
    bool obj;
    int bpp, heightCode;
  };
  const Case kCases[] = {
      {"2 bpp, 128 lines", 0x00, false, 2, 0},
      {"4 bpp, 160 lines", 0x05, false, 4, 1},
      {"8 bpp, 192 lines", 0x23, false, 8, 2},
      {"4 bpp OBJ mode", 0x01, true, 4, 0},
  };
  struct Px {
    uint8_t x, y, colour;
  };
  const Px kPixels[] = {{3, 5, 0x03}, {4, 5, 0x01}, {10, 5, 0x02}, {130, 9, 0x0F}, {7, 140, 0xA5},
                        {0, 0, 0x00} /* transparent */};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    memset(board.cart->sram, 0, kRamSize);
    io(0x3038, 0x08);  // SCBR: 8 KiB in
    io(0x303A, c.scmr);
    GsuAsm a;
    a.iwt(0, c.obj ? 0x10 : 0x00).cmode();
    for (const Px &p : kPixels)
      a.iwt(1, p.x).iwt(2, p.y).iwt(0, p.colour).color().plot();
    a.iwt(1, 10).iwt(2, 5).to(9).rpix();
    run(a);
    std::vector<uint8_t> want(kRamSize, 0);
    uint8_t mask = (uint8_t)((1 << c.bpp) - 1);
    for (const Px &p : kPixels) {
      uint8_t colour = p.colour & mask;
      if (c.bpp != 8 ? (p.colour & 0x0F) == 0 : p.colour == 0)
        continue;
      uint32_t at = refRowAddress(c.bpp, c.heightCode, c.obj, 0x08, p.x, p.y);
      for (int i = 0; i < c.bpp; i++)
        if (colour >> i & 1)
          want[at + (i & 1) + (i / 2) * 16] |= 0x80 >> (p.x % 8);
    }
    // Pixels of other rows wait in the caches until RPIX flushes them; compare all of RAM.
    for (uint32_t i = 0; i < kRamSize; i++)
      ASSERT_EQ(board.cart->sram[i], want[i]) << "RAM $" << std::hex << i;
    EXPECT_EQ(reg(9), 0x02 & mask) << "RPIX reads the pixel back";
    EXPECT_EQ(reg(1), 10) << "RPIX leaves R1";
  }
}

TEST_F(Gsu, TransparentPlotStillAdvancesX) {
  GsuAsm a;
  a.iwt(1, 20).iwt(2, 3).iwt(0, 0).color().plot().plot();
  run(a);
  EXPECT_EQ(reg(1), 22);
  for (uint32_t i = 0; i < kRamSize; i++)
    ASSERT_EQ(board.cart->sram[i], 0);
}

// ---- the S-CPU's side ----

TEST_F(Gsu, StopRaisesTheIrqAndReading3031ClearsIt) {
  GsuAsm a;
  a.nop();
  run(a);
  EXPECT_EQ(superfx_irq_line(gsu), 1);
  EXPECT_EQ(ioRead(0x3030) & kGsuGo, 0);
  EXPECT_EQ(superfx_irq_line(gsu), 1) << "reading $3030 does not acknowledge";
  EXPECT_EQ(ioRead(0x3031) & 0x80, 0x80);
  EXPECT_EQ(superfx_irq_line(gsu), 0);
  EXPECT_EQ(ioRead(0x3031) & 0x80, 0);
  io(0x3037, 0x80);  // CFGR bit 7 masks the interrupt
  run(a);
  EXPECT_EQ(superfx_irq_line(gsu), 0);
  EXPECT_EQ(ioRead(0x303B), 4) << "VCR";
}

TEST_F(Gsu, RomAndRamOwnershipWhileRunning) {
  GsuAsm a;
  uint16_t self = a.here();
  a.bra(self).nop();  // runs forever
  load(a);
  io(0x303A, 0x18);  // GSU owns ROM and RAM
  board.cart->sram[0x10] = 0x77;
  start(self);
  coproc_board_run_to(&board, board.masterClock + 2000);
  ASSERT_TRUE(superfx_is_running(gsu));
  const uint8_t kPattern[16] = {0, 1, 0, 1, 4, 1, 0, 1, 0, 1, 8, 1, 0, 1, 12, 1};
  for (uint16_t v = 0xFFE0; v != 0; v++)
    ASSERT_EQ(cart_read(board.cart, 0x00, v), kPattern[v & 15]) << std::hex << v;
  EXPECT_EQ(cart_read(board.cart, 0x70, 0x0010), 0x00) << "RAM reads open bus (0 from the cartridge)";
  io(0x3030, 0x00);  // the S-CPU stops it
  EXPECT_EQ(cart_read(board.cart, 0x70, 0x0010), 0x77);
  EXPECT_EQ(cart_read(board.cart, 0x00, 0x8000), board.cart->rom[0]);
}

TEST_F(Gsu, RegisterWindowAndCache) {
  io(0x3006, 0x34);
  io(0x3007, 0x12);
  EXPECT_EQ(reg(3), 0x1234);
  EXPECT_EQ(ioRead(0x3007), 0x12);
  io(0x3100, 0xAB);
  EXPECT_EQ(ioRead(0x3100), 0xAB);
  EXPECT_EQ(gsu->c.reg.cacheValid[0], 0);
  io(0x310F, 0xCD);
  EXPECT_EQ(gsu->c.reg.cacheValid[0], 1) << "the line's last byte marks it valid";
  EXPECT_EQ(ioRead(0x3040), 0) << "unmapped addresses read 0";
}

TEST_F(Gsu, JobLogKeepsTheLatestJobs) {
  GsuAsm a(0x9000);
  for (int i = 0; i < 256; i++)
    a.stop();  // any start inside stops at once
  load(a);
  for (int i = 0; i < 5000; i++) {
    start((uint16_t)(0x9000 + (i & 0xFF)));
    runToStop(1);
  }
  SuperFxJob jobs[10];
  ASSERT_EQ(superfx_job_log(jobs, 10), 10);
  for (int i = 0; i < 10; i++) {
    int job = 4990 + i;
    EXPECT_EQ(jobs[i].pc24, (uint32_t)(0x9000 + (job & 0xFF))) << i;
    EXPECT_NE(jobs[i].stop, 0u);
    EXPECT_GE(jobs[i].stop, jobs[i].start);
    if (i) {
      EXPECT_GE(jobs[i].start, jobs[i - 1].start);
    }
  }
  EXPECT_EQ(superfx_job_log(jobs, -3), 0);
}

// ---- time ----

TEST_F(Gsu, EndlessLoopStopsAtTheBounds) {
  GsuAsm a;
  uint16_t self = a.here();
  a.bra(self).nop();
  load(a);
  start(self);
  uint64_t before = gsu->c.steps;
  coproc_board_run_to(&board, board.masterClock + 21477272ull * 3600);  // an hour at once
  uint64_t steps = gsu->c.steps - before;
  EXPECT_LE(steps, kSuperFxMaxStepsPerSync);
  EXPECT_LE(steps, kFrame) << "one frame of GSU time at most: a cached step costs a clock or more";
  EXPECT_GT(steps, 0u);
  EXPECT_TRUE(superfx_is_running(gsu));
}

TEST_F(Gsu, ResetAfterAnHourRunsNothingUntilTheNextJob) {
  board.masterClock = 21477272ull * 3600;
  cart_reset(board.cart);
  GsuAsm a;
  uint16_t self = a.here();
  a.bra(self).nop();
  load(a);
  coproc_board_run_to(&board, board.masterClock);  // anchors
  EXPECT_EQ(gsu->c.reg.budget, 0);
  start(self);
  uint64_t before = gsu->c.steps;
  coproc_board_run_to(&board, board.masterClock + 600);
  EXPECT_LE(gsu->c.steps - before, 600u);
  EXPECT_GT(gsu->c.steps - before, 0u);
  // A target before the last sync runs nothing and drops the budget.
  coproc_board_run_to(&board, board.masterClock - 100);
  EXPECT_EQ(gsu->c.reg.budget, 0);
}

TEST_F(Gsu, SaveLoadSaveIsExact) {
  GsuAsm a;
  a.iwt(1, 12).iwt(2, 34).iwt(0, 5).color().plot();
  uint16_t self = a.here();
  a.bra(self).nop();
  load(a);
  start(0x8000);
  coproc_board_run_to(&board, board.masterClock + 5000);
  std::string why;
  EXPECT_TRUE(coproc_board_roundtrip(&board, kRamSize + 696, &why)) << why;
}

// A loaded state an hour behind the master clock catches up at most a frame; one saved ahead of the
// master clock only takes the time at its first sync and runs from there.
TEST_F(Gsu, LoadedStatesFollowTheClockRule) {
  const uint64_t hour = 21477272ull * 3600;
  GsuAsm a;
  uint16_t self = a.here();
  a.bra(self).nop();
  load(a);
  start(self);
  coproc_board_run_to(&board, board.masterClock + 600);
  const std::vector<uint8_t> early = coproc_board_save(&board);

  board.masterClock += hour;
  ASSERT_TRUE(coproc_board_load_state(&board, early));
  uint64_t before = gsu->c.steps;
  coproc_board_run_to(&board, board.masterClock);
  EXPECT_GT(gsu->c.steps - before, 0u);
  EXPECT_LE(gsu->c.steps - before, kFrame) << "one frame of GSU time at most";

  const std::vector<uint8_t> late = coproc_board_save(&board);
  board.masterClock -= hour / 2;
  ASSERT_TRUE(coproc_board_load_state(&board, late));
  before = gsu->c.steps;
  coproc_board_run_to(&board, board.masterClock);
  EXPECT_EQ(gsu->c.steps - before, 0u) << "a clock ahead of the master clock is only replaced";
  EXPECT_EQ(gsu->c.reg.budget, 0);
  coproc_board_run_to(&board, board.masterClock + 600);
  EXPECT_GT(gsu->c.steps - before, 0u);
  EXPECT_LE(gsu->c.steps - before, 600u);
}

// A loaded register block that the GSU could not have saved is refused and leaves the GSU as it
// was: register numbers beyond R15 index the register file; owed clocks or buffer delays beyond a
// frame would stop the GSU for hours (or never let a sync return); the re-anchor is 0 or 1, and
// the opcode's address has 24 bits.
TEST_F(Gsu, LoadRefusesValuesTheChipCannotHold) {
  GsuAsm a;
  uint16_t self = a.here();
  a.bra(self).nop();
  load(a);
  start(self);
  coproc_board_run_to(&board, board.masterClock + 600);
  const std::vector<uint8_t> good = coproc_board_save(&board);
  const size_t block = kRamSize;  // Game Pak RAM comes first
  struct Case {
    const char *name;
    size_t offset;
    int width;
    uint64_t value;
    bool loads;
  };
  const Case kCases[] = {
      {"source register 15", 84, 1, 15, true},
      {"source register 16", 84, 1, 16, false},
      {"destination register 240", 85, 1, 240, false},
      {"owed clocks 2^62", 680, 8, 1ull << 62, false},
      {"a debt of 2^62 clocks", 680, 8, (uint64_t)-(int64_t)(1ull << 62), false},
      {"a debt of a few clocks", 680, 8, (uint64_t)-(int64_t)20, true},
      {"ROM buffer delay of 2^32 - 1 clocks", 88, 4, 0xFFFFFFFFull, false},
      {"RAM buffer delay of 2^32 - 1 clocks", 96, 4, 0xFFFFFFFFull, false},
      {"RAM buffer delay of 6 clocks", 96, 4, 6, true},
      {"pending re-anchor 1", 689, 1, 1, true},
      {"pending re-anchor 2", 689, 1, 2, false},
      {"no opcode in the pipeline", 692, 4, 1, true},
      {"the opcode at $FF:FFFF", 692, 4, 0xFFFFFF + 2, true},
      {"an opcode address past 24 bits", 692, 4, 0xFFFFFF + 3, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = good;
    for (int i = 0; i < c.width; i++)
      bad[block + c.offset + i] = (uint8_t)(c.value >> (8 * i));
    coproc_expect_state_load(&board, good, bad, c.loads, "[superfx]");
  }
  // The GSU goes on from the good state.
  ASSERT_TRUE(coproc_board_load_state(&board, good));
  uint64_t before = gsu->c.steps;
  coproc_board_run_to(&board, board.masterClock + 600);
  EXPECT_GT(gsu->c.steps - before, 0u);
}

// States from before the opcode address was kept hold 0 in its place: the loaded GSU then takes
// the address the registers tell, one before R15 in the program bank while GO is set, none after a
// STOP.
TEST_F(Gsu, AStateWithoutTheOpcodeAddressTakesItFromTheRegisters) {
  struct Case {
    const char *name;
    bool stops;
  };
  const Case kCases[] = {{"running", false}, {"stopped", true}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    cart_reset(board.cart);
    coproc_board_run_to(&board, board.masterClock + 10);
    GsuAsm a(0x8100);
    a.inc(1).inc(2);
    if (c.stops)
      a.stop().nop();
    else
      a.bra(0x8100).nop();
    load(a);
    start(0x8100, 0x00);
    coproc_board_run_to(&board, board.masterClock + 900);
    ASSERT_EQ(superfx_is_running(gsu), c.stops ? 0 : 1);
    std::vector<uint8_t> old = coproc_board_save(&board);
    const size_t block = kRamSize;
    for (int i = 0; i < 4; i++)
      old[block + 692 + i] = 0;
    const uint16_t r15 = (uint16_t)(old[block + 60] | old[block + 61] << 8);
    const int32_t want = c.stops ? -1 : (int32_t)((uint32_t)old[block + 66] << 16 | (uint16_t)(r15 - 1));
    gsu->c.pc24 = 0x123456;
    ASSERT_TRUE(coproc_board_load_state(&board, old));
    EXPECT_EQ(gsu->c.pc24, want);
  }
}

// ---- host extensions ----

void countHook(SuperFx *, uint32_t, void *user, const SuperFxHook *) {
  ++*(int *)user;
}

void redirectHook(SuperFx *g, uint32_t, void *user, const SuperFxHook *) {
  ++*(int *)user;
  superfx_hook_redirect(g, 0x8100);
}

TEST_F(Gsu, PcHooks) {
  int a = 0, b = 0, c = 0;
  ASSERT_TRUE(superfx_set_pc_hook(gsu, 0x008000, countHook, &a));
  ASSERT_TRUE(superfx_set_pc_hook(gsu, 0x008001, countHook, &b));
  ASSERT_TRUE(superfx_set_pc_hook(gsu, 0x008002, countHook, &c));
  ASSERT_TRUE(superfx_set_pc_hook(gsu, 0x008000, nullptr, nullptr));
  ASSERT_EQ(gsu->hookCount, 2);
  EXPECT_EQ(gsu->hooks[0].pc24, 0x008002u) << "the last hook moves into the removed one's slot";
  EXPECT_EQ(gsu->hooks[1].pc24, 0x008001u);
  superfx_clear_pc_hooks(gsu);

  // A redirect consumes the step: the hooked INC R0 never runs, execution continues at $8100.
  int hits = 0;
  GsuAsm target(0x8100);
  target.inc(1).stop().nop();
  load(target);
  GsuAsm prog;
  prog.ibt(0, 0).ibt(1, 0);
  uint16_t hooked = prog.here();
  prog.inc(0).stop().nop();
  load(prog);
  ASSERT_TRUE(superfx_set_pc_hook(gsu, hooked, redirectHook, &hits));
  start(0x8000);
  runToStop();
  EXPECT_EQ(hits, 1);
  EXPECT_EQ(reg(0), 0);
  EXPECT_EQ(reg(1), 1);
}

TEST_F(Gsu, WidescreenSettingsAreClampedAndArmingChecksTheBounds) {
  superfx_set_widescreen(gsu, 100, 0, 0x8000, 0x10, 0x12, 100);
  EXPECT_EQ(gsu->c.wsMargin, 0) << "outside mode 1 only the margin is touched";
  superfx_set_enhancement_mode(gsu, 1);
  superfx_set_widescreen(gsu, 400, 0, 0x8000, 0x10, 0x12, 250);
  EXPECT_EQ(gsu->c.wsMargin, 288);
  EXPECT_EQ(gsu->c.wsHeight, 192);
  ASSERT_NE(gsu->wsColour, nullptr);

  struct Case {
    const char *name;
    uint16_t a, b, margin;
    uint16_t addressB;
    bool arms;
  };
  const Case kCases[] = {
      {"B below A", 50, 40, 100, 0x12, false},
      {"widened past 800", 0, 700, 100, 0x12, false},
      {"bound word outside the RAM", 0, 200, 100, 0xFFFF, false},
      {"within bounds", 0, 255, 100, 0x12, true},
  };
  GsuAsm a;
  a.nop();
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    board.cart->sram[0x10] = c.a & 0xFF;
    board.cart->sram[0x11] = c.a >> 8;
    board.cart->sram[0x12] = c.b & 0xFF;
    board.cart->sram[0x13] = c.b >> 8;
    superfx_set_widescreen(gsu, c.margin, 0, 0x8000, 0x10, c.addressB, 100);
    gsu->c.wsArmed = 0;
    load(a);
    start(0x8000);
    EXPECT_EQ(gsu->c.wsArmed, c.arms);
    if (c.arms) {
      EXPECT_EQ(gsu->c.wsWidth, 2 * c.margin + c.b + 1);
    }
    runToStop();
  }
}

TEST_F(Gsu, SnapshotReplayEqualsTheRealRun) {
  // A job that draws a row and sums a table.
  GsuAsm a;
  a.iwt(2, 7).iwt(1, 0).iwt(0, 3).color();
  for (int i = 0; i < 12; i++)
    a.plot();
  a.iwt(3, 0).iwt(4, 0x0400).iwt(12, 16);
  uint16_t body = (uint16_t)(a.here() + 3);
  a.iwt(13, body).from(3).to(3).op(0x54).inc(4).loop().nop();
  a.to(9).rpix().iwt(5, 0x0500).from(3).stw(5).stop().nop();
  load(a);
  superfx_set_enhancement_mode(gsu, 2);
  std::vector<uint8_t> replayRam(board.cart->sram, board.cart->sram + kRamSize);
  start(0x8000);
  SuperFx *dest = superfx_create(board.cart->rom, 0x20000, nullptr, 0);
  ASSERT_NE(dest, nullptr);
  EXPECT_FALSE(superfx_replay_snapshot(gsu, board.cart->sram, dest)) << "its own RAM is refused";
  replayRam.assign(board.cart->sram, board.cart->sram + kRamSize);
  ASSERT_TRUE(superfx_replay_snapshot(gsu, replayRam.data(), dest));
  runToStop();
  EXPECT_EQ(std::vector<uint8_t>(board.cart->sram, board.cart->sram + kRamSize), replayRam);
  for (int n = 0; n < 15; n++)
    EXPECT_EQ(superfx_reg(dest, n), reg(n)) << "R" << n;
  superfx_destroy(dest);
}

}  // namespace

namespace {

// A job that draws row 5 from x = the RAM word at $10 to the word at $12, inclusive, in colour 7.
GsuAsm spanJob() {
  GsuAsm a;
  a.alt1().op(0xF1).op(0x10).op(0x00);  // LM R1,($0010)
  a.alt1().op(0xF3).op(0x12).op(0x00);  // LM R3,($0012)
  a.inc(3).ibt(2, 5).ibt(0, 7).color();
  uint16_t loop = a.here();
  a.plot().from(1).alt3().op(0x63);  // CMP R3
  a.branch(0x08, loop).nop();        // BNE loop
  a.stop().nop();
  return a;
}

TEST_F(Gsu, WidescreenReRenderWidensTheJob) {
  superfx_set_enhancement_mode(gsu, 1);
  superfx_set_widescreen(gsu, 20, 0, 0x8000, 0x10, 0x12, 16);
  board.cart->sram[0x10] = 0;
  board.cart->sram[0x12] = 100;
  load(spanJob());
  start(0x8000);
  ASSERT_EQ(gsu->c.wsArmed, 1);
  runToStop();
  superfx_latch_widescreen_frame(gsu);
  const uint8_t *colour = nullptr, *coverage = nullptr;
  uint16_t width = 0;
  uint8_t height = 0;
  ASSERT_TRUE(superfx_get_widescreen_frame(gsu, &colour, &coverage, &width, &height));
  EXPECT_EQ(width, 2 * 20 + 100 + 1);
  EXPECT_EQ(height, 16);
  // The replay draws from A + margin to B + 2 x margin.
  for (int x = 0; x < width; x++) {
    bool drawn = x >= 20 && x <= 140;
    ASSERT_EQ(colour[5 * width + x], drawn ? 7 : 0) << x;
    ASSERT_EQ(coverage[5 * width + x], drawn ? 1 : 0) << x;
  }
  EXPECT_EQ(board.cart->sram[0x10], 0) << "the real RAM keeps its bounds";
}

struct ReplayLog {
  int starts = 0, finishes = 0;
  std::vector<uint8_t> ram;
};

TEST_F(Gsu, PresentationReplayRunsAfterTheRealJob) {
  superfx_set_enhancement_mode(gsu, 2);
  ReplayLog log;
  ASSERT_TRUE(superfx_set_presentation_replay(
      gsu, 0, 0x8000,
      [](void *user, SuperFx *, uint8_t *) {
        ((ReplayLog *)user)->starts++;
        return true;
      },
      [](void *user, SuperFx *companion) {
        ReplayLog *l = (ReplayLog *)user;
        l->finishes++;
        if (companion)
          l->ram.assign(companion->c.ram, companion->c.ram + companion->c.ramSize);
      },
      &log));
  board.cart->sram[0x10] = 3;
  board.cart->sram[0x12] = 60;
  GsuAsm a = spanJob();
  a.code.pop_back();
  a.code.pop_back();
  a.to(9).rpix().stop().nop();  // flush the pixel caches into RAM
  load(a);
  start(0x8000);
  runToStop();
  EXPECT_EQ(log.starts, 1);
  EXPECT_EQ(log.finishes, 1);
  EXPECT_EQ(log.ram, std::vector<uint8_t>(board.cart->sram, board.cart->sram + kRamSize))
      << "the companion's replay drew what the real job drew";
}

}  // namespace
