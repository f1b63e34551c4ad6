// coproc/cx4_host.cpp: the side of the Cx4 that the rest of the machine sees: the S-CPU's windows
// onto the data RAM and the control registers, the vectors the chip supplies while it holds the
// cartridge bus, its interrupt request, its save blob and its diagnostics.
#include <cstdio>
#include <cstring>

#include "coproc/coproc_clock.h"
#include "coproc/cx4.h"
#include "coproc/cx4_internal.h"
#include "machine/state_stream.h"

namespace {

// ---- the S-CPU's register window (offset & $3FF, placed at $7C00) ----

uint8_t statusByte(const Cx4 *x) {
  bool busy = x->cacheLoadRequested || x->dmaActive || x->busPending;
  return (uint8_t)(x->suspendActive | x->i << 1 | ((busy || !x->halt) ? 0x40 : 0) | (busy ? 0x80 : 0));
}

inline bool dataRamAddress(uint16_t address) {
  return (address >= 0x6000 && address < 0x6C00) || (address >= 0x7000 && address < 0x7C00);
}

inline bool windowAddress(uint16_t address) {
  return (address >= 0x6C00 && address < 0x7000) || address >= 0x7C00;
}

}  // namespace

uint8_t windowRead(Cx4 *x, uint16_t offset) {
  uint16_t a = (uint16_t)(0x7C00 | (offset & 0x3FF));
  if (a >= 0x7FC0 && a <= 0x7FEF)
    a = (uint16_t)(a - 0x40);
  switch (a) {
    case 0x7F40: case 0x7F41: case 0x7F42: return (uint8_t)(x->dmaSource >> (8 * (a - 0x7F40)));
    case 0x7F43: return x->dmaLength & 0xFF;
    case 0x7F44: return x->dmaLength >> 8;
    case 0x7F45: case 0x7F46: case 0x7F47: return (uint8_t)(x->dmaTarget >> (8 * (a - 0x7F45)));
    case 0x7F48: return x->page;
    case 0x7F49: case 0x7F4A: case 0x7F4B: return (uint8_t)(x->cacheBase >> (8 * (a - 0x7F49)));
    case 0x7F4C: return (uint8_t)(x->pageLock[0] | x->pageLock[1] << 1);
    case 0x7F4D: return x->startPage & 0xFF;
    case 0x7F4E: return x->startPage >> 8;
    case 0x7F4F: return x->startPc;
    case 0x7F50: return (uint8_t)(x->romWait << 4 | x->ramWait);
    case 0x7F51: return x->irqDisable;
    case 0x7F52: return x->romConfig;
    case 0x7F58: case 0x7F5A: return 0;
    default:
      if (a >= 0x7F53 && a <= 0x7F5F)
        return statusByte(x);
      if (a >= 0x7F60 && a <= 0x7F7F)
        return x->vectors[a & 0x1F];
      if (a >= 0x7F80 && a <= 0x7FAF) {
        int o = a & 0x3F;
        return (uint8_t)(x->r[o / 3] >> (8 * (o % 3)));
      }
      return 0;
  }
}

