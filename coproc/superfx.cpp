// coproc/superfx.cpp: the GSU interpreter, run in bursts against a budget of master clocks. A
// memory access costs 5 master clocks at the fast clock (CLSR 1) and 6 at the slow one.
#include "coproc/superfx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coproc/coproc_clock.h"
#include "machine/state_stream.h"

namespace {

// The job log is one ring for the whole process; the state dump reads it.
SuperFxJob s_jobs[4096];
uint32_t s_job_head;
const SuperFx *s_job_owner;

inline SuperFxRegs &R(SuperFx *g) {
  return g->c.reg;
}

inline uint32_t clk(const SuperFx *g) {
  return g->c.reg.clsr ? 5 : 6;
}

uint32_t maskFor(uint32_t size) {
  if (!size)
    return 0;
  uint32_t p = 1;
  while (p * 2 != 0 && p * 2 <= size)
    p *= 2;
  return p - 1;
}

uint8_t *ramAt(SuperFx *g, uint32_t offset) {
  return g->c.ram && g->c.ramSize ? g->c.ram + (offset & g->c.ramMask) : nullptr;
}

// The GSU's view of the cartridge: ROM in LoROM form in banks $00-$3F, linear in $40-$5F, RAM in
// $70-$71.
uint8_t busRead(SuperFx *g, uint32_t a) {
  uint8_t bank = (a >> 16) & 0xFF;
  if (bank <= 0x5F) {
    if (!g->c.rom || !g->c.romSize)
      return 0;
    uint32_t off = bank <= 0x3F ? (((a >> 1) & 0x1F8000) | (a & 0x7FFF)) : a;
    return g->c.rom[off & g->c.romMask];
  }
  if (bank == 0x70 || bank == 0x71) {
    uint8_t *p = ramAt(g, a & 0x1FFFF);
    return p ? *p : 0;
  }
  return 0;
}

void busWriteRam(SuperFx *g, uint32_t a, uint8_t v) {
  uint8_t bank = (a >> 16) & 0xFF;
  if (bank == 0x70 || bank == 0x71)
    if (uint8_t *p = ramAt(g, a & 0x1FFFF))
      *p = v;
}

void stepClocks(SuperFx *g, uint32_t n) {
  SuperFxRegs &r = R(g);
  if (r.romDelay) {
    uint32_t d = n < r.romDelay ? n : r.romDelay;
    r.romDelay -= d;
    if (!r.romDelay) {
      r.sfr &= ~kGsuR;
      r.romBuffer = busRead(g, (uint32_t)r.rombr << 16 | r.r[14].value);
    }
  }
  if (r.ramDelay) {
    uint32_t d = n < r.ramDelay ? n : r.ramDelay;
    r.ramDelay -= d;
    if (!r.ramDelay)
      busWriteRam(g, (uint32_t)(0x70 + r.rambr) << 16 | r.ramBufferAddress, r.ramBuffer);
  }
  r.budget -= n;
}

inline void waitRom(SuperFx *g) {
  if (R(g).romDelay)
    stepClocks(g, R(g).romDelay);
}
inline void waitRam(SuperFx *g) {
  if (R(g).ramDelay)
    stepClocks(g, R(g).ramDelay);
}

void scheduleRomFetch(SuperFx *g) {
  R(g).sfr |= kGsuR;
  R(g).romDelay = clk(g);
}

// The RAM buffer: one write in flight.
void ramBufferWrite(SuperFx *g, uint16_t address, uint8_t v) {
  waitRam(g);
  R(g).ramBufferAddress = address;
  R(g).ramBuffer = v;
  R(g).ramDelay = clk(g);
}

uint8_t ramRead(SuperFx *g, uint16_t address) {
  waitRam(g);
  uint8_t *p = ramAt(g, (uint32_t)(R(g).rambr & 1) << 16 | address);
  return p ? *p : 0;
}

void storeWord(SuperFx *g, uint16_t address, uint16_t v) {
  ramBufferWrite(g, address, v & 0xFF);
  ramBufferWrite(g, address ^ 1, v >> 8);  // waits the low byte out first
}

uint16_t loadWord(SuperFx *g, uint16_t address) {
  return ramRead(g, address) | ramRead(g, address ^ 1) << 8;
}

void invalidateCache(SuperFx *g) {
  memset(R(g).cacheValid, 0, sizeof R(g).cacheValid);
}

uint8_t readOpcode(SuperFx *g, uint16_t address) {
  SuperFxRegs &r = R(g);
  uint16_t offset = (uint16_t)(address - r.cbr);
  if (offset > 511) {
    if (r.pbr < 0x60)
      waitRom(g);
    else
      waitRam(g);
    stepClocks(g, clk(g));
    return busRead(g, (uint32_t)r.pbr << 16 | address);
  }
  int line = offset >> 4;
  if (!r.cacheValid[line]) {
    uint16_t base = (uint16_t)((r.cbr + (offset & ~15)) & 0xFFF0);
    for (int i = 0; i < 16; i++) {
      stepClocks(g, clk(g));
      r.cache[(line << 4) + i] = busRead(g, (uint32_t)r.pbr << 16 | (uint16_t)(base + i));
    }
    r.cacheValid[line] = 1;
  } else {
    stepClocks(g, r.clsr ? 1 : 2);
  }
  return r.cache[offset];
}

inline void setReg(SuperFx *g, int n, uint16_t v) {
  R(g).r[n].value = v;
  R(g).r[n].written = 1;
}

inline void setFlag(SuperFx *g, uint16_t bit, bool on) {
  if (on)
    R(g).sfr |= bit;
  else
    R(g).sfr &= ~bit;
}

inline void setSZ(SuperFx *g, uint16_t v) {
  setFlag(g, kGsuS, v & 0x8000);
  setFlag(g, kGsuZ, v == 0);
}

void clearPrefix(SuperFx *g) {
  R(g).sfr &= ~(kGsuAlt1 | kGsuAlt2 | kGsuB);
  R(g).sreg = R(g).dreg = 0;
}

// Moves the pipeline on by one byte; the current pc24 follows the byte that is to execute next.
void refillPipeline(SuperFx *g) {
  R(g).r[15].value++;
  g->c.pc24 = (int32_t)((uint32_t)R(g).pbr << 16 | R(g).r[15].value);
  R(g).pipeline = readOpcode(g, R(g).r[15].value);
}

uint8_t fetchOperand(SuperFx *g) {
  uint8_t v = R(g).pipeline;
  refillPipeline(g);
  return v;
}

void colourRule(SuperFx *g, uint8_t v) {
  SuperFxRegs &r = R(g);
  if (r.por & 0x04)
    r.colr = (uint8_t)((r.colr & 0xF0) | (v >> 4));
  else if (r.por & 0x08)
    r.colr = (uint8_t)((r.colr & 0xF0) | (v & 0x0F));
  else
    r.colr = v;
}

// ---- plotting ----

int bitsPerPixel(const SuperFxRegs &r) {
  switch (r.scmr & 3) {
    case 0: return 2;
    case 3: return 8;
    default: return 4;
  }
}

// The byte address of plane 0 of the row of pixel (x, y); planes follow at +1, +16, +17, ...
uint32_t pixelRowAddress(uint8_t scbr, uint8_t scmr, uint8_t por, uint8_t x, uint8_t y) {
  int depth = scmr & 3;
  uint32_t rowPair = depth == 0 ? 2 : depth == 3 ? 8 : 4;
  int height = ((scmr >> 5) & 1) << 1 | ((scmr >> 2) & 1);
  uint32_t t;
  if (height == 3 || (por & 0x10))
    t = ((uint32_t)(y >> 3) << 4 & 0xFF) | ((x >> 3) & 15) | (uint32_t)(x >> 7) << 8 | (uint32_t)(y >> 7) << 9;
  else
    t = (y >> 3) + (uint32_t)(x >> 3) * (height == 0 ? 16 : height == 1 ? 20 : 24);
  return 0x700000 + (uint32_t)scbr * 1024 + t * rowPair * 8 + (y & 7) * 2;
}

inline uint32_t planeOffset(int i) {
  return (uint32_t)(i & 1) + (uint32_t)(i >> 1) * 16;
}

void flushPixels(SuperFx *g, SuperFxPixelCache &e) {
  if (!e.pending)
    return;
  SuperFxRegs &r = R(g);
  uint8_t y = (uint8_t)(e.key >> 5);
  uint8_t x = (uint8_t)((e.key & 0x1F) << 3);
  uint32_t base = pixelRowAddress(r.scbr, r.scmr, r.por, x, y);
  int planes = bitsPerPixel(r);
  for (int i = 0; i < planes; i++) {
    uint8_t plane = 0;
    for (int px = 0; px < 8; px++)
      plane |= ((e.px[7 - px] >> i) & 1) << (7 - px);
    uint32_t a = base + planeOffset(i);
    if (e.pending != 0xFF) {
      stepClocks(g, clk(g));
      uint8_t old = busRead(g, a);
      uint8_t mask = 0;
      for (int px = 0; px < 8; px++)
        if (e.pending >> (7 - px) & 1)
          mask |= 0x80 >> px;
      plane = (uint8_t)((old & ~mask) | (plane & mask));
    }
    stepClocks(g, clk(g));
    busWriteRam(g, a, plane);
  }
  e.pending = 0;
}

bool transparent(const SuperFxRegs &r, int bpp) {
  if (r.por & 0x01)
    return false;
  if (bpp != 8)
    return (r.colr & 0x0F) == 0;
  return (r.por & 0x08) ? (r.colr & 0x0F) == 0 : r.colr == 0;
}

void widescreenPlot(SuperFx *g, uint8_t x, uint8_t y);
uint8_t widescreenRead(SuperFx *g, uint8_t x, uint8_t y);

void plot(SuperFx *g) {
  SuperFxRegs &r = R(g);
  uint8_t x = (uint8_t)r.r[1].value, y = (uint8_t)r.r[2].value;
  if (g->c.wsPlot && g->c.mode == 1) {
    widescreenPlot(g, x, y);
    r.r[1].value++;
    return;
  }
  int bpp = bitsPerPixel(r);
  if (!transparent(r, bpp)) {
    uint8_t c = r.colr;
    if ((r.por & 0x02) && bpp != 8)
      c = ((x ^ y) & 1) ? (r.colr >> 4) : (r.colr & 0x0F);
    uint16_t key = (uint16_t)(y << 5 | ((x >> 3) & 0x1F));
    int slot = 7 - (x & 7);
    if (r.primary.key == key) {
      r.primary.px[slot] = c;
      r.primary.pending |= 1 << slot;
      if (r.primary.pending == 0xFF) {
        flushPixels(g, r.secondary);
        r.secondary = r.primary;
        r.primary.pending = 0;
      }
    } else {
      flushPixels(g, r.secondary);
      r.secondary = r.primary;
      r.primary.key = key;
      r.primary.pending = (uint8_t)(1 << slot);
      memset(r.primary.px, 0, sizeof r.primary.px);
      r.primary.px[slot] = c;
    }
  }
  r.r[1].value++;
}

uint16_t rpix(SuperFx *g) {
  SuperFxRegs &r = R(g);
  uint8_t x = (uint8_t)r.r[1].value, y = (uint8_t)r.r[2].value;
  if (g->c.wsPlot && g->c.mode == 1)
    return widescreenRead(g, x, y);
  flushPixels(g, r.secondary);
  flushPixels(g, r.primary);
  uint32_t base = pixelRowAddress(r.scbr, r.scmr, r.por, x, y);
  int planes = bitsPerPixel(r);
  uint16_t v = 0;
  for (int i = 0; i < planes; i++) {
    stepClocks(g, clk(g));
    uint8_t plane = busRead(g, base + planeOffset(i));
    v |= ((plane >> (7 - (x & 7))) & 1) << i;
  }
  return v;
}

// ---- jobs and enhancement hooks ----

void startJob(SuperFx *g);
void stopJob(SuperFx *g);

// ---- one instruction ----

void execute(SuperFx *g, uint8_t op) {
  SuperFxRegs &r = R(g);
  const int alt = ((r.sfr & kGsuAlt2) ? 2 : 0) | ((r.sfr & kGsuAlt1) ? 1 : 0);
  const int n = op & 15;
  const uint16_t src = r.r[r.sreg].value;
  const int d = r.dreg;
  auto operand = [&]() -> uint16_t { return (alt & 2) ? (uint16_t)n : r.r[n].value; };
  switch (op >> 4) {
    case 0x0:
      switch (op) {
        case 0x00:  // STOP
          if (!(r.cfgr & 0x80)) {
            r.irq = 1;
            r.sfr |= kGsuIrq;
          }
          stopJob(g);
          r.pipeline = 0x01;
          g->c.pc24 = -1;
          r.sfr &= ~(kGsuGo | kGsuAlt1 | kGsuAlt2 | kGsuB);
          r.sreg = r.dreg = 0;
          return;
        case 0x01: break;  // NOP
        case 0x02:         // CACHE
          if ((r.r[15].value & 0xFFF0) != r.cbr) {
            r.cbr = r.r[15].value & 0xFFF0;
            invalidateCache(g);
          }
          break;
        case 0x03: {  // LSR
          uint16_t v = src >> 1;
          setFlag(g, kGsuCy, src & 1);
          setReg(g, d, v);
          setFlag(g, kGsuS, false);
          setFlag(g, kGsuZ, v == 0);
          break;
        }
        case 0x04: {  // ROL
          uint16_t v = (uint16_t)(src << 1 | ((r.sfr & kGsuCy) ? 1 : 0));
          setFlag(g, kGsuCy, src & 0x8000);
          setReg(g, d, v);
          setSZ(g, v);
          break;
        }
        default: {  // branches: the byte after is the delay slot
          int8_t disp = (int8_t)r.pipeline;
          refillPipeline(g);
          bool s = r.sfr & kGsuS, ov = r.sfr & kGsuOv, z = r.sfr & kGsuZ, cy = r.sfr & kGsuCy;
          bool take;
          switch (op) {
            case 0x05: take = true; break;
            case 0x06: take = s == ov; break;
            case 0x07: take = s != ov; break;
            case 0x08: take = !z; break;
            case 0x09: take = z; break;
            case 0x0A: take = !s; break;
            case 0x0B: take = s; break;
            case 0x0C: take = !cy; break;
            case 0x0D: take = cy; break;
            case 0x0E: take = !ov; break;
            default: take = ov; break;
          }
          if (take) {
            r.r[15].value = (uint16_t)(r.r[15].value + disp);
            r.r[15].written = 1;
          }
          return;  // the prefix state is kept
        }
      }
      break;
    case 0x1:  // TO / MOVE
      if (!(r.sfr & kGsuB)) {
        r.dreg = (uint8_t)n;
        return;
      }
      setReg(g, n, src);
      break;
    case 0x2:  // WITH
      r.sfr |= kGsuB;
      r.sreg = r.dreg = (uint8_t)n;
      return;
    case 0x3:
      if (op <= 0x3B) {  // STW / STB
        r.ramAddress = r.r[n].value;
        if (alt & 1) {
          ramBufferWrite(g, r.r[n].value, src & 0xFF);
        } else {
          storeWord(g, r.r[n].value, src);
        }
      } else if (op == 0x3C) {  // LOOP
        uint16_t v = (uint16_t)(r.r[12].value - 1);
        setReg(g, 12, v);
        setSZ(g, v);
        if (v) {
          r.r[15].value = r.r[13].value;
          r.r[15].written = 1;
        }
      } else {  // ALT1 / ALT2 / ALT3
        if (op == 0x3D)
          r.sfr |= kGsuAlt1;
        else if (op == 0x3E)
          r.sfr |= kGsuAlt2;
        else
          r.sfr |= kGsuAlt1 | kGsuAlt2;
        r.sfr &= ~kGsuB;
        return;
      }
      break;
    case 0x4:
      if (op <= 0x4B) {  // LDW / LDB
        r.ramAddress = r.r[n].value;
        uint16_t v = (alt & 1) ? ramRead(g, r.r[n].value) : loadWord(g, r.r[n].value);
        setReg(g, d, v);
      } else if (op == 0x4C) {
        if (alt & 1) {  // RPIX
          uint16_t v = rpix(g);
          setReg(g, d, v);
          setFlag(g, kGsuS, false);
          setFlag(g, kGsuZ, v == 0);
        } else {
          plot(g);
        }
      } else if (op == 0x4D) {  // SWAP
        uint16_t v = (uint16_t)(src << 8 | src >> 8);
        setReg(g, d, v);
        setSZ(g, v);
      } else if (op == 0x4E) {
        if (alt & 1)
          r.por = src & 0x1F;  // CMODE
        else
          colourRule(g, src & 0xFF);  // COLOR
      } else {  // NOT
        uint16_t v = (uint16_t)~src;
        setReg(g, d, v);
        setSZ(g, v);
      }
      break;
    case 0x5: {  // ADD / ADC
      uint16_t b = operand();
      uint32_t sum = (uint32_t)src + b + ((alt & 1) && (r.sfr & kGsuCy) ? 1 : 0);
      uint16_t v = (uint16_t)sum;
      setFlag(g, kGsuOv, (~(src ^ b) & (src ^ v)) & 0x8000);
      setFlag(g, kGsuCy, sum > 0xFFFF);
      setSZ(g, v);
      setReg(g, d, v);
      break;
    }
    case 0x6: {  // SUB / SBC / CMP
      uint16_t b = (alt == 2) ? (uint16_t)n : r.r[n].value;
      int32_t diff = (int32_t)src - b - (alt == 1 && !(r.sfr & kGsuCy) ? 1 : 0);
      uint16_t v = (uint16_t)diff;
      setFlag(g, kGsuOv, ((src ^ b) & (src ^ v)) & 0x8000);
      setFlag(g, kGsuCy, diff >= 0);
      setSZ(g, v);
      if (alt != 3)
        setReg(g, d, v);
      break;
    }
    case 0x7:
      if (op == 0x70) {  // MERGE
        uint16_t v = (uint16_t)((r.r[7].value & 0xFF00) | (r.r[8].value >> 8));
        setReg(g, d, v);
        setFlag(g, kGsuS, v & 0x8080);
        setFlag(g, kGsuOv, v & 0xC0C0);
        setFlag(g, kGsuCy, v & 0xE0E0);
        setFlag(g, kGsuZ, v & 0xF0F0);
      } else {  // AND / BIC
        uint16_t b = operand();
        uint16_t v = (alt & 1) ? (uint16_t)(src & ~b) : (uint16_t)(src & b);
        setReg(g, d, v);
        setSZ(g, v);
      }
      break;
    case 0x8: {  // MULT / UMULT
      uint16_t b = operand();
      uint16_t v = (alt & 1) ? (uint16_t)((uint8_t)src * (uint8_t)b)
                             : (uint16_t)((int8_t)src * (int8_t)b);
      setReg(g, d, v);
      setSZ(g, v);
      if (!(r.cfgr & 0x20))
        stepClocks(g, r.clsr ? 1 : 2);
      break;
    }
    case 0x9:
      if (op == 0x90) {  // SBK
        storeWord(g, r.ramAddress, src);
      } else if (op <= 0x94) {  // LINK
        setReg(g, 11, (uint16_t)(r.r[15].value + n));
      } else if (op == 0x95) {  // SEX
        uint16_t v = (uint16_t)(int16_t)(int8_t)src;
        setReg(g, d, v);
        setSZ(g, v);
      } else if (op == 0x96) {  // ASR / DIV2
        uint16_t v = (uint16_t)((int16_t)src >> 1);
        if ((alt & 1) && src == 0xFFFF)
          v = 0;
        setFlag(g, kGsuCy, src & 1);
        setReg(g, d, v);
        setSZ(g, v);
      } else if (op == 0x97) {  // ROR
        uint16_t v = (uint16_t)(((r.sfr & kGsuCy) ? 0x8000 : 0) | src >> 1);
        setFlag(g, kGsuCy, src & 1);
        setReg(g, d, v);
        setSZ(g, v);
      } else if (op <= 0x9D) {  // JMP / LJMP
        if (alt & 1) {
          r.pbr = r.r[n].value & 0x7F;
          r.r[15].value = src;
          r.r[15].written = 1;
          r.cbr = src & 0xFFF0;
          invalidateCache(g);
        } else {
          r.r[15].value = r.r[n].value;
          r.r[15].written = 1;
        }
      } else if (op == 0x9E) {  // LOB
        uint16_t v = src & 0xFF;
        setReg(g, d, v);
        setFlag(g, kGsuS, v & 0x80);
        setFlag(g, kGsuZ, v == 0);
      } else {  // FMULT / LMULT
        int32_t p = (int32_t)(int16_t)src * (int16_t)r.r[6].value;
        uint16_t v = (uint16_t)((uint32_t)p >> 16);
        if (alt & 1)
          setReg(g, 4, (uint16_t)p);
        setReg(g, d, v);
        setFlag(g, kGsuS, p < 0);
        setFlag(g, kGsuZ, p >= 0 && p <= 0xFFFF);
        setFlag(g, kGsuCy, p & 0x8000);
        stepClocks(g, r.clsr ? ((r.cfgr & 0x20) ? 3 : 7) : ((r.cfgr & 0x20) ? 6 : 14));
      }
      break;
    case 0xA: {  // IBT / LMS / SMS
      uint8_t imm = fetchOperand(g);
      if (alt == 1) {
        uint16_t a = (uint16_t)(imm << 1);
        r.ramAddress = a;
        setReg(g, n, loadWord(g, a));
      } else if (alt == 2) {
        uint16_t a = (uint16_t)(imm << 1);
        r.ramAddress = a;
        storeWord(g, a, r.r[n].value);
      } else {
        setReg(g, n, (uint16_t)(int16_t)(int8_t)imm);
      }
      break;
    }
    case 0xB:  // FROM / MOVES
      if (!(r.sfr & kGsuB)) {
        r.sreg = (uint8_t)n;
        return;
      } else {
        uint16_t v = r.r[n].value;
        setReg(g, d, v);
        setSZ(g, v);
        setFlag(g, kGsuOv, v & 0x80);
      }
      break;
    case 0xC:
      if (op == 0xC0) {  // HIB
        uint16_t v = src >> 8;
        setReg(g, d, v);
        setFlag(g, kGsuS, v & 0x80);
        setFlag(g, kGsuZ, v == 0);
      } else {  // OR / XOR
        uint16_t b = operand();
        uint16_t v = (alt & 1) ? (uint16_t)(src ^ b) : (uint16_t)(src | b);
        setReg(g, d, v);
        setSZ(g, v);
      }
      break;
    case 0xD:
      if (op != 0xDF) {  // INC
        uint16_t v = (uint16_t)(r.r[n].value + 1);
        setReg(g, n, v);
        setSZ(g, v);
      } else if (alt == 2) {  // RAMB
        waitRam(g);
        r.rambr = src & 1;
      } else if (alt == 3) {  // ROMB
        waitRom(g);
        r.rombr = src & 0x7F;
      } else {  // GETC
        waitRom(g);
        colourRule(g, r.romBuffer);
      }
      break;
    case 0xE:
      if (op != 0xEF) {  // DEC
        uint16_t v = (uint16_t)(r.r[n].value - 1);
        setReg(g, n, v);
        setSZ(g, v);
      } else {  // GETB / GETBH / GETBL / GETBS
        waitRom(g);
        uint8_t b = r.romBuffer;
        uint16_t v;
        switch (alt) {
          case 0: v = b; break;
          case 1: v = (uint16_t)(b << 8 | (src & 0xFF)); break;
          case 2: v = (uint16_t)((src & 0xFF00) | b); break;
          default: v = (uint16_t)(int16_t)(int8_t)b; break;
        }
        setReg(g, d, v);
      }
      break;
    default: {  // IWT / LM / SM
      uint8_t lo = fetchOperand(g);
      uint8_t hi = fetchOperand(g);
      uint16_t w = (uint16_t)(hi << 8 | lo);
      if (alt == 1) {
        r.ramAddress = w;
        setReg(g, n, loadWord(g, w));
      } else if (alt == 2) {
        r.ramAddress = w;
        storeWord(g, w, r.r[n].value);
      } else {
        setReg(g, n, w);
      }
      break;
    }
  }
  clearPrefix(g);
}

void runOne(SuperFx *g) {
  SuperFxRegs &r = R(g);
  if (!(r.sfr & kGsuGo)) {
    stepClocks(g, 6);
    return;
  }
  if (g->hookCount && g->c.pc24 != -1) {
    for (uint16_t i = 0; i < g->hookCount; i++) {
      if (g->hooks[i].pc24 != (uint32_t)g->c.pc24)
        continue;
      SuperFxHook hook = g->hooks[i];
      g->c.redirect = 0;
      hook.callback(g, hook.pc24, hook.user, &hook);
      if (g->c.redirect) {
        g->c.redirect = 0;
        uint16_t target = g->c.redirectTarget;
        g->c.pc24 = (int32_t)((uint32_t)r.pbr << 16 | target);
        r.pipeline = readOpcode(g, target);
        r.r[15].value = (uint16_t)(target + 1);
        return;
      }
      break;
    }
  }
  uint8_t op = r.pipeline;
  SuperFxTrace &t = g->c.trace[g->c.steps & 255];
  t.step = g->c.steps;
  t.sfrPc = (uint32_t)r.sfr << 16 | r.r[15].value;
  t.pbr = r.pbr;
  t.opcode = op;
  g->c.steps++;
  g->c.pc24 = (int32_t)((uint32_t)r.pbr << 16 | r.r[15].value);
  r.pipeline = readOpcode(g, r.r[15].value);
  r.r[15].written = 0;
  r.r[14].written = 0;
  execute(g, op);
  if (r.r[14].written)
    scheduleRomFetch(g);
  if (r.r[15].written)
    r.r[15].written = 0;
  else
    r.r[15].value++;
}

void resetCore(SuperFxCore &c) {
  memset(&c.reg, 0, sizeof c.reg);
  c.reg.vcr = 4;
  c.reg.pipeline = 0x01;
  c.reg.primary.key = c.reg.secondary.key = 0xFFFF;
  c.pc24 = -1;
  c.steps = 0;
  memset(c.trace, 0, sizeof c.trace);
  c.redirect = 0;
  c.redirectTarget = 0;
}

// The replays: a record made from a copied core that owns nothing but, for a while, hooks.
void detachHooks(SuperFx *g) {
  free(g->hooks);
  g->hooks = nullptr;
  g->hookCount = g->hookCapacity = 0;
}

// Runs while GO is set; false when the guard ends the run.
bool runToStop(SuperFx *g) {
  for (uint32_t i = 0; i < kSuperFxReplayGuard; i++) {
    if (!(R(g).sfr & kGsuGo))
      return true;
    runOne(g);
  }
  return !(R(g).sfr & kGsuGo);
}

void prepareReplayCore(SuperFxCore &core, uint8_t *ram) {
  core.ram = ram;
  core.mode = 0;
  core.wsPlot = 0;
  core.wsArmed = 0;
  core.wsRenderRequested = 0;
  core.redirect = 0;
}

bool renderWidescreenFrame(SuperFx *g);

void runCompanion(SuperFx *g) {
  SuperFxCompanion *cp = g->companion;
  cp->pending = 0;
  bool stopped = runToStop(&cp->rec);
  if (cp->finish)
    cp->finish(cp->user, stopped ? &cp->rec : nullptr);
}

void startJob(SuperFx *g) {
  SuperFxRegs &r = R(g);
  r.sfr |= kGsuGo;
  SuperFxJob &j = s_jobs[s_job_head & 4095];
  j.start = r.clock;
  j.stop = 0;
  j.pc24 = (uint32_t)r.pbr << 16 | r.r[15].value;
  s_job_owner = g;
  s_job_head++;
  // Widescreen re-render: arm on the triggering job.
  SuperFxCore &c = g->c;
  if (c.mode == 1 && c.wsMargin && r.pbr == c.wsTriggerBank && r.r[15].value == c.wsTriggerPc && g->wsColour &&
      g->wsSnapshot && g->wsRamSnapshot && c.ram && c.ramSize && (uint32_t)c.wsAddressA + 1 < c.ramSize &&
      (uint32_t)c.wsAddressB + 1 < c.ramSize) {
    uint16_t a = (uint16_t)(c.ram[c.wsAddressA] | c.ram[c.wsAddressA + 1] << 8);
    uint16_t b = (uint16_t)(c.ram[c.wsAddressB] | c.ram[c.wsAddressB + 1] << 8);
    if (b >= a && 2u * c.wsMargin + b + 1 <= (uint32_t)kSuperFxWideMaxWidth) {
      c.wsValueA = a;
      c.wsValueB = b;
      c.wsWidth = (uint16_t)(2 * c.wsMargin + b + 1);
      *g->wsSnapshot = c;
      memcpy(g->wsRamSnapshot, c.ram, c.ramSize);
      c.wsArmed = 1;
    }
  }
  // Presentation replay: snapshot the triggering job into the companion.
  SuperFxCompanion *cp = g->companion;
  if (c.mode == 2 && cp && cp->start && r.pbr == cp->triggerBank && r.r[15].value == cp->triggerPc) {
    cp->rec.c = c;
    if (c.ram && c.ramSize)
      memcpy(cp->ram, c.ram, c.ramSize);
    prepareReplayCore(cp->rec.c, cp->ram);
    cp->valid = cp->start(cp->user, g, cp->ram);
    cp->pending = 0;
  }
}

void stopJob(SuperFx *g) {
  SuperFxRegs &r = R(g);
  if (s_job_owner == g && s_job_head) {
    SuperFxJob &j = s_jobs[(s_job_head - 1) & 4095];
    if (j.stop == 0)
      j.stop = r.clock - (uint64_t)(r.budget > 0 ? r.budget : 0);
  }
  if (g->c.wsArmed && g->c.mode == 1) {
    g->c.wsArmed = 0;
    g->c.wsRenderRequested = 1;
  }
  if (g->companion && g->companion->valid) {
    g->companion->valid = 0;
    g->companion->pending = 1;
  }
}

// ---- widescreen re-render ----

uint8_t pixelFromRam(const uint8_t *ram, uint32_t ramSize, uint32_t ramMask, const SuperFxRegs &r, uint8_t x,
                     uint8_t y) {
  uint32_t base = pixelRowAddress(r.scbr, r.scmr, r.por, x, y);
  int planes = bitsPerPixel(r);
  uint8_t v = 0;
  for (int i = 0; i < planes; i++) {
    uint32_t a = base + planeOffset(i);
    uint8_t bank = (a >> 16) & 0xFF;
    if ((bank != 0x70 && bank != 0x71) || !ramSize)
      continue;
    uint8_t plane = ram[(a & 0x1FFFF) & ramMask];
    v |= ((plane >> (7 - (x & 7))) & 1) << i;
  }
  return v;
}

void widescreenPlot(SuperFx *g, uint8_t x, uint8_t y) {
  SuperFxCore &c = g->c;
  const SuperFxRegs &r = c.reg;
  int bpp = bitsPerPixel(r);
  if (transparent(r, bpp))
    return;
  if (x >= c.wsWidth || y >= c.wsHeight || !c.wsColourTarget)
    return;
  uint8_t colour = r.colr;
  if ((r.por & 0x02) && bpp != 8)
    colour = ((x ^ y ^ c.wsMargin) & 1) ? (r.colr >> 4) : (r.colr & 0x0F);
  uint32_t i = (uint32_t)c.wsWidth * y + x;
  c.wsColourTarget[i] = colour;
  if (c.wsCoverageTarget)
    c.wsCoverageTarget[i] = colour != 0;
}

uint8_t widescreenRead(SuperFx *g, uint8_t x, uint8_t y) {
  SuperFxCore &c = g->c;
  if (x < c.wsWidth && y < c.wsHeight && c.wsColourTarget)
    return c.wsColourTarget[(uint32_t)c.wsWidth * y + x];
  return 0;
}

bool renderWidescreenFrame(SuperFx *g) {
  SuperFxCore &c = g->c;
  if (c.mode != 1 || !g->wsSnapshot || !g->wsRamSnapshot || !g->wsColour || !c.ramSize)
    return false;
  uint8_t *work = (uint8_t *)malloc(c.ramSize);
  if (!work)
    return false;
  memcpy(work, g->wsRamSnapshot, c.ramSize);
  SuperFx replay;
  memset(&replay, 0, sizeof replay);
  replay.c = *g->wsSnapshot;
  SuperFxCore &rc = replay.c;
  rc.ram = work;
  rc.wsWidth = c.wsWidth;
  rc.wsMargin = c.wsMargin;
  rc.wsHeight = c.wsHeight;
  rc.wsArmed = 0;
  rc.wsRenderRequested = 0;
  rc.wsPlot = 1;
  rc.wsValueA = c.wsValueA;
  rc.wsValueB = c.wsValueB;
  rc.wsColourTarget = g->wsColour;
  rc.wsCoverageTarget = g->wsCoverage;
  rc.mode = 1;
  for (int i = 0; i < rc.wsZeroCount && i < 8; i++)
    if ((uint32_t)rc.wsZero[i] + 1 < rc.ramSize)
      work[rc.wsZero[i]] = work[rc.wsZero[i] + 1] = 0;
  flushPixels(&replay, rc.reg.secondary);
  flushPixels(&replay, rc.reg.primary);
  // The picture so far, placed at the margin, before the replay draws the widened job over it.
  for (uint32_t y = 0; y < rc.wsHeight; y++)
    for (uint32_t x = 0; x <= rc.wsValueB && x < 256; x++) {
      uint32_t at = x + y * rc.wsWidth + rc.wsMargin;
      if (at < (uint32_t)kSuperFxWideMaxWidth * kSuperFxWideMaxHeight)
        g->wsColour[at] = pixelFromRam(work, rc.ramSize, rc.ramMask, rc.reg, (uint8_t)x, (uint8_t)y);
    }
  auto putWord = [&](uint16_t a, uint16_t v) {
    if ((uint32_t)a + 1 < rc.ramSize) {
      work[a] = v & 0xFF;
      work[a + 1] = v >> 8;
    }
  };
  putWord(c.wsAddressA, (uint16_t)(c.wsValueA + c.wsMargin));
  putWord(c.wsAddressB, (uint16_t)(c.wsValueB + 2 * c.wsMargin));
  bool stopped = runToStop(&replay);
  if (!stopped)
    fprintf(stderr, "[superfx] widescreen replay exceeded guard\n");
  free(work);
  return stopped;
}

bool allocWidescreen(SuperFx *g) {
  const size_t n = (size_t)kSuperFxWideMaxWidth * kSuperFxWideMaxHeight;
  g->wsColour = (uint8_t *)calloc(1, n);
  g->wsCoverage = (uint8_t *)calloc(1, n);
  g->wsPresentedColour = (uint8_t *)calloc(1, n);
  g->wsPresentedCoverage = (uint8_t *)calloc(1, n);
  g->wsSnapshot = (SuperFxCore *)calloc(1, sizeof(SuperFxCore));
  g->wsRamSnapshot = (uint8_t *)calloc(1, g->c.ramSize ? g->c.ramSize : 1);
  if (g->wsColour && g->wsCoverage && g->wsPresentedColour && g->wsPresentedCoverage && g->wsSnapshot &&
      g->wsRamSnapshot)
    return true;
  return false;
}

void freeWidescreen(SuperFx *g) {
  free(g->wsColour);
  free(g->wsCoverage);
  free(g->wsPresentedColour);
  free(g->wsPresentedCoverage);
  free(g->wsSnapshot);
  free(g->wsRamSnapshot);
  g->wsColour = g->wsCoverage = g->wsPresentedColour = g->wsPresentedCoverage = nullptr;
  g->wsSnapshot = nullptr;
  g->wsRamSnapshot = nullptr;
}

void clearWidescreenState(SuperFxCore &c) {
  c.wsWidth = 0;
  c.wsHeight = 0;
  c.wsArmed = c.wsRenderRequested = c.wsPlot = c.wsFrameReady = c.wsRenderResult = 0;
  c.wsZeroCount = 0;
  c.wsValueA = c.wsValueB = 0;
}

}  // namespace

