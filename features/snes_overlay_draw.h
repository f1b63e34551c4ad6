// features/snes_overlay_draw.h: software drawing over 32-bit 0xAARRGGBB images for the menus and
// overlays drawn on the CPU: rectangles, discs, text in an 8 x 8 bitmap font, pad-button glyphs,
// nearest-neighbour scaling and alpha-blended panel blits. Stateless; nothing is allocated.
#pragma once
#include <cstdint>

// The 8 x 8 font for the characters 32..126: byte r of a glyph is pixel row r (top first), bit c
// column c (bit 0 leftmost). The overlay font FONT8 is its first 59 glyphs (32 ' ' to 90 'Z').
extern const uint8_t FONT8X8[95][8];
constexpr int kFont8Glyphs = 59;
// The FONT8 glyph a byte draws: 'a'..'z' fold to capitals, anything outside 32..90 draws '?'.
const uint8_t *snes_ovl_font8_glyph(uint8_t ch);

// Drawing surfaces are packed (rows width pixels apart); every pixel off the surface is skipped
// and the colour word, alpha included, replaces the pixel.
void snes_ovl_fill_rect(uint32_t *pixels, int width, int height, int x, int y, int w, int h, uint32_t colour);
void snes_ovl_stroke_rect(uint32_t *pixels, int width, int height, int x, int y, int w, int h, uint32_t colour);
void snes_ovl_fill_disc(uint32_t *pixels, int width, int height, int cx, int cy, int radius, uint32_t colour);
void snes_ovl_draw_char(uint32_t *pixels, int width, int height, int x, int y, char ch, uint32_t colour, int scale);
void snes_ovl_draw_text(uint32_t *pixels, int width, int height, int x, int y, const char *text, uint32_t colour,
                        int scale);
// A round pad-button glyph 19 pixels across, its bounding box's top-left corner at (x, y).
void snes_ovl_draw_button(uint32_t *pixels, int width, int height, int x, int y, char ch, uint32_t colour);

// Fills the whole destination from the source by nearest-neighbour sampling (pitches in bytes).
void snes_ovl_upscale_frame(uint32_t *dst, int dstPitch, int dstWidth, int dstHeight, const uint32_t *src,
                            int srcPitch, int srcWidth, int srcHeight);
// Scales a packed ARGB panel to outW x outH at (dx, dy) and blends it by its alpha: 0 leaves the
// destination, 255 stores the source word, others mix each colour and store alpha 255.
void snes_ovl_blit_panel_rect(uint32_t *dst, int dstPitch, int dstWidth, int dstHeight, const uint32_t *src,
                              int srcWidth, int srcHeight, int dx, int dy, int outW, int outH);
// The panel fitted into the destination keeping its aspect ratio, centred.
void snes_ovl_blit_panel(uint32_t *dst, int dstPitch, int dstWidth, int dstHeight, const uint32_t *src,
                         int srcWidth, int srcHeight);
