// The interpreter's four bus callbacks: each forwards to the guest bus, charges the access's time
// to the instruction, counts the progress epochs that tell a spinning wait from real work, and
// keeps the APU in step before the CPU touches an APU port.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/apu.h"
#include "machine/apu_timeline.h"
#include "machine/audio_lock.h"
#include "machine/cart.h"
#include "machine/snes.h"
#include "platform/env.h"
#include "runtime/cpu_state.h"
#include "runtime/interp816_exec.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/recomp_hw.h"
#include "runtime/runtime_hooks.h"

int32_t s_interp_bus_timing_active;
uint32_t s_interp_bus_cycles;
uint64_t s_interp_bus_master;
uint64_t g_interp_bridge_write_epoch;
uint64_t s_interp_volatile_read_epoch;
uint64_t s_interp_continuous_read_epoch;
uint64_t s_interp_idle_live_epoch;
uint64_t s_interp_dynamic_progress_epoch;
BridgeDynamicValue s_bridge_dynamic_values[64];
uint64_t s_apu_pending_master;

uint32_t s_idle_poll_pcs[8];
int32_t s_idle_poll_count;
uint8_t s_idle_poll_now;
PreOpcodeHook s_pre_opcode_hooks[256];
int32_t s_pre_opcode_hook_count;
uint8_t s_pre_opcode_redirect_valid;
uint32_t s_pre_opcode_redirect_pc24;

// Switches read once per process.
static int s_noapu = -1, s_port_diag = -1, s_reg_diag = -1;
static uint64_t s_port_diag_lines, s_port_read_lines;
static uint16_t s_port_last_read = 0xFFFF;
static bool s_port_read_seen;

bool bridge_noapu(void) {
  if (s_noapu < 0)
    s_noapu = getenv("KESTRIX_INTERP_NOAPU") != nullptr;
  return s_noapu != 0;
}
static bool port_diag(void) {
  if (s_port_diag < 0)
    s_port_diag = getenv("KESTRIX_APU_PORT_DIAG") != nullptr;
  return s_port_diag != 0;
}
static bool reg_diag(void) {
  if (s_reg_diag < 0)
    s_reg_diag = getenv("KESTRIX_REGWRITE_DIAG") != nullptr;
  return s_reg_diag != 0;
}

static inline bool bank_bit6_clear(uint32_t bank) { return (bank & 0x40) == 0; }
static inline bool is_sdd1(void) {
  return g_snes && g_snes->cart && g_snes->cart->type == kCartSdd1;
}

RomPageCache s_rom_pages;

bool s_rom_pages_current;

static bool rom_pages_claim(Cart *cart) {
  if (!cart || (cart->type != kCartLoRom && cart->type != kCartHiRom))
    return false;
  if (s_rom_pages.cart != cart || s_rom_pages.rom != cart->rom || s_rom_pages.sram != cart->sram ||
      s_rom_pages.type != cart->type || s_rom_pages.romBufferSize != cart->romBufferSize) {
    memset(&s_rom_pages, 0, sizeof(s_rom_pages));
    s_rom_pages.cart = cart;
    s_rom_pages.rom = cart->rom;
    s_rom_pages.sram = cart->sram;
    s_rom_pages.romBufferSize = cart->romBufferSize;
    s_rom_pages.type = cart->type;
  }
  return true;
}

bool bridge_rom_pages_claim(void) { return rom_pages_claim(g_snes ? g_snes->cart : nullptr); }

uint8_t *bridge_rom_page_fill(uint32_t page) {
  Cart *cart = g_snes ? g_snes->cart : nullptr;
  if (!rom_pages_claim(cart))
    return nullptr;
  uint32_t slot = page & 63;
  s_rom_pages.tag[slot] = page + 1;
  // Only pages that bus_read decodes as ROM get a base ($8000-$FFFF of the low banks, banks
  // $40-$7D and $C0-$FF), so that a page found here with a base is plain ROM wherever it is read.
  uint8_t bank = (uint8_t)(page >> 8);
  bool romSpace = (bank & 0xFE) != 0x7E && ((bank & 0x40) || (page & 0x80));
  s_rom_pages.base[slot] = romSpace ? cart_getRomPtr(cart, bank, (uint16_t)((page & 0xFF) << 8)) : nullptr;
  return s_rom_pages.base[slot];
}

