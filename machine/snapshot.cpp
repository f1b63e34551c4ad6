// machine/snapshot.cpp: see snapshot.h. A load is checked whole before anything is written into
// the machine, and the machine's own state is kept aside while the load runs, so that a blob that
// turns out bad part-way (a block that fails its checks, title data that does not load) leaves the
// machine exactly as it was.
#include "machine/snapshot.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "coproc/cx4.h"
#include "coproc/dsp1.h"

#include "machine/audio_lock.h"
#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/cpu.h"
#include "machine/dma.h"
#include "machine/dsp.h"
#include "machine/machine_hooks.h"
#include "machine/rtl_game_info.h"
#include "machine/snes.h"
#include "machine/spc.h"
#include "machine/state_stream.h"
#include "platform/fs.h"
#include "runtime/interp_bridge.h"
#include "runtime/recomp_stack.h"

static bool s_rollback_save;
static bool s_rollback_load;
static RtlStateExtraBoundFn *s_state_extra_bound;

static uint8_t s_pending_exec[kRbResidueBytes];
static bool s_pending_exec_valid;
static uint8_t s_pending_cx4_clock[8];
static bool s_pending_cx4_clock_valid;

// The machine as it was before a load, kept so that a load failing part-way can put it back.
static std::vector<uint8_t> s_backup;

static const uint8_t kPpuHead[8] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};

// ---- small helpers ----

static uint32_t get32(const uint8_t *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++)
    p[i] = (uint8_t)(v >> (8 * i));
}
static int gate(const void *target, size_t length) {
  if (!g_rtl_game_info || !g_rtl_game_info->snapshot_gate)
    return 1;
  return g_rtl_game_info->snapshot_gate(target, length);
}

bool RtlSnapshotsAllowed(void) { return gate(nullptr, 0) != 0; }

static const char *guard_identity(void) {
  if (!g_rtl_game_info || !g_rtl_game_info->guard_identity)
    return nullptr;
  return g_rtl_game_info->guard_identity();
}

static uint32_t cartridge_magic(void) {
  return g_snes && g_snes->cart && g_snes->cart->dsp1 ? kSnapshotMagicDsp1 : kSnapshotMagicPlain;
}

// Saving a machine state overwrites the Cpu record's e flag; a save must not change the machine.
static void save_machine(StateStream *ss, uint32_t version) {
  uint8_t e = g_snes->cpu->e;
  uint32_t before = snes_saveload_get_version();
  snes_saveload_set_version(version);
  snes_saveload(g_snes, ss);
  snes_saveload_set_version(before);
  g_snes->cpu->e = e;
}

// ---- saving ----

// The snapshot blob without an envelope into `out` (null: count only). Returns its size, 0 on
// failure. The caller holds the APU lock.
static size_t write_blob_locked(uint8_t *out, size_t capacity) {
  MemoryStateStream ms;
  state_stream_memory_init(&ms, out, out ? capacity : 0, true);
  uint8_t head[8];
  put32(head, cartridge_magic());
  put32(head + 4, kSnapshotVersion);
  state_stream_transfer(&ms.base, head, 8);
  save_machine(&ms.base, kSnapshotVersion);
  if (g_rtl_game_info && g_rtl_game_info->save_extra)
    g_rtl_game_info->save_extra(&ms.base);
  return ms.failed ? 0 : (size_t)ms.position;
}

size_t RtlSaveSnapshotToMemory(uint8_t *buffer, size_t capacity) {
  if (!g_snes || !gate(buffer, capacity))
    return 0;
  const char *identity = guard_identity();
  if (identity && !snes_snapshot_guard_identity_valid(identity))
    return 0;
  size_t head = identity ? kSnapshotGuardHeaderBytes : 0;
  size_t overhead = identity ? kSnapshotGuardOverhead : 0;
  if (buffer && capacity < overhead + 8)
    return 0;
  RtlApuLock();
  size_t n = write_blob_locked(buffer ? buffer + head : nullptr, buffer ? capacity - overhead : 0);
  RtlApuUnlock();
  if (!n)
    return 0;
  return identity ? snes_snapshot_guard_finish(buffer, capacity, n, identity) : n;
}

// The slot file is replaced atomically: an interrupted or failed write leaves the earlier file.
static int write_file_replacing(const char *path, const uint8_t *data, size_t length) {
  if (platform_write_file_atomic(path, data, length, nullptr))
    return 1;
  if (errno == ENOENT || errno == EACCES || errno == EISDIR || errno == ENOTDIR)
    printf("Failed fopen for save: %s\n", path);
  else
    printf("Save write error: %s\n", path);
  return 0;
}

