// host/host_args.cpp: parsing the host's command line.
#include "host/host_args.h"

#include <cstdio>
#include <cstring>

#include "host/host_paths.h"
#include "runtime/tier2_capture.h"

static const char kOptionText[] =
    "  <rom>                 ROM to run. Optional: the launcher or a\n"
    "                        cached rom.cfg supplies one otherwise.\n"
    "  --rom <path>          the same thing under a flag, for callers\n"
    "                        that build a command line programmatically.\n"
    "  --no-launcher         boot straight into the game.\n"
    "  --launcher            force the launcher even with a ROM given.\n"
    "  --config <path>       use this config.ini instead of the one in\n"
    "                        the user's settings directory.\n"
    "  --expose-coverage-mod show the optional Coverage Capture mod.\n"
    "  --coverage-capture=on|off override capture for this run.\n"
    "  --paused              start paused.\n"
    "  --script <path>       run an input script.\n"
    "  --framedump <dir>     write frames to this directory.\n"
    "  --resume-state <path> load this save state before the first frame,\n"
    "                        then delete it (the in-game launcher's restart).\n"
    "  --help, -h            this message.\n";

// What a user of the command line also needs: the title's own checks, what the exit code says, and
// the environment switches that change a run.
static const char kMoreText[] =
    "\n"
    "Cartridge checks (answered before anything else starts):\n"
    "  --verify-rom <rom>    exit 0 when the file is the dump this build\n"
    "                        starts, 65 when it is not.\n"
    "  --prepare-rom <rom>   the same check with progress lines.\n"
    "\n"
    "Exit codes:\n"
    "  0    normal end, or --help\n"
    "  1    start-up failure (no ROM chosen, SDL, window, renderer, audio)\n"
    "  2    bad arguments\n"
    "  3    the input script failed or could not be read\n"
    "  4    the battery save could not be written at exit (the reason is\n"
    "       shown; the previous save file is kept)\n"
    "  65   the ROM is not the expected dump\n"
    "  42, 43  developer halts (write-log watch, bad program bank trap)\n"
    "  128+N   ended by signal N after a crash report\n"
    "\n"
    "Environment:\n"
    "  KESTRIX_NO_DIALOGS=1          never show a dialog (unattended runs)\n"
    "  KESTRIX_RUN_FRAMES=N          end after N frames\n"
    "  KESTRIX_SCREENSHOT=FILE       write frame KESTRIX_SCREENSHOT_FRAME as PPM\n"
    "  KESTRIX_STATE_TRACE=FILE      per-frame CPU and work-RAM trace (CSV)\n"
    "  KESTRIX_FRAME_TIMING=FILE     per-frame timing (CSV)\n"
    "  KESTRIX_HOST_PROFILE=1        per-stage timing in the log\n"
    "  KESTRIX_OSD_FPS=1             frame rate on screen\n"
    "  KESTRIX_KEYMAP_DUMP=1         print the hotkeys in force\n"
    "  XDG_CONFIG_HOME               settings in $XDG_CONFIG_HOME/kestrix\n"
    "                                (default ~/.config/kestrix)\n"
    "  XDG_DATA_HOME                 saves and rom.cfg in $XDG_DATA_HOME/kestrix\n"
    "                                (default ~/.local/share/kestrix)\n"
    "  SDL_AUDIO_DRIVER, SDL_VIDEO_DRIVER  choose SDL's drivers\n";

static const char *ProgramName(const char *name) { return (name && *name) ? name : "<game>"; }

void kestrix_host_args_usage(const char *program_name, const char *extra) {
  // The usage line, then the options and the checks, exit codes and environment text; the caller's
  // extra text comes last, after that environment list.
  fprintf(stderr, "usage: %s [options] [<rom>]\n\n%s%s", ProgramName(program_name), kOptionText, kMoreText);
  if (extra) fputs(extra, stderr);
}

// A null argument leaves *out as it was (null after the parser's memset). When kestrix_abspath
// fails, *out points at the argument itself, inside argv, rather than at the buffer; 1024 matches
// the size of each HostArgs path buffer.
static void MakePath(const char *arg, char *buffer, const char **out) {
  if (!arg) return;
  *out = kestrix_abspath(arg, buffer, 1024) ? buffer : arg;
}

