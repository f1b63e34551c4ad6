// tests/support/fifo_guard.cpp: see fifo_guard.h.
#include "support/fifo_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

bool fifo_make(const std::string &path) { return mkfifo(path.c_str(), 0600) == 0; }

bool fifo_reader_returns(const std::string &path, const std::function<void()> &fn, int seconds) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    fn();
    done = true;
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const bool returned = done;
  // Release a reader stuck in its open (which a writer's open completes) or in its read (which the
  // writer's close ends).
  while (!done) {
    int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
      close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  reader.join();
  return returned;
}
