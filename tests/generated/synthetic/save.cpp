// Save RAM: game 5's save-record check ($30:9DF0 with its worker $30:9DAB), the shell's save-RAM
// check ($00:8C6C) that calls it across banks, and the shell's clear and fill at the edge of a
// bank. Every run compares all 8 KB of save RAM besides the rest.
#include <algorithm>
#include <cstring>
#include <map>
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

// ---- the shell's save-RAM check, after its documented steps ----

uint16_t romWord(uint16_t address) {  // bank $00 of the image
  return (uint16_t)(g_rom[address - 0x8000u] | g_rom[address - 0x7FFFu] << 8);
}
uint16_t sramWord(const std::vector<uint8_t> &s, uint32_t a) { return (uint16_t)(s[a] | s[a + 1] << 8); }
void sramSet(std::vector<uint8_t> &s, uint32_t a, uint16_t v) {
  s[a] = (uint8_t)v;
  s[a + 1] = (uint8_t)(v >> 8);
}
// Data bytes the check sums for template t: its length L - 2.
uint32_t checkedBytes(uint32_t t) { return (uint16_t)(romWord((uint16_t)(0x8D99 + 2 * t)) - 2); }
// Bytes the record writer copies: the count's low byte is counted down first, then the high byte
// while it is not negative, so a low byte of 0 gives 256 x (high + 1).
uint32_t writtenBytes(uint32_t t) {
  const uint32_t n = checkedBytes(t);
  return (n & 0xFF) ? (n & 0xFF) + 256 * (n >> 8) : 256 * ((n >> 8) + 1);
}
// The record writer: template ($70:0004 AND 3) at $70:0010 + x, then its check word; returns the
// offset after it.
uint32_t writeRecord(std::vector<uint8_t> &s, uint32_t x) {
  const uint32_t t = sramWord(s, 4) & 3, from = romWord((uint16_t)(0x8D91 + 2 * t));
  uint16_t sum = 0;
  for (uint32_t i = 0; i < writtenBytes(t); i++) {
    const uint8_t b = g_rom[0x0DA1 + from + i];
    s[0x10 + x++] = b;
    sum = (uint16_t)(sum + b);
  }
  sramSet(s, 0x10 + x, (uint16_t)(0 - sum));
  return x + 2;
}
// Game 5's rule for slot s: a copy passes when its check word and its 141 bytes sum to $5A5A; the
// second copy is tried only when the first's offset is below $023B.
bool game5Passes(const std::vector<uint8_t> &s, uint32_t slot) {
  const uint32_t o = recordOffset(slot);
  if (copySum(s.data(), 0x1000 + o) == 0x5A5A) return true;
  if (o >= 0x23B) return o == 0x23B;
  return copySum(s.data(), 0x123C + o) == 0x5A5A;
}
// The check from its documented steps: rebuild unless both signatures are right (and start over),
// test the 16 records and rewrite the bad ones, then erase the slots 0-2 that game 5 rejects.
std::vector<uint8_t> expectedSaveCheck(std::vector<uint8_t> s) {
  for (;;) {
    s[7] = 0;
    if (sramWord(s, 2) == 0x9743 && sramWord(s, 0x1FFC) == 0x5321) break;
    std::fill(s.begin(), s.end(), 0);
    for (uint32_t x = 0; sramWord(s, 4) < 16; sramSet(s, 4, (uint16_t)(sramWord(s, 4) + 1))) x = writeRecord(s, x);
    sramSet(s, 2, 0x9743);
    sramSet(s, 0x1FFC, 0x5321);
  }
  uint32_t x = 0;
  for (uint16_t n = 0; n < 16; n++) {
    sramSet(s, 4, n);
    const uint32_t start = x;
    uint16_t sum = 0;
    for (uint32_t i = 0; i < checkedBytes(n & 3); i++) sum = (uint16_t)(sum + s[0x10 + x++]);
    if ((uint16_t)(sum + sramWord(s, 0x10 + x)) == 0) x += 2;
    else x = writeRecord(s, start);
  }
  sramSet(s, 4, 16);
  for (uint32_t slot = 0; slot < 3; slot++) {
    if (game5Passes(s, slot)) continue;
    const uint32_t o = romWord((uint16_t)(0xB70C + 2 * slot));  // the shell's own slot table
    std::fill(s.begin() + 0x1000 + o, s.begin() + 0x1000 + o + 143, 0);
    std::fill(s.begin() + 0x123C + o, s.begin() + 0x123C + o + 143, 0);
  }
  return s;
}

