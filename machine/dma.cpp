/*
 * Models the console's eight-channel DMA unit. dma_read and dma_write decode the $43x0-$43xF
 * registers, where bits 4-6 of the address pick the channel. General DMA is armed by dma_startDma
 * and then stepped a byte at a time by dma_cycle, dma_doDma or dma_generalRun. HDMA loads each
 * channel's table with dma_initHdmaChannels and then walks one line per hdmaChannelLine call.
 * Bytes travel through snes_read, snes_write and the B-bus functions, with g_ppu_wlog_src set to 1
 * for DMA and 2 for HDMA while each byte moves. On S-DD1 boards, armed channels reading from bank
 * $C0 or above take their bytes from the decompressor. State is saved as a fixed byte block.
 */
#include "machine/dma.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coproc/sdd1.h"
#include "machine/cart.h"
#include "machine/snes.h"
#include "machine/state_stream.h"
#include "ppu/ppu.h"

// transferLength gives the bytes per unit for each mode, and bAdrOffsets gives each byte's B-bus
// offset. Mode 1 writes bAdr, bAdr+1; mode 3 writes bAdr, bAdr, bAdr+1, bAdr+1.
const uint8_t transferLength[8] = {1, 2, 2, 4, 4, 4, 2, 4};
const uint8_t bAdrOffsets[8][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
                                   {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}};

static DmaVramNotifyHook *s_vram_notify_hook;
// Limits the off-map warning to the first occurrence per process.
static bool s_offmap_reported;

enum { kDmaBlockSize = 222, kDmaLegacyBlockSize = 216 };

// The environment is read on the first call, and the answer is cached in s_on.
static bool dmaDebug(void) {
  static int s_on = -1;
  if (s_on < 0) {
    const char *v = getenv("KESTRIX_DMA_DEBUG");
    s_on = (v && *v) ? 1 : 0;
  }
  return s_on == 1;
}

Dma *dma_init(Snes *snes) {
  Dma *dma = (Dma *)calloc(1, sizeof(Dma));
  if (dma)
    dma->snes = snes;
  return dma;
}

void dma_free(Dma *dma) {
  free(dma);
}

void dma_reset(Dma *dma) {
  dma->hdmaInitPending = 0;
  dma->dmaTimer = 0;
  dma->dmaBusy = 0;
  dma->hdmaStartLatched = 0;
  for (DmaChannel &ch : dma->channel) {
    memset(&ch, 0, sizeof(ch));
    // The channel registers power up as if $FF had been written to each of them.
    ch.bAdr = 0xFF;
    ch.aAdr = 0xFFFF;
    ch.aBank = 0xFF;
    ch.size = 0xFFFF;
    ch.indBank = 0xFF;
    ch.tableAdr = 0xFFFF;
    ch.repCount = 0xFF;
    ch.unusedByte = 0xFF;
    // Mode 7 with every flag bit set is what dma_write decodes from $FF written to $43x0.
    ch.mode = 7;
    ch.fixed = ch.dec = ch.indirect = ch.fromB = ch.unusedBit = 1;
  }
}

// Example: $4325 selects channel 2 and returns the low byte of its size. $43xB and $43xF read the
// same byte, and $43xC-$43xE read 0.
uint8_t dma_read(Dma *dma, uint16_t adr) {
  DmaChannel &ch = dma->channel[(adr >> 4) & 7];
  switch (adr & 0xF) {
    case 0x0:
      return (uint8_t)(ch.mode | ch.fixed << 3 | ch.dec << 4 | ch.unusedBit << 5 | ch.indirect << 6 |
                       ch.fromB << 7);
    case 0x1: return ch.bAdr;
    case 0x2: return (uint8_t)ch.aAdr;
    case 0x3: return (uint8_t)(ch.aAdr >> 8);
    case 0x4: return ch.aBank;
    case 0x5: return (uint8_t)ch.size;
    case 0x6: return (uint8_t)(ch.size >> 8);
    case 0x7: return ch.indBank;
    case 0x8: return (uint8_t)ch.tableAdr;
    case 0x9: return (uint8_t)(ch.tableAdr >> 8);
    case 0xA: return ch.repCount;
    case 0xB:
    case 0xF: return ch.unusedByte;
    default: return 0;
  }
}

