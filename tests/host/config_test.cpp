// tests/host/config_test.cpp: configuration text in, settings, key map, gamepad map and the exact
// diagnostics out.
#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_keycode.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/brv_config.h"
#include "host/config_test_util.h"
#include "host/util.h"

namespace {

// g_config and the key and gamepad maps are process-wide. Resetting on both sides means each test
// starts from the built-in defaults and leaves nothing to the next.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ConfigResetAll(); }
  void TearDown() override { ConfigResetAll(); }

  // Writes text as "config.ini" in a fresh directory, parses it and returns what went to stderr.
  std::string Parse(const std::string &text) {
    // Every call overwrites the same config.ini in this test's temporary directory. path_ stays
    // set for Diag and for ExpandDiag in the tables.
    path_ = dir_.file("config.ini");
    WriteText(path_, text);
    testing::internal::CaptureStderr();
    ParseConfigFile(path_.c_str());
    return testing::internal::GetCapturedStderr();
  }
  // Builds a parser diagnostic in the "<path>:<line>: <message>\n" form. It only fits lines of the
  // file last written by Parse.
  std::string Diag(int line, const std::string &what) { return path_ + ":" + std::to_string(line) + ": " + what + "\n"; }

  TempDir dir_;
  std::string path_;
};

// ---- text helpers ----

TEST(ConfigTextHelpers, NextLineStripComments) {
  // '#' cuts the rest of a line wherever it appears, and a comment-only line still yields an empty
  // string. Text ending in a newline yields one more empty line, so "x\r\n" at the end gives "x"
  // and then "".
  struct Case { const char *name, *text; std::vector<std::string> lines; };
  const Case cases[] = {
      {"comment cut anywhere", "a = 1 # note\n#whole\nb=2", {"a = 1", "", "b=2"}},
      {"CR and blanks trimmed", "  key = v \t\r\n\tx\r\n", {"key = v", "x", ""}},
      {"no newline at end", "only", {"only"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string buf = c.text;
    char *cursor = buf.data();
    std::vector<std::string> got;
    while (char *line = NextLineStripComments(&cursor)) got.push_back(line);
    EXPECT_EQ(got, c.lines);
    // When nothing is left, the cursor is null and the function returns null, which ends the loop.
    EXPECT_EQ(cursor, nullptr);
  }
}

TEST(ConfigTextHelpers, SplitKeyValueAndQuotedStrings) {
  std::string line = "Key \t=  value with = sign";
  // The line is cut at the first '=' only, so later '=' signs stay in the value. Blanks around
  // both halves are trimmed, and the key is terminated in place. Without any '=' the function
  // returns null.
  char *value = SplitKeyValue(line.data());
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(line.c_str(), "Key");
  EXPECT_STREQ(value, "value with = sign");
  std::string none = "no equals";
  EXPECT_EQ(SplitKeyValue(none.data()), nullptr);

  std::string q = "  \"my file.ini\"  rest";
  char *cursor = q.data();
  // Quotes allow spaces in the returned string. Afterwards the cursor skips the blanks that
  // follow, so it points at "rest".
  EXPECT_STREQ(NextPossiblyQuotedString(&cursor), "my file.ini");
  EXPECT_STREQ(cursor, "rest");
  std::string plain = "a.ini\tb";
  cursor = plain.data();
  EXPECT_STREQ(NextPossiblyQuotedString(&cursor), "a.ini");
  EXPECT_STREQ(cursor, "b");

  // A leading blank is trimmed, and the empty item between two commas is kept as "". The cursor
  // turns null after the last item, which ends the loop.
  std::string list = " F1,, F3";
  cursor = list.data();
  std::vector<std::string> items;
  while (cursor) items.push_back(NextDelim(&cursor, ','));
  EXPECT_EQ(items, (std::vector<std::string>{"F1", "", "F3"}));
}

TEST(ConfigTextHelpers, PrefixesBoolsAndPaths) {
  // A case-insensitive prefix match returns the rest of the string, or null when the text is
  // shorter than the prefix. SkipPrefix is case-sensitive, so "Include" fails.
  EXPECT_STREQ(StringStartsWithNoCase("SHIFT+x", "shift+"), "x");
  EXPECT_EQ(StringStartsWithNoCase("Shif", "shift+"), nullptr);
  EXPECT_EQ(SkipPrefix("Include x", "include "), nullptr);
  EXPECT_STREQ(SkipPrefix("include x", "include "), "x");
  // Only A to Z fold: '@' and '`' differ by the case bit but are not letters.
  EXPECT_FALSE(StringEqualsNoCase("@", "`"));

  // Accepted forms are 1/0, on/off, yes/no and true/false in any case. Anything else is refused,
  // including "2", an empty string and a trailing blank. With a null out pointer, the result is
  // true only for an accepted true value.
  struct BoolCase { const char *text; bool accepted, value; };
  const BoolCase bools[] = {{"1", true, true},   {"On", true, true},  {"YES", true, true}, {"true", true, true},
                            {"0", true, false},  {"off", true, false}, {"No", true, false}, {"FALSE", true, false},
                            {"2", false, false}, {"", false, false},  {"yes ", false, false}};
  for (const BoolCase &b : bools) {
    SCOPED_TRACE(b.text);
    bool out = true;
    bool sentinel = !b.value;
    // out starts as the opposite of the expected value, so a write is visible. For "2" the
    // sentinel is true, and a refused parse must leave it true.
    out = sentinel;
    EXPECT_EQ(ParseBool(b.text, &out), b.accepted);
    EXPECT_EQ(out, b.accepted ? b.value : sentinel);
    EXPECT_EQ(ParseBool(b.text, nullptr), b.accepted && b.value);
  }

  struct PathCase { const char *path, *name, *want; };
  // Everything up to the last '/' or '\\' is kept and the new name appended. A path without a
  // separator gives the name alone. The result is heap memory that the caller frees.
  const PathCase paths[] = {{"dir/sub/config.ini", "x.ini", "dir/sub/x.ini"},
                            {"C:\\cfg\\config.ini", "x.ini", "C:\\cfg\\x.ini"},
                            {"config.ini", "x.ini", "x.ini"}};
  for (const PathCase &p : paths) {
    char *joined = ReplaceFilenameWithNewPath(p.path, p.name);
    EXPECT_STREQ(joined, p.want);
    free(joined);
  }
}

// 1000 one-byte appends force repeated growth. The bytes are i*7 cut to 8 bits (i=37 gives 259,
// stored as 3), so a lost or shifted byte changes the compared string.
TEST(ConfigTextHelpers, ByteArrayGrowsAndKeepsBytes) {
  ByteArray a = {};
  std::string expect;
  for (int i = 0; i < 1000; i++) {
    uint8_t b = uint8_t(i * 7);
    ByteArray_AppendData(&a, &b, 1);
    expect.push_back(char(b));
  }
  ASSERT_EQ(a.size, 1000u);
  EXPECT_GE(a.capacity, a.size);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(a.data), a.size), expect);
  ByteArray_Destroy(&a);
  // Destroy leaves the array empty with a null data pointer, so it can be reused or destroyed
  // again.
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(a.size, 0u);
}

