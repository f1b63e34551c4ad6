// The coprocessor harness's own check of a patched state: what it finds wrong is reported as
// non-fatal failures carrying the caller's case name, so a loop over cases goes on to the next.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <string>
#include <vector>

#include "machine/cart.h"
#include "support/coproc_harness.h"

namespace {

constexpr uint32_t kRamSize = 0x10000;

struct CoprocHarness : ::testing::Test {
  CoprocBoard board;
  void SetUp() override {
    std::vector<uint8_t> rom = coproc_make_image(kCartSuperFx, 0x20000);
    ASSERT_TRUE(coproc_board_load(&board, kCartSuperFx, rom, kRamSize));
    coproc_board_run_to(&board, 1000);
  }
  void TearDown() override { coproc_board_free(&board); }
};

TEST_F(CoprocHarness, StateLoadFailuresAreNonFatalAndNameTheCase) {
  const std::vector<uint8_t> good = coproc_board_save(&board);
  ASSERT_GT(good.size(), (size_t)kRamSize);
  std::vector<uint8_t> ramChanged = good;
  ramChanged[0] ^= 0xFF;  // Game Pak RAM comes first: any value of it is one the chip takes
  const std::vector<uint8_t> cutShort(good.begin(), good.end() - 1);
  struct Case {
    const char *name;
    const std::vector<uint8_t> *unchanged, *patched;
    bool loads;
    bool fails;  // the harness must report the case
  };
  const Case kCases[] = {
      {"RAM byte taken, said taken", &good, &ramChanged, true, false},
      {"RAM byte taken, said refused", &good, &ramChanged, false, true},
      {"unchanged blob cut short", &cutShort, &ramChanged, true, true},
      {"RAM byte taken after a case that failed", &good, &ramChanged, true, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    testing::TestPartResultArray results;
    {
      testing::ScopedFakeTestPartResultReporter reporter(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      SCOPED_TRACE(std::string("case ") + c.name);
      coproc_expect_state_load(&board, *c.unchanged, *c.patched, c.loads, "[superfx]");
    }
    EXPECT_EQ(results.size() > 0, c.fails) << results.size() << " failures reported";
    for (int i = 0; i < results.size(); i++) {
      const testing::TestPartResult &r = results.GetTestPartResult(i);
      EXPECT_TRUE(r.nonfatally_failed()) << r.message();
      EXPECT_NE(std::string(r.message()).find(std::string("case ") + c.name), std::string::npos) << r.message();
    }
  }
}

}  // namespace
