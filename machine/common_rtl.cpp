// machine/common_rtl.cpp: the runtime library's top. The host builds the machine once, resets it on
// request and runs one guest frame per host frame; everything here runs on the guest thread.
#include "machine/common_rtl.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "machine/apu.h"
#include "machine/apu_timeline.h"
#include "machine/audio_lock.h"
#include "machine/cart.h"
#include "machine/cpu.h"
#include "machine/dma.h"
#include "machine/dsp.h"
#include "machine/joypad.h"
#include "machine/machine_hooks.h"
#include "machine/rtl_game_info.h"
#include "machine/snes.h"
#include "machine/snes_other.h"
#include "ppu/ppu.h"
#include "runtime/cpu_state.h"
#include "runtime/interp816.h"
#include "runtime/program_module.h"
#include "runtime/recomp_hw.h"
#include "runtime/recomp_stack.h"
#include "runtime/runtime_hooks.h"
#include "runtime/tier2_capture.h"

// Work RAM is handed to both snes_init and cpu_state_init in SnesInit, so the machine's bus and
// the CPU state read and write the same bytes.
uint8_t g_ram[0x20000];
uint8_t *g_sram;
int32_t g_sram_size;
uint8_t *g_rom;
Cpu *g_snes_cpu;
Dma *g_dma;

// RtlReset increments this, and so does rtl_state_generation_bump; the DSP capture uses it as an
// epoch, so a change between dsp_capture_arm and dsp_capture_frame ends the process.
static uint64_t s_state_generation;
// Set to 1 by RtlRunFrame on the calling thread and never cleared in this file, so
// rtl_on_guest_thread stays true on every thread that has run a frame.
static thread_local uint8_t s_guest_main_thread;
static RtlSpcPlayerReset *s_spc_player_reset;

uint64_t RtlStateGeneration(void) { return s_state_generation; }
void rtl_state_generation_bump(void) { s_state_generation++; }
bool rtl_on_guest_thread(void) { return s_guest_main_thread != 0; }
void rtl_set_spc_player_reset(RtlSpcPlayerReset *fn) { s_spc_player_reset = fn; }

// ---- small services ----

void rtl_snes_charge_master_cycles(Snes *snes, uint64_t clocks) {
  // The CPU state's clock advances first and the machine is then synced to that total, so the beam
  // follows the same clock the CPU state counts.
  g_cpu.master_clock += clocks;
  snes_sync_master_clock(snes, g_cpu.master_clock);
}

void rtl_write_tier2_coverage_manifest(void) {
  // The title falls back to "unknown" when no game-info record is registered or it has no title.
  Tier2CoverageWriteDefaultManifest(g_rtl_game_info && g_rtl_game_info->title ? g_rtl_game_info->title
                                                                               : "unknown");
}

// The sample clock is ignored: the probe reports the beam position at the moment of the call, or 0
// and 0 before a machine exists.
void snes_beam_probe_for_audio_trace(uint64_t, int16_t *line, uint16_t *linePos) {
  if (line)
    *line = g_snes ? (int16_t)g_snes->vPos : 0;
  if (linePos)
    *linePos = g_snes ? g_snes->hPos : 0;
}

uint8_t *SnesRomPtr(uint32_t addr24) { return RomPtr(addr24); }

// Touches only the machine's Cpu record, not the CpuState g_cpu; it does nothing before SnesInit
// has set g_snes_cpu.
void SnesEnterNativeMode(void) {
  Cpu *cpu = g_snes_cpu;
  if (!cpu)
    return;
  cpu->e = 0;
  cpu->SP = 0x01FF;
  cpu->D = 0;
  cpu->i = 1;
  cpu->d = cpu->x = cpu->m = 0;
}

// ---- start-up and reset ----

void rtl_reset_host_pacing(void) {
  // The timeline is rebased at the current master clock rather than at zero, so the clock keeps
  // running across a reset.
  rtl_apu_timeline_reset(g_cpu.master_clock);
  snes_frame_counter = 0;
  machine_hook_mod_audio_stop_all();
  snes_refresh_state_set(0, g_cpu.master_clock);
}

