// runtime/interp816_exec.h: the 65C816 instruction set of the interpreter core, written once for
// any bus. The core's own step reaches memory through the callbacks in its record; an owner with a
// bus of its own (the bridge) instantiates the same instructions over that bus, so that its common
// accesses need neither an indirect call nor the whole decode. Internal to the core and its owners.
#pragma once
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/interp816.h"

namespace interp816_detail {

// The core's record, under the name the instruction code uses.
typedef Interp816 Cpu816;

// The step is one switch whose cases are built from these small helpers; they must melt into it.
#define KX_INLINE inline __attribute__((always_inline))

// Process-wide statistics shared by every core and every bus.
extern uint64_t s_calls;
// Executed instructions and their summed cycles, increased in countStep; interrupt entries do not
// pass through countStep, so they are not counted here.
extern uint64_t s_insns;
extern uint64_t s_cycles;
// Per 256-byte page of the 24-bit space; both counters of a page share a cache line.
struct PageCounters {
  uint64_t insns;
  uint64_t cycles;
};
// Indexed by the opcode address shifted right by 8; see countStep.
extern PageCounters s_pages[65536];
extern int s_brk_reports;
// Caps BRK reports at eight per process, across every core.
constexpr int kMaxBrkReports = 8;

// The profiler switches are read on the first step. kProfRead alone means both are off, so the
// hot path pays one comparison.
enum : uint8_t { kProfRead = 0x80, kProfPhase = 0x01, kProfHist = 0x02 };
extern uint8_t s_prof;

// Base cycles per opcode, before the additions made during execution.
inline constexpr uint8_t kBaseCycles[256] = {
    7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // $0_
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // $1_
    6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // $2_
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // $3_
    6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // $4_
    2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // $5_
    6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // $6_
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // $7_
    3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // $8_
    2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // $9_
    2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // $A_
    2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // $B_
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // $C_
    2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,  // $D_
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // $E_
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // $F_
};

// Interrupt vectors in bank 0: the native set, and the emulation set at the 6502's addresses
// (IRQ and BRK share $FFFE there).
constexpr uint16_t kVectorCopNative = 0xFFE4;
constexpr uint16_t kVectorBrkNative = 0xFFE6;
constexpr uint16_t kVectorNmiNative = 0xFFEA;
constexpr uint16_t kVectorIrqNative = 0xFFEE;
constexpr uint16_t kVectorCopEmulation = 0xFFF4;
constexpr uint16_t kVectorNmiEmulation = 0xFFFA;
constexpr uint16_t kVectorReset = 0xFFFC;
constexpr uint16_t kVectorIrqEmulation = 0xFFFE;
// Same address as the emulation IRQ vector; the stacked P tells the two apart, with bit 4 set by
// BRK and clear for an IRQ.
constexpr uint16_t kVectorBrkEmulation = 0xFFFE;

// The instructions over one bus. Bus supplies six static functions:
//   uint8_t read8(Cpu816 *, uint32_t address24);
//   uint8_t fetch8(Cpu816 *, uint32_t address24);  // read8 of an operand byte at K:PC
//   bool fetch16(Cpu816 *, uint32_t address24, uint16_t *out);  // false: two fetch8
//   void write8(Cpu816 *, uint32_t address24, uint8_t value);
//   bool read16(Cpu816 *, uint32_t lo, uint32_t hi, uint16_t *out);   // false: two byte reads
//   bool write16(Cpu816 *, uint32_t lo, uint32_t hi, uint16_t value, bool reversed);
template <class Bus>
struct Exec {
  // ---------------------------------------------------------------------------------------------
  // Bus helpers

  static KX_INLINE uint8_t rd(Cpu816 *c, uint32_t a) { return Bus::read8(c, a); }
  static KX_INLINE void wr(Cpu816 *c, uint32_t a, uint8_t v) { Bus::write8(c, a, v); }

  // A 16-bit data operand, pointer or vector: one word access when the bus answers it, otherwise
  // the low byte and then the high byte.
  static KX_INLINE uint16_t rdWord(Cpu816 *c, uint32_t lo, uint32_t hi) {
    // v is written only when the bus accepts the word access.
    uint16_t v;
    if (Bus::read16(c, lo, hi, &v)) return v;
    // The fallback reads the low address first, then the high one.
    uint8_t l = rd(c, lo);
    uint8_t h = rd(c, hi);
    return (uint16_t)(l | (h << 8));
  }

  // A 16-bit store; read-modify-write stores put the high byte on the bus first.
  static KX_INLINE void wrWord(Cpu816 *c, uint32_t lo, uint32_t hi, uint16_t v, bool reversed) {
    // When write16 declines, the bytes go out in the order the flag selects: high first for
    // read-modify-write, low first otherwise.
    if (Bus::write16(c, lo, hi, v, reversed)) return;
    if (reversed) {
      wr(c, hi, (uint8_t)(v >> 8));
      wr(c, lo, (uint8_t)v);
    } else {
      wr(c, lo, (uint8_t)v);
      wr(c, hi, (uint8_t)(v >> 8));
    }
  }

  // K:PC as a 24-bit address; for example, K = $7E and PC = $8000 give $7E8000.
  static KX_INLINE uint32_t pcAddr(const Cpu816 *c) { return ((uint32_t)c->K << 16) | c->PC; }

  // PC is 16 bits, so fetching past $FFFF wraps to $0000 of the same bank; K never changes here.
  static KX_INLINE uint8_t fetch(Cpu816 *c) {
    uint8_t v = Bus::fetch8(c, pcAddr(c));
    c->PC++;
    return v;
  }

  // Two operand bytes; a bus that answers them at once has made both reads, in order.
  static KX_INLINE uint16_t fetch16(Cpu816 *c) {
    uint16_t v;
    // Either way PC ends two bytes on. In the fallback each fetch wraps within the bank, so PC =
    // $FFFF reads K:$FFFF and then K:$0000.
    if (Bus::fetch16(c, pcAddr(c), &v)) {
      c->PC += 2;
      return v;
    }
    uint8_t l = fetch(c);
    uint8_t h = fetch(c);
    return (uint16_t)(l | (h << 8));
  }

  // The stack lives in bank 0; in emulation mode the console keeps S in page 1 after every push
  // and every pull.
  static KX_INLINE void push8(Cpu816 *c, uint8_t v) {
    // Writes at S, then decrements. In emulation with S = $0100, the byte goes to $000100 and S
    // becomes $00FF, which the page-1 rule turns into $01FF.
    wr(c, c->S, v);
    c->S--;
    if (c->e) c->S = (uint16_t)(0x0100 | (c->S & 0xFF));
  }

  // Increments before reading, mirroring push8. In emulation with S = $01FF, S becomes $0200, is
  // forced to $0100, and the byte is read from there.
  static KX_INLINE uint8_t pull8(Cpu816 *c) {
    c->S++;
    if (c->e) c->S = (uint16_t)(0x0100 | (c->S & 0xFF));
    return rd(c, c->S);
  }

  static KX_INLINE void push16(Cpu816 *c, uint16_t v) {
    // High byte first, so the low byte ends at the lower address and pull16 reads it back first.
    push8(c, (uint8_t)(v >> 8));
    push8(c, (uint8_t)v);
  }

  static KX_INLINE uint16_t pull16(Cpu816 *c) {
    uint8_t l = pull8(c);
    uint8_t h = pull8(c);
    return (uint16_t)(l | (h << 8));
  }

  // The instructions the 65816 added (JSL, RTL, JSR (a,X), PEA, PEI, PER, PHD, PLD, PLB) move S
  // through all of bank 0 while they run, even in emulation mode: their bytes may land below $0100
  // or above $01FF, and only when the instruction ends is S put back into page 1.
  static KX_INLINE void pushWide8(Cpu816 *c, uint8_t v) {
    // No page-1 rule is applied per byte: in emulation with S = $0100, a JSL writes $0100, $00FF
    // and $00FE, and endWideStack then turns S = $00FD into $01FD.
    wr(c, c->S, v);
    c->S--;
  }

