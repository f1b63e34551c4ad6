// Compiled code's fall-backs into the interpreter, the deadline and yield protocol, the questions
// compiled code asks about the interpreter run that entered it, the diagnostic rings and the
// bridge's rollback residue.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/apu_timeline.h"
#include "machine/snes.h"
#include "platform/env.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/recomp_hw.h"
#include "runtime/recomp_stack.h"
#include "runtime/tier2_capture.h"

// Count of nested bridge runs. Zero is one of the conditions for an idle guest scope, and the
// nested hand-off in scheduler_checks needs at least 2.
int32_t s_interp_bridge_depth;
// Positive while a scheduler run is active. interp_bridge_in_lle_scheduler reports this, and the
// deadline only fires while it is above zero.
int32_t s_lle_sched_depth;
// Exit S of the owning run. It is read only when s_interp_owner_exit_valid is set, and it is
// compared as a signed 16-bit difference so that stack wrap-around still orders correctly.
uint16_t s_interp_owner_exit_s;
uint8_t s_interp_owner_exit_valid;
// When set, any return that passes the entry-S test counts as reaching the owner, and rewritten
// returns never interpret.
uint8_t s_interp_owner_is_scheduler;
// Scheduler yield PC. Zero and 0xFFFFFFFE both turn off the nested checks in scheduler_checks,
// which compare only the low 23 bits.
uint32_t s_sched_yield_pc;
// Bank-0 address of the byte that scheduler_checks reads with cpu_read8 and compares against
// s_sched_yield_flag_value.
uint16_t s_sched_yield_flag_addr;
uint8_t s_sched_yield_flag_value;
// Above zero, an interpreter run owns the compiled frames. In that state tail dispatches, and
// rewritten returns that fail the owner test, arm an unwind instead of running.
int32_t s_interp_bounce_owner_depth;
// Index in the recomp stack of the owner's base frame, or -1 when there is none.
int32_t s_interp_bounce_recomp_base = -1;

// Zero means no deadline. Every deadline check here and in the quiescence code tests for zero
// before comparing the master clock.
uint64_t s_lle_master_deadline;
// Written only through bridge_set_resume or a rollback load, so every change also leaves a record
// in the resume ring.
uint32_t s_lle_resume_pc24;
uint8_t s_lle_unwind_active;
uint32_t s_lle_unwind_pc24;
int32_t s_lle_unwind_owner_depth;
// Copied from s_lle_next_unwind_is_deadline when an unwind is armed; the next flag is then
// cleared, so each deadline firing marks only one unwind.
uint8_t s_lle_unwind_is_deadline;
uint8_t s_lle_next_unwind_is_deadline;
// These three flags are read-and-clear through the interp_bridge_lle_took_* getters.
uint8_t s_lle_wai_yield;
uint8_t s_lle_quiescent_yield;
uint8_t s_lle_stp_yield;
// -1 means no policy set; any other value is normalised to 0 or 1 by the setter.
int32_t s_scheduler_aot_policy = -1;
uint32_t s_tier_hits;

// Up to 16 addresses that are forced to be interpreted. They are compared on their low 23 bits, so
// $80xxxx and $00xxxx match.
static uint32_t s_lle_bounce_exclusions[16];
static int s_lle_bounce_exclusion_count;

// ---- rings ----

enum { kResumeRing = 1024 };
// Ring of resume-PC changes. g_resume_ring_n counts every write ever made, and record n lives in
// slot n % 1024.
static InterpResumeRecord g_resume_ring[kResumeRing];
static uint64_t g_resume_ring_n;
InterpEdgeRecord g_interp_edges[kEdgeRing];
uint64_t g_interp_edges_n;
// Absolute index of the edge record touched last, whether it was merged or new.
uint64_t g_interp_edges_hint;
InterpStepRecord g_itrace_recent[kStepRing];
uint64_t g_itrace_recent_n;

static const char *const k_resume_site_names[16] = {
    "irq_pending", "deadline", "d9_irq", "d9_deadline", "quiescent", "stable_poll",
    "joypad_wait", "nested_handoff", "yield_flag", "wai", "deadline_unwind", "yield_unwind",
    "yield_primitive", "step_cap", "external", "rollback"};
static const char *const k_resume_kind_names[4] = {"set", "unwind_arm", "unwind_consume", "restore"};
static const char *const k_edge_kind_names[9] = {"?", "branch", "jump", "call", "return",
                                                  "vector", "external", "aot_call", "entry"};

// Slot and counter advance before the fields are filled. Both depths are truncated to 8 bits.
void bridge_resume_record(uint8_t site, uint8_t kind, uint32_t oldPc, uint32_t newPc, uint16_t s) {
  InterpResumeRecord &r = g_resume_ring[g_resume_ring_n % kResumeRing];
  g_resume_ring_n++;
  r.old_pc24 = oldPc & 0xFFFFFF;
  r.new_pc24 = newPc & 0xFFFFFF;
  r.frame = (int32_t)snes_frame_counter;
  r.s = s;
  r.site = site;
  r.kind = kind;
  r.bridge_depth = (uint8_t)s_interp_bridge_depth;
  r.sched_depth = (uint8_t)s_lle_sched_depth;
}

