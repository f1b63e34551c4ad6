// runtime/interp_bridge_internal.h: the bridge's own state, shared by its run loop, its bus
// callbacks and its fall-back entries. Guest thread only; nothing outside the bridge includes it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "machine/apu_timeline.h"
#include "machine/cart.h"
#include "machine/snes.h"
#include "runtime/interp_bridge.h"

struct Interp816;

// Runs and ownership.
extern int32_t s_interp_bridge_depth;
extern int32_t s_lle_sched_depth;
extern uint16_t s_interp_owner_exit_s;
extern uint8_t s_interp_owner_exit_valid;
extern uint8_t s_interp_owner_is_scheduler;
extern uint32_t s_sched_yield_pc;
extern uint16_t s_sched_yield_flag_addr;
extern uint8_t s_sched_yield_flag_value;
extern int32_t s_interp_bounce_owner_depth;
extern int32_t s_interp_bounce_recomp_base;

// Deadline, resume PC and the armed unwind.
extern uint64_t s_lle_master_deadline;
extern uint32_t s_lle_resume_pc24;
extern uint8_t s_lle_unwind_active;
extern uint32_t s_lle_unwind_pc24;
extern int32_t s_lle_unwind_owner_depth;
extern uint8_t s_lle_unwind_is_deadline;
extern uint8_t s_lle_next_unwind_is_deadline;
extern uint8_t s_lle_wai_yield;
extern uint8_t s_lle_quiescent_yield;
extern uint8_t s_lle_stp_yield;
extern int32_t s_scheduler_aot_policy;
extern uint32_t s_tier_hits;

// Bus timing of the current instruction and the progress epochs.
extern int32_t s_interp_bus_timing_active;
extern uint32_t s_interp_bus_cycles;
extern uint64_t s_interp_bus_master;
extern uint64_t s_interp_volatile_read_epoch;
extern uint64_t s_interp_continuous_read_epoch;
extern uint64_t s_interp_idle_live_epoch;
extern uint64_t s_interp_dynamic_progress_epoch;
struct BridgeDynamicValue {
  uint32_t address;
  uint8_t value;
  uint8_t valid;
};
extern BridgeDynamicValue s_bridge_dynamic_values[64];
extern uint64_t s_apu_pending_master;

// Idle polls and pre-opcode hooks.
extern uint32_t s_idle_poll_pcs[8];
extern int32_t s_idle_poll_count;
extern uint8_t s_idle_poll_now;
struct PreOpcodeHook {
  uint32_t pc;
  InterpPreOpcodeHook *fn;
};
extern PreOpcodeHook s_pre_opcode_hooks[256];
extern int32_t s_pre_opcode_hook_count;
extern uint8_t s_pre_opcode_redirect_valid;
extern uint32_t s_pre_opcode_redirect_pc24;

// ROM pages of plain LoROM and HiROM boards, whose mapping is fixed once the image is loaded and
// uniform within every 256-byte page: a small direct-mapped cache of page base pointers spares the
// board decode on every fetch of code and data. It is checked against the machine's cartridge on
// every miss, and a lookup that hits belongs to the cartridge that filled it.
struct RomPageCache {
  const Cart *cart;
  const uint8_t *rom;
  const uint8_t *sram;  // battery RAM takes precedence over ROM in some windows
  uint32_t romBufferSize;
  uint8_t type;
  uint32_t tag[64];   // page number + 1; 0 = empty
  uint8_t *base[64];  // null: no ROM in that page
};
extern RomPageCache s_rom_pages;
uint8_t *bridge_rom_page_fill(uint32_t page);
// Set while a run is active whose start found the cache belonging to the machine's cartridge;
// nothing in a run loads another cartridge, so its lookups need not check that again.
extern bool s_rom_pages_current;
// Makes the cache belong to the machine's cartridge (emptying it when it belonged to another);
// true when that cartridge is a plain LoROM or HiROM board.
bool bridge_rom_pages_claim(void);

// The host byte behind a ROM address of a plain LoROM or HiROM board, or null (another board, or
// no ROM there).
inline uint8_t *bridge_rom_byte(uint32_t address24) {
  uint32_t page = (address24 >> 8) & 0xFFFF;
  if (s_rom_pages_current) {
    uint8_t *base = s_rom_pages.tag[page & 63] == page + 1 ? s_rom_pages.base[page & 63] : bridge_rom_page_fill(page);
    return base ? base + (address24 & 0xFF) : nullptr;
  }
  const Cart *cart = g_snes ? g_snes->cart : nullptr;
  uint8_t *base = s_rom_pages.tag[page & 63] == page + 1 && cart && s_rom_pages.cart == cart &&
                          s_rom_pages.rom == cart->rom && s_rom_pages.sram == cart->sram &&
                          s_rom_pages.type == cart->type && s_rom_pages.romBufferSize == cart->romBufferSize
                      ? s_rom_pages.base[page & 63]
                      : bridge_rom_page_fill(page);
  return base ? base + (address24 & 0xFF) : nullptr;
}

