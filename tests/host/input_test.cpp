// Input decoding without devices: the left stick's eight directions, trigger hysteresis, pad
// gestures, and the command dispatcher's effects on settings, seats and the machine.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "features/snes_osd.h"
#include "machine/rtl_game_info.h"
#include "host/brv_config.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/keybinds.h"

#include <SDL3/SDL.h>

namespace {

// Pad direction bits (controller shift order).
constexpr uint8_t Up = 0x10, Down = 0x20, Left = 0x40, Right = 0x80;

// An independent reference: the direction of the angle, cut into eight 45-degree sectors centred on
// the axes and diagonals (screen coordinates: y grows downwards, so up is negative y).
uint8_t ReferenceDirection(double x, double y) {
  // Negating y turns screen coordinates into the usual maths orientation, so a stick pushed up,
  // for example (0, -100), gives atan2(100, 0) = 90 degrees.
  double deg = std::atan2(-y, x) * 180.0 / M_PI;  // counter-clockwise from right
  // Turns the angle into degrees clockwise from up: up 90 becomes 0, right 0 becomes 90, down -90
  // becomes 180. The added 360 keeps fmod's argument positive, because 90 - deg runs from -90 to
  // 270.
  double cw = std::fmod(90.0 - deg + 360.0, 360.0);  // clockwise from up
  // Adding half a sector centres each sector on its direction. For example, cw = 350 gives
  // floor(372.5 / 45) = 8, which wraps to 0 (Up), and cw = 22.5 is the first angle of sector 1.
  int sector = (int)std::floor((cw + 22.5) / 45.0) % 8;
  // Entries run clockwise from up, in the same order as the sectors computed above.
  static const uint8_t kSector[8] = {Up, Up | Right, Right, Down | Right, Down, Down | Left, Left, Up | Left};
  return kSector[sector];
}

// The dead zone edge is inclusive: 3276 on an axis still reads as centred, while exactly 3277
// already gives Right. The extreme corners use -32768, one past the positive range, on either
// axis.
TEST(InputStick, TableOfPositions) {
  struct Case {
    const char *name;
    int32_t x, y, deadzone;
    uint8_t want;
  } cases[] = {
      {"up and right", 20000, -20000, 3277, Up | Right},
      {"inside the dead zone", 2000, 2000, 3277, 0},
      {"just inside the dead zone on an axis", 3276, 0, 3277, 0},
      {"on the dead zone's edge", 3277, 0, 3277, Right},
      {"straight right", 32767, 0, 3277, Right},
      {"straight down", 0, 32767, 3277, Down},
      {"straight left", -32768, 0, 3277, Left},
      {"straight up", 0, -32768, 3277, Up},
      {"straight up, barely out of the dead zone", 0, -3300, 3277, Up},
      {"corner up-left at the extreme", -32768, -32768, 3277, Up | Left},
      {"corner down-right at the extreme", 32767, 32767, 3277, Down | Right},
      {"corner down-left at the extreme", -32768, 32767, 3277, Down | Left},
      {"corner up-right at the extreme", 32767, -32768, 3277, Up | Right},
      {"a dead zone that would square past 32 bits", 30000, 30000, 70000, 0},
      {"the centre with no dead zone", 0, 0, 0, 0},
  };
  // Each row runs on its own, and SCOPED_TRACE puts the row's name on any failure so a broken row
  // can be found in the table.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GamepadStickDirections(c.x, c.y, c.deadzone), c.want);
  }
}

// Sweeps 24 angles at two radii, both outside the 3277 dead zone, and checks each against the
// independent reference above.
TEST(InputStick, EveryFifteenDegreesMatchesTheSectors) {
  // Multiples of 15 degrees lie at least 7.5 degrees from a sector edge.
  for (int r : {5000, 32000}) {
    for (int a = 0; a < 360; a += 15) {
      double rad = a * M_PI / 180.0;
      // Rounding to whole axis units moves the angle by far less than a degree even at radius
      // 5000, well inside the 7.5-degree margin.
      int32_t x = (int32_t)std::lround(r * std::cos(rad));
      // y is negated so that a positive angle turns counter-clockwise on screen, the same
      // convention that ReferenceDirection undoes with its -y.
      int32_t y = (int32_t)std::lround(-r * std::sin(rad));
      SCOPED_TRACE(std::to_string(a) + " degrees, radius " + std::to_string(r));
      EXPECT_EQ(GamepadStickDirections(x, y, 3277), ReferenceDirection(x, y));
    }
  }
}

