// ppu/ws_shadow.cpp: the world shadow tilemap, inactive for this title. No layer is ever made active, so
// the VRAM hook stores nothing and every tile lookup returns the tilemap word it was given.
#include "ppu/ws_shadow.h"

void WsShadowOnVramWrite(uint16_t, uint16_t) {}

uint8_t WsShadowLayerActive(int) { return 0; }

uint16_t WsShadowTile(int, int, int, int, uint16_t, uint16_t word) { return word; }

void WsShadowReset(void) {}

void WsShadowFrame(Ppu *) {}