bool kestrix_host_args_parse(int *argc, char **argv, HostArgs *args) {
  // Zeroing clears every flag and leaves all five paths null; coverage_capture is then set to -1,
  // its "not given" value.
  memset(args, 0, sizeof(*args));
  args->coverage_capture = -1;
  const char *program = ProgramName(*argc > 0 ? argv[0] : nullptr);
  const char *flagRom = nullptr, *positional = nullptr, *config = nullptr, *script = nullptr,
             *framedump = nullptr, *resume = nullptr;
  // Each of these options takes the following argument as its path; given twice, the later one
  // wins.
  struct PathOption { const char *name; const char **slot; } pathOptions[] = {
      {"--rom", &flagRom}, {"--config", &config}, {"--script", &script}, {"--framedump", &framedump},
      {"--resume-state", &resume},
  };
  // Slot 0 keeps the program name. kept never passes i, so compaction writes only into slots the
  // loop has already read.
  int kept = 1;
  for (int i = 1; i < *argc; i++) {
    char *a = argv[i];
    // Null entries are dropped from argv.
    if (!a) continue;
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) { args->help = 1; continue; }
    if (!strcmp(a, "--no-launcher")) { args->no_launcher = 1; continue; }
    if (!strcmp(a, "--launcher")) { args->launcher = 1; continue; }
    if (!strcmp(a, "--paused")) { args->paused = 1; continue; }
    if (!strcmp(a, "--expose-coverage-mod")) { args->expose_coverage_mod = 1; continue; }
    // 19 is the length of "--coverage-capture=". A value other than on or off fails without
    // printing the usage, unlike a missing path.
    if (!strncmp(a, "--coverage-capture=", 19)) {
      const char *v = a + 19;
      if (!strcmp(v, "on")) args->coverage_capture = 1;
      else if (!strcmp(v, "off")) args->coverage_capture = 0;
      else {
        fprintf(stderr, "--coverage-capture requires on or off\n");
        return false;
      }
      continue;
    }
    bool matched = false;
    for (PathOption &o : pathOptions) {
      if (strcmp(a, o.name)) continue;
      matched = true;
      // A path option that is the last argument, or is followed by a null entry, is an error.
      if (i + 1 >= *argc || !argv[i + 1]) {
        fprintf(stderr, "%s requires a path\n\n", o.name);
        kestrix_host_args_usage(program, nullptr);
        return false;
      }
      *o.slot = argv[++i];
      break;
    }
    if (matched) continue;
    // Empty arguments, anything starting with '-', and every positional after the first are kept
    // in argv. Only the dash forms are later refused: for "game a.sfc b.sfc" the ROM is a.sfc and
    // b.sfc is kept but never reported.
    if (!a[0] || a[0] == '-' || positional) {
      argv[kept++] = a;  // left for the unknown-option check
      continue;
    }
    positional = a;
  }
  // argv stays null-terminated at its new length.
  argv[kept] = nullptr;
  *argc = kept;

  // With --help set, the launcher conflict is not checked, no path is resolved and capture is not
  // configured. A bad --coverage-capture value or a missing path has already failed by this point.
  if (args->help) return true;
  if (args->launcher && args->no_launcher) {
    fprintf(stderr, "--launcher and --no-launcher are mutually exclusive\n\n");
    kestrix_host_args_usage(program, nullptr);
    return false;
  }
  // The flag's ROM always wins; the note appears only when the two strings differ.
  if (flagRom && positional && strcmp(flagRom, positional))
    fprintf(stderr, "note: --rom %s overrides the positional ROM %s\n", flagRom, positional);
  MakePath(flagRom ? flagRom : positional, args->rom_buf, &args->rom);
  MakePath(config, args->config_buf, &args->config);
  MakePath(script, args->script_buf, &args->script);
  MakePath(framedump, args->framedump_buf, &args->framedump);
  MakePath(resume, args->resume_state_buf, &args->resume_state);
  tier2_capture_configure(args->expose_coverage_mod, -1, args->coverage_capture);
  return true;
}

bool kestrix_host_args_reject_unknown(int argc, char **argv, const char *program_name, const char *extra) {
  // Only the program name, or nothing, is left.
  if (argc < 2) return true;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    // A lone "-" is not treated as an option.
    if (a && a[0] == '-' && a[1]) {
      fprintf(stderr, "unknown option: %s\n\n", a);
      kestrix_host_args_usage(program_name ? program_name : argv[0], extra);
      return false;
    }
  }
  return true;
}

int kestrix_host_args_process(int *argc, char **argv, HostArgs *args, const char *extra) {
  // The name is read before parsing; parse leaves argv[0] in its slot.
  const char *program = *argc > 0 ? argv[0] : nullptr;
  if (!kestrix_host_args_parse(argc, argv, args)) return 2;
  if (args->help) {
    kestrix_host_args_usage(program, extra);
    return 0;
  }
  if (!kestrix_host_args_reject_unknown(*argc, argv, program, extra)) return 2;
  // -1 means the command line is accepted and start-up should go on.
  return -1;
}
