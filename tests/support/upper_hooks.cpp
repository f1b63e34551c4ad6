/*
 * Fills the machine's hook record and the runtime's hook record the same way the program's
 * start-up does, so tests that run the machine see the same hooks.
 */
#include "support/upper_hooks.h"

#include "diag/audio_trace.h"
#include "diag/host_report.h"
#include "diag/ppu_dma_trace.h"
#include "features/mod_audio.h"
#include "features/snes_runahead.h"
#include "title/host_contract.h"

void install_machine_hooks_for_tests(void) {
  audio_trace_install_machine_hooks();
  ppu_dma_trace_install_machine_hooks();
  host_report_install_machine_hooks();
  snes_mod_audio_install_machine_hooks();
  snes_runahead_install_machine_hooks();
}

void install_runtime_hooks_for_tests(void) { quirn_install_runtime_hooks(); }
