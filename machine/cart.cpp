/*
 * Holds one cartridge: a private copy of the ROM, optional battery RAM and the coprocessor that
 * the board type selects at load, and decodes each bank and address of a CPU access into them.
 * cart_init gives an empty cart and cart_load replaces its contents and chip; until a ROM is
 * loaded, reads give 0, writes are dropped and no ROM pointer is handed out. cart_read and
 * cart_write dispatch on the board type, and on CX4, DSP-1, SA-1 and S-DD1 boards first run the
 * chips up to the master clock read through masterClockSource. cart_getRomPtr hands out direct
 * pointers only where a byte is plain ROM, or where the SA-1 supplies one.
 */
#include "machine/cart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coproc/cx4.h"
#include "coproc/dsp1.h"
#include "coproc/sa1.h"
#include "coproc/sdd1.h"
#include "coproc/superfx.h"
#include "machine/snes.h"
#include "machine/state_stream.h"

const char *const mappers[9] = {"unknown", "lorom", "hirom", "superfx", "cx4",
                                "dsp1",    "dsp1_hirom", "sa1", "sdd1"};

const char *cart_mapperName(uint8_t type) {
  // Any type above 8 falls back to entry 0, "unknown".
  return type <= 8 ? mappers[type] : mappers[0];
}

// calloc leaves ROM, battery RAM, sizes and chips empty; without a machine the clock source is
// null and chip syncs then run with clock 0.
Cart *cart_init(Snes *snes) {
  Cart *cart = (Cart *)calloc(1, sizeof(Cart));
  if (!cart)
    return nullptr;
  cart->snes = snes;
  cart->type = kCartUnknown;
  cart->masterClockSource = snes ? &snes->masterClock : nullptr;
  return cart;
}

static void destroyChips(Cart *cart) {
  if (cart->superfx)
    superfx_destroy(cart->superfx);
  if (cart->cx4)
    cx4_destroy(cart->cx4);
  if (cart->dsp1)
    dsp1_destroy(cart->dsp1);
  if (cart->sa1)
    sa1_destroy(cart->sa1);
  if (cart->sdd1)
    sdd1_destroy(cart->sdd1);
  // Clearing the pointers lets cart_load and cart_free both call this without destroying a chip
  // twice.
  cart->superfx = nullptr;
  cart->cx4 = nullptr;
  cart->dsp1 = nullptr;
  cart->sa1 = nullptr;
  cart->sdd1 = nullptr;
}

void cart_free(Cart *cart) {
  if (!cart)
    return;
  destroyChips(cart);
  free(cart->rom);
  free(cart->sram);
  free(cart);
}

bool cart_load(Cart *cart, int type, const uint8_t *rom, uint32_t romSize, uint32_t sramSize) {
  destroyChips(cart);
  free(cart->rom);
  free(cart->sram);
  cart->rom = nullptr;
  cart->sram = nullptr;
  cart->romBufferSize = cart->romSize = cart->sramSize = 0;
  cart->type = kCartUnknown;
  // An empty ROM still gets a one-byte buffer, but romBufferSize stays 0, so the accessors treat
  // the cart as having no ROM.
  uint8_t *romCopy = (uint8_t *)malloc(romSize ? romSize : 1);
  uint8_t *sram = sramSize ? (uint8_t *)calloc(1, sramSize) : nullptr;
  if (!romCopy || (sramSize && !sram)) {
    // The cartridge stays empty: no ROM, no battery RAM, no chip.
    printf("[cart] out of memory for %u bytes of ROM and %u bytes of battery RAM\n", romSize,
           sramSize);
    free(romCopy);
    free(sram);
    return false;
  }
  cart->type = (uint8_t)type;
  cart->rom = romCopy;
  if (romSize)
    memcpy(cart->rom, rom, romSize);
  cart->romBufferSize = romSize;
  cart->romSize = romSize;
  cart->sramSize = sramSize;
  cart->sram = sram;
  // A chip that cannot be created leaves its pointer null with the type still set: a SuperFX board
  // then reads 0 everywhere, CX4 and DSP-1 windows read 0 and drop writes, and SA-1 reads give
  // 0xFF.
  switch (type) {
    case kCartSuperFx:
      cart->superfx = superfx_create(cart->rom, romSize, cart->sram, sramSize);
      break;
    case kCartCx4:
      cart->cx4 = cx4_create(cart->rom, romSize, cart->sram, sramSize);
      if (cart->cx4)
        cx4_load_firmware(cart->cx4, nullptr);
      break;
    case kCartDsp1:
    case kCartDsp1HiRom:
      cart->dsp1 = dsp1_create();
      if (cart->dsp1)
        (void)dsp1_load_firmware(cart->dsp1, nullptr);
      break;
    case kCartSa1:
      cart->sa1 = sa1_create(cart->rom, romSize, cart->sram, sramSize);
      break;
    case kCartSdd1:
      cart->sdd1 = sdd1_create(cart->rom, romSize, cart->sram, sramSize);
      break;
    default:
      break;
  }
  return true;
}

