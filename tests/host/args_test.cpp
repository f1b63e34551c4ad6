// tests/host/args_test.cpp: command line in, exit code, messages, compacted vector and paths out.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/host_args.h"

namespace {

// The option block of the usage text, copied here so that each case can compare stderr byte for
// byte against what the parser prints.
const char kOptions[] =
    "  <rom>                 ROM to run. Optional: the launcher or a\n"
    "                        cached rom.cfg supplies one otherwise.\n"
    "  --rom <path>          the same thing under a flag, for callers\n"
    "                        that build a command line programmatically.\n"
    "  --no-launcher         boot straight into the game.\n"
    "  --launcher            force the launcher even with a ROM given.\n"
    "  --config <path>       use this config.ini instead of the one in\n"
    "                        the user's settings directory.\n"
    "  --expose-coverage-mod show the optional Coverage Capture mod.\n"
    "  --coverage-capture=on|off override capture for this run.\n"
    "  --paused              start paused.\n"
    "  --script <path>       run an input script.\n"
    "  --framedump <dir>     write frames to this directory.\n"
    "  --resume-state <path> load this save state before the first frame,\n"
    "                        then delete it (the in-game launcher's restart).\n"
    "  --help, -h            this message.\n";

// The second block, covering cartridge checks, exit codes and environment switches. Usage puts it
// after kOptions in every expected text.
const char kMore[] =
    "\n"
    "Cartridge checks (answered before anything else starts):\n"
    "  --verify-rom <rom>    exit 0 when the file is the dump this build\n"
    "                        starts, 65 when it is not.\n"
    "  --prepare-rom <rom>   the same check with progress lines.\n"
    "\n"
    "Exit codes:\n"
    "  0    normal end, or --help\n"
    "  1    start-up failure (no ROM chosen, SDL, window, renderer, audio)\n"
    "  2    bad arguments\n"
    "  3    the input script failed or could not be read\n"
    "  4    the battery save could not be written at exit (the reason is\n"
    "       shown; the previous save file is kept)\n"
    "  65   the ROM is not the expected dump\n"
    "  42, 43  developer halts (write-log watch, bad program bank trap)\n"
    "  128+N   ended by signal N after a crash report\n"
    "\n"
    "Environment:\n"
    "  KESTRIX_NO_DIALOGS=1          never show a dialog (unattended runs)\n"
    "  KESTRIX_RUN_FRAMES=N          end after N frames\n"
    "  KESTRIX_SCREENSHOT=FILE       write frame KESTRIX_SCREENSHOT_FRAME as PPM\n"
    "  KESTRIX_STATE_TRACE=FILE      per-frame CPU and work-RAM trace (CSV)\n"
    "  KESTRIX_FRAME_TIMING=FILE     per-frame timing (CSV)\n"
    "  KESTRIX_HOST_PROFILE=1        per-stage timing in the log\n"
    "  KESTRIX_OSD_FPS=1             frame rate on screen\n"
    "  KESTRIX_KEYMAP_DUMP=1         print the hotkeys in force\n"
    "  XDG_CONFIG_HOME               settings in $XDG_CONFIG_HOME/kestrix\n"
    "                                (default ~/.config/kestrix)\n"
    "  XDG_DATA_HOME                 saves and rom.cfg in $XDG_DATA_HOME/kestrix\n"
    "                                (default ~/.local/share/kestrix)\n"
    "  SDL_AUDIO_DRIVER, SDL_VIDEO_DRIVER  choose SDL's drivers\n";

// The extra text handed to kestrix_host_args_process. The table expects it after the usage only
// for --help and unknown options. A missing path, a bad coverage value, conflicting launcher flags
// and an empty program name all print the usage without it.
const char kExtra[] = "EXTRA\n";

// Builds the expected usage text. For example, Usage("prog", false) begins "usage: prog [options]
// [<rom>]\n\n", then both blocks follow with nothing after the environment list.
std::string Usage(const std::string &prog, bool extra) {
  return "usage: " + prog + " [options] [<rom>]\n\n" + kOptions + kMore + (extra ? kExtra : "");
}

// The usage is where a new user learns how to check a dump, what an exit code means and which
// switches run the program unattended.
TEST(HostArgs, UsageNamesTheChecksExitCodesAndSwitches) {
  // The usage goes to stderr, so it is captured there. A nullptr extra text adds nothing after the
  // environment block.
  testing::internal::CaptureStderr();
  kestrix_host_args_usage("prog", nullptr);
  std::string text = testing::internal::GetCapturedStderr();
  // Each exit-code needle starts at a line break and ends with a space. A digit inside another
  // line or number therefore cannot satisfy it.
  for (const char *needle : {"--verify-rom <rom>", "--prepare-rom <rom>", "\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ",
                             "\n  65 ", "KESTRIX_NO_DIALOGS", "KESTRIX_RUN_FRAMES", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
}

// Stored paths are made absolute against the current directory, so "x.sfc" is expected as
// <cwd>/x.sfc.
std::string Abs(const std::string &rel) { return (std::filesystem::current_path() / rel).string(); }

// One row of the table holds five things. They are the argv given, the expected return (-1 in
// every row that parses), the exact stderr text, the argv left after compaction, and an optional
// check on the parsed struct.
struct ArgsCase {
  const char *name;
  std::vector<const char *> argv;
  int code;
  std::string err;
  std::vector<std::string> left;  // the vector after the call, program name first
  std::function<void(const HostArgs &)> check;
};

TEST(HostArgs, Table) {
  // Order and precedence matter here. A -h anywhere wins over the conflicting launcher flags. A
  // bad coverage value stops the parse before --bogus is reported. --rom beats an earlier
  // positional ROM with a note unless both name the same file. An empty program name shows
  // "<game>" in the usage.
  const ArgsCase cases[] = {
      {"--help prints the usage and exits 0", {"prog", "--help"}, 0, Usage("prog", true), {"prog"}, nullptr},
      {"-h wins over conflicting launcher flags", {"prog", "--launcher", "-h", "--no-launcher"}, 0, Usage("prog", true),
       {"prog"}, nullptr},
      {"--rom without a path", {"prog", "--rom"}, 2, "--rom requires a path\n\n" + Usage("prog", false), {}, nullptr},
      {"--resume-state without a path", {"prog", "x.sfc", "--resume-state"}, 2,
       "--resume-state requires a path\n\n" + Usage("prog", false), {}, nullptr},
      {"coverage value other than on or off", {"prog", "--coverage-capture=yes", "--bogus"}, 2,
       "--coverage-capture requires on or off\n", {}, nullptr},
      {"launcher flags together", {"prog", "--launcher", "--no-launcher"}, 2,
       "--launcher and --no-launcher are mutually exclusive\n\n" + Usage("prog", false), {"prog"}, nullptr},
      {"unknown option", {"prog", "game.sfc", "--bogus"}, 2, "unknown option: --bogus\n\n" + Usage("prog", true),
       {"prog", "--bogus"}, nullptr},
      {"a double dash is an unknown option too", {"prog", "--"}, 2, "unknown option: --\n\n" + Usage("prog", true),
       {"prog", "--"}, nullptr},
      {"second positional ignored, lone dash and empty pass", {"prog", "a.sfc", "b.sfc", "-", ""}, -1, "",
       {"prog", "b.sfc", "-", ""},
       [](const HostArgs &a) {
         // Only the first positional becomes the ROM, and it is kept in the struct's own rom_buf.
         // The second positional, a lone dash and an empty string stay in argv.
         EXPECT_STREQ(a.rom, Abs("a.sfc").c_str());
         EXPECT_EQ(a.rom, a.rom_buf);
       }},
      {"--rom overrides the positional ROM", {"prog", "y.sfc", "--rom", "x.sfc"}, -1,
       "note: --rom x.sfc overrides the positional ROM y.sfc\n", {"prog"},
       [](const HostArgs &a) { EXPECT_STREQ(a.rom, Abs("x.sfc").c_str()); }},
      {"same ROM twice says nothing", {"prog", "x.sfc", "--rom", "x.sfc"}, -1, "", {"prog"}, nullptr},
      {"every path and flag",
       {"prog", "--config", "c.ini", "--script", "s.txt", "--framedump", "frames", "--resume-state", "r.state",
        "--paused", "--expose-coverage-mod", "--coverage-capture=off", "--no-launcher"},
       -1, "", {"prog"},
       [](const HostArgs &a) {
         // Without a ROM, rom stays null. --coverage-capture=off stores 0, while "on" stores 1 and
         // no flag leaves -1.
         EXPECT_EQ(a.rom, nullptr);
         EXPECT_STREQ(a.config, Abs("c.ini").c_str());
         EXPECT_STREQ(a.script, Abs("s.txt").c_str());
         EXPECT_STREQ(a.framedump, Abs("frames").c_str());
         EXPECT_STREQ(a.resume_state, Abs("r.state").c_str());
         EXPECT_EQ(a.paused, 1);
         EXPECT_EQ(a.expose_coverage_mod, 1);
         EXPECT_EQ(a.coverage_capture, 0);
         EXPECT_EQ(a.no_launcher, 1);
         EXPECT_EQ(a.launcher, 0);
         EXPECT_EQ(a.help, 0);
       }},
      {"coverage on; nothing given leaves -1 elsewhere", {"prog", "--coverage-capture=on"}, -1, "", {"prog"},
       [](const HostArgs &a) { EXPECT_EQ(a.coverage_capture, 1); }},
      {"no coverage flag", {"prog"}, -1, "", {"prog"}, [](const HostArgs &a) { EXPECT_EQ(a.coverage_capture, -1); }},
      {"empty program name", {"", "--rom"}, 2, "--rom requires a path\n\n" + Usage("<game>", false), {}, nullptr},
  };
  for (const ArgsCase &c : cases) {
    SCOPED_TRACE(c.name);
    // The parser takes char ** and rewrites the entries. The owned strings give it writable
    // storage that string literals cannot.
    std::vector<std::string> storage(c.argv.begin(), c.argv.end());
    std::vector<char *> argv;
    for (std::string &s : storage) argv.push_back(s.data());
    // This mirrors main's argv, where argv[argc] is null. The check below confirms the terminator
    // moves with the compaction.
    argv.push_back(nullptr);
    int argc = int(c.argv.size());
    HostArgs args;
    testing::internal::CaptureStderr();
    // The call returns the exit code, or -1 to go on. argc shrinks to the number of entries left
    // in argv.
    int code = kestrix_host_args_process(&argc, argv.data(), &args, kExtra);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(code, c.code);
    // An empty expected vector skips the leftover check. The error rows that stop early use this.
    if (!c.left.empty()) {
      std::vector<std::string> left;
      for (int i = 0; i < argc; i++) left.push_back(argv[i]);
      EXPECT_EQ(left, c.left);
      EXPECT_EQ(argv[argc], nullptr);
    }
    if (c.check) c.check(args);
  }
}

// A null entry inside argv is passed over, not taken as the end. Here argc is 3 with a null in
// slot 1.
TEST(HostArgs, NullEntriesAreSkipped) {
  std::string prog = "prog", rom = "z.sfc";
  char *argv[] = {prog.data(), nullptr, rom.data(), nullptr};
  int argc = 3;
  HostArgs args;
  // The call returns true on success. The null entry and the consumed ROM both leave argv, so argc
  // goes from 3 to 1.
  ASSERT_TRUE(kestrix_host_args_parse(&argc, argv, &args));
  EXPECT_EQ(argc, 1);
  EXPECT_STREQ(args.rom, Abs("z.sfc").c_str());
}

// With argc 1 there is nothing to check and the call succeeds. With "-x" it fails and prints the
// usage under the given program name, with no extra text because nullptr is passed.
TEST(HostArgs, RejectUnknownWithFewArguments) {
  std::string prog = "prog";
  char *argv[] = {prog.data(), nullptr};
  EXPECT_TRUE(kestrix_host_args_reject_unknown(1, argv, nullptr, nullptr));
  std::string opt = "-x";
  char *argv2[] = {prog.data(), opt.data(), nullptr};
  testing::internal::CaptureStderr();
  EXPECT_FALSE(kestrix_host_args_reject_unknown(2, argv2, "other", nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unknown option: -x\n\n" + Usage("other", false));
}

}  // namespace
