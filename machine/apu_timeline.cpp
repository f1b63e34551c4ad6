// machine/apu_timeline.cpp: the APU's place on the guest timeline and the host's audio blocks.
//
// The guest thread runs the APU lazily: CPU port writes are stamped with the CPU's present in APU
// cycles and queued, port reads first run the APU up to that present, and the frame runner runs it
// to each frame's end. The audio thread resamples the S-DSP ring to the device rate.
#include "machine/apu_timeline.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/apu.h"
#include "machine/audio_lock.h"
#include "machine/cart.h"
#include "machine/dsp.h"
#include "machine/machine_hooks.h"
#include "machine/msu1.h"
#include "machine/snes.h"
#include "machine/spc.h"
#include "platform/clock.h"
#include "runtime/cpu_state.h"
#include "runtime/recomp_hw.h"

// ---- timeline ----
uint8_t g_apu_frame_time_valid;
uint8_t g_extended_frame_timing;
uint64_t g_apu_frame_start_master;
ApuFrameClock g_apu_frame_clock;
uint64_t g_apu_pace_cycles_estimate;
uint64_t g_main_cpu_cycles_estimate;
uint64_t g_apu_last_sync_cycles;
uint64_t g_apu_last_sync_master;
int32_t g_interp_apu_driving;

static double s_touch_scale = -1.0;
static uint64_t wall_last_ms, consume_seen_ms;
static uint32_t last_sample_read;
static uint64_t s_apu_boundary_calls, s_apu_boundary_ns;

// ---- ports ----
static ApuPortReadObserver *s_apu_read_observers[8];
static ApuPortWriteObserver *s_apu_port_observers[8];
int32_t s_apu_read_observer_count;
static int32_t s_apu_port_observer_count;

// ---- speculation, back-pressure, fast-forward ----
uint8_t g_rtl_speculative_frame;
AudioProducerWaitFn *g_audio_producer_wait;
thread_local uint8_t g_audio_producer_wait_active;
uint8_t g_audio_fast_forward;
int32_t g_audio_recovery_frames;
int32_t g_audio_recovery_remaining;
int16_t g_audio_recovery_anchor_l, g_audio_recovery_anchor_r;
int16_t g_audio_last_output_l, g_audio_last_output_r;

// ---- renderer ----
static const uint32_t kTargetFill = 2136;  // ring frames the rate control steers towards
static const int32_t kFadeFrames = 64;
static double s_render_output_rate = 32040.0;
static uint8_t s_render_priming = 1;
static double s_render_occ_ema = -1.0;
static double s_render_phase = 0.0;
static int32_t s_render_starved;
static int32_t s_render_fade_pos;
static int32_t s_render_fade_out;
static int16_t s_render_hold_l, s_render_hold_r;
static std::vector<int16_t> s_render_mono_scratch;

static inline Apu *machine_apu(void) { return g_snes ? g_snes->apu : nullptr; }
static inline Dsp *machine_dsp(void) {
  Apu *apu = machine_apu();
  return apu ? apu->dsp : nullptr;
}

// ---- guest time ----
// The part of an APU cycle (in 1/357,368ths) that the master clocks of the frames closed so far
// add up to beyond whole cycles. Carrying it keeps the APU on the master clock however long or
// short each frame is, instead of losing up to a cycle at every frame edge.
static uint64_t s_apu_cycle_fraction;

uint64_t rtl_apu_guest_time(uint64_t now) {
  if (g_extended_frame_timing) {
    const ApuFrameClock &fc = g_apu_frame_clock;
    uint64_t scaled = now >= fc.startMaster ? (now - fc.startMaster) * kApuCyclesPerFrame : 0;
    return fc.baseCycle + (scaled + s_apu_cycle_fraction) / kMasterClocksPerFrame;
  }
  uint64_t into = now - g_apu_frame_start_master;
  if (into > kMasterClocksPerFrame - 1) into = kMasterClocksPerFrame - 1;
  int64_t frames = static_cast<int32_t>(snes_frame_counter);
  return into * kApuCyclesPerFrame / kMasterClocksPerFrame + static_cast<uint64_t>(frames * kApuCyclesPerFrame);
}