// ---- life cycle ----

SuperFx *superfx_create(const uint8_t *rom, uint32_t romSize, uint8_t *ram, uint32_t ramSize) {
  SuperFx *g = (SuperFx *)calloc(1, sizeof(SuperFx));
  if (!g)
    return nullptr;
  g->c.rom = rom;
  g->c.romSize = rom ? romSize : 0;
  g->c.romMask = maskFor(g->c.romSize);
  // Size 0 (or no memory) means the board has no Game Pak RAM.
  g->c.ram = ramSize ? ram : nullptr;
  g->c.ramSize = ram ? ramSize : 0;
  g->c.ramMask = maskFor(g->c.ramSize);
  resetCore(g->c);
  coproc_clock_reset(&g->c.anchorPending);
  return g;
}

void superfx_destroy(SuperFx *g) {
  if (!g)
    return;
  freeWidescreen(g);
  if (g->companion) {
    free(g->companion->ram);
    free(g->companion);
  }
  free(g->hooks);
  free(g);
}

void superfx_reset(SuperFx *g) {
  if (!g)
    return;
  SuperFxCore &c = g->c;
  resetCore(c);
  uint16_t margin = c.wsMargin;
  clearWidescreenState(c);
  c.wsMargin = margin;
  c.wsTriggerPc = c.wsAddressA = c.wsAddressB = 0;
  c.wsTriggerBank = 0;
  if (g->companion)
    g->companion->valid = g->companion->pending = 0;
  coproc_clock_reset(&c.anchorPending);
}

