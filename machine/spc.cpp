// machine/spc.cpp: the SPC700 instruction set. Every access goes through the APU's bus so that the
// register side effects ($FD-$FF cleared on read, port reports) happen once per access the
// instruction makes.
#include "machine/spc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/apu.h"
#include "machine/state_stream.h"

// Row = high nibble, column = low nibble. Taken conditional branches add 2.
const uint8_t kSpcCyclesPerOpcode[256] = {
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6, 8,  // 0
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4, 6,  // 1
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5, 4,  // 2
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3, 8,  // 3
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6, 6,  // 4
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4, 3,  // 5
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5, 5,  // 6
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 6,  // 7
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4, 5,  // 8
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5,  // 9
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4, 4,  // A
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 4,  // B
    2, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4, 9,  // C
    2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6, 3,  // D
    2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4, 3,  // E
    2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4, 3,  // F
};

// Instruction trace: on when KESTRIX_SPC_TRACE exists; dumped and emptied at every halt.
static int32_t s_spc_trace_on = -1;
static uint16_t s_spc_trace_pc[65536];
static uint8_t s_spc_trace_op[65536];
static uint32_t s_spc_trace_head;
static uint32_t s_spc_trace_count;

Spc *spc_init(Apu *apu) {
  Spc *spc = static_cast<Spc *>(calloc(1, sizeof(Spc)));
  if (!spc) return nullptr;
  spc->apu = apu;
  return spc;
}

void spc_free(Spc *spc) { free(spc); }

// The instruction helpers are forced inline: each opcode's case is then one straight run.
#define SPC_INLINE static inline __attribute__((always_inline))

// Plain audio RAM, the IPL ROM and the CPU ports $F4-$F7 (what polling loops read most) are read
// here; the rest of the register page $F0-$FF goes through the APU.
SPC_INLINE uint8_t rd(Spc *s, uint16_t adr) {
  Apu *apu = s->apu;
  if (static_cast<uint16_t>(adr - 0xF0) < 0x10) {
    const uint16_t port = static_cast<uint16_t>(adr - 0xF4);
    return port < 4 ? apu_spc_port_read(apu, port) : apu_cpuRead(apu, adr);
  }
  return apu_plain_read(apu, adr);
}
SPC_INLINE void wr(Spc *s, uint16_t adr, uint8_t val) {
  if (static_cast<uint16_t>(adr - 0xF0) < 0x10) {
    apu_cpuWrite(s->apu, adr, val);
    return;
  }
  s->apu->ram[adr] = val;
}

void spc_reset(Spc *spc) {
  spc->a = spc->x = spc->y = spc->sp = 0;
  spc->pc = static_cast<uint16_t>(rd(spc, 0xFFFE) | (rd(spc, 0xFFFF) << 8));
  spc->c = spc->z = spc->v = spc->n = spc->i = spc->h = spc->p = spc->b = 0;
  spc->stopped = 0;
  spc->cyclesUsed = 0;
}

void spc_saveload(Spc *spc, StateStream *ss) { state_stream_transfer(ss, &spc->a, kSpcSaveBlockSize); }

uint8_t spc_getFlags(const Spc *s) {
  return static_cast<uint8_t>((s->n << 7) | (s->v << 6) | (s->p << 5) | (s->b << 4) | (s->h << 3) |
                              (s->i << 2) | (s->z << 1) | s->c);
}

void spc_setFlags(Spc *s, uint8_t psw) {
  s->n = (psw >> 7) & 1;
  s->v = (psw >> 6) & 1;
  s->p = (psw >> 5) & 1;
  s->b = (psw >> 4) & 1;
  s->h = (psw >> 3) & 1;
  s->i = (psw >> 2) & 1;
  s->z = (psw >> 1) & 1;
  s->c = psw & 1;
}

// ---- addressing ----
SPC_INLINE uint8_t fetch(Spc *s) { return rd(s, s->pc++); }
SPC_INLINE uint16_t fetchw(Spc *s) {
  uint8_t lo = fetch(s);
  return static_cast<uint16_t>(lo | (fetch(s) << 8));
}
// Direct page: page 0, or page 1 with P set; offsets wrap within the page.
SPC_INLINE uint16_t dpa(Spc *s, uint8_t off) { return static_cast<uint16_t>((s->p ? 0x100 : 0) | off); }
SPC_INLINE uint16_t adrDp(Spc *s) { return dpa(s, fetch(s)); }
SPC_INLINE uint16_t adrDpx(Spc *s) { return dpa(s, static_cast<uint8_t>(fetch(s) + s->x)); }
SPC_INLINE uint16_t adrDpy(Spc *s) { return dpa(s, static_cast<uint8_t>(fetch(s) + s->y)); }
SPC_INLINE uint16_t adrAbs(Spc *s) { return fetchw(s); }
SPC_INLINE uint16_t adrAbsx(Spc *s) { return static_cast<uint16_t>(fetchw(s) + s->x); }
SPC_INLINE uint16_t adrAbsy(Spc *s) { return static_cast<uint16_t>(fetchw(s) + s->y); }
SPC_INLINE uint16_t adrIndX(Spc *s) { return dpa(s, s->x); }
SPC_INLINE uint16_t adrIndY(Spc *s) { return dpa(s, s->y); }
SPC_INLINE uint16_t readDpWord(Spc *s, uint8_t off) {
  uint8_t lo = rd(s, dpa(s, off));
  return static_cast<uint16_t>(lo | (rd(s, dpa(s, static_cast<uint8_t>(off + 1))) << 8));
}
SPC_INLINE uint16_t adrDpxInd(Spc *s) { return readDpWord(s, static_cast<uint8_t>(fetch(s) + s->x)); }
SPC_INLINE uint16_t adrDpIndY(Spc *s) { return static_cast<uint16_t>(readDpWord(s, fetch(s)) + s->y); }

