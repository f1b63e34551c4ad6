// coproc/superfx_enhancement.cpp: what hooks into the GSU core for a host: PC hooks with a
// redirect, register and RAM access, replays of a job from a snapshot, and the two enhancement
// modes (1: the widescreen re-render of a triggered job into an 800-pixel-wide buffer pair,
// 2: the presentation replay of a triggered job on a companion record). All stay off unless a host
// switches them on.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "coproc/superfx.h"
#include "coproc/superfx_internal.h"

namespace {

// The replays: a record made from a copied core that owns nothing but, for a while, hooks.
void detachHooks(SuperFx *g) {
  // Only the hook array is released. The copied core inside a replay record points at RAM that the
  // caller owns, so that RAM is not freed here.
  free(g->hooks);
  g->hooks = nullptr;
  g->hookCount = g->hookCapacity = 0;
}

// Runs while GO is set; false when the guard ends the run.
bool runToStop(SuperFx *g) {
  // Each pass runs one runOne step while GO is set. The guard caps the number of passes so that a
  // job that never clears GO cannot hang the caller. The check after the loop covers a job whose
  // last allowed step cleared GO.
  for (uint32_t i = 0; i < kSuperFxReplayGuard; i++) {
    if (!(R(g).sfr & kGsuGo))
      return true;
    runOne(g);
  }
  return !(R(g).sfr & kGsuGo);
}

// ---- widescreen re-render ----

uint8_t pixelFromRam(const uint8_t *ram, uint32_t ramSize, uint32_t ramMask, const SuperFxRegs &r, uint8_t x,
                     uint8_t y) {
  // This reads a finished pixel straight from a RAM image, with no bus access, clock steps or
  // pixel cache. That lets the replay sample its private work copy. Each plane byte contributes
  // one bit of the value.
  uint32_t base = pixelRowAddress(r.scbr, r.scmr, r.por, x, y);
  int planes = bitsPerPixel(r);
  uint8_t v = 0;
  for (int i = 0; i < planes; i++) {
    uint32_t a = base + planeOffset(i);
    uint8_t bank = (a >> 16) & 0xFF;
    // A plane whose address falls outside banks $70-$71, or any plane when there is no RAM, adds a
    // 0 bit instead of being read.
    if ((bank != 0x70 && bank != 0x71) || !ramSize)
      continue;
    uint8_t plane = ram[(a & 0x1FFFF) & ramMask];
    // Bit 7 of a plane byte is the leftmost pixel. For example, x = 10 gives x & 7 = 2, so bit 5
    // is taken, and plane i supplies bit i of the value.
    v |= ((plane >> (7 - (x & 7))) & 1) << i;
  }
  return v;
}

// All six buffers are attempted. On a partial failure this returns false with the successful ones
// still set, and the caller then runs freeWidescreen to release them. A core without RAM still
// gets a one-byte snapshot, so that pointer is non-null.
bool allocWidescreen(SuperFx *g) {
  const size_t n = (size_t)kSuperFxWideMaxWidth * kSuperFxWideMaxHeight;
  g->wsColour = (uint8_t *)calloc(1, n);
  g->wsCoverage = (uint8_t *)calloc(1, n);
  g->wsPresentedColour = (uint8_t *)calloc(1, n);
  g->wsPresentedCoverage = (uint8_t *)calloc(1, n);
  g->wsSnapshot = (SuperFxCore *)calloc(1, sizeof(SuperFxCore));
  g->wsRamSnapshot = (uint8_t *)calloc(1, g->c.ramSize ? g->c.ramSize : 1);
  if (g->wsColour && g->wsCoverage && g->wsPresentedColour && g->wsPresentedCoverage && g->wsSnapshot &&
      g->wsRamSnapshot)
    return true;
  return false;
}

}  // namespace

// The copy gets the given RAM, and its mode, widescreen flags and pending redirect are cleared.
// Because plot and rpix only take the widescreen path when wsPlot is set and mode == 1, the copy
// runs as a plain GSU.
void prepareReplayCore(SuperFxCore &core, uint8_t *ram) {
  core.ram = ram;
  core.mode = 0;
  core.wsPlot = 0;
  core.wsArmed = 0;
  core.wsRenderRequested = 0;
  core.redirect = 0;
}

