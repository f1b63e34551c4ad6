// ppu/ppu_legacy.cpp: the legacy per-pixel renderer. Slower than the per-line renderer, but it
// follows the console's per-pixel rules directly, so it serves the modes the line renderer does
// not draw (4-6) and stands in for all modes when the line renderer is switched off.
#include "ppu/ppu_legacy.h"

#include <cstring>

#include "ppu/ppu.h"
#include "ppu/ppu_bg.h"

// Indexed by modeIndex (0-9), then by BG layer 0-3. ppu_resolve_pixel passes the depth to bgPixel,
// which reads one VRAM word per pair of bitplanes; index 9 gives BG2 depth 7, which routes it to
// the EXTBG branch.
const uint8_t bit_depths_per_mode[10][4] = {
    {2, 2, 2, 2}, {4, 4, 2, 0}, {4, 4, 0, 0}, {8, 4, 0, 0}, {8, 2, 0, 0},
    {4, 2, 0, 0}, {4, 0, 0, 0}, {8, 0, 0, 0}, {4, 4, 2, 0}, {8, 7, 0, 0},
};

// Number of valid entries in each row of layers_per_mode and priorities_per_mode. The resolver
// stops there, so the zero-filled tail of a shorter row is never read; for example, the Mode 7 row
// uses 5 of its 12 slots.
const uint8_t layer_count_per_mode[10] = {12, 10, 8, 8, 8, 8, 6, 5, 10, 7};

// Front to back; layer 4 is the sprites.
const uint8_t layers_per_mode[10][12] = {
    {4, 0, 1, 4, 0, 1, 4, 2, 3, 4, 2, 3},
    {4, 0, 1, 4, 0, 1, 4, 2, 4, 2},
    {4, 0, 4, 1, 4, 0, 4, 1},
    {4, 0, 4, 1, 4, 0, 4, 1},
    {4, 0, 4, 1, 4, 0, 4, 1},
    {4, 0, 4, 1, 4, 0, 4, 1},
    {4, 0, 4, 4, 0, 4},
    {4, 4, 4, 0, 4},
    {2, 4, 0, 1, 4, 0, 1, 4, 4, 2},
    {4, 4, 1, 4, 0, 4, 1},
};

// Paired entry by entry with layers_per_mode. A BG entry draws only tiles whose priority bit
// equals it, EXTBG compares it with pixel bit 7, and sprites compare prio*4+2 with the key's top
// nibble.
const uint8_t priorities_per_mode[10][12] = {
    {3, 1, 1, 2, 0, 0, 1, 1, 1, 0, 0, 0},
    {3, 1, 1, 2, 0, 0, 1, 1, 0, 0},
    {3, 1, 2, 1, 1, 0, 0, 0},
    {3, 1, 2, 1, 1, 0, 0, 0},
    {3, 1, 2, 1, 1, 0, 0, 0},
    {3, 1, 2, 1, 1, 0, 0, 0},
    {3, 1, 2, 1, 0, 0},
    {3, 2, 1, 0, 0},
    {1, 3, 1, 1, 2, 0, 0, 1, 0, 0},
    {3, 2, 1, 1, 0, 0, 0},
};