// The old resume PC is logged before it is overwritten, so each record holds the transition old ->
// new.
void bridge_set_resume(uint8_t site, uint32_t pc24, uint16_t s) {
  bridge_resume_record(site, kResumeSet, s_lle_resume_pc24, pc24, s);
  s_lle_resume_pc24 = pc24 & 0xFFFFFF;
}

// Merges repeats: if one of the up to 8 newest records has the same from, to and kind, its count
// and last_frame grow instead of a new record being added. A loop branch taken 100 times in a row
// therefore leaves one record with count 100. A merged record keeps the opcode and S of its first
// taking.
void bridge_edge_record_slow(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t s) {
  int32_t frame = (int32_t)snes_frame_counter;
  uint64_t look = std::min<uint64_t>(g_interp_edges_n, 8);
  // The two addresses lead the record: one 64-bit compare tests both.
  static_assert(offsetof(InterpEdgeRecord, to_pc24) == offsetof(InterpEdgeRecord, from_pc24) + 4);
  // from fills the low word and to the high word. On a little-endian host this equals the 8 bytes
  // starting at from_pc24.
  const uint64_t ends = (uint64_t)from | (uint64_t)to << 32;
  for (uint64_t k = 1; k <= look; k++) {
    InterpEdgeRecord &e = g_interp_edges[(g_interp_edges_n - k) % kEdgeRing];
    uint64_t recorded;
    memcpy(&recorded, &e.from_pc24, 8);
    if (recorded == ends && e.kind == kind) {
      e.count++;
      e.last_frame = frame;
      g_interp_edges_hint = g_interp_edges_n - k;
      return;
    }
  }
  g_interp_edges_hint = g_interp_edges_n;
  // New records start with first_frame and last_frame both set to the current frame and a count of
  // 1.
  g_interp_edges[g_interp_edges_n % kEdgeRing] = {from, to, frame, frame, 1, s, kind, opcode};
  g_interp_edges_n++;
}

// Only the counters are reset. Old slots stay in memory but can no longer be reached, because the
// getters require index < total.
void bridge_rings_clear(void) {
  g_resume_ring_n = 0;
  g_interp_edges_n = 0;
  g_interp_edges_hint = 0;
  g_itrace_recent_n = 0;
}

uint64_t interp_bridge_resume_total(void) { return g_resume_ring_n; }
uint32_t interp_bridge_resume_capacity(void) { return kResumeRing; }
// The index counts from the start of recording. Only the newest 1024 are kept: with 1500 writes,
// indexes 476..1499 succeed and the rest return 0.
int interp_bridge_resume_get(uint64_t index, InterpResumeRecord *out) {
  if (!out || index >= g_resume_ring_n || g_resume_ring_n - index > kResumeRing)
    return 0;
  *out = g_resume_ring[index % kResumeRing];
  return 1;
}
// Site numbers outside 0..15 come back as "?".
const char *interp_bridge_resume_site_name(int index) {
  return index >= 0 && index < 16 ? k_resume_site_names[index] : "?";
}
const char *interp_bridge_resume_kind_name(int index) {
  return index >= 0 && index < 4 ? k_resume_kind_names[index] : "?";
}
uint64_t interp_bridge_edge_total(void) { return g_interp_edges_n; }
uint32_t interp_bridge_edge_capacity(void) { return kEdgeRing; }
int interp_bridge_edge_get(uint64_t index, InterpEdgeRecord *out) {
  if (!out || index >= g_interp_edges_n || g_interp_edges_n - index > kEdgeRing)
    return 0;
  *out = g_interp_edges[index % kEdgeRing];
  return 1;
}
// Kind 0 is left out on purpose, so it comes back as "?" just like out-of-range kinds.
const char *interp_bridge_edge_kind_name(int index) {
  return index >= 1 && index <= 8 ? k_edge_kind_names[index] : "?";
}
uint64_t interp_bridge_step_total(void) { return g_itrace_recent_n; }

// Caps the count at what the ring still holds, and narrows it further when a positive count fits.
// With total 3000, capacity 1024 and count 50 it gives 50; count 2000 or count 0 gives 1024.
static uint64_t dump_count(uint64_t total, uint64_t capacity, int count) {
  uint64_t n = std::min(total, capacity);
  if (count > 0 && (uint64_t)count <= n)
    n = (uint64_t)count;
  return n;
}

void interp_bridge_dump_resume_ring(int count, FILE *stream) {
  if (!stream)
    stream = stderr;
  uint64_t n = dump_count(g_resume_ring_n, kResumeRing, count);
  fprintf(stream, "[interp_resume] last %d resume-PC writes (of %llu total):\n", (int)n,
          (unsigned long long)g_resume_ring_n);
  // Walks from the oldest retained record to the newest, using absolute indexes.
  for (uint64_t i = g_resume_ring_n - n; i < g_resume_ring_n; i++) {
    const InterpResumeRecord &r = g_resume_ring[i % kResumeRing];
    fprintf(stream, "  f%-6d %-15s %-14s $%06X -> $%06X sp=%04X depth=%d sched=%d\n", r.frame,
            interp_bridge_resume_site_name(r.site), interp_bridge_resume_kind_name(r.kind), r.old_pc24,
            r.new_pc24, r.s, r.bridge_depth, r.sched_depth);
  }
}