  static KX_INLINE uint8_t pullWide8(Cpu816 *c) {
    c->S++;
    return rd(c, c->S);
  }

  static KX_INLINE void pushWide16(Cpu816 *c, uint16_t v) {
    pushWide8(c, (uint8_t)(v >> 8));
    pushWide8(c, (uint8_t)v);
  }

  static KX_INLINE uint16_t pullWide16(Cpu816 *c) {
    uint8_t l = pullWide8(c);
    uint8_t h = pullWide8(c);
    return (uint16_t)(l | (h << 8));
  }

  // Call once, at the end of each instruction that used the wide pushes or pulls.
  static KX_INLINE void endWideStack(Cpu816 *c) {
    if (c->e) c->S = (uint16_t)(0x0100 | (c->S & 0xFF));
  }

  // ---------------------------------------------------------------------------------------------
  // Flags

  static KX_INLINE uint8_t getFlags(const Cpu816 *c) {
    // Bit layout from bit 7 down is n v m x d i z c. In emulation, bits 5 and 4 read as 1 because
    // m and x are held at 1 there.
    return (uint8_t)((c->n << 7) | (c->v << 6) | (c->m << 5) | (c->x << 4) | (c->d << 3) |
                     (c->i << 2) | (c->z << 1) | c->c);
  }

  static KX_INLINE void setFlags(Cpu816 *c, uint8_t p) {
    c->n = (p >> 7) & 1;
    c->v = (p >> 6) & 1;
    c->m = (p >> 5) & 1;
    c->x = (p >> 4) & 1;
    c->d = (p >> 3) & 1;
    c->i = (p >> 2) & 1;
    c->z = (p >> 1) & 1;
    c->c = p & 1;
    // PLP and RTI load P through this function too, so the same width rules apply to them.
    if (c->e) {
      // Emulation mode has 8-bit registers and its stack in page 1, whatever P says.
      c->S = (uint16_t)(0x0100 | (c->S & 0xFF));
      c->m = 1;
      c->x = 1;
      c->X &= 0xFF;
      c->Y &= 0xFF;
    } else if (c->x) {
      c->X &= 0xFF;
      c->Y &= 0xFF;
    }
  }


  template <bool W>
  static KX_INLINE void setNZ(Cpu816 *c, uint32_t v) {
    if constexpr (W) {
      c->n = (uint8_t)((v >> 15) & 1);
      c->z = (uint16_t)v == 0;
    } else {
      c->n = (uint8_t)((v >> 7) & 1);
      c->z = (uint8_t)v == 0;
    }
  }

  template <bool W>
  static KX_INLINE void setA(Cpu816 *c, uint32_t v) {
    // The narrow form keeps A's hidden high byte; for example, A = $12FF with v = $34 gives $1234.
    if constexpr (W)
      c->A = (uint16_t)v;
    else
      c->A = (uint16_t)((c->A & 0xFF00) | (v & 0xFF));
  }

  // ---------------------------------------------------------------------------------------------
  // Effective addresses. `mask` gives the second byte's address: (lo + 1) & mask, 0xFFFF for the
  // bank-0 modes (direct page, stack relative), 0xFFFFFF where a 16-bit operand carries into the
  // next bank.

  struct Ea {
    // lo is already a full 24-bit address; mask only decides where the following byte lies.
    uint32_t lo;
    uint32_t mask;
  };

  static constexpr uint32_t kBank0 = 0xFFFF;
  static constexpr uint32_t kLong = 0xFFFFFF;

  // For example, a direct-page word at $00FFFF takes its high byte from $000000, while an absolute
  // word at $12FFFF takes it from $130000.
  static KX_INLINE uint32_t hiOf(Ea ea) { return (ea.lo + 1) & ea.mask; }

  // Every direct-page operand costs one more cycle while D's low byte is not 0.
  static KX_INLINE uint8_t dpOperand(Cpu816 *c) {
    uint8_t off = fetch(c);
    // For example, D = $0101 adds a cycle and D = $0100 does not.
    if (c->D & 0xFF) c->cycles++;
    return off;
  }

  // In emulation mode with D's low byte 0 the direct page is a 6502 zero page: an index or the
  // second byte of a pointer wraps within its 256 bytes. Otherwise the sum carries into the next
  // page (within bank 0).
  static KX_INLINE bool dpPaged(const Cpu816 *c) { return c->e && !(c->D & 0xFF); }

  // With paging, e = 1, D = $0000, operand $FF and X = $05 give $0004. In native mode with D =
  // $0100 the same operand and X give $0204. The 16-bit truncation wraps larger sums within bank
  // 0.
  static KX_INLINE uint16_t dpAt(const Cpu816 *c, uint32_t offset) {
    if (dpPaged(c)) return (uint16_t)(c->D | (offset & 0xFF));
    return (uint16_t)(c->D + offset);
  }

  // Plain D + operand with no page wrap. The following byte of a 16-bit access lies at the next
  // bank-0 address, even in emulation mode.
  static KX_INLINE uint16_t dpBase(Cpu816 *c) { return (uint16_t)(c->D + dpOperand(c)); }

  static KX_INLINE Ea eaDp(Cpu816 *c) { return {dpBase(c), kBank0}; }
  // The whole index sum goes to dpAt, so in native mode a 16-bit X can reach well past the page.
  static KX_INLINE Ea eaDpX(Cpu816 *c) { return {dpAt(c, (uint32_t)dpOperand(c) + c->X), kBank0}; }
  static KX_INLINE Ea eaDpY(Cpu816 *c) { return {dpAt(c, (uint32_t)dpOperand(c) + c->Y), kBank0}; }

  // DB placed in bits 16 to 23.
  static KX_INLINE uint32_t dbBase(const Cpu816 *c) { return (uint32_t)c->DB << 16; }

  // kLong lets the second byte of a word at DB:$FFFF come from the next bank.
  static KX_INLINE Ea eaAbs(Cpu816 *c) { return {dbBase(c) + fetch16(c), kLong}; }

  // Reading forms pay a cycle for a page crossing of base + index, and always with 16-bit indexes.
  template <bool READ>
  static KX_INLINE Ea indexed(Cpu816 *c, uint16_t base, uint16_t index) {
    // Write and read-modify-write forms pass READ = false and never add this cycle.
    if constexpr (READ) {
      // With x = 1, the cycle is paid only when the page changes, as when base $10F0 + $20 = $1110
      // changes the high byte; with x = 0 it is always paid.
      if (!c->x || ((base ^ (base + index)) & 0xFF00)) c->cycles++;
    }
    // The sum is masked to 24 bits, so DB:$FFFF + 1 moves into the next bank and $FFFFFF + 1 wraps
    // to $000000.
    return {(dbBase(c) + base + index) & kLong, kLong};
  }

  template <bool READ>
  static KX_INLINE Ea eaAbsX(Cpu816 *c) {
    uint16_t base = fetch16(c);
    return indexed<READ>(c, base, c->X);
  }
  template <bool READ>
  static KX_INLINE Ea eaAbsY(Cpu816 *c) {
    uint16_t base = fetch16(c);
    return indexed<READ>(c, base, c->Y);
  }

  // Operand order is offset low, offset high, then bank.
  static KX_INLINE Ea eaLong(Cpu816 *c) {
    uint16_t off = fetch16(c);
    uint8_t bank = fetch(c);
    return {((uint32_t)bank << 16) | off, kLong};
  }
  static KX_INLINE Ea eaLongX(Cpu816 *c) {
    Ea ea = eaLong(c);
    // X is added across all 24 bits, so the bank can carry; long forms never pay a page-crossing
    // cycle.
    return {(ea.lo + c->X) & kLong, kLong};
  }

