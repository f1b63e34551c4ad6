// host/keybinds.cpp: loading, saving and polling the controller key bindings of "keybinds.ini".
#include "host/keybinds.h"
#include "host/util.h"

#include <SDL3/SDL_keyboard.h>
#include <SDL3/SDL_scancode.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/fs.h"

// Slot order used by every binding array in this file and by the key names written to and read
// from the file.
static const char *const s_buttons[kKeybindButtons] = {"a",  "b",    "x",    "y",    "l",    "r",
                                                       "start", "select", "up", "down", "left", "right"};

// Default keys by slot, given to players 1 and 2; players 3..8 start unbound.
static const uint32_t s_default_binds[kKeybindButtons] = {
    SDL_SCANCODE_X,      SDL_SCANCODE_Z,      SDL_SCANCODE_S,  SDL_SCANCODE_A,
    SDL_SCANCODE_C,      SDL_SCANCODE_V,      SDL_SCANCODE_RETURN, SDL_SCANCODE_RSHIFT,
    SDL_SCANCODE_UP,     SDL_SCANCODE_DOWN,   SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT,
};

// Bit of the pad word (the controller's serial order) that each slot sets.
static const uint8_t kSlotBit[kKeybindButtons] = {8, 0, 9, 1, 10, 11, 3, 2, 4, 5, 6, 7};

// Rows are 0-based player indexes; a scancode of 0 means the slot is unbound.
static uint32_t s_binds[kKeybindPlayers][kKeybindButtons];
static uint8_t s_extra_named;  // bit p - 3 for players 3..8 that had a section in the file
static char s_ini_path[512] = "keybinds.ini";
// Lets every public reader work even when keybinds_init_at has not run: the first access fills the
// defaults.
static bool s_defaults_set;

static const char kHeader[] =
    "# SNES Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";
// Any edit to the header text must update the asserted length, or the build fails.
static_assert(sizeof(kHeader) - 1 == 497, "header comment of the written file");

// Takes a 1-based player: 2..8 map to rows 1..7, and every other value, including 0 and 9, falls
// back to player 1's row.
static int PlayerIndex(int player) { return (player >= 2 && player <= 8) ? player - 1 : 0; }

static void ResetAll() {
  for (int p = 0; p < kKeybindPlayers; p++)
    for (int s = 0; s < kKeybindButtons; s++) s_binds[p][s] = p < 2 ? s_default_binds[s] : 0;
  s_extra_named = 0;
  s_defaults_set = true;
}

static void EnsureDefaults() {
  if (!s_defaults_set) ResetAll();
}

// Trims in place and shifts the kept text to the start of the buffer, so the returned pointer is
// always text itself.
char *trim(char *text) {
  char *s = text;
  while (*s && isspace(static_cast<unsigned char>(*s))) s++;
  size_t n = strlen(s);
  while (n && isspace(static_cast<unsigned char>(s[n - 1]))) n--;
  memmove(text, s, n);
  text[n] = 0;
  return text;
}

// SDL's own name lookup is tried first, then the aliases without regard to case; a name neither
// knows yields 0, which leaves the slot unbound.
static uint32_t ScancodeFromName(const char *name) {
  if (!*name) return 0;
  SDL_Scancode sc = SDL_GetScancodeFromName(name);
  if (sc != SDL_SCANCODE_UNKNOWN) return uint32_t(sc);
  static const struct { const char *alias; SDL_Scancode sc; } kAliases[] = {
      {"enter", SDL_SCANCODE_RETURN},    {"return", SDL_SCANCODE_RETURN}, {"tab", SDL_SCANCODE_TAB},
      {"space", SDL_SCANCODE_SPACE},     {"lshift", SDL_SCANCODE_LSHIFT}, {"rshift", SDL_SCANCODE_RSHIFT},
      {"lctrl", SDL_SCANCODE_LCTRL},     {"rctrl", SDL_SCANCODE_RCTRL},   {"backslash", SDL_SCANCODE_BACKSLASH},
      {"escape", SDL_SCANCODE_ESCAPE},   {"esc", SDL_SCANCODE_ESCAPE},    {"backspace", SDL_SCANCODE_BACKSPACE},
  };
  for (const auto &a : kAliases)
    if (strcasecmp(name, a.alias) == 0) return uint32_t(a.sc);
  return 0;
}

