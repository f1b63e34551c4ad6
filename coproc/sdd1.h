// coproc/sdd1.h: the S-DD1 decompressor and memory controller, reached through the cartridge.
// Four bank registers map banks $C0-$FF onto 1 MiB windows of the ROM; DMA from those banks on an
// armed channel, and S-CPU reads at an armed channel's source address, receive decompressed
// bytes instead of ROM bytes.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;

struct Sdd1DmaChannel {
  uint8_t active;
  uint32_t source;       // 24-bit
  uint32_t inputAddress; // where the decompressor stopped reading
  uint32_t remaining;
  uint8_t decompressed;
  uint8_t *buffer;       // owned
  uint32_t length;
  uint32_t position;
};

struct Sdd1ReadRecord {
  uint32_t source;       // noted from $43n2-$43n4
  uint16_t count;        // noted from $43n5/$43n6
  uint8_t armed;
  uint8_t *buffer;       // owned
  uint32_t length;
  uint32_t position;
};

struct Sdd1 {
  uint8_t r4800, r4801;
  uint8_t bank[4];       // $4804-$4807, stored & $8F
  const uint8_t *rom;
  uint32_t romSize;
  Sdd1DmaChannel dma[8];
  Sdd1ReadRecord read[8];
};

// The blob of sdd1_saveload.
constexpr size_t kSdd1StateSize = 6 + 8 * (1 + 4 + 4 + 4 + 1);

Sdd1 *sdd1_create(const uint8_t *rom, uint32_t romSize, uint8_t *sram, uint32_t sramSize);
void sdd1_destroy(Sdd1 *sdd1);
void sdd1_reset(Sdd1 *sdd1);
void sdd1_saveload(Sdd1 *sdd1, StateStream *ss);
// The chip has no clock of its own.
void sdd1_sync(void);
// Registers $4800-$4807 by the address's low four bits.
uint8_t sdd1_read(Sdd1 *sdd1, uint16_t address);
void sdd1_write(Sdd1 *sdd1, uint16_t address, uint8_t value);
// True with a byte when a decompression stream answers the 24-bit address.
bool sdd1_cpu_read(Sdd1 *sdd1, uint32_t address24, uint8_t *out);
// Banks $C0-$FF through the bank registers.
uint8_t sdd1_mmc_read(Sdd1 *sdd1, uint32_t address24);
int32_t sdd1_mmc_offset(Sdd1 *sdd1, uint32_t address24);
// ROM offset of $8000-$FFFF in banks $00-$BF, -1 when not mapped this way.
int32_t sdd1_lorom_window_offset(Sdd1 *sdd1, uint8_t bank, uint16_t address);
void sdd1_dma_channel_write(Sdd1 *sdd1, uint16_t address, uint8_t value);
// Size 0 means 65,536.
void sdd1_dma_init(Sdd1 *sdd1, int channel, uint32_t source24, uint32_t size);
bool sdd1_dma_active(Sdd1 *sdd1, int channel);
uint8_t sdd1_dma_get_byte(Sdd1 *sdd1, int channel);
uint32_t sdd1_dma_src_addr(Sdd1 *sdd1, int channel);

// Decompresses `length` bytes (0 means 65,536) from a compressed stream of `inputSize` bytes;
// bytes past the end of the input read as 0.
void sdd1_decompress(uint8_t *out, const uint8_t *in, uint32_t inputSize, uint32_t length);
// Decompresses min(size, maximum) bytes, at most 65,536, reading ROM through the bank registers
// from the 24-bit address. Returns the count, 0 when nothing can be done.
uint32_t sdd1_decompress_to_buf(Sdd1 *sdd1, uint32_t address24, uint32_t maximum, uint8_t *out, uint32_t size);
// The same, from a copy of the ROM bytes at the mapped offset (zeros past the ROM's end).
uint32_t sdd1_test_decompress(Sdd1 *sdd1, uint32_t address24, uint32_t maximum, uint8_t *out, uint32_t size);
