// coproc/cx4.cpp: no board this program runs carries a Cx4, so no record is ever made; every
// operation accepts the null record and answers as an absent chip.
#include "coproc/cx4.h"

Cx4 *cx4_create(const uint8_t *, uint32_t, uint8_t *, uint32_t) { return nullptr; }
void cx4_load_firmware(Cx4 *, const char *) {}
void cx4_destroy(Cx4 *) {}
void cx4_reset(Cx4 *) {}
void cx4_saveload(Cx4 *, StateStream *) {}
void cx4_sync(Cx4 *, uint64_t) {}
uint8_t cx4_read(Cx4 *, uint16_t) { return 0; }
void cx4_write(Cx4 *, uint16_t, uint8_t) {}
uint8_t *cx4_ram_ptr(Cx4 *, uint16_t) { return nullptr; }
int cx4_owns_bus(Cx4 *) { return 0; }
uint8_t cx4_read_vector_override(Cx4 *, uint16_t) { return 0; }
uint8_t cx4_irq_pending(Cx4 *) { return 0; }
void cx4_saveload_clock(Cx4 *, StateStream *) {}
