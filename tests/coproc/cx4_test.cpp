// The Cx4 through its cartridge: programs started through $7F49-$7F4F, the instruction set's
// corner cases, the return stack, page ends, the register window, DMA and its lock, the clock
// conversion and clock rule, the save blob and the computed data ROM with its file check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "coproc/cx4.h"
#include "machine/cart.h"
#include "machine/state_stream.h"
#include "support/coproc_harness.h"
#include "support/run_program.h"

namespace {

constexpr uint64_t kFrame = 357368;

struct Cx4Board : ::testing::Test {
  CoprocBoard board;
  Cx4 *cx4 = nullptr;
  void SetUp() override {
    ASSERT_TRUE(coproc_board_load(&board, kCartCx4, coproc_make_image(kCartCx4, 0x80000), 0));
    cx4 = board.cart->cx4;
    ASSERT_NE(cx4, nullptr);
    coproc_board_run_to(&board, 100);  // anchors the chip's clock
  }
  void TearDown() override { coproc_board_free(&board); }
  void w(uint16_t a, uint8_t v) { cart_write(board.cart, 0x00, a, v); }
  uint8_t r(uint16_t a) { return cart_read(board.cart, 0x00, a); }
  // Words at ROM offset `at` (chip bus $00:8000 + at), little-endian.
  void program(const std::vector<uint16_t> &words, uint32_t at = 0) {
    for (size_t i = 0; i < words.size(); i++) {
      board.cart->rom[at + 2 * i] = words[i] & 0xFF;
      board.cart->rom[at + 2 * i + 1] = words[i] >> 8;
    }
  }
  void start(uint8_t pc = 0, uint16_t page = 0) {
    w(0x7F49, 0x00);
    w(0x7F4A, 0x80);
    w(0x7F4B, 0x00);  // cache base $008000
    w(0x7F4D, page & 0xFF);
    w(0x7F4E, page >> 8);
    w(0x7F4F, pc);
  }
  void runFrames(int n = 1) {
    for (int i = 0; i < n; i++)
      coproc_board_run_to(&board, board.masterClock + kFrame);
  }
  uint32_t reg24(int n) { return (uint32_t)(r(0x7F80 + 3 * n) | r(0x7F81 + 3 * n) << 8 | r(0x7F82 + 3 * n) << 16); }
};

// Words.
constexpr uint16_t HALT = 0xFC00, NOP = 0x0000;
constexpr uint16_t ldA(uint8_t v) { return (uint16_t)(0x6400 | v); }
constexpr uint16_t stR0() { return 0xE060; }

struct AluCase {
  const char *name;
  std::vector<uint16_t> words;  // after them: ST R0,A; HALT
  uint32_t a;
  int n, z, c, v;  // -1: not checked
};

TEST_F(Cx4Board, InstructionTable) {
  const AluCase kCases[] = {
      {"SUB 0 - 1", {ldA(0), 0x9401}, 0xFFFFFF, 1, 0, 0, 1},
      {"SUB $800000 - 1", {ldA(0x80), 0xDC10, 0x9401}, 0x7FFFFF, 0, 0, 1, 0},
      {"ADD carries out of 24 bits", {ldA(0), 0xB851 /* OR A,$FFFFFF */, 0x8401}, 0x000000, 0, 1, 1, -1},
      {"A<<8 as the left operand", {ldA(0x12), 0x8603 /* ADD A<<8, 3 */}, 0x001203, 0, 0, 0, 0},
      {"AND immediate clears N", {ldA(0), 0xB851, 0xB4F0}, 0x0000F0, 0, 0, -1, -1},
      {"SHR by 24 gives 0", {ldA(0xFF), 0xDC10, 0xC418}, 0x000000, 0, 1, -1, -1},
      {"SHR by 25 leaves A", {ldA(0xFF), 0xDC10, 0xC419}, 0xFF0000, 1, 0, -1, -1},
      {"SHL by 25 leaves A", {ldA(0x81), 0xDC19}, 0x000081, 0, 0, -1, -1},
      {"ASR by 24 fills with the sign", {ldA(0x80), 0xDC10, 0xCC18}, 0xFFFFFF, 1, 0, -1, -1},
      {"ASR by 4", {ldA(0x80), 0xDC10, 0xCC04}, 0xF80000, 1, 0, -1, -1},
      {"ROR by 4", {ldA(0x21), 0xD404}, 0x100002, 0, 0, -1, -1},
      {"ROR by 24 leaves A", {ldA(0x21), 0xD418}, 0x000021, 0, 0, -1, -1},
      {"XNOR", {ldA(0x0F), 0xA4F0}, 0xFFFF00, 1, 0, -1, -1},
      {"SXB", {ldA(0x80), 0x5900}, 0xFFFF80, 1, 0, -1, -1},
      {"SUBR i8 - A", {ldA(5), 0x8C03}, 0xFFFFFE, 1, 0, 0, -1},
      {"register $2E reads 0 and starts a bus read", {ldA(7), 0x602E}, 0x000000, -1, -1, -1, -1},
      {"CMP leaves A", {ldA(9), 0x5409}, 0x000009, 0, 1, 1, 0},
  };
  for (const AluCase &c : kCases) {
    SCOPED_TRACE(c.name);
    cart_reset(board.cart);
    coproc_board_run_to(&board, board.masterClock);
    std::vector<uint16_t> words = c.words;
    words.push_back(stR0());
    words.push_back(HALT);
    program(words);
    start();
    runFrames();
    ASSERT_EQ(cx4->halt, 1);
    EXPECT_EQ(reg24(0), c.a);
    const int got[4] = {cx4->n, cx4->z, cx4->c, cx4->v}, want[4] = {c.n, c.z, c.c, c.v};
    for (int f = 0; f < 4; f++) {
      if (want[f] >= 0) {
        EXPECT_EQ(got[f], want[f]) << "flag " << "NZCV"[f];
      }
    }
  }
}

TEST_F(Cx4Board, MultiplyAndDataRam) {
  // A = -2, product = -2 x 3 in 48 bits; RDRAM/WRRAM at $C00-$FFF reach $800-$BFF.
  program({ldA(2), 0x8C00 /* A = 0 - A */, 0x9C03 /* MUL 3 */, HALT});
  start();
  runFrames();
  EXPECT_EQ(cx4->product, 0xFFFFFFFFFFFAull);
  cart_reset(board.cart);
  coproc_board_run_to(&board, board.masterClock);
  cx4->ram[0x834] = 0x77;
  // DPR = $C00 through register $1C; RDRAM 0,DPR+$34 then WRRAM 0,DPR+$35.
  program({ldA(0x0C), 0xDC08 /* SHL 8 */, 0xE01C /* ST DPR,A */, 0x6C34, 0xEC35, HALT});
  start();
  runFrames();
  EXPECT_EQ(cx4->ramLatch & 0xFF, 0x77u) << "RDRAM at $C34 read $834";
  EXPECT_EQ(cx4->ram[0x835], 0x77) << "WRRAM at $C35 wrote $835";
}

TEST_F(Cx4Board, ReturnStack) {
  // Nine nested calls: JSR n at word n - 1. The oldest return entry is lost.
  std::vector<uint16_t> words;
  for (int i = 1; i <= 9; i++)
    words.push_back((uint16_t)(0x2800 | i));
  words.push_back(HALT);
  program(words);
  start();
  runFrames();
  EXPECT_EQ(cx4->stack[0], 9u);
  EXPECT_EQ(cx4->stack[7], 2u) << "the first call's entry was pushed out";
  // RTS on an emptied stack continues at page 0, word 0.
  cart_reset(board.cart);
  coproc_board_run_to(&board, board.masterClock);
  program({HALT, NOP, NOP, NOP, NOP, 0x3C00});
  start(5);
  runFrames();
  EXPECT_EQ(cx4->halt, 1);
  EXPECT_EQ(cx4->pc, 1) << "halted after the word at 0";
}

TEST_F(Cx4Board, RunningOffPageOneHaltsAfterItsLastWord) {
  // A start loads the program into the other cache page, page 1, whose end halts the chip.
  std::vector<uint16_t> page(256, NOP);
  page[255] = ldA(0x42);
  program(page, 0);
  start();
  runFrames();
  EXPECT_EQ(cx4->halt, 1);
  EXPECT_EQ(cx4->page, 1);
  EXPECT_EQ(cx4->a, 0x42u) << "the last word still executed";
  EXPECT_EQ(cx4_irq_pending(cx4), 1);
  EXPECT_EQ(cx4_instructions_executed(cx4), 256u);
  // $7F5E clears only I; $7F51 with bit 0 clears the latch.
  w(0x7F5E, 0);
  EXPECT_EQ(cx4_irq_pending(cx4), 1);
  EXPECT_EQ(r(0x7F53) & 0x02, 0);
  w(0x7F51, 0x01);
  EXPECT_EQ(cx4_irq_pending(cx4), 0);
}

TEST_F(Cx4Board, RegisterWindow) {
  w(0x7F80, 0x11);
  w(0x7F81, 0x22);
  w(0x7F82, 0x33);
  EXPECT_EQ(cx4->r[0], 0x332211u);
  EXPECT_EQ(r(0x6F80), 0x11) << "$6C00-$6FFF mirror $7C00-$7FFF";
  EXPECT_EQ(r(0x7FC1), 0x22) << "$7FC0-$7FEF mirror $7F80-$7FAF";
  w(0x6FC5, 0x44);
  EXPECT_EQ(cx4->r[1] >> 16, 0x44u);
  EXPECT_EQ(r(0x7F58), 0);
  EXPECT_EQ(r(0x7F5A), 0);
  EXPECT_EQ(r(0x7F59), r(0x7F53)) << "the status byte";
  w(0x6010, 0x99);
  EXPECT_EQ(cx4->ram[0x010], 0x99);
  EXPECT_EQ(r(0x7010), 0x99);
  EXPECT_EQ(cx4_ram_ptr(cx4, 0x6C00), nullptr);
  EXPECT_EQ(cx4_ram_ptr(cx4, 0x7C10), nullptr);
  EXPECT_EQ(cx4_ram_ptr(cx4, 0x6010), cx4->ram + 0x10);
}

// Guest pointers reach every data-RAM byte, the last two included; the bytes a long access takes
// past the last one read as the register window's $6C00-$6C02 do (0), whatever a store through an
// earlier pointer left there.
TEST_F(Cx4Board, RamPointersReachTheLastBytes) {
  uint8_t *p = cx4_ram_ptr(cx4, 0x6BFF);
  ASSERT_EQ(p, cx4->ram + 0xBFF);
  EXPECT_EQ(cx4_ram_ptr(cx4, 0x7BFE), cx4->ram + 0xBFE);
  EXPECT_EQ(cx4_ram_ptr(cx4, 0x6C00), nullptr);
  p[0] = 0x12;
  EXPECT_EQ(r(0x6BFF), 0x12) << "the pointer is the data-RAM byte";
  p[1] = 0xAA, p[2] = 0xBB, p[3] = 0xCC;  // a long store: its upper bytes go to the register window
  uint8_t *q = cx4_ram_ptr(cx4, 0x7BFF);
  ASSERT_EQ(q, p);
  for (int k = 1; k <= 3; k++)
    EXPECT_EQ(q[k], r((uint16_t)(0x6BFF + k))) << "byte " << k << " past the last";
}

TEST_F(Cx4Board, StartWhileRunningOnlyLatches) {
  program({0x0800});  // JMP 0
  start();
  runFrames();
  ASSERT_EQ(cx4->halt, 0);
  w(0x7F4F, 0x05);
  EXPECT_EQ(cx4->startPc, 5);
  EXPECT_EQ(cx4->pc, 0) << "the running program is untouched";
  EXPECT_EQ(cx4_run_ring_count(cx4), 1u);
  w(0x7F53, 0);  // stop
  EXPECT_EQ(cx4->halt, 1);
  EXPECT_EQ(cx4_irq_pending(cx4), 0) << "a stop from the S-CPU raises nothing";
}

TEST_F(Cx4Board, LockedDmaOwnsTheBusAndShowsTheVectors) {
  w(0x7F40, 0x00);
  w(0x7F41, 0x80);
  w(0x7F42, 0x00);  // source $008000 (ROM)
  w(0x7F43, 4);
  w(0x7F44, 0);
  w(0x7F45, 0x00);
  w(0x7F46, 0x81);
  w(0x7F47, 0x00);  // target $008100 (ROM): starts the DMA
  w(0x7F6A, 0x5A);  // vector byte $0A
  runFrames();
  EXPECT_EQ(cx4_locked(cx4), 1);
  EXPECT_EQ(r(0x7F53) & 0xC0, 0xC0);
  EXPECT_EQ(cx4_owns_bus(cx4), 1);
  EXPECT_EQ(cart_read(board.cart, 0x00, 0xFFEA), 0x5A);
  EXPECT_EQ(cart_read(board.cart, 0x80, 0xFFD3), r(0x7F53));
  EXPECT_EQ(cx4_read_vector_override(nullptr, 0xFFEA), 0);
  // A DMA into data RAM moves the bytes.
  w(0x7F53, 0);
  cx4->dmaActive = 0;
  w(0x7F45, 0x00);
  w(0x7F46, 0x60);
  w(0x7F47, 0x00);  // target $006000: data RAM
  runFrames();
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(cx4->ram[i], board.cart->rom[i]);
  EXPECT_EQ(cx4_owns_bus(cx4), 0);
}

TEST_F(Cx4Board, OneSecondOfMasterClocksIsTwentyMillionCycles) {
  // Lock the chip so that it spends every cycle it is given, one by one.
  w(0x7F40, 0x00), w(0x7F41, 0x80), w(0x7F42, 0x00), w(0x7F43, 1), w(0x7F44, 0);
  w(0x7F45, 0x00), w(0x7F46, 0x81), w(0x7F47, 0x00);
  runFrames();
  ASSERT_EQ(cx4_locked(cx4), 1);
  uint64_t before = cx4->cyclesRun;
  uint64_t remaining = 21477272;
  uint64_t chunk = 1;
  while (remaining) {
    uint64_t step = chunk < remaining ? chunk : remaining;
    coproc_board_run_to(&board, board.masterClock + step);
    remaining -= step;
    chunk = chunk * 3 + 7 > kFrame ? 1234 : chunk * 3 + 7;  // uneven spans, none above a frame
  }
  EXPECT_EQ(cx4->cyclesRun - before, 20000000u);
}

TEST_F(Cx4Board, ClockRuleAfterAnHour) {
  w(0x7F40, 0x00), w(0x7F41, 0x80), w(0x7F42, 0x00), w(0x7F43, 1), w(0x7F44, 0);
  w(0x7F45, 0x00), w(0x7F46, 0x81), w(0x7F47, 0x00);
  runFrames();
  std::vector<uint8_t> early = coproc_board_save(&board);
  MemoryStateStream clock;
  uint8_t clockBytes[8];
  state_stream_memory_init(&clock, clockBytes, 8, true);
  cx4_saveload_clock(cx4, &clock.base);
  const uint64_t hour = 21477272ull * 3600;
  const uint64_t frameCycles = kFrame * 20000000 / 21477272 + 1;
  // A load whose clock is an hour old.
  board.masterClock += hour;
  ASSERT_TRUE(coproc_board_load_state(&board, early));
  state_stream_memory_init(&clock, clockBytes, 8, false);
  cx4_saveload_clock(cx4, &clock.base);
  uint64_t before = cx4->cyclesRun;
  coproc_board_run_to(&board, board.masterClock);
  EXPECT_LE(cx4->cyclesRun - before, frameCycles);
  // A reset an hour later runs nothing at its first sync.
  board.masterClock += hour;
  cart_reset(board.cart);
  before = cx4->cyclesRun;
  coproc_board_run_to(&board, board.masterClock);
  coproc_board_run_to(&board, board.masterClock + 1000);
  EXPECT_EQ(cx4->cyclesRun - before, 0u) << "halted and idle";
}

// Register numbers $2E and $2F start a bus transfer at MAR: a read lands in MDR, a write stores MDR's
// low byte. The transfer takes ROM wait + 1 ($2E) or RAM wait + 1 ($2F) cycles, counted from the
// next instruction's cycle on; WAIT completes it at once.
TEST_F(Cx4Board, BusTransfers) {
  constexpr uint16_t WAIT = 0x1C00, ldMdrAA = 0x65AA, ldMarR0 = 0x6260, stR1Mdr = 0xE161;
  constexpr uint16_t readRom = 0x602E /* LD A,$2E */, readRam = 0x602F /* LD A,$2F */;
  struct Case {
    const char *name;
    uint32_t mar;
    std::vector<uint16_t> words;  // after them: HALT
    int wantR1;                   // -1: not checked
    int ramAt, wantRam;           // -1: not checked
  };
  const uint8_t romByte = board.cart->rom[0x100];  // chip bus $008100
  const Case kCases[] = {
      {"$2E read not done at the next instruction", 0x008100, {ldMdrAA, ldMarR0, readRom, stR1Mdr}, 0xAA, -1, 0},
      {"$2E read done after ROM wait + 1 cycles", 0x008100, {ldMdrAA, ldMarR0, readRom, NOP, stR1Mdr}, romByte, -1, 0},
      {"$2F read still pending after RAM wait cycles", 0x008100,
       {ldMdrAA, ldMarR0, readRam, NOP, NOP, NOP, NOP, stR1Mdr}, 0xAA, -1, 0},
      {"$2F read done after RAM wait + 1 cycles", 0x008100,
       {ldMdrAA, ldMarR0, readRam, NOP, NOP, NOP, NOP, NOP, stR1Mdr}, romByte, -1, 0},
      {"WAIT completes a read", 0x008100, {ldMdrAA, ldMarR0, readRam, WAIT, stR1Mdr}, romByte, -1, 0},
      {"a read of data RAM", 0x006123, {ldMdrAA, ldMarR0, readRam, WAIT, stR1Mdr}, 0x3C, -1, 0},
      {"a $2F write stores MDR, not the value", 0x006123, {ldA(0x77), 0x655A, ldMarR0, 0xE02F, WAIT}, -1, 0x123, 0x5A},
      {"a $2E write", 0x006124, {ldA(0x77), 0x6566, ldMarR0, 0xE02E, WAIT}, -1, 0x124, 0x66},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    cart_reset(board.cart);
    coproc_board_run_to(&board, board.masterClock);
    cx4->ram[0x123] = 0x3C;
    w(0x7F50, 0x15);  // ROM wait 1, RAM wait 5
    w(0x7F80, c.mar & 0xFF), w(0x7F81, (c.mar >> 8) & 0xFF), w(0x7F82, c.mar >> 16);  // R0
    std::vector<uint16_t> words = c.words;
    words.push_back(HALT);
    program(words);
    start();
    runFrames();
    ASSERT_EQ(cx4->halt, 1);
    if (c.wantR1 >= 0) {
      EXPECT_EQ(reg24(1), (uint32_t)c.wantR1);
    }
    if (c.ramAt >= 0) {
      EXPECT_EQ(cx4->ram[c.ramAt], c.wantRam);
    }
    if (c.words.size() > 2 && (c.words[2] == readRom || c.words[2] == readRam)) {
      EXPECT_EQ(cx4->a, 0u) << "the transfer's register number reads 0";
    }
  }
}

// $7F56-$7F5C suspend the chip for 32 to 224 cycles, paid at once; $7F55 suspends it until $7F5D.
// Status bit 0 shows the suspension.
TEST_F(Cx4Board, SuspensionRegisters) {
  for (uint16_t reg = 0x7F56; reg <= 0x7F5C; reg++) {
    SCOPED_TRACE(reg);
    w(reg, 0);
    EXPECT_EQ(r(0x7F53) & 1, 1);
    uint64_t before = cx4->cyclesRun;
    runFrames();
    EXPECT_EQ(cx4->cyclesRun - before, (uint64_t)(reg - 0x7F55) * 32) << "the duration, then idle";
    EXPECT_EQ(r(0x7F53) & 1, 0);
  }
  w(0x7F55, 0);
  uint64_t before = cx4->cyclesRun;
  runFrames();
  EXPECT_GE(cx4->cyclesRun - before, kFrame * 20000000 / 21477272) << "suspended for the whole frame";
  EXPECT_EQ(r(0x7F53) & 1, 1);
  w(0x7F5D, 0);
  EXPECT_EQ(r(0x7F53) & 1, 0);
  before = cx4->cyclesRun;
  runFrames();
  EXPECT_EQ(cx4->cyclesRun - before, 0u) << "halted and idle again";
}

// A loaded blob whose owed cycles the chip could never have (a sync would never work them off, or
// the chip would stand still for hours) is refused and leaves the chip as it was. The debt of a
// whole 64 KiB DMA at the slowest waits is one the chip can carry.
TEST_F(Cx4Board, LoadRefusesOwedCyclesTheChipCannotHave) {
  const std::vector<uint8_t> good = coproc_board_save(&board);
  ASSERT_EQ(good.size(), 4337u);
  const size_t owed = 1024 + 3072 + 112 + 84 + 32 + 1, remainder = owed + 8;
  struct Case {
    const char *name;
    size_t offset;
    int width;
    int64_t value;
    bool loads;
  };
  const Case kCases[] = {
      {"2^62 owed cycles", owed, 8, INT64_C(1) << 62, false},
      {"a debt of 2^62 cycles", owed, 8, -(INT64_C(1) << 62), false},
      {"most of a frame owed", owed, 8, 300000, true},
      {"two frames owed", owed, 8, 700000, false},
      {"the debt of a 64 KiB DMA", owed, 8, -65535 * 16, true},
      {"a debt of ten frames", owed, 8, -3400000, false},
      {"remainder just below the master rate", remainder, 4, 21477271, true},
      {"remainder of the master rate", remainder, 4, 21477272, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = good;
    for (int i = 0; i < c.width; i++)
      bad[c.offset + i] = (uint8_t)((uint64_t)c.value >> (8 * i));
    coproc_expect_state_load(&board, good, bad, c.loads, "[cx4]");
  }
}

TEST_F(Cx4Board, SaveBlobLayout) {
  cx4->a = 0x123456;
  cx4->r[15] = 0xABCDEF;
  cx4->dmaSource = 0x654321;
  cx4->stack[0] = 0x7F00AA;
  cx4->irqLatch = 1;
  cx4->owed = -5;
  cx4->remainder = 0x01020304;
  cx4->ram[0] = 0xEE;
  std::vector<uint8_t> blob = coproc_board_save(&board);
  ASSERT_EQ(blob.size(), 4337u);
  const size_t regs = 1024 + 3072, io = regs + 112, stack = io + 84;
  EXPECT_EQ(blob[1024], 0xEE);
  EXPECT_EQ(blob[regs + 8], 0x56);
  EXPECT_EQ(blob[regs + 10], 0x12);
  EXPECT_EQ(blob[regs + 44 + 60], 0xEF);
  EXPECT_EQ(blob[regs + 44 + 62], 0xAB);
  EXPECT_EQ(blob[io + 1], 1) << "halt";
  EXPECT_EQ(blob[io + 36], 3) << "ROM wait";
  EXPECT_EQ(blob[io + 64], 0x21);
  EXPECT_EQ(blob[io + 66], 0x65);
  EXPECT_EQ(blob[stack], 0xAA);
  EXPECT_EQ(blob[stack + 2], 0x7F);
  EXPECT_EQ(blob[stack + 32], 1) << "interrupt latch";
  EXPECT_EQ(blob[stack + 33], 0xFB) << "owed cycles, -5";
  EXPECT_EQ(blob[stack + 40], 0xFF);
  EXPECT_EQ(blob[stack + 41], 0x04) << "remainder";
  std::string why;
  EXPECT_TRUE(coproc_board_roundtrip(&board, 4337, &why)) << why;
}

// ---- data ROM ----

TEST(Cx4DataRom, TellingValuesAndTheSpecialEntries) {
  Cx4 *x = cx4_create(nullptr, 0, nullptr, 0);
  ASSERT_NE(x, nullptr);
  cx4_synthesize_data_rom(x);
  // The listed values, and a few recomputed here from their definitions.
  const struct {
    int entry;
    uint32_t value;
  } kValues[] = {
      {1, 0x800000},   {2, 0x400000},   {3, 0x2AAAAA},   {255, 0x008080}, {257, 0x100000}, {258, 0x16A09E},
      {511, 0xFF7FDF}, {513, 0x03243A}, {576, 0xB504F3}, {639, 0xFFFB10}, {641, 0x00A2F9}, {767, 0x75CEB4},
      {769, 0x000324}, {831, 0x00F9CA}, {832, 0x010000}, {833, 0x01065C}, {895, 0x517BB5}, {896, 0xFFFFFF},
      {897, 0xFFFB10}, {960, 0xB504F3}, {1023, 0x03243A}, {0, 0xFFFFFF},  {256, 0},
  };
  for (const auto &v : kValues)
    EXPECT_EQ(x->dataRom[v.entry], v.value) << "entry " << v.entry;
  for (int k = 0; k < 256; k++) {
    uint64_t n = (uint64_t)k << 40, root = (uint64_t)sqrtl((long double)n);
    while (root * root > n) root--;
    while ((root + 1) * (root + 1) <= n) root++;
    ASSERT_EQ(x->dataRom[256 + k], (uint32_t)root) << k;
  }
  for (int n = 1; n < 256; n++)
    ASSERT_EQ(x->dataRom[n], 0x800000u / n);
  EXPECT_EQ(x->dataRomReady, 1u);
  cx4_destroy(x);
}

struct Cx4RomFile : ::testing::Test {
  std::string dir, path;
  void SetUp() override {
    dir = make_temp_dir("cx4rom");
    path = dir + "/cx4.rom";
  }
  void TearDown() override {
    unsetenv("KESTRIX_CX4_ROM");
    remove_tree(dir);
  }
  std::vector<unsigned char> imageOf(const Cx4 *x) {
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 1024; i++)
      for (int b = 0; b < 3; b++)
        bytes.push_back((unsigned char)(x->dataRom[i] >> (8 * b)));
    return bytes;
  }
};

TEST_F(Cx4RomFile, ShortLongAndDifferingFiles) {
  Cx4 *x = cx4_create(nullptr, 0, nullptr, 0);
  ASSERT_NE(x, nullptr);
  cx4_synthesize_data_rom(x);
  std::vector<unsigned char> good = imageOf(x);
  setenv("KESTRIX_CX4_ROM", path.c_str(), 1);

  std::vector<unsigned char> shortFile(good.begin(), good.begin() + 3071);
  ASSERT_TRUE(write_file(path, shortFile));
  testing::internal::CaptureStderr();
  EXPECT_EQ(cx4_load_firmware(x, nullptr), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("is 3071 bytes, expected 3072"), std::string::npos) << err;

  std::vector<unsigned char> longFile = good;
  longFile.resize(4000, 0xEE);
  ASSERT_TRUE(write_file(path, longFile));
  testing::internal::CaptureStderr();
  cx4_load_firmware(x, nullptr);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("VERIFIED bit-exact"), std::string::npos) << err;

