// features/snes_runahead.cpp: run-ahead cannot be switched on yet, so it is never active.
#include "features/snes_runahead.h"

bool snes_runahead_active(void) { return false; }
