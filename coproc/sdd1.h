// coproc/sdd1.h: the S-DD1 decompressor and memory controller, reached through the cartridge.
#pragma once
#include <cstdint>

struct StateStream;
struct Sdd1;

Sdd1 *sdd1_create(const uint8_t *rom, uint32_t romSize, uint8_t *sram, uint32_t sramSize);
void sdd1_destroy(Sdd1 *sdd1);
void sdd1_reset(Sdd1 *sdd1);
void sdd1_saveload(Sdd1 *sdd1, StateStream *ss);
// The chip has no clock of its own.
void sdd1_sync(void);
// Registers $4800-$4807 by the address's low four bits.
uint8_t sdd1_read(Sdd1 *sdd1, uint16_t address);
void sdd1_write(Sdd1 *sdd1, uint16_t address, uint8_t value);
// True with a byte when a decompression stream answers the 24-bit address.
bool sdd1_cpu_read(Sdd1 *sdd1, uint32_t address24, uint8_t *out);
// Banks $C0-$FF through the bank registers.
uint8_t sdd1_mmc_read(Sdd1 *sdd1, uint32_t address24);
int32_t sdd1_mmc_offset(Sdd1 *sdd1, uint32_t address24);
// ROM offset of $8000-$FFFF in banks $00-$BF, -1 when not mapped this way.
int32_t sdd1_lorom_window_offset(Sdd1 *sdd1, uint8_t bank, uint16_t address);
void sdd1_dma_channel_write(Sdd1 *sdd1, uint16_t address, uint8_t value);
// Size 0 means 65,536.
void sdd1_dma_init(Sdd1 *sdd1, int channel, uint32_t source24, uint32_t size);
bool sdd1_dma_active(Sdd1 *sdd1, int channel);
uint8_t sdd1_dma_get_byte(Sdd1 *sdd1, int channel);
