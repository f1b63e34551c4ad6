#include "runtime/recomp_stack.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "machine/guest_scope.h"
#include "machine/snes.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/recomp_hw.h"


const char *g_recomp_stack[kRecompStackCapacity];
uint16_t g_cpu_entry_s[kRecompStackCapacity];
static uint8_t s_frame_size[kRecompStackCapacity];
static uint8_t s_entry_valid[kRecompStackCapacity];
static uint8_t s_tail[kRecompStackCapacity];
int32_t g_recomp_stack_top;
int32_t g_recomp_stack_refused;
const char *g_last_recomp_func = "(none)";
jmp_buf g_watchdog_jmp;

static int s_scope_frame = -1;  // frame index that opened the write-log scope, -1 none
// Tail flags of the routines whose push was refused at a full stack, the first refused one at bit
// 0: a refused routine entered by a tail jump unwinds with its caller, as a recorded one does.
// Routines refused past these bits count as entered by a call.
enum { kRefusedTailFlags = 65536 };
static uint64_t s_refused_tail[kRefusedTailFlags / 64];
static CpuTailcallContext s_tail_ctx;
static uint32_t s_interrupt_depth;

enum { kAbandonSites = 256 };
struct UnresolvedAbandonSite {
  uint32_t site;
  uint64_t hits;
  uint32_t first_frame;
  uint32_t last_frame;
  uint8_t last_size;
};
static UnresolvedAbandonSite s_abandon[kAbandonSites];
static int32_t s_abandon_sites;
static uint64_t s_abandon_total, s_abandon_overflow;
static bool s_abandon_legacy_warned;

static int32_t s_watchdog_enabled, s_watchdog_tripped, s_watchdog_calls;
static uint64_t s_watchdog_start_ms;
static uint64_t (*s_watchdog_clock)(void) = platform_now_ms;

uint64_t g_refresh_phase;
uint64_t g_refresh_charged;

// ---- call stack ----

static const char *wlog_func_prefix(void) {
  static const char *prefix;
  if (!prefix) {
    const char *v = platform_getenv("KESTRIX_WLOG_FUNC_PREFIX");
    prefix = v ? v : "vram_payload_handler_M";
  }
  return prefix;
}

static void push(const char *name, uint8_t entryValid) {
  if (g_recomp_stack_top >= kRecompStackCapacity) {
    if (platform_getenv("KESTRIX_STACK_CAP_ABORT")) {
      fprintf(stderr, "\n[recomp-stack-cap] next=%s depth=%d\n", name ? name : "(null)", g_recomp_stack_top);
      RecompStackDump();
      abort();
    }
    // The frame is not recorded; its routine still pops once when it ends, and that pop must
    // not take the caller's frame: count it so that the matching pop does nothing.
    if (g_recomp_stack_refused < kRefusedTailFlags)
      s_refused_tail[g_recomp_stack_refused / 64] &= ~(1ull << (g_recomp_stack_refused % 64));
    g_recomp_stack_refused++;
    g_last_recomp_func = name;
    return;
  }
  int index = g_recomp_stack_top;
  g_recomp_stack[index] = name;
  g_recomp_stack_top++;
  if (s_scope_frame < 0 && name && wlog_scope_available()) {
    const char *prefix = wlog_func_prefix();
    if (!strncmp(name, prefix, strlen(prefix))) {
      wlog_scope_enter(name);
      s_scope_frame = index;
    }
  }
  uint8_t hrv = g_cpu.host_return_valid;
  s_frame_size[index] = (hrv == 2 || hrv == 3) ? hrv : 0;
  g_cpu_entry_s[index] = g_cpu.S;
  s_entry_valid[index] = entryValid;
  s_tail[index] = 0;
  g_last_recomp_func = name;
}

void RecompStackPush(const char *name) { push(name, 1); }
void RecompStackPushInterpreter(const char *name) { push(name, 0); }

