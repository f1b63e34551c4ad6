// host/hash_blocks.h: the message framing that SHA-1 and SHA-256 share: whole 64-byte blocks read
// in place, the tail padded with the 0x80 marker and the 64-bit big-endian bit length (one block
// when the tail is at most 55 bytes, two otherwise), and the state words written big-endian.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

template <size_t N>
inline void hash_blocks_be(uint32_t (&h)[N], const void *data, size_t length,
                           void (*block)(uint32_t *, const uint8_t *), uint8_t *out) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  size_t whole = length & ~(size_t)63;
  for (size_t off = 0; off < whole; off += 64) block(h, p + off);

  uint8_t pad[128] = {};
  size_t tail = length - whole;
  if (tail) memcpy(pad, p + whole, tail);
  pad[tail] = 0x80;
  size_t padLen = tail < 56 ? 64 : 128;
  uint64_t bits = (uint64_t)length * 8;
  for (int i = 0; i < 8; i++) pad[padLen - 1 - i] = (uint8_t)(bits >> (8 * i));
  block(h, pad);
  if (padLen == 128) block(h, pad + 64);

  for (size_t i = 0; i < N; i++) {
    out[4 * i] = (uint8_t)(h[i] >> 24);
    out[4 * i + 1] = (uint8_t)(h[i] >> 16);
    out[4 * i + 2] = (uint8_t)(h[i] >> 8);
    out[4 * i + 3] = (uint8_t)h[i];
  }
}
