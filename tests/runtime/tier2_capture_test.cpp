// The coverage capture: how the switches decide, where the files go, one journal line per
// discovery and per outcome, a manifest that is always a complete JSON document, and work-RAM
// routine captures that never touch the guest. The decision reads the environment, so every case
// runs in a process of its own (a death-test child) and reports through its exit code and stderr.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "runtime/cpu_state.h"
#include "runtime/tier2_capture.h"

namespace {

// A small strict JSON reader (RFC 8259 grammar), independent of the writer: true when text holds
// exactly one value.
struct Json {
  const char *p;
  void ws() { while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') p++; }
  bool lit(const char *w) { size_t n = strlen(w); if (strncmp(p, w, n)) return false; p += n; return true; }
  bool str() {
    if (*p++ != '"') return false;
    while (*p != '"') {
      if ((unsigned char)*p < 0x20) return false;
      if (*p == '\\') { p++; if (!strchr("\"\\/bfnrtu", *p)) return false; }
      p++;
    }
    p++;
    return true;
  }
  bool num() {
    const char *s = p;
    if (*p == '-') p++;
    if (!isdigit((unsigned char)*p)) return false;
    while (isdigit((unsigned char)*p) || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' || *p == '-') p++;
    return p > s;
  }
  bool value() {
    ws();
    bool ok;
    if (*p == '{') {
      p++; ws();
      if (*p == '}') { p++; return true; }
      do { ws(); if (!str()) return false; ws(); if (*p++ != ':') return false; if (!value()) return false; ws(); } while (*p == ',' && p++);
      ok = *p++ == '}';
    } else if (*p == '[') {
      p++; ws();
      if (*p == ']') { p++; return true; }
      do { if (!value()) return false; ws(); } while (*p == ',' && p++);
      ok = *p++ == ']';
    } else if (*p == '"') ok = str();
    else if (*p == 't') ok = lit("true");
    else if (*p == 'f') ok = lit("false");
    else if (*p == 'n') ok = lit("null");
    else ok = num();
    return ok;
  }
};
bool parses(const std::string &text) {
  Json j{text.c_str()};
  if (!j.value()) return false;
  j.ws();
  return *j.p == 0;
}

std::string slurp(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  size_t at = 0, nl;
  while ((nl = text.find('\n', at)) != std::string::npos) { out.push_back(text.substr(at, nl - at)); at = nl + 1; }
  return out;
}

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond); \
      _exit(1);                                                          \
    }                                                                    \
  } while (0)

std::string fresh_dir(const char *name) {
  char tmpl[] = "/tmp/kx_cov_XXXXXX";
  const char *d = mkdtemp(tmpl);
  return std::string(d ? d : "/tmp") + "/" + name;
}

void clear_env() {
  for (const char *v : {"KESTRIX_TIER2_CAPTURE", "KESTRIX_TIER2", "KESTRIX_TIER2_JOURNAL", "KESTRIX_TIER2_MANIFEST",
                        "KESTRIX_COVERAGE_DIR", "KESTRIX_TIER2_VERBOSE"})
    unsetenv(v);
}

