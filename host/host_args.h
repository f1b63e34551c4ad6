// host/host_args.h: the host's command line.
#pragma once
#include <cstdint>

struct HostArgs {
  // Each points to its buffer below when the path could be made absolute, else to the argument.
  const char *rom;
  const char *config;
  const char *script;
  const char *framedump;
  const char *resume_state;
  int32_t paused;
  int32_t launcher;
  int32_t no_launcher;
  int32_t expose_coverage_mod;
  int32_t coverage_capture;  // -1 not given, 0 off, 1 on
  int32_t help;
  char rom_buf[1024];
  char config_buf[1024];
  char script_buf[1024];
  char framedump_buf[1024];
  char resume_state_buf[1024];
};

// Parses the arguments and compacts *argc/argv in place, leaving the program name and whatever the
// unknown-option check must see; false on a command-line error (after printing it).
bool kestrix_host_args_parse(int *argc, char **argv, HostArgs *args);
// Prints the usage on stderr; extra text (may be null) follows the options.
void kestrix_host_args_usage(const char *program_name, const char *extra);
// False, after printing, when an unknown option remains.
bool kestrix_host_args_reject_unknown(int argc, char **argv, const char *program_name, const char *extra);

// The whole command-line step of start-up: parse, answer --help, refuse unknown options. Returns
// -1 to go on, or the exit code to end with: 0 after the usage for --help, 2 for an error.
int kestrix_host_args_process(int *argc, char **argv, HostArgs *args, const char *extra);
