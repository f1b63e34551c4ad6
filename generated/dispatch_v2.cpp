// The generated dispatch rows and work-RAM guards. No routine is translated yet, so the table is
// empty and every guest routine runs on the interpreter; the one guard row matches no address.
#include "runtime/program_module.h"

const DispatchEntry g_dispatch_table[1] = {};
const uint32_t g_dispatch_table_count = 0;

const RamRoutineGuard g_ram_routine_guards[1] = {{0xFFFFFFFFu, 0, 0}};
const uint32_t g_ram_routine_guard_count = 1;

// The identity of the one dump the generated program was made from; all zero until the generated
// routines land.
const uint8_t g_program_rom_sha256[32] = {};
const char g_program_digest[] = "0000000000000000000000000000000000000000000000000000000000000000";
const char g_build_digest[] = "0000000000000000000000000000000000000000000000000000000000000000";
