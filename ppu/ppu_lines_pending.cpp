// ppu/ppu_lines_pending.cpp: the line jobs until the per-line renderer lands. They keep the
// write-log line stamp and the frame-start flags the guest can read ($213E, $213F) and draw nothing.
#include "ppu/ppu.h"

void PpuRunLineJob(Ppu *ppu, int line, int draw, int stamp) {
  if (stamp)
    ppu_wlog_stampLine(line);
  if (line == 0) {
    ppu->fieldFlag ^= 1;
    ppu->mosaicStartLine = 1;
    ppu->timeOver = ppu->rangeOver = 0;
    return;
  }
  PpuDrawVisibleLine(ppu, line, draw, stamp);
}

void PpuDrawVisibleLine(Ppu *, int, int, int) {}

void ppu_runLine(Ppu *ppu, int line) { PpuRunLineJob(ppu, line, 1, 1); }

void ppu_runLineState(Ppu *ppu, int line) { PpuRunLineJob(ppu, line, 0, 1); }

void ppu_drawCapturedLine(Ppu *ppu, int line, int draw) { PpuRunLineJob(ppu, line, draw, 0); }

void PpuDrawDetachedLine(Ppu *, int) {}
