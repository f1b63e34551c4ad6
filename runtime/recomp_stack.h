// runtime/recomp_stack.h: the runtime's mirror of the compiled routines active on the host stack
// (entry S and return frame of each), the tail-call return context, the resolution of returns that
// skip frames, the interrupt-context depth, the per-frame watchdog and the DRAM refresh charge.
#pragma once
#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include "runtime/cpu_state.h"

struct CpuState;

enum { kRecompStackCapacity = 64 };

extern const char *g_recomp_stack[kRecompStackCapacity];
extern uint16_t g_cpu_entry_s[kRecompStackCapacity];
extern int32_t g_recomp_stack_top;
// Pushes refused while the stack was full: each one's pop is a no-op, so the frame below stays.
extern int32_t g_recomp_stack_refused;
extern const char *g_last_recomp_func;
extern jmp_buf g_watchdog_jmp;

// Call stack.
void RecompStackPush(const char *name);
void RecompStackPushInterpreter(const char *name);
const char *RecompStackPop(void);
const char *RecompStackPopYield(void);
void RecompStackDump(void);
void recomp_dump_frame_array(FILE *file, uint16_t markS);
void RecompStackBalDumpStderr(void);
void RecompStackBalDumpJson(FILE *file);
int recomp_snap_lookup(void);
// Inspection of one frame (tests, reports): return frame size, entry-S valid flag, tail flag.
uint8_t recomp_stack_frame_size(int index);
uint8_t recomp_stack_entry_valid(int index);
uint8_t recomp_stack_tail(int index);

// Interrupt context and guest scope.
void cpu_interrupt_context_enter(void);
uint32_t cpu_interrupt_context_leave(void);
bool cpu_interrupt_context_active(void);
void cpu_guest_scope_unwind(void);

// Tail-call return context.
struct CpuTailcallContext {
  uint8_t valid;
  uint16_t entry_s;
  uint8_t frame_size;
};
void cpu_tailcall_inherit_return_context(uint16_t entryS, uint8_t frameSize);
int cpu_take_tailcall_return_context(uint16_t *entryS, uint8_t *frameSize);
void cpu_tailcall_context_save(CpuTailcallContext *record);
void cpu_tailcall_context_restore(const CpuTailcallContext *record);

// Return resolution.
int cpu_resolve_ancestor_skip(uint16_t sBeforePull);
int cpu_resolve_post_return_skip(uint16_t sAfterPull);
int32_t cpu_unresolved_abandon_balanced(CpuState *cpu, uint32_t site24, uint16_t entryS, uint8_t frameSize);
void CpuUnresolvedAbandonDumpJson(FILE *file);

// Watchdog and refresh.
void WatchdogFrameStart(void);
void WatchdogCheck(void);
bool watchdog_tripped(void);
// Replaces the watchdog's millisecond clock (null restores the host's); for tests.
void watchdog_set_clock(uint64_t (*nowMs)(void));
void snes_refresh_charge(void);
// The master clock up to which refresh has been charged. A charge with nothing elapsed since
// changes nothing, which the interpreter's step loop tests inline before calling.
extern uint64_t g_refresh_charged;
// Clocks of the current line already passed without a refresh pause (0..1363).
extern uint64_t g_refresh_phase;
// A move from c to m that stays short of the next refresh pause only carries the phase along, as
// the full charge does (true); everything else (the first charge, time going back, a pause
// reached) goes to the full charge.
__attribute__((always_inline)) inline bool snes_refresh_carry_short(uint64_t m, uint64_t c) {
  if (c != 0 && c < m && m - c + g_refresh_phase <= 1363) {
    g_refresh_phase = m - c + g_refresh_phase;
    g_refresh_charged = m;
    return true;
  }
  return false;
}
inline void snes_refresh_charge_if_elapsed(void) {
  uint64_t m = g_cpu.master_clock, c = g_refresh_charged;
  if (c == m)
    return;
  if (!snes_refresh_carry_short(m, c))
    snes_refresh_charge();
}
// The same charge where the clock has just moved on (after an instruction): the short move is the
// usual case there and is tested first; nothing elapsed still changes nothing.
inline void snes_refresh_charge_after_step(void) {
  uint64_t m = g_cpu.master_clock, c = g_refresh_charged;
  if (__builtin_expect(snes_refresh_carry_short(m, c), 1))
    return;
  if (c != m)
    snes_refresh_charge();
}
void snes_refresh_exempt(void);
void snes_refresh_state_get(uint64_t *phase, uint64_t *chargedUpTo);
void snes_refresh_state_set(uint64_t phase, uint64_t chargedUpTo);

// For tests: empties the stack, the context and the abandon records.
void recomp_stack_reset_for_tests(void);
