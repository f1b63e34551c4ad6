// ppu/ppu_sprites.cpp: sprites of a line. The console scans OAM from the priority sprite on, keeps
// the first 32 sprites that lie on the line (the 33rd sets the range-over flag), and then fetches
// at most 34 8-pixel columns of them, last listed first, so the earliest sprites lose their tiles
// when the time runs out (time-over flag).
#include "ppu/ppu_sprites.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ppu/ppu.h"
#include "ppu/ppu_bg.h"
#include "ppu/ppu_lines.h"
#include "ppu/ppu_overlay.h"

// Sizes 6 and 7 are the console's rectangles: 16 x 32 small with 32 x 64 or 32 x 32 large.
const PpuSpriteSize kPpuSpriteSizes[8][2] = {
    {{8, 8}, {16, 16}},   {{8, 8}, {32, 32}},   {{8, 8}, {64, 64}},   {{16, 16}, {32, 32}},
    {{16, 16}, {64, 64}}, {{32, 32}, {64, 64}}, {{16, 32}, {32, 64}}, {{16, 32}, {32, 32}}};

namespace {

enum { kO = kPpuLineOrigin, kMaxListed = 128 };

inline bool bitIn(const uint8_t *set, int i) { return (set[i >> 3] >> (i & 7)) & 1; }

// Side rule: a sprite past column 255 stays on the right while the right side columns reach it
// (and, with right hints on, only when it is hinted); otherwise it wraps to the left.
int spriteX(const Ppu *ppu, int i, int x9) {
  if (x9 <= 255 + ppu->extraRight &&
      (x9 <= 255 || !ppu->oamRightHintsOn || bitIn(ppu->oamRightHints, i)))
    return x9;
  return x9 - 512;
}

bool isHudSprite(const Ppu *ppu, int i, int y) {
  if (!ppu->hudBandLine || !(y > 0xDF || y < ppu->hudBandLine))
    return false;
  if (ppu->hudShiftCount && i >= ppu->hudShiftFirst && i < ppu->hudShiftFirst + ppu->hudShiftCount)
    return true;
  return ppu->hudShift2Count && i >= ppu->hudShift2First &&
         i < ppu->hudShift2First + ppu->hudShift2Count;
}

bool edgeClipSetting() {
  static int s_on = -1;
  if (s_on < 0) {
    const char *v = getenv("KESTRIX_WS_OBJ_EDGE_CLIP");
    s_on = (v && v[0] == '0') ? 0 : 1;
  }
  return s_on != 0;
}

// Sprites whose rows could touch line y, tested against the taller of the two sizes (the exact
// test follows): bit i of the result is OAM sprite i.
unsigned __int128 spriteCandidates(const uint16_t *oam, int y, int large) {
  uint64_t half[2] = {0, 0};
#if defined(__SSE2__)
  // Sixteen sprites at a time: each 32-bit lane holds one sprite's first OAM word in its low half.
  const __m128i yv = _mm_set1_epi32(y), largev = _mm_set1_epi32(large), low = _mm_set1_epi32(0xFF);
  for (int g = 0; g < 8; g++) {
    __m128i c[4];
    for (int q = 0; q < 4; q++) {
      const __m128i w = _mm_loadu_si128((const __m128i *)(oam + g * 32 + q * 8));
      const __m128i sy = _mm_srli_epi32(_mm_slli_epi32(w, 16), 24);
      c[q] = _mm_cmplt_epi32(_mm_and_si128(_mm_sub_epi32(yv, sy), low), largev);
    }
    const __m128i packed = _mm_packs_epi16(_mm_packs_epi32(c[0], c[1]), _mm_packs_epi32(c[2], c[3]));
    half[g >> 2] |= (uint64_t)(uint32_t)_mm_movemask_epi8(packed) << ((g & 3) * 16);
  }
#else
  for (int i = 0; i < 128; i++) {
    if (((y - (oam[i * 2] >> 8)) & 0xFF) < large)
      half[i >> 6] |= (uint64_t)1 << (i & 63);
  }
#endif
  return (unsigned __int128)half[1] << 64 | half[0];
}

struct Listed {
  uint8_t index;
  bool hud;
  int16_t x;
  uint8_t width, height;
};

}  // namespace

