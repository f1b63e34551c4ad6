// runtime/tier2_capture.h: the coverage capture of the places where guest code left compiled code
// for the interpreter. It is a developer feature and stays off in this build: every recording call
// answers as the capture does while it is switched off.
#pragma once
#include <cstdint>

enum Tier2SiteKind : uint8_t {
  kTier2IndirectDispatch = 0,
  kTier2IndirectGoto = 1,
  kTier2BankMiss = 2,
  kTier2CallGap = 3,
  kTier2GotoGap = 4,
};
enum Tier2Outcome : uint8_t { kTier2Bail = 0, kTier2Completed = 1, kTier2Observed = 2, kTier2Yielded = 3 };

extern uint32_t g_tier2_capture_active;

typedef const char *Tier2EntryProbe(uint32_t target24, int entryState);
typedef void Tier2CheckpointHook(void);

void tier2_capture_set_default_enabled(bool on);
void tier2_capture_configure(int exposed, int configValue, int launchValue);
bool tier2_capture_enabled(void);
void tier2_capture_set_entry_probe(Tier2EntryProbe *probe);
void tier2_capture_set_checkpoint_hook(Tier2CheckpointHook *hook);
const char *tier2_capture_entry_reason(uint32_t target24, int entryState);
void tier2_capture_set_identity(const char *romSha256, const char *moduleId, const char *programDigest,
                                const char *mapper);
void tier2_capture_set_build_digest(const char *digest);

// -1 when the capture is off.
int32_t tier2_discover(uint32_t site24, uint32_t target24, uint8_t entryState, uint8_t kind, int marker);
void tier2_record(uint32_t site24, uint32_t target24, uint8_t entryState, uint8_t kind, uint8_t outcome);
void ram_routine_note(uint32_t target24, uint32_t site24, uint8_t entryState);
void tier2_capture_instruction(uint32_t pc24, uint8_t entryState, uint8_t e, uint32_t cycles);

void Tier2CoverageTick(void);
void Tier2CoverageReset(void);
void Tier2CoverageWriteDefaultManifest(const char *title);
uint32_t interp_tier_hit_count(void);
