// features/snes_osd.h: the on-screen display: a status line (frames per second, turbo), a timed
// message line and a vertical volume bar, rendered on demand as ARGB images made for a canvas of
// twice the frame size. The host blits them over each presented frame (or a presenter draws them
// itself); one display per process, main thread only.
#pragma once
#include <cstdint>

struct SDL_Renderer;

void snes_osd_toggle_fps(void);
// Turning it on restarts the frame-rate statistics.
void snes_osd_set_fps_visible(int visible);
int snes_osd_fps_visible(void);
// Takes one frame-rate sample (after each guest frame the host runs).
void snes_osd_note_frame(void);
// The current frame-rate average (0 with no sample).
float snes_osd_fps(void);
void snes_osd_set_turbo(int on);
int snes_osd_turbo(void);

// Shows a message (at most 63 characters) for duration_ms, 2000 ms when 0 or less; null or empty
// text leaves the current message.
void snes_osd_push(const char *text, int duration_ms);
// The message showing now, "" when none.
const char *snes_osd_message(void);
void snes_osd_push_slot_saved(int slot);
void snes_osd_push_slot_loaded(int slot);
void snes_osd_push_slot_empty(int slot);
// Shows the volume bar at percent (clamped to 0..100) for 1500 ms from now.
void snes_osd_note_volume(int percent);

// 1 with the 60 x 160 volume bar image while it shows; 0 with null and zero sizes otherwise. Any
// output pointer may be null. The image stays valid until the next call that rebuilds it.
int snes_osd_volume_image(const uint32_t **pixels, int32_t *width, int32_t *height);
// 1 with the composed status and message image while either shows; 0 otherwise, as above.
int snes_osd_image(const uint32_t **pixels, int32_t *width, int32_t *height);
// The host has composed a frame with the images.
void snes_osd_present_done(void);
// Whether anything shows, or something disappeared since the last present.
int snes_osd_needs_present(void);
// Draws the composed image through a streaming texture of the renderer at (8, 8).
void snes_osd_draw_sdl(SDL_Renderer *renderer);

// The clocks the display reads: the millisecond tick (low 32 bits) and the performance counter
// with its frequency. Null restores SDL's. For tests.
void snes_osd_set_clocks(uint32_t (*ticks_ms)(void), uint64_t (*counter)(void), uint64_t (*frequency)(void));
