// Content variants: the registry's rules, the ids and directories a package may not declare, the
// save directory of each variant and profile, the last-selection file and the selector banner.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/variants.h"
#include "machine/rtl_game_info.h"
#include "machine/save_files.h"
#include "runtime/program_module.h"

namespace {

// PadState bits (B, Y, Select, Start, Up, Down, Left, Right, A, X, L, R).
constexpr uint16_t B = 1 << 0, Y = 1 << 1, SELECT = 1 << 2, START = 1 << 3, UP = 1 << 4, DOWN = 1 << 5,
                   LEFT = 1 << 6, RIGHT = 1 << 7, A = 1 << 8, X = 1 << 9, L = 1 << 10, R = 1 << 11;

// Makes a fresh, uniquely named directory with mkdtemp, which fills in the XXXXXX in place; if
// that fails the tests fall back to plain /tmp and still run, though they then share that
// directory.
std::string temp_dir() {
  char tmpl[] = "/tmp/kx_variants_XXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

// Reads the whole file in 512-byte chunks and returns an empty string when the file cannot be
// opened, so a missing last-selection file makes the comparison fail instead of crashing the test.
std::string slurp(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

// A failed open stops only this helper, because gtest's ASSERT returns from the function it sits
// in; the calling test goes on, and its later expectations report the damage.
void write_text(const std::string &path, const char *text) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs(text, f);
  fclose(f);
}

// Opening "path/." succeeds when path is a directory; when path is a regular file the trailing
// "/." makes the open fail, so a file of that name does not pass as a directory.
bool is_dir(const std::string &path) {
  std::string probe = path + "/.";
  FILE *f = fopen(probe.c_str(), "r");
  if (f) fclose(f);
  return f != nullptr;
}

// The memset leaves every field this helper does not set empty, so registration applies its
// defaults; snprintf cuts id and dir to their fields and always ends them with a terminator. The
// default dir of "" is what lets a package's save directory fall back to its id, as "hack" does
// below.
SnesContentVariant declaration(const char *id, const char *dir = "") {
  SnesContentVariant d;
  memset(&d, 0, sizeof d);
  snprintf(d.id, sizeof d.id, "%s", id);
  snprintf(d.save_dir, sizeof d.save_dir, "%s", dir);
  return d;
}

// The registry and the save root are process-wide, so the fixture resets both before and after
// each test; without the teardown, variants or a root left by one test would carry into the next.
struct Variants : ::testing::Test {
  void SetUp() override {
    snes_variant_reset_for_tests();
    RtlSetSaveRoot(nullptr);
  }
  void TearDown() override {
    snes_variant_reset_for_tests();
    RtlSetSaveRoot(nullptr);
  }
};

// Thirty-two builtins, v0 to v31, fill the registry; a 33rd builtin and a package declaration are
// both refused, each with a stderr line naming the dropped id. The count stays 32 and the first
// registered, v0, stays active.
TEST_F(Variants, RegistryFullAtThirtyTwo) {
  char id[16];
  for (int i = 0; i < 32; i++) {
    snprintf(id, sizeof id, "v%d", i);
    ASSERT_NE(snes_variant_register_builtin(id, nullptr, nullptr, nullptr, i, 0, 0, 0), nullptr);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_variant_register_builtin("v32", nullptr, nullptr, nullptr, 0, 0, 0, 0), nullptr);
  SnesContentVariant d = declaration("pkg");
  EXPECT_EQ(snes_variant_register_declared(&d), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[variant] registry full (32); 'v32' dropped\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[variant] registry full (32); 'pkg' dropped\n"), std::string::npos) << err;
  EXPECT_EQ(snes_variant_count(), 32u);
  EXPECT_STREQ(snes_variant_active()->id, "v0");
}

TEST_F(Variants, DeclaredCollisionsDefaultsAndClearing) {
  ASSERT_NE(snes_variant_register_builtin("base", "Base Game", nullptr, nullptr, 0, 0, 0, 0), nullptr);
  testing::internal::CaptureStderr();
  // A second builtin with the same id is refused, and a package may not take a builtin's id
  // either; both refusals are only logged.
  EXPECT_EQ(snes_variant_register_builtin("base", nullptr, nullptr, nullptr, 0, 0, 0, 0), nullptr);
  SnesContentVariant clash = declaration("base");
  EXPECT_EQ(snes_variant_register_declared(&clash), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[variant] duplicate builtin id 'base'\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[variant] package variant 'base' collides with the title's builtin variant; ignored\n"),
            std::string::npos)
      << err;

  // A package that leaves its fields empty gets the defaults checked below: module "main", save
  // directory equal to its id, profile group "default", and the status "not yet checked".
  SnesContentVariant first = declaration("hack");
  snprintf(first.display_name, sizeof first.display_name, "First");
  const SnesContentVariant *v = snes_variant_register_declared(&first);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->module_id, "main");
  EXPECT_STREQ(v->save_dir, "hack");
  EXPECT_STREQ(v->profile_group, "default");
  EXPECT_STREQ(v->status, "not yet checked");
  EXPECT_EQ(v->builtin, 0u);
  // The second declaration carries no display name, so the replaced entry's name becomes its id
  // "hack" rather than keeping "First". Replacing an entry overwrites all of its fields, keeps the
  // same slot and pointer, and leaves the count at 2.
  SnesContentVariant second = declaration("hack");
  const SnesContentVariant *w = snes_variant_register_declared(&second);
  EXPECT_EQ(w, v) << "a package variant with the same id replaces the earlier one";
  EXPECT_STREQ(w->display_name, "hack");
  EXPECT_EQ(snes_variant_count(), 2u);

  // "extra" is registered after the package. Clearing the declared variants removes only packages,
  // and "extra" moves up to index 1, so the builtins that remain stay in registration order with
  // no gaps.
  ASSERT_NE(snes_variant_register_builtin("extra", nullptr, nullptr, nullptr, 0, 0, 0, 0), nullptr);
  snes_variant_clear_declared();
  ASSERT_EQ(snes_variant_count(), 2u);
  EXPECT_STREQ(snes_variant_at(0)->id, "base");
  EXPECT_STREQ(snes_variant_at(1)->id, "extra");
  EXPECT_EQ(snes_variant_find("hack"), nullptr);
  EXPECT_STREQ(snes_variant_active()->id, "base");
}

// A package's id and save directory become directories under the save root.
TEST_F(Variants, PackageIdsAndDirectoriesRefused) {
  struct Case {
    const char *name, *id, *dir;
    bool accepted;
  };
  // An id or directory is refused when it is empty, equals "..", or holds a slash or a backslash.
  // Dots inside a name, as in "a..b" or "v1.2", are accepted.
  const Case kCases[] = {
      {"plain", "my-hack", "", true},
      {"dots inside a name", "a..b", "v1.2", true},
      {"empty id", "", "", false},
      {"parent id", "..", "", false},
      {"slash in id", "a/b", "", false},
      {"backslash in id", "a\\b", "", false},
      {"parent directory", "ok", "..", false},
      {"slash in directory", "ok", "../../etc", false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty registry, so an accepted earlier case cannot already hold the
    // id.
    snes_variant_reset_for_tests();
    SnesContentVariant d = declaration(c.id, c.dir);
    // The refusal messages are captured and thrown away; this test checks only whether
    // registration is accepted or refused.
    testing::internal::CaptureStderr();
    const SnesContentVariant *v = snes_variant_register_declared(&d);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(v != nullptr, c.accepted);
  }
  // An id that fills its field without a terminator is over-long.
  SnesContentVariant d = declaration("x");
  // The memset overwrites every byte of id, terminator included, and registration must refuse the
  // declaration instead of reading past the field.
  memset(d.id, 'a', sizeof d.id);
  testing::internal::CaptureStderr();
  EXPECT_EQ(snes_variant_register_declared(&d), nullptr);
  testing::internal::GetCapturedStderr();
}

// A null variant, or a builtin at profile 0 or 1, saves in the root itself. Other profiles go
// under root/variants/<save_dir>/p<n>, with the profile clamped to 3 (9 gives p3). A package saves
// under its save_dir ("hackdir", not its id) even at profile 1.
TEST_F(Variants, SaveRootsPerVariantAndProfile) {
  const SnesContentVariant *base = snes_variant_register_builtin("base", nullptr, nullptr, nullptr, 0, 0, 0, 0);
  SnesContentVariant d = declaration("hack", "hackdir");
  const SnesContentVariant *pkg = snes_variant_register_declared(&d);
  struct Case {
    const SnesContentVariant *v;
    int profile;
    const char *want;
  };
  const Case kCases[] = {
      {nullptr, 2, "root"},
      {base, 0, "root"},
      {base, 1, "root"},
      {base, 2, "root/variants/base/p2"},
      {base, 9, "root/variants/base/p3"},
      {pkg, 1, "root/variants/hackdir/p1"},
  };
  for (const Case &c : kCases) {
    char buf[128];
    ASSERT_TRUE(snes_variant_save_root(c.v, c.profile, "root", buf, sizeof buf));
    EXPECT_STREQ(buf, c.want) << (c.v ? c.v->id : "null") << " p" << c.profile;
  }
  // "root/variants/base/p2" needs 22 bytes with its terminator, so an 8-byte buffer makes the call
  // return false.
  char tiny[8];
  EXPECT_FALSE(snes_variant_save_root(base, 2, "root", tiny, sizeof tiny));
}

// The ROM handed to a successful prepare comes back unchanged and not owned. The profile is
// clamped (5 becomes 3), the variant becomes active, and its save directory is created and becomes
// the save root. The choice is also written to the last-selection file.
TEST_F(Variants, PrepareClampsProfileAndSetsSaveRoot) {
  std::string root = temp_dir();
  RtlSetSaveRoot(root.c_str());
  snes_variant_register_builtin("base", nullptr, nullptr, nullptr, 0, 0, 0, 0);
  snes_variant_register_builtin("second", nullptr, nullptr, nullptr, 1, 0, 0, 0);
  SnesContentVariant d = declaration("hack");
  snes_variant_register_declared(&d);
  static const uint8_t rom[16] = {1};
  const uint8_t *data = nullptr;
  size_t size = 0;
  // data and owned start with values prepare must overwrite, so the checks after the success prove
  // the call set them.
  bool owned = true;
  char msg[160] = "";

  struct Fail {
    const char *id;
    const uint8_t *rom;
    const char *want;
  };
  const Fail kFails[] = {
      {nullptr, rom, "invalid variant request"},
      {"nope", rom, "unknown variant"},
      {"hack", rom, "this build has no mod support"},
      {"base", nullptr, "no launched ROM"},
  };
  for (const Fail &f : kFails) {
    // msg is cleared before each case so a message left by the previous case cannot satisfy the
    // check.
    msg[0] = 0;
    EXPECT_FALSE(snes_variant_prepare(f.id, 1, f.rom, f.rom ? sizeof rom : 0, &data, &size, &owned, msg, sizeof msg));
    EXPECT_STREQ(msg, f.want);
  }
  // The failed "hack" request leaves the package marked unsupported, so the check for mod support
  // is recorded on the variant itself.
  EXPECT_EQ(snes_variant_find("hack")->supported, 0u);

  testing::internal::CaptureStderr();
  ASSERT_TRUE(snes_variant_prepare("second", 5, rom, sizeof rom, &data, &size, &owned, msg, sizeof msg)) << msg;
  std::string err = testing::internal::GetCapturedStderr();
  std::string dir = root + "/variants/second/p3";
  EXPECT_EQ(data, rom);
  EXPECT_EQ(size, sizeof rom);
  EXPECT_FALSE(owned);
  EXPECT_EQ(snes_variant_active_profile(), 3);
  EXPECT_STREQ(snes_variant_active()->id, "second");
  EXPECT_STREQ(RtlSaveRoot(), dir.c_str());
  EXPECT_TRUE(is_dir(dir));
  EXPECT_NE(err.find("[variant] active 'second' (module "), std::string::npos) << err;
  EXPECT_NE(err.find(" profile 3 saves=" + dir + "\n"), std::string::npos) << err;
  // The choice is remembered under the save root the run started with, not the variant's own.
  EXPECT_EQ(slurp(root + "/variants/last-selection.txt"), "second\n3\n");

  testing::internal::CaptureStderr();
  // A requested profile of 0 becomes 1, and the save root goes back to the plain root. That shows
  // prepare builds the path from the root the run started with, not from the root set by the
  // previous call to prepare.
  ASSERT_TRUE(snes_variant_prepare("base", 0, rom, sizeof rom, &data, &size, &owned, msg, sizeof msg));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(snes_variant_active_profile(), 1);
  EXPECT_STREQ(RtlSaveRoot(), root.c_str()) << "a builtin variant's first profile saves in the plain root";
  EXPECT_EQ(slurp(root + "/variants/last-selection.txt"), "base\n1\n");
}

// A save directory that cannot be made (the save root is a file) fails the preparation before it
// selects a module, registers a game or remembers the root: a later attempt starts afresh.
TEST_F(Variants, FailedSaveDirectoryChangesNothing) {
  // blocked is a regular file, so nothing can be created beneath it. kEarlier is registered and no
  // module is selected beforehand, so the test can see whether the failed prepare touched either
  // of them.
  std::string good = temp_dir();
  std::string blocked = good + "/not-a-dir";
  write_text(blocked, "x");
  snes_variant_register_builtin("base", nullptr, nullptr, nullptr, 0, 0, 0, 0);
  snes_variant_register_builtin("second", nullptr, nullptr, nullptr, 1, 0, 0, 0);
  static const RtlGameInfo kEarlier = {};
  RtlRegisterGame(&kEarlier);
  snes_program_module_select(nullptr);
  RtlSetSaveRoot(blocked.c_str());
  static const uint8_t rom[16] = {1};
  const uint8_t *data = nullptr;
  size_t size = 0;
  bool owned = true;
  char msg[160] = "";

  EXPECT_FALSE(snes_variant_prepare("second", 2, rom, sizeof rom, &data, &size, &owned, msg, sizeof msg));
  EXPECT_STREQ(msg, "cannot create the variant save directory");
  EXPECT_EQ(g_rtl_game_info, &kEarlier) << "no game registered";
  EXPECT_EQ(snes_program_module_active(), nullptr) << "no program module selected";
  EXPECT_STREQ(snes_variant_active()->id, "base") << "the first registered stays active";
  EXPECT_EQ(snes_variant_active_profile(), 1);
  EXPECT_STREQ(RtlSaveRoot(), blocked.c_str());
  EXPECT_EQ(data, nullptr);

  // The failed root was not kept as the run's root: with a usable one the variant saves under it.
  RtlSetSaveRoot(good.c_str());
  testing::internal::CaptureStderr();
  ASSERT_TRUE(snes_variant_prepare("second", 2, rom, sizeof rom, &data, &size, &owned, msg, sizeof msg)) << msg;
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(RtlSaveRoot(), (good + "/variants/second/p2").c_str());
  EXPECT_NE(g_rtl_game_info, &kEarlier);
  // The fixture does not reset the registered game, so this clears the one prepare registered
  // before later tests run.
  RtlRegisterGame(nullptr);
}

// The file holds the id on the first line and the profile on the second. A profile of 7 or a
// missing profile line reads as 1, CRLF line endings are accepted, and an id the registry does not
// know reports nothing found.
TEST_F(Variants, LastSelectionFile) {
  std::string root = temp_dir();
  snes_variant_register_builtin("base", nullptr, nullptr, nullptr, 0, 0, 0, 0);
  snes_variant_register_builtin("alt", nullptr, nullptr, nullptr, 0, 0, 0, 0);
  char id[64];
  int profile = 0;
  EXPECT_FALSE(snes_variant_load_last_selection(root.c_str(), id, sizeof id, &profile)) << "no file yet";
  ASSERT_TRUE(snes_variant_store_last_selection(root.c_str(), snes_variant_find("alt"), 2));
  ASSERT_TRUE(snes_variant_load_last_selection(root.c_str(), id, sizeof id, &profile));
  EXPECT_STREQ(id, "alt");
  EXPECT_EQ(profile, 2);

  struct Case {
    const char *text;
    bool found;
    int profile;
  };
  const Case kCases[] = {
      {"alt\n7\n", true, 1},
      {"alt\r\n3\r\n", true, 3},
      {"alt\n", true, 1},
      {"gone\n2\n", false, 0},
  };
  for (const Case &c : kCases) {
    // These writes depend on root/variants existing, which only the store call above created.
    write_text(root + "/variants/last-selection.txt", c.text);
    profile = 0;
    EXPECT_EQ(snes_variant_load_last_selection(root.c_str(), id, sizeof id, &profile), c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(profile, c.profile) << c.text;
    }
  }
}

// A group of three with the banner triggered by $7E:0100 == $42.
struct Selector : Variants {
  // 128 KiB covering $7E:0000 to $7F:FFFF, so index 0x100 is $7E:0100. "three" is registered
  // before "two", and the browsing test shows they are browsed by their order argument (0, 1, 2)
  // rather than by registration; "other" stands alone in group "h".
  uint8_t ram[0x20000] = {};
  void SetUp() override {
    Variants::SetUp();
    snes_variant_register_builtin("one", "One", nullptr, "g", 0, 1, 0x100, 0x42);
    snes_variant_register_builtin("three", "Three", nullptr, "g", 2, 1, 0x100, 0x42);
    snes_variant_register_builtin("two", "Two", nullptr, "g", 1, 1, 0x100, 0x42);
    snes_variant_register_builtin("other", "Other", nullptr, "h", 0, 1, 0x100, 0x42);
    // The selector is synced after the registrations, and the tests sync again after changing the
    // registry or before starting a new scenario.
    snes_variant_selector_sync();
  }
  // One frame of input: the return value is what the game gets to see, and the trigger byte is
  // read from ram on every call.
  uint16_t frame(uint16_t buttons) { return snes_variant_selector_filter_input(buttons, ram); }
};

TEST_F(Selector, HiddenUntilTriggerAndSingleVariantNeverShows) {
  // While the trigger byte does not match, the game receives every button unchanged and the banner
  // stays hidden; the frame after the byte matches, the banner shows.
  EXPECT_EQ(frame(A | L), A | L);
  EXPECT_FALSE(snes_variant_selector_visible());
  ram[0x100] = 0x42;
  frame(0);
  EXPECT_TRUE(snes_variant_selector_visible());

  // "other" is alone in its group.
  snes_variant_reset_for_tests();
  snes_variant_register_builtin("solo", nullptr, nullptr, "h", 0, 1, 0x100, 0x42);
  snes_variant_selector_sync();
  frame(0);
  EXPECT_FALSE(snes_variant_selector_visible());
}

// The highlight starts on the active variant at index 0. Buttons act on a press, not while held,
// so each step below needs a frame of 0 between presses.
TEST_F(Selector, BrowsingWrapsInOrderAndHidesButtonsFromTheGame) {
  ram[0x100] = 0x42;
  frame(0);
  EXPECT_EQ(snes_variant_selector_highlight_index(), 0);
  // Left from the first wraps to the last ("three", order 2).
  EXPECT_EQ(frame(LEFT), 0);
  EXPECT_EQ(snes_variant_selector_highlight_index(), 2);
  EXPECT_EQ(snes_variant_selector_highlight_profile(), 1) << "another variant starts at profile 1";
  // Away from the active variant the game sees only Select, L and R; Up acts (1 wraps to 3).
  EXPECT_EQ(frame(LEFT | SELECT | UP | DOWN | L | R), SELECT | L | R);
  EXPECT_EQ(snes_variant_selector_highlight_profile(), 3);
  EXPECT_EQ(frame(0), 0);
  frame(DOWN);  // 3 wraps to 1
  EXPECT_EQ(snes_variant_selector_highlight_profile(), 1);
  frame(0);
  // B jumps back to the active variant and stays hidden from the game for as long as it is held;
  // after a release, B reaches the game again.
  frame(B);  // back to the active variant
  EXPECT_EQ(snes_variant_selector_highlight_index(), 0);
  EXPECT_EQ(frame(B), 0) << "B stays taken while held";
  EXPECT_EQ(frame(0), 0);
  EXPECT_EQ(frame(B), B) << "on the active variant the game gets its buttons";
  frame(0);
  EXPECT_EQ(frame(UP), UP);
  EXPECT_EQ(snes_variant_selector_highlight_profile(), 1) << "the active variant's profile does not move";
  frame(0);
  frame(RIGHT);
  frame(0);
  frame(RIGHT);
  frame(0);
  frame(RIGHT);  // three steps right wrap to the active one
  EXPECT_EQ(snes_variant_selector_highlight_index(), 0);
  const SnesContentVariant *v = nullptr;
  int profile = 0;
  EXPECT_FALSE(snes_variant_selector_take_switch(&v, &profile));
}

TEST_F(Selector, HeldAConfirmsNothingUntilPressedAgain) {
  frame(RIGHT);  // banner hidden: the game's button
  frame(0);
  ram[0x100] = 0x42;
  // The Right pressed while the banner was hidden went to the game and did not move the highlight,
  // so this Right moves it from "one" to "two", which has order 1.
  frame(RIGHT);
  ASSERT_EQ(snes_variant_selector_highlight_index(), 1);
  frame(A);
  const SnesContentVariant *v = nullptr;
  int profile = 0;
  ASSERT_TRUE(snes_variant_selector_take_switch(&v, &profile));
  EXPECT_STREQ(v->id, "two");
  EXPECT_EQ(profile, 1);
  EXPECT_FALSE(snes_variant_selector_take_switch(&v, &profile)) << "handed out once";

  // A held while the banner opens.
  snes_variant_selector_sync();
  ram[0x100] = 0;
  frame(A);
  ram[0x100] = 0x42;
  frame(A | RIGHT);
  frame(A);
  EXPECT_FALSE(snes_variant_selector_take_switch(&v, &profile));
  frame(0);
  frame(START);
  EXPECT_TRUE(snes_variant_selector_take_switch(&v, &profile));
}

// The panel fills rows 4 to 29 across the full width, 26 rows in all. The three 4-pixel dots are 6
// apart and span 2*6+4 = 16 pixels, so the row starts at x = (256-16)/2 = 120. The highlighted
// second dot starts at x 126, covers rows 25 and 26, and row 27 is panel again.
TEST_F(Selector, BannerDraws) {
  ram[0x100] = 0x42;
  frame(0);
  frame(RIGHT);
  enum { W = 256, H = 64 };
  static uint32_t px[W * H];
  std::fill(px, px + W * H, 0u);
  // The stride is given in bytes: 256 pixels of 4 bytes each.
  snes_variant_selector_draw(px, W * 4, W, H);
  EXPECT_EQ(px[4 * W + 0], 0xC0101018u) << "panel from y 4 across the width";
  EXPECT_EQ(px[29 * W + 255], 0xC0101018u);
  EXPECT_EQ(px[3 * W + 0], 0u);
  EXPECT_EQ(px[30 * W + 0], 0u) << "26 pixels high";
  // Three dots of 4 x 2, 6 apart, centred; the second (highlighted) is yellow, 3 above the bottom.
  int rowX = (W - (2 * 6 + 4)) / 2;
  EXPECT_EQ(px[25 * W + rowX], 0xFF8A8A96u);
  EXPECT_EQ(px[25 * W + rowX + 6], 0xFFFFD24Du);
  EXPECT_EQ(px[26 * W + rowX + 6 + 3], 0xFFFFD24Du);
  EXPECT_EQ(px[27 * W + rowX + 6], 0xC0101018u);
  // Name "TWO" in white (not the active one), 24 pixels wide and centred at y 7.
  bool white = false;
  // "TWO" is three 8-pixel glyphs, 24 pixels wide, so the search covers x 116 to 139 on rows 7 to
  // 14.
  for (int y = 7; y < 15; y++)
    for (int x = (W - 24) / 2; x < (W + 24) / 2; x++) white |= px[y * W + x] == 0xFFF0F0F0u;
  EXPECT_TRUE(white);
}

}  // namespace