const char *RecompStackPop(void) {
  if (g_recomp_stack_refused > 0) {
    g_recomp_stack_refused--;
    g_last_recomp_func = g_recomp_stack_top > 0 ? g_recomp_stack[g_recomp_stack_top - 1] : "(none)";
    return g_last_recomp_func;
  }
  if (g_recomp_stack_top <= 0) {
    g_last_recomp_func = "(none)";
    return g_last_recomp_func;
  }
  if (s_scope_frame == g_recomp_stack_top - 1) {
    wlog_scope_exit();
    s_scope_frame = -1;
  }
  g_recomp_stack_top--;
  g_last_recomp_func = g_recomp_stack_top > 0 ? g_recomp_stack[g_recomp_stack_top - 1] : "(none)";
  return g_last_recomp_func;
}

const char *RecompStackPopYield(void) { return RecompStackPop(); }

void RecompStackDump(void) {
  fprintf(stderr, "Recomp call stack (%d deep):\n", g_recomp_stack_top);
  for (int i = 0; i < g_recomp_stack_top && i < kRecompStackCapacity; i++)
    fprintf(stderr, "  [%d] %s\n", i, g_recomp_stack[g_recomp_stack_top - 1 - i]);
}

void recomp_dump_frame_array(FILE *file, uint16_t markS) {
  for (int i = 0; i < g_recomp_stack_top; i++) {
    int idx = g_recomp_stack_top - 1 - i;
    const char *name = g_recomp_stack[idx];
    fprintf(file, "    [%2d] entry_s=$%04X hrv=%u %s%s%s%s\n", i, g_cpu_entry_s[idx], s_frame_size[idx],
            name ? name : "?", s_tail[idx] ? " (tail)" : "", i == 0 ? "   <- innermost" : "",
            (markS != 0 && markS == g_cpu_entry_s[idx]) ? "   <== MATCH" : "");
  }
  fflush(file);
}

void RecompStackBalDumpStderr(void) {
  fprintf(stderr, "=== stack-balance auditor: disabled ===\n");
  fflush(stderr);
}

void RecompStackBalDumpJson(FILE *file) {
  fputs("  \"stack_balance\": [],\n", file);
  fputs("  \"stack_balance_disabled\": true,\n", file);
}

int recomp_snap_lookup(void) { return 0; }

uint8_t recomp_stack_frame_size(int index) {
  return index >= 0 && index < kRecompStackCapacity ? s_frame_size[index] : 0;
}
uint8_t recomp_stack_entry_valid(int index) {
  return index >= 0 && index < kRecompStackCapacity ? s_entry_valid[index] : 0;
}
uint8_t recomp_stack_tail(int index) {
  return index >= 0 && index < kRecompStackCapacity ? s_tail[index] : 0;
}

// ---- interrupt context, guest scope ----

void cpu_interrupt_context_enter(void) { s_interrupt_depth++; }
uint32_t cpu_interrupt_context_leave(void) {
  if (s_interrupt_depth)
    s_interrupt_depth--;
  return s_interrupt_depth;
}
bool cpu_interrupt_context_active(void) { return s_interrupt_depth != 0; }

void cpu_guest_scope_unwind(void) {
  s_tail_ctx.valid = 0;
  g_recomp_stack_top = 0;
  g_recomp_stack_refused = 0;
  s_scope_frame = -1;
  s_interrupt_depth = 0;
}

// ---- tail-call context ----

void cpu_tailcall_inherit_return_context(uint16_t entryS, uint8_t frameSize) {
  s_tail_ctx.valid = 1;
  s_tail_ctx.entry_s = entryS;
  s_tail_ctx.frame_size = frameSize;
}