static int save_file(const char *path, bool blankRing);

int RtlSaveSnapshot(const char *path) { return save_file(path, false); }

// ---- loading ----

// The whole blob is walked with a check stream before any byte reaches the machine: every part's
// saveload runs as for a load, the stream copying nothing and the parts doing no load-side work
// (state_stream_loaded is false), so the walk changes nothing; and the PPU block must start where
// the blocks before it end.
static bool dry_run_locked(const uint8_t *payload, size_t length, uint32_t version) {
  Snes *snes = g_snes;
  uint32_t before = snes_saveload_get_version();
  snes_saveload_set_version(version);
  MemoryStateStream cs;
  state_stream_check_init(&cs, payload, length);
  cs.position = 8;
  cpu_saveload(snes->cpu, &cs.base);
  apu_saveload(snes->apu, &cs.base);
  if (version <= 7 && dma_legacy_layout_ahead(&cs.base))
    state_stream_transfer(&cs.base, nullptr, 216);
  else
    dma_saveload(snes->dma, &cs.base);
  uint8_t head[8];
  bool ok = !cs.failed && memory_sli_peek(&cs.base, 0, head, 8) && memcmp(head, kPpuHead, 8) == 0;
  if (ok) {
    state_stream_check_init(&cs, payload, length);
    cs.position = 8;
    snes_saveload(snes, &cs.base);
    ok = !cs.failed;
  }
  snes_saveload_set_version(before);
  return ok;
}

// Loaded values that index tables or drive loops where the loaders themselves do not check them.
static bool loaded_state_sane(void) {
  const Apu *apu = g_snes->apu;
  const Dsp *dsp = apu->dsp;
  if (dsp->ringWrite - dsp->ringRead > kDspRingFrames) {
    fprintf(stderr, "[snapshot] S-DSP output ring claims %u buffered frames\n",
            dsp->ringWrite - dsp->ringRead);
    return false;
  }
  for (int v = 0; v < 8; v++) {
    const DspVoice &voice = dsp->voices[v];
    if (voice.envelope > 0x7FF || voice.pitch > 0x3FFF || voice.sustainLevel > 0x800 ||
        voice.gainMode > 3) {
      fprintf(stderr, "[snapshot] S-DSP voice %d holds values the chip cannot\n", v);
      return false;
    }
  }
  const Spc *spc = apu->spc;
  const uint8_t flags[] = {spc->c, spc->z, spc->v, spc->n, spc->i, spc->h, spc->p, spc->b, spc->stopped};
  for (uint8_t f : flags)
    if (f > 1) {
      fprintf(stderr, "[snapshot] SPC700 flag byte %u is not a flag\n", f);
      return false;
    }
  if (apu->iplRomEnabled > 1 || apu->cyclesLeft > 16) {
    fprintf(stderr, "[snapshot] APU block holds values the chip cannot\n");
    return false;
  }
  return true;
}

void rtl_load_transients_keep(RtlLoadTransients *k) {
  k->snes = *g_snes;
  k->cpu = *g_snes->cpu;
  k->dma = *g_snes->dma;
  memcpy(k->dspHead, g_snes->apu->dsp, sizeof(k->dspHead));
  k->ppuVramWriteCount = g_snes->ppu->vramWriteCount;
  k->ppuOamWriteCount = g_snes->ppu->oamWriteCount;
}

void rtl_load_transients_put_back(const RtlLoadTransients *k) {
  *g_snes = k->snes;
  *g_snes->cpu = k->cpu;
  *g_snes->dma = k->dma;
  memcpy((void *)g_snes->apu->dsp, k->dspHead, sizeof(k->dspHead));
  g_snes->ppu->vramWriteCount = k->ppuVramWriteCount;
  g_snes->ppu->oamWriteCount = k->ppuOamWriteCount;
}

// Keeps the machine in s_backup. The caller holds the APU lock.
static bool backup_machine_locked(void) {
  MemoryStateStream ms;
  state_stream_memory_init(&ms, nullptr, 0, true);
  save_machine(&ms.base, kSnapshotVersion);
  s_backup.resize((size_t)ms.position);
  state_stream_memory_init(&ms, s_backup.data(), s_backup.size(), true);
  save_machine(&ms.base, kSnapshotVersion);
  return !ms.failed;
}