// Each test starts from the built-in settings with every seat cleared, and with pads 0 and 1 given
// joystick ids and seated as players 0 and 1.
class InputSeats : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting before parsing keeps settings changed by an earlier test from leaking into this
    // one.
    ConfigResetAll();
    ParseConfigFile("/nonexistent/kestrix/config.ini");  // built-in defaults and default pad controls
    GamepadSeatsReset();
    g_input_state = g_pad_buttons = 0;
    // Clears all eight seats' key map, pad and key words, not only the two seats that have pads.
    for (int i = 0; i < 8; i++) g_seat_keymap[i] = g_seat_pad[i] = g_seat_keys[i] = 0;
    // With the modal flag clear, gamepad hotkeys are dispatched at once instead of being held
    // back.
    g_overlay_modal = 0;
    g_gamepad[0].joystick_id = 100;
    g_gamepad[0].player_index = 0;
    g_gamepad[1].joystick_id = 101;
    g_gamepad[1].player_index = 1;
  }
};

// The steps show two thresholds: the trigger counts as pressed from 16000 up and released only
// below 12000. For example, 13000 after 17000 stays held, 15999 from rest stays released, and
// 11999 after 12000 lets go.
TEST_F(InputSeats, TriggerHysteresis) {
  struct Step {
    int32_t value;
    bool held;
  } steps[] = {{0, false}, {14000, false}, {17000, true}, {13000, true}, {11000, false},
               {15999, false}, {16000, true}, {12000, true}, {11999, false}};
  for (const Step &s : steps) {
    SCOPED_TRACE(s.value);
    HandleGamepadAxisInput(0, 5, s.value);  // right trigger: logical button 16
    EXPECT_EQ((g_gamepad[0].held >> 16) & 1, s.held ? 1u : 0u);
    // Bit 15 stays clear for every step, so only bit 16 follows this axis.
    EXPECT_EQ((g_gamepad[0].held >> 15) & 1, 0u);
  }
}

// Axes 0 and 1 each update the seat's stick_dirs from the new value together with the other axis's
// last value.
TEST_F(InputSeats, StickAxesDriveTheSeat) {
  g_config.gamepad_deadzone = 3277;
  // Starts x at a known 0 so that the first y step alone decides the direction.
  HandleGamepadAxisInput(1, 0, 0);
  HandleGamepadAxisInput(1, 1, -30000);
  EXPECT_EQ(g_gamepad[1].stick_dirs, Up);
  // y is still -30000 from before, so the new x turns Up into the Up|Right diagonal.
  HandleGamepadAxisInput(1, 0, 30000);
  EXPECT_EQ(g_gamepad[1].stick_dirs, Up | Right);
  HandleGamepadAxisInput(1, 1, 0);
  EXPECT_EQ(g_gamepad[1].stick_dirs, Right);
  HandleGamepadAxisInput(1, 2, 30000);  // the right stick does not steer
  EXPECT_EQ(g_gamepad[1].stick_dirs, Right);
}

// Each press sets exactly one bit of g_pad_buttons. Seat 1's bits are seat 0's moved up by 12:
// south is bit 0 for seat 0 and bit 12 for seat 1.
TEST_F(InputSeats, DefaultButtonsReachTheirSeatsBits) {
  // Default map: south is the console's B, east its A, d-pad up Up, back Select.
  struct Case {
    int seat, button;
    uint32_t bit;
  } cases[] = {{0, 0, 1u << 0},  {0, 1, 1u << 8},  {0, 11, 1u << 4},  {0, 4, 1u << 2},
               {1, 0, 1u << 12}, {1, 1, 1u << 20}, {1, 10, 1u << 23}, {1, 6, 1u << 15}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.button);
    HandleGamepadInput(c.seat, c.button, true);
    EXPECT_EQ(g_pad_buttons, c.bit);
    HandleGamepadInput(c.seat, c.button, true);  // a repeated press changes nothing
    EXPECT_EQ(g_pad_buttons, c.bit);
    HandleGamepadInput(c.seat, c.button, false);
    // The release clears the bit again, so the next case starts from an all-zero word.
    EXPECT_EQ(g_pad_buttons, 0u);
  }
}

