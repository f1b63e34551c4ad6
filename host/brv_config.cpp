// host/brv_config.cpp: reads "config.ini" into g_config and builds the key map and the gamepad map.
#include "host/brv_config.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_keycode.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Reads the host's INI settings into g_config and turns the [KeyMap] and [GamepadMap] lines into
// two lookup structures: a chained hash of 255 buckets from encoded keys to commands, and 136
// gamepad chains (17 per seat, eight seats) ordered by how many buttons must be held.
// ParseConfigFile restores defaults, reads a file and its !include chain through
// ParseOneConfigFile and HandleIniConfig, then binds defaults for every row the file left out and
// snapshots the result. ParseConfigOverlayFile reads a second file on top without restoring
// anything. File texts stay allocated because string settings point into them, until
// ConfigResetAll frees them and clears all module state.
HostConfig g_config;

// Section numbers of HandleIniConfig.
enum {
  // kSection_None makes every key line report "Expecting [section]"; kSection_Ignored drops key
  // lines silently, because the bad header was already reported.
  kSection_None = -2,     // before the first header
  kSection_Ignored = -1,  // after a header that names no known section
  kSection_KeyMap = 0,
  kSection_Graphics = 1,
  kSection_Sound = 2,
  kSection_General = 3,
  kSection_Features = 4,
  kSection_GamepadMap = 5,
  kSection_Netplay = 6,
  kSection_Controller = 7,
  kSection_ControllerSub = 8,
  kSection_Video = 9,
  kSection_Rewind = 10,
  kSection_Diagnostics = 11,
};

// Each row is a name, its first command number and how many consecutive commands it covers; row 0
// binds keys to command 0, and its count of 65535 only serves as the upper bound of
// BindGamepadRow's item loop. The row index is also the index into has_keynameid.
const KeyNameId kKeyNameId[30] = {
    {"Null", 0, 65535},          {"Controls", 1, 12},          {"ControlsP2", 13, 12},
    {"ControlsP3", 81, 12},      {"ControlsP4", 93, 12},       {"ControlsP5", 105, 12},
    {"ControlsP6", 117, 12},     {"ControlsP7", 129, 12},      {"ControlsP8", 141, 12},
    {"Load", 25, 20},            {"Save", 45, 20},             {"Fullscreen", 65, 1},
    {"Reset", 66, 1},            {"Pause", 67, 1},             {"PauseDimmed", 68, 1},
    {"Turbo", 69, 1},            {"WindowBigger", 70, 1},      {"WindowSmaller", 71, 1},
    {"VolumeUp", 75, 1},         {"VolumeDown", 76, 1},        {"DisplayPerf", 72, 1},
    {"ToggleRenderer", 73, 1},   {"ToggleWidescreen", 74, 1},  {"SaveStateMenu", 77, 1},
    {"Rewind", 78, 1},           {"Screenshot", 79, 1},        {"OpenLauncher", 80, 1},
    {"ToggleVSync", 153, 1},     {"ToggleFrameBlend", 154, 1}, {"ToggleRunAhead", 155, 1},
};

// Matched as prefixes in this order.
const char *const kGamepadKeyNames[19] = {
    "Back", "Guide", "Start", "L3", "R3", "L1", "R1", "DpadUp", "DpadDown", "DpadLeft",
    "DpadRight", "L2", "R2", "Lb", "Rb", "A", "B", "X", "Y",
};
// Parallel to kGamepadKeyNames: Lb and Rb share ids 9 and 10 with L1 and R1, so both spellings
// give the same button. Prefix order matters: "Back" is tried before "B", so "Back" is never read
// as B followed by stray text.
const uint8_t kGamepadKeyIds[19] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 9, 10, 0, 1, 2, 3};

// The console's A and B sit on the east and south buttons, X and Y on north and west.
const uint8_t kDefaultGamepadCmds[12] = {11, 12, 13, 14, 4, 6, 1, 0, 3, 2, 9, 10};

// Encodes a key as modifier bits, a flag for keycodes in SDL's scancode range, and the low 9 bits
// of the keycode. The same encoding is used for bindings and for lookups, so the two only match
// when modifiers agree exactly.
static constexpr uint16_t KC(SDL_Keycode key, uint16_t mods = 0) {
  return uint16_t(mods | ((key & SDLK_SCANCODE_MASK) ? kKeyCode_Scancode : 0) | (key & 0x1FF));
}

// Indexed by command number; 0 means no default key. DefaultKeyFor overrides a few entries when
// the state-menu or launcher defaults are switched on.
const uint16_t kDefaultKbdControls[kCmd_Count] = {
    0,  // 0
    KC(SDLK_UP), KC(SDLK_DOWN), KC(SDLK_LEFT), KC(SDLK_RIGHT),  // 1..4
    KC(SDLK_RSHIFT), KC(SDLK_RETURN), KC(SDLK_X), KC(SDLK_Z),  // 5..8
    KC(SDLK_S), KC(SDLK_A), KC(SDLK_C), KC(SDLK_V),  // 9..12
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 13..24
    KC(SDLK_F1), KC(SDLK_F2), KC(SDLK_F3), KC(SDLK_F4),  // 25..28
    KC(SDLK_F5), KC(SDLK_F6), KC(SDLK_F7), KC(SDLK_F8),  // 29..32
    KC(SDLK_F9), KC(SDLK_F10),  // 33..34
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 35..44
    KC(SDLK_F1, kKeyCode_Shift), KC(SDLK_F2, kKeyCode_Shift), KC(SDLK_F3, kKeyCode_Shift), KC(SDLK_F4, kKeyCode_Shift),  // 45..48
    KC(SDLK_F5, kKeyCode_Shift), KC(SDLK_F6, kKeyCode_Shift), KC(SDLK_F7, kKeyCode_Shift), KC(SDLK_F8, kKeyCode_Shift),  // 49..52
    KC(SDLK_F9, kKeyCode_Shift), KC(SDLK_F10, kKeyCode_Shift),  // 53..54
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 55..64
    KC(SDLK_RETURN, kKeyCode_Alt), KC(SDLK_R, kKeyCode_Ctrl), KC(SDLK_P, kKeyCode_Shift), KC(SDLK_P),  // 65..68
    KC(SDLK_TAB),  // 69
    0, 0,  // 70..71
    KC(SDLK_F), KC(SDLK_R), KC(SDLK_W, kKeyCode_Alt), KC(SDLK_KP_PLUS),  // 72..75
    KC(SDLK_KP_MINUS), KC(SDLK_F11), KC(SDLK_F12),  // 76..78
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 79..94
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 95..110
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 111..126
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 127..142
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 143..155
};

