// runtime/guarded_patch.cpp: guarded byte patches and their suspendable registry.
#include "runtime/guarded_patch.h"

#include <cstring>

namespace {

// A patch registered beyond this many gets kGuardedPatchRegistryFull and is not tracked.
constexpr uint32_t kRegistryCapacity = 64;

// Holds the callers' patches by pointer. A patch must be unregistered before its storage goes
// away.
GuardedPatch *s_registry[kRegistryCapacity];
uint32_t s_registered;
// Nesting depth of suspend_all calls: only the outermost suspend and its matching resume touch
// bytes.
uint32_t s_suspend_depth;

// Rejects null patches and targets, and lengths outside 1..kGuardedPatchMaxLength.
bool patch_valid(const GuardedPatch *patch) {
  return patch && patch->target && patch->length >= 1 && patch->length <= kGuardedPatchMaxLength;
}

bool target_holds(const GuardedPatch *patch, const uint8_t *bytes) {
  return std::memcmp(patch->target, bytes, patch->length) == 0;
}

// Puts the original bytes back over an applied patch; a target that no longer holds the
// replacement was changed behind the patch's back, which the status records.
void restore_expected(GuardedPatch *patch) {
  uint32_t status = kGuardedPatchOk;
  if (!target_holds(patch, patch->replacement)) {
    patch->mismatch_count++;
    status = kGuardedPatchPatchMismatch;
  }
  // The expected bytes are written back even on a mismatch, overwriting whatever the target held.
  std::memcpy(patch->target, patch->expected, patch->length);
  patch->last_status = status;
}

}  // namespace

const char *guarded_patch_status_name(uint32_t status) {
  switch (status) {
    case kGuardedPatchOk: return "ok";
    case kGuardedPatchAlreadyApplied: return "already-applied";
    case kGuardedPatchNotApplied: return "not-applied";
    case kGuardedPatchExpectedMismatch: return "expected-mismatch";
    case kGuardedPatchPatchMismatch: return "patch-mismatch";
    case kGuardedPatchInvalid: return "invalid";
    case kGuardedPatchRegistryFull: return "registry-full";
    default: return "unknown";
  }
}

uint32_t guarded_patch_init(GuardedPatch *patch, const char *name, uint8_t *target, uint64_t length,
                            const uint8_t *expected, const uint8_t *replacement) {
  if (!patch) return kGuardedPatchInvalid;
  // Zeroing first resets the counters and the applied and suspended flags, even when the arguments
  // are then rejected.
  std::memset(patch, 0, sizeof(*patch));
  if (length < 1 || length > kGuardedPatchMaxLength || !target || !expected || !replacement) {
    patch->last_status = kGuardedPatchInvalid;
    return kGuardedPatchInvalid;
  }
  patch->name = name ? name : "guarded_patch";
  patch->target = target;
  patch->length = length;
  // Both byte runs are copied into the patch, so the caller's arrays need not outlive it.
  std::memcpy(patch->expected, expected, length);
  std::memcpy(patch->replacement, replacement, length);
  patch->last_status = kGuardedPatchOk;
  return kGuardedPatchOk;
}

uint32_t guarded_patch_apply(GuardedPatch *patch) {
  if (!patch_valid(patch)) return kGuardedPatchInvalid;
  // A suspended patch may be applied again: its target then holds the expected bytes, and
  // suspended is cleared so that resume skips it.
  if (patch->applied && !patch->suspended) return patch->last_status = kGuardedPatchAlreadyApplied;
  // On a mismatch the target is left untouched and the patch stays unapplied.
  if (!target_holds(patch, patch->expected)) {
    patch->mismatch_count++;
    return patch->last_status = kGuardedPatchExpectedMismatch;
  }
  std::memcpy(patch->target, patch->replacement, patch->length);
  patch->apply_count++;
  patch->applied = 1;
  patch->suspended = 0;
  return patch->last_status = kGuardedPatchOk;
}

