// runtime/recomp_hw.h: the guest bus of compiled code and of the interpreter bridge. It decodes
// 24-bit guest addresses into work RAM, I/O registers, cartridge space, battery RAM and ROM, routes
// register accesses to the machine model, turns guest addresses into host pointers into ROM, and
// carries two developer write logs (a per-routine scope log and an address watch).
#pragma once
#include <cstdint>
#include <cstdio>

#include "runtime/cpu_state.h"

// ---- guest bus (bank and 16-bit offset passed apart); none of these charges time ----
uint8_t cpu_read8(CpuState *cpu, uint8_t bank, uint16_t offset);
uint16_t cpu_read16(CpuState *cpu, uint8_t bank, uint16_t offset);
void cpu_write8(CpuState *cpu, uint8_t bank, uint16_t offset, uint8_t value);
void cpu_write16(CpuState *cpu, uint8_t bank, uint16_t offset, uint16_t value);

// Set while no write log, address watch, scripted bus or stage-window hook wants to see work-RAM
// stores and the address watch's switch has been read: a work-RAM store is then only the byte, the
// open bus, the cartridge's view of the address and the debugger's note, which a caller with the
// address decoded may make inline.
extern uint8_t g_cpu_wram_stores_plain;

// The same accesses after charging their time to master_clock.
uint8_t cpu_read8_paced(CpuState *cpu, uint8_t bank, uint16_t offset);
uint16_t cpu_read16_paced(CpuState *cpu, uint8_t bank, uint16_t offset);
void cpu_write8_paced(CpuState *cpu, uint8_t bank, uint16_t offset, uint8_t value);
void cpu_write16_paced(CpuState *cpu, uint8_t bank, uint16_t offset, uint16_t value);

// Plain ROM of a LoROM or HiROM board at offset $8000 and up: reads it into out and answers
// true; anything else answers false without touching the bus.
bool cpu_read8_plain_rom(CpuState *cpu, uint8_t bank, uint16_t offset, uint8_t *out);
// Master clocks one access to the address takes (6, 8 or 12).
uint32_t cpu_region_speed(uint32_t address24);
// The same answer inline, for the interpreter's per-access charge: work RAM banks and the slow
// half of the ROM space take 8, FastROM banks with MEMSEL set 6, the I/O window of the low banks 6
// except the serial controller registers ($4000-$41FF), which take the slowest cycle.
inline uint32_t cpu_region_speed_inline(uint32_t address24) {
  uint32_t bank = (address24 >> 16) & 0xFF;
  uint32_t a = address24 & 0xFFFF;
  if (bank & 0x40) return bank >= 0xC0 && (g_memsel & 1) ? 6 : 8;
  if (a & 0x8000) return bank >= 0x80 && (g_memsel & 1) ? 6 : 8;
  if (a < 0x2000) return 8;
  if (a < 0x4000) return 6;
  if (a < 0x4200) return 12;
  if (a < 0x6000) return 6;
  return 8;
}
// Offset into battery RAM, or -1 when the address is not battery RAM on this board.
int32_t cpu_sram_offset(uint8_t bank, uint16_t offset);

// ---- I/O register routing ($2000-$5FFF in banks whose bit 6 is clear) ----
void WriteReg(uint16_t address, uint8_t value);
void WriteRegWord(uint16_t address, uint16_t value);
uint8_t ReadRegOpenBus(uint16_t address, uint8_t openBus);
uint8_t ReadReg(uint16_t address);
uint16_t ReadRegWord(uint16_t address);
void recomp_write_internal_reg(uint16_t address, uint8_t value);
uint8_t recomp_read_internal_reg(uint16_t address);

// ---- host pointers ----
// Never null: an address without ROM behind it gives the start of the ROM image and, once per
// process, a report.
uint8_t *RomPtr(uint32_t address24);
uint8_t *IndirPtrDB(uint16_t directOffset, uint16_t index);
uint8_t *IndirPtr_Slow(const uint8_t *longPointer, uint16_t index);
void MemCpy(void *destination, const void *source, int32_t length);
int Unreachable(void);
// Set at the first off-rails ROM pointer and never cleared.
extern uint8_t g_fail;

// ---- ROM mirrors for the dispatch lookup ----
bool dispatch_has_rom_mirror(uint32_t address24);
bool dispatch_has_full_hirom_mirror(uint32_t address24);

// ---- developer write logs ----
bool wlog_scope_available(void);
void wlog_scope_enter(const char *tag);
void wlog_scope_exit(void);
void wlog_addr_lazy(void);
// The machine's own work-RAM writes (WRAM port, machine-bus writes); offset 0..0x1FFFF.
void wlog_addr_note_direct(uint32_t wramOffset, uint8_t value, const char *origin);

// Called after CPU stores into work-RAM offsets $1E72-$1E79 with the offset and the interpreted
// instruction's address.
typedef void CpuStageWindowStoreHook(uint32_t wramOffset, uint32_t pc24);
void cpu_set_stage_window_store_hook(CpuStageWindowStoreHook *fn);

// A tool's view of the guest bus, for comparing two runs of the same code: it sees every byte of
// every guest bus write (write = true; the value is only shown) and every byte read from an I/O
// register in the low banks ($2000-$5FFF), in the order they happen, and answers such a read
// itself by returning true with *value set. Null (the default) in every normal run.
typedef bool CpuBusScriptHook(bool write, uint8_t bank, uint16_t offset, uint8_t *value);
void cpu_set_bus_script_hook(CpuBusScriptHook *fn);
// The hook installed, or null (then every access goes to the machine).
extern CpuBusScriptHook *s_bus_script_hook;

// ---- neighbours that the bus and the write logs read (declared here as well as by their owners,
// so that generated code and the machine need only this header) ----
// Name of the compiled routine entered last (compiled call stack).
extern const char *g_last_recomp_func;
// Address of the instruction the interpreter bridge is executing, 0 outside instructions.
extern uint32_t g_interp_wlog_pc24;
// True while the runtime library runs guest code in a scope it rolls back afterwards.
bool RtlGuestScopeActive(void);
// Prints the interpreter's most recent trace entries (the bridge installs it before the main
// function); the address-watch halt calls it before exiting.
typedef void InterpRecentDumpHook(int count, FILE *stream);
extern InterpRecentDumpHook *g_interp_recent_dump_hook;
