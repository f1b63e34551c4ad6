// ppu/ppu_bg.cpp: the background layer drawers. Every drawer turns the layer's windows into spans,
// fetches tilemap and character words from VRAM per span, and writes each opaque pixel into a row
// of pixel keys only where the row's key is lower than the layer's key for that tile: the higher
// key is the higher-priority pixel, so layers may be drawn in any order.
#include "ppu/ppu_bg.h"

#include <algorithm>
#include <cstring>

#include "ppu/ppu.h"
#include "ppu/ws_shadow.h"
#include "runtime/runtime_hooks.h"

namespace {

constexpr PpuPlaneTables makePlaneTables() {
  PpuPlaneTables t{};
  for (int b = 0; b < 256; b++) {
    for (int i = 0; i < 8; i++) {
      const int normal = (b >> (7 - i)) & 1, flipped = (b >> i) & 1;
      t.bytes[0][b] |= (uint64_t)normal << (8 * i);
      t.bytes[1][b] |= (uint64_t)flipped << (8 * i);
      t.nibbles[0][b] |= (uint32_t)normal << (4 * i);
      t.nibbles[1][b] |= (uint32_t)flipped << (4 * i);
    }
  }
  return t;
}

}  // namespace

constinit const PpuPlaneTables kPpuPlaneTables = makePlaneTables();