// A loaded register block the GSU could not have saved: register numbers beyond R15 (they index
// the register file), or owed clocks and buffer delays beyond a frame (a sync would never catch
// them up, and the GSU would stand still or its budget overflow).
static bool loadedBlockValid(const SuperFxRegs &r) {
  const int64_t frame = (int64_t)kCoprocMaxCatchUp;
  return r.sreg <= 15 && r.dreg <= 15 && r.budget >= -frame && r.budget <= frame && r.romDelay <= frame &&
         r.ramDelay <= frame;
}

void superfx_saveload(SuperFx *g, StateStream *ss) {
  if (!g || !ss)
    return;
  SuperFxRegs before = g->c.reg;
  // A load goes through a copy, so that a refused block leaves the GSU as it was.
  SuperFxRegs block = g->c.reg;
  state_stream_transfer(ss, &block, sizeof block);
  if (!state_stream_saving(ss) && !state_stream_failed(ss)) {
    if (!loadedBlockValid(block)) {
      fprintf(stderr, "[superfx] state refused: its register block holds values the chip cannot\n");
      RtlStateStreamFail(ss);
      return;
    }
    g->c.reg = block;
    coproc_clock_loaded(&g->c.anchorPending);
    if (memcmp(&before, &g->c.reg, sizeof before) != 0) {
      g->c.pc24 = (g->c.reg.sfr & kGsuGo) ? (int32_t)((uint32_t)g->c.reg.pbr << 16 |
                                                      (uint16_t)(g->c.reg.r[15].value - 1))
                                          : -1;
      g->c.redirect = 0;
    }
  }
}

