// diag/host_report.cpp: breadcrumbs, the host's crash-report lines, minidumps and crash copies.
// This platform's stand-ins for the system services the report names: uname for the kernel
// version, sysconf for the processor count, CPUID for the brand, /proc/meminfo for memory,
// dl_iterate_phdr for the modules, and a compact dump format of our own in place of a minidump.
#include "diag/host_report.h"

#include <SDL3/SDL.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "diag/post_mortem.h"
#include "machine/machine_hooks.h"
#include "platform/clock.h"
#include "platform/crash.h"
#include "platform/env.h"


namespace {

struct Crumb {
  uint32_t t_ms;
  char msg[kHostReportMessage];
};

Crumb g_bc_ring[kHostReportRing];
uint32_t g_bc_write_idx;
int64_t s_time_base;
int32_t g_has_fatal;
char g_fatal_msg[512];
char g_game_name[64] = "unknown";
char g_build_version[64] = "dev";
char g_output_directory[512] = ".";
char s_minidump_path[768];
char s_copy_path[768];
int32_t s_drill_armed = -1;
int32_t s_drill_ticks;
const char *s_drill_value;
pthread_mutex_t g_hr_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> s_crash_context{false};

// In a crash the lock may belong to the thread that faulted (or to one that will never run again):
// wait a bounded time, then go on without it.
bool Lock() {
  if (!s_crash_context.load()) return pthread_mutex_lock(&g_hr_mutex) == 0;
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_nsec += 300 * 1000000L;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec++;
    until.tv_nsec -= 1000000000L;
  }
  return pthread_mutex_timedlock(&g_hr_mutex, &until) == 0;
}
void Unlock(bool held) {
  if (held) pthread_mutex_unlock(&g_hr_mutex);
}

void WriteAll(int fd, const char *data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= (size_t)n;
  }
}

void Cut(char *dst, size_t capacity, const char *src) {
  size_t n = src ? strlen(src) : 0;
  if (n >= capacity) n = hr_utf8_cut(src, capacity - 1);
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

void UtcStamp(char *out, size_t capacity) {
  time_t now = time(nullptr);
  struct tm tm;
  if (!gmtime_r(&now, &tm) || !strftime(out, capacity, "%Y%m%d_%H%M%S", &tm)) Cut(out, capacity, "unknown");
}

}  // namespace

// The length of the well-formed UTF-8 sequence at p (1 to 4), or 0 when the byte there does not
// start one: overlong forms, surrogates and code points above U+10FFFF are not UTF-8.
static size_t Utf8SequenceLength(const unsigned char *p) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < n; i++)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return n;
}

size_t hr_utf8_cut(const char *text, size_t length) {
  const unsigned char *p = (const unsigned char *)text;
  // Back over at most three continuation bytes to the byte that starts the last character.
  size_t start = length;
  for (int i = 0; i < 3 && start > 0 && (p[start - 1] & 0xC0) == 0x80; i++) start--;
  if (start == 0 || p[start - 1] < 0xC0) return length;
  size_t lead = start - 1;
  unsigned char c = p[lead];
  size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  return lead + want > length ? lead : length;
}

size_t hr_json_escape(const char *in, char *out, size_t capacity) {
  if (!out || capacity == 0) return 0;
  static const char kHex[] = "0123456789abcdef";
  size_t o = 0;
  // One character per step, at most six output bytes each: a character is never cut in two.
  for (const unsigned char *p = (const unsigned char *)(in ? in : ""); *p && o + 6 < capacity;) {
    unsigned char c = *p;
    if (c == '\\' || c == '"') {
      out[o++] = '\\';
      out[o++] = (char)c;
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out[o++] = '\\';
      out[o++] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
    } else if (c >= 0x20 && c < 0x80) {
      out[o++] = (char)c;
    } else if (size_t n = c >= 0x80 ? Utf8SequenceLength(p) : 0) {
      memcpy(out + o, p, n);
      o += n;
      p += n;
      continue;
    } else {
      // A control character, or a byte that is no part of a UTF-8 character (a Latin-1 path, a
      // name cut short): written as the code point of the same number, so the report stays UTF-8.
      memcpy(out + o, "\\u00", 4);
      out[o + 4] = kHex[c >> 4];
      out[o + 5] = kHex[c & 15];
      o += 6;
    }
    p++;
  }
  out[o] = 0;
  return o;
}

