// diag/host_report.h: the host report, the process's flight recorder: a ring of time-stamped
// breadcrumbs echoed to stderr, the fatal error that ended the run, the host's lines of a crash
// report (build, system, SDL, modules, breadcrumbs), minidumps, crash-report copies and the crash
// drill.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

enum { kHostReportRing = 160, kHostReportMessage = 192 };

void host_report_init(const char *game, const char *version);
// Records and echoes one breadcrumb, "[host +S.mmms] text", timed from the first breadcrumb.
void host_report_breadcrumb(const char *format, ...) __attribute__((format(printf, 1, 2)));
void host_report_fatal(const char *message);
int32_t host_report_has_fatal(void);
// The host's member lines of a crash report, inside an object the caller opened; each ends ",\n".
void host_report_dump_json(FILE *file);
// Writes "crash_minidump_<UTC stamp>.dmp" in the output directory for the fault (a PlatformFault,
// or null for the calling thread as it stands); the path, or null when it could not be written.
const char *host_report_write_minidump(const void *fault);
// Copies a finished report to "crash_report_<UTC stamp>.json" in the output directory; the copy's
// path, or null (after a message) when it could not be read or written completely.
const char *host_report_preserve_crash_copy(const char *path);
void host_report_crash_test_tick(void);
// The fatal-error exit of the "die" drill (the host's Die); without one that drill faults instead.
typedef void HostReportFatal(const char *message);
void host_report_set_fatal(HostReportFatal *fatal);
void host_report_set_output_directory(const char *directory);

// JSON string escaping shared by the diagnostics: \\ \" \n \r \t, \u00xx below 0x20, well-formed
// UTF-8 characters unchanged, and every byte that is no part of one as \u00xx (the code point of
// that byte's value), so the output is always UTF-8. Stops, between characters, when fewer than 7
// bytes of room are left. Returns the output length.
size_t hr_json_escape(const char *in, char *out, size_t capacity);
// The length (at most length) of the longest prefix of text[0..length) that does not end inside
// an incomplete UTF-8 sequence: where to cut a text that is too long for its buffer.
size_t hr_utf8_cut(const char *text, size_t length);

// A crash is being reported: locks are taken with a bounded wait and nothing is written through a
// stdio stream that another thread may hold. Set by the post-mortem report for its crash reasons.
void host_report_enter_crash_context(void);
bool host_report_in_crash_context(void);

// For drills and tests: holds the report's lock for ms milliseconds on the calling thread.
void host_report_hold_lock_for(uint32_t ms);

// Lets the machine leave breadcrumbs (its save-slot requests) through its hook record.
void host_report_install_machine_hooks(void);