uint64_t rtl_apu_close_frame(uint64_t now) {
  if (!g_extended_frame_timing) return static_cast<uint64_t>(snes_frame_counter) * kApuCyclesPerFrame;
  ApuFrameClock &fc = g_apu_frame_clock;
  // A frame is credited exactly the master clocks it ran, short or long: the APU clock tracks the
  // master clock rather than a nominal frame length.
  uint64_t scaled = (now >= fc.startMaster ? (now - fc.startMaster) * kApuCyclesPerFrame : 0) + s_apu_cycle_fraction;
  uint64_t target = fc.baseCycle + scaled / kMasterClocksPerFrame;
  s_apu_cycle_fraction = scaled % kMasterClocksPerFrame;
  fc.targetCycle = target;
  fc.periodCycles = target - fc.baseCycle;
  return target;
}

// ---- fallback estimate ----
void rtl_accumulate_apu_catchup(void) {
  if (g_interp_apu_driving) return;
  uint64_t delta = g_apu_pace_cycles_estimate - g_apu_last_sync_cycles;
  g_apu_last_sync_cycles = g_apu_pace_cycles_estimate;
  if (s_touch_scale < 0) {
    const char *env = getenv("KESTRIX_APU_TOUCH_CYCLES");
    double scale = 1.0;
    if (env && *env) {
      scale = atof(env) * (1.0 / 256.0);
      if (!(scale > 0)) scale = 1.0;
    }
    s_touch_scale = scale;
  }
  // CPU cycles (3.58 MHz) to APU cycles (1.024 MHz).
  double owed = static_cast<double>(static_cast<uint64_t>(static_cast<double>(delta) * s_touch_scale)) * 2.0 / 7.0;
  if (g_snes) g_snes->apuCatchUp += owed;
  g_apu_last_sync_master = g_cpu.master_clock;

  // With no one draining the ring, the wall clock drives the APU so that it does not stall.
  uint64_t now = platform_now_ms();
  Dsp *dsp = machine_dsp();
  uint32_t readCounter = dsp ? dsp->ringRead : 0;
  bool consumed = false;
  if (machine_hook_runahead_active()) {
    consumed = true;
  } else if (readCounter != last_sample_read) {
    last_sample_read = readCounter;
    if (now != 0) {
      consume_seen_ms = now;
      consumed = true;
    }
  } else if (consume_seen_ms != 0 && now - consume_seen_ms <= 249) {
    consumed = true;
  }
  uint32_t wallCycles = 0;
  if (!consumed && wall_last_ms != 0) {
    uint64_t ms = now - wall_last_ms;
    if (ms > 32) ms = 32;
    wallCycles = static_cast<uint32_t>(ms * 1024);  // 1,024 APU cycles per millisecond
    if (g_snes) g_snes->apuCatchUp += wallCycles;
  }
  wall_last_ms = now;
  machine_hook_audio_pace(consumed ? 1 : 0, wallCycles);
}

// ---- CPU port write and read ----
void RtlApuWrite(uint16_t adr, uint8_t val) {
  if (RtlGuestScopeActive()) return;
  if (rtl_apu_port_observers_filter(adr, val)) return;
  RtlApuLock();
  const uint8_t port = adr & 3;
  Apu *apu = machine_apu();
  if (apu) {
    if (!g_apu_frame_time_valid) {
      if (!g_interp_apu_driving) rtl_accumulate_apu_catchup();
      snes_catchupApu(g_snes);
    }
    machine_hook_audio_cpu_port_write(port, val);
    if (g_apu_frame_time_valid) {
      const uint64_t t = rtl_apu_guest_time(g_cpu.master_clock);
      // A full queue never loses a write: let the SPC700 take one first.
      while (!apu_schedulePortWrite(apu, port, val, t)) apu_cycle(apu);
    } else {
      apu_writePortNow(apu, port, val);
    }
  }
  RtlApuUnlock();
}

// Runs the APU to the guest time in frame-sized chunks, releasing the lock between chunks so that
// the audio thread can drain the ring.
[[gnu::noinline]] static void sync_apu_run(Apu *apu, uint64_t target) {
  machine_hook_audio_set_producer(1);
  const uint64_t before = apu->apuClock;
  int32_t budget = 1048576;
  bool reached = false;
  for (;;) {
    int32_t chunk = budget < static_cast<int32_t>(kApuCyclesPerFrame) ? budget : static_cast<int32_t>(kApuCyclesPerFrame);
    reached = apu_runToGuestCycle(apu, target, chunk);
    budget -= chunk;
    if (reached || budget <= 0) break;
    RtlApuUnlock();
    RtlApuLock();
    apu = machine_apu();
    if (!apu) return;
  }
  machine_hook_audio_port_sync(apu->apuClock - before);
  machine_hook_audio_set_producer(0);
  if (!reached) fprintf(stderr, "[apu] CPU-port guest-clock sync timed out\n");
}

