// host/input_script.cpp: the input script's reader and its frame-by-frame player.
#include "host/input_script.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/host_report.h"
#include "diag/state_dump.h"
#include "host/brv_config.h"
#include "host/host_input.h"
#include "host/host_main.h"
#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "platform/fs.h"

// Set by FailRun, by a quit entry and by an until that times out; ScriptClear is the only place
// that lowers it again.
uint8_t g_script_quit;
uint8_t g_script_failed;
uint32_t g_script_controllers;

// Growable array with g_script_count used slots out of g_script_capacity; g_script_index is the
// entry being waited for or run, and reaching g_script_count leaves the player idle.
static ScriptEntry *g_script_entries;
static int32_t g_script_count;
static int32_t g_script_capacity;
static int32_t g_script_index;
static uint8_t g_script_phase;   // 1: waiting before the entry, 0: running it
static int32_t g_script_counter; // frames left in the phase

// A write armed by a forcepoke entry: bytes points into that entry's own buffer, so this list
// never frees it and must not outlive the entries.
struct ScriptForcePoke {
  uint32_t address;
  uint8_t *bytes;
  int32_t count;
};
static ScriptForcePoke *g_script_force_pokes;
static int32_t g_script_force_poke_count;
static int32_t g_script_force_poke_cap;

// Bound of every work-RAM span the script touches: poke bytes, force-pokes and until addresses.
static constexpr uint32_t kWramSize = 0x20000;

// Work RAM spans are checked in 64-bit arithmetic so that an address near 2^32 cannot wrap past
// the bound.
static bool WramSpanFits(uint32_t address, int64_t count) {
  // For example, 0x1FFFF with count 1 ends at 0x20000 and fits, while count 2 does not; a count of
  // zero is refused as well.
  return count >= 1 && (uint64_t)address + (uint64_t)count <= kWramSize;
}

// ---- parsing helpers ----

struct ButtonName {
  const char *name;
  uint16_t bit;
};
// Bits of one pad's button word; ParseButtonMask shifts them up by 12 for a p2: prefix, so one
// mask holds pad 1 in bits 0..11 and pad 2 in bits 12..23.
static const ButtonName kScriptButtons[] = {
    {"b", 1u << 0},     {"y", 1u << 1},  {"select", 1u << 2}, {"start", 1u << 3},
    {"up", 1u << 4},    {"down", 1u << 5}, {"left", 1u << 6}, {"right", 1u << 7},
    {"a", 1u << 8},     {"x", 1u << 9},  {"l", 1u << 10},     {"r", 1u << 11},
};

static bool IsButtonSeparator(char c) { return c == '+' || c == ',' || c == '|'; }

// Cuts the text at each separator and looks every name up in kScriptButtons; "a+p2:start" gives
// 0x100 | (0x8 << 12) = 0x8100, while "+a" or "a++b" hit an empty name and give 0.
uint32_t ParseButtonMask(const char *text) {
  if (!text) return 0;
  uint32_t mask = 0;
  const char *p = text;
  while (*p) {
    const char *end = p;
    while (*end && !IsButtonSeparator(*end)) end++;
    size_t len = (size_t)(end - p);
    // An empty name or an overlong one means the list is not what its author meant: press nothing.
    if (len == 0 || len >= 32) return 0;
    char name[32];
    memcpy(name, p, len);
    name[len] = 0;
    const char *button = name;
    int shift = 0;
    // Only a lowercase p1: or p2: prefix counts; p1: keeps shift 0, so it is the same as no
    // prefix.
    if (name[0] == 'p' && (name[1] == '1' || name[1] == '2') && name[2] == ':') {
      shift = name[1] == '2' ? 12 : 0;
      button = name + 3;
    }
    bool known = false;
    for (const ButtonName &b : kScriptButtons) {
      if (strcmp(button, b.name) == 0) {
        mask |= (uint32_t)b.bit << shift;
        known = true;
        break;
      }
    }
    // An unknown name is reported but only drops itself: "a+foo" still presses a.
    if (!known) fprintf(stderr, "script: unknown button '%s'\n", name);
    if (!*end) break;
    p = end + 1;  // a separator at the very end leaves an empty rest, which ends the loop
  }
  return mask;
}

