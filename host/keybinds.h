// host/keybinds.h: the keyboard bindings of the twelve console-controller buttons of each of the
// eight pad seats, kept in "keybinds.ini" apart from the host's shortcuts. Keys are stored as SDL
// scancodes, so a binding follows the key's position rather than its label.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kKeybindPlayers = 8;
constexpr int kKeybindButtons = 12;

// Player numbers are 1 to 8 (anything outside 2 to 8 means player 1); slots are 0 to 11 in the
// order a, b, x, y, l, r, start, select, up, down, left, right.

// Points the file at "keybinds.ini" in the executable's directory and loads it (writing it with
// the defaults when it does not exist). The program path is only a fallback for finding that
// directory when the executable's own path cannot be determined.
void keybinds_init(const char *program_path);
// The same with the file's full path given (at most 511 bytes; longer paths fall back to
// "keybinds.ini" in the working directory).
void keybinds_init_at(const char *ini_path);
// Where keybinds_init looks: the executable's directory, else the directory of an absolute
// program path, else the working directory. Pure apart from reading the executable's path.
void keybinds_choose_path(const char *exe_dir, const char *program_path, char *out, size_t capacity);

// The pad word (bit 0 b, 1 y, 2 select, 3 start, 4 up, 5 down, 6 left, 7 right, 8 a, 9 x, 10 l,
// 11 r) from SDL's keyboard state array (indexed by scancode); 0 for a null state.
uint16_t keybinds_read_player_runner(const bool *keyboard_state, int player);
// The same twelve keys packed in the reverse bit order (bit 0 r ... bit 11 b).
uint16_t keybinds_read_player(const bool *keyboard_state, int player);

uint32_t keybinds_get_button(int player, int slot);
void keybinds_set_button(int player, int slot, uint32_t scancode);
// Writes the file with the current bindings; false when it could not be stored.
bool keybinds_save();

const uint32_t (*keybinds_get())[kKeybindButtons];
int keybinds_button_count();
const char *keybinds_button_name(int slot);
void keybinds_reset_player(int player);
// The file's path as chosen by the last init ("keybinds.ini" before any).
const char *keybinds_path();

// Removes leading and trailing white space in place; returns text.
char *trim(char *text);