void PpuUpdateOamHistory(Ppu *ppu, int line) {
  if (ppu->oamHistoryLine < 0 || line < ppu->oamHistoryLine) {
    for (int i = 0; i < 128; i++) {
      const uint16_t w0 = ppu->oam[i * 2], w1 = ppu->oam[i * 2 + 1];
      const int high = (ppu->highOam[i >> 2] >> ((i & 3) * 2)) & 3;
      const int x9 = (w0 & 0xFF) | ((high & 1) << 8);
      int X = x9;
      if (x9 > 255 + ppu->extraRight ||
          (x9 > 255 && ppu->oamRightHintsOn && !bitIn(ppu->oamRightHints, i)))
        X = x9 - 512;
      const uint32_t key = (uint32_t)(w0 >> 8) | ((uint32_t)w1 << 8) | ((uint32_t)(high >> 1) << 24);
      if (bitIn(ppu->oamHistorySeen, i) && key == ppu->oamHistoryKey[i]) {
        const int d = std::abs(X - ppu->oamHistoryX[i]);
        if (d >= 1 && d <= 31)
          ppu->oamHistoryMoving[i] = 4;
        else if (ppu->oamHistoryMoving[i])
          ppu->oamHistoryMoving[i]--;
      } else {
        ppu->oamHistoryMoving[i] = 0;
        ppu->oamHistorySeen[i >> 3] |= (uint8_t)(1 << (i & 7));
      }
      ppu->oamHistoryX[i] = (int16_t)X;
      ppu->oamHistoryKey[i] = key;
    }
  }
  ppu->oamHistoryLine = (int16_t)line;
}

