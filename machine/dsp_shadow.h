// machine/dsp_shadow.h: an optional second mixer for the S-DSP (KESTRIX_AUDIO_SHADOW). It mixes
// the eight voices again in floating point with a cubic interpolation, and a verifier
// (machine/audio_shadow.h) compares the loudness envelope of that mix with the chip's own over
// windows of 65,536 samples; only while the verifier finds the two alike does the shadow mix
// replace the chip's, and on repeated disagreement it falls back and reports the divergence. The
// chip's mix is always computed.
#pragma once
#include <cstdint>

#include "machine/audio_shadow.h"

struct Dsp;

struct DspShadow {
  ShadowVerifier verifier;
  int32_t armed;
};

// Null unless KESTRIX_AUDIO_SHADOW is set (to anything but exactly "0"), or when allocation fails.
DspShadow *dsp_shadow_create(void);
void dsp_shadow_free(DspShadow *shadow);
// One sample after the master volume: the outputs are the chip's mix unless the shadow is engaged.
void dsp_shadow_process(DspShadow *shadow, Dsp *dsp, int32_t left, int32_t right, int32_t *outLeft,
                        int32_t *outRight);
void dsp_shadow_verify_brr(void);
void dsp_shadow_verify_echo(void);
