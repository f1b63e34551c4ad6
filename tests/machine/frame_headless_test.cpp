// The headless runner: pictures in PPM and PNG, sound in WAV, pad input and a reset at a frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine/common_rtl.h"
#include "machine/joypad.h"
#include "machine/snes.h"
#include "runtime/cpu_state.h"
#include "support/headless.h"

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/kestrix-headless-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::string cmd = "rm -rf '" + path + "'"; (void)!system(cmd.c_str()); }
};

std::vector<uint8_t> read_file(const std::string &path) {
  std::vector<uint8_t> data;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return data;
  int c;
  while ((c = fgetc(f)) != EOF)
    data.push_back((uint8_t)c);
  fclose(f);
  return data;
}

uint32_t le(const std::vector<uint8_t> &d, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; i++)
    v |= (uint32_t)d[at + i] << (8 * i);
  return v;
}

void load(int scenario) {
  std::string error;
  ASSERT_TRUE(headless_load_file(FRAME_PROGRAMS_ROM, &error)) << error;
  g_ram[0x10] = (uint8_t)scenario;
}

TEST(Headless, PictureInPpmAndPng) {
  TempDir dir;
  load(9);  // backdrop: colour 0 = BGR15 red 31 at brightness 15
  HeadlessOptions o;
  o.frames = 3;
  headless_run(o);
  // Red 31 expands to 8 bits as (31 << 3) | (31 >> 2) = 255.
  const uint32_t red = 0xFF0000;
  for (int i : {0, 255, 256 * 100 + 17, 256 * 224 - 1})
    ASSERT_EQ(headless_pixels()[i], red) << i;

  ASSERT_TRUE(headless_write_ppm(dir.path + "/a.ppm"));
  std::vector<uint8_t> ppm = read_file(dir.path + "/a.ppm");
  const std::string header = "P6\n256 224\n255\n";
  ASSERT_EQ(ppm.size(), header.size() + 256 * 224 * 3);
  EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + header.size()), header);
  EXPECT_EQ(ppm[header.size()], 0xFF);
  EXPECT_EQ(ppm[header.size() + 1], 0x00);
  EXPECT_EQ(ppm[header.size() + 2], 0x00);

  ASSERT_TRUE(headless_write_png(dir.path + "/a.png"));
  std::vector<uint32_t> back;
  int w = 0, h = 0;
  ASSERT_TRUE(headless_read_png(dir.path + "/a.png", &back, &w, &h));
  ASSERT_EQ(w, 256);
  ASSERT_EQ(h, 224);
  EXPECT_EQ(back, std::vector<uint32_t>(headless_pixels(), headless_pixels() + 256 * 224));
  EXPECT_FALSE(headless_write_png(dir.path + "/missing/dir/a.png"));
}

TEST(Headless, SoundInWav) {
  TempDir dir;
  load(0);
  HeadlessOptions o;
  o.frames = 1;
  headless_run(o);
  // The first frame starts at power-on, part of the way into a frame: it is credited only the
  // master clocks it ran, never more than a whole frame.
  size_t first = headless_audio().size();
  double owed = (double)g_cpu.master_clock * 17088.0 / 357368.0 / 32.0;
  EXPECT_LT(g_cpu.master_clock, 357368u) << "the first frame is a short one";
  EXPECT_NEAR((double)first / 2, owed, 1.0);
  o.frames = 9;
  headless_run(o);
  // Then 17,088 APU cycles per whole frame and one stereo frame per 32 cycles: 534 per frame.
  EXPECT_EQ(headless_audio().size() - first, 2u * 534 * 9);
  ASSERT_TRUE(headless_write_wav(dir.path + "/a.wav"));
  std::vector<uint8_t> wav = read_file(dir.path + "/a.wav");
  uint32_t dataBytes = (uint32_t)headless_audio().size() * 2;
  ASSERT_EQ(wav.size(), 44 + dataBytes);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(le(wav, 4, 4), 36 + dataBytes);
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(le(wav, 16, 4), 16u);
  EXPECT_EQ(le(wav, 20, 2), 1u);       // PCM
  EXPECT_EQ(le(wav, 22, 2), 2u);       // stereo
  EXPECT_EQ(le(wav, 24, 4), 32040u);   // the S-DSP's rate
  EXPECT_EQ(le(wav, 28, 4), 32040u * 4);
  EXPECT_EQ(le(wav, 32, 2), 4u);
  EXPECT_EQ(le(wav, 34, 2), 16u);
  EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
  EXPECT_EQ(le(wav, 40, 4), dataBytes);
}

uint32_t pads_by_frame(int frame, void *) { return frame == 2 ? (uint32_t)kPadA | (uint32_t)kPadB << 12 : 0; }

TEST(Headless, InputPerFrameAndResetAtAFrame) {
  load(2);  // native NMI counter in $30
  HeadlessOptions o;
  o.frames = 3;
  o.input = pads_by_frame;
  o.drawEveryFrame = false;
  headless_run(o);
  EXPECT_EQ(g_snes->input1, kPadA);
  EXPECT_EQ(g_snes->input2, kPadB);
  EXPECT_EQ(g_ram[0x30], 2);

  o.frames = 6;
  o.input = nullptr;
  o.resetAtFrame = 2;  // the third of these six frames starts after a reset
  headless_run(o);
  EXPECT_EQ(headless_frames_run(), 9);
  EXPECT_EQ(snes_frame_counter, 4u) << "the counter restarts at the reset";
  EXPECT_EQ(g_ram[0x30], 0) << "work RAM was cleared; the reset code found scenario 0";
}

}  // namespace
