// runtime/guarded_patch.h: replace a run of bytes in host memory only while it still holds the
// expected bytes; revert, verify, and suspend every registered patch around work that must see
// the original bytes.
#pragma once
#include <cstdint>

enum : uint32_t {
  kGuardedPatchOk = 0,
  kGuardedPatchAlreadyApplied = 1,
  kGuardedPatchNotApplied = 2,
  kGuardedPatchExpectedMismatch = 3,
  kGuardedPatchPatchMismatch = 4,
  kGuardedPatchInvalid = 5,
  kGuardedPatchRegistryFull = 6,
};

constexpr uint64_t kGuardedPatchMaxLength = 256;

struct GuardedPatch {
  const char *name;
  uint8_t *target;
  uint64_t length;
  uint8_t expected[kGuardedPatchMaxLength];
  uint8_t replacement[kGuardedPatchMaxLength];
  uint32_t applied;
  uint32_t suspended;
  uint32_t apply_count;
  uint32_t mismatch_count;
  uint32_t last_status;
};

uint32_t guarded_patch_init(GuardedPatch *patch, const char *name, uint8_t *target, uint64_t length,
                            const uint8_t *expected, const uint8_t *replacement);
uint32_t guarded_patch_apply(GuardedPatch *patch);
uint32_t guarded_patch_revert(GuardedPatch *patch);
uint32_t guarded_patch_verify(GuardedPatch *patch);

// The registry only points at patches: unregister a patch before its record goes away.
uint32_t guarded_patch_register(GuardedPatch *patch);
void guarded_patch_unregister(GuardedPatch *patch);
void guarded_patch_suspend_all(void);
void guarded_patch_resume_all(void);
void guarded_patch_revert_all(void);
uint32_t guarded_patch_registered_count(void);
GuardedPatch *guarded_patch_registered_at(uint32_t index);

const char *guarded_patch_status_name(uint32_t status);
