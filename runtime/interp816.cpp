// runtime/interp816.cpp: the 65C816 interpreter core. One call of interp816_runOpcode executes
// one instruction or takes one interrupt; every memory access goes through the record's bus
// callbacks, so the core knows nothing of the machine around it.
#include "runtime/interp816.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "machine/state_stream.h"
#include "runtime/interp816_exec.h"

// The stored form is the record's bytes copied as they lie in memory, so a 16-bit register such as
// A = $1234 goes out as $34 then $12; the build stops on a big-endian host rather than produce
// another byte order.
static_assert(std::endian::native == std::endian::little,
              "the stored form is the record's own bytes, little-endian");
// With no padding, the stored offsets are A 0, X 2, Y 4, S 6, PC 8, D 10, K 12, DB 13, flags c
// through e 14 to 22, irq_pending 23, nmi_pending 24, waiting 25, stopped 26 and brk_hook_enabled
// 27; these checks stop the build if a field moves.
static_assert(offsetof(Interp816, X) == offsetof(Interp816, A) + 2, "stored form layout");
static_assert(offsetof(Interp816, K) == offsetof(Interp816, A) + 12, "stored form layout");
static_assert(offsetof(Interp816, c) == offsetof(Interp816, A) + 14, "stored form layout");
static_assert(offsetof(Interp816, irq_pending) == offsetof(Interp816, A) + 23, "stored form layout");
static_assert(offsetof(Interp816, brk_hook_enabled) == offsetof(Interp816, A) + 27,
              "stored form layout");
static_assert(offsetof(Interp816, stopped) == offsetof(Interp816, irq_pending) + 3,
              "the step tests the four request and state bytes with one load");
// cycles at offset 28 lies just past the 28 stored bytes, so it is neither saved nor restored.
static_assert(offsetof(Interp816, cycles) == offsetof(Interp816, A) + kInterp816StoredSize,
              "cycles follows the stored bytes");

// ---------------------------------------------------------------------------------------------
// Process-wide state

uint32_t g_interp816_cur_pc;

namespace interp816_detail {

// Counts calls of the step, including steps that only take an interrupt or idle in WAI or STP;
// s_insns counts only executed instructions.
uint64_t s_calls;
uint64_t s_insns;
uint64_t s_cycles;
// One entry per 256-byte page, indexed by the opcode address shifted right by 8, so 65536 entries
// cover the whole 24-bit space.
PageCounters s_pages[65536];
// Shared by all cores: once kMaxBrkReports reports have printed, later BRKs vector without a
// message.
int s_brk_reports;
// Zero until the first step reads the environment; from then on kProfRead stays set, so the
// switches are read once per process.
uint8_t s_prof;

}  // namespace interp816_detail

using namespace interp816_detail;

// A bucket keeps a hit count and the last K:PC that hashed to it; addresses that share a bucket
// add to one count, and the report shows only the latest of them.
struct PhaseBucket {
  uint32_t hits;
  uint32_t last;
};
static PhaseBucket s_phase[4096];
static uint32_t s_phase_total;
// Counts steps so that only every 8th step is sampled.
static uint32_t s_phase_skip;

static uint32_t s_hist_count[256];
static uint32_t s_hist_ns[256];
// Running step counter for the histogram; a step is timed when the counter reaches a multiple of
// 64.
static uint32_t s_hist_sample;

static double s_clock_scale = -1.0;  // nanoseconds per counter tick; -1 until measured

// ---------------------------------------------------------------------------------------------
// The core's own bus: the callbacks in its record. A word callback that is absent or declines
// leaves the access to two byte callbacks.

struct CallbackBus {
  static KX_INLINE uint8_t read8(Cpu816 *c, uint32_t a) { return c->read8(c->ctx, a); }
  static KX_INLINE uint8_t fetch8(Cpu816 *c, uint32_t a) { return c->read8(c->ctx, a); }
  // Always declines, so the two operand bytes are fetched with two read8 calls.
  static KX_INLINE bool fetch16(Cpu816 *, uint32_t, uint16_t *) { return false; }
  static KX_INLINE void write8(Cpu816 *c, uint32_t a, uint8_t v) { c->write8(c->ctx, a, v); }
  // A null read16 callback, or a false answer from it, falls back to two read8 calls in
  // Exec::rdWord.
  static KX_INLINE bool read16(Cpu816 *c, uint32_t lo, uint32_t hi, uint16_t *out) {
    return c->read16 && c->read16(c->ctx, lo, hi, out);
  }
  static KX_INLINE bool write16(Cpu816 *c, uint32_t lo, uint32_t hi, uint16_t v, bool reversed) {
    return c->write16 && c->write16(c->ctx, lo, hi, v, reversed);
  }
};

