#include "runtime/tier2_capture.h"

#include <cstddef>

uint32_t g_tier2_capture_active;

static Tier2EntryProbe *s_entry_probe;
static Tier2CheckpointHook *s_checkpoint_hook;

void tier2_capture_set_default_enabled(bool) {}
void tier2_capture_configure(int, int, int) {}
bool tier2_capture_enabled(void) { return g_tier2_capture_active != 0; }
void tier2_capture_set_entry_probe(Tier2EntryProbe *probe) { s_entry_probe = probe; }
void tier2_capture_set_checkpoint_hook(Tier2CheckpointHook *hook) { s_checkpoint_hook = hook; }

const char *tier2_capture_entry_reason(uint32_t target24, int entryState) {
  return s_entry_probe ? s_entry_probe(target24, entryState) : "exact_entry_unavailable";
}

void tier2_capture_set_identity(const char *, const char *, const char *, const char *) {}
void tier2_capture_set_build_digest(const char *) {}

int32_t tier2_discover(uint32_t, uint32_t, uint8_t, uint8_t, int) { return -1; }
void tier2_record(uint32_t, uint32_t, uint8_t, uint8_t, uint8_t) {}
void ram_routine_note(uint32_t, uint32_t, uint8_t) {}
void tier2_capture_instruction(uint32_t, uint8_t, uint8_t, uint32_t) {}

void Tier2CoverageTick(void) {}
void Tier2CoverageReset(void) {}
void Tier2CoverageWriteDefaultManifest(const char *) {
  (void)s_checkpoint_hook;
}
