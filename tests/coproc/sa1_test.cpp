// The SA-1 board through the cartridge: arithmetic, the variable-length reader, both character
// conversions, write protection, the bitmap view, the interrupt flags, the timer, DMA, the clock
// rule and the save blob.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coproc/sa1.h"
#include "machine/cart.h"
#include "runtime/interp816.h"
#include "runtime/tier2_capture.h"
#include "support/coproc_harness.h"

namespace {

constexpr uint32_t kBwramSize = 0x8000;
constexpr uint64_t kFrame = 357368;
constexpr uint64_t kHour = 21477272ull * 3600;

struct Sa1Board : ::testing::Test {
  CoprocBoard board;
  Sa1 *sa1 = nullptr;
  void SetUp() override {
    ASSERT_TRUE(coproc_board_load(&board, kCartSa1, coproc_make_image(kCartSa1, 0x200000, 5), kBwramSize));
    sa1 = board.cart->sa1;
    ASSERT_NE(sa1, nullptr);
  }
  void TearDown() override { coproc_board_free(&board); }
  // The S-CPU side, through the cartridge.
  void cpuWrite(uint8_t bank, uint16_t a, uint8_t v) { cart_write(board.cart, bank, a, v); }
  uint8_t cpuRead(uint8_t bank, uint16_t a) { return cart_read(board.cart, bank, a); }
  // The SA-1 side, through its own bus.
  void sa1Write(uint32_t a, uint8_t v) { sa1_bus_write(sa1, a, v); }
  uint8_t sa1Read(uint32_t a) { return sa1_bus_read(sa1, a); }
  uint64_t result() {
    uint64_t r = 0;
    for (int i = 0; i < 5; i++)
      r |= (uint64_t)sa1Read(0x2306 + i) << (8 * i);
    return r;
  }
  void operands(uint16_t a, uint16_t b) {
    sa1Write(0x2251, a & 0xFF);
    sa1Write(0x2252, a >> 8);
    sa1Write(0x2253, b & 0xFF);
    sa1Write(0x2254, b >> 8);
  }
};

// ---- arithmetic ----

struct MathCase {
  const char *name;
  uint8_t mode;  // $2250
  int16_t a;
  uint16_t b;
  uint64_t want;
};
const MathCase kMathCases[] = {
    {"multiply positive", 0, 300, 400, 120000},
    {"multiply signed: -3 x 7 kept as 32 bits", 0, -3, 7, 0xFFFFFFEBull},
    {"multiply two negatives", 0, -32768, 0x8000, 0x40000000ull},
    {"divide 100 / 7: remainder 2, quotient 14", 1, 100, 7, 2ull << 16 | 14},
    // -7 = 2 x (-4) + 1: the remainder is made non-negative.
    {"divide negative dividend", 1, -7, 2, 1ull << 16 | 0xFFFC},
    {"divisor taken unsigned", 1, 1000, 0xFFFF, 1000ull << 16 | 0},
    {"divide by zero", 1, 1234, 0, 0},
};

TEST_F(Sa1Board, ArithmeticTable) {
  for (const MathCase &c : kMathCases) {
    SCOPED_TRACE(c.name);
    sa1Write(0x2250, 0x02);  // clear the result through the accumulate bit
    sa1Write(0x2250, c.mode);
    operands((uint16_t)c.a, c.b);
    EXPECT_EQ(result(), c.want);
    EXPECT_EQ(sa1->reg.mb, 0) << "operand B is consumed";
    if (c.mode == 1) {
      EXPECT_EQ(sa1->reg.ma, 0) << "a division consumes both operands";
    }
  }
}

TEST_F(Sa1Board, MultiplyAccumulatePastFortyBits) {
  sa1Write(0x2250, 0x02);
  // 0x7FFF squared is 0x3FFF0001; 1024 of them stay below 2^40, the 1025th passes it.
  for (int i = 0; i < 1024; i++)
    operands(0x7FFF, 0x7FFF);
  EXPECT_EQ(result(), 0xFFFC000400ull);
  EXPECT_EQ(sa1Read(0x230B), 0x00);
  operands(0x7FFF, 0x7FFF);
  EXPECT_EQ(result(), 0x3BFF0401ull) << "the sum keeps its low 40 bits";
  EXPECT_EQ(sa1Read(0x230B), 0x80);
}

// ---- variable-length reader ----

// The reference: bits of the ROM from bit position p (bit 0 of byte 0 first), 16 of them.
uint32_t romBits(uint32_t offset, uint32_t bitPos) {
  uint32_t v = 0;
  for (int i = 0; i < 16; i++) {
    uint32_t bit = bitPos + i;
    v |= ((coproc_rom_byte(offset + bit / 8) >> (bit % 8)) & 1u) << i;
  }
  return v;
}

TEST_F(Sa1Board, VariableLengthReadsOfEveryLength) {
  for (int length = 1; length <= 16; length++) {
    SCOPED_TRACE(length);
    sa1Write(0x2258, 0x80 | (length & 15));  // auto-increment
    sa1Write(0x2259, 0x00);
    sa1Write(0x225A, 0x90);
    sa1Write(0x225B, 0x00);  // $00:9000 is ROM offset $1000
    uint32_t bitPos = 0;
    for (int n = 0; n < 12; n++) {
      uint32_t want = romBits(0x1000, bitPos);
      ASSERT_EQ(sa1Read(0x230C), want & 0xFF) << "read " << n;
      ASSERT_EQ(sa1Read(0x230D), want >> 8) << "read " << n;
      bitPos += length;
    }
  }
  // Without auto-increment the write of $2258 itself advances by the new length.
  sa1Write(0x2259, 0x00);
  sa1Write(0x225A, 0x90);
  sa1Write(0x225B, 0x00);
  sa1Write(0x2258, 0x05);
  (void)sa1Read(0x230D);
  sa1Write(0x2258, 0x00);  // length bits 0: 16
  EXPECT_EQ(sa1Read(0x230C), romBits(0x1000, 5 + 16) & 0xFF);
}

// ---- character conversion ----

// The reference planar tile: bit 7 - x of plane k is bit k of pixel x; planes 2n and 2n + 1
// interleave in rows of two bytes, 16 bytes per pair of planes.
std::vector<uint8_t> planarTile(const uint8_t px[8][8], int planes) {
  std::vector<uint8_t> tile(planes * 8, 0);
  for (int y = 0; y < 8; y++)
    for (int k = 0; k < planes; k++)
      for (int x = 0; x < 8; x++)
        if (px[y][x] >> k & 1)
          tile[(k / 2) * 16 + y * 2 + (k & 1)] |= 0x80 >> x;
  return tile;
}

struct DepthCase {
  const char *name;
  uint8_t depthBits;  // $2231 bits 0-1
  int bpp;
};
const DepthCase kDepths[] = {{"8 bpp", 0, 8}, {"4 bpp", 1, 4}, {"2 bpp", 2, 2}};

uint8_t pixelAt(int x, int y, int bpp) {
  return (uint8_t)((x * 37 + y * 11 + x * y) & ((1 << bpp) - 1));
}

TEST_F(Sa1Board, Type1ConversionReadsABitmapAsTiles) {
  cpuWrite(0x00, 0x2226, 0x80);  // BW-RAM writable
  for (const DepthCase &c : kDepths) {
    SCOPED_TRACE(c.name);
    // A 16x16 bitmap (two tiles per line) at BW-RAM $1000, packed pixel 0 in the low bits.
    const uint32_t base = 0x1000;
    const int lineBytes = 16 * c.bpp / 8;
    memset(board.cart->sram, 0, kBwramSize);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        int bit = x * c.bpp;
        board.cart->sram[base + y * lineBytes + bit / 8] |= pixelAt(x, y, c.bpp) << (bit % 8);
      }
    sa1Write(0x2230, 0xB0);                 // DMA on, conversion, type 1
    sa1Write(0x2231, c.depthBits | 1 << 2);  // 2^1 tiles per line
    sa1Write(0x2232, 0x00);
    sa1Write(0x2233, 0x10);
    sa1Write(0x2234, 0x00);                 // source: BW-RAM $1000
    sa1Write(0x2235, 0x00);
    sa1Write(0x2236, 0x04);                 // destination I-RAM $0400: starts the conversion
    EXPECT_EQ(cpuRead(0x00, 0x2300) & 0x20, 0x20) << "the conversion DMA IRQ flag";
    const int tileBytes = c.bpp * 8;
    for (int t = 0; t < 4; t++) {
      SCOPED_TRACE(t);
      uint8_t px[8][8];
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
          px[y][x] = pixelAt((t & 1) * 8 + x, (t >> 1) * 8 + y, c.bpp);
      std::vector<uint8_t> want = planarTile(px, c.bpp);
      for (int i = 0; i < tileBytes; i++) {
        // The S-CPU reads the tiles at the source address of the bitmap, bank $40.
        ASSERT_EQ(cpuRead(0x40, (uint16_t)(base + t * tileBytes + i)), want[i]) << "byte " << i;
      }
    }
    sa1Write(0x2231, 0x80);  // end of conversion: plain BW-RAM again
    EXPECT_EQ(cpuRead(0x40, base + 1), board.cart->sram[base + 1]);
  }
}

