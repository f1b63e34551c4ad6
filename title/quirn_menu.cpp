// title/quirn_menu.cpp: the pause menu: pages, navigation, binding capture, pointer mapping and
// the 512 x 448 panel drawn with the overlay primitives and scaled over the host's frame.
#include "title/quirn_menu.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "features/snes_overlay_draw.h"
#include "host/keybinds.h"
#include "title/quirn_bindings.h"

// The panel is a fixed 512 x 448 canvas, and every row box in RowAt and draw_row is in these panel
// pixels. PanelPlacement scales the panel into the frame at this same 512:448 ratio.
constexpr int kPanelW = 512;
constexpr int kPanelH = 448;
// A trigger counts as pressed beyond this travel (of 32767).
constexpr int32_t kTriggerBind = 23999;

// The page order indexes kPageTitles and kRowCounts, and it is the 0..6 value that
// quirn_menu_state reports.
enum { kPagePaused, kPageVideo, kPageControls, kPageKeys, kPagePad, kPageCheats, kPageQuit, kPageCount };
// These values are the kinds that quirn_menu_input accepts, so their order is part of its
// interface.
enum { kNavUp, kNavDown, kNavLeft, kNavRight, kNavSelect, kNavBack };

// The Keys and Pad entries are null because quirn_menu_draw builds those two titles from the seat.
static const char *const kPageTitles[kPageCount] = {"Paused", "Video", "Controls", nullptr, nullptr, "Cheats",
                                                    "Quit game?"};
// Back relies on this row order when it returns to a parent page: Video is row 1, Controls row 2,
// Cheats row 3 and Quit game row 4. It must also match kTargets in Confirm.
static const char *const kPausedRows[] = {"Resume", "Video", "Controls", "Cheats", "Quit game"};
// The row index is the mode passed to set_aspect and compared with get_aspect. Only rows 0 to 2
// are modes; the last row is Back.
static const char *const kVideoRows[] = {"Fit Device", "Original 4:3", "32:9 Ultrawide (Experimental)", "Back"};
// Confirm takes row % 2 as the seat and row < 2 as the keyboard page. Back returns the keyboard
// page to row seat and the controller page to row seat + 2.
static const char *const kControlsRows[] = {"Keyboard & Mouse P1", "Keyboard & Mouse P2", "Controller P1",
                                            "Controller P2", "Back"};
// Indices 0 to 3 are the cheat numbers passed to the hooks.
static const char *const cheat_labels[] = {"Unlimited lives", "Freeze timer", "Refill hearts", "Star power", "Back"};
static const char *const kQuitRows[] = {"Keep playing", "Quit"};
// Indexed by binding row 0..11, the same row numbers that keybinds and quirn_bindings use.
static const char *const button_labels[kQuirnBindRows] = {"A",     "B",      "X",  "Y",    "L",    "R",
                                                          "Start", "Select", "Up", "Down", "Left", "Right"};
// Indexed by stored pad code. Codes 0 to 14 are SDL gamepad button numbers in SDL's order, and 15
// and 16 are the left and right triggers from the axis events.
static const char *const pad_labels[kQuirnPadCodes] = {
    "South", "East", "West", "North", "Back", "Guide", "Start", "L3", "R3", "L1", "R1",
    "D-pad Up", "D-pad Down", "D-pad Left", "D-pad Right", "L2", "R2"};
// Indexed directly by SDL mouse button 1..5, so entry 0 is never read.
static const char *const mouse_labels[6] = {nullptr, "Mouse Left", "Mouse Middle", "Mouse Right", "Mouse X1",
                                            "Mouse X2"};
// Rows per page. Keys and Pad have 12 binding rows plus a Back row at index 12.
static const int kRowCounts[kPageCount] = {5, 4, 5, 13, 13, 5, 2};

// All of the menu's state is these file-scope variables, so there is a single menu per process.
static int page;
static int row;
// The seat (0 or 1) is set only when a Controls row is confirmed, and it survives quirn_menu_open.
static int seat;
static uint8_t capture;
// Status only ever points at string literals, so it owns nothing and is never freed.
static const char *status;
static QuirnMenuHooks hooks;
// The panel is repainted in full on every draw before being scaled onto the frame.
static uint32_t panel[kPanelW * kPanelH];

// Both binding pages use the two-column layout: rows 0 to 5 on the left, rows 6 to 11 on the
// right, and Back below them.
static bool ButtonPage(void) { return page == kPageKeys || page == kPagePad; }