// ---- settings ----

struct SettingCase {
  const char *name;
  const char *text;
  std::function<void()> check;
  // Diagnostics with "@N" standing for "<path>:N: ".
  const char *diagnostics;
};

// Turns "@N" into "<path>:N: ". For path p, "@2Can't parse 'X'\n" becomes "p:2: Can't parse
// 'X'\n". Setting i to j-1 lets the loop's increment land on the first character after the digits.
static std::string ExpandDiag(const std::string &pattern, const std::string &path) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); i++) {
    if (pattern[i] == '@') {
      size_t j = i + 1;
      while (j < pattern.size() && isdigit(static_cast<unsigned char>(pattern[j]))) j++;
      out += path + ":" + pattern.substr(i + 1, j - i - 1) + ": ";
      i = j - 1;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Out-of-range values are handled in two ways. Numbers like Mode7Scale are refused and keep their
// default of 8, while Volume clamps into 0..100 silently. Unknown keys are reported in [Graphics]
// and [Features] but pass silently in [Video], [Rewind] and controller subsections.
TEST_F(ConfigTest, SettingsTable) {
  const HostConfig &c = g_config;
  const SettingCase cases[] = {
      {"Mode7Scale 64 is the largest accepted", "[Graphics]\nMode7Scale = 64\n", [&] { EXPECT_EQ(c.mode7_scale, 64); }, ""},
      {"Mode7Scale 0 refused", "[Graphics]\nMode7Scale = 0\n", [&] { EXPECT_EQ(c.mode7_scale, 8); },
       "@2Can't parse 'Mode7Scale'\n"},
      {"Mode7Scale 65 refused", "[Graphics]\nMode7Scale = 65\n", [&] { EXPECT_EQ(c.mode7_scale, 8); },
       "@2Can't parse 'Mode7Scale'\n"},
      {"Mode7Scale 8x refused", "[Graphics]\nMode7Scale = 8x\n", [&] { EXPECT_EQ(c.mode7_scale, 8); },
       "@2Can't parse 'Mode7Scale'\n"},
      {"Volume 150 clamps to 100", "[Sound]\nVolume = 150\n", [&] { EXPECT_EQ(c.volume, 100); }, ""},
      {"Volume -5 clamps to 0", "[Sound]\nVolume = -5\n", [&] { EXPECT_EQ(c.volume, 0); }, ""},
      {"comment after a value", "[Sound]\nVolume = 55 # quieter\n", [&] { EXPECT_EQ(c.volume, 55); }, ""},
      {"audio widths", "[Sound]\nAudioFreq = 48000\nAudioChannels = 1\nAudioSamples = 1024\nEnableAudio = off\n",
       [&] {
         EXPECT_EQ(c.audio_freq, 48000);
         EXPECT_EQ(c.audio_channels, 1);
         EXPECT_EQ(c.audio_samples, 1024);
         EXPECT_FALSE(c.enable_audio);
       },
       ""},
      {"DisplayAspect alias in lower case", "[Graphics]\nDisplayAspect = squarepixels\n",
       [&] { EXPECT_EQ(c.display_aspect, 1); }, ""},
      {"DisplayAspect unknown", "[Graphics]\nDisplayAspect = 16:9\n", [&] { EXPECT_EQ(c.display_aspect, 0); },
       "@2Can't parse 'DisplayAspect'\n"},
      {"unknown keys by section",
       "[Video]\nNoSuchKey = 1\n[Rewind]\nNoSuchKey = 1\n[Graphics]\nNoSuchKey = 1\n[Controller.Pad1]\nAnything = 1\n"
       "[Features]\nX = 1\n",
       [] {}, "@6Can't parse 'NoSuchKey'\n@10Can't parse 'X'\n"},
      {"VSync forms", "[Graphics]\nVSync = Adaptive\n", [&] { EXPECT_EQ(c.vsync, 2); }, ""},
      {"Vsync in [Video]", "[Video]\nVsync = off\nLinearFilter = yes\nRunAhead = 2\nRenderer = software\n",
       [&] {
         EXPECT_EQ(c.vsync, 0);
         EXPECT_TRUE(c.linear_filtering);
         EXPECT_EQ(c.run_ahead, 2);
         EXPECT_STREQ(c.renderer, "software");
       },
       ""},
      {"WindowSize pair", "[Graphics]\nWindowSize = 1280x720\n",
       [&] {
         EXPECT_EQ(c.window_size_width, 1280);
         EXPECT_EQ(c.window_size_height, 720);
       },
       ""},
      {"WindowSize single number sets width and is refused", "[Graphics]\nWindowSize = 640\n",
       [&] {
         // A single number stores the width before the missing height is reported. The width
         // therefore changes while the height stays 0.
         EXPECT_EQ(c.window_size_width, 640);
         EXPECT_EQ(c.window_size_height, 0);
       },
       "@2Can't parse 'WindowSize'\n"},
      {"OutputMethod", "[Graphics]\nOutputMethod = opengl\n", [&] { EXPECT_EQ(c.output_method, 2); }, ""},
      {"OutputMethod other text is SDL", "[Graphics]\nOutputMethod = Direct\n", [&] { EXPECT_EQ(c.output_method, 0); }, ""},
      {"Shader points at the value", "[Graphics]\nShader = shaders/crt.glslp\n",
       [&] { EXPECT_STREQ(c.shader, "shaders/crt.glslp"); }, ""},
      {"empty Shader is null", "[Graphics]\nShader =\n", [&] { EXPECT_EQ(c.shader, nullptr); }, ""},
      {"Renderer cut to 31", "[Graphics]\nRenderer = 0123456789012345678901234567890123456789\n",
       [&] { EXPECT_STREQ(c.renderer, "0123456789012345678901234567890"); }, ""},
      {"PlayerName cut to 63",
       "[Netplay]\nPlayerName = 0123456789012345678901234567890123456789012345678901234567890123456789\n",
       [&] { EXPECT_EQ(strlen(c.player_name), 63u); }, ""},
      {"SourceP seats", "[Controller]\nSourceP3 = 2\nSourceP1 = 3\nSourceP9 = 1\nSourceP10 = 1\n",
       [&] {
         EXPECT_EQ(c.player_source[2], 2);
         EXPECT_EQ(c.player_source[0], 1);
         EXPECT_TRUE(ConfigHasPlayerSource(2));
         EXPECT_FALSE(ConfigHasPlayerSource(0));
         EXPECT_FALSE(ConfigHasPlayerSource(8));
       },
       "@3Can't parse 'SourceP1'\n"},
      {"SourceP negative refused", "[Controller]\nSourceP2 = -1\n", [&] { EXPECT_EQ(c.player_source[1], 0); },
       "@2Can't parse 'SourceP2'\n"},
      {"EnableGamepad seats", "[GamepadMap]\nEnableGamepad3 = yes\nEnableGamepad1 = 0\nEnableGamepad9 = 1\n",
       [&] {
         EXPECT_EQ(c.enable_gamepad[2], 1);
         EXPECT_EQ(c.enable_gamepad[0], 0);
       },
       "@4Can't parse 'EnableGamepad9'\n"},
      {"GamepadDeadzone 10000 migrates", "[GamepadMap]\nGamepadDeadzone = 10000\n",
       [&] {
         // The value 10000 is rewritten to 3277, the default deadzone, and the migration flag is
         // set. Other values such as 5000 pass through untouched with the flag clear.
         EXPECT_EQ(c.gamepad_deadzone, 3277);
         EXPECT_TRUE(ConfigDeadzoneMigrated());
       },
       ""},
      {"GamepadDeadzone other values stay", "[GamepadMap]\nGamepadDeadzone = 5000\n",
       [&] {
         EXPECT_EQ(c.gamepad_deadzone, 5000);
         EXPECT_FALSE(ConfigDeadzoneMigrated());
       },
       ""},
      {"Diagnostics booleans", "[Diagnostics]\nCoverageCapture = on\nExposeCoverageMod = maybe\nOther = 1\n",
       [&] {
         EXPECT_EQ(c.coverage_capture, 1);
         EXPECT_FALSE(c.expose_coverage_mod);
       },
       "@3Can't parse 'ExposeCoverageMod'\n@4Can't parse 'Other'\n"},
      {"General", "[General]\nAutosave = 5\nSkipLauncher = true\nDisableFrameDelay = 1\nRunAhead = 3\n",
       [&] {
         // Autosave = 5 reads as true with no diagnostic, although ParseBool refuses "2". RunAhead
         // is accepted in [General] as well as in [Video].
         EXPECT_TRUE(c.autosave);
         EXPECT_TRUE(c.skip_launcher);
         EXPECT_TRUE(c.disable_frame_delay);
         EXPECT_EQ(c.run_ahead, 3);
       },
       ""},
      {"Rewind", "[Rewind]\nEnabled = no\nDepth = 120\nInterval = 3\n",
       [&] {
         EXPECT_FALSE(c.rewind_enabled);
         EXPECT_EQ(c.rewind_depth, 120);
         EXPECT_EQ(c.rewind_interval, 3);
       },
       ""},
      {"section names ignore case", "[graphics]\nwidescreen = 1\n", [&] { EXPECT_TRUE(c.widescreen); }, ""},
      {"invalid section ignores its keys", "[Bogus]\nVolume = 5\nno equals\n[Sound]\nVolume = 6\n",
       [&] { EXPECT_EQ(c.volume, 6); }, "@1Invalid .ini section [Bogus]\n@3Expecting 'key=value'\n"},
      {"line before any section", "Volume = 5\n\n[Sound]\nbare\n", [&] { EXPECT_EQ(c.volume, 100); },
       "@1Expecting [section]\n@4Expecting 'key=value'\n"},
      {"defaults", "",
       [&] {
         // An empty file keeps every built-in default. Gamepads 1 and 2 are enabled, and only
         // player 1 has a source.
         EXPECT_EQ(c.audio_freq, 32040);
         EXPECT_EQ(c.audio_samples, 512);
         EXPECT_EQ(c.audio_channels, 2);
         EXPECT_EQ(c.rewind_depth, 60);
         EXPECT_EQ(c.rewind_interval, 6);
         EXPECT_TRUE(c.mode7_enabled);
         EXPECT_EQ(c.mode7_scale, 8);
         EXPECT_EQ(c.coverage_capture, -1);
         EXPECT_EQ(c.volume, 100);
         EXPECT_EQ(c.gamepad_deadzone, 3277);
         EXPECT_EQ(c.vsync, 1);
         const uint8_t pads[8] = {1, 1, 0, 0, 0, 0, 0, 0};
         const int32_t sources[8] = {1, 0, 0, 0, 0, 0, 0, 0};
         for (int i = 0; i < 8; i++) {
           EXPECT_EQ(c.enable_gamepad[i], pads[i]);
           EXPECT_EQ(c.player_source[i], sources[i]);
         }
       },
       ""},
  };
  for (const SettingCase &sc : cases) {
    SCOPED_TRACE(sc.name);
    // The fixture resets only once per test, so each row resets again. Otherwise values from the
    // previous row would leak in.
    ConfigResetAll();
    std::string diag = Parse(sc.text);
    EXPECT_EQ(diag, ExpandDiag(sc.diagnostics, path_));
    sc.check();
  }
}

TEST_F(ConfigTest, MissingMainFileWarnsAndKeepsDefaults) {
  testing::internal::CaptureStderr();
  std::string missing = dir_.file("nope.ini");
  ParseConfigFile(missing.c_str());
  // A missing main file gets a warning without a reason, unlike the refused file types below. The
  // default settings and key bindings stay in place.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: Unable to read config file " + missing + "\n");
  EXPECT_EQ(g_config.volume, 100);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_TAB, 0), kCmd_Turbo);
}

