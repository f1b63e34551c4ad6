// features/snes_runahead.h: run-ahead, which hides input latency with speculative frames.
#pragma once

// True while run-ahead is set to one or more frames and the machine exists.
bool snes_runahead_active(void);
