// machine/beam_frame_driver.cpp: the frame driver this title uses. The guest part of a frame runs
// first, as slices of interpreter runs under the frame's master-clock deadline; the picture is
// drawn afterwards from the register writes the PPU recorded with their beam lines.
#include "machine/beam_frame_driver.h"

#include "coproc/cx4.h"
#include "coproc/sa1.h"
#include "coproc/superfx.h"
#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/dma.h"
#include "machine/snes.h"
#include "machine/state_stream.h"
#include "ppu/ppu.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/recomp_hw.h"
#include "runtime/recomp_stack.h"

static uint32_t s_resume_pc;    // where the main program goes on in the next slice
static uint8_t s_started;       // a resume address exists; $00:0000 is a valid one
static uint8_t s_stopped;       // the program executed STP: only a reset starts it again
static uint8_t s_wai_halted;    // the program executed WAI and waits for an interrupt
static uint8_t s_quiet_hold;    // the program spins quiescently; nothing it reads changes before an IRQ

enum { kIterationCap = 1024, kFinishCallCap = 1200 };

// ---- interrupt entry ----

uint32_t snes_frame_driver_reset_vector(void) {
  return (uint32_t)snes_read(g_snes, 0xFFFC) | (uint32_t)snes_read(g_snes, 0xFFFD) << 8;
}

static void push8(CpuState *cpu, uint8_t value) {
  cpu_write8(cpu, 0, cpu->S, value);
  // In emulation mode the stack pointer stays in page 1.
  cpu->S = cpu->e ? (uint16_t)(0x0100 | ((cpu->S - 1) & 0xFF)) : (uint16_t)(cpu->S - 1);
}

void snes_frame_driver_interrupt(SnesInterruptKind kind, uint64_t deadline, uint32_t *resumePc) {
  CpuState *cpu = &g_cpu;
  uint32_t resume = *resumePc & 0xFFFFFF;
  uint8_t p = cpu_mirrors_to_p(cpu);
  uint16_t vector;
  if (cpu->e) {
    // Emulation mode: no bank byte, bit 5 reads as 1 and the break bit is clear for a hardware
    // interrupt, and the vectors are the 6502's.
    p = (uint8_t)((p | 0x20) & ~0x10);
    vector = kind == kSnesInterruptNmi ? 0xFFFA : 0xFFFE;
  } else {
    push8(cpu, (uint8_t)(resume >> 16));
    vector = kind == kSnesInterruptNmi ? 0xFFEA : 0xFFEE;
  }
  push8(cpu, (uint8_t)(resume >> 8));
  push8(cpu, (uint8_t)resume);
  push8(cpu, p);
  // The 65816 masks IRQs, leaves decimal mode and runs the handler in bank 0.
  cpu->i = 1;
  cpu->d = 0;
  cpu->PB = 0;
  cpu_mirrors_to_p(cpu);
  uint32_t handler = (uint32_t)snes_read(g_snes, vector) | (uint32_t)snes_read(g_snes, vector + 1u) << 8;
  uint32_t before = interp_bridge_lle_resume_pc();
  interp_bridge_set_master_deadline(deadline);
  interp_bridge_run_interrupt(cpu, handler);
  interp_bridge_set_master_deadline(0);
  // Only a resume address this run set counts; an older one belongs to a run before a reset.
  uint32_t after = interp_bridge_lle_resume_pc();
  if (after && after != before)
    *resumePc = after;
}

// ---- run-frame ----

static bool irq_line_asserted(void) { return snes_irq_line_asserted(g_snes); }

static void sync_beam_and_coprocessors(void) {
  snes_sync_master_clock(g_snes, g_cpu.master_clock);
  if (g_snes->cart)
    cart_sync_coprocessors(g_snes->cart, g_cpu.master_clock);
}

// The CPU has nothing to run: time moves on to the next timer IRQ or by one line.
static void idle_advance(uint64_t deadline) {
  if (g_snes->masterClock < g_cpu.master_clock) {
    sync_beam_and_coprocessors();
    return;
  }
  // The answer already counts the clock on which the beam raises the IRQ, so the CPU wakes with
  // the beam, not one clock past it.
  uint32_t until = snes_master_clocks_until_irq(g_snes);
  const uint64_t line = (uint64_t)kSnesClocksPerLine;
  uint64_t step = until && until < line ? (uint64_t)until : line;
  if (g_cpu.master_clock + step > deadline)
    step = deadline > g_cpu.master_clock ? deadline - g_cpu.master_clock : 0;
  g_cpu.master_clock += step;
  // A halted CPU does not compete with memory refresh.
  snes_refresh_exempt();
  sync_beam_and_coprocessors();
}

