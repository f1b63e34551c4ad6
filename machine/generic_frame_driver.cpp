// machine/generic_frame_driver.cpp: the framework's plain frame driver. It runs a whole frame of
// guest time at once and draws the frame afterwards, taking the V-IRQ at its line while drawing.
#include "machine/generic_frame_driver.h"

#include <cstdio>
#include <cstring>

#include "machine/beam_frame_driver.h"
#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/dma.h"
#include "machine/rtl_game_info.h"
#include "machine/snes.h"
#include "ppu/ppu.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/recomp_hw.h"

// Guest address where the next run continues; interrupts and each interpreter run update it, and
// it carries over between frames.
static uint32_t s_resume_pc;
// Zero until the first frame, which boots instead of delivering an NMI.
static uint8_t s_started;
static BootPolicy s_boot;
static RtlGameInfo s_info;
// Backs `s_info.title`, so the returned title stays valid until the next game_info call writes
// over it.
static char s_title[64] = "variant";

// Bounds the run-and-interrupt rounds per frame, so a frame that never reaches its deadline still
// returns.
enum { kGenericIterationCap = 64 };

const BootPolicy *snes_generic_frame_driver_boot_policy(void) { return &s_boot; }

void snes_generic_frame_driver_set_boot_policy(const BootPolicy *policy) {
  if (!policy) {
    // A null policy clears everything: no pokes, and entry 0 means the reset vector.
    memset(&s_boot, 0, sizeof(s_boot));
    return;
  }
  s_boot = *policy;
  // Clamped to the eight slots of `pokes`.
  if (s_boot.pokeCount > 8)
    s_boot.pokeCount = 8;
}

void snes_generic_frame_driver_reset(void) {
  s_resume_pc = 0;
  s_started = 0;
}

void snes_generic_frame_driver_run_frame(void) {
  Snes *snes = g_snes;
  if (!snes)
    return;
  uint64_t deadline = g_cpu.master_clock + kSnesClocksPerFrame;
  // The first frame starts at the reset vector, writes the pokes before any guest code runs, and
  // lets a nonzero entry override the start; it takes no NMI.
  if (!s_started) {
    s_started = 1;
    s_resume_pc = snes_frame_driver_reset_vector();
    for (uint32_t i = 0; i < s_boot.pokeCount; i++)
      snes_write(snes, s_boot.pokes[i].addr24 & 0xFFFFFF, s_boot.pokes[i].value);
    if (s_boot.entry)
      s_resume_pc = s_boot.entry & 0xFFFFFF;
    if (s_boot.entry || s_boot.pokeCount)
      fprintf(stderr, "[frame-driver] boot policy: %u poke(s), entry $%06X\n", s_boot.pokeCount, s_resume_pc);
  } else if (snes->nmiEnabled) {
    // inNmi stays set for the whole NMI delivery and is cleared after it.
    snes->inNmi = 1;
    snes_frame_driver_interrupt(kSnesInterruptNmi, deadline, &s_resume_pc);
    snes->inNmi = 0;
  }
  for (int i = 0; i < kGenericIterationCap && g_cpu.master_clock < deadline; i++) {
    interp_bridge_set_master_deadline(deadline);
    interp_bridge_run_until_quiescent(&g_cpu, s_resume_pc);
    interp_bridge_set_master_deadline(0);
    s_resume_pc = interp_bridge_lle_resume_pc();
    bool wai = interp_bridge_lle_took_wai() != 0;
    if (snes->irqFlag && !g_cpu.i)
      snes_frame_driver_interrupt(kSnesInterruptIrq, deadline, &s_resume_pc);
    else if (wai)
      break;
  }
}

// ---- the HDMA replayer ----

static const uint8_t *wram_end(void) { return g_ram + sizeof(g_ram); }

// Table reads must stay inside work RAM or the cart's ROM buffer; anything else ends the channel.
static bool in_wram_or_rom(const uint8_t *p) {
  if (p >= g_ram && p < wram_end())
    return true;
  if (g_snes && g_snes->cart && g_snes->cart->rom) {
    const Cart *cart = g_snes->cart;
    return p >= cart->rom && p < cart->rom + cart->romBufferSize;
  }
  return false;
}

// Banks $7E/$7F map to the 128 KiB of work RAM (bank $7F, offset $1234 gives g_ram+$11234). Below
// $2000, banks with bit 6 clear mirror the low work RAM. All else goes to ROM.
static const uint8_t *host_address(uint8_t bank, uint16_t offset) {
  if (bank == 0x7E || bank == 0x7F)
    return g_ram + (bank == 0x7F ? 0x10000u : 0u) + offset;
  if (!(bank & 0x40) && offset < 0x2000)
    return g_ram + offset;
  return RomPtr((uint32_t)bank << 16 | offset);
}

