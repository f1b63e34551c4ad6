// coproc/sa1.h: the SA-1 of SA-1 boards, reached through the cartridge: a second 65816 with 2 KiB
// of I-RAM, the battery RAM as BW-RAM (with a 2/4 bpp bitmap view), a ROM mapper of four 1 MiB
// bank registers, DMA with character conversion, an arithmetic unit, a variable-length bit
// reader, an H/V timer and interrupt lines in both directions.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;
struct Interp816;

// The register block, saved raw, 128 bytes in one transfer. Control bits are kept one per byte.
struct Sa1Regs {
  uint8_t sa1IrqCopy;      // $2200 bit 7 as last written
  uint8_t sa1Wait;         // $2200 bit 6: SA-1 halted
  uint8_t sa1Reset;        // $2200 bit 5: SA-1 held in reset
  uint8_t sa1NmiCopy;      // $2200 bit 4 as last written
  uint8_t smeg;            // $2200 bits 0-3: message to the SA-1
  uint8_t sieIrq;          // $2201 bit 7
  uint8_t sieDma;          // $2201 bit 5
  uint8_t nmiLine;         // the NMI request as the core last saw it: taken on its rising edge
  uint16_t crv, cnv, civ;  // $2203-$2208: SA-1 reset, NMI, IRQ vectors
  uint8_t cpuIrqCopy;      // $2209 bit 7 as last written
  uint8_t cpuIrqVector;    // $2209 bit 6: S-CPU IRQ vector from $220E/$220F
  uint8_t cpuNmiVector;    // $2209 bit 4: S-CPU NMI vector from $220C/$220D
  uint8_t cmeg;            // $2209 bits 0-3: message to the S-CPU
  uint8_t cieIrq, cieTimer, cieDma, cieNmi;  // $220A bits 7, 6, 5, 4
  uint16_t snv, siv;       // $220C-$220F
  uint8_t timerLinear;     // $2210 bit 7
  uint8_t vMatchEnable;    // $2210 bit 1
  uint8_t hMatchEnable;    // $2210 bit 0
  uint8_t unused29;
  uint16_t hMatch, vMatch;  // $2212-$2215
  uint8_t bankMapped[4];   // $2220-$2223 bit 7
  uint8_t bank[4];         // $2220-$2223 bits 0-2
  uint8_t sbm;             // $2224 bits 0-4
  uint8_t bitmapWindow;    // $2225 bit 7
  uint8_t cbm;             // $2225 bits 0-6
  uint8_t swen;            // $2226 bit 7
  uint8_t cwen;            // $2227 bit 7
  uint8_t bwpa;            // $2228 bits 0-3
  uint8_t siwp;            // $2229
  uint8_t ciwp;            // $222A
  uint8_t dmaEnable, dmaPriority, dmaConvert, dmaType1, dmaDestBwram, dmaSource;  // $2230
  uint8_t ccEnd;           // $2231 bit 7 as last written
  uint8_t ccSize;          // $2231 bits 2-4, at most 5
  uint8_t ccDepth;         // $2231 bits 0-1: 0 8 bpp, 1 4 bpp, 2 2 bpp
  uint8_t unused59;
  uint32_t dsa;            // $2232-$2234
  uint32_t dda;            // $2235-$2237
  uint16_t dtc;            // $2238/$2239
  uint8_t bitmap2bpp;      // $223F bit 7
  uint8_t brf[16];         // $2240-$224F
  uint8_t mathAccumulate;  // $2250 bit 1
  uint8_t mathDivide;      // $2250 bit 0
  uint8_t unused89;
  uint16_t ma, mb;         // $2251-$2254
  uint8_t unused94[2];
  uint64_t mr;             // arithmetic result, 40 bits
  uint8_t overflow;
  uint8_t vbAuto;          // $2258 bit 7
  uint8_t vbLength;        // 1-16
  uint8_t vbBit;           // 0-7
  uint32_t va;             // $2259-$225B
  uint8_t cpuIrqFlag;      // $2300 bit 7
  uint8_t cpuDmaIrqFlag;   // $2300 bit 5
  uint8_t sa1IrqFlag;      // $2301 bit 7
  uint8_t sa1TimerFlag;    // $2301 bit 6
  uint8_t sa1DmaFlag;      // $2301 bit 5
  uint8_t sa1NmiFlag;      // $2301 bit 4
  uint16_t hLatch, vLatch;
  // 1 from a reset until the first sync, which then takes the master clock as the SA-1's time
  // (coproc_clock.h); saved with the block, so that a state saved in between anchors the same way.
  // States from before it was kept hold 0 here.
  uint8_t anchorPending;
  uint8_t unused123[5];
};
static_assert(sizeof(Sa1Regs) == 128, "saved raw in one transfer");
static_assert(offsetof(Sa1Regs, crv) == 8 && offsetof(Sa1Regs, snv) == 22 && offsetof(Sa1Regs, hMatch) == 30 &&
                  offsetof(Sa1Regs, bankMapped) == 34 && offsetof(Sa1Regs, bank) == 38 &&
                  offsetof(Sa1Regs, sbm) == 42 && offsetof(Sa1Regs, dmaEnable) == 50 &&
                  offsetof(Sa1Regs, ccEnd) == 56 && offsetof(Sa1Regs, dsa) == 60 && offsetof(Sa1Regs, dtc) == 68 &&
                  offsetof(Sa1Regs, brf) == 71 && offsetof(Sa1Regs, mathAccumulate) == 87 &&
                  offsetof(Sa1Regs, ma) == 90 && offsetof(Sa1Regs, mr) == 96 && offsetof(Sa1Regs, overflow) == 104 &&
                  offsetof(Sa1Regs, va) == 108 && offsetof(Sa1Regs, cpuIrqFlag) == 112 &&
                  offsetof(Sa1Regs, hLatch) == 118 && offsetof(Sa1Regs, vLatch) == 120 &&
                  offsetof(Sa1Regs, anchorPending) == 122,
              "register block layout of the save blob");

