// ppu/ppu_lines.cpp: line jobs of the per-line renderer. Each visible line is built as rows of
// 16-bit pixel keys (priority class and layer in the high byte, CGRAM index in the low byte), one
// row per screen; the higher key is the front pixel, so the compositor reads each column once.
#include "ppu/ppu_lines.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "ppu/hd_frame.h"
#include "ppu/hd_jobs.h"
#include "ppu/ppu.h"
#include "ppu/ppu_bg.h"
#include "ppu/ppu_legacy.h"
#include "ppu/ppu_overlay.h"
#include "ppu/ppu_sprites.h"

namespace {

enum { kO = kPpuLineOrigin };

thread_local int s_detached_line_depth = 0;

inline int sext13(int v) { return (int)((uint32_t)v << 19) >> 19; }

// Mode 7 offsets keep 10 bits and take their sign from bit 13.
inline int clip10(int v) { return (v & 0x2000) ? (v | ~0x3FF) : (v & 0x3FF); }

// A row of backdrop keys to copy from: the row fills run three times per line.
struct BackdropRow {
  uint16_t keys[kPpuLineWidth];
  BackdropRow() { std::fill(std::begin(keys), std::end(keys), (uint16_t)0x0500); }
};
const BackdropRow kBackdropRow;

inline void fillBackdrop(uint16_t *row, int e) {
  std::memcpy(row + kO - e, kBackdropRow.keys, (size_t)(256 + 2 * e) * sizeof(uint16_t));
}

// Keys of the tiles with and without the priority bit, per BG mode and layer. Modes 2 and 3 follow
// the console's order for two-layer modes: sprites 3, BG1 high, sprites 2, BG2 high, sprites 1,
// BG1 low, sprites 0, BG2 low.
const uint16_t kKeyMode0High[4] = {0xC000, 0xB100, 0x3200, 0x3100};
const uint16_t kKeyMode0Low[4] = {0x8000, 0x7100, 0x1200, 0x1100};
const uint16_t kKeyMode23High[2] = {0xC000, 0x9100};
const uint16_t kKeyMode23Low[2] = {0x4000, 0x1100};

inline bool spritesOn(const Ppu *ppu, int screen) {
  uint8_t en = screen ? ppu->regs.ts : ppu->regs.tm;
  return ppu->lineHasSprites && ((en & g_snes_ppu_dbg_layer_mask) & 0x10);
}

inline bool mosaicOn(const Ppu *ppu, int layer) {
  return ppu->regs.mosaic >= 16 && ((ppu->regs.mosaic >> layer) & 1);
}

}  // namespace

int ppu_detachedLineDepth(void) { return s_detached_line_depth; }

bool ppu_lineNeedsLegacy(const PpuRegs &r) {
  const int mode = r.bgmode & 7;
  if (mode >= 4 && mode <= 6)
    return true;
  // The key rows carry a CGRAM index only: the EXTBG layer (BG2 of Mode 7 with its priority in
  // the colour's bit 7) and direct colour (the 8-bit layers of modes 3 and 7 coloured from the
  // pixel and the tile's palette bits) are drawn per pixel.
  if (mode == 7 && (r.setini & 0x40))
    return true;
  return (r.cgwsel & 1) && (mode == 3 || mode == 7);
}

void PpuUpdateColourTable(Ppu *ppu) {
  const int b = ppu->regs.inidisp & 15;
  if (b == ppu->brightnessCache)
    return;
  auto e = [](int c) { return (c << 3) | (c >> 2); };
  for (int i = 0; i < 63; i++)
    ppu->colourTable[i] = (uint8_t)(e(std::min(i, 31)) * b / 15);
  for (int i = 0; i < 64; i++)
    ppu->colourTable[63 + i] = (uint8_t)(e(i >> 1) * b / 15);
  ppu->brightnessCache = (uint8_t)b;
}

