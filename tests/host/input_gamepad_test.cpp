// Gamepads through SDL's virtual joysticks: seats given on plug-in (preference, disabled seats, no
// seat left), buttons that reach the seat words, an unplug while a button is held, and the buttons
// still held when a modal loop closes.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <string>
#include <vector>

#include "host/brv_config.h"
#include "host/host_input.h"
#include "host/host_main.h"

namespace {

constexpr uint32_t PadA = 1u << 8;  // the console's A, on the east button by default
constexpr int kEast = 1, kRightStick = 8;

class VirtualPads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    ConfigResetAll();
    std::string path = ::testing::TempDir() + "kestrix_input_pads.ini";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(config_.c_str(), f);
    fclose(f);
    ParseConfigFile(path.c_str());
    remove(path.c_str());
    game_ = SnesDesktopGame{};
    game_.pad_seats = seats_;
    g_game = &game_;
    GamepadSeatsReset();
    g_input_state = g_pad_buttons = 0;
    g_overlay_release_mask = 0;
    g_turbo = 0;
    Pump();
  }
  void TearDown() override {
    for (SDL_Joystick *js : handles_) SDL_CloseJoystick(js);
    for (SDL_JoystickID id : attached_) SDL_DetachVirtualJoystick(id);
    Pump();
    g_game = nullptr;
    SDL_Quit();
  }

  // Attaches a virtual gamepad whose SDL player index is playerIndex (-1 for none), then lets the
  // input side see the hot-plug events. Returns its joystick id.
  SDL_JoystickID Plug(int playerIndex) {
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = "virtual test pad";
    SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    EXPECT_NE(id, 0u) << SDL_GetError();
    attached_.push_back(id);
    SDL_Joystick *js = SDL_OpenJoystick(id);
    EXPECT_NE(js, nullptr);
    handles_.push_back(js);
    SDL_SetJoystickPlayerIndex(js, playerIndex);
    Pump();
    return id;
  }
  void Unplug(SDL_JoystickID id) {
    for (size_t i = 0; i < attached_.size(); i++) {
      if (attached_[i] != id) continue;
      SDL_CloseJoystick(handles_[i]);
      handles_.erase(handles_.begin() + (long)i);
      attached_.erase(attached_.begin() + (long)i);
      break;
    }
    SDL_DetachVirtualJoystick(id);
    Pump();
  }
  void Button(SDL_JoystickID id, int button, bool down) {
    SDL_SetJoystickVirtualButton(SDL_GetJoystickFromID(id), button, down);
    Pump();
  }
  // Virtual devices report a change on a later update than the one that follows it, so a few
  // rounds are pumped.
  void Pump() {
    for (int round = 0; round < 3; round++) {
      SDL_UpdateJoysticks();
      SDL_Event ev;
      while (SDL_PollEvent(&ev)) HandleDeviceEvent(&ev);
    }
  }

  std::string config_ = "[GamepadMap]\nTurbo = R3\n";
  int seats_ = 2;
  SnesDesktopGame game_;
  std::vector<SDL_JoystickID> attached_;
  std::vector<SDL_Joystick *> handles_;
};

TEST_F(VirtualPads, SeatsByPreference) {
  SDL_JoystickID first = Plug(1);
  EXPECT_EQ(GamepadSeatForId((int32_t)first), 1);  // its player index picks seat 1
  SDL_JoystickID second = Plug(1);
  EXPECT_EQ(GamepadSeatForId((int32_t)second), 0);  // seat 1 taken: the first free one
  EXPECT_EQ(g_gamepad[0].player_index, 0);
  EXPECT_EQ(g_gamepad[1].player_index, 1);
}

TEST_F(VirtualPads, PreferredSeatTakenGoesToTheNext) {
  SDL_JoystickID first = Plug(0);
  SDL_JoystickID second = Plug(0);
  EXPECT_EQ(GamepadSeatForId((int32_t)first), 0);
  EXPECT_EQ(GamepadSeatForId((int32_t)second), 1);
}