// The same charge where the caller already knows the region's speed.
static KX_INLINE void charge_at(uint32_t speed) {
  if (s_interp_bus_timing_active) {
    s_interp_bus_cycles++;
    s_interp_bus_master += speed;
  }
}

static KX_INLINE void charge(uint32_t address24) {
  if (s_interp_bus_timing_active) {
    s_interp_bus_cycles++;
    s_interp_bus_master += cpu_region_speed_inline(address24);
  }
}

static KX_INLINE void dynamic_check(uint32_t address24, uint8_t value) {
  BridgeDynamicValue &e = s_bridge_dynamic_values[((address24 >> 8) ^ (address24 >> 16) ^ address24) & 63];
  if (e.valid && e.address == address24 && e.value == value)
    return;
  s_interp_dynamic_progress_epoch++;
  e.address = address24;
  e.value = value;
  e.valid = 1;
}

// A work-RAM byte as the guest bus reads it (the cartridge sees the address go by, the byte stays
// on the data bus), without going through the whole bus decode.
static KX_INLINE uint8_t wram_read(CpuState *cpu, uint32_t ramOffset, uint32_t address24) {
  if (g_snes && g_snes->cart)
    g_snes->cart->cpuBus = address24 & 0xFFFFFF;
  uint8_t v = cpu->ram[ramOffset];
  cpu->open_bus = v;
  return v;
}

static KX_INLINE void live_epochs(void) {
  s_interp_continuous_read_epoch++;
  if (!s_idle_poll_now)
    s_interp_idle_live_epoch++;
}

static inline uint8_t live_read(CpuState *cpu, uint8_t bank, uint16_t offset) {
  live_epochs();
  uint8_t v = cpu_read8(cpu, bank, offset);
  dynamic_check(((uint32_t)bank << 16) | offset, v);
  return v;
}

// Everything but work RAM outside an S-DD1 board, its low mirror and plain ROM; the access is
// already charged.
[[gnu::noinline]] static uint8_t bus_read_rest(CpuState *cpu, uint32_t address24) {
  uint8_t bank = (uint8_t)(address24 >> 16);
  uint16_t offset = (uint16_t)address24;
  if (bank == 0x7E || bank == 0x7F)
    return live_read(cpu, bank, offset);  // S-DD1 boards: see bus_read
  if (bank_bit6_clear(bank)) {
    if (offset < 0x8000) {
      s_interp_volatile_read_epoch++;
      if (offset >= 0x2134 && offset <= 0x217F) {
        if (offset >= 0x2140)
          bridge_apu_flush_or_discard(cpu);
        return live_read(cpu, bank, offset);
      }
      if ((offset >= 0x3000 && offset <= 0x32FF) || offset == 0x4016 || offset == 0x4017 || offset == 0x4212)
        return live_read(cpu, bank, offset);
      return cpu_read8(cpu, bank, offset);
    }
  }
  if (!g_snes || !g_snes->cart) {
    s_interp_volatile_read_epoch++;
  } else if (is_sdd1() && bank >= 0xC0) {
    s_interp_volatile_read_epoch++;
    return live_read(cpu, bank, offset);
  } else if (!cart_getRomPtr(g_snes->cart, bank, offset)) {
    s_interp_volatile_read_epoch++;
  }
  if (!bank_bit6_clear(bank) && is_sdd1())
    return live_read(cpu, bank, offset);
  return cpu_read8(cpu, bank, offset);
}

