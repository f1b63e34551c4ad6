// temporary until the display modes and the cheats land
// title/pending_input.cpp: the pause menu's hooks into the title's settings: every display mode is
// accepted (and changes nothing yet), and no cheat applies.
#include "title/quirn_menu.h"

int quirn_display_configure(int, int) { return 1; }
bool quirn_cheats_supported(int) { return false; }
bool quirn_cheats_get(int) { return false; }
void quirn_cheats_set(int, bool) {}
