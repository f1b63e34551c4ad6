// The whole program in a child process (under Xvfb with SDL's dummy audio driver and without
// dialogs): exit codes, the files of a first run, a captured frame against the headless runner's
// picture of the same frame, and the crash report of an abort.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag/json_lite.h"
#include "host/brv_config.h"
#include "support/backdrop_cart.h"
#include "support/headless.h"
#include "support/run_program.h"

namespace {

bool HaveDisplay() { return getenv("DISPLAY") && *getenv("DISPLAY"); }

struct HostRun : ::testing::Test {
  std::string dir, program, rom, wrongRom;
  std::vector<uint8_t> image;
  std::string sha, crc;

  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    dir = make_temp_dir("host");
    ASSERT_FALSE(dir.empty());
    // The program anchors its files beside its executable, so each test gets its own copy.
    program = dir + "/kestrix_testhost";
    ASSERT_TRUE(copy_file(KESTRIX_TESTHOST, program, true));
    image = backdrop_cart(0x001F);  // pure red
    sha = backdrop_cart_sha256(image);
    crc = backdrop_cart_crc32(image);
    rom = dir + "/game.sfc";
    ASSERT_TRUE(write_file(rom, std::vector<unsigned char>(image.begin(), image.end())));
    std::vector<uint8_t> other = backdrop_cart(0x7C00);
    wrongRom = dir + "/other.sfc";
    ASSERT_TRUE(write_file(wrongRom, std::vector<unsigned char>(other.begin(), other.end())));
  }
  void TearDown() override { remove_tree(dir); }

  ProgramRun Run(const std::vector<std::string> &args, std::vector<std::pair<std::string, const char *>> env = {}) {
    env.push_back({"KXTEST_ROM_SHA256", sha.c_str()});
    env.push_back({"KXTEST_ROM_CRC32", crc.c_str()});
    env.push_back({"KESTRIX_NO_DIALOGS", "1"});
    env.push_back({"SDL_AUDIO_DRIVER", "dummy"});
    env.push_back({"LD_LIBRARY_PATH", KESTRIX_SDL3_LIBDIR});
    return run_program(program, args, dir, env);
  }
  bool Exists(const std::string &name, bool directory) {
    struct stat st;
    if (stat((dir + "/" + name).c_str(), &st) != 0) return false;
    return directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  }
};

TEST_F(HostRun, ExitCodes) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *frames;
    int code;
    const char *inErr;  // a line the run must print on standard error
  };
  const Case cases[] = {
      {"help", {"--help"}, nullptr, 0, "usage:"},
      {"unknown option", {"--bogus"}, nullptr, 2, "unknown option: --bogus"},
      {"no ROM", {}, nullptr, 1, "You must legally own a copy of Quirn Quartet + Quirn Vale."},
      {"wrong ROM", {wrongRom}, nullptr, 65, "This file does not match any known dump"},
      {"good ROM, three frames", {rom}, "3", 0, "exit: RUN_FRAMES reached after 3 frames"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun r = Run(c.args, {{"KESTRIX_RUN_FRAMES", c.frames}});
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
  }
}

TEST_F(HostRun, WrongRomVerdictNamesTheFile) {
  ProgramRun r = Run({wrongRom});
  ASSERT_EQ(r.exitCode, 65);
  std::vector<uint8_t> other = backdrop_cart(0x7C00);
  // The verdict names the digest of the refused file and the dump this build expects.
  EXPECT_NE(r.err.find("its SHA-256 is " + backdrop_cart_sha256(other)), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(sha), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("entering main loop"), std::string::npos) << "a refused ROM must not start the machine";
  // One verdict, and no word of going on with the file that is then refused.
  size_t first = r.err.find("does not match any known dump");
  EXPECT_EQ(r.err.find("does not match any known dump", first + 1), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("continuing anyway"), std::string::npos) << r.err;
}

