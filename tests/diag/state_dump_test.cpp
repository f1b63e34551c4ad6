// The state dump's refusals: base names that leave the dump directory, paths that would be cut, and
// a picture that does not lie where the caller says.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diag/state_dump.h"
#include "json_lite.h"
#include "machine/common_rtl.h"
#include "ppu/ppu.h"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

TEST(StateDump, RefusedNamesWriteNothing) {
  fs::path dir = fs::temp_directory_path() / ("kx-statedump-" + std::to_string(getpid()));
  fs::create_directories(dir / "sub");
  for (const char *name : {"../escape", "sub/../../x", "a/b", "", ".."}) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(snes_state_dump((dir / "sub").c_str(), name, nullptr, 0, 0, 0, 1), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("refusing the base name"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir / "escape.wram.bin"));
  EXPECT_TRUE(fs::is_empty(dir / "sub"));
  fs::remove_all(dir);
}

TEST(StateDump, APathThatWouldBeCutIsAFailureNotAnotherFile) {
  fs::path dir = fs::temp_directory_path() / ("kx-statedump-long-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The name fits the file system (under 255) but the whole path passes 1023 with the extension.
  std::string deep = dir.string();
  while (deep.size() < 900) {
    deep += "/" + std::string(100, 'd');
    fs::create_directories(deep);
  }
  std::string name(1023 - deep.size() - 1 - 3, 'n');  // "name.wr" would fit, ".wram.bin" not
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_state_dump(deep.c_str(), name.c_str(), nullptr, 0, 0, 0, 1), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is longer than 1023 characters"), std::string::npos);
  for (const auto &e : fs::directory_iterator(deep)) ADD_FAILURE() << "written: " << e.path();
  fs::remove_all(dir);
}

TEST(StateDump, PictureOutsideThePitchIsNotRead) {
  fs::path dir = fs::temp_directory_path() / ("kx-statedump-pitch-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // 300 pixels per row: 256 from column 44 fit exactly, from column 45 they would run past the row.
  std::vector<uint32_t> pixels(300 * 4, 0);
  testing::internal::CaptureStderr();
  snes_state_dump(dir.c_str(), "fits", pixels.data(), 300 * 4, 44, 4, 1);
  snes_state_dump(dir.c_str(), "over", pixels.data(), 300 * 4, 45, 4, 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(fs::file_size(dir / "fits.fb.bgrx"), 4u * 1024u);
  EXPECT_FALSE(fs::exists(dir / "over.fb.bgrx"));
  fs::remove_all(dir);
}

static std::string Slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A whole dump without a machine record: the memory files, the register summary with the PPU's
// values, the trace files with their headers, and the summary line.
TEST(StateDump, WritesEveryFileItHasTheDataFor) {
  fs::path dir = fs::temp_directory_path() / ("kx-statedump-all-" + std::to_string(getpid()));
  fs::create_directories(dir);
  static Ppu ppu;
  memset(&ppu, 0, sizeof ppu);
  ppu.vram[0] = 0x1234;
  ppu.highOam[31] = 0xAB;
  ppu.regs.bgmode = 7;
  ppu.regs.m7matrix[0] = -256;
  Ppu *saved = g_ppu;
  g_ppu = &ppu;
  std::vector<uint32_t> pixels(256 * 224);
  for (int y = 0; y < 224; y++) pixels[y * 256] = (uint32_t)y;
  testing::internal::CaptureStderr();
  int rc = snes_state_dump(dir.c_str(), "x", pixels.data(), 256 * 4, 0, 224, 42);
  std::string err = testing::internal::GetCapturedStderr();
  g_ppu = saved;
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(fs::file_size(dir / "x.fb.bgrx"), 229376u);
  EXPECT_EQ(fs::file_size(dir / "x.fb.bmp"), 172086u);
  EXPECT_EQ((uint8_t)Slurp(dir / "x.fb.bmp")[54], 223);  // the bottom line comes first
  std::string vram = Slurp(dir / "x.vram.bin");
  ASSERT_EQ(vram.size(), 65536u);
  EXPECT_EQ((uint8_t)vram[0], 0x34);
  EXPECT_EQ((uint8_t)vram[1], 0x12);
  EXPECT_EQ(fs::file_size(dir / "x.cgram.bin"), 512u);
  std::string oam = Slurp(dir / "x.oam.bin");
  ASSERT_EQ(oam.size(), 544u);
  EXPECT_EQ((uint8_t)oam[543], 0xAB);
  EXPECT_FALSE(fs::exists(dir / "x.sram.bin"));  // no machine, no battery RAM: not a failure
  EXPECT_FALSE(fs::exists(dir / "x.gsu.tsv"));
  Json regs, info;
  ASSERT_TRUE(ParseJson(Slurp(dir / "x.regs.json"), &regs)) << Slurp(dir / "x.regs.json");
  EXPECT_EQ(regs["frame"].number, 42);
  EXPECT_EQ(regs["bgmode"].number, 7);
  EXPECT_EQ(regs["m7matrix"].items.at(0).number, -256);
  ASSERT_TRUE(ParseJson(Slurp(dir / "x.info.json"), &info));
  EXPECT_EQ(info["fb_height"].number, 224);
  EXPECT_EQ(Slurp(dir / "x.dma.tsv"), "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize\n");
  EXPECT_EQ(Slurp(dir / "x.apu.tsv").rfind("# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n", 0), 0u);
  EXPECT_TRUE(fs::exists(dir / "x.ppuw.tsv"));

  // No picture: no picture files, and the summary says height 0.
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_state_dump(dir.c_str(), "y", nullptr, 0, 0, 224, 43), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(dir / "y.fb.bmp"));
  Json noPicture;
  ASSERT_TRUE(ParseJson(Slurp(dir / "y.info.json"), &noPicture));
  EXPECT_EQ(noPicture["fb_height"].number, 0);
  fs::remove_all(dir);
}

TEST(StateDump, AnUnwritableDirectoryFailsWithOneLinePerFile) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_state_dump("/nonexistent/kx", "z", nullptr, 0, 0, 0, 1), -1);
  std::string err = testing::internal::GetCapturedStderr();
  for (const char *ext : {".wram.bin", ".regs.json", ".ppuw.tsv", ".dma.tsv", ".apu.tsv", ".info.json"})
    EXPECT_NE(err.find(std::string("state_dump: cannot open '/nonexistent/kx/z") + ext + "'\n"), std::string::npos) << ext;
}
