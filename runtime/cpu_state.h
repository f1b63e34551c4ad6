// runtime/cpu_state.h: the one register file that compiled routines and the interpreter bridge
// both run on, and the flag helpers that every generated bank file carries inline.
#pragma once
#include <cstddef>
#include <cstdint>

// The flag bytes are the status; P is only a packed copy that may lag behind them. Compiled code
// packs P before SEP/REP change it as a whole and unpacks it after SEP, REP, PLP and RTI.
struct CpuState {
  uint16_t A;  // with m = 1 only the low byte is the accumulator; the high byte is kept
  uint16_t X;  // high byte 0 while x = 1
  uint16_t Y;
  uint16_t S;
  uint16_t D;
  uint8_t DB;
  uint8_t PB;
  uint8_t host_return_valid;  // return frame pushed by the caller: 2 (JSR), 3 (JSL), 0 none
  uint8_t P;                  // n v m x d i z c, bit 7 to bit 0
  uint8_t m, x, e, n, v, z, c, i, d;
  uint8_t open_bus;  // the last byte that crossed the data bus
  uint8_t *ram;      // the 128 KiB work RAM: bank $7E at 0, $7F at 0x10000
  uint64_t cycles;             // CPU cycles executed by compiled code
  uint64_t master_clock;       // the time the CPU has reached, in master clocks
  uint64_t block_master_clock; // master_clock at the start of the current basic block
};
// The rollback residue stores this record as it lies in memory.
static_assert(sizeof(CpuState) == 56, "CpuState is saved raw in the rollback residue");
static_assert(offsetof(CpuState, S) == 6 && offsetof(CpuState, DB) == 10 &&
                  offsetof(CpuState, host_return_valid) == 12 && offsetof(CpuState, P) == 13,
              "CpuState register offsets are part of the residue layout");
static_assert(offsetof(CpuState, m) == 14 && offsetof(CpuState, d) == 22 &&
                  offsetof(CpuState, open_bus) == 23,
              "CpuState flag offsets are part of the residue layout");
static_assert(offsetof(CpuState, ram) == 24 && offsetof(CpuState, cycles) == 32 &&
                  offsetof(CpuState, master_clock) == 40 &&
                  offsetof(CpuState, block_master_clock) == 48,
              "CpuState clock offsets are part of the residue layout");

extern CpuState g_cpu;
// Bit 0 of the last value written to MEMSEL ($420D) through the guest bus: the FastROM switch
// that compiled code reads for its block cost.
extern uint8_t g_memsel;

// Sets the initial register values (S = $01FF, P = $34, m = x = e = i = 1, the rest 0) and the
// work-RAM pointer; touches nothing else.
CpuState *cpu_state_init(CpuState *cpu, uint8_t *ram);

// Compiled routines call this with their name on entry; it does nothing.
void cpu_dbg_funcname(const char *name);

// Packs the flag bytes into P (any non-zero byte counts as set; e is not part of P).
inline uint8_t cpu_mirrors_to_p(CpuState *cpu) {
  uint8_t p = static_cast<uint8_t>((cpu->n ? 0x80 : 0) | (cpu->v ? 0x40 : 0) | (cpu->m ? 0x20 : 0) |
                                   (cpu->x ? 0x10 : 0) | (cpu->d ? 0x08 : 0) | (cpu->i ? 0x04 : 0) |
                                   (cpu->z ? 0x02 : 0) | (cpu->c ? 0x01 : 0));
  cpu->P = p;
  return p;
}

// Unpacks P into the flag bytes. With x set the index registers are 8 bits wide, so their high
// bytes are cleared. e is neither read nor written, and m and x are not forced in emulation mode.
inline void cpu_p_to_mirrors(CpuState *cpu) {
  uint8_t p = cpu->P;
  cpu->n = (p >> 7) & 1;
  cpu->v = (p >> 6) & 1;
  cpu->m = (p >> 5) & 1;
  cpu->x = (p >> 4) & 1;
  cpu->d = (p >> 3) & 1;
  cpu->i = (p >> 2) & 1;
  cpu->z = (p >> 1) & 1;
  cpu->c = p & 1;
  if (cpu->x) {
    cpu->X &= 0x00FF;
    cpu->Y &= 0x00FF;
  }
}

// A result stored into the accumulator: with m set only the low byte changes.
inline void cpu_write_a_m(CpuState *cpu, uint16_t value) {
  if (cpu->m)
    cpu->A = static_cast<uint16_t>((cpu->A & 0xFF00) | (value & 0x00FF));
  else
    cpu->A = value;
}
