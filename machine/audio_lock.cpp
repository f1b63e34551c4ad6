// machine/audio_lock.cpp: the audio mutex and the APU lock.
#include "machine/audio_lock.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/snes.h"

static std::atomic<std::recursive_mutex *> s_mutex{nullptr};
static std::atomic<HostConsumerWait *> s_consumer_wait{nullptr};
std::atomic<bool> g_audio_mutex_live{false};

// g_apu_lock_real_holds: an unlock releases the mutex while real holds remain and otherwise only
// counts. Without it, a lock taken before start-up created the mutex would be "released" on a
// mutex this thread never took.
static thread_local int32_t s_real_plain_holds;

static std::atomic<bool> s_warned_unbalanced{false};

uint32_t HostAudioRingFill(void) {
  const Dsp *dsp = g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr;
  return dsp ? dsp_available(dsp) : UINT32_MAX;
}

bool host_audio_mutex_create(void) {
  if (s_mutex.load(std::memory_order_acquire)) return true;
  std::recursive_mutex *m = new (std::nothrow) std::recursive_mutex();
  if (!m) return false;
  std::recursive_mutex *expected = nullptr;
  if (!s_mutex.compare_exchange_strong(expected, m, std::memory_order_acq_rel)) delete m;
  g_audio_mutex_live.store(true, std::memory_order_release);
  return true;
}

void host_audio_mutex_destroy(void) {
  // The flag goes first: a lock that still sees it set finds no mutex and only counts, as a lock
  // taken after the destruction would.
  g_audio_mutex_live.store(false, std::memory_order_release);
  delete s_mutex.exchange(nullptr, std::memory_order_acq_rel);
}

bool host_audio_mutex_exists(void) { return s_mutex.load(std::memory_order_acquire) != nullptr; }

void host_audio_mutex_lock(void) {
  if (std::recursive_mutex *m = s_mutex.load(std::memory_order_acquire)) {
    m->lock();
    s_real_plain_holds++;
  }
}

void host_audio_mutex_unlock(void) {
  if (s_real_plain_holds <= 0) return;
  s_real_plain_holds--;
  if (std::recursive_mutex *m = s_mutex.load(std::memory_order_acquire)) m->unlock();
}

void host_audio_lock_set_consumer_wait(HostConsumerWait *wait) {
  s_consumer_wait.store(wait, std::memory_order_release);
}

void host_apu_lock_mutex(void) {
  if (std::recursive_mutex *m = s_mutex.load(std::memory_order_acquire)) {
    m->lock();
    g_apu_lock_real_holds++;
  }
  g_apu_lock_depth++;
}

void host_apu_unlock_full(void) {
  if (g_apu_lock_depth <= 0) {
    // An unlock without a lock would drive the depth negative and the next outermost unlock
    // would never be recognised; refuse it instead.
    if (!s_warned_unbalanced.exchange(true))
      fprintf(stderr, "[audio] RtlApuUnlock without a matching RtlApuLock ignored\n");
    return;
  }
  g_apu_lock_depth--;
  const bool waits = g_apu_lock_depth == 0 && g_audio_producer_active;
  if (g_apu_lock_real_holds > 0) {
    // Real holds lie above counted ones, so at depth 0 this is the last real hold. The ring's fill
    // is read here, under the mutex: from now until the wait below looks again, only the audio
    // thread can touch the ring, and it only takes samples out, so the wait may decide from it.
    if (waits) {
      g_audio_release_fill = HostAudioRingFill();
      g_audio_release_fill_seen = 1;
    }
    g_apu_lock_real_holds--;
    if (std::recursive_mutex *m = s_mutex.load(std::memory_order_acquire)) m->unlock();
  }
  // The wait runs with the mutex released so that the audio thread can drain the ring meanwhile.
  if (waits) {
    if (HostConsumerWait *wait = s_consumer_wait.load(std::memory_order_acquire)) wait();
    // The fill belongs to this release only: a wait reached later by another way looks itself.
    g_audio_release_fill_seen = 0;
  }
}
