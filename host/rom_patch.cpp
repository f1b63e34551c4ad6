// host/rom_patch.cpp: IPS and BPS appliers. Every length and offset read from a patch is checked
// against the buffers before use; a patch can only be rejected, never read or write out of bounds.
#include "host/rom_patch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/crc32.h"
#include "host/rom_identity.h"

static const size_t kInitialCapacity = 32 * 1024;
static const size_t kBpsTrailer = 12;  // source, target and patch CRC-32

static uint32_t s_be24(const uint8_t *p) { return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2]; }
static uint16_t s_be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
static uint16_t s_le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
static uint32_t s_le24(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16; }
static uint32_t s_le32(const uint8_t *p) { return s_le24(p) | (uint32_t)p[3] << 24; }

int snes_rom_patch_detect(const uint8_t *patch, size_t size) {
  if (!patch) return kSnesRomPatchNone;
  if (size >= 8 && memcmp(patch, "PATCH", 5) == 0) return kSnesRomPatchIps;
  if (size >= 16 && memcmp(patch, "BPS1", 4) == 0) return kSnesRomPatchBps;
  return kSnesRomPatchNone;
}

const char *snes_rom_patch_status_text(int status) {
  switch (status) {
    case kSnesRomPatchOk: return "ok";
    case kSnesRomPatchInvalid: return "patch is not a valid IPS or BPS file";
    case kSnesRomPatchWrongSource: return "patch was made for a different source ROM";
    case kSnesRomPatchBadResult: return "patched result failed its own checksum";
    case kSnesRomPatchTooLarge: return "patched result exceeds the size limit";
    case kSnesRomPatchOutOfMemory: return "out of memory";
    default: return "unknown patch error";
  }
}

// Capacity doubled from `from` until it holds `need`, never above the limit (need <= limit).
static size_t s_grow(size_t from, size_t need, size_t limit) {
  size_t cap = from;
  while (cap < need) {
    if (cap > limit / 2) {
      cap = limit;
      break;
    }
    cap *= 2;
  }
  return cap < limit ? cap : limit;
}

// ---- IPS ----

static int s_applyIps(const uint8_t *src, size_t srcSize, const uint8_t *patch, size_t patchSize,
                      size_t limit, uint8_t **outResult, size_t *outSize) {
  if (limit < (srcSize ? srcSize : 1)) return kSnesRomPatchTooLarge;
  size_t cap = s_grow(kInitialCapacity, srcSize, limit);
  uint8_t *buf = static_cast<uint8_t *>(calloc(cap, 1));
  if (!buf) return kSnesRomPatchOutOfMemory;
  if (srcSize) memcpy(buf, src, srcSize);
  size_t size = srcSize;
  size_t pos = 5;
  int status = kSnesRomPatchInvalid;
  while (patchSize - pos >= 3) {
    if (memcmp(patch + pos, "EOF", 3) == 0) {
      size_t rest = patchSize - pos - 3;
      if (rest == 3) {
        size_t truncated = s_be24(patch + pos + 3);
        if (truncated < size) size = truncated;
      } else if (rest != 0) {
        break;
      }
      *outResult = buf;
      *outSize = size;
      return kSnesRomPatchOk;
    }
    if (patchSize - pos < 5) break;
    size_t offset = s_be24(patch + pos);
    size_t length = s_be16(patch + pos + 3);
    pos += 5;
    const uint8_t *data = nullptr;
    uint8_t fill = 0;
    if (length) {
      if (patchSize - pos < length) break;
      data = patch + pos;
      pos += length;
    } else {
      if (patchSize - pos < 3) break;
      length = s_be16(patch + pos);
      fill = patch[pos + 2];
      pos += 3;
      if (!length) break;
    }
    size_t end = offset + length;  // at most 0xFFFFFF + 0xFFFF
    if (end > limit) {
      status = kSnesRomPatchTooLarge;
      break;
    }
    if (end > cap) {
      size_t newCap = s_grow(cap, end, limit);
      uint8_t *grown = static_cast<uint8_t *>(realloc(buf, newCap));
      if (!grown) {
        status = kSnesRomPatchOutOfMemory;
        break;
      }
      memset(grown + cap, 0, newCap - cap);
      buf = grown;
      cap = newCap;
    }
    if (data)
      memcpy(buf + offset, data, length);
    else
      memset(buf + offset, fill, length);
    if (end > size) size = end;
  }
  free(buf);
  return status;
}

// ---- BPS ----

// A BPS variable-length number: seven bits per byte, low group first, the top bit ending it, and
// each continuation adding the next power of 128. Refuses numbers longer than ten bytes, numbers
// that do not fit 64 bits and numbers that run past end.
static bool s_bpsNumber(const uint8_t *p, size_t end, size_t *pos, uint64_t *out) {
  uint64_t value = 0, shift = 1;
  for (int i = 0; i < 10; i++) {
    if (*pos >= end) return false;
    uint8_t x = p[(*pos)++];
    uint64_t part = x & 0x7F;
    if (part && shift > UINT64_MAX / part) return false;
    if (value > UINT64_MAX - part * shift) return false;
    value += part * shift;
    if (x & 0x80) {
      *out = value;
      return true;
    }
    shift <<= 7;  // after the tenth byte this wraps, but the loop ends there
    if (value > UINT64_MAX - shift) return false;
    value += shift;
  }
  return false;
}

