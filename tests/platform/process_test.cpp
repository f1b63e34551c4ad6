// Starting programs without a shell.
#include <gtest/gtest.h>

#include <cerrno>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "platform/process.h"

TEST(PlatformProcess, ArgumentsArriveUnchanged) {
  char templ[] = "/tmp/kx_spawn_XXXXXX";
  int fd = mkstemp(templ);
  ASSERT_GE(fd, 0);
  close(fd);
  // Each argument is one that a command line through a shell would split, expand or act on.
  const char *args[] = {"two words", "it's", "\"quoted\"", "$HOME", "*", "a;touch /tmp/kx_no",
                        "back\\slash", "", "tab\there"};
  // The child is a shell only so that it can print what it received; the arguments reach it as
  // positional parameters, never as text it parses.
  std::vector<const char *> argv = {"sh", "-c", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0\"",
                                    templ};
  for (const char *a : args) argv.push_back(a);
  argv.push_back(nullptr);
  int64_t pid = platform_spawn("/bin/sh", argv.data());
  ASSERT_GT(pid, 0);
  int code = -1;
  ASSERT_TRUE(platform_wait(pid, &code));
  EXPECT_EQ(code, 0);

  std::ifstream f(templ);
  std::stringstream got;
  got << f.rdbuf();
  std::string want;
  for (const char *a : args) want += std::string("[") + a + "]\n";
  EXPECT_EQ(got.str(), want);
  unlink(templ);
  EXPECT_NE(access("/tmp/kx_no", F_OK), 0);
}

TEST(PlatformProcess, ExitStatuses) {
  struct Case { const char *name; const char *script; int want; };
  const Case cases[] = {
      {"success", "exit 0", 0},
      {"plain failure", "exit 1", 1},
      {"status 65", "exit 65", 65},
      {"largest status", "exit 255", 255},
      {"killed by SIGTERM", "kill -TERM $$", 128 + 15},
      {"killed by SIGKILL", "kill -KILL $$", 128 + 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const char *argv[] = {"sh", "-c", c.script, nullptr};
    int64_t pid = platform_spawn("/bin/sh", argv);
    ASSERT_GT(pid, 0);
    int code = -1;
    ASSERT_TRUE(platform_wait(pid, &code));
    EXPECT_EQ(code, c.want);
  }
}

TEST(PlatformProcess, FailuresAreReported) {
  const char *argv[] = {"missing", nullptr};
  errno = 0;
  EXPECT_EQ(platform_spawn("/nonexistent/kx/program", argv), -1);
  EXPECT_EQ(errno, ENOENT) << "the reason reaches the caller, not whatever errno held before";
  const char *empty[] = {nullptr};
  EXPECT_EQ(platform_spawn("/bin/sh", empty), -1);
  int code = 0;
  EXPECT_FALSE(platform_wait(-1, &code));
  EXPECT_FALSE(platform_wait(0, &code));
  EXPECT_EQ(platform_process_id(), (int64_t)getpid());
}
