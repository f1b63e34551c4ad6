// ppu/color_lut.h: display colour tables. A 32,768-entry table turns each BGR15 colour into the
// 0x00RRGGBB a chosen kind of television would show (gamma, black level, phosphor primaries).
#pragma once
#include <cstddef>
#include <cstdint>

// Table kinds: 0 raw (no table), 1 crt, 2 composite, 3 trinitron.
uint8_t snes_color_lut_kind_from_name(const char *name, uint8_t *out);
const char *snes_color_lut_kind_name(int kind);
int snes_color_lut_setup_kind(int kind);
int snes_color_lut_setup(void);
int snes_color_lut_active(void);
void snes_color_lut_map(const uint32_t *src, uint32_t *dst, size_t count);
