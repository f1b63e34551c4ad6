// diag/post_mortem.cpp: the post-mortem report. In a crash it must finish whatever the other
// threads hold: it formats into memory reserved at start-up (no heap), takes its own lock and the
// host report's with a bounded wait, captures other threads by signal (none is stopped while it
// may hold the heap, loader or stdio lock), names frames only after every thread runs again,
// replaces the file in one step, and arms an alarm that ends a report that wedges regardless.
#include "diag/post_mortem.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "diag/host_report.h"
#include "diag/ppu_dma_trace.h"
#include "machine/apu_timeline.h"
#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "platform/crash.h"
#include "platform/threads.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/program_module.h"
#include "runtime/recomp_stack.h"

// Written by its owner when that is built in; absent, the report writes a member of its own.
void InterpExecutionShareDumpJson(FILE *file) __attribute__((weak));

namespace {

const char kReportName[] = "last_run_report.json";
enum { kReportCapacity = 4 << 20, kMaxThreads = 64 };

char s_report[kReportCapacity];
FILE *s_stream;
PlatformThreadStack s_threads[kMaxThreads];
PlatformThreadStack s_self;
pthread_mutex_t g_dump_mutex = PTHREAD_MUTEX_INITIALIZER;
void (*g_game_section_fn)(FILE *);

bool LockDump(bool crash) {
  if (!crash) return pthread_mutex_lock(&g_dump_mutex) == 0;
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 1;
  return pthread_mutex_timedlock(&g_dump_mutex, &until) == 0;
}

void Say(const char *format, const char *a, const char *b) {
  char line[1200];
  int n = snprintf(line, sizeof line, format, a, b);
  if (n <= 0) return;
  size_t len = (size_t)n < sizeof line ? (size_t)n : sizeof line - 1;
  const char *p = line;
  while (len) {
    ssize_t w = write(2, p, len);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    len -= (size_t)w;
  }
}

// Replaces the report in one step: a second fault while it is written leaves the previous one.
bool PublishReport(const char *data, size_t length) {
  char temp[64];
  snprintf(temp, sizeof temp, "%s.tmp.%ld", kReportName, (long)getpid());
  int fd = open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && length) {
    ssize_t w = write(fd, data, length);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) data += w, length -= (size_t)w;
  }
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  int err = errno;
  if (!ok || rename(temp, kReportName) != 0) {
    if (ok) err = errno;
    unlink(temp);
    errno = err;
    return false;
  }
  return true;
}

void WriteProbe(FILE *f, const char *label, uint32_t offset, int count, bool last) {
  fprintf(f, "    \"%s\": [", label);
  for (int i = 0; i < count; i++) fprintf(f, "%s%u", i ? "," : "", (unsigned)g_ram[(offset + i) & 0x1FFFF]);
  fputs(last ? "]\n" : "],\n", f);
}

void WriteThread(FILE *f, const PlatformThreadStack &t, bool first) {
  char name[256];
  hr_json_escape(t.name, name, sizeof name);
  fprintf(f, "%s    {\"tid\":%d,\"name\":\"%s\",\"captured\":%s,\"rip\":%llu,\"rsp\":%llu,\"rbp\":%llu,\"frames\":[",
          first ? "" : ",\n", t.tid, name, t.captured ? "true" : "false", (unsigned long long)t.pc,
          (unsigned long long)t.sp, (unsigned long long)t.fp);
  for (int i = 0; i < t.frame_count; i++) {
    // The symbol's name where the module exports one, and the module as the frame's file; this
    // platform's loader knows no source lines.
    Dl_info info;
    const char *symbol = "?", *module = "?";
    unsigned long long offset = 0;
    if (dladdr((void *)t.frames[i], &info)) {
      if (info.dli_sname) symbol = info.dli_sname;
      if (info.dli_fname && info.dli_fname[0]) module = info.dli_fname;
      offset = (unsigned long long)(t.frames[i] - (uintptr_t)info.dli_fbase);
    }
    char sym[256], file[512];
    hr_json_escape(symbol, sym, sizeof sym);
    hr_json_escape(module, file, sizeof file);
    fprintf(f, "%s{\"i\":%d,\"pc\":%llu,\"name\":\"%s\",\"file\":\"%s\",\"line\":0,\"offset\":%llu}", i ? "," : "", i,
            (unsigned long long)t.frames[i], sym, file, offset);
  }
  fputs("]}", f);
}