namespace {

enum { kO = kPpuLineOrigin };

inline bool layerVisible(const Ppu *ppu, int screen, int layer) {
  uint8_t en = screen ? ppu->regs.ts : ppu->regs.tm;
  return ((en & g_snes_ppu_dbg_layer_mask) >> layer) & 1;
}

inline void layerSpans(Ppu *ppu, int screen, int layer, int y, PpuWindowSpans *spans) {
  uint8_t masked = screen ? ppu->regs.tsw : ppu->regs.tmw;
  if ((masked >> layer) & 1)
    PpuWindows_CalcWithExtra(spans, ppu, layer, y, ppu->extraLeft, ppu->extraRight);
  else
    PpuWindows_Clear(spans, ppu, layer, y);
}

inline uint32_t charBase(const Ppu *ppu, int layer) {
  uint8_t nba = layer < 2 ? ppu->regs.bg12nba : ppu->regs.bg34nba;
  return (uint32_t)((layer & 1) ? nba >> 4 : nba & 15) * 4096;
}

inline bool inBand(const uint8_t *y0, const uint8_t *y1, int layer, int line) {
  return y0[layer] < y1[layer] && line >= y0[layer] && line < y1[layer];
}

// Whether a BG layer may enter the side columns on this line (the same rule the window spans use).
bool mayWiden(const Ppu *ppu, int layer, int y) {
  uint8_t bit = (uint8_t)(1 << layer);
  if (ppu->wsLayerMask && !(ppu->wsLayerMask & bit))
    return false;
  if ((ppu->layerClampMask | ppu->layerMirrorMask | ppu->layerRepeatMask) & bit)
    return false;
  if (inBand(ppu->clampBandY0, ppu->clampBandY1, layer, y) ||
      inBand(ppu->repeatBandY0, ppu->repeatBandY1, layer, y) ||
      inBand(ppu->stretchBandY0, ppu->stretchBandY1, layer, y))
    return false;
  return true;
}

int elasticSlot(const Ppu *ppu, int layer, int y) {
  for (int s = 0; s < 6; s++) {
    if (ppu->elasticCount[s][layer] && ppu->elasticY0[s][layer] <= y && y < ppu->elasticY1[s][layer])
      return s;
  }
  return -1;
}

// Five spans for a line whose parts left of a0 and right of a1 stick to the widened line's edges:
// the left part moves out by left columns, the right part by right columns, the middle stays.
static void setEdgeBands(PpuWindowSpans *sp, int16_t *off, int left, int a0, int a1, int right) {
  const int e[6] = {-left, a0 - left, a0, a1, a1 + right, 256 + right};
  for (int k = 0; k < 6; k++)
    sp->edges[k] = (int16_t)e[k];
  sp->count = 5;
  sp->inside = 0x02 | 0x08;
  off[0] = (int16_t)left;
  off[1] = off[2] = off[3] = 0;
  off[4] = (int16_t)-right;
}

// Anchor bands: the HUD parts of a layer stick to the edges of the widened line. Returns true when
// the spans were replaced.
bool applyAnchors(const Ppu *ppu, int layer, int y, PpuWindowSpans *sp, int16_t *off) {
  if (sp->count != 1)
    return false;
  if (std::max(ppu->extraLeft, ppu->extraRight) != 0 && mayWiden(ppu, layer, y) &&
      elasticSlot(ppu, layer, y) >= 0)
    return false;
  int slot = -1;
  for (int s = 0; s < 2 && slot < 0; s++) {
    if (ppu->anchorBandY0[s][layer] <= y && y < ppu->anchorBandY1[s][layer])
      slot = s;
  }
  if (slot < 0)
    return false;
  int a0 = ppu->anchorBandX0[slot][layer], a1 = ppu->anchorBandX1[slot][layer];
  if (!(0 < a0 && a0 < a1))
    return false;
  int eL, eR;
  if ((ppu->hudSplit & 0x80) && ppu->extraSpace) {
    eL = eR = ppu->extraSpace;
  } else {
    eL = ppu->extraLeft;
    eR = ppu->extraRight;
  }
  if (!eL && !eR)
    return false;
  setEdgeBands(sp, off, eL, a0, a1, eR);
  return true;
}

// The HUD split of BG3 in the 2-bit drawer: the left and right parts of the HUD lines stick to the
// screen edges by the whole extra width.
bool applyHudSplit(const Ppu *ppu, int y, PpuWindowSpans *sp, int16_t *off) {
  int e = ppu->extraSpace;
  if (!(y < (ppu->hudSplit & 0x7F) && e && ((ppu->hudSplit & 0x80) || sp->count == 1)))
    return false;
  setEdgeBands(sp, off, e, ppu->hudSplitLeftX, ppu->hudSplitRightX, e);
  return true;
}

// While a line enhancer is installed, the 4-bit drawers leave it the columns outside the
// layer's viewport: with insets, source columns outside [iL, 256 - iR); without, BG1 and BG3 keep
// to the picture and BG2 and BG4 write everywhere.
struct EnhancerClip {
  bool on;
  bool useSource;
  int lo, hi;
  bool allows(int screenX, int sourceX) const {
    if (!on)
      return true;
    int c = useSource ? sourceX : screenX;
    return c >= lo && c < hi;
  }
};

EnhancerClip enhancerClip(const Ppu *ppu, int layer) {
  EnhancerClip c{false, false, -100000, 100000};
  if (!ppu->lineEnhancer)
    return c;
  int iL = ppu->viewportInsetLeft[layer], iR = ppu->viewportInsetRight[layer];
  if (iL || iR) {
    c = {true, true, iL, 256 - iR};
  } else if (layer == 0 || layer == 2) {
    c = {true, false, 0, 256};
  }
  return c;
}

inline int pixelOf(const uint16_t *w, int bits, int bit) {
  int v = ((w[0] >> bit) & 1) | (((w[0] >> (bit + 8)) & 1) << 1);
  if (bits >= 4)
    v |= (((w[1] >> bit) & 1) << 2) | (((w[1] >> (bit + 8)) & 1) << 3);
  if (bits == 8) {
    v |= (((w[2] >> bit) & 1) << 4) | (((w[2] >> (bit + 8)) & 1) << 5);
    v |= (((w[3] >> bit) & 1) << 6) | (((w[3] >> (bit + 8)) & 1) << 7);
  }
  return v;
}

inline void fetchPlanes(const Ppu *ppu, uint32_t addr, int bits, uint16_t *w) {
  w[0] = ppu->vram[addr & 0x7FFF];
  w[1] = bits >= 4 ? ppu->vram[(addr + 8) & 0x7FFF] : 0;
  if (bits == 8) {
    w[2] = ppu->vram[(addr + 16) & 0x7FFF];
    w[3] = ppu->vram[(addr + 24) & 0x7FFF];
  }
}

inline void put(uint16_t *row, int x, uint16_t key, int colour) {
  uint16_t &dst = row[x + kO];
  if (dst < key)
    dst = (uint16_t)(key + colour);
}

// 8 x 8 tiles of 2 or 4 bits per pixel, fetched once per tile.
struct TileDraw {
  bool titleTiles = false;
  bool shadow = false;
  EnhancerClip clip{};
};

// The tiles of one span without title tiles, world shadow or enhancer clip, eight columns at a
// time from `start`, the first column of the span's first tile: that tile shows its columns from
// `first` on, the last tile its first `lastCount` columns (the rest lie outside the span).
template <int kBits>
void drawTileSpan(const Ppu *ppu, uint16_t *row, int start, int count, int tileCol, int v,
                  int layer, uint16_t keyHigh, uint16_t keyLow, int first, int lastCount) {
  const PpuRegs &r = ppu->regs;
  const uint16_t *vram = ppu->vram;
  const uint8_t sc = r.bgsc[layer];
  // The row of tilemap words; the right screen of a 64-column map lies 1024 words further.
  const uint32_t rowBase = ppu_tilemapAddress(sc, v >> 3, 0);
  const uint32_t rightScreen = (sc & 1) ? 1024 : 0;
  constexpr uint32_t kWordsPerTile = kBits * 4;
  constexpr int kPalShift = kBits == 2 ? 2 : 4;
  const uint32_t base = charBase(ppu, layer);
  const uint32_t rowNormal = base + (uint32_t)(v & 7), rowFlipped = base + 7 - (uint32_t)(v & 7);
  // By tilemap bit 13 (priority) the key compared; by bits 10-13 (palette and priority) the key
  // plus palette base, spread over the lanes only for a tile with pixels (most lines are mostly
  // empty tiles).
  const PpuSignedLanes orderedKeys[2] = {ppu_orderedKeys(keyLow), ppu_orderedKeys(keyHigh)};
  uint16_t keyColours[16];
  for (int i = 0; i < 16; i++)
    keyColours[i] = (uint16_t)(((i & 8) ? keyHigh : keyLow) + ((i & 7) << kPalShift));
  const PpuSignedLanes lane = {0, 1, 2, 3, 4, 5, 6, 7};
  const PpuPixelLanes all = ~PpuPixelLanes{};
  const PpuPixelLanes lastMask = (PpuPixelLanes)(lane < (int16_t)lastCount);
  PpuPixelLanes mask = (PpuPixelLanes)(lane >= (int16_t)first);
  uint16_t *dst = row + kO + start;
  while (count > 0) {
    // A run of tiles within one 32-column screen: consecutive tilemap words.
    const int run = std::min(count, 32 - (tileCol & 31));
    const uint16_t *map = vram + ((rowBase + ((tileCol & 32) ? rightScreen : 0)) & 0x7FFF) +
                          (tileCol & 31);
    for (int t = 0; t < run; t++, dst += 8) {
      if (t == count - 1)
        mask &= lastMask;
      const PpuPixelLanes tileMask = mask;
      mask = all;
      const uint32_t word = map[t];
      // A row's words never cross a 16-word boundary, so one wrap covers both.
      const uint32_t addr =
          (((word & 0x8000) ? rowFlipped : rowNormal) + (word & 0x3FF) * kWordsPerTile) & 0x7FFF;
      const uint16_t w0 = vram[addr];
      const uint16_t w1 = kBits == 4 ? vram[addr + 8] : 0;
      if ((w0 | w1) == 0)
        continue;
      ppu_putLanesKeyed(dst, ppu_rowLanes((word >> 14) & 1, w0, w1, kBits == 4) & tileMask,
                        orderedKeys[(word >> 13) & 1],
                        PpuPixelLanes{} + keyColours[(word >> 10) & 15]);
    }
    tileCol += run;
    count -= run;
  }
}

template <int kBits, bool kClip>
void drawTiles8T(Ppu *ppu, uint16_t *row, int y, int layer, uint16_t keyHigh, uint16_t keyLow,
                 const PpuWindowSpans &sp, const int16_t *off, const TileDraw &td) {
  const PpuRegs &r = ppu->regs;
  const uint16_t *vram = ppu->vram;
  const int hs = r.hScroll[layer];
  const int v = y + r.vScroll[layer];
  const uint8_t sc = r.bgsc[layer];
  const uint32_t base = charBase(ppu, layer);
  const int tileRow = v >> 3, fineY = v & 7;
  constexpr uint32_t kWordsPerTile = kBits * 4;
  constexpr int kPalShift = kBits == 2 ? 2 : 4;
  const bool special = td.titleTiles || td.shadow;
  for (int k = 0; k < sp.count; k++) {
    if ((sp.inside >> k) & 1)
      continue;
    int x = sp.edges[k];
    const int end = sp.edges[k + 1];
    const int d = off[k];
    if (x >= end)
      continue;
    if (!kClip && !special) {
      const int u = x + hs + d;
      const int start = x - (u & 7);
      const int tiles = (end - start + 7) >> 3;
      if (start >= -(int)kO && start + 8 * tiles <= (int)kPpuLineWidth - (int)kO) {
        drawTileSpan<kBits>(ppu, row, start, tiles, u >> 3, v, layer, keyHigh, keyLow, u & 7,
                            end - (start + 8 * (tiles - 1)));
        continue;
      }
    }
    while (x < end) {
      const int u = x + hs + d;
      const int first = u & 7;
      int n = 8 - first;
      if (n > end - x)
        n = end - x;
      const uint32_t mapAddr = ppu_tilemapAddress(sc, tileRow, u >> 3);
      uint32_t word = vram[mapAddr];
      if (special) {
        if (td.titleTiles && (x < 0 || x > 255)) {
          int32_t t = runtime_hook_tile(ppu, layer, x, v);
          if (t < 0) {
            x += n;
            continue;
          }
          word = (uint32_t)t & 0xFFFF;
        } else if (td.shadow) {
          word = WsShadowTile(layer, x, v, hs, (uint16_t)mapAddr, (uint16_t)word);
        }
      }
      const int fy = (word & 0x8000) ? 7 - fineY : fineY;
      const uint32_t addr = base + (word & 0x3FF) * kWordsPerTile + (uint32_t)fy;
      const uint16_t w0 = vram[addr & 0x7FFF];
      const uint16_t w1 = kBits == 4 ? vram[(addr + 8) & 0x7FFF] : 0;
      if ((w0 | w1) == 0) {
        x += n;
        continue;
      }
      const uint16_t key = (word & 0x2000) ? keyHigh : keyLow;
      const int colBase = (int)((word >> 10) & 7) << kPalShift;
      uint16_t *dst = row + kO + x;
      const int flip = (word >> 14) & 1;
      const int start = x - first;  // the tile's first column
      if (!kClip && start >= -(int)kO && start + 8 <= (int)kPpuLineWidth - (int)kO) {
        // All eight columns at once, those outside the span made transparent.
        const PpuSignedLanes lane = {0, 1, 2, 3, 4, 5, 6, 7};
        const PpuPixelLanes inSpan =
            (PpuPixelLanes)((lane >= (int16_t)first) & (lane < (int16_t)(first + n)));
        ppu_putLanes(row + kO + start, ppu_rowLanes(flip, w0, w1, kBits == 4) & inSpan, key,
                     (uint16_t)(key + colBase));
        x += n;
        continue;
      }
      uint32_t chunky = ppu_planeNibbles(flip, w0 & 0xFF) | ppu_planeNibbles(flip, w0 >> 8) << 1;
      if (kBits == 4)
        chunky |= ppu_planeNibbles(flip, w1 & 0xFF) << 2 | ppu_planeNibbles(flip, w1 >> 8) << 3;
      chunky >>= 4 * first;
      // Without branches on the pixel data: every column of the tile is rewritten, with its
      // own key where the pixel is opaque and outranks it.
      for (int i = 0; i < n; i++, chunky >>= 4) {
        const int p = chunky & 15;
        if (kClip && !td.clip.allows(x + i, x + i + d))
          continue;
        const uint16_t cur = dst[i];
        dst[i] = ((p != 0) & (cur < key)) ? (uint16_t)(key + colBase + p) : cur;
      }
      x += n;
    }
  }
}

void drawTiles8(Ppu *ppu, uint16_t *row, int y, int layer, int bits, uint16_t keyHigh,
                uint16_t keyLow, const PpuWindowSpans &sp, const int16_t *off, const TileDraw &td) {
  if (bits == 2)
    drawTiles8T<2, false>(ppu, row, y, layer, keyHigh, keyLow, sp, off, td);
  else if (td.clip.on)
    drawTiles8T<4, true>(ppu, row, y, layer, keyHigh, keyLow, sp, off, td);
  else
    drawTiles8T<4, false>(ppu, row, y, layer, keyHigh, keyLow, sp, off, td);
}

// Per-column drawing for 16 x 16 tiles, the 8-bit layer and mosaic; the pixel of a column is
// fetched once and reused while the sampled column stays the same.
enum MosaicMode { kMosaicNone, kMosaicGrid, kMosaicClamp };

struct PixelDraw {
  int bits = 4;
  bool big = false;
  bool direct = false;  // the 8-bit value is the colour index itself
  MosaicMode mosaic = kMosaicNone;
  bool shadowAll = false, shadowOutside = false;
  EnhancerClip clip{};
};

void drawPixels(Ppu *ppu, uint16_t *row, int y, int layer, uint16_t keyHigh, uint16_t keyLow,
                const PpuWindowSpans &sp, const int16_t *off, const PixelDraw &pd) {
  const PpuRegs &r = ppu->regs;
  const int hs = r.hScroll[layer];
  const int size = (r.mosaic >> 4) + 1;
  const int yy = pd.mosaic != kMosaicNone ? ppu->mosaicTable[std::clamp(y, 0, 255)] : y;
  const int v = yy + r.vScroll[layer];
  const uint8_t sc = r.bgsc[layer];
  const uint32_t base = charBase(ppu, layer);
  const uint32_t wordsPerTile = (uint32_t)pd.bits * 4;
  const int palShift = pd.bits == 2 ? 2 : 4;
  const int tileRow = pd.big ? v >> 4 : v >> 3;
  for (int k = 0; k < sp.count; k++) {
    if ((sp.inside >> k) & 1)
      continue;
    const int d = off[k];
    int lastSx = 0x7FFFFFFF, value = 0, colour = 0;
    uint16_t key = 0;
    for (int x = sp.edges[k]; x < sp.edges[k + 1]; x++) {
      int sx = x + d;
      if (pd.mosaic == kMosaicClamp) {
        sx = ppu->mosaicTable[std::clamp(x, 0, 255)] + d;
      } else if (pd.mosaic == kMosaicGrid) {
        int m = ((x % size) + size) % size;
        sx = x - m + d;
      }
      if (sx != lastSx) {
        lastSx = sx;
        const int u = sx + hs;
        const uint32_t mapAddr = ppu_tilemapAddress(sc, tileRow, pd.big ? u >> 4 : u >> 3);
        uint32_t word = ppu->vram[mapAddr];
        const bool outside = pd.shadowOutside && (x < 0 || x > 255);
        if (pd.shadowAll || outside)
          word = WsShadowTile(layer, x, v, hs, (uint16_t)mapAddr, (uint16_t)word);
        int rowIn, colIn;
        uint32_t n = word & 0x3FF;
        if (pd.big) {
          int v16 = v & 15, u16 = u & 15;
          if (outside) {
            // A tile from the world shadow lies at its world position, not at the scrolled
            // tilemap's: take the pixel inside the 16-pixel tile from there.
            const int wy = WsShadowPresentWorldY(layer) + ((v - WsShadowScrollY(layer)) & 0x3FF);
            const int wx = x + WsShadowWorldX(layer);
            if (wy >= 0)
              v16 = wy & 15;
            if (wx >= 0)
              u16 = wx & 15;
          }
          rowIn = (word & 0x8000) ? 15 - v16 : v16;
          colIn = (word & 0x4000) ? 15 - u16 : u16;
          n = (n + (uint32_t)(colIn >> 3) + (uint32_t)(rowIn >> 3) * 16) & 0x3FF;
        } else {
          rowIn = (word & 0x8000) ? 7 - (v & 7) : (v & 7);
          colIn = (word & 0x4000) ? 7 - (u & 7) : (u & 7);
        }
        uint16_t w[4];
        fetchPlanes(ppu, base + n * wordsPerTile + (uint32_t)(rowIn & 7), pd.bits, w);
        value = pixelOf(w, pd.bits, 7 - (colIn & 7));
        key = (word & 0x2000) ? keyHigh : keyLow;
        colour = pd.direct ? value : ((int)((word >> 10) & 7) << palShift) + value;
      }
      if (value && pd.clip.allows(x, x + d))
        put(row, x, key, colour);
    }
  }
}

void drawPlain(Ppu *ppu, uint16_t *row, int y, int screen, int layer, int bits, uint16_t keyHigh,
               uint16_t keyLow) {
  if (!layerVisible(ppu, screen, layer))
    return;
  PpuWindowSpans sp;
  layerSpans(ppu, screen, layer, y, &sp);
  int16_t off[8] = {0};
  TileDraw td;
  if (bits == 4) {
    if (!applyAnchors(ppu, layer, y, &sp, off))
      PpuApplyMarginGap(ppu, layer, &sp, off);
    if (ppu->extraLeft || ppu->extraRight) {
      td.titleTiles = runtime_hook_tile_layer_override(layer) != 0;
      if (td.titleTiles) {
        // No span may cross the picture border: the title's tiles start at column 0 and 256.
        PpuWindowsSplit(&sp, off, 0);
        PpuWindowsSplit(&sp, off, 256);
      }
    }
    td.shadow = !ppu_detachedLineDepth() && WsShadowLayerActive(layer);
    td.clip = enhancerClip(ppu, layer);
  } else {
    // The HUD split applies where BG3 is drawn straight into a line row: the screen's own row or
    // its overlay capture row, not a policy drawer's scratch row.
    const bool lineRow = row == ppu->bgLine[screen] || row == ppu->overlayRows[2];
    bool hud = layer == 2 && lineRow && applyHudSplit(ppu, y, &sp, off);
    if (!hud)
      PpuApplyMarginGap(ppu, layer, &sp, off);
  }
  drawTiles8(ppu, row, y, layer, bits, keyHigh, keyLow, sp, off, td);
}

void drawMosaic(Ppu *ppu, uint16_t *row, int y, int screen, int layer, int bits, uint16_t keyHigh,
                uint16_t keyLow) {
  if (!layerVisible(ppu, screen, layer))
    return;
  PpuWindowSpans sp;
  layerSpans(ppu, screen, layer, y, &sp);
  const int16_t off[8] = {0};
  PixelDraw pd;
  pd.bits = bits;
  pd.mosaic = kMosaicGrid;
  if (bits == 4) {
    pd.shadowAll = !ppu_detachedLineDepth() && WsShadowLayerActive(layer);
    pd.clip = enhancerClip(ppu, layer);
    pd.clip.useSource = false;  // mosaic spans carry no offsets
  }
  drawPixels(ppu, row, y, layer, keyHigh, keyLow, sp, off, pd);
}

}  // namespace

