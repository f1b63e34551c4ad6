// coproc/sdd1.cpp: the S-DD1. The decompressor follows the chip's algorithm: Golomb-coded runs
// from eight bit generators, a 33-state probability estimator per context, a model of 32
// contexts over the previous bits of each bitplane, and an output stage that rebuilds SNES
// bitplane data.
#include "coproc/sdd1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/state_stream.h"

namespace {

// Reads the environment once and caches the answer. Any value of KESTRIX_SDD1_DEBUG, including
// "0", turns on the decompressor trace, which prints several lines for every output bit.
bool debugOn() {
  static int s_on = -1;
  if (s_on < 0)
    s_on = getenv("KESTRIX_SDD1_DEBUG") != nullptr;
  return s_on;
}

// Cached the same way as debugOn, but the map trace is on only when the variable is set, non-empty
// and does not start with '0'.
bool mmcMapOn() {
  static int s_on = -1;
  if (s_on < 0) {
    const char *v = getenv("KESTRIX_MMC_MAP");
    s_on = v && *v && *v != '0';
  }
  return s_on;
}

// One shared count for every ROM read through the bank registers.
int s_mmcReadLines;

// Prints up to the first 16 of the n bytes in hex, then a newline, so a short buffer prints only
// what it holds.
void dumpFirst16(const uint8_t *p, uint32_t n) {
  for (uint32_t i = 0; i < n && i < 16; i++)
    fprintf(stderr, "%02X ", p[i]);
  fprintf(stderr, "\n");
}

// ---- mapping ----

int64_t mmcOffset(const Sdd1 *s, uint32_t address24) {
  // Address bits 20-21 pick one of the four bank registers, and that register's low nibble picks a
  // 1 MiB ROM block. For example, $C2D000 uses bank[0]; if it holds 3, the offset is $32D000.
  uint8_t reg = s->bank[(address24 >> 20) & 3];
  uint32_t offset = (uint32_t)(reg & 0x0F) << 20 | (address24 & 0xFFFFF);
  // -1 means there is no ROM or the offset lies past its end, and callers test for a negative
  // result.
  if (!s->rom || offset >= s->romSize)
    return -1;
  return offset;
}

// Unmapped addresses read as 0. The log covers the first 50 reads in the process across every
// chip, because the counter is a single static.
uint8_t mmcByte(const Sdd1 *s, uint32_t address24) {
  int64_t off = mmcOffset(s, address24 & 0xFFFFFF);
  uint8_t byte = off < 0 ? 0 : s->rom[off];
  if (s_mmcReadLines < 50) {
    s_mmcReadLines++;
    fprintf(stderr,
            "[SDD1_MMC_READ] addr24=%06X -> linear_off=%06X rom_size=%u byte=%02X (r4804=%02X r4805=%02X "
            "r4806=%02X r4807=%02X)\n",
            address24 & 0xFFFFFF, (unsigned)((s->bank[(address24 >> 20) & 3] & 0x0F) << 20 | (address24 & 0xFFFFF)),
            s->romSize, byte, s->bank[0], s->bank[1], s->bank[2], s->bank[3]);
  }
  return byte;
}

// ---- decompressor ----

struct Reader {
  const Sdd1 *chip;          // reads ROM through the bank registers when set
  const uint8_t *buf;        // else reads this buffer
  uint32_t bufSize;
  uint32_t pos;              // buffer index or 24-bit address
};

// With a chip set, the position is a 24-bit address that can cross into the next bank register's
// range as it grows. With a buffer, positions past bufSize read as 0.
uint8_t readByte(const Reader &r, uint32_t pos) {
  if (r.chip)
    return mmcByte(r.chip, pos & 0xFFFFFF);
  return pos < r.bufSize ? r.buf[pos] : 0;
}

// One row per estimator state. order is the generator the state draws bits from; nextMps and
// nextLps are the states taken when a run ends on a 0 or on a 1.
struct Evolution {
  uint8_t order, nextMps, nextLps;
};
// Indexed by the state kept in Decomp::status, and every nextMps and nextLps here is below 33, so
// a state always stays in range.
const Evolution kEvolution[33] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},
    {1, 8, 6},   {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12},
    {3, 15, 13}, {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19},
    {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},
    {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18}, {7, 24, 22},
};

