// host/sha1.cpp: SHA-1 with whole 64-byte blocks read in place and only the last one or two blocks
// padded on the stack.
#include "host/sha1.h"

#include <cstring>

#include "host/hash_blocks.h"

static inline uint32_t s_rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

static void s_block(uint32_t *h, const uint8_t *p) {
  uint32_t w[80];
  for (int i = 0; i < 16; i++)
    w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 |
           (uint32_t)p[4 * i + 3];
  for (int i = 16; i < 80; i++) w[i] = s_rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  // The four rounds of twenty steps differ only in their function and constant.
  auto step = [&](uint32_t f, uint32_t k, uint32_t wi) {
    uint32_t t = s_rotl(a, 5) + f + e + k + wi;
    e = d;
    d = c;
    c = s_rotl(b, 30);
    b = a;
    a = t;
  };
  for (int i = 0; i < 20; i++) step((b & c) | (~b & d), 0x5a827999, w[i]);
  for (int i = 20; i < 40; i++) step(b ^ c ^ d, 0x6ed9eba1, w[i]);
  for (int i = 40; i < 60; i++) step((b & c) | (b & d) | (c & d), 0x8f1bbcdc, w[i]);
  for (int i = 60; i < 80; i++) step(b ^ c ^ d, 0xca62c1d6, w[i]);
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

void snes_sha1_compute(const void *data, size_t length, uint8_t out[20]) {
  uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  hash_blocks_be(h, data, length, s_block, out);
}

void snes_sha1_hex(const uint8_t digest[20], char out[41]) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 20; i++) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 15];
  }
  out[40] = 0;
}