// One row per gesture text: whether the gesture ends up enabled, and which pad bits and
// stick-click bits it must hold.
struct GestureCase {
  const char *name;
  const char *configured;
  bool enabled;
  uint32_t pad, stick;
};
// The fallbacks give the default "Select+R3": Select is pad bit 0x4 and R3 is stick bit 0x100,
// which is L3's 0x80 moved up by one. The twelve button names fill pad bits 0 to 11, which gives
// 0xFFF.
const GestureCase kGestures[] = {
    {"none disables", "none", false, 0, 0},
    {"NONE in capitals disables", "NONE", false, 0, 0},
    {"empty takes the default", "", true, 0x4, 0x100},
    {"one button is not a gesture", "Select", true, 0x4, 0x100},
    {"an unknown name falls back", "Select+Foo", true, 0x4, 0x100},
    {"two shoulders", "L+R", true, 0xC00, 0},
    {"blanks separate too", "start back", true, 0xC, 0},
    {"case does not matter", "A+b+X", true, 0x301, 0},
    {"stick clicks alone", "l3+r3", true, 0, 0x180},
    {"every name", "b+y+select+start+up+down+left+right+a+x+l+r", true, 0xFFF, 0},
};

// Every row is configured with "Select+R3" as its default, and that default is what the empty,
// single-button and unknown-name rows come back with.
TEST(InputGesture, ConfigureTable) {
  for (const GestureCase &c : kGestures) {
    SCOPED_TRACE(c.name);
    PadGesture g;
    PadGestureConfigure(&g, c.configured, "Select+R3", "rewind", "RewindGesture");
    EXPECT_EQ(g.enabled != 0, c.enabled);
    EXPECT_EQ(g.pad_mask, c.pad);
    EXPECT_EQ(g.stick_mask, c.stick);
  }
}