void interp_bridge_dump_recent_edges(int count, FILE *stream) {
  if (!stream)
    stream = stderr;
  uint64_t n = dump_count(g_interp_edges_n, kEdgeRing, count);
  fprintf(stream, "[interp_edges] last %d control transfers (of %llu recorded):\n", (int)n,
          (unsigned long long)g_interp_edges_n);
  for (uint64_t i = g_interp_edges_n - n; i < g_interp_edges_n; i++) {
    const InterpEdgeRecord &e = g_interp_edges[i % kEdgeRing];
    fprintf(stream, "  f%-6d..%-6d %-8s $%06X -> $%06X op=%02X sp=%04X x%u\n", e.first_frame, e.last_frame,
            interp_bridge_edge_kind_name(e.kind), e.from_pc24, e.to_pc24, e.opcode, e.s, e.count);
  }
}

void interp_bridge_dump_recent_steps(int count, FILE *stream) {
  if (!stream)
    stream = stderr;
  uint64_t n = dump_count(g_itrace_recent_n, kStepRing, count);
  fprintf(stream, "[interp_recent] last %d interp steps (of %llu total):\n", (int)n,
          (unsigned long long)g_itrace_recent_n);
  for (uint64_t i = g_itrace_recent_n - n; i < g_itrace_recent_n; i++) {
    const InterpStepRecord &r = g_itrace_recent[i % kStepRing];
    fprintf(stream, "  f%-6d $%06X op=%02X sp=%04X\n", r.frame, r.pc24, r.opcode, r.s);
  }
}

// Steps use the requested count and edges a quarter of it, except that counts below 4 are used as
// they are. The resume ring always uses 64 or what it holds: count 200 dumps 200 steps and 50
// edges.
void interp_bridge_dump_recent(int count, FILE *stream) {
  interp_bridge_dump_recent_steps(count, stream);
  interp_bridge_dump_recent_edges(count < 4 ? count : count / 4, stream);
  interp_bridge_dump_resume_ring(64, stream);
}

InterpRecentDumpHook *g_interp_recent_dump_hook;
void itrace_install_dump_hook(void) { g_interp_recent_dump_hook = interp_bridge_dump_recent; }
// Runs at program load, before main, so the hook is in place before any dump can be requested.
__attribute__((constructor)) static void install_dump_hook_at_start(void) { itrace_install_dump_hook(); }

// ---- the interpreter target file and exclusions ----

static uint32_t *s_interp_file_targets;
static int s_interp_file_count;
static bool s_interp_file_loaded;

// Loads once, even when it fails. It reads one hexadecimal address per line from the file named in
// an environment variable, masks each to 24 bits, and sorts the list for binary search. An empty
// or missing file leaves the list empty.
static void load_target_file(void) {
  if (s_interp_file_loaded)
    return;
  s_interp_file_loaded = true;
  const char *path = getenv("KESTRIX_LLE_INTERP_TARGET_FILE");
  if (!path || !*path)
    return;
  FILE *f = fopen(path, "r");
  if (!f)
    return;
  int cap = 256, n = 0;
  uint32_t *list = (uint32_t *)malloc(sizeof(uint32_t) * cap);
  char line[64];
  while (list && fgets(line, sizeof(line), f)) {
    size_t len = strlen(line);
    bool complete = len && line[len - 1] == '\n';
    char *end;
    unsigned long v = strtoul(line, &end, 16);
    // The first character must be a hex digit, so lines with leading blanks or signs are skipped.
    // A "0x" prefix still parses, because it starts with '0' and strtoul accepts it in base 16.
    bool isNumber = end != line && isxdigit((unsigned char)line[0]);
    // The number is parsed from the first 63 characters before the rest of the line is skipped, so
    // a long line still yields its address. A last line with no newline just meets EOF here.
    if (!complete) {  // the rest of an over-long line is not a line of its own
      int ch;
      while ((ch = fgetc(f)) != EOF && ch != '\n') {
      }
    }
    if (!isNumber)
      continue;
    if (n == cap) {
      uint32_t *grown = (uint32_t *)realloc(list, sizeof(uint32_t) * cap * 2);
      // If growing fails, reading stops and the addresses gathered so far are kept.
      if (!grown)
        break;
      list = grown;
      cap *= 2;
    }
    list[n++] = (uint32_t)v & 0xFFFFFF;
  }
  fclose(f);
  if (!list || n == 0) {
    free(list);
    return;
  }
  // file_has_target relies on this order for std::binary_search.
  std::sort(list, list + n);
  s_interp_file_targets = list;
  s_interp_file_count = n;
}

// Matches the full 24 bits, unlike the single target and the exclusions, which ignore bit 23.
static bool file_has_target(uint32_t target24) {
  return s_interp_file_count && std::binary_search(s_interp_file_targets, s_interp_file_targets + s_interp_file_count,
                                                   target24 & 0xFFFFFF);
}

