// The background trace writer: row limits, segment sizes and rotation, the directory of the base
// path, a producer that outruns a stalled disk, and a file failure. The files always hold an exact
// prefix of the rows queued; a short prefix only after the queue was reported full.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diag/trace_writer.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Dir {
  fs::path path;
  Dir() {
    char tmpl[] = "/tmp/kx-tracewriter-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Dir() { fs::remove_all(path); }
};

std::string Row(int i, size_t length) {
  std::string r = std::to_string(i) + ",";
  r.resize(length - 1, 'x');
  return r + "\n";
}

}  // namespace

TEST(TraceWriter, RowLengthLimits) {
  Dir d;
  SnesTraceWriter *w = SnesTraceWriterOpen((d.path / "run").c_str(), "h\n", 1 << 20, 4);
  ASSERT_NE(w, nullptr);
  std::string big(8192, 'b');
  EXPECT_TRUE(SnesTraceWriterWrite(w, big.data(), big.size()));
  EXPECT_EQ(SnesTraceWriterError(w), nullptr);
  std::string over(8193, 'o');
  EXPECT_FALSE(SnesTraceWriterWrite(w, over.data(), over.size()));
  EXPECT_STREQ(SnesTraceWriterError(w), "diagnostic row exceeds its bounded buffer");
  EXPECT_FALSE(SnesTraceWriterWrite(w, "ok\n", 3));  // sticky
  EXPECT_STREQ(SnesTraceWriterClose(w), "diagnostic row exceeds its bounded buffer");
  EXPECT_EQ(Slurp(d.path / "run-001.csv"), "h\n" + big);

  SnesTraceWriter *z = SnesTraceWriterOpen((d.path / "zero").c_str(), "h\n", 1 << 20, 4);
  EXPECT_FALSE(SnesTraceWriterWrite(z, "x", 0));
  EXPECT_STREQ(SnesTraceWriterClose(z), "diagnostic row exceeds its bounded buffer");

  EXPECT_EQ(SnesTraceWriterOpen(nullptr, "h", 1, 1), nullptr);
  EXPECT_EQ(SnesTraceWriterOpen("x", "h", 0, 1), nullptr);
  EXPECT_EQ(SnesTraceWriterOpen(std::string(2048, 'p').c_str(), "h", 1, 1), nullptr);
}

TEST(TraceWriter, SegmentsFillToTheirLimitAndOnlyTheNewestAreKept) {
  Dir d;
  std::string header(99, 'H');
  header += "\n";  // 100 bytes
  // The base path's directory is created by the writer.
  SnesTraceWriter *w = SnesTraceWriterOpen((d.path / "logs" / "run").c_str(), header.c_str(), 1000, 2);
  ASSERT_NE(w, nullptr);
  std::vector<std::string> rows;
  for (int i = 0; i < 12; i++) {  // three rows per segment: four segments
    rows.push_back(Row(i, 300));
    ASSERT_TRUE(SnesTraceWriterWrite(w, rows.back().data(), rows.back().size()));
  }
  EXPECT_EQ(SnesTraceWriterClose(w), nullptr);
  fs::path logs = d.path / "logs";
  EXPECT_FALSE(fs::exists(logs / "run-001.csv"));
  EXPECT_FALSE(fs::exists(logs / "run-002.csv"));
  EXPECT_EQ(Slurp(logs / "run-003.csv"), header + rows[6] + rows[7] + rows[8]);
  EXPECT_EQ(Slurp(logs / "run-004.csv"), header + rows[9] + rows[10] + rows[11]);
  EXPECT_EQ(fs::file_size(logs / "run-003.csv"), 1000u);
}

