// SHA-256 and SHA-1 on the published test vectors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/sha1.h"
#include "host/sha256.h"

// Checks the SHA-256 and SHA-1 routines against fixed message and digest pairs. Each ShaCase pairs
// a message with its expected lowercase hex digests, and shaCases rebuilds that list on every
// call. Each test hashes into raw digest arrays, converts them to hex text and compares that text.
// Besides the plain cases, the tests cover a message starting at odd offsets and a null pointer
// with zero length.
struct ShaCase {
  const char *name;
  std::string message;
  const char *sha256;
  const char *sha1;
};

static std::vector<ShaCase> shaCases() {
  return {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // 56 bytes: the length field no longer fits the last block, so padding takes a second one.
      {"448-bit message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"896-bit message",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {"a million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
}

// The hex buffers hold two characters per digest byte plus a terminator, so 32 bytes need 65 and
// 20 bytes need 41.
TEST(Sha, StandardVectors) {
  for (const ShaCase &c : shaCases()) {
    SCOPED_TRACE(c.name);
    uint8_t d256[32], d1[20];
    char hex256[65], hex1[41];
    // sha256_compute must hand back the digest buffer it was given; UnalignedInput and
    // NullDataWithZeroLength chain on that return value.
    EXPECT_EQ(sha256_compute(c.message.data(), c.message.size(), d256), d256);
    sha256_hex(d256, hex256);
    EXPECT_STREQ(hex256, c.sha256);
    snes_sha1_compute(c.message.data(), c.message.size(), d1);
    snes_sha1_hex(d1, hex1);
    EXPECT_STREQ(hex1, c.sha1);
  }
}

// Blocks are read in place, so the digest must not depend on where the message starts.
TEST(Sha, UnalignedInput) {
  // The 112-byte message shifted by up to 7 bytes ends by byte 119, well inside the 208-byte
  // buffer.
  std::vector<char> buf(8 + 200);
  const std::string msg = shaCases()[3].message;
  for (size_t shift = 0; shift < 8; shift++) {
    SCOPED_TRACE(shift);
    // Bytes before the shift keep earlier contents, but only msg.size() bytes from the shifted
    // start are hashed.
    std::copy(msg.begin(), msg.end(), buf.begin() + shift);
    uint8_t d256[32], d1[20];
    char hex256[65], hex1[41];
    sha256_hex(sha256_compute(buf.data() + shift, msg.size(), d256), hex256);
    snes_sha1_compute(buf.data() + shift, msg.size(), d1);
    snes_sha1_hex(d1, hex1);
    EXPECT_STREQ(hex256, shaCases()[3].sha256);
    EXPECT_STREQ(hex1, shaCases()[3].sha1);
  }
}

// A null pointer with zero length must hash as the empty message, case 0.
TEST(Sha, NullDataWithZeroLength) {
  uint8_t d256[32], d1[20];
  char hex256[65], hex1[41];
  sha256_hex(sha256_compute(nullptr, 0, d256), hex256);
  snes_sha1_compute(nullptr, 0, d1);
  snes_sha1_hex(d1, hex1);
  EXPECT_STREQ(hex256, shaCases()[0].sha256);
  EXPECT_STREQ(hex1, shaCases()[0].sha1);
}
