// MSU-1: the register window, the data stream, track loading and status, the mixer at the host
// rate (play, loop, end, volume, resampling, pause), the playback record and the pack base.
// Every pack is a set of tiny files the test writes into a fresh directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "machine/apu_timeline.h"
#include "machine/msu1.h"
#include "machine/common_rtl.h"
#include "support/headless.h"

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/kestrix-msu1-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::string cmd = "rm -rf '" + path + "'"; (void)!system(cmd.c_str()); }
};

void writeBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// A track of the given (left, right) frames; with a header, "MSU1" and the loop point come first.
struct Frame {
  int16_t l, r;
};
void writeTrack(const std::string &path, const std::vector<Frame> &frames, bool header, uint32_t loop = 0) {
  std::vector<uint8_t> b;
  if (header) {
    b = {'M', 'S', 'U', '1'};
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(loop >> (8 * i)));
  }
  for (const Frame &f : frames) {
    b.push_back(static_cast<uint8_t>(f.l));
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(f.l) >> 8));
    b.push_back(static_cast<uint8_t>(f.r));
    b.push_back(static_cast<uint8_t>(static_cast<uint16_t>(f.r) >> 8));
  }
  writeBytes(path, b);
}

// Frame k of the test tracks: distinct, signed, both channels different.
Frame sampleAt(int k) {
  return {static_cast<int16_t>((k * 1000) % 60000 - 30000), static_cast<int16_t>(25000 - (k * 337) % 50000)};
}
std::vector<Frame> ramp(int n) {
  std::vector<Frame> v;
  for (int k = 0; k < n; k++) v.push_back(sampleAt(k));
  return v;
}

struct Msu1Box : ::testing::Test {
  TempDir dir;
  std::string base;
  void SetUp() override {
    base = dir.path + "/pack";
    RtlSetAudioOutputRate(44100);  // one track frame per output frame
  }
  void TearDown() override {
    unsetenv("KESTRIX_MSU1");
    msu1_init();
    RtlSetAudioOutputRate(32040);
  }
  void enable(const std::string &value) {
    setenv("KESTRIX_MSU1", value.c_str(), 1);
    msu1_init();
  }
  // Selects a track and returns the status read right after, as a game's next instruction would.
  uint8_t select(uint16_t track) {
    msu1_write(0x2004, static_cast<uint8_t>(track));
    msu1_write(0x2005, static_cast<uint8_t>(track >> 8));
    return msu1_read(0x2000);
  }
  std::vector<int16_t> mix(int frames, int16_t fill = 0) {
    std::vector<int16_t> out(2 * static_cast<size_t>(frames), fill);
    msu1_mix(out.data(), frames);
    return out;
  }
};

TEST_F(Msu1Box, OffWithoutTheVariable) {
  unsetenv("KESTRIX_MSU1");
  msu1_init();
  EXPECT_FALSE(msu1_enabled());
  EXPECT_EQ(msu1_read(0x2002), 0);
  msu1_set_rom_path("/games/x.sfc");
  EXPECT_FALSE(msu1_enabled());
}

TEST_F(Msu1Box, IdentifierStatusAndDataStream) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 300; i++) data.push_back(static_cast<uint8_t>(i * 7 + 3));
  writeBytes(base + ".msu", data);
  enable(base);
  ASSERT_TRUE(msu1_enabled());
  const char id[] = "S-MSU1";
  for (int i = 0; i < 6; i++) EXPECT_EQ(msu1_read(static_cast<uint16_t>(0x2002 + i)), id[i]) << i;
  EXPECT_EQ(msu1_read(0x2000), kMsu1Revision);  // revision 1, nothing selected, not busy

  struct Seek {
    uint32_t offset;
    int reads;
  };
  // The first seek opens the file and positions it too; later seeks move it anywhere.
  for (const Seek &s : {Seek{5, 4}, Seek{290, 10}, Seek{0, 3}, Seek{299, 1}, Seek{1000, 2}}) {
    SCOPED_TRACE(testing::Message() << "seek to " << s.offset);
    for (int b = 0; b < 4; b++) msu1_write(static_cast<uint16_t>(0x2000 + b), static_cast<uint8_t>(s.offset >> (8 * b)));
    EXPECT_EQ(msu1_read(0x2000) & kMsu1DataBusy, 0);
    for (int k = 0; k < s.reads; k++) {
      uint32_t at = s.offset + static_cast<uint32_t>(k);
      EXPECT_EQ(msu1_read(0x2001), at < data.size() ? data[at] : 0) << "byte " << at;  // 0 past the end
    }
  }
}

