// The frame runner's switches, read once per process: the work-RAM change trace, the raw S-DSP
// output capture and the multitap set-up. This program sets them before its first frame.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine/apu.h"
#include "machine/common_rtl.h"
#include "machine/dsp.h"
#include "machine/joypad.h"
#include "machine/rtl_game_info.h"
#include "machine/snes.h"
#include "support/rom_builder.h"

namespace {

std::string s_dir;

std::string path(const char *name) { return s_dir + "/" + name; }

std::vector<std::string> lines_of(const std::string &file) {
  std::vector<std::string> out;
  FILE *f = fopen(file.c_str(), "r");
  if (!f)
    return out;
  char buf[256];
  while (fgets(buf, sizeof(buf), f))
    out.push_back(buf);
  fclose(f);
  return out;
}

long size_of(const std::string &file) {
  struct stat st;
  return stat(file.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

void nothing() {}

// What the host's audio thread does: take everything out of the S-DSP's ring.
void drain_ring() {
  int16_t block[2 * 1024];
  while (dsp_getSamples(g_snes->apu->dsp, block, 1024) > 0) {
  }
}

TEST(FrameDiagnostics, TracesCaptureAndMultitap) {
  char tmpl[] = "/tmp/kestrix-frame-diag-XXXXXX";
  s_dir = mkdtemp(tmpl);
  setenv("KESTRIX_WRAM_TRACE_FILE", path("wram.jsonl").c_str(), 1);
  setenv("KESTRIX_DSPOUT", path("dsp.raw").c_str(), 1);
  setenv("SNES_MULTITAP", "both", 1);

  static RtlGameInfo info{};
  info.run_frame = nothing;
  RtlRegisterGame(&info);
  RomSpec spec;
  std::vector<uint8_t> rom = rom_builder_make(spec);
  ASSERT_NE(SnesInit(rom.data(), (int32_t)rom.size()), nullptr);

  g_ram[0x0123] = 0x45;
  testing::internal::CaptureStderr();
  RtlRunFrame(0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kestrix: multitap port1=1 port2=1 (8 seats)\n"), std::string::npos) << err;
  EXPECT_EQ(joypad_player_count(), 8);

  g_ram[0x0123] = 0x46;
  g_ram[0x1FFF] = 0x01;
  g_ram[0x2000] = 0x99;  // outside the traced $0000-$1FFF
  testing::internal::CaptureStderr();
  RtlRunFrame(0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("multitap"), std::string::npos) << "the set-up is reported once";
  drain_ring();
  RtlRunFrame(0);

  // The file is flushed every 30th traced frame; the rest reaches it at exit. Run up to 30.
  for (int i = 3; i < 30; i++) {
    drain_ring();
    RtlRunFrame(0);
  }
  std::vector<std::string> lines = lines_of(path("wram.jsonl"));
  ASSERT_EQ(lines.size(), 8192u + 2u) << "every byte in the first frame, then the two that changed";
  EXPECT_EQ(lines[0], "{\"f\":1,\"adr\":\"0x00000\",\"old\":\"0x00\",\"val\":\"0x00\"}\n");
  EXPECT_EQ(lines[0x123], "{\"f\":1,\"adr\":\"0x00123\",\"old\":\"0x00\",\"val\":\"0x45\"}\n");
  EXPECT_EQ(lines[8192], "{\"f\":2,\"adr\":\"0x00123\",\"old\":\"0x45\",\"val\":\"0x46\"}\n");
  EXPECT_EQ(lines[8193], "{\"f\":2,\"adr\":\"0x01fff\",\"old\":\"0x00\",\"val\":\"0x01\"}\n");

  // Two 16-bit samples per stereo frame, 534 stereo frames per guest frame. Nothing runs the APU
  // during these frames but the frame boundary, which comes after the frame's capture, and the
  // first boundary only anchors the APU's clock: 30 frames hold the output of boundaries 2 to 29.
  EXPECT_EQ(size_of(path("dsp.raw")), 28L * 534 * 4);
  std::string cmd = "rm -rf '" + s_dir + "'";
  (void)!system(cmd.c_str());
}

}  // namespace
