// runtime/interp_bridge.h: the bridge between the 65816 interpreter and compiled routines. It runs
// guest code on the interpreter against the shared CpuState, enters compiled code at interpreted
// calls, gives compiled code its fall-backs into the interpreter, stops compiled code at the frame
// slice's deadline, and keeps the diagnostic rings and the rollback residue of all that.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

struct CpuState;

enum : int32_t { kInterpYield = 0x40000000 };

// ---- runs (results: 0 step cap, 1 ended otherwise, N + 2 a non-local return of N) ----
int32_t interp_bridge_run_until_quiescent(CpuState *cpu, uint32_t pc24);
int32_t interp_bridge_run_interrupt(CpuState *cpu, uint32_t pc24);
int32_t interp_bridge_run_ex2(CpuState *cpu, uint32_t pc24, uint16_t exitS, uint32_t *outFirstPc,
                              uint32_t *outReturnPc, int32_t sched, uint16_t yieldFlagAddr,
                              uint8_t yieldFlagValue, int32_t resumeStep, const uint32_t *stopPcs,
                              int32_t stopCount, int32_t isInterrupt);
int32_t interp_bridge_run(CpuState *cpu, uint32_t pc24);
int32_t interp_bridge_resume_task(CpuState *cpu, uint32_t pc24, uint16_t exitS, const uint32_t *stopPcs,
                                  int32_t stopCount);
int32_t interp_bridge_run_loop(CpuState *cpu, uint32_t pc24, uint32_t yieldPc, uint16_t flagAddr,
                               uint8_t flagValue);
int32_t interp_bridge_run_scheduler(CpuState *cpu, uint32_t pc24, uint32_t yieldPc, uint16_t flagAddr);

extern uint64_t g_interp_bridge_steps;
extern uint64_t g_interp_bridge_bounces;
typedef void InterpBridgePcHook(uint32_t pc24, uint8_t m, uint8_t x);
extern InterpBridgePcHook *g_interp_bridge_pc_hook;
extern InterpBridgePcHook *g_interp_bridge_bounce_hook;
extern uint32_t g_interp_wlog_pc24;

// ---- bus callbacks and APU batching ----
uint8_t bridge_bus_read(void *cpu, uint32_t address24);
void bridge_bus_write(void *cpu, uint32_t address24, uint8_t value);
bool bridge_bus_read_word(void *cpu, uint32_t lowAddress24, uint32_t highAddress24, uint16_t *out);
bool bridge_bus_write_word(void *cpu, uint32_t lowAddress24, uint32_t highAddress24, uint16_t value,
                           bool reversed);
void bridge_apu_flush(CpuState *cpu);
extern uint64_t g_interp_bridge_write_epoch;

typedef void InterpPreOpcodeHook(CpuState *cpu, uint32_t pc24);
int interp_bridge_set_idle_poll(uint32_t pc24);
void interp_bridge_clear_idle_polls(void);
int interp_bridge_add_pre_opcode_hook(uint32_t pc24, InterpPreOpcodeHook *fn);
void interp_bridge_set_pre_opcode_hook(uint32_t pc24, InterpPreOpcodeHook *fn);
void interp_bridge_pre_opcode_redirect(uint32_t pc24);
int interp816_opcode_hook(void);
int interp_bridge_reset_dynamic_cache(void);

// ---- fall-back entries of compiled code ----
int32_t interp_tier_dispatch(CpuState *cpu, uint32_t target24);
int32_t interp_tier_run_call_frame(CpuState *cpu, uint32_t target24, uint32_t site24, uint8_t frameSize,
                                   uint32_t *outReturnPc);
int32_t interp_tier_run_call(CpuState *cpu, uint32_t target24, uint32_t site24);
int32_t interp_tier_dispatch_rewritten_return(CpuState *cpu, uint32_t target24, uint32_t site24);
int32_t interp_tier_dispatch_popped_return(CpuState *cpu, uint32_t target24, uint32_t site24, uint16_t sRestore);
int32_t interp_tier_dispatch_tail(CpuState *cpu, uint32_t target24, uint32_t site24, uint16_t exitS,
                                  uint8_t frameSize);
int32_t interp_tier_dispatch_tail_ex(CpuState *cpu, uint32_t target24, uint32_t site24, uint16_t exitS,
                                     uint8_t frameSize, int kind);
int32_t interp_tier_dispatch_balanced(CpuState *cpu, uint32_t target24, uint32_t site24, uint16_t exitS,
                                      uint8_t frameSize, int kind);
int32_t interp_tier_dispatch_interrupt(CpuState *cpu, uint32_t target24);
int32_t interp_tier_dispatch_bank_miss(CpuState *cpu, uint32_t site24, uint16_t exitS, uint8_t frameSize);

