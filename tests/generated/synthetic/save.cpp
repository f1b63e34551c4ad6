// Save RAM: game 5's save-record check ($30:9DF0 with its worker $30:9DAB), which the shell's
// save-RAM check calls across banks. Every run compares all 8 KB of save RAM besides the rest.
#include <algorithm>
#include <random>
#include <vector>

#include "synthetic/harness.h"

namespace synth {
namespace {

// Word s of game 5's record-offset tables: high byte at $30:9CE2 + s, low byte at $30:9CE6 + s.
uint16_t recordOffset(uint32_t slot) {
  const uint32_t r = 0x30 * 0x8000 + 0x1CE2 + slot;  // $30:9CE2 in the image (32 KB banks)
  return (uint16_t)(g_rom[r] << 8 | g_rom[r + 4]);
}

// A copy is valid when its check word plus its 141 data bytes sum to $5A5A (mod 65536).
uint16_t copySum(const uint8_t *sram, uint32_t at) {
  uint16_t sum = (uint16_t)(sram[at + 141] | sram[at + 142] << 8);
  for (uint32_t k = 0; k < 141; k++) sum = (uint16_t)(sum + sram[at + k]);
  return sum;
}
void makeCopy(uint32_t at, bool valid) {
  uint16_t sum = 0;
  for (uint32_t k = 0; k < 141; k++) sum = (uint16_t)(sum + g_sram[at + k]);
  const uint16_t check = (uint16_t)(0x5A5A - sum + (valid ? 0 : 1 + g_sram[at] % 200));
  g_sram[at + 141] = (uint8_t)check;
  g_sram[at + 142] = (uint8_t)(check >> 8);
}

// Record X (0 to 3) with (run / 4): 0 the first copy valid, 1 only the second valid, 2 neither,
// 3 the first valid with data bytes of $C0 and above, so that the sum passes $FFFF on the way.
// Save RAM otherwise random; the caller's data bank is $30.
void setupRecordCheck(std::mt19937 &rng, int run) {
  shellCells(rng);
  for (uint32_t a = 0; a < 0x2000; a++) g_sram[a] = (uint8_t)rng();
  const uint32_t slot = (uint32_t)run % 4, mode = (uint32_t)run / 4 % 4;
  const uint32_t o = recordOffset(slot);
  if (mode == 3)
    for (uint32_t k = 0; k < 141; k++) g_sram[0x1000 + o + k] = (uint8_t)(0xC0 | rng());
  makeCopy(0x1000 + o, mode == 0 || mode == 3);
  makeCopy(0x123C + o, mode == 1);
  g_cpu.X = (uint16_t)slot;
  g_cpu.DB = 0x30;
  g_cpu.D = run & 1 ? 0x0100 : 0x0000;
}

const Case kSaveCases[] = {
    {"game 5 record check", 0x309DF0, 3, 3, setupRecordCheck, 16, true},
    {"game 5 record check worker", 0x309DAB, 3, 2, setupRecordCheck, 12, true},
};
const Case &saveCase(const char *name) { return caseIn(kSaveCases, std::size(kSaveCases), name); }

struct Save : Harness {};
struct SaveSweep : Harness {};

TEST_F(Save, EachVariantMatchesTheInterpreter) { checkVariants(mc, kSaveCases); }

// Game 5's check: which copy passes, the flags and registers on return; save RAM only read.
TEST_F(Save, RecordCheckPassesTheCopyWhoseSumIs5A5A) {
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    for (int run = 0; run < 16; run++) {
      SCOPED_TRACE(run);
      const Case &c = saveCase("game 5 record check");
      mc.fresh();
      prepare(c, 61, run);
      const std::vector<uint8_t> sram0(g_sram, g_sram + 0x2000);
      const uint32_t mode = (uint32_t)run / 4 % 4, o = recordOffset((uint32_t)run % 4);
      const bool first = copySum(sram0.data(), 0x1000 + o) == 0x5A5A;
      const bool second = copySum(sram0.data(), 0x123C + o) == 0x5A5A;
      ASSERT_EQ(first, mode == 0 || mode == 3);  // the fixture is what it claims to be
      ASSERT_EQ(second, mode == 1);
      if (mode == 3) {  // the data bytes alone pass $5A5A, so the check word wraps the sum
        uint32_t bytes = 0;
        for (uint32_t k = 0; k < 141; k++) bytes += sram0[0x1000 + o + k];
        ASSERT_GT(bytes, 0x5A5Au);
      }
      Outcome r = runCase(mc, c, side, 61, run);
      EXPECT_EQ(r.cpu.z, first || second ? 1 : 0);
      if (first) {
        EXPECT_EQ(r.cpu.X, o & 0xFF);  // the matching copy's offset, cut to 8 bits by SEP #$10
      } else if (second) {
        EXPECT_EQ(r.cpu.X, (o + 0x23C) & 0xFF);
      }
      EXPECT_EQ(r.cpu.x, 1);
      EXPECT_EQ(r.cpu.m, 1);
      EXPECT_EQ(r.cpu.Y >> 8, 0);
      EXPECT_EQ(r.cpu.DB, 0x30);
      EXPECT_TRUE(std::equal(sram0.begin(), sram0.end(), r.sram.begin()));
    }
  }
}

// The worker alone returns with the 16-bit index the entry's SEP #$10 then cuts.
TEST_F(Save, RecordCheckWorkerLeavesSixteenBitIndex) {
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    for (int run : {1, 6}) {  // slot 1 first copy valid; slot 2 only the second valid
      SCOPED_TRACE(run);
      Outcome r = runCase(mc, saveCase("game 5 record check worker"), side, 67, run);
      const uint32_t o = recordOffset((uint32_t)run % 4);
      EXPECT_EQ(r.cpu.m, 1);
      EXPECT_EQ(r.cpu.x, 0);
      EXPECT_EQ(r.cpu.z, 1);
      EXPECT_EQ(r.cpu.X, run / 4 == 0 ? o : o + 0x23C);
      EXPECT_EQ(r.cpu.Y, run / 4 == 0 ? o + 0x23C : o);  // the other copy's offset
    }
  }
}

TEST_F(SaveSweep, RecordCheckYieldsWhereTheInterpreterStands) {
  const std::vector<uint8_t> pristine = g_rom;
  EXPECT_GT(sweep(mc, saveCase("game 5 record check"), 5, true, 16), 0);   // first copy fails, second passes
  EXPECT_GT(sweep(mc, saveCase("game 5 record check"), 10, true, 8), 0);   // neither
  g_rom = pristine;
}

}  // namespace
}  // namespace synth