void runCompanion(SuperFx *g) {
  SuperFxCompanion *cp = g->companion;
  // pending is cleared before the run, so a trigger seen during the callback can mark a new one.
  cp->pending = 0;
  bool stopped = runToStop(&cp->rec);
  // finish gets the record only when the job stopped within the guard; otherwise it gets nullptr.
  if (cp->finish)
    cp->finish(cp->user, stopped ? &cp->rec : nullptr);
}

// This mirrors plot's colour choice but writes one byte per pixel into the host-facing buffers of
// width wsWidth, bypassing the pixel cache and RAM.
void widescreenPlot(SuperFx *g, uint8_t x, uint8_t y) {
  SuperFxCore &c = g->c;
  const SuperFxRegs &r = c.reg;
  int bpp = bitsPerPixel(r);
  if (transparent(r, bpp))
    return;
  if (x >= c.wsWidth || y >= c.wsHeight || !c.wsColourTarget)
    return;
  uint8_t colour = r.colr;
  // The dither phase uses x ^ wsMargin, whose low bit equals that of x - wsMargin. For example,
  // with margin 3 and x = 5 the phase is that of column 2, which lines up with what plot would
  // draw in the unwidened picture.
  if ((r.por & 0x02) && bpp != 8)
    colour = ((x ^ y ^ c.wsMargin) & 1) ? (r.colr >> 4) : (r.colr & 0x0F);
  uint32_t i = (uint32_t)c.wsWidth * y + x;
  c.wsColourTarget[i] = colour;
  // Coverage is 1 only for a non-zero colour. A colour 0 that still gets plotted (POR bit 0 set)
  // is recorded as uncovered.
  if (c.wsCoverageTarget)
    c.wsCoverageTarget[i] = colour != 0;
}

// RPIX during the widescreen replay reads back the colour buffer; out-of-range pixels read 0.
uint8_t widescreenRead(SuperFx *g, uint8_t x, uint8_t y) {
  SuperFxCore &c = g->c;
  if (x < c.wsWidth && y < c.wsHeight && c.wsColourTarget)
    return c.wsColourTarget[(uint32_t)c.wsWidth * y + x];
  return 0;
}

// This runs only in mode 1 with every buffer present. The replay works on a malloc'd copy of the
// RAM snapshot, so neither the live RAM nor the snapshot changes, and the frame can be rendered
// again from the same start.
bool renderWidescreenFrame(SuperFx *g) {
  SuperFxCore &c = g->c;
  if (c.mode != 1 || !g->wsSnapshot || !g->wsRamSnapshot || !g->wsColour || !c.ramSize)
    return false;
  uint8_t *work = (uint8_t *)malloc(c.ramSize);
  if (!work)
    return false;
  memcpy(work, g->wsRamSnapshot, c.ramSize);
  SuperFx replay;
  // The record is zeroed, so it has no hooks, companion or widescreen buffers of its own. Only its
  // core is filled, from the snapshot.
  memset(&replay, 0, sizeof replay);
  replay.c = *g->wsSnapshot;
  SuperFxCore &rc = replay.c;
  rc.ram = work;
  rc.wsWidth = c.wsWidth;
  rc.wsMargin = c.wsMargin;
  rc.wsHeight = c.wsHeight;
  rc.wsArmed = 0;
  rc.wsRenderRequested = 0;
  // wsPlot = 1 with mode = 1 routes the replay's PLOT and RPIX to widescreenPlot and
  // widescreenRead.
  rc.wsPlot = 1;
  rc.wsValueA = c.wsValueA;
  rc.wsValueB = c.wsValueB;
  rc.wsColourTarget = g->wsColour;
  rc.wsCoverageTarget = g->wsCoverage;
  rc.mode = 1;
  // At most 8 listed words are cleared, each as two bytes. An address whose second byte would be
  // past the RAM end is skipped.
  for (int i = 0; i < rc.wsZeroCount && i < 8; i++)
    if ((uint32_t)rc.wsZero[i] + 1 < rc.ramSize)
      work[rc.wsZero[i]] = work[rc.wsZero[i] + 1] = 0;
  // The snapshot's pixel caches are written into the work RAM first. The secondary entry holds the
  // older row, so the primary's bits land last if both cover the same bytes.
  flushPixels(&replay, rc.reg.secondary);
  flushPixels(&replay, rc.reg.primary);
  // The picture so far, placed at the margin, before the replay draws the widened job over it.
  for (uint32_t y = 0; y < rc.wsHeight; y++)
    for (uint32_t x = 0; x <= rc.wsValueB && x < 256; x++) {
      uint32_t at = x + y * rc.wsWidth + rc.wsMargin;
      if (at < (uint32_t)kSuperFxWideMaxWidth * kSuperFxWideMaxHeight)
        g->wsColour[at] = pixelFromRam(work, rc.ramSize, rc.ramMask, rc.reg, (uint8_t)x, (uint8_t)y);
    }
  // The word is stored low byte first and is skipped when its second byte would be past the RAM
  // end.
  auto putWord = [&](uint16_t a, uint16_t v) {
    if ((uint32_t)a + 1 < rc.ramSize) {
      work[a] = v & 0xFF;
      work[a + 1] = v >> 8;
    }
  };
  // The A word grows by one margin and the B word by two. For example, with wsValueA = 0, wsValueB
  // = 255 and margin 32, the stored words are 32 and 319.
  putWord(c.wsAddressA, (uint16_t)(c.wsValueA + c.wsMargin));
  putWord(c.wsAddressB, (uint16_t)(c.wsValueB + 2 * c.wsMargin));
  bool stopped = runToStop(&replay);
  if (!stopped)
    fprintf(stderr, "[superfx] widescreen replay exceeded guard\n");
  // The work copy is freed whether or not the run stopped; whatever it drew stays in wsColour and
  // wsCoverage.
  free(work);
  return stopped;
}

