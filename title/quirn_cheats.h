// title/quirn_cheats.h: the four cheats of the collection's games ("Unlimited lives", "Freeze
// timer", "Refill hearts", "Star power"), kept per game and applied after every guest frame by
// writing the running game's own work-RAM counters while its scene gives them their meaning.
#pragma once
#include <cstdint>

// Cheat kinds, in the order of the menu's rows.
enum { kQuirnCheatLives = 0, kQuirnCheatTimer = 1, kQuirnCheatHearts = 2, kQuirnCheatStar = 3 };

// Whether the kind applies to the running game and scene now (the expected cartridge dump, save-RAM
// byte 0x1FF2 clear, a game that has the cheat, a scene where its counters mean what it expects).
bool quirn_cheats_supported(int kind);
// The kind's flag for the running game; false while it does not apply.
bool quirn_cheats_get(int kind);
// Stores the flag for the running game while the kind applies; otherwise does nothing.
void quirn_cheats_set(int kind, bool on);
// Writes the counters of the running game's switched-on cheats (after each guest frame).
void quirn_cheats_after_frame(void);
// Clears every flag and forgets the ROM check (title reset).
void quirn_cheats_reset(void);
