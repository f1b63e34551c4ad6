// host/host_modal.cpp: the modal loops that freeze the guest: the save-state browser, the rewind
// filmstrip and the title's pause menu, with the title menu's hooks and its pointer.
#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "diag/host_report.h"
#include "features/snes_rewind.h"
#include "features/snes_savestate_menu.h"
#include "host/brv_config.h"
#include "host/host_input_internal.h"
#include "host/host_main.h"
#include "machine/common_rtl.h"
#include "title/quirn_menu.h"

// Declared for QuirnMenuPointer, which passes the letterbox rectangle through it before it maps a
// pointer position into the menu frame.
void quirn_display_viewport(int32_t frameWidth, int32_t frameHeight, int32_t outputWidth, int32_t outputHeight,
                            SnesViewportRect *rect);
// Used by DrawMenuFrame to scale the frozen picture into the doubled menu surface.
void snes_ovl_upscale_frame(uint32_t *dst, int dstPitch, int dstWidth, int dstHeight, const uint32_t *src,
                            int srcPitch, int srcWidth, int srcHeight);
// The frozen picture, read by DrawMenuFrame as g_frozen_w x g_frozen_h pixels with a pitch of
// g_frozen_w * 4 bytes.
const uint32_t *HostFrozenFrame(void);

// ---- modal loops ----

static uint32_t HeldWord(void) { return g_input_state | g_pad_buttons | g_gamepad[0].stick_dirs; }

// Pauses the audio device for the whole modal loop. Every loop in this file pairs it with
// ModalLeave.
static void ModalEnter(void) {
  if (g_audio_device) SDL_PauseAudioDevice(g_audio_device);
  g_overlay_modal = 1;
}

static void ModalLeave(void) {
  g_overlay_modal = 0;
  // The audio timeline is reset first. The device then resumes only when the main loop is not
  // paused; a paused game leaves the device paused.
  ResetAudioTimeline();
  if (g_audio_device) {
    if (g_paused) SDL_PauseAudioDevice(g_audio_device);
    else SDL_ResumeAudioDevice(g_audio_device);
  }
  // Every button still held as the loop ends is added to the overlay's release mask.
  g_overlay_release_mask |= HeldWord();
}

// A quit inside a modal loop closes the overlay and is handed back to the main pump, which ends
// the loop with its usual reason.
void RequeueQuit(void) {
  SDL_Event quit;
  // The event is cleared in full, so no field other than its type reaches the main pump.
  SDL_zero(quit);
  quit.type = SDL_EVENT_QUIT;
  SDL_PushEvent(&quit);
}

static void KeyUpInOverlay(const SDL_Event *ev) {
  // Key releases still reach HandleCommand as releases, so a command whose key went down before
  // the overlay opened also sees its key go up.
  int command = FindCmdForSdlKey(ev->key.key, ev->key.mod);
  if (command) HandleCommand((uint32_t)command, false);
}

// Returns false at once when the browser is closed. Otherwise it runs until the browser closes or
// a quit arrives, and returns true.
bool RunSaveStateBrowser(void) {
  if (!snes_savestate_menu_is_open()) return false;
  host_report_breadcrumb(
      "save-state browser OPEN - guest frozen until it closes (pad B, or Escape/Backspace on the keyboard)");
  ModalEnter();
  uint32_t pumps = 0;
  bool quit = false;
  while (snes_savestate_menu_is_open() && !quit) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
      // Device events (pads and the like) are handled first and are never passed to the browser as
      // keys.
      if (HandleDeviceEvent(&ev)) continue;
      if (ev.type == SDL_EVENT_KEY_DOWN) {
        int command = FindCmdForSdlKey(ev.key.key, ev.key.mod);
        // Commands 1..12 set ControlBit(command - 1) in g_input_state, so keyboard-mapped pad
        // buttons also reach the browser's navigation through HeldWord. For example, command 5
        // sets ControlBit(4).
        if (command >= 1 && command <= 12) g_input_state |= ControlBit((uint32_t)command - 1);
        snes_savestate_menu_handle_key((int32_t)ev.key.key, ev.key.repeat ? 1 : 0);
      } else if (ev.type == SDL_EVENT_KEY_UP) {
        KeyUpInOverlay(&ev);
      } else if (ev.type == SDL_EVENT_QUIT) {
        quit = true;
        snes_savestate_menu_close();
        RequeueQuit();
        break;
      }
    }
    // After a quit nothing more is drawn; the requeued event ends the main loop.
    if (quit) break;
    OverlaySelftestPadTick(pumps);
    // The held word and the millisecond tick count go to the browser's own navigation polling.
    snes_savestate_menu_poll_nav(HeldWord(), SDL_GetTicks());
    PresentFrozenWithOverlay();
    SDL_Delay(8);
    pumps++;
  }
  ModalLeave();
  // Adopting the generation here keeps a state loaded in the browser from resetting rewind.
  // AfterStateChange then runs on the new state.
  host_state_generation_adopt();
  host_report_breadcrumb("save-state browser CLOSED after %u pumps - guest resuming", pumps);
  AfterStateChange();
  return true;
}