int cpu_take_tailcall_return_context(uint16_t *entryS, uint8_t *frameSize) {
  int top = g_recomp_stack_top - 1;
  // While pushes are refused the innermost routine has no frame: the top frame is a caller's.
  bool haveTop = top >= 0 && top < kRecompStackCapacity && g_recomp_stack_refused == 0;
  if (entryS) {
    if (!s_tail_ctx.valid)
      return 0;
    *entryS = s_tail_ctx.entry_s;
    if (frameSize)
      *frameSize = s_tail_ctx.frame_size;
    s_tail_ctx.valid = 0;
    int refused = g_recomp_stack_refused - 1;
    if (haveTop)
      s_tail[top] = 1;
    else if (refused >= 0 && refused < kRefusedTailFlags)
      s_refused_tail[refused / 64] |= 1ull << (refused % 64);
    return 1;
  }
  // The yield path: the innermost frame's entry S no longer means anything (a refused routine
  // recorded none).
  if (haveTop)
    s_entry_valid[top] = 0;
  if (!s_tail_ctx.valid)
    return 0;
  if (frameSize)
    *frameSize = s_tail_ctx.frame_size;
  s_tail_ctx.valid = 0;
  return 1;
}

void cpu_tailcall_context_save(CpuTailcallContext *record) {
  if (record)
    *record = s_tail_ctx;
}
void cpu_tailcall_context_restore(const CpuTailcallContext *record) {
  if (record)
    s_tail_ctx = *record;
}

// ---- return resolution ----

// Frames between the found ancestor and the innermost that were entered by a normal call each
// unwind one level; tail-called frames ride along with their caller.
// The frames a return unwinds. Frames past a full stack are not recorded but still unwind, one
// each unless entered by a tail jump: the returning routine is then one of them, and the frames
// searched include the top one.
static int frames_in_flight(void) { return g_recomp_stack_top + g_recomp_stack_refused; }
static bool frame_tail(int i) {
  if (i < g_recomp_stack_top)
    return s_tail[i];
  int refused = i - g_recomp_stack_top;
  return refused < kRefusedTailFlags && (s_refused_tail[refused / 64] >> (refused % 64) & 1);
}
static int skip_from(int n) {
  int skip = 1;
  for (int i = n + 2; i <= frames_in_flight() - 1; i++)
    if (!frame_tail(i))
      skip++;
  return skip;
}

struct TrapSettings {
  bool loaded;
  char items[16][64];
  int count;
  bool haveRange;
  int first, last;
};
static TrapSettings s_trap;

static void load_trap(void) {
  if (s_trap.loaded)
    return;
  s_trap.loaded = true;
  const char *v = platform_getenv("KESTRIX_TRAP_ANCESTOR");
  if (v) {
    const char *p = v;
    while (*p && s_trap.count < 16) {
      const char *end = strchr(p, ',');
      size_t len = end ? (size_t)(end - p) : strlen(p);
      if (len) {
        size_t n = len < 63 ? len : 63;
        memcpy(s_trap.items[s_trap.count], p, n);
        s_trap.items[s_trap.count][n] = 0;
        s_trap.count++;
      }
      if (!end)
        break;
      p = end + 1;
    }
  }
  const char *r = platform_getenv("KESTRIX_TRAP_ANCESTOR_FRAMES");
  if (r && sscanf(r, "%d-%d", &s_trap.first, &s_trap.last) == 2)
    s_trap.haveRange = true;
}

static void ancestor_trap(uint16_t s, int result) {
  load_trap();
  if (!s_trap.count)
    return;
  int frame = (int)snes_frame_counter;
  if (s_trap.haveRange && (frame < s_trap.first || frame > s_trap.last))
    return;
  for (int i = 0; i < g_recomp_stack_top; i++) {
    const char *name = g_recomp_stack[i];
    if (!name)
      continue;
    for (int k = 0; k < s_trap.count; k++) {
      if (strstr(name, s_trap.items[k])) {
        fprintf(stderr, "[trap-anc] f%d ret_s=$%04X top=%d -> skip=%d\n", frame, s, g_recomp_stack_top, result);
        recomp_dump_frame_array(stderr, s);
        return;
      }
    }
  }
}

