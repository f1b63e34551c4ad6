// coproc/cx4.cpp: the Cx4 processor: its bus, program cache, DMA, instruction set and the
// synchronisation that runs it. The chip runs at 20 MHz; elapsed master clocks convert to its
// cycles with the remainder carried. The S-CPU's windows and the save state are in cx4_host.cpp,
// the data ROM in cx4_data_rom.cpp.
#include "coproc/cx4.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coproc/coproc_clock.h"
#include "coproc/cx4_internal.h"

namespace {

// ---- the chip's bus ----

bool isRom(const Cx4 *, uint32_t a) {
  // ROM is any address with bit 15 set in a bank whose bit 22 is clear, plus every address in
  // banks $C0-$FF. For example, $00:8000 gives 0x008000 under the mask and is ROM, while $40:8000
  // gives 0x408000 and is not.
  return (a & 0x408000) == 0x008000 || (a & 0xC00000) == 0xC00000;
}
bool isSram(const Cx4 *, uint32_t a) {
  // SRAM covers banks $70-$77 below $8000; the mask keeps bank bits 23-19 and address bit 15.
  return (a & 0xF88000) == 0x700000;
}

// Addresses outside ROM, SRAM, the RAM block and the window registers read 0, and so do ROM or
// SRAM when no buffer is attached.
uint8_t busRead(Cx4 *x, uint32_t a) {
  a &= k24;
  if (isRom(x, a)) {
    if (!x->rom || !x->romSize)
      return 0;
    // Folds the bank's low bit into bit 15, and the modulo wraps any image size. For example,
    // $01:8000 shifts to 0xC000, is masked to 0x8000 and becomes ROM offset 0x8000, while $00:8000
    // becomes offset 0.
    return x->rom[((a >> 1 & 0x1F8000) | (a & 0x7FFF)) % x->romSize];
  }
  if (isSram(x, a)) {
    if (!x->sram || !x->sramSize)
      return 0;
    // Uses the same fold as ROM, but keeps three bank bits. For example, $71:0000 becomes SRAM
    // offset 0x8000.
    return x->sram[((a >> 1 & 0x38000) | (a & 0x7FFF)) % x->sramSize];
  }
  // Both $6000 and $7000 reach the same RAM through the 12-bit offset; offsets $C00-$FFF are
  // excluded here and go to the window registers below.
  if ((a & 0x40E000) == 0x006000 && (a & 0xC00) != 0xC00)
    return x->ram[a & 0xFFF];
  // The 10-bit offset selects among the registers of the $6C00-$6FFF and $7C00-$7FFF windows.
  if ((a & 0x40EC00) == 0x006C00)
    return windowRead(x, a & 0x3FF);
  return 0;
}

// Uses the same map as busRead. Writes to ROM are dropped, and so are writes to SRAM when no
// buffer is attached.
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

// ROM and SRAM accesses each cost their wait setting plus one, which is 4 cycles with the default
// of 3. Every other access costs 1 cycle.
uint32_t waitCycles(const Cx4 *x, uint32_t a) {
  if (isRom(x, a & k24))
    return x->romWait + 1u;
  if (isSram(x, a & k24))
    return x->ramWait + 1u;
  return 1;
}

// ---- time ----

void completeTransfer(Cx4 *x) {
  // Ends a transfer begun by startTransfer: a read fills MDR, and a write stores only MDR's low
  // byte.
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

// owed may go below zero here, and the later syncs pay that surplus back. A pending transfer
// counts down by n and finishes once n covers it: with busPending at 4, consuming 1 leaves 3, and
// consuming 3 after that completes the transfer.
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

// Halting raises the interrupt flag and its latch unless irqDisable is set.
void halt(Cx4 *x) {
  x->halt = 1;
  if (!x->irqDisable) {
    x->i = 1;
    x->irqLatch = 1;
  }
}

// ---- cache and DMA ----

bool cacheLoad(Cx4 *x) {
  // Each program bank spans 512 bytes, which is 256 words. The current page is checked first, then
  // the other one, and the page index is left pointing at whichever page holds the code.
  uint32_t address = ((uint32_t)x->pb * 512 + x->cacheBase) & k24;
  x->cacheLoadRequested = 0;
  if (x->pageAddress[x->page] == address)
    return true;
  x->page ^= 1;
  if (x->pageAddress[x->page] == address)
    return true;
  // The load goes into the other page if that page is unlocked, otherwise into the original page.
  // The load fails only when both pages are locked.
  if (x->pageLock[x->page]) {
    x->page ^= 1;
    if (x->pageLock[x->page])
      return false;
  }
  x->pageAddress[x->page] = address;
  // Every one of the 256 words is fetched again. Each word pays the wait of its own address once,
  // not once per byte.
  for (int w = 0; w < 256; w++) {
    consume(x, waitCycles(x, address));
    uint8_t lo = busRead(x, address), hi = busRead(x, address + 1);
    x->cache[x->page][w] = (uint16_t)(lo | hi << 8);
    address = (address + 2) & k24;
  }
  return true;
}

// Copies the whole length byte by byte in one call, paying the source wait and the target wait for
// each byte. A ROM-to-ROM or SRAM-to-SRAM pair sets lock and returns with dmaActive still set;
// sync then spends its cycles in the lock branch.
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
  // The transfer uses MAR as its address and lasts its wait plus one cycle. consume or WAIT
  // finishes it.
  x->busActive = 1;
  if (write)
    x->busWriting = 1;
  else
    x->busReading = 1;
  x->busPending = (uint8_t)((ramTiming ? x->ramWait : x->romWait) + 1);
  x->busAddress = x->mar;
}

// Register 0x01 returns the high 24 bits of the 48-bit product and 0x02 the low 24 bits. Reading
// 0x2E or 0x2F starts a bus read and returns 0, and 0x50-0x5F return fixed values. From 0x60 up, r
// & 15 selects a general register, so 0x70-0x7F mirror 0x60-0x6F.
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
  // Every stored value is cut to 24 bits. Writing PC keeps only 8 bits and writing P keeps 15.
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
  // N is bit 23 of the 24-bit result.
  x->n = (v >> 23) & 1;
  x->z = (v & k24) == 0;
}