int quirn_menu_init(const QuirnMenuHooks *h) {
  if (h) hooks = *h;
  else memset(&hooks, 0, sizeof(hooks));
  // The path must be set before load_pad_bindings so that the load reads the file named by the new
  // hooks.
  quirn_bindings_set_path(hooks.bindings_path);
  load_pad_bindings();
  return 1;
}

// Opening resets page, row, capture and status, but it keeps the seat and the hooks.
void quirn_menu_open(void) {
  page = kPagePaused;
  row = 0;
  capture = 0;
  status = nullptr;
}

int quirn_menu_is_capturing(void) { return capture != 0; }

int quirn_menu_captures_mouse(void) { return capture != 0 && page == kPageKeys; }

void quirn_menu_state(int *p, int *r, const char **s) {
  if (p) *p = page;
  if (r) *r = row;
  if (s) *s = status;
}

// Open leaves the status alone; each caller decides whether to clear it.
static void Open(int p, int r) {
  page = p;
  row = r;
  capture = 0;
}

// While capturing, Back only cancels the capture and stays on the page. Otherwise it returns 1
// (resume) from the Paused page alone, and it sends every other page to its parent with the row
// that led there selected. For example, Controller P2 (seat 1) returns to Controls row 3.
static int Back(void) {
  if (capture) {
    capture = 0;
    status = nullptr;
    return 0;
  }
  status = nullptr;
  switch (page) {
    case kPagePaused: return 1;
    case kPageVideo: Open(kPagePaused, 1); break;
    case kPageControls: Open(kPagePaused, 2); break;
    case kPageCheats: Open(kPagePaused, 3); break;
    case kPageQuit: Open(kPagePaused, 4); break;
    case kPageKeys: Open(kPageControls, seat); break;
    case kPagePad: Open(kPageControls, seat + 2); break;
    default: Open(kPagePaused, 0); break;
  }
  return 0;
}

static int Confirm(void) {
  // The last row of every page except Paused and Quit is Back, so that row is handled before the
  // switch. On Paused and Quit the last row means Quit game and Quit instead.
  if (page != kPagePaused && page != kPageQuit && row == kRowCounts[page] - 1) return Back();
  // Only the Video page sets a new status here, so confirming anything else clears the previous
  // message.
  const char *newStatus = nullptr;
  switch (page) {
    case kPagePaused: {
      // Entry 0 is never used, because row 0 returns 1 (resume) before the lookup.
      static const int kTargets[] = {0, kPageVideo, kPageControls, kPageCheats, kPageQuit};
      if (row == 0) return 1;
      Open(kTargets[row], 0);
      break;
    }
    case kPageVideo: {
      // A missing set_aspect hook counts as a refusal.
      bool ok = hooks.set_aspect && hooks.set_aspect(row);
      newStatus = ok ? "Display mode applied" : "Display mode unavailable";
      break;
    }
    case kPageControls:
      // Controls rows map as 0 keyboard P1, 1 keyboard P2, 2 controller P1 and 3 controller P2.
      // Row 3, for example, gives seat 1 and the controller page.
      seat = row % 2;
      Open(row < 2 ? kPageKeys : kPagePad, 0);
      break;
    case kPageKeys:
    // Capture stays on until a key, mouse button, pad button or trigger event calls BindKey,
    // BindMouse or BindPad, or until Back cancels it.
    case kPagePad: capture = 1; break;
    case kPageCheats:
      // A toggle needs all three hooks. Otherwise the early return keeps the "Unavailable" status
      // instead of falling through to the status reset.
      if (hooks.cheats_supported && hooks.cheats_get && hooks.cheats_set && hooks.cheats_supported(row)) {
        hooks.cheats_set(row, !hooks.cheats_get(row));
      } else {
        status = "Unavailable in this game or scene";
        return 0;
      }
      break;
    case kPageQuit:
      // Row 1 returns 2 (quit). Row 0, Keep playing, goes Back to Paused row 4.
      if (row == 1) return 2;
      return Back();
    default: break;
  }
  status = newStatus;
  return 0;
}

// Up and down wrap around: with 5 rows, up from row 0 gives (0 + 5 - 1) % 5 = 4. Left and right
// act only on the binding pages, jumping 6 rows between the columns. The Back row 12 never moves
// sideways.
static void Move(int kind) {
  int count = kRowCounts[page];
  switch (kind) {
    case kNavUp: row = (row + count - 1) % count; break;
    case kNavDown: row = (row + 1) % count; break;
    case kNavLeft:
      if (ButtonPage() && row >= 6 && row < 12) row -= 6;
      break;
    case kNavRight:
      if (ButtonPage() && row < 6) row += 6;
      break;
    default: break;
  }
}

