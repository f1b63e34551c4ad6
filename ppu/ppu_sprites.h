// ppu/ppu_sprites.h: the sprite layer of a line: which of the 128 OAM sprites are on it (at most 32
// unless the limits are lifted), their 8-pixel columns (at most 34), drawn into the line's sprite
// row, and the copy of that row into a screen's row through the sprite windows.
#pragma once
#include <cstdint>

struct Ppu;
struct PpuExtraObject;

// Sprite evaluation and drawing of visible line `line` (1-224; the sprite row shows OAM Y + 1 on
// the first line) into objLine; sets rangeOver and timeOver and lineHasSprites.
void PpuEvaluateSprites(Ppu *ppu, int line);
// Moves the line's sprite row into bgLine[screen]: with copy the row replaces, without it each
// column keeps the greater key.
void PpuDrawSprites(Ppu *ppu, int line, int screen, int copy);
// Widescreen OAM history: called by every line job before it draws.
void PpuUpdateOamHistory(Ppu *ppu, int line);

// Sprite sizes (small, large) in pixels for OBSEL bits 5-7; sizes 6 and 7 are not square.
struct PpuSpriteSize {
  uint8_t width, height;
};
extern const PpuSpriteSize kPpuSpriteSizes[8][2];

// Widescreen extra objects, composed into the sprite row after the OAM sprites; returns 1 when any
// column was taken.
uint8_t PpuComposeExtraObjects(const PpuExtraObject *objects, uint64_t count, int line, int originX,
                               int width, int firstSlot, uint16_t *depthRow, uint16_t *colourRow,
                               uint64_t *keyRow);