[[gnu::noinline]] static void sync_apu_untimed(void) {
  if (!g_interp_apu_driving) rtl_accumulate_apu_catchup();
  snes_catchupApu(g_snes);
}

// The body of rtl_sync_apu_to_cpu_locked, inline where the CPU reads a port. True when the APU is
// known to stand at the present afterwards: the clock is mapped, the APU at the target and no
// queued write due by then, so that another sync before the master clock moves would run nothing.
[[gnu::always_inline]] static inline bool sync_to_present(void) {
  Apu *apu = machine_apu();
  if (!apu) return false;
  if (!g_apu_frame_time_valid) {
    sync_apu_untimed();
    return false;
  }
  const uint64_t target = rtl_apu_guest_time(g_cpu.master_clock);
  if (apu_at_guest_cycle(apu, target)) {
    // Nothing runs, so the sync adds no cycles to the trace; the producer ends as the full path
    // leaves it.
    machine_hook_audio_set_producer(0);
    return true;
  }
  // The usual catch-up (the CPU polls a port, or its pending time is flushed): the clock is mapped,
  // no port write is queued and the APU is behind by less than a frame. apu_runToGuestCycle would
  // make exactly one run of the cycles owed (the SPC700 queues no CPU port write) in its first
  // chunk, so the run is made here directly, with the same producer and trace around it.
  if (apu->clockMapped && target >= apu->guestBase && apu->queueWrite == apu->queueRead) {
    const uint64_t owed = apu_guest_target(apu, target) - apu->apuClock;  // > 0: not at the target
    if (owed <= kApuCyclesPerFrame) {
      machine_hook_audio_set_producer(1);
      apu_runCycles_native(apu, static_cast<int32_t>(owed));
      machine_hook_audio_port_sync(owed);
      machine_hook_audio_set_producer(0);
      // The queue stays empty (only the CPU queues writes) and the APU stands at the target.
      return true;
    }
  }
  sync_apu_run(apu, target);
  return false;
}

bool rtl_sync_apu_to_cpu_locked(void) { return sync_to_present(); }

uint8_t rtl_apu_cpu_port_read(Snes *snes, uint8_t low) {
  RtlApuLock();
  sync_to_present();
  uint8_t v = snes->apu ? snes->apu->outputPorts[low & 3] : 0;
  v = rtl_apu_port_observers_read(static_cast<uint16_t>(0x2100 | low), v);
  machine_hook_audio_cpu_port_read(low & 3, v);
  RtlApuUnlock();
  return v;
}

// ---- observers ----
uint8_t rtl_apu_port_observers_read_chain(uint16_t adr, uint8_t value) {
  if (RtlGuestScopeActive()) return value;
  for (int32_t k = 0; k < s_apu_read_observer_count; k++)
    if (s_apu_read_observers[k](adr, &value)) break;
  return value;
}

bool rtl_apu_port_observers_filter(uint16_t adr, uint8_t value) {
  if (RtlGuestScopeActive()) return true;
  bool consumed = false;
  for (int32_t k = 0; k < s_apu_port_observer_count; k++)  // the count may change under a call
    if (s_apu_port_observers[k](adr, value)) consumed = true;
  return consumed;
}

template <typename Fn>
static bool observer_add(Fn **list, int32_t *count, Fn *fn) {
  if (!fn) return false;
  for (int32_t k = 0; k < *count; k++)
    if (list[k] == fn) return true;
  if (*count >= 8) return false;
  list[(*count)++] = fn;
  return true;
}

template <typename Fn>
static void observer_remove(Fn **list, int32_t *count, Fn *fn) {
  for (int32_t k = 0; k < *count; k++) {
    if (list[k] != fn) continue;
    for (int32_t j = k; j + 1 < *count; j++) list[j] = list[j + 1];
    list[--(*count)] = nullptr;
    return;
  }
}

