// tests/support/run_program.cpp: see run_program.h.
#include "support/run_program.h"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

bool read_file(const std::string &path, std::string *text) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  // The text is cleared only after the open succeeds, so a missing file leaves *text as it was.
  // run_program relies on this to keep empty outputs.
  text->clear();
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text->append(buffer, n);
  fclose(f);
  return true;
}

bool write_file(const std::string &path, const std::vector<unsigned char> &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

bool copy_file(const std::string &from, const std::string &to, bool executable) {
  std::string text;
  if (!read_file(from, &text)) return false;
  if (!write_file(to, std::vector<unsigned char>(text.begin(), text.end()))) return false;
  // A failing chmod returns false but leaves the copy written.
  return !executable || chmod(to.c_str(), 0755) == 0;
}

std::string make_temp_dir(const char *tag) {
  const char *base = getenv("TMPDIR");
  // An empty TMPDIR falls back to /tmp. mkdtemp rewrites the six X characters in place, hence the
  // writable buffer. On failure the result is an empty string, which remove_tree ignores.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kx_" + tag + "_XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  return mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

static int remove_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

void remove_tree(const std::string &dir) {
  // FTW_DEPTH visits a directory's contents before the directory itself, so remove() finds it
  // empty. FTW_PHYS removes symbolic links themselves instead of following them.
  if (!dir.empty()) nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

ProgramRun run_program(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                       const std::vector<std::pair<std::string, const char *>> &env, int timeoutSeconds) {
  ProgramRun run;
  std::string outPath = dir + "/.run_stdout", errPath = dir + "/.run_stderr";
  pid_t pid = fork();
  // A failed fork returns exit code -1 with empty outputs.
  if (pid < 0) return run;
  if (pid == 0) {
    // In the child, 126 means the directory or output files could not be used and 127 means execv
    // failed. A program that exits with either code itself looks the same to the caller.
    if (chdir(dir.c_str()) != 0) _exit(126);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    // The program keeps its settings and saves in the user's directories: a test run gets its own
    // under dir, never the real ones (a test may still name others through env).
    setenv("XDG_CONFIG_HOME", (dir + "/xdg-config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/xdg-data").c_str(), 1);
    // Applied after the XDG defaults, so env can replace or remove them.
    for (auto &e : env) {
      if (e.second) setenv(e.first.c_str(), e.second, 1);
      else unsetenv(e.first.c_str());
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  time_t start = time(nullptr);
  // Polls every 10 ms. The timeout is measured in whole seconds by time(), so a run can last up to
  // about a second past it. After SIGKILL, the blocking waitpid reaps the child, and status -1
  // keeps exitCode at -1.
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 || time(nullptr) - start > timeoutSeconds) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      status = -1;
      break;
    }
    usleep(10000);
  }
  // A signal-ended run reports 128 + signal: SIGKILL (9) gives 137.
  if (status != -1) run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  read_file(outPath, &run.out);
  read_file(errPath, &run.err);
  // The capture files are deleted so dir holds only what the program wrote.
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return run;
}