// ---- key map ----

struct KeyLookup { SDL_Keycode key; uint16_t mods; int cmd; };
struct KeyCase {
  const char *name;
  // stateMenuDefaults switches the default key set with ConfigUseStateMenuDefaults before the
  // [KeyMap] body is parsed.
  const char *keymap;  // the [KeyMap] body
  std::vector<KeyLookup> lookups;
  const char *diagnostics;
  bool stateMenuDefaults;
};

TEST_F(ConfigTest, KeyMapTable) {
  // Items are positional, so the empty item between F1 and F3 still takes a slot and F3 gets the
  // command two past F1's. SaveStateMenu takes a shared key from Load in either order without a
  // message. Other duplicates keep the first binding and print "Duplicate key". A modifier matches
  // either side, but a binding with Ctrl does not fire without it.
  const KeyCase cases[] = {
      {"empty item still counts", "Load = F1,,F3\n",
       {{SDLK_F1, 0, 25}, {SDLK_F2, 0, 0}, {SDLK_F3, 0, 27}, {SDLK_F4, 0, 0}}, "", false},
      {"single-command row takes every item", "Turbo = Tab, Space\n",
       {{SDLK_TAB, 0, kCmd_Turbo}, {SDLK_SPACE, 0, kCmd_Turbo}}, "", false},
      {"partial Controls row adds no defaults", "Controls = Up, Down\n",
       {{SDLK_UP, 0, 1}, {SDLK_DOWN, 0, 2}, {SDLK_LEFT, 0, 0}, {SDLK_X, 0, 0}}, "", false},
      {"browser key takes over a slot key", "Load = F9\nSaveStateMenu = F9\n",
       {{SDLK_F9, 0, kCmd_SaveStateMenu}}, "", false},
      {"slot key after the browser key is dropped quietly", "SaveStateMenu = F9\nLoad = F9\n",
       {{SDLK_F9, 0, kCmd_SaveStateMenu}}, "", false},
      {"other duplicates keep the first", "Reset = F9\nPause = F9\n", {{SDLK_F9, 0, kCmd_Reset}},
       "Duplicate key: 'F9'\n", false},
      {"unknown key name", "Turbo = Bogus, Space\n", {{SDLK_SPACE, 0, kCmd_Turbo}}, "Unknown key: 'Bogus'\n", false},
      {"None and (unbound) bind nothing", "Turbo = None, (unbound)\n", {{SDLK_TAB, 0, 0}}, "", false},
      {"modifiers in any order and case", "Reset = alt+CTRL+k\n",
       {{SDLK_K, SDL_KMOD_LCTRL | SDL_KMOD_RALT, kCmd_Reset}, {SDLK_K, SDL_KMOD_LCTRL, 0}, {SDLK_K, 0, 0}}, "", false},
      {"either Shift key counts", "", {{SDLK_P, SDL_KMOD_RSHIFT, kCmd_Pause}, {SDLK_P, 0, kCmd_PauseDimmed}}, "", false},
      {"a modifier key ignores its own kind", "Reset = Left Ctrl\n",
       {{SDLK_LCTRL, SDL_KMOD_LCTRL, kCmd_Reset}, {SDLK_LCTRL, SDL_KMOD_LCTRL | SDL_KMOD_LSHIFT, 0}}, "", false},
      {"Null row shadows a default", "Null = Tab\n", {{SDLK_TAB, 0, 0}}, "", false},
      {"VolumeUp Shift+= migrates to Keypad +", "VolumeUp = Shift+=\nVolumeDown = Shift+-\n",
       {{SDLK_KP_PLUS, 0, kCmd_VolumeUp}, {SDLK_EQUALS, SDL_KMOD_LSHIFT, 0}, {SDLK_KP_MINUS, 0, kCmd_VolumeDown},
        {SDLK_MINUS, SDL_KMOD_LSHIFT, 0}},
       "", false},
      {"state-menu defaults move slots 7 and 8", "Load = F1,F2,F3,F4,F5,F6,F7,F8\n",
       {{SDLK_F11, 0, 31}, {SDLK_F12, 0, 32}, {SDLK_F7, 0, kCmd_SaveStateMenu}, {SDLK_F8, 0, kCmd_Rewind}}, "", true},
      {"keycodes beyond the key code range find nothing", "", {{SDLK_A | SDLK_EXTENDED_MASK, 0, 0}}, "", false},
  };
  for (const KeyCase &kc : cases) {
    SCOPED_TRACE(kc.name);
    ConfigResetAll();
    if (kc.stateMenuDefaults) ConfigUseStateMenuDefaults();
    std::string diag = Parse(std::string("[KeyMap]\n") + kc.keymap);
    EXPECT_EQ(diag, kc.diagnostics);
    for (const KeyLookup &l : kc.lookups) {
      SCOPED_TRACE(SDL_GetKeyName(l.key));
      // The mods value stands for the modifier state when the key is pressed. A modifier key's own
      // kind is ignored, but an extra Shift still breaks the match.
      EXPECT_EQ(FindCmdForSdlKey(l.key, l.mods), l.cmd);
    }
  }
}

