// The save-state browser on the real machine (the machine tests' frame program) with a title record
// whose snapshot gate can be opened and closed, saving into a fresh directory: scripted pad and
// tick sequences, the card window, keys, saving with its ".thumb" file, loading, bad thumbnails,
// and a refusing gate.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "features/snes_osd.h"
#include "features/snes_overlay_draw.h"
#include "features/snes_savestate_menu.h"
#include "machine/beam_frame_driver.h"
#include "machine/common_rtl.h"
#include "machine/rtl_game_info.h"
#include "machine/save_files.h"
#include "machine/snapshot.h"
#include "machine/state_stream.h"
#include "support/fifo_guard.h"
#include "support/frame_title.h"

namespace {

// Title record for the browser tests, registered with the slot prefix "bt".
RtlGameInfo g_info;

// Pad bit masks passed to the browser; Select+R is the chord that opens it.
constexpr uint32_t kSelect = 0x004, kR = 0x800, kUp = 0x010, kDown = 0x020, kA = 0x100, kX = 0x200, kB = 0x001;

class Browser : public testing::Test {
 protected:
  // A fresh temporary directory for each test; the save root is its "saves" subdirectory, and
  // TearDown deletes the whole tree.
  std::string dir;
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(frame_title_boot(FRAME_PROGRAMS_ROM, "browser test", &g_info, &error)) << error;
    g_info.slot_prefix = "bt";
    RtlRegisterGame(&g_info);
    char tmpl[] = "/tmp/kestrix-browser-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so tmpl must be a writable array.
    dir = mkdtemp(tmpl);
    RtlSetSaveRoot((dir + "/saves").c_str());
    // A closed browser with nothing held and slot 01 selected.
    snes_savestate_menu_close();
    // A nav call and a filter call with nothing held clear any buttons a previous test left held;
    // opening at slot 0 and closing fixes the selection, and the final poll_open(0) and filter(0)
    // release the chord.
    snes_savestate_menu_poll_nav(0, 0);
    snes_savestate_menu_filter_guest_input(0);
    OpenAt(0);
    snes_savestate_menu_close();
    snes_savestate_menu_poll_open(0);
    snes_savestate_menu_filter_guest_input(0);
  }
  void TearDown() override {
    snes_savestate_menu_close();
    RtlSetSaveRoot(nullptr);
    RtlRegisterGame(nullptr);
    std::filesystem::remove_all(dir);
  }
  // Opens the browser with a fresh chord and selects a slot by key.
  static void OpenAt(int slot) {
    // poll_open(0) first makes the chord a fresh press; the nav call that follows, with the chord
    // still held, must not count it as a press.
    if (snes_savestate_menu_is_open()) snes_savestate_menu_close();
    snes_savestate_menu_poll_open(0);
    ASSERT_EQ(snes_savestate_menu_poll_open(kSelect | kR), 1);
    snes_savestate_menu_poll_nav(kSelect | kR, 0);  // the chord is already held: no edge
    snes_savestate_menu_poll_nav(0, 0);
    // Keys 1 to 9 and 0 select slots 0 to 9; minus selects 10, equals 11, and Q slot 12, the quick
    // slot.
    static const SDL_Keycode keys[13] = {SDLK_1, SDLK_2, SDLK_3, SDLK_4, SDLK_5, SDLK_6, SDLK_7,
                                         SDLK_8, SDLK_9, SDLK_0, SDLK_MINUS, SDLK_EQUALS, SDLK_Q};
    snes_savestate_menu_handle_key((int32_t)keys[slot], 0);
    ASSERT_EQ(snes_savestate_menu_selected(), slot);
  }
  // Presses and releases at one tick, so each call is a new press and no repeat is timed.
  static void Press(uint32_t button, uint32_t tick = 0) {
    snes_savestate_menu_poll_nav(button, tick);
    snes_savestate_menu_poll_nav(0, tick);
  }
};

