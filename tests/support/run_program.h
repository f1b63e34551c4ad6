// tests/support/run_program.h: runs a program in a child process with a chosen working directory
// and extra environment, and collects its exit code and its two output streams.
#pragma once
#include <string>
#include <utility>
#include <vector>

struct ProgramRun {
  int exitCode = -1;  // the exit status, or 128 + the signal number when a signal ended it
  std::string out;    // standard output
  std::string err;    // standard error
};

// Runs program with args (argument 0 excluded) in dir; env pairs are set in the child, a value
// of nullptr removes the variable. XDG_CONFIG_HOME and XDG_DATA_HOME default to dir/xdg-config and
// dir/xdg-data, so the program's user files stay inside dir. Gives up (exit code -1) after timeoutSeconds.
ProgramRun run_program(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                       const std::vector<std::pair<std::string, const char *>> &env, int timeoutSeconds = 120);

// A fresh empty directory under the system's temporary directory; removed by remove_tree.
std::string make_temp_dir(const char *tag);
void remove_tree(const std::string &dir);
bool copy_file(const std::string &from, const std::string &to, bool executable);
bool write_file(const std::string &path, const std::vector<unsigned char> &bytes);
bool read_file(const std::string &path, std::string *text);
