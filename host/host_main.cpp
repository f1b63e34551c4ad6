// host/host_main.cpp: the host's main function: start-up and shutdown, the environment switches,
// the presenter catalogue and the public host API. The main loop is in host_loop.cpp, the crash
// handlers in host_crash.cpp.
#include "host/host_main.h"

#include <SDL3/SDL.h>
#define SDL_MAIN_HANDLED  // the title's own main stays the program's entry
#include <SDL3/SDL_main.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diag/audio_trace.h"
#include "diag/host_report.h"
#include "diag/ppu_dma_trace.h"
#include "features/mod_audio.h"
#include "features/snes_osd.h"
#include "features/snes_runahead.h"
#include "host/brv_config.h"
#include "host/host_args.h"
#include "host/host_input.h"
#include "host/host_main_internal.h"
#include "host/input_script.h"
#include "host/host_paths.h"
#include "host/host_relaunch.h"
#include "host/host_services.h"
#include "host/keybinds.h"
#include "host/launcher.h"
#include "host/launcher_cache.h"
#include "host/rom_identity.h"
#include "machine/apu_timeline.h"
#include "machine/audio_lock.h"
#include "machine/common_rtl.h"
#include "machine/joypad.h"
#include "machine/rtl_game_info.h"
#include "machine/save_files.h"
#include "machine/snapshot.h"
#include "machine/snes.h"
#include "ppu/ppu.h"
#include "platform/crash.h"
#include "platform/dialog.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "present/opengl.h"
#include "runtime/cpu_state.h"
#include "runtime/tier2_capture.h"
#include "title/quirn_main.h"

// Declared here so that CreateWindowAndPresenter can hand it to SDL_SetWindowHitTest. It is
// installed on the first window and again on any replacement window that a presenter fall-back
// creates.
SDL_HitTestResult HitTestCallback(SDL_Window *window, const SDL_Point *point, void *data);

// ---- host state ----
const SnesDesktopGame *g_game;
// Holds "Kestrix" until host_compose_window_title overwrites it early in kestrix_desktop_main. Die
// uses it as the title of its message box, so a failure before that point still shows a title.
char g_window_title[128] = "Kestrix";
// Replaced by the title's simulation_hz when that is positive. RunLoop paces guest frames at this
// rate, and PresentationRate falls back to it.
double g_simulation_hz = kSnesDefaultSimulationHz;
// Replaced by the title's frame size when positive. g_ws_extra is derived from the width, and the
// public frame-size getters return 256 and 224 whenever these are not positive.
int32_t g_snes_width = 256, g_snes_height = 224;
// Built by host_build_rom_catalog and freed only at the very end of shutdown. Its rows may point
// into g_rom_fallback_label, which is static so that it outlives the catalog.
const SnesRomRevision *g_rom_catalog;
int32_t g_rom_catalog_count;
// Storage for the label of the catalog's extra row. The row keeps a pointer to this buffer, not a
// copy of the text.
static char g_rom_fallback_label[160];
// 1 only when both expected hashes are hex strings of the exact lengths (64 and 8). Only then is
// the expected SHA-256 passed to the launcher's identity.
int32_t g_rom_identity_ok;
// Points at main's static configPath. Every WriteConfigFile call writes here, including the
// immediate rewrites after a migration.
const char *g_active_config_file;
// Set by the kestrix_set_* setters. When set, the configuration file is written once at shutdown
// instead of on each change.
uint8_t g_config_dirty;
// Starts resizable only. Fullscreen is toggled in by XOR at start-up, and the OpenGL flag is added
// or dropped as the presenter choice and its fall-backs go.
uint32_t g_win_flags = SDL_WINDOW_RESIZABLE;
// 1 means the cursor is shown. Fullscreen clears it, both at start-up and through
// kestrix_set_fullscreen.
uint8_t g_cursor = 1;
uint8_t g_current_window_scale;
// Bit value 1 selects the new renderer and bit value 8 lifts the sprite limits, as set from the
// configuration at start-up and through kestrix_desktop_set_new_renderer.
uint32_t g_ppu_render_flags;
// The number of extra columns on each side of the 256-wide picture when the title is
// widescreen-capable. For example, a frame width of 400 gives (400 - 256) / 2 = 72.
int32_t g_ws_extra;
SDL_Window *g_window;
// Created by the title's factory, if it has one, and started once right after creation.
static SpcPlayer *g_spc_player;

// The presenter catalogue holds at most 12 entries. AddRenderer's snprintf cuts each id and label
// to 31 characters plus the terminator.
static char g_renderer_id[12][32];
static char g_renderer_label[12][32];
static int g_renderer_count;

// Nothing of this title asks for a relaunch; the request stays here for titles with a launcher.
struct HostRelaunch {
  // Three flags: requested asks for a restart, resume_state adds --resume-state with resume_path,
  // and launcher chooses between --launcher and --no-launcher. Shutdown reads them to build the
  // new command line.
  uint8_t requested, resume_state, launcher;
  char rom[1024];
  char resume_path[1024];
};
// Read only at the last shutdown step, after SDL has quit.
static HostRelaunch g_relaunch;

// ---- environment ----

const char *HostGetenv(const char *name) {
  // Looks up KESTRIX_<name> first and then <prefix>_<name> with the title's env_prefix. For
  // example, "RUN_FRAMES" with prefix "MYGAME" tries KESTRIX_RUN_FRAMES and then
  // MYGAME_RUN_FRAMES. snprintf cuts a combined name longer than 95 characters.
  char buffer[96];
  snprintf(buffer, sizeof(buffer), "KESTRIX_%s", name);
  if (const char *v = platform_getenv(buffer)) return v;
  // Before g_game is set, or when the title has no prefix, only the KESTRIX_ form is consulted.
  const char *prefix = g_game ? g_game->env_prefix : nullptr;
  if (!prefix || !*prefix) return nullptr;
  snprintf(buffer, sizeof(buffer), "%s_%s", prefix, name);
  return platform_getenv(buffer);
}

// Returns the fallback when the variable is unset or starts with no digits. Trailing text is
// ignored, so "12x" gives 12. Base 0, as VOLUME_DEMO uses it, also accepts 0x hex and leading-0
// octal.
static long HostGetenvInt(const char *name, long fallback, int base = 10) {
  const char *v = HostGetenv(name);
  if (!v) return fallback;
  char *end = nullptr;
  long n = strtol(v, &end, base);
  return end == v ? fallback : n;
}

// Returns mkdir's result, -1 with errno set on failure. The caller accepts EEXIST as success. The
// 0777 mode is still narrowed by the process umask.
int MkDir(const char *path) { return mkdir(path, 0777); }

// Reports in this order: the fatal report, a message box, stderr, then exit(1). exit runs the
// atexit handlers, including post_mortem_atexit registered in main. host_report_set_fatal makes
// this the report layer's fatal handler too.
[[noreturn]] void Die(const char *message) {
  host_report_fatal(message);
  platform_message_box(kBoxError, g_window_title, message);
  fprintf(stderr, "Error: %s\n", message);
  exit(1);
}

// ---- presenter catalogue ----

static void AddRenderer(const char *id, const char *label) {
  // The guard matches the arrays' 12 rows. Entries past that are silently dropped.
  if (g_renderer_count >= 12) return;
  snprintf(g_renderer_id[g_renderer_count], 32, "%s", id);
  snprintf(g_renderer_label[g_renderer_count], 32, "%s", label);
  g_renderer_count++;
}

