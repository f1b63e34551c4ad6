// host/host_input_internal.h: what the input's devices, seats, pump and composition
// (host_input.cpp), its commands and hotkeys (host_hotkeys.cpp) and its modal loops
// (host_modal.cpp) share. Main thread only; nothing outside these three files includes it.
#pragma once
#include <cstdint>

#include "host/host_input.h"

// ---- host_input.cpp ----

// The record's after_state_change hook, then the clock marked for reset.
void AfterStateChange(void);

// The developer drills' frames, read once from the environment (-1: off).
struct DrillFrames {
  bool read;
  long menu_test, overlay, overlay_loadat, launcher;
};
extern DrillFrames s_drills;
void ReadDrills(void);
// True once, in the first pass at the drill's frame.
bool DrillDue(long *frame);

// ---- host_hotkeys.cpp ----

// The pad bit of a button position in the command order (Up, Down, Left, Right, Select, Start, A,
// B, X, Y, L, R).
uint32_t ControlBit(uint32_t position);

// ---- host_modal.cpp ----

// Puts a quit taken by a modal loop back on the queue, for the main pump to end the program.
void RequeueQuit(void);
// Installs the title menu's hooks once.
void EnsureMenuBound(void);
