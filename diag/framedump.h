// diag/framedump.h: per-frame dumps of work RAM. Frame dumping installs the callback; the frame
// runner calls it after each guest frame while it is set.
#pragma once
#include <cstdint>

typedef void FrameDumpCallback(uint32_t frame, const uint8_t *wram);
extern FrameDumpCallback *g_framedump_callback;
