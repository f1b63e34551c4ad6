// platform/env.cpp
#include "platform/env.h"

#include <cstdlib>

const char *platform_getenv(const char *name) {
  if (!name) return nullptr;
  const char *value = getenv(name);
  return value && value[0] ? value : nullptr;
}

bool platform_env_switch(const char *name) {
  const char *value = platform_getenv(name);
  return value && value[0] != '0';
}
