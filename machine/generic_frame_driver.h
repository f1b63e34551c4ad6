// machine/generic_frame_driver.h: a plain frame driver for content without a title module: one
// frame of guest time with NMI and IRQ, then 225 lines drawn with a simple HDMA replayer.
#pragma once
#include <cstdint>

struct RtlGameInfo;

// Bytes written into the machine before the first frame, and the address to start at.
struct BootPolicy {
  struct Poke {
    uint32_t addr24;
    uint8_t value;
  } pokes[8];
  uint32_t pokeCount;  // at most 8
  uint32_t entry;      // 24 bits; 0 = the reset vector
};

// One HDMA channel of the replayer.
struct SimpleHdma {
  const uint8_t *table;  // host pointer into work RAM or ROM; null = channel finished
  const uint8_t *data;   // indirect mode
  uint8_t counter;       // bit 7 = repeat
  uint8_t control;       // indirect flag << 6 | transfer mode
  uint8_t bAddress;
  uint8_t indirectBank;
};

void snes_generic_frame_driver_run_frame(void);
void snes_generic_frame_driver_draw_ppu_frame(void);
void snes_generic_frame_driver_reset(void);
void snes_generic_frame_driver_set_boot_policy(const BootPolicy *policy);
const BootPolicy *snes_generic_frame_driver_boot_policy(void);
// A cleared record: the title name (or "variant"), slot prefix "save", this driver's frame and
// draw operations, and its reset in the reserved slot before `reset`.
const RtlGameInfo *snes_generic_frame_driver_game_info(const char *name);

void SimpleHdma_Init(SimpleHdma *state, int channel);
void SimpleHdma_DoLine(SimpleHdma *state);
