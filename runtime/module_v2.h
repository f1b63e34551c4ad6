// runtime/module_v2.h: the generated program's module record, id "main", made from the generated
// tables and registered before the main function.
#pragma once
#include "runtime/program_module.h"

extern SnesProgramModule g_program_module;

// Fills g_program_module from the generated tables and registers it. A start-up constructor calls
// it once; tests that empty the registry call it again.
void snes_program_module_register_generated(void);