// The single-target variable and the file are read on the first call only. A target is forced when
// it matches the single target or an exclusion on its low 23 bits, or the file list on all 24
// bits.
bool bridge_target_forced_interpreted(uint32_t target24) {
  static bool read;
  static int64_t single = -1;
  if (!read) {
    read = true;
    const char *v = getenv("KESTRIX_LLE_INTERP_TARGET");
    if (v && *v)
      single = (int64_t)(strtoul(v, nullptr, 16) & 0xFFFFFF);
    load_target_file();
  }
  uint32_t t23 = target24 & 0x7FFFFF;
  if (single >= 0 && ((uint32_t)single & 0x7FFFFF) == t23)
    return true;
  for (int i = 0; i < s_lle_bounce_exclusion_count; i++)
    if ((s_lle_bounce_exclusions[i] & 0x7FFFFF) == t23)
      return true;
  return file_has_target(target24);
}

// Consults only the file list, not the single target or the exclusions. It loads the file itself,
// because it may be called before bridge_target_forced_interpreted.
int rtl_aot_node_denied(uint32_t pc24) {
  load_target_file();
  return file_has_target(pc24) ? 1 : 0;
}

// Replaces the whole list. Negative counts give an empty list and counts above 16 keep the first
// 16, so list must hold at least that many entries.
void interp_bridge_set_lle_bounce_exclusions(const uint32_t *list, int count) {
  int n = count < 0 ? 0 : std::min(count, 16);
  for (int i = 0; i < n; i++)
    s_lle_bounce_exclusions[i] = list[i] & 0xFFFFFF;
  s_lle_bounce_exclusion_count = n;
}

// Negative values become -1, other nonzero values become 1: 5 gives 1 and 0 stays 0.
int interp_bridge_set_scheduler_aot_policy(int policy) {
  s_scheduler_aot_policy = policy < 0 ? -1 : (policy ? 1 : 0);
  return s_scheduler_aot_policy;
}

// ---- deadline, yield, owner questions ----

void interp_bridge_set_master_deadline(uint64_t deadline) { s_lle_master_deadline = deadline; }

// Returns 1 only when a deadline is set, the master clock has reached it, and both the scheduler
// depth and the bounce-owner depth are positive. In that case the next armed unwind is marked as
// deadline-caused. Diagnostic output is capped at 8 suppressed and 4 fired lines.
int interp_bridge_lle_master_deadline_reached(CpuState *cpu) {
  static int diag = -1;
  static int suppressedLines, firedLines;
  if (!cpu || !s_lle_master_deadline || cpu->master_clock < s_lle_master_deadline)
    return 0;
  if (diag < 0)
    diag = getenv("KESTRIX_DEADLINE_DIAG") != nullptr;
  if (s_lle_sched_depth <= 0 || s_interp_bounce_owner_depth <= 0) {
    if (diag && suppressedLines < 8) {
      suppressedLines++;
      fprintf(stderr,
              "[deadline_diag] past deadline but suppressed: sched_depth=%d bounce_owner_depth=%d "
              "master=%llu deadline=%llu\n",
              s_lle_sched_depth, s_interp_bounce_owner_depth, (unsigned long long)cpu->master_clock,
              (unsigned long long)s_lle_master_deadline);
    }
    return 0;
  }
  s_lle_next_unwind_is_deadline = 1;
  if (diag && firedLines < 4) {
    firedLines++;
    fprintf(stderr,
            "[deadline_diag] FIRED master=%llu deadline=%llu sched=%d bounce=%d S=%04X X=%04X Y=%04X "
            "DB=%02X D=%04X PB=%02X m=%u x=%u\n",
            (unsigned long long)cpu->master_clock, (unsigned long long)s_lle_master_deadline,
            s_lle_sched_depth, s_interp_bounce_owner_depth, cpu->S, cpu->X, cpu->Y, cpu->DB, cpu->D,
            cpu->PB, cpu->m, cpu->x);
  }
  return 1;
}

int32_t interp_bridge_lle_yield_unwind(CpuState *cpu, uint32_t resumePc24) {
  static bool read;
  // The default empty range (lo 1 > hi 0) traps nothing. A value that is not in "lo-hi" hex form
  // resets to this empty range.
  static unsigned long lo = 1, hi = 0;
  if (!read) {
    read = true;
    const char *v = getenv("KESTRIX_TRAP_YIELD");
    if (v && sscanf(v, "%lx-%lx", &lo, &hi) != 2) {
      lo = 1;
      hi = 0;
    }
  }
  uint32_t pc = resumePc24 & 0xFFFFFF;
  if (pc >= lo && pc <= hi) {
    fprintf(stderr, "[trap-yield] f%d resume=$%06X S=$%04X func=%s deadline=%d depth=%d\n",
            (int)snes_frame_counter, pc, cpu ? cpu->S : 0, g_last_recomp_func ? g_last_recomp_func : "?",
            s_lle_next_unwind_is_deadline, s_interp_bounce_owner_depth);
    fflush(stderr);
  }
  cpu_take_tailcall_return_context(nullptr, nullptr);
  // The record shows the PC of the unwind this one replaces, or 0 if none was armed.
  uint32_t old = s_lle_unwind_active ? s_lle_unwind_pc24 : 0;
  s_lle_unwind_pc24 = pc;
  s_lle_unwind_active = 1;
  // Snapshots the owner depth, so the unwind is tied to the owner that was current when it was
  // armed.
  s_lle_unwind_owner_depth = s_interp_bounce_owner_depth;
  s_lle_unwind_is_deadline = s_lle_next_unwind_is_deadline;
  s_lle_next_unwind_is_deadline = 0;
  bridge_resume_record(kResumeYieldPrimitive, kResumeUnwindArm, old, pc, cpu ? cpu->S : 0);
  return kInterpYield;
}

