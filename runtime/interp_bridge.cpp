// The bridge's run loop: runs guest code on the 65816 interpreter against the shared CpuState,
// enters compiled code at interpreted calls, and ends a run at a return above its entry stack
// pointer, an RTI, an interrupt becoming pending, the slice's deadline, quiescence, WAI, a yield or
// the step cap. The checks that quiescent and scheduler runs make at the head of a step, the wait
// fast paths among them, are in interp_bridge_quiescence.cpp.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coproc/sdd1.h"
#include "machine/apu_timeline.h"
#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/guest_scope.h"
#include "machine/machine_hooks.h"
#include "machine/snes.h"
#include "runtime/cpu_state.h"
#include "runtime/interp816.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/program_module.h"
#include "runtime/recomp_hw.h"
#include "runtime/recomp_stack.h"
#include "runtime/runtime_hooks.h"
#include "runtime/tier2_capture.h"

uint64_t g_interp_bridge_steps;
uint64_t g_interp_bridge_bounces;
InterpBridgePcHook *g_interp_bridge_pc_hook;
InterpBridgePcHook *g_interp_bridge_bounce_hook;
uint32_t g_interp_wlog_pc24;

// ---- switches read once per process ----

BridgeSwitches s_sw;

static bool env_on(const char *name) {
  const char *v = getenv(name);
  return v && *v && v[0] != '0';
}

static void load_switches(void) {
  if (s_sw.loaded)
    return;
  s_sw.loaded = true;
  s_sw.wlogState = getenv("KESTRIX_WLOG_STATE") != nullptr;
  s_sw.trace = getenv("KESTRIX_INTERP_TRACE") != nullptr;
  s_sw.dtrace = getenv("KESTRIX_INTERP_DTRACE") != nullptr;
  s_sw.xce = getenv("KESTRIX_XCE_TRACE") != nullptr;
  s_sw.c2watch = getenv("KESTRIX_C2WATCH") != nullptr;
  s_sw.yieldStackDiag = getenv("KESTRIX_YIELD_STACK_DIAG") != nullptr;
  s_sw.trapBadPb = getenv("KESTRIX_TRAP_BADPB") != nullptr;
  const char *v = getenv("KESTRIX_INTERP_PCTRACE");
  s_sw.pctrace = v ? strtol(v, nullptr, 0) : 0;
  v = getenv("KESTRIX_IBRWATCH");
  s_sw.ibrwatch = v && sscanf(v, "%lx-%lx", &s_sw.ibrLo, &s_sw.ibrHi) == 2;
  v = getenv("KESTRIX_IBRWATCH_FRAME");
  s_sw.ibrFrame = v && *v ? strtol(v, nullptr, 0) : -1;
  v = getenv("KESTRIX_CYC_WATCH");
  s_sw.cycWatch = v && sscanf(v, "%lx-%lx", &s_sw.cycLo, &s_sw.cycHi) == 2;
  v = getenv("KESTRIX_INTERP_STEP_CAP");
  if (!v) {
    s_sw.stepCap = 2000000;
  } else {
    long cap = strtol(v, nullptr, 10);
    s_sw.stepCap = cap < 1000 ? 1000 : (cap > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)cap);
  }
  s_sw.noD9ff = env_on("KESTRIX_NO_D9FF");
  s_sw.noVblankFf = env_on("KESTRIX_NO_VBLANK_FF");
  s_sw.vffLog = env_on("KESTRIX_VFF_LOG");
  s_sw.noPollGate = env_on("KESTRIX_NO_POLLGATE");
  s_sw.yieldDiag = getenv("KESTRIX_YIELD_DIAG") != nullptr;
  v = getenv("KESTRIX_LLE_BOUNCE");
  s_sw.lleBounce = !(v && v[0] == '0');
  s_sw.flushThreshold = bridge_apu_flush_threshold();
  s_sw.anyStepSwitch = s_sw.wlogState || s_sw.trace || s_sw.dtrace || s_sw.xce || s_sw.c2watch || s_sw.trapBadPb ||
                       s_sw.pctrace > 0 || s_sw.ibrwatch || s_sw.cycWatch;
}

// Tests compare the lean step loop against the full one; nothing else turns the lean one off.
static bool s_lean_allowed = true;
void interp_bridge_set_lean_path_allowed(int allowed) { s_lean_allowed = allowed != 0; }

// Interned run names "interp@$XXXXXX" for the compiled call stack.
static uint8_t s_interp_scope_used[4096];
static uint32_t s_interp_scope_pc[4096];
static char s_interp_scope_names[4096][20];

static const char *scope_name(uint32_t pc24) {
  for (uint32_t i = 0; i < 4096; i++) {
    uint32_t slot = (uint32_t)((pc24 * 0x9E3779B1u + i) % 4096);
    if (!s_interp_scope_used[slot]) {
      s_interp_scope_used[slot] = 1;
      s_interp_scope_pc[slot] = pc24;
      snprintf(s_interp_scope_names[slot], sizeof(s_interp_scope_names[slot]), "interp@$%06X", pc24);
      return s_interp_scope_names[slot];
    }
    if (s_interp_scope_pc[slot] == pc24)
      return s_interp_scope_names[slot];
  }
  return "interp@(table full)";
}


void sync_to_cpu(Run &r) {
  CpuState *cpu = r.cpu;
  const Interp816 &ip = r.ip;
  cpu->A = ip.A;
  cpu->X = ip.X;
  cpu->Y = ip.Y;
  cpu->S = ip.S;
  cpu->D = ip.D;
  cpu->DB = ip.DB;
  cpu->PB = ip.K;
  cpu->c = ip.c;
  cpu->z = ip.z;
  cpu->v = ip.v;
  cpu->n = ip.n;
  cpu->i = ip.i;
  cpu->d = ip.d;
  cpu->x = ip.x;
  cpu->m = ip.m;
  cpu->e = ip.e;
  cpu_mirrors_to_p(cpu);
}

static void load_from_cpu(Run &r) {
  const CpuState *cpu = r.cpu;
  Interp816 &ip = r.ip;
  ip.A = cpu->A;
  ip.X = cpu->X;
  ip.Y = cpu->Y;
  ip.S = cpu->S;
  ip.D = cpu->D;
  ip.DB = cpu->DB;
  ip.K = cpu->PB;
  ip.c = cpu->c & 1;
  ip.z = cpu->z & 1;
  ip.v = cpu->v & 1;
  ip.n = cpu->n & 1;
  ip.i = cpu->i & 1;
  ip.d = cpu->d & 1;
  ip.x = cpu->x & 1;
  ip.m = cpu->m & 1;
  ip.e = cpu->e & 1;
}

// The opcode byte at the PC without the bus's side effects: the interpreter fetches it for real a
// moment later, and that fetch alone must count.
uint8_t peek_code(CpuState *cpu, uint32_t pc24) {
  uint8_t bank = (uint8_t)(pc24 >> 16);
  uint16_t off = (uint16_t)pc24;
  if (bank == 0x7E || bank == 0x7F)
    return cpu->ram[(bank == 0x7F ? 0x10000u : 0u) + off];
  if (!(bank & 0x40) && off < 0x2000)
    return cpu->ram[off];
  if (uint8_t *rom = bridge_rom_byte(pc24))
    return *rom;
  if (g_snes && g_snes->cart) {
    if (uint8_t *p = cart_getRomPtr(g_snes->cart, bank, off))
      return *p;
    int32_t so = cpu_sram_offset(bank, off);
    if (so >= 0 && g_sram && so < g_sram_size)
      return g_sram[so];
  }
  return cpu_read8(cpu, bank, off);
}