// Core instantiates the instruction set over the record's own callbacks; the exported getFlags and
// setFlags below go through it.
typedef Exec<CallbackBus> Core;

uint8_t interp816_getFlags(const Interp816 *c) { return Core::getFlags(c); }
void interp816_setFlags(Interp816 *c, uint8_t p) { Core::setFlags(c, p); }


// ---------------------------------------------------------------------------------------------
// Host clock

static bool hostCounter(uint64_t *out) {
  timespec ts;
  // On failure this returns false and leaves *out untouched, and callers then report 0.
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  *out = (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
  return true;
}

// The monotonic clock counts nanoseconds, so its frequency is 10^9 ticks per second.
static bool hostFrequency(uint64_t *out) {
  timespec res;
  if (clock_getres(CLOCK_MONOTONIC, &res) != 0) return false;
  *out = 1000000000ull;
  return true;
}

// Measured on first use and cached: 1e9 / 10^9 gives 1.0 nanosecond per tick. If the frequency is
// unavailable the scale is cached as 0.0, which is not below 0, so later calls neither retry nor
// report time.
static double clockScale() {
  if (s_clock_scale < 0) {
    uint64_t freq = 0;
    s_clock_scale = (hostFrequency(&freq) && freq > 0) ? 1e9 / (double)freq : 0.0;
  }
  return s_clock_scale;
}

uint64_t kestrix_host_now_ns() {
  double scale = clockScale();
  if (scale == 0.0) return 0;
  uint64_t ticks;
  if (!hostCounter(&ticks)) return 0;
  // With the scale at 1.0 the result equals the counter. Both failure paths return 0, which
  // histRecord's t1 > t0 test turns into no added time.
  return (uint64_t)((double)ticks * scale);
}

// ---------------------------------------------------------------------------------------------
// Profilers

static bool envSet(const char *name) { return getenv(name) != nullptr; }

// Any value whose first character is not '0' turns the switch on: "1" and "yes" enable it, while
// "", "0" and "05" leave it off. KESTRIX_PHASE_MS, by contrast, only needs to be present.
static bool envOn(const char *name) {
  const char *v = getenv(name);
  return v && v[0] && v[0] != '0';
}

static void profilerStep(Cpu816 *c) {
  // Runs once: the first call sets kProfRead, and the environment is not consulted after that.
  if (!(s_prof & kProfRead)) {
    s_prof = kProfRead;
    if (envSet("KESTRIX_PHASE_MS")) s_prof |= kProfPhase;
    if (envOn("KESTRIX_INTERP_OPCODE_HIST")) s_prof |= kProfHist;
  }
  if ((s_prof & kProfPhase) && ++s_phase_skip >= 8) {
    s_phase_skip = 0;
    uint32_t addr = ((uint32_t)c->K << 16) | c->PC;
    // Multiplying mod 2^32 and keeping the top 12 bits spreads addresses over buckets 0 to 4095,
    // the size of s_phase.
    uint32_t bucket = (addr * 0x9E3779B1u) >> 20;
    s_phase[bucket].hits++;
    s_phase[bucket].last = addr;
    s_phase_total++;
  }
}

void interp816_perf_dump() {
  uint16_t order[4096];
  for (int k = 0; k < 4096; k++) order[k] = (uint16_t)k;
  // Sorts bucket indexes by hit count, highest first; stable_sort keeps equal counts in bucket
  // order.
  std::stable_sort(order, order + 4096,
                   [](uint16_t a, uint16_t b) { return s_phase[a].hits > s_phase[b].hits; });
  fprintf(stderr, "[phase] top interp PCs (sampled %u):\n", s_phase_total);
  // Prints at most 16 lines and stops at the first empty bucket, since every bucket after it in
  // the sorted order is empty too.
  for (int k = 0; k < 16 && s_phase[order[k]].hits; k++) {
    const PhaseBucket &b = s_phase[order[k]];
    fprintf(stderr, "  $%06X  %u (%.1f%%)\n", b.last, b.hits,
            s_phase_total ? 100.0 * b.hits / s_phase_total : 0.0);
  }
  // Clearing after the report makes each dump cover only the samples taken since the previous one.
  memset(s_phase, 0, sizeof s_phase);
  s_phase_total = 0;
}

void interp816_opcode_hist_dump() {
  uint64_t samples = 0, total = 0;
  for (int k = 0; k < 256; k++) {
    samples += s_hist_count[k];
    total += s_hist_ns[k];
  }
  uint8_t order[256];
  for (int k = 0; k < 256; k++) order[k] = (uint8_t)k;
  // Ranked by total host time, not by count. Opcodes never sampled are skipped below, and skipping
  // them also keeps the average from dividing by a zero count.
  std::stable_sort(order, order + 256,
                   [](uint8_t a, uint8_t b) { return s_hist_ns[a] > s_hist_ns[b]; });
  fprintf(stderr, "[opcode_hist] samples=%d totalhost_ns=%llu\n", (int)samples,
          (unsigned long long)total);
  int shown = 0;
  for (int k = 0; k < 256 && shown < 24; k++) {
    uint8_t op = order[k];
    if (!s_hist_count[op]) continue;
    shown++;
    fprintf(stderr, "  op=%02X cnt=%u tot_ns=%u avg=%llu (%.1f%%)\n", op, s_hist_count[op],
            s_hist_ns[op], (unsigned long long)(s_hist_ns[op] / s_hist_count[op]),
            total ? 100.0 * s_hist_ns[op] / (double)total : 0.0);
  }
  // Both tables reset after each dump, but s_hist_sample keeps running, so the 64-step cadence
  // continues.
  memset(s_hist_count, 0, sizeof s_hist_count);
  memset(s_hist_ns, 0, sizeof s_hist_ns);
}

// Every 64th instruction is timed while the histogram is on; the total saturates at 32 bits.
static void histRecord(uint8_t op, uint64_t t0) {
  uint64_t t1 = kestrix_host_now_ns();
  s_hist_count[op]++;
  // A clock that went backwards or failed (t1 of 0) adds no time, although the count still rises.
  uint64_t sum = (uint64_t)s_hist_ns[op] + (t1 > t0 ? t1 - t0 : 0);
  s_hist_ns[op] = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)sum;
}

