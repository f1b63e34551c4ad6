// coproc/sa1.cpp: no board this program runs carries an SA-1, so no record is ever made; every
// operation accepts the null record and answers as an absent chip.
#include "coproc/sa1.h"

Sa1 *sa1_create(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return nullptr; }
void sa1_destroy(Sa1 *) {}
void sa1_reset(Sa1 *) {}
void sa1_saveload(Sa1 *, StateStream *) {}
void sa1_set_cpu_bus_address(Sa1 *, uint32_t) {}
void sa1_sync(Sa1 *, uint64_t) {}
uint8_t sa1_cpu_read(Sa1 *, uint8_t, uint16_t, uint8_t openBus) { return openBus; }
void sa1_cpu_write(Sa1 *, uint8_t, uint16_t, uint8_t) {}
uint8_t *sa1_cpu_memory_ptr(Sa1 *, uint8_t, uint16_t) { return nullptr; }
uint8_t sa1_cpu_irq_pending(Sa1 *) { return 0; }
