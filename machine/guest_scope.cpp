// Guest-scope runs need whole-machine snapshots, which this build does not make; no scope is ever
// active, and checkpoints have nothing to count.
#include "machine/guest_scope.h"

bool RtlGuestScopeActive(void) { return false; }
void RtlGuestScopeCheckpoint(void) {}
