// The post-mortem report and the host report's crash files, produced by forked children that end
// the way a run ends (normal exit, fatal error, abort, faults, a fault while other threads hold
// locks), each in a directory of its own and within a deadline. Every JSON file must parse.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/host_report.h"
#include "diag/post_mortem.h"
#include "json_lite.h"
#include "platform/crash.h"
#include "support/run_program.h"

[[noreturn]] void Die(const char *message);

namespace {

std::string ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> FilesStartingWith(const std::string &dir, const std::string &prefix) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) out.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return out;
}

// The crash handlers as the host installs them: the abort signal reports with reason "signal" and
// exits with 128 + 6; every other fatal signal reports with reason "seh" and dies of the signal.
void Handler(int signo, uintptr_t) {
  if (signo == SIGABRT) {
    recomp_post_mortem_dump("signal", nullptr);
    _exit(128 + signo);
  }
  recomp_post_mortem_dump("seh", platform_current_fault());
}

void AtExit() { recomp_post_mortem_dump("atexit", nullptr); }

struct Child {
  pid_t pid = -1;
  int status = -1;
  bool timedOut = false;
  std::string dir;
};

// Runs body in a child whose working directory is a fresh dir; kills it after the deadline.
Child RunChild(void (*body)(), int deadlineSeconds = 30) {
  Child c;
  c.dir = make_temp_dir("postmortem");
  pid_t pid = fork();
  c.pid = pid;
  if (pid == 0) {
    if (chdir(c.dir.c_str()) != 0) _exit(120);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);  // the breadcrumb echo and the crash lines would clutter the test log
    platform_install_crash_handlers(Handler);
    atexit(AtExit);
    host_report_init("Report Test", "9.9");
    body();
    exit(0);
  }
  for (int waited = 0;; waited++) {
    pid_t r = waitpid(pid, &c.status, WNOHANG);
    if (r == pid) break;
    if (waited >= deadlineSeconds * 20) {
      kill(pid, SIGKILL);
      waitpid(pid, &c.status, 0);
      c.timedOut = true;
      break;
    }
    usleep(50000);
  }
  return c;
}

Json Report(const Child &c) {
  Json j;
  std::string text = ReadAll(c.dir + "/last_run_report.json");
  EXPECT_TRUE(ParseJson(text, &j)) << text.substr(0, 2000);
  return j;
}

void NormalExit() { host_report_breadcrumb("about to leave"); }
void FatalExit() {
  host_report_fatal("the \"drill\" failed");
  exit(1);
}
void AbortNow() { abort(); }
volatile int *volatile s_bad = (volatile int *)(uintptr_t)0x10;
void WriteFault() { *s_bad = 7; }
// Code that is data: jumping here faults on the instruction fetch (the page is not executable).
alignas(4096) static unsigned char s_not_code[64] = {0xC3};
void ExecuteFault() {
  void (*volatile jump)() = (void (*)())(uintptr_t)s_not_code;
  jump();
}

// SIGSEGV that no fault raised: sent by kill (SI_USER), sigqueue (SI_QUEUE) and raise (SI_TKILL).
void KillSelf() { kill(getpid(), SIGSEGV); }
void QueueSelf() {
  union sigval v;
  v.sival_int = 0x1234;
  sigqueue(getpid(), SIGSEGV, v);
}
void RaiseSelf() { raise(SIGSEGV); }

std::atomic<int> s_worker_ready{0};
void *NamedWorker(void *) {
  pthread_setname_np(pthread_self(), "kx-worker");
  s_worker_ready = 1;
  for (;;) pause();
  return nullptr;
}
void StartNamedWorkerThenExit() {
  pthread_t t;
  pthread_create(&t, nullptr, NamedWorker, nullptr);
  while (!s_worker_ready) usleep(1000);
}

