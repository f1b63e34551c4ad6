// platform/clock.h: the monotonic clock and performance counter of the host.
#pragma once
#include <cstdint>

// Nanoseconds of the system's monotonic clock (unaffected by wall-clock changes); 0 when the
// clock cannot be read.
uint64_t platform_now_ns(void);
// Milliseconds of the same clock.
uint64_t platform_now_ms(void);
// The performance counter and its ticks per second; the counter counts nanoseconds here.
uint64_t platform_perf_counter(void);
uint64_t platform_perf_frequency(void);
// Sleeps at least the given number of milliseconds (restarting after signals).
void platform_sleep_ms(uint32_t ms);