TEST_F(Msu1Box, MissingDataFileReadsZeros) {
  enable(base);
  for (int k = 0; k < 4; k++) EXPECT_EQ(msu1_read(0x2001), 0);
  msu1_write(0x2003, 0);
  EXPECT_EQ(msu1_read(0x2001), 0);
}

// What the guest reads right after the $2005 write is the load's outcome, with both busy bits 0:
// how long a game polls never depends on the host's disk or scheduler.
TEST_F(Msu1Box, StatusFollowsTheLoadAtOnce) {
  writeTrack(base + "-1.pcm", ramp(100), true, 0);
  writeTrack(base + "-4.pcm", ramp(600000), false);  // 2.4 MB: a read that takes a while
  enable(base);
  struct Case {
    const char *name;
    uint16_t track;
    uint8_t control;  // written to $2007 after the selection
    uint8_t wantSelected, wantAfterControl;
  };
  const Case cases[] = {
      {"present track, played with repeat", 1, 0x03, 0x01, 0x31},
      {"present track, played once", 1, 0x01, 0x01, 0x11},
      {"large track, played", 4, 0x01, 0x01, 0x11},
      {"$2004 = $34, $2005 = $12: missing, cannot start", 0x1234, 0x01, 0x09, 0x09},
      {"missing, repeat bit still reads back", 0x1234, 0x02, 0x09, 0x29},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select(c.track), c.wantSelected);
    msu1_write(0x2007, c.control);
    EXPECT_EQ(msu1_read(0x2000), c.wantAfterControl);
    msu1_write(0x2007, 0x00);
  }
  EXPECT_EQ(msu1_read(0x2000), kMsu1Revision | kMsu1TrackMissing);
  Msu1Playback r;
  msu1_capture_playback(&r);
  EXPECT_EQ(r.track, 0x1234);
  // The large track plays from its first frame in the very next block.
  select(4);
  msu1_write(0x2007, 0x01);
  std::vector<int16_t> first = mix(2);
  EXPECT_EQ(first[0], sampleAt(0).l);
  EXPECT_EQ(first[3], sampleAt(1).r);

  // A file too short for a frame plays nothing; one shorter than a header is all samples.
  writeBytes(base + "-2.pcm", {'M', 'S', 'U'});
  EXPECT_EQ(select(2), kMsu1Revision);
  msu1_write(0x2007, 0x01);
  std::vector<int16_t> out = mix(4);
  EXPECT_EQ(out, std::vector<int16_t>(8, 0));
  EXPECT_EQ(msu1_read(0x2000), kMsu1Revision) << "ended at once";
  // A directory named like a track is missing, not read.
  ASSERT_EQ(mkdir((base + "-3.pcm").c_str(), 0755), 0);
  EXPECT_EQ(select(3), 0x09);
}

TEST_F(Msu1Box, PlaysLoopsAndStops) {
  struct Case {
    const char *name;
    bool header, repeat;
    uint32_t loop;
    int trackFrames;
    std::vector<int> want;  // track frame per output frame, -1 silence
    bool playingAfter;
  };
  std::vector<int> stop = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, -1, -1, -1, -1, -1};
  std::vector<int> loop3 = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 3, 4, 5, 6, 7, 8, 9, 3, 4, 5, 6, 7, 8, 9, 3};
  std::vector<int> noHeader = {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2, 3};
  std::vector<int> pastEnd = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1, -1};
  const Case cases[] = {
      {"ends without repeat: last frames, then silence", true, false, 0, 10, stop, false},
      {"repeats from the loop point, as often as the block needs", true, true, 3, 10, loop3, true},
      {"a track without header repeats from its start", false, true, 0, 6, noHeader, true},
      {"a loop point past the end ends the track", true, true, 50, 10, pastEnd, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    writeTrack(base + "-7.pcm", ramp(c.trackFrames), c.header, c.loop);
    enable(base);
    ASSERT_EQ(select(7), kMsu1Revision);
    msu1_write(0x2007, c.repeat ? 0x03 : 0x01);
    std::vector<int16_t> out = mix(static_cast<int>(c.want.size()), 5);
    for (size_t i = 0; i < c.want.size(); i++) {
      Frame f = c.want[i] < 0 ? Frame{0, 0} : sampleAt(c.want[i]);
      EXPECT_EQ(out[2 * i], 5 + f.l) << "frame " << i;  // added to what the block held
      EXPECT_EQ(out[2 * i + 1], 5 + f.r) << "frame " << i;
    }
    EXPECT_EQ((msu1_read(0x2000) & kMsu1AudioPlaying) != 0, c.playingAfter);
  }
}

