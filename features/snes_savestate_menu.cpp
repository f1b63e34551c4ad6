// features/snes_savestate_menu.cpp: the save-state browser and its slot thumbnails.
#include "features/snes_savestate_menu.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "features/snes_netplay.h"
#include "features/snes_osd.h"
#include "features/snes_overlay_draw.h"
#include "machine/save_files.h"
#include "machine/snapshot.h"
#include "platform/fs.h"

// Runs the save-state browser. A pad chord opens it; pad or keyboard input moves the selection and
// loads or saves slots; the panel is redrawn only while s_dirty is set. Each slot's thumbnail sits
// in a sidecar file of a 12-byte header and little-endian pixels. The live thumbnail is
// downsampled from noted frames, or from the host's compose callback, and written when a slot is
// saved. s_prev_inputs is shared by poll_open and poll_nav for edge detection. In a netplay
// session only the host drives the menu, and peers follow through the netplay_* entry points.
constexpr uint32_t kChord = 0x804;  // Select + R
constexpr uint32_t kPadB = 0x001, kPadSelect = 0x004, kPadUp = 0x010, kPadDown = 0x020, kPadA = 0x100, kPadX = 0x200,
                   kPadR = 0x800;
constexpr uint32_t kRepeatFirstMs = 350;
constexpr uint32_t kRepeatNextMs = 90;
// Pixel capacity of the compose buffer, e.g. enough for 512 x 512.
constexpr int kComposeCapacity = 262144;
constexpr size_t kSlotPathMax = 192;  // slot path (at most 191 characters) and its terminator
constexpr int kThumbPixels = kStateThumbW * kStateThumbH;

static int s_open;
static int s_selected;
// Set on a netplay peer that only mirrors the host's menu; it changes the footer text.
static int s_mirror;
static char s_status[48];
// Starts set so the first overlay request draws the panel.
static int s_dirty = 1;
static uint32_t s_panel[kStatePanelW * kStatePanelH];
static uint32_t s_thumbs[kStateSlots][kThumbPixels];
static int s_have_thumb[kStateSlots];
static int s_thumbs_scanned;
static uint32_t s_live_thumb[kThumbPixels];
static int s_have_live_thumb;
static SnesStateThumbnailCompose *s_compose;
static uint32_t s_compose_buffer[kComposeCapacity];
static uint32_t s_prev_inputs;
// Buttons held when the menu closed; the guest does not see them until they are released.
static uint32_t s_input_guard;
static int s_repeat_dir;
// Millisecond deadline for the next held-direction step, compared with a signed difference so
// 32-bit wraparound still works.
static uint32_t s_repeat_next;

static bool Netplay(void) { return snes_netplay_active() != 0; }
// One entry fewer under netplay, where Open and netplay_show move the selection off the quick
// slot.
static int SelectableCount(void) { return Netplay() ? 12 : 13; }

// ---- thumbnails ----