void superfx_sync(SuperFx *g, uint64_t target) {
  if (!g)
    return;
  SuperFxRegs &r = R(g);
  uint64_t gap;
  if (!coproc_clock_elapsed(&r.clock, &g->c.anchorPending, target, &gap)) {
    r.budget = 0;
    return;
  }
  r.budget += (int64_t)gap;
  if (r.budget > (int64_t)kCoprocMaxCatchUp)
    r.budget = (int64_t)kCoprocMaxCatchUp;
  if (r.budget < 6)
    return;
  for (uint32_t i = 0; i < kSuperFxMaxStepsPerSync && r.budget >= 6; i++) {
    if (!(r.sfr & kGsuGo)) {
      // Idle steps of 6 clocks until the budget is spent; only the S-CPU can start the GSU.
      stepClocks(g, (uint32_t)(((r.budget - 6) / 6 + 1) * 6));
      break;
    }
    runOne(g);
    if (g->c.wsRenderRequested) {
      g->c.wsRenderRequested = 0;
      const size_t n = (size_t)kSuperFxWideMaxWidth * kSuperFxWideMaxHeight;
      if (g->wsColour)
        memset(g->wsColour, 0, n);
      if (g->wsCoverage)
        memset(g->wsCoverage, 0, n);
      g->c.wsRenderResult = renderWidescreenFrame(g);
      if (r.budget <= 5)
        break;
    }
    if (g->companion && g->companion->pending)
      runCompanion(g);
  }
}

