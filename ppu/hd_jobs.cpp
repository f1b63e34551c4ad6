// ppu/hd_jobs.cpp: the Mode 7 HD surface, the region renderer of HD frame records and the
// record-level operations. Both renderers resample only BG1 of Mode 7; sprites, windows and the
// sub screen come from the native column, and colour math follows the line compositor.
#include "ppu/hd_jobs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "ppu/hd_frame.h"
#include "ppu/ppu.h"

namespace {

// Alias for the PPU line origin: a screen column x is stored at objLine[x + kO] and
// extraObjectColour[x + kO], so columns left of 0 have non-negative indexes.
enum { kO = kPpuLineOrigin };

// The colour-math registers of one line as compose reads them; brightness is 0..15 and scales the
// final 8-bit channels.
struct MathRegs {
  uint8_t cgwsel, cgadsub;
  uint16_t fixed;
  int brightness;
};

// Widens a 5-bit channel to 8 bits by repeating its top bits, then scales by brightness/15: c = 31
// gives 255 at brightness 15 and 255 * 7 / 15 = 119 at brightness 7.
inline int expand(int c, int brightness) { return ((c << 3) | (c >> 2)) * brightness / 15; }

// One column of the compositor: clip to black and the colour-math regions by the colour window,
// the layer's CGADSUB bit, the sub screen or fixed colour as the operand (a sub-screen backdrop
// adds the fixed colour, never halved), halving (not where the main colour is clipped), then the
// brightness.
uint32_t compose(const MathRegs &m, uint16_t mainKey, uint16_t mainColour, uint16_t subKey,
                 uint16_t subColour, bool inWindow) {
  // Each row is {and, xor} for a two-bit CGWSEL field applied to the window bit. Rows 0..3 give
  // always, inside only, outside only and never. With field 1, keep equals inWindow, so the main
  // colour is blacked outside the window.
  static const uint8_t kPair[4][2] = {{0, 1}, {1, 0}, {1, 1}, {0, 0}};
  const int w = inWindow ? 1 : 0;
  const bool keep = ((w & kPair[m.cgwsel >> 6][0]) ^ kPair[m.cgwsel >> 6][1]) != 0;
  const bool region = ((w & kPair[(m.cgwsel >> 4) & 3][0]) ^ kPair[(m.cgwsel >> 4) & 3][1]) != 0;
  // The key's second nibble picks the CGADSUB enable bit: a 0x50xx BG1 key tests bit 0, the 0x05xx
  // transparent key tests bit 5. Nibbles 6 and above never take colour math.
  const int n = (mainKey >> 8) & 15;
  int c[3] = {mainColour & 31, (mainColour >> 5) & 31, (mainColour >> 10) & 31};
  if (!keep)
    c[0] = c[1] = c[2] = 0;
  if (region && n < 6 && ((m.cgadsub >> n) & 1)) {
    uint16_t addend = m.fixed;
    bool halve = (m.cgadsub & 0x40) && keep;
    // With CGWSEL bit 1 the sub screen is the operand. Where the sub key's low byte is 0, the
    // fixed colour stays the addend and halving is turned off.
    if (m.cgwsel & 2) {
      if (subKey & 0xFF)
        addend = subColour;
      else
        halve = false;
    }
    const int a[3] = {addend & 31, (addend >> 5) & 31, (addend >> 10) & 31};
    for (int i = 0; i < 3; i++) {
      // CGADSUB bit 7 subtracts, clamped at 0. Otherwise the channels add and are capped at 31
      // after the optional halving. Example: 20 + 20 = 40 halves to 20, while unhalved it caps at
      // 31.
      int v = (m.cgadsub & 0x80) ? std::max(c[i] - a[i], 0) : c[i] + a[i];
      if (halve)
        v >>= 1;
      c[i] = std::min(v, 31);
    }
  }
  return (uint32_t)expand(c[0], m.brightness) << 16 | (uint32_t)expand(c[1], m.brightness) << 8 |
         (uint32_t)expand(c[2], m.brightness);
}

// Sign-extends the low 13 bits, for example 0x1FFF becomes -1.
inline int sext13(int v) { return (int)((uint32_t)v << 19) >> 19; }
// Keeps the low 10 bits of a sign-extended value: a negative one (bit 13 set) keeps them with all
// higher bits set, so it stays in -1024..-1. Example: 1100 becomes 76, and -1 stays -1.
inline int clip10(int v) { return (v & 0x2000) ? (v | ~0x3FF) : (v & 0x3FF); }

// The BG1 key of a Mode 7 plane position: 0x5000 + pixel, 0x0500 where transparent.
inline uint16_t planeKey(const uint16_t *vram, int64_t u, int64_t v, uint8_t m7sel) {
  // The plane is 1024 x 1024 pixels. Inside it, or when M7SEL bit 7 is clear, the tile coordinates
  // wrap by & 127. Outside with bit 7 set, bit 6 picks tile 0 repeated, and otherwise
  // transparency.
  const bool outside = u < 0 || u > 1023 || v < 0 || v > 1023;
  int tile;
  if (outside && (m7sel & 0x80)) {
    if (!(m7sel & 0x40))
      return 0x0500;
    tile = 0;
  } else {
    // The low byte of each of the first 128 x 128 VRAM words is the tile number. The high byte of
    // word tile * 64 + row * 8 + column is the pixel, and the & 0x7FFF keeps the index inside
    // VRAM.
    tile = vram[((v >> 3) & 127) * 128 + ((u >> 3) & 127)] & 0xFF;
  }
  const int pixel = vram[(tile * 64 + (int)(v & 7) * 8 + (int)(u & 7)) & 0x7FFF] >> 8;
  return pixel ? (uint16_t)(0x5000 + pixel) : (uint16_t)0x0500;
}

// Integer division rounded toward minus infinity, unlike C++ truncation: -7 / 2 truncates to -3,
// but the remainder is non-zero and the signs differ, so the result is -4.
inline int64_t floorDiv(int64_t n, int64_t d) {
  int64_t q = n / d;
  if ((n % d != 0) && ((n < 0) != (d < 0)))
    q--;
  return q;
}

// NaN also fails both comparisons and maps to +2^40. Any mapped value is far outside 0..1023, so
// planeKey treats it as off the plane.
inline int64_t floorToInt(double v) {
  const double f = std::floor(v);
  // Far outside the plane either way; the exact value does not matter beyond that.
  if (!(f > -4.0e18 && f < 4.0e18))
    return f < 0 ? -(int64_t)1 << 40 : (int64_t)1 << 40;
  return (int64_t)f;
}

// Frames can be changed only before sealing and read only after it. Any frame with overflow set is
// neither writable nor readable.
inline bool frameWritable(const SnesHdFrame *f) { return f && !f->sealed && !f->overflow; }
inline bool frameReadable(const SnesHdFrame *f) { return f && f->sealed && !f->overflow; }

}  // namespace