static void take_irq(uint64_t deadline) {
  s_wai_halted = 0;
  s_quiet_hold = 0;
  snes_frame_driver_interrupt(kSnesInterruptIrq, deadline, &s_resume_pc);
}

// A quiescent spin reads nothing that changes before an IRQ or the frame's end, unless a
// coprocessor runs beside the CPU and may change memory or raise its line in the meantime.
static bool board_runs_coprocessor(void) {
  const Cart *cart = g_snes->cart;
  return cart && (cart->sa1 || cart->superfx || cart->cx4);
}

static void run_program(uint64_t deadline) {
  interp_bridge_set_master_deadline(deadline);
  interp_bridge_run_until_quiescent(&g_cpu, s_resume_pc);
  interp_bridge_set_master_deadline(0);
  s_resume_pc = interp_bridge_lle_resume_pc();
  if (interp_bridge_lle_took_stp())
    s_stopped = 1;
  if (interp_bridge_lle_took_wai())
    s_wai_halted = 1;
  // Running the spin again on every idle line would only repeat it until the bridge notices it
  // once more; it is held instead until an IRQ line asserts (the idle steps stay line by line).
  if (interp_bridge_lle_took_quiescent() && !board_runs_coprocessor())
    s_quiet_hold = 1;
}

void snes_beam_frame_driver_run_frame(void) {
  Snes *snes = g_snes;
  if (!snes)
    return;
  uint32_t until = snes_master_clocks_until_line(snes, 225);
  uint64_t deadline = snes->masterClock + (until ? until : (uint32_t)kSnesClocksPerFrame);

  // The new frame brings the NMI, the vertical-blank flag and the automatic pad read.
  s_quiet_hold = 0;
  if (!s_started) {
    s_started = 1;
    s_resume_pc = snes_frame_driver_reset_vector();
    snes_set_hdma_beam_enabled(snes, false);
    snes_set_raster_irq_beam_enabled(true);
    ppu_rasterBegin(g_ppu);
  } else {
    ppu_checkOverscan(g_ppu);
    ppu_handleVblank(g_ppu);
    snes_set_hdma_beam_enabled(snes, false);
    snes_set_raster_irq_beam_enabled(true);
    ppu_rasterBegin(g_ppu);
    if (snes->nmiEnabled && !s_stopped) {
      snes->inNmi = 1;
      s_wai_halted = 0;
      snes_frame_driver_interrupt(kSnesInterruptNmi, deadline, &s_resume_pc);
      snes->inNmi = 0;
    }
  }

  int iteration = 0;
  for (; iteration < kIterationCap && g_cpu.master_clock < deadline; iteration++) {
    bool line = irq_line_asserted();
    if (s_stopped) {
      // A stopped processor answers no interrupt; the beam and the rest of the machine go on.
      idle_advance(deadline);
      continue;
    }
    if (s_wai_halted || s_quiet_hold) {
      if (!line) {
        idle_advance(deadline);
        continue;
      }
      // Any IRQ wakes WAI; with IRQs masked the program simply goes on after the WAI.
      s_wai_halted = 0;
      s_quiet_hold = 0;
      if (!g_cpu.i) {
        take_irq(deadline);
        continue;
      }
    } else if (!g_cpu.i && line) {
      take_irq(deadline);
      continue;
    }
    run_program(deadline);
    if (g_cpu.master_clock < deadline && !g_cpu.i && irq_line_asserted()) {
      take_irq(deadline);
      continue;
    }
    idle_advance(deadline);
  }
  if (iteration >= kIterationCap && g_cpu.master_clock < deadline) {
    g_cpu.master_clock = deadline;
    snes_refresh_exempt();
    sync_beam_and_coprocessors();
  }

  for (int calls = 0; calls < kFinishCallCap && snes->masterClock < deadline; calls++) {
    if (snes_advance_master_cycles(snes, (uint32_t)(deadline - snes->masterClock)) == 0)
      break;
  }
  if (snes->cart)
    cart_sync_coprocessors(snes->cart, g_cpu.master_clock);
}

// ---- draw-frame ----

// The draw pass replays HDMA only for the picture. A unit aimed at the APU ports ($2140-$217F) or
// the work-RAM port ($2180-$2183) was performed by the beam at its line while the guest ran, so
// such a channel is pointed at unmapped B-bus addresses while the pass runs; the rest of its unit
// can only reach the read-only PPU ports $213D-$213F or other unmapped addresses, so nothing of
// the picture is lost.
struct HdmaDetour {
  uint8_t saved[8];
  uint8_t mask;
};