static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every digit is checked before anything is allocated, so a refused text leaves nothing to free;
// at address 0x1FFFF, "AB" gives one byte while "ABCD" is refused because it would end past work
// RAM.
uint8_t *ParseHexBytes(uint32_t address, const char *hex, int32_t *count) {
  if (count) *count = 0;
  if (!hex) return nullptr;
  size_t digits = strlen(hex);
  if (digits == 0 || (digits & 1) != 0) return nullptr;
  size_t n = digits / 2;
  if (!WramSpanFits(address, (int64_t)n)) return nullptr;
  for (size_t i = 0; i < digits; i++)
    if (HexDigit(hex[i]) < 0) return nullptr;
  uint8_t *bytes = (uint8_t *)malloc(n);
  if (!bytes) return nullptr;
  for (size_t i = 0; i < n; i++) bytes[i] = (uint8_t)(HexDigit(hex[2 * i]) << 4 | HexDigit(hex[2 * i + 1]));
  if (count) *count = (int32_t)n;
  return bytes;
}

// A hexadecimal number with an optional 0x prefix, at most 32 bits.
static bool ParseHexNumber(const char *text, uint32_t *out) {
  if (!text || !*text) return false;
  // "0x" with nothing after it, or an empty text, is refused rather than read as zero.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  if (!*text) return false;
  uint64_t v = 0;
  for (const char *p = text; *p; p++) {
    int d = HexDigit(*p);
    if (d < 0) return false;
    v = v << 4 | (uint64_t)d;
    // Checked after each digit, so "100000000" fails at its ninth digit while leading zeros such
    // as "000000001" still pass.
    if (v > 0xFFFFFFFFull) return false;
  }
  *out = (uint32_t)v;
  return true;
}

// A decimal number that fits a signed 32-bit value.
static bool ParseDecimal(const char *text, int32_t *out) {
  if (!text || !*text) return false;
  errno = 0;
  char *end = nullptr;
  long long v = strtoll(text, &end, 10);
  // errno catches values beyond long long, *end catches trailing text such as "5x", and the range
  // test catches values that fit long long but not int32_t.
  if (errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
  *out = (int32_t)v;
  return true;
}

// A dump name becomes part of file paths: only a plain base name may pass.
static bool DumpNameAcceptable(const char *name) {
  if (!name || !*name) return false;
  // Refused anywhere in the name, so "a..b" fails too; together with the separator and colon
  // checks this keeps the name from leaving the dump directory.
  if (strstr(name, "..")) return false;
  for (const char *p = name; *p; p++) {
    unsigned char c = (unsigned char)*p;
    if (c == '/' || c == '\\' || c == ':' || c < 0x20) return false;
  }
  return true;
}

// Returns null when malloc fails; the caller decides whether that is fatal.
static char *DupString(const char *text) {
  size_t n = strlen(text) + 1;
  char *copy = (char *)malloc(n);
  if (copy) memcpy(copy, text, n);
  return copy;
}

// ---- the entry list ----

static ScriptEntry *NewEntry(int32_t *pendingWait) {
  if (g_script_count == g_script_capacity) {
    int32_t cap = g_script_capacity ? g_script_capacity * 2 : 64;
    ScriptEntry *grown = (ScriptEntry *)realloc(g_script_entries, (size_t)cap * sizeof(ScriptEntry));
    if (!grown) Die("realloc failure");
    g_script_entries = grown;
    g_script_capacity = cap;
  }
  ScriptEntry *e = &g_script_entries[g_script_count++];
  // Zeroing leaves count 0, bytes and name null for every kind that does not set them.
  memset(e, 0, sizeof(*e));
  // The waits read since the last entry belong to this one and are consumed here.
  e->wait = *pendingWait;
  *pendingWait = 0;
  return e;
}

// Capacity doubles from 8 like the entry list; a realloc failure ends the program through Die.
static void AddForcePoke(uint32_t address, const uint8_t *bytes, int32_t count) {
  if (g_script_force_poke_count == g_script_force_poke_cap) {
    int32_t cap = g_script_force_poke_cap ? g_script_force_poke_cap * 2 : 8;
    ScriptForcePoke *grown =
        (ScriptForcePoke *)realloc(g_script_force_pokes, (size_t)cap * sizeof(ScriptForcePoke));
    if (!grown) Die("realloc failure");
    g_script_force_pokes = grown;
    g_script_force_poke_cap = cap;
  }
  // The entry keeps its bytes; the list points at them (both live until the script is cleared).
  g_script_force_pokes[g_script_force_poke_count++] = {address, (uint8_t *)bytes, count};
}

// Frees each entry's bytes and name first; the force-poke list points into those bytes, so both
// lists are dropped together and every counter, flag and the pad mask start from zero.
void ScriptClear(void) {
  for (int32_t i = 0; i < g_script_count; i++) {
    free(g_script_entries[i].bytes);
    free(g_script_entries[i].name);
  }
  free(g_script_entries);
  free(g_script_force_pokes);
  g_script_entries = nullptr;
  g_script_force_pokes = nullptr;
  g_script_count = g_script_capacity = 0;
  g_script_force_poke_count = g_script_force_poke_cap = 0;
  g_script_index = 0;
  g_script_phase = 0;
  g_script_counter = 0;
  g_script_controllers = 0;
  g_script_quit = 0;
  g_script_failed = 0;
}

const ScriptEntry *ScriptEntries(int32_t *count) {
  if (count) *count = g_script_count;
  return g_script_entries;
}

// ---- loading ----

// Splits a line into blank-separated words; false when a word is longer than kScriptMaxWord (the
// word is not cut, since its tail would otherwise be read as the next argument).
static bool SplitWords(char *line, char **words, int maxWords, int *wordCount) {
  int n = 0;
  char *p = line;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    if (!*p) break;
    char *start = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') p++;
    if (p - start > kScriptMaxWord) return false;
    if (n < maxWords) words[n] = start;
    n++;
    // The blank after a word becomes its terminator; the last word already ends at the string's
    // end.
    if (*p) *p++ = 0;
  }
  *wordCount = n;
  return true;
}

