// host/host_paths.cpp: executable paths and the anchoring of the working directory.
#include "host/host_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/fs.h"
#include "platform/process.h"

bool kestrix_exe_path(char *buffer, size_t capacity) {
  if (!buffer || !capacity) return false;
  return platform_executable_path(buffer, capacity);
}

static const char *LastSeparator(const char *path) {
  const char *slash = strrchr(path, '/');
  const char *bslash = strrchr(path, '\\');
  return (!slash || (bslash && bslash > slash)) ? bslash : slash;
}

bool kestrix_exe_basename(char *buffer, size_t capacity) {
  char path[1024];
  if (!buffer || !capacity || !kestrix_exe_path(path, sizeof(path)) || strlen(path) >= 1024) return false;
  const char *sep = LastSeparator(path);
  const char *name = sep ? sep + 1 : path;
  size_t n = strlen(name);
  if (n >= 4 && strcasecmp(name + n - 4, ".exe") == 0) n -= 4;
  if (n == 0 || n + 1 > capacity) return false;
  memcpy(buffer, name, n);
  buffer[n] = 0;
  return true;
}

bool kestrix_exe_dir_path(const char *name, char *buffer, size_t capacity) {
  char dir[1024];
  if (!name || !buffer || !capacity || !platform_executable_dir(dir, sizeof(dir))) return false;
  size_t d = strlen(dir);
  bool needSep = d == 0 || dir[d - 1] != '/';
  int n = snprintf(buffer, capacity, "%s%s%s", dir, needSep ? "/" : "", name);
  if (n < 0 || size_t(n) >= capacity) {
    buffer[0] = 0;
    return false;
  }
  return true;
}

bool kestrix_abspath(const char *path, char *buffer, size_t capacity) {
  if (!path || !*path || !buffer || !capacity) return false;
  char work[1024];
  if (!platform_absolute_path(path, work, sizeof(work))) return false;
  size_t n = strlen(work);
  if (n + 1 > capacity) return false;
  memcpy(buffer, work, n + 1);
  return true;
}

// Creates name in dir exclusively and removes it again: true when the directory takes new files.
// An existing file or link of that name is neither opened nor removed.
static bool ProbeWritable(const char *dir) {
  char probe[1024];
  int n = snprintf(probe, sizeof(probe), "%s.kestrix_write_probe", dir);
  if (n < 0 || size_t(n) >= sizeof(probe)) return false;
  int fd = open(probe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Something already holds the name (a stale probe, or a link planted there); probe under a
    // name of our own instead.
    n = snprintf(probe, sizeof(probe), "%s.kestrix_write_probe.%lld", dir, (long long)platform_process_id());
    if (n < 0 || size_t(n) >= sizeof(probe)) return false;
    fd = open(probe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  if (fd < 0) return false;
  close(fd);
  unlink(probe);
  return true;
}

bool kestrix_anchor_to_dir_of(const char *exe_path) {
  char dir[1024] = "./";
  if (exe_path && strlen(exe_path) <= 1023) {
    const char *sep = LastSeparator(exe_path);
    if (sep) {
      size_t n = size_t(sep - exe_path) + 1;
      memcpy(dir, exe_path, n);
      dir[n] = 0;
    }
  }
  // A relative directory is the working directory already, or relative to it.
  if (dir[0] == '.' && (dir[1] == '/' || dir[1] == '\\' || dir[1] == 0)) return false;
  if (!ProbeWritable(dir)) {
    fprintf(stderr, "[Launcher] Executable directory '%s' is not writable; config and saves stay in the current directory.\n", dir);
    return false;
  }
  if (!platform_change_dir(dir)) {
    fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", dir);
    return false;
  }
  fprintf(stderr, "[Launcher] Config/saves anchored to '%s'.\n", dir);
  return true;
}

bool kestrix_anchor_to_exe_dir() {
  char path[1024];
  return kestrix_anchor_to_dir_of(kestrix_exe_path(path, sizeof(path)) ? path : nullptr);
}
