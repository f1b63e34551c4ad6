#include "machine/snes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coproc/cx4.h"
#include "coproc/sa1.h"
#include "coproc/sdd1.h"
#include "coproc/superfx.h"
#include "machine/apu.h"
#include "machine/apu_timeline.h"
#include "machine/audio_lock.h"
#include "machine/cart.h"
#include "machine/cpu.h"
#include "machine/dma.h"
#include "machine/joypad.h"
#include "machine/machine_hooks.h"
#include "machine/state_stream.h"
#include "ppu/ppu.h"
#include "runtime/runtime_hooks.h"

Snes *g_snes;
uint32_t snes_frame_counter;
uint8_t g_kestrix_last_hdmaen;

static uint32_t s_saveload_version = 10;
uint32_t g_snes_beam_hold;
uint8_t g_snes_raster_irq_beam_off;
static SnesMasterClockChargeHook *s_master_clock_charge_hook;
static SnesWramWriteLogHook *s_wram_write_log_hook;
static uint64_t s_catchup_calls;
static uint64_t s_catchup_cycles_total;
static int s_trace_4200_count;
static int s_trace_420b_count;

static bool regTrace(void) {
  static int s_on = -1;
  if (s_on < 0) {
    const char *v = getenv("KESTRIX_REG_TRACE");
    s_on = (v && *v) ? 1 : 0;
  }
  return s_on == 1;
}

static Ppu *ppuOf(Snes *snes) {
  return g_ppu ? g_ppu : snes->ppu;
}

// ---- life cycle ----

Snes *snes_init(uint8_t *wram) {
  Snes *snes = (Snes *)calloc(1, sizeof(Snes));
  if (!snes)
    return nullptr;
  snes->wram = wram;
  snes->cpu = cpu_init();
  snes->apu = apu_init();
  snes->dma = dma_init(snes);
  snes->ppu = ppu_init();
  snes->cart = cart_init(snes);
  snes->input1 = 0;
  snes->input2 = 0;
  return snes;
}

void snes_free(Snes *snes) {
  if (!snes)
    return;
  cpu_free(snes->cpu);
  apu_free(snes->apu);
  dma_free(snes->dma);
  ppu_free(snes->ppu);
  cart_free(snes->cart);
  free(snes);
}

void snes_reset(Snes *snes, int hard) {
  cart_reset(snes->cart);
  cpu_reset(snes->cpu);
  apu_reset(snes->apu);
  dma_reset(snes->dma);
  ppu_reset(snes->ppu);
  ppu_rasterReset();
  if ((hard & 0xFF) && snes->wram)
    memset(snes->wram, 0, 0x20000);
  snes->hIrqEnabled = snes->vIrqEnabled = snes->nmiEnabled = 0;
  snes->wramPort = 0;
  snes->hPos = snes->vPos = 0;
  snes->apuCatchUp = 0;
  snes->nmiFlag = snes->inNmi = snes->irqFlag = snes->inVblank = 0;
  snes->autoJoyEnabled = 0;
  snes->autoJoyBusy = 0;
  snes->latchLine = 0;
  snes->serialCount1 = snes->serialCount2 = 0;
  snes->latched1 = snes->latched2 = 0;
  snes->hTime = snes->vTime = 0x1FF;
  snes_beam_changed(snes);
  joypad_reset_state();
  // Power-on values of the multiply/divide unit.
  snes->wrioLatch = 0;
  snes->multiplicand = 0xFF;
  snes->mulResult = 0xFE01;
  snes->dividend = 0xFFFF;
  snes->divResult = 0x0101;
}

// ---- beam ----