TEST_F(Browser, OpensOncePerChordAndGuardsHeldButtons) {
  EXPECT_EQ(snes_savestate_menu_poll_open(kSelect), 0);
  EXPECT_EQ(snes_savestate_menu_poll_open(kSelect | kR), 1);
  EXPECT_TRUE(snes_savestate_menu_is_open());
  snes_savestate_menu_poll_nav(kSelect | kR, 0);
  EXPECT_TRUE(snes_savestate_menu_is_open()) << "the chord that opened it is no new press";
  // B is a new press while the chord is still held.
  snes_savestate_menu_poll_nav(kSelect | kR | kB, 0);
  EXPECT_FALSE(snes_savestate_menu_is_open()) << "B closes";
  EXPECT_EQ(snes_savestate_menu_poll_open(kSelect | kR), 0) << "keeping both held does not reopen it";
  EXPECT_EQ(snes_savestate_menu_poll_open(kSelect | kR), 0);
  // The filter hides buttons that were still held when the browser closed.
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kSelect | kR), 0u) << "held as it closed";
  // Closing with Select+R newly completed; the chord stays hidden from the guest until released.
  snes_savestate_menu_poll_open(0);
  ASSERT_EQ(snes_savestate_menu_poll_open(kSelect | kR), 1);
  // R released and pressed again while Select is held completes the chord anew, which closes the
  // browser.
  snes_savestate_menu_poll_nav(kSelect, 0);
  snes_savestate_menu_poll_nav(kSelect | kR, 0);
  EXPECT_FALSE(snes_savestate_menu_is_open());
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kSelect | kR | kA), kA);
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kSelect), 0u) << "Select still held";
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(0), 0u);
  // Once all buttons have been seen released, a new chord reaches the guest.
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kSelect | kR), kSelect | kR) << "released, then pressed again";
}

TEST_F(Browser, RepeatTimingAndWrap) {
  OpenAt(0);
  struct Step { uint32_t pad, tick; int want; };
  // The first press moves at once (1000); repeats begin 350 ticks later (1350) and then come every
  // 90 (1440, 1530); after the release at 1531, Down at 1532 moves at once, as does the turn to Up
  // at 1533, whose repeat waits until 1533 + 350 = 1883.
  const Step steps[] = {
      {kDown, 1000, 1},  {kDown, 1349, 1}, {kDown, 1350, 2}, {kDown, 1439, 2}, {kDown, 1440, 3},
      {kDown, 1529, 3},  {kDown, 1530, 4}, {0, 1531, 4},     {kDown, 1532, 5}, {kUp, 1533, 4},
      {kUp, 1882, 4},    {kUp, 1883, 3},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(testing::Message() << "tick " << s.tick);
    snes_savestate_menu_poll_nav(s.pad, s.tick);
    EXPECT_EQ(snes_savestate_menu_selected(), s.want);
  }
  // Across the 32-bit wrap of the tick.
  snes_savestate_menu_poll_nav(0, 0);
  snes_savestate_menu_poll_nav(kDown, 0xFFFFFF00u);
  EXPECT_EQ(snes_savestate_menu_selected(), 4);
  // The sum passes 32 bits; as a 32-bit tick, 0xFFFFFF00 + 350 is 0x5E, and the 350-tick delay is
  // still measured correctly.
  snes_savestate_menu_poll_nav(kDown, 0xFFFFFF00ull + 349);
  EXPECT_EQ(snes_savestate_menu_selected(), 4);
  snes_savestate_menu_poll_nav(kDown, 0xFFFFFF00ull + 350);
  EXPECT_EQ(snes_savestate_menu_selected(), 5);
  snes_savestate_menu_poll_nav(0, 0);
  OpenAt(0);
  Press(kUp, 5000);
  EXPECT_EQ(snes_savestate_menu_selected(), 12) << "Up from SLOT 01 wraps to QUICK";
  Press(kDown, 6000);
  EXPECT_EQ(snes_savestate_menu_selected(), 0);
}

TEST_F(Browser, KeysSelectSlotsAndRepeatsAreIgnored) {
  OpenAt(0);
  snes_savestate_menu_handle_key((int32_t)SDLK_0, 0);
  EXPECT_EQ(snes_savestate_menu_selected(), 9);
  snes_savestate_menu_handle_key((int32_t)SDLK_EQUALS, 0);
  EXPECT_EQ(snes_savestate_menu_selected(), 11);
  snes_savestate_menu_handle_key((int32_t)SDLK_Q, 0);
  EXPECT_EQ(snes_savestate_menu_selected(), 12);
  snes_savestate_menu_handle_key((int32_t)SDLK_3, 1);
  EXPECT_EQ(snes_savestate_menu_selected(), 12) << "a repeat is ignored";
  // Z selects no slot.
  snes_savestate_menu_handle_key((int32_t)SDLK_Z, 0);
  EXPECT_EQ(snes_savestate_menu_selected(), 12);
  // Backspace closes the browser.
  snes_savestate_menu_handle_key((int32_t)SDLK_BACKSPACE, 0);
  EXPECT_FALSE(snes_savestate_menu_is_open());
}

