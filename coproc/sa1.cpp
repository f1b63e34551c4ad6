// coproc/sa1.cpp: the SA-1 board. The SA-1 CPU is an Interp816 core whose bus is this record;
// sa1_sync steps it, charging two master clocks per SA-1 cycle (the chip runs at 10.74 MHz).
#include "coproc/sa1.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coproc/coproc_clock.h"
#include "machine/state_stream.h"
#include "runtime/interp816.h"
#include "runtime/tier2_capture.h"

namespace {

// Offsets into a memory whose size need not be a power of two.
inline uint32_t reduce(uint32_t offset, uint32_t size) {
  // A zero size passes the power-of-two test and returns the offset unchanged, so callers check
  // the size first. A power of two masks (size 0x8000: 0x9000 gives 0x1000); any other size takes
  // a modulo (size 0x6000: 0x7000 gives 0x1000).
  return (size & (size - 1)) == 0 ? offset & (size - 1) : offset % size;
}

// Needs both the pointer and a non-zero size. sa1_create zeroes the size when the pointer is null,
// so this one test covers a missing BW-RAM.
inline bool hasBwram(const Sa1 *s) {
  return s->bwram && s->bwramSize;
}

// An S-CPU address in ROM space: the SA-1 then waits a cycle for the shared ROM bus.
inline bool inRomSpace(uint32_t address24) {
  uint8_t bank = address24 >> 16;
  uint16_t a = address24 & 0xFFFF;
  // True for the upper half of banks $00-$3F and $80-$BF and for all of $C0-$FF. $80:9000 counts;
  // $40:9000 and $00:7FFF do not. It is applied both to the SA-1's own address and to the S-CPU
  // address held in cpuBus.
  return (!(bank & 0x40) && a >= 0x8000) || bank >= 0xC0;
}

// -1 outside the ROM mapping; bit 7 of the bank is ignored for the LoROM area.
int64_t romOffset(const Sa1 *s, uint8_t b, uint16_t a) {
  if (!(b & 0x40) && a >= 0x8000) {
    // Example: $81:9234 gives 0x200000 | 0x8000 | 0x1234 = 0x209234. Banks $00-$3F therefore cover
    // the first 2 MiB (r is 0 or 1), and $80-$BF cover the next 2 MiB (r is 2 or 3).
    uint32_t offset = (b & 0x80 ? 0x200000u : 0u) | (uint32_t)(b & 0x7F) << 15 | (a & 0x7FFF);
    int r = offset >> 20;
    // With the bank register's mapped bit set, its 3-bit value picks the megabyte and only the low
    // 20 bits of the linear offset are kept. Otherwise the linear offset stands.
    if (s->reg.bankMapped[r])
      offset = (uint32_t)s->reg.bank[r] << 20 | (offset & 0xFFFFF);
    return offset;
  }
  if (b >= 0xC0) {
    // Banks $C0-$FF always go through the bank registers, one register per 16 banks. $D5:1234
    // selects r = 1 and gives bank[1] << 20 | 0x51234.
    int r = (b - 0xC0) >> 4;
    return (uint32_t)s->reg.bank[r] << 20 | (((uint32_t)(b - 0xC0) << 16 | a) & 0xFFFFF);
  }
  // Reached for banks $40-$BF outside the LoROM halves, and for the lower halves of $00-$3F and
  // $80-$BF.
  return -1;
}

// The half-bank table of the ROM mapping; only for a power-of-two ROM of at least 32 KiB, where a
// half-bank never straddles the end of the ROM.
void rebuildRomPages(Sa1 *s) {
  bool fast = s->rom && s->romSize >= 0x8000 && (s->romSize & (s->romSize - 1)) == 0;
  // Index i covers bank i >> 1 and its lower or upper half, matching the b << 1 | a >> 15 lookup
  // in romRead and busRead8. When fast is false every entry is null, so each read takes the
  // romOffset path. The table must be rebuilt whenever bank or bankMapped change.
  for (int i = 0; i < 512; i++) {
    uint8_t b = (uint8_t)(i >> 1);
    uint16_t a = (uint16_t)((i & 1) << 15);
    int64_t off = fast ? romOffset(s, b, a) : -1;
    // Masking with romSize - 1 reduces correctly only because fast demands a power of two.
    s->romPage[i] = off < 0 ? nullptr : s->rom + (off & (s->romSize - 1));
  }
}

uint8_t romRead(const Sa1 *s, uint8_t b, uint16_t a, uint8_t openBus) {
  // In banks $00 and $80, $FFEA/$FFEB and $FFEE/$FFEF return snv and siv while $2209 bits 4 and 6
  // are set. This test runs before the page table so the replacement wins over ROM data.
  if ((b & 0x7F) == 0 && a >= 0xFFE0 && a <= 0xFFEF) {
    if (s->reg.cpuNmiVector && (a == 0xFFEA || a == 0xFFEB))
      return a & 1 ? s->reg.snv >> 8 : s->reg.snv & 0xFF;
    if (s->reg.cpuIrqVector && (a == 0xFFEE || a == 0xFFEF))
      return a & 1 ? s->reg.siv >> 8 : s->reg.siv & 0xFF;
  }
  if (const uint8_t *page = s->romPage[b << 1 | a >> 15])
    return page[a & 0x7FFF];
  // Without a ROM, every access returns the caller's open-bus value.
  if (!s->rom || !s->romSize)
    return openBus;
  int64_t off = romOffset(s, b, a);
  return off < 0 ? openBus : s->rom[reduce((uint32_t)off, s->romSize)];
}

// The write-protection rule shared by both processors, DMA and the bitmap view.
bool bwramWritable(const Sa1 *s, uint32_t offset) {
  // Either write-enable bit lifts the protection. Otherwise the first 256 << bwpa bytes of each
  // 256 KiB span refuse writes: bwpa 4 protects 0x0000-0x0FFF and accepts 0x1000. The reset value
  // 15 gives 8 MiB, which covers every offset.
  if (s->reg.swen || s->reg.cwen)
    return true;
  return (offset & 0x3FFFF) >= (256ull << (s->reg.bwpa & 15));
}

uint8_t bwramRead(const Sa1 *s, uint32_t offset, uint8_t openBus) {
  return hasBwram(s) ? s->bwram[reduce(offset, s->bwramSize)] : openBus;
}

void bwramWrite(Sa1 *s, uint32_t offset, uint8_t value) {
  if (!hasBwram(s))
    return;
  offset = reduce(offset, s->bwramSize);
  // The test sees the reduced offset, so a wrapped address is protected exactly like the byte it
  // aliases.
  if (bwramWritable(s, offset))
    s->bwram[offset] = value;
}

// Maps a pixel index to a byte and bit field. In 2bpp four pixels share a byte, low bits first, so
// x = 6 reads bits 4-5 of byte 1. In 4bpp two pixels share a byte, low nibble first.
uint8_t bitmapRead(const Sa1 *s, uint32_t x) {
  if (s->reg.bitmap2bpp) {
    uint8_t byte = bwramRead(s, x >> 2, s->lastBus);
    return (byte >> ((x & 3) * 2)) & 3;
  }
  uint8_t byte = bwramRead(s, x >> 1, s->lastBus);
  return (byte >> ((x & 1) * 4)) & 15;
}

// Read-modify-write that replaces only the addressed pixel's field, with the value masked to the
// pixel width. In 4bpp, x = 3 with value 0xA rewrites the high nibble of byte 1. Protected bytes
// are left untouched.
void bitmapWrite(Sa1 *s, uint32_t x, uint8_t value) {
  if (!hasBwram(s))
    return;
  uint32_t offset, shift, mask;
  if (s->reg.bitmap2bpp) {
    offset = x >> 2, shift = (x & 3) * 2, mask = 3;
  } else {
    offset = x >> 1, shift = (x & 1) * 4, mask = 15;
  }
  offset = reduce(offset, s->bwramSize);
  if (!bwramWritable(s, offset))
    return;
  uint8_t &byte = s->bwram[offset];
  byte = (uint8_t)((byte & ~(mask << shift)) | (value & mask) << shift);
}

// The $6000-$7FFF window's BW-RAM offset: an 8 KiB block plus the address within it.
inline uint32_t windowOffset(uint32_t block, uint16_t a) {
  // Example: block 5 and $6010 give 0xA000 + 0x10 = 0xA010. Callers reduce the result to the
  // BW-RAM size.
  return (block << 13) + (a & 0x1FFF);
}

inline bool iramAddress(uint16_t a) {
  // Both ranges reach the same 2 KiB of I-RAM through a & 0x7FF.
  return a < 0x0800 || (a >= 0x3000 && a < 0x3800);
}

// ---- character conversion ----

// Type 1: the S-CPU reads a BW-RAM bitmap as tiles; a tile is converted into I-RAM when its
// first byte is read.
uint8_t type1Read(Sa1 *s, uint32_t c) {
  const Sa1Regs &r = s->reg;
  uint32_t d = r.ccDepth, sz = r.ccSize;
  // d is 0, 1 or 2 for 8, 4 or 2 bits per pixel. A tile is therefore 64, 32 or 16 bytes, and e is
  // the byte within the tile.
  uint32_t tileSize = 64u >> d;
  uint32_t e = c & (tileSize - 1);
  uint32_t D = r.dda, S = r.dsa;
  // Only the read of a tile's first byte converts. Later bytes come straight from the I-RAM buffer
  // at D, so a read that skips byte 0 returns whatever that buffer last held.
  if (e == 0) {
    // The bitmap is 2^sz tiles wide and lineLen is its row width in bytes. For example, 4bpp with
    // sz = 1 gives 16 pixels in 8 bytes.
    uint32_t lineLen = (8u << sz) >> d;
    uint32_t m = c - S;
    if (hasBwram(s))
      m = (uint32_t)(((int64_t)c - (int64_t)S) % (int64_t)s->bwramSize + s->bwramSize) % s->bwramSize;
    uint32_t t = m >> (6 - d);
    // Example, 4bpp with sz = 1: c = S + 32 is tile 1, in column 1 of row 0, so p = S + 4. c = S +
    // 64 is tile 2, in row 1, so p = S + 64.
    uint32_t p = S + (t >> sz) * 8 * lineLen + (t & ((1u << sz) - 1)) * (8u >> d);
    uint32_t bytesPerRow = 8u >> d, planes = 8u >> d;
    for (uint32_t y = 0; y < 8; y++) {
      uint8_t px[8];
      // Unpacks eight pixels of one line, low bits first within each byte. They are then sliced
      // into 8 >> d bitplanes with the leftmost pixel in bit 7.
      for (uint32_t i = 0; i < bytesPerRow; i++) {
        uint8_t byte = bwramRead(s, p + i, s->lastBus);
        if (d == 0) {
          px[i] = byte;
        } else if (d == 1) {
          px[i * 2] = byte & 15, px[i * 2 + 1] = byte >> 4;
        } else {
          for (int k = 0; k < 4; k++)
            px[i * 4 + k] = (byte >> (k * 2)) & 3;
        }
      }
      for (uint32_t k = 0; k < planes; k++) {
        uint8_t plane = 0;
        for (int x = 0; x < 8; x++)
          plane |= ((px[x] >> k) & 1) << (7 - x);
        // Planes go in pairs: plane k of line y lands at D + (k/2)*16 + 2y + (k&1). Planes 0 and 1
        // interleave in the first 16 bytes, planes 2 and 3 in the next 16, and so on.
        uint32_t at = D + (k >> 1) * 16 + 2 * y + (k & 1);
        s->iram[at & 0x7FF] = plane;
      }
      p += lineLen;
    }
  }
  return s->iram[(D + e) & 0x7FF];
}

// Type 2: the SA-1 writes eight pixels of one row into the bitmap register file.
void type2Row(Sa1 *s) {
  uint32_t r = s->ccRow, d = s->reg.ccDepth;
  // Even rows come from register-file bytes 0-7 and odd rows from bytes 8-15.
  const uint8_t *px = s->reg.brf + (r & 1 ? 8 : 0);
  uint32_t n = 8u >> d;
  // The base is dda within I-RAM, aligned down to two tiles (128 >> d bytes). Rows 8-15 go to the
  // second tile, 64 >> d bytes further on. Example, 4bpp row 9: 1*2 + 8*4 = 34 bytes past the
  // base.
  uint32_t g = (r & 7) * 2 + (r & 8) * n + (s->reg.dda & 0x7FF & ~((128u >> d) - 1));
  for (uint32_t k = 0; k < n; k++) {
    uint8_t plane = 0;
    for (int x = 0; x < 8; x++)
      plane |= ((px[x] >> k) & 1) << (7 - x);
    // Uses the same pair layout as type 1: planes 0-7 land at offsets 0, 1, 16, 17, 32, 33, 48 and
    // 49 from the row's first byte.
    s->iram[(g + (((k * 8) & 0x30) | (k & 1))) & 0x7FF] = plane;
  }
  // Wraps after 16 rows, which is two tiles. A $2230 write with the enable bit clear restarts the
  // count.
  s->ccRow = (r + 1) & 15;
}

// ---- DMA ----

void dmaNormal(Sa1 *s) {
  Sa1Regs &r = s->reg;
  // A count of zero moves 65536 bytes. The whole transfer runs inside the register write that
  // starts it.
  uint32_t count = r.dtc ? r.dtc : 0x10000;
  uint32_t src = r.dsa & 0xFFFFFF, dst = r.dda & 0xFFFFFF;
  for (uint32_t i = 0; i < count; i++) {
    uint8_t v;
    // Source 0 is ROM, 1 is BW-RAM and 2 is I-RAM. Source 3 has no memory behind it and copies the
    // open-bus value.
    switch (r.dmaSource) {
      case 0: v = romRead(s, src >> 16, src & 0xFFFF, s->lastBus); break;
      case 1: v = bwramRead(s, src, s->lastBus); break;
      case 2: v = s->iram[src & 0x7FF]; break;
      default: v = s->lastBus; break;
    }
    // BW-RAM destinations obey write protection; I-RAM destinations ignore ciwp and siwp.
    if (r.dmaDestBwram)
      bwramWrite(s, dst, v);
    else
      s->iram[dst & 0x7FF] = v;
    src = (src + 1) & 0xFFFFFF;
    dst = (dst + 1) & 0xFFFFFF;
    // Only ROM to I-RAM costs one SA-1 cycle per byte; every other pairing costs two.
    s->waitCycles += r.dmaSource != 0 ? 2 : (r.dmaDestBwram ? 2 : 1);
  }
  // Raises the flag reported in $2301, which sa1_sync turns into an SA-1 IRQ when cieDma is set.
  // dtc is left at zero, so a repeat without rewriting it moves 65536 bytes.
  r.sa1DmaFlag = 1;
  r.dtc = 0;
}

// ---- arithmetic and the variable-length reader ----

void arithmetic(Sa1 *s) {
  Sa1Regs &r = s->reg;
  int32_t a = (int16_t)r.ma, b = (int16_t)r.mb;
  // Accumulate ($2250 bit 1) wins over divide (bit 0) when both are set.
  if (r.mathAccumulate) {
    // The signed product is sign-extended into a 64-bit sum, and the result is kept to 40 bits.
    // overflow is set when any bit above bit 39 is set. Only mb is cleared, so each new mb
    // high-byte write adds another product using the same ma.
    uint64_t sum = r.mr + (uint64_t)(int64_t)(a * b);
    r.overflow = sum > 0xFFFFFFFFFFull;
    r.mr = sum & 0xFFFFFFFFFFull;
    r.mb = 0;
  } else if (r.mathDivide) {
    uint32_t divisor = r.mb;
    // Division by zero leaves the result at zero.
    if (divisor == 0) {
      r.mr = 0;
    } else {
      // The remainder is made non-negative and the quotient floors to match. -7 divided by 2 gives
      // remainder 1 and quotient -4, stored as 0x1FFFC: the remainder in bits 16-31, the quotient
      // in bits 0-15.
      int32_t rem = a % (int32_t)divisor;
      if (rem < 0)
        rem += (int32_t)divisor;
      int32_t quot = (a - rem) / (int32_t)divisor;
      r.mr = (uint64_t)(uint16_t)rem << 16 | (uint16_t)quot;
    }
    r.ma = 0;
    r.mb = 0;
  } else {
    // The signed 32-bit product always fits, since both operands are 16-bit. Storing it clears the
    // upper byte of mr.
    r.mr = (uint32_t)(a * b);
    r.mb = 0;
  }
}

// The side-effect-free reader of the variable-length unit.
uint8_t variableRead(const Sa1 *s, uint32_t address24) {
  // Has no side effects: no wait cycles, no lastBus update, no register reads and no vector
  // replacement. This lets $230C and $230D peek at the stream freely.
  uint8_t b = (address24 >> 16) & 0xFF;
  uint16_t a = address24 & 0xFFFF;
  if ((!(b & 0x40) && a >= 0x8000) || b >= 0xC0) {
    int64_t off = romOffset(s, b, a);
    return (s->rom && s->romSize && off >= 0) ? s->rom[reduce((uint32_t)off, s->romSize)] : s->lastBus;
  }
  if (b >= 0x40 && b <= 0x4F)
    return bwramRead(s, (uint32_t)(b & 0x0F) << 16 | a, s->lastBus);
  if (!(b & 0x40)) {
    // This window uses sbm, the block written from the S-CPU side, not cbm.
    if (a >= 0x6000 && a < 0x8000)
      return bwramRead(s, windowOffset(s->reg.sbm, a), s->lastBus);
    if (iramAddress(a))
      return s->iram[a & 0x7FF];
  }
  // Registers and unmapped addresses read 0xFF, not the open-bus value.
  return 0xFF;
}

uint32_t variableValue(const Sa1 *s) {
  // Three bytes, little-endian and wrapping at 24 bits, so a 16-bit field starting at any bit 0-7
  // is fully covered.
  uint32_t va = s->reg.va & 0xFFFFFF;
  return variableRead(s, va) | variableRead(s, (va + 1) & 0xFFFFFF) << 8 |
         variableRead(s, (va + 2) & 0xFFFFFF) << 16;
}

void variableAdvance(Sa1 *s) {
  // Example: vbBit 5 with length 6 gives 11, so vbBit becomes 3 and va steps one byte. A length of
  // 16 always steps two bytes.
  uint32_t n = s->reg.vbBit + s->reg.vbLength;
  s->reg.vbBit = n & 7;
  s->reg.va = (s->reg.va + (n >> 3)) & 0xFFFFFF;
}

// ---- timer ----

void timerAdvance(Sa1 *s, uint64_t ticks) {
  const Sa1Regs &r = s->reg;
  const uint32_t lineLen = r.timerLinear ? 2048 : 1364;
  const bool any = r.hMatchEnable || r.vMatchEnable;
  // Fast path: with no match enabled and no line end reached, only H moves.
  if (!any && s->hCounter + ticks < lineLen) {
    s->hCounter += (uint32_t)ticks;
    return;
  }
  // The target is in master clocks, four per hMatch unit, which mirrors the >> 2 applied when
  // $2302 latches H.
  const uint32_t hTarget = r.hMatchEnable ? (uint32_t)r.hMatch * 4 : 0;
  auto vOk = [&](uint32_t v) { return !r.vMatchEnable || v == r.vMatch; };
  auto nextLine = [&](uint32_t v) -> uint16_t { return r.timerLinear ? (v + 1) & 0x1FF : (v >= 261 ? 0 : v + 1); };
  uint32_t h = s->hCounter, v = s->vCounter;
  if (h >= lineLen)  // a mode switch mid-line leaves H past the shorter line
    h = lineLen - 1;
  // Works one line segment at a time, so a large tick count costs one pass per line.
  while (ticks) {
    uint32_t toWrap = lineLen - h;
    uint32_t take = ticks < toWrap ? (uint32_t)ticks : toWrap;
    uint32_t end = h + take;
    uint32_t lastInLine = end < lineLen ? end : lineLen - 1;
    // Fires when the target falls in (h, lastInLine] on an accepted line. Example: target 400, h
    // 390 and 20 ticks give end 410, so the flag is set. A target of 0 is handled at the wrap
    // instead.
    if (r.hMatchEnable && hTarget != 0 && hTarget > h && hTarget <= lastInLine && vOk(v))
      s->reg.sa1TimerFlag = 1;
    if (end == lineLen) {
      h = 0;
      v = nextLine(v);
      // With hTarget 0 (H match off, or hMatch 0) and some match enabled, the flag rises at the
      // start of each accepted line. With only V match enabled, that is line vMatch once per wrap
      // of V.
      if (any && hTarget == 0 && vOk(v))
        s->reg.sa1TimerFlag = 1;
    } else {
      h = end;
    }
    ticks -= take;
  }
  s->hCounter = h;
  s->vCounter = (uint16_t)v;
}

// ---- register files ----

uint8_t readSa1Register(Sa1 *s, uint16_t a) {
  Sa1Regs &r = s->reg;
  switch (a) {
    case 0x2301:
      // The low nibble is smeg, the message from $2200. Bits 4-7 are the SA-1's NMI, DMA, timer
      // and IRQ flags.
      return r.smeg | r.sa1NmiFlag << 4 | r.sa1DmaFlag << 5 | r.sa1TimerFlag << 6 | r.sa1IrqFlag << 7;
    case 0x2302:
      // Reading $2302 latches both counters, and $2303-$2305 return the latched values, so $2302
      // must be read first.
      r.hLatch = (uint16_t)(s->hCounter >> 2);
      r.vLatch = s->vCounter;
      return r.hLatch & 0xFF;
    case 0x2303: return r.hLatch >> 8;
    case 0x2304: return r.vLatch & 0xFF;
    case 0x2305: return r.vLatch >> 8;
    case 0x2306: case 0x2307: case 0x2308: case 0x2309: case 0x230A:
      // Returns the 40-bit result, low byte at $2306.
      return (uint8_t)(r.mr >> ((a - 0x2306) * 8));
    case 0x230B: return r.overflow << 7;
    case 0x230C: return (uint8_t)(variableValue(s) >> r.vbBit);
    case 0x230D: {
      uint8_t v = (uint8_t)(variableValue(s) >> r.vbBit >> 8);
      // Only the high-byte read advances, and only in auto mode, so reading $230C and then $230D
      // yields one 16-bit field.
      if (r.vbAuto)
        variableAdvance(s);
      return v;
    }
    default:
      return 0xFF;
  }
}

// $2231-$2237, written by either processor.
void writeSharedDmaRegister(Sa1 *s, uint16_t a, uint8_t v) {
  Sa1Regs &r = s->reg;
  switch (a) {
    case 0x2231:
      // Depth code 3 becomes 2bpp and the size exponent is clamped to 5, so both stay valid shift
      // counts for type1Read and type2Row.
      r.ccDepth = (v & 3) == 3 ? 2 : (v & 3);
      r.ccSize = ((v >> 2) & 7) > 5 ? 5 : (v >> 2) & 7;
      r.ccEnd = v >> 7;
      // Ends type 1 conversion, so S-CPU BW-RAM reads return plain data again.
      if (v & 0x80)
        s->cc1Active = 0;
      break;
    // Address bytes must be written low to high because the last byte is the trigger: $2236 for
    // I-RAM destinations and type 1 conversion, $2237 for BW-RAM destinations.
    case 0x2232: r.dsa = (r.dsa & 0xFFFF00) | v; break;
    case 0x2233: r.dsa = (r.dsa & 0xFF00FF) | v << 8; break;
    case 0x2234: r.dsa = (r.dsa & 0x00FFFF) | (uint32_t)v << 16; break;
    case 0x2235: r.dda = (r.dda & 0xFFFF00) | v; break;
    case 0x2236:
      r.dda = (r.dda & 0xFF00FF) | v << 8;
      if (r.dmaEnable) {
        // Type 1 only arms here. cc1Active routes later S-CPU BW-RAM reads through type1Read, and
        // cpuDmaIrqFlag reaches the S-CPU IRQ when sieDma is set.
        if (r.dmaConvert && r.dmaType1) {
          s->cc1Active = 1;
          r.cpuDmaIrqFlag = 1;
        } else if (!r.dmaConvert && !r.dmaDestBwram) {
          dmaNormal(s);
        }
      }
      break;
    case 0x2237:
      r.dda = (r.dda & 0x00FFFF) | (uint32_t)v << 16;
      if (r.dmaEnable && !r.dmaConvert && r.dmaDestBwram)
        dmaNormal(s);
      break;
  }
}

void writeCpuRegister(Sa1 *s, uint16_t a, uint8_t v) {
  Sa1Regs &r = s->reg;
  switch (a) {
    case 0x2200:
      // Clearing bit 5 while held restarts the core at crv in bank 0. The old sa1Reset must be
      // tested before the new value is stored. Clearing ciwp makes every SA-1 I-RAM write be
      // refused until $222A is written.
      if (r.sa1Reset && !(v & 0x20)) {
        interp816_reset(s->cpu);
        s->cpu->PC = r.crv;
        s->cpu->K = 0;
        s->cpu->DB = 0;
        s->cpu->waiting = 0;
        s->cpu->stopped = 0;
        r.ciwp = 0;
      }
      r.sa1Reset = (v >> 5) & 1;
      r.smeg = v & 15;
      r.sa1NmiCopy = (v >> 4) & 1;
      r.sa1Wait = (v >> 6) & 1;
      r.sa1IrqCopy = v >> 7;
      // Bits 7 and 4 only raise the SA-1's IRQ and NMI flags; writing 0 there clears nothing.
      // Clearing goes through $220B from the SA-1.
      if (v & 0x80)
        r.sa1IrqFlag = 1;
      if (v & 0x10)
        r.sa1NmiFlag = 1;
      break;
    case 0x2201:
      r.sieIrq = v >> 7;
      r.sieDma = (v >> 5) & 1;
      break;
    case 0x2202:
      // Writing a one clears the S-CPU's DMA or IRQ flag.
      if (v & 0x20)
        r.cpuDmaIrqFlag = 0;
      if (v & 0x80)
        r.cpuIrqFlag = 0;
      break;
    // crv is the SA-1's restart address; cnv and civ are what sa1_bus_read hands out for an SA-1
    // NMI or IRQ.
    case 0x2203: r.crv = (r.crv & 0xFF00) | v; break;
    case 0x2204: r.crv = (r.crv & 0x00FF) | v << 8; break;
    case 0x2205: r.cnv = (r.cnv & 0xFF00) | v; break;
    case 0x2206: r.cnv = (r.cnv & 0x00FF) | v << 8; break;
    case 0x2207: r.civ = (r.civ & 0xFF00) | v; break;
    case 0x2208: r.civ = (r.civ & 0x00FF) | v << 8; break;
    case 0x2220: case 0x2221: case 0x2222: case 0x2223:
      // Rebuilding the table at once keeps the busRead8 fast path from seeing a stale mapping.
      r.bankMapped[a - 0x2220] = v >> 7;
      r.bank[a - 0x2220] = v & 7;
      rebuildRomPages(s);
      break;
    case 0x2224: r.sbm = v & 0x1F; break;
    case 0x2226: r.swen = v >> 7; break;
    case 0x2228: r.bwpa = v & 15; break;
    // One bit per 256-byte I-RAM page guards S-CPU writes; for example, $3500 is guarded by bit 5.
    case 0x2229: r.siwp = v; break;
    default:
      if (a >= 0x2231 && a <= 0x2237)
        writeSharedDmaRegister(s, a, v);
      break;
  }
}

void writeSa1Register(Sa1 *s, uint16_t a, uint8_t v) {
  Sa1Regs &r = s->reg;
  switch (a) {
    case 0x2209:
      // cmeg is the message the S-CPU reads in $2300. Bits 4 and 6 switch the S-CPU's NMI and IRQ
      // vectors to snv and siv in romRead. Bit 7 raises the S-CPU IRQ flag.
      r.cmeg = v & 15;
      r.cpuNmiVector = (v >> 4) & 1;
      r.cpuIrqVector = (v >> 6) & 1;
      r.cpuIrqCopy = v >> 7;
      if (v & 0x80)
        r.cpuIrqFlag = 1;
      break;
    case 0x220A:
      r.cieIrq = v >> 7;
      r.cieTimer = (v >> 6) & 1;
      r.cieDma = (v >> 5) & 1;
      r.cieNmi = (v >> 4) & 1;
      break;
    case 0x220B:
      // Writing a one clears the flag. Clearing the last enabled source drops the SA-1's IRQ level
      // at the next sa1_sync step.
      if (v & 0x10) r.sa1NmiFlag = 0;
      if (v & 0x20) r.sa1DmaFlag = 0;
      if (v & 0x40) r.sa1TimerFlag = 0;
      if (v & 0x80) r.sa1IrqFlag = 0;
      break;
    case 0x220C: r.snv = (r.snv & 0xFF00) | v; break;
    case 0x220D: r.snv = (r.snv & 0x00FF) | v << 8; break;
    case 0x220E: r.siv = (r.siv & 0xFF00) | v; break;
    case 0x220F: r.siv = (r.siv & 0x00FF) | v << 8; break;
    case 0x2210:
      r.hMatchEnable = v & 1;
      r.vMatchEnable = (v >> 1) & 1;
      r.timerLinear = v >> 7;
      break;
    case 0x2211:
      // Any value written resets both counters.
      s->hCounter = 0;
      s->vCounter = 0;
      break;
    case 0x2212: r.hMatch = (r.hMatch & 0xFF00) | v; break;
    case 0x2213: r.hMatch = (r.hMatch & 0x00FF) | v << 8; break;
    case 0x2214: r.vMatch = (r.vMatch & 0xFF00) | v; break;
    case 0x2215: r.vMatch = (r.vMatch & 0x00FF) | v << 8; break;
    case 0x2225:
      // Bit 7 turns the SA-1's $6000-$7FFF window into the packed bitmap view.
      r.bitmapWindow = v >> 7;
      r.cbm = v & 0x7F;
      break;
    case 0x2227: r.cwen = v >> 7; break;
    case 0x222A: r.ciwp = v; break;
    case 0x2230:
      r.dmaSource = v & 3;
      r.dmaDestBwram = (v >> 2) & 1;
      r.dmaType1 = (v >> 4) & 1;
      r.dmaConvert = (v >> 5) & 1;
      r.dmaPriority = (v >> 6) & 1;
      r.dmaEnable = v >> 7;
      if (!(v & 0x80))
        s->ccRow = 0;
      break;
    case 0x2238: r.dtc = (r.dtc & 0xFF00) | v; break;
    case 0x2239: r.dtc = (r.dtc & 0x00FF) | v << 8; break;
    case 0x223F: r.bitmap2bpp = v >> 7; break;
    case 0x2250:
      r.mathDivide = v & 1;
      r.mathAccumulate = (v >> 1) & 1;
      // Setting accumulate mode also clears the 40-bit result.
      if (v & 2)
        r.mr = 0;
      break;
    case 0x2251: r.ma = (r.ma & 0xFF00) | v; break;
    case 0x2252: r.ma = (r.ma & 0x00FF) | v << 8; break;
    case 0x2253: r.mb = (r.mb & 0xFF00) | v; break;
    case 0x2254:
      r.mb = (r.mb & 0x00FF) | v << 8;
      arithmetic(s);
      break;
    case 0x2258:
      // A length of 0 means 16. Without bit 7 the write itself advances by the new length: vbBit 2
      // with length 12 moves va one byte and leaves vbBit at 6.
      r.vbLength = (v & 15) ? (v & 15) : 16;
      r.vbAuto = v >> 7;
      if (!(v & 0x80))
        variableAdvance(s);
      break;
    case 0x2259: r.va = (r.va & 0xFFFF00) | v; break;
    case 0x225A: r.va = (r.va & 0xFF00FF) | v << 8; break;
    case 0x225B:
      r.va = (r.va & 0x00FFFF) | (uint32_t)v << 16;
      // Writing the top byte restarts at bit 0, so the lower bytes go first.
      r.vbBit = 0;
      break;
    default:
      if (a >= 0x2231 && a <= 0x2237) {
        writeSharedDmaRegister(s, a, v);
      } else if (a >= 0x2240 && a <= 0x224F) {
        r.brf[a - 0x2240] = v;
        // Writing the last byte of either 8-byte half converts that row when type 2 conversion is
        // on.
        if ((a == 0x2247 || a == 0x224F) && r.dmaEnable && r.dmaConvert && !r.dmaType1)
          type2Row(s);
      }
      break;
  }
}

// The core's fetches and most of its reads are ROM and I-RAM: answer those here and leave the
// rest to the full decode. The vector area of banks $00/$80 always takes the full decode.
uint8_t busRead8(void *ctx, uint32_t address24) {
  Sa1 *s = (Sa1 *)ctx;
  // The mask drops bit 23 and the low five bits, so $00:FFE0-$FFFF and $80:FFE0-$FFFF always take
  // the full decode, where vector replacement lives.
  if ((address24 & 0x7FFFE0) != 0x00FFE0) {
    if (const uint8_t *page = s->romPage[(address24 >> 15) & 0x1FF]) {
      uint8_t v = page[address24 & 0x7FFF];
      // Charges the same ROM contention wait and updates lastBus, just as the full decode's ROM
      // branch does.
      if (inRomSpace(s->cpuBus))
        s->waitCycles++;
      s->lastBus = v;
      return v;
    }
  }
  return sa1_bus_read(s, address24);
}
void busWrite8(void *ctx, uint32_t address24, uint8_t value) {
  sa1_bus_write((Sa1 *)ctx, address24, value);
}

// The largest value of each decoded field of the register block: a loaded block beyond one was not
// saved by this chip, and some of them (depth, tile exponent, bit position) are shift counts.
struct Sa1FieldLimit {
  // Each entry checks count consecutive bytes, starting at offset in Sa1Regs, against max, so a
  // run of one-bit flags shares one entry.
  uint8_t offset, count, max;
};
const Sa1FieldLimit kSa1FieldLimits[] = {
    {offsetof(Sa1Regs, sa1IrqCopy), 4, 1},     {offsetof(Sa1Regs, smeg), 1, 15},
    {offsetof(Sa1Regs, sieIrq), 3, 1},         {offsetof(Sa1Regs, cpuIrqCopy), 3, 1},
    {offsetof(Sa1Regs, cmeg), 1, 15},          {offsetof(Sa1Regs, cieIrq), 4, 1},
    {offsetof(Sa1Regs, timerLinear), 3, 1},    {offsetof(Sa1Regs, bankMapped), 4, 1},
    {offsetof(Sa1Regs, bank), 4, 7},           {offsetof(Sa1Regs, sbm), 1, 0x1F},
    {offsetof(Sa1Regs, bitmapWindow), 1, 1},   {offsetof(Sa1Regs, cbm), 1, 0x7F},
    {offsetof(Sa1Regs, swen), 2, 1},           {offsetof(Sa1Regs, bwpa), 1, 15},
    {offsetof(Sa1Regs, dmaEnable), 5, 1},      {offsetof(Sa1Regs, dmaSource), 1, 3},
    {offsetof(Sa1Regs, ccEnd), 1, 1},          {offsetof(Sa1Regs, ccSize), 1, 5},
    {offsetof(Sa1Regs, ccDepth), 1, 2},        {offsetof(Sa1Regs, bitmap2bpp), 1, 1},
    {offsetof(Sa1Regs, mathAccumulate), 2, 1}, {offsetof(Sa1Regs, overflow), 2, 1},
    {offsetof(Sa1Regs, vbLength), 1, 16},      {offsetof(Sa1Regs, vbBit), 1, 7},
    {offsetof(Sa1Regs, cpuIrqFlag), 6, 1},
};

// The core keeps each flag, each pending line and each run state in a byte of 0 or 1.
bool loadedCoreValid(const Interp816 &c) {
  const uint8_t bytes[] = {c.c, c.z, c.v, c.n, c.i, c.d, c.x, c.m, c.e,
                           c.irq_pending, c.nmi_pending, c.waiting, c.stopped, c.brk_hook_enabled};
  for (uint8_t b : bytes)
    if (b > 1)
      return false;
  return true;
}

bool loadedBlockValid(const Sa1Regs &r, uint8_t ccRow, uint8_t vectorOverride) {
  const uint8_t *bytes = (const uint8_t *)&r;
  for (const Sa1FieldLimit &f : kSa1FieldLimits)
    for (int i = 0; i < f.count; i++)
      if (bytes[f.offset + i] > f.max)
        return false;
  // Also requires vbLength of at least 1, a ccRow within 16 rows, a vectorOverride of 0-2, and an
  // anchor accepted by coproc_clock_anchor_valid.
  return r.vbLength >= 1 && ccRow <= 15 && vectorOverride <= 2 && coproc_clock_anchor_valid(r.anchorPending);
}

}  // namespace

