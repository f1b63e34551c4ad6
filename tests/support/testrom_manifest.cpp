/*
 * Reads the test programs' manifest into rows, compares a drawn picture with the published one
 * pixel by pixel, and turns a row into a test name and a printed parameter. The one piece of
 * shared state is a process-wide flag: testrom_note_skip sets it and testrom_skipped reads it
 * back, so the program's exit code can report that a skip happened. Parsing and comparison keep no
 * state between calls.
 */
#include "support/testrom_manifest.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "support/headless.h"

// Set by testrom_note_skip and never cleared for the life of the process.
static bool s_skipped = false;

bool testrom_folder_present() {
  struct stat st;
  return stat(KESTRIX_TESTROMS_DIR, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string testrom_note_skip() {
  s_skipped = true;
  return std::string("no folder of public test programs at ") + KESTRIX_TESTROMS_DIR +
         "; point the CMake cache setting KESTRIX_TESTROMS_DIR at one (-DKESTRIX_TESTROMS_DIR=<folder>)";
}

bool testrom_skipped() { return s_skipped; }

std::vector<TestRomRow> testrom_read_manifest(const std::string &dir) {
  std::vector<TestRomRow> rows;
  std::ifstream in(dir + "/manifest.tsv");
  std::string line;
  bool header = true;
  while (std::getline(in, line)) {
    // The first line is always treated as the header. Missing fields stay empty, and atoi turns an
    // empty or non-numeric frame count into 0.
    if (header) {
      header = false;
      continue;
    }
    if (line.empty())
      continue;
    std::istringstream fields(line);
    TestRomRow r;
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

TestRomComparison testrom_compare(const uint32_t *got, const std::vector<uint32_t> &want, const TestRomRow &row,
                                  int tolerance) {
  TestRomComparison c;
  for (int y = 0; y < kHeadlessHeight; y++) {
    if (y >= row.ignoreFirst && y <= row.ignoreLast)
      continue;
    for (int x = 0; x < kHeadlessWidth; x++) {
      uint32_t a = got[y * kHeadlessWidth + x], b = want[(size_t)y * kHeadlessWidth + x];
      bool bad = false;
      // Compares the blue, green and red bytes; the top byte is ignored. With tolerance 3, channel
      // values 0x80 and 0x84 differ by 4 and the pixel counts as bad.
      for (int shift = 0; shift <= 16; shift += 8)
        bad |= abs((int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF)) > tolerance;
      // The post-increment makes only the first bad pixel fill the position and colour fields.
      if (bad && c.badPixels++ == 0) {
        c.firstBadX = x;
        c.firstBadY = y;
        c.got = a;
        c.want = b;
      }
    }
  }
  return c;
}

std::string testrom_row_name(const ::testing::TestParamInfo<TestRomRow> &info) {
  // "foo-bar.sfc" becomes "foo_bar". With no dot, find returns npos and the whole name is kept.
  std::string name = info.param.rom.substr(0, info.param.rom.find('.'));
  for (char &ch : name)
    if (!isalnum((unsigned char)ch))
      ch = '_';
  return name;
}

// Makes gtest print a row parameter as just its image name.
void PrintTo(const TestRomRow &row, std::ostream *os) {
  *os << row.rom;
}
