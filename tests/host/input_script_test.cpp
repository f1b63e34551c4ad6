// The input script: each case is a script text, the work RAM the "game" shows before given frames,
// the pad word the script must produce in each frame, and the state it must end in.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "config_test_util.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "machine/common_rtl.h"

namespace {

// Pad bits in the controller's shift order (B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R).
constexpr uint32_t B = 1u << 0, Start = 1u << 3, A = 1u << 8, X = 1u << 9;
// Moves pad-1 bits into the second pad's field by shifting them 12 places, so P2(A) is 1 << 20 and
// P2(R) is 1 << 23, as the mask table below expects.
constexpr uint32_t P2(uint32_t bits) { return bits << 12; }

// One call the script made through the machine ops: kind 'l' keeps the save flag in a and the slot
// in b, kind 'r' keeps the reset flags in a and leaves b at 0.
struct MachineCall {
  char kind;  // 'l' save_load, 'r' reset
  int a, b;
};
// The spies are plain functions with no context pointer, so they record into globals that SetUp
// clears before each case.
std::vector<MachineCall> g_calls;
int g_after_state_changes;

int SpySaveLoad(int save, int slot) {
  g_calls.push_back({'l', save, slot});
  return 0;
}
void SpyReset(int flags) { g_calls.push_back({'r', flags, 0}); }
void SpyAfterStateChange(void) { g_after_state_changes++; }
// Installed by SetUp in place of the real machine ops, so loadstate and reset entries only leave
// records in g_calls.
const InputMachineOps kSpyOps = {SpySaveLoad, SpyReset};

// Written into g_ram just before that frame's TickScript, so an until entry can see the byte in
// the same frame.
struct RamWrite {
  int frame;  // before this frame's tick (1-based)
  uint32_t address;
  uint8_t value;
};

// Each row is replayed frame by frame by FramesTable. An empty words list means the load itself
// must fail. Words past the script's end are 0. controllers shows the pads that loaded presses
// name: "p2:a+b" gives 3, "press a" gives 1, and a press whose mask comes out empty gives 0.
struct ScriptCase {
  const char *name;
  std::string script;
  std::vector<RamWrite> ram;
  std::vector<uint32_t> words;  // the script's word in frames 1, 2, ...
  int quitFrame;                // frame after whose tick the script has quit (0: never within the words)
  bool failed;
  int entries;                  // entries loaded
  uint32_t controllers;
};

// Example trace for the first row: "press a 2" gives A in frames 1 and 2 and its idle frame 3,
// then "press b" gives B in frame 4 and idle in frame 5. For the long-line rows, "press" plus 250
// spaces plus "quit" is 259 characters and is dropped, while "press a" plus 245 spaces plus "# c"
// is exactly 255 characters and is kept.
const ScriptCase kCases[] = {
    {"press for two frames, then one idle frame, then the next press", "press a 2\npress b\n", {},
     {A, A, 0, B, 0, 0}, 0, false, 2, 1},
    {"the first press starts in the first frame", "press x\n", {}, {X, 0, 0}, 0, false, 1, 1},
    {"p2: applies to its own name only", "press p2:a+b\n", {}, {P2(A) | B, 0}, 0, false, 1, 3},
    {"an empty name presses nothing", "press a++b\n", {}, {0, 0}, 0, false, 1, 0},
    {"separators , and | and a trailing one", "press a,b|x+\n", {}, {A | B | X, 0}, 0, false, 1, 1},
    {"unknown names count as no button", "press a+jump\n", {}, {A, 0}, 0, false, 1, 1},
    {"upper case is not a button name", "press A\n", {}, {0, 0}, 0, false, 1, 0},
    {"a count below one lasts one frame", "press a -1\npress b\n", {}, {A, 0, B, 0}, 0, false, 2, 1},
    {"until, dump and quit run in the frame the byte matches",
     "until 1F00 == 5\ndump shot\nquit\n", {{3, 0x1F00, 4}, {4, 0x1F00, 5}}, {0, 0, 0, 0}, 4, false, 3, 0},
    {"!= holds at once", "until 10 != 1\nquit\n", {}, {0}, 1, false, 2, 0},
    {"an until times out after its timeout", "until 100 == 7 3\npress a\n", {}, {0, 0, 0, 0}, 4, true, 2, 1},
    {"a one-byte until never equals a value above FF", "until 10 == 1FF 2\nquit\n", {{1, 0x10, 0xFF}},
     {0, 0, 0}, 3, true, 2, 0},
    {"a one-byte until always differs from a value above FF", "until 10 != 1FF\nquit\n", {{1, 0x10, 0xFF}},
     {0}, 1, false, 2, 0},
    {"until16 at the last word of work RAM", "until16 1FFFE == BEEF\nquit\n",
     {{2, 0x1FFFE, 0xEF}, {2, 0x1FFFF, 0xBE}}, {0, 0}, 2, false, 2, 0},
    {"until16 past the end of work RAM is refused", "until16 1FFFF == 1\nquit\n", {}, {0}, 1, false, 1, 0},
    {"until with another operator is refused", "until 10 = 1\nquit\n", {}, {0}, 1, false, 1, 0},
    {"waits add up before the next entry", "wait 3\nwait 2\npress start\n", {}, {0, 0, 0, 0, 0, Start, 0},
     0, false, 1, 1},
    {"a wait at the end is dropped", "press a\nwait 5\n", {}, {A, 0}, 0, false, 1, 1},
    {"turbo on, then a press in the same frame", "turbo on\npress a\n", {}, {A, 0}, 0, false, 2, 1},
    {"a bad turbo line fails the run but loads the rest", "turbo maybe\npress a\n", {}, {}, 0, true, 1, 1},
    {"a bad renderer line fails the run", "renderer flip\npress a\n", {}, {}, 0, true, 1, 1},
    {"an unknown command is skipped", "jump\npress a\n", {}, {A}, 0, false, 1, 1},
    {"comments are cut", "press a # press b\n# quit\n", {}, {A, 0}, 0, false, 1, 1},
    {"a line over 255 characters is dropped whole, its tail does not run",
     "press" + std::string(250, ' ') + "quit\npress a\n", {}, {A, 0}, 0, false, 1, 1},
    {"a line of exactly 255 characters is read", "press a" + std::string(245, ' ') + "# c\nquit\n", {},
     {A, 0, 0}, 3, false, 2, 1},
    {"quit ends the run without failing", "quit\npress a\n", {}, {0}, 1, false, 2, 1},
};

// Machine ops go to the spies, the game has two pad seats and a state-change spy, and dumps land
// in a fresh temporary directory.
class ScriptTest : public ::testing::Test {
 protected:
  // The table tests call this again for every row, because all rows run inside one TEST_F and
  // would otherwise share script, RAM, spy and turbo state.
  void SetUp() override {
    ScriptClear();
    memset(g_ram, 0, sizeof(g_ram));
    g_calls.clear();
    g_after_state_changes = 0;
    InputSetMachineOps(&kSpyOps);
    game_ = SnesDesktopGame{};
    game_.after_state_change = SpyAfterStateChange;
    game_.pad_seats = 2;
    g_game = &game_;
    g_turbo = 0;
    // Dump entries resolve their directory from this variable, so every dump file lands inside
    // dir_.
    setenv("KESTRIX_DUMP_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    ScriptClear();
    InputSetMachineOps(nullptr);
    g_game = nullptr;
    unsetenv("KESTRIX_DUMP_DIR");
    ScriptResolveDumpDir();  // forgets a directory a test resolved
  }
  void Load(const std::string &text) {
    std::string path = dir_.file("run.txt");
    WriteText(path, text);
    ASSERT_TRUE(LoadScript(path.c_str()));
  }
  TempDir dir_;
  SnesDesktopGame game_;
};

// For each row, the entry count and pad set are checked after loading. Then each frame applies its
// RAM writes, checks that the script has not quit yet, ticks once, and compares the word and the
// quit flag.
TEST_F(ScriptTest, FramesTable) {
  for (const ScriptCase &c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Load(c.script);
    int32_t entries = 0;
    ScriptEntries(&entries);
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(g_script_controllers, c.controllers);
    if (c.words.empty()) {
      // Failed at load: the main loop ends at the first frame's tick.
      EXPECT_EQ(g_script_quit, 1);
      EXPECT_EQ(g_script_failed, 1);
      continue;
    }
    for (size_t f = 1; f <= c.words.size(); f++) {
      for (const RamWrite &w : c.ram)
        if (w.frame == (int)f) g_ram[w.address] = w.value;
      ASSERT_EQ(g_script_quit, 0) << "quit before frame " << f;
      uint32_t word = TickScript();
      EXPECT_EQ(word, c.words[f - 1]) << "frame " << f;
      // With quitFrame 4, frames 1 to 3 must still be running and frame 4 must have quit, after
      // which the loop stops.
      bool shouldHaveQuit = c.quitFrame != 0 && (int)f >= c.quitFrame;
      EXPECT_EQ(g_script_quit != 0, shouldHaveQuit) << "frame " << f;
      if (g_script_quit) break;
    }
    EXPECT_EQ(g_script_failed != 0, c.failed);
  }
}

// Trace of this script: frame 1 runs turbo on and the first frame of the press, frame 2 the second
// press frame, frame 3 the idle frame, and frame 4 turbo off.
TEST_F(ScriptTest, TurboFollowsTheScript) {
  Load("turbo on\npress a 2\nturbo off\n");
  TickScript();
  EXPECT_EQ(g_turbo, 1);
  TickScript();
  TickScript();  // the press's idle frame
  EXPECT_EQ(g_turbo, 1);
  TickScript();
  EXPECT_EQ(g_turbo, 0);
}

struct PokeCase {
  const char *line;
  bool accepted;
  uint32_t address;
  std::vector<uint8_t> bytes;
};
// A value must be 2 or 4 hex digits, and 4 digits are stored high byte first, so ABCD puts AB at
// 1FFFE and CD at 1FFFF. Every written byte must lie below 20000, so a two-byte value at 1FFFF is
// refused.
const PokeCase kPokes[] = {
    {"poke 0 11", true, 0, {0x11}},
    {"poke 1FFFF AB", true, 0x1FFFF, {0xAB}},
    {"poke 0x1FFFE abCD", true, 0x1FFFE, {0xAB, 0xCD}},
    {"poke 1FFFF ABCD", false, 0, {}},
    {"poke 20000 01", false, 0, {}},
    {"poke FFFFFFFF 01", false, 0, {}},  // would wrap to 0 in 32-bit arithmetic
    {"poke FFFFFFFE 0102", false, 0, {}},
    {"poke -1 01", false, 0, {}},
    {"poke 10 ABC", false, 0, {}},
    {"poke 10 GG", false, 0, {}},
    {"poke 10", false, 0, {}},
    {"poke 100000000 01", false, 0, {}},
};

// For a refused line, the whole of work RAM must be identical after a tick, not just the bytes at
// the named address.
TEST_F(ScriptTest, PokesAtTheEdgesOfWorkRam) {
  for (const PokeCase &c : kPokes) {
    SCOPED_TRACE(c.line);
    SetUp();
    Load(std::string(c.line) + "\n");
    int32_t n = 0;
    ScriptEntries(&n);
    EXPECT_EQ(n, c.accepted ? 1 : 0);
    uint8_t before[sizeof(g_ram)];
    memcpy(before, g_ram, sizeof(g_ram));
    TickScript();
    for (size_t i = 0; i < c.bytes.size(); i++) EXPECT_EQ(g_ram[c.address + i], c.bytes[i]);
    if (!c.accepted) {
      EXPECT_EQ(memcmp(before, g_ram, sizeof(g_ram)), 0);
    }
  }
}

// The byte is cleared before every tick, so only a fresh write shows: 7E in frames 1 to 3 and 0 in
// frames 4 and 5.
TEST_F(ScriptTest, PokeForWritesOnEachOfItsFrames) {
  Load("pokefor 20 7E 3\n");
  for (int f = 1; f <= 5; f++) {
    g_ram[0x20] = 0;
    TickScript();
    EXPECT_EQ(g_ram[0x20], f <= 3 ? 0x7E : 0) << "frame " << f;
  }
}

// A forced write is applied both by ScriptApplyForcedWrites after the frame and by TickScript
// before the next one. It still holds in frames 4 to 6, after "press a 2" and its idle frame have
// run out.
TEST_F(ScriptTest, ForcePokesHoldForTheRestOfTheRun) {
  Load("forcepoke 1FFFF 55\npress a 2\n");
  TickScript();
  ScriptApplyForcedWrites();
  EXPECT_EQ(g_ram[0x1FFFF], 0x55);
  for (int f = 2; f <= 6; f++) {
    g_ram[0x1FFFF] = 0;  // the game overwrites it during the frame
    ScriptApplyForcedWrites();  // the main loop's copy after the frame
    EXPECT_EQ(g_ram[0x1FFFF], 0x55) << "frame " << f;
    g_ram[0x1FFFF] = 1;
    TickScript();  // and again before the next frame, even after the script ran out
    EXPECT_EQ(g_ram[0x1FFFF], 0x55) << "frame " << f;
  }
}

// Six ticks are more than the three entries need. Each entry must call exactly one machine op and
// notify the game of the state change once.
TEST_F(ScriptTest, LoadStateAndResetGoThroughTheMachine) {
  Load("loadstate 17\nreset\nloadstate\n");
  for (int f = 0; f < 6; f++) TickScript();
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0].kind, 'l');
  EXPECT_NE(g_calls[0].a, 1);  // a load, never a save
  EXPECT_EQ(g_calls[0].b, 1);  // slot 17 & 15
  EXPECT_EQ(g_calls[1].kind, 'r');
  EXPECT_EQ(g_calls[1].a & 1, 1);  // battery RAM kept
  EXPECT_EQ(g_calls[2].kind, 'l');
  EXPECT_EQ(g_calls[2].b, 0);
  EXPECT_EQ(g_after_state_changes, 3);
  EXPECT_EQ(g_reset_clock, 1);
}