uint8_t PpuBindMode7HdSurface(Ppu *ppu, uint32_t *pixels, uint64_t bytes, uint64_t pitch,
                              uint32_t width, uint32_t lines, uint32_t scale) {
  if (!ppu)
    return 0;
  // Null pixels unbind the surface and succeed; the other arguments are ignored.
  if (!pixels) {
    ppu->m7hdPixels = nullptr;
    ppu->m7hdPitch = 0;
    ppu->m7hdWidth = ppu->m7hdLines = ppu->m7hdScale = 0;
    return 1;
  }
  if (width < 256 || width > 800 || (width & 1) || lines < 1 || lines > 240 || scale < 1 ||
      scale > 4 || ((uintptr_t)pixels & 3) || (pitch & 3) || pitch < (uint64_t)width * scale * 4)
    return 0;
  const uint64_t rows = (uint64_t)lines * scale;
  // rows is at least 1. The division check keeps pitch * rows from wrapping before it is compared
  // with bytes.
  if (pitch > UINT64_MAX / rows || bytes < pitch * rows)
    return 0;
  ppu->m7hdPixels = pixels;
  ppu->m7hdPitch = pitch;
  ppu->m7hdWidth = width;
  ppu->m7hdLines = lines;
  ppu->m7hdScale = scale;
  return 1;
}

