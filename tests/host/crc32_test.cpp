// CRC-32 (reflected, polynomial 0xEDB88320) against the check value and a bitwise reference.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/crc32.h"

// One bit at a time, straight from the polynomial.
static uint32_t referenceUpdate(uint32_t crc, const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; i++) {
    crc ^= p[i];
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
  }
  return crc;
}

static std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x12345678;
  for (uint8_t &b : v) {
    x = x * 1103515245u + 12345u;
    b = (uint8_t)(x >> 16);
  }
  return v;
}

TEST(Crc32, CheckValues) {
  struct Case { const char *text; const char *hex; };
  static const Case kCases[] = {
      {"123456789", "CBF43926"},
      {"abc", "352441C2"},
      {"", "00000000"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.text);
    char hex[9];
    snprintf(hex, sizeof hex, "%08X", (unsigned)crc32_compute(c.text, strlen(c.text)));
    EXPECT_STREQ(hex, c.hex);
  }
}

// Slicing by 8 handles eight bytes per step and the tail separately: every length from 0 to 130 at
// every start alignment covers both paths and their seam.
TEST(Crc32, EveryLengthAndAlignmentMatchesBitwiseReference) {
  std::vector<uint8_t> data = pattern(130 + 8);
  for (size_t align = 0; align < 8; align++) {
    for (size_t len = 0; len <= 130; len++) {
      const uint8_t *p = data.data() + align;
      ASSERT_EQ(crc32_compute(p, len), ~referenceUpdate(0xFFFFFFFFu, p, len))
          << "len " << len << " align " << align;
      ASSERT_EQ(crc32_update(0x5A5A1234u, p, len), referenceUpdate(0x5A5A1234u, p, len))
          << "len " << len << " align " << align;
    }
  }
}

TEST(Crc32, ChainedUpdatesEqualOneCall) {
  std::vector<uint8_t> data = pattern(130);
  uint32_t whole = crc32_update(0xFFFFFFFFu, data.data(), data.size());
  for (size_t a = 0; a <= data.size(); a++) {
    for (size_t b = a; b <= data.size(); b += 7) {
      uint32_t crc = crc32_update(0xFFFFFFFFu, data.data(), a);
      crc = crc32_update(crc, data.data() + a, b - a);
      crc = crc32_update(crc, data.data() + b, data.size() - b);
      ASSERT_EQ(crc, whole) << "split at " << a << " and " << b;
    }
  }
  EXPECT_EQ(~whole, crc32_compute(data.data(), data.size()));
}
