// The public Super FX test programs: each one's picture after its frame count, from power-on,
// equals the picture its author published of a correct run, within the README's tolerance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/headless.h"

namespace {

const std::string kDir = std::string(KESTRIX_TESTROMS_DIR) + "/gsu";
constexpr int kTolerance = 30;  // of 255 per channel

struct Row {
  std::string rom, expected;
  int frames = 0;
  int ignoreFirst = -1, ignoreLast = -1;
};

std::vector<Row> readManifest() {
  std::vector<Row> rows;
  std::ifstream in(kDir + "/manifest.tsv");
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    if (header) {
      header = false;
      continue;
    }
    if (line.empty())
      continue;
    std::istringstream fields(line);
    Row r;
    std::string frames, ignore;
    std::getline(fields, r.rom, '\t');
    std::getline(fields, frames, '\t');
    std::getline(fields, r.expected, '\t');
    std::getline(fields, ignore, '\t');
    r.frames = atoi(frames.c_str());
    if (ignore != "-" && !ignore.empty() && sscanf(ignore.c_str(), "%d-%d", &r.ignoreFirst, &r.ignoreLast) != 2)
      r.ignoreFirst = r.ignoreLast = atoi(ignore.c_str());
    rows.push_back(r);
  }
  return rows;
}

void PrintTo(const Row &row, std::ostream *os) { *os << row.rom; }

class GsuTestRom : public ::testing::TestWithParam<Row> {};

TEST_P(GsuTestRom, PictureMatchesThePublishedOne) {
  const Row &row = GetParam();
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
  int bad = 0, firstX = -1, firstY = -1;
  const uint32_t *got = headless_pixels();
  for (int y = 0; y < kHeadlessHeight; y++) {
    if (y >= row.ignoreFirst && y <= row.ignoreLast)
      continue;
    for (int x = 0; x < kHeadlessWidth; x++) {
      uint32_t a = got[y * kHeadlessWidth + x], b = want[(size_t)y * kHeadlessWidth + x];
      bool off = false;
      for (int shift = 0; shift <= 16; shift += 8)
        off |= abs((int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF)) > kTolerance;
      if (off && bad++ == 0)
        firstX = x, firstY = y;
    }
  }
  if (getenv("GSU_DUMP"))
    headless_write_png(std::string(KESTRIX_BINARY_DIR) + "/gsu_dump_" + row.rom + ".png");
  if (bad) {
    std::string out = std::string(KESTRIX_BINARY_DIR) + "/gsu_" + row.rom + ".png";
    headless_write_png(out);
    ADD_FAILURE() << row.rom << ": " << bad << " pixels differ, first at (" << firstX << ", " << firstY
                  << "); picture in " << out;
  }
}

std::string rowName(const ::testing::TestParamInfo<Row> &info) {
  std::string name = info.param.rom.substr(0, info.param.rom.find('.'));
  for (char &ch : name)
    if (!isalnum((unsigned char)ch))
      ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Manifest, GsuTestRom, ::testing::ValuesIn(readManifest()), rowName);

TEST(GsuTestRomManifest, ListsTheRoms) { EXPECT_GE(readManifest().size(), 30u); }

}  // namespace
