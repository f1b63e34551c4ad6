// platform/crash.cpp: fatal-signal handlers on an alternate stack.
#include "platform/crash.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

static const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

static std::atomic<PlatformCrashHandler *> s_handler{nullptr};
static std::atomic<int> s_in_handler{0};
static PlatformFault s_fault;
static std::atomic<const PlatformFault *> s_current_fault{nullptr};

const PlatformFault *platform_current_fault(void) { return s_current_fault.load(); }

// kill, sigqueue and tgkill (raise, abort) mark the signal with these codes; its siginfo then holds
// the sender's process and user ids in the place of a fault's address.
static bool sent_by_process(const siginfo_t *info) {
  return info && (info->si_code == SI_USER || info->si_code == SI_QUEUE || info->si_code == SI_TKILL);
}

static uintptr_t fault_address(int signo, const siginfo_t *info) {
  return (signo == SIGABRT || !info || sent_by_process(info)) ? 0 : (uintptr_t)info->si_addr;
}

// x86-64 page-fault error code: bit 1 set for a write, bit 4 for an instruction fetch.
static void fill_fault(int signo, siginfo_t *info, void *uc) {
  memset(&s_fault, 0, sizeof s_fault);
  s_fault.signo = signo;
  s_fault.code = info ? info->si_code : 0;
  s_fault.address = fault_address(signo, info);
  if (sent_by_process(info)) {
    s_fault.sent = 1;
    s_fault.sender_pid = (int)info->si_pid;
  }
  s_fault.access = kFaultAccessUnknown;
  s_fault.context = uc;
  s_fault.tid = (int)syscall(SYS_gettid);
#if defined(__x86_64__)
  if (uc) {
    const ucontext_t *u = (const ucontext_t *)uc;
    s_fault.pc = (uintptr_t)u->uc_mcontext.gregs[REG_RIP];
    s_fault.sp = (uintptr_t)u->uc_mcontext.gregs[REG_RSP];
    s_fault.fp = (uintptr_t)u->uc_mcontext.gregs[REG_RBP];
    if ((signo == SIGSEGV || signo == SIGBUS) && !s_fault.sent) {
      unsigned long err = (unsigned long)u->uc_mcontext.gregs[REG_ERR];
      s_fault.access = (err & 0x10) ? kFaultAccessExecute : (err & 0x2) ? kFaultAccessWrite : kFaultAccessRead;
    }
  }
#endif
}

// A stack overflow leaves no room on the faulting stack, so the handler runs on one of its own.
// 64 KiB is well above MINSIGSTKSZ and leaves room for formatting a report.
static const size_t kAltStackSize = 65536;
static thread_local void *s_alt_stack;

bool platform_crash_thread_init(void) {
  if (s_alt_stack) return true;
  void *stack = malloc(kAltStackSize);
  if (!stack) return false;
  stack_t ss;
  memset(&ss, 0, sizeof ss);
  ss.ss_sp = stack;
  ss.ss_size = kAltStackSize;
  if (sigaltstack(&ss, nullptr) != 0) {
    free(stack);
    return false;
  }
  s_alt_stack = stack;  // kept for the thread's life: the kernel may switch to it at any moment
  return true;
}

static void on_crash_signal(int signo, siginfo_t *info, void *uc) {
  // A fault inside the handler (or a second thread crashing meanwhile) must not recurse: it gets
  // the default action straight away.
  if (s_in_handler.exchange(1) == 0) {
    fill_fault(signo, info, uc);
    s_current_fault.store(&s_fault);
    if (PlatformCrashHandler *handler = s_handler.load())
      handler(signo, fault_address(signo, info));
    s_current_fault.store(nullptr);
  }
  // Restore the default action and deliver the signal again, so the process ends as the signal
  // would have ended it (core dump, exit status seen by the parent).
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(signo, &sa, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signo);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signo);
  // A fault signal that raise() did not deliver at once comes back when the faulting instruction
  // runs again after the return, now with the default action.
}

void platform_crash_rehearse(int signo, uintptr_t address, int access) {
  if (s_in_handler.exchange(1) == 0) {
    fill_fault(signo, nullptr, nullptr);
    s_fault.address = address;
    s_fault.access = access;
    s_fault.pc = (uintptr_t)__builtin_return_address(0);
    s_fault.sp = (uintptr_t)__builtin_frame_address(0);
    s_current_fault.store(&s_fault);
    if (PlatformCrashHandler *handler = s_handler.load()) handler(signo, address);
    s_current_fault.store(nullptr);
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(signo, &sa, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signo);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signo);
  _exit(128 + signo);
}

bool platform_install_crash_handlers(PlatformCrashHandler *handler) {
  s_handler.store(handler);
  bool ok = platform_crash_thread_init();
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = on_crash_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int signo : kCrashSignals) sigaddset(&sa.sa_mask, signo);
  for (int signo : kCrashSignals)
    if (sigaction(signo, &sa, nullptr) != 0) ok = false;
  return ok;
}

void platform_safe_write(int fd, const char *text) {
  if (!text) return;
  size_t length = 0;
  while (text[length]) length++;
  while (length > 0) {
    ssize_t n = write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    length -= (size_t)n;
  }
}

void platform_safe_write_dec(int fd, uint64_t value) {
  char buffer[24];
  char *p = buffer + sizeof buffer;
  *--p = 0;
  do {
    *--p = (char)('0' + value % 10);
    value /= 10;
  } while (value);
  platform_safe_write(fd, p);
}

void platform_safe_write_hex(int fd, uint64_t value) {
  char buffer[24];
  char *p = buffer + sizeof buffer;
  *--p = 0;
  do {
    *--p = "0123456789abcdef"[value & 15];
    value >>= 4;
  } while (value);
  *--p = 'x';
  *--p = '0';
  platform_safe_write(fd, p);
}

const char *platform_signal_name(int signo) {
  switch (signo) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}
