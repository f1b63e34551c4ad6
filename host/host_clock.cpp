// host/host_clock.cpp: the pacing clock of the main loop.
#include "host/host_clock.h"

#include <cmath>

static double UsableRate(double hz, double fallback) {
  return (std::isfinite(hz) && hz > 0) ? hz : fallback;
}

void snes_host_clock_reset(SnesHostClock *clock, double now, double simulationHz, double presentationHz) {
  clock->next_simulation = now;
  clock->next_presentation = now;
  clock->simulation_hz = UsableRate(simulationHz, kSnesDefaultSimulationHz);
  clock->presentation_hz = UsableRate(presentationHz, 60.0);
  clock->simulations = 0;
  clock->presentations = 0;
  clock->skipped_presentation_periods = 0;
}

bool snes_host_clock_simulation_due(const SnesHostClock *clock, double now) {
  return now >= clock->next_simulation;
}

void snes_host_clock_simulation_done(SnesHostClock *clock, double now, uint8_t keepPhase, double framePeriods) {
  // A frame abandoned by the watchdog reports the guest time it covered before it was stopped,
  // which can be thousands of periods; taken whole, the loop would then sleep for minutes. One
  // frame moves the deadline by at most a few periods.
  if (!(framePeriods > 0)) framePeriods = 1.0;
  if (framePeriods > kHostClockMaxFramePeriods) framePeriods = kHostClockMaxFramePeriods;
  clock->next_simulation += framePeriods / clock->simulation_hz;
  // A frame that ended after its next deadline would otherwise be followed by a burst of
  // catch-up frames; starting the next period now absorbs a stall of any length in one frame.
  // Keeping the phase still catches up only a few frames: further behind, the clock starts afresh.
  double behind = (now - clock->next_simulation) * clock->simulation_hz;
  if ((!keepPhase && behind > 0) || behind > kHostClockMaxFramesBehind)
    clock->next_simulation = now + 1.0 / clock->simulation_hz;
  clock->simulations++;
}

bool snes_host_clock_presentation_due(const SnesHostClock *clock, double now) {
  return now >= clock->next_presentation;
}

double snes_host_clock_presentation_done(SnesHostClock *clock, double now) {
  uint64_t k = 0;
  if (now > clock->next_presentation) k = (uint64_t)std::floor((now - clock->next_presentation) * clock->presentation_hz);
  clock->presentations++;
  clock->skipped_presentation_periods += k;
  clock->next_presentation += (double)(k + 1) / clock->presentation_hz;
  return clock->next_presentation;
}

double snes_host_clock_alpha(const SnesHostClock *clock, double now) {
  double a = 1.0 - (clock->next_simulation - now) * clock->simulation_hz;
  if (!(a > 0)) return 0;
  return a > 1 ? 1 : a;
}

double snes_host_clock_next_deadline(const SnesHostClock *clock) {
  return clock->next_simulation < clock->next_presentation ? clock->next_simulation : clock->next_presentation;
}

static const int32_t kDisplayRates[] = {60, 90, 120, 144, 165, 240, 360};

bool snes_host_valid_fps(int32_t fps) {
  if (fps == 0) return true;
  for (int32_t r : kDisplayRates)
    if (fps == r) return true;
  return false;
}

double snes_host_presentation_hz(int32_t fps, double fallbackHz) {
  for (int32_t r : kDisplayRates)
    if (fps == r) return r;
  if (!std::isfinite(fallbackHz) || fallbackHz < 1) return 60.0;
  return fallbackHz > 360 ? 360.0 : fallbackHz;
}
