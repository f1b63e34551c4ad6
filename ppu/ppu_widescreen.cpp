// ppu/ppu_widescreen.cpp: the widescreen settings and their setters, the margin gap, the merges of
// the policy drawers' scratch rows into the screen rows (pad fill, world mirror, elastic), and the
// extra objects of the sprite line. Every write lands in the 800-entry line rows (x = -272..527),
// whatever the settings say.
#include "ppu/ppu_widescreen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ppu/ppu_bg.h"
#include "ppu/ppu_sprites.h"

namespace {

// Bounds of the screen columns the merges may touch, -kPpuMaxExtra up to 256 + kPpuMaxExtra;
// screen column x is stored at index x + kO of a line row.
enum { kO = kPpuLineOrigin, kFirstX = -kPpuMaxExtra, kEndX = 256 + kPpuMaxExtra };

inline bool validLayer(int layer) { return layer >= 0 && layer < 4; }

// The greater key wins and a zero key never writes, so merging several sources into one row in any
// order leaves each column's maximum; columns outside the row are dropped.
inline void mergeColumn(uint16_t *dst, int x, uint16_t key) {
  if (x >= kFirstX && x < kEndX && key > dst[x + kO])
    dst[x + kO] = key;
}

// Reads outside the row give 0, which mergeColumn never stores.
inline uint16_t sourceKey(const uint16_t *src, int x) {
  return (x >= kFirstX && x < kEndX) ? src[x + kO] : 0;
}

// Resets the clamp, mirror and repeat masks, every band and gap table, the insets and the window
// expansion. wsLayerMask is left as it is. Because PpuSetExtraSpace calls this, any per-frame
// policy setter has to run after PpuSetExtraSpace or its setting is lost.
void clearPolicies(Ppu *ppu) {
  ppu->layerClampMask = ppu->layerMirrorMask = ppu->layerRepeatMask = 0;
  memset(ppu->clampBandY0, 0, sizeof ppu->clampBandY0);
  memset(ppu->clampBandY1, 0, sizeof ppu->clampBandY1);
  memset(ppu->repeatBandY0, 0, sizeof ppu->repeatBandY0);
  memset(ppu->repeatBandY1, 0, sizeof ppu->repeatBandY1);
  memset(ppu->stretchBandY0, 0, sizeof ppu->stretchBandY0);
  memset(ppu->stretchBandY1, 0, sizeof ppu->stretchBandY1);
  memset(ppu->anchorBandY0, 0, sizeof ppu->anchorBandY0);
  memset(ppu->anchorBandY1, 0, sizeof ppu->anchorBandY1);
  memset(ppu->anchorBandX0, 0, sizeof ppu->anchorBandX0);
  memset(ppu->anchorBandX1, 0, sizeof ppu->anchorBandX1);
  memset(ppu->marginGapLeft, 0, sizeof ppu->marginGapLeft);
  memset(ppu->marginGapRight, 0, sizeof ppu->marginGapRight);
  memset(ppu->worldMirrorY0, 0, sizeof ppu->worldMirrorY0);
  memset(ppu->worldMirrorY1, 0, sizeof ppu->worldMirrorY1);
  memset(ppu->worldMirrorX0, 0, sizeof ppu->worldMirrorX0);
  memset(ppu->worldMirrorX1, 0, sizeof ppu->worldMirrorX1);
  memset(ppu->elasticY0, 0, sizeof ppu->elasticY0);
  memset(ppu->elasticY1, 0, sizeof ppu->elasticY1);
  memset(ppu->elasticCount, 0, sizeof ppu->elasticCount);
  memset((void *)ppu->elasticSegments, 0, sizeof ppu->elasticSegments);
  memset(ppu->viewportInsetLeft, 0, sizeof ppu->viewportInsetLeft);
  memset(ppu->viewportInsetRight, 0, sizeof ppu->viewportInsetRight);
  ppu->windowExpansionMask = ppu->windowExpansionWindows = 0;
}

// Only the low 16 bits count before the cap: 0x10010 gives 16, and 1000 gives kPpuMaxExtra.
uint16_t clampExtra(uint32_t extra) {
  const uint32_t e = extra & 0xFFFF;
  return (uint16_t)std::min<uint32_t>(e, kPpuMaxExtra);
}

// A first slot of 128 or more, or a zero count, turns the range off. Otherwise the count is
// trimmed so the range ends at sprite 127: f = 120 with n = 20 stores a count of 8.
void setHudRange(uint8_t *first, uint8_t *count, uint32_t f, uint32_t n) {
  if (f >= 128 || n == 0) {
    *first = *count = 0;
    return;
  }
  *first = (uint8_t)f;
  *count = (uint8_t)std::min<uint32_t>(n, 128 - f);
}

}  // namespace

