/*
 * Picks the internal header by scoring four candidate places and decodes the winner, then chooses
 * the board from the coprocessor and chip fields (and a few titles) and sizes battery RAM. A
 * 512-byte copier header is dropped when the winning place is the one shifted by 512. The rest of
 * the image is copied into a zeroed power-of-two buffer, mirrored to fill it, and passed to
 * cart_load. The buffer is freed as soon as cart_load returns.
 */
#include "machine/snes_other.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/cart.h"
#include "machine/snes.h"

// The LoROM and HiROM header places, each followed by the same place shifted by a 512-byte copier
// header (0x7FC0 + 0x200, 0xFFC0 + 0x200).
static const uint32_t kCandidates[4] = {0x7FC0, 0x81C0, 0xFFC0, 0x101C0};

// 1024 << (byte & 31), saturated: the header byte is outside input and may ask for any size.
static uint32_t sizeFromByte(uint8_t b) {
  // Byte 0x0A gives 1024 << 10 = 1 MiB, and byte 0 gives 1024. Byte 31 gives 2^41, which is
  // clamped to 0xFFFFFFFF.
  uint64_t v = 1024ull << (b & 31);
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)v;
}

// dst must hold n + 1 bytes because a terminator is written at dst[n].
static void copyPrintable(char *dst, const uint8_t *src, int n) {
  for (int i = 0; i < n; i++)
    dst[i] = (src[i] >= 0x20 && src[i] <= 0x7E) ? (char)src[i] : '.';
  dst[n] = 0;
}

// The whole 64-byte block must lie inside the image; for example 0x7FC0 + 0x40 = 0x8000. Other
// places need 16 bytes before them for the version-3 fields read at p - 0x10.
static bool candidateReadable(uint32_t length, uint32_t location) {
  switch (location) {
    case 0x7FC0: return length >= 0x8000;
    case 0x81C0: return length > 0x81FF;
    case 0xFFC0: return length >= 0x10000;
    case 0x101C0: return length > 0x101FF;
    default: return location >= 0x10 && (uint64_t)location + 0x40 <= length;
  }
}

void readHeader(const uint8_t *data, uint32_t length, uint32_t location, CartHeader *h) {
  memset(h, 0, sizeof(*h));
  // This is set before the readability check, so a rejected candidate still carries its guess.
  h->cartTypeGuess = location < 0x9000 ? 1 : 2;
  if (!data || !candidateReadable(length, location)) {
    h->score = -50;
    return;
  }
  const uint8_t *p = data + location;
  h->mapByte = p[0x15];
  h->mapMode = p[0x15] >> 4;
  h->cartType = p[0x15] & 0xF;
  h->coprocessor = p[0x16] >> 4;
  h->chips = p[0x16] & 0xF;
  h->romSize = sizeFromByte(p[0x17]);
  h->ramSize = sizeFromByte(p[0x18]);
  h->region = p[0x19];
  h->maker = p[0x1A];
  h->version = p[0x1B];
  h->checksumComplement = (uint16_t)(p[0x1C] | p[0x1D] << 8);
  h->checksum = (uint16_t)(p[0x1E] | p[0x1F] << 8);
  h->resetVector = (uint16_t)(p[0x3C] | p[0x3D] << 8);
  copyPrintable(h->name, p, 21);
  h->headerVersion = 1;
  // Version 3 (maker $33) overrides version 2, and only version 3 reads the extra fields before
  // the block.
  if (p[0x14] == 0)
    h->headerVersion = 2;
  if (h->maker == 0x33)
    h->headerVersion = 3;
  if (h->headerVersion == 3) {
    copyPrintable(h->makerCode, p - 0x10, 2);
    copyPrintable(h->gameCode, p - 0x0E, 4);
    h->flashSize = sizeFromByte(p[-0x04]);
    h->exRamSize = sizeFromByte(p[-0x03]);
    h->specialVersion = p[-0x02];
  }
  if (h->headerVersion >= 2)
    h->subType = p[-0x01];
  h->pal = (h->region >= 2 && h->region <= 12) || h->region == 17;

  // Worked case: map byte 0x20, chips 0, region 1, checksum plus complement equal to 0xFFFF,
  // coprocessor 0, and reset vector 0x8000 landing on 0x78. That gives m = 10 and score = 5 + 7 +
  // 7 + 14 + 8 + 6 = 47.
  int m = (h->mapByte >= 0x20 && h->mapByte <= 0x3F) ? 3 : -6;
  if ((h->mapByte & 0x0C) == 0 || h->cartType == 5)
    m += 7;
  int score = m - 5;
  if ((0x67F >> h->chips) & 1)
    score += 7;
  if (h->region < 0x15)
    score += 7;
  if ((uint32_t)h->checksum + h->checksumComplement == 0xFFFF)
    score += 14;
  if (h->coprocessor >= 6 && h->coprocessor <= 13)
    score -= 7;
  score += (h->resetVector & 0x8000) ? 8 : -20;
  // The vector is taken as an offset into the candidate's 32 KiB bank. At 0xFFC0, vector 0x8123
  // gives 0xFFC0 + 0x123 - 0x7FC0 = 0x8123.
  uint64_t target = (uint64_t)location + (h->resetVector & 0x7FFF) - 0x7FC0;
  if (target >= length) {
    score -= 20;
  } else {
    switch (data[target]) {
      case 0x78:  // SEI
      case 0x18:  // CLC
        score += 6;
        break;
      case 0x4C:  // JMP abs
      case 0x5C:  // JML
      case 0x9C:  // STZ abs
        score += 3;
        break;
      case 0x00:
      case 0xFF:
      case 0xDB:  // STP
        score -= 6;
        break;
      default:
        break;
    }
  }
  h->score = (int16_t)score;
}