namespace {

// Moves bit 12 into the sign bit and back, so 13-bit values 0x1000-0x1FFF become negative; 0x1FFF
// gives -1.
inline int sext13(int v) { return (int)((uint32_t)v << 19) >> 19; }
// Keeps the low 10 bits and fills every bit above bit 9 with ones when bit 13 is set: 1030 gives
// 6, while -5 stays -5.
inline int clip10(int v) { return (v & 0x2000) ? (v | ~0x3FF) : (v & 0x3FF); }
// The result lies in [0, n) even for negative a, so side columns left of 0 snap to their block
// start: floorMod(-3, 4) = 1, giving column -4.
inline int floorMod(int a, int n) { return ((a % n) + n) % n; }

int modeIndex(const PpuRegs &r) {
  const int mode = r.bgmode & 7;
  if (mode == 1 && (r.bgmode & 8))
    return 8;
  if (mode == 7 && (r.setini & 0x40))
    return 9;
  return mode;
}

// Red is the low five bits of the 15-bit colour, blue the high five.
void setRgb(uint8_t rgb[3], uint16_t c) {
  rgb[0] = c & 31;
  rgb[1] = (c >> 5) & 31;
  rgb[2] = (c >> 10) & 31;
}

// Mode 7 pixel of a layer at column x (0 transparent).
int mode7Pixel(const Ppu *ppu, int layer, int x) {
  const PpuRegs &r = ppu->regs;
  int col = x;
  const int s = r.mosaic >> 4;
  if (((r.mosaic >> layer) & 1) && s > 0)
    col = x - floorMod(x, s + 1);
  if (r.m7sel & 1)
    col = 255 - col;
  const int u = r.m7matrix[kM7A] * col + ppu->m7StartX;
  const int v = r.m7matrix[kM7C] * col + ppu->m7StartY;
  int tile;
  // Negative plane coordinates lie outside the plane as much as those past 1023 do.
  if ((r.m7sel & 0x80) && ((uint32_t)(u >> 8) > 1023 || (uint32_t)(v >> 8) > 1023)) {
    // Outside the plane with M7SEL bit 6 clear the pixel is transparent; with it set, tile 0
    // repeats.
    if (!(r.m7sel & 0x40))
      return 0;
    tile = 0;
  } else {
    tile = ppu->vram[((v >> 11) & 0x7F) * 128 + ((u >> 11) & 0x7F)] & 0xFF;
  }
  return ppu->vram[(tile * 64 + ((v >> 8) & 7) * 8 + ((u >> 8) & 7)) & 0x7FFF] >> 8;
}

// BG pixel of a layer at column x with the entry's priority; returns the pixel value (0 for none)
// and the colour index, palette and depth through the out parameters.
int bgPixel(Ppu *ppu, int layer, int prio, int x, int line, int screen, int depth, int *index,
            int *palette) {
  const PpuRegs &r = ppu->regs;
  const int mode = r.bgmode & 7;
  int col = x;
  // Anchor bands of the side columns: a layer's HUD parts stick to the widened line's edges.
  const int L = ppu->extraLeft, R = ppu->extraRight;
  // The anchor shift applies only when window masking is off for this layer on this screen.
  const bool masked = ((screen ? r.tsw : r.tmw) >> layer) & 1;
  if (!masked && (L || R)) {
    int slot = -1;
    for (int s = 0; s < 2 && slot < 0; s++) {
      if (ppu->anchorBandY0[s][layer] <= line && line < ppu->anchorBandY1[s][layer])
        slot = s;
    }
    if (slot >= 0) {
      const int x0 = ppu->anchorBandX0[slot][layer], x1 = ppu->anchorBandX1[slot][layer];
      // Example with x0=200, x1=240 and L=R=32: x<168 reads column x+32, 168-199 and 240-271 are
      // transparent, 200-239 are unchanged, and x>=272 reads column x-32.
      if (0 < x0 && x0 < x1) {
        if (x < x0 - L)
          col = x + L;
        else if ((x >= x0 - L && x < x0) || (x >= x1 && x < x1 + R))
          return 0;
        else if (x >= x1 + R)
          col = x - R;
      }
    }
  }
  int ln = line;
  const int ms = r.mosaic >> 4;
  const bool mosaic = ((r.mosaic >> layer) & 1) && ms > 0;
  if (mosaic) {
    col -= floorMod(col, ms + 1);
    ln -= floorMod(line - ppu->mosaicStartLine, ms + 1);
  }
  const int H = r.hScroll[layer], V = r.vScroll[layer];
  const bool hires = mode == 5 || mode == 6;
  const bool big = (r.bgmode >> (4 + layer)) & 1;
  const bool wide = hires || big, tall = big;
  int u = col + H, v = ln + V;
  if (hires) {
    // A layer with its MOSAIC bit set takes the even column (and line) whatever the block size,
    // size 0 included.
    const bool mosaicBit = (r.mosaic >> layer) & 1;
    u = 2 * (col + H) + ((screen == 0 && !mosaicBit) ? 1 : 0);
    // With interlace the line doubles too, and fieldFlag picks the even or odd line.
    if (r.setini & 1)
      v = 2 * ln + (mosaicBit ? 0 : 1 - ppu->fieldFlag) + V;
  }
  if (mode == 2 || mode == 4 || mode == 6) {
    // W counts screen tile columns from the scroll's tile boundary, so column 0 never takes an
    // offset. For example, H=3 and u=19 give W=2, which reads entry column 1.
    const int W = mode == 6 ? (2 * (col + H)) / 16 - H / 8 : ((u & ~7) - (H & ~7)) / 8;
    if (W >= 1) {
      // Bit 13 marks an entry valid for BG1 and bit 14 for BG2.
      const uint16_t valid = (uint16_t)(0x2000 << layer);
      const uint16_t he = ppu_read_offset(ppu, W - 1, 0);
      if (mode == 4) {
        if (he & valid) {
          // Mode 4 has a single entry: bit 15 makes it vertical, otherwise it is horizontal.
          if (he & 0x8000)
            v = he + ln;
          else
            u = W * 8 + (he & 0x3F8) + (u & 7);
        }
      } else {
        const uint16_t ve = ppu_read_offset(ppu, W - 1, 1);
        if (he & valid)
          u = W * 8 + (he & 0x3F8) + (u & 7);
        if (ve & valid)
          v = ve + ln;
      }
    }
  }
  const uint16_t word =
      ppu->vram[ppu_tilemapAddress(r.bgsc[layer], tall ? v >> 4 : v >> 3, wide ? u >> 4 : u >> 3)];
  // A tile whose priority bit differs from this entry's is left for the other entry of the same
  // layer.
  if (((word >> 13) & 1) != prio)
    return 0;
  const bool hflip = word & 0x4000, vflip = word & 0x8000;
  uint32_t n = word & 0x3FF;
  // A 16-pixel tile reads the next character for its right half (or its left half when flipped),
  // and the character 16 on for its bottom half.
  if (wide && (((u & 8) != 0) != hflip))
    n += 1;
  if (tall && (((v & 8) != 0) != vflip))
    n += 16;
  n &= 0x3FF;
  const int rowIn = vflip ? 7 - (v & 7) : (v & 7);
  const uint8_t nba = layer < 2 ? r.bg12nba : r.bg34nba;
  const uint32_t base = (uint32_t)((layer & 1) ? nba >> 4 : nba & 15);
  // Each character takes depth*4 words (16 for 4bpp) and the base counts in 4096-word units. Its
  // rows are consecutive words, and each pair of bitplanes sits 8 words after the previous one.
  const uint32_t addr = (uint32_t)depth * n * 4 + base * 4096 + (uint32_t)rowIn;
  const int bit = hflip ? (u & 7) : 7 - (u & 7);
  int p = 0;
  for (int plane = 0; plane < depth; plane += 2) {
    // Character addresses wrap within the 32,768-word VRAM.
    const uint16_t w = ppu->vram[(addr + (uint32_t)plane * 4) & 0x7FFF];
    // The low byte of the word holds the even plane and the high byte the odd plane.
    p |= ((w >> bit) & 1) << plane;
    p |= ((w >> (bit + 8)) & 1) << (plane + 1);
  }
  if (!p)
    return 0;
  const int pal = (word >> 10) & 7;
  *palette = pal;
  // In mode 0 each layer owns 32 CGRAM entries; otherwise 4bpp palette 3 with pixel 5 gives index
  // 53. 8bpp uses the pixel directly.
  if (mode == 0)
    *index = p + (layer * 8 + pal) * 4;
  else if (depth == 8)
    *index = p;
  else
    *index = p + (pal << depth);
  return p;
}

// Builds a colour from the pixel's BBGGGRRR bits plus one palette bit per channel; i=0xFF with
// pal=0 gives red 28, green 28, blue 24.
uint16_t directColour(int i, int pal) {
  const int red = ((i & 7) << 2) | ((pal & 1) << 1);
  const int green = (((i >> 3) & 7) << 2) | (((pal >> 1) & 1) << 1);
  const int blue = (((i >> 6) & 3) << 3) | (((pal >> 2) & 1) << 2);
  return (uint16_t)(red | green << 5 | blue << 10);
}

}  // namespace

