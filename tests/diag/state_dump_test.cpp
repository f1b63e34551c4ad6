// The state dump's refusals: base names that leave the dump directory, paths that would be cut, and
// a picture that does not lie where the caller says.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diag/state_dump.h"

namespace fs = std::filesystem;

TEST(StateDump, RefusedNamesWriteNothing) {
  fs::path dir = fs::temp_directory_path() / ("kx-statedump-" + std::to_string(getpid()));
  fs::create_directories(dir / "sub");
  for (const char *name : {"../escape", "sub/../../x", "a/b", "", ".."}) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(snes_state_dump((dir / "sub").c_str(), name, nullptr, 0, 0, 0, 1), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("refusing the base name"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir / "escape.wram.bin"));
  EXPECT_TRUE(fs::is_empty(dir / "sub"));
  fs::remove_all(dir);
}

TEST(StateDump, APathThatWouldBeCutIsAFailureNotAnotherFile) {
  fs::path dir = fs::temp_directory_path() / ("kx-statedump-long-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The name fits the file system (under 255) but the whole path passes 1023 with the extension.
  std::string deep = dir.string();
  while (deep.size() < 900) {
    deep += "/" + std::string(100, 'd');
    fs::create_directories(deep);
  }
  std::string name(1023 - deep.size() - 1 - 3, 'n');  // "name.wr" would fit, ".wram.bin" not
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_state_dump(deep.c_str(), name.c_str(), nullptr, 0, 0, 0, 1), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("is longer than 1023 characters"), std::string::npos);
  for (const auto &e : fs::directory_iterator(deep)) ADD_FAILURE() << "written: " << e.path();
  fs::remove_all(dir);
}

TEST(StateDump, PictureOutsideThePitchIsNotRead) {
  fs::path dir = fs::temp_directory_path() / ("kx-statedump-pitch-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // 300 pixels per row: 256 from column 44 fit exactly, from column 45 they would run past the row.
  std::vector<uint32_t> pixels(300 * 4, 0);
  testing::internal::CaptureStderr();
  snes_state_dump(dir.c_str(), "fits", pixels.data(), 300 * 4, 44, 4, 1);
  snes_state_dump(dir.c_str(), "over", pixels.data(), 300 * 4, 45, 4, 1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(fs::file_size(dir / "fits.fb.bgrx"), 4u * 1024u);
  EXPECT_FALSE(fs::exists(dir / "over.fb.bgrx"));
  fs::remove_all(dir);
}