void host_report_enter_crash_context(void) { s_crash_context.store(true); }
bool host_report_in_crash_context(void) { return s_crash_context.load(); }

void host_report_init(const char *game, const char *version) {
  if (game) Cut(g_game_name, sizeof g_game_name, game);
  if (version) Cut(g_build_version, sizeof g_build_version, version);
  recomp_post_mortem_prepare();
  host_report_breadcrumb("host_report: %s %s", g_game_name, g_build_version);
}

void host_report_breadcrumb(const char *format, ...) {
  char message[kHostReportMessage];
  va_list args;
  va_start(args, format);
  int full = vsnprintf(message, sizeof message, format ? format : "(null)", args);
  va_end(args);
  // A message cut to the slot's size ends at a character boundary, not inside a UTF-8 sequence.
  if (full >= (int)sizeof message) message[hr_utf8_cut(message, sizeof message - 1)] = 0;

  bool held = Lock();
  int64_t now = (int64_t)platform_now_ms();
  if (s_time_base == 0) s_time_base = now;
  uint32_t t = (uint32_t)(now - s_time_base);
  Crumb &c = g_bc_ring[g_bc_write_idx % kHostReportRing];
  c.t_ms = t;
  memcpy(c.msg, message, sizeof message);
  g_bc_write_idx++;
  Unlock(held);

  // The echo goes out in one write: a stream's lock may be held by a thread that a crash stopped.
  char line[kHostReportMessage + 48];
  int n = snprintf(line, sizeof line, "[host +%u.%03us] %s\n", t / 1000, t % 1000, message);
  if (n < 0) return;
  if (!s_crash_context.load()) {
    fflush(stdout);
    fflush(stderr);
  }
  WriteAll(2, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

void host_report_fatal(const char *message) {
  bool held = Lock();
  Cut(g_fatal_msg, sizeof g_fatal_msg, message ? message : "(null)");
  g_has_fatal = 1;
  Unlock(held);
  host_report_breadcrumb("FATAL: %s", message ? message : "(null)");
}

int32_t host_report_has_fatal(void) { return g_has_fatal; }

void host_report_set_output_directory(const char *directory) {
  if (directory && *directory) Cut(g_output_directory, sizeof g_output_directory, directory);
}

void host_report_hold_lock_for(uint32_t ms) {
  pthread_mutex_lock(&g_hr_mutex);
  platform_sleep_ms(ms);
  pthread_mutex_unlock(&g_hr_mutex);
}

// ---- the crash report's host lines ----

static void DumpOs(FILE *f) {
  struct utsname u;
  unsigned long major = 0, minor = 0, patch = 0;
  char machine[65] = "";
  if (uname(&u) == 0) {
    sscanf(u.release, "%lu.%lu.%lu", &major, &minor, &patch);
    Cut(machine, sizeof machine, u.machine);
  }
  char brand[64] = "", brandEsc[128];
#if defined(__x86_64__) || defined(__i386__)
  unsigned regs[12] = {};
  if (__get_cpuid_max(0x80000000, nullptr) >= 0x80000004) {
    for (unsigned i = 0; i < 3; i++) __get_cpuid(0x80000002 + i, &regs[i * 4], &regs[i * 4 + 1], &regs[i * 4 + 2], &regs[i * 4 + 3]);
    memcpy(brand, regs, 48);
    brand[48] = 0;
  }
#endif
  hr_json_escape(brand, brandEsc, sizeof brandEsc);
  unsigned long long totalKb = 0, availKb = 0;
  int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[4096];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n > 0) {
      text[n] = 0;
      if (const char *p = strstr(text, "MemTotal:")) totalKb = strtoull(p + 9, nullptr, 10);
      if (const char *p = strstr(text, "MemAvailable:")) availKb = strtoull(p + 13, nullptr, 10);
    }
  }
  char machineEsc[130];
  hr_json_escape(machine, machineEsc, sizeof machineEsc);
  fprintf(f,
          "  \"os\": {\"platform\": \"linux\", \"version\": \"%lu.%lu.%lu\", \"arch\": \"%s\", \"cpus\": %ld, "
          "\"cpu_brand\": \"%s\", \"ram_total_mb\": %llu, \"ram_avail_mb\": %llu},\n",
          major, minor, patch, machineEsc, sysconf(_SC_NPROCESSORS_ONLN), brandEsc, totalKb >> 10, availKb >> 10);
}