TEST_F(Msu1Box, VolumeAndSaturation) {
  std::vector<Frame> t = {{32767, -32768}, {1000, -1000}, {255, -255}, {-7, 7}};
  writeTrack(base + "-1.pcm", t, true);
  struct Case {
    uint8_t volume;
    int16_t fill;
  };
  for (const Case &c : {Case{255, 0}, Case{128, 0}, Case{1, 0}, Case{0, 0}, Case{255, 30000}}) {
    SCOPED_TRACE(testing::Message() << "volume " << int(c.volume) << " fill " << c.fill);
    enable(base);
    ASSERT_EQ(select(1), kMsu1Revision);
    msu1_write(0x2006, c.volume);
    msu1_write(0x2007, 0x01);
    std::vector<int16_t> out = mix(4, c.fill);
    for (int i = 0; i < 4; i++) {
      for (int ch = 0; ch < 2; ch++) {
        int s = ch ? t[i].r : t[i].l;
        int want = c.fill + s * c.volume / 255;  // toward zero, then saturated
        want = want > 32767 ? 32767 : want < -32768 ? -32768 : want;
        EXPECT_EQ(out[2 * i + ch], want) << "frame " << i << " channel " << ch;
      }
    }
  }
  // Volume 0 adds nothing but the track still advances.
  enable(base);
  ASSERT_EQ(select(1), kMsu1Revision);
  msu1_write(0x2006, 0);
  msu1_write(0x2007, 0x01);
  mix(2);
  msu1_write(0x2006, 255);
  std::vector<int16_t> out = mix(1);
  EXPECT_EQ(out[0], t[2].l);
}

// Linear interpolation of the track at 44.1 kHz onto the host rate, written out independently:
// output frame i of a block that starts at track position p0 reads position p0 + i x step.
TEST_F(Msu1Box, ResamplesToTheHostRateExactly) {
  const int n = 3000;
  writeTrack(base + "-4.pcm", ramp(n), true);
  for (int rate : {48000, 32000, 22050}) {
    SCOPED_TRACE(testing::Message() << "host rate " << rate);
    RtlSetAudioOutputRate(rate);
    enable(base);
    ASSERT_EQ(select(4), kMsu1Revision);
    msu1_write(0x2007, 0x01);
    const double step = 44100.0 / rate;
    double start = 0;  // track position of the block's first frame
    for (int block = 0; block < 3; block++) {
      const int frames = rate / 60;
      std::vector<int16_t> out = mix(frames);
      double whole = std::trunc(start);
      double phase = start - whole;
      for (int i = 0; i < frames; i++) {
        double pos = i * step + phase;
        int k = static_cast<int>(pos);
        double f = pos - k;
        Frame a = sampleAt(static_cast<int>(whole) + k), b = sampleAt(static_cast<int>(whole) + k + 1);
        ASSERT_EQ(out[2 * i], static_cast<int>(std::trunc(a.l + (b.l - a.l) * f))) << "block " << block << " frame " << i;
        ASSERT_EQ(out[2 * i + 1], static_cast<int>(std::trunc(a.r + (b.r - a.r) * f))) << "block " << block << " frame " << i;
      }
      double end = frames * step + phase;
      start = whole + std::trunc(end) + (end - std::trunc(end));
    }
  }
  RtlSetAudioOutputRate(48000);
  EXPECT_DOUBLE_EQ(44100.0 / RtlAudioOutputRate(), 0.91875);
}

