// diag/audio_trace.h: statistics and traces of the audio pipeline. The APU, the S-DSP and the host
// audio path call these hooks at fixed points; none of them changes what the caller does.
#pragma once
#include <cstdint>

// Who produces S-DSP frames during the following APU run: 0 none, 1 CPU catch-up, 2 audio.
void audio_trace_set_producer(int kind);
// Fills the beam line and the position within the line for a given sample clock.
typedef void AudioTraceBeamProbe(uint64_t sampleClock, int16_t *line, uint16_t *linePos);
void audio_trace_set_beam_probe(AudioTraceBeamProbe *probe);

void audio_trace_on_cpu_port_write(int port, uint8_t value);
void audio_trace_on_cpu_port_apply(int port, uint8_t value);
void audio_trace_on_cpu_port_read(int port, uint8_t value);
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

// Milliseconds of a monotonic clock. The APU timeline's fallback estimate uses it as its wall
// clock, so unlike the hooks above it must answer truthfully.
uint64_t audio_trace_wall_ms(void);
