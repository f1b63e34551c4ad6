// machine/cpu.h: the machine's own small CPU register record. Execution runs on the runtime's
// CpuState; this record is reset, saved and put in native mode with the machine.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;

// Saved raw (24 bytes), so order and width are the stored form.
struct Cpu {
  uint16_t A, X, Y, SP, PC, D;
  uint8_t K, DB;
  uint8_t c, z, v, n, i, d, x, m, e;
  uint8_t pad;
};
static_assert(sizeof(Cpu) == 24, "Cpu is saved raw");
static_assert(offsetof(Cpu, K) == 12 && offsetof(Cpu, c) == 14 && offsetof(Cpu, e) == 22,
              "Cpu field offsets are part of the stored form");

Cpu *cpu_init(void);
void cpu_free(Cpu *cpu);
void cpu_reset(Cpu *cpu);
void cpu_saveload(Cpu *cpu, StateStream *ss);
// P as n v m x d i z c from bit 7 down.
uint8_t cpu_getFlags(const Cpu *cpu);
void cpu_setFlags(Cpu *cpu, uint8_t p);
