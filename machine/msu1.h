// machine/msu1.h: MSU-1 register window $2000-$2007. This board carries no MSU-1 pack yet, so
// the window is absent: disabled, reads give the caller's open-bus default, writes are dropped.
#pragma once
#include <cstdint>

bool msu1_enabled(void);
uint8_t msu1_read(uint16_t address);
void msu1_write(uint16_t address, uint8_t value);
// Adds the MSU-1 audio of frames stereo frames into out; an absent MSU-1 adds nothing.
void msu1_mix(int16_t *out, int32_t frames);