// Read from the environment once per process; later changes to the variable are not seen. Text
// that strtol cannot parse gives 0, not -1.
int PpuWsExtraOverride(void) {
  static int s_value = -2;
  if (s_value == -2) {
    const char *v = getenv("KESTRIX_WS_EXTRA");
    if (!v || !*v) {
      s_value = -1;
    } else {
      long n = strtol(v, nullptr, 10);
      if (n > kPpuMaxExtra)
        n = kPpuMaxExtra;
      // -2 is this cache's own "not read yet"; a value that low means as little as -1.
      s_value = n < -1 ? -1 : (int)n;
    }
  }
  return s_value;
}

void PpuSetExtraSpace(Ppu *ppu, uint32_t extra) {
  const uint16_t e = clampExtra(extra);
  // Both sides start at the full width E. extraSpace keeps E as the upper bound for
  // PpuSetExtraSideSpace.
  ppu->extraSpace = ppu->extraLeft = ppu->extraRight = e;
  clearPolicies(ppu);
}

void PpuSetExtraSpaceCentered(Ppu *ppu, uint32_t extra) {
  PpuSetExtraSpace(ppu, extra);
  // extraSpace still holds E, so a later PpuSetExtraSideSpace can open either side up to E.
  ppu->extraLeft = ppu->extraRight = 0;
}

void PpuSetExtraSideSpace(Ppu *ppu, int32_t left, int32_t right, int32_t bottom) {
  const int e = ppu->extraSpace;
  // The clamp uses the current extraSpace, so this must follow PpuSetExtraSpace: with E = 64, left
  // = 100 gives 64 and left = -5 gives 0.
  ppu->extraLeft = (uint16_t)std::clamp<int32_t>(left, 0, e);
  ppu->extraRight = (uint16_t)std::clamp<int32_t>(right, 0, e);
  ppu->extraBottomLines = (uint8_t)std::clamp<int32_t>(bottom, 0, 16);
}

void PpuSetWidescreenHudSplit(Ppu *ppu, uint8_t lines, uint8_t leftX, uint8_t rightX) {
  // The band is kept only when leftX is non-zero and lies left of rightX; otherwise 0 switches it
  // off. The line count is cut to 7 bits because bit 7 of hudSplit is the always-visible flag,
  // which is preserved.
  const uint8_t b = (leftX != 0 && leftX < rightX) ? (uint8_t)(lines & 0x7F) : 0;
  ppu->hudBandLine = b;
  ppu->hudSplit = (uint8_t)((ppu->hudSplit & 0x80) | b);
  ppu->hudSplitLeftX = leftX;
  ppu->hudSplitRightX = rightX;
}

void PpuSetWidescreenHudAlwaysVisible(Ppu *ppu, uint8_t on) {
  // Touches bit 7 only; the band line in the low seven bits stays.
  ppu->hudSplit = (uint8_t)((ppu->hudSplit & 0x7F) | ((on & 1) << 7));
}

void PpuSetWsHudOamBand(Ppu *ppu, uint8_t line, uint8_t leftX, uint8_t rightX) {
  // Same validity test as the HUD split, but the full 8-bit line is stored and hudSplit is not
  // changed.
  ppu->hudBandLine = (leftX != 0 && leftX < rightX) ? line : 0;
  ppu->hudSplitLeftX = leftX;
  ppu->hudSplitRightX = rightX;
}

void PpuSetWsHudOamShift(Ppu *ppu, uint32_t count) {
  ppu->hudShiftFirst = 0;
  // The first shift range always starts at sprite 0 here; the count is capped at the 128 OAM
  // sprites.
  ppu->hudShiftCount = (uint8_t)std::min<uint32_t>(count, 128);
}

void PpuSetWsHudOamShiftRange(Ppu *ppu, uint32_t first, uint32_t count) {
  setHudRange(&ppu->hudShiftFirst, &ppu->hudShiftCount, first, count);
}

void PpuSetWsHudOamShiftRange2(Ppu *ppu, uint32_t first, uint32_t count) {
  setHudRange(&ppu->hudShift2First, &ppu->hudShift2Count, first, count);
}