// (run % 5): 0 blank save RAM; 1 random with only the first signature right; 2 only the second;
// 3 both right, 16 good records with random data (laid out as the check reads them) but one of
// them with a changed byte; 4 both right, the records as a rebuild writes them. Slot copies of
// game 5: first valid, only the second, or neither, rotating with the slot and the run.
// D is $0100 in the second half of the runs (dp $8A inside the stack page).
uint32_t g_corrupt = 0;  // record whose byte was changed (mode 3)
void setupSaveCheck(std::mt19937 &rng, int run) {
  shellCells(rng);
  const int mode = run % 5;
  std::vector<uint8_t> s(0x2000, 0);
  if (mode != 0)
    for (uint8_t &b : s) b = (uint8_t)rng();
  if (mode >= 1) sramSet(s, 2, mode == 2 ? 0x9744 : 0x9743);
  if (mode >= 1) sramSet(s, 0x1FFC, mode == 1 ? 0x5322 : 0x5321);
  if (mode == 3) {
    uint32_t x = 0;
    do g_corrupt = rng() % 16; while ((g_corrupt & 3) == 3);  // a record the writer rewrites in place
    for (uint32_t n = 0; n < 16; n++) {
      uint16_t sum = 0;
      const uint32_t start = x;
      for (uint32_t i = 0; i < checkedBytes(n & 3); i++) sum = (uint16_t)(sum + s[0x10 + x++]);
      sramSet(s, 0x10 + x, (uint16_t)(0 - sum));
      x += 2;
      if (n == g_corrupt) s[0x10 + start + rng() % checkedBytes(n & 3)] ^= (uint8_t)(1 + rng() % 255);
    }
  } else if (mode == 4) {
    uint32_t x = 0;
    for (uint16_t n = 0; n < 16; n++) {
      sramSet(s, 4, n);
      x = writeRecord(s, x);
    }
  }
  std::memcpy(g_sram, s.data(), s.size());
  if (mode >= 3)
    for (uint32_t slot = 0; slot < 3; slot++) {
      const uint32_t kind = (slot + (uint32_t)run) % 3, o = recordOffset(slot);
      makeCopy(0x1000 + o, kind == 0);
      makeCopy(0x123C + o, kind == 1);
    }
  g_cpu.D = run >= 5 ? 0x0100 : 0x0000;
}

// Clear ($86D2) and fill ($86D4) across the end of a work-RAM bank: the DMA's A-bus address counts
// in 16 bits and the bank stays, so the bytes past $FFFF land at $0000 of the same bank.
void setupDmaEdge(std::mt19937 &rng, int run) {
  shellCells(rng);
  for (uint32_t a = 0x1F000; a < 0x20000; a++) *wram(a) = (uint8_t)rng();
  for (uint32_t a = 0x0F000; a < 0x10000; a++) *wram(a) = (uint8_t)rng();
  g_cpu.D = run & 1 ? 0x0041 : 0x0040;
  const uint16_t count = (uint16_t)(0x10 + rng() % 0x20);
  word(g_cpu.D + 0u, count);
  *wram(g_cpu.D + 2u) = (uint8_t)(1 + rng() % 255);
  g_cpu.A = (uint16_t)(0x10000 - 1 - rng() % (count - 1u));  // at least one byte on each side
  g_cpu.Y = run & 2 ? 0x7F : 0x7E;
}

