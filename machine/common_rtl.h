// machine/common_rtl.h: the runtime library's machine-wide memories.
#pragma once
#include <cstdint>

// Work RAM: bank $7E at offset 0, bank $7F at 0x10000. Lent to the machine and the CPU state.
extern uint8_t g_ram[0x20000];
// The cartridge's battery RAM and its size (aliases of the cartridge's own; null / 0 when none).
extern uint8_t *g_sram;
extern int32_t g_sram_size;
// The cartridge's ROM buffer (null before a cartridge is loaded).
extern uint8_t *g_rom;
