// ppu/ws_shadow.h: the world shadow tilemap, the memory of every tilemap word a side-scrolling game
// wrote, at its place in the level (4096 x 512 world tiles), for up to two BG layers. The side
// columns take from it the tiles that VRAM no longer (or not yet) holds. A title enables a layer
// for a frame (WsShadowSetWorld or WsShadowSetPeriodicFold) and then calls WsShadowFrame once,
// before the frame is drawn; without that every lookup passes the tilemap word through.
//
// Layers are 0 and 1 (the BG layer numbers the drawers pass); other indices are ignored. x and y
// of the world operations are world tile coordinates.
#pragma once
#include <cstdint>

struct Ppu;

enum {
  kWsWorldColumns = 4096,
  kWsWorldRows = 512,
  kWsStatCount = 12,
};

// Counters per layer, in this order.
enum {
  kWsStatWestHit, kWsStatWestMiss, kWsStatEastHit, kWsStatEastMiss, kWsStatPrefill,
  kWsStatPrefillOverwrite, kWsStatWestPeriodic, kWsStatEastPeriodic, kWsStatWestBlank,
  kWsStatEastBlank, kWsStatWestPass, kWsStatEastPass,
};

void WsShadowSetWorld(int layer, int32_t worldX, int32_t worldY);
void WsShadowSetScroll(int layer, int32_t x, int32_t y);
void WsShadowSetPeriodicFold(int layer);
void WsShadowSetBlankTile(int layer, uint32_t word);
void WsShadowSetRetainHistory(int layer, int on);
void WsShadowSetCaptureCols(int layer, int32_t columns);
void WsShadowSetRejectEastEcho(int layer, int on);
void WsShadowSetWestKeep(int layer, int32_t columns);
void WsShadowSetEastKeep(int layer, int32_t columns);
void WsShadowSetRespectGameWrites(int layer, int32_t frames);
void WsShadowReset(void);

uint8_t WsShadowLookupWorldTile(int layer, int x, int y, uint16_t *out);
// 0 not valid, 1 valid from the game, 2 valid and prefilled; the word into out.
int WsShadowDebugCell(int layer, int x, int y, uint16_t *out);
void WsShadowPrefillTile(int layer, int x, int y, uint16_t word);
void WsShadowForceTile(int layer, int x, int y, uint16_t word);
void WsShadowForceWestViewportTile(int layer, int x, int y, uint16_t word);
void WsShadowPrefillWestViewportTile(int layer, int x, int y, uint16_t word);
void WsShadowInvalidateTile(int layer, int x, int y);
void WsShadowExtendEdges(int layer);
void WsShadowExtendSolidEdges(int layer);
void WsShadowContinueSeam(int layer);
void WsShadowGetMarginStats(int layer, uint64_t out[kWsStatCount]);

uint8_t WsShadowLayerActive(int layer);
int WsShadowWorldX(int layer);
int WsShadowWorldY(int layer);
int WsShadowScrollX(int layer);
int WsShadowScrollY(int layer);
int WsShadowPresentWorldY(int layer);

// The VRAM data port's hook, after every word written.
void WsShadowOnVramWrite(uint16_t wordAddress, uint16_t word);
// The drawers' per-tile lookup: x the screen column of the tile's first pixel, y the line plus the
// layer's V scroll; returns the tile word to draw.
uint16_t WsShadowTile(int layer, int x, int y, int hscroll, uint16_t tilemapAddress, uint16_t word);
// Once per frame, after the enable requests and before drawing.
void WsShadowFrame(Ppu *ppu);

// The alignment score of two captures (32 entries per row) whose world columns overlap by at least
// 4: 2 per cell where both are non-blank and equal, 1 where both are non-blank and differ; -1 when
// fewer than 16 cells count. cellsOut (may be null) gets the cells counted.
int ScoreLiveViewportDy(const uint16_t *prevWords, const uint8_t *prevFlags, int prevColumns,
                        int prevRows, int prevX, const uint16_t *liveWords,
                        const uint8_t *liveFlags, int liveColumns, int rowsTried, int liveX,
                        int rowOffset, int *cellsOut);
