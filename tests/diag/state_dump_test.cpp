// The state dump's files and refusals: base names that leave the dump directory, paths that would
// be cut, a picture that does not lie where the caller says, and the Super FX job log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "coproc/superfx.h"
#include "diag/state_dump.h"
#include "json_lite.h"
#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "ppu/ppu.h"
#include "support/coproc_harness.h"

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
  Snes *savedSnes = g_snes;  // a machine an earlier test built is not this test's
  g_snes = nullptr;
  std::vector<uint32_t> pixels(256 * 224);
  for (int y = 0; y < 224; y++) pixels[y * 256] = (uint32_t)y;
  testing::internal::CaptureStderr();
  int rc = snes_state_dump(dir.c_str(), "x", pixels.data(), 256 * 4, 0, 224, 42);
  std::string err = testing::internal::GetCapturedStderr();
  g_ppu = saved;
  g_snes = savedSnes;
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

// A Super FX cartridge adds its job log: oldest job first, a finished one with its length, the one
// still running with stop 0 and clocks -1.
TEST(StateDump, SuperFxJobLog) {
  fs::path dir = fs::temp_directory_path() / ("kx-statedump-gsu-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<uint8_t> rom = coproc_make_image(kCartSuperFx, 0x20000);
  rom[0x0000] = 0x00;  // $00:8000 STOP
  rom[0x0001] = 0x01;  // NOP in the delay slot
  rom[0x0010] = 0x01;  // $00:8010 NOP, NOP...: never stops
  rom[0x0011] = 0x01;
  rom[0x0012] = 0x05;  // BRA back to $8010
  rom[0x0013] = 0xFC;
  rom[0x0014] = 0x01;
  Snes *snes = SnesInit(rom.data(), (int32_t)rom.size());
  ASSERT_NE(snes, nullptr);
  Cart *cart = snes->cart;
  ASSERT_EQ(cart->type, kCartSuperFx);
  ASSERT_NE(cart->superfx, nullptr);
  auto start = [&](uint16_t pc) {
    cart_write(cart, 0x00, 0x3034, 0x00);
    cart_write(cart, 0x00, 0x301E, (uint8_t)pc);
    cart_write(cart, 0x00, 0x301F, (uint8_t)(pc >> 8));
  };
  cart_sync_coprocessors(cart, 1000);
  start(0x8000);
  cart_sync_coprocessors(cart, 200000);
  ASSERT_FALSE(superfx_is_running(cart->superfx));
  start(0x8010);
  cart_sync_coprocessors(cart, 300000);
  ASSERT_TRUE(superfx_is_running(cart->superfx));
  testing::internal::CaptureStderr();
  snes_state_dump(dir.c_str(), "g", nullptr, 0, 0, 0, 1);
  testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  std::istringstream text(Slurp(dir / "g.gsu.tsv"));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "# start_master\tstop_master\tclocks\tpc24");
  unsigned long long s1, e1, s2, e2;
  long long c1, c2;
  unsigned pc1, pc2;
  ASSERT_EQ(sscanf(lines[lines.size() - 2].c_str(), "%llu\t%llu\t%lld\t%X", &s1, &e1, &c1, &pc1), 4);
  ASSERT_EQ(sscanf(lines.back().c_str(), "%llu\t%llu\t%lld\t%X", &s2, &e2, &c2, &pc2), 4);
  EXPECT_EQ(pc1, 0x008000u);
  EXPECT_GT(e1, s1);
  EXPECT_EQ(c1, (long long)(e1 - s1));
  EXPECT_EQ(pc2, 0x008010u);
  EXPECT_GE(s2, e1);
  EXPECT_EQ(e2, 0u);
  EXPECT_EQ(c2, -1);
  fs::remove_all(dir);
}
