// The audio callback against a real SDL audio stream: priming at more than 2135 buffered frames,
// blocks handed out across callbacks, and the volume applied through SDL's mixer.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <vector>

#include "host/audio_machine_fixture.h"
#include "host/host_main.h"
#include "machine/apu.h"
#include "machine/apu_timeline.h"
#include "machine/audio_lock.h"
#include "machine/dsp.h"
#include "machine/snes.h"

namespace {

struct AudioCallback : AudioMachine {
  SDL_AudioStream *stream = nullptr;

  void SetUp() override {
    AudioMachine::SetUp();
    if (HasFatalFailure()) return;
    SDL_AudioSpec spec = {SDL_AUDIO_S16LE, 2, 48000};
    stream = SDL_CreateAudioStream(&spec, &spec);
    ASSERT_NE(stream, nullptr) << SDL_GetError();
    RtlSetAudioOutputRate(48000);
    g_audio_channels = 2;
    g_frames_per_block = host_audio_frames_per_block(48000);
    ASSERT_TRUE(host_audio_alloc_block());
    g_sdl_audio_mixer_volume = 128;
    ResetAudioTimeline();
  }
  void TearDown() override {
    host_audio_free();
    if (stream) SDL_DestroyAudioStream(stream);
    AudioMachine::TearDown();
  }

  std::vector<int16_t> Pull(int bytes) {
    AudioStreamCallback(nullptr, stream, bytes, bytes);
    std::vector<int16_t> out((size_t)bytes / 2);
    int got = SDL_GetAudioStreamData(stream, out.data(), bytes);
    EXPECT_EQ(got, bytes);
    return out;
  }
};

TEST_F(AudioCallback, SilentUntilMoreThanThePrimingThreshold) {
  Queue(2135, 9000, -9000);
  uint32_t readBefore = dsp->ringRead;
  std::vector<int16_t> block = Pull(3200);
  for (int16_t s : block) ASSERT_EQ(s, 0);
  EXPECT_EQ(dsp->ringRead, readBefore) << "a silent block consumes nothing";
  EXPECT_EQ(g_audio_primed, 0);

  Queue(1, 9000, -9000);  // 2136 now
  Pull(3200);
  EXPECT_NE(dsp->ringRead, readBefore) << "with 2136 frames the block is rendered";
  EXPECT_EQ(g_audio_primed, 1);
}

TEST_F(AudioCallback, BlockRemainderServesTheNextCallbackAndVolumeScales) {
  Queue(6000, 8000, -6000);
  // 3200 bytes make one block at 48 kHz; the first call renders it and takes 1600 bytes.
  std::vector<int16_t> first = Pull(1600);
  uint32_t readAfterFirst = dsp->ringRead;
  // The renderer fades in over its first frames; the second half of its first quarter block
  // already carries the steady level.
  int16_t steadyL = first[first.size() - 2], steadyR = first[first.size() - 1];
  ASSERT_NE(steadyL, 0);
  ASSERT_NE(steadyR, 0);
  for (size_t i = first.size() / 2; i < first.size(); i += 2) {
    ASSERT_EQ(first[i], steadyL) << i;
    ASSERT_EQ(first[i + 1], steadyR) << i;
  }

  // The rest of the same block at half volume: nothing more is rendered, each sample halves.
  g_sdl_audio_mixer_volume = 64;
  std::vector<int16_t> second = Pull(1600);
  EXPECT_EQ(dsp->ringRead, readAfterFirst);
  for (size_t i = 0; i < second.size(); i += 2) {
    ASSERT_NEAR(second[i], steadyL / 2, 1) << i;
    ASSERT_NEAR(second[i + 1], steadyR / 2, 1) << i;
  }

  // The block is used up: the next call renders again.
  g_sdl_audio_mixer_volume = 128;
  Pull(1000);
  EXPECT_NE(dsp->ringRead, readAfterFirst);
}

TEST_F(AudioCallback, ResetDropsTheBlockAndThePriming) {
  Queue(6000, 1000, 1000);
  Pull(1000);
  ASSERT_EQ(g_audio_primed, 1);
  ResetAudioTimeline();
  EXPECT_EQ(g_audio_primed, 0);
  // The ring still holds more than the threshold, so the next call primes and renders afresh.
  uint32_t read = dsp->ringRead;
  Pull(400);
  EXPECT_NE(dsp->ringRead, read);
}

// The producer side: with nobody reading, the guest waits 250 ms once and then runs free until
// the consumer reads again; the wait belongs to the outermost unlock only.
TEST_F(AudioCallback, ProducerWaitGivesUpOncePerStall) {
  RtlAudioSetProducerWait(HostWaitForAudioProducer);
  host_audio_lock_set_consumer_wait(RtlAudioWaitForConsumer);
  g_audio_producer_active = 1;
  g_audio_consumer_stalled = 0;
  auto timed = [](auto fn) {
    uint64_t t0 = SDL_GetTicks();
    fn();
    return SDL_GetTicks() - t0;
  };

  Queue(4096, 1, 1);
  EXPECT_LT(timed([] { HostWaitForAudioProducer(); }), 100u) << "4096 frames are not too many";

  Queue(1000, 1, 1);
  // Nested locking: only the second, outermost unlock waits.
  uint64_t inner = timed([] {
    RtlApuLock();
    RtlApuLock();
    RtlApuUnlock();
  });
  uint64_t outer = timed([] { RtlApuUnlock(); });
  EXPECT_LT(inner, 100u);
  EXPECT_GE(outer, 250u);
  EXPECT_EQ(g_audio_consumer_stalled, 1);
  EXPECT_EQ(g_audio_stalled_read, dsp->ringRead);

  // Still nobody reading: no second wait.
  EXPECT_LT(timed([] { HostWaitForAudioProducer(); }), 100u);

  // The consumer takes a block; the ring is still above the limit, so the next wait is a full one.
  uint32_t readBefore = dsp->ringRead;
  g_audio_producer_active = 0;  // the callback runs on SDL's audio thread, which never waits
  Pull(3200);
  g_audio_producer_active = 1;
  ASSERT_NE(dsp->ringRead, readBefore);
  ASSERT_GT(dsp_available(dsp), 4096u);
  EXPECT_GE(timed([] { HostWaitForAudioProducer(); }), 250u);

  // Another thread's unlock never waits: only producers are held back.
  g_audio_producer_active = 0;
  EXPECT_LT(timed([] {
    RtlApuLock();
    RtlApuUnlock();
  }), 100u);
  RtlAudioSetProducerWait(nullptr);
  host_audio_lock_set_consumer_wait(nullptr);
}

}  // namespace