void PpuUpdateMosaicTable(Ppu *ppu) {
  const int size = (ppu->regs.mosaic >> 4) + 1;
  if (size == ppu->mosaicSizeCache)
    return;
  for (int x = 0; x < 256; x++)
    ppu->mosaicTable[x] = (uint8_t)(x - x % size);
  ppu->mosaicSizeCache = (uint8_t)size;
}

void PpuDrawMode7(Ppu *ppu, uint16_t *row, int line, int screen) {
  const PpuRegs &r = ppu->regs;
  uint8_t en = screen ? r.ts : r.tm;
  if (!((en & g_snes_ppu_dbg_layer_mask) & 1))
    return;
  PpuWindowSpans sp;
  if (((screen ? r.tsw : r.tmw) & 1))
    PpuWindows_CalcWithExtra(&sp, ppu, 0, line, ppu->extraLeft, ppu->extraRight);
  else
    PpuWindows_Clear(&sp, ppu, 0, line);

  const int A = r.m7matrix[kM7A], B = r.m7matrix[kM7B], C = r.m7matrix[kM7C], D = r.m7matrix[kM7D];
  const int X0 = sext13(r.m7matrix[kM7X]), Y0 = sext13(r.m7matrix[kM7Y]);
  const int h = clip10(sext13(r.m7matrix[kM7HScroll]) - X0);
  const int v = clip10(sext13(r.m7matrix[kM7VScroll]) - Y0);
  const bool mosaic = r.mosaic & 1;
  int yy = mosaic ? ppu->mosaicTable[std::clamp(line, 0, 255)] : line;
  if (r.m7sel & 2)
    yy = 255 - yy;
  const int px0 = X0 * 256 + ((A * h) & ~63) + ((B * v) & ~63) + ((B * yy) & ~63);
  const int py0 = Y0 * 256 + ((C * h) & ~63) + ((D * v) & ~63) + ((D * yy) & ~63);
  const bool hflip = r.m7sel & 1;
  const bool outsideCheck = r.m7sel & 0x80;
  const bool outsideTile0 = r.m7sel & 0x40;
  const int size = (r.mosaic >> 4) + 1;
  const uint16_t *vram = ppu->vram;

  for (int k = 0; k < sp.count; k++) {
    if ((sp.inside >> k) & 1)
      continue;
    for (int x = sp.edges[k]; x < sp.edges[k + 1]; x++) {
      int sx = x;
      if (mosaic)
        sx = (x >= 0 && x < 256) ? ppu->mosaicTable[x] : x - (((x % size) + size) % size);
      const int s = hflip ? 255 - sx : sx;
      const int PX = px0 + A * s, PY = py0 + C * s;
      int tile;
      if (outsideCheck && (uint32_t)(PX | PY) > 0x3FFFF) {
        if (!outsideTile0)
          continue;
        tile = 0;
      } else {
        tile = vram[((PY >> 11) & 127) * 128 + ((PX >> 11) & 127)] & 0xFF;
      }
      const int pixel = vram[tile * 64 + ((PY >> 8) & 7) * 8 + ((PX >> 8) & 7)] >> 8;
      if (pixel)
        row[x + kO] = (uint16_t)(0x5000 + pixel);
    }
  }
}

namespace {

// Draws one BG layer of the line with `draw` (which takes the destination row). When the layer's
// overlay slot captures on this line, the layer goes into the slot's row instead, that row is
// written to the slot's surface (main screen) and merged back into the screen row, less the
// rectangle when the capture cuts out.
template <typename Draw>
void drawLayer(Ppu *ppu, int layer, int line, int screen, uint16_t *row, Draw draw) {
  if (!ppu_overlayActive(ppu, layer, line)) {
    draw(row);
    return;
  }
  uint16_t *captured = ppu->overlayRows[layer];
  std::memset(captured, 0, sizeof ppu->overlayRows[layer]);
  draw(captured);
  if (screen == 0)
    PpuWriteOverlayRenderLine(ppu, layer, line);
  ppu_overlayMergeRow(ppu, layer, row);
}

}  // namespace

