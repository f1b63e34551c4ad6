// runtime/module_v2.cpp: see module_v2.h. The executable and every test link this file whole (the
// runtime library names g_program_module as an undefined symbol for them), so the constructor
// below runs even though nothing calls into the file.
#include "runtime/module_v2.h"

#include <cstring>

SnesProgramModule g_program_module;

void snes_program_module_register_generated(void) {
  g_program_module.id = "main";
  g_program_module.label = "";
  g_program_module.dispatch = g_dispatch_table;
  g_program_module.dispatch_count = g_dispatch_table_count;
  g_program_module.guards = g_ram_routine_guards;
  g_program_module.guard_count = g_ram_routine_guard_count;
  g_program_module.rom_size = 0x280000;
  memcpy(g_program_module.rom_sha256, g_program_rom_sha256, 32);
  g_program_module.program_digest = g_program_digest;
  g_program_module.build_digest = g_build_digest;
  g_program_module.rom_guards = g_rom_variant_guards;
  g_program_module.rom_guard_count = g_rom_variant_guard_count;
  g_program_module.rom_guard_ranges = g_rom_guard_ranges;
  snes_program_module_register(&g_program_module);
}

// Registered before the main function, as the generated program always is.
__attribute__((constructor)) static void register_generated_module(void) {
  snes_program_module_register_generated();
}
