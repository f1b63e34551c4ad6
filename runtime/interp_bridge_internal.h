// runtime/interp_bridge_internal.h: the bridge's own state, shared by its run loop, its bus
// callbacks, its quiescence and scheduler checks and its fall-back entries. Guest thread only;
// nothing outside the bridge includes it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "machine/apu_timeline.h"
#include "machine/cart.h"
#include "machine/snes.h"
#include "runtime/cpu_state.h"
#include "runtime/interp816.h"
#include "runtime/interp_bridge.h"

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

// ---- the run loop's record, shared with the quiescence and scheduler checks ----

// Switches read once per process (by the run loop, before a run's first step).
struct BridgeSwitches {
  bool loaded;
  bool wlogState, trace, dtrace, xce, c2watch, yieldStackDiag, trapBadPb;
  long pctrace;
  bool ibrwatch;
  unsigned long ibrLo, ibrHi;
  long ibrFrame;  // -1: every frame
  bool cycWatch;
  unsigned long cycLo, cycHi;
  int32_t stepCap;
  bool noD9ff, noVblankFf, vffLog, noPollGate, yieldDiag;
  int lleBounce;  // whether KESTRIX_LLE_BOUNCE lets scheduler runs enter compiled code
  uint64_t flushThreshold;
  bool anyStepSwitch;  // a switch that watches or traces individual steps
};
extern BridgeSwitches s_sw;

// ---- per-run working data ----

// One step's guest state, packed so that comparing and hashing it take a few word operations.
struct HistoryRecord {
  uint64_t regs;   // A | X << 16 | Y << 32 | S << 48
  uint64_t place;  // D | DB << 16 | K << 24 | e << 32 | PC << 40
  uint64_t flags;  // the flag bytes c z v n i d x m as the core keeps them
  uint64_t write, continuous, idleLive, volatileRead;
  int32_t step;
  uint8_t quietCount, idleCount;
};
static_assert(offsetof(Interp816, m) == offsetof(Interp816, c) + 7, "flag bytes c..m are contiguous");
static_assert(offsetof(Interp816, stopped) == offsetof(Interp816, waiting) + 1, "WAI and STP bytes are adjacent");

static inline uint32_t hist_pc(const HistoryRecord &h) {
  return (uint32_t)(((h.place >> 24) & 0xFF) << 16 | ((h.place >> 40) & 0xFFFF));
}
struct CostRecord {
  uint64_t master;
  uint8_t cycles;
  uint8_t openBus;
};
struct PollRecord {
  uint32_t pc;
  uint16_t A, X, Y, S, D;
  uint8_t DB, K;
  uint8_t f[9];
  uint64_t write, volatileRead;
  int32_t step;
  uint8_t used;
};

struct Run {
  CpuState *cpu;
  Interp816 ip;
  uint32_t entry;
  uint16_t exitS;
  int32_t sched;
  bool quiescent, owner;  // owner: a scheduler or quiescent run
  bool isInterrupt;
  bool traced;
  int32_t step;
  long fetched;
  long total;
  uint32_t expectedPc, prevPc;
  uint8_t prevOp;
  uint32_t headPc[8];
  uint8_t headOp[8];
  int headCount;
  uint32_t *tracePc;
  uint8_t *traceOp;
  uint64_t markWrite, markDynamic;
  // The last target looked up in the dispatch table (target + 1; 0 for none), the table's
  // generation then, and whether the table had a row for it or its twin.
  uint32_t rowTarget;
  bool rowFound;
  uint64_t rowGen;
  uint64_t bucketMask[64];
  uint8_t slotBucket[64];
  // The lean runs' history (quiescence_check_lean): a bucket's mask holds only while its
  // generation is the current one, which moves on whenever the write or continuous-read epoch does.
  uint64_t bucketGen[64];
  uint64_t gen;
  uint64_t genWrite, genContinuous;
  // The first records of the current generation are only listed (and compared one by one); the
  // buckets take over from the ninth on.
  int genCount;
  uint8_t genSlots[8];
  // One bit per listed record, at its PC's low six bits: a place whose bit is clear is not listed.
  // (A slot listed twice, after the step count went back to 0, holds the later record, which both
  // entries then compare alike.)
  uint64_t genPcBits;
  PollRecord poll[4];
  int pollNext;
  // Not cleared at the start (the run begins with its members first): a history slot is read only
  // where slotBucket says it was stored in this run, and a cost record only for the steps of such a
  // history match.
  HistoryRecord hist[64];
  uint64_t slotHash[64];  // the full state hash of each history slot (valid where slotBucket is)
  CostRecord cost[64];
};

static inline uint32_t run_pc(const Run &r) { return ((uint32_t)r.ip.K << 16) | r.ip.PC; }

// Brings the CpuState up to date from the run's core (the clocks are the CpuState's own).
void sync_to_cpu(Run &r);

static inline int32_t end_run(Run &r, int32_t result) {
  sync_to_cpu(r);
  bridge_apu_flush_or_discard(r.cpu);
  return result;
}

// The opcode byte at the PC without the bus's side effects.
uint8_t peek_code(CpuState *cpu, uint32_t pc24);

// Arms an unwind that hands the guest at pc to the run enclosing this one.
void arm_unwind_to_enclosing(uint8_t site, uint32_t pc, bool deadline, uint16_t s);

// Whether the running cartridge carries a coprocessor, settled at each run's start (boards do not
// change while the guest runs).
extern bool s_run_coprocessor;

static inline void sync_machine(CpuState *cpu) {
  if (g_snes) {
    snes_sync_master_clock(g_snes, cpu->master_clock);
    // Only a coprocessor has anything to catch up on the cartridge.
    if (s_run_coprocessor)
      cart_sync_coprocessors(g_snes->cart, cpu->master_clock);
  }
}

// Whether the running cartridge is an SA-1 board, settled at each run's start: only there may the
// pending time stay off the APU.
extern bool s_run_sa1;

// Adds skipped or replayed time to the APU's pending time, flushing at the threshold.
static inline void pend_apu(CpuState *cpu, uint64_t delta) {
  if (!bridge_apu_accumulates(s_run_sa1))
    return;
  s_apu_pending_master += delta;
  if (s_apu_pending_master >= s_sw.flushThreshold)
    bridge_apu_flush_or_discard(cpu);
}

// The quiescence history's bucket of a state hash.
static inline uint32_t hash_bucket(uint64_t hash) { return (uint32_t)(hash >> 58); }

// The checks of quiescent and scheduler runs (interp_bridge_quiescence.cpp); those that return a
// value return -1 to go on with the step, else the run's result.
extern int s_d9_loop_present;  // whether the work-RAM wait loop's bytes are there; -1 not yet read
int32_t d9_fast_path(Run &r);
void vblank_fast_forward(Run &r);
// HashContinuous: the run has no idle polls.
template <bool HashContinuous>
int32_t quiescence_check(Run &r);
int32_t scheduler_checks(Run &r);
