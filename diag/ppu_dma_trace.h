// diag/ppu_dma_trace.h: the PPU and DMA trace interface. Its hooks are called all the same when
// nothing records, so the machine code need not know whether tracing is built in; this program
// records nothing, its queries answer nothing and its report sections say "disabled".
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// One DMA transfer as the trace would keep it (the state dump's ".dma.tsv" line).
struct PpuDmaEvent {
  int32_t frame;
  int16_t line;
  uint8_t phase;      // 0: started by the CPU, else during the raster
  uint8_t channel;
  uint8_t direction;  // 0: A bus to B bus
  uint8_t source_bank;
  uint8_t b_register; // low byte of the $21xx register
  uint16_t source_address;
  uint16_t destination;
  uint32_t size;
};

// A general DMA transfer starting on a channel ($420B).
void ppudma_record_dma(int channel, uint8_t channelByte, uint8_t sourceBank, uint16_t sourceAddress,
                       uint8_t bAddress, uint32_t size);
// After each guest frame.
void ppudma_frame_snapshot(uint32_t frame);
// Before each interrupt run, with the machine's in-NMI flag.
void ppudma_note_interrupt(uint8_t inNmi);
void ppudma_set_frame_phase(void);
const void *ppudma_frame_at(uint32_t index);
uint32_t ppudma_frame_count(void);
const PpuDmaEvent *ppudma_dma_at(uint32_t index);
uint32_t ppudma_dma_count(void);
// The frame's DMA events into destination (at most capacity); *evicted (when non-null) says whether
// the ring lost the frame's beginning. Returns the count.
size_t ppudma_dma_collect(uint32_t frame, PpuDmaEvent *destination, size_t capacity, int *evicted);
// The post-mortem report's members of the trace.
void ppudma_dump_json(FILE *file);

// Lets the machine and the bridge report DMAs, interrupts and frame ends through the machine's hook
// record; the host calls it at start-up.
void ppu_dma_trace_install_machine_hooks(void);
