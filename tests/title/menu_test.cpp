// The pause menu: one table of scripted inputs and SDL events with the page, row, status and
// result after each, the panel placement and pointer mapping at row edges, and one reviewed
// drawing kept as a hash.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

#include "host/keybinds.h"
#include "title/quirn_bindings.h"
#include "title/quirn_menu.h"

namespace {

// A mkdtemp directory that is removed with its contents when the fixture ends, so keybinds.ini and
// quirn-controller.ini never carry over between tests.
struct Dir {
  std::string path;
  Dir() {
    char tmpl[] = "/tmp/kestrix-menu-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Dir() { std::filesystem::remove_all(path); }
};

// Hooks that record what the menu asks.
int g_aspect = 1;
// Cheat flags as CheatSet leaves them. SetUp clears them, and the golden drawing turns index 0 on.
bool g_cheat_on[4];
// Refuses mode 2 and stores any other mode for GetAspect. The video script relies on this to show
// both "Display mode applied" and "Display mode unavailable".
bool SetAspect(int32_t mode) {
  if (mode == 2) return false;
  g_aspect = mode;
  return true;
}
int32_t GetAspect(void) { return g_aspect; }
// Only cheats 0 and 1 are supported. The drawn cheats page therefore dims the other two rows, and
// selecting row 2 reports "Unavailable in this game or scene".
bool CheatSupported(int c) { return c == 0 || c == 1; }
bool CheatGet(int c) { return g_cheat_on[c]; }
void CheatSet(int c, bool on) { g_cheat_on[c] = on; }

enum Kind { kIn, kKey, kKeyRepeat, kMouse, kPad, kAxis, kQuit, kPointer };
// Expected state after one step. A wantPage, wantRow or wantCapture of -1 skips that check. For
// wantStatus, "" skips the check and nullptr requires that no status is shown.
struct Step {
  Kind kind;
  int a = 0, b = 0;  // input kind / keycode+scancode / button / axis,value / pointer x,y (panel px)
  int wantResult = 0, wantPage = -1, wantRow = -1;
  const char *wantStatus = "";  // "" = do not check, nullptr = none
  int wantCapture = -1;
};

// Builds a step that goes straight to quirn_menu_input, bypassing SDL events. a holds one of the
// values from the enum below.
Step In(int kind, int result, int page, int row, const char *status = "", int capture = -1) {
  return {kIn, kind, 0, result, page, row, status, capture};
}
// Builds a fresh key press; keycode and scancode both go into the event.
Step Key(SDL_Keycode key, SDL_Scancode sc, int result, int page, int row, const char *status = "", int capture = -1) {
  return {kKey, (int)key, (int)sc, result, page, row, status, capture};
}
// A held-key repeat, with no status or capture check.
Step KeyRepeat(SDL_Keycode key, SDL_Scancode sc, int result, int page, int row) {
  return {kKeyRepeat, (int)key, (int)sc, result, page, row, "", -1};
}
Step Mouse(int button, int page, int row, const char *status, int capture) {
  return {kMouse, button, 0, 0, page, row, status, capture};
}
Step Pad(int button, int result, int page, int row, const char *status = "", int capture = -1) {
  return {kPad, button, 0, result, page, row, status, capture};
}
Step Axis(int axis, int value, int page, int row, const char *status, int capture) {
  return {kAxis, axis, value, 0, page, row, status, capture};
}
// A quit event must return 2, the same result as the Quit row on the quit page.
Step Quit() { return {kQuit, 0, 0, 2, -1, -1, "", -1}; }

struct Script {
  const char *name;
  bool nullHooks;
  bool withPath;
  std::vector<Step> steps;
};

// These values go unchanged to quirn_menu_input as its input kind.
enum { U = 0, D = 1, L = 2, R = 3, S = 4, B = 5 };

// Starts from a zeroed event so every field it leaves unset reads 0, fills in only the fields for
// this step's kind, and passes the event to quirn_menu_event with a null second argument. kIn
// calls quirn_menu_input instead, and kPointer returns 0 without calling the menu.
int RunStep(const Step &s) {
  SDL_Event ev;
  SDL_zero(ev);
  switch (s.kind) {
    case kIn: return quirn_menu_input(s.a);
    case kKey:
    case kKeyRepeat:
      ev.type = SDL_EVENT_KEY_DOWN;
      ev.key.key = (SDL_Keycode)s.a;
      ev.key.scancode = (SDL_Scancode)s.b;
      // The repeat flag. The repeats script shows that repeated arrows still move, while Return,
      // Space and keypad Enter select only on a press that is not a repeat.
      ev.key.repeat = s.kind == kKeyRepeat;
      ev.key.down = true;
      break;
    case kMouse:
      ev.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
      ev.button.button = (Uint8)s.a;
      ev.button.which = 1;
      ev.button.down = true;
      break;
    case kPad:
      ev.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
      ev.gbutton.button = (Uint8)s.a;
      ev.gbutton.down = true;
      break;
    case kAxis:
      ev.type = SDL_EVENT_GAMEPAD_AXIS_MOTION;
      ev.gaxis.axis = (Uint8)s.a;
      ev.gaxis.value = (Sint16)s.b;
      break;
    case kQuit: ev.type = SDL_EVENT_QUIT; break;
    case kPointer: return 0;
  }
  return quirn_menu_event(&ev, nullptr);
}

// SetUp gives the host's keybinds a fresh file and resets the cheat flags and the aspect. TearDown
// calls quirn_menu_init(nullptr), so no hook record that points into this test outlives it.
class Menu : public testing::Test {
 protected:
  Dir dir;
  void SetUp() override {
    keybinds_init_at((dir.path + "/keybinds.ini").c_str());
    memset(g_cheat_on, 0, sizeof(g_cheat_on));
    g_aspect = 1;
  }
  void Init(bool nullHooks, bool withPath) {
    // Static, so the pointer placed in the hook record stays valid after Init returns, whatever
    // the menu keeps of it.
    static std::string path;
    path = dir.path + "/quirn-controller.ini";
    QuirnMenuHooks h = {GetAspect, SetAspect, CheatSupported, CheatGet, CheatSet, withPath ? path.c_str() : nullptr};
    // nullHooks passes no record at all. The "all hooks null" script shows the video and cheats
    // pages then answer unavailable.
    quirn_menu_init(nullHooks ? nullptr : &h);
    quirn_menu_open();
  }
  void TearDown() override { quirn_menu_init(nullptr); }
};

TEST_F(Menu, ScriptTable) {
  // Trace of the first script: the menu opens at page 0 row 0. Two downs reach row 2, select opens
  // page 2, a down and a select open page 3, a down picks row 1, and select starts a capture. The
  // first Escape ends the capture on page 3 row 1, and the second returns to page 2 row 1. Up from
  // row 0 of page 0 wraps to row 4.
  const Script scripts[] = {
      {"Escape twice from a capture on page 3",
       false, true,
       {In(D, 0, 0, 1), In(D, 0, 0, 2), In(S, 0, 2, 0), In(D, 0, 2, 1), In(S, 0, 3, 0), In(D, 0, 3, 1),
        In(S, 0, 3, 1, "", 1), In(U, 0, 3, 1, "", 1) /* navigation is ignored while capturing */,
        Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, 3, 1, nullptr, 0),
        Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, 2, 1, nullptr, 0)}},
      {"Escape on the first page resumes", false, true, {Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 1, 0, 0)}},
      {"quit event", false, true, {In(D, 0, 0, 1), Quit()}},
      {"quit page: keep playing, then quit", false, true,
       {In(U, 0, 0, 4), In(S, 0, 6, 0), In(S, 0, 0, 4), In(S, 0, 6, 0), In(D, 0, 6, 1), In(S, 2, 6, 1)}},
      {"repeats: arrows move, Return does not select", false, true,
       {KeyRepeat(SDLK_DOWN, SDL_SCANCODE_DOWN, 0, 0, 1), KeyRepeat(SDLK_DOWN, SDL_SCANCODE_DOWN, 0, 0, 2),
        KeyRepeat(SDLK_RETURN, SDL_SCANCODE_RETURN, 0, 0, 2), KeyRepeat(SDLK_SPACE, SDL_SCANCODE_SPACE, 0, 0, 2),
        KeyRepeat(SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 0, 0, 2), Key(SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 0, 2, 0)}},
      {"video page with hooks", false, true,
       {In(D, 0, 0, 1), In(S, 0, 1, 0), In(S, 0, 1, 0, "Display mode applied"), In(D, 0, 1, 1, "Display mode applied"),
        In(D, 0, 1, 2), In(S, 0, 1, 2, "Display mode unavailable"), In(D, 0, 1, 3), In(S, 0, 0, 1, nullptr)}},
      {"cheats page with hooks", false, true,
       {In(U, 0, 0, 4), In(U, 0, 0, 3), In(S, 0, 5, 0), In(S, 0, 5, 0, nullptr), In(D, 0, 5, 1),
        In(D, 0, 5, 2), In(S, 0, 5, 2, "Unavailable in this game or scene"), Pad(1, 0, 0, 3, nullptr)}},
      {"all hooks null", true, false,
       {In(D, 0, 0, 1), In(S, 0, 1, 0), In(S, 0, 1, 0, "Display mode unavailable"), In(D, 0, 1, 1),
        In(S, 0, 1, 1, "Display mode unavailable"), In(B, 0, 0, 1, nullptr), In(D, 0, 0, 2), In(D, 0, 0, 3),
        In(S, 0, 5, 0), In(S, 0, 5, 0, "Unavailable in this game or scene")}},
      {"gamepad navigation", false, true,
       {Pad(SDL_GAMEPAD_BUTTON_DPAD_DOWN, 0, 0, 1), Pad(SDL_GAMEPAD_BUTTON_DPAD_DOWN, 0, 0, 2),
        Pad(SDL_GAMEPAD_BUTTON_SOUTH, 0, 2, 0), Pad(SDL_GAMEPAD_BUTTON_DPAD_UP, 0, 2, 4),
        Pad(SDL_GAMEPAD_BUTTON_DPAD_UP, 0, 2, 3), Pad(SDL_GAMEPAD_BUTTON_SOUTH, 0, 4, 0),
        Pad(SDL_GAMEPAD_BUTTON_DPAD_RIGHT, 0, 4, 6), Pad(SDL_GAMEPAD_BUTTON_DPAD_RIGHT, 0, 4, 6),
        Pad(SDL_GAMEPAD_BUTTON_DPAD_LEFT, 0, 4, 0), Pad(SDL_GAMEPAD_BUTTON_GUIDE, 0, 2, 3),
        Pad(SDL_GAMEPAD_BUTTON_EAST, 0, 0, 2), Pad(SDL_GAMEPAD_BUTTON_EAST, 1, 0, 2)}},
      {"column moves on page 3 leave row 12 alone", false, true,
       {In(D, 0, 0, 1), In(D, 0, 0, 2), In(S, 0, 2, 0), In(S, 0, 3, 0), In(U, 0, 3, 12), In(R, 0, 3, 12),
        In(L, 0, 3, 12), In(D, 0, 3, 0), In(L, 0, 3, 0), In(R, 0, 3, 6), In(R, 0, 3, 6), In(U, 0, 3, 5),
        In(R, 0, 3, 11)}},
      {"Guide cancels a capture on page 4 and binds nothing", false, true,
       {In(D, 0, 0, 1), In(D, 0, 0, 2), In(S, 0, 2, 0), In(D, 0, 2, 1), In(D, 0, 2, 2), In(S, 0, 4, 0),
        In(S, 0, 4, 0, "", 1), Pad(SDL_GAMEPAD_BUTTON_GUIDE, 0, 4, 0, nullptr, 0)}},
      {"East and Guide cancel a capture on page 3", false, true,
       {In(D, 0, 0, 1), In(D, 0, 0, 2), In(S, 0, 2, 0), In(S, 0, 3, 0), In(S, 0, 3, 0, "", 1),
        Pad(SDL_GAMEPAD_BUTTON_SOUTH, 0, 3, 0, "", 1), Pad(SDL_GAMEPAD_BUTTON_EAST, 0, 3, 0, nullptr, 0),
        In(S, 0, 3, 0, "", 1), Pad(SDL_GAMEPAD_BUTTON_GUIDE, 0, 3, 0, nullptr, 0)}},
      {"trigger 23999 does not bind, 24000 does", false, true,
       {In(D, 0, 0, 1), In(D, 0, 0, 2), In(S, 0, 2, 0), In(D, 0, 2, 1), In(D, 0, 2, 2), In(S, 0, 4, 0),
        In(S, 0, 4, 0, "", 1), Axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 23999, 4, 0, "", 1),
        Axis(SDL_GAMEPAD_AXIS_LEFTX, 32767, 4, 0, "", 1),
        Axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, 24000, 4, 0, "Controller binding saved", 0)}},
      {"controller binding without a path applies for this session", false, false,
       {In(D, 0, 0, 1), In(D, 0, 0, 2), In(S, 0, 2, 0), In(D, 0, 2, 1), In(D, 0, 2, 2), In(S, 0, 4, 0),
        In(S, 0, 4, 0, "", 1), Pad(3, 0, 4, 0, "Binding applies for this session", 0)}},
      {"a key on page 4 capture is ignored; Escape still cancels", false, true,
       {In(D, 0, 0, 1), In(D, 0, 0, 2), In(S, 0, 2, 0), In(D, 0, 2, 1), In(D, 0, 2, 2), In(S, 0, 4, 0),
        In(S, 0, 4, 0, "", 1), Key(SDLK_Q, SDL_SCANCODE_Q, 0, 4, 0, "", 1),
        Key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, 4, 0, nullptr, 0)}},
      {"a mouse button on page 4 capture binds nothing", false, true,
       {In(D, 0, 0, 1), In(D, 0, 0, 2), In(S, 0, 2, 0), In(D, 0, 2, 1), In(D, 0, 2, 2), In(S, 0, 4, 0),
        In(S, 0, 4, 0, "", 1), Mouse(1, 4, 0, "", 1)}},
      {"mouse button 2 on page 3 capture", false, true,
       {In(D, 0, 0, 1), In(D, 0, 0, 2), In(S, 0, 2, 0), In(S, 0, 3, 0), In(S, 0, 3, 0, "", 1),
        Mouse(2, 3, 0, "Mouse binding saved", 0)}},
  };
  for (const Script &sc : scripts) {
    SCOPED_TRACE(sc.name);
    // Each script reinitialises and reopens the menu, so it starts at page 0 row 0 whatever the
    // script before it left.
    Init(sc.nullHooks, sc.withPath);
    int i = 0;
    for (const Step &st : sc.steps) {
      SCOPED_TRACE(testing::Message() << "step " << i++);
      int result = RunStep(st);
      int page, row;
      const char *status;
      // Page, row and status are read after every step, even when the step's result is checked
      // alone.
      quirn_menu_state(&page, &row, &status);
      EXPECT_EQ(result, st.wantResult);
      if (st.wantPage >= 0) {
        EXPECT_EQ(page, st.wantPage);
      }
      if (st.wantRow >= 0) {
        EXPECT_EQ(row, st.wantRow);
      }
      // A null wantStatus requires no status. An empty one skips the check. Otherwise a missing
      // status prints as "(none)" so the failure message is readable.
      if (!st.wantStatus) {
        EXPECT_EQ(status, nullptr);
      } else if (st.wantStatus[0]) {
        EXPECT_STREQ(status ? status : "(none)", st.wantStatus);
      }
      if (st.wantCapture >= 0) {
        EXPECT_EQ(quirn_menu_is_capturing(), st.wantCapture);
      }
    }
  }
}