// A build without configured digests says that, not that the user's file is wrong.
TEST_F(HostRun, PlaceholderDigestsSayNoDumpIsConfigured) {
  ProgramRun r = run_program(program, {rom}, dir,
                             {{"KXTEST_ROM_SHA256", std::string(64, '0').c_str()}, {"KXTEST_ROM_CRC32", "00000000"},
                              {"KESTRIX_NO_DIALOGS", "1"}, {"SDL_AUDIO_DRIVER", "dummy"},
                              {"LD_LIBRARY_PATH", KESTRIX_SDL3_LIBDIR}});
  EXPECT_EQ(r.exitCode, 65) << r.err;
  EXPECT_NE(r.err.find("no cartridge digest configured yet"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(sha), std::string::npos) << "the file's own digest, to configure with: " << r.err;
}

// A battery save that cannot be written at the end says why, shows it (here, without dialogs, as
// the box's line on standard error) and ends the run with exit code 4.
TEST_F(HostRun, UnwritableBatterySaveEndsWithItsExitCode) {
  ASSERT_EQ(system(("mkdir -p '" + dir + "/xdg-data/kestrix' && echo x > '" + dir + "/xdg-data/kestrix/saves'").c_str()),
            0);
  ProgramRun r = Run({rom}, {{"KESTRIX_RUN_FRAMES", "2"}});
  EXPECT_EQ(r.exitCode, 4) << r.err;
  const std::string why = std::string("Unable to write saves/save.srm.tmp: ") + strerror(ENOTDIR);
  EXPECT_NE(r.err.find(why + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Battery save not written: "), std::string::npos) << r.err;
  // Once the directory can be written, the same run ends normally.
  ASSERT_EQ(remove((dir + "/xdg-data/kestrix/saves").c_str()), 0);
  r = Run({rom}, {{"KESTRIX_RUN_FRAMES", "2"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(HostRun, FirstRunCreatesItsFiles) {
  // Settings and saves live in the user's directories (run_program points them into dir).
  const std::string config = "xdg-config/kestrix/", data = "xdg-data/kestrix/";
  ASSERT_FALSE(Exists(config + "config.ini", false));
  ProgramRun r = Run({rom}, {{"KESTRIX_RUN_FRAMES", "2"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("[config.ini] Generated " + dir + "/" + config + "config.ini"), std::string::npos) << r.out;
  EXPECT_TRUE(Exists(config + "config.ini", false));
  EXPECT_TRUE(Exists(config + "keybinds.ini", false));
  EXPECT_TRUE(Exists(data + "saves", true));
  EXPECT_TRUE(Exists(data + "rom.cfg", false));
  // Nothing lands beside the executable any more.
  EXPECT_FALSE(Exists("config.ini", false));
  EXPECT_FALSE(Exists("keybinds.ini", false));
  EXPECT_FALSE(Exists("saves", true));

  // The generated file is the built-in default and reads back without a single diagnostic.
  std::string text;
  ASSERT_TRUE(read_file(dir + "/" + config + "config.ini", &text));
  char expected[16384];
  size_t n = ConfigDefaultText(false, expected, sizeof(expected));
  ASSERT_GT(n, 0u);
  EXPECT_EQ(text, std::string(expected, n));
  testing::internal::CaptureStderr();
  ParseConfigFile((dir + "/" + config + "config.ini").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ConfigResetAll();

  // A second run keeps the file as it is.
  ASSERT_TRUE(write_file(dir + "/" + config + "config.ini", std::vector<unsigned char>{'#', '\n'}));
  r = Run({rom}, {{"KESTRIX_RUN_FRAMES", "1"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(read_file(dir + "/" + config + "config.ini", &text));
  EXPECT_EQ(text, "#\n");
}

// Files that an older version kept beside the executable (where "rm -rf build" deleted them) move
// to the user's directories once and are used from there.
TEST_F(HostRun, UserFilesBesideTheExecutableMoveOnce) {
  ASSERT_TRUE(write_file(dir + "/config.ini", std::vector<unsigned char>{'[', 'S', 'o', 'u', 'n', 'd', ']', '\n'}));
  ASSERT_EQ(mkdir((dir + "/saves").c_str(), 0777), 0);
  ASSERT_TRUE(write_file(dir + "/saves/save.srm", std::vector<unsigned char>(8, 0x5A)));
  ASSERT_TRUE(write_file(dir + "/rom.cfg", std::vector<unsigned char>{'/', 'x', '\n'}));
  ProgramRun r = Run({rom}, {{"KESTRIX_RUN_FRAMES", "1"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char *moved : {"config.ini", "saves", "rom.cfg"}) {
    SCOPED_TRACE(moved);
    EXPECT_FALSE(Exists(moved, !strcmp(moved, "saves")));
    EXPECT_NE(r.err.find(std::string("[Launcher] Moved '") + dir + "/" + moved + "'"), std::string::npos) << r.err;
  }
  std::string text;
  ASSERT_TRUE(read_file(dir + "/xdg-data/kestrix/saves/save.srm", &text));
  // The moved battery RAM was read at start-up and written back at the end (the cartridge's RAM is
  // larger than the 8 bytes; the rest reads as zeros).
  EXPECT_TRUE(text.size() >= 8 && text.compare(0, 8, std::string(8, 'Z')) == 0) << text.size();
  ASSERT_TRUE(read_file(dir + "/xdg-config/kestrix/config.ini", &text));
  EXPECT_EQ(text.rfind("[Sound]\n", 0), 0u) << text;

  // A second old file does not replace the one in use; it is named and left alone.
  ASSERT_TRUE(write_file(dir + "/config.ini", std::vector<unsigned char>{'#', '\n'}));
  r = Run({rom}, {{"KESTRIX_RUN_FRAMES", "1"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("Not using '" + dir + "/config.ini' beside the executable"), std::string::npos) << r.err;
  EXPECT_TRUE(Exists("config.ini", false));
}

// A configuration file that --config names is read where it is, even when it is the old file
// beside the executable, and a relative name means the directory the program was started in.
TEST_F(HostRun, ConfigNamedOnTheCommandLineIsReadInPlace) {
  const std::string text = "[Sound]\nAudioFreq = 22050\n";
  ASSERT_TRUE(write_file(dir + "/config.ini", std::vector<unsigned char>(text.begin(), text.end())));
  for (const std::string &named : {std::string("config.ini"), dir + "/config.ini"}) {
    SCOPED_TRACE(named);
    ProgramRun r = Run({"--config", named, rom}, {{"KESTRIX_RUN_FRAMES", "1"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Exists("config.ini", false)) << "the named file stays beside the executable";
    EXPECT_NE(r.err.find("freq=22050"), std::string::npos) << r.err;
  }
}

// --launcher, --no-launcher and --script, as a user would meet them without a display for dialogs.
TEST_F(HostRun, CommandLineSwitchesDoWhatTheUsageSays) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int code;
    const char *inErr;
  };
  const Case cases[] = {
      {"--no-launcher without a ROM never opens the picker", {"--no-launcher"}, 1,
       "--no-launcher: the file picker stays closed"},
      {"--launcher asks for the file even with one named", {"--launcher", "ROM"}, 1, "No ROM selected"},
      {"a missing script fails the run", {"--script", "no-such-script.txt", "ROM"}, 3, "script: cannot open"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(a == "ROM" ? rom : a);
    ProgramRun r = Run(args, {{"KESTRIX_RUN_FRAMES", "2"}});
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("first frame simulated"), std::string::npos) << r.err;
  }
}

// Closing the terminal (SIGHUP) ends the run as SIGTERM does: through the orderly shutdown, exit 0.
// Started with --paused, no frame runs before the signal.
TEST_F(HostRun, HangupAndTerminateEndTheRunInOrder) {
  const char *kScript =
      "\"$0\" --paused \"$1\" >run.out 2>run.err & pid=$!\n"
      "i=0; while [ $i -lt 400 ] && ! grep -q 'entering main loop' run.err; do sleep 0.05; i=$((i+1)); done\n"
      "sleep 0.3; kill -$2 $pid; wait $pid; code=$?; cat run.err >&2; exit $code\n";
  struct Case { const char *signal, *reason; } cases[] = {
      {"HUP", "exit: SIGHUP (terminal closed) after 0 frames"},
      {"TERM", "exit: SDL_QUIT event after 0 frames"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.signal);
    std::vector<std::pair<std::string, const char *>> env = {
        {"KXTEST_ROM_SHA256", sha.c_str()}, {"KXTEST_ROM_CRC32", crc.c_str()}, {"KESTRIX_NO_DIALOGS", "1"},
        {"SDL_AUDIO_DRIVER", "dummy"}, {"LD_LIBRARY_PATH", KESTRIX_SDL3_LIBDIR}};
    ProgramRun r = run_program("/bin/sh", {"-c", kScript, program, rom, c.signal}, dir, env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Started paused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

// KESTRIX_CRASH_TEST rehearses both ends of a run gone wrong on the 120th loop pass: "die" goes
// through the fatal-error exit (report with the fatal line and a copy, no minidump), any other value
// through the fault handler as a write to address 0 (minidump, report, copy, death by SIGSEGV).
TEST_F(HostRun, CrashDrillWritesTheReports) {
  struct Case { const char *mode; int code; bool minidump; const char *reason; };
  const Case cases[] = {
      {"die", 1, false, "atexit"},
      {"1", 128 + 11, true, "seh"},
  };
  const std::string data = dir + "/xdg-data/kestrix";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    remove_tree(data);
    ProgramRun r = Run({rom}, {{"KESTRIX_CRASH_TEST", c.mode}});
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_NE(r.err.find(std::string("KESTRIX_CRASH_TEST firing (mode=") + c.mode + ")"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[post_mortem] crash report preserved: ./crash_report_"), std::string::npos) << r.err;
    std::string text;
    ASSERT_TRUE(read_file(data + "/last_run_report.json", &text));
    Json j;
    ASSERT_TRUE(ParseJson(text, &j)) << text.substr(0, 1000);
    EXPECT_EQ(j["reason"].text, c.reason);
    if (c.minidump) {
      EXPECT_EQ(j["seh"]["access"].text, "write");
      EXPECT_EQ(j["seh"]["fault_addr"].number, 0);
    } else {
      EXPECT_EQ(j["fatal"].text, "KESTRIX_CRASH_TEST=die drill");
    }
    EXPECT_EQ(Exists("xdg-data/kestrix/" + std::string("last_run_report.json"), false), true);
    bool dump = false;
    if (DIR *d = opendir(data.c_str())) {
      while (dirent *e = readdir(d)) dump |= std::string(e->d_name).rfind("crash_minidump_", 0) == 0;
      closedir(d);
    }
    EXPECT_EQ(dump, c.minidump);
  }
}

static bool ReadPpm(const std::string &path, int *w, int *h, std::vector<uint32_t> *pixels) {
  std::string data;
  if (!read_file(path, &data)) return false;
  int maxval = 0, consumed = 0;
  if (sscanf(data.c_str(), "P6\n%d %d\n%d\n%n", w, h, &maxval, &consumed) != 3 || maxval != 255) return false;
  size_t need = (size_t)*w * *h * 3;
  if (data.size() != consumed + need) return false;
  pixels->resize((size_t)*w * *h);
  const unsigned char *p = (const unsigned char *)data.data() + consumed;
  for (size_t i = 0; i < pixels->size(); i++) (*pixels)[i] = (uint32_t)p[3 * i] << 16 | p[3 * i + 1] << 8 | p[3 * i + 2];
  return true;
}

TEST_F(HostRun, CapturedFrameEqualsHeadlessPicture) {
  const int frame = 6;
  std::string shot = dir + "/shot.ppm";
  ProgramRun r = Run({rom}, {{"KESTRIX_RUN_FRAMES", "8"}, {"KESTRIX_SCREENSHOT", shot.c_str()},
                             {"KESTRIX_SCREENSHOT_FRAME", "6"}});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("screenshot: wrote " + shot + " (256x224) at frame 6"), std::string::npos) << r.err;
  int w = 0, h = 0;
  std::vector<uint32_t> host;
  ASSERT_TRUE(ReadPpm(shot, &w, &h, &host));
  ASSERT_EQ(w, kHeadlessWidth);
  ASSERT_EQ(h, kHeadlessHeight);

  std::string error;
  ASSERT_TRUE(headless_load_image(image.data(), image.size(), &error)) << error;
  HeadlessOptions options;
  options.frames = frame;
  headless_run(options);
  const uint32_t *expected = headless_pixels();
  int differing = 0;
  for (int i = 0; i < w * h; i++) differing += host[i] != (expected[i] & 0xFFFFFF);
  EXPECT_EQ(differing, 0);
  // The backdrop is full red (BGR15 $001F at full brightness), so the capture is not a blank frame.
  EXPECT_EQ(host[(size_t)100 * w + 128] & 0xFF0000, 0xFF0000u) << std::hex << host[(size_t)100 * w + 128];
}

TEST_F(HostRun, AbortPrintsTheCrashReportAndExitsWith128PlusSignal) {
  ProgramRun r = Run({rom}, {{"KESTRIX_RUN_FRAMES", "10"}, {"KXTEST_ABORT_FRAME", "3"}});
  EXPECT_EQ(r.exitCode, 128 + 6);  // SIGABRT is 6 on Linux
  EXPECT_NE(r.err.find("\n*** CRASH (signal 6) in recomp func: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  CpuState: A="), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Recomp call stack ("), std::string::npos) << r.err;
  // The frames before the abort ran: the breadcrumbs logged before the crash reached the log.
  EXPECT_NE(r.err.find("first frame simulated"), std::string::npos) << r.err;
}

}  // namespace

namespace {

TEST_F(HostRun, FaultPrintsTheReportAndEndsByTheSignal) {
  ProgramRun r = Run({rom}, {{"KESTRIX_RUN_FRAMES", "10"}, {"KXTEST_FAULT_FRAME", "2"}});
  EXPECT_EQ(r.exitCode, 128 + 11);  // the default action of SIGSEGV ends the process
  EXPECT_NE(r.err.find("\n*** FATAL SIGNAL SIGSEGV (11) at 0x0000000000000000, last recomp func: "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("    access violation at 0x0000000000000000\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  CpuState: A="), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Recomp call stack ("), std::string::npos) << r.err;
}

TEST_F(HostRun, UnloadableRomDiesWithItsMessage) {
  // A file that is the expected dump by its digest but too small to be a cartridge.
  std::vector<uint8_t> tiny(0x4000, 0xEA);
  sha = backdrop_cart_sha256(tiny);
  crc = backdrop_cart_crc32(tiny);
  std::string path = dir + "/tiny.sfc";
  ASSERT_TRUE(write_file(path, std::vector<unsigned char>(tiny.begin(), tiny.end())));
  ProgramRun r = Run({path}, {{"KESTRIX_RUN_FRAMES", "1"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Error: unable to load rom\n"), std::string::npos) << r.err;
}

TEST_F(HostRun, RefusedResumeStateIsKept) {
  // This title refuses every snapshot, so the file is neither loaded nor deleted.
  std::string state = dir + "/resume.state";
  ASSERT_TRUE(write_file(state, std::vector<unsigned char>(64, 0x5A)));
  ProgramRun r = Run({"--resume-state", state, rom}, {{"KESTRIX_RUN_FRAMES", "1"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("resume state FAILED to load (kept): " + state), std::string::npos) << r.err;
  EXPECT_TRUE(Exists("resume.state", false));
}

}  // namespace
