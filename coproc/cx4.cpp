// coproc/cx4.cpp: the Cx4 processor, its S-CPU windows, save state and data ROM. The chip runs
// at 20 MHz; elapsed master clocks convert to its cycles with the remainder carried.
#include "coproc/cx4.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <sys/stat.h>

#include "coproc/coproc_clock.h"
#include "machine/state_stream.h"

namespace {

constexpr uint32_t k24 = 0xFFFFFF;

// ---- the chip's bus ----

bool isRom(const Cx4 *, uint32_t a) {
  return (a & 0x408000) == 0x008000 || (a & 0xC00000) == 0xC00000;
}
bool isSram(const Cx4 *, uint32_t a) {
  return (a & 0xF88000) == 0x700000;
}

uint8_t windowRead(Cx4 *x, uint16_t offset);
void windowWrite(Cx4 *x, uint16_t offset, uint8_t v);

uint8_t busRead(Cx4 *x, uint32_t a) {
  a &= k24;
  if (isRom(x, a)) {
    if (!x->rom || !x->romSize)
      return 0;
    return x->rom[((a >> 1 & 0x1F8000) | (a & 0x7FFF)) % x->romSize];
  }
  if (isSram(x, a)) {
    if (!x->sram || !x->sramSize)
      return 0;
    return x->sram[((a >> 1 & 0x38000) | (a & 0x7FFF)) % x->sramSize];
  }
  if ((a & 0x40E000) == 0x006000 && (a & 0xC00) != 0xC00)
    return x->ram[a & 0xFFF];
  if ((a & 0x40EC00) == 0x006C00)
    return windowRead(x, a & 0x3FF);
  return 0;
}

void busWrite(Cx4 *x, uint32_t a, uint8_t v) {
  a &= k24;
  if (isRom(x, a))
    return;
  if (isSram(x, a)) {
    if (x->sram && x->sramSize)
      x->sram[((a >> 1 & 0x38000) | (a & 0x7FFF)) % x->sramSize] = v;
    return;
  }
  if ((a & 0x40E000) == 0x006000 && (a & 0xC00) != 0xC00) {
    x->ram[a & 0xFFF] = v;
    return;
  }
  if ((a & 0x40EC00) == 0x006C00)
    windowWrite(x, a & 0x3FF, v);
}

uint32_t waitCycles(const Cx4 *x, uint32_t a) {
  if (isRom(x, a & k24))
    return x->romWait + 1u;
  if (isSram(x, a & k24))
    return x->ramWait + 1u;
  return 1;
}

// ---- time ----

void completeTransfer(Cx4 *x) {
  x->busActive = 0;
  x->busPending = 0;
  if (x->busReading) {
    x->busReading = 0;
    x->mdr = busRead(x, x->busAddress);
  }
  if (x->busWriting) {
    x->busWriting = 0;
    busWrite(x, x->busAddress, x->mdr & 0xFF);
  }
}

void consume(Cx4 *x, uint32_t n) {
  x->owed -= n;
  x->cyclesRun += n;
  if (x->busActive) {
    if (x->busPending > n)
      x->busPending = (uint8_t)(x->busPending - n);
    else
      completeTransfer(x);
  }
}

void halt(Cx4 *x) {
  x->halt = 1;
  if (!x->irqDisable) {
    x->i = 1;
    x->irqLatch = 1;
  }
}

// ---- cache and DMA ----

bool cacheLoad(Cx4 *x) {
  uint32_t address = ((uint32_t)x->pb * 512 + x->cacheBase) & k24;
  x->cacheLoadRequested = 0;
  if (x->pageAddress[x->page] == address)
    return true;
  x->page ^= 1;
  if (x->pageAddress[x->page] == address)
    return true;
  if (x->pageLock[x->page]) {
    x->page ^= 1;
    if (x->pageLock[x->page])
      return false;
  }
  x->pageAddress[x->page] = address;
  for (int w = 0; w < 256; w++) {
    consume(x, waitCycles(x, address));
    uint8_t lo = busRead(x, address), hi = busRead(x, address + 1);
    x->cache[x->page][w] = (uint16_t)(lo | hi << 8);
    address = (address + 2) & k24;
  }
  return true;
}

void runDma(Cx4 *x) {
  for (uint32_t o = 0; o < x->dmaLength; o++) {
    uint32_t s = (x->dmaSource + o) & k24, t = (x->dmaTarget + o) & k24;
    if ((isRom(x, s) && isRom(x, t)) || (isSram(x, s) && isSram(x, t))) {
      x->lock = 1;
      return;
    }
    consume(x, waitCycles(x, s));
    uint8_t v = busRead(x, s);
    consume(x, waitCycles(x, t));
    busWrite(x, t, v);
  }
  x->dmaActive = 0;
}

// ---- registers ----

void startTransfer(Cx4 *x, bool write, bool ramTiming) {
  x->busActive = 1;
  if (write)
    x->busWriting = 1;
  else
    x->busReading = 1;
  x->busPending = (uint8_t)((ramTiming ? x->ramWait : x->romWait) + 1);
  x->busAddress = x->mar;
}

uint32_t readRegister(Cx4 *x, int r) {
  switch (r) {
    case 0x01: return (uint32_t)(x->product >> 24) & k24;
    case 0x02: return (uint32_t)x->product & k24;
    case 0x03: return x->mdr;
    case 0x08: return x->romLatch;
    case 0x0C: return x->ramLatch;
    case 0x13: return x->mar;
    case 0x1C: return x->dpr;
    case 0x20: return x->pc;
    case 0x28: return x->p;
    case 0x2E: startTransfer(x, false, false); return 0;
    case 0x2F: startTransfer(x, false, true); return 0;
    case 0x50: return 0x000000;
    case 0x51: return 0xFFFFFF;
    case 0x52: return 0x00FF00;
    case 0x53: return 0xFF0000;
    case 0x54: return 0x00FFFF;
    case 0x55: return 0xFFFF00;
    case 0x56: return 0x800000;
    case 0x57: return 0x7FFFFF;
    case 0x58: return 0x008000;
    case 0x59: return 0x007FFF;
    case 0x5A: return 0xFF7FFF;
    case 0x5B: return 0xFFFF7F;
    case 0x5C: return 0x010000;
    case 0x5D: return 0xFEFFFF;
    case 0x5E: return 0x000100;
    case 0x5F: return 0x00FEFF;
    default:
      if (r >= 0x60)
        return x->r[r & 15];
      return 0;
  }
}

void writeRegister(Cx4 *x, int r, uint32_t v) {
  v &= k24;
  switch (r) {
    case 0x01: x->product = ((uint64_t)v << 24) | (x->product & k24); break;
    case 0x02: x->product = (x->product & ((uint64_t)k24 << 24)) | v; break;
    case 0x03: x->mdr = v; break;
    case 0x08: x->romLatch = v; break;
    case 0x0C: x->ramLatch = v; break;
    case 0x13: x->mar = v; break;
    case 0x1C: x->dpr = v; break;
    case 0x20: x->pc = (uint8_t)v; break;
    case 0x28: x->p = v & 0x7FFF; break;
    case 0x2E: startTransfer(x, true, false); break;
    case 0x2F: startTransfer(x, true, true); break;
    default:
      if (r >= 0x60)
        x->r[r & 15] = v;
      break;
  }
}

// ---- instructions ----

void setNZ(Cx4 *x, uint32_t v) {
  x->n = (v >> 23) & 1;
  x->z = (v & k24) == 0;
}

uint32_t addFlags(Cx4 *x, uint32_t a, uint32_t b) {
  uint32_t z = a + b;
  x->n = (z >> 23) & 1;
  x->z = (z & k24) == 0;
  x->c = z > k24;
  x->v = ((~(a ^ b) & (a ^ z)) >> 23) & 1;
  return z & k24;
}

uint32_t subFlags(Cx4 *x, uint32_t a, uint32_t b) {
  uint32_t z = a - b;
  x->n = (z >> 23) & 1;
  x->z = (z & k24) == 0;
  x->c = a >= b;
  // The chip's overflow for a subtraction uses the addition's expression.
  x->v = ((~(a ^ b) & (a ^ z)) >> 23) & 1;
  return z & k24;
}

void push(Cx4 *x) {
  for (int k = 7; k > 0; k--)
    x->stack[k] = x->stack[k - 1];
  x->stack[0] = ((uint32_t)x->pb * 256 + x->pc) & 0x7FFFFF;
}

void pull(Cx4 *x) {
  x->pc = x->stack[0] & 0xFF;
  x->pb = (x->stack[0] >> 8) & 0x7FFF;
  for (int k = 0; k < 7; k++)
    x->stack[k] = x->stack[k + 1];
  x->stack[7] = 0;
}

uint32_t ramAddress(uint32_t v) {
  uint32_t a = v & 0xFFF;
  return a >= 0xC00 ? a - 0x400 : a;
}

void readDataRom(Cx4 *x, uint32_t index) {
  index &= 0x3FF;
  if (!x->dataRomReady && !x->romWarned) {
    x->romWarned = 1;
    fprintf(stderr,
            "[cx4] RDROM executed before the HG51B S169 data ROM was initialized \xE2\x80\x94\n"
            "[cx4] every result derived from it will be wrong (reading zeros).\n"
            "[cx4] Call cx4_load_firmware() during cartridge initialization.\n");
  }
  x->romReads++;
  x->romReadMap[index >> 3] |= (uint8_t)(1 << (index & 7));
  x->romBlockReads[index >> 8]++;
  if (!x->romAnyRead) {
    x->romAnyRead = 1;
    x->romLowest = x->romHighest = index;
  } else {
    if (index < x->romLowest)
      x->romLowest = index;
    if (index > x->romHighest)
      x->romHighest = index;
  }
  x->romLatch = x->dataRom[index] & k24;
}

// Moves PC on by one word with the page crossing; false when the chip halted.
bool advancePc(Cx4 *x, int fromPage) {
  x->pc = (uint8_t)(x->pc + 1);
  if (x->pc != 0)
    return true;
  if (fromPage == 1) {
    halt(x);
    return false;
  }
  x->page = 1;
  if (x->pageLock[1]) {
    halt(x);
    return false;
  }
  x->pb = x->p;
  if (!cacheLoad(x)) {
    halt(x);
    return false;
  }
  return true;
}

void execute(Cx4 *x, uint16_t w) {
  const int group = w >> 10;
  const int s = (w >> 8) & 3;
  const bool far = (w >> 9) & 1;
  const uint32_t i8 = w & 0xFF;
  const int r = w & 0x7F;
  const int nImm = w & 0x1F;
  const int g = w & 15;
  const uint32_t left = (x->a << (s == 0 ? 0 : s == 1 ? 1 : s == 2 ? 8 : 16)) & k24;
  auto jump = [&]() {
    if (far)
      x->pb = x->p;
    x->pc = (uint8_t)i8;
    consume(x, 2);
  };
  auto call = [&]() {
    push(x);
    if (far)
      x->pb = x->p;
    x->pc = (uint8_t)i8;
    consume(x, 2);
  };
  switch (group) {
    case 0x02: jump(); break;
    case 0x03: if (x->z) jump(); break;
    case 0x04: if (x->c) jump(); break;
    case 0x05: if (x->n) jump(); break;
    case 0x06: if (x->v) jump(); break;
    case 0x07:  // WAIT
      if (x->busActive)
        consume(x, x->busPending);
      break;
    case 0x09: {  // SKIP
      uint8_t flag = s == 0 ? x->v : s == 1 ? x->c : s == 2 ? x->z : x->n;
      if (flag == (w & 1)) {
        advancePc(x, x->page);
        consume(x, 1);
      }
      break;
    }
    case 0x0A: call(); break;
    case 0x0B: if (x->z) call(); break;
    case 0x0C: if (x->c) call(); break;
    case 0x0D: if (x->n) call(); break;
    case 0x0E: if (x->v) call(); break;
    case 0x0F:  // RTS
      pull(x);
      consume(x, 2);
      break;
    case 0x10: x->mar = (x->mar + 1) & k24; break;
    case 0x12: subFlags(x, readRegister(x, r), left); break;
    case 0x13: subFlags(x, i8, left); break;
    case 0x14: subFlags(x, left, readRegister(x, r)); break;
    case 0x15: subFlags(x, left, i8); break;
    case 0x16:
      if ((w >> 8) == 0x59) {
        x->a = (uint32_t)(int32_t)(int8_t)(x->a & 0xFF) & k24;
        setNZ(x, x->a);
      } else if ((w >> 8) == 0x5A) {
        x->a = (uint32_t)(int32_t)(int16_t)(x->a & 0xFFFF) & k24;
        setNZ(x, x->a);
      }
      break;
    case 0x18:
      switch (w >> 8) {
        case 0x60: x->a = readRegister(x, r); break;
        case 0x61: x->mdr = readRegister(x, r); break;
        case 0x62: x->mar = readRegister(x, r); break;
        case 0x63: x->p = x->r[g] & 0x7FFF; break;
      }
      break;
    case 0x19:
      switch (w >> 8) {
        case 0x64: x->a = i8; break;
        case 0x65: x->mdr = i8; break;
        case 0x66: x->mar = i8; break;
        case 0x67: x->p = (uint16_t)i8; break;
      }
      break;
    case 0x1A:  // RDRAM s, A
      if (s <= 2) {
        uint32_t b = x->ram[ramAddress(x->a)];
        x->ramLatch = (x->ramLatch & ~(0xFFu << (8 * s))) | b << (8 * s);
      }
      break;
    case 0x1B:  // RDRAM s, DPR + i8
      if (s <= 2) {
        uint32_t b = x->ram[ramAddress(x->dpr + i8)];
        x->ramLatch = (x->ramLatch & ~(0xFFu << (8 * s))) | b << (8 * s);
      }
      break;
    case 0x1C: readDataRom(x, x->a); break;
    case 0x1D: readDataRom(x, w & 0x3FF); break;
    case 0x1F:
      if ((w >> 8) == 0x7C)
        x->p = (uint16_t)((x->p & 0x7F00) | i8);
      else if ((w >> 8) == 0x7D)
        x->p = (uint16_t)((x->p & 0x00FF) | (w & 0x7F) << 8);
      break;
    case 0x20: x->a = addFlags(x, left, readRegister(x, r)); break;
    case 0x21: x->a = addFlags(x, left, i8); break;
    case 0x22: x->a = subFlags(x, readRegister(x, r), left); break;
    case 0x23: x->a = subFlags(x, i8, left); break;
    case 0x24: x->a = subFlags(x, left, readRegister(x, r)); break;
    case 0x25: x->a = subFlags(x, left, i8); break;
    case 0x26: {  // MUL r
      int64_t a = (int32_t)(x->a << 8) >> 8, b = (int32_t)(readRegister(x, r) << 8) >> 8;
      x->product = (uint64_t)(a * b) & 0xFFFFFFFFFFFFull;
      break;
    }
    case 0x27: {  // MUL i8
      int64_t a = (int32_t)(x->a << 8) >> 8;
      x->product = (uint64_t)(a * (int64_t)i8) & 0xFFFFFFFFFFFFull;
      break;
    }
    case 0x28: x->a = ~(left ^ readRegister(x, r)) & k24; setNZ(x, x->a); break;
    case 0x29: x->a = ~(left ^ i8) & k24; setNZ(x, x->a); break;
    case 0x2A: x->a = (left ^ readRegister(x, r)) & k24; setNZ(x, x->a); break;
    case 0x2B: x->a = (left ^ i8) & k24; setNZ(x, x->a); break;
    case 0x2C: x->a = left & readRegister(x, r); setNZ(x, x->a); break;
    case 0x2D:
      x->a = left & i8;
      x->n = 0;
      x->z = x->a == 0;
      break;
    case 0x2E: x->a = (left | readRegister(x, r)) & k24; setNZ(x, x->a); break;
    case 0x2F: x->a = (left | i8) & k24; setNZ(x, x->a); break;
    case 0x30: case 0x31: {  // SHR
      uint32_t k = (group == 0x30 ? readRegister(x, r) : (uint32_t)nImm) & 31;
      if (k <= 24)
        x->a = k == 24 ? 0 : (x->a >> k);
      setNZ(x, x->a);
      break;
    }
    case 0x32: case 0x33: {  // ASR
      uint32_t k = (group == 0x32 ? readRegister(x, r) : (uint32_t)nImm) & 31;
      if (k < 24)
        x->a = (uint32_t)(((int32_t)(x->a << 8) >> 8) >> k) & k24;
      else if (k == 24)
        x->a = (x->a & 0x800000) ? k24 : 0;
      setNZ(x, x->a);
      break;
    }
    case 0x34: case 0x35: {  // ROR
      uint32_t k = (group == 0x34 ? readRegister(x, r) : (uint32_t)nImm) & 31;
      if (k >= 1 && k <= 23)
        x->a = ((x->a >> k) | (x->a << (24 - k))) & k24;
      setNZ(x, x->a);
      break;
    }
    case 0x36: case 0x37: {  // SHL
      uint32_t k = (group == 0x36 ? readRegister(x, r) : (uint32_t)nImm) & 31;
      if (k <= 24)
        x->a = k == 24 ? 0 : (x->a << k) & k24;
      setNZ(x, x->a);
      break;
    }
    case 0x38:
      if ((w >> 8) == 0xE0)
        writeRegister(x, r, x->a);
      else if ((w >> 8) == 0xE1)
        writeRegister(x, r, x->mdr);
      break;
    case 0x3A:  // WRRAM s, A
      if (s <= 2)
        x->ram[ramAddress(x->a)] = (uint8_t)(x->ramLatch >> (8 * s));
      break;
    case 0x3B:  // WRRAM s, DPR + i8
      if (s <= 2)
        x->ram[ramAddress(x->dpr + i8)] = (uint8_t)(x->ramLatch >> (8 * s));
      break;
    case 0x3C: {  // SWAP A, Rg
      uint32_t t = x->a;
      x->a = x->r[g];
      x->r[g] = t;
      break;
    }
    case 0x3E:  // CLEAR
      x->a = 0;
      x->p = 0;
      x->ramLatch = 0;
      x->dpr = 0;
      break;
    case 0x3F: halt(x); break;
    default: break;
  }
}

void step(Cx4 *x) {
  if (!cacheLoad(x)) {
    halt(x);
    return;
  }
  int fromPage = x->page;
  uint16_t w = x->cache[fromPage][x->pc];
  advancePc(x, fromPage);  // the fetched word executes even when this halts
  consume(x, 1);
  x->instructions++;
  execute(x, w);
}

bool idle(const Cx4 *x) {
  return x->halt && !x->cacheLoadRequested && !x->dmaActive && !x->busPending && !x->lock && !x->suspendActive;
}

void guardTripped(Cx4 *x) {
  static bool s_reported;
  if (!s_reported) {
    s_reported = true;
    fprintf(stderr, "[cx4] sync guard tripped \xE2\x80\x94 DSP is not converging\n");
  }
  x->owed = 0;
  x->inSync = 0;
}

// ---- the S-CPU's register window (offset & $3FF, placed at $7C00) ----

uint8_t statusByte(const Cx4 *x) {
  bool busy = x->cacheLoadRequested || x->dmaActive || x->busPending;
  return (uint8_t)(x->suspendActive | x->i << 1 | ((busy || !x->halt) ? 0x40 : 0) | (busy ? 0x80 : 0));
}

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

inline bool dataRamAddress(uint16_t address) {
  return (address >= 0x6000 && address < 0x6C00) || (address >= 0x7000 && address < 0x7C00);
}

inline bool windowAddress(uint16_t address) {
  return (address >= 0x6C00 && address < 0x7000) || address >= 0x7C00;
}

// ---- data ROM ----

uint64_t isqrt(uint64_t n) {
  if (n < 2)
    return n;
  uint64_t r = (n + 1) / 2, next = (r + n / r) / 2;
  while (next < r) {
    r = next;
    next = (r + n / r) / 2;
  }
  while (r * r > n)
    r--;
  while ((r + 1) * (r + 1) <= n)
    r++;
  return r;
}

// A 3,072-byte image: false when it is not a regular file, does not open or is short (with a line
// for short ones and for what is not a file).
bool verifyFile(Cx4 *x, const char *path) {
  struct stat st;
  if (stat(path, &st) != 0)
    return false;
  if (!S_ISREG(st.st_mode)) {
    fprintf(stderr, "[cx4] %s is not a regular file \xE2\x80\x94 ignoring\n", path);
    return false;
  }
  FILE *f = fopen(path, "rb");
  if (!f)
    return false;
  uint8_t buf[3072];
  size_t got = fread(buf, 1, sizeof buf, f);
  fclose(f);
  if (got < sizeof buf) {
    fprintf(stderr, "[cx4] %s is %u bytes, expected 3072 \xE2\x80\x94 ignoring\n", path, (unsigned)got);
    return false;
  }
  uint32_t file[1024];
  unsigned differ = 0, first = 0;
  for (int i = 0; i < 1024; i++) {
    file[i] = buf[i * 3] | buf[i * 3 + 1] << 8 | (uint32_t)buf[i * 3 + 2] << 16;
    if (file[i] != x->dataRom[i] && differ++ == 0)
      first = (unsigned)i;
  }
  if (!differ) {
    fprintf(stderr, "[cx4] data ROM synthesis VERIFIED bit-exact against %s (1024/1024)\n", path);
    return true;
  }
  fprintf(stderr,
          "\n[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] %u of 1024 synthesized entries differ from %s (first at %u:\n"
          "[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n",
          differ, path, first, x->dataRom[first], file[first]);
  fprintf(stderr,
          "[cx4] The closed-form model disagrees with this platform's math library here;\n"
          "[cx4] please report it with the file's checksum.\n\n");
  memcpy(x->dataRom, file, sizeof file);
  return true;
}

}  // namespace

