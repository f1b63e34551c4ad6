// tests/host/config_writer_test.cpp: (file text, settings) in, file bytes out.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <string>

#include "host/brv_config.h"
#include "host/config_test_util.h"
#include "platform/fs.h"

namespace {

// Settings that differ from every default, so a row that reads the wrong field shows.
void SetKnownSettings() {
  // Writes straight into the global g_config that the writer reads. The fixture's SetUp calls this
  // after ConfigResetAll, and several tests call it again after a parse has overwritten these
  // fields.
  HostConfig &c = g_config;
  c.mode7_enabled = true;
  c.mode7_scale = 12;
  c.window_scale = 0;  // written as 3
  c.fullscreen = 2;
  c.display_aspect = 1;
  c.output_method = 2;
  c.linear_filtering = true;
  c.shader = nullptr;
  c.widescreen = true;
  c.enable_audio = true;
  c.audio_freq = 48000;
  c.enable_gamepad[0] = 1;
  c.enable_gamepad[1] = 0;
  c.enable_gamepad[2] = 1;
  c.enable_gamepad[3] = 0;
  c.skip_launcher = false;
  c.gamepad_deadzone = 4000;
  // This value shows up as "PlayerName = kim" in kNetplay.
  strcpy(c.player_name, "kim");
  c.frame_blend = false;
  c.vsync = 2;
  c.renderer[0] = 0;  // written as auto
  c.run_ahead = 1;
  c.volume = 70;
  // With the two pad seats the expected text covers, only sources[0] and sources[1] are written
  // (kController2). With four seats, sources[2] = 2 becomes SourceP3 = 2 and sources[3] = 1
  // becomes SourceP4 = 1.
  const int32_t sources[8] = {1, 0, 2, 1, 0, 0, 0, 0};
  memcpy(c.player_source, sources, sizeof(sources));
  // These appear in the output only after ConfigEnableRewindKeys, as the [Rewind] section in
  // PadSeatsRewindAndMigratedKeys shows: Enabled = 1, Depth = 90, Interval = 4.
  c.rewind_enabled = true;
  c.rewind_depth = 90;
  c.rewind_interval = 4;
}

// The setting lines for SetKnownSettings, section by section, in row order.
const char kGraphics[] =
    "Mode7Enabled = 1\nMode7Scale = 12\nWindowScale = 3\nFullscreen = 2\nDisplayAspect = 8:7\n"
    "OutputMethod = OpenGL\nLinearFiltering = 1\nShader = \nWidescreen = 1\nFrameBlend = 0\n"
    "VSync = adaptive\nRenderer = auto\n";
// These are the Sound lines other than Volume. Volume is kept apart because an existing Volume
// line is rewritten where it stands, and these lines follow it. In a section that is appended
// whole, Volume comes after them.
const char kSoundRest[] = "EnableAudio = 1\nAudioFreq = 48000\n";
// enable_gamepad[0] = 1 and [1] = 0 are written as true and false, not the 1/0 that other flags
// use.
const char kGamepad2[] = "EnableGamepad1 = true\nEnableGamepad2 = false\nGamepadDeadzone = 4000\n";
const char kGeneral[] = "SkipLauncher = 0\nRunAhead = 1\n";
const char kNetplay[] = "PlayerName = kim\n";
const char kController2[] = "SourceP1 = 1\nSourceP2 = 0\n";

// The leading "\n" puts a blank line before each appended header. That is why a file written from
// scratch starts with '\n'.
std::string Section(const std::string &name, const std::string &lines) { return "\n[" + name + "]\n" + lines; }

// Everything appended after a file that had none of the sections (and no current section left
// open), for two pad seats.
std::string AllSectionsExcept(std::initializer_list<std::string> skipList) {
  auto skipped = [&](const char *name) {
    for (const std::string &s : skipList)
      if (s == name) return true;
    return false;
  };
  // The order here is the order the expected text appends missing sections: Graphics, Sound,
  // GamepadMap, General, Netplay, Controller.
  std::string out;
  if (!skipped("Graphics")) out += Section("Graphics", kGraphics);
  if (!skipped("Sound")) out += Section("Sound", std::string(kSoundRest) + "Volume = 70\n");
  if (!skipped("GamepadMap")) out += Section("GamepadMap", kGamepad2);
  if (!skipped("General")) out += Section("General", kGeneral);
  if (!skipped("Netplay")) out += Section("Netplay", kNetplay);
  if (!skipped("Controller")) out += Section("Controller", kController2);
  return out;
}

class ConfigWriterTest : public ::testing::Test {
 protected:
  // Resetting before applying the known values means every test starts from the values
  // SetKnownSettings lists, whatever the previous test changed.
  void SetUp() override {
    ConfigResetAll();
    SetKnownSettings();
  }
  void TearDown() override {
    // Clears any injected failure even when a test stopped before clearing it itself, so later
    // writes in other tests are not made to fail.
    platform_fs_inject_failure(kAtomicStepNone);
    ConfigResetAll();
  }
  // Runs the merge in memory with no file involved. out is zeroed before the call and destroyed
  // once its bytes are copied into the returned string.
  std::string Merge(const std::string &in) {
    ByteArray out = {};
    ConfigMergeText(in.data(), in.size(), &out);
    std::string s(reinterpret_cast<char *>(out.data), out.size);
    ByteArray_Destroy(&out);
    return s;
  }
  // Each test gets its own temporary directory, removed when the fixture is destroyed.
  TempDir dir_;
};

TEST_F(ConfigWriterTest, MergeTable) {
  struct Case { const char *name; std::string in, want; };
  // A 3000-character line checks that a line is copied whole, not split or cut.
  const std::string longLine(3000, 'z');
  // Each want is the input with the known values put in place, then every section the input
  // lacked. In the MSU-1 case, the Msu1Dir and commented Msu1Enabled lines under [Sound] are
  // dropped while [General]'s Msu1Dir stays. In the CRLF case, copied lines keep \r\n, but the
  // replaced Volume line and the appended lines end in \n alone.
  const Case cases[] = {
      {"only a Volume line", "[Sound]\nVolume = 80\n",
       "[Sound]\nVolume = 70\n" + std::string(kSoundRest) + AllSectionsExcept({"Sound"})},
      {"a commented-out setting stays commented; the line the reader takes is replaced",
       "[Sound]\n# Volume = 50\nVolume = 80\n",
       "[Sound]\n# Volume = 50\nVolume = 70\n" + std::string(kSoundRest) + AllSectionsExcept({"Sound"})},
      {"key in another section is left alone", "[Video]\nVolume = 5\n", "[Video]\nVolume = 5\n" + AllSectionsExcept({})},
      {"MSU-1 lines leave [Sound] only", "[General]\nMsu1Dir = msu\n[Sound]\nMsu1Dir = msu\n  # Msu1Enabled = 1\n",
       "[General]\nMsu1Dir = msu\n" + std::string(kGeneral) + "[Sound]\n" + kSoundRest + "Volume = 70\n" +
           AllSectionsExcept({"Sound", "General"})},
      {"seats beyond the pad-seat count untouched",
       "[GamepadMap]\nEnableGamepad3 = false\n[Controller]\nSourceP3 = 0\n",
       "[GamepadMap]\nEnableGamepad3 = false\n" + std::string(kGamepad2) + "[Controller]\nSourceP3 = 0\n" +
           kController2 + Section("Graphics", kGraphics) + Section("Sound", std::string(kSoundRest) + "Volume = 70\n") +
           Section("General", kGeneral) + Section("Netplay", kNetplay)},
      {"a long line is kept whole", "[Misc]\n" + longLine + "\n", "[Misc]\n" + longLine + "\n" + AllSectionsExcept({})},
      {"CRLF kept on copied lines only", "[Sound]\r\n; note\r\nVolume = 80\r\n",
       "[Sound]\r\n; note\r\nVolume = 70\n" + std::string(kSoundRest) + AllSectionsExcept({"Sound"})},
      {"no final newline", "[Netplay]\nPlayerName = old", "[Netplay]\nPlayerName = kim\n" + AllSectionsExcept({"Netplay"})},
      {"empty text", "", AllSectionsExcept({})},
  };
  for (const Case &c : cases) {
    // SCOPED_TRACE puts the case name on any failure inside this iteration.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Merge(c.in), c.want);
  }
}

TEST_F(ConfigWriterTest, PadSeatsRewindAndMigratedKeys) {
  // Four seats adds EnableGamepad3/4 and SourceP3/4 to what is written. The existing SourceP3 = 0
  // line is replaced in place, and P1, P2 and P4 are appended after it.
  ConfigSetPadSeats(4);
  ConfigEnableRewindKeys();
  // Reading a VolumeUp bound to Shift+= is what marks the key map as migrated.
  std::string cfg = dir_.file("config.ini");
  WriteText(cfg, "[KeyMap]\nVolumeUp = Shift+=\n");
  // Stderr is captured only to keep parse messages out of the test output; its text is discarded.
  testing::internal::CaptureStderr();
  ParseConfigFile(cfg.c_str());
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ConfigKeyMapMigrated());
  // The parse overwrote g_config, so the known values are applied again. SetKnownSettings sets
  // only its listed fields, so the migration mark is left as the parse set it.
  SetKnownSettings();

