// Fatal-signal handlers, exercised in forked children so that the test itself survives.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/crash.h"

namespace {

// The child's write end of the report pipe, set by run_child before the handlers are installed;
// report_handler writes every line here.
int s_report_fd = -1;
// Read through volatile pointers so the compiler cannot see (or fold away) the faults.
volatile int *volatile s_bad_address = (volatile int *)(uintptr_t)0x10;
// A second address, 0x20, so that a report from a fault inside the handler would differ from the
// first one at 0x10.
volatile int *volatile s_bad_address_in_handler = (volatile int *)(uintptr_t)0x20;
// Volatile, so the compiler must keep the check; nothing in this file clears it, so recurse goes
// on until the stack runs out.
volatile bool s_keep_recursing = true;

// Writes "<name> <number> <address>\n", using only the async-signal-safe writers.
void report_handler(int signo, uintptr_t address) {
  platform_safe_write(s_report_fd, platform_signal_name(signo));
  platform_safe_write(s_report_fd, " ");
  platform_safe_write_dec(s_report_fd, (uint64_t)signo);
  platform_safe_write(s_report_fd, " ");
  platform_safe_write_hex(s_report_fd, address);
  platform_safe_write(s_report_fd, "\n");
}

// A fault inside the handler: it must not run the handler again.
void faulting_handler(int signo, uintptr_t address) {
  report_handler(signo, address);
  *s_bad_address_in_handler = 1;
}

// Each call holds a 1 KiB volatile buffer, and the result is added after the inner call returns,
// so every level takes real stack and the recursion cannot become a loop.
__attribute__((noinline)) int recurse(int depth) {
  volatile char pad[1024];
  pad[0] = (char)depth;
  if (!s_keep_recursing) return pad[0];
  return recurse(depth + 1) + pad[0];
}

void fault_null_write() { *s_bad_address = 1; }
void fault_stack_overflow() { recurse(0); }
void fault_abort() { abort(); }
void fault_raise_fpe() { raise(SIGFPE); }
void fault_raise_ill() { raise(SIGILL); }
void fault_raise_bus() { raise(SIGBUS); }

struct ChildResult {
  std::string report;
  int status;
};

// Forks a child that installs the handlers and runs the fault. Exit code 90 means the install
// failed. The parent collects the child's report until end of file and then waits for the child's
// status.
ChildResult run_child(PlatformCrashHandler *handler, void (*fault)()) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    s_report_fd = fds[1];
    if (!platform_install_crash_handlers(handler)) _exit(90);
    fault();
    _exit(91);  // the fault did not end the child
  }
  // The parent must drop its own write end, or read never sees end of file and the loop blocks
  // even after the child has died.
  close(fds[1]);
  std::string report;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, (size_t)n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {report, status};
}

}  // namespace

TEST(PlatformCrash, HandlerReportsEachSignalThenProcessDiesOfIt) {
  struct Case {
    const char *name;
    void (*fault)();
    int signo;
    const char *report;  // exact line the handler writes
  };
  const Case cases[] = {
      {"null-page write", fault_null_write, SIGSEGV, "SIGSEGV 11 0x10\n"},
      {"abort", fault_abort, SIGABRT, "SIGABRT 6 0x0\n"},
      {"raised SIGFPE", fault_raise_fpe, SIGFPE, nullptr},
      {"raised SIGILL", fault_raise_ill, SIGILL, nullptr},
      {"raised SIGBUS", fault_raise_bus, SIGBUS, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = run_child(report_handler, c.fault);
    if (c.report) {
      EXPECT_EQ(r.report, c.report);
    } else {
      // A raised signal carries the sender's pid in place of a fault address.
      std::string prefix = std::string(platform_signal_name(c.signo)) + " " +
                           std::to_string(c.signo) + " ";
      // Only the name and number are checked here, because the number after them is a pid that
      // changes from run to run.
      EXPECT_EQ(r.report.substr(0, prefix.size()), prefix);
    }
    ASSERT_TRUE(WIFSIGNALED(r.status)) << "exit status " << r.status;
    // The handler must hand the signal back, so the child dies of that same signal.
    EXPECT_EQ(WTERMSIG(r.status), c.signo);
  }
}

TEST(PlatformCrash, StackOverflowIsReportedOnTheAlternateStack) {
  ChildResult r = run_child(report_handler, fault_stack_overflow);
  // The fault address in a stack overflow is not fixed, so only the 11-character "SIGSEGV 11 "
  // prefix is compared.
  EXPECT_EQ(r.report.substr(0, 11), "SIGSEGV 11 ");
  ASSERT_TRUE(WIFSIGNALED(r.status));
  EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
}

TEST(PlatformCrash, FaultInsideHandlerDoesNotRecurse) {
  ChildResult r = run_child(faulting_handler, fault_null_write);
  // Exactly one line, for 0x10. A second run of the handler would have added a line for 0x20.
  EXPECT_EQ(r.report, "SIGSEGV 11 0x10\n");
  ASSERT_TRUE(WIFSIGNALED(r.status));
  EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
}

TEST(PlatformCrash, SafeWritersMatchPrintf) {
  const uint64_t values[] = {0, 1, 9, 10, 15, 16, 255, 1000, 0xDEADBEEF, 0x7FFFFFFFFFFFFFFFull,
                             UINT64_MAX};
  for (uint64_t v : values) {
    SCOPED_TRACE(v);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    platform_safe_write_dec(fds[1], v);
    platform_safe_write(fds[1], "|");
    platform_safe_write_hex(fds[1], v);
    // A null string writes nothing, so the output is still just the two numbers.
    platform_safe_write(fds[1], nullptr);
    close(fds[1]);
    char got[128] = {0};
    ssize_t n = read(fds[0], got, sizeof got - 1);
    close(fds[0]);
    ASSERT_GT(n, 0);
    char want[128];
    // The hex writer must give 0x with lowercase digits, and 0 as "0x0", the form abort's line
    // shows.
    snprintf(want, sizeof want, "%llu|0x%llx", (unsigned long long)v, (unsigned long long)v);
    EXPECT_STREQ(got, want);
  }
  // A signal with no name of its own comes out as the generic word "signal".
  EXPECT_STREQ(platform_signal_name(SIGTERM), "signal");
}