// Standard 65816 instruction lengths with 8-bit immediates.
static constexpr uint8_t k_interp_op_len[256] = {
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    3, 2, 4, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    1, 2, 2, 2, 3, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 4, 3, 3, 4,
    1, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4, 2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,
};

static constexpr uint8_t edge_kind(uint8_t op) {
  switch (op) {
    case 0x10: case 0x30: case 0x50: case 0x70: case 0x80: case 0x82: case 0x90: case 0xB0: case 0xD0: case 0xF0:
      return kEdgeBranch;
    case 0x4C: case 0x5C: case 0x6C: case 0x7C: case 0xDC:
      return kEdgeJump;
    case 0x20: case 0x22: case 0xFC:
      return kEdgeCall;
    case 0x40: case 0x60: case 0x6B:
      return kEdgeReturn;
    case 0x00: case 0x02:
      return kEdgeVector;
    default:
      return kEdgeExternal;
  }
}

// The instruction length for each (m, x) pair, indexed [op][(m << 1) | x]: the accumulator
// immediates grow by one byte with m clear, the index immediates with x clear.
// kind: what the loop does after the instruction besides the common steps, one bit each.
enum : uint8_t { kOpCall = 1, kOpIndirectJump = 2, kOpReturn = 4, kOpRti = 8 };
struct OpInfo {
  uint8_t len[256][4];
  uint8_t kind[256];
};
static constexpr OpInfo make_op_info() {
  OpInfo info{};
  for (int mx = 0; mx < 4; mx++) {
    for (int op = 0; op < 256; op++) {
      uint8_t len = k_interp_op_len[op];
      if (!(mx & 2) && (op == 0x09 || op == 0x29 || op == 0x49 || op == 0x69 || op == 0x89 || op == 0xA9 ||
                        op == 0xC9 || op == 0xE9))
        len++;
      if (!(mx & 1) && (op == 0xA0 || op == 0xA2 || op == 0xC0 || op == 0xE0))
        len++;
      info.len[op][mx] = len;
    }
  }
  for (int op = 0; op < 256; op++) {
    uint8_t kind = 0;
    if (op == 0x20 || op == 0x22 || op == 0xFC)
      kind |= kOpCall;
    if (op == 0x6C || op == 0x7C || op == 0xDC)
      kind |= kOpIndirectJump;
    if (op == 0x60 || op == 0x6B)
      kind |= kOpReturn;
    if (op == 0x40)
      kind |= kOpRti;
    info.kind[op] = kind;
  }
  return info;
}
static constexpr OpInfo k_op_info = make_op_info();

// The length of op at the core's m and x, given as the bytes x | m << 8 (they lie side by side in
// the core: one load). Their low bits, (x & 1) | (m & 1) << 8, times 0x102 land on bits 1 and 8
// (x) and 9 and 16 (m), so bits 8 and 9 hold (m << 1) | x.
static_assert(offsetof(Interp816, m) == offsetof(Interp816, x) + 1, "the x and m bytes are adjacent");
static inline uint32_t op_len(uint32_t xm, uint8_t op) {
  const uint32_t mx = (((xm & 0x101) * 0x102u) >> 8) & 3;
  return k_op_info.len[op][mx];
}

static void note_gap(Run &r, uint32_t site, uint32_t target, uint8_t kind) {
  uint8_t state = (uint8_t)(((r.ip.m & 1) << 1) | (r.ip.x & 1) | ((r.ip.e & 1) << 2));
  if (tier2_discover(site, target, state, kind, 0) >= 0) {
    tier2_record(site, target, state, kind, kTier2Observed);
    ram_routine_note(target, site, state);
  }
}

// cpu_dispatch_has_entry, the table search skipped for a target the selected table has no row for
// (a loop calling one interpreted routine asks about it again and again). The search reads the
// CpuState (its flags choose the variant), which is brought up to date first; a target known to
// have no row needs neither.
[[gnu::noinline]] static int has_entry_cached(Run &r, uint32_t target) {
  target &= 0xFFFFFF;
  const uint64_t gen = cpu_dispatch_generation();
  if (r.rowTarget == target + 1 && r.rowGen == gen && !r.rowFound)
    return 0;
  sync_to_cpu(r);
  int has = cpu_dispatch_has_entry(r.cpu, target);
  if (r.rowTarget != target + 1 || r.rowGen != gen) {
    r.rowTarget = target + 1;
    r.rowGen = gen;
    r.rowFound = has || cpu_dispatch_has_rows(target);
  }
  return has;
}

static void trace_dump(const Run &r) {
  fprintf(stderr, "[interp_trace] BAIL entry=$%06X total_steps=%ld\n", r.entry, r.total);
  fprintf(stderr, "[interp_trace] entry path:\n");
  for (int i = 0; i < r.headCount; i++)
    fprintf(stderr, "    [%d] $%06X op=$%02X\n", i, r.headPc[i], r.headOp[i]);
  if (r.tracePc) {
    long n = r.fetched < 48 ? r.fetched : 48;
    fprintf(stderr, "[interp_trace] last %ld steps (the spin):\n", n);
    for (long i = r.fetched - n; i < r.fetched; i++)
      fprintf(stderr, "    $%06X op=$%02X\n", r.tracePc[i % 256], r.traceOp[i % 256]);
  }
}

static inline bool cart_has_coprocessor(const Cart *cart) {
  return cart->superfx || cart->cx4 || cart->dsp1 || cart->sdd1 || cart->sa1;
}

// Settled at each run's start by run_core (see the internal header).
bool s_run_coprocessor;
bool s_run_sa1;

// ---- the lean runs' quiescence detector ----

// (Inline in the lean step loop, which calls it at every step of a quiescent run; the full
// detector and the other checks of quiescent runs are in interp_bridge_quiescence.cpp.)

// The same check for lean runs, which have no idle polls. A match there needs every hashed field
// equal, the write and continuous-read epochs included; those epochs only count up while a run
// lasts, so a record stored before either of them last moved can never match again. The history
// therefore keeps only the records of the current epochs (older buckets fall away with their
// generation), and hashes just the registers and the place, which are all that can differ among
// those. Most generations are short (a poll of a live port starts one at every pass), so their
// first eight records are compared one by one and hashed only when the generation grows past
// them. The record chosen, and so the quiet count and the step that ends the run, are the ones
// quiescence_check finds: the newest stored record of equal state whose step lies 1..256 behind.
static inline uint64_t lean_state_hash(uint64_t place, uint64_t regs, uint64_t flags) {
  uint64_t hash = place * 0x9E3779B97F4A7C15ull + regs * 0xC2B2AE3D27D4EB4Full + flags * 0x165667B19E3779F9ull;
  hash ^= hash >> 29;
  return hash * 0x9E3779B97F4A7C15ull;
}

// Puts a stored history slot into its bucket of the current generation.
static inline void lean_bucket_insert(Run &r, int slot, uint64_t hash) {
  const uint32_t bucket = hash_bucket(hash);
  if (r.bucketGen[bucket] != r.gen) {
    r.bucketGen[bucket] = r.gen;
    r.bucketMask[bucket] = 0;
  }
  // A slot's bit can stand only in the bucket of its last store; a bucket of an older generation
  // is emptied before it is used again, so clearing a bit there changes nothing.
  if (r.slotBucket[slot] != 255)
    r.bucketMask[r.slotBucket[slot]] &= ~(1ull << slot);
  r.slotBucket[slot] = (uint8_t)bucket;
  r.slotHash[slot] = hash;
  r.bucketMask[bucket] |= 1ull << slot;
}