static void coverage_exit_checkpoint(void) { rtl_write_tier2_coverage_manifest(); }

// Each byte becomes two lowercase hex digits, high nibble first; 0xA7 becomes "a7", and the 32
// bytes give 64 characters plus the terminator.
static void hex_digest(const uint8_t digest[32], char out[65]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; i++) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[64] = 0;
}

Snes *SnesInit(const uint8_t *rom, int32_t size) {
  // One machine per process; a second build (tests) replaces the first.
  if (g_snes) {
    snes_free(g_snes);
    g_snes = nullptr;
    g_ppu = nullptr;
    g_rom = nullptr;
    g_sram = nullptr;
    g_sram_size = 0;
  }
  // The machine is built around g_ram, and g_snes is set before any hook is installed, because the
  // hooks reach the machine through the globals.
  Snes *snes = snes_init(g_ram);
  if (!snes)
    return nullptr;
  g_snes = snes;
  snes_set_master_clock_charge_hook(rtl_snes_charge_master_cycles);
  snes_set_wram_write_log_hook(wlog_addr_note_direct);
  cpu_state_init(&g_cpu, g_ram);
  // The cartridge reads block_master_clock, not master_clock, as its coprocessors' time source.
  cart_set_master_clock_source(snes->cart, &g_cpu.block_master_clock);
  g_snes_cpu = snes->cpu;
  g_dma = snes->dma;
  g_ppu = snes->ppu;
  machine_hook_audio_set_beam_probe(snes_beam_probe_for_audio_trace);

  // Without a ROM image, the cartridge is left empty with 2048 bytes of battery RAM, and only the
  // PPU and DMA are reset; there is no snes_reset and no native-mode entry on this path.
  if (size <= 0 || !rom) {
    if (!cart_load(snes->cart, kCartUnknown, nullptr, 0, 2048))
      return nullptr;
    if (g_rtl_game_info && g_rtl_game_info->init)
      g_rtl_game_info->init();
    ppu_reset(g_ppu);
    dma_reset(g_dma);
  } else {
    if (!snes_loadRom(snes, rom, (uint32_t)size))
      return nullptr;
    g_rom = snes->cart->rom;
    tier2_capture_set_entry_probe(cpu_dispatch_entry_reason);
    tier2_capture_set_checkpoint_hook(rtl_write_tier2_coverage_manifest);
    // The static guard registers the exit checkpoint once, however many times SnesInit rebuilds
    // the machine.
    static bool s_exit_registered;
    if (!s_exit_registered) {
      s_exit_registered = true;
      atexit(coverage_exit_checkpoint);
    }
    Tier2CoverageReset();

    uint8_t digest[32];
    char sha[65];
    // The digest covers romSize bytes, the image before mirroring, so the padding added up to
    // romBufferSize does not change the identity.
    runtime_hook_sha256(snes->cart->rom, snes->cart->romSize, digest);
    hex_digest(digest, sha);
    // The active module is preferred, with "main" as the fallback; the identity strings fall back
    // to "main" and "" when there is no module or it has no digest.
    const SnesProgramModule *module = snes_program_module_active();
    if (!module)
      module = snes_program_module_find("main");
    tier2_capture_set_identity(sha, module ? module->id : "main",
                               module && module->program_digest ? module->program_digest : "",
                               cart_mapperName(snes->cart->type));
    tier2_capture_set_build_digest(module && module->build_digest ? module->build_digest : "");
    // A variant runs only where the loaded cartridge holds the bytes it was translated from.
    snes_program_module_check_cart(module);

    // The table may be absent (a machine built without a title); its init is then skipped.
    if (g_rtl_game_info && g_rtl_game_info->init)
      g_rtl_game_info->init();
    // The reset comes after the title's init. The pacing rebase follows it, and the machine's
    // clock is then copied from g_cpu so both clocks agree before the beam is recomputed. Native
    // mode is entered last, so the register record ends native whatever the reset left in it.
    snes_reset(snes, 1);
    rtl_reset_host_pacing();
    snes->masterClock = g_cpu.master_clock;
    snes_beam_changed(snes);
    SnesEnterNativeMode();
  }
  // Both paths publish the battery RAM aliases; for the empty cartridge they point at the 2048
  // bytes loaded above.
  g_sram = snes->cart->sram;
  g_sram_size = (int32_t)snes->cart->sramSize;
  return snes;
}