void PpuSetWidescreenBg3Widen(Ppu *ppu, uint8_t line) { ppu->bg3WidenLine = line; }

void PpuWsSetOamLeftHints(Ppu *ppu, const uint8_t *set) {
  // The bits are copied into the Ppu, so the caller's buffer need not outlive the call. Clearing
  // on null leaves no stale hint behind if the hints are switched on again.
  ppu->oamLeftHintsOn = set != nullptr;
  if (set)
    memcpy(ppu->oamLeftHints, set, sizeof ppu->oamLeftHints);
  else
    memset(ppu->oamLeftHints, 0, sizeof ppu->oamLeftHints);
}

void PpuWsSetOamRightHints(Ppu *ppu, const uint8_t *set) {
  ppu->oamRightHintsOn = set != nullptr;
  if (set)
    memcpy(ppu->oamRightHints, set, sizeof ppu->oamRightHints);
  else
    memset(ppu->oamRightHints, 0, sizeof ppu->oamRightHints);
}

// Only layers 0-3 are kept in the widescreen mask; the other three masks are stored unmasked.
void PpuSetWidescreenLayerMask(Ppu *ppu, uint8_t mask) { ppu->wsLayerMask = mask & 0xF; }
void PpuSetWidescreenLayerClamp(Ppu *ppu, uint8_t mask) { ppu->layerClampMask = mask; }
void PpuSetWidescreenLayerMirror(Ppu *ppu, uint8_t mask) { ppu->layerMirrorMask = mask; }
void PpuSetWidescreenLayerRepeat(Ppu *ppu, uint8_t mask) { ppu->layerRepeatMask = mask; }

void PpuSetWidescreenWindowExpansion(Ppu *ppu, uint8_t layers, uint8_t windows) {
  // Six layer bits and two window bits are kept; higher bits are dropped.
  ppu->windowExpansionMask = layers & 0x3F;
  ppu->windowExpansionWindows = windows & 3;
}

void PpuSetWidescreenLayerClampBand(Ppu *ppu, int layer, uint8_t y0, uint8_t y1) {
  if (!validLayer(layer))
    return;
  ppu->clampBandY0[layer] = y0;
  ppu->clampBandY1[layer] = y1;
}

void PpuSetWidescreenLayerRepeatBand(Ppu *ppu, int layer, uint8_t y0, uint8_t y1) {
  if (!validLayer(layer))
    return;
  ppu->repeatBandY0[layer] = y0;
  ppu->repeatBandY1[layer] = y1;
}

void PpuSetWidescreenLayerStretchBand(Ppu *ppu, int layer, uint8_t y0, uint8_t y1) {
  if (!validLayer(layer))
    return;
  ppu->stretchBandY0[layer] = y0;
  ppu->stretchBandY1[layer] = y1;
}

void PpuSetWidescreenLayerAnchorBandSlot(Ppu *ppu, int slot, int layer, uint8_t y0, uint8_t y1,
                                         uint8_t x0, uint8_t x1) {
  if (!validLayer(layer) || slot < 0 || slot > 1)
    return;
  // A band with y0 >= y1, x0 = 0 or x0 >= x1 is stored as all zeros, which clears the slot instead
  // of leaving its old values.
  const bool ok = y0 < y1 && x0 != 0 && x0 < x1;
  ppu->anchorBandY0[slot][layer] = ok ? y0 : 0;
  ppu->anchorBandY1[slot][layer] = ok ? y1 : 0;
  ppu->anchorBandX0[slot][layer] = ok ? x0 : 0;
  ppu->anchorBandX1[slot][layer] = ok ? x1 : 0;
}

void PpuSetWidescreenLayerAnchorBand(Ppu *ppu, int layer, uint8_t y0, uint8_t y1, uint8_t x0,
                                     uint8_t x1) {
  PpuSetWidescreenLayerAnchorBandSlot(ppu, 0, layer, y0, y1, x0, x1);
}

void PpuSetWidescreenLayerMarginGap(Ppu *ppu, int layer, uint8_t left, uint8_t right) {
  if (!validLayer(layer))
    return;
  ppu->marginGapLeft[layer] = left;
  ppu->marginGapRight[layer] = right;
}