// The 16-bit registers take one byte per write and keep the other half. The debug counters are
// shared by all channels, at 40 lines each.
void dma_write(Dma *dma, uint16_t adr, uint8_t val) {
  int c = (adr >> 4) & 7;
  DmaChannel &ch = dma->channel[c];
  static int s_cfgLo, s_cfgHi, s_cfgBank;
  switch (adr & 0xF) {
    case 0x0:
      ch.mode = val & 7;
      ch.fixed = (val >> 3) & 1;
      ch.dec = (val >> 4) & 1;
      ch.unusedBit = (val >> 5) & 1;
      ch.indirect = (val >> 6) & 1;
      ch.fromB = (val >> 7) & 1;
      break;
    case 0x1: ch.bAdr = val; break;
    case 0x2:
      ch.aAdr = (uint16_t)((ch.aAdr & 0xFF00) | val);
      if (dmaDebug() && s_cfgLo < 40) {
        s_cfgLo++;
        fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_lo)=$%02X -> aAdr=$%04X\n", c, adr & 0xF, val, ch.aAdr);
      }
      break;
    case 0x3:
      ch.aAdr = (uint16_t)((ch.aAdr & 0x00FF) | val << 8);
      if (dmaDebug() && s_cfgHi < 40) {
        s_cfgHi++;
        fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_hi)=$%02X -> aAdr=$%04X\n", c, adr & 0xF, val, ch.aAdr);
      }
      break;
    case 0x4: {
      uint8_t was = ch.aBank;
      ch.aBank = val;
      if (dmaDebug() && s_cfgBank < 40) {
        s_cfgBank++;
        fprintf(stderr, "[DMA_CFG] ch%d $43%01X(bank)=$%02X (was $%02X) src=$%02X:%04X\n", c, adr & 0xF, val,
                was, val, ch.aAdr);
      }
      break;
    }
    case 0x5: ch.size = (uint16_t)((ch.size & 0xFF00) | val); break;
    case 0x6: ch.size = (uint16_t)((ch.size & 0x00FF) | val << 8); break;
    case 0x7: ch.indBank = val; break;
    case 0x8: ch.tableAdr = (uint16_t)((ch.tableAdr & 0xFF00) | val); break;
    case 0x9: ch.tableAdr = (uint16_t)((ch.tableAdr & 0x00FF) | val << 8); break;
    case 0xA: ch.repCount = val; break;
    case 0xB:
    case 0xF: ch.unusedByte = val; break;
    default: break;
  }
}

static Cart *cartOf(Dma *dma) {
  return dma->snes ? dma->snes->cart : nullptr;
}

// Example on LoROM: source $80:1234 is off-map, while $80:9234 and $00:1234 are not. A B-to-A
// transfer is never flagged, because its A address is the destination.
bool dma_source_is_offmap(int board, bool fromB, uint8_t bank, uint16_t address) {
  // On a LoROM layout the upper banks hold ROM only from $8000.
  return !fromB && (board == kCartLoRom || board == kCartDsp1) && (bank & 0x80) && !(address & 0x8000);
}

