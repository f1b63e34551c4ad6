// Running n APU cycles in spans must leave exactly the state of n single cycles: random SPC700
// programs with timers, S-DSP voices and echo, and CPU port writes queued while they run.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/spc.h"
#include "tests/machine/apu_fixture.h"

namespace {

const uint16_t kCode = 0x0200;

struct ProgramBuilder {
  std::mt19937 rng;
  std::vector<uint8_t> code;
  explicit ProgramBuilder(uint32_t seed) : rng(seed) {}
  uint8_t any() { return static_cast<uint8_t>(rng()); }
  uint8_t pick(int lo, int hi) { return static_cast<uint8_t>(lo + rng() % (hi - lo + 1)); }
  uint8_t scratch() { return pick(0x20, 0x7F); }
  void emit(std::initializer_list<uint8_t> b) { code.insert(code.end(), b); }
  void dspWrite(uint8_t reg, uint8_t val) { emit({0x8F, reg, 0xF2, 0x8F, val, 0xF3}); }

  // A register read the SPC700 makes often: ports, timer counters, scratch.
  uint8_t readable() {
    switch (rng() % 4) {
      case 0: return pick(0xF4, 0xF7);
      case 1: return pick(0xFD, 0xFF);
      default: return scratch();
    }
  }

  void randomInstruction() {
    switch (rng() % 30) {
      case 0: emit({0xE8, any()}); break;
      case 1: emit({0xCD, any()}); break;
      case 2: emit({0x8D, any()}); break;
      case 3: emit({0x84, readable()}); break;
      case 4: emit({0xA4, readable()}); break;
      case 5: emit({0xC4, scratch()}); break;
      case 6: emit({0xD8, scratch()}); break;
      case 7: emit({0xE4, readable()}); break;
      case 8: emit({0x8F, any(), pick(0xF4, 0xF7)}); break;  // answer the CPU
      case 9: emit({0x8F, any(), scratch()}); break;
      case 10: emit({0x09, readable(), scratch()}); break;
      case 11: emit({0xAB, scratch()}); break;
      case 12: emit({0x8B, scratch()}); break;
      case 13: emit({0x0B, scratch()}); break;
      case 14: emit({0xCF}); break;
      case 15: emit({0x9E}); break;
      case 16: emit({0xDF}); break;
      case 17: emit({0x9F}); break;
      case 18: emit({0xBA, static_cast<uint8_t>(scratch() & ~1)}); break;
      case 19: emit({0x7A, static_cast<uint8_t>(scratch() & ~1)}); break;
      case 20: emit({0xDA, static_cast<uint8_t>(scratch() & ~1)}); break;
      case 21: emit({0xD0, 0x02, 0xE8, any()}); break;  // BNE over MOV A,#imm
      case 22: emit({0xF0, 0x02, 0xCD, any()}); break;
      case 23: emit({0x2D, 0x5D, 0xAE}); break;          // PUSH A ; MOV X,A ; POP A
      case 24: emit({0x8D, pick(1, 9), 0xFE, 0xFE}); break;  // MOV Y,#n ; DBNZ Y,self
      case 25: dspWrite(0x4C, any()); break;              // key on
      case 26: dspWrite(0x5C, static_cast<uint8_t>(any() & any())); break;  // key off
      case 27: emit({0xD6, 0x00, 0x01}); break;           // MOV $0100+Y,A (stack page)
      case 28: emit({0xE4, pick(0xFD, 0xFF)}); break;
      default: emit({0x3E, readable()}); break;           // CMP X,dp
    }
  }