int interp_bridge_in_lle_scheduler(void) { return s_lle_sched_depth > 0; }

// Without an owner it returns 0. Without a valid base, or with no frames above it, it returns 1.
// Otherwise it returns 1 only when every frame above the base, up to the stack capacity, entered
// with the base's S.
int interp_bridge_has_direct_paired_bounce(void) {
  if (s_interp_bounce_owner_depth <= 0)
    return 0;
  int base = s_interp_bounce_recomp_base, top = g_recomp_stack_top;
  if (base < 0 || base + 1 >= top)
    return 1;
  for (int i = base + 1; i < top && i < kRecompStackCapacity; i++)
    if (g_cpu_entry_s[i] != g_cpu_entry_s[base])
      return 0;
  return 1;
}

// Needs an owner, an in-range base and a valid exit S. sBefore must lie above the base's entry S
// as a signed 16-bit difference. With entry S $1F00, sBefore $1F02 passes; then exit S $1F05 with
// sAfter $1F05 gives a difference of 0 and returns 1.
int interp_bridge_return_targets_owner(uint16_t sBefore, uint16_t sAfter) {
  int base = s_interp_bounce_recomp_base, top = g_recomp_stack_top;
  if (s_interp_bounce_owner_depth <= 0 || base < 0 || !s_interp_owner_exit_valid || base >= top ||
      base >= kRecompStackCapacity)
    return 0;
  if ((int16_t)(sBefore - g_cpu_entry_s[base]) <= 0)
    return 0;
  return s_interp_owner_is_scheduler || (int16_t)(sAfter - s_interp_owner_exit_s) <= 0;
}

uint32_t interp_bridge_lle_resume_pc(void) { return s_lle_resume_pc24; }
// External writes record the live CPU's S alongside the new PC.
void interp_bridge_set_lle_resume_pc(uint32_t pc24) { bridge_set_resume(kResumeExternal, pc24, g_cpu.S); }

int interp_bridge_lle_took_wai(void) {
  int v = s_lle_wai_yield;
  s_lle_wai_yield = 0;
  return v;
}
int interp_bridge_lle_took_stp(void) {
  int v = s_lle_stp_yield;
  s_lle_stp_yield = 0;
  return v;
}
int interp_bridge_lle_took_quiescent(void) {
  int v = s_lle_quiescent_yield;
  s_lle_quiescent_yield = 0;
  return v;
}

// ---- guest scope ----

int interp_bridge_guest_scope_idle(void) {
  // Idle means no bridge or scheduler nesting, no owner and no armed unwind.
  return !s_interp_bridge_depth && !s_lle_sched_depth && s_interp_bounce_owner_depth <= 0 && !s_lle_unwind_active;
}

// Clears every nesting, owner, scheduler-yield and unwind field, but leaves the deadline, the
// epochs and the resume PC untouched. interp_bridge_watchdog_reset also clears the deadline and
// bus timing.
void interp_bridge_guest_scope_unwind(void) {
  s_rom_pages_current = false;  // no run is active any more
  s_lle_sched_depth = 0;
  s_interp_bridge_depth = 0;
  s_interp_bounce_owner_depth = 0;
  s_interp_bounce_recomp_base = -1;
  s_interp_owner_exit_s = 0;
  s_interp_owner_exit_valid = 0;
  s_interp_owner_is_scheduler = 0;
  s_sched_yield_pc = 0;
  s_sched_yield_flag_addr = 0;
  s_sched_yield_flag_value = 0;
  s_lle_unwind_active = 0;
  s_lle_unwind_pc24 = 0;
  s_lle_unwind_owner_depth = 0;
  s_lle_unwind_is_deadline = 0;
  s_lle_next_unwind_is_deadline = 0;
  g_interp_wlog_pc24 = 0;
}

void interp_bridge_watchdog_reset(void) {
  interp_bridge_guest_scope_unwind();
  s_lle_master_deadline = 0;
  s_interp_bus_timing_active = 0;
  s_interp_bus_cycles = 0;
  s_interp_bus_master = 0;
  s_idle_poll_now = 0;
  g_interp_apu_driving = 0;
}

// ---- fall-back entries ----

static uint8_t entry_state(const CpuState *cpu) {
  // Packs x into bit 0, m into bit 1 and e into bit 2: m=1, x=1, e=0 gives 3.
  return (uint8_t)(((cpu->m & 1) << 1) | (cpu->x & 1) | ((cpu->e & 1) << 2));
}