// interp816_runFetchedOpcode for the run's core (whose callbacks are the bridge's bus functions
// and whose context is the CpuState), with the bus accesses made inline.
int bridge_run_fetched_opcode(Interp816 *c, uint8_t op);

// Switches read once.
bool bridge_noapu(void);
uint64_t bridge_apu_flush_threshold(void);
// Flushes the pending APU time, or drops it under KESTRIX_INTERP_NOAPU.
void bridge_apu_flush_or_discard(CpuState *cpu);
// Whether the pending time goes to the APU at all this step: an SA-1 board (sa1Board, settled at
// the run's start) with its frame timeline running keeps the APU on that timeline instead.
inline bool bridge_apu_accumulates(bool sa1Board) {
  return !(sa1Board && !rtl_apu_extended_frame_timing() && rtl_apu_frame_timeline_active());
}

// Ring writers.
void bridge_resume_record(uint8_t site, uint8_t kind, uint32_t oldPc, uint32_t newPc, uint16_t s);
enum { kEdgeRing = 16384, kStepRing = 8192 };
extern InterpEdgeRecord g_interp_edges[kEdgeRing];
extern uint64_t g_interp_edges_n;
extern InterpStepRecord g_itrace_recent[kStepRing];
extern uint64_t g_itrace_recent_n;
// The index of the record that the last search found or appended.
extern uint64_t g_interp_edges_hint;
void bridge_edge_record_slow(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t s);
// A loop's back edge is nearly always the newest record, or else the one the last search found
// (runs that begin every frame put their entry records after it), and a loop with a call in it
// passes its three edges in turn: those cases are counted here, any other searches the newest
// eight records and appends when none matches. A record is appended only when none of the newest
// eight matches, so no two of any eight consecutive records are alike: a match among the newest
// eight is the only one there, whichever of them is looked at first.
inline bool bridge_edge_count(InterpEdgeRecord &e, uint32_t from, uint32_t to, uint8_t kind) {
  if (e.to_pc24 != to || e.from_pc24 != from || e.kind != kind)
    return false;
  e.count++;
  e.last_frame = (int32_t)snes_frame_counter;
  return true;
}
inline void bridge_edge_record(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t s) {
  to &= 0xFFFFFF;
  const uint64_t n = g_interp_edges_n;
  if (n) {
    if (bridge_edge_count(g_interp_edges[(n - 1) % kEdgeRing], from, to, kind))
      return;
    const uint64_t hint = g_interp_edges_hint;
    if (hint < n && n - hint <= 8 && bridge_edge_count(g_interp_edges[hint % kEdgeRing], from, to, kind))
      return;
    if (n >= 3 && (bridge_edge_count(g_interp_edges[(n - 2) % kEdgeRing], from, to, kind) ||
                   bridge_edge_count(g_interp_edges[(n - 3) % kEdgeRing], from, to, kind)))
      return;
  }
  bridge_edge_record_slow(from, to, kind, opcode, s);
}
inline void bridge_step_record(uint32_t pc24, uint16_t s, uint8_t opcode) {
  // Two stores: the PC with the frame, then the stack pointer, the opcode and the zero byte.
  static_assert(sizeof(InterpStepRecord) == 12 && offsetof(InterpStepRecord, frame) == 4 &&
                offsetof(InterpStepRecord, s) == 8 && offsetof(InterpStepRecord, opcode) == 10);
  const uint64_t head = (uint64_t)pc24 | (uint64_t)snes_frame_counter << 32;
  const uint32_t tail = (uint32_t)s | (uint32_t)opcode << 16;
  unsigned char *rec = reinterpret_cast<unsigned char *>(&g_itrace_recent[g_itrace_recent_n % kStepRing]);
  memcpy(rec, &head, 8);
  memcpy(rec + 8, &tail, 4);
  g_itrace_recent_n++;
}
// Empties the resume, edge and step rings (for tests).
void bridge_rings_clear(void);
// Sets the resume PC with a resume record of the given site and kind.
void bridge_set_resume(uint8_t site, uint32_t pc24, uint16_t s);
// The interpreter target file and the exclusions: true when a call target is always interpreted.
bool bridge_target_forced_interpreted(uint32_t target24);
