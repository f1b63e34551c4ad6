// host/host_main_internal.h: what the host's start-up and shutdown (host_main.cpp), its main loop
// with pacing and profiling (host_loop.cpp) and its crash handlers (host_crash.cpp) share. Main
// thread only, except the crash handlers; nothing outside these three files includes it.
#pragma once
#include <cstdint>
#include <cstdio>

#include "host/host_clock.h"
#include "host/host_main.h"

// ---- crash handlers (host_crash.cpp), installed by start-up ----

// Every fatal signal: the abort signal reports and exits with 128 + the signal number, the others
// report and leave the signal's default action to end the process.
void OnFatalSignal(int signo, uintptr_t address);
// The exit-time post-mortem report.
void post_mortem_atexit(void);

// ---- main loop (host_loop.cpp) ----

// SIGHUP ends the loop as a quit request does (nothing when started with SIGHUP ignored).
void InstallHangupHandler(void);

// Profile stages and frame-timing records: armed by start-up, measured by the loop and the
// presenter, reported at shutdown.
extern const char *const kStageNames[kHostStageCount];
struct HostStage {
  double total, max;
  uint32_t count, max_frame;
};
extern HostStage g_timings[kHostStageCount];
extern bool s_profile_enabled;
extern uint32_t s_profile_first;
extern double s_profile_start;

struct HostFrameTimingRecord {
  uint32_t frame;
  double present;
  double periods;
  double stage[kHostStageCount];
};
enum { kFrameTimingCapacity = 36000 };
extern HostFrameTimingRecord *g_frame_timings;
// Writes the records as CSV; a breadcrumb when the file cannot be created.
void WriteFrameTimingFile(const char *path);

// The machine's state generation as the loop last saw it, and why the loop ended.
extern uint64_t g_state_generation;
extern const char *s_exit_reason;

// The current display's refresh rate (60 when unknown) and the presentation rate for it.
double DisplayHz(void);
double PresentationRate(double displayHz);

struct LoopContext {
  SnesHostClock clock;
  uint32_t frame_counter;
  uint64_t presentations;
  double presentation_hz;
  double next_rate_poll;
  uint8_t audio_paused_pushed;
  uint32_t frame_limit;
  FILE *state_trace;
  uint32_t state_trace_first;
  double start_time;
  int32_t volume_demo_frame;
};
// Runs passes until a quit, the pause menu's quit, the script's end or the frame limit.
void RunLoop(LoopContext *ctx);
