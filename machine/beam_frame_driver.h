// machine/beam_frame_driver.h: runs the guest for one console frame, from the start of vertical
// blank (line 225) to line 225 of the next frame, with NMI, IRQ and WAI, and afterwards draws the
// frame's 224 visible lines by replaying its recorded PPU register writes with HDMA line by line.
#pragma once
#include <cstdint>

struct Ppu;

void snes_beam_frame_driver_run_frame(void);
void snes_beam_frame_driver_draw_ppu_frame(void);
typedef void SnesBeamLineObserver(Ppu *ppu, int line, void *user);
void snes_beam_frame_driver_draw_ppu_frame_observed(SnesBeamLineObserver *callback, void *user);
// Forgets the resume address (the next frame starts at the reset vector) and the WAI halt.
void snes_beam_frame_driver_reset(void);

// The driver's own state (resume address, started, stopped, WAI and quiet holds; 8 bytes) through a
// state stream, for titles that carry it in their snapshot data.
struct StateStream;
void snes_beam_frame_driver_saveload(StateStream *ss);

// Inspection for tests and diagnostics.
uint32_t snes_beam_frame_driver_resume_pc(void);
bool snes_beam_frame_driver_started(void);
bool snes_beam_frame_driver_wai_halted(void);
// The program executed STP and stays stopped until the next reset.
bool snes_beam_frame_driver_stopped(void);

// Interrupt entry shared by the frame drivers: pushes the return frame for resumePc (with its bank
// in native mode), masks IRQs, clears decimal mode and runs the handler from the vector until its
// RTI, under the deadline (0: none). Updates *resumePc when the bridge moved the resume address.
enum SnesInterruptKind { kSnesInterruptNmi, kSnesInterruptIrq };
void snes_frame_driver_interrupt(SnesInterruptKind kind, uint64_t deadline, uint32_t *resumePc);
// The reset vector's address in bank 0.
uint32_t snes_frame_driver_reset_vector(void);
