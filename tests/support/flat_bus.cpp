// tests/support/flat_bus.cpp: the flat test bus. Word callbacks read and write the two byte
// addresses the core gives them, so a wrong high address shows in memory as well as in the log.
#include "support/flat_bus.h"

#include <cstdio>

// kNames follows the order of the BusKind values. Byte accesses print 2 hex digits and word
// accesses print 4; for example, {WriteWord, $7E0010, $1234} prints "W16 $7E0010=$1234".
std::string bus_access_text(const BusAccess &a) {
  static const char *const kNames[] = {"r", "w", "R16", "W16", "W16rev"};
  char buf[64];
  snprintf(buf, sizeof buf, "%s $%06X=$%0*X", kNames[(int)a.kind], a.address,
           a.kind == BusKind::Read || a.kind == BusKind::Write ? 2 : 4, a.value);
  return buf;
}

// Kept out of line so that the byte callbacks stay cheap when the log is off (benchmarks).
__attribute__((noinline)) static void logAccess(FlatBus *bus, BusKind kind, uint32_t a,
                                                uint16_t v) {
  bus->log.push_back({kind, a, v});
}

static uint8_t busRead8(void *ctx, uint32_t a) {
  FlatBus *bus = static_cast<FlatBus *>(ctx);
  // The address is masked to 24 bits, so any address the core passes wraps into the 16 MiB buffer.
  a &= 0xFFFFFF;
  uint8_t v = bus->mem[a];
  if (bus->logging) logAccess(bus, BusKind::Read, a, v);
  return v;
}

static void busWrite8(void *ctx, uint32_t a, uint8_t v) {
  FlatBus *bus = static_cast<FlatBus *>(ctx);
  a &= 0xFFFFFF;
  bus->mem[a] = v;
  if (bus->logging) logAccess(bus, BusKind::Write, a, v);
}

static bool busRead16(void *ctx, uint32_t lo, uint32_t hi, uint16_t *out) {
  FlatBus *bus = static_cast<FlatBus *>(ctx);
  // Declining happens before memory or the log is touched, so only the byte accesses that follow
  // show up.
  if (bus->declineWords) return false;
  lo &= 0xFFFFFF;
  hi &= 0xFFFFFF;
  *out = (uint16_t)(bus->mem[lo] | (bus->mem[hi] << 8));
  if (bus->logging) {
    bus->log.push_back({BusKind::ReadWord, lo, *out});
    // wordHigh grows only for word accesses, so its n-th entry belongs to the n-th word entry in
    // the log, not to the n-th log entry.
    bus->wordHigh.push_back(hi);
  }
  return true;
}

static bool busWrite16(void *ctx, uint32_t lo, uint32_t hi, uint16_t v, bool reversed) {
  FlatBus *bus = static_cast<FlatBus *>(ctx);
  if (bus->declineWords) return false;
  lo &= 0xFFFFFF;
  hi &= 0xFFFFFF;
  // Memory is written low byte first in both cases; reversed changes only the kind that is logged.
  bus->mem[lo] = (uint8_t)v;
  bus->mem[hi] = (uint8_t)(v >> 8);
  if (bus->logging) {
    bus->log.push_back({reversed ? BusKind::WriteWordReversed : BusKind::WriteWord, lo, v});
    bus->wordHigh.push_back(hi);
  }
  return true;
}

void flat_bus_attach(FlatBus *bus, Interp816 *cpu) {
  cpu->ctx = bus;
  cpu->read8 = busRead8;
  cpu->write8 = busWrite8;
  // The choice is made at attach time, so changing wordCallbacks later has no effect until
  // flat_bus_attach is called again.
  cpu->read16 = bus->wordCallbacks ? busRead16 : nullptr;
  cpu->write16 = bus->wordCallbacks ? busWrite16 : nullptr;
}

void flat_bus_load(FlatBus *bus, uint32_t address24, const std::vector<uint8_t> &bytes) {
  for (size_t k = 0; k < bytes.size(); k++) bus->mem[(address24 + k) & 0xFFFFFF] = bytes[k];
}

void flat_bus_set_word(FlatBus *bus, uint32_t address24, uint16_t value) {
  bus->mem[address24 & 0xFFFFFF] = (uint8_t)value;
  bus->mem[(address24 + 1) & 0xFFFFFF] = (uint8_t)(value >> 8);
}

uint16_t flat_bus_word(const FlatBus *bus, uint32_t address24) {
  return (uint16_t)(bus->mem[address24 & 0xFFFFFF] | (bus->mem[(address24 + 1) & 0xFFFFFF] << 8));
}
