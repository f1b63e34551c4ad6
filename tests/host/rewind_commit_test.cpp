// The main loop's watch of the state generation with rewind: a rewind committed from the filmstrip
// loads a snapshot (a new generation) but keeps the ring's history, while a state change outside
// the overlays (here a reset) starts the ring afresh.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <SDL3/SDL.h>

#include "features/snes_rewind.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "machine/common_rtl.h"
#include "machine/rtl_game_info.h"
#include "machine/snes.h"
#include "support/frame_title.h"

namespace {

RtlGameInfo g_info;

class HostRewind : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
    std::string error;
    ASSERT_TRUE(frame_title_boot(FRAME_PROGRAMS_ROM, "host rewind test", &g_info, &error)) << error;
    RtlRegisterGame(&g_info);
    g_ram[0x10] = 12;
    unsetenv("KESTRIX_REWIND");
    setenv("KESTRIX_REWIND_DEPTH", "8", 1);
    setenv("KESTRIX_REWIND_INTERVAL", "1", 1);
    snes_rewind_shutdown();
    snes_rewind_set_defaults(1, 60, 6);
    host_state_generation_check();  // the loop has seen the machine as it stands
    testing::internal::CaptureStderr();
    snes_rewind_configure();
    (void)testing::internal::GetCapturedStderr();
  }
  void TearDown() override {
    snes_rewind_shutdown();
    unsetenv("KESTRIX_REWIND_DEPTH");
    unsetenv("KESTRIX_REWIND_INTERVAL");
    RtlRegisterGame(nullptr);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
  }
  static void Frames(int n) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < n; i++) {
      RtlRunFrame(0);
      snes_rewind_note_frame();
    }
    (void)testing::internal::GetCapturedStderr();
  }
  static void PushKey(SDL_Keycode key) {
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = SDL_EVENT_KEY_DOWN;
    ev.key.key = key;
    ev.key.down = true;
    ASSERT_TRUE(SDL_PushEvent(&ev));
  }
};

TEST_F(HostRewind, CommitFromTheFilmstripKeepsTheRing) {
  Frames(6);
  ASSERT_EQ(snes_rewind_count(), 6);
  ASSERT_EQ(snes_rewind_open(), 1);
  snes_rewind_step(-1);
  snes_rewind_step(-1);
  const uint64_t before = RtlStateGeneration();
  PushKey(SDLK_RETURN);  // commits the snapshot two back
  testing::internal::CaptureStderr();
  EXPECT_TRUE(RunRewindFilmstrip());
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(snes_rewind_is_open());
  ASSERT_NE(RtlStateGeneration(), before) << "the commit loaded a snapshot";

  // The loop's next pass: the ring still holds the chosen snapshot and the four before it.
  host_state_generation_check();
  EXPECT_EQ(snes_rewind_count(), 4);
  Frames(1);
  EXPECT_EQ(snes_rewind_count(), 5) << "snapshots go on from there";
  ASSERT_EQ(snes_rewind_open(), 1) << "and can be rewound to again";
  snes_rewind_close();

  // A reset outside the overlays is a new timeline: the ring starts empty.
  RtlReset(1);
  testing::internal::CaptureStderr();
  host_state_generation_check();
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(snes_rewind_count(), 0);
}

}  // namespace