  static KX_INLINE uint16_t dpPointer(Cpu816 *c, uint16_t at) {
    // The second pointer byte comes from at + 1 in bank 0 with no page wrap, so at = $00FF reads
    // $00FF and $0100.
    return rdWord(c, at, (uint16_t)(at + 1));
  }

  // The pointer of (d) and (d),Y: its second byte stays in the page where the direct page does.
  static KX_INLINE uint16_t dpPagedPointer(Cpu816 *c, uint8_t off) {
    // With e = 1 and D's low byte 0, operand $FF reads the pointer from D|$FF and D|$00; otherwise
    // it reads from D + $FF and D + $100.
    return rdWord(c, dpAt(c, off), dpAt(c, (uint32_t)off + 1));
  }

  static KX_INLINE Ea eaDpInd(Cpu816 *c) {
    uint16_t ptr = dpPagedPointer(c, dpOperand(c));
    // The pointer is a 16-bit offset into the data bank DB.
    return {dbBase(c) + ptr, kLong};
  }
  // (d,X) in emulation mode takes the pointer's second byte from the page of its first byte, also
  // when D's low byte is not 0 and the first byte's address was not wrapped.
  static KX_INLINE Ea eaDpIndX(Cpu816 *c) {
    uint16_t at = dpAt(c, (uint32_t)dpOperand(c) + c->X);
    // For example, with e = 1, D = $0010 and operand + X = $EF, at is $00FF and the second byte
    // comes from $0000 rather than $0100; native mode simply reads at + 1.
    uint16_t next = c->e ? (uint16_t)((at & 0xFF00) | ((at + 1) & 0xFF)) : (uint16_t)(at + 1);
    return {dbBase(c) + rdWord(c, at, next), kLong};
  }
  template <bool READ>
  static KX_INLINE Ea eaDpIndY(Cpu816 *c) {
    // The pointer from the direct page becomes the base of an indexed access, so reads of
    // DB:pointer + Y pay the page-crossing cycle as abs,Y does.
    uint16_t ptr = dpPagedPointer(c, dpOperand(c));
    return indexed<READ>(c, ptr, c->Y);
  }
  static KX_INLINE Ea eaDpIndLong(Cpu816 *c) {
    // The three pointer bytes (offset low, offset high, bank) come from D + operand onward in bank
    // 0, without the emulation page wrap.
    uint16_t at = dpBase(c);
    uint16_t ptr = dpPointer(c, at);
    uint8_t bank = rd(c, (uint16_t)(at + 2));
    return {((uint32_t)bank << 16) | ptr, kLong};
  }
  static KX_INLINE Ea eaDpIndLongY(Cpu816 *c) {
    Ea ea = eaDpIndLong(c);
    // Y is added over all 24 bits, so the carry can change the pointer's bank.
    return {(ea.lo + c->Y) & kLong, kLong};
  }
  static KX_INLINE Ea eaSr(Cpu816 *c) {
    uint8_t off = fetch(c);
    // Stack-relative addresses are S + operand in bank 0, with no page-1 rule; S = $01FF with
    // operand $03 gives $0202.
    return {(uint16_t)(c->S + off), kBank0};
  }
  static KX_INLINE Ea eaSrIndY(Cpu816 *c) {
    // The pointer comes from bank 0 at S + operand, then DB:pointer + Y is formed over 24 bits,
    // with no page-crossing cycle.
    uint16_t at = (uint16_t)(c->S + fetch(c));
    uint16_t ptr = dpPointer(c, at);
    return {(dbBase(c) + ptr + c->Y) & kLong, kLong};
  }

  // ---------------------------------------------------------------------------------------------
  // Arithmetic

  template <bool W>
  static KX_INLINE void adc(Cpu816 *c, uint32_t v) {
    // A is taken at the operation's width; when W is false, v is already a byte.
    const uint32_t a = W ? c->A : (c->A & 0xFF);
    const uint32_t sign = W ? 0x8000 : 0x80;
    int32_t r;
    if (!c->d) {
      // Binary mode: v is set when both inputs share a sign and the result's sign differs, as $7F
      // + $01 gives $80 with v = 1.
      r = (int32_t)(a + v + c->c);
      c->v = ((~(a ^ v) & (v ^ (uint32_t)r)) & sign) != 0;
    } else if constexpr (!W) {
      // Decimal mode works digit by digit. For $19 + $28 the low digits give 9 + 8 = 17, adjusted
      // to ((17 + 6) & $F) + $10 = $17; adding $10 + $20 then gives $47 with no carry.
      r = (int32_t)((a & 0x0F) + (v & 0x0F) + c->c);
      if (r > 0x09) r = ((r + 0x06) & 0x0F) + 0x10;
      r += (int32_t)((a & 0xF0) + (v & 0xF0));
      // Overflow is judged on the sum before the final high-digit adjustment, using the binary
      // sign rule on that intermediate value.
      c->v = ((~(a ^ v) & (v ^ (uint32_t)r)) & sign) != 0;
      // A high digit past 9 gains $60: $99 + $01 with c = 0 reaches $A0 and becomes $100, so c = 1
      // and A's low byte is $00.
      if (r > 0x9F) r += 0x60;
    } else {
      // The 16-bit form carries each digit's adjustment into the next digit in the same way,
      // across four digits.
      r = (int32_t)((a & 0x0F) + (v & 0x0F) + c->c);
      if (r > 0x09) r = ((r + 0x06) & 0x0F) + 0x10;
      r += (int32_t)((a & 0xF0) + (v & 0xF0));
      if (r > 0x9F) r = ((r + 0x60) & 0xFF) + 0x100;
      r += (int32_t)((a & 0xF00) + (v & 0xF00));
      if (r > 0x9FF) r = ((r + 0x600) & 0xFFF) + 0x1000;
      r += (int32_t)((a & 0xF000) + (v & 0xF000));
      c->v = ((~(a ^ v) & (v ^ (uint32_t)r)) & sign) != 0;
      if (r > 0x9FFF) r += 0x6000;
    }
    // Carry is any bit above the width after the adjustments; setA and setNZ then drop it.
    c->c = r > (W ? 0xFFFF : 0xFF);
    setA<W>(c, (uint32_t)r);
    setNZ<W>(c, (uint32_t)r);
  }

  template <bool W>
  static KX_INLINE void sbc(Cpu816 *c, uint32_t v) {
    const uint32_t a = W ? c->A : (c->A & 0xFF);
    // Subtraction adds the one's complement, with c = 1 meaning no borrow: $05 - $03 is $05 + $FC
    // + 1 = $102, so A = $02 and c = 1.
    const uint32_t w = v ^ (W ? 0xFFFF : 0xFF);
    const uint32_t sign = W ? 0x8000 : 0x80;
    int32_t r;
    if (!c->d) {
      r = (int32_t)(a + w + c->c);
      c->v = ((~(a ^ w) & (w ^ (uint32_t)r)) & sign) != 0;
    } else {
      r = (int32_t)((a & 0x0F) + (w & 0x0F) + c->c);
      // Decimal subtraction takes 6 back off a digit that borrowed. For $10 - $01 with c = 1, the
      // low digits give $0 + $E + 1 = $F, which is below $10 and becomes 9; adding $10 + $F0 gives
      // $109, so A = $09 and c = 1.
      if (r < 0x10) r = (r - 0x06 < 0) ? ((r - 0x06) & 0x0F) : ((r - 0x06) & 0x1F);
      r += (int32_t)((a & 0xF0) + (w & 0xF0));
      if constexpr (!W) {
        c->v = ((~(a ^ w) & (w ^ (uint32_t)r)) & sign) != 0;
        // A result with no carry out of the high digit means that digit borrowed, so $60 is taken
        // off it.
        if (r < 0x100) r -= 0x60;
      } else {
        // Each higher digit is corrected the same way whenever its partial sum shows a borrow.
        if (r <= 0xFF) r = (r < 0x60) ? ((r - 0x60) & 0xFF) : ((r - 0x60) & 0x1FF);
        r += (int32_t)((a & 0xF00) + (w & 0xF00));
        if (r <= 0xFFF) r = (r < 0x600) ? ((r - 0x600) & 0xFFF) : ((r - 0x600) & 0x1FFF);
        r += (int32_t)((a & 0xF000) + (w & 0xF000));
        c->v = ((~(a ^ w) & (w ^ (uint32_t)r)) & sign) != 0;
        if (r < 0x10000) r -= 0x6000;
      }
    }
    // As in binary mode, c = 1 means no borrow.
    c->c = r > (W ? 0xFFFF : 0xFF);
    setA<W>(c, (uint32_t)r);
    setNZ<W>(c, (uint32_t)r);
  }

