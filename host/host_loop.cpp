// host/host_loop.cpp: the host's main loop: the event pump, pacing against the host clock, the
// guest frame with its input, capture and presentation, the state trace, the profile stages with
// the frame-timing records, and the hang-up that ends the loop.
#include <SDL3/SDL.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/host_report.h"
#include "features/snes_osd.h"
#include "features/snes_runahead.h"
#include "host/brv_config.h"
#include "host/crc32.h"
#include "host/host_input.h"
#include "host/host_main_internal.h"
#include "host/host_services.h"
#include "host/input_script.h"
#include "host/keybinds.h"
#include "machine/apu_timeline.h"
#include "machine/audio_lock.h"
#include "machine/common_rtl.h"
#include "machine/joypad.h"
#include "machine/save_files.h"
#include "machine/snes.h"
#include "ppu/ppu.h"
#include "runtime/cpu_state.h"

// ---- main loop state ----

uint8_t g_reset_clock;
uint8_t g_turbo;
uint8_t g_paused;
uint32_t g_present_frame;
double g_present_alpha = 1.0;
uint8_t g_profile;
uint64_t g_state_generation;
static bool s_running;
const char *s_exit_reason = "loop ended";

// ---- hang-up ----
// Closing the terminal sends SIGHUP, whose default action ends the process on the spot: no battery
// RAM written, no settings saved. It ends the loop instead, as a quit request (and SDL's own
// handling of SIGTERM and SIGINT) does. The handler only sets a flag; the loop reads it.
static volatile sig_atomic_t s_hangup;

static void OnHangup(int) { s_hangup = 1; }

void InstallHangupHandler(void) {
  struct sigaction old;
  // Started under nohup (SIGHUP ignored): the user asked for the process to outlive the terminal.
  if (sigaction(SIGHUP, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = OnHangup;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &sa, nullptr);
}

// ---- profile and timing records ----

const char *const kStageNames[kHostStageCount] = {"guest",       "raster-capture", "surface-acquire",
                                                  "compose",     "upload-present", "state-trace",
                                                  "game-hook",   "event-pump",     "deadline-wait"};
HostStage g_timings[kHostStageCount];
static uint32_t g_profile_frame;
bool s_profile_enabled;
uint32_t s_profile_first = 1;
double s_profile_start;

HostFrameTimingRecord *g_frame_timings;
static uint32_t g_frame_timing_count;
static double g_frame_timing_previous[kHostStageCount];

double host_now(void) {
  return (double)SDL_GetPerformanceCounter() / (double)SDL_GetPerformanceFrequency();
}

void host_profile_add(int stage, double seconds) {
  if (!g_profile || stage < 0 || stage >= kHostStageCount) return;
  HostStage &s = g_timings[stage];
  s.total += seconds;
  if (seconds > s.max || !s.count) {
    s.max = seconds;
    s.max_frame = g_profile_frame;
  }
  s.count++;
}

void host_frame_timing_append(void) {
  if (!g_profile || !g_frame_timings || g_frame_timing_count >= kFrameTimingCapacity) return;
  HostFrameTimingRecord &r = g_frame_timings[g_frame_timing_count++];
  r.frame = g_present_frame;
  r.present = host_now();
  r.periods = RtlLastFramePeriods();
  for (int i = 0; i < kHostStageCount; i++) {
    r.stage[i] = g_timings[i].total - g_frame_timing_previous[i];
    g_frame_timing_previous[i] = g_timings[i].total;
  }
}

void WriteFrameTimingFile(const char *path) {
  FILE *f = fopen(path, "w");
  if (!f) {
    host_report_breadcrumb("could not write frame timing file: %s", path);
    return;
  }
  fputs("frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,hook_ms,"
        "events_ms,wait_ms\n", f);
  for (uint32_t i = 0; i < g_frame_timing_count; i++) {
    const HostFrameTimingRecord &r = g_frame_timings[i];
    fprintf(f, "%u,%.9f,%.6f", r.frame, r.present - s_profile_start, r.periods);
    for (int s = 0; s < kHostStageCount; s++) fprintf(f, ",%.6f", r.stage[s] * 1000.0);
    fputc('\n', f);
  }
  fclose(f);
}

// ---- display and presentation rate ----

double DisplayHz(void) {
  SDL_DisplayID display = g_window ? SDL_GetDisplayForWindow(g_window) : SDL_GetPrimaryDisplay();
  const SDL_DisplayMode *mode = display ? SDL_GetCurrentDisplayMode(display) : nullptr;
  return mode && mode->refresh_rate > 0 ? (double)mode->refresh_rate : 60.0;
}

double PresentationRate(double displayHz) {
  if (g_game->presentation_rate) {
    double r = g_game->presentation_rate(displayHz);
    if (r > 0) return r;
  }
  return g_simulation_hz;
}

// ---- the main loop ----

static void SleepUntil(double deadline) {
  double now = host_now();
  while (deadline > now) {
    double ms = (deadline - now) * 1000.0;
    SDL_Delay(ms > 1.5 ? (uint32_t)(ms - 0.5) : 0);
    now = host_now();
  }
}

static void Present(LoopContext *ctx, double alpha) {
  g_present_alpha = alpha;
  DrawPpuFrameWithPerf();
  ctx->presentations++;
  snes_host_clock_presentation_done(&ctx->clock, host_now());
}

static void PumpEvents(void) {
  double t0 = g_profile ? host_now() : 0;
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    if (!HostInputHandleEvent(&ev)) {
      s_running = false;
      s_exit_reason = "SDL_QUIT event";
    }
  }
  if (s_hangup) {
    s_running = false;
    s_exit_reason = "SIGHUP (terminal closed)";
  }
  if (g_profile) host_profile_add(kStageEventPump, host_now() - t0);
}