uint8_t sa1_bus_read(Sa1 *s, uint32_t address24) {
  if (!s)
    return 0xFF;
  uint8_t b = (address24 >> 16) & 0xFF;
  uint16_t a = address24 & 0xFFFF;
  uint8_t v;
  // While sa1_sync has vectorOverride set for an interrupt step, any native or emulation NMI/IRQ
  // vector read in bank $00 returns cnv (1) or civ (2) instead of ROM.
  if (b == 0 && s->vectorOverride &&
      (a == 0xFFEA || a == 0xFFEB || a == 0xFFEE || a == 0xFFEF || a == 0xFFFA || a == 0xFFFB || a == 0xFFFE ||
       a == 0xFFFF)) {
    uint16_t vec = s->vectorOverride == 1 ? s->reg.cnv : s->reg.civ;
    v = a & 1 ? vec >> 8 : vec & 0xFF;
  } else if (!(b & 0x40) && a >= 0x8000) {
    v = romRead(s, b, a, s->lastBus);
    // One wait cycle is added when the S-CPU is on the ROM bus at the same moment.
    if (inRomSpace(s->cpuBus))
      s->waitCycles++;
  } else if (!(b & 0x40) && iramAddress(a)) {
    v = s->iram[a & 0x7FF];
  } else if (!(b & 0x40) && a >= 0x2200 && a < 0x2400) {
    // Reads here can have side effects: $2302 latches and $230D advances.
    v = readSa1Register(s, a);
  } else if (!(b & 0x40) && a >= 0x6000 && a < 0x8000) {
    uint32_t x = windowOffset(s->reg.cbm, a);
    v = s->reg.bitmapWindow ? bitmapRead(s, x) : bwramRead(s, x, s->lastBus);
    // Every BW-RAM or bitmap access costs one wait cycle.
    s->waitCycles++;
  } else if (b >= 0x40 && b <= 0x5F) {
    v = bwramRead(s, (uint32_t)(b - 0x40) << 16 | a, s->lastBus);
    s->waitCycles++;
  } else if (b >= 0x60 && b <= 0x6F) {
    v = bitmapRead(s, (uint32_t)(b - 0x60) << 16 | a);
    s->waitCycles++;
  } else {
    v = romRead(s, b, a, s->lastBus);
    if (inRomSpace(s->cpuBus))
      s->waitCycles++;
  }
  s->lastBus = v;
  return v;
}