SPC_INLINE void push(Spc *s, uint8_t v) { wr(s, static_cast<uint16_t>(0x100 | s->sp--), v); }
SPC_INLINE uint8_t pop(Spc *s) { return rd(s, static_cast<uint16_t>(0x100 | ++s->sp)); }
SPC_INLINE void pushPc(Spc *s) {
  push(s, static_cast<uint8_t>(s->pc >> 8));
  push(s, static_cast<uint8_t>(s->pc));
}

// ---- ALU ----
SPC_INLINE void setNZ(Spc *s, uint8_t v) {
  s->n = v >> 7;
  s->z = v == 0;
}
SPC_INLINE void setNZ16(Spc *s, uint16_t v) {
  s->n = v >> 15;
  s->z = v == 0;
}
SPC_INLINE uint8_t opOr(Spc *s, uint8_t a, uint8_t b) { uint8_t r = a | b; setNZ(s, r); return r; }
SPC_INLINE uint8_t opAnd(Spc *s, uint8_t a, uint8_t b) { uint8_t r = a & b; setNZ(s, r); return r; }
SPC_INLINE uint8_t opEor(Spc *s, uint8_t a, uint8_t b) { uint8_t r = a ^ b; setNZ(s, r); return r; }
SPC_INLINE void opCmp(Spc *s, uint8_t a, uint8_t b) {
  int r = a - b;
  s->c = r >= 0;
  setNZ(s, static_cast<uint8_t>(r));
}
SPC_INLINE uint8_t opAdc(Spc *s, uint8_t a, uint8_t b) {
  int r = a + b + s->c;
  s->v = ((~(a ^ b) & (a ^ r)) & 0x80) != 0;
  s->h = ((a & 0x0F) + (b & 0x0F) + s->c) > 0x0F;
  s->c = r > 0xFF;
  setNZ(s, static_cast<uint8_t>(r));
  return static_cast<uint8_t>(r);
}
SPC_INLINE uint8_t opSbc(Spc *s, uint8_t a, uint8_t b) { return opAdc(s, a, static_cast<uint8_t>(~b)); }
SPC_INLINE uint8_t opAsl(Spc *s, uint8_t v) { s->c = v >> 7; v = static_cast<uint8_t>(v << 1); setNZ(s, v); return v; }
SPC_INLINE uint8_t opLsr(Spc *s, uint8_t v) { s->c = v & 1; v >>= 1; setNZ(s, v); return v; }
SPC_INLINE uint8_t opRol(Spc *s, uint8_t v) {
  uint8_t c = s->c;
  s->c = v >> 7;
  v = static_cast<uint8_t>((v << 1) | c);
  setNZ(s, v);
  return v;
}
SPC_INLINE uint8_t opRor(Spc *s, uint8_t v) {
  uint8_t c = s->c;
  s->c = v & 1;
  v = static_cast<uint8_t>((v >> 1) | (c << 7));
  setNZ(s, v);
  return v;
}
SPC_INLINE uint8_t opInc(Spc *s, uint8_t v) { v++; setNZ(s, v); return v; }
SPC_INLINE uint8_t opDec(Spc *s, uint8_t v) { v--; setNZ(s, v); return v; }

void spc_adcm(Spc *spc, uint16_t dst, uint16_t src) {
  uint8_t b = rd(spc, src);
  uint8_t a = rd(spc, dst);
  wr(spc, dst, opAdc(spc, a, b));
}

void spc_sbcm(Spc *spc, uint16_t dst, uint16_t src) {
  uint8_t b = rd(spc, src);
  uint8_t a = rd(spc, dst);
  wr(spc, dst, opSbc(spc, a, b));
}

// The eight ALU operations of columns 4-9 (OR AND EOR CMP ADC SBC by row pair).
enum AluOp { kOr, kAnd, kEor, kCmp, kAdc, kSbc };
SPC_INLINE uint8_t alu(Spc *s, int op, uint8_t a, uint8_t b) {
  switch (op) {
    case kOr: return opOr(s, a, b);
    case kAnd: return opAnd(s, a, b);
    case kEor: return opEor(s, a, b);
    case kCmp: opCmp(s, a, b); return a;
    case kAdc: return opAdc(s, a, b);
    default: return opSbc(s, a, b);
  }
}

SPC_INLINE void branch(Spc *s, bool take) {
  int8_t rel = static_cast<int8_t>(fetch(s));
  if (take) {
    s->pc = static_cast<uint16_t>(s->pc + rel);
    s->cyclesUsed += 2;
  }
}

// Bit operand of OR1/AND1/EOR1/MOV1/NOT1: a 13-bit address and a 3-bit bit number.
SPC_INLINE uint16_t memBit(Spc *s, uint8_t *bit) {
  uint16_t w = fetchw(s);
  *bit = static_cast<uint8_t>(w >> 13);
  return w & 0x1FFF;
}

