// runtime/recomp_template.h: the pieces every compiled routine is made of. The translator writes
// each routine as a short sequence of calls to these inline helpers: the header and prologue, the
// accounting at each basic block, effective addresses, the instruction kinds, calls, tail jumps,
// the continuation into the interpreter, the return resolution and RTI. Compiled code runs on the
// shared CpuState and reaches the machine only through the guest bus, the call stack and the
// bridge's entries declared here.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/program_module.h"
#include "runtime/recomp_hw.h"
#include "runtime/recomp_stack.h"

#define RECOMP_INLINE inline __attribute__((always_inline))

// The routine's view of how it was entered: entry S, the caller's return-frame size and the
// return target that caller expects (-1 for none).
struct RecompFrame {
  uint16_t S0;
  uint8_t h0;
  int32_t E;
};

// ---- header, prologue, blocks ----

// Pushes the routine's frame and tests the deadline (and, for routines that poll the hardware,
// whether a scheduler run is active). False with *ret set when the routine yields before its
// first instruction, so that the interpreter runs it from its entry.
RECOMP_INLINE bool recomp_header(CpuState *cpu, const char *name, uint32_t entry24, bool sched,
                                 int32_t *ret) {
  g_last_recomp_func = name;
  RecompStackPush(name);
  cpu_dbg_funcname(name);
  if (interp_bridge_lle_master_deadline_reached(cpu) || (sched && interp_bridge_in_lle_scheduler())) {
    RecompStackPopYield();
    *ret = interp_bridge_lle_yield_unwind(cpu, entry24);
    return false;
  }
  return true;
}

RECOMP_INLINE RecompFrame recomp_prologue(CpuState *cpu) {
  RecompFrame f{cpu->S, cpu->host_return_valid, -1};
  if (cpu_take_tailcall_return_context(&f.S0, &f.h0)) cpu->host_return_valid = f.h0;
  if (f.h0 == 2 || f.h0 == 3) {
    uint8_t lo = cpu_read8(cpu, 0, (uint16_t)(f.S0 + 1));
    uint8_t hi = cpu_read8(cpu, 0, (uint16_t)(f.S0 + 2));
    uint8_t bank = f.h0 == 3 ? cpu_read8(cpu, 0, (uint16_t)(f.S0 + 3)) : cpu->PB;
    f.E = (int32_t)(((uint32_t)bank << 16) | (uint16_t)(((hi << 8) | lo) + 1));
  }
  // A push refused at a full stack recorded nothing: the top frame is the caller's, keep its S.
  if (g_recomp_stack_top > 0 && g_recomp_stack_refused == 0) g_cpu_entry_s[g_recomp_stack_top - 1] = f.S0;
  return f;
}

// Master clocks per CPU cycle of compiled code: 6 in FastROM banks with MEMSEL set, else 8.
RECOMP_INLINE uint32_t recomp_clock_rate(const CpuState *cpu) {
  return (g_memsel && cpu->PB >= 0x80) ? 6 : 8;
}

// Block start: watchdog, deadline, then the whole block's fixed cost. False with *ret set when
// the routine yields here: nothing of the block has run, so the interpreter resumes at it.
RECOMP_INLINE bool recomp_block(CpuState *cpu, uint16_t address, uint32_t cycles, int32_t *ret) {
  WatchdogCheck();
  if (interp_bridge_lle_master_deadline_reached(cpu)) {
    RecompStackPopYield();
    *ret = interp_bridge_lle_yield_unwind(cpu, ((uint32_t)cpu->PB << 16) | address);
    return false;
  }
  cpu->cycles += cycles;
  cpu->block_master_clock = cpu->master_clock;
  cpu->master_clock += (uint64_t)cycles * recomp_clock_rate(cpu);
  return true;
}

// One cycle that depends on run-time values (direct page off a page boundary, a taken branch, an
// indexed read crossing a page with 8-bit indexes).
RECOMP_INLINE void recomp_extra(CpuState *cpu) {
  cpu->cycles++;
  cpu->master_clock += recomp_clock_rate(cpu);
}

