// features/snes_rewind.cpp: the rewind ring and its filmstrip.
#include "features/snes_rewind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "features/snes_overlay_draw.h"
#include "machine/snapshot.h"

// Keeps a ring of s_depth snapshot slots, written at s_head and counted by s_count.
// snes_rewind_note_frame fills it every s_interval guest frames and tags each snapshot with the
// thumbnail last captured by snes_rewind_note_framebuffer. Configuration must come first, because
// nothing is recorded until the ring exists. While the filmstrip is open, neither snapshots nor
// thumbnails are taken. The selection s_sel is an age counted back from the newest snapshot.
// Commit loads that slot and moves the head back, so the newer snapshots are overwritten next. The
// strip image is redrawn into a static buffer on every overlay request.
constexpr int kDefaultDepth = 60;
constexpr int kDefaultInterval = 6;
// Scratch size for the first trial save, which measures how large one snapshot is; when the trial
// returns 0 nothing is sized and the next interval tries again.
constexpr size_t kProbeBytes = 2u * 1024u * 1024u;

// -1 means the host never called snes_rewind_set_defaults, so only the environment can turn rewind
// off.
static int s_host_enabled = -1;
static int s_host_depth;
static int s_host_interval;
static int s_enabled = 1;
static int s_configured;
static int s_depth = kDefaultDepth;
static int s_interval = kDefaultInterval;
static SnesRewindSlot *s_ring;
// Index of the slot the next snapshot is written to; the newest stored snapshot sits just before
// it.
static int s_head;
static int s_count;
static int s_frame_tick;
// Zero until the first trial save succeeds; it sizes every slot buffer allocated afterwards.
static size_t s_blob_size;
static uint32_t s_live_thumb[kRewindThumbW * kRewindThumbH];
static int s_have_live_thumb;
static int s_open;
static int s_sel;
static uint32_t s_strip[kRewindStripW * kRewindStripH];

static int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void snes_rewind_set_defaults(int enabled, int depth, int interval) {
  s_host_enabled = enabled ? 1 : 0;
  if (depth > 0) s_host_depth = depth;
  if (interval > 0) s_host_interval = interval;
}

void snes_rewind_configure(void) {
  // Runs once until snes_rewind_shutdown clears s_configured; the host settings from set_defaults
  // survive shutdown.
  if (s_configured) return;
  s_configured = 1;
  const char *v = getenv("KESTRIX_REWIND");
  // A host setting of 0 wins over the environment, and any value starting with '0' disables
  // rewind, e.g. "0" or "00".
  if (s_host_enabled == 0 || (v && v[0] == '0')) {
    s_enabled = 0;
    return;
  }
  s_depth = s_host_depth > 0 ? s_host_depth : kDefaultDepth;
  // atoi of text that is no number gives 0, which the clamp raises to 4.
  if ((v = getenv("KESTRIX_REWIND_DEPTH")) && v[0]) s_depth = Clamp(atoi(v), 4, 240);
  s_interval = s_host_interval > 0 ? s_host_interval : kDefaultInterval;
  if ((v = getenv("KESTRIX_REWIND_INTERVAL")) && v[0]) s_interval = Clamp(atoi(v), 1, 60);
  // calloc leaves every slot with a null data pointer and valid 0 until the slot is first written.
  s_ring = (SnesRewindSlot *)calloc((size_t)s_depth, sizeof(SnesRewindSlot));
  if (!s_ring) {
    fprintf(stderr, "[snes_rewind] could not allocate %d slots; disabled\n", s_depth);
    s_enabled = 0;
    return;
  }
  // A title that refuses every snapshot never fills the ring: promising history would mislead.
  if (RtlSnapshotsAllowed())
    fprintf(stderr, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", s_depth, s_interval,
            s_depth * s_interval / 60.0);
}

void snes_rewind_shutdown(void) {
  if (s_ring) {
    for (int i = 0; i < s_depth; i++) free(s_ring[i].data);
    free(s_ring);
  }
  s_ring = nullptr;
  s_sel = 0;
  s_head = 0;
  s_count = 0;
  s_frame_tick = 0;
  s_blob_size = 0;
  s_have_live_thumb = 0;
  s_open = 0;
  s_configured = 0;
  // Back to 1 so that the next configure decides afresh from the host settings and environment.
  s_enabled = 1;
}

int snes_rewind_enabled(void) { return s_enabled && s_ring ? 1 : 0; }

