// machine/snapshot_guard.cpp: see snapshot_guard.h.
#include "machine/snapshot_guard.h"

#include <cstring>

static const uint8_t kGuardMagic[8] = {'R', 'S', 'G', 'U', 'A', 'R', 'D', 0x01};

static uint32_t get32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++)
    p[i] = (uint8_t)(v >> (8 * i));
}
static uint64_t get64(const uint8_t *p) { return (uint64_t)get32(p) | (uint64_t)get32(p + 4) << 32; }
static void put64(uint8_t *p, uint64_t v) {
  put32(p, (uint32_t)v);
  put32(p + 4, (uint32_t)(v >> 32));
}

// The standard CRC-32 (reflected, polynomial $EDB88320).
static uint32_t crc32_of(const uint8_t *data, size_t length) {
  static uint32_t table[256];
  static bool built;
  if (!built) {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    built = true;
  }
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; i++)
    c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

bool snes_snapshot_guard_identity_valid(const char *identity) {
  if (!identity)
    return false;
  // strnlen stops at 32, so an identity of 32 or more characters reads as 32 and is refused; at
  // most 31 characters leaves at least one zero byte in the 32-byte field.
  size_t n = strnlen(identity, 32);
  return n >= 1 && n <= 31;
}

size_t snes_snapshot_guard_finish(uint8_t *buffer, size_t capacity, size_t payloadLength,
                                  const char *identity) {
  // Refusing payload lengths within 52 of SIZE_MAX keeps the total from wrapping.
  if (!snes_snapshot_guard_identity_valid(identity) || payloadLength > SIZE_MAX - kSnapshotGuardOverhead)
    return 0;
  size_t total = payloadLength + kSnapshotGuardOverhead;
  // A null buffer asks only for the size the envelope needs.
  if (!buffer)
    return total;
  if (capacity < total)
    return 0;
  // The payload must already sit at offset 48; this writes only the magic, the length at 8, the
  // zero-padded identity at 16, and the CRC after the payload.
  memcpy(buffer, kGuardMagic, 8);
  put64(buffer + 8, payloadLength);
  memset(buffer + 16, 0, 32);
  memcpy(buffer + 16, identity, strlen(identity));
  put32(buffer + kSnapshotGuardHeaderBytes + payloadLength,
        crc32_of(buffer, kSnapshotGuardHeaderBytes + payloadLength));
  return total;
}

bool snes_snapshot_guard_open(const uint8_t *buffer, size_t length, const char *identity,
                              const uint8_t **payload, size_t *payloadLength) {
  if (!buffer || !payload || !payloadLength)
    return false;
  // A blob is treated as enveloped only when its first eight bytes match the magic.
  if (length > 7 && memcmp(buffer, kGuardMagic, 8) == 0) {
    // 51 bytes or fewer cannot hold the 48-byte header and the 4-byte CRC, even with an empty
    // payload.
    if (!snes_snapshot_guard_identity_valid(identity) || length <= 51)
      return false;
    uint64_t stored = get64(buffer + 8);
    // The length must match exactly: a 100-byte blob needs a stored 48. Testing stored against
    // length first keeps the addition from overflowing.
    if (stored > length || stored + kSnapshotGuardOverhead != length)
      return false;
    // The identity is padded the same way as on save, so any stray byte after the text fails the
    // match.
    uint8_t field[32] = {0};
    memcpy(field, identity, strlen(identity));
    if (memcmp(buffer + 16, field, 32) != 0)
      return false;
    if (get32(buffer + kSnapshotGuardHeaderBytes + stored) !=
        crc32_of(buffer, kSnapshotGuardHeaderBytes + stored))
      return false;
    *payload = buffer + kSnapshotGuardHeaderBytes;
    *payloadLength = (size_t)stored;
    return true;
  }
  // A blob without the magic is taken whole as the payload.
  if (identity)
    return false;  // the title expects its identity on every blob
  *payload = buffer;
  *payloadLength = length;
  return true;
}