void PpuDrawBackgrounds(Ppu *ppu, int line, int screen) {
  const PpuRegs &r = ppu->regs;
  uint16_t *row = ppu->bgLine[screen];
  const int mode = r.bgmode & 7;
  if (mode == 7) {
    drawLayer(ppu, 0, line, screen, row,
              [&](uint16_t *dst) { PpuDrawMode7(ppu, dst, line, screen); });
    if (spritesOn(ppu, screen))
      PpuDrawSprites(ppu, line, screen, 0);
    return;
  }
  // Sprites go first and are copied: the row holds only the backdrop at that point.
  if (spritesOn(ppu, screen))
    PpuDrawSprites(ppu, line, screen, 1);
  switch (mode) {
    case 0:
      for (int n = 0; n < 4; n++) {
        drawLayer(ppu, n, line, screen, row, [&](uint16_t *dst) {
          PpuDrawBackground_2bpp_policy(ppu, dst, line, screen, n,
                                        (uint16_t)(kKeyMode0High[n] + n * 32),
                                        (uint16_t)(kKeyMode0Low[n] + n * 32), mosaicOn(ppu, n));
        });
      }
      break;
    case 1:
      if (ppu->layerCaptureSelect) {
        PpuCaptureBackground_4bpp(ppu, line, screen, 0);
        PpuCaptureBackground_4bpp(ppu, line, screen, 1);
      }
      drawLayer(ppu, 0, line, screen, row, [&](uint16_t *dst) {
        PpuDrawBackground_4bpp_policy(ppu, dst, line, screen, 0, 0xC000, 0x8000, mosaicOn(ppu, 0));
      });
      drawLayer(ppu, 1, line, screen, row, [&](uint16_t *dst) {
        PpuDrawBackground_4bpp_policy(ppu, dst, line, screen, 1, 0xB100, 0x7100, mosaicOn(ppu, 1));
      });
      drawLayer(ppu, 2, line, screen, row, [&](uint16_t *dst) {
        PpuDrawBackground_2bpp_policy(ppu, dst, line, screen, 2, (r.bgmode & 8) ? 0xF200 : 0x3200,
                                      0x1200, mosaicOn(ppu, 2));
      });
      break;
    case 2:
      PpuDrawBackground_4bpp_opt(ppu, line, screen, 0, kKeyMode23High[0], kKeyMode23Low[0]);
      PpuDrawBackground_4bpp_opt(ppu, line, screen, 1, kKeyMode23High[1], kKeyMode23Low[1]);
      break;
    case 3:
      PpuDrawBackground_8bpp(ppu, row, line, screen, mosaicOn(ppu, 0));
      if (r.bgmode & 0x20)
        PpuDrawBackgroundBig(ppu, row, line, screen, 1, 4, kKeyMode23High[1], kKeyMode23Low[1],
                             mosaicOn(ppu, 1));
      else if (mosaicOn(ppu, 1))
        PpuDrawBackground_4bpp_mosaic(ppu, row, line, screen, 1, kKeyMode23High[1],
                                      kKeyMode23Low[1]);
      else
        PpuDrawBackground_4bpp(ppu, row, line, screen, 1, kKeyMode23High[1], kKeyMode23Low[1]);
      break;
    default:
      break;
  }
}

namespace {

// The compositor's treatment of the columns outside the current side widths.
enum WideKind { kWideNone, kWideMargin, kWideBlack };

inline uint16_t keyColour(const Ppu *ppu, uint16_t key, int x, bool extras) {
  if (extras) {
    int n = (key >> 8) & 15;
    if ((n == 4 || n == 6) && (ppu->extraObjectColour[x + kO] & 0x8000))
      return ppu->extraObjectColour[x + kO];
  }
  return ppu->cgram[key & 0xFF];
}

bool anchorCovers(const Ppu *ppu, int layer, int line) {
  for (int s = 0; s < 2; s++) {
    if (ppu->anchorBandX0[s][layer] && ppu->anchorBandX0[s][layer] < ppu->anchorBandX1[s][layer] &&
        ppu->anchorBandY0[s][layer] <= line && line < ppu->anchorBandY1[s][layer])
      return true;
  }
  return false;
}

}  // namespace