// Built at static initialisation: for each index, the bits below its highest set bit are
// complemented and then reversed in order. For example, 0xC0 complements to 0x3F, and reversing
// its low seven bits gives 126. 0x81 gives 63, 0x80 gives 127, and both 0 and 1 give 0.
struct RunCountTable {
  uint8_t v[256];
  RunCountTable() {
    v[0] = 0;
    for (int i = 1; i < 256; i++) {
      int j = 7;
      while (!(i >> j & 1))
        j--;
      uint8_t notI = (uint8_t)~i, out = 0;
      for (int b = 0; b < j; b++)
        out |= ((notI >> b) & 1) << (j - 1 - b);
      v[i] = out;
    }
  }
};
const RunCountTable kRunCount;

// State for one call of decompress, zeroed before use: the pending run of each of the eight
// generators, the state and MPS of each of the 32 contexts, and the recent bits of each of the
// eight bitplanes.
struct Decomp {
  Reader in;
  // Bits already consumed from the byte at in.pos, 0-7 between codewords.
  uint8_t bitCount;
  // MPS bits left in the current run of generator k.
  uint8_t mpsCount[8];
  // 1 while generator k still owes the single 1 bit that closes its run.
  uint8_t lpsFlag[8];
  uint8_t status[32];
  uint8_t mps[32];
  uint8_t bitplaneType, contextType, bitplane;
  // Per-plane history, with the newest bit in bit 0.
  uint16_t prevBits[8];
  // Wraps at 65,536, a multiple of 128, so the & 0x7F and & 7 tests in modelBit are unaffected.
  uint16_t bitNumber;
};

// Decodes one codeword for generator k. A leading 0 means a full run of 2^k MPS bits with no
// closing 1. A leading 1 is followed by k more bits, which through kRunCount give a shorter run
// ending in a 1. For example, k=0 with a leading 1 gives index 1: zero MPS bits, then just the 1.
void getRunCount(Decomp &d, int k) {
  uint8_t byte0 = readByte(d.in, d.in.pos);
  // Shifting out the bits already consumed puts the codeword's first bit at bit 7.
  uint8_t c = (uint8_t)(byte0 << d.bitCount);
  d.bitCount++;
  bool dbg = debugOn();
  if (dbg)
    fprintf(stderr, "[SDD1_GCR_DEBUG] byte_ptr=%u byte0=%02X bit_count=%u code_len=%u codeword_partial=%02X\n",
            d.in.pos, byte0, d.bitCount, k, c);
  if (c & 0x80) {
    uint8_t byte1 = readByte(d.in, d.in.pos + 1);
    // The bits taken from byte1 fill exactly the low bits vacated by the shift, so a codeword can
    // straddle two bytes.
    c |= byte1 >> (9 - d.bitCount);
    d.bitCount += k;
    d.lpsFlag[k] = 1;
    // For k in 0-7, k^7 equals 7-k, so this keeps the leading 1 and the k bits after it. index
    // therefore lies between 2^k and 2^(k+1)-1.
    uint8_t index = c >> (k ^ 7);
    d.mpsCount[k] = kRunCount.v[index];
    if (dbg) {
      fprintf(stderr, "[SDD1_GCR] byte0=%02X byte1=%02X bit_count=%u code_len=%u codeword=%02X ESCAPE\n", byte0,
              byte1, d.bitCount, k, c);
      fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=1 MPScount=%u (table_idx=%u)\n", k, c,
              d.mpsCount[k], index);
    }
  } else {
    // For example, k=3 gives a run of eight MPS bits with no closing 1.
    d.mpsCount[k] = (uint8_t)(1u << k);
    if (dbg) {
      fprintf(stderr, "[SDD1_GCR] byte0=%02X bit_count=%u code_len=%u codeword=%02X\n", byte0, d.bitCount, k, c);
      fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=0 MPScount=%u\n", k, c, d.mpsCount[k]);
    }
  }
  // bitCount is at most 7+1+7=15 here, so bit 3 being set means the current byte is used up, and a
  // single advance is enough.
  if (d.bitCount & 8) {
    d.in.pos++;
    d.bitCount &= 7;
  }
}