void PpuSetWidescreenLayerViewportInset(Ppu *ppu, int layer, uint8_t left, uint8_t right) {
  if (!validLayer(layer))
    return;
  ppu->viewportInsetLeft[layer] = left;
  ppu->viewportInsetRight[layer] = right;
}

void PpuSetWidescreenLayerWorldMirrorBandSlot(Ppu *ppu, int slot, int layer, uint8_t y0, uint8_t y1,
                                              uint16_t x0, uint16_t x1) {
  if (!validLayer(layer) || slot < 0 || slot > 1)
    return;
  // Unlike the anchor band, x0 may be 0 here; an empty or reversed range clears the slot.
  const bool ok = y0 < y1 && x0 < x1;
  ppu->worldMirrorY0[slot][layer] = ok ? y0 : 0;
  ppu->worldMirrorY1[slot][layer] = ok ? y1 : 0;
  ppu->worldMirrorX0[slot][layer] = ok ? x0 : 0;
  ppu->worldMirrorX1[slot][layer] = ok ? x1 : 0;
}

void PpuSetWidescreenLayerWorldMirrorBand(Ppu *ppu, int layer, uint8_t y0, uint8_t y1, uint16_t x0,
                                          uint16_t x1) {
  PpuSetWidescreenLayerWorldMirrorBandSlot(ppu, 0, layer, y0, y1, x0, x1);
}

void PpuSetWidescreenLayerElasticBandSlot(Ppu *ppu, int slot, int layer, uint8_t y0, uint8_t y1,
                                          const PpuElasticSegment *segments, int count) {
  if (!validLayer(layer) || slot < 0 || slot > 5)
    return;
  // Valid segments are 1-8 in number, each non-empty, reading inside columns 0..256, with
  // destination ranges in ascending, non-overlapping order. One bad segment rejects the whole
  // band.
  bool ok = count >= 1 && count <= 8 && segments && y0 < y1;
  for (int i = 0; ok && i < count; i++) {
    const PpuElasticSegment &s = segments[i];
    ok = s.srcX0 < s.srcX1 && s.srcX0 >= 0 && s.srcX1 <= 256 && s.dstX0 < s.dstX1 &&
         (i == 0 || s.dstX0 >= segments[i - 1].dstX1);
  }
  PpuElasticSegment *dst = ppu->elasticSegments[slot][layer];
  // The slot is zeroed first, so entries past count are always zero and a rejected band leaves the
  // slot empty.
  memset((void *)dst, 0, sizeof ppu->elasticSegments[slot][layer]);
  ppu->elasticY0[slot][layer] = ok ? y0 : 0;
  ppu->elasticY1[slot][layer] = ok ? y1 : 0;
  ppu->elasticCount[slot][layer] = ok ? (uint8_t)count : 0;
  if (ok)
    memcpy((void *)dst, segments, sizeof(PpuElasticSegment) * (size_t)count);
}

void PpuSetWidescreenLayerElasticBand(Ppu *ppu, int layer, uint8_t y0, uint8_t y1,
                                      const PpuElasticSegment *segments, int count) {
  PpuSetWidescreenLayerElasticBandSlot(ppu, 0, layer, y0, y1, segments, count);
}

uint8_t PpuSetWidescreenLayerElasticSplitBandSlot(Ppu *ppu, int slot, int layer, uint8_t y0,
                                                  uint8_t y1, uint16_t a, uint16_t b, uint16_t c,
                                                  uint16_t d) {
  if (!validLayer(layer) || slot < 0 || slot > 5)
    return 0;
  PpuElasticSegment seg[5];
  int n = 0;
  auto add = [&](int s0, int s1, int d0, int d1) {
    seg[n++] = PpuElasticSegment{(int16_t)s0, (int16_t)s1, (int16_t)d0, (int16_t)d1};
  };
  // a >= b together with c >= d means no split, and the band is the identity segment 0..256.
  if (a >= b && c >= d) {
    add(0, 256, 0, 256);
  } else if (a < b && c < d && c >= b && d <= 256) {
    const int L = ppu->extraLeft, R = ppu->extraRight;
    if (a != 0)
      add(0, a, -L, a - L);
    add(a, b, a - L, b);
    if (b < c)
      add(b, c, b, c);
    add(c, d, c, d + R);
    if (d != 256)
      add(d, 256, d + R, 256 + R);
  } else {
    // Any other order of the four points clears the slot and reports failure.
    PpuSetWidescreenLayerElasticBandSlot(ppu, slot, layer, 0, 0, nullptr, 0);
    return 0;
  }
  PpuSetWidescreenLayerElasticBandSlot(ppu, slot, layer, y0, y1, seg, n);
  // 0 when the store rejected the band, for example when y0 >= y1.
  return ppu->elasticCount[slot][layer] == n ? 1 : 0;
}