// ---- the S-CPU's side ----

uint8_t superfx_cpu_read_io(SuperFx *g, uint16_t address) {
  if (!g)
    return 0;
  SuperFxRegs &r = R(g);
  uint16_t a = address & 0x3FF;
  if (a < 0x20)
    return a & 1 ? r.r[a >> 1].value >> 8 : r.r[a >> 1].value & 0xFF;
  if (a >= 0x100 && a < 0x300)
    return r.cache[(a - 0x100 + r.cbr) & 0x1FF];
  switch (a) {
    case 0x30: return r.sfr & 0xFF;
    case 0x31: {
      uint8_t v = r.sfr >> 8;
      r.sfr &= ~kGsuIrq;
      r.irq = 0;
      return v;
    }
    case 0x34: return r.pbr;
    case 0x36: return r.rombr;
    case 0x3B: return r.vcr;
    case 0x3C: return r.rambr;
    case 0x3E: return r.cbr & 0xFF;
    case 0x3F: return r.cbr >> 8;
    default: return 0;
  }
}

void superfx_cpu_write_io(SuperFx *g, uint16_t address, uint8_t v) {
  if (!g)
    return;
  SuperFxRegs &r = R(g);
  uint16_t a = address & 0x3FF;
  if (a < 0x20) {
    int n = a >> 1;
    r.r[n].value = a & 1 ? (uint16_t)((r.r[n].value & 0x00FF) | v << 8) : (uint16_t)((r.r[n].value & 0xFF00) | v);
    r.r[n].written = 1;
    if (n == 14)
      scheduleRomFetch(g);
    if (a == 0x1F)
      startJob(g);
    return;
  }
  if (a >= 0x100 && a < 0x300) {
    uint32_t i = (a - 0x100 + r.cbr) & 0x1FF;
    r.cache[i] = v;
    if ((i & 15) == 15)
      r.cacheValid[i >> 4] = 1;
    return;
  }
  switch (a) {
    case 0x30: {
      bool wasRunning = r.sfr & kGsuGo;
      r.sfr = (uint16_t)((r.sfr & 0xFF00) | v);
      if (wasRunning && !(r.sfr & kGsuGo)) {
        r.cbr = 0;
        invalidateCache(g);
      }
      break;
    }
    case 0x31: r.sfr = (uint16_t)((r.sfr & 0x00FF) | v << 8); break;
    case 0x33: r.bramr = v & 1; break;
    case 0x34:
      r.pbr = v & 0x7F;
      invalidateCache(g);
      break;
    case 0x37: r.cfgr = v & 0xA0; break;
    case 0x38: r.scbr = v; break;
    case 0x39: r.clsr = v & 1; break;
    case 0x3A: r.scmr = v & 0x3F; break;
    default: break;
  }
}

