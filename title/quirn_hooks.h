// title/quirn_hooks.h: what the runtime and the PPU ask the title while the guest runs.
#pragma once
#include <cstdint>

struct Ppu;

// Non-zero while the title refuses every compiled routine (asked at every dispatch lookup).
int quirn_keep_interpreted(void);

// Whether the title supplies the tiles of background layer 0-3 beyond the 256-column picture.
uint8_t quirn_display_override_tile_layer(int layer);
// The tilemap word for screen column x (outside 0..255) of a layer at layer row v, or -1 for none.
int32_t quirn_display_tile(Ppu *ppu, int layer, int x, int v);