void sa1_bus_write(Sa1 *s, uint32_t address24, uint8_t v) {
  if (!s)
    return;
  uint8_t b = (address24 >> 16) & 0xFF;
  uint16_t a = address24 & 0xFFFF;
  s->lastBus = v;
  if (!(b & 0x40) && iramAddress(a)) {
    // Both I-RAM mirrors map onto pages 0-7 through (a >> 8) & 7, and each page needs its ciwp bit
    // to accept a write.
    if (s->reg.ciwp >> ((a >> 8) & 7) & 1)
      s->iram[a & 0x7FF] = v;
  } else if (!(b & 0x40) && a >= 0x2200 && a < 0x2400) {
    writeSa1Register(s, a, v);
  } else if (!(b & 0x40) && a >= 0x6000 && a < 0x8000) {
    uint32_t x = windowOffset(s->reg.cbm, a);
    if (s->reg.bitmapWindow)
      bitmapWrite(s, x, v);
    else
      bwramWrite(s, x, v);
    s->waitCycles++;
  } else if (b >= 0x40 && b <= 0x5F) {
    bwramWrite(s, (uint32_t)(b - 0x40) << 16 | a, v);
    s->waitCycles++;
  } else if (b >= 0x60 && b <= 0x6F) {
    bitmapWrite(s, (uint32_t)(b - 0x60) << 16 | a, v);
    s->waitCycles++;
  } else if (inRomSpace(address24) && inRomSpace(s->cpuBus)) {
    s->waitCycles++;
  }
}

