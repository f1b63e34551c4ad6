// machine/machine_hooks.h: what the machine calls in the layers above it (the diagnostics and the
// player features). The machine owns the record; those layers fill their slots at start-up
// (audio_trace_install_machine_hooks, ppu_dma_trace_install_machine_hooks,
// host_report_install_machine_hooks, snes_mod_audio_install_machine_hooks,
// snes_runahead_install_machine_hooks, which the host calls before it builds the machine). An empty slot does nothing, answers 0, or mixes nothing in, so
// the machine runs the same with or without them; only the traces and the add-on voices are
// missing.
#pragma once
#include <cstdint>

typedef void SnesAudioBeamProbe(uint64_t sampleClock, int16_t *line, uint16_t *linePos);
typedef void FrameDumpCallback(uint32_t frame, const uint8_t *wram);

struct SnesMachineHooks {
  // The audio trace: the four ports on both sides, the S-DSP's registers, samples and ring, the
  // renderer's priming, underflows and discards, the pacing and the catch-ups.
  void (*audio_cpu_port_write)(int port, uint8_t value);
  void (*audio_cpu_port_apply)(int port, uint8_t value);
  void (*audio_cpu_port_read)(int port, uint8_t value);
  void (*audio_spc_port_read)(int port, uint8_t value);
  void (*audio_spc_port_write)(int port, uint8_t value);
  void (*audio_reg_write)(uint8_t address, uint8_t value);
  void (*audio_sample)(int16_t left, int16_t right, int dropped, uint32_t occupancy);
  void (*audio_consume)(uint32_t readBefore, uint32_t frames, uint32_t framesLeft);
  void (*audio_output_underflow)(uint32_t available, uint32_t missing);
  void (*audio_output_priming)(uint32_t available);
  void (*audio_fast_forward_discard)(uint32_t dropped, uint32_t framesLeft);
  void (*audio_pace)(int paced, uint32_t apuCycles);
  void (*audio_guest_sync)(int frameBoundary, uint64_t apuCycles);
  void (*audio_port_sync)(uint64_t apuCycles);
  // Which side produces the samples that follow (0 the audio thread's renderer, 1 the guest).
  void (*audio_set_producer)(int kind);
  // Where the beam stood when a sample was made; the machine offers its probe when it starts.
  void (*audio_set_beam_probe)(SnesAudioBeamProbe *probe);
  // The PPU-DMA trace: each general DMA as it starts, the interrupt a run enters, the frame's end.
  void (*dma_record)(int channel, uint8_t channelByte, uint8_t sourceBank, uint16_t sourceAddress,
                     uint8_t bAddress, uint32_t size);
  void (*dma_note_interrupt)(uint8_t inNmi);
  void (*dma_frame_snapshot)(uint32_t frame);
  // The host report's breadcrumbs.
  void (*breadcrumb)(const char *format, ...) __attribute__((format(printf, 1, 2)));
  // The add-on PCM voices: mixed over each rendered block, silenced at resets and loads.
  void (*mod_audio_mix)(int16_t *out, int32_t frames, int32_t outputRate, int32_t channels);
  void (*mod_audio_stop_all)(void);
  // Whether run-ahead is on (the pacing estimate then leaves the wall clock alone).
  bool (*runahead_active)(void);
};

extern SnesMachineHooks g_machine_hooks;

// Called with each frame's number and work RAM after the frame runs (the frame dump sets it).
extern FrameDumpCallback *g_framedump_callback;

