#include "machine/cpu.h"

#include <cstdlib>
#include <cstring>

#include "machine/state_stream.h"

Cpu *cpu_init(void) {
  return (Cpu *)calloc(1, sizeof(Cpu));
}

void cpu_free(Cpu *cpu) {
  free(cpu);
}

void cpu_reset(Cpu *cpu) {
  memset(cpu, 0, sizeof(*cpu));
  // The console comes out of reset in emulation mode with interrupts masked and the stack in page 1.
  cpu->SP = 0x0100;
  cpu->i = cpu->x = cpu->m = cpu->e = 1;
}

void cpu_saveload(Cpu *cpu, StateStream *ss) {
  state_stream_transfer(ss, cpu, sizeof(Cpu));
}

uint8_t cpu_getFlags(const Cpu *cpu) {
  return (uint8_t)((cpu->n ? 0x80 : 0) | (cpu->v ? 0x40 : 0) | (cpu->m ? 0x20 : 0) |
                   (cpu->x ? 0x10 : 0) | (cpu->d ? 0x08 : 0) | (cpu->i ? 0x04 : 0) |
                   (cpu->z ? 0x02 : 0) | (cpu->c ? 0x01 : 0));
}

void cpu_setFlags(Cpu *cpu, uint8_t p) {
  cpu->n = (p >> 7) & 1;
  cpu->v = (p >> 6) & 1;
  cpu->m = (p >> 5) & 1;
  cpu->x = (p >> 4) & 1;
  cpu->d = (p >> 3) & 1;
  cpu->i = (p >> 2) & 1;
  cpu->z = (p >> 1) & 1;
  cpu->c = p & 1;
  if (cpu->e) {
    // Emulation mode keeps 8-bit registers and the stack in page 1.
    cpu->m = cpu->x = 1;
    cpu->SP = (uint16_t)((cpu->SP & 0xFF) | 0x100);
  }
  if (cpu->x) {
    cpu->X &= 0xFF;
    cpu->Y &= 0xFF;
  }
}