  std::string got = Merge("[KeyMap]\nVolumeUp = Shift+=\n[Controller]\nSourceP3 = 0\n");
  // With the key map migrated, "Shift+=" becomes "Keypad +" and a VolumeDown line is added right
  // after it.
  std::string want =
      "[KeyMap]\nVolumeUp = Keypad +\nVolumeDown = Keypad -\n"
      "[Controller]\nSourceP3 = 2\nSourceP1 = 1\nSourceP2 = 0\nSourceP4 = 1\n" +
      Section("Graphics", kGraphics) + Section("Sound", std::string(kSoundRest) + "Volume = 70\n") +
      Section("GamepadMap", std::string(kGamepad2) + "EnableGamepad3 = true\nEnableGamepad4 = false\n") +
      Section("General", kGeneral) + Section("Netplay", kNetplay) +
      Section("Rewind", "Enabled = 1\nDepth = 90\nInterval = 4\n");
  EXPECT_EQ(got, want);
}

TEST_F(ConfigWriterTest, WritesFilesAndWritingTwiceEqualsOnce) {
  std::string path = dir_.file("config.ini");
  WriteText(path, "# mine\n[Sound]\nVolume = 80\n");
  // Writing again over the writer's own output must give the same bytes. So on the second pass the
  // writer must find every line it appended and replace it, not append it again.
  ASSERT_TRUE(WriteConfigFile(path.c_str()));
  std::string once = ReadText(path);
  EXPECT_EQ(once, "# mine\n[Sound]\nVolume = 70\n" + std::string(kSoundRest) + AllSectionsExcept({"Sound"}));
  ASSERT_TRUE(WriteConfigFile(path.c_str()));
  EXPECT_EQ(ReadText(path), once);
}