const Case kSaveCases[] = {
    {"game 5 record check", 0x309DF0, 3, 3, setupRecordCheck, 16, true},
    {"game 5 record check worker", 0x309DAB, 3, 2, setupRecordCheck, 12, true},
    {"save-RAM check", 0x008C6C, 3, 2, setupSaveCheck, 10, true},
    {"clear across a bank end", 0x0086D2, 1, 3, setupDmaEdge, 4, true},
    {"fill across a bank end", 0x0086D4, 1, 3, setupDmaEdge, 4, true},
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

// The shell's check: all 8 KB as its documented steps leave them; the signatures, the record
// number 16 and $70:0007 cleared; a single bad record rewritten in place and nothing else; work RAM
// untouched but the scratch cells and the stack; no write outside save RAM and those cells.
TEST_F(Save, SaveRamCheckRebuildsRepairsAndErases) {
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    int erased = 0;
    for (int run = 0; run < 10; run++) {
      SCOPED_TRACE(run);
      const Case &c = saveCase("save-RAM check");
      mc.fresh();
      prepare(c, 71, run);
      const std::vector<uint8_t> sram0(g_sram, g_sram + 0x2000), ram0(g_ram, g_ram + 0x20000);
      const uint16_t d = g_cpu.D, s0 = g_preparedS;
      const std::vector<uint8_t> expected = expectedSaveCheck(sram0);
      Outcome r = runCase(mc, c, side, 71, run);
      for (uint32_t a = 0; a < 0x2000; a++) {
        if (r.sram[a] != expected[a]) {
          ADD_FAILURE() << "save RAM $" << std::hex << a << ": " << +r.sram[a] << ", expected " << +expected[a];
          break;
        }
      }
      EXPECT_EQ(sramWord(r.sram, 2), 0x9743);
      EXPECT_EQ(sramWord(r.sram, 0x1FFC), 0x5321);
      EXPECT_EQ(sramWord(r.sram, 4), 16);
      EXPECT_EQ(r.sram[7], 0);
      if (run % 5 == 0) {  // a blank save: rebuilt, and every slot erased (all zero)
        for (uint32_t a = 0x1000; a < 0x1FFC; a++) ASSERT_EQ(r.sram[a], 0) << std::hex << a;
      }
      if (run % 5 != 3 && run % 5 != 4) {
        // After a rebuild the check rewrites no record, except those whose template count has a
        // low byte of 0: the writer copied 256 bytes more than the check sums, so the check word
        // is not where the check reads it, and the record is written again (to the same bytes).
        std::map<uint32_t, int> writes;
        for (const BusEvent &e : r.log) writes[e.bank << 16 | e.address] += e.write && e.bank == 0x70;
        uint32_t x = 0;
        int base = -1;
        for (uint32_t n = 0; n < 16; n++) {
          const int w = writes[0x700010 + x];  // the record's first byte
          const bool again = (checkedBytes(n & 3) & 0xFF) == 0;
          if (!again && base < 0) base = w;
          EXPECT_EQ(w, again ? base + 1 : base) << "record " << n;
          x += writtenBytes(n & 3) + 2;
        }
      }
      if (run % 5 == 3) {  // one bad record: only its bytes change (besides $0004-$0007, the slots)
        uint32_t start = 0;
        for (uint32_t n = 0; n < g_corrupt; n++) start += checkedBytes(n & 3) + 2;
        const uint32_t end = start + checkedBytes(g_corrupt & 3) + 2;
        bool changed = false;
        for (uint32_t a = 0x10; a < 0x1000; a++) {
          const bool inRecord = a >= 0x10 + start && a < 0x10 + end;
          if (!inRecord) {
            EXPECT_EQ(r.sram[a], sram0[a]) << std::hex << a;
          }
          changed = changed || (inRecord && r.sram[a] != sram0[a]);
        }
        EXPECT_TRUE(changed) << "the bad record was rewritten";
      }
      for (uint32_t slot = 0; slot < 3; slot++) {
        const uint32_t o = recordOffset(slot);
        const bool zero = std::all_of(r.sram.begin() + 0x1000 + o, r.sram.begin() + 0x1000 + o + 143,
                                      [](uint8_t b) { return b == 0; }) &&
                          std::all_of(r.sram.begin() + 0x123C + o, r.sram.begin() + 0x123C + o + 143,
                                      [](uint8_t b) { return b == 0; });
        EXPECT_TRUE(game5Passes(r.sram, slot) || zero) << slot;
        if (run % 5 >= 3) {
          const bool kept = (slot + (uint32_t)run) % 3 != 2;  // the fixture's valid copies
          EXPECT_EQ(zero, !kept) << slot;
          erased += !kept;
        }
      }
      // Only dp $00-$03, the record writer's count at dp $0E-$0F and the stack below S change.
      for (uint32_t a = 0; a < 0x20000; a++) {
        const bool scratch = (a >= d && a < d + 4u) || a == d + 0x0Eu || a == d + 0x0Fu || (a >= s0 - 0x20u && a <= s0);
        if (!scratch && r.wram[a] != ram0[a]) {
          ADD_FAILURE() << "work RAM $" << std::hex << a << " changed";
          break;
        }
      }
      for (const BusEvent &e : r.log) {
        if (!e.write) continue;
        const uint16_t a = e.address;
        const bool ok = (e.bank == 0x70 && a < 0x2000) ||
                        (e.bank == 0x00 && ((a >= d && a < d + 4u) || a == (uint16_t)(d + 0x0E) ||
                                            a == (uint16_t)(d + 0x0F) || a == (uint16_t)(d + 0x8A) ||
                                            a == (uint16_t)(d + 0x8B) || (a >= s0 - 0x20u && a <= s0) ||
                                            (a >= 0x2100 && a < 0x2200) || (a >= 0x4200 && a < 0x4400)));
        if (!ok) {
          ADD_FAILURE() << "write to $" << std::hex << +e.bank << ":" << a;
          break;
        }
      }
    }
    EXPECT_GT(erased, 0);
  }
}

