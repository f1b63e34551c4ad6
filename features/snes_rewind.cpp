// features/snes_rewind.cpp: this title's snapshot gate refuses every snapshot, so the ring stays
// empty: the filmstrip never opens and there is nothing to step through or load.
#include "features/snes_rewind.h"

void snes_rewind_set_defaults(int, int, int) {}
void snes_rewind_configure(void) {}
void snes_rewind_shutdown(void) {}
void snes_rewind_note_frame(void) {}
void snes_rewind_note_framebuffer(const uint32_t *, int32_t, int32_t) {}
int snes_rewind_open(void) { return 0; }
int snes_rewind_is_open(void) { return 0; }
void snes_rewind_step(int) {}
void snes_rewind_commit(void) {}
void snes_rewind_close(void) {}

int snes_rewind_overlay_image(const uint32_t **pixels, int32_t *width, int32_t *height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}