TEST_F(ConfigWriterTest, MissingFileIsWrittenFromScratch) {
  std::string path = dir_.file("new.ini");
  // A missing file is merged like empty text, so the result equals AllSectionsExcept({}), which
  // begins with the blank line Section puts before the first header.
  ASSERT_TRUE(WriteConfigFile(path.c_str()));
  std::string text = ReadText(path);
  EXPECT_EQ(text, AllSectionsExcept({}));
  EXPECT_EQ(text[0], '\n');
}

TEST_F(ConfigWriterTest, UnreadableFileIsNotReplaced) {
  // A directory where the file should be opens but cannot be read.
  std::string path = dir_.file("config.ini");
  std::filesystem::create_directory(path);
  testing::internal::CaptureStderr();
  // The write must fail, print the read warning naming the path, and leave the directory where it
  // was.
  EXPECT_FALSE(WriteConfigFile(path.c_str()));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("unable to read config file " + path), std::string::npos) << err;
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(ConfigWriterTest, FailedReplaceKeepsTheOldFileAndWarns) {
  std::string path = dir_.file("config.ini");
  WriteText(path, "[Sound]\nVolume = 80\n");
  // Makes the rename step of the platform's atomic write fail. The old file must then remain byte
  // for byte.
  platform_fs_inject_failure(kAtomicStepRename);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteConfigFile(path.c_str()));
  // The platform layer adds its own line on what failed; ours comes last.
  EXPECT_TRUE(testing::internal::GetCapturedStderr().ends_with("Warning: unable to write config file " + path + "\n"));
  EXPECT_EQ(ReadText(path), "[Sound]\nVolume = 80\n");
  platform_fs_inject_failure(kAtomicStepNone);
  // With no injection, a path whose parent directories do not exist also fails, and the same
  // warning must be the last line on stderr.
  std::string inMissingDir = dir_.file("no/such/dir/config.ini");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(WriteConfigFile(inMissingDir.c_str()));
  EXPECT_TRUE(
      testing::internal::GetCapturedStderr().ends_with("Warning: unable to write config file " + inMissingDir + "\n"));
}

