#include "machine/msu1.h"

bool msu1_enabled(void) {
  return false;
}

uint8_t msu1_read(uint16_t) {
  return 0;
}

void msu1_write(uint16_t, uint8_t) {}

void msu1_mix(int16_t *, int32_t) {}
