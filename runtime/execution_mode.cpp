// runtime/execution_mode.cpp: the process-wide execution policy and its optimisation registry.
#include "runtime/execution_mode.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace {

// One accepted spelling of KESTRIX_EXECUTION_MODE and the mode it selects. The match ignores case,
// so "ON" and "Verify" are accepted too.
struct ModeName {
  const char *name;
  uint32_t mode;
};
// "lle" and "hle" are the older spellings of the floor and of the optimised path.
const ModeName kModeNames[] = {
    {"off", kExecutionModeOff},   {"on", kExecutionModeOn},     {"force", kExecutionModeForce},
    {"verify", kExecutionModeVerify}, {"auto", kExecutionModeAuto}, {"lle", kExecutionModeOff},
    {"hle", kExecutionModeOn},
};

// Only the first 32 registered names are kept for the report. The count keeps rising past that.
constexpr uint32_t kKeptNames = 32;

// s_mode is set once, by the first kestrix_execution_mode call, and s_resolved latches it.
uint32_t s_mode;
bool s_resolved;
uint32_t s_fallbacks;
uint32_t s_optimization_count;
const char *s_optimizations[kKeptNames];

// Set and not starting with '0'. So "" and "0" (and even "00") are off, while "1", "yes" and even
// "off" count as on.
bool switch_on(const char *value) { return value && value[0] != '\0' && value[0] != '0'; }

}  // namespace

const char *kestrix_execution_mode_name(uint32_t mode) {
  switch (mode) {
    case kExecutionModeOn: return "on";
    case kExecutionModeForce: return "force";
    case kExecutionModeVerify: return "verify";
    case kExecutionModeAuto: return "auto";
    default: return "off";
  }
}

bool kestrix_execution_optimized_allowed(uint32_t mode) { return mode != kExecutionModeOff; }

// Verify may run optimised code yet publishes the floor's results; On, Force and Auto publish the
// optimised ones.
bool kestrix_execution_publishes_floor(uint32_t mode) {
  return mode == kExecutionModeOff || mode == kExecutionModeVerify;
}

bool kestrix_execution_fallback_is_failure(uint32_t mode) { return mode == kExecutionModeForce; }

// The first caller's buildDefault decides the mode. Optimisations registered after this call are
// missing from its report.
uint32_t kestrix_execution_mode(uint32_t buildDefault) {
  if (s_resolved) return s_mode;
  uint32_t mode = buildDefault;
  const char *source = "build default";

  const char *text = std::getenv("KESTRIX_EXECUTION_MODE");
  // An empty value is treated as unset. An unknown spelling is reported and leaves the build
  // default in place.
  if (text && text[0] != '\0') {
    bool matched = false;
    for (const ModeName &entry : kModeNames) {
      if (strcasecmp(text, entry.name) == 0) {
        mode = entry.mode;
        source = "KESTRIX_EXECUTION_MODE";
        matched = true;
        break;
      }
    }
    if (!matched)
      std::fprintf(stderr,
                   "[execution_mode] ignoring KESTRIX_EXECUTION_MODE='%s' "
                   "(expected off|on|force|verify|auto)\n",
                   text);
  }
  // Checked after the mode variable, so it overrides both the build default and
  // KESTRIX_EXECUTION_MODE.
  if (switch_on(std::getenv("KESTRIX_FORCE_FLOOR"))) {
    mode = kExecutionModeOff;
    source = "KESTRIX_FORCE_FLOOR";
  }

  std::fprintf(stderr,
               "[execution_mode] policy=%s (default %s, from %s) \xE2\x80\x94 optimized=%s "
               "publishes=%s registered=%u\n",
               kestrix_execution_mode_name(mode), kestrix_execution_mode_name(buildDefault), source,
               mode == kExecutionModeOff ? "blocked" : "allowed",
               kestrix_execution_publishes_floor(mode) ? "floor" : "optimized",
               s_optimization_count);
  // With 40 registered, 32 names are listed and the summary line says registered=40.
  uint32_t kept = s_optimization_count < kKeptNames ? s_optimization_count : kKeptNames;
  for (uint32_t k = 0; k < kept; k++)
    std::fprintf(stderr, "[execution_mode]   optimization[%u]=%s\n", k, s_optimizations[k]);
  if (kept == 0)
    std::fprintf(stderr,
                 "[execution_mode] no optimized replacements are registered in this build "
                 "\xE2\x80\x94 every policy runs the faithful floor.\n");

  s_mode = mode;
  s_resolved = true;
  return s_mode;
}

void kestrix_execution_register_optimization(const char *name) {
  if (!name || name[0] == '\0') return;
  if (s_optimization_count < kKeptNames) s_optimizations[s_optimization_count] = name;
  s_optimization_count++;
  std::fprintf(stderr, "[execution_mode] registered optimization: %s\n", name);
}

uint32_t kestrix_execution_optimization_count(void) { return s_optimization_count; }

uint32_t kestrix_execution_fallback_count(void) { return s_fallbacks; }

uint32_t kestrix_execution_note_fallback(const char *name) {
  uint32_t total = ++s_fallbacks;
  // The first few tell where the floor was needed; after that a sample keeps the log short.
  if (total <= 8 || total % 256 == 0)
    std::fprintf(stderr, "[execution_mode] FALLBACK to floor: %s (total %u)\n",
                 name ? name : "(unnamed)", total);
  return total;
}