// Moves the beam up to n clocks and returns the clocks consumed; stops one clock past a timer IRQ.
// The poll variant (no timer IRQs, no HDMA) is kept for hosts that advance the beam for a status
// read without a clock to charge.
// While a frame driver draws the picture's HDMA afterwards (hdmaBeamOff), the beam still performs
// the channels aimed at the APU ports and the work-RAM port: the sound program and work RAM must
// see those bytes at their line, while the guest runs.
static uint32_t advanceBeam(Snes *s, uint32_t n, bool full) {
  uint32_t consumed = 0;
  const bool hdmaOn = full && !s->hdmaBeamOff;
  const bool hdmaOffPpuOn = full && s->hdmaBeamOff && s->dma;
  while (n > 0) {
    uint32_t h = s->hPos, v = s->vPos;
    uint32_t step = kSnesClocksPerLine - h;
    if (step > n)
      step = n;
    if (v <= 224 && h < kSnesHdmaClock && h + step > kSnesHdmaClock &&
        (hdmaOn || hdmaOffPpuOn || s->autoJoyBusy))
      step = kSnesHdmaClock - h;
    if (v == 225 && h == 0 && s->autoJoyEnabled) {
      // The console starts the automatic controller read as vertical blank begins.
      s->autoJoyBusy = kSnesAutoJoyClocks;
      joypad_auto_read(s);
    }
    if (full && !g_snes_raster_irq_beam_off && (s->hIrqEnabled || s->vIrqEnabled) &&
        (!s->vIrqEnabled || v == s->vTime)) {
      uint32_t target = s->hIrqEnabled ? s->hTime * 4u : 0;
      if (target < h) {
        uint32_t at = v << 16 | target;
        if (!s->irqThisFrame && at != s->irqPassedAt) {
          s->irqPassedCount++;
          s->irqPassedAt = at;
          s->irqPassedLine = (uint16_t)v;
          s->irqPassedBy = (uint16_t)(h - target);
        }
      } else if (target < h + step && target < kSnesClocksPerLine) {
        uint32_t took = target - h + 1;
        s->irqFlag = 1;
        s->irqThisFrame = 1;
        s->irqCount++;
        s->autoJoyBusy = s->autoJoyBusy > took ? (uint16_t)(s->autoJoyBusy - took) : 0;
        s->hPos = (uint16_t)(target + 1);
        consumed += took;
        s->inVblank = s->vPos > 224;
        return consumed;
      }
    }
    s->autoJoyBusy = s->autoJoyBusy > step ? (uint16_t)(s->autoJoyBusy - step) : 0;
    n -= step;
    consumed += step;
    h += step;
    s->hPos = (uint16_t)h;
    if (v <= 224 && h == kSnesHdmaClock && step > 0) {
      // With the picture's HDMA drawn afterwards, the picture's channels only count their lines
      // here, so that their table state is the console's while the guest runs: a general DMA on
      // such a channel stops where the channel's HDMA comes (startGeneralDma).
      if (hdmaOn || hdmaOffPpuOn)
        dma_beamHdmaLine(s->dma, hdmaOn);
    }
    if (h >= kSnesClocksPerLine) {
      s->hPos = 0;
      v++;
      s->vPos = (uint16_t)v;
      if (v == 225) {
        s->nmiFlag = 1;
        ppu_rasterFieldBoundary();
      } else if (v >= kSnesLinesPerFrame) {
        s->vPos = 0;
        s->nmiFlag = 0;
        if (hdmaOn || hdmaOffPpuOn) {
          // The frame's HDMA set-up: every enabled channel loads its table (loading transfers
          // nothing), and the draw pass of this frame takes the starts noted here.
          s->dma->hdmaStartLatched = 0;
          dma_latchHdmaStarts(s->dma, 0xFF);
          dma_initHdma(s->dma);
        }
        if (full && (s->hIrqEnabled || s->vIrqEnabled) && !s->irqThisFrame) {
          s->irqSilentFrames++;
          s->irqSilentVTime = s->vTime;
        }
        s->irqThisFrame = 0;
      }
    }
  }
  s->inVblank = s->vPos > 224;
  return consumed;
}

// The last clock the beam can reach from where it stands by moving its position alone: short of
// the line's end, short of the HDMA point on a visible line, not from the start of line 225 (the
// automatic pad read) and nowhere on a line where a timer IRQ may fire or be seen passed. Those
// are exactly the moves advanceBeam makes without doing anything else.
static inline __attribute__((always_inline)) void noteFreeHorizon(Snes *s) {
  uint32_t h = s->hPos, v = s->vPos;
  uint32_t last = h;
  bool irqLine = !g_snes_raster_irq_beam_off && (s->hIrqEnabled || s->vIrqEnabled) &&
                 (!s->vIrqEnabled || v == s->vTime);
  if (h < kSnesClocksPerLine && !(v == 225 && h == 0) && !irqLine && s->inVblank == (v > 224))
    last = v <= 224 && h < kSnesHdmaClock ? kSnesHdmaClock - 1 : kSnesClocksPerLine - 1;
  s->beamFreeUntil = s->masterClock + (last - h);
}

uint32_t snes_advance_master_cycles(Snes *snes, uint32_t clocks) {
  uint32_t got = advanceBeam(snes, clocks, true);
  snes->masterClock += got;
  noteFreeHorizon(snes);
  return got;
}