  std::vector<unsigned char> differing = good;
  differing[100 * 3] ^= 0x01;
  ASSERT_TRUE(write_file(path, differing));
  testing::internal::CaptureStderr();
  cx4_load_firmware(x, nullptr);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("1 of 1024 synthesized entries differ"), std::string::npos) << err;
  EXPECT_NE(err.find("first at 100"), std::string::npos) << err;
  EXPECT_EQ(imageOf(x), differing) << "the file's entries replace the table";

  setenv("KESTRIX_CX4_ROM", dir.c_str(), 1);  // a directory
  testing::internal::CaptureStderr();
  cx4_load_firmware(x, nullptr);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(dir + " is not a regular file"), std::string::npos) << err;

  setenv("KESTRIX_CX4_ROM", "", 1);  // empty counts as unset
  testing::internal::CaptureStderr();
  cx4_load_firmware(x, nullptr);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("synthesized from closed forms"), std::string::npos) << err;
  cx4_destroy(x);
}

}  // namespace

// With no KESTRIX_CX4_ROM and none in the working directory, a data ROM beside the cartridge is the
// one the synthesized table is checked against.
TEST_F(Cx4RomFile, DataRomBesideTheCartridgeIsChecked) {
  Cx4 *x = cx4_create(nullptr, 0, nullptr, 0);
  ASSERT_NE(x, nullptr);
  cx4_synthesize_data_rom(x);
  ASSERT_TRUE(write_file(path, imageOf(x)));
  testing::internal::CaptureStderr();
  EXPECT_EQ(cx4_load_firmware(x, (dir + "/game.sfc").c_str()), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("VERIFIED bit-exact against " + path + " "), std::string::npos) << err;
  cx4_destroy(x);
}
