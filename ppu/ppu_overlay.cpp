// ppu/ppu_overlay.cpp: overlay captures and the mode-2 layer capture.
#include "ppu/ppu_overlay.h"

#include <algorithm>
#include <cstring>

#include "ppu/ppu.h"
#include "ppu/ppu_bg.h"

namespace {

// Rows are indexed as x + kO, so columns left of the screen, down to the negative extra width,
// still land on valid indices.
enum { kO = kPpuLineOrigin };

inline bool validSlot(int slot) { return slot >= 0 && slot < kPpuOverlaySlots; }

void clearRect(PpuOverlayCapture &c) { c = PpuOverlayCapture{}; }

}  // namespace

uint8_t PpuBindOverlaySurface(Ppu *ppu, int slot, uint32_t *pixels, uint32_t pitch, uint32_t rows) {
  if (!ppu || !validSlot(slot))
    return 0;
  // A null surface unbinds the slot. Pitch, height and the capture rectangle are cleared too, and
  // this counts as success.
  if (!pixels) {
    ppu->overlaySurface[slot] = nullptr;
    ppu->overlayPitch[slot] = 0;
    ppu->overlayHeight[slot] = 0;
    clearRect(ppu->overlayCapture[slot]);
    return 1;
  }
  // The pitch is in bytes, so 1024-3200 is 256-800 whole uint32 pixels per row. Rebinding keeps
  // the slot's rectangle as it was.
  if (pitch < 1024 || pitch > 3200 || (pitch & 3) || rows == 0)
    return 0;
  ppu->overlaySurface[slot] = pixels;
  ppu->overlayPitch[slot] = pitch;
  ppu->overlayHeight[slot] = rows;
  return 1;
}

uint8_t PpuSetOverlayCapture(Ppu *ppu, int slot, int x, int y, int width, int height,
                             uint32_t flags) {
  if (!ppu || !validSlot(slot) || width <= 0 || height <= 0)
    return 0;
  // The clamping is done in int64 so x + width cannot overflow. Rows are kept within 0-240: for
  // example, y 200 with height 100 gives y1 240.
  const int64_t x0 = std::max<int64_t>(x, -kPpuMaxExtra);
  const int64_t x1 = std::min<int64_t>((int64_t)x + width, 256 + kPpuMaxExtra);
  const int64_t y0 = std::max<int64_t>(y, 0);
  const int64_t y1 = std::min<int64_t>((int64_t)y + height, 240);
  if (x0 >= x1 || y0 >= y1)
    return 0;
  PpuOverlayCapture &c = ppu->overlayCapture[slot];
  c.x0 = (int16_t)x0;
  c.x1 = (int16_t)x1;
  c.y0 = (int16_t)y0;
  c.y1 = (int16_t)y1;
  c.cutOut = flags & 1;
  c.oamFirst = 0;
  // The sprite slot starts with all 128 OAM entries; layer slots route no sprites.
  c.oamCount = slot == kPpuOverlaySpriteSlot ? 128 : 0;
  return 1;
}

uint8_t PpuSetOverlayOamRange(Ppu *ppu, int first, int count) {
  // The range is checked as count > 128 - first, so first + count is never formed. With first 120,
  // count may be at most 8.
  if (!ppu || first < 0 || first >= 128 || count <= 0 || count > 128 - first)
    return 0;
  PpuOverlayCapture &c = ppu->overlayCapture[kPpuOverlaySpriteSlot];
  // The sprite slot's rectangle must be set first, because PpuSetOverlayCapture resets this range.
  if (c.x0 >= c.x1 || c.y0 >= c.y1)
    return 0;
  c.oamFirst = (uint8_t)first;
  c.oamCount = (uint8_t)count;
  return 1;
}

void PpuClearOverlayCaptures(Ppu *ppu) {
  for (int s = 0; s < kPpuOverlaySlots; s++)
    clearRect(ppu->overlayCapture[s]);
}