void PpuDrawBackground_2bpp(Ppu *ppu, uint16_t *row, int y, int screen, int layer, uint16_t keyHigh,
                            uint16_t keyLow) {
  drawPlain(ppu, row, y, screen, layer, 2, keyHigh, keyLow);
}

void PpuDrawBackground_4bpp(Ppu *ppu, uint16_t *row, int y, int screen, int layer, uint16_t keyHigh,
                            uint16_t keyLow) {
  drawPlain(ppu, row, y, screen, layer, 4, keyHigh, keyLow);
}

void PpuDrawBackground_2bpp_mosaic(Ppu *ppu, uint16_t *row, int y, int screen, int layer,
                                   uint16_t keyHigh, uint16_t keyLow) {
  drawMosaic(ppu, row, y, screen, layer, 2, keyHigh, keyLow);
}

void PpuDrawBackground_4bpp_mosaic(Ppu *ppu, uint16_t *row, int y, int screen, int layer,
                                   uint16_t keyHigh, uint16_t keyLow) {
  drawMosaic(ppu, row, y, screen, layer, 4, keyHigh, keyLow);
}

void PpuDrawBackgroundBig(Ppu *ppu, uint16_t *row, int y, int screen, int layer, int bits,
                          uint16_t keyHigh, uint16_t keyLow, int mosaic) {
  if (!layerVisible(ppu, screen, layer))
    return;
  PpuWindowSpans sp;
  layerSpans(ppu, screen, layer, y, &sp);
  const int16_t off[8] = {0};
  PixelDraw pd;
  pd.bits = bits;
  pd.big = true;
  pd.mosaic = mosaic ? kMosaicClamp : kMosaicNone;
  // Beyond the picture the world shadow may know the tiles VRAM no longer holds.
  pd.shadowOutside = !ppu_detachedLineDepth() && WsShadowLayerActive(layer);
  drawPixels(ppu, row, y, layer, keyHigh, keyLow, sp, off, pd);
}