// A MOV to memory reads its destination once before it stores.
SPC_INLINE void movStore(Spc *s, uint16_t adr, uint8_t v) {
  rd(s, adr);
  wr(s, adr, v);
}

SPC_INLINE uint16_t ya(const Spc *s) { return static_cast<uint16_t>((s->y << 8) | s->a); }
SPC_INLINE void setYa(Spc *s, uint16_t v) {
  s->a = static_cast<uint8_t>(v);
  s->y = static_cast<uint8_t>(v >> 8);
}

// One instruction with its opcode known at compile time: the decode below folds away, so each
// opcode is a straight run of its own work.
template <uint8_t op>
SPC_INLINE void exec(Spc *s) {
  constexpr uint8_t hi = op >> 4;
  switch (op & 0x0F) {
    case 0x01: {  // TCALL n
      pushPc(s);
      uint16_t vec = static_cast<uint16_t>(0xFFDE - 2 * hi);
      uint8_t lo = rd(s, vec);
      s->pc = static_cast<uint16_t>(lo | (rd(s, static_cast<uint16_t>(vec + 1)) << 8));
      return;
    }
    case 0x02: {  // SET1 / CLR1 dp.bit
      uint16_t adr = adrDp(s);
      uint8_t mask = static_cast<uint8_t>(1 << (hi >> 1));
      uint8_t v = rd(s, adr);
      wr(s, adr, (hi & 1) ? (v & ~mask) : (v | mask));
      return;
    }
    case 0x03: {  // BBS / BBC dp.bit, rel
      uint16_t adr = adrDp(s);
      uint8_t v = rd(s, adr);
      bool set = (v >> (hi >> 1)) & 1;
      branch(s, (hi & 1) ? !set : set);
      return;
    }
    default: break;
  }
  // Columns 4-9 of rows 0-B: the ALU group on A (or memory for the dp,#imm / dp,dp / (X),(Y) forms).
  if (hi <= 0xB && (op & 0x0F) >= 0x04 && (op & 0x0F) <= 0x09) {
    const int aluOp = hi >> 1;
    const bool odd = hi & 1;
    switch (op & 0x0F) {
      case 0x04: { uint16_t adr = odd ? adrDpx(s) : adrDp(s); s->a = alu(s, aluOp, s->a, rd(s, adr)); return; }
      case 0x05: { uint16_t adr = odd ? adrAbsx(s) : adrAbs(s); s->a = alu(s, aluOp, s->a, rd(s, adr)); return; }
      case 0x06: { uint16_t adr = odd ? adrAbsy(s) : adrIndX(s); s->a = alu(s, aluOp, s->a, rd(s, adr)); return; }
      case 0x07: { uint16_t adr = odd ? adrDpIndY(s) : adrDpxInd(s); s->a = alu(s, aluOp, s->a, rd(s, adr)); return; }
      case 0x08:
        if (!odd) {  // op A,#imm
          s->a = alu(s, aluOp, s->a, fetch(s));
        } else {  // op dp,#imm
          uint8_t imm = fetch(s);
          uint16_t adr = adrDp(s);
          uint8_t r = alu(s, aluOp, rd(s, adr), imm);
          if (aluOp != kCmp) wr(s, adr, r);
        }
        return;
      case 0x09: {
        uint16_t src, dst;
        if (!odd) {  // op dp(dst),dp(src): source operand first
          src = adrDp(s);
          dst = adrDp(s);
        } else {  // op (X),(Y)
          src = adrIndY(s);
          dst = adrIndX(s);
        }
        if (aluOp == kAdc) { spc_adcm(s, dst, src); return; }
        if (aluOp == kSbc) { spc_sbcm(s, dst, src); return; }
        uint8_t b = rd(s, src);
        uint8_t r = alu(s, aluOp, rd(s, dst), b);
        if (aluOp != kCmp) wr(s, dst, r);
        return;
      }
    }
  }

  switch (op) {
    // ---- column 0 ----
    case 0x00: return;  // NOP
    case 0x10: branch(s, !s->n); return;
    case 0x20: s->p = 0; return;
    case 0x30: branch(s, s->n); return;
    case 0x40: s->p = 1; return;
    case 0x50: branch(s, !s->v); return;
    case 0x60: s->c = 0; return;
    case 0x70: branch(s, s->v); return;
    case 0x80: s->c = 1; return;
    case 0x90: branch(s, !s->c); return;
    case 0xA0: s->i = 1; return;  // EI
    case 0xB0: branch(s, s->c); return;
    case 0xC0: s->i = 0; return;  // DI
    case 0xD0: branch(s, !s->z); return;
    case 0xE0: s->v = 0; s->h = 0; return;  // CLRV
    case 0xF0: branch(s, s->z); return;

    // ---- columns 4-9, rows C-F: moves and compares of X and Y ----
    case 0xC4: movStore(s, adrDp(s), s->a); return;
    case 0xD4: movStore(s, adrDpx(s), s->a); return;
    case 0xE4: s->a = rd(s, adrDp(s)); setNZ(s, s->a); return;
    case 0xF4: s->a = rd(s, adrDpx(s)); setNZ(s, s->a); return;
    case 0xC5: movStore(s, adrAbs(s), s->a); return;
    case 0xD5: movStore(s, adrAbsx(s), s->a); return;
    case 0xE5: s->a = rd(s, adrAbs(s)); setNZ(s, s->a); return;
    case 0xF5: s->a = rd(s, adrAbsx(s)); setNZ(s, s->a); return;
    case 0xC6: movStore(s, adrIndX(s), s->a); return;
    case 0xD6: movStore(s, adrAbsy(s), s->a); return;
    case 0xE6: s->a = rd(s, adrIndX(s)); setNZ(s, s->a); return;
    case 0xF6: s->a = rd(s, adrAbsy(s)); setNZ(s, s->a); return;
    case 0xC7: movStore(s, adrDpxInd(s), s->a); return;
    case 0xD7: movStore(s, adrDpIndY(s), s->a); return;
    case 0xE7: s->a = rd(s, adrDpxInd(s)); setNZ(s, s->a); return;
    case 0xF7: s->a = rd(s, adrDpIndY(s)); setNZ(s, s->a); return;
    case 0xC8: opCmp(s, s->x, fetch(s)); return;
    case 0xD8: movStore(s, adrDp(s), s->x); return;
    case 0xE8: s->a = fetch(s); setNZ(s, s->a); return;
    case 0xF8: s->x = rd(s, adrDp(s)); setNZ(s, s->x); return;
    case 0xC9: movStore(s, adrAbs(s), s->x); return;
    case 0xD9: movStore(s, adrDpy(s), s->x); return;
    case 0xE9: s->x = rd(s, adrAbs(s)); setNZ(s, s->x); return;
    case 0xF9: s->x = rd(s, adrDpy(s)); setNZ(s, s->x); return;

    // ---- column A ----
    case 0x0A: { uint8_t bit; uint16_t adr = memBit(s, &bit); s->c |= (rd(s, adr) >> bit) & 1; return; }
    case 0x2A: { uint8_t bit; uint16_t adr = memBit(s, &bit); s->c |= !((rd(s, adr) >> bit) & 1); return; }
    case 0x4A: { uint8_t bit; uint16_t adr = memBit(s, &bit); s->c &= (rd(s, adr) >> bit) & 1; return; }
    case 0x6A: { uint8_t bit; uint16_t adr = memBit(s, &bit); s->c &= !((rd(s, adr) >> bit) & 1); return; }
    case 0x8A: { uint8_t bit; uint16_t adr = memBit(s, &bit); s->c ^= (rd(s, adr) >> bit) & 1; return; }
    case 0xAA: { uint8_t bit; uint16_t adr = memBit(s, &bit); s->c = (rd(s, adr) >> bit) & 1; return; }
    case 0xCA: {
      uint8_t bit;
      uint16_t adr = memBit(s, &bit);
      uint8_t v = rd(s, adr);
      v = static_cast<uint8_t>(s->c ? (v | (1 << bit)) : (v & ~(1 << bit)));
      wr(s, adr, v);
      return;
    }
    case 0xEA: {
      uint8_t bit;
      uint16_t adr = memBit(s, &bit);
      wr(s, adr, static_cast<uint8_t>(rd(s, adr) ^ (1 << bit)));
      return;
    }
    case 0x1A: case 0x3A: {  // DECW / INCW dp
      uint8_t off = fetch(s);
      uint16_t w = readDpWord(s, off);
      w = static_cast<uint16_t>(op == 0x3A ? w + 1 : w - 1);
      wr(s, dpa(s, off), static_cast<uint8_t>(w));
      wr(s, dpa(s, static_cast<uint8_t>(off + 1)), static_cast<uint8_t>(w >> 8));
      setNZ16(s, w);
      return;
    }
    case 0x5A: {  // CMPW YA,dp
      uint16_t w = readDpWord(s, fetch(s));
      int r = ya(s) - w;
      s->c = r >= 0;
      setNZ16(s, static_cast<uint16_t>(r));
      return;
    }
    case 0x7A: {  // ADDW YA,dp
      uint16_t w = readDpWord(s, fetch(s));
      uint16_t v = ya(s);
      uint32_t r = static_cast<uint32_t>(v) + w;
      s->v = ((~(v ^ w) & (v ^ r)) & 0x8000) != 0;
      s->h = ((v & 0x0FFF) + (w & 0x0FFF)) > 0x0FFF;
      s->c = r > 0xFFFF;
      setYa(s, static_cast<uint16_t>(r));
      setNZ16(s, static_cast<uint16_t>(r));
      return;
    }
    case 0x9A: {  // SUBW YA,dp
      uint16_t w = readDpWord(s, fetch(s));
      uint16_t v = ya(s);
      int32_t r = static_cast<int32_t>(v) - w;
      s->v = (((v ^ w) & (v ^ static_cast<uint32_t>(r))) & 0x8000) != 0;
      s->h = (v & 0x0FFF) >= (w & 0x0FFF);
      s->c = r >= 0;
      setYa(s, static_cast<uint16_t>(r));
      setNZ16(s, static_cast<uint16_t>(r));
      return;
    }
    case 0xBA: {  // MOVW YA,dp
      uint16_t w = readDpWord(s, fetch(s));
      setYa(s, w);
      setNZ16(s, w);
      return;
    }
    case 0xDA: {  // MOVW dp,YA
      uint8_t off = fetch(s);
      rd(s, dpa(s, off));
      wr(s, dpa(s, off), s->a);
      wr(s, dpa(s, static_cast<uint8_t>(off + 1)), s->y);
      return;
    }
    case 0xFA: {  // MOV dp,dp (source first; the destination is not read)
      uint8_t v = rd(s, adrDp(s));
      wr(s, adrDp(s), v);
      return;
    }

    // ---- column B: shifts and inc/dec on dp, dp+X; moves of Y ----
    case 0x0B: { uint16_t a = adrDp(s); wr(s, a, opAsl(s, rd(s, a))); return; }
    case 0x1B: { uint16_t a = adrDpx(s); wr(s, a, opAsl(s, rd(s, a))); return; }
    case 0x2B: { uint16_t a = adrDp(s); wr(s, a, opRol(s, rd(s, a))); return; }
    case 0x3B: { uint16_t a = adrDpx(s); wr(s, a, opRol(s, rd(s, a))); return; }
    case 0x4B: { uint16_t a = adrDp(s); wr(s, a, opLsr(s, rd(s, a))); return; }
    case 0x5B: { uint16_t a = adrDpx(s); wr(s, a, opLsr(s, rd(s, a))); return; }
    case 0x6B: { uint16_t a = adrDp(s); wr(s, a, opRor(s, rd(s, a))); return; }
    case 0x7B: { uint16_t a = adrDpx(s); wr(s, a, opRor(s, rd(s, a))); return; }
    case 0x8B: { uint16_t a = adrDp(s); wr(s, a, opDec(s, rd(s, a))); return; }
    case 0x9B: { uint16_t a = adrDpx(s); wr(s, a, opDec(s, rd(s, a))); return; }
    case 0xAB: { uint16_t a = adrDp(s); wr(s, a, opInc(s, rd(s, a))); return; }
    case 0xBB: { uint16_t a = adrDpx(s); wr(s, a, opInc(s, rd(s, a))); return; }
    case 0xCB: movStore(s, adrDp(s), s->y); return;
    case 0xDB: movStore(s, adrDpx(s), s->y); return;
    case 0xEB: s->y = rd(s, adrDp(s)); setNZ(s, s->y); return;
    case 0xFB: s->y = rd(s, adrDpx(s)); setNZ(s, s->y); return;

    // ---- column C ----
    case 0x0C: { uint16_t a = adrAbs(s); wr(s, a, opAsl(s, rd(s, a))); return; }
    case 0x1C: s->a = opAsl(s, s->a); return;
    case 0x2C: { uint16_t a = adrAbs(s); wr(s, a, opRol(s, rd(s, a))); return; }
    case 0x3C: s->a = opRol(s, s->a); return;
    case 0x4C: { uint16_t a = adrAbs(s); wr(s, a, opLsr(s, rd(s, a))); return; }
    case 0x5C: s->a = opLsr(s, s->a); return;
    case 0x6C: { uint16_t a = adrAbs(s); wr(s, a, opRor(s, rd(s, a))); return; }
    case 0x7C: s->a = opRor(s, s->a); return;
    case 0x8C: { uint16_t a = adrAbs(s); wr(s, a, opDec(s, rd(s, a))); return; }
    case 0x9C: s->a = opDec(s, s->a); return;
    case 0xAC: { uint16_t a = adrAbs(s); wr(s, a, opInc(s, rd(s, a))); return; }
    case 0xBC: s->a = opInc(s, s->a); return;
    case 0xCC: movStore(s, adrAbs(s), s->y); return;
    case 0xDC: s->y = opDec(s, s->y); return;
    case 0xEC: s->y = rd(s, adrAbs(s)); setNZ(s, s->y); return;
    case 0xFC: s->y = opInc(s, s->y); return;

    // ---- column D ----
    case 0x0D: push(s, spc_getFlags(s)); return;
    case 0x1D: s->x = opDec(s, s->x); return;
    case 0x2D: push(s, s->a); return;
    case 0x3D: s->x = opInc(s, s->x); return;
    case 0x4D: push(s, s->x); return;
    case 0x5D: s->x = s->a; setNZ(s, s->x); return;
    case 0x6D: push(s, s->y); return;
    case 0x7D: s->a = s->x; setNZ(s, s->a); return;
    case 0x8D: s->y = fetch(s); setNZ(s, s->y); return;
    case 0x9D: s->x = s->sp; setNZ(s, s->x); return;
    case 0xAD: opCmp(s, s->y, fetch(s)); return;
    case 0xBD: s->sp = s->x; return;
    case 0xCD: s->x = fetch(s); setNZ(s, s->x); return;
    case 0xDD: s->a = s->y; setNZ(s, s->a); return;
    case 0xED: s->c = !s->c; return;
    case 0xFD: s->y = s->a; setNZ(s, s->y); return;

    // ---- column E ----
    case 0x0E: case 0x4E: {  // TSET1 / TCLR1 !abs
      uint16_t adr = adrAbs(s);
      uint8_t v = rd(s, adr);
      setNZ(s, static_cast<uint8_t>(s->a - v));
      wr(s, adr, op == 0x0E ? (v | s->a) : (v & ~s->a));
      return;
    }
    case 0x1E: opCmp(s, s->x, rd(s, adrAbs(s))); return;
    case 0x3E: opCmp(s, s->x, rd(s, adrDp(s))); return;
    case 0x5E: opCmp(s, s->y, rd(s, adrAbs(s))); return;
    case 0x7E: opCmp(s, s->y, rd(s, adrDp(s))); return;
    case 0x2E: { uint8_t v = rd(s, adrDp(s)); branch(s, s->a != v); return; }   // CBNE dp
    case 0xDE: { uint8_t v = rd(s, adrDpx(s)); branch(s, s->a != v); return; }  // CBNE dp+X
    case 0x6E: {  // DBNZ dp
      uint16_t adr = adrDp(s);
      uint8_t v = static_cast<uint8_t>(rd(s, adr) - 1);
      wr(s, adr, v);
      branch(s, v != 0);
      return;
    }
    case 0xFE: s->y--; branch(s, s->y != 0); return;  // DBNZ Y
    case 0x8E: spc_setFlags(s, pop(s)); return;
    case 0xAE: s->a = pop(s); return;
    case 0xCE: s->x = pop(s); return;
    case 0xEE: s->y = pop(s); return;
    case 0x9E: {  // DIV YA,X
      // The chip divides by nine shift-and-subtract steps over a 17-bit register with X in bits
      // 9-16; a bit shifted out at the top comes back in at the bottom. While Y < 2X this is YA / X
      // (quotient bit 8 in V, its low byte in A, the remainder in Y); beyond that, X = 0 included,
      // the steps give the chip's own quotient and remainder, not YA / X.
      s->h = (s->y & 0x0F) >= (s->x & 0x0F);
      uint32_t acc = ya(s);
      const uint32_t divisor = static_cast<uint32_t>(s->x) << 9;
      for (int i = 0; i < 9; i++) {
        acc <<= 1;
        if (acc & 0x20000) acc = (acc & 0x1FFFF) | 1;
        if (acc >= divisor) acc ^= 1;
        if (acc & 1) acc = (acc - divisor) & 0x1FFFF;
      }
      s->v = (acc >> 8) & 1;
      s->a = static_cast<uint8_t>(acc);
      s->y = static_cast<uint8_t>(acc >> 9);
      setNZ(s, s->a);
      return;
    }
    case 0xBE: {  // DAS
      if (!s->c || s->a > 0x99) {
        s->a = static_cast<uint8_t>(s->a - 0x60);
        s->c = 0;
      }
      if (!s->h || (s->a & 0x0F) > 0x09) s->a = static_cast<uint8_t>(s->a - 0x06);
      setNZ(s, s->a);
      return;
    }

    // ---- column F ----
    case 0x0F: {  // BRK
      pushPc(s);
      push(s, spc_getFlags(s));
      s->b = 1;
      s->i = 0;
      uint8_t lo = rd(s, 0xFFDE);
      s->pc = static_cast<uint16_t>(lo | (rd(s, 0xFFDF) << 8));
      return;
    }
    case 0x1F: {  // JMP [!abs+X]
      uint16_t adr = adrAbsx(s);
      uint8_t lo = rd(s, adr);
      s->pc = static_cast<uint16_t>(lo | (rd(s, static_cast<uint16_t>(adr + 1)) << 8));
      return;
    }
    case 0x2F: {  // BRA: unconditional, its table cost already includes the jump
      int8_t rel = static_cast<int8_t>(fetch(s));
      s->pc = static_cast<uint16_t>(s->pc + rel);
      return;
    }
    case 0x3F: { uint16_t t = adrAbs(s); pushPc(s); s->pc = t; return; }
    case 0x4F: { uint8_t t = fetch(s); pushPc(s); s->pc = static_cast<uint16_t>(0xFF00 | t); return; }
    case 0x5F: s->pc = adrAbs(s); return;
    case 0x6F: { uint8_t lo = pop(s); s->pc = static_cast<uint16_t>(lo | (pop(s) << 8)); return; }
    case 0x7F: {  // RETI
      spc_setFlags(s, pop(s));
      uint8_t lo = pop(s);
      s->pc = static_cast<uint16_t>(lo | (pop(s) << 8));
      return;
    }
    case 0x8F: {  // MOV dp,#imm
      uint8_t imm = fetch(s);
      movStore(s, adrDp(s), imm);
      return;
    }
    case 0x9F: s->a = static_cast<uint8_t>((s->a >> 4) | (s->a << 4)); setNZ(s, s->a); return;
    case 0xAF: wr(s, adrIndX(s), s->a); s->x++; return;  // MOV (X)+,A: no read of the destination
    case 0xBF: s->a = rd(s, adrIndX(s)); s->x++; setNZ(s, s->a); return;
    case 0xCF: {  // MUL YA: flags from the high byte
      uint16_t r = static_cast<uint16_t>(s->y * s->a);
      setYa(s, r);
      setNZ(s, s->y);
      return;
    }
    case 0xDF: {  // DAA
      if (s->c || s->a > 0x99) {
        s->a = static_cast<uint8_t>(s->a + 0x60);
        s->c = 1;
      }
      if (s->h || (s->a & 0x0F) > 0x09) s->a = static_cast<uint8_t>(s->a + 0x06);
      setNZ(s, s->a);
      return;
    }
    case 0xEF: case 0xFF: s->stopped = 1; return;  // SLEEP, STOP: no interrupt can wake it
    default: break;
  }
}