// One bit of generator k; sets endOfRun when its run is over.
uint8_t generatorBit(Decomp &d, int k, bool *endOfRun) {
  bool dbg = debugOn();
  // A new codeword is read only once the previous run, both its MPS bits and any closing 1, is
  // fully spent.
  bool due = !(d.mpsCount[k] || d.lpsFlag[k]);
  if (dbg)
    fprintf(stderr, "[SDD1_BG_PRE] code_num=%u MPScount(BEFORE)=%u LPSind(BEFORE)=%u will_call_getRunCount=%u\n", k,
            d.mpsCount[k], d.lpsFlag[k], due);
  if (due)
    getRunCount(d, k);
  if (dbg)
    fprintf(stderr, "[SDD1_BG_MID] code_num=%u MPScount(AFTER)=%u LPSind(AFTER)=%u\n", k, d.mpsCount[k],
            d.lpsFlag[k]);
  uint8_t bit;
  // The MPS bits come out first as 0s; the closing 1, if the run has one, comes out last.
  if (d.mpsCount[k]) {
    d.mpsCount[k]--;
    bit = 0;
  } else {
    d.lpsFlag[k] = 0;
    bit = 1;
  }
  *endOfRun = !(d.mpsCount[k] || d.lpsFlag[k]);
  if (dbg) {
    fprintf(stderr, "[SDD1_BG_POST] code_num=%u MPScount=%u LPSind=%u -> bit=%u\n", k, d.mpsCount[k], d.lpsFlag[k],
            bit);
    fprintf(stderr, "[SDD1_BG] code_num=%u MPScount=%u LPSind=%u -> bit=%u endOfRun=%u\n", k, d.mpsCount[k],
            d.lpsFlag[k], bit, *endOfRun);
  }
  return bit;
}

// Decodes one bit for a context. The context's state picks the generator, and the generator's bit
// is flipped by the context's MPS. The state moves on only at the end of a run, to nextLps when
// the run ended on a 1.
uint8_t estimatorBit(Decomp &d, int context) {
  uint8_t s = d.status[context], m = d.mps[context];
  int k = kEvolution[s].order;
  bool endOfRun;
  uint8_t bit = generatorBit(d, k, &endOfRun);
  if (endOfRun) {
    if (bit) {
      // Only states 0 and 1 swap the MPS on an LPS run end. The swap takes effect from the next
      // bit, because the return below uses the value read before it.
      if (s < 2)
        d.mps[context] ^= 1;
      d.status[context] = kEvolution[s].nextLps;
    } else {
      d.status[context] = kEvolution[s].nextMps;
    }
  }
  if (debugOn())
    fprintf(stderr, "[SDD1_PEM] context=%u currStatus=%u code_num=%u currentMPS=%u bit=%u endOfRun=%u\n", context, s,
            k, m, bit, endOfRun);
  // For example, with MPS 1, a generator bit of 0 decodes to 1 and a generator bit of 1 decodes to
  // 0.
  return bit ^ m;
}