// The writer puts each value where the reader takes it: every shape below once let a stale line win
// over the written value at the next start.
TEST_F(ConfigWriterTest, WrittenValuesWinAtTheNextReadWhateverTheFileShape) {
  struct Case { const char *name; std::string text; };
  const Case cases[] = {
      {"header with trailing text is no section for the reader", "[Sound]x\nVolume = 10\nRunAhead = 0\n"},
      {"commented-out line before the real one", "[Sound]\n#Volume = 10\nVolume = 20\n"},
      {"commented-out line after the real one", "[Sound]\nVolume = 20\n# Volume = 10\n"},
      {"section twice, the key in both copies",
       "[Sound]\nVolume = 10\n[Graphics]\nVSync = 1\n[Sound]\nVolume = 20\n[Graphics]\nVSync = 1\n"},
      {"section twice, the key only in the first", "[Sound]\nVolume = 10\n[Graphics]\n[Sound]\nAudioFreq = 44100\n"},
      {"a second section sets the same setting later",
       "[General]\nRunAhead = 0\n[Graphics]\nVSync = 1\n[Video]\nRunAhead = 3\nVsync = 1\n"},
      {"the other section first, then the row's own", "[Video]\nRunAhead = 3\n[General]\nRunAhead = 0\n"},
      {"trailing comment on the line", "[Sound]\nVolume = 10 # loud\n"},
      {"blank-padded header and key", "  [Sound]  \n   Volume   =  10\n"},
  };
  std::string path = dir_.file("config.ini");
  // For each shape, the known settings are written over the file and then read back from a reset
  // state. All four values must come back, so the written line must be the one the reader ends up
  // taking. On failure the file text is printed.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(path, c.text);
    ConfigResetAll();
    SetKnownSettings();  // volume 70, run-ahead 1, vsync adaptive
    ASSERT_TRUE(WriteConfigFile(path.c_str()));
    // Resetting before the read means a value the file fails to set shows up as a default, not as
    // the known value still left in g_config.
    ConfigResetAll();
    testing::internal::CaptureStderr();
    ParseConfigFile(path.c_str());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_config.volume, 70) << ReadText(path);
    EXPECT_EQ(g_config.run_ahead, 1) << ReadText(path);
    // vsync 2 is the value written as "VSync = adaptive".
    EXPECT_EQ(g_config.vsync, 2) << ReadText(path);
    EXPECT_EQ(g_config.audio_freq, 48000) << ReadText(path);
  }
}