TEST_F(Sa1Board, Type2ConversionWritesPixelsAsTiles) {
  for (const DepthCase &c : kDepths) {
    SCOPED_TRACE(c.name);
    memset(sa1->iram, 0, sizeof sa1->iram);
    sa1Write(0x2230, 0x00);  // DMA off: row counter 0
    sa1Write(0x2230, 0xA0);  // DMA on, conversion, type 2
    sa1Write(0x2231, c.depthBits);
    sa1Write(0x2235, 0x00);
    sa1Write(0x2236, 0x02);  // destination I-RAM $0200
    uint8_t px[2][8][8];
    for (int r = 0; r < 16; r++) {
      for (int x = 0; x < 8; x++) {
        uint8_t v = pixelAt(x + r, r * 3, c.bpp);
        px[r / 8][r % 8][x] = v;
        sa1Write(0x2240 + (r & 1) * 8 + x, v);  // the eighth byte triggers the row
      }
    }
    for (int t = 0; t < 2; t++) {
      std::vector<uint8_t> want = planarTile(px[t], c.bpp);
      for (size_t i = 0; i < want.size(); i++)
        ASSERT_EQ(sa1->iram[0x200 + t * want.size() + i], want[i]) << "tile " << t << " byte " << i;
    }
  }
}

// ---- BW-RAM protection and the bitmap view ----