// The HDMA path re-arms initialisation only for a channel going from off to on, and disabling a
// channel drops its pending initialisation. The general path overwrites every channel's armed
// flag, so a 0 bit disarms. Each nonzero write adds 16 to the timer before the first byte.
// Channels aimed at $2118 or $2119 are reported to the VRAM hook.
void dma_startDma(Dma *dma, uint8_t value, int hdma) {
  if (hdma) {
    for (int i = 0; i < 8; i++) {
      DmaChannel &ch = dma->channel[i];
      bool on = (value >> i) & 1;
      if (!on)
        dma->hdmaInitPending &= (uint8_t)~(1 << i);
      else if (!ch.hdmaActive)
        dma->hdmaInitPending |= (uint8_t)(1 << i);
      ch.hdmaActive = on;
    }
    return;
  }
  Cart *cart = cartOf(dma);
  int board = cart ? cart->type : 0;
  if (!s_offmap_reported) {
    for (int i = 0; i < 8; i++) {
      const DmaChannel &ch = dma->channel[i];
      if (((value >> i) & 1) && dma_source_is_offmap(board, ch.fromB, ch.aBank, ch.aAdr)) {
        s_offmap_reported = true;
        printf("[dma] channel %d armed from $%02X:%04X, which is not ROM on this cartridge (%u bytes to $21%02X)\n",
               i, ch.aBank, ch.aAdr, ch.size ? (unsigned)ch.size : 65536u, ch.bAdr);
        break;
      }
    }
  }
  for (int i = 0; i < 8; i++)
    dma->channel[i].dmaActive = (value >> i) & 1;
  dma->dmaBusy = value != 0;
  if (value)
    dma->dmaTimer += 16;
  // Only armed A-to-B channels reading from bank $C0 or above are handed to the decompressor, with
  // their 24-bit source and size.
  if (board == kCartSdd1 && cart->sdd1) {
    static int s_lines;
    for (int i = 0; i < 8; i++) {
      const DmaChannel &ch = dma->channel[i];
      if (!((value >> i) & 1) || ch.fromB || ch.aBank < 0xC0)
        continue;
      sdd1_dma_init(cart->sdd1, i, (uint32_t)ch.aBank << 16 | ch.aAdr, ch.size);
      if (dmaDebug() && s_lines < 20) {
        s_lines++;
        uint8_t r0 = sdd1_read(cart->sdd1, 0x4800), r1 = sdd1_read(cart->sdd1, 0x4801);
        fprintf(stderr, "[DMA_SDD1_ARM] ch%d mode=%d bAdr=$%02X src=%02X:%04X size=$%04X r4800=$%02X r4801=$%02X\n",
                i, ch.mode, ch.bAdr, ch.aBank, ch.aAdr, ch.size, r0, r1);
      }
    }
  }
  Ppu *ppu = dma->snes ? dma->snes->ppu : nullptr;
  if (value && ppu) {
    static int s_lines;
    for (int i = 0; i < 8; i++) {
      const DmaChannel &ch = dma->channel[i];
      if (!((value >> i) & 1))
        continue;
      if ((ch.bAdr == 0x18 || ch.bAdr == 0x19) && s_vram_notify_hook)
        s_vram_notify_hook(ch.aBank, ch.aAdr, ppu->vramAddress, ch.size);
      if (dmaDebug() && s_lines < 50 &&
          (ch.bAdr == 0x18 || ch.bAdr == 0x19 || ch.bAdr == 0x21 || ch.bAdr == 0x22)) {
        s_lines++;
        fprintf(stderr, "[DMA_CH%d] mode=%d bAdr=$%02X src=%02X:%04X size=$%04X vmadd=$%04X fixed=%d dec=%d fromB=%d\n",
                i, ch.mode, ch.bAdr, ch.aBank, ch.aAdr, ch.size, ppu->vramAddress, ch.fixed, ch.dec, ch.fromB);
      }
    }
  }
}

// While the decompressor owns the channel, bank and address are ignored and the byte comes from
// the decompressor; every byte, from either source, goes to the B bus.
void dma_transferByte(Dma *dma, int channel, uint8_t bank, uint16_t address, uint8_t bAdr) {
  Snes *snes = dma->snes;
  Cart *cart = cartOf(dma);
  uint8_t byte;
  if (cart && cart->type == kCartSdd1 && cart->sdd1 && sdd1_dma_active(cart->sdd1, channel)) {
    byte = sdd1_dma_get_byte(cart->sdd1, channel);
    static int s_lines;
    if (dmaDebug() && s_lines < 30) {
      s_lines++;
      fprintf(stderr, "[SDD1_DMA] ch%d bAdr=$%02X val=$%02X\n", channel, bAdr, byte);
    }
  } else {
    byte = snes_read(snes, (uint32_t)bank << 16 | address);
    static int s_lines;
    if (dmaDebug() && s_lines < 30 && (bAdr == 0x21 || bAdr == 0x22)) {
      s_lines++;
      fprintf(stderr, "[DMA_CGRAM] ch%d bAdr=$%02X val=$%02X src=%02X:%04X fullAddr=%06X\n", channel, bAdr, byte,
              bank, address, (unsigned)bank << 16 | address);
    }
  }
  snes_writeBBus(snes, bAdr, byte);
}