// Back works even during capture so it can cancel. Every other navigation step is ignored until
// the capture ends.
int quirn_menu_input(int kind) {
  if (kind == kNavBack) return Back();
  if (capture) return 0;
  if (kind == kNavSelect) return Confirm();
  Move(kind);
  return 0;
}

// ---- binding ----

// A binding that could not be stored still takes effect; the status says it lasts this session.
static const char kSessionOnly[] = "Binding applies for this session";

// If another row of the same player already holds this scancode, that row receives the key this
// row had, so the two swap. For example, with A=Z and B=X, binding A to X leaves B=Z. Only the
// first such row is swapped.
static void BindKey(SDL_Scancode code) {
  int player = seat + 1;
  uint32_t old = keybinds_get_button(player, row);
  for (int r = 0; r < kQuirnBindRows; r++) {
    if (r != row && keybinds_get_button(player, r) == (uint32_t)code) {
      keybinds_set_button(player, r, old);
      break;
    }
  }
  bool saved = true;
  // KeyValue shows a mouse binding before the key, so the mouse binding is cleared for the new key
  // to show. The pad file is saved only when this changed it.
  if (quirn_bindings_mouse(seat, row)) {
    quirn_bindings_clear_mouse(seat, row);
    saved = save_pad_bindings();
  }
  keybinds_set_button(player, row, (uint32_t)code);
  // keybinds_save is called first in the expression, so it runs even when the pad save already
  // failed.
  saved = keybinds_save() && saved;
  capture = 0;
  status = saved ? "Keyboard binding saved" : kSessionOnly;
}

static void BindMouse(int button) {
  quirn_bindings_bind_mouse(seat, row, button);
  // The row's key is set to 0, which leaves the mouse button as the row's only binding.
  keybinds_set_button(seat + 1, row, 0);
  // Both files hold a part of the binding: the mouse button, and the key it replaced.
  bool keysSaved = keybinds_save();
  bool padSaved = save_pad_bindings();
  capture = 0;
  status = keysSaved && padSaved ? "Mouse binding saved" : kSessionOnly;
}

// The code is 0..14 for a pad button or 15/16 for a trigger, matching pad_labels.
static void BindPad(int code) {
  quirn_bindings_bind_pad(seat, row, code);
  capture = 0;
  status = save_pad_bindings() ? "Controller binding saved" : kSessionOnly;
}

// ---- geometry and pointer ----

struct Placement { int32_t x, y, w, h; };

// The panel first fits the height minus H/18 above and below, then shrinks to the width minus W/18
// if it is too wide, and is centred. For 1920x1080: ah=960, w=960*512/448=1097, x=411, y=60. For
// 400x1000: aw=378 is smaller than 1017, so w=378, h=330, y=335.
static Placement PanelPlacement(int32_t W, int32_t H) {
  int32_t aw = W - W / 18;
  int32_t ah = H - 2 * (H / 18);
  Placement p;
  p.w = (int32_t)((int64_t)ah * kPanelW / kPanelH);
  p.h = ah;
  p.y = H / 18;
  if (aw < p.w) {
    p.w = aw;
    p.h = (int32_t)((int64_t)aw * kPanelH / kPanelW);
    p.y = (H - p.h) / 2;
  }
  p.x = (W - p.w) / 2;
  return p;
}

// The row under panel position (X, Y), or -1.
static int RowAt(int X, int Y) {
  // These boxes are the ones draw_row paints: top y0 = baseline - 11, height 29, pitch 34. On a
  // plain page, row 2 covers y 177..204. On binding pages the left column is x 40..250, the right
  // column 261..471, and the Back row sits at y0 313.
  int count = kRowCounts[page];
  for (int i = 0; i < count; i++) {
    int x0, x1, y0;
    if (ButtonPage() && i < 12) {
      x0 = i < 6 ? 40 : 261;
      x1 = x0 + 211;
      y0 = 109 + 34 * (i % 6);
    } else if (ButtonPage()) {
      x0 = 40, x1 = 472, y0 = 313;
    } else {
      x0 = 40, x1 = 472, y0 = 109 + 34 * i;
    }
    // The bounds are exclusive at the right and bottom, so the 5-pixel gaps between rows hit
    // nothing and return -1.
    if (X >= x0 && X < x1 && Y >= y0 && Y < y0 + 29) return i;
  }
  return -1;
}

