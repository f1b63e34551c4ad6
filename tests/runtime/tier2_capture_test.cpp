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

}  // namespace
