// features/snes_rewind.h: rewind: a ring of snapshots taken every few frames and the filmstrip
// through which the player picks one to go back to.
#pragma once
#include <cstdint>

// Host defaults for the ring (the [Rewind] settings).
void snes_rewind_set_defaults(int enabled, int depth, int interval);
void snes_rewind_configure(void);
void snes_rewind_shutdown(void);
// Counts a frame and takes a snapshot at the interval.
void snes_rewind_note_frame(void);
// The picture (0x00RRGGBB) for the next thumbnail.
void snes_rewind_note_framebuffer(const uint32_t *pixels, int32_t width, int32_t height);
// Non-zero when the filmstrip opened (it needs at least two snapshots).
int snes_rewind_open(void);
int snes_rewind_is_open(void);
void snes_rewind_step(int delta);
// Loads the selected snapshot and closes.
void snes_rewind_commit(void);
void snes_rewind_close(void);
// Non-zero with the filmstrip panel image (ARGB) while open.
int snes_rewind_overlay_image(const uint32_t **pixels, int32_t *width, int32_t *height);