void windowWrite(Cx4 *x, uint16_t offset, uint8_t v) {
  uint16_t a = (uint16_t)(0x7C00 | (offset & 0x3FF));
  if (a >= 0x7FC0 && a <= 0x7FEF)
    a = (uint16_t)(a - 0x40);
  auto setByte = [](uint32_t &field, int byte, uint8_t value) {
    field = (field & ~(0xFFu << (8 * byte))) | (uint32_t)value << (8 * byte);
  };
  switch (a) {
    case 0x7F40: case 0x7F41: case 0x7F42:
      setByte(x->dmaSource, a - 0x7F40, v);
      x->dmaSource &= k24;
      break;
    case 0x7F43: x->dmaLength = (uint16_t)((x->dmaLength & 0xFF00) | v); break;
    case 0x7F44: x->dmaLength = (uint16_t)((x->dmaLength & 0x00FF) | v << 8); break;
    case 0x7F45: case 0x7F46: case 0x7F47:
      setByte(x->dmaTarget, a - 0x7F45, v);
      x->dmaTarget &= k24;
      if (a == 0x7F47 && x->halt)
        x->dmaActive = 1;
      break;
    case 0x7F48:
      x->page = v & 1;
      if (x->halt)
        x->cacheLoadRequested = 1;
      break;
    case 0x7F49: case 0x7F4A: case 0x7F4B:
      setByte(x->cacheBase, a - 0x7F49, v);
      x->cacheBase &= k24;
      break;
    case 0x7F4C:
      x->pageLock[0] = v & 1;
      x->pageLock[1] = (v >> 1) & 1;
      break;
    case 0x7F4D: x->startPage = (uint16_t)((x->startPage & 0x7F00) | v); break;
    case 0x7F4E: x->startPage = (uint16_t)((v << 8 | (x->startPage & 0xFF)) & 0x7FFF); break;
    case 0x7F4F:
      x->startPc = v;
      if (x->halt) {
        x->halt = 0;
        x->pb = x->startPage;
        x->pc = v;
        Cx4RunRecord &rec = x->ring[x->ringCount & 0xFFF];
        rec.sequence = x->ringCount;
        rec.startPage = x->startPage;
        rec.startPc = v;
        rec.cacheBase = x->cacheBase;
        x->ringCount++;
      }
      break;
    case 0x7F50:
      x->ramWait = v & 7;
      x->romWait = (v >> 4) & 7;
      break;
    case 0x7F51:
      x->irqDisable = v & 1;
      if (v & 1) {
        x->i = 0;
        x->irqLatch = 0;
      }
      break;
    case 0x7F52: x->romConfig = v & 1; break;
    case 0x7F53:
      x->lock = 0;
      x->halt = 1;
      break;
    case 0x7F55: x->suspendActive = 1, x->suspendDuration = 0; break;
    case 0x7F56: case 0x7F57: case 0x7F58: case 0x7F59: case 0x7F5A: case 0x7F5B: case 0x7F5C:
      x->suspendActive = 1;
      x->suspendDuration = (uint8_t)((a - 0x7F55) * 32);
      break;
    case 0x7F5D: x->suspendActive = 0; break;
    case 0x7F5E: x->i = 0; break;
    default:
      if (a >= 0x7F60 && a <= 0x7F7F) {
        x->vectors[a & 0x1F] = v;
      } else if (a >= 0x7F80 && a <= 0x7FAF) {
        int o = a & 0x3F;
        uint32_t &reg = x->r[o / 3];
        reg = (reg & ~(0xFFu << (8 * (o % 3)))) | (uint32_t)v << (8 * (o % 3));
        reg &= k24;
      }
      break;
  }
}

// ---- the S-CPU's side ----

uint8_t cx4_read(Cx4 *x, uint16_t address) {
  if (!x)
    return 0;
  if (dataRamAddress(address))
    return x->ram[address & 0xFFF];
  if (windowAddress(address))
    return windowRead(x, address & 0x3FF);
  return 0;
}

void cx4_write(Cx4 *x, uint16_t address, uint8_t value) {
  if (!x)
    return;
  if (dataRamAddress(address))
    x->ram[address & 0xFFF] = value;
  else if (windowAddress(address))
    windowWrite(x, address & 0x3FF, value);
}

uint8_t *cx4_ram_ptr(Cx4 *x, uint16_t address) {
  if (!x || !dataRamAddress(address))
    return nullptr;
  // A pointer to the last two bytes leads on into the tail; whatever an earlier pointer wrote
  // there went to the register window's empty addresses, which ignore writes.
  if ((address & 0xFFF) > 0xC00 - 4)
    memset(x->ramTail, 0, sizeof x->ramTail);
  return x->ram + (address & 0xFFF);
}

int cx4_owns_bus(Cx4 *x) {
  return x && (x->cacheLoadRequested || x->dmaActive || x->busPending) ? 1 : 0;
}

uint8_t cx4_read_vector_override(Cx4 *x, uint16_t address) {
  if (!x)
    return 0;
  return windowRead(x, (uint16_t)(0x340 | (address & 0x3F)));
}

uint8_t cx4_irq_pending(Cx4 *x) {
  return x ? x->irqLatch : 0;
}

// A chip at rest owes no cycles and carries at most the debt of its longest single step: a DMA
// of 65,535 bytes at the slowest waits (8 cycles for each side of every byte). A loaded block
// beyond that, or beyond a frame of owed cycles, was not saved by this chip: a sync would never
// work the owed cycles off, or the chip would stand still for hours paying its debt.
constexpr int64_t kCx4FrameCycles = (int64_t)(kCoprocMaxCatchUp * kCx4Hz / kMasterHz) + 1;
constexpr int64_t kCx4LongestStep = 65535 * 16;
// The byte of the I/O block that carries the pending re-anchor, between the start PC and the DMA
// flag.
constexpr int kCx4IoAnchorPending = 59;