// Chooses this bit's plane from the header's plane type, forms a 5-bit context from that plane's
// history and the context type, decodes the bit, and shifts it into the history.
uint8_t modelBit(Decomp &d) {
  // The start planes set in decompress make the first bit land in plane 0 for every type. Type
  // 0x00 toggles 1 to 0; 0x40 toggles 7 to 6 and then adds 2; 0x80 toggles 3 to 2 and then flips
  // bit 1; the default case uses bitNumber 0.
  switch (d.bitplaneType) {
    case 0x00:
      d.bitplane ^= 1;
      break;
    case 0x40:
      d.bitplane ^= 1;
      // Every 128 bits, which is 16 output bytes, the plane pair advances by two, cycling through
      // 0/1, 2/3, 4/5 and 6/7.
      if (!(d.bitNumber & 0x7F))
        d.bitplane = (d.bitplane + 2) & 7;
      break;
    case 0x80:
      d.bitplane ^= 1;
      if (!(d.bitNumber & 0x7F))
        d.bitplane ^= 2;
      break;
    default:
      // Type 0xC0 takes planes 0-7 in turn, one bit of each output byte per plane.
      d.bitplane = d.bitNumber & 7;
      break;
  }
  uint16_t &p = d.prevBits[d.bitplane];
  // Bit 4 of the context is the plane's parity, and each case fills bits 0-3 from history bits, so
  // the context stays below 32. For example, type 0x00 moves history bits 8-6 to context bits 3-1
  // and history bit 0 to context bit 0.
  int context = (d.bitplane & 1) << 4;
  switch (d.contextType) {
    case 0x00: context |= ((p & 0x1C0) >> 5) | (p & 1); break;
    case 0x10: context |= ((p & 0x180) >> 5) | (p & 1); break;
    case 0x20: context |= ((p & 0x0C0) >> 5) | (p & 1); break;
    default: context |= ((p & 0x180) >> 5) | (p & 3); break;
  }
  uint8_t bit = estimatorBit(d, context);
  // Older bits shift up, and 16 bits of history hold more than any case reads, which is bit 8 at
  // most.
  p = (uint16_t)(p << 1 | bit);
  if (debugOn())
    fprintf(stderr, "[SDD1_CM] bitplane_type=%02X contextBitsInfo=%02X bit_number=%u currBitplane=%u currContext=%u -> bit=%u\n",
            d.bitplaneType, d.contextType, d.bitNumber, d.bitplane, context, bit);
  d.bitNumber++;
  return bit;
}

// Runs one decompression of `length` bytes (1 to 65,536) into out; returns the input position
// where it stopped.
uint32_t decompress(const Reader &input, uint8_t *out, uint32_t length) {
  Decomp d;
  memset(&d, 0, sizeof d);
  d.in = input;
  // Header bits 7-6 choose the plane order and bits 5-4 the context shape. The code stream starts
  // in the header's low bits.
  uint8_t header = readByte(d.in, d.in.pos);
  d.bitplaneType = header & 0xC0;
  d.contextType = header & 0x30;
  // The codewords begin at bit 3 of the header byte.
  d.bitCount = 4;
  d.bitplane = d.bitplaneType == 0x00 ? 1 : d.bitplaneType == 0x40 ? 7 : d.bitplaneType == 0x80 ? 3 : 0;
  uint32_t n = 0;
  // Two-plane types emit byte pairs. Each step decodes one bit of a and then one bit of b, most
  // significant first. An odd length drops the final b.
  if (d.bitplaneType != 0xC0) {
    while (n < length) {
      uint8_t a = 0, b = 0;
      for (int i = 0x80; i; i >>= 1) {
        if (modelBit(d))
          a |= i;
        if (modelBit(d))
          b |= i;
      }
      out[n++] = a;
      if (n < length)
        out[n++] = b;
    }
  } else {
    while (n < length) {
      uint8_t a = 0;
      // Type 0xC0 fills each byte least significant bit first, so bit i of every byte comes from
      // plane i.
      for (int i = 1; i < 0x100; i <<= 1)
        if (modelBit(d))
          a |= i;
      out[n++] = a;
    }
  }
  // Returns the position of the byte the next code bit would come from; bits already consumed from
  // that byte are not counted.
  return d.in.pos;
}

// Accepts only channels 0-7, and only when a chip is present.
bool validChannel(const Sdd1 *s, int ch) {
  return s && ch >= 0 && ch < 8;
}