// Whether an APU port read may take the flush's APU lock hold and the read's as one: both only
// count (no audio mutex, no real hold, no producer that waits at its outermost unlock), the APU is
// on (the flush runs it), no scripted bus answers the read, and the flush, when time is pending,
// follows the guest timeline directly (extended timing, the APU's clock mapped).
static KX_INLINE bool port_read_in_one_hold(const Snes *snes) {
  if (g_audio_mutex_live.load(std::memory_order_relaxed) || g_apu_lock_real_holds || g_audio_producer_active ||
      s_noapu != 0 || s_bus_script_hook || !snes || !snes->apu)
    return false;
  return !s_apu_pending_master || (g_apu_frame_time_valid && g_extended_frame_timing && snes->apu->clockMapped);
}

// The start of a port read in one hold (see apu_port_read), byte or word: the hold (RtlApuLock as
// it stands here: a count), bridge_apu_flush's timeline branch when time is pending, the read's
// epochs (a word read does not count the idle-live one), what cpu_read8/cpu_read16 do on the bus
// before the value (the cartridge sees the address, the pacing estimates count the access), and
// the read's own catch-up unless the flush left the APU at the present. The caller reads the ports
// and ends the hold.
static KX_INLINE void port_read_hold_begin(CpuState *cpu, Snes *snes, uint8_t bank, uint16_t offset, bool byte) {
  g_apu_lock_depth++;
  bool present = false;
  if (s_apu_pending_master) {
    g_apu_last_sync_master = cpu->master_clock;
    present = rtl_sync_apu_to_cpu_locked();
    s_apu_pending_master = 0;
  }
  if (byte)
    live_epochs();
  else
    s_interp_continuous_read_epoch++;
  cart_note_cpu_bus(snes->cart, bank, offset);
  g_main_cpu_cycles_estimate += 256;
  g_apu_pace_cycles_estimate += 256;
  if (!present)
    rtl_sync_apu_to_cpu_locked();
}

// A read of an APU port ($2140-$217F of a bank whose bit 6 is clear), as bus_read_rest makes it:
// charged at the B bus's speed, a volatile read that first flushes the pending time to the APU,
// then a live read of the port (cpu_read8, which brings the APU up to the CPU again).
// Usually the two holds of the APU lock only count, and the flush's catch-up leaves the APU at the
// CPU's present, so the read's own catch-up would run nothing: then the flush's timeline branch,
// the bus's effects of cpu_read8 and the port's value are made here in one hold, with the second
// catch-up only where the first one does not leave the APU known to be at the present.
[[gnu::noinline]] static uint8_t apu_port_read(CpuState *cpu, uint32_t address24) {
  uint8_t bank = (uint8_t)(address24 >> 16);
  uint16_t offset = (uint16_t)address24;
  charge_at(6);
  s_interp_volatile_read_epoch++;
  Snes *snes = g_snes;
  if (!port_read_in_one_hold(snes)) {
    bridge_apu_flush_or_discard(cpu);
    live_epochs();
    uint8_t v = cpu_read8(cpu, bank, offset);
    dynamic_check(((uint32_t)bank << 16) | offset, v);
    return v;
  }
  port_read_hold_begin(cpu, snes, bank, offset, true);
  // rtl_apu_cpu_port_read's value: the port as the SPC700 left it, the observers, the trace.
  uint8_t v = snes->apu->outputPorts[offset & 3];
  v = rtl_apu_port_observers_read((uint16_t)(0x2100 | (uint8_t)offset), v);
  machine_hook_audio_cpu_port_read(offset & 3, v);
  g_apu_lock_depth--;  // RtlApuUnlock: no real hold, no producer wait
  cpu->open_bus = v;
  dynamic_check(((uint32_t)bank << 16) | offset, v);
  return v;
}

// A plain ROM byte as the guest bus reads it: charged at the ROM's speed, the cartridge sees the
// address, the byte stays on the data bus.
static KX_INLINE uint32_t rom_speed(uint32_t address24) {
  return (address24 >> 16) >= 0x80 && (g_memsel & 1) ? 6 : 8;
}

