// The whole program chooses its presenter: OpenGL when the configuration asks for it (or by default
// with the HD Mode 7 switch on), the SDL presenter when GL cannot be had.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/crc32.h"
#include "support/backdrop_cart.h"
#include "support/rom_builder.h"
#include "support/run_program.h"

namespace {

bool HaveDisplay() { return getenv("DISPLAY") && *getenv("DISPLAY"); }

struct PresenterChoice : ::testing::Test {
  std::string dir, program, rom, sha, crc;
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    dir = make_temp_dir("presenter_choice");
    ASSERT_FALSE(dir.empty());
    program = dir + "/kestrix_testhost";
    ASSERT_TRUE(copy_file(KESTRIX_TESTHOST, program, true));
    std::vector<uint8_t> image = backdrop_cart(0x03E0);
    sha = backdrop_cart_sha256(image);
    crc = backdrop_cart_crc32(image);
    rom = dir + "/game.sfc";
    ASSERT_TRUE(write_file(rom, std::vector<unsigned char>(image.begin(), image.end())));
  }
  void TearDown() override {
    if (!dir.empty()) remove_tree(dir);
  }
  // A cartridge that shows BG1 in Mode 7 (identity matrix, tile 0's first pixel in colour 1, red).
  void UseMode7Cart() {
    RomSpec spec;
    spec.title = "KESTRIX MODE 7";
    spec.resetVector = 0x8000;
    std::vector<uint8_t> image = rom_builder_make(spec);
    const uint8_t program[] = {
        0x78, 0x18, 0xFB,                    // sei ; clc ; xce
        0xA9, 0x07, 0x8D, 0x05, 0x21,        // BGMODE = 7
        0xA9, 0x01, 0x8D, 0x2C, 0x21,        // TM = BG1
        0x9C, 0x1B, 0x21, 0xA9, 0x01, 0x8D, 0x1B, 0x21,  // M7A = $0100
        0x9C, 0x1E, 0x21, 0xA9, 0x01, 0x8D, 0x1E, 0x21,  // M7D = $0100
        0xA9, 0x01, 0x8D, 0x21, 0x21,        // CGRAM address 1
        0xA9, 0x1F, 0x8D, 0x22, 0x21, 0x9C, 0x22, 0x21,  // red
        0xA9, 0x80, 0x8D, 0x15, 0x21,        // VMAIN: step after the high byte
        0x9C, 0x16, 0x21, 0x9C, 0x17, 0x21,  // VRAM address 0
        0x9C, 0x18, 0x21, 0xA9, 0x01, 0x8D, 0x19, 0x21,  // word $0100
        0xA9, 0x0F, 0x8D, 0x00, 0x21,        // screen on
        0x80, 0xFE,                          // bra *
    };
    for (size_t i = 0; i < sizeof(program); i++) image[i] = program[i];
    rom_builder_fix_checksum(image.data(), image.size(), rom_builder_header_offset(RomLayout::LoRom));
    sha = backdrop_cart_sha256(image);
    crc = backdrop_cart_crc32(image);
    ASSERT_TRUE(write_file(rom, std::vector<unsigned char>(image.begin(), image.end())));
  }
  ProgramRun Run(const std::string &config, std::vector<std::pair<std::string, const char *>> env = {}) {
    // Not "config.ini": the program moves a file of that name beside it into the user's settings
    // directory once, before it reads the file --config names.
    EXPECT_TRUE(write_file(dir + "/test-config.ini", std::vector<unsigned char>(config.begin(), config.end())));
    env.push_back({"KXTEST_ROM_SHA256", sha.c_str()});
    env.push_back({"KXTEST_ROM_CRC32", crc.c_str()});
    env.push_back({"KESTRIX_NO_DIALOGS", "1"});
    env.push_back({"KESTRIX_RUN_FRAMES", "3"});
    env.push_back({"SDL_AUDIO_DRIVER", "dummy"});
    env.push_back({"LIBGL_ALWAYS_SOFTWARE", "1"});
    env.push_back({"LD_LIBRARY_PATH", KESTRIX_SDL3_LIBDIR});
    return run_program(program, {"--config", dir + "/test-config.ini", rom}, dir, env);
  }
};

TEST_F(PresenterChoice, Table) {
  struct Case {
    const char *name;
    const char *config;
    const char *glLibrary;  // SDL's GL library override, null to leave it
    const char *presenter;  // the breadcrumb's name
    const char *inErr;      // a further line the run must print, or null
  };
  const Case kCases[] = {
      {"OpenGL asked for", "[Graphics]\nOutputMethod = OpenGL\n", nullptr, "opengl", nullptr},
      {"default with HD Mode 7 on", "[Graphics]\n", nullptr, "opengl", nullptr},
      {"SDL asked for", "[Graphics]\nOutputMethod = SDL\nMode7Enabled = 0\n", nullptr, "sdl", nullptr},
      {"no GL library: SDL instead", "[Graphics]\nOutputMethod = OpenGL\n", "/nonexistent/libGL.so.1", "sdl",
       "desktop GL unavailable; native SDL presentation"},
      {"broken preset: OpenGL with the plain quad", "[Graphics]\nOutputMethod = OpenGL\nShader = missing.glslp\n",
       nullptr, "opengl", "Unable to read file 'missing.glslp'"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ProgramRun r = Run(c.config, {{"SDL_OPENGL_LIBRARY", c.glLibrary}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("renderer initialized: ") + c.presenter + "\n"), std::string::npos) << r.err;
    if (c.inErr) {
      EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    }
  }
}

TEST_F(PresenterChoice, Mode7FramesReachTheHdCompositor) {
  UseMode7Cart();
  struct Case {
    const char *name;
    const char *config;
    bool hd;
  };
  const Case kCases[] = {
      {"HD Mode 7 on", "[Graphics]\nOutputMethod = OpenGL\nMode7Enabled = 1\nMode7Scale = 2\n", true},
      {"HD Mode 7 off", "[Graphics]\nOutputMethod = OpenGL\nMode7Enabled = 0\n", false},
      {"HD on, SDL software presenter", "[Graphics]\nOutputMethod = SDL-Software\nMode7Enabled = 1\n", false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    ProgramRun r = Run(c.config);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("[snes-hd] mode=") != std::string::npos, c.hd) << r.err;
    if (c.hd) {
      EXPECT_NE(r.err.find("requested=2x raster=512x448"), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.err.find("native fallback"), std::string::npos) << r.err;
  }
}

}  // namespace
