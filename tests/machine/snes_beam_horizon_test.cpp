// The inline beam move against the walk alone: the same seeded sequence of moves and register
// writes is run once through snes_sync_master_clock and once through a reference that always
// walks, and the beam, interrupt, HDMA and pad state must agree after every step.
#include <random>
#include <vector>

#include "machine_fixture.h"

namespace {

struct BeamState {
  uint64_t masterClock;
  uint32_t hPos, vPos, inVblank, nmiFlag, irqFlag, irqThisFrame, autoJoyBusy;
  uint32_t irqCount, irqSilentFrames, irqSilentVTime, irqPassedCount, irqPassedAt, irqPassedLine, irqPassedBy;
  uint32_t wramPort, latched1, latched2;
  bool operator==(const BeamState &) const = default;
};

BeamState capture(const Snes *s) {
  return {s->masterClock, s->hPos, s->vPos, s->inVblank, s->nmiFlag, s->irqFlag, s->irqThisFrame,
          s->autoJoyBusy, s->irqCount, s->irqSilentFrames, s->irqSilentVTime, s->irqPassedCount,
          s->irqPassedAt, s->irqPassedLine, s->irqPassedBy, s->wramPort, s->latched1, s->latched2};
}

// What a move did before any shortcut: a clock behind the beam only moves the clock, anything else
// walks the beam.
void referenceSync(Snes *s, uint64_t target) {
  if (g_snes_beam_hold)
    return;
  if (target < s->masterClock)
    s->masterClock = target;
  else
    snes_sync_master_clock_walk(s, target);
}

struct HorizonTest : MachineFixture {
  // One HDMA channel writes a byte per visible line to the work-RAM port ($2180), so wramPort
  // counts the transfers the beam made; the pad read latches the words presented.
  void arm() {
    for (int k = 0; k < 3; k++) {
      g_ram[0x1000 + k * 128] = 0xFF;  // repeat mode, 127 lines
      for (int b = 1; b < 128; b++)
        g_ram[0x1000 + k * 128 + b] = (uint8_t)(k * 128 + b);
    }
    g_ram[0x1000 + 3 * 128] = 0;
    snes_write(snes, 0x4300, 0x00);
    snes_write(snes, 0x4301, 0x80);
    snes_write(snes, 0x4302, 0x00);
    snes_write(snes, 0x4303, 0x10);
    snes_write(snes, 0x4304, 0x7E);
    snes_write(snes, 0x2181, 0x00);
    snes_write(snes, 0x2182, 0x40);
    snes_write(snes, 0x2183, 0x00);
    snes_write(snes, 0x420C, 0x01);
    snes->input1 = 0x1234;
    snes->input2 = 0x8001;
  }

