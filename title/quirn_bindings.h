// title/quirn_bindings.h: the title's own controller and mouse bindings of console seats 0 and 1,
// kept in "quirn-controller.ini", and the remapping of the host's gamepad and mouse state into
// console pad words. Keyboard keys are the host's key bindings, not these.
#pragma once
#include <cstdint>

// Rows in console-button order: A, B, X, Y, L, R, Start, Select, Up, Down, Left, Right.
constexpr int kQuirnBindRows = 12;
// Pad codes: SDL gamepad buttons 0..14, then 15 the left trigger and 16 the right trigger. Code 5
// (Guide) never becomes a binding.
constexpr int kQuirnPadCodes = 17;
constexpr int kQuirnPadGuide = 5;
constexpr int kQuirnPathMax = 1024;  // the path, terminator included

extern const int32_t default_pad[kQuirnBindRows];
// The pad word bit of each row (B 0, Y 1, Select 2, Start 3, Up 4, Down 5, Left 6, Right 7, A 8,
// X 9, L 10, R 11).
extern const uint8_t kQuirnRowPadBit[kQuirnBindRows];

// Sets the file's path; null, empty or too long (1024 characters or more) means no file.
void quirn_bindings_set_path(const char *path);
const char *quirn_bindings_path(void);

// Defaults for both seats, then the file when there is a path. 1 when a file was read.
int load_pad_bindings(void);
// Writes the file through "<path>.tmp" and an atomic replace; false without a path or on failure.
bool save_pad_bindings(void);

int32_t quirn_bindings_pad_code(int seat, int row);
bool quirn_bindings_custom(int seat);
// The mouse button (1..5) bound to the row, 0 for none.
int32_t quirn_bindings_mouse(int seat, int row);
// The row takes the pad code; another row of the seat holding it takes the row's old code. The
// seat becomes customised.
void quirn_bindings_bind_pad(int seat, int row, int32_t code);
// The button leaves every row of both seats, then belongs to this row.
void quirn_bindings_bind_mouse(int seat, int row, int32_t button);
void quirn_bindings_clear_mouse(int seat, int row);