// The pointers are nulled so that a later superfx_set_widescreen, which tests wsColour, allocates
// again. Calling this after a partial allocation is fine, since free of a null pointer does
// nothing.
void freeWidescreen(SuperFx *g) {
  free(g->wsColour);
  free(g->wsCoverage);
  free(g->wsPresentedColour);
  free(g->wsPresentedCoverage);
  free(g->wsSnapshot);
  free(g->wsRamSnapshot);
  g->wsColour = g->wsCoverage = g->wsPresentedColour = g->wsPresentedCoverage = nullptr;
  g->wsSnapshot = nullptr;
  g->wsRamSnapshot = nullptr;
}

// Margin, trigger and word addresses are left alone; superfx_set_enhancement_mode clears the
// margin separately.
void clearWidescreenState(SuperFxCore &c) {
  c.wsWidth = 0;
  c.wsHeight = 0;
  c.wsArmed = c.wsRenderRequested = c.wsPlot = c.wsFrameReady = c.wsRenderResult = 0;
  c.wsZeroCount = 0;
  c.wsValueA = c.wsValueB = 0;
}

// ---- hooks and registers ----

bool superfx_set_pc_hook(SuperFx *g, uint32_t pc24, SuperFxHookFn *callback, void *user) {
  // Keys are 24-bit, so a pc24 of 0x1808000 matches 0x808000. A null callback removes an existing
  // entry, or does nothing for an unknown address and still returns true.
  if (!g)
    return false;
  pc24 &= 0xFFFFFF;
  for (uint16_t i = 0; i < g->hookCount; i++) {
    if (g->hooks[i].pc24 != pc24)
      continue;
    if (callback) {
      g->hooks[i].callback = callback;
      g->hooks[i].user = user;
    } else {
      // The last entry moves into the freed slot, so hook order is not kept.
      g->hooks[i] = g->hooks[g->hookCount - 1];
      g->hookCount--;
    }
    return true;
  }
  if (!callback)
    return true;
  if (g->hookCount == g->hookCapacity) {
    // Capacity doubles from 8. The step from 32768 to 65536 would overflow the 16-bit capacity and
    // fails, so at most 32768 hooks fit.
    uint32_t cap = g->hookCapacity ? g->hookCapacity * 2u : 8u;
    if (cap > 0xFFFF)
      return false;
    SuperFxHook *grown = (SuperFxHook *)realloc(g->hooks, cap * sizeof(SuperFxHook));
    if (!grown)
      return false;
    g->hooks = grown;
    g->hookCapacity = (uint16_t)cap;
  }
  g->hooks[g->hookCount++] = {pc24, callback, user};
  return true;
}

void superfx_clear_pc_hooks(SuperFx *g) {
  // The array stays allocated for reuse.
  if (g)
    g->hookCount = 0;
}

void superfx_hook_redirect(SuperFx *g, uint16_t r15) {
  if (!g)
    return;
  // This only records the target. prepareReplayCore clears a pending redirect in replay copies, so
  // the target is not carried into them.
  g->c.redirect = 1;
  g->c.redirectTarget = r15;
}

