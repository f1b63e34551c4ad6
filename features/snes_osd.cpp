// features/snes_osd.cpp: the on-screen display's state and its two images.
#include "features/snes_osd.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "features/snes_overlay_draw.h"

// The frame-rate statistics average the last 64 frame-rate samples.
constexpr int kFpsRing = 64;
constexpr int kTextMax = 64;  // bytes, terminator included
// The composed image's buffer: at most 63 characters at 16 pixels each plus an 8-pixel margin
// (1016) fits in this width, and 42 is the two-line height.
constexpr int kImgMaxW = 1032;
constexpr int kImgMaxH = 42;
constexpr int kVolW = 60;
constexpr int kVolH = 160;
constexpr int kMessageDefaultMs = 2000;
constexpr int kVolumeShowMs = 1500;

static int s_fps_visible;
static int s_turbo;
static float s_fps_history[kFpsRing];
static int s_fps_pos;
static int s_fps_filled;
// A running sum of the ring's samples divided by 64, updated per sample rather than recomputed.
static float s_fps_average;
static uint64_t s_fps_last_tick;
static char s_status[kTextMax];
static int s_status_active;
static char s_msg[kTextMax];
static int s_msg_active;
static uint32_t s_expire_ms;
// Starts at -1 so that the first note_volume always marks the bar for redrawing.
static int s_vol_percent = -1;
static int s_vol_active;
static uint32_t s_vol_expire_ms;
static int s_vol_dirty;
static uint32_t s_vol_img[kVolW * kVolH];
static uint32_t s_img[kImgMaxW * kImgMaxH];
static int s_img_w, s_img_h;
// Set when the status or message text changed and the composed image must be rebuilt.
static int s_img_dirty = 1;
// Set when something shown has disappeared, so one more present is needed to wipe it from the
// screen.
static int s_needs_clear;
static SDL_Renderer *s_ren;
static SDL_Texture *s_tex;
static int s_tw, s_th;

static uint32_t SdlTicks(void) { return (uint32_t)SDL_GetTicks(); }
static uint64_t SdlCounter(void) { return SDL_GetPerformanceCounter(); }
static uint64_t SdlFrequency(void) { return SDL_GetPerformanceFrequency(); }
// The clock functions can be replaced; every time read in this file goes through them.
static uint32_t (*s_ticks)(void) = SdlTicks;
static uint64_t (*s_counter)(void) = SdlCounter;
static uint64_t (*s_frequency)(void) = SdlFrequency;

void snes_osd_set_clocks(uint32_t (*ticks_ms)(void), uint64_t (*counter)(void), uint64_t (*frequency)(void)) {
  s_ticks = ticks_ms ? ticks_ms : SdlTicks;
  s_counter = counter ? counter : SdlCounter;
  s_frequency = frequency ? frequency : SdlFrequency;
}

// A deadline has passed once (now - deadline) is no longer negative as a signed 32-bit number,
// which stays right across the wrap of the 32-bit tick.
static bool Reached(uint32_t now, uint32_t deadline) { return (int32_t)(now - deadline) >= 0; }

static void ResetFps(void) {
  memset(s_fps_history, 0, sizeof(s_fps_history));
  s_fps_pos = 0;
  s_fps_filled = 0;
  s_fps_average = 0;
  s_fps_last_tick = 0;
}

// Before the ring has filled, the average holds the sum of fewer than 64 samples divided by 64, so
// it is rescaled by 64 / pos. Example: 16 samples of 60 give an average of 15, and 64 x 15 / 16 =
// 60.
static int FpsFigure(void) {
  if (s_fps_filled) return (int)(s_fps_average + 0.5f);
  if (s_fps_pos == 0) return 0;
  return (int)(64.0f * s_fps_average / (float)s_fps_pos + 0.5f);
}

float snes_osd_fps(void) {
  if (s_fps_filled) return s_fps_average;
  if (s_fps_pos == 0) return 0.0f;
  return 64.0f * s_fps_average / (float)s_fps_pos;
}

static void RefreshStatus(void) {
  char text[kTextMax];
  if (s_fps_visible && s_turbo) snprintf(text, sizeof(text), "%d FPS  TURBO", FpsFigure());
  else if (s_fps_visible) snprintf(text, sizeof(text), "%d FPS", FpsFigure());
  else if (s_turbo) snprintf(text, sizeof(text), "TURBO");
  else text[0] = 0;
  // Unchanged text causes no redraw.
  if (!strcmp(text, s_status)) return;
  snprintf(s_status, sizeof(s_status), "%s", text);
  int wasActive = s_status_active;
  s_status_active = s_status[0] != 0;
  if (wasActive && !s_status_active) s_needs_clear = 1;
  s_img_dirty = 1;
}

void snes_osd_toggle_fps(void) {
  s_fps_visible = !s_fps_visible;
  if (s_fps_visible) ResetFps();
  RefreshStatus();
}

void snes_osd_set_fps_visible(int visible) {
  visible = visible != 0;
  if (visible == s_fps_visible) return;
  s_fps_visible = visible;
  if (visible) ResetFps();
  RefreshStatus();
}