// ---- deadline, yield and owner questions ----
void interp_bridge_set_master_deadline(uint64_t deadline);
int interp_bridge_lle_master_deadline_reached(CpuState *cpu);
int32_t interp_bridge_lle_yield_unwind(CpuState *cpu, uint32_t resumePc24);
int interp_bridge_in_lle_scheduler(void);
int interp_bridge_has_direct_paired_bounce(void);
int interp_bridge_return_targets_owner(uint16_t sBefore, uint16_t sAfter);
uint32_t interp_bridge_lle_resume_pc(void);
void interp_bridge_set_lle_resume_pc(uint32_t pc24);
int interp_bridge_lle_took_wai(void);
int interp_bridge_lle_took_quiescent(void);
// The last slice ended on STP (the processor stays stopped until a reset); cleared when read.
int interp_bridge_lle_took_stp(void);
void interp_bridge_set_lle_bounce_exclusions(const uint32_t *list, int count);
int interp_bridge_set_scheduler_aot_policy(int policy);
int rtl_aot_node_denied(uint32_t pc24);

// ---- guest scope ----
int interp_bridge_guest_scope_idle(void);
void interp_bridge_guest_scope_unwind(void);
// After the watchdog abandoned a frame: the guest-scope reset plus the slice's deadline, the
// instruction's bus timing and the interpreter's hold on the APU.
void interp_bridge_watchdog_reset(void);

// ---- rings ----
struct InterpResumeRecord {
  uint32_t old_pc24;
  uint32_t new_pc24;
  int32_t frame;
  uint16_t s;
  uint8_t site;
  uint8_t kind;
  uint8_t bridge_depth;
  uint8_t sched_depth;
};
struct InterpEdgeRecord {
  uint32_t from_pc24;
  uint32_t to_pc24;
  int32_t first_frame;
  int32_t last_frame;
  uint32_t count;
  uint16_t s;
  uint8_t kind;
  uint8_t opcode;
};
struct InterpStepRecord {
  uint32_t pc24;
  int32_t frame;
  uint16_t s;
  uint8_t opcode;
  uint8_t zero;
};
enum ResumeSite : uint8_t {
  kResumeIrqPending, kResumeDeadline, kResumeD9Irq, kResumeD9Deadline, kResumeQuiescent,
  kResumeStablePoll, kResumeJoypadWait, kResumeNestedHandoff, kResumeYieldFlag, kResumeWai,
  kResumeDeadlineUnwind, kResumeYieldUnwind, kResumeYieldPrimitive, kResumeStepCap, kResumeExternal,
  kResumeRollback,
};
enum ResumeKind : uint8_t { kResumeSet, kResumeUnwindArm, kResumeUnwindConsume, kResumeRestore };
enum EdgeKind : uint8_t {
  kEdgeBranch = 1, kEdgeJump, kEdgeCall, kEdgeReturn, kEdgeVector, kEdgeExternal, kEdgeAotCall, kEdgeEntry,
};

uint64_t interp_bridge_resume_total(void);
uint32_t interp_bridge_resume_capacity(void);
int interp_bridge_resume_get(uint64_t index, InterpResumeRecord *out);
const char *interp_bridge_resume_site_name(int index);
const char *interp_bridge_resume_kind_name(int index);
uint64_t interp_bridge_edge_total(void);
uint32_t interp_bridge_edge_capacity(void);
int interp_bridge_edge_get(uint64_t index, InterpEdgeRecord *out);
const char *interp_bridge_edge_kind_name(int index);
uint64_t interp_bridge_step_total(void);
void interp_bridge_dump_resume_ring(int count, FILE *stream);
void interp_bridge_dump_recent_edges(int count, FILE *stream);
void interp_bridge_dump_recent_steps(int count, FILE *stream);
void interp_bridge_dump_recent(int count, FILE *stream);
void itrace_install_dump_hook(void);

// ---- rollback residue ("SRBI", 584 bytes) ----
enum { kInterpBridgeRbStateSize = 584 };
uint32_t interp_bridge_rb_state_size(void);
void interp_bridge_rb_state_save(uint8_t *record);
void interp_bridge_rb_state_load(const uint8_t *record);
// False when loading the record would set values no running bridge holds (APU time owed beyond
// sixteen frames); a record without the "SRBI" magic, which loading ignores, passes.
bool interp_bridge_rb_state_sane(const uint8_t *record);

// For tests: every bridge static back to its start, the rings emptied.
void interp_bridge_reset_for_tests(void);
// For tests: 0 makes every run take the full step loop, which brings the CpuState up to date
// before each instruction; 1 (the default) lets runs without step switches or hooks take the lean
// one. Both must give the same guest results.
void interp_bridge_set_lean_path_allowed(int allowed);
