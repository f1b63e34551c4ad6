// diag/audio_trace.h: statistics and traces of the audio pipeline, from the CPU's APU-port writes
// to the host's consumption of samples. The APU, the S-DSP, the bus and the host audio path call
// these hooks at fixed points; none of them changes what the caller does. Always on: the hooks are
// counter updates and ring stores.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

struct AudioTraceStats {
  uint64_t produced, prod_cpu, prod_audio, dropped, drop_runs, dropped_audible, consumed, ff_discarded;
  uint64_t underflows, priming, missing_frames, consume_calls, dsp_reg_writes, key_on_writes;
  uint32_t hiwater, occupancy;
  uint64_t events_written, snaps_written, pace_total, pace_calls;
  uint32_t paced;
  uint64_t sync_frame_cycles, sync_port_cycles, cpu_port_writes, spc_port_reads, spc_port_reads_logged;
  uint64_t spc_port_writes, cpu_port_reads_logged;
  uint64_t overwritten[4];
  uint64_t shadow_count;
  double shadow_sum_sq, shadow_max;
  uint64_t faithful_count;
  double faithful_sum_sq, faithful_max;
  uint64_t brr_count;
  double brr_sum_sq, brr_max;
  uint32_t brr_mismatch_captured;
  uint16_t brr_mismatch_id16;
  uint8_t brr_mismatch_id8a, brr_mismatch_id8b;
  int32_t brr_mismatch_values[4];
  uint64_t echo_count;
  double echo_sum_sq, echo_max;
};

enum AudioTraceKind : uint8_t {
  kAudioEventRegWrite = 1, kAudioEventDropRun = 2, kAudioEventConsume = 3, kAudioEventCpuWrite = 4,
  kAudioEventSpcRead = 5, kAudioEventSpcWrite = 6, kAudioEventCpuRead = 7, kAudioEventCpuApply = 8,
};

struct AudioTraceEvent {
  uint64_t sample_clock;
  uint32_t value;  // drop-run length, occupancy after a consume, frame number of a port event
  uint8_t kind, detail1, detail2, producer;
};

struct AudioTraceSnap {
  uint64_t wall_ms, produced, dropped, consumed;
  uint32_t occupancy;
};

struct AudioPortEvent {
  uint64_t sample_clock;
  uint32_t frame;
  int16_t line;
  uint16_t line_pos;
  uint8_t kind, port, value, reserved;
};
static_assert(sizeof(AudioPortEvent) == 24, "the state dump copies port events raw");

enum { kAudioPcmRing = 65536, kAudioEventRing = 16384, kAudioSnapRing = 512, kAudioPortRing = 65536 };

// Who produces S-DSP frames during the following APU run: 0 none, 1 CPU catch-up, 2 audio. Set
// around every APU run, so it is a plain store at the call site.
extern std::atomic<int> g_audio_trace_producer;
inline void audio_trace_set_producer(int kind) { g_audio_trace_producer.store(kind, std::memory_order_relaxed); }
// Fills the beam line and the position within the line for a given sample clock.
typedef void AudioTraceBeamProbe(uint64_t sampleClock, int16_t *line, uint16_t *linePos);
void audio_trace_set_beam_probe(AudioTraceBeamProbe *probe);

void audio_trace_on_cpu_port_write(int port, uint8_t value);
void audio_trace_on_cpu_port_apply(int port, uint8_t value);
// A CPU read of a port is logged only when the value differs from the last one logged for that
// port or the SPC700 has written the port since; a polling loop leaves one event. The test is
// inline (the CPU polls a port every few instructions), the logging out of line.
extern uint8_t g_audio_trace_cpu_read_fresh[4], g_audio_trace_cpu_read_last[4];
void audio_trace_log_cpu_port_read(int port, uint8_t value);
inline void audio_trace_on_cpu_port_read(int port, uint8_t value) {
  port &= 3;
  if (!g_audio_trace_cpu_read_fresh[port] && value == g_audio_trace_cpu_read_last[port]) return;
  audio_trace_log_cpu_port_read(port, value);
}
void audio_trace_on_spc_port_read(int port, uint8_t value);
void audio_trace_on_spc_port_write(int port, uint8_t value);
void audio_trace_on_reg_write(uint8_t address, uint8_t value);
void audio_trace_on_sample(int16_t left, int16_t right, int dropped, uint32_t occupancy);
void audio_trace_on_consume(uint32_t readBefore, uint32_t frames, uint32_t framesLeft);
void audio_trace_on_output_underflow(uint32_t available, uint32_t missing);
void audio_trace_on_output_priming(uint32_t available);
void audio_trace_on_fast_forward_discard(uint32_t dropped, uint32_t framesLeft);
void audio_trace_on_pace(int paced, uint32_t apuCycles);
void audio_trace_on_guest_sync(int frameBoundary, uint64_t apuCycles);
// The APU cycles run by catch-ups to the CPU's present (audio_trace_on_guest_sync(0, ...)); one
// writer at a time (the thread that runs the machine, under the APU lock), so a plain add.
extern std::atomic<uint64_t> g_audio_trace_sync_port_cycles;
inline void audio_trace_on_port_sync(uint64_t apuCycles) {
  g_audio_trace_sync_port_cycles.store(g_audio_trace_sync_port_cycles.load(std::memory_order_relaxed) + apuCycles,
                                       std::memory_order_relaxed);
}
void audio_trace_on_shadow_div(double a, double b);
void audio_trace_on_faithful_div(double value);
void audio_trace_on_echo_div(double value);
void audio_trace_on_brr_compare(uint16_t id16, uint8_t id8a, uint8_t id8b, int32_t first, int32_t second,
                                int32_t extra1, int32_t extra2);

// Readers (under the audio mutex). Each copies from max(first, oldest held) in index order.
size_t audio_trace_copy_port_events(uint64_t first, size_t capacity, AudioPortEvent *out, uint64_t *oldest,
                                    uint64_t *total);
size_t audio_trace_copy_events(uint64_t first, size_t capacity, AudioTraceEvent *out, uint64_t *oldest);
size_t audio_trace_copy_snaps(uint64_t first, size_t capacity, AudioTraceSnap *out, uint64_t *oldest);
void audio_trace_get_stats(AudioTraceStats *out);
// The last produced frames (from the first wanted sample clock, at most maxFrames, 0 or above 65,536
// meaning 65,536) as a 32,040 Hz stereo WAV file. 0, or -1 after a message.
int audio_trace_dump_wav(const char *path, uint64_t firstWanted, uint64_t maxFrames, uint64_t *firstWritten,
                         uint64_t *framesWritten);
void audio_trace_sample_clocks(uint64_t *produced, uint64_t *consumed);
// The largest take from the output ring seen so far, at least 534 (one 60 Hz frame at 32,040 Hz).
uint32_t audio_trace_consume_quantum(void);

// Milliseconds and nanoseconds of a monotonic clock. The APU timeline's fallback estimate uses the
// milliseconds as its wall clock.
uint64_t audio_trace_wall_ms(void);
uint64_t audio_trace_wall_ns(void);

// Fills the audio-trace slots of the machine's hook record (machine/machine_hooks.h), through which
// the machine reports to the functions above; the host calls it at start-up.
void audio_trace_install_machine_hooks(void);