// This also drops the bound surfaces, unlike PpuClearOverlayCaptures, which keeps them.
void PpuClearOverlayBindings(Ppu *ppu) {
  for (int s = 0; s < kPpuOverlaySlots; s++) {
    clearRect(ppu->overlayCapture[s]);
    ppu->overlaySurface[s] = nullptr;
    ppu->overlayPitch[s] = 0;
    ppu->overlayHeight[s] = 0;
  }
}

void PpuSetMode2LayerCapture(Ppu *ppu, int layer) {
  // The layer is stored as layer + 1 so that 0 means the capture is off.
  ppu->layerCaptureSelect = (layer == 0 || layer == 1) ? (uint8_t)(layer + 1) : 0;
}

const uint8_t *PpuGetMode2LayerCapture(const Ppu *ppu) {
  return ppu->layerCaptureSelect ? &ppu->layerCapturePixels[0][0] : nullptr;
}

const uint8_t *PpuGetMode2Bg1Palette(const Ppu *ppu) { return &ppu->layerCapturePalette[0][0]; }

bool ppu_overlayActive(const Ppu *ppu, int slot, int line) {
  const PpuOverlayCapture &c = ppu->overlayCapture[slot];
  // Lines are 1-based, and line L fills rectangle and surface row L - 1.
  return ppu->overlaySurface[slot] && ppu->overlayPitch[slot] && c.x0 < c.x1 && c.y0 < c.y1 &&
         c.y0 <= line - 1 && line - 1 < c.y1;
}

void ppu_overlayMergeRow(const Ppu *ppu, int slot, uint16_t *dst) {
  const int e = std::min<int>(ppu->extraSpace, kPpuMaxExtra);
  // The line's extra width is rounded up to a multiple of 4 and capped again: an extraSpace of 5
  // merges 8 columns on each side, provided kPpuMaxExtra allows it.
  const int e4 = std::min((e + 3) & ~3, (int)kPpuMaxExtra);
  const PpuOverlayCapture &c = ppu->overlayCapture[slot];
  const uint16_t *src = ppu->overlayRows[slot];
  for (int x = -e4; x < 256 + e4; x++) {
    if ((c.cutOut & 1) && x >= c.x0 && x < c.x1)
      continue;
    // The larger of the two keys wins, and cut-out columns leave dst untouched.
    if (src[x + kO] > dst[x + kO])
      dst[x + kO] = src[x + kO];
  }
}

void PpuWriteOverlayRenderLine(Ppu *ppu, int slot, int line) {
  if (!ppu || !validSlot(slot) || !ppu_overlayActive(ppu, slot, line))
    return;
  // The bound surface's height is the limit, whatever the rectangle says.
  if ((uint32_t)(line - 1) >= ppu->overlayHeight[slot])
    return;
  const PpuOverlayCapture &c = ppu->overlayCapture[slot];
  const int W = (int)(ppu->overlayPitch[slot] / 4);
  // h centres the 256 screen columns in the surface: a pitch of 1600 gives W 400 and h 72, so
  // screen column 0 lands at out[72].
  const int h = std::max(0, (W - 256) / 2);
  const int from = std::max<int>(c.x0, -h), to = std::min<int>(c.x1, W - h);
  // Columns outside the renderer's row are never read.
  if (from < -kPpuMaxExtra || to > 256 + kPpuMaxExtra)
    return;
  uint32_t *out = ppu->overlaySurface[slot] + (size_t)(line - 1) * (size_t)W;
  const uint16_t *row = ppu->overlayRows[slot];
  const uint8_t *T = ppu->colourTable;
  for (int x = from; x < to; x++) {
    // The low byte is the CGRAM index. Index 0 is written as 0, transparent with zero alpha.
    const int index = row[x + kO] & 0xFF;
    uint32_t px = 0;
    if (index) {
      const uint16_t col = ppu->cgram[index];
      // Each 5-bit channel of the 15-bit colour goes through colourTable, with the low bits
      // becoming red in bits 16-23.
      px = 0xFF000000u | (uint32_t)T[col & 31] << 16 | (uint32_t)T[(col >> 5) & 31] << 8 |
           T[(col >> 10) & 31];
    }
    out[x + h] = px;
  }
}

