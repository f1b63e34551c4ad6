// host/host_input.h: keyboard, mouse and gamepads turned into the controller words of up to eight
// seats and into host commands; device hot-plug and seat assignment; the two pad gestures; the
// three modal loops that freeze the guest (the title's pause menu, the save-state browser, the
// rewind filmstrip); the developer drills; and the input script's entry points.
#pragma once
#include <cstdint>

#include "host/input_script.h"

union SDL_Event;
struct SDL_Joystick;

// ---- seats ----

constexpr int kGamepadSeats = 8;
// Logical gamepad buttons: 0..14 SDL's gamepad buttons, 15 and 16 the left and right triggers.
constexpr int kGamepadButtons = 17;

struct GamepadSeat {
  uint32_t held;               // bit n: logical button n is down
  int32_t joystick_id;         // -1: the seat is free
  SDL_Joystick *raw;           // only for raw joysticks
  uint8_t is_raw;
  uint8_t player_index;        // the seat's own number, which picks its gamepad map
  uint8_t stick_dirs;          // pad bits 4..7 from the left stick
  uint16_t cmd[kGamepadButtons];  // looked up when the button went down, reused when it comes up
  int16_t stick_x, stick_y;
};
extern GamepadSeat g_gamepad[kGamepadSeats];

// Keyboard buttons of seats 1 (bits 0..11) and 2 (bits 12..23).
extern uint32_t g_input_state;
// Gamepad command buttons of seats 1 and 2, same layout.
extern uint32_t g_pad_buttons;
// Seats 3..8 (entries 2..7): "keybinds.ini" keys, [KeyMap] keys, gamepad command buttons.
extern uint16_t g_seat_keys[8];
extern uint16_t g_seat_keymap[8];
extern uint16_t g_seat_pad[8];
// Buttons still held when a modal loop closed, hidden from the guest until released.
extern uint32_t g_overlay_release_mask;
// A modal loop is running (gamepad hotkeys are ignored meanwhile).
extern uint8_t g_overlay_modal;

// Requests raised by commands and consumed by the loop.
extern uint32_t g_savestate_menu_hotkey;
extern uint32_t g_rewind_hotkey;
extern uint32_t g_open_launcher_hotkey;
// The pause menu has been asked for (Escape, the pad chord, the test frame).
extern uint8_t g_quirn_menu_requested;

extern uint8_t quirn_menu_bound;       // the title menu's hooks are installed
extern uint8_t quirn_menu_chord_held;  // the seat-0 pad chord is latched
extern int32_t quirn_aspect;           // display mode last accepted by the title

// Commands name the buttons Up, Down, Left, Right, Select, Start, A, B, X, Y, L, R; this table
// gives each its bit in the pad word.
extern const uint8_t kKbdRemap[12];
// Stick segments 0..7, clockwise from straight up, as pad direction bits.
extern const uint8_t kSegmentToButtons[8];

// ---- events and commands ----

// 1 when the event was a joystick or gamepad event (handled or ignored), else 0. Outside the modal
// loops it then looks at seat 0's pause-menu chord.
int HandleDeviceEvent(const SDL_Event *event);
// A key of the main pump, looked up in the key map; Escape asks for the pause menu instead.
void HandleInput(uint32_t key, uint16_t modifiers, bool pressed);
// The command dispatcher: 1..24 pad buttons of seats 1 and 2, above 24 the hotkeys.
void HandleCommand(uint32_t command, bool pressed);
// Logical button and axis input of a seat.
void HandleGamepadInput(int seat, int button, bool pressed);
void HandleGamepadAxisInput(int seat, int axis, int32_t value);
// Open a device SDL reports and give it a seat.
void OpenOneGamepad(uint32_t deviceId);
void OpenOneJoystick(uint32_t deviceId);
// Frees every seat (joystick id -1) without touching the devices.
void GamepadSeatsReset(void);
// The seat holding a joystick id, or -1.
int GamepadSeatForId(int32_t joystickId);
// Seats the title uses: its pad_seats clamped to 2..8.
int InputSeatCount(void);

// Left-stick position to pad direction bits (0 inside the dead zone).
uint8_t GamepadStickDirections(int32_t x, int32_t y, int32_t deadzone);

