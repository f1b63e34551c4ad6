// The title's entry point in a child process: the two ROM-check commands with a good and a bad
// image (exit codes and the exact progress lines), the argument-count rule that hands anything
// else to the host, and the dispatch report line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/backdrop_cart.h"
#include "support/run_program.h"

namespace {

struct TitleEntry : ::testing::Test {
  std::string dir, program, good, bad, sha, crc;
  void SetUp() override {
    dir = make_temp_dir("title");
    ASSERT_FALSE(dir.empty());
    program = dir + "/kestrix_testhost";
    ASSERT_TRUE(copy_file(KESTRIX_TESTHOST, program, true));
    std::vector<uint8_t> image = backdrop_cart(0x03E0);
    sha = backdrop_cart_sha256(image);
    crc = backdrop_cart_crc32(image);
    good = dir + "/good.sfc";
    ASSERT_TRUE(write_file(good, std::vector<unsigned char>(image.begin(), image.end())));
    std::vector<uint8_t> other = backdrop_cart(0x03E1);
    bad = dir + "/bad.sfc";
    ASSERT_TRUE(write_file(bad, std::vector<unsigned char>(other.begin(), other.end())));
  }
  void TearDown() override { remove_tree(dir); }
  ProgramRun Run(const std::vector<std::string> &args, const char *report = nullptr) {
    return run_program(program, args, dir,
                       {{"KXTEST_ROM_SHA256", sha.c_str()}, {"KXTEST_ROM_CRC32", crc.c_str()},
                        {"KESTRIX_NO_DIALOGS", "1"}, {"SDL_AUDIO_DRIVER", "dummy"},
                        {"LD_LIBRARY_PATH", KESTRIX_SDL3_LIBDIR}, {"QUIRN_REPORT_DISPATCH", report}});
  }
};

TEST_F(TitleEntry, RomChecks) {
  struct Case {
    const char *name;
    const char *command;
    bool goodImage;
    int code;
    const char *out;  // standard output exactly
    bool verdict;     // a verdict on standard error
  };
  const Case cases[] = {
      {"verify good", "--verify-rom", true, 0, "", false},
      {"verify bad", "--verify-rom", false, 65, "", true},
      {"prepare good", "--prepare-rom", true, 0,
       "progress 0.1 Checking the USA combination cartridge\nprogress 1 Cartridge verified\n", false},
      {"prepare bad", "--prepare-rom", false, 65, "progress 0.1 Checking the USA combination cartridge\n", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun r = Run({c.command, c.goodImage ? good : bad});
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.verdict) {
      EXPECT_NE(r.err.find("This file does not match any known dump"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(sha), std::string::npos) << "the verdict names the expected dump: " << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(TitleEntry, MissingFileIsRefusedByName) {
  const std::string absent = dir + "/absent.sfc";
  ProgramRun r = Run({"--verify-rom", absent});
  EXPECT_EQ(r.exitCode, 65);
  EXPECT_NE(r.err.find(absent + ": This file could not be read"), std::string::npos) << r.err;
}

// The checks take exactly one path: without it, or with one argument too many, the word gets its
// own usage line and exit code 2, and no game starts.
TEST_F(TitleEntry, OtherArgumentCountsGetTheCheckUsage) {
  struct Case { std::vector<std::string> args; const char *usage; };
  const Case cases[] = {
      {{"--verify-rom"}, " --verify-rom <rom>\n"},
      {{"--prepare-rom"}, " --prepare-rom <rom>\n"},
      {{"--prepare-rom", good, "extra"}, " --prepare-rom <rom>\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.size());
    ProgramRun r = Run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("usage: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.usage), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("host_report"), std::string::npos) << "the host must not start: " << r.err;
    EXPECT_EQ(r.out.find("progress"), std::string::npos);
  }
}

TEST_F(TitleEntry, DispatchReportFollowsEveryHostReturn) {
  struct Case { std::vector<std::string> args; int code; };
  const Case cases[] = {{{"--help"}, 0}, {{"--bogus"}, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    ProgramRun r = Run(c.args, "");  // present even when empty
    EXPECT_EQ(r.exitCode, c.code);
    EXPECT_NE(r.err.find("[Quirn] compiled entries=0, interpreted opcodes=0\n"), std::string::npos) << r.err;
    r = Run(c.args, nullptr);
    EXPECT_EQ(r.err.find("[Quirn]"), std::string::npos);
  }
  // The ROM checks answer before the host and print no report.
  ProgramRun r = Run({"--verify-rom", good}, "1");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err.find("[Quirn]"), std::string::npos);
}

}  // namespace
