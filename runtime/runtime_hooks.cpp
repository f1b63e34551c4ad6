// runtime/runtime_hooks.cpp: see runtime_hooks.h.
#include "runtime/runtime_hooks.h"

RuntimeHooks g_runtime_hooks;
