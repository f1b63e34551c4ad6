// platform/crash.h: fatal-signal handlers and output that is safe inside them.
#pragma once
#include <cstdint>

// Called on the faulting thread with the signal number and the fault address (0 when the signal
// carries none). Only async-signal-safe work belongs here (see the writers below). When it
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