// The parser returns how many buttons it named: 0 for empty text, and -1 when any word is unknown,
// including a word longer than any button name.
TEST(InputGesture, ParseCounts) {
  struct {
    const char *text;
    int count;
  } cases[] = {{"select", 1}, {"select+r3", 2}, {"select+foo", -1}, {"", 0}, {"l3 r3 a", 3},
               {"averyveryverylongbuttonname", -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // A value-initialised gesture, so the masks start at zero before parsing.
    PadGesture g{};
    uint32_t stick = 0;
    EXPECT_EQ(PadGestureParse(c.text, &g, &stick, "t", "S"), c.count);
  }
}

// The gesture fires once on the step into all its buttons being held, not on every check while
// they stay held. Letting go of one button re-arms it, and Select may come from either the pad
// word or the keyboard word.
TEST_F(InputSeats, GestureFiresOncePerHolding) {
  PadGesture g;
  PadGestureConfigure(&g, "Select+R3", "Select+R3", "rewind", "RewindGesture");
  // Nothing is held yet.
  EXPECT_FALSE(PadGestureFired(&g));
  g_pad_buttons = 0x4;  // Select from the pad
  // Select alone is only half of the gesture.
  EXPECT_FALSE(PadGestureFired(&g));
  g_gamepad[0].held = 1u << 8;  // right stick click on seat 0
  // R3 comes from seat 0's held bit 8; with Select already down, this check completes the gesture.
  EXPECT_TRUE(PadGestureFired(&g));
  // Both buttons are still held, so there is no second firing.
  EXPECT_FALSE(PadGestureFired(&g));
  g_gamepad[0].held = 0;
  // Releasing R3 re-arms the gesture.
  EXPECT_FALSE(PadGestureFired(&g));
  g_pad_buttons = 0;
  g_input_state = 0x4;  // Select from the keyboard this time
  g_gamepad[0].held = 1u << 8;
  EXPECT_TRUE(PadGestureFired(&g));
  // Clears the keyboard word so later tests start without Select held.
  g_input_state = 0;
}

// ---- the command dispatcher ----

struct Call {
  // 'l' marks a save-or-load call, with a = the first argument (1 for a save, 2 for a load in the
  // table below) and b = the slot index. 'r' marks a reset, with its flags in a.
  char kind;
  int a, b;
};
// Calls are kept in order, so a test can check both how many machine operations ran and their
// sequence.
std::vector<Call> g_calls;
// Counts calls to the game record's after_state_change hook.
int g_after;
int SpySaveLoad(int save, int slot) {
  g_calls.push_back({'l', save, slot});
  // Returning 0 reports a failed save or load; the on-screen messages test relies on this to show
  // the failure texts.
  return 0;
}
void SpyReset(int flags) { g_calls.push_back({'r', flags, 0}); }
void SpyAfter(void) { g_after++; }
// The operations are given in the order save/load, then reset.
const InputMachineOps kSpy = {SpySaveLoad, SpyReset};

// Adds the spy machine operations and a two-seat game record on top of the seat fixture, and
// clears every counter and hotkey flag that the dispatcher sets.
class InputCommands : public InputSeats {
 protected:
  void SetUp() override {
    InputSeats::SetUp();
    InputSetMachineOps(&kSpy);
    // Value-initialising the record clears fields such as in_game_launcher, which the launcher
    // hotkey test depends on.
    game_ = SnesDesktopGame{};
    game_.after_state_change = SpyAfter;
    game_.pad_seats = 2;
    // g_game points at this fixture's member, so TearDown must clear it before the fixture is
    // destroyed.
    g_game = &game_;
    g_calls.clear();
    g_after = 0;
    g_config_dirty = 0;
    g_reset_clock = 0;
    g_turbo = 0;
    g_savestate_menu_hotkey = g_rewind_hotkey = g_open_launcher_hotkey = 0;
  }
  void TearDown() override {
    // Removes the spies so that no later test calls into functions that record into this test's
    // vectors.
    InputSetMachineOps(nullptr);
    g_game = nullptr;
  }
  SnesDesktopGame game_;
};

// Each press moves the volume by 5 within 0 to 100, and the mixer value is derived as (volume *
// 128 + 50) / 100. So 100 gives 128 and 0 gives 0.
TEST_F(InputCommands, VolumeTable) {
  struct Case {
    int start;
    uint32_t command;
    int times;
    int volume, mixer;
  } cases[] = {
      {50, kCmd_VolumeUp, 1, 55, 70},    // (55 * 128 + 50) / 100 = 70.9 -> 70
      {98, kCmd_VolumeUp, 1, 100, 128},  // clamped at the top
      {100, kCmd_VolumeUp, 3, 100, 128},
      {3, kCmd_VolumeDown, 1, 0, 0},     // clamped at the bottom
      {50, kCmd_VolumeDown, 2, 40, 51},  // (40 * 128 + 50) / 100 = 51.7 -> 51
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.start);
    g_config.volume = c.start;
    g_config_dirty = 0;
    for (int i = 0; i < c.times; i++) HandleCommand(c.command, true);
    EXPECT_EQ(g_config.volume, c.volume);
    EXPECT_EQ(g_sdl_audio_mixer_volume, c.mixer);
    // Every press marks the settings dirty, even when a clamped press leaves the volume unchanged.
    EXPECT_EQ(g_config_dirty, 1);
    g_config_dirty = 0;
    HandleCommand(c.command, false);  // releasing the key does nothing
    EXPECT_EQ(g_config.volume, c.volume);
    EXPECT_EQ(g_config_dirty, 0);
  }
}

// Each press adds one to the run-ahead count; six presses from 0 give 6.
TEST_F(InputCommands, RunAheadCountsUpWithEachPress) {
  g_config.run_ahead = 0;
  for (int i = 0; i < 6; i++) HandleCommand(kCmd_ToggleRunAhead, true);
  EXPECT_EQ(g_config.run_ahead, 6);
  EXPECT_EQ(g_config_dirty, 1);
  g_config.run_ahead = -4;  // a bad stored value starts again from 0
  HandleCommand(kCmd_ToggleRunAhead, true);
  EXPECT_EQ(g_config.run_ahead, 1);
}

