// Thread stacks by signal: a thread that blocks the capture signal (as some drivers' threads do)
// must not use up the wait of the threads after it, nor must one that takes the signal but does not
// run its handler in time; each is waited for on its own.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <vector>

#include "platform/threads.h"

namespace {

std::atomic<int> s_stop{0};

enum class WorkerKind {
  Answers,    // runs the capture handler when signalled
  BlocksAll,  // blocks every signal: never signalled, never waited for
  Held,       // blocks nothing, but is held in the kernel and cannot run a handler
};

struct Worker {
  pthread_t thread;
  std::atomic<int> tid{0};
  WorkerKind kind = WorkerKind::Answers;
};

// The held thread waits in vfork() until its child ends; a pending signal is handled only after
// that. The child says it runs through one pipe (from then on the thread is held) and ends when
// the other pipe gives it a byte (it holds a copy of that pipe's write end, so a close alone would
// not end it).
int s_childRuns[2] = {-1, -1};
int s_release[2] = {-1, -1};

void HoldInVfork() {
  pid_t child = vfork();
  if (child == 0) {
    char byte = 1;
    if (write(s_childRuns[1], &byte, 1) == 1)
      (void)!read(s_release[0], &byte, 1);
    _exit(0);
  }
  if (child > 0)
    waitpid(child, nullptr, 0);
}

void *WorkerMain(void *arg) {
  Worker *w = (Worker *)arg;
  if (w->kind == WorkerKind::BlocksAll) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
  }
  w->tid = (int)syscall(SYS_gettid);
  if (w->kind == WorkerKind::Held)
    HoldInVfork();
  while (!s_stop.load()) usleep(1000);
  return nullptr;
}

TEST(PlatformThreads, AThreadThatNeverAnswersDoesNotCostTheOthersTheirCapture) {
  platform_threads_prepare();
  s_stop = 0;
  ASSERT_EQ(pipe(s_childRuns), 0);
  ASSERT_EQ(pipe(s_release), 0);
  // The silent threads start first, so they come first in the process's thread list.
  const WorkerKind kinds[] = {WorkerKind::Held,    WorkerKind::BlocksAll, WorkerKind::BlocksAll,
                              WorkerKind::BlocksAll, WorkerKind::Answers, WorkerKind::Answers,
                              WorkerKind::Answers};
  std::vector<Worker> workers(sizeof kinds / sizeof kinds[0]);
  for (size_t i = 0; i < workers.size(); i++) {
    workers[i].kind = kinds[i];
    ASSERT_EQ(pthread_create(&workers[i].thread, nullptr, WorkerMain, &workers[i]), 0);
    while (!workers[i].tid.load()) usleep(1000);
  }
  char byte = 0;
  ASSERT_EQ(read(s_childRuns[0], &byte, 1), 1) << "the held thread's child did not start";
  PlatformThreadStack stacks[16];
  // Each silent thread alone would use up the whole of a wait shared by all.
  int n = platform_capture_threads(stacks, 16, 300, 5000);
  s_stop = 1;
  EXPECT_EQ(write(s_release[1], &byte, 1), 1);  // the child ends, and the held thread with it
  close(s_release[1]);
  for (Worker &w : workers) pthread_join(w.thread, nullptr);
  close(s_release[0]);
  close(s_childRuns[0]);
  close(s_childRuns[1]);
  for (const Worker &w : workers) {
    SCOPED_TRACE(testing::Message() << "tid " << w.tid
                                    << (w.kind == WorkerKind::BlocksAll ? " (blocks every signal)"
                                        : w.kind == WorkerKind::Held    ? " (held in the kernel)"
                                                                        : ""));
    const PlatformThreadStack *found = nullptr;
    for (int i = 0; i < n; i++)
      if (stacks[i].tid == w.tid) found = &stacks[i];
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->captured, w.kind == WorkerKind::Answers ? 1 : 0);
    if (w.kind == WorkerKind::Answers) {
      EXPECT_GT(found->frame_count, 0);
    }
  }
}

}  // namespace