// Frees the buffer and unarms the record. Source and count are kept, so a later enable reuses
// them.
void freeRead(Sdd1ReadRecord &r) {
  free(r.buffer);
  r.buffer = nullptr;
  r.armed = 0;
  r.length = 0;
  r.position = 0;
}

}  // namespace

// The battery RAM arguments are ignored. calloc leaves every register and bank at 0 until
// sdd1_reset. A null ROM forces size 0, which makes the DMA and decompress-to-buffer entry points
// do nothing.
Sdd1 *sdd1_create(const uint8_t *rom, uint32_t romSize, uint8_t *, uint32_t) {
  Sdd1 *s = (Sdd1 *)calloc(1, sizeof(Sdd1));
  if (!s)
    return nullptr;
  s->rom = rom;
  s->romSize = rom ? romSize : 0;
  return s;
}

void sdd1_destroy(Sdd1 *s) {
  if (!s)
    return;
  for (int i = 0; i < 8; i++) {
    free(s->dma[i].buffer);
    free(s->read[i].buffer);
  }
  free(s);
}

// Bank registers return to 0-3, so window i maps onto ROM block i. Every channel and read buffer
// is freed and its record cleared.
void sdd1_reset(Sdd1 *s) {
  if (!s)
    return;
  s->r4800 = s->r4801 = 0;
  for (int i = 0; i < 4; i++)
    s->bank[i] = (uint8_t)i;
  for (int i = 0; i < 8; i++) {
    free(s->dma[i].buffer);
    free(s->read[i].buffer);
    memset(&s->dma[i], 0, sizeof s->dma[i]);
    memset(&s->read[i], 0, sizeof s->read[i]);
  }
}

void sdd1_saveload(Sdd1 *s, StateStream *ss) {
  if (!s || !ss)
    return;
  // The blob goes through copies and is taken whole once every byte has loaded, so that a stream
  // that ends inside it leaves the chip as it was. The channels' buffers are not part of it and stay.
  uint8_t r4800 = s->r4800, r4801 = s->r4801;
  uint8_t bank[4];
  memcpy(bank, s->bank, sizeof bank);
  Sdd1DmaChannel dma[8];
  memcpy(dma, s->dma, sizeof dma);
  state_stream_transfer(ss, &r4800, 1);
  state_stream_transfer(ss, &r4801, 1);
  state_stream_transfer(ss, bank, 4);
  for (Sdd1DmaChannel &c : dma) {
    state_stream_transfer(ss, &c.active, 1);
    state_stream_transfer(ss, &c.source, 4);
    state_stream_transfer(ss, &c.inputAddress, 4);
    state_stream_transfer(ss, &c.remaining, 4);
    state_stream_transfer(ss, &c.decompressed, 1);
  }
  if (!state_stream_loaded(ss))
    return;
  s->r4800 = r4800;
  s->r4801 = r4801;
  memcpy(s->bank, bank, sizeof bank);
  // Only the saved fields are copied; each channel's buffer, length and position keep their
  // current values.
  for (int i = 0; i < 8; i++) {
    Sdd1DmaChannel &c = s->dma[i];
    c.active = dma[i].active;
    c.source = dma[i].source;
    c.inputAddress = dma[i].inputAddress;
    c.remaining = dma[i].remaining;
    c.decompressed = dma[i].decompressed;
  }
}

// Does nothing, because decompression happens on demand when bytes are fetched.
void sdd1_sync(void) {}

uint8_t sdd1_read(Sdd1 *s, uint16_t address) {
  if (!s)
    return 0;
  // Only the low four address bits are decoded, so the registers repeat every 16 bytes. Offsets 2,
  // 3 and 8 upward read 0.
  switch (address & 15) {
    case 0: return s->r4800;
    case 1: return s->r4801;
    case 4: case 5: case 6: case 7: return s->bank[(address & 15) - 4];
    default: return 0;
  }
}

