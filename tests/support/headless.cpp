// tests/support/headless.cpp: see headless.h.
#include "support/headless.h"

#include <cstdio>
#include <cstring>

#include "host/host_main.h"
#include "machine/apu.h"
#include "machine/apu_timeline.h"
#include "machine/audio_lock.h"
#include "machine/beam_frame_driver.h"
#include "machine/common_rtl.h"
#include "machine/dsp.h"
#include "machine/rtl_game_info.h"
#include "machine/snes.h"
#include "ppu/ppu.h"
#include "runtime/interp_bridge.h"
#include "runtime/program_module.h"
#include "runtime/recomp_stack.h"
#include "support/upper_hooks.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

// Whole frames run as in the program, whose start-up fills the hook records before the machine
// runs.
[[maybe_unused]] static const bool kUpperHooksInstalled = (install_machine_hooks_for_tests(), install_runtime_hooks_for_tests(), true);

// The game-info record handed to RtlRegisterGame; it is static so the pointer stays valid after
// headless_game_info returns, and each load refills the same record.
static RtlGameInfo s_info;
// The PPU draws into this with a pitch of kHeadlessWidth * 4 bytes. It is overwritten only by a
// draw, so it keeps the last frame drawn until the next one.
static uint32_t s_pixels[kHeadlessWidth * kHeadlessHeight];
static std::vector<int16_t> s_audio;
// Counts frames since load and is handed to the input callback. Unlike the loop index in
// headless_run, it keeps counting across several headless_run calls.
static int s_frames;
static bool s_output_primed;  // the output path renders (the host's callback has started)

static const RtlGameInfo *headless_game_info(void) {
  // Zeroing first leaves every hook that is not set below as null.
  memset(&s_info, 0, sizeof(s_info));
  s_info.title = "headless";
  s_info.slot_prefix = "headless";
  s_info.run_frame = snes_beam_frame_driver_run_frame;
  s_info.draw_frame = snes_beam_frame_driver_draw_ppu_frame;
  s_info.reset = snes_beam_frame_driver_reset;
  return &s_info;
}

bool headless_load_image(const uint8_t *data, size_t size, std::string *error) {
  RtlRegisterGame(headless_game_info());
  // The program runs the APU on extended frame timing; tests must hear what players hear.
  RtlEnableExtendedFrameTiming();
  // The cartridge is not the title's, so none of its compiled routines may be entered.
  cpu_select_interpreted_program();
  interp_bridge_reset_for_tests();
  recomp_stack_reset_for_tests();
  snes_beam_frame_driver_reset();
  // The picture, sound and frame count are reset only after SnesInit succeeds, so a failed load
  // leaves the previous run's results in place.
  if (!SnesInit(data, (int32_t)size)) {
    if (error)
      *error = "the ROM image does not load";
    return false;
  }
  memset(s_pixels, 0, sizeof(s_pixels));
  s_audio.clear();
  s_output_primed = false;
  s_frames = 0;
  return true;
}

// Reads in 64 KiB chunks until fread returns 0. A read error therefore ends the loop like end of
// file, and the bytes read so far are still passed on to headless_load_image.
bool headless_load_file(const std::string &path, std::string *error) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) {
    if (error)
      *error = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> data;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
    data.insert(data.end(), buffer, buffer + n);
  fclose(f);
  return headless_load_image(data.data(), data.size(), error);
}

// Reads the S-DSP ring under the APU lock. With keep false, the samples are still read and thrown
// away, so they do not pile up into later frames. Each call asks for up to 1024 stereo frames, and
// a short read ends the loop. For example, 1500 waiting frames come out as 1024 and then 476.
static void drain_audio(bool keep) {
  if (!g_snes || !g_snes->apu || !g_snes->apu->dsp)
    return;
  RtlApuLock();
  Dsp *dsp = g_snes->apu->dsp;
  int16_t block[2 * 1024];
  for (;;) {
    int got = dsp_getSamples(dsp, block, 1024);
    if (got <= 0)
      break;
    if (keep)
      s_audio.insert(s_audio.end(), block, block + 2 * got);
    if (got < 1024)
      break;
  }
  RtlApuUnlock();
}

// One block of the host's output path, as the host's audio callback renders it.

static void render_output_block(void) {
  // Follows the host callback's hysteresis. Rendering starts once the ring holds more than
  // kHostAudioPrimeThreshold frames and stops after a block that leaves it at
  // kHostAudioUnprimeLevel or below. While the output is not primed, the block stays zero, so
  // every call appends exactly one block, either sound or silence.
  const Dsp *dsp = g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr;
  // Rounds to the nearest whole rate: 44099.6 becomes 44100 and 48000.4 becomes 48000.
  const int32_t rate = (int32_t)(RtlAudioOutputRate() + 0.5);
  std::vector<int16_t> block(2 * (size_t)host_audio_frames_per_block(rate), 0);
  if (s_output_primed || (dsp && dsp_available(dsp) > kHostAudioPrimeThreshold)) {
    s_output_primed = true;
    RtlRenderAudio(block.data(), (int32_t)(block.size() / 2), 2);
    // This is checked after rendering, so the block that drains the ring is still rendered in full
    // and only the next call sees the unprimed state.
    if (!dsp || dsp_available(dsp) <= kHostAudioUnprimeLevel)
      s_output_primed = false;
  }
  s_audio.insert(s_audio.end(), block.begin(), block.end());
}

