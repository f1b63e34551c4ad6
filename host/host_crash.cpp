// host/host_crash.cpp: the host's crash handlers: the abort signal and the other fatal signals
// report the last compiled routine, the CPU state and the compiled call stack, then hand over to
// the post-mortem report; and the exit-time post-mortem.
#include <csignal>
#include <cstdint>
#include <unistd.h>

#include "host/host_main_internal.h"
#include "host/host_services.h"
#include "platform/crash.h"
#include "runtime/cpu_state.h"
#include "runtime/recomp_stack.h"

// ---- crash handlers ----
// Both run on the faulting thread, possibly on the alternate signal stack, and read the CPU
// state without a lock; everything they print goes through write(2).

// Appends into a fixed buffer without any allocation or locale.
struct SafeLine {
  char text[256];
  size_t n = 0;
  void put(const char *s) {
    while (s && *s && n + 1 < sizeof(text)) text[n++] = *s++;
    text[n] = 0;
  }
  void hex(uint64_t v, int digits) {
    for (int i = digits - 1; i >= 0 && n + 1 < sizeof(text); i--) text[n++] = "0123456789ABCDEF"[(v >> (i * 4)) & 15];
    text[n] = 0;
  }
  void dec(uint64_t v) {
    char b[24];
    int k = 0;
    do b[k++] = char('0' + v % 10); while ((v /= 10) && k < 23);
    while (k > 0 && n + 1 < sizeof(text)) text[n++] = b[--k];
    text[n] = 0;
  }
};

static void WriteCpuStateLine(void) {
  SafeLine l;
  l.put("  CpuState: A=");
  l.hex(g_cpu.A, 4);
  l.put(" X=");
  l.hex(g_cpu.X, 4);
  l.put(" Y=");
  l.hex(g_cpu.Y, 4);
  l.put(" S=");
  l.hex(g_cpu.S, 4);
  l.put(" D=");
  l.hex(g_cpu.D, 4);
  l.put(" DB=");
  l.hex(g_cpu.DB, 2);
  l.put(" PB=");
  l.hex(g_cpu.PB, 2);
  l.put(" P=");
  l.hex(g_cpu.P, 2);
  l.put(" m=");
  l.dec(g_cpu.m);
  l.put(" x=");
  l.dec(g_cpu.x);
  l.put(" e=");
  l.dec(g_cpu.e);
  l.put("\n");
  platform_safe_write(2, l.text);
}

static void WriteRecompStack(void) {
  int32_t depth = g_recomp_stack_top;
  SafeLine head;
  head.put("Recomp call stack (");
  head.dec(depth < 0 ? 0 : (uint64_t)depth);
  head.put(" deep):\n");
  platform_safe_write(2, head.text);
  for (int i = 0; i < depth && i < kRecompStackCapacity; i++) {
    SafeLine l;
    l.put("  [");
    l.dec((uint64_t)i);
    l.put("] ");
    const char *name = g_recomp_stack[depth - 1 - i];
    l.put(name ? name : "?");
    l.put("\n");
    platform_safe_write(2, l.text);
  }
}

static const char *LastRecompFunc(void) { return g_last_recomp_func ? g_last_recomp_func : "(unknown)"; }

// The abort signal: the report, then an immediate exit with 128 + the signal number.
static void crash_handler(int signo) {
  SafeLine l;
  l.put("\n*** CRASH (signal ");
  l.dec((uint64_t)signo);
  l.put(") in recomp func: ");
  l.put(LastRecompFunc());
  l.put(" ***\n");
  platform_safe_write(2, l.text);
  WriteCpuStateLine();
  WriteRecompStack();
  recomp_post_mortem_dump("signal", nullptr);
  _exit(128 + signo);
}

// Every other fatal signal: the report, then the signal's default action ends the process.
static void fault_handler(int signo, uintptr_t address) {
  const PlatformFault *fault = platform_current_fault();
  const bool sent = fault && fault->sent;
  SafeLine l;
  l.put("\n*** FATAL SIGNAL ");
  l.put(platform_signal_name(signo));
  l.put(" (");
  l.dec((uint64_t)signo);
  if (sent) {
    // No fault happened here: another process (or this one) sent the signal.
    l.put("), signal sent by process ");
    l.dec((uint64_t)(uint32_t)fault->sender_pid);
  } else {
    l.put(") at 0x");
    l.hex(address, 16);
  }
  l.put(", last recomp func: ");
  l.put(LastRecompFunc());
  l.put(" ***\n");
  platform_safe_write(2, l.text);
  if ((signo == SIGSEGV || signo == SIGBUS) && !sent) {
    SafeLine a;
    a.put("    access violation at 0x");
    a.hex(address, 16);
    a.put("\n");
    platform_safe_write(2, a.text);
  }
  WriteCpuStateLine();
  WriteRecompStack();
  recomp_post_mortem_dump("seh", fault);
}

void OnFatalSignal(int signo, uintptr_t address) {
  if (signo == SIGABRT) crash_handler(signo);
  fault_handler(signo, address);
}

void post_mortem_atexit(void) { recomp_post_mortem_dump("atexit", nullptr); }