// The panel's pixels of a text line against the same text drawn alone on the panel's background.
void ExpectText(const uint32_t *panel, int x, int y, const char *text, uint32_t colour, uint32_t background) {
  // Each character is 8 by 8 pixels at scale 1; the panel's stride is 512.
  int w = 8 * (int)strlen(text);
  std::vector<uint32_t> want((size_t)w * 8, background);
  snes_ovl_draw_text(want.data(), w, 8, 0, 0, text, colour, 1);
  // Only whether each pixel equals the text colour is compared with the text drawn alone.
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < w; c++)
      ASSERT_EQ(panel[(y + r) * 512 + x + c] == colour, want[(size_t)r * w + c] == colour)
          << text << " at " << c << "," << r;
}

TEST_F(Browser, CardWindows) {
  struct Case { int selected; const char *range; const char *labels[3]; };
  // Three cards show at a time: selection 4 (SLOT 05) sits mid-window, 0 starts the list, and both
  // 11 and 12 show the last window of 13.
  const Case cases[] = {
      {4, "04-06 / 13", {"SLOT 04", "SLOT 05", "SLOT 06"}},
      {0, "01-03 / 13", {"SLOT 01", "SLOT 02", "SLOT 03"}},
      {12, "11-13 / 13", {"SLOT 11", "SLOT 12", "QUICK"}},
      {11, "11-13 / 13", {"SLOT 11", "SLOT 12", "QUICK"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.range);
    snes_savestate_menu_close();
    OpenAt(c.selected);
    const uint32_t *panel = nullptr;
    int32_t w, h;
    ASSERT_EQ(snes_savestate_menu_overlay_image(&panel, &w, &h), 1);
    ASSERT_EQ(w, 512);
    ASSERT_EQ(h, 448);
    // The range line sits at (20, 42).
    ExpectText(panel, 20, 42, c.range, 0xFF7F8796u, 0xFF0F1118u);
    for (int k = 0; k < 3; k++) {
      // QUICK is selected only when slot 12 is; otherwise the number after "SLOT " must be the
      // selection + 1, e.g. atoi("05") = 5 for selection 4.
      bool sel = strcmp(c.labels[k], c.selected == 12 ? "QUICK" : "") == 0 ||
                 (c.selected < 12 && atoi(c.labels[k] + 5) == c.selected + 1);
      // Card k starts at row 52 + 112 k; its label is 14 rows down at column 32, and an empty slot
      // shows NEW SLOT 42 rows down at column 242.
      ExpectText(panel, 32, 52 + 112 * k + 14, c.labels[k], sel ? 0xFFFFD24Du : 0xFFE2E5EBu,
                 sel ? 0xFF2B2830u : 0xFF191D27u);
      ExpectText(panel, 242, 52 + 112 * k + 42, "NEW SLOT", sel ? 0xFFFFFFFFu : 0xFFB2B8C2u,
                 sel ? 0xFF2B2830u : 0xFF191D27u);
    }
  }
}

TEST_F(Browser, SaveWritesTheSlotAndAnExactThumbnailThenLoadCloses) {
  // A picture whose thumbnail is known: column c of the 256-wide frame has blue c.
  std::vector<uint32_t> pic(256 * 224);
  // Pixel (x, y) holds y << 8 | x: blue x, green y, alpha 0.
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) pic[(size_t)y * 256 + x] = (uint32_t)(y << 8 | x);
  RtlRunFrame(0);
  snes_savestate_menu_note_frame(pic.data(), 256, 224);
  OpenAt(2);
  // Noting a null frame while the browser is open does not replace the picture the thumbnail is
  // made from.
  snes_savestate_menu_note_frame(nullptr, 256, 224);
  // X saves the selected slot and leaves the browser open.
  Press(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVED SLOT 03");
  EXPECT_TRUE(snes_savestate_menu_is_open());
  char slotPath[256];
  RtlSaveSlotPath(2, slotPath, sizeof(slotPath));
  std::string thumb = std::string(slotPath) + ".thumb";
  std::ifstream f(thumb, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A 12-byte header plus 128 × 112 pixels of 4 bytes each: 12 + 57344.
  ASSERT_EQ(bytes.size(), 57356u);
  // The magic "STHB", then width 128 and height 112 as little-endian 32-bit values.
  EXPECT_EQ(0, memcmp(bytes.data(), "STHB\x80\0\0\0\x70\0\0\0", 12));
  for (int r = 0; r < 112; r++)
    for (int c = 0; c < 128; c++) {
      // Source row r x 224 / 112 = 2r, column c x 256 / 128 = 2c; little-endian, alpha 0xFF.
      const uint8_t *p = &bytes[12 + 4 * (r * 128 + c)];
      ASSERT_EQ(p[0], (uint8_t)(2 * c));
      ASSERT_EQ(p[1], (uint8_t)(2 * r));
      ASSERT_EQ(p[2], 0);
      ASSERT_EQ(p[3], 0xFF);
    }
  // No temporary file is left beside the thumbnail.
  EXPECT_FALSE(std::filesystem::exists(thumb + ".tmp"));
  // The card now shows the thumbnail (scaled 116 x 100 into the box at (108, y + 3)).
  const uint32_t *panel;
  ASSERT_EQ(snes_savestate_menu_overlay_image(&panel, nullptr, nullptr), 1);
  int cardY = 52 + 112 * 1;  // SLOT 03 is the middle card
  // Box pixel (row 50, column 58) maps to thumbnail row 50 × 112 / 100 = 56 and column 58 × 128 /
  // 116 = 64, so it holds green 112 and blue 128.
  EXPECT_EQ(panel[(cardY + 3 + 50) * 512 + 108 + 58], 0xFF000000u | (uint32_t)(2 * (50 * 112 / 100)) << 8 |
                                                          (uint32_t)(2 * (58 * 128 / 116)));
  // Loading it: the machine goes back, the browser closes, A stays hidden from the guest.
  std::vector<uint8_t> ramAtSave(g_ram, g_ram + 0x20000);
  // Five more frames change RAM, so the check after loading shows a real restore.
  for (int i = 0; i < 5; i++) RtlRunFrame(0);
  ASSERT_NE(0, memcmp(ramAtSave.data(), g_ram, 0x20000));
  // A loads the selected slot and closes the browser.
  snes_savestate_menu_poll_nav(kA, 0);
  EXPECT_FALSE(snes_savestate_menu_is_open());
  EXPECT_EQ(0, memcmp(ramAtSave.data(), g_ram, 0x20000));
  EXPECT_EQ(snes_savestate_menu_filter_guest_input(kA), 0u);
}

int ComposeFlat(uint32_t *dst, int32_t capacity, int32_t *w, int32_t *h) {
  // Refuses buffers smaller than 64 × 56; otherwise it fills them with one colour of alpha 0 and
  // reports the size.
  if (capacity < 64 * 56) return 0;
  for (int i = 0; i < 64 * 56; i++) dst[i] = 0x00ABCDEFu;
  *w = 64;
  *h = 56;
  return 1;
}

TEST_F(Browser, TheHostsComposerMakesTheThumbnailOfASave) {
  std::vector<uint32_t> pic(256 * 224, 0x00111111u);
  snes_savestate_menu_note_frame(pic.data(), 256, 224);
  snes_savestate_menu_set_compose(ComposeFlat);
  OpenAt(0);
  Press(kX);
  snes_savestate_menu_set_compose(nullptr);
  ASSERT_STREQ(snes_savestate_menu_status(), "SAVED SLOT 01");
  char slotPath[256];
  RtlSaveSlotPath(0, slotPath, sizeof(slotPath));
  std::vector<uint32_t> thumb(128 * 112);
  ASSERT_TRUE(snes_savestate_thumb_read((std::string(slotPath) + ".thumb").c_str(), thumb.data()));
  // The composed 64 × 56 image, not the noted frame, becomes the thumbnail, scaled to 128 × 112
  // with alpha set to 0xFF.
  for (uint32_t p : thumb) ASSERT_EQ(p, 0xFFABCDEFu);
}

TEST_F(Browser, LoadingAnEmptySlotAndAAndXTogether) {
  OpenAt(6);
  // A and X pressed together: A is handled, so the empty slot is reported and nothing is saved.
  snes_savestate_menu_poll_nav(kA | kX, 0);
  EXPECT_STREQ(snes_savestate_menu_status(), "SLOT 07 IS EMPTY") << "A is tested before X";
  int32_t ow = 0;
  ASSERT_EQ(snes_osd_image(nullptr, &ow, nullptr), 1);
  // "Slot 7 empty" is 12 characters at 16 pixels each, plus 8: 200.
  EXPECT_EQ(ow, 16 * (int)strlen("Slot 7 empty") + 8) << "the on-screen message";
  snes_savestate_menu_poll_nav(0, 0);
  OpenAt(12);
  Press(kA);
  EXPECT_STREQ(snes_savestate_menu_status(), "QUICK SLOT IS EMPTY");
  // Neither empty load created the save directory.
  EXPECT_FALSE(std::filesystem::exists(dir + "/saves")) << "nothing written";
}

TEST_F(Browser, BadThumbnailsAreRejected) {
  std::vector<uint32_t> pixels(128 * 112, 0xFF123456u);
  std::string good = dir + "/good.thumb";
  // A written thumbnail reads back pixel for pixel.
  ASSERT_TRUE(snes_savestate_thumb_write(good.c_str(), pixels.data()));
  std::vector<uint32_t> back(128 * 112);
  ASSERT_TRUE(snes_savestate_thumb_read(good.c_str(), back.data()));
  EXPECT_EQ(back, pixels);
  std::ifstream in(good, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each case cuts the good file to length and then sets the byte at index at if it is still
  // inside; 'S' at 0 is the magic's own first byte, so those cases change only the length.
  struct Case { const char *name; size_t at; char value; size_t length; };
  const Case cases[] = {
      {"wrong magic", 0, 'X', bytes.size()},
      {"width 256", 5, 1, bytes.size()},
      {"height 113", 8, 113, bytes.size()},
      {"one pixel short", 0, 'S', bytes.size() - 4},
      {"header only", 0, 'S', 12},
      {"empty", 0, 'S', 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string b = bytes.substr(0, c.length);
    if (c.at < b.size()) b[c.at] = c.value;
    std::string path = dir + "/bad.thumb";
    std::ofstream(path, std::ios::binary) << b;
    EXPECT_FALSE(snes_savestate_thumb_read(path.c_str(), back.data()));
  }
  // A missing file fails to read, and a write into an absent directory fails.
  EXPECT_FALSE(snes_savestate_thumb_read((dir + "/missing.thumb").c_str(), back.data()));
  EXPECT_FALSE(snes_savestate_thumb_write((dir + "/absent/x.thumb").c_str(), pixels.data()));
}

// A pipe under a thumbnail's name is no thumbnail: refused at once, without waiting for a writer.
TEST_F(Browser, APipeNamedLikeAThumbnailIsRefusedWithoutWaiting) {
  std::string path = dir + "/pipe.thumb";
  ASSERT_TRUE(fifo_make(path));
  std::vector<uint32_t> back(128 * 112);
  bool read = true;
  // The read runs inside fifo_reader_returns, which the test expects to report true, and the read
  // itself must return false.
  EXPECT_TRUE(fifo_reader_returns(path, [&] { read = snes_savestate_thumb_read(path.c_str(), back.data()); }));
  EXPECT_FALSE(read);
}

TEST_F(Browser, RefusingGateShowsSaveFailedAndWritesNothing) {
  // The closed gate makes every save fail.
  g_frameTitleGate = 0;
  std::vector<uint32_t> pic(256 * 224, 0x808080u);
  snes_savestate_menu_note_frame(pic.data(), 256, 224);
  OpenAt(2);
  Press(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "SAVE FAILED: SLOT 03");
  OpenAt(12);
  Press(kX);
  EXPECT_STREQ(snes_savestate_menu_status(), "QUICK SAVE FAILED");
  // Only directories may remain under dir after both refused saves.
  for (auto &e : std::filesystem::recursive_directory_iterator(dir))
    EXPECT_TRUE(e.is_directory()) << "no file: " << e.path();
}

TEST_F(Browser, ViewportFitsFourByThree) {
  struct Case { int w, h, x, y, rw, rh; };
  // The largest 4:3 rectangle is centred: 800 × 480 gives 640 × 480 at x 80, 640 × 600 gives 640 ×
  // 480 at y 60, and a zero width gives an empty rectangle at the origin.
  const Case cases[] = {{800, 480, 80, 0, 640, 480}, {640, 600, 0, 60, 640, 480}, {0, 480, 0, 0, 0, 0}};
  for (const Case &c : cases) {
    int32_t x, y, w, h;
    snes_savestate_menu_viewport(c.w, c.h, &x, &y, &w, &h);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(w, c.rw);
    EXPECT_EQ(h, c.rh);
  }
}

}  // namespace