// A load passes 2 and a save passes 1 as the first argument, and the slot index is the command's
// offset from its base. Only a load or a reset calls after_state_change and sets the reset clock;
// a save does neither.
TEST_F(InputCommands, SaveLoadAndResetTable) {
  struct Case {
    const char *name;
    uint32_t command;
    bool pressed;
    std::vector<Call> calls;
    int after;
    bool clockReset;
  } cases[] = {
      {"load slot 1", kCmd_Load, true, {{'l', 2, 0}}, 1, true},
      {"load slot 20", kCmd_Load + 19, true, {{'l', 2, 19}}, 1, true},
      {"releasing load does nothing", kCmd_Load, false, {}, 0, false},
      {"save slot 1", kCmd_Save, true, {{'l', 1, 0}}, 0, false},
      {"save slot 20", kCmd_Save + 19, true, {{'l', 1, 19}}, 0, false},
      {"reset keeps battery RAM", kCmd_Reset, true, {{'r', 1, 0}}, 1, true},
      {"pause touches no slot", kCmd_Pause, true, {}, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_calls.clear();
    g_after = 0;
    g_reset_clock = 0;
    HandleCommand(c.command, c.pressed);
    // ASSERT rather than EXPECT, so that the loop below never indexes past the recorded calls.
    ASSERT_EQ(g_calls.size(), c.calls.size());
    for (size_t i = 0; i < c.calls.size(); i++) {
      EXPECT_EQ(g_calls[i].kind, c.calls[i].kind);
      EXPECT_EQ(g_calls[i].a, c.calls[i].a);
      EXPECT_EQ(g_calls[i].b, c.calls[i].b);
    }
    EXPECT_EQ(g_after, c.after);
    EXPECT_EQ(g_reset_clock != 0, c.clockReset);
  }
}

// Returning 1 reports success, which gives the "saved" and "loaded" messages.
int SpySaveLoadWorks(int save, int slot) {
  g_calls.push_back({'l', save, slot});
  return 1;
}
// A snapshot gate that returns 0 marks the title as one that refuses save states.
int RefuseSnapshots(const void *, size_t) { return 0; }

// The save-state hotkeys say on screen what happened, as the browser does.
TEST_F(InputCommands, SaveStateHotkeysSayWhatHappenedOnScreen) {
  // The record's gate always refuses; it is installed only for the rows marked refused.
  static RtlGameInfo refusing = {};
  refusing.snapshot_gate = RefuseSnapshots;
  static const InputMachineOps kWorks = {SpySaveLoadWorks, SpyReset};
  struct Case {
    const char *name;
    bool works, refused;
    uint32_t command;
    const char *message;
  } cases[] = {
      {"saved", true, false, kCmd_Save + 2, "Slot 3 saved"},
      {"loaded", true, false, kCmd_Load + 19, "Slot 20 loaded"},
      {"save failed", false, false, kCmd_Save, "Slot 1 could not be saved"},
      {"nothing in the slot", false, false, kCmd_Load + 4, "Slot 5 empty"},
      {"title refuses: save", false, true, kCmd_Save, "Save states are not available for this title"},
      {"title refuses: load", false, true, kCmd_Load, "Save states are not available for this title"},
  };
  // The game info pointer is saved here and restored after the loop.
  const RtlGameInfo *before = g_rtl_game_info;
  std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(::testing::TempDir());  // no slot files here
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    InputSetMachineOps(c.works ? &kWorks : &kSpy);
    // nullptr stands for no title information, so no gate is consulted.
    g_rtl_game_info = c.refused ? &refusing : nullptr;
    // A placeholder message goes up first, so a message left over from the previous row cannot
    // pass this row's check.
    snes_osd_push("-", 0);
    HandleCommand(c.command, true);
    // Slots are shown counted from 1, so command offset 2 reads "Slot 3". With the failing spy, a
    // save reads "could not be saved" and a load reads "empty".
    EXPECT_STREQ(snes_osd_message(), c.message);
  }
  // The working directory and the game info are put back before leaving, so later tests see the
  // state they expect.
  std::filesystem::current_path(cwd);
  g_rtl_game_info = before;
}

