// machine/dsp_shadow.cpp: see dsp_shadow.h.
#include "machine/dsp_shadow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/dsp.h"

DspShadow *dsp_shadow_create(void) {
  // Returns null when the variable is unset or exactly "0"; `dsp_shadow_process` then passes the
  // chip's mix straight through.
  const char *on = getenv("KESTRIX_AUDIO_SHADOW");
  if (!on || strcmp(on, "0") == 0)
    return nullptr;
  // calloc zeroes the record, so `armed` stays 0 unless the setup below runs to its end.
  DspShadow *s = (DspShadow *)calloc(1, sizeof(DspShadow));
  if (!s)
    return nullptr;
  shadow_verifier_init(&s->verifier);
  s->armed = 1;
  fprintf(stderr, "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware "
                  "mix on divergence)\n");
  return s;
}

void dsp_shadow_free(DspShadow *shadow) { free(shadow); }

// Half of the Catmull-Rom cubic through a, b, c and c again, between b and c.
static float cubic(float a, float b, float c, float t) {
  // At t = 0 this gives b/2 and at t = 1 it gives c/2: the t, t² and t³ terms cancel to 2c inside
  // the bracket.
  return 0.25f * (2 * b + (c - a) * t + (2 * a - 5 * b + 3 * c) * t * t + (-a + 3 * b - 2 * c) * t * t * t);
}

static int32_t clamp16(float x) {
  int32_t v = (int32_t)x;  // toward zero
  return v < -32768 ? -32768 : v > 32767 ? 32767 : v;
}

void dsp_shadow_process(DspShadow *shadow, Dsp *dsp, int32_t left, int32_t right, int32_t *outLeft,
                        int32_t *outRight) {
  *outLeft = left;
  *outRight = right;
  // The outputs already hold the chip's mix, so a null or disarmed shadow leaves them unchanged.
  if (!shadow || !shadow->armed)
    return;
  float sumL = 0.0f, sumR = 0.0f;
  for (int i = 0; i < 8; i++) {
    const DspVoice &v = dsp->voices[i];
    float s;
    if (v.noiseEnabled) {
      s = (float)dsp->noiseSample;
    } else {
      // The chip's four-point window starts `k` samples past the ring's oldest.
      uint32_t p = v.pitchCounter;
      // Bits 12-14 pick the window start and bits 4-11 the fraction; for example pitchCounter
      // 0x3480 gives k = 3 and t = 0x48/256 = 0.28125.
      int k = (int)((p >> 12) & 7);
      float t = (float)((p >> 4) & 0xFF) / 256.0f;
      s = cubic(v.decodeBuffer[dsp_ringSlot(&v, k + 1)], v.decodeBuffer[dsp_ringSlot(&v, k + 2)],
                v.decodeBuffer[dsp_ringSlot(&v, k + 3)], t);
    }
    // Envelope 2048 and volume 64 pass the sample through at full scale.
    float e = (float)v.envelope / 2048.0f * s;
    sumL += (float)v.volumeLeft / 64.0f * e;
    sumR += (float)v.volumeRight / 64.0f * e;
  }
  ShadowVerifier *ver = &shadow->verifier;
  float shadowL = sumL * (float)dsp->masterVolumeLeft / 128.0f * ver->gain;
  float shadowR = sumR * (float)dsp->masterVolumeRight / 128.0f * ver->gain;
  // Both mixes are scaled to about ±1.0 by dividing by 32768 before they are compared.
  shadow_verifier_judge(ver, (float)left / 32768.0f, (float)right / 32768.0f, shadowL / 32768.0f,
                        shadowR / 32768.0f);
  // Each verifier message is printed once, then cleared so it is not printed again.
  if (ver->message[0]) {
    fprintf(stderr, "[audio] SNES S-DSP shadow DEGRADED: %s\n", ver->message);
    ver->message[0] = 0;
  }
  // The shadow mix replaces the chip's only while the verifier is engaged; clamp16 keeps it within
  // 16-bit range.
  if (ver->engaged) {
    *outLeft = clamp16(shadowL);
    *outRight = clamp16(shadowR);
  }
}

void dsp_shadow_verify_brr(void) {}
void dsp_shadow_verify_echo(void) {}