uint32_t snes_chooseHeaderLocation(const uint8_t *data, uint32_t length) {
  int s[4];
  for (int i = 0; i < 4; i++) {
    CartHeader h;
    readHeader(data, length, kCandidates[i], &h);
    s[i] = h.score;
  }
  // Place 0x7FC0 counts as at least 0, so a rival must score above both it and zero; if every
  // score is 0 or below, 0x7FC0 is returned. Ties keep the earlier candidate, except that 0x101C0
  // wins only when strictly higher.
  int s0 = s[0] > 0 ? s[0] : 0, s1 = s[1], s2 = s[2], s3 = s[3];
  if (s1 > s0) {
    if (s1 >= s2)
      return s1 < s3 ? 0x101C0 : 0x81C0;
    return s2 < s3 ? 0x101C0 : 0xFFC0;
  }
  if (s2 > s0)
    return s2 < s3 ? 0x101C0 : 0xFFC0;
  return s3 > s0 ? 0x101C0 : 0x7FC0;
}

uint32_t snes_romBufferSizeFor(uint32_t length) {
  uint32_t size = 0x8000;
  // Doubling stops at 0x80000000, so size cannot wrap to 0. A 2.5 MiB image (0x280000) gets
  // 0x400000.
  while (size < length && size < 0x80000000u)
    size <<= 1;
  return size;
}

void snes_mirrorRom(uint8_t *buf, uint32_t length, uint32_t bufferSize) {
  // The console's address decoders repeat the last partial power of two of a chip set, so the
  // tail of a 2.5 MiB image shows up again until the next power of two.
  uint32_t pos = length;
  // For length 0x280000, bit 0x80000 copies 0x200000-0x27FFFF to 0x280000. Then bit 0x100000
  // copies 0x200000-0x2FFFFF to 0x300000, and pos reaches 0x400000. The b != 0 test ends the loop
  // once the shift overflows.
  for (uint32_t b = 1; pos < bufferSize && b != 0; b <<= 1) {
    if (pos & b) {
      memcpy(buf + pos, buf + pos - b, b);
      pos += b;
    }
  }
}

static bool startsWith(const char *name, const char *prefix) {
  return strncmp(name, prefix, strlen(prefix)) == 0;
}

