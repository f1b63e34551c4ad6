// tests/support/fnv64.h: FNV-1a over bytes, 64 bits, for comparing machine states and outputs by
// their hashes.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint64_t kFnv64Basis = 0xCBF29CE484222325ull;

// Continues the hash h over n bytes.
inline uint64_t fnv64(uint64_t h, const void *data, size_t n) {
  const uint8_t *p = (const uint8_t *)data;
  for (size_t i = 0; i < n; i++)
    h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}
