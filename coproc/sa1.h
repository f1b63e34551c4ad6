// coproc/sa1.h: the SA-1 of SA-1 boards, reached through the cartridge.
#pragma once
#include <cstdint>

struct StateStream;
struct Sa1;

Sa1 *sa1_create(const uint8_t *rom, uint32_t romSize, uint8_t *bwram, uint32_t bwramSize);
void sa1_destroy(Sa1 *sa1);
void sa1_reset(Sa1 *sa1);
void sa1_saveload(Sa1 *sa1, StateStream *ss);
// Where the main CPU is on the bus (24-bit).
void sa1_set_cpu_bus_address(Sa1 *sa1, uint32_t address24);
void sa1_sync(Sa1 *sa1, uint64_t masterClock);
// The main CPU's cartridge space on an SA-1 board; a null record returns the open-bus value.
uint8_t sa1_cpu_read(Sa1 *sa1, uint8_t bank, uint16_t address, uint8_t openBus);
void sa1_cpu_write(Sa1 *sa1, uint8_t bank, uint16_t address, uint8_t value);
uint8_t *sa1_cpu_memory_ptr(Sa1 *sa1, uint8_t bank, uint16_t address);
uint8_t sa1_cpu_irq_pending(Sa1 *sa1);
