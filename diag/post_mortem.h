// diag/post_mortem.h: "last_run_report.json", the one file that says how the process ended: the
// reason, the host report's lines, the fault, the CPU, work-RAM probes, the compiled call stack,
// the runtime's statistics and every thread's stack. Written at every exit, abort and fatal signal.
#pragma once
#include <cstdio>

// reason: "atexit", "signal" (abort) or "seh" (a fatal signal; fault is its PlatformFault, or null).
// The crash reasons write a minidump first and keep a timestamped copy of the report.
void recomp_post_mortem_dump(const char *reason, const void *fault);
// A title's own members (whole lines, two-space indent, each ending ",\n"); null removes it.
void recomp_post_mortem_set_game_section(void (*writer)(FILE *file));
// Reserves the report's memory and the thread-capture machinery; called by host_report_init, so a
// crash before any report finds everything in place.
void recomp_post_mortem_prepare(void);
