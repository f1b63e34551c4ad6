// host/host_clock.h: the pacing clock of the main loop: one deadline for guest frames at the
// simulation rate and one for presentations at the presentation rate, in seconds of host time.
#pragma once
#include <cstdint>

// The console's own frame rate (NTSC): the rate used whenever a title gives none or a bad one.
inline constexpr double kSnesDefaultSimulationHz = 60.098811862;

struct SnesHostClock {
  double next_simulation;
  double next_presentation;
  double simulation_hz;
  double presentation_hz;
  uint64_t simulations;
  uint64_t presentations;
  uint64_t skipped_presentation_periods;
};

void snes_host_clock_reset(SnesHostClock *clock, double now, double simulationHz, double presentationHz);
bool snes_host_clock_simulation_due(const SnesHostClock *clock, double now);
// Most periods one frame adds to the deadline, and how many frames a clock that keeps its phase
// may fall behind (a quarter of a second) before it starts afresh instead of catching up.
inline constexpr double kHostClockMaxFramePeriods = 4.0;
inline constexpr double kHostClockMaxFramesBehind = 15.0;

// Moves the frame deadline on by the frame's periods (at most kHostClockMaxFramePeriods); a
// deadline left in the past re-anchors to one period after now unless keepPhase asks to keep the
// rate's phase, and even then when it is more than kHostClockMaxFramesBehind frames behind.
void snes_host_clock_simulation_done(SnesHostClock *clock, double now, uint8_t keepPhase, double framePeriods);
bool snes_host_clock_presentation_due(const SnesHostClock *clock, double now);
// Counts a presentation, skips whole missed periods, returns the next presentation time.
double snes_host_clock_presentation_done(SnesHostClock *clock, double now);
// How far the current frame period has run, 0..1 (the blend factor of a separate presentation).
double snes_host_clock_alpha(const SnesHostClock *clock, double now);
double snes_host_clock_next_deadline(const SnesHostClock *clock);

// Refresh rates the host accepts as a frame-rate setting (0 standing for automatic).
bool snes_host_valid_fps(int32_t fps);
// The presentation rate for a frame-rate setting, else the fallback (bounded to 1..360 Hz).
double snes_host_presentation_hz(int32_t fps, double fallbackHz);
