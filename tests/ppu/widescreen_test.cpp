// The present copy and its BMP dumps: the file format byte for byte and the dump schedule.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "machine/snes.h"
#include "ppu/widescreen.h"

namespace {

// Returns an empty vector when the file cannot be opened, so a missing file compares unequal to
// any expected non-empty content.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::vector<uint8_t> data;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return data;
  int c;
  while ((c = fgetc(f)) != EOF)
    data.push_back((uint8_t)c);
  fclose(f);
  return data;
}

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

class PresentTest : public ::testing::Test {
 protected:
  // Each test gets its own unique temporary directory, starts with none of the dump variables set
  // and with the dump state cleared. Settings read at the first present stay in force afterwards,
  // so leftovers from an earlier test would change the schedule.
  void SetUp() override {
    char tmpl[] = "/tmp/kestrix-present-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (const char *v : kVars)
      unsetenv(v);
    widescreen_present_dump_forget();
  }
  // Files are unlinked first because rmdir only removes an empty directory; subdirectories are not
  // handled.
  void TearDown() override {
    for (const char *v : kVars)
      unsetenv(v);
    widescreen_present_dump_forget();
    if (DIR *d = opendir(dir_.c_str())) {
      while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
          unlink((dir_ + "/" + n).c_str());
      }
      closedir(d);
    }
    rmdir(dir_.c_str());
  }
  // A sorted set of entry names, without "." and "..", so tests can compare the whole directory
  // content with one equality.
  std::set<std::string> Files() {
    std::set<std::string> names;
    if (DIR *d = opendir(dir_.c_str())) {
      while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
          names.insert(n);
      }
      closedir(d);
    }
    return names;
  }
  // Sets the global frame counter the dump schedule reads, then presents into a throwaway buffer
  // whose pitch is exactly kW * 4 bytes.
  void PresentAt(uint32_t frame) {
    snes_frame_counter = frame;
    uint32_t dst[kW * kH];
    RtlWidescreenPresent(dst, kW * 4, pixels_, kW, kH);
  }

  static constexpr const char *kVars[] = {
      "KESTRIX_FRAME_BMP",       "KESTRIX_FRAME_BMP_FRAME", "KESTRIX_FRAME_BMP_DIR",
      "KESTRIX_FRAME_BMP_START", "KESTRIX_FRAME_BMP_END",   "KESTRIX_FRAME_BMP_STEP"};
  static constexpr int kW = 3, kH = 2;
  // Pixels are 0x00RRGGBB; the BMP stores each one as the bytes B, G, R, 0.
  uint32_t pixels_[kW * kH] = {0x00112233, 0x00445566, 0x00778899,
                               0x00AABBCC, 0x00DDEEFF, 0x00010203};
  std::string dir_;
};

TEST_F(PresentTest, BmpIsByteExact) {
  std::string path = dir_ + "/pic.bmp";
  ASSERT_TRUE(widescreen_write_bmp(path.c_str(), pixels_, kW, kH));
  // 54 header bytes plus 3 x 2 x 4 = 24 pixel bytes give the size 78; a negative height stores the
  // rows top-down, so the first row written is pixels_[0..2].
  const std::vector<uint8_t> want = {
      'B', 'M', 78, 0, 0, 0,  // 54 + 3 x 2 x 4
      0, 0, 0, 0,             // reserved
      54, 0, 0, 0,            // pixel offset
      40, 0, 0, 0,            // info header size
      3, 0, 0, 0,             // width
      0xFE, 0xFF, 0xFF, 0xFF, // height -2: top-down
      1, 0, 32, 0,            // planes, bits per pixel
      0, 0, 0, 0,             // no compression
      24, 0, 0, 0,            // pixel bytes
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      0x33, 0x22, 0x11, 0, 0x66, 0x55, 0x44, 0, 0x99, 0x88, 0x77, 0,  // B, G, R, 0
      0xCC, 0xBB, 0xAA, 0, 0xFF, 0xEE, 0xDD, 0, 0x03, 0x02, 0x01, 0};
  EXPECT_EQ(ReadFile(path), want);
  // The subdirectory does not exist, so opening fails and the writer returns false.
  EXPECT_FALSE(widescreen_write_bmp((dir_ + "/missing/x.bmp").c_str(), pixels_, kW, kH));
}

TEST_F(PresentTest, WidescreenFrameSize) {
  std::vector<uint32_t> frame(320 * 224, 0x00123456);
  std::string path = dir_ + "/wide.bmp";
  ASSERT_TRUE(widescreen_write_bmp(path.c_str(), frame.data(), 320, 224));
  std::vector<uint8_t> data = ReadFile(path);
  // 54 + 320 x 224 x 4 = 54 + 286720 = 286774 bytes.
  ASSERT_EQ(data.size(), 286774u);
  // The height field is a little-endian signed 32-bit value at offset 22.
  int32_t height = (int32_t)(data[22] | data[23] << 8 | data[24] << 16 | (uint32_t)data[25] << 24);
  EXPECT_EQ(height, -224);
}

