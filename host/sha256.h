// host/sha256.h: SHA-256 (FIPS 180-4) over byte buffers
#pragma once
#include <cstddef>
#include <cstdint>

// Digest of length bytes at data into out (32 bytes); returns out. data may be null when length is 0.
uint8_t *sha256_compute(const void *data, size_t length, uint8_t out[32]);

// The digest as 64 lower-case hex digits and a NUL.
void sha256_hex(const uint8_t digest[32], char out[65]);