int cpu_resolve_ancestor_skip(uint16_t s) {
  int result = -1;
  if (frames_in_flight() >= 2 && g_recomp_stack_top <= kRecompStackCapacity) {
    for (int n = std::min(frames_in_flight() - 2, g_recomp_stack_top - 1); n >= 0; n--) {
      if (s_entry_valid[n] && g_cpu_entry_s[n] == s) {
        result = skip_from(n);
        break;
      }
    }
  }
  ancestor_trap(s, result);
  return result;
}

int cpu_resolve_post_return_skip(uint16_t s) {
  if (frames_in_flight() < 2 || g_recomp_stack_top > kRecompStackCapacity)
    return -1;
  for (int n = std::min(frames_in_flight() - 2, g_recomp_stack_top - 1); n >= 0; n--)
    if (s_entry_valid[n] && (uint16_t)(g_cpu_entry_s[n] + s_frame_size[n]) == s)
      return skip_from(n);
  return -1;
}

int32_t cpu_unresolved_abandon_balanced(CpuState *cpu, uint32_t site24, uint16_t entryS, uint8_t frameSize) {
  if (frameSize == 1) {
    if (!s_abandon_legacy_warned) {
      s_abandon_legacy_warned = true;
      fprintf(stderr,
              "[abandon_balanced] LEGACY hrv==1 seen at $%06X (S=$%04X entry_s=$%04X) — a "
              "host_return_valid setter still writes boolean 1; frame size unknown, restoring entry "
              "baseline only\n",
              site24, cpu->S, entryS);
    }
    frameSize = 0;
  }
  uint16_t newS = (uint16_t)(entryS + frameSize);
  s_abandon_total++;
  UnresolvedAbandonSite *rec = nullptr;
  for (int i = 0; i < s_abandon_sites; i++)
    if (s_abandon[i].site == site24)
      rec = &s_abandon[i];
  if (!rec && s_abandon_sites < kAbandonSites) {
    rec = &s_abandon[s_abandon_sites++];
    rec->site = site24;
    rec->hits = 0;
    rec->first_frame = snes_frame_counter;
    fprintf(stderr,
            "[unresolved-abandon] first hit site=$%06X frame=%d entry_s=$%04X hrv=%u (handler side "
            "effects SKIPPED — authorize this dispatch)\n",
            site24, (int)snes_frame_counter, entryS, frameSize);
  }
  if (rec) {
    rec->hits++;
    rec->last_frame = snes_frame_counter;
    rec->last_size = frameSize;
  } else {
    s_abandon_overflow++;
  }
  cpu->S = newS;
  return 0;
}

void CpuUnresolvedAbandonDumpJson(FILE *file) {
  fprintf(file, "  \"unresolved_abandons\": {\n    \"total_hits\": %llu,\n    \"distinct_sites\": %d,\n    \"overflowed_hits\": %llu,\n    \"sites\": [",
          (unsigned long long)s_abandon_total, s_abandon_sites, (unsigned long long)s_abandon_overflow);
  for (int i = 0; i < s_abandon_sites; i++) {
    const UnresolvedAbandonSite &r = s_abandon[i];
    fprintf(file, "%s\n      {\"site\": \"0x%06X\", \"hits\": %llu, \"first_frame\": %d, \"last_frame\": %d, \"last_hrv\": %u}",
            i ? "," : "", r.site, (unsigned long long)r.hits, (int)r.first_frame, (int)r.last_frame, r.last_size);
  }
  fputs("\n    ]\n  },\n", file);
}

// ---- watchdog ----

void watchdog_set_clock(uint64_t (*nowMs)(void)) { s_watchdog_clock = nowMs ? nowMs : platform_now_ms; }