void PpuDrawBackground_8bpp(Ppu *ppu, uint16_t *row, int y, int screen, int mosaic) {
  if (!layerVisible(ppu, screen, 0))
    return;
  PpuWindowSpans sp;
  layerSpans(ppu, screen, 0, y, &sp);
  const int16_t off[8] = {0};
  PixelDraw pd;
  pd.bits = 8;
  pd.big = (ppu->regs.bgmode & 0x10) != 0;
  pd.direct = true;
  pd.mosaic = mosaic ? kMosaicClamp : kMosaicNone;
  // Mode 3's BG1 low-priority tiles sit between sprite priorities 1 and 0.
  drawPixels(ppu, row, y, 0, 0xC000, 0x4000, sp, off, pd);
}

namespace {

// Which side-column policy a layer takes on a line; kNone draws straight into the row.
enum PolicyKind { kNone, kElastic, kWorldMirror, kStretch, kPad };

PolicyKind choosePolicy(const Ppu *ppu, int layer, int y, bool bg3By2bpp, int *slot) {
  const uint8_t bit = (uint8_t)(1 << layer);
  const int L = ppu->extraLeft, R = ppu->extraRight;
  bool wide = (L || R) && mayWiden(ppu, layer, y) &&
              (!bg3By2bpp || layer != 2 || (ppu->bg3WidenLine && y >= ppu->bg3WidenLine));
  if (wide) {
    int s = elasticSlot(ppu, layer, y);
    if (s >= 0) {
      *slot = s;
      return kElastic;
    }
    for (s = 0; s < 2; s++) {
      if (ppu->worldMirrorY0[s][layer] <= y && y < ppu->worldMirrorY1[s][layer] &&
          ppu->worldMirrorX0[s][layer] < ppu->worldMirrorX1[s][layer]) {
        *slot = s;
        return kWorldMirror;
      }
    }
  }
  if (inBand(ppu->stretchBandY0, ppu->stretchBandY1, layer, y))
    return kStretch;
  if (((ppu->layerMirrorMask | ppu->layerRepeatMask) & bit) ||
      inBand(ppu->repeatBandY0, ppu->repeatBandY1, layer, y))
    return kPad;
  return kNone;
}

void drawPolicy(Ppu *ppu, uint16_t *row, int y, int screen, int layer, int bits, uint16_t keyHigh,
                uint16_t keyLow, int mosaic) {
  auto draw = [&](uint16_t *dst) {
    if ((ppu->regs.bgmode >> (4 + layer)) & 1)
      PpuDrawBackgroundBig(ppu, dst, y, screen, layer, bits, keyHigh, keyLow, mosaic);
    else if (mosaic)
      drawMosaic(ppu, dst, y, screen, layer, bits, keyHigh, keyLow);
    else
      drawPlain(ppu, dst, y, screen, layer, bits, keyHigh, keyLow);
  };
  int slot = 0;
  PolicyKind kind = choosePolicy(ppu, layer, y, bits == 2, &slot);
  if (kind == kNone) {
    draw(row);
    return;
  }
  uint16_t scratch[kPpuLineWidth];
  const int e = std::min<int>(ppu->extraSpace, kPpuMaxExtra);
  const int e4 = std::min((e + 3) & ~3, (int)kPpuMaxExtra);
  std::fill(scratch + kO - e4, scratch + kO + 256 + e4, (uint16_t)0x0500);
  draw(scratch);
  switch (kind) {
    case kElastic:
      PpuMergeElasticBackground(ppu, row, scratch, ppu->elasticSegments[slot][layer],
                                ppu->elasticCount[slot][layer]);
      break;
    case kWorldMirror:
      PpuMergeWorldMirroredBackground(ppu, row, scratch, ppu->worldMirrorX0[slot][layer],
                                      ppu->worldMirrorX1[slot][layer], ppu->regs.hScroll[layer]);
      break;
    case kStretch:
      PpuMergeStretchedBackground(ppu, row, scratch);
      break;
    default: {
      const uint8_t bit = (uint8_t)(1 << layer);
      bool band = inBand(ppu->repeatBandY0, ppu->repeatBandY1, layer, y);
      bool repeat = band || (ppu->layerRepeatMask & bit);
      PpuMergePaddedBackground(ppu, row, scratch, repeat, band);
      break;
    }
  }
}

// A layer the screen does not show draws nothing; without a side-column policy nothing is merged
// either, so the row stays as it is.
inline bool layerLeavesRow(const Ppu *ppu, int y, int screen, int layer, int bits) {
  int slot = 0;
  return !layerVisible(ppu, screen, layer) && choosePolicy(ppu, layer, y, bits == 2, &slot) == kNone;
}

}  // namespace