static void restore_machine_locked(void) {
  MemoryStateStream ms;
  state_stream_memory_init(&ms, s_backup.data(), s_backup.size(), false);
  uint32_t before = snes_saveload_get_version();
  snes_saveload_set_version(kSnapshotVersion);
  snes_saveload(g_snes, &ms.base);
  snes_saveload_set_version(before);
}

static int load_blob(const uint8_t *buffer, size_t length, bool rollback) {
  if (!buffer || length > kSnapshotMaxBytes || !g_snes)
    return 0;
  if (!gate(buffer, length))
    return 0;
  const uint8_t *payload;
  size_t plen;
  if (!snes_snapshot_guard_open(buffer, length, guard_identity(), &payload, &plen)) {
    fprintf(stderr, "[snapshot] the state's envelope does not match this title or is damaged\n");
    return 0;
  }
  if (plen <= 7) {
    fprintf(stderr, "[snapshot] the state is too short\n");
    return 0;
  }
  uint32_t magic = get32(payload), version = get32(payload + 4);
  if (magic != cartridge_magic()) {
    fprintf(stderr, "[snapshot] the state was not saved from a cartridge of this kind\n");
    return 0;
  }
  uint32_t minimum = g_rtl_game_info ? g_rtl_game_info->min_snapshot_version : 0;
  if (version < kSnapshotOldestVersion || version > kSnapshotVersion || version < minimum) {
    fprintf(stderr, "[snapshot] state layout version %u cannot be read\n", version);
    return 0;
  }
  if (g_rtl_game_info && g_rtl_game_info->header_check &&
      !g_rtl_game_info->header_check(payload, plen, magic, version))
    return 0;

  RtlApuLock();
  if (!dry_run_locked(payload, plen, version)) {
    RtlApuUnlock();
    fprintf(stderr, "[snapshot] the state is cut short or malformed; nothing was loaded\n");
    return 0;
  }
  if (!backup_machine_locked()) {
    RtlApuUnlock();
    return 0;
  }
  RtlLoadTransients kept;
  rtl_load_transients_keep(&kept);
  static DspOutputRing ring;
  Dsp *dsp = g_snes->apu->dsp;
  if (rollback)
    dsp_output_ring_save(dsp, &ring);
  MemoryStateStream ms;
  state_stream_memory_init(&ms, (uint8_t *)payload, plen, false);
  ms.position = 8;
  uint32_t before = snes_saveload_get_version();
  snes_saveload_set_version(version);
  snes_saveload(g_snes, &ms.base);
  snes_saveload_set_version(before);
  bool ok = !ms.failed && loaded_state_sane();
  // The title reads its data even when the blob ends with the machine state, so that it can refuse
  // a blob cut short exactly there instead of running on without what it saved.
  if (ok && g_rtl_game_info && g_rtl_game_info->load_extra) {
    g_rtl_game_info->load_extra(&ms.base, (int)version);
    ok = !ms.failed;
  }
  if (!ok) {
    fprintf(stderr, "[snapshot] the state did not load; the machine is as it was\n");
    restore_machine_locked();
    rtl_load_transients_put_back(&kept);
    if (rollback)
      dsp_output_ring_restore(dsp, &ring);
    RtlApuUnlock();
    return 0;
  }
  if (rollback)
    dsp_output_ring_restore(dsp, &ring);
  else
    rtl_audio_render_restart();
  RtlApuUnlock();

  g_snes->masterClock = g_cpu.master_clock;
  snes_beam_changed(g_snes);
  if (!rollback)
    machine_hook_mod_audio_stop_all();
  PpuResetWidescreenOamHistory(g_snes->ppu);
  if (g_rtl_game_info && g_rtl_game_info->after_load)
    g_rtl_game_info->after_load((int)version);
  // A rollback returns to a state the session already had: not a new generation.
  if (!rollback)
    rtl_state_generation_bump();
  return 1;
}

int RtlLoadSnapshotFromMemory(const uint8_t *buffer, size_t length) {
  return load_blob(buffer, length, false);
}

int RtlLoadSnapshot(const char *path) {
  if (!path || !gate(path, 0))
    return 0;
  // A pipe or a device under a slot's name would block the load (or never end); only a regular
  // file is a slot file.
  FILE *f = platform_fopen_regular(path);
  if (!f)
    return 0;
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0)
    size = ftell(f);
  if (size < 1 || (uint64_t)size > kSnapshotMaxBytes || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return 0;
  }
  std::vector<uint8_t> data((size_t)size);
  bool ok = fread(data.data(), 1, data.size(), f) == data.size();
  ok = fclose(f) == 0 && ok;
  return ok ? RtlLoadSnapshotFromMemory(data.data(), data.size()) : 0;
}

