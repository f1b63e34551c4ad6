// coproc/superfx.cpp: the GSU core: instruction fetch through the cache, instruction execution,
// the run loop against a budget of master clocks, jobs, life cycle and the save blob. A memory
// access costs 5 master clocks at the fast clock (CLSR 1) and 6 at the slow one. The buffers and
// the S-CPU's window, the plot unit and the extensions that hook into the core are in
// superfx_bus.cpp, superfx_plot.cpp and superfx_enhancement.cpp.
#include "coproc/superfx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coproc/coproc_clock.h"
#include "coproc/superfx_internal.h"
#include "machine/state_stream.h"

namespace {

// The job log is one ring for the whole process; the state dump reads it.
SuperFxJob s_jobs[4096];
uint32_t s_job_head;
const SuperFx *s_job_owner;

uint32_t maskFor(uint32_t size) {
  if (!size)
    return 0;
  uint32_t p = 1;
  while (p * 2 != 0 && p * 2 <= size)
    p *= 2;
  return p - 1;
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

}  // namespace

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
  coproc_clock_reset(&g->c.reg.anchorPending);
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
  coproc_clock_reset(&c.reg.anchorPending);
}

// A loaded register block the GSU could not have saved: register numbers beyond R15 (they index
// the register file), owed clocks and buffer delays beyond a frame (a sync would never catch them
// up, and the GSU would stand still or its budget overflow), a re-anchor other than 0 or 1, or an
// opcode address beyond 24 bits.
static bool loadedBlockValid(const SuperFxRegs &r) {
  const int64_t frame = (int64_t)kCoprocMaxCatchUp;
  return r.sreg <= 15 && r.dreg <= 15 && r.budget >= -frame && r.budget <= frame && r.romDelay <= frame &&
         r.ramDelay <= frame && coproc_clock_anchor_valid(r.anchorPending) && r.savedPc <= 0x1000001u;
}

// The opcode address of a state that does not carry it, as the registers tell it between two
// instructions: R15 has moved one past the pipeline's byte, in the program bank, while GO is set.
static int32_t derivedPc(const SuperFxRegs &r) {
  return (r.sfr & kGsuGo) ? (int32_t)((uint32_t)r.pbr << 16 | (uint16_t)(r.r[15].value - 1)) : -1;
}

void superfx_saveload(SuperFx *g, StateStream *ss) {
  if (!g || !ss)
    return;
  // The block goes through a copy: a save adds the pipeline's address to it, and a refused load
  // leaves the GSU as it was.
  SuperFxRegs block = g->c.reg;
  block.savedPc = (uint32_t)(g->c.pc24 + 2);
  state_stream_transfer(ss, &block, sizeof block);
  // Only loaded bytes are taken: a save and a check of a state leave the GSU as it is.
  if (!state_stream_loaded(ss))
    return;
  if (!loadedBlockValid(block)) {
    fprintf(stderr, "[superfx] state refused: its register block holds values the chip cannot\n");
    RtlStateStreamFail(ss);
    return;
  }
  // What follows from the load depends on the loaded bytes alone, never on what the GSU held.
  g->c.pc24 = block.savedPc ? (int32_t)block.savedPc - 2 : derivedPc(block);
  block.savedPc = 0;
  g->c.reg = block;
  // A redirect only lives inside a hook's call.
  g->c.redirect = 0;
  g->c.redirectTarget = 0;
}

void superfx_sync(SuperFx *g, uint64_t target) {
  if (!g)
    return;
  SuperFxRegs &r = R(g);
  uint64_t gap;
  if (!coproc_clock_elapsed(&r.clock, &r.anchorPending, target, &gap)) {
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
