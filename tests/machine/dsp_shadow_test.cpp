// The S-DSP shadow mixer's verifier fed directly: when it engages, how it calibrates its gain, how
// strikes make it fall back, and the switch that arms the mixer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <memory>

#include "machine/dsp.h"
#include "machine/dsp_shadow.h"

namespace {

constexpr int kWindow = 65536;  // 1,024 history points of 64 samples

// A loudness envelope that moves (0.05..0.35 of full scale) under a square carrier.
float signal(long t) {
  float a = 0.2f + 0.15f * std::sin(6.2831853f * (float)t / 20000.0f);
  return (t & 1) ? a : -a;
}

struct Verifier {
  std::unique_ptr<ShadowVerifier> v{new ShadowVerifier};
  long t = 0;
  Verifier() { shadow_verifier_init(v.get()); }
  // One window with the shadow mix `ratio` times as loud; the verdict of its last sample, and
  // checks that no other sample of it gave one.
  int32_t window(float ratio, float scale = 1.0f) {
    int32_t r = 0;
    for (int i = 0; i < kWindow; i++, t++) {
      float c = signal(t) * scale;
      r = shadow_verifier_judge(v.get(), c, c, c * ratio, c * ratio);
      if (i < kWindow - 1 && r != kShadowNoVerdict) {
        ADD_FAILURE() << "a verdict before the window was full, at sample " << i;
        return -1;
      }
    }
    return r;
  }
};

TEST(ShadowVerifier, IdenticalMixesEngageAfterOneWindow) {
  Verifier f;
  EXPECT_EQ(f.v->gain, 1.0f);
  EXPECT_EQ(f.v->windowsToEngage, 1u);
  EXPECT_EQ(f.window(1.0f), kShadowGood);
  EXPECT_EQ(f.v->engaged, 1);
  EXPECT_NEAR(f.v->lastCorrelation, 1.0f, 1e-3);
  EXPECT_NEAR(f.v->lastRatio, 1.0f, 1e-4);
  EXPECT_EQ(f.v->historyCount, 0u);
}

TEST(ShadowVerifier, ASilentGameNeverGetsAVerdict) {
  Verifier f;
  for (int w = 0; w < 3; w++)
    EXPECT_EQ(f.window(1.0f, 0.005f), kShadowNoVerdict);  // level about 0.001 of full scale
  EXPECT_EQ(f.v->engaged, 0);
}

TEST(ShadowVerifier, ThreePercentLouderIsGoodAtOnce) {
  Verifier f;
  EXPECT_EQ(f.window(1.03f), kShadowGood);
  EXPECT_EQ(f.v->engaged, 1);
  EXPECT_EQ(f.v->calibrated, 0);
}

TEST(ShadowVerifier, ThirtyPercentLouderCalibratesTheGain) {
  Verifier f;
  EXPECT_EQ(f.window(1.3f), kShadowNoVerdict);
  EXPECT_EQ(f.window(1.3f), kShadowNoVerdict);
  EXPECT_EQ(f.v->calibrated, 0);
  EXPECT_EQ(f.window(1.3f), kShadowNoVerdict);
  EXPECT_EQ(f.v->calibrated, 1) << "three consistent ratios";
  EXPECT_NEAR(f.v->gain, 1.0f / 1.3f, 0.01f);
  EXPECT_EQ(f.v->engaged, 0);
  // The mixer applies the gain; here the verifier sees the corrected level.
  EXPECT_EQ(f.window(1.0f), kShadowGood);
  EXPECT_EQ(f.v->engaged, 1);
}

TEST(ShadowVerifier, InconsistentRatiosFallBackToTheWideBand) {
  Verifier f;
  const float ratios[] = {1.3f, 1.5f, 1.2f, 1.45f, 1.25f, 1.5f};
  for (float r : ratios)
    EXPECT_EQ(f.window(r), kShadowNoVerdict);
  EXPECT_EQ(f.v->calibrated, 0);
  EXPECT_EQ(f.window(1.4f), kShadowGood) << "six ratios recorded: 0.55..1.6 is good";
  EXPECT_EQ(f.window(1.7f), kShadowBad);
}

TEST(ShadowVerifier, StrikesDisengageAndTheNextEngageNeedsMoreWindows) {
  Verifier f;
  ASSERT_EQ(f.window(1.0f), kShadowGood);
  ASSERT_EQ(f.v->engaged, 1);
  // Uncalibrated, a correlated window more than five times too loud is bad outright.
  EXPECT_EQ(f.window(6.0f), kShadowBad);
  EXPECT_EQ(f.window(1.0f), kShadowGood) << "a good window cancels a strike";
  EXPECT_EQ(f.window(6.0f), kShadowBad);
  EXPECT_EQ(f.window(6.0f), kShadowBad);
  EXPECT_EQ(f.v->engaged, 1) << "two net strikes";
  EXPECT_EQ(f.v->message[0], 0);
  EXPECT_EQ(f.window(6.0f), kShadowBad);
  EXPECT_EQ(f.v->engaged, 0) << "the third net strike";
  EXPECT_EQ(f.v->divergences, 1u);
  EXPECT_EQ(f.v->windowsToEngage, 2u);
  EXPECT_NE(std::string(f.v->message).find("level ratio 6.00"), std::string::npos) << f.v->message;
  EXPECT_EQ(f.window(1.0f), kShadowGood);
  EXPECT_EQ(f.v->engaged, 0) << "one good window of two";
  EXPECT_EQ(f.window(1.0f), kShadowGood);
  EXPECT_EQ(f.v->engaged, 1);
}

TEST(ShadowVerifier, AnUncorrelatedShadowIsWeak) {
  Verifier f;
  f.v->calibrated = 1;
  int32_t r = 0;
  for (int i = 0; i < kWindow; i++, f.t++) {
    float c = signal(f.t);
    float s = signal(f.t + 10000);  // the same level, half a period away
    r = shadow_verifier_judge(f.v.get(), c, c, s, s);
  }
  EXPECT_EQ(r, kShadowBad);
  EXPECT_EQ(f.v->lastWeak, 1);
  EXPECT_LT(f.v->lastCorrelation, 0.5f);
}

TEST(ShadowMixer, TheSwitchArmsIt) {
  struct Case { const char *value; bool armed; } cases[] = {
      {nullptr, false}, {"0", false}, {"", true}, {"00", true}, {"1", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("KESTRIX_AUDIO_SHADOW", c.value, 1);
    else
      unsetenv("KESTRIX_AUDIO_SHADOW");
    DspShadow *s = dsp_shadow_create();
    EXPECT_EQ(s != nullptr, c.armed);
    if (s) {
      EXPECT_EQ(s->armed, 1);
      EXPECT_EQ(s->verifier.gain, 1.0f);
    }
    dsp_shadow_free(s);
  }
  unsetenv("KESTRIX_AUDIO_SHADOW");
}

TEST(ShadowMixer, AnEngagedShadowReplacesTheMixAndIsLimited) {
  unsetenv("KESTRIX_AUDIO_SHADOW");
  std::unique_ptr<uint8_t[]> ram(new uint8_t[0x10000]());
  Dsp *dsp = dsp_init(ram.get());
  ASSERT_NE(dsp, nullptr);
  for (DspVoice &v : dsp->voices) {
    v.noiseEnabled = 1;
    v.envelope = 2047;
    v.volumeLeft = 127;
    v.volumeRight = -128;
  }
  dsp->noiseSample = 16000;
  dsp->masterVolumeLeft = 127;
  dsp->masterVolumeRight = 127;
  std::unique_ptr<DspShadow> s(new DspShadow{});
  shadow_verifier_init(&s->verifier);
  s->armed = 1;
  int32_t l = 0, r = 0;
  dsp_shadow_process(s.get(), dsp, 100, -100, &l, &r);
  EXPECT_EQ(l, 100) << "not engaged: the chip's mix";
  EXPECT_EQ(r, -100);
  s->verifier.engaged = 1;
  dsp_shadow_process(s.get(), dsp, 100, -100, &l, &r);
  EXPECT_EQ(l, 32767);
  EXPECT_EQ(r, -32768);
  // One quiet voice: 1,000 x 1024/2048 x 32/64 x 64/128 = 125.
  for (DspVoice &v : dsp->voices)
    v.envelope = 0;
  dsp->voices[3].envelope = 1024;
  dsp->voices[3].volumeLeft = 32;
  dsp->noiseSample = 1000;
  dsp->masterVolumeLeft = 64;
  dsp_shadow_process(s.get(), dsp, 0, 0, &l, &r);
  EXPECT_EQ(l, 125);
  s->armed = 0;
  dsp_shadow_process(s.get(), dsp, 7, 8, &l, &r);
  EXPECT_EQ(l, 7) << "a disarmed shadow passes the chip's mix";
  dsp_free(dsp);
}

TEST(ShadowMixer, CubicInterpolationBetweenTheMiddlePoints) {
  std::unique_ptr<uint8_t[]> ram(new uint8_t[0x10000]());
  Dsp *dsp = dsp_init(ram.get());
  ASSERT_NE(dsp, nullptr);
  std::unique_ptr<DspShadow> s(new DspShadow{});
  shadow_verifier_init(&s->verifier);
  s->armed = 1;
  s->verifier.engaged = 1;
  DspVoice &v = dsp->voices[0];
  v.envelope = 2048 - 1;
  v.volumeLeft = 64;
  dsp->masterVolumeLeft = 127;
  v.decodeBuffer[1] = 0;     // a
  v.decodeBuffer[2] = 1000;  // b
  v.decodeBuffer[3] = 3000;  // c
  struct Case { uint16_t pitchCounter; float t; } cases[] = {{0x0000, 0.0f}, {0x0800, 0.5f}, {0x0C00, 0.75f}};
  for (const Case &c : cases) {
    v.pitchCounter = c.pitchCounter;
    float a = 0, b = 1000, cc = 3000, t = c.t;
    // Half the Catmull-Rom segment from b to c with the tangent at c taken from c itself.
    float want = 0.25f * (2 * b + (cc - a) * t + (2 * a - 5 * b + 3 * cc) * t * t +
                          (-a + 3 * b - 2 * cc) * t * t * t);
    want *= 2047.0f / 2048.0f * 127.0f / 128.0f;
    int32_t l = 0, r = 0;
    dsp_shadow_process(s.get(), dsp, 0, 0, &l, &r);
    EXPECT_EQ(l, (int32_t)want) << "t = " << t;
  }
  dsp_free(dsp);
}

// dsp_cycle hands its mix to an armed shadow and outputs what an engaged one gives back: with a
// calibration gain of 2 the ring holds twice the chip's level.
TEST(ShadowMixer, TheSampleLoopOutputsTheEngagedShadowMix) {
  unsetenv("KESTRIX_AUDIO_SHADOW");
  std::unique_ptr<uint8_t[]> ram(new uint8_t[0x10000]());
  Dsp *dsp = dsp_init(ram.get());
  ASSERT_NE(dsp, nullptr);
  dsp_reset(dsp);
  DspShadow *s = static_cast<DspShadow *>(calloc(1, sizeof(DspShadow)));
  ASSERT_NE(s, nullptr);
  shadow_verifier_init(&s->verifier);
  s->armed = 1;
  s->verifier.engaged = 1;
  s->verifier.gain = 2.0f;
  dsp->shadow = s;  // freed with the S-DSP
  dsp_write(dsp, 0x6C, 0x20 | 31);  // live, noise every sample
  dsp_write(dsp, 0x0C, 0x40);
  dsp_write(dsp, 0x00, 0x40);
  dsp_write(dsp, 0x05, 0x00);
  dsp_write(dsp, 0x07, 0x7F);
  dsp_write(dsp, 0x3D, 0x01);
  dsp_write(dsp, 0x4C, 0x01);
  for (int n = 0; n < 20; n++) dsp_cycle(dsp);
  int loud = 0;
  for (int n = 0; n < 40; n++) {
    const uint32_t w = dsp->ringWrite;
    dsp_cycle(dsp);
    // Noise x level / 2048 x volume 64/64 x master 64/128 x gain 2.
    float e = (float)dsp->voices[0].envelope / 2048.0f * (float)dsp->noiseSample;
    float want = 64.0f / 64.0f * e * 64.0f / 128.0f * 2.0f;
    EXPECT_EQ(dsp->ring[w % kDspRingFrames].left, (int32_t)want) << "sample " << n;
    loud += want > 1000.0f || want < -1000.0f;
  }
  EXPECT_GT(loud, 10);
  dsp_free(dsp);
}

}  // namespace