void RendererEnumerate(void) {
  // Fills the catalogue only on the first call. Later calls keep the existing list.
  if (g_renderer_count) return;
  // "auto" and "opengl" always take the first two rows. The driver loop below skips the GL driver
  // names so that OpenGL appears only once.
  AddRenderer("auto", "Auto");
  AddRenderer("opengl", "OpenGL");
  // Maps SDL render driver names to display labels. A driver not in this table keeps its own name
  // as its label.
  static const char *const kLabels[][2] = {
      {"direct3d", "Direct3D 9"}, {"direct3d11", "Direct3D 11"}, {"direct3d12", "Direct3D 12"},
      {"vulkan", "Vulkan"},       {"metal", "Metal"},             {"gpu", "SDL3_GPU"},
      {"software", "Software"},
  };
  // Stops at whichever comes first: the driver count or the 12-entry cap.
  int n = SDL_GetNumRenderDrivers();
  for (int i = 0; i < n && g_renderer_count < 12; i++) {
    const char *name = SDL_GetRenderDriver(i);
    if (!name || !*name || !strcmp(name, "opengl") || !strcmp(name, "opengles2") || !strcmp(name, "opengles"))
      continue;
    const char *label = name;
    for (auto &row : kLabels)
      if (!strcmp(row[0], name)) label = row[1];
    AddRenderer(name, label);
  }
}

// A linear, case-sensitive match against the catalogue ids. main uses it to reject a configured
// renderer this build cannot offer.
static bool RendererKnown(const char *id) {
  for (int i = 0; i < g_renderer_count; i++)
    if (!strcmp(g_renderer_id[i], id)) return true;
  return false;
}

// ---- pure start-up helpers ----

void host_compose_window_title(const SnesDesktopGame *game, char *out, size_t capacity) {
  // A non-empty window_title is used verbatim. Otherwise the title becomes display_name followed
  // by " (Recompiled)".
  if (game->window_title && *game->window_title) snprintf(out, capacity, "%s", game->window_title);
  else snprintf(out, capacity, "%s (Recompiled)", game->display_name);
}

