// temporary until the display modes land
// title/pending_input.cpp: the pause menu's display hook into the title's settings: every display
// mode is accepted (and changes nothing yet).
#include "title/quirn_menu.h"

int quirn_display_configure(int, int) { return 1; }