void host_state_generation_check(void) {
  uint64_t generation = RtlStateGeneration();
  if (generation == g_state_generation) return;
  host_present_hd_reset();
  ResetAudioTimeline();
  snes_rewind_shutdown();
  snes_rewind_configure();
  g_state_generation = generation;
}

void host_state_generation_adopt(void) {
  uint64_t generation = RtlStateGeneration();
  if (generation == g_state_generation) return;
  // Loaded from the browser or the filmstrip: still a discontinuity for the HD path (the modal
  // loop's end has thrown the queued audio away already), but rewind's ring goes on: after a
  // rewind it holds the chosen snapshot as its newest.
  host_present_hd_reset();
  g_state_generation = generation;
}

void RunLoop(LoopContext *ctx) {
  s_running = true;
  while (s_running) {
    // 1. Profile start.
    g_profile_frame = ctx->frame_counter + 1;
    if (s_profile_enabled && !g_profile && g_profile_frame >= s_profile_first) {
      g_profile = 1;
      s_profile_start = host_now();
    }
    // 2. A reset or a loaded state is a discontinuity for audio and rewind.
    host_state_generation_check();
    host_report_crash_test_tick();
    // In-game saves reach the disk a few seconds after the game makes them, not only at the end.
    if (RtlSramWatchTick(host_now()) < 0) snes_osd_push("Battery save could not be written", 5000);
    PumpEvents();
    if (!s_running) break;
    // 6. Drills.
    HostInputDrills();
    if (ctx->volume_demo_frame >= 0 && ctx->frame_counter == (uint32_t)ctx->volume_demo_frame) {
      ctx->volume_demo_frame = -1;
      g_config.volume = g_config.volume - 5 < 0 ? 0 : g_config.volume - 5;
      g_config_dirty = 1;
      host_audio_set_volume(host_mixer_volume(g_config.volume));
      snes_osd_note_volume(g_config.volume);
    }
    // 7. The title's pause menu, a modal loop of its own.
    int menu = HostPauseMenuStep();
    if (menu == 2) {
      s_exit_reason = "Quirn pause menu quit";
      break;
    }
    if (menu == 1) continue;
    // 8. The device follows the pause state.
    if (g_audio_device && g_paused != ctx->audio_paused_pushed) {
      if (g_paused) SDL_PauseAudioDevice(g_audio_device);
      else SDL_ResumeAudioDevice(g_audio_device);
      ctx->audio_paused_pushed = g_paused;
    }
    // 9. Paused: no frames, and no catch-up on resume.
    if (g_paused && !HostInputOverlayRequestPending()) {
      snes_host_clock_reset(&ctx->clock, host_now(), g_simulation_hz, ctx->presentation_hz);
      SDL_Delay(16);
      continue;
    }
    HostInputKeysOverrideStick();
    // 11. Stall check and pacing mode.
    double a = host_now();
    double now = host_now();
    if (now - a > 0.05) g_reset_clock = 1;
    bool paced = !g_turbo && !g_config.disable_frame_delay;
    bool separate = paced && g_game->presentation_rate && g_game->presentation_rate(0) > 0;
    // 12. Display-rate poll.
    if (now >= ctx->next_rate_poll) {
      double rate = PresentationRate(DisplayHz());
      if (rate != ctx->presentation_hz) {
        ctx->presentation_hz = rate;
        ctx->clock.presentation_hz = rate > 0 && std::isfinite(rate) ? rate : 60.0;
        ctx->clock.next_presentation = now;
      }
      ctx->next_rate_poll = now + 0.25;
    }
    if (g_reset_clock) {
      snes_host_clock_reset(&ctx->clock, now, g_simulation_hz, ctx->presentation_hz);
      g_reset_clock = 0;
    }
    // 14. Waiting for the next deadline.
    if (paced && !snes_host_clock_simulation_due(&ctx->clock, now)) {
      double t0 = g_profile ? host_now() : 0;
      double deadline = ctx->clock.next_simulation;
      if (separate) {
        if (snes_host_clock_presentation_due(&ctx->clock, now))
          Present(ctx, ctx->presentation_hz == g_simulation_hz ? 1.0 : snes_host_clock_alpha(&ctx->clock, now));
        deadline = snes_host_clock_next_deadline(&ctx->clock);
      }
      SleepUntil(deadline);
      if (g_profile) host_profile_add(kStageDeadlineWait, host_now() - t0);
      continue;
    }
    // 15. Keyboard buttons of the seats that read the keyboard.
    const bool *keys = HostInputGameKeyboardState(SDL_GetKeyboardState(nullptr));
    uint32_t keyboard = 0;
    for (int seat = 0; seat < 8; seat++) {
      if (g_config.player_source[seat] != 1) continue;
      uint16_t word = keybinds_read_player_runner(keys, seat + 1);
      if (seat < 2) keyboard |= (uint32_t)word << (12 * seat);
      else g_seat_keys[seat] = word;
    }
    g_input_state = keyboard;  // replaced each pass, 0 when neither seat reads the keyboard
    // 16. Input composition and the script.
    uint32_t guest = 0;
    if (!HostInputCompose(&guest) || g_paused) continue;
    uint32_t scriptBits = TickScript();
    if (g_script_quit) {
      s_exit_reason = g_script_failed ? "script until timed out" : "script quit";
      break;
    }
    // 17. The guest frame.
    double frameStart = host_now();
    int seats = RtlPlayerCount();
    int titleSeats = host_clamp_pad_seats(g_game->pad_seats);
    if (seats > titleSeats) seats = titleSeats;
    if (seats < 2) seats = 2;
    for (int seat = 2; seat < seats; seat++) RtlSetPadState(seat, HostSeatWord(seat));
    if (g_game->before_frame) g_game->before_frame();
    g_audio_producer_active = paced && g_audio_device ? 1 : 0;
    uint32_t input = guest | scriptBits;
    // Run-ahead captures the frame it runs through its own capture hook.
    bool captured = !g_turbo && snes_runahead_run_frame(input);
    if (!captured) RtlRunFrame(input);
    ScriptApplyForcedWrites();
    snes_osd_note_frame();
    if (g_profile) host_profile_add(kStageGuest, host_now() - frameStart);
    // 18. Bookkeeping.
    ctx->frame_counter++;
    g_present_frame = ctx->frame_counter;
    if (g_game->after_frame) {
      double t0 = host_now();
      SnesHostFrameTiming timing = {ctx->frame_counter, t0 - ctx->start_time, t0 - frameStart,
                                    g_audio_device ? RtlAudioOutputRate() : 0.0};
      g_game->after_frame(&timing);
      if (g_profile) host_profile_add(kStageGameHook, host_now() - t0);
    }
    if (ctx->frame_counter == 1) host_report_breadcrumb("first frame simulated");
    if (ctx->frame_counter % 3600 == 0) host_report_breadcrumb("heartbeat: frame=%u", ctx->frame_counter);
    // 19. Turbo shows one frame in 16.
    bool hidden = g_turbo && (ctx->frame_counter % 16) != 0;
    if (g_snes) g_snes->frameHidden = hidden;
    snes_osd_set_turbo(g_turbo);
    // 20. Capture.
    double t1 = g_profile ? host_now() : 0;
    if (!captured) CaptureSimulationFrame(ctx->frame_counter);
    if (g_ppu && g_ppu->outputPixels) {
      int w = g_game->widescreen_capable ? g_snes_width : 256;
      snes_savestate_menu_note_frame(g_my_pixels, w, g_snes_height);
      snes_rewind_note_framebuffer(g_my_pixels, w, g_snes_height);
    }
    snes_rewind_note_frame();
    g_audio_producer_active = 0;
    if (g_profile) host_profile_add(kStageRasterCapture, host_now() - t1);
    // 21. State trace.
    if (ctx->state_trace && ctx->frame_counter >= ctx->state_trace_first) {
      double t2 = g_profile ? host_now() : 0;
      fprintf(ctx->state_trace, "%u,%08x,%04x,%04x,%04x,%04x,%04x,%02x,%02x,%02x\n", ctx->frame_counter,
              crc32_compute(g_ram, sizeof(g_ram)), g_cpu.A, g_cpu.X, g_cpu.Y, g_cpu.S, g_cpu.D, g_cpu.DB, g_cpu.PB,
              g_cpu.P);
      if (g_profile) host_profile_add(kStageStateTrace, host_now() - t2);
    }
    // 22. Clock and presentation.
    now = host_now();
    if (paced) {
      uint8_t keep = g_game->pacing ? (g_game->pacing() != 0) : 0;
      snes_host_clock_simulation_done(&ctx->clock, now, keep, RtlLastFramePeriods());
    } else {
      snes_host_clock_reset(&ctx->clock, now, g_simulation_hz, ctx->presentation_hz);
    }
    bool limitReached = ctx->frame_limit && ctx->frame_counter >= ctx->frame_limit;
    if (!hidden) {
      if (separate) {
        if (snes_host_clock_presentation_due(&ctx->clock, now) || limitReached)
          Present(ctx, ctx->presentation_hz == g_simulation_hz ? 1.0 : snes_host_clock_alpha(&ctx->clock, now));
      } else {
        Present(ctx, 1.0);
      }
    }
    // 23. Frame limit.
    if (limitReached) {
      s_exit_reason = "RUN_FRAMES reached";
      break;
    }
  }
}