// Aliases per aspect: the first alias is the canonical name, and the trailing digit lets numeric
// values work too; the row index becomes display_aspect.
const char *const kDisplayAspectNames[3] = {"4:3", "8:7", "1:1"};
const char *const kDisplayAspectAliases[3][3] = {
    {"4:3", "CRT", "0"}, {"8:7", "SquarePixels", "1"}, {"1:1", "SquareFrame", "2"}};

const char kDefaultConfigIniContent[] = R"INI(# Settings of the desktop host. Lines that start with # are comments.

[General]
# Save the state when quitting and load it again at the next start.
Autosave = 0

# Leave out the delay before each frame (slightly faster on a display that
# runs at exactly 60 Hz).
DisableFrameDelay = 0

[Graphics]
# Auto, or WidthxHeight (for example 1024x896).
WindowSize = Auto

# 0 = windowed, 1 = desktop fullscreen, 2 = fullscreen with a mode change.
Fullscreen = 0

# 1 = 100%, 2 = 200% and so on.
WindowScale = 3

# Faster renderer; stretch to the window; no sprite limit per line.
NewRenderer = 1
IgnoreAspectRatio = 0
NoSpriteLimits = 1

[Sound]
EnableAudio = 1

# Volume runs from 0 to 100. VolumeUp and VolumeDown move it in 5% steps
# and show a bar on the screen.
Volume = 100
AudioFreq = 32000
AudioChannels = 2
AudioSamples = 512

[KeyMap]
# This section holds the system shortcuts. The 12 controller buttons live
# in keybinds.ini beside this config.ini.
Fullscreen = Alt+Return
Reset = Ctrl+r
Pause = Shift+p
PauseDimmed = p
Turbo = Tab
WindowBigger = Ctrl+Up
WindowSmaller = Ctrl+Down
VolumeUp = Keypad +
VolumeDown = Keypad -
DisplayPerf = f
ToggleRenderer = r
SaveStateMenu = F11
Rewind = F12
Load =       F1,       F2,       F3,       F4,       F5,       F6,       F7,       F8,       F9,       F10
Save = Shift+F1, Shift+F2, Shift+F3, Shift+F4, Shift+F5, Shift+F6, Shift+F7, Shift+F8, Shift+F9, Shift+F10

[GamepadMap]
# Enable the gamepad seat of each player. Standard gamepads are recognised
# when they are plugged in; false forces keyboard-only input for the player.
EnableGamepad1 = true
EnableGamepad2 = true

# Controls lists the buttons in the order of kKeys_Controls: Up, Down, Left,
# Right, Select, Start, A, B, X, Y, L, R. The shoulder button is L1 or Lb,
# the trigger is L2. Join combos with a +.
Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb
ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb
)INI";

// The save-state browser's variant replaces the SaveStateMenu, Rewind and Load lines.
static const char kStateMenuKeyLines[] =
    "SaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n";

// ---- module state ----

static bool has_keynameid[30];
// Bit n set once a Controls row for seat n was read, so AddDefaultGamepadControls leaves that
// seat's buttons unbound by default.
static uint8_t has_assigned_joypad_controls;
// Seat count used for default gamepad bindings, held to 2..8 by ConfigSetPadSeats.
static int s_pad_seats = 2;
// Set per seat when a SourceP line was accepted, so callers can tell a configured source from the
// default one.
static bool s_player_src_seen[8];
// Migration flags record that an old value was rewritten while reading; the mode flags change
// defaults and must be set before ParseConfigFile to take effect.
static bool s_keymap_migrated, s_deadzone_migrated, s_state_menu_defaults, s_rewind_keys;
static bool s_launcher_defaults;

// Entries are stored in an array grown 256 at a time; keymap_hash_first and each entry's next hold
// 1-based indices, with 0 ending a chain.
static KeyMapEntry *keymap_hash;
static int keymap_hash_size;
static uint16_t keymap_hash_first[255];

// Same 1-based chain scheme as the key map, grown 64 entries at a time; chain index is seat * 17 +
// trigger id, so 136 chains cover eight seats.
static JoyMapEntry *joymap_ents;
static int joymap_size;
static uint16_t joymap_first[136];

// Every file text read so far; string values of g_config point into them, so they stay allocated
// until ConfigResetAll.
static std::vector<char *> s_texts;
// The record after the main file and after every read ("config.local.ini" over it), for the writer.
static HostConfig s_main_settings, s_loaded_settings;
// True only after ParseConfigOverlayFile; ParseConfigFile clears it, and ConfigOverlaySnapshots
// returns it.
static bool s_overlay_read;
// Files already reported as holding a NUL byte.
static std::vector<std::string> s_partial_reported;

// Copies the default config text into buf and returns its length without the NUL, or 0 when it
// does not fit (the NUL counts toward capacity). The state-menu variant keeps everything through
// the ToggleRenderer line, inserts kStateMenuKeyLines, and resumes at "Save =", which drops the
// SaveStateMenu, Rewind and Load lines in between.
size_t ConfigDefaultText(bool stateMenuKeyDefaults, char *buf, size_t capacity) {
  if (!stateMenuKeyDefaults) {
    size_t n = strlen(kDefaultConfigIniContent);
    if (n + 1 > capacity) return 0;
    memcpy(buf, kDefaultConfigIniContent, n + 1);
    return n;
  }
  // Both anchors must be present in the built-in text; if either is missing nothing is written and
  // 0 is returned.
  const char *cut = strstr(kDefaultConfigIniContent, "ToggleRenderer = r\n");
  const char *save = strstr(kDefaultConfigIniContent, "\nSave =");
  if (!cut || !save) return 0;
  size_t head = size_t(cut - kDefaultConfigIniContent) + strlen("ToggleRenderer = r\n");
  size_t mid = strlen(kStateMenuKeyLines);
  // save + 1 skips the newline that starts the "\nSave =" anchor, so the tail begins at "Save ="
  // and includes the final NUL in the copy below.
  size_t tail = strlen(save + 1);
  if (head + mid + tail + 1 > capacity) return 0;
  memcpy(buf, kDefaultConfigIniContent, head);
  memcpy(buf + head, kStateMenuKeyLines, mid);
  memcpy(buf + head + mid, save + 1, tail + 1);
  return head + mid + tail;
}

