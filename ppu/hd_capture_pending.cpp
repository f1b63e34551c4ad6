// ppu/hd_capture_pending.cpp: the HD capture services the PPU's life cycle calls, until the HD
// frame capture lands. No capture can be bound yet, so there is nothing to release.
#include "ppu/ppu.h"

void SnesHdCaptureReset(SnesHdCapture *) {}

uint8_t SnesHdCaptureBind(SnesHdCapture *, Ppu *ppu, uint32_t) {
  if (ppu)
    return 0;
  return 1;
}