void WriteReport(FILE *f, const char *reason, const PlatformFault *fault) {
  char reasonEsc[128], stamp[32] = "?";
  hr_json_escape(reason ? reason : "unknown", reasonEsc, sizeof reasonEsc);
  time_t now = time(nullptr);
  struct tm tm;
  if (gmtime_r(&now, &tm)) strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  fprintf(f, "{\n  \"reason\": \"%s\",\n  \"timestamp\": \"%s\",\n", reasonEsc, stamp);
  host_report_dump_json(f);

  char last[256];
  hr_json_escape(g_last_recomp_func ? g_last_recomp_func : "(none)", last, sizeof last);
  if (!fault) {
    fputs("  \"seh\": null,\n", f);
  } else {
    // The signal number stands for the exception code on this platform.
    fprintf(f, "  \"seh\": {\n    \"code\": %d,\n    \"signal\": \"%s\",\n    \"address\": %llu,\n    \"last_recomp_func\": \"%s\"",
            fault->signo, platform_signal_name(fault->signo), (unsigned long long)fault->pc, last);
    if (fault->sent)
      fprintf(f, ",\n    \"origin\": \"signal sent by process %d\",\n    \"sender_pid\": %d", fault->sender_pid,
              fault->sender_pid);
    else if ((fault->signo == SIGSEGV || fault->signo == SIGBUS) && fault->access != kFaultAccessUnknown)
      fprintf(f, ",\n    \"access\": \"%s\",\n    \"fault_addr\": %llu",
              fault->access == kFaultAccessRead ? "read" : fault->access == kFaultAccessWrite ? "write" : "execute",
              (unsigned long long)fault->address);
    fputs("\n  },\n", f);
  }
  fprintf(f, "  \"status\": {\n    \"frame\": %d,\n    \"main_cycles\": %llu,\n    \"trace_write_idx\": 0,\n    \"dbpb_write_idx\": 0\n  },\n",
          (int)snes_frame_counter, (unsigned long long)g_main_cpu_cycles_estimate);
  fprintf(f,
          "  \"cpu\": {\n    \"A\": %u, \"X\": %u, \"Y\": %u, \"S\": %u, \"D\": %u,\n    \"DB\": %u, \"PB\": %u, \"P\": %u,\n"
          "    \"m_flag\": %u, \"x_flag\": %u, \"emulation\": %u\n  },\n",
          g_cpu.A, g_cpu.X, g_cpu.Y, g_cpu.S, g_cpu.D, g_cpu.DB, g_cpu.PB, g_cpu.P, g_cpu.m, g_cpu.x, g_cpu.e);
  fputs("  \"wram\": {\n", f);
  WriteProbe(f, "GameMode_0100", 0x0100, 16, false);
  WriteProbe(f, "DP_0080", 0x0080, 32, false);
  WriteProbe(f, "DP_low_0000", 0x0000, 32, false);
  WriteProbe(f, "sprite_type_009E", 0x009E, 12, false);
  WriteProbe(f, "sprite_status_14C8", 0x14C8, 12, false);
  WriteProbe(f, "player_state_1925", 0x1925, 32, false);
  WriteProbe(f, "init_sig_7F8000", 0x18000, 4, true);
  fputs("  },\n", f);
  int32_t top = g_recomp_stack_top;
  int n = top < 0 ? 0 : top > kRecompStackCapacity ? kRecompStackCapacity : top;
  fprintf(f, "  \"recomp_stack\": {\n    \"top\": %d,\n    \"last_func\": \"%s\",\n    \"frames\": [", (int)top, last);
  for (int i = n - 1; i >= 0; i--) {
    char name[256];
    hr_json_escape(g_recomp_stack[i] ? g_recomp_stack[i] : "?", name, sizeof name);
    fprintf(f, "%s\"%s\"", i == n - 1 ? "" : ",", name);
  }
  fputs("]\n  },\n", f);
  if (g_game_section_fn) g_game_section_fn(f);
  RecompStackBalDumpJson(f);
  CpuUnresolvedAbandonDumpJson(f);
  CpuDispatchLogDumpJson(f);
  ppudma_dump_json(f);
  if (InterpExecutionShareDumpJson) {
    InterpExecutionShareDumpJson(f);
  } else {
    // Interpreter cycles are not counted separately yet: the instruction count and the clocks.
    fprintf(f, "  \"execution_share\": {\"frame\": %d, \"interp_insns\": %llu, \"compiled_entries\": %llu, "
               "\"aot_cycles\": %llu, \"master_cycles\": %llu, \"interp_cycles_counted\": false},\n",
            (int)snes_frame_counter, (unsigned long long)g_interp_bridge_steps,
            (unsigned long long)g_interp_bridge_bounces, (unsigned long long)g_cpu.cycles,
            (unsigned long long)g_cpu.master_clock);
  }
  fputs("  \"trace_recent\": {\"disabled\": true},\n  \"dbpb_recent\": {\"disabled\": true},\n"
        "  \"scoped_tripwire\": {\"disabled\": true},\n  \"px_tripwire\": {\"disabled\": true},\n", f);

  // Threads: the calling one first (at the fault when there is one), then every other, each
  // captured by itself; frames are named only now that all of them run again.
  platform_capture_self(&s_self, fault ? fault->context : nullptr);
  if (fault && !fault->context) {
    s_self.pc = fault->pc;
  }
  // A thread that blocks the capture signal (a GL driver's or an audio library's) is not waited for;
  // one that fails to answer costs only its own wait, so the threads after it are still captured.
  // At an ordinary exit the waits stay short; the totals keep the report within its alarm.
  const bool crashing = host_report_in_crash_context();
  int others = platform_capture_threads(s_threads, kMaxThreads, crashing ? 500 : 250, crashing ? 6000 : 2000);
  fputs("  \"threads\": [\n", f);
  WriteThread(f, s_self, true);
  for (int i = 0; i < others; i++) WriteThread(f, s_threads[i], false);
  fputs("\n  ]\n}\n", f);
}

}  // namespace

