// Rewind on the real machine (the machine tests' assembled frame program) with a title record whose
// snapshot gate can be opened and closed: configuration from the environment, when snapshots are
// taken, the ring's overwrite, commit, the filmstrip's cells, and a refusing gate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "features/snes_rewind.h"
#include "machine/beam_frame_driver.h"
#include "machine/common_rtl.h"
#include "machine/rtl_game_info.h"
#include "machine/snapshot.h"
#include "machine/snes.h"
#include "machine/state_stream.h"
#include "support/frame_title.h"

namespace {

// Title record shared by every test: frame_title_boot fills it in SetUp, and TearDown unregisters
// it.
RtlGameInfo g_info;

// 64-bit FNV-1a over n bytes; the tests hash all 0x20000 bytes of g_ram to tell whether work RAM
// matches what it held after an earlier frame.
uint64_t Fnv(const void *data, size_t n) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (size_t i = 0; i < n; i++) h = (h ^ ((const uint8_t *)data)[i]) * 0x100000001B3ull;
  return h;
}

// Indexed as enable, depth, interval, the same order as values[] in EnvironmentTable; SetUp and
// TearDown both unset all three so no test inherits another's settings.
const char *const kVars[] = {"KESTRIX_REWIND", "KESTRIX_REWIND_DEPTH", "KESTRIX_REWIND_INTERVAL"};

class Rewind : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(frame_title_boot(FRAME_PROGRAMS_ROM, "rewind test", &g_info, &error)) << error;
    RtlRegisterGame(&g_info);
    g_ram[0x10] = 12;
    // The environment is cleared and rewind shut down before the defaults are set, because host
    // settings survive a shutdown and EnvironmentTable leaves them at depth 30, interval 2.
    for (const char *v : kVars) unsetenv(v);
    snes_rewind_shutdown();
    // The host's settings persist across shutdowns; these are the built-in defaults.
    snes_rewind_set_defaults(1, 60, 6);
  }
  void TearDown() override {
    // Rewind is shut down while the game is still registered; then the variables are cleared and
    // the game unregistered.
    snes_rewind_shutdown();
    for (const char *v : kVars) unsetenv(v);
    RtlRegisterGame(nullptr);
  }
  // Configures a ring of depth snapshots, one per `interval` frames.
  static void Configure(int depth, int interval) {
    // Overwrites any earlier value; the enable variable stays unset, so the host default, enabled,
    // applies.
    setenv("KESTRIX_REWIND_DEPTH", std::to_string(depth).c_str(), 1);
    setenv("KESTRIX_REWIND_INTERVAL", std::to_string(interval).c_str(), 1);
    // configure prints a summary line to stderr (checked in EnvironmentTable); capturing it keeps
    // the test output quiet.
    testing::internal::CaptureStderr();
    snes_rewind_configure();
    (void)testing::internal::GetCapturedStderr();
  }
  // One guest frame whose picture is a flat colour naming the frame; returns the work-RAM hash.
  std::vector<uint64_t> wramAt;  // hash after each frame, by frame index
  // colourAt[i] is frame i's colour with alpha forced to 0xFF, the value its thumbnail pixels are
  // compared with.
  std::vector<uint32_t> colourAt;
  // Order matters: the guest frame runs, the picture is noted, and only then does note_frame
  // decide whether to snapshot, so a snapshot taken in call i carries colourAt[i] and the RAM
  // hashed into wramAt[i].
  void Frame() {
    RtlRunFrame(0);
    // The red channel counts frames from 1: index 0 gives 0x00010000 and index 5 gives 0x00060000;
    // no test runs enough frames to wrap it.
    uint32_t colour = 0x00010000u * (uint32_t)(wramAt.size() + 1);
    std::vector<uint32_t> pic(256 * 224, colour);
    snes_rewind_note_framebuffer(pic.data(), 256, 224);
    testing::internal::CaptureStderr();
    snes_rewind_note_frame();
    (void)testing::internal::GetCapturedStderr();
    wramAt.push_back(Fnv(g_ram, 0x20000));
    colourAt.push_back(colour | 0xFF000000u);
  }
};