// One byte of channel c's general DMA.
static void channelByte(Dma *dma, int c) {
  DmaChannel &ch = dma->channel[c];
  uint8_t b = (uint8_t)(ch.bAdr + bAdrOffsets[ch.mode & 7][ch.offIndex & 3]);
  ch.offIndex++;
  uint8_t prevSrc = g_ppu_wlog_src;
  g_ppu_wlog_src = 1;
  if (ch.fromB)
    snes_write(dma->snes, (uint32_t)ch.aBank << 16 | ch.aAdr, snes_readBBus(dma->snes, b));
  else
    dma_transferByte(dma, c, ch.aBank, ch.aAdr, b);
  g_ppu_wlog_src = prevSrc;
  ch.offIndex &= 3;
  dma->dmaTimer += 6;
  if (!ch.fixed)
    ch.aAdr = (uint16_t)(ch.dec ? ch.aAdr - 1 : ch.aAdr + 1);
  uint16_t was = ch.size;
  ch.size = (uint16_t)(was - 1);
  if (was == 1) {
    ch.offIndex = 0;
    ch.dmaActive = 0;
    dma->dmaTimer += 8;
  }
}

// One byte of the lowest armed channel; false when no channel is left.
static bool generalStep(Dma *dma) {
  int c = 0;
  while (c < 8 && !dma->channel[c].dmaActive)
    c++;
  if (c == 8) {
    dma->dmaBusy = 0;
    return false;
  }
  channelByte(dma, c);
  return true;
}

// Moves up to `bytes` bytes of channel c alone and returns how many moved, which is fewer when the
// channel finishes early. dmaBusy is left alone, although channelByte still adds to the timer.
uint32_t dma_generalRun(Dma *dma, int c, uint32_t bytes) {
  uint32_t moved = 0;
  while (moved < bytes && dma->channel[c & 7].dmaActive) {
    channelByte(dma, c & 7);
    moved++;
  }
  return moved;
}

// Disarms channel c and resets its unit position. Address and size stay where the transfer
// stopped, and dmaBusy is unchanged.
void dma_generalStop(Dma *dma, int c) {
  DmaChannel &ch = dma->channel[c & 7];
  ch.dmaActive = 0;
  ch.offIndex = 0;
}

// The timer is paid first, 2 units per step. Example with one armed 1-byte channel: the 16-unit
// startup takes 8 steps, the 9th step moves the byte (adding 14 units), 7 steps drain that, and
// the 17th step finds no channel and returns 0.
int dma_cycle(Dma *dma) {
  if (!dma->dmaBusy)
    return 0;
  if (dma->dmaTimer > 0) {
    // Saturating: a timer that is not a multiple of 2 must not wrap to billions of steps.
    dma->dmaTimer = dma->dmaTimer > 2 ? dma->dmaTimer - 2 : 0;
    return 1;
  }
  return generalStep(dma) ? 1 : 0;
}

// dma_doDma does not check dmaBusy, and it returns 1 only on a step that moved a byte; timer steps
// return 0.
int dma_doDma(Dma *dma) {
  if (dma->dmaTimer > 0) {
    dma->dmaTimer = dma->dmaTimer > 2 ? dma->dmaTimer - 2 : 0;
    return 0;
  }
  return generalStep(dma) ? 1 : 0;
}

static uint8_t busRead(Dma *dma, uint8_t bank, uint16_t adr) {
  return snes_read(dma->snes, (uint32_t)bank << 16 | adr);
}