// The player index for a header's text, or -1 when it names none.
static int PlayerOfHeader(const char *line) {
  // Returns a 0-based index: "[player3]" gives '3' - '1' = 2, while "[player9]" or a header
  // without ']' gives -1.
  const char *close = strchr(line, ']');
  if (!close) return -1;
  std::string name(line + 1, close);
  if (name == "player1") return 0;
  if (name == "player2") return 1;
  if (name.size() == 7 && name.compare(0, 6, "player") == 0 && name[6] >= '3' && name[6] <= '8') return name[6] - '1';
  return -1;
}

// A header switches the current player for the lines after it, and an unknown header sets -1 so
// its keys are skipped; key names are matched in lowercase, and a repeated key overwrites the
// earlier one.
static void ApplyLine(char *line, int *player) {
  trim(line);
  if (!*line || line[0] == '#' || line[0] == ';') return;
  if (line[0] == '[') {
    *player = PlayerOfHeader(line);
    // Row 2 (player 3) sets bit 0, so a section read from the file is written back even when all
    // its keys are unbound.
    if (*player >= 2) s_extra_named |= uint8_t(1 << (*player - 2));
    return;
  }
  if (*player < 0) return;
  char *eq = strchr(line, '=');
  if (!eq) return;
  *eq = 0;
  char *name = trim(line);
  char *value = trim(eq + 1);
  for (char *c = name; *c; c++) *c = char(tolower(static_cast<unsigned char>(*c)));
  for (int s = 0; s < kKeybindButtons; s++) {
    if (strcmp(name, s_buttons[s]) == 0) {
      s_binds[*player][s] = ScancodeFromName(value);
      return;
    }
  }
}

// Players 1 and 2 are always written; players 3..8 only when the file named them or at least one
// of their slots is bound.
static bool PlayerWritten(int p) {
  if (p < 2) return true;
  if (s_extra_named & (1 << (p - 2))) return true;
  for (int s = 0; s < kKeybindButtons; s++)
    if (s_binds[p][s]) return true;
  return false;
}

static std::string FileText() {
  std::string out = kHeader;
  char line[160];
  for (int p = 0; p < kKeybindPlayers; p++) {
    if (!PlayerWritten(p)) continue;
    snprintf(line, sizeof(line), "[player%d]\n", p + 1);
    out += line;
    for (int s = 0; s < kKeybindButtons; s++) {
      const char *key = "None";
      uint32_t sc = s_binds[p][s];
      if (sc && sc < SDL_SCANCODE_COUNT) {
        const char *n = SDL_GetScancodeName(SDL_Scancode(sc));
        if (n && *n) key = n;
      }
      // Names are padded to seven columns; a scancode SDL cannot name is written as None.
      snprintf(line, sizeof(line), "%-7s = %s\n", s_buttons[s], key);
      out += line;
    }
    out += "\n";
  }
  return out;
}

bool keybinds_save() {
  EnsureDefaults();
  std::string text = FileText();
  // Written whole through a temporary file, so a crash mid-save never leaves a truncated file.
  if (!platform_write_file_atomic(s_ini_path, text.data(), text.size(), nullptr)) return false;
  printf("[Keybinds] Wrote %s\n", s_ini_path);
  return true;
}

// Prefers the executable's directory, then the directory of an absolute program path, else the
// bare file name; "/opt/app/game" gives "/opt/app/keybinds.ini" and "/game" gives "/keybinds.ini".
void keybinds_choose_path(const char *exe_dir, const char *program_path, char *out, size_t capacity) {
  static const char kName[] = "keybinds.ini";
  std::string dir;
  if (exe_dir && *exe_dir) {
    dir = exe_dir;
  } else if (program_path && (program_path[0] == '/' || program_path[0] == '\\')) {
    // A relative program path was relative to the directory the program started in, which the
    // anchoring may have left; only an absolute one still names the right place.
    const char *slash = strrchr(program_path, '/');
    const char *bslash = strrchr(program_path, '\\');
    // Takes whichever separator comes last, so mixed '/' and '\\' paths cut at the final one.
    if (!slash || (bslash && bslash > slash)) slash = bslash;
    dir.assign(program_path, slash);
    if (dir.empty()) dir = "/";
  }
  std::string path = kName;
  if (!dir.empty()) path = dir + (dir.back() == '/' || dir.back() == '\\' ? "" : "/") + kName;
  // A result over 511 characters or larger than out falls back to the bare name, which then fits
  // s_ini_path in keybinds_init_at.
  if (path.size() > 511 || path.size() + 1 > capacity) path = kName;
  snprintf(out, capacity, "%s", path.c_str());
}

