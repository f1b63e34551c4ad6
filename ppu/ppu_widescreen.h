// ppu/ppu_widescreen.h: the widescreen side columns: the per-side extra width and the side widths
// drawn this frame, the per-layer side-column policies (clamp, mirror, repeat, stretch, anchor,
// margin gap, viewport inset, world mirror, elastic), the HUD split, the OAM hints that decide on
// which side a sprite shows, the line enhancer, and the extra objects mixed into the sprite line.
//
// Layers are 0-3 for BG1-BG4; an out-of-range layer or slot makes a setter do nothing.
#pragma once
#include <cstdint>

#include "ppu/ppu.h"

// KESTRIX_WS_EXTRA, read once: -1 when unset or empty, else its decimal value (at most 272).
int PpuWsExtraOverride(void);

// E = min(extra, 272) with both side widths E; clears the three layer masks, every band table,
// the viewport insets and the window expansion. The host calls it before every frame.
void PpuSetExtraSpace(Ppu *ppu, uint32_t extra);
// As PpuSetExtraSpace, with both side widths 0 until PpuSetExtraSideSpace.
void PpuSetExtraSpaceCentered(Ppu *ppu, uint32_t extra);
// Side widths clamped to 0..E; bottom lines to 0..16 (recorded only).
void PpuSetExtraSideSpace(Ppu *ppu, int32_t left, int32_t right, int32_t bottom);

void PpuSetWidescreenHudSplit(Ppu *ppu, uint8_t lines, uint8_t leftX, uint8_t rightX);
void PpuSetWidescreenHudAlwaysVisible(Ppu *ppu, uint8_t on);
void PpuSetWsHudOamBand(Ppu *ppu, uint8_t line, uint8_t leftX, uint8_t rightX);
void PpuSetWsHudOamShift(Ppu *ppu, uint32_t count);
void PpuSetWsHudOamShiftRange(Ppu *ppu, uint32_t first, uint32_t count);
void PpuSetWsHudOamShiftRange2(Ppu *ppu, uint32_t first, uint32_t count);
void PpuSetWidescreenBg3Widen(Ppu *ppu, uint8_t line);
// set: 16 bytes, bit i for OAM sprite i; null switches the hints off.
void PpuWsSetOamLeftHints(Ppu *ppu, const uint8_t *set);
void PpuWsSetOamRightHints(Ppu *ppu, const uint8_t *set);

void PpuSetWidescreenLayerMask(Ppu *ppu, uint8_t mask);
void PpuSetWidescreenLayerClamp(Ppu *ppu, uint8_t mask);
void PpuSetWidescreenLayerMirror(Ppu *ppu, uint8_t mask);
void PpuSetWidescreenLayerRepeat(Ppu *ppu, uint8_t mask);
void PpuSetWidescreenWindowExpansion(Ppu *ppu, uint8_t layers, uint8_t windows);
void PpuSetWidescreenLayerClampBand(Ppu *ppu, int layer, uint8_t y0, uint8_t y1);
void PpuSetWidescreenLayerRepeatBand(Ppu *ppu, int layer, uint8_t y0, uint8_t y1);
void PpuSetWidescreenLayerStretchBand(Ppu *ppu, int layer, uint8_t y0, uint8_t y1);
void PpuSetWidescreenLayerAnchorBand(Ppu *ppu, int layer, uint8_t y0, uint8_t y1, uint8_t x0,
                                     uint8_t x1);
void PpuSetWidescreenLayerAnchorBandSlot(Ppu *ppu, int slot, int layer, uint8_t y0, uint8_t y1,
                                         uint8_t x0, uint8_t x1);
void PpuSetWidescreenLayerMarginGap(Ppu *ppu, int layer, uint8_t left, uint8_t right);
void PpuSetWidescreenLayerViewportInset(Ppu *ppu, int layer, uint8_t left, uint8_t right);
void PpuSetWidescreenLayerWorldMirrorBand(Ppu *ppu, int layer, uint8_t y0, uint8_t y1, uint16_t x0,
                                          uint16_t x1);
void PpuSetWidescreenLayerWorldMirrorBandSlot(Ppu *ppu, int slot, int layer, uint8_t y0, uint8_t y1,
                                              uint16_t x0, uint16_t x1);
void PpuSetWidescreenLayerElasticBand(Ppu *ppu, int layer, uint8_t y0, uint8_t y1,
                                      const PpuElasticSegment *segments, int count);
void PpuSetWidescreenLayerElasticBandSlot(Ppu *ppu, int slot, int layer, uint8_t y0, uint8_t y1,
                                          const PpuElasticSegment *segments, int count);
// A four-point split from the current side widths; 1 when the band was stored as built.
uint8_t PpuSetWidescreenLayerElasticSplitBandSlot(Ppu *ppu, int slot, int layer, uint8_t y0,
                                                  uint8_t y1, uint16_t a, uint16_t b, uint16_t c,
                                                  uint16_t d);
void PpuSetWidescreenLineEnhancer(Ppu *ppu, PpuLineEnhancerFn *fn, void *context);
// The caller's array, read while drawing; null clears.
void PpuSetExtraObjects(Ppu *ppu, const PpuExtraObject *objects, uint64_t count);

// Source column of the pad fill for screen column x (x < 0 or x > 255): repeat continues the
// picture every 256 columns, mirror reflects it at its edges without repeating the edge columns.
int PpuPadSourceColumn(int x, int repeat);
