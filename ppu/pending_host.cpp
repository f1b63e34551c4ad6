// temporary until the widescreen setters land
// ppu/pending_host.cpp: the per-side extra width the host sets before each frame.
#include "ppu/ppu.h"

void PpuSetExtraSpace(Ppu *ppu, uint32_t extra) {
  uint16_t e = (uint16_t)(extra & 0xFFFF);
  if (e > kPpuMaxExtra) e = kPpuMaxExtra;
  ppu->extraSpace = e;
  ppu->extraLeft = e;
  ppu->extraRight = e;
}
