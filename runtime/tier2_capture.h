// runtime/tier2_capture.h: the coverage capture of the places where guest code left compiled code
// for the interpreter, so that the recompiler can be pointed at the missing routines. A developer
// feature: off unless the title's default, the configuration, the command line or the environment
// turns it on. When on it writes a journal of JSON lines and a manifest (one JSON document replaced
// atomically) under $KESTRIX_COVERAGE_DIR, or the user's data directory, "kestrix-coverage/<title>".
#pragma once
#include <cstdint>
#include <cstdio>

enum Tier2SiteKind : uint8_t {
  kTier2IndirectDispatch = 0,
  kTier2IndirectGoto = 1,
  kTier2BankMiss = 2,
  kTier2CallGap = 3,
  kTier2GotoGap = 4,
};
enum Tier2Outcome : uint8_t { kTier2Bail = 0, kTier2Completed = 1, kTier2Observed = 2, kTier2Yielded = 3 };

struct Tier2Discovery {
  uint32_t site_pc24;
  uint32_t target_pc24;
  uint8_t entry_state;  // m*2 + x + 4*e at the fall-back
  uint8_t site_kind;
  uint64_t completed_hits;
  uint64_t observed_hits;
  uint64_t yielded_hits;
  uint64_t pending_hits;
  uint64_t sequence;
  uint32_t flags;  // journaled: bit 0 entered, bit 1 bail, bit 2 completed, bit 3 observed, bit 4 yielded
  const char *fallback_reason;
  uint64_t bail_hits;
  int32_t first_frame, last_frame;
};

enum { kTier2RamRoutineBytes = 512, kTier2RamRoutineMax = 64 };
struct Tier2RamRoutine {
  uint32_t entry_pc24;
  uint32_t first_caller;
  uint8_t entry_state;
  bool nondeterministic;
  uint16_t length;  // 0: not measured
  uint32_t hash;    // FNV-1a 32 of the bytes
  uint64_t hits;
  int32_t first_frame;
  uint8_t bytes[kTier2RamRoutineBytes];
};

struct InterpExecutionShare {
  int32_t frame;
  uint64_t interp_insns, interp_cycles, cpu_cycles, master_cycles;
  double interp_cycle_pct, aot_cycle_pct;
};

extern uint32_t g_tier2_capture_active;
extern Tier2Discovery *g_tier2_cov;
extern int32_t g_tier2_cov_capacity, g_tier2_cov_count;
extern int32_t *g_tier2_lookup;
extern uint64_t g_tier2_cov_overflow, g_tier2_journal_failures;
extern Tier2RamRoutine g_ram_routines[kTier2RamRoutineMax];
extern int32_t g_ram_routine_count;
extern uint64_t g_ram_routine_overflow;

typedef const char *Tier2EntryProbe(uint32_t target24, int entryState);
typedef void Tier2CheckpointHook(void);

// Settings; each re-decides. Values -1 mean unset, else 0 or 1.
void tier2_capture_set_default_enabled(bool on);
void tier2_capture_configure(int exposed, int configValue, int launchValue);
void tier2_capture_set_selection(bool on);
bool tier2_capture_enabled(void);
bool tier2_capture_exposed(void);
const char *tier2_capture_setting_source(void);
bool tier2_capture_has_identity(void);
uint64_t tier2_capture_next_sequence(void);
uint64_t tier2_capture_dropped_costs(void);
int32_t tier2_capture_journal_failed(void);
void tier2_capture_set_entry_probe(Tier2EntryProbe *probe);
void tier2_capture_set_checkpoint_hook(Tier2CheckpointHook *hook);
const char *tier2_capture_entry_reason(uint32_t target24, int entryState);
void tier2_capture_set_identity(const char *romSha256, const char *moduleId, const char *programDigest,
                                const char *mapper);
void tier2_capture_set_build_digest(const char *digest);
// Settle the paths for the current identity and return them (empty when they could not be made).
const char *tier2_capture_manifest_path(const char *title);
const char *tier2_capture_journal_path(const char *title);

// Recording. -1 when the capture is off or the entry cannot be stored; marker -1 = a fall-back
// is being entered.
int32_t tier2_discover(uint32_t site24, uint32_t target24, uint8_t entryState, uint8_t kind, int marker);
void tier2_record(uint32_t site24, uint32_t target24, uint8_t entryState, uint8_t kind, uint8_t outcome);
void ram_routine_note(uint32_t target24, uint32_t site24, uint8_t entryState);
// processor 0 the main CPU, 1 the SA-1.
void tier2_capture_cpu_instruction(uint8_t processor, uint32_t pc24, uint8_t entryState, uint8_t e,
                                   uint32_t cycles);
void tier2_capture_instruction(uint32_t pc24, uint8_t entryState, uint8_t e, uint32_t cycles);

// Writing.
FILE *tier2_capture_journal(const char *title);
void tier2_capture_flush(void);
void tier2_capture_close(void);
void tier2_capture_write_header(FILE *stream, const char *title, bool discovery);
void Tier2CoverageTick(void);
void Tier2CoverageWriteManifest(const char *path, const char *title);
void Tier2CoverageWriteDefaultManifest(const char *title);
void Tier2CoverageReset(void);
// 1 when the move over the final path succeeded.
int tier2_capture_replace(const char *tempPath, const char *finalPath);
void tier2_capture_write_costs(FILE *stream);
int tier2_capture_write_cost_checkpoint(const char *title);
int tier2_capture_append_discovery(const char *title, uint32_t site24, uint32_t target24, const char *entryMx,
                                   const char *siteKind, int state, int frame);

// Reports.
void InterpExecutionShareDumpJson(FILE *stream);
void Tier2CoverageDumpJson(FILE *stream);
void InterpExecutionShareGet(InterpExecutionShare *out);
uint32_t interp_tier_hit_count(void);
void interp_tier2_stats(int32_t *count, uint64_t *completedTotal, uint64_t *bailTotal);

// For tests: makes the next atomic replaces fail while set.
void tier2_capture_fail_replace_for_test(bool fail);
// For tests: the wall clock in seconds that the periodic tick reads (null: the real one).
void tier2_capture_set_clock_for_test(int64_t (*seconds)(void));