Sa1 *sa1_create(const uint8_t *rom, uint32_t romSize, uint8_t *bwram, uint32_t bwramSize) {
  Sa1 *s = (Sa1 *)calloc(1, sizeof(Sa1));
  if (!s)
    return nullptr;
  s->rom = rom;
  // Zeroing sizes along with null pointers lets the size checks in the readers catch a missing
  // memory.
  s->romSize = rom ? romSize : 0;
  s->bwram = bwram;
  s->bwramSize = bwram ? bwramSize : 0;
  // The core receives the record as its context, which busRead8 and busWrite8 cast back.
  s->cpu = interp816_init(s, busRead8, busWrite8);
  if (!s->cpu) {
    free(s);
    return nullptr;
  }
  sa1_reset(s);
  return s;
}

void sa1_destroy(Sa1 *s) {
  if (!s)
    return;
  interp816_free(s->cpu);
  free(s);
}

void sa1_reset(Sa1 *s) {
  if (!s)
    return;
  // Only registers, I-RAM and counters are cleared. ROM, BW-RAM contents and the observer stay as
  // they are.
  memset(&s->reg, 0, sizeof s->reg);
  memset(s->iram, 0, sizeof s->iram);
  s->clock = 0;
  s->instructions = 0;
  s->hCounter = 0;
  s->vCounter = 0;
  s->ccRow = 0;
  s->cc1Active = 0;
  s->vectorOverride = 0;
  s->lastBus = 0xFF;
  interp816_reset(s->cpu);
  interp816_set_brk_hook_enabled(s->cpu, false);
  // The SA-1 stays held until the S-CPU clears bit 5 of $2200.
  s->reg.sa1Reset = 1;
  for (int i = 0; i < 4; i++)
    s->reg.bank[i] = (uint8_t)i;
  s->reg.bwpa = 0x0F;
  s->reg.vbLength = 16;
  s->lastBus = 0xFF;
  s->waitCycles = 0;
  s->cpuBus = 0;
  // Rebuilt after the bank registers take their identity values so the table matches them.
  rebuildRomPages(s);
  coproc_clock_reset(&s->reg.anchorPending);
}