// The deadlock drill: a worker holds a lock the report might want, or sits in malloc, while the
// main thread faults.
void *HoldStdio(void *) {
  flockfile(stderr);
  flockfile(stdout);
  s_worker_ready = 1;
  for (;;) pause();
  return nullptr;
}
void *HoldReportLock(void *) {
  s_worker_ready = 1;
  host_report_hold_lock_for(600000);
  return nullptr;
}
void *SpinMalloc(void *) {
  s_worker_ready = 1;
  for (;;) {
    void *p = malloc(1 + (rand() & 4095));
    free(p);
  }
  return nullptr;
}
template <void *(*Worker)(void *)>
void WorkerThenFault() {
  pthread_t t;
  pthread_create(&t, nullptr, Worker, nullptr);
  while (!s_worker_ready) usleep(1000);
  usleep(20000);
  WriteFault();
}

}  // namespace

TEST(PostMortem, NormalExitWritesTheAtexitReportWithoutCopies) {
  Child c = RunChild(NormalExit);
  ASSERT_FALSE(c.timedOut);
  ASSERT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 0);
  Json j = Report(c);
  EXPECT_EQ(j["reason"].text, "atexit");
  EXPECT_EQ(j["seh"].kind, Json::kNull);
  EXPECT_FALSE(j.has("fatal"));
  EXPECT_EQ(j["build"]["game"].text, "Report Test");
  EXPECT_EQ(j["build"]["version"].text, "9.9");
  EXPECT_EQ(j["os"]["platform"].text, "linux");
  EXPECT_GT(j["modules"].items.size(), 1u);
  const Json &events = j["breadcrumbs"]["events"];
  ASSERT_FALSE(events.items.empty());
  EXPECT_EQ(events.items.back()["msg"].text, "about to leave");
  ASSERT_FALSE(j["threads"].items.empty());
  EXPECT_FALSE(j["threads"].items[0]["frames"].items.empty());
  EXPECT_TRUE(FilesStartingWith(c.dir, "crash_report_").empty());
  EXPECT_TRUE(FilesStartingWith(c.dir, "crash_minidump_").empty());
  remove_tree(c.dir);
}

TEST(PostMortem, FatalErrorAddsTheFatalLineAndACopyButNoMinidump) {
  Child c = RunChild(FatalExit);
  ASSERT_FALSE(c.timedOut);
  ASSERT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 1);
  Json j = Report(c);
  EXPECT_EQ(j["reason"].text, "atexit");
  EXPECT_EQ(j["fatal"].text, "the \"drill\" failed");
  std::vector<std::string> copies = FilesStartingWith(c.dir, "crash_report_");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(ReadAll(copies[0]), ReadAll(c.dir + "/last_run_report.json"));
  EXPECT_TRUE(FilesStartingWith(c.dir, "crash_minidump_").empty());
  remove_tree(c.dir);
}

TEST(PostMortem, AbortWritesAMinidumpAndACopy) {
  Child c = RunChild(AbortNow);
  ASSERT_FALSE(c.timedOut);
  ASSERT_TRUE(WIFEXITED(c.status) && WEXITSTATUS(c.status) == 128 + SIGABRT);
  Json j = Report(c);
  EXPECT_EQ(j["reason"].text, "signal");
  EXPECT_EQ(j["seh"].kind, Json::kNull);
  std::vector<std::string> dumps = FilesStartingWith(c.dir, "crash_minidump_");
  ASSERT_EQ(dumps.size(), 1u);
  std::string dump = ReadAll(dumps[0]);
  EXPECT_EQ(dump.substr(0, 8), "KXMDMP01");
  EXPECT_NE(dump.find("[stack]"), std::string::npos) << "the maps copy at the end";
  EXPECT_EQ(FilesStartingWith(c.dir, "crash_report_").size(), 1u);
  bool crumb = false;
  for (const Json &e : j["breadcrumbs"]["events"].items) crumb |= e["msg"].text.rfind("minidump written: ", 0) == 0;
  EXPECT_TRUE(crumb);
  remove_tree(c.dir);
}

