// ppu/ppu_legacy.h: the legacy per-pixel renderer. For every column of a line it walks the BG
// mode's (layer, priority) list front to back, takes the first opaque pixel, does the same for the
// sub screen when colour math needs it, and applies clip-to-black, colour math and brightness.
// It covers every BG mode, including the hi-res modes 5 and 6, direct colour and EXTBG.
#pragma once
#include <cstdint>

struct Ppu;

// Per-mode tables, indexed 0-6 by BG mode, 7 Mode 7, 8 mode 1 with the BG3 priority bit,
// 9 Mode 7 with EXTBG. Depth 0 = no layer; 7 = the 7-bit EXTBG layer. Layer 4 = sprites.
extern const uint8_t bit_depths_per_mode[10][4];
extern const uint8_t layer_count_per_mode[10];
extern const uint8_t layers_per_mode[10][12];
extern const uint8_t priorities_per_mode[10][12];

// Layer codes of a resolved pixel.
enum {
  kPpuPixelSpriteHigh = 4,  // sprite of palettes 4-7
  kPpuPixelBackdrop = 5,
  kPpuPixelSpriteLow = 6,   // sprite of palettes 0-3, never in colour math
};

// Draws visible line `line` (1..224) into output row line - 1.
void ppu_draw_whole_line_legacy(Ppu *ppu, int line);
// The front-most opaque pixel of column x on the screen (0 main, 1 sub): returns its layer code
// and stores its three 5-bit channels in rgb.
int ppu_resolve_pixel(Ppu *ppu, int x, int line, int screen, uint8_t rgb[3]);
// Whether column x lies inside the window region of layer 0-5 (4 sprites, 5 the colour window).
uint8_t ppu_window_contains(const Ppu *ppu, int layer, int x);
// The offset-per-tile entry of screen tile column `column`: row 0 horizontal, row 1 vertical.
uint16_t ppu_read_offset(const Ppu *ppu, int column, int row);