// The 65816 leaves reset in emulation mode with interrupts masked, decimal mode off, the stack in
// page 1 and the direct page, data bank and program bank at 0; the clocks run on.
static void cpu_state_reset_registers(CpuState *cpu) {
  // The low byte of S is kept and the stack is forced into page 1: S = $1FF3 becomes $01F3.
  cpu->S = (uint16_t)(0x0100 | (cpu->S & 0xFF));
  cpu->D = 0;
  cpu->DB = cpu->PB = 0;
  cpu->host_return_valid = 0;
  cpu->e = cpu->m = cpu->x = cpu->i = 1;
  cpu->d = 0;
  // With x = 1 the index registers are 8-bit, so their high bytes are dropped.
  cpu->X &= 0xFF;
  cpu->Y &= 0xFF;
  cpu_mirrors_to_p(cpu);
}

// Steps run in this order: host pacing, a generation bump (which invalidates any armed DSP
// capture), the machine and PPU reset, the CpuState registers, battery RAM, audio rendering, the
// host's SPC player, and finally the title's reset hook.
void RtlReset(int flags) {
  rtl_reset_host_pacing();
  s_state_generation++;
  if (g_snes) {
    snes_reset(g_snes, 1);
    g_snes->masterClock = g_cpu.master_clock;
    snes_beam_changed(g_snes);
    SnesEnterNativeMode();
    ppu_reset(g_ppu);
  }
  cpu_state_reset_registers(&g_cpu);
  // Battery RAM is zeroed only when kRtlResetKeepSram is clear and the cartridge has RAM.
  if (!(flags & kRtlResetKeepSram) && g_sram && g_sram_size > 0)
    memset(g_sram, 0, (size_t)g_sram_size);
  rtl_audio_render_reset();
  if (s_spc_player_reset) {
    // The player is reset while holding the APU lock, so it cannot run at the same time as any
    // other holder of that lock.
    RtlApuLock();
    s_spc_player_reset();
    RtlApuUnlock();
  }
  if (g_rtl_game_info && g_rtl_game_info->reset)
    g_rtl_game_info->reset();
}

// ---- per-frame diagnostics ----

static bool env_set(const char *name) {
  const char *v = getenv(name);
  return v && *v;
}

// One JSON line per changed byte of a memory range, per frame.
struct MemTrace {
  const char *variable;
  bool checked;
  FILE *file;
  uint32_t frames;
  uint8_t *previous;
};
static MemTrace s_wram_trace = {"KESTRIX_WRAM_TRACE_FILE", false, nullptr, 0, nullptr};
static MemTrace s_apuram_trace = {"KESTRIX_APURAM_TRACE_FILE", false, nullptr, 0, nullptr};
static MemTrace s_dspreg_trace = {"KESTRIX_DSPREG_TRACE_FILE", false, nullptr, 0, nullptr};

// The variable is read on the first call only. The file is opened for appending, and if the
// comparison buffer cannot be allocated the file is closed and tracing stays off. The first traced
// frame reports every byte with old 0; later frames report only bytes that changed. Frames are
// counted only when a file and data are both present.
static void mem_trace_frame(MemTrace *t, const uint8_t *data, uint32_t length) {
  if (!t->checked) {
    t->checked = true;
    const char *path = getenv(t->variable);
    if (path && *path) {
      t->file = fopen(path, "ab");
      if (t->file)
        t->previous = (uint8_t *)calloc(1, length);
      if (t->file && !t->previous) {
        fclose(t->file);
        t->file = nullptr;
      }
    }
  }
  if (!t->file || !data)
    return;
  t->frames++;
  bool first = t->frames == 1;
  for (uint32_t i = 0; i < length; i++) {
    if (!first && data[i] == t->previous[i])
      continue;
    // Example line: {"f":3,"adr":"0x0012f","old":"0x00","val":"0x7e"}, which is frame 3, offset
    // 0x12F.
    fprintf(t->file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n", t->frames, i,
            first ? 0 : t->previous[i], data[i]);
    t->previous[i] = data[i];
  }
  // The file is flushed every 30 traced frames, so up to 29 frames can sit in the buffer.
  if (t->frames % 30 == 0)
    fflush(t->file);
}