// Sets both flags: the run stops after this tick and its exit code marks the failure.
static void FailRun(void) {
  g_script_failed = 1;
  g_script_quit = 1;
}

// One line; text is the line as read (for the messages), line the copy cut at the comment.
static void LoadLine(const char *text, char *line, int32_t *pendingWait) {
  enum { kMaxWords = 8 };
  char *w[kMaxWords] = {};
  int n = 0;
  if (!SplitWords(line, w, kMaxWords, &n)) {
    fprintf(stderr, "script: word longer than %d characters, line skipped: %s", kScriptMaxWord, text);
    return;
  }
  if (n == 0) return;
  const char *cmd = w[0];

  if (strcmp(cmd, "wait") == 0) {
    int32_t frames;
    if (n < 2 || !ParseDecimal(w[1], &frames) || frames < 0) {
      fprintf(stderr, "script: bad %s line: %s", cmd, text);
      return;
    }
    // Consecutive waits add up: "wait 10" then "wait 5" give the next entry a wait of 15, and a
    // sum beyond INT32_MAX is held at INT32_MAX.
    int64_t sum = (int64_t)*pendingWait + frames;
    *pendingWait = sum > INT32_MAX ? INT32_MAX : (int32_t)sum;
  } else if (strcmp(cmd, "press") == 0) {
    int32_t frames = 1;
    // The frame count is optional for press and defaults to one frame.
    if (n < 2 || (n >= 3 && !ParseDecimal(w[2], &frames))) {
      fprintf(stderr, "script: bad %s line: %s", cmd, text);
      return;
    }
    // A count below one would never run down to zero and hold the buttons for the rest of the run.
    if (frames < 1) frames = 1;
    uint32_t mask = ParseButtonMask(w[1]);
    ScriptEntry *e = NewEntry(pendingWait);
    e->flags = mask & kScriptPressMask;
    e->count = frames;
    // Records which pads the script drives: bits 0..11 are pad 1, bits 12..23 pad 2.
    if (mask & 0xFFFu) g_script_controllers |= 1;
    if (mask & 0xFFF000u) g_script_controllers |= 2;
  } else if (strcmp(cmd, "turbo") == 0) {
    bool on = n >= 2 && strcmp(w[1], "on") == 0;
    bool off = n >= 2 && strcmp(w[1], "off") == 0;
    if (!on && !off) {
      fprintf(stderr, "script: expected 'turbo on' or 'turbo off': %s", text);
      FailRun();
      return;
    }
    ScriptEntry *e = NewEntry(pendingWait);
    e->flags = kScriptHostAction | (on ? 1u : 0u);
    e->command = 0;
  } else if (strcmp(cmd, "renderer") == 0) {
    if (n < 2 || strcmp(w[1], "toggle") != 0) {
      fprintf(stderr, "script: expected 'renderer toggle': %s", text);
      FailRun();
      return;
    }
    ScriptEntry *e = NewEntry(pendingWait);
    e->flags = kScriptHostAction;
    e->command = kCmd_ToggleRenderer;
  } else if (strcmp(cmd, "loadstate") == 0) {
    int32_t slot = 0;
    if (n >= 2 && !ParseDecimal(w[1], &slot)) {
      fprintf(stderr, "script: bad %s line: %s", cmd, text);
      return;
    }
    ScriptEntry *e = NewEntry(pendingWait);
    // Only the low four bits of the slot are kept with the flag, so slot 17 loads slot 1.
    e->flags = kScriptLoadState | ((uint32_t)slot & 15u);
    e->count = 1;
  } else if (strcmp(cmd, "reset") == 0) {
    ScriptEntry *e = NewEntry(pendingWait);
    e->flags = kScriptReset;
    e->count = 1;
  } else if (strcmp(cmd, "poke") == 0 || strcmp(cmd, "pokefor") == 0 || strcmp(cmd, "forcepoke") == 0) {
    // "poke" has its terminator at index 4 and "forcepoke" an 'e', so only "pokefor" sees 'f'
    // there; only "forcepoke" starts with 'f'.
    bool pokefor = cmd[4] == 'f';
    bool force = cmd[0] == 'f';
    uint32_t address;
    int32_t frames = 1;
    if (n < 3 || !ParseHexNumber(w[1], &address) || (pokefor && (n < 4 || !ParseDecimal(w[3], &frames)))) {
      fprintf(stderr, "script: bad %s line: %s", cmd, text);
      return;
    }
    int32_t count = 0;
    uint8_t *bytes = ParseHexBytes(address, w[2], &count);
    if (!bytes) {
      fprintf(stderr, "script: bad %s bytes (an even count of hex digits that fit in work RAM): %s", cmd, text);
      return;
    }
    ScriptEntry *e = NewEntry(pendingWait);
    e->flags = force ? kScriptForcePoke : kScriptPoke;
    // poke and forcepoke last one frame; a pokefor count below one is raised to one.
    e->count = pokefor ? (frames < 1 ? 1 : frames) : 1;
    e->address = address;
    e->bytes = bytes;
    e->byte_count = count;
  } else if (strcmp(cmd, "until") == 0 || strcmp(cmd, "until16") == 0) {
    // "until" has its terminator at index 5, "until16" a '1'.
    uint8_t width = cmd[5] == '1' ? 2 : 1;
    uint32_t address = 0, value = 0;
    int32_t timeout = kScriptDefaultTimeout;
    // The address must leave room for the whole compared width, and a fifth word, when present,
    // replaces the default timeout.
    bool ok = n >= 4 && ParseHexNumber(w[1], &address) && ParseHexNumber(w[3], &value) && value <= 0xFFFF &&
              (uint64_t)address + width <= kWramSize &&
              (strcmp(w[2], "==") == 0 || strcmp(w[2], "!=") == 0) && (n < 5 || ParseDecimal(w[4], &timeout));
    if (!ok) {
      fprintf(stderr, "script: bad %s line: %s", cmd, text);
      return;
    }
    ScriptEntry *e = NewEntry(pendingWait);
    e->flags = kScriptUntil;
    e->address = address;
    e->width = width;
    e->negate = w[2][0] == '!';
    e->value = (uint16_t)value;
    e->timeout = timeout;
  } else if (strcmp(cmd, "dump") == 0) {
    if (n < 2) {
      fprintf(stderr, "script: bad %s line: %s", cmd, text);
      return;
    }
    if (!DumpNameAcceptable(w[1])) {
      fprintf(stderr, "script: bad dump name '%s' (a plain file name is required)\n", w[1]);
      return;
    }
    char *name = DupString(w[1]);
    if (!name) Die("memory allocation failed");
    ScriptEntry *e = NewEntry(pendingWait);
    e->flags = kScriptDump;
    e->name = name;
  } else if (strcmp(cmd, "quit") == 0) {
    ScriptEntry *e = NewEntry(pendingWait);
    e->flags = kScriptQuit;
  } else {
    fprintf(stderr, "script: unknown command '%s'\n", cmd);
  }
}