static void PutLe32(uint8_t *p, uint32_t v) {
  // Writes v little-endian: byte i holds bits 8i to 8i+7.
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
// The cast on the top byte keeps the shift by 24 in unsigned arithmetic.
static uint32_t GetLe32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

bool snes_savestate_thumb_path(int slot, char *out, size_t capacity) {
  char path[kSlotPathMax];
  int n = RtlSaveSlotPath(slot, path, sizeof(path));
  // A slot path that was cut short would name another file: no thumbnail for it.
  if (n <= 0 || (size_t)n >= sizeof(path)) return false;
  // False when the ".thumb" name does not fit in out, so a cut name never reaches the file system.
  int m = snprintf(out, capacity, "%s.thumb", path);
  return m > 0 && (size_t)m < capacity;
}

bool snes_savestate_thumb_write(const char *path, const uint32_t *pixels) {
  // Static buffer shared by every call: "STHB", width, height, then 4 bytes per pixel.
  static uint8_t file[kStateThumbFileBytes];
  memcpy(file, "STHB", 4);
  PutLe32(file + 4, kStateThumbW);
  PutLe32(file + 8, kStateThumbH);
  for (int i = 0; i < kThumbPixels; i++) PutLe32(file + 12 + 4 * i, pixels[i]);
  // Through a temporary file and a rename, so a reader never sees half a thumbnail.
  return platform_write_file_atomic(path, file, sizeof(file), nullptr);
}

bool snes_savestate_thumb_read(const char *path, uint32_t *pixels) {
  // A pipe or a device under a thumbnail's name is no thumbnail, and must not stall the browser.
  FILE *f = platform_fopen_regular(path);
  if (!f) return false;
  uint8_t header[12];
  // Rejects short files, a wrong tag, and thumbnails of another size.
  bool ok = fread(header, 1, 12, f) == 12 && !memcmp(header, "STHB", 4) && GetLe32(header + 4) == kStateThumbW &&
            GetLe32(header + 8) == kStateThumbH;
  static uint8_t body[kThumbPixels * 4];
  if (ok) ok = fread(body, 1, sizeof(body), f) == sizeof(body);
  fclose(f);
  if (!ok) return false;
  for (int i = 0; i < kThumbPixels; i++) pixels[i] = GetLe32(body + 4 * i);
  return true;
}

static void ScanThumbs(void) {
  char path[kSlotPathMax + 8];
  for (int i = 0; i < kStateSlots; i++)
    s_have_thumb[i] = snes_savestate_thumb_path(i, path, sizeof(path)) && snes_savestate_thumb_read(path, s_thumbs[i]);
  s_thumbs_scanned = 1;
  // Marks the panel for redraw so it shows the new thumbnails.
  s_dirty = 1;
}

static void Downsample(const uint32_t *pixels, int32_t width, int32_t height) {
  for (int r = 0; r < kStateThumbH; r++) {
    // Same nearest-neighbour sampling as elsewhere, scaled to kStateThumbW x kStateThumbH; the OR
    // makes each pixel opaque.
    const uint32_t *src = pixels + (size_t)((int64_t)r * height / kStateThumbH) * (size_t)width;
    for (int c = 0; c < kStateThumbW; c++)
      s_live_thumb[r * kStateThumbW + c] = src[(int64_t)c * width / kStateThumbW] | 0xFF000000u;
  }
  s_have_live_thumb = 1;
}

static void RefreshThumb(int slot) {
  if (s_compose) {
    int32_t w = 0, h = 0;
    // The composed picture is used only when it fits the buffer, e.g. 256 x 224 = 57344 pixels;
    // otherwise the last noted frame stays.
    if (s_compose(s_compose_buffer, kComposeCapacity, &w, &h) && w > 0 && h > 0 &&
        (int64_t)w * h <= kComposeCapacity)
      Downsample(s_compose_buffer, w, h);
  }
  char path[kSlotPathMax + 8];
  // The file is written only for slots up to the quick slot and once a live thumbnail exists; the
  // rescan happens regardless.
  if (slot >= 0 && slot <= kStateQuickSlot && s_have_live_thumb && snes_savestate_thumb_path(slot, path, sizeof(path)))
    snes_savestate_thumb_write(path, s_live_thumb);
  ScanThumbs();
}

void snes_savestate_menu_note_slot_saved(int slot) {
  if (slot < 0 || slot > kStateQuickSlot) return;
  char path[kSlotPathMax + 8];
  if (s_have_live_thumb && snes_savestate_thumb_path(slot, path, sizeof(path)))
    snes_savestate_thumb_write(path, s_live_thumb);
  ScanThumbs();
}

void snes_savestate_menu_set_compose(SnesStateThumbnailCompose *compose) { s_compose = compose; }

void snes_savestate_menu_note_frame(const uint32_t *pixels, int32_t width, int32_t height) {
  if (!pixels || width <= 0 || height <= 0) return;
  // While the menu is open, frames are sampled only in a netplay session whose menu is not ready
  // yet, so the thumbnail keeps showing the game rather than the menu.
  if (s_open && !(Netplay() && !snes_netplay_menu_ready())) return;
  Downsample(pixels, width, height);
}

// ---- opening and closing ----

static void SetStatus(const char *format, int slot) {
  // The format receives slot + 1, so slot 0 shows as 01.
  snprintf(s_status, sizeof(s_status), format, slot + 1);
  s_dirty = 1;
}

static void Open(void) {
  s_open = 1;
  if (Netplay() && s_selected == kStateQuickSlot) s_selected = 0;
  s_mirror = 0;
  s_status[0] = 0;
  // Forces a rescan on every open, as slot files may have changed while it was closed.
  s_thumbs_scanned = 0;
  s_repeat_dir = 0;
  s_dirty = 1;
}

static void CloseNow(void) {
  s_open = 0;
  s_mirror = 0;
  s_repeat_dir = 0;
  s_status[0] = 0;
  s_dirty = 1;
  // Buttons still held at closing, such as the B that closed it, are kept from the guest until
  // released.
  s_input_guard = s_prev_inputs;
}

void snes_savestate_menu_close(void) {
  // While a netplay session is paused for the menu, only the host may close it, and it does so
  // through the netplay layer; a peer's request is ignored.
  if (Netplay() && snes_netplay_menu_paused()) {
    if (snes_netplay_is_host()) snes_netplay_menu_close();
    return;
  }
  CloseNow();
}

int snes_savestate_menu_poll_open(uint32_t padWord) {
  // Opens only on the call where the whole chord becomes held, not while it stays held.
  bool was = (s_prev_inputs & kChord) == kChord;
  s_prev_inputs = padWord;
  bool now = (padWord & kChord) == kChord;
  if (!now || was || s_open) return 0;
  // In a session, the netplay layer must agree to open the menu first.
  if (Netplay() && !snes_netplay_menu_open()) return 0;
  Open();
  return 1;
}

int snes_savestate_menu_is_open(void) { return s_open; }

uint32_t snes_savestate_menu_filter_guest_input(uint32_t padWord) {
  // Released bits leave the guard: after B is let go, the next press of B reaches the guest again.
  uint32_t out = padWord & ~s_input_guard;
  s_input_guard &= padWord;
  return out;
}

int snes_savestate_menu_selected(void) { return s_selected; }
const char *snes_savestate_menu_status(void) { return s_status; }

// ---- submitting ----

static bool SlotFilePresent(const char *path) {
  struct stat st;
  // A zero-length file counts as an empty slot.
  return stat(path, &st) == 0 && st.st_size > 0;
}

static void Save(int slot) {
  char path[kSlotPathMax];
  bool quick = slot == kStateQuickSlot;
  if (Netplay()) {
    // In a session the quick slot is not saved, and a slot save is only requested through the
    // netplay layer; the status reports whether it was accepted.
    if (quick) return;
    SetStatus(snes_netplay_menu_save(slot) ? "SAVING SLOT %02d ON EVERY PEER" : "BUSY - TRY AGAIN: SLOT %02d", slot);
    return;
  }
  RtlEnsureSaveDir();
  int n = RtlSaveSlotPath(slot, path, sizeof(path));
  if (n > 0 && (size_t)n < sizeof(path) && RtlSaveSnapshot(path)) {
    // The thumbnail is written only after the snapshot itself succeeded.
    RefreshThumb(slot);
    if (quick) {
      SetStatus("QUICK STATE SAVED", slot);
      snes_osd_push("Quick state saved", 0);
    } else {
      SetStatus("SAVED SLOT %02d", slot);
      snes_osd_push_slot_saved(slot + 1);
    }
    return;
  }
  SetStatus(quick ? "QUICK SAVE FAILED" : "SAVE FAILED: SLOT %02d", slot);
}

static void Load(int slot) {
  char path[kSlotPathMax];
  bool quick = slot == kStateQuickSlot;
  if (Netplay() && quick) return;
  int n = RtlSaveSlotPath(slot, path, sizeof(path));
  bool named = n > 0 && (size_t)n < sizeof(path);
  // A path that does not fit, or no non-empty file, counts as an empty slot; the on-screen message
  // is skipped in a session.
  if (!named || !SlotFilePresent(path)) {
    SetStatus(quick ? "QUICK SLOT IS EMPTY" : "SLOT %02d IS EMPTY", slot);
    if (!Netplay()) {
      if (quick) snes_osd_push("Quick slot is empty", 0);
      else snes_osd_push_slot_empty(slot + 1);
    }
    return;
  }
  if (Netplay()) {
    SetStatus(snes_netplay_menu_load(slot) ? "LOADING SLOT %02d ON EVERY PEER" : "BUSY - TRY AGAIN: SLOT %02d", slot);
    return;
  }
  if (RtlLoadSnapshot(path)) {
    if (quick) snes_osd_push("Quick state loaded", 0);
    else snes_osd_push_slot_loaded(slot + 1);
    // A successful load closes the menu; a failed one keeps it open with a status line.
    snes_savestate_menu_close();
    return;
  }
  SetStatus(quick ? "QUICK LOAD FAILED" : "LOAD FAILED: SLOT %02d", slot);
}

// ---- navigation ----

static void Select(int slot) {
  s_selected = slot;
  s_status[0] = 0;
  s_dirty = 1;
  // Reports the new cursor to the netplay layer.
  snes_netplay_menu_cursor(slot);
}

static bool MayDrive(void) {
  // Outside a session anyone drives the menu; in one, only the host, and only once the netplay
  // menu is ready.
  return !Netplay() || (snes_netplay_is_host() && snes_netplay_menu_ready());
}

void snes_savestate_menu_poll_nav(uint32_t padWord, uint64_t milliseconds) {
  // Bits newly pressed on this call; s_prev_inputs is updated even while the menu is closed, so
  // presses are never seen twice.
  uint32_t pressed = padWord & ~s_prev_inputs;
  s_prev_inputs = padWord;
  if (!s_open || !MayDrive()) return;
  uint32_t tick = (uint32_t)milliseconds;
  // The closing chord: both buttons held and at least one of them pressed just now.
  bool chordDone = (padWord & kChord) == kChord && (pressed & (kPadSelect | kPadR));
  if (chordDone || (pressed & kPadB)) {
    snes_savestate_menu_close();
    return;
  }
  if (pressed & kPadA) {
    Load(s_selected);
    return;
  }
  if (pressed & kPadX) {
    Save(s_selected);
    return;
  }
  // Down wins when both directions are held.
  int dir = (padWord & kPadDown) ? 1 : (padWord & kPadUp) ? -1 : 0;
  if (!dir) {
    s_repeat_dir = 0;
    return;
  }
  // A new direction steps at once and waits 350 ms; holding it then steps every 90 ms.
  if (dir != s_repeat_dir) {
    s_repeat_dir = dir;
    s_repeat_next = tick + kRepeatFirstMs;
  } else if ((int32_t)(tick - s_repeat_next) >= 0) {
    s_repeat_next = tick + kRepeatNextMs;
  } else {
    return;
  }
  int count = SelectableCount();
  // Wraps around: moving up from slot 0 with 13 entries selects 12.
  Select(((s_selected + dir) % count + count) % count);
}

void snes_savestate_menu_handle_key(int32_t key, int repeat) {
  // Key repeats are ignored, so holding a key selects only once.
  if (!s_open || repeat || !MayDrive()) return;
  if ((uint32_t)key == SDLK_ESCAPE || (uint32_t)key == SDLK_BACKSPACE) {
    snes_savestate_menu_close();
    return;
  }
  uint32_t k = (uint32_t)key;
  int slot = -1;
  // Keys 1 to 9 pick slots 0 to 8, 0 picks 9, minus 10 and equals 11; Q reaches the quick slot
  // only outside a session.
  if (k >= SDLK_1 && k <= SDLK_9) slot = (int)(k - SDLK_1);
  else if (k == SDLK_0) slot = 9;
  else if (k == SDLK_MINUS) slot = 10;
  else if (k == SDLK_EQUALS) slot = 11;
  else if (k == SDLK_Q && !Netplay()) slot = kStateQuickSlot;
  if (slot >= 0) Select(slot);
}

// ---- panel ----

static void Text(int x, int y, const char *text, uint32_t colour, int scale = 1) {
  snes_ovl_draw_text(s_panel, kStatePanelW, kStatePanelH, x, y, text, colour, scale);
}
static void Fill(int x, int y, int w, int h, uint32_t colour) {
  snes_ovl_fill_rect(s_panel, kStatePanelW, kStatePanelH, x, y, w, h, colour);
}
static void Stroke(int x, int y, int w, int h, uint32_t colour) {
  snes_ovl_stroke_rect(s_panel, kStatePanelW, kStatePanelH, x, y, w, h, colour);
}

static void DrawCard(int k, int slot) {
  // Three cards 106 pixels tall, 112 apart, starting at y 52.
  int y = 52 + 112 * k;
  bool selected = slot == s_selected;
  Fill(20, y, 472, 106, selected ? 0xFF2B2830u : 0xFF191D27u);
  Stroke(20, y, 472, 106, selected ? 0xFFFFD24Du : 0xFF303746u);
  char label[24];  // room for any int the slot could hold
  if (slot == kStateQuickSlot) snprintf(label, sizeof(label), "QUICK");
  else snprintf(label, sizeof(label), "SLOT %02d", slot + 1);
  Text(32, y + 14, label, selected ? 0xFFFFD24Du : 0xFFE2E5EBu);
  char path[kSlotPathMax];
  int n = RtlSaveSlotPath(slot, path, sizeof(path));
  struct stat st;
  // The slot counts as saved when its file exists and is not empty; st is used again below for the
  // date.
  bool present = n > 0 && (size_t)n < sizeof(path) && stat(path, &st) == 0 && st.st_size > 0;
  if (s_have_thumb[slot]) {
    // Scales the thumbnail to 116 x 100 by nearest sampling into the card.
    for (int r = 0; r < 100; r++)
      for (int c = 0; c < 116; c++)
        s_panel[(y + 3 + r) * kStatePanelW + 108 + c] =
            s_thumbs[slot][(r * kStateThumbH / 100) * kStateThumbW + c * kStateThumbW / 116] | 0xFF000000u;
    Stroke(108, y + 3, 116, 100, 0xFF3A4352u);
  } else {
    Fill(108, y + 3, 116, 100, 0xFF242A35u);
    Stroke(108, y + 3, 116, 100, 0xFF3A4352u);
    Text(142, y + 46, present ? "SAVED" : "NEW", present ? 0xFF9AA3B2u : 0xFF707887u);
  }
  // Shows the file's local modification time, keeping "NEW SLOT" when there is no file or the
  // conversion fails.
  char when[32] = "NEW SLOT";
  if (present) {
    struct tm local;
    time_t t = st.st_mtime;
    if (localtime_r(&t, &local)) strftime(when, sizeof(when), "%Y-%m-%d %H:%M", &local);
  }
  Text(242, y + 42, when, selected ? 0xFFFFFFFFu : 0xFFB2B8C2u);
  if (selected) Text(420, y + 84, "SELECT", 0xFFFFD24Du);
}

static void DrawPanel(void) {
  Fill(0, 0, kStatePanelW, kStatePanelH, 0xFF0F1118u);
  Fill(0, 0, 512, 40, 0xFF171B25u);
  Text(20, 12, "SAVE STATES", 0xFFFFD24Du, 2);
  Text(384, 16, "SELECT+R MENU", 0xFFB8BDC8u);
  // Thumbnails are read lazily, on the first draw after they were marked stale.
  if (!s_thumbs_scanned) ScanThumbs();
  int count = SelectableCount();
  // A window of three cards around the selection, pulled back at the end: with 13 entries and
  // selection 12, first goes 11 then 10, showing 10 to 12.
  int first = s_selected - 1 > 0 ? s_selected - 1 : 0;
  if (first + 2 > count - 1) first = count - 3;
  char range[32];
  snprintf(range, sizeof(range), "%02d-%02d / %02d", first + 1, first + 3, count);
  Text(20, 42, range, 0xFF7F8796u);
  for (int k = 0; k < 3; k++) DrawCard(k, first + k);
  Fill(0, 388, 512, 60, 0xFF171B25u);
  snes_ovl_draw_button(s_panel, kStatePanelW, kStatePanelH, 20, 398, 'A', 0xFF6BE06Bu);
  Text(44, 402, "LOAD", 0xFFE2E5EBu);
  snes_ovl_draw_button(s_panel, kStatePanelW, kStatePanelH, 116, 398, 'X', 0xFF5FA8FFu);
  Text(140, 402, "SAVE", 0xFFE2E5EBu);
  snes_ovl_draw_button(s_panel, kStatePanelW, kStatePanelH, 212, 398, 'B', 0xFFFF6B6Bu);
  Text(236, 402, "BACK", 0xFFE2E5EBu);
  Text(316, 402, "UP DOWN SLOT", 0xFF7F8796u);
  Text(20, 422, s_mirror ? "NETPLAY: THE HOST CONTROLS THIS MENU" : "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  Q QUICK",
       0xFFB8BDC8u);
  if (s_status[0]) Text(20, 436, s_status, 0xFFFFD24Du);
  s_dirty = 0;
}

int snes_savestate_menu_overlay_image(const uint32_t **pixels, int32_t *width, int32_t *height) {
  if (!s_open) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
  }
  // The panel is redrawn only after something marked it dirty; otherwise the previous image is
  // returned.
  if (s_dirty) DrawPanel();
  if (pixels) *pixels = s_panel;
  if (width) *width = kStatePanelW;
  if (height) *height = kStatePanelH;
  return 1;
}

