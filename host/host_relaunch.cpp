// host/host_relaunch.cpp: the in-game launcher's restart.
#include "host/host_relaunch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_paths.h"
#include "platform/process.h"

static void AppendQuoted(std::string &out, const char *arg) {
  out += '"';
  size_t backslashes = 0;
  for (const char *p = arg; *p; p++) {
    if (*p == '\\') {
      backslashes++;
      continue;
    }
    if (*p == '"') {
      // Backslashes before a quote are doubled and one more escapes the quote itself.
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
    } else {
      out.append(backslashes, '\\');
      out += *p;
    }
    backslashes = 0;
  }
  // Trailing backslashes are doubled so that the closing quote stays a quote.
  out.append(backslashes * 2, '\\');
  out += '"';
}

bool kestrix_relaunch_command_line(const char *exe, int argc, const char *const *argv, char *buffer, size_t capacity) {
  if (!exe || !buffer || !capacity) return false;
  std::string line;
  AppendQuoted(line, exe);
  for (int i = 0; i < argc; i++) {
    if (!argv[i]) return false;
    line += ' ';
    AppendQuoted(line, argv[i]);
  }
  if (line.size() + 1 > capacity || line.size() + 1 > 8192) return false;
  memcpy(buffer, line.c_str(), line.size() + 1);
  return true;
}

bool kestrix_host_relaunch(int argc, const char *const *argv) {
  char exe[1024];
  if (!kestrix_exe_path(exe, sizeof(exe))) {
    fprintf(stderr, "[relaunch] cannot determine this executable's path\n");
    return false;
  }
  char line[8192];
  if (!kestrix_relaunch_command_line(exe, argc, argv, line, sizeof(line))) return false;
  std::vector<const char *> args;
  args.push_back(exe);
  for (int i = 0; i < argc; i++) args.push_back(argv[i]);
  args.push_back(nullptr);
  errno = 0;
  int64_t pid = platform_spawn(exe, args.data());
  if (pid < 0) {
    int err = errno;  // the spawn's own reason, read before anything else can change it
    fprintf(stderr, "[relaunch] CreateProcess failed (%lu): %s\n", (unsigned long)err, line);
    return false;
  }
  return true;
}