TEST_F(Sa1Board, BwramIsWriteProtectedAfterReset) {
  struct Writer {
    const char *name;
    void (*write)(Sa1Board *, uint8_t);
    uint32_t offset;
  };
  const Writer kWriters[] = {
      {"S-CPU window", [](Sa1Board *t, uint8_t v) { t->cpuWrite(0x00, 0x6010, v); }, 0x10},
      {"S-CPU bank $40", [](Sa1Board *t, uint8_t v) { t->cpuWrite(0x40, 0x7000, v); }, 0x7000},
      {"SA-1 bank $41", [](Sa1Board *t, uint8_t v) { t->sa1Write(0x410020, v); }, 0x10020 & (kBwramSize - 1)},
      {"SA-1 bitmap bank $60", [](Sa1Board *t, uint8_t v) { t->sa1Write(0x600041, v); }, 0x41 >> 1},
  };
  for (const Writer &w : kWriters) {
    SCOPED_TRACE(w.name);
    memset(board.cart->sram, 0, kBwramSize);
    w.write(this, 0x0F);
    EXPECT_EQ(board.cart->sram[w.offset], 0) << "dropped while both enables are clear";
  }
  sa1Write(0x2227, 0x80);  // the SA-1's enable opens it for everyone
  for (const Writer &w : kWriters) {
    SCOPED_TRACE(w.name);
    memset(board.cart->sram, 0, kBwramSize);
    w.write(this, 0x0F);
    EXPECT_NE(board.cart->sram[w.offset], 0);
  }
  // With both enables clear again, $2228 = 1 protects only the first 512 bytes.
  sa1Write(0x2227, 0x00);
  cpuWrite(0x00, 0x2228, 0x01);
  cpuWrite(0x40, 0x01FF, 0x11);
  cpuWrite(0x40, 0x0200, 0x22);
  EXPECT_EQ(board.cart->sram[0x1FF], 0x00);
  EXPECT_EQ(board.cart->sram[0x200], 0x22);
}

