// platform/fs.cpp: POSIX files and paths.
#include "platform/fs.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static std::atomic<int> s_fail_step{kAtomicStepNone};
static std::atomic<unsigned> s_temp_counter{0};

void platform_fs_inject_failure(PlatformAtomicStep step) { s_fail_step.store(step); }

static bool injected(PlatformAtomicStep step) {
  if (s_fail_step.load() != step) return false;
  errno = EIO;
  return true;
}

static bool copy_out(const std::string &text, char *out, size_t capacity) {
  if (!out || capacity == 0) return false;
  if (text.size() + 1 > capacity) {
    out[0] = 0;
    return false;
  }
  memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

bool platform_executable_path(char *out, size_t capacity) {
  if (out && capacity) out[0] = 0;
  char buffer[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || (size_t)n >= sizeof buffer) return false;  // a full buffer may be cut short
  return copy_out(std::string(buffer, (size_t)n), out, capacity);
}

// The directory part of a path: "." without a slash, "/" for a file in the root.
static std::string dir_of(const std::string &path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool platform_executable_dir(char *out, size_t capacity) {
  char path[PATH_MAX + 1];
  if (!platform_executable_path(path, sizeof path)) {
    if (out && capacity) out[0] = 0;
    return false;
  }
  return copy_out(dir_of(path), out, capacity);
}

bool platform_path_beside(const char *path, const char *name, char *out, size_t capacity) {
  if (out && capacity) out[0] = 0;
  if (!path || !name) return false;
  const std::string text(path);
  const size_t cut = text.find_last_of("/\\");
  return copy_out((cut == std::string::npos ? std::string() : text.substr(0, cut + 1)) + name, out, capacity);
}

bool platform_is_dir(const char *path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool platform_file_exists(const char *path) {
  struct stat st;
  return path && stat(path, &st) == 0;
}

int platform_open_regular(const char *path, struct stat *st) {
  if (!path || !*path) {
    errno = ENOENT;
    return -1;
  }
  // Opened without blocking: a named pipe would otherwise hold the open until a writer appears.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat own;
  if (!st) st = &own;
  int refusal = 0;
  if (fstat(fd, st) != 0) refusal = errno;
  else if (S_ISDIR(st->st_mode)) refusal = EISDIR;
  else if (!S_ISREG(st->st_mode)) refusal = ENODEV;
  else {
    // A regular file never blocks; the flag only mattered for the open.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) refusal = errno;
  }
  if (refusal) {
    close(fd);
    errno = refusal;
    return -1;
  }
  return fd;
}

FILE *platform_fopen_regular(const char *path) {
  int fd = platform_open_regular(path, nullptr);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    int err = errno;
    close(fd);
    errno = err;
  }
  return f;
}

bool platform_dir_is_writable(const char *path) {
  return platform_is_dir(path) && access(path, W_OK | X_OK) == 0;
}

bool platform_change_dir(const char *path) { return path && chdir(path) == 0; }

bool platform_make_dirs(const char *path) {
  if (!path || !path[0]) {
    errno = EINVAL;
    return false;
  }
  std::string p(path);
  for (size_t i = 1; i <= p.size(); i++) {
    if (i < p.size() && p[i] != '/') continue;
    if (p[i - 1] == '/') continue;  // doubled or trailing slash
    std::string prefix = p.substr(0, i);
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  if (!platform_is_dir(path)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

bool platform_absolute_path(const char *path, char *out, size_t capacity) {
  if (out && capacity) out[0] = 0;
  if (!path || !path[0]) {
    errno = EINVAL;
    return false;
  }
  std::string full;
  if (path[0] != '/') {
    char cwd[PATH_MAX + 1];
    if (!getcwd(cwd, sizeof cwd)) return false;
    full = cwd;
    full += '/';
  }
  full += path;

  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    std::string part = full.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // ".." of the root is the root
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result;
  for (const std::string &part : parts) result += "/" + part;
  if (result.empty()) result = "/";
  if (!copy_out(result, out, capacity)) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// A new, exclusively created file next to base; the name is returned in name.
static int create_temp(const std::string &base, std::string &name) {
  for (int attempt = 0; attempt < 100; attempt++) {
    char suffix[64];
    snprintf(suffix, sizeof suffix, ".tmp.%ld.%u", (long)getpid(), s_temp_counter.fetch_add(1));
    name = base + suffix;
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

static bool write_all(int fd, const void *data, size_t length) {
  const uint8_t *p = (const uint8_t *)data;
  while (length > 0) {
    ssize_t n = write(fd, p, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    length -= (size_t)n;
  }
  return true;
}

static bool sync_dir(const std::string &dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

// Closes fd, keeping the first error's errno.
static bool close_keep_errno(int fd, bool ok) {
  int saved = errno;
  if (close(fd) != 0 && ok) return false;
  errno = saved;
  return ok;
}

// Copies src into a new file (created exclusively) at a temporary name next to dst, flushed.
static bool copy_to_temp(const char *src, const std::string &dst, std::string &tempName) {
  int in = open(src, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  int out = fstat(in, &st) == 0 ? create_temp(dst, tempName) : -1;
  if (out < 0) return close_keep_errno(in, false);
  bool ok = fchmod(out, st.st_mode & 07777) == 0;
  char buffer[65536];
  while (ok) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write_all(out, buffer, (size_t)n);
  }
  ok = ok && fsync(out) == 0;
  ok = close_keep_errno(out, ok);
  close_keep_errno(in, ok);
  if (!ok) {
    int saved = errno;
    unlink(tempName.c_str());
    errno = saved;
  }
  return ok;
}

// Keeps the current target under backupPath: a flushed copy goes in under a temporary name and is
// renamed over the old backup, so a backup is never missing either. A copy rather than a hard
// link keeps the backup a file of its own, which an in-place edit of the target cannot change.
static bool preserve_backup(const char *path, const char *backupPath) {
  std::string backup(backupPath), temp;
  if (injected(kAtomicStepBackup)) return false;
  if (!copy_to_temp(path, backup, temp)) return false;
  if (rename(temp.c_str(), backup.c_str()) != 0) {
    int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return false;
  }
  return sync_dir(dir_of(backup));
}

// Where a write to path lands: path itself, or, when path is a symbolic link (or a chain of them),
// the file the link names, which need not exist yet. Replacing the link itself by a plain file
// would leave the file it names stale; a user who keeps a settings file elsewhere and links it here
// expects that file to change.
static std::string write_target(const char *path) {
  std::string current(path);
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> buffer((size_t)(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = readlink(current.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || (size_t)n >= buffer.size()) return current;
    std::string link(buffer.data(), (size_t)n);
    current = link[0] == '/' ? link : dir_of(current) + "/" + link;
  }
  return current;  // a loop of links: the rename below fails on it and says so
}

bool platform_write_file_atomic(const char *path, const void *data, size_t length,
                                const char *backupPath) {
  if (!path || !path[0] || (length > 0 && !data)) {
    errno = EINVAL;
    return false;
  }
  if (backupPath) {
    char a[PATH_MAX + 1], b[PATH_MAX + 1];
    // A backup at the target's own name would be replaced along with the target.
    if (!backupPath[0] || (platform_absolute_path(path, a, sizeof a) &&
                           platform_absolute_path(backupPath, b, sizeof b) && strcmp(a, b) == 0)) {
      errno = EINVAL;
      return false;
    }
  }

  const char *shownPath = path;
  std::string target = write_target(path), temp;
  path = target.c_str();
  int fd = injected(kAtomicStepCreateTemp) ? -1 : create_temp(target, temp);
  if (fd < 0) {
    fprintf(stderr, "[fs] cannot create a temporary file for '%s': %s\n", shownPath, strerror(errno));
    return false;
  }
  const char *failedStep = nullptr;
  struct stat st;
  bool targetExists = stat(path, &st) == 0 && S_ISREG(st.st_mode);
  if (targetExists && fchmod(fd, st.st_mode & 07777) != 0) failedStep = "chmod";
  if (!failedStep && (injected(kAtomicStepWrite) || !write_all(fd, data, length)))
    failedStep = "write";
  if (!failedStep && (injected(kAtomicStepSync) || fsync(fd) != 0)) failedStep = "fsync";
  if (!close_keep_errno(fd, !failedStep) && !failedStep) failedStep = "close";
  if (!failedStep && backupPath && targetExists && !preserve_backup(path, backupPath))
    failedStep = "backup";
  if (!failedStep && (injected(kAtomicStepRename) || rename(temp.c_str(), path) != 0))
    failedStep = "rename";
  if (failedStep) {
    int saved = errno;
    unlink(temp.c_str());
    fprintf(stderr, "[fs] replacing '%s' failed at %s: %s\n", shownPath, failedStep, strerror(saved));
    errno = saved;
    return false;
  }
  // The new file is in place; without the directory flush a crash could still bring the old
  // name back, which the caller is told about.
  if (injected(kAtomicStepSyncDir) || !sync_dir(dir_of(target))) {
    int saved = errno;
    fprintf(stderr, "[fs] '%s' replaced but not flushed to disk: %s\n", shownPath, strerror(saved));
    errno = saved;
    return false;
  }
  return true;
}

bool platform_replace_file(const char *from, const char *to) {
  if (!from || !to) {
    errno = EINVAL;
    return false;
  }
  int fd = open(from, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  if (!close_keep_errno(fd, ok)) return false;
  if (rename(from, to) != 0) return false;
  return sync_dir(dir_of(to));
}
