// coproc/dsp1_hle.h: the entry points of the DSP-1's high-level mode that the chip's host port
// and clock call while the mode is on.
#pragma once
#include <cstdint>

struct Dsp1;

void dsp1_hle_enter(Dsp1 *dsp);
void dsp1_hle_tick(Dsp1 *dsp, int64_t cycles);
uint8_t dsp1_hle_read(Dsp1 *dsp);
void dsp1_hle_write(Dsp1 *dsp, uint8_t value);
// The longest countdown the mode starts (the slowest command's), in chip cycles.
uint32_t dsp1_hle_longest_busy(void);
