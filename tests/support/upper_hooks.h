// What the program's start-up fills in before the machine runs: the machine's hook record (the
// audio and DMA traces, the host report, the add-on voices, run-ahead) and the runtime's (the
// title's veto, debug hooks and tiles, the SHA-256). Tests that watch those through a running
// machine fill them as the program would.
#pragma once

// The machine's record, as kestrix_desktop_main fills it.
void install_machine_hooks_for_tests(void);
// The runtime's record, as the title's entry point fills it.
void install_runtime_hooks_for_tests(void);
