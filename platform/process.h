// platform/process.h: starting other programs without a shell, and this process's identity.
#pragma once
#include <cstdint>

// Starts the program at path with the given argument vector (argv[0] first, null-terminated).
// No shell sees the arguments, so spaces, quotes and other characters reach the program as they
// are. The child inherits the environment and the standard streams. Returns the child's process
// id, or -1 (with a line on stderr, and errno set to the reason) when it cannot be started.
int64_t platform_spawn(const char *path, const char *const argv[]);
// Waits for a child started by platform_spawn. True with its exit status in *exitCode, or 128 plus
// the signal number when a signal ended it; false when the wait fails.
bool platform_wait(int64_t pid, int *exitCode);
int64_t platform_process_id(void);
