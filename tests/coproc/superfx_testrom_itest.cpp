// The public Super FX test programs: each one's picture after its frame count, from power-on,
// equals the picture its author published of a correct run, within the README's tolerance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/headless.h"
#include "support/testrom_manifest.h"

namespace {

const std::string kDir = std::string(KESTRIX_TESTROMS_DIR) + "/gsu";
constexpr int kTolerance = 30;  // of 255 per channel

class GsuTestRom : public ::testing::TestWithParam<TestRomRow> {};

TEST_P(GsuTestRom, PictureMatchesThePublishedOne) {
  const TestRomRow &row = GetParam();
  std::string error;
  ASSERT_TRUE(headless_load_file(kDir + "/" + row.rom, &error)) << error;
  HeadlessOptions o;
  o.frames = row.frames;
  o.collectAudio = false;
  o.drawEveryFrame = false;
  headless_run(o);
  std::vector<uint32_t> want;
  int w = 0, h = 0;
  ASSERT_TRUE(headless_read_png(kDir + "/" + row.expected, &want, &w, &h)) << row.expected;
  ASSERT_EQ(w, kHeadlessWidth);
  ASSERT_EQ(h, kHeadlessHeight);
  TestRomComparison c = testrom_compare(headless_pixels(), want, row, kTolerance);
  if (getenv("GSU_DUMP"))
    headless_write_png(std::string(KESTRIX_BINARY_DIR) + "/gsu_dump_" + row.rom + ".png");
  if (c.badPixels) {
    std::string out = std::string(KESTRIX_BINARY_DIR) + "/gsu_" + row.rom + ".png";
    headless_write_png(out);
    ADD_FAILURE() << row.rom << ": " << c.badPixels << " pixels differ, first at (" << c.firstBadX << ", "
                  << c.firstBadY << "); picture in " << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Manifest, GsuTestRom, ::testing::ValuesIn(testrom_read_manifest(kDir)), testrom_row_name);
// Without the folder there are no rows; where it exists, the next test fails on a short manifest.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GsuTestRom);

TEST(GsuTestRomManifest, ListsTheRoms) {
  SKIP_WITHOUT_TESTROMS();
  EXPECT_GE(testrom_read_manifest(kDir).size(), 30u);
}

}  // namespace