void snes_savestate_menu_viewport(int32_t width, int32_t height, int32_t *x, int32_t *y, int32_t *w, int32_t *h) {
  int32_t rx = 0, ry = 0, rw = 0, rh = 0;
  if (width > 0 && height > 0) {
    // The largest 4:3 box, centred: 1920 x 1080 is wider than 4:3, so w is 1440, x is 240 and h is
    // 1080.
    if (3 * (int64_t)width > 4 * (int64_t)height) {
      rw = (int32_t)(4 * (int64_t)height / 3);
      rx = (width - rw) / 2;
      rh = height;
    } else {
      rw = width;
      rh = (int32_t)(3 * (int64_t)width / 4);
      ry = (height - rh) / 2;
    }
  }
  if (x) *x = rx;
  if (y) *y = ry;
  if (w) *w = rw;
  if (h) *h = rh;
}

// ---- a shared session's browser ----

void snes_savestate_menu_netplay_show(void) {
  bool wasOpen = s_open;
  s_open = 1;
  // Netplay has no quick slot, so the selection moves to slot 0.
  if (s_selected == kStateQuickSlot) s_selected = 0;
  if (!wasOpen) {
    s_repeat_dir = 0;
    s_status[0] = 0;
  }
  // Peers only mirror; the host also publishes its current cursor below.
  s_mirror = !snes_netplay_is_host();
  s_thumbs_scanned = 0;
  s_dirty = 1;
  if (snes_netplay_is_host()) snes_netplay_menu_cursor(s_selected);
}

void snes_savestate_menu_netplay_hide(void) { CloseNow(); }

void snes_savestate_menu_netplay_cursor(int slot) {
  // Netplay cursors cover slots 0 to 11 only; other values are ignored.
  if (slot < 0 || slot > 11) return;
  s_selected = slot;
  s_status[0] = 0;
  s_dirty = 1;
}

void snes_savestate_menu_netplay_status(const char *format, int slot) {
  if (!format) return;
  SetStatus(format, slot);
  // A shared save or load may have changed slot files, so thumbnails are read again on the next
  // draw.
  s_thumbs_scanned = 0;
}

// Saves a slot locally on behalf of a netplay save and refreshes its thumbnail; returns 1 only
// when the snapshot was written.
int snes_savestate_menu_netplay_write_slot(int slot) {
  if (slot < 0 || slot > 11) return 0;
  RtlEnsureSaveDir();
  char path[kSlotPathMax];
  int n = RtlSaveSlotPath(slot, path, sizeof(path));
  if (n <= 0 || (size_t)n >= sizeof(path) || !RtlSaveSnapshot(path)) return 0;
  RefreshThumb(slot);
  return 1;
}
