// machine/machine_hooks.cpp: see machine_hooks.h.
#include "machine/machine_hooks.h"

// Zeroed at static start-up, so every slot starts empty.
SnesMachineHooks g_machine_hooks;
FrameDumpCallback *g_framedump_callback = nullptr;