void recomp_post_mortem_prepare(void) {
  if (!s_stream) s_stream = fmemopen(s_report, sizeof s_report, "w");
  platform_threads_prepare();
}

void recomp_post_mortem_set_game_section(void (*writer)(FILE *file)) { g_game_section_fn = writer; }

void recomp_post_mortem_dump(const char *reason, const void *faultRecord) {
  const PlatformFault *fault = (const PlatformFault *)faultRecord;
  bool crash = reason && (!strcmp(reason, "seh") || !strcmp(reason, "signal"));
  if (crash) {
    host_report_enter_crash_context();
    // A report that wedges on a lock some stopped thread holds must not keep the process alive.
    alarm(10);
  } else {
    recomp_post_mortem_prepare();
  }
  bool held = LockDump(crash);
  bool minidump = false;
  if (crash) {
    host_report_write_minidump(fault);
    minidump = true;
  }
  if (!s_stream) {
    Say("[post_mortem] cannot write %s: %s\n", kReportName, "no report memory was reserved");
    if (held) pthread_mutex_unlock(&g_dump_mutex);
    return;
  }
  rewind(s_stream);
  WriteReport(s_stream, reason, fault);
  fflush(s_stream);
  long length = ftell(s_stream);
  if (length < 0) length = 0;
  if ((size_t)length >= sizeof s_report) length = (long)sizeof s_report - 1;
  if (!PublishReport(s_report, (size_t)length)) {
    Say("[post_mortem] cannot write %s: %s\n", kReportName, strerror(errno));
  } else if (minidump || host_report_has_fatal()) {
    if (const char *copy = host_report_preserve_crash_copy(kReportName))
      Say("[post_mortem] crash report preserved: %s%s\n", copy, "");
  }
  if (held) pthread_mutex_unlock(&g_dump_mutex);
  if (crash) alarm(0);
}
