// coproc/superfx_internal.h: what the pieces of the GSU model share: the core (superfx.cpp), its
// bus with the buffers, the instruction cache and the S-CPU's register window (superfx_bus.cpp),
// its plot unit with the pixel caches (superfx_plot.cpp), and the PC hooks, replays and enhancement
// modes (superfx_enhancement.cpp). The bus accesses and the clock step run on every instruction
// and every pixel: they are inline here, so that each piece's hot path keeps them inlined. Nothing
// outside these files includes it.
#pragma once
#include <cstdint>

#include "coproc/superfx.h"

inline SuperFxRegs &R(SuperFx *g) {
  return g->c.reg;
}

inline uint32_t clk(const SuperFx *g) {
  return g->c.reg.clsr ? 5 : 6;
}

// ---- the GSU bus and its buffers (the out-of-line part in superfx_bus.cpp) ----

inline uint8_t *ramAt(SuperFx *g, uint32_t offset) {
  return g->c.ram && g->c.ramSize ? g->c.ram + (offset & g->c.ramMask) : nullptr;
}

// The GSU's view of the cartridge: ROM in LoROM form in banks $00-$3F, linear in $40-$5F, RAM in
// $70-$71.
inline uint8_t busRead(SuperFx *g, uint32_t a) {
  uint8_t bank = (a >> 16) & 0xFF;
  if (bank <= 0x5F) {
    if (!g->c.rom || !g->c.romSize)
      return 0;
    uint32_t off = bank <= 0x3F ? (((a >> 1) & 0x1F8000) | (a & 0x7FFF)) : a;
    return g->c.rom[off & g->c.romMask];
  }
  if (bank == 0x70 || bank == 0x71) {
    uint8_t *p = ramAt(g, a & 0x1FFFF);
    return p ? *p : 0;
  }
  return 0;
}

inline void busWriteRam(SuperFx *g, uint32_t a, uint8_t v) {
  uint8_t bank = (a >> 16) & 0xFF;
  if (bank == 0x70 || bank == 0x71)
    if (uint8_t *p = ramAt(g, a & 0x1FFFF))
      *p = v;
}

inline void stepClocks(SuperFx *g, uint32_t n) {
  SuperFxRegs &r = R(g);
  if (r.romDelay) {
    uint32_t d = n < r.romDelay ? n : r.romDelay;
    r.romDelay -= d;
    if (!r.romDelay) {
      r.sfr &= ~kGsuR;
      r.romBuffer = busRead(g, (uint32_t)r.rombr << 16 | r.r[14].value);
    }
  }
  if (r.ramDelay) {
    uint32_t d = n < r.ramDelay ? n : r.ramDelay;
    r.ramDelay -= d;
    if (!r.ramDelay)
      busWriteRam(g, (uint32_t)(0x70 + r.rambr) << 16 | r.ramBufferAddress, r.ramBuffer);
  }
  r.budget -= n;
}

inline void waitRom(SuperFx *g) {
  if (R(g).romDelay)
    stepClocks(g, R(g).romDelay);
}

inline void waitRam(SuperFx *g) {
  if (R(g).ramDelay)
    stepClocks(g, R(g).ramDelay);
}

void scheduleRomFetch(SuperFx *g);
void ramBufferWrite(SuperFx *g, uint16_t address, uint8_t v);
uint8_t ramRead(SuperFx *g, uint16_t address);
void storeWord(SuperFx *g, uint16_t address, uint16_t v);
uint16_t loadWord(SuperFx *g, uint16_t address);
void invalidateCache(SuperFx *g);

// ---- plotting (superfx_plot.cpp) ----

inline int bitsPerPixel(const SuperFxRegs &r) {
  switch (r.scmr & 3) {
    case 0: return 2;
    case 3: return 8;
    default: return 4;
  }
}

uint32_t pixelRowAddress(uint8_t scbr, uint8_t scmr, uint8_t por, uint8_t x, uint8_t y);

inline uint32_t planeOffset(int i) {
  return (uint32_t)(i & 1) + (uint32_t)(i >> 1) * 16;
}

void flushPixels(SuperFx *g, SuperFxPixelCache &e);

inline bool transparent(const SuperFxRegs &r, int bpp) {
  if (r.por & 0x01)
    return false;
  if (bpp != 8)
    return (r.colr & 0x0F) == 0;
  return (r.por & 0x08) ? (r.colr & 0x0F) == 0 : r.colr == 0;
}

void plot(SuperFx *g);
uint16_t rpix(SuperFx *g);

// ---- the core (superfx.cpp) ----

void runOne(SuperFx *g);
void startJob(SuperFx *g);

// ---- PC hooks, replays and enhancement modes (superfx_enhancement.cpp) ----

void prepareReplayCore(SuperFxCore &core, uint8_t *ram);
void runCompanion(SuperFx *g);
void widescreenPlot(SuperFx *g, uint8_t x, uint8_t y);
uint8_t widescreenRead(SuperFx *g, uint8_t x, uint8_t y);
bool renderWidescreenFrame(SuperFx *g);
void freeWidescreen(SuperFx *g);
void clearWidescreenState(SuperFxCore &c);