// Debug builds check that the widths assumed at translation hold at run time.
#ifndef NDEBUG
#define RECOMP_ASSUME(cpu, M, X)                                                                     \
  do {                                                                                               \
    if ((cpu)->m != (M) || (cpu)->x != (X)) {                                                        \
      fprintf(stderr, "[recomp] %s: widths m=%d x=%d at run time, translated for m=%d x=%d\n",       \
              g_last_recomp_func ? g_last_recomp_func : "?", (cpu)->m, (cpu)->x, (M), (X));          \
      abort();                                                                                       \
    }                                                                                                \
  } while (0)
#else
#define RECOMP_ASSUME(cpu, M, X) ((void)0)
#endif

// ---- bus ----

RECOMP_INLINE uint8_t recomp_rd8(CpuState *cpu, uint32_t a) {
  return cpu_read8(cpu, (uint8_t)(a >> 16), (uint16_t)a);
}
RECOMP_INLINE uint16_t recomp_rd16(CpuState *cpu, uint32_t a) {
  return cpu_read16(cpu, (uint8_t)(a >> 16), (uint16_t)a);
}
RECOMP_INLINE void recomp_wr8(CpuState *cpu, uint32_t a, uint8_t v) {
  cpu_write8(cpu, (uint8_t)(a >> 16), (uint16_t)a, v);
}
RECOMP_INLINE void recomp_wr16(CpuState *cpu, uint32_t a, uint16_t v) {
  cpu_write16(cpu, (uint8_t)(a >> 16), (uint16_t)a, v);
}

// ---- effective addresses (bank in bits 16-23) ----

RECOMP_INLINE uint32_t recomp_ea_abs(CpuState *cpu, uint16_t a) { return ((uint32_t)cpu->DB << 16) | a; }
RECOMP_INLINE uint32_t recomp_ea_abs_indexed(CpuState *cpu, uint16_t a, uint16_t index, bool pageExtra) {
  if (pageExtra && cpu->x && ((a ^ (uint16_t)(a + index)) & 0xFF00)) recomp_extra(cpu);
  return (((uint32_t)cpu->DB << 16) + a + index) & 0xFFFFFF;
}
RECOMP_INLINE uint32_t recomp_ea_long_x(CpuState *cpu, uint32_t a24) { return (a24 + cpu->X) & 0xFFFFFF; }
RECOMP_INLINE uint16_t recomp_dp(CpuState *cpu, uint8_t offset) {
  if (cpu->D & 0xFF) recomp_extra(cpu);
  return (uint16_t)(cpu->D + offset);
}
RECOMP_INLINE uint32_t recomp_ea_dp(CpuState *cpu, uint8_t offset) { return recomp_dp(cpu, offset); }
RECOMP_INLINE uint32_t recomp_ea_dp_indexed(CpuState *cpu, uint8_t offset, uint16_t index) {
  return (uint16_t)(recomp_dp(cpu, offset) + index);
}
RECOMP_INLINE uint32_t recomp_ea_dp_ind(CpuState *cpu, uint8_t offset) {
  uint16_t p = recomp_rd16(cpu, recomp_dp(cpu, offset));
  return ((uint32_t)cpu->DB << 16) | p;
}
RECOMP_INLINE uint32_t recomp_ea_dp_x_ind(CpuState *cpu, uint8_t offset) {
  uint16_t at = (uint16_t)(recomp_dp(cpu, offset) + cpu->X);
  return ((uint32_t)cpu->DB << 16) | recomp_rd16(cpu, at);
}
RECOMP_INLINE uint32_t recomp_ea_dp_ind_y(CpuState *cpu, uint8_t offset, bool pageExtra) {
  uint16_t p = recomp_rd16(cpu, recomp_dp(cpu, offset));
  if (pageExtra && cpu->x && ((p ^ (uint16_t)(p + cpu->Y)) & 0xFF00)) recomp_extra(cpu);
  return (((uint32_t)cpu->DB << 16) + p + cpu->Y) & 0xFFFFFF;
}
RECOMP_INLINE uint32_t recomp_dp_long_pointer(CpuState *cpu, uint16_t at) {
  uint16_t lo = recomp_rd16(cpu, at);
  uint8_t bank = recomp_rd8(cpu, (uint16_t)(at + 2));
  return ((uint32_t)bank << 16) | lo;
}
RECOMP_INLINE uint32_t recomp_ea_dp_ind_long(CpuState *cpu, uint8_t offset) {
  return recomp_dp_long_pointer(cpu, recomp_dp(cpu, offset));
}
RECOMP_INLINE uint32_t recomp_ea_dp_ind_long_y(CpuState *cpu, uint8_t offset) {
  return (recomp_dp_long_pointer(cpu, recomp_dp(cpu, offset)) + cpu->Y) & 0xFFFFFF;
}
RECOMP_INLINE uint32_t recomp_ea_stack(CpuState *cpu, uint8_t offset) { return (uint16_t)(cpu->S + offset); }
RECOMP_INLINE uint32_t recomp_ea_stack_ind_y(CpuState *cpu, uint8_t offset) {
  uint16_t p = recomp_rd16(cpu, (uint16_t)(cpu->S + offset));
  return (((uint32_t)cpu->DB << 16) + p + cpu->Y) & 0xFFFFFF;
}

