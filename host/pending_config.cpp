// temporary until host start-up lands
#include <cstdio>
#include <cstdlib>

#include "host/util.h"

void Die(const char *message) {
  fprintf(stderr, "Error: %s\n", message);
  exit(1);
}