TEST_F(VirtualPads, PreferenceBeyondTheTitlesSeatsIsIgnored) {
  SDL_JoystickID pad = Plug(5);
  EXPECT_EQ(GamepadSeatForId((int32_t)pad), 0);
}

TEST_F(VirtualPads, ButtonsDriveTheirSeat) {
  SDL_JoystickID p1 = Plug(0);
  SDL_JoystickID p2 = Plug(1);
  Button(p2, kEast, true);
  EXPECT_EQ(g_pad_buttons, PadA << 12);
  Button(p1, kEast, true);
  EXPECT_EQ(g_pad_buttons, PadA << 12 | PadA);
  Button(p2, kEast, false);
  Button(p1, kEast, false);
  EXPECT_EQ(g_pad_buttons, 0u);
}

TEST_F(VirtualPads, UnplugWhileHeldReleasesTheButtonAndItsHotkey) {
  SDL_JoystickID pad = Plug(0);
  Button(pad, kEast, true);
  Button(pad, kRightStick, true);
  ASSERT_EQ(g_pad_buttons, PadA);
  ASSERT_EQ(g_turbo, 1);
  Unplug(pad);
  EXPECT_EQ(g_pad_buttons, 0u);
  EXPECT_EQ(g_turbo, 0);
  EXPECT_EQ(GamepadSeatForId((int32_t)pad), -1);
  EXPECT_EQ(g_gamepad[0].joystick_id, -1);
  // The freed seat is taken by the next pad.
  SDL_JoystickID next = Plug(-1);
  EXPECT_EQ(GamepadSeatForId((int32_t)next), 0);
}

TEST_F(VirtualPads, TheStickSteersItsSeat) {
  SDL_JoystickID pad = Plug(0);
  SDL_SetJoystickVirtualAxis(SDL_GetJoystickFromID(pad), SDL_GAMEPAD_AXIS_LEFTY, -30000);
  Pump();
  EXPECT_EQ(g_gamepad[0].stick_dirs, 0x10);  // Up
}

class DisabledSecondSeat : public VirtualPads {
 protected:
  void SetUp() override {
    config_ = "[GamepadMap]\nEnableGamepad2 = false\n";
    VirtualPads::SetUp();
  }
};

TEST_F(DisabledSecondSeat, NoSeatForTheSecondPad) {
  SDL_JoystickID first = Plug(0);
  SDL_JoystickID second = Plug(1);
  EXPECT_EQ(GamepadSeatForId((int32_t)first), 0);
  EXPECT_EQ(GamepadSeatForId((int32_t)second), -1);
  // Its buttons reach nobody.
  Button(second, kEast, true);
  EXPECT_EQ(g_pad_buttons, 0u);
}

class DisabledFirstSeat : public VirtualPads {
 protected:
  void SetUp() override {
    config_ = "[GamepadMap]\nEnableGamepad1 = false\n";
    VirtualPads::SetUp();
  }
};

TEST_F(DisabledFirstSeat, PreferenceForADisabledSeatFallsThrough) {
  SDL_JoystickID pad = Plug(0);
  EXPECT_EQ(GamepadSeatForId((int32_t)pad), 1);
}