TEST_F(Msu1Box, PauseAndResumeContinueWhereItStopped) {
  writeTrack(base + "-1.pcm", ramp(40), true);
  enable(base);
  ASSERT_EQ(select(1), kMsu1Revision);
  msu1_write(0x2007, 0x01);
  std::vector<int16_t> a = mix(4);
  EXPECT_EQ(a[6], sampleAt(3).l);
  msu1_write(0x2007, 0x00);
  EXPECT_EQ(mix(4), std::vector<int16_t>(8, 0));
  msu1_write(0x2007, 0x01);
  std::vector<int16_t> b = mix(4);
  for (int i = 0; i < 4; i++) EXPECT_EQ(b[2 * i], sampleAt(4 + i).l) << i;
}

TEST_F(Msu1Box, PlaybackRecordRoundTripAndMissingTrack) {
  writeTrack(base + "-2.pcm", ramp(2000), true, 100);
  RtlSetAudioOutputRate(48000);
  enable(base);
  ASSERT_EQ(select(2), kMsu1Revision);
  msu1_write(0x2006, 200);
  msu1_write(0x2007, 0x03);
  mix(800);
  mix(800);
  Msu1Playback r;
  msu1_capture_playback(&r);
  EXPECT_EQ(memcmp(r.magic, "MSUP", 4), 0);
  EXPECT_EQ(r.version, 1);
  EXPECT_EQ(r.flags, 0x07);  // selected, playing, repeat
  EXPECT_EQ(r.volume, 200);
  EXPECT_EQ(r.track, 2);
  EXPECT_TRUE(msu1_playback_state_valid(&r));
  std::vector<int16_t> after = mix(800);

  // Restoring the record plays the same block again: position and phase come back, the loop too.
  EXPECT_TRUE(msu1_restore_playback(&r));
  EXPECT_EQ(mix(800), after);
  ASSERT_TRUE(msu1_restore_playback(&r));
  Msu1Playback r2;
  msu1_capture_playback(&r2);
  EXPECT_EQ(memcmp(&r, &r2, sizeof(r)), 0);

  // A position past the end of a repeating track wraps into the loop.
  ASSERT_TRUE(msu1_seek_playback(2000 + 1900 * 3 + 50));
  RtlSetAudioOutputRate(44100);
  std::vector<int16_t> wrapped = mix(1);
  EXPECT_EQ(wrapped[0], sampleAt(150).l * 200 / 255);

  // Records the checks refuse.
  Msu1Playback bad = r;
  bad.version = 2;
  EXPECT_FALSE(msu1_playback_state_valid(&bad));
  bad = r;
  bad.zero[3] = 1;
  EXPECT_FALSE(msu1_playback_state_valid(&bad));
  bad = r;
  bad.flags = 0x0A;  // playing a missing track
  EXPECT_FALSE(msu1_playback_state_valid(&bad));
  bad = r;
  bad.phase = 1.0;
  EXPECT_FALSE(msu1_playback_state_valid(&bad));
  bad = r;
  bad.phase = NAN;
  EXPECT_FALSE(msu1_playback_state_valid(&bad));
  EXPECT_FALSE(msu1_playback_state_valid(nullptr));

  // The track gone from the pack: the load fails and reports it missing.
  ASSERT_EQ(unlink((base + "-2.pcm").c_str()), 0);
  EXPECT_FALSE(msu1_restore_playback(&r));
  EXPECT_EQ(msu1_read(0x2000), kMsu1Revision | kMsu1TrackMissing | kMsu1AudioRepeat);
  EXPECT_EQ(mix(4), std::vector<int16_t>(8, 0));
}

TEST_F(Msu1Box, PackBaseFromTheRomPathOrADirectory) {
  struct RomCase {
    const char *value, *rom, *want;
  };
  const RomCase romCases[] = {
      {"AUTO", "C:\\games\\x.sfc", "C:\\games\\x"},
      {"on", "/games/dir.old/rom", "/games/dir.old/rom"},
      {"true", "/games/quirn.smc", "/games/quirn"},
      {"1", "plain.sfc", "plain"},
  };
  for (const RomCase &c : romCases) {
    SCOPED_TRACE(c.rom);
    enable(c.value);
    EXPECT_FALSE(msu1_enabled()) << "awaiting the ROM path";
    msu1_set_rom_path(c.rom);
    EXPECT_TRUE(msu1_enabled());
    EXPECT_STREQ(msu1_base(), c.want);
    msu1_set_rom_path("/other/y.sfc");  // a base once set stays
    EXPECT_STREQ(msu1_base(), c.want);
  }

  // A directory: the prefix with the most tracks wins; names that are not "<prefix>-<n>.pcm" do not count.
  for (const char *name : {"a-1.pcm", "a-2.pcm", "b-1.PCM", "1.pcm", "a-x.pcm", "c-.pcm", "notes.txt"})
    writeBytes(dir.path + "/" + name, {});
  enable(dir.path + "/");
  EXPECT_STREQ(msu1_base(), (dir.path + "/a").c_str());

  // A base that does not fit is refused, not cut short into another file's name.
  enable(std::string(1100, 'x'));
  EXPECT_FALSE(msu1_enabled());
  enable("auto");
  msu1_set_rom_path((std::string(1100, 'y') + ".sfc").c_str());
  EXPECT_FALSE(msu1_enabled());
}