// ---- flags and registers ----

RECOMP_INLINE void recomp_nz8(CpuState *cpu, uint8_t v) {
  cpu->n = v >> 7;
  cpu->z = v == 0;
}
RECOMP_INLINE void recomp_nz16(CpuState *cpu, uint16_t v) {
  cpu->n = v >> 15;
  cpu->z = v == 0;
}
// Loads, pulls and transfers also leave their n and z in the packed copy.
RECOMP_INLINE void recomp_nz_p(CpuState *cpu) {
  cpu->P = (uint8_t)((cpu->P & 0x7D) | (cpu->n << 7) | (cpu->z << 1));
}
RECOMP_INLINE void recomp_set_x(CpuState *cpu, uint16_t v) { cpu->X = cpu->x ? (v & 0xFF) : v; }
RECOMP_INLINE void recomp_set_y(CpuState *cpu, uint16_t v) { cpu->Y = cpu->x ? (v & 0xFF) : v; }
// The accumulator at the width the translator assumed.
RECOMP_INLINE uint8_t recomp_a8(const CpuState *cpu) { return (uint8_t)cpu->A; }

RECOMP_INLINE void recomp_lda8(CpuState *cpu, uint8_t v) { cpu_write_a_m(cpu, v); recomp_nz8(cpu, v); recomp_nz_p(cpu); }
RECOMP_INLINE void recomp_lda16(CpuState *cpu, uint16_t v) { cpu_write_a_m(cpu, v); recomp_nz16(cpu, v); recomp_nz_p(cpu); }
RECOMP_INLINE void recomp_ldx8(CpuState *cpu, uint8_t v) { recomp_set_x(cpu, v); recomp_nz8(cpu, v); recomp_nz_p(cpu); }
RECOMP_INLINE void recomp_ldx16(CpuState *cpu, uint16_t v) { recomp_set_x(cpu, v); recomp_nz16(cpu, v); recomp_nz_p(cpu); }
RECOMP_INLINE void recomp_ldy8(CpuState *cpu, uint8_t v) { recomp_set_y(cpu, v); recomp_nz8(cpu, v); recomp_nz_p(cpu); }
RECOMP_INLINE void recomp_ldy16(CpuState *cpu, uint16_t v) { recomp_set_y(cpu, v); recomp_nz16(cpu, v); recomp_nz_p(cpu); }

RECOMP_INLINE void recomp_ora8(CpuState *cpu, uint8_t v) { uint8_t r = (uint8_t)cpu->A | v; cpu_write_a_m(cpu, r); recomp_nz8(cpu, r); }
RECOMP_INLINE void recomp_ora16(CpuState *cpu, uint16_t v) { uint16_t r = cpu->A | v; cpu_write_a_m(cpu, r); recomp_nz16(cpu, r); }
RECOMP_INLINE void recomp_and8(CpuState *cpu, uint8_t v) { uint8_t r = (uint8_t)cpu->A & v; cpu_write_a_m(cpu, r); recomp_nz8(cpu, r); }
RECOMP_INLINE void recomp_and16(CpuState *cpu, uint16_t v) { uint16_t r = cpu->A & v; cpu_write_a_m(cpu, r); recomp_nz16(cpu, r); }
RECOMP_INLINE void recomp_eor8(CpuState *cpu, uint8_t v) { uint8_t r = (uint8_t)cpu->A ^ v; cpu_write_a_m(cpu, r); recomp_nz8(cpu, r); }
RECOMP_INLINE void recomp_eor16(CpuState *cpu, uint16_t v) { uint16_t r = cpu->A ^ v; cpu_write_a_m(cpu, r); recomp_nz16(cpu, r); }