void snes_rewind_note_framebuffer(const uint32_t *pixels, int32_t width, int32_t height) {
  if (!s_enabled || !s_ring || !pixels || width <= 0 || height <= 0 || s_open) return;
  for (int r = 0; r < kRewindThumbH; r++) {
    // Nearest-neighbour sampling: thumbnail row r reads source row r * height / 112, so a 224-row
    // frame gives every other row. The int64 product keeps large sizes from overflowing, and the
    // OR makes the 0x00RRGGBB input opaque.
    const uint32_t *src = pixels + (size_t)((int64_t)r * height / kRewindThumbH) * (size_t)width;
    for (int c = 0; c < kRewindThumbW; c++)
      s_live_thumb[r * kRewindThumbW + c] = src[(int64_t)c * width / kRewindThumbW] | 0xFF000000u;
  }
  s_have_live_thumb = 1;
}

// Maps negative indices into the ring: with depth 60, Wrap(-1) = ((-1 % 60) + 60) % 60 = 59.
static int Wrap(int i) { return ((i % s_depth) + s_depth) % s_depth; }

void snes_rewind_note_frame(void) {
  if (!s_enabled || !s_ring || s_open) return;
  // With interval 6, only every sixth call goes on to save.
  if (++s_frame_tick < s_interval) return;
  s_frame_tick = 0;
  if (!s_blob_size) {
    uint8_t *probe = (uint8_t *)malloc(kProbeBytes);
    if (!probe) return;
    size_t n = RtlSaveSnapshotToMemory(probe, kProbeBytes);
    free(probe);
    if (!n) return;
    s_blob_size = n;
    fprintf(stderr, "[snes_rewind] snapshot is %zu bytes; ring is %.1f MB\n", n,
            (double)s_depth * (double)n / (1024.0 * 1024.0));
  }
  SnesRewindSlot &slot = s_ring[s_head];
  if (!slot.data) {
    // Headroom over the measured size, e.g. 400000 bytes gives 400000 + 50000 + 4096 = 454096; the
    // buffer is kept for later snapshots.
    size_t capacity = s_blob_size + s_blob_size / 8 + 4096;
    slot.data = (uint8_t *)malloc(capacity);
    slot.capacity = slot.data ? capacity : 0;
    if (!slot.data) return;
  }
  size_t n = RtlSaveSnapshotToMemory(slot.data, slot.capacity);
  if (!n) {
    // With a full ring the head slot held the oldest snapshot, which is gone now.
    if (slot.valid && s_count == s_depth) s_count--;
    // The head is not advanced, so the next attempt reuses this same slot.
    slot.valid = 0;
    return;
  }
  slot.used = n;
  slot.valid = 1;
  slot.has_thumb = s_have_live_thumb;
  if (s_have_live_thumb) memcpy(slot.thumb, s_live_thumb, sizeof(slot.thumb));
  // The head moves only after a successful save, and the count stops growing at depth once the
  // ring is full.
  s_head = (s_head + 1) % s_depth;
  if (s_count < s_depth) s_count++;
}

int snes_rewind_open(void) {
  // Two snapshots are needed so the strip has something older than the newest to pick.
  if (!s_enabled || !s_ring || s_count < 2) return 0;
  s_open = 1;
  s_sel = 0;
  return 1;
}

int snes_rewind_is_open(void) { return s_open; }

void snes_rewind_step(int direction) {
  if (!s_open) return;
  if (direction < 0) {
    // A negative direction raises the age, stopping at the oldest snapshot (s_count - 1);
    // otherwise it stops at age 0.
    if (s_sel < s_count - 1) s_sel++;
  } else if (s_sel > 0) {
    s_sel--;
  }
}

// Assumes 60 guest frames per second: selection 5 with interval 6 gives 0.5 s.
float snes_rewind_selected_seconds(void) { return (float)s_sel * (float)s_interval / 60.0f; }

void snes_rewind_commit(void) {
  if (!s_open) return;
  if (!s_ring || s_sel < 0 || s_sel >= s_count) {
    snes_rewind_close();
    return;
  }
  // Age a lives at head - 1 - a; e.g. head 3, selection 5, depth 60 gives Wrap(-3) = 57.
  int slotIndex = Wrap(s_head - 1 - s_sel);
  s_open = 0;
  const SnesRewindSlot &slot = s_ring[slotIndex];
  // The strip is already closed here, so an empty slot just leaves the machine and ring as they
  // were.
  if (!slot.valid) return;
  if (!RtlLoadSnapshotFromMemory(slot.data, slot.used)) {
    fprintf(stderr, "[snes_rewind] snapshot %d refused; staying put\n", s_sel);
    return;
  }
  // Drops the snapshots newer than the loaded one: head 10, count 10, selection 3 loads slot 6,
  // then leaves head 7 and count 7, so slot 7 is overwritten next.
  s_count -= s_sel;
  s_head = Wrap(s_head - s_sel);
  s_sel = 0;
  // The next snapshot comes a full interval after the restored point.
  s_frame_tick = 0;
}

void snes_rewind_close(void) {
  s_open = 0;
  s_sel = 0;
}

