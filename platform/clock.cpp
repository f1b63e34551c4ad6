// platform/clock.cpp: CLOCK_MONOTONIC serves as both the tick counter and the performance counter.
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

uint64_t platform_now_ns(void) {
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  // Whole seconds scaled to nanoseconds plus the fraction: 2 s and 500 ns give 2000000500.
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

uint64_t platform_now_ms(void) { return platform_now_ns() / 1000000ull; }

uint64_t platform_perf_counter(void) { return platform_now_ns(); }

uint64_t platform_perf_frequency(void) { return 1000000000ull; }

void platform_sleep_ms(uint32_t ms) {
  // Splits ms into seconds and nanoseconds: 1500 gives {1, 500000000}.
  struct timespec left = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  // On EINTR nanosleep leaves the unslept time in left, so the loop sleeps only the remainder; any
  // other error ends it.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