bool LoadScript(const char *path) {
  FILE *f = fopen(path, "r");
  if (!f) {
    fprintf(stderr, "script: cannot open '%s'\n", path);
    return false;
  }
  int32_t pendingWait = 0;
  int lineNo = 0;
  // Room for kScriptMaxLine characters plus CR, LF and the terminator, so a line that fits always
  // arrives whole with its newline in one fgets.
  char text[kScriptMaxLine + 3];  // the line, CR, LF and the terminator
  while (fgets(text, sizeof(text), f)) {
    lineNo++;
    size_t len = strlen(text);
    // A last line without a newline still counts as complete once the file has ended.
    bool complete = (len > 0 && text[len - 1] == '\n') || feof(f);
    size_t content = len;
    if (content > 0 && text[content - 1] == '\n') content--;
    if (content > 0 && text[content - 1] == '\r') content--;
    // The rest of an over-long line is read and thrown away up to its newline, so the next fgets
    // starts on a fresh line.
    if (!complete || content > (size_t)kScriptMaxLine) {
      // The line does not fit: drop all of it, since its tail would otherwise run as a command.
      int c;
      while (!complete && (c = fgetc(f)) != EOF) complete = c == '\n';
      fprintf(stderr, "script: line %d is longer than %d characters, skipped\n", lineNo, kScriptMaxLine);
      continue;
    }
    // Only a line that begins with a NUL byte reads as empty here.
    if (len == 0) continue;
    char line[kScriptMaxLine + 3];
    memcpy(line, text, len + 1);
    // Everything from the first '#' on is a comment; text keeps it for the messages.
    char *hash = strchr(line, '#');
    if (hash) *hash = 0;
    LoadLine(text, line, &pendingWait);
  }
  fclose(f);
  // A wait at the end of the file has no entry to delay and is dropped.
  if (g_script_count > 0) {
    // Arms the player: the first entry starts in its waiting phase with its own wait as the
    // counter.
    g_script_index = 0;
    g_script_phase = 1;
    g_script_counter = g_script_entries[0].wait;
    fprintf(stderr, "script: loaded %d entries from '%s'\n", g_script_count, path);
  }
  return true;
}