// Runs the target as a plain interpreter run and records the outcome. Returns the run's result.
static int32_t fallback_run(CpuState *cpu, uint32_t site, uint32_t target, uint8_t kind, uint16_t exitS,
                            uint32_t *outFirstPc, uint32_t *outReturnPc, uint32_t recordSite,
                            uint32_t *recordTarget) {
  // Taken before the run, since the run changes the flags that are being recorded.
  uint8_t state = entry_state(cpu);
  int32_t r = interp_bridge_run_ex2(cpu, target, exitS, outFirstPc, outReturnPc, 0, 0, 0, 0, nullptr, 0, 0);
  // The outcome is yielded if the run armed an unwind or took a WAI yield, completed on a nonzero
  // result, and bail on zero.
  uint8_t outcome = (s_lle_unwind_active || s_lle_wai_yield) ? kTier2Yielded
                                                             : (r != 0 ? kTier2Completed : kTier2Bail);
  tier2_record(recordSite, recordTarget ? *recordTarget : target, state, kind, outcome);
  (void)site;
  return r;
}

// An armed unwind takes priority over everything. Results of 2 or more pass through less 2, so 5
// gives 3. Results 0 and 1 both give `completed`.
static int32_t common_result(int32_t r, int32_t completed) {
  if (s_lle_unwind_active)
    return kInterpYield;
  if (r >= 2)
    return r - 2;
  return completed;
}

int32_t interp_tier_dispatch(CpuState *cpu, uint32_t target24) {
  target24 &= 0xFFFFFF;
  s_tier_hits++;
  tier2_discover(target24, target24, entry_state(cpu), kTier2IndirectDispatch, -1);
  int32_t r = fallback_run(cpu, target24, target24, kTier2IndirectDispatch, cpu->S, nullptr, nullptr, target24, nullptr);
  return common_result(r, 0);
}

// On a bail the frame is dropped by setting S to entry S plus frameSize. When the run completes
// with S elsewhere, the post-return skip is returned, at least 1. With entry S $1FF0 and frame 2
// the expected S is $1FF2.
int32_t interp_tier_run_call_frame(CpuState *cpu, uint32_t target24, uint32_t site24, uint8_t frameSize,
                                   uint32_t *outReturnPc) {
  target24 &= 0xFFFFFF;
  s_tier_hits++;
  uint16_t sAtEntry = cpu->S;
  tier2_discover(site24, target24, entry_state(cpu), kTier2IndirectDispatch, -1);
  int32_t r = fallback_run(cpu, site24, target24, kTier2IndirectDispatch, sAtEntry, nullptr, outReturnPc, site24, nullptr);
  if (s_lle_unwind_active)
    return kInterpYield;
  if (r >= 2)
    return r - 2;
  if (r == 0) {
    cpu->S = (uint16_t)(sAtEntry + frameSize);
    return 0;
  }
  if (cpu->S != (uint16_t)(sAtEntry + frameSize)) {
    int skip = cpu_resolve_post_return_skip(cpu->S);
    return skip < 1 ? 1 : skip;
  }
  return 0;
}

int32_t interp_tier_run_call(CpuState *cpu, uint32_t target24, uint32_t site24) {
  // A frame size of 2 matches a two-byte return address.
  return interp_tier_run_call_frame(cpu, target24, site24, 2, nullptr);
}

int32_t interp_tier_dispatch_popped_return(CpuState *cpu, uint32_t target24, uint32_t site24, uint16_t sRestore) {
  target24 &= 0xFFFFFF;
  s_tier_hits++;
  tier2_discover(site24, target24, entry_state(cpu), kTier2IndirectDispatch, -1);
  int32_t r = fallback_run(cpu, site24, target24, kTier2IndirectDispatch, cpu->S, nullptr, nullptr, site24, nullptr);
  // Only a bail with no armed unwind restores S to sRestore. Every other case takes the common
  // mapping.
  if (!s_lle_unwind_active && r == 0) {
    cpu->S = sRestore;
    return 0;
  }
  return common_result(r, 0);
}

// The owner test of a rewritten return: true when the return should be interpreted, false when it
// should yield to the interpreter run that owns the compiled frames.
static bool rewritten_return_interprets(const CpuState *cpu) {
  // Interprets when the frames above the base entered with differing S. Otherwise it interprets
  // only with a nonzero base, a valid exit S, a non-scheduler owner and S above the owner's exit
  // S. With no base it yields.
  int base = s_interp_bounce_recomp_base, top = g_recomp_stack_top;
  if (base < 0)
    return false;
  if (base + 1 < top) {
    for (int i = base; i < top && i < kRecompStackCapacity; i++)
      if (g_cpu_entry_s[i] != g_cpu_entry_s[base])
        return true;
  }
  return base != 0 && s_interp_owner_exit_valid && !s_interp_owner_is_scheduler &&
         (int16_t)(cpu->S - s_interp_owner_exit_s) > 0;
}

