// The add-on PCM mixer: exact output frames for rates, channels, pitch and gain; saturation;
// voice take-over; stale handles; loop windows; registration limits; and a two-thread run of the
// mix against the voice operations.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "features/mod_audio.h"
#include "machine/audio_lock.h"

namespace {

class ModAudio : public testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  static void Clean() {
    snes_mod_audio_stop_all();
    for (int id = 1; id <= kModAudioClips; id++) snes_mod_audio_unregister(id);
  }
  // Mixes n frames into a block prefilled with fill, under the audio lock.
  static std::vector<int16_t> Mix(int n, int rate, int channels, int16_t fill = 0) {
    std::vector<int16_t> out((size_t)n * channels, fill);
    RtlApuLock();
    snes_mod_audio_mix(out.data(), n, rate, channels);
    RtlApuUnlock();
    return out;
  }
};

std::vector<int16_t> Ramp(int frames, int channels, int step, int right = 0) {
  std::vector<int16_t> s((size_t)frames * channels);
  for (int i = 0; i < frames; i++) {
    s[(size_t)i * channels] = (int16_t)(i * step);
    if (channels == 2) s[(size_t)i * channels + 1] = (int16_t)(right + i * step);
  }
  return s;
}

TEST_F(ModAudio, MixTable) {
  struct Case {
    const char *name;
    std::vector<int16_t> clip;
    uint32_t clipRate, clipChannels;
    int outRate, outChannels, pitch, gain;
    int16_t fill;
    std::vector<int16_t> want;  // the first frames of the block
  };
  const Case cases[] = {
      {"mono clip at the output rate into stereo, unchanged on both channels", {100, -200, 300, -400}, 48000, 1, 48000,
       2, 1024, 100, 0, {100, 100, -200, -200, 300, 300, -400, -400, 0, 0}},
      {"gain 200 saturates instead of wrapping", {20000, -20000, 5}, 48000, 1, 48000, 2, 1024, 200, 0,
       {32767, 32767, -32768, -32768, 10, 10, 0, 0}},
      {"added to the block, saturating", {10000, -10000}, 48000, 1, 48000, 1, 1024, 100, 30000, {32767, 20000, 30000}},
      {"gain 50 truncates toward zero", {3, -3}, 48000, 1, 48000, 1, 1024, 50, 0, {1, -1, 0}},
      {"pitch 2048 steps two source frames", Ramp(8, 1, 100), 48000, 1, 48000, 1, 2048, 100, 0,
       {0, 200, 400, 600, 0, 0}},
      // 16 kHz into 48 kHz: a third of a frame per output frame; the ramp of 3000 per frame is
      // interpolated to 1000 per output frame, less the truncation of the step 2^32 / 3 (so output
      // frame 12 sits just below source frame 4 and still plays the last frame, uninterpolated).
      {"16 kHz into 48 kHz interpolates", Ramp(4, 1, 3000), 16000, 1, 48000, 1, 1024, 100, 0,
       {0, 999, 1999, 2999, 3999, 4999, 5999, 6999, 7999, 8999, 9000, 9000, 9000, 0}},
      {"stereo clip into mono output sums and halves", {1001, -2, -1001, 2}, 48000, 2, 48000, 1, 1024, 100, 0,
       {499, -499, 0}},
      {"stereo clip into stereo output", {7, -7, 8, -8}, 48000, 2, 48000, 2, 1024, 100, 0, {7, -7, 8, -8, 0, 0}},
      {"48 kHz into 24 kHz skips every other frame", Ramp(6, 1, 10), 48000, 1, 24000, 2, 1024, 100, 0,
       {0, 0, 20, 20, 40, 40, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Clean();
    int32_t id = snes_mod_audio_register_pcm_s16(c.clip.data(), (uint32_t)(c.clip.size() / c.clipChannels),
                                                 c.clipRate, c.clipChannels);
    ASSERT_GT(id, 0);
    int32_t h = snes_mod_audio_play_voice(id, c.gain);
    ASSERT_GT(h, 0);
    ASSERT_EQ(snes_mod_audio_set_voice_pitch(h, c.pitch), 1);
    int frames = (int)c.want.size() / c.outChannels;
    std::vector<int16_t> got = Mix(frames, c.outRate, c.outChannels, c.fill);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(snes_mod_audio_voice_active(h), 0) << "a one-shot voice ends with its clip";
  }
}

TEST_F(ModAudio, MixRefusesBadBlocks) {
  std::vector<int16_t> clip(100, 1000);
  int32_t id = snes_mod_audio_register_pcm_s16(clip.data(), 100, 48000, 1);
  int32_t h = snes_mod_audio_play_voice(id, 100);
  EXPECT_EQ(Mix(4, 7999, 2), std::vector<int16_t>(8, 0));
  EXPECT_EQ(Mix(4, 192001, 2), std::vector<int16_t>(8, 0));
  EXPECT_EQ(Mix(4, 48000, 3), std::vector<int16_t>(12, 0));
  EXPECT_EQ(snes_mod_audio_voice_active(h), 1) << "a refused block does not advance the voice";
  RtlApuLock();
  snes_mod_audio_mix(nullptr, 4, 48000, 2);
  RtlApuUnlock();
}

TEST_F(ModAudio, TakeOverSkipsLoopingVoices) {
  std::vector<int16_t> clip(1000, 1);
  int32_t id = snes_mod_audio_register_pcm_s16(clip.data(), 1000, 48000, 1);
  int32_t handles[8];
  for (int i = 0; i < 8; i++) {
    handles[i] = (i == 2 || i == 5) ? snes_mod_audio_play_loop(id, 100, 0, 0) : snes_mod_audio_play_voice(id, 100);
    ASSERT_EQ(handles[i] & 15, i + 1) << "free voices are taken in order";
  }
  // All busy; the cursor starts at 0.
  int32_t a = snes_mod_audio_play_voice(id, 100);
  EXPECT_EQ(a & 15, 1);
  int32_t b = snes_mod_audio_play_voice(id, 100);
  EXPECT_EQ(b & 15, 2);
  int32_t c = snes_mod_audio_play_voice(id, 100);
  EXPECT_EQ(c & 15, 4) << "voice 2 loops, so the search moves on to voice 3";
  EXPECT_EQ(snes_mod_audio_voice_active(handles[2]), 1);
  // Stale handles of the voices taken over.
  EXPECT_EQ(snes_mod_audio_voice_active(handles[0]), 0);
  EXPECT_EQ(snes_mod_audio_set_voice_gain(handles[0], 50), 0);
  EXPECT_EQ(snes_mod_audio_set_voice_pitch(handles[0], 2048), 0);
  snes_mod_audio_stop_voice(handles[0]);
  EXPECT_EQ(snes_mod_audio_voice_active(a), 1) << "a stale handle stops nothing";
  EXPECT_EQ(snes_mod_audio_set_voice_gain(a, 500), 1);
  snes_mod_audio_stop_voice(a);
  EXPECT_EQ(snes_mod_audio_voice_active(a), 0);
  // Handles that name no voice.
  for (int32_t bad : {0, -1, 9, 0x10, 15, a | 0x7FFFFFF0})
    EXPECT_EQ(snes_mod_audio_voice_active(bad), 0) << bad;
  // Every voice looping: the voice at the cursor is taken.
  snes_mod_audio_stop_all();
  for (int i = 0; i < 8; i++) snes_mod_audio_play_loop(id, 100, 0, 0);
  int32_t d = snes_mod_audio_play_voice(id, 100);
  EXPECT_EQ(d & 15, 1);
  // The cursor is at 1 and voices 1..7 loop: the search wraps round to the one-shot voice 0.
  int32_t e = snes_mod_audio_play_loop(id, 100, 0, 0);
  EXPECT_EQ(e & 15, 1);
  EXPECT_EQ(snes_mod_audio_voice_active(d), 0);
}

TEST_F(ModAudio, LoopWindows) {
  std::vector<int16_t> clip(100);
  for (int i = 0; i < 100; i++) clip[i] = (int16_t)(i + 1);
  int32_t id = snes_mod_audio_register_pcm_s16(clip.data(), 100, 48000, 1);
  EXPECT_EQ(snes_mod_audio_play_loop(id, 100, 10, 11), 0) << "a window of one frame";
  EXPECT_EQ(snes_mod_audio_play_loop(id + 1, 100, 0, 0), 0) << "an unknown clip";
  struct Case { const char *name; uint32_t start, end; int pitch; int period, offset; };
  // Sample k of the output is clip[(offset + k) within the loop] = value + 1.
  const Case cases[] = {
      {"start beyond end loops from 0", 50, 40, 1024, 40, 0},
      {"end 0 loops the whole clip", 0, 0, 1024, 100, 0},
      {"end beyond the clip is the clip's end", 0, 500, 1024, 100, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    snes_mod_audio_stop_all();
    int32_t h = snes_mod_audio_play_loop(id, 100, c.start, c.end);
    ASSERT_GT(h, 0);
    std::vector<int16_t> got = Mix(250, 48000, 1);
    for (int k = 0; k < 250; k++) ASSERT_EQ(got[k], k % c.period + 1) << k;
    EXPECT_EQ(snes_mod_audio_voice_active(h), 1);
  }
  // A window [20, 30) entered from the start of the clip.
  snes_mod_audio_stop_all();
  snes_mod_audio_play_loop(id, 100, 20, 30);
  std::vector<int16_t> got = Mix(60, 48000, 1);
  for (int k = 0; k < 60; k++) ASSERT_EQ(got[k], (k < 30 ? k : 20 + (k - 30) % 10) + 1) << k;
  // A step longer than the window lands on the loop start: [0, 2) at four frames per step.
  snes_mod_audio_stop_all();
  int32_t h = snes_mod_audio_play_loop(id, 100, 0, 2);
  snes_mod_audio_set_voice_pitch(h, 4096);
  got = Mix(5, 48000, 1);
  EXPECT_EQ(got, std::vector<int16_t>(5, 1));
}

TEST_F(ModAudio, RegistrationLimits) {
  // Ten seconds of 48 kHz stereo: 1,920,000 bytes.
  std::vector<int16_t> ten(48000 * 10 * 2, 1);
  EXPECT_GT(snes_mod_audio_register_pcm_s16(ten.data(), 480000, 48000, 2), 0);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(ten.data(), 10, 7999, 1), 0);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(ten.data(), 10, 192001, 1), 0);
  EXPECT_GT(snes_mod_audio_register_pcm_s16(ten.data(), 10, 8000, 1), 0);
  EXPECT_GT(snes_mod_audio_register_pcm_s16(ten.data(), 10, 192000, 2), 0);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(ten.data(), 10, 48000, 3), 0);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(ten.data(), 0, 48000, 1), 0);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(nullptr, 10, 48000, 1), 0);
  // 2^31 stereo frames are 2^33 bytes: zero in 32 bits, and never read.
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(ten.data(), 0x80000000u, 48000, 2), 0);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(ten.data(), 0x40000000u, 48000, 2), 0);
  Clean();
  // Exactly 16 MiB fits; one more sample does not.
  std::vector<int16_t> big(8u * 1024 * 1024, 2);
  int32_t full = snes_mod_audio_register_pcm_s16(big.data(), 8u * 1024 * 1024, 48000, 1);
  EXPECT_GT(full, 0);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(big.data(), 1, 48000, 1), 0) << "the total would pass 16 MiB";
  snes_mod_audio_unregister(full);
  // 64 slots, then none; an unregistered slot is reused lowest first.
  for (int i = 1; i <= 64; i++) ASSERT_EQ(snes_mod_audio_register_pcm_s16(big.data(), 4, 48000, 1), i);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(big.data(), 4, 48000, 1), 0);
  int32_t h = snes_mod_audio_play_voice(7, 100);
  snes_mod_audio_unregister(7);
  EXPECT_EQ(snes_mod_audio_voice_active(h), 0) << "unregistering stops its voices";
  EXPECT_EQ(snes_mod_audio_play(7, 100), 0);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(big.data(), 4, 48000, 1), 7);
  snes_mod_audio_unregister(0);
  snes_mod_audio_unregister(65);
}