int quirn_menu_pointer(float u, float v, int click) {
  // The negated test also rejects NaN coordinates, since every comparison with NaN is false.
  if (!(u >= 0.0f && u < 1.0f && v >= 0.0f && v < 1.0f)) return 0;
  int X = (int)(u * kPanelW), Y = (int)(v * kPanelH);
  int hit = RowAt(X, Y);
  // During capture the hover does not move the selection, so the row being bound stays selected.
  // Only a click on the last row, labelled Cancel capture, acts.
  if (capture) {
    if (click && hit == kRowCounts[page] - 1) return Back();
    return 0;
  }
  if (hit < 0) return 0;
  // Hovering alone moves the selection; a click then confirms the hovered row.
  row = hit;
  return click ? Confirm() : 0;
}

// The same PanelPlacement as quirn_menu_draw is used, so a frame position maps to the panel pixel
// actually drawn there. Positions outside the panel return 0.
int quirn_menu_pointer_frame(float x, float y, int32_t frameWidth, int32_t frameHeight, int click) {
  if (frameWidth < 1 || frameHeight < 1) return 0;
  Placement p = PanelPlacement(frameWidth, frameHeight);
  if (p.w <= 0 || p.h <= 0) return 0;
  if (x < (float)p.x || y < (float)p.y || x >= (float)(p.x + p.w) || y >= (float)(p.y + p.h)) return 0;
  return quirn_menu_pointer((x - (float)p.x) / (float)p.w, (y - (float)p.y) / (float)p.h, click);
}

static int window_pointer(SDL_Window *window, float x, float y, int click) {
  int w = 0, h = 0;
  // The window size stands in for the frame size, so the event coordinates and the placement share
  // the window's coordinate space.
  if (!window || !SDL_GetWindowSize(window, &w, &h)) return 0;
  return quirn_menu_pointer_frame(x, y, w, h, click);
}

// ---- events ----

static int KeyDown(const SDL_KeyboardEvent &key) {
  // Repeats are honoured only for arrows, so a held arrow scrolls but a held Enter never confirms
  // twice. During capture, repeats are ignored.
  bool arrow = key.key == SDLK_UP || key.key == SDLK_DOWN || key.key == SDLK_LEFT || key.key == SDLK_RIGHT;
  if (key.repeat) {
    if (capture || !arrow) return 0;
  } else {
    // Escape is tested before the capture, so it always cancels and can never be bound.
    if (key.key == SDLK_ESCAPE) return Back();
    if (capture) {
      if (page == kPageKeys) {
        const char *name = SDL_GetScancodeName(key.scancode);
        // Keys with no name are not bound and the capture continues. On the controller page, keys
        // other than Escape do nothing during capture.
        if (key.scancode != SDL_SCANCODE_UNKNOWN && name && name[0]) BindKey(key.scancode);
      }
      return 0;
    }
    if (key.key == SDLK_RETURN || key.key == SDLK_SPACE || key.key == SDLK_KP_ENTER) return Confirm();
  }
  if (key.key == SDLK_RIGHT) Move(kNavRight);
  else if (key.key == SDLK_LEFT) Move(kNavLeft);
  else if (key.key == SDLK_DOWN) Move(kNavDown);
  else if (key.key == SDLK_UP) Move(kNavUp);
  return 0;
}

// On the controller page, Guide cancels and buttons 0..14 bind, so East binds there rather than
// backing out. On the keyboard page, East or Guide cancels.
static int PadButtonDown(int button) {
  if (capture) {
    if (page == kPagePad) {
      if (button == SDL_GAMEPAD_BUTTON_GUIDE) return Back();
      if (button >= 0 && button <= 14) BindPad(button);
    } else if (page == kPageKeys) {
      if (button == SDL_GAMEPAD_BUTTON_EAST || button == SDL_GAMEPAD_BUTTON_GUIDE) return Back();
    }
    return 0;
  }
  switch (button) {
    case SDL_GAMEPAD_BUTTON_SOUTH: return Confirm();
    case SDL_GAMEPAD_BUTTON_EAST:
    case SDL_GAMEPAD_BUTTON_GUIDE: return Back();
    case SDL_GAMEPAD_BUTTON_DPAD_UP: Move(kNavUp); break;
    case SDL_GAMEPAD_BUTTON_DPAD_DOWN: Move(kNavDown); break;
    case SDL_GAMEPAD_BUTTON_DPAD_LEFT: Move(kNavLeft); break;
    case SDL_GAMEPAD_BUTTON_DPAD_RIGHT: Move(kNavRight); break;
    default: break;
  }
  return 0;
}

