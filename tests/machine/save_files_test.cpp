#include "machine/save_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "machine/common_rtl.h"
#include "machine/rtl_game_info.h"
#include "support/fifo_guard.h"

namespace {

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const std::string &path, const std::string &bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Each test runs in a fresh working directory with an 8-byte battery RAM and a registered title.
class SaveFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestrix-saves-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_NE(getcwd(old_cwd_, sizeof(old_cwd_)), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    RtlSetSaveRoot(nullptr);
    RtlSetQuickSaveRoot(nullptr);
    rtl_sram_inject_failure(kSramStepNone);
    info_ = RtlGameInfo{};
    info_.title = "Quirn Test";
    g_rtl_game_info = &info_;
    sram_.assign(8, 0);
    g_sram = sram_.data();
    g_sram_size = (int32_t)sram_.size();
  }
  void TearDown() override {
    rtl_sram_inject_failure(kSramStepNone);
    g_sram = nullptr;
    g_sram_size = 0;
    g_rtl_game_info = nullptr;
    ASSERT_EQ(chdir(old_cwd_), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void SetSram(const std::string &bytes) { sram_.assign(bytes.begin(), bytes.end()); }
  std::string Sram() const { return std::string(sram_.begin(), sram_.end()); }

  std::string dir_;
  char old_cwd_[4096];
  RtlGameInfo info_;
  std::vector<uint8_t> sram_;
};

TEST_F(SaveFiles, SaveRootNormalisation) {
  struct Case { const char *in, *want; } cases[] = {
      {"data//", "data"}, {"/", "/"}, {"", "saves"}, {nullptr, "saves"},
      {"a\\b\\/", "a\\b"}, {"//", "/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in ? c.in : "(null)");
    RtlSetSaveRoot(c.in);
    EXPECT_STREQ(RtlSaveRoot(), c.want);
  }
}

TEST_F(SaveFiles, SlotFileNames) {
  struct Case { const char *prefix, *title, *quick; int slot; const char *want; } cases[] = {
      {"qx_", "T", nullptr, 3, "saves/qx_3.sav"},
      {"qx_", "T", "fast", 12, "fast/qx_quick.sav"},
      {"qx_", "T", nullptr, 12, "saves/qx_quick.sav"},
      {nullptr, "T", nullptr, -2, "saves/T_save-2.sav"},
      {nullptr, "T", "fast", 12, "fast/T_quick.sav"},
      {nullptr, nullptr, nullptr, 7, "saves/save7.sav"},
      {nullptr, nullptr, nullptr, 12, "saves/quick.sav"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    info_.slot_prefix = c.prefix;
    info_.title = c.title;
    RtlSetQuickSaveRoot(c.quick);
    char buf[128];
    RtlSaveSlotPath(c.slot, buf, sizeof(buf));
    EXPECT_STREQ(buf, c.want);
  }
  g_rtl_game_info = nullptr;
  char buf[128];
  RtlSaveSlotPath(1, buf, sizeof(buf));
  EXPECT_STREQ(buf, "saves/save1.sav");
}

TEST_F(SaveFiles, FirstAndSecondWriteKeepThePreviousVersionAsBackup) {
  SetSram("version1");
  ASSERT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(ReadFile("saves/save.srm"), "version1");
  EXPECT_FALSE(Exists("saves/save.srm.bak"));

  SetSram("version2");
  ASSERT_EQ(RtlWriteSram(), 1);
  EXPECT_EQ(ReadFile("saves/save.srm"), "version2");
  EXPECT_EQ(ReadFile("saves/save.srm.bak"), "version1");
  EXPECT_FALSE(Exists("saves/save.srm.tmp"));
}

TEST_F(SaveFiles, EveryFailingStepLeavesThePreviousSaveIntact) {
  const RtlSramWriteStep steps[] = {kSramStepOpenTemp, kSramStepWrite,  kSramStepSync,
                                    kSramStepClose,    kSramStepBackup, kSramStepPublish};
  for (RtlSramWriteStep step : steps) {
    SCOPED_TRACE(step);
    SetSram("goodsave");
    rtl_sram_inject_failure(kSramStepNone);
    ASSERT_EQ(RtlWriteSram(), 1);
    SetSram("newsave!");
    rtl_sram_inject_failure(step);
    EXPECT_EQ(RtlWriteSram(), 0);
    rtl_sram_inject_failure(kSramStepNone);
    EXPECT_EQ(ReadFile("saves/save.srm"), "goodsave");
    EXPECT_FALSE(Exists("saves/save.srm.tmp"));
    // Whatever happened to the backup, reading back yields the last complete save.
    SetSram("xxxxxxxx");
    RtlReadSram();
    EXPECT_EQ(Sram(), "goodsave");
  }
}

// A failed write says why, in its line and to the caller that shows it: the system's text for the
// failing step's error.
TEST_F(SaveFiles, FailedWriteSaysWhy) {
  struct Case { RtlSramWriteStep step; const char *line; };
  const Case cases[] = {
      {kSramStepOpenTemp, "Unable to write saves/save.srm.tmp"},
      {kSramStepWrite, "Unable to write saves/save.srm.tmp"},
      {kSramStepSync, "Unable to write saves/save.srm.tmp"},
      {kSramStepClose, "Unable to write saves/save.srm.tmp"},
      {kSramStepBackup, "Unable to rotate saves/save.srm to saves/save.srm.bak"},
      {kSramStepPublish, "Unable to publish saves/save.srm"},
  };
  SetSram("goodsave");
  ASSERT_EQ(RtlWriteSram(), 1);  // so that there is a file to rotate
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    rtl_sram_inject_failure(c.step);
    testing::internal::CaptureStderr();
    EXPECT_EQ(RtlWriteSram(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    rtl_sram_inject_failure(kSramStepNone);
    const std::string want = std::string(c.line) + ": " + strerror(EIO);
    EXPECT_EQ(err, want + "\n");
    EXPECT_EQ(std::string(RtlSramLastError()), want);
  }
  ASSERT_EQ(RtlWriteSram(), 1);
  EXPECT_STREQ(RtlSramLastError(), "");
  // A real failure: the save directory's name is taken by a file.
  RtlSetSaveRoot("blocked");
  { std::ofstream("blocked") << "x"; }
  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlWriteSram(), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, std::string("Unable to write blocked/save.srm.tmp: ") + strerror(ENOTDIR) + "\n");
  RtlSetSaveRoot(nullptr);
}

TEST_F(SaveFiles, NoBatteryRamTouchesNothing) {
  g_sram = nullptr;
  g_sram_size = 0;
  EXPECT_EQ(RtlWriteSram(), 1);
  RtlReadSram();
  EXPECT_FALSE(Exists("saves"));
}

TEST_F(SaveFiles, ReadsMissingShortAndLongFiles) {
  // Missing: the zeroed RAM stays.
  RtlReadSram();
  EXPECT_EQ(Sram(), std::string(8, '\0'));

  mkdir("saves", 0777);
  // Long: only the battery RAM's size is taken.
  WriteFile("saves/save.srm", "ABCDEFGHIJ");
  RtlReadSram();
  EXPECT_EQ(Sram(), "ABCDEFGH");

  // Short without a backup: what arrived stays, the rest is untouched.
  SetSram("........");
  WriteFile("saves/save.srm", "xyz");
  RtlReadSram();
  EXPECT_EQ(Sram(), "xyz.....");

  // Short with a complete backup: the backup wins.
  WriteFile("saves/save.srm.bak", "backup!!");
  RtlReadSram();
  EXPECT_EQ(Sram(), "backup!!");

  // Missing main file with a complete backup.
  unlink("saves/save.srm");
  SetSram("........");
  RtlReadSram();
  EXPECT_EQ(Sram(), "backup!!");
}

// A pipe under the battery RAM's name (or the older name) is not read: start-up does not wait for
// a writer, and the RAM stays as it was.
TEST_F(SaveFiles, APipeNamedLikeTheBatteryRamIsNotRead) {
  mkdir("saves", 0777);
  ASSERT_TRUE(fifo_make("saves/save.srm"));
  SetSram("kept....");
  EXPECT_TRUE(fifo_reader_returns("saves/save.srm", [] { RtlReadSram(); }));
  EXPECT_EQ(Sram(), "kept....");
  // The older file name as a pipe is not migrated either.
  ASSERT_EQ(unlink("saves/save.srm"), 0);
  ASSERT_TRUE(fifo_make("saves/Quirn Test.srm"));
  EXPECT_TRUE(fifo_reader_returns("saves/Quirn Test.srm", [] { RtlReadSram(); }));
  EXPECT_EQ(Sram(), "kept....");
  EXPECT_FALSE(Exists("saves/save.srm"));
}

TEST_F(SaveFiles, MigratesTheOlderFileNameOnce) {
  mkdir("saves", 0777);
  WriteFile("saves/Quirn Test.srm", "oldsave1");
  RtlReadSram();
  EXPECT_EQ(Sram(), "oldsave1");
  EXPECT_EQ(ReadFile("saves/save.srm"), "oldsave1");
  EXPECT_TRUE(Exists("saves/Quirn Test.srm"));

  // With save.srm present the older file is ignored.
  WriteFile("saves/Quirn Test.srm", "changed!");
  RtlReadSram();
  EXPECT_EQ(Sram(), "oldsave1");

  // Only for the default save directory.
  RtlSetSaveRoot("elsewhere");
  RtlMigrateLegacySram("Quirn Test");
  EXPECT_FALSE(Exists("elsewhere/save.srm"));
}

// 1 saves and any other value loads. A title whose snapshot gate refuses is told so, instead of a
// line that names a file as if it had been written.
TEST_F(SaveFiles, SaveLoadReportsItsDirection) {
  info_.slot_prefix = "qx_";
  struct Case { int save; bool refuse; const char *want; } cases[] = {
      {1, true, "*** Saving slot 3: saving is not available for this title\n"},
      {2, true, "*** Loading slot 3: loading is not available for this title\n"},
      {0, true, "*** Loading slot 3: loading is not available for this title\n"},
      {1, false, "*** Saving slot 3: saves/qx_3.sav\n"},
      {2, false, "*** Loading slot 3: saves/qx_3.sav\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    if (c.refuse) info_.snapshot_gate = [](const void *, size_t) { return 0; };
    else info_.snapshot_gate = [](const void *, size_t) { return 1; };
    testing::internal::CaptureStdout();
    EXPECT_EQ(RtlSaveLoad(c.save, 3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want);
  }
  EXPECT_FALSE(Exists("saves/qx_3.sav"));
}

// The temporary and backup names must stay distinct from each other and from the file at any
// length; cut to a fixed buffer they collided from 134 characters on.
TEST_F(SaveFiles, LongPathsKeepDistinctTemporaryAndBackupNames) {
  for (size_t total : {120u, 133u, 134u, 135u, 136u, 200u, 400u}) {
    SCOPED_TRACE(total);
    std::string base = dir_ + "/";
    // Directories of at most 200 characters each, then a file name that brings the path to total.
    std::string path = base;
    while (total - path.size() > 210) {
      path += std::string(200, 'd') + "/";
      mkdir(path.c_str(), 0777);
    }
    path += std::string(total - path.size(), 'f');
    ASSERT_EQ(path.size(), total);
    EXPECT_EQ(RtlWriteSramImage(path.c_str(), (const uint8_t *)"first", 5), 1);
    EXPECT_EQ(RtlWriteSramImage(path.c_str(), (const uint8_t *)"second", 6), 1);
    EXPECT_EQ(ReadFile(path), "second");
    EXPECT_EQ(ReadFile(path + ".bak"), "first");
    EXPECT_FALSE(Exists(path + ".tmp"));
  }
}

TEST_F(SaveFiles, FailedMigrationLeavesNoPartialFileAndSaysSo) {
  mkdir("saves", 0777);
  WriteFile("saves/Quirn Test.srm", "oldsave1");
  rtl_sram_inject_failure(kSramStepWrite);
  testing::internal::CaptureStderr();
  RtlMigrateLegacySram("Quirn Test");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("could not migrate"), std::string::npos) << err;
  EXPECT_EQ(err.find("[saves] migrated"), std::string::npos) << err;
  EXPECT_FALSE(Exists("saves/save.srm"));
  EXPECT_FALSE(Exists("saves/save.srm.tmp"));
  EXPECT_EQ(ReadFile("saves/Quirn Test.srm"), "oldsave1");

  // The next start tries again and succeeds.
  rtl_sram_inject_failure(kSramStepNone);
  RtlReadSram();
  EXPECT_EQ(Sram(), "oldsave1");
  EXPECT_EQ(ReadFile("saves/save.srm"), "oldsave1");
}

// Battery RAM that the game changed reaches the file once it held still for two seconds (checked
// once a second), without waiting for the shutdown.
TEST_F(SaveFiles, ChangedBatteryRamIsWrittenOnceItHoldsStill) {
  RtlSramWatchReset();
  SetSram("initial!");
  RtlReadSram();  // no file: the RAM stays, and the first tick takes it as the baseline
  struct Step { double t; const char *ram; int want; const char *file; } steps[] = {
      {0.0, nullptr, 0, nullptr},      // baseline
      {0.5, "change1!", 0, nullptr},   // not yet a second since the last check
      {1.0, nullptr, 0, nullptr},      // change seen at 1.0
      {2.0, "change2!", 0, nullptr},   // changed again at 2.0: the clock starts over
      {3.0, nullptr, 0, nullptr},      // stable for 1 s
      {4.0, nullptr, 1, "change2!"},   // stable for 2 s: written
      {5.0, nullptr, 0, "change2!"},   // unchanged since the write: nothing
      {6.0, "change3!", 0, "change2!"},
      {7.0, nullptr, 0, "change2!"},
      {8.0, nullptr, 1, "change3!"},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.t);
    if (s.ram) SetSram(s.ram);
    EXPECT_EQ(RtlSramWatchTick(s.t), s.want);
    if (s.file) EXPECT_EQ(ReadFile("saves/save.srm"), s.file);
    else EXPECT_FALSE(Exists("saves/save.srm"));
  }
}

TEST_F(SaveFiles, BatteryRamWatchRetriesAFailedWriteLater) {
  RtlSramWatchReset();
  RtlSramWatchTick(0.0);
  SetSram("changed!");
  RtlSramWatchTick(1.0);
  RtlSramWatchTick(2.0);
  rtl_sram_inject_failure(kSramStepPublish);
  EXPECT_EQ(RtlSramWatchTick(3.0), -1);
  rtl_sram_inject_failure(kSramStepNone);
  EXPECT_EQ(RtlSramWatchTick(4.0), 0);  // no new attempt at once
  EXPECT_EQ(RtlSramWatchTick(3.0 + kSramWatchRetrySeconds), 1);
  EXPECT_EQ(ReadFile("saves/save.srm"), "changed!");
}

// What was read at start-up is not written back unchanged.
TEST_F(SaveFiles, BatteryRamWatchDoesNotRewriteWhatWasRead) {
  RtlSramWatchReset();
  mkdir("saves", 0777);
  WriteFile("saves/save.srm", "fromdisk");
  RtlReadSram();
  for (double t = 0; t < 6; t += 1) EXPECT_EQ(RtlSramWatchTick(t), 0);
  EXPECT_FALSE(Exists("saves/save.srm.bak"));
}

TEST_F(SaveFiles, WriteImageRejectsBadArguments) {
  EXPECT_EQ(RtlWriteSramImage(nullptr, (const uint8_t *)"x", 1), 0);
  EXPECT_EQ(RtlWriteSramImage("", (const uint8_t *)"x", 1), 0);
  EXPECT_EQ(RtlWriteSramImage("img.bin", nullptr, 1), 0);
  EXPECT_EQ(RtlWriteSramImage("img.bin", nullptr, 0), 1);
  EXPECT_EQ(ReadFile("img.bin"), "");
}

}  // namespace
