// temporary until the pause menu lands
// title/quirn_menu_pending.cpp: the least pause menu: opening it queues one event so that the
// host's menu loop asks it at once, and it answers "resume" to every event; it draws nothing and
// keeps no bindings of its own, so the host's gamepad map and no mouse buttons drive the seats.
#include <SDL3/SDL.h>

#include "title/quirn_menu.h"

int quirn_menu_init(const QuirnMenuHooks *) { return 1; }

void quirn_menu_open(void) {
  SDL_Event ev;
  SDL_zero(ev);
  ev.type = SDL_EVENT_USER;
  SDL_PushEvent(&ev);
}

int quirn_menu_is_capturing(void) { return 0; }
int quirn_menu_event(const SDL_Event *, SDL_Window *) { return 1; }
int quirn_menu_input(int) { return 1; }
void quirn_menu_draw(uint32_t *, int32_t, int32_t, int32_t) {}
int quirn_menu_pointer_frame(float, float, int32_t, int32_t, int) { return 0; }
uint32_t quirn_menu_pad_remap(int, uint32_t, uint32_t padBits) { return padBits; }
uint32_t quirn_menu_mouse_mask(int, uint32_t) { return 0; }
