// tests/support/testrom_manifest.h: the public test programs' manifest (one row per program: its
// image, the frames to run from power-on, the published picture of a correct run, the screen lines
// to leave out) and the comparison of a picture against the published one within a colour tolerance.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