TEST_F(ConfigTest, MigrationFlagsAndPadFlags) {
  // "Keypad +" is already the stored form, so nothing migrates. Shift+- in the second parse sets
  // the migrated flag.
  Parse("[KeyMap]\nVolumeUp = Keypad +\nControlsP2 = W\n");
  EXPECT_FALSE(ConfigKeyMapMigrated());
  // Pad 1 Up comes from the defaults, pad 2 Up from the file.
  EXPECT_EQ(g_config.keyboard_pad_flags, 3);
  ConfigResetAll();
  Parse("[KeyMap]\nVolumeDown = Shift+-\nControls = None\n");
  EXPECT_TRUE(ConfigKeyMapMigrated());
  // Controls = None with no ControlsP2 row leaves keyboard_pad_flags at 0, where the first parse
  // gave 3.
  EXPECT_EQ(g_config.keyboard_pad_flags, 0);
}

// ---- gamepad map ----

struct PadLookup { int seat, button; uint32_t held; int cmd; };
struct PadCase {
  const char *name;
  const char *body;
  // The seat count is set with ConfigSetPadSeats before the [GamepadMap] body is parsed.
  int seats;
  std::vector<PadLookup> lookups;
  const char *diagnostics;
};

// Turns a list of held button ids into a mask. For example, Bits({4, 5}) is 0x30.
static uint32_t Bits(std::initializer_list<int> ids) {
  uint32_t v = 0;
  for (int id : ids) v |= 1u << id;
  return v;
}

