// coproc/superfx_bus.cpp: the GSU's ROM and RAM buffers with their delays, loads and stores
// through them, the instruction cache's invalidation, and the S-CPU's side: the register window
// $3000-$32FF and its ROM and RAM reads while the GSU owns them. The bus accesses themselves and
// the clock step are inline in superfx_internal.h.
#include <cstring>

#include "coproc/superfx.h"
#include "coproc/superfx_internal.h"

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