uint8_t superfx_cpu_read_rom(SuperFx *g, uint32_t offset, uint8_t) {
  if (!g || !g->c.rom || !g->c.romSize)
    return 0;
  if ((g->c.reg.sfr & kGsuGo) && (g->c.reg.scmr & 0x10)) {
    // While the GSU owns the ROM the S-CPU reads a fixed pattern (vectors $0100-$010C).
    static const uint8_t kPattern[16] = {0, 1, 0, 1, 4, 1, 0, 1, 0, 1, 8, 1, 0, 1, 12, 1};
    return kPattern[offset & 15];
  }
  return g->c.rom[offset & g->c.romMask];
}

uint8_t superfx_cpu_read_ram(SuperFx *g, uint32_t offset, uint8_t openBus) {
  if (!g || !g->c.ram || !g->c.ramSize)
    return openBus;
  if ((g->c.reg.sfr & kGsuGo) && (g->c.reg.scmr & 0x08))
    return openBus;
  return g->c.ram[offset & g->c.ramMask];
}

void superfx_cpu_write_ram(SuperFx *g, uint32_t offset, uint8_t v) {
  if (g && g->c.ram && g->c.ramSize)
    g->c.ram[offset & g->c.ramMask] = v;
}

uint8_t superfx_irq_line(const SuperFx *g) {
  return g ? g->c.reg.irq : 0;
}