// The lean history takes the core's registers as they lie in it, three words: A X Y S; PC D K DB
// and the flags c z; the flags v n i d x m e (the byte after e, the pending interrupt, masked off).
// Its records are compared only with each other, so their packing need not be the full check's.
static_assert(offsetof(Interp816, X) == offsetof(Interp816, A) + 2 && offsetof(Interp816, Y) == offsetof(Interp816, A) + 4 &&
              offsetof(Interp816, S) == offsetof(Interp816, A) + 6 && offsetof(Interp816, PC) == offsetof(Interp816, A) + 8 &&
              offsetof(Interp816, D) == offsetof(Interp816, A) + 10 && offsetof(Interp816, K) == offsetof(Interp816, A) + 12 &&
              offsetof(Interp816, DB) == offsetof(Interp816, A) + 13 && offsetof(Interp816, c) == offsetof(Interp816, A) + 14 &&
              offsetof(Interp816, e) == offsetof(Interp816, A) + 22 && offsetof(Interp816, irq_pending) == offsetof(Interp816, A) + 23,
              "the core's registers and flags lie in the order the lean history reads them");

static int32_t quiescence_check_lean(Run &r) {
  const Interp816 &ip = r.ip;
  const unsigned char *at = reinterpret_cast<const unsigned char *>(&ip.A);
  uint64_t regs, place, flags;
  memcpy(&regs, at, 8);
  memcpy(&place, at + 8, 8);
  memcpy(&flags, at + 16, 8);
  flags &= 0x00FFFFFFFFFFFFFFull;
  const uint64_t write = g_interp_bridge_write_epoch, continuous = s_interp_continuous_read_epoch;
  if (write != r.genWrite || continuous != r.genContinuous) {
    r.gen++;
    r.genWrite = write;
    r.genContinuous = continuous;
    r.genCount = 0;
    r.genPcBits = 0;
  }
  const uint32_t base = (uint32_t)r.step % 64;
  const int slot = (int)base;
  const HistoryRecord *match = nullptr;
  uint64_t hash = 0;
  const uint64_t pcBit = 1ull << (place & 63);  // the place's low bits are the PC's
  if (r.genCount <= 8) {
    // The records stored since the generation began. The eligible ones (step 1..256 behind) lie
    // in the history in age order, so the newest equal one is the one of the highest step.
    for (int i = 0; (r.genPcBits & pcBit) && i < r.genCount; i++) {
      const HistoryRecord &h = r.hist[r.genSlots[i]];
      if (h.place != place || h.regs != regs || h.flags != flags)
        continue;
      int32_t d = r.step - h.step;
      if (h.step == 0 || d <= 0 || d > 256)
        continue;
      if (!match || h.step > match->step)
        match = &h;
    }
  } else {
    hash = lean_state_hash(place, regs, flags);
    const uint32_t bucket = hash_bucket(hash);
    if (r.bucketGen[bucket] == r.gen) {
      uint64_t mask = r.bucketMask[bucket];
      mask = base ? (mask >> base | mask << (64 - base)) : mask;
      while (mask) {
        int age = 63 - __builtin_clzll(mask);
        mask &= ~(1ull << age);
        int at = (int)((base + (uint32_t)age) % 64);
        if (r.slotHash[at] != hash)
          continue;
        const HistoryRecord &h = r.hist[at];
        int32_t d = r.step - h.step;
        if (h.step == 0 || d <= 0 || d > 256 || h.place != place || h.regs != regs || h.flags != flags)
          continue;
        match = &h;
        break;
      }
    }
  }
  uint8_t quietCount = 0;
  if (match) {
    quietCount = (uint8_t)(match->quietCount + 1);
    if (quietCount >= 2) {
      bridge_set_resume(kResumeQuiescent, (uint32_t)ip.K << 16 | ip.PC, ip.S);
      s_lle_quiescent_yield = 1;
      return end_run(r, 1);
    }
  }
  HistoryRecord &h = r.hist[slot];
  h.regs = regs;
  h.place = place;
  h.flags = flags;
  h.step = r.step;
  h.quietCount = quietCount;
  if (r.genCount < 8) {
    r.genPcBits |= pcBit;
    r.genSlots[r.genCount++] = (uint8_t)slot;
  } else if (r.genCount == 8) {
    // The generation outgrows its list: its records go into the buckets, this one with them.
    for (int i = 0; i < 8; i++) {
      const HistoryRecord &listed = r.hist[r.genSlots[i]];
      lean_bucket_insert(r, r.genSlots[i], lean_state_hash(listed.place, listed.regs, listed.flags));
    }
    lean_bucket_insert(r, slot, lean_state_hash(place, regs, flags));
    r.genCount = 9;
  } else {
    lean_bucket_insert(r, slot, hash);
  }
  return -1;
}

// ---- unwinds armed by the loop ----

// Arms an unwind that hands the guest at pc to the run enclosing this one.
void arm_unwind_to_enclosing(uint8_t site, uint32_t pc, bool deadline, uint16_t s) {
  uint32_t old = s_lle_unwind_active ? s_lle_unwind_pc24 : 0;
  s_lle_unwind_active = 1;
  s_lle_unwind_pc24 = pc & 0xFFFFFF;
  s_lle_unwind_owner_depth = s_interp_bridge_depth - 1;
  s_lle_unwind_is_deadline = deadline ? 1 : 0;
  bridge_resume_record(site, kResumeUnwindArm, old, pc, s);
}

// ---- the step cap ----

static int32_t step_cap_exit(Run &r) {
  static int reports;
  static uint32_t lastDiagPc = 0xFFFFFFFF;
  CpuState *cpu = r.cpu;
  uint32_t pc = run_pc(r);
  if (reports < 32) {
    reports++;
    uint8_t flag = r.owner ? cpu_read8(cpu, 0, r.quiescent ? 0 : s_sched_yield_flag_addr) : 0;
    fprintf(stderr, "[interp_cap] entry=$%06X last=$%06X op=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X flag=$%02X\n",
            r.entry, r.prevPc, r.prevOp, r.ip.m, r.ip.x, r.ip.DB, r.ip.S, r.ip.A, flag);
    fprintf(stderr, "[interp_cap] head:");
    for (int i = 0; i < r.headCount; i++)
      fprintf(stderr, " $%06X/%02X", r.headPc[i], r.headOp[i]);
    fprintf(stderr, "\n[interp_cap] edges:");
    uint64_t total = interp_bridge_edge_total();
    for (uint64_t i = total > 8 ? total - 8 : 0; i < total; i++) {
      InterpEdgeRecord e;
      if (interp_bridge_edge_get(i, &e))
        fprintf(stderr, " $%06X>$%06X(%s x%u)", e.from_pc24, e.to_pc24, interp_bridge_edge_kind_name(e.kind), e.count);
    }
    fputc('\n', stderr);
    if (s_sw.trace) {
      trace_dump(r);
      interp_bridge_dump_recent_edges(64, stderr);
      interp_bridge_dump_resume_ring(32, stderr);
    }
  }
  if (!r.isInterrupt)
    bridge_set_resume(kResumeStepCap, pc, r.ip.S);
  sync_to_cpu(r);
  bridge_apu_flush_or_discard(cpu);
  if (pc != lastDiagPc) {
    lastDiagPc = pc;
    uint8_t op = peek_code(cpu, pc);
    fprintf(stderr, "[diag] PC=$%06X op=$%02X m=%u x=%u db=$%02X a=$%04X x16=$%04X y16=$%04X sp=$%04X\n", pc, op,
            r.ip.m, r.ip.x, r.ip.DB, r.ip.A, r.ip.X, r.ip.Y, r.ip.S);
    if (op == 0xCD) {
      uint16_t operand = (uint16_t)(peek_code(cpu, (pc & 0xFF0000) | ((pc + 1) & 0xFFFF)) |
                                    peek_code(cpu, (pc & 0xFF0000) | ((pc + 2) & 0xFFFF)) << 8);
      fprintf(stderr, "  -> CMP $%04X mem=$%02X\n", operand, cpu_read8(cpu, r.ip.DB, operand));
    }
  }
  return 0;
}

