// runtime/execution_mode.h: whether optimised replacements of guest code may run instead of the
// faithful baseline ("the floor"), decided once per process from a build default and two
// environment switches, plus the registry of optimisations present and the count of fall-backs.
#pragma once
#include <cstdint>

enum : uint32_t {
  kExecutionModeOff = 0,
  kExecutionModeOn = 1,
  kExecutionModeForce = 2,
  kExecutionModeVerify = 3,
  kExecutionModeAuto = 4,
};

// Resolves the mode on the first call (build default, then KESTRIX_EXECUTION_MODE, then
// KESTRIX_FORCE_FLOOR) and reports it; later calls return that mode whatever their argument.
uint32_t kestrix_execution_mode(uint32_t buildDefault);
// "off", "on", "force", "verify", "auto"; "off" for any other value.
const char *kestrix_execution_mode_name(uint32_t mode);
bool kestrix_execution_optimized_allowed(uint32_t mode);
bool kestrix_execution_publishes_floor(uint32_t mode);
bool kestrix_execution_fallback_is_failure(uint32_t mode);

void kestrix_execution_register_optimization(const char *name);
uint32_t kestrix_execution_optimization_count(void);
uint32_t kestrix_execution_fallback_count(void);
// Notes one fall-back to the floor and returns the new total.
uint32_t kestrix_execution_note_fallback(const char *name);
