// coproc/superfx.cpp: no board this program runs carries a Super FX, so no record is ever made;
// every operation accepts the null record and answers as an absent chip.
#include "coproc/superfx.h"

SuperFx *superfx_create(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return nullptr; }
void superfx_destroy(SuperFx *) {}
void superfx_reset(SuperFx *) {}
void superfx_saveload(SuperFx *, StateStream *) {}
void superfx_sync(SuperFx *, uint64_t) {}
uint8_t superfx_cpu_read_io(SuperFx *, uint16_t) { return 0; }
void superfx_cpu_write_io(SuperFx *, uint16_t, uint8_t) {}
uint8_t superfx_cpu_read_ram(SuperFx *, uint32_t, uint8_t openBus) { return openBus; }
void superfx_cpu_write_ram(SuperFx *, uint32_t, uint8_t) {}
uint8_t superfx_cpu_read_rom(SuperFx *, uint32_t, uint8_t openBus) { return openBus; }
uint8_t superfx_irq_line(const SuperFx *) { return 0; }