void snes_sync_master_clock_walk(Snes *snes, uint64_t target) {
  while (snes->masterClock < target) {
    uint64_t want = target - snes->masterClock;
    uint32_t chunk = want > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)want;
    uint32_t got = advanceBeam(snes, chunk, true);
    snes->masterClock += got;
    if (got < chunk)
      break;  // stopped at a timer IRQ; the rest follows on the next call
  }
  noteFreeHorizon(snes);
}

uint32_t snes_master_clocks_until_line(const Snes *snes, int line) {
  if (!snes || line < 0 || line > 261)
    return 0;
  if (snes->vPos == line && snes->hPos == 0)
    return 0;
  int lines = line > snes->vPos ? line - snes->vPos : line - snes->vPos + kSnesLinesPerFrame;
  return (uint32_t)(lines * kSnesClocksPerLine - snes->hPos);
}

// Clocks to advance so that the timer IRQ is raised on the last one; 0 when none is armed or one
// is already pending. A real distance is never 0: the beam raises the IRQ while it passes the
// target clock, so standing on the target still takes one clock.
uint32_t snes_master_clocks_until_irq(const Snes *snes) {
  if (!snes || snes->irqFlag || (!snes->hIrqEnabled && !snes->vIrqEnabled))
    return 0;
  uint32_t target = snes->hIrqEnabled ? snes->hTime * 4u : 0;
  if (snes->hIrqEnabled && target > 1363)
    return 0;
  if (snes->vIrqEnabled && snes->vTime > 261)
    return 0;
  uint32_t h = snes->hPos, v = snes->vPos;
  bool lineEligible = !snes->vIrqEnabled || v == snes->vTime;
  if (lineEligible && h <= target)
    return target - h + 1;
  uint32_t lines = 1;
  if (snes->vIrqEnabled) {
    lines = (snes->vTime + kSnesLinesPerFrame - v) % kSnesLinesPerFrame;
    if (lines == 0)
      lines = kSnesLinesPerFrame;
  }
  uint64_t d = (uint64_t)(kSnesClocksPerLine - h) + (uint64_t)(lines - 1) * kSnesClocksPerLine + target + 1;
  return d > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)d;
}

bool snes_next_irq_master(const Snes *snes, uint64_t now, uint64_t *out) {
  if (!snes || !out)
    return false;
  if (snes->irqFlag && (snes->hIrqEnabled || snes->vIrqEnabled)) {
    *out = now;  // already raised
    return true;
  }
  uint32_t d = snes_master_clocks_until_irq(snes);
  if (!d)
    return false;
  *out = now + d;
  return true;
}

void snes_beam_hold(uint32_t value) {
  g_snes_beam_hold = value;
  snes_beam_changed(g_snes);
}

void snes_set_hdma_beam_enabled(Snes *snes, bool on) {
  if (snes)
    snes->hdmaBeamOff = on ? 0 : 1;
}

void snes_set_raster_irq_beam_enabled(bool on) {
  g_snes_raster_irq_beam_off = on ? 0 : 1;
  snes_beam_changed(g_snes);
}

void snes_set_master_clock_charge_hook(SnesMasterClockChargeHook *fn) {
  s_master_clock_charge_hook = fn;
}

void snes_set_wram_write_log_hook(SnesWramWriteLogHook *fn) {
  s_wram_write_log_hook = fn;
}

// Time the machine itself spends (DMA, status polls) goes through the runtime when it has a clock
// of its own, so that the CPU's clock and the beam stay in step.
static void chargeClocks(Snes *snes, uint32_t clocks) {
  if (s_master_clock_charge_hook)
    s_master_clock_charge_hook(snes, clocks);
  else
    snes_advance_master_cycles(snes, clocks);
}

void snes_catchupApu(Snes *snes) {
  if (!snes || !snes->apu)
    return;
  if (snes->apuCatchUp > 10000.0)
    snes->apuCatchUp = 10000.0;
  if (!(snes->apuCatchUp > 0.0))
    snes->apuCatchUp = 0.0;
  int32_t cycles = (int32_t)snes->apuCatchUp;
  machine_hook_audio_set_producer(1);
  apu_runCycles(snes->apu, cycles);
  machine_hook_audio_set_producer(0);
  snes->apuCatchUp -= cycles;
  if (snes->apuCatchUp < 0)
    snes->apuCatchUp = 0;
  s_catchup_calls++;
  s_catchup_cycles_total += (uint64_t)cycles;
}

