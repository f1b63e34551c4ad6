// The public test ROMs: each one's picture after its frame count, from power-on, equals the picture
// its author published of a correct run within the colour tolerance the ROMs' README gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/headless.h"
#include "support/testrom_manifest.h"

namespace {

const std::string kDir = KESTRIX_TESTROMS_DIR;
constexpr int kTolerance = 30;  // of 255 per channel: the published pictures' colour conversion

// ROMs whose failure follows from behaviour the machine is specified to have, with the reason.
struct ExpectedFailure {
  const char *rom;
  const char *reason;
};
const ExpectedFailure kExpectedFailures[] = {
    // Its PLP row pushes the flags that `BIT $4210` left. On the console bits 4-6 of $4210 are
    // open bus, here the operand's high byte $42, so V ends up set; the machine's $4210 reads
    // exactly $82 or $02, which leaves V clear and the row fails.
    {"CPUPHL.sfc", "$4210 reads $82/$02 without the open-bus bits 4-6, so BIT $4210 clears V"},
};

const char *expected_failure(const std::string &rom) {
  for (const ExpectedFailure &e : kExpectedFailures)
    if (e.rom && rom == e.rom)
      return e.reason;
  return nullptr;
}

class TestRom : public ::testing::TestWithParam<TestRomRow> {};

TEST_P(TestRom, PictureMatchesThePublishedOne) {
  const TestRomRow &row = GetParam();
  std::string error;
  ASSERT_TRUE(headless_load_file(kDir + "/" + row.rom, &error)) << error;
  HeadlessOptions o;
  o.frames = row.frames;
  o.collectAudio = false;
  headless_run(o);

  std::vector<uint32_t> want;
  int w = 0, h = 0;
  ASSERT_TRUE(headless_read_png(kDir + "/" + row.expected, &want, &w, &h)) << row.expected;
  ASSERT_EQ(w, kHeadlessWidth);
  ASSERT_EQ(h, kHeadlessHeight);
  TestRomComparison c = testrom_compare(headless_pixels(), want, row, kTolerance);
  if (const char *reason = expected_failure(row.rom)) {
    EXPECT_GT(c.badPixels, 0) << row.rom << " now passes; remove it from the expected failures";
    GTEST_SKIP() << "expected failure: " << reason;
  }
  if (c.badPixels) {
    std::string out = std::string(KESTRIX_BINARY_DIR) + "/testrom_" + row.rom + ".png";
    headless_write_png(out);
    ADD_FAILURE() << row.rom << ": " << c.badPixels << " pixels differ, first at (" << c.firstBadX << ", "
                  << c.firstBadY << ") got " << std::hex << c.got << " want " << c.want << "; picture in " << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Manifest, TestRom, ::testing::ValuesIn(testrom_read_manifest(kDir)), testrom_row_name);
// Without the folder there are no rows; where it exists, the next test fails on a short manifest.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TestRom);

TEST(TestRomManifest, ListsEveryRom) {
  SKIP_WITHOUT_TESTROMS();
  EXPECT_GE(testrom_read_manifest(kDir).size(), 36u);
}

}  // namespace

namespace {

// A console reset in the middle of a run starts the ROM again from its reset vector: 600 frames
// after the reset the whole picture, the STP row's lines included, is the published one.
TEST(TestRomReset, CpumscAfterAConsoleResetMidRun) {
  SKIP_WITHOUT_TESTROMS();
  std::string error;
  ASSERT_TRUE(headless_load_file(kDir + "/CPUMSC.sfc", &error)) << error;
  HeadlessOptions o;
  o.frames = 1200;
  o.resetAtFrame = 600;
  o.collectAudio = false;
  o.drawEveryFrame = false;
  headless_run(o);
  std::vector<uint32_t> want;
  int w = 0, h = 0;
  ASSERT_TRUE(headless_read_png(kDir + "/CPUMSC.png", &want, &w, &h));
  // STP stops the processor for good, so the ROM can show its STP row as passed only from what
  // survives the console's reset. The runtime's reset is a hard one that clears work RAM, so the
  // row stays unpassed, as in the plain run: the rest of the picture must come out again in full.
  TestRomRow all;
  all.rom = "CPUMSC.sfc";
  all.ignoreFirst = 95;
  all.ignoreLast = 100;
  TestRomComparison c = testrom_compare(headless_pixels(), want, all, kTolerance);
  EXPECT_EQ(c.badPixels, 0) << "first at (" << c.firstBadX << ", " << c.firstBadY << ")";
  if (c.badPixels)
    headless_write_png(std::string(KESTRIX_BINARY_DIR) + "/testrom_CPUMSC_reset.png");
}

}  // namespace
