// features/snes_savestate_menu.h: the save-state browser: twelve numbered slots and the quick slot
// with a 128 x 112 thumbnail (a ".thumb" file beside each slot file) and the time of each saved
// state, drawn into a 512 x 448 panel and driven by pad and keyboard while the guest is frozen.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kStateSlots = 13;      // 0..11 numbered, 12 the quick slot
constexpr int kStateQuickSlot = 12;
constexpr int kStateThumbW = 128;
constexpr int kStateThumbH = 112;
constexpr int kStatePanelW = 512;
constexpr int kStatePanelH = 448;
// The ".thumb" file: "STHB", width, height (little-endian 32-bit), then the ARGB pixels.
constexpr uint32_t kStateThumbFileBytes = 12 + kStateThumbW * kStateThumbH * 4;
static_assert(kStateThumbFileBytes == 57356, "the thumbnail file's size");

// The host's composer of a thumbnail picture of the current frame (ARGB); non-zero on success.
typedef int SnesStateThumbnailCompose(uint32_t *dst, int32_t capacity, int32_t *width, int32_t *height);
void snes_savestate_menu_set_compose(SnesStateThumbnailCompose *compose);
// Opens on the poll where Select+R (0x804) become held together while closed; 1 when it opened.
int snes_savestate_menu_poll_open(uint32_t padWord);
int snes_savestate_menu_is_open(void);
void snes_savestate_menu_close(void);
// Buttons held when the browser closed are hidden from the guest until released.
uint32_t snes_savestate_menu_filter_guest_input(uint32_t padWord);
// Pad navigation: Down/Up with repeat (350 ms, then 90 ms), A loads, X saves, B or Select+R close.
void snes_savestate_menu_poll_nav(uint32_t padWord, uint64_t milliseconds);
// Keys (SDL keycodes): Escape/Backspace close; 1..9, 0, '-', '=' pick slots 1..12, q the quick slot.
void snes_savestate_menu_handle_key(int32_t key, int repeat);
// The latest guest picture (0x00RRGGBB, rows width pixels apart) for the next save's thumbnail.
void snes_savestate_menu_note_frame(const uint32_t *pixels, int32_t width, int32_t height);
// While open: the panel (ARGB) and 1; else null, zero sizes and 0.
int snes_savestate_menu_overlay_image(const uint32_t **pixels, int32_t *width, int32_t *height);
int snes_savestate_menu_selected(void);
// Writes the live thumbnail for a slot saved elsewhere and rereads every thumbnail.
void snes_savestate_menu_note_slot_saved(int slot);
// A 4:3 rectangle centred in width x height (all zeros for sizes of 0 or less).
void snes_savestate_menu_viewport(int32_t width, int32_t height, int32_t *x, int32_t *y, int32_t *w, int32_t *h);
// The status line (empty for none).
const char *snes_savestate_menu_status(void);

// A shared session's browser (no session ever runs in this system).
void snes_savestate_menu_netplay_show(void);
void snes_savestate_menu_netplay_hide(void);
void snes_savestate_menu_netplay_cursor(int slot);
void snes_savestate_menu_netplay_status(const char *format, int slot);
int snes_savestate_menu_netplay_write_slot(int slot);

// The ".thumb" path of a slot into out (false when the slot path or the name does not fit).
bool snes_savestate_thumb_path(int slot, char *out, size_t capacity);
// Writes / reads a 128 x 112 thumbnail file; the read fails for any short, foreign or odd-sized file.
bool snes_savestate_thumb_write(const char *path, const uint32_t *pixels);
bool snes_savestate_thumb_read(const char *path, uint32_t *pixels);
