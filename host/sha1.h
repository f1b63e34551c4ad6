// host/sha1.h: SHA-1 (FIPS 180-4) over byte buffers
#pragma once
#include <cstddef>
#include <cstdint>

// Digest of length bytes at data into out (20 bytes). data may be null when length is 0.
void snes_sha1_compute(const void *data, size_t length, uint8_t out[20]);

// The digest as 40 lower-case hex digits and a NUL.
void snes_sha1_hex(const uint8_t digest[20], char out[41]);
