// host/host_hotkeys.cpp: the command dispatcher: the console buttons of seats 1 and 2 and of the
// [KeyMap] seats 3 to 8, and the hotkeys (slots, reset, pause, turbo, window, volume, overlays,
// screenshots, presentation toggles); and the keyboard's way into it.
#include <SDL3/SDL.h>

#include <cstdio>

#include "diag/host_report.h"
#include "features/snes_osd.h"
#include "features/snes_runahead.h"
#include "host/brv_config.h"
#include "host/host_input_internal.h"
#include "host/host_main.h"
#include "machine/common_rtl.h"
#include "machine/save_files.h"
#include "machine/snapshot.h"
#include "platform/fs.h"
#include "present/opengl.h"

// ---- commands ----

uint32_t ControlBit(uint32_t position) { return 1u << kKbdRemap[position]; }

// Time in seconds of the last accepted screenshot press; 0 means none yet, so the very first press
// is never held back.
static double s_last_screenshot;

static void ToggleFullscreen(void) {
  // With no window the saved setting stands in for the current state, so the toggle still flips
  // the config value before a window exists.
  bool now = g_window ? (SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN) != 0 : g_config.fullscreen != 0;
  bool next = !now;
  if (g_window) SDL_SetWindowFullscreen(g_window, next);
  // g_cursor is inverted on every call, apart from `next`, and the cursor is then shown or hidden
  // to match it.
  g_cursor = !g_cursor;
  if (g_cursor) SDL_ShowCursor();
  else SDL_HideCursor();
  g_config.fullscreen = next ? 1 : 0;
  g_config_dirty = 1;
}

static void DimWhenPaused(void) {
  // The OpenGL presenter redraws its last frame with the dimming; the SDL presenter's render
  // target still holds the frame and is covered in place.
  if (OpenGLRenderer_PresentDimmed()) return;
  SDL_Renderer *r = g_window ? SDL_GetRenderer(g_window) : nullptr;
  if (!r) return;
  SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
  // Black at alpha 159 of 255 is laid over the whole target (a null rect), and that frame is
  // presented once.
  SDL_SetRenderDrawColor(r, 0, 0, 0, 159);
  SDL_RenderFillRect(r, nullptr);
  SDL_RenderPresent(r);
}

static void StepVolume(int delta) {
  // Clamped to 0..100, then scaled to 0..128 with rounding: volume 97 + 5 = 102 becomes 100, which
  // maps to (12800 + 50) / 100 = 128; 50 maps to (6400 + 50) / 100 = 64.
  int v = g_config.volume + delta;
  v = v < 0 ? 0 : v > 100 ? 100 : v;
  g_config.volume = v;
  g_config_dirty = 1;
  host_audio_set_volume((v * 128 + 50) / 100);
  snes_osd_note_volume(v);
}

// The on-screen word for a save-state hotkey that did nothing.
static void SlotFailed(int slot, bool save) {
  char text[64];
  char path[512];
  // Reasons are checked in order: snapshots not allowed for the title; a load whose slot path
  // resolves to a file that does not exist, which gets the empty-slot notice; otherwise a generic
  // message. Slots are shown numbered from 1.
  if (!RtlSnapshotsAllowed()) snprintf(text, sizeof(text), "Save states are not available for this title");
  else if (!save && RtlSaveSlotPath(slot, path, sizeof(path)) > 0 && !platform_file_exists(path)) {
    snes_osd_push_slot_empty(slot + 1);
    return;
  } else snprintf(text, sizeof(text), "Slot %d could not be %s", slot + 1, save ? "saved" : "loaded");
  snes_osd_push(text, 0);
}