void PpuEvaluateSprites(Ppu *ppu, int line) {
  const PpuRegs &r = ppu->regs;
  const int y = line - 1;
  const bool unlimited = (ppu->renderFlags & kPpuRenderFlagNoSpriteLimits) != 0;
  const bool interlace = (r.setini & 2) != 0;
  const int first = (r.oamaddh & 0x80) ? r.oamaddl >> 1 : 0;
  const PpuSpriteSize *sizes = kPpuSpriteSizes[r.obsel >> 5];
  const int tallest = std::max(sizes[0].height, sizes[1].height);
  const int L = ppu->extraLeft, R = ppu->extraRight;
  const bool alwaysVisible = (ppu->hudSplit & 0x80) != 0;
  const int hudL = alwaysVisible ? ppu->extraSpace : L;
  const int hudR = alwaysVisible ? ppu->extraSpace : R;

  Listed list[kMaxListed];
  int count = 0;
  // Visit order starts at the priority sprite: rotate the candidate set so that bit n is sprite
  // first + n. Sprites off the line even at the taller size are never visited.
  unsigned __int128 cand = spriteCandidates(ppu->oam, y, tallest);
  if (first)
    cand = cand >> first | cand << (128 - first);
  while (cand) {
    const uint64_t low = (uint64_t)cand;
    const int n = low ? __builtin_ctzll(low) : 64 + __builtin_ctzll((uint64_t)(cand >> 64));
    cand &= cand - 1;
    const int i = (first + n) & 127;
    const uint16_t w0 = ppu->oam[i * 2];
    const int sy = w0 >> 8;
    const int rowOff = (y - sy) & 0xFF;
    const int high = (ppu->highOam[i >> 2] >> ((i & 3) * 2)) & 3;
    const int width = sizes[high >> 1].width, height = sizes[high >> 1].height;
    if (rowOff >= (interlace ? height / 2 : height))
      continue;
    const int sideX = spriteX(ppu, i, (w0 & 0xFF) | ((high & 1) << 8));
    int X = sideX;
    const bool hud = isHudSprite(ppu, i, sy);
    if (hud && X >= 0) {
      if (X < ppu->hudSplitLeftX)
        X -= hudL;
      else if (X >= ppu->hudSplitRightX && X <= 255)
        X += hudR;
    }
    const int eL = hud ? hudL : L;
    if (X + width <= -eL)
      continue;
    if (ppu->oamLeftHintsOn && sideX < 0 && X + width > -eL && X + width <= 0 &&
        !bitIn(ppu->oamLeftHints, i) && !ppu->oamHistoryMoving[i])
      continue;
    if (count >= 32 && !unlimited) {
      ppu->rangeOver = 1;
      break;
    }
    list[count++] = Listed{(uint8_t)i, hud, (int16_t)X, (uint8_t)width, (uint8_t)height};
  }

  // Sprites routed to the overlay's sprite slot (drawn by the line renderer only).
  const PpuOverlayCapture &ov = ppu->overlayCapture[kPpuOverlaySpriteSlot];
  if (ppu->overlaySurface[kPpuOverlaySpriteSlot])
    std::fill(std::begin(ppu->overlayRows[kPpuOverlaySpriteSlot]),
              std::end(ppu->overlayRows[kPpuOverlaySpriteSlot]), (uint16_t)0);
  const bool overlayLine = ppu_overlayActive(ppu, kPpuOverlaySpriteSlot, line) &&
                           (ppu->renderFlags & kPpuRenderFlagLineRenderer) &&
                           !ppu_lineNeedsLegacy(r);
  uint16_t *overlayRow = ppu->overlayRows[kPpuOverlaySpriteSlot];
  const bool extras = ppu->extraObjects && ppu->extraObjectCount;
  if (extras) {
    std::fill(std::begin(ppu->extraObjectColour), std::end(ppu->extraObjectColour), (uint16_t)0);
    std::fill(std::begin(ppu->extraObjectKey), std::end(ppu->extraObjectKey), ~(uint64_t)0);
  }
  const bool edgeClip = ppu->oamLeftHintsOn && edgeClipSetting();
  int tiles = 0;
  bool drawn = false;
  for (int k = count - 1; k >= 0; k--) {
    const Listed &s = list[k];
    const int i = s.index;
    const uint16_t w0 = ppu->oam[i * 2], w1 = ppu->oam[i * 2 + 1];
    int row = (y - (w0 >> 8)) & 0xFF;
    if (interlace)
      row = 2 * row + 1 - ppu->fieldFlag;
    if (w1 & 0x8000)
      row = s.height - 1 - row;
    const int tile = w1 & 0xFF;
    uint32_t base = (uint32_t)(r.obsel & 7) * 8192;
    if (w1 & 0x100)
      base += (uint32_t)(((r.obsel >> 3) & 3) + 1) * 4096;
    const int pal = (w1 >> 9) & 7;
    const int prio = (w1 >> 12) & 3;
    const uint16_t key = (uint16_t)((0x24 + prio * 0x40 + (pal < 4 ? 2 : 0)) << 8);
    const int colBase = 128 + pal * 16;
    const bool hflip = (w1 & 0x4000) != 0;
    const int lo = -(s.hud ? hudL : L), hi = 255 + (s.hud ? hudR : R);
    const bool clipLeft = edgeClip && !bitIn(ppu->oamLeftHints, i) && !ppu->oamHistoryMoving[i];
    const uint64_t rank = (uint64_t)((i - first) & 0x7F) << 32;
    const bool toOverlay = overlayLine && i >= ov.oamFirst && i < ov.oamFirst + ov.oamCount;
    const int columns = s.width >> 3;
    for (int c8 = 0; c8 < columns; c8++) {
      const int sx = s.x + c8 * 8;
      if (sx + 8 <= lo || sx > hi)
        continue;
      if (++tiles > 34 && !unlimited) {
        ppu->timeOver = 1;
        goto done;
      }
      drawn = true;
      const int c = (hflip ? columns - 1 - c8 : c8) * 8;
      // The tile grid is the 16 x 16 tiles of one name table: both the row and the column wrap
      // inside it, and neither carries into the other nor into the next table.
      const uint32_t tileNum =
          (uint32_t)((((tile >> 4) + (row >> 3)) & 15) * 16 + (((tile & 15) + (c >> 3)) & 15));
      const uint32_t addr = base + tileNum * 16 + (uint32_t)(row & 7);
      // OBSEL bases 4-7 and the tile-row sum reach past the 32,768-word VRAM; the address wraps.
      const uint16_t p01 = ppu->vram[addr & 0x7FFF], p23 = ppu->vram[(addr + 8) & 0x7FFF];
      if ((p01 | p23) == 0)
        continue;
      // Per pixel: a column that starts inside may reach past the row's last entry.
      const int pxFirst = std::max(0, (clipLeft ? 0 : -kPpuMaxExtra) - sx);
      const int pxEnd = std::min(8, 256 + kPpuMaxExtra - sx);
      if (pxFirst == 0 && pxEnd == 8 && !extras && !toOverlay) {
        // All eight columns land in the row: opaque pixels replace, the rest keep.
        const PpuPixelLanes pix = ppu_rowLanes(hflip, p01, p23, true);
        uint16_t *dst = ppu->objLine + sx + kO;
        PpuPixelLanes cur;
        std::memcpy(&cur, dst, sizeof cur);
        const PpuPixelLanes opaque = (PpuPixelLanes)(pix != 0);
        cur = ((pix + (uint16_t)(key | colBase)) & opaque) | (cur & ~opaque);
        std::memcpy(dst, &cur, sizeof cur);
        continue;
      }
      const uint32_t chunky = ppu_planeNibbles(hflip, p01 & 0xFF) |
                              ppu_planeNibbles(hflip, p01 >> 8) << 1 |
                              ppu_planeNibbles(hflip, p23 & 0xFF) << 2 |
                              ppu_planeNibbles(hflip, p23 >> 8) << 3;
      for (int px = pxFirst; px < pxEnd; px++) {
        const int xx = sx + px;
        const int p = (chunky >> (4 * px)) & 15;
        if (!p)
          continue;
        if (toOverlay && xx >= ov.x0 && xx < ov.x1) {
          overlayRow[xx + kO] = (uint16_t)(key | (colBase + p));
          if (ov.cutOut & 1)
            continue;
        }
        ppu->objLine[xx + kO] = (uint16_t)(key | (colBase + p));
        if (extras)
          ppu->extraObjectKey[xx + kO] = rank;
      }
    }
  }
done:
  uint8_t result = 0;
  if (extras)
    result = PpuComposeExtraObjects(ppu->extraObjects, ppu->extraObjectCount, y, -kPpuLineOrigin,
                                    kPpuLineWidth, first, ppu->objLine, ppu->extraObjectColour,
                                    ppu->extraObjectKey);
  ppu->lineHasSprites = result ? result : (uint8_t)drawn;
}

