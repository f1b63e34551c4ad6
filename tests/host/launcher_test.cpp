// tests/host/launcher_test.cpp: "rom.cfg", the ROM resolvers with a scripted picker and message box,
// the verifiers, the anchoring of the working directory, and the relaunch.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/config_test_util.h"
#include "host/host_paths.h"
#include "host/host_relaunch.h"
#include "host/launcher.h"
#include "host/launcher_cache.h"

namespace {

// The relaunch test starts this very program again; the child writes the arguments it received to
// the file named here and ends before the tests run.
const char kEchoVar[] = "KESTRIX_TEST_RELAUNCH_ECHO";
// Runs during static initialisation, before any test, and does work only when the parent's
// variable is set. It copies the child's arguments after argv[0] from the NUL-separated
// /proc/self/cmdline, then _exit ends the child without running gtest or static destructors.
const int s_echo = [] {
  const char *out = getenv(kEchoVar);
  if (!out) return 0;
  std::string cmdline = ReadText("/proc/self/cmdline");
  std::string args;
  // The first NUL ends argv[0], so everything after it is the relaunched arguments.
  size_t first = cmdline.find('\0');
  if (first != std::string::npos) args = cmdline.substr(first + 1);
  WriteText(std::string(out) + ".tmp", args);
  // Writing a temporary file and renaming it means the parent, which polls for the final name,
  // never reads a half-written file.
  std::filesystem::rename(std::string(out) + ".tmp", out);
  _exit(0);
}();

// SHA-256 of "abc" (FIPS 180-2, appendix B.1) and its CRC-32 (the check value of "abc").
const char kAbcSha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const uint32_t kAbcCrc32 = 0x352441C2;

// ---- the scripted picker and box ----

std::vector<std::string> s_picks;
// Counts every call to the picker, cancelled ones included, which is what pickerCalls checks.
size_t s_pickCount;
std::vector<std::string> s_boxes;

// Hands back the next scripted path, or reports a cancel once the script runs out.
bool ScriptedPick(char *buffer, size_t capacity) {
  if (s_pickCount >= s_picks.size()) {
    s_pickCount++;
    return false;  // cancelled
  }
  snprintf(buffer, capacity, "%s", s_picks[s_pickCount++].c_str());
  return true;
}
// Keeps each box as "caption|text", so tests can split the caption off at the first '|'.
void RecordBox(const char *caption, const char *text) { s_boxes.push_back(std::string(caption) + "|" + text); }

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    right_ = dir_.file("right.sfc");
    wrong_ = dir_.file("wrong.sfc");
    empty_ = dir_.file("empty.sfc");
    missing_ = dir_.file("gone.sfc");
    zip_ = dir_.file("game.zip");
    WriteText(right_, "abc");
    WriteText(wrong_, "abd");
    WriteText(empty_, "");
    WriteText(zip_, std::string("PK\x03\x04rest", 8));
    cache_ = dir_.file("rom.cfg");
    // The ROM cache is redirected into the temporary directory, so a real rom.cfg is never read or
    // written.
    kestrix_rom_cache_override_path(cache_.c_str());
    s_picks.clear();
    s_pickCount = 0;
    s_boxes.clear();
    kestrix_launcher_set_ui(ScriptedPick, RecordBox);
  }
  void TearDown() override {
    kestrix_rom_cache_override_path(nullptr);
    kestrix_launcher_set_ui(nullptr, nullptr);
  }
  TempDir dir_;
  std::string right_, wrong_, empty_, missing_, zip_, cache_;
};

