// coproc/dsp1.cpp: no board this program runs carries a DSP-1, so no record is ever made; every
// operation accepts the null record and answers as an absent chip.
#include "coproc/dsp1.h"

Dsp1 *dsp1_create(void) { return nullptr; }
int dsp1_load_firmware(Dsp1 *, const char *) { return 0; }
void dsp1_destroy(Dsp1 *) {}
void dsp1_reset(Dsp1 *) {}
void dsp1_saveload(Dsp1 *, StateStream *) {}
void dsp1_sync(Dsp1 *, uint64_t) {}
uint8_t dsp1_read(Dsp1 *, int) { return 0; }
void dsp1_write(Dsp1 *, int, uint8_t) {}