TEST_F(PresentTest, CopyHonoursThePitchWithoutDumps) {
  const int pitchPixels = 5;
  // The destination rows are 5 pixels wide against 3 source pixels; the sentinel in columns 3 and
  // 4 shows the copy leaves the padding untouched.
  std::vector<uint32_t> dst(pitchPixels * kH, 0xDEADBEEF);
  // No dump variable is set, so presenting must write nothing.
  snes_frame_counter = 60;
  RtlWidescreenPresent(dst.data(), pitchPixels * 4, pixels_, kW, kH);
  for (int y = 0; y < kH; y++) {
    for (int x = 0; x < pitchPixels; x++)
      EXPECT_EQ(dst[y * pitchPixels + x], x < kW ? pixels_[y * kW + x] : 0xDEADBEEFu);
  }
  EXPECT_TRUE(Files().empty());
}

TEST_F(PresentTest, DirectoryScheduleWithStepFallback) {
  setenv("KESTRIX_FRAME_BMP_DIR", dir_.c_str(), 1);
  setenv("KESTRIX_FRAME_BMP_START", "100", 1);
  // With start 100 and step 60, frames 100, 160 and 220 are due; 99 lies before the start and 101,
  // 159 and 219 fall between steps.
  setenv("KESTRIX_FRAME_BMP_STEP", "0", 1);  // below 1: every 60 frames
  for (uint32_t f : {99u, 100u, 101u, 159u, 160u, 219u, 220u})
    PresentAt(f);
  EXPECT_EQ(Files(), (std::set<std::string>{"frame_000100.bmp", "frame_000160.bmp",
                                            "frame_000220.bmp"}));
}

TEST_F(PresentTest, CounterJumpWritesEveryDueNumber) {
  setenv("KESTRIX_FRAME_BMP_DIR", dir_.c_str(), 1);
  setenv("KESTRIX_FRAME_BMP_START", "100", 1);
  setenv("KESTRIX_FRAME_BMP_STEP", "60", 1);
  PresentAt(100);
  pixels_[0] = 0x00ABCDEF;
  // The counter jumps past 160 and 220 in one present, so both files are written from this
  // present's picture.
  PresentAt(250);
  EXPECT_EQ(Files(), (std::set<std::string>{"frame_000100.bmp", "frame_000160.bmp",
                                            "frame_000220.bmp"}));
  // Both late files hold the current picture.
  for (const char *name : {"frame_000160.bmp", "frame_000220.bmp"}) {
    std::vector<uint8_t> data = ReadFile(dir_ + "/" + name);
    ASSERT_EQ(data.size(), 78u);
    // Byte 54 is the first pixel's blue byte and byte 56 its red byte: 0x00ABCDEF gives 0xEF and
    // 0xAB.
    EXPECT_EQ(data[54], 0xEF);
    EXPECT_EQ(data[56], 0xAB);
  }
  EXPECT_EQ(ReadFile(dir_ + "/frame_000100.bmp")[54], 0x33);
}

TEST_F(PresentTest, DirectoryEndStopsTheDumps) {
  setenv("KESTRIX_FRAME_BMP_DIR", dir_.c_str(), 1);
  // Start defaults to 0 and step to 60, so 0 and 60 are dumped while 120 and 180 lie past the end
  // of 100.
  setenv("KESTRIX_FRAME_BMP_END", "100", 1);
  for (uint32_t f : {0u, 60u, 120u, 180u})
    PresentAt(f);
  EXPECT_EQ(Files(), (std::set<std::string>{"frame_000000.bmp", "frame_000060.bmp"}));
}

TEST_F(PresentTest, SingleFileEverySixtiethPresent) {
  std::string path = dir_ + "/shot.bmp";
  setenv("KESTRIX_FRAME_BMP", path.c_str(), 1);
  // The frame counter never changes, so the single file follows a count of presents, not frame
  // numbers.
  for (int i = 1; i <= 59; i++)
    PresentAt(1000);
  EXPECT_FALSE(Exists(path));
  PresentAt(1000);  // present 60
  EXPECT_TRUE(Exists(path));
  unlink(path.c_str());
  for (int i = 61; i <= 119; i++)
    PresentAt(1000);
  EXPECT_FALSE(Exists(path));
  PresentAt(1000);  // present 120
  EXPECT_TRUE(Exists(path));
}

TEST_F(PresentTest, SingleFileAtAFrameOnce) {
  std::string path = dir_ + "/at.bmp";
  setenv("KESTRIX_FRAME_BMP", path.c_str(), 1);
  setenv("KESTRIX_FRAME_BMP_FRAME", "5", 1);
  PresentAt(3);
  EXPECT_FALSE(Exists(path));
  // Frame 7 is the first present at or after frame 5, so the file is written here and not again at
  // frame 8.
  PresentAt(7);  // first present at or after frame 5
  EXPECT_TRUE(Exists(path));
  unlink(path.c_str());
  PresentAt(8);
  EXPECT_FALSE(Exists(path));
}

TEST_F(PresentTest, SettingsAreReadOnceAtTheFirstPresent) {
  // The first present reads the settings while none are set; the variable set afterwards is
  // ignored.
  PresentAt(0);
  setenv("KESTRIX_FRAME_BMP_DIR", dir_.c_str(), 1);
  PresentAt(60);
  EXPECT_TRUE(Files().empty());
}

}  // namespace
