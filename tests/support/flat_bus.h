// tests/support/flat_bus.h: a flat 16 MiB guest memory for driving an interpreter core in tests
// and benchmarks, with an ordered log of every bus access and switchable word callbacks.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "runtime/interp816.h"

enum class BusKind : uint8_t {
  Read,       // one byte read
  Write,      // one byte write
  ReadWord,   // a word read answered by the word callback
  WriteWord,  // a word write performed by the word callback (low, then high byte)
  WriteWordReversed,  // a word write performed by the word callback, high byte first
};

struct BusAccess {
  BusKind kind;
  uint32_t address;  // the low byte's address for word accesses
  uint16_t value;
  bool operator==(const BusAccess &) const = default;
};

std::string bus_access_text(const BusAccess &a);

struct FlatBusFree {
  void operator()(uint8_t *p) const { free(p); }
};

struct FlatBus {
  // calloc leaves the 16 MiB to the system's zero pages, so a bus per test case costs little.
  std::unique_ptr<uint8_t[], FlatBusFree> mem{static_cast<uint8_t *>(calloc(1u << 24, 1))};
  std::vector<BusAccess> log;
  bool logging = true;
  bool wordCallbacks = false;  // attach read16/write16 to the core
  bool declineWords = false;   // the word callbacks answer false (the core falls back to bytes)
  // High addresses seen by the word callbacks, parallel to their log entries.
  std::vector<uint32_t> wordHigh;
};

// Points the core's callbacks at the bus (word callbacks only when bus->wordCallbacks is set).
void flat_bus_attach(FlatBus *bus, Interp816 *cpu);
void flat_bus_load(FlatBus *bus, uint32_t address24, const std::vector<uint8_t> &bytes);
void flat_bus_set_word(FlatBus *bus, uint32_t address24, uint16_t value);
uint16_t flat_bus_word(const FlatBus *bus, uint32_t address24);