// Default key for a command under the active default mode: with state-menu defaults, load slots 7
// and 8 move to F11 and F12 and the browser and rewind take F7 and F8.
static uint16_t DefaultKeyFor(int cmd) {
  if (s_state_menu_defaults) {
    switch (cmd) {
      case kCmd_Load + 6: return KC(SDLK_F11);
      case kCmd_Load + 7: return KC(SDLK_F12);
      case kCmd_SaveStateMenu: return KC(SDLK_F7);
      case kCmd_Rewind: return KC(SDLK_F8);
    }
  }
  if (s_launcher_defaults && cmd == kCmd_OpenLauncher) return KC(SDLK_L, kKeyCode_Ctrl);
  return kDefaultKbdControls[cmd];
}

// ---- key map ----

static bool IsSlotCommand(int cmd) { return cmd >= kCmd_Load && cmd < kCmd_Save + 20; }
// Commands treated as the save-state browser's own keys when resolving a key already bound to a
// slot.
static bool IsBrowserCommand(int cmd) { return cmd == kCmd_SaveStateMenu || cmd == kCmd_Rewind; }

// Adds a key binding and returns false for a refused duplicate. Growth happens whenever the size
// is a multiple of 256, including the first call at size 0. A new entry is appended at the end of
// its bucket chain, so lookups find older bindings first.
bool KeyMapHash_Add(uint16_t key, uint16_t cmd) {
  // Binding any key to the first Controls command marks keyboard input for player 1 (bit 0), and
  // ControlsP2 marks player 2 (bit 1).
  if (cmd == kCmd_Controls) g_config.keyboard_pad_flags |= 1;
  if (cmd == kCmd_ControlsP2) g_config.keyboard_pad_flags |= 2;
  if ((keymap_hash_size & 255) == 0) {
    if (keymap_hash_size > 10000) Die("Too many keys");
    void *grown = realloc(keymap_hash, sizeof(KeyMapEntry) * size_t(keymap_hash_size + 256));
    if (!grown) Die("realloc failure");
    keymap_hash = static_cast<KeyMapEntry *>(grown);
  }
  // Walks the chain by pointer to the link, so after the loop link points at the field that must
  // receive the new entry's 1-based index.
  uint16_t *link = &keymap_hash_first[key % 255];
  while (*link) {
    KeyMapEntry *e = &keymap_hash[*link - 1];
    if (e->key == key) {
      // A save-state browser key given after a slot key on the same key takes it over; the other
      // way round the browser keeps its key without complaint.
      if (IsBrowserCommand(cmd) && IsSlotCommand(e->cmd)) {
        // The existing entry is reused, so the key count does not grow and the slot loses this
        // key.
        e->cmd = cmd;
        return true;
      }
      // True only when a browser key already holds the key and a slot command asks for it; any
      // other duplicate is refused and the caller reports it.
      return IsBrowserCommand(e->cmd) && IsSlotCommand(cmd);
    }
    link = &e->next;
  }
  // The new entry ends its chain with next 0, and storing the incremented size gives its 1-based
  // index.
  keymap_hash[keymap_hash_size] = KeyMapEntry{key, cmd, 0};
  *link = uint16_t(++keymap_hash_size);
  return true;
}

// Returns the command bound to a key under the current modifiers, or 0 when none is bound or the
// keycode has bits outside the encodable range.
int FindCmdForSdlKey(uint32_t keycode, uint16_t modifiers) {
  if (keycode & ~uint32_t(SDLK_SCANCODE_MASK | 0x1FF)) return 0;
  uint16_t mods = 0;
  // A modifier key looked up itself does not count its own kind, so it can be bound on its own.
  if ((modifiers & SDL_KMOD_CTRL) && keycode != SDLK_LCTRL && keycode != SDLK_RCTRL) mods |= kKeyCode_Ctrl;
  // Example: pressing left Shift alone with Shift held reports no Shift modifier, so a binding of
  // plain RSHIFT or LSHIFT still matches.
  if ((modifiers & SDL_KMOD_SHIFT) && keycode != SDLK_LSHIFT && keycode != SDLK_RSHIFT) mods |= kKeyCode_Shift;
  if ((modifiers & SDL_KMOD_ALT) && keycode != SDLK_LALT && keycode != SDLK_RALT) mods |= kKeyCode_Alt;
  // Left and right modifier variants fold into one bit, so Ctrl+r matches with either Ctrl key.
  uint16_t key = KC(SDL_Keycode(keycode), mods);
  for (int i = keymap_hash_first[key % 255]; i; i = keymap_hash[i - 1].next) {
    if (keymap_hash[i - 1].key == key) return keymap_hash[i - 1].cmd;
  }
  return 0;
}

// Frees the entries and empties all buckets; callers must rebind afterwards, since no default keys
// remain.
static void KeyMapClear() {
  free(keymap_hash);
  keymap_hash = nullptr;
  keymap_hash_size = 0;
  memset(keymap_hash_first, 0, sizeof(keymap_hash_first));
}

// ---- gamepad map ----

static int HeldCount(uint32_t held) { return __builtin_popcount(held); }

// Inserts into a chain kept in descending order of held-button count. The walk stops at the first
// entry needing no more buttons than the new one, so the new entry goes before existing equals.
static void JoyMap_Add(int chain, uint32_t held, uint16_t cmd) {
  if ((joymap_size & 63) == 0) {
    // Growth happens at sizes 0, 64, 128 and so on; more than 1000 entries stops the program.
    if (joymap_size > 1000) Die("Too many joypad keys");
    void *grown = realloc(joymap_ents, sizeof(JoyMapEntry) * size_t(joymap_size + 64));
    if (!grown) Die("realloc failure");
    joymap_ents = static_cast<JoyMapEntry *>(grown);
  }
  // Entries that need more buttons held are tried first; among equals the newer one wins.
  uint16_t *link = &joymap_first[chain];
  while (*link && HeldCount(joymap_ents[*link - 1].held) > HeldCount(held)) link = &joymap_ents[*link - 1].next;
  // The new entry takes over the old link target as its next, splicing it into the middle of the
  // chain.
  joymap_ents[joymap_size] = JoyMapEntry{held, cmd, *link};
  *link = uint16_t(++joymap_size);
}

