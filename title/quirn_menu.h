// title/quirn_menu.h: the title's pause menu as the host drives it: a panel drawn over the frozen
// picture, fed with SDL events, pointer positions and abstract navigation steps, and the title's
// own controller and mouse bindings of seats 0 and 1.
#pragma once
#include <cstdint>

union SDL_Event;
struct SDL_Window;

// Filled once by the host before the menu is first used; any hook may be null.
struct QuirnMenuHooks {
  int32_t (*get_aspect)(void);          // 0 "Fit Device", 1 "Original 4:3", 2 "32:9 Ultrawide"
  bool (*set_aspect)(int32_t mode);     // true when the mode was accepted
  bool (*cheats_supported)(int cheat);
  bool (*cheats_get)(int cheat);
  void (*cheats_set)(int cheat, bool on);
  const char *bindings_path;            // "quirn-controller.ini"
};

// Copies the record (null clears it) and loads the controller bindings.
int quirn_menu_init(const QuirnMenuHooks *hooks);
// Back to the first page, nothing captured.
void quirn_menu_open(void);
// The page (0..6), the selected row and the status text (null for none), for the host's drills.
void quirn_menu_state(int *page, int *row, const char **status);
// Non-zero while the menu waits for a key, button or mouse binding.
int quirn_menu_is_capturing(void);
// Non-zero while a mouse button press is a binding (capturing on a keyboard & mouse page); while
// capturing a controller button a click still reaches the menu's pointer.
int quirn_menu_captures_mouse(void);
// 0 stay, 1 resume, 2 quit.
int quirn_menu_event(const SDL_Event *event, SDL_Window *window);
// Navigation without an event: 0 up, 1 down, 2 left, 3 right, 4 confirm, 5 back. Same results.
int quirn_menu_input(int kind);
// Darkens the 0x00RRGGBB frame and draws the panel over it.
void quirn_menu_draw(uint32_t *pixels, int32_t pitch, int32_t width, int32_t height);
// A pointer at (u, v) in 0..1 of the panel: hover, and with press the row's select. Same results.
int quirn_menu_pointer(float u, float v, int press);
// A pointer position in frame pixels; press 0 only moves the hover. Same results.
int quirn_menu_pointer_frame(float x, float y, int32_t frameWidth, int32_t frameHeight, int press);
// The pad bits of seat 0 or 1 from its held gamepad buttons (the given bits when not customised).
uint32_t quirn_menu_pad_remap(int seat, uint32_t heldButtons, uint32_t padBits);
// Pad bits bound to the held mouse buttons of seat 0 or 1.
uint32_t quirn_menu_mouse_mask(int seat, uint32_t mouseButtons);

// The title's settings the host hands to the menu through QuirnMenuHooks.
// Display mode flags (mode 0 sets fit_device, mode 2 force_32_9); non-zero when accepted.
int quirn_display_configure(int fitDevice, int force32x9);
bool quirn_cheats_supported(int cheat);
bool quirn_cheats_get(int cheat);
void quirn_cheats_set(int cheat, bool on);