TEST_F(VirtualPads, ButtonsHeldWhenAModalLoopClosesStayHidden) {
  SDL_JoystickID pad = Plug(0);
  uint32_t word = 0;
  Button(pad, kEast, true);
  ASSERT_TRUE(HostInputCompose(&word));
  EXPECT_EQ(word & 0xFFFFFFu, PadA);
  // Escape on the menu's first page resumes.
  SDL_Event esc;
  SDL_zero(esc);
  esc.type = SDL_EVENT_KEY_DOWN;
  esc.key.key = SDLK_ESCAPE;
  esc.key.scancode = SDL_SCANCODE_ESCAPE;
  esc.key.down = true;
  ASSERT_TRUE(SDL_PushEvent(&esc));
  EXPECT_EQ(RunQuirnPauseMenu(1), 1);
  ASSERT_TRUE(HostInputCompose(&word));
  EXPECT_EQ(word & 0xFFFFFFu, 0u) << "A was held as the menu closed";
  ASSERT_TRUE(HostInputCompose(&word));
  EXPECT_EQ(word & 0xFFFFFFu, 0u) << "still held, still hidden";
  Button(pad, kEast, false);
  ASSERT_TRUE(HostInputCompose(&word));
  EXPECT_EQ(word & 0xFFFFFFu, 0u);
  EXPECT_EQ(g_overlay_release_mask, 0u);
  Button(pad, kEast, true);
  ASSERT_TRUE(HostInputCompose(&word));
  EXPECT_EQ(word & 0xFFFFFFu, PadA) << "a fresh press reaches the guest";
  // Seat 0 holds a device, so pad 1 is present.
  EXPECT_NE(word & (1u << 30), 0u);
}

TEST_F(VirtualPads, MenuChordOfSeatZeroAsksOncePerHolding) {
  SDL_JoystickID pad = Plug(0);
  g_quirn_menu_requested = 0;
  quirn_menu_chord_held = 0;
  auto pumpWithChordCheck = [&](int button, bool down) {
    SDL_SetJoystickVirtualButton(SDL_GetJoystickFromID(pad), button, down);
    for (int round = 0; round < 3; round++) {
      SDL_UpdateJoysticks();
      SDL_Event ev;
      while (SDL_PollEvent(&ev)) HostInputHandleEvent(&ev);
    }
  };
  pumpWithChordCheck(4, true);  // Back
  EXPECT_EQ(g_quirn_menu_requested, 0);
  pumpWithChordCheck(6, true);  // Start
  EXPECT_EQ(g_quirn_menu_requested, 1);
  g_quirn_menu_requested = 0;
  pumpWithChordCheck(4, false);
  pumpWithChordCheck(4, true);  // Back again while Start is still down: a new chord
  EXPECT_EQ(g_quirn_menu_requested, 1);
  g_quirn_menu_requested = 0;
  pumpWithChordCheck(5, true);  // Guide while the chord is held: no second request
  EXPECT_EQ(g_quirn_menu_requested, 0);
}

}  // namespace

namespace {

TEST_F(VirtualPads, SelfTestPadHoldsTheBrowserChordAtItsFrame) {
  setenv("KESTRIX_OVERLAY_SELFTEST_PAD", "5", 1);
  HostInputStartup();
  unsetenv("KESTRIX_OVERLAY_SELFTEST_PAD");
  Pump();
  ASSERT_NE(g_gamepad[0].joystick_id, -1) << "the self-test pad takes seat 0";
  int32_t selftest = g_gamepad[0].joystick_id;
  // While it exists, other gamepads get no seat.
  SDL_JoystickID other = Plug(1);
  EXPECT_EQ(GamepadSeatForId((int32_t)other), -1);

  g_present_frame = 4;
  HostInputDrills();
  Pump();
  EXPECT_EQ(g_gamepad[0].held, 0u);
  g_present_frame = 5;
  HostInputDrills();
  Pump();
  EXPECT_EQ(g_gamepad[0].held, 1u << 4 | 1u << 10) << "Back and the right shoulder: Select+R";
  g_present_frame = 6;
  HostInputDrills();
  Pump();
  EXPECT_EQ(g_gamepad[0].held, 0u);
  g_present_frame = 65;
  HostInputDrills();
  Pump();
  EXPECT_EQ(g_gamepad[0].held, 1u << 4 | 1u << 8) << "Back and the right stick: Select+R3";

  HostInputShutdown();
  Pump();
  EXPECT_EQ(GamepadSeatForId(selftest), -1);
  g_present_frame = 0;
}

}  // namespace