uint8_t ppu_window_contains(const Ppu *ppu, int layer, int x) {
  const PpuRegs &r = ppu->regs;
  const uint32_t selWord = r.w12sel | (r.w34sel << 8) | ((uint32_t)r.wobjsel << 16);
  // Nibble per layer: bits 1 and 3 enable windows 1 and 2, bits 0 and 2 invert them. Layers 0-3
  // come from W12SEL/W34SEL, and 4 and 5 from WOBJSEL.
  const unsigned sel = (selWord >> (4 * layer)) & 0xF;
  const bool en1 = sel & 2, en2 = sel & 8;
  if (!en1 && !en2)
    return 0;
  // Both edges are inside; a left edge past the right edge gives an empty window before inversion.
  const bool w1 = (r.wh[0] <= x && x <= r.wh[1]) != ((sel & 1) != 0);
  const bool w2 = (r.wh[2] <= x && x <= r.wh[3]) != ((sel & 4) != 0);
  if (en1 && !en2)
    return w1;
  if (en2 && !en1)
    return w2;
  // Two WBGLOG/WOBJLOG bits per layer choose OR, AND, XOR or XNOR of the two windows.
  switch (((r.wbglog | (r.wobjlog << 8)) >> (2 * layer)) & 3) {
    case 0: return w1 || w2;
    case 1: return w1 && w2;
    case 2: return w1 != w2;
    default: return w1 == w2;
  }
}

