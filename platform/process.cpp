// platform/process.cpp: posix_spawn runs the program directly, so no shell parses its arguments.
#include "platform/process.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int64_t platform_spawn(const char *path, const char *const argv[]) {
  if (!path || !argv || !argv[0]) {
    fprintf(stderr, "[process] nothing to start\n");
    return -1;
  }
  pid_t pid;
  // posix_spawn takes char *const[] for historical reasons; it does not modify the strings.
  int err = posix_spawn(&pid, path, nullptr, nullptr, const_cast<char *const *>(argv), environ);
  if (err != 0) {
    fprintf(stderr, "[process] cannot start '%s': %s\n", path, strerror(err));
    errno = err;  // posix_spawn reports through its result; callers read errno
    return -1;
  }
  return pid;
}

bool platform_wait(int64_t pid, int *exitCode) {
  if (pid <= 0) return false;
  int status;
  pid_t r;
  do {
    r = waitpid((pid_t)pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return false;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  if (exitCode) *exitCode = code;
  return true;
}

int64_t platform_process_id(void) { return getpid(); }
