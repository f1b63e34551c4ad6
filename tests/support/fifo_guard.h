// tests/support/fifo_guard.h: runs a reader against a named pipe and tells whether it came back
// without waiting for a writer. A reader that opens the pipe for blocking reads would wait for
// ever; the guard then plays the writer (opens and closes the pipe's write end) so that the
// reader's open returns and its read sees the end, and the test can report the fault and go on.
#pragma once
#include <functional>
#include <string>

// Makes a named pipe at path; false when it cannot.
bool fifo_make(const std::string &path);
// Runs fn on a thread of its own while path names a pipe; true when fn returned by itself within
// `seconds`, false when the guard had to release it.
bool fifo_reader_returns(const std::string &path, const std::function<void()> &fn, int seconds = 10);
