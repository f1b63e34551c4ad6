// runtime/runtime_hooks.h: what the runtime, the machine bus and the PPU ask of the title and the
// host while the guest runs: the title's veto on compiled routines, its debug hooks, the tiles it
// supplies beyond the 256-column picture, and the host's SHA-256. The runtime owns the record; the
// title fills it at start-up (quirn_install_runtime_hooks, before the host runs). An empty slot
// vetoes nothing, watches nothing and supplies no tile; without a hash the callers see no digest.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct Ppu;

struct RuntimeHooks {
  // Non-zero while the title refuses every compiled routine (asked at every dispatch lookup).
  int (*keep_interpreted)(void);
  // Before every interpreted instruction; the hook may change the CPU state, which the caller reloads.
  void (*block_enter)(uint32_t pc24, uint16_t a, uint16_t x, uint16_t y);
  // After a work-RAM byte store (offset 0..0x1FFFF), and after a 16-bit store within one bank.
  void (*wram_write_byte)(uint32_t offset, uint8_t oldValue, uint8_t newValue);
  void (*wram_write_word)(uint32_t offset, uint16_t oldValue, uint16_t newValue);
  // Whether the title supplies the tiles of background layer 0-3 beyond the picture, and the
  // tilemap word for screen column x (outside 0..255) at layer row v, or -1 for none.
  uint8_t (*tile_layer_override)(int layer);
  int32_t (*tile)(Ppu *ppu, int layer, int x, int v);
  // SHA-256 of a buffer.
  uint8_t *(*sha256)(const void *data, size_t length, uint8_t out[32]);
};

extern RuntimeHooks g_runtime_hooks;

inline int runtime_hook_keep_interpreted(void) {
  return g_runtime_hooks.keep_interpreted ? g_runtime_hooks.keep_interpreted() : 0;
}
inline void runtime_hook_block_enter(uint32_t pc24, uint16_t a, uint16_t x, uint16_t y) {
  if (g_runtime_hooks.block_enter) g_runtime_hooks.block_enter(pc24, a, x, y);
}
inline void runtime_hook_wram_write_byte(uint32_t offset, uint8_t oldValue, uint8_t newValue) {
  if (g_runtime_hooks.wram_write_byte) g_runtime_hooks.wram_write_byte(offset, oldValue, newValue);
}
inline void runtime_hook_wram_write_word(uint32_t offset, uint16_t oldValue, uint16_t newValue) {
  if (g_runtime_hooks.wram_write_word) g_runtime_hooks.wram_write_word(offset, oldValue, newValue);
}
inline uint8_t runtime_hook_tile_layer_override(int layer) {
  return g_runtime_hooks.tile_layer_override ? g_runtime_hooks.tile_layer_override(layer) : 0;
}
inline int32_t runtime_hook_tile(Ppu *ppu, int layer, int x, int v) {
  return g_runtime_hooks.tile ? g_runtime_hooks.tile(ppu, layer, x, v) : -1;
}
// False, with a zeroed digest, when no hash is installed.
inline bool runtime_hook_sha256(const void *data, size_t length, uint8_t out[32]) {
  if (!g_runtime_hooks.sha256) {
    memset(out, 0, 32);
    return false;
  }
  g_runtime_hooks.sha256(data, length, out);
  return true;
}
