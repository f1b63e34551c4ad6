// machine/dsp_shadow.cpp: the shadow mixer is not built yet; without a record the S-DSP never
// calls into it.
#include "machine/dsp_shadow.h"

DspShadow *dsp_shadow_create(void) { return nullptr; }
void dsp_shadow_free(DspShadow *) {}
void dsp_shadow_process(DspShadow *, Dsp *, int32_t left, int32_t right, int32_t *outLeft, int32_t *outRight) {
  *outLeft = left;
  *outRight = right;
}
void dsp_shadow_verify_brr(void) {}
void dsp_shadow_verify_echo(void) {}
