// machine/dma.h: eight DMA/HDMA channels between the A bus and the B bus.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;
struct Snes;

// The 208 bytes of the eight channels are saved raw: this layout is their stored form.
struct DmaChannel {
  uint8_t bAdr;        // $43x1
  uint8_t pad0;
  uint16_t aAdr;       // $43x2/3; HDMA table start
  uint8_t aBank;       // $43x4
  uint8_t pad1;
  uint16_t size;       // $43x5/6; HDMA indirect address
  uint8_t indBank;     // $43x7
  uint8_t pad2;
  uint16_t tableAdr;   // $43x8/9
  uint8_t repCount;    // $43xA, bit 7 = repeat
  uint8_t unusedByte;  // $43xB / $43xF
  uint8_t dmaActive;
  uint8_t hdmaActive;
  uint8_t mode;        // $43x0 bits 0-2
  uint8_t fixed;       // bit 3
  uint8_t dec;         // bit 4
  uint8_t indirect;    // bit 6
  uint8_t fromB;       // bit 7
  uint8_t unusedBit;   // bit 5
  uint8_t doTransfer;
  uint8_t terminated;
  uint8_t offIndex;
  uint8_t pad3;
};
static_assert(sizeof(DmaChannel) == 26, "saved raw in snapshots");
static_assert(offsetof(DmaChannel, aAdr) == 2 && offsetof(DmaChannel, size) == 6 &&
                  offsetof(DmaChannel, tableAdr) == 10 && offsetof(DmaChannel, dmaActive) == 14 &&
                  offsetof(DmaChannel, offIndex) == 24,
              "DmaChannel offsets are part of the stored form");

struct Dma {
  Snes *snes;
  uint8_t hdmaInitPending;  // channels whose table loads at the next HDMA line
  DmaChannel channel[8];
  uint32_t dmaTimer;        // paces the general-DMA steps; costs no clock
  uint8_t dmaBusy;
  // Table start ($43x2-$43x4) of each channel as the beam's HDMA set-up took it (the frame's
  // line-0 set-up, or the first line of a channel enabled mid-frame), for the pass that draws the
  // frame afterwards: the guest may point the register at another table for the next frame
  // before that pass runs. Not saved; a load or reset forgets it (the pass then takes the register).
  uint16_t hdmaStartAdr[8];
  uint8_t hdmaStartBank[8];
  uint8_t hdmaStartLatched;  // channels whose start above is valid
};

// Unit length and B-address offsets by transfer mode.
extern const uint8_t transferLength[8];
extern const uint8_t bAdrOffsets[8][4];

typedef void DmaVramNotifyHook(uint8_t bank, uint16_t address, uint16_t vramAddress, uint16_t size);

Dma *dma_init(Snes *snes);
void dma_free(Dma *dma);
void dma_reset(Dma *dma);
void dma_saveload(Dma *dma, StateStream *ss);
uint8_t dma_read(Dma *dma, uint16_t adr);
void dma_write(Dma *dma, uint16_t adr, uint8_t val);
void dma_startDma(Dma *dma, uint8_t value, int hdma);
int dma_cycle(Dma *dma);
int dma_doDma(Dma *dma);
void dma_initHdma(Dma *dma);
void dma_doHdma(Dma *dma);
// The same for the channels in `mask` only.
void dma_initHdmaChannels(Dma *dma, uint8_t mask);
void dma_doHdmaChannels(Dma *dma, uint8_t mask);
// HDMA-enabled channels whose unit reaches the APU ports or the work-RAM port ($2140-$2183):
// their effect is not picture, so they must run at their line while the guest runs, not when the
// frame is drawn afterwards.
uint8_t dma_hdmaOffPpuChannels(const Dma *dma);
// The beam's HDMA line: with `all`, every enabled channel's; otherwise the units of the channels
// that dma_hdmaOffPpuChannels names are performed and the others only counted past. A channel
// whose table loads on this line (enabled mid-frame) has its start noted as by dma_latchHdmaStarts.
void dma_beamHdmaLine(Dma *dma, bool all);
// Notes the current $43x2-$43x4 of the HDMA-enabled channels in `mask` as their table starts.
void dma_latchHdmaStarts(Dma *dma, uint8_t mask);
// True when channel c takes part in the next line's HDMA: enabled, and its table loads there or
// has not ended.
bool dma_hdmaRunsNextLine(const Dma *dma, int c);
// General DMA of one armed channel: moves at most `bytes` bytes (fewer when its count runs out)
// and returns how many it moved; dma_generalStop ends the channel's transfer where it stands.
uint32_t dma_generalRun(Dma *dma, int c, uint32_t bytes);
void dma_generalStop(Dma *dma, int c);
void dma_primeHdmaFirstLine(Dma *dma);
uint8_t dma_hdma_pending_init_get(const Dma *dma);
void dma_hdma_pending_init_set(Dma *dma, uint8_t mask);
void dma_set_vram_notify_hook(DmaVramNotifyHook *fn);
uint32_t dma_hdmaMasterEstimate(const Dma *dma);
bool dma_source_is_offmap(int board, bool fromB, uint8_t bank, uint16_t address);
// One A->B byte of a channel (S-DD1 stream or the A bus) to B address bAdr.
void dma_transferByte(Dma *dma, int channel, uint8_t bank, uint16_t address, uint8_t bAdr);

// Save-state helpers shared with the machine's older-layout detection.
bool dma_legacy_layout_ahead(StateStream *ss);
void dma_loadLegacy(Dma *dma, StateStream *ss);