// Returns the command of the first entry in the trigger's chain whose required held buttons are
// all in held. Because longer combos come first, with "L1+A" and "A" both bound, holding L1 and
// pressing A picks the combo; out-of-range chains return 0.
int FindCmdForGamepadButton(int chain, uint32_t held) {
  if (chain < 0 || chain >= 136) return 0;
  for (int i = joymap_first[chain]; i; i = joymap_ents[i - 1].next) {
    if ((joymap_ents[i - 1].held & ~held) == 0) return joymap_ents[i - 1].cmd;
  }
  return 0;
}

// Frees the gamepad entries and empties every chain; AddDefaultGamepadControls must run again for
// the defaults.
static void JoyMapClear() {
  free(joymap_ents);
  joymap_ents = nullptr;
  joymap_size = 0;
  memset(joymap_first, 0, sizeof(joymap_first));
}

// Maps a seat to the first of its 12 controller commands; seats from 2 on sit 12 apart from
// ControlsP3, so seat 3 gives ControlsP3 + 12, matching ControlsP4 in kKeyNameId.
static int SeatControlsFirst(int seat) { return seat == 0 ? kCmd_Controls : seat == 1 ? kCmd_ControlsP2 : kCmd_ControlsP3 + (seat - 2) * 12; }

// For each seat without a Controls row, binds the 12 controller commands to the default gamepad
// buttons with no held buttons needed. Seats beyond s_pad_seats get no defaults.
static void AddDefaultGamepadControls() {
  for (int seat = 0; seat < s_pad_seats; seat++) {
    if (has_assigned_joypad_controls & (1 << seat)) continue;
    for (int k = 0; k < 12; k++) JoyMap_Add(seat * 17 + kDefaultGamepadCmds[k], 0, uint16_t(SeatControlsFirst(seat) + k));
  }
}

// Binds default keys for every row that no [KeyMap] line mentioned, skipping row 0. It runs after
// the file was read, so a default whose key the file already used is refused and dropped, and the
// file's binding stands.
static void BindDefaultKeys() {
  for (int row = 1; row < 30; row++) {
    if (has_keynameid[row]) continue;
    for (int k = 0; k < kKeyNameId[row].count; k++) {
      int cmd = kKeyNameId[row].first + k;
      uint16_t key = DefaultKeyFor(cmd);
      if (key) KeyMapHash_Add(key, uint16_t(cmd));  // a refused default is dropped silently
    }
  }
}

// ---- binding lines ----

static int FindKeyNameRow(const char *key) {
  for (int i = 0; i < 30; i++)
    if (StringEqualsNoCase(key, kKeyNameId[i].name)) return i;
  return -1;
}

// An empty item, "None" or "(unbound)" leaves the command unbound but still uses up its position
// in the row.
static bool IsUnboundItem(const char *item) {
  return !*item || StringEqualsNoCase(item, "None") || StringEqualsNoCase(item, "(unbound)");
}

// Reads any number of Shift+, Ctrl+ and Alt+ prefixes in any order, then resolves the rest with
// SDL's key-name lookup; unknown names are reported and skipped.
static void BindKeyItem(const char *item, int cmd) {
  const char *p = item;
  uint16_t mods = 0;
  for (;;) {
    const char *r;
    if ((r = StringStartsWithNoCase(p, "Shift+"))) mods |= kKeyCode_Shift;
    else if ((r = StringStartsWithNoCase(p, "Ctrl+"))) mods |= kKeyCode_Ctrl;
    else if ((r = StringStartsWithNoCase(p, "Alt+"))) mods |= kKeyCode_Alt;
    else break;
    p = r;
  }
  SDL_Keycode key = SDL_GetKeyFromName(p);
  if (key == SDLK_UNKNOWN) {
    fprintf(stderr, "Unknown key: '%s'\n", item);
    return;
  }
  // Only plain F7 and F8 are moved; a modified F7 on slot 7 is kept as written.
  if (s_state_menu_defaults && mods == 0) {
    // Files written before the browser took F7 and F8 keep slots 7 and 8 on F11 and F12.
    if (cmd == kCmd_Load + 6 && key == SDLK_F7) key = SDLK_F11;
    if (cmd == kCmd_Load + 7 && key == SDLK_F8) key = SDLK_F12;
  }
  // Shift+= for VolumeUp and Shift+- for VolumeDown become keypad plus and minus without
  // modifiers, and the migration flag tells the caller the file changed meaning.
  if (mods == kKeyCode_Shift && cmd == kCmd_VolumeUp && key == SDLK_EQUALS) {
    key = SDLK_KP_PLUS;
    mods = 0;
    s_keymap_migrated = true;
  } else if (mods == kKeyCode_Shift && cmd == kCmd_VolumeDown && key == SDLK_MINUS) {
    key = SDLK_KP_MINUS;
    mods = 0;
    s_keymap_migrated = true;
  }
  uint16_t code = KC(key, mods);
  // A refused duplicate is reported as such; a browser key silently keeping its key returns true
  // and is not reported.
  if (code == 0 || !KeyMapHash_Add(code, uint16_t(cmd))) fprintf(stderr, "Duplicate key: '%s'\n", item);
}

// Marks the row as present even when every item is unbound, so BindDefaultKeys leaves it empty.
// Row 0 binds every item to command 0, a one-command row binds every item to that command (several
// keys for one action), and a multi-command row binds item k to first + k and ignores items beyond
// its count.
static void BindKeyRow(int row, char *value) {
  has_keynameid[row] = true;
  const KeyNameId &r = kKeyNameId[row];
  char *cursor = value;
  for (int k = 0; cursor; k++) {
    char *item = NextDelim(&cursor, ',');
    int cmd;
    if (row == 0) cmd = 0;
    else if (r.count == 1) cmd = r.first;
    else if (k < r.count) cmd = r.first + k;
    else break;
    if (IsUnboundItem(item)) continue;
    BindKeyItem(item, cmd);
  }
}

// Parses "Name[+Name...]" into the held set and the trigger; false for an unknown name or text
// after the last name.
static bool ParseGamepadItem(const char *item, uint32_t *held, int *trigger) {
  const char *p = item;
  uint32_t set = 0;
  for (;;) {
    const char *rest = nullptr;
    int id = -1;
    for (int i = 0; i < 19; i++) {
      if ((rest = StringStartsWithNoCase(p, kGamepadKeyNames[i]))) {
        id = kGamepadKeyIds[i];
        break;
      }
    }
    if (id < 0) return false;
    p = rest;
    while (*p == ' ' || *p == '\t') p++;
    if (*p == '+') {
      set |= 1u << id;
      p++;
      continue;
    }
    if (*p) return false;
    *held = set;
    *trigger = id;
    return true;
  }
}