// ---- entry into compiled code at an interpreted call ----

enum CallOutcome { kCallContinue, kCallEnd };

template <bool Lean>
static CallOutcome enter_compiled(Run &r, uint32_t callPc, uint8_t op, uint8_t retLen, int32_t resumeStep,
                                  int32_t *result) {
  CpuState *cpu = r.cpu;
  // Lean runs: the CpuState is brought up to date by the entry test's search, which every entry
  // follows (a call that stays interpreted leaves it to the run's next sync).
  if (!Lean)
    sync_to_cpu(r);
  uint32_t target = run_pc(r);
  bool allowed = !r.owner || s_scheduler_aot_policy == 1 || (s_scheduler_aot_policy == -1 && s_sw.lleBounce);
  // The entry test is made once: it searches the dispatch table, possibly twice (FastROM twin).
  int hasEntry = -1;
  if (allowed && !bridge_target_forced_interpreted(target))
    hasEntry = has_entry_cached(r, target);
  if (hasEntry != 1) {
    if (hasEntry < 0)
      hasEntry = has_entry_cached(r, target);
    if (!hasEntry)
      note_gap(r, callPc, target, kTier2CallGap);
    if (r.traced)
      fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X (interp into target) sp=$%04X\n", op, callPc, target,
              r.ip.S);
    return kCallContinue;
  }
  if (s_apu_pending_master >= bridge_apu_flush_threshold())
    bridge_apu_flush_or_discard(cpu);
  g_interp_bridge_bounces++;
  int32_t savedDriving = g_interp_apu_driving;
  g_interp_apu_driving = 0;
  int32_t savedOwner = s_interp_bounce_owner_depth, savedBase = s_interp_bounce_recomp_base;
  s_interp_bounce_recomp_base = g_recomp_stack_top;
  s_interp_bounce_owner_depth = s_interp_bridge_depth;
  if (g_interp_bridge_bounce_hook)
    g_interp_bridge_bounce_hook(target, r.ip.m, r.ip.x);
  s_lle_next_unwind_is_deadline = 0;
  bridge_edge_record(callPc, target, kEdgeAotCall, op, r.ip.S);
  g_interp_wlog_pc24 = 0;
  uint16_t spPre = r.ip.S;
  int32_t rr = cpu_dispatch_pc_paired(cpu, target, op == 0x22 ? 3 : 2);
  s_interp_bounce_owner_depth = savedOwner;
  s_interp_bounce_recomp_base = savedBase;
  g_interp_apu_driving = savedDriving;
  load_from_cpu(r);
  if (r.traced)
    fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X sp_pre=$%04X aot_ret=%d sp_post=$%04X\n", op, callPc,
            target, spPre, rr, r.ip.S);
  if (rr != 0 && s_lle_unwind_active && !s_lle_unwind_is_deadline) {
    if (s_lle_unwind_owner_depth != s_interp_bridge_depth) {
      sync_to_cpu(r);
      *result = 1;
      return kCallEnd;
    }
    s_lle_unwind_active = 0;
    s_lle_unwind_owner_depth = 0;
    uint32_t to = s_lle_unwind_pc24;
    bridge_resume_record(kResumeYieldUnwind, kResumeUnwindConsume, callPc, to, r.ip.S);
    if (s_sw.yieldStackDiag && snes_frame_counter > 5389)
      fprintf(stderr, "[yield_stack] frame=%d bounce=$%06X sp_pre=$%04X sp_unwind=$%04X resume=$%06X\n",
              (int)snes_frame_counter, target, spPre, r.ip.S, to);
    load_from_cpu(r);
    r.ip.K = (uint8_t)(to >> 16);
    r.ip.PC = (uint16_t)to;
    bridge_edge_record(callPc, to, kEdgeExternal, op, r.ip.S);
    if (r.traced)
      fprintf(stderr, "[ibr] yield-unwind -> $%06X sp=$%04X yield_pc=$%06X sched=%d depth=%d\n", to, r.ip.S,
              s_sched_yield_pc, r.sched, s_interp_bridge_depth);
    r.step--;  // the unwind does not count as a step
    return kCallContinue;
  }
  if (rr != 0 && s_lle_unwind_active && s_lle_unwind_is_deadline) {
    if (r.owner) {
      s_lle_unwind_active = 0;
      s_lle_unwind_owner_depth = 0;
      s_lle_unwind_is_deadline = 0;
      bridge_resume_record(kResumeDeadlineUnwind, kResumeSet, s_lle_resume_pc24, s_lle_unwind_pc24, r.ip.S);
      s_lle_resume_pc24 = s_lle_unwind_pc24;
    }
    *result = end_run(r, 1);
    return kCallEnd;
  }
  if (rr != 0) {
    bool leaves = s_interp_owner_exit_valid && !s_interp_owner_is_scheduler &&
                  (int16_t)(r.ip.S - s_interp_owner_exit_s) > 0;
    if (rr != 1 || leaves) {
      if (!r.owner) {
        sync_to_cpu(r);
        *result = s_interp_bridge_depth < 2 ? 1 : rr + 2;
        return kCallEnd;
      }
      static int bails;
      if (bails < 8) {
        bails++;
        fprintf(stderr,
                "[interp_bridge] yield-mode NLR exit (non-unwind) _air=%d target=$%06X frame=%d site=$%06X "
                "sp_pre=$%04X sp=$%04X s_enter=$%04X - contained bail\n",
                rr, target, (int)snes_frame_counter, callPc, spPre, r.ip.S, r.exitS);
      }
      *result = end_run(r, 0);
      return kCallEnd;
    }
    // rr == 1 within the owner: as after a normal return.
  }
  uint32_t next = ((callPc & 0xFFFFFF) + retLen + cpu_dispatch_inline_arg_bytes(target)) & 0xFFFFFF;
  r.ip.K = (uint8_t)(next >> 16);
  r.ip.PC = (uint16_t)next;
  if (resumeStep)
    r.step = resumeStep - 1;  // the loop's count makes it resumeStep
  return kCallContinue;
}

// ---- the core ----

// An instruction's master clocks: its bus accesses as they were charged, and 6 for each of its
// cycles that made none.
__attribute__((always_inline)) static inline uint64_t step_master_clocks(uint32_t cycles) {
  return cycles > s_interp_bus_cycles ? s_interp_bus_master + 6ull * (cycles - s_interp_bus_cycles)
                                      : s_interp_bus_master;
}

// 17-19 for a lean run on a machine with no coprocessor, not SA-1, no coverage capture.
__attribute__((always_inline)) static inline void plain_step_charge(CpuState *cpu, Snes *snes, int cyc,
                                                                    uint64_t flushThreshold) {
  const uint32_t cycles = cyc > 1 ? (uint32_t)cyc : 1;
  const uint64_t delta = step_master_clocks(cycles);
  cpu->cycles += cycles;
  cpu->master_clock += delta;
  g_interp_bridge_steps++;
  snes_refresh_charge_after_step();
  cpu->block_master_clock = cpu->master_clock;
  if (!snes)
    __builtin_unreachable(); // (only runs with a machine come here)
  snes_sync_master_clock(snes, cpu->master_clock);
  s_apu_pending_master += delta;
  if (s_apu_pending_master >= flushThreshold)
    bridge_apu_flush_or_discard(cpu);
}

// 20 for quiescent runs: a write or other progress flushes the APU and, unless the processor
// waits, starts the step count again.
__attribute__((always_inline)) static inline void quiescent_progress(Run &r, CpuState *cpu) {
  bool progress = g_interp_bridge_write_epoch != r.markWrite || s_interp_dynamic_progress_epoch != r.markDynamic;
  if (progress) {
    const bool waitingNow = r.ip.waiting != 0;
    bridge_apu_flush_or_discard(cpu);
    if (!waitingNow) {
      r.step = 0;
      r.markWrite = g_interp_bridge_write_epoch;
      r.markDynamic = s_interp_dynamic_progress_epoch;
    }
  }
}

