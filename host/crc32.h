// host/crc32.h: the reflected CRC-32 of polynomial 0xEDB88320 (IEEE 802.3)
#pragma once
#include <cstddef>
#include <cstdint>

// Continues the CRC register over more bytes, without the initial and final inversion, so that
// chained calls over pieces equal one call over the whole.
uint32_t crc32_update(uint32_t crc, const void *data, size_t length);

// The standard CRC-32: ~crc32_update(0xFFFFFFFF, data, length).
uint32_t crc32_compute(const void *data, size_t length);
