// The guest's wait for the audio thread with the audio mutex in place: the outermost unlock reads
// the ring's fill before it releases the mutex, and the wait that follows decides from that fill
// when it is within the 4,096-frame limit. These cases put the ring at and just past the limit and
// check that the guest goes on only where a look at the ring after the release would let it: past
// the limit it must stay until a consumer has taken the ring down to the limit, or give up after
// 250 ms when none does.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/audio_machine_fixture.h"
#include "host/host_main.h"
#include "machine/apu.h"
#include "machine/apu_timeline.h"
#include "machine/audio_lock.h"
#include "machine/dsp.h"
#include "machine/snes.h"

namespace {

constexpr uint32_t kLimit = 4096;  // frames the guest may be ahead of the audio thread

struct ProducerWait : AudioMachine {
  void SetUp() override {
    AudioMachine::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(host_audio_mutex_create());
    RtlAudioSetProducerWait(HostWaitForAudioProducer);
    host_audio_lock_set_consumer_wait(RtlAudioWaitForConsumer);
    g_audio_producer_active = 1;
    g_audio_consumer_stalled = 0;
    g_audio_stalled_read = 0;
  }
  void TearDown() override {
    g_audio_producer_active = 0;
    g_audio_consumer_stalled = 0;
    g_audio_fast_forward = 0;
    RtlAudioSetProducerWait(nullptr);
    host_audio_lock_set_consumer_wait(nullptr);
    host_audio_mutex_destroy();
    AudioMachine::TearDown();
  }
};

// The audio thread's side: after a delay long enough that a guest which did not wait is already
// past its unlock, takes frames out of the ring under the mutex as the audio callback does.
struct FakeConsumer {
  std::atomic<bool> took{false};
  std::thread thread;
  FakeConsumer(Dsp *dsp, uint32_t take) {
    thread = std::thread([this, dsp, take] {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      host_audio_mutex_lock();
      dsp_advance(dsp, take);
      took = true;
      host_audio_mutex_unlock();
    });
  }
  ~FakeConsumer() { thread.join(); }
};

struct Case {
  const char *name;
  uint32_t fill;    // frames in the ring when the guest's last hold is released
  bool stallMemo;   // an earlier wait gave up and the consumer has read nothing since
  uint32_t take;    // frames a consumer takes after the release (0: none reads)
  bool staysForConsumer;  // the guest may go on only once the consumer has taken its frames
  uint8_t stalledAfter;
};

const Case kCases[] = {
    {"empty ring", 0, false, 0, false, 0},
    {"at the limit", kLimit, false, 0, false, 0},
    {"at the limit after a stall clears the stall", kLimit, true, 0, false, 0},
    {"one past the limit waits for one frame to go", kLimit + 1, false, 1, true, 0},
    {"far past the limit waits for the ring to come down", kDspRingFrames, false, kDspRingFrames - kLimit, true, 0},
    {"past the limit with nobody reading gives up", kLimit + 1, false, 0, false, 1},
    {"past the limit after a stall with nothing read since", kLimit + 1, true, 0, false, 1},
};

TEST_F(ProducerWait, OutermostUnlockGoesOnOnlyWhereTheRingAllows) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    dsp->ringRead = dsp->ringWrite = 1000;  // counters away from 0 so that the read is seen to move
    g_audio_consumer_stalled = c.stallMemo;
    g_audio_stalled_read = c.stallMemo ? dsp->ringRead : 0;
    RtlApuLock();
    RtlApuLock();
    Queue(c.fill);
    RtlApuUnlock();  // inner: no wait
    {
      FakeConsumer consumer(dsp, c.take);
      RtlApuUnlock();
      if (c.staysForConsumer) {
        EXPECT_TRUE(consumer.took.load()) << "the guest went on before the consumer took anything";
        EXPECT_EQ(dsp_available(dsp), kLimit);
      } else if (c.take == 0) {
        EXPECT_EQ(dsp_available(dsp), c.fill);
      }
    }
    EXPECT_EQ(g_audio_consumer_stalled, c.stalledAfter);
    if (c.stalledAfter) {
      EXPECT_EQ(g_audio_stalled_read, dsp->ringRead);
    }
    EXPECT_EQ(g_apu_lock_depth, 0);
    EXPECT_EQ(g_audio_release_fill_seen, 0) << "the fill seen at a release outlived its wait";
  }
}

// A fill read at a release whose wait did not run (fast-forward) must not serve a wait reached
// later by another way: the ring may have grown meanwhile without a producing unlock.
TEST_F(ProducerWait, FillSeenAtAReleaseServesOnlyThatRelease) {
  dsp->ringRead = dsp->ringWrite = 0;
  g_audio_fast_forward = 1;
  RtlApuLock();
  Queue(10);
  RtlApuUnlock();
  g_audio_fast_forward = 0;
  // The ring grows while this thread does not produce: no wait, no look.
  g_audio_producer_active = 0;
  RtlApuLock();
  Queue(kLimit + 100);
  RtlApuUnlock();
  g_audio_producer_active = 1;
  {
    FakeConsumer consumer(dsp, 110);
    ResetAudioTimeline();
    EXPECT_TRUE(consumer.took.load()) << "the reset's wait went on with more than the limit in the ring";
  }
  EXPECT_EQ(dsp_available(dsp), kLimit);
  EXPECT_EQ(g_audio_consumer_stalled, 0);

  // The same through a direct call of the wait.
  RtlApuLock();
  Queue(1);
  g_audio_producer_active = 0;
  RtlApuUnlock();
  g_audio_producer_active = 1;
  {
    FakeConsumer consumer(dsp, 1);
    HostWaitForAudioProducer();
    EXPECT_TRUE(consumer.took.load());
  }
  EXPECT_EQ(dsp_available(dsp), kLimit);
}

}  // namespace