// ---- playing ----

void ScriptApplyForcedWrites(void) {
  // Runs every recorded write again, so the game cannot keep other values at those addresses
  // between frames; the span is checked again before each copy.
  for (int32_t i = 0; i < g_script_force_poke_count; i++) {
    const ScriptForcePoke &p = g_script_force_pokes[i];
    if (!p.bytes || !WramSpanFits(p.address, p.count)) continue;
    memcpy(&g_ram[p.address], p.bytes, (size_t)p.count);
  }
}

// Past the last entry nothing is armed, and TickScript returns at its index check from then on.
static void Advance(void) {
  g_script_index++;
  if (g_script_index < g_script_count) {
    g_script_phase = 1;
    g_script_counter = g_script_entries[g_script_index].wait;
  }
}

// Calls the game's hook when one is set, then sets g_reset_clock; loadstate and reset both use it
// after changing machine state.
static void AfterStateChange(void) {
  if (g_game && g_game->after_state_change) g_game->after_state_change();
  g_reset_clock = 1;
}

// Pad bits for host commands 1..12; commands 13..24 reuse the same table shifted up by 12 for pad
// 2.
static const uint32_t kScriptControlBits[12] = {0x10, 0x20, 0x40, 0x80, 0x04, 0x08, 0x100, 0x01, 0x200, 0x02, 0x400, 0x800};

static char s_dump_dir[4096];
static bool s_dump_dir_resolved;

void ScriptResolveDumpDir(void) {
  s_dump_dir_resolved = false;
  const char *dir = getenv("KESTRIX_DUMP_DIR");
  // Unset or empty stays as it is (the working directory of the moment of the dump).
  if (!dir || !*dir) return;
  s_dump_dir_resolved = platform_absolute_path(dir, s_dump_dir, sizeof(s_dump_dir));
}

static void RunDump(const ScriptEntry *e) {
  // A directory that could not be resolved at start-up falls back to the variable as it reads now;
  // with neither, an empty directory is passed.
  const char *dir = s_dump_dir_resolved ? s_dump_dir : getenv("KESTRIX_DUMP_DIR");
  bool wide = g_game && g_game->widescreen_capable;
  // The widescreen pitch follows g_snes_width; otherwise the pitch is a fixed 1024 bytes.
  int32_t pitch = wide ? g_snes_width * 4 : 1024;
  int rc = snes_state_dump(dir ? dir : "", e->name, g_my_pixels, pitch, g_ws_extra, g_snes_height,
                           snes_frame_counter);
  // A nonzero result from snes_state_dump is reported as partial without failing the run.
  fprintf(stderr, "script f=%u dump %s %s\n", snes_frame_counter, e->name, rc == 0 ? "ok" : "partial");
}