  template <bool W>
  static KX_INLINE void compare(Cpu816 *c, uint32_t reg, uint32_t v) {
    // Only the register is narrowed, since an 8-bit read already yields a byte.
    if constexpr (!W) reg &= 0xFF;
    // c is the unsigned test reg >= v, while n and z come from the wrapped difference: 8-bit $10
    // against $20 gives c = 0 and $F0, so n = 1 and z = 0.
    c->c = reg >= v;
    setNZ<W>(c, reg - v);
  }

  enum AluOp { kOra, kAnd, kEor, kAdc, kLda, kCmp, kSbc, kBit, kLdx, kLdy, kCpx, kCpy };

  template <AluOp OP, bool W>
  static KX_INLINE void aluApply(Cpu816 *c, uint32_t v) {
    if constexpr (OP == kOra) {
      // OR, AND and EOR combine all of A, but the narrow setA keeps the high byte, so only the low
      // byte changes.
      uint32_t r = c->A | v;
      setA<W>(c, r);
      setNZ<W>(c, r);
    } else if constexpr (OP == kAnd) {
      uint32_t r = c->A & v;
      setA<W>(c, r);
      setNZ<W>(c, r);
    } else if constexpr (OP == kEor) {
      uint32_t r = c->A ^ v;
      setA<W>(c, r);
      setNZ<W>(c, r);
    } else if constexpr (OP == kAdc) {
      adc<W>(c, v);
    } else if constexpr (OP == kSbc) {
      sbc<W>(c, v);
    } else if constexpr (OP == kLda) {
      setA<W>(c, v);
      setNZ<W>(c, v);
    } else if constexpr (OP == kCmp) {
      compare<W>(c, c->A, v);
    } else if constexpr (OP == kBit) {
      // BIT takes n and v from the operand's top two bits, not from the result; only z depends on
      // A.
      c->z = ((c->A & v) & (W ? 0xFFFF : 0xFF)) == 0;
      c->n = (uint8_t)((v >> (W ? 15 : 7)) & 1);
      c->v = (uint8_t)((v >> (W ? 14 : 6)) & 1);
    } else if constexpr (OP == kLdx) {
      // Loaded at width x, so an 8-bit load clears X's high byte.
      c->X = (uint16_t)v;
      setNZ<W>(c, v);
    } else if constexpr (OP == kLdy) {
      c->Y = (uint16_t)v;
      setNZ<W>(c, v);
    } else if constexpr (OP == kCpx) {
      compare<W>(c, c->X, v);
    } else if constexpr (OP == kCpy) {
      compare<W>(c, c->Y, v);
    }
  }

  // The index loads and compares take their width from x; every other AluOp follows m.
  static constexpr bool indexWidth(AluOp op) {
    return op == kLdx || op == kLdy || op == kCpx || op == kCpy;
  }

  // A 16-bit data operand costs one more cycle.
  template <AluOp OP>
  static KX_INLINE void aluMem(Cpu816 *c, Ea ea) {
    const bool narrow = indexWidth(OP) ? c->x : c->m;
    if (narrow) {
      aluApply<OP, false>(c, rd(c, ea.lo));
    } else {
      // For example, LDA $10 with m = 0 costs one extra cycle and reads a word from $10 and $11 of
      // bank 0 (with D = 0).
      c->cycles++;
      aluApply<OP, true>(c, rdWord(c, ea.lo, hiOf(ea)));
    }
  }

  template <AluOp OP>
  static KX_INLINE void aluImm(Cpu816 *c) {
    const bool narrow = indexWidth(OP) ? c->x : c->m;
    if (narrow) {
      aluApply<OP, false>(c, fetch(c));
    } else {
      c->cycles++;
      // The wide immediate goes through rdWord at K:PC and K:(PC + 1), wrapping within the bank,
      // so it uses the read callbacks rather than fetch8 or fetch16.
      uint16_t v = rdWord(c, pcAddr(c), ((uint32_t)c->K << 16) | (uint16_t)(c->PC + 1));
      c->PC += 2;
      aluApply<OP, true>(c, v);
    }
  }

  // BIT # changes only z, and reads its immediate bytes one at a time.
  static KX_INLINE void bitImm(Cpu816 *c) {
    // n and v keep their values, unlike in the memory forms of BIT.
    if (c->m) {
      c->z = ((c->A & fetch(c)) & 0xFF) == 0;
    } else {
      c->cycles++;
      uint16_t v = fetch16(c);
      c->z = (c->A & v) == 0;
    }
  }

  enum StoreReg { kStA, kStX, kStY, kStZ };

  template <StoreReg R>
  static KX_INLINE void store(Cpu816 *c, Ea ea) {
    // STX and STY follow x; STA and STZ follow m.
    const bool narrow = (R == kStX || R == kStY) ? c->x : c->m;
    // STZ writes zeros at the same width.
    const uint16_t v = R == kStA ? c->A : R == kStX ? c->X : R == kStY ? c->Y : 0;
    if (narrow) {
      wr(c, ea.lo, (uint8_t)v);
    } else {
      c->cycles++;
      // Plain stores write the low byte first.
      wrWord(c, ea.lo, hiOf(ea), v, false);
    }
  }

  enum RmwOp { kAsl, kLsr, kRol, kRor, kInc, kDec, kTsb, kTrb };

  template <RmwOp OP, bool W>
  static KX_INLINE uint32_t rmwApply(Cpu816 *c, uint32_t v) {
    const uint32_t top = W ? 0x8000 : 0x80;
    const uint32_t mask = W ? 0xFFFF : 0xFF;
    uint32_t r;
    if constexpr (OP == kAsl) {
      // ASL moves the old top bit into c and LSR moves the old bit 0, so LSR's result always has n
      // = 0.
      c->c = (v & top) != 0;
      r = (v << 1) & mask;
    } else if constexpr (OP == kLsr) {
      c->c = v & 1;
      r = v >> 1;
    } else if constexpr (OP == kRol) {
      // ROL and ROR read the old c before overwriting it, so the rotate takes in the carry from
      // before the instruction.
      r = ((v << 1) | c->c) & mask;
      c->c = (v & top) != 0;
    } else if constexpr (OP == kRor) {
      r = (v >> 1) | (c->c ? top : 0);
      c->c = v & 1;
    } else if constexpr (OP == kInc) {
      r = (v + 1) & mask;
    } else if constexpr (OP == kDec) {
      r = (v - 1) & mask;
    } else if constexpr (OP == kTsb) {
      // TSB and TRB set only z, from the bits A and memory share, and return before setNZ, so n
      // keeps its value.
      c->z = (v & c->A & mask) == 0;
      return v | (c->A & mask);
    } else {
      c->z = (v & c->A & mask) == 0;
      // TRB clears every memory bit that is set in A's low width bits.
      return v & ~(uint32_t)c->A & mask;
    }
    setNZ<W>(c, r);
    return r;
  }

