// ppu/ppu_lines.h: the per-line renderer's top: the per-mode dispatch of the background drawers and
// sprites, the standard Mode 7 layer, the brightness and mosaic tables, and the compositor that
// turns the main and sub screen key rows into 0x00RRGGBB pixels with windows, colour math and
// brightness. The line jobs themselves are declared with the record in ppu/ppu.h.
#pragma once
#include <cstdint>

struct Ppu;
struct PpuRegs;

// Whether a line in this register state goes to the legacy per-pixel renderer even with the line
// renderer selected: BG modes 4-6, Mode 7 EXTBG and direct colour.
bool ppu_lineNeedsLegacy(const PpuRegs &r);

// Draws one screen's layers and sprites of a line into bgLine[screen] (filled beforehand).
void PpuDrawBackgrounds(Ppu *ppu, int line, int screen);
// Standard Mode 7 BG1 of a line into row (pixels stored as 0x5000 + colour without comparing).
void PpuDrawMode7(Ppu *ppu, uint16_t *row, int line, int screen);
// Composes bgLine[0] (and bgLine[1] when subDrawn) into output row line - 1.
void PpuComposeLine(Ppu *ppu, int line, int subDrawn);
// Rebuild the tables when their inputs changed (INIDISP brightness, MOSAIC size).
void PpuUpdateColourTable(Ppu *ppu);
void PpuUpdateMosaicTable(Ppu *ppu);