void sa1_saveload(Sa1 *s, StateStream *ss) {
  if (!s || !ss)
    return;
  // The blob passes through copies, so that a refused load leaves the chip as it was.
  Interp816 core = *s->cpu;
  Sa1Regs reg = s->reg;
  uint8_t iram[sizeof s->iram];
  memcpy(iram, s->iram, sizeof iram);
  uint64_t clock = s->clock, instructions = s->instructions;
  uint32_t hCounter = s->hCounter, waitCycles = s->waitCycles, cpuBus = s->cpuBus;
  uint16_t vCounter = s->vCounter;
  uint8_t ccRow = s->ccRow, cc1Active = s->cc1Active, lastBus = s->lastBus, vectorOverride = s->vectorOverride;
  // The same calls run for save and load, so their order and byte counts are the stream layout.
  interp816_saveload(&core, ss);
  state_stream_transfer(ss, &reg, sizeof reg);
  state_stream_transfer(ss, iram, sizeof iram);
  state_stream_transfer(ss, &clock, 8);
  state_stream_transfer(ss, &instructions, 8);
  state_stream_transfer(ss, &hCounter, 4);
  state_stream_transfer(ss, &vCounter, 2);
  state_stream_transfer(ss, &ccRow, 1);
  state_stream_transfer(ss, &cc1Active, 1);
  state_stream_transfer(ss, &lastBus, 1);
  state_stream_transfer(ss, &vectorOverride, 1);
  state_stream_transfer(ss, &waitCycles, 4);
  state_stream_transfer(ss, &cpuBus, 4);
  // Only loaded bytes are taken: a save and a check of a state leave the chip as it is, its page
  // table and pending re-anchor included.
  if (!state_stream_loaded(ss))
    return;
  if (!loadedBlockValid(reg, ccRow, vectorOverride) || !loadedCoreValid(core)) {
    fprintf(stderr, "[sa1] state refused: its register block holds values the chip cannot\n");
    // A refused load marks the stream failed and leaves every field of the chip as it was.
    RtlStateStreamFail(ss);
    return;
  }
  *s->cpu = core;
  s->reg = reg;
  memcpy(s->iram, iram, sizeof iram);
  s->clock = clock;
  s->instructions = instructions;
  s->hCounter = hCounter;
  s->vCounter = vCounter;
  s->ccRow = ccRow;
  s->cc1Active = cc1Active;
  s->lastBus = lastBus;
  s->vectorOverride = vectorOverride;
  s->waitCycles = waitCycles;
  s->cpuBus = cpuBus & 0xFFFFFF;
  // The page table is not in the stream and is derived again from the loaded bank registers.
  rebuildRomPages(s);
}