// One event of the main pump: device events and the pause-menu chord, Escape, hotkeys, the window
// gestures. False for a quit event: the loop ends ("SDL_QUIT event").
bool HostInputHandleEvent(const SDL_Event *event);
// The keyboard state (indexed by scancode) as the game may read it: a key whose press completed a
// hotkey in HostInputHandleEvent is left out until it is released. The array is the module's own,
// valid until the next call.
const bool *HostInputGameKeyboardState(const bool *keys);
// Forgets which held keys completed a hotkey.
void HostInputForgetHotkeyKeys(void);

// ---- gestures ----

// A pad chord (rewind, in-game launcher).
struct PadGesture {
  uint32_t pad_mask;    // pad bits that must be held
  uint32_t stick_mask;  // held-button bits of seat 0 (0x80 left stick click, 0x100 right)
  uint8_t enabled;
  uint8_t latched;
};
extern PadGesture g_rewind_gesture, g_launcher_gesture;
void PadGestureConfigure(PadGesture *gesture, const char *configured, const char *fallback, const char *tag,
                         const char *setting);
// Number of buttons named, or -1 when a name is unknown.
int PadGestureParse(const char *text, PadGesture *gesture, uint32_t *stickMask, const char *tag,
                    const char *setting);
// True once, in the pass in which every button of the gesture has come to be held.
bool PadGestureFired(PadGesture *gesture);

// ---- the pass of the main loop ----

// Start-up, before the gamepads present are opened: frees every seat and attaches the self-test
// pad when KESTRIX_OVERLAY_SELFTEST_PAD asks for it.
void HostInputStartup(void);
// Shutdown: detaches the self-test pad and forgets the drills' progress.
void HostInputShutdown(void);

// The seat-0 pad chord (Back+Start, or Guide) asks for the pause menu once per holding.
void InputCheckMenuChord(void);
// The developer drills that run before the pause menu (the self-test pad's frames).
void HostInputDrills(void);
// Runs the pause menu when it was asked for: 0 it did not run, 1 it ran and the game resumes (the
// pass ends), 2 the player quit ("Quirn pause menu quit").
int HostPauseMenuStep(void);
// A save-state browser, rewind or launcher request is waiting (a paused loop still serves them).
bool HostInputOverlayRequestPending(void);
// A keyboard direction of seat 1 or 2 overrides that seat's stick.
void HostInputKeysOverrideStick(void);
// The guest input of seats 1 and 2 after the overlays and the release mask, with the seat
// presence bits in bits 30 and 31. False when a modal loop or the launcher request ended the pass.
bool HostInputCompose(uint32_t *guestWord);
// The same, for a loop that calls nothing else at its input step: it first runs the drills, the
// pause menu when asked for (a quit there is queued again as a quit event) and the keyboard's hold
// on the sticks; the caller always goes on to the frame.
uint32_t HostComposeGuestInput(void);
// The pad word of seat 2..7 for the frame: keys, key-map keys, gamepad buttons and stick.
uint16_t HostSeatWord(int seat);

// ---- modal loops and their helpers ----

// Each runs until its overlay closes; false when it did not open.
bool RunSaveStateBrowser(void);
bool RunRewindFilmstrip(void);
// 1 resume, 2 quit.
int RunQuirnPauseMenu(uint32_t frame);
// The filmstrip's key actions; false when the key closed or committed it.
bool RewindKeyDown(int32_t key);
// One step of the self-test pad drill inside a modal loop.
void OverlaySelftestPadTick(uint32_t pump);

int32_t QuirnGetAspect(void);
bool QuirnSetAspect(int32_t mode);
// The title menu's answer for a pointer position in window coordinates.
int QuirnMenuPointer(float x, float y, int press);

// ---- the machine operations commands and scripts reach ----

// A table so that tests can watch the calls; the defaults are the runtime library's.
struct InputMachineOps {
  int (*save_load)(int save, int slot);  // 1 saves, any other value loads
  void (*reset)(int flags);
};
const InputMachineOps *InputMachine(void);
// Null puts the runtime library's operations back.
void InputSetMachineOps(const InputMachineOps *ops);
