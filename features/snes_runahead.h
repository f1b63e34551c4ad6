// features/snes_runahead.h: run-ahead, which hides input latency: after each real frame it saves a
// rollback point, runs up to four more frames speculatively with the same input, lets the host
// capture the last one for presentation, drops their sound and restores the rollback point.
#pragma once
#include <cstdint>

// Speculative frames per real frame, clamped to 0..4 (0 = off); a change is logged.
void snes_runahead_set_frames(int frames);
// Applies KESTRIX_RUNAHEAD when it is set and not empty.
void snes_runahead_configure(void);
int snes_runahead_frames(void);
// The host's frame capture: phase 0 right after the real frame (before the rollback point is
// saved), phase 1 once the frame to present has run (before the machine is restored).
void snes_runahead_set_capture(void (*capture)(void *context, int phase), void *context);
// True while run-ahead is set to one or more frames and the machine exists.
bool snes_runahead_active(void);
// Runs the frame with run-ahead: 1 when it ran the frame, 0 when it ran nothing (the caller then
// runs a plain frame).
int snes_runahead_run_frame(uint32_t input);
// Frees the rollback buffer.
void snes_runahead_shutdown(void);

// Tells the machine's APU pacing whether run-ahead is on, through its hook record; the host calls
// it at start-up.
void snes_runahead_install_machine_hooks(void);