namespace {

typedef uint16_t U16x8 __attribute__((vector_size(16)));

typedef int16_t I16x8 __attribute__((vector_size(16)));

inline U16x8 splat(uint16_t v) { return U16x8{} + v; }
inline U16x8 choose(U16x8 mask, U16x8 a, U16x8 b) { return (a & mask) | (b & ~mask); }
inline I16x8 chooseS(I16x8 mask, I16x8 a, I16x8 b) { return (a & mask) | (b & ~mask); }

// floor(v / 15) for v = e * b (e an 8-bit channel, b a brightness 0-15) in 16-bit arithmetic:
// v / 15 = 17v / 255, and 17v stays below 65,536.
constexpr uint16_t div15(uint16_t v) {
  const uint16_t x = (uint16_t)(v * 17);
  return (uint16_t)((x + 1 + (x >> 8)) >> 8);
}
constexpr bool div15Exact() {
  for (int e = 0; e < 256; e++)
    for (int b = 0; b < 16; b++)
      if (div15((uint16_t)(e * b)) != e * b / 15)
        return false;
  return true;
}
static_assert(div15Exact(), "brightness scaling by multiplication must equal the division");

// The plain colour of every CGRAM index with the brightness table applied, kept while neither
// CGRAM nor the table changes. Checked against copies, so CGRAM may change in any way (port,
// DMA, snapshot load, a copied record) and a stale entry is never used.
struct ColourCache {
  uint16_t cgram[256];
  uint8_t table[127];
  bool valid = false;
  bool tableIsFormula = false;  // table[i] follows the brightness formula for `brightness`
  uint8_t brightness = 0;
  uint32_t rgb[256];
};
thread_local ColourCache s_colourCache;

inline uint32_t plainRgb(const uint8_t *T, uint16_t c) {
  return (uint32_t)T[c & 31] << 16 | (uint32_t)T[(c >> 5) & 31] << 8 | T[(c >> 10) & 31];
}

const ColourCache &colourCache(const Ppu *ppu) {
  ColourCache &cc = s_colourCache;
  const uint8_t *T = ppu->colourTable;
  if (!cc.valid || std::memcmp(cc.table, T, sizeof cc.table) != 0) {
    std::memcpy(cc.table, T, sizeof cc.table);
    std::memcpy(cc.cgram, ppu->cgram, sizeof cc.cgram);
    for (int i = 0; i < 256; i++)
      cc.rgb[i] = plainRgb(T, cc.cgram[i]);
    const int b = ppu->brightnessCache;
    bool formula = b < 16;
    auto e = [](int c) { return (c << 3) | (c >> 2); };
    for (int i = 0; i < 127 && formula; i++) {
      const int c = i < 63 ? std::min(i, 31) : (i - 63) >> 1;
      formula = T[i] == div15((uint16_t)(e(c) * b));
    }
    cc.tableIsFormula = formula;
    cc.brightness = (uint8_t)b;
    cc.valid = true;
    return cc;
  }
  if (std::memcmp(cc.cgram, ppu->cgram, sizeof cc.cgram) == 0)
    return cc;
  // Same table: refresh only the entries whose CGRAM word changed, four at a time.
  for (int i = 0; i < 256; i += 4) {
    uint64_t a, b;
    std::memcpy(&a, cc.cgram + i, 8);
    std::memcpy(&b, ppu->cgram + i, 8);
    if (a == b)
      continue;
    std::memcpy(cc.cgram + i, ppu->cgram + i, 8);
    for (int j = i; j < i + 4; j++)
      cc.rgb[j] = plainRgb(T, cc.cgram[j]);
  }
  return cc;
}

// Eight columns of a colour-math span: the same per-column result as the scalar rule, with the
// brightness table computed (the caller has checked that the table follows its formula).
struct MathLanes {
  U16x8 keep;         // 31, or 0 when the span clips the main colour to black
  U16x8 fixed;        // fixed colour channels, 5 bits each at 0, 5, 10
  uint16_t brightness;
  bool subAddend, subtract, halve;
  uint8_t nibbles[8];  // layer nibbles that take colour math in this span
  int nibbleCount;
  const uint32_t *plain;  // cached plain colours, or null when the span clips them to black
  uint32_t black;
};

// kScale: whether the brightness is below 15 (at 15 the table is the plain 5-to-8-bit expansion).
template <bool kScale>
inline void mathEight(const MathLanes &ml, const uint16_t *cgram, const uint16_t *main,
                      const uint16_t *sub, uint32_t *out) {
  U16x8 mk, sk, mc, sc;
  std::memcpy(&mk, main, sizeof mk);
  const U16x8 n = (mk >> 8) & 15;
  U16x8 doMath = U16x8{};
  for (int j = 0; j < ml.nibbleCount; j++)
    doMath |= (U16x8)(n == ml.nibbles[j]);
  typedef uint64_t U64x2 __attribute__((vector_size(16)));
  const U64x2 anyMath = (U64x2)doMath;
  if ((anyMath[0] | anyMath[1]) == 0) {
    // No column of the eight takes colour math: plain colours.
    for (int i = 0; i < 8; i++)
      out[i] = ml.plain ? ml.plain[main[i] & 0xFF] : ml.black;
    return;
  }
  for (int i = 0; i < 8; i++)
    mc[i] = cgram[main[i] & 0xFF];
  U16x8 addend = ml.fixed, halve = ml.halve ? doMath : U16x8{};
  if (ml.subAddend) {
    std::memcpy(&sk, sub, sizeof sk);
    for (int i = 0; i < 8; i++)
      sc[i] = cgram[sub[i] & 0xFF];
    // A sub-screen backdrop column adds the fixed colour, never halved.
    const U16x8 subColour = (U16x8)((sk & 0xFF) != 0);
    addend = choose(subColour, sc, addend);
    halve &= subColour;
  }
  addend &= doMath;
  // Channels are at most 31 and their sums at most 62: signed lanes compare directly.
  const I16x8 k31 = I16x8{} + 31;
  U16x8 ch[3];
  for (int c = 0; c < 3; c++) {
    const I16x8 m = (I16x8)((mc >> (5 * c)) & ml.keep);
    const I16x8 a = (I16x8)(addend >> (5 * c)) & k31;
    I16x8 sum;
    if (ml.subtract) {
      sum = m - a;
      sum = sum > 0 ? sum : 0;
    } else {
      sum = m + a;
    }
    const I16x8 clamped = sum < k31 ? sum : k31;
    const U16x8 v = (U16x8)chooseS((I16x8)halve, sum >> 1, clamped);
    const U16x8 e = (v << 3) | (v >> 2);
    if (kScale) {
      const U16x8 x = e * ml.brightness * 17;
      ch[c] = (x + 1 + (x >> 8)) >> 8;
    } else {
      ch[c] = e;
    }
  }
  const U16x8 lo = (ch[1] << 8) | ch[2], hi = ch[0];
  const U16x8 first = __builtin_shufflevector(lo, hi, 0, 8, 1, 9, 2, 10, 3, 11);
  const U16x8 second = __builtin_shufflevector(lo, hi, 4, 12, 5, 13, 6, 14, 7, 15);
  std::memcpy(out, &first, sizeof first);
  std::memcpy(out + 4, &second, sizeof second);
}

}  // namespace