// A window quit event returns 2, the same as choosing Quit.
int quirn_menu_event(const SDL_Event *ev, SDL_Window *window) {
  if (!ev) return 0;
  switch (ev->type) {
    case SDL_EVENT_QUIT: return 2;
    case SDL_EVENT_KEY_DOWN: return KeyDown(ev->key);
    case SDL_EVENT_MOUSE_MOTION:
      if (window) return window_pointer(window, ev->motion.x, ev->motion.y, 0);
      return 0;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
      // Presses that SDL synthesises from touch are dropped, because SDL_EVENT_FINGER_DOWN handles
      // the tap itself and it would otherwise count twice.
      if (ev->button.which == SDL_TOUCH_MOUSEID) return 0;
      // On the keyboard page, buttons 1..5 bind during capture, including the left button. A click
      // therefore binds instead of reaching the Cancel capture row; Escape or a pad button cancels
      // instead.
      if (capture && page == kPageKeys) {
        if (ev->button.button >= 1 && ev->button.button <= 5) BindMouse(ev->button.button);
        return 0;
      }
      if (window && ev->button.button == SDL_BUTTON_LEFT) return window_pointer(window, ev->button.x, ev->button.y, 1);
      return 0;
    case SDL_EVENT_GAMEPAD_AXIS_MOTION:
      // Only a trigger pulled past kTriggerBind during controller capture binds, as code 15 (left)
      // or 16 (right). Other axis motion, sticks included, does nothing in the menu.
      if (capture && page == kPagePad && ev->gaxis.value > kTriggerBind) {
        if (ev->gaxis.axis == SDL_GAMEPAD_AXIS_LEFT_TRIGGER) BindPad(15);
        else if (ev->gaxis.axis == SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) BindPad(16);
      }
      return 0;
    case SDL_EVENT_GAMEPAD_BUTTON_DOWN: return PadButtonDown(ev->gbutton.button);
    case SDL_EVENT_FINGER_DOWN: {
      int w = 0, h = 0;
      if (!window || !SDL_GetWindowSize(window, &w, &h)) return 0;
      // SDL3 finger positions are normalised 0..1, so they are scaled to window pixels before the
      // shared pointer path.
      return window_pointer(window, ev->tfinger.x * (float)w, ev->tfinger.y * (float)h, 1);
    }
    default: return 0;
  }
}

// ---- drawing ----

static void DrawText(int x, int y, const char *text, uint32_t colour, int scale = 1) {
  snes_ovl_draw_text(panel, kPanelW, kPanelH, x, y, text, colour, scale);
}

// The value is right-aligned at 8 pixels per character and cut to 23 characters, or 14 on a
// binding page to fit the narrower column. cut[24] holds 23 characters plus the terminator.
static void draw_row(int i, const char *label, const char *value, bool enabled) {
  int x = 40, width = 432, baseline = 120 + 34 * i;
  size_t maxValue = 23;
  if (ButtonPage()) {
    maxValue = 14;
    if (i < 12) {
      x = i < 6 ? 40 : 261;
      width = 211;
      baseline = 120 + 34 * (i % 6);
    } else {
      baseline = 324;
    }
  }
  // The selected row gets a lighter fill and a 3-pixel accent bar down its left edge.
  bool selected = i == row;
  snes_ovl_fill_rect(panel, kPanelW, kPanelH, x, baseline - 11, width, 29, selected ? 0xFF2E5775u : 0xFF17293Du);
  if (selected) snes_ovl_fill_rect(panel, kPanelW, kPanelH, x, baseline - 11, 3, 29, 0xFFF5BE65u);
  DrawText(x + 10, baseline, label, enabled ? 0xFFF3F4F7u : 0xFF8E9DB3u);
  if (value) {
    char cut[24];
    snprintf(cut, sizeof(cut), "%.*s", (int)maxValue, value);
    int len = (int)strlen(cut);
    DrawText(x + width - 8 - 8 * len, baseline, cut, enabled ? 0xFFB3E5DEu : 0xFF8E9DB3u);
  }
}

// A mouse binding takes precedence over the key. A key of 0, or one whose scancode has no name,
// shows as Unbound.
static const char *KeyValue(int r) {
  int32_t b = quirn_bindings_mouse(seat, r);
  if (b >= 1 && b <= 5) return mouse_labels[b];
  uint32_t key = keybinds_get_button(seat + 1, r);
  const char *name = key ? SDL_GetScancodeName((SDL_Scancode)key) : "";
  return name && name[0] ? name : "Unbound";
}