  // Runs `steps` seeded steps; returns the state after each and counts the moves the inline
  // shortcut could answer.
  std::vector<BeamState> run(uint32_t seed, int steps, bool reference, int *shortcuts) {
    snes_reset(snes, 1);
    snes->hdmaBeamOff = 1;
    snes_set_raster_irq_beam_enabled(true);
    snes_beam_hold(0);
    snes->masterClock = 0;
    snes->irqCount = snes->irqSilentFrames = snes->irqPassedCount = snes->irqPassedAt = 0;
    snes->irqSilentVTime = snes->irqPassedLine = snes->irqPassedBy = 0;
    snes->irqThisFrame = 0;
    snes_beam_changed(snes);
    arm();
    std::mt19937 rng(seed);
    std::vector<BeamState> out;
    out.reserve((size_t)steps);
    static const uint8_t kNmitimen[] = {0x00, 0x01, 0x10, 0x20, 0x30, 0x31, 0x81, 0xB1, 0x21, 0x11};
    for (int i = 0; i < steps; i++) {
      uint32_t r = rng() % 100;
      uint64_t now = snes->masterClock;
      if (r < 70) {
        uint64_t delta;
        uint32_t kind = rng() % 8;
        uint32_t h = snes->hPos;
        if (kind < 4)
          delta = 1 + rng() % 48;  // an instruction or two
        else if (kind == 4)
          delta = 1 + rng() % 3000;
        else if (kind == 5)
          delta = rng() % 400000;
        else {
          // Land just before, on or just after the HDMA point or the line's end.
          uint32_t mark = kind == 6 ? 1024u : 1364u;
          uint64_t to = mark > h ? mark - h : mark + 1364 - h;
          delta = to + rng() % 3 - 1;
        }
        uint64_t target = now + delta;
        if (rng() % 40 == 0)
          target = now - std::min<uint64_t>(now, 1 + rng() % 200);  // a clock set behind the beam
        else if (rng() % 12 == 0)
          target = now;  // a register write at the clock the last step already reached
        if (target > now && target <= snes->beamFreeUntil)
          ++*shortcuts;
        if (reference)
          referenceSync(snes, target);
        else
          snes_sync_master_clock(snes, target);
      } else if (r < 76) {
        snes_write(snes, 0x4200, kNmitimen[rng() % sizeof(kNmitimen)]);
      } else if (r < 84) {
        uint16_t reg = (uint16_t)(0x4207 + rng() % 4);
        uint8_t v = (uint8_t)rng();
        if (reg == 0x4209 && rng() % 2)
          v = (uint8_t)(snes->vPos + rng() % 3);  // aim at the beam's own line
        if (reg == 0x4207 && rng() % 2)
          v = (uint8_t)(snes->hPos / 4 + rng() % 4);
        snes_write(snes, reg, v);
      } else if (r < 90) {
        snes_read(snes, 0x4211);  // acknowledge the timer IRQ so it can fire again
      } else if (r < 93) {
        snes_beam_hold(rng() % 2);
      } else if (r < 95) {
        snes_set_raster_irq_beam_enabled(rng() % 4 != 0);
      } else if (r < 98) {
        snes_advance_master_cycles(snes, rng() % 2000);
      } else {
        snes_write(snes, 0x420C, rng() % 2);
      }
      out.push_back(capture(snes));
    }
    snes_beam_hold(0);
    snes_set_raster_irq_beam_enabled(true);
    return out;
  }
};

TEST_F(HorizonTest, InlineMovesMatchTheWalk) {
  for (uint32_t seed : {1u, 7u, 2024u, 99991u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const int kSteps = 40000;
    int fast = 0, unused = 0;
    std::vector<BeamState> got = run(seed, kSteps, false, &fast);
    std::vector<BeamState> want = run(seed, kSteps, true, &unused);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
      ASSERT_TRUE(got[i] == want[i]) << "step " << i << ": h " << got[i].hPos << "/" << want[i].hPos << " v "
                                     << got[i].vPos << "/" << want[i].vPos << " clock " << got[i].masterClock
                                     << "/" << want[i].masterClock << " irqs " << got[i].irqCount << "/"
                                     << want[i].irqCount << " wram " << got[i].wramPort << "/"
                                     << want[i].wramPort;
    }
    // The sequence must exercise the shortcut and everything it skips.
    EXPECT_GT(fast, kSteps / 10);
    EXPECT_GT(want.back().irqCount, 20u);
    EXPECT_GT(want.back().wramPort, 0x4000u + 100u);
    EXPECT_GT(want.back().irqPassedCount, 0u);
  }
}

// Register writes that change where a timer IRQ may fire take effect on the very next move, even
// when the beam had a free stretch ahead of it.
TEST_F(HorizonTest, TimerWritesEndTheFreeStretch) {
  place(0, 10);
  snes->masterClock = 10 * 1364;
  snes_sync_master_clock(snes, 10 * 1364 + 100);  // walk: leaves a free stretch up to the HDMA point
  ASSERT_GT(snes->beamFreeUntil, snes->masterClock);
  snes_write(snes, 0x4207, 50);  // H-IRQ at clock 200
  snes_write(snes, 0x4208, 0);
  snes_write(snes, 0x4209, 10);
  snes_write(snes, 0x420A, 0);
  snes_write(snes, 0x4200, 0x30);
  snes_sync_master_clock(snes, 10 * 1364 + 300);
  EXPECT_EQ(snes->irqFlag, 1);
  EXPECT_EQ(snes->masterClock, 10u * 1364 + 201);  // stopped one clock past the target
}

}  // namespace
