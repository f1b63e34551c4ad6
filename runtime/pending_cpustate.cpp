// temporary until the interpreter bridge lands: the globals of its that the guest bus and the
// write logs read.
#include "runtime/interp_bridge.h"
#include "runtime/recomp_hw.h"

uint32_t g_interp_wlog_pc24;
InterpRecentDumpHook *g_interp_recent_dump_hook;
