// coproc/superfx.h: the Super FX (GSU) of Super FX boards, reached through the cartridge.
#pragma once
#include <cstdint>

struct StateStream;
struct SuperFx;

// Binds the cartridge's ROM and Game Pak RAM; null when the chip cannot be made.
SuperFx *superfx_create(const uint8_t *rom, uint32_t romSize, uint8_t *ram, uint32_t ramSize);
void superfx_destroy(SuperFx *gsu);
void superfx_reset(SuperFx *gsu);
void superfx_saveload(SuperFx *gsu, StateStream *ss);
// Runs the GSU up to the given master clock.
void superfx_sync(SuperFx *gsu, uint64_t masterClock);
// The register window $3000-$32FF.
uint8_t superfx_cpu_read_io(SuperFx *gsu, uint16_t address);
void superfx_cpu_write_io(SuperFx *gsu, uint16_t address, uint8_t value);
uint8_t superfx_cpu_read_ram(SuperFx *gsu, uint32_t offset, uint8_t openBus);
void superfx_cpu_write_ram(SuperFx *gsu, uint32_t offset, uint8_t value);
uint8_t superfx_cpu_read_rom(SuperFx *gsu, uint32_t offset, uint8_t openBus);
// The GSU's IRQ output towards the S-CPU; 0 for a null record.
uint8_t superfx_irq_line(const SuperFx *gsu);
