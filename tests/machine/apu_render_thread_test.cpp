// The audio thread renders blocks from the ring while the guest thread writes ports and catches
// the APU up; everything shared goes through the audio mutex. Built with KESTRIX_TSAN=ON this is
// the race check of the two sides.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "machine/apu_timeline.h"
#include "machine/audio_lock.h"
#include "tests/machine/apu_timeline_fixture.h"

namespace {

TEST(ApuRenderThread, RenderAgainstGuestCatchUpAndPortWrites) {
  ASSERT_TRUE(host_audio_mutex_create());
  {
    TimelineMachine m;
    dsp_write(m.dsp(), 0x6C, 0x20);
    m.openTimeline();
    RtlSetAudioOutputRate(48000);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocks{0};
    std::thread audio([&] {
      std::vector<int16_t> block(2 * 800);
      while (!stop.load()) {
        host_audio_mutex_lock();
        RtlRenderAudio(block.data(), 800, 2);
        host_audio_mutex_unlock();
        blocks++;
        std::this_thread::yield();
      }
    });
    // The guest side starts once the audio thread is rendering, so that the two really overlap
    // even on a busy machine.
    while (blocks.load() == 0) std::this_thread::yield();
    // About four emulated seconds of guest time, a port access every 2,000 master clocks.
    for (int k = 0; k < 6000; k++) {
      g_cpu.master_clock += 2000;
      if (k % 3 == 0) {
        RtlApuWrite(static_cast<uint16_t>(0x2140 + (k & 3)), static_cast<uint8_t>(k));
      } else {
        RtlApuLock();
        rtl_sync_apu_to_cpu_locked();
        uint32_t avail = dsp_available(m.dsp());
        RtlApuUnlock();
        ASSERT_LE(avail, kDspRingFrames);
      }
    }
    stop = true;
    audio.join();
    EXPECT_GT(blocks.load(), 0u);
    RtlApuLock();
    EXPECT_LE(dsp_available(m.dsp()), kDspRingFrames);
    EXPECT_GT(m.dsp()->ringWrite, 0u);
    RtlApuUnlock();
  }
  host_audio_mutex_destroy();
}

}  // namespace