int32_t interp_tier_dispatch_rewritten_return(CpuState *cpu, uint32_t target24, uint32_t site24) {
  target24 &= 0xFFFFFF;
  // With an owner that the test hands the return to, nothing runs: an unwind to the target is
  // armed and the tier-hit count is left alone.
  if (s_interp_bounce_owner_depth > 0 && !rewritten_return_interprets(cpu))
    return interp_bridge_lle_yield_unwind(cpu, target24);
  s_tier_hits++;
  uint16_t kept = cpu->S;
  tier2_discover(site24, target24, entry_state(cpu), kTier2IndirectDispatch, -1);
  int32_t r = fallback_run(cpu, site24, target24, kTier2IndirectDispatch, kept, nullptr, nullptr, site24, nullptr);
  if (s_lle_unwind_active)
    return kInterpYield;
  if (r >= 2)
    return r - 2;
  if (r == 0) {
    cpu->S = kept;
    return 0;
  }
  // Unlike the balanced dispatch, a completed run always reports a skip of at least 1, even when S
  // is where it was.
  int skip = cpu_resolve_post_return_skip(cpu->S);
  return skip < 1 ? 1 : skip;
}

int32_t interp_tier_dispatch_balanced(CpuState *cpu, uint32_t target24, uint32_t site24, uint16_t exitS,
                                      uint8_t frameSize, int kind) {
  // The scoped target is read once; it is a built-in address unless the environment variable names
  // another.
  static bool read;
  static uint32_t wlogTarget = 0xBB8CB5;
  if (!read) {
    read = true;
    const char *v = getenv("KESTRIX_WLOG_INTERP_TARGET");
    if (v && *v)
      wlogTarget = (uint32_t)strtoul(v, nullptr, 16) & 0xFFFFFF;
  }
  target24 &= 0xFFFFFF;
  s_tier_hits++;
  uint32_t firstPc = 0;
  uint32_t recordSite = site24, recordTarget = target24;
  // Only plain dispatches are reported to discovery before the run. For other kinds the real
  // destination is known only afterwards, through firstPc.
  if (kind == 0)
    tier2_discover(site24, target24, entry_state(cpu), kTier2IndirectDispatch, -1);
  bool scoped = target24 == wlogTarget;
  // The scope brackets only the interpreter run, not the recording that follows.
  if (scoped)
    wlog_scope_enter("interp:scoped_target");
  uint8_t state = entry_state(cpu);
  int32_t r = interp_bridge_run_ex2(cpu, target24, exitS, &firstPc, nullptr, 0, 0, 0, 0, nullptr, 0, 0);
  if (scoped)
    wlog_scope_exit();
  if (kind != 0) {
    // The run started at the indirect jump itself: its destination is what was missing.
    recordSite = target24;
    recordTarget = firstPc;
  }
  uint8_t outcome = (s_lle_unwind_active || s_lle_wai_yield) ? kTier2Yielded
                                                             : (r != 0 ? kTier2Completed : kTier2Bail);
  tier2_record(recordSite, recordTarget, state, (uint8_t)(kind ? kind : kTier2IndirectDispatch), outcome);
  if (s_lle_unwind_active)
    return kInterpYield;
  if (r >= 2)
    return r - 2;
  // A bail here abandons the balanced frame, using the jump itself as the site when the kind is
  // nonzero.
  if (r == 0)
    return cpu_unresolved_abandon_balanced(cpu, kind ? target24 : site24, exitS, frameSize);
  if (cpu->S != (uint16_t)(exitS + frameSize)) {
    int skip = cpu_resolve_post_return_skip(cpu->S);
    // A completed run with S off exitS + frameSize returns the resolved skip, never below 0.
    return skip > 0 ? skip : 0;
  }
  return 0;
}

int32_t interp_tier_dispatch_bank_miss(CpuState *cpu, uint32_t site24, uint16_t exitS, uint8_t frameSize) {
  site24 &= 0xFFFFFF;
  s_tier_hits++;
  // A bank miss has no separate target, so the site serves as both site and target.
  tier2_discover(site24, site24, entry_state(cpu), kTier2BankMiss, -1);
  int32_t r = fallback_run(cpu, site24, site24, kTier2BankMiss, exitS, nullptr, nullptr, site24, nullptr);
  if (s_lle_unwind_active)
    return kInterpYield;
  if (r >= 2)
    return r - 2;
  if (r == 0)
    return cpu_unresolved_abandon_balanced(cpu, site24, exitS, frameSize);
  return 0;
}

int32_t interp_tier_dispatch_interrupt(CpuState *cpu, uint32_t target24) {
  target24 &= 0xFFFFFF;
  s_tier_hits++;
  tier2_discover(target24, target24, entry_state(cpu), kTier2IndirectDispatch, -1);
  // The run sits inside an enter/leave pair of the interrupt context, and the leave comes before
  // recording so it is reached on every path.
  cpu_interrupt_context_enter();
  uint8_t state = entry_state(cpu);
  int32_t r = interp_bridge_run_ex2(cpu, target24, cpu->S, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 1);
  cpu_interrupt_context_leave();
  uint8_t outcome = (s_lle_unwind_active || s_lle_wai_yield) ? kTier2Yielded
                                                             : (r != 0 ? kTier2Completed : kTier2Bail);
  tier2_record(target24, target24, state, kTier2IndirectDispatch, outcome);
  // Here a result of 2 or more takes priority over an armed unwind, which is the reverse of the
  // order in the other dispatches.
  if (r >= 2)
    return r - 2;
  return s_lle_unwind_active ? kInterpYield : 0;
}

