// diag/host_report.cpp: breadcrumbs are only echoed for now; the ring and the crash-report lines
// come with the crash reporter.
#include "diag/host_report.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "platform/clock.h"

static std::atomic<uint64_t> s_time_base_ms{0};

void host_report_breadcrumb(const char *format, ...) {
  char message[192];  // longer crumbs are cut, as the report's ring would store them
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format ? format : "(null)", args);
  va_end(args);

  uint64_t now = platform_now_ms();
  uint64_t expected = 0;
  // The first crumb sets the time base; a clock that reads 0 leaves it for the next one.
  s_time_base_ms.compare_exchange_strong(expected, now);
  uint32_t t = (uint32_t)(now - s_time_base_ms.load());
  fprintf(stderr, "[host +%u.%03us] %s\n", t / 1000, t % 1000, message);
  fflush(stdout);
  fflush(stderr);
}