void PpuDrawSprites(Ppu *ppu, int line, int screen, int copy) {
  PpuWindowSpans sp;
  const uint8_t masked = screen ? ppu->regs.tsw : ppu->regs.tmw;
  if (masked & 0x10) {
    PpuWindows_CalcWithExtra(&sp, ppu, kPpuWindowSprites, line, ppu->extraLeft, ppu->extraRight);
  } else {
    sp.count = 1;
    sp.inside = 0;
    sp.edges[0] = (int16_t)-ppu->extraLeft;
    sp.edges[1] = (int16_t)(256 + ppu->extraRight);
  }
  if ((ppu->hudSplit & 0x80) && ppu->hudBandLine && (line < ppu->hudBandLine || line > 223) &&
      (ppu->hudShiftCount || ppu->hudShift2Count) && ppu->extraSpace && sp.count == 1 &&
      !sp.inside) {
    sp.edges[0] = (int16_t)-ppu->extraSpace;
    sp.edges[1] = (int16_t)(256 + ppu->extraSpace);
  }
  uint16_t *dst = ppu->bgLine[screen];
  const uint16_t *src = ppu->objLine;
  for (int k = 0; k < sp.count; k++) {
    if ((sp.inside >> k) & 1)
      continue;
    const int a = sp.edges[k] + kO, b = sp.edges[k + 1] + kO;
    if (copy) {
      std::memcpy(dst + a, src + a, (size_t)(b - a) * sizeof(uint16_t));
    } else {
      for (int x = a; x < b; x++)
        dst[x] = std::max(dst[x], src[x]);
    }
  }
}
