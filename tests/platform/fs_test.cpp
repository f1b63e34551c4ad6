// Paths, directories and the atomic file replace.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/fs.h"

namespace {

// mkdtemp rewrites the trailing XXXXXX in place, so templ must be a writable array. On failure the
// test records a non-fatal failure and the function returns an empty string.
std::string make_temp_dir() {
  char templ[] = "/tmp/kx_fs_test_XXXXXX";
  const char *dir = mkdtemp(templ);
  EXPECT_NE(dir, nullptr);
  return dir ? dir : "";
}

// The single quotes keep spaces in the path from splitting it into several arguments. A non-zero
// status only prints a message, so a failed cleanup never fails the test.
void remove_tree(const std::string &path) {
  std::string cmd = "rm -rf '" + path + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "cleanup of %s failed\n", path.c_str());
}

// Binary mode writes the bytes exactly as given, with no newline translation. Write errors are not
// checked here; callers read the file back when they need its contents.
void write_plain(const std::string &path, const std::string &data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

// False when the file cannot be opened.
bool read_plain(const std::string &path, std::string *data) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  // The whole buffer is read at once, so an empty file comes back as "" and embedded NUL bytes are
  // kept.
  ss << f.rdbuf();
  *data = ss.str();
  return true;
}

// Names are sorted so that tests can compare them against a fixed vector whatever order readdir
// returns. A directory that cannot be opened gives an empty list.
std::vector<std::string> list_dir(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each test gets a fresh directory. TearDown clears any injected failure before deleting the tree,
// so a test stopped by a failed ASSERT while an injection is on cannot make the next test's atomic
// writes fail.
struct TempDirTest : ::testing::Test {
  std::string dir;
  void SetUp() override { dir = make_temp_dir(); }
  void TearDown() override {
    platform_fs_inject_failure(kAtomicStepNone);
    remove_tree(dir);
  }
};

}  // namespace

