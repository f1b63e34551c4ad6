// machine/cart.h: the cartridge: ROM (mirrored to a power of two), battery RAM, the board's memory
// map and the one coprocessor a board may carry.
#pragma once
#include <cstdint>

struct StateStream;
struct Snes;
struct SuperFx;
struct Cx4;
struct Dsp1;
struct Sa1;
struct Sdd1;

enum CartType : uint8_t {
  kCartUnknown = 0,
  kCartLoRom = 1,
  kCartHiRom = 2,
  kCartSuperFx = 3,
  kCartCx4 = 4,
  kCartDsp1 = 5,
  kCartDsp1HiRom = 6,
  kCartSa1 = 7,
  kCartSdd1 = 8,
};

// Board names by type; a type above 8 reads as "unknown".
extern const char *const mappers[9];
const char *cart_mapperName(uint8_t type);

struct Cart {
  Snes *snes;
  uint8_t type;
  uint8_t *rom;
  uint32_t romBufferSize;        // power of two, at least 32 KiB
  uint32_t romSize;              // image size after stripping a copier header, before mirroring
  uint8_t *sram;                 // null when the board has none
  uint32_t sramSize;             // 0, or a power of two
  const uint64_t *masterClockSource;
  uint32_t cpuBus;               // last CPU bus address, bank << 16 | addr
  SuperFx *superfx;
  Cx4 *cx4;
  Dsp1 *dsp1;
  Sa1 *sa1;
  Sdd1 *sdd1;
};

Cart *cart_init(Snes *snes);
void cart_free(Cart *cart);
// False (and an empty cartridge) when the ROM copy or the battery RAM cannot be allocated.
bool cart_load(Cart *cart, int type, const uint8_t *rom, uint32_t romSize, uint32_t sramSize);
void cart_reset(Cart *cart);
void cart_saveload(Cart *cart, StateStream *ss);
void cart_sync_coprocessors(Cart *cart, uint64_t clock);
void cart_set_master_clock_source(Cart *cart, const uint64_t *clock);
// The address the CPU puts on the cartridge's bus (made at every access, so inline).
inline void cart_note_cpu_bus(Cart *cart, uint8_t bank, uint16_t addr) {
  if (cart)
    cart->cpuBus = (uint32_t)bank << 16 | addr;
}
uint8_t cart_read(Cart *cart, uint8_t bank, uint16_t addr);
void cart_write(Cart *cart, uint8_t bank, uint16_t addr, uint8_t value);
uint8_t *cart_getRomPtr(Cart *cart, uint8_t bank, uint16_t addr);