// ---------------------------------------------------------------------------------------------
// Life cycle and step

Interp816 *interp816_init(void *ctx, Interp816Read8Fn *read8, Interp816Write8Fn *write8) {
  // calloc leaves read16 and write16 null, so every word access falls back to byte callbacks until
  // the owner fills them in; the registers stay zero until interp816_reset.
  Interp816 *c = (Interp816 *)calloc(1, sizeof(Interp816));
  if (!c) return nullptr;
  c->ctx = ctx;
  c->read8 = read8;
  c->write8 = write8;
  // The BRK report starts on; reset leaves this byte alone.
  c->brk_hook_enabled = 1;
  return c;
}

void interp816_free(Interp816 *c) { free(c); }

void interp816_reset(Interp816 *c) {
  c->A = c->X = c->Y = 0;
  // Power-on state is emulation mode: e, m and x set, S in page 1 at $0100, i set and d clear.
  c->S = 0x0100;
  c->D = 0;
  c->K = c->DB = 0;
  c->c = c->z = c->v = c->n = 0;
  c->i = 1;
  c->d = 0;
  c->x = c->m = c->e = 1;
  c->irq_pending = c->nmi_pending = 0;
  c->waiting = c->stopped = 0;
  c->cycles = 0;
  // PC comes from $00FFFC and $00FFFD, low byte first, read with the record's read8 callback; K is
  // already 0, so execution starts in bank 0.
  uint8_t lo = Core::rd(c, kVectorReset);
  uint8_t hi = Core::rd(c, kVectorReset + 1);
  c->PC = (uint16_t)(lo | (hi << 8));
}

void interp816_set_brk_hook_enabled(Interp816 *c, bool on) {
  // A null record is ignored.
  if (c) c->brk_hook_enabled = on ? 1 : 0;
}

void interp816_saveload(Interp816 *c, StateStream *ss) {
  // Hands the stream the 28 bytes starting at A, in the layout pinned by the static_asserts above;
  // the callback pointers and cycles stay outside that span.
  state_stream_transfer(ss, &c->A, kInterp816StoredSize);
}

