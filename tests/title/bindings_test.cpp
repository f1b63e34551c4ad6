// "quirn-controller.ini": parsing (header, over-long lines, invalid seat lines, mouse lines), the
// save and load round trip, saving where it cannot, and the pad and mouse remapping.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <stdlib.h>

#include "support/fifo_guard.h"
#include "title/quirn_bindings.h"
#include "title/quirn_menu.h"

namespace {

struct Dir {
  std::string path;
  Dir() {
    char tmpl[] = "/tmp/kestrix-bindings-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Dir() { std::filesystem::remove_all(path); }
};

void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

const std::string kHeader = "Quirn controller bindings 1\n";
// Defaults, rows A B X Y L R Start Select Up Down Left Right.
const int kDefault[12] = {1, 0, 3, 2, 9, 10, 6, 4, 11, 12, 13, 14};
const int kSwapped[12] = {0, 1, 2, 3, 9, 10, 6, 4, 11, 12, 13, 14};

struct ParseCase {
  const char *name;
  std::string text;
  bool custom0, custom1;
  const int *codes0;      // expected codes of seat 0
  const int *codes1;      // expected codes of seat 1
  int mouseSeat, mouseRow, mouseButton;  // one expected mouse binding (button 0: none anywhere)
};

class Bindings : public testing::Test {
 protected:
  Dir dir;
  std::string file() { return dir.path + "/quirn-controller.ini"; }
  void TearDown() override {
    quirn_bindings_set_path(nullptr);
    load_pad_bindings();
  }
};

TEST_F(Bindings, ParseTable) {
  const std::string longLine = std::string(256, ' ') + "1 0 1 2 3 9 10 6 4 11 12 13 14\n";
  const ParseCase cases[] = {
      {"seat line", kHeader + "0 0 1 2 3 9 10 6 4 11 12 13 14\n", true, false, kSwapped, kDefault, 0, 0, 0},
      {"last line without a line feed", kHeader + "1 0 1 2 3 9 10 6 4 11 12 13 14", false, true, kDefault, kSwapped,
       0, 0, 0},
      {"header ending in CR", "Quirn controller bindings 1\r\n0 0 1 2 3 9 10 6 4 11 12 13 14\n", false, false,
       kDefault, kDefault, 0, 0, 0},
      {"header without its line feed", "Quirn controller bindings 1", false, false, kDefault, kDefault, 0, 0, 0},
      {"other version", "Quirn controller bindings 2\n0 0 1 2 3 9 10 6 4 11 12 13 14\n", false, false, kDefault,
       kDefault, 0, 0, 0},
      {"code 5 is never bound", kHeader + "0 0 1 2 3 9 10 5 4 11 12 13 14\n", false, false, kDefault, kDefault, 0, 0,
       0},
      {"code 17 is out of range", kHeader + "0 0 1 2 3 9 10 17 4 11 12 13 14\n", false, false, kDefault, kDefault, 0,
       0, 0},
      {"twelve numbers are no seat line", kHeader + "0 0 1 2 3 9 10 6 4 11 12 13\n", false, false, kDefault,
       kDefault, 0, 0, 0},
      {"a repeated code keeps the earlier line",
       kHeader + "0 0 1 2 3 9 10 6 4 11 12 13 14\n0 1 1 2 3 9 10 6 4 11 12 13 14\n", true, false, kSwapped,
       kDefault, 0, 0, 0},
      {"seat 2", kHeader + "2 0 1 2 3 9 10 6 4 11 12 13 14\n", false, false, kDefault, kDefault, 0, 0, 0},
      {"mouse line", kHeader + "mouse 1 11 3\n", false, false, kDefault, kDefault, 1, 11, 3},
      {"a repeated mouse button stays on the row named last", kHeader + "mouse 0 0 1\nmouse 1 4 1\n", false, false,
       kDefault, kDefault, 1, 4, 1},
      {"mouse button 6", kHeader + "mouse 0 0 6\n", false, false, kDefault, kDefault, 0, 0, 0},
      {"mouse row 12", kHeader + "mouse 0 12 1\n", false, false, kDefault, kDefault, 0, 0, 0},
      {"a line over 255 characters is dropped whole", kHeader + longLine, false, false, kDefault, kDefault, 0, 0, 0},
      {"a line of 255 characters is read",
       kHeader + std::string(255 - 31, ' ') + "0 0 1 2 3 9 10 6 4 11 12 13 14\n", true, false, kSwapped, kDefault, 0,
       0, 0},
  };
  for (const ParseCase &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(file(), c.text);
    quirn_bindings_set_path(file().c_str());
    load_pad_bindings();
    EXPECT_EQ(quirn_bindings_custom(0), c.custom0);
    EXPECT_EQ(quirn_bindings_custom(1), c.custom1);
    for (int r = 0; r < 12; r++) {
      EXPECT_EQ(quirn_bindings_pad_code(0, r), c.codes0[r]) << "seat 0 row " << r;
      EXPECT_EQ(quirn_bindings_pad_code(1, r), c.codes1[r]) << "seat 1 row " << r;
    }
    for (int s = 0; s < 2; s++)
      for (int r = 0; r < 12; r++) {
        int want = (c.mouseButton && s == c.mouseSeat && r == c.mouseRow) ? c.mouseButton : 0;
        EXPECT_EQ(quirn_bindings_mouse(s, r), want) << "mouse seat " << s << " row " << r;
      }
  }
}

TEST_F(Bindings, SaveWritesTheCustomSeatsAndMouseLinesAndLoadsBack) {
  quirn_bindings_set_path(file().c_str());
  load_pad_bindings();
  quirn_bindings_bind_pad(1, 0, 16);  // A takes R2
  quirn_bindings_bind_pad(1, 1, 1);   // B takes East, which no other row holds any more
  quirn_bindings_bind_mouse(0, 7, 2);
  quirn_bindings_bind_mouse(1, 2, 5);
  ASSERT_TRUE(save_pad_bindings());
  EXPECT_EQ(ReadFile(file()), kHeader + "1 16 1 3 2 9 10 6 4 11 12 13 14\nmouse 0 7 2\nmouse 1 2 5\n");
  EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
  quirn_bindings_set_path(nullptr);
  load_pad_bindings();
  EXPECT_FALSE(quirn_bindings_custom(1));
  quirn_bindings_set_path(file().c_str());
  ASSERT_EQ(load_pad_bindings(), 1);
  EXPECT_FALSE(quirn_bindings_custom(0));
  EXPECT_TRUE(quirn_bindings_custom(1));
  const int want1[12] = {16, 1, 3, 2, 9, 10, 6, 4, 11, 12, 13, 14};
  for (int r = 0; r < 12; r++) EXPECT_EQ(quirn_bindings_pad_code(1, r), want1[r]) << r;
  EXPECT_EQ(quirn_bindings_mouse(0, 7), 2);
  EXPECT_EQ(quirn_bindings_mouse(1, 2), 5);
}

TEST_F(Bindings, SavingIntoAMissingDirectoryFailsAndLeavesNoTemporaryFile) {
  std::string missing = dir.path + "/absent/quirn-controller.ini";
  quirn_bindings_set_path(missing.c_str());
  load_pad_bindings();
  quirn_bindings_bind_pad(0, 0, 2);
  EXPECT_FALSE(save_pad_bindings());
  EXPECT_FALSE(std::filesystem::exists(missing + ".tmp"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  // The binding still applies for this session.
  EXPECT_TRUE(quirn_bindings_custom(0));
}

TEST_F(Bindings, AFailedReplaceRemovesTheTemporaryFile) {
  // The target is a directory, so the rename over it fails after the temporary file was written.
  std::filesystem::create_directory(file());
  quirn_bindings_set_path(file().c_str());
  load_pad_bindings();
  EXPECT_FALSE(save_pad_bindings());
  EXPECT_FALSE(std::filesystem::exists(file() + ".tmp"));
}

TEST_F(Bindings, PathsOfTheLongestLengthStillGetTheirTemporaryName) {
  // 1023 characters is the longest accepted path; its ".tmp" name must not be cut short (which
  // would write over a different file). The directory does not exist, so the save fails cleanly.
  std::string longPath = dir.path + "/" + std::string(1023 - dir.path.size() - 1, 'q');
  ASSERT_EQ(longPath.size(), 1023u);
  quirn_bindings_set_path(longPath.c_str());
  EXPECT_STREQ(quirn_bindings_path(), longPath.c_str());
  EXPECT_FALSE(save_pad_bindings());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  std::string tooLong = longPath + "q";
  quirn_bindings_set_path(tooLong.c_str());
  EXPECT_STREQ(quirn_bindings_path(), "");
}

// A pipe in the file's place is refused at once (the defaults stay) instead of waiting for a writer.
TEST_F(Bindings, APipeInTheFilesPlaceIsRefusedWithoutWaiting) {
  ASSERT_TRUE(fifo_make(file()));
  quirn_bindings_set_path(file().c_str());
  int loaded = -1;
  EXPECT_TRUE(fifo_reader_returns(file(), [&] { loaded = load_pad_bindings(); }));
  EXPECT_EQ(loaded, 0);
  EXPECT_FALSE(quirn_bindings_custom(0));
  for (int r = 0; r < 12; r++) EXPECT_EQ(quirn_bindings_pad_code(0, r), kDefault[r]);
}

TEST_F(Bindings, RemapTable) {
  quirn_bindings_set_path(nullptr);
  load_pad_bindings();
  // Seat 0: A on the left trigger (15), B on the right trigger (16); their old codes move.
  quirn_bindings_bind_pad(0, 0, 15);
  quirn_bindings_bind_pad(0, 1, 16);
  struct Case { const char *name; int seat; uint32_t held, pad, want; };
  const Case cases[] = {
      {"left trigger drives A", 0, 1u << 15, 0, 1u << 8},
      {"right trigger drives B", 0, 1u << 16, 0, 1u << 0},
      {"East no longer drives A", 0, 1u << 1, 0, 0},
      {"South no longer drives B", 0, 1u << 0, 0, 0},
      {"Start and D-pad Left", 0, (1u << 6) | (1u << 13), 0, (1u << 3) | (1u << 6)},
      {"the host's pad word is replaced", 0, 0, 0xFFF, 0},
      {"Guide drives nothing", 0, 1u << 5, 0, 0},
      {"seat 1 is not customised", 1, 1u << 15, 0x123, 0x123},
      {"seat 2 passes through", 2, 1u << 15, 0x456, 0x456},
      {"seat -1 passes through", -1, 1u << 15, 0x456, 0x456},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quirn_menu_pad_remap(c.seat, c.held, c.pad), c.want);
  }
}

TEST_F(Bindings, MouseMaskTable) {
  quirn_bindings_set_path(nullptr);
  load_pad_bindings();
  quirn_bindings_bind_mouse(0, 1, 1);  // seat 0 B on the left button
  quirn_bindings_bind_mouse(1, 9, 3);  // seat 1 Down on the right button
  quirn_bindings_bind_mouse(0, 4, 5);  // seat 0 L on X2
  struct Case { const char *name; int seat; uint32_t buttons, want; };
  const Case cases[] = {
      {"left button", 0, 0x01, 1u << 0},
      {"left and X2", 0, 0x11, (1u << 0) | (1u << 10)},
      {"right button is seat 1's", 0, 0x04, 0},
      {"seat 1 right button", 1, 0x04, 1u << 5},
      {"nothing down", 0, 0, 0},
      {"seat 2", 2, 0x1F, 0},
      {"negative seat", -1, 0x1F, 0},
      {"huge negative seat", -2147483647 - 1, 0x1F, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quirn_menu_mouse_mask(c.seat, c.buttons), c.want);
  }
}

}  // namespace
