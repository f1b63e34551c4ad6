// Frame dumps: the window of frame numbers, the files each switch writes, the BMP layout, the CRC
// of work RAM, and frames that run-ahead runs speculatively.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/framedump.h"
#include "diag/ppu_dma_trace.h"
#include "json_lite.h"
#include "machine/apu_timeline.h"
#include "ppu/ppu.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FrameDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so afterwards tmpl holds the name of the directory it
    // created.
    char tmpl[] = "/tmp/kx-framedump-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    // The dumps go one level below the created directory, so TearDown can remove the parent and
    // take both with it.
    dir_ = std::string(tmpl) + "/dumps";
    // All four switches are cleared so that a switch set by one test never reaches the next one.
    for (const char *v : {"KESTRIX_FRAMEDUMP_PIXELS", "KESTRIX_FRAMEDUMP_START", "KESTRIX_FRAMEDUMP_END",
                          "KESTRIX_FRAMEDUMP_VIDEO"})
      unsetenv(v);
    RtlSetSpeculativeFrame(false);
  }
  void TearDown() override {
    fs::remove_all(fs::path(dir_).parent_path());
    // The callback pointer is reset to null, so each test that wants dumps must call Init again to
    // install it.
    g_framedump_callback = nullptr;
  }
  // FrameDump_Init runs with stderr captured, so init_line_ keeps whatever it printed for the test
  // to compare.
  void Init() {
    testing::internal::CaptureStderr();
    FrameDump_Init(dir_.c_str());
    init_line_ = testing::internal::GetCapturedStderr();
  }
  // Builds the expected path of one dump file from a printf pattern. For example,
  // "frame_%06u.json" with frame 7 gives dir_/frame_000007.json. A uint32 prints as at most 10
  // digits, so 64 bytes is enough for these patterns.
  std::string File(const char *pattern, uint32_t frame) {
    char name[64];
    snprintf(name, sizeof name, pattern, frame);
    return dir_ + "/" + name;
  }
  std::string dir_, init_line_;
  // 0x20000 is 131,072 bytes, the size that the frame JSON reports as wram_size.
  std::vector<uint8_t> wram_ = std::vector<uint8_t>(0x20000, 0);
};

TEST_F(FrameDumpTest, WindowOfFrames) {
  struct Case { const char *start, *end; uint32_t first, last; bool any; };
  // first and last bound an inclusive window, and any set to false expects no file at all. With
  // both bounds unset, every fed frame from 0 to 30 is expected. "0x10" shows that a hex prefix is
  // accepted and reads as 16.
  const Case cases[] = {
      {"0x10", "20", 16, 20, true},
      {nullptr, nullptr, 0, 30, true},
      {"25", "24", 0, 0, false},  // an end below the start dumps nothing
      {"010", "9x", 8, 9, true},   // octal, and parsing stops at the first stray character
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.start ? c.start : "-") + ".." + (c.end ? c.end : "-"));
    // Clears the files of the previous case so the existence checks see only this case's dumps.
    fs::remove_all(dir_);
    c.start ? setenv("KESTRIX_FRAMEDUMP_START", c.start, 1) : unsetenv("KESTRIX_FRAMEDUMP_START");
    c.end ? setenv("KESTRIX_FRAMEDUMP_END", c.end, 1) : unsetenv("KESTRIX_FRAMEDUMP_END");
    Init();
    ASSERT_EQ(g_framedump_callback, framedump_callback);
    // Feeding frames 0 to 30 tests each window at its edges and on both sides of it.
    for (uint32_t f = 0; f <= 30; f++) g_framedump_callback(f, wram_.data());
    for (uint32_t f = 0; f <= 30; f++) {
      bool want = c.any && f >= c.first && f <= c.last;
      EXPECT_EQ(fs::exists(File("frame_%06u.json", f)), want) << f;
      EXPECT_EQ(fs::exists(File("frame_%06u_wram.bin", f)), want) << f;
    }
  }
  unsetenv("KESTRIX_FRAMEDUMP_START");
  unsetenv("KESTRIX_FRAMEDUMP_END");
  Init();
  // With neither bound set, the announced window is the whole uint32 range, 0 to UINT32_MAX.
  EXPECT_EQ(init_line_, "framedump: writing to '" + dir_ + "' frames 0..4294967295\n");
}