// Opens page 3 (keys) or 4 (pad) of a seat at a row.
void OpenButtons(int pageWanted, int seat, int row) {
  quirn_menu_open();
  // Two downs and a select open page 2. The page-2 row selected next is seat for page 3, or 2 +
  // seat for page 4, so seat 1 on the pad page is row 3.
  quirn_menu_input(D), quirn_menu_input(D), quirn_menu_input(S);
  for (int i = 0; i < (pageWanted == 4 ? 2 : 0) + seat; i++) quirn_menu_input(D);
  quirn_menu_input(S);
  // Then one down for each button row, counting from row 0.
  for (int i = 0; i < row; i++) quirn_menu_input(D);
}

// A fresh key press (not a repeat), used by the binding tests outside the script table.
SDL_Event KeyEvent(SDL_Keycode k, SDL_Scancode sc) {
  SDL_Event ev;
  SDL_zero(ev);
  ev.type = SDL_EVENT_KEY_DOWN;
  ev.key.key = k;
  ev.key.scancode = sc;
  ev.key.down = true;
  return ev;
}

// A mouse button press from device 1, built like RunStep's mouse steps.
SDL_Event MouseEvent(int button) {
  SDL_Event ev;
  SDL_zero(ev);
  ev.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  ev.button.button = (Uint8)button;
  ev.button.which = 1;
  return ev;
}