struct DecideCase {
  const char *name;
  const char *capture, *tier2, *journal;  // environment, null = unset
  int defaultOn, config, launch;          // -1 unset
  bool wantOn;
  const char *wantSource;
  const char *wantStderr;  // regex the child's stderr must match
};
const DecideCase kDecideCases[] = {
    {"nothing set: the title's default off", nullptr, nullptr, nullptr, 0, -1, -1, false, "default", ""},
    {"title default on", nullptr, nullptr, nullptr, 1, -1, -1, true, "default", ""},
    {"config beats the default", nullptr, nullptr, nullptr, 1, 0, -1, false, "config", ""},
    {"environment TRUE in any case", nullptr, "TRUE", nullptr, 0, -1, -1, true, "environment", ""},
    {"environment beats config", "off", nullptr, nullptr, 0, 1, -1, false, "environment", ""},
    {"capture variable read before the short one", "0", "1", nullptr, 0, -1, -1, false, "environment", ""},
    {"over 7 characters ignored silently", nullptr, "definitely", nullptr, 0, -1, -1, false, "default",
     "^$"},
    {"not a boolean: message, ignored", nullptr, "Maybe", nullptr, 0, -1, -1, false, "default",
     "\\[coverage\\] invalid boolean 'maybe'; override ignored"},
    {"journal variable turns it on", nullptr, nullptr, "/tmp/x.jsonl", 0, -1, -1, true, "journal environment", ""},
    {"journal variable 0 does not", nullptr, nullptr, "0", 0, -1, -1, false, "default", ""},
    {"launch off beats KESTRIX_TIER2_CAPTURE=1", "1", nullptr, nullptr, 0, -1, 0, false, "launch", ""},
    {"launch on beats config off", nullptr, nullptr, nullptr, 0, 0, 1, true, "launch", ""},
};

TEST(Tier2CaptureDeathTest, DecisionPrecedence) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const DecideCase &c : kDecideCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          clear_env();
          if (c.capture) setenv("KESTRIX_TIER2_CAPTURE", c.capture, 1);
          if (c.tier2) setenv("KESTRIX_TIER2", c.tier2, 1);
          if (c.journal) setenv("KESTRIX_TIER2_JOURNAL", c.journal, 1);
          tier2_capture_set_default_enabled(c.defaultOn != 0);
          tier2_capture_configure(0, c.config, c.launch);
          CHECK(tier2_capture_enabled() == c.wantOn);
          CHECK(!strcmp(tier2_capture_setting_source(), c.wantSource));
          if (c.journal && !strcmp(c.journal, "0")) {
            // Neither on nor naming a journal: a manifest path x.json gives x.jsonl.
            setenv("KESTRIX_TIER2_MANIFEST", "/tmp/kx_cov_m.json", 1);
            CHECK(!strcmp(tier2_capture_journal_path("t"), "/tmp/kx_cov_m.jsonl"));
          }
          fflush(stderr);
          _exit(0);
        },
        ::testing::ExitedWithCode(0), c.wantStderr);
  }
}

struct PathCase {
  const char *name;
  const char *manifestEnv, *journalEnv, *title;
  const char *wantManifestSuffix, *wantJournalSuffix;
};
const PathCase kPathCases[] = {
    {"x.json gives x.jsonl", "/cap/x.json", nullptr, "T", "/cap/x.json", "/cap/x.jsonl"},
    {"x gives x.jsonl", "/cap/x", nullptr, "T", "/cap/x", "/cap/x.jsonl"},
    {"journal variable names the journal", "/cap/x.json", "/cap/j.log", "T", "/cap/x.json", "/cap/j.log"},
};

TEST(Tier2CaptureDeathTest, ExplicitPaths) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const PathCase &c : kPathCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          clear_env();
          setenv("KESTRIX_TIER2_MANIFEST", c.manifestEnv, 1);
          if (c.journalEnv) setenv("KESTRIX_TIER2_JOURNAL", c.journalEnv, 1);
          tier2_capture_configure(0, 1, -1);
          CHECK(!strcmp(tier2_capture_manifest_path(c.title), c.wantManifestSuffix));
          CHECK(!strcmp(tier2_capture_journal_path(c.title), c.wantJournalSuffix));
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// The default directory is the user's data directory; a title's spaces and plus signs become
// underscores in the directory and in the capture id.
TEST(Tier2CaptureDeathTest, DefaultDirectoryUnderUserData) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        clear_env();
        std::string data = fresh_dir("data");
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        tier2_capture_configure(0, 1, -1);
        std::string m = tier2_capture_manifest_path("Quirn Vale+Four");
        std::string dir = data + "/kestrix-coverage/Quirn_Vale_Four/";
        CHECK(m.compare(0, dir.size(), dir) == 0);
        CHECK(m.compare(dir.size(), 16, "Quirn_Vale_Four_") == 0);
        CHECK(m.size() > 5 && m.compare(m.size() - 5, 5, ".json") == 0);
        char pid[32];
        snprintf(pid, sizeof pid, "_p%d_s1.json", (int)getpid());
        CHECK(m.find(pid) != std::string::npos);
        CHECK(access(dir.c_str(), W_OK) == 0);  // created because the capture is on
        std::string j = tier2_capture_journal_path(nullptr);
        CHECK(j == m.substr(0, m.size() - 5) + ".jsonl");
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "\\[coverage\\] enabled \\(config\\); export: .*kestrix-coverage/Quirn_Vale_Four/");
}