size_t RtlSnapshotGuestLayout(uint32_t *version, size_t *wramOffset) {
  if (!g_snes)
    return 0;
  RtlApuLock();
  MemoryStateStream ms;
  state_stream_memory_init(&ms, nullptr, 0, true);
  uint64_t at = 0;
  ms.watchAddress = g_snes->wram;
  ms.watchLength = 0x20000;
  ms.watchResult = &at;
  uint8_t head[8] = {0};
  state_stream_transfer(&ms.base, head, 8);
  save_machine(&ms.base, kSnapshotVersion);
  RtlApuUnlock();
  if (ms.failed)
    return 0;
  if (version)
    *version = kSnapshotVersion;
  if (wramOffset)
    *wramOffset = (size_t)at;
  return (size_t)ms.position;
}

size_t RtlSnapshotGuestSize(uint32_t *version) { return RtlSnapshotGuestLayout(version, nullptr); }

// ---- blanked ring ----

// The output ring (samples and counters) zeroed while a save runs, then put back.
struct RingBlank {
  DspOutputRing kept;
  bool active = false;
  void begin() {
    Dsp *dsp = g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr;
    if (!dsp)
      return;
    dsp_output_ring_save(dsp, &kept);
    memset(dsp->ring, 0, sizeof(dsp->ring));
    dsp->ringWrite = dsp->ringRead = 0;
    active = true;
  }
  void end() {
    if (active)
      dsp_output_ring_restore(g_snes->apu->dsp, &kept);
    active = false;
  }
};
static RingBlank s_blank;

static int save_file(const char *path, bool blankRing) {
  if (!path || !g_snes || !gate(path, 0))
    return 0;
  RtlApuLock();
  if (blankRing)
    s_blank.begin();
  std::vector<uint8_t> blob;
  size_t n = write_blob_locked(nullptr, 0);
  if (n) {
    blob.resize(n);
    n = write_blob_locked(blob.data(), blob.size());
  }
  if (blankRing)
    s_blank.end();
  RtlApuUnlock();
  if (!n)
    return 0;
  blob.resize(n);
  const char *identity = guard_identity();
  if (identity) {
    size_t total = snes_snapshot_guard_finish(nullptr, 0, n, identity);
    if (!total)
      return 0;
    std::vector<uint8_t> guarded(total);
    memcpy(guarded.data() + kSnapshotGuardHeaderBytes, blob.data(), n);
    if (snes_snapshot_guard_finish(guarded.data(), guarded.size(), n, identity) != total)
      return 0;
    blob.swap(guarded);
  }
  return write_file_replacing(path, blob.data(), blob.size());
}

int RtlSaveSnapshotRingBlanked(const char *path) { return save_file(path, true); }

// ---- residue ----

// The Cx4 and the DSP-1 keep the master clock of their last sync outside their save block; it is
// part of the timeline the residue carries, beside the master clock itself.
static uint64_t *coproc_clock_of(Cart *cart, uint8_t *chip) {
  *chip = 0;
  if (!cart)
    return nullptr;
  if (cart->cx4) {
    *chip = kCartCx4;
    return &cart->cx4->lastTime;
  }
  if (cart->dsp1) {
    *chip = (uint8_t)cart->type;
    return &cart->dsp1->lastTime;
  }
  return nullptr;
}

static void coproc_clock_capture(Cart *cart, RtlRbResidue *r) {
  uint8_t chip;
  if (uint64_t *clock = coproc_clock_of(cart, &chip)) {
    r->coprocClock = *clock;
    r->coprocClockChip = chip;
  }
}

static void coproc_clock_apply(Cart *cart, const RtlRbResidue *r) {
  uint8_t chip;
  uint64_t *clock = coproc_clock_of(cart, &chip);
  if (clock && r->coprocClockChip == chip)
    *clock = r->coprocClock;
}