// The unit reaches the APU ports or the work-RAM port ($2140-$2183).
static bool unitLeavesPpu(const DmaChannel &ch) {
  int len = transferLength[ch.mode & 7];
  for (int j = 0; j < len; j++) {
    uint8_t b = (uint8_t)(ch.bAdr + bAdrOffsets[ch.mode & 7][j]);
    if (b >= 0x40 && b <= 0x83)
      return true;
  }
  return false;
}

uint8_t dma_hdmaOffPpuChannels(const Dma *dma) {
  uint8_t mask = 0;
  for (int c = 0; c < 8; c++)
    if (dma->channel[c].hdmaActive && unitLeavesPpu(dma->channel[c]))
      mask |= (uint8_t)(1 << c);
  return mask;
}

void dma_initHdma(Dma *dma) { dma_initHdmaChannels(dma, 0xFF); }

// For each active channel in the mask, the pending bit is cleared and the first line count is read
// from aAdr, leaving the table pointer just past it. An indirect channel also reads a 16-bit data
// address, which is kept in size. A count of 0 terminates the channel before any transfer.
void dma_initHdmaChannels(Dma *dma, uint8_t mask) {
  for (int i = 0; i < 8; i++) {
    DmaChannel &ch = dma->channel[i];
    if (!ch.hdmaActive || !(mask & (1 << i)))
      continue;
    dma->hdmaInitPending &= (uint8_t)~(1 << i);
    ch.tableAdr = (uint16_t)(ch.aAdr + 1);
    ch.repCount = busRead(dma, ch.aBank, ch.aAdr);
    ch.terminated = ch.repCount == 0;
    if (ch.indirect && ch.repCount) {
      uint8_t lo = busRead(dma, ch.aBank, ch.tableAdr++);
      uint8_t hi = busRead(dma, ch.aBank, ch.tableAdr++);
      ch.size = (uint16_t)(lo | hi << 8);
    }
    ch.offIndex = 0;
    ch.doTransfer = !ch.terminated;
  }
}

// doTransfer is true for every nonzero count, so the first line of each entry always transfers.
static void hdmaLoadDescriptor(Dma *dma, DmaChannel &ch) {
  ch.repCount = busRead(dma, ch.aBank, ch.tableAdr++);
  ch.terminated = ch.repCount == 0;
  if (ch.indirect && ch.repCount) {
    uint8_t lo = busRead(dma, ch.aBank, ch.tableAdr++);
    uint8_t hi = busRead(dma, ch.aBank, ch.tableAdr++);
    ch.size = (uint16_t)(lo | hi << 8);
  }
  ch.doTransfer = ch.repCount != 0;
}

// An indirect channel reads from indBank:size, stepping size as its data pointer; a direct channel
// reads from aBank:tableAdr.
static void hdmaTransferUnit(Dma *dma, int c) {
  DmaChannel &ch = dma->channel[c];
  int len = transferLength[ch.mode & 7];
  uint8_t prevSrc = g_ppu_wlog_src;
  for (int j = 0; j < len; j++) {
    uint8_t b = (uint8_t)(ch.bAdr + bAdrOffsets[ch.mode & 7][j]);
    g_ppu_wlog_src = 2;
    if (ch.indirect)
      dma_transferByte(dma, c, ch.indBank, ch.size++, b);
    else
      dma_transferByte(dma, c, ch.aBank, ch.tableAdr++, b);
  }
  g_ppu_wlog_src = prevSrc;
}

// One HDMA line of channel i; without `transfer` its unit is only counted past.
static void hdmaChannelLine(Dma *dma, int i, bool transfer) {
  DmaChannel &ch = dma->channel[i];
  if (dma->hdmaInitPending & (1 << i)) {
    // A channel enabled mid-frame loads its table here and transfers from the next line.
    dma->hdmaInitPending &= (uint8_t)~(1 << i);
    ch.tableAdr = ch.aAdr;
    hdmaLoadDescriptor(dma, ch);
    ch.offIndex = 0;
    return;
  }
  if (ch.terminated)
    return;
  if (ch.doTransfer) {
    if (transfer) {
      hdmaTransferUnit(dma, i);
    } else {
      uint8_t len = transferLength[ch.mode & 7];
      if (ch.indirect)
        ch.size = (uint16_t)(ch.size + len);
      else
        ch.tableAdr = (uint16_t)(ch.tableAdr + len);
    }
  }
  ch.repCount--;
  ch.doTransfer = (ch.repCount & 0x80) != 0;
  if (!(ch.repCount & 0x7F))
    hdmaLoadDescriptor(dma, ch);
}

