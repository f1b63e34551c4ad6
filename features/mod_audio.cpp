// features/mod_audio.cpp: no clip can be registered yet, so there is never a voice to mix or stop.
#include "features/mod_audio.h"

void snes_mod_audio_mix(int16_t *, int32_t, int32_t, int32_t) {}
void snes_mod_audio_stop_all(void) {}