int superfx_is_running(const SuperFx *g) {
  return g && (g->c.reg.sfr & kGsuGo) ? 1 : 0;
}

int superfx_job_log(SuperFxJob *out, int maximum) {
  if (!out || maximum <= 0)
    return 0;
  uint32_t have = s_job_head < 4096 ? s_job_head : 4096;
  uint32_t n = have < (uint32_t)maximum ? have : (uint32_t)maximum;
  for (uint32_t i = 0; i < n; i++)
    out[i] = s_jobs[(s_job_head - n + i) & 4095];
  return (int)n;
}

// ---- hooks and registers ----

bool superfx_set_pc_hook(SuperFx *g, uint32_t pc24, SuperFxHookFn *callback, void *user) {
  if (!g)
    return false;
  pc24 &= 0xFFFFFF;
  for (uint16_t i = 0; i < g->hookCount; i++) {
    if (g->hooks[i].pc24 != pc24)
      continue;
    if (callback) {
      g->hooks[i].callback = callback;
      g->hooks[i].user = user;
    } else {
      g->hooks[i] = g->hooks[g->hookCount - 1];
      g->hookCount--;
    }
    return true;
  }
  if (!callback)
    return true;
  if (g->hookCount == g->hookCapacity) {
    uint32_t cap = g->hookCapacity ? g->hookCapacity * 2u : 8u;
    if (cap > 0xFFFF)
      return false;
    SuperFxHook *grown = (SuperFxHook *)realloc(g->hooks, cap * sizeof(SuperFxHook));
    if (!grown)
      return false;
    g->hooks = grown;
    g->hookCapacity = (uint16_t)cap;
  }
  g->hooks[g->hookCount++] = {pc24, callback, user};
  return true;
}

void superfx_clear_pc_hooks(SuperFx *g) {
  if (g)
    g->hookCount = 0;
}

void superfx_hook_redirect(SuperFx *g, uint16_t r15) {
  if (!g)
    return;
  g->c.redirect = 1;
  g->c.redirectTarget = r15;
}

