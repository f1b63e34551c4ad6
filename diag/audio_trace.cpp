// diag/audio_trace.cpp: the statistics are not kept yet; every hook is a no-op, except the wall
// clock, which callers rely on.
#include "diag/audio_trace.h"
#include "platform/clock.h"

void audio_trace_set_producer(int) {}
void audio_trace_set_beam_probe(AudioTraceBeamProbe *) {}
void audio_trace_on_cpu_port_write(int, uint8_t) {}
void audio_trace_on_cpu_port_apply(int, uint8_t) {}
void audio_trace_on_cpu_port_read(int, uint8_t) {}
void audio_trace_on_spc_port_read(int, uint8_t) {}
void audio_trace_on_spc_port_write(int, uint8_t) {}
void audio_trace_on_reg_write(uint8_t, uint8_t) {}
void audio_trace_on_sample(int16_t, int16_t, int, uint32_t) {}
void audio_trace_on_consume(uint32_t, uint32_t, uint32_t) {}
void audio_trace_on_output_underflow(uint32_t, uint32_t) {}
void audio_trace_on_output_priming(uint32_t) {}
void audio_trace_on_fast_forward_discard(uint32_t, uint32_t) {}
void audio_trace_on_pace(int, uint32_t) {}
void audio_trace_on_guest_sync(int, uint64_t) {}

uint64_t audio_trace_wall_ms(void) { return platform_now_ms(); }
