// ppu/pending_ppulines.cpp: the widescreen side-column services the line renderer calls.
// temporary until widescreen side columns and extra objects land: no margin gap, the policy merges
// keep only the picture's own 256 columns, and no extra object is composed.
#include <algorithm>

#include "ppu/ppu.h"
#include "ppu/ppu_bg.h"
#include "ppu/ppu_sprites.h"

int PpuApplyMarginGap(Ppu *, int, PpuWindowSpans *, int16_t *) { return 0; }

static void merge_picture(uint16_t *dst, const uint16_t *src) {
  for (int x = 0; x < 256; x++)
    dst[x + kPpuLineOrigin] = std::max(dst[x + kPpuLineOrigin], src[x + kPpuLineOrigin]);
}

void PpuMergePaddedBackground(Ppu *, uint16_t *dst, const uint16_t *src, int, int) {
  merge_picture(dst, src);
}

void PpuMergeWorldMirroredBackground(Ppu *, uint16_t *dst, const uint16_t *src, int, int, int) {
  merge_picture(dst, src);
}

void PpuMergeElasticBackground(Ppu *, uint16_t *dst, const uint16_t *src, const PpuElasticSegment *,
                               int) {
  merge_picture(dst, src);
}

uint8_t PpuComposeExtraObjects(const PpuExtraObject *, uint64_t, int, int, int, int, uint16_t *,
                               uint16_t *, uint64_t *) {
  return 0;
}