TEST(PlatformFs, AbsolutePathIsLexical) {
  std::string base = make_temp_dir();
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(base.c_str()), 0);
  char cwdBuf[PATH_MAX];
  // The expected values are built from what getcwd reports after chdir, not from base, so they
  // match the directory name the code under test will see.
  ASSERT_NE(getcwd(cwdBuf, sizeof cwdBuf), nullptr);
  const std::string cwd = cwdBuf;
  // Cutting at the last slash gives the parent; for a cwd one level below the root, such as
  // "/tmp", this is "", which becomes "/".
  std::string parent = cwd.substr(0, cwd.find_last_of('/'));
  if (parent.empty()) parent = "/";

  struct Case { const char *name; const char *in; std::string want; };
  const Case cases[] = {
      {"relative file that does not exist", "not/yet/there.txt", cwd + "/not/yet/there.txt"},
      {"dot and dot-dot inside", "a/./b/../c", cwd + "/a/c"},
      {"leading dot-dot climbs above cwd", "../sibling", parent + "/sibling"},
      {"the cwd itself", ".", cwd},
      {"absolute with doubled and trailing slashes", "/x//y/./z/", "/x/y/z"},
      {"dot-dot at the root stays at the root", "/../../a", "/a"},
      {"root only", "/..", "/"},
      {"dot-dot removes a component, not characters", "/ab/../c", "/c"},
      {"dot-dots that cancel everything", "/a/b/../..", "/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char out[PATH_MAX];
    ASSERT_TRUE(platform_absolute_path(c.in, out, sizeof out));
    EXPECT_EQ(std::string(out), c.want);
  }

  // An empty input fails. A buffer that is too small fails and holds an empty string, not a
  // truncated path: "/abcdef" needs 8 bytes with its terminator but tiny has 4, while "/ab" needs
  // exactly 4 and fits.
  char out[PATH_MAX];
  EXPECT_FALSE(platform_absolute_path("", out, sizeof out));
  char tiny[4];
  EXPECT_FALSE(platform_absolute_path("/abcdef", tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "");
  char fits[4];
  EXPECT_TRUE(platform_absolute_path("/ab", fits, sizeof fits));
  EXPECT_STREQ(fits, "/ab");

  // The old cwd is restored before base is removed, so later tests do not run inside a deleted
  // directory.
  ASSERT_EQ(chdir(saved), 0);
  remove_tree(base);
}

TEST_F(TempDirTest, MakeDirsCreatesEveryLevel) {
  std::string deep = dir + "/a/b/c";
  EXPECT_TRUE(platform_make_dirs(deep.c_str()));
  EXPECT_TRUE(platform_is_dir((dir + "/a/b").c_str()));
  EXPECT_TRUE(platform_is_dir(deep.c_str()));
  // Again, and with a trailing slash: already there counts as success.
  EXPECT_TRUE(platform_make_dirs((deep + "/").c_str()));
  // Doubled slashes make empty components, and these are skipped: "//d//e" creates d and then d/e.
  EXPECT_TRUE(platform_make_dirs((dir + "//d//e").c_str()));
  EXPECT_TRUE(platform_is_dir((dir + "/d/e").c_str()));
  // A file in the way is a failure, not a success.
  write_plain(dir + "/file", "x");
  EXPECT_FALSE(platform_make_dirs((dir + "/file").c_str()));
  EXPECT_FALSE(platform_make_dirs((dir + "/file/sub").c_str()));
  EXPECT_FALSE(platform_make_dirs(""));
  // platform_dir_is_writable is false for a regular file and for a path that does not exist.
  EXPECT_TRUE(platform_dir_is_writable(dir.c_str()));
  EXPECT_FALSE(platform_dir_is_writable((dir + "/file").c_str()));
  EXPECT_FALSE(platform_dir_is_writable((dir + "/missing").c_str()));
}

// The check requires the test binary to be named platform_fs_test. The directory form is the
// executable path with its last component and slash removed, so appending "/platform_fs_test"
// gives the path back. An 8-byte buffer cannot hold that path, so the call fails.
TEST(PlatformFs, ExecutablePathNamesThisTest) {
  char path[PATH_MAX], dirBuf[PATH_MAX];
  ASSERT_TRUE(platform_executable_path(path, sizeof path));
  ASSERT_TRUE(platform_executable_dir(dirBuf, sizeof dirBuf));
  const std::string p = path;
  const std::string name = "/platform_fs_test";
  ASSERT_GE(p.size(), name.size());
  EXPECT_EQ(p.substr(p.size() - name.size()), name);
  EXPECT_EQ(std::string(dirBuf) + name, p);
  EXPECT_EQ(path[0], '/');
  struct stat st;
  ASSERT_EQ(stat(path, &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  char small[8];
  EXPECT_FALSE(platform_executable_path(small, sizeof small));
}

TEST(PlatformFs, PathBesideAnotherFile) {
  struct Case {
    const char *path, *name, *want;
  } const kCases[] = {
      {"roms/game.sfc", "cx4.rom", "roms/cx4.rom"},
      {"/game.sfc", "cx4.rom", "/cx4.rom"},
      {"game.sfc", "cx4.rom", "cx4.rom"},
      {"/a/b/", "dsp1.rom", "/a/b/dsp1.rom"},
      {"C:\\roms\\game.sfc", "dsp1.rom", "C:\\roms\\dsp1.rom"},
      {"a\\b/c.sfc", "dsp1.rom", "a\\b/dsp1.rom"},
  };
  // Everything after the last separator, either '/' or '\\', is replaced by the name. A path
  // ending in a separator keeps all of its text, and a bare file name yields just the name.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.path);
    char out[64];
    ASSERT_TRUE(platform_path_beside(c.path, c.name, out, sizeof out));
    EXPECT_STREQ(out, c.want);
  }
  char small[13];  // "roms/cx4.rom" and its terminator need 13
  EXPECT_TRUE(platform_path_beside("roms/game.sfc", "cx4.rom", small, sizeof small));
  // One byte short of the 13 needed, the call fails and leaves an empty string rather than a
  // truncated path.
  EXPECT_FALSE(platform_path_beside("roms/game.sfc", "cx4.rom", small, sizeof small - 1));
  EXPECT_STREQ(small, "");
}

TEST_F(TempDirTest, AtomicWriteReplacesAndKeepsBackup) {
  const std::string target = dir + "/config.ini", backup = dir + "/config.ini.bak";
  // No target yet: the file appears, and there is nothing to back up.
  ASSERT_TRUE(platform_write_file_atomic(target.c_str(), "first", 5, backup.c_str()));
  std::string got;
  ASSERT_TRUE(read_plain(target, &got));
  EXPECT_EQ(got, "first");
  EXPECT_FALSE(platform_file_exists(backup.c_str()));

  // Changing the mode to 0640 first checks that the replacement carries over the old file's
  // permissions instead of taking the default mode of a newly created file.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(platform_write_file_atomic(target.c_str(), "second", 6, backup.c_str()));
  ASSERT_TRUE(read_plain(target, &got));
  EXPECT_EQ(got, "second");
  ASSERT_TRUE(read_plain(backup, &got));
  EXPECT_EQ(got, "first");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the replaced file keeps its permissions";

  // An empty file is a valid content, and a third write moves the backup on.
  ASSERT_TRUE(platform_write_file_atomic(target.c_str(), nullptr, 0, backup.c_str()));
  ASSERT_TRUE(read_plain(target, &got));
  EXPECT_EQ(got, "");
  ASSERT_TRUE(read_plain(backup, &got));
  EXPECT_EQ(got, "second");

  // Without a backup path the old backup is left alone.
  ASSERT_TRUE(platform_write_file_atomic(target.c_str(), "fourth", 6, nullptr));
  ASSERT_TRUE(read_plain(backup, &got));
  EXPECT_EQ(got, "second");

  // After four writes only the target and its backup remain, so no temporary file was left behind.
  EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"config.ini", "config.ini.bak"}));
}

