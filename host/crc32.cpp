// host/crc32.cpp: CRC-32 by slicing by 8 (eight bytes per step through eight 1 KiB tables, the tail
// byte by byte through the first).
#include "host/crc32.h"

#include <array>

using Crc32Slices = std::array<std::array<uint32_t, 256>, 8>;

static constexpr Crc32Slices s_makeSlices() {
  Crc32Slices t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  // Table k advances a byte followed by k zero bytes.
  for (int k = 1; k < 8; k++)
    for (uint32_t i = 0; i < 256; i++) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

static constexpr Crc32Slices s_slices = s_makeSlices();

uint32_t crc32_update(uint32_t crc, const void *data, size_t length) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (length >= 8) {
    // Bytes are combined explicitly, so the result does not depend on alignment or byte order.
    uint32_t lo = crc ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
    crc = s_slices[7][lo & 0xFF] ^ s_slices[6][(lo >> 8) & 0xFF] ^ s_slices[5][(lo >> 16) & 0xFF] ^
          s_slices[4][lo >> 24] ^ s_slices[3][p[4]] ^ s_slices[2][p[5]] ^ s_slices[1][p[6]] ^
          s_slices[0][p[7]];
    p += 8;
    length -= 8;
  }
  while (length--) crc = (crc >> 8) ^ s_slices[0][(crc ^ *p++) & 0xFF];
  return crc;
}

uint32_t crc32_compute(const void *data, size_t length) {
  return ~crc32_update(0xFFFFFFFFu, data, length);
}