TEST(Tier2CaptureDeathTest, OverrideDirectoryAndOverlongPath) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        clear_env();
        std::string dir = fresh_dir("cov");
        setenv("KESTRIX_COVERAGE_DIR", dir.c_str(), 1);
        tier2_capture_configure(0, 1, -1);
        std::string m = tier2_capture_manifest_path("t");
        CHECK(m.compare(0, dir.size() + 3, dir + "/t/") == 0);
        // A directory name too long for a path clears both paths and marks the journal failed.
        tier2_capture_set_identity("ab", "main", "", "lorom");
        setenv("KESTRIX_COVERAGE_DIR", std::string(1100, 'd').c_str(), 1);
        CHECK(tier2_capture_manifest_path("t")[0] == 0);
        CHECK(tier2_capture_journal_path("t")[0] == 0);
        CHECK(tier2_capture_journal_failed() != 0);
        CHECK(tier2_capture_journal("t") == nullptr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "\\[coverage\\] cannot create capture directory/path");
}

uint8_t s_ram[0x20000];

void start_capture(const std::string &manifest) {
  clear_env();
  setenv("KESTRIX_TIER2_MANIFEST", manifest.c_str(), 1);
  cpu_state_init(&g_cpu, s_ram);
  tier2_capture_configure(0, 1, -1);
  tier2_capture_set_identity("00ff", "main", "pd", "lorom");
}

int count_containing(const std::vector<std::string> &ls, const char *needle) {
  int n = 0;
  for (const std::string &l : ls) n += l.find(needle) != std::string::npos;
  return n;
}

