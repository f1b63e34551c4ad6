// coproc/dsp1.h: the DSP-1 of DSP-1 boards, reached through the cartridge.
#pragma once
#include <cstdint>

struct StateStream;
struct Dsp1;

Dsp1 *dsp1_create(void);
// Loads the 8192-byte firmware image; a null path takes the default place. 1 when loaded.
int dsp1_load_firmware(Dsp1 *dsp, const char *path);
void dsp1_destroy(Dsp1 *dsp);
void dsp1_reset(Dsp1 *dsp);
void dsp1_saveload(Dsp1 *dsp, StateStream *ss);
void dsp1_sync(Dsp1 *dsp, uint64_t masterClock);
// Register select: 0 data, 1 status.
uint8_t dsp1_read(Dsp1 *dsp, int reg);
void dsp1_write(Dsp1 *dsp, int reg, uint8_t value);