// Every pixel is y << 16 | x, so its low byte, blue, is x and its red byte is y. The file is a
// 54-byte header plus 224 rows of 256 × 3 = 768 bytes.
TEST_F(ScriptTest, DumpWritesThePictureUnderItsName) {
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) g_my_pixels[y * 256 + x] = (uint32_t)(y << 16 | x);
  g_snes_height = 224;
  Load("dump shot1\n");
  TickScript();
  std::string bmp = ReadText(dir_.file("shot1.fb.bmp"));
  ASSERT_EQ(bmp.size(), 54u + 224u * 768u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  // The first stored row is the bottom line: pixel (5, 223) is blue 5, green 0, red 223.
  EXPECT_EQ((uint8_t)bmp[54 + 5 * 3 + 0], 5);
  EXPECT_EQ((uint8_t)bmp[54 + 5 * 3 + 2], 223);
  EXPECT_EQ(ReadText(dir_.file("shot1.wram.bin")).size(), 0x20000u);
}

// A relative KESTRIX_DUMP_DIR names a directory below the one the program started in, although the
// host has moved into its data directory by the time a script dumps.
TEST_F(ScriptTest, ARelativeDumpDirectoryIsTakenFromTheStartingDirectory) {
  char startedIn[4096];
  ASSERT_NE(getcwd(startedIn, sizeof startedIn), nullptr);
  TempDir start, data;
  ASSERT_TRUE(std::filesystem::create_directory(start.file("dumps")));
  ASSERT_TRUE(std::filesystem::create_directory(data.file("dumps")));
  ASSERT_EQ(chdir(start.path().c_str()), 0);
  setenv("KESTRIX_DUMP_DIR", "dumps", 1);
  ScriptResolveDumpDir();  // at start-up
  ASSERT_EQ(chdir(data.path().c_str()), 0);  // the host moves into its data directory
  Load("dump late\n");
  TickScript();
  // Returns to the starting directory before checking, so later tests do not run inside a
  // temporary directory. The checks use absolute paths and do not need the working directory.
  ASSERT_EQ(chdir(startedIn), 0);
  EXPECT_EQ(ReadText(start.file("dumps/late.wram.bin")).size(), 0x20000u);
  EXPECT_FALSE(std::filesystem::exists(data.file("dumps/late.wram.bin")));
}

