// diag/framedump.h: per-frame dumps for --framedump: work RAM with its CRC-32 for every frame in a
// window of frame numbers, and, when asked, the presented picture as BMP and the PPU's video memory
// and registers.
#pragma once
#include <cstdint>

#include "machine/machine_hooks.h"  // g_framedump_callback, which FrameDump_Init sets

struct Ppu;

extern int32_t g_framedump_pixels;
extern uint32_t g_framedump_start, g_framedump_end;
extern char g_framedump_dir[512];

// Reads KESTRIX_FRAMEDUMP_PIXELS/_START/_END, creates the directory and installs the callback.
void FrameDump_Init(const char *directory);
// Work RAM of one frame: "frame_%06u.json" (size and CRC-32) and "frame_%06u_wram.bin".
void framedump_callback(uint32_t frame, const uint8_t *wram);
// The presented picture (0x00RRGGBB rows, pitch in bytes) as "frame_%06u.bmp".
void FrameDump_Present(uint32_t frame, const void *pixels, int pitch, int width, int height);
// VRAM, CGRAM and a register summary, with KESTRIX_FRAMEDUMP_VIDEO=1.
void FrameDump_Ppu(uint32_t frame, const Ppu *ppu);
// The standard CRC-32 (reflected 0xEDB88320) of a buffer, through the dump's own table.
uint32_t framedump_crc32(const uint8_t *data, uint32_t length);
