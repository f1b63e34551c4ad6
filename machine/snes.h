// machine/snes.h: the machine record: owns its parts, keeps the master clock and the beam, the
// interrupt and timer registers, the multiply/divide unit and the WRAM port, and routes every
// CPU-bus and B-bus access to the part that answers it.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;
struct Cpu;
struct Apu;
struct Ppu;
struct Dma;
struct Cart;

struct Snes {
  Cpu *cpu;
  Apu *apu;
  Ppu *ppu;
  Dma *dma;
  Cart *cart;
  uint16_t input1, input2;      // button words presented by ports 1 and 2
  uint8_t latchLine;            // level of the $4016 strobe line
  uint8_t serialCount1, serialCount2;
  uint16_t latched1, latched2;
  uint8_t frameHidden;          // set by turbo and run-ahead on frames not to be presented
  uint32_t wramPort;            // $2181-$2183, always within 17 bits
  uint8_t *wram;                // 128 KiB: bank $7E at 0, $7F at 0x10000
  uint8_t nmiFlag;
  uint64_t masterClock;         // master clocks the beam has consumed
  uint16_t hPos;                // 0..1363
  uint16_t vPos;                // 0..261
  double apuCatchUp;            // APU cycles owed
  uint8_t hIrqEnabled, vIrqEnabled, nmiEnabled;
  uint16_t hTime, vTime;        // 9-bit targets
  uint8_t inNmi;
  uint8_t irqFlag;
  uint32_t irqCount;
  uint32_t irqSilentFrames;
  uint16_t irqSilentVTime;
  uint8_t irqThisFrame;
  uint32_t irqPassedCount;
  uint32_t irqPassedAt;
  uint16_t irqPassedLine;
  uint16_t irqPassedBy;
  uint32_t vTimeBehindCount;
  uint32_t vTimeBehindAt;
  uint8_t reserved[20];
  uint8_t inVblank;
  uint8_t hdmaBeamOff;          // 1: the frame driver draws the picture's HDMA; the beam keeps $2140-$2183
  uint8_t autoJoyEnabled;
  uint16_t autoJoyBusy;         // master clocks left of the auto-joypad read
  uint8_t wrioLatch;
  uint8_t multiplicand;
  uint16_t mulResult;           // product, or remainder after a division
  uint16_t dividend;
  uint16_t divResult;           // quotient
  // Master clock up to which a move of the beam only moves its position (see
  // snes_sync_master_clock). Not saved: anything that moves the beam or changes the timer IRQ
  // other than the walk calls snes_beam_changed, which empties it.
  uint64_t beamFreeUntil;
};

// Beam geometry of the console.
enum {
  kSnesClocksPerLine = 1364,
  kSnesLinesPerFrame = 262,
  kSnesClocksPerFrame = 1364 * 262,  // 357,368
  kSnesHdmaClock = 1024,
  kSnesAutoJoyClocks = 4224,
};

extern Snes *g_snes;
// Guest frames run, advanced by the frame runner.
extern uint32_t snes_frame_counter;
// Last value written to $420C.
extern uint8_t g_kestrix_last_hdmaen;

typedef void SnesMasterClockChargeHook(Snes *snes, uint64_t clocks);
typedef void SnesWramWriteLogHook(uint32_t wramAddress, uint8_t value, const char *tag);

// Life cycle.
Snes *snes_init(uint8_t *wram);
void snes_free(Snes *snes);
void snes_reset(Snes *snes, int hard);
void snes_saveload(Snes *snes, StateStream *ss);
void snes_saveload_set_version(uint32_t version);  // 0 means the current layout (10)
uint32_t snes_saveload_get_version(void);

// Clock and beam.
uint32_t snes_advance_master_cycles(Snes *snes, uint32_t clocks);
// Brings the beam to the master clock `target`: called after every interpreted instruction, so the
// common move is answered inline (snes_sync_master_clock below) and the rest walks the beam.
extern uint32_t g_snes_beam_hold;
extern uint8_t g_snes_raster_irq_beam_off;
void snes_sync_master_clock_walk(Snes *snes, uint64_t target);
// Forgets the clock up to which beam moves are plain: called by everything that sets the beam
// position, the master clock or the timer IRQ's enables and targets other than the walk.
inline void snes_beam_changed(Snes *snes) {
  if (snes)
    snes->beamFreeUntil = 0;
}
inline void snes_sync_master_clock(Snes *snes, uint64_t target) {
  if (g_snes_beam_hold || !snes)
    return;
  uint64_t now = snes->masterClock;
  // Most calls move the beam a few clocks along one line where nothing happens: not across the
  // line's end, the HDMA point or the start of the automatic pad read, and not on a line where a
  // timer IRQ may fire. The walk leaves in beamFreeUntil the last clock such a move may reach;
  // those only move the position (and count down a running pad read).
  if (target > now && target <= snes->beamFreeUntil) {
    uint32_t n = (uint32_t)(target - now);
    snes->hPos = (uint16_t)(snes->hPos + n);
    snes->masterClock = target;
    if (uint16_t busy = snes->autoJoyBusy)
      snes->autoJoyBusy = busy > n ? (uint16_t)(busy - n) : 0;
    return;
  }
  // A register write at the clock the last step reached: the beam is already there, and the free
  // stretch is only a hint for the next move (an empty one makes that move walk).
  if (target == now)
    return;
  if (target < now) {
    snes->masterClock = target;
    snes->beamFreeUntil = 0;
    return;
  }
  snes_sync_master_clock_walk(snes, target);
}
uint32_t snes_master_clocks_until_line(const Snes *snes, int line);
uint32_t snes_master_clocks_until_irq(const Snes *snes);
bool snes_next_irq_master(const Snes *snes, uint64_t now, uint64_t *out);
void snes_beam_hold(uint32_t value);
void snes_set_hdma_beam_enabled(Snes *snes, bool on);
void snes_set_raster_irq_beam_enabled(bool on);
void snes_set_master_clock_charge_hook(SnesMasterClockChargeHook *fn);
void snes_set_wram_write_log_hook(SnesWramWriteLogHook *fn);
void snes_catchupApu(Snes *snes);
// True while an IRQ request reaches the CPU: the timer IRQ flag or a coprocessor's IRQ line.
bool snes_irq_line_asserted(const Snes *snes);
void snes_catchup_stats(uint64_t *calls, uint64_t *cycles);
uint16_t SwapInputBits(uint16_t word);

// Bus.
uint8_t snes_read(Snes *snes, uint32_t addr);
void snes_write(Snes *snes, uint32_t addr, uint8_t value);
uint8_t snes_readBBus(Snes *snes, uint8_t low);
void snes_writeBBus(Snes *snes, uint8_t low, uint8_t value);
uint8_t snes_readReg(Snes *snes, uint16_t addr);
void snes_writeReg(Snes *snes, uint16_t addr, uint8_t value);