// Whether anything wants to see single steps from inside the run: a PC hook, pre-opcode hooks,
// idle polls or the coverage capture. A lean run begins with none of the first three; they are
// set only between runs (tests, tools), and the capture switch only by settings calls, so the
// lean loop asks again only after it has run code of its own choice (compiled code entered at a
// call, the call and jump gap records).
static inline bool step_hooks_present(void) {
  return g_interp_bridge_pc_hook || s_pre_opcode_hook_count > 0 || s_idle_poll_count > 0 || g_tier2_capture_active;
}

// Lean: no switch watches single steps and no hook wants the CpuState before each instruction, so
// the registers stay in the core between instructions and the CpuState is brought up to date
// only where something outside the loop looks at it (hooks, compiled code, the run's end).
template <bool Lean>
static int32_t run_core_t(CpuState *cpu, uint32_t pc24, uint16_t exitS, uint32_t *outFirstPc, uint32_t *outReturnPc,
                          int32_t sched, int32_t resumeStep, const uint32_t *stopPcs, int32_t stopCount,
                          int32_t isInterrupt) {
  // The run's tables live on its own stack frame: the watchdog may leave it with a long jump, so
  // nothing here may need releasing.
  Run r;
  memset(&r, 0, offsetof(Run, hist));
  uint32_t traceBufPc[256];
  uint8_t traceBufOp[256];
  r.cpu = cpu;
  r.ip.ctx = cpu;
  r.ip.read8 = bridge_bus_read;
  r.ip.write8 = bridge_bus_write;
  r.ip.read16 = bridge_bus_read_word;
  r.ip.write16 = bridge_bus_write_word;
  r.ip.brk_hook_enabled = 1;
  load_from_cpu(r);
  r.ip.K = (uint8_t)(pc24 >> 16);
  r.ip.PC = (uint16_t)pc24;
  r.entry = pc24 & 0xFFFFFF;
  r.exitS = exitS;
  r.sched = sched;
  r.owner = sched != 0;
  r.quiescent = sched == -2;
  r.isInterrupt = isInterrupt != 0;
  if (!Lean && s_sw.trace) {
    r.tracePc = traceBufPc;
    r.traceOp = traceBufOp;
  }
  r.traced = !Lean && s_sw.ibrwatch && r.entry >= s_sw.ibrLo && r.entry <= s_sw.ibrHi &&
             (s_sw.ibrFrame < 0 || s_sw.ibrFrame == (long)snes_frame_counter);
  if (r.traced)
    fprintf(stderr, "[ibr] ENTER frame=%d pc=$%06X s_exit=$%04X cpu->S=$%04X\n", (int)snes_frame_counter, r.entry,
            exitS, cpu->S);
  bridge_edge_record(0, r.entry, kEdgeEntry, 0, cpu->S);
  memset(r.slotBucket, 255, sizeof(r.slotBucket));
  r.gen = 1;
  r.genWrite = g_interp_bridge_write_epoch;
  r.genContinuous = s_interp_continuous_read_epoch;
  r.markWrite = g_interp_bridge_write_epoch;
  r.markDynamic = s_interp_dynamic_progress_epoch;
  const int32_t cap = s_sw.stepCap;
  int32_t result = 1;
  // A guest scope cannot begin while a run is active (it refuses a busy bridge), and one that was
  // active when the run began outlasts it: its checkpoints count only where it was active at the
  // start.
  const bool scoped = RtlGuestScopeActive();
  // The run's kind, fixed at its start (kept apart from the record, which its helpers see).
  const bool quiescent = r.quiescent, owner = r.owner, interrupt = r.isInterrupt;
  // The ROM page of the last opcode fetched from a plain board's ROM (its mapping is fixed while
  // the run lasts): straight-line code mostly stays in one page.
  // (The tag is the page number, ~0 for none: no page number is that large.)
  uint32_t codePageTag = ~0u;
  const uint8_t *codePageBase = nullptr;
  // Settled by run_core for the run's length (a nested run puts it back as it found it).
  const bool romPages = Lean && s_rom_pages_current;
  // Lean runs: whether a per-step hook may be active (see step_hooks_present), and the run-kind
  // tests that hold for the whole run (the scheduler depth moves only inside nested runs, which
  // put it back; compiled code is entered only in the rare part below, which asks again).
  bool hooks, sliceDeadline, schedChecks, preChecks;
  // Lean runs: whether anything at the head of a step (the guest scope's checkpoint, 4-9 below)
  // may apply: one test for the common step that has none of them.
  bool headChecks;
  // Lean runs: whether charging a step's time is the plain sequence (a machine, no coprocessor to
  // catch up, not SA-1, no coverage capture), for a run that is not quiescent or one that is.
  bool plainCharge, plainQuiet;
  long redirects = 0;
  // Set while the head record is not full (the kind tables use bits 0-3).
  uint8_t headPending = 0x80;
  // Settled for the run: the machine, whether its cartridge has a coprocessor to catch up and
  // whether it is an SA-1 board (run_core sets both; a nested run puts them back).
  Snes *const snes = g_snes;
  const bool coprocessor = s_run_coprocessor, sa1 = s_run_sa1;
  Cart *const cart = snes ? snes->cart : nullptr;
  const uint64_t flushThreshold = s_sw.flushThreshold;
  // Settles the tests above; lean runs settle them again after running code of their own choice.
  auto settleHeldTests = [&] {
    hooks = !Lean || step_hooks_present();
    sliceDeadline = !quiescent && !owner && !interrupt && s_lle_sched_depth > 0;
    schedChecks = !quiescent && (owner || s_lle_sched_depth > 0);
    preChecks = hooks || schedChecks || stopCount > 0;
    headChecks = scoped || quiescent || sliceDeadline || preChecks;
    const bool plain = Lean && snes && !coprocessor && !sa1 && !hooks;
    plainCharge = plain && !quiescent;
    plainQuiet = plain && quiescent;
  };
  settleHeldTests();

  for (;;) {
    uint32_t pc;
    if (Lean && !headChecks) {
      // 1-3 with no guest scope, and none of 4-9 applies.
      snes_refresh_charge_if_elapsed();
      pc = run_pc(r);
      runtime_hook_block_enter(pc, r.ip.A, r.ip.X, r.ip.Y);
    } else {
      // 1-3: checkpoints, the title's block hook (which may change the registers).
      if (!Lean || scoped)
        RtlGuestScopeCheckpoint();
      snes_refresh_charge_if_elapsed();
      pc = run_pc(r);
      if (Lean) {
        runtime_hook_block_enter(pc, r.ip.A, r.ip.X, r.ip.Y);
      } else {
        if (s_sw.pctrace > 0 && r.total % s_sw.pctrace == 0)
          fprintf(stderr, "[pctrace] step=%ld pc=%06X op=%02X\n", r.total, pc, peek_code(cpu, pc));
        sync_to_cpu(r);
        runtime_hook_block_enter(pc, cpu->A, cpu->X, cpu->Y);
        load_from_cpu(r);
      }

      {
        // 4-6: quiescent runs stop for an interrupt, at the deadline, and skip idle waits.
        if (quiescent) {
          if (r.total > 0 && !r.ip.i && snes_irq_line_asserted(g_snes)) {
            bridge_set_resume(kResumeIrqPending, pc, r.ip.S);
            result = end_run(r, 1);
            break;
          }
          // (Lean: a deadline of 0, none, minus one is above every clock: one compare.)
          if (Lean ? s_lle_master_deadline - 1 < cpu->master_clock
                   : s_lle_master_deadline && cpu->master_clock >= s_lle_master_deadline) {
            bridge_set_resume(kResumeDeadline, pc, r.ip.S);
            result = end_run(r, 1);
            break;
          }
          // Both wait fast paths sit in banks $C0-$CC (and stay in their bank); only they move the PC here.
          if (r.ip.K >= 0xC0 && r.ip.K <= 0xCC) {
            int32_t res = r.ip.K == 0xC0 ? d9_fast_path(r) : -1;
            if (res >= 0) {
              result = res;
              break;
            }
            vblank_fast_forward(r);
            pc = run_pc(r);
          }
          int32_t res = Lean ? quiescence_check_lean(r) : quiescence_check<false>(r);
          if (res >= 0) {
            result = res;
            break;
          }
          // The full check may replay an idle loop; the lean one leaves the registers alone.
          if (!Lean)
            pc = run_pc(r);
        } else if ((Lean ? sliceDeadline : !owner && !interrupt && s_lle_sched_depth > 0) && s_lle_master_deadline &&
                   cpu->master_clock >= s_lle_master_deadline) {
          // A plain run started by compiled code inside a frame slice: past the slice's deadline it
          // hands the guest back as a deadline unwind at this PC instead of interpreting on (a wait
          // loop here would otherwise run to the step cap, far beyond the frame).
          arm_unwind_to_enclosing(kResumeDeadline, pc, true, r.ip.S);
          result = end_run(r, 1);
          break;
        }

        // 7-9 (lean runs: only where a hook, the scheduler checks or a stop list may apply).
        if (!Lean || preChecks) {
          // 7: pre-opcode hooks.
          bool redirected = false;
          for (int i = 0; hooks && i < s_pre_opcode_hook_count; i++) {
            if (s_pre_opcode_hooks[i].pc != (pc & 0x7FFFFF))
              continue;
            sync_to_cpu(r);
            s_pre_opcode_redirect_valid = 0;
            s_pre_opcode_hooks[i].fn(cpu, pc);
            load_from_cpu(r);
            if (s_pre_opcode_redirect_valid) {
              s_pre_opcode_redirect_valid = 0;
              r.ip.K = (uint8_t)(s_pre_opcode_redirect_pc24 >> 16);
              r.ip.PC = (uint16_t)s_pre_opcode_redirect_pc24;
              redirected = true;
              break;
            }
          }
          if (redirected) {
            redirects++;
            r.step++;
            r.total++;
            if (r.step >= cap) {
              result = step_cap_exit(r);
              break;
            }
            continue;
          }

          // 8: scheduler checks (none of them applies to a quiescent run).
          if (Lean ? schedChecks : !quiescent && (owner || s_lle_sched_depth > 0)) {
            // Every step of the run so far fetched an opcode except the redirected ones.
            if (Lean)
              r.fetched = r.total - redirects;
            int32_t res = scheduler_checks(r);
            if (res >= 0) {
              result = res;
              break;
            }
          }

          // 9: the stop list.
          bool stop = false;
          for (int32_t i = 0; i < stopCount; i++)
            stop |= (stopPcs[i] & 0x7FFFFF) == (pc & 0x7FFFFF);
          if (stop) {
            sync_to_cpu(r);
            bridge_apu_flush_or_discard(cpu);
            if (cpu_dispatch_has_entry(cpu, pc))
              cpu_dispatch_pc_paired(cpu, pc, 0);
            load_from_cpu(r);
            result = 1;
            break;
          }
        }
      }
    }

    // 10-12: the opcode, the rings, the expected next PC. Code in the ROM half of a bank other
    // than work RAM's is looked up in the ROM page cache first, as peek_code would.
    const uint8_t *romOp;
    if ((pc >> 8) == codePageTag) {
      romOp = codePageBase + (pc & 0xFF);
      if (!romOp)
        __builtin_unreachable(); // (a byte of the ROM page held)
    } else {
      romOp = (pc & 0x8000) && ((pc >> 17) & 0x7F) != (0x7E >> 1) ? bridge_rom_byte(pc) : nullptr;
      if (romPages && romOp) {
        codePageTag = pc >> 8;
        codePageBase = romOp - (pc & 0xFF);
      }
    }
    uint8_t op = romOp ? *romOp : peek_code(cpu, pc);
    if (!Lean && r.tracePc) {
      r.tracePc[r.fetched % 256] = pc;
      r.traceOp[r.fetched % 256] = op;
    }
    // Lean runs count fetches only where something reads them (the scheduler checks).
    if (!Lean)
      r.fetched++;
    // x, m and e as the instruction finds them (the op length, the coverage capture); their bytes
    // lie side by side: one load.
    static_assert(offsetof(Interp816, e) == offsetof(Interp816, x) + 2, "the x, m and e bytes are adjacent");
    uint32_t xmeBefore;
    memcpy(&xmeBefore, &r.ip.x, sizeof xmeBefore);
    const uint8_t xBefore = (uint8_t)xmeBefore, mBefore = (uint8_t)(xmeBefore >> 8), eBefore = (uint8_t)(xmeBefore >> 16);
    const uint16_t sBefore = r.ip.S;
    // A run's first fetch is no transfer (the entry has its own record): it is the one before
    // which no step has been through the rare part below, where every fetch that does not end
    // the run is counted into the head record.
    if (pc != r.expectedPc && r.headCount != 0)
      bridge_edge_record(r.prevPc, pc, edge_kind(r.prevOp), r.prevOp, sBefore);
    const uint32_t len = op_len(xmeBefore, op);
    r.expectedPc = (pc & 0xFF0000) | ((pc + len) & 0xFFFF);
    r.prevPc = pc;
    r.prevOp = op;
    bridge_step_record(pc, sBefore, op);

    // 13: the bad program-bank trap.
    if (!Lean && s_sw.trapBadPb && ((r.ip.K >= 0x40 && r.ip.K <= 0x7D) || r.ip.K >= 0xC0)) {
      fprintf(stderr, "[trap-badpb] interp entered PB=$%02X at pc=$%06X op=$%02X frame=%d sp=$%04X — corrupted control transfer\n",
              r.ip.K, pc, op, (int)snes_frame_counter, r.ip.S);
      trace_dump(r);
      interp_bridge_dump_recent(512, stderr);
      fflush(stderr);
      exit(43);
    }

    // 14-16: execute.
    // (headPending, a bit of no kind, sends the first eight fetches to the rare part.)
    const uint8_t opKind = k_op_info.kind[op] | headPending;
    s_interp_bus_timing_active = 1;
    g_interp_wlog_pc24 = pc;
    if (!Lean && s_sw.wlogState)
      sync_to_cpu(r);
    cpu->block_master_clock = cpu->master_clock;
    if (hooks) {
      if (g_interp_bridge_pc_hook)
        g_interp_bridge_pc_hook(pc, r.ip.m, r.ip.x);
      for (int i = 0; i < s_idle_poll_count; i++)
        if (s_idle_poll_pcs[i] == (pc & 0x7FFFFF))
          s_idle_poll_now = 1;
    }
    uint16_t dBefore = r.ip.D;
    if (!Lean && s_sw.xce && op == 0xFB)
      fprintf(stderr, "[xce] f=%d pc=$%06X e=%d->%d sp=$%04X\n", (int)snes_frame_counter, pc, r.ip.e, r.ip.c, r.ip.S);
    if (!Lean && s_sw.pctrace > 0 && r.total < 4)
      fprintf(stderr, "[pctrace] step=%ld pre-runOpcode pc=%06X\n", r.total, pc);
    int cyc;
    uint32_t corePending;
    memcpy(&corePending, &r.ip.irq_pending, sizeof corePending);
    if (Lean && romOp && corePending == 0) {
      // The opcode fetch as bridge_bus_read answers a plain ROM byte: the first bus access of
      // the instruction, the cartridge sees the address, the byte stays on the data bus.
      s_interp_bus_cycles = 1;
      s_interp_bus_master = (pc >> 16) >= 0x80 && (g_memsel & 1) ? 6 : 8;
      cart->cpuBus = pc;
      cpu->open_bus = op;
      cyc = bridge_run_fetched_opcode(&r.ip, op);
    } else {
      s_interp_bus_cycles = 0;
      s_interp_bus_master = 0;
      cyc = interp816_runOpcode(&r.ip);
    }
    if (!Lean && s_sw.pctrace > 0 && r.total < 4)
      fprintf(stderr, "[pctrace] step=%ld post-runOpcode cyc=%d pc=%02X:%04X\n", r.total, cyc, r.ip.K, r.ip.PC);
    s_idle_poll_now = 0;
    s_interp_bus_timing_active = 0;

    // 17-20 for the plain case (the same sequence as below with the facts of plainCharge; a
    // quiescent run's progress test after it).
    if (Lean && plainCharge) {
      plain_step_charge(cpu, snes, cyc, flushThreshold);
    } else if (Lean && plainQuiet) {
      plain_step_charge(cpu, snes, cyc, flushThreshold);
      quiescent_progress(r, cpu);
    } else {
      // 17: charge the time.
      uint32_t cycles = cyc > 1 ? (uint32_t)cyc : 1;
      if (hooks && g_tier2_capture_active)
        tier2_capture_instruction(pc, (uint8_t)(mBefore * 2 + xBefore), eBefore, cycles);
      uint64_t delta = step_master_clocks(cycles);
      cpu->cycles += cycles;
      cpu->master_clock += delta;
      g_interp_bridge_steps++;
      snes_refresh_charge_if_elapsed();
      cpu->block_master_clock = cpu->master_clock;
      if (Lean) {
        // sync_machine with the run's settled facts.
        if (snes) {
          snes_sync_master_clock(snes, cpu->master_clock);
          if (coprocessor)
            cart_sync_coprocessors(snes->cart, cpu->master_clock);
        }
      } else {
        sync_machine(cpu);
      }
      if (!Lean && s_sw.cycWatch && pc >= s_sw.cycLo && pc <= s_sw.cycHi)
        fprintf(stderr, "[cyc] f=%d pc=$%06X op=$%02X cyc=%d bus_xfers=%u bus_master=%llu internal=%u master_delta=%llu\n",
                (int)snes_frame_counter, pc, op, cyc, s_interp_bus_cycles, (unsigned long long)s_interp_bus_master,
                cycles > s_interp_bus_cycles ? cycles - s_interp_bus_cycles : 0, (unsigned long long)delta);
      if (!Lean && s_sw.dtrace && r.ip.D != dBefore)
        fprintf(stderr, "[interp_d] f=%d pc=$%06X op=$%02X D=$%04X->$%04X S=$%04X->$%04X\n", (int)snes_frame_counter,
                pc, op, dBefore, r.ip.D, sBefore, r.ip.S);
      if (!Lean && s_sw.c2watch && pc >= 0xC2FC40 && pc <= 0xC2FF00) {
        static int lines;
        if (lines < 3000) {
          lines++;
          Sdd1 *sdd1 = g_snes && g_snes->cart ? g_snes->cart->sdd1 : nullptr;
          uint8_t b[4], rg[4];
          for (int i = 0; i < 4; i++) {
            b[i] = cpu_read8(cpu, (uint8_t)(pc >> 16), (uint16_t)(pc + i));
            rg[i] = sdd1 ? sdd1_read(sdd1, (uint16_t)(0x4804 + i)) : 0xFF;
          }
          fprintf(stderr, "[c2w] f=%d pc=$%06X m=%u x=%u e=%u db=$%02X sp=$%04X a=$%04X b=%02X %02X %02X %02X r4804=%02X r4805=%02X r4806=%02X r4807=%02X\n",
                  (int)snes_frame_counter, pc, mBefore, xBefore, eBefore, r.ip.DB, r.ip.S, r.ip.A, b[0], b[1], b[2], b[3],
                  rg[0], rg[1], rg[2], rg[3]);
        }
      }

      // 18-19: pending APU time; the cost history.
      if (Lean) {
        // pend_apu with the run's settled facts.
        if (!sa1 || bridge_apu_accumulates(true)) {
          s_apu_pending_master += delta;
          if (s_apu_pending_master >= flushThreshold)
            bridge_apu_flush_or_discard(cpu);
        }
      } else {
        pend_apu(cpu, delta);
      }
      // Only the idle-loop replay reads the cost history, and only runs with idle polls (never lean
      // ones) replay.
      if (!Lean)
        r.cost[(uint32_t)r.step % 64] = {delta, (uint8_t)cycles, cpu->open_bus};

      // 20: progress and WAI.
      if (quiescent)
        quiescent_progress(r, cpu);
    }
    // WAI and STP leave their bytes set (adjacent: one load tests both).
    uint16_t waitStop;
    memcpy(&waitStop, &r.ip.waiting, sizeof waitStop);
    bool waiting = r.ip.waiting != 0;
    if (waitStop && waiting) {
      r.ip.waiting = 0;
      if (owner) {
        s_lle_wai_yield = 1;
        bridge_set_resume(kResumeWai, run_pc(r), r.ip.S);
        result = end_run(r, 1);
        break;
      }
    }

    // STP stops the processor until a reset, but a core lives only as long as its run: the PC
    // stays on the STP so that every later run stops there again, and a slice hands the stop on.
    if (waitStop && r.ip.stopped) {
      r.ip.PC = (uint16_t)pc;
      r.ip.K = (uint8_t)(pc >> 16);
      if (owner) {
        r.ip.stopped = 0;
        s_lle_stp_yield = 1;
        bridge_set_resume(kResumeWai, pc, r.ip.S);
        result = end_run(r, 1);
        break;
      }
      if (!interrupt && s_lle_sched_depth > 0) {
        r.ip.stopped = 0;
        s_lle_stp_yield = 1;
        arm_unwind_to_enclosing(kResumeWai, pc, true, r.ip.S);
        result = end_run(r, 1);
        break;
      }
    }

    // 21-25: only the run's first step and the few kinds of instruction that end, leave or enter
    // code have more to do. The first eight fetches (the entry path, for the reports) come here
    // too, the first step with them.
    if (__builtin_expect(opKind != 0, 0)) {
      if (r.headCount < 8) {
        r.headPc[r.headCount] = pc;
        r.headOp[r.headCount++] = op;
        if (r.headCount == 8)
          headPending = 0;
      }
      if ((opKind & kOpRti) && interrupt) {
        result = end_run(r, 1);
        break;
      }
      if (r.total == 0 && outFirstPc)
        *outFirstPc = run_pc(r);

      // 23: indirect jumps.
      if (opKind & kOpIndirectJump) {
        if (!Lean)
          sync_to_cpu(r);
        if (!has_entry_cached(r, run_pc(r)))
          note_gap(r, pc, run_pc(r), kTier2GotoGap);
      }

      // 24: calls.
      if (opKind & kOpCall) {
        int32_t callResult = 1;
        uint8_t retLen = op == 0x22 ? 4 : 3;
        if (enter_compiled<Lean>(r, pc, op, retLen, resumeStep, &callResult) == kCallEnd) {
          result = callResult;
          break;
        }
      }

      // 25: the return that leaves the run.
      if ((opKind & kOpReturn) && !owner && !interrupt) {
        if (!Lean && r.traced)
          fprintf(stderr, "[ibr] ret  op=$%02X pc=$%06X sp=$%04X (s_enter=$%04X exit=%d)\n", op, pc, r.ip.S, exitS,
                  exitS < r.ip.S);
        if (exitS < r.ip.S) {
          if (outReturnPc)
            *outReturnPc = run_pc(r);
          result = end_run(r, 1);
          break;
        }
      }
      // Only calls and indirect jumps run code of the loop's choice (compiled code, the gap records).
      if (Lean && (opKind & (kOpCall | kOpIndirectJump)))
        settleHeldTests();
    }

    // 26.
    r.step++;
    r.total++;
    if (r.step >= cap) {
      result = step_cap_exit(r);
      break;
    }
  }
  return result;
}