TEST_F(ModAudio, StopAllKeepsClipsAndCountsResets) {
  std::vector<int16_t> clip(100, 5);
  int32_t id = snes_mod_audio_register_pcm_s16(clip.data(), 100, 48000, 1);
  int32_t h = snes_mod_audio_play_voice(id, 100);
  uint32_t gen = snes_mod_audio_reset_generation();
  snes_mod_audio_stop_all();
  EXPECT_EQ(snes_mod_audio_reset_generation(), gen + 1);
  EXPECT_EQ(snes_mod_audio_voice_active(h), 0);
  EXPECT_EQ(snes_mod_audio_play(id, 100), 1) << "the clip is still registered";
}

TEST_F(ModAudio, TwoThreadsUnderTheAudioLock) {
  bool created = host_audio_mutex_exists() || host_audio_mutex_create();
  ASSERT_TRUE(created);
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::vector<int16_t> clip(4000);
  for (size_t i = 0; i < clip.size(); i++) clip[i] = (int16_t)(i * 7);
  std::thread audio([&] {
    std::vector<int16_t> block(512 * 2);
    while (!stop.load()) {
      std::fill(block.begin(), block.end(), 0);
      host_audio_mutex_lock();
      RtlApuLock();
      snes_mod_audio_mix(block.data(), 512, 48000, 2);
      RtlApuUnlock();
      host_audio_mutex_unlock();
      blocks++;
    }
  });
  for (int round = 0; round < 400 || blocks.load() < 400; round++) {
    int32_t id = snes_mod_audio_register_pcm_s16(clip.data(), 2000, 22050 + round % 1000, 2);
    ASSERT_GT(id, 0);
    int32_t a = snes_mod_audio_play_voice(id, round % 201);
    int32_t b = snes_mod_audio_play_loop(id, 100, (uint32_t)round % 50, 1500);
    snes_mod_audio_set_voice_pitch(b, 256 + round * 9);
    snes_mod_audio_set_voice_gain(a, 150);
    if (round % 3 == 0) snes_mod_audio_stop_voice(b);
    if (round % 7 == 0) snes_mod_audio_stop_all();
    snes_mod_audio_unregister(id);
    EXPECT_EQ(snes_mod_audio_voice_active(a), 0);
  }
  stop = true;
  audio.join();
}

}  // namespace
