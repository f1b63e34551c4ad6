// features/mod_audio.cpp: the add-on PCM mixer.
#include "features/mod_audio.h"

#include <cstdlib>
#include <cstring>

#include "machine/audio_lock.h"
#include "machine/machine_hooks.h"

// A registered clip: slot i holds clip id i + 1, and data holds frames x channels interleaved
// samples. Its byte size is frames x channels x 2, the same figure that register adds to
// s_clip_bytes and unregister subtracts.
struct ModClip {
  int16_t *data;  // owned; null = slot free
  uint32_t frames;
  uint32_t rate;
  uint32_t channels;
};

// A voice is free exactly when clip is 0. Setting the whole record to ModVoice{} both frees the
// voice and turns every handle to it stale.
struct ModVoice {
  int32_t clip;      // 1..64, 0 = free
  // The high 32 bits are the whole frame index and the low 32 bits the fraction, so 1.5 frames is
  // 0x1'8000'0000.
  uint64_t pos;      // 32.32 fixed point in source frames
  int32_t gain;      // percent 0..200
  int32_t pitch;     // 1024 = the clip's own speed
  int32_t looping;
  uint32_t loopStart, loopEnd;  // end exclusive
  uint32_t generation;
};

static ModClip s_clips[kModAudioClips];
// The total bytes of all registered clips; register keeps it at or below kModAudioMaxBytes.
static uint64_t s_clip_bytes;
static ModVoice s_voices[kModAudioVoices];
// Raised on every Start and copied into the started voice, so a restarted slot gets a new handle.
static uint32_t s_voice_generation;
// Where the search for a busy voice to take over begins; it moves past each voice it takes, so
// takeovers rotate.
static int s_replace_cursor;
static uint32_t s_reset_generation;

static bool RateOk(uint64_t rate) { return rate >= 8000 && rate <= 192000; }

// Every early return inside a guarded block still releases the audio lock.
struct ApuLockGuard {
  ApuLockGuard() { RtlApuLock(); }
  ~ApuLockGuard() { RtlApuUnlock(); }
};

int32_t snes_mod_audio_register_pcm_s16(const int16_t *samples, uint32_t frames, uint32_t rate, uint32_t channels) {
  if (!samples || frames == 0 || !RateOk(rate) || (channels != 1 && channels != 2)) return 0;
  // In 64 bits: frames x channels x 2 passes 32 bits long before it passes any real limit.
  uint64_t bytes = (uint64_t)frames * channels * sizeof(int16_t);
  if (bytes > kModAudioMaxBytes) return 0;
  // The copy is made before the lock is taken, so that the audio callback is never held up by it.
  int16_t *copy = (int16_t *)malloc((size_t)bytes);
  if (!copy) return 0;
  memcpy(copy, samples, (size_t)bytes);
  int32_t id = 0;
  {
    ApuLockGuard lock;
    // The total is checked again under the lock because another register may have added bytes
    // since the check above.
    if (s_clip_bytes + bytes <= kModAudioMaxBytes) {
      for (int i = 0; i < kModAudioClips; i++) {
        if (s_clips[i].data) continue;
        s_clips[i] = {copy, frames, rate, channels};
        s_clip_bytes += bytes;
        id = i + 1;
        break;
      }
    }
  }
  // The copy is freed when the byte budget was full or no slot was free.
  if (!id) free(copy);
  return id;
}

void snes_mod_audio_unregister(int32_t clip) {
  int16_t *data = nullptr;
  {
    ApuLockGuard lock;
    if (clip < 1 || clip > kModAudioClips || !s_clips[clip - 1].data) return;
    // Voices on the clip are cleared before the samples are released, so the mix cannot read freed
    // data.
    for (ModVoice &v : s_voices)
      if (v.clip == clip) v = ModVoice{};
    ModClip &c = s_clips[clip - 1];
    s_clip_bytes -= (uint64_t)c.frames * c.channels * sizeof(int16_t);
    data = c.data;
    c = ModClip{};
  }
  // No voice refers to the samples any more and the mix only reads them under the lock.
  free(data);
}

static int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Bits 0..3 hold voice + 1 (1..8) and bits 4..30 hold the low 27 bits of the voice's generation,
// so a handle is always positive. Example: voice 2 with generation 5 gives 3 | 0x50 = 83.
static int32_t HandleOf(int voice) {
  return (int32_t)((uint32_t)(voice + 1) | ((s_voices[voice].generation << 4) & 0x7FFFFFF0u));
}

