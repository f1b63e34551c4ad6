// host/host_input.cpp: seats and devices, gamepad buttons and the left stick, gestures; the main
// pump's event handling; the composition of the guest input and the seat words; the developer
// drills. The commands and hotkeys are in host_hotkeys.cpp, the modal loops in host_modal.cpp.
#include "host/host_input.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/host_report.h"
#include "features/snes_osd.h"
#include "features/snes_rewind.h"
#include "features/snes_savestate_menu.h"
#include "host/brv_config.h"
#include "host/host_input_internal.h"
#include "host/host_main.h"
#include "machine/common_rtl.h"
#include "machine/save_files.h"
#include "machine/snapshot.h"
#include "title/quirn_menu.h"

// Each gamepad seat's state; a joystick_id of -1 marks a free seat, as ClearSeat leaves it.
GamepadSeat g_gamepad[kGamepadSeats];
// Keyboard-held buttons of seats 1 and 2: seat 1 in bits 0 to 11, seat 2 in bits 12 to 23.
// HandleCommand writes it.
uint32_t g_input_state;
// The same layout as g_input_state, filled from gamepad buttons, so releasing a button on one
// source does not drop the same button held on the other.
uint32_t g_pad_buttons;
// Per-source button words for seats 3 and up (indices 2 to 7); HostSeatWord ORs the keys, keymap
// and pad words with the stick directions.
uint16_t g_seat_keys[8];
uint16_t g_seat_keymap[8];
uint16_t g_seat_pad[8];
// Guest buttons kept hidden until they are let go: each HostInputCompose pass drops the bits that
// are no longer held and hides the ones still in the mask.
uint32_t g_overlay_release_mask;
// While set, gamepad hotkeys do not reach HandleCommand and HandleDeviceEvent skips the menu chord
// check.
uint8_t g_overlay_modal;
// One-shot requests set by hotkeys or drills and cleared by HostInputCompose.
uint32_t g_savestate_menu_hotkey;
uint32_t g_rewind_hotkey;
uint32_t g_open_launcher_hotkey;
uint8_t g_quirn_menu_requested;
uint8_t quirn_menu_bound;
// Latch, so a held chord requests the menu only once until it is let go.
uint8_t quirn_menu_chord_held;
int32_t quirn_aspect;
PadGesture g_rewind_gesture, g_launcher_gesture;

// Maps a button position 0 to 11 to its bit in a 12-bit seat word. Read against kNames, position 0
// is up (bit 4), 4 is select (bit 2), 6 is a (bit 8) and 7 is b (bit 0).
const uint8_t kKbdRemap[12] = {4, 5, 6, 7, 2, 3, 8, 0, 9, 1, 10, 11};
// The eight 45-degree stick segments, clockwise from up, as seat-word direction bits: up 0x10,
// up+right 0x90, right 0x80, down+right 0xA0, down 0x20, down+left 0x60, left 0x40, up+left 0x50.
const uint8_t kSegmentToButtons[8] = {0x10, 0x90, 0x80, 0xA0, 0x20, 0x60, 0x40, 0x50};

// SDL's gamepad buttons used by the chords.
enum { kBtnSouth = 0, kBtnBack = 4, kBtnGuide = 5, kBtnStart = 6, kBtnLeftStick = 7, kBtnRightStick = 8 };
// 15 and 16 lie past the buttons 0 to 14 that HandleDeviceEventInner forwards, giving each trigger
// a held bit of its own; they are accepted only if kGamepadButtons exceeds 16.
enum { kTriggerLeft = 15, kTriggerRight = 16 };
// Trigger travel with hysteresis, so that a trigger resting near one threshold does not chatter.
constexpr int32_t kTriggerPress = 16000;
// A held trigger that falls back to 14000 stays held; it is released only below 12000, and pressed
// again only at 16000 or more.
constexpr int32_t kTriggerRelease = 12000;

// ---- machine operations ----

static void DefaultReset(int flags) { RtlReset(flags); }
// The default operations go straight to the runtime's save/load and reset.
static const InputMachineOps kDefaultMachineOps = {RtlSaveLoad, DefaultReset};
static const InputMachineOps *s_machine_ops = &kDefaultMachineOps;

const InputMachineOps *InputMachine(void) { return s_machine_ops; }
// A null argument restores the defaults, so InputMachine never returns null.
void InputSetMachineOps(const InputMachineOps *ops) { s_machine_ops = ops ? ops : &kDefaultMachineOps; }

void AfterStateChange(void) {
  if (g_game && g_game->after_state_change) g_game->after_state_change();
  // g_reset_clock is set after every state change, with or without a game hook.
  g_reset_clock = 1;
}

// ---- seats ----

int InputSeatCount(void) {
  // The game's pad_seats clamped to 2..8, or 2 with no game.
  int n = g_game ? g_game->pad_seats : 2;
  return n < 2 ? 2 : n > 8 ? 8 : n;
}

static void ClearSeat(GamepadSeat *s) {
  // Zeroing drops the held buttons, commands, stick and raw handle pointer (without closing the
  // handle), and -1 then marks the seat free.
  memset(s, 0, sizeof(*s));
  s->joystick_id = -1;
}

void GamepadSeatsReset(void) {
  for (GamepadSeat &s : g_gamepad) ClearSeat(&s);
}

