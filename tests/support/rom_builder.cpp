// tests/support/rom_builder.cpp: synthetic cartridge images
#include "support/rom_builder.h"

#include <cstring>

size_t rom_builder_header_offset(RomLayout layout) {
  switch (layout) {
    case RomLayout::LoRom: return 0x7FC0;
    case RomLayout::HiRom: return 0xFFC0;
    case RomLayout::ExHiRom: return 0x40FFC0;
    case RomLayout::ExLoRom: return 0x407FC0;
  }
  // Reached only for a value outside the enum; it falls back to the LoRom offset.
  return 0x7FC0;
}

static uint8_t s_defaultMapMode(RomLayout layout) {
  switch (layout) {
    case RomLayout::LoRom: return 0x20;
    case RomLayout::HiRom: return 0x21;
    case RomLayout::ExHiRom: return 0x25;
    case RomLayout::ExLoRom: return 0x32;
  }
  return 0x20;
}

uint16_t rom_builder_checksum(const uint8_t *rom, size_t size) {
  if (size == 0) return 0;
  // Example: a size of 0x300000 gives pow2 = 0x200000 and rest = 0x100000. The second loop wraps
  // with i % rest, so the last 1 MiB is added twice to fill another 0x200000 bytes. The sum is
  // kept in 32 bits and cut to 16 at the end.
  size_t pow2 = 1;
  while (pow2 * 2 <= size) pow2 *= 2;
  uint32_t sum = 0;
  for (size_t i = 0; i < pow2; i++) sum += rom[i];
  size_t rest = size - pow2;
  if (rest)
    for (size_t i = 0; i < pow2; i++) sum += rom[pow2 + i % rest];
  return (uint16_t)sum;
}

void rom_builder_fix_checksum(uint8_t *rom, size_t size, size_t headerOffset) {
  uint8_t *h = rom + headerOffset;
  // A checksum and its complement add up to 0x1FE in bytes whatever their value, so the sum taken
  // with the placeholder 0xFFFF / 0x0000 is the sum of the finished image.
  h[28] = 0xFF;
  h[29] = 0xFF;
  h[30] = 0x00;
  h[31] = 0x00;
  uint16_t sum = rom_builder_checksum(rom, size);
  uint16_t complement = (uint16_t)~sum;
  // The complement goes in bytes 28-29 and the checksum in bytes 30-31, both little-endian.
  h[28] = (uint8_t)complement;
  h[29] = (uint8_t)(complement >> 8);
  h[30] = (uint8_t)sum;
  h[31] = (uint8_t)(sum >> 8);
}

std::vector<uint8_t> rom_builder_make(const RomSpec &spec) {
  std::vector<uint8_t> rom(spec.size);
  // Seed 0 is replaced because xorshift started from 0 stays 0 forever; only the top byte of each
  // state is stored.
  uint32_t x = spec.seed ? spec.seed : 0x9E3779B9u;
  for (uint8_t &b : rom) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = (uint8_t)(x >> 24);
  }
  size_t off = rom_builder_header_offset(spec.layout);
  // The header is written only when its 64-byte block fits, so smaller images stay pure fill.
  if (off + 64 <= rom.size()) {
    uint8_t *h = rom.data() + off;
    for (int i = 0; i < 21; i++) h[i] = i < (int)spec.title.size() ? (uint8_t)spec.title[i] : ' ';
    h[21] = spec.mapMode >= 0 ? (uint8_t)spec.mapMode : s_defaultMapMode(spec.layout);
    h[22] = spec.cartType;
    int sizeCode = spec.romSizeCode;
    if (sizeCode < 0) {
      sizeCode = 0;
      while (((size_t)1024 << sizeCode) < spec.size) sizeCode++;
    }
    h[23] = (uint8_t)sizeCode;
    h[24] = spec.ramSizeCode;
    h[25] = spec.region;
    h[26] = spec.maker;
    h[27] = spec.version;
    memset(h + 28, 0, 4);
    h[60] = (uint8_t)spec.resetVector;
    h[61] = (uint8_t)(spec.resetVector >> 8);
    if (spec.fixChecksum) rom_builder_fix_checksum(rom.data(), rom.size(), off);
  }
  return spec.copierHeader ? rom_builder_with_copier_header(rom) : rom;
}

std::vector<uint8_t> rom_builder_with_copier_header(const std::vector<uint8_t> &rom) {
  std::vector<uint8_t> out(512 + rom.size(), 0);
  // Whole 8 KiB units, truncated: 0x40000 bytes gives 32.
  size_t blocks = rom.size() / 8192;
  out[0] = (uint8_t)blocks;
  out[1] = (uint8_t)(blocks >> 8);
  memcpy(out.data() + 512, rom.data(), rom.size());
  return out;
}
