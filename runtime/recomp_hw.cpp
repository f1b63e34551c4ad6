// runtime/recomp_hw.cpp: the guest bus, the register routing, ROM pointers and the developer write
// logs. Every CPU access of compiled code, and through the bridge's callbacks of the interpreter,
// ends here; the functions keep no time of their own.
#include "runtime/recomp_hw.h"

#include <cstdlib>
#include <cstring>

#include "coproc/cx4.h"
#include "coproc/sa1.h"
#include "coproc/sdd1.h"
#include "machine/apu.h"
#include "machine/apu_timeline.h"
#include "machine/audio_lock.h"
#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/dma.h"
#include "machine/guest_scope.h"
#include "machine/msu1.h"
#include "machine/snes.h"
#include "ppu/ppu.h"
#include "runtime/interp816.h"
#include "runtime/interp_bridge.h"
#include "runtime/recomp_stack.h"
#include "runtime/runtime_hooks.h"

// Set by off_rails and never cleared here, so only the first off-rails access in a run prints a
// report.
uint8_t g_fail;
// When set, it is offered every register read (a true return means it supplied the byte) and every
// write before the write's body runs; while it is set, g_cpu_wram_stores_plain stays false.
CpuBusScriptHook *s_bus_script_hook;

namespace {

// Called after a work-RAM store lands in $1E72-$1E79 (or a word store starting at $1E71-$1E79),
// with the interpreter's current pc.
CpuStageWindowStoreHook *s_stage_window_store_hook;

// Stands in for the ROM image while no cartridge is loaded, so that RomPtr never hands out null.
uint8_t s_no_rom[4];

inline Cart *bus_cart() { return g_snes ? g_snes->cart : nullptr; }
// A missing cartridge reads as kCartUnknown, so every board-specific branch falls through to the
// generic SRAM and ROM paths.
inline uint8_t bus_board(const Cart *cart) { return cart ? cart->type : uint8_t{kCartUnknown}; }

// True for banks $00-$3F and $80-$BF (bit 6 clear), where the low 8 KiB mirrors work RAM and
// $2000-$5FFF holds registers; e.g. $80 gives true, $C0 gives false.
inline bool io_bank(uint8_t bank) { return (bank & 0x40) == 0; }
inline bool in_range(uint16_t a, uint16_t lo, uint16_t hi) { return a >= lo && a <= hi; }

// Compiled code's register accesses feed the pacing estimates of the APU timeline.
inline void charge_io_access(uint16_t offset) {
  // Every register access adds 256 to the main estimate; APU port accesses ($2140-$217F) add 256
  // to the APU pacing estimate as well.
  g_main_cpu_cycles_estimate += 256;
  if (in_range(offset, 0x2140, 0x217F)) g_apu_pace_cycles_estimate += 256;
}

// Coprocessor windows of the cartridge space that the chip answers itself.
inline bool cx4_window(uint8_t bank, uint16_t offset) {
  return io_bank(bank) && in_range(offset, 0x6000, 0x7FFF);
}
inline bool dsp1_window(uint8_t bank, uint16_t offset) {
  // Masking with $60 limits the window to banks $00-$1F and $80-$9F.
  return (bank & 0x60) == 0 && in_range(offset, 0x6000, 0x7FFF);
}
inline bool is_dsp1(uint8_t type) { return type == kCartDsp1 || type == kCartDsp1HiRom; }

// -1 unless the access lands in work RAM: bank $7E, bank $7F, or the low mirror.
inline int32_t wram_offset(uint8_t bank, uint16_t offset) {
  if (bank == 0x7E) return offset;
  if (bank == 0x7F) return 0x10000 + offset;
  if (io_bank(bank) && offset < 0x2000) return offset;
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Scope log (KESTRIX_WLOG): the writes of a few compiled routines, one scope per routine call.
struct ScopeLog {
  // settled: the environment was read once; written: scopes that logged at least one write; open:
  // between enter and exit; wrote: the header of the current scope is printed; active: gates
  // scope_note.
  bool settled;
  FILE *file;
  int maxScopes = 3;
  int written;
  bool open;
  bool wrote;
  bool active;
  char tag[80];
  uint16_t A, X, Y;
  uint8_t m, x, DB, PB;
};
ScopeLog s_scope;

void scope_settle() {
  if (s_scope.settled) return;
  s_scope.settled = true;
  const char *path = std::getenv("KESTRIX_WLOG");
  if (path && path[0]) s_scope.file = std::fopen(path, "w");
  const char *max = std::getenv("KESTRIX_WLOG_MAXCALLS");
  // atoi turns a non-numeric value into 0, which leaves no scope available.
  if (max && max[0]) s_scope.maxScopes = std::atoi(max);
}

void scope_note(uint8_t bank, uint16_t offset, uint32_t value, int width) {
  if (!s_scope.active || !s_scope.open || !s_scope.file) return;
  // The header is printed at the first write, so a scope that writes nothing leaves no lines and
  // does not count toward maxScopes.
  if (!s_scope.wrote) {
    std::fprintf(s_scope.file, "# CALL %d %s A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X PB=%02X\n",
                 s_scope.written, s_scope.tag, s_scope.A, s_scope.X, s_scope.Y, s_scope.m,
                 s_scope.x, s_scope.DB, s_scope.PB);
    s_scope.wrote = true;
  }
  // The value is padded to two hex digits per byte, e.g. a word $1234 at $7E:0010 prints
  // "7E:0010=1234 w2".
  std::fprintf(s_scope.file, "%02X:%04X=%0*X w%d\n", bank, offset, width * 2, value, width);
}

// ---------------------------------------------------------------------------------------------
// Address watch (KESTRIX_WLOG_ADDR): every write whose 16-bit offset lies in a window, with an
// optional halt once a work-RAM byte reaches a value.
struct AddrWatch {
  bool settled;
  bool enabled;
  // With low above high, every offset fails the window test until wlog_addr_lazy configures it.
  uint16_t low = 0xFFFF;  // an empty window until configured
  uint16_t high = 0;
  // At most this many lines are printed; counted keeps rising past it.
  long long cap = 2000000;
  long long counted;
  bool withState;
  // Negative means no halt check.
  int32_t haltOffset = -1;
  uint32_t haltMinimum;
  FILE *file;
};
AddrWatch s_watch;

// Direct-page cells for the state columns. They are peeked, not read through the bus, so that
// logging neither moves the open-bus byte nor touches an I/O register.
uint8_t peek_bank0(uint16_t offset) {
  if (offset < 0x2000) return g_cpu.ram ? g_cpu.ram[offset] : 0;
  if (offset >= 0x8000) {
    if (Cart *cart = bus_cart()) {
      if (const uint8_t *p = cart_getRomPtr(cart, 0, offset)) return *p;
    }
  }
  return 0;
}
uint16_t peek_bank0_word(uint16_t offset) {
  // offset + 1 wraps within bank 0: $FFFF pairs with $0000.
  return static_cast<uint16_t>(peek_bank0(offset) | peek_bank0(static_cast<uint16_t>(offset + 1)) << 8);
}

void watch_print_state(FILE *f) {
  const CpuState &c = g_cpu;
  uint16_t d = c.D;
  // Direct-page addresses wrap at 16 bits, e.g. D=$FFF0 with +$34 peeks $0024.
  auto dp = [d](unsigned off) { return peek_bank0(static_cast<uint16_t>(d + off)); };
  auto dpw = [d](unsigned off) { return peek_bank0_word(static_cast<uint16_t>(d + off)); };
  // The p34 column is the byte at D+$36 followed by the word at D+$34, printed as six hex digits.
  std::fprintf(f,
               " A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X M=%u Xf=%u IPC=%06X p34=%02X%04X "
               "p38=%04X p3C=%04X p3E=%04X p42=%02X p46=%02X p4A=%02X p4E=%02X p52=%02X p53=%02X "
               "p54=%04X p56=%02X p57=%02X",
               c.A, c.X, c.Y, c.S, c.D, c.DB, c.m, c.x, g_interp_wlog_pc24, dp(0x36), dpw(0x34),
               dpw(0x38), dpw(0x3C), dpw(0x3E), dp(0x42), dp(0x46), dp(0x4A), dp(0x4E), dp(0x52),
               dp(0x53), dpw(0x54), dp(0x56), dp(0x57));
}

// wramLow / wramHigh: the work-RAM offsets that the low and high byte landed at (-1: not work
// RAM; the high byte is unused for byte writes).
void watch_note(uint8_t bank, uint16_t offset, uint32_t value, int width, const char *origin,
                int32_t wramLow, int32_t wramHigh) {
  if (!s_watch.enabled || !s_watch.file) return;
  if (offset < s_watch.low || offset > s_watch.high) return;
  // Past the cap the line is dropped and the halt check below is skipped too, since the return
  // comes first.
  if (s_watch.counted++ >= s_watch.cap) return;
  const char *func = g_last_recomp_func ? g_last_recomp_func : "?";
  std::fprintf(s_watch.file, "f%-6d %02X:%04X=%0*X w%d %s%s%s", static_cast<int>(snes_frame_counter),
               bank, offset, width * 2, value, width, func, origin ? " via=" : "",
               origin ? origin : "");
  if (s_watch.withState) watch_print_state(s_watch.file);
  std::fputc('\n', s_watch.file);

  if (s_watch.haltOffset < 0) return;
  // Picks whichever byte of the write landed at the halt offset: the low byte first, the high byte
  // only for words. E.g. halt offset $0100, minimum 5, word $0703 written at $7E:00FF: low lands
  // at $00FF, high at $0100, so byte = 7 and 7 >= 5 halts.
  int byte = -1;
  if (wramLow == s_watch.haltOffset)
    byte = value & 0xFF;
  else if (width == 2 && wramHigh == s_watch.haltOffset)
    byte = (value >> 8) & 0xFF;
  if (byte < 0 || static_cast<uint32_t>(byte) < s_watch.haltMinimum) return;
  std::fprintf(stderr,
               "[wlog_addr] HALT: write of %02X to g_ram[%04lX] at frame=%d func=%s IPC=%06X -- "
               "exiting for post-mortem\n",
               byte, static_cast<unsigned long>(s_watch.haltOffset),
               static_cast<int>(snes_frame_counter), func, g_interp_wlog_pc24);
  if (g_interp_recent_dump_hook) g_interp_recent_dump_hook(512, stderr);
  // Flushes every open stream so the watch file and the stderr dump are complete before exit.
  std::fflush(nullptr);
  std::exit(42);
}

// Where the high byte of a guest word write lands in work RAM: the same bank wraps at $FFFF, and
// the low mirror's $1FFF is followed by the I/O register $2000.
int32_t wram_high_offset(uint8_t bank, uint16_t offset) {
  if (bank == 0x7E || bank == 0x7F) return wram_offset(bank, static_cast<uint16_t>(offset + 1));
  if (io_bank(bank) && offset < 0x1FFF) return offset + 1;
  return -1;
}

inline void logs_see_write(uint8_t bank, uint16_t offset, uint32_t value, int width) {
  if (s_scope.active) scope_note(bank, offset, value, width);
  // The first write anywhere settles the watch, which also refreshes g_cpu_wram_stores_plain.
  if (!s_watch.settled) wlog_addr_lazy();
  if (s_watch.enabled)
    watch_note(bank, offset, value, width, nullptr, wram_offset(bank, offset),
               width == 2 ? wram_high_offset(bank, offset) : -1);
}

// ---------------------------------------------------------------------------------------------
// The body of a byte write once the logs have seen it.

void wram_store(CpuState *cpu, uint32_t offset, uint8_t value) {
  // The previous byte is kept so the runtime hook sees old and new values.
  uint8_t old = cpu->ram[offset];
  cpu->ram[offset] = value;
  if (s_stage_window_store_hook && offset >= 0x1E72 && offset <= 0x1E79)
    s_stage_window_store_hook(offset, g_interp816_cur_pc);
  runtime_hook_wram_write_byte(offset, old, value);
}

// SuperFX and SA-1 boards take every cartridge-space write; Cx4 and DSP-1 boards only those in
// their windows; anything else goes to SRAM when mapped.
void cart_space_write8(Cart *cart, uint8_t bank, uint16_t offset, uint8_t value) {
  uint8_t type = bus_board(cart);
  if (type == kCartSuperFx || type == kCartSa1) {
    cart_write(cart, bank, offset, value);
    return;
  }
  if ((type == kCartCx4 && cx4_window(bank, offset)) || (is_dsp1(type) && dsp1_window(bank, offset))) {
    cart_write(cart, bank, offset, value);
    return;
  }
  int32_t sram = cpu_sram_offset(bank, offset);
  if (sram >= 0) g_sram[sram] = value;
  // ROM and unmapped cartridge space ignore writes.
}

void write8_body(CpuState *cpu, uint8_t bank, uint16_t offset, uint8_t value) {
  // Work RAM is tested first, so $0000-$1FFF of the I/O banks never reaches WriteReg; then
  // $2000-$5FFF are registers; the rest is cartridge space.
  int32_t wram = wram_offset(bank, offset);
  if (wram >= 0) {
    wram_store(cpu, static_cast<uint32_t>(wram), value);
  } else if (io_bank(bank) && offset < 0x6000) {
    charge_io_access(offset);
    WriteReg(offset, value);
  } else {
    cart_space_write8(bus_cart(), bank, offset, value);
  }
}

// A byte write that is one half of a word write: the logs have already seen the word.
void write8_half(CpuState *cpu, uint8_t bank, uint16_t offset, uint8_t value) {
  // Unlike cpu_write8 it neither logs nor offers the byte to the script hook.
  cart_note_cpu_bus(bus_cart(), bank, offset);
  cpu->open_bus = value;
  write8_body(cpu, bank, offset, value);
}

uint8_t cart_space_read8(CpuState *cpu, Cart *cart, uint8_t bank, uint16_t offset) {
  uint8_t type = bus_board(cart);
  // SuperFX and SA-1 boards answer all cartridge-space reads; Cx4 and DSP-1 only inside their
  // windows, the rest falling to SRAM, open bus or ROM.
  switch (type) {
    case kCartSuperFx:
    case kCartSa1: return cart_read(cart, bank, offset);
    case kCartCx4:
      if (cx4_window(bank, offset)) return cart_read(cart, bank, offset);
      break;
    case kCartDsp1:
    case kCartDsp1HiRom:
      if (dsp1_window(bank, offset)) return cart_read(cart, bank, offset);
      break;
    default: break;
  }
  int32_t sram = cpu_sram_offset(bank, offset);
  if (sram >= 0) return g_sram[sram];
  // Nothing answers $6000-$7FFF of the I/O banks on a LoROM board: the bus keeps its last byte.
  if (type == kCartLoRom && io_bank(bank) && in_range(offset, 0x6000, 0x7FFF)) return cpu->open_bus;
  // An unmapped address still yields a byte: RomPtr reports it off rails and hands back a fallback
  // pointer.
  return *RomPtr(static_cast<uint32_t>(bank) << 16 | offset);
}

void off_rails(uint32_t address24) {
  if (g_fail) return;
  const char *report = std::getenv("KESTRIX_OFFRAILS_STDERR");
  // Any value not starting with '0' turns the report on.
  if (report && report[0] && report[0] != '0')
    std::fprintf(stderr,
                 "[off-rails-romptr] addr=$%06X PB=$%02X DB=$%02X S=$%04X func=%s interp=$%06X\n",
                 address24, g_cpu.PB, g_cpu.DB, g_cpu.S,
                 g_last_recomp_func ? g_last_recomp_func : "<none>", g_interp_wlog_pc24);
  g_fail = 1;
}

// Never null: s_no_rom stands in when no ROM image is loaded.
uint8_t *rom_start() { return g_rom ? g_rom : s_no_rom; }

// KESTRIX_PACELOG, read once by each paced accessor on its first call.
bool pacelog_on(int *cached) {
  // -1 means the variable is not read yet; any set value, even empty or "0", turns logging on
  // since only presence is tested.
  if (*cached < 0) {
    const char *v = std::getenv("KESTRIX_PACELOG");
    *cached = v != nullptr;
  }
  return *cached != 0;
}
void pacelog(const char *kind, uint8_t bank, uint16_t offset, uint32_t clocks) {
  std::fprintf(stderr, "[pace] f=%d %s b=$%02X a=$%04X sp=%u\n", static_cast<int>(snes_frame_counter),
               kind, bank, offset, clocks);
}
uint32_t word_speed(uint8_t bank, uint16_t offset) {
  uint32_t base = static_cast<uint32_t>(bank) << 16;
  // The second byte's offset wraps within the bank: $12:FFFF costs $12:FFFF plus $12:0000.
  return cpu_region_speed(base | offset) + cpu_region_speed(base | static_cast<uint16_t>(offset + 1));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Guest bus

uint8_t cpu_read8(CpuState *cpu, uint8_t bank, uint16_t offset) {
  Cart *cart = bus_cart();
  cart_note_cpu_bus(cart, bank, offset);
  uint8_t value;
  // The same map as wram_offset, inlined: bank $7E, bank $7F at $10000, then the low mirror of the
  // I/O banks.
  if (bank == 0x7E) {
    value = cpu->ram[offset];
  } else if (bank == 0x7F) {
    value = cpu->ram[0x10000 + offset];
  } else if (io_bank(bank) && offset < 0x2000) {
    value = cpu->ram[offset];
  } else if (io_bank(bank) && offset < 0x6000) {
    charge_io_access(offset);
    // A script hook that returns true supplies the byte and the register is not read.
    if (!s_bus_script_hook || !s_bus_script_hook(false, bank, offset, &value))
      value = ReadRegOpenBus(offset, cpu->open_bus);
  } else {
    value = cart_space_read8(cpu, cart, bank, offset);
  }
  // Every path leaves the byte just read on the open bus.
  cpu->open_bus = value;
  return value;
}

// True only while no scope is active, the watch is settled and disabled, and neither hook is set;
// it is false until wlog_addr_lazy has run.
uint8_t g_cpu_wram_stores_plain;

// Recomputed wherever one of its inputs changes.
static void wram_stores_plain_refresh() {
  g_cpu_wram_stores_plain = !s_scope.active && s_watch.settled && !s_watch.enabled && !s_bus_script_hook &&
                            !s_stage_window_store_hook;
}

uint16_t cpu_read16(CpuState *cpu, uint8_t bank, uint16_t offset) {
  Cart *cart = bus_cart();
  cart_note_cpu_bus(cart, bank, offset);
  uint16_t next = static_cast<uint16_t>(offset + 1);
  uint8_t lo, hi;
  if (bank == 0x7E || bank == 0x7F) {
    uint8_t *base = cpu->ram + (bank == 0x7F ? 0x10000 : 0);
    lo = base[offset];
    hi = base[next];
  } else if (io_bank(bank) && offset < 0x2000) {
    lo = cpu->ram[offset];
    // The low byte goes on the open bus first so the register read at $2000 sees it as the
    // open-bus value.
    if (offset == 0x1FFF) {
      cpu->open_bus = lo;
      hi = cpu_read8(cpu, bank, 0x2000);  // the mirror ends: the next byte is an I/O register
    } else {
      hi = cpu->ram[next];
    }
  } else if (io_bank(bank) && offset < 0x6000) {
    charge_io_access(offset);
    if (s_bus_script_hook) {
      // A scripted bus answers the two bytes one by one.
      if (!s_bus_script_hook(false, bank, offset, &lo)) lo = ReadRegOpenBus(offset, cpu->open_bus);
      // The high byte's open-bus fallback is the low byte, as on a real second bus cycle.
      if (!s_bus_script_hook(false, bank, next, &hi)) hi = ReadRegOpenBus(next, lo);
    } else if (in_range(offset, 0x2140, 0x217F)) {
      // APU ports are read as one word so both bytes come from a single APU catch-up; a script
      // hook, tested first, takes precedence over this.
      uint16_t word = ReadRegWord(offset);
      lo = word & 0xFF;
      hi = word >> 8;
    } else {
      lo = ReadRegOpenBus(offset, cpu->open_bus);
      hi = ReadRegOpenBus(next, lo);
    }
  } else {
    uint8_t type = bus_board(cart);
    if (type == kCartSuperFx || type == kCartSa1) {
      lo = cart_read(cart, bank, offset);
      hi = cart_read(cart, bank, next);
    } else if ((type == kCartCx4 && cx4_window(bank, offset)) ||
               (is_dsp1(type) && dsp1_window(bank, offset))) {
      lo = cart_read(cart, bank, offset);
      // The open bus holds the low byte before the high byte may fall back to cpu_read8.
      cpu->open_bus = lo;
      // The chip may have changed the board under us (a reload); then the plain bus decides.
      Cart *now = bus_cart();
      bool same = now == cart && bus_board(now) == type;
      // At $7FFF the next byte is $8000, outside the chip's window, so the plain bus decides it.
      hi = same && offset != 0x7FFF ? cart_read(cart, bank, next) : cpu_read8(cpu, bank, next);
    } else {
      int32_t sram = cpu_sram_offset(bank, offset);
      if (sram >= 0) {
        lo = g_sram[sram];
        cpu->open_bus = lo;
        int32_t sramNext = cpu_sram_offset(bank, next);
        hi = sramNext >= 0 ? g_sram[sramNext] : cpu_read8(cpu, bank, next);
      } else if (type == kCartLoRom && io_bank(bank) && in_range(offset, 0x6000, 0x7FFF)) {
        // Both bytes go through cpu_read8, so each reads the open bus, and the high byte repeats
        // the low one.
        lo = cpu_read8(cpu, bank, offset);
        hi = cpu_read8(cpu, bank, next);
      } else {
        // The high byte is the ROM byte that follows the low one in the image, also across the
        // end of a bank; past the last byte of the buffer the bus keeps the low byte.
        const uint8_t *p = RomPtr(static_cast<uint32_t>(bank) << 16 | offset);
        lo = p[0];
        // p[1] would run past the buffer at its last byte, so the high byte repeats the low byte
        // there.
        bool last = (cart && cart->rom && cart->romBufferSize && p == cart->rom + cart->romBufferSize - 1) ||
                    p == s_no_rom + sizeof s_no_rom - 1;
        hi = last ? lo : p[1];
      }
    }
  }
  // After a word read the open bus holds the high byte.
  cpu->open_bus = hi;
  return static_cast<uint16_t>(lo | hi << 8);
}

// The logs see the value before the script hook; the hook gets a pointer to it, and the body
// stores whatever it holds afterwards.
void cpu_write8(CpuState *cpu, uint8_t bank, uint16_t offset, uint8_t value) {
  cart_note_cpu_bus(bus_cart(), bank, offset);
  cpu->open_bus = value;
  logs_see_write(bank, offset, value, 1);
  if (s_bus_script_hook) s_bus_script_hook(true, bank, offset, &value);
  write8_body(cpu, bank, offset, value);
}

void cpu_write16(CpuState *cpu, uint8_t bank, uint16_t offset, uint16_t value) {
  Cart *cart = bus_cart();
  cart_note_cpu_bus(cart, bank, offset);
  uint8_t lo = value & 0xFF, hi = value >> 8;
  uint16_t next = static_cast<uint16_t>(offset + 1);
  cpu->open_bus = lo;
  logs_see_write(bank, offset, value, 2);
  if (s_bus_script_hook) {
    s_bus_script_hook(true, bank, offset, &lo);
    s_bus_script_hook(true, bank, next, &hi);
    // Restoring lo and hi from value means the hook's changes to its copies never reach the store.
    lo = value & 0xFF;
    hi = value >> 8;
  }

  int32_t wram = wram_offset(bank, offset);
  if (wram >= 0) {
    // Example: $7E:FFFF stores low at $7E:FFFF and high at $7E:0000; $00:1FFF stores low in RAM
    // and sends the high byte to register $2000, both through write8_half.
    bool bankEnd = (bank == 0x7E || bank == 0x7F) && offset == 0xFFFF;
    bool mirrorEnd = bank != 0x7E && bank != 0x7F && offset == 0x1FFF;
    if (bankEnd || mirrorEnd) {
      write8_half(cpu, bank, offset, lo);
      write8_half(cpu, bank, bankEnd ? 0 : 0x2000, hi);
      cpu->open_bus = hi;
      return;
    }
    uint32_t w = static_cast<uint32_t>(wram);
    // The previous word is kept for the runtime hook.
    uint16_t old = static_cast<uint16_t>(cpu->ram[w] | cpu->ram[w + 1] << 8);
    cpu->ram[w] = lo;
    cpu->ram[w + 1] = hi;
    // Starting at $1E71 catches a word whose high byte lands at $1E72; words at $1E74 and $1E78
    // are reported at the next offset.
    if (s_stage_window_store_hook && w >= 0x1E71 && w <= 0x1E79)
      s_stage_window_store_hook(w == 0x1E74 || w == 0x1E78 ? w + 1 : w, g_interp816_cur_pc);
    runtime_hook_wram_write_word(w, old, value);
  } else if (io_bank(bank) && offset < 0x6000) {
    charge_io_access(offset);
    WriteRegWord(offset, value);
  } else {
    uint8_t type = bus_board(cart);
    if (type == kCartSuperFx || type == kCartSa1) {
      cart_write(cart, bank, offset, lo);
      cart_write(cart, bank, next, hi);
    } else if ((type == kCartCx4 && cx4_window(bank, offset)) ||
               (is_dsp1(type) && dsp1_window(bank, offset))) {
      cart_write(cart, bank, offset, lo);
      Cart *now = bus_cart();
      // As in cpu_read16: the second byte goes to the chip only when the board is unchanged and
      // the first byte was not at the window's last offset.
      if (now == cart && bus_board(now) == type && offset != 0x7FFF)
        cart_write(cart, bank, next, hi);
      else
        write8_half(cpu, bank, next, hi);
    } else {
      int32_t sram = cpu_sram_offset(bank, offset);
      if (sram >= 0) {
        g_sram[sram] = lo;
        // If SRAM ends at the first byte, the second byte takes the plain byte path.
        int32_t sramNext = cpu_sram_offset(bank, next);
        if (sramNext >= 0)
          g_sram[sramNext] = hi;
        else
          write8_half(cpu, bank, next, hi);
      }
      // A word aimed at ROM or unmapped space is dropped whole.
    }
  }
  cpu->open_bus = hi;
}

uint8_t cpu_read8_paced(CpuState *cpu, uint8_t bank, uint16_t offset) {
  // Each paced accessor has its own cached flag.
  static int log = -1;
  uint32_t clocks = cpu_region_speed(static_cast<uint32_t>(bank) << 16 | offset);
  // The master clock is advanced by the region's speed before the access runs.
  cpu->master_clock += clocks;
  if (pacelog_on(&log)) pacelog("r8", bank, offset, clocks);
  return cpu_read8(cpu, bank, offset);
}

uint16_t cpu_read16_paced(CpuState *cpu, uint8_t bank, uint16_t offset) {
  static int log = -1;
  uint32_t clocks = word_speed(bank, offset);
  cpu->master_clock += clocks;
  if (pacelog_on(&log)) pacelog("r16", bank, offset, clocks);
  return cpu_read16(cpu, bank, offset);
}

void cpu_write8_paced(CpuState *cpu, uint8_t bank, uint16_t offset, uint8_t value) {
  static int log = -1;
  uint32_t clocks = cpu_region_speed(static_cast<uint32_t>(bank) << 16 | offset);
  cpu->master_clock += clocks;
  if (pacelog_on(&log)) pacelog("w8", bank, offset, clocks);
  cpu_write8(cpu, bank, offset, value);
}

void cpu_write16_paced(CpuState *cpu, uint8_t bank, uint16_t offset, uint16_t value) {
  static int log = -1;
  uint32_t clocks = word_speed(bank, offset);
  cpu->master_clock += clocks;
  if (pacelog_on(&log)) pacelog("w16", bank, offset, clocks);
  cpu_write16(cpu, bank, offset, value);
}

// A fast path for plain LoROM and HiROM at $8000 and up only; false tells the caller to use the
// full bus. It never reports off rails.
bool cpu_read8_plain_rom(CpuState *cpu, uint8_t bank, uint16_t offset, uint8_t *out) {
  Cart *cart = bus_cart();
  uint8_t type = bus_board(cart);
  if ((type != kCartLoRom && type != kCartHiRom) || offset < 0x8000) return false;
  const uint8_t *p = cart_getRomPtr(cart, bank, offset);
  if (!p) return false;
  cart_note_cpu_bus(cart, bank, offset);
  *out = *p;
  cpu->open_bus = *p;
  return true;
}

uint32_t cpu_region_speed(uint32_t address24) { return cpu_region_speed_inline(address24); }

int32_t cpu_sram_offset(uint8_t bank, uint16_t offset) {
  // No SRAM, a non-positive size or no cartridge means no SRAM anywhere.
  if (!g_sram || g_sram_size <= 0) return -1;
  Cart *cart = bus_cart();
  if (!cart) return -1;
  // Offsets wrap by masking with size - 1.
  uint32_t mask = static_cast<uint32_t>(g_sram_size) - 1;
  switch (cart->type) {
    case kCartLoRom:
      // LoROM SRAM sits in banks $70-$7D and $F0-$FD below $8000; e.g. $71:0010 with 8 KiB gives
      // (1 * $8000 + $10) & $1FFF = $0010.
      if ((bank & 0x7F) >= 0x70 && (bank & 0x7F) <= 0x7D && offset < 0x8000)
        return static_cast<int32_t>(((bank & 0x0Fu) * 0x8000u + offset) & mask);
      return -1;
    case kCartDsp1:
    case kCartDsp1HiRom:
      if ((bank & 0x60) == 0x20 && in_range(offset, 0x6000, 0x7FFF))
        return static_cast<int32_t>((offset & 0x1FFFu) & mask);
      return -1;
    case kCartHiRom:
      // HiROM SRAM is $6000-$7FFF of the I/O banks, 8 KiB per bank; e.g. $21:6010 with 32 KiB
      // gives ($21 * $2000 + $10) & $7FFF = $2010.
      if (io_bank(bank) && in_range(offset, 0x6000, 0x7FFF))
        return static_cast<int32_t>(((bank & 0x3Fu) * 0x2000u + (offset & 0x1FFFu)) & mask);
      return -1;
    default: return -1;
  }
}

// ---------------------------------------------------------------------------------------------
// Register routing

void recomp_write_internal_reg(uint16_t address, uint8_t value) {
  if (g_snes) snes_writeReg(g_snes, address, value);
}

uint8_t recomp_read_internal_reg(uint16_t address) {
  // Without a machine the read yields the CPU's open bus.
  return g_snes ? snes_readReg(g_snes, address) : g_cpu.open_bus;
}

uint8_t ReadRegOpenBus(uint16_t address, uint8_t openBus) {
  Snes *snes = g_snes;
  // The APU ports, polled in tight loops, first: no other window below covers them.
  if (in_range(address, 0x2140, 0x217F)) return snes ? snes_readBBus(snes, static_cast<uint8_t>(address)) : openBus;
  Cart *cart = snes ? snes->cart : nullptr;
  uint8_t type = bus_board(cart);
  // SA-1 windows are tested before the MSU-1 and the $3000-$32FF SuperFX range, so on an SA-1
  // board those addresses reach the SA-1.
  if (type == kCartSa1 && cart->sa1 &&
      (in_range(address, 0x2200, 0x23FF) || in_range(address, 0x3000, 0x37FF))) {
    cart_sync_coprocessors(cart, g_cpu.master_clock);
    return sa1_cpu_read(cart->sa1, 0, address, openBus);
  }
  if (in_range(address, 0x2000, 0x2007))
    return msu1_enabled() && !RtlGuestScopeActive() ? msu1_read(address) : openBus;
  if (!snes) return openBus;
  if (address == 0x2137) {
    // Latching the beam counters needs the beam where the CPU is.
    snes_sync_master_clock(snes, g_cpu.master_clock);
    return snes->ppu ? static_cast<uint8_t>(ppu_read(snes->ppu, 0x37)) : openBus;
  }
  if (in_range(address, 0x3000, 0x32FF)) {
    if (type != kCartSuperFx) return openBus;
    cart_sync_coprocessors(cart, g_cpu.master_clock);
    return cart_read(cart, 0, address);
  }
  if (in_range(address, 0x2100, 0x213F))
    return snes->ppu ? static_cast<uint8_t>(ppu_read(snes->ppu, address & 0xFF)) : openBus;
  // $2180 is forwarded to the B bus as port $80.
  if (address == 0x2180) return snes_readBBus(snes, 0x80);
  if (in_range(address, 0x4016, 0x4017)) return snes_readReg(snes, address);
  if (in_range(address, 0x4200, 0x421F)) return recomp_read_internal_reg(address);
  if (in_range(address, 0x4300, 0x437F)) return snes->dma ? dma_read(snes->dma, address) : openBus;
  if (in_range(address, 0x4800, 0x4807) && type == kCartSdd1) {
    cart_sync_coprocessors(cart, g_cpu.master_clock);
    return cart_read(cart, 0, address);
  }
  return openBus;
}

uint8_t ReadReg(uint16_t address) { return ReadRegOpenBus(address, g_cpu.open_bus); }

// Only a few ranges are routed; the order is SA-1, MSU-1, SuperFX, PPU, APU, B bus, internal
// registers, DMA, S-DD1.
void WriteReg(uint16_t address, uint8_t value) {
  Snes *snes = g_snes;
  // Every register write takes effect at the CPU's time: bring the beam there first.
  if (snes) snes_sync_master_clock(snes, g_cpu.master_clock);
  Cart *cart = snes ? snes->cart : nullptr;
  uint8_t type = bus_board(cart);
  if (type == kCartSa1 && cart->sa1 &&
      (in_range(address, 0x2200, 0x23FF) || in_range(address, 0x3000, 0x37FF))) {
    cart_sync_coprocessors(cart, g_cpu.master_clock);
    cart_write(cart, 0, address, value);
    return;
  }
  if (in_range(address, 0x2000, 0x2007)) {
    if (msu1_enabled() && !RtlGuestScopeActive()) msu1_write(address, value);
    return;
  }
  if (in_range(address, 0x3000, 0x32FF)) {
    if (type == kCartSuperFx) {
      cart_sync_coprocessors(cart, g_cpu.master_clock);
      cart_write(cart, 0, address, value);
    }
    return;
  }
  if (in_range(address, 0x2100, 0x213F)) {
    if (snes && snes->ppu) ppu_write(snes->ppu, address & 0xFF, value);
    return;
  }
  if (in_range(address, 0x2140, 0x217F)) {
    // During a guest scope APU port writes are dropped.
    if (!RtlGuestScopeActive()) RtlApuWrite(address, value);
    return;
  }
  if (in_range(address, 0x2180, 0x2183)) {
    if (snes) snes_writeBBus(snes, address & 0xFF, value);
    return;
  }
  if (in_range(address, 0x4200, 0x421F)) {
    // HDMAEN and bit 0 of MEMSEL are recorded here before the machine sees the write.
    if (address == 0x420C) g_kestrix_last_hdmaen = value;
    if (address == 0x420D) g_memsel = value & 1;
    recomp_write_internal_reg(address, value);
    return;
  }
  if (in_range(address, 0x4300, 0x437F)) {
    if (snes && snes->dma) dma_write(snes->dma, address, value);
    // The S-DD1 watches the DMA source and size registers to know what it must decompress.
    if (type == kCartSdd1 && cart->sdd1) sdd1_dma_channel_write(cart->sdd1, address, value);
    return;
  }
  if (in_range(address, 0x4800, 0x4807) && type == kCartSdd1) {
    cart_sync_coprocessors(cart, g_cpu.master_clock);
    cart_write(cart, 0, address, value);
  }
  // Everything else is dropped, the controller latch $4016 included: the pads reach the guest
  // through the automatic read only.
}

void WriteRegWord(uint16_t address, uint16_t value) {
  uint8_t lo = value & 0xFF, hi = value >> 8;
  if (in_range(address, 0x2140, 0x217F)) {
    // The APU sees the high port first, so a program that polls the low port as a handshake
    // finds the high byte already in place.
    WriteReg(static_cast<uint16_t>(address + 1), hi);
    WriteReg(address, lo);
    return;
  }
  // A 16-bit store is two bus cycles, low byte first. The VRAM data port included: going
  // through the port keeps the $2115 remap, its increment rule and the VRAM hooks.
  WriteReg(address, lo);
  WriteReg(static_cast<uint16_t>(address + 1), hi);
}

uint16_t ReadRegWord(uint16_t address) {
  // Outside the APU ports, two byte reads, with the open bus updated between them so the high
  // byte's fallback is the low byte.
  if (!in_range(address, 0x2140, 0x217F)) {
    uint8_t lo = ReadRegOpenBus(address, g_cpu.open_bus);
    g_cpu.open_bus = lo;
    uint8_t hi = ReadRegOpenBus(static_cast<uint16_t>(address + 1), lo);
    g_cpu.open_bus = hi;
    return static_cast<uint16_t>(lo | hi << 8);
  }
  // Without an APU both bytes read as the open bus.
  uint8_t lo = g_cpu.open_bus, hi = lo;
  Snes *snes = g_snes;
  if (snes && snes->apu) {
    // One catch-up, then both bytes from the same APU state.
    RtlApuLock();
    rtl_sync_apu_to_cpu_locked();
    // Ports are indexed by address & 3, so a word at $2143 reads port 3 then port 0.
    lo = snes->apu->outputPorts[address & 3];
    hi = snes->apu->outputPorts[(address + 1) & 3];
    RtlApuUnlock();
    // Observers may replace the bytes, except during a guest scope.
    if (!RtlGuestScopeActive()) {
      lo = rtl_apu_port_observers_read(address, lo);
      hi = rtl_apu_port_observers_read(static_cast<uint16_t>(address + 1), hi);
    }
  }
  g_cpu.open_bus = hi;
  return static_cast<uint16_t>(lo | hi << 8);
}

// ---------------------------------------------------------------------------------------------
// Host pointers

uint8_t *RomPtr(uint32_t address24) {
  // The Cx4 RAM window is tested first; a ROM pointer into bank $7E or $7F is never returned as
  // ROM.
  address24 &= 0xFFFFFF;
  uint8_t bank = static_cast<uint8_t>(address24 >> 16);
  uint16_t offset = static_cast<uint16_t>(address24);
  uint8_t *p = nullptr;
  if (Cart *cart = bus_cart()) {
    if (cart->type == kCartCx4 && cx4_window(bank, offset)) {
      if (uint8_t *ram = cx4_ram_ptr(cart->cx4, offset)) return ram;
    }
    p = cart_getRomPtr(cart, bank, offset);
    if (p && bank != 0x7E && bank != 0x7F) return p;
  }
  // Unmapped or work-RAM banks are reported off rails, then still get a pointer: the mapped one
  // for $7E/$7F, else the start of the ROM image.
  off_rails(address24);
  return p ? p : rom_start();
}

namespace {
// Examples: $7F1234 gives RAM + $11234; $801234 and $C01234 both give RAM + $1234; $808000 goes to
// RomPtr.
uint8_t *indirect_target(uint32_t sum) {
  sum &= 0xFFFFFF;
  uint8_t bank = static_cast<uint8_t>(sum >> 16);
  if (bank == 0x7E || bank == 0x7F) return g_cpu.ram + (sum & 0x1FFFF);
  // The low 8 KiB mirror is bank $7E's first 8 KiB whatever the bank, odd banks included.
  if ((sum & 0xFFFF) < 0x2000) return g_cpu.ram + (sum & 0x1FFF);
  return RomPtr(sum);
}
}  // namespace

uint8_t *IndirPtrDB(uint16_t directOffset, uint16_t index) {
  const uint8_t *ram = g_cpu.ram;
  // The pointer is read straight from RAM at directOffset and directOffset + 1, the second
  // wrapping at 16 bits.
  uint16_t pointer =
      static_cast<uint16_t>(ram[directOffset] | ram[static_cast<uint16_t>(directOffset + 1)] << 8);
  // The data bank of the running code is the CPU state's; the machine's own CPU record is not
  // kept in step with it.
  uint32_t sum = (static_cast<uint32_t>(g_cpu.DB) << 16) + pointer + index;
  return indirect_target(sum);
}

uint8_t *IndirPtr_Slow(const uint8_t *longPointer, uint16_t index) {
  // A 24-bit little-endian pointer; adding the index can carry into the bank, and indirect_target
  // masks to 24 bits.
  uint32_t base = longPointer[0] | longPointer[1] << 8 | static_cast<uint32_t>(longPointer[2]) << 16;
  return indirect_target(base + index);
}

void MemCpy(void *destination, const void *source, int32_t length) {
  // A zero or negative length copies nothing.
  if (length > 0) std::memcpy(destination, source, static_cast<size_t>(length));
}

int Unreachable(void) {
  std::printf("Unreachable!\n");
  // Sets the last byte of work RAM ($1FFFF) to 1 when RAM exists.
  if (g_cpu.ram) g_cpu.ram[0x1FFFF] = 1;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// ROM mirrors

bool dispatch_has_rom_mirror(uint32_t address24) {
  uint8_t bank = (address24 >> 16) & 0xFF;
  uint16_t offset = address24 & 0xFFFF;
  if (io_bank(bank) && offset >= 0x8000) {
    Cart *cart = bus_cart();
    if (!cart) return true;
    const uint8_t *here = cart_getRomPtr(cart, bank, offset);
    // bank - $80 wraps in eight bits, so bank $00 is compared with $80.
    const uint8_t *there = cart_getRomPtr(cart, static_cast<uint8_t>(bank - 0x80), offset);
    return here && here == there;
  }
  return dispatch_has_full_hirom_mirror(address24);
}

bool dispatch_has_full_hirom_mirror(uint32_t address24) {
  Cart *cart = bus_cart();
  if (bus_board(cart) != kCartHiRom) return false;
  uint8_t bank = (address24 >> 16) & 0xFF;
  uint16_t offset = address24 & 0xFFFF;
  // Only banks $40-$7D and $C0-$FD of a HiROM board; $C0 is compared with $40 and $40 with $C0.
  if ((bank & 0x7F) < 0x40 || (bank & 0x7F) > 0x7D) return false;
  const uint8_t *here = cart_getRomPtr(cart, bank, offset);
  const uint8_t *there = cart_getRomPtr(cart, static_cast<uint8_t>(bank - 0x80), offset);
  return here && here == there;
}

// ---------------------------------------------------------------------------------------------
// Write logs

bool wlog_scope_available(void) {
  scope_settle();
  // True while a log file is open and fewer scopes than the limit have logged writes.
  return s_scope.file && s_scope.written < s_scope.maxScopes;
}

void wlog_scope_enter(const char *tag) {
  scope_settle();
  if (!s_scope.file) return;
  // Once the limit is reached, entering just turns logging off.
  if (s_scope.written >= s_scope.maxScopes) {
    s_scope.active = false;
    wram_stores_plain_refresh();
    return;
  }
  // The registers are kept for the scope's header line, printed at its first write.
  s_scope.A = g_cpu.A;
  s_scope.X = g_cpu.X;
  s_scope.Y = g_cpu.Y;
  s_scope.m = g_cpu.m;
  s_scope.x = g_cpu.x;
  s_scope.DB = g_cpu.DB;
  s_scope.PB = g_cpu.PB;
  std::snprintf(s_scope.tag, sizeof s_scope.tag, "%s", tag ? tag : "");
  s_scope.open = true;
  s_scope.wrote = false;
  s_scope.active = true;
  wram_stores_plain_refresh();
}

void wlog_scope_exit(void) {
  if (s_scope.open) {
    // Only a scope that logged a write gets an EXIT line and counts toward the limit.
    if (s_scope.wrote && s_scope.file) {
      std::fprintf(s_scope.file, "# EXIT %d A=%04X X=%04X Y=%04X M=%d Xf=%d DB=%02X\n",
                   s_scope.written, g_cpu.A, g_cpu.X, g_cpu.Y, g_cpu.m, g_cpu.x, g_cpu.DB);
      s_scope.written++;
      std::fflush(s_scope.file);
    }
    s_scope.open = false;
  }
  s_scope.active = false;
  wram_stores_plain_refresh();
}

void wlog_addr_lazy(void) {
  if (s_watch.settled) return;
  s_watch.settled = true;
  wram_stores_plain_refresh();
  const char *spec = std::getenv("KESTRIX_WLOG_ADDR");
  if (!spec || !spec[0]) return;
  unsigned low = 0, high = 0;
  char path[512] = {};
  // The spec is "low:high:path" with hex bounds; e.g. "100:1FF:w.log" watches offsets $0100-$01FF.
  // Without a file that opens, the watch stays disabled.
  if (std::sscanf(spec, "%x:%x:%511[^\n]", &low, &high, path) == 3 && path[0]) {
    if (FILE *f = std::fopen(path, "w")) {
      // Unbuffered, so each line reaches the file as it is written.
      std::setvbuf(f, nullptr, _IONBF, 0);
      s_watch.file = f;
      s_watch.low = static_cast<uint16_t>(low);
      s_watch.high = static_cast<uint16_t>(high);
      s_watch.enabled = true;
      wram_stores_plain_refresh();
    }
  }
  const char *cap = std::getenv("KESTRIX_WLOG_ADDR_CAP");
  // Base 0 accepts decimal, 0x-prefixed hex or octal.
  if (cap && cap[0]) s_watch.cap = std::strtoll(cap, nullptr, 0);
  s_watch.withState = std::getenv("KESTRIX_WLOG_STATE") != nullptr;
  const char *halt = std::getenv("KESTRIX_WLOG_ADDR_HALT");
  unsigned haltOffset = 0, haltMinimum = 0;
  // The halt spec is "offset:minimum" in hex; the offset is masked to the 128 KiB of work RAM.
  if (halt && std::sscanf(halt, "%x:%x", &haltOffset, &haltMinimum) == 2) {
    s_watch.haltOffset = static_cast<int32_t>(haltOffset & 0x1FFFF);
    s_watch.haltMinimum = haltMinimum;
  }
}

void wlog_addr_note_direct(uint32_t wramOffset, uint8_t value, const char *origin) {
  // Unlike the bus writes this does not settle the watch: nothing is logged until a bus write has
  // done so.
  if (!s_watch.settled || !s_watch.enabled) return;
  wramOffset &= 0x1FFFF;
  // Offsets above $FFFF are shown as bank $7F with their low 16 bits, the rest as bank $7E.
  uint8_t bank = wramOffset > 0xFFFF ? 0x7F : 0x7E;
  watch_note(bank, static_cast<uint16_t>(wramOffset), value, 1, origin,
             static_cast<int32_t>(wramOffset), -1);
}

void cpu_set_stage_window_store_hook(CpuStageWindowStoreHook *fn) {
  s_stage_window_store_hook = fn;
  // Both setters recompute g_cpu_wram_stores_plain, since a hook's presence is one of its inputs.
  wram_stores_plain_refresh();
}
void cpu_set_bus_script_hook(CpuBusScriptHook *fn) {
  s_bus_script_hook = fn;
  wram_stores_plain_refresh();
}