// Each call is one guest frame: forced writes first, then a loop that spends waits, runs every
// instant entry it reaches in this same frame and stops at the first timed entry or unfinished
// wait.
uint32_t TickScript(void) {
  ScriptApplyForcedWrites();
  uint32_t input = 0;
  for (;;) {
    if (g_script_index >= g_script_count) return input;
    ScriptEntry *e = &g_script_entries[g_script_index];
    if (g_script_phase == 1) {
      if (g_script_counter > 0) {
        g_script_counter--;
        return input;
      }
      g_script_phase = 0;
      g_script_counter = e->count;
    }

    // Timed kinds use the top four bits and presses stay below bit 24, so only until, dump, host
    // action and quit land in this branch.
    if ((e->flags & 0xF0000000u) == 0 && (e->flags & kScriptInstantMask) != 0) {
      switch (e->flags & kScriptInstantMask) {
        case kScriptUntil: {
          uint16_t v = g_ram[e->address];
          if (e->width == 2) v = (uint16_t)(v | g_ram[e->address + 1] << 8);
          // Holds when v equals the value, or when it differs for a "!=" line; the comparison
          // reads one byte, or two little-endian bytes for until16.
          bool holds = (v == e->value) != (e->negate != 0);
          if (!holds) {
            e->elapsed++;
            // elapsed counts only failing frames, so with timeout 3 the fourth failing frame fails
            // the run; a negative timeout fails at the first one.
            if (e->elapsed > e->timeout) {
              fprintf(stderr, "script f=%u until %05X timed out after %d frames\n", snes_frame_counter, e->address,
                      e->timeout);
              FailRun();
            }
            return input;
          }
          fprintf(stderr, "script f=%u until %05X ok after %d frames\n", snes_frame_counter, e->address, e->elapsed);
          break;
        }
        case kScriptDump:
          RunDump(e);
          break;
        case kScriptHostAction:
          if (e->command == 0) {
            g_turbo = (uint8_t)(e->flags & 1u);
            fprintf(stderr, "script f=%u turbo %s\n", snes_frame_counter, g_turbo ? "on" : "off");
          } else {
            if (e->command >= 1 && e->command <= 24)
              input |= kScriptControlBits[(e->command - 1) % 12] << (e->command > 12 ? 12 : 0);
            else
              HandleCommand((uint32_t)e->command, true);
            fprintf(stderr, "script f=%u renderer=%s\n", snes_frame_counter,
                    (g_ppu_render_flags & 1u) ? "new" : "reference");
          }
          break;
        case kScriptQuit:
          fprintf(stderr, "script f=%u quit\n", snes_frame_counter);
          // Advances first so the quit entry is not run again, then stops without running later
          // instants in this frame.
          g_script_quit = 1;
          Advance();
          return input;
        default:
          break;
      }
      Advance();
      // A timed-out until does not reach this line, but an until that holds lets the loop continue
      // to the next entry in the same frame.
      if (g_script_quit) return input;
      continue;
    }

    // Timed kinds: one frame without script action follows each of them.
    if (g_script_counter == 0) {
      Advance();
      return input;
    }
    g_script_counter--;
    if (e->flags & kScriptLoadState) {
      // Calls save_load with 2 and the slot from the low four bits.
      InputMachine()->save_load(2, (int)(e->flags & 15u));
      AfterStateChange();
    } else if (e->flags & kScriptPoke) {
      if (e->bytes && WramSpanFits(e->address, e->byte_count))
        memcpy(&g_ram[e->address], e->bytes, (size_t)e->byte_count);
    } else if (e->flags & kScriptForcePoke) {
      // A forcepoke entry lasts one frame, so each one records its write once; the write then
      // repeats every frame through ScriptApplyForcedWrites.
      AddForcePoke(e->address, e->bytes, e->byte_count);
    } else if (e->flags & kScriptReset) {
      host_report_breadcrumb("console reset");
      InputMachine()->reset(kRtlResetKeepSram);
      AfterStateChange();
    } else {
      // Anything left is a press: its bits are the buttons of both pads for this frame.
      return input | (e->flags & kScriptPressMask);
    }
    return input;
  }
}