// Each of these dump lines is dropped at load, a bare "dump" included, so the only entry left is
// the quit.
TEST_F(ScriptTest, DumpNamesThatLeaveTheDirectoryAreRefused) {
  for (const char *line : {"dump ../escape", "dump a/b", "dump ..", "dump a\\b", "dump"}) {
    SCOPED_TRACE(line);
    SetUp();
    Load(std::string(line) + "\nquit\n");
    int32_t n = 0;
    const ScriptEntry *e = ScriptEntries(&n);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(e[0].flags, kScriptQuit);
  }
}

// p1: is the same as no prefix, p2: shifts one name by 12, so "p2:up+down" is 1 << 16 | 1 << 5,
// and p3: gives nothing. An empty name before another name, or a 32-character name, empties the
// whole mask, while a trailing separator does not.
TEST(ScriptButtons, MaskTable) {
  struct {
    const char *text;
    uint32_t mask;
  } cases[] = {
      {"b", 1u << 0},           {"y", 1u << 1},    {"select", 1u << 2}, {"start", 1u << 3}, {"up", 1u << 4},
      {"down", 1u << 5},        {"left", 1u << 6}, {"right", 1u << 7},  {"a", 1u << 8},     {"x", 1u << 9},
      {"l", 1u << 10},          {"r", 1u << 11},   {"p1:r", 1u << 11},  {"p2:r", 1u << 23}, {"p3:a", 0},
      {"p2:up+down", 1u << 16 | 1u << 5},          {"", 0},             {"+a", 0},
      {"abcdefghijklmnopqrstuvwxyz012345+a", 0},   {"a+", 1u << 8},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseButtonMask(c.text), c.mask);
  }
}

