// title/quirn_qor_terrain.h: side columns of games 4 and 5 rebuilt from their level maps. Both
// games keep the level as 16 x 16 blocks in work RAM and build each 8 x 8 BG1 tile from ROM
// tables; the same lookup gives the tiles beyond the picture. Each frame the reconstruction is
// first proven against what the game drew in VRAM.
#pragma once
#include <cstddef>
#include <cstdint>

struct Ppu;

// Game 4.
bool quirn_vux3_terrain_scene(const Ppu *ppu, const uint8_t *wram);
// The low byte is 1 when the frame's terrain is accepted with that side width.
uint32_t quirn_vux3_terrain_prepare(const Ppu *ppu, const uint8_t *wram, const uint8_t *rom, uint64_t romSize,
                                    int32_t width);
int32_t quirn_vux3_terrain_tile(const Ppu *ppu, int layer, int x, int y);

// Game 5.
bool quirn_qor_terrain_scene(const Ppu *ppu, const uint8_t *wram);
bool quirn_qor_terrain_prepare(const Ppu *ppu, const uint8_t *wram, const uint8_t *rom, uint64_t romSize,
                               int32_t width);
// The block lookup: the BG1 (layer 0) or BG2 (layer 1) tile word at level position (x, y).
bool quirn_qor_terrain_tile(const uint8_t *wram, size_t wramSize, const uint8_t *rom, uint64_t romSize, int layer,
                            int32_t x, int32_t y, uint16_t *out);
int32_t quirn_qor_terrain_render_tile(const Ppu *ppu, int layer, int x, int y);