bool RtlAddApuPortReadObserver(ApuPortReadObserver *fn) {
  return observer_add(s_apu_read_observers, &s_apu_read_observer_count, fn);
}
bool RtlAddApuPortObserver(ApuPortWriteObserver *fn) {
  return observer_add(s_apu_port_observers, &s_apu_port_observer_count, fn);
}
void RtlRemoveApuPortReadObserver(ApuPortReadObserver *fn) {
  observer_remove(s_apu_read_observers, &s_apu_read_observer_count, fn);
}
void RtlRemoveApuPortObserver(ApuPortWriteObserver *fn) {
  observer_remove(s_apu_port_observers, &s_apu_port_observer_count, fn);
}

// ---- frame timing queries ----
bool rtl_apu_frame_timeline_active(void) { return g_apu_frame_time_valid != 0; }
void RtlEnableExtendedFrameTiming(void) { g_extended_frame_timing = 1; }
bool rtl_apu_extended_frame_timing(void) { return g_extended_frame_timing != 0; }

double RtlLastFramePeriods(void) {
  if (g_extended_frame_timing && g_apu_frame_clock.periodCycles)
    return static_cast<double>(g_apu_frame_clock.periodCycles) / kApuCyclesPerFrame;
  return 1.0;
}

void rtl_apu_snapshot_pacing(uint64_t *start, uint8_t *valid) {
  if (start) *start = g_apu_frame_start_master;
  if (valid) *valid = g_apu_frame_time_valid;
}

void rtl_apu_restore_pacing(uint64_t start, uint8_t valid) {
  g_apu_frame_start_master = start;
  g_apu_frame_time_valid = valid;
}

uint32_t rtl_apu_cycle_fraction(void) { return (uint32_t)s_apu_cycle_fraction; }
void rtl_apu_set_cycle_fraction(uint32_t fraction) {
  s_apu_cycle_fraction = fraction < kMasterClocksPerFrame ? fraction : 0;
}

void rtl_apu_perf_snapshot(uint64_t *ns, uint64_t *calls) {
  if (ns) *ns = s_apu_boundary_ns;
  if (calls) *calls = s_apu_boundary_calls;
}

void rtl_apu_perf_note_boundary(uint64_t ns) {
  s_apu_boundary_calls++;
  s_apu_boundary_ns += ns;
}

uint32_t RtlAudioProducerCursor(void) {
  RtlApuLock();
  uint32_t cursor = dsp_output_ring_write(machine_dsp());
  RtlApuUnlock();
  return cursor;
}

void RtlAudioRewindProducer(uint32_t cursor) {
  RtlApuLock();
  if (Dsp *dsp = machine_dsp()) dsp_output_ring_set_write(dsp, cursor);
  RtlApuUnlock();
}

void rtl_apu_timeline_reset(uint64_t masterClock) {
  memset(&g_apu_frame_clock, 0, sizeof(g_apu_frame_clock));
  s_apu_cycle_fraction = 0;
  g_apu_frame_start_master = masterClock;
  g_apu_last_sync_master = masterClock;
  g_apu_frame_time_valid = 0;
  g_main_cpu_cycles_estimate = 0;
  g_apu_pace_cycles_estimate = 0;
  g_apu_last_sync_cycles = 0;
  // The wall clock starts afresh, and the ring's read counter as it stands is not a consumption.
  wall_last_ms = consume_seen_ms = 0;
  Dsp *dsp = machine_dsp();
  last_sample_read = dsp ? dsp->ringRead : 0;
}