// True only for a non-null string of exactly n characters, all hex digits in either case. An empty
// or longer string fails the length test.
static bool AllHex(const char *s, size_t n) {
  if (!s || strlen(s) != n) return false;
  for (size_t i = 0; i < n; i++) {
    char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

int32_t host_rom_identity_ok(const char *sha256, const char *crc32) {
  // Both checks must pass. For example, a 64-digit SHA-256 with a 7-character CRC gives 0.
  return AllHex(sha256, 64) && AllHex(crc32, 8) ? 1 : 0;
}

SnesRomRevision *host_build_rom_catalog(const SnesDesktopGame *game, int32_t *count, char *label, size_t labelCapacity) {
  // The count falls to 0 when revisions is null or revision_count is not positive, so no title
  // rows are copied.
  int32_t rows = game->revision_count > 0 && game->revisions ? game->revision_count : 0;
  // Allocates one spare row for a possible fallback entry. calloc leaves that row zeroed when it
  // is not used, and an allocation failure ends the program through Die.
  SnesRomRevision *catalog = (SnesRomRevision *)calloc((size_t)rows + 1, sizeof(SnesRomRevision));
  if (!catalog) Die("memory allocation failed");
  for (int32_t i = 0; i < rows; i++) catalog[i] = game->revisions[i];
  *count = rows;
  // The label is cleared first so that a catalog without a fallback row leaves no stale text.
  if (label && labelCapacity) label[0] = 0;
  // A fallback row is appended only when the expected SHA-256 is 64 characters long and no title
  // revision already carries it. Its label reads "Name (Region)" when a region is given, else just
  // the name.
  if (game->expected_sha256 && strlen(game->expected_sha256) == 64 &&
      snes_rom_revision_find_sha256(catalog, rows, game->expected_sha256) < 0) {
    if (game->region && *game->region) snprintf(label, labelCapacity, "%s (%s)", game->display_name, game->region);
    else snprintf(label, labelCapacity, "%s", game->display_name);
    // The row stores pointers to the label buffer and to the title's own strings, so all of them
    // must live as long as the catalog.
    catalog[rows] = SnesRomRevision{label, game->expected_sha256, nullptr, game->expected_crc32, nullptr};
    *count = rows + 1;
  }
  return catalog;
}

// For example, 1 becomes 2, 12 becomes 8, and 4 stays 4.
int32_t host_clamp_pad_seats(int32_t seats) { return seats < 2 ? 2 : seats > 8 ? 8 : seats; }
// Zero or negative gives the default 2, and anything above 10 gives 10.
int32_t host_clamp_window_scale(int32_t scale) { return scale <= 0 ? 2 : scale > 10 ? 10 : scale; }
// Any rate outside 11025..48000 becomes 44100. For example, 96000 gives 44100.
int32_t host_sanitize_audio_freq(int32_t freq) { return freq < 11025 || freq > 48000 ? 44100 : freq; }
int32_t host_sanitize_audio_channels(int32_t channels) { return channels == 1 || channels == 2 ? channels : 2; }
// samples & (samples - 1) is zero only for powers of two. So 1024 stays, while 1000 or 0 becomes
// 2048.
int32_t host_sanitize_audio_samples(int32_t samples) {
  return samples <= 0 || (samples & (samples - 1)) ? 2048 : samples;
}
// Clamps to 0..100 and then scales to 0..128 with rounding. For example, 50 gives (6400 + 50) /
// 100 = 64, 75 gives 96, and 100 gives 128.
int32_t host_mixer_volume(int32_t volume) {
  volume = volume < 0 ? 0 : volume > 100 ? 100 : volume;
  return (volume * 128 + 50) / 100;
}

// An explicit window size in the configuration overrides the scale completely. Otherwise, for a
// 256-wide frame with no title hooks, the base is (1280 + 2) / 4 = 320 by 240, so scale 2 gives
// 640x480.
void host_window_size(const SnesDesktopGame *game, int32_t frameWidth, int32_t scale, int32_t *width, int32_t *height) {
  if (g_config.window_size_width && g_config.window_size_height) {
    *width = g_config.window_size_width;
    *height = g_config.window_size_height;
    return;
  }
  int32_t baseW = game && game->window_width ? game->window_width(frameWidth) : (frameWidth * 5 + 2) / 4;
  int32_t baseH = game && game->window_height ? game->window_height() : 240;
  *width = scale * baseW;
  *height = scale * baseH;
}

// Raises each side to at least 1, then lowers it to the limit. A limit of 0 or less means the
// display bounds are unknown and imposes no cap. Each side is cut separately, so 3200x2400 within
// 1920x1040 becomes 1920x1040 and the aspect ratio is not kept. Returns whether anything changed.
bool host_fit_window_size(int32_t *width, int32_t *height, int32_t maxWidth, int32_t maxHeight) {
  int32_t w = *width < 1 ? 1 : *width, h = *height < 1 ? 1 : *height;
  if (maxWidth > 0 && w > maxWidth) w = maxWidth;
  if (maxHeight > 0 && h > maxHeight) h = maxHeight;
  bool changed = w != *width || h != *height;
  *width = w;
  *height = h;
  return changed;
}

// ---- public API ----

int32_t kestrix_desktop_frame_width(void) { return g_snes_width > 0 ? g_snes_width : 256; }
int32_t kestrix_desktop_frame_height(void) { return g_snes_height > 0 ? g_snes_height : 224; }
// Only sets the flag. RunLoop resets its clock to the current time on its next pass and clears the
// flag.
void kestrix_desktop_request_clock_reset(void) { g_reset_clock = 1; }
// Returns 0 while RtlSpeculativeFrame reports a speculative frame, otherwise 1.
int32_t kestrix_host_frame_is_live(void) { return RtlSpeculativeFrame() ? 0 : 1; }

void kestrix_request_exit(void) {
  // During a speculative frame the request is dropped instead of queued.
  if (RtlSpeculativeFrame()) return;
  SDL_Event ev;
  SDL_zero(ev);
  ev.type = SDL_EVENT_QUIT;
  // The queued quit makes HostInputHandleEvent return false in the pump, so the loop ends with the
  // reason "SDL_QUIT event" and shutdown runs normally.
  if (!SDL_PushEvent(&ev)) host_report_breadcrumb("host exit request could not be queued: %s", SDL_GetError());
}

void kestrix_desktop_set_widescreen(int32_t on) {
  // Unlike the other setters, this writes the configuration file immediately instead of marking it
  // dirty.
  g_config.widescreen = on != 0;
  WriteConfigFile(g_active_config_file);
}

void kestrix_set_fullscreen(int32_t value) {
  // Any positive value counts as 1. The cursor is hidden in fullscreen and shown otherwise.
  g_config.fullscreen = value > 0 ? 1 : 0;
  if (g_window) SDL_SetWindowFullscreen(g_window, g_config.fullscreen != 0);
  g_cursor = g_config.fullscreen ? 0 : 1;
  if (g_cursor) SDL_ShowCursor();
  else SDL_HideCursor();
  g_config_dirty = 1;
}
int32_t kestrix_get_fullscreen(void) { return g_config.fullscreen; }

int32_t host_swap_interval(void) {
  // The presentation counts as decoupled when the title's presentation_rate(0) is positive, the
  // same test RunLoop uses to present separately from simulation.
  bool decoupled = g_game && g_game->presentation_rate && g_game->presentation_rate(0) > 0;
  // Decoupled presentation, disabled frame delay or vsync 0 all give interval 0. Otherwise vsync 2
  // gives -1 and vsync 1 gives 1.
  if (decoupled || g_config.disable_frame_delay || g_config.vsync == 0) return 0;
  return g_config.vsync == 2 ? -1 : 1;
}

void kestrix_set_vsync(int32_t value) {
  // Clamped to 0..2. The derived interval then goes both to the OpenGL side and to the active
  // presenter's Reconfigure hook, if it has one.
  g_config.vsync = (uint8_t)(value < 0 ? 0 : value > 2 ? 2 : value);
  int32_t interval = host_swap_interval();
  kestrix_opengl_set_vsync(interval);
  if (g_renderer_funcs.Reconfigure) g_renderer_funcs.Reconfigure(interval);
  g_config_dirty = 1;
}
int32_t kestrix_get_vsync(void) { return g_config.vsync; }

void kestrix_set_frame_blend(int32_t on) {
  g_config.frame_blend = on != 0;
  g_config_dirty = 1;
}
int32_t kestrix_get_frame_blend(void) { return g_config.frame_blend; }

void kestrix_set_run_ahead(int32_t frames) {
  // Negative counts become 0. No upper bound is applied here.
  g_config.run_ahead = frames < 0 ? 0 : frames;
  snes_runahead_set_frames(g_config.run_ahead);
  g_config_dirty = 1;
}
int32_t kestrix_get_run_ahead(void) { return g_config.run_ahead; }

void kestrix_set_window_scale(int32_t scale) {
  // Ignored entirely while the window is fullscreen, so neither the scale nor the configuration
  // changes.
  if (g_window && (SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN)) return;
  // Clamped to 1..10. A maximized or minimized window keeps its size, but the new scale is still
  // stored for later.
  g_current_window_scale = (uint8_t)(scale < 1 ? 1 : scale > 10 ? 10 : scale);
  if (g_window && !(SDL_GetWindowFlags(g_window) & (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_MINIMIZED)))
    ChangeWindowScale(0);
  g_config.window_scale = g_current_window_scale;
  g_config_dirty = 1;
}
int32_t kestrix_get_window_scale(void) { return g_current_window_scale; }

// Reports only bit value 1 of the render flags. The other flag bits are left alone by the setter.
int32_t kestrix_desktop_new_renderer(void) { return g_ppu_render_flags & 1; }
void kestrix_desktop_set_new_renderer(int32_t on) {
  g_config.new_renderer = on != 0;
  g_ppu_render_flags = (g_ppu_render_flags & ~1u) | (on ? 1u : 0u);
}

// ---- configuration file ----

// A "config.ini" in a parent directory is only adopted when it is one of ours: it names at least
// one of this program's sections. Otherwise someone else's file would decide where saves land.
static bool LooksLikeOurConfig(const char *path) {
  // A file that cannot be read counts as not ours.
  char *text = ReadConfigFileText(path, nullptr);
  if (!text) return false;
  static const char *const kSections[] = {"[General]", "[Graphics]", "[Sound]", "[KeyMap]", "[GamepadMap]"};
  bool ours = false;
  char *cursor = text;
  // Scans line by line and stops at the first line that equals one of the section headers,
  // ignoring case.
  while (!ours && cursor) {
    char *line = NextLineStripComments(&cursor);
    if (!line) break;
    for (const char *s : kSections)
      if (StringEqualsNoCase(line, s)) ours = true;
  }
  // The text returned by ReadConfigFileText is owned here and freed on both the found and the
  // not-found paths.
  free(text);
  return ours;
}

static const char *DefaultConfigText(const SnesDesktopGame *game, char *buffer, size_t capacity) {
  // Picks the first available source: the title's own default text, then text generated into the
  // caller's buffer, then the built-in constant.
  if (game->default_config_text) return game->default_config_text;
  if (ConfigDefaultText(game->state_menu_key_defaults != 0, buffer, capacity)) return buffer;
  return kDefaultConfigIniContent;
}

// Opens in binary mode. The result is true only when every byte was written and fclose succeeded,
// so a failed flush also counts as failure.
static bool WriteTextFile(const char *path, const char *text) {
  FILE *f = fopen(path, "wb");
  if (!f) return false;
  size_t n = strlen(text);
  bool ok = fwrite(text, 1, n, f) == n;
  ok = (fclose(f) == 0) && ok;
  return ok;
}

static void CutAtLastSeparator(char *path) {
  // Cuts at whichever separator comes later, '/' or '\'. For example, "/home/u/games" becomes
  // "/home/u", and "/x" becomes an empty string, which ends AnchorConfig's climb.
  char *a = strrchr(path, '/'), *b = strrchr(path, '\\');
  char *sep = a > b ? a : b;
  if (sep) *sep = 0;
  else path[0] = 0;
}

static void WriteDefaultConfigIfMissing(const SnesDesktopGame *game, const char *path) {
  // An existing file is never overwritten. Only a missing one gets the default text.
  if (platform_file_exists(path)) return;
  // Static so that the generated default text does not sit on the stack. Its 16 KiB size is the
  // capacity passed to ConfigDefaultText.
  static char text[16384];
  const char *def = DefaultConfigText(game, text, sizeof(text));
  if (platform_write_file_atomic(path, def, strlen(def), nullptr)) printf("[config.ini] Generated %s\n", path);
  else printf("Warning: could not write default config.ini to %s\n", path);
}

// Runs only when user directories are unavailable and no --config was given. If anchoring to the
// executable's directory is declined, it searches the working directory, its parent and its
// grandparent (levels 0 to 2) for config.ini.
static void AnchorConfig(const SnesDesktopGame *game, const char *programPath) {
  bool anchored = kestrix_anchor_to_exe_dir();
  char cwd[1024];
  if (!anchored && getcwd(cwd, sizeof(cwd))) {
    char dir[1024];
    snprintf(dir, sizeof(dir), "%s", cwd);
    for (int level = 0; level <= 2 && dir[0]; level++) {
      char candidate[1100];
      snprintf(candidate, sizeof(candidate), "%s/config.ini", dir);
      if (platform_file_exists(candidate)) {
        // A config.ini already in the working directory ends the search with nothing to move.
        if (level == 0) break;
        // A file found in the parent or grandparent is adopted, by moving the working directory
        // there, only if it names one of this program's sections. Either way the search stops at
        // the first file found.
        if (LooksLikeOurConfig(candidate)) {
          printf("Found config.ini in %s\n", dir);
          platform_change_dir(dir);
        } else {
          printf("Ignoring config.ini in %s: it is not a configuration of this program\n", dir);
        }
        break;
      }
      CutAtLastSeparator(dir);
    }
  }
  // If there is still no config.ini, the default is written into the current directory. If that
  // write fails, it tries the directory of argv[0].
  if (!platform_file_exists("config.ini")) {
    static char text[16384];
    const char *def = DefaultConfigText(game, text, sizeof(text));
    if (WriteTextFile("config.ini", def)) {
      printf("[config.ini] Generated config.ini in the anchored directory\n");
    } else {
      char dir[1100] = "";
      const char *sep = programPath ? strrchr(programPath, '/') : nullptr;
      size_t n = sep ? (size_t)(sep - programPath) : 0;
      bool written = false;
      // n is the length of argv[0] up to its last '/'. A bare program name found through PATH
      // gives 0 and skips this attempt. The upper bound keeps the copy and its terminator inside
      // dir.
      if (n >= 1 && n <= 1011) {
        memcpy(dir, programPath, n);
        dir[n] = 0;
        char path[1200];
        snprintf(path, sizeof(path), "%s/config.ini", dir);
        if (WriteTextFile(path, def)) {
          written = true;
          printf("[config.ini] Generated %s\n", path);
          // Moving into that directory makes the later relative "config.ini" path in main find the
          // file that was just written.
          if (!platform_change_dir(dir)) printf("Warning: could not chdir to %s\n", dir);
        }
      }
      if (!written) printf("Warning: could not write default config.ini to %s\n", n ? dir : ".");
    }
  }
  host_report_breadcrumb("config dir anchored: %s (exe-dir anchor: %s)", getcwd(cwd, sizeof(cwd)) ? cwd : "(unknown)",
                         anchored ? "ok" : "declined");
}

// Prints, for each probed command, which of the 12 probed keys under no modifier, left Shift or
// left Ctrl triggers it. Modifiers are the outer loop, so a Ctrl binding found later replaces a
// plain one. A binding outside these keys is reported as unbound.
static void KeyMapDump(void) {
  static const struct { const char *name; int cmd; } kProbed[] = {
      {"VolumeUp", 75}, {"VolumeDown", 76}, {"SaveStateMenu", 77}, {"Rewind", 78},      {"Screenshot", 79},
      {"DisplayPerf", 72}, {"Pause", 67},   {"Reset", 66},         {"OpenLauncher", 80},
  };
  static const SDL_Keycode kKeys[] = {SDLK_KP_PLUS, SDLK_KP_MINUS, SDLK_F11, SDLK_F12, SDLK_F, SDLK_P,
                                      SDLK_EQUALS,  SDLK_MINUS,    SDLK_F7,  SDLK_F8,  SDLK_R, SDLK_L};
  static const struct { uint16_t mod; const char *prefix; } kMods[] = {
      {0, ""}, {SDL_KMOD_LSHIFT, "Shift+"}, {SDL_KMOD_LCTRL, "Ctrl+"}};
  for (auto &p : kProbed) {
    char found[64] = "";
    for (auto &m : kMods)
      for (SDL_Keycode k : kKeys)
        if (FindCmdForSdlKey(k, m.mod) == p.cmd) snprintf(found, sizeof(found), "%s%s", m.prefix, SDL_GetKeyName(k));
    printf("[keymap] %s = %s\n", p.name, found[0] ? found : "(unbound among the probed keys)");
  }
}

static void ValidateDebugPort(void) {
  // Reads the variable directly, not through HostGetenv, so the title's prefix is not consulted.
  const char *v = getenv("KESTRIX_DEBUG_PORT");
  if (!v || !*v) return;
  char *end = nullptr;
  errno = 0;
  long n = strtol(v, &end, 0);
  // The whole string must parse in base 0, with no errno and no trailing text, to a value in
  // 1..65535. An invalid value is only reported; this function stores nothing.
  if (errno || end == v || *end || n < 1 || n > 65535) fprintf(stderr, "[main] Ignoring invalid KESTRIX_DEBUG_PORT='%s'\n", v);
}

// Adds user and system CPU time in seconds, or returns -1 when getrusage fails. Shutdown reports
// -1 when either reading failed or the end reading is below the start.
static double CpuSeconds(void) {
  struct rusage ru;
  if (getrusage(RUSAGE_SELF, &ru) != 0) return -1;
  return (double)ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + (double)ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

static void PrintUsageNoRom(const char *program, const SnesDesktopGame *game) {
  // Prints the argument usage, then a line naming the title.
  kestrix_host_args_usage(program, nullptr);
  fprintf(stderr, "\nYou must legally own a copy of %s.\n", game->display_name);
}

// The window, with the fall-back from OpenGL to the SDL presenter.
static bool CreateWindowAndPresenter(int32_t width, int32_t height) {
  g_window = SDL_CreateWindow(g_window_title, width, height, g_win_flags);
  // If window creation failed with the OpenGL flag set, the flag is dropped and the SDL
  // presenter's functions replace the GL ones before a single retry.
  if (!g_window && (g_win_flags & SDL_WINDOW_OPENGL)) {
    host_report_breadcrumb("desktop GL unavailable; native SDL presentation (%s)", SDL_GetError());
    g_config.output_method = 0;
    g_win_flags &= ~SDL_WINDOW_OPENGL;
    SdlRenderer_Fill(&g_renderer_funcs);
    g_window = SDL_CreateWindow(g_window_title, width, height, g_win_flags);
  }
  if (!g_window) {
    host_report_breadcrumb("SDL_CreateWindow FAILED: %s", SDL_GetError());
    printf("Failed to create window: %s\n", SDL_GetError());
    return false;
  }
  // Installed on every window this function creates, including the replacement below.
  SDL_SetWindowHitTest(g_window, HitTestCallback, nullptr);
  host_report_breadcrumb("window created: %dx%d flags=0x%x", width, height, (unsigned)g_win_flags);
  // If the presenter's Init fails, only an OpenGL choice (output_method 2) gets a second chance.
  // Any other method returns false.
  if (!g_renderer_funcs.Init(g_window)) {
    if (g_config.output_method != 2) {
      host_report_breadcrumb("renderer init FAILED (output_method=%d)", g_config.output_method);
      return false;
    }
    host_report_breadcrumb("desktop GL unavailable; native SDL presentation");
    // The GL window cannot be reused without GL, so it is destroyed and recreated without the
    // OpenGL flag before the SDL presenter initializes on it.
    SDL_DestroyWindow(g_window);
    g_win_flags &= ~SDL_WINDOW_OPENGL;
    g_config.output_method = 0;
    g_window = SDL_CreateWindow(g_window_title, width, height, g_win_flags);
    if (!g_window) {
      printf("Failed to create window: %s\n", SDL_GetError());
      return false;
    }
    SdlRenderer_Fill(&g_renderer_funcs);
    if (!SdlRenderer_Init(g_window)) return false;
    SDL_SetWindowHitTest(g_window, HitTestCallback, nullptr);
  }
  // Names the presenter in use from output_method: 2 opengl, 1 sdl-software, otherwise sdl.
  host_report_breadcrumb("renderer initialized: %s", g_config.output_method == 2   ? "opengl"
                                                      : g_config.output_method == 1 ? "sdl-software"
                                                                                     : "sdl");
  return true;
}

// The audio stream. The renderer produces samples at the rate the stream's input side
// was opened with; SDL converts to whatever the device runs at.
static bool OpenAudio(void) {
  // The configured rate has already been sanitized by main to 11025..48000.
  int want = g_config.audio_freq;
  int count = 0;
  SDL_AudioDeviceID *devices = SDL_GetAudioPlaybackDevices(&count);
  host_report_breadcrumb("audio outputs: %d device(s)", count);
  // Logs at most the first 8 playback devices. The list is freed right after, since only the
  // default device is opened.
  for (int i = 0; i < count && i < 8; i++) {
    const char *name = SDL_GetAudioDeviceName(devices[i]);
    host_report_breadcrumb("audio output[%d]: %s", i, name ? name : "(null)");
  }
  SDL_free(devices);
  SDL_AudioSpec spec;
  spec.format = SDL_AUDIO_S16LE;
  spec.channels = 2;
  spec.freq = want;
  // Opens the default playback device with a stream for 16-bit little-endian stereo at the
  // configured rate. SDL opens such a device paused, which is why main sets audio_paused_pushed to
  // 1 and RunLoop resumes the device when it sees g_paused differ.
  g_audio_stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &spec, AudioStreamCallback, nullptr);
  g_audio_device = g_audio_stream ? SDL_GetAudioStreamDevice(g_audio_stream) : 0;
  // A device id of 0 means the open failed. Any partly created stream is destroyed so that
  // shutdown finds no stream.
  if (!g_audio_device) {
    host_report_breadcrumb("audio device open FAILED: %s", SDL_GetError());
    printf("Failed to open audio device: %s\n", SDL_GetError());
    if (g_audio_stream) SDL_DestroyAudioStream(g_audio_stream);
    g_audio_stream = nullptr;
    return false;
  }
  SDL_AudioSpec in, out;
  int rate = want;
  // Takes the rate from the stream's input side when SDL reports one, else the requested rate.
  // That rate drives both the machine's output rate and the block size.
  if (SDL_GetAudioStreamFormat(g_audio_stream, &in, &out) && in.freq > 0) rate = in.freq;
  g_audio_channels = 2;
  RtlAudioSetProducerWait(HostWaitForAudioProducer);
  RtlSetAudioOutputRate(rate);
  g_frames_per_block = host_audio_frames_per_block(rate);
  // A failed block allocation ends the program through Die.
  if (!host_audio_alloc_block()) Die("memory allocation failed");
  host_report_breadcrumb("audio device opened: freq=%d (want %d) ch=%d samples=%d frames_per_block=%d", rate, want,
                         g_audio_channels, g_config.audio_samples, g_frames_per_block);
  return true;
}

static void ListGamepads(void) {
  int count = 0;
  SDL_JoystickID *ids = SDL_GetJoysticks(&count);
  // Prints only the first five enable_gamepad entries along with the joystick count.
  printf("[Gamepad] SDL reports %d joystick(s). enable_gamepad=[%d,%d,%d,%d,%d]\n", count, g_config.enable_gamepad[0],
         g_config.enable_gamepad[1], g_config.enable_gamepad[2], g_config.enable_gamepad[3], g_config.enable_gamepad[4]);
  for (int i = 0; i < count; i++) {
    const char *name = SDL_GetJoystickNameForID(ids[i]);
    printf("[Gamepad]   #%d name=%s is_game_controller=%d\n", i, name ? name : "(null)", SDL_IsGamepad(ids[i]) ? 1 : 0);
    // Every joystick SDL reports is handed to OpenOneGamepad, whether or not SDL classes it as a
    // gamepad.
    OpenOneGamepad(ids[i]);
  }
  if (!count)
    printf("[Gamepad] No joysticks detected. On Linux, plug the controller in before launching, or check that your "
           "user may read /dev/input/event* (usually the 'input' group).\n");
  SDL_free(ids);
}

// ---- start-up and shutdown ----

int kestrix_desktop_main(const SnesDesktopGame *game, int argc, char **argv) {
  // 1. The record.
  if (!game || !game->game_info || !game->display_name) {
    // A descriptor without display_name or game_info ends with 2 before any handler or state is
    // installed.
    fprintf(stderr, "kestrix_desktop_main: descriptor needs display_name and game_info\n");
    return 2;
  }
  g_game = game;
  // The machine reports to the diagnostics and mixes the add-on voices through its hook record.
  audio_trace_install_machine_hooks();
  ppu_dma_trace_install_machine_hooks();
  host_report_install_machine_hooks();
  // From here on, a fatal report from the diagnostics layer goes through Die.
  host_report_set_fatal(Die);
  snes_mod_audio_install_machine_hooks();
  snes_runahead_install_machine_hooks();
  host_compose_window_title(game, g_window_title, sizeof(g_window_title));
  // Each guest parameter falls back to its default when the title gives zero or less.
  g_simulation_hz = game->simulation_hz > 0 ? game->simulation_hz : kSnesDefaultSimulationHz;
  g_snes_width = game->frame_width > 0 ? game->frame_width : 256;
  g_snes_height = game->frame_height > 0 ? game->frame_height : 224;
  kestrix_opengl_set_viewport(game->viewport);

  // 2. Crash handling and the log's buffering.
  platform_install_crash_handlers(OnFatalSignal);
  // Sets up the SIGHUP handler, which ends RunLoop through the s_hangup flag.
  InstallHangupHandler();
  // Registered before anything can call exit, so Die's exit(1) also runs the post-mortem.
  atexit(post_mortem_atexit);
  static char s_stdout_buffer[4096], s_stderr_buffer[4096];
  // The buffers are static because setvbuf needs them to stay valid until the streams close at
  // exit, which happens after main has returned.
  setvbuf(stdout, s_stdout_buffer, _IOFBF, sizeof(s_stdout_buffer));
  // Line-buffered, so that the log is on its way by the time a crash report follows it: flushing a
  // stream inside the signal handler is not safe (the stream's lock may be held by the code that
  // crashed).
  setvbuf(stderr, s_stderr_buffer, _IOLBF, sizeof(s_stderr_buffer));
  host_report_init(game->display_name, game->version ? game->version : "dev");

  // 3. Command line.
  const char *programPath = argc > 0 && argv[0] ? argv[0] : nullptr;
  // Static, because fields such as args.config are later pointed at static buffers and read to the
  // end of the run.
  static HostArgs args;
  int code = kestrix_host_args_process(&argc, argv, &args, nullptr);
  // A non-negative code means argument processing has already decided how the program ends, and
  // that code is returned as is.
  if (code >= 0) return code;
  // A relative dump directory means the directory the program was started in, as --framedump's
  // does: taken before the working directory moves below.
  ScriptResolveDumpDir();

  // 4. Where the files live: the user's settings and data directories (files that an older
  // version kept beside the executable move over once). Without a usable home directory, the
  // executable's directory as before.
  static HostUserPaths userPaths;
  static char configPath[1100], localPath[1100];
  bool userDirs = kestrix_user_paths(&userPaths);
  // A --config path is taken as the command line meant it, before the working directory changes.
  static char configArg[4096];
  // The --config path is made absolute before any directory change. The static buffer keeps
  // args.config valid afterwards.
  if (args.config && platform_absolute_path(args.config, configArg, sizeof(configArg))) args.config = configArg;
  if (userDirs) {
    char exeDir[1024];
    // The directory change below makes saves, screenshots and dumps land in the data directory. A
    // failure is only logged.
    if (platform_executable_dir(exeDir, sizeof(exeDir))) kestrix_adopt_files_beside(exeDir, &userPaths, args.config);
    // Saves, screenshots and dumps are relative to the working directory.
    if (!platform_change_dir(userPaths.data_dir))
      fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", userPaths.data_dir);
    char romCache[1100];
    snprintf(romCache, sizeof(romCache), "%s/rom.cfg", userPaths.data_dir);
    // The ROM cache file is placed in the data directory.
    kestrix_rom_cache_override_path(romCache);
    if (args.config) {
      snprintf(configPath, sizeof(configPath), "%s", args.config);
    } else {
      snprintf(configPath, sizeof(configPath), "%s/config.ini", userPaths.config_dir);
      // With no --config, the settings directory gets a default config.ini if it has none.
      WriteDefaultConfigIfMissing(game, configPath);
    }
    host_report_breadcrumb("user directories: settings %s, data %s", userPaths.config_dir, userPaths.data_dir);
  } else {
    // Without user directories, AnchorConfig may change the working directory. The relative
    // "config.ini" below then resolves against that directory.
    if (!args.config) AnchorConfig(game, programPath);
    snprintf(configPath, sizeof(configPath), "%s", args.config ? args.config : "config.ini");
  }
  // "config.local.ini" sits beside the configuration file it overrides.
  char *local = ReplaceFilenameWithNewPath(configPath, "config.local.ini");
  snprintf(localPath, sizeof(localPath), "%s", local);
  free(local);

  // 5. Configuration.
  if (game->state_menu_key_defaults) ConfigUseStateMenuDefaults();
  if (game->in_game_launcher) ConfigUseInGameLauncherDefaults();
  ConfigSetPadSeats(host_clamp_pad_seats(game->pad_seats));
  g_active_config_file = configPath;
  ParseConfigFile(configPath);
  // The local overlay is parsed after the main file, so its values win.
  if (platform_file_exists(localPath)) ParseConfigOverlayFile(localPath);
  if (game->rewind_keys) ConfigEnableRewindKeys();
  if (game->after_config) game->after_config();
  // Clamps the volume to 0..100 and sends the mixer value, 0..128, to the audio layer.
  g_config.volume = g_config.volume < 0 ? 0 : g_config.volume > 100 ? 100 : g_config.volume;
  host_audio_set_volume(host_mixer_volume(g_config.volume));

  // 6., 7. Key-map dump and migrations.
  if (HostGetenv("KEYMAP_DUMP")) KeyMapDump();
  // Each migration rewrites the file at once, not at shutdown.
  if (ConfigKeyMapMigrated()) {
    host_report_breadcrumb("config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - "
                           "(rewriting config.ini)");
    WriteConfigFile(g_active_config_file);
  }
  if (ConfigDeadzoneMigrated()) {
    host_report_breadcrumb("config: GamepadDeadzone moved from the former default 10000 (30%%) to %d (10%%) "
                           "(rewriting config.ini)", 3277);
    WriteConfigFile(g_active_config_file);
  }
  host_report_breadcrumb("config parsed: output=%d new_renderer=%d scale=%d fullscreen=%d audio=%d freq=%d samples=%d",
                         g_config.output_method, g_config.new_renderer, g_config.window_scale, g_config.fullscreen,
                         g_config.enable_audio, g_config.audio_freq, g_config.audio_samples);

  // 8., 9. Gestures and coverage.
  PadGestureConfigure(&g_rewind_gesture, g_config.rewind_gesture, "Select+R3", "rewind", "RewindGesture");
  if (game->in_game_launcher)
    PadGestureConfigure(&g_launcher_gesture, g_config.launcher_gesture, "Select+L3", "launcher", "LauncherGesture");
  // Coverage exposure is on when either the command line or the configuration asks for it.
  tier2_capture_configure(args.expose_coverage_mod ? 1 : (g_config.expose_coverage_mod ? 1 : 0),
                          g_config.coverage_capture, args.coverage_capture);

  // 10. ROM identity.
  int32_t catalogCount = 0;
  g_rom_catalog = host_build_rom_catalog(game, &catalogCount, g_rom_fallback_label, sizeof(g_rom_fallback_label));
  g_rom_catalog_count = catalogCount;
  // This verdict decides whether the expected SHA-256 is passed to the launcher's identity below.
  g_rom_identity_ok = host_rom_identity_ok(game->expected_sha256, game->expected_crc32);

  // 11. ROM resolution. --launcher asks for the file even when one is named; --no-launcher never
  // shows the picker.
  char romArg[1024] = "";
  // With --launcher, romArg stays empty and the picker chooses.
  if (args.launcher) {
    // The picker decides; a named or default ROM is not consulted.
  } else if (args.rom && *args.rom) {
    snprintf(romArg, sizeof(romArg), "%s", args.rom);
  } else if (game->default_rom_name && *game->default_rom_name) {
    char beside[1024];
    // A default ROM is looked for beside the executable first, then under its bare name relative
    // to the working directory.
    if (kestrix_exe_dir_path(game->default_rom_name, beside, sizeof(beside)) && kestrix_rom_is_readable(beside))
      snprintf(romArg, sizeof(romArg), "%s", beside);
    else if (kestrix_rom_is_readable(game->default_rom_name))
      snprintf(romArg, sizeof(romArg), "%s", game->default_rom_name);
  }
  kestrix_launcher_refuse_picker(args.no_launcher != 0);
  // A ROM named on the command line (or found under the default name) gets the title's verdict
  // first: the title starts only the expected dump, so one refusal is all the user needs to read.
  if (romArg[0] && !quirn_verify_rom(romArg)) return 65;
  char launcherProgram[] = "kestrix";
  // An argv-style pair: argc 2 when a ROM was named or found, else 1, the program alone.
  char *launcherArgs[3] = {programPath ? (char *)programPath : launcherProgram, romArg, nullptr};
  LauncherIdentity identity = {g_rom_identity_ok ? game->expected_sha256 : nullptr, g_rom_catalog, g_rom_catalog_count,
                               game->display_name, kestrix_launcher_advice(game->advice)};
  static char romPath[1024];
  bool resolved = args.launcher
                      ? kestrix_launcher_pick_rom_identity(romPath, sizeof(romPath), &identity)
                      : kestrix_launcher_resolve_rom_identity(romArg[0] ? 2 : 1, launcherArgs, romPath, sizeof(romPath),
                                                              &identity);
  if (!resolved) {
    PrintUsageNoRom(programPath, game);
    return 1;
  }
  // The path the launcher resolved or picked is checked again, because it may differ from romArg.
  if (!quirn_verify_rom(romPath)) return 65;
  host_report_breadcrumb("rom resolved: %s", romPath);

  // 12., 13. Debug port, seats and display settings.
  ValidateDebugPort();
  GamepadSeatsReset();
  // For example, a widescreen-capable title with width 400 gets g_ws_extra 72, while other titles
  // get 0.
  g_ws_extra = game->widescreen_capable ? (g_snes_width - 256) / 2 : 0;
  g_ppu_render_flags = (g_config.no_sprite_limits ? 8u : 0u) | (g_config.new_renderer ? 1u : 0u);
  // g_win_flags starts without fullscreen, so the XOR turns it on for the fullscreen values 1 and
  // 2.
  if (g_config.fullscreen == 1 || g_config.fullscreen == 2) {
    g_win_flags ^= SDL_WINDOW_FULLSCREEN;
    g_cursor = 0;
  }
  int32_t scale = host_clamp_window_scale(g_config.window_scale);
  g_current_window_scale = (uint8_t)scale;
  // The sanitized audio values are written back into the configuration, so a later write saves
  // them.
  g_config.audio_freq = (uint16_t)host_sanitize_audio_freq(g_config.audio_freq);
  g_config.audio_channels = (uint8_t)host_sanitize_audio_channels(g_config.audio_channels);
  g_config.audio_samples = (uint16_t)host_sanitize_audio_samples(g_config.audio_samples);

  // 14. SDL with the drivers it chooses.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // Needed because SDL_MAIN_HANDLED leaves the title's own main as the entry point.
  SDL_SetMainReady();
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMEPAD)) {
    host_report_breadcrumb("SDL_Init FAILED: %s", SDL_GetError());
    printf("Failed to init SDL: %s\n", SDL_GetError());
    return 1;
  }
  const char *vd = SDL_GetCurrentVideoDriver(), *ad = SDL_GetCurrentAudioDriver();
  host_report_breadcrumb("SDL init ok: video=%s audio=%s", vd ? vd : "(none)", ad ? ad : "(none)");
  // keybinds.ini sits in the settings directory when there is one, else keybinds_init works from
  // the program path.
  if (userDirs) {
    char keybindsPath[1100];
    snprintf(keybindsPath, sizeof(keybindsPath), "%s/keybinds.ini", userPaths.config_dir);
    keybinds_init_at(keybindsPath);
  } else {
    keybinds_init(programPath);
  }

  // 15. Window size.
  int32_t winW, winH;
  host_window_size(game, g_snes_width, scale, &winW, &winH);
  {
    // A window larger than the display cannot be shown, and a huge one makes the window system
    // give up (the process ends inside it).
    SDL_Rect usable = {0, 0, 0, 0};
    SDL_DisplayID display = SDL_GetPrimaryDisplay();
    // When the usable bounds are unknown, both limits become 0, which host_fit_window_size treats
    // as no limit.
    if (!display || !SDL_GetDisplayUsableBounds(display, &usable)) usable.w = usable.h = 0;
    int32_t asked = winW, askedH = winH;
    if (host_fit_window_size(&winW, &winH, usable.w, usable.h))
      fprintf(stderr, "[video] Window size %dx%d does not fit the display's usable area %dx%d; using %dx%d\n", asked,
              askedH, usable.w, usable.h, winW, winH);
  }

  // 16. Presenter.
  RendererEnumerate();
  char requested[32];
  // An explicit [Graphics] Renderer wins. Otherwise output_method maps 2 to opengl, 1 to software
  // and anything else to auto.
  if (g_config.renderer[0]) snprintf(requested, sizeof(requested), "%s", g_config.renderer);
  else snprintf(requested, sizeof(requested), "%s", g_config.output_method == 2 ? "opengl"
                                                   : g_config.output_method == 1 ? "software" : "auto");
  // A name missing from the catalogue becomes "auto". The name finally chosen is written back into
  // the configuration.
  if (!RendererKnown(requested)) {
    fprintf(stderr, "[video] Renderer '%s' is not available in this build; using Auto\n", requested);
    snprintf(requested, sizeof(requested), "auto");
  }
  snprintf(g_config.renderer, sizeof(g_config.renderer), "%s", requested);
  bool wantGl = false;
  if (!strcmp(requested, "opengl")) {
    g_config.output_method = 2;
    wantGl = true;
  } else if (!strcmp(requested, "software")) {
    g_config.output_method = 1;
  } else {
    g_config.output_method = 0;
    // A named SDL driver is passed on as the render-driver hint. Plain "auto" chooses OpenGL only
    // when mode7_enabled is set.
    if (strcmp(requested, "auto")) {
      SDL_SetHint(SDL_HINT_RENDER_DRIVER, requested);
      host_report_breadcrumb("renderer request: %s ([Graphics] Renderer)", requested);
    } else if (g_config.mode7_enabled) {
      g_config.output_method = 2;
      wantGl = true;
    }
  }
  // The SDL presenter's functions are filled in first, so they are already in place if OpenGL
  // cannot be created.
  SdlRenderer_Fill(&g_renderer_funcs);
  if (wantGl) {
    // Asks for a core 3.3 context before the window exists, since the context attributes apply to
    // windows created afterwards.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    kestrix_opengl_set_vsync(host_swap_interval());
    if (OpenGLRenderer_Create(&g_renderer_funcs)) {
      g_win_flags |= SDL_WINDOW_OPENGL;
    } else {
      host_report_breadcrumb("desktop GL unavailable; native SDL presentation");
      g_config.output_method = 0;
      SdlRenderer_Fill(&g_renderer_funcs);
    }
  }

  // 17. ROM and machine.
  size_t romSize = 0;
  uint8_t *rom = nullptr;
  {
    uint64_t size = 0;
    char why[160], message[1300];
    // Any read failure, or a null buffer, ends the program through Die. When no reason was given,
    // the message says the file is empty.
    if (!snes_rom_read_file(romPath, &rom, &size, why, sizeof(why)) || !rom) {
      snprintf(message, sizeof(message), "unable to load rom %s: %s", romPath, why[0] ? why : "it is empty");
      Die(message);
    }
    romSize = (size_t)size;
  }
  host_report_breadcrumb("rom loaded: %u bytes", (unsigned)romSize);
  if (game->rom_loaded) game->rom_loaded(rom, romSize);
  RtlRegisterGame(game->game_info);
  msu1_set_rom_path(romPath);
  // SnesInit takes a 32-bit size, so a ROM larger than 0x7FFFFFFF bytes is refused instead of
  // truncated.
  Snes *snes = romSize <= 0x7FFFFFFF ? SnesInit(rom, (int32_t)romSize) : nullptr;
  host_report_breadcrumb("SnesInit: %s", snes ? "ok" : "FAILED");
  if (!snes) Die("unable to load rom");
  snes_runahead_set_frames(g_config.run_ahead);
  snes_runahead_configure();

  // 18. Window and presenter.
  if (!CreateWindowAndPresenter(winW, winH)) return 1;
  if (!g_cursor) SDL_HideCursor();

  // 19. Audio.
  if (!host_audio_mutex_create()) Die("No mutex");
  host_audio_lock_set_consumer_wait(RtlAudioWaitForConsumer);
  if (game->spc_player_factory) {
    g_spc_player = game->spc_player_factory();
    if (g_spc_player) {
      if (g_spc_player->start) g_spc_player->start(g_spc_player);
      host_report_breadcrumb("SPC player initialized");
    }
  }
  if (g_config.enable_audio) {
    // With audio enabled, a device that cannot be opened ends the program with 1.
    if (!OpenAudio()) return 1;
  } else {
    host_report_breadcrumb("audio disabled in config");
  }

  // 20. Picture and saves.
  PreparePpuFrame();
  // The saves directory is relative to the working directory chosen above. An existing directory
  // is accepted.
  if (MkDir("saves") != 0 && errno != EEXIST) fprintf(stderr, "[saves] cannot create 'saves': %s\n", strerror(errno));
  // Battery RAM is read only after the saves directory exists.
  RtlReadSram();

  // 21. Gamepads (the input layer first, so that its developer drills can attach their pad).
  HostInputStartup();
  ListGamepads();

  // 22. Saved state.
  if (g_config.autosave) HandleCommand(kCmd_Load, true);
  if (args.resume_state) {
    // Only the file that was actually loaded is removed, by the very path that was loaded.
    const char *path = args.resume_state;
    // On success the title's hook runs and the clock is reset. The file is then deleted by the
    // same path, and a failed delete is only reported.
    if (RtlLoadSnapshot(path)) {
      if (game->after_state_change) game->after_state_change();
      g_reset_clock = 1;
      host_report_breadcrumb("resume state %s: %s", "loaded", path);
      if (unlink(path) != 0) fprintf(stderr, "[main] could not delete %s: %s\n", path, strerror(errno));
    } else {
      host_report_breadcrumb("resume state %s: %s", "FAILED to load (kept)", path);
    }
  }

  // 23. Developer aids.
  LoopContext ctx;
  // Zeroing the context leaves frame_limit 0, meaning no limit, and leaves state_trace null.
  // volume_demo_frame is set to -1 to mark the demo off.
  memset(&ctx, 0, sizeof(ctx));
  ctx.volume_demo_frame = -1;
  // A script that cannot be read sets both quit and failed. RunLoop is then skipped, and the
  // program ends with 3.
  if (args.script && !LoadScript(args.script)) {
    // An unattended run whose script is missing must not pass as a success.
    fprintf(stderr, "[main] The input script could not be read; ending with the script failure code 3.\n");
    g_script_failed = 1;
    g_script_quit = 1;
  }
  if (args.framedump) FrameDump_Init(args.framedump);
  if (game->rewind_keys)
    snes_rewind_set_defaults(g_config.rewind_enabled, g_config.rewind_depth, g_config.rewind_interval);
  RtlEnableExtendedFrameTiming();
  // The capture hook gets a pointer to ctx.frame_counter. ctx lives in this frame for the whole
  // loop.
  snes_runahead_set_capture(RunaheadCapture, &ctx.frame_counter);
  // 0, the default, means no frame limit. For example, 600 makes RunLoop stop once frame 600 has
  // run, with the reason "RUN_FRAMES reached".
  ctx.frame_limit = (uint32_t)HostGetenvInt("RUN_FRAMES", 0);
  if (const char *trace = HostGetenv("STATE_TRACE")) {
    ctx.state_trace = fopen(trace, "w");
    if (!ctx.state_trace) fprintf(stderr, "[main] cannot open state trace %s: %s\n", trace, strerror(errno));
    // Trace lines start at this frame, 1 by default.
    ctx.state_trace_first = (uint32_t)HostGetenvInt("STATE_TRACE_START_FRAME", 1);
  }
  const char *timingFile = HostGetenv("FRAME_TIMING");
  if (timingFile) {
    // FRAME_TIMING turns profiling on by itself. If this allocation fails, the null array makes
    // host_frame_timing_append record nothing.
    g_frame_timings = (HostFrameTimingRecord *)calloc(kFrameTimingCapacity, sizeof(HostFrameTimingRecord));
    s_profile_enabled = true;
  } else {
    s_profile_enabled = HostGetenvInt("HOST_PROFILE", 0) != 0;
  }
  long first = HostGetenvInt("HOST_PROFILE_START_FRAME", 1);
  // Zero or negative start frames become 1.
  s_profile_first = first <= 0 ? 1 : (uint32_t)first;
  // Base 0 accepts hex. For example, 600 lowers the volume by 5, not below 0, when frame_counter
  // reaches 600. The default -1 never matches.
  ctx.volume_demo_frame = (int32_t)HostGetenvInt("VOLUME_DEMO", -1, 0);

  // 24. Clocks.
  ctx.start_time = host_now();
  double cpuStart = CpuSeconds();
  ctx.presentation_hz = PresentationRate(DisplayHz());
  snes_host_clock_reset(&ctx.clock, ctx.start_time, g_simulation_hz, ctx.presentation_hz);
  ctx.audio_paused_pushed = 1;  // the device opened paused

  // 25. Features, then the loop.
  snes_rewind_configure();
  if (HostGetenvInt("OSD_FPS", 0) != 0 || g_config.display_perf_in_title) snes_osd_set_fps_visible(1);
  // The baseline is taken after any autosave or resume load above, so RunLoop's first check does
  // not treat that load as a discontinuity.
  g_state_generation = RtlStateGeneration();
  snes_savestate_menu_set_compose(ComposeStateThumbnail);
  // --paused takes effect through g_paused, so RunLoop idles until the Pause key.
  if (args.paused) {
    g_paused = 1;
    fprintf(stderr, "[main] Started paused (--paused); the Pause key starts the game.\n");
  }
  host_report_breadcrumb("entering main loop");
  // With an unreadable script, the loop is skipped entirely and shutdown still runs.
  if (g_script_quit) s_exit_reason = "script could not be read";
  else RunLoop(&ctx);

  // Shutdown 1, 2: timing and the report.
  double endTime = host_now();
  double cpuEnd = CpuSeconds();
  if (ctx.state_trace) fclose(ctx.state_trace);
  // The timing file is written only when FRAME_TIMING was set and the array was allocated. The
  // array is freed in both cases.
  if (timingFile && g_frame_timings) WriteFrameTimingFile(timingFile);
  free(g_frame_timings);
  g_frame_timings = nullptr;
  double seconds = endTime - ctx.start_time;
  host_report_breadcrumb("exit: %s after %u frames", s_exit_reason, ctx.frame_counter);
  host_report_breadcrumb("video totals: simulations=%u presentations=%llu seconds=%.3f", ctx.frame_counter,
                         (unsigned long long)ctx.presentations, seconds);
  // fps is frames divided by wall seconds. For example, 3600 frames in 60 s gives 60.000, and 0
  // seconds gives 0.
  host_report_breadcrumb("frame service: implementation=%s seconds=%.9f fps=%.3f cpu_seconds=%.9f", "HLE", seconds,
                         seconds > 0 ? ctx.frame_counter / seconds : 0.0,
                         cpuStart < 0 || cpuStart > cpuEnd ? -1.0 : cpuEnd - cpuStart);
  // g_profile is set only once RunLoop reaches the profile's start frame, so a run that ended
  // earlier prints no stage table.
  if (g_profile) {
    host_report_breadcrumb("video profile window: first=%u last=%u seconds=%.6f presentations=%u", s_profile_first,
                           ctx.frame_counter, endTime - s_profile_start, g_timings[kStageUploadPresent].count);
    for (int i = 0; i < kHostStageCount; i++) {
      const HostStage &s = g_timings[i];
      host_report_breadcrumb("video profile: stage=%s count=%u total_ms=%.3f mean_ms=%.3f max_ms=%.3f max_frame=%u",
                             kStageNames[i], s.count, s.total * 1000, s.count ? s.total * 1000 / s.count : 0.0,
                             s.max * 1000, s.max_frame);
    }
  }

  // 3. What has to survive the run.
  if (g_config.autosave) RtlSaveLoad(1, 0);
  // The configuration is written once here if any setter marked it dirty.
  if (g_config_dirty) WriteConfigFile(g_active_config_file);
  // A battery save that could not be kept is the one loss the player must hear of: the reason is
  // shown while the window still stands, and the exit code tells a wrapper.
  bool sramKept = RtlWriteSram() != 0;
  if (!sramKept) {
    host_report_breadcrumb("battery RAM not written: %s", RtlSramLastError());
    char text[900];
    snprintf(text, sizeof(text),
             "The game's battery save could not be written, so what was saved in this session is not kept.\n\n%s"
             "\n\nThe previous save file, if there was one, is unchanged.",
             RtlSramLastError());
    platform_message_box(kBoxError, "Battery save not written", text);
  }
  snes_rewind_shutdown();
  snes_runahead_shutdown();
  if (game->shutdown) game->shutdown();

  // 4. Audio: the stream goes first, so no callback can run once the mutex is gone.
  if (g_audio_device) SDL_PauseAudioDevice(g_audio_device);
  if (g_audio_stream) SDL_DestroyAudioStream(g_audio_stream);
  g_audio_stream = nullptr;
  g_audio_device = 0;
  host_audio_mutex_destroy();
  host_audio_free();

  // 5. Input devices, then presentation.
  HostInputShutdown();
  if (g_renderer_funcs.Destroy) g_renderer_funcs.Destroy();
  host_present_shutdown();
  if (g_window) SDL_DestroyWindow(g_window);
  g_window = nullptr;
  SDL_Quit();
  free((void *)g_rom_catalog);
  g_rom_catalog = nullptr;

  // 6. Relaunch.
  if (g_relaunch.requested) {
    const char *relaunchArgs[8];
    int n = 0;
    relaunchArgs[n++] = g_relaunch.launcher ? "--launcher" : "--no-launcher";
    if (g_active_config_file) {
      relaunchArgs[n++] = "--config";
      relaunchArgs[n++] = g_active_config_file;
    }
    if (g_relaunch.resume_state) {
      relaunchArgs[n++] = "--resume-state";
      relaunchArgs[n++] = g_relaunch.resume_path;
    }
    relaunchArgs[n++] = "--rom";
    relaunchArgs[n++] = g_relaunch.rom;
    // A failed restart ends with 1, so a wrapper can tell it apart from a normal exit.
    if (kestrix_host_relaunch(n, relaunchArgs)) {
      host_report_breadcrumb("in-game launcher: restarted");
    } else {
      host_report_breadcrumb("in-game launcher: restart FAILED; start the game again");
      return 1;
    }
  }
  // The ROM buffer stays: the machine may keep pointing into it until the process ends.
  // 7.
  if (g_script_failed) return 3;
  return sramKept ? 0 : kExitSramNotWritten;
}
