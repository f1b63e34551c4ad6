// platform/threads.cpp: thread stacks by signal. Stopping a thread from outside (ptrace, or a
// suspend) and walking its stack can hang when that thread holds the heap, loader or stdio lock;
// a thread that captures itself in a signal handler only reads its own registers and stack.
#include "platform/threads.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// One capture at a time: the slot the signalled thread writes, and its answer flag.
std::atomic<PlatformThreadStack *> s_slot{nullptr};
std::atomic<int> s_answered{0};
std::atomic<int> s_prepared{0};

int CaptureSignal() { return SIGRTMIN + 5; }

int Gettid() { return (int)syscall(SYS_gettid); }

// "/proc/self/task/<tid>/<leaf>" into path (64 bytes), built without any formatting function
// (async-signal-safe).
void TaskPath(int tid, const char *leaf, char *path) {
  memcpy(path, "/proc/self/task/", 17);
  char digits[16];
  int n = 0;
  unsigned v = (unsigned)tid;
  do digits[n++] = char('0' + v % 10); while ((v /= 10) && n < 15);
  size_t at = strlen(path);
  while (n > 0) path[at++] = digits[--n];
  path[at++] = '/';
  size_t len = strlen(leaf);
  if (at + len > 63) len = 63 - at;
  memcpy(path + at, leaf, len);
  path[at + len] = 0;
}

void ReadName(int tid, char *name, size_t capacity) {
  name[0] = 0;
  char path[64];
  TaskPath(tid, "comm", path);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t got = read(fd, name, capacity - 1);
  close(fd);
  if (got <= 0) return;
  name[got] = 0;
  if (got > 0 && name[got - 1] == '\n') name[got - 1] = 0;
}

// Fills out from a context (or from here) and the unwinder's return addresses. The unwinder's list
// begins inside this function and the signal handler; the frames up to the interrupted
// instruction are dropped when it is found among them.
void Capture(PlatformThreadStack *out, const void *context) {
  out->tid = Gettid();
  out->pc = out->sp = out->fp = 0;
#if defined(__x86_64__)
  if (context) {
    const ucontext_t *u = (const ucontext_t *)context;
    out->pc = (uintptr_t)u->uc_mcontext.gregs[REG_RIP];
    out->sp = (uintptr_t)u->uc_mcontext.gregs[REG_RSP];
    out->fp = (uintptr_t)u->uc_mcontext.gregs[REG_RBP];
  }
#endif
  void *raw[kThreadStackFrames + 16];
  int n = backtrace(raw, (int)(sizeof raw / sizeof raw[0]));
  int first = 0;
  if (out->pc) {
    for (int i = 0; i < n; i++)
      if ((uintptr_t)raw[i] == out->pc) {
        first = i;
        break;
      }
  } else if (n > 1) {
    first = 1;  // this function itself
    out->pc = (uintptr_t)raw[first];
    out->sp = (uintptr_t)__builtin_frame_address(0);
  }
  out->frame_count = 0;
  for (int i = first; i < n && out->frame_count < kThreadStackFrames; i++) out->frames[out->frame_count++] = (uintptr_t)raw[i];
  out->captured = 1;
}

void OnCaptureSignal(int, siginfo_t *, void *context) {
  int saved = errno;
  PlatformThreadStack *slot = s_slot.load();
  if (slot && slot->tid == Gettid()) {
    Capture(slot, context);
    s_answered.store(slot->tid);
  }
  errno = saved;
}

// Whether thread tid blocks signal signo, from the "SigBlk:" mask of its status file (hexadecimal,
// bit signo - 1). Such a thread would not answer until it unblocks, if ever: it is not waited for.
bool BlocksSignal(int tid, int signo) {
  char path[64];
  TaskPath(tid, "status", path);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return false;
  text[got] = 0;
  const char *p = strstr(text, "\nSigBlk:");
  if (!p) return false;
  p += 9;
  while (*p == ' ' || *p == '\t') p++;
  const char *start = p;
  while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F')) p++;
  // The mask's last hex digit holds signals 1..4; walk back to the digit that holds signo.
  int bit = signo - 1;
  const char *digit = p - 1 - bit / 4;
  if (digit < start) return false;
  int d = *digit <= '9' ? *digit - '0' : (*digit | 0x20) - 'a' + 10;
  return (d >> (bit % 4)) & 1;
}

uint64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

}  // namespace

void platform_threads_prepare(void) {
  if (s_prepared.exchange(1)) return;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = OnCaptureSignal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(CaptureSignal(), &sa, nullptr);
  void *warm[4];
  backtrace(warm, 4);  // loads the unwinder now, outside any handler
}

void platform_capture_self(PlatformThreadStack *out, const void *context) {
  memset(out, 0, sizeof *out);
  Capture(out, context);
  ReadName(out->tid, out->name, sizeof out->name);
}

int platform_capture_threads(PlatformThreadStack *out, int capacity, int perThreadMs, int totalMs) {
  if (!out || capacity <= 0) return 0;
  int self = Gettid(), pid = (int)getpid();
  int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  const uint64_t each = (uint64_t)(perThreadMs > 0 ? perThreadMs : 0);
  const uint64_t end = NowMs() + (uint64_t)(totalMs > 0 ? totalMs : 0);
  int count = 0;
  alignas(8) char buffer[4096];
  for (;;) {
    long got = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      struct Entry { uint64_t ino; int64_t off; unsigned short reclen; unsigned char type; char name[1]; };
      const Entry *e = (const Entry *)(buffer + at);
      at += e->reclen;
      if (e->name[0] < '0' || e->name[0] > '9') continue;
      int tid = 0;
      for (const char *p = e->name; *p >= '0' && *p <= '9'; p++) tid = tid * 10 + (*p - '0');
      if (tid == self || count >= capacity) continue;
      PlatformThreadStack *slot = &out[count++];
      memset(slot, 0, sizeof *slot);
      slot->tid = tid;
      ReadName(tid, slot->name, sizeof slot->name);
      if (!s_prepared.load() || BlocksSignal(tid, CaptureSignal())) continue;
      // Each thread has a wait of its own, so one that never answers costs only its own share;
      // the total bounds a process full of such threads.
      uint64_t now = NowMs();
      uint64_t deadline = now + each < end ? now + each : end;
      s_answered.store(0);
      s_slot.store(slot);
      if (syscall(SYS_tgkill, pid, tid, CaptureSignal()) == 0) {
        while (s_answered.load() != tid && NowMs() < deadline) {
          struct timespec pause = {0, 1000000};
          nanosleep(&pause, nullptr);
        }
      }
      // A late answer must not count for the next thread: answers carry the thread's id.
      s_slot.store(nullptr);
      if (s_answered.load() != tid) slot->captured = 0;
    }
  }
  close(fd);
  return count;
}