TEST_F(Rewind, EnvironmentTable) {
  // host is the enabled flag handed to snes_rewind_set_defaults; wantDepth and wantInterval are
  // checked only when enabled is nonzero.
  struct Case { const char *name; const char *enable, *depth, *interval; int host; int enabled, wantDepth, wantInterval; };
  // The table expects depth clamped to 4..240, interval to 1..60, "0" and "0x" to disable, and
  // empty strings to leave the defaults alone.
  const Case cases[] = {
      {"defaults", nullptr, nullptr, nullptr, 1, 1, 60, 6},
      {"0 disables", "0", nullptr, nullptr, 1, 0, 0, 0},
      {"0x disables", "0x", nullptr, nullptr, 1, 0, 0, 0},
      {"1 keeps it", "1", nullptr, nullptr, 1, 1, 60, 6},
      {"empty keeps it", "", nullptr, nullptr, 1, 1, 60, 6},
      {"the host turned it off", nullptr, nullptr, nullptr, 0, 0, 0, 0},
      {"depth 1 gives 4", nullptr, "1", nullptr, 1, 1, 4, 6},
      {"depth 1000 gives 240", nullptr, "1000", nullptr, 1, 1, 240, 6},
      {"interval 0 gives 1", nullptr, nullptr, "0", 1, 1, 60, 1},
      {"interval 99 gives 60", nullptr, nullptr, "99", 1, 1, 60, 60},
      {"empty depth keeps the default", nullptr, "", "", 1, 1, 60, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a shutdown and its own host flag, so its configure sees only its own
    // defaults and variables.
    snes_rewind_shutdown();
    snes_rewind_set_defaults(c.host, 60, 6);
    const char *values[] = {c.enable, c.depth, c.interval};
    for (int i = 0; i < 3; i++) {
      if (values[i]) setenv(kVars[i], values[i], 1);
      else unsetenv(kVars[i]);
    }
    testing::internal::CaptureStderr();
    snes_rewind_configure();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(snes_rewind_enabled(), c.enabled);
    if (c.enabled) {
      EXPECT_EQ(snes_rewind_depth(), c.wantDepth);
      EXPECT_EQ(snes_rewind_interval(), c.wantInterval);
      char line[128];
      // Seconds of history are depth × interval / 60: the defaults give 60 × 6 / 60 = 6.0s, and
      // depth 4 gives 0.4s.
      snprintf(line, sizeof(line), "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", c.wantDepth,
               c.wantInterval, c.wantDepth * c.wantInterval / 60.0);
      EXPECT_EQ(err, line);
    }
  }
  // The host's own depth and interval stand when the environment says nothing.
  snes_rewind_shutdown();
  for (const char *v : kVars) unsetenv(v);
  // Depth 30 and interval 2 lie inside the clamp ranges, so configure keeps them unchanged.
  snes_rewind_set_defaults(1, 30, 2);
  testing::internal::CaptureStderr();
  snes_rewind_configure();
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(snes_rewind_depth(), 30);
  EXPECT_EQ(snes_rewind_interval(), 2);
}

// The interval stays at the default 6, so the first snapshot comes on the sixth noted frame and
// the next one six frames later.
TEST_F(Rewind, FirstSnapshotOnTheSixthFrame) {
  setenv("KESTRIX_REWIND_DEPTH", "8", 1);
  testing::internal::CaptureStderr();
  snes_rewind_configure();
  (void)testing::internal::GetCapturedStderr();
  ASSERT_EQ(snes_rewind_interval(), 6);
  for (int i = 0; i < 5; i++) Frame();
  EXPECT_EQ(snes_rewind_count(), 0);
  Frame();
  EXPECT_EQ(snes_rewind_count(), 1);
  const SnesRewindSlot *s = snes_rewind_slot_at_age(0);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->valid);
  EXPECT_TRUE(s->has_thumb);
  // The thumbnail's first pixel is the sixth frame's colour, so the snapshot uses the picture
  // noted in that same Frame call.
  EXPECT_EQ(s->thumb[0], colourAt[5]);
  for (int i = 0; i < 6; i++) Frame();
  EXPECT_EQ(snes_rewind_count(), 2);
}