RECOMP_INLINE void recomp_cmp8(CpuState *cpu, uint8_t reg, uint8_t v) {
  cpu->c = reg >= v;
  recomp_nz8(cpu, (uint8_t)(reg - v));
}
RECOMP_INLINE void recomp_cmp16(CpuState *cpu, uint16_t reg, uint16_t v) {
  cpu->c = reg >= v;
  recomp_nz16(cpu, (uint16_t)(reg - v));
}
RECOMP_INLINE void recomp_bit8(CpuState *cpu, uint8_t v, bool immediate) {
  cpu->z = ((uint8_t)cpu->A & v) == 0;
  if (!immediate) {
    cpu->n = v >> 7;
    cpu->v = (v >> 6) & 1;
  }
}
RECOMP_INLINE void recomp_bit16(CpuState *cpu, uint16_t v, bool immediate) {
  cpu->z = (cpu->A & v) == 0;
  if (!immediate) {
    cpu->n = v >> 15;
    cpu->v = (v >> 14) & 1;
  }
}

// ADC and SBC: binary, or decimal digit by digit with V taken before the top digit's adjustment.
template <int BITS>
RECOMP_INLINE uint32_t recomp_add(CpuState *cpu, uint32_t a, uint32_t b) {
  constexpr uint32_t top = 1u << (BITS - 1), mask = (1u << BITS) - 1;
  uint32_t r;
  if (!cpu->d) {
    r = a + b + cpu->c;
    cpu->v = ((~(a ^ b) & (a ^ r)) & top) != 0;
    cpu->c = r > mask;
  } else {
    uint32_t carry = cpu->c;
    r = 0;
    for (int shift = 0; shift < BITS; shift += 4) {
      uint32_t digit = ((a >> shift) & 0xF) + ((b >> shift) & 0xF) + carry;
      if (shift == BITS - 4) {
        // Overflow is judged on the binary top digit before it is adjusted.
        uint32_t partial = r | ((digit & 0xF) << shift);
        cpu->v = ((~(a ^ b) & (a ^ partial)) & top) != 0;
      }
      if (digit > 9) digit += 6;
      carry = digit > 0xF;
      r |= (digit & 0xF) << shift;
    }
    cpu->c = carry;
  }
  r &= mask;
  cpu->n = (r & top) != 0;
  cpu->z = r == 0;
  return r;
}
template <int BITS>
RECOMP_INLINE uint32_t recomp_sub(CpuState *cpu, uint32_t a, uint32_t b) {
  constexpr uint32_t top = 1u << (BITS - 1), mask = (1u << BITS) - 1;
  uint32_t r;
  if (!cpu->d) {
    return recomp_add<BITS>(cpu, a, ~b & mask);
  }
  uint32_t nb = ~b & mask;
  uint32_t carry = cpu->c;
  r = 0;
  for (int shift = 0; shift < BITS; shift += 4) {
    int32_t digit = (int32_t)((a >> shift) & 0xF) + (int32_t)((nb >> shift) & 0xF) + (int32_t)carry;
    if (shift == BITS - 4) {
      uint32_t partial = r | (((uint32_t)digit & 0xF) << shift);
      cpu->v = ((~(a ^ nb) & (a ^ partial)) & top) != 0;
    }
    if (digit <= 0xF) digit -= 6;
    carry = digit > 0xF;
    r |= ((uint32_t)digit & 0xF) << shift;
  }
  cpu->c = carry;
  r &= mask;
  cpu->n = (r & top) != 0;
  cpu->z = r == 0;
  return r;
}
RECOMP_INLINE void recomp_adc8(CpuState *cpu, uint8_t v) { cpu_write_a_m(cpu, (uint16_t)recomp_add<8>(cpu, (uint8_t)cpu->A, v)); }
RECOMP_INLINE void recomp_adc16(CpuState *cpu, uint16_t v) { cpu_write_a_m(cpu, (uint16_t)recomp_add<16>(cpu, cpu->A, v)); }
RECOMP_INLINE void recomp_sbc8(CpuState *cpu, uint8_t v) { cpu_write_a_m(cpu, (uint16_t)recomp_sub<8>(cpu, (uint8_t)cpu->A, v)); }
RECOMP_INLINE void recomp_sbc16(CpuState *cpu, uint16_t v) { cpu_write_a_m(cpu, (uint16_t)recomp_sub<16>(cpu, cpu->A, v)); }

