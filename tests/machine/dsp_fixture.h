// tests/machine/dsp_fixture.h: a freshly reset S-DSP on its own 64 KiB of audio RAM.
#pragma once
#include <cstdint>
#include <vector>

#include "machine/dsp.h"

struct DspBox {
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000, 0);
  Dsp *dsp;
  DspBox() {
    dsp = dsp_init(ram.data());
    dsp_reset(dsp);
  }
  ~DspBox() { dsp_free(dsp); }
  DspBox(const DspBox &) = delete;
  DspBox &operator=(const DspBox &) = delete;
  DspVoice &voice(int v) { return dsp->voices[v]; }
  void run(int samples) {
    for (int k = 0; k < samples; k++) dsp_cycle(dsp);
  }
  // Directory at $0800, source 0 starting (and looping) at start.
  void source(uint16_t start, uint16_t loop) {
    dsp_write(dsp, 0x5D, 0x08);
    ram[0x0800] = static_cast<uint8_t>(start);
    ram[0x0801] = static_cast<uint8_t>(start >> 8);
    ram[0x0802] = static_cast<uint8_t>(loop);
    ram[0x0803] = static_cast<uint8_t>(loop >> 8);
  }
  DspFrame frame(uint32_t counter) const { return dsp->ring[counter % kDspRingFrames]; }
};
