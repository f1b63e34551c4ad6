// features/snes_rewind.h: rewind: a ring of whole-machine snapshots taken every few guest frames,
// each with a 128 x 112 thumbnail, and the 512 x 176 filmstrip through which the player picks one
// to resume from. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kRewindThumbW = 128;
constexpr int kRewindThumbH = 112;
constexpr int kRewindStripW = 512;
constexpr int kRewindStripH = 176;

// One ring entry.
struct SnesRewindSlot {
  uint8_t *data;  // owned; allocated on first use and kept
  size_t used;
  size_t capacity;
  uint32_t thumb[kRewindThumbW * kRewindThumbH];
  int has_thumb;
  int valid;
};

// The host's settings: enabled (0 off), depth and interval (0 or less keeps the current one).
void snes_rewind_set_defaults(int enabled, int depth, int interval);
// Applies the settings and KESTRIX_REWIND, KESTRIX_REWIND_DEPTH (4..240) and
// KESTRIX_REWIND_INTERVAL (1..60), and allocates the ring; once per shutdown.
void snes_rewind_configure(void);
// Frees the ring and every snapshot; the next configure decides afresh.
void snes_rewind_shutdown(void);
int snes_rewind_enabled(void);
// The latest guest picture (0x00RRGGBB, rows width pixels apart) for the next snapshot's thumbnail.
void snes_rewind_note_framebuffer(const uint32_t *pixels, int32_t width, int32_t height);
// Counts a guest frame and takes a snapshot every interval frames.
void snes_rewind_note_frame(void);
// Opens the filmstrip at the newest snapshot; 0 with fewer than two snapshots.
int snes_rewind_open(void);
int snes_rewind_is_open(void);
// Negative: one snapshot older; otherwise one newer.
void snes_rewind_step(int direction);
float snes_rewind_selected_seconds(void);
// Loads the selected snapshot, drops the newer ones and closes.
void snes_rewind_commit(void);
void snes_rewind_close(void);
// While open: the filmstrip (ARGB) and 1; else null, zero sizes and 0.
int snes_rewind_overlay_image(const uint32_t **pixels, int32_t *width, int32_t *height);

// For tests: the number of stored snapshots, the ring's head and depth, the interval, the
// selection, and the ring slot of a snapshot age (0 = newest; null when out of range).
int snes_rewind_count(void);
int snes_rewind_head(void);
int snes_rewind_depth(void);
int snes_rewind_interval(void);
int snes_rewind_selection(void);
const SnesRewindSlot *snes_rewind_slot_at_age(int age);