void cx4_saveload(Cx4 *x, StateStream *ss) {
  if (!x || !ss)
    return;
  auto put = [](uint8_t *p, uint64_t v, int n) {
    for (int k = 0; k < n; k++)
      p[k] = (uint8_t)(v >> (8 * k));
  };
  auto get = [](const uint8_t *p, int n) {
    uint64_t v = 0;
    for (int k = 0; k < n; k++)
      v |= (uint64_t)p[k] << (8 * k);
    return v;
  };
  // Every block is built from the chip first and goes through these copies, so that a refused
  // load leaves the chip as it was (and a stream that copies nothing leaves the chip's values).
  uint16_t cache[2][256];
  uint8_t ram[sizeof x->ram];
  memcpy(cache, x->cache, sizeof cache);
  memcpy(ram, x->ram, sizeof ram);
  uint8_t regs[112] = {0};
  put(regs, x->pb, 2);
  regs[2] = x->pc, regs[3] = x->n, regs[4] = x->z, regs[5] = x->c, regs[6] = x->v, regs[7] = x->i;
  put(regs + 8, x->a, 4);
  put(regs + 12, x->p, 2);
  put(regs + 16, x->product, 8);
  put(regs + 24, x->mdr, 4);
  put(regs + 28, x->romLatch, 4);
  put(regs + 32, x->ramLatch, 4);
  put(regs + 36, x->mar, 4);
  put(regs + 40, x->dpr, 4);
  for (int k = 0; k < 16; k++)
    put(regs + 44 + 4 * k, x->r[k], 4);
  uint8_t io[84] = {0};
  io[0] = x->lock, io[1] = x->halt, io[2] = x->irqDisable, io[3] = x->romConfig;
  memcpy(io + 4, x->vectors, 32);
  io[36] = x->romWait, io[37] = x->ramWait, io[38] = x->suspendActive, io[39] = x->suspendDuration;
  io[40] = x->cacheLoadRequested, io[41] = x->page, io[42] = x->pageLock[0], io[43] = x->pageLock[1];
  put(io + 44, x->pageAddress[0], 4);
  put(io + 48, x->pageAddress[1], 4);
  put(io + 52, x->cacheBase, 4);
  put(io + 56, x->startPage, 2);
  io[58] = x->startPc;
  // A reset's pending re-anchor (coproc_clock.h); states from before it was kept hold 0 here.
  io[kCx4IoAnchorPending] = x->anchorPending;
  io[60] = x->dmaActive;
  put(io + 64, x->dmaSource, 4);
  put(io + 68, x->dmaTarget, 4);
  put(io + 72, x->dmaLength, 2);
  io[76] = x->busActive, io[77] = x->busReading, io[78] = x->busWriting, io[79] = x->busPending;
  put(io + 80, x->busAddress, 4);
  uint8_t stack[32];
  for (int k = 0; k < 8; k++)
    put(stack + 4 * k, x->stack[k], 4);
  uint8_t irqLatch = x->irqLatch;
  int64_t owed = x->owed;
  uint32_t remainder = x->remainder;
  // 1: program cache, 2: data RAM, 3: registers, 4: I/O, 5: return stack, 6: interrupt latch,
  // 7: owed cycles, 8: remainder.
  state_stream_transfer(ss, cache, sizeof cache);
  state_stream_transfer(ss, ram, sizeof ram);
  state_stream_transfer(ss, regs, sizeof regs);
  state_stream_transfer(ss, io, sizeof io);
  state_stream_transfer(ss, stack, sizeof stack);
  state_stream_transfer(ss, &irqLatch, 1);
  state_stream_transfer(ss, &owed, 8);
  state_stream_transfer(ss, &remainder, 4);
  // Only loaded bytes are taken: a save and a check of a state leave the chip as it is.
  if (!state_stream_loaded(ss))
    return;
  if (owed > kCx4FrameCycles || owed < -(kCx4LongestStep + kCx4FrameCycles) || remainder >= kMasterHz) {
    fprintf(stderr, "[cx4] state refused: it owes %lld cycles (remainder %u), more than the chip can\n",
            (long long)owed, remainder);
    RtlStateStreamFail(ss);
    return;
  }
  if (!coproc_clock_anchor_valid(io[kCx4IoAnchorPending])) {
    fprintf(stderr, "[cx4] state refused: its pending re-anchor is %u, not 0 or 1\n", io[kCx4IoAnchorPending]);
    RtlStateStreamFail(ss);
    return;
  }
  memcpy(x->cache, cache, sizeof cache);
  memcpy(x->ram, ram, sizeof ram);
  x->pb = (uint16_t)(get(regs, 2) & 0x7FFF);
  x->pc = regs[2], x->n = regs[3], x->z = regs[4], x->c = regs[5], x->v = regs[6], x->i = regs[7];
  x->a = (uint32_t)get(regs + 8, 4) & k24;
  x->p = (uint16_t)(get(regs + 12, 2) & 0x7FFF);
  x->product = get(regs + 16, 8) & 0xFFFFFFFFFFFFull;
  x->mdr = (uint32_t)get(regs + 24, 4);
  x->romLatch = (uint32_t)get(regs + 28, 4) & k24;
  x->ramLatch = (uint32_t)get(regs + 32, 4) & k24;
  x->mar = (uint32_t)get(regs + 36, 4) & k24;
  x->dpr = (uint32_t)get(regs + 40, 4) & k24;
  for (int k = 0; k < 16; k++)
    x->r[k] = (uint32_t)get(regs + 44 + 4 * k, 4) & k24;
  x->lock = io[0], x->halt = io[1], x->irqDisable = io[2], x->romConfig = io[3];
  memcpy(x->vectors, io + 4, 32);
  x->romWait = io[36] & 7, x->ramWait = io[37] & 7, x->suspendActive = io[38], x->suspendDuration = io[39];
  x->cacheLoadRequested = io[40], x->page = io[41] & 1, x->pageLock[0] = io[42], x->pageLock[1] = io[43];
  x->pageAddress[0] = (uint32_t)get(io + 44, 4);
  x->pageAddress[1] = (uint32_t)get(io + 48, 4);
  x->cacheBase = (uint32_t)get(io + 52, 4) & k24;
  x->startPage = (uint16_t)(get(io + 56, 2) & 0x7FFF);
  x->startPc = io[58];
  x->dmaActive = io[60];
  x->dmaSource = (uint32_t)get(io + 64, 4) & k24;
  x->dmaTarget = (uint32_t)get(io + 68, 4) & k24;
  x->dmaLength = (uint16_t)get(io + 72, 2);
  x->busActive = io[76], x->busReading = io[77], x->busWriting = io[78], x->busPending = io[79];
  x->busAddress = (uint32_t)get(io + 80, 4) & k24;
  for (int k = 0; k < 8; k++)
    x->stack[k] = (uint32_t)get(stack + 4 * k, 4) & 0x7FFFFF;
  x->irqLatch = irqLatch;
  x->owed = owed;
  x->remainder = remainder;
  // A load never lands inside a sync.
  x->inSync = 0;
  coproc_clock_loaded(&x->anchorPending, io[kCx4IoAnchorPending]);
}