void snes_catchup_stats(uint64_t *calls, uint64_t *cycles) {
  if (calls)
    *calls = s_catchup_calls;
  if (cycles)
    *cycles = s_catchup_cycles_total;
}

uint16_t SwapInputBits(uint16_t word) {
  return (uint16_t)joypad_auto_read_word(word & 0xFFFF);
}

// ---- bus ----

static void noteWramWrite(Snes *snes, uint32_t offset, uint8_t value, const char *tag) {
  uint8_t old = snes->wram[offset];
  snes->wram[offset] = value;
  if (s_wram_write_log_hook)
    s_wram_write_log_hook(offset, value, tag);
  runtime_hook_wram_write_byte(offset, old, value);
}

uint8_t snes_read(Snes *snes, uint32_t addr) {
  uint8_t bank = (uint8_t)(addr >> 16);
  uint16_t a = (uint16_t)addr;
  if ((bank & 0xFE) == 0x7E)
    return snes->wram[addr & 0x1FFFF];
  if (bank & 0x40)
    return cart_read(snes->cart, bank, a);
  if (a < 0x2000)
    return snes->wram[a];
  if ((a & 0xFF00) == 0x2100)
    return snes_readBBus(snes, (uint8_t)a);
  if (a == 0x4016 || a == 0x4017)
    return joypad_read_port(snes, a & 1, a);
  if (a >= 0x4200 && a < 0x4220)
    return snes_readReg(snes, a);
  if (a >= 0x4300 && a < 0x4380)
    return dma_read(snes->dma, a);
  return cart_read(snes->cart, bank, a);
}

void snes_write(Snes *snes, uint32_t addr, uint8_t value) {
  uint8_t bank = (uint8_t)(addr >> 16);
  uint16_t a = (uint16_t)addr;
  if ((bank & 0xFE) == 0x7E) {
    noteWramWrite(snes, addr & 0x1FFFF, value, "snes_write");
  } else if (bank & 0x40) {
    // cartridge space: only the cartridge below sees it
  } else if (a < 0x2000) {
    noteWramWrite(snes, a, value, "snes_write_mirror");
  } else if ((a & 0xFF00) == 0x2100) {
    snes_writeBBus(snes, (uint8_t)a, value);
  } else if (a == 0x4016) {
    snes_writeReg(snes, a, value);
  } else if (a >= 0x4200 && a < 0x4220) {
    snes_writeReg(snes, a, value);
  } else if (a >= 0x4300 && a < 0x4380) {
    dma_write(snes->dma, a, value);
    Cart *cart = snes->cart;
    if (cart && cart->type == kCartSdd1 && cart->sdd1)
      sdd1_dma_channel_write(cart->sdd1, a, value);
  }
  cart_write(snes->cart, bank, a, value);
}

uint8_t snes_readBBus(Snes *snes, uint8_t low) {
  if (low < 0x40)
    return (uint8_t)ppu_read(ppuOf(snes), low);
  if (low < 0x80)
    return rtl_apu_cpu_port_read(snes, low);
  if (low == 0x80) {
    uint8_t v = snes->wram[snes->wramPort];
    snes->wramPort = (snes->wramPort + 1) & 0x1FFFF;
    return v;
  }
  return 0;
}

void snes_writeBBus(Snes *snes, uint8_t low, uint8_t value) {
  if (low < 0x40) {
    ppu_write(ppuOf(snes), low, value);
    return;
  }
  if (low < 0x80) {
    RtlApuWrite((uint16_t)(0x2100 | low), value);
    return;
  }
  switch (low) {
    case 0x80:
      noteWramWrite(snes, snes->wramPort, value, "wmdata");
      snes->wramPort = (snes->wramPort + 1) & 0x1FFFF;
      break;
    case 0x81: snes->wramPort = (snes->wramPort & 0x1FF00) | value; break;
    case 0x82: snes->wramPort = (snes->wramPort & 0x100FF) | (uint32_t)value << 8; break;
    case 0x83: snes->wramPort = (snes->wramPort & 0x0FFFF) | (uint32_t)(value & 1) << 16; break;
    default: break;
  }
}