static void DrawRows(void) {
  int count = kRowCounts[page];
  for (int i = 0; i < count; i++) {
    const char *label = nullptr, *value = nullptr;
    bool enabled = true;
    switch (page) {
      case kPagePaused: label = kPausedRows[i]; break;
      case kPageVideo:
        label = kVideoRows[i];
        // Selected marks the current mode, and only rows 0 to 2 are compared.
        if (i < 3 && hooks.get_aspect && hooks.get_aspect() == i) value = "Selected";
        break;
      case kPageControls: label = kControlsRows[i]; break;
      case kPageKeys:
      case kPagePad:
        if (i < 12) {
          label = button_labels[i];
          if (page == kPageKeys) {
            value = KeyValue(i);
          } else {
            int32_t code = quirn_bindings_pad_code(seat, i);
            value = code >= 0 && code < kQuirnPadCodes ? pad_labels[code] : "Unbound";
          }
        } else {
          // Row 12 is relabelled during capture because a pointer click on it cancels through
          // Back.
          label = capture ? "Cancel capture" : "Back";
        }
        break;
      case kPageCheats:
        label = cheat_labels[i];
        // An unsupported cheat is greyed out. A supported cheat with no getter still shows
        // Unavailable but in the normal colour. Row 4, Back, has no value.
        if (i < 4) {
          if (!hooks.cheats_supported || !hooks.cheats_supported(i)) {
            value = "Unavailable";
            enabled = false;
          } else if (!hooks.cheats_get) {
            value = "Unavailable";
          } else {
            value = hooks.cheats_get(i) ? "On" : "Off";
          }
        }
        break;
      case kPageQuit: label = kQuitRows[i]; break;
      default: break;
    }
    draw_row(i, label, value, enabled);
  }
}

void quirn_menu_draw(uint32_t *frame, int32_t pitch, int32_t W, int32_t H) {
  // Pitch is in bytes and must cover at least 4 * W.
  if (!frame || W < 1 || H < 1 || pitch < 4 * W) return;
  Placement p = PanelPlacement(W, H);
  if (p.w <= 0 || p.h <= 0) return;
  for (int32_t y = 0; y < H; y++) {
    uint32_t *line = (uint32_t *)((uint8_t *)frame + (size_t)y * (size_t)pitch);
    // Each channel is shifted right by 2 to a quarter of its brightness, and the 0x3F mask drops
    // the bits shifted in from the neighbouring channel; alpha is forced opaque. For example,
    // 0x00FF8040 becomes 0xFF3F2010.
    for (int32_t x = 0; x < W; x++) line[x] = ((line[x] >> 2) & 0x3F3F3Fu) | 0xFF000000u;
  }
  snes_ovl_fill_rect(panel, kPanelW, kPanelH, 0, 0, kPanelW, kPanelH, 0xFF102035u);
  snes_ovl_fill_rect(panel, kPanelW, kPanelH, 0, 0, kPanelW, 7, 0xFFEDB24Fu);
  char title[32];
  // The binding pages show their seat, as in "Controller P2". The keyboard title is drawn at scale
  // 2, every other title at scale 3.
  if (ButtonPage()) snprintf(title, sizeof(title), "%s P%d", page == kPageKeys ? "Keyboard & Mouse" : "Controller", seat + 1);
  else snprintf(title, sizeof(title), "%s", kPageTitles[page]);
  DrawText(40, 43, title, 0xFFF6D99Cu, page == kPageKeys ? 2 : 3);
  DrawRows();
  const char *line = status;
  // The capture prompt replaces any status. The ultrawide hint shows only when there is no status.
  if (capture) line = page == kPageKeys ? "Press a key or mouse button. Esc cancels." : "Press a controller button or trigger.";
  else if (!line && page == kPageVideo && row == 2) line = "Wider view where the scene supports it.";
  if (line) DrawText(40, 365, line, 0xFFF6D99Cu);
  DrawText(40, 396, "Enter / A Select      Esc / B Back", 0xFFBCC9D9u);
  // The panel is scaled into the same rectangle that quirn_menu_pointer_frame maps pointer
  // positions from.
  snes_ovl_blit_panel_rect(frame, pitch, W, H, panel, kPanelW, kPanelH, p.x, p.y, p.w, p.h);
}