void PpuDrawMode7HdLine(Ppu *ppu, int line) {
  if (!ppu || !ppu->m7hdPixels || line < 1 || (uint32_t)line > ppu->m7hdLines)
    return;
  const int s = (int)ppu->m7hdScale, W = (int)ppu->m7hdWidth;
  const int E = std::min<int>(ppu->extraSpace, kPpuMaxExtra);
  // Visible lines are numbered from 1. Line n owns the s surface rows that start at row (n - 1) *
  // s.
  uint8_t *block = (uint8_t *)ppu->m7hdPixels + (size_t)(line - 1) * s * ppu->m7hdPitch;
  auto row = [&](int r) { return (uint32_t *)(block + (size_t)r * ppu->m7hdPitch); };
  // The surface is cleared for this line when no native output exists, or when its width differs
  // from the native line including both extra margins, for example 256 + 2 * 32 = 320.
  if (!ppu->outputPixels || W != 256 + 2 * E || ppu->outputPitch < (uint32_t)W * 4) {
    for (int r = 0; r < s; r++)
      memset(row(r), 0, (size_t)W * s * 4);
    return;
  }
  const uint32_t *native = (const uint32_t *)(ppu->outputPixels + (size_t)(line - 1) * ppu->outputPitch);
  // At scale 1, or on a line the records cannot describe, each native pixel is repeated s times
  // across and the first row is copied down.
  if (s < 2 || !SnesHdPlainMode7Line(ppu, line, 0)) {
    uint32_t *first = row(0);
    for (int i = 0; i < W; i++)
      for (int k = 0; k < s; k++)
        first[i * s + k] = native[i];
    for (int r = 1; r < s; r++)
      memcpy(row(r), first, (size_t)W * s * 4);
    return;
  }
  uint8_t mask[kPpuLineWidth] = {};
  // Mask bits per column, indexed from -E, so screen column x reads mask[x + E].
  SnesHdLineMasks(ppu, line, -E, W, mask);

  const PpuRegs &R = ppu->regs;
  // The matrix entries are in 1/256 units. The centre X0, Y0 and the scrolls are 13-bit signed
  // values, and the scroll minus centre wraps to 10 bits.
  const double A = R.m7matrix[kM7A] / 256.0, B = R.m7matrix[kM7B] / 256.0;
  const double C = R.m7matrix[kM7C] / 256.0, D = R.m7matrix[kM7D] / 256.0;
  const int X0 = sext13(R.m7matrix[kM7X]), Y0 = sext13(R.m7matrix[kM7Y]);
  const int h = clip10(sext13(R.m7matrix[kM7HScroll]) - X0);
  // M7SEL bit 1 mirrors the line vertically: line becomes 255 - line, and the b and d terms change
  // sign below.
  const int yv = clip10(sext13(R.m7matrix[kM7VScroll]) - Y0) + ((R.m7sel & 2) ? 255 - line : line);
  double x0 = A * h + B * yv + X0, y0 = C * h + D * yv + Y0;
  double a = A, c = C, b = B, d = D;
  // M7SEL bit 0 mirrors horizontally: the origin moves to column 255 and the per-column steps
  // change sign, so screen column x samples where 255 - x would.
  if (R.m7sel & 1) {
    x0 += 255 * a;
    y0 += 255 * c;
    a = -a;
    c = -c;
  }
  if (R.m7sel & 2) {
    b = -b;
    d = -d;
  }
  const MathRegs m{R.cgwsel, R.cgadsub, R.fixedColour, R.inidisp & 15};
  const bool extras = ppu->extraObjects && ppu->extraObjectCount;
  // With extra objects present, a key passing the (key & 0xD00) == 0x400 test takes the column's
  // extra-object colour when its bit 15 is set; any other key uses CGRAM.
  auto colourOf = [&](uint16_t key, int x) -> uint16_t {
    if (extras && (key & 0xD00) == 0x400 && (ppu->extraObjectColour[x + kO] & 0x8000))
      return ppu->extraObjectColour[x + kO];
    return ppu->cgram[key & 0xFF];
  };
  for (int r = 0; r < s; r++) {
    uint32_t *out = row(r);
    memset(out, 0, (size_t)W * s * 4);
    // Sub-pixels that land on the same plane pixel as the previous one reuse its key and skip
    // planeKey.
    int64_t lastU = INT64_MIN, lastV = INT64_MIN;
    uint16_t lastKey = 0x0500;
    // Columns run over the captured margins only. If extraLeft or extraRight is smaller than E,
    // the unreached edge columns stay black from the memset.
    for (int x = -ppu->extraLeft; x <= 255 + ppu->extraRight; x++) {
      const uint8_t mk = mask[x + E];
      const uint16_t obj = ppu->objLine[x + kO];
      for (int k = 0; k < s; k++) {
        const double fx = x + (double)k / s, fr = (double)r / s;
        // Output pixel k of screen column x, in surface row r, samples the plane at x + k/s across
        // and r/s down.
        const int64_t u = floorToInt(fx * a + x0 + fr * b), v = floorToInt(fx * c + y0 + fr * d);
        if (u != lastU || v != lastV) {
          lastKey = planeKey(ppu->vram, u, v, R.m7sel);
          lastU = u;
          lastV = v;
        }
        uint16_t mainKey = (mk & 1) ? lastKey : 0x0500, subKey = (mk & 2) ? lastKey : 0x0500;
        if (mk & 4)
          mainKey = std::max(mainKey, obj);
        if (mk & 8)
          subKey = std::max(subKey, obj);
        out[(x + E) * s + k] =
            compose(m, mainKey, colourOf(mainKey, x), subKey, colourOf(subKey, x), (mk & 0x10) != 0);
      }
    }
  }
}