uint8_t snes_readReg(Snes *snes, uint16_t addr) {
  switch (addr) {
    case 0x4016:
    case 0x4017:
      return joypad_read_port(snes, addr & 1, addr);
    case 0x4210: {
      uint8_t v = (snes->nmiFlag || snes->inNmi) ? 0x82 : 0x02;  // low nibble: CPU version 2
      snes->nmiFlag = 0;
      snes->inNmi = 0;
      return v;
    }
    case 0x4211: {
      uint8_t v = (uint8_t)(snes->irqFlag << 7);
      snes->irqFlag = 0;
      return v;
    }
    case 0x4212:
      // A guest polling the status register must see the beam move. The clocks are charged like
      // any other machine time, so the beam never runs ahead of the clock it answers to and the
      // lines it crosses get their HDMA and timer checks.
      if (!g_interp_apu_driving)
        chargeClocks(snes, 64);
      return (uint8_t)((snes->autoJoyBusy ? 0x01 : 0) | (snes->hPos > 1023 ? 0x40 : 0) |
                       (snes->vPos > 224 ? 0x80 : 0));
    case 0x4213:
      return joypad_read_iobit();
    case 0x4214: return (uint8_t)snes->divResult;
    case 0x4215: return (uint8_t)(snes->divResult >> 8);
    case 0x4216: return (uint8_t)snes->mulResult;
    case 0x4217: return (uint8_t)(snes->mulResult >> 8);
    default:
      if (addr >= 0x4218 && addr <= 0x421F)
        return joypad_auto_read_reg_addr(snes, addr);
      return 0;
  }
}

static uint32_t dmaBytes(const DmaChannel &ch) {
  return ch.size ? ch.size : 0x10000u;
}

// Master clocks from the beam's position to the next HDMA point of a channel that takes part in
// the next line's HDMA (0 when no visible line's HDMA comes before the frame ends), and to the
// next frame's HDMA set-up at line 0, where every enabled channel takes part.
static uint32_t clocksToHdmaLine(const Snes *s) {
  uint32_t h = s->hPos, v = s->vPos;
  if (v <= 224 && h < kSnesHdmaClock)
    return kSnesHdmaClock - h;
  if (v < 224)
    return kSnesClocksPerLine - h + kSnesHdmaClock;
  return 0;
}

static uint32_t clocksToHdmaSetup(const Snes *s) {
  return (uint32_t)(kSnesLinesPerFrame - s->vPos) * kSnesClocksPerLine - s->hPos;
}

// A general DMA on channels that HDMA also uses. HDMA has priority: when the beam reaches the
// next HDMA point of such a channel while its transfer is still running or waiting for a lower
// channel, the channel's transfer ends there, its count and address as far as it got. That point
// is the next line's HDMA when the channel's table runs on that line, else the next frame's
// set-up. The console moves a byte every 8 master clocks after 12 to start and 8 per channel;
// the plan below follows that clock from where the beam stands. Each channel's bytes are moved
// when the clock has been charged up to just before that channel's end, so an HDMA set-up the
// transfer runs into already reads the address the transfer left.
static void generalDmaUnderHdma(Snes *snes, uint8_t value, uint8_t hdma) {
  Dma *dma = snes->dma;
  // The beam may have stopped at a timer IRQ short of the CPU's clock: the plan starts from the
  // CPU's clock, so bring the beam there first.
  if (s_master_clock_charge_hook)
    s_master_clock_charge_hook(snes, 0);
  const uint32_t lineAt = clocksToHdmaLine(snes), setupAt = clocksToHdmaSetup(snes);
  uint32_t stopAt[8], bytes[8], endAt[8];
  uint32_t t = 12;
  for (int c = 0; c < 8; c++) {
    bytes[c] = 0;
    stopAt[c] = 0;
    endAt[c] = t;
    if (!((value >> c) & 1))
      continue;
    const uint32_t full = dmaBytes(dma->channel[c]);
    if ((hdma >> c) & 1) {
      uint32_t point = lineAt && dma_hdmaRunsNextLine(dma, c) ? lineAt : setupAt;
      stopAt[c] = point;
      if (point <= t)
        continue;  // ended before its turn came: not a byte, not its set-up time
      t += 8;
      uint32_t room = point > t ? (point - t) / 8 : 0;
      if (room < full) {
        bytes[c] = room;
        t = point > t ? point : t;
        endAt[c] = t;
        continue;
      }
      stopAt[c] = 0;
    } else {
      t += 8;
    }
    bytes[c] = full;
    t += 8 * full;
    endAt[c] = t;
  }
  dma_startDma(dma, value, 0);
  uint32_t charged = 0;
  for (int c = 0; c < 8; c++) {
    if (!((value >> c) & 1))
      continue;
    if (endAt[c] > charged + 1) {
      chargeClocks(snes, endAt[c] - 1 - charged);
      charged = endAt[c] - 1;
    }
    dma_generalRun(dma, c, bytes[c]);
    if (stopAt[c])
      dma_generalStop(dma, c);
  }
  if (t > charged)
    chargeClocks(snes, t - charged);
  // As the step loop leaves the unit once every channel is done.
  dma->dmaBusy = 0;
  dma->dmaTimer = 0;
}