void PpuDrawBackground_4bpp_policy(Ppu *ppu, uint16_t *row, int y, int screen, int layer,
                                   uint16_t keyHigh, uint16_t keyLow, int mosaic) {
  if (layerLeavesRow(ppu, y, screen, layer, 4))
    return;
  drawPolicy(ppu, row, y, screen, layer, 4, keyHigh, keyLow, mosaic);
}

void PpuDrawBackground_2bpp_policy(Ppu *ppu, uint16_t *row, int y, int screen, int layer,
                                   uint16_t keyHigh, uint16_t keyLow, int mosaic) {
  if (layerLeavesRow(ppu, y, screen, layer, 2))
    return;
  drawPolicy(ppu, row, y, screen, layer, 2, keyHigh, keyLow, mosaic);
}

void PpuDrawBackground_4bpp_opt(Ppu *ppu, int y, int screen, int layer, uint16_t keyHigh,
                                uint16_t keyLow) {
  const PpuRegs &r = ppu->regs;
  const bool capture = screen == 0 && y >= 1 && y <= 224 && ppu->layerCaptureSelect;
  uint8_t *capPix = capture ? ppu->layerCapturePixels[y - 1] : nullptr;
  uint8_t *capPal = capture ? ppu->layerCapturePalette[y - 1] : nullptr;
  if (capture && layer == 0) {
    std::memset(capPix, 0, 256);
    std::memset(capPal, 0, 256);
  }
  if (!layerVisible(ppu, screen, layer))
    return;
  uint16_t *row = ppu->bgLine[screen];
  PpuWindowSpans sp;
  layerSpans(ppu, screen, layer, y, &sp);
  int16_t off[8] = {0};
  applyAnchors(ppu, layer, y, &sp, off);
  const EnhancerClip clip = enhancerClip(ppu, layer);

  // BG3's tilemap rows of horizontal and vertical entries.
  const int t = (r.bgmode & 0x40) ? 4 : 3;
  const int mask = t == 3 ? 0x1FF : 0x3FF;
  const int hRow = ((r.vScroll[2] - 1) & mask) >> t;
  const int vRow = ((r.vScroll[2] + 7) & mask) >> t;
  const uint8_t sc3 = r.bgsc[2];

  const int ownH = r.hScroll[layer], ownV = r.vScroll[layer];
  const bool big = (r.bgmode >> (4 + layer)) & 1;
  const uint8_t sc = r.bgsc[layer];
  const uint32_t base = charBase(ppu, layer);
  const uint16_t validBit = (uint16_t)(0x2000 << layer);
  const bool captureOwn = capture && ppu->layerCaptureSelect == layer + 1;
  const bool capturePalette = capture && layer == 0;

  for (int k = 0; k < sp.count; k++) {
    if ((sp.inside >> k) & 1)
      continue;
    const int d = off[k];
    for (int x = sp.edges[k]; x < sp.edges[k + 1]; x++) {
      const int up = x + d;
      int hs = ownH, vs = ownV;
      if (up >= 8 - (ownH & 7)) {
        const int col = ((up + r.hScroll[2] - 1) & mask) >> t;
        uint16_t he = ppu->vram[ppu_tilemapAddress(sc3, hRow, col)];
        uint16_t ve = ppu->vram[ppu_tilemapAddress(sc3, vRow, col)];
        if (he & validBit)
          hs = (ownH & 7) | (he & 0xFFF8);
        if (ve & validBit)
          vs = ve + 1;
      }
      const int u = up + hs, v = y + vs;
      uint32_t word =
          ppu->vram[ppu_tilemapAddress(sc, big ? v >> 4 : v >> 3, big ? u >> 4 : u >> 3)];
      int rowIn, colIn;
      uint32_t n = word & 0x3FF;
      if (big) {
        rowIn = (word & 0x8000) ? 15 - (v & 15) : (v & 15);
        colIn = (word & 0x4000) ? 15 - (u & 15) : (u & 15);
        n = (n + (uint32_t)(colIn >> 3) + (uint32_t)(rowIn >> 3) * 16) & 0x3FF;
      } else {
        rowIn = (word & 0x8000) ? 7 - (v & 7) : (v & 7);
        colIn = (word & 0x4000) ? 7 - (u & 7) : (u & 7);
      }
      uint16_t w[4];
      fetchPlanes(ppu, base + n * 16 + (uint32_t)(rowIn & 7), 4, w);
      const int p = pixelOf(w, 4, 7 - (colIn & 7));
      const int pal16 = (int)((word >> 10) & 7) * 16;
      const bool onPicture = x >= 0 && x < 256;
      if (capturePalette && onPicture)
        capPal[x] = (uint8_t)pal16;
      if (!p)
        continue;
      if (captureOwn && onPicture)
        capPix[x] = (uint8_t)(pal16 + p);
      if (clip.allows(x, up))
        put(row, x, (word & 0x2000) ? keyHigh : keyLow, pal16 + p);
    }
  }
}