static KX_INLINE uint8_t rom_read(CpuState *cpu, uint32_t address24, uint8_t v) {
  charge_at(rom_speed(address24));
  g_snes->cart->cpuBus = address24 & 0xFFFFFF;
  cpu->open_bus = v;
  return v;
}

// What bus_read does not answer inline: work RAM while no run holds the ROM page cache, and ROM
// pages not yet in it (or no plain ROM at all).
[[gnu::noinline]] static uint8_t bus_read_other(CpuState *cpu, uint32_t address24) {
  uint8_t bank = (uint8_t)(address24 >> 16);
  if ((bank & 0xFE) == 0x7E) {
    if (!is_sdd1()) {
      charge_at(8);
      return wram_read(cpu, (uint32_t)(bank & 1) << 16 | (uint16_t)address24, address24);
    }
  } else if (uint8_t *rom = bridge_rom_byte(address24)) {
    return rom_read(cpu, address24, *rom);
  }
  charge(address24);
  return bus_read_rest(cpu, address24);
}

// A byte read of the guest bus. The common cases are answered here, each charged at its region's
// known speed: work RAM (a run's claimed ROM page cache means a plain LoROM/HiROM board, never an
// S-DD1 one), ROM pages already cached, and the low mirror of work RAM (a live read: direct page,
// stack). I/O and the rest, which need the epochs and the whole bus, go out of line.
static KX_INLINE uint8_t bus_read(CpuState *cpu, uint32_t address24) {
  uint8_t bank = (uint8_t)(address24 >> 16);
  if ((bank & 0xFE) == 0x7E) {
    if (s_rom_pages_current) {
      charge_at(8);
      return wram_read(cpu, (uint32_t)(bank & 1) << 16 | (uint16_t)address24, address24);
    }
  } else if ((bank & 0x40) || (address24 & 0x8000)) {
    // ROM space ($8000-$FFFF of the low banks, every offset of banks $40-$7D and $C0-$FF).
    uint32_t page = (address24 >> 8) & 0xFFFF;
    uint8_t *base;
    if (s_rom_pages_current && s_rom_pages.tag[page & 63] == page + 1 && (base = s_rom_pages.base[page & 63]))
      return rom_read(cpu, address24, base[address24 & 0xFF]);
  } else if ((uint16_t)address24 < 0x2000) {
    charge_at(8);
    live_epochs();
    uint8_t v = wram_read(cpu, (uint16_t)address24, address24);
    dynamic_check(address24 & 0xFFFFFF, v);
    return v;
  } else if ((address24 & 0xFFC0) == 0x2140) {
    return apu_port_read(cpu, address24);
  } else {
    charge(address24);
    return bus_read_rest(cpu, address24);
  }
  return bus_read_other(cpu, address24);
}

uint8_t bridge_bus_read(void *ctx, uint32_t address24) { return bus_read((CpuState *)ctx, address24); }

static void sync_after_port_write(void) {
  if (!g_snes || !g_snes->apu)
    return;
  RtlApuLock();
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
}

// Work RAM's offset behind a store's address (bank $7E, bank $7F, the low mirror of the banks
// whose bit 6 is clear), or -1.
static KX_INLINE int32_t wram_target(uint32_t address24) {
  uint8_t bank = (uint8_t)(address24 >> 16);
  if ((bank & 0xFE) == 0x7E)
    return (int32_t)((uint32_t)(bank & 1) << 16 | (uint16_t)address24);
  if (bank_bit6_clear(bank) && (uint16_t)address24 < 0x2000)
    return (int32_t)(uint16_t)address24;
  return -1;
}

