// diag/ppu_dma_trace.cpp: this program records no PPU or DMA trace; the hooks stay empty.
#include "diag/ppu_dma_trace.h"

void ppudma_record_dma(int, uint8_t, uint8_t, uint16_t, uint8_t, uint32_t) {}
void ppudma_frame_snapshot(uint32_t) {}
void ppudma_note_interrupt(uint8_t) {}