void PpuCaptureBackground_4bpp(Ppu *ppu, int line, int screen, int layer) {
  if (screen != 0 || line < 1 || line > 224 || layer < 0 || layer > 1)
    return;
  const bool own = ppu->layerCaptureSelect == layer + 1;
  // BG1's palette plane is filled whenever the capture is on, whichever layer is selected.
  const bool palette = ppu->layerCaptureSelect && layer == 0;
  if (!own && !palette)
    return;
  uint8_t *pix = ppu->layerCapturePixels[line - 1];
  uint8_t *pal = ppu->layerCapturePalette[line - 1];
  // The planes are cleared before the mask and window checks, so a hidden layer leaves zeros.
  if (own)
    memset(pix, 0, 256);
  if (palette)
    memset(pal, 0, 256);
  const PpuRegs &r = ppu->regs;
  if (!(((r.tm & g_snes_ppu_dbg_layer_mask) >> layer) & 1))
    return;
  PpuWindowSpans sp;
  if ((r.tmw >> layer) & 1)
    PpuWindows_CalcWithExtra(&sp, ppu, layer, line, ppu->extraLeft, ppu->extraRight);
  else
    PpuWindows_Clear(&sp, ppu, layer, line);
  const bool big = (r.bgmode >> (4 + layer)) & 1;
  const int hs = r.hScroll[layer], v = line + r.vScroll[layer];
  // The character base comes from BG12NBA's nibble for the layer, in steps of 4096 words.
  const uint32_t base = (uint32_t)((layer & 1) ? r.bg12nba >> 4 : r.bg12nba & 15) * 4096;
  for (int k = 0; k < sp.count; k++) {
    // Spans marked inside are masked by the window and stay zero.
    if ((sp.inside >> k) & 1)
      continue;
    const int from = std::max<int>(sp.edges[k], 0), to = std::min<int>(sp.edges[k + 1], 256);
    for (int x = from; x < to; x++) {
      const int u = x + hs;
      const uint16_t word =
          ppu->vram[ppu_tilemapAddress(r.bgsc[layer], big ? v >> 4 : v >> 3, big ? u >> 4 : u >> 3)];
      int rowIn, colIn;
      uint32_t n = word & 0x3FF;
      if (big) {
        rowIn = (word & 0x8000) ? 15 - (v & 15) : (v & 15);
        colIn = (word & 0x4000) ? 15 - (u & 15) : (u & 15);
        // A 16x16 tile uses four 8x8 characters: the right half adds 1 and the lower half adds 16.
        // For example, colIn 12 with rowIn 9 gives n + 17.
        n = (n + (uint32_t)(colIn >> 3) + (uint32_t)(rowIn >> 3) * 16) & 0x3FF;
      } else {
        rowIn = (word & 0x8000) ? 7 - (v & 7) : (v & 7);
        colIn = (word & 0x4000) ? 7 - (u & 7) : (u & 7);
      }
      // A 4-bit character is 16 words. Planes 0 and 1 are the low and high bytes of the row word,
      // and planes 2 and 3 sit 8 words later.
      const uint32_t a = base + n * 16 + (uint32_t)(rowIn & 7);
      const uint16_t w0 = ppu->vram[a & 0x7FFF], w1 = ppu->vram[(a + 8) & 0x7FFF];
      const int bit = 7 - (colIn & 7);
      const int p = ((w0 >> bit) & 1) | ((w0 >> (bit + 8)) & 1) << 1 | ((w1 >> bit) & 1) << 2 |
                    ((w1 >> (bit + 8)) & 1) << 3;
      const int pal16 = ((word >> 10) & 7) * 16;
      if (palette)
        pal[x] = (uint8_t)pal16;
      // Pixel value 0 is transparent and leaves the cleared 0.
      if (own && p)
        pix[x] = (uint8_t)(pal16 | p);
    }
  }
}