  // Memory forms: a 16-bit read-modify-write costs two more cycles and stores high byte first.
  template <RmwOp OP>
  static KX_INLINE void rmwMem(Cpu816 *c, Ea ea) {
    // The 8-bit form is one read and one write of the same address.
    if (c->m) {
      uint8_t v = rd(c, ea.lo);
      wr(c, ea.lo, (uint8_t)rmwApply<OP, false>(c, v));
    } else {
      c->cycles += 2;
      // hiOf is computed once, so the read and the write use the same pair of addresses.
      uint32_t hi = hiOf(ea);
      uint16_t v = rdWord(c, ea.lo, hi);
      wrWord(c, ea.lo, hi, (uint16_t)rmwApply<OP, true>(c, v), true);
    }
  }

  template <RmwOp OP>
  static KX_INLINE void rmwA(Cpu816 *c) {
    // With m = 1, only A's low byte is shifted or stepped; the high byte stays.
    if (c->m)
      setA<false>(c, rmwApply<OP, false>(c, c->A & 0xFF));
    else
      c->A = (uint16_t)rmwApply<OP, true>(c, c->A);
  }

  // Index increments and decrements follow x.
  static KX_INLINE uint16_t stepIndex(Cpu816 *c, uint16_t reg, int delta) {
    // With x = 1, X = $00FF + 1 gives $00 and z = 1; with x = 0, X = $FFFF + 1 gives $0000.
    uint16_t r = (uint16_t)(reg + delta);
    if (c->x) {
      r &= 0xFF;
      setNZ<false>(c, r);
    } else {
      setNZ<true>(c, r);
    }
    return r;
  }

  // Transfers into X or Y store 8 bits with x = 1.
  static KX_INLINE uint16_t toIndex(Cpu816 *c, uint16_t v) {
    // Width follows x alone: TAX with x = 1 and m = 0 takes A's low byte, and TSX takes S's low
    // byte.
    if (c->x) {
      v &= 0xFF;
      setNZ<false>(c, v);
    } else {
      setNZ<true>(c, v);
    }
    return v;
  }

  // Transfers into A keep A's high byte with m = 1.
  static KX_INLINE void toA(Cpu816 *c, uint16_t v) {
    // With m = 1, TXA copies X's low byte and keeps A's high byte, whatever x is.
    if (c->m) {
      setA<false>(c, v);
      setNZ<false>(c, v);
    } else {
      c->A = v;
      setNZ<true>(c, v);
    }
  }

  // REP and SEP change only the named flags; the width rules of setFlags follow.
  static KX_INLINE void repSep(Cpu816 *c, uint8_t mask, uint8_t value) {
    // value is 0 for REP and 1 for SEP; each set bit of the operand selects one flag.
    if (mask & 0x80) c->n = value;
    if (mask & 0x40) c->v = value;
    if (mask & 0x20) c->m = value;
    if (mask & 0x10) c->x = value;
    if (mask & 0x08) c->d = value;
    if (mask & 0x04) c->i = value;
    if (mask & 0x02) c->z = value;
    if (mask & 0x01) c->c = value;
    // In emulation, REP #$30 therefore leaves m and x at 1.
    if (c->e) {
      c->m = 1;
      c->x = 1;
      c->S = (uint16_t)(0x0100 | (c->S & 0xFF));
    }
    // A SEP that sets x in native mode drops the high bytes of X and Y.
    if (c->x) {
      c->X &= 0xFF;
      c->Y &= 0xFF;
    }
  }

  static KX_INLINE void branch(Cpu816 *c, bool taken) {
    // The offset counts from the byte after the operand, and PC wraps within the bank, so K never
    // changes.
    int8_t rel = (int8_t)fetch(c);
    if (taken) {
      c->PC = (uint16_t)(c->PC + rel);
      // A taken branch adds one cycle; no further cycle for a page crossing is charged here.
      c->cycles++;
    }
  }

  static KX_INLINE void pushReg(Cpu816 *c, uint16_t v, bool narrow) {
    // narrow is m for PHA and x for PHX and PHY; the wide form pushes the high byte first and
    // costs one more cycle.
    if (narrow) {
      push8(c, (uint8_t)v);
    } else {
      c->cycles++;
      push16(c, v);
    }
  }

  static KX_INLINE uint16_t pullIndex(Cpu816 *c) {
    // The 8-bit pull sets n and z from the byte and returns it with a zero high byte.
    if (c->x) {
      uint8_t v = pull8(c);
      setNZ<false>(c, v);
      return v;
    }
    c->cycles++;
    uint16_t v = pull16(c);
    setNZ<true>(c, v);
    return v;
  }

  // ---------------------------------------------------------------------------------------------
  // Interrupts

  static void enterVector(Cpu816 *c, uint16_t vector, uint8_t pushedP) {
    // The PC pushed is the resume address: the next instruction for a hardware interrupt, or the
    // byte after the signature for BRK and COP.
    if (!c->e) {
      // The native frame carries the program bank, one more push and one more cycle.
      push8(c, c->K);
      c->cycles++;
    }
    push16(c, c->PC);
    push8(c, pushedP);
    // Entry masks IRQs and leaves decimal mode before the handler's first instruction.
    c->i = 1;
    c->d = 0;
    c->K = 0;
    // The vector's two bytes are read in bank 0, low first unless the word callback answers.
    c->PC = rdWord(c, vector, (uint16_t)(vector + 1));
  }

  // A hardware interrupt in emulation mode stacks three bytes (no program bank), goes through the
  // 6502's vectors, and stacks P with the break bit clear so that the shared IRQ/BRK handler can
  // tell the two apart; the frame driver enters handlers the same way.
  static void takeInterrupt(Cpu816 *c, bool nmi) {
    // (getFlags | $20) & ~$10 sets bit 5 and clears bit 4; for example, P = $34 is pushed as $24.
    if (c->e)
      enterVector(c, nmi ? kVectorNmiEmulation : kVectorIrqEmulation,
                  (uint8_t)((getFlags(c) | 0x20) & ~0x10));
    else
      enterVector(c, nmi ? kVectorNmiNative : kVectorIrqNative, getFlags(c));
  }

  static void opBrk(Cpu816 *c) {
    // PC is already past the opcode, so the opcode's own address is PC - 1.
    const uint16_t at = (uint16_t)(c->PC - 1);
    // Reports are counted across all cores and stop after kMaxBrkReports.
    if (c->brk_hook_enabled && s_brk_reports < kMaxBrkReports) {
      s_brk_reports++;
      fprintf(stderr,
              "[brk] architectural BRK at $%02X:%04X (m=%d x=%d e=%d sp=$%04X) -- vectoring; a "
              "guest that reaches BRK is off the rails\n",
              c->K, at, c->m, c->x, c->e, c->S);
    }
    fetch(c);  // signature byte
    // The pushed return address is the opcode address + 2, past the signature; in emulation, P
    // goes out with bit 4 set.
    if (c->e)
      enterVector(c, kVectorBrkEmulation, (uint8_t)(getFlags(c) | 0x10));
    else
      enterVector(c, kVectorBrkNative, getFlags(c));
  }

  static void opRti(Cpu816 *c) {
    // P is pulled first and applied through setFlags, so in emulation m and x stay 1 and S stays
    // in page 1 before PC is pulled.
    setFlags(c, pull8(c));
    c->PC = pull16(c);
    // A native frame has K above PC, so it is four bytes long and costs one more cycle.
    if (!c->e) {
      c->K = pull8(c);
      c->cycles++;
    }
  }