static int32_t run_core(CpuState *cpu, uint32_t pc24, uint16_t exitS, uint32_t *outFirstPc, uint32_t *outReturnPc,
                        int32_t sched, int32_t resumeStep, const uint32_t *stopPcs, int32_t stopCount,
                        int32_t isInterrupt) {
  load_switches();
  // Chosen once per run: the idle polls decide how the quiescence history is hashed, and hooks
  // that look at the CpuState before each instruction need the full path.
  bool savedRomPagesCurrent = s_rom_pages_current;
  s_rom_pages_current = bridge_rom_pages_claim();
  bool savedCoprocessor = s_run_coprocessor;
  s_run_coprocessor = g_snes && g_snes->cart && cart_has_coprocessor(g_snes->cart);
  bool savedSa1 = s_run_sa1;
  s_run_sa1 = g_snes && g_snes->cart && g_snes->cart->type == kCartSa1 && g_snes->cart->sa1;
  bool lean = s_lean_allowed && !s_sw.anyStepSwitch && !g_interp_bridge_pc_hook && s_pre_opcode_hook_count == 0 &&
              s_idle_poll_count == 0;
  int32_t result = lean ? run_core_t<true>(cpu, pc24, exitS, outFirstPc, outReturnPc, sched, resumeStep, stopPcs,
                                           stopCount, isInterrupt)
                        : run_core_t<false>(cpu, pc24, exitS, outFirstPc, outReturnPc, sched, resumeStep, stopPcs,
                                            stopCount, isInterrupt);
  s_rom_pages_current = savedRomPagesCurrent;
  s_run_coprocessor = savedCoprocessor;
  s_run_sa1 = savedSa1;
  return result;
}