TEST_F(InputCommands, LoadAgainOnEveryKeyRepeat) {
  // Key repeats reach the dispatcher as presses.
  for (int i = 0; i < 3; i++) HandleCommand(kCmd_Load + 2, true);
  // Each of the three presses loads slot index 2 again; none is dropped as a repeat.
  ASSERT_EQ(g_calls.size(), 3u);
  for (const Call &c : g_calls) EXPECT_EQ(c.b, 2);
}

// Each seat takes twelve consecutive commands, with Up at 0, Select at 4, A at 6, B at 7 and R at
// 11. For example, kCmd_ControlsP3 + 71 is 5 * 12 + 11: five seats past seat 3, and slot 11, so
// seat 8's R. Seats 1 and 2 share the 32-bit g_input_state, with seat 2 at bits 12 to 23, while
// seats 3 to 8 each have their own 16-bit word.
TEST_F(InputCommands, ButtonsOfEverySeat) {
  struct Case {
    uint32_t command;
    uint32_t *word32;
    uint16_t *word16;
    uint32_t bit;
  } cases[] = {
      {kCmd_Controls + 0, &g_input_state, nullptr, 1u << 4},           // pad 1 Up
      {kCmd_Controls + 7, &g_input_state, nullptr, 1u << 0},           // pad 1 B
      {kCmd_ControlsP2 + 6, &g_input_state, nullptr, 1u << 20},        // pad 2 A
      {kCmd_ControlsP2 + 11, &g_input_state, nullptr, 1u << 23},       // pad 2 R
      {kCmd_ControlsP3 + 4, nullptr, &g_seat_keymap[2], 1u << 2},      // pad 3 Select
      {kCmd_ControlsP3 + 71, nullptr, &g_seat_keymap[7], 1u << 11},    // pad 8 R
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    HandleCommand(c.command, true);
    // Reads whichever word the row names: the 32-bit word or the 16-bit one.
    uint32_t v = c.word32 ? *c.word32 : *c.word16;
    EXPECT_EQ(v, c.bit);
    HandleCommand(c.command, false);
    v = c.word32 ? *c.word32 : *c.word16;
    EXPECT_EQ(v, 0u);
  }
}

TEST_F(InputCommands, TogglesAndRequests) {
  // Turbo follows the key itself: on while held, off on release.
  HandleCommand(kCmd_Turbo, true);
  EXPECT_EQ(g_turbo, 1);
  HandleCommand(kCmd_Turbo, false);
  EXPECT_EQ(g_turbo, 0);

  g_config.frame_blend = false;
  HandleCommand(kCmd_ToggleFrameBlend, true);
  EXPECT_TRUE(g_config.frame_blend);
  EXPECT_EQ(g_config_dirty, 1);

  g_config_dirty = 0;
  uint32_t flags = g_ppu_render_flags;
  HandleCommand(kCmd_ToggleRenderer, true);
  // The renderer toggle flips only bit 0 of g_ppu_render_flags and mirrors the result into
  // new_renderer.
  EXPECT_EQ(g_ppu_render_flags, flags ^ 1u);
  EXPECT_EQ(g_config.new_renderer, (g_ppu_render_flags & 1u) != 0);
  EXPECT_EQ(g_config_dirty, 0);  // the renderer switch is not a saved setting change
  // A second toggle puts the flags back for the tests that follow.
  HandleCommand(kCmd_ToggleRenderer, true);

  uint8_t paused = g_paused;
  HandleCommand(kCmd_Pause, true);
  EXPECT_EQ(g_paused, !paused);
  // A second press restores the pause state this test found.
  HandleCommand(kCmd_Pause, true);

  HandleCommand(kCmd_SaveStateMenu, true);
  HandleCommand(kCmd_Rewind, true);
  EXPECT_EQ(g_savestate_menu_hotkey, 1u);
  EXPECT_EQ(g_rewind_hotkey, 1u);

  // The launcher request is honoured only when the game record has in_game_launcher set.
  HandleCommand(kCmd_OpenLauncher, true);
  EXPECT_EQ(g_open_launcher_hotkey, 0u);  // this record has no in-game launcher
  game_.in_game_launcher = 1;
  HandleCommand(kCmd_OpenLauncher, true);
  EXPECT_EQ(g_open_launcher_hotkey, 1u);
}