// Seat 0's keyboard rows are keybinds player 1. Capturing row 0 and pressing row 1's scancode
// exchanges the two rows' keys, so no key ends up on two rows. The stored value is the scancode b,
// not the keycode SDLK_Z.
TEST_F(Menu, BindingAKeyHeldByAnotherRowSwapsThem) {
  Init(false, true);
  uint32_t a = keybinds_get_button(1, 0), b = keybinds_get_button(1, 1);
  ASSERT_NE(a, b);
  OpenButtons(3, 0, 0);
  quirn_menu_input(S);
  SDL_Event ev = KeyEvent(SDLK_Z, (SDL_Scancode)b);
  EXPECT_EQ(quirn_menu_event(&ev, nullptr), 0);
  EXPECT_EQ(keybinds_get_button(1, 0), b);
  EXPECT_EQ(keybinds_get_button(1, 1), a);
  const char *status;
  quirn_menu_state(nullptr, nullptr, &status);
  EXPECT_STREQ(status, "Keyboard binding saved");
  EXPECT_FALSE(quirn_menu_is_capturing());
}

// A mouse button belongs to one row across both seats. Binding the left button to seat 1 B
// (keybinds player 2) takes it from seat 0 Y and removes B's key. A key bound later to that row
// removes the mouse button again.
TEST_F(Menu, MouseLeftBoundToSeatOneBLeavesEveryOtherRowAndUnbindsTheKey) {
  Init(false, true);
  OpenButtons(3, 0, 3);  // seat 0 Y
  quirn_menu_input(S);
  SDL_Event left = MouseEvent(1);
  quirn_menu_event(&left, nullptr);
  ASSERT_EQ(quirn_bindings_mouse(0, 3), 1);
  OpenButtons(3, 1, 1);  // seat 1 B
  quirn_menu_input(S);
  // The row must start with a key, so that its removal can be seen.
  ASSERT_NE(keybinds_get_button(2, 1), 0u);
  quirn_menu_event(&left, nullptr);
  EXPECT_EQ(quirn_bindings_mouse(0, 3), 0);
  EXPECT_EQ(quirn_bindings_mouse(1, 1), 1);
  EXPECT_EQ(keybinds_get_button(2, 1), 0u);
  const char *status;
  quirn_menu_state(nullptr, nullptr, &status);
  EXPECT_STREQ(status, "Mouse binding saved");
  EXPECT_EQ(quirn_menu_mouse_mask(1, 1), 1u << 0);
  // A key bound later to that row takes over from the mouse button.
  OpenButtons(3, 1, 1);
  quirn_menu_input(S);
  SDL_Event key = KeyEvent(SDLK_K, SDL_SCANCODE_K);
  quirn_menu_event(&key, nullptr);
  EXPECT_EQ(quirn_bindings_mouse(1, 1), 0);
  EXPECT_EQ(keybinds_get_button(2, 1), (uint32_t)SDL_SCANCODE_K);
}