struct Sa1ObserverInfo {
  uint32_t pc24;
  uint64_t clock;
  const uint8_t *iram;
  const uint8_t *bwram;
  uint64_t iramSize;
  uint64_t bwramSize;
  uint16_t x;
};
typedef void Sa1ObserverFn(void *user, const Sa1ObserverInfo *info);

struct Sa1 {
  const uint8_t *rom;
  uint32_t romSize;
  uint8_t *bwram;        // borrowed battery RAM; absent when null or size 0
  uint32_t bwramSize;
  uint8_t iram[2048];
  Interp816 *cpu;
  Sa1Regs reg;
  uint64_t clock;         // master clocks up to which the SA-1 has run
  uint64_t instructions;
  uint32_t hCounter;
  uint16_t vCounter;
  uint8_t ccRow;          // type-2 conversion row, 0-15
  uint8_t cc1Active;
  uint8_t lastBus;
  uint8_t vectorOverride;  // 0 none, 1 NMI, 2 IRQ
  uint32_t waitCycles;
  uint32_t cpuBus;        // the S-CPU's last bus address
  Sa1ObserverFn *observer;
  void *observerUser;
  uint32_t observerPc[4];
  uint64_t observerCount;
  // ROM by 32 KiB half-bank (bank << 1 | address bit 15) through the bank registers; null where
  // the fast path does not apply. Rebuilt from the registers, never saved.
  const uint8_t *romPage[512];
};

// The blob of sa1_saveload.
constexpr size_t kSa1StateSize = 28 + 128 + 2048 + 8 + 8 + 4 + 2 + 1 + 1 + 1 + 1 + 4 + 4;

Sa1 *sa1_create(const uint8_t *rom, uint32_t romSize, uint8_t *bwram, uint32_t bwramSize);
void sa1_destroy(Sa1 *sa1);
void sa1_reset(Sa1 *sa1);
void sa1_saveload(Sa1 *sa1, StateStream *ss);
// Where the main CPU is on the bus (24-bit).
void sa1_set_cpu_bus_address(Sa1 *sa1, uint32_t address24);
void sa1_sync(Sa1 *sa1, uint64_t masterClock);
// The main CPU's cartridge space on an SA-1 board; a null record returns the open-bus value.
uint8_t sa1_cpu_read(Sa1 *sa1, uint8_t bank, uint16_t address, uint8_t openBus);
void sa1_cpu_write(Sa1 *sa1, uint8_t bank, uint16_t address, uint8_t value);
uint8_t *sa1_cpu_memory_ptr(Sa1 *sa1, uint8_t bank, uint16_t address);
uint8_t sa1_cpu_irq_pending(Sa1 *sa1);
// Up to four watched PCs; a null callback removes the observer. False when refused.
bool sa1_set_observer(Sa1 *sa1, const uint32_t *pcs, int count, Sa1ObserverFn *callback, void *user);
uint64_t sa1_instructions_executed(const Sa1 *sa1);
uint64_t sa1_master_clock(const Sa1 *sa1);
// The SA-1 CPU's own bus.
uint8_t sa1_bus_read(Sa1 *sa1, uint32_t address24);
void sa1_bus_write(Sa1 *sa1, uint32_t address24, uint8_t value);
