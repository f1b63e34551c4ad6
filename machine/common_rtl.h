// machine/common_rtl.h: the runtime library's top: the machine-wide memories, building the machine
// (SnesInit), resetting it (RtlReset) and running one guest frame per host frame (RtlRunFrame).
#pragma once
#include <cstddef>
#include <cstdint>

struct Snes;
struct Cpu;
struct Dma;

// Work RAM: bank $7E at offset 0, bank $7F at 0x10000. Lent to the machine and the CPU state.
extern uint8_t g_ram[0x20000];
// The cartridge's battery RAM and its size (aliases of the cartridge's own; null / 0 when none).
extern uint8_t *g_sram;
extern int32_t g_sram_size;
// The cartridge's ROM buffer (null before a cartridge is loaded).
extern uint8_t *g_rom;
// The machine's own CPU register record and its DMA unit (copies of the machine's part pointers).
extern Cpu *g_snes_cpu;
extern Dma *g_dma;

// Builds the machine around a ROM image (size 0: no ROM, zeroed 2 KiB battery RAM). A game-info
// record must have been registered first. Null when the ROM does not load.
Snes *SnesInit(const uint8_t *rom, int32_t size);
// Bit 0 of flags keeps battery RAM; clear wipes it.
enum { kRtlResetKeepSram = 1 };
void RtlReset(int flags);
// Runs one guest frame with the frame input word (pad 1 in bits 0-11, pad 2 in bits 12-23; bits
// 24-31 only reach the title's frame-begin filter). Returns 0.
int RtlRunFrame(uint32_t input);
// Counts every reset and every snapshot load that is not a rollback.
uint64_t RtlStateGeneration(void);
void rtl_state_generation_bump(void);

// The per-frame APU timeline and pacing counters back to their start (the first part of a reset).
void rtl_reset_host_pacing(void);
// The master-clock charge hook of the machine: the time goes onto the CPU's clock, the beam follows.
void rtl_snes_charge_master_cycles(Snes *snes, uint64_t clocks);
void rtl_write_tier2_coverage_manifest(void);
void snes_beam_probe_for_audio_trace(uint64_t sampleClock, int16_t *line, uint16_t *linePos);
uint8_t *SnesRomPtr(uint32_t addr24);
// The machine's Cpu record in native mode: e = 0, SP = $01FF, D = 0, i = 1, d = x = m = 0.
void SnesEnterNativeMode(void);

// True on the thread that last ran RtlRunFrame.
bool rtl_on_guest_thread(void);

// The host's SPC player, reset with the machine when the host has one.
typedef void RtlSpcPlayerReset(void);
void rtl_set_spc_player_reset(RtlSpcPlayerReset *fn);

// Frame-runner phase timing (KESTRIX_PHASE_MS): calls and nanoseconds of the frame-boundary sync.
void rtl_phase_boundary_stats(uint64_t *calls, uint64_t *ns);