int GamepadSeatForId(int32_t joystickId) {
  if (joystickId < 0) return -1;
  for (int i = 0; i < kGamepadSeats; i++)
    if (g_gamepad[i].joystick_id == joystickId) return i;
  return -1;
}

// A seat takes a device only if it is enabled in the config and still free.
static bool SeatUsable(int seat) { return g_config.enable_gamepad[seat] && g_gamepad[seat].joystick_id == -1; }

// ---- the self-test pad's state, needed by the seat assignment ----

static SDL_JoystickID s_selftest_id;      // 0: no self-test pad
static SDL_Joystick *s_selftest_joystick;
// The present frame at which the pad drill starts, or -1 for none.
static long s_selftest_frame = -1;
static int s_selftest_phase;              // 1 browser, 2 rewind, 0 none
// Index 1 records that the browser opened and index 2 that rewind opened; index 0 is not read.
static bool s_selftest_opened[3];
static bool s_selftest_failed;
// The last present frame the drill acted on, so each frame is handled once.
static uint32_t s_selftest_last_frame = UINT32_MAX;

// ---- gamepads ----

void HandleGamepadInput(int seat, int button, bool pressed) {
  if (seat < 0 || seat >= kGamepadSeats || button < 0 || button >= kGamepadButtons) return;
  GamepadSeat *s = &g_gamepad[seat];
  uint32_t bit = 1u << button;
  // A repeated press or release of the same state is ignored, so only edges go on.
  if (((s->held & bit) != 0) == pressed) return;
  s->held ^= bit;
  uint16_t command;
  if (pressed) {
    // The command is chosen on the press from the seat's player index, the button and the whole
    // held mask (for chords). It is stored, so the release ends the same command even if other
    // buttons changed in between.
    command = (uint16_t)FindCmdForGamepadButton(s->player_index * kGamepadButtons + button, s->held);
    s->cmd[button] = command;
  } else {
    command = s->cmd[button];
  }
  if (command == 0) return;
  // The split is the same as in HandleCommand, but the bits go to g_pad_buttons and g_seat_pad
  // instead of the keyboard words.
  if (command <= 24) {
    uint32_t b = ControlBit((command - 1u) % 12u) << (command > 12 ? 12 : 0);
    g_pad_buttons = pressed ? (g_pad_buttons | b) : (g_pad_buttons & ~b);
  } else if (command >= kCmd_ControlsP3 && command < kCmd_ToggleVSync) {
    uint32_t k = command - kCmd_ControlsP3;
    uint16_t b = (uint16_t)ControlBit(k % 12);
    uint16_t &word = g_seat_pad[k / 12 + 2];
    word = pressed ? (uint16_t)(word | b) : (uint16_t)(word & ~b);
  } else if (!g_overlay_modal) {
    HandleCommand(command, pressed);
  }
}

uint8_t GamepadStickDirections(int32_t x, int32_t y, int32_t deadzone) {
  // Squares in 64 bits: a corner at (-32768, -32768) is 2^31, past a signed 32-bit integer.
  int64_t r2 = (int64_t)x * x + (int64_t)y * y;
  // A centred stick points nowhere, even with no dead zone configured.
  if (r2 == 0 || r2 < (int64_t)deadzone * deadzone) return 0;
  float fx = (float)x, fy = (float)y;
  float c = std::fabs(0.596227f * fx * fy);
  int q = x < 0 ? 2 : (y < 0 ? 4 : 0);
  // t stands in for the angle within the quadrant: 0 along the x axis, 1 along the y axis and 0.5
  // on the diagonal. The c term bends the ratio toward a true angle.
  float t = (fy * fy + c) / (fx * fx + fy * fy + 2 * c + 0.000001f);
  // The sign of x * y taken from the integer signs (zero counts as positive, as in the quadrant
  // choice above): the float product of 0 and a negative y is -0, whose sign a plain comparison
  // would miss, turning straight up into down.
  if ((x < 0) != (y < 0)) t = -t;
  // Angles are in 256 steps per turn, and q + t counts half turns. Adding 80 (a quarter turn plus
  // half a segment) puts up at segment 0 and centres each segment. Example: x = y = 20000 gives t
  // = 0.5, then 32 + 80 = 112 and 112 / 32 = 3, which is 0xA0, down+right, since SDL's y grows
  // downward.
  int segment = (((int)(64 * (q + t) + 0.5f) + 80) & 255) / 32;
  return kSegmentToButtons[segment];
}