TEST_F(Sa1Board, BitmapView) {
  sa1Write(0x2227, 0x80);
  memset(board.cart->sram, 0, kBwramSize);
  // 4 bpp: pixel x is the nibble x & 1 of byte x >> 1, low nibble first.
  sa1Write(0x600000, 0x1A);  // keeps the low four bits
  sa1Write(0x600001, 0x0B);
  sa1Write(0x600003, 0x0C);
  EXPECT_EQ(board.cart->sram[0], 0xBA);
  EXPECT_EQ(board.cart->sram[1], 0xC0);
  EXPECT_EQ(sa1Read(0x600001), 0x0B);
  // 2 bpp: four pixels a byte, lowest bits first.
  sa1Write(0x223F, 0x80);
  memset(board.cart->sram, 0, kBwramSize);
  sa1Write(0x600004, 0x03);
  sa1Write(0x600006, 0x06);  // only 2 bits: 2
  EXPECT_EQ(board.cart->sram[1], 0x03 | 0x02 << 4);
  EXPECT_EQ(sa1Read(0x600006), 0x02);
  // The $6000 window through $2225 bit 7: block 1 starts 8 KiB into the bitmap space.
  sa1Write(0x2225, 0x81);
  sa1Write(0x006003, 0x01);  // bitmap address $2003: byte $800, bits 6-7
  EXPECT_EQ(board.cart->sram[0x800], 0x40);
}

// ---- interrupt flags and the register sides ----

TEST_F(Sa1Board, InterruptFlagsBetweenTheProcessors) {
  cpuWrite(0x00, 0x2200, 0xA3);  // IRQ to the SA-1, message 3, keeps it in reset
  EXPECT_EQ(sa1Read(0x2301), 0x83);
  sa1Write(0x220B, 0x80);
  EXPECT_EQ(sa1Read(0x2301), 0x03);
  cpuWrite(0x00, 0x2200, 0x30);  // NMI to the SA-1
  EXPECT_EQ(sa1Read(0x2301) & 0x10, 0x10);

  EXPECT_EQ(sa1_cpu_irq_pending(sa1), 0);
  sa1Write(0x2209, 0x85);  // IRQ to the S-CPU, message 5
  EXPECT_EQ(cpuRead(0x00, 0x2300), 0x85);
  EXPECT_EQ(sa1_cpu_irq_pending(sa1), 0) << "not enabled through $2201";
  cpuWrite(0x00, 0x2201, 0x80);
  EXPECT_EQ(sa1_cpu_irq_pending(sa1), 1);
  cpuWrite(0x00, 0x2202, 0x80);
  EXPECT_EQ(sa1_cpu_irq_pending(sa1), 0);
  EXPECT_EQ(cpuRead(0x00, 0x2300), 0x05);

  // Each side reads only its own status register.
  EXPECT_EQ(sa1Read(0x2300), 0xFF);
  EXPECT_EQ(sa1_cpu_read(sa1, 0x00, 0x2301, 0x5C), 0x5C);

  // The S-CPU's vectors come from $220C-$220F while $2209 bits 4 and 6 say so.
  sa1Write(0x220C, 0x34);
  sa1Write(0x220D, 0x12);
  sa1Write(0x220E, 0x78);
  sa1Write(0x220F, 0x56);
  sa1Write(0x2209, 0x50);
  EXPECT_EQ(cpuRead(0x00, 0xFFEA), 0x34);
  EXPECT_EQ(cpuRead(0x80, 0xFFEB), 0x12);
  EXPECT_EQ(cpuRead(0x00, 0xFFEF), 0x56);
  EXPECT_EQ(sa1_cpu_memory_ptr(sa1, 0x00, 0xFFEA), nullptr);
  sa1Write(0x2209, 0x00);
  EXPECT_EQ(cpuRead(0x00, 0xFFEA), board.cart->rom[0x7FEA]);
}

