// diag/ppu_dma_trace.h: the PPU and DMA trace interface. Its hooks are called all the same when
// nothing records, so the machine code need not know whether tracing is built in.
#pragma once
#include <cstdint>

// A general DMA transfer starting on a channel ($420B).
void ppudma_record_dma(int channel, uint8_t channelByte, uint8_t sourceBank, uint16_t sourceAddress,
                       uint8_t bAddress, uint32_t size);
// After each guest frame.
void ppudma_frame_snapshot(uint32_t frame);
// Before each interrupt run, with the machine's in-NMI flag.
void ppudma_note_interrupt(uint8_t inNmi);