void cx4_saveload_clock(Cx4 *x, StateStream *ss) {
  if (!x || !ss)
    return;
  coproc_clock_saveload(&x->lastTime, ss);
}

// ---- diagnostics ----

void cx4_irq_acknowledge(Cx4 *x) {
  if (x)
    x->irqLatch = 0;
}
int cx4_firmware_loaded(const Cx4 *x) {
  return x ? (int)x->dataRomReady : 0;
}
int cx4_locked(const Cx4 *x) {
  return x ? x->lock : 0;
}
uint64_t cx4_instructions_executed(const Cx4 *x) {
  return x ? x->instructions : 0;
}
uint32_t cx4_run_ring_count(const Cx4 *x) {
  return x ? x->ringCount : 0;
}
uint32_t cx4_run_ring_copy(const Cx4 *x, Cx4RunRecord *out, uint32_t maximum) {
  if (!x || !out || !maximum)
    return 0;
  uint32_t have = x->ringCount < 4096 ? x->ringCount : 4096;
  uint32_t n = maximum < have ? maximum : have;
  for (uint32_t k = 0; k < n; k++)
    out[k] = x->ring[(x->ringCount - n + k) & 0xFFF];
  return n;
}
uint32_t cx4_rdrom_hits(const Cx4 *x) {
  return x ? x->romReads : 0;
}
uint32_t cx4_rdrom_block_hits(const Cx4 *x, int block) {
  return x && block >= 0 && block < 4 ? x->romBlockReads[block] : 0;
}
uint32_t cx4_rdrom_distinct(const Cx4 *x) {
  if (!x)
    return 0;
  uint32_t n = 0;
  for (uint8_t b : x->romReadMap)
    n += (uint32_t)__builtin_popcount(b);
  return n;
}
void cx4_rdrom_index_range(const Cx4 *x, uint32_t *lowest, uint32_t *highest) {
  bool any = x && x->romAnyRead;
  if (lowest)
    *lowest = any ? x->romLowest : 0;
  if (highest)
    *highest = any ? x->romHighest : 0;
}