uint32_t addFlags(Cx4 *x, uint32_t a, uint32_t b) {
  // Both operands fit in 24 bits, so bit 24 of the sum is the carry. For example, 0x7FFFFF + 1
  // gives 0x800000 with N=1, V=1 and C=0.
  uint32_t z = a + b;
  x->n = (z >> 23) & 1;
  x->z = (z & k24) == 0;
  x->c = z > k24;
  x->v = ((~(a ^ b) & (a ^ z)) >> 23) & 1;
  return z & k24;
}

uint32_t subFlags(Cx4 *x, uint32_t a, uint32_t b) {
  // C means no borrow. For example, 5 - 7 masks to 0xFFFFFE with N=1 and C=0.
  uint32_t z = a - b;
  x->n = (z >> 23) & 1;
  x->z = (z & k24) == 0;
  x->c = a >= b;
  // The chip's overflow for a subtraction uses the addition's expression.
  x->v = ((~(a ^ b) & (a ^ z)) >> 23) & 1;
  return z & k24;
}

void push(Cx4 *x) {
  // The stack has eight entries: a push discards the oldest and stores PB*256+PC in 23 bits.
  for (int k = 7; k > 0; k--)
    x->stack[k] = x->stack[k - 1];
  x->stack[0] = ((uint32_t)x->pb * 256 + x->pc) & 0x7FFFFF;
}

void pull(Cx4 *x) {
  // pull splits that value back into PC and PB, and clears the bottom entry.
  x->pc = x->stack[0] & 0xFF;
  x->pb = (x->stack[0] >> 8) & 0x7FFF;
  for (int k = 0; k < 7; k++)
    x->stack[k] = x->stack[k + 1];
  x->stack[7] = 0;
}

uint32_t ramAddress(uint32_t v) {
  // Offsets $C00-$FFF fold back to $800-$BFF, which keeps every access inside the 3 KiB RAM. For
  // example, 0xC10 becomes 0x810.
  uint32_t a = v & 0xFFF;
  return a >= 0xC00 ? a - 0x400 : a;
}