struct BpsHeader {
  uint64_t sourceSize, targetSize;
  size_t actions;  // offset of the first action
  size_t end;      // offset of the trailer
  uint32_t sourceCrc, targetCrc;
};

static bool s_bpsHeader(const uint8_t *patch, size_t patchSize, BpsHeader *h) {
  if (patchSize < 4 + kBpsTrailer || memcmp(patch, "BPS1", 4) != 0) return false;
  h->end = patchSize - kBpsTrailer;
  size_t pos = 4;
  uint64_t metadata;
  if (!s_bpsNumber(patch, h->end, &pos, &h->sourceSize) ||
      !s_bpsNumber(patch, h->end, &pos, &h->targetSize) ||
      !s_bpsNumber(patch, h->end, &pos, &metadata) || metadata > h->end - pos)
    return false;
  h->actions = pos + (size_t)metadata;
  h->sourceCrc = s_le32(patch + h->end);
  h->targetCrc = s_le32(patch + h->end + 4);
  return true;
}

// Runs the actions into target (targetSize bytes); true when they write it exactly to its end.
static bool s_bpsRun(const uint8_t *src, size_t srcSize, const uint8_t *patch, const BpsHeader &h,
                     uint8_t *target, size_t targetSize) {
  size_t pos = h.actions, out = 0, srcRel = 0, tgtRel = 0;
  while (pos < h.end) {
    uint64_t n;
    if (!s_bpsNumber(patch, h.end, &pos, &n)) return false;
    uint64_t length = (n >> 2) + 1;
    if (length > targetSize - out) return false;
    switch (n & 3) {
      case 0:  // SourceRead: the source byte at the same position
        if (out > srcSize || length > srcSize - out) return false;
        memcpy(target + out, src + out, length);
        out += length;
        break;
      case 1:  // TargetRead: bytes from the patch
        if (length > h.end - pos) return false;
        memcpy(target + out, patch + pos, length);
        pos += length;
        out += length;
        break;
      case 2: {  // SourceCopy: from a source cursor moved by a signed offset
        uint64_t rel;
        if (!s_bpsNumber(patch, h.end, &pos, &rel)) return false;
        uint64_t magnitude = rel >> 1;
        if (rel & 1) {
          if (magnitude > srcRel) return false;
          srcRel -= magnitude;
        } else {
          if (magnitude > srcSize - srcRel) return false;
          srcRel += magnitude;
        }
        if (length > srcSize - srcRel) return false;
        memcpy(target + out, src + srcRel, length);
        srcRel += length;
        out += length;
        break;
      }
      default: {  // TargetCopy: from earlier output, byte by byte so a run can repeat itself
        uint64_t rel;
        if (!s_bpsNumber(patch, h.end, &pos, &rel)) return false;
        uint64_t magnitude = rel >> 1;
        if (rel & 1) {
          if (magnitude > tgtRel) return false;
          tgtRel -= magnitude;
        } else {
          if (magnitude > out) return false;  // tgtRel <= out, so the sum cannot wrap
          tgtRel += magnitude;
        }
        // Only bytes already written can be copied.
        if (tgtRel >= out) return false;
        for (uint64_t i = 0; i < length; i++) target[out++] = target[tgtRel++];
        break;
      }
    }
  }
  return out == targetSize;
}

static int s_applyBps(const uint8_t *src, size_t srcSize, const uint8_t *patch, size_t patchSize,
                      size_t limit, uint8_t **outResult, size_t *outSize) {
  if (patchSize <= 16 || crc32_compute(patch, patchSize - 4) != s_le32(patch + patchSize - 4))
    return kSnesRomPatchInvalid;
  BpsHeader h;
  if (!s_bpsHeader(patch, patchSize, &h)) return kSnesRomPatchInvalid;
  if (h.sourceSize != srcSize || crc32_compute(src, srcSize) != h.sourceCrc)
    return kSnesRomPatchWrongSource;
  if (h.targetSize > limit) return kSnesRomPatchTooLarge;
  size_t targetSize = (size_t)h.targetSize;
  size_t cap = s_grow(kInitialCapacity, targetSize, limit);
  uint8_t *target = static_cast<uint8_t *>(calloc(cap, 1));
  if (!target) return kSnesRomPatchOutOfMemory;
  if (!s_bpsRun(src, srcSize, patch, h, target, targetSize)) {
    free(target);
    return kSnesRomPatchInvalid;
  }
  if (crc32_compute(target, targetSize) != h.targetCrc) {
    free(target);
    return kSnesRomPatchBadResult;
  }
  *outResult = target;
  *outSize = targetSize;
  return kSnesRomPatchOk;
}

