// title/host_contract.cpp: the title's answers to the runtime and the PPU. The running-game
// detection and the side-column sources are not in yet, so every routine may run compiled and the
// title supplies no tiles beyond the picture.
#include "title/host_contract.h"
#include "title/quirn_hooks.h"

void debug_on_block_enter(uint32_t, uint16_t, uint16_t, uint16_t) {}
void debug_on_wram_write_byte(uint32_t, uint8_t, uint8_t) {}
void debug_on_wram_write_word(uint32_t, uint16_t, uint16_t) {}

int quirn_keep_interpreted(void) { return 0; }

uint8_t quirn_display_override_tile_layer(int) { return 0; }
int32_t quirn_display_tile(Ppu *, int, int, int) { return -1; }
