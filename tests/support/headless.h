// tests/support/headless.h: a machine without a window for tests and benchmarks. Loads any ROM
// image with a test game-info record (the beam frame driver), runs frames through the whole frame
// runner with optional pad input and a reset at a chosen frame, draws each frame into a 256x224
// picture and collects the S-DSP's output, and writes the picture (PPM or PNG) and the sound (WAV).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum { kHeadlessWidth = 256, kHeadlessHeight = 224, kHeadlessSampleRate = 32040 };

// Where the collected sound is taken. kHeadlessAudioDsp: the S-DSP's output ring as it is filled
// (32,040 Hz). kHeadlessAudioOutput: the host's output path, RtlRenderAudio at the output rate set
// with RtlSetAudioOutputRate, so MSU-1 tracks and the add-on mixer are in it: after each frame one
// block of the host's size for that rate, rendered once the ring holds the host's start level and
// silent before, as the host's audio callback renders its blocks.
enum HeadlessAudioSource { kHeadlessAudioDsp, kHeadlessAudioOutput };

// The frame input for frame index `frame` (0-based since load), pad 1 in bits 0-11.
typedef uint32_t HeadlessInputFn(int frame, void *user);

struct HeadlessOptions {
  int frames = 1;
  HeadlessInputFn *input = nullptr;
  void *inputUser = nullptr;
  int resetAtFrame = -1;  // before running this frame index: RtlReset(resetFlags)
  int resetFlags = 1;     // 1 keeps battery RAM
  bool drawEveryFrame = true;  // false draws only the last frame
  bool collectAudio = true;
  HeadlessAudioSource audioSource = kHeadlessAudioDsp;
};

// Builds the machine around the image (replacing any earlier one); false with a reason.
bool headless_load_image(const uint8_t *data, size_t size, std::string *error);
bool headless_load_file(const std::string &path, std::string *error);
// Runs the frames; the picture is the last frame drawn.
void headless_run(const HeadlessOptions &options);
// Frames run since load.
int headless_frames_run(void);

// 0x00RRGGBB pixels, kHeadlessWidth x kHeadlessHeight, row y = screen line y + 1.
const uint32_t *headless_pixels(void);
// Stereo 16-bit frames, interleaved left/right: at 32,040 Hz from the S-DSP, at the output rate
// from the output path.
const std::vector<int16_t> &headless_audio(void);

bool headless_write_ppm(const std::string &path);
bool headless_write_png(const std::string &path);
bool headless_write_wav(const std::string &path);

// Reads a PNG as 0x00RRGGBB pixels; false when it cannot be read.
bool headless_read_png(const std::string &path, std::vector<uint32_t> *pixels, int *width, int *height);
