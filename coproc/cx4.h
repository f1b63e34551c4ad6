// coproc/cx4.h: the Cx4 of Cx4 boards (an HG51B S169 DSP), reached through the cartridge: a 24-bit
// processor running 16-bit words from a two-page program cache filled from cartridge ROM, 3 KiB of
// data RAM shared with the S-CPU, a data ROM of 1,024 constants computed at load, DMA, a byte bus to
// ROM and SRAM, and an interrupt request at the end of a program.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;

struct Cx4RunRecord {
  uint32_t sequence;
  uint16_t startPage;
  uint8_t startPc;
  uint32_t cacheBase;
};

struct Cx4 {
  uint16_t cache[2][256];
  uint32_t dataRom[1024];
  uint8_t ram[3072];
  // Guest pointers into the data RAM may reach up to three bytes past the one they point at: past
  // the last bytes they find these, which read 0 as the register window's $7C00-$7C02 do.
  uint8_t ramTail[3];
  // Registers.
  uint16_t pb;
  uint8_t pc;
  uint8_t n, z, c, v, i;
  uint32_t a;
  uint16_t p;
  uint64_t product;  // 48-bit signed, kept to 48 bits
  uint32_t mdr, romLatch, ramLatch, mar, dpr;
  uint32_t r[16];
  // I/O state.
  uint8_t lock, halt, irqDisable, romConfig;
  uint8_t vectors[32];
  uint8_t romWait, ramWait;
  uint8_t suspendActive, suspendDuration;
  uint8_t cacheLoadRequested, page, pageLock[2];
  uint32_t pageAddress[2];
  uint32_t cacheBase;
  uint16_t startPage;
  uint8_t startPc;
  uint8_t dmaActive;
  uint32_t dmaSource, dmaTarget;
  uint16_t dmaLength;
  uint8_t busActive, busReading, busWriting, busPending;
  uint32_t busAddress;
  uint32_t stack[8];
  // Cartridge binding.
  const uint8_t *rom;
  uint32_t romSize;
  uint8_t *sram;
  uint32_t sramSize;
  uint8_t altLayout;
  uint8_t irqLatch;
  uint32_t dataRomReady;
  // Clock.
  uint64_t lastTime;
  int64_t owed;
  uint32_t remainder;
  uint32_t inSync;
  uint8_t anchorPending;  // reset leaves the time to be set by the next sync; saved in the I/O block
  // Run ring and counters.
  Cx4RunRecord ring[4096];
  uint32_t ringCount;
  uint64_t instructions;
  uint64_t cyclesRun;  // every chip cycle consumed since creation
  uint32_t romReads;
  uint8_t romWarned;
  uint8_t romReadMap[128];
  uint32_t romBlockReads[4];
  uint32_t romLowest, romHighest, romAnyRead;
};

constexpr size_t kCx4StateSize = 4337;
constexpr uint32_t kCx4Hz = 20000000;
constexpr uint32_t kMasterHz = 21477272;

Cx4 *cx4_create(const uint8_t *rom, uint32_t romSize, uint8_t *sram, uint32_t sramSize);
// Builds the data ROM and cross-checks it with an image file when one is found; a null path
// takes the default places. 1, or 0 for a null chip.
int cx4_load_firmware(Cx4 *cx4, const char *path);
void cx4_synthesize_data_rom(Cx4 *cx4);
void cx4_destroy(Cx4 *cx4);
void cx4_reset(Cx4 *cx4);
void cx4_saveload(Cx4 *cx4, StateStream *ss);
void cx4_sync(Cx4 *cx4, uint64_t masterClock);
// $6000-$6BFF/$7000-$7BFF data RAM, $6C00-$6FFF/$7C00-$7FFF registers; 0 elsewhere.
uint8_t cx4_read(Cx4 *cx4, uint16_t address);
void cx4_write(Cx4 *cx4, uint16_t address, uint8_t value);
uint8_t *cx4_ram_ptr(Cx4 *cx4, uint16_t address);
int cx4_owns_bus(Cx4 *cx4);
uint8_t cx4_read_vector_override(Cx4 *cx4, uint16_t address);
uint8_t cx4_irq_pending(Cx4 *cx4);
// The chip's 8-byte clock position (the master clock of its last sync), kept apart from its blob.
void cx4_saveload_clock(Cx4 *cx4, StateStream *ss);

void cx4_irq_acknowledge(Cx4 *cx4);
int cx4_firmware_loaded(const Cx4 *cx4);
int cx4_locked(const Cx4 *cx4);
uint64_t cx4_instructions_executed(const Cx4 *cx4);
uint32_t cx4_run_ring_count(const Cx4 *cx4);
uint32_t cx4_run_ring_copy(const Cx4 *cx4, Cx4RunRecord *out, uint32_t maximum);
uint32_t cx4_rdrom_hits(const Cx4 *cx4);
uint32_t cx4_rdrom_block_hits(const Cx4 *cx4, int block);
uint32_t cx4_rdrom_distinct(const Cx4 *cx4);
void cx4_rdrom_index_range(const Cx4 *cx4, uint32_t *lowest, uint32_t *highest);