// ---- life cycle ----

Cx4 *cx4_create(const uint8_t *rom, uint32_t romSize, uint8_t *sram, uint32_t sramSize) {
  Cx4 *x = (Cx4 *)calloc(1, sizeof(Cx4));
  if (!x)
    return nullptr;
  x->rom = rom;
  x->romSize = rom ? romSize : 0;
  x->sram = sramSize ? sram : nullptr;
  x->sramSize = sram ? sramSize : 0;
  x->halt = 1;
  x->romConfig = 1;
  x->romWait = x->ramWait = 3;
  coproc_clock_reset(&x->anchorPending);
  return x;
}

void cx4_destroy(Cx4 *x) {
  free(x);
}

void cx4_reset(Cx4 *x) {
  if (!x)
    return;
  memset(x->cache, 0, sizeof x->cache);
  memset(x->ram, 0, sizeof x->ram);
  x->pb = 0;
  x->pc = 0;
  x->n = x->z = x->c = x->v = x->i = 0;
  x->a = 0;
  x->p = 0;
  x->product = 0;
  x->mdr = x->romLatch = x->ramLatch = x->mar = x->dpr = 0;
  memset(x->r, 0, sizeof x->r);
  x->lock = x->irqDisable = 0;
  memset(x->vectors, 0, sizeof x->vectors);
  x->suspendActive = x->suspendDuration = 0;
  x->cacheLoadRequested = x->page = 0;
  x->pageLock[0] = x->pageLock[1] = 0;
  x->pageAddress[0] = x->pageAddress[1] = 0;
  x->cacheBase = 0;
  x->startPage = 0;
  x->startPc = 0;
  x->dmaActive = 0;
  x->dmaSource = x->dmaTarget = 0;
  x->dmaLength = 0;
  x->busActive = x->busReading = x->busWriting = x->busPending = 0;
  x->busAddress = 0;
  memset(x->stack, 0, sizeof x->stack);
  x->halt = 1;
  x->romConfig = 1;
  x->romWait = x->ramWait = 3;
  x->irqLatch = 0;
  x->owed = 0;
  x->remainder = 0;
  x->lastTime = 0;
  x->inSync = 0;
  coproc_clock_reset(&x->anchorPending);
}

