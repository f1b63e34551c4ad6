// machine/guest_scope.h: guest code run in a scope that the runtime library rolls back afterwards.
#pragma once

// True while such a run is active.
bool RtlGuestScopeActive(void);
// Counts one checkpoint of the active run (the watchdog and the interpreter call it).
void RtlGuestScopeCheckpoint(void);