#define SPC_OP(n) \
  case n: exec<n>(s); return;
#define SPC_ROW(h)                                                                                  \
  SPC_OP(h + 0x0) SPC_OP(h + 0x1) SPC_OP(h + 0x2) SPC_OP(h + 0x3) SPC_OP(h + 0x4) SPC_OP(h + 0x5) \
  SPC_OP(h + 0x6) SPC_OP(h + 0x7) SPC_OP(h + 0x8) SPC_OP(h + 0x9) SPC_OP(h + 0xA) SPC_OP(h + 0xB) \
  SPC_OP(h + 0xC) SPC_OP(h + 0xD) SPC_OP(h + 0xE) SPC_OP(h + 0xF)

// One flat 256-way dispatch.
SPC_INLINE void dispatch(Spc *s, uint8_t op) {
  switch (op) {
    SPC_ROW(0x00) SPC_ROW(0x10) SPC_ROW(0x20) SPC_ROW(0x30) SPC_ROW(0x40) SPC_ROW(0x50) SPC_ROW(0x60)
    SPC_ROW(0x70) SPC_ROW(0x80) SPC_ROW(0x90) SPC_ROW(0xA0) SPC_ROW(0xB0) SPC_ROW(0xC0) SPC_ROW(0xD0)
    SPC_ROW(0xE0) SPC_ROW(0xF0)
  }
}
#undef SPC_ROW
#undef SPC_OP

