// The bridge's batched APU flush outside a frame: whatever the pending time, it must leave the APU,
// its port schedule, the S-DSP output and the catch-up remainder exactly where the plain sequence
// leaves them (owed cycles added, the catch-up run, then the port sync).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diag/audio_trace.h"
#include "machine/apu.h"
#include "machine/apu_timeline.h"
#include "machine/audio_lock.h"
#include "machine/dsp.h"
#include "machine/spc.h"
#include "runtime/bridge_fixture.h"

namespace {

// Everything of the sound unit a flush can change.
struct SoundState {
  std::vector<uint8_t> apu, spc, dsp;
  ApuPortSchedule schedule;
  double catchUp;
  uint64_t portReads;
};

uint64_t spcPortReads() {
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  return s.spc_port_reads;
}

SoundState capture(const Snes *snes) {
  const Apu *apu = snes->apu;
  SoundState s;
  s.apu.assign(apu->ram, apu->ram + kApuSaveBlockSize);
  s.spc.assign(&apu->spc->a, &apu->spc->a + kSpcSaveBlockSize);
  const uint8_t *dsp = reinterpret_cast<const uint8_t *>(apu->dsp->regs);
  s.dsp.assign(dsp, dsp + kDspSaveBlockSize);
  apu_port_sched_save(snes->apu, &s.schedule);
  s.catchUp = snes->apuCatchUp;
  s.portReads = spcPortReads();
  return s;
}

void restore(Snes *snes, const SoundState &s) {
  Apu *apu = snes->apu;
  memcpy(apu->ram, s.apu.data(), kApuSaveBlockSize);
  memcpy(&apu->spc->a, s.spc.data(), kSpcSaveBlockSize);
  memcpy(reinterpret_cast<uint8_t *>(apu->dsp->regs), s.dsp.data(), kDspSaveBlockSize);
  apu_port_sched_restore(apu, &s.schedule);
  snes->apuCatchUp = s.catchUp;
}

void expectSame(const SoundState &a, const SoundState &b, uint64_t readsA, uint64_t readsB) {
  EXPECT_TRUE(a.apu == b.apu) << "APU block";
  EXPECT_TRUE(a.spc == b.spc) << "SPC700 block";
  EXPECT_TRUE(a.dsp == b.dsp) << "S-DSP block (samples included)";
  EXPECT_EQ(memcmp(&a.schedule, &b.schedule, sizeof(a.schedule)), 0) << "port schedule";
  EXPECT_EQ(memcmp(&a.catchUp, &b.catchUp, sizeof(double)), 0) << a.catchUp << " vs " << b.catchUp;
  EXPECT_EQ(readsA, readsB) << "SPC700 port reads";
}

struct ApuFlush : BridgeFixture {
  void SetUp() override {
    BridgeFixture::SetUp();
    boot();
  }
};

TEST_F(ApuFlush, OffTheFrameTimelineMatchesThePlainCatchUp) {
  ASSERT_EQ(g_apu_frame_time_valid, 0);
  const int32_t savedDriving = g_interp_apu_driving;
  g_interp_apu_driving = 1;  // as inside a bridge run
  // Pending master clocks: below, at and above the batching threshold, odd remainders that leave
  // a fraction of an APU cycle, and more than the catch-up's cap of 10,000 APU cycles.
  const uint64_t kPending[] = {1, 20, 1023, 1024, 1025, 1024, 1024, 3000, 77777, 250000, 12, 4096};
  // The sound CPU first runs its boot program up to the port wait, then every pending amount
  // is flushed once (the remainder carried from one to the next).
  for (int round = 0; round < 2; round++) {
    for (uint64_t pending : kPending) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", pending " << pending);
      const SoundState before = capture(snes);
      s_apu_pending_master = pending;
      bridge_apu_flush(&g_cpu);
      EXPECT_EQ(s_apu_pending_master, 0u);
      const SoundState flushed = capture(snes);
      const uint64_t readsFlush = flushed.portReads - before.portReads;

      restore(snes, before);
      RtlApuLock();
      snes->apuCatchUp += (double)pending * (17088.0 / 357368.0);
      snes_catchupApu(snes);
      rtl_sync_apu_to_cpu_locked();
      RtlApuUnlock();
      const SoundState plain = capture(snes);
      expectSame(flushed, plain, readsFlush, plain.portReads - flushed.portReads);
      if (HasFailure()) break;
    }
  }
  // The boot program answered on the ports: the flushes really ran the sound CPU.
  EXPECT_EQ(snes->apu->outputPorts[0], 0xAA);
  EXPECT_EQ(snes->apu->outputPorts[1], 0xBB);
  g_interp_apu_driving = savedDriving;
}

}  // namespace
