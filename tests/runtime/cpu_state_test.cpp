/*
 * Checks the CPU state record's helpers against hand-written expectations: initialisation over
 * stale memory, where the raw bytes of each field lie, packing the flag bytes into the status
 * byte, unpacking it back, and the accumulator store that follows m. reference_pack spells the
 * status layout out one bit at a time, so the packing tests compare against something apart from
 * the code they test. Each table-driven test builds a zeroed CpuState for every row, so no row
 * carries into the next.
 */
#include "runtime/cpu_state.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The status byte as the 65816 lays it out, written out bit by bit as the reference.
uint8_t reference_pack(uint8_t n, uint8_t v, uint8_t m, uint8_t x, uint8_t d, uint8_t i, uint8_t z,
                       uint8_t c) {
  uint8_t p = 0;
  if (n) p |= 1 << 7;
  if (v) p |= 1 << 6;
  if (m) p |= 1 << 5;
  if (x) p |= 1 << 4;
  if (d) p |= 1 << 3;
  if (i) p |= 1 << 2;
  if (z) p |= 1 << 1;
  if (c) p |= 1 << 0;
  return p;
}

}  // namespace

TEST(CpuState, InitSetsEveryField) {
  static uint8_t ram[0x20000];
  CpuState cpu;
  // Filling with 0xAA makes every field non-zero beforehand, so each expected zero proves init
  // wrote that field.
  std::memset(&cpu, 0xAA, sizeof cpu);  // stale values everywhere
  EXPECT_EQ(cpu_state_init(&cpu, ram), &cpu);
  EXPECT_EQ(cpu.A, 0);
  EXPECT_EQ(cpu.X, 0);
  EXPECT_EQ(cpu.Y, 0);
  EXPECT_EQ(cpu.S, 0x01FF);
  EXPECT_EQ(cpu.D, 0);
  EXPECT_EQ(cpu.DB, 0);
  EXPECT_EQ(cpu.PB, 0);
  EXPECT_EQ(cpu.host_return_valid, 0);
  // 0x34 is m (bit 5, 0x20), x (bit 4, 0x10) and i (bit 2, 0x04) as reference_pack lays them out.
  EXPECT_EQ(cpu.P, 0x34);
  EXPECT_EQ(cpu.m, 1);
  EXPECT_EQ(cpu.x, 1);
  EXPECT_EQ(cpu.e, 1);
  EXPECT_EQ(cpu.i, 1);
  EXPECT_EQ(cpu.n | cpu.v | cpu.z | cpu.c | cpu.d, 0);
  EXPECT_EQ(cpu.open_bus, 0);
  EXPECT_EQ(cpu.ram, ram);
  EXPECT_EQ(cpu.cycles, 0u);
  EXPECT_EQ(cpu.master_clock, 0u);
  EXPECT_EQ(cpu.block_master_clock, 0u);
  // Clearing P first shows cpu_mirrors_to_p rebuilds the byte from the flag fields alone and
  // stores it in P as well as returning it.
  cpu.P = 0;
  EXPECT_EQ(cpu_mirrors_to_p(&cpu), 0x34);
  EXPECT_EQ(cpu.P, 0x34);
}

// The rollback residue copies the record's bytes; the bytes must lie where its readers expect,
// little-endian.
TEST(CpuState, RawBytesLieAtTheResidueOffsets) {
  CpuState cpu{};
  cpu.A = 0x1122;
  cpu.S = 0x3344;
  cpu.D = 0x5566;
  cpu.DB = 0x77;
  cpu.PB = 0x88;
  cpu.host_return_valid = 3;
  cpu.P = 0x99;
  cpu.m = 1;
  cpu.d = 1;
  cpu.open_bus = 0xAB;
  cpu.cycles = 0x0102030405060708ull;
  cpu.master_clock = 0x1112131415161718ull;
  cpu.block_master_clock = 0x2122232425262728ull;
  uint8_t raw[56];
  // The 56 bytes reach through the last byte of block_master_clock; each multi-byte field shows
  // its low byte at its lowest offset, so A = 0x1122 reads 0x22 then 0x11.
  std::memcpy(raw, &cpu, sizeof raw);
  EXPECT_EQ(raw[0], 0x22);
  EXPECT_EQ(raw[1], 0x11);
  EXPECT_EQ(raw[6], 0x44);
  EXPECT_EQ(raw[7], 0x33);
  EXPECT_EQ(raw[8], 0x66);
  EXPECT_EQ(raw[10], 0x77);
  EXPECT_EQ(raw[11], 0x88);
  EXPECT_EQ(raw[12], 3);
  EXPECT_EQ(raw[13], 0x99);
  EXPECT_EQ(raw[14], 1);  // m
  EXPECT_EQ(raw[22], 1);  // d
  EXPECT_EQ(raw[23], 0xAB);
  EXPECT_EQ(raw[32], 0x08);
  EXPECT_EQ(raw[39], 0x01);
  EXPECT_EQ(raw[40], 0x18);
  EXPECT_EQ(raw[48], 0x28);
  EXPECT_EQ(raw[55], 0x21);
}