uint8_t SnesHdFrameRenderRegion(const SnesHdFrame *frame, uint32_t scale, uint32_t x, uint32_t y,
                                uint32_t width, uint32_t height, uint32_t *out, uint64_t outPitch) {
  // Only a sealed, non-overflowed frame renders. The scale is 1..64, and the region must lie
  // inside the enlarged frame.
  if (!frameReadable(frame) || scale < 1 || scale > 64 || !out || !width || !height)
    return 0;
  const uint64_t a = scale;
  if ((uint64_t)x + width > a * frame->width || (uint64_t)y + height > a * frame->lines)
    return 0;
  // The upper bound keeps i * outPitch from wrapping for every row.
  if (outPitch < (uint64_t)width * 4 || outPitch > UINT64_MAX / height)
    return 0;
  for (uint32_t i = 0; i < height; i++) {
    uint32_t *dst = (uint32_t *)((uint8_t *)out + (size_t)i * outPitch);
    // Output row y + i comes from record (y + i) / scale. Its remainder rsub is the sub-row, and t
    // = rsub / scale feeds the affine form.
    const uint32_t Ly = (uint32_t)((y + i) / a);
    const SnesHdFrameLine &L = frame->lineRecords[Ly];
    // At scale 1 a row is just the native pixels, with no overlay blending.
    if (a == 1) {
      memcpy(dst, L.native + x, (size_t)width * 4);
      continue;
    }
    const int64_t rsub = (int64_t)((y + i) % a);
    const double t = (double)rsub / (double)a;
    // A picture block starts with its 8-byte hash, so its VRAM starts 8 bytes in.
    const uint16_t *vram =
        (L.kind >= 2 && L.picture < frame->pictureCount)
            ? (const uint16_t *)(frame->pictures[L.picture] + 8)
            : nullptr;
    // A tilemap index of 0, or one past tilemapCount, falls back to the picture's own 128 x 128
    // map. A block stores width at byte 8, height at byte 12 and cells from byte 16.
    const uint8_t *tmap = (L.tilemap && L.tilemap <= frame->tilemapCount) ? frame->tilemaps[L.tilemap - 1] : nullptr;
    uint32_t tw = 1, th = 1;
    if (tmap) {
      memcpy(&tw, tmap + 8, 4);
      memcpy(&th, tmap + 12, 4);
    }
    const MathRegs m{L.cgwsel, L.cgadsub, L.fixedColour, std::min<int>(L.brightness, 15)};
    for (uint32_t j = 0; j < width; j++) {
      const uint64_t col = (uint64_t)x + j;
      const uint32_t p = (uint32_t)(col / a);
      const int64_t csub = (int64_t)(col % a);
      uint32_t px;
      const int dcol = (int)p + L.xStart;
      // Empty and native lines, tagged columns and lines without a valid picture show the native
      // pixel as captured.
      if (L.kind <= kSnesHdLineNative || L.nativeTag[p] || !vram) {
        px = L.native[p];
      } else if (dcol < L.drawLeft || dcol >= L.drawRight) {
        px = 0;
      } else {
        int64_t u, v;
        if (L.kind == kSnesHdLineDoubleAffine) {
          const double X = dcol + (double)csub / (double)a;
          const double *dd = L.affine;
          u = floorToInt((dd[0] + dd[2] * X + dd[4] * t + dd[6] * X * t) / 256.0);
          v = floorToInt((dd[1] + dd[3] * X + dd[5] * t + dd[7] * X * t) / 256.0);
        } else {
          // Exact: numerators scaled by a, in 64 bits.
          const int64_t X = (int64_t)dcol * (int64_t)a + csub;
          // The numerator is scaled by a, so u = floor(nu / (256a)). Example: a = 2, dcol = 10,
          // csub = 1 gives X = 21. With origin 0, stepX 256 and stepY 0, nu = 5376 and u = 5376 /
          // 512 = 10.5, floored to 10.
          const int64_t nu = (int64_t)L.m7Origin[0] * (int64_t)a + X * L.m7StepX[0] + rsub * L.m7StepY[0];
          const int64_t nv = (int64_t)L.m7Origin[1] * (int64_t)a + X * L.m7StepX[1] + rsub * L.m7StepY[1];
          u = floorDiv(nu, 256 * (int64_t)a);
          v = floorDiv(nv, 256 * (int64_t)a);
        }
        uint16_t key;
        const bool outside = u < 0 || u > 1023 || v < 0 || v > 1023;
        if (tmap && !(outside && (L.m7sel & 0x80))) {
          const uint8_t *cells = tmap + 16;
          // tilemapX and tilemapY offset only the cell lookup; tw and th are powers of two, so the
          // masks wrap it. The pixel inside the tile still uses u & 7 and v & 7.
          const int64_t tr = ((v + L.tilemapY) >> 3) & (int64_t)(th - 1);
          const int64_t tc = ((u + L.tilemapX) >> 3) & (int64_t)(tw - 1);
          const int tile = cells[tr * tw + tc];
          const int pixel = vram[(tile * 64 + (int)(v & 7) * 8 + (int)(u & 7)) & 0x7FFF] >> 8;
          key = pixel ? (uint16_t)(0x5000 + pixel) : (uint16_t)0x0500;
        } else {
          key = planeKey(vram, u, v, L.m7sel);
        }
        const uint8_t mk = L.layerMask[p];
        uint16_t mainKey = (mk & 1) ? key : 0x0500, subKey = (mk & 2) ? key : 0x0500;
        if (mk & 4)
          mainKey = std::max(mainKey, L.objDepth[p]);
        if (mk & 8)
          subKey = std::max(subKey, L.objDepth[p]);
        auto colourOf = [&](uint16_t k) -> uint16_t {
          // Keys passing ((k >> 8) & 0x0D) == 4 take the captured sprite colour; all others index
          // the line's CGRAM copy.
          return (((k >> 8) & 0x0D) == 4) ? L.objColour[p] : L.cgram[k & 0xFF];
        };
        px = compose(m, mainKey, colourOf(mainKey), subKey, colourOf(subKey), (mk & 0x10) != 0);
      }
      const uint32_t o = L.overlay[p];
      const uint32_t alpha = o >> 24;
      if (alpha) {
        // Premultiplied over; a colour above its alpha (not premultiplied) is clamped, never
        // carried into the next channel.
        uint32_t res = 0;
        for (int sh = 0; sh <= 16; sh += 8) {
          const uint32_t cb = (px >> sh) & 0xFF, co = (o >> sh) & 0xFF;
          // Example: base 200, overlay 100 at alpha 128 gives (25400 + 25500 + 127) / 255 = 200.
          // The result's top byte is left 0.
          const uint32_t ch = std::min<uint32_t>((cb * (255 - alpha) + co * 255 + 127) / 255, 255);
          res |= ch << sh;
        }
        px = res;
      }
      dst[j] = px;
    }
  }
  return 1;
}