int snes_osd_fps_visible(void) { return s_fps_visible; }

void snes_osd_note_frame(void) {
  uint64_t now = s_counter();
  uint64_t freq = s_frequency();
  // The first call after a reset only records the tick; a sample needs two ticks.
  if (freq && s_fps_last_tick && now != s_fps_last_tick) {
    float sample = (float)((double)freq / (double)(now - s_fps_last_tick));
    // The sample leaving the ring is subtracted and the new one added, each divided by 64. Ring
    // slots start at 0, so the first pass only adds.
    s_fps_average += (sample - s_fps_history[s_fps_pos]) * (1.0f / 64.0f);
    s_fps_history[s_fps_pos] = sample;
    if (s_fps_pos == kFpsRing - 1) s_fps_filled = 1;
    s_fps_pos = (s_fps_pos + 1) % kFpsRing;
  }
  // While the figure is visible, the status text is refreshed after every frame.
  if (s_fps_visible) RefreshStatus();
  s_fps_last_tick = now;
}

void snes_osd_set_turbo(int on) {
  on = on != 0;
  if (on == s_turbo) return;
  s_turbo = on;
  RefreshStatus();
}

int snes_osd_turbo(void) { return s_turbo; }

void snes_osd_push(const char *text, int duration_ms) {
  if (!text || !text[0]) return;
  if (duration_ms <= 0) duration_ms = kMessageDefaultMs;
  snprintf(s_msg, sizeof(s_msg), "%s", text);
  s_msg_active = 1;
  // A new message cancels any pending clear, because the message area will be drawn again anyway.
  s_needs_clear = 0;
  s_expire_ms = s_ticks() + (uint32_t)duration_ms;
  s_img_dirty = 1;
}

const char *snes_osd_message(void) {
  // A signed difference, as in Reached, stays correct across the wrap of the tick; here the
  // message counts as over once the deadline itself is reached.
  if (s_msg_active && (int32_t)(s_expire_ms - s_ticks()) > 0) return s_msg;
  return "";
}

static void PushSlot(const char *format, int slot) {
  char text[kTextMax];
  // Nothing is pushed when formatting fails or gives empty text.
  if (snprintf(text, sizeof(text), format, slot) <= 0 || !text[0]) return;
  snes_osd_push(text, kMessageDefaultMs);
}

void snes_osd_push_slot_saved(int slot) { PushSlot("Slot %d saved", slot); }
void snes_osd_push_slot_loaded(int slot) { PushSlot("Slot %d loaded", slot); }
void snes_osd_push_slot_empty(int slot) { PushSlot("Slot %d empty", slot); }

void snes_osd_note_volume(int percent) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  if (percent != s_vol_percent) {
    s_vol_percent = percent;
    s_vol_dirty = 1;
  }
  s_vol_active = 1;
  // Each call pushes the hiding deadline 1500 ms past now.
  s_vol_expire_ms = s_ticks() + kVolumeShowMs;
}

// Drops the message once its time is up.
static void CheckMessage(void) {
  if (s_msg_active && Reached(s_ticks(), s_expire_ms)) {
    s_msg_active = 0;
    s_msg[0] = 0;
    s_needs_clear = 1;
    s_img_dirty = 1;
  }
}

static bool VolumeShowing(void) {
  if (!s_vol_active) return false;
  if (Reached(s_ticks(), s_vol_expire_ms)) {
    s_vol_active = 0;
    s_needs_clear = 1;
    return false;
  }
  return true;
}

// Characters outside printable ASCII are drawn as '?'; the font table starts at the space
// character.
static const uint8_t *Glyph(uint8_t ch) { return FONT8X8[(ch >= 32 && ch <= 126 ? ch : '?') - 32]; }

// White text with the 8 x 8 font at scale 2; (ux, uy) in units of two pixels.
static void DrawText(uint32_t *img, int w, int h, int ux, int uy, const char *text) {
  for (int i = 0; i < kTextMax && text[i]; i++) {
    const uint8_t *g = Glyph((uint8_t)text[i]);
    int x0 = 2 * ux + 16 * i, y0 = 2 * uy;
    for (int r = 0; r < 8; r++)
      for (int c = 0; c < 8; c++) {
        // Bit c of row r draws column c, so the lowest bit is the leftmost pixel.
        if (!((g[r] >> c) & 1)) continue;
        for (int by = 0; by < 2; by++)
          for (int bx = 0; bx < 2; bx++) {
            int x = x0 + 2 * c + bx, y = y0 + 2 * r + by;
            // Pixels outside the image are dropped, so text that starts left of the image or runs
            // past its edge is clipped.
            if (x >= 0 && y >= 0 && x < w && y < h) img[y * w + x] = 0xFFFFFFFFu;
          }
      }
  }
}

static void Output(const uint32_t *img, int w, int h, const uint32_t **pixels, int32_t *width, int32_t *height) {
  if (pixels) *pixels = img;
  if (width) *width = w;
  if (height) *height = h;
}

