// host/brv_config.h: the host's configuration record, the reader of "config.ini" (and of
// "config.local.ini" and included files over it), the key map and the gamepad map, and the writer
// that merges changed settings back into the file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/util.h"

struct HostConfig {
  int32_t window_size_width;   // 0 with height 0: Auto
  int32_t window_size_height;
  bool new_renderer;
  bool ignore_aspect_ratio;
  uint8_t display_aspect;      // 0 4:3, 1 8:7, 2 1:1
  uint8_t fullscreen;          // 0 windowed, 1 desktop fullscreen, 2 with a mode change
  uint8_t window_scale;
  bool enable_audio;
  bool linear_filtering;
  bool mode7_enabled;
  int32_t mode7_scale;         // 1..64
  uint8_t output_method;       // 0 SDL renderer, 1 SDL software renderer, 2 OpenGL
  uint16_t audio_freq;
  uint8_t audio_channels;
  uint16_t audio_samples;
  bool autosave;
  bool no_sprite_limits;
  bool widescreen;
  bool display_perf_in_title;
  bool disable_frame_delay;
  bool skip_launcher;
  bool expose_coverage_mod;
  int32_t coverage_capture;    // -1 not set, 0 off, 1 on
  char player_name[64];
  char rewind_gesture[64];
  char launcher_gesture[64];
  bool frame_blend;
  uint8_t vsync;               // 0 off, 1 on, 2 adaptive
  bool rewind_enabled;
  int32_t rewind_depth;
  int32_t rewind_interval;
  int32_t run_ahead;
  char renderer[32];
  int32_t volume;              // 0..100
  bool enable_reference_oracle;
  char *memory;                // text of the file read last; string values point into it
  const char *shader;          // null when empty
  uint8_t enable_gamepad[8];
  int32_t player_source[8];    // 1: the seat reads the keyboard through "keybinds.ini"
  int32_t gamepad_deadzone;    // on the 0..32767 axis scale
  uint8_t keyboard_pad_flags;  // bit 0: a key bound to pad 1 Up, bit 1: to pad 2 Up
};

extern HostConfig g_config;

// Command ids of the bindable actions.
enum {
  kCmd_Null = 0,
  kCmd_Controls = 1,        // pad 1: 12 controls
  kCmd_ControlsP2 = 13,     // pad 2: 12 controls
  kCmd_Load = 25,           // slots 1..20
  kCmd_Save = 45,           // slots 1..20
  kCmd_Fullscreen = 65,
  kCmd_Reset = 66,
  kCmd_Pause = 67,
  kCmd_PauseDimmed = 68,
  kCmd_Turbo = 69,
  kCmd_WindowBigger = 70,
  kCmd_WindowSmaller = 71,
  kCmd_DisplayPerf = 72,
  kCmd_ToggleRenderer = 73,
  kCmd_ToggleWidescreen = 74,
  kCmd_VolumeUp = 75,
  kCmd_VolumeDown = 76,
  kCmd_SaveStateMenu = 77,
  kCmd_Rewind = 78,
  kCmd_Screenshot = 79,
  kCmd_OpenLauncher = 80,
  kCmd_ControlsP3 = 81,     // pads 3..8: 12 controls each, up to 152
  kCmd_ToggleVSync = 153,
  kCmd_ToggleFrameBlend = 154,
  kCmd_ToggleRunAhead = 155,
  kCmd_Count = 156,
};

// Key code flags: the low nine bits are those of the SDL keycode.
enum : uint16_t {
  kKeyCode_Scancode = 1 << 9,  // the SDL keycode carries the scancode flag
  kKeyCode_Alt = 1 << 10,
  kKeyCode_Shift = 1 << 11,
  kKeyCode_Ctrl = 1 << 12,
};

struct KeyNameId {
  const char *name;
  uint16_t first;
  uint16_t count;
};
extern const KeyNameId kKeyNameId[30];

struct KeyMapEntry {
  uint16_t key;
  uint16_t cmd;
  uint16_t next;  // 1-based index of the next entry of the chain, 0 ends
};
struct JoyMapEntry {
  uint32_t held;  // bit b: gamepad button b must be held
  uint16_t cmd;
  uint16_t next;
};

extern const char *const kGamepadKeyNames[19];
extern const uint8_t kGamepadKeyIds[19];
extern const uint8_t kDefaultGamepadCmds[12];
extern const uint16_t kDefaultKbdControls[kCmd_Count];

// The built-in default configuration text and its variant with the save-state browser's keys.
extern const char kDefaultConfigIniContent[];
// Writes the default text (or, with state-menu key defaults, its variant) into buf; returns the
// length, or 0 when it does not fit.
size_t ConfigDefaultText(bool stateMenuKeyDefaults, char *buf, size_t capacity);

// Reading.
void ParseConfigFile(const char *path);
// Reads a file over what an earlier ParseConfigFile left: only the settings it names change and its
// bindings add to the earlier ones ("config.local.ini").
void ParseConfigOverlayFile(const char *path);
bool ParseOneConfigFile(const char *path, int depth);
bool HandleIniConfig(int section, const char *key, char *value);
// The section a header line opens, by the reader's rule (the line as the reader sees it: comment
// cut, blanks trimmed): a number of HandleIniConfig, or -1 for a header that names no known section.
int ConfigSectionOfHeader(const char *line);
void ReloadSection(const char *path, const char *sectionHeader, int section, bool gamepad);
void ConfigReloadKeyMap(const char *path);
void ConfigReloadGamepadMap(const char *path);

void ConfigSetPadSeats(int n);
int ConfigPadSeats();
void ConfigUseStateMenuDefaults();
void ConfigUseInGameLauncherDefaults();
void ConfigEnableRewindKeys();
bool ConfigRewindKeysEnabled();
bool ConfigKeyMapMigrated();
bool ConfigDeadzoneMigrated();
bool ConfigHasPlayerSource(int seat);

// The record as the main file (with the defaults) left it and as every read together left it;
// false unless "config.local.ini" (ParseConfigOverlayFile) was read over the main file.
bool ConfigOverlaySnapshots(const HostConfig **mainFile, const HostConfig **loaded);
// A configuration file holds a NUL byte at offset: only the text before it was read, and the file
// is never rewritten. Says so on standard error once per path; true when this call said it.
bool ConfigReportPartialRead(const char *path, size_t offset);

// Puts the record, both maps and every module flag back to their state at process start (the text
// buffers of earlier reads are released).
void ConfigResetAll();

bool KeyMapHash_Add(uint16_t key, uint16_t cmd);
int FindCmdForSdlKey(uint32_t keycode, uint16_t modifiers);
int FindCmdForGamepadButton(int chain, uint32_t held);

// Read access to the maps for tools and tests.
const KeyMapEntry *ConfigKeyMapEntries(int *count);
const JoyMapEntry *ConfigJoyMapEntries(int *count);
const uint16_t *ConfigJoyMapFirst();  // 136 chain heads, seat * 17 + button

// Display aspect names written for each value and accepted spellings (three per value).
extern const char *const kDisplayAspectNames[3];
extern const char *const kDisplayAspectAliases[3][3];

// Writing: merges the settings into the file at path (null: "config.ini"). False, after a warning,
// when the existing file could not be read whole (unreadable, or holding a NUL byte) or the new
// text could not be stored; the file is then left as it was. Settings that "config.local.ini" gave
// and that did not change since are written as the main file has them.
bool WriteConfigFile(const char *path);
// The merge itself: the new file text from the old one (null when there is none).
void ConfigMergeText(const char *oldText, size_t oldLength, ByteArray *out);