void spc_doOpcode(Spc *s, uint8_t op) { dispatch(s, op); }

// ---- polling loops ----
// A code byte as the SPC700 would fetch it, or false when the fetch would touch the registers.
static inline bool codeByte(const Spc *s, uint16_t adr, uint8_t *out) {
  const Apu *apu = s->apu;
  if (static_cast<uint16_t>(adr - 0xF0) < 0x10) return false;
  *out = apu_plain_read(apu, adr);
  return true;
}

static inline bool isBranch(uint8_t op) { return (op & 0x1F) == 0x10; }  // BPL BMI BVC BVS BCC BCS BNE BEQ

// Bits 7-6 pick the flag (N V C Z), bit 5 whether the branch wants it set.
static inline bool branchTaken(const Spc *s, uint8_t op) {
  const uint8_t flag = (op >> 6) == 0 ? s->n : (op >> 6) == 1 ? s->v : (op >> 6) == 2 ? s->c : s->z;
  return flag == ((op >> 5) & 1);
}

// The loop whose first byte is at pc.
static bool spinLoopAt(const Spc *s, uint16_t pc, SpcSpin *spin) {
  uint8_t b[6];
  if (!codeByte(s, pc, &b[0]) || !codeByte(s, static_cast<uint16_t>(pc + 1), &b[1]) ||
      !codeByte(s, static_cast<uint16_t>(pc + 2), &b[2]))
    return false;
  const uint8_t op = b[0];
  uint32_t len;
  spin->start = pc;
  spin->readAt = 0;
  if ((op & 0x0F) == 0x03) {  // BBS/BBC dp.bit back to itself
    if (b[2] != 0xFD) return false;
    spin->kind = kSpcSpinBit;
    spin->adr = b[1];
    spin->reg = op >> 5;
    spin->branch = op;
    spin->length = 3;
    spin->lastCost = static_cast<uint8_t>(kSpcCyclesPerOpcode[op] + 2);
    spin->cycles = spin->lastCost;
    return true;
  }
  // The branch's offset must lead back to pc: -(length of the loop).
  switch (op) {
    case 0xE4: case 0xF8: case 0xEB: case 0x64:  // MOV A|X|Y,dp or CMP A,dp; then Bcc
      if (isBranch(b[2])) {
        spin->kind = op == 0x64 ? kSpcSpinCmpA : kSpcSpinMov;
        spin->reg = op == 0xE4 ? 0 : op == 0xF8 ? 1 : 2;
        spin->adr = b[1];
        spin->branch = b[2];
        len = 4;
        break;
      }
      if (op != 0xE4 || (b[2] != 0x68 && b[2] != 0x28)) return false;
      if (!codeByte(s, static_cast<uint16_t>(pc + 3), &b[3]) || !codeByte(s, static_cast<uint16_t>(pc + 4), &b[4]))
        return false;
      if (!isBranch(b[4])) return false;
      spin->kind = b[2] == 0x68 ? kSpcSpinMovCmp : kSpcSpinMovAnd;
      spin->reg = 0;
      spin->adr = b[1];
      spin->imm = b[3];
      spin->branch = b[4];
      len = 6;
      break;
    case 0x78:  // CMP dp,#imm (immediate first); then Bcc
      if (!codeByte(s, static_cast<uint16_t>(pc + 3), &b[3]) || !isBranch(b[3])) return false;
      spin->kind = kSpcSpinCmpImm;
      spin->imm = b[1];
      spin->adr = b[2];
      spin->branch = b[3];
      len = 5;
      break;
    default: return false;
  }
  uint8_t rel;
  if (!codeByte(s, static_cast<uint16_t>(pc + len - 1), &rel) || static_cast<uint8_t>(-rel) != len) return false;
  spin->length = static_cast<uint8_t>(len);
  uint32_t cycles = kSpcCyclesPerOpcode[op];
  if (spin->kind == kSpcSpinMovCmp || spin->kind == kSpcSpinMovAnd) cycles += kSpcCyclesPerOpcode[b[2]];
  spin->lastCost = static_cast<uint8_t>(kSpcCyclesPerOpcode[spin->branch] + 2);
  spin->cycles = static_cast<uint8_t>(cycles + spin->lastCost);
  return true;
}