void headless_run(const HeadlessOptions &o) {
  for (int i = 0; i < o.frames; i++) {
    // resetAtFrame is compared with this call's loop index, while the input callback gets
    // s_frames, which counts from load.
    if (i == o.resetAtFrame)
      RtlReset(o.resetFlags);
    uint32_t input = o.input ? o.input(s_frames, o.inputUser) : 0;
    RtlRunFrame(input);
    s_frames++;
    // With drawEveryFrame false, only the last frame is drawn, so s_pixels holds the last frame
    // either way.
    if (o.drawEveryFrame || i + 1 == o.frames) {
      PpuBeginDrawing(g_ppu, s_pixels, kHeadlessWidth * 4, kPpuRenderFlagLineRenderer);
      g_rtl_game_info->draw_frame();
    }
    // When collectAudio is false, the output source also falls through to drain_audio(false),
    // which empties the ring without keeping anything.
    if (o.collectAudio && o.audioSource == kHeadlessAudioOutput)
      render_output_block();
    else
      drain_audio(o.collectAudio);
  }
}

int headless_frames_run(void) { return s_frames; }
const uint32_t *headless_pixels(void) { return s_pixels; }
const std::vector<int16_t> &headless_audio(void) { return s_audio; }

static std::vector<uint8_t> rgb_bytes(void) {
  std::vector<uint8_t> rgb(kHeadlessWidth * kHeadlessHeight * 3);
  for (int i = 0; i < kHeadlessWidth * kHeadlessHeight; i++) {
    // Splits 0x00RRGGBB into three bytes: 0x00123456 becomes 0x12, 0x34, 0x56.
    rgb[3 * i] = (uint8_t)(s_pixels[i] >> 16);
    rgb[3 * i + 1] = (uint8_t)(s_pixels[i] >> 8);
    rgb[3 * i + 2] = (uint8_t)s_pixels[i];
  }
  return rgb;
}

bool headless_write_ppm(const std::string &path) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    return false;
  std::vector<uint8_t> rgb = rgb_bytes();
  bool ok = fprintf(f, "P6\n%d %d\n255\n", kHeadlessWidth, kHeadlessHeight) > 0 &&
            fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  // The fclose result is checked too, since a buffered write can fail only when the file is
  // closed.
  return fclose(f) == 0 && ok;
}

bool headless_write_png(const std::string &path) {
  std::vector<uint8_t> rgb = rgb_bytes();
  return stbi_write_png(path.c_str(), kHeadlessWidth, kHeadlessHeight, 3, rgb.data(), kHeadlessWidth * 3) != 0;
}

// Writes little-endian bytes: value 0x1234 with a width of 2 gives 0x34 then 0x12.
static void put_le(std::vector<uint8_t> &out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; i++)
    out.push_back((uint8_t)(value >> (8 * i)));
}

bool headless_write_wav(const std::string &path) {
  uint32_t dataBytes = (uint32_t)(s_audio.size() * 2);
  std::vector<uint8_t> h;
  h.insert(h.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts everything after this field: the remaining 36 header bytes plus the data.
  put_le(h, 36 + dataBytes, 4);
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_le(h, 16, 4);
  put_le(h, 1, 2);  // PCM
  put_le(h, 2, 2);  // stereo
  put_le(h, kHeadlessSampleRate, 4);
  // Byte rate = sample rate × 2 channels × 2 bytes; the block align below is 4 bytes for the same
  // reason.
  put_le(h, kHeadlessSampleRate * 4, 4);
  put_le(h, 4, 2);
  put_le(h, 16, 2);
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  put_le(h, dataBytes, 4);
  for (int16_t s : s_audio)
    put_le(h, (uint16_t)s, 2);
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    return false;
  bool ok = fwrite(h.data(), 1, h.size(), f) == h.size();
  return fclose(f) == 0 && ok;
}

bool headless_read_png(const std::string &path, std::vector<uint32_t> *pixels, int *width, int *height) {
  int w, h, n;
  // Asking stb for 3 channels returns RGB whatever the file stores; the bytes are then packed into
  // the same 0x00RRGGBB form as headless_pixels.
  unsigned char *data = stbi_load(path.c_str(), &w, &h, &n, 3);
  if (!data)
    return false;
  pixels->resize((size_t)w * h);
  for (int i = 0; i < w * h; i++)
    (*pixels)[i] = (uint32_t)data[3 * i] << 16 | (uint32_t)data[3 * i + 1] << 8 | data[3 * i + 2];
  stbi_image_free(data);
  *width = w;
  *height = h;
  return true;
}