  static void opXce(Cpu816 *c) {
    // XCE swaps the carry with e; entering emulation (c was 1) forces 8-bit widths, page-1 S and
    // truncated X and Y.
    uint8_t t = c->c;
    c->c = c->e;
    c->e = t;
    // Leaving emulation changes nothing else: m and x stay 1, and S keeps its page-1 value until
    // the program changes it.
    if (c->e) {
      c->m = 1;
      c->x = 1;
      c->S = (uint16_t)(0x0100 | (c->S & 0xFF));
      c->X &= 0xFF;
      c->Y &= 0xFF;
    }
  }

  // A rule kept for this title's program, not 65C816 behaviour: PEA with the operand $C2AE also
  // clears Y (all 16 bits) before it pushes. It lives here, named, so that it stays visible; no
  // other operand and no other instruction does anything of the kind.
  static constexpr uint16_t kTitlePeaOperandClearingY = 0xC2AE;
  static KX_INLINE void titleQuirkPeaClearsY(Cpu816 *c, uint16_t operand) {
    if (operand == kTitlePeaOperandClearingY) c->Y = 0;
  }

  template <bool INCREMENT>
  static KX_INLINE void blockMove(Cpu816 *c) {
    // MVN and MVP take the destination bank first, then the source bank; DB is left at the
    // destination bank.
    uint8_t dst = fetch(c);
    uint8_t src = fetch(c);
    c->DB = dst;
    // One byte is moved per step, from src:X to dst:Y.
    uint8_t v = rd(c, ((uint32_t)src << 16) | c->X);
    wr(c, ((uint32_t)dst << 16) | c->Y, v);
    if constexpr (INCREMENT) {
      c->X++;
      c->Y++;
    } else {
      c->X--;
      c->Y--;
    }
    if (c->x) {
      c->X &= 0xFF;
      c->Y &= 0xFF;
    }
    uint16_t before = c->A;
    c->A--;
    // A holds the bytes left minus one, so A = 2 moves three bytes and the move ends with A =
    // $FFFF. Stepping back over the three-byte instruction makes each byte a separate step, so
    // interrupts can be taken between bytes.
    if (before != 0) c->PC -= 3;  // the same instruction runs again for the next byte
  }

  // ---------------------------------------------------------------------------------------------
  // One instruction

