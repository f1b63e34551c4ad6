// title/host_contract.cpp: the title's answers to the runtime: the debug hooks and the
// interpreted-only rule, and the record through which the runtime, the machine and the PPU reach
// them.
#include "title/host_contract.h"
#include "host/sha256.h"
#include "machine/common_rtl.h"
#include "runtime/runtime_hooks.h"
#include "title/quirn_hooks.h"
#include "title/quirn_main.h"

void debug_on_block_enter(uint32_t, uint16_t, uint16_t, uint16_t) {}
void debug_on_wram_write_byte(uint32_t, uint8_t, uint8_t) {}
void debug_on_wram_write_word(uint32_t, uint16_t, uint16_t) {}

// Games 4 and 5 run interpreted throughout, and so does the shell while its state byte at
// $7E:00E0 is 7 or 8.
int quirn_keep_interpreted(void) {
  int game = quirn_combo_game(g_ram, sizeof(g_ram));
  if (game == 8 || game == 10) return 1;
  return game == 0 && (g_ram[0x00E0] == 7 || g_ram[0x00E0] == 8);
}

void quirn_install_runtime_hooks(void) {
  RuntimeHooks &h = g_runtime_hooks;
  h.keep_interpreted = quirn_keep_interpreted;
  h.block_enter = debug_on_block_enter;
  h.wram_write_byte = debug_on_wram_write_byte;
  h.wram_write_word = debug_on_wram_write_word;
  h.tile_layer_override = quirn_display_override_tile_layer;
  h.tile = quirn_display_tile;
  h.sha256 = sha256_compute;
}
