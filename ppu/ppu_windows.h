// ppu/ppu_windows.h: the two windows of a layer on a line turned into a short list of spans, each
// inside or outside the combined window, carried out to the side columns where the layer may go.
#pragma once
#include <cstdint>

struct Ppu;

// Layer index of the window operations: 0-3 BG1-BG4, 4 sprites, 5 the colour window.
enum { kPpuWindowSprites = 4, kPpuWindowColour = 5 };

struct PpuWindowSpans {
  int16_t edges[8];  // span k covers [edges[k], edges[k + 1])
  uint8_t count;     // 1 to 7 spans, contiguous and sorted
  uint8_t inside;    // bit k: span k lies inside the combined window
};

void PpuWindows_Clear(PpuWindowSpans *spans, const Ppu *ppu, int layer, int line);
void PpuWindows_CalcWithExtra(PpuWindowSpans *spans, const Ppu *ppu, int layer, int line, int left,
                              int right);
// Splits the span strictly containing column x in two; values holds one entry per span and is
// shifted alike (may be null).
void PpuWindowsSplit(PpuWindowSpans *spans, int16_t *values, int x);