TEST(CpuStateFlags, PackCountsAnyNonZeroByteAndLeavesEOut) {
  struct Row {
    const char *name;
    uint8_t n, v, m, x, d, i, z, c, e;
  } rows[] = {
      {"all clear, emulation", 0, 0, 0, 0, 0, 0, 0, 0, 1},
      {"all set", 1, 1, 1, 1, 1, 1, 1, 1, 0},
      {"bytes of 2 and 0xFF count as set", 2, 0, 0xFF, 0, 0, 0x80, 0, 1, 1},
      {"only negative and carry", 1, 0, 0, 0, 0, 0, 0, 1, 0},
      {"decimal and zero", 0, 0, 0, 0, 1, 0, 1, 0, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    CpuState cpu{};
    cpu.n = r.n, cpu.v = r.v, cpu.m = r.m, cpu.x = r.x, cpu.d = r.d, cpu.i = r.i, cpu.z = r.z;
    cpu.c = r.c, cpu.e = r.e;
    // For the third row n=2, m=0xFF, i=0x80 and c=1 all count as set, giving 0x80|0x20|0x04|0x01 =
    // 0xA5; e never reaches the byte, so the first row packs to 0 despite e=1.
    uint8_t want = reference_pack(r.n, r.v, r.m, r.x, r.d, r.i, r.z, r.c);
    EXPECT_EQ(cpu_mirrors_to_p(&cpu), want);
    EXPECT_EQ(cpu.P, want);
  }
}

TEST(CpuStateFlags, UnpackSetsEachFlagAndNarrowsIndexes) {
  struct Row {
    const char *name;
    uint8_t p, e;
    uint16_t x, y;
    uint16_t wantX, wantY;
  } rows[] = {
      {"x set clears the index high bytes", 0x10, 0, 0x1234, 0xABCD, 0x0034, 0x00CD},
      {"x clear keeps them", 0x00, 0, 0x1234, 0xABCD, 0x1234, 0xABCD},
      {"emulation mode does not force m and x", 0x00, 1, 0x1234, 0x0001, 0x1234, 0x0001},
      {"every bit", 0xFF, 1, 0xFFFF, 0x8080, 0x00FF, 0x0080},
      {"alternate bits", 0xA5, 0, 0x4321, 0x0100, 0x4321, 0x0100},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    CpuState cpu{};
    cpu.P = r.p;
    cpu.e = r.e;
    cpu.X = r.x;
    cpu.Y = r.y;
    // A set x bit narrows X and Y to their low bytes (0x1234 becomes 0x0034), while P and e are
    // left as they were.
    cpu_p_to_mirrors(&cpu);
    EXPECT_EQ(cpu.n, (r.p >> 7) & 1);
    EXPECT_EQ(cpu.v, (r.p >> 6) & 1);
    EXPECT_EQ(cpu.m, (r.p >> 5) & 1);
    EXPECT_EQ(cpu.x, (r.p >> 4) & 1);
    EXPECT_EQ(cpu.d, (r.p >> 3) & 1);
    EXPECT_EQ(cpu.i, (r.p >> 2) & 1);
    EXPECT_EQ(cpu.z, (r.p >> 1) & 1);
    EXPECT_EQ(cpu.c, r.p & 1);
    EXPECT_EQ(cpu.e, r.e);
    EXPECT_EQ(cpu.X, r.wantX);
    EXPECT_EQ(cpu.Y, r.wantY);
    EXPECT_EQ(cpu.P, r.p);
  }
}

TEST(CpuStateFlags, AccumulatorStoreHonoursM) {
  struct Row {
    uint8_t m;
    uint16_t a, value, want;
  } rows[] = {
      {1, 0x1234, 0xABCD, 0x12CD},
      {0, 0x1234, 0xABCD, 0xABCD},
      {2, 0xFF00, 0x0011, 0xFF11},  // any non-zero m is the 8-bit accumulator
      {0, 0xFFFF, 0x0000, 0x0000},
  };
  for (const Row &r : rows) {
    CpuState cpu{};
    cpu.m = r.m;
    cpu.A = r.a;
    // With m non-zero only the low byte is replaced, so 0x1234 stored with 0xABCD becomes 0x12CD.
    cpu_write_a_m(&cpu, r.value);
    EXPECT_EQ(cpu.A, r.want) << "m=" << int(r.m);
  }
}