static void hdmaLine(Dma *dma, uint8_t mask) {
  for (int i = 0; i < 8; i++)
    if (dma->channel[i].hdmaActive && (mask & (1 << i)))
      hdmaChannelLine(dma, i, true);
}

// A channel's start address is latched before its pending initialisation consumes aAdr. Unless
// `all` is set, only units reaching the APU or work-RAM ports are transferred, and the rest are
// counted past.
void dma_beamHdmaLine(Dma *dma, bool all) {
  for (int i = 0; i < 8; i++) {
    DmaChannel &ch = dma->channel[i];
    if (!ch.hdmaActive)
      continue;
    if (dma->hdmaInitPending & (1 << i)) {
      dma->hdmaStartAdr[i] = ch.aAdr;
      dma->hdmaStartBank[i] = ch.aBank;
      dma->hdmaStartLatched |= (uint8_t)(1 << i);
    }
    hdmaChannelLine(dma, i, all || unitLeavesPpu(ch));
  }
}

void dma_doHdma(Dma *dma) { hdmaLine(dma, 0xFF); }

void dma_doHdmaChannels(Dma *dma, uint8_t mask) { hdmaLine(dma, mask); }

void dma_latchHdmaStarts(Dma *dma, uint8_t mask) {
  for (int i = 0; i < 8; i++) {
    const DmaChannel &ch = dma->channel[i];
    if (!ch.hdmaActive || !(mask & (1 << i)))
      continue;
    dma->hdmaStartAdr[i] = ch.aAdr;
    dma->hdmaStartBank[i] = ch.aBank;
    dma->hdmaStartLatched |= (uint8_t)(1 << i);
  }
}

// A channel runs next line if it is HDMA-active and either waiting for initialisation or not yet
// terminated.
bool dma_hdmaRunsNextLine(const Dma *dma, int c) {
  const DmaChannel &ch = dma->channel[c & 7];
  return ch.hdmaActive && ((dma->hdmaInitPending >> (c & 7)) & 1 || !ch.terminated);
}

void dma_primeHdmaFirstLine(Dma *dma) {
  for (int i = 0; i < 8; i++) {
    DmaChannel &ch = dma->channel[i];
    if (!ch.hdmaActive || ch.terminated || !ch.doTransfer)
      continue;
    // The unit's bus writes happen, but the channel record is restored afterwards, so table
    // pointers and counts are not consumed.
    DmaChannel saved = ch;
    hdmaTransferUnit(dma, i);
    ch = saved;
    ch.terminated = 0;
  }
}

uint8_t dma_hdma_pending_init_get(const Dma *dma) {
  return dma ? dma->hdmaInitPending : 0;
}

void dma_hdma_pending_init_set(Dma *dma, uint8_t mask) {
  if (dma)
    dma->hdmaInitPending = mask;
}

void dma_set_vram_notify_hook(DmaVramNotifyHook *fn) {
  s_vram_notify_hook = fn;
}

// Each active channel costs 8 per unit byte, plus 16 if indirect, plus 8. The per-line total is
// multiplied by 224 lines and 4160 is added. One direct mode-1 channel gives 24 per line and 9536
// in all.
uint32_t dma_hdmaMasterEstimate(const Dma *dma) {
  uint32_t perLine = 0;
  bool any = false;
  for (const DmaChannel &ch : dma->channel) {
    if (!ch.hdmaActive)
      continue;
    any = true;
    perLine += 8u * transferLength[ch.mode & 7] + 16u * (ch.indirect ? 1 : 0) + 8u;
  }
  return any ? 224u * perLine + 4160u : 0;
}