void PpuComposeLine(Ppu *ppu, int line, int subDrawn) {
  if (!ppu->outputPixels)
    return;
  const PpuRegs &r = ppu->regs;
  const int L = ppu->extraLeft, R = ppu->extraRight, E = ppu->extraSpace;
  uint32_t *out = (uint32_t *)(ppu->outputPixels + (size_t)(line - 1) * ppu->outputPitch) + E;

  // Which columns the line covers and what the columns beyond the side widths show.
  const int S = ppu->hudSplit & 0x7F;
  const bool hudLine = line < S;
  const bool hudSprites = ppu->hudBandLine && (ppu->hudShiftCount || ppu->hudShift2Count) &&
                          (line < ppu->hudBandLine || (!hudLine && line == 224));
  int anchorLayer = -1;
  for (int n = 0; n < 4 && anchorLayer < 0; n++) {
    if (anchorCovers(ppu, n, line))
      anchorLayer = n;
  }
  PpuWindowSpans sp;
  WideKind wide = kWideNone;
  if ((ppu->hudSplit & 0x80) && E && (hudLine || hudSprites || anchorLayer >= 0)) {
    PpuWindows_CalcWithExtra(&sp, ppu, kPpuWindowColour, line, E, E);
    wide = kWideMargin;
  } else {
    PpuWindows_CalcWithExtra(&sp, ppu, kPpuWindowColour, line, L, R);
    bool band = false;
    for (int n = 0; n < 4; n++) {
      auto in = [&](const uint8_t *y0, const uint8_t *y1) {
        return y0[n] < y1[n] && line >= y0[n] && line < y1[n];
      };
      band |= in(ppu->repeatBandY0, ppu->repeatBandY1) || in(ppu->stretchBandY0, ppu->stretchBandY1);
    }
    if (E && sp.count == 1 && !sp.inside && (hudLine || band)) {
      sp.edges[0] = (int16_t)-E;
      sp.edges[1] = (int16_t)(256 + E);
      wide = kWideBlack;
    }
  }

  const uint16_t *main = ppu->bgLine[0];
  const uint16_t *sub = ppu->bgLine[1];
  const uint8_t *T = ppu->colourTable;
  const uint8_t cgwsel = r.cgwsel, cgadsub = r.cgadsub;
  const bool extras = ppu->extraObjects && ppu->extraObjectCount;
  const uint16_t fixed = r.fixedColour;
  const bool shortcut = fixed == 0 && !(cgadsub & 0x40) && !subDrawn;
  const bool anyMath = (cgadsub & 0x3F) && !shortcut;
  const bool subAddend = cgwsel & 2;
  const bool subtract = cgadsub & 0x80;
  const bool halve = cgadsub & 0x40;
  const int fr = fixed & 31, fg = (fixed >> 5) & 31, fb = (fixed >> 10) & 31;
  // (K1, K2) by CGWSEL bits 6-7 and (M1, M2) by bits 4-5: value = (inside and K1) xor K2.
  static const uint8_t kPair[4][2] = {{0, 1}, {1, 0}, {1, 1}, {0, 0}};
  const bool slow = wide != kWideNone || extras;
  const ColourCache *cc = slow ? nullptr : &colourCache(ppu);

  for (int k = 0; k < sp.count; k++) {
    const int w = (sp.inside >> k) & 1;
    const int keep = (w & kPair[cgwsel >> 6][0]) ^ kPair[cgwsel >> 6][1];
    const int math = (w & kPair[(cgwsel >> 4) & 3][0]) ^ kPair[(cgwsel >> 4) & 3][1];
    const int mask = keep ? 31 : 0;
    // The console does not halve where the main colour is clipped to black.
    const bool halveHere = halve && keep;
    // Bit n: a main pixel of layer nibble n takes colour math in this span (nibbles 6 and up,
    // sprites of palettes 0-3, never do).
    const unsigned mathMask = (math && anyMath) ? (cgadsub & 0x3F) : 0;
    auto column = [&](int x) {
      const uint16_t key = main[x + kO];
      const int n = (key >> 8) & 15;
      uint16_t c;
      if (slow) {
        if (wide != kWideNone && (x < -L || x > 255 + R)) {
          bool show = false;
          if (wide == kWideMargin)
            show = (hudLine && n == 2) || (anchorLayer >= 0 && n == anchorLayer) ||
                   (hudSprites && (n == 4 || n == 6));
          if (!show) {
            out[x] = 0;
            return;
          }
        }
        c = keyColour(ppu, key, x, extras);
      } else {
        c = ppu->cgram[key & 0xFF];
      }
      const int mr = c & mask, mg = (c >> 5) & mask, mb = (c >> 10) & mask;
      if (!((mathMask >> n) & 1)) {
        out[x] = (uint32_t)T[mr] << 16 | (uint32_t)T[mg] << 8 | T[mb];
        return;
      }
      int ar, ag, ab;
      const uint8_t *tab = T;
      const uint16_t sk = subAddend ? sub[x + kO] : 0;
      if (subAddend && (sk & 0xFF)) {
        const uint16_t sc = slow ? keyColour(ppu, sk, x, extras) : ppu->cgram[sk & 0xFF];
        ar = sc & 31, ag = (sc >> 5) & 31, ab = (sc >> 10) & 31;
        if (halveHere)
          tab = T + 63;
      } else {
        // The fixed colour, also standing in for a sub-screen backdrop (then never halved).
        ar = fr, ag = fg, ab = fb;
        if (halveHere && !subAddend)
          tab = T + 63;
      }
      int or_, og, ob;
      if (subtract) {
        or_ = mr >= ar ? tab[mr - ar] : tab[0];
        og = mg >= ag ? tab[mg - ag] : tab[0];
        ob = mb >= ab ? tab[mb - ab] : tab[0];
      } else {
        or_ = tab[mr + ar];
        og = tab[mg + ag];
        ob = tab[mb + ab];
      }
      out[x] = (uint32_t)or_ << 16 | (uint32_t)og << 8 | (uint32_t)ob;
    };
    int x = sp.edges[k];
    const int end = sp.edges[k + 1];
    if (slow) {
      for (; x < end; x++)
        column(x);
    } else if (!mathMask) {
      // No colour math in the span: one cached colour per column.
      if (keep) {
        // A table look-up per column that no vector unit does: unrolled, the loop's own
        // counting and branching no longer cost as much as the look-up.
        const uint32_t *rgb = cc->rgb;
        const uint16_t *keys = main + kO;
#pragma GCC unroll 8
        for (; x < end; x++)
          out[x] = rgb[keys[x] & 0xFF];
      } else {
        const uint32_t black = plainRgb(T, 0);
        for (; x < end; x++)
          out[x] = black;
      }
    } else {
      if (cc->tableIsFormula) {
        MathLanes ml;
        ml.keep = splat((uint16_t)mask);
        ml.fixed = splat((uint16_t)(fixed & 0x7FFF));
        ml.brightness = cc->brightness;
        ml.subAddend = subAddend;
        ml.subtract = subtract;
        ml.halve = halveHere;
        ml.plain = keep ? cc->rgb : nullptr;
        ml.black = plainRgb(T, 0);
        ml.nibbleCount = 0;
        for (int b = 0; b < 6; b++) {
          if ((mathMask >> b) & 1)
            ml.nibbles[ml.nibbleCount++] = (uint8_t)b;
        }
        if (ml.brightness == 15) {
          for (; x + 8 <= end; x += 8)
            mathEight<false>(ml, ppu->cgram, main + x + kO, sub + x + kO, out + x);
        } else {
          for (; x + 8 <= end; x += 8)
            mathEight<true>(ml, ppu->cgram, main + x + kO, sub + x + kO, out + x);
        }
      }
      for (; x < end; x++)
        column(x);
    }
  }
}