void WatchdogFrameStart(void) {
  s_watchdog_start_ms = s_watchdog_clock();
  s_tail_ctx.valid = 0;
  s_watchdog_enabled = 1;
  s_watchdog_tripped = 0;
  s_watchdog_calls = 0;
  g_recomp_stack_top = 0;
  g_recomp_stack_refused = 0;
  s_scope_frame = -1;
  s_interrupt_depth = 0;
}

bool watchdog_tripped(void) { return s_watchdog_tripped != 0; }

void WatchdogCheck(void) {
  RtlGuestScopeCheckpoint();
  if (RtlGuestScopeActive())
    return;
  snes_refresh_charge();
  if (snes_frame_counter == 0 || !s_watchdog_enabled)
    return;
  if (++s_watchdog_calls < 10000)
    return;
  s_watchdog_calls = 0;
  double elapsed = (double)(s_watchdog_clock() - s_watchdog_start_ms) / 1000.0;
  if (elapsed <= 5.0)
    return;
  uint8_t mode = g_cpu.ram ? g_cpu.ram[0x100] : 0;
  // The count of the period that just ended, which is what brought the check here.
  fprintf(stderr,
          "\n=== WATCHDOG: Frame %d exceeded %.1fs ===\nGame mode: %d | WatchdogCheck calls: %d\nCall "
          "stack (most recent first):\n",
          (int)snes_frame_counter, elapsed, mode, 10000);
  if (g_recomp_stack_top > 0) {
    for (int i = 0; i < g_recomp_stack_top; i++)
      fprintf(stderr, "  [%d] %s\n", i, g_recomp_stack[g_recomp_stack_top - 1 - i]);
  } else {
    fprintf(stderr, "  (empty — last was %s)\n", g_last_recomp_func);
  }
  fputc('\n', stderr);
  RecompStackBalDumpStderr();
  fflush(stderr);
  s_watchdog_tripped = 1;
  s_watchdog_enabled = 0;
  // Every compiled frame and interpreter run of the frame is left behind by the jump; put the
  // bridge and the call stack back at rest so that the next frame starts clean.
  interp_bridge_watchdog_reset();
  cpu_guest_scope_unwind();
  longjmp(g_watchdog_jmp, 1);
}

// ---- DRAM refresh ----

void snes_refresh_charge(void) {
  uint64_t m = g_cpu.master_clock;
  uint64_t c = g_refresh_charged;
  if (c == m)
    return;  // nothing elapsed since the last charge: phase and charge point stay as they are
  // Not set yet, or time went back (a rollback): nothing is charged, and the accounting point
  // moves to the present either way.
  uint64_t d = (c == 0 || c > m) ? 0 : m - c + g_refresh_phase;
  if (c == 0 || c > m) {
  } else if (d > 5588307u) {
    g_refresh_phase = 0;
  } else if (d <= 1363) {
    g_refresh_phase = d;
  } else {
    g_refresh_phase = d % 1364;
    g_cpu.master_clock += 40 * (d / 1364);
  }
  g_refresh_charged = g_cpu.master_clock;
}

void snes_refresh_exempt(void) { g_refresh_charged = g_cpu.master_clock; }

void snes_refresh_state_get(uint64_t *phase, uint64_t *chargedUpTo) {
  if (phase)
    *phase = g_refresh_phase;
  if (chargedUpTo)
    *chargedUpTo = g_refresh_charged;
}

void snes_refresh_state_set(uint64_t phase, uint64_t chargedUpTo) {
  g_refresh_phase = phase;
  g_refresh_charged = chargedUpTo;
}

void recomp_stack_reset_for_tests(void) {
  g_recomp_stack_top = 0;
  g_recomp_stack_refused = 0;
  s_scope_frame = -1;
  s_tail_ctx = CpuTailcallContext{};
  s_interrupt_depth = 0;
  g_last_recomp_func = "(none)";
  s_watchdog_enabled = s_watchdog_tripped = s_watchdog_calls = 0;
  g_refresh_phase = g_refresh_charged = 0;
}
