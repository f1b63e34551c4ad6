// host/host_relaunch.h: starting this program again with a new command line.
#pragma once
#include <cstddef>

// Starts the executable again with the given arguments (argument 0 not included); true when the
// process was started. The arguments reach the new process as they are, with no shell between.
bool kestrix_host_relaunch(int argc, const char *const *argv);

// The Windows-style command line for the executable and its arguments, each quoted, for the log:
// a '"' becomes '\"', backslashes before a '"' or at the end of an argument are doubled. False for
// a null argument or a line that does not fit with its NUL.
bool kestrix_relaunch_command_line(const char *exe, int argc, const char *const *argv, char *buffer, size_t capacity);