// Rows 1..8 pick a seat from the row's first command and mark it assigned; any other row binds on
// seat 0's chains. Item k binds to first + k, with row 0 binding to command 0, and items past the
// row's count are ignored.
static void BindGamepadRow(int row, char *value) {
  const KeyNameId &r = kKeyNameId[row];
  int seat = 0;
  if (row >= 1 && row <= 8) {
    seat = r.first == kCmd_Controls ? 0 : r.first == kCmd_ControlsP2 ? 1 : (r.first - kCmd_ControlsP3) / 12 + 2;
    // The seat counts as assigned even if every item fails to parse, which leaves it with no
    // gamepad controls at all.
    has_assigned_joypad_controls |= uint8_t(1 << seat);
  }
  char *cursor = value;
  for (int k = 0; cursor && k < r.count; k++) {
    char *item = NextDelim(&cursor, ',');
    uint32_t held;
    int trigger;
    // A bad item is reported and skipped but still consumes position k, so later items keep their
    // commands.
    if (!ParseGamepadItem(item, &held, &trigger)) {
      fprintf(stderr, "Unknown gamepad button: '%s'\n", item);
      continue;
    }
    JoyMap_Add(seat * 17 + trigger, held, uint16_t(row == 0 ? 0 : r.first + k));
  }
}

// ---- settings ----

