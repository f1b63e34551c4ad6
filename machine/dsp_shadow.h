// machine/dsp_shadow.h: an optional second mixer for the S-DSP (KESTRIX_AUDIO_SHADOW). It mixes
// the eight voices again in floating point with a cubic interpolation, and a verifier compares the
// loudness envelope of that mix with the chip's own over windows of 65,536 samples; only while the
// verifier finds the two alike does the shadow mix replace the chip's, and on repeated
// disagreement it falls back and reports the divergence. The chip's mix is always computed.
#pragma once
#include <cstdint>

struct Dsp;

struct ShadowVerifier {
  float levels[4];  // smoothed |canonical L|, |canonical R|, |shadow L|, |shadow R|; full scale 1.0
  float canonHistory[1024][2];
  float shadowHistory[1024][2];
  uint32_t historyCount;  // points of the current window
  uint32_t decimation;    // samples since the last point
  uint32_t strikes;       // bad windows counted against an engaged shadow mix
  float gain;             // calibration gain of the shadow mix
  uint8_t calibrated;
  float ratioSamples[3];  // the last three level ratios recorded for calibration
  uint32_t ratioCount;
  uint8_t engaged;           // the shadow mix replaces the canonical one
  uint32_t windowsToEngage;  // good windows in a row needed: 1, doubled per divergence, at most 16
  uint32_t goodWindows;
  uint64_t divergences;
  char message[160];  // a pending report; empty when none
  float lastCorrelation;
  float lastRatio;
  uint8_t lastWeak;  // the last bad verdict came from a weak correlation
};

struct DspShadow {
  ShadowVerifier verifier;
  int32_t armed;
};

enum : int32_t { kShadowNoVerdict = 0, kShadowGood = 1, kShadowBad = 2 };

// Null unless KESTRIX_AUDIO_SHADOW is set (to anything but exactly "0"), or when allocation fails.
DspShadow *dsp_shadow_create(void);
void dsp_shadow_free(DspShadow *shadow);
// One sample after the master volume: the outputs are the chip's mix unless the shadow is engaged.
void dsp_shadow_process(DspShadow *shadow, Dsp *dsp, int32_t left, int32_t right, int32_t *outLeft,
                        int32_t *outRight);
ShadowVerifier *shadow_verifier_init(void *memory);
// Tracks one sample (inputs at full scale 1.0) and judges each complete window.
int32_t shadow_verifier_judge(ShadowVerifier *v, float canonLeft, float canonRight, float shadowLeft,
                              float shadowRight);
void dsp_shadow_verify_brr(void);
void dsp_shadow_verify_echo(void);