void PpuSetWidescreenLineEnhancer(Ppu *ppu, PpuLineEnhancerFn *fn, void *context) {
  ppu->lineEnhancer = fn;
  // The context is dropped together with the function, so a null enhancer never keeps an old
  // context.
  ppu->lineEnhancerContext = fn ? context : nullptr;
}

void PpuSetExtraObjects(Ppu *ppu, const PpuExtraObject *objects, uint64_t count) {
  ppu->extraObjects = objects;
  // Only the pointer is kept; the array must stay valid while lines are drawn.
  ppu->extraObjectCount = objects ? count : 0;
}

// ---------------------------------------------------------------------------------------------
// Margin gap and merges.

int PpuApplyMarginGap(Ppu *ppu, int layer, PpuWindowSpans *spans, int16_t *offsets) {
  if (!validLayer(layer))
    return 0;
  const int gl = ppu->marginGapLeft[layer], gr = ppu->marginGapRight[layer];
  // Returns 0 with no change when the layer has no gap or when both side widths are 0.
  if ((!gl && !gr) || (!ppu->extraLeft && !ppu->extraRight))
    return 0;
  // After these splits, any span lying wholly left of column 0 gets its offset reduced by the left
  // gap, and any span wholly at or past 256 gets it raised by the right gap. A span reaching
  // across either edge matches neither test.
  PpuWindowsSplit(spans, offsets, 0);
  PpuWindowsSplit(spans, offsets, 256);
  for (int k = 0; k < spans->count; k++) {
    if (spans->edges[k + 1] <= 0)
      offsets[k] = (int16_t)(offsets[k] - gl);
    else if (spans->edges[k] >= 256)
      offsets[k] = (int16_t)(offsets[k] + gr);
  }
  return spans->count;
}

int PpuPadSourceColumn(int x, int repeat) {
  // The double modulo keeps negative x in range: x = -1 gives 255 and x = 300 gives 44.
  if (repeat)
    return ((x % 256) + 256) % 256;
  // Reflection at both edges without repeating columns 0 and 255: a triangle wave of period 510,
  // so side columns wider than the picture keep reflecting instead of reading past it.
  const int m = ((x % 510) + 510) % 510;
  // x = -1 gives 1, x = 256 gives 254 and x = -300 gives 210.
  return m <= 255 ? m : 510 - m;
}

void PpuMergePaddedBackground(Ppu *ppu, uint16_t *dst, const uint16_t *src, int repeat, int inBand) {
  // The picture's own 256 columns are merged first, then only as many side columns as this line
  // shows.
  for (int x = 0; x < 256; x++)
    mergeColumn(dst, x, src[x + kO]);
  const int e = std::min<int>(ppu->extraSpace, kPpuMaxExtra);
  // Inside the band both sides take the full extraSpace width, whatever the per-side widths are.
  const int wl = inBand ? e : std::min<int>(ppu->extraLeft, kPpuMaxExtra);
  const int wr = inBand ? e : std::min<int>(ppu->extraRight, kPpuMaxExtra);
  for (int x = -wl; x < 0; x++)
    mergeColumn(dst, x, src[PpuPadSourceColumn(x, repeat) + kO]);
  for (int x = 256; x < 256 + wr; x++)
    mergeColumn(dst, x, src[PpuPadSourceColumn(x, repeat) + kO]);
}

void PpuMergeStretchedBackground(Ppu *ppu, uint16_t *dst, const uint16_t *src) {
  const int e = std::min<int>(ppu->extraSpace, kPpuMaxExtra);
  // The whole widened line is squeezed onto the 256 source columns. With e = 32 the line is 320
  // wide: x = -32 reads 0, x = 128 reads 128, and x = 287 computes 255.2, which truncates to 255.
  // The min guards the last column.
  for (int x = -e; x < 256 + e; x++)
    mergeColumn(dst, x, src[std::min((x + e) * 256 / (256 + 2 * e), 255) + kO]);
}