bool spc_spinLoop(const Spc *s, SpcSpin *spin) {
  if (s_spc_trace_on < 0) s_spc_trace_on = getenv("KESTRIX_SPC_TRACE") != nullptr;
  if (s_spc_trace_on || s->p) return false;
  const uint16_t pc = s->pc;
  uint8_t op, rel;
  if (!codeByte(s, pc, &op)) return false;
  if (!isBranch(op)) return spinLoopAt(s, pc, spin);
  // On the closing Bcc of a loop of 4 to 6 bytes: the pass starts with the branch.
  if (!codeByte(s, static_cast<uint16_t>(pc + 1), &rel) || rel < 0xFA || rel > 0xFC) return false;
  const uint16_t start = static_cast<uint16_t>(pc + 2 - (0x100 - rel));
  if (!spinLoopAt(s, start, spin) || spin->kind == kSpcSpinBit ||
      static_cast<uint16_t>(start + spin->length - 2) != pc)
    return false;
  spin->readAt = spin->lastCost;
  // The instruction before the branch ends the pass (the CMP or AND of a 6-byte loop).
  const uint16_t last = static_cast<uint16_t>(spin->length == 6 ? start + 2 : start);
  spin->lastCost = kSpcCyclesPerOpcode[apu_plain_read(s->apu, last)];
  return true;
}