// Shifts, rotates, increments and bit tests on a value; the caller stores the result.
template <typename T>
RECOMP_INLINE void recomp_nz(CpuState *cpu, T v) {
  if constexpr (sizeof(T) == 1) recomp_nz8(cpu, v); else recomp_nz16(cpu, v);
}
template <typename T> RECOMP_INLINE T recomp_asl(CpuState *cpu, T v) {
  cpu->c = v >> (sizeof(T) * 8 - 1); T r = (T)(v << 1); recomp_nz(cpu, r); return r;
}
template <typename T> RECOMP_INLINE T recomp_lsr(CpuState *cpu, T v) {
  cpu->c = v & 1; T r = (T)(v >> 1); recomp_nz(cpu, r); return r;
}
template <typename T> RECOMP_INLINE T recomp_rol(CpuState *cpu, T v) {
  T r = (T)((v << 1) | cpu->c); cpu->c = v >> (sizeof(T) * 8 - 1); recomp_nz(cpu, r); return r;
}
template <typename T> RECOMP_INLINE T recomp_ror(CpuState *cpu, T v) {
  T r = (T)((v >> 1) | ((T)cpu->c << (sizeof(T) * 8 - 1))); cpu->c = v & 1; recomp_nz(cpu, r); return r;
}
template <typename T> RECOMP_INLINE T recomp_inc(CpuState *cpu, T v) { T r = (T)(v + 1); recomp_nz(cpu, r); return r; }
template <typename T> RECOMP_INLINE T recomp_dec(CpuState *cpu, T v) { T r = (T)(v - 1); recomp_nz(cpu, r); return r; }
template <typename T> RECOMP_INLINE T recomp_tsb(CpuState *cpu, T v) {
  T a = (T)cpu->A; cpu->z = (a & v) == 0; return (T)(v | a);
}
template <typename T> RECOMP_INLINE T recomp_trb(CpuState *cpu, T v) {
  T a = (T)cpu->A; cpu->z = (a & v) == 0; return (T)(v & ~a);
}

// Register transfers take their width from the flag bytes at run time.
RECOMP_INLINE void recomp_to_a(CpuState *cpu, uint16_t v) {
  cpu_write_a_m(cpu, v);
  if (cpu->m) recomp_nz8(cpu, (uint8_t)v); else recomp_nz16(cpu, v);
  recomp_nz_p(cpu);
}
RECOMP_INLINE void recomp_to_x(CpuState *cpu, uint16_t v) {
  recomp_set_x(cpu, v);
  if (cpu->x) recomp_nz8(cpu, (uint8_t)v); else recomp_nz16(cpu, v);
  recomp_nz_p(cpu);
}
RECOMP_INLINE void recomp_to_y(CpuState *cpu, uint16_t v) {
  recomp_set_y(cpu, v);
  if (cpu->x) recomp_nz8(cpu, (uint8_t)v); else recomp_nz16(cpu, v);
  recomp_nz_p(cpu);
}
RECOMP_INLINE void recomp_tcd(CpuState *cpu) { cpu->D = cpu->A; recomp_nz16(cpu, cpu->D); recomp_nz_p(cpu); }
RECOMP_INLINE void recomp_tdc(CpuState *cpu) { cpu->A = cpu->D; recomp_nz16(cpu, cpu->A); recomp_nz_p(cpu); }
RECOMP_INLINE void recomp_tsc(CpuState *cpu) { cpu->A = cpu->S; recomp_nz16(cpu, cpu->A); recomp_nz_p(cpu); }
RECOMP_INLINE void recomp_xba(CpuState *cpu) {
  cpu->A = (uint16_t)((cpu->A >> 8) | (cpu->A << 8));
  recomp_nz8(cpu, (uint8_t)cpu->A);
}

RECOMP_INLINE void recomp_rep(CpuState *cpu, uint8_t bits) {
  cpu->P = (uint8_t)(cpu_mirrors_to_p(cpu) & ~bits);
  cpu_p_to_mirrors(cpu);
}
RECOMP_INLINE void recomp_sep(CpuState *cpu, uint8_t bits) {
  cpu->P = (uint8_t)(cpu_mirrors_to_p(cpu) | bits);
  cpu_p_to_mirrors(cpu);
}