void sdd1_write(Sdd1 *s, uint16_t address, uint8_t value) {
  if (!s)
    return;
  int n = address & 15;
  if (n == 0 || n == 1) {
    static int s_lines;
    if (s_lines < 30) {
      s_lines++;
      fprintf(stderr, "[SDD1_WRITE] $480%d=$%02X (raw=$%04X)\n", n, value, address);
    }
  }
  switch (n) {
    case 0:
      s->r4800 = value;
      break;
    case 1:
      s->r4801 = value;
      // A channel is armed for CPU reads only while its bit is set in both $4800 and $4801. An
      // armed channel that drops out loses its buffer; one that stays armed keeps it, so rewriting
      // $4801 does not restart its stream.
      for (int i = 0; i < 8; i++) {
        if ((s->r4800 & s->r4801) >> i & 1)
          s->read[i].armed = 1;
        else if (s->read[i].armed)
          freeRead(s->read[i]);
      }
      break;
    case 4: case 5: case 6: case 7:
      // Keeps bit 7, which sdd1_lorom_window_offset reads as the fold bit of registers 1 and 3,
      // and the low nibble, which selects the 1 MiB block.
      s->bank[n - 4] = value & 0x8F;
      break;
    default:
      break;
  }
}

int32_t sdd1_mmc_offset(Sdd1 *s, uint32_t address24) {
  if (!s)
    return -1;
  int64_t off = mmcOffset(s, address24 & 0xFFFFFF);
  if (mmcMapOn()) {
    uint32_t page = address24 & 0xFFF000;
    if (page == 0xC20000 || page == 0xC2D000 || page == 0xCA6000)
      fprintf(stderr, "[MMC_MAP] addr24=%06X off=%06X p4=%02X p5=%02X p6=%02X p7=%02X\n", address24 & 0xFFFFFF,
              (unsigned)(off < 0 ? 0xFFFFFFFFu : (uint32_t)off) & 0xFFFFFF, s->bank[0], s->bank[1], s->bank[2],
              s->bank[3]);
  }
  return (int32_t)off;
}

uint8_t sdd1_mmc_read(Sdd1 *s, uint32_t address24) {
  return s ? mmcByte(s, address24 & 0xFFFFFF) : 0;
}

// Maps $8000-$FFFF of banks without bit 6 at 32 KiB per bank, ignoring bank bit 7. For example,
// $25:$9000 gives $129000, or $29000 when bank[1] bit 7 is set. Banks with bit 6 set, addresses
// below $8000, and offsets past the ROM all give -1.
int32_t sdd1_lorom_window_offset(Sdd1 *s, uint8_t bank, uint16_t address) {
  if (!s || !s->rom || !s->romSize || address < 0x8000 || (bank & 0x40))
    return -1;
  uint32_t b = bank & 0x7F;
  // Banks $20-$3F and $A0-$BF fold onto the first megabyte when the fold bit is set.
  if (bank >= 0x20 && bank <= 0x3F && (s->bank[1] & 0x80))
    b = bank & 0x1F;
  else if (bank >= 0xA0 && bank <= 0xBF && (s->bank[3] & 0x80))
    b = bank & 0x1F;
  uint32_t off = b << 15 | (address & 0x7FFF);
  return off < s->romSize ? (int32_t)off : -1;
}

// Mirrors a channel's source ($43n2-$43n4) and count ($43n5/$43n6) into its read record so
// sdd1_cpu_read can match reads. Address bits 4-6 give n, and other registers are ignored.
void sdd1_dma_channel_write(Sdd1 *s, uint16_t address, uint8_t value) {
  if (!s || address < 0x4300 || address > 0x437F)
    return;
  int n = (address >> 4) & 7;
  Sdd1ReadRecord &r = s->read[n];
  bool noted = true;
  switch (address & 15) {
    case 2: r.source = (r.source & 0xFFFF00) | value; break;
    case 3: r.source = (r.source & 0xFF00FF) | value << 8; break;
    case 4: r.source = (r.source & 0x00FFFF) | (uint32_t)value << 16; break;
    case 5: r.count = (uint16_t)((r.count & 0xFF00) | value); break;
    case 6: r.count = (uint16_t)((r.count & 0x00FF) | value << 8); break;
    default: noted = false; break;
  }
  static int s_lines;
  if (noted && s_lines < 30) {
    s_lines++;
    fprintf(stderr, "[SDD1_CH_WRITE] ch%d $%04X=$%02X\n", n, address, value);
  }
}

