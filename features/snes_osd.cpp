// features/snes_osd.cpp: until the display draws its images it only keeps the states the host
// sets, and has no image to show.
#include "features/snes_osd.h"

static int s_fps_visible;
static int s_turbo;
static int s_volume = -1;

void snes_osd_set_fps_visible(int visible) { s_fps_visible = visible != 0; }
void snes_osd_toggle_fps(void) { s_fps_visible = !s_fps_visible; }
void snes_osd_note_frame(void) {}
void snes_osd_set_turbo(int on) { s_turbo = on != 0; }
void snes_osd_note_volume(int volume) { s_volume = volume; }

int snes_osd_image(const uint32_t **pixels, int32_t *width, int32_t *height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}

int snes_osd_volume_image(const uint32_t **pixels, int32_t *width, int32_t *height) {
  return snes_osd_image(pixels, width, height);
}

void snes_osd_present_done(void) {}