// Clear and fill across the end of bank $7E or $7F: the bytes past $FFFF wrap to $0000 of the
// same bank; the other bank and the rest stay.
TEST_F(Save, ClearAndFillWrapInsideTheirBank) {
  for (Side side : {Side::Interpreted, Side::Compiled}) {
    SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
    for (const char *name : {"clear across a bank end", "fill across a bank end"}) {
      for (int run = 0; run < 4; run++) {
        SCOPED_TRACE(testing::Message() << name << ", run " << run);
        const Case &c = saveCase(name);
        mc.fresh();
        prepare(c, 73, run);
        const std::vector<uint8_t> ram0(g_ram, g_ram + 0x20000);
        const uint16_t d = g_cpu.D, start = g_cpu.A;
        const uint32_t count = *wram(d) | *wram(d + 1u) << 8, bank = (g_cpu.Y & 0xFF) - 0x7E;
        const uint8_t value = c.target == 0x0086D2 ? 0 : *wram(d + 2u);
        Outcome r = runCase(mc, c, side, 73, run);
        std::vector<uint8_t> expected = ram0;
        for (uint32_t i = 0; i < count; i++) expected[bank * 0x10000 + (uint16_t)(start + i)] = value;
        if (c.target == 0x0086D2) expected[d + 2u] = 0;  // the clear's fill byte
        ASSERT_GT(start + count, 0x10000u);
        for (uint32_t a = 0; a < 0x20000; a++)
          if (r.wram[a] != expected[a] && !(a >= 0x1FE0 && a < 0x2000)) {  // the stack aside
            ADD_FAILURE() << "work RAM $" << std::hex << a << ": " << +r.wram[a] << ", expected " << +expected[a];
            break;
          }
      }
    }
  }
}

TEST_F(SaveSweep, SaveRamCheckYieldsWhereTheInterpreterStands) {
  const std::vector<uint8_t> pristine = g_rom;
  EXPECT_GT(sweep(mc, saveCase("save-RAM check"), 3, true, 16), 0);  // one bad record
  EXPECT_GT(sweep(mc, saveCase("save-RAM check"), 5, true, 16), 0);  // blank: the rebuild
  g_rom = pristine;
}

TEST_F(SaveSweep, RecordCheckYieldsWhereTheInterpreterStands) {
  const std::vector<uint8_t> pristine = g_rom;
  EXPECT_GT(sweep(mc, saveCase("game 5 record check"), 5, true, 16), 0);   // first copy fails, second passes
  EXPECT_GT(sweep(mc, saveCase("game 5 record check"), 10, true, 8), 0);   // neither
  g_rom = pristine;
}

}  // namespace
}  // namespace synth
