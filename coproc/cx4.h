// coproc/cx4.h: the Cx4 of Cx4 boards, reached through the cartridge.
#pragma once
#include <cstdint>

struct StateStream;
struct Cx4;

Cx4 *cx4_create(const uint8_t *rom, uint32_t romSize, uint8_t *sram, uint32_t sramSize);
// Builds the data ROM; a null path takes the default place.
void cx4_load_firmware(Cx4 *cx4, const char *path);
void cx4_destroy(Cx4 *cx4);
void cx4_reset(Cx4 *cx4);
void cx4_saveload(Cx4 *cx4, StateStream *ss);
void cx4_sync(Cx4 *cx4, uint64_t masterClock);
// $6000-$6BFF/$7000-$7BFF data RAM, $6C00-$6FFF/$7C00-$7FFF registers; 0 elsewhere.
uint8_t cx4_read(Cx4 *cx4, uint16_t address);
void cx4_write(Cx4 *cx4, uint16_t address, uint8_t value);
uint8_t *cx4_ram_ptr(Cx4 *cx4, uint16_t address);
int cx4_owns_bus(Cx4 *cx4);
uint8_t cx4_read_vector_override(Cx4 *cx4, uint16_t address);
uint8_t cx4_irq_pending(Cx4 *cx4);
// The chip's 8-byte clock position.
void cx4_saveload_clock(Cx4 *cx4, StateStream *ss);