void cx4_sync(Cx4 *x, uint64_t t) {
  if (!x || x->inSync)
    return;
  uint64_t gap;
  if (!coproc_clock_elapsed(&x->lastTime, &x->anchorPending, t, &gap) || gap == 0)
    return;
  uint64_t cycles = gap * kCx4Hz + x->remainder;
  x->owed += (int64_t)(cycles / kMasterHz);
  x->remainder = (uint32_t)(cycles % kMasterHz);
  if (x->owed <= 0)
    return;
  if (idle(x)) {
    x->owed = 0;
    return;
  }
  x->inSync = 1;
  int64_t budget = x->owed + 4096;
  while (x->owed > 0) {
    if (budget <= 0) {
      guardTripped(x);
      return;
    }
    budget--;
    if (x->lock) {
      consume(x, 1);
    } else if (x->suspendActive) {
      if (x->suspendDuration == 0) {
        consume(x, 1);
      } else {
        consume(x, x->suspendDuration);
        x->suspendActive = 0;
        x->suspendDuration = 0;
      }
    } else if (x->cacheLoadRequested) {
      cacheLoad(x);
    } else if (x->dmaActive) {
      runDma(x);
    } else if (x->halt) {
      if (idle(x)) {
        // Halted mid-sync with nothing in flight: the rest of the owed time is idle time.
        x->owed = 0;
        break;
      }
      consume(x, 1);
    } else {
      step(x);
    }
  }
  if (budget == 0) {
    guardTripped(x);
    return;
  }
  x->inSync = 0;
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
  if (state_stream_saving(ss) || state_stream_failed(ss))
    return;
  if (owed > kCx4FrameCycles || owed < -(kCx4LongestStep + kCx4FrameCycles) || remainder >= kMasterHz) {
    fprintf(stderr, "[cx4] state refused: it owes %lld cycles (remainder %u), more than the chip can\n",
            (long long)owed, remainder);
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
  x->inSync = 0;
  coproc_clock_loaded(&x->anchorPending);
}

void cx4_saveload_clock(Cx4 *x, StateStream *ss) {
  if (x && ss)
    state_stream_transfer(ss, &x->lastTime, 8);
}

// ---- data ROM ----

void cx4_synthesize_data_rom(Cx4 *x) {
  if (!x)
    return;
  const double pi = 3.141592653589793;
  uint32_t *t = x->dataRom;
  t[0] = 0xFFFFFF;
  for (uint32_t n = 1; n < 256; n++)
    t[n] = 0x800000 / n;
  for (uint64_t k = 0; k < 256; k++)
    t[256 + k] = (uint32_t)isqrt(k << 40) & k24;
  for (int i = 0; i < 128; i++) {
    double angle = i * pi * (1.0 / 256);
    t[512 + i] = (uint32_t)floor(sin(angle) * 16777216.0) & k24;
    t[640 + i] = (uint32_t)floor(asin(i * 0.0078125) * 5340353.715440872) & k24;
    t[768 + i] = (uint32_t)floor(tan(angle) * 65536.0) & k24;
    double c = floor(cos(angle) * 16777216.0);
    t[896 + i] = c > 16777215.0 ? 0xFFFFFF : (uint32_t)c & k24;
  }
  // tan(45 degrees) in doubles floors to $FFFF; the chip's table holds exactly $10000.
  t[832] = 0x010000;
  x->dataRomReady = 1;
}

int cx4_load_firmware(Cx4 *x, const char *path) {
  if (!x)
    return 0;
  cx4_synthesize_data_rom(x);
  const char *env = getenv("KESTRIX_CX4_ROM");
  if (env && *env && verifyFile(x, env))
    return 1;
  for (const char *candidate : {"cx4.rom", "cx4.data.rom", "firmware/cx4.rom"})
    if (verifyFile(x, candidate))
      return 1;
  if (path && *path && strlen(path) <= 1007) {
    char dir[1024];
    snprintf(dir, sizeof dir, "%s", path);
    char *cut = nullptr;
    for (char *p = dir; *p; p++)
      if (*p == '/' || *p == '\\')
        cut = p;
    char candidate[1040];
    if (cut) {
      cut[1] = 0;
      snprintf(candidate, sizeof candidate, "%scx4.rom", dir);
    } else {
      snprintf(candidate, sizeof candidate, "cx4.rom");
    }
    if (verifyFile(x, candidate))
      return 1;
  }
  fprintf(stderr, "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none "
                  "is required)\n");
  return 1;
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
