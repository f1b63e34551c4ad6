// runtime/cpu_state.cpp: the CPU state instance and its initial values.
#include "runtime/cpu_state.h"

CpuState g_cpu;
uint8_t g_memsel;

CpuState *cpu_state_init(CpuState *cpu, uint8_t *ram) {
  cpu->A = cpu->X = cpu->Y = 0;
  cpu->S = 0x01FF;
  cpu->D = 0;
  cpu->DB = cpu->PB = 0;
  cpu->host_return_valid = 0;
  cpu->P = 0x34;
  // Power-on: emulation mode with 8-bit registers and interrupts masked.
  cpu->m = cpu->x = cpu->e = cpu->i = 1;
  cpu->n = cpu->v = cpu->z = cpu->c = cpu->d = 0;
  cpu->open_bus = 0;
  cpu->ram = ram;
  cpu->cycles = 0;
  cpu->master_clock = 0;
  cpu->block_master_clock = 0;
  return cpu;
}

void cpu_dbg_funcname(const char *) {}