namespace {

// Shifts a plane of 1024 entries so that entry 0 is the former entry `by`; the tail is cleared.
template <typename T>
void shiftPlane(T *plane, uint32_t by) {
  // by is at most 1023 here, because CopyLine needs xOffset + dst->width <= src->width <= 1024.
  if (!by)
    return;
  memmove(plane, plane + by, (1024 - by) * sizeof(T));
  memset(plane + (1024 - by), 0, by * sizeof(T));
}

int addTilemapOf(SnesHdFrame *dst, const SnesHdFrame *src, uint16_t tilemap) {
  // tilemap is 1-based, as in line records. The block's width and height are read back from bytes
  // 8 and 12, and the cells are re-added.
  const uint8_t *t = src->tilemaps[tilemap - 1];
  uint32_t w, h;
  memcpy(&w, t + 8, 4);
  memcpy(&h, t + 12, 4);
  return SnesHdFrameAddTilemap(dst, t + 16, w, h);
}

}  // namespace

uint8_t SnesHdFrameCopyLine(SnesHdFrame *dst, uint32_t dstLine, const SnesHdFrame *src,
                            uint32_t srcLine, uint32_t xOffset) {
  if (!frameWritable(dst) || !frameReadable(src) || dstLine >= dst->lines || srcLine >= src->lines ||
      (uint64_t)xOffset + dst->width > src->width)
    return 0;
  // The whole record is copied to the heap and edited there. The destination line is written only
  // at the end, so any early return leaves it unchanged.
  auto rec = std::make_unique<SnesHdFrameLine>(src->lineRecords[srcLine]);
  // Column 0 of the copy becomes source column xOffset. xStart moves by the same amount, so each
  // kept column keeps its screen column.
  shiftPlane(rec->native, xOffset);
  shiftPlane(rec->overlay, xOffset);
  shiftPlane(rec->objDepth, xOffset);
  shiftPlane(rec->objColour, xOffset);
  shiftPlane(rec->layerMask, xOffset);
  shiftPlane(rec->nativeTag, xOffset);
  rec->xStart = (int16_t)(rec->xStart + xOffset);
  if (rec->kind >= 2 && rec->picture < src->pictureCount) {
    // AddPicture dedups by hash, so a picture already in dst returns its existing index.
    const int pic = SnesHdFrameAddPicture(dst, (const uint16_t *)(src->pictures[rec->picture] + 8));
    if (pic < 0)
      return 0;
    rec->picture = (uint16_t)pic;
  }
  if (rec->tilemap && rec->tilemap <= src->tilemapCount) {
    const int tm = addTilemapOf(dst, src, rec->tilemap);
    if (tm < 0)
      return 0;
    rec->tilemap = (uint16_t)(tm + 1);
  }
  memcpy(&dst->lineRecords[dstLine], rec.get(), sizeof(SnesHdFrameLine));
  return 1;
}