// Starts DMA only when the channel's bit is set in both $4800 and $4801 and a ROM is present. It
// drops any earlier buffer and leaves decompression to the first fetch.
void sdd1_dma_init(Sdd1 *s, int ch, uint32_t source24, uint32_t size) {
  if (!validChannel(s, ch) || !((s->r4800 & s->r4801) >> ch & 1) || !s->rom || !s->romSize)
    return;
  Sdd1DmaChannel &c = s->dma[ch];
  free(c.buffer);
  c.buffer = nullptr;
  c.length = c.position = 0;
  c.active = 1;
  c.source = c.inputAddress = source24 & 0xFFFFFF;
  // A size of 0 stands for 65,536 bytes.
  c.remaining = size ? size : 0x10000;
  c.decompressed = 0;
}

bool sdd1_dma_active(Sdd1 *s, int ch) {
  return validChannel(s, ch) && s->dma[ch].active && s->dma[ch].remaining;
}

uint8_t sdd1_dma_get_byte(Sdd1 *s, int ch) {
  if (!validChannel(s, ch))
    return 0;
  Sdd1DmaChannel &c = s->dma[ch];
  if (!c.active || !c.remaining)
    return 0;
  // The first fetch decompresses up to 65,536 bytes in one go through the bank registers.
  // inputAddress then moves to where the decompressor stopped.
  if (!c.decompressed) {
    uint32_t n = c.remaining < 0x10000 ? c.remaining : 0x10000;
    uint8_t *buf = (uint8_t *)calloc(1, n);
    if (!buf) {
      c.active = 0;
      // If allocation fails, the channel ends as it would after its last byte, with its $4801 bit
      // cleared.
      s->r4801 &= (uint8_t)~(1u << ch);
      return 0;
    }
    Reader in = {s, nullptr, 0, c.inputAddress};
    c.inputAddress = decompress(in, buf, n);
    free(c.buffer);
    c.buffer = buf;
    c.length = n;
    c.position = 0;
    c.decompressed = 1;
    static int s_lines;
    if (s_lines < 10) {
      s_lines++;
      fprintf(stderr, "[SDD1_DECOMP] ch%d src=%06X size=%u decomp=%u first16: ", ch, c.source, c.remaining, n);
      dumpFirst16(buf, n);
    }
  }
  // Bytes past the buffer read as 0, but they still count down remaining.
  uint8_t v = (c.buffer && c.position < c.length) ? c.buffer[c.position++] : 0;
  if (--c.remaining == 0) {
    c.active = 0;
    s->r4801 &= (uint8_t)~(1u << ch);
  }
  return v;
}

uint32_t sdd1_dma_src_addr(Sdd1 *s, int ch) {
  return validChannel(s, ch) ? s->dma[ch].source : 0;
}