bool spc_spinIdle(const Spc *spc, const SpcSpin *spin, uint8_t value) {
  Spc t = *spc;
  switch (spin->kind) {
    case kSpcSpinBit: {
      const bool set = (value >> spin->reg) & 1;
      return (spin->branch >> 4) & 1 ? !set : set;  // BBC on odd rows, BBS on even
    }
    case kSpcSpinMov:
      (spin->reg == 0 ? t.a : spin->reg == 1 ? t.x : t.y) = value;
      setNZ(&t, value);
      break;
    case kSpcSpinCmpImm: opCmp(&t, value, spin->imm); break;
    case kSpcSpinMovCmp:
      t.a = value;
      setNZ(&t, value);
      opCmp(&t, t.a, spin->imm);
      break;
    case kSpcSpinMovAnd:
      t.a = value;
      setNZ(&t, value);
      t.a = opAnd(&t, t.a, spin->imm);
      break;
    default: opCmp(&t, t.a, value); break;  // kSpcSpinCmpA
  }
  if (!branchTaken(&t, spin->branch)) return false;
  return t.a == spc->a && t.x == spc->x && t.y == spc->y && t.c == spc->c && t.z == spc->z &&
         t.n == spc->n;
}

static void spc_trace_dump(uint16_t pc, uint8_t op) {
  const char *what = op == 0xEF ? "SLEEP" : op == 0xFF ? "STOP" : "other";
  fprintf(stderr, "[spc] HALT at pc=%04x opcode=%02x (%s) after %u traced insns\n", pc, op, what,
          s_spc_trace_count);
  uint32_t start = (s_spc_trace_head - s_spc_trace_count) & 0xFFFF;
  for (uint32_t k = 0; k < s_spc_trace_count; k++) {
    uint32_t slot = (start + k) & 0xFFFF;
    fprintf(stderr, "[spc] %04x: %02x\n", s_spc_trace_pc[slot], s_spc_trace_op[slot]);
  }
  s_spc_trace_count = 0;
}