void PpuMergeWorldMirroredBackground(Ppu *ppu, uint16_t *dst, const uint16_t *src, int x0, int x1,
                                     int hscroll) {
  const int L = std::min<int>(ppu->extraLeft, kPpuMaxExtra);
  const int R = std::min<int>(ppu->extraRight, kPpuMaxExtra);
  // The region moves with the scroll: a and b are its screen edges.
  const int a = x0 - hscroll, b = x1 - hscroll;
  if (a >= b)
    return;
  for (int x = -L; x <= 255 + R; x++) {
    int s;
    if (x >= a && x < b)
      s = x;
    else if (x >= b)
      s = 2 * b - 1 - x;
    else
      s = 2 * a - 1 - x;
    // One reflection only: what falls outside the region stays empty.
    if (s < a || s >= b || s < -L || s > 255 + R)
      continue;
    mergeColumn(dst, x, sourceKey(src, s));
  }
}

void PpuMergeElasticBackground(Ppu *ppu, uint16_t *dst, const uint16_t *src,
                               const PpuElasticSegment *segments, int count) {
  const int L = std::min<int>(ppu->extraLeft, kPpuMaxExtra);
  const int R = std::min<int>(ppu->extraRight, kPpuMaxExtra);
  // Segments are read in order, and an empty or reversed one is skipped. Overlaps still resolve by
  // the greater key in mergeColumn.
  for (int i = 0; i < count && segments; i++) {
    const PpuElasticSegment &sg = segments[i];
    if (!(sg.srcX0 < sg.srcX1 && sg.dstX0 < sg.dstX1))
      continue;
    const int srcW = sg.srcX1 - sg.srcX0, dstW = sg.dstX1 - sg.dstX0;
    // Each segment is clipped to the columns this line shows, -L to 255 + R.
    const int from = std::max<int>(sg.dstX0, -L), to = std::min<int>(sg.dstX1, 256 + R);
    for (int x = from; x < to; x++) {
      // Sampled at pixel centres.
      const int s = sg.srcX0 + (int)(((int64_t)(x - sg.dstX0) * 2 + 1) * srcW / (2 * (int64_t)dstW));
      if (s < 0 || s > 255)
        continue;
      mergeColumn(dst, x, src[s + kO]);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Extra objects.

uint8_t PpuComposeExtraObjects(const PpuExtraObject *objects, uint64_t count, int line, int originX,
                               int width, int firstSlot, uint16_t *depthRow, uint16_t *colourRow,
                               uint64_t *keyRow) {
  if (!objects)
    return 0;
  uint8_t taken = 0;
  for (uint64_t i = 0; i < count; i++) {
    const PpuExtraObject &o = objects[i];
    // Objects with no pixels, a zero order key, a priority above 3, a negative slot or a stride
    // narrower than their width are ignored.
    if (!o.pixels || o.orderKey == 0 || o.priority > 3 || o.oamSlot < 0 || o.stride < o.width)
      continue;
    const int64_t row = (int64_t)line - o.y;
    if (row < 0 || row >= o.rows)
      continue;
    // Slot 127 is how a caller ranks an object after every sprite; it stays last whatever the
    // priority rotation, where the rotated rank of OAM index 127 would put it before sprites
    // 0 .. first - 1.
    const uint64_t rank = o.oamSlot == 127 ? 127 : (uint64_t)((o.oamSlot - firstSlot) & 0x7F);
    // The lower key wins in keyRow. OAM sprites write their rank with an order key of 0, so an
    // object given the same slot as a drawn sprite always loses to it at that column.
    const uint64_t key = rank << 32 | o.orderKey;
    const uint16_t depth =
        (uint16_t)((o.priority << 14) | (o.highPalette ? 0x24C0 : 0x2680));
    // Object x is moved into row-index space by originX; columns before index 0 or at width and
    // beyond are clipped off.
    const int64_t start = (int64_t)o.x - originX;
    const int64_t c0 = std::max<int64_t>(0, start);
    const int64_t c1 = std::min<int64_t>(start + o.width, width);
    const uint16_t *px = o.pixels + (size_t)row * o.stride;
    for (int64_t c = c0; c < c1; c++) {
      const uint16_t p = px[c - start];
      // Only pixels with bit 15 set are opaque; a pixel is taken only when its key beats whatever
      // already holds the column.
      if (!(p & 0x8000) || key >= keyRow[c])
        continue;
      depthRow[c] = depth;
      colourRow[c] = p;
      keyRow[c] = key;
      taken = 1;
    }
  }
  return taken;
}
