// features/snes_runahead.cpp: run-ahead on the machine model's rollback points.
#include "features/snes_runahead.h"

#include <cstdio>
#include <cstdlib>

#include "machine/apu_timeline.h"
#include "machine/common_rtl.h"
#include "machine/machine_hooks.h"
#include "machine/rtl_game_info.h"
#include "machine/snapshot.h"
#include "machine/snes.h"

// Wraps one real frame in speculative ones. snes_runahead_run_frame runs the real frame and saves
// a rollback point into a buffer that only grows. It then runs s_frames frames with the same
// input, hiding all but the last, has the host capture that last frame, rewinds the audio producer
// and loads the rollback point. A capture callback must be registered first; without one the call
// turns run-ahead off and returns 0. s_unrewindable counts consecutive frames whose rollback_bound
// reports 0, and s_warned limits the buffer messages to one.
constexpr int kMaxFrames = 4;
// Frames in a row on which the title cannot rewind before run-ahead gives up (two seconds).
constexpr int kUnrewindableLimit = 120;

static int s_frames;
static void (*s_capture)(void *, int);
static void *s_capture_ctx;
static uint8_t *s_blob;
static size_t s_cap;
static int s_unrewindable;
static int s_warned;

void snes_runahead_set_frames(int frames) {
  // Clamps the request, e.g. 7 becomes 4 and -2 becomes 0; nothing is logged when the clamped
  // value is unchanged.
  int clamped = frames < 0 ? 0 : frames > kMaxFrames ? kMaxFrames : frames;
  if (clamped == s_frames) return;
  s_frames = clamped;
  fprintf(stderr, "[runahead] %d frame(s)%s\n", clamped, frames <= 0 ? " (off)" : "");
}

void snes_runahead_configure(void) {
  const char *v = getenv("KESTRIX_RUNAHEAD");
  // An unset or empty variable leaves the current setting; text that is no number gives atoi 0,
  // which turns run-ahead off.
  if (!v || !v[0]) return;
  snes_runahead_set_frames(atoi(v));
}

int snes_runahead_frames(void) { return s_frames; }

void snes_runahead_set_capture(void (*capture)(void *, int), void *context) {
  s_capture = capture;
  s_capture_ctx = context;
}

bool snes_runahead_active(void) { return s_frames > 0 && g_snes; }

static void Capture(int phase) {
  if (s_capture) s_capture(s_capture_ctx, phase);
}

int snes_runahead_run_frame(uint32_t input) {
  if (s_frames <= 0 || !g_snes) return 0;
  if (!s_capture) {
    if (!s_warned) {
      s_warned = 1;
      fprintf(stderr, "[runahead] host provided no frame capture; disabling run-ahead\n");
    }
    s_frames = 0;
    return 0;
  }
  // The real frame always runs first, so every later early return has still advanced the machine
  // by exactly one frame.
  RtlRunFrame(input);

  const RtlGameInfo *info = g_rtl_game_info;
  if (info && info->rollback_bound) {
    if (info->rollback_bound() == 0) {
      // 120 frames in a row: any rewindable frame resets the counter at the next step, and
      // reaching the limit turns run-ahead off for later frames.
      if (++s_unrewindable >= kUnrewindableLimit) {
        fprintf(stderr, "[runahead] this build cannot rewind the game's execution position; disabling run-ahead\n");
        s_frames = 0;
      }
      // The real frame is presented as it is: drawn at phase 0, captured at phase 1.
      Capture(0);
      Capture(1);
      return 1;
    }
  }
  s_unrewindable = 0;

  uint64_t bound = RtlRollbackSnapshotBound();
  // A bound of 0, or one that size_t cannot hold, cannot be allocated, so the real frame is
  // presented unmodified.
  if (bound == 0 || bound > SIZE_MAX) {
    if (!s_warned) {
      s_warned = 1;
      fprintf(stderr, "[runahead] no snapshot buffer; running normally\n");
    }
    Capture(0);
    Capture(1);
    return 1;
  }
  // The buffer only grows; if realloc fails, the old buffer stays owned in s_blob.
  if (!s_blob || s_cap < bound) {
    uint8_t *grown = (uint8_t *)realloc(s_blob, (size_t)bound);
    if (!grown) {
      if (!s_warned) {
        s_warned = 1;
        fprintf(stderr, "[runahead] no snapshot buffer; running normally\n");
      }
      Capture(0);
      Capture(1);
      return 1;
    }
    s_blob = grown;
    s_cap = (size_t)bound;
    fprintf(stderr, "[runahead] snapshot buffer is %zu bytes\n", s_cap);
  }

  // Phase 0 comes before the save, as the capture contract requires.
  Capture(0);
  size_t length = RtlRollbackSaveToMemory(s_blob, s_cap);
  // Without a rollback point nothing speculative may run, so the real frame is presented.
  if (length == 0) {
    Capture(1);
    return 1;
  }

  // These values are kept aside and restored after the load, so the speculative frames leave them
  // as the real frame had them.
  uint8_t hidden = g_snes->frameHidden;
  uint32_t frameCounter = snes_frame_counter;
  uint32_t cursor = RtlAudioProducerCursor();
  RtlSetSpeculativeFrame(true);
  for (int i = 1; i <= s_frames; i++) {
    // Only the last speculative frame is drawn: with 3 frames, frames 1 and 2 are hidden.
    g_snes->frameHidden = i < s_frames;
    RtlRunFrame(input);
  }
  int ran = s_frames;
  g_snes->frameHidden = hidden;
  Capture(1);
  // Discards the sound produced by the speculative frames before the machine is restored.
  RtlAudioRewindProducer(cursor);
  // If the load fails, the machine stays ahead by the speculative frames, and only run-ahead is
  // turned off; the call still returns 1.
  if (!RtlRollbackLoadFromMemory(s_blob, length)) {
    fprintf(stderr, "[runahead] rollback load FAILED; disabling run-ahead (the guest has advanced %d extra frame(s))\n",
            ran);
    s_frames = 0;
  }
  snes_frame_counter = frameCounter;
  g_snes->frameHidden = hidden;
  RtlSetSpeculativeFrame(false);
  return 1;
}

void snes_runahead_shutdown(void) {
  free(s_blob);
  s_blob = nullptr;
  s_cap = 0;
}

// Lets the machine's APU pacing ask whether run-ahead is on.
void snes_runahead_install_machine_hooks(void) { g_machine_hooks.runahead_active = snes_runahead_active; }
