// host/rom_patch.h: IPS (with the EOF truncation extension) and BPS version 1 patches applied to a
// cartridge image under a size limit, and lookups into indexed data blocks.
#pragma once
#include <cstddef>
#include <cstdint>

enum SnesRomPatchStatus {
  kSnesRomPatchOk = 0,
  kSnesRomPatchInvalid = 1,        // not a valid IPS or BPS file
  kSnesRomPatchWrongSource = 2,
  kSnesRomPatchBadResult = 3,      // the result fails its own checksum
  kSnesRomPatchTooLarge = 4,
  kSnesRomPatchOutOfMemory = 5,
};

enum SnesRomPatchKind { kSnesRomPatchNone = 0, kSnesRomPatchIps = 1, kSnesRomPatchBps = 2 };

int snes_rom_patch_detect(const uint8_t *patch, size_t size);
const char *snes_rom_patch_status_text(int status);

// On status 0 *out_result is a new malloc'd buffer owned by the caller (release with free) and
// *out_size its length; on any other status nothing is handed out.
int snes_rom_patch_apply(const uint8_t *source, size_t source_size, const uint8_t *patch,
                         size_t patch_size, size_t size_limit, uint8_t **out_result,
                         size_t *out_size);

// Standalone BPS applier: a new malloc'd target, or null.
uint8_t *ApplyBps(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                  size_t *out_target_size);

// A span of bytes.
struct MemBlk {
  const uint8_t *ptr;
  size_t size;
};

// Element index of an indexed data block (16-bit trailer: bits 0-11 count, bit 14 remap table,
// bit 15 16-bit offsets); an empty span when the index or any offset does not fit.
void FindIndexInMemblk(MemBlk *out, const MemBlk *block, size_t index);

// The byte an address maps to through an address map block (16-bit count n, n ascending 24-bit
// addresses, n 24-bit block offsets), or null.
const uint8_t *FindAddrInMemblk(const MemBlk *block, uint32_t address);
