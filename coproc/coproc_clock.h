// coproc/coproc_clock.h: how a coprocessor's time follows the master clock. The master clock never
// goes back to 0 and keeps running across a chip's reset, and a loaded snapshot may leave a chip's
// time far from it. So a chip takes the master clock as its own on the first sync after a reset, and
// one sync never catches up more than a frame: a late reset or a load cannot ask for hours of work.
#pragma once

#include <stdint.h>

#include "machine/state_stream.h"

// One frame of master clocks (262 lines of 1364): the longest span one sync catches up.
constexpr uint64_t kCoprocMaxCatchUp = 262 * 1364;

// A reset leaves the chip's time to be set by the next sync.
inline void coproc_clock_reset(uint8_t *anchorPending) {
  *anchorPending = 1;
}

// A state carries the pending re-anchor as one byte: 1 when it was saved between a reset and the
// chip's first sync after it, 0 otherwise (and in states from before the byte was kept). Any other
// value was not saved by a chip.
inline bool coproc_clock_anchor_valid(uint8_t saved) {
  return saved <= 1;
}

// Takes a loaded state's byte: with 0 the loaded time is kept and the next sync bounds how far it
// may lag; with 1 the next sync takes the master clock, as it would have in the machine that saved.
inline void coproc_clock_loaded(uint8_t *anchorPending, uint8_t saved) {
  *anchorPending = saved;
}

// For a chip that keeps the master clock of its last sync in *lastTime: moves it to `now` and puts the
// master clocks to catch up in *gap, at most a frame (which also keeps gap * a chip's Hz below 2^64).
// False, with *gap 0, when the time was set anew: the first sync after a reset, or `now` behind it.
inline bool coproc_clock_elapsed(uint64_t *lastTime, uint8_t *anchorPending, uint64_t now, uint64_t *gap) {
  uint64_t last = *lastTime;
  *lastTime = now;
  *gap = 0;
  if (*anchorPending) {
    *anchorPending = 0;
    return false;
  }
  if (now < last)
    return false;
  *gap = now - last > kCoprocMaxCatchUp ? kCoprocMaxCatchUp : now - last;
  return true;
}

// For a chip that runs its own clock in *clock (it may stand past the master clock by an
// instruction): the first sync after a reset sets it to `now`; one more than a frame away from `now`,
// either way, is moved to a frame behind it.
inline void coproc_clock_bound(uint64_t *clock, uint8_t *anchorPending, uint64_t now) {
  if (*anchorPending) {
    *anchorPending = 0;
    *clock = now;
  }
  if (*clock + kCoprocMaxCatchUp < now || *clock > now + kCoprocMaxCatchUp)
    *clock = now > kCoprocMaxCatchUp ? now - kCoprocMaxCatchUp : 0;
}

// A chip's last-sync time as a state record of its own: 8 bytes, taken only from a load that
// brought them (a save and a check leave the chip as it is).
inline void coproc_clock_saveload(uint64_t *lastTime, StateStream *ss) {
  uint64_t time = *lastTime;
  state_stream_transfer(ss, &time, 8);
  if (state_stream_loaded(ss))
    *lastTime = time;
}
