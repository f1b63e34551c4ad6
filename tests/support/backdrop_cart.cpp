// tests/support/backdrop_cart.cpp: see backdrop_cart.h.
#include "support/backdrop_cart.h"

#include <cstdio>

#include "host/crc32.h"
#include "host/sha256.h"
#include "support/rom_builder.h"

std::vector<uint8_t> backdrop_cart(uint16_t colour) {
  RomSpec spec;
  spec.title = "KESTRIX BACKDROP";
  spec.resetVector = 0x8000;
  std::vector<uint8_t> rom = rom_builder_make(spec);
  const uint8_t program[] = {
      0x78,                          // sei
      0x18, 0xFB,                    // clc ; xce: native mode
      0xA9, 0x0F, 0x8D, 0x00, 0x21,  // lda #$0F ; sta $2100: screen on, full brightness
      0x9C, 0x21, 0x21,              // stz $2121: CGRAM address 0, the backdrop
      0xA9, (uint8_t)(colour & 0xFF), 0x8D, 0x22, 0x21,  // low byte of the colour
      0xA9, (uint8_t)(colour >> 8), 0x8D, 0x22, 0x21,    // high byte
      0x80, 0xFE,                    // bra *: wait for ever
  };
  // LoROM bank 0 $8000 is the start of the file.
  for (size_t i = 0; i < sizeof(program); i++) rom[i] = program[i];
  rom_builder_fix_checksum(rom.data(), rom.size(), rom_builder_header_offset(RomLayout::LoRom));
  return rom;
}

std::string backdrop_cart_sha256(const std::vector<uint8_t> &image) {
  uint8_t digest[32];
  char hex[65];
  sha256_compute(image.data(), image.size(), digest);
  sha256_hex(digest, hex);
  return hex;
}

std::string backdrop_cart_crc32(const std::vector<uint8_t> &image) {
  char hex[9];
  snprintf(hex, sizeof(hex), "%08x", crc32_compute(image.data(), image.size()));
  return hex;
}