void keybinds_init_at(const char *ini_path) {
  // Paths up to 511 characters fit the 512-byte buffer with their terminator; an empty, null or
  // longer path uses the bare name.
  if (ini_path && *ini_path && strlen(ini_path) <= 511) snprintf(s_ini_path, sizeof(s_ini_path), "%s", ini_path);
  else snprintf(s_ini_path, sizeof(s_ini_path), "keybinds.ini");
  // Reset before reading, so every slot the file leaves out keeps its default.
  ResetAll();
  // Cleared so the ENOENT test below cannot see a value left from an earlier call.
  errno = 0;
  char *text = ReadConfigFileText(s_ini_path, nullptr);
  if (!text) {
    // Only a missing file is written; one that exists but cannot be read is left as it is.
    if (errno == ENOENT) keybinds_save();
    else fprintf(stderr, "[Keybinds] Unable to read %s: it %s; using the default keys\n", s_ini_path, ConfigReadRefusal(errno));
    return;
  }
  int player = -1;
  // Each line is copied into a local buffer ending in a newline, which trim removes again, so
  // ApplyLine can change the copy while the file text stays intact.
  for (char *line = text; line && *line;) {
    char *nl = strchr(line, '\n');
    size_t n = nl ? size_t(nl - line) : strlen(line);
    // Only the first 254 characters of a line count; the rest of an over-long line is dropped.
    char buf[256];
    size_t used = n < sizeof(buf) - 2 ? n : sizeof(buf) - 2;
    memcpy(buf, line, used);
    buf[used] = '\n';
    buf[used + 1] = 0;
    ApplyLine(buf, &player);
    line = nl ? nl + 1 : nullptr;
  }
  free(text);
  printf("[Keybinds] Loaded %s\n", s_ini_path);
}

void keybinds_init(const char *program_path) {
  char exeDir[1024];
  // An empty directory makes keybinds_choose_path fall back to the program path.
  if (!platform_executable_dir(exeDir, sizeof(exeDir))) exeDir[0] = 0;
  char path[512];
  keybinds_choose_path(exeDir, program_path, path, sizeof(path));
  keybinds_init_at(path);
}

// Sets one bit per pressed, bound slot; reversed maps bit b to 11 - b, so a (bit 8) becomes bit 3
// and b (bit 0) becomes bit 11.
static uint16_t ReadPad(const bool *state, int player, bool reversed) {
  if (!state) return 0;
  EnsureDefaults();
  const uint32_t *binds = s_binds[PlayerIndex(player)];
  uint16_t word = 0;
  for (int s = 0; s < kKeybindButtons; s++) {
    uint32_t sc = binds[s];
    // Scancodes outside SDL's range are skipped rather than used to index the keyboard state.
    if (sc == 0 || sc >= SDL_SCANCODE_COUNT || !state[sc]) continue;
    int bit = kSlotBit[s];
    word |= uint16_t(1u << (reversed ? 11 - bit : bit));
  }
  return word;
}

uint16_t keybinds_read_player_runner(const bool *keyboard_state, int player) { return ReadPad(keyboard_state, player, false); }
uint16_t keybinds_read_player(const bool *keyboard_state, int player) { return ReadPad(keyboard_state, player, true); }

// An out-of-range slot reads as unbound; the player is mapped through PlayerIndex.
uint32_t keybinds_get_button(int player, int slot) {
  EnsureDefaults();
  if (slot < 0 || slot >= kKeybindButtons) return 0;
  return s_binds[PlayerIndex(player)][slot];
}

// An out-of-range slot is ignored; a scancode of 0 unbinds the slot, and the change reaches the
// file only through keybinds_save.
void keybinds_set_button(int player, int slot, uint32_t scancode) {
  EnsureDefaults();
  if (slot < 0 || slot >= kKeybindButtons) return;
  s_binds[PlayerIndex(player)][slot] = scancode;
}

// The whole table, with row 0 as player 1; its contents change with later set, reset and load
// calls.
const uint32_t (*keybinds_get())[kKeybindButtons] {
  EnsureDefaults();
  return s_binds;
}

int keybinds_button_count() { return kKeybindButtons; }

const char *keybinds_button_name(int slot) { return (slot >= 0 && slot < kKeybindButtons) ? s_buttons[slot] : "?"; }

// Players 1 and 2 go back to the default keys, others to unbound; the file-section bit is left as
// it was.
void keybinds_reset_player(int player) {
  EnsureDefaults();
  int p = PlayerIndex(player);
  for (int s = 0; s < kKeybindButtons; s++) s_binds[p][s] = p < 2 ? s_default_binds[s] : 0;
}

const char *keybinds_path() { return s_ini_path; }
