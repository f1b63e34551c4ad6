// host/input_script.h: input scripts (--script): a text file of button presses, waits, work-RAM
// writes, conditions on work RAM, state loads, resets, state dumps and host actions, played back
// one guest frame at a time so that runs can be automated and judged by the exit code.
#pragma once
#include <cstdint>

// One executable line of a script.
struct ScriptEntry {
  uint32_t flags;    // the kind (kScript* below) or, for a press, the frame-input buttons
  int32_t count;     // frames the entry lasts (0 for the instant kinds)
  int32_t wait;      // frames to wait before it starts
  uint32_t address;  // work-RAM offset (poke, forcepoke, until)
  uint8_t *bytes;    // bytes to write (poke, forcepoke), owned by the entry
  int32_t byte_count;
  uint8_t width;     // until: 1 byte, until16: 2 bytes
  uint8_t negate;    // until with "!="
  uint16_t value;    // until: the value compared with
  int32_t timeout;   // until: frames it may wait
  int32_t elapsed;   // until: frames waited so far
  char *name;        // dump: the base name, owned by the entry
  int32_t command;   // host action: the command id, 0 for turbo
};

enum : uint32_t {
  kScriptPressMask = 0x00FFFFFFu,
  kScriptHostAction = 0x01000000u,  // bit 0: turbo on
  kScriptQuit = 0x02000000u,
  kScriptDump = 0x04000000u,
  kScriptUntil = 0x08000000u,
  kScriptInstantMask = 0x0F000000u,  // run in the frame they are reached
  kScriptReset = 0x10000000u,
  kScriptForcePoke = 0x20000000u,
  kScriptPoke = 0x40000000u,
  kScriptLoadState = 0x80000000u,    // slot in bits 0..3
};

// Longest line the reader takes; a longer line is refused whole rather than run in pieces.
constexpr int kScriptMaxLine = 255;
// Longest word of a line.
constexpr int kScriptMaxWord = 63;
// Frames an until waits unless its line says otherwise.
constexpr int32_t kScriptDefaultTimeout = 36000;

extern uint8_t g_script_quit;         // the run ends after this frame's tick
extern uint8_t g_script_failed;       // the run ends with exit code 3
extern uint32_t g_script_controllers; // bit 0: a press touches pad 1, bit 1: pad 2

// Reads the file into the entry list and arms the player. False when the file cannot be opened
// (the run goes on without a script). A bad turbo or renderer line still loads the rest but fails
// the run at its first frame.
bool LoadScript(const char *path);
// One frame of the script: the frame-input buttons it presses in this frame (0 when none).
uint32_t TickScript(void);
// Writes every recorded force-poke into work RAM (after each frame, and at the start of each tick).
void ScriptApplyForcedWrites(void);
// Takes KESTRIX_DUMP_DIR, made absolute against the working directory of this moment, as the
// directory of the script's dumps. The host calls it at start-up, before it changes its working
// directory; until then (and when the path cannot be made absolute) the variable is read as it is.
void ScriptResolveDumpDir(void);
// Forgets the script and every force-poke; the player is idle again.
void ScriptClear(void);

// The button word of a list such as "a+b" or "p2:start|select" (0 for an empty or broken list).
uint32_t ParseButtonMask(const char *text);
// The bytes of an even-length hex string that fit in work RAM from address; a heap buffer the
// caller frees, or null (with *count 0) when the text or the span is refused.
uint8_t *ParseHexBytes(uint32_t address, const char *hex, int32_t *count);

// Read access for tests and tools.
const ScriptEntry *ScriptEntries(int32_t *count);