TEST(PostMortem, FaultsAreReportedWithTheirAccess) {
  struct Case { const char *name; void (*body)(); const char *access; double address; };
  const Case cases[] = {
      {"write", WriteFault, "write", 16},
      {"execute", ExecuteFault, "execute", (double)(uintptr_t)s_not_code},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Child c = RunChild(k.body);
    ASSERT_FALSE(c.timedOut);
    ASSERT_TRUE(WIFSIGNALED(c.status) && WTERMSIG(c.status) == SIGSEGV) << c.status;
    Json j = Report(c);
    EXPECT_EQ(j["reason"].text, "seh");
    EXPECT_EQ(j["seh"]["signal"].text, "SIGSEGV");
    EXPECT_EQ(j["seh"]["access"].text, k.access);
    EXPECT_EQ(j["seh"]["fault_addr"].number, k.address);
    EXPECT_EQ(FilesStartingWith(c.dir, "crash_minidump_").size(), 1u);
    EXPECT_EQ(FilesStartingWith(c.dir, "crash_report_").size(), 1u);
    remove_tree(c.dir);
  }
}

// A signal another process sends carries its sender's id where a fault carries the address: the
// report names the sender and claims no memory access.
TEST(PostMortem, ASentSignalNamesItsSenderAndNoAccess) {
  struct Case { const char *name; void (*body)(); };
  const Case cases[] = {{"kill", KillSelf}, {"sigqueue", QueueSelf}, {"raise", RaiseSelf}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Child c = RunChild(k.body);
    ASSERT_FALSE(c.timedOut);
    ASSERT_TRUE(WIFSIGNALED(c.status) && WTERMSIG(c.status) == SIGSEGV) << c.status;
    Json j = Report(c);
    EXPECT_EQ(j["reason"].text, "seh");
    EXPECT_EQ(j["seh"]["signal"].text, "SIGSEGV");
    EXPECT_FALSE(j["seh"].has("access"));
    EXPECT_FALSE(j["seh"].has("fault_addr"));
    EXPECT_EQ(j["seh"]["sender_pid"].number, (double)c.pid);
    EXPECT_EQ(j["seh"]["origin"].text, "signal sent by process " + std::to_string(c.pid));
    remove_tree(c.dir);
  }
}

TEST(PostMortem, OtherThreadsAreListedByNameWithFrames) {
  Child c = RunChild(StartNamedWorkerThenExit);
  ASSERT_FALSE(c.timedOut);
  Json j = Report(c);
  const Json *worker = nullptr;
  for (const Json &t : j["threads"].items)
    if (t["name"].text == "kx-worker") worker = &t;
  ASSERT_NE(worker, nullptr);
  EXPECT_TRUE((*worker)["captured"].boolean);
  EXPECT_FALSE((*worker)["frames"].items.empty());
  EXPECT_LE((*worker)["frames"].items.size(), 24u);
  remove_tree(c.dir);
}

TEST(PostMortem, AFaultWhileAnotherThreadHoldsLocksStillFinishesTheReport) {
  struct Case { const char *name; void (*body)(); };
  const Case cases[] = {
      {"stdio locks held", WorkerThenFault<HoldStdio>},
      {"the report's lock held", WorkerThenFault<HoldReportLock>},
      {"a thread in malloc", WorkerThenFault<SpinMalloc>},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Child c = RunChild(k.body, 20);
    EXPECT_FALSE(c.timedOut);
    EXPECT_TRUE(WIFSIGNALED(c.status) && WTERMSIG(c.status) == SIGSEGV) << c.status;
    Json j = Report(c);
    EXPECT_EQ(j["reason"].text, "seh");
    EXPECT_GE(j["threads"].items.size(), 2u);
    remove_tree(c.dir);
  }
}

// ---- in-process: the ring and the escaping ----

static Json DumpHostLines() {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  fputs("{\n", f);
  host_report_dump_json(f);
  fputs("  \"end\": 0\n}\n", f);
  fclose(f);
  Json j;
  EXPECT_TRUE(ParseJson(std::string(text, size), &j));
  free(text);
  return j;
}