// The voice a handle names while it still plays, else -1 (lock held).
static int VoiceOf(int32_t handle) {
  if (handle <= 0) return -1;
  int slot = handle & 15;
  if (slot < 1 || slot > kModAudioVoices) return -1;
  int voice = slot - 1;
  const ModVoice &v = s_voices[voice];
  // Only the low 27 bits are compared, matching what HandleOf stored; after the slot restarts, the
  // old handle no longer matches.
  if (!v.clip || (v.generation & 0x7FFFFFFu) != ((uint32_t)handle >> 4)) return -1;
  return voice;
}

// Starts a voice on a registered clip (lock held); the voice index, or -1.
static int Start(int32_t clip, int32_t gain, int32_t looping, uint32_t loopStart, uint32_t loopEnd) {
  int voice = -1;
  // The lowest-numbered free voice is preferred.
  for (int i = 0; i < kModAudioVoices && voice < 0; i++)
    if (!s_voices[i].clip) voice = i;
  if (voice < 0) {
    // Every voice is busy: a one-shot voice is taken over before a looping one.
    for (int k = 0; k < kModAudioVoices && voice < 0; k++) {
      int i = (s_replace_cursor + k) % kModAudioVoices;
      if (!s_voices[i].looping) voice = i;
    }
    // When every voice loops, the voice at the cursor is taken anyway.
    if (voice < 0) voice = s_replace_cursor;
    s_replace_cursor = (voice + 1) % kModAudioVoices;
  }
  s_voice_generation++;
  ModVoice &v = s_voices[voice];
  v = ModVoice{};
  v.clip = clip;
  v.gain = Clamp(gain, 0, 200);
  v.pitch = 1024;
  v.looping = looping;
  v.loopStart = loopStart;
  v.loopEnd = loopEnd;
  v.generation = s_voice_generation;
  return voice;
}

static bool Registered(int32_t clip) { return clip >= 1 && clip <= kModAudioClips && s_clips[clip - 1].data; }

int32_t snes_mod_audio_play_voice(int32_t clip, int32_t gain) {
  ApuLockGuard lock;
  if (!Registered(clip)) return 0;
  // Start always yields a voice here because it takes one over when all are busy, so the handle is
  // nonzero.
  return HandleOf(Start(clip, gain, 0, 0, 0));
}

int32_t snes_mod_audio_play(int32_t clip, int32_t gain) { return snes_mod_audio_play_voice(clip, gain) ? 1 : 0; }

int32_t snes_mod_audio_play_loop(int32_t clip, int32_t gain, uint32_t loopStart, uint32_t loopEnd) {
  ApuLockGuard lock;
  if (!Registered(clip)) return 0;
  uint32_t frames = s_clips[clip - 1].frames;
  // A loopEnd of 0 or past the clip means the clip's end. Example: 1000 frames with start 1200 and
  // end 0 gives end 1000; start then falls back to 0 and the whole clip loops. A start of 999 with
  // that end is a 1-frame window and returns 0.
  uint32_t end = loopEnd == 0 || loopEnd > frames ? frames : loopEnd;
  uint32_t start = loopStart;
  if (start >= end) {
    if (end < 2) return 0;
    start = 0;
  } else if (end - start < 2) {
    return 0;
  }
  return HandleOf(Start(clip, gain, 1, start, end));
}

int32_t snes_mod_audio_set_voice_gain(int32_t handle, int32_t gain) {
  ApuLockGuard lock;
  int voice = VoiceOf(handle);
  if (voice < 0) return 0;
  s_voices[voice].gain = Clamp(gain, 0, 200);
  return 1;
}

int32_t snes_mod_audio_set_voice_pitch(int32_t handle, int32_t pitch) {
  ApuLockGuard lock;
  int voice = VoiceOf(handle);
  if (voice < 0) return 0;
  // The clamp gives 256 (a quarter of the clip's speed) up to 4096 (four times it).
  s_voices[voice].pitch = Clamp(pitch, 256, 4096);
  return 1;
}

void snes_mod_audio_stop_voice(int32_t handle) {
  ApuLockGuard lock;
  int voice = VoiceOf(handle);
  if (voice >= 0) s_voices[voice] = ModVoice{};
}

int32_t snes_mod_audio_voice_active(int32_t handle) {
  ApuLockGuard lock;
  return VoiceOf(handle) >= 0 ? 1 : 0;
}