// The disk stalls (the first segment is a named pipe nobody reads yet): the producer fills the
// 4 MiB ring and is told so; once the disk moves, exactly the rows queued before are written.
TEST(TraceWriter, AProducerThatOutrunsTheDiskGetsQueueFullAndThePrefixSurvives) {
  Dir d;
  std::string base = (d.path / "stall").string();
  ASSERT_EQ(mkfifo((base + "-001.csv").c_str(), 0600), 0);
  SnesTraceWriter *w = SnesTraceWriterOpen(base.c_str(), "hdr\n", 1ull << 40, 4);
  ASSERT_NE(w, nullptr);
  std::vector<std::string> queued;
  for (int i = 0; i < 100000; i++) {
    std::string r = Row(i, 1000);
    if (!SnesTraceWriterWrite(w, r.data(), r.size())) break;
    queued.push_back(r);
  }
  EXPECT_STREQ(SnesTraceWriterError(w), "disk writer fell behind; bounded queue full");
  EXPECT_GT(queued.size(), 4000u);  // about 4 MiB of 1,004-byte records
  EXPECT_LT(queued.size(), 4200u);
  std::string got;
  std::thread reader([&] {
    int fd = open((base + "-001.csv").c_str(), O_RDONLY);
    char chunk[65536];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) got.append(chunk, (size_t)n);
    close(fd);
  });
  EXPECT_STREQ(SnesTraceWriterClose(w), "disk writer fell behind; bounded queue full");
  reader.join();
  std::string want = "hdr\n";
  for (const std::string &r : queued) want += r;
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

// Records that meet the end of the ring: first a length prefix split across the end (two bytes
// before it, two after), then, the next time round, a row split across it. Every row arrives whole
// and in order. The producer waits for the file to catch up before it would overrun the ring.
TEST(TraceWriter, RecordsThatWrapTheRingEndArriveWhole) {
  Dir d;
  fs::path base = d.path / "wrap";
  SnesTraceWriter *w = SnesTraceWriterOpen(base.c_str(), "h\n", 1ull << 40, 4);
  ASSERT_NE(w, nullptr);
  const uint64_t R = kTraceWriterRing;
  std::string want = "h\n";
  uint64_t pos = 0, drained = 0;  // ring positions, not wrapped
  uint32_t seed = 12345;
  auto drain = [&] {
    for (int i = 0; i < 2000; i++) {
      std::error_code ec;
      if (fs::file_size(base.string() + "-001.csv", ec) == want.size()) break;
      usleep(5000);
    }
    ASSERT_EQ(fs::file_size(base.string() + "-001.csv"), want.size()) << "the writer did not catch up";
    drained = pos;
  };
  auto put = [&](size_t length) {
    if (testing::Test::HasFailure()) return;
    if (pos - drained + 4 + length >= R - 1) drain();
    std::string row(length, 0);
    for (char &c : row) c = (char)((seed = seed * 1103515245u + 12345u) >> 16);
    ASSERT_TRUE(SnesTraceWriterWrite(w, row.data(), row.size())) << SnesTraceWriterError(w);
    want += row;
    pos += 4 + length;
  };
  // Rows up to the given position, ending exactly there.
  auto fillTo = [&](uint64_t target) {
    // A refused record stops the filling: every later one would be refused too.
    while (pos < target && !testing::Test::HasFailure()) {
      uint64_t left = target - pos;
      put(left <= 4 + 8000 ? (size_t)(left - 4) : (size_t)std::min<uint64_t>(8000, left - 4 - 5));
    }
    ASSERT_EQ(pos, target);
  };
  fillTo(R - 2);
  put(100);  // its length prefix straddles the end
  fillTo(2 * R - 1000);
  put(3000);  // its row straddles the end
  put(17);
  EXPECT_EQ(SnesTraceWriterClose(w), nullptr);
  std::string got = Slurp(base.string() + "-001.csv");
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "first difference at byte "
                           << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
}

TEST(TraceWriter, AFileFailureIsSticky) {
  Dir d;
  // Two missing levels: the writer creates one directory only, so the segment cannot be created.
  SnesTraceWriter *w = SnesTraceWriterOpen((d.path / "a" / "b" / "run").c_str(), "h\n", 1000, 2);
  ASSERT_NE(w, nullptr);
  for (int i = 0; i < 200 && !SnesTraceWriterError(w); i++) usleep(5000);
  EXPECT_STREQ(SnesTraceWriterError(w), "cannot write diagnostic file");
  EXPECT_FALSE(SnesTraceWriterWrite(w, "row\n", 4));
  EXPECT_STREQ(SnesTraceWriterClose(w), "cannot write diagnostic file");
}
