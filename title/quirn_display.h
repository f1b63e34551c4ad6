// title/quirn_display.h: the title's display hooks: how wide each frame is, who fills the side
// columns beyond the 256-pixel picture, and where the presenter shows the frame.
#pragma once
#include <cstdint>

#include "host/desktop_game.h"

struct Ppu;

// Aspect modes 0 "Fit Device", 1 "Original 4:3", 2 "32:9 Ultrawide (Experimental)" arrive as the
// two flags; always 1.
int quirn_display_configure(int fitDevice, int force32x9);
void quirn_display_reset(void);
void quirn_display_before_guest(void);
void quirn_display_prepare(int32_t windowWidth, int32_t windowHeight, int32_t *frameWidth, int32_t *frameHeight);
void quirn_display_before_raster(void);
void quirn_display_viewport(int32_t frameWidth, int32_t frameHeight, int32_t outputWidth, int32_t outputHeight,
                            SnesViewportRect *rect);
// Side width per side for a window ratio (pure): -1 without a window width, 0 or less for none.
int32_t quirn_display_side_width(int32_t windowWidth, int32_t windowHeight, int force32x9, int override);
// This frame's side-column source: 0 none, 1 column stream, 2 game-4 terrain, 3 game-5 terrain.
int quirn_display_source(void);
// Forgets the cached QUIRN_TERRAIN_PREVIEW answer so the next frame reads it again.
void quirn_display_forget_environment(void);