// Keyboard and mouse bindings live in two files (the host's keys, the menu's mouse buttons); the
// status says "saved" only when every file the binding touched was written, and otherwise that
// the binding (which takes effect all the same) lasts this session.
TEST_F(Menu, BindingStatusTellsWhetherEveryFileWasWritten) {
  // kKeyOverMouse binds a key to a row that holds a mouse button, which forces both files to be
  // rewritten.
  enum Action { kKeyBind, kKeyOverMouse, kMouseBind };
  struct Case { const char *name; Action action; bool keysWritable, padWritable; const char *want; };
  const Case cases[] = {
      {"key, both files written", kKeyBind, true, true, "Keyboard binding saved"},
      {"key, the key file fails", kKeyBind, false, true, "Binding applies for this session"},
      {"key over a mouse button, both written", kKeyOverMouse, true, true, "Keyboard binding saved"},
      {"key over a mouse button, the mouse file fails", kKeyOverMouse, true, false,
       "Binding applies for this session"},
      {"mouse, both files written", kMouseBind, true, true, "Mouse binding saved"},
      {"mouse, the key file fails", kMouseBind, false, true, "Binding applies for this session"},
      {"mouse, the mouse file fails", kMouseBind, true, false, "Binding applies for this session"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A file in a directory that does not exist cannot be written.
    std::string keys = dir.path + (c.keysWritable ? "" : "/missing") + "/keybinds.ini";
    static std::string pad;
    pad = dir.path + (c.padWritable ? "" : "/missing") + "/quirn-controller.ini";
    keybinds_init_at(keys.c_str());
    QuirnMenuHooks h = {GetAspect, SetAspect, CheatSupported, CheatGet, CheatSet, pad.c_str()};
    quirn_menu_init(&h);
    // Puts mouse button 3 on seat 0 X first, so the key that follows must also clear it from the
    // controller file.
    if (c.action == kKeyOverMouse) quirn_bindings_bind_mouse(0, 2, 3);
    OpenButtons(3, 0, 2);  // seat 0, X
    quirn_menu_input(S);
    ASSERT_TRUE(quirn_menu_is_capturing());
    SDL_Event ev = c.action == kMouseBind ? MouseEvent(2) : KeyEvent(SDLK_J, SDL_SCANCODE_J);
    EXPECT_EQ(quirn_menu_event(&ev, nullptr), 0);
    const char *status;
    quirn_menu_state(nullptr, nullptr, &status);
    EXPECT_STREQ(status ? status : "(none)", c.want);
    EXPECT_FALSE(quirn_menu_is_capturing());
    // Saved or not, the binding is in effect.
    if (c.action == kMouseBind) {
      EXPECT_EQ(quirn_bindings_mouse(0, 2), 2);
      EXPECT_EQ(keybinds_get_button(1, 2), 0u);
    } else {
      EXPECT_EQ(quirn_bindings_mouse(0, 2), 0);
      EXPECT_EQ(keybinds_get_button(1, 2), (uint32_t)SDL_SCANCODE_J);
    }
    // Removes the case's mouse binding so the next case starts with none on that row.
    quirn_bindings_clear_mouse(0, 2);
  }
}

// By default A holds East (code 1) and B holds South (code 0). Binding B to East moves B's old
// code to A. Only seat 0 becomes custom.
TEST_F(Menu, PadCodeHeldByAnotherRowSwaps) {
  Init(false, true);
  OpenButtons(4, 0, 1);  // seat 0 B (South by default)
  quirn_menu_input(S);
  SDL_Event ev;
  SDL_zero(ev);
  ev.type = SDL_EVENT_GAMEPAD_BUTTON_DOWN;
  ev.gbutton.button = SDL_GAMEPAD_BUTTON_EAST;  // A's code
  quirn_menu_event(&ev, nullptr);
  EXPECT_EQ(quirn_bindings_pad_code(0, 1), 1);
  EXPECT_EQ(quirn_bindings_pad_code(0, 0), 0);
  EXPECT_TRUE(quirn_bindings_custom(0));
  EXPECT_FALSE(quirn_bindings_custom(1));
}

// A 560 x 504 frame holds the panel at (24, 28) unscaled: aw = 560 - 31 = 529, ah = 504 - 56 = 448.
TEST_F(Menu, PointerAtRowEdges) {
  // Worked numbers from the cases: row 0 covers y 109 to 137, a gap follows, and row 1 starts at
  // 143, so rows are 34 pixels apart (row 4 at 109 + 4 * 34 = 245). Rows cover x 40 to 471. Page 3
  // splits this into columns 40 to 250 and 261 to 471. Row 12 starts at 313 and ends at 341.
  Init(false, true);
  struct Case { const char *name; int page; int x, y; int wantRow; };  // x, y in panel pixels
  const Case cases[] = {
      {"above row 0", 0, 100, 108, -1},     {"top of row 0", 0, 100, 109, 0},
      {"bottom of row 0", 0, 100, 137, 0},  {"gap after row 0", 0, 100, 138, -1},
      {"top of row 1", 0, 100, 143, 1},     {"left of the rows", 0, 39, 120, -1},
      {"left edge", 0, 40, 120, 0},         {"right edge", 0, 471, 120, 0},
      {"right of the rows", 0, 472, 120, -1}, {"row 4", 0, 300, 245, 4},
      {"left column end", 3, 250, 120, 0},  {"between the columns", 3, 251, 120, -1},
      {"right column start", 3, 261, 120, 6}, {"right column end", 3, 471, 290, 11},
      {"row 12 top", 3, 100, 313, 12},      {"below row 12", 3, 100, 342, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.page == 3) OpenButtons(3, 0, 0);
    else quirn_menu_open();
    int page, before;
    quirn_menu_state(&page, &before, nullptr);
    // Start from a row the case does not expect, so a hover is visible.
    if (c.wantRow == before) quirn_menu_input(D);
    quirn_menu_state(nullptr, &before, nullptr);
    // Adds the panel origin (24, 28) and 0.5 to aim at the pixel's centre. A last argument of 0
    // only moves the highlight and returns 0.
    EXPECT_EQ(quirn_menu_pointer_frame((float)(24 + c.x) + 0.5f, (float)(28 + c.y) + 0.5f, 560, 504, 0), 0);
    int row;
    quirn_menu_state(&page, &row, nullptr);
    EXPECT_EQ(page, c.page);
    // A miss leaves the row where it was.
    EXPECT_EQ(row, c.wantRow < 0 ? before : c.wantRow);
  }
  // Outside the panel and with a degenerate frame nothing happens; a click selects.
  quirn_menu_open();
  // x 23 lies one pixel left of the panel, and a frame width of 0 is degenerate. Neither moves
  // anything or returns a result.
  EXPECT_EQ(quirn_menu_pointer_frame(23.0f, 200.0f, 560, 504, 1), 0);
  EXPECT_EQ(quirn_menu_pointer_frame(100.0f, 200.0f, 0, 504, 1), 0);
  // A click on page 0 row 0 returns 1, the same result Escape gives on the first page.
  EXPECT_EQ(quirn_menu_pointer_frame(24 + 100.5f, 28 + 120.5f, 560, 504, 1), 1) << "Resume";
}

TEST_F(Menu, ClickOnCancelCaptureEndsTheCaptureOnly) {
  Init(false, true);
  OpenButtons(3, 0, 2);
  quirn_menu_input(S);
  ASSERT_TRUE(quirn_menu_is_capturing());
  // quirn_menu_pointer takes fractions of 512 and 448. During a capture a click at y 120.5 (a
  // button row) is ignored.
  EXPECT_EQ(quirn_menu_pointer(100.5f / 512, 120.5f / 448, 1), 0) << "a click on a button row is no binding";
  EXPECT_TRUE(quirn_menu_is_capturing());
  // y 320.5 falls in row 12 (313 to 341). A click there ends the capture and keeps page 3 row 2.
  EXPECT_EQ(quirn_menu_pointer(100.5f / 512, 320.5f / 448, 1), 0);
  EXPECT_FALSE(quirn_menu_is_capturing());
  int page, row;
  quirn_menu_state(&page, &row, nullptr);
  EXPECT_EQ(page, 3);
  EXPECT_EQ(row, 2);
}

// 64-bit FNV-1a with the standard offset basis and prime. Each pixel is fed low byte first, so the
// hash does not depend on host byte order.
uint64_t Fnv1a64(const uint32_t *p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; i++)
    for (int k = 0; k < 4; k++) h = (h ^ ((p[i] >> (8 * k)) & 0xFF)) * 1099511628211ull;
  return h;
}

