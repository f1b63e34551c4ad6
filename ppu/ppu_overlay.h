// ppu/ppu_overlay.h: overlay captures and the mode-2 layer capture. An overlay capture routes one
// BG layer (slots 0-3) or a range of sprites (slot 4), inside a screen rectangle, into an ARGB
// surface the caller owns, optionally cutting it out of the picture; the layer capture records
// each visible line's pixels of BG1 or BG2 and BG1's palette as byte planes.
#pragma once
#include <cstdint>

struct Ppu;

enum { kPpuOverlaySpriteSlot = 4 };

// Binds (pixels non-null) or unbinds a slot's surface: pitch in bytes, 1024-3200 and a multiple of
// 4; rows the surface's height, never written past. 0 on a bad argument.
uint8_t PpuBindOverlaySurface(Ppu *ppu, int slot, uint32_t *pixels, uint32_t pitch, uint32_t rows);
// The capture rectangle of a slot in screen columns and rows; flags bit 0 cuts the captured pixels
// out of the picture. 0 on a bad argument or an empty rectangle.
uint8_t PpuSetOverlayCapture(Ppu *ppu, int slot, int x, int y, int width, int height,
                             uint32_t flags);
// The OAM sprites routed to the sprite slot; 0 when the range or the slot's rectangle is empty.
uint8_t PpuSetOverlayOamRange(Ppu *ppu, int first, int count);
void PpuClearOverlayCaptures(Ppu *ppu);
void PpuClearOverlayBindings(Ppu *ppu);

// 0 or 1 selects BG1 or BG2; anything else switches the layer capture off.
void PpuSetMode2LayerCapture(Ppu *ppu, int layer);
// 224 rows of 256 bytes: palette x 16 + pixel of the selected layer; null while off.
const uint8_t *PpuGetMode2LayerCapture(const Ppu *ppu);
// 224 rows of 256 bytes: palette x 16 of BG1 where BG1 covers the column.
const uint8_t *PpuGetMode2Bg1Palette(const Ppu *ppu);
// Fills the capture planes for one 4-bit layer of a line (main screen, lines 1-224).
void PpuCaptureBackground_4bpp(Ppu *ppu, int line, int screen, int layer);
// Writes the slot's captured row of the line into its surface.
void PpuWriteOverlayRenderLine(Ppu *ppu, int slot, int line);

// For the line renderer: whether the slot captures on this line (1-224), and the max merge of its
// row into a screen row over the line's extent, leaving out the rectangle when it cuts out.
bool ppu_overlayActive(const Ppu *ppu, int slot, int line);
void ppu_overlayMergeRow(const Ppu *ppu, int slot, uint16_t *dst);