// ---- entry points ----

int32_t interp_bridge_run_ex2(CpuState *cpu, uint32_t pc24, uint16_t exitS, uint32_t *outFirstPc,
                              uint32_t *outReturnPc, int32_t sched, uint16_t yieldFlagAddr, uint8_t yieldFlagValue,
                              int32_t resumeStep, const uint32_t *stopPcs, int32_t stopCount, int32_t isInterrupt) {
  int32_t savedDriving = g_interp_apu_driving;
  g_interp_apu_driving = 1;
  uint32_t savedYieldPc = s_sched_yield_pc;
  uint16_t savedFlagAddr = s_sched_yield_flag_addr;
  uint8_t savedFlagValue = s_sched_yield_flag_value;
  if (sched != 0) {
    s_lle_sched_depth++;
    if (sched != -2) {
      s_sched_yield_pc = (uint32_t)sched & 0xFFFFFF;
      s_sched_yield_flag_addr = yieldFlagAddr;
      s_sched_yield_flag_value = yieldFlagValue;
    }
  }
  uint16_t savedExitS = s_interp_owner_exit_s;
  uint8_t savedExitValid = s_interp_owner_exit_valid, savedIsSched = s_interp_owner_is_scheduler;
  s_interp_owner_exit_s = exitS;
  s_interp_owner_exit_valid = 1;
  s_interp_owner_is_scheduler = sched != 0;
  s_interp_bridge_depth++;
  const char *savedName = g_last_recomp_func;
  const char *name = scope_name(pc24 & 0xFFFFFF);
  g_last_recomp_func = name;
  RecompStackPushInterpreter(name);

  int32_t result = run_core(cpu, pc24 & 0xFFFFFF, exitS, outFirstPc, outReturnPc, sched, resumeStep, stopPcs,
                            stopCount, isInterrupt);

  g_interp_wlog_pc24 = 0;
  RecompStackPop();
  s_interp_bridge_depth--;
  g_last_recomp_func = savedName;
  s_interp_owner_exit_s = savedExitS;
  s_interp_owner_exit_valid = savedExitValid;
  s_interp_owner_is_scheduler = savedIsSched;
  s_sched_yield_pc = savedYieldPc;
  s_sched_yield_flag_addr = savedFlagAddr;
  s_sched_yield_flag_value = savedFlagValue;
  if (sched != 0) {
    s_lle_sched_depth--;
    if (s_lle_unwind_active) {
      fprintf(stderr, "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$%06X)\n",
              s_lle_unwind_pc24);
      s_lle_unwind_active = 0;
      s_lle_unwind_owner_depth = 0;
      s_lle_unwind_is_deadline = 0;
      s_lle_next_unwind_is_deadline = 0;
    }
  }
  g_interp_apu_driving = savedDriving;
  return result;
}