// The rare cases of a step: the SPC700 halted, or the instruction trace on or not yet looked up.
// With the trace on, each instruction is recorded and the record dumped at a halt.
static __attribute__((noinline)) int runSlow(Spc *spc) {
  spc->cyclesUsed = 0;
  if (spc->stopped) return 1;
  if (s_spc_trace_on < 0) s_spc_trace_on = getenv("KESTRIX_SPC_TRACE") != nullptr;
  uint16_t opPc = spc->pc;
  uint8_t op = fetch(spc);
  if (s_spc_trace_on) {
    s_spc_trace_pc[s_spc_trace_head] = opPc;
    s_spc_trace_op[s_spc_trace_head] = op;
    s_spc_trace_head = (s_spc_trace_head + 1) & 0xFFFF;
    if (s_spc_trace_count < 65536) s_spc_trace_count++;
  }
  spc->cyclesUsed = kSpcCyclesPerOpcode[op];
  spc_doOpcode(spc, op);
  if (spc->stopped && s_spc_trace_on) spc_trace_dump(opPc, op);
  return spc->cyclesUsed;
}

int spc_runOpcode(Spc *spc) {
  if (__builtin_expect(spc->stopped | s_spc_trace_on, 0)) return runSlow(spc);
  const uint8_t op = fetch(spc);
  spc->cyclesUsed = kSpcCyclesPerOpcode[op];
  dispatch(spc, op);
  return spc->cyclesUsed;
}
