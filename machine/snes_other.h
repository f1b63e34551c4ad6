// machine/snes_other.h: the ROM loader: finds and scores the internal header, picks the board,
// strips a copier header, mirrors the image and maps it into the cartridge.
#pragma once
#include <cstdint>

struct Snes;

// The largest image a cartridge address space can hold (banks $00-$FF of 64 KiB, plus a copier
// header) and the largest battery RAM a board can address (16 LoROM banks of 32 KiB); anything
// beyond is refused rather than allocated.
constexpr uint32_t kCartMaxImageSize = 0x1000000 + 512;
constexpr uint32_t kCartMaxSramSize = 0x80000;

// One decoded header candidate.
struct CartHeader {
  uint8_t headerVersion;         // 1 plain, 2 title byte 21 zero, 3 maker byte $33
  char name[22];
  uint8_t mapMode;               // high nibble of the map byte
  uint8_t cartType;              // low nibble of the map byte
  uint8_t coprocessor;           // cartridge-type byte >> 4
  uint8_t chips;                 // cartridge-type byte & 0x0F
  uint32_t romSize;
  uint32_t ramSize;
  uint8_t region;
  uint8_t maker;
  uint8_t version;
  uint16_t checksumComplement;
  uint16_t checksum;
  char makerCode[3];
  char gameCode[5];
  uint32_t flashSize;
  uint32_t exRamSize;
  uint8_t specialVersion;
  uint8_t subType;
  int16_t score;
  bool pal;
  uint8_t cartTypeGuess;         // 1 LoROM place (below 0x9000), 2 otherwise
  // Kept beside the decoded fields: the raw map byte and the reset vector.
  uint8_t mapByte;
  uint16_t resetVector;
};

// Decodes and scores the candidate at location; a candidate the image cannot hold scores -50.
void readHeader(const uint8_t *data, uint32_t length, uint32_t location, CartHeader *header);
// The header place chosen among the four candidates (0x7FC0, 0x81C0, 0xFFC0, 0x101C0).
uint32_t snes_chooseHeaderLocation(const uint8_t *data, uint32_t length);
// Smallest power of two holding length, at least 0x8000.
uint32_t snes_romBufferSizeFor(uint32_t length);
// Fills buf[length..bufferSize) by the console's mirroring of a non-power-of-two image.
void snes_mirrorRom(uint8_t *buf, uint32_t length, uint32_t bufferSize);

// Loads and maps an image; 1 on success, 0 after printing the reason on standard output.
int snes_loadRom(Snes *snes, const uint8_t *data, uint32_t size);