static void DumpSdl(FILE *f) {
  int linked = SDL_GetVersion();
  const char *video = SDL_GetCurrentVideoDriver(), *audio = SDL_GetCurrentAudioDriver();
  char v[64], a[64];
  hr_json_escape(video ? video : "(none)", v, sizeof v);
  hr_json_escape(audio ? audio : "(none)", a, sizeof a);
  fprintf(f,
          "  \"sdl\": {\"compiled\": \"%u.%u.%u\", \"linked\": \"%u.%u.%u\", \"video_driver\": \"%s\", "
          "\"audio_driver\": \"%s\"},\n",
          (unsigned)SDL_MAJOR_VERSION, (unsigned)SDL_MINOR_VERSION, (unsigned)SDL_MICRO_VERSION,
          (unsigned)(linked / 1000000), (unsigned)(linked / 1000 % 1000), (unsigned)(linked % 1000), v, a);
}

struct ModuleWalk {
  FILE *file;
  int written;
};

static int DumpModule(struct dl_phdr_info *info, size_t, void *data) {
  ModuleWalk *w = (ModuleWalk *)data;
  uintptr_t low = UINTPTR_MAX, high = 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr, end = start + ph.p_memsz;
    if (start < low) low = start;
    if (end > high) high = end;
  }
  if (high <= low) return 0;
  char path[1024] = "", escaped[1024];
  if (info->dlpi_name && info->dlpi_name[0]) {
    Cut(path, sizeof path, info->dlpi_name);
  } else if (w->written == 0) {
    // The program itself has no name in the loader's list.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
  }
  hr_json_escape(path, escaped, sizeof escaped);
  fprintf(w->file, "%s\n    {\"base\": %llu, \"size\": %llu, \"path\": \"%s\"}", w->written ? "," : "",
          (unsigned long long)low, (unsigned long long)(high - low), escaped);
  w->written++;
  return 0;
}

void host_report_dump_json(FILE *f) {
  char game[128], version[128];
  hr_json_escape(g_game_name, game, sizeof game);
  hr_json_escape(g_build_version, version, sizeof version);
  // The executable's modification time stands for its link time.
  struct stat st;
  unsigned long long stamp = stat("/proc/self/exe", &st) == 0 ? (unsigned long long)st.st_mtime : 0;
  fprintf(f, "  \"build\": {\"game\": \"%s\", \"version\": \"%s\", \"exe_timestamp\": %llu},\n", game, version, stamp);
  DumpOs(f);
  DumpSdl(f);
  fputs("  \"modules\": [", f);
  ModuleWalk walk = {f, 0};
  dl_iterate_phdr(DumpModule, &walk);
  fputs("\n  ],\n", f);

  bool held = Lock();
  uint32_t total = g_bc_write_idx, n = total < (uint32_t)kHostReportRing ? total : (uint32_t)kHostReportRing;
  fprintf(f, "  \"breadcrumbs\": {\"write_idx\": %u, \"events\": [", total);
  for (uint32_t i = 0; i < n; i++) {
    const Crumb &c = g_bc_ring[(total - n + i) % kHostReportRing];
    char msg[384];
    hr_json_escape(c.msg, msg, sizeof msg);
    fprintf(f, "%s\n    {\"t_ms\": %u, \"msg\": \"%s\"}", i ? "," : "", c.t_ms, msg);
  }
  fputs("\n  ]},\n", f);
  if (g_has_fatal) {
    char fatal[1024];
    hr_json_escape(g_fatal_msg, fatal, sizeof fatal);
    fprintf(f, "  \"fatal\": \"%s\",\n", fatal);
  }
  Unlock(held);
}

