// temporary until the display hooks land
// title/quirn_display_pending.cpp: the title's display work as no-ops: the picture stays 256 x 224
// and the host's own letterbox stands.
#include <cstdint>

#include "host/desktop_game.h"

void quirn_display_reset(void) {}
void quirn_display_before_guest(void) {}
void quirn_display_before_raster(void) {}
void quirn_display_prepare(int32_t, int32_t, int32_t *, int32_t *) {}
void quirn_display_viewport(int32_t, int32_t, int32_t, int32_t, SnesViewportRect *) {}