void readDataRom(Cx4 *x, uint32_t index) {
  // The data ROM has 1024 entries. Each chip prints the warning once.
  index &= 0x3FF;
  if (!x->dataRomReady && !x->romWarned) {
    x->romWarned = 1;
    fprintf(stderr,
            "[cx4] RDROM executed before the HG51B S169 data ROM was initialized \xE2\x80\x94\n"
            "[cx4] every result derived from it will be wrong (reading zeros).\n"
            "[cx4] Call cx4_load_firmware() during cartridge initialization.\n");
  }
  x->romReads++;
  // Records which entries were read (one bit per entry), a count for each block of 256 entries,
  // and the lowest and highest index read.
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
  // PC wraps at 256 words. Only a wrap from page 0 continues, onto page 1 with PB taken from P; a
  // wrap from page 1, a locked page 1 or a failed load halts the chip.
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
  // The opcode fields overlap: group is bits 15-10, s is bits 9-8, and far is bit 9.
  const int group = w >> 10;
  const int s = (w >> 8) & 3;
  const bool far = (w >> 9) & 1;
  const uint32_t i8 = w & 0xFF;
  const int r = w & 0x7F;
  const int nImm = w & 0x1F;
  const int g = w & 15;
  // s shifts A left by 0, 1, 8 or 16 bits. For example, s=2 turns A=0x123456 into 0x345600.
  const uint32_t left = (x->a << (s == 0 ? 0 : s == 1 ? 1 : s == 2 ? 8 : 16)) & k24;
  // PC already points past this instruction, so call pushes the return address. Both jump and call
  // cost 2 extra cycles.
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
      // WAIT pays off the rest of the pending transfer, so the transfer completes.
      if (x->busActive)
        consume(x, x->busPending);
      break;
    case 0x09: {  // SKIP
      uint8_t flag = s == 0 ? x->v : s == 1 ? x->c : s == 2 ? x->z : x->n;
      // When the chosen flag equals bit 0, the next word is stepped over at the cost of 1 extra
      // cycle.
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
    // These compares set the flags and discard the result: 0x12 and 0x13 compute operand minus
    // shifted A, and 0x14 and 0x15 compute the reverse.
    case 0x12: subFlags(x, readRegister(x, r), left); break;
    case 0x13: subFlags(x, i8, left); break;
    case 0x14: subFlags(x, left, readRegister(x, r)); break;
    case 0x15: subFlags(x, left, i8); break;
    case 0x16:
      // 0x59 sign-extends A from 8 bits and 0x5A from 16 bits.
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
        // The byte goes into byte s of the RAM latch; s=3 does nothing.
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
      // 0x7C replaces the low byte of P, and 0x7D replaces its upper 7 bits.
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
      // Both 24-bit operands are sign-extended, and the product is kept to 48 bits. For example,
      // A=0xFFFFFF times 2 gives 0xFFFFFFFFFFFE.
      int64_t a = (int32_t)(x->a << 8) >> 8, b = (int32_t)(readRegister(x, r) << 8) >> 8;
      x->product = (uint64_t)(a * b) & 0xFFFFFFFFFFFFull;
      break;
    }
    case 0x27: {  // MUL i8
      int64_t a = (int32_t)(x->a << 8) >> 8;
      // The immediate is not sign-extended, so it multiplies by 0-255.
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
      // i8 keeps bit 23 of the result clear, so N is always 0 here.
      x->n = 0;
      x->z = x->a == 0;
      break;
    case 0x2E: x->a = (left | readRegister(x, r)) & k24; setNZ(x, x->a); break;
    case 0x2F: x->a = (left | i8) & k24; setNZ(x, x->a); break;
    case 0x30: case 0x31: {  // SHR
      // The count is 5 bits wide. A count of 24 clears A, and counts above 24 leave A unchanged
      // but still set N and Z. For example, 0x800000 shifted by 4 is 0x080000.
      uint32_t k = (group == 0x30 ? readRegister(x, r) : (uint32_t)nImm) & 31;
      if (k <= 24)
        x->a = k == 24 ? 0 : (x->a >> k);
      setNZ(x, x->a);
      break;
    }
    case 0x32: case 0x33: {  // ASR
      uint32_t k = (group == 0x32 ? readRegister(x, r) : (uint32_t)nImm) & 31;
      // Moving A up by 8 bits into a signed word lets the arithmetic shift copy bit 23. A count of
      // 24 fills A with its sign bit.
      if (k < 24)
        x->a = (uint32_t)(((int32_t)(x->a << 8) >> 8) >> k) & k24;
      else if (k == 24)
        x->a = (x->a & 0x800000) ? k24 : 0;
      setNZ(x, x->a);
      break;
    }
    case 0x34: case 0x35: {  // ROR
      uint32_t k = (group == 0x34 ? readRegister(x, r) : (uint32_t)nImm) & 31;
      // Counts of 0 or 24 and above leave A unchanged.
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
      // 0xE0 stores A into register r, and 0xE1 stores MDR there.
      if ((w >> 8) == 0xE0)
        writeRegister(x, r, x->a);
      else if ((w >> 8) == 0xE1)
        writeRegister(x, r, x->mdr);
      break;
    case 0x3A:  // WRRAM s, A
      // Stores byte s of the RAM latch; s=3 does nothing.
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
      // CLEAR resets A, P, the RAM latch and DPR, and leaves the flags as they are.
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
  // A page that cannot be loaded halts the chip before anything is fetched.
  if (!cacheLoad(x)) {
    halt(x);
    return;
  }
  int fromPage = x->page;
  uint16_t w = x->cache[fromPage][x->pc];
  // PC moves on before execution, so jumps overwrite it and calls push the following word.
  advancePc(x, fromPage);  // the fetched word executes even when this halts
  consume(x, 1);
  x->instructions++;
  execute(x, w);
}

// The chip is halted and has no cache load, DMA, bus wait, lock or suspension left for sync to
// spend cycles on.
bool idle(const Cx4 *x) {
  return x->halt && !x->cacheLoadRequested && !x->dmaActive && !x->busPending && !x->lock && !x->suspendActive;
}

void guardTripped(Cx4 *x) {
  // This flag is shared by every chip in the process, so only the first trip is reported. Dropping
  // owed and inSync lets later syncs run normally.
  static bool s_reported;
  if (!s_reported) {
    s_reported = true;
    fprintf(stderr, "[cx4] sync guard tripped \xE2\x80\x94 DSP is not converging\n");
  }
  x->owed = 0;
  x->inSync = 0;
}
}  // namespace

// ---- life cycle ----

Cx4 *cx4_create(const uint8_t *rom, uint32_t romSize, uint8_t *sram, uint32_t sramSize) {
  // calloc zeroes every field. A missing ROM gets size 0, and SRAM is dropped unless it has both a
  // buffer and a size, so the bus checks can rely on either field.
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
  // The first sync adopts the master clock instead of counting from 0.
  coproc_clock_reset(&x->anchorPending);
  return x;
}

void cx4_destroy(Cx4 *x) {
  // Only the struct is freed; the ROM and SRAM buffers are not.
  free(x);
}

void cx4_reset(Cx4 *x) {
  if (!x)
    return;
  // The bus pointers, the data ROM, and the instructions, cyclesRun and read statistics are not
  // touched.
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
  // The pending re-anchor below replaces this zero with the master clock on the next sync.
  x->lastTime = 0;
  x->inSync = 0;
  coproc_clock_reset(&x->anchorPending);
}

void cx4_sync(Cx4 *x, uint64_t t) {
  // A call that arrives while a sync is already running returns at once.
  if (!x || x->inSync)
    return;
  uint64_t gap;
  if (!coproc_clock_elapsed(&x->lastTime, &x->anchorPending, t, &gap) || gap == 0)
    return;
  // Master clocks become chip cycles, and the remainder carries the fraction forward. If this sum
  // is 2.5 times kMasterHz, owed grows by 2 and half of kMasterHz carries over to the next sync.
  uint64_t cycles = gap * kCx4Hz + x->remainder;
  x->owed += (int64_t)(cycles / kMasterHz);
  x->remainder = (uint32_t)(cycles % kMasterHz);
  // owed can still be zero or negative after the last sync overran, for example through a whole
  // DMA.
  if (x->owed <= 0)
    return;
  // An idle chip drops the owed time, so that a later start does not replay it.
  if (idle(x)) {
    x->owed = 0;
    return;
  }
  x->inSync = 1;
  // This budget of owed plus 4096 iterations bounds loops that make no progress, such as cache
  // hits that consume nothing. With owed at 100, the loop may run 4196 times.
  int64_t budget = x->owed + 4096;
  while (x->owed > 0) {
    if (budget <= 0) {
      guardTripped(x);
      return;
    }
    budget--;
    // Work is chosen in this order: lock, suspension, cache load, DMA, halt, then instruction.
    if (x->lock) {
      consume(x, 1);
    } else if (x->suspendActive) {
      // A duration of 0 holds the chip one cycle at a time. A nonzero duration is paid in full and
      // ends the suspension.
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
      // Every other kind of work is clear by this point, so a halted chip that is not idle only
      // has a bus wait left, and this pays it down.
      consume(x, 1);
    } else {
      step(x);
    }
  }
  // A loop that ends exactly as the budget runs out also goes through the guard.
  if (budget == 0) {
    guardTripped(x);
    return;
  }
  // Clearing inSync lets the next sync run.
  x->inSync = 0;
}
