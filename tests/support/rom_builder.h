// tests/support/rom_builder.h: synthetic cartridge images for tests, with the internal header at
// the place its memory map puts it, a correct (or deliberately wrong) checksum and complement, and
// an optional 512-byte copier header in front.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class RomLayout { LoRom, HiRom, ExHiRom, ExLoRom };

struct RomSpec {
  RomLayout layout = RomLayout::LoRom;
  size_t size = 0x40000;            // bytes of ROM, without the copier header
  std::string title = "KESTRIX TEST CART";  // padded with blanks (or cut) to 21 bytes
  int mapMode = -1;                 // -1: the layout's usual byte (0x20, 0x21, 0x25, 0x32)
  uint8_t cartType = 0x02;          // ROM + RAM + battery
  int romSizeCode = -1;             // -1: log2 of the size in KiB, rounded up
  uint8_t ramSizeCode = 0x03;
  uint8_t region = 1;               // destination code
  uint8_t maker = 0x33;
  uint8_t version = 0;
  uint16_t resetVector = 0x8000;
  uint32_t seed = 1;                // fill pattern of everything outside the header
  bool fixChecksum = true;          // false: checksum and complement left as 0x0000 / 0x0000
  bool copierHeader = false;        // prepend 512 bytes
};

// File offset (without copier header) of the 64-byte block holding the internal header.
size_t rom_builder_header_offset(RomLayout layout);

// The image, with the copier header when RomSpec::copierHeader is set.
std::vector<uint8_t> rom_builder_make(const RomSpec &spec);

// The cartridge checksum by definition: the 16-bit sum of the image mirrored up to a power of two
// (the largest power of two not above the size, then the rest repeated from its start).
uint16_t rom_builder_checksum(const uint8_t *rom, size_t size);

// Stores checksum and complement of the header at headerOffset so that both hold for rom.
void rom_builder_fix_checksum(uint8_t *rom, size_t size, size_t headerOffset);

// 512 bytes of copier header (size in 8 KiB units in its first two bytes, the rest zero) + rom.
std::vector<uint8_t> rom_builder_with_copier_header(const std::vector<uint8_t> &rom);