// The lookups follow four rules. A combination beats the plain button, and a combination with more
// held buttons is tried first. Among equal combinations the later row wins. A blank after '+'
// makes the name unknown, while a blank before it is fine. A seat named in the file gets no
// default controls, while other seats keep theirs.
TEST_F(ConfigTest, GamepadMapTable) {
  // SDL's button ids: 0 south, 1 east, 2 west, 3 north, 4 back, 5 guide, 6 start, 9/10 shoulders,
  // 11..14 d-pad; 15/16 the triggers.
  const PadCase cases[] = {
      {"combination tried before the plain button", "Pause = Guide\nLoad = Back+Guide\n", 2,
       {{0, 5, Bits({4, 5}), 25}, {0, 5, Bits({5}), kCmd_Pause}}, ""},
      {"blank after the plus is an unknown button", "Load = Back+ Guide\n", 2, {{0, 5, Bits({4, 5}), 0}},
       "Unknown gamepad button: 'Back+ Guide'\n"},
      {"blank before the plus is fine", "Load = Back +Guide\n", 2, {{0, 5, Bits({4, 5}), 25}}, ""},
      {"more held buttons first whatever the order", "Load = Back+Guide+Start, Back+Start\n", 2,
       {{0, 6, Bits({4, 5, 6}), 25}, {0, 6, Bits({4, 6}), 26}}, ""},
      {"newer among equals wins", "Turbo = L2\nPause = L2\n", 2, {{0, 15, Bits({15}), kCmd_Pause}}, ""},
      {"prefix names and case", "Controls = dpadup, Lb, Rb, L2, R2, A, B, X, Y, L3, R3, Guide\n", 2,
       {{0, 11, 0, 1}, {0, 9, 0, 2}, {0, 10, 0, 3}, {0, 15, 0, 4}, {0, 16, 0, 5}, {0, 0, 0, 6}, {0, 1, 0, 7},
        {0, 2, 0, 8}, {0, 3, 0, 9}, {0, 7, 0, 10}, {0, 8, 0, 11}, {0, 5, 0, 12}},
       ""},
      {"an assigned seat gets no defaults", "Controls = A\n", 2, {{0, 0, 0, 1}, {0, 11, 0, 0}, {1, 11, 0, 13}}, ""},
      {"default controls per seat", "", 3,
       {{0, 11, 0, 1}, {0, 1, 0, 7}, {0, 0, 0, 8}, {1, 6, 0, 18}, {2, 11, 0, 81}, {2, 10, 0, 92}, {3, 11, 0, 0}}, ""},
      {"ControlsP3 binds seat 2", "ControlsP3 = B\n", 4, {{2, 1, 0, 81}, {2, 11, 0, 0}, {3, 11, 0, 93}}, ""},
      {"unknown name and trailing text", "Turbo = Foo\nPause = Start x\n", 2, {{0, 6, 0, 6}},
       "Unknown gamepad button: 'Foo'\nUnknown gamepad button: 'Start x'\n"},
      {"items beyond the row count are ignored", "Turbo = L2, R2\n", 2, {{0, 15, 0, kCmd_Turbo}, {0, 16, 0, 0}}, ""},
  };
  for (const PadCase &pc : cases) {
    SCOPED_TRACE(pc.name);
    ConfigResetAll();
    ConfigSetPadSeats(pc.seats);
    std::string diag = Parse(std::string("[GamepadMap]\n") + pc.body);
    EXPECT_EQ(diag, pc.diagnostics);
    for (const PadLookup &l : pc.lookups) {
      SCOPED_TRACE(testing::Message() << "seat " << l.seat << " button " << l.button);
      // Each seat has 17 button slots, so seat 1 with button 11 looks up index 28. The held mask
      // always includes the pressed button itself.
      EXPECT_EQ(FindCmdForGamepadButton(l.seat * 17 + l.button, l.held | (1u << l.button)), l.cmd);
    }
  }
}