// Serves a read from the first enabled channel whose recorded source equals the address exactly,
// decompressing on the first match. Each matching read returns the next byte, so repeated reads of
// one address stream the data. A false return leaves the read to the caller.
bool sdd1_cpu_read(Sdd1 *s, uint32_t address24, uint8_t *out) {
  if (!s)
    return false;
  uint8_t en = s->r4800 & s->r4801;
  static int s_lines;
  if (s_lines < 20) {
    s_lines++;
    fprintf(stderr, "[SDD1_CPU_READ] addr=%06X en=$%02X r4800=$%02X r4801=$%02X\n", address24 & 0xFFFFFF, en,
            s->r4800, s->r4801);
  }
  if (!en)
    return false;
  address24 &= 0xFFFFFF;
  for (int n = 0; n < 8; n++) {
    Sdd1ReadRecord &r = s->read[n];
    if (!(en >> n & 1) || r.source != address24)
      continue;
    if (!r.buffer) {
      // A count of 0 stands for 65,536 bytes.
      uint32_t len = r.count ? r.count : 0x10000;
      uint8_t *buf = (uint8_t *)calloc(1, len);
      if (!buf)
        return false;
      Reader in = {s, nullptr, 0, address24};
      decompress(in, buf, len);
      r.buffer = buf;
      r.length = len;
      r.position = 0;
      static int s_decompLines;
      if (s_decompLines < 10) {
        s_decompLines++;
        fprintf(stderr, "[SDD1_CPU_DECOMP] ch%d addr=%06X size=%u first16: ", n, address24, len);
        dumpFirst16(buf, len);
      }
    }
    if (r.position >= r.length)
      continue;  // exhausted: the next channel, then the bank registers, answer
    *out = r.buffer[r.position++];
    // After the last byte, the buffer is freed and the channel's $4801 bit cleared, so later reads
    // of that address are no longer served here.
    if (r.position >= r.length) {
      freeRead(r);
      s->r4801 &= (uint8_t)~(1u << n);
    }
    return true;
  }
  return false;
}

// Decompresses from a plain buffer instead of ROM. A null input counts as empty, so every input
// byte reads as 0.
void sdd1_decompress(uint8_t *out, const uint8_t *in, uint32_t inputSize, uint32_t length) {
  if (!out)
    return;
  // A length of 0 and any length above 65,536 both become 65,536, so out must hold that many
  // bytes.
  uint32_t n = length ? (length < 0x10000 ? length : 0x10000) : 0x10000;
  Reader r = {nullptr, in, in ? inputSize : 0, 0};
  decompress(r, out, n);
  static int s_lines;
  if (s_lines < 10) {
    s_lines++;
    fprintf(stderr, "[SDD1_DECOMP_TEST] len=%d first16: ", (int)n);
    dumpFirst16(out, n);
  }
}

// Decompresses through the bank registers into out and returns the count written, min(size,
// maximum, 65,536). It returns 0 when an argument is null or zero or there is no ROM.
uint32_t sdd1_decompress_to_buf(Sdd1 *s, uint32_t address24, uint32_t maximum, uint8_t *out, uint32_t size) {
  if (!s || !out || !maximum || !size || !s->rom || !s->romSize)
    return 0;
  uint32_t n = size < maximum ? size : maximum;
  if (n > 0x10000)
    n = 0x10000;
  Reader in = {s, nullptr, 0, address24 & 0xFFFFFF};
  decompress(in, out, n);
  return n;
}

// Maps only the start address, then decompresses from a linear copy of ROM, so later input bytes
// do not pass through the bank registers.
uint32_t sdd1_test_decompress(Sdd1 *s, uint32_t address24, uint32_t maximum, uint8_t *out, uint32_t size) {
  if (!s || !out || !maximum || !size || !s->rom || !s->romSize)
    return 0;
  int64_t off = mmcOffset(s, address24 & 0xFFFFFF);
  if (off < 0)
    return 0;
  uint32_t n = size < maximum ? size : maximum;
  if (n > 0x10000)
    n = 0x10000;
  // Copies 256 bytes beyond the output length. Input read past the copy, or past the end of the
  // ROM, comes back as 0.
  uint32_t copy = n + 256;
  uint8_t *tmp = (uint8_t *)calloc(1, copy);
  if (!tmp)
    return 0;
  for (uint32_t i = 0; i < copy && off + i < s->romSize; i++)
    tmp[i] = s->rom[off + i];
  Reader in = {nullptr, tmp, copy, 0};
  decompress(in, out, n);
  free(tmp);
  return n;
}