namespace {

// The line as the per-line renderer draws it (modes 0-3 and 7 with the line renderer selected).
void drawLineKeys(Ppu *ppu, int line, int E) {
  const PpuRegs &r = ppu->regs;
  if (r.inidisp & 0x80) {
    if (ppu->outputPixels)
      std::memset(ppu->outputPixels + (size_t)(line - 1) * ppu->outputPitch, 0,
                  (size_t)(256 + 2 * E) * 4);
    return;
  }
  fillBackdrop(ppu->bgLine[0], E);
  PpuDrawBackgrounds(ppu, line, 0);
  const bool enhance = ppu->lineEnhancer && (ppu->extraLeft || ppu->extraRight);
  if (enhance)
    ppu->lineEnhancer(ppu, line, 0, ppu->lineEnhancerContext);
  const bool needSub = (r.cgwsel & 0x30) != 0x30 && (r.cgwsel & 2) && (r.cgadsub & 0x3F);
  if (needSub) {
    fillBackdrop(ppu->bgLine[1], E);
    if (r.ts) {
      PpuDrawBackgrounds(ppu, line, 1);
      if (enhance)
        ppu->lineEnhancer(ppu, line, 1, ppu->lineEnhancerContext);
    }
  }
  PpuComposeLine(ppu, line, needSub);
  PpuWriteOverlayRenderLine(ppu, kPpuOverlaySpriteSlot, line);
}

}  // namespace