// A store into work RAM (both regions take 8 master clocks), made while the register-write
// report is off: the report would print stores into $2100-$42FF of banks $7E/$7F too. While no
// log or hook watches work-RAM stores, the store is made here as cpu_write8 makes it.
static KX_INLINE bool wram_write(CpuState *cpu, uint32_t address24, int32_t wram, uint8_t value) {
  charge_at(8);
  g_interp_bridge_write_epoch++;
  if (__builtin_expect(g_cpu_wram_stores_plain, 1)) {
    if (g_snes && g_snes->cart)
      g_snes->cart->cpuBus = address24 & 0xFFFFFF;
    cpu->open_bus = value;
    uint8_t old = cpu->ram[wram];
    cpu->ram[wram] = value;
    runtime_hook_wram_write_byte((uint32_t)wram, old, value);
  } else {
    cpu_write8(cpu, (uint8_t)(address24 >> 16), (uint16_t)address24, value);
  }
  return true;
}

void bridge_bus_write(void *ctx, uint32_t address24, uint8_t value) {
  CpuState *cpu = (CpuState *)ctx;
  int32_t wram = wram_target(address24);
  if (wram >= 0 && !reg_diag()) {
    wram_write(cpu, address24, wram, value);
    return;
  }
  uint8_t bank = (uint8_t)(address24 >> 16);
  uint16_t offset = (uint16_t)address24;
  bool regLine = reg_diag() && offset >= 0x2100 && offset <= 0x42FF;
  if (regLine)
    fprintf(stderr, "[regwrite] -> $%04X = %02X\n", offset, value);
  charge(address24);
  g_interp_bridge_write_epoch++;
  if (bank_bit6_clear(bank) && offset >= 0x2140 && offset <= 0x217F) {
    if (port_diag() && s_port_diag_lines < 131072) {
      s_port_diag_lines++;
      fprintf(stderr, "[apu_port] write $%04X=%02X master=%llu\n", offset, value,
              (unsigned long long)cpu->master_clock);
    }
    bridge_apu_flush_or_discard(cpu);
    cpu_write8(cpu, bank, offset, value);
    sync_after_port_write();
  } else {
    cpu_write8(cpu, bank, offset, value);
  }
  if (regLine)
    fprintf(stderr, "[regwrite]    $%04X done\n", offset);
}

static inline bool live_word_offset(uint16_t o) {
  return (o >= 0x2134 && o <= 0x217F) || (o >= 0x3000 && o <= 0x32FF) || o == 0x4016 || o == 0x4017 ||
         o == 0x4212;
}

// A word read of the APU ports (the low byte's address in $2140-$217F) in one hold: what
// bridge_bus_read_word's plain sequence does there (flush, then cpu_read16, whose ReadRegWord
// catches the APU up once and reads both bytes from the same APU state), on the conditions and
// with the single catch-up of apu_port_read.
static KX_INLINE uint16_t apu_port_read_word(CpuState *cpu, Snes *snes, uint8_t bank, uint16_t offset) {
  port_read_hold_begin(cpu, snes, bank, offset, false);
  uint8_t lo = snes->apu->outputPorts[offset & 3];
  uint8_t hi = snes->apu->outputPorts[(offset + 1) & 3];
  g_apu_lock_depth--;  // RtlApuUnlock: no real hold, no producer wait
  if (s_apu_read_observer_count && !RtlGuestScopeActive()) {
    lo = rtl_apu_port_observers_read(offset, lo);
    hi = rtl_apu_port_observers_read((uint16_t)(offset + 1), hi);
  }
  g_cpu.open_bus = hi;
  cpu->open_bus = hi;
  return (uint16_t)(lo | hi << 8);
}