  // Every instruction once, as STEP(opcode, statements): the core's switch and an owner's table of
  // one function per instruction are both made from this list, so the two cannot drift apart.
#define KX_ALU_GROUP(STEP, BASE, OP)                  \
  STEP(BASE + 0x01, aluMem<OP>(c, eaDpIndX(c)))       \
  STEP(BASE + 0x03, aluMem<OP>(c, eaSr(c)))           \
  STEP(BASE + 0x05, aluMem<OP>(c, eaDp(c)))           \
  STEP(BASE + 0x07, aluMem<OP>(c, eaDpIndLong(c)))    \
  STEP(BASE + 0x09, aluImm<OP>(c))                    \
  STEP(BASE + 0x0D, aluMem<OP>(c, eaAbs(c)))          \
  STEP(BASE + 0x0F, aluMem<OP>(c, eaLong(c)))         \
  STEP(BASE + 0x11, aluMem<OP>(c, eaDpIndY<true>(c))) \
  STEP(BASE + 0x12, aluMem<OP>(c, eaDpInd(c)))        \
  STEP(BASE + 0x13, aluMem<OP>(c, eaSrIndY(c)))       \
  STEP(BASE + 0x15, aluMem<OP>(c, eaDpX(c)))          \
  STEP(BASE + 0x17, aluMem<OP>(c, eaDpIndLongY(c)))   \
  STEP(BASE + 0x19, aluMem<OP>(c, eaAbsY<true>(c)))   \
  STEP(BASE + 0x1D, aluMem<OP>(c, eaAbsX<true>(c)))   \
  STEP(BASE + 0x1F, aluMem<OP>(c, eaLongX(c)))

// The offsets $06, $0A, $0E, $16 and $1E are direct page, accumulator, absolute, dp,X and abs,X;
// abs,X uses the write form of indexing, so it pays no page-crossing cycle.
#define KX_RMW_GROUP(STEP, BASE, OP)         \
  STEP(BASE + 0x06, rmwMem<OP>(c, eaDp(c)))  \
  STEP(BASE + 0x0A, rmwA<OP>(c))             \
  STEP(BASE + 0x0E, rmwMem<OP>(c, eaAbs(c))) \
  STEP(BASE + 0x16, rmwMem<OP>(c, eaDpX(c))) \
  STEP(BASE + 0x1E, rmwMem<OP>(c, eaAbsX<false>(c)))

// JSR, JSR (a,X) and JSL push the address of the instruction's last byte, and RTS and RTL add one
// to it. XBA sets n and z from the new low byte, and TCS and TXS set no flags. TSC, TCD, TDC and
// PLD set n and z at 16 bits, PLB at 8 bits. WAI and STP only set their bytes; the step's pending
// test then does the waiting.
#define KX_816_OPS(STEP)                                                                            \
  KX_ALU_GROUP(STEP, 0x00, kOra)                                                                    \
  KX_ALU_GROUP(STEP, 0x20, kAnd)                                                                    \
  KX_ALU_GROUP(STEP, 0x40, kEor)                                                                    \
  KX_ALU_GROUP(STEP, 0x60, kAdc)                                                                    \
  KX_ALU_GROUP(STEP, 0xA0, kLda)                                                                    \
  KX_ALU_GROUP(STEP, 0xC0, kCmp)                                                                    \
  KX_ALU_GROUP(STEP, 0xE0, kSbc)                                                                    \
                                                                                                    \
  /* STA shares the group's addressing modes; $89 is BIT #. */                                      \
  STEP(0x81, store<kStA>(c, eaDpIndX(c)))                                                           \
  STEP(0x83, store<kStA>(c, eaSr(c)))                                                               \
  STEP(0x85, store<kStA>(c, eaDp(c)))                                                               \
  STEP(0x87, store<kStA>(c, eaDpIndLong(c)))                                                        \
  STEP(0x89, bitImm(c))                                                                             \
  STEP(0x8D, store<kStA>(c, eaAbs(c)))                                                              \
  STEP(0x8F, store<kStA>(c, eaLong(c)))                                                             \
  STEP(0x91, store<kStA>(c, eaDpIndY<false>(c)))                                                    \
  STEP(0x92, store<kStA>(c, eaDpInd(c)))                                                            \
  STEP(0x93, store<kStA>(c, eaSrIndY(c)))                                                           \
  STEP(0x95, store<kStA>(c, eaDpX(c)))                                                              \
  STEP(0x97, store<kStA>(c, eaDpIndLongY(c)))                                                       \
  STEP(0x99, store<kStA>(c, eaAbsY<false>(c)))                                                      \
  STEP(0x9D, store<kStA>(c, eaAbsX<false>(c)))                                                      \
  STEP(0x9F, store<kStA>(c, eaLongX(c)))                                                            \
                                                                                                    \
  KX_RMW_GROUP(STEP, 0x00, kAsl)                                                                    \
  KX_RMW_GROUP(STEP, 0x20, kRol)                                                                    \
  KX_RMW_GROUP(STEP, 0x40, kLsr)                                                                    \
  KX_RMW_GROUP(STEP, 0x60, kRor)                                                                    \
  STEP(0xC6, rmwMem<kDec>(c, eaDp(c)))                                                              \
  STEP(0xCE, rmwMem<kDec>(c, eaAbs(c)))                                                             \
  STEP(0xD6, rmwMem<kDec>(c, eaDpX(c)))                                                             \
  STEP(0xDE, rmwMem<kDec>(c, eaAbsX<false>(c)))                                                     \
  STEP(0x3A, rmwA<kDec>(c))                                                                         \
  STEP(0xE6, rmwMem<kInc>(c, eaDp(c)))                                                              \
  STEP(0xEE, rmwMem<kInc>(c, eaAbs(c)))                                                             \
  STEP(0xF6, rmwMem<kInc>(c, eaDpX(c)))                                                             \
  STEP(0xFE, rmwMem<kInc>(c, eaAbsX<false>(c)))                                                     \
  STEP(0x1A, rmwA<kInc>(c))                                                                         \
  STEP(0x04, rmwMem<kTsb>(c, eaDp(c)))                                                              \
  STEP(0x0C, rmwMem<kTsb>(c, eaAbs(c)))                                                             \
  STEP(0x14, rmwMem<kTrb>(c, eaDp(c)))                                                              \
  STEP(0x1C, rmwMem<kTrb>(c, eaAbs(c)))                                                             \
                                                                                                    \
  STEP(0x24, aluMem<kBit>(c, eaDp(c)))                                                              \
  STEP(0x2C, aluMem<kBit>(c, eaAbs(c)))                                                             \
  STEP(0x34, aluMem<kBit>(c, eaDpX(c)))                                                             \
  STEP(0x3C, aluMem<kBit>(c, eaAbsX<true>(c)))                                                      \
                                                                                                    \
  STEP(0xA0, aluImm<kLdy>(c))                                                                       \
  STEP(0xA4, aluMem<kLdy>(c, eaDp(c)))                                                              \
  STEP(0xAC, aluMem<kLdy>(c, eaAbs(c)))                                                             \
  STEP(0xB4, aluMem<kLdy>(c, eaDpX(c)))                                                             \
  STEP(0xBC, aluMem<kLdy>(c, eaAbsX<true>(c)))                                                      \
  STEP(0xA2, aluImm<kLdx>(c))                                                                       \
  STEP(0xA6, aluMem<kLdx>(c, eaDp(c)))                                                              \
  STEP(0xAE, aluMem<kLdx>(c, eaAbs(c)))                                                             \
  STEP(0xB6, aluMem<kLdx>(c, eaDpY(c)))                                                             \
  STEP(0xBE, aluMem<kLdx>(c, eaAbsY<true>(c)))                                                      \
  STEP(0xC0, aluImm<kCpy>(c))                                                                       \
  STEP(0xC4, aluMem<kCpy>(c, eaDp(c)))                                                              \
  STEP(0xCC, aluMem<kCpy>(c, eaAbs(c)))                                                             \
  STEP(0xE0, aluImm<kCpx>(c))                                                                       \
  STEP(0xE4, aluMem<kCpx>(c, eaDp(c)))                                                              \
  STEP(0xEC, aluMem<kCpx>(c, eaAbs(c)))                                                             \
                                                                                                    \
  STEP(0x84, store<kStY>(c, eaDp(c)))                                                               \
  STEP(0x8C, store<kStY>(c, eaAbs(c)))                                                              \
  STEP(0x94, store<kStY>(c, eaDpX(c)))                                                              \
  STEP(0x86, store<kStX>(c, eaDp(c)))                                                               \
  STEP(0x8E, store<kStX>(c, eaAbs(c)))                                                              \
  STEP(0x96, store<kStX>(c, eaDpY(c)))                                                              \
  STEP(0x64, store<kStZ>(c, eaDp(c)))                                                               \
  STEP(0x74, store<kStZ>(c, eaDpX(c)))                                                              \
  STEP(0x9C, store<kStZ>(c, eaAbs(c)))                                                              \
  STEP(0x9E, store<kStZ>(c, eaAbsX<false>(c)))                                                      \
                                                                                                    \
  /* Branches and jumps */                                                                          \
  STEP(0x10, branch(c, !c->n))                                                                      \
  STEP(0x30, branch(c, c->n))                                                                       \
  STEP(0x50, branch(c, !c->v))                                                                      \
  STEP(0x70, branch(c, c->v))                                                                       \
  STEP(0x90, branch(c, !c->c))                                                                      \
  STEP(0xB0, branch(c, c->c))                                                                       \
  STEP(0xD0, branch(c, !c->z))                                                                      \
  STEP(0xF0, branch(c, c->z))                                                                       \
  STEP(0x80, /* BRA: no taken cycle beyond its base */                                              \
    int8_t rel = (int8_t)fetch(c);                                                                  \
    c->PC = (uint16_t)(c->PC + rel);)                                                               \
  STEP(0x82, /* BRL */                                                                              \
    uint16_t rel = fetch16(c);                                                                      \
    c->PC = (uint16_t)(c->PC + rel);)                                                               \
  STEP(0x4C, c->PC = fetch16(c))                                                                    \
  STEP(0x5C, /* JML long */                                                                         \
    uint16_t off = fetch16(c);                                                                      \
    c->K = fetch(c);                                                                                \
    c->PC = off;)                                                                                   \
  STEP(0x6C, /* JMP (a): the pointer is in bank 0 */                                                \
    uint16_t a = fetch16(c);                                                                        \
    c->PC = rdWord(c, a, (uint16_t)(a + 1));)                                                       \
  STEP(0x7C, /* JMP (a,X): the pointer is in the program bank */                                    \
    uint16_t a = (uint16_t)(fetch16(c) + c->X);                                                     \
    uint32_t k = (uint32_t)c->K << 16;                                                              \
    c->PC = rdWord(c, k | a, k | (uint16_t)(a + 1));)                                               \
  STEP(0xDC, /* JML [a]: the pointer is in bank 0 */                                                \
    uint16_t a = fetch16(c);                                                                        \
    uint16_t off = rdWord(c, a, (uint16_t)(a + 1));                                                 \
    c->K = rd(c, (uint16_t)(a + 2));                                                                \
    c->PC = off;)                                                                                   \
  STEP(0x20, /* JSR a: pushes the address of its own last byte */                                   \
    uint16_t target = fetch16(c);                                                                   \
    push16(c, (uint16_t)(c->PC - 1));                                                               \
    c->PC = target;)                                                                                \
  STEP(0x22, /* JSL long */                                                                         \
    uint16_t target = fetch16(c);                                                                   \
    pushWide8(c, c->K);                                                                             \
    uint8_t bank = fetch(c);                                                                        \
    pushWide16(c, (uint16_t)(c->PC - 1));                                                           \
    endWideStack(c);                                                                                \
    c->K = bank;                                                                                    \
    c->PC = target;)                                                                                \
  STEP(0xFC, /* JSR (a,X): the pointer is in the program bank */                                    \
    uint8_t lo = fetch(c);                                                                          \
    pushWide16(c, c->PC);                                                                           \
    uint8_t hi = fetch(c);                                                                          \
    uint16_t a = (uint16_t)((lo | (hi << 8)) + c->X);                                               \
    uint32_t k = (uint32_t)c->K << 16;                                                              \
    c->PC = rdWord(c, k | a, k | (uint16_t)(a + 1));                                                \
    endWideStack(c);)                                                                               \
  STEP(0x60, c->PC = (uint16_t)(pull16(c) + 1))                                                     \
  STEP(0x6B, /* RTL */                                                                              \
    uint16_t pc = pullWide16(c);                                                                    \
    c->K = pullWide8(c);                                                                            \
    endWideStack(c);                                                                                \
    c->PC = (uint16_t)(pc + 1);)                                                                    \
  STEP(0x40, opRti(c))                                                                              \
  STEP(0x00, opBrk(c))                                                                              \
  STEP(0x02, /* COP */                                                                              \
    fetch(c);                                                                                       \
    enterVector(c, c->e ? kVectorCopEmulation : kVectorCopNative, getFlags(c));)                    \
                                                                                                    \
  /* Stack */                                                                                       \
  STEP(0x08, push8(c, getFlags(c)))                                                                 \
  STEP(0x28, setFlags(c, pull8(c)))                                                                 \
  STEP(0x48, pushReg(c, c->A, c->m))                                                                \
  STEP(0x68,                                                                                        \
    if (c->m) {                                                                                     \
      uint8_t v = pull8(c);                                                                         \
      setA<false>(c, v);                                                                            \
      setNZ<false>(c, v);                                                                           \
    } else {                                                                                        \
      c->cycles++;                                                                                  \
      c->A = pull16(c);                                                                             \
      setNZ<true>(c, c->A);                                                                         \
    })                                                                                              \
  STEP(0xDA, pushReg(c, c->X, c->x))                                                                \
  STEP(0xFA, c->X = pullIndex(c))                                                                   \
  STEP(0x5A, pushReg(c, c->Y, c->x))                                                                \
  STEP(0x7A, c->Y = pullIndex(c))                                                                   \
  STEP(0x8B, push8(c, c->DB))                                                                       \
  STEP(0xAB,                                                                                        \
    c->DB = pullWide8(c);                                                                           \
    endWideStack(c);                                                                                \
    setNZ<false>(c, c->DB);)                                                                        \
  STEP(0x0B,                                                                                        \
    pushWide16(c, c->D);                                                                            \
    endWideStack(c);)                                                                               \
  STEP(0x2B,                                                                                        \
    c->D = pullWide16(c);                                                                           \
    endWideStack(c);                                                                                \
    setNZ<true>(c, c->D);)                                                                          \
  STEP(0x4B, push8(c, c->K))                                                                        \
  STEP(0xF4, /* PEA */                                                                              \
    uint16_t v = fetch16(c);                                                                        \
    titleQuirkPeaClearsY(c, v);                                                                     \
    pushWide16(c, v);                                                                               \
    endWideStack(c);)                                                                               \
  STEP(0xD4, /* PEI: its pointer never wraps within the direct page */                              \
    uint16_t at = dpBase(c);                                                                        \
    pushWide16(c, dpPointer(c, at));                                                                \
    endWideStack(c);)                                                                               \
  STEP(0x62, /* PER */                                                                              \
    uint16_t rel = fetch16(c);                                                                      \
    pushWide16(c, (uint16_t)(c->PC + rel));                                                         \
    endWideStack(c);)                                                                               \
                                                                                                    \
  /* Transfers */                                                                                   \
  STEP(0xAA, c->X = toIndex(c, c->A))                                                               \
  STEP(0xA8, c->Y = toIndex(c, c->A))                                                               \
  STEP(0xBA, c->X = toIndex(c, c->S))                                                               \
  STEP(0x9B, c->Y = toIndex(c, c->X))                                                               \
  STEP(0xBB, c->X = toIndex(c, c->Y))                                                               \
  STEP(0x8A, toA(c, c->X))                                                                          \
  STEP(0x98, toA(c, c->Y))                                                                          \
  /* The console keeps S in page 1 in emulation mode, so only the low byte is transferred there. */ \
  STEP(0x9A, c->S = c->e ? (uint16_t)(0x0100 | (c->X & 0xFF)) : c->X)                               \
  STEP(0x1B, c->S = c->e ? (uint16_t)(0x0100 | (c->A & 0xFF)) : c->A)                               \
  STEP(0x3B,                                                                                        \
    c->A = c->S;                                                                                    \
    setNZ<true>(c, c->A);)                                                                          \
  STEP(0x5B,                                                                                        \
    c->D = c->A;                                                                                    \
    setNZ<true>(c, c->D);)                                                                          \
  STEP(0x7B,                                                                                        \
    c->A = c->D;                                                                                    \
    setNZ<true>(c, c->A);)                                                                          \
  STEP(0xEB,                                                                                        \
    c->A = (uint16_t)((c->A >> 8) | (c->A << 8));                                                   \
    setNZ<false>(c, c->A);)                                                                         \
                                                                                                    \
  /* Index steps */                                                                                 \
  STEP(0xE8, c->X = stepIndex(c, c->X, 1))                                                          \
  STEP(0xCA, c->X = stepIndex(c, c->X, -1))                                                         \
  STEP(0xC8, c->Y = stepIndex(c, c->Y, 1))                                                          \
  STEP(0x88, c->Y = stepIndex(c, c->Y, -1))                                                         \
                                                                                                    \
  /* Flags */                                                                                       \
  STEP(0x18, c->c = 0)                                                                              \
  STEP(0x38, c->c = 1)                                                                              \
  STEP(0x58, c->i = 0)                                                                              \
  STEP(0x78, c->i = 1)                                                                              \
  STEP(0xB8, c->v = 0)                                                                              \
  STEP(0xD8, c->d = 0)                                                                              \
  STEP(0xF8, c->d = 1)                                                                              \
  STEP(0xC2, repSep(c, fetch(c), 0))                                                                \
  STEP(0xE2, repSep(c, fetch(c), 1))                                                                \
  STEP(0xFB, opXce(c))                                                                              \
                                                                                                    \
  /* Block moves, waits and the rest */                                                             \
  STEP(0x54, blockMove<true>(c))                                                                    \
  STEP(0x44, blockMove<false>(c))                                                                   \
  STEP(0xCB, c->waiting = 1)                                                                        \
  STEP(0xDB, c->stopped = 1)                                                                        \
  STEP(0x42, fetch(c)) /* WDM skips its operand byte */                                             \
  STEP(0xEA, )