int snes_osd_volume_image(const uint32_t **pixels, int32_t *width, int32_t *height) {
  if (!VolumeShowing()) {
    Output(nullptr, 0, 0, pixels, width, height);
    return 0;
  }
  if (s_vol_dirty) {
    for (uint32_t &p : s_vol_img) p = 0xC0202020u;
    snes_ovl_fill_rect(s_vol_img, kVolW, kVolH, 22, 4, 16, 128, 0xFF505050u);
    // A level of 0..64 units, each 2 pixels tall, fills the 128-pixel track from the bottom.
    // Example: 50% gives 32 units, a white bar 64 pixels tall from y 68 to y 132.
    int level = (64 * s_vol_percent + 50) / 100;
    if (s_vol_percent) snes_ovl_fill_rect(s_vol_img, kVolW, kVolH, 22, 132 - 2 * level, 16, 2 * level, 0xFFFFFFFFu);
    // Marks on both sides of the track at a quarter, half and three quarters of the track.
    for (int row : {36, 68, 100}) {
      snes_ovl_fill_rect(s_vol_img, kVolW, kVolH, 20, row, 2, 2, 0xFFC0C0C0u);
      snes_ovl_fill_rect(s_vol_img, kVolW, kVolH, 38, row, 2, 2, 0xFFC0C0C0u);
    }
    char label[8];
    snprintf(label, sizeof(label), "%d%%", s_vol_percent);
    int len = (int)strlen(label);
    // Widths here are in two-pixel units: the image is 30 units wide and each glyph is 8, so num
    // is twice the left start. Example: "50%" gives 6 and a start of 3; "100%" gives -2 and a
    // start of -1.
    int num = 30 - 8 * len;
    // Rounded down, also for the negative start of "100%".
    int ux = num >= 0 ? num / 2 : -((-num + 1) / 2);
    DrawText(s_vol_img, kVolW, kVolH, ux, 69, label);
    s_vol_dirty = 0;
  }
  Output(s_vol_img, kVolW, kVolH, pixels, width, height);
  return 1;
}

// Rebuilds the composed image when needed; false when nothing shows.
static bool Compose(void) {
  CheckMessage();
  if (!s_msg_active && !s_status_active) return false;
  // An image already built for the current text is reused as it is.
  if (!s_img_dirty && s_img_w > 0) return true;
  CheckMessage();
  int len = 0, lines = 0;
  if (s_status_active) len = (int)strlen(s_status), lines++;
  if (s_msg_active) {
    int m = (int)strlen(s_msg);
    if (m > len) len = m;
    lines++;
  }
  if (!lines) return false;
  // The width holds the longest line plus a 4-pixel margin on each side; the height is 24 for one
  // line and 42 for two.
  s_img_w = 16 * len + 8;
  s_img_h = lines == 2 ? 42 : 24;
  for (int i = 0; i < s_img_w * s_img_h; i++) s_img[i] = 0xFF202020u;
  if (s_status_active) DrawText(s_img, s_img_w, s_img_h, 2, 2, s_status);
  // Below a status line, the message starts at unit 11 (22 pixels down).
  if (s_msg_active) DrawText(s_img, s_img_w, s_img_h, 2, s_status_active ? 11 : 2, s_msg);
  s_img_dirty = 0;
  return true;
}

int snes_osd_image(const uint32_t **pixels, int32_t *width, int32_t *height) {
  if (!Compose()) {
    Output(nullptr, 0, 0, pixels, width, height);
    return 0;
  }
  Output(s_img, s_img_w, s_img_h, pixels, width, height);
  return 1;
}

void snes_osd_present_done(void) { s_needs_clear = 0; }

int snes_osd_needs_present(void) {
  // The expiry checks run here so that a message or volume bar that has just ended sets the clear
  // flag in time.
  CheckMessage();
  bool volume = VolumeShowing();
  if (s_msg_active || s_status_active || volume) return 1;
  return s_needs_clear;
}

void snes_osd_draw_sdl(SDL_Renderer *renderer) {
  if (!renderer) return;
  if (!Compose()) {
    // With nothing to show there is nothing left to wipe, so the pending clear counts as done.
    s_needs_clear = 0;
    return;
  }
  // The texture is made again when the renderer or the image size has changed.
  if (!s_tex || s_ren != renderer || s_tw != s_img_w || s_th != s_img_h) {
    if (s_tex) SDL_DestroyTexture(s_tex);
    s_tex = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, s_img_w, s_img_h);
    s_ren = renderer;
    // After a failed creation the size is recorded as 0, so the next call tries again.
    s_tw = s_tex ? s_img_w : 0;
    s_th = s_tex ? s_img_h : 0;
    if (!s_tex) return;
    SDL_SetTextureBlendMode(s_tex, SDL_BLENDMODE_BLEND);
  }
  // Each ARGB pixel takes 4 bytes, which gives the row pitch.
  SDL_UpdateTexture(s_tex, nullptr, s_img, s_img_w * 4);
  SDL_FRect dst = {8.0f, 8.0f, (float)s_img_w, (float)s_img_h};
  SDL_RenderTexture(renderer, s_tex, nullptr, &dst);
  s_needs_clear = 0;
}