TEST(ConfigPadSeats, Clamped) {
  // Seat counts are clamped to 2..8. -1 and 1 become 2, and 12 becomes 8.
  const int in[] = {-1, 1, 2, 5, 8, 12};
  const int want[] = {2, 2, 2, 5, 8, 8};
  for (int i = 0; i < 6; i++) {
    ConfigSetPadSeats(in[i]);
    EXPECT_EQ(ConfigPadSeats(), want[i]);
  }
  // This test has no fixture, so it resets the global state itself.
  ConfigResetAll();
}

// ---- includes and the local file ----

// Only a regular file of at most 1 MiB is configuration; anything else is refused before it is read
// (a directory once ended the program, /dev/zero grew memory without end, a pipe never returned).
TEST_F(ConfigTest, NonRegularAndOversizeFilesAreRefusedWithTheDefaultsKept) {
  std::string directory = dir_.file("adir");
  std::filesystem::create_directory(directory);
  std::string fifo = dir_.file("pipe.ini");
  // A named pipe with no writer would block an open for reading. It has to be refused from its
  // file type alone.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string big = dir_.file("big.ini");
  WriteText(big, "[Sound]\nVolume = 5\n" + std::string(1 << 20, '#'));
  std::string justFits = dir_.file("fits.ini");
  std::string fitsText = "[Sound]\nVolume = 5\n";
  // The header is 19 bytes, so 1048557 '#' characters bring this file to exactly 1 MiB, which is
  // still accepted. big.ini is 19 bytes over and is refused.
  WriteText(justFits, fitsText + std::string((1 << 20) - fitsText.size(), '#'));
  struct Case { std::string path; const char *reason; int volume; } cases[] = {
      {directory, "it is a directory", 100},
      {"/dev/zero", "it is not a regular file", 100},
      {fifo, "it is not a regular file", 100},
      {big, "it is larger than 1 MiB", 100},
      {justFits, nullptr, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    ConfigResetAll();
    testing::internal::CaptureStderr();
    ParseConfigFile(c.path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    if (c.reason) EXPECT_EQ(err, "Warning: Unable to read config file " + c.path + ": " + c.reason + "; ignoring it\n");
    else EXPECT_EQ(err, "");
    EXPECT_EQ(g_config.volume, c.volume);
    // A refused file must also leave the key map at its defaults, checked here through Tab for
    // Turbo.
    EXPECT_EQ(FindCmdForSdlKey(SDLK_TAB, 0), kCmd_Turbo);  // default bindings in place
  }
}

TEST_F(ConfigTest, IncludeOfADirectoryIsRefusedAndTheRestRead) {
  std::filesystem::create_directory(dir_.file("sub"));
  std::string diag = Parse("[Sound]\n!include sub\nVolume = 30\n");
  // The warning for an included directory carries no line prefix. Parsing continues after the
  // include, so Volume = 30 still applies to [Sound].
  EXPECT_EQ(diag, "Warning: Unable to read " + dir_.file("sub") + ": it is a directory; ignoring it\n");
  EXPECT_EQ(g_config.volume, 30);
}

// A file that includes itself, directly or through another, is read once per chain; four such lines
// once meant hundreds of thousands of reads.
TEST_F(ConfigTest, IncludeCyclesAreCutWithAWarning) {
  WriteText(dir_.file("other.ini"), "[Graphics]\nMode7Scale = 3\n!include config.ini\n");
  // config.ini includes itself three times and then other.ini, which includes config.ini again.
  // Each of the four self-includes is cut with a warning prefixed by its own file and line.
  std::string diag = Parse("[Sound]\nVolume = 40\n!include config.ini\n!include config.ini\n!include config.ini\n"
                           "!include other.ini\n");
  std::string self = dir_.file("config.ini");
  std::string cycle = "Warning: " + self + " is already being read (an include cycle); not reading it again";
  EXPECT_EQ(diag, Diag(3, cycle) + Diag(4, cycle) + Diag(5, cycle) + dir_.file("other.ini") + ":3: " + cycle + "\n");
  // Volume 40 and Mode7Scale 3 show that both files were still read once.
  EXPECT_EQ(g_config.volume, 40);
  EXPECT_EQ(g_config.mode7_scale, 3);
}

// Without cycles, a few includes per file still multiply; the total is capped.
TEST_F(ConfigTest, IncludedFilesAreCappedInNumber) {
  // a0 includes a1 four times, a1 includes a2 four times, ... : 4^8 reads without a cap.
  for (int i = 0; i < 8; i++) {
    std::string text = "[Sound]\n";
    for (int k = 0; k < 4; k++) text += "!include a" + std::to_string(i + 1) + ".ini\n";
    WriteText(dir_.file("a" + std::to_string(i) + ".ini"), text);
  }
  WriteText(dir_.file("a8.ini"), "[Sound]\nVolume = 8\n");
  // The include comes before any section and is still followed. Volume 8 shows that a8.ini, at the
  // end of the chain, was read before the cap stopped further files.
  std::string diag = Parse("!include a0.ini\n");
  EXPECT_NE(diag.find("more than 64 configuration files included"), std::string::npos);
  EXPECT_EQ(g_config.volume, 8);
}

TEST_F(ConfigTest, IncludesTwelveDeepStopAtTheTwelfth) {
  // config.ini includes inc1.ini, which includes inc2.ini, and so on to inc12.ini; each sets its
  // depth as the volume.
  for (int i = 1; i <= 12; i++) {
    std::string text = "[Sound]\nVolume = " + std::to_string(i) + "\n";
    if (i < 12) text += "!include inc" + std::to_string(i + 1) + ".ini\n";
    WriteText(dir_.file("inc" + std::to_string(i) + ".ini"), text);
  }
  std::string diag = Parse("[Sound]\n!include inc1.ini\n");
  // config.ini itself is one level, so inc12.ini is past the depth limit. It fails with the plain
  // unreadable warning, and the volume stays at inc11's 11.
  EXPECT_EQ(diag, "Warning: Unable to read " + dir_.file("inc12.ini") + "\n");
  EXPECT_EQ(g_config.volume, 11);
}

TEST_F(ConfigTest, IncludedFileStartsWithoutSectionAndTheIncluderKeepsItsOwn) {
  WriteText(dir_.file("my part.ini"), "Volume = 3\n[Graphics]\nMode7Scale = 2\n");
  // The included file starts with no section, so its first line is an error under its own path.
  // Its [Graphics] does not carry back, so Volume = 40 still goes to [Sound]. A missing include
  // gets a plain warning.
  std::string diag = Parse("[Sound]\n!include \"my part.ini\"\nVolume = 40\n!include missing.ini\n");
  EXPECT_EQ(diag, dir_.file("my part.ini") + ":1: Expecting [section]\nWarning: Unable to read " +
                      dir_.file("missing.ini") + "\n");
  EXPECT_EQ(g_config.volume, 40);
  EXPECT_EQ(g_config.mode7_scale, 2);
}

TEST_F(ConfigTest, LocalFileOverridesOnlyWhatItNames) {
  Parse("[Sound]\nVolume = 40\n[Graphics]\nMode7Scale = 16\nMode7Enabled = 0\n[KeyMap]\nTurbo = Space\n");
  std::string local = dir_.file("config.local.ini");
  // The overlay replaces only the settings and key rows it names. Every other value from the main
  // file stays.
  WriteText(local, "[Sound]\nVolume = 60\n[KeyMap]\nPause = Q\n");
  testing::internal::CaptureStderr();
  ParseConfigOverlayFile(local.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_config.volume, 60);
  EXPECT_EQ(g_config.mode7_scale, 16);
  EXPECT_FALSE(g_config.mode7_enabled);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_SPACE, 0), kCmd_Turbo);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_TAB, 0), 0);  // Turbo was named in the main file
  EXPECT_EQ(FindCmdForSdlKey(SDLK_Q, 0), kCmd_Pause);
  // The overlay's Pause row adds Q, and Shift+P still triggers Pause as well.
  EXPECT_EQ(FindCmdForSdlKey(SDLK_P, SDL_KMOD_LSHIFT), kCmd_Pause);
}