static void DrawStrip(void) {
  const int W = kRewindStripW, H = kRewindStripH;
  snes_ovl_fill_rect(s_strip, W, H, 0, 0, W, H, 0xE0101014u);
  snes_ovl_draw_text(s_strip, W, H, 12, 10, "REWIND", 0xFFFFD24Du, 2);
  float t = (float)s_sel * (float)s_interval / 60.0f;
  int whole = (int)t;
  // Rounds to tenths with a carry: t = 1.96 gives whole 1 and tenths 10, which the next line turns
  // into 2.0.
  int tenths = (int)((t - (float)whole) * 10.0f + 0.5f);
  if (tenths > 9) tenths = 0, whole++;
  char label[32];
  snprintf(label, sizeof(label), "-%d.%dS", whole, tenths);
  // Places the label's right edge at x 500, counting 16 pixels per character at scale 2.
  snes_ovl_draw_text(s_strip, W, H, 500 - 16 * (int)strlen(label), 10, label, 0xFFE2E5EBu, 2);
  snes_ovl_fill_rect(s_strip, W, H, 12, 30, 488, 4, 0xFF303030u);
  if (s_count >= 2) {
    // The bar shortens as the selection ages: selection 0 fills all 488 pixels, and the oldest
    // would give 0, raised to 2 so a sliver stays visible.
    int w = 488 - (s_sel * 488) / (s_count - 1);
    if (w < 2) w = 2;
    snes_ovl_fill_rect(s_strip, W, H, 12, 30, w, 4, 0xFFE0E0E0u);
  }
  // A window of six frames with the selection near its middle, pulled back so it does not run past
  // the oldest; e.g. count 10 and selection 8 give first 5, then 4, showing ages 9 to 4.
  int first = s_sel - 3 > 0 ? s_sel - 3 : 0;
  if (first + 6 > s_count) first = s_count - 6 > 0 ? s_count - 6 : 0;
  for (int c = 0; c < 6; c++) {
    // The oldest frame is on the left and column 5 shows the newest age in the window.
    int age = first + 5 - c;
    if (age >= s_count) continue;
    const SnesRewindSlot &slot = s_ring[Wrap(s_head - 1 - age)];
    int x0 = 12 + 78 * c, y0 = 42;
    if (slot.has_thumb) {
      // Scales the 128 x 112 thumbnail to 72 x 63 by nearest sampling; the cells lie inside the
      // strip (rightmost ends at x 474), so the writes skip clipping.
      for (int r = 0; r < 63; r++)
        for (int k = 0; k < 72; k++)
          s_strip[(y0 + r) * W + x0 + k] = slot.thumb[(r * kRewindThumbH / 63) * kRewindThumbW + k * kRewindThumbW / 72] |
                                           0xFF000000u;
    } else {
      snes_ovl_fill_rect(s_strip, W, H, x0, y0, 72, 63, 0xFF202028u);
    }
    bool selected = age == s_sel;
    int fx = 11 + 78 * c, fw = 74, fh = 65;
    snes_ovl_stroke_rect(s_strip, W, H, fx, 41, fw, fh, selected ? 0xFFFFFFFFu : 0xFF404048u);
    if (selected) snes_ovl_stroke_rect(s_strip, W, H, fx + 1, 42, fw - 2, fh - 2, 0xFFFFFFFFu);
  }
  snes_ovl_fill_rect(s_strip, W, H, 0, 132, 512, 44, 0xFF171B25u);
  snes_ovl_draw_button(s_strip, W, H, 12, 145, 'A', 0xFF6BE06Bu);
  snes_ovl_draw_text(s_strip, W, H, 36, 150, "SELECT", 0xFFE2E5EBu, 1);
  snes_ovl_draw_button(s_strip, W, H, 120, 145, 'B', 0xFFFF6B6Bu);
  snes_ovl_draw_text(s_strip, W, H, 144, 150, "BACK", 0xFFE2E5EBu, 1);
}

int snes_rewind_overlay_image(const uint32_t **pixels, int32_t *width, int32_t *height) {
  if (!s_open || !s_ring) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
  }
  // Rebuilt on every call, so the image always shows the current selection.
  DrawStrip();
  if (pixels) *pixels = s_strip;
  if (width) *width = kRewindStripW;
  if (height) *height = kRewindStripH;
  return 1;
}

int snes_rewind_count(void) { return s_count; }
int snes_rewind_head(void) { return s_head; }
int snes_rewind_depth(void) { return s_depth; }
int snes_rewind_interval(void) { return s_interval; }
int snes_rewind_selection(void) { return s_sel; }

const SnesRewindSlot *snes_rewind_slot_at_age(int age) {
  // Returns null when nothing is stored at that age or the ring does not exist.
  if (!s_ring || age < 0 || age >= s_count) return nullptr;
  return &s_ring[Wrap(s_head - 1 - age)];
}