void PpuDrawVisibleLine(Ppu *ppu, int line, int draw, int capture) {
  const PpuRegs &r = ppu->regs;
  const int E = std::min<int>(ppu->extraSpace, kPpuMaxExtra);
  PpuUpdateColourTable(ppu);
  // A mosaic size written during the frame (by the CPU in vertical blank or by HDMA) takes effect
  // on the next line drawn, as the brightness does.
  PpuUpdateMosaicTable(ppu);
  fillBackdrop(ppu->objLine, E);
  const bool blank = r.inidisp & 0x80;
  if (blank)
    ppu->lineHasSprites = 0;
  else
    PpuEvaluateSprites(ppu, line);
  if (!draw)
    return;
  if (!(ppu->renderFlags & kPpuRenderFlagLineRenderer) || ppu_lineNeedsLegacy(r))
    ppu_draw_whole_line_legacy(ppu, line);
  else
    drawLineKeys(ppu, line, E);
  if (ppu->m7hdPixels)
    PpuDrawMode7HdLine(ppu, line);
  // The HD captures read the line just drawn; a detached copy is never captured.
  const bool detached = s_detached_line_depth != 0;
  if (ppu->hdFrameTarget && !detached)
    SnesHdFrameCaptureLine(ppu->hdFrameTarget, (uint32_t)(line - 1), ppu, line, 0, 0);
  if (ppu->hdCapture && capture && !ppu_guestScope() && !detached)
    SnesHdCaptureLine(ppu->hdCapture, ppu, line);
}

