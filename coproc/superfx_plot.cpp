// coproc/superfx_plot.cpp: the GSU's plot unit: PLOT and RPIX on the three bitmap layouts, through
// the two-entry pixel cache that collects a row of 8 pixels before it is written to RAM.
#include <cstring>

#include "coproc/superfx.h"
#include "coproc/superfx_internal.h"

// The byte address of plane 0 of the row of pixel (x, y); planes follow at +1, +16, +17, ...
uint32_t pixelRowAddress(uint8_t scbr, uint8_t scmr, uint8_t por, uint8_t x, uint8_t y) {
  // rowPair times 8 is the byte size of an 8x8 tile: 16 bytes at 2 bpp, 32 at 4 bpp and 64 at 8
  // bpp. The height code comes from SCMR bits 5 and 2.
  int depth = scmr & 3;
  uint32_t rowPair = depth == 0 ? 2 : depth == 3 ? 8 : 4;
  int height = ((scmr >> 5) & 1) << 1 | ((scmr >> 2) & 1);
  uint32_t t;
  if (height == 3 || (por & 0x10))
    t = ((uint32_t)(y >> 3) << 4 & 0xFF) | ((x >> 3) & 15) | (uint32_t)(x >> 7) << 8 | (uint32_t)(y >> 7) << 9;
  else
    t = (y >> 3) + (uint32_t)(x >> 3) * (height == 0 ? 16 : height == 1 ? 20 : 24);
  return 0x700000 + (uint32_t)scbr * 1024 + t * rowPair * 8 + (y & 7) * 2;
}

// Pixel slot k becomes bit k of each plane byte, so slot 7 is the leftmost pixel.
void flushPixels(SuperFx *g, SuperFxPixelCache &e) {
  if (!e.pending)
    return;
  SuperFxRegs &r = R(g);
  uint8_t y = (uint8_t)(e.key >> 5);
  uint8_t x = (uint8_t)((e.key & 0x1F) << 3);
  uint32_t base = pixelRowAddress(r.scbr, r.scmr, r.por, x, y);
  int planes = bitsPerPixel(r);
  for (int i = 0; i < planes; i++) {
    uint8_t plane = 0;
    for (int px = 0; px < 8; px++)
      plane |= ((e.px[7 - px] >> i) & 1) << (7 - px);
    uint32_t a = base + planeOffset(i);
    // A partly filled row is merged into the existing byte with a read-modify-write, which costs
    // one more clock step per plane than a full row.
    if (e.pending != 0xFF) {
      stepClocks(g, clk(g));
      uint8_t old = busRead(g, a);
      uint8_t mask = 0;
      for (int px = 0; px < 8; px++)
        if (e.pending >> (7 - px) & 1)
          mask |= 0x80 >> px;
      plane = (uint8_t)((old & ~mask) | (plane & mask));
    }
    stepClocks(g, clk(g));
    busWriteRam(g, a, plane);
  }
  e.pending = 0;
}

// In the widescreen replay the pixel goes to the host buffer. Otherwise it is collected by 8-pixel
// row. Either way, and for a transparent pixel too, R1 advances.
void plot(SuperFx *g) {
  SuperFxRegs &r = R(g);
  uint8_t x = (uint8_t)r.r[1].value, y = (uint8_t)r.r[2].value;
  if (g->c.wsPlot && g->c.mode == 1) {
    widescreenPlot(g, x, y);
    r.r[1].value++;
    return;
  }
  int bpp = bitsPerPixel(r);
  if (!transparent(r, bpp)) {
    uint8_t c = r.colr;
    if ((r.por & 0x02) && bpp != 8)
      c = ((x ^ y) & 1) ? (r.colr >> 4) : (r.colr & 0x0F);
    // For example, x = 20 and y = 10 give key 10*32 + 2 = 322 and slot 7 - 4 = 3.
    uint16_t key = (uint16_t)(y << 5 | ((x >> 3) & 0x1F));
    int slot = 7 - (x & 7);
    if (r.primary.key == key) {
      r.primary.px[slot] = c;
      r.primary.pending |= 1 << slot;
      // A full row moves to the secondary entry, flushing what was there, so it is written without
      // a read.
      if (r.primary.pending == 0xFF) {
        flushPixels(g, r.secondary);
        r.secondary = r.primary;
        r.primary.pending = 0;
      }
    } else {
      flushPixels(g, r.secondary);
      r.secondary = r.primary;
      r.primary.key = key;
      r.primary.pending = (uint8_t)(1 << slot);
      memset(r.primary.px, 0, sizeof r.primary.px);
      r.primary.px[slot] = c;
    }
  }
  r.r[1].value++;
}

uint16_t rpix(SuperFx *g) {
  SuperFxRegs &r = R(g);
  uint8_t x = (uint8_t)r.r[1].value, y = (uint8_t)r.r[2].value;
  if (g->c.wsPlot && g->c.mode == 1)
    return widescreenRead(g, x, y);
  // Both cache entries are written out first, so the read sees every earlier PLOT.
  flushPixels(g, r.secondary);
  flushPixels(g, r.primary);
  uint32_t base = pixelRowAddress(r.scbr, r.scmr, r.por, x, y);
  int planes = bitsPerPixel(r);
  uint16_t v = 0;
  for (int i = 0; i < planes; i++) {
    stepClocks(g, clk(g));
    uint8_t plane = busRead(g, base + planeOffset(i));
    v |= ((plane >> (7 - (x & 7))) & 1) << i;
  }
  return v;
}