// One journal line when a discovery is first entered and one the first time it reaches each
// outcome; every line is a JSON document of its own.
TEST(Tier2CaptureDeathTest, JournalLinePerDiscoveryAndOutcome) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string m = fresh_dir("m.json");
        start_capture(m);
        CHECK(tier2_discover(0x008000, 0x009000, 3, kTier2IndirectDispatch, -1) == 0);
        CHECK(tier2_discover(0x008000, 0x009000, 3, kTier2IndirectDispatch, -1) == 0);  // entered again
        tier2_record(0x008000, 0x009000, 3, kTier2IndirectDispatch, kTier2Completed);
        tier2_record(0x008000, 0x009000, 3, kTier2IndirectDispatch, kTier2Completed);
        tier2_record(0x008000, 0x009000, 3, kTier2IndirectDispatch, kTier2Bail);
        // A different kind at the same site and target is a discovery of its own.
        CHECK(tier2_discover(0x008000, 0x009000, 3, kTier2BankMiss, -1) == 1);
        tier2_capture_flush();
        std::vector<std::string> ls = lines(slurp(m.substr(0, m.size() - 5) + ".jsonl"));
        CHECK(ls.size() == 4);
        for (const std::string &l : ls) CHECK(parses(l));
        CHECK(count_containing(ls, "\"schema\":\"kestrix tier2 discovery v2\"") == 4);
        CHECK(count_containing(ls, "\"rom_sha256\":\"00ff\"") == 4);
        CHECK(count_containing(ls, "\"site_kind\":\"bank_miss\"") == 1);
        // The first completed line: two entries, one finished.
        CHECK(ls[1].find("\"completed_hits\":1,") != std::string::npos);
        CHECK(ls[1].find("\"pending_hits\":1,") != std::string::npos);
        CHECK(ls[2].find("\"bail_hits\":1,") != std::string::npos);
        CHECK(ls[2].find("\"completed_hits\":2,") != std::string::npos);
        CHECK(g_tier2_cov[0].pending_hits == 0);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Tier2CaptureDeathTest, OffRecordsAndWritesNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        clear_env();
        std::string m = fresh_dir("m.json");
        setenv("KESTRIX_TIER2_MANIFEST", m.c_str(), 1);
        tier2_capture_configure(0, 0, -1);
        tier2_capture_set_identity("00ff", "main", "", "lorom");
        CHECK(tier2_discover(1, 2, 0, 0, -1) == -1);
        tier2_capture_instruction(0x8000, 3, 0, 2);
        Tier2CoverageWriteManifest(m.c_str(), "t");
        CHECK(access(m.c_str(), F_OK) != 0);
        CHECK(g_tier2_lookup == nullptr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The manifest is one complete JSON document with every discovery, routine and cost; a failed
// replace leaves the previous complete document in place.
TEST(Tier2CaptureDeathTest, ManifestCompleteAndFailedReplaceKeepsOld) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string m = fresh_dir("m.json");
        start_capture(m);
        for (uint32_t i = 0; i < 512; i++) s_ram[0x10000 + ((0xFF00 + i) & 0xFFFF)] = (uint8_t)(i * 7);
        tier2_discover(0x008010, 0x7FFF00, 2, kTier2CallGap, -1);
        tier2_record(0x008010, 0x7FFF00, 2, kTier2CallGap, kTier2Yielded);
        tier2_capture_instruction(0x7FFF00, 2, 0, 3);
        tier2_capture_instruction(0x7FFF00, 2, 0, 4);
        Tier2CoverageWriteManifest(m.c_str(), "t");
        std::string first = slurp(m);
        CHECK(parses(first));
        CHECK(first.find("\"schema\":\"kestrix tier2 coverage v2\"") != std::string::npos);
        CHECK(first.find("\"distinct_sites\":1,") != std::string::npos);
        CHECK(first.find("\"target_pc24\":\"0x7FFF00\",\"entry_mx\":\"M1X0\"") != std::string::npos);
        CHECK(first.find("\"yielded_hits\":1,") != std::string::npos);
        CHECK(first.find("\"interpreted_instructions\":2,\"guest_cycles\":7}") != std::string::npos);
        // The routine's bytes wrap within bank $7F: byte 0x100 is the one at $7F:0000.
        char want[8];
        snprintf(want, sizeof want, "%02X%02X", (uint8_t)(0xFF * 7), (uint8_t)(0x100 * 7));
        size_t bytes = first.find("\"bytes\":\"");
        CHECK(bytes != std::string::npos);
        CHECK(first.compare(bytes + 9 + 0xFF * 2, 4, want) == 0);
        CHECK(first.size() > 29 && first.compare(first.size() - 28, 28, "\"checkpoint_complete\":true}\n") == 0);

        tier2_discover(0x008020, 0x00A000, 0, kTier2GotoGap, -1);
        tier2_capture_fail_replace_for_test(true);
        Tier2CoverageWriteManifest(m.c_str(), "t");
        CHECK(slurp(m) == first);
        CHECK(access((m + ".tmp").c_str(), F_OK) != 0);
        tier2_capture_fail_replace_for_test(false);
        Tier2CoverageWriteManifest(m.c_str(), "t");
        std::string second = slurp(m);
        CHECK(parses(second));
        CHECK(second.find("\"distinct_sites\":2,") != std::string::npos);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "\\[coverage\\] checkpoint failed; previous export retained: .*m\\.json");
}