int32_t interp_bridge_run_until_quiescent(CpuState *cpu, uint32_t pc24) {
  return interp_bridge_run_ex2(cpu, pc24, cpu->S, nullptr, nullptr, -2, 0, 0, 0, nullptr, 0, 0);
}

int32_t interp_bridge_run_interrupt(CpuState *cpu, uint32_t pc24) {
  machine_hook_dma_note_interrupt(g_snes ? g_snes->inNmi : 0);
  return interp_bridge_run_ex2(cpu, pc24, cpu->S, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 1);
}

int32_t interp_bridge_run(CpuState *cpu, uint32_t pc24) {
  return interp_bridge_run_ex2(cpu, pc24, cpu->S, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0);
}

int32_t interp_bridge_resume_task(CpuState *cpu, uint32_t pc24, uint16_t exitS, const uint32_t *stopPcs,
                                  int32_t stopCount) {
  return interp_bridge_run_ex2(cpu, pc24, exitS, nullptr, nullptr, 0, 0, 0, 1, stopPcs, stopCount, 0);
}

int32_t interp_bridge_run_loop(CpuState *cpu, uint32_t pc24, uint32_t yieldPc, uint16_t flagAddr, uint8_t flagValue) {
  return interp_bridge_run_ex2(cpu, pc24, cpu->S, nullptr, nullptr, (int32_t)(yieldPc & 0xFFFFFF), flagAddr, flagValue,
                               0, nullptr, 0, 0);
}

int32_t interp_bridge_run_scheduler(CpuState *cpu, uint32_t pc24, uint32_t yieldPc, uint16_t flagAddr) {
  return interp_bridge_run_loop(cpu, pc24, yieldPc, flagAddr, 0);
}

void interp_bridge_reset_for_tests(void) {
  s_lle_stp_yield = 0;
  interp_bridge_guest_scope_unwind();
  s_lle_master_deadline = 0;
  s_lle_resume_pc24 = 0;
  s_lle_wai_yield = 0;
  s_lle_quiescent_yield = 0;
  s_scheduler_aot_policy = -1;
  s_apu_pending_master = 0;
  s_interp_bus_timing_active = 0;
  s_interp_bus_cycles = 0;
  s_interp_bus_master = 0;
  interp_bridge_reset_dynamic_cache();
  interp_bridge_clear_idle_polls();
  interp_bridge_set_pre_opcode_hook(0, nullptr);
  g_interp_bridge_pc_hook = nullptr;
  g_interp_bridge_bounce_hook = nullptr;
  s_d9_loop_present = -1;
  s_lean_allowed = true;
  bridge_rings_clear();
}