bool bridge_bus_read_word(void *ctx, uint32_t lo, uint32_t hi, uint16_t *out) {
  CpuState *cpu = (CpuState *)ctx;
  uint8_t bank = (uint8_t)(lo >> 16);
  uint16_t offset = (uint16_t)lo;
  if (hi != lo + 1 || offset < 0x2000 || offset > 0x5FFE || !bank_bit6_clear(bank))
    return false;
  charge(lo);
  charge(hi);
  s_interp_volatile_read_epoch++;
  bool apuPort = offset >= 0x2140 && offset <= 0x217F;
  uint16_t hiOffset = (uint16_t)hi;
  uint16_t v;
  if (apuPort && port_read_in_one_hold(g_snes)) {
    v = apu_port_read_word(cpu, g_snes, bank, offset);
    dynamic_check(lo & 0xFFFFFF, (uint8_t)v);
    dynamic_check(hi & 0xFFFFFF, (uint8_t)(v >> 8));
  } else {
    if (apuPort)
      bridge_apu_flush_or_discard(cpu);
    if (live_word_offset(offset) || hiOffset < 0x2000 || live_word_offset(hiOffset)) {
      s_interp_continuous_read_epoch++;
      v = cpu_read16(cpu, bank, offset);
      dynamic_check(lo & 0xFFFFFF, (uint8_t)v);
      dynamic_check(hi & 0xFFFFFF, (uint8_t)(v >> 8));
    } else {
      v = cpu_read16(cpu, bank, offset);
    }
  }
  if (apuPort && offset == 0x2140 && port_diag() && s_port_read_lines < 256 &&
      (!s_port_read_seen || v != s_port_last_read)) {
    s_port_read_lines++;
    s_port_read_seen = true;
    s_port_last_read = v;
    fprintf(stderr, "[apu_port] read $2140=%04X pc-master=%llu pending=%llu\n", v,
            (unsigned long long)cpu->master_clock, (unsigned long long)s_apu_pending_master);
  }
  *out = v;
  return true;
}

bool bridge_bus_write_word(void *ctx, uint32_t lo, uint32_t hi, uint16_t value, bool reversed) {
  CpuState *cpu = (CpuState *)ctx;
  uint8_t bank = (uint8_t)(lo >> 16);
  uint16_t offset = (uint16_t)lo;
  if (reversed || hi != lo + 1 || offset < 0x2000 || offset > 0x5FFE || !bank_bit6_clear(bank))
    return false;
  charge(lo);
  charge(hi);
  g_interp_bridge_write_epoch++;
  if (offset >= 0x2140 && offset <= 0x217F) {
    if (port_diag() && s_port_diag_lines < 131072) {
      s_port_diag_lines++;
      fprintf(stderr, "[apu_port] writew $%04X=%04X master=%llu\n", offset, value,
              (unsigned long long)cpu->master_clock);
    }
    bridge_apu_flush_or_discard(cpu);
    cpu_write16(cpu, bank, offset, value);
    sync_after_port_write();
  } else {
    cpu_write16(cpu, bank, offset, value);
  }
  return true;
}

// ---- the bridge's own instance of the core ----

// The bridge's bus inside its instance of the core: reads are bus_read itself and work-RAM stores
// are made where the instruction makes them, so their common cases need no call; other stores go
// to bridge_bus_write whole.
namespace {
using interp816_detail::Cpu816;

struct BridgeBus {
  static KX_INLINE uint8_t read8(Cpu816 *c, uint32_t address24) { return bus_read((CpuState *)c->ctx, address24); }

  // Operand bytes come from ROM far more often than not: the ROM page cache is asked first. A page
  // with a base there is one bus_read answers from ROM too (see bridge_rom_page_fill).
  static KX_INLINE uint8_t fetch8(Cpu816 *c, uint32_t address24) {
    uint32_t page = (address24 >> 8) & 0xFFFF;
    uint8_t *base;
    if (s_rom_pages_current && s_rom_pages.tag[page & 63] == page + 1 && (base = s_rom_pages.base[page & 63]))
      return rom_read((CpuState *)c->ctx, address24, base[address24 & 0xFF]);
    return bus_read((CpuState *)c->ctx, address24);
  }