static void startGeneralDma(Snes *snes, uint8_t value) {
  Dma *dma = snes->dma;
  if (regTrace() && value && s_trace_420b_count < 30) {
    s_trace_420b_count++;
    for (int i = 0; i < 8; i++) {
      const DmaChannel &ch = dma->channel[i];
      if ((value >> i) & 1)
        fprintf(stderr, "[DMA_TRIG] ch%d bAdr=$%02X src=%02X:%04X size=$%04X\n", i, ch.bAdr, ch.aBank, ch.aAdr,
                ch.size);
    }
  }
  uint32_t clocks = 12;
  uint8_t hdma = 0;
  for (int i = 0; i < 8; i++) {
    if (!((value >> i) & 1))
      continue;
    const DmaChannel &ch = dma->channel[i];
    machine_hook_dma_record(i, dma_read(dma, (uint16_t)(0x4300 | i << 4)), ch.aBank, ch.aAdr, ch.bAdr, dmaBytes(ch));
    // Eight master clocks per byte plus eight per channel.
    clocks += 8 * (dmaBytes(ch) + 1);
    if (ch.hdmaActive)
      hdma |= (uint8_t)(1 << i);
  }
  if (hdma) {
    generalDmaUnderHdma(snes, value, hdma);
    return;
  }
  chargeClocks(snes, clocks);
  dma_startDma(dma, value, 0);
  while (dma_cycle(dma)) {
  }
}

void snes_writeReg(Snes *snes, uint16_t addr, uint8_t value) {
  switch (addr) {
    case 0x4016:
      joypad_write_strobe(snes, value);
      break;
    case 0x4200:
      snes->autoJoyEnabled = value & 1;
      if (!snes->autoJoyEnabled)
        snes->autoJoyBusy = 0;
      snes->hIrqEnabled = (value >> 4) & 1;
      snes->vIrqEnabled = (value >> 5) & 1;
      snes->nmiEnabled = (value >> 7) & 1;
      if (!snes->hIrqEnabled && !snes->vIrqEnabled)
        snes->irqFlag = 0;
      snes_beam_changed(snes);
      if (regTrace() && s_trace_4200_count < 20) {
        s_trace_4200_count++;
        fprintf(stderr, "[CPU_W] $4200=$%02X (NMI=%d IRQ_h=%d IRQ_v=%d AJR=%d)\n", value, snes->nmiEnabled,
                snes->hIrqEnabled, snes->vIrqEnabled, snes->autoJoyEnabled);
      }
      break;
    case 0x4201:
      // A falling edge of the I/O line on port 2 latches the PPU's H/V counters.
      if (snes->wrioLatch && !(value & 0x80))
        ppu_read(ppuOf(snes), 0x37);
      snes->wrioLatch = (value >> 7) & 1;
      joypad_write_iobit(snes, value);
      break;
    case 0x4202:
      snes->multiplicand = value;
      break;
    case 0x4203:
      snes->mulResult = (uint16_t)(snes->multiplicand * value);
      break;
    case 0x4204:
      snes->dividend = (uint16_t)((snes->dividend & 0xFF00) | value);
      break;
    case 0x4205:
      snes->dividend = (uint16_t)((snes->dividend & 0x00FF) | value << 8);
      break;
    case 0x4206:
      if (value) {
        snes->divResult = (uint16_t)(snes->dividend / value);
        snes->mulResult = (uint16_t)(snes->dividend % value);
      } else {
        // The divider gives all ones and leaves the dividend as remainder.
        snes->divResult = 0xFFFF;
        snes->mulResult = snes->dividend;
      }
      break;
    case 0x4207:
      snes->hTime = (uint16_t)((snes->hTime & 0x100) | value);
      snes_beam_changed(snes);
      break;
    case 0x4208:
      snes->hTime = (uint16_t)((snes->hTime & 0x0FF) | (value & 1) << 8);
      snes_beam_changed(snes);
      break;
    case 0x4209:
      snes->vTime = (uint16_t)((snes->vTime & 0x100) | value);
      snes_beam_changed(snes);
      if (snes->vIrqEnabled && snes->vPos <= 224 && snes->vTime < snes->vPos) {
        snes->vTimeBehindCount++;
        snes->vTimeBehindAt = (uint32_t)snes->vPos << 16 | snes->vTime;
      }
      break;
    case 0x420A:
      snes->vTime = (uint16_t)((snes->vTime & 0x0FF) | (value & 1) << 8);
      snes_beam_changed(snes);
      break;
    case 0x420B:
      startGeneralDma(snes, value);
      break;
    case 0x420C:
      g_kestrix_last_hdmaen = value;
      ppu_wlog_note_reg(0x420C, value);
      ppu_rasterRecord(0x420C, snes->vPos, value);
      dma_startDma(snes->dma, value, 1);
      break;
    default:
      break;
  }
}