uint16_t ppu_read_offset(const Ppu *ppu, int column, int row) {
  const PpuRegs &r = ppu->regs;
  const int px = r.hScroll[2] + 8 * column, py = r.vScroll[2] + 8 * row;
  const bool big = r.bgmode & 0x40;
  // Entries come from BG3's tile map at BG3's scroll, with row 1 being the next tile row; BGMODE
  // bit 6 gives 16-pixel tiles.
  return ppu->vram[ppu_tilemapAddress(r.bgsc[2], big ? py >> 4 : py >> 3, big ? px >> 4 : px >> 3)];
}

int ppu_resolve_pixel(Ppu *ppu, int x, int line, int screen, uint8_t rgb[3]) {
  const PpuRegs &r = ppu->regs;
  const int idx = modeIndex(r);
  const uint8_t enabled = (screen ? r.ts : r.tm) & g_snes_ppu_dbg_layer_mask;
  const uint8_t masked = screen ? r.tsw : r.tmw;
  const bool m7 = idx == 7 || idx == 9;
  // Entries run front to back, so the first opaque pixel that is enabled and not windowed decides
  // the colour.
  for (int e = 0; e < layer_count_per_mode[idx]; e++) {
    const int layer = layers_per_mode[idx][e];
    const int prio = priorities_per_mode[idx][e];
    if (!((enabled >> layer) & 1))
      continue;
    if (((masked >> layer) & 1) && ppu_window_contains(ppu, layer, x))
      continue;
    if (layer == 4) {
      if (x < -kPpuMaxExtra || x >= 256 + kPpuMaxExtra)
        continue;
      const uint16_t key = ppu->objLine[x + kPpuLineOrigin];
      // Key bits 12-15 must equal prio*4+2, and a zero low byte is transparent.
      if ((key >> 12) != prio * 4 + 2 || !(key & 0xFF))
        continue;
      uint16_t c = ppu->cgram[key & 0xFF];
      // Only keys whose layer nibble is 4 or 6 take the extra object colour, and only where its
      // bit 15 is set.
      if (ppu->extraObjects && ppu->extraObjectCount && (key & 0xD00) == 0x400 &&
          (ppu->extraObjectColour[x + kPpuLineOrigin] & 0x8000))
        c = ppu->extraObjectColour[x + kPpuLineOrigin];
      setRgb(rgb, c);
      // CGRAM 192-255 holds sprite palettes 4-7.
      return (key & 0xFF) >= 192 ? kPpuPixelSpriteHigh : kPpuPixelSpriteLow;
    }
    const int depth = bit_depths_per_mode[idx][layer];
    int index = 0, pal = 0;
    if (m7) {
      const int p = mode7Pixel(ppu, layer, x);
      if (depth == 7) {
        // EXTBG: bit 7 is the priority and bits 0-6 the colour.
        if ((p >> 7) != prio || !(p & 0x7F))
          continue;
        index = p & 0x7F;
      } else {
        if (!p)
          continue;
        index = p;
      }
    } else if (!bgPixel(ppu, layer, prio, x, line, screen, depth, &index, &pal)) {
      continue;
    }
    // Direct colour applies only to 8bpp layers.
    if ((r.cgwsel & 1) && depth == 8)
      setRgb(rgb, directColour(index, pal));
    else
      setRgb(rgb, ppu->cgram[index & 0xFF]);
    return layer;
  }
  setRgb(rgb, ppu->cgram[0]);
  return kPpuPixelBackdrop;
}