// ---- stack (bank 0, S never confined to page 1) ----

RECOMP_INLINE void recomp_push8(CpuState *cpu, uint8_t v) {
  cpu_write8(cpu, 0, cpu->S, v);
  cpu->S--;
}
RECOMP_INLINE void recomp_push16(CpuState *cpu, uint16_t v) {
  cpu_write16(cpu, 0, (uint16_t)(cpu->S - 1), v);
  cpu->S -= 2;
}
RECOMP_INLINE uint8_t recomp_pull8(CpuState *cpu) {
  cpu->S++;
  return cpu_read8(cpu, 0, cpu->S);
}
RECOMP_INLINE uint16_t recomp_pull16(CpuState *cpu) {
  uint16_t v = cpu_read16(cpu, 0, (uint16_t)(cpu->S + 1));
  cpu->S += 2;
  return v;
}
RECOMP_INLINE void recomp_php(CpuState *cpu) { recomp_push8(cpu, cpu_mirrors_to_p(cpu)); }
RECOMP_INLINE void recomp_plp(CpuState *cpu) {
  cpu->P = recomp_pull8(cpu);
  cpu_p_to_mirrors(cpu);
}

// ---- block moves ----

// One byte of MVN (step +1) or MVP (step -1); true while bytes remain.
RECOMP_INLINE bool recomp_move_byte(CpuState *cpu, uint8_t dst, uint8_t src, int step) {
  uint8_t v = cpu_read8(cpu, src, cpu->X);
  cpu_write8(cpu, dst, cpu->Y, v);
  cpu->DB = dst;
  recomp_set_x(cpu, (uint16_t)(cpu->X + step));
  recomp_set_y(cpu, (uint16_t)(cpu->Y + step));
  cpu->A--;
  return cpu->A != 0xFFFF;
}

// ---- calls ----

// Variants of a callee by (m << 1) | x; empty slots are null.
struct RecompVariants {
  RecompFunc v[4];
};
RECOMP_INLINE RecompFunc recomp_variant_for(const CpuState *cpu, const RecompVariants &callee) {
  RecompFunc fn = callee.v[((cpu->m & 1) << 1) | (cpu->x & 1)];
  return recomp_variant_refused(fn) ? nullptr : fn;
}

// Pushes the return frame of JSR (w = 2) or JSL (w = 3) and enters the callee: its variant for
// the current widths, or the interpreter. Returns the callee's result; PB is put back after JSL.
RECOMP_INLINE int32_t recomp_call(CpuState *cpu, uint32_t site24, uint16_t lastByte, uint32_t target24,
                                  uint8_t w, const RecompVariants &callee) {
  uint8_t keptPb = cpu->PB;
  if (w == 3) recomp_push8(cpu, cpu->PB);
  recomp_push8(cpu, (uint8_t)(lastByte >> 8));
  recomp_push8(cpu, (uint8_t)lastByte);
  cpu->host_return_valid = w;
  if (w == 3) cpu->PB = (uint8_t)(target24 >> 16);
  RecompFunc fn = recomp_variant_for(cpu, callee);
  int32_t r = fn ? fn(cpu) : interp_tier_run_call_frame(cpu, target24, site24, w, nullptr);
  if (w == 3) cpu->PB = keptPb;
  return r;
}

// JSR (a,X) through a known table of n entries in the program bank.
RECOMP_INLINE int32_t recomp_call_table(CpuState *cpu, uint32_t site24, uint16_t lastByte, uint16_t table,
                                        const uint16_t *entries, const RecompVariants *callees, uint32_t n) {
  recomp_push8(cpu, (uint8_t)(lastByte >> 8));
  recomp_push8(cpu, (uint8_t)lastByte);
  cpu->host_return_valid = 2;
  const uint32_t pb = (uint32_t)cpu->PB << 16;
  if (cpu->X > 2 * n - 1) {
    uint16_t word = cpu_read16(cpu, cpu->PB, (uint16_t)(table + cpu->X));
    return interp_tier_run_call_frame(cpu, pb | word, site24, 2, nullptr);
  }
  uint32_t k = cpu->X >> 1;
  RecompFunc fn = recomp_variant_for(cpu, callees[k]);
  return fn ? fn(cpu) : interp_tier_run_call_frame(cpu, pb | entries[k], site24, 2, nullptr);
}

