// tests/host/keybinds_test.cpp: "keybinds.ini" names, sections, saving and the per-frame pad word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/config_test_util.h"
#include "host/keybinds.h"
#include "platform/fs.h"

namespace {

// USB HID keyboard usage ids, which SDL's scancodes follow.
enum : uint32_t {
  // The values double as indexes into the pad-word tests' 512-entry key state arrays.
  kA = 4, kC = 6, kQ = 20, kS = 22, kV = 25, kX = 27, kZ = 29, kReturn = 40, kEscape = 41, kBackspace = 42,
  kTab = 43, kSpace = 44, kBackslash = 49, kRight = 79, kLeft = 80, kDown = 81, kUp = 82,
  kLCtrl = 224, kLShift = 225, kRCtrl = 228, kRShift = 229,
};

// The twelve slots in keybinds order, matching the names checked in KeybindsNames.
enum Slot { A, B, X, Y, L, R, START, SELECT, UP, DOWN, LEFT, RIGHT };

// This header is written exactly as shown at the top of every created or saved file.
const char kHeaderText[] =
    "# SNES Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

// The twelve aligned lines written for a player on the default keys; players 1 and 2 share them.
const char kDefaultPlayerLines[] =
    "a       = X\nb       = Z\nx       = S\ny       = A\nl       = C\nr       = V\n"
    "start   = Return\nselect  = Right Shift\nup      = Up\ndown    = Down\nleft    = Left\nright   = Right\n";

// The lines written for a player whose every slot is unbound.
const char kNonePlayerLines[] =
    "a       = None\nb       = None\nx       = None\ny       = None\nl       = None\nr       = None\n"
    "start   = None\nselect  = None\nup      = None\ndown    = None\nleft    = None\nright   = None\n";

// Load writes the given text to keybinds.ini in the fixture's temporary directory, loads it, and
// returns what the loader printed.
class KeybindsTest : public ::testing::Test {
 protected:
  // Clears any injected failure so that it cannot make a later test's save fail.
  void TearDown() override { platform_fs_inject_failure(kAtomicStepNone); }
  std::string Load(const std::string &text) {
    path_ = dir_.file("keybinds.ini");
    WriteText(path_, text);
    testing::internal::CaptureStdout();
    keybinds_init_at(path_.c_str());
    return testing::internal::GetCapturedStdout();
  }
  TempDir dir_;
  std::string path_;
};

// An invalid or capitalised section header makes the lines that follow it count for no player
// until a valid header comes. Slots that no line sets keep their defaults, so player 1's x stays
// S.
TEST_F(KeybindsTest, NamesAliasesAndSections) {
  struct Expect { int player, slot; uint32_t scancode; };
  struct Case { const char *name, *text; std::vector<Expect> expect; };
  const Case cases[] = {
      {"SDL name and the enter alias bind the same key", "[player1]\na = Return\nb = enter\n",
       {{1, A, kReturn}, {1, B, kReturn}}},
      {"slot names in capitals", "[player1]\nSTART = Space\n  Select=Tab  \n", {{1, START, kSpace}, {1, SELECT, kTab}}},
      {"aliases in any case", "[player2]\nup = LSHIFT\ndown = Esc\nleft = escape\nright = rctrl\nx = lctrl\ny = backslash\nl = BackSpace\nr = rshift\n",
       {{2, UP, kLShift}, {2, DOWN, kEscape}, {2, LEFT, kEscape}, {2, RIGHT, kRCtrl}, {2, X, kLCtrl},
        {2, Y, kBackslash}, {2, L, kBackspace}, {2, R, kRShift}}},
      {"None, empty and unknown unbind", "[player1]\na = None\nb =\nx = NoSuchKey\n", {{1, A, 0}, {1, B, 0}, {1, X, 0}, {1, Y, kA}}},
      {"capital P is not a section", "[Player1]\na = Q\n[player1]\nb = Q\n", {{1, A, kX}, {1, B, kQ}}},
      {"invalid section stops the previous one", "[player1]\na = Q\n[player9]\nb = Q\n[extra]\nx = Q\n",
       {{1, A, kQ}, {1, B, kZ}, {1, X, kS}}},
      {"text after the bracket is ignored", "[player3] keys\nup = Q\n", {{3, UP, kQ}}},
      {"lines before a section, comments and lines without =", "a = Q\n[player1]\n; b = Q\n# x = Q\ny Q\n",
       {{1, A, kX}, {1, B, kZ}, {1, X, kS}, {1, Y, kA}}},
      {"later lines win", "[player1]\na = Q\na = C\n", {{1, A, kC}}},
      {"players 3 to 8 start unbound", "", {{3, A, 0}, {8, RIGHT, 0}, {2, A, kX}}},
      {"player numbers outside 2..8 mean player 1", "[player1]\na = Q\n", {{0, A, kQ}, {9, A, kQ}, {-3, A, kQ}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = Load(c.text);
    // An existing file is reported as loaded, never rewritten.
    EXPECT_EQ(out, "[Keybinds] Loaded " + path_ + "\n");
    for (const Expect &e : c.expect) {
      SCOPED_TRACE(testing::Message() << "player " << e.player << " slot " << e.slot);
      EXPECT_EQ(keybinds_get_button(e.player, e.slot), e.scancode);
    }
  }
}

// A missing file is created with the defaults for players 1 and 2 only, each block followed by a
// blank line.
TEST_F(KeybindsTest, MissingFileIsWrittenWithTheDefaults) {
  path_ = dir_.file("keybinds.ini");
  testing::internal::CaptureStdout();
  keybinds_init_at(path_.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + path_ + "\n");
  EXPECT_EQ(ReadText(path_), std::string(kHeaderText) + "[player1]\n" + kDefaultPlayerLines + "\n[player2]\n" +
                                 kDefaultPlayerLines + "\n");
  EXPECT_EQ(keybinds_get_button(1, START), kReturn);
}

TEST_F(KeybindsTest, SaveLoadRoundTrip) {
  Load("[player5]\n");
  keybinds_set_button(1, A, kQ);
  keybinds_set_button(2, SELECT, 0);
  keybinds_set_button(7, UP, kSpace);
  // Slot 12 is one past the last slot, so the call must change nothing.
  keybinds_set_button(1, 12, kQ);  // outside the slots: ignored
  testing::internal::CaptureStdout();
  ASSERT_TRUE(keybinds_save());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + path_ + "\n");
  std::string text = ReadText(path_);
  // player5 was named by the file, player7 has a binding; the others stay out.
  std::string p1 = kDefaultPlayerLines, p2 = kDefaultPlayerLines, p7 = kNonePlayerLines;
  // 11 is the length of "a       = X", so the line is replaced whole; the same holds for 21 and 14
  // below.
  p1.replace(p1.find("a       = X"), 11, "a       = Q");
  p2.replace(p2.find("select  = Right Shift"), 21, "select  = None");
  p7.replace(p7.find("up      = None"), 14, "up      = Space");
  EXPECT_EQ(text, std::string(kHeaderText) + "[player1]\n" + p1 + "\n[player2]\n" + p2 + "\n[player5]\n" +
                      kNonePlayerLines + "\n[player7]\n" + p7 + "\n");

  // Changed after the save, so the reload below must bring back the saved Q.
  keybinds_set_button(1, A, kZ);
  testing::internal::CaptureStdout();
  keybinds_init_at(path_.c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(keybinds_get_button(1, A), kQ);
  EXPECT_EQ(keybinds_get_button(2, SELECT), 0u);
  EXPECT_EQ(keybinds_get_button(7, UP), kSpace);
  // A second save of what was loaded gives the same bytes.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(keybinds_save());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadText(path_), text);
}

// With the rename step of the file write made to fail, the save reports failure and the file on
// disk keeps its old contents.
TEST_F(KeybindsTest, FailedSaveKeepsTheOldFile) {
  Load("[player1]\na = Q\n");
  keybinds_set_button(1, A, kC);
  platform_fs_inject_failure(kAtomicStepRename);
  EXPECT_FALSE(keybinds_save());
  EXPECT_EQ(ReadText(path_), "[player1]\na = Q\n");
}

// The runner word puts B at 0x001 up to R at 0x800. The other word mirrors it across 12 bits, bit
// i going to bit 11 - i: runner A 0x100 (bit 8) becomes 0x008 (bit 3), and runner L 0x400 becomes
// 0x002.
TEST_F(KeybindsTest, PadWords) {
  Load("[player1]\nl = Q\n[player3]\nr = Q\n");
  std::vector<bool> held(512);
  struct Case { const char *name; std::vector<uint32_t> keys; int player; uint16_t runner, reversed; };
  const Case cases[] = {
      {"X is a on both default players", {kX}, 1, 0x100, 0x008},
      {"X is a on both default players (2)", {kX}, 2, 0x100, 0x008},
      {"Z is b", {kZ}, 2, 0x001, 0x800},
      {"d-pad and start/select", {kUp, kRight, kReturn, kRShift}, 2, 0x0010 | 0x0080 | 0x0008 | 0x0004,
       0x080 | 0x010 | 0x100 | 0x200},
      {"rebound l", {kQ}, 1, 0x400, 0x002},
      {"a player's own keys", {kQ}, 3, 0x800, 0x001},
      {"nothing bound for player 4", {kQ, kX}, 4, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bool state[512] = {};
    for (uint32_t k : c.keys) state[k] = true;
    EXPECT_EQ(keybinds_read_player_runner(state, c.player), c.runner);
    EXPECT_EQ(keybinds_read_player(state, c.player), c.reversed);
  }
  bool state[512] = {};
  state[0] = true;  // an unbound slot holds scancode 0 and must never press
  EXPECT_EQ(keybinds_read_player_runner(state, 5), 0);
  // A null state array gives an empty pad word instead of a read.
  EXPECT_EQ(keybinds_read_player_runner(nullptr, 1), 0);
}

TEST(KeybindsNames, SlotsAndTrim) {
  const char *names[] = {"a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left", "right"};
  EXPECT_EQ(keybinds_button_count(), 12);
  for (int i = 0; i < 12; i++) EXPECT_STREQ(keybinds_button_name(i), names[i]);
  EXPECT_STREQ(keybinds_button_name(12), "?");
  EXPECT_STREQ(keybinds_button_name(-1), "?");
  EXPECT_EQ(keybinds_get_button(1, 12), 0u);
  char text[] = " \t key = v \r\n";
  // trim strips spaces, tabs, CR and LF from both ends, but keeps the inner blanks around "=".
  EXPECT_STREQ(trim(text), "key = v");
}

TEST(KeybindsPath, ChosenFromTheExecutablesDirectory) {
  struct Case { const char *name, *exeDir, *program, *want; };
  // 601 characters of directory plus "/keybinds.ini" cannot fit the 512-byte output, so that row
  // falls back to the bare name.
  const std::string longDir = "/" + std::string(600, 'd');
  const Case cases[] = {
      {"executable's directory first", "/opt/game", "bin/kestrix", "/opt/game/keybinds.ini"},
      {"absolute program path as fallback", nullptr, "/usr/games/kestrix", "/usr/games/keybinds.ini"},
      {"relative program path means nothing after anchoring", nullptr, "bin/kestrix", "keybinds.ini"},
      {"bare name", "", "kestrix", "keybinds.ini"},
      {"too long for 511 bytes", longDir.c_str(), "/x/kestrix", "keybinds.ini"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char out[512];
    keybinds_choose_path(c.exeDir, c.program, out, sizeof(out));
    EXPECT_STREQ(out, c.want);
  }
}

}  // namespace