// Only a load with peek support is checked. The eight bytes just past a legacy-sized block are
// compared with the mark.
bool dma_legacy_layout_ahead(StateStream *ss) {
  if (state_stream_saving(ss) || !ss->peek)
    return false;
  uint8_t probe[8];
  if (!ss->peek(ss, kDmaLegacyBlockSize, probe, sizeof(probe)))
    return false;
  static const uint8_t kMark[8] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};
  return memcmp(probe, kMark, sizeof(kMark)) == 0;
}

// A loaded block is only trusted as far as the step model can use it: modes index 8-entry tables,
// unit positions 4-entry rows, and the step timer never exceeds a few steps' worth.
static void sanitizeLoaded(Dma *dma) {
  for (DmaChannel &ch : dma->channel) {
    ch.mode &= 7;
    ch.offIndex &= 3;
    ch.pad0 = ch.pad1 = ch.pad2 = ch.pad3 = 0;
  }
  if (dma->dmaTimer > 64 || (dma->dmaTimer & 1))
    dma->dmaTimer = 0;
  dma->dmaBusy = dma->dmaBusy ? 1 : 0;
}

// The block is built from the record before every transfer, so a stream that copies nothing on
// load (the dry-run check) leaves the record as it was.
static void packBlock(const Dma *dma, uint8_t *block, size_t size, size_t timerAt, size_t busyAt) {
  // The whole block is zeroed first, so bytes not covered by the channels, timer or busy byte are
  // stored as 0. The timer is stored little-endian: 0x1E becomes 1E 00 00 00.
  memset(block, 0, size);
  memcpy(block, dma->channel, sizeof(dma->channel));
  for (int c = 0; c < 8; c++) {
    // Padding bytes are stored as zero whatever the record holds.
    uint8_t *p = block + c * sizeof(DmaChannel);
    p[offsetof(DmaChannel, pad0)] = p[offsetof(DmaChannel, pad1)] = 0;
    p[offsetof(DmaChannel, pad2)] = p[offsetof(DmaChannel, pad3)] = 0;
  }
  for (int i = 0; i < 4; i++)
    block[timerAt + i] = (uint8_t)(dma->dmaTimer >> (8 * i));
  block[busyAt] = dma->dmaBusy;
}

static void unpackBlock(Dma *dma, const uint8_t *block, size_t timerAt, size_t busyAt) {
  memcpy(dma->channel, block, sizeof(dma->channel));
  dma->dmaTimer = (uint32_t)block[timerAt] | (uint32_t)block[timerAt + 1] << 8 |
                  (uint32_t)block[timerAt + 2] << 16 | (uint32_t)block[timerAt + 3] << 24;
  dma->dmaBusy = block[busyAt];
  // The latched HDMA start mask is not part of the block, so a load clears it.
  dma->hdmaStartLatched = 0;
  sanitizeLoaded(dma);
}

void dma_loadLegacy(Dma *dma, StateStream *ss) {
  uint8_t block[kDmaLegacyBlockSize];
  packBlock(dma, block, sizeof(block), 208, 212);
  state_stream_transfer(ss, block, sizeof(block));
  if (!state_stream_loaded(ss))
    return;
  unpackBlock(dma, block, 208, 212);
  // The legacy layout also clears the pending HDMA initialisation mask.
  dma->hdmaInitPending = 0;
}

// Saving always writes the 222-byte current block; loading takes the legacy path only when its
// mark is found ahead.
void dma_saveload(Dma *dma, StateStream *ss) {
  bool saving = state_stream_saving(ss);
  if (!saving && dma_legacy_layout_ahead(ss)) {
    dma_loadLegacy(dma, ss);
    return;
  }
  uint8_t block[kDmaBlockSize];
  packBlock(dma, block, sizeof(block), 210, 214);
  state_stream_transfer(ss, block, sizeof(block));
  if (!state_stream_loaded(ss))
    return;
  unpackBlock(dma, block, 210, 214);
}