// Returns whether the filmstrip stays open after the key: false after Escape closes it or
// Space/Enter commits, true otherwise. RunRewindFilmstrip ignores the result.
bool RewindKeyDown(int32_t key) {
  switch (key) {
    case SDLK_RIGHT: snes_rewind_step(1); return true;
    case SDLK_LEFT: snes_rewind_step(-1); return true;
    case SDLK_ESCAPE: snes_rewind_close(); return false;
    case SDLK_SPACE:
    case SDLK_RETURN:
    case SDLK_KP_ENTER: snes_rewind_commit(); return false;
    default: return true;
  }
}

bool RunRewindFilmstrip(void) {
  if (!snes_rewind_is_open()) return false;
  host_report_breadcrumb(
      "rewind filmstrip OPEN - guest frozen until it closes (pad B, or Escape; Left/Right scrub, A or Enter commits)");
  ModalEnter();
  uint32_t pumps = 0;
  uint32_t previous = HeldWord();  // buttons already down when it opened are not new presses
  uint64_t holdStart = 0, lastRepeat = 0;
  int holdDir = 0;
  bool quit = false;
  while (snes_rewind_is_open() && !quit) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
      if (HandleDeviceEvent(&ev)) continue;
      if (ev.type == SDL_EVENT_KEY_DOWN) {
        RewindKeyDown((int32_t)ev.key.key);
      } else if (ev.type == SDL_EVENT_KEY_UP) {
        KeyUpInOverlay(&ev);
      } else if (ev.type == SDL_EVENT_QUIT) {
        quit = true;
        snes_rewind_close();
        RequeueQuit();
        break;
      }
    }
    if (quit || !snes_rewind_is_open()) break;
    OverlaySelftestPadTick(pumps);
    uint32_t word = HeldWord();
    // fresh holds only the bits that went down since the last pump. 0x40 steps back, 0x80 steps
    // forward, 0x100 commits and 0x1 closes. When commit and close are both fresh in the same
    // pump, commit wins.
    uint32_t fresh = word & ~previous;
    previous = word;
    uint64_t now = SDL_GetTicks();
    if (fresh & 0x40) snes_rewind_step(-1);
    if (fresh & 0x80) snes_rewind_step(1);
    if (fresh & 0x100) snes_rewind_commit();
    else if (fresh & 0x1) snes_rewind_close();
    // A direction exists only when exactly one of the two bits is held. For example, 0x40 gives
    // -1, 0x80 gives 1, and 0xC0 or 0 gives 0.
    int dir = (word & 0xC0) == 0x40 ? -1 : (word & 0xC0) == 0x80 ? 1 : 0;
    // A change of direction restarts the hold. A held direction repeats a step once 350 ms have
    // passed since the hold began, then every 90 ms. Holding left from t = 1000 steps at t >=
    // 1350, then at t >= 1440.
    if (dir != holdDir) {
      holdDir = dir;
      holdStart = lastRepeat = now;
    } else if (dir && now - holdStart >= 350 && now - lastRepeat >= 90) {
      lastRepeat = now;
      snes_rewind_step(dir);
    }
    // A commit or close in this pump ends the loop before another frame is drawn.
    if (!snes_rewind_is_open()) break;
    PresentFrozenWithOverlay();
    SDL_Delay(8);
    pumps++;
  }
  ModalLeave();
  host_state_generation_adopt();
  host_report_breadcrumb("rewind filmstrip CLOSED after %u pumps - guest resuming", pumps);
  AfterStateChange();
  return true;
}

int32_t QuirnGetAspect(void) { return quirn_aspect; }