void rtl_rb_residue_capture(RtlRbResidue *r) {
  memset(r, 0, sizeof(*r));
  memcpy(r->magic, "RBRS", 4);
  r->version = 7;
  r->cpu = g_cpu;
  if (g_snes) {
    apu_port_sched_save(g_snes->apu, &r->portSchedule);
    r->masterClock = g_snes->masterClock;
    r->hdmaInitPending = dma_hdma_pending_init_get(g_snes->dma);
    ppu_rb_residue_get(g_snes->ppu, &r->ppu);
    coproc_clock_capture(g_snes->cart, r);
  }
  r->apuPaceCyclesEstimate = g_apu_pace_cycles_estimate;
  r->apuLastSyncCycles = g_apu_last_sync_cycles;
  r->apuLastSyncMaster = g_apu_last_sync_master;
  r->apuFrameStartMaster = g_apu_frame_start_master;
  r->mainCpuCyclesEstimate = g_main_cpu_cycles_estimate;
  r->frameCounter = snes_frame_counter;
  r->apuFrameTimeValid = g_apu_frame_time_valid;
  uint32_t fraction = rtl_apu_cycle_fraction();
  for (int i = 0; i < 3; i++)
    r->apuCycleFraction[i] = (uint8_t)(fraction >> (8 * i));
  interp_bridge_rb_state_save(r->bridge);
  r->memsel = g_memsel;
  r->lastHdmaen = g_kestrix_last_hdmaen;
  r->interpApuDriving = g_interp_apu_driving ? 1 : 0;
  snes_refresh_state_get(&r->refreshPhase, &r->refreshChargedUpTo);
  r->frameClock = g_apu_frame_clock;
}

void rtl_rb_residue_apply(const RtlRbResidue *r) {
  uint8_t *ram = g_cpu.ram;
  g_cpu = r->cpu;
  g_cpu.ram = ram;
  if (g_snes) {
    apu_port_sched_restore(g_snes->apu, &r->portSchedule);
    g_snes->masterClock = r->masterClock;
    snes_beam_changed(g_snes);
    dma_hdma_pending_init_set(g_snes->dma, r->hdmaInitPending);
    ppu_rb_residue_set(g_snes->ppu, &r->ppu);
    coproc_clock_apply(g_snes->cart, r);
  }
  snes_frame_counter = r->frameCounter;
  g_apu_pace_cycles_estimate = r->apuPaceCyclesEstimate;
  g_apu_last_sync_cycles = r->apuLastSyncCycles;
  g_apu_last_sync_master = r->apuLastSyncMaster;
  g_apu_frame_start_master = r->apuFrameStartMaster;
  g_main_cpu_cycles_estimate = r->mainCpuCyclesEstimate;
  g_apu_frame_time_valid = r->apuFrameTimeValid ? 1 : 0;
  rtl_apu_set_cycle_fraction((uint32_t)r->apuCycleFraction[0] | (uint32_t)r->apuCycleFraction[1] << 8 |
                             (uint32_t)r->apuCycleFraction[2] << 16);
  g_memsel = r->memsel & 1;
  g_kestrix_last_hdmaen = r->lastHdmaen;
  g_interp_apu_driving = r->interpApuDriving ? 1 : 0;
  snes_refresh_state_set(r->refreshPhase, r->refreshChargedUpTo);
  interp_bridge_rb_state_load(r->bridge);
  g_apu_frame_clock = r->frameClock;
}

static bool residue_valid(const uint8_t *p, size_t length) {
  if (length < 8 || memcmp(p, "RBRS", 4) != 0)
    return false;
  uint32_t version = get32(p + 4);
  return (length == kRbResidueBytes && version == 7) || (length == kRbResidueShortBytes && version == 6);
}

// How far apart the residue's clocks may lie: sixteen frames. A running machine keeps them within
// one frame of each other (a frame abandoned by the watchdog may run over); the limit bounds the
// catch-up work that a damaged record can ask of the beam and the APU.
static const uint64_t kResidueMasterSpan = 16ull * kMasterClocksPerFrame;
static const uint64_t kResidueApuSpan = 16ull * kApuCyclesPerFrame;
// The latest APU clock a record may hold, and the latest guest time a frame may start from: two
// spans before the 64-bit count runs out, so that the span added to them, and the frame under way
// and the next one, are counted without wrapping. (2^64 APU cycles are some 570,000 years of guest
// time; no machine stood there.)
static const uint64_t kResidueClockLimit = UINT64_MAX - 2 * kResidueApuSpan;

static bool residue_refused(const char *why) {
  fprintf(stderr, "[snapshot] the rollback residue %s; nothing was loaded\n", why);
  return false;
}