TEST_F(Sa1Board, IramWriteEnables) {
  cpuWrite(0x00, 0x2229, 0x02);  // only block 1 ($3100-$31FF)
  cpuWrite(0x00, 0x3005, 0x11);
  cpuWrite(0x00, 0x3105, 0x22);
  EXPECT_EQ(sa1->iram[0x005], 0x00);
  EXPECT_EQ(sa1->iram[0x105], 0x22);
  EXPECT_EQ(cpuRead(0x00, 0x3105), 0x22);
  sa1Write(0x0705, 0x33);  // the SA-1's own enables are still clear
  EXPECT_EQ(sa1->iram[0x705], 0x00);
  sa1Write(0x222A, 0x80);
  sa1Write(0x3705, 0x33);
  EXPECT_EQ(sa1->iram[0x705], 0x33);
}

// ---- timer ----

TEST_F(Sa1Board, TimerMatches) {
  struct TimerCase {
    const char *name;
    uint8_t mode;  // $2210
    uint16_t h, v;
    uint64_t noFlagAt, flagAt;  // master clocks since the anchor
  };
  const TimerCase kCases[] = {
      {"H match at H = 4 x value", 0x01, 101, 0, 402, 404},
      {"H and V match", 0x03, 10, 2, 2 * 1364 + 38, 2 * 1364 + 40},
      {"V match alone at H = 0", 0x02, 0, 3, 3 * 1364 - 2, 3 * 1364},
      {"linear: lines of 2048", 0x82, 0, 1, 2046, 2048},
  };
  for (const TimerCase &c : kCases) {
    SCOPED_TRACE(c.name);
    cart_reset(board.cart);
    coproc_board_run_to(&board, 1000);  // anchors the clock; the SA-1 stays in reset
    sa1Write(0x2211, 0);
    sa1Write(0x2210, c.mode);
    sa1Write(0x2212, c.h & 0xFF);
    sa1Write(0x2213, c.h >> 8);
    sa1Write(0x2214, c.v & 0xFF);
    sa1Write(0x2215, c.v >> 8);
    coproc_board_run_to(&board, 1000 + c.noFlagAt);
    EXPECT_EQ(sa1Read(0x2301) & 0x40, 0);
    coproc_board_run_to(&board, 1000 + c.flagAt);
    EXPECT_EQ(sa1Read(0x2301) & 0x40, 0x40);
  }
  // The latch: H counter / 4 and the line.
  cart_reset(board.cart);
  coproc_board_run_to(&board, 0);
  coproc_board_run_to(&board, 1364 + 400);
  EXPECT_EQ(sa1Read(0x2302), 100);
  EXPECT_EQ(sa1Read(0x2304), 1);
}

// ---- DMA ----

