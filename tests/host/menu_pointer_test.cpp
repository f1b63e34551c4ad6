// The pause menu's modal loop passes pointer clicks to the menu: while a controller button is being
// captured, a click on "Cancel capture" ends the capture; while a key or mouse button is being
// captured, the click is the binding and nothing else.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "config_test_util.h"
#include "host/brv_config.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "host/keybinds.h"
#include "title/quirn_bindings.h"

namespace {

constexpr int32_t kFrameW = 512, kFrameH = 448;  // twice the 256 x 224 picture
void OutputSize(int32_t *w, int32_t *h) {
  *w = kFrameW;
  *h = kFrameH;
}

// The panel's placement in a W x H frame and the window position of panel pixel (X, Y): the frame
// fills the output (aspect ignored) and the output is the window, so frame pixels are window pixels.
struct Point { float x, y; };
Point PanelPixel(int X, int Y) {
  const int W = kFrameW, H = kFrameH;
  int aw = W - W / 18, ah = H - 2 * (H / 18);
  int pw = ah * 512 / 448, ph = ah, py = H / 18;
  if (aw < pw) pw = aw, ph = aw * 448 / 512, py = (H - ph) / 2;
  int px = (W - pw) / 2;
  return {px + (X + 0.5f) * pw / 512, py + (Y + 0.5f) * ph / 448};
}

class MenuPointer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_EVENTS)) << SDL_GetError();
    ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
    // The menu keeps its bindings file beside the working directory.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    keybinds_init_at(dir_.file("keybinds.ini").c_str());
    saved_ = g_renderer_funcs;
    g_renderer_funcs = RendererFuncs{};
    g_renderer_funcs.GetOutputSize = OutputSize;
    g_config.ignore_aspect_ratio = true;
    g_frozen_w = g_frozen_h = 0;
    g_snes_width = 256;
    g_snes_height = 224;
  }
  void TearDown() override {
    g_renderer_funcs = saved_;
    SDL_FlushEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST);
    SDL_Quit();
    EXPECT_EQ(chdir(cwd_), 0);
  }
  static void Key(SDL_Keycode key, SDL_Scancode sc) {
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = SDL_EVENT_KEY_DOWN;
    ev.key.key = key;
    ev.key.scancode = sc;
    ev.key.down = true;
    ASSERT_TRUE(SDL_PushEvent(&ev));
  }
  static void Click(Point p) {
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    ev.button.button = SDL_BUTTON_LEFT;
    ev.button.which = 1;
    ev.button.down = true;
    ev.button.clicks = 1;
    ev.button.x = p.x;
    ev.button.y = p.y;
    ASSERT_TRUE(SDL_PushEvent(&ev));
  }
  static void Quit() {
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = SDL_EVENT_QUIT;
    ASSERT_TRUE(SDL_PushEvent(&ev));
  }
  // From the first page to the first row of page 3 (keys, seat 0) or page 4 (controller, seat 0),
  // then capture.
  static void CaptureFirstButton(bool controller) {
    Key(SDLK_DOWN, SDL_SCANCODE_DOWN);
    Key(SDLK_DOWN, SDL_SCANCODE_DOWN);
    Key(SDLK_RETURN, SDL_SCANCODE_RETURN);  // Controls
    if (controller) {
      Key(SDLK_DOWN, SDL_SCANCODE_DOWN);
      Key(SDLK_DOWN, SDL_SCANCODE_DOWN);
    }
    Key(SDLK_RETURN, SDL_SCANCODE_RETURN);  // Keyboard & Mouse P1 or Controller P1
    Key(SDLK_RETURN, SDL_SCANCODE_RETURN);  // capture row 0 (A)
  }
  TempDir dir_;
  char cwd_[4096];
  RendererFuncs saved_;
};

// Row 12 ("Cancel capture" while capturing) spans panel x 40..471, y 313..341.
const int kCancelX = 100, kCancelY = 320;

TEST_F(MenuPointer, AClickOnCancelCaptureEndsAControllerCapture) {
  CaptureFirstButton(true);
  Click(PanelPixel(kCancelX, kCancelY));
  // With the capture cancelled by the click, three Escapes lead back out and resume; had the click
  // been lost, the first Escape would only cancel the capture and the quit would end the menu.
  Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
  Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
  Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
  Quit();
  EXPECT_EQ(RunQuirnPauseMenu(1), 1);
}

TEST_F(MenuPointer, AClickWhileCapturingAKeyIsTheBindingOnly) {
  CaptureFirstButton(false);
  Click(PanelPixel(kCancelX, kCancelY));  // Mouse Left becomes A's binding
  // Still on page 3: two Escapes reach the first page and the quit ends the menu. Had the click
  // also acted on the row under the cursor ("Back" once the capture ended), the second Escape
  // would resume.
  Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
  Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
  Quit();
  EXPECT_EQ(RunQuirnPauseMenu(1), 2);
  EXPECT_EQ(quirn_bindings_mouse(0, 0), SDL_BUTTON_LEFT);
}

}  // namespace
