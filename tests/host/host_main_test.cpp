// The pure rules of start-up: window title, expected-dump catalogue and identity, the clamps of
// the seat count, window scale and audio settings, the window size and the environment switches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "host/brv_config.h"
#include "host/host_main.h"

namespace {

const char kSha[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const char kOtherSha[] = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// The title is the display name plus " (Recompiled)" whenever window_title is null or empty; any
// non-empty window_title replaces the whole title.
TEST(HostStartup, WindowTitle) {
  SnesDesktopGame g = {};
  g.display_name = "Some Game";
  char title[128];
  host_compose_window_title(&g, title, sizeof(title));
  EXPECT_STREQ(title, "Some Game (Recompiled)");
  g.window_title = "";
  host_compose_window_title(&g, title, sizeof(title));
  EXPECT_STREQ(title, "Some Game (Recompiled)");
  g.window_title = "Own Title";
  host_compose_window_title(&g, title, sizeof(title));
  EXPECT_STREQ(title, "Own Title");
}

// An identity is accepted (1) only when the SHA-256 is exactly 64 hex digits and the CRC-32
// exactly 8, in either letter case; a null, short or non-hex digest on either side gives 0.
TEST(HostStartup, IdentityNeedsBothDigests) {
  struct Case { const char *name; const char *sha, *crc; int32_t want; };
  std::string shortSha(kSha, 63), upper(kSha);
  for (char &ch : upper) ch = (char)toupper(ch);
  std::string badHex = std::string(kSha, 63) + "g";
  const Case cases[] = {
      {"both", kSha, "1a2b3c4d", 1},
      {"upper case", upper.c_str(), "1A2B3C4D", 1},
      {"63 characters", shortSha.c_str(), "1a2b3c4d", 0},
      {"not hex", badHex.c_str(), "1a2b3c4d", 0},
      {"crc of 7", kSha, "1a2b3c4", 0},
      {"null crc", kSha, nullptr, 0},
      {"null sha", nullptr, "1a2b3c4d", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_rom_identity_ok(c.sha, c.crc), c.want);
  }
}

// The catalogue comes back as a heap array that the caller releases with free. A row for the
// expected dump is appended only when no existing row carries its SHA-256, and its label is the
// display name with the region in parentheses.
TEST(HostStartup, CatalogAddsTheExpectedDumpOnlyWhenMissing) {
  SnesRomRevision rows[2] = {{"Other (EUR)", kOtherSha, nullptr, "11111111", "use the USA one"},
                             {"Game (USA)", kSha, nullptr, "22222222", nullptr}};
  SnesDesktopGame g = {};
  g.display_name = "Game";
  g.region = "USA";
  g.expected_sha256 = kSha;
  g.expected_crc32 = "22222222";
  char label[160];

  // Among the rows already: no extra row.
  g.revisions = rows;
  g.revision_count = 2;
  int32_t count = -1;
  SnesRomRevision *cat = host_build_rom_catalog(&g, &count, label, sizeof(label));
  EXPECT_EQ(count, 2);
  EXPECT_STREQ(cat[1].label, "Game (USA)");
  free(cat);

  // Not among them: one row labelled with name and region.
  g.revision_count = 1;
  cat = host_build_rom_catalog(&g, &count, label, sizeof(label));
  ASSERT_EQ(count, 2);
  EXPECT_STREQ(cat[0].label, "Other (EUR)");
  EXPECT_STREQ(cat[1].label, "Game (USA)");
  EXPECT_STREQ(cat[1].sha256, kSha);
  EXPECT_STREQ(cat[1].crc32, "22222222");
  EXPECT_EQ(cat[1].sha1, nullptr);
  EXPECT_EQ(cat[1].advice, nullptr);
  free(cat);

  // No region: the display name alone; a negative count counts as none.
  g.region = "";
  g.revision_count = -3;
  cat = host_build_rom_catalog(&g, &count, label, sizeof(label));
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(cat[0].label, "Game");
  free(cat);

  // A digest of the wrong length adds nothing.
  std::string shortSha(kSha, 63);
  g.expected_sha256 = shortSha.c_str();
  cat = host_build_rom_catalog(&g, &count, label, sizeof(label));
  EXPECT_EQ(count, 0);
  free(cat);
}

// One input runs through all five sanitizers. Seats hold to 2..8 (1 to 2, 12 to 8). Scale holds to
// 1..10, with 0 becoming 2. Only 11025, 44100 and 48000 survive as rates, and 8000 becomes 44100.
// The rows keep sample counts of 1, 2 and 1024 but turn 0, 3, 12, 20 and 1000 into 2048.
TEST(HostStartup, Clamps) {
  struct Case { int32_t in, seats, scale, freq, channels, samples; };
  const Case cases[] = {
      {1, 2, 1, 44100, 2, 1},       {12, 8, 10, 44100, 2, 2048},  {0, 2, 2, 44100, 2, 2048},
      {8000, 8, 10, 44100, 2, 2048}, {48000, 8, 10, 48000, 2, 2048}, {11025, 8, 10, 11025, 2, 2048},
      {2, 2, 2, 44100, 2, 2},       {1000, 8, 10, 44100, 2, 2048}, {1024, 8, 10, 44100, 2, 1024},
      {3, 3, 3, 44100, 2, 2048},    {20, 8, 10, 44100, 2, 2048},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(host_clamp_pad_seats(c.in), c.seats);
    EXPECT_EQ(host_clamp_window_scale(c.in), c.scale);
    EXPECT_EQ(host_sanitize_audio_freq(c.in), c.freq);
    // One channel stays one; every other input in the table becomes two.
    EXPECT_EQ(host_sanitize_audio_channels(c.in), c.in == 1 ? 1 : c.channels);
    EXPECT_EQ(host_sanitize_audio_samples(c.in), c.samples);
  }
}

TEST(HostStartup, MixerVolume) {
  // (volume x 128 + 50) / 100, with the volume held to 0..100.
  const int32_t in[] = {-5, 0, 1, 50, 99, 100, 150};
  // Traced through the rule: 50 gives 6450 / 100 = 64, 99 gives 12722 / 100 = 127, and 150 is
  // first held to 100, giving 128.
  const int32_t want[] = {0, 0, 1, 64, 127, 128, 128};
  for (size_t i = 0; i < sizeof(in) / sizeof(in[0]); i++) EXPECT_EQ(host_mixer_volume(in[i]), want[i]) << in[i];
}

static int32_t WideBase(int32_t frameWidth) { return frameWidth + 100; }
static int32_t TallBase(void) { return 250; }

TEST(HostStartup, WindowSize) {
  // g_config is global, so it is reset here and again at the end to keep other tests from seeing
  // these sizes.
  ConfigResetAll();
  g_config.window_size_width = g_config.window_size_height = 0;
  SnesDesktopGame g = {};
  int32_t w, h;
  host_window_size(&g, 256, 3, &w, &h);
  EXPECT_EQ(w, 960);  // (256 x 5 + 2) / 4 = 320 per step
  EXPECT_EQ(h, 720);
  // With the game's callbacks, the base is their result times the scale: WideBase(256) = 356 gives
  // 712, and TallBase's 250 gives 500.
  g.window_width = WideBase;
  g.window_height = TallBase;
  host_window_size(&g, 256, 2, &w, &h);
  EXPECT_EQ(w, 712);
  EXPECT_EQ(h, 500);
  g_config.window_size_width = 1000;
  g_config.window_size_height = 0;  // both are needed
  host_window_size(&g, 256, 2, &w, &h);
  EXPECT_EQ(w, 712);
  // The configured size wins only once both width and height are non-zero.
  g_config.window_size_height = 700;
  host_window_size(&g, 256, 2, &w, &h);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 700);
  ConfigResetAll();
}

// WindowSize = 99999x99999 once ended the program inside the window system.
TEST(HostStartup, WindowSizeFitsTheUsableDisplayArea) {
  // Each side larger than a positive bound is cut to it, and a side below 1 becomes 1. A bound of
  // 0 means the display is unknown and the side is left as it is. The result reports whether
  // either side changed.
  struct Case { const char *name; int32_t w, h, maxW, maxH, wantW, wantH; bool changed; } cases[] = {
      {"fits", 1024, 896, 1920, 1040, 1024, 896, false},
      {"both too large", 99999, 99999, 1920, 1040, 1920, 1040, true},
      {"only the height", 800, 2000, 1920, 1040, 800, 1040, true},
      {"exactly the area", 1920, 1040, 1920, 1040, 1920, 1040, false},
      {"unknown display bounds", 5000, 4000, 0, 0, 5000, 4000, false},
      {"zero and negative", 0, -5, 1920, 1040, 1, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int32_t w = c.w, h = c.h;
    EXPECT_EQ(host_fit_window_size(&w, &h, c.maxW, c.maxH), c.changed);
    EXPECT_EQ(w, c.wantW);
    EXPECT_EQ(h, c.wantH);
  }
}

TEST(HostStartup, AudioBlockFrames) {
  // The device rate divided by 60, rounded half up.
  EXPECT_EQ(host_audio_frames_per_block(48000), 800);
  EXPECT_EQ(host_audio_frames_per_block(44100), 735);
  // 32000 / 60 = 533.33, which rounds down to 533.
  EXPECT_EQ(host_audio_frames_per_block(32000), 533);
  EXPECT_EQ(host_audio_frames_per_block(11025), 184);  // 183.75
}

// HostGetenv looks up KESTRIX_<name> first, then <env_prefix>_<name> when the game sets a prefix.
// An empty value counts as unset. g_game is global, so it is swapped in and restored at the end.
TEST(HostGetenv, PrefixesAndEmptyValues) {
  SnesDesktopGame g = {};
  g.display_name = "x";
  const SnesDesktopGame *saved = g_game;
  g_game = &g;
  setenv("KESTRIX_KXT_SWITCH", "", 1);
  EXPECT_EQ(HostGetenv("KXT_SWITCH"), nullptr);  // set but empty, no title prefix
  g.env_prefix = "TITLE";
  setenv("TITLE_KXT_SWITCH", "7", 1);
  ASSERT_NE(HostGetenv("KXT_SWITCH"), nullptr);
  EXPECT_STREQ(HostGetenv("KXT_SWITCH"), "7");
  setenv("KESTRIX_KXT_SWITCH", "3", 1);
  EXPECT_STREQ(HostGetenv("KXT_SWITCH"), "3");  // the host's own name wins
  unsetenv("KESTRIX_KXT_SWITCH");
  unsetenv("TITLE_KXT_SWITCH");
  EXPECT_EQ(HostGetenv("KXT_SWITCH"), nullptr);
  g_game = saved;
}

}  // namespace
