// tests/support/testrom_manifest.h: the public test programs' manifest (one row per program: its
// image, the frames to run from power-on, the published picture of a correct run, the screen lines
// to leave out) and the comparison of a picture against the published one within a colour tolerance.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The folder of the public test programs is the CMake cache setting KESTRIX_TESTROMS_DIR. A test
// that needs them starts with SKIP_WITHOUT_TESTROMS(): where that folder does not exist, the test
// skips with one line that names the folder and the setting. Once the folder exists, the tests run
// and fail on whatever program of theirs is missing. A test program whose sources use the macro is
// linked with testroms_main.cpp, which ends it with kTestRomsSkipped when such a skip happened and
// nothing failed: ctest then counts the program as skipped.
constexpr int kTestRomsSkipped = 77;
bool testrom_folder_present();
std::string testrom_note_skip();  // the skip line; notes the skip for the program's exit code
bool testrom_skipped();
#define SKIP_WITHOUT_TESTROMS()                  \
  do {                                           \
    if (!testrom_folder_present())               \
      GTEST_SKIP() << testrom_note_skip();       \
  } while (0)

struct TestRomRow {
  std::string rom, expected;
  int frames = 0;
  int ignoreFirst = -1, ignoreLast = -1;  // screen lines left out, inclusive
};

// The rows of dir/manifest.tsv (tab-separated, a header line first; "-" leaves no line out, "N" or
// "N-M" the lines named). Empty when the file cannot be read.
std::vector<TestRomRow> testrom_read_manifest(const std::string &dir);

struct TestRomComparison {
  int badPixels = 0;
  int firstBadX = -1, firstBadY = -1;
  uint32_t got = 0, want = 0;  // the first bad pixel's colours
};

// Compares two kHeadlessWidth x kHeadlessHeight pictures of 0x00RRGGBB pixels, leaving out the row's
// ignored lines; a pixel is bad when a channel differs by more than tolerance (of 255).
TestRomComparison testrom_compare(const uint32_t *got, const std::vector<uint32_t> &want, const TestRomRow &row,
                                  int tolerance);

// The row's image name without its extension, letters and digits only: a test-name suffix.
std::string testrom_row_name(const ::testing::TestParamInfo<TestRomRow> &info);
void PrintTo(const TestRomRow &row, std::ostream *os);