// While a modal loop runs, gamepad presses still update what is held but dispatch no command. Once
// the modal flag is clear, completing the chord dispatches it.
TEST_F(InputCommands, GamepadHotkeysWaitWhileAModalLoopRuns) {
  // Bind seat 0's Start to the Reset command through the gamepad map.
  std::string path = ::testing::TempDir() + "kestrix_input_gamepad_map.ini";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("[GamepadMap]\nReset = Back+Start\n", f);
  fclose(f);
  // The reset makes the Reset binding from this file the only gamepad map in force.
  ConfigResetAll();
  ParseConfigFile(path.c_str());
  // The file is removed once parsed, because its contents have already been read into the
  // settings.
  remove(path.c_str());
  g_overlay_modal = 1;
  // Button 4 is Back, which is held from here to the end of the test.
  HandleGamepadInput(0, 4, true);
  // Button 6 is Start; pressing and releasing it during the modal loop must not reset.
  HandleGamepadInput(0, 6, true);
  HandleGamepadInput(0, 6, false);
  EXPECT_TRUE(g_calls.empty());
  g_overlay_modal = 0;
  // Back is still held from before the modal loop, so this Start press completes the chord.
  HandleGamepadInput(0, 6, true);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].kind, 'r');
}

}  // namespace

namespace {

// Binds Load to F1 and VolumeUp to F2 through a key map file, and clears the pause-menu request,
// so that events can be fed straight into the pump.
class InputPump : public InputCommands {
 protected:
  void SetUp() override {
    InputCommands::SetUp();
    std::string path = ::testing::TempDir() + "kestrix_input_keys.ini";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("[KeyMap]\nLoad = F1\nVolumeUp = F2\n", f);
    fclose(f);
    ConfigResetAll();
    ParseConfigFile(path.c_str());
    remove(path.c_str());
    g_quirn_menu_requested = 0;
  }
  // Builds a zeroed key event with only type, key, down and repeat filled in; the scancode and
  // modifiers stay zero unless a test sets them.
  static SDL_Event Key(SDL_EventType type, SDL_Keycode key, bool repeat) {
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = type;
    ev.key.key = key;
    ev.key.down = type == SDL_EVENT_KEY_DOWN;
    ev.key.repeat = repeat;
    return ev;
  }
};

// Both kinds of event return true, so the loop keeps running. Only the first press of Escape, not
// a repeat, asks for the pause menu.
TEST_F(InputPump, EscapeAsksForThePauseMenuButNotOnRepeat) {
  SDL_Event down = Key(SDL_EVENT_KEY_DOWN, SDLK_ESCAPE, false);
  SDL_Event again = Key(SDL_EVENT_KEY_DOWN, SDLK_ESCAPE, true);
  EXPECT_TRUE(HostInputHandleEvent(&again));
  EXPECT_EQ(g_quirn_menu_requested, 0);
  EXPECT_TRUE(HostInputHandleEvent(&down));
  EXPECT_EQ(g_quirn_menu_requested, 1);
  // A pump that hands Escape to the key handler gets the same request, and no command.
  g_quirn_menu_requested = 0;
  // The direct key handler treats Escape the same way: it sets the menu request and records no
  // machine call.
  HandleInput(SDLK_ESCAPE, 0, true);
  EXPECT_EQ(g_quirn_menu_requested, 1);
  EXPECT_TRUE(g_calls.empty());
}

// The game reads the keyboard's state without modifiers: a key whose press completes a hotkey
// (Alt+Return fullscreen, Ctrl+Up/Down window size) must not also press its game button, for as
// long as that press lasts; pressed again on its own it is the game's button.
TEST_F(InputPump, KeyCompletingAHotkeyDoesNotReachTheGameForThatPress) {
  // Each row is a hotkey chord key and its modifier, with the game button bit that the key gives
  // when pressed alone.
  struct Case {
    const char *name;
    SDL_Keycode key;
    SDL_Scancode scancode;
    SDL_Keymod mod;
    uint16_t button;  // pad bit of the key in the default "keybinds.ini"
  } cases[] = {
      {"Alt+Return", SDLK_RETURN, SDL_SCANCODE_RETURN, SDL_KMOD_LALT, 0x08},
      {"Ctrl+Up", SDLK_UP, SDL_SCANCODE_UP, SDL_KMOD_LCTRL, 0x10},
      {"Ctrl+Down", SDLK_DOWN, SDL_SCANCODE_DOWN, SDL_KMOD_RCTRL, 0x20},
  };
  // The hotkeys of the generated config.ini, the buttons of the default keybinds.ini.
  std::string path = ::testing::TempDir() + "kestrix_input_default.ini";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // The generated default config is written out and parsed, so the hotkeys under test are the ones
  // a fresh install would have.
  fputs(kDefaultConfigIniContent, f);
  fclose(f);
  ConfigResetAll();
  ParseConfigFile(path.c_str());
  remove(path.c_str());
  // Puts player 1 back on the default keybinds, whose bits the rows' button values name.
  keybinds_reset_player(1);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets any key that an earlier row's chord still holds, so every row starts with no key
    // held back.
    HostInputForgetHotkeyKeys();
    static bool state[SDL_SCANCODE_COUNT];
    // One state array shared by both lambdas, cleared at the start of each row.
    memset(state, 0, sizeof(state));
    // The game's view: the raw key state passed through the hotkey filter, then decoded into
    // player 1's pad word.
    auto game = [&] { return keybinds_read_player_runner(HostInputGameKeyboardState(state), 1); };
    // Updates the raw key state as SDL would, then feeds the matching event to the pump.
    auto event = [&](bool down, SDL_Keymod mod) {
      SDL_Event ev = Key(down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP, c.key, false);
      ev.key.scancode = c.scancode;
      ev.key.mod = mod;
      state[c.scancode] = down;
      HostInputHandleEvent(&ev);
    };
    // The chord: the modifier is already down when the key comes.
    event(true, c.mod);
    EXPECT_EQ(game(), 0) << "the chord's key pressed the game's button";
    EXPECT_EQ(game(), 0) << "still held: still the hotkey's";
    event(false, c.mod);
    EXPECT_EQ(game(), 0);
    // The same key alone belongs to the game.
    event(true, SDL_KMOD_NONE);
    EXPECT_EQ(game(), c.button);
    event(false, SDL_KMOD_NONE);
    // A release the pump never saw (a modal loop took it) still frees the key.
    event(true, c.mod);
    EXPECT_EQ(game(), 0);
    state[c.scancode] = false;
    EXPECT_EQ(game(), 0);
    state[c.scancode] = true;
    // Having seen the key up in the raw state, the filter no longer holds it back, so the next
    // plain press reaches the game.
    EXPECT_EQ(game(), c.button);
  }
  // Alt+Return may have toggled fullscreen; it is cleared so later tests start windowed.
  g_config.fullscreen = 0;
}

// A first press and two repeats of F1 make three loads of slot index 0; the key-up makes none. A
// quit event then returns false, which ends the loop.
TEST_F(InputPump, KeyRepeatsLoadAgainAndQuitEndsTheLoop) {
  SDL_Event first = Key(SDL_EVENT_KEY_DOWN, SDLK_F1, false);
  SDL_Event repeat = Key(SDL_EVENT_KEY_DOWN, SDLK_F1, true);
  SDL_Event up = Key(SDL_EVENT_KEY_UP, SDLK_F1, false);
  HostInputHandleEvent(&first);
  HostInputHandleEvent(&repeat);
  HostInputHandleEvent(&repeat);
  HostInputHandleEvent(&up);
  ASSERT_EQ(g_calls.size(), 3u);
  for (const Call &c : g_calls) {
    EXPECT_EQ(c.kind, 'l');
    // The first argument is never 1, so none of the three calls was a save.
    EXPECT_NE(c.a, 1);
    EXPECT_EQ(c.b, 0);
  }
  SDL_Event quit;
  SDL_zero(quit);
  quit.type = SDL_EVENT_QUIT;
  EXPECT_FALSE(HostInputHandleEvent(&quit));
}

}  // namespace