// A file the reader could read only up to a NUL byte (saved as UTF-16, or binary) is never
// rewritten, and the user is told once, whether the reader or the writer meets it first.
TEST_F(ConfigWriterTest, FileWithANulByteIsNeverRewrittenAndSaidOnce) {
  // "[Sound]\nVolume = 10\n" as UTF-16LE with its byte-order mark, and the same text with a NUL
  // in the middle of its last line.
  std::string utf16 = "\xFF\xFE";
  // Each character is followed by a zero byte after the FF FE mark, giving two bytes per
  // character.
  for (char ch : std::string("[Sound]\nVolume = 10\n")) utf16 += std::string(1, ch) + '\0';
  // The explicit length keeps the bytes after the embedded NUL, which building from the literal as
  // a plain C string would cut off at the NUL.
  const std::string midway("[Sound]\nVolume = 10\n[Graphics]\nFull\0screen = 1\n", 46);
  // readFirst covers both orders. When the reader meets the file first, neither write may repeat
  // its message.
  for (bool readFirst : {true, false}) {
    for (const std::string &text : {utf16, midway}) {
      SCOPED_TRACE(std::string(readFirst ? "read, then " : "") + "written twice; " +
                   (text == utf16 ? "UTF-16" : "NUL mid-file"));
      ConfigResetAll();
      std::string path = dir_.file("config.ini");
      WriteText(path, text);
      testing::internal::CaptureStderr();
      if (readFirst) ParseConfigFile(path.c_str());
      SetKnownSettings();
      // Both writes must be refused. Over the read and the two writes, the message must appear
      // exactly once and the file must keep its bytes.
      EXPECT_FALSE(WriteConfigFile(path.c_str()));
      EXPECT_FALSE(WriteConfigFile(path.c_str()));
      std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(ReadText(path), text);
      size_t at = err.find(path + " holds a NUL byte");
      ASSERT_NE(at, std::string::npos) << err;
      // The second search starts just past the first match: path.size() plus 17, the length of "
      // holds a NUL byte".
      EXPECT_EQ(err.find("holds a NUL byte", at + path.size() + 17), std::string::npos) << "said more than once:\n"
                                                                                         << err;
    }
  }
}

// "config.local.ini" overrides the main file for this run only: its values never land in
// "config.ini", while what changed in this run does.
TEST_F(ConfigWriterTest, LocalFileValuesStayOutOfTheMainFile) {
  std::string main = dir_.file("config.ini"), local = dir_.file("config.local.ini");
  WriteText(main, "[Sound]\nVolume = 80\n[Graphics]\nWindowScale = 2\n");
  WriteText(local, "[Sound]\nVolume = 30\n[Graphics]\nFullscreen = 1\nWindowScale = 4\nLinearFiltering = 1\n");
  ConfigResetAll();
  testing::internal::CaptureStderr();
  ParseConfigFile(main.c_str());
  // The overlay is read after the main file, so its values win for this run: volume 30, fullscreen
  // 1.
  ParseConfigOverlayFile(local.c_str());
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_config.volume, 30);
  ASSERT_EQ(g_config.fullscreen, 1);
  // This run changes the window scale (set by both files) and the audio rate (set by neither).
  g_config.window_scale = 6;
  g_config.audio_freq = 44100;
  // Expected result: the main file's own Volume = 80 stays. Fullscreen and LinearFiltering, set
  // only by the overlay, stay out. WindowScale 6 and AudioFreq 44100, changed in this run, are
  // written.
  ASSERT_TRUE(WriteConfigFile(main.c_str()));
  std::string written = ReadText(main);
  ConfigResetAll();
  testing::internal::CaptureStderr();
  ParseConfigFile(main.c_str());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_config.volume, 80) << written;
  EXPECT_EQ(g_config.fullscreen, 0) << written;
  EXPECT_FALSE(g_config.linear_filtering) << written;
  EXPECT_EQ(g_config.window_scale, 6) << written;
  EXPECT_EQ(g_config.audio_freq, 44100) << written;
}

