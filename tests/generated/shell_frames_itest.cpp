// Whole frames of the collection shell on the synthetic cartridge, once with the program's compiled
// routines and once with everything interpreted: at the end of every frame work RAM, VRAM, CGRAM,
// OAM and save RAM must be the same. The frame fixture (shell_frames.s) drives the reconstructed
// interrupt entries, V-blank uploads and the routines the shell calls, and keeps off everything
// that depends on the beam, so any difference is a fault of a compiled routine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <string>
#include <vector>

#include "runtime/program_module.h"
#include "support/headless.h"
#include "support/shell_frames.h"

namespace {

// After the start-up, eight frames run each of the fixture's calls once; 48 frames run the three
// games' NMI paths, every upload kind and save slot several times over.
constexpr int kFrames = 48;
// The start-up (the work-RAM clear and the first screen's 53 KB of uploads) takes a few frames;
// how many depends on where each side's frame ends fall inside those long transfers.
constexpr int kStartupFrames = 8;

// The frames of one side from the first frame that ends with the start-up done.
struct FrameRun {
  std::vector<ShellFrameMemories> frames;
  std::vector<uint16_t> started, done;
  int startup = 0;   // frames until the start-up ended
  int accepted = 0;
  uint64_t entries = 0;  // compiled variants entered from interpreted code
};

FrameRun runFrames(const std::vector<uint8_t> &image, bool compiled) {
  FrameRun r;
  std::string error;
  r.accepted = shell_frames_load(image, compiled, &error);
  EXPECT_GE(r.accepted, 0) << error;
  uint64_t entries0 = 0, entries1 = 0, misses = 0;
  cpu_dispatch_found_totals(&entries0, &misses);
  HeadlessOptions o;
  o.frames = 1;
  o.input = shell_frames_input;
  o.drawEveryFrame = false;
  o.collectAudio = false;
  for (; r.startup <= kStartupFrames && !shell_frames_ready(); r.startup++) headless_run(o);
  for (int f = 0; f < kFrames && shell_frames_ready(); f++) {
    r.frames.emplace_back();
    shell_frames_capture(&r.frames.back());
    r.started.push_back(shell_frames_started());
    r.done.push_back(shell_frames_done());
    headless_run(o);
  }
  cpu_dispatch_found_totals(&entries1, &misses);
  r.entries = entries1 - entries0;
  return r;
}

std::string firstDifference(const char *memory, const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  if (a.size() != b.size()) return std::string(memory) + ": sizes differ";
  for (size_t i = 0; i < a.size(); i++)
    if (a[i] != b[i]) {
      char line[128];
      snprintf(line, sizeof line, "%s at $%05zX: compiled $%02X, interpreted $%02X", memory, i, a[i], b[i]);
      return line;
    }
  return "";
}

TEST(ShellFrames, CompiledAndInterpretedEndEveryFrameAlike) {
#if !PROGRAM_FROM_SYNTHETIC
  GTEST_SKIP() << "this build's routines were translated from a cartridge dump, not the synthetic cartridge";
#endif
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(shell_frames_image(PROGRAM_SYNTHETIC_ROM, SHELL_FRAMES_FIXTURE, &image, &error)) << error;

  const FrameRun interpreted = runFrames(image, false);
  const FrameRun compiled = runFrames(image, true);
  const SnesProgramModule *main = snes_program_module_find("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(compiled.accepted, (int)main->rom_guard_count) << "the fixture must leave every variant's bytes alone";
  EXPECT_GT(compiled.accepted, 0);
  EXPECT_EQ(interpreted.entries, 0u);
  EXPECT_GT(compiled.entries, (uint64_t)kFrames) << "compiled routines were not entered every frame";

  ASSERT_LE(interpreted.startup, kStartupFrames) << "the start-up did not end";
  ASSERT_LE(compiled.startup, kStartupFrames) << "the start-up did not end";
  ASSERT_EQ(interpreted.frames.size(), (size_t)kFrames);
  ASSERT_EQ(compiled.frames.size(), (size_t)kFrames);
  printf("[frames] start-up: %d frames compiled, %d interpreted\n", compiled.startup, interpreted.startup);
  // From the end of the start-up on, the fixture is idle at every frame's end: the work of each
  // frame it began has ended, and the two sides are at the same frame of the fixture.
  for (int f = 0; f < kFrames; f++) {
    SCOPED_TRACE(testing::Message() << "frame " << f << " after the start-up");
    for (const FrameRun *r : {&interpreted, &compiled}) {
      EXPECT_EQ(r->started[f], f);
      if (f > 0) {
        EXPECT_EQ(r->done[f], f - 1);
      }
    }
    const ShellFrameMemories &a = compiled.frames[f], &b = interpreted.frames[f];
    for (const auto &[name, x, y] : {std::tuple{"work RAM", &a.wram, &b.wram}, std::tuple{"VRAM", &a.vram, &b.vram},
                                     std::tuple{"CGRAM", &a.cgram, &b.cgram}, std::tuple{"OAM", &a.oam, &b.oam},
                                     std::tuple{"save RAM", &a.sram, &b.sram}}) {
      const std::string d = firstDifference(name, *x, *y);
      ASSERT_TRUE(d.empty()) << d;
    }
  }
  // The frames did something: VRAM and save RAM are no longer blank.
  const ShellFrameMemories &last = interpreted.frames.back();
  EXPECT_NE(std::count(last.vram.begin(), last.vram.end(), 0), (long)last.vram.size());
  EXPECT_NE(std::count(last.sram.begin(), last.sram.end(), 0), (long)last.sram.size());
}

}  // namespace