  // Two operand bytes in one cached ROM page: both reads charged, the cartridge and the data bus
  // left as the second read leaves them (nothing runs between the two).
  static KX_INLINE bool fetch16(Cpu816 *c, uint32_t address24, uint16_t *out) {
    uint32_t page = (address24 >> 8) & 0xFFFF;
    uint8_t *base;
    if ((address24 & 0xFF) == 0xFF || !s_rom_pages_current || s_rom_pages.tag[page & 63] != page + 1 ||
        !(base = s_rom_pages.base[page & 63]))
      return false;
    const uint8_t *p = base + (address24 & 0xFF);
    uint32_t speed = rom_speed(address24);
    charge_at(speed);
    charge_at(speed);
    g_snes->cart->cpuBus = (address24 + 1) & 0xFFFFFF;
    ((CpuState *)c->ctx)->open_bus = p[1];
    *out = (uint16_t)(p[0] | (p[1] << 8));
    return true;
  }

  static KX_INLINE void write8(Cpu816 *c, uint32_t address24, uint8_t value) {
    int32_t wram = wram_target(address24);
    if (wram >= 0 && !reg_diag())
      wram_write((CpuState *)c->ctx, address24, wram, value);
    else
      bridge_bus_write(c->ctx, address24, value);
  }

  // The word callbacks answer only I/O words of the low banks; elsewhere they decline.
  static KX_INLINE bool read16(Cpu816 *c, uint32_t lo, uint32_t hi, uint16_t *out) {
    uint16_t offset = (uint16_t)lo;
    if (hi != lo + 1 || offset < 0x2000 || offset > 0x5FFE || !bank_bit6_clear((uint8_t)(lo >> 16)))
      return false;
    return bridge_bus_read_word(c->ctx, lo, hi, out);
  }
  static KX_INLINE bool write16(Cpu816 *c, uint32_t lo, uint32_t hi, uint16_t value, bool reversed) {
    uint16_t offset = (uint16_t)lo;
    if (reversed || hi != lo + 1 || offset < 0x2000 || offset > 0x5FFE || !bank_bit6_clear((uint8_t)(lo >> 16)))
      return false;
    return bridge_bus_write_word(c->ctx, lo, hi, value, reversed);
  }
};
}  // namespace

// One function per instruction, each over the bridge's bus.
static constexpr std::array<interp816_detail::Exec<BridgeBus>::StepFn *, 256> kBridgeSteps =
    interp816_detail::Exec<BridgeBus>::stepTable();
static_assert(
    [] {
      for (auto *step : kBridgeSteps)
        if (!step)
          return false;
      return true;
    }(),
    "every opcode has its step");

int bridge_run_fetched_opcode(Interp816 *c, uint8_t op) {
  using namespace interp816_detail;
  // The profilers (and the first step, which reads their switches) take the core's own step.
  if (__builtin_expect(s_prof != kProfRead, 0))
    return interp816_runFetchedOpcode(c, op);
  s_calls++;
  return kBridgeSteps[op](c);
}

// ---- APU batching ----

uint64_t bridge_apu_flush_threshold(void) {
  static int64_t threshold = -1;
  if (threshold < 0) {
    const char *v = getenv("KESTRIX_LLE_APU_FLUSH_THRESH");
    if (!v || !*v) {
      threshold = 1024;
    } else {
      long long n = strtoll(v, nullptr, 0);
      threshold = n < 0 ? 0 : n;
    }
  }
  return (uint64_t)threshold;
}