uint16_t superfx_reg(const SuperFx *g, int n) {
  // n is taken modulo 16, so n = 17 reads R1.
  return g ? g->c.reg.r[n & 15].value : 0;
}

void superfx_set_reg(SuperFx *g, int n, uint16_t value) {
  if (!g)
    return;
  g->c.reg.r[n & 15].value = value;
  // Like an S-CPU write to R14, this starts a ROM buffer fetch.
  if ((n & 15) == 14)
    scheduleRomFetch(g);
}

uint8_t superfx_ram_peek(const SuperFx *g, uint16_t address) {
  if (!g)
    return 0;
  const SuperFxRegs &r = g->c.reg;
  // While a RAM write is still buffered for this 16-bit address, the peek returns the byte about
  // to be written. It steps no clocks, so peeking never changes the GSU's timing.
  if (r.ramDelay && r.ramBufferAddress == address)
    return r.ramBuffer;
  if (!g->c.ram || !g->c.ramSize)
    return 0;
  return g->c.ram[((uint32_t)(r.rambr & 1) << 16 | address) & g->c.ramMask];
}

// ---- enhancement modes ----

void superfx_set_enhancement_mode(SuperFx *g, uint32_t mode) {
  if (!g)
    return;
  // Values of 3 or more fall back to 0. Setting the current mode again returns early, so it keeps
  // any armed state.
  if (mode >= 3)
    mode = 0;
  if (mode == g->c.mode)
    return;
  g->c.mode = mode;
  // Any switch invalidates the companion's record and the widescreen state; allocated buffers stay
  // allocated.
  if (g->companion)
    g->companion->valid = g->companion->pending = 0;
  clearWidescreenState(g->c);
  g->c.wsMargin = 0;
}

uint32_t superfx_get_enhancement_mode(const SuperFx *g) {
  return g ? g->c.mode : 0;
}

void superfx_set_widescreen(SuperFx *g, uint16_t margin, uint8_t triggerBank, uint16_t triggerPc,
                            uint16_t addressA, uint16_t addressB, uint8_t height) {
  if (!g)
    return;
  SuperFxCore &c = g->c;
  // Outside mode 1 the call only zeroes the margin.
  if (c.mode != 1) {
    c.wsMargin = 0;
    return;
  }
  // Height is clamped to the buffer's maximum and the margin to 288.
  if (height > kSuperFxWideMaxHeight)
    height = kSuperFxWideMaxHeight;
  if (margin > 288)
    margin = 288;
  c.wsTriggerBank = triggerBank;
  c.wsTriggerPc = triggerPc;
  c.wsAddressA = addressA;
  c.wsAddressB = addressB;
  c.wsHeight = height;
  // A margin of 0 turns widescreen off and drops any rendered or ready frame.
  if (margin == 0) {
    c.wsRenderResult = c.wsArmed = c.wsRenderRequested = c.wsPlot = c.wsFrameReady = 0;
    c.wsMargin = 0;
    return;
  }
  // A new margin makes the latched and pending frames stale.
  if (margin != c.wsMargin) {
    c.wsFrameReady = 0;
    c.wsRenderResult = 0;
  }
  c.wsMargin = margin;
  // Buffers are allocated once. If any allocation fails, all are freed and the margin goes back to
  // 0, which leaves widescreen off.
  if (!g->wsColour && !allocWidescreen(g)) {
    freeWidescreen(g);
    c.wsMargin = 0;
  }
}

void superfx_set_widescreen_replay_zero_words(SuperFx *g, const uint16_t *addresses, int count) {
  if (!g)
    return;
  // Outside mode 1, or with no addresses, the list is emptied. Beyond 8 entries the rest are
  // ignored.
  if (g->c.mode != 1 || !addresses || count <= 0) {
    g->c.wsZeroCount = 0;
    return;
  }
  int n = count < 8 ? count : 8;
  for (int i = 0; i < n; i++)
    g->c.wsZero[i] = addresses[i];
  g->c.wsZeroCount = (uint8_t)n;
}