// Raw S-DSP output capture (KESTRIX_DSPOUT): every stereo frame the ring received, in order.
struct DspCapture {
  bool checked;
  const char *path;
  FILE *file;
  bool epochValid;
  uint64_t epoch;
  uint32_t cursor;
};
static DspCapture s_dsp_capture;

// The variable is read once. Capture is also off during speculative frames and whenever there is
// no machine, APU or DSP.
static bool dsp_capture_wanted(void) {
  if (!s_dsp_capture.checked) {
    s_dsp_capture.checked = true;
    const char *v = getenv("KESTRIX_DSPOUT");
    s_dsp_capture.path = v && *v ? v : nullptr;
  }
  return s_dsp_capture.path && !RtlSpeculativeFrame() && g_snes && g_snes->apu && g_snes->apu->dsp;
}

[[noreturn]] static void dsp_capture_fail(const char *line, bool withCount, uint32_t count) {
  if (withCount)
    fprintf(stderr, line, count);
  else
    fputs(line, stderr);
  fflush(stderr);
  exit(1);
}

// The cursor is moved to the ring's current write position whenever the epoch differs from the
// state generation. That happens on the first frame, after a reset and after a counted snapshot
// load, and it means samples from before the new state are never written.
static void dsp_capture_arm(void) {
  if (!dsp_capture_wanted())
    return;
  if (!s_dsp_capture.epochValid || s_dsp_capture.epoch != s_state_generation) {
    s_dsp_capture.epochValid = true;
    s_dsp_capture.epoch = s_state_generation;
    s_dsp_capture.cursor = dsp_output_ring_write(g_snes->apu->dsp);
  }
}

// The file is created once per process, truncating any earlier content. pending is unsigned, so
// write - cursor stays correct when the write counter wraps. The process exits if more than
// kDspRingFrames frames are pending, because the oldest were overwritten, or if the epoch changed
// since arming.
static void dsp_capture_frame(void) {
  if (!dsp_capture_wanted())
    return;
  if (!s_dsp_capture.file) {
    s_dsp_capture.file = fopen(s_dsp_capture.path, "wb");
    if (!s_dsp_capture.file)
      dsp_capture_fail("[dsp_capture] cannot open requested output\n", false, 0);
  }
  const Dsp *dsp = g_snes->apu->dsp;
  uint32_t write = dsp_output_ring_write(dsp);
  uint32_t pending = write - s_dsp_capture.cursor;
  if (!s_dsp_capture.epochValid || s_dsp_capture.epoch != s_state_generation || pending > kDspRingFrames)
    dsp_capture_fail("[dsp_capture] invalid epoch or overwritten sample span: %u\n", true, pending);
  for (uint32_t n = 0; n < pending; n++) {
    const DspFrame &f = dsp->ring[(s_dsp_capture.cursor + n) % kDspRingFrames];
    // Each channel is stored little-endian: left = -2 (0xFFFE) is written as FE FF, followed by
    // the right channel.
    uint8_t bytes[4] = {(uint8_t)f.left, (uint8_t)((uint16_t)f.left >> 8), (uint8_t)f.right,
                        (uint8_t)((uint16_t)f.right >> 8)};
    if (fwrite(bytes, 1, 4, s_dsp_capture.file) != 4)
      dsp_capture_fail("[dsp_capture] sample write failed\n", false, 0);
  }
  s_dsp_capture.cursor = write;
  if (fflush(s_dsp_capture.file) != 0)
    dsp_capture_fail("[dsp_capture] sample flush failed\n", false, 0);
}