void cart_reset(Cart *cart) {
  if (!cart)
    return;
  if (cart->superfx)
    superfx_reset(cart->superfx);
  if (cart->cx4)
    cx4_reset(cart->cx4);
  if (cart->dsp1)
    dsp1_reset(cart->dsp1);
  if (cart->sa1)
    sa1_reset(cart->sa1);
  if (cart->sdd1)
    sdd1_reset(cart->sdd1);
}

// The same calls save and load, so this sequence fixes the stream layout: battery RAM, SuperFX
// only above version 8, CX4, DSP-1, S-DD1, then the SA-1's CPU bus address and chip.
void cart_saveload(Cart *cart, StateStream *ss) {
  if (cart->sramSize && cart->sram)
    state_stream_transfer(ss, cart->sram, cart->sramSize);
  if (cart->superfx && snes_saveload_get_version() > 8)
    superfx_saveload(cart->superfx, ss);
  if (cart->cx4)
    cx4_saveload(cart->cx4, ss);
  if (cart->dsp1)
    dsp1_saveload(cart->dsp1, ss);
  if (cart->sdd1)
    sdd1_saveload(cart->sdd1, ss);
  if (cart->sa1) {
    state_stream_transfer(ss, &cart->cpuBus, sizeof(cart->cpuBus));
    sa1_saveload(cart->sa1, ss);
  }
}

void cart_sync_coprocessors(Cart *cart, uint64_t clock) {
  if (!cart)
    return;
  if (cart->superfx)
    superfx_sync(cart->superfx, clock);
  if (cart->cx4)
    cx4_sync(cart->cx4, clock);
  if (cart->dsp1)
    dsp1_sync(cart->dsp1, clock);
  if (cart->sdd1)
    sdd1_sync();
  // The SA-1 is handed the stored CPU bus address before it runs to the clock; the S-DD1's sync
  // takes no clock at all.
  if (cart->sa1) {
    sa1_set_cpu_bus_address(cart->sa1, cart->cpuBus);
    sa1_sync(cart->sa1, clock);
  }
}

void cart_set_master_clock_source(Cart *cart, const uint64_t *clock) {
  if (cart)
    cart->masterClockSource = clock;
}

