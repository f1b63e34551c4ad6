// Thread stacks by signal: a thread that blocks the capture signal (as some drivers' threads do)
// must not use up the wait of the threads after it; each is waited for on its own.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <vector>

#include "platform/threads.h"

namespace {

std::atomic<int> s_stop{0};

struct Worker {
  pthread_t thread;
  std::atomic<int> tid{0};
  bool blockAll = false;
};

void *WorkerMain(void *arg) {
  Worker *w = (Worker *)arg;
  if (w->blockAll) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
  }
  w->tid = (int)syscall(SYS_gettid);
  while (!s_stop.load()) usleep(1000);
  return nullptr;
}

TEST(PlatformThreads, AThreadThatNeverAnswersDoesNotCostTheOthersTheirCapture) {
  platform_threads_prepare();
  s_stop = 0;
  // The silent threads start first, so they come first in the process's thread list.
  std::vector<Worker> workers(6);
  for (size_t i = 0; i < workers.size(); i++) {
    workers[i].blockAll = i < 3;
    ASSERT_EQ(pthread_create(&workers[i].thread, nullptr, WorkerMain, &workers[i]), 0);
    while (!workers[i].tid.load()) usleep(1000);
  }
  PlatformThreadStack stacks[16];
  // Each silent thread alone would use up the whole of a wait shared by all.
  int n = platform_capture_threads(stacks, 16, 300, 5000);
  s_stop = 1;
  for (Worker &w : workers) pthread_join(w.thread, nullptr);
  for (const Worker &w : workers) {
    SCOPED_TRACE(testing::Message() << "tid " << w.tid << (w.blockAll ? " (blocks every signal)" : ""));
    const PlatformThreadStack *found = nullptr;
    for (int i = 0; i < n; i++)
      if (stacks[i].tid == w.tid) found = &stacks[i];
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->captured, w.blockAll ? 0 : 1);
    if (!w.blockAll) {
      EXPECT_GT(found->frame_count, 0);
    }
  }
}

}  // namespace