uint32_t guarded_patch_revert(GuardedPatch *patch) {
  if (!patch_valid(patch)) return kGuardedPatchInvalid;
  if (!patch->applied) return patch->last_status = kGuardedPatchNotApplied;
  if (patch->suspended) {
    // The suspension already put the expected bytes back; reverting now only withdraws the
    // patch, so that the next resume does not apply again what the caller took back.
    uint32_t status = kGuardedPatchOk;
    if (!target_holds(patch, patch->expected)) {
      patch->mismatch_count++;
      status = kGuardedPatchExpectedMismatch;
    }
    patch->applied = 0;
    patch->suspended = 0;
    return patch->last_status = status;
  }
  // restore_expected sets last_status, which is returned: a patch-mismatch if the replacement had
  // been overwritten.
  restore_expected(patch);
  patch->applied = 0;
  patch->suspended = 0;
  return patch->last_status;
}

uint32_t guarded_patch_verify(GuardedPatch *patch) {
  if (!patch_valid(patch)) return kGuardedPatchInvalid;
  uint32_t status = kGuardedPatchOk;
  // The bytes that should be present depend on the state: expected while unapplied or suspended,
  // the replacement while applied. Verify never writes the target.
  if (!patch->applied || patch->suspended) {
    if (!target_holds(patch, patch->expected)) status = kGuardedPatchExpectedMismatch;
  } else if (!target_holds(patch, patch->replacement)) {
    status = kGuardedPatchPatchMismatch;
  }
  if (status != kGuardedPatchOk) patch->mismatch_count++;
  return patch->last_status = status;
}

uint32_t guarded_patch_register(GuardedPatch *patch) {
  if (!patch_valid(patch)) return kGuardedPatchInvalid;
  // Registering the same patch twice returns Ok without using a second slot.
  for (uint32_t k = 0; k < s_registered; k++)
    if (s_registry[k] == patch) return kGuardedPatchOk;
  if (s_registered >= kRegistryCapacity) return kGuardedPatchRegistryFull;
  s_registry[s_registered++] = patch;
  return kGuardedPatchOk;
}

// Swap-remove: the last entry moves into the freed slot, so indices from registered_at can change.
// An unknown patch is ignored, and the target's bytes are not restored.
void guarded_patch_unregister(GuardedPatch *patch) {
  for (uint32_t k = 0; k < s_registered; k++) {
    if (s_registry[k] == patch) {
      s_registry[k] = s_registry[s_registered - 1];
      s_registry[--s_registered] = nullptr;
      return;
    }
  }
}

void guarded_patch_suspend_all(void) {
  if (++s_suspend_depth != 1) return;
  for (uint32_t k = 0; k < s_registered; k++) {
    GuardedPatch *patch = s_registry[k];
    if (!patch_valid(patch) || !patch->applied || patch->suspended) continue;
    restore_expected(patch);
    patch->suspended = 1;
  }
}

void guarded_patch_resume_all(void) {
  // An unmatched resume at depth 0 is ignored rather than wrapping the counter.
  if (s_suspend_depth == 0) return;
  if (--s_suspend_depth != 0) return;
  for (uint32_t k = 0; k < s_registered; k++) {
    GuardedPatch *patch = s_registry[k];
    if (!patch_valid(patch) || !patch->applied || !patch->suspended) continue;
    if (target_holds(patch, patch->expected)) {
      std::memcpy(patch->target, patch->replacement, patch->length);
      patch->suspended = 0;
      patch->last_status = kGuardedPatchOk;
    } else {
      // Something else rewrote the bytes while the patch was out: the patch no longer fits.
      patch->mismatch_count++;
      patch->last_status = kGuardedPatchExpectedMismatch;
      patch->applied = 0;
      patch->suspended = 0;
    }
  }
}

// Restores every active patch, then clears the flags of all of them; suspended ones already hold
// the expected bytes. The registry entries stay.
void guarded_patch_revert_all(void) {
  for (uint32_t k = 0; k < s_registered; k++) {
    GuardedPatch *patch = s_registry[k];
    if (patch_valid(patch) && patch->applied && !patch->suspended) restore_expected(patch);
  }
  for (uint32_t k = 0; k < s_registered; k++) {
    s_registry[k]->applied = 0;
    s_registry[k]->suspended = 0;
  }
  // Resetting the depth makes any outstanding resume_all a no-op.
  s_suspend_depth = 0;
}

uint32_t guarded_patch_registered_count(void) { return s_registered; }

GuardedPatch *guarded_patch_registered_at(uint32_t index) {
  // Returns null for any index at or past the registered count.
  return index < s_registered ? s_registry[index] : nullptr;
}