bool superfx_get_widescreen_frame(SuperFx *g, const uint8_t **colour, const uint8_t **coverage, uint16_t *width,
                                  uint8_t *height) {
  // Every out pointer may be null. The returned buffers stay as they are until the next latch
  // swaps them.
  if (!g || g->c.mode != 1 || !g->c.wsFrameReady || !g->wsPresentedColour || !g->wsPresentedCoverage)
    return false;
  if (colour)
    *colour = g->wsPresentedColour;
  if (coverage)
    *coverage = g->wsPresentedCoverage;
  if (width)
    *width = g->c.wsWidth;
  if (height)
    *height = g->c.wsHeight;
  return true;
}

void superfx_latch_widescreen_frame(SuperFx *g) {
  // This acts only after a render succeeded. Swapping the pairs lets the host read the finished
  // frame while the next render writes the other pair, and clearing wsRenderResult makes one
  // render latch at most once.
  if (!g || g->c.mode != 1 || !g->c.wsRenderResult)
    return;
  g->c.wsFrameReady = 1;
  g->c.wsRenderResult = 0;
  uint8_t *t = g->wsColour;
  g->wsColour = g->wsPresentedColour;
  g->wsPresentedColour = t;
  t = g->wsCoverage;
  g->wsCoverage = g->wsPresentedCoverage;
  g->wsPresentedCoverage = t;
}

bool superfx_replay_snapshot_with_hooks(SuperFx *g, uint8_t *ram, SuperFx *dest, const SuperFxHook *hooks,
                                        int count) {
  // This works only in mode 2, with a RAM distinct from the live one and a destination other than
  // g. The count is capped at 65535 because hookCount is 16-bit.
  if (!g || g->c.mode != 2 || !ram || ram == g->c.ram || !dest || dest == g)
    return false;
  if (count < 0 || count > 65535 || (count > 0 && !hooks))
    return false;
  for (int i = 0; i < count; i++)
    if (!hooks[i].callback)
      return false;
  SuperFxHook *copy = nullptr;
  if (count) {
    copy = (SuperFxHook *)malloc((size_t)count * sizeof(SuperFxHook));
    if (!copy)
      return false;
    for (int i = 0; i < count; i++) {
      copy[i] = hooks[i];
      // Hook addresses are masked to 24 bits, as superfx_set_pc_hook does.
      copy[i].pc24 &= 0xFFFFFF;
    }
  }
  // Only the copyable core moves over; the destination keeps what it owns, apart from hooks.
  detachHooks(dest);
  // The whole core is copied by value, registers included, and then pointed at the caller's RAM.
  dest->c = g->c;
  prepareReplayCore(dest->c, ram);
  dest->c.wsColourTarget = dest->c.wsCoverageTarget = nullptr;
  dest->hooks = copy;
  dest->hookCount = dest->hookCapacity = (uint16_t)count;
  bool stopped = true;
  // A snapshot with GO clear runs nothing and reports true.
  if (dest->c.reg.sfr & kGsuGo)
    stopped = runToStop(dest);
  // The copied hooks are freed after the run, so the destination ends with none.
  detachHooks(dest);
  return stopped;
}

bool superfx_replay_snapshot(SuperFx *g, uint8_t *ram, SuperFx *dest) {
  return superfx_replay_snapshot_with_hooks(g, ram, dest, nullptr, 0);
}

bool superfx_set_presentation_replay(SuperFx *g, uint8_t triggerBank, uint16_t triggerPc,
                                     SuperFxReplayStartFn *start, SuperFxReplayFinishFn *finish, void *user) {
  if (!g || g->c.mode != 2)
    return false;
  // The companion and its RAM copy, sized to the GSU RAM or one byte when there is none, are
  // allocated on the first call and kept afterwards.
  if (!g->companion) {
    SuperFxCompanion *cp = (SuperFxCompanion *)calloc(1, sizeof(SuperFxCompanion));
    if (!cp)
      return false;
    cp->ram = (uint8_t *)calloc(1, g->c.ramSize ? g->c.ramSize : 1);
    if (!cp->ram) {
      free(cp);
      return false;
    }
    g->companion = cp;
  }
  SuperFxCompanion *cp = g->companion;
  // A change in any parameter invalidates the held record. Repeating the same parameters keeps it.
  if (cp->triggerBank != triggerBank || cp->triggerPc != triggerPc || cp->start != start || cp->finish != finish ||
      cp->user != user)
    cp->valid = cp->pending = 0;
  cp->triggerBank = triggerBank;
  cp->triggerPc = triggerPc;
  cp->start = start;
  cp->finish = finish;
  cp->user = user;
  return true;
}