void sa1_set_cpu_bus_address(Sa1 *s, uint32_t address24) {
  // SA-1 ROM accesses add a wait cycle while this address lies in ROM space.
  if (s)
    s->cpuBus = address24 & 0xFFFFFF;
}

void sa1_sync(Sa1 *s, uint64_t target) {
  if (!s)
    return;
  coproc_clock_bound(&s->clock, &s->reg.anchorPending, target);
  Interp816 *cpu = s->cpu;
  Sa1Regs &r = s->reg;
  // Each pass runs one whole instruction, so the clock can pass target by part of one instruction.
  while (s->clock < target) {
    if (r.sa1Wait || r.sa1Reset) {
      // Nothing but the S-CPU can release it, and the S-CPU is not running here.
      uint64_t steps = (target - s->clock + 1) / 2;
      s->clock += steps * 2;
      timerAdvance(s, steps * 2);
      break;
    }
    // The NMI is an edge: taken once when the request rises, however long its flag stays set. The
    // IRQ is a level: it stands while a source is set and enabled, and drops as soon as the SA-1
    // clears its sources through $220B.
    const uint8_t nmiLine = r.cieNmi && r.sa1NmiFlag;
    if (nmiLine && !r.nmiLine)
      cpu->nmi_pending = 1;
    r.nmiLine = nmiLine;
    const uint8_t irqLine = (r.cieTimer && r.sa1TimerFlag) || (r.cieDma && r.sa1DmaFlag) || (r.cieIrq && r.sa1IrqFlag);
    // Stored only when it changes: the core reads its four pending bytes as one word right after.
    if (cpu->irq_pending != irqLine)
      cpu->irq_pending = irqLine;
    // The SA-1's own vectors answer the fetch of the interrupt this step takes.
    s->vectorOverride = cpu->nmi_pending ? 1 : (cpu->irq_pending && !cpu->i) ? 2 : 0;
    // The bus callbacks add to this during the step, and the total is charged below.
    s->waitCycles = 0;
    if (s->observer && s->observerCount && !cpu->stopped) {
      uint32_t pc24 = (uint32_t)cpu->K << 16 | cpu->PC;
      bool executes = cpu->waiting ? (!cpu->nmi_pending && cpu->irq_pending && cpu->i)
                                   : (!cpu->nmi_pending && (cpu->i || !cpu->irq_pending));
      if (executes) {
        // At most one callback per step, even when a PC is listed twice.
        for (uint64_t i = 0; i < s->observerCount; i++) {
          if (s->observerPc[i] == pc24) {
            Sa1ObserverInfo info = {pc24, s->clock, s->iram, s->bwram, sizeof s->iram, s->bwramSize, cpu->X};
            s->observer(s->observerUser, &info);
            break;
          }
        }
      }
    }
    // The coverage capture counts the instruction by where it starts and the flags it starts with.
    const bool capture = g_tier2_capture_active != 0;
    uint32_t capturePc = 0;
    uint8_t captureState = 0, captureE = 0;
    if (capture) {
      capturePc = (uint32_t)cpu->K << 16 | cpu->PC;
      captureState = (uint8_t)(cpu->m << 1 | cpu->x);
      captureE = cpu->e;
    }
    int cycles = interp816_runOpcode(cpu);
    // At least one cycle, so the loop always advances.
    if (cycles < 1)
      cycles = 1;
    if (capture)
      tier2_capture_cpu_instruction(1, capturePc, captureState, captureE, (uint32_t)cycles);
    // Example: 3 cycles plus one ROM wait is 8 master clocks.
    uint64_t clocks = ((uint64_t)cycles + s->waitCycles) * 2;
    s->clock += clocks;
    timerAdvance(s, clocks);
    s->instructions++;
    // Cleared so later bank-0 vector reads see ROM again.
    s->vectorOverride = 0;
  }
}

