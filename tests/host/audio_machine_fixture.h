// A machine with only its APU, installed as the running machine for one test, and the S-DSP's
// output ring filled as the S-DSP fills it: the fixture of the audio output and pacing tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/snes.h"

struct AudioMachine : ::testing::Test {
  Snes snes = {};
  Snes *savedSnes = nullptr;
  Dsp *dsp = nullptr;

  void SetUp() override {
    savedSnes = g_snes;
    snes.apu = apu_init();
    ASSERT_NE(snes.apu, nullptr);
    dsp = snes.apu->dsp;
    g_snes = &snes;
  }
  void TearDown() override {
    g_snes = savedSnes;
    if (snes.apu) apu_free(snes.apu);
  }

  // Appends frames of one sample pair to the ring.
  void Queue(uint32_t frames, int16_t left = 1, int16_t right = 1) {
    for (uint32_t i = 0; i < frames; i++) {
      dsp->ring[dsp->ringWrite % kDspRingFrames] = DspFrame{left, right};
      dsp->ringWrite++;
    }
  }
};