// A routine whose bytes change during its first 64 hits is nondeterministic; after that, only every
// 256th hit looks again. Capturing reads work RAM directly and leaves the open-bus byte alone.
TEST(Tier2CaptureDeathTest, RamRoutineNondeterminism) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string m = fresh_dir("m.json");
        start_capture(m);
        g_cpu.open_bus = 0x5A;
        ram_routine_note(0x7E2000, 0x008000, 3);  // record, hits 1
        ram_routine_note(0x008000, 0x008000, 3);  // ROM target: not captured
        CHECK(g_ram_routine_count == 1);
        for (int i = 0; i < 63; i++) ram_routine_note(0x7E2000, 0x008000, 3);  // hits 64
        CHECK(!g_ram_routines[0].nondeterministic);
        s_ram[0x2001] ^= 0xFF;  // a change after hit 64 goes unseen until the 256th
        for (int i = 0; i < 192; i++) ram_routine_note(0x7E2000, 0x008000, 3);  // hits 256
        CHECK(!g_ram_routines[0].nondeterministic);
        ram_routine_note(0x7E2000, 0x008000, 3);  // found with 256 hits: checked
        CHECK(g_ram_routines[0].nondeterministic);
        CHECK(g_ram_routines[0].hits == 257);

        ram_routine_note(0x7F0000, 0x008000, 2);
        s_ram[0x10005] ^= 1;
        ram_routine_note(0x7F0000, 0x008000, 2);  // second hit: changed
        CHECK(g_ram_routines[1].nondeterministic);
        CHECK(g_cpu.open_bus == 0x5A);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The wall clock of the periodic tick, set by the tests below.
int64_t s_now;
int64_t fake_clock() { return s_now; }

// The capture id of a manifest or journal line: the text of its "capture_id" member.
std::string capture_id_of(const std::string &doc) {
  size_t at = doc.find("\"capture_id\":\"");
  if (at == std::string::npos) return "";
  at += 14;
  return doc.substr(at, doc.find('"', at) - at);
}

// After each frame (and every 16,384 captured instructions) the tick flushes the journal when the
// second changes and rewrites the manifest once 5 seconds have passed since the last checkpoint.
TEST(Tier2CaptureDeathTest, PeriodicTickFlushesAndCheckpoints) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string m = fresh_dir("m.json");
        std::string j = m.substr(0, m.size() - 5) + ".jsonl";
        start_capture(m);
        tier2_capture_set_clock_for_test(fake_clock);
        s_now = 100;
        tier2_discover(0x008000, 0x009000, 3, kTier2CallGap, -1);
        Tier2CoverageTick();  // the first tick: the checkpoint clock starts, the journal is flushed
        CHECK(lines(slurp(j)).size() == 1);
        CHECK(access(m.c_str(), F_OK) != 0);
        tier2_discover(0x008004, 0x00A000, 3, kTier2CallGap, -1);
        Tier2CoverageTick();  // the same second: the new line stays buffered
        CHECK(lines(slurp(j)).size() == 1);
        s_now = 101;
        Tier2CoverageTick();
        CHECK(lines(slurp(j)).size() == 2);
        s_now = 104;
        Tier2CoverageTick();  // 4 seconds: no checkpoint yet
        CHECK(access(m.c_str(), F_OK) != 0);
        s_now = 105;
        Tier2CoverageTick();
        std::string first = slurp(m);
        CHECK(parses(first));
        CHECK(first.find("\"distinct_sites\":2,") != std::string::npos);
        // The next checkpoint is 5 seconds after that one, not after the first tick.
        tier2_discover(0x008008, 0x00B000, 3, kTier2CallGap, -1);
        s_now = 109;
        Tier2CoverageTick();
        CHECK(slurp(m) == first);
        s_now = 110;
        Tier2CoverageTick();
        CHECK(slurp(m).find("\"distinct_sites\":3,") != std::string::npos);
        // A long interpreted stretch ticks from the instruction count: at the 16,384th, not before.
        s_now = 115;
        for (int i = 0; i < 16383; i++) tier2_capture_instruction(0x00C000, 3, 0, 2);
        CHECK(slurp(m).find("\"target_pc24\":\"0x00C000\"") == std::string::npos);
        tier2_capture_instruction(0x00C000, 3, 0, 2);
        std::string third = slurp(m);
        CHECK(parses(third));
        CHECK(third.find("\"interpreted_instructions\":16384,\"guest_cycles\":32768}") != std::string::npos);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The end of an identity writes its last manifest, then forgets the discoveries, the routines and
