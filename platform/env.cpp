// platform/env.cpp
#include "platform/env.h"

#include <cstdio>
#include <cstdlib>

const char *platform_getenv(const char *name) {
  if (!name) return nullptr;
  const char *value = getenv(name);
  // Empty values are folded into null, so callers only test for null.
  return value && value[0] ? value : nullptr;
}

bool platform_env_switch(const char *name) {
  const char *value = platform_getenv(name);
  // Only the first character matters: "0" and "00" are off, any other set value is on.
  return value && value[0] != '0';
}

bool platform_user_dir(PlatformUserDir kind, char *out, size_t capacity) {
  if (!out || !capacity) return false;
  out[0] = 0;
  const char *base = platform_getenv(kind == kUserDirConfig ? "XDG_CONFIG_HOME" : "XDG_DATA_HOME");
  int n;
  if (base && base[0] == '/') {
    n = snprintf(out, capacity, "%s", base);
  } else {
    const char *home = platform_getenv("HOME");
    if (!home || home[0] != '/') return false;
    n = snprintf(out, capacity, "%s/%s", home, kind == kUserDirConfig ? ".config" : ".local/share");
  }
  // snprintf returns the length it would have written, so n >= capacity means the text was cut and
  // is cleared; after this, trailing slashes are stripped but one character is kept, so "/" stays
  // "/" and "/home/u/" becomes "/home/u".
  if (n < 0 || (size_t)n >= capacity) {
    out[0] = 0;
    return false;
  }
  while (n > 1 && out[n - 1] == '/') out[--n] = 0;
  return true;
}
