// host/host_audio.cpp: audio output. SDL's audio thread asks the stream callback for bytes; the
// callback hands out fixed blocks that the runtime renders from the S-DSP's ring, and the guest
// thread waits while the ring is too far ahead of what the callback has taken.
#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>

#include "diag/audio_trace.h"
#include "diag/host_report.h"
#include "host/host_main.h"
#include "machine/apu.h"
#include "machine/apu_timeline.h"
#include "machine/audio_lock.h"
#include "machine/dsp.h"
#include "machine/snes.h"

SDL_AudioStream *g_audio_stream;
uint32_t g_audio_device;
uint8_t g_audio_channels = 2;
int32_t g_frames_per_block;
int16_t *g_audiobuffer;
static int16_t *g_audiobuffer_cur, *g_audiobuffer_end;
uint8_t g_audio_primed;
static uint8_t *g_audio_stream_buffer;
static int64_t g_audio_stream_buffer_size;
static SDL_AtomicInt first_cb;
int32_t g_sdl_audio_mixer_volume = 128;

void host_audio_set_volume(int32_t volume) {
  host_audio_mutex_lock();
  g_sdl_audio_mixer_volume = volume;
  host_audio_mutex_unlock();
}

enum { kPrimeThreshold = kHostAudioPrimeThreshold, kUnprimeLevel = kHostAudioUnprimeLevel, kProducerLimit = 4096,
       kStallMs = 250 };

int32_t host_audio_frames_per_block(int32_t rate) { return (int32_t)(((int64_t)rate * 534 + 16020) / 32040); }

bool host_audio_alloc_block(void) {
  free(g_audiobuffer);
  size_t samples = (size_t)g_audio_channels * (size_t)(g_frames_per_block > 0 ? g_frames_per_block : 0);
  g_audiobuffer = (int16_t *)calloc(samples ? samples : 1, sizeof(int16_t));
  g_audiobuffer_cur = g_audiobuffer_end = g_audiobuffer;
  return g_audiobuffer != nullptr;
}

void host_audio_free(void) {
  free(g_audiobuffer);
  g_audiobuffer = g_audiobuffer_cur = g_audiobuffer_end = nullptr;
  free(g_audio_stream_buffer);
  g_audio_stream_buffer = nullptr;
  g_audio_stream_buffer_size = 0;
}

static const Dsp *RingOwner(void) {
  return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr;
}

void AudioStreamCallback(void *, SDL_AudioStream *stream, int additional, int) {
  if (additional <= 0) return;
  if (g_audio_stream_buffer_size < additional) {
    // Grown into a new buffer so that a failed growth keeps the old one for the next call.
    uint8_t *grown = (uint8_t *)malloc((size_t)additional);
    if (!grown) return;
    free(g_audio_stream_buffer);
    g_audio_stream_buffer = grown;
    g_audio_stream_buffer_size = additional;
  }
  if (SDL_CompareAndSwapAtomicInt(&first_cb, 0, 1)) host_report_breadcrumb("first audio callback (len=%d)", additional);
  host_audio_mutex_lock();
  uint8_t *dst = g_audio_stream_buffer;
  int remaining = additional;
  while (remaining > 0 && g_audiobuffer) {
    if (g_audiobuffer_cur == g_audiobuffer_end) {
      const Dsp *dsp = RingOwner();
      uint32_t avail = dsp ? dsp_available(dsp) : 0;
      if (g_audio_primed || avail > kPrimeThreshold) {
        g_audio_primed = 1;
        RtlRenderAudio(g_audiobuffer, g_frames_per_block, g_audio_channels);
        if ((dsp ? dsp_available(dsp) : 0) <= kUnprimeLevel) g_audio_primed = 0;
      } else {
        memset(g_audiobuffer, 0, (size_t)g_audio_channels * g_frames_per_block * sizeof(int16_t));
        audio_trace_on_output_underflow(avail, (uint32_t)g_frames_per_block);
      }
      g_audiobuffer_cur = g_audiobuffer;
      g_audiobuffer_end = g_audiobuffer + (size_t)g_audio_channels * g_frames_per_block;
      if (g_audiobuffer_cur == g_audiobuffer_end) break;  // an empty block would never drain
    }
    int left = (int)((g_audiobuffer_end - g_audiobuffer_cur) * (int)sizeof(int16_t));
    int n = left < remaining ? left : remaining;
    if (g_sdl_audio_mixer_volume == 128) {
      memcpy(dst, g_audiobuffer_cur, (size_t)n);
    } else {
      memset(dst, 0, (size_t)n);
      SDL_MixAudio(dst, (const uint8_t *)g_audiobuffer_cur, SDL_AUDIO_S16LE, (Uint32)n,
                   (float)g_sdl_audio_mixer_volume / 128.0f);
    }
    g_audiobuffer_cur += n / (int)sizeof(int16_t);
    dst += n;
    remaining -= n;
  }
  host_audio_mutex_unlock();
  // Whatever could not be filled (no block buffer) goes out as silence rather than stale bytes.
  if (remaining > 0) memset(dst, 0, (size_t)remaining);
  SDL_PutAudioStreamData(stream, g_audio_stream_buffer, additional);
}

void HostWaitForAudioProducer(void) {
  if (!g_audio_producer_active || !g_snes || !g_snes->apu || !g_snes->apu->dsp) return;
  // Called from the release of the guest's last hold with no more than the limit in the ring:
  // since then only the audio thread has had the ring, and it only takes samples out, so the
  // look below would find no more than the limit and return at once.
  if (g_audio_release_fill_seen && g_audio_release_fill <= kProducerLimit) {
    g_audio_consumer_stalled = 0;
    return;
  }
  uint64_t start = SDL_GetTicks();
  for (;;) {
    RtlApuLock();
    const Dsp *dsp = RingOwner();
    uint32_t avail = dsp ? dsp_available(dsp) : 0;
    uint32_t read = dsp ? dsp->ringRead : 0;
    RtlApuUnlock();
    if (avail <= kProducerLimit) {
      g_audio_consumer_stalled = 0;
      return;
    }
    // A consumer that gave up reading (paused or dead device) costs one wait, not one per unlock.
    if (g_audio_consumer_stalled && read == g_audio_stalled_read) return;
    g_audio_consumer_stalled = 0;
    if ((uint32_t)(SDL_GetTicks() - start) > kStallMs - 1) {
      g_audio_consumer_stalled = 1;
      g_audio_stalled_read = read;
      return;
    }
    SDL_Delay(1);
  }
}

void ResetAudioTimeline(void) {
  host_audio_mutex_lock();
  g_audio_primed = 0;
  g_audiobuffer_end = g_audiobuffer_cur;
  host_audio_mutex_unlock();
  if (g_apu_lock_depth == 0 && g_audio_producer_active) RtlAudioWaitForConsumer();
  if (g_audio_stream) SDL_ClearAudioStream(g_audio_stream);
}
