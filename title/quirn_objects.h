// title/quirn_objects.h: enemies beyond the picture edge. Sprites the game already placed past an
// edge are hinted to the PPU so it draws them in the side column; enemies the game has not yet
// spawned are drawn from its own sprite graphics in VRAM as extra objects.
#pragma once
#include <cstddef>
#include <cstdint>

struct Ppu;
struct PpuExtraObject;

// One look-ahead enemy of games 1 and 2.
struct QuirnLookaheadItem {
  uint16_t x;  // level x
  uint8_t y;
  uint8_t type;
  uint8_t offset;  // list offset of its record
};

// Game-5 piece builder.
struct QuirnQorBuilder {
  Ppu *ppu;
  const uint8_t *rom;
  int32_t limit;  // pieces are drawn left of this x
  int32_t count;  // 0..64
  uint8_t live;   // 1 while live sprites are processed
  uint8_t hints[16];
};

// Games 1 and 2.
int quirn_objects_publish(Ppu *ppu, const uint8_t *wram, const uint8_t *rom, uint64_t romSize, int32_t leftExtra,
                          int32_t rightExtra);
void quirn_objects_vux1_clear(Ppu *ppu);
int quirn_objects_vux1_prepare(Ppu *ppu, const uint8_t *rom, uint64_t romSize, const uint8_t *wram, size_t wramSize,
                               int32_t limit);
int quirn_objects_vux1_lookahead(const uint8_t *rom, uint64_t romSize, const uint8_t *wram, size_t wramSize,
                                 int32_t fromX, int32_t toX, QuirnLookaheadItem *items, int capacity);
// Game 4.
int quirn_objects_vux3_publish(Ppu *ppu, const uint8_t *wram, const uint8_t *rom, uint64_t romSize,
                               int32_t rightExtra);
int vux3_add_bollet(Ppu *ppu, const uint8_t *pairs, int frame, int32_t x, int32_t y, int32_t limit, int index);
// Game 5.
int quirn_objects_qor_publish(Ppu *ppu, const uint8_t *wram, const uint8_t *rom, uint64_t romSize,
                              int32_t rightExtra);
void qor_preview_sprite(QuirnQorBuilder *b, int number, int32_t x, int32_t y, int state, int facing,
                        uint8_t attributeBase, int slotBase);
void qor_piece(QuirnQorBuilder *b, int32_t x, int32_t y, uint8_t tile, uint8_t attributes, int slot);

// One 8 x 8 sprite tile into a 16-pixel-wide BGR15 block (bit 15 opaque; colour c of sprite
// palette p is CGRAM 128 + 16p + c).
void quirn_objects_draw_tile(const Ppu *ppu, uint16_t *dst, uint8_t tile, int nameTable, int palette, bool hflip,
                             bool vflip);
// The records and pixel blocks last handed to the PPU (for inspection).
const PpuExtraObject *quirn_objects_records(int *count);
// The game-5 builder's records (the first `count` of a builder are its pieces).
const PpuExtraObject *quirn_objects_qor_records(void);