TEST_F(Rewind, FullRingOverwritesTheOldest) {
  // Seven snapshots go into four slots: the first three are overwritten, and the head, the next
  // slot to write, is 7 % 4 = 3.
  Configure(4, 1);
  for (int i = 0; i < 7; i++) Frame();
  EXPECT_EQ(snes_rewind_count(), 4);
  EXPECT_EQ(snes_rewind_head(), 7 % 4);
  // Age 0 is the newest: age 0 holds frame index 6 and age 3 holds frame index 3.
  for (int age = 0; age < 4; age++) EXPECT_EQ(snes_rewind_slot_at_age(age)->thumb[0], colourAt[6 - age]) << age;
  // An age at or past the count gives nullptr.
  EXPECT_EQ(snes_rewind_slot_at_age(4), nullptr);
}

TEST_F(Rewind, AFailedSaveInAFullRingDropsTheDeadSnapshot) {
  Configure(4, 1);
  for (int i = 0; i < 5; i++) Frame();
  ASSERT_EQ(snes_rewind_count(), 4);
  // With the gate closed the save fails; the slot it was writing held the oldest snapshot, so that
  // snapshot is dropped rather than counted.
  g_frameTitleGate = 0;
  Frame();
  EXPECT_EQ(snes_rewind_count(), 3) << "the oldest snapshot's slot no longer holds it";
  for (int age = 0; age < 3; age++) EXPECT_TRUE(snes_rewind_slot_at_age(age)->valid) << age;
  // A second refused save leaves the count at 3, so it costs no further snapshot.
  Frame();
  EXPECT_EQ(snes_rewind_count(), 3);
  g_frameTitleGate = 1;
  Frame();
  EXPECT_EQ(snes_rewind_count(), 4);
  // Once the gate reopens, the next save becomes the newest entry and fills the ring to four
  // again.
  EXPECT_EQ(snes_rewind_slot_at_age(0)->thumb[0], colourAt.back());
}

TEST_F(Rewind, StepAndCommitOfSnapshotFourOfTen) {
  // Depth 12 leaves room for all ten snapshots, so none is overwritten and the head has not
  // wrapped.
  Configure(12, 1);
  for (int i = 0; i < 10; i++) Frame();
  ASSERT_EQ(snes_rewind_count(), 10);
  ASSERT_EQ(snes_rewind_open(), 1);
  // Selection counts age: stepping +1 from the newest stays at 0, and stepping -1 past the oldest,
  // age 9, stays at 9.
  snes_rewind_step(1);
  EXPECT_EQ(snes_rewind_selection(), 0);
  for (int i = 0; i < 9; i++) snes_rewind_step(-1);
  EXPECT_EQ(snes_rewind_selection(), 9);
  snes_rewind_step(-1);
  EXPECT_EQ(snes_rewind_selection(), 9);
  for (int i = 0; i < 5; i++) snes_rewind_step(1);
  ASSERT_EQ(snes_rewind_selection(), 4);
  // Seconds are selection × interval / 60, here 4 × 1 / 60.
  EXPECT_FLOAT_EQ(snes_rewind_selected_seconds(), 4.0f / 60.0f);
  int head = snes_rewind_head();
  // RAM must differ now, or the restore check below would prove nothing.
  ASSERT_NE(Fnv(g_ram, 0x20000), wramAt[5]);
  // Age 4 of ten snapshots is frame index 9 - 4 = 5; committing restores it, closes the browser
  // and drops the four newer snapshots, leaving 10 - 4 = 6.
  snes_rewind_commit();
  EXPECT_FALSE(snes_rewind_is_open());
  EXPECT_EQ(snes_rewind_count(), 6);
  // The head was 10 here, so moving back four needs no wrap.
  EXPECT_EQ(snes_rewind_head(), head - 4);
  EXPECT_EQ(snes_rewind_selection(), 0);
  EXPECT_EQ(Fnv(g_ram, 0x20000), wramAt[5]) << "the machine is back at the frame of snapshot 4 of 10";
  EXPECT_EQ(snes_rewind_slot_at_age(0)->thumb[0], colourAt[5]);
  // The next snapshot follows the restored one.
  Frame();
  EXPECT_EQ(snes_rewind_count(), 7);
  EXPECT_EQ(snes_rewind_slot_at_age(1)->thumb[0], colourAt[5]);
}