// Address arithmetic of the boards. ROM and SRAM sizes are powers of two.
static inline uint32_t loromOffset(const Cart *c, uint8_t bank, uint16_t a) {
  // LoRom packs 32 KiB per bank and ignores bank bit 7: bank $01 address $8123 gives 0x8000 |
  // 0x0123 = 0x8123, then masking by the buffer size mirrors smaller ROMs.
  return ((uint32_t)(bank & 0x7F) << 15 | (a & 0x7FFF)) & (c->romBufferSize - 1);
}
static inline uint32_t hiromOffset(const Cart *c, uint8_t bank, uint16_t a) {
  // HiRom packs 64 KiB per bank from the low six bank bits, so $C1:2345 gives 0x12345 before
  // masking.
  return ((uint32_t)(bank & 0x3F) << 16 | a) & (c->romBufferSize - 1);
}
static inline uint32_t loromSramOffset(const Cart *c, uint8_t bank, uint16_t a) {
  // The address is not cut to 15 bits, so callers pass only addresses below $8000; bank $71
  // address $0010 gives 0x8000 | 0x0010 = 0x8010 before masking.
  return ((uint32_t)(bank & 0x0F) << 15 | a) & (c->sramSize - 1);
}
static inline uint32_t hiromSramOffset(const Cart *c, uint8_t bank, uint16_t a) {
  // HiRom battery RAM is 8 KiB per bank at $6000-$7FFF: bank $21 address $6004 gives 0x42000 |
  // 0x0004 = 0x42004 before masking.
  return ((uint32_t)(bank & 0x7F) << 13 | (a & 0x1FFF)) & (c->sramSize - 1);
}
static inline bool isSramBank(uint8_t bank) {
  return (bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0;
}
static inline bool loromHasRom(uint8_t bank, uint16_t a) {
  // Banks with bit 6 set ($40-$7F, $C0-$FF) hold ROM throughout; the others only in their upper
  // half.
  return (bank & 0x40) || a >= 0x8000;
}
static inline uint8_t loromRead(const Cart *c, uint8_t bank, uint16_t a) {
  return loromHasRom(bank, a) ? c->rom[loromOffset(c, bank, a)] : 0;
}
static inline bool inWindow6000(uint16_t a) {
  return a >= 0x6000 && a < 0x8000;
}
// DSP-1 boards: banks $00-$1F/$80-$9F hold the chip at $6000-$7FFF, $20-$3F/$A0-$BF the SRAM.
static inline bool dspChipBank(uint8_t bank) {
  return (bank & 0x60) == 0x00;
}
static inline bool dspSramBank(uint8_t bank) {
  return (bank & 0x60) == 0x20;
}

static void syncChips(Cart *cart) {
  // Running the chips up to the current master clock before an access lets the access see what the
  // chip has done by that moment.
  cart_sync_coprocessors(cart, cart->masterClockSource ? *cart->masterClockSource : 0);
}

uint8_t cart_read(Cart *cart, uint8_t bank, uint16_t a) {
  if (!cart || !cart->rom || !cart->romBufferSize)
    return 0;
  switch (cart->type) {
    case kCartLoRom:
      // The battery RAM test must come first because banks $70-$7D have bit 6 set and would
      // otherwise read ROM: $70:1234 reads battery RAM, $70:8000 reads ROM.
      if (isSramBank(bank) && a < 0x8000 && cart->sram)
        return cart->sram[loromSramOffset(cart, bank, a)];
      return loromRead(cart, bank, a);
    case kCartHiRom:
      if (!(bank & 0x40) && inWindow6000(a))
        return cart->sram ? cart->sram[hiromSramOffset(cart, bank, a)] : 0;
      if ((bank & 0x40) || a >= 0x8000)
        return cart->rom[hiromOffset(cart, bank, a)];
      return 0;
    // SuperFX accesses do not sync the chip. Banks with bit 6 clear map I/O, a RAM window and
    // LoRom-style ROM; above those, $70/$71/$F0/$F1 are RAM with bank bit 0 choosing the upper 64
    // KiB, and the rest is ROM counted from bank $40, so $C1:0000 reads offset 0x10000.
    case kCartSuperFx: {
      SuperFx *g = cart->superfx;
      if (!g)
        return 0;
      if (!(bank & 0x40)) {
        if (a >= 0x3000 && a < 0x3300)
          return superfx_cpu_read_io(g, a);
        if (inWindow6000(a))
          return superfx_cpu_read_ram(g, a & 0x1FFF, 0);
        if (a >= 0x8000)
          return superfx_cpu_read_rom(g, (uint32_t)(bank & 0x7F) << 15 | (a & 0x7FFF), 0);
        return 0;
      }
      if (bank == 0x70 || bank == 0x71 || bank == 0xF0 || bank == 0xF1)
        return superfx_cpu_read_ram(g, (uint32_t)(bank & 1) << 16 | a, 0);
      return superfx_cpu_read_rom(g, (uint32_t)((bank & 0x7F) - 0x40) << 16 | a, 0);
    }
    case kCartCx4:
      syncChips(cart);
      if (!(bank & 0x40) && inWindow6000(a))
        return cart->cx4 ? cx4_read(cart->cx4, a) : 0;
      // Only while the CX4 owns the bus do the vectors at $FFC0-$FFFF of banks $00 and $80 come
      // from the chip instead of ROM.
      if ((bank == 0x00 || bank == 0x80) && a >= 0xFFC0 && cart->cx4 && cx4_owns_bus(cart->cx4))
        return cx4_read_vector_override(cart->cx4, a);
      if (isSramBank(bank) && a < 0x8000 && cart->sram)
        return cart->sram[loromSramOffset(cart, bank, a)];
      return loromRead(cart, bank, a);
    case kCartDsp1:
    case kCartDsp1HiRom:
      syncChips(cart);
      // Address bit 12 picks the chip's port: $6000-$6FFF is port 0, $7000-$7FFF port 1.
      if (inWindow6000(a) && dspChipBank(bank))
        return cart->dsp1 ? dsp1_read(cart->dsp1, (a >> 12) & 1) : 0;
      if (inWindow6000(a) && dspSramBank(bank))
        return cart->sram ? cart->sram[(a & 0x1FFF) & (cart->sramSize - 1)] : 0;
      if (cart->type == kCartDsp1) {
        if (isSramBank(bank) && a < 0x8000 && cart->sram)
          return cart->sram[loromSramOffset(cart, bank, a)];
        return loromRead(cart, bank, a);
      }
      if ((bank & 0x40) || a >= 0x8000)
        return cart->rom[hiromOffset(cart, bank, a)];
      return 0;
    case kCartSa1:
      syncChips(cart);
      return cart->sa1 ? sa1_cpu_read(cart->sa1, bank, a, 0xFF) : 0xFF;
    case kCartSdd1: {
      syncChips(cart);
      Sdd1 *chip = cart->sdd1;
      if (!(bank & 0x40) && a >= 0x4800 && a <= 0x4807)
        return sdd1_read(chip, a);
      uint32_t addr24 = (uint32_t)bank << 16 | a;
      // The high banks go through the S-DD1: its own read may supply a byte at $8000 and above,
      // otherwise its memory mapper answers.
      if (bank >= 0xC0 && chip) {
        uint8_t v;
        if (a >= 0x8000 && sdd1_cpu_read(chip, addr24, &v))
          return v;
        return sdd1_mmc_read(chip, addr24);
      }
      if (isSramBank(bank) && a < 0x8000 && cart->sram)
        return cart->sram[loromSramOffset(cart, bank, a)];
      if (bank < 0xC0) {
        int32_t off = sdd1_lorom_window_offset(chip, bank, a);
        if (off >= 0)
          return cart->rom[(uint32_t)off & (cart->romBufferSize - 1)];
      }
      return loromRead(cart, bank, a);
    }
    default:
      return 0;
  }
}

void cart_write(Cart *cart, uint8_t bank, uint16_t a, uint8_t value) {
  if (!cart)
    return;
  // ROM is never written. Boards that share the LoRom battery RAM decoding set this flag and write
  // through the common test at the end.
  bool loromSramRow = false;
  switch (cart->type) {
    case kCartLoRom:
      loromSramRow = true;
      break;
    case kCartHiRom:
      if (!(bank & 0x40) && inWindow6000(a) && cart->sram)
        cart->sram[hiromSramOffset(cart, bank, a)] = value;
      return;
    case kCartSuperFx: {
      SuperFx *g = cart->superfx;
      if (!g)
        return;
      if (!(bank & 0x40)) {
        if (a >= 0x3000 && a < 0x3300)
          superfx_cpu_write_io(g, a, value);
        else if (inWindow6000(a))
          superfx_cpu_write_ram(g, a & 0x1FFF, value);
        return;
      }
      if (bank == 0x70 || bank == 0x71 || bank == 0xF0 || bank == 0xF1)
        superfx_cpu_write_ram(g, (uint32_t)(bank & 1) << 16 | a, value);
      return;
    }
    case kCartCx4:
      syncChips(cart);
      if (!(bank & 0x40) && inWindow6000(a)) {
        if (cart->cx4)
          cx4_write(cart->cx4, a, value);
        return;
      }
      loromSramRow = true;
      break;
    case kCartDsp1:
    case kCartDsp1HiRom:
      syncChips(cart);
      if (inWindow6000(a) && dspChipBank(bank)) {
        if (cart->dsp1)
          dsp1_write(cart->dsp1, (a >> 12) & 1, value);
        return;
      }
      if (inWindow6000(a) && dspSramBank(bank)) {
        if (cart->sram)
          cart->sram[(a & 0x1FFF) & (cart->sramSize - 1)] = value;
        return;
      }
      // Only the LoRom DSP-1 board has that battery RAM row; on the HiRom one, writes outside the
      // two windows are dropped.
      loromSramRow = cart->type == kCartDsp1;
      break;
    case kCartSa1:
      syncChips(cart);
      if (cart->sa1)
        sa1_cpu_write(cart->sa1, bank, a, value);
      return;
    case kCartSdd1:
      syncChips(cart);
      if (!(bank & 0x40) && a >= 0x4800 && a <= 0x4807) {
        sdd1_write(cart->sdd1, a, value);
        return;
      }
      loromSramRow = true;
      break;
    default:
      return;
  }
  if (loromSramRow && isSramBank(bank) && a < 0x8000 && cart->sram)
    cart->sram[loromSramOffset(cart, bank, a)] = value;
}

uint8_t *cart_getRomPtr(Cart *cart, uint8_t bank, uint16_t a) {
  // Banks $7E and $7F, battery RAM, chip windows and every address of a SuperFX board give null;
  // on SA-1 boards the chip decides.
  if (!cart || !cart->rom || !cart->romBufferSize || bank == 0x7E || bank == 0x7F)
    return nullptr;
  switch (cart->type) {
    case kCartLoRom:
    case kCartCx4:
      if (isSramBank(bank) && a < 0x8000 && cart->sram)
        return nullptr;
      return loromHasRom(bank, a) ? cart->rom + loromOffset(cart, bank, a) : nullptr;
    case kCartHiRom:
      return ((bank & 0x40) || a >= 0x8000) ? cart->rom + hiromOffset(cart, bank, a) : nullptr;
    case kCartDsp1:
    case kCartDsp1HiRom:
      if (inWindow6000(a) && (dspChipBank(bank) || (dspSramBank(bank) && cart->sram)))
        return nullptr;
      if (cart->type == kCartDsp1) {
        if (isSramBank(bank) && a < 0x8000 && cart->sram)
          return nullptr;
        return loromHasRom(bank, a) ? cart->rom + loromOffset(cart, bank, a) : nullptr;
      }
      return ((bank & 0x40) || a >= 0x8000) ? cart->rom + hiromOffset(cart, bank, a) : nullptr;
    case kCartSa1:
      return cart->sa1 ? sa1_cpu_memory_ptr(cart->sa1, bank, a) : nullptr;
    case kCartSdd1: {
      if (!(bank & 0x40) && a >= 0x4800 && a <= 0x4807)
        return nullptr;
      if (bank >= 0xC0) {
        // Without a chip the high banks fall back to plain LoRom decoding; with one, a negative
        // mapper offset means no direct pointer.
        if (!cart->sdd1)
          return cart->rom + loromOffset(cart, bank, a);
        int32_t off = sdd1_mmc_offset(cart->sdd1, (uint32_t)bank << 16 | a);
        return off >= 0 ? cart->rom + ((uint32_t)off & (cart->romBufferSize - 1)) : nullptr;
      }
      int32_t off = sdd1_lorom_window_offset(cart->sdd1, bank, a);
      if (off >= 0)
        return cart->rom + ((uint32_t)off & (cart->romBufferSize - 1));
      return loromHasRom(bank, a) ? cart->rom + loromOffset(cart, bank, a) : nullptr;
    }
    default:
      return nullptr;
  }
}
