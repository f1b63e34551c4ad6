// machine/audio_lock.h: the audio mutex between the guest thread and the audio thread, and the APU
// lock that the machine model takes through it.
//
// One recursive mutex guards the APU, the S-DSP output ring, MSU-1 and the add-on mixer. The
// machine takes it with RtlApuLock/RtlApuUnlock, which count a per-thread depth so that the
// outermost unlock on the producing (guest) thread can hold the guest back while the ring is full.
// Before the mutex is created the two calls only count, so the machine can be built and reset
// before audio is set up.
#pragma once
#include <atomic>
#include <cstdint>

// Per-thread state, 0 at thread start. Defined inline with a constant initialiser so that every
// user reaches it directly rather than through a thread-local wrapper call.
inline thread_local int32_t g_apu_lock_depth = 0;          // RtlApuLock calls not yet unlocked
inline thread_local uint8_t g_audio_producer_active = 0;   // this thread produces audio, must wait
inline thread_local uint8_t g_audio_consumer_stalled = 0;  // the last wait gave up after 250 ms
inline thread_local uint32_t g_audio_stalled_read = 0;     // the ring's read counter at that moment
// Of this thread's current APU-lock holds, those that really took the mutex. Holds taken before
// the mutex existed only counted; they lie below every real hold (locking is strictly nested).
inline thread_local int32_t g_apu_lock_real_holds = 0;
// The S-DSP ring's fill as the outermost unlock of a producing thread saw it while it still held
// the mutex; set only for the length of the wait that this unlock runs (see host_apu_unlock_full).
inline thread_local uint8_t g_audio_release_fill_seen = 0;
inline thread_local uint32_t g_audio_release_fill = 0;

// Whether the audio mutex exists. Without it, and with no real hold and no producer wait due, the
// APU lock is a count of this thread's own; the calls below do that inline and leave the rest to
// the out-of-line paths.
extern std::atomic<bool> g_audio_mutex_live;

// Creates the audio mutex (false when it cannot be made); destroying it must wait until no
// thread holds it.
bool host_audio_mutex_create(void);
void host_audio_mutex_destroy(void);
bool host_audio_mutex_exists(void);
// The plain lock, without depth or wait (the audio callback's own hold). Nothing without a mutex.
void host_audio_mutex_lock(void);
void host_audio_mutex_unlock(void);

// The wait that the outermost unlock runs on a producing thread.
typedef void HostConsumerWait(void);
void host_audio_lock_set_consumer_wait(HostConsumerWait *wait);

void host_apu_lock_mutex(void);
void host_apu_unlock_full(void);

// The frames waiting in the S-DSP's output ring, UINT32_MAX when there is no ring; the caller holds
// the audio mutex.
uint32_t HostAudioRingFill(void);

inline void RtlApuLock(void) {
  if (g_audio_mutex_live.load(std::memory_order_acquire))
    host_apu_lock_mutex();
  else
    g_apu_lock_depth++;
}

inline void RtlApuUnlock(void) {
  const int32_t depth = g_apu_lock_depth;
  // Nothing to release and no wait: an inner unlock, or the outermost one of a thread that does
  // not produce audio.
  if (g_apu_lock_real_holds == 0 && (depth > 1 || (depth == 1 && !g_audio_producer_active)))
    g_apu_lock_depth = depth - 1;
  else
    host_apu_unlock_full();
}
