// platform/dialog.cpp: SDL's message box and file dialog where a display is available.
#include "platform/dialog.h"

#include <cstdio>
#include <cstring>

#include "platform/env.h"

#if KESTRIX_HAVE_SDL3
#include <SDL3/SDL.h>
#include <atomic>
#include <string>
#endif

bool platform_dialogs_disabled(void) { return platform_env_switch("KESTRIX_NO_DIALOGS"); }

// Without an X11 or Wayland display no dialog can appear; asking SDL would only fail slowly.
static bool display_available(void) {
  return platform_getenv("DISPLAY") != nullptr || platform_getenv("WAYLAND_DISPLAY") != nullptr;
}

static void print_box(const char *title, const char *message) {
  // A null title or message prints as empty, so the line keeps its "title: message" shape.
  fprintf(stderr, "%s: %s\n", title ? title : "", message ? message : "");
  fflush(stderr);
}

void platform_message_box(PlatformBoxKind kind, const char *title, const char *message) {
  if (platform_dialogs_disabled() || !display_available()) {
    print_box(title, message);
    return;
  }
#if KESTRIX_HAVE_SDL3
  // Any kind other than error or warning shows as information.
  SDL_MessageBoxFlags flags = kind == kBoxError     ? SDL_MESSAGEBOX_ERROR
                              : kind == kBoxWarning ? SDL_MESSAGEBOX_WARNING
                                                    : SDL_MESSAGEBOX_INFORMATION;
  // When SDL cannot show the box this call returns false, and control falls through to stderr so
  // the message is not lost.
  if (SDL_ShowSimpleMessageBox(flags, title ? title : "", message ? message : "", nullptr)) return;
#else
  (void)kind;
#endif
  print_box(title, message);
}

#if KESTRIX_HAVE_SDL3
// Shared by the caller's wait loop and the callback: result and path are written before done is
// stored with release, and read only after an acquire load sees done, so the waiting thread sees
// them complete.
struct PickState {
  std::atomic<int> done{0};
  PlatformPickResult result = kPickFailed;
  std::string path;
};

// May run on another thread; the answer is published through done.
static void on_file_chosen(void *userdata, const char *const *files, int) {
  PickState *state = (PickState *)userdata;
  // A null list means the picker itself failed, an empty list (first entry null) means the user
  // cancelled; only the first chosen file is kept.
  if (!files) {
    fprintf(stderr, "[dialog] file picker failed: %s\n", SDL_GetError());
    state->result = kPickFailed;
  } else if (!files[0]) {
    state->result = kPickCancelled;
  } else {
    state->path = files[0];
    state->result = kPickChosen;
  }
  state->done.store(1, std::memory_order_release);
}
#endif

PlatformPickResult platform_open_file_dialog(const char *title, const char *filterName,
                                             const char *filterPatterns, const char *startDir,
                                             char *out, size_t capacity) {
  // Emptying out first means every failing return leaves an empty text whenever a buffer was
  // given.
  if (out && capacity) out[0] = 0;
  // Disabled dialogs answer cancelled before the buffer is even checked.
  if (platform_dialogs_disabled()) return kPickCancelled;
  if (!out || capacity == 0) return kPickFailed;
  if (!display_available()) {
    fprintf(stderr, "[dialog] no display for the file picker\n");
    return kPickFailed;
  }
#if KESTRIX_HAVE_SDL3
  (void)title;  // the portal and its fall-backs choose their own caption
  bool startedVideo = false;
  // Video is started only when it was not already running, and only then shut down afterwards, so
  // video the caller already runs stays up.
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
      fprintf(stderr, "[dialog] no video for the file picker: %s\n", SDL_GetError());
      return kPickFailed;
    }
    startedVideo = true;
  }
  PickState state;
  SDL_DialogFileFilter filter = {filterName ? filterName : "Files",
                                 filterPatterns ? filterPatterns : "*"};
  // Without patterns no filter is passed; with patterns but no name the filter is called "Files".
  SDL_ShowOpenFileDialog(on_file_chosen, &state, nullptr, filterPatterns ? &filter : nullptr,
                         filterPatterns ? 1 : 0, startDir, false);
  // The dialog's answer arrives through SDL's event processing.
  while (!state.done.load(std::memory_order_acquire)) {
    // Polls every 10 ms until the callback sets done; the loop has no timeout.
    SDL_PumpEvents();
    SDL_Delay(10);
  }
  if (startedVideo) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (state.result != kPickChosen) return state.result;
  // The +1 reserves the terminator: a 10-character path needs capacity 11.
  if (state.path.size() + 1 > capacity) {
    fprintf(stderr, "[dialog] chosen path too long\n");
    return kPickFailed;
  }
  memcpy(out, state.path.c_str(), state.path.size() + 1);
  return kPickChosen;
#else
  (void)title;
  (void)filterName;
  (void)filterPatterns;
  (void)startDir;
  fprintf(stderr, "[dialog] this build has no file picker\n");
  return kPickFailed;
#endif
}