uint8_t sa1_cpu_read(Sa1 *s, uint8_t b, uint16_t a, uint8_t openBus) {
  if (!s)
    return openBus;
  // Set first so bwramRead inside type1Read falls back to the S-CPU's own open bus.
  s->lastBus = openBus;
  uint8_t v;
  if (!(b & 0x40) && a >= 0x2200 && a < 0x2400) {
    const Sa1Regs &r = s->reg;
    // $2300 is the only register the S-CPU can read here; the rest of $2200-$23FF returns open
    // bus.
    v = a == 0x2300 ? (uint8_t)(r.cmeg | r.cpuNmiVector << 4 | r.cpuDmaIrqFlag << 5 | r.cpuIrqVector << 6 |
                                r.cpuIrqFlag << 7)
                    : openBus;
  } else if (!(b & 0x40) && a >= 0x3000 && a < 0x3800) {
    v = s->iram[a & 0x7FF];
  } else if ((!(b & 0x40) && a >= 0x6000 && a < 0x8000) || (b >= 0x40 && b <= 0x4F)) {
    uint32_t c = (b & 0x40) ? (uint32_t)(b & 0x0F) << 16 | a : windowOffset(s->reg.sbm, a);
    // While type 1 is armed, reads from both the window and $40-$4F return converted tile bytes,
    // with the address reduced to the BW-RAM size when BW-RAM exists.
    if (s->cc1Active)
      v = type1Read(s, hasBwram(s) ? reduce(c, s->bwramSize) : c);
    else
      v = bwramRead(s, c, openBus);
  } else {
    v = romRead(s, b, a, openBus);
  }
  s->lastBus = v;
  return v;
}

