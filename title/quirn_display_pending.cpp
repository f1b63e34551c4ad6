// temporary until the display hooks and the cheats land
// title/quirn_display_pending.cpp: the title's display and cheat work as no-ops: the picture stays
// 256 x 224, the host's own letterbox stands, and no cheat is applied.
#include <cstdint>

#include "host/desktop_game.h"

void quirn_display_reset(void) {}
void quirn_display_before_guest(void) {}
void quirn_display_before_raster(void) {}
void quirn_display_prepare(int32_t, int32_t, int32_t *, int32_t *) {}
void quirn_display_viewport(int32_t, int32_t, int32_t, int32_t, SnesViewportRect *) {}
void quirn_cheats_reset(void) {}
void quirn_cheats_after_frame(void) {}