// ---- save state ----

void snes_saveload_set_version(uint32_t version) {
  s_saveload_version = version ? version : 10;
}

uint32_t snes_saveload_get_version(void) {
  return s_saveload_version;
}

static void put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++)
    p[i] = (uint8_t)(v >> (8 * i));
}
static uint16_t get16(const uint8_t *p) {
  return (uint16_t)(p[0] | p[1] << 8);
}
static uint32_t get32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

enum { kMachineBlockSize = 96, kLegacyMachineBlockSize = 40 };

static void packMachineBlock(const Snes *s, uint8_t *b) {
  memset(b, 0, kMachineBlockSize);
  put16(b + 0, s->hPos);
  put16(b + 2, s->vPos);
  uint64_t bits;
  memcpy(&bits, &s->apuCatchUp, 8);
  put32(b + 8, (uint32_t)bits);
  put32(b + 12, (uint32_t)(bits >> 32));
  b[16] = s->hIrqEnabled;
  b[17] = s->vIrqEnabled;
  b[18] = s->nmiEnabled;
  put16(b + 20, s->hTime);
  put16(b + 22, s->vTime);
  b[24] = s->inNmi;
  b[25] = s->irqFlag;
  put32(b + 28, s->irqCount);
  put32(b + 32, s->irqSilentFrames);
  put16(b + 36, s->irqSilentVTime);
  b[38] = s->irqThisFrame;
  put32(b + 40, s->irqPassedCount);
  put32(b + 44, s->irqPassedAt);
  put16(b + 48, s->irqPassedLine);
  put16(b + 50, s->irqPassedBy);
  put32(b + 52, s->vTimeBehindCount);
  put32(b + 56, s->vTimeBehindAt);
  memcpy(b + 60, s->reserved, 20);
  b[80] = s->inVblank;
  b[81] = s->hdmaBeamOff;
  b[82] = s->autoJoyEnabled;
  put16(b + 84, s->autoJoyBusy);
  b[86] = s->wrioLatch;
  b[87] = s->multiplicand;
  put16(b + 88, s->mulResult);
  put16(b + 90, s->dividend);
  put16(b + 92, s->divResult);
}

static void unpackMachineBlock(Snes *s, const uint8_t *b) {
  s->hPos = get16(b + 0);
  s->vPos = get16(b + 2);
  uint64_t bits = (uint64_t)get32(b + 8) | (uint64_t)get32(b + 12) << 32;
  memcpy(&s->apuCatchUp, &bits, 8);
  s->hIrqEnabled = b[16];
  s->vIrqEnabled = b[17];
  s->nmiEnabled = b[18];
  s->hTime = get16(b + 20);
  s->vTime = get16(b + 22);
  s->inNmi = b[24];
  s->irqFlag = b[25];
  s->irqCount = get32(b + 28);
  s->irqSilentFrames = get32(b + 32);
  s->irqSilentVTime = get16(b + 36);
  s->irqThisFrame = b[38];
  s->irqPassedCount = get32(b + 40);
  s->irqPassedAt = get32(b + 44);
  s->irqPassedLine = get16(b + 48);
  s->irqPassedBy = get16(b + 50);
  s->vTimeBehindCount = get32(b + 52);
  s->vTimeBehindAt = get32(b + 56);
  memcpy(s->reserved, b + 60, 20);
  s->inVblank = b[80];
  s->hdmaBeamOff = b[81];
  s->autoJoyEnabled = b[82];
  s->autoJoyBusy = get16(b + 84);
  s->wrioLatch = b[86];
  s->multiplicand = b[87];
  s->mulResult = get16(b + 88);
  s->dividend = get16(b + 90);
  s->divResult = get16(b + 92);
}

