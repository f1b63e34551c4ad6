// The APU lock: per-thread depth, mutual exclusion, and the producer wait on the outermost unlock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "machine/audio_lock.h"

namespace {

std::atomic<int> s_waits{0};
std::atomic<int> s_depth_at_wait{-1};
std::atomic<bool> s_other_thread_got_lock{false};

void counting_wait() {
  s_depth_at_wait = g_apu_lock_depth;
  s_waits++;
}

// Checks from another thread that the mutex is free while the wait runs; if the wait ran with the
// mutex still held, the other thread could not take it.
void wait_checking_release() {
  s_waits++;
  auto other = std::async(std::launch::async, [] {
    RtlApuLock();
    RtlApuUnlock();
    return true;
  });
  s_other_thread_got_lock = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

struct AudioLockTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(host_audio_mutex_create());
    s_waits = 0;
    s_depth_at_wait = -1;
    s_other_thread_got_lock = false;
    host_audio_lock_set_consumer_wait(counting_wait);
  }
  void TearDown() override {
    g_audio_producer_active = 0;
    host_audio_lock_set_consumer_wait(nullptr);
    host_audio_mutex_destroy();
  }
};

}  // namespace

TEST_F(AudioLockTest, NestedLockingOnTwoThreadsExcludesAndReturnsToZero) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  auto worker = [&](int *finalDepth) {
    for (int i = 0; i < 2000; i++) {
      RtlApuLock();
      RtlApuLock();
      if (inside.fetch_add(1) != 0) overlaps++;
      RtlApuLock();
      if (g_apu_lock_depth != 3) overlaps++;
      RtlApuUnlock();
      inside.fetch_sub(1);
      RtlApuUnlock();
      RtlApuUnlock();
    }
    *finalDepth = g_apu_lock_depth;
  };
  int depthA = -1, depthB = -1;
  std::thread a(worker, &depthA), b(worker, &depthB);
  a.join();
  b.join();
  EXPECT_EQ(depthA, 0);
  EXPECT_EQ(depthB, 0);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(g_apu_lock_depth, 0) << "each thread has a depth of its own";
  EXPECT_EQ(s_waits.load(), 0) << "neither thread produces audio";
}

TEST_F(AudioLockTest, OnlyOutermostUnlockOnProducerWaits) {
  g_audio_producer_active = 1;
  RtlApuLock();
  RtlApuLock();
  RtlApuUnlock();
  EXPECT_EQ(s_waits.load(), 0) << "an inner unlock must not wait";
  RtlApuUnlock();
  EXPECT_EQ(s_waits.load(), 1);
  EXPECT_EQ(s_depth_at_wait.load(), 0);

  // Another thread's unlocks never wait, even while this one produces.
  std::thread other([] {
    RtlApuLock();
    RtlApuUnlock();
  });
  other.join();
  EXPECT_EQ(s_waits.load(), 1);

  g_audio_producer_active = 0;
  RtlApuLock();
  RtlApuUnlock();
  EXPECT_EQ(s_waits.load(), 1) << "a thread that stopped producing does not wait";
}

TEST_F(AudioLockTest, WaitRunsWithMutexReleased) {
  host_audio_lock_set_consumer_wait(wait_checking_release);
  g_audio_producer_active = 1;
  RtlApuLock();
  RtlApuUnlock();
  EXPECT_EQ(s_waits.load(), 1);
  EXPECT_TRUE(s_other_thread_got_lock.load());
}

TEST_F(AudioLockTest, LockingBeforeTheMutexExistsOnlyCounts) {
  host_audio_mutex_destroy();
  g_audio_producer_active = 1;
  RtlApuLock();
  EXPECT_EQ(g_apu_lock_depth, 1);
  // The mutex appears while this thread holds a counted lock: the later, real lock must be the one
  // released, and the counted one must not release a mutex this thread never took.
  ASSERT_TRUE(host_audio_mutex_create());
  RtlApuLock();
  EXPECT_EQ(g_apu_lock_depth, 2);
  RtlApuUnlock();
  EXPECT_EQ(s_waits.load(), 0);
  RtlApuUnlock();
  EXPECT_EQ(g_apu_lock_depth, 0);
  EXPECT_EQ(s_waits.load(), 1);

  auto other = std::async(std::launch::async, [] {
    RtlApuLock();
    RtlApuUnlock();
  });
  EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "the mutex was left held";
}

TEST_F(AudioLockTest, UnmatchedUnlockDoesNotDriveDepthNegative) {
  g_audio_producer_active = 1;
  RtlApuUnlock();
  EXPECT_EQ(g_apu_lock_depth, 0);
  EXPECT_EQ(s_waits.load(), 0);
  RtlApuLock();
  RtlApuUnlock();
  EXPECT_EQ(s_waits.load(), 1) << "the next outermost unlock is still recognised";
}

TEST_F(AudioLockTest, PlainLockExcludesApuLock) {
  host_audio_mutex_lock();
  auto other = std::async(std::launch::async, [] {
    RtlApuLock();
    RtlApuUnlock();
  });
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  host_audio_mutex_unlock();
  EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}