// A settings file kept elsewhere and linked into place: the write must reach the file the link
// names and leave the link a link (replacing the link left the real file stale).
TEST_F(TempDirTest, AtomicWriteThroughSymbolicLinksReachesTheirTarget) {
  ASSERT_EQ(mkdir((dir + "/real").c_str(), 0777), 0);
  struct Case { const char *name, *link, *linkText, *realFile; bool realExists; } cases[] = {
      {"absolute link", "abs.ini", nullptr, "real/abs.ini", true},
      {"relative link", "rel.ini", "real/rel.ini", "real/rel.ini", true},
      {"link to a link", "chain.ini", "rel2.ini", "real/chain.ini", true},
      {"dangling link: the named file is created", "dangle.ini", "real/new.ini", "real/new.ini", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string real = dir + "/" + c.realFile, link = dir + "/" + c.link;
    if (c.realExists) {
      ASSERT_TRUE(platform_write_file_atomic(real.c_str(), "old", 3, nullptr));
    }
    if (!strcmp(c.link, "chain.ini")) {
      ASSERT_EQ(symlink("real/chain.ini", (dir + "/rel2.ini").c_str()), 0);
    }
    std::string text = c.linkText ? c.linkText : real;
    ASSERT_EQ(symlink(text.c_str(), link.c_str()), 0);
    ASSERT_TRUE(platform_write_file_atomic(link.c_str(), "new", 3, nullptr));
    struct stat st;
    // lstat is used instead of stat so that the check sees the link itself rather than the file it
    // names.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    std::string got;
    ASSERT_TRUE(read_plain(real, &got));
    EXPECT_EQ(got, "new");
    ASSERT_TRUE(read_plain(link, &got));
    EXPECT_EQ(got, "new");
  }
}

TEST_F(TempDirTest, AtomicWriteRefusesBackupOnTheTarget) {
  const std::string target = dir + "/f";
  write_plain(target, "old");
  EXPECT_FALSE(platform_write_file_atomic(target.c_str(), "new", 3, (dir + "/./f").c_str()));
  std::string got;
  ASSERT_TRUE(read_plain(target, &got));
  EXPECT_EQ(got, "old");
}

TEST_F(TempDirTest, AtomicWriteBackupInAnotherDirectory) {
  const std::string target = dir + "/f", backupDir = dir + "/keep";
  ASSERT_TRUE(platform_make_dirs(backupDir.c_str()));
  write_plain(target, "old");
  ASSERT_TRUE(platform_write_file_atomic(target.c_str(), "new", 3, (backupDir + "/f.bak").c_str()));
  std::string got;
  ASSERT_TRUE(read_plain(backupDir + "/f.bak", &got));
  EXPECT_EQ(got, "old");
  EXPECT_EQ(list_dir(backupDir), (std::vector<std::string>{"f.bak"}));
}

TEST_F(TempDirTest, AtomicWriteFailureAtEachStepLeavesOldFile) {
  const std::string target = dir + "/save.srm", backup = dir + "/save.srm.bak";
  struct Case {
    const char *name;
    PlatformAtomicStep step;
    bool targetIsNew;        // only a failed directory flush comes after the rename
    bool backupMayBeUpdated;  // the backup step itself ran before the failure
  };
  const Case cases[] = {
      {"create temporary", kAtomicStepCreateTemp, false, false},
      {"write", kAtomicStepWrite, false, false},
      {"flush", kAtomicStepSync, false, false},
      {"backup", kAtomicStepBackup, false, false},
      {"rename", kAtomicStepRename, false, true},
      {"directory flush", kAtomicStepSyncDir, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    unlink(target.c_str());
    unlink(backup.c_str());
    write_plain(target, "OLD CONTENT");
    write_plain(backup, "OLDER CONTENT");
    platform_fs_inject_failure(c.step);
    EXPECT_FALSE(platform_write_file_atomic(target.c_str(), "NEW", 3, backup.c_str()));
    platform_fs_inject_failure(kAtomicStepNone);

    std::string got;
    ASSERT_TRUE(read_plain(target, &got));
    EXPECT_EQ(got, c.targetIsNew ? "NEW" : "OLD CONTENT");
    ASSERT_TRUE(read_plain(backup, &got)) << "the backup must never be missing";
    if (c.backupMayBeUpdated)
      EXPECT_EQ(got, "OLD CONTENT");
    else
      EXPECT_EQ(got, "OLDER CONTENT");
    EXPECT_EQ(list_dir(dir), (std::vector<std::string>{"save.srm", "save.srm.bak"}))
        << "no temporary file is left behind";
  }
}

TEST_F(TempDirTest, TargetAndBackupAreNeverMissingOrTorn) {
  // Every version is one character repeated over a fixed length, so a reader can tell a complete
  // version from a torn or truncated one.
  const std::string target = dir + "/t", backup = dir + "/t.bak";
  const size_t kLength = 32768;
  write_plain(target, std::string(kLength, 'A'));
  write_plain(backup, std::string(kLength, 'A'));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, reads{0};
  auto check = [&](const std::string &path) {
    std::string got;
    if (!read_plain(path, &got) || got.size() != kLength ||
        got.find_first_not_of(got[0]) != std::string::npos)
      bad++;
    reads++;
  };
  std::thread reader([&] {
    while (!stop.load()) {
      check(target);
      check(backup);
    }
  });
  for (int i = 0; i < 300; i++) {
    std::string version(kLength, (char)('B' + i % 20));
    ASSERT_TRUE(platform_write_file_atomic(target.c_str(), version.data(), version.size(),
                                           backup.c_str()));
  }
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(TempDirTest, ReplaceFileMovesOverTarget) {
  const std::string from = dir + "/manifest.tmp", to = dir + "/manifest";
  write_plain(from, "fresh");
  write_plain(to, "stale");
  ASSERT_TRUE(platform_replace_file(from.c_str(), to.c_str()));
  std::string got;
  ASSERT_TRUE(read_plain(to, &got));
  EXPECT_EQ(got, "fresh");
  EXPECT_FALSE(platform_file_exists(from.c_str()));
  EXPECT_FALSE(platform_replace_file(from.c_str(), to.c_str()));
  ASSERT_TRUE(read_plain(to, &got));
  EXPECT_EQ(got, "fresh");
}