// the counters; the cost table and the sequence carry on.
TEST(Tier2CaptureDeathTest, EndOfIdentityWritesAndClears) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string m = fresh_dir("m.json");
        start_capture(m);
        tier2_discover(0x008000, 0x009000, 3, kTier2CallGap, -1);
        tier2_discover(0x008004, 0x7E2000, 3, kTier2CallGap, -1);
        ram_routine_note(0x7E2000, 0x008004, 3);
        tier2_capture_instruction(0x009000, 3, 0, 6);
        CHECK(g_tier2_cov_count == 2 && g_ram_routine_count == 1);
        uint64_t sequence = tier2_capture_next_sequence();
        Tier2CoverageReset();
        std::string last = slurp(m);
        CHECK(parses(last));
        CHECK(last.find("\"distinct_sites\":2,") != std::string::npos);
        CHECK(last.find("\"entry_pc24\":\"0x7E2000\"") != std::string::npos);
        CHECK(g_tier2_cov_count == 0 && g_tier2_cov_capacity == 0);
        CHECK(g_tier2_cov == nullptr && g_tier2_lookup == nullptr);
        CHECK(g_ram_routine_count == 0 && g_ram_routine_overflow == 0);
        CHECK(g_tier2_cov_overflow == 0 && g_tier2_journal_failures == 0);
        CHECK(tier2_capture_next_sequence() == sequence + 2);  // the manifest took one
        CHECK(tier2_discover(0x008010, 0x009100, 3, kTier2CallGap, -1) == 0);  // afresh
        Tier2CoverageWriteManifest(m.c_str(), "t");
        std::string next = slurp(m);
        CHECK(next.find("\"distinct_sites\":1,") != std::string::npos);
        CHECK(next.find("\"ram_routines\":[]") != std::string::npos);
        CHECK(next.find("\"target_pc24\":\"0x009000\",\"entry_mx\":\"M1X1\",\"emulation\":0,"
                        "\"interpreted_instructions\":1,\"guest_cycles\":6}") != std::string::npos);
        // Off, the end of an identity writes nothing.
        tier2_capture_configure(0, 0, -1);
        remove(m.c_str());
        Tier2CoverageReset();
        CHECK(access(m.c_str(), F_OK) != 0);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// With an explicit manifest path, a new identity moves the previous identity's manifest aside as
// "<path>.<capture id>.previous.json"; when that fails, the new identity writes beside it once.
TEST(Tier2CaptureDeathTest, NewIdentityArchivesThePriorManifest) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string m = fresh_dir("m.json");
        start_capture(m);
        Tier2CoverageWriteDefaultManifest("t");
        std::string first = slurp(m);
        std::string id1 = capture_id_of(first);
        CHECK(!id1.empty());
        tier2_capture_set_identity("11aa", "main", "pd", "lorom");
        CHECK(access(m.c_str(), F_OK) != 0);
        CHECK(slurp(m + "." + id1 + ".previous.json") == first);

        // The second identity's manifest cannot be moved (a directory holds the archive's name).
        Tier2CoverageWriteDefaultManifest("t");
        std::string second = slurp(m);
        std::string id2 = capture_id_of(second);
        CHECK(!id2.empty() && id2 != id1);
        CHECK(mkdir((m + "." + id2 + ".previous.json").c_str(), 0755) == 0);
        tier2_capture_set_identity("22bb", "main", "pd", "lorom");
        CHECK(slurp(m) == second);  // the unmoved manifest is kept
        std::string beside = tier2_capture_manifest_path("t");
        CHECK(beside.compare(0, m.size() + 1, m + ".") == 0);
        CHECK(beside.size() > 5 && beside.compare(beside.size() - 5, 5, ".json") == 0);
        CHECK(beside.find(".previous.") == std::string::npos);
        Tier2CoverageWriteDefaultManifest("t");
        CHECK(slurp(m) == second);
        CHECK(slurp(beside).find("\"rom_sha256\":\"22bb\"") != std::string::npos);
        // Only once: the identity after that writes to the path itself again.
        CHECK(rename(beside.c_str(), (beside + ".kept").c_str()) == 0);
        tier2_capture_set_identity("33cc", "main", "pd", "lorom");
        CHECK(tier2_capture_manifest_path("t") == m);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "\\[coverage\\] could not archive prior checkpoint: .*m\\.json");
}

