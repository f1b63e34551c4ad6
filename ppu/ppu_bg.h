// ppu/ppu_bg.h: the background layer drawers of the per-line renderer. Each draws one BG layer of
// one line into a row of 16-bit pixel keys (priority key in the high byte, CGRAM index in the low
// byte, row index x + 272), writing a pixel only where it outranks what the row already holds.
#pragma once
#include <cstdint>
#include <cstring>

#include "ppu/ppu_windows.h"

struct Ppu;

// Arguments common to the family: the destination row, the line y (1-224), the screen (0 main,
// 1 sub), the layer (0-3 for BG1-BG4), and the keys (colour bits zero) for tiles with and
// without the priority bit.
void PpuDrawBackground_2bpp(Ppu *ppu, uint16_t *row, int y, int screen, int layer, uint16_t keyHigh,
                            uint16_t keyLow);
void PpuDrawBackground_4bpp(Ppu *ppu, uint16_t *row, int y, int screen, int layer, uint16_t keyHigh,
                            uint16_t keyLow);
void PpuDrawBackground_2bpp_mosaic(Ppu *ppu, uint16_t *row, int y, int screen, int layer,
                                   uint16_t keyHigh, uint16_t keyLow);
void PpuDrawBackground_4bpp_mosaic(Ppu *ppu, uint16_t *row, int y, int screen, int layer,
                                   uint16_t keyHigh, uint16_t keyLow);
// 16 x 16 tiles of 2 or 4 bits per pixel.
void PpuDrawBackgroundBig(Ppu *ppu, uint16_t *row, int y, int screen, int layer, int bits,
                          uint16_t keyHigh, uint16_t keyLow, int mosaic);
// Route a layer through the side-column policies; without one they draw straight into row.
void PpuDrawBackground_4bpp_policy(Ppu *ppu, uint16_t *row, int y, int screen, int layer,
                                   uint16_t keyHigh, uint16_t keyLow, int mosaic);
void PpuDrawBackground_2bpp_policy(Ppu *ppu, uint16_t *row, int y, int screen, int layer,
                                   uint16_t keyHigh, uint16_t keyLow, int mosaic);
// Offset-per-tile (BG mode 2): BG3's tilemap supplies per-column scrolls. Draws into
// bgLine[screen].
void PpuDrawBackground_4bpp_opt(Ppu *ppu, int y, int screen, int layer, uint16_t keyHigh,
                                uint16_t keyLow);
// The 8-bit layer of BG mode 3 (BG1), keys 0xC000 and 0x4000; 16 x 16 tiles with BGMODE bit 4.
void PpuDrawBackground_8bpp(Ppu *ppu, uint16_t *row, int y, int screen, int mosaic);

// Eight 16-bit lanes, one per column of an 8-pixel tile row (held in a vector register where the
// target has them).
typedef uint16_t PpuPixelLanes __attribute__((vector_size(16)));
typedef int16_t PpuSignedLanes __attribute__((vector_size(16)));

// Tile plane bytes spread out to pixels: byte (or 4-bit nibble) i holds the plane bit of pixel i
// counted from the left, or from the right for a horizontally flipped tile ([1]). Planes shifted
// by their number and or-ed together give the pixel values of a row.
struct PpuPlaneTables {
  uint64_t bytes[2][256];
  uint32_t nibbles[2][256];
};
extern const PpuPlaneTables kPpuPlaneTables;

inline uint32_t ppu_planeNibbles(int flip, unsigned planeByte) {
  return kPpuPlaneTables.nibbles[flip][planeByte];
}

// The eight pixel values of a tile row from its first (planes 0-1) and, for 4-bit tiles, second
// (planes 2-3) word.
inline PpuPixelLanes ppu_rowLanes(int flip, uint16_t w0, uint16_t w1, bool fourBits) {
  typedef uint8_t Bytes __attribute__((vector_size(16)));
  typedef uint64_t Quads __attribute__((vector_size(16)));
  const uint64_t *t = kPpuPlaneTables.bytes[flip];
  uint64_t p = t[w0 & 0xFF] | t[w0 >> 8] << 1;
  if (fourBits)
    p |= t[w1 & 0xFF] << 2 | t[w1 >> 8] << 3;
  const Bytes b = (Bytes)(Quads{p, 0});
  const Bytes zero = {};
  return (PpuPixelLanes)__builtin_shufflevector(b, zero, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21,
                                                6, 22, 7, 23);
}

// Keys as signed lanes whose order is the unsigned order of the keys (bit 15 flipped).
inline PpuSignedLanes ppu_orderedKeys(uint16_t key) {
  return (PpuSignedLanes)(PpuPixelLanes{} + (uint16_t)(key ^ 0x8000));
}

// The key-row write rule for eight columns at once: where the pixel is opaque and the row's key is
// lower than the tile's key (given by ppu_orderedKeys), the row takes keyColour + pixel; every
// other column keeps its key.
inline void ppu_putLanesKeyed(uint16_t *dst, PpuPixelLanes pix, PpuSignedLanes orderedKeys,
                              PpuPixelLanes keyColours) {
  PpuPixelLanes cur;
  std::memcpy(&cur, dst, sizeof cur);
  const PpuPixelLanes below = (PpuPixelLanes)((PpuSignedLanes)(cur ^ 0x8000) < orderedKeys);
  const PpuPixelLanes clear = (PpuPixelLanes)(pix == 0);
  cur ^= (cur ^ (pix + keyColours)) & (below & ~clear);
  std::memcpy(dst, &cur, sizeof cur);
}

inline void ppu_putLanes(uint16_t *dst, PpuPixelLanes pix, uint16_t key, uint16_t keyColour) {
  ppu_putLanesKeyed(dst, pix, ppu_orderedKeys(key), PpuPixelLanes{} + keyColour);
}

// Tilemap word address of tile (tileRow, tileCol) of a layer whose screen register is sc: four
// 32 x 32 screens laid out by sc bits 0-1, masked to the 32,768-word VRAM.
static inline uint32_t ppu_tilemapAddress(uint8_t sc, int tileRow, int tileCol) {
  uint32_t a = ((uint32_t)(sc & 0xFC) << 8) + (uint32_t)(tileRow & 31) * 32 + (uint32_t)(tileCol & 31);
  if ((tileCol & 32) && (sc & 1))
    a += 1024;
  if ((tileRow & 32) && (sc & 2))
    a += (sc & 1) ? 2048 : 1024;
  return a & 0x7FFF;
}

// Side-column services the drawers call (widescreen side columns). Margin gap: adjusts the spans
// and their source offsets; returns the span count, 0 when nothing was done.
int PpuApplyMarginGap(Ppu *ppu, int layer, PpuWindowSpans *spans, int16_t *offsets);
// Merges of a policy drawer's scratch row into the screen row (a larger key replaces).
void PpuMergePaddedBackground(Ppu *ppu, uint16_t *dst, const uint16_t *src, int repeat, int inBand);
// Stretch band: every column of the widened line samples the picture at its proportional place.
void PpuMergeStretchedBackground(Ppu *ppu, uint16_t *dst, const uint16_t *src);
void PpuMergeWorldMirroredBackground(Ppu *ppu, uint16_t *dst, const uint16_t *src, int x0, int x1,
                                     int hscroll);
struct PpuElasticSegment;
void PpuMergeElasticBackground(Ppu *ppu, uint16_t *dst, const uint16_t *src,
                               const PpuElasticSegment *segments, int count);
// Nonzero while a detached line (a copy of the PPU drawn for a preview) is being drawn on this
// thread: the drawers then use no world-shadow tiles.
int ppu_detachedLineDepth(void);