TEST_F(ConfigTest, ReloadRebuildsOnlyItsMap) {
  Parse("[Sound]\nVolume = 40\n[KeyMap]\nTurbo = Space\n[GamepadMap]\nEnableGamepad1 = false\nPause = Guide\n");
  WriteText(path_, "[Sound]\nVolume = 90\n[KeyMap]\nTurbo = Q\n[GamepadMap]\nEnableGamepad1 = true\nReset = Guide\n");
  // Reloading the key map rereads only [KeyMap]. Rows missing from the file fall back to their
  // defaults, and settings such as Volume keep their earlier values.
  ConfigReloadKeyMap(path_.c_str());
  EXPECT_EQ(FindCmdForSdlKey(SDLK_Q, 0), kCmd_Turbo);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_SPACE, 0), 0);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F1, 0), 25);  // defaults of unseen rows come back
  EXPECT_EQ(g_config.volume, 40);
  ConfigReloadGamepadMap(path_.c_str());
  EXPECT_EQ(FindCmdForGamepadButton(5, Bits({5})), kCmd_Reset);
  EXPECT_EQ(FindCmdForGamepadButton(11, Bits({11})), 1);
  // Reloading the gamepad map rebinds Guide and restores the d-pad default. EnableGamepad1 keeps
  // the value from the first parse, even though the file now says true.
  EXPECT_EQ(g_config.enable_gamepad[0], 0);
}

// ---- the built-in default text ----