uint16_t superfx_reg(const SuperFx *g, int n) {
  return g ? g->c.reg.r[n & 15].value : 0;
}

void superfx_set_reg(SuperFx *g, int n, uint16_t value) {
  if (!g)
    return;
  g->c.reg.r[n & 15].value = value;
  if ((n & 15) == 14)
    scheduleRomFetch(g);
}

uint8_t superfx_ram_peek(const SuperFx *g, uint16_t address) {
  if (!g)
    return 0;
  const SuperFxRegs &r = g->c.reg;
  if (r.ramDelay && r.ramBufferAddress == address)
    return r.ramBuffer;
  if (!g->c.ram || !g->c.ramSize)
    return 0;
  return g->c.ram[((uint32_t)(r.rambr & 1) << 16 | address) & g->c.ramMask];
}

// ---- enhancement modes ----

void superfx_set_enhancement_mode(SuperFx *g, uint32_t mode) {
  if (!g)
    return;
  if (mode >= 3)
    mode = 0;
  if (mode == g->c.mode)
    return;
  g->c.mode = mode;
  if (g->companion)
    g->companion->valid = g->companion->pending = 0;
  clearWidescreenState(g->c);
  g->c.wsMargin = 0;
}

uint32_t superfx_get_enhancement_mode(const SuperFx *g) {
  return g ? g->c.mode : 0;
}

void superfx_set_widescreen(SuperFx *g, uint16_t margin, uint8_t triggerBank, uint16_t triggerPc,
                            uint16_t addressA, uint16_t addressB, uint8_t height) {
  if (!g)
    return;
  SuperFxCore &c = g->c;
  if (c.mode != 1) {
    c.wsMargin = 0;
    return;
  }
  if (height > kSuperFxWideMaxHeight)
    height = kSuperFxWideMaxHeight;
  if (margin > 288)
    margin = 288;
  c.wsTriggerBank = triggerBank;
  c.wsTriggerPc = triggerPc;
  c.wsAddressA = addressA;
  c.wsAddressB = addressB;
  c.wsHeight = height;
  if (margin == 0) {
    c.wsRenderResult = c.wsArmed = c.wsRenderRequested = c.wsPlot = c.wsFrameReady = 0;
    c.wsMargin = 0;
    return;
  }
  if (margin != c.wsMargin) {
    c.wsFrameReady = 0;
    c.wsRenderResult = 0;
  }
  c.wsMargin = margin;
  if (!g->wsColour && !allocWidescreen(g)) {
    freeWidescreen(g);
    c.wsMargin = 0;
  }
}

void superfx_set_widescreen_replay_zero_words(SuperFx *g, const uint16_t *addresses, int count) {
  if (!g)
    return;
  if (g->c.mode != 1 || !addresses || count <= 0) {
    g->c.wsZeroCount = 0;
    return;
  }
  int n = count < 8 ? count : 8;
  for (int i = 0; i < n; i++)
    g->c.wsZero[i] = addresses[i];
  g->c.wsZeroCount = (uint8_t)n;
}

bool superfx_get_widescreen_frame(SuperFx *g, const uint8_t **colour, const uint8_t **coverage, uint16_t *width,
                                  uint8_t *height) {
  if (!g || g->c.mode != 1 || !g->c.wsFrameReady || !g->wsPresentedColour || !g->wsPresentedCoverage)
    return false;
  if (colour)
    *colour = g->wsPresentedColour;
  if (coverage)
    *coverage = g->wsPresentedCoverage;
  if (width)
    *width = g->c.wsWidth;
  if (height)
    *height = g->c.wsHeight;
  return true;
}

void superfx_latch_widescreen_frame(SuperFx *g) {
  if (!g || g->c.mode != 1 || !g->c.wsRenderResult)
    return;
  g->c.wsFrameReady = 1;
  g->c.wsRenderResult = 0;
  uint8_t *t = g->wsColour;
  g->wsColour = g->wsPresentedColour;
  g->wsPresentedColour = t;
  t = g->wsCoverage;
  g->wsCoverage = g->wsPresentedCoverage;
  g->wsPresentedCoverage = t;
}

bool superfx_replay_snapshot_with_hooks(SuperFx *g, uint8_t *ram, SuperFx *dest, const SuperFxHook *hooks,
                                        int count) {
  if (!g || g->c.mode != 2 || !ram || ram == g->c.ram || !dest || dest == g)
    return false;
  if (count < 0 || count > 65535 || (count > 0 && !hooks))
    return false;
  for (int i = 0; i < count; i++)
    if (!hooks[i].callback)
      return false;
  SuperFxHook *copy = nullptr;
  if (count) {
    copy = (SuperFxHook *)malloc((size_t)count * sizeof(SuperFxHook));
    if (!copy)
      return false;
    for (int i = 0; i < count; i++) {
      copy[i] = hooks[i];
      copy[i].pc24 &= 0xFFFFFF;
    }
  }
  // Only the copyable core moves over; the destination keeps what it owns, apart from hooks.
  detachHooks(dest);
  dest->c = g->c;
  prepareReplayCore(dest->c, ram);
  dest->c.wsColourTarget = dest->c.wsCoverageTarget = nullptr;
  dest->hooks = copy;
  dest->hookCount = dest->hookCapacity = (uint16_t)count;
  bool stopped = true;
  if (dest->c.reg.sfr & kGsuGo)
    stopped = runToStop(dest);
  detachHooks(dest);
  return stopped;
}

bool superfx_replay_snapshot(SuperFx *g, uint8_t *ram, SuperFx *dest) {
  return superfx_replay_snapshot_with_hooks(g, ram, dest, nullptr, 0);
}

bool superfx_set_presentation_replay(SuperFx *g, uint8_t triggerBank, uint16_t triggerPc,
                                     SuperFxReplayStartFn *start, SuperFxReplayFinishFn *finish, void *user) {
  if (!g || g->c.mode != 2)
    return false;
  if (!g->companion) {
    SuperFxCompanion *cp = (SuperFxCompanion *)calloc(1, sizeof(SuperFxCompanion));
    if (!cp)
      return false;
    cp->ram = (uint8_t *)calloc(1, g->c.ramSize ? g->c.ramSize : 1);
    if (!cp->ram) {
      free(cp);
      return false;
    }
    g->companion = cp;
  }
  SuperFxCompanion *cp = g->companion;
  if (cp->triggerBank != triggerBank || cp->triggerPc != triggerPc || cp->start != start || cp->finish != finish ||
      cp->user != user)
    cp->valid = cp->pending = 0;
  cp->triggerBank = triggerBank;
  cp->triggerPc = triggerPc;
  cp->start = start;
  cp->finish = finish;
  cp->user = user;
  return true;
}