// A tail jump to another compiled routine: it takes over this routine's entry S, frame size and
// expected return; its result is passed on unchanged after this routine's own frame is popped.
RECOMP_INLINE int32_t recomp_tail(CpuState *cpu, const RecompFrame &f, RecompFunc target) {
  cpu->host_return_valid = f.h0;
  cpu_tailcall_inherit_return_context(f.S0, f.h0);
  int32_t r = target(cpu);
  RecompStackPop();
  return r;
}

// A jump out of the routine to code without a compiled variant: the routine's frame is popped
// first and the interpreter runs the target in its place.
RECOMP_INLINE int32_t recomp_tail_interpreted(CpuState *cpu, const RecompFrame &f, uint32_t target24,
                                              uint32_t site24) {
  RecompStackPop();
  return interp_tier_dispatch_tail(cpu, target24, site24, f.S0, f.h0);
}

// A direct branch or jump out of the routine: the target's variant for the widths known at
// translation, or the interpreter when it has none.
RECOMP_INLINE int32_t recomp_tail_to(CpuState *cpu, const RecompFrame &f, RecompFunc fn, uint32_t target24,
                                     uint32_t site24) {
  return fn && !recomp_variant_refused(fn) ? recomp_tail(cpu, f, fn)
                                           : recomp_tail_interpreted(cpu, f, target24, site24);
}

// JMP (a,X) through a known table: each entry's variant is chosen at run time.
RECOMP_INLINE int32_t recomp_jump_table(CpuState *cpu, const RecompFrame &f, uint32_t site24, uint16_t table,
                                        const uint16_t *entries, const RecompVariants *targets, uint32_t n) {
  const uint32_t pb = (uint32_t)cpu->PB << 16;
  if (cpu->X > 2 * n - 1) {
    uint16_t word = cpu_read16(cpu, cpu->PB, (uint16_t)(table + cpu->X));
    return recomp_tail_interpreted(cpu, f, pb | word, site24);
  }
  uint32_t k = cpu->X >> 1;
  RecompFunc fn = recomp_variant_for(cpu, targets[k]);
  if (fn) return recomp_tail(cpu, f, fn);
  return recomp_tail_interpreted(cpu, f, pb | entries[k], site24);
}

// The interpreter continues the routine at `resume` until the routine's own frame returns.
RECOMP_INLINE int32_t recomp_continue(CpuState *cpu, const RecompFrame &f, uint16_t resume) {
  RecompStackPop();
  uint32_t at = ((uint32_t)cpu->PB << 16) | resume;
  return interp_tier_dispatch_balanced(cpu, at, at, f.S0, f.h0, 1);
}

// The remaining bytes of a block move ran out of time: resume at the move instruction.
RECOMP_INLINE int32_t recomp_yield_at(CpuState *cpu, uint16_t address) {
  RecompStackPopYield();
  return interp_bridge_lle_yield_unwind(cpu, ((uint32_t)cpu->PB << 16) | address);
}

// ---- returns ----

// The questions the return rules ask of the call stack, the bridge and the dispatch table, in the
// order the rules ask them; tests answer them with their own table.
struct RecompReturnQueries {
  int (*ancestorSkip)(uint16_t sBeforePull);
  int (*targetsOwner)(uint16_t sBefore, uint16_t sAfter);
  int (*pairedBounce)(void);
  int (*hasEntry)(CpuState *cpu, uint32_t target24);
};

// What a return does, by the first of the ten rules that applies.
enum RecompReturnAction : uint8_t {
  kReturnNormal,         // pop, 0: back to the caller that expected this return
  kReturnSkip,           // pop, the ancestor skip count
  kReturnDispatch,       // pop, cpu_dispatch_pc_from
  kReturnRewritten,      // pop, interp_tier_dispatch_rewritten_return
  kReturnPopped,         // pop, interp_tier_dispatch_popped_return
  kReturnYield,          // pop for a yield, unwind to the interpreter run that owns the frames
};

struct RecompReturnDecision {
  uint8_t rule;  // 1..10
  RecompReturnAction action;
  int skip;
};