void PpuRunLineJob(Ppu *ppu, int line, int draw, int stamp) {
  if (stamp)
    ppu_wlog_stampLine(line);
  PpuUpdateOamHistory(ppu, line);
  if (line == 0) {
    PpuUpdateMosaicTable(ppu);
    ppu->fieldFlag ^= 1;
    ppu->mosaicStartLine = 1;
    ppu->timeOver = ppu->rangeOver = 0;
    return;
  }
  PpuDrawVisibleLine(ppu, line, draw, stamp);
}

void ppu_runLine(Ppu *ppu, int line) { PpuRunLineJob(ppu, line, 1, 1); }

void ppu_runLineState(Ppu *ppu, int line) { PpuRunLineJob(ppu, line, 0, 1); }

void ppu_drawCapturedLine(Ppu *ppu, int line, int draw) { PpuRunLineJob(ppu, line, draw, 0); }

void PpuDrawDetachedLine(Ppu *ppu, int line) {
  // A negative line would address rows before the output buffer.
  if (!ppu || ppu == g_ppu || line < 0 || line > 240)
    return;
  if (line == 0) {
    PpuUpdateMosaicTable(ppu);
    ppu->mosaicStartLine = 1;
    return;
  }
  if (!ppu->outputPixels)
    return;
  PpuLineEnhancerFn *enhancer = ppu->lineEnhancer;
  const uint8_t timeOver = ppu->timeOver, rangeOver = ppu->rangeOver;
  ppu->lineEnhancer = nullptr;
  s_detached_line_depth++;
  PpuDrawVisibleLine(ppu, line, 1, 0);
  s_detached_line_depth--;
  ppu->lineEnhancer = enhancer;
  ppu->timeOver = timeOver;
  ppu->rangeOver = rangeOver;
}