// Runs once per process. "off", "none" and "0" switch both ports off; an unrecognised value is
// reported and leaves the joypad's setting untouched.
static void multitap_configure_once(void) {
  static bool s_done;
  if (s_done)
    return;
  s_done = true;
  const char *v = getenv("SNES_MULTITAP");
  if (!v || !*v)
    return;
  int p1, p2;
  if (!strcmp(v, "off") || !strcmp(v, "none") || !strcmp(v, "0")) {
    p1 = p2 = 0;
  } else if (!strcmp(v, "port1") || !strcmp(v, "1")) {
    p1 = 1, p2 = 0;
  } else if (!strcmp(v, "port2") || !strcmp(v, "2")) {
    p1 = 0, p2 = 1;
  } else if (!strcmp(v, "both") || !strcmp(v, "8")) {
    p1 = p2 = 1;
  } else {
    fprintf(stderr, "SNES_MULTITAP=%s not understood (expected port1, port2, both, or off) — ignoring\n", v);
    return;
  }
  joypad_set_multitap(0, p1 != 0);
  joypad_set_multitap(1, p2 != 0);
  fprintf(stderr, "kestrix: multitap port1=%d port2=%d (%d seats)\n", p1, p2, joypad_player_count());
}

// Pressing both directions of an axis is impossible on the console's pad; games are not written for it.
static uint16_t clear_opposite_directions(uint16_t pad) {
  // Example: with up and down both set, both bits are cleared while left, right and the buttons
  // are kept.
  if ((pad & (kPadUp | kPadDown)) == (kPadUp | kPadDown))
    pad &= (uint16_t)~(kPadUp | kPadDown);
  if ((pad & (kPadLeft | kPadRight)) == (kPadLeft | kPadRight))
    pad &= (uint16_t)~(kPadLeft | kPadRight);
  return pad;
}

// The APU is driven to the closed frame's target in chunks of at most kApuCyclesPerFrame cycles,
// with a total budget of 1048576 cycles. The lock is released between chunks, and the APU pointer
// is re-read after relocking. If the budget runs out first, the frame ends short and a message is
// printed. Speculative frames skip this sync.
static void apu_frame_boundary_sync(void) {
  if (RtlSpeculativeFrame() || !g_snes || !g_snes->apu)
    return;
  const char *phase = getenv("KESTRIX_PHASE_MS");
  bool timed = phase && *phase;
  uint64_t t0 = timed ? kestrix_host_now_ns() : 0;
  RtlApuLock();
  machine_hook_audio_set_producer(1);
  uint64_t target = rtl_apu_close_frame(g_cpu.master_clock);
  Apu *apu = g_snes->apu;
  uint64_t before = apu->apuClock;
  int32_t budget = 1048576;
  bool reached = false;
  for (;;) {
    int32_t chunk = budget < (int32_t)kApuCyclesPerFrame ? budget : (int32_t)kApuCyclesPerFrame;
    reached = apu_runToGuestCycle(apu, target, chunk);
    budget -= chunk;
    if (reached || budget <= 0)
      break;
    // Let the audio thread drain the ring between chunks.
    RtlApuUnlock();
    RtlApuLock();
    if (!g_snes || !g_snes->apu)
      break;
    apu = g_snes->apu;
  }
  machine_hook_audio_guest_sync(1, apu->apuClock - before);
  machine_hook_audio_set_producer(0);
  if (!reached)
    fprintf(stderr, "[apu] frame-boundary guest-clock sync timed out\n");
  RtlApuUnlock();
  if (timed)
    rtl_apu_perf_note_boundary(kestrix_host_now_ns() - t0);
}