// The older 40-byte block: bytes 0..25 of the current block, then inVblank, autoJoyEnabled,
// autoJoyBusy, two ignored bytes, and bytes 88..95 of the current block.
static void packLegacyMachineBlock(const Snes *s, uint8_t *b) {
  uint8_t full[kMachineBlockSize];
  packMachineBlock(s, full);
  memset(b, 0, kLegacyMachineBlockSize);
  memcpy(b, full, 26);
  b[26] = s->inVblank;
  b[27] = s->autoJoyEnabled;
  put16(b + 28, s->autoJoyBusy);
  memcpy(b + 32, full + 88, 8);
}

static void unpackLegacyMachineBlock(Snes *s, const uint8_t *b) {
  uint8_t full[kMachineBlockSize];
  memset(full, 0, sizeof(full));
  memcpy(full, b, 26);
  full[80] = b[26];
  full[82] = b[27];
  memcpy(full + 84, b + 28, 2);
  memcpy(full + 88, b + 32, 8);
  unpackMachineBlock(s, full);
}

// Loaded beam and port values index tables and drive loops; keep them where the console can be.
static void sanitizeLoaded(Snes *s) {
  if (s->hPos >= kSnesClocksPerLine)
    s->hPos = 0;
  if (s->vPos >= kSnesLinesPerFrame)
    s->vPos = 0;
  s->hTime &= 0x1FF;
  s->vTime &= 0x1FF;
  s->wramPort &= 0x1FFFF;
  s->inVblank = s->vPos > 224;
  snes_beam_changed(s);
  if (s->autoJoyBusy > kSnesAutoJoyClocks)
    s->autoJoyBusy = kSnesAutoJoyClocks;
}

void snes_saveload(Snes *snes, StateStream *ss) {
  const uint32_t v = s_saveload_version;
  const bool saving = state_stream_saving(ss);
  cpu_saveload(snes->cpu, ss);
  apu_saveload(snes->apu, ss);
  bool legacy = false;
  if (!saving && v <= 7 && dma_legacy_layout_ahead(ss)) {
    legacy = true;
    dma_loadLegacy(snes->dma, ss);
  } else {
    dma_saveload(snes->dma, ss);
  }
  ppu_saveload(ppuOf(snes), ss);
  cart_saveload(snes->cart, ss);
  if (v >= 6) {
    if (legacy) {
      uint8_t b[kLegacyMachineBlockSize];
      packLegacyMachineBlock(snes, b);
      state_stream_transfer(ss, b, sizeof(b));
      if (state_stream_loaded(ss))
        unpackLegacyMachineBlock(snes, b);
    } else {
      uint8_t b[kMachineBlockSize];
      packMachineBlock(snes, b);
      state_stream_transfer(ss, b, sizeof(b));
      if (state_stream_loaded(ss))
        unpackMachineBlock(snes, b);
    }
  }
  state_stream_transfer(ss, snes->wram, 0x20000);
  uint8_t port[4];
  put32(port, snes->wramPort);
  state_stream_transfer(ss, port, 4);
  if (state_stream_loaded(ss))
    snes->wramPort = get32(port);
  if (v >= 7) {
    uint8_t b[7] = {snes->latchLine, snes->serialCount1, snes->serialCount2, 0, 0, 0, 0};
    put16(b + 3, snes->latched1);
    put16(b + 5, snes->latched2);
    state_stream_transfer(ss, b, sizeof(b));
    if (state_stream_loaded(ss)) {
      snes->latchLine = b[0];
      snes->serialCount1 = b[1];
      snes->serialCount2 = b[2];
      snes->latched1 = get16(b + 3);
      snes->latched2 = get16(b + 5);
    }
  } else if (state_stream_loaded(ss)) {
    snes->latchLine = snes->serialCount1 = snes->serialCount2 = 0;
    snes->latched1 = snes->latched2 = 0;
  }
  if (v >= 8)
    joypad_saveload(ss);
  if (v >= 10)
    state_stream_transfer(ss, &snes->nmiFlag, 1);
  else if (state_stream_loaded(ss))
    snes->nmiFlag = 0;
  if (state_stream_loaded(ss))
    sanitizeLoaded(snes);
  // The machine's own register record is left in native mode by a save or a load (a check of a
  // blob changes nothing).
  if (saving || state_stream_loaded(ss))
    snes->cpu->e = 0;
}

bool snes_irq_line_asserted(const Snes *snes) {
  if (!snes)
    return false;
  if (snes->irqFlag)
    return true;
  const Cart *cart = snes->cart;
  if (!cart)
    return false;
  return (cart->superfx && superfx_irq_line(cart->superfx)) || cx4_irq_pending(cart->cx4) ||
         sa1_cpu_irq_pending(cart->sa1);
}
