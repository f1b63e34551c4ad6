// machine/apu_timeline.h: keeps the APU in step with the guest CPU (port writes stamped on the
// guest timeline, catch-up before port reads, the fallback estimate before the first frame) and
// turns the S-DSP's output ring into the host's audio blocks.
#pragma once
#include <cstdint>

struct CpuState;
struct Snes;

// ---- timeline (guest thread) ----
struct ApuFrameClock {
  uint64_t startMaster;   // master clock at the start of the current frame
  uint64_t baseCycle;     // guest APU time at that start
  uint64_t targetCycle;   // guest APU time at the end of the last completed frame
  uint64_t periodCycles;  // APU cycles given to the last completed frame
};
static_assert(sizeof(ApuFrameClock) == 32, "saved raw in the rollback residue");

inline constexpr uint32_t kApuCyclesPerFrame = 17088;      // APU cycles of one guest frame
inline constexpr uint32_t kMasterClocksPerFrame = 357368;  // master clocks of one guest frame

extern uint8_t g_apu_frame_time_valid;
extern uint8_t g_extended_frame_timing;
extern uint64_t g_apu_frame_start_master;
extern ApuFrameClock g_apu_frame_clock;
extern uint64_t g_apu_pace_cycles_estimate;  // +256 per APU-port access of compiled code
extern uint64_t g_main_cpu_cycles_estimate;  // +256 per I/O register access of compiled code
extern uint64_t g_apu_last_sync_cycles;
extern uint64_t g_apu_last_sync_master;
extern int32_t g_interp_apu_driving;  // the interpreter bridge drives the APU itself

// ---- speculation, back-pressure, fast-forward ----
typedef void AudioProducerWaitFn(void);
extern uint8_t g_rtl_speculative_frame;
extern AudioProducerWaitFn *g_audio_producer_wait;
extern thread_local uint8_t g_audio_producer_wait_active;
extern uint8_t g_audio_fast_forward;
extern int32_t g_audio_recovery_frames;
extern int32_t g_audio_recovery_remaining;
extern int16_t g_audio_recovery_anchor_l, g_audio_recovery_anchor_r;
extern int16_t g_audio_last_output_l, g_audio_last_output_r;

// ---- port observers ----
typedef int ApuPortReadObserver(uint16_t adr, uint8_t *value);  // nonzero ends the chain
typedef int ApuPortWriteObserver(uint16_t adr, uint8_t value);  // nonzero consumes the write

void RtlApuWrite(uint16_t adr, uint8_t val);
// Brings the APU up to the CPU's present, for a caller that holds the APU lock: true when the APU
// is known to stand there afterwards, so that a second sync before the master clock moves would
// run nothing.
bool rtl_sync_apu_to_cpu_locked(void);
// The CPU's read of an APU port ($2140-$217F, `low` the B-bus address $40-$7F; the four ports
// repeat): under the APU lock, the APU caught up to the CPU's present, the value the SPC700 left in
// the port, passed through the read observers and noted in the audio trace.
uint8_t rtl_apu_cpu_port_read(Snes *snes, uint8_t low);
void rtl_accumulate_apu_catchup(void);
// The read observers' view of a CPU port read: the value passed along the chain (none while a guest
// scope runs); with no observer, the value itself.
extern int32_t s_apu_read_observer_count;
uint8_t rtl_apu_port_observers_read_chain(uint16_t adr, uint8_t value);
inline uint8_t rtl_apu_port_observers_read(uint16_t adr, uint8_t value) {
  return s_apu_read_observer_count == 0 ? value : rtl_apu_port_observers_read_chain(adr, value);
}
bool rtl_apu_port_observers_filter(uint16_t adr, uint8_t value);
bool RtlAddApuPortReadObserver(ApuPortReadObserver *fn);
bool RtlAddApuPortObserver(ApuPortWriteObserver *fn);
void RtlRemoveApuPortReadObserver(ApuPortReadObserver *fn);
void RtlRemoveApuPortObserver(ApuPortWriteObserver *fn);

// The CPU's present on the guest timeline, in APU cycles, from a master clock.
uint64_t rtl_apu_guest_time(uint64_t masterClock);
// The APU cycle at the end of the frame whose guest part ended at masterClock. With extended
// timing it also closes the frame's timeline (targetCycle, periodCycles); without it the frame
// counter decides (frame counter x 17,088).
uint64_t rtl_apu_close_frame(uint64_t masterClock);

bool rtl_apu_frame_timeline_active(void);
void RtlEnableExtendedFrameTiming(void);
bool rtl_apu_extended_frame_timing(void);
double RtlLastFramePeriods(void);
void rtl_apu_snapshot_pacing(uint64_t *start, uint8_t *valid);
void rtl_apu_restore_pacing(uint64_t start, uint8_t valid);
// The part of an APU cycle the closed frames carry (below one frame's master clocks), for the
// rollback residue.
uint32_t rtl_apu_cycle_fraction(void);
void rtl_apu_set_cycle_fraction(uint32_t fraction);
void rtl_apu_perf_snapshot(uint64_t *ns, uint64_t *calls);
// Counts one timed frame-boundary sync (the frame runner times it under KESTRIX_PHASE_MS).
void rtl_apu_perf_note_boundary(uint64_t ns);
uint32_t RtlAudioProducerCursor(void);
void RtlAudioRewindProducer(uint32_t cursor);

bool RtlUploadSpcImageFromDp(CpuState *cpu);
bool RtlUploadSpcImageFromDpLive(CpuState *cpu);
bool RtlHandleSpcUpload(CpuState *cpu);

void RtlSetSpeculativeFrame(bool flag);
bool RtlSpeculativeFrame(void);
void RtlAudioSetProducerWait(AudioProducerWaitFn *hook);
void RtlAudioWaitForConsumer(void);
void RtlAudioSetFastForward(bool on);

// ---- host rendering (audio thread) ----
void RtlSetAudioOutputRate(int32_t rate);
double RtlAudioOutputRate(void);
void RtlRenderAudio(int16_t *out, int32_t frames, int32_t channels);
void RtlNetplayAudioReset(void);

// Renderer back to priming (priming and starved on, phase 0, occupancy unset, fade position 0,
// fade-out 64 pending): what a non-rollback snapshot load needs.
void rtl_audio_render_restart(void);
// The renderer restart plus fast-forward off and the recovery counts, anchors and last output
// cleared, under the audio mutex: the audio-state part of a machine reset.
void rtl_audio_render_reset(void);
// Clears the timeline and the pace counters and invalidates the frame timeline; the last sync
// master becomes the given clock (the host pacing reset).
void rtl_apu_timeline_reset(uint64_t masterClock);