int32_t interp_tier_dispatch_tail_ex(CpuState *cpu, uint32_t target24, uint32_t site24, uint16_t exitS,
                                     uint8_t frameSize, int kind) {
  // The checks run in a fixed order. With an owner the unwind happens first, even inside an
  // interrupt context. A zero frame inside an interrupt context goes to the interrupt path.
  // Everything else is balanced.
  if (s_interp_bounce_owner_depth > 0)
    return interp_bridge_lle_yield_unwind(cpu, target24);
  if (cpu_interrupt_context_active() && frameSize == 0)
    return interp_tier_dispatch_interrupt(cpu, target24);
  return interp_tier_dispatch_balanced(cpu, target24, site24, exitS, frameSize, kind);
}

int32_t interp_tier_dispatch_tail(CpuState *cpu, uint32_t target24, uint32_t site24, uint16_t exitS,
                                  uint8_t frameSize) {
  return interp_tier_dispatch_tail_ex(cpu, target24, site24, exitS, frameSize, 0);
}

uint32_t interp_tier_hit_count(void) { return s_tier_hits; }

// ---- rollback residue ----

static void put64(uint8_t *p, uint64_t v) { memcpy(p, &v, 8); }
// memcpy allows unaligned offsets and stores in host byte order, so a record only loads back on a
// host with the same byte order.
static void put32(uint8_t *p, uint32_t v) { memcpy(p, &v, 4); }
static uint64_t get64(const uint8_t *p) { uint64_t v; memcpy(&v, p, 8); return v; }
static uint32_t get32(const uint8_t *p) { uint32_t v; memcpy(&v, p, 4); return v; }

uint32_t interp_bridge_rb_state_size(void) { return kInterpBridgeRbStateSize; }

// Layout: tag at 0 and zero at 4..7, fields from 8 to 71, then 64 dynamic-value entries of 8 bytes
// from 72 (a 4-byte address, value, valid, 2 zero bytes), ending at 584. The record size must
// cover that.
void interp_bridge_rb_state_save(uint8_t *rec) {
  if (!rec)
    return;
  memset(rec, 0, kInterpBridgeRbStateSize);
  put32(rec + 0, 0x49425253u);
  put64(rec + 8, s_apu_pending_master);
  put64(rec + 16, g_interp_bridge_write_epoch);
  put64(rec + 24, s_interp_continuous_read_epoch);
  put64(rec + 32, s_interp_dynamic_progress_epoch);
  put64(rec + 40, s_interp_bus_master);
  put32(rec + 48, s_interp_bus_cycles);
  put32(rec + 52, (uint32_t)s_interp_bus_timing_active);
  put32(rec + 56, s_lle_resume_pc24);
  put32(rec + 60, s_lle_wai_yield);
  put64(rec + 64, s_lle_master_deadline);
  for (int i = 0; i < 64; i++) {
    uint8_t *e = rec + 72 + i * 8;
    put32(e, s_bridge_dynamic_values[i].address);
    e[4] = s_bridge_dynamic_values[i].value;
    e[5] = s_bridge_dynamic_values[i].valid;
  }
}

// A null record is rejected. A record without the tag passes, because load ignores it. A tagged
// record passes only when the APU debt is at most 5,717,888 master clocks.
bool interp_bridge_rb_state_sane(const uint8_t *rec) {
  if (!rec)
    return false;
  if (get32(rec) != 0x49425253u)
    return true;  // not a record of ours: loading it changes nothing
  // The master clocks still owed to the APU are run at the next flush; a running bridge never owes
  // more than a slice's. Sixteen frames' worth (357,368 each) bounds what a damaged record costs.
  return get64(rec + 8) <= 16ull * 357368u;
}

void interp_bridge_rb_state_load(const uint8_t *rec) {
  if (!rec || get32(rec) != 0x49425253u)
    return;
  s_apu_pending_master = get64(rec + 8);
  g_interp_bridge_write_epoch = get64(rec + 16);
  s_interp_continuous_read_epoch = get64(rec + 24);
  s_interp_dynamic_progress_epoch = get64(rec + 32);
  s_interp_bus_master = get64(rec + 40);
  s_interp_bus_cycles = get32(rec + 48);
  s_interp_bus_timing_active = (int32_t)get32(rec + 52);
  // The WAI flag is stored in four bytes but only the low byte is kept.
  s_lle_wai_yield = (uint8_t)get32(rec + 60);
  s_lle_master_deadline = get64(rec + 64);
  for (int i = 0; i < 64; i++) {
    const uint8_t *e = rec + 72 + i * 8;
    s_bridge_dynamic_values[i].address = get32(e);
    s_bridge_dynamic_values[i].value = e[4];
    s_bridge_dynamic_values[i].valid = e[5];
  }
  // Restored last, and only logged when it changes, so the resume ring shows the value the
  // rollback replaced. S is recorded as 0 because the record holds none.
  uint32_t saved = get32(rec + 56);
  if (saved != s_lle_resume_pc24)
    bridge_resume_record(kResumeRollback, kResumeRestore, s_lle_resume_pc24, saved, 0);
  s_lle_resume_pc24 = saved;
}
