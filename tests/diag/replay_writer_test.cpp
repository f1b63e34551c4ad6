// The background replay writer: the replay text with its snapshot and frame-hash lines, the snapshot
// file, the companion files, and the refusals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "diag/replay_writer.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// FNV-1a 32, written out here as the reference.
uint32_t Fnv(const std::string &s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

struct Dir {
  fs::path path;
  Dir() {
    char tmpl[] = "/tmp/kx-replaywriter-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Dir() { fs::remove_all(path); }
};

}  // namespace

TEST(ReplayWriter, RecordsSnapshotsFramesLinesAndCompanions) {
  Dir d;
  std::string replay = (d.path / "run.replay").string();
  std::string mods = (d.path / "mods.toml").string();
  { std::ofstream(mods) << "[mods]\nx = 1\n"; }
  SnesReplayWriter *w = SnesReplayWriterCreate();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(SnesReplayWriterBegin(w, replay.c_str(), "REPLAY 1\n", (d.path / "missing.ini").c_str(), mods.c_str(),
                                    "mods text"));
  std::string a(100, 'a'), b(50, 'b');
  ASSERT_TRUE(SnesReplayWriterSnapshot(w, a.data(), a.size()));
  ASSERT_TRUE(SnesReplayWriterLine(w, "input 1\n"));
  ASSERT_TRUE(SnesReplayWriterSnapshot(w, b.data(), b.size()));
  ASSERT_TRUE(SnesReplayWriterFrame(w, 7, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
  ASSERT_TRUE(SnesReplayWriterFrame(w, 8, "ab", 2, nullptr, 0, "c", 1, "", 0));
  ASSERT_TRUE(SnesReplayWriterRemove(w, (d.path / "never-there").c_str()));
  ASSERT_TRUE(SnesReplayWriterEnd(w));
  EXPECT_EQ(SnesReplayWriterDestroy(w), nullptr);

  char expect[512];
  snprintf(expect, sizeof expect,
           "REPLAY 1\nS 0 100 %08x\ninput 1\nS 100 50 %08x\nH 7 811c9dc5 811c9dc5 811c9dc5 811c9dc5\n"
           "H 8 %08x 811c9dc5 %08x 811c9dc5\n",
           Fnv(a), Fnv(b), Fnv("ab"), Fnv("c"));
  EXPECT_EQ(Slurp(replay), expect);
  EXPECT_EQ(Slurp(replay + ".sav"), a + b);
  EXPECT_FALSE(fs::exists(replay + ".config.ini"));  // a missing configuration is no error
  EXPECT_EQ(Slurp(replay + ".mods.toml"), "[mods]\nx = 1\n");
  EXPECT_EQ(Slurp(replay + ".mods.txt"), "mods text");
}

TEST(ReplayWriter, OversizedTextsAreRefusedAndTheRefusalIsSticky) {
  SnesReplayWriter *w = SnesReplayWriterCreate();
  ASSERT_NE(w, nullptr);
  std::string path(1280, 'p');
  EXPECT_FALSE(SnesReplayWriterBegin(w, path.c_str(), "", "", "", ""));
  EXPECT_STREQ(SnesReplayWriterError(w), "invalid or oversized replay write");
  EXPECT_FALSE(SnesReplayWriterEnd(w));
  EXPECT_STREQ(SnesReplayWriterDestroy(w), "invalid or oversized replay write");

  // One character shorter is queued (the file cannot be made with such a name, which the thread then
  // reports as a file failure, not as a refused command).
  SnesReplayWriter *v = SnesReplayWriterCreate();
  EXPECT_TRUE(SnesReplayWriterBegin(v, std::string(1279, 'p').c_str(), "", "", "", ""));
  EXPECT_STREQ(SnesReplayWriterDestroy(v), "replay file write failed");
}

TEST(ReplayWriter, ALineBeforeAnyBeginFailsTheWriter) {
  SnesReplayWriter *w = SnesReplayWriterCreate();
  ASSERT_TRUE(SnesReplayWriterLine(w, "orphan\n"));
  EXPECT_STREQ(SnesReplayWriterDestroy(w), "replay file write failed");
}

TEST(ReplayWriter, RemoveDeletesAnExistingFile) {
  Dir d;
  fs::path victim = d.path / "old.replay";
  { std::ofstream(victim) << "x"; }
  SnesReplayWriter *w = SnesReplayWriterCreate();
  ASSERT_TRUE(SnesReplayWriterRemove(w, victim.c_str()));
  EXPECT_EQ(SnesReplayWriterDestroy(w), nullptr);
  EXPECT_FALSE(fs::exists(victim));
}

// Commands that meet the end of the 16 MiB ring: first a header split across the end (ten bytes
// before it, eighteen after), then, the next time round, a payload split across it. Every snapshot
// arrives whole in the snapshot file, with its offset, length and hash in the replay. The producer
// waits for the files to catch up before it would overrun the ring.
TEST(ReplayWriter, CommandsThatWrapTheRingEndArriveWhole) {
  Dir d;
  std::string replay = (d.path / "wrap.replay").string();
  SnesReplayWriter *w = SnesReplayWriterCreate();
  ASSERT_NE(w, nullptr);
  const uint64_t R = kReplayWriterRing, kHeader = 28;
  ASSERT_TRUE(SnesReplayWriterBegin(w, replay.c_str(), "REPLAY\n", "", "", ""));
  uint64_t pos = kHeader + kReplayBeginPayload, drained = 0;  // ring positions, not wrapped
  std::string sav, text = "REPLAY\n";
  uint32_t seed = 777;
  auto drain = [&] {
    for (int i = 0; i < 2000; i++) {
      std::error_code ec;
      if (fs::file_size(replay + ".sav", ec) == sav.size()) break;
      usleep(5000);
    }
    ASSERT_EQ(fs::file_size(replay + ".sav"), sav.size()) << "the writer did not catch up";
    drained = pos;
  };
  auto snapshot = [&](size_t length) {
    if (testing::Test::HasFailure()) return;
    if (pos - drained + kHeader + length >= R - 1) drain();
    std::string bytes(length, 0);
    for (char &c : bytes) c = (char)((seed = seed * 1103515245u + 12345u) >> 16);
    ASSERT_TRUE(SnesReplayWriterSnapshot(w, bytes.data(), bytes.size())) << SnesReplayWriterError(w);
    char line[64];
    snprintf(line, sizeof line, "S %zu %zu %08x\n", sav.size(), length, Fnv(bytes));
    text += line;
    sav += bytes;
    pos += kHeader + length;
  };
  auto fillTo = [&](uint64_t target) {
    const uint64_t kChunk = 1 << 20;
    // A refused record stops the filling: every later one would be refused too.
    while (pos < target && !testing::Test::HasFailure()) {
      uint64_t left = target - pos;
      snapshot(left <= kHeader + kChunk ? (size_t)(left - kHeader) : (size_t)std::min(kChunk, left - 2 * kHeader - 1));
    }
    ASSERT_EQ(pos, target);
  };
  fillTo(R - 10);
  snapshot(100);  // its header straddles the end
  fillTo(2 * R - 1000);
  snapshot(5000);  // its payload straddles the end
  snapshot(3);
  ASSERT_TRUE(SnesReplayWriterEnd(w));
  EXPECT_EQ(SnesReplayWriterDestroy(w), nullptr);
  std::string got = Slurp(replay + ".sav");
  ASSERT_EQ(got.size(), sav.size());
  EXPECT_TRUE(got == sav) << "first difference at byte "
                          << std::mismatch(got.begin(), got.end(), sav.begin()).first - got.begin();
  EXPECT_EQ(Slurp(replay), text);
}