// A short (version 6) record carries no frame clock; its own clocks give one. The port schedule
// maps guest time onto the APU's clock, so the CPU's present is put where the APU stands on that
// map, or at the last port write when that lies further on; the frame under way began at the
// record's frame start, and is closed at the present so that the next frame goes on from there.
// The running machine's frame clock belongs to another timeline: paired with the record's map it
// would ask the APU to run across the whole distance between the two.
static void residue_fill_frame_clock(RtlRbResidue &r) {
  const ApuPortSchedule &q = r.portSchedule;
  uint64_t present = 0;
  if (q.clockMapped) {
    const uint64_t run = q.apuClock >= q.apuBase ? q.apuClock - q.apuBase : 0;
    present = q.guestBase > UINT64_MAX - run ? UINT64_MAX : q.guestBase + run;
    if (q.lastGuestTime > present)
      present = q.lastGuestTime;
  }
  const uint64_t now = r.cpu.master_clock, start = r.apuFrameStartMaster;
  uint64_t elapsed = 0;
  if (r.apuFrameTimeValid && now >= start && now - start <= kResidueMasterSpan)
    elapsed = (now - start) * kApuCyclesPerFrame / kMasterClocksPerFrame;
  ApuFrameClock &fc = r.frameClock;
  fc.startMaster = start;
  fc.baseCycle = present > elapsed ? present - elapsed : 0;
  fc.targetCycle = fc.baseCycle + elapsed;
  fc.periodCycles = elapsed;
}

// The residue's values that the machine indexes or runs to, checked as the parts' own blocks are
// checked on load: the port queue's counters within the queue and its writes in order, the CPU
// state's flags, and the clocks consistent with each other and with the frame under way.
static bool residue_sane(const RtlRbResidue &r) {
  const CpuState &cpu = r.cpu;
  const uint8_t flags[] = {cpu.m, cpu.x, cpu.e, cpu.n, cpu.v, cpu.z, cpu.c, cpu.i, cpu.d};
  for (uint8_t f : flags)
    if (f > 1)
      return residue_refused("holds a CPU flag byte that is not a flag");
  if (cpu.host_return_valid != 0 && cpu.host_return_valid != 2 && cpu.host_return_valid != 3)
    return residue_refused("holds a return frame size the CPU never pushes");

  const ApuPortSchedule &q = r.portSchedule;
  const uint32_t depth = q.queueWrite - q.queueRead;
  if (depth > kApuPortQueueSize)
    return residue_refused("claims more queued port writes than the queue holds");
  uint64_t due = 0;
  for (uint32_t k = 0; k < depth; k++) {
    const ApuPortWrite &w = q.portQueue[(q.queueRead + k) % kApuPortQueueSize];
    if (w.port > 3 || w.due < due || w.due > q.lastDue)
      return residue_refused("holds queued port writes out of order");
    due = w.due;
  }
  if (q.clockMapped > 1 || (q.clockMapped && q.apuBase > q.apuClock) || q.apuClock > kResidueClockLimit ||
      q.lastDue > q.apuClock + kResidueApuSpan)
    return residue_refused("maps the APU clock where it never stood");

  const uint64_t now = cpu.master_clock;
  auto apart = [](uint64_t a, uint64_t b) { return a > b ? a - b : b - a; };
  if (cpu.block_master_clock > now || apart(r.masterClock, now) > kResidueMasterSpan)
    return residue_refused("holds master clocks that disagree");
  // A frame's start sets both; a closed frame has target = base + period, an open one target = base.
  const ApuFrameClock &fc = r.frameClock;
  if (fc.targetCycle < fc.baseCycle ||
      (fc.targetCycle != fc.baseCycle && fc.targetCycle - fc.baseCycle != fc.periodCycles) ||
      fc.periodCycles > kResidueApuSpan || fc.baseCycle > kResidueClockLimit)
    return residue_refused("holds a frame clock that disagrees with the frame");
  // The CPU's present on the guest timeline: the frame's guest start plus the master clocks run
  // since, in APU cycles. Before the first frame has started there is no frame under way, and the
  // next frame starts from the target.
  uint64_t guest = fc.targetCycle;
  if (r.apuFrameTimeValid) {
    if (r.apuFrameStartMaster > now || now - r.apuFrameStartMaster > kResidueMasterSpan)
      return residue_refused("places the frame's start away from the CPU's clock");
    if (fc.startMaster != r.apuFrameStartMaster)
      return residue_refused("holds a frame clock that disagrees with the frame");
    guest = fc.baseCycle + (now - fc.startMaster) * kApuCyclesPerFrame / kMasterClocksPerFrame;
  }
  // That present, mapped onto the APU's clock as the port schedule maps it, lies no further than
  // the span ahead of the APU. The base is below the limit and the frame no longer than the span,
  // so the sums do not wrap; the rest is compared as differences.
  if (q.clockMapped) {
    const uint64_t ahead = guest > q.guestBase ? guest - q.guestBase : 0;
    const uint64_t ran = q.apuClock - q.apuBase;
    if (ahead > ran && ahead - ran > kResidueApuSpan)
      return residue_refused("asks the APU to run far beyond its clock");
  }
  if (!interp_bridge_rb_state_sane(r.bridge))
    return residue_refused("owes the APU more time than a frame holds");
  if (r.coprocClockChip) {
    uint8_t chip;
    coproc_clock_of(g_snes ? g_snes->cart : nullptr, &chip);
    if (r.coprocClockChip != chip)
      return residue_refused("holds the clock of a chip this cartridge does not carry");
  }
  return true;
}

