// ppu/ppu_raster.h: the frame's PPU register writes recorded with their beam line during the guest
// part of a frame and replayed line by line while the 224 visible lines are drawn afterwards.
#pragma once
#include <cstddef>
#include <cstdint>

struct Ppu;

enum { kPpuRasterFieldEntries = 4096 };

struct PpuRasterEntry {
  uint16_t line;     // relative line: 0 is beam line 225, 37 is line 0, 261 is line 224
  uint16_t address;  // $21xx or $420C
  uint8_t value;
};

struct PpuRasterField {
  uint8_t base[64];  // the register file when the field started
  uint8_t scrollLatch, scrollHLatch, mode7Latch;
  int32_t count;
  uint32_t dropped;  // writes refused because the field was full
  PpuRasterEntry entries[kPpuRasterFieldEntries];
};

// Beam line 0-261 to the relative line the recorder compares.
inline int ppu_rasterRelativeLine(int line) { return line < 225 ? line + 37 : line - 225; }

void ppu_rasterBegin(Ppu *ppu);
void ppu_rasterFieldBoundary(void);
void ppu_rasterReset(void);
void ppu_rasterRecord(uint16_t address, int line, uint8_t value);
void ppu_rasterRenderBegin(Ppu *ppu);
void ppu_rasterApplyLine(Ppu *ppu, int line);
int ppu_rasterTakeHdmaen(uint8_t *out);
void ppu_rasterRenderEnd(Ppu *ppu);
int ppu_rasterDebugDump(char *buffer, size_t size);