// A cleared state has a null table, so the channel is already finished when there is no machine or
// the channel is inactive.
void SimpleHdma_Init(SimpleHdma *state, int channel) {
  memset(state, 0, sizeof(*state));
  if (!g_snes)
    return;
  // Turns off beam-timed HDMA, since this replayer makes the channel writes itself.
  snes_set_hdma_beam_enabled(g_snes, false);
  const DmaChannel &ch = g_snes->dma->channel[channel & 7];
  if (!ch.hdmaActive)
    return;
  state->table = host_address(ch.aBank, ch.aAdr);
  state->counter = 0;
  state->control = (uint8_t)((ch.indirect ? 0x40 : 0) | (ch.mode & 7));
  state->bAddress = ch.bAdr;
  state->indirectBank = ch.indBank;
}

// A failed read nulls the table, which ends the channel for the rest of the frame.
static bool take_byte(SimpleHdma *s, const uint8_t **p, uint8_t *out) {
  if (!in_wram_or_rom(*p)) {
    s->table = nullptr;
    return false;
  }
  *out = *(*p)++;
  return true;
}

void SimpleHdma_DoLine(SimpleHdma *state) {
  if (!state->table)
    return;
  bool indirect = (state->control & 0x40) != 0;
  // Count 3 without repeat: one line transfers and the counter falls to 2, then two lines only
  // count down. Count 0x83 with repeat: three lines each transfer (0x83, 0x82, 0x81) before the
  // next count byte is read.
  if (state->counter & 0x7F) {
    if (!(state->counter & 0x80)) {
      state->counter--;
      return;
    }
  } else {
    uint8_t count;
    if (!take_byte(state, &state->table, &count))
      return;
    // A zero count byte ends the table.
    if (count == 0) {
      state->table = nullptr;
      return;
    }
    state->counter = count;
    // In indirect mode, the two bytes after the count give the data address, low byte first, in
    // `indirectBank`.
    if (indirect) {
      uint8_t lo, hi;
      if (!take_byte(state, &state->table, &lo) || !take_byte(state, &state->table, &hi))
        return;
      state->data = host_address(state->indirectBank, (uint16_t)(lo | hi << 8));
    }
  }
  int mode = state->control & 7;
  int len = transferLength[mode];
  // Direct mode reads its data from the table itself, so the table pointer moves past it.
  const uint8_t **src = indirect ? &state->data : &state->table;
  // Each PPU write is tagged as HDMA, and the previous source tag is put back after it.
  uint8_t saved = g_ppu_wlog_src;
  for (int j = 0; j < len; j++) {
    uint8_t value;
    if (!take_byte(state, src, &value))
      break;
    g_ppu_wlog_src = kPpuWlogSourceHdma;
    ppu_write(g_ppu, (uint8_t)(state->bAddress + bAdrOffsets[mode][j]), value);
    g_ppu_wlog_src = saved;
  }
  // The countdown is skipped when a read inside this call ended the channel.
  if (state->table)
    state->counter = (uint8_t)((state->counter & 0x80) | ((state->counter & 0x7F) - 1));
}

void snes_generic_frame_driver_draw_ppu_frame(void) {
  Snes *snes = g_snes;
  if (!snes || !g_ppu)
    return;
  // Runs before the channels are captured, so SimpleHdma_Init reads their state after this call.
  dma_startDma(snes->dma, g_kestrix_last_hdmaen, 1);
  SimpleHdma hdma[8];
  for (int c = 0; c < 8; c++)
    SimpleHdma_Init(&hdma[c], c);
  // -1 never matches a line, so no IRQ fires when vertical IRQs are off.
  int irqLine = snes->vIrqEnabled ? snes->vTime : -1;
  for (int line = 0; line <= 224; line++) {
    for (int c = 0; c < 8; c++)
      SimpleHdma_DoLine(&hdma[c]);
    if (line == irqLine) {
      snes->irqFlag = 1;
      snes_frame_driver_interrupt(kSnesInterruptIrq, 0, &s_resume_pc);
      snes->irqFlag = 0;
      // Read again because the handler may move or disable the IRQ line.
      irqLine = snes->vIrqEnabled ? snes->vTime : -1;
    }
    ppu_runLine(g_ppu, line);
  }
}

const RtlGameInfo *snes_generic_frame_driver_game_info(const char *name) {
  // Each call clears and refills the same static record and returns it.
  memset(&s_info, 0, sizeof(s_info));
  if (name && *name) {
    snprintf(s_title, sizeof(s_title), "%s", name);
  } else {
    snprintf(s_title, sizeof(s_title), "variant");
  }
  s_info.title = s_title;
  s_info.slot_prefix = "save";
  s_info.run_frame = snes_generic_frame_driver_run_frame;
  s_info.draw_frame = snes_generic_frame_driver_draw_ppu_frame;
  s_info.reserved1 = snes_generic_frame_driver_reset;
  return &s_info;
}