int snes_rom_patch_apply(const uint8_t *source, size_t source_size, const uint8_t *patch,
                         size_t patch_size, size_t size_limit, uint8_t **out_result,
                         size_t *out_size) {
  if (out_result) *out_result = nullptr;
  if (out_size) *out_size = 0;
  if (!out_size || !out_result || !source || !patch || size_limit == 0) return kSnesRomPatchInvalid;
  // No caller can use a result larger than the largest image the loader takes.
  if (size_limit > kSnesRomMaxFileSize) size_limit = (size_t)kSnesRomMaxFileSize;
  switch (snes_rom_patch_detect(patch, patch_size)) {
    case kSnesRomPatchIps:
      return s_applyIps(source, source_size, patch, patch_size, size_limit, out_result, out_size);
    case kSnesRomPatchBps:
      return s_applyBps(source, source_size, patch, patch_size, size_limit, out_result, out_size);
    default:
      return kSnesRomPatchInvalid;
  }
}

uint8_t *ApplyBps(const uint8_t *source, size_t source_size, const uint8_t *patch, size_t patch_size,
                  size_t *out_target_size) {
  if (out_target_size) *out_target_size = 0;
  if (!patch || patch_size < 16 || (!source && source_size)) return nullptr;
  BpsHeader h;
  if (!s_bpsHeader(patch, patch_size, &h)) return nullptr;
  if (crc32_compute(source, source_size) != h.sourceCrc ||
      crc32_compute(patch, patch_size - 4) != s_le32(patch + patch_size - 4) ||
      h.sourceSize != source_size)
    return nullptr;
  // The target size is the patch's own claim: a few bytes can ask for gigabytes. No result larger
  // than the largest image the loader takes could be used, so none is allocated.
  if (h.targetSize > kSnesRomMaxFileSize) {
    fprintf(stderr, "[patch] BPS target of %llu bytes is larger than any cartridge image (at most %llu); refused\n",
            (unsigned long long)h.targetSize, (unsigned long long)kSnesRomMaxFileSize);
    return nullptr;
  }
  size_t targetSize = (size_t)h.targetSize;
  uint8_t *target = static_cast<uint8_t *>(malloc(targetSize ? targetSize : 1));
  if (!target) return nullptr;
  if (!s_bpsRun(source, source_size, patch, h, target, targetSize) ||
      crc32_compute(target, targetSize) != h.targetCrc) {
    free(target);
    return nullptr;
  }
  if (out_target_size) *out_target_size = targetSize;
  return target;
}

// ---- indexed data blocks ----

void FindIndexInMemblk(MemBlk *out, const MemBlk *block, size_t index) {
  if (!out) return;
  *out = MemBlk{nullptr, 0};
  if (!block || !block->ptr || block->size < 2) return;
  const uint8_t *p = block->ptr;
  size_t size = block->size;
  uint16_t trailer = s_le16(p + size - 2);
  size_t count = trailer & 0x0FFF;
  size_t dataEnd = size - 2;
  if (trailer & 0x4000) {
    // The trailer's count is the remap table's largest index; the element count sits before it.
    if (dataEnd < 2) return;
    size_t elements = s_le16(p + dataEnd - 2);
    size_t entryWidth = elements < 256 ? 1 : 2;
    size_t remapBytes = (count + 1) * entryWidth;
    if (remapBytes > dataEnd - 2 || index > count) return;
    size_t remap = dataEnd - 2 - remapBytes;
    index = entryWidth == 1 ? p[remap + index] : s_le16(p + remap + 2 * index);
    count = elements;
    dataEnd = remap;
  }
  size_t width = (trailer & 0x8000) ? 2 : 4;
  size_t tableEnd = count * width;
  if (index > count || tableEnd > dataEnd) return;
  size_t dataSize = dataEnd - tableEnd;
  auto offsetAt = [&](size_t i) -> size_t { return width == 2 ? s_le16(p + 2 * i) : s_le32(p + 4 * i); };
  size_t start = index == 0 ? 0 : offsetAt(index - 1);
  size_t end = index == count ? dataSize : offsetAt(index);
  if (start > end || end > dataSize) return;
  *out = MemBlk{p + tableEnd + start, end - start};
}

const uint8_t *FindAddrInMemblk(const MemBlk *block, uint32_t address) {
  if (!block || !block->ptr || block->size < 2) return nullptr;
  const uint8_t *p = block->ptr;
  size_t n = s_le16(p);
  if (n == 0 || block->size < 2 + 6 * n) return nullptr;
  const uint8_t *addrs = p + 2, *offsets = p + 2 + 3 * n;
  if (address < s_le24(addrs)) return nullptr;
  size_t lo = 0, hi = n - 1;  // the answer lies in [lo, hi]
  while (lo < hi) {
    size_t mid = lo + (hi - lo + 1) / 2;
    if (s_le24(addrs + 3 * mid) <= address)
      lo = mid;
    else
      hi = mid - 1;
  }
  size_t offset = (size_t)s_le24(offsets + 3 * lo) + (address - s_le24(addrs + 3 * lo));
  return offset < block->size ? p + offset : nullptr;
}
