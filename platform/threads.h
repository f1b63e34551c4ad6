// platform/threads.h: the stacks of every thread of the process, captured for a crash report
// without stopping any thread in the middle of whatever it holds.
#pragma once
#include <cstdint>

enum { kThreadStackFrames = 24 };

struct PlatformThreadStack {
  int tid;
  char name[32];      // the thread's name (its "comm"), empty when unknown
  uintptr_t pc, sp, fp;
  int frame_count;
  uintptr_t frames[kThreadStackFrames];  // return addresses, innermost first
  int captured;       // 1 when the thread answered in time
};

// Installs the capture signal's handler and warms up the unwinder (its first use may load a
// library, which must not happen inside a handler). Call once at start-up, before any crash.
void platform_threads_prepare(void);

// The calling thread's own stack. With the interrupted code's context (a ucontext_t from a fault
// handler) the frames start at the faulting instruction; without one, at the caller.
void platform_capture_self(PlatformThreadStack *out, const void *context);

// Every other thread of the process: each is sent the capture signal and writes its own registers
// and return addresses into preallocated slots, then runs on. Each thread is waited for at most
// perThreadMs (a thread that blocks the capture signal not at all), and all of them together at
// most totalMs; a thread that does not answer in time is listed with captured = 0. Uses no heap, no
// stdio and no lock, so it may run in a crash handler. Returns the number of slots filled (at most
// capacity).
int platform_capture_threads(PlatformThreadStack *out, int capacity, int perThreadMs, int totalMs);