// The placement in a 640 x 480 frame: aw = 605, ah = 428, panel 489 x 428 at (75, 26).
TEST_F(Menu, DrawingPlacementDarkeningAndGoldenImage) {
  Init(false, true);
  std::vector<uint32_t> frame(640 * 480);
  for (size_t i = 0; i < frame.size(); i++) frame[i] = 0x00C08040u;
  quirn_menu_draw(frame.data(), 640 * 4, 640, 480);
  // 0x00C08040 becomes 0xFF302010: each channel is divided by four and alpha is set to 0xFF.
  EXPECT_EQ(frame[0], 0xFF302010u) << "darkened: each channel quartered";
  EXPECT_EQ(frame[26 * 640 + 74], 0xFF302010u);
  // The panel starts at x 75 and is 489 wide, so its last column is 563 and 564 is already
  // darkened. Vertically it covers rows 26 to 453.
  EXPECT_EQ(frame[26 * 640 + 75], 0xFFEDB24Fu) << "the panel's top bar";
  EXPECT_EQ(frame[26 * 640 + 563], 0xFFEDB24Fu);
  EXPECT_EQ(frame[26 * 640 + 564], 0xFF302010u);
  EXPECT_EQ(frame[25 * 640 + 100], 0xFF302010u);
  EXPECT_EQ(frame[453 * 640 + 100], 0xFF102035u) << "the panel's last row";
  EXPECT_EQ(frame[454 * 640 + 100], 0xFF302010u);
  // A pitch below four bytes per pixel draws nothing.
  std::vector<uint32_t> untouched(64 * 64, 0x123456u);
  // A 63-pixel pitch is 252 bytes, less than the 256 bytes of a 64-pixel row.
  quirn_menu_draw(untouched.data(), 63 * 4, 64, 64);
  EXPECT_EQ(untouched[0], 0x123456u);

  // The reviewed drawing: the cheats page with lives on, timer off, hearts and star unavailable,
  // drawn 1:1 into a 560 x 504 frame.
  g_cheat_on[0] = true;
  quirn_menu_open();
  // Two ups from row 0 wrap to row 4 and then row 3. Select opens page 5, and a down highlights
  // the timer row.
  quirn_menu_input(U), quirn_menu_input(U), quirn_menu_input(S), quirn_menu_input(D);
  std::vector<uint32_t> golden(560 * 504, 0x00336699u);
  quirn_menu_draw(golden.data(), 560 * 4, 560, 504);
  // Writes the frame as a binary PPM, dropping alpha, when KESTRIX_MENU_GOLDEN_DUMP names a file.
  if (const char *dump = getenv("KESTRIX_MENU_GOLDEN_DUMP")) {
    FILE *f = fopen(dump, "wb");
    fprintf(f, "P6\n560 504\n255\n");
    for (uint32_t p : golden) fputc((p >> 16) & 255, f), fputc((p >> 8) & 255, f), fputc(p & 255, f);
    fclose(f);
  }
  // Reviewed by eye (KESTRIX_MENU_GOLDEN_DUMP writes it as a PPM): title, four cheat rows with
  // values right-aligned, the dimmed rows, the selection bar on "Freeze timer", Back, the footer.
  EXPECT_EQ(Fnv1a64(golden.data(), golden.size()), 0x5d5d0be4f9b81443ull);
}

}  // namespace