void sa1_cpu_write(Sa1 *s, uint8_t b, uint16_t a, uint8_t v) {
  if (!s)
    return;
  s->lastBus = v;
  if (!(b & 0x40) && a >= 0x2200 && a < 0x2400) {
    writeCpuRegister(s, a, v);
  } else if (!(b & 0x40) && a >= 0x3000 && a < 0x3800) {
    // Each 256-byte page needs its siwp bit to accept an S-CPU write.
    if (s->reg.siwp >> ((a >> 8) & 7) & 1)
      s->iram[a & 0x7FF] = v;
  } else if (!(b & 0x40) && a >= 0x6000 && a < 0x8000) {
    bwramWrite(s, windowOffset(s->reg.sbm, a), v);
  } else if (b >= 0x40 && b <= 0x4F) {
    bwramWrite(s, (uint32_t)(b & 0x0F) << 16 | a, v);
  }
}

uint8_t *sa1_cpu_memory_ptr(Sa1 *s, uint8_t b, uint16_t a) {
  if (!s)
    return nullptr;
  // Null where no plain byte stands behind the address: $0000-$2FFF, $3800-$5FFF, or the window
  // without BW-RAM.
  if (!(b & 0x40) && a < 0x8000) {
    if (a >= 0x3000 && a < 0x3800)
      return s->iram + (a & 0x7FF);
    if (a >= 0x6000 && hasBwram(s))
      return s->bwram + reduce(windowOffset(s->reg.sbm, a), s->bwramSize);
    return nullptr;
  }
  if (b >= 0x40 && b <= 0x4F)
    return hasBwram(s) ? s->bwram + reduce((uint32_t)(b & 0x0F) << 16 | a, s->bwramSize) : nullptr;
  // A replaced vector gets no pointer, so the caller reads it through sa1_cpu_read and sees snv or
  // siv.
  if ((b & 0x7F) == 0) {
    if (s->reg.cpuNmiVector && (a == 0xFFEA || a == 0xFFEB))
      return nullptr;
    if (s->reg.cpuIrqVector && (a == 0xFFEE || a == 0xFFEF))
      return nullptr;
  }
  // The ROM is the cartridge's own copy; the record borrows it read-only, the cartridge hands
  // out writable pointers to it.
  if (const uint8_t *page = s->romPage[b << 1 | a >> 15])
    return const_cast<uint8_t *>(page) + (a & 0x7FFF);
  if (!s->rom || !s->romSize)
    return nullptr;
  int64_t off = romOffset(s, b, a);
  return off < 0 ? nullptr : const_cast<uint8_t *>(s->rom) + reduce((uint32_t)off, s->romSize);
}

uint8_t sa1_cpu_irq_pending(Sa1 *s) {
  if (!s)
    return 0;
  // A level that stays up until $2202 clears the flag.
  return (s->reg.sieIrq && s->reg.cpuIrqFlag) || (s->reg.sieDma && s->reg.cpuDmaIrqFlag);
}

bool sa1_set_observer(Sa1 *s, const uint32_t *pcs, int count, Sa1ObserverFn *callback, void *user) {
  // A count over 4 is refused before anything else, even when clearing.
  if (!s || count > 4)
    return false;
  // A null callback clears the observer whatever pcs holds.
  if (!callback) {
    s->observer = nullptr;
    s->observerUser = nullptr;
    s->observerCount = 0;
    return true;
  }
  if (!pcs || count <= 0)
    return false;
  // Every PC is checked before any is stored, so a refused call keeps the previous observer.
  for (int i = 0; i < count; i++)
    if (pcs[i] > 0xFFFFFF)
      return false;
  for (int i = 0; i < count; i++)
    s->observerPc[i] = pcs[i];
  s->observerCount = (uint64_t)count;
  s->observer = callback;
  s->observerUser = user;
  return true;
}

uint64_t sa1_instructions_executed(const Sa1 *s) {
  return s ? s->instructions : 0;
}

uint64_t sa1_master_clock(const Sa1 *s) {
  return s ? s->clock : 0;
}
