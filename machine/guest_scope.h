// machine/guest_scope.h: guest code run in a scope that the runtime library rolls back afterwards:
// the whole machine, the runtime's timing residue and the PPU record are kept before the callback
// runs and put back after it, whatever it did; audio and MSU-1 writes are dropped meanwhile.
#pragma once
#include <cstdint>

typedef uint8_t RtlGuestScopeFn(void *user);

// Runs fn(user) with a budget of checkpoints; the callback's result, or 0 when the run is refused
// (no callback, zero budget, no machine, off the guest thread, nested, compiled frames or an
// interrupt on the call stack, a busy bridge) or when the budget ran out or the machine could not
// be put back.
uint8_t RtlGuestScopeRun(RtlGuestScopeFn *fn, void *user, uint32_t budget);
// True while such a run is active.
bool RtlGuestScopeActive(void);
// Counts one checkpoint of the active run (the watchdog and the interpreter call it); the last one
// of the budget abandons the callback.
void RtlGuestScopeCheckpoint(void);
