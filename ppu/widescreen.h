// ppu/widescreen.h: the present copy of the drawn rows (256 + 2E pixels wide) into the presenter's
// surface, with the optional BMP dumps of presented frames.
#pragma once
#include <cstdint>

// Copies rows of width 32-bit pixels from src (packed) to dst (dstPitch bytes apart), then writes
// the BMP dumps that KESTRIX_FRAME_BMP / KESTRIX_FRAME_BMP_DIR ask for.
void RtlWidescreenPresent(void *dst, int dstPitch, const uint32_t *src, int width, int rows);

// Writes a top-down 32-bit BMP of rows of width packed pixels; false when the file cannot be
// opened or written.
bool widescreen_write_bmp(const char *path, const uint32_t *src, int width, int rows);

// Forgets the dump settings so that the next present reads the environment again.
void widescreen_present_dump_forget(void);
