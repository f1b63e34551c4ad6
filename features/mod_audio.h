// features/mod_audio.h: the add-on PCM mixer that lays host-side clips over the console's sound.
#pragma once
#include <cstdint>

// Adds every active voice into an interleaved signed 16-bit block (audio thread, mutex held).
void snes_mod_audio_mix(int16_t *out, int32_t frames, int32_t outputRate, int32_t channels);
// Stops every voice; earlier voice handles no longer match.
void snes_mod_audio_stop_all(void);
