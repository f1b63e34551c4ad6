// diag/ppu_dma_trace.cpp: this program records no PPU or DMA trace; the hooks stay empty and the
// queries answer that there is nothing.
#include "diag/ppu_dma_trace.h"

#include "machine/machine_hooks.h"

// Each recording hook ignores its arguments, so a DMA, interrupt or frame end costs the machine
// one empty call.
void ppudma_record_dma(int, uint8_t, uint8_t, uint16_t, uint8_t, uint32_t) {}
void ppudma_frame_snapshot(uint32_t) {}
void ppudma_note_interrupt(uint8_t) {}
void ppudma_set_frame_phase(void) {}
const void *ppudma_frame_at(uint32_t) { return nullptr; }
uint32_t ppudma_frame_count(void) { return 0; }
const PpuDmaEvent *ppudma_dma_at(uint32_t) { return nullptr; }
uint32_t ppudma_dma_count(void) { return 0; }

// Clears *evicted when a pointer is given, so a caller that reads it after the zero count sees no
// lost beginning.
size_t ppudma_dma_collect(uint32_t, PpuDmaEvent *, size_t, int *evicted) {
  if (evicted) *evicted = 0;
  return 0;
}

// A null file writes nothing; each of the three members ends ",\n" so the report's next member can
// follow.
void ppudma_dump_json(FILE *file) {
  if (!file) return;
  fputs("  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n"
        "  \"wram_probes\": {\"disabled\":true},\n"
        "  \"dma_events\": {\"disabled\":true,\"events\":[]},\n",
        file);
}

// Installs only the three recording hooks; ppudma_set_frame_phase is not placed in the hook record
// here.
void ppu_dma_trace_install_machine_hooks(void) {
  g_machine_hooks.dma_record = ppudma_record_dma;
  g_machine_hooks.dma_note_interrupt = ppudma_note_interrupt;
  g_machine_hooks.dma_frame_snapshot = ppudma_frame_snapshot;
}