TEST_F(Msu1Box, TrackResolverNamesTheFiles) {
  writeTrack(dir.path + "/custom-track.raw", ramp(8), false);
  enable(base);
  static std::string s_dir;
  s_dir = dir.path;
  msu1_set_track_resolver(
      [](void *, const char *, uint16_t track, char *out, size_t cap) {
        if (track != 5) return false;
        snprintf(out, cap, "%s/custom-track.raw", s_dir.c_str());
        return true;
      },
      nullptr);
  EXPECT_EQ(select(5), kMsu1Revision);
  EXPECT_EQ(select(6), 0x09);
  msu1_set_track_resolver(nullptr, nullptr);
}

// The device as a cartridge program meets it through the bus, run by the frame runner: each
// selection is complete before the program's next read (its busy polls never see bit 6), and the
// started track reaches the program's sound output, rendered as the host renders it.
TEST_F(Msu1Box, CartridgeProgramReadsDataAndStartsATrack) {
  std::vector<uint8_t> data;
  for (int i = 0; i < 300; i++) data.push_back(static_cast<uint8_t>(i * 7 + 3));
  writeBytes(base + ".msu", data);
  const int trackFrames = 500;
  writeTrack(base + "-2.pcm", ramp(trackFrames), true, 0);
  setenv("KESTRIX_MSU1", base.c_str(), 1);
  std::string error;
  ASSERT_TRUE(headless_load_file(MSU1_PROGRAMS_ROM, &error)) << error;
  HeadlessOptions o;
  o.frames = 1;
  o.drawEveryFrame = false;
  o.audioSource = kHeadlessAudioOutput;
  headless_run(o);
  ASSERT_EQ(g_ram[0x109], 0x5A) << "the program did not finish in its first frame";
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&g_ram[0x100]), 6), "S-MSU1");
  EXPECT_EQ(g_ram[0x106], 0x01);
  EXPECT_EQ(g_ram[0x107], 0x09);
  EXPECT_EQ(g_ram[0x108], 0x31);
  for (int k = 0; k < 4; k++) EXPECT_EQ(g_ram[0x110 + k], data[0x105 + k]) << k;
  EXPECT_EQ(g_ram[0x114] | g_ram[0x115] << 8, 0) << "busy polls after the missing track";
  EXPECT_EQ(g_ram[0x116] | g_ram[0x117] << 8, 0) << "busy polls after the present track";

  // The program's S-DSP is silent, so once the host's path renders, its output is the track: at
  // 44.1 kHz one output frame per track frame, from the track's first frame, repeating from its
  // loop point 0.
  o.frames = 12;
  headless_run(o);
  const std::vector<int16_t> &out = headless_audio();
  const size_t block = 2 * 735;  // 44,100 / 60
  ASSERT_EQ(out.size(), 13 * block);
  size_t start = 0;
  while (start < out.size() && out[start] == 0 && out[start + 1] == 0) start += 2;
  ASSERT_LT(start, out.size()) << "the track never reached the output";
  EXPECT_EQ(start % block, 0u) << "the track starts with a rendered block";
  ASSERT_GE((out.size() - start) / 2, 3u * trackFrames) << "three turns of the track";
  for (size_t i = 0; i < (out.size() - start) / 2; i++) {
    Frame f = sampleAt(static_cast<int>(i % trackFrames));
    ASSERT_EQ(out[start + 2 * i], f.l) << "output frame " << i;
    ASSERT_EQ(out[start + 2 * i + 1], f.r) << "output frame " << i;
  }
}

}  // namespace