TEST(HostReportRing, KeepsTheLast160OldestFirstAndCutsLongMessages) {
  int saved = dup(2);
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 2);
  uint32_t before = (uint32_t)DumpHostLines()["breadcrumbs"]["write_idx"].number;
  for (int i = 0; i < 200; i++) host_report_breadcrumb("crumb %d", i);
  Json j = DumpHostLines();
  host_report_breadcrumb("%s", std::string(300, 'L').c_str());
  Json k = DumpHostLines();
  dup2(saved, 2);
  close(devnull);
  close(saved);
  EXPECT_EQ(j["breadcrumbs"]["write_idx"].number, before + 200);
  const std::vector<Json> &events = j["breadcrumbs"]["events"].items;
  ASSERT_EQ(events.size(), 160u);
  EXPECT_EQ(events.front()["msg"].text, "crumb 40");
  EXPECT_EQ(events.back()["msg"].text, "crumb 199");
  EXPECT_EQ(k["breadcrumbs"]["events"].items.back()["msg"].text, std::string(191, 'L'));
}

// Reports stay UTF-8 whatever the texts hold: a byte that is no part of a UTF-8 character reads as
// the code point of its value, and a message too long for its slot is cut between characters.
TEST(HostReportRing, MessagesStayUtf8) {
  int saved = dup(2);
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 2);
  host_report_breadcrumb("data in /home/caf\xe9/kestrix");  // a Latin-1 directory name
  Json latin = DumpHostLines();
  // 190 + 2 bytes: the cut at 191 would fall inside the "\xc3\xa9" of the last character.
  host_report_breadcrumb("%s\xc3\xa9", std::string(190, 'e').c_str());
  Json cut = DumpHostLines();
  host_report_breadcrumb("%s\xe2\x82\xac", std::string(189, 'e').c_str());  // 192 bytes, 3-byte end
  Json cut3 = DumpHostLines();
  host_report_breadcrumb("%s\xc3\xa9", std::string(189, 'e').c_str());  // exactly 191 bytes: kept whole
  Json whole = DumpHostLines();
  dup2(saved, 2);
  close(devnull);
  close(saved);
  EXPECT_EQ(latin["breadcrumbs"]["events"].items.back()["msg"].text, "data in /home/caf\xc3\xa9/kestrix");
  EXPECT_EQ(cut["breadcrumbs"]["events"].items.back()["msg"].text, std::string(190, 'e'));
  EXPECT_EQ(cut3["breadcrumbs"]["events"].items.back()["msg"].text, std::string(189, 'e'));
  EXPECT_EQ(whole["breadcrumbs"]["events"].items.back()["msg"].text, std::string(189, 'e') + "\xc3\xa9");
}

TEST(HostReportEscape, Table) {
  struct Case { const char *in; size_t capacity; const char *out; };
  const Case cases[] = {
      {"plain", 64, "plain"},
      {"q\"b\\", 64, "q\\\"b\\\\"},
      {"n\nr\rt\t", 64, "n\\nr\\rt\\t"},
      {"\x01\x1f", 64, "\\u0001\\u001f"},
      {"\x7f\xc3\xa9", 64, "\x7f\xc3\xa9"},  // UTF-8 and DEL pass through
      {"\xf0\x9f\x98\x80", 64, "\xf0\x9f\x98\x80"},  // four bytes, U+1F600
      {"", 64, ""},
      {"abcdefghij", 8, "ab"},                // stops once the length plus 6 reaches the capacity
      // Bytes that are no part of a UTF-8 character become \u00xx of their value.
      {"caf\xe9", 64, "caf\\u00e9"},                       // Latin-1
      {"a\xc3", 64, "a\\u00c3"},                           // a sequence cut short by the end
      {"\xc3(", 64, "\\u00c3("},                           // ... or by a byte that does not continue it
      {"\xc0\xaf", 64, "\\u00c0\\u00af"},                 // overlong '/'
      {"\xed\xa0\x80", 64, "\\u00ed\\u00a0\\u0080"},      // a surrogate
      {"\xf4\x90\x80\x80", 64, "\\u00f4\\u0090\\u0080\\u0080"},  // above U+10FFFF
      {"\x80", 64, "\\u0080"},                             // a lone continuation byte
      // The capacity stops the output between characters, never inside one.
      {"\xe2\x82\xac\xe2\x82\xac", 8, "\xe2\x82\xac"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    char out[64];
    size_t n = hr_json_escape(c.in, out, c.capacity);
    EXPECT_STREQ(out, c.out);
    EXPECT_EQ(n, strlen(c.out));
  }
}