// ---- minidump ----
// The dump format of this platform: a fixed header (magic "KXMDMP01", version, sizes, time, ids,
// the fault and its registers), then up to 64 KiB of the faulting stack from its stack pointer,
// then a copy of /proc/self/maps so that addresses can be placed in their modules afterwards.

namespace {

struct DumpHeader {
  char magic[8];
  uint32_t version, header_size;
  int64_t unix_time;
  int32_t pid, tid, signo, code, access, greg_count;
  uint64_t fault_address, pc, sp, fp;
  uint64_t gregs[32];
  uint64_t stack_base;
  uint32_t stack_size, reserved;  // the maps text runs from after the stack to the end of the file
};
static_assert(sizeof(DumpHeader) == 352, "written raw as the dump's header");

// The end of the readable mapping that holds address, from /proc/self/maps, read with plain
// system calls; 0 when no mapping holds it.
uintptr_t MappingEnd(uintptr_t address) {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[4096];
  size_t have = 0;
  uintptr_t end = 0;
  for (;;) {
    ssize_t n = read(fd, buffer + have, sizeof buffer - have);
    if (n <= 0) break;
    have += (size_t)n;
    size_t start = 0;
    for (size_t i = 0; i < have; i++) {
      if (buffer[i] != '\n') continue;
      // "lo-hi perms ..."
      uintptr_t lo = 0, hi = 0;
      size_t p = start;
      while (p < i && buffer[p] != '-') lo = lo * 16 + (uintptr_t)(buffer[p] <= '9' ? buffer[p] - '0' : (buffer[p] | 32) - 'a' + 10), p++;
      p++;
      while (p < i && buffer[p] != ' ') hi = hi * 16 + (uintptr_t)(buffer[p] <= '9' ? buffer[p] - '0' : (buffer[p] | 32) - 'a' + 10), p++;
      bool readable = p + 1 < i && buffer[p + 1] == 'r';
      if (address >= lo && address < hi && readable) end = hi;
      start = i + 1;
    }
    memmove(buffer, buffer + start, have - start);
    have -= start;
    if (end) break;
  }
  close(fd);
  return end;
}

}  // namespace

const char *host_report_write_minidump(const void *faultRecord) {
  const PlatformFault *fault = (const PlatformFault *)faultRecord;
  char stamp[32];
  UtcStamp(stamp, sizeof stamp);
  int n = snprintf(s_minidump_path, sizeof s_minidump_path, "%s/crash_minidump_%s.dmp", g_output_directory, stamp);
  if (n < 0 || (size_t)n >= sizeof s_minidump_path) return nullptr;
  int fd = open(s_minidump_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;

  DumpHeader h;
  memset(&h, 0, sizeof h);
  memcpy(h.magic, "KXMDMP01", 8);
  h.version = 1;
  h.header_size = sizeof h;
  h.unix_time = (int64_t)time(nullptr);
  h.pid = (int32_t)getpid();
  h.tid = fault ? fault->tid : (int32_t)syscall(SYS_gettid);
  h.access = kFaultAccessUnknown;
  if (fault) {
    h.signo = fault->signo;
    h.code = fault->code;
    h.access = fault->access;
    h.fault_address = fault->address;
    h.pc = fault->pc;
    h.sp = fault->sp;
    h.fp = fault->fp;
#if defined(__x86_64__)
    if (fault->context) {
      const ucontext_t *u = (const ucontext_t *)fault->context;
      h.greg_count = (int32_t)NGREG < 32 ? (int32_t)NGREG : 32;
      for (int i = 0; i < h.greg_count; i++) h.gregs[i] = (uint64_t)u->uc_mcontext.gregs[i];
    }
#endif
  } else {
    h.sp = (uintptr_t)__builtin_frame_address(0);
    h.pc = (uintptr_t)__builtin_return_address(0);
  }
  uintptr_t sp = (uintptr_t)h.sp, end = sp ? MappingEnd(sp) : 0;
  size_t stack = end > sp ? (size_t)(end - sp) : 0;
  if (stack > 65536) stack = 65536;
  h.stack_base = sp;
  h.stack_size = (uint32_t)stack;
  bool ok = write(fd, &h, sizeof h) == (ssize_t)sizeof h;
  if (ok && stack) ok = write(fd, (const void *)sp, stack) == (ssize_t)stack;
  int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    char chunk[4096];
    ssize_t got;
    while (ok && (got = read(maps, chunk, sizeof chunk)) > 0) ok = write(fd, chunk, (size_t)got) == got;
    close(maps);
  }
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(s_minidump_path);
    return nullptr;
  }
  host_report_breadcrumb("minidump written: %s", s_minidump_path);
  return s_minidump_path;
}

