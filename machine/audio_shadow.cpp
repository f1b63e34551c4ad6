// machine/audio_shadow.cpp: see audio_shadow.h.
#include "machine/audio_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// A window holds 1,024 points, one per 64 samples. kCompared is 1,024 minus kMaxLag, so a shadow
// run starting at the largest lag, 56, ends exactly at point 1,023.
constexpr uint32_t kHistoryPoints = 1024, kDecimation = 64, kMaxLag = 56, kCompared = 968;

// The memory must hold at least sizeof(ShadowVerifier) bytes. Zeroing leaves it disengaged and
// uncalibrated; one window to engage means the first good window engages the shadow mix.
ShadowVerifier *shadow_verifier_init(void *memory) {
  ShadowVerifier *v = (ShadowVerifier *)memory;
  memset(v, 0, sizeof(*v));
  v->gain = 1.0f;
  v->windowsToEngage = 1;
  return v;
}

// Pearson correlation of the last kCompared canonical points of one channel against the shadow
// points from `lag` on; false when either side is flat.
static bool channel_correlation(const ShadowVerifier *v, int channel, uint32_t lag, float *out) {
  // The canonical side stays fixed at points 56 to 1,023 while the shadow side starts at lag: lag
  // 56 pairs equal points, lag 0 pairs each canonical point with the shadow point 56 earlier.
  const uint32_t c0 = kHistoryPoints - kCompared;
  double mc = 0, ms = 0;
  for (uint32_t i = 0; i < kCompared; i++) {
    mc += v->canonHistory[c0 + i][channel];
    ms += v->shadowHistory[lag + i][channel];
  }
  mc /= kCompared;
  ms /= kCompared;
  double sc = 0, ss = 0, sx = 0;
  for (uint32_t i = 0; i < kCompared; i++) {
    double a = v->canonHistory[c0 + i][channel] - mc;
    double b = v->shadowHistory[lag + i][channel] - ms;
    sc += a * a;
    ss += b * b;
    sx += a * b;
  }
  if (!(sc > 1e-12 && ss > 1e-12))
    return false;
  *out = (float)(sx / std::sqrt(sc * ss));
  return true;
}

static float window_correlation(const ShadowVerifier *v) {
  double mean[2] = {0, 0};
  for (uint32_t i = 0; i < kHistoryPoints; i++)
    for (int c = 0; c < 2; c++)
      mean[c] += v->canonHistory[i][c];
  double spread = 0;
  for (int c = 0; c < 2; c++) {
    mean[c] /= kHistoryPoints;
    for (uint32_t i = 0; i < kHistoryPoints; i++) {
      double d = v->canonHistory[i][c] - mean[c];
      spread += d * d;
    }
  }
  // When the canonical envelopes hardly move, correlation cannot tell the mixes apart, so the
  // window counts as fully correlated and the level ratio decides.
  if (spread / kHistoryPoints <= 1e-10)
    return 1.0f;
  bool any = false;
  float best = 0.0f;
  // Even lags from 56 down to 0 give 29 candidates, each averaging its non-flat channels; the
  // first counted lag sets best even when negative.
  for (int lag = (int)kMaxLag; lag >= 0; lag -= 2) {
    float sum = 0.0f;
    int counted = 0;
    for (int c = 0; c < 2; c++) {
      float r;
      if (channel_correlation(v, c, (uint32_t)lag, &r)) {
        sum += r;
        counted++;
      }
    }
    if (!counted)
      continue;
    float avg = sum / (float)counted;
    if (!any || avg > best)
      best = avg;
    any = true;
  }
  return any ? best : 0.0f;
}

