// title/quirn_wide.h: side columns of games 1 and 2 from the game's own column uploads. The games
// scroll over a BG1 map two screens wide and draw each new level column into VRAM a little ahead
// of the screen; completed columns are kept by absolute column number, so the columns already
// scrolled past (left) and drawn but not yet shown (right) can fill the side columns. BG2 comes
// from the game's work-RAM copy of its background map where that copy is proven equal to VRAM.
#pragma once
#include <cstddef>
#include <cstdint>

struct Ppu;

void quirn_wide_reset(void);
// One byte written through the VRAM data ports, after the PPU stored it.
void quirn_wide_vram_write(Ppu *ppu, const uint8_t *wram, uint32_t byteAddress);
// Per-frame validation: true when the column stream fills this frame's side columns.
bool quirn_wide_prepare(Ppu *ppu, const uint8_t *wram);
void quirn_wide_side_limits(int32_t *left, int32_t *right);
int32_t quirn_wide_margin_limit(void);
// 0 when not valid, 3 when BG2 is matched too, else 1.
int quirn_wide_layer_mask(void);
// Tilemap word for picture column x (outside 0..255) and tilemap row 0..31, or -1.
int32_t quirn_wide_tile(const Ppu *ppu, int layer, int x, int row);
// The in-play test of games 1 and 2: screen left and render x to out (0, 0 when false).
bool quirn_combo_vux1_scroll(const uint8_t *wram, size_t size, int32_t out[2]);
