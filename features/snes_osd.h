// features/snes_osd.h: the on-screen display: the status line (frames per second, turbo), the
// volume bar, rendered as ARGB images that the host blits over the presented frame.
#pragma once
#include <cstdint>

void snes_osd_set_fps_visible(int visible);
void snes_osd_toggle_fps(void);
// Counts one simulated frame.
void snes_osd_note_frame(void);
void snes_osd_set_turbo(int on);
// Shows the volume bar at volume 0..100.
void snes_osd_note_volume(int volume);
// Non-zero with the status text image / the volume bar image (ARGB, made for twice the frame size).
int snes_osd_image(const uint32_t **pixels, int32_t *width, int32_t *height);
int snes_osd_volume_image(const uint32_t **pixels, int32_t *width, int32_t *height);
// The images have been presented.
void snes_osd_present_done(void);