bool QuirnSetAspect(int32_t mode) {
  // Mode 0 and mode 2 each set one flag; mode 1 passes both as false. The mode is stored only when
  // the display accepts it.
  int ok = quirn_display_configure(mode == 0, mode == 2);
  if (ok) quirn_aspect = mode;
  return ok != 0;
}

void EnsureMenuBound(void) {
  // The hooks are bound only once. They are static, so they outlive this call.
  if (quirn_menu_bound) return;
  static QuirnMenuHooks hooks = {QuirnGetAspect,  QuirnSetAspect,  quirn_cheats_supported,
                                 quirn_cheats_get, quirn_cheats_set, "quirn-controller.ini"};
  quirn_menu_init(&hooks);
  quirn_menu_bound = 1;
}

// Twice the frozen picture's size, or twice the SNES size while nothing is frozen. For example,
// 256 x 224 gives 512 x 448.
static void MenuFrameSize(int32_t *w, int32_t *h) {
  *w = 2 * (g_frozen_w > 0 ? g_frozen_w : g_snes_width);
  *h = 2 * (g_frozen_h > 0 ? g_frozen_h : g_snes_height);
}

// One drawing of the menu: the frozen picture scaled to twice its size (cleared when there is
// none), darkened by the menu, with its panel over it.
static uint32_t *DrawMenuFrame(const char *dumpPath) {
  // Without a presenter nothing is drawn and the result is nullptr.
  if (!g_renderer_funcs.BeginDraw) return nullptr;
  int32_t w, h;
  MenuFrameSize(&w, &h);
  void *pixels = nullptr;
  int32_t pitch = 0;
  g_renderer_funcs.BeginDraw(w, h, &pixels, &pitch);
  // BeginDraw may leave pixels null. EndDraw is still called in that case.
  if (pixels) {
    if (g_frozen_w > 0 && g_frozen_h > 0)
      snes_ovl_upscale_frame((uint32_t *)pixels, pitch, w, h, HostFrozenFrame(), g_frozen_w * 4, g_frozen_w, g_frozen_h);
    else
      for (int32_t y = 0; y < h; y++) memset((uint8_t *)pixels + (size_t)y * (size_t)pitch, 0, (size_t)w * 4);
    quirn_menu_draw((uint32_t *)pixels, pitch, w, h);
    // With a dump path, the finished frame, menu included, is written as a PPM with announce set.
    if (dumpPath) WritePpm(dumpPath, (const uint32_t *)pixels, pitch, w, h, g_present_frame, 1);
  }
  if (g_renderer_funcs.EndDraw) g_renderer_funcs.EndDraw();
  return (uint32_t *)pixels;
}

// Maps window coordinates to menu-frame coordinates. A point is first scaled from window to output
// pixels (ow / ww), then offset by the letterbox rect and scaled by fw / rect.w. For example, with
// a 1280-wide window, a 2560 output, rect.x 320, rect.w 1920 and fw 512, x = 400 becomes (800 -
// 320) * 512 / 1920 = 128.
int QuirnMenuPointer(float x, float y, int press) {
  int32_t fw, fh;
  MenuFrameSize(&fw, &fh);
  int32_t ow = 0, oh = 0;
  if (g_renderer_funcs.GetOutputSize) g_renderer_funcs.GetOutputSize(&ow, &oh);
  SnesViewportRect rect = {0, 0, 0, 0};
  host_letterbox_rect(fw, fh, ow, oh, g_config.display_aspect, g_config.ignore_aspect_ratio, &rect);
  quirn_display_viewport(fw, fh, ow, oh, &rect);
  // An empty placement (no output size known) maps nowhere and gives 0.
  if (rect.w <= 0 || rect.h <= 0) return 0;
  int ww = 0, wh = 0;
  if (g_window) SDL_GetWindowSize(g_window, &ww, &wh);
  float sx = ww > 0 ? (float)ow / (float)ww : 1.0f;
  float sy = wh > 0 ? (float)oh / (float)wh : 1.0f;
  float fx = (x * sx - (float)rect.x) * (float)fw / (float)rect.w;
  float fy = (y * sy - (float)rect.y) * (float)fh / (float)rect.h;
  return quirn_menu_pointer_frame(fx, fy, fw, fh, press);
}

