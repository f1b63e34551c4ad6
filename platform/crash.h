// platform/crash.h: fatal-signal handlers and output that is safe inside them.
#pragma once
#include <cstdint>

// Called on the faulting thread with the signal number and the fault address (0 when the signal
// carries none, as a signal sent by a process does not). Only async-signal-safe work belongs here (see the writers below). When it
// returns, the signal's default action ends the process.
typedef void PlatformCrashHandler(int signo, uintptr_t faultAddress);

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, running on an alternate
// stack so that a stack overflow can still be reported. A second fault while the handler runs
// goes straight to the default action. False when the handlers cannot be installed.
bool platform_install_crash_handlers(PlatformCrashHandler *handler);
// Gives the calling thread its own alternate stack (the main thread gets one at install).
bool platform_crash_thread_init(void);

// Async-signal-safe writers: a text, an unsigned decimal, and 0x-prefixed hexadecimal.
void platform_safe_write(int fd, const char *text);
void platform_safe_write_dec(int fd, uint64_t value);
void platform_safe_write_hex(int fd, uint64_t value);
// "SIGSEGV" and so on for the handled signals, "signal" otherwise.
const char *platform_signal_name(int signo);

// The fault being handled, in full: filled before the handler runs and valid while it runs (null
// outside a handler). For SIGSEGV and SIGBUS the access comes from the page-fault error bits. A
// signal that was sent rather than raised by a fault carries no address and no access: its
// siginfo holds the sender's process id where a fault's holds the address.
enum PlatformFaultAccess { kFaultAccessUnknown = -1, kFaultAccessRead = 0, kFaultAccessWrite = 1, kFaultAccessExecute = 8 };
struct PlatformFault {
  int signo;
  int code;            // si_code
  uintptr_t address;   // the faulting data address (si_addr), 0 when the signal carries none
  int sent;            // 1 when another process (or this one) sent the signal: kill, sigqueue, tgkill
  int sender_pid;      // the sending process when sent, else 0
  int access;          // PlatformFaultAccess
  uintptr_t pc, sp, fp;
  const void *context; // the ucontext_t of the interrupted code, null for a rehearsed fault
  int tid;
};
const PlatformFault *platform_current_fault(void);

// The crash drill: runs the installed handler exactly as a fault of signo with this data address and
// access would (no invalid access takes place), then ends the process by that signal.
[[noreturn]] void platform_crash_rehearse(int signo, uintptr_t address, int access);
