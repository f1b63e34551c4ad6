// ppu/ppu_windows.cpp: window spans. The drawers do not test the two windows per pixel; each layer
// and line gets a short sorted list of spans marked inside or outside the combined window.
#include "ppu/ppu_windows.h"

#include <algorithm>
#include <utility>
#include <cassert>

#include "ppu/ppu.h"

enum { kMaxSpans = 7 };  // edges[8] holds 7 spans

static bool in_band(const uint8_t *y0, const uint8_t *y1, int layer, int line) {
  return y0[layer] < y1[layer] && line >= y0[layer] && line < y1[layer];
}

// Whether BG layer n may enter the side columns on this line.
static bool bg_may_widen(const Ppu *ppu, int n, int line) {
  uint8_t bit = (uint8_t)(1 << n);
  if (ppu->wsLayerMask && !(ppu->wsLayerMask & bit))
    return false;
  if ((ppu->layerClampMask | ppu->layerMirrorMask | ppu->layerRepeatMask) & bit)
    return false;
  if (in_band(ppu->clampBandY0, ppu->clampBandY1, n, line) ||
      in_band(ppu->repeatBandY0, ppu->repeatBandY1, n, line) ||
      in_band(ppu->stretchBandY0, ppu->stretchBandY1, n, line))
    return false;
  if (n == 2 && !(ppu->bg3WidenLine != 0 && line >= ppu->bg3WidenLine))
    return false;
  return true;
}

static void layer_range(const Ppu *ppu, int layer, int line, int left, int right, int *x0, int *x1) {
  if (layer >= 4 || bg_may_widen(ppu, layer, line)) {
    *x0 = -left;
    *x1 = 256 + right;
  } else {
    *x0 = 0;
    *x1 = 256;
  }
}

void PpuWindows_Clear(PpuWindowSpans *spans, const Ppu *ppu, int layer, int line) {
  int x0, x1;
  layer_range(ppu, layer, line, ppu->extraLeft, ppu->extraRight, &x0, &x1);
  spans->edges[0] = (int16_t)x0;
  spans->edges[1] = (int16_t)x1;
  spans->count = 1;
  spans->inside = 0;
}

static bool window_logic(int op, bool a, bool b) {
  switch (op & 3) {
    case 0: return a || b;
    case 1: return a && b;
    case 2: return a != b;
    default: return a == b;
  }
}

void PpuWindows_CalcWithExtra(PpuWindowSpans *spans, const Ppu *ppu, int layer, int line, int left,
                              int right) {
  const PpuRegs &r = ppu->regs;
  int x0, x1;
  layer_range(ppu, layer, line, left, right, &x0, &x1);
  bool narrow = (x0 == 0 && x1 == 256) || (left == 0 && right == 0);

  uint32_t selWord = r.w12sel | (r.w34sel << 8) | ((uint32_t)r.wobjsel << 16);
  unsigned sel = (selWord >> (4 * layer)) & 0xF;
  int op = ((r.wbglog | (r.wobjlog << 8)) >> (2 * layer)) & 3;
  bool invert1 = sel & 1, enable1 = sel & 2, invert2 = sel & 4, enable2 = sel & 8;

  int L1 = r.wh[0], R1 = r.wh[1], L2 = r.wh[2], R2 = r.wh[3];
  if (!narrow) {
    // A window reaching the picture's border reaches the border of the widened line.
    if (r.wh[0] == 0) L1 = x0;
    if (r.wh[1] == 255) R1 = 255 + right;
    if (r.wh[2] == 0) L2 = x0;
    if (r.wh[3] == 255) R2 = 255 + right;
  }
  if (ppu->windowExpansionMask & (1 << layer)) {
    if ((ppu->windowExpansionWindows & 1) && r.wh[1] >= r.wh[0]) {
      L1 = std::max(x0, L1 - left);
      R1 = std::min(x1 - 1, R1 + right);
    }
    if ((ppu->windowExpansionWindows & 2) && r.wh[3] >= r.wh[2]) {
      L2 = std::max(x0, L2 - left);
      R2 = std::min(x1 - 1, R2 + right);
    }
  }

  auto insideAt = [&](int x) {
    bool w1 = (L1 <= x && x <= R1) != invert1;
    bool w2 = (L2 <= x && x <= R2) != invert2;
    if (enable1 && enable2) return window_logic(op, w1, w2);
    if (enable1) return w1;
    if (enable2) return w2;
    return false;
  };

  // Only an enabled window's edges can change the answer, so only they cut the range.
  int cuts[6];
  int n = 0;
  cuts[n++] = x0;
  if (enable1) { cuts[n++] = L1; cuts[n++] = R1 + 1; }
  if (enable2) { cuts[n++] = L2; cuts[n++] = R2 + 1; }
  for (int i = 2; i < n; i++) {  // at most five values: insertion sort
    for (int j = i; j > 1 && cuts[j] < cuts[j - 1]; j--)
      std::swap(cuts[j], cuts[j - 1]);
  }
  int edges[7];
  int e = 0;
  edges[e++] = x0;
  for (int i = 1; i < n; i++) {
    if (cuts[i] > edges[e - 1] && cuts[i] < x1)
      edges[e++] = cuts[i];
  }
  edges[e++] = x1;
  assert(e - 1 <= 5);
  spans->count = (uint8_t)(e - 1);
  spans->inside = 0;
  for (int k = 0; k < e; k++)
    spans->edges[k] = (int16_t)edges[k];
  for (int k = 0; k + 1 < e; k++) {
    if (insideAt(edges[k]))
      spans->inside |= (uint8_t)(1 << k);
  }
}

void PpuWindowsSplit(PpuWindowSpans *spans, int16_t *values, int x) {
  int count = spans->count;
  if (count == 0)
    return;
  int k = -1;
  for (int i = 0; i < count; i++) {
    if (spans->edges[i] < x && x < spans->edges[i + 1]) {
      k = i;
      break;
    }
  }
  if (k < 0)
    return;
  // Seven spans fill edges[8]; a further split would write past it.
  assert(count < kMaxSpans && "window span list is full");
  if (count >= kMaxSpans)
    return;
  for (int i = count + 1; i > k + 1; i--)
    spans->edges[i] = spans->edges[i - 1];
  spans->edges[k + 1] = (int16_t)x;
  if (values) {
    for (int i = count; i > k; i--)
      values[i] = values[i - 1];
  }
  unsigned inside = spans->inside;
  unsigned low = inside & ((1u << (k + 1)) - 1);
  spans->inside = (uint8_t)(low | ((inside >> k) << (k + 1)));
  spans->count = (uint8_t)(count + 1);
}
