// ppu/ws_shadow.h: the world shadow tilemap, the memory of every tilemap word a side-scrolling game
// wrote, at its place in the level, from which the side columns take the tiles VRAM no longer holds.
// This build keeps no memory yet: no layer is ever active and every tile passes through.
#pragma once
#include <cstdint>

struct Ppu;

// The VRAM data port's hook, after every word written.
void WsShadowOnVramWrite(uint16_t wordAddress, uint16_t word);
uint8_t WsShadowLayerActive(int layer);
uint16_t WsShadowTile(int layer, int x, int y, int hscroll, uint16_t tilemapAddress, uint16_t word);
void WsShadowReset(void);
void WsShadowFrame(Ppu *ppu);