// Command 0 does nothing. Commands 1 to 24 are the buttons of seats 1 and 2, kCmd_ControlsP3 up to
// kCmd_ToggleVSync are seats 3 and up in blocks of 12, and turbo is held. Every other command acts
// on the press alone.
void HandleCommand(uint32_t command, bool pressed) {
  if (command == 0) return;
  if (command <= 24) {
    // Commands 1 to 12 fill seat 1's bits 0 to 11 and 13 to 24 seat 2's bits 12 to 23. Command 14
    // gives index 1, so kKbdRemap[1] = 5 and bit 5 + 12 = 17. Command 12 gives index 11, so bit 11
    // with no shift.
    uint32_t bit = ControlBit((command - 1) % 12) << (command > 12 ? 12 : 0);
    g_input_state = pressed ? (g_input_state | bit) : (g_input_state & ~bit);
    return;
  }
  if (command >= kCmd_ControlsP3 && command < kCmd_ToggleVSync) {
    // Each block of 12 commands is one seat, starting at index 2 (seat 3). For k = 13, k / 12 + 2
    // = 3 (seat 4) and k % 12 = 1, so the bit is 1 << 5.
    uint32_t k = command - kCmd_ControlsP3;
    uint16_t bit = (uint16_t)ControlBit(k % 12);
    uint16_t &word = g_seat_keymap[k / 12 + 2];
    word = pressed ? (uint16_t)(word | bit) : (uint16_t)(word & ~bit);
    return;
  }
  if (command == kCmd_Turbo) {
    // Turbo follows the key, on while held and off on release, which is why it is handled before
    // the press-only check.
    g_turbo = pressed ? 1 : 0;
    return;
  }
  if (!pressed) return;
  if (command >= kCmd_Load && command < kCmd_Save) {
    int slot = (int)(command - kCmd_Load);
    // save_load is called with 2 to load and 1 to save. AfterStateChange follows whether or not
    // the load succeeded.
    if (InputMachine()->save_load(2, slot)) snes_osd_push_slot_loaded(slot + 1);
    else SlotFailed(slot, false);
    AfterStateChange();
    return;
  }
  // Saving leaves the running machine as it was, so no AfterStateChange follows. The load slots
  // run from kCmd_Load to kCmd_Save and the save slots from kCmd_Save to kCmd_Fullscreen, so those
  // values must keep that order.
  if (command >= kCmd_Save && command < kCmd_Fullscreen) {
    int slot = (int)(command - kCmd_Save);
    if (InputMachine()->save_load(1, slot)) snes_osd_push_slot_saved(slot + 1);
    else SlotFailed(slot, true);
    return;
  }
  switch (command) {
    case kCmd_Fullscreen: ToggleFullscreen(); break;
    case kCmd_Reset:
      host_report_breadcrumb("console reset");
      InputMachine()->reset(kRtlResetKeepSram);
      AfterStateChange();
      break;
    case kCmd_Pause: g_paused = !g_paused; break;
    case kCmd_PauseDimmed:
      g_paused = !g_paused;
      // The screen is dimmed only when entering the pause; leaving it only clears the flag.
      if (g_paused) DimWhenPaused();
      break;
    case kCmd_WindowBigger: ChangeWindowScale(1); break;
    case kCmd_WindowSmaller: ChangeWindowScale(-1); break;
    case kCmd_DisplayPerf: snes_osd_toggle_fps(); break;
    case kCmd_ToggleRenderer:
      // Bit 0 of the render flags selects the new renderer, and the config field mirrors it.
      g_ppu_render_flags ^= 1u;
      g_config.new_renderer = (g_ppu_render_flags & 1u) != 0;
      printf("New renderer = %x\n", g_ppu_render_flags & 1u);
      break;
    case kCmd_ToggleWidescreen:
      printf("Widescreen is a per-title presentation setting; see the launcher's Mods page.\n");
      break;
    case kCmd_VolumeUp: StepVolume(5); break;
    case kCmd_VolumeDown: StepVolume(-5); break;
    case kCmd_SaveStateMenu: g_savestate_menu_hotkey = 1; break;
    case kCmd_Rewind: g_rewind_hotkey = 1; break;
    case kCmd_Screenshot: {
      double now = (double)SDL_GetTicksNS() / 1e9;
      // Presses within half a second of the last accepted one are dropped: with the last at 10.2
      // s, a press at 10.6 s is ignored and one at 10.8 s goes through.
      if (s_last_screenshot != 0 && now - s_last_screenshot < 0.5) break;
      s_last_screenshot = now;
      if (g_config.output_method == 2)
        OpenGLRenderer_RequestScreenshot();
      else
        fprintf(stderr, "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same "
                        "limitation).\n");
      break;
    }
    case kCmd_OpenLauncher:
      // Only a flag is set here; HostInputCompose acts on it and clears it on its next pass.
      if (g_game && g_game->in_game_launcher) g_open_launcher_hotkey = 1;
      break;
    case kCmd_ToggleVSync: kestrix_set_vsync(g_config.vsync == 0 ? 1 : 0); break;
    case kCmd_ToggleFrameBlend:
      g_config.frame_blend = !g_config.frame_blend;
      g_config_dirty = 1;
      break;
    case kCmd_ToggleRunAhead:
      // Counts up without wrapping; the host's setter keeps it at least 0 and marks it dirty.
      kestrix_set_run_ahead(g_config.run_ahead < 0 ? 1 : g_config.run_ahead < INT32_MAX ? g_config.run_ahead + 1
                                                                                        : INT32_MAX);
      break;
    default: break;
  }
}

void HandleInput(uint32_t key, uint16_t modifiers, bool pressed) {
  // Escape belongs to the pause menu and never reaches the key map, even from a pump that does
  // not tell it apart itself.
  if (key == SDLK_ESCAPE) {
    // Only the press requests the menu; the release is swallowed as well.
    if (pressed) g_quirn_menu_requested = 1;
    return;
  }
  // Key and modifiers are looked up together; a result of 0 means the key is unbound.
  int command = FindCmdForSdlKey(key, modifiers);
  if (command) HandleCommand((uint32_t)command, pressed);
}