// A line the reader cannot use is dropped with exactly one message naming it; a silent drop leaves
// the author of an unattended run guessing why it did nothing.
TEST(ScriptFile, EveryDroppedLineIsReportedOnce) {
  // Each line is malformed in one way: missing fields, non-hex values, a value of the wrong digit
  // count, a write past work RAM, an unknown operator, an unknown command, or a dump name leaving
  // its directory.
  const char *const kBad[] = {
      "poke",           "poke zz 01",          "poke 10",        "poke 10 0",      "poke 10 zz",
      "pokefor 10 01",  "pokefor 10 01 x",     "forcepoke 1FFFF 0102", "dump",   "until 10 = 1",
      "wait x",         "loadstate x",         "press",          "jump",           "dump ../up",
  };
  TempDir dir;
  for (const char *line : kBad) {
    SCOPED_TRACE(line);
    ScriptClear();
    std::string path = dir.file("bad.txt");
    WriteText(path, std::string(line) + "\n");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(LoadScript(path.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    int32_t n = -1;
    ScriptEntries(&n);
    EXPECT_EQ(n, 0);
    size_t messages = 0;
    // The search restarts one character past each hit, so every "script: " prefix is counted once.
    for (size_t at = err.find("script: "); at != std::string::npos; at = err.find("script: ", at + 1)) messages++;
    EXPECT_EQ(messages, 1u) << err;
  }
  ScriptClear();
}

// A file that cannot be opened must leave no entries behind: ticks give an empty pad word, and
// neither the quit flag nor the failed flag is set.
TEST(ScriptFile, MissingFileLeavesNoScript) {
  ScriptClear();
  EXPECT_FALSE(LoadScript("/nonexistent/kestrix/script.txt"));
  EXPECT_EQ(TickScript(), 0u);
  EXPECT_EQ(g_script_quit, 0);
  EXPECT_EQ(g_script_failed, 0);
}

}  // namespace
