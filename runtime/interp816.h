// runtime/interp816.h: one 65C816 interpreter core. It executes one instruction, or takes one
// pending interrupt, per call of interp816_runOpcode and reaches memory only through the bus
// callbacks in its record, so the bridge and the SA-1 can each drive a core of their own.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;

typedef uint8_t Interp816Read8Fn(void *ctx, uint32_t address24);
typedef void Interp816Write8Fn(void *ctx, uint32_t address24, uint8_t value);
// Optional word callbacks. A false answer declines: the core then makes two byte accesses.
typedef bool Interp816Read16Fn(void *ctx, uint32_t lowAddress24, uint32_t highAddress24,
                               uint16_t *out);
// `reversed` is set for read-modify-write stores, whose high byte goes to the bus first.
typedef bool Interp816Write16Fn(void *ctx, uint32_t lowAddress24, uint32_t highAddress24,
                                uint16_t value, bool reversed);

struct Interp816 {
  void *ctx;
  Interp816Read8Fn *read8;
  Interp816Write8Fn *write8;
  Interp816Read16Fn *read16;    // may be null
  Interp816Write16Fn *write16;  // may be null
  uint16_t A, X, Y, S, PC, D;
  uint8_t K, DB;
  // One byte per flag, each 0 or 1; these bytes are the status, P is only packed on demand.
  uint8_t c, z, v, n, i, d, x, m, e;
  uint8_t irq_pending, nmi_pending;  // set by the owner, cleared when taken
  uint8_t waiting, stopped;          // set by WAI and STP
  uint8_t brk_hook_enabled;          // whether BRK prints its report
  uint8_t cycles;                    // CPU cycles of the last step
};

// The stored form is the 28 bytes from A through brk_hook_enabled, little-endian, in one transfer.
constexpr size_t kInterp816StoredSize = 28;

Interp816 *interp816_init(void *ctx, Interp816Read8Fn *read8, Interp816Write8Fn *write8);
void interp816_free(Interp816 *cpu);
void interp816_reset(Interp816 *cpu);
void interp816_set_brk_hook_enabled(Interp816 *cpu, bool on);
void interp816_saveload(Interp816 *cpu, StateStream *ss);

// Executes one step and returns its CPU cycles.
int interp816_runOpcode(Interp816 *cpu);
// The same step for an owner that has already fetched the opcode byte at K:PC through its own bus
// (with that fetch's effects); only when no interrupt, wait or stop is pending, the one case in
// which the step fetches an opcode.
int interp816_runFetchedOpcode(Interp816 *cpu, uint8_t opcode);

uint8_t interp816_getFlags(const Interp816 *cpu);
void interp816_setFlags(Interp816 *cpu, uint8_t p);

// Process-wide statistics shared by every core (guest thread only, no locking).
extern uint32_t g_interp816_cur_pc;  // K:PC of the opcode being executed
uint64_t interp816_calls_total();
uint64_t interp816_insns_total();
uint64_t interp816_cycles_total();
uint32_t interp816_page_count();
uint64_t interp816_page_insns(uint32_t index);
uint64_t interp816_page_cycles(uint32_t index);
void interp816_perf_dump();
void interp816_opcode_hist_dump();

// Host monotonic time in nanoseconds; 0 when the clock is unavailable.
uint64_t kestrix_host_now_ns();