TEST_F(Rewind, RefusedLoadStaysPut) {
  Configure(8, 1);
  for (int i = 0; i < 5; i++) Frame();
  ASSERT_EQ(snes_rewind_open(), 1);
  // One step back selects age 1, which the refusal message names.
  snes_rewind_step(-1);
  g_frameTitleGate = 0;
  uint64_t before = Fnv(g_ram, 0x20000);
  testing::internal::CaptureStderr();
  // The closed gate refuses the load; commit reports it, leaves RAM and all five snapshots as they
  // were, and still closes the browser.
  snes_rewind_commit();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[snes_rewind] snapshot 1 refused; staying put\n");
  EXPECT_EQ(Fnv(g_ram, 0x20000), before);
  EXPECT_EQ(snes_rewind_count(), 5);
  EXPECT_FALSE(snes_rewind_is_open());
}

// The colour of cell c's picture area in the strip, or 0 when the cell is empty.
uint32_t CellColour(const uint32_t *strip, int c) {
  // Cells start at column 12 + 78 × c and row 42, and the sample sits 30 pixels into each; cell 2,
  // for example, reads row 72, column 198.
  uint32_t p = strip[(42 + 30) * kRewindStripW + 12 + 78 * c + 30];
  return p;
}

TEST_F(Rewind, FilmstripCells) {
  Configure(24, 1);
  // Four snapshots in a 24-deep ring: six cells are drawn with the newest at the right, so cells 0
  // and 1 have nothing to show.
  for (int i = 0; i < 4; i++) Frame();
  ASSERT_EQ(snes_rewind_open(), 1);
  const uint32_t *strip = nullptr;
  int32_t w = 0, h = 0;
  ASSERT_EQ(snes_rewind_overlay_image(&strip, &w, &h), 1);
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 176);
  EXPECT_EQ(CellColour(strip, 0), 0xE0101014u) << "cells 0 and 1 are empty";
  EXPECT_EQ(CellColour(strip, 1), 0xE0101014u);
  // Cell c shows age 5 - c, that is frame index 3 - (5 - c); cell 2 shows index 0.
  for (int c = 2; c < 6; c++) EXPECT_EQ(CellColour(strip, c), colourAt[3 - (5 - c)]) << c;
  // The selected cell's border starts one pixel up and left of its picture and is two pixels
  // thick; other cells get a one-pixel grey border, so their picture already begins at (12, 42).
  EXPECT_EQ(strip[41 * 512 + 11 + 78 * 5], 0xFFFFFFFFu) << "the newest is selected";
  EXPECT_EQ(strip[42 * 512 + 12 + 78 * 5], 0xFFFFFFFFu) << "two pixels thick";
  EXPECT_EQ(strip[41 * 512 + 11 + 78 * 4], 0xFF404048u);
  EXPECT_EQ(strip[42 * 512 + 12 + 78 * 4], colourAt[2]) << "one pixel thick";
  // Row 31 is the position track, and column 499 is its right end.
  EXPECT_EQ(strip[31 * 512 + 499], 0xFFE0E0E0u) << "the track is full at the newest";
  snes_rewind_close();
  // Closing and running 16 more frames leaves 20 snapshots.
  for (int i = 0; i < 16; i++) Frame();
  ASSERT_EQ(snes_rewind_open(), 1);
  for (int i = 0; i < 7; i++) snes_rewind_step(-1);
  ASSERT_EQ(snes_rewind_overlay_image(&strip, nullptr, nullptr), 1);
  // Selection 7 of 20: cells show ages 9 down to 4.
  for (int c = 0; c < 6; c++) EXPECT_EQ(CellColour(strip, c), colourAt[19 - (9 - c)]) << c;
  // Track: 488 - 7 * 488 / 19 = 309 light pixels from column 12.
  EXPECT_EQ(strip[31 * 512 + 12 + 308], 0xFFE0E0E0u);
  EXPECT_EQ(strip[31 * 512 + 12 + 309], 0xFF303030u);
  snes_rewind_close();
  // When closed, the overlay reports nothing and clears the pointer and sizes it was given.
  EXPECT_EQ(snes_rewind_overlay_image(&strip, &w, &h), 0);
  EXPECT_EQ(strip, nullptr);
  EXPECT_EQ(w, 0);
}

