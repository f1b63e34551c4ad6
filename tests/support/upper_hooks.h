// What the program's start-up fills in before the machine runs: the machine's hook record (the
// audio and DMA traces, the host report, the add-on voices, run-ahead) and the runtime's (the
// title's veto, debug hooks and tiles, the SHA-256). Tests and benchmarks that run the machine fill
// them as the program would. Header-only, for the benchmarks that do not link the test support.
#pragma once
#include "diag/audio_trace.h"
#include "diag/host_report.h"
#include "diag/ppu_dma_trace.h"
#include "features/mod_audio.h"
#include "features/snes_runahead.h"
#include "title/host_contract.h"

// The machine's record, as kestrix_desktop_main fills it.
inline void install_machine_hooks_for_tests(void) {
  audio_trace_install_machine_hooks();
  ppu_dma_trace_install_machine_hooks();
  host_report_install_machine_hooks();
  snes_mod_audio_install_machine_hooks();
  snes_runahead_install_machine_hooks();
}

// The runtime's record, as the title's entry point fills it.
inline void install_runtime_hooks_for_tests(void) { quirn_install_runtime_hooks(); }
