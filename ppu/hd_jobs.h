// ppu/hd_jobs.h: the CPU renderers of Mode 7 above the console's resolution, and the record-level
// operations on HD frame records. The Mode 7 HD surface is a caller-owned buffer at scale 1-4 that
// the line drawer fills after every visible line; the region renderer draws any rectangle of a
// sealed HD frame record at scale 1-64 from the record alone (the reference for a GPU compositor).
#pragma once
#include <cstdint>

struct Ppu;
struct SnesHdFrame;

// Binds (or with null pixels unbinds) the Mode 7 HD surface: width 256..800 and even native
// columns, lines 1..240, scale 1..4, pixels and pitch multiples of 4, pitch >= width x scale x 4,
// bytes >= pitch x scale x lines. 0 and nothing changes on a bad argument.
uint8_t PpuBindMode7HdSurface(Ppu *ppu, uint32_t *pixels, uint64_t bytes, uint64_t pitch,
                              uint32_t width, uint32_t lines, uint32_t scale);
// Fills the surface rows of visible line `line` (called after each drawn line while bound).
void PpuDrawMode7HdLine(Ppu *ppu, int line);

// Renders [x, x + width) x [y, y + height) of a sealed frame enlarged `scale` times into out.
uint8_t SnesHdFrameRenderRegion(const SnesHdFrame *frame, uint32_t scale, uint32_t x, uint32_t y,
                                uint32_t width, uint32_t height, uint32_t *out, uint64_t outPitch);
uint8_t SnesHdFrameCopyLine(SnesHdFrame *dst, uint32_t dstLine, const SnesHdFrame *src,
                            uint32_t srcLine, uint32_t xOffset);
uint8_t SnesHdFrameCopyRows(SnesHdFrame *dst, uint32_t firstLine, const SnesHdFrame *src);
uint8_t SnesHdFrameSetOverlay(SnesHdFrame *frame, const uint32_t *src, uint64_t srcPitch);
uint8_t SnesHdFrameSetNative(SnesHdFrame *frame, const uint32_t *src, uint64_t srcPitch,
                             const uint8_t *tags, uint64_t tagPitch);
