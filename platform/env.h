// platform/env.h: reading the process environment.
#pragma once

// The variable's value, or null when it is unset or empty (an empty value counts as unset).
const char *platform_getenv(const char *name);
// True when the variable is set, non-empty and does not begin with '0' ("1", "yes", "on" all
// switch it on; "0" and "" leave it off).
bool platform_env_switch(const char *name);