inline void machine_hook_audio_cpu_port_write(int port, uint8_t value) {
  if (g_machine_hooks.audio_cpu_port_write) g_machine_hooks.audio_cpu_port_write(port, value);
}
inline void machine_hook_audio_cpu_port_apply(int port, uint8_t value) {
  if (g_machine_hooks.audio_cpu_port_apply) g_machine_hooks.audio_cpu_port_apply(port, value);
}
inline void machine_hook_audio_cpu_port_read(int port, uint8_t value) {
  if (g_machine_hooks.audio_cpu_port_read) g_machine_hooks.audio_cpu_port_read(port, value);
}
inline void machine_hook_audio_spc_port_read(int port, uint8_t value) {
  if (g_machine_hooks.audio_spc_port_read) g_machine_hooks.audio_spc_port_read(port, value);
}
inline void machine_hook_audio_spc_port_write(int port, uint8_t value) {
  if (g_machine_hooks.audio_spc_port_write) g_machine_hooks.audio_spc_port_write(port, value);
}
inline void machine_hook_audio_reg_write(uint8_t address, uint8_t value) {
  if (g_machine_hooks.audio_reg_write) g_machine_hooks.audio_reg_write(address, value);
}
inline void machine_hook_audio_sample(int16_t left, int16_t right, int dropped, uint32_t occupancy) {
  if (g_machine_hooks.audio_sample) g_machine_hooks.audio_sample(left, right, dropped, occupancy);
}
inline void machine_hook_audio_consume(uint32_t readBefore, uint32_t frames, uint32_t framesLeft) {
  if (g_machine_hooks.audio_consume) g_machine_hooks.audio_consume(readBefore, frames, framesLeft);
}
inline void machine_hook_audio_output_underflow(uint32_t available, uint32_t missing) {
  if (g_machine_hooks.audio_output_underflow) g_machine_hooks.audio_output_underflow(available, missing);
}
inline void machine_hook_audio_output_priming(uint32_t available) {
  if (g_machine_hooks.audio_output_priming) g_machine_hooks.audio_output_priming(available);
}
inline void machine_hook_audio_fast_forward_discard(uint32_t dropped, uint32_t framesLeft) {
  if (g_machine_hooks.audio_fast_forward_discard) g_machine_hooks.audio_fast_forward_discard(dropped, framesLeft);
}
inline void machine_hook_audio_pace(int paced, uint32_t apuCycles) {
  if (g_machine_hooks.audio_pace) g_machine_hooks.audio_pace(paced, apuCycles);
}
inline void machine_hook_audio_guest_sync(int frameBoundary, uint64_t apuCycles) {
  if (g_machine_hooks.audio_guest_sync) g_machine_hooks.audio_guest_sync(frameBoundary, apuCycles);
}
inline void machine_hook_audio_port_sync(uint64_t apuCycles) {
  if (g_machine_hooks.audio_port_sync) g_machine_hooks.audio_port_sync(apuCycles);
}
inline void machine_hook_audio_set_producer(int kind) {
  if (g_machine_hooks.audio_set_producer) g_machine_hooks.audio_set_producer(kind);
}
inline void machine_hook_audio_set_beam_probe(SnesAudioBeamProbe *probe) {
  if (g_machine_hooks.audio_set_beam_probe) g_machine_hooks.audio_set_beam_probe(probe);
}
inline void machine_hook_dma_record(int channel, uint8_t channelByte, uint8_t sourceBank, uint16_t sourceAddress,
                                    uint8_t bAddress, uint32_t size) {
  if (g_machine_hooks.dma_record)
    g_machine_hooks.dma_record(channel, channelByte, sourceBank, sourceAddress, bAddress, size);
}
inline void machine_hook_dma_note_interrupt(uint8_t inNmi) {
  if (g_machine_hooks.dma_note_interrupt) g_machine_hooks.dma_note_interrupt(inNmi);
}
inline void machine_hook_dma_frame_snapshot(uint32_t frame) {
  if (g_machine_hooks.dma_frame_snapshot) g_machine_hooks.dma_frame_snapshot(frame);
}
inline void machine_hook_mod_audio_mix(int16_t *out, int32_t frames, int32_t outputRate, int32_t channels) {
  if (g_machine_hooks.mod_audio_mix) g_machine_hooks.mod_audio_mix(out, frames, outputRate, channels);
}
inline void machine_hook_mod_audio_stop_all(void) {
  if (g_machine_hooks.mod_audio_stop_all) g_machine_hooks.mod_audio_stop_all();
}
inline bool machine_hook_runahead_active(void) {
  return g_machine_hooks.runahead_active && g_machine_hooks.runahead_active();
}
