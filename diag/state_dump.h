// diag/state_dump.h: a state dump: the picture and the machine's memories written under one base
// name, so that a run can be inspected or compared after the fact.
#pragma once
#include <cstdint>

// Writes the dump files "<directory>/<name><extension>" (no directory part when directory is null
// or empty). pixels: 0x00RRGGBB rows (may be null), pitch in bytes, the column at which the
// 256-pixel picture starts, its height. 0 when every file was written in full, -1 otherwise.
int snes_state_dump(const char *directory, const char *name, const uint32_t *pixels, int32_t pitch,
                    int32_t column, int32_t height, uint32_t frame);