  // Sets up the S-DSP (voices on a looping BRR sample, echo with FIR) and the timers, then a
  // random body that loops forever or ends in STOP.
  void build(uint8_t *ram) {
    // Directory at $0800, every source at $1000 with its loop at the second block.
    for (int s = 0; s < 8; s++) {
      ram[0x0800 + 4 * s] = 0x00;
      ram[0x0801 + 4 * s] = 0x10;
      ram[0x0802 + 4 * s] = 0x09;
      ram[0x0803 + 4 * s] = 0x10;
    }
    for (int blk = 0; blk < 4; blk++) {
      uint8_t header = static_cast<uint8_t>((pick(0, 12) << 4) | (pick(0, 3) << 2));
      if (blk == 3) header |= 3;  // end + loop
      ram[0x1000 + 9 * blk] = header;
      for (int k = 1; k < 9; k++) ram[0x1000 + 9 * blk + k] = any();
    }
    dspWrite(0x6C, static_cast<uint8_t>(rng() % 2 ? 0x00 : 0x20 | pick(0, 31)));  // FLG: live, noise rate
    dspWrite(0x5D, 0x08);
    dspWrite(0x0C, any());
    dspWrite(0x1C, any());
    dspWrite(0x2C, any());
    dspWrite(0x3C, any());
    dspWrite(0x0D, any());
    dspWrite(0x6D, 0x60);
    dspWrite(0x7D, pick(0, 2));
    for (int v = 0; v < 8; v++) {
      uint8_t b = static_cast<uint8_t>(v << 4);
      dspWrite(b | 0x0, any());
      dspWrite(b | 0x1, any());
      dspWrite(b | 0x2, any());
      dspWrite(b | 0x3, pick(0, 0x3F));
      dspWrite(b | 0x5, any());
      dspWrite(b | 0x6, any());
      dspWrite(b | 0x7, any());
      dspWrite(b | 0xF, any());
    }
    dspWrite(0x2D, any());
    dspWrite(0x3D, static_cast<uint8_t>(any() & any()));
    dspWrite(0x4D, any());
    dspWrite(0x4C, 0xFF);
    emit({0x8F, pick(0, 20), 0xFA, 0x8F, pick(0, 20), 0xFB, 0x8F, pick(0, 20), 0xFC});
    emit({0x8F, static_cast<uint8_t>(pick(0, 7)), 0xF1});
    const uint16_t loop = static_cast<uint16_t>(kCode + code.size());
    int count = 20 + static_cast<int>(rng() % 60);
    for (int k = 0; k < count; k++) randomInstruction();
    if (rng() % 4 == 0) {
      emit({0xFF});  // STOP: the rest of the run is idle cycles
    } else {
      emit({0x5F, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8)});
    }
  }
};

void expectSameStateAndOutput(const ApuBox &a, const ApuBox &b) {
  expectSameApuState(a, b);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(a.dsp()->ringWrite, b.dsp()->ringWrite);
}

TEST(ApuSpan, NativeRunMatchesSingleCycles) {
  for (uint32_t seed = 1; seed <= 30; seed++) {
    SCOPED_TRACE(testing::Message() << "program seed " << seed);
    ApuBox spans, singles;
    ProgramBuilder prog(seed);
    prog.build(spans.apu->ram);
    spans.load(kCode, prog.code);
    memcpy(singles.apu->ram, spans.apu->ram, sizeof(spans.apu->ram));
    singles.load(kCode, prog.code);
    // Both start mid-way in a fresh APU's start-up delay, as after a reset.
    spans.apu->cyclesLeft = singles.apu->cyclesLeft = 3;

    std::mt19937 rng(seed * 7919u);
    uint64_t guestTime = 0;
    uint64_t total = 0;
    while (total < 120000) {
      int burst = static_cast<int>(rng() % 4);
      for (int w = 0; w < burst; w++) {
        guestTime += rng() % 300;
        uint8_t port = static_cast<uint8_t>(rng() & 3), value = static_cast<uint8_t>(rng());
        ASSERT_TRUE(apu_schedulePortWrite(spans.apu, port, value, guestTime));
        ASSERT_TRUE(apu_schedulePortWrite(singles.apu, port, value, guestTime));
      }
      int n = 1 + static_cast<int>(rng() % (rng() % 3 == 0 ? 40 : 5000));
      apu_runCycles_native(spans.apu, n);
      for (int k = 0; k < n; k++) apu_cycle(singles.apu);
      total += static_cast<uint64_t>(n);
      expectSameStateAndOutput(spans, singles);
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(spans.apu->apuClock, total);
    EXPECT_EQ(spans.dsp()->ringWrite, singles.dsp()->ringWrite);
  }
}

TEST(ApuSpan, ZeroAndNegativeCountsDoNothing) {
  ApuBox box;
  apu_runCycles_native(box.apu, 0);
  apu_runCycles_native(box.apu, -5);
  EXPECT_EQ(box.apu->apuClock, 0u);
  EXPECT_EQ(box.apu->cyclesLeft, 7);
  EXPECT_STREQ(apu_time_implementation(), "NATIVE");
}

}  // namespace