// ---- high-level SPC upload ----
static bool upload_spc_image(CpuState *cpu, bool setRegisters, bool live) {
  const uint8_t *wram = cpu->ram;
  const uint8_t lo = wram[cpu->D];
  const uint8_t hi = wram[static_cast<uint16_t>(cpu->D + 1)];
  const uint8_t bank = wram[static_cast<uint16_t>(cpu->D + 2)];
  const uint32_t streamAddress = static_cast<uint32_t>(bank << 16 | hi << 8 | lo);
  const uint8_t *p = RomPtr(streamAddress);
  // The stream lengths come from ROM data: never read past the end of the buffer it lies in.
  const uint8_t *end = nullptr;
  if (g_snes && g_snes->cart && g_snes->cart->rom && p >= g_snes->cart->rom &&
      p < g_snes->cart->rom + g_snes->cart->romBufferSize)
    end = g_snes->cart->rom + g_snes->cart->romBufferSize;

  RtlApuLock();
  Apu *apu = machine_apu();
  if (!apu) {
    RtlApuUnlock();
    return false;
  }
  const bool iplMapped = apu->iplRomEnabled != 0;
  if (!apu_runUntilPortQueueEmpty(apu, 4194304)) {
    RtlApuUnlock();
    fprintf(stderr, "[apu] queued port events did not reach upload boundary\n");
    return false;
  }
  const uint8_t port1 = apu->inputPorts[1];
  if (!iplMapped && live && !apu_waitForTransferReady(apu, 1, port1, 1048576)) {
    fprintf(stderr,
            "[apu] SPC transfer-ready timeout pc=%04x stopped=%d in=%02x%02x out=%02x%02x edge=%02x%02x "
            "buf=%02x%02x\n",
            apu->spc->pc, apu->spc->stopped, apu->inputPorts[0], apu->inputPorts[1], apu->outputPorts[0],
            apu->outputPorts[1], apu->ram[0x0000], apu->ram[0x0001], apu->ram[0x0004], apu->ram[0x0005]);
    RtlApuUnlock();
    return false;
  }
  apu_clearPortQueue(apu);

  bool ended = false;
  uint16_t entry = 0;
  for (int block = 0; block < 513 && end; block++) {
    if (end - p < 4) break;
    const uint16_t length = static_cast<uint16_t>(p[0] | p[1] << 8);
    const uint16_t dest = static_cast<uint16_t>(p[2] | p[3] << 8);
    p += 4;
    if (length == 0) {
      entry = dest;
      ended = true;
      break;
    }
    if (end - p < length) break;
    for (uint32_t i = 0; i < length; i++) apu->ram[static_cast<uint16_t>(dest + i)] = p[i];
    p += length;
  }
  if (!ended) {
    RtlApuUnlock();
    fprintf(stderr, "[apu] bad SPC upload stream at %02X:%04X\n", bank, static_cast<unsigned>(hi << 8 | lo));
    return false;
  }

  if (iplMapped) {
    machine_hook_audio_spc_port_read(1, port1);
    memset(apu->inputPorts, 0, 4);
    memset(apu->outputPorts, 0, 4);
    apu->iplRomEnabled = 0;
    g_snes->apuCatchUp = 0;
    apu->cyclesLeft = 0;
    if (entry) {
      Spc *spc = apu->spc;
      spc->a = spc->x = spc->y = 0;
      if (spc->sp == 0) spc->sp = 0xEF;
      spc->pc = entry;
    }
  } else if (!live) {
    memset(apu->inputPorts, 0, 4);
    memset(apu->outputPorts, 0, 4);
  } else if (!apu_finishHleTransfer(apu, entry, 1048576)) {
    RtlApuUnlock();
    fprintf(stderr, "[apu] SPC transfer terminator timed out\n");
    return false;
  }
  // The upload is not charged to the fallback estimate.
  g_apu_last_sync_cycles = g_apu_pace_cycles_estimate;
  g_apu_last_sync_master = cpu->master_clock;
  RtlApuUnlock();

  if (setRegisters) {
    cpu->A &= 0xFF00;
    cpu->X = 0;
    cpu->Y = 0;
    cpu->z = 1;
    cpu->n = 0;
    cpu->P = static_cast<uint8_t>((cpu->P & ~0x80) | 0x02);
  }
  return true;
}

bool RtlUploadSpcImageFromDp(CpuState *cpu) { return upload_spc_image(cpu, false, false); }
bool RtlUploadSpcImageFromDpLive(CpuState *cpu) { return upload_spc_image(cpu, false, true); }
bool RtlHandleSpcUpload(CpuState *cpu) { return upload_spc_image(cpu, true, false); }

// ---- speculation and back-pressure ----
void RtlSetSpeculativeFrame(bool flag) {
  Dsp *dsp = machine_dsp();
  if (!dsp) {
    g_rtl_speculative_frame = flag;
    return;
  }
  RtlApuLock();
  g_rtl_speculative_frame = flag;
  dsp_set_output_suppressed(dsp, flag);
  RtlApuUnlock();
}

bool RtlSpeculativeFrame(void) { return g_rtl_speculative_frame != 0; }

void RtlAudioSetProducerWait(AudioProducerWaitFn *hook) { g_audio_producer_wait = hook; }

