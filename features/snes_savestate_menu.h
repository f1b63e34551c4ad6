// features/snes_savestate_menu.h: the save-state browser: slots with thumbnails, opened by a pad
// chord or a hotkey, driven by pad and keyboard while the guest is frozen.
#pragma once
#include <cstdint>

// The hook that composes a slot thumbnail (ARGB) of the current picture; non-zero on success.
typedef int SnesStateThumbnailCompose(uint32_t *dst, int32_t capacity, int32_t *width, int32_t *height);
void snes_savestate_menu_set_compose(SnesStateThumbnailCompose *compose);
// Non-zero when it opened on a new press of Select+R (0x804) while it was closed.
int snes_savestate_menu_poll_open(uint32_t padWord);
int snes_savestate_menu_is_open(void);
void snes_savestate_menu_close(void);
// The word without the buttons still held from the browser's own use.
uint32_t snes_savestate_menu_filter_guest_input(uint32_t padWord);
// Navigation with auto-repeat; X saves, A loads, B closes.
void snes_savestate_menu_poll_nav(uint32_t padWord, uint64_t milliseconds);
void snes_savestate_menu_handle_key(int32_t key, int repeat);
// The picture (0x00RRGGBB) for the next save's thumbnail.
void snes_savestate_menu_note_frame(const uint32_t *pixels, int32_t width, int32_t height);
// Non-zero with the browser panel image (ARGB) while open.
int snes_savestate_menu_overlay_image(const uint32_t **pixels, int32_t *width, int32_t *height);