// A value changed in this run is written even when it equals what the local file says: only the
// local file's unchanged values stay out.
TEST_F(ConfigWriterTest, ChangedValueIsWrittenEvenWhenTheLocalFileSetIt) {
  std::string main = dir_.file("config.ini"), local = dir_.file("config.local.ini");
  WriteText(main, "[Sound]\nVolume = 80\n");
  WriteText(local, "[Sound]\nVolume = 30\n");
  ConfigResetAll();
  testing::internal::CaptureStderr();
  ParseConfigFile(main.c_str());
  ParseConfigOverlayFile(local.c_str());
  testing::internal::GetCapturedStderr();
  // The volume is changed in this run after the overlay set it to 30, so the writer must put 35 in
  // the main file in place of 80.
  g_config.volume = 35;
  ASSERT_TRUE(WriteConfigFile(main.c_str()));
  ConfigResetAll();
  testing::internal::CaptureStderr();
  ParseConfigFile(main.c_str());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_config.volume, 35);
}

TEST_F(ConfigWriterTest, ParseOfWrittenSettingsRoundTrips) {
  std::string path = dir_.file("config.ini");
  // Start from the defaults a missing file gives, then change what the menus change.
  testing::internal::CaptureStderr();
  // Parsing a file that does not exist leaves the defaults it gives. Stderr is captured so any
  // notice about the missing file stays out of the output.
  ParseConfigFile(dir_.file("none.ini").c_str());
  testing::internal::GetCapturedStderr();
  HostConfig &c = g_config;
  c.mode7_scale = 4;
  c.window_scale = 5;
  c.fullscreen = 1;
  c.display_aspect = 2;
  c.output_method = 1;
  c.widescreen = true;
  c.audio_freq = 44100;
  c.enable_gamepad[1] = 0;
  c.gamepad_deadzone = 5000;
  strcpy(c.player_name, "Sam");
  c.frame_blend = true;
  c.vsync = 0;
  strcpy(c.renderer, "opengl");
  c.run_ahead = 2;
  c.volume = 35;
  c.player_source[1] = 2;
  c.skip_launcher = true;
  // c refers to g_config itself, so this copy is the only record of the values before the reset
  // and read-back below.
  const HostConfig before = c;
  ASSERT_TRUE(WriteConfigFile(path.c_str()));

  ConfigResetAll();
  testing::internal::CaptureStderr();
  ParseConfigFile(path.c_str());
  // Reading the written file must print nothing, so every line the writer produced must be one the
  // reader accepts.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(c.mode7_enabled, before.mode7_enabled);
  EXPECT_EQ(c.mode7_scale, before.mode7_scale);
  EXPECT_EQ(c.window_scale, before.window_scale);
  EXPECT_EQ(c.fullscreen, before.fullscreen);
  EXPECT_EQ(c.display_aspect, before.display_aspect);
  EXPECT_EQ(c.output_method, before.output_method);
  EXPECT_EQ(c.linear_filtering, before.linear_filtering);
  EXPECT_EQ(c.shader, nullptr);
  EXPECT_EQ(c.widescreen, before.widescreen);
  EXPECT_EQ(c.enable_audio, before.enable_audio);
  EXPECT_EQ(c.audio_freq, before.audio_freq);
  EXPECT_EQ(c.skip_launcher, before.skip_launcher);
  EXPECT_EQ(c.gamepad_deadzone, before.gamepad_deadzone);
  EXPECT_STREQ(c.player_name, before.player_name);
  EXPECT_EQ(c.frame_blend, before.frame_blend);
  EXPECT_EQ(c.vsync, before.vsync);
  EXPECT_STREQ(c.renderer, before.renderer);
  EXPECT_EQ(c.run_ahead, before.run_ahead);
  EXPECT_EQ(c.volume, before.volume);
  // Only the first two seats are compared, matching the two pad seats whose lines are written
  // here.
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(c.enable_gamepad[i], before.enable_gamepad[i]);
    EXPECT_EQ(c.player_source[i], before.player_source[i]);
  }
}

}  // namespace