// Only the first line counts, with CR and LF removed. An empty first line or a missing file reads
// as false and also empties the caller's buffer. A write refuses null or empty text without
// creating the file, and a read keeps at most capacity - 1 characters.
TEST_F(LauncherTest, CacheReadAndWrite) {
  struct Case { const char *name; const char *content; bool ok; const char *want; };
  const Case cases[] = {
      {"empty first line", "\n/x/rom.sfc\n", false, ""},
      {"only a CR", "\r\n", false, ""},
      {"CRLF removed", "/x/rom.sfc\r\n", true, "/x/rom.sfc"},
      {"first line only", "/a.sfc\n/b.sfc\n", true, "/a.sfc"},
      {"no newline", "/a.sfc", true, "/a.sfc"},
      {"missing file", nullptr, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(cache_);
    if (c.content) WriteText(cache_, c.content);
    char buf[256] = "junk";
    EXPECT_EQ(kestrix_rom_cache_read(buf, sizeof(buf)), c.ok);
    EXPECT_STREQ(buf, c.want);
  }
  std::filesystem::remove(cache_);
  EXPECT_FALSE(kestrix_rom_cache_write(nullptr));
  EXPECT_FALSE(kestrix_rom_cache_write(""));
  EXPECT_FALSE(FileExists(cache_));
  EXPECT_TRUE(kestrix_rom_cache_write("/games/quirn.sfc"));
  EXPECT_EQ(ReadText(cache_), "/games/quirn.sfc\n");
  char small[6];
  EXPECT_TRUE(kestrix_rom_cache_read(small, sizeof(small)));
  EXPECT_STREQ(small, "/game");  // cut to the caller's capacity
}

enum Src { kNone, kRight, kWrong, kEmpty, kMissing, kZip };

struct ResolveCase {
  const char *name;
  Src argument;
  Src cached;
  std::vector<Src> picks;
  bool ok;
  Src chosen;
  std::vector<std::string> boxCaptions;
  Src cachedAfter;  // kNone: no rom.cfg afterwards
  size_t pickerCalls;
};

// A path on the command line goes before the cache; it is remembered only if it verifies, and a
// wrong one is loaded with a warning. A verified cached path is taken without asking, and a cached
// missing file goes to the picker with no box. Every wrong, empty or archive file shows a box and
// asks again, and a cancel fails and leaves the cache as it was.
TEST_F(LauncherTest, ResolveByIdentity) {
  auto path = [&](Src s) -> std::string {
    switch (s) {
      case kRight: return right_;
      case kWrong: return wrong_;
      case kEmpty: return empty_;
      case kMissing: return missing_;
      case kZip: return zip_;
      default: return "";
    }
  };
  const ResolveCase cases[] = {
      {"right ROM on the command line is remembered", kRight, kNone, {}, true, kRight, {}, kRight, 0},
      {"wrong ROM on the command line is taken but not remembered", kWrong, kRight, {}, true, kWrong, {}, kRight, 0},
      {"remembered ROM is taken without asking", kNone, kRight, {}, true, kRight, {}, kRight, 0},
      {"remembered ROM deleted: picker without a box", kNone, kMissing, {kRight}, true, kRight, {}, kRight, 1},
      {"wrong file then right file", kNone, kNone, {kWrong, kRight}, true, kRight, {"ROM not recognized"}, kRight, 2},
      {"remembered wrong ROM is refused with a box", kNone, kWrong, {kRight}, true, kRight, {"ROM not recognized"}, kRight, 1},
      {"archive and empty file boxes", kNone, kNone, {kZip, kEmpty, kRight}, true, kRight,
       {"Archive, not a ROM", "ROM unreadable"}, kRight, 3},
      {"cancel", kNone, kWrong, {}, false, kNone, {"ROM not recognized"}, kWrong, 1},
  };
  // The first field is the SHA-256 of "abc", so only right.sfc matches.
  LauncherIdentity id = {kAbcSha256, nullptr, 0, "Quirn Quartet", nullptr};
  for (const ResolveCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(cache_);
    if (c.cached != kNone) WriteText(cache_, path(c.cached) + "\n");
    s_picks.clear();
    for (Src s : c.picks) s_picks.push_back(path(s));
    s_pickCount = 0;
    s_boxes.clear();
    std::string prog = "prog", arg = path(c.argument);
    // When the row has no argument, argc is 1, so the empty argv[1] is never read.
    char *argv[] = {prog.data(), arg.data(), nullptr};
    // Prefilled with junk so the check below proves the resolver writes the buffer, even with an
    // empty path on failure.
    char buf[1024] = "junk";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = kestrix_launcher_resolve_rom_identity(c.argument == kNone ? 1 : 2, argv, buf, sizeof(buf), &id);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(buf, path(c.chosen));
    EXPECT_EQ(out, c.ok ? "[Launcher] ROM: " + path(c.chosen) + "\n" : "");
    if (!c.ok) {
      EXPECT_TRUE(err.ends_with("[Launcher] No ROM selected - exiting.\n")) << err;
    }
    if (c.argument == kWrong) {
      EXPECT_NE(err.find("[Launcher] ROM not recognized: '" + wrong_ + "'\n"), std::string::npos) << err;
      EXPECT_NE(err.find("[Launcher] Warning: continuing anyway with an unverified ROM\n"), std::string::npos) << err;
    }
    std::vector<std::string> captions;
    for (const std::string &b : s_boxes) captions.push_back(b.substr(0, b.find('|')));
    EXPECT_EQ(captions, c.boxCaptions);
    // Every box ends with the same request to pick the correct file.
    for (const std::string &b : s_boxes) EXPECT_TRUE(b.ends_with("\n\nPlease select the correct ROM file.")) << b;
    if (c.cachedAfter == kNone) {
      EXPECT_FALSE(FileExists(cache_));
    } else {
      EXPECT_EQ(ReadText(cache_), path(c.cachedAfter) + "\n");
    }
    EXPECT_EQ(s_pickCount, c.pickerCalls);
  }
}

TEST(LauncherAdvice, TitleTextOrTheBuiltInSentence) {
  const char kBuiltIn[] =
      "Headered (.smc) and headerless (.sfc) copies of the right dump both work; renaming a file does not change "
      "which dump it is.";
  EXPECT_STREQ(kestrix_launcher_advice(nullptr), kBuiltIn);
  EXPECT_STREQ(kestrix_launcher_advice(""), kBuiltIn);
  EXPECT_STREQ(kestrix_launcher_advice("Use the USA dump."), "Use the USA dump.");
}

TEST_F(LauncherTest, NonInteractivePickerEndsTheLoop) {
  // With dialogs switched off the system picker answers "cancelled", so the loop cannot spin.
  kestrix_launcher_set_ui(nullptr, RecordBox);
  setenv("KESTRIX_NO_DIALOGS", "1", 1);
  LauncherIdentity id = {kAbcSha256, nullptr, 0, "Quirn Quartet", nullptr};
  std::string prog = "prog";
  char *argv[] = {prog.data(), nullptr};
  char buf[1024];
  testing::internal::CaptureStderr();
  EXPECT_FALSE(kestrix_launcher_resolve_rom_identity(1, argv, buf, sizeof(buf), &id));
  EXPECT_TRUE(testing::internal::GetCapturedStderr().ends_with("[Launcher] No ROM selected - exiting.\n"));
  EXPECT_STREQ(buf, "");
}

// Without a display the system picker cannot be shown at all: the end says so rather than that the
// user chose nothing.
TEST_F(LauncherTest, PickerThatCannotBeShownIsNamedAsTheReason) {
  kestrix_launcher_set_ui(nullptr, RecordBox);
  unsetenv("KESTRIX_NO_DIALOGS");
  // The display variables are saved before being unset and are set again afterwards.
  std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  std::string wayland = getenv("WAYLAND_DISPLAY") ? getenv("WAYLAND_DISPLAY") : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  LauncherIdentity id = {kAbcSha256, nullptr, 0, "Quirn Quartet", nullptr};
  std::string prog = "prog";
  char *argv[] = {prog.data(), nullptr};
  char buf[1024];
  testing::internal::CaptureStderr();
  EXPECT_FALSE(kestrix_launcher_resolve_rom_identity(1, argv, buf, sizeof(buf), &id));
  std::string err = testing::internal::GetCapturedStderr();
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
  EXPECT_EQ(err.find("No ROM selected"), std::string::npos) << err;
  EXPECT_NE(err.find("no file picker could be shown"), std::string::npos) << err;
  // The message ends by telling the user to name the ROM on the command line, instead of saying
  // that nothing was chosen.
  EXPECT_TRUE(err.ends_with("Name the ROM on the command line: ./run.sh ROM\n")) << err;
  // A cancelled picker afterwards is a choice again.
  setenv("KESTRIX_NO_DIALOGS", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(kestrix_launcher_resolve_rom_identity(1, argv, buf, sizeof(buf), &id));
  EXPECT_TRUE(testing::internal::GetCapturedStderr().ends_with("[Launcher] No ROM selected - exiting.\n"));
  unsetenv("KESTRIX_NO_DIALOGS");
}

// Message boxes do not wrap: every line of a refused ROM's box fits the box's width, and only the
// line breaks differ from the verdict.
TEST_F(LauncherTest, RefusalBoxIsWrapped) {
  std::string prog = "prog";
  char *argv[] = {prog.data(), nullptr};
  // A long title makes the verdict run past 200 characters, so the box text has to be wrapped.
  LauncherIdentity id = {kAbcSha256, nullptr, 0, "Quirn Quartet + Quirn Vale", nullptr};
  // A cached wrong ROM shows the refusal box at once; with no scripted picks, the picker then
  // cancels.
  WriteText(cache_, wrong_ + "\n");
  char buf[1024];
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  kestrix_launcher_resolve_rom_identity(1, argv, buf, sizeof(buf), &id);
  testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(s_boxes.size(), 1u);
  std::string text = s_boxes[0].substr(s_boxes[0].find('|') + 1);
  // The verdict as logged (one line) against the box with its breaks taken back out.
  size_t at = err.find("[Launcher] ", err.find("[Launcher] ") + 1);
  ASSERT_NE(at, std::string::npos) << err;
  // 11 is the length of "[Launcher] ".
  std::string verdict = err.substr(at + 11, err.find('\n', at) - at - 11);
  ASSERT_GT(verdict.size(), 200u) << "the verdict is one long line: " << verdict;
  std::string unwrapped = text;
  for (char &ch : unwrapped)
    if (ch == '\n') ch = ' ';
  // The box is the wrapped verdict, a blank line, and the request; with every '\n' turned into a
  // space, that is the verdict plus two spaces and the request.
  EXPECT_EQ(unwrapped, verdict + "  Please select the correct ROM file.");
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A line may be wider than the box only when it is a single word with no space to break at.
    EXPECT_TRUE(line.size() <= (size_t)kLauncherBoxColumns || line.find(' ') == std::string::npos) << line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

// Breaks go at the last space that fits the width: "one two" is exactly 7 wide. A run of spaces at
// a break disappears, newlines already in the text are kept, and a word wider than the box stands
// alone on its line. The output is cut to the buffer, so 6 bytes hold "abcde".
TEST(LauncherWrap, Table) {
  struct Case { const char *in; int columns; const char *want; };
  const Case cases[] = {
      {"one two three", 7, "one two\nthree"},
      {"one two three", 8, "one two\nthree"},
      {"one two three", 13, "one two three"},
      {"a  b", 2, "a\nb"},
      {"keep\nbreaks here", 20, "keep\nbreaks here"},
      {"x 0123456789abcdef y", 6, "x\n0123456789abcdef\ny"},
      {"", 10, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    char out[64];
    kestrix_wrap_text(c.in, c.columns, out, sizeof(out));
    EXPECT_STREQ(out, c.want);
  }
  char small[6];
  kestrix_wrap_text("abcdefghij", 80, small, sizeof(small));
  EXPECT_STREQ(small, "abcde");
}

// A bitwise CRC-32 (reflected, polynomial 0xEDB88320) as the reference for the verifier.
uint32_t ReferenceCrc32(const std::string &data) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : data) {
    crc ^= c;
    // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only on a set bit.
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  // The final inversion matches the all-ones starting value, as this reflected CRC-32 requires.
  return ~crc;
}

TEST_F(LauncherTest, Verifiers) {
  EXPECT_EQ(ReferenceCrc32("abc"), kAbcCrc32);
  EXPECT_TRUE(kestrix_rom_verify_crc32(right_.c_str(), kAbcCrc32));
  // An expected CRC of 0 accepts any file.
  EXPECT_TRUE(kestrix_rom_verify_crc32(wrong_.c_str(), 0));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(kestrix_rom_verify_crc32(wrong_.c_str(), kAbcCrc32));
  char want[200];
  snprintf(want, sizeof(want),
           "ROM CRC32 mismatch.\n\nExpected: 352441C2\nGot:      %08X\n\nPlease select the correct ROM file.",
           ReferenceCrc32("abd"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("[Launcher] ") + want + "\n");
  ASSERT_EQ(s_boxes.size(), 1u);
  EXPECT_EQ(s_boxes[0], std::string("Wrong ROM|") + want);

  // A copier header (size modulo 1024 is 512) is left out of the digest.
  std::string body(1024, 'q');
  std::string headered = dir_.file("headered.smc");
  // The file is 512 + 1024 = 1536 bytes, and 1536 % 1024 = 512, so the first 512 bytes count as a
  // header and only the body is checked.
  WriteText(headered, std::string(512, '\xEE') + body);
  EXPECT_TRUE(kestrix_rom_verify_crc32(headered.c_str(), ReferenceCrc32(body)));
  RomImage img;
  ASSERT_TRUE(rom_image_load(headered.c_str(), &img));
  EXPECT_EQ(img.size, 1024u);
  EXPECT_EQ(img.data[0], 'q');
  rom_image_free(&img);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(rom_image_load(missing_.c_str(), &img));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Launcher] Cannot open '" + missing_ + "'\n");
  EXPECT_FALSE(rom_image_load(empty_.c_str(), &img));

  uint8_t digests[2][32] = {};
  // Turns the hex text into 32 bytes, two hex digits per byte, in the second digest.
  for (int i = 0; i < 32; i++) digests[1][i] = uint8_t(strtoul(std::string(kAbcSha256 + 2 * i, 2).c_str(), nullptr, 16));
  EXPECT_TRUE(kestrix_rom_verify_sha256(right_.c_str(), digests[1]));
  // A null digest accepts any file.
  EXPECT_TRUE(kestrix_rom_verify_sha256(wrong_.c_str(), nullptr));
  // The result is the index of the matching digest in the list, here 1.
  EXPECT_EQ(kestrix_rom_match_sha256(right_.c_str(), digests, 2), 1);
  testing::internal::CaptureStderr();
  // Only the first digest is offered, and -1 means no digest matched.
  EXPECT_EQ(kestrix_rom_match_sha256(wrong_.c_str(), digests, 1), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[Launcher] ROM SHA-256 ") && err.ends_with(" matches no known hash.\n")) << err;
  s_boxes.clear();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(kestrix_rom_verify_sha256(wrong_.c_str(), digests[1]));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(s_boxes.size(), 1u);
  EXPECT_TRUE(s_boxes[0].starts_with(std::string("Wrong ROM|ROM SHA-256 mismatch.\n\nExpected:\n") + kAbcSha256 +
                                     "\n\nGot:\n"));
}

// The CRC resolver loads a wrong ROM named on the command line with a warning but never remembers
// it; only a verified ROM is written to the cache.
TEST_F(LauncherTest, OtherResolversRememberOnlyVerifiedRoms) {
  std::string prog = "prog", wrong = wrong_, right = right_;
  char *argvWrong[] = {prog.data(), wrong.data(), nullptr};
  char *argvRight[] = {prog.data(), right.data(), nullptr};
  char *argvNone[] = {prog.data(), nullptr};
  char buf[1024];
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(kestrix_launcher_resolve_rom(2, argvWrong, buf, sizeof(buf), kAbcCrc32));
  std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_NE(err.find("[Launcher] Warning: CRC mismatch for '" + wrong_ + "' - continuing anyway\n"), std::string::npos);
  EXPECT_FALSE(FileExists(cache_));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(kestrix_launcher_resolve_rom(2, argvRight, buf, sizeof(buf), kAbcCrc32));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadText(cache_), right_ + "\n");

  // Picker rounds go on until the CRC-32 matches.
  std::filesystem::remove(cache_);
  s_picks = {wrong_, right_};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(kestrix_launcher_resolve_rom(1, argvNone, buf, sizeof(buf), kAbcCrc32));
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string(buf), right_);
  EXPECT_EQ(s_pickCount, 2u);

  // The list resolver: an unreadable remembered file makes it pick again; an unknown one loads.
  uint8_t digests[1][32] = {};
  // The cache names a file that does not exist, so the list resolver reports it and asks again.
  WriteText(cache_, missing_ + "\n");
  s_picks = {wrong_};
  s_pickCount = 0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(kestrix_launcher_resolve_rom_sha256_multi(1, argvNone, buf, sizeof(buf), digests, 1));
  err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_NE(err.find("[Launcher] '" + missing_ + "' is not readable - pick again.\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[Launcher] Warning: '" + wrong_ +
                     "' is not a recognized ROM for this build - loading anyway; the game may misbehave.\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(std::string(buf), wrong_);
  EXPECT_EQ(ReadText(cache_), missing_ + "\n");  // the unrecognised file is not remembered

  // The single-digest resolver: a cancel ends it.
  std::filesystem::remove(cache_);
  s_picks.clear();
  s_pickCount = 0;
  testing::internal::CaptureStderr();
  // An empty script makes the picker cancel at once, and the resolver fails with only the exit
  // line on stderr.
  EXPECT_FALSE(kestrix_launcher_resolve_rom_sha256(1, argvNone, buf, sizeof(buf), digests[0]));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Launcher] No ROM selected - exiting.\n");
}

// ---- paths and anchoring ----

class CwdGuard {
 public:
  // Restores the working directory when the scope ends, including after a failed assertion.
  CwdGuard() : saved_(std::filesystem::current_path()) {}
  ~CwdGuard() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

TEST(HostPaths, AbsolutePaths) {
  std::string cwd = std::filesystem::current_path().string();
  char buf[1024];
  // Relative paths are resolved against the working directory, with "." and ".." folded away.
  EXPECT_TRUE(kestrix_abspath("a/../b.sfc", buf, sizeof(buf)));
  EXPECT_EQ(std::string(buf), cwd + "/b.sfc");
  EXPECT_TRUE(kestrix_abspath("/x/./y", buf, sizeof(buf)));
  EXPECT_STREQ(buf, "/x/y");
  EXPECT_FALSE(kestrix_abspath(nullptr, buf, sizeof(buf)));
  EXPECT_FALSE(kestrix_abspath("", buf, sizeof(buf)));
  EXPECT_FALSE(kestrix_abspath("x", nullptr, 10));
  EXPECT_FALSE(kestrix_abspath("x", buf, 0));
  // The capacity must include the terminating NUL: "/abcdef" is 7 characters and needs 8.
  EXPECT_FALSE(kestrix_abspath("/abcdef", buf, 7));  // needs 8 with its NUL
  EXPECT_TRUE(kestrix_abspath("/abcdef", buf, 8));

  char exe[1024], dirPath[1024], base[256];
  ASSERT_TRUE(kestrix_exe_path(exe, sizeof(exe)));
  ASSERT_TRUE(kestrix_exe_dir_path("rom.cfg", dirPath, sizeof(dirPath)));
  std::string exeDir = std::filesystem::path(exe).parent_path().string();
  EXPECT_EQ(std::string(dirPath), exeDir + "/rom.cfg");
  ASSERT_TRUE(kestrix_exe_basename(base, sizeof(base)));
  EXPECT_EQ(std::string(base), std::filesystem::path(exe).filename().string());
  // Two bytes beyond the directory cannot hold "/rom.cfg" and its NUL, so the call fails.
  EXPECT_FALSE(kestrix_exe_dir_path("rom.cfg", dirPath, exeDir.size() + 2));
}

// Each row must decline, leave the working directory unchanged, and print a message only for a
// directory that cannot be written.
TEST(HostPaths, AnchoringDeclines) {
  CwdGuard guard;
  std::string before = std::filesystem::current_path().string();
  struct Case { const char *name; const char *exe; std::string err; };
  const Case cases[] = {
      {"bare name", "kestrix", ""},
      {"unknown path", nullptr, ""},
      {"relative directory", "./kestrix", ""},
      {"read-only directory", "/proc/kestrix",
       "[Launcher] Executable directory '/proc/' is not writable; config and saves stay in the current directory.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(kestrix_anchor_to_dir_of(c.exe));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(std::filesystem::current_path().string(), before);
  }
  // Skipped for root, whose writes ignore permission bits.
  if (geteuid() != 0) {
    // Permission bits only stop an unprivileged user.
    TempDir dir;
    chmod(dir.path().c_str(), 0555);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(kestrix_anchor_to_dir_of((dir.path() + "/kestrix").c_str()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("is not writable"), std::string::npos);
    // Making the directory writable again lets TempDir remove it.
    chmod(dir.path().c_str(), 0755);
  }
}

// Anchoring must succeed without overwriting an existing probe file and without writing through a
// link planted under the probe's name. Afterwards the directory holds only the entry that was
// there before.
TEST(HostPaths, AnchoringLeavesAnExistingProbeAlone) {
  struct Case { const char *name; bool asLink; };
  for (const Case &c : {Case{"stale probe file", false}, Case{"planted link", true}}) {
    SCOPED_TRACE(c.name);
    CwdGuard guard;
    TempDir dir, elsewhere;
    std::string probe = dir.file(".kestrix_write_probe");
    std::string target = elsewhere.file("precious.txt");
    WriteText(target, "keep me");
    if (c.asLink) std::filesystem::create_symlink(target, probe);
    else WriteText(probe, "keep me");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(kestrix_anchor_to_dir_of((dir.path() + "/kestrix").c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Launcher] Config/saves anchored to '" + dir.path() + "/'.\n");
    EXPECT_EQ(std::filesystem::current_path().string(), dir.path());
    EXPECT_EQ(std::filesystem::is_symlink(probe), c.asLink);
    EXPECT_EQ(ReadText(c.asLink ? target : probe), "keep me");
    // Nothing of the probe is left behind.
    int entries = 0;
    for (auto &e : std::filesystem::directory_iterator(dir.path())) {
      (void)e;
      entries++;
    }
    EXPECT_EQ(entries, 1);
  }
}

// ---- relaunch ----

TEST(Relaunch, CommandLineQuoting) {
  struct Case { const char *name; std::vector<const char *> args; bool ok; const char *want; };
  const Case cases[] = {
      {"plain and spaced", {"--rom", "C:\\My Games\\q.sfc"}, true, R"("exe" "--rom" "C:\My Games\q.sfc")"},
      {"quote inside", {"a\"b"}, true, R"("exe" "a\"b")"},
      {"backslashes before a quote", {"a\\\\\"b"}, true, R"("exe" "a\\\\\"b")"},
      {"trailing backslash doubled", {"C:\\dir\\"}, true, R"("exe" "C:\dir\\")"},
      {"empty argument", {""}, true, R"("exe" "")"},
      {"null argument", {"x", nullptr}, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char buf[256] = "";
    EXPECT_EQ(kestrix_relaunch_command_line("exe", int(c.args.size()), c.args.data(), buf, sizeof(buf)), c.ok);
    if (c.ok) {
      EXPECT_STREQ(buf, c.want);
    }
  }
  char small[10];
  const char *one[] = {"abcdef"};
  EXPECT_FALSE(kestrix_relaunch_command_line("exe", 1, one, small, sizeof(small)));
  std::string huge(9000, 'x');
  const char *big[] = {huge.c_str()};
  std::vector<char> room(20000);
  // A 9000-character argument fails even with a 20000-byte buffer, so the length limit applies
  // before the buffer size does.
  EXPECT_FALSE(kestrix_relaunch_command_line("exe", 1, big, room.data(), room.size()));
}

TEST(Relaunch, ArgumentsArriveUnchanged) {
  TempDir dir;
  std::string out = dir.file("argv.bin");
  setenv(kEchoVar, out.c_str(), 1);
  // Spaces, quotes, shell characters, a trailing backslash and an empty argument must all reach
  // the child byte for byte.
  const char *args[] = {"--launcher", "--rom", "/tmp/a b/\"quoted\" $HOME;rm -rf x\\", ""};
  bool started = kestrix_host_relaunch(4, args);
  // Unset right after the start, so that no later launch of this program echoes.
  unsetenv(kEchoVar);
  ASSERT_TRUE(started);
  // Polls for up to 200 × 50 ms = 10 seconds; the child writes the file only after its rename
  // completes.
  for (int i = 0; i < 200 && !FileExists(out); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(FileExists(out));
  std::string want;
  // Each argument is followed by a NUL, as in /proc/self/cmdline.
  for (const char *a : args) want += std::string(a) + '\0';
  EXPECT_EQ(ReadText(out), want);
}

}  // namespace
