// platform/env.h: reading the process environment.
#pragma once
#include <cstddef>

// The variable's value, or null when it is unset or empty (an empty value counts as unset).
const char *platform_getenv(const char *name);
// True when the variable is set, non-empty and does not begin with '0' ("1", "yes", "on" all
// switch it on; "0" and "" leave it off).
bool platform_env_switch(const char *name);

// The user's base directories: settings in $XDG_CONFIG_HOME (default ~/.config), data in
// $XDG_DATA_HOME (default ~/.local/share). A value that is not an absolute path is ignored, as the
// base-directory convention asks. The result has no trailing slash; false (and an empty text) when
// neither the variable nor HOME gives one, or it does not fit.
enum PlatformUserDir { kUserDirConfig, kUserDirData };
bool platform_user_dir(PlatformUserDir kind, char *out, size_t capacity);