int s_hook_calls;
void count_hook() { s_hook_calls++; }
const int kRowStates[] = {5, 0, -2};  // observed, bail, pending

// The cost-only checkpoint, the single journal row, and the checkpoint hook when the capture is
// switched off.
TEST(Tier2CaptureDeathTest, CostCheckpointRowAndSwitchOffHook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string m = fresh_dir("m.json");
        start_capture(m);
        tier2_capture_instruction(0x008123, 2, 1, 5);
        CHECK(tier2_capture_write_cost_checkpoint("t") == 1);
        std::string costs = slurp(m);
        CHECK(parses(costs));
        CHECK(costs.find("\"schema\":\"kestrix tier2 coverage v2\"") != std::string::npos);
        CHECK(costs.find("\"target_pc24\":\"0x008123\",\"entry_mx\":\"M1X0\",\"emulation\":1,"
                         "\"interpreted_instructions\":1,\"guest_cycles\":5}") != std::string::npos);
        const std::string tail =
            "],\"capture_scope\":\"instruction_costs_only\",\"discoveries\":[],\"checkpoint_complete\":true}\n";
        CHECK(costs.size() > tail.size() && costs.compare(costs.size() - tail.size(), tail.size(), tail) == 0);
        tier2_capture_fail_replace_for_test(true);
        uint64_t failures = g_tier2_journal_failures;
        CHECK(tier2_capture_write_cost_checkpoint("t") == 0);
        CHECK(g_tier2_journal_failures == failures + 1);
        CHECK(slurp(m) == costs);
        CHECK(access((m + ".tmp").c_str(), F_OK) != 0);
        tier2_capture_fail_replace_for_test(false);

        // One row per call, its counts from the state's sign.
        for (int st : kRowStates) CHECK(tier2_capture_append_discovery("t", 0x008000, 0x009000, "M0X1", "goto_gap", st, 7) == 1);
        tier2_capture_flush();
        std::vector<std::string> ls = lines(slurp(m.substr(0, m.size() - 5) + ".jsonl"));
        CHECK(ls.size() == 3);
        for (const std::string &l : ls) CHECK(parses(l));
        CHECK(ls[0].find("\"observed_hits\":1,\"bail_hits\":0,\"pending_hits\":0,\"first_frame\":7,\"last_frame\":7}}") != std::string::npos);
        CHECK(ls[1].find("\"observed_hits\":0,\"bail_hits\":1,\"pending_hits\":0,") != std::string::npos);
        CHECK(ls[2].find("\"observed_hits\":0,\"bail_hits\":0,\"pending_hits\":1,") != std::string::npos);

        // Switching off calls the hook once (it writes the manifest); staying off does not.
        tier2_capture_set_checkpoint_hook(count_hook);
        tier2_capture_configure(0, 1, -1);
        CHECK(s_hook_calls == 0);
        tier2_capture_configure(0, 0, -1);
        CHECK(s_hook_calls == 1);
        tier2_capture_configure(0, 0, -1);
        CHECK(s_hook_calls == 1);
        // Off, the cost checkpoint succeeds without writing.
        remove(m.c_str());
        CHECK(tier2_capture_write_cost_checkpoint("t") == 1);
        CHECK(access(m.c_str(), F_OK) != 0);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
