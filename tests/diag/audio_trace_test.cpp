// The audio pipeline's trace: drop runs, audible drops, port-event deduplication, the ring that keeps
// the newest events, the WAV file, the per-second statistics line and the consume quantum. The trace
// is process-global and never reset, so in-process cases measure from what is already there, and
// the cases that need a fresh trace run in forked children.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/audio_trace.h"

namespace {

std::vector<AudioTraceEvent> EventsSince(uint64_t first) {
  std::vector<AudioTraceEvent> out(kAudioEventRing);
  out.resize(audio_trace_copy_events(first, out.size(), out.data(), nullptr));
  return out;
}

uint64_t EventsWritten() {
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  return s.events_written;
}

// Runs one AudioTraceFresh test in a new process of this program (a fresh trace: fork alone would
// copy this process's trace) in a fresh directory. Returns the child's exit status (0: its checks
// held).
int InChild(const char *test, const char *statsEnv = nullptr, std::string *dirOut = nullptr,
            std::string *errOut = nullptr) {
  char tmpl[] = "/tmp/kx-audiotrace-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  if (dirOut) *dirOut = dir;
  std::string errPath = dir + "/.stderr", filter = std::string("--gtest_filter=AudioTraceFresh.") + test;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  self[n > 0 ? n : 0] = 0;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(120);
    int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 2);
    int out = open((dir + "/.stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    setenv("KX_AUDIO_TRACE_FRESH", "1", 1);
    if (statsEnv) setenv("KESTRIX_AUDIO_STATS", statsEnv, 1);
    else unsetenv("KESTRIX_AUDIO_STATS");
    execl(self, self, filter.c_str(), (char *)nullptr);
    _exit(121);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (errOut) {
    std::ifstream in(errPath);
    std::stringstream s;
    s << in.rdbuf();
    *errOut = s.str();
  }
  // A filter that matched nothing would also exit with 0: the child must have run its one test.
  std::ifstream out(dir + "/.stdout");
  std::stringstream text;
  text << out.rdbuf();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && text.str().find("[  PASSED  ] 1 test.") == std::string::npos)
    return 201;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

#define FRESH_ONLY() \
  if (!getenv("KX_AUDIO_TRACE_FRESH")) GTEST_SKIP() << "runs in its own process, started by another test"

}  // namespace

TEST(AudioTrace, DropRunsAreSplitByRegisterWritesButNotByPortEvents) {
  struct Case { const char *name; const char *script; std::vector<uint32_t> runs; };
  // d: a dropped frame, k: a kept frame, r: an S-DSP register write, p: a CPU port write.
  const Case cases[] = {
      {"ten drops then a kept frame", "ddddddddddk", {10}},
      {"a register write splits a run", "dddrddk", {3, 2}},
      {"a port event does not", "dddpddk", {5}},
      {"a consume closes the run", "ddcdk", {2, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t first = EventsWritten();
    for (const char *p = c.script; *p; p++) {
      if (*p == 'd') audio_trace_on_sample(0, 0, 1, 100);
      if (*p == 'k') audio_trace_on_sample(0, 0, 0, 100);
      if (*p == 'r') audio_trace_on_reg_write(0x2C, 1);
      if (*p == 'p') audio_trace_on_cpu_port_write(1, 0x22);
      if (*p == 'c') audio_trace_on_consume(0, 10, 90);
    }
    std::vector<uint32_t> runs;
    for (const AudioTraceEvent &e : EventsSince(first))
      if (e.kind == kAudioEventDropRun) runs.push_back(e.value);
    EXPECT_EQ(runs, c.runs);
  }
}

TEST(AudioTrace, AudibleDropsLieOutsidePlusMinus256) {
  struct Case { int16_t left, right; bool audible; } cases[] = {
      {-257, 0, true}, {256, -256, false}, {0, 257, true}, {-256, 256, false}, {0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.left) + "," + std::to_string(c.right));
    AudioTraceStats before, after;
    audio_trace_get_stats(&before);
    audio_trace_on_sample(c.left, c.right, 1, 10);
    audio_trace_on_sample(0, 0, 0, 10);
    audio_trace_get_stats(&after);
    EXPECT_EQ(after.dropped_audible - before.dropped_audible, c.audible ? 1u : 0u);
    EXPECT_EQ(after.dropped - before.dropped, 1u);
  }
}

TEST(AudioTrace, APollingLoopLeavesOneEventUntilTheOtherSideWritesAgain) {
  audio_trace_on_cpu_port_apply(0, 0x55);
  uint64_t first = EventsWritten();
  for (int i = 0; i < 1000; i++) audio_trace_on_spc_port_read(0, 0x55);
  auto spcReads = [&](uint64_t from) {
    int n = 0;
    for (const AudioTraceEvent &e : EventsSince(from)) n += e.kind == kAudioEventSpcRead && e.detail1 == 0;
    return n;
  };
  EXPECT_EQ(spcReads(first), 1);
  // The CPU writes the same value again: the next read is news and is logged.
  uint64_t again = EventsWritten();
  audio_trace_on_cpu_port_write(0, 0x55);
  audio_trace_on_cpu_port_apply(0, 0x55);
  for (int i = 0; i < 10; i++) audio_trace_on_spc_port_read(0, 0x55);
  EXPECT_EQ(spcReads(again), 1);

  // The same rule the other way: SPC writes, CPU polls.
  uint64_t cpuFirst = EventsWritten();
  audio_trace_on_spc_port_write(2, 0x77);
  for (int i = 0; i < 100; i++) audio_trace_on_cpu_port_read(2, 0x77);
  int cpuReads = 0;
  for (const AudioTraceEvent &e : EventsSince(cpuFirst)) cpuReads += e.kind == kAudioEventCpuRead;
  EXPECT_EQ(cpuReads, 1);
}

TEST(AudioTraceFresh, ConsumeQuantum) {
  FRESH_ONLY();
  EXPECT_EQ(audio_trace_consume_quantum(), 534u);  // no take seen yet
  audio_trace_on_consume(0, 534, 0);
  EXPECT_EQ(audio_trace_consume_quantum(), 534u);
  audio_trace_on_consume(0, 800, 0);
  EXPECT_EQ(audio_trace_consume_quantum(), 800u);
}
TEST(AudioTrace, ConsumeQuantumIsAtLeast534) { EXPECT_EQ(InChild("ConsumeQuantum"), 0); }

TEST(AudioTraceFresh, PortRing) {
  FRESH_ONLY();
  for (int i = 0; i < 70000; i++) audio_trace_on_cpu_port_write(i & 3, (uint8_t)i);
  static AudioPortEvent out[kAudioPortRing];
  uint64_t oldest = 0, total = 0;
  size_t n = audio_trace_copy_port_events(0, kAudioPortRing, out, &oldest, &total);
  EXPECT_EQ(oldest, 4464u);
  EXPECT_EQ(total, 70000u);
  ASSERT_EQ(n, (size_t)kAudioPortRing);
  // Event 4464 carried the value 4464 & 0xFF on port 4464 & 3.
  EXPECT_EQ(out[0].value, 4464 & 0xFF);
  EXPECT_EQ(out[0].port, 4464 & 3);
  EXPECT_EQ(out[0].kind, kAudioEventCpuWrite);
  EXPECT_EQ(out[n - 1].value, 69999 & 0xFF);
  EXPECT_EQ(audio_trace_copy_port_events(69990, 100, out, nullptr, nullptr), 10u);
}
TEST(AudioTrace, PortRingKeepsTheNewest) { EXPECT_EQ(InChild("PortRing"), 0); }

TEST(AudioTraceFresh, Wav) {
  FRESH_ONLY();
  uint64_t start = 9, count = 9;
  EXPECT_EQ(audio_trace_dump_wav("empty.wav", 0, 0, &start, &count), 0);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(count, 0u);
  for (int i = 0; i < 100; i++) audio_trace_on_sample((int16_t)i, (int16_t)-i, 0, 0);
  EXPECT_EQ(audio_trace_dump_wav("last.wav", 90, 0, &start, &count), 0);
  EXPECT_EQ(start, 90u);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(audio_trace_dump_wav("", 0, 0, &start, &count), -1);
  EXPECT_EQ(audio_trace_dump_wav("nodir/x.wav", 0, 0, &start, &count), -1);
}

TEST(AudioTrace, WavFileHeaderAndFrames) {
  std::string dir;
  EXPECT_EQ(InChild("Wav", nullptr, &dir), 0);
  std::ifstream e(dir + "/empty.wav", std::ios::binary);
  std::string empty((std::istreambuf_iterator<char>(e)), {});
  ASSERT_EQ(empty.size(), 44u);
  static const unsigned char kHeader[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                            16, 0, 0, 0, 1, 0, 2, 0, 0x28, 0x7D, 0, 0, 0xA0, 0xF4, 0x01, 0,
                                            4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  EXPECT_EQ(memcmp(empty.data(), kHeader, 44), 0);
  std::ifstream l(dir + "/last.wav", std::ios::binary);
  std::string last((std::istreambuf_iterator<char>(l)), {});
  ASSERT_EQ(last.size(), 44u + 40u);
  EXPECT_EQ((uint8_t)last[4], 40 + 36);
  EXPECT_EQ((uint8_t)last[44], 90);        // left of frame 90, little-endian
  EXPECT_EQ((uint8_t)last[46], 0xA6);      // right: -90 = 0xFFA6
  EXPECT_EQ((uint8_t)last[47], 0xFF);
  system(("rm -rf '" + dir + "'").c_str());
}

TEST(AudioTraceFresh, OneFrame) {
  FRESH_ONLY();
  audio_trace_on_sample(1, 1, 0, 5);  // the first frame of a run takes a snapshot
}

TEST(AudioTrace, StatisticsLineSwitch) {
  struct Case { const char *value; bool onStderr; const char *file; } cases[] = {
      {nullptr, false, nullptr}, {"0", false, nullptr}, {"1", true, nullptr}, {"00", false, "00"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    std::string dir, err;
    EXPECT_EQ(InChild("OneFrame", c.value, &dir, &err), 0);
    EXPECT_EQ(err.find("# ms produced consumed") != std::string::npos, c.onStderr) << err;
    if (c.file) {
      std::ifstream in(dir + "/" + c.file);
      std::string line;
      ASSERT_TRUE(std::getline(in, line));
      EXPECT_EQ(line.rfind("# ms produced consumed dropped", 0), 0u);
      ASSERT_TRUE(std::getline(in, line));
      unsigned long long ms, produced;
      EXPECT_EQ(sscanf(line.c_str(), "%llu %llu", &ms, &produced), 2);
      EXPECT_EQ(produced, 1u);
    }
    system(("rm -rf '" + dir + "'").c_str());
  }
}
