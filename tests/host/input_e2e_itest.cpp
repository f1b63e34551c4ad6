// An input script drives the whole program (under Xvfb, dummy audio, no dialogs): a small cartridge
// copies the controller registers into work RAM on every pass of its main loop, and the state trace
// of each frame must show the work RAM that the script's buttons of that frame produce. A script
// whose condition times out, or with a bad line, ends the program with exit code 3.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "host/crc32.h"
#include "support/backdrop_cart.h"
#include "support/rom_builder.h"
#include "support/run_program.h"

namespace {

bool HaveDisplay() { return getenv("DISPLAY") && *getenv("DISPLAY"); }

// The cartridge: native mode, automatic controller reading on, then for ever: JOY1 ($4218) to
// $7E:0010 and JOY2 ($421A) to $7E:0012 as 16-bit words.
std::vector<uint8_t> PadCopyCart() {
  RomSpec spec;
  spec.title = "KESTRIX PAD COPY";
  spec.resetVector = 0x8000;
  std::vector<uint8_t> rom = rom_builder_make(spec);
  const uint8_t program[] = {
      0x78,              // sei
      0x18, 0xFB,        // clc ; xce
      0xE2, 0x20,        // sep #$20
      0xA9, 0x01,        // lda #$01
      0x8D, 0x00, 0x42,  // sta $4200: automatic read on, NMI off
      0xC2, 0x20,        // rep #$20
      0xAD, 0x18, 0x42,  // loop: lda $4218
      0x8D, 0x10, 0x00,  // sta $0010
      0xAD, 0x1A, 0x42,  // lda $421A
      0x8D, 0x12, 0x00,  // sta $0012
      0x80, 0xF2,        // bra loop
  };
  for (size_t i = 0; i < sizeof(program); i++) rom[i] = program[i];
  rom_builder_fix_checksum(rom.data(), rom.size(), rom_builder_header_offset(RomLayout::LoRom));
  return rom;
}

// The controller register as the console presents it after an automatic read: B in bit 15 down
// to R in bit 4.
uint16_t Joy(const std::string &buttons) {
  static const char *kOrder[12] = {"b", "y", "select", "start", "up", "down", "left", "right", "a", "x", "l", "r"};
  uint16_t v = 0;
  std::stringstream ss(buttons);
  std::string name;
  while (std::getline(ss, name, '+'))
    for (int i = 0; i < 12; i++)
      if (name == kOrder[i]) v |= (uint16_t)(0x8000 >> i);
  return v;
}

struct TraceLine {
  unsigned frame;
  unsigned crc;
};

std::vector<TraceLine> ReadTrace(const std::string &text) {
  std::vector<TraceLine> lines;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) {
    TraceLine t;
    if (sscanf(line.c_str(), "%u,%x", &t.frame, &t.crc) == 2) lines.push_back(t);
  }
  return lines;
}

struct ScriptRun : ::testing::Test {
  std::string dir, program, rom, sha, crc;

  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    dir = make_temp_dir("input-e2e");
    ASSERT_FALSE(dir.empty());
    program = dir + "/kestrix_testhost";
    ASSERT_TRUE(copy_file(KESTRIX_TESTHOST, program, true));
    std::vector<uint8_t> image = PadCopyCart();
    sha = backdrop_cart_sha256(image);
    crc = backdrop_cart_crc32(image);
    rom = dir + "/game.sfc";
    ASSERT_TRUE(write_file(rom, std::vector<unsigned char>(image.begin(), image.end())));
  }
  void TearDown() override {
    if (!dir.empty()) remove_tree(dir);
  }
  ProgramRun Run(const std::string &script, const std::string &trace) {
    std::string scriptPath = dir + "/run.script";
    EXPECT_TRUE(write_file(scriptPath, std::vector<unsigned char>(script.begin(), script.end())));
    std::vector<std::pair<std::string, const char *>> env = {
        {"KXTEST_ROM_SHA256", sha.c_str()},   {"KXTEST_ROM_CRC32", crc.c_str()},
        {"KESTRIX_NO_DIALOGS", "1"},          {"SDL_AUDIO_DRIVER", "dummy"},
        {"LD_LIBRARY_PATH", KESTRIX_SDL3_LIBDIR}, {"KESTRIX_RUN_FRAMES", "200"},
        {"KESTRIX_STATE_TRACE", trace.c_str()}, {"KESTRIX_DUMP_DIR", dir.c_str()},
    };
    return run_program(program, {"--script", scriptPath, rom}, dir, env);
  }
};

TEST_F(ScriptRun, TraceShowsThePadWordsOfEveryFrame) {
  // Frame by frame (one idle frame follows every press, waits count whole frames):
  // 1-2 A on pad 1; 3 none; 4 B on pad 2 and Start on pad 1 (a prefix names one button only);
  // 5 none; 6-7 the wait; 8 Up on pad 1 and X on pad 2; 9 none; then quit before frame 10 runs.
  const std::string script =
      "dump base   # work RAM before the first frame\n"
      "press a 2\n"
      "press p2:b+start\n"
      "wait 2\n"
      "press up+p2:x\n"
      "quit\n";
  struct Frame {
    std::string pad1, pad2;
  } frames[] = {{"a", ""}, {"a", ""}, {"", ""}, {"start", "b"}, {"", ""}, {"", ""}, {"", ""}, {"up", "x"}, {"", ""}};
  std::string trace = dir + "/trace.csv";
  ProgramRun r = Run(script, trace);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("exit: script quit after 9 frames"), std::string::npos) << r.err;

  std::string base;
  ASSERT_TRUE(read_file(dir + "/base.wram.bin", &base));
  ASSERT_EQ(base.size(), 0x20000u);
  std::string text;
  ASSERT_TRUE(read_file(trace, &text));
  std::vector<TraceLine> lines = ReadTrace(text);
  ASSERT_EQ(lines.size(), 9u) << text;
  for (unsigned f = 0; f < 9; f++) {
    SCOPED_TRACE("frame " + std::to_string(f + 1));
    std::vector<uint8_t> ram(base.begin(), base.end());
    uint16_t j1 = Joy(frames[f].pad1), j2 = Joy(frames[f].pad2);
    ram[0x10] = (uint8_t)j1;
    ram[0x11] = (uint8_t)(j1 >> 8);
    ram[0x12] = (uint8_t)j2;
    ram[0x13] = (uint8_t)(j2 >> 8);
    EXPECT_EQ(lines[f].frame, f + 1);
    EXPECT_EQ(lines[f].crc, crc32_compute(ram.data(), ram.size()));
  }
}

TEST_F(ScriptRun, UntilTimeOutEndsWithExitCodeThree) {
  ProgramRun r = Run("until 100 == 42 5\nquit\n", dir + "/trace.csv");
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("until 00100 timed out after 5 frames"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("exit: script until timed out"), std::string::npos) << r.err;
}

TEST_F(ScriptRun, BadLineEndsWithExitCodeThree) {
  ProgramRun r = Run("press a\nturbo sometimes\n", dir + "/trace.csv");
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("script: expected 'turbo on' or 'turbo off': turbo sometimes"), std::string::npos) << r.err;
}

}  // namespace