void snes_mod_audio_stop_all(void) {
  ApuLockGuard lock;
  for (ModVoice &v : s_voices) v = ModVoice{};
  s_reset_generation++;
  s_replace_cursor = 0;
}

uint32_t snes_mod_audio_reset_generation(void) { return s_reset_generation; }

// The channel's sample at the voice's position, interpolated towards the next source frame.
static int32_t Sample(const ModClip &c, uint32_t index, uint32_t frac, uint32_t channel) {
  int64_t s0 = c.data[(size_t)index * c.channels + channel];
  // On the last frame there is no next frame, so the sample is returned unblended.
  if ((uint64_t)index + 1 >= c.frames) return (int32_t)s0;
  int64_t s1 = c.data[((size_t)index + 1) * c.channels + channel];
  // frac / 2^32 is the blend weight. Example: s0 100, s1 200 and frac 0x8000'0000 give 150.
  return (int32_t)(s0 + (s1 - s0) * (int64_t)frac / (int64_t)4294967296LL);
}

void snes_mod_audio_mix(int16_t *out, int32_t frames, int32_t outputRate, int32_t channels) {
  // A negative outputRate becomes a huge unsigned value, so RateOk rejects it.
  if (!out || frames <= 0 || !RateOk((uint64_t)(int64_t)outputRate) || (channels != 1 && channels != 2)) return;
  for (int32_t f = 0; f < frames; f++) {
    int16_t *frame = out + (size_t)f * channels;
    // Voices are added onto what the block already holds; nothing is overwritten.
    int32_t left = frame[0];
    int32_t right = channels == 2 ? frame[1] : 0;
    for (ModVoice &v : s_voices) {
      if (!v.clip) continue;
      // Voices whose clip is gone or whose position is past the clip end are cleared without being
      // mixed.
      if (v.clip < 1 || v.clip > kModAudioClips || !s_clips[v.clip - 1].data ||
          (v.pos >> 32) >= s_clips[v.clip - 1].frames) {
        v = ModVoice{};
        continue;
      }
      const ModClip &c = s_clips[v.clip - 1];
      uint32_t index = (uint32_t)(v.pos >> 32), frac = (uint32_t)v.pos;
      int32_t l = Sample(c, index, frac, 0);
      int32_t r = c.channels == 2 ? Sample(c, index, frac, 1) : l;
      if (channels == 1) {
        int32_t value = c.channels == 2 ? (l + r) / 2 : l;
        // The gain is a percentage. Example: sample 1000 at gain 150 adds 1500.
        left += value * v.gain / 100;
      } else {
        left += l * v.gain / 100;
        right += r * v.gain / 100;
      }
      // The step is in source frames per output frame in 32.32 form. Example: a 22050 Hz clip into
      // 44100 Hz gives 0x8000'0000 (half a frame); pitch 2048 doubles it to a whole frame.
      uint64_t step = ((uint64_t)c.rate << 32) / (uint64_t)outputRate;
      step = (step * (uint64_t)(v.pitch > 0 ? v.pitch : 1024)) >> 10;
      uint64_t next = v.pos + step;
      // If the position would wrap around 64 bits, the voice stops.
      if (next < v.pos) {
        v = ModVoice{};
        continue;
      }
      v.pos = next;
      uint64_t at = v.pos >> 32;
      if (v.looping) {
        if (at >= v.loopEnd) {
          // Moving back by the window length keeps the overshoot. Example: window 100..200 with
          // position 203 becomes 103.
          v.pos -= (uint64_t)(v.loopEnd - v.loopStart) << 32;
          at = v.pos >> 32;
          // A step longer than the window can still land outside it; the voice then restarts at
          // loopStart.
          if (at < v.loopStart || at >= v.loopEnd) v.pos = (uint64_t)v.loopStart << 32;
        }
      } else if (at >= c.frames) {
        v = ModVoice{};
      }
    }
    // Saturation keeps a loud sum at the int16 limits instead of letting it wrap.
    frame[0] = (int16_t)Clamp(left, -32768, 32767);
    if (channels == 2) frame[1] = (int16_t)Clamp(right, -32768, 32767);
  }
}

void snes_mod_audio_install_machine_hooks(void) {
  // The machine reaches the mixer only through these hook pointers.
  g_machine_hooks.mod_audio_mix = snes_mod_audio_mix;
  g_machine_hooks.mod_audio_stop_all = snes_mod_audio_stop_all;
}