TEST_F(Sa1Board, DmaCountZeroMovesSixtyFourKibibytes) {
  sa1Write(0x2230, 0x80);  // DMA on, ROM to I-RAM
  sa1Write(0x2232, 0x00);
  sa1Write(0x2233, 0x00);
  sa1Write(0x2234, 0xC0);  // $C0:0000 is ROM offset 0 through bank register 0
  sa1Write(0x2238, 0x00);
  sa1Write(0x2239, 0x00);
  sa1Write(0x2235, 0x00);
  sa1Write(0x2236, 0x00);  // destination I-RAM: runs now
  // I-RAM wraps every 2 KiB, so it ends with the last 2 KiB of the 64 KiB.
  for (uint32_t i = 0; i < 0x800; i += 0x55)
    ASSERT_EQ(sa1->iram[i], coproc_rom_byte(0xF800 + i)) << i;
  EXPECT_EQ(sa1Read(0x2301) & 0x20, 0x20) << "the SA-1 DMA flag";
  EXPECT_EQ(sa1->reg.dtc, 0);
}

TEST_F(Sa1Board, RomMapperBankRegisters) {
  EXPECT_EQ(cpuRead(0x00, 0x8000), coproc_rom_byte(0));
  EXPECT_EQ(cpuRead(0x20, 0x8000), coproc_rom_byte(0x100000)) << "LoROM offset while unmapped";
  EXPECT_EQ(cpuRead(0x80, 0x8001), coproc_rom_byte(0x000001)) << "$80-$9F: offset $200000 in 2 MiB";
  EXPECT_EQ(cpuRead(0xC1, 0x2345), coproc_rom_byte(0x12345));
  EXPECT_EQ(cpuRead(0xF1, 0x2345), coproc_rom_byte(0x112345)) << "megabyte 3 of a 2 MiB image";
  cpuWrite(0x00, 0x2221, 0x80);  // $20-$3F through bank register 1, now megabyte 0
  cpuWrite(0x00, 0x2223, 0x00);
  EXPECT_EQ(cpuRead(0x20, 0x8000), coproc_rom_byte(0));
  EXPECT_EQ(cpuRead(0xF1, 0x2345), coproc_rom_byte(0x012345));
  // Without BW-RAM the window reads open bus instead of dividing by a size of 0.
  CoprocBoard bare;
  ASSERT_TRUE(coproc_board_load(&bare, kCartSa1, coproc_make_image(kCartSa1, 0x8000), 0));
  EXPECT_EQ(cart_read(bare.cart, 0x40, 0x1234), 0xFF);
  EXPECT_EQ(sa1_bus_read(bare.cart->sa1, 0x600010), 0x0F) << "open bus $FF stands for the 4 bpp byte";
  cart_write(bare.cart, 0x00, 0x2226, 0x80);
  cart_write(bare.cart, 0x40, 0x1234, 0x55);
  EXPECT_EQ(sa1_cpu_memory_ptr(bare.cart->sa1, 0x40, 0x1234), nullptr);
  coproc_board_free(&bare);
}

// ---- running, the clock rule and the blob ----

// A program for the SA-1 alone in I-RAM at $0000: it opens its I-RAM writes (12 master clocks,
// two instructions), then counts in $0010 forever from $0005.
void plantLoop(Sa1Board *t) {
  t->cpuWrite(0x00, 0x2229, 0xFF);
  const uint8_t loop[] = {0xA9, 0xFF, 0x8D, 0x2A, 0x22,  // LDA #$FF; STA $222A
                          0xEE, 0x10, 0x00, 0x80, 0xFB};  // INC $0010; BRA -5
  for (size_t i = 0; i < sizeof loop; i++)
    t->cpuWrite(0x00, (uint16_t)(0x3000 + i), loop[i]);
  t->cpuWrite(0x00, 0x2203, 0x00);
  t->cpuWrite(0x00, 0x2204, 0x00);
  t->cpuWrite(0x00, 0x2200, 0x00);
}

