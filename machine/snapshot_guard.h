// machine/snapshot_guard.h: the identity envelope around a snapshot blob: "RSGUARD" 0x01, the
// payload length (64-bit), the title's identity text in a zero-padded 32-byte field, the payload,
// and a CRC-32 over everything before it. A blob with the envelope loads only into a title with
// the same identity; a title that names an identity loads no blob without one.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr size_t kSnapshotGuardHeaderBytes = 48;
inline constexpr size_t kSnapshotGuardOverhead = 52;  // header and the trailing CRC-32

// The identity envelope: "RSGUARD" 0x01, payload length, 32-byte identity, payload, CRC-32.
bool snes_snapshot_guard_identity_valid(const char *identity);
size_t snes_snapshot_guard_finish(uint8_t *buffer, size_t capacity, size_t payloadLength,
                                  const char *identity);
bool snes_snapshot_guard_open(const uint8_t *buffer, size_t length, const char *identity,
                              const uint8_t **payload, size_t *payloadLength);
