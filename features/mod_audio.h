// features/mod_audio.h: the add-on PCM mixer: up to 64 registered signed 16-bit clips (16 MiB in
// all) played on 8 voices, each once or looping at its own gain and pitch, added into every host
// audio block after the console's sound. Every operation takes the audio lock except the mix,
// whose caller (the audio renderer) already holds it.
#pragma once
#include <cstdint>

constexpr int kModAudioClips = 64;
constexpr int kModAudioVoices = 8;
constexpr uint64_t kModAudioMaxBytes = 16u * 1024u * 1024u;

// Copies frames x channels interleaved samples into a new clip. The clip id 1..64, or 0 for null
// samples, 0 frames, a rate outside 8000..192000 Hz, channels other than 1 or 2, more than 16 MiB
// (alone or with the registered clips), no free slot or no memory. The caller keeps its buffer.
int32_t snes_mod_audio_register_pcm_s16(const int16_t *samples, uint32_t frames, uint32_t rate, uint32_t channels);
// Frees the clip and every voice playing it.
void snes_mod_audio_unregister(int32_t clip);
// Starts the clip once (gain in percent, clamped to 0..200): 1, or 0 for an unknown clip.
int32_t snes_mod_audio_play(int32_t clip, int32_t gain);
// The same, answering the voice handle (0 for an unknown clip).
int32_t snes_mod_audio_play_voice(int32_t clip, int32_t gain);
// Starts the clip looping over frames [loopStart, loopEnd) (end 0: the clip's end) once play
// reaches the loop end. 0 when the window is shorter than 2 frames.
int32_t snes_mod_audio_play_loop(int32_t clip, int32_t gain, uint32_t loopStart, uint32_t loopEnd);
// With a handle whose voice still plays: gain 0..200, pitch 256..4096 (1024 the clip's own
// speed), both clamped; 1, else 0.
int32_t snes_mod_audio_set_voice_gain(int32_t handle, int32_t gain);
int32_t snes_mod_audio_set_voice_pitch(int32_t handle, int32_t pitch);
void snes_mod_audio_stop_voice(int32_t handle);
int32_t snes_mod_audio_voice_active(int32_t handle);
// Stops every voice (clips stay registered); earlier handles no longer match.
void snes_mod_audio_stop_all(void);
// Counts the stops of every voice, for an add-on to notice that its voices were stopped.
uint32_t snes_mod_audio_reset_generation(void);

// Adds every playing voice into an interleaved signed 16-bit block, saturating (audio thread,
// audio lock held).
void snes_mod_audio_mix(int16_t *out, int32_t frames, int32_t outputRate, int32_t channels);

// Lets the machine mix the voices into each rendered block and silence them at resets and loads,
// through its hook record; the host calls it at start-up.
void snes_mod_audio_install_machine_hooks(void);