TEST_F(Sa1Board, RunsAfterReleaseAndChargesTwoClocksPerCycle) {
  coproc_board_run_to(&board, 5000);
  EXPECT_EQ(sa1_instructions_executed(sa1), 0u) << "held in reset";
  plantLoop(this);
  // INC abs takes 6 cycles with 8-bit A (emulation mode) and BRA 3: 9 cycles = 18 master clocks.
  coproc_board_run_to(&board, 5000 + 12 + 18 * 100);
  EXPECT_EQ(sa1_instructions_executed(sa1), 202u);
  EXPECT_EQ(sa1->iram[0x10], 100);
  EXPECT_EQ(sa1_master_clock(sa1), 5000u + 12 + 1800);
}

TEST_F(Sa1Board, ResetAndLoadAfterAnHourRunAtMostAFrame) {
  plantLoop(this);
  coproc_board_run_to(&board, 10000);
  std::vector<uint8_t> early = coproc_board_save(&board);

  board.masterClock = kHour;
  cart_reset(board.cart);
  plantLoop(this);  // the writes sync first, which anchors the reset clock
  uint64_t before = sa1_instructions_executed(sa1);
  coproc_board_run_to(&board, kHour + 12 + 1800);
  EXPECT_EQ(sa1_instructions_executed(sa1) - before, 202u);

  ASSERT_TRUE(coproc_board_load_state(&board, early));
  before = sa1_instructions_executed(sa1);
  coproc_board_run_to(&board, kHour + 3600);
  // Two instructions per 18 clocks: one frame of chip time is at most this many.
  EXPECT_LE(sa1_instructions_executed(sa1) - before, kFrame / 9 + 2);
  EXPECT_GE(sa1_master_clock(sa1), kHour + 3600);
}

TEST_F(Sa1Board, SaveLoadSaveIsExact) {
  plantLoop(this);
  cpuWrite(0x00, 0x2226, 0x80);
  cpuWrite(0x00, 0x6001, 0x42);
  sa1Write(0x2250, 0x00);
  operands(1234, 5678);
  coproc_board_run_to(&board, 7777);
  std::string why;
  // Battery RAM, the cartridge's S-CPU bus address, then the chip's blob.
  EXPECT_TRUE(coproc_board_roundtrip(&board, kBwramSize + 4 + 2238, &why)) << why;
  EXPECT_EQ(kSa1StateSize, 2238u);
}