// The board, or -1 after printing why the image cannot be run.
static int chooseBoard(const CartHeader &h) {
  // These three titles, or coprocessor 4 with chips 3 or 5 from maker $33, choose this board ahead
  // of every other rule.
  if (startsWith(h.name, "STAR OCEAN") || startsWith(h.name, "STREET FIGHTER ALPHA2") ||
      startsWith(h.name, "STREET FIGHTER ZERO2") ||
      (h.coprocessor == 4 && (h.chips == 3 || h.chips == 5) && h.maker == 0x33))
    return kCartSdd1;
  int type = h.cartTypeGuess;
  if (h.coprocessor == 1) {
    type = kCartSuperFx;
  } else if (h.coprocessor == 3) {
    type = kCartSa1;
  } else if (h.coprocessor == 15) {
    if (h.subType == 0x10)
      type = kCartCx4;
    else
      printf("Warning! Unmodelled custom coprocessor ($FFBF sub-type %02x) \xe2\x80\x94 its register window is "
             "unbacked; expect off-rails reads.\n",
             h.subType);
  } else if (h.coprocessor == 0 && (h.chips == 3 || h.chips == 5)) {
    if (h.mapMode == 2 && h.chips == 3 && h.cartType == 0) {
      type = kCartDsp1;
    } else if (h.mapByte == 0x31 && h.chips == 5 && strcmp(h.name, "VORNA RACE CLASH     ") == 0) {
      type = kCartDsp1HiRom;
    } else {
      printf("Failed to load rom: unsupported NEC DSP board (map=%x, cartridge type=%02x)\n", h.mapByte, h.chips);
      return -1;
    }
  }
  // Any board number above 7 is refused, including the header's own LoROM/HiROM guess.
  if (type > 7) {
    printf("Failed to load rom: unsupported type (%d)\n", type);
    return -1;
  }
  return type;
}

static uint32_t batteryRamSize(const CartHeader &h, int type) {
  switch (type) {
    case kCartSuperFx:
      if (h.headerVersion == 3 && h.exRamSize >= 0x401 && h.exRamSize <= 0x40000)
        return h.exRamSize;
      // A header RAM byte of 0 decodes to 1024, so 1024 or less counts as no size given; SuperFx
      // then gets 64 KiB and the boards below get none.
      return h.ramSize <= 1024 ? 0x10000 : h.ramSize;
    case kCartCx4:
      return 0;
    case kCartDsp1:
    case kCartDsp1HiRom:
    case kCartSa1:
    case kCartSdd1:
      return h.ramSize <= 1024 ? 0 : h.ramSize;
    default:
      return h.chips ? h.ramSize : 0;
  }
}

int snes_loadRom(Snes *snes, const uint8_t *data, uint32_t size) {
  // At least 0x8000 bytes guarantees that the first candidate is readable.
  if (size < 0x8000 || !data) {
    printf("Failed to load rom: rom to small (%d bytes)\n", (int)size);
    return 0;
  }
  if (size > kCartMaxImageSize) {
    printf("Failed to load rom: rom too large (%u bytes, a cartridge holds at most %u)\n", size,
           kCartMaxImageSize - 512);
    return 0;
  }
  uint32_t location = snes_chooseHeaderLocation(data, size);
  CartHeader h;
  // The header is read before the copier header is stripped, because the chosen place already
  // includes the 512 offset.
  readHeader(data, size, location, &h);
  if (location == 0x81C0 || location == 0x101C0) {
    data += 512;  // copier header
    size -= 512;
  }
  int type = chooseBoard(h);
  if (type < 0)
    return 0;
  printf("[snes_load] name=%s coproc=%d chips=%d maker=%02x -> cartType=%d\n", h.name, h.coprocessor, h.chips,
         h.maker, type);
  uint32_t sramSize = batteryRamSize(h, type);
  // The limit is checked before any allocation, so an oversized request from the header allocates
  // nothing.
  if (sramSize > kCartMaxSramSize) {
    printf("Failed to load rom: battery RAM of %u bytes asked by the header exceeds the %u a cartridge can map\n",
           sramSize, kCartMaxSramSize);
    return 0;
  }
  // A missing machine or cartridge returns 0 without printing anything.
  if (!snes || !snes->cart)
    return 0;
  uint32_t bufferSize = snes_romBufferSizeFor(size);
  uint8_t *buf = (uint8_t *)calloc(1, bufferSize);
  if (!buf) {
    printf("Failed to load rom: out of memory (%u bytes)\n", bufferSize);
    return 0;
  }
  memcpy(buf, data, size);
  snes_mirrorRom(buf, size, bufferSize);
  bool loaded = cart_load(snes->cart, type, buf, bufferSize, sramSize);
  free(buf);
  if (!loaded) {
    printf("Failed to load rom: out of memory for the cartridge (%u bytes)\n", bufferSize);
    return 0;
  }
  // This records the image length without the copier header, not the padded buffer size.
  snes->cart->romSize = size;
  return 1;
}