// The instruction whose opcode byte was just fetched from `at`. The profiled form is a separate
// copy so that the plain step carries none of the profilers' state across the instruction.
template <bool PROFILED>
static KX_INLINE int executeFetched(Interp816 *c, uint32_t at, uint8_t op) {
  // PC moves past the opcode before the instruction runs, so operand fetches start at the next
  // byte, and the return addresses that JSR, BRK and the like push are computed from there.
  c->PC++;
  g_interp816_cur_pc = at;
  // The instruction's own additions, such as 16-bit operands, page crossings and taken branches,
  // are added to this base during execute.
  c->cycles = kBaseCycles[op];
  if constexpr (PROFILED) {
    // Only every 64th step, counted across all cores, is timed, and only while the histogram is
    // on.
    if ((s_prof & kProfHist) && (++s_hist_sample & 63) == 0) {
      const uint64_t t0 = kestrix_host_now_ns();
      Core::execute(c, op);
      histRecord(op, t0);
    } else {
      Core::execute(c, op);
    }
  } else {
    Core::execute(c, op);
  }
  // Adds the instruction to the process totals and to its page's counters, and returns its cycles
  // as the step's result.
  return Core::countStep(at, c->cycles);
}

// One step.
template <bool PROFILED>
static KX_INLINE int step(Interp816 *c) {
  // Counted before the pending test, so interrupt and idle steps add to the calls but not to the
  // instruction counts.
  s_calls++;
  if constexpr (PROFILED) profilerStep(c);
  // irq_pending, nmi_pending, waiting and stopped are adjacent: one load tests all four.
  uint32_t pending;
  memcpy(&pending, &c->irq_pending, sizeof pending);
  if (__builtin_expect(pending != 0, 0)) {
    c->cycles = 0;  // a stopped or waiting step executes nothing
    // STP holds here: neither NMI nor IRQ is taken while stopped, and the step returns one cycle
    // while cycles stays 0.
    if (c->stopped) return 1;
    // NMI takes priority over IRQ, is taken whatever i says, and also ends a WAI.
    if (c->nmi_pending) {
      c->waiting = 0;
      c->nmi_pending = 0;
      c->cycles = 7;
      Core::takeInterrupt(c, true);
      return c->cycles;
    }
    if (c->irq_pending) {
      // Any IRQ request ends WAI, even a masked one, so the core resumes with the instruction
      // after WAI.
      c->waiting = 0;
      if (!c->i) {
        c->irq_pending = 0;
        c->cycles = 7;
        Core::takeInterrupt(c, false);
        return c->cycles;
      }
      // With i set the request stays pending and the core goes on with the next instruction.
    } else {
      // Only waiting was set to reach this line; for example, the four pending bytes 0, 0, 1, 0
      // end here.
      return 1;  // waiting
    }
  }
  const uint32_t at = Core::pcAddr(c);
  const uint8_t op = Core::rd(c, at);
  return executeFetched<PROFILED>(c, at, op);
}

// Kept out of line so that the plain step, inlined into interp816_runOpcode, carries none of the
// profiled code.
__attribute__((noinline)) static int stepProfiled(Interp816 *c) { return step<true>(c); }

// The first call sees s_prof at 0, takes the profiled path and reads the switches there; after
// that, only a set profiler bit keeps calls on that path.
int interp816_runOpcode(Interp816 *c) {
  // kProfRead alone: the switches were read and both profilers are off.
  if (__builtin_expect(s_prof != kProfRead, 0)) return stepProfiled(c);
  return step<false>(c);
}

__attribute__((noinline)) static int fetchedProfiled(Interp816 *c, uint8_t op) {
  s_calls++;
  profilerStep(c);
  // The owner's fetch left PC on the opcode, so K:PC is the opcode address, and executeFetched
  // steps PC past it. No pending test is made on this path.
  return executeFetched<true>(c, Core::pcAddr(c), op);
}

int interp816_runFetchedOpcode(Interp816 *c, uint8_t op) {
  // Chooses between the profiled and plain paths the same way as interp816_runOpcode.
  if (__builtin_expect(s_prof != kProfRead, 0)) return fetchedProfiled(c, op);
  s_calls++;
  return executeFetched<false>(c, Core::pcAddr(c), op);
}

uint64_t interp816_calls_total() { return s_calls; }
uint64_t interp816_insns_total() { return s_insns; }
uint64_t interp816_cycles_total() { return s_cycles; }
uint32_t interp816_page_count() { return 65536; }
// Indexes above 0xFFFF return 0 instead of reading past the table.
uint64_t interp816_page_insns(uint32_t index) { return index > 0xFFFF ? 0 : s_pages[index].insns; }
uint64_t interp816_page_cycles(uint32_t index) {
  return index > 0xFFFF ? 0 : s_pages[index].cycles;
}