void HandleGamepadAxisInput(int seat, int axis, int32_t value) {
  if (seat < 0 || seat >= kGamepadSeats) return;
  GamepadSeat *s = &g_gamepad[seat];
  if (axis == 0 || axis == 1) {
    // Clamped to 16 bits so that raw joystick values fit as well; the directions are recomputed
    // whenever either axis moves.
    int16_t v = (int16_t)(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
    if (axis == 0) s->stick_x = v;
    else s->stick_y = v;
    s->stick_dirs = GamepadStickDirections(s->stick_x, s->stick_y, g_config.gamepad_deadzone);
  } else if (axis == 4 || axis == 5) {
    int button = axis == 4 ? kTriggerLeft : kTriggerRight;
    if (value >= kTriggerPress) HandleGamepadInput(seat, button, true);
    else if (value < kTriggerRelease) HandleGamepadInput(seat, button, false);
  }
}

static int FirstUsableSeat(int count) {
  for (int i = 0; i < count; i++)
    if (SeatUsable(i)) return i;
  return -1;
}

void OpenOneGamepad(uint32_t deviceId) {
  if (!SDL_IsGamepad(deviceId)) {
    OpenOneJoystick(deviceId);
    return;
  }
  SDL_Gamepad *pad = SDL_OpenGamepad(deviceId);
  if (!pad) {
    fprintf(stderr, "Could not open gamepad %d: %s\n", (int)deviceId, SDL_GetError());
    return;
  }
  SDL_JoystickID id = SDL_GetGamepadID(pad);
  // A device that already has a seat is closed again, and while a self-test pad exists every other
  // device is refused.
  if (GamepadSeatForId((int32_t)id) >= 0 || (s_selftest_id && id != s_selftest_id)) {
    SDL_CloseGamepad(pad);
    return;
  }
  int count = InputSeatCount();
  int preferred = id == s_selftest_id ? 0 : SDL_GetGamepadPlayerIndex(pad);
  // The self-test pad prefers seat 1, and other pads prefer SDL's player index when it is in range
  // and usable; otherwise the lowest usable seat is taken. Example: with 3 seats and player index
  // 1 enabled and free, the pad becomes player 2.
  int seat = preferred >= 0 && preferred < count && SeatUsable(preferred) ? preferred : FirstUsableSeat(count);
  const char *name = SDL_GetGamepadName(pad);
  if (seat < 0) {
    // The gamepad stays open so that it can be seen in the log, but drives no player.
    printf("Found controller '%s' but no enabled seat is free; not assigned to a player\n", name ? name : "");
    return;
  }
  printf("Found controller '%s' assigning to player %d\n", name ? name : "", seat + 1);
  // The seat is cleared before the id is set, so nothing is left over from an earlier device.
  ClearSeat(&g_gamepad[seat]);
  g_gamepad[seat].joystick_id = (int32_t)id;
  g_gamepad[seat].player_index = (uint8_t)seat;
}

void OpenOneJoystick(uint32_t deviceId) {
  // A device SDL also reports as a gamepad is left to OpenOneGamepad, so it is not seated twice.
  if (SDL_IsGamepad(deviceId)) return;
  SDL_Joystick *js = SDL_OpenJoystick(deviceId);
  if (!js) {
    fprintf(stderr, "Could not open raw joystick %d: %s\n", (int)deviceId, SDL_GetError());
    return;
  }
  SDL_JoystickID id = SDL_GetJoystickID(js);
  if (GamepadSeatForId((int32_t)id) >= 0 || (s_selftest_id && id != s_selftest_id)) {
    SDL_CloseJoystick(js);
    return;
  }
  int seat = FirstUsableSeat(InputSeatCount());
  // A raw joystick with no free seat is closed, whereas a gamepad stays open.
  if (seat < 0) {
    SDL_CloseJoystick(js);
    return;
  }
  GamepadSeat *s = &g_gamepad[seat];
  ClearSeat(s);
  // The raw handle lives in the seat and is closed when the joystick is removed.
  s->raw = js;
  s->player_index = (uint8_t)seat;
  s->joystick_id = (int32_t)id;
  s->is_raw = 1;
  const char *name = SDL_GetJoystickName(js);
  printf("Found unmapped raw joystick '%s' assigning to player %d\n", name ? name : "", seat + 1);
}

// Lets go of every button whose press reached a command, so nothing stays held for the guest or
// the host after the device is gone.
static void ReleaseSeat(int seat) {
  for (int b = 0; b < kGamepadButtons; b++)
    if ((g_gamepad[seat].held & (1u << b)) && g_gamepad[seat].cmd[b]) HandleGamepadInput(seat, b, false);
}

static int HandleDeviceEventInner(const SDL_Event *ev);

int HandleDeviceEvent(const SDL_Event *ev) {
  if (!HandleDeviceEventInner(ev)) return 0;
  // After every device event seat 0's chord is looked at, whichever pump handed the event in; the
  // modal loops watch the chord themselves.
  if (!g_overlay_modal) InputCheckMenuChord();
  return 1;
}

static int HandleDeviceEventInner(const SDL_Event *ev) {
  // Only event types from joystick axis motion up to just before finger-down count, which depends
  // on SDL's numbering; a 0 return leaves the event to the caller.
  if (ev->type < SDL_EVENT_JOYSTICK_AXIS_MOTION || ev->type >= SDL_EVENT_FINGER_DOWN) return 0;
  switch (ev->type) {
    // Additions are handled before the seat lookup, since the new device has no seat yet.
    case SDL_EVENT_GAMEPAD_ADDED: OpenOneGamepad(ev->gdevice.which); return 1;
    case SDL_EVENT_JOYSTICK_ADDED: OpenOneJoystick(ev->jdevice.which); return 1;
    default: break;
  }
  int seat = -1;
  switch (ev->type) {
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: seat = GamepadSeatForId((int32_t)ev->gaxis.which); break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP: seat = GamepadSeatForId((int32_t)ev->gbutton.which); break;
    case SDL_EVENT_GAMEPAD_REMOVED: seat = GamepadSeatForId((int32_t)ev->gdevice.which); break;
    case SDL_EVENT_JOYSTICK_AXIS_MOTION: seat = GamepadSeatForId((int32_t)ev->jaxis.which); break;
    case SDL_EVENT_JOYSTICK_BUTTON_DOWN:
    case SDL_EVENT_JOYSTICK_BUTTON_UP: seat = GamepadSeatForId((int32_t)ev->jbutton.which); break;
    case SDL_EVENT_JOYSTICK_REMOVED: seat = GamepadSeatForId((int32_t)ev->jdevice.which); break;
    // Other event types in the range are consumed with no effect.
    default: return 1;
  }
  // Events from devices with no seat are consumed as well.
  if (seat < 0) {
    // A gamepad kept open without a seat is given back when it goes.
    if (ev->type == SDL_EVENT_GAMEPAD_REMOVED)
      if (SDL_Gamepad *pad = SDL_GetGamepadFromID(ev->gdevice.which)) SDL_CloseGamepad(pad);
    return 1;
  }
  GamepadSeat *s = &g_gamepad[seat];
  switch (ev->type) {
    case SDL_EVENT_GAMEPAD_AXIS_MOTION: HandleGamepadAxisInput(seat, ev->gaxis.axis, ev->gaxis.value); break;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN:
    case SDL_EVENT_GAMEPAD_BUTTON_UP:
      // Buttons 15 and up are dropped, because 15 and 16 are the trigger slots.
      if (ev->gbutton.button < 15) HandleGamepadInput(seat, ev->gbutton.button, ev->gbutton.down);
      break;
    case SDL_EVENT_JOYSTICK_AXIS_MOTION:
      // Only raw seats take joystick events, so a seated gamepad's input is not counted twice.
      if (s->is_raw) HandleGamepadAxisInput(seat, ev->jaxis.axis, ev->jaxis.value);
      break;
    case SDL_EVENT_JOYSTICK_BUTTON_DOWN:
    case SDL_EVENT_JOYSTICK_BUTTON_UP:
      if (s->is_raw && ev->jbutton.button < 15) HandleGamepadInput(seat, ev->jbutton.button, ev->jbutton.down);
      break;
    case SDL_EVENT_GAMEPAD_REMOVED:
      // Each kind of seat is cleared only by its own kind of removal event.
      if (s->is_raw) break;
      // Held commands are released first, while their cmd entries still exist; ClearSeat would
      // erase them.
      ReleaseSeat(seat);
      // The handle opened for the seat is given back; SDL keeps it until it is closed.
      if (SDL_Gamepad *pad = SDL_GetGamepadFromID(ev->gdevice.which)) SDL_CloseGamepad(pad);
      ClearSeat(s);
      break;
    case SDL_EVENT_JOYSTICK_REMOVED:
      if (!s->is_raw) break;
      ReleaseSeat(seat);
      if (s->raw) SDL_CloseJoystick(s->raw);
      ClearSeat(s);
      break;
    default: break;
  }
  return 1;
}

// ---- gestures ----

struct GestureName {
  const char *name;
  uint32_t bit;
};
// select and back share bit 0x4; the bits follow the seat-word layout that kKbdRemap produces.
static const GestureName kNames[] = {
    {"b", 0x1},    {"y", 0x2},     {"select", 0x4}, {"back", 0x4},   {"start", 0x8},
    {"up", 0x10},  {"down", 0x20}, {"left", 0x40},  {"right", 0x80}, {"a", 0x100},
    {"x", 0x200},  {"l", 0x400},   {"r", 0x800},
};

// Tokens are separated by '+', spaces or tabs, matched case-sensitively and cut to 23 characters.
// l3 and r3 go to stickMask as held bits 7 and 8. Example: "select+r" sets pad_mask 0x804 and
// returns 2. Any unknown token makes the result -1, but pad_mask is still written.
int PadGestureParse(const char *text, PadGesture *gesture, uint32_t *stickMask, const char *tag,
                    const char *setting) {
  int count = 0;
  bool unknown = false;
  uint32_t pad = 0, stick = 0;
  const char *p = text ? text : "";
  while (*p) {
    while (*p == '+' || *p == ' ' || *p == '\t') p++;
    if (!*p) break;
    char token[24];
    size_t n = 0;
    while (*p && *p != '+' && *p != ' ' && *p != '\t') {
      if (n < sizeof(token) - 1) token[n++] = *p;
      p++;
    }
    token[n] = 0;
    bool known = false;
    if (strcmp(token, "l3") == 0 || strcmp(token, "r3") == 0) {
      stick |= token[0] == 'l' ? 0x80u : 0x100u;
      known = true;
    } else {
      for (const GestureName &g : kNames) {
        if (strcmp(token, g.name) == 0) {
          pad |= g.bit;
          known = true;
          break;
        }
      }
    }
    if (known) {
      count++;
    } else {
      fprintf(stderr, "[%s] unknown button \"%s\" in [Controller] %s\n", tag, token, setting);
      unknown = true;
    }
  }
  gesture->pad_mask = pad;
  if (stickMask) *stickMask = stick;
  return unknown ? -1 : count;
}

void PadGestureConfigure(PadGesture *gesture, const char *configured, const char *fallback, const char *tag,
                         const char *setting) {
  *gesture = PadGesture{};
  char text[64];
  const char *source = configured && *configured ? configured : (fallback ? fallback : "");
  // The text is cut to 63 characters and lowercased, because the parse is case-sensitive.
  snprintf(text, sizeof(text), "%s", source);
  for (char *c = text; *c; c++) *c = (char)tolower((unsigned char)*c);
  if (strcmp(text, "none") == 0) {
    fprintf(stderr, "[%s] pad gesture disabled ([Controller] %s = none)\n", tag, setting);
    return;
  }
  uint32_t stick = 0;
  int n = PadGestureParse(text, gesture, &stick, tag, setting);
  // Fewer than two buttons, or any unknown token (-1), falls back to the default: "start" alone
  // counts 1 and is replaced.
  if (n < 2) {
    fprintf(stderr, "[%s] \"%s\" is not a usable gesture; using %s\n", tag, text, fallback ? fallback : "");
    char def[64];
    snprintf(def, sizeof(def), "%s", fallback ? fallback : "");
    for (char *c = def; *c; c++) *c = (char)tolower((unsigned char)*c);
    PadGestureParse(def, gesture, &stick, tag, setting);
  }
  // stick_mask comes from whichever parse ran last.
  gesture->stick_mask = stick;
  gesture->enabled = 1;
}

bool PadGestureFired(PadGesture *gesture) {
  if (!gesture->enabled) return false;
  // Only seat 1 counts: keyboard and pad bits and stick directions, plus stick clicks taken from
  // the held mask.
  uint32_t pad = g_input_state | g_pad_buttons | g_gamepad[0].stick_dirs;
  bool held = (pad & gesture->pad_mask) == gesture->pad_mask &&
              (g_gamepad[0].held & gesture->stick_mask) == gesture->stick_mask;
  // Letting go of any one of the buttons re-arms the gesture, and a held gesture fires only on the
  // pass that completes it.
  if (!held) {
    gesture->latched = 0;
    return false;
  }
  if (gesture->latched) return false;
  gesture->latched = 1;
  return true;
}

// ---- the main pump ----

void InputCheckMenuChord(void) {
  uint32_t held = g_gamepad[0].held;
  uint32_t backStart = (1u << kBtnBack) | (1u << kBtnStart);
  // Back and Start together, or Guide alone, on seat 1; the latch turns one hold into a single
  // request.
  bool chord = (held & backStart) == backStart || (held & (1u << kBtnGuide)) != 0;
  if (!chord) {
    quirn_menu_chord_held = 0;
  } else if (!quirn_menu_chord_held) {
    quirn_menu_chord_held = 1;
    g_quirn_menu_requested = 1;
  }
}

static bool WindowHas(SDL_WindowFlags flags) { return g_window && (SDL_GetWindowFlags(g_window) & flags) != 0; }

// Keys whose press completed a hotkey (Alt+Return, Ctrl+Up, ...): the game reads the keyboard
// state without modifiers and would take the same press as its own button. Each stays hidden from
// the game until the key is let go.
static bool s_hotkey_keys[SDL_SCANCODE_COUNT];
// The array handed back to the game in place of SDL's keyboard state.
static bool s_game_keys[SDL_SCANCODE_COUNT];

static bool IsHotkey(int command) {
  // Controller-button commands (1 to 24 and the seat-3-and-up range) are not hotkeys.
  return command > 24 && !(command >= kCmd_ControlsP3 && command < kCmd_ToggleVSync);
}

// A hotkey key stays hidden until the given state shows it up. Example: after Alt+Return, Return
// reads false here until it is released, and its flag is then cleared. A null input returns null.
const bool *HostInputGameKeyboardState(const bool *keys) {
  if (!keys) return nullptr;
  for (int sc = 0; sc < SDL_SCANCODE_COUNT; sc++) {
    if (!keys[sc]) s_hotkey_keys[sc] = false;
    s_game_keys[sc] = keys[sc] && !s_hotkey_keys[sc];
  }
  return s_game_keys;
}

// Every key becomes visible to the game again, even one that is still held.
void HostInputForgetHotkeyKeys(void) { memset(s_hotkey_keys, 0, sizeof(s_hotkey_keys)); }

bool HostInputHandleEvent(const SDL_Event *ev) {
  if (HandleDeviceEvent(ev)) return true;
  switch (ev->type) {
    case SDL_EVENT_KEY_DOWN:
      // Key repeats of Escape are ignored, and Escape never reaches HandleInput from here.
      if (ev->key.key == SDLK_ESCAPE) {
        if (!ev->key.repeat) g_quirn_menu_requested = 1;
        break;
      }
      // The flag is set before the command runs, so the key is already hidden at the game's next
      // keyboard read; the scancode bounds keep the index inside the array.
      if (IsHotkey(FindCmdForSdlKey(ev->key.key, ev->key.mod)) && ev->key.scancode > 0 &&
          ev->key.scancode < SDL_SCANCODE_COUNT)
        s_hotkey_keys[ev->key.scancode] = true;
      HandleInput(ev->key.key, ev->key.mod, true);
      break;
    // Key-ups always go through, but a hidden key is revealed only by HostInputGameKeyboardState.
    case SDL_EVENT_KEY_UP: HandleInput(ev->key.key, ev->key.mod, false); break;
    // false tells the caller to quit; every other event returns true.
    case SDL_EVENT_QUIT: return false;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
      // Shift and a double left-click on a window that is not fullscreen toggles the border, with
      // g_win_flags keeping track of it.
      if (ev->button.button == SDL_BUTTON_LEFT && ev->button.clicks == 2 && !WindowHas(SDL_WINDOW_FULLSCREEN) &&
          (SDL_GetModState() & SDL_KMOD_SHIFT) && g_window) {
        g_win_flags ^= SDL_WINDOW_BORDERLESS;
        SDL_SetWindowBordered(g_window, (g_win_flags & SDL_WINDOW_BORDERLESS) == 0);
      }
      break;
    case SDL_EVENT_MOUSE_WHEEL:
      // Ctrl and the wheel scale the window only when it is neither fullscreen, minimized nor
      // maximized; a NaN step counts as down.
      if ((SDL_GetModState() & SDL_KMOD_CTRL) &&
          !WindowHas(SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) {
        float y = ev->wheel.y;
        if (y > 0) ChangeWindowScale(1);
        else if (y < 0 || std::isnan(y)) ChangeWindowScale(-1);
      }
      break;
    default: break;
  }
  return true;
}

// ---- drills ----

// A frame number from the environment (base prefixes allowed), or -1 when unset or unreadable.
static long DrillFrame(const char *name, int base) {
  const char *v = HostGetenv(name);
  if (!v) return -1;
  char *end = nullptr;
  long f = strtol(v, &end, base);
  // strtol stops at the first bad character: "12abc" gives 12 and "abc" gives -1. With base 0,
  // "0x" prefixes mean hexadecimal and a leading 0 means octal.
  return end && end != v ? f : -1;
}

DrillFrames s_drills;

void ReadDrills(void) {
  // The environment is read once, until HostInputShutdown resets s_drills.
  if (s_drills.read) return;
  s_drills.read = true;
  s_drills.menu_test = DrillFrame("QUIRN_MENU_TEST_FRAME", 10);
  s_drills.overlay = DrillFrame("OVERLAY_SELFTEST", 0);
  s_drills.overlay_loadat = DrillFrame("OVERLAY_SELFTEST_LOADAT", 0);
  s_drills.launcher = DrillFrame("INGAME_LAUNCHER_SELFTEST", 0);
}

// True once, in the first pass at the drill's frame.
bool DrillDue(long *frame) {
  if (*frame < 0 || (long)g_present_frame != *frame) return false;
  *frame = -1;
  return true;
}

static void SelftestSetButtons(uint32_t mask) {
  if (!s_selftest_joystick) return;
  // Bits 0 to 14 of the mask set buttons 0 to 14.
  for (int b = 0; b < 15; b++) SDL_SetJoystickVirtualButton(s_selftest_joystick, b, (mask >> b) & 1);
}

void HostInputStartup(void) {
  GamepadSeatsReset();
  long frame = DrillFrame("OVERLAY_SELFTEST_PAD", 0);
  // Without OVERLAY_SELFTEST_PAD no virtual pad is attached.
  if (frame < 0) return;
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = 6;
  desc.nbuttons = 15;
  desc.name = "kestrix self-test pad";
  SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
  fprintf(stderr, "[overlay_selftest_pad] virtual gamepad %s\n", id ? "attached" : "FAILED to attach");
  if (!id) {
    s_selftest_failed = true;
    return;
  }
  s_selftest_id = id;
  s_selftest_frame = frame;
  // The pad is seated through OpenOneGamepad, which puts it at seat 1; from then on both Open
  // functions refuse other devices.
  OpenOneGamepad(id);
  // A handle of our own, so that the drill can press the pad's buttons.
  s_selftest_joystick = SDL_OpenJoystick(id);
}

void HostInputShutdown(void) {
  if (s_selftest_id) {
    // Teardown runs in order: the seat, the gamepad handle, the drill's own joystick handle, and
    // then the virtual device.
    int seat = GamepadSeatForId((int32_t)s_selftest_id);
    if (seat >= 0) ClearSeat(&g_gamepad[seat]);
    if (SDL_Gamepad *pad = SDL_GetGamepadFromID(s_selftest_id)) SDL_CloseGamepad(pad);
    if (s_selftest_joystick) SDL_CloseJoystick(s_selftest_joystick);
    SDL_DetachVirtualJoystick(s_selftest_id);
  }
  s_selftest_id = 0;
  s_selftest_joystick = nullptr;
  s_selftest_frame = -1;
  s_selftest_phase = 0;
  s_selftest_opened[0] = s_selftest_opened[1] = s_selftest_opened[2] = false;
  s_selftest_failed = false;
  s_selftest_last_frame = UINT32_MAX;
  // The drills are reset as well, so a later ReadDrills reads the environment again.
  s_drills = DrillFrames{};
}

void HostInputDrills(void) {
  if (!s_selftest_id || s_selftest_frame < 0) return;
  uint32_t f = g_present_frame;
  if (f == s_selftest_last_frame) return;  // several passes can share one frame number
  s_selftest_last_frame = f;
  long start = s_selftest_frame;
  if ((long)f == start) {
    fprintf(stderr, "[overlay_selftest_pad] frame %u: holding Select+R on the pad\n", f);
    // Phase 1 holds buttons 4 and 10 (logged as Select+R) for the browser; phase 2 at start + 60
    // holds 4 and 8 (right stick) for rewind. At start + 120 the drill reports and ends.
    SelftestSetButtons(1u << 4 | 1u << 10);
    s_selftest_phase = 1;
  } else if ((long)f == start + 60) {
    fprintf(stderr, "[overlay_selftest_pad] frame %u: holding Select+R3 on the pad\n", f);
    SelftestSetButtons(1u << 4 | 1u << 8);
    s_selftest_phase = 2;
  } else if ((long)f == start + 120) {
    SelftestSetButtons(0);
    if (!s_selftest_opened[1])
      fprintf(stderr, "[overlay_selftest_pad] FAIL: %s never opened from the pad gesture\n", "the save-state browser");
    if (!s_selftest_opened[2])
      fprintf(stderr, "[overlay_selftest_pad] FAIL: %s never opened from the pad gesture\n", "rewind");
    bool ok = s_selftest_opened[1] && s_selftest_opened[2] && !s_selftest_failed;
    fprintf(stderr, "[overlay_selftest_pad] %s\n", ok ? "ok: browser and rewind both opened and closed from the pad"
                                                       : "FAIL");
    s_selftest_phase = 0;
    s_selftest_frame = -1;
  } else {
    // On every other frame all the pad's buttons are let go.
    SelftestSetButtons(0);
  }
}

void OverlaySelftestPadTick(uint32_t pump) {
  // pump is the pass count handed in from the open overlay's loop. Pass 0 records that the overlay
  // opened, then come a release, a press of button 12 or 13, another release, a press of south at
  // 14, and at 40 a failure and forced close.
  if (!s_selftest_id || !s_selftest_phase) return;
  int phase = s_selftest_phase;
  switch (pump) {
    case 0: s_selftest_opened[phase] = true; break;
    case 2: SelftestSetButtons(0); break;
    case 6: SelftestSetButtons(1u << (phase == 1 ? 12 : 13)); break;
    case 9: SelftestSetButtons(0); break;
    case 14: SelftestSetButtons(1u << kBtnSouth); break;
    case 40:
      fprintf(stderr, "[overlay_selftest_pad] FAIL: %s did not close from the pad within 40 pumps\n",
              phase == 1 ? "save-state browser" : "rewind");
      s_selftest_failed = true;
      if (phase == 1) snes_savestate_menu_close();
      else snes_rewind_close();
      break;
    default: break;
  }
}

// ---- requests and seat words of a guest frame ----

bool HostInputOverlayRequestPending(void) {
  return g_savestate_menu_hotkey || g_rewind_hotkey || g_open_launcher_hotkey;
}

void HostInputKeysOverrideStick(void) {
  // 0xF0 is seat 1's four direction bits and 0xF0000 the same bits shifted 12 for seat 2; a
  // keyboard direction cancels that seat's stick.
  if (g_input_state & 0xF0u) g_gamepad[0].stick_dirs = 0;
  if (g_input_state & 0xF0000u) g_gamepad[1].stick_dirs = 0;
}

uint16_t HostSeatWord(int seat) {
  // Seats 1 and 2 go into the guest word instead, so they return 0 here.
  if (seat < 2 || seat >= kGamepadSeats) return 0;
  return (uint16_t)(g_seat_keys[seat] | g_seat_keymap[seat] | g_seat_pad[seat] | g_gamepad[seat].stick_dirs);
}

// ---- overlay drills that run during the composition ----

static void SelftestPresent(int times) {
  for (int i = 0; i < times; i++) PresentFrozenWithOverlay();
}

static void OverlayLoadDrill(void) {
  if (!DrillDue(&s_drills.overlay_loadat)) return;
  fprintf(stderr, "[overlay_selftest] loading the state saved earlier, at frame %ld\n", (long)g_present_frame);
  // 0x804 is Select+R in seat-word bits, the browser's opening chord; 0x100 is A, pressed and then
  // released.
  snes_savestate_menu_poll_open(0x804);
  if (snes_savestate_menu_is_open()) {
    snes_savestate_menu_poll_nav(0x100, SDL_GetTicks());
    snes_savestate_menu_poll_nav(0, SDL_GetTicks());
    snes_savestate_menu_close();
  }
  AfterStateChange();
  fprintf(stderr, "[overlay_selftest] load issued\n");
}

static void OverlayDrill(void) {
  if (!DrillDue(&s_drills.overlay)) return;
  fprintf(stderr, "[overlay_selftest] opening save-state browser at frame %ld\n", (long)g_present_frame);
  snes_savestate_menu_poll_open(0x804);
  if (!snes_savestate_menu_is_open()) {
    fprintf(stderr, "[overlay_selftest] FAILED: gesture did not open it\n");
    return;
  }
  SelftestPresent(30);
  if (HostGetenv("OVERLAY_SELFTEST_SAVEONLY")) {
    snes_savestate_menu_poll_nav(0x200, SDL_GetTicks());
    snes_savestate_menu_poll_nav(0, SDL_GetTicks());
    fprintf(stderr, "[overlay_selftest] pad X (save) only\n");
  } else if (HostGetenv("OVERLAY_SELFTEST_SAVELOAD")) {
    fprintf(stderr, "[overlay_selftest] pad X (save)...\n");
    snes_savestate_menu_poll_nav(0x200, SDL_GetTicks());
    snes_savestate_menu_poll_nav(0, SDL_GetTicks());
    SelftestPresent(1);
    fprintf(stderr, "[overlay_selftest] pad A (load)...\n");
    snes_savestate_menu_poll_nav(0x100, SDL_GetTicks());
    snes_savestate_menu_poll_nav(0, SDL_GetTicks());
    fprintf(stderr, "[overlay_selftest] after load, menu is %s\n", snes_savestate_menu_is_open() ? "open" : "closed");
  }
  snes_savestate_menu_close();
  fprintf(stderr, "[overlay_selftest] pumped 30 present passes, closed: %s\n",
          snes_savestate_menu_is_open() ? "STILL OPEN" : "ok");
  AfterStateChange();
}

static void LauncherDrill(void) {
  if (!DrillDue(&s_drills.launcher)) return;
  fprintf(stderr, "[ingame_launcher_selftest] opening the launcher at frame %ld\n", (long)g_present_frame);
  g_open_launcher_hotkey = 1;
}

// ---- composition ----

static uint32_t PresenceBits(void) {
  uint32_t bits = 0;
  // Bit 30 marks player 1 as present and bit 31 player 2: a seated pad, player_source 1, or a
  // script controller.
  if (g_gamepad[0].joystick_id != -1 || g_config.player_source[0] == 1 || (g_script_controllers & 1)) bits |= 1u << 30;
  if (g_gamepad[1].joystick_id != -1 || g_config.player_source[1] == 1 || (g_script_controllers & 2)) bits |= 1u << 31;
  return bits;
}

// Returns false when a modal overlay ran or the launcher was asked for, and true when the guest
// frame should go ahead; *guestWord is written before any return.
bool HostInputCompose(uint32_t *guestWord) {
  ReadDrills();
  OverlayLoadDrill();
  EnsureMenuBound();

  uint32_t mouse = 0;
  // Mouse buttons count only while the window has mouse focus.
  if (g_window && SDL_GetMouseFocus() == g_window) mouse = SDL_GetMouseState(nullptr, nullptr);
  uint32_t word = g_input_state;
  for (int s = 0; s < 2; s++) {
    int shift = 12 * s;
    uint32_t seatBits = g_gamepad[s].stick_dirs |
                        (quirn_menu_pad_remap(s, g_gamepad[s].held, (g_pad_buttons >> shift) & 0xFFFu) & 0xFFFu) |
                        (quirn_menu_mouse_mask(s, mouse) & 0xFFFu);
    word |= seatBits << shift;
  }
  uint32_t filtered = snes_savestate_menu_filter_guest_input(word);
  uint32_t maskBefore = g_overlay_release_mask;
  // Example: with 0x100 (A) in the mask and A still held, filtered holds 0x100, so the mask keeps
  // it and the guest sees no A. After the release it is cleared, and the next press passes.
  g_overlay_release_mask &= filtered;
  *guestWord = (filtered & ~maskBefore) | PresenceBits();

  OverlayDrill();
  LauncherDrill();

  // Both gestures are looked at on every pass, so that their latches follow the buttons.
  bool launcherGesture = PadGestureFired(&g_launcher_gesture);
  bool rewindGesture = PadGestureFired(&g_rewind_gesture);
  bool overlayOpen = snes_rewind_is_open() || snes_savestate_menu_is_open();
  // The launcher is acted on only while no overlay is open.
  if (g_game && g_game->in_game_launcher && (g_open_launcher_hotkey || launcherGesture) && !overlayOpen) {
    g_open_launcher_hotkey = 0;
    host_report_breadcrumb("in-game launcher: this build has no launcher");
    return false;
  }
  // The request is cleared anyway, so it cannot linger into a later pass.
  g_open_launcher_hotkey = 0;

  bool ranModal = false;
  if ((g_rewind_hotkey || rewindGesture) && !overlayOpen) {
    // A rewind that cannot open shows a notice, with wording that depends on whether the title
    // allows snapshots.
    if (snes_rewind_open()) ranModal = RunRewindFilmstrip();
    else snes_osd_push(RtlSnapshotsAllowed() ? "Nothing to rewind yet" : "Rewind is not available for this title", 0);
  }
  g_rewind_hotkey = 0;
  if (ranModal) return false;

  // The unfiltered word is offered to the browser's own chord check; the hotkey opens it with the
  // same 0x804 chord.
  snes_savestate_menu_poll_open(word);
  if (g_savestate_menu_hotkey && !snes_savestate_menu_is_open()) snes_savestate_menu_poll_open(0x804);
  g_savestate_menu_hotkey = 0;
  // While the browser is open it runs here and the guest frame is skipped.
  if (snes_savestate_menu_is_open()) {
    RunSaveStateBrowser();
    return false;
  }
  return true;
}

uint32_t HostComposeGuestInput(void) {
  // For a loop that calls only this at its input step: the drills, the pause menu (a quit in it is
  // handed back to the main pump as a quit event) and the keyboard's hold on the sticks first.
  HostInputDrills();
  // A step result of 2 is a quit chosen in the pause menu.
  if (HostPauseMenuStep() == 2) RequeueQuit();
  HostInputKeysOverrideStick();
  uint32_t word = 0;
  HostInputCompose(&word);
  // The composed word is returned even when a modal ran, because HostInputCompose fills it before
  // returning false.
  return word;
}
