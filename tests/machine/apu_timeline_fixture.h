// tests/machine/apu_timeline_fixture.h: a machine record holding only an APU, installed as the
// process's machine, with the host renderer brought back to its start.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "machine/apu.h"
#include "machine/apu_timeline.h"
#include "machine/dsp.h"
#include "machine/snes.h"
#include "machine/spc.h"
#include "runtime/cpu_state.h"

struct TimelineMachine {
  Snes snes;
  Snes *savedSnes;
  Apu *apu;
  TimelineMachine() {
    memset(&snes, 0, sizeof(snes));
    apu = apu_init();
    apu_reset(apu);
    snes.apu = apu;
    savedSnes = g_snes;
    g_snes = &snes;
    g_cpu.master_clock = 0;
    rtl_apu_timeline_reset(0);
    g_extended_frame_timing = 0;
    g_interp_apu_driving = 0;
    RtlSetAudioOutputRate(32040);
    rtl_audio_render_reset();
    // Let the pending 64-frame fade-out of a reset play out on an empty ring.
    std::vector<int16_t> scratch(2 * 64);
    RtlRenderAudio(scratch.data(), 64, 2);
  }
  ~TimelineMachine() {
    g_snes = savedSnes;
    g_apu_frame_time_valid = 0;
    apu_free(apu);
  }
  Dsp *dsp() const { return apu->dsp; }
  // Appends frames to the S-DSP ring as if the S-DSP had produced them.
  template <typename Fn>
  void produce(uint32_t count, Fn value) {
    for (uint32_t k = 0; k < count; k++) {
      DspFrame &f = dsp()->ring[dsp()->ringWrite % kDspRingFrames];
      value(k, &f.left, &f.right);
      dsp()->ringWrite++;
    }
  }
  void produceConstant(uint32_t count, int16_t left, int16_t right) {
    produce(count, [&](uint32_t, int16_t *l, int16_t *r) {
      *l = left;
      *r = right;
    });
  }
  // Halts the SPC700 so that it leaves the ports alone.
  void haltSpc() {
    apu->iplRomEnabled = 0;
    apu->ram[0x0300] = 0xFF;
    apu->spc->pc = 0x0300;
  }
  // Opens a frame timeline at master clock 0 with extended timing.
  void openTimeline() {
    RtlEnableExtendedFrameTiming();
    memset(&g_apu_frame_clock, 0, sizeof(g_apu_frame_clock));
    g_apu_frame_start_master = 0;
    g_apu_frame_time_valid = 1;
  }
};