// Returns 2 when the menu ends with result 2, else 1. A fresh press of the opening chord closes
// the menu with 1.
int RunQuirnPauseMenu(uint32_t frame) {
  EnsureMenuBound();
  quirn_menu_open();
  SDL_ShowCursor();
  host_report_breadcrumb("Quirn pause menu opened at frame %u", frame);
  ModalEnter();
  // The chord that opened the menu must be let go before it can close it.
  InputCheckMenuChord();
  int result = 0;
  // The menu is drawn once before any event arrives, so it shows at once.
  DrawMenuFrame(nullptr);
  while (result == 0) {
    SDL_Event ev;
    bool any = false;
    while (result == 0 && SDL_PollEvent(&ev)) {
      any = true;
      if (HandleDeviceEvent(&ev)) {
        bool before = quirn_menu_chord_held;
        InputCheckMenuChord();
        // Only a chord that was released and is held again closes the menu.
        if (!before && quirn_menu_chord_held) result = 1;
        continue;
      }
      // Asked before the event: a press that the menu just bound must not also select the row
      // under the cursor. A click while a controller button is captured is no binding: it reaches
      // the pointer, where "Cancel capture" takes it.
      bool bindsMouse = quirn_menu_captures_mouse() != 0;
      // The window is not passed: pointer positions are mapped here, through the frame's placement
      // in the window, and the menu must not act on them a second time.
      int r = quirn_menu_event(&ev, nullptr);
      if (r) {
        result = r;
        break;
      }
      if (ev.type == SDL_EVENT_MOUSE_MOTION) {
        result = QuirnMenuPointer(ev.motion.x, ev.motion.y, 0);
      } else if (ev.type == SDL_EVENT_MOUSE_BUTTON_DOWN && ev.button.button == SDL_BUTTON_LEFT &&
                 ev.button.which != SDL_TOUCH_MOUSEID && !bindsMouse) {
        result = QuirnMenuPointer(ev.button.x, ev.button.y, 1);
      } else if (ev.type == SDL_EVENT_FINGER_DOWN) {
        int ww = 0, wh = 0;
        if (g_window) SDL_GetWindowSize(g_window, &ww, &wh);
        // Finger positions are normalized 0..1, so they are scaled by the window size before
        // mapping.
        result = QuirnMenuPointer(ev.tfinger.x * (float)ww, ev.tfinger.y * (float)wh, 1);
      }
    }
    if (result) {
      SDL_Delay(10);
      break;
    }
    // The loop sleeps only when no event came, and redraws the menu on every pass.
    if (!any) SDL_Delay(10);
    DrawMenuFrame(nullptr);
  }
  // Inputs held inside the menu are cleared so that they do not carry over into the guest.
  g_input_state = 0;
  ModalLeave();
  g_quirn_menu_requested = 0;
  host_report_breadcrumb("Quirn pause menu closed at frame %u", frame);
  // The clock is reset so the time spent in the menu is not made up by the main loop's pacing.
  g_reset_clock = 1;
  return result == 2 ? 2 : 1;
}

// The pause-menu drill: open, draw once (optionally after a fixed navigation), close.
static void RunMenuTest(uint32_t frame) {
  EnsureMenuBound();
  quirn_menu_open();
  host_report_breadcrumb("Quirn pause menu opened at frame %u", frame);
  // When QUIRN_MENU_TEST_32 is set, the menu is fed a fixed sequence of inputs before it is drawn.
  if (HostGetenv("QUIRN_MENU_TEST_32")) {
    static const int kSteps[] = {1, 4, 1, 1, 4};
    for (int step : kSteps) quirn_menu_input(step);
  }
  // QUIRN_MENU_DUMP names the capture file. When it is unset, the frame is drawn but not written.
  DrawMenuFrame(HostGetenv("QUIRN_MENU_DUMP"));
  host_report_breadcrumb("Quirn pause menu closed at frame %u", frame);
  g_reset_clock = 1;
}

// A due menu drill takes precedence over a requested menu. The request flag is cleared before the
// menu runs. Returns 0 when nothing ran.
int HostPauseMenuStep(void) {
  ReadDrills();
  if (DrillDue(&s_drills.menu_test)) {
    RunMenuTest(g_present_frame);
    return 1;
  }
  if (!g_quirn_menu_requested) return 0;
  g_quirn_menu_requested = 0;
  return RunQuirnPauseMenu(g_present_frame);
}