TEST_F(Rewind, TimeLabel) {
  // Selection 10 at interval 6 reads -1.0S: compare the label's area with the text drawn alone.
  Configure(16, 6);
  // 66 frames at interval 6 give 11 snapshots; ten steps back select the oldest, 10 × 6 / 60 = 1.0
  // seconds.
  for (int i = 0; i < 66; i++) Frame();
  ASSERT_EQ(snes_rewind_count(), 11);
  ASSERT_EQ(snes_rewind_open(), 1);
  for (int i = 0; i < 10; i++) snes_rewind_step(-1);
  const uint32_t *strip;
  ASSERT_EQ(snes_rewind_overlay_image(&strip, nullptr, nullptr), 1);
  std::vector<uint32_t> want(512 * 176, 0xE0101014u);
  // The label ends at column 500: five glyphs 16 pixels wide start at 500 - 80 = 420 and cover
  // rows 10 to 25.
  int x = 500 - 16 * 5;
  // Glyph rows of '-', '1', '.', '0' and 'S', bit 0 leftmost, drawn at scale 2.
  const uint8_t glyphs[5][8] = {{0, 0, 0, 0x3F, 0, 0, 0, 0},
                                {0x0C, 0x0E, 0x0C, 0x0C, 0x0C, 0x0C, 0x3F, 0},
                                {0, 0, 0, 0, 0, 0x0C, 0x0C, 0},
                                {0x3E, 0x63, 0x73, 0x7B, 0x6F, 0x67, 0x3E, 0},
                                {0x1E, 0x33, 0x07, 0x0E, 0x38, 0x33, 0x1E, 0}};
  for (int i = 0; i < 5; i++)
    for (int r = 0; r < 16; r++)
      for (int k = 0; k < 16; k++) {
        // At scale 2, pixel (r, k) maps to glyph row r / 2 and bit k / 2; each label pixel must be
        // the text colour exactly when that bit is set.
        bool on = (glyphs[i][r / 2] >> (k / 2)) & 1;
        EXPECT_EQ(strip[(10 + r) * 512 + x + 16 * i + k] == 0xFFE2E5EBu, on) << i << " " << r << " " << k;
      }
}

TEST_F(Rewind, RefusingGateNeverOpens) {
  Configure(8, 1);
  // With the gate closed from the start no save succeeds, so the ring stays empty and open
  // refuses.
  g_frameTitleGate = 0;
  for (int i = 0; i < 30; i++) Frame();
  EXPECT_EQ(snes_rewind_count(), 0);
  EXPECT_EQ(snes_rewind_open(), 0);
}

}  // namespace
