// host/audio_lock.h: the audio mutex between the guest thread and the audio thread, and the APU
// lock that the machine model takes through it.
//
// One recursive mutex guards the APU, the S-DSP output ring, MSU-1 and the add-on mixer. The
// machine takes it with RtlApuLock/RtlApuUnlock, which count a per-thread depth so that the
// outermost unlock on the producing (guest) thread can hold the guest back while the ring is full.
// Before the mutex is created the two calls only count, so the machine can be built and reset
// before audio is set up.
#pragma once
#include <cstdint>

// Per-thread state, 0 at thread start. Defined inline with a constant initialiser so that every
// user reaches it directly rather than through a thread-local wrapper call.
inline thread_local int32_t g_apu_lock_depth = 0;          // RtlApuLock calls not yet unlocked
inline thread_local uint8_t g_audio_producer_active = 0;   // this thread produces audio, must wait
inline thread_local uint8_t g_audio_consumer_stalled = 0;  // the last wait gave up after 250 ms
inline thread_local uint32_t g_audio_stalled_read = 0;     // the ring's read counter at that moment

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

void RtlApuLock(void);
void RtlApuUnlock(void);