  // The switch has no default, so an opcode with no case here adds nothing beyond its base cycles.
  static KX_INLINE void execute(Cpu816 *c, uint8_t op) {
    switch (op) {
#define KX_CASE(OPCODE, ...) \
  case OPCODE: {             \
    __VA_ARGS__;             \
  } break;
      KX_816_OPS(KX_CASE)
#undef KX_CASE
    }
  }

  // The instruction whose opcode byte was just fetched from K:PC, without the profilers, as one
  // function per opcode: a short instruction then saves and restores only what it uses itself,
  // where one function holding every case pays for the costliest case on each call.
  typedef int StepFn(Cpu816 *c);
  // Built at compile time from captureless lambdas. Each entry repeats executeFetched's
  // bookkeeping without profiling, so it expects PC still on the opcode and makes no interrupt,
  // wait or stop test of its own. Slots with no case in the list stay null.
  static constexpr std::array<StepFn *, 256> stepTable() {
    std::array<StepFn *, 256> table{};
#define KX_STEP(OPCODE, ...)             \
  table[OPCODE] = [](Cpu816 *c) -> int { \
    const uint32_t at = pcAddr(c);       \
    c->PC++;                             \
    g_interp816_cur_pc = at;             \
    c->cycles = kBaseCycles[OPCODE];     \
    {                                    \
      __VA_ARGS__;                       \
    }                                    \
    return countStep(at, c->cycles);     \
  };
    KX_816_OPS(KX_STEP)
#undef KX_STEP
    return table;
  }

#undef KX_816_OPS
#undef KX_ALU_GROUP
#undef KX_RMW_GROUP

  // Used by both the core's step and the table entries, so every bus feeds the same totals; at >>
  // 8 of a 24-bit address is at most $FFFF.
  static KX_INLINE int countStep(uint32_t at, uint8_t cyc) {
    s_insns++;
    s_cycles += cyc;
    PageCounters &page = s_pages[at >> 8];
    page.insns++;
    // Two plain adds: packed into one vector add they would take more instructions than they save.
    asm("" : "+m"(page.insns));
    page.cycles += cyc;
    return cyc;
  }
};

}  // namespace interp816_detail
