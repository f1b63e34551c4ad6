// host/host_paths.cpp: executable paths and the anchoring of the working directory.
#include "host/host_paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/env.h"
#include "platform/fs.h"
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

// ---- the user's directories ----

bool kestrix_user_paths(HostUserPaths *paths) {
  if (!paths) return false;
  char base[1024];
  const PlatformUserDir kinds[2] = {kUserDirConfig, kUserDirData};
  char *outs[2] = {paths->config_dir, paths->data_dir};
  for (int i = 0; i < 2; i++) {
    outs[i][0] = 0;
    if (!platform_user_dir(kinds[i], base, sizeof(base))) {
      fprintf(stderr, "[Launcher] Neither %s nor HOME names a directory for this user's files.\n",
              i == 0 ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME");
      return false;
    }
    int n = snprintf(outs[i], sizeof(paths->config_dir), "%s/kestrix", base);
    if (n < 0 || size_t(n) >= sizeof(paths->config_dir)) {
      outs[i][0] = 0;
      return false;
    }
    if (!platform_make_dirs(outs[i])) {
      fprintf(stderr, "[Launcher] Cannot create '%s': %s\n", outs[i], strerror(errno));
      return false;
    }
  }
  return true;
}

// A rename that never replaces what is at the destination: the check before it could otherwise
// race with another start of the program.
static int RenameNoReplace(const char *from, const char *to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from, to);
}

static bool CopyTree(const std::string &from, const std::string &to) {
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    if (mkdir(to.c_str(), st.st_mode & 07777) != 0) return false;
    DIR *d = opendir(from.c_str());
    if (!d) return false;
    bool ok = true;
    while (struct dirent *e = readdir(d)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      ok = ok && CopyTree(from + "/" + e->d_name, to + "/" + e->d_name);
    }
    closedir(d);
    return ok;
  }
  if (!S_ISREG(st.st_mode)) return true;  // links and specials are not the player's data
  FILE *in = fopen(from.c_str(), "rb");
  if (!in) return false;
  std::string bytes;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), in)) > 0) bytes.append(chunk, n);
  bool ok = !ferror(in);
  fclose(in);
  return ok && platform_write_file_atomic(to.c_str(), bytes.data(), bytes.size(), nullptr);
}

static void RemoveTree(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR *d = opendir(path.c_str())) {
      while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        RemoveTree(path + "/" + e->d_name);
      }
      closedir(d);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Moves one entry in one step. Across file systems the copy is assembled under a temporary name
// beside the destination and renamed into place, so the destination is either absent or complete;
// the source goes only after that.
static bool MoveEntry(const std::string &from, const std::string &to) {
  if (RenameNoReplace(from.c_str(), to.c_str()) == 0) return true;
  // Another file system, or a directory that cannot lose the entry: copy it over instead (a
  // source that cannot be removed stays, and is not read again once the copy is in use).
  if (errno != EXDEV && errno != EACCES && errno != EPERM && errno != EROFS) return false;
  std::string staging = to + ".moving";
  RemoveTree(staging);
  if (!CopyTree(from, staging)) {
    int saved = errno;
    RemoveTree(staging);
    errno = saved;
    return false;
  }
  if (RenameNoReplace(staging.c_str(), to.c_str()) != 0) {
    int saved = errno;
    RemoveTree(staging);
    errno = saved;
    return false;
  }
  RemoveTree(from);
  return true;
}

int kestrix_adopt_files_beside(const char *from_dir, const HostUserPaths *paths, const char *keep) {
  if (!from_dir || !*from_dir || !paths) return 0;
  static const struct { const char *name; bool data; } kEntries[] = {
      {"config.ini", false}, {"config.local.ini", false}, {"keybinds.ini", false}, {"rom.cfg", true}, {"saves", true},
  };
  int moved = 0;
  for (const auto &e : kEntries) {
    std::string from = std::string(from_dir) + "/" + e.name;
    std::string to = std::string(e.data ? paths->data_dir : paths->config_dir) + "/" + e.name;
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) continue;
    char fromAbs[4096];
    if (keep && platform_absolute_path(from.c_str(), fromAbs, sizeof(fromAbs)) && strcmp(fromAbs, keep) == 0)
      continue;  // the file --config names is read where it is
    if (lstat(to.c_str(), &st) == 0) {
      fprintf(stderr, "[Launcher] Not using '%s' beside the executable: '%s' is the one in use.\n", from.c_str(),
              to.c_str());
      continue;
    }
    if (MoveEntry(from, to)) {
      fprintf(stderr, "[Launcher] Moved '%s' to '%s'.\n", from.c_str(), to.c_str());
      moved++;
    } else if (errno == EEXIST) {
      fprintf(stderr, "[Launcher] Not using '%s' beside the executable: '%s' is the one in use.\n", from.c_str(),
              to.c_str());
    } else {
      fprintf(stderr, "[Launcher] Could not move '%s' to '%s' (%s); it stays where it is.\n", from.c_str(),
              to.c_str(), strerror(errno));
    }
  }
  return moved;
}
