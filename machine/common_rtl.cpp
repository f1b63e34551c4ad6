#include "machine/common_rtl.h"

uint8_t g_ram[0x20000];
uint8_t *g_sram;
int32_t g_sram_size;
uint8_t *g_rom;