void bridge_apu_flush(CpuState *cpu) {
  if (bridge_noapu()) {
    s_apu_pending_master = 0;
    return;
  }
  if (!s_apu_pending_master)
    return;
  // Inside a frame, an SA-1 board or an extended-timing APU whose clock is mapped follows the
  // guest timeline directly; otherwise the pending master clocks are converted to APU cycles.
  bool onTimeline = false;
  if (g_apu_frame_time_valid && g_snes) {
    if (g_extended_frame_timing && g_snes->apu && g_snes->apu->clockMapped) {
      onTimeline = true;
    } else {
      Cart *cart = g_snes->cart;
      onTimeline = cart && cart->type == kCartSa1 && cart->sa1;
    }
  }
  RtlApuLock();
  if (onTimeline) {
    g_apu_last_sync_master = cpu->master_clock;
    rtl_sync_apu_to_cpu_locked();
  } else {
    if (g_snes)
      g_snes->apuCatchUp += (double)s_apu_pending_master * (17088.0 / 357368.0);
    g_apu_last_sync_master = cpu->master_clock;
    if (g_snes)
      snes_catchupApu(g_snes);
    // Outside a frame, with the bridge driving the APU, the port sync would only run the same
    // catch-up again on the fraction of a cycle left over, which runs nothing.
    if (g_apu_frame_time_valid || !g_interp_apu_driving)
      rtl_sync_apu_to_cpu_locked();
  }
  RtlApuUnlock();
  s_apu_pending_master = 0;
}

// The flush itself discards the pending time when the APU is switched off.
void bridge_apu_flush_or_discard(CpuState *cpu) { bridge_apu_flush(cpu); }

// ---- tables for the run loop ----

int interp_bridge_set_idle_poll(uint32_t pc24) {
  uint32_t pc = pc24 & 0x7FFFFF;
  for (int i = 0; i < s_idle_poll_count; i++)
    if (s_idle_poll_pcs[i] == pc)
      return 1;
  if (s_idle_poll_count >= 8)
    return 0;
  s_idle_poll_pcs[s_idle_poll_count++] = pc;
  return 1;
}

void interp_bridge_clear_idle_polls(void) {
  s_idle_poll_count = 0;
  s_idle_poll_now = 0;
}

int interp_bridge_add_pre_opcode_hook(uint32_t pc24, InterpPreOpcodeHook *fn) {
  if (!fn)
    return 0;
  uint32_t pc = pc24 & 0x7FFFFF;
  for (int i = 0; i < s_pre_opcode_hook_count; i++)
    if (s_pre_opcode_hooks[i].pc == pc && s_pre_opcode_hooks[i].fn == fn)
      return 1;
  if (s_pre_opcode_hook_count >= 256)
    return 0;
  s_pre_opcode_hooks[s_pre_opcode_hook_count++] = {pc, fn};
  return 1;
}

void interp_bridge_set_pre_opcode_hook(uint32_t pc24, InterpPreOpcodeHook *fn) {
  static bool fullReported;
  if (!fn) {
    s_pre_opcode_hook_count = 0;
    return;
  }
  uint32_t pc = pc24 & 0x7FFFFF;
  for (int i = 0; i < s_pre_opcode_hook_count; i++) {
    if (s_pre_opcode_hooks[i].pc == pc) {
      s_pre_opcode_hooks[i].fn = fn;
      return;
    }
  }
  if (s_pre_opcode_hook_count >= 256) {
    if (!fullReported) {
      fullReported = true;
      fprintf(stderr, "[interp_bridge] pre-opcode hook table full (%d); pc=$%06X ignored\n", 256, pc24);
    }
    return;
  }
  s_pre_opcode_hooks[s_pre_opcode_hook_count++] = {pc, fn};
}

void interp_bridge_pre_opcode_redirect(uint32_t pc24) {
  s_pre_opcode_redirect_valid = 1;
  s_pre_opcode_redirect_pc24 = pc24 & 0xFFFFFF;
}

int interp816_opcode_hook(void) { return 0; }

int interp_bridge_reset_dynamic_cache(void) {
  g_interp_bridge_write_epoch = 0;
  s_interp_volatile_read_epoch = 0;
  s_interp_continuous_read_epoch = 0;
  s_interp_idle_live_epoch = 0;
  s_interp_dynamic_progress_epoch = 0;
  for (BridgeDynamicValue &e : s_bridge_dynamic_values)
    e = BridgeDynamicValue{};
  return 0;
}
