// diag/framedump.cpp: nothing arms frame dumps yet, so the callback stays null.
#include "diag/framedump.h"

FrameDumpCallback *g_framedump_callback = nullptr;