// A decimal number as atoi reads it, held to the 32-bit range.
static int32_t ParseDecimal(const char *text) {
  // strtoll accepts leading spaces and a sign and stops at the first non-digit, so "1024x896"
  // gives 1024 and text without digits gives 0.
  long long v = strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

// Only digits, at least one; false otherwise. Values beyond the 32-bit range saturate.
static bool ParseDigits(const char *text, int32_t *out) {
  if (!*text) return false;
  long long v = 0;
  for (const char *p = text; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    // Digits stop accumulating once v passes INT32_MAX, so the long long cannot overflow;
    // "99999999999" saturates to INT32_MAX.
    if (v <= INT32_MAX) v = v * 10 + (*p - '0');
  }
  *out = v > INT32_MAX ? INT32_MAX : int32_t(v);
  return true;
}

// Copies src into a fixed field, truncating to capacity - 1 characters and always ending with a
// NUL.
static void CopyText(char *dst, size_t capacity, const char *src) {
  size_t n = strlen(src);
  if (n > capacity - 1) n = capacity - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

// "adaptive" or "2" sets vsync 2; any other value must be a boolean, giving 0 or 1, and anything
// else leaves vsync unchanged and returns false.
static bool ParseVsync(const char *value) {
  if (StringEqualsNoCase(value, "adaptive") || strcmp(value, "2") == 0) {
    g_config.vsync = 2;
    return true;
  }
  bool b;
  if (!ParseBool(value, &b)) return false;
  g_config.vsync = b;
  return true;
}

static bool HandleGraphics(const char *key, char *value) {
  // Pointer-to-member table: each name parses straight into its bool field of g_config.
  static const struct { const char *name; bool HostConfig::*field; } kBools[] = {
      {"FrameBlend", &HostConfig::frame_blend},         {"NewRenderer", &HostConfig::new_renderer},
      {"Mode7Enabled", &HostConfig::mode7_enabled},     {"IgnoreAspectRatio", &HostConfig::ignore_aspect_ratio},
      {"LinearFiltering", &HostConfig::linear_filtering}, {"NoSpriteLimits", &HostConfig::no_sprite_limits},
      {"Widescreen", &HostConfig::widescreen},
  };
  for (const auto &b : kBools)
    if (StringEqualsNoCase(key, b.name)) return ParseBool(value, &(g_config.*b.field));
  if (StringEqualsNoCase(key, "VSync")) return ParseVsync(value);
  if (StringEqualsNoCase(key, "Renderer")) {
    CopyText(g_config.renderer, sizeof(g_config.renderer), value);
    return true;
  }
  if (StringEqualsNoCase(key, "WindowSize")) {
    if (StringEqualsNoCase(value, "Auto")) {
      g_config.window_size_width = g_config.window_size_height = 0;
      return true;
    }
    // Width is read first, so "1024" without an 'x' sets the width, leaves the height, and still
    // reports the line as unparsable.
    g_config.window_size_width = ParseDecimal(value);
    const char *x = strchr(value, 'x');
    if (!x) return false;
    g_config.window_size_height = ParseDecimal(x + 1);
    return true;
  }
  if (StringEqualsNoCase(key, "Mode7Scale")) {
    int32_t v;
    if (!ParseDigits(value, &v) || v < 1 || v > 64) return false;
    g_config.mode7_scale = v;
    return true;
  }
  if (StringEqualsNoCase(key, "DisplayAspect")) {
    for (int i = 0; i < 3; i++)
      for (const char *alias : kDisplayAspectAliases[i])
        if (StringEqualsNoCase(value, alias)) {
          g_config.display_aspect = uint8_t(i);
          return true;
        }
    return false;
  }
  if (StringEqualsNoCase(key, "Fullscreen")) {
    // No range check here; the value is cut to 8 bits as stored.
    g_config.fullscreen = uint8_t(ParseDecimal(value));
    return true;
  }
  if (StringEqualsNoCase(key, "WindowScale")) {
    g_config.window_scale = uint8_t(ParseDecimal(value));
    return true;
  }
  if (StringEqualsNoCase(key, "OutputMethod")) {
    // Any unrecognised name falls back to 0 rather than failing.
    g_config.output_method = StringEqualsNoCase(value, "SDL-Software") ? 1 : StringEqualsNoCase(value, "OpenGL") ? 2 : 0;
    return true;
  }
  if (StringEqualsNoCase(key, "Shader")) {
    // The pointer refers into the file text, which s_texts keeps alive until ConfigResetAll; an
    // empty value clears it.
    g_config.shader = *value ? value : nullptr;
    return true;
  }
  return false;
}

static bool HandleSound(const char *key, char *value) {
  if (StringEqualsNoCase(key, "Volume")) {
    int32_t v = ParseDecimal(value);
    // Example: "150" is stored as 100 and "-5" as 0.
    g_config.volume = v < 0 ? 0 : v > 100 ? 100 : v;
    return true;
  }
  if (StringEqualsNoCase(key, "EnableAudio")) return ParseBool(value, &g_config.enable_audio);
  if (StringEqualsNoCase(key, "AudioFreq")) {
    g_config.audio_freq = uint16_t(ParseDecimal(value));
    return true;
  }
  if (StringEqualsNoCase(key, "AudioChannels")) {
    g_config.audio_channels = uint8_t(ParseDecimal(value));
    return true;
  }
  if (StringEqualsNoCase(key, "AudioSamples")) {
    g_config.audio_samples = uint16_t(ParseDecimal(value));
    return true;
  }
  return false;
}

static bool HandleGeneral(const char *key, char *value) {
  if (StringEqualsNoCase(key, "RunAhead")) {
    g_config.run_ahead = ParseDecimal(value);
    return true;
  }
  if (StringEqualsNoCase(key, "Autosave")) {
    g_config.autosave = ParseDecimal(value) != 0;
    return true;
  }
  if (StringEqualsNoCase(key, "DisplayPerfInTitle")) return ParseBool(value, &g_config.display_perf_in_title);
  if (StringEqualsNoCase(key, "DisableFrameDelay")) return ParseBool(value, &g_config.disable_frame_delay);
  if (StringEqualsNoCase(key, "EnableReferenceOracle")) return ParseBool(value, &g_config.enable_reference_oracle);
  if (StringEqualsNoCase(key, "SkipLauncher")) return ParseBool(value, &g_config.skip_launcher);
  return false;
}

// Accepts every key, so foreign keys in [Controller] are never reported; SourceP1..SourceP8 take a
// digit value of 0, 1 or 2.
static bool HandleController(const char *key, char *value) {
  if (StringEqualsNoCase(key, "RewindGesture")) {
    CopyText(g_config.rewind_gesture, sizeof(g_config.rewind_gesture), value);
    return true;
  }
  if (StringEqualsNoCase(key, "LauncherGesture")) {
    CopyText(g_config.launcher_gesture, sizeof(g_config.launcher_gesture), value);
    return true;
  }
  const char *n = StringStartsWithNoCase(key, "SourceP");
  if (n && n[0] >= '1' && n[0] <= '8' && n[1] == 0) {
    int32_t v;
    if (!ParseDigits(value, &v) || v > 2) return false;
    int seat = n[0] - '1';
    g_config.player_source[seat] = v;
    s_player_src_seen[seat] = true;
    return true;
  }
  return true;  // other controller keys belong to other readers
}

// Also serves the [Emulation] header; unknown keys are accepted silently, as in HandleController.
static bool HandleVideo(const char *key, char *value) {
  if (StringEqualsNoCase(key, "FrameBlend")) return ParseBool(value, &g_config.frame_blend);
  if (StringEqualsNoCase(key, "Vsync")) return ParseVsync(value);
  if (StringEqualsNoCase(key, "Renderer")) {
    CopyText(g_config.renderer, sizeof(g_config.renderer), value);
    return true;
  }
  if (StringEqualsNoCase(key, "LinearFilter")) return ParseBool(value, &g_config.linear_filtering);
  if (StringEqualsNoCase(key, "RunAhead")) {
    g_config.run_ahead = ParseDecimal(value);
    return true;
  }
  return true;
}

static bool HandleRewind(const char *key, char *value) {
  if (StringEqualsNoCase(key, "Enabled")) return ParseBool(value, &g_config.rewind_enabled);
  if (StringEqualsNoCase(key, "Depth")) {
    g_config.rewind_depth = ParseDecimal(value);
    return true;
  }
  if (StringEqualsNoCase(key, "Interval")) {
    g_config.rewind_interval = ParseDecimal(value);
    return true;
  }
  return true;
}

// The value is parsed before the key is checked, so a non-boolean value fails even for a known
// key.
static bool HandleDiagnostics(const char *key, char *value) {
  bool b;
  if (!ParseBool(value, &b)) return false;
  if (StringEqualsNoCase(key, "ExposeCoverageMod")) {
    g_config.expose_coverage_mod = b;
    return true;
  }
  if (StringEqualsNoCase(key, "CoverageCapture")) {
    g_config.coverage_capture = b;
    return true;
  }
  return false;
}

// EnableGamepad1..EnableGamepad8 and GamepadDeadzone are settings; any other key must be a
// kKeyNameId row name, bound on the gamepad chains.
static bool HandleGamepadMap(const char *key, char *value) {
  const char *n = StringStartsWithNoCase(key, "EnableGamepad");
  if (n && n[0] >= '1' && n[0] <= '8' && n[1] == 0) {
    bool b;
    if (!ParseBool(value, &b)) return false;
    g_config.enable_gamepad[n[0] - '1'] = b;
    return true;
  }
  if (StringEqualsNoCase(key, "GamepadDeadzone")) {
    int32_t v = ParseDecimal(value);
    if (v == 10000) {
      // 10000 was the former default (30%); it made the sticks feel dead.
      v = 3277;
      s_deadzone_migrated = true;
    }
    g_config.gamepad_deadzone = v;
    return true;
  }
  int row = FindKeyNameRow(key);
  if (row < 0) return false;
  BindGamepadRow(row, value);
  return true;
}

// Routes one key=value line to its section's handler; false makes the caller print "Can't parse".
// [Features] rejects every line, and [Controller.*] subsections accept every line without storing
// anything.
bool HandleIniConfig(int section, const char *key, char *value) {
  switch (section) {
    case kSection_KeyMap: {
      int row = FindKeyNameRow(key);
      if (row < 0) return false;
      BindKeyRow(row, value);
      return true;
    }
    case kSection_Graphics: return HandleGraphics(key, value);
    case kSection_Sound: return HandleSound(key, value);
    case kSection_General: return HandleGeneral(key, value);
    case kSection_Features: return false;
    case kSection_GamepadMap: return HandleGamepadMap(key, value);
    case kSection_Netplay:
      if (StringEqualsNoCase(key, "PlayerName")) {
        CopyText(g_config.player_name, sizeof(g_config.player_name), value);
        return true;
      }
      return false;
    case kSection_Controller: return HandleController(key, value);
    case kSection_ControllerSub: return true;
    case kSection_Video: return HandleVideo(key, value);
    case kSection_Rewind: return HandleRewind(key, value);
    case kSection_Diagnostics: return HandleDiagnostics(key, value);
  }
  return false;
}

// ---- files ----

int ConfigSectionOfHeader(const char *line) {
  static const struct { const char *header; int section; } kHeaders[] = {
      {"[KeyMap]", kSection_KeyMap},         {"[Graphics]", kSection_Graphics},
      {"[Sound]", kSection_Sound},           {"[General]", kSection_General},
      {"[Features]", kSection_Features},     {"[GamepadMap]", kSection_GamepadMap},
      {"[Netplay]", kSection_Netplay},       {"[Controller]", kSection_Controller},
      {"[Video]", kSection_Video},           {"[Emulation]", kSection_Video},
      {"[Rewind]", kSection_Rewind},         {"[Diagnostics]", kSection_Diagnostics},
  };
  for (const auto &h : kHeaders)
    if (StringEqualsNoCase(line, h.header)) return h.section;
  // Header matching is exact apart from case, so "[ KeyMap ]" or trailing text makes the header
  // unknown.
  if (StringStartsWithNoCase(line, "[Controller.")) return kSection_ControllerSub;
  return kSection_Ignored;
}

// "!include" nests at most this deep, and one read takes at most kMaxIncludedFiles files in all:
// the depth alone still lets a few includes per file multiply into millions of reads.
static const int kMaxIncludeDepth = 11;
// Counts the top-level file too, since ParseOneConfigFile increments the count for every file it
// reads.
static const int kMaxIncludedFiles = 64;

// The files being read, outermost first (canonical paths), to refuse an include cycle, and the
// count of files one read has taken.
static std::vector<std::string> s_include_stack;
static int s_files_read;

// Falls back to the path as given when realpath fails, for example for a file that does not exist,
// so cycle checks then compare raw paths.
static std::string CanonicalPath(const char *path) {
  char *real = realpath(path, nullptr);
  std::string out = real ? real : path;
  free(real);
  return out;
}

static void ReportUnreadable(const char *what, const char *path, int error) {
  if (error == ENOENT) fprintf(stderr, "Warning: Unable to read %s%s\n", what, path);
  else fprintf(stderr, "Warning: Unable to read %s%s: it %s; ignoring it\n", what, path, ConfigReadRefusal(error));
}

// Reads an included file unless it is too deep, past the file limit, or already on the include
// stack; each refusal is reported with the including file and line.
static void IncludeFile(const char *from, int lineno, const char *joined, int depth) {
  if (depth >= kMaxIncludeDepth) {
    fprintf(stderr, "Warning: Unable to read %s\n", joined);
    return;
  }
  if (s_files_read >= kMaxIncludedFiles) {
    fprintf(stderr, "%s:%d: Warning: more than %d configuration files included; not reading %s\n", from, lineno,
            kMaxIncludedFiles, joined);
    return;
  }
  std::string canonical = CanonicalPath(joined);
  for (const std::string &open : s_include_stack) {
    if (open == canonical) {
      fprintf(stderr, "%s:%d: Warning: %s is already being read (an include cycle); not reading it again\n", from,
              lineno, joined);
      return;
    }
  }
  // errno is cleared so that a failed read reports the read's own error rather than a leftover
  // one.
  errno = 0;
  if (!ParseOneConfigFile(joined, depth + 1)) ReportUnreadable("", joined, errno);
}

// Reads one file line by line into g_config and returns false only when the text cannot be read. A
// NUL byte cuts the text there and is reported once per file. The text is kept in s_texts, and the
// canonical path stays on the include stack while nested includes run.
bool ParseOneConfigFile(const char *path, int depth) {
  size_t length = 0;
  char *text = ReadConfigFileText(path, &length);
  if (!text) return false;
  if (const void *nul = memchr(text, 0, length)) ConfigReportPartialRead(path, size_t(static_cast<const char *>(nul) - text));
  s_files_read++;
  s_texts.push_back(text);
  // g_config.memory ends up pointing at the most recently read file text.
  g_config.memory = text;
  s_include_stack.push_back(CanonicalPath(path));
  int section = kSection_None;
  int lineno = 0;
  char *cursor = text;
  char *line;
  while ((line = NextLineStripComments(&cursor)) != nullptr) {
    lineno++;
    if (!*line) continue;
    if (line[0] == '[') {
      section = ConfigSectionOfHeader(line);
      if (section == kSection_Ignored) fprintf(stderr, "%s:%d: Invalid .ini section %s\n", path, lineno, line);
      continue;
    }
    // Only "!include " is a directive; any other line starting with '!' falls through and is
    // handled as a key line.
    if (line[0] == '!') {
      const char *rest = SkipPrefix(line + 1, "include ");
      if (rest) {
        char *c = const_cast<char *>(rest);
        char *name = NextPossiblyQuotedString(&c);
        char *joined = ReplaceFilenameWithNewPath(path, name);
        IncludeFile(path, lineno, joined, depth);
        free(joined);
        continue;
      }
    }
    if (section == kSection_None) {
      fprintf(stderr, "%s:%d: Expecting [section]\n", path, lineno);
      continue;
    }
    char *value = SplitKeyValue(line);
    if (!value) {
      fprintf(stderr, "%s:%d: Expecting 'key=value'\n", path, lineno);
      continue;
    }
    // Lines under an unknown header still need the key=value form, so malformed ones are reported
    // while well-formed ones are skipped.
    if (section == kSection_Ignored) continue;
    if (!HandleIniConfig(section, line, value)) fprintf(stderr, "%s:%d: Can't parse '%s'\n", path, lineno, line);
  }
  s_include_stack.pop_back();
  return true;
}

// One top-level read: a file and everything it includes.
static void ParseTopLevel(const char *path) {
  // Each top-level read starts with an empty include stack and a fresh file count, so the 64-file
  // limit applies per read, not in total.
  s_include_stack.clear();
  s_files_read = 0;
  errno = 0;
  if (!ParseOneConfigFile(path, 0)) ReportUnreadable("config file ", path, errno);
}

// Sets only the fields listed here; every other field keeps its current value, which is zero after
// ConfigResetAll.
static void RestoreDefaults() {
  g_config.audio_freq = 32040;
  g_config.audio_samples = 512;
  g_config.rewind_depth = 60;
  g_config.rewind_interval = 6;
  g_config.mode7_enabled = true;
  g_config.mode7_scale = 8;
  g_config.enable_audio = true;
  for (int i = 0; i < 8; i++) {
    g_config.enable_gamepad[i] = i < 2;
    // Only seat 0 starts with source 1; the other seven start at 0, and none counts as seen.
    g_config.player_source[i] = i == 0;
    s_player_src_seen[i] = false;
  }
  g_config.coverage_capture = -1;
  g_config.volume = 100;
  g_config.audio_channels = 2;
  g_config.gamepad_deadzone = 3277;
  g_config.display_aspect = 0;
  g_config.skip_launcher = false;
  g_config.vsync = 1;
  g_config.rewind_enabled = true;
  g_config.enable_reference_oracle = true;
}

// Defaults must be restored before reading and bound after it: the file's lines override the
// defaults, and default keys are only added for rows the file did not mention.
void ParseConfigFile(const char *path) {
  RestoreDefaults();
  if (!path) path = "config.ini";
  ParseTopLevel(path);
  BindDefaultKeys();
  AddDefaultGamepadControls();
  // Both snapshots hold the same record here; an overlay read later changes only
  // s_loaded_settings.
  s_main_settings = s_loaded_settings = g_config;
  s_overlay_read = false;
}

void ParseConfigOverlayFile(const char *path) {
  // No defaults are restored and none re-bound: the earlier read already did both, and restoring
  // them here would undo every setting of the main file that this one does not repeat.
  ParseTopLevel(path);
  s_loaded_settings = g_config;
  s_overlay_read = true;
}

// Returns both snapshots through the pointers and reports whether an overlay was read, so the
// writer can tell the main file's values from those layered on top.
bool ConfigOverlaySnapshots(const HostConfig **mainFile, const HostConfig **loaded) {
  *mainFile = &s_main_settings;
  *loaded = &s_loaded_settings;
  return s_overlay_read;
}

// Returns true when the warning was printed, false when this canonical path was already reported
// since the last ConfigResetAll.
bool ConfigReportPartialRead(const char *path, size_t offset) {
  std::string canonical = CanonicalPath(path);
  for (const std::string &p : s_partial_reported)
    if (p == canonical) return false;
  s_partial_reported.push_back(canonical);
  fprintf(stderr,
          "Warning: %s holds a NUL byte at byte %zu (saved as UTF-16, or not a text file): only the text before it "
          "is read, and the program will not rewrite this file; save it as UTF-8 text\n",
          path, offset);
  return true;
}

// Rereads one section from the main file and then config.local.ini, so the local file's lines
// apply last. Lines before any header are ignored, includes are not followed, and parse failures
// are not reported. For the gamepad map, the EnableGamepad1, EnableGamepad2 and GamepadDeadzone
// lines are skipped so their current values stay.
void ReloadSection(const char *path, const char *sectionHeader, int section, bool gamepad) {
  // "config.local.ini" sits beside the file it overrides.
  const char *main = path ? path : "config.ini";
  char *local = ReplaceFilenameWithNewPath(main, "config.local.ini");
  const char *paths[2] = {main, local};
  for (const char *p : paths) {
    char *text = ReadConfigFileText(p, nullptr);
    if (!text) continue;
    bool inside = false;
    char *cursor = text;
    char *line;
    while ((line = NextLineStripComments(&cursor)) != nullptr) {
      if (line[0] == '[') {
        inside = StringEqualsNoCase(line, sectionHeader);
        continue;
      }
      if (!inside) continue;
      char *value = SplitKeyValue(line);
      if (!value) continue;
      if (gamepad && (StringEqualsNoCase(line, "EnableGamepad1") || StringEqualsNoCase(line, "EnableGamepad2") ||
                      StringEqualsNoCase(line, "GamepadDeadzone")))
        continue;
      HandleIniConfig(section, line, value);
    }
    // The binding sections keep no pointers into the text.
    free(text);
  }
  // ReplaceFilenameWithNewPath returns an allocated path, freed here after both files are read.
  free(local);
}

// Clears the key map, the row flags and the keyboard-pad bits before rereading, so removed lines
// lose their bindings and rows now absent get their defaults back.
void ConfigReloadKeyMap(const char *path) {
  KeyMapClear();
  memset(has_keynameid, 0, sizeof(has_keynameid));
  g_config.keyboard_pad_flags = 0;
  ReloadSection(path, "[KeyMap]", kSection_KeyMap, false);
  BindDefaultKeys();
}

// Clears the gamepad chains and assigned seats, rereads [GamepadMap], then restores default
// controls for seats no longer assigned.
void ConfigReloadGamepadMap(const char *path) {
  JoyMapClear();
  has_assigned_joypad_controls = 0;
  ReloadSection(path, "[GamepadMap]", kSection_GamepadMap, true);
  AddDefaultGamepadControls();
}

// Example: 0 becomes 2 and 9 becomes 8; the new count only affects defaults bound afterwards.
void ConfigSetPadSeats(int n) { s_pad_seats = n < 2 ? 2 : n > 8 ? 8 : n; }
int ConfigPadSeats() { return s_pad_seats; }
void ConfigUseStateMenuDefaults() { s_state_menu_defaults = true; }
void ConfigUseInGameLauncherDefaults() { s_launcher_defaults = true; }
void ConfigEnableRewindKeys() { s_rewind_keys = true; }
bool ConfigRewindKeysEnabled() { return s_rewind_keys; }
bool ConfigKeyMapMigrated() { return s_keymap_migrated; }
bool ConfigDeadzoneMigrated() { return s_deadzone_migrated; }
bool ConfigHasPlayerSource(int seat) { return seat >= 0 && seat < 8 && s_player_src_seen[seat]; }

// Returns all module state to its initial values, including the default modes and migration flags;
// g_config is zeroed after the texts are freed, so no stale pointer into them remains there.
void ConfigResetAll() {
  KeyMapClear();
  JoyMapClear();
  for (char *t : s_texts) free(t);
  s_texts.clear();
  g_config = HostConfig{};
  memset(has_keynameid, 0, sizeof(has_keynameid));
  has_assigned_joypad_controls = 0;
  s_pad_seats = 2;
  memset(s_player_src_seen, 0, sizeof(s_player_src_seen));
  s_keymap_migrated = s_deadzone_migrated = s_state_menu_defaults = s_rewind_keys = false;
  s_launcher_defaults = false;
  s_main_settings = s_loaded_settings = HostConfig{};
  s_overlay_read = false;
  s_partial_reported.clear();
}

// Exposes the raw entry array; the entries' next fields are 1-based indices into it, and the
// pointer changes after any growth or clear.
const KeyMapEntry *ConfigKeyMapEntries(int *count) {
  *count = keymap_hash_size;
  return keymap_hash;
}
const JoyMapEntry *ConfigJoyMapEntries(int *count) {
  *count = joymap_size;
  return joymap_ents;
}
// The 136 chain heads, 1-based into ConfigJoyMapEntries, indexed by seat * 17 + trigger id.
const uint16_t *ConfigJoyMapFirst() { return joymap_first; }
