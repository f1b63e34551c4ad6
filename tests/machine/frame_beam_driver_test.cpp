// Frames of small assembled programs through the whole frame runner and the beam frame driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "machine/apu.h"
#include "machine/beam_frame_driver.h"
#include "machine/dma.h"
#include "machine/common_rtl.h"
#include "machine/rtl_game_info.h"
#include "machine/snes.h"
#include "ppu/ppu.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "support/headless.h"

namespace {

enum Scenario {
  kBusy = 0, kWaiMasked = 1, kNmiNative = 2, kNmiEmulation = 3, kVIrqWai = 4, kVIrqMasked = 5,
  kHdmaDraw = 6, kNmiDecimal = 7, kVIrqPoll = 8, kBackdrop = 9, kHdmaOffPpu = 10, kStpNmi = 11,
  kDmaRunning = 13, kDmaEnded = 14, kDmaTwo = 15, kHdmaFlip = 16,
};

constexpr uint64_t kLine = 1364;
constexpr uint64_t kFrame = 1364 * 262;

struct BeamFrames : ::testing::Test {
  void start(Scenario scenario) {
    std::string error;
    ASSERT_TRUE(headless_load_file(FRAME_PROGRAMS_ROM, &error)) << error;
    g_ram[0x10] = (uint8_t)scenario;
  }
  // Guest parts only; the tests that look at drawing draw themselves.
  static void frames(int n) {
    for (int i = 0; i < n; i++)
      RtlRunFrame(0);
  }
};

TEST_F(BeamFrames, FirstFrameStartsAtResetAndEndsAtLine225) {
  start(kBusy);
  frames(1);
  // From the power-on beam position (line 0, clock 0) to the start of vertical blank.
  // The CPU stops at the first instruction boundary at or after the deadline, 306,900 clocks
  // from the power-on beam position (line 0, clock 0), and the beam follows it.
  EXPECT_EQ(g_snes->vPos, 225);
  EXPECT_EQ(g_snes->masterClock, 225 * kLine + g_snes->hPos);
  EXPECT_EQ(g_cpu.master_clock, g_snes->masterClock);
  EXPECT_LT(g_snes->hPos, 100) << "at most one instruction past the deadline";
  EXPECT_EQ(snes_frame_counter, 1u);
  EXPECT_GT(g_ram[0x20], 0) << "the busy loop ran";
  uint64_t end1 = g_snes->masterClock;
  frames(1);
  EXPECT_EQ(g_snes->vPos, 225);
  EXPECT_EQ(g_snes->masterClock, 225 * kLine + kFrame + g_snes->hPos);
  EXPECT_GT(g_snes->masterClock - end1, kFrame - 100) << "later frames last one whole frame";
}

TEST_F(BeamFrames, WaiWithNothingArmedIdlesByLinesToTheDeadline) {
  start(kWaiMasked);
  frames(1);
  EXPECT_TRUE(snes_beam_frame_driver_wai_halted());
  // Idle time is exempt from memory refresh and never runs past the deadline: the CPU's clock
  // stands exactly on it (refresh would have added 40 clocks per line).
  EXPECT_EQ(g_cpu.master_clock, 225 * kLine);
  frames(2);
  EXPECT_EQ(g_cpu.master_clock, 225 * kLine + 2 * kFrame);
  EXPECT_EQ(g_ram[0x21], 0) << "nothing woke the CPU";
  EXPECT_EQ(g_snes->vPos, 225);
}

// STP stops the processor for good: no instruction after it and no NMI runs until a reset.
TEST_F(BeamFrames, StpStopsTheProcessorUntilAReset) {
  start(kStpNmi);
  frames(5);
  EXPECT_TRUE(snes_beam_frame_driver_stopped());
  EXPECT_EQ(g_ram[0x60], 0) << "the instruction after STP ran";
  EXPECT_EQ(g_ram[0x30], 0) << "an NMI woke the stopped processor";
  EXPECT_EQ(g_snes->vPos, 225) << "the beam goes on";
  RtlReset(1);
  g_ram[0x10] = kBusy;
  frames(2);
  EXPECT_FALSE(snes_beam_frame_driver_stopped());
  EXPECT_GT(g_ram[0x20], 0) << "the reset started the program again";
}

TEST_F(BeamFrames, NmiCounterRisesByOnePerFrame) {
  struct Case { const char *name; Scenario scenario; uint16_t counter; };
  const Case cases[] = {
      {"native vectors", kNmiNative, 0x30},
      {"emulation vectors", kNmiEmulation, 0x32},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    start(c.scenario);
    frames(1);
    EXPECT_EQ(g_ram[c.counter], 0) << "the first frame runs no NMI";
    for (int f = 1; f <= 60; f++) {
      frames(1);
      ASSERT_EQ(g_ram[c.counter] | g_ram[c.counter + 1] << 8, f) << "frame " << f;
      EXPECT_EQ(g_snes->inNmi, 0);
    }
  }
}

TEST_F(BeamFrames, InterruptEntryLeavesDecimalMode) {
  start(kNmiDecimal);
  frames(2);
  // $09 + $01 is $0A in binary and $10 in decimal mode; the 65816 clears d on interrupt entry.
  EXPECT_EQ(g_ram[0x50], 0x0A);
  EXPECT_EQ(g_cpu.d, 1) << "RTI gives the main program its decimal mode back";
}

struct HandlerSeen {
  uint32_t pc;
  std::vector<std::pair<int, int>> beam;  // (line, clock) at each handler entry
  std::vector<int64_t> cpuAheadBy;        // CPU clock minus beam clock at each handler entry
};
HandlerSeen s_seen;
void note_handler(uint32_t pc24, uint8_t, uint8_t) {
  if (pc24 == s_seen.pc) {
    s_seen.beam.push_back({g_snes->vPos, g_snes->hPos});
    s_seen.cpuAheadBy.push_back((int64_t)(g_cpu.master_clock - g_snes->masterClock));
  }
}

TEST_F(BeamFrames, VIrqWakesWaiOnItsLine) {
  start(kVIrqWai);
  s_seen = {};
  s_seen.pc = snes_read(g_snes, 0xFFEE) | snes_read(g_snes, 0xFFEF) << 8;
  g_interp_bridge_pc_hook = note_handler;
  frames(3);
  g_interp_bridge_pc_hook = nullptr;
  // The beam raises the V-IRQ as it passes clock 0 of line 100 and stands one clock later.
  ASSERT_EQ(s_seen.beam.size(), 3u);
  for (const auto &b : s_seen.beam) {
    EXPECT_EQ(b.first, 100);
    EXPECT_EQ(b.second, 1);
  }
  // The idle advance stops the CPU on the clock the beam raised the IRQ; the entry itself has
  // not yet been charged when the handler's first instruction is about to run.
  for (int64_t ahead : s_seen.cpuAheadBy)
    EXPECT_EQ(ahead, 0) << "the woken CPU must stand on the beam's clock";
  EXPECT_EQ(g_ram[0x40], 3);
}

TEST_F(BeamFrames, MaskedIrqWakesWaiWithoutTheHandler) {
  start(kVIrqMasked);
  frames(3);
  EXPECT_EQ(g_ram[0x41], 3) << "one wake-up per frame at line 100";
  EXPECT_EQ(g_ram[0x40], 0) << "no handler with IRQs masked";
  EXPECT_EQ(g_ram[0x33], 0);
}

std::vector<int> s_inc42_lines;
void note_inc42(uint32_t pc24, uint8_t, uint8_t) {
  if (snes_read(g_snes, pc24) == 0xE6 && snes_read(g_snes, pc24 + 1) == 0x42)
    s_inc42_lines.push_back(g_snes->vPos);
}

TEST_F(BeamFrames, QuiescentSpinSeesTheIrqFlagOnItsLine) {
  start(kVIrqPoll);
  s_inc42_lines.clear();
  g_interp_bridge_pc_hook = note_inc42;
  frames(3);
  g_interp_bridge_pc_hook = nullptr;
  EXPECT_EQ(g_ram[0x42], 3);
  ASSERT_EQ(s_inc42_lines.size(), 3u);
  for (int line : s_inc42_lines)
    EXPECT_EQ(line, 100);
  EXPECT_EQ(g_snes->vPos, 225);
}

// The visible value of an HDMA register per line from a direct-mode, one-byte table, by the
// console's rule: HDMA runs once per line 0..224 in H-blank; a transfer shows from the next line;
// each entry counts its lines (bit 7: transfer on every one of them), a count of 0 ends the table.
static std::vector<int> hdma_visible_values(const std::vector<uint8_t> &table, int lines) {
  std::vector<int> visible(lines + 1, -1);
  size_t p = 0;
  int value = -1;
  uint8_t counter = table[p++];
  bool transfer = true, ended = counter == 0;
  for (int line = 0; line < lines; line++) {
    if (!ended) {
      // A plain entry transfers on its first line and then only counts its lines.
      if (transfer)
        value = table[p++];
      counter = (uint8_t)((counter & 0x80) | ((counter & 0x7F) - 1));
      transfer = (counter & 0x80) != 0;
      if ((counter & 0x7F) == 0) {
        counter = table[p++];
        ended = counter == 0;
        transfer = true;
      }
    }
    visible[line + 1] = value;
  }
  return visible;
}

struct LineRegs {
  int wh0[225];
  int wh1[225];
};
void note_line(Ppu *ppu, int line, void *user) {
  LineRegs *r = (LineRegs *)user;
  r->wh0[line] = ppu->regs.wh[0];
  r->wh1[line] = ppu->regs.wh[1];
}

TEST_F(BeamFrames, DrawReplaysRegisterWritesAndHdmaLineByLine) {
  start(kHdmaDraw);
  frames(1);
  LineRegs regs;
  memset(&regs, 0xFF, sizeof(regs));
  snes_beam_frame_driver_draw_ppu_frame_observed(note_line, &regs);

  const std::vector<uint8_t> table = {10, 0x11, 20, 0x22, 0x83, 0xA1, 0xA2, 0xA3, 0};
  std::vector<int> want = hdma_visible_values(table, 224);
  for (int line = 1; line <= 224; line++) {
    SCOPED_TRACE(line);
    EXPECT_EQ(regs.wh0[line], want[line]);
    // The guest wrote WH1 during line 50: lines up to 50 were drawn before it.
    EXPECT_EQ(regs.wh1[line], line <= 50 ? 0 : 0x77);
  }

  // The write log tags who wrote: the CPU's own write during the frame, then during the draw the
  // replayed write and the HDMA units.
  std::vector<PpuWlogEntry> log(4096);
  uint8_t wrapped = 0;
  int n = ppu_wlog_collect(snes_frame_counter, log.data(), (int)log.size(), &wrapped);
  int hdmaWrites = 0, replayWh1 = 0;
  for (int i = 0; i < n; i++) {
    const PpuWlogEntry &e = log[i];
    if (e.address == 0x2126) {
      EXPECT_EQ(e.source, kPpuWlogSourceHdma);
      hdmaWrites++;
    }
    if (e.address == 0x2127 && e.source == kPpuWlogSourceReplay)
      replayWh1++;
  }
  // 1 + 1 + 3 transfers: one for each plain entry, one per line of the repeat entry.
  EXPECT_EQ(hdmaWrites, 5);
  EXPECT_EQ(replayWh1, 1);
  uint32_t frameBefore = snes_frame_counter - 1;
  n = ppu_wlog_collect(frameBefore, log.data(), (int)log.size(), &wrapped);
  int cpuWh1 = 0;
  for (int i = 0; i < n; i++)
    if (log[i].address == 0x2127 && log[i].source == kPpuWlogSourceCpu)
      cpuWh1++;
  EXPECT_EQ(cpuWh1, 1);
}

// The program aims channel 0 at WMDATA (one $5A per frame, on line 0 of each frame after the
// first) and channel 1 at APUIO0 ($A5): both reach their port while the guest runs.
TEST_F(BeamFrames, GuestPartPerformsHdmaToWorkRamAndApuPorts) {
  start(kHdmaOffPpu);
  frames(1);
  uint32_t port = g_snes->wramPort;
  ASSERT_GE(port, 0x3000u);
  ASSERT_LE(port, 0x3001u) << "at most one transfer in the frame that enabled the channels";
  for (int f = 0; f < 3; f++)
    frames(1);
  EXPECT_EQ(g_snes->wramPort, port + 3) << "one transfer per frame, without any drawing";
  for (uint32_t a = 0x3000; a < g_snes->wramPort; a++)
    EXPECT_EQ(g_ram[a], 0x5A) << std::hex << a;
  EXPECT_EQ(g_ram[g_snes->wramPort], 0);
  EXPECT_EQ(g_snes->apu->inputPorts[0], 0xA5) << "the frame's APU sync delivered the port write";
}

TEST_F(BeamFrames, DrawingChangesNeitherTheApuPortsNorWorkRam) {
  start(kHdmaOffPpu);
  frames(2);
  uint32_t queued = apu_portQueueDepth(g_snes->apu);
  uint32_t queueWrites = g_snes->apu->queueWrite;
  uint32_t wramPort = g_snes->wramPort;
  std::vector<uint8_t> wram(g_ram, g_ram + 0x20000);
  LineRegs regs;
  memset(&regs, 0xFF, sizeof(regs));
  snes_beam_frame_driver_draw_ppu_frame_observed(note_line, &regs);
  // Those channels ran at their lines in the guest part; the picture pass keeps to the PPU.
  EXPECT_TRUE(std::equal(wram.begin(), wram.end(), g_ram));
  EXPECT_EQ(g_snes->wramPort, wramPort);
  EXPECT_EQ(apu_portQueueDepth(g_snes->apu), queued);
  EXPECT_EQ(g_snes->apu->queueWrite, queueWrites);
  // The channel aimed at the PPU in the same pass still draws, and the other channels keep their
  // B addresses.
  EXPECT_EQ(regs.wh0[1], 0x11);
  EXPECT_EQ(regs.wh0[11], 0x22);
  EXPECT_EQ(g_snes->dma->channel[0].bAdr, 0x80);
  EXPECT_EQ(g_snes->dma->channel[1].bAdr, 0x40);
}

// ---- a general DMA on a channel that HDMA uses ----

// Where a byte sequence lies in the program's bank $00 ROM ($8000-$FFFF), as a bus address.
static uint16_t rom_find(const std::vector<uint8_t> &bytes) {
  for (uint32_t a = 0x8000; a + bytes.size() <= 0x10000; a++) {
    bool hit = true;
    for (size_t i = 0; i < bytes.size() && hit; i++)
      hit = snes_read(g_snes, a + (uint32_t)i) == bytes[i];
    if (hit)
      return (uint16_t)a;
  }
  ADD_FAILURE() << "table not found in the program";
  return 0;
}

// The beam where each STA $420B begins; the interpreter charges an instruction after it ran, so
// the store's DMA starts from this clock.
std::vector<std::pair<int, int>> s_dma_starts;
void note_dma_start(uint32_t pc24, uint8_t, uint8_t) {
  if (snes_read(g_snes, pc24) == 0x8D && snes_read(g_snes, pc24 + 1) == 0x0B && snes_read(g_snes, pc24 + 2) == 0x42)
    s_dma_starts.push_back({g_snes->vPos, g_snes->hPos});
}

// The console's general DMA clock: 12 master clocks to start, 8 for the channel, then 8 per byte.
// HDMA has priority; a channel's DMA ends when the beam reaches that channel's next HDMA point.
constexpr int kDmaLead = 12 + 8;
constexpr int kHdmaDot = 1024;  // the machine's HDMA point within a line

struct GuestDmaResult {
  uint16_t count, address;
};
static GuestDmaResult guest_read_back() {
  return {(uint16_t)(g_ram[0x70] | g_ram[0x71] << 8), (uint16_t)(g_ram[0x72] | g_ram[0x73] << 8)};
}

struct DmaOnHdmaCase {
  const char *name;
  Scenario scenario;
  std::vector<uint8_t> table;
  bool tableRunsOnLine100;
};

TEST_F(BeamFrames, GeneralDmaOnAnHdmaChannelStopsAtTheChannelsNextHdma) {
  const DmaOnHdmaCase cases[] = {
      // The table runs past line 100: the DMA ends at that line's HDMA.
      {"running table", kDmaRunning, {0x7F, 0x10, 0x7F, 0x20, 0x7F, 0x30, 0}, true},
      // The table ended on line 5: the channel's next HDMA is the next frame's set-up at line 0.
      {"ended table", kDmaEnded, {5, 0x40, 0}, false},
  };
  for (const DmaOnHdmaCase &c : cases) {
    SCOPED_TRACE(c.name);
    start(c.scenario);
    g_ram[0x11] = 2;  // the third frame's line 100: the table has had two set-ups by then
    s_dma_starts.clear();
    g_interp_bridge_pc_hook = note_dma_start;
    frames(5);
    g_interp_bridge_pc_hook = nullptr;
    ASSERT_EQ(g_ram[0x74], 1) << "the program read the channel back";
    ASSERT_EQ(s_dma_starts.size(), 1u);
    int v = s_dma_starts[0].first, h = s_dma_starts[0].second;
    ASSERT_EQ(v, 100);
    ASSERT_LT(h, kHdmaDot - kDmaLead);
    int untilHdma = c.tableRunsOnLine100 ? kHdmaDot - h : (262 - v) * 1364 - h;
    uint32_t moved = (uint32_t)(untilHdma - kDmaLead) / 8;
    ASSERT_LT(moved, 0x8000u);
    uint16_t start = rom_find(c.table);
    GuestDmaResult r = guest_read_back();
    EXPECT_EQ(r.count, 0x8000 - moved) << "the rest stays in $4315/$4316";
    EXPECT_EQ(r.address, (uint16_t)(start + moved)) << "$4312/$4313 as far as the bytes went";
  }
}

// $420B = $03: channel 0 (no HDMA) runs its $8000 bytes first; channel 1's HDMA comes long before
// its turn, so it moves nothing. A channel HDMA does not use runs its whole count.
TEST_F(BeamFrames, HdmaChannelWaitingBehindALongDmaNeverMovesAByte) {
  start(kDmaTwo);
  g_ram[0x11] = 2;
  frames(5);
  ASSERT_EQ(g_ram[0x74], 1);
  uint16_t start = rom_find({0x7F, 0x10, 0x7F, 0x20, 0x7F, 0x30, 0});
  GuestDmaResult r = guest_read_back();
  EXPECT_EQ(r.count, 0x0100) << "channel 1's count is untouched";
  EXPECT_EQ(r.address, start) << "channel 1's address is untouched";
  EXPECT_EQ(g_ram[0x75] | g_ram[0x76] << 8, 0) << "channel 0 moved every byte";
}

// The program points channel 1 at the other table on every line 100. A frame's picture comes
// from the table its line-0 set-up found, the one set on the frame before; the draw pass leaves
// the guest's register as the guest left it.
TEST_F(BeamFrames, DrawTakesTheTableStartOfTheFramesSetUp) {
  start(kHdmaFlip);
  const std::vector<uint8_t> tableA = {20, 0xA1, 30, 0xA2, 0}, tableB = {40, 0xB1, 0};
  const uint16_t a = rom_find(tableA), b = rom_find(tableB);
  for (int f = 0; f < 2; f++) {
    SCOPED_TRACE(f);
    frames(f == 0 ? 4 : 1);
    uint16_t now = g_snes->dma->channel[1].aAdr;
    ASSERT_TRUE(now == a || now == b);
    LineRegs regs;
    memset(&regs, 0xFF, sizeof(regs));
    snes_beam_frame_driver_draw_ppu_frame_observed(note_line, &regs);
    std::vector<int> want = hdma_visible_values(now == a ? tableB : tableA, 224);
    for (int line = 1; line <= 224; line++)
      ASSERT_EQ(regs.wh0[line], want[line]) << "line " << line;
    EXPECT_EQ(g_snes->dma->channel[1].aAdr, now);
  }
}

TEST_F(BeamFrames, ResetStartsAgainAtTheResetVectorInEmulationMode) {
  start(kNmiNative);
  frames(5);
  EXPECT_EQ(g_cpu.e, 0);
  EXPECT_EQ(g_ram[0x30], 4);
  RtlReset(kRtlResetKeepSram);
  EXPECT_FALSE(snes_beam_frame_driver_started());
  EXPECT_EQ(g_cpu.e, 1);
  EXPECT_EQ(g_cpu.i, 1);
  EXPECT_EQ(g_cpu.S >> 8, 1);
  EXPECT_EQ(g_ram[0x30], 0) << "work RAM is cleared";
  g_ram[0x10] = kNmiNative;
  frames(3);
  EXPECT_EQ(g_ram[0x30], 2) << "again no NMI in the first frame, then one per frame";
}

}  // namespace