// t = S before the pull, S1 = S after it, T = the pulled target.
RECOMP_INLINE RecompReturnDecision recomp_return_rule(CpuState *cpu, const RecompFrame &f, uint8_t w, uint16_t t,
                                                      uint16_t S1, uint32_t T, const RecompReturnQueries &q) {
  auto above = [](uint16_t a, uint16_t b) { return (int16_t)(a - b) > 0; };
  if (f.h0 == w && t == f.S0) {
    if ((int32_t)T == f.E) return {1, kReturnNormal, 0};
    return {1, q.hasEntry(cpu, T) ? kReturnDispatch : kReturnRewritten, 0};
  }
  if (t == f.S0) return {2, kReturnDispatch, 0};
  int k = q.ancestorSkip(t);
  if (k >= 0) return {3, kReturnSkip, k};
  if (f.h0 == w && (int32_t)T == f.E && above(t, f.S0)) return {4, kReturnNormal, 0};
  if (q.targetsOwner(t, S1)) return {5, kReturnYield, 0};
  if (q.pairedBounce()) return {6, kReturnRewritten, 0};
  if (above(t, f.S0)) return {7, kReturnDispatch, 0};
  if (above(S1, f.S0)) return {8, kReturnRewritten, 0};
  if (q.hasEntry(cpu, T)) return {9, kReturnDispatch, 0};
  return {10, kReturnPopped, 0};
}

inline constexpr RecompReturnQueries kRecompReturnQueries = {
    cpu_resolve_ancestor_skip, interp_bridge_return_targets_owner, interp_bridge_has_direct_paired_bounce,
    cpu_dispatch_has_entry};

// RTS (w = 2) or RTL (w = 3) at site, resolved by the ten return rules.
RECOMP_INLINE int32_t recomp_return(CpuState *cpu, const RecompFrame &f, uint16_t site, uint8_t w) {
  const uint16_t t = cpu->S;
  const uint32_t site24 = ((uint32_t)cpu->PB << 16) | site;
  uint8_t lo = cpu_read8(cpu, 0, (uint16_t)(t + 1));
  uint8_t hi = cpu_read8(cpu, 0, (uint16_t)(t + 2));
  uint8_t bank = w == 3 ? cpu_read8(cpu, 0, (uint16_t)(t + 3)) : cpu->PB;
  cpu->S = (uint16_t)(t + w);
  const uint32_t T = ((uint32_t)bank << 16) | (uint16_t)(((hi << 8) | lo) + 1);
  const RecompReturnDecision d = recomp_return_rule(cpu, f, w, t, cpu->S, T, kRecompReturnQueries);
  if (d.action == kReturnYield) {
    RecompStackPopYield();
    return interp_bridge_lle_yield_unwind(cpu, T);
  }
  RecompStackPop();
  switch (d.action) {
    case kReturnNormal: return 0;
    case kReturnSkip: return d.skip;
    case kReturnDispatch: return cpu_dispatch_pc_from(cpu, T, (uint16_t)(f.S0 + w), site24);
    case kReturnRewritten: return interp_tier_dispatch_rewritten_return(cpu, T, site24);
    default: return interp_tier_dispatch_popped_return(cpu, T, site24, (uint16_t)(f.S0 + w));
  }
}

// RTI: P pulled and unpacked, the rest of the interrupt frame dropped unread.
RECOMP_INLINE int32_t recomp_rti(CpuState *cpu) {
  cpu->P = recomp_pull8(cpu);
  cpu_p_to_mirrors(cpu);
  cpu->S = (uint16_t)(cpu->S + (cpu->e ? 2 : 3));
  RecompStackPop();
  return 0;
}

// The void alias: the variant for the current widths, else the interpreter; a non-local result
// cannot pass through a caller that takes none, so it ends the process.
RECOMP_INLINE void recomp_void_alias(CpuState *cpu, const char *alias, uint32_t entry24,
                                     const RecompVariants &variants) {
  RecompFunc fn = recomp_variant_for(cpu, variants);
  int32_t r = fn ? fn(cpu) : interp_tier_dispatch(cpu, entry24);
  if (r != 0) {
    fprintf(stderr, "[recomp] non-local-return SKIP_%d leaked past void alias %s\n", r, alias);
    abort();
  }
}