// ---- rollback ----

bool RtlIsRollbackLoad(void) { return s_rollback_load; }
bool RtlIsRollbackSave(void) { return s_rollback_save; }
void RtlSetStateExtraBound(RtlStateExtraBoundFn *fn) { s_state_extra_bound = fn; }

static uint64_t add_saturating(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t RtlRollbackSnapshotBound(void) {
  uint64_t bound = (1u << 20) + 4 + kRbResidueBytes;
  if (g_rtl_game_info && g_rtl_game_info->rollback_bound)
    bound = add_saturating(bound, g_rtl_game_info->rollback_bound());
  if (s_state_extra_bound)
    bound = add_saturating(bound, s_state_extra_bound());
  return bound;
}

size_t RtlRollbackSaveToMemory(uint8_t *buffer, size_t capacity) {
  if (!buffer || !g_snes)
    return 0;
  bool was = s_rollback_save;
  s_rollback_save = true;
  size_t a = RtlSaveSnapshotToMemory(buffer, capacity);
  size_t result = 0;
  if (a && capacity >= a && capacity - a >= 4 + kRbResidueBytes) {
    size_t room = capacity - a - 4 - kRbResidueBytes;
    uint32_t c = 0;
    bool ok = true;
    if (g_rtl_game_info && g_rtl_game_info->rollback_save) {
      MemoryStateStream ms;
      state_stream_memory_init(&ms, buffer + a, room, true);
      g_rtl_game_info->rollback_save(&ms.base);
      ok = !ms.failed && ms.position > 0 && ms.position <= 0xFFFFFFFFu;
      c = (uint32_t)ms.position;
    }
    if (ok) {
      put32(buffer + a + c, c);
      RtlRbResidue residue;
      RtlApuLock();
      rtl_rb_residue_capture(&residue);
      RtlApuUnlock();
      memcpy(buffer + a + c + 4, &residue, kRbResidueBytes);
      result = a + c + 4 + kRbResidueBytes;
    }
  }
  s_rollback_save = was;
  return result;
}

int RtlRollbackLoadFromMemory(const uint8_t *buffer, size_t length) {
  if (!buffer || !g_snes || length < kRbResidueBytes + 5)
    return 0;
  const uint8_t *residueBytes = buffer + length - kRbResidueBytes;
  if (!residue_valid(residueBytes, kRbResidueBytes))
    return 0;
  RtlRbResidue residue;
  memcpy(&residue, residueBytes, kRbResidueBytes);
  if (!residue_sane(residue))
    return 0;
  uint32_t c = get32(residueBytes - 4);
  if (c > length - kRbResidueBytes - 4)
    return 0;
  size_t snapshotLength = length - kRbResidueBytes - 4 - c;
  const uint8_t *titleData = buffer + snapshotLength;

  // Everything a refused title load must leave untouched: the machine, what its load forgets, and
  // the residue.
  std::vector<uint8_t> machine;
  RtlRbResidue before;
  RtlLoadTransients kept;
  if (c > 0) {
    size_t n = RtlSaveSnapshotToMemory(nullptr, 0);
    machine.resize(n);
    bool wasSave = s_rollback_save;
    s_rollback_save = true;
    n = n ? RtlSaveSnapshotToMemory(machine.data(), machine.size()) : 0;
    s_rollback_save = wasSave;
    if (!n)
      return 0;
    machine.resize(n);
    RtlApuLock();
    rtl_rb_residue_capture(&before);
    rtl_load_transients_keep(&kept);
    RtlApuUnlock();
  }
  bool wasLoad = s_rollback_load;
  s_rollback_load = true;
  int loaded = load_blob(buffer, snapshotLength, true);
  s_rollback_load = wasLoad;
  if (!loaded)
    return 0;
  if (c > 0) {
    bool accepted = true;
    if (g_rtl_game_info && g_rtl_game_info->rollback_load) {
      MemoryStateStream ms;
      state_stream_memory_init(&ms, (uint8_t *)titleData, c, false);
      g_rtl_game_info->rollback_load(&ms.base);
      accepted = !ms.failed;
    }
    if (!accepted) {
      s_rollback_load = true;
      load_blob(machine.data(), machine.size(), true);
      s_rollback_load = wasLoad;
      RtlApuLock();
      rtl_load_transients_put_back(&kept);
      rtl_rb_residue_apply(&before);
      RtlApuUnlock();
      return 0;
    }
  }
  RtlApuLock();
  rtl_rb_residue_apply(&residue);
  RtlApuUnlock();
  return 1;
}

size_t RtlNetplaySnapshotToMemory(uint8_t *buffer, size_t capacity) {
  if (!g_snes)
    return 0;
  RtlApuLock();
  s_blank.begin();
  size_t n = RtlRollbackSaveToMemory(buffer, capacity);
  s_blank.end();
  RtlApuUnlock();
  return n;
}

size_t RtlNetplaySnapshotHashedBytes(size_t size) {
  return size >= kRbResidueBytes ? size - kRbResidueBytes : 0;
}

// ---- execution state ----

void RtlSaveExecutionState(StateStream *ss) {
  if (!ss)
    return;
  RtlRbResidue residue;
  RtlApuLock();
  rtl_rb_residue_capture(&residue);
  RtlApuUnlock();
  residue.cpu.ram = nullptr;
  uint8_t len[4];
  put32(len, (uint32_t)kRbResidueBytes);
  state_stream_transfer(ss, len, 4);
  state_stream_transfer(ss, &residue, kRbResidueBytes);
  if (g_snes && g_snes->cart && g_snes->cart->cx4)
    cx4_saveload_clock(g_snes->cart->cx4, ss);
}

int RtlLoadExecutionState(StateStream *ss) {
  s_pending_exec_valid = false;
  s_pending_cx4_clock_valid = false;
  if (!ss)
    return 0;
  uint8_t len[4] = {0};
  state_stream_transfer(ss, len, 4);
  uint32_t n = get32(len);
  if (state_stream_failed(ss) || (n != kRbResidueBytes && n != kRbResidueShortBytes))
    return 0;
  memset(s_pending_exec, 0, sizeof(s_pending_exec));
  state_stream_transfer(ss, s_pending_exec, n);
  // The Cx4's clock follows the record. It is read aside and put in force with the record, so that
  // a refused record, or a load that fails after it, leaves the chip's clock as it was.
  const bool cx4 = g_snes && g_snes->cart && g_snes->cart->cx4;
  if (cx4)
    state_stream_transfer(ss, s_pending_cx4_clock, sizeof(s_pending_cx4_clock));
  if (state_stream_failed(ss) || !residue_valid(s_pending_exec, n))
    return 0;
  RtlRbResidue residue;
  memcpy(&residue, s_pending_exec, sizeof(residue));
  if (n == kRbResidueShortBytes) {
    residue_fill_frame_clock(residue);
    memcpy(s_pending_exec, &residue, sizeof(residue));
  }
  if (!residue_sane(residue))
    return 0;
  s_pending_cx4_clock_valid = cx4;
  s_pending_exec_valid = true;
  return 1;
}

void RtlApplyExecutionState(void) {
  if (!s_pending_exec_valid)
    return;
  s_pending_exec_valid = false;
  RtlRbResidue residue;
  memcpy(&residue, s_pending_exec, sizeof(residue));
  RtlApuLock();
  rtl_rb_residue_apply(&residue);
  RtlApuUnlock();
  if (s_pending_cx4_clock_valid && g_snes && g_snes->cart && g_snes->cart->cx4) {
    MemoryStateStream ms;
    state_stream_memory_init(&ms, s_pending_cx4_clock, sizeof(s_pending_cx4_clock), false);
    cx4_saveload_clock(g_snes->cart->cx4, &ms.base);
  }
}