uint8_t SnesHdFrameCopyRows(SnesHdFrame *dst, uint32_t firstLine, const SnesHdFrame *src) {
  if (!frameWritable(dst) || !frameReadable(src) || src->width != dst->width ||
      (uint64_t)firstLine + src->lines > dst->lines)
    return 0;
  // Every source picture and tilemap is added first, and its destination index is recorded. The
  // line copy then only remaps indexes, and no line is written if any addition fails.
  uint16_t pictureMap[kSnesHdMaxPictures], tilemapMap[kSnesHdMaxTilemaps];
  for (uint32_t i = 0; i < src->pictureCount; i++) {
    const int pic = SnesHdFrameAddPicture(dst, (const uint16_t *)(src->pictures[i] + 8));
    if (pic < 0)
      return 0;
    pictureMap[i] = (uint16_t)pic;
  }
  for (uint32_t i = 0; i < src->tilemapCount; i++) {
    const int tm = addTilemapOf(dst, src, (uint16_t)(i + 1));
    if (tm < 0)
      return 0;
    tilemapMap[i] = (uint16_t)(tm + 1);
  }
  for (uint32_t i = 0; i < src->lines; i++) {
    SnesHdFrameLine &d = dst->lineRecords[firstLine + i];
    memcpy(&d, &src->lineRecords[i], sizeof d);
    if (d.kind >= 2 && d.picture < src->pictureCount)
      d.picture = pictureMap[d.picture];
    if (d.tilemap && d.tilemap <= src->tilemapCount)
      d.tilemap = tilemapMap[d.tilemap - 1];
  }
  return 1;
}

uint8_t SnesHdFrameSetOverlay(SnesHdFrame *frame, const uint32_t *src, uint64_t srcPitch) {
  if (!frameWritable(frame) || !src || srcPitch < (uint64_t)frame->width * 4)
    return 0;
  // Only the first width pixels of each line are replaced; source rows are srcPitch bytes apart.
  for (uint32_t i = 0; i < frame->lines; i++)
    memcpy(frame->lineRecords[i].overlay, (const uint8_t *)src + (size_t)i * srcPitch,
           (size_t)frame->width * 4);
  return 1;
}

uint8_t SnesHdFrameSetNative(SnesHdFrame *frame, const uint32_t *src, uint64_t srcPitch,
                             const uint8_t *tags, uint64_t tagPitch) {
  // Tags are optional. When given, their rows are tagPitch bytes apart and must hold at least
  // width bytes.
  if (!frameWritable(frame) || !src || srcPitch < (uint64_t)frame->width * 4 ||
      (tags && tagPitch < frame->width))
    return 0;
  for (uint32_t i = 0; i < frame->lines; i++) {
    memcpy(frame->lineRecords[i].native, (const uint8_t *)src + (size_t)i * srcPitch,
           (size_t)frame->width * 4);
    if (tags)
      memcpy(frame->lineRecords[i].nativeTag, tags + (size_t)i * tagPitch, frame->width);
  }
  return 1;
}