void ppu_draw_whole_line_legacy(Ppu *ppu, int line) {
  if (!ppu->outputPixels)
    return;
  const PpuRegs &r = ppu->regs;
  // Each line's Mode 7 start is computed once, before any column, because mode7Pixel reads it.
  // Each product is masked with ~63 separately.
  if ((r.bgmode & 7) == 7) {
    const int A = r.m7matrix[kM7A], B = r.m7matrix[kM7B], C = r.m7matrix[kM7C],
              D = r.m7matrix[kM7D];
    const int X0 = sext13(r.m7matrix[kM7X]), Y0 = sext13(r.m7matrix[kM7Y]);
    const int h = clip10(sext13(r.m7matrix[kM7HScroll]) - X0);
    const int v = clip10(sext13(r.m7matrix[kM7VScroll]) - Y0);
    int y = line;
    const int s = r.mosaic >> 4;
    if ((r.mosaic & 1) && s > 0)
      y -= floorMod(y - ppu->mosaicStartLine, s + 1);
    if (r.m7sel & 2)
      y = 255 - y;
    ppu->m7StartX = ((A * h) & ~63) + ((B * y) & ~63) + ((B * v) & ~63) + (X0 << 8);
    ppu->m7StartY = ((C * h) & ~63) + ((D * y) & ~63) + ((D * v) & ~63) + (Y0 << 8);
  }
  // The row is offset by extraSpace, so x may run down to -extraLeft.
  uint32_t *out = (uint32_t *)(ppu->outputPixels + (size_t)(line - 1) * ppu->outputPitch) +
                  ppu->extraSpace;
  const int brightness = r.inidisp & 15;
  const bool blank = r.inidisp & 0x80;
  const uint8_t cgwsel = r.cgwsel, cgadsub = r.cgadsub;
  const int fixed[3] = {r.fixedColour & 31, (r.fixedColour >> 5) & 31, (r.fixedColour >> 10) & 31};
  for (int x = -ppu->extraLeft; x < 256 + ppu->extraRight; x++) {
    if (blank) {
      out[x] = 0;
      continue;
    }
    uint8_t mainRgb[3];
    const int l = ppu_resolve_pixel(ppu, x, line, 0, mainRgb);
    const bool cw = ppu_window_contains(ppu, kPpuWindowColour, x);
    int c[3] = {mainRgb[0], mainRgb[1], mainRgb[2]};
    // 0 never clips, 1 clips outside the colour window, 2 clips inside it, 3 always clips. The
    // region value below follows the same pattern with 0 meaning always and 3 never.
    const int clip = cgwsel >> 6;
    const bool clipped = clip == 3 || (clip == 1 && !cw) || (clip == 2 && cw);
    if (clipped)
      c[0] = c[1] = c[2] = 0;
    const int region = (cgwsel >> 4) & 3;
    const bool allowed = region == 0 || (region == 1 && cw) || (region == 2 && !cw);
    // l<=5 keeps kPpuPixelSpriteLow (6) out of colour math, and the backdrop (5) uses CGADSUB bit
    // 5.
    if (l <= 5 && ((cgadsub >> l) & 1) && allowed) {
      int op[3] = {fixed[0], fixed[1], fixed[2]};
      // The console does not halve where the main colour is clipped to black.
      bool halve = (cgadsub & 0x40) && !clipped;
      if (cgwsel & 2) {
        uint8_t subRgb[3];
        if (ppu_resolve_pixel(ppu, x, line, 1, subRgb) == kPpuPixelBackdrop) {
          halve = false;  // the fixed colour stands in for the sub backdrop, never halved
        } else {
          op[0] = subRgb[0], op[1] = subRgb[1], op[2] = subRgb[2];
        }
      }
      for (int i = 0; i < 3; i++) {
        // Adding 20 and 20 gives 40, which is halved to 20 or else clamped to 31.
        int v = (cgadsub & 0x80) ? c[i] - op[i] : c[i] + op[i];
        if (halve)
          v >>= 1;
        c[i] = v < 0 ? 0 : v > 31 ? 31 : v;
      }
    }
    uint32_t px = 0;
    for (int i = 0; i < 3; i++) {
      // Expands 5 bits to 8 (31 gives 255) and scales by brightness/15; c=16 gives 132, and at
      // brightness 8 that becomes 70.
      const int ch = ((c[i] << 3) | (c[i] >> 2)) * brightness / 15;
      px |= (uint32_t)ch << (16 - 8 * i);
    }
    out[x] = px;
  }
}