TEST(ConfigDefaultText, ShapeOfBothVariants) {
  // The length pins the built-in text, so any edit to it shows up here. The state-menu variant
  // fits in 2112 bytes.
  EXPECT_EQ(strlen(kDefaultConfigIniContent), 1983u);
  char buf[4096];
  size_t n = ConfigDefaultText(true, buf, sizeof(buf));
  ASSERT_GT(n, 0u);
  EXPECT_LE(n, 2112u);
  // The variant keeps the first 1164 characters, which end with the ToggleRenderer line.
  EXPECT_EQ(std::string(buf, 1164), std::string(kDefaultConfigIniContent, 1164));
  EXPECT_EQ(std::string(buf + 1164 - 19, 19), "ToggleRenderer = r\n");
  // The controller keys are named where the program keeps them: beside the generated file.
  EXPECT_NE(strstr(kDefaultConfigIniContent, "# in keybinds.ini beside this config.ini.\n"), nullptr);
  EXPECT_EQ(strstr(kDefaultConfigIniContent, "executable"), nullptr);
  EXPECT_EQ(std::string(buf + 1164, 79),
            "SaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\nSave = S");
  // When the buffer is too small for the variant, the function returns 0.
  EXPECT_EQ(ConfigDefaultText(false, buf, 100), 0u);
}

TEST_F(ConfigTest, DefaultTextParsesCleanlyToTheDefaultBindings) {
  std::string diag = Parse(kDefaultConfigIniContent);
  EXPECT_EQ(diag, "");
  const HostConfig &c = g_config;
  EXPECT_EQ(c.window_scale, 3);
  EXPECT_TRUE(c.new_renderer);
  EXPECT_TRUE(c.no_sprite_limits);
  EXPECT_EQ(c.audio_freq, 32000);
  EXPECT_EQ(c.volume, 100);

  // The key defaults, written out from their table, plus the two window keys the text adds.
  const uint16_t S = SDL_KMOD_LSHIFT, C = SDL_KMOD_LCTRL, A = SDL_KMOD_LALT;
  // These are 26 key entries. Together with the 20 F-key entries added below, the key map holds 46
  // entries in all.
  std::vector<KeyLookup> want = {
      {SDLK_UP, 0, 1},        {SDLK_DOWN, 0, 2},      {SDLK_LEFT, 0, 3},        {SDLK_RIGHT, 0, 4},
      {SDLK_RSHIFT, 0, 5},    {SDLK_RETURN, 0, 6},    {SDLK_X, 0, 7},           {SDLK_Z, 0, 8},
      {SDLK_S, 0, 9},         {SDLK_A, 0, 10},        {SDLK_C, 0, 11},          {SDLK_V, 0, 12},
      {SDLK_RETURN, A, 65},   {SDLK_R, C, 66},        {SDLK_P, S, 67},          {SDLK_P, 0, 68},
      {SDLK_TAB, 0, 69},      {SDLK_UP, C, 70},       {SDLK_DOWN, C, 71},       {SDLK_F, 0, 72},
      {SDLK_R, 0, 73},        {SDLK_W, A, 74},        {SDLK_KP_PLUS, 0, 75},    {SDLK_KP_MINUS, 0, 76},
      {SDLK_F11, 0, 77},      {SDLK_F12, 0, 78},
  };
  const SDL_Keycode fkeys[10] = {SDLK_F1, SDLK_F2, SDLK_F3, SDLK_F4, SDLK_F5, SDLK_F6, SDLK_F7, SDLK_F8, SDLK_F9, SDLK_F10};
  // F1 to F10 carry commands 25 to 34 plainly and 45 to 54 with Shift.
  for (int i = 0; i < 10; i++) {
    want.push_back({fkeys[i], 0, 25 + i});
    want.push_back({fkeys[i], S, 45 + i});
  }
  for (const KeyLookup &l : want) {
    SCOPED_TRACE(testing::Message() << SDL_GetKeyName(l.key) << " mods " << l.mods);
    EXPECT_EQ(FindCmdForSdlKey(l.key, l.mods), l.cmd);
  }
  int count = 0;
  ConfigKeyMapEntries(&count);
  EXPECT_EQ(count, int(want.size()));

  // Gamepads: the two seats with the Controls order on the default buttons, nothing else.
  const int buttons[12] = {11, 12, 13, 14, 4, 6, 1, 0, 3, 2, 9, 10};
  for (int seat = 0; seat < 2; seat++)
    for (int k = 0; k < 12; k++)
      EXPECT_EQ(FindCmdForGamepadButton(seat * 17 + buttons[k], 1u << buttons[k]), 1 + seat * 12 + k);
  ConfigJoyMapEntries(&count);
  EXPECT_EQ(count, 24);
}

TEST_F(ConfigTest, StateMenuDefaultTextParsesCleanly) {
  char buf[4096];
  ASSERT_GT(ConfigDefaultText(true, buf, sizeof(buf)), 0u);
  // The matching defaults must be selected before the state-menu variant is parsed. With them, F7
  // and F8 become the menu and rewind, and F11 and F12 take slots 7 and 8.
  ConfigUseStateMenuDefaults();
  EXPECT_EQ(Parse(buf), "");
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F7, 0), kCmd_SaveStateMenu);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F8, 0), kCmd_Rewind);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F11, 0), 31);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F12, 0), 32);
}

TEST_F(ConfigTest, InGameLauncherDefaultKey) {
  Parse("");
  // Ctrl+L is unbound by default. After ConfigUseInGameLauncherDefaults it opens the launcher,
  // checked here with the right Ctrl key.
  EXPECT_EQ(FindCmdForSdlKey(SDLK_L, SDL_KMOD_LCTRL), 0);
  ConfigResetAll();
  ConfigUseInGameLauncherDefaults();
  Parse("");
  EXPECT_EQ(FindCmdForSdlKey(SDLK_L, SDL_KMOD_RCTRL), kCmd_OpenLauncher);
}

}  // namespace