const char *host_report_preserve_crash_copy(const char *path) {
  if (!path) return nullptr;
  char stamp[32];
  UtcStamp(stamp, sizeof stamp);
  int n = snprintf(s_copy_path, sizeof s_copy_path, "%s/crash_report_%s.json", g_output_directory, stamp);
  if (n < 0 || (size_t)n >= sizeof s_copy_path) return nullptr;
  int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    char line[900];
    int k = snprintf(line, sizeof line, "[post_mortem] cannot read %s for the crash copy: %s\n", path, strerror(errno));
    if (k > 0) WriteAll(2, line, (size_t)k < sizeof line ? (size_t)k : sizeof line - 1);
    return nullptr;
  }
  int out = open(s_copy_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = out >= 0;
  char chunk[4096];
  ssize_t got = 0;
  // Every write is checked: a copy that a full disk cut short is not reported as kept.
  while (ok && (got = read(in, chunk, sizeof chunk)) > 0) {
    for (ssize_t done = 0; ok && done < got;) {
      ssize_t w = write(out, chunk + done, (size_t)(got - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  ok = ok && got == 0;
  int err = errno;
  close(in);
  if (out >= 0) ok = fsync(out) == 0 && ok, ok = close(out) == 0 && ok;
  if (!ok) {
    if (out >= 0) unlink(s_copy_path);
    char line[900];
    int k = snprintf(line, sizeof line, "[post_mortem] could not write the crash copy %s: %s\n", s_copy_path,
                     strerror(err ? err : EIO));
    if (k > 0) WriteAll(2, line, (size_t)k < sizeof line ? (size_t)k : sizeof line - 1);
    return nullptr;
  }
  return s_copy_path;
}

// ---- the crash drill ----

// The host's fatal-error exit, which the "die" drill takes; the host hands it over at start-up.
static HostReportFatal *s_fatal;

void host_report_set_fatal(HostReportFatal *fatal) { s_fatal = fatal; }

void host_report_crash_test_tick(void) {
  if (s_drill_armed < 0) {
    s_drill_value = platform_getenv("KESTRIX_CRASH_TEST");
    s_drill_armed = s_drill_value ? 1 : 0;
  }
  if (!s_drill_armed) return;
  if (++s_drill_ticks < 120) return;
  s_drill_armed = 0;
  host_report_breadcrumb("KESTRIX_CRASH_TEST firing (mode=%s)", s_drill_value);
  if (!strcmp(s_drill_value, "die") && s_fatal) s_fatal("KESTRIX_CRASH_TEST=die drill");
  // A write to address 0, rehearsed: the fault handler runs as after a real one, then the process
  // ends by the signal; no invalid access takes place.
  platform_crash_rehearse(SIGSEGV, 0, kFaultAccessWrite);
}

void host_report_install_machine_hooks(void) { g_machine_hooks.breadcrumb = host_report_breadcrumb; }
