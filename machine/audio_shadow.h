// machine/audio_shadow.h: the verifier of the S-DSP's shadow mixer. It follows the loudness
// envelopes of the chip's own mix and of the shadow mix (inputs at full scale 1.0), judges them
// over windows of 1,024 points taken every 64 samples (65,536 samples, about two seconds of guest
// audio), calibrates the shadow's gain once, and decides when the shadow mix may replace the
// chip's and when it must fall back. It knows nothing of the chip; machine/dsp_shadow.h mixes the
// voices and feeds it.
#pragma once
#include <cstdint>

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

enum : int32_t { kShadowNoVerdict = 0, kShadowGood = 1, kShadowBad = 2 };

ShadowVerifier *shadow_verifier_init(void *memory);
// Tracks one sample (inputs at full scale 1.0) and judges each complete window.
int32_t shadow_verifier_judge(ShadowVerifier *v, float canonLeft, float canonRight, float shadowLeft,
                              float shadowRight);