void RtlAudioWaitForConsumer(void) {
  if (!g_audio_producer_wait || g_audio_fast_forward || g_rtl_speculative_frame || g_audio_producer_wait_active)
    return;
  g_audio_producer_wait_active = 1;
  g_audio_producer_wait();
  g_audio_producer_wait_active = 0;
}

static void arm_recovery(void) {
  g_audio_recovery_frames = 30;
  g_audio_recovery_remaining = 128;
  g_audio_recovery_anchor_l = g_audio_last_output_l;
  g_audio_recovery_anchor_r = g_audio_last_output_r;
}

void RtlAudioSetFastForward(bool on) {
  if (on) {
    RtlApuLock();
    if (!g_audio_fast_forward) {
      g_audio_recovery_frames = 0;
      g_audio_recovery_remaining = 0;
    }
    g_audio_fast_forward = 1;
    RtlApuUnlock();
    return;
  }
  if (!g_audio_fast_forward && g_audio_recovery_frames == 0) return;
  RtlApuLock();
  if (g_audio_fast_forward) arm_recovery();
  if (Dsp *dsp = machine_dsp()) {
    // Cut the backlog built up while fast-forwarding to the target fill.
    uint32_t before = dsp_available(dsp);
    uint32_t dropped = dsp_trimSamples(dsp, kTargetFill);
    if (dropped) {
      machine_hook_audio_fast_forward_discard(dropped, before - dropped);
      arm_recovery();
    } else if (g_audio_recovery_frames > 0) {
      g_audio_recovery_frames--;
    }
  } else if (g_audio_recovery_frames > 0) {
    g_audio_recovery_frames--;
  }
  g_audio_fast_forward = 0;
  RtlApuUnlock();
}

// ---- host rendering ----
void RtlSetAudioOutputRate(int32_t rate) {
  if (rate >= 8000 && rate <= 192000) s_render_output_rate = rate;
}

double RtlAudioOutputRate(void) { return s_render_output_rate; }

void RtlNetplayAudioReset(void) {}

void rtl_audio_render_restart(void) {
  s_render_priming = 1;
  s_render_starved = 1;
  s_render_phase = 0.0;
  s_render_occ_ema = -1.0;
  s_render_fade_pos = 0;
  s_render_fade_out = kFadeFrames;
}

void rtl_audio_render_reset(void) {
  RtlApuLock();
  rtl_audio_render_restart();
  g_audio_fast_forward = 0;
  g_audio_recovery_frames = 0;
  g_audio_recovery_remaining = 0;
  g_audio_recovery_anchor_l = g_audio_recovery_anchor_r = 0;
  g_audio_last_output_l = g_audio_last_output_r = 0;
  RtlApuUnlock();
}

// Frames [from, to) of a silent block: what is left of a pending fade-out from the hold frame,
// then zeros.
static void write_fade_out(int16_t *stereo, int32_t from, int32_t to) {
  int32_t c = s_render_fade_out;
  for (int32_t i = from; i < to; i++) {
    if (c > 0) {
      c--;
      stereo[2 * i] = static_cast<int16_t>(s_render_hold_l * c / kFadeFrames);
      stereo[2 * i + 1] = static_cast<int16_t>(s_render_hold_r * c / kFadeFrames);
    } else {
      stereo[2 * i] = stereo[2 * i + 1] = 0;
    }
  }
  s_render_fade_out = c;
  if (c == 0) s_render_hold_l = s_render_hold_r = 0;
}