TEST_F(FrameDumpTest, WorkRamFilesAndTheirChecksum) {
  Init();
  framedump_callback(7, wram_.data());
  // The standard CRC-32 of 131,072 zero bytes.
  EXPECT_EQ(Slurp(File("frame_%06u.json", 7)), "{\n  \"frame\": 7,\n  \"wram_size\": 131072,\n  \"crc32_wram\": \"0x7EE8CDCD\"\n}\n");
  // Setting the very last byte proves that the .bin holds all 0x20000 bytes in order, not just a
  // prefix of them.
  wram_[0x1FFFF] = 0x5A;
  framedump_callback(8, wram_.data());
  std::string bin = Slurp(File("frame_%06u_wram.bin", 8));
  ASSERT_EQ(bin.size(), 0x20000u);
  EXPECT_EQ((uint8_t)bin.back(), 0x5A);
  static const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(framedump_crc32(kCheck, 9), 0xCBF43926u);  // the CRC-32 check value
}

TEST_F(FrameDumpTest, PictureOnlyWithThePixelSwitchAndValidArguments) {
  std::vector<uint32_t> pixels(300 * 224, 0);
  pixels[0] = 0x00112233;  // 256 wide, drawn from rows of 300 pixels
  // Index 300*223+255 is row 223, column 255: the bottom-right pixel of the 256x224 picture.
  pixels[300 * 223 + 255] = 0x00ABCDEF;
  // Only the exact value "1" writes a BMP. Unset, "yes" and "11" write none, while the frame JSON
  // is expected in every case.
  struct Case { const char *value; bool written; } cases[] = {{nullptr, false}, {"yes", false}, {"11", false}, {"1", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    fs::remove_all(dir_);
    c.value ? setenv("KESTRIX_FRAMEDUMP_PIXELS", c.value, 1) : unsetenv("KESTRIX_FRAMEDUMP_PIXELS");
    Init();
    FrameDump_Present(3, pixels.data(), 300 * 4, 256, 224);
    framedump_callback(3, wram_.data());
    EXPECT_TRUE(fs::exists(File("frame_%06u.json", 3)));
    ASSERT_EQ(fs::exists(File("frame_%06u.bmp", 3)), c.written);
  }
  // The last case was "1", so the BMP from that run is still on disk.
  std::string bmp = Slurp(File("frame_%06u.bmp", 3));
  // The expected size is 54 header bytes plus 256*224*4 = 229,376 pixel bytes, which gives
  // 229,430.
  ASSERT_EQ(bmp.size(), 229430u);
  // Reads the little-endian 32-bit field that starts at byte offset at.
  auto le32 = [&](size_t at) { return (uint32_t)(uint8_t)bmp[at] | (uint8_t)bmp[at + 1] << 8 | (uint8_t)bmp[at + 2] << 16 | (uint32_t)(uint8_t)bmp[at + 3] << 24; };
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(le32(2), 229430u);
  EXPECT_EQ(le32(10), 54u);
  // A negative height in a BMP means rows run top-down, which is why the top-left pixel comes
  // first.
  EXPECT_EQ((int32_t)le32(22), -224);
  EXPECT_EQ(le32(54), 0x00112233u);                          // top-left pixel first: B, G, R, 0
  // The offset is 54 + 57,343*4 = 229,426, so this pixel fills the file's last four bytes.
  EXPECT_EQ(le32(54 + (223 * 256 + 255) * 4), 0x00ABCDEFu);  // bottom-right last
  // Arguments that cannot describe a picture write nothing.
  fs::remove_all(dir_);
  Init();
  // Each call has exactly one bad argument: a pitch narrower than 256*4 bytes, no pixels, or a
  // width of zero.
  FrameDump_Present(4, pixels.data(), 255 * 4, 256, 224);  // short pitch
  FrameDump_Present(4, nullptr, 300 * 4, 256, 224);
  FrameDump_Present(4, pixels.data(), 300 * 4, 0, 224);
  EXPECT_FALSE(fs::exists(File("frame_%06u.bmp", 4)));
}

TEST_F(FrameDumpTest, VideoMemoryOnlyWhenAskedExactly) {
  setenv("KESTRIX_FRAMEDUMP_PIXELS", "1", 1);
  Init();
  static Ppu ppu;
  memset(&ppu, 0, sizeof ppu);
  ppu.vram[0] = 0x1234;
  ppu.cgram[255] = 0x7FFF;
  ppu.regs.bgmode = 1;
  ppu.regs.hScroll[2] = 300;
  // A trailing space makes the value something other than "1", so no video memory is written.
  setenv("KESTRIX_FRAMEDUMP_VIDEO", "1 ", 1);
  FrameDump_Ppu(5, &ppu);
  EXPECT_FALSE(fs::exists(File("frame_%06u_vram.bin", 5)));
  setenv("KESTRIX_FRAMEDUMP_VIDEO", "1", 1);
  FrameDump_Ppu(5, &ppu);
  std::string vram = Slurp(File("frame_%06u_vram.bin", 5)), cgram = Slurp(File("frame_%06u_cgram.bin", 5));
  ASSERT_EQ(vram.size(), 65536u);
  // vram is 65,536 bytes with each word stored low byte first. cgram is 512 bytes, so entry 255's
  // high byte sits at offset 511.
  EXPECT_EQ((uint8_t)vram[0], 0x34);  // low byte first
  EXPECT_EQ((uint8_t)vram[1], 0x12);
  ASSERT_EQ(cgram.size(), 512u);
  EXPECT_EQ((uint8_t)cgram[511], 0x7F);
  Json j;
  ASSERT_TRUE(ParseJson(Slurp(File("frame_%06u_ppu.json", 5)), &j));
  EXPECT_EQ(j["frame"].number, 5);
  EXPECT_EQ(j["bgmode"].number, 1);
  EXPECT_EQ(j["hscroll"].items.at(2).number, 300);
  unsetenv("KESTRIX_FRAMEDUMP_VIDEO");
}

// Run-ahead runs frames that are thrown away and run again; their dumps would name the wrong picture.
TEST_F(FrameDumpTest, SpeculativeFramesAreNotDumped) {
  setenv("KESTRIX_FRAMEDUMP_PIXELS", "1", 1);
  Init();
  std::vector<uint32_t> pixels(256 * 224, 0);
  RtlSetSpeculativeFrame(true);
  framedump_callback(9, wram_.data());
  FrameDump_Present(9, pixels.data(), 256 * 4, 256, 224);
  // The flag is turned off right after the two calls so it does not stay on while the checks run.
  RtlSetSpeculativeFrame(false);
  EXPECT_FALSE(fs::exists(File("frame_%06u.json", 9)));
  EXPECT_FALSE(fs::exists(File("frame_%06u.bmp", 9)));
}

// The DMA trace answers as empty here: collect writes 0 into evicted, which starts at 7 so the
// write is visible, and it also accepts a null pointer. The dumped fragment is wrapped in braces
// with a closing "end" member so that it parses as one object.
TEST(PpuDmaTrace, AnswersNothingAndSaysDisabled) {
  PpuDmaEvent events[4];
  int evicted = 7;
  EXPECT_EQ(ppudma_dma_collect(1, events, 4, &evicted), 0u);
  EXPECT_EQ(evicted, 0);
  EXPECT_EQ(ppudma_dma_collect(1, events, 4, nullptr), 0u);
  EXPECT_EQ(ppudma_dma_count(), 0u);
  EXPECT_EQ(ppudma_frame_at(0), nullptr);
  char *text = nullptr;
  size_t size = 0;
  // open_memstream collects the output in a malloc'd buffer, which is freed once it has been
  // parsed.
  FILE *f = open_memstream(&text, &size);
  fputs("{\n", f);
  ppudma_dump_json(f);
  fputs("  \"end\": 0\n}\n", f);
  fclose(f);
  Json j;
  EXPECT_TRUE(ParseJson(std::string(text, size), &j));
  free(text);
  EXPECT_TRUE(j["dma_events"]["disabled"].boolean);
}

}  // namespace