static void hdma_detour_begin(Dma *dma, HdmaDetour *d) {
  d->mask = dma_hdmaOffPpuChannels(dma);
  for (int c = 0; c < 8; c++) {
    if (!(d->mask & (1 << c)))
      continue;
    d->saved[c] = dma->channel[c].bAdr;
    dma->channel[c].bAdr = 0xC0;
  }
}

static void hdma_detour_end(Dma *dma, const HdmaDetour *d) {
  for (int c = 0; c < 8; c++)
    if (d->mask & (1 << c))
      dma->channel[c].bAdr = d->saved[c];
}

// The frame's tables start where the beam's HDMA set-up found them: a write to $43x2-$43x4 after
// it points the channel at the next frame's table, not at this picture's. The guest's values come
// back when the pass ends.
struct HdmaStarts {
  uint16_t adr[8];
  uint8_t bank[8];
  uint8_t mask;
};

static void hdma_starts_begin(Dma *dma, HdmaStarts *h) {
  h->mask = dma->hdmaStartLatched;
  for (int c = 0; c < 8; c++) {
    if (!(h->mask & (1 << c)))
      continue;
    h->adr[c] = dma->channel[c].aAdr;
    h->bank[c] = dma->channel[c].aBank;
    dma->channel[c].aAdr = dma->hdmaStartAdr[c];
    dma->channel[c].aBank = dma->hdmaStartBank[c];
  }
}

static void hdma_starts_end(Dma *dma, const HdmaStarts *h) {
  for (int c = 0; c < 8; c++) {
    if (!(h->mask & (1 << c)))
      continue;
    dma->channel[c].aAdr = h->adr[c];
    dma->channel[c].aBank = h->bank[c];
  }
}

void snes_beam_frame_driver_draw_ppu_frame_observed(SnesBeamLineObserver *callback, void *user) {
  if (!g_snes || !g_ppu)
    return;
  Dma *dma = g_snes->dma;
  Ppu *ppu = g_ppu;
  snes_set_hdma_beam_enabled(g_snes, false);
  ppu_rasterRenderBegin(ppu);
  HdmaStarts starts;
  hdma_starts_begin(dma, &starts);
  HdmaDetour detour;
  hdma_detour_begin(dma, &detour);
  dma_initHdma(dma);
  // Line 0's HDMA is a whole HDMA line: its unit reaches the PPU before line 1 and its line
  // counter counts, as on the beam. (Only priming the transfer and keeping the table at its start
  // would show every later table entry one line late.)
  dma_doHdma(dma);
  ppu_runLine(ppu, 0);
  for (int line = 1; line <= 224; line++) {
    ppu_rasterApplyLine(ppu, line - 1);
    uint8_t hdmaen;
    if (ppu_rasterTakeHdmaen(&hdmaen)) {
      hdma_detour_end(dma, &detour);
      dma_startDma(dma, hdmaen, 1);
      hdma_detour_begin(dma, &detour);
    }
    ppu_runLine(ppu, line);
    if (callback)
      callback(ppu, line, user);
    dma_doHdma(dma);
  }
  hdma_detour_end(dma, &detour);
  hdma_starts_end(dma, &starts);
  ppu_rasterRenderEnd(ppu);
}

void snes_beam_frame_driver_draw_ppu_frame(void) { snes_beam_frame_driver_draw_ppu_frame_observed(nullptr, nullptr); }

void snes_beam_frame_driver_reset(void) {
  s_resume_pc = 0;
  s_started = 0;
  s_stopped = 0;
  s_wai_halted = 0;
  s_quiet_hold = 0;
}

void snes_beam_frame_driver_saveload(StateStream *ss) {
  uint8_t b[8] = {(uint8_t)s_resume_pc, (uint8_t)(s_resume_pc >> 8), (uint8_t)(s_resume_pc >> 16),
                  (uint8_t)(s_resume_pc >> 24), s_started, s_stopped, s_wai_halted, s_quiet_hold};
  state_stream_transfer(ss, b, sizeof(b));
  if (!state_stream_loaded(ss))
    return;
  s_resume_pc = ((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16) & 0xFFFFFF;
  s_started = b[4] ? 1 : 0;
  s_stopped = b[5] ? 1 : 0;
  s_wai_halted = b[6] ? 1 : 0;
  s_quiet_hold = b[7] ? 1 : 0;
}

uint32_t snes_beam_frame_driver_resume_pc(void) { return s_resume_pc; }
bool snes_beam_frame_driver_started(void) { return s_started != 0; }
bool snes_beam_frame_driver_wai_halted(void) { return s_wai_halted != 0; }
bool snes_beam_frame_driver_stopped(void) { return s_stopped != 0; }