// A loaded blob with a value that the chip's registers cannot hold (some of them are shift counts:
// colour depth, tiles-per-line exponent, bit position), or a core flag other than 0 or 1, is
// refused, and the chip stays as it was.
TEST_F(Sa1Board, LoadRefusesValuesTheChipCannotHold) {
  plantLoop(this);
  coproc_board_run_to(&board, 5000);
  const std::vector<uint8_t> good = coproc_board_save(&board);
  // Battery RAM and the cartridge's bus address, then the core's 28 bytes and the register block.
  const size_t chip = kBwramSize + 4, reg = chip + 28, tail = reg + 128 + 2048 + 8 + 8 + 4 + 2;
  struct Case {
    const char *name;
    size_t offset;
    uint8_t value;
    bool loads;
  };
  const Case kCases[] = {
      {"colour depth 2 (2 bpp)", reg + 58, 2, true},
      {"colour depth 3", reg + 58, 3, false},
      {"tiles-per-line exponent 5", reg + 57, 5, true},
      {"tiles-per-line exponent 6", reg + 57, 6, false},
      {"bit position 7", reg + 107, 7, true},
      {"bit position 8", reg + 107, 8, false},
      {"field length 16", reg + 106, 16, true},
      {"field length 0", reg + 106, 0, false},
      {"field length 17", reg + 106, 17, false},
      {"NMI flag 2", reg + 117, 2, false},
      {"NMI line 2", reg + 7, 2, false},
      {"bank number 8", reg + 38, 8, false},
      {"DMA source 4", reg + 55, 4, false},
      {"pending re-anchor 1", reg + 122, 1, true},
      {"pending re-anchor 2", reg + 122, 2, false},
      {"carry flag 2", chip + 14, 2, false},
      {"emulation flag 2", chip + 22, 2, false},
      {"stopped by STP", chip + 26, 1, true},
      {"stopped 2", chip + 26, 2, false},
      {"conversion row 15", tail, 15, true},
      {"conversion row 16", tail, 16, false},
      {"vector override 3", tail + 3, 3, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = good;
    bad[c.offset] = c.value;
    coproc_expect_state_load(&board, good, bad, c.loads, "[sa1]");
  }
}

// With the coverage capture on, every SA-1 instruction is counted as processor 1 by the address it
// starts at and the flags it starts with (emulation mode, 8-bit A and index after release). Runs in
// a child process, since the capture is process-wide; exits 0 when every count is as expected.
void captureSa1Instructions(Sa1Board *t) {
  for (const char *v : {"KESTRIX_TIER2_CAPTURE", "KESTRIX_TIER2", "KESTRIX_TIER2_JOURNAL"})
    unsetenv(v);
  tier2_capture_configure(0, 1, -1);
  if (!g_tier2_capture_active)
    _exit(2);
  plantLoop(t);
  coproc_board_run_to(&t->board, t->board.masterClock + 12 + 18 * 100);
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  tier2_capture_write_costs(f);
  fclose(f);
  std::string costs(text, size);
  free(text);
  // LDA # takes 2 cycles, STA abs 4, INC abs 6 and BRA 3; the two set-up instructions run once.
  const char *kRows[] = {
      "\"processor\":\"sa1\",\"target_pc24\":\"0x000000\",\"entry_mx\":\"M1X1\",\"emulation\":1,"
      "\"interpreted_instructions\":1,\"guest_cycles\":2}",
      "\"processor\":\"sa1\",\"target_pc24\":\"0x000002\",\"entry_mx\":\"M1X1\",\"emulation\":1,"
      "\"interpreted_instructions\":1,\"guest_cycles\":4}",
      "\"processor\":\"sa1\",\"target_pc24\":\"0x000005\",\"entry_mx\":\"M1X1\",\"emulation\":1,"
      "\"interpreted_instructions\":100,\"guest_cycles\":600}",
      "\"processor\":\"sa1\",\"target_pc24\":\"0x000008\",\"entry_mx\":\"M1X1\",\"emulation\":1,"
      "\"interpreted_instructions\":100,\"guest_cycles\":300}",
  };
  for (const char *row : kRows) {
    if (costs.find(row) == std::string::npos) {
      fprintf(stderr, "missing %s in %s\n", row, costs.c_str());
      _exit(1);
    }
  }
  if (costs.find("snes_cpu") != std::string::npos)
    _exit(3);
  _exit(0);
}

using Sa1BoardDeathTest = Sa1Board;
TEST_F(Sa1BoardDeathTest, CoverageCaptureCountsTheSa1sInstructions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(captureSa1Instructions(this), ::testing::ExitedWithCode(0), "");
}

TEST_F(Sa1Board, ObserverSeesWatchedPcs) {
  uint32_t pcs[5] = {0x000005, 0x000008, 0, 0, 0};
  EXPECT_FALSE(sa1_set_observer(sa1, pcs, 5, [](void *, const Sa1ObserverInfo *) {}, nullptr));
  uint32_t bad = 0x1000000;
  EXPECT_FALSE(sa1_set_observer(sa1, &bad, 1, [](void *, const Sa1ObserverInfo *) {}, nullptr));
  int hits = 0;
  ASSERT_TRUE(sa1_set_observer(
      sa1, pcs, 1, [](void *user, const Sa1ObserverInfo *info) { ++*(int *)user, (void)info; }, &hits));
  plantLoop(this);
  coproc_board_run_to(&board, board.masterClock + 12 + 18 * 10);
  EXPECT_EQ(hits, 10);
  EXPECT_TRUE(sa1_set_observer(sa1, nullptr, 0, nullptr, nullptr));
}

}  // namespace