static int32_t verdict(ShadowVerifier *v, float corr, float ratio) {
  v->lastWeak = 0;
  if (!v->calibrated && corr >= 0.7f) {
    if (ratio < 0.2f || ratio > 5.0f)
      return kShadowBad;
    if (ratio >= 0.85f && ratio <= 1.15f)
      return kShadowGood;
    // Uncalibrated, up to six ratios go cyclically into three slots; once three exist, each within
    // 10% of their mean, gain is divided by the mean and clamped to 0.25-4. Ratios 0.5, 0.52, 0.48
    // give mean 0.5 and gain 2.
    if (v->ratioCount <= 5) {
      v->ratioSamples[v->ratioCount % 3] = ratio;
      v->ratioCount++;
      if (v->ratioCount >= 3) {
        float mean = (v->ratioSamples[0] + v->ratioSamples[1] + v->ratioSamples[2]) / 3.0f;
        bool consistent = mean > 0.0f;
        for (int i = 0; i < 3 && consistent; i++)
          consistent = std::fabs(v->ratioSamples[i] / mean - 1.0f) < 0.1f;
        if (consistent) {
          float g = v->gain / mean;
          v->gain = g < 0.25f ? 0.25f : g > 4.0f ? 4.0f : g;
          v->calibrated = 1;
          v->strikes = 0;
        }
      }
      return kShadowNoVerdict;
    }
    return ratio >= 0.55f && ratio <= 1.6f ? kShadowGood : kShadowBad;
  }
  if (ratio < 0.55f || ratio > 1.6f)
    return kShadowBad;
  if (corr >= 0.5f)
    return kShadowGood;
  v->lastWeak = 1;
  return kShadowBad;
}

static int32_t judge_window(ShadowVerifier *v) {
  // The window restarts whatever the verdict; a too-quiet window leaves engagement untouched.
  v->historyCount = 0;
  double m[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < kHistoryPoints; i++) {
    m[0] += v->canonHistory[i][0];
    m[1] += v->canonHistory[i][1];
    m[2] += v->shadowHistory[i][0];
    m[3] += v->shadowHistory[i][1];
  }
  for (double &x : m)
    x /= kHistoryPoints;
  float canon = (float)((m[0] + m[1]) / 2);
  if (canon < 0.002f)
    return kShadowNoVerdict;  // too quiet to judge
  float ratio = (float)((m[2] + m[3]) / 2) / canon;
  float corr = window_correlation(v);
  v->lastCorrelation = corr;
  v->lastRatio = ratio;
  int32_t r = verdict(v, corr, ratio);
  if (r == kShadowGood) {
    if (v->engaged) {
      if (v->strikes)
        v->strikes--;
    } else if (++v->goodWindows >= v->windowsToEngage) {
      v->engaged = 1;
      v->strikes = 0;
    }
  } else if (r == kShadowBad) {
    if (!v->engaged) {
      v->goodWindows = 0;
    } else if (++v->strikes >= 3) {
      snprintf(v->message, sizeof(v->message),
               "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
               corr, ratio);
      v->windowsToEngage = v->windowsToEngage * 2 > 16 ? 16 : v->windowsToEngage * 2;
      v->engaged = 0;
      v->goodWindows = 0;
      v->strikes = 0;
      v->divergences++;
    }
  }
  return r;
}

int32_t shadow_verifier_judge(ShadowVerifier *v, float canonLeft, float canonRight, float shadowLeft,
                              float shadowRight) {
  const float in[4] = {canonLeft, canonRight, shadowLeft, shadowRight};
  for (int i = 0; i < 4; i++)
    v->levels[i] += 0.0075f * (std::fabs(in[i]) - v->levels[i]);
  if (++v->decimation < kDecimation)
    return kShadowNoVerdict;
  v->decimation = 0;
  if (v->historyCount < kHistoryPoints) {
    v->canonHistory[v->historyCount][0] = v->levels[0];
    v->canonHistory[v->historyCount][1] = v->levels[1];
    v->shadowHistory[v->historyCount][0] = v->levels[2];
    v->shadowHistory[v->historyCount][1] = v->levels[3];
    v->historyCount++;
  }
  if (v->historyCount < kHistoryPoints)
    return kShadowNoVerdict;
  return judge_window(v);
}
