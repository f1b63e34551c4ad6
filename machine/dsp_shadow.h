// machine/dsp_shadow.h: an optional second mixer that may replace the S-DSP's mixed sample while
// a verifier agrees with it. Not built yet: creation answers null, so the S-DSP always mixes alone.
#pragma once
#include <cstdint>

struct Dsp;
struct DspShadow;

DspShadow *dsp_shadow_create(void);
void dsp_shadow_free(DspShadow *shadow);
void dsp_shadow_process(DspShadow *shadow, Dsp *dsp, int32_t left, int32_t right, int32_t *outLeft,
                        int32_t *outRight);
void dsp_shadow_verify_brr(void);
void dsp_shadow_verify_echo(void);
