// The on-screen display: the status texts, the frame-rate figure, messages expiring across the
// wrap of the 32-bit tick, the composed image's sizes and pixels, and the volume bar.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include "features/snes_osd.h"

namespace {

// Fake clocks drive the display. g_now is the millisecond tick, g_counter the high-resolution
// counter, and Frequency says 6000 counts make a second, so a counter step of 100 is one sixtieth
// of a second.
uint32_t g_now = 1000;
uint64_t g_counter;
uint32_t Ticks(void) { return g_now; }
uint64_t Counter(void) { return g_counter; }
uint64_t Frequency(void) { return 6000; }

// The IBM PC 8 x 8 ROM font's glyphs of every character these tests show, written out here: rows
// top to bottom, bit 0 the leftmost pixel. The display draws any byte outside 32..126 as '?'.
struct GlyphRows { char ch; uint8_t rows[8]; };
const GlyphRows kGlyphs[] = {
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {'-', {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00}},
    {'0', {0x3E, 0x63, 0x73, 0x7B, 0x6F, 0x67, 0x3E, 0x00}},
    {'1', {0x0C, 0x0E, 0x0C, 0x0C, 0x0C, 0x0C, 0x3F, 0x00}},
    {'2', {0x1E, 0x33, 0x30, 0x1C, 0x06, 0x33, 0x3F, 0x00}},
    {'3', {0x1E, 0x33, 0x30, 0x1C, 0x30, 0x33, 0x1E, 0x00}},
    {'5', {0x3F, 0x03, 0x1F, 0x30, 0x30, 0x33, 0x1E, 0x00}},
    {'6', {0x1C, 0x06, 0x03, 0x1F, 0x33, 0x33, 0x1E, 0x00}},
    {'7', {0x3F, 0x33, 0x30, 0x18, 0x0C, 0x0C, 0x0C, 0x00}},
    {'?', {0x1E, 0x33, 0x30, 0x18, 0x0C, 0x00, 0x0C, 0x00}},
    {'B', {0x3F, 0x66, 0x66, 0x3E, 0x66, 0x66, 0x3F, 0x00}},
    {'E', {0x7F, 0x46, 0x16, 0x1E, 0x16, 0x46, 0x7F, 0x00}},
    {'F', {0x7F, 0x46, 0x16, 0x1E, 0x16, 0x06, 0x0F, 0x00}},
    {'H', {0x33, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x33, 0x00}},
    {'I', {0x1E, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x1E, 0x00}},
    {'L', {0x0F, 0x06, 0x06, 0x06, 0x46, 0x66, 0x7F, 0x00}},
    {'O', {0x1C, 0x36, 0x63, 0x63, 0x63, 0x36, 0x1C, 0x00}},
    {'P', {0x3F, 0x66, 0x66, 0x3E, 0x06, 0x06, 0x0F, 0x00}},
    {'R', {0x3F, 0x66, 0x66, 0x3E, 0x36, 0x66, 0x67, 0x00}},
    {'S', {0x1E, 0x33, 0x07, 0x0E, 0x38, 0x33, 0x1E, 0x00}},
    {'T', {0x3F, 0x2D, 0x0C, 0x0C, 0x0C, 0x0C, 0x1E, 0x00}},
    {'U', {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x3F, 0x00}},
    {'a', {0x00, 0x00, 0x1E, 0x30, 0x3E, 0x33, 0x6E, 0x00}},
    {'d', {0x38, 0x30, 0x30, 0x3E, 0x33, 0x33, 0x6E, 0x00}},
    {'e', {0x00, 0x00, 0x1E, 0x33, 0x3F, 0x03, 0x1E, 0x00}},
    {'l', {0x0E, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x1E, 0x00}},
    {'m', {0x00, 0x00, 0x33, 0x7F, 0x7F, 0x6B, 0x63, 0x00}},
    {'n', {0x00, 0x00, 0x1F, 0x33, 0x33, 0x33, 0x33, 0x00}},
    {'o', {0x00, 0x00, 0x1E, 0x33, 0x33, 0x33, 0x1E, 0x00}},
    {'p', {0x00, 0x00, 0x3B, 0x66, 0x66, 0x3E, 0x06, 0x0F}},
    {'s', {0x00, 0x00, 0x3E, 0x03, 0x1E, 0x30, 0x1F, 0x00}},
    {'t', {0x08, 0x0C, 0x3E, 0x0C, 0x0C, 0x2C, 0x18, 0x00}},
    {'v', {0x00, 0x00, 0x33, 0x33, 0x33, 0x1E, 0x0C, 0x00}},
    {'x', {0x00, 0x00, 0x63, 0x36, 0x1C, 0x36, 0x63, 0x00}},
    {'y', {0x00, 0x00, 0x33, 0x33, 0x33, 0x3E, 0x30, 0x1F}},
    {'~', {0x6E, 0x3B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

// Bytes outside 32..126 are remapped to '?' exactly as the display does. A character with no
// reference rows fails the test but returns blank rows, so the image comparison can still run.
const uint8_t *GlyphOf(unsigned char ch) {
  if (ch < 32 || ch > 126) ch = '?';
  for (const GlyphRows &g : kGlyphs)
    if ((unsigned char)g.ch == ch) return g.rows;
  ADD_FAILURE() << "no reference glyph for '" << ch << "'";
  return kGlyphs[0].rows;
}

// A reference of the composed image: dark grey, white text at scale 2 from the 8 x 8 font.
std::vector<uint32_t> Reference(const std::vector<std::pair<std::string, int>> &lines, int w, int h) {
  // Starts from the opaque dark grey background that the display's image is expected to have
  // everywhere there is no text.
  std::vector<uint32_t> img((size_t)w * h, 0xFF202020u);
  for (auto &line : lines) {
    for (size_t i = 0; i < line.first.size(); i++) {
      const uint8_t *g = GlyphOf((unsigned char)line.first[i]);
      for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
          if ((g[r] >> c) & 1)
            for (int k = 0; k < 4; k++) {
              // Each set glyph bit becomes a 2 x 2 block, with k's low bit choosing the column and
              // its high bit the row, and characters advance 16 pixels from x = 4. For example,
              // character 1, glyph column 3 and k = 3 give x = 4 + 16 + 6 + 1 = 27.
              int x = 4 + 16 * (int)i + 2 * c + (k & 1), y = line.second + 2 * r + (k >> 1);
              if (x < w && y < h) img[(size_t)y * w + x] = 0xFFFFFFFFu;
            }
    }
  }
  return img;
}

class Osd : public testing::Test {
 protected:
  void SetUp() override {
    g_counter = 1000;  // 0 would read as "no previous tick"
    // From here on, every time the display reads comes from the globals above, so tests can step
    // time exactly.
    snes_osd_set_clocks(Ticks, Counter, Frequency);
    snes_osd_set_fps_visible(0);
    snes_osd_set_turbo(0);
    // Let any message and bar of an earlier test run out.
    g_now += 100000;
    // Asking for both images with null outputs and then marking the present done acknowledges
    // whatever the time jump changed, so no pending present carries into the test.
    snes_osd_image(nullptr, nullptr, nullptr);
    snes_osd_volume_image(nullptr, nullptr, nullptr);
    snes_osd_present_done();
  }
  // Clearing the clocks keeps the display from calling into this file after the fixture is gone.
  void TearDown() override { snes_osd_set_clocks(nullptr, nullptr, nullptr); }
  // The composed image's text lines must be exactly these (y of each line in pixels).
  void ExpectImage(const std::vector<std::pair<std::string, int>> &lines) {
    const uint32_t *px = nullptr;
    int32_t w = -1, h = -1;
    // ASSERT in a void helper only leaves the helper; the calling test still goes on.
    ASSERT_EQ(snes_osd_image(&px, &w, &h), 1);
    size_t longest = 0;
    for (auto &l : lines) longest = std::max(longest, l.first.size());
    // Width is 16 pixels per character of the longest line plus 8, so "60 FPS" gives 6 x 16 + 8 =
    // 104. Height is 24 for one line and 42 for two, matching text rows at y 4 and 22.
    ASSERT_EQ(w, (int32_t)(16 * longest + 8));
    ASSERT_EQ(h, lines.size() == 2 ? 42 : 24);
    std::vector<uint32_t> want = Reference(lines, w, h);
    EXPECT_EQ(0, memcmp(px, want.data(), want.size() * 4));
  }
  // The counter advances before each note_frame, so every call records one interval of exactly
  // step counts.
  void Samples(int n, uint64_t step) {
    for (int i = 0; i < n; i++) {
      g_counter += step;
      snes_osd_note_frame();
    }
  }
};

TEST_F(Osd, StatusTextTable) {
  struct Case { const char *name; int fps, turbo, samples60; const char *want; };
  const Case cases[] = {
      {"turbo alone", 0, 1, 0, "TURBO"},
      {"FPS turned on with turbo shows 0 at once", 1, 1, 0, "0 FPS  TURBO"},
      {"ten samples of 60", 1, 0, 10, "60 FPS"},
      {"FPS and turbo after samples", 1, 1, 10, "60 FPS  TURBO"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each row turns the figure off, sets turbo, and only then applies the row's FPS setting.
    snes_osd_set_fps_visible(0);
    snes_osd_set_turbo(c.turbo);
    snes_osd_set_fps_visible(c.fps);
    if (c.samples60) {
      snes_osd_note_frame();  // primes the previous tick
      Samples(c.samples60, 100);
    }
    // The expected text puts two spaces between the figure and TURBO.
    ExpectImage({{c.want, 4}});
  }
  snes_osd_set_fps_visible(0);
  ExpectImage({{"TURBO", 4}});
  snes_osd_set_turbo(0);
  // The outputs are preloaded with non-null, nonzero values, so the checks prove the call writes a
  // null pointer and zero sizes when nothing shows.
  const uint32_t *px = (const uint32_t *)&px;
  int32_t w = 5, h = 5;
  EXPECT_EQ(snes_osd_image(&px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(snes_osd_needs_present(), 1) << "the status line just disappeared";
  snes_osd_present_done();
  EXPECT_EQ(snes_osd_needs_present(), 0);
}

TEST_F(Osd, FrameRateFigure) {
  snes_osd_set_fps_visible(1);
  snes_osd_note_frame();
  EXPECT_EQ(snes_osd_fps(), 0.0f) << "the first call only primes";
  Samples(10, 100);  // 6000 / 100 = 60 per second
  EXPECT_FLOAT_EQ(snes_osd_fps(), 60.0f) << "the mean of ten samples, not 60 x 10 / 64";
  snes_osd_note_frame();  // same counter: no sample
  EXPECT_FLOAT_EQ(snes_osd_fps(), 60.0f);
  Samples(1, 200);  // 30 per second
  // (600 + 30) / 11 is about 57.27, which the image shows as 57.
  EXPECT_NEAR(snes_osd_fps(), (10 * 60.0f + 30.0f) / 11, 1e-3);
  ExpectImage({{"57 FPS", 4}});
  // A full ring: 64 samples of 60, then one of 120 replaces the oldest 60.
  snes_osd_set_fps_visible(0);
  snes_osd_set_fps_visible(1);
  snes_osd_note_frame();
  Samples(64, 100);
  EXPECT_FLOAT_EQ(snes_osd_fps(), 60.0f);
  Samples(1, 50);
  // 63 samples of 60 and one of 120 give 3900 / 64 = 60.9375. It is shown as 61, so the figure is
  // rounded, not truncated.
  EXPECT_NEAR(snes_osd_fps(), 60.0f + 60.0f / 64, 1e-3);
  ExpectImage({{"61 FPS", 4}});
  snes_osd_set_fps_visible(0);
}

TEST_F(Osd, MessagesExpireAcrossTheTickWrap) {
  // This tick is 1024 ms before the 32-bit wrap.
  g_now = 0xFFFFFC00u;
  snes_osd_push("HELLO", 0);  // 2000 ms: ends at 0x000003D0, past the wrap
  g_now = 0xFFFFFFFFu;
  {
    SCOPED_TRACE("just before the wrap");
    ExpectImage({{"HELLO", 4}});
  }
  // 0x3CF is 1999 ms after the push, so the message still shows across the wrap.
  g_now = 0x000003CFu;
  {
    SCOPED_TRACE("one millisecond before the end");
    ExpectImage({{"HELLO", 4}});
  }
  // At exactly 2000 ms the message is gone, and its removal asks for a present.
  g_now = 0x000003D0u;
  EXPECT_EQ(snes_osd_image(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(snes_osd_needs_present(), 1);
  snes_osd_present_done();
  EXPECT_EQ(snes_osd_needs_present(), 0);
  // A custom duration, and an empty or null text leaves the message in place.
  snes_osd_push("FIRST", 300);
  snes_osd_push("", 5000);
  snes_osd_push(nullptr, 5000);
  // The end is exclusive: at 299 ms the text still shows, and at 300 it is gone.
  g_now += 299;
  ExpectImage({{"FIRST", 4}});
  g_now += 1;
  EXPECT_EQ(snes_osd_image(nullptr, nullptr, nullptr), 0);
}

TEST_F(Osd, ImageHeightsAndLongTexts) {
  snes_osd_set_fps_visible(1);
  snes_osd_push("Slot 3 saved", 1000);
  // Width comes from the longer line: "Slot 3 saved" is 12 characters, giving 200 pixels, and two
  // lines make the image 42 high.
  ExpectImage({{"0 FPS", 4}, {"Slot 3 saved", 22}});
  g_now += 1000;
  ExpectImage({{"0 FPS", 4}});
  snes_osd_set_fps_visible(0);
  std::string hundred(100, 'x');
  snes_osd_push(hundred.c_str(), 0);
  // Only the first 63 characters of a longer message are kept.
  ExpectImage({{hundred.substr(0, 63), 4}});
  snes_osd_push_slot_loaded(-7);
  ExpectImage({{"Slot -7 loaded", 4}});
  snes_osd_push_slot_empty(12);
  ExpectImage({{"Slot 12 empty", 4}});
  // Byte 0x01 is below 32 and draws as '?'; '~' is inside 32..126 and draws as itself.
  snes_osd_push("\x01~", 0);
  ExpectImage({{"?~", 4}});
}

// White rows of the track (columns 22..37, rows 4..131), column by column the same.
int WhiteTrackRows(const uint32_t *px) {
  // Counts only the rows of the 16-column track whose every pixel is opaque white, in an image 60
  // pixels wide.
  int rows = 0;
  for (int y = 4; y < 132; y++) {
    bool white = true;
    for (int x = 22; x < 38; x++) white = white && px[y * 60 + x] == 0xFFFFFFFFu;
    rows += white;
  }
  return rows;
}

TEST_F(Osd, VolumeBar) {
  const uint32_t *px;
  int32_t w, h;
  // 130 is above full scale and fills all 128 track rows, with the label shown as "100%" below.
  snes_osd_note_volume(130);
  ASSERT_EQ(snes_osd_volume_image(&px, &w, &h), 1);
  ASSERT_EQ(w, 60);
  ASSERT_EQ(h, 160);
  EXPECT_EQ(WhiteTrackRows(px), 128);
  // The corner pixel's alpha of 0xC0 shows the bar's background is translucent, unlike the opaque
  // text image.
  EXPECT_EQ(px[0], 0xC0202020u);
  // The track spans rows 4..131, so 75 % of its 128 rows measured from the bottom is 132 - 96 =
  // row 36.
  EXPECT_EQ(px[36 * 60 + 20], 0xFFC0C0C0u) << "tick mark at the 75 % level";
  EXPECT_EQ(px[101 * 60 + 39], 0xFFC0C0C0u);
  // "100%" starts at pixel -2: the first glyph column of '1' (0x0C: columns 2, 3) lands at 2..5.
  EXPECT_EQ(px[138 * 60 + 0], 0xC0202020u);
  // 50 fills the lower 64 rows, rows 68..131, and row 67 shows the unfilled track colour; null
  // size outputs are accepted.
  snes_osd_note_volume(50);
  ASSERT_EQ(snes_osd_volume_image(&px, nullptr, nullptr), 1);
  EXPECT_EQ(WhiteTrackRows(px), 64);
  EXPECT_EQ(px[68 * 60 + 30], 0xFFFFFFFFu);
  EXPECT_EQ(px[67 * 60 + 30], 0xFF505050u);
  snes_osd_note_volume(0);
  ASSERT_EQ(snes_osd_volume_image(&px, nullptr, nullptr), 1);
  EXPECT_EQ(WhiteTrackRows(px), 0);
  EXPECT_EQ(px[131 * 60 + 30], 0xFF505050u);
  // "0%" at unit x (30 - 16) / 2 = 7, pixel 14: '0' row 0 is 0x3E, columns 1..5 -> pixels 16..25.
  EXPECT_EQ(px[138 * 60 + 16], 0xFFFFFFFFu);
  EXPECT_EQ(px[138 * 60 + 15], 0xC0202020u);
  // The bar stays for 1500 ms: it still shows at 1499, is gone at 1500, and the zeroed width and
  // present request confirm it.
  g_now += 1499;
  EXPECT_EQ(snes_osd_volume_image(nullptr, nullptr, nullptr), 1);
  g_now += 1;
  int32_t ow = 9;
  EXPECT_EQ(snes_osd_volume_image(nullptr, &ow, nullptr), 0);
  EXPECT_EQ(ow, 0);
  EXPECT_EQ(snes_osd_needs_present(), 1);
}

}  // namespace

namespace {

TEST_F(Osd, DirectSdlDrawingPutsTheImageAtEightEight) {
  // The target is cleared to opaque blue, so any pixel the display did not draw reads 0xFF0000FF.
  SDL_Surface *target = SDL_CreateSurface(64, 48, SDL_PIXELFORMAT_ARGB8888);
  ASSERT_NE(target, nullptr);
  SDL_Renderer *ren = SDL_CreateSoftwareRenderer(target);
  ASSERT_NE(ren, nullptr);
  SDL_SetRenderDrawColor(ren, 0, 0, 255, 255);
  SDL_RenderClear(ren);
  snes_osd_draw_sdl(ren);  // nothing shows: nothing drawn
  snes_osd_push("A", 0);   // 24 x 24
  int32_t iw = 0, ih = 0;
  snes_osd_image(nullptr, &iw, &ih);
  ASSERT_EQ(iw, 24);
  ASSERT_EQ(ih, 24);
  snes_osd_draw_sdl(ren);
  // A null renderer must be ignored without drawing anything.
  snes_osd_draw_sdl(nullptr);
  SDL_RenderPresent(ren);
  SDL_Surface *shot = SDL_RenderReadPixels(ren, nullptr);
  ASSERT_NE(shot, nullptr);
  // The read-back is converted to ARGB8888, so the lambda can read each pixel as one 32-bit word
  // whatever format the renderer returned.
  SDL_Surface *argb = SDL_ConvertSurface(shot, SDL_PIXELFORMAT_ARGB8888);
  ASSERT_NE(argb, nullptr);
  auto at = [&](int x, int y) {
    // Forcing the alpha byte to 0xFF compares colour only.
    return ((const uint32_t *)((const uint8_t *)argb->pixels + (size_t)y * argb->pitch))[x] | 0xFF000000u;
  };
  // The image covers 8..31 on both axes, which is 24 pixels starting at (8, 8); the pixels just
  // outside it stay blue.
  EXPECT_EQ(at(7, 8), 0xFF0000FFu);
  EXPECT_EQ(at(8, 8), 0xFF202020u);
  EXPECT_EQ(at(31, 31), 0xFF202020u);
  EXPECT_EQ(at(32, 31), 0xFF0000FFu);
  EXPECT_EQ(at(31, 32), 0xFF0000FFu);
  // 'A' row 0 is 0x0C: columns 2 and 3, at scale 2 pixels 4..7 of the text, which starts at (4, 4).
  EXPECT_EQ(at(8 + 4 + 4, 8 + 4), 0xFFFFFFFFu);
  EXPECT_EQ(at(8 + 4 + 3, 8 + 4), 0xFF202020u);
  EXPECT_EQ(snes_osd_needs_present(), 1) << "the message still shows";
  SDL_DestroySurface(argb);
  SDL_DestroySurface(shot);
  SDL_DestroyRenderer(ren);
  SDL_DestroySurface(target);
}

}  // namespace