// Resample the ring into a stereo block, with priming, fades and rate control.
static void render_from_ring(int16_t *stereo, int32_t frames) {
  Dsp *dsp = machine_dsp();
  const uint32_t avail = dsp ? dsp_available(dsp) : 0;
  bool justPrimed = false;
  if (s_render_priming) {
    if (avail < kTargetFill || s_render_fade_out != 0) {
      write_fade_out(stereo, 0, frames);
      machine_hook_audio_output_priming(avail);
      return;
    }
    s_render_priming = 0;
    s_render_starved = 1;
    s_render_fade_pos = 0;
    s_render_occ_ema = avail;
    justPrimed = true;
  }
  if (!justPrimed)
    s_render_occ_ema = s_render_occ_ema < 0 ? avail : s_render_occ_ema + 0.05 * (avail - s_render_occ_ema);
  double factor = 1.0 + 0.05 * (s_render_occ_ema - kTargetFill) / kTargetFill;
  if (factor < 0.995) factor = 0.995;
  if (factor > 1.005) factor = 1.005;
  const double step = 32040.0 / s_render_output_rate * factor;
  const double phase = s_render_phase;

  int32_t n;
  if (static_cast<double>(avail) >= std::trunc((frames - 1) * step + phase) + 2) {
    n = frames;
  } else if (avail <= 1 || (avail - 2.0) - phase <= 0) {
    n = 0;
  } else {
    double fit = std::trunc(((avail - 2.0) - phase) / step) + 1;
    n = fit < frames ? static_cast<int32_t>(fit) : frames;
  }
  for (int32_t i = 0; i < n; i++) {
    const double pos = i * step + phase;
    const uint32_t k = static_cast<uint32_t>(pos);
    const double f = pos - k;
    int16_t l0, r0, l1, r1;
    dsp_peek(dsp, k, &l0, &r0);
    dsp_peek(dsp, k + 1, &l1, &r1);
    int32_t left = static_cast<int32_t>(std::trunc(l0 + (l1 - l0) * f));
    int32_t right = static_cast<int32_t>(std::trunc(r0 + (r1 - r0) * f));
    if (s_render_starved) {
      const int32_t p = s_render_fade_pos;
      s_render_fade_pos = p + 1;
      if (s_render_fade_pos > kFadeFrames - 1) s_render_starved = 0;
      const int32_t gain = p < kFadeFrames ? p : kFadeFrames;
      left = left * gain / kFadeFrames;
      right = right * gain / kFadeFrames;
    }
    stereo[2 * i] = static_cast<int16_t>(left);
    stereo[2 * i + 1] = static_cast<int16_t>(right);
  }
  if (n > 0) {
    s_render_hold_l = stereo[2 * (n - 1)];
    s_render_hold_r = stereo[2 * (n - 1) + 1];
    const double pos = n * step + phase;
    const double whole = std::trunc(pos);
    dsp_advance(dsp, static_cast<uint32_t>(whole));
    s_render_phase = pos - whole;
  }
  if (n < frames) {
    // Underflow: fade out from the last frame played and prime again.
    s_render_priming = 1;
    s_render_starved = 1;
    s_render_fade_pos = 0;
    s_render_phase = 0.0;
    s_render_fade_out = kFadeFrames;
    machine_hook_audio_output_underflow(avail, static_cast<uint32_t>(frames - n));
    write_fade_out(stereo, n, frames);
  }
}

void RtlRenderAudio(int16_t *out, int32_t frames, int32_t channels) {
  RtlApuLock();
  const int32_t rate = static_cast<int32_t>(s_render_output_rate + 0.5);
  if (frames <= 0) {
    msu1_mix(out, frames);
    machine_hook_mod_audio_mix(out, frames, rate, channels);
    RtlApuUnlock();
    return;
  }
  // A mono caller's buffer holds one sample per frame: render in stereo beside it and fold down.
  const bool mono = channels == 1;
  int16_t *stereo = out;
  if (mono) {
    if (s_render_mono_scratch.size() < static_cast<size_t>(frames) * 2)
      s_render_mono_scratch.resize(static_cast<size_t>(frames) * 2);
    stereo = s_render_mono_scratch.data();
  }
  render_from_ring(stereo, frames);
  msu1_mix(stereo, frames);
  if (!mono) machine_hook_mod_audio_mix(stereo, frames, rate, channels);
  // Recovery cross-fade after leaving fast-forward: from the anchor towards the live sound.
  for (int32_t i = 0; i < frames && g_audio_recovery_remaining > 0; i++) {
    const int32_t r = --g_audio_recovery_remaining;
    stereo[2 * i] = static_cast<int16_t>((stereo[2 * i] * (128 - r) + g_audio_recovery_anchor_l * r) / 128);
    stereo[2 * i + 1] = static_cast<int16_t>((stereo[2 * i + 1] * (128 - r) + g_audio_recovery_anchor_r * r) / 128);
  }
  g_audio_last_output_l = stereo[2 * (frames - 1)];
  g_audio_last_output_r = stereo[2 * (frames - 1) + 1];
  if (mono) {
    for (int32_t i = 0; i < frames; i++) out[i] = static_cast<int16_t>((stereo[2 * i] + stereo[2 * i + 1]) / 2);
    machine_hook_mod_audio_mix(out, frames, rate, channels);
  }
  RtlApuUnlock();
}