// Frames are counted, and the count is printed when the wall-clock second changes. The s_second
// test only suppresses printing on the very first call, so the first printed count covers a
// partial second.
static void fps_report(void) {
  static int s_checked = -1;
  static time_t s_second;
  static int s_count;
  if (s_checked < 0)
    s_checked = env_set("KESTRIX_FPS") ? 1 : 0;
  if (!s_checked)
    return;
  time_t now = time(nullptr);
  s_count++;
  if (now != s_second) {
    if (s_second != 0)
      fprintf(stderr, "[fps] %d fps (frame=%d)\n", s_count, (int)snes_frame_counter);
    s_second = now;
    s_count = 0;
  }
}

// ---- the frame ----

// Work the watchdog's long jump leaves half done: an NMI handler abandoned before its end and a
// DMA or HDMA transfer abandoned while it tagged the PPU's writes.
static void after_watchdog_trip(void) {
  // channelByte and hdmaTransferUnit restore g_ppu_wlog_src only when they return normally, so a
  // long jump out of them would leave writes tagged as DMA.
  if (g_snes)
    g_snes->inNmi = 0;
  g_ppu_wlog_src = kPpuWlogSourceCpu;
}

// A title's frame-begin filter may rewrite the input or veto the frame; a vetoed frame runs
// nothing and does not advance the frame counter.
int RtlRunFrame(uint32_t input) {
  s_guest_main_thread = 1;
  const RtlGameInfo *info = g_rtl_game_info;
  if (info && info->frame_begin_filter && !info->frame_begin_filter(&input))
    return 0;
  // Speculative frames are rolled back afterwards; diagnostics that are not rolled back with them
  // (frame dumps, memory traces, the DSP capture file) must only see real frames.
  const bool speculative = g_rtl_speculative_frame != 0;
  if (!speculative) dsp_capture_arm();

  // Pad 1 comes from bits 0-11 and pad 2 from bits 12-23: input 0x00C003 gives pad1 = 0x003 and
  // pad2 = 0x00C.
  uint16_t pad1 = clear_opposite_directions((uint16_t)(input & 0xFFF));
  uint16_t pad2 = clear_opposite_directions((uint16_t)((input >> 12) & 0xFFF));
  multitap_configure_once();
  if (g_snes) {
    g_snes->input1 = pad1;
    g_snes->input2 = pad2;
  }
  joypad_set_pad(0, pad1);
  joypad_set_pad(1, pad2);

  // The frame's APU window starts at the current clock, and its base is the previous frame's
  // target, so consecutive frames chain without a gap.
  g_apu_frame_time_valid = 1;
  g_apu_frame_start_master = g_cpu.master_clock;
  g_apu_frame_clock.startMaster = g_cpu.master_clock;
  g_apu_frame_clock.baseCycle = g_apu_frame_clock.targetCycle;

  WatchdogFrameStart();
  // setjmp returns nonzero when the watchdog jumps out of run_frame. The rest of RtlRunFrame still
  // runs, so the frame counter, coverage and APU sync advance either way.
  if (setjmp(g_watchdog_jmp) == 0) {
    // A machine built without a title has no frame to run; calling through a null slot would crash.
    if (info && info->run_frame)
      info->run_frame();
  } else {
    after_watchdog_trip();
  }

  if (!speculative) {
    if (g_framedump_callback)
      g_framedump_callback(snes_frame_counter, g_ram);
    machine_hook_dma_frame_snapshot(snes_frame_counter);
    // Only the first 0x2000 bytes of work RAM are traced.
    mem_trace_frame(&s_wram_trace, g_ram, 0x2000);
    mem_trace_frame(&s_apuram_trace, g_snes && g_snes->apu ? g_snes->apu->ram : nullptr, 0x10000);
    mem_trace_frame(&s_dspreg_trace, g_snes && g_snes->apu && g_snes->apu->dsp ? g_snes->apu->dsp->regs : nullptr,
                    128);
    dsp_capture_frame();
  }

  // The counter advances on speculative frames too, after the diagnostics have recorded the
  // pre-increment value.
  snes_frame_counter++;
  Tier2CoverageTick();
  apu_frame_boundary_sync();
  fps_report();
  if (info && info->frame_end)
    info->frame_end();
  return 0;
}
