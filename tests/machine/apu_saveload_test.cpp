// Save and load of the APU, SPC700 and S-DSP blocks, the port schedule and the output ring. A save
// reads the machine and changes nothing; a loaded machine goes on as the saving one would and saves
// the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/spc.h"
#include "machine/state_stream.h"
#include "tests/machine/apu_fixture.h"

namespace {

// A busy APU: the IPL running, timers on, a noise voice with echo writing its buffer, and port
// writes still queued for later cycles.
void makeBusy(ApuBox &box) {
  Dsp *d = box.dsp();
  apu_runCycles(box.apu, 3000);
  dsp_write(d, 0x6C, 0x1C);  // live, echo writes on, noise rate 28
  dsp_write(d, 0x0C, 0x60);
  dsp_write(d, 0x1C, 0x60);
  dsp_write(d, 0x00, 0x40);
  dsp_write(d, 0x01, 0x40);
  dsp_write(d, 0x07, 0x7F);
  dsp_write(d, 0x3D, 0x01);
  dsp_write(d, 0x4D, 0x01);
  dsp_write(d, 0x6D, 0x80);
  dsp_write(d, 0x7D, 0x01);
  dsp_write(d, 0x0D, 0x30);
  dsp_write(d, 0x0F, 0x40);
  dsp_write(d, 0x4C, 0x01);
  box.apu->timers[2].enabled = 1;
  box.apu->timers[2].target = 3;
  apu_runCycles(box.apu, 2000);
  for (int k = 0; k < 5; k++) ASSERT_TRUE(apu_schedulePortWrite(box.apu, static_cast<uint8_t>(k & 3), static_cast<uint8_t>(0x10 + k), 100000 + 500 * k));
}

TEST(ApuSaveLoad, RoundTripContinuesIdentically) {
  ApuBox a;
  makeBusy(a);
  std::vector<uint8_t> saved = saveApu(a.apu);
  ApuPortSchedule sched;
  apu_port_sched_save(a.apu, &sched);
  apu_runCycles(a.apu, 40000);

  ApuBox b;
  MemoryStateStream ms;
  state_stream_memory_init(&ms, saved.data(), saved.size(), false);
  apu_saveload(b.apu, &ms.base);
  EXPECT_FALSE(ms.failed);
  apu_port_sched_restore(b.apu, &sched);
  apu_runCycles(b.apu, 40000);

  EXPECT_EQ(memcmp(a.apu->ram, b.apu->ram, kApuSaveBlockSize), 0);
  EXPECT_EQ(memcmp(&a.spc()->a, &b.spc()->a, kSpcSaveBlockSize), 0);
  EXPECT_EQ(memcmp(a.dsp()->regs, b.dsp()->regs, kDspSaveBlockSize), 0);
  EXPECT_EQ(a.apu->inputPorts[3], 0x13);  // the queued writes arrived in both
  EXPECT_EQ(b.apu->inputPorts[3], 0x13);
  EXPECT_EQ(saveApu(a.apu), saveApu(b.apu));
}

TEST(ApuSaveLoad, BlockLayout) {
  ApuBox box;
  box.apu->iplRomEnabled = 1;
  box.apu->cycles = 0x11223344;
  box.apu->inputPorts[5] = 0x66;
  box.apu->timers[1].target = 0x77;
  box.apu->cyclesLeft = 5;
  box.dsp()->directoryAddress = 0x1200;
  box.dsp()->voices[1].envelope = 0x0456;
  box.dsp()->ringWrite = 0xAABBCCDD;
  box.spc()->pc = 0xBEEF;
  box.spc()->stopped = 1;
  std::vector<uint8_t> s = saveApu(box.apu);
  EXPECT_EQ(s[65536], 1);
  EXPECT_EQ(s[65540], 0x44);
  EXPECT_EQ(s[65543], 0x11);
  EXPECT_EQ(s[65549], 0x66);
  EXPECT_EQ(s[65554 + 5 + 2], 0x77);
  EXPECT_EQ(s[65569], 5);
  const size_t d = 65576;
  EXPECT_EQ(s[d + 817], 0x12);
  EXPECT_EQ(s[d + 128 + 86 + 76], 0x56);
  EXPECT_EQ(s[d + 33652], 0xDD);
  const size_t p = d + 33664;
  EXPECT_EQ(s[p + 4], 0xEF);
  EXPECT_EQ(s[p + 5], 0xBE);
  EXPECT_EQ(s[p + 14], 1);
}

TEST(ApuSaveLoad, PortScheduleRoundTrip) {
  ApuBox a;
  apu_runCycles(a.apu, 100);
  ASSERT_TRUE(apu_schedulePortWrite(a.apu, 2, 0x99, 5000));
  ASSERT_TRUE(apu_schedulePortWrite(a.apu, 1, 0x98, 5200));
  ApuPortSchedule s;
  apu_port_sched_save(a.apu, &s);
  EXPECT_EQ(s.queueWrite - s.queueRead, 2u);
  EXPECT_EQ(s.portQueue[1].due, 300u);  // 200 guest cycles after the first, which landed at 100
  EXPECT_EQ(s.clockMapped, 1);
  apu_port_sched_save(a.apu, nullptr);
  apu_port_sched_restore(nullptr, &s);

  ApuBox b;
  apu_port_sched_restore(b.apu, &s);
  EXPECT_EQ(apu_portQueueDepth(b.apu), 2u);
  EXPECT_EQ(b.apu->apuClock, 100u);
  apu_runCycles(b.apu, 201);
  EXPECT_EQ(b.apu->inputPorts[2], 0x99);
  EXPECT_EQ(b.apu->inputPorts[1], 0x98);
}

TEST(ApuSaveLoad, OutputRingRoundTrip) {
  ApuBox a;
  apu_runCycles(a.apu, 32 * 300);
  a.dsp()->ring[5] = {123, -321};
  dsp_advance(a.dsp(), 4);
  auto *r = new DspOutputRing;
  dsp_output_ring_save(a.dsp(), r);
  dsp_advance(a.dsp(), 200);
  a.dsp()->ring[5] = {0, 0};
  dsp_output_ring_restore(a.dsp(), r);
  EXPECT_EQ(dsp_available(a.dsp()), 296u);
  int16_t l, rr;
  dsp_peek(a.dsp(), 1, &l, &rr);
  EXPECT_EQ(l, 123);
  EXPECT_EQ(rr, -321);
  dsp_output_ring_save(nullptr, r);
  dsp_output_ring_restore(a.dsp(), nullptr);
  delete r;
}

// ---- a save changes nothing: the S-DSP's BRR decoder ----

// Voice 0 at `pitch`, keyed on (or not) before the save, keyed on `samplesToKeyOn` samples after it.
// Its source and, for a voice never keyed on, the RAM its decoder stands at after reset is a chain
// of blocks at $0000 whose first uses filter 1, so that a decode from any other byte than a key-on's
// shows in the samples and, through the filter's history, in the samples after the next key-on.
struct SaveTwinCase {
  const char *name;
  uint16_t pitch;
  bool keyedBefore;
  uint32_t cyclesBeforeSave;
  uint32_t samplesToKeyOn;
};
const SaveTwinCase kSaveTwinCases[] = {
    {"moving, never keyed on, saved after 10 samples", 0x1000, false, 10 * 32, 37},
    {"moving, never keyed on, saved between two groups of a sample", 0x1000, false, 10 * 32 + 13, 37},
    {"moving, never keyed on, saved right after reset", 0x0E80, false, 0, 20},
    {"at pitch 0, never keyed on", 0x0000, false, 10 * 32, 5},
    {"keyed on before the save", 0x1000, true, 40 * 32 + 7, 30},
};

void setUpSaveTwin(ApuBox &box, const SaveTwinCase &c) {
  box.load(0x0200, {0x2F, 0xFE});  // BRA to itself: the SPC700 touches nothing
  uint8_t *ram = box.apu->ram;
  uint32_t x = 0x2545F491;
  for (int b = 0; b < 12; b++) {
    const uint8_t filter = b == 0 ? 1 : static_cast<uint8_t>(b % 4);
    ram[9 * b] = static_cast<uint8_t>(0xB0 | filter << 2 | (b == 11 ? 3 : 0));  // shift 11; the last loops
    for (int k = 1; k < 9; k++) {
      x = x * 1103515245u + 12345u;
      ram[9 * b + k] = static_cast<uint8_t>(x >> 16);
    }
  }
  ram[0x0800] = ram[0x0801] = ram[0x0802] = ram[0x0803] = 0;  // source 0 starts and loops at $0000
  Dsp *d = box.dsp();
  dsp_write(d, 0x5D, 0x08);
  dsp_write(d, 0x6C, 0x20);  // live, echo writes off
  dsp_write(d, 0x0C, 0x7F);
  dsp_write(d, 0x1C, 0x7F);
  dsp_write(d, 0x00, 0x7F);
  dsp_write(d, 0x01, 0x7F);
  dsp_write(d, 0x07, 0x7F);  // GAIN direct $7F: the voice sounds without a key-on
  dsp_write(d, 0x02, static_cast<uint8_t>(c.pitch));
  dsp_write(d, 0x03, static_cast<uint8_t>(c.pitch >> 8));
  if (c.keyedBefore) dsp_write(d, 0x4C, 0x01);
}

// Saves one of two twins: the saver must stay the twin's equal, field for field (the unsaved ones
// too), and sound as it does after the next key-on; a machine loaded from the bytes saves them again
// and sounds the same.
TEST(ApuSaveLoad, SavingLeavesTheDecoderWhereItStands) {
  for (const SaveTwinCase &c : kSaveTwinCases) {
    SCOPED_TRACE(c.name);
    ApuBox saver, twin, loaded;
    setUpSaveTwin(saver, c);
    setUpSaveTwin(twin, c);
    apu_runCycles(saver.apu, static_cast<int32_t>(c.cyclesBeforeSave));
    apu_runCycles(twin.apu, static_cast<int32_t>(c.cyclesBeforeSave));
    const std::vector<uint8_t> bytes = saveApu(saver.apu);
    expectSameApuRecords(saver, twin);
    if (HasFatalFailure()) return;
    loadApu(loaded.apu, bytes);
    ApuPortSchedule sched;
    apu_port_sched_save(saver.apu, &sched);
    apu_port_sched_restore(loaded.apu, &sched);
    EXPECT_EQ(firstApuSaveDifference(saveApu(loaded.apu), bytes), "") << "the loaded machine saves other bytes";

    const uint32_t from = twin.dsp()->ringWrite;
    const uint32_t samplesAfter = c.samplesToKeyOn + 40;
    for (ApuBox *box : {&saver, &twin, &loaded}) {
      apu_runCycles(box->apu, static_cast<int32_t>(32 * c.samplesToKeyOn));
      dsp_write(box->dsp(), 0x4C, 0x01);
      apu_runCycles(box->apu, static_cast<int32_t>(32 * (samplesAfter - c.samplesToKeyOn)));
    }
    ASSERT_GE(twin.dsp()->ringWrite - from, samplesAfter - 1);
    bool loud = false;
    for (uint32_t k = from; k != twin.dsp()->ringWrite; k++) {
      const DspFrame want = twin.dsp()->ring[k % kDspRingFrames];
      loud |= want.left != 0;
      for (const ApuBox *box : {&saver, &loaded}) {
        const DspFrame got = box->dsp()->ring[k % kDspRingFrames];
        ASSERT_TRUE(got.left == want.left && got.right == want.right)
            << (box == &saver ? "saver" : "loaded") << ", sample " << k - from << " after the save: " << got.left
            << " where its twin has " << want.left;
      }
    }
    EXPECT_TRUE(loud) << "the voice must be heard for the comparison to mean anything";
    expectSameApuState(saver, twin);
    expectSameApuState(loaded, twin);
  }
}

// ---- the timers' step bit on load ----

// A counter read comes kApuTimerReadLead cycles before its instruction and takes back a step its
// timer's last stage-1 tick made, if that tick fell within them (the countdown at period - 1 or
// period - 2). A machine keeps the bit from one tick to the next, so a saved block may hold it with
// any countdown below the period, and a load keeps it there; with a countdown no timer of that period
// holds (bytes no machine saved) the bit would outlast its tick and make the reads before the next
// tick take back a step never made, at once or when the countdown has come down into a read's lead.
struct TimerBitCase {
  const char *name;
  int timer;
  uint8_t countdown;
  uint8_t stepped;          // the loaded byte
  uint8_t want;             // the byte after the load
  int32_t cyclesBeforeRead;  // after the load, with no stage-1 tick of the timer in them
  bool readTakesBack;
};
const TimerBitCase kTimerBitCases[] = {
    {"timer 2, countdown 200, read at once", 2, 200, 0x04, 0x00, 0, false},
    {"timer 2, countdown 200, read when it has come down to 15", 2, 200, 0x04, 0x00, 185, false},
    {"timer 2, countdown 200, read when it has come down to 14", 2, 200, 0x04, 0x00, 186, false},
    {"timer 2, countdown 16", 2, 16, 0x04, 0x00, 0, false},
    {"timer 2, countdown 15: ticked on the last cycle", 2, 15, 0x04, 0x04, 0, true},
    {"timer 2, countdown 14: ticked two cycles ago", 2, 14, 0x04, 0x04, 0, true},
    {"timer 2, countdown 13: ticked before a read's lead", 2, 13, 0x04, 0x04, 0, false},
    {"timer 2, countdown 0", 2, 0, 0x04, 0x04, 0, false},
    {"timer 0, countdown 127: ticked on the last cycle", 0, 127, 0x01, 0x01, 0, true},
    {"timer 0, countdown 126", 0, 126, 0x01, 0x01, 0, true},
    {"timer 0, countdown 15: within its period of 128", 0, 15, 0x01, 0x01, 0, false},
    {"timer 0, countdown 128", 0, 128, 0x01, 0x00, 0, false},
    {"timer 1, countdown 250, read when it has come down to 127", 1, 250, 0x02, 0x00, 123, false},
    {"timer 2, countdown 15, and bits that name no timer", 2, 15, 0xFC, 0x04, 0, true},
    {"timer 2, countdown 200, bit clear", 2, 200, 0x00, 0x00, 0, false},
};

TEST(ApuSaveLoad, TimerStepBitLoadsOnlyWithACountdownOfItsTimer) {
  for (const TimerBitCase &c : kTimerBitCases) {
    SCOPED_TRACE(c.name);
    ApuBox source;
    source.load(0x0200, {0x2F, 0xFE});
    ApuTimer &st = source.apu->timers[c.timer];
    st.enabled = 1;
    st.target = 9;
    st.divider = 3;
    st.counter = 1;  // a step just made leaves 1 or more
    st.countdown = c.countdown;
    source.apu->timerStepped = c.stepped;
    const std::vector<uint8_t> bytes = saveApu(source.apu);
    ASSERT_EQ(bytes[offsetof(Apu, timerStepped) - offsetof(Apu, ram)], c.stepped);

    ApuBox loaded;
    loadApu(loaded.apu, bytes);
    EXPECT_EQ(loaded.apu->timerStepped, c.want);
    apu_runCycles(loaded.apu, c.cyclesBeforeRead);
    const ApuTimer &t = loaded.apu->timers[c.timer];
    ASSERT_EQ(t.countdown, c.countdown - c.cyclesBeforeRead) << "no tick before the read";
    // The read sees the count before a step it takes back and leaves that step behind; without
    // one it sees the whole count and leaves 0.
    EXPECT_EQ(apu_cpuRead(loaded.apu, static_cast<uint16_t>(0xFD + c.timer)), c.readTakesBack ? 0 : 1);
    EXPECT_EQ(t.counter, c.readTakesBack ? 1 : 0);
  }
}

// A state saved right after a tick stepped a counter keeps the bit: the loaded machine's reads
// match those of the machine that did not stop, before and after the next steps.
TEST(ApuSaveLoad, StateSavedJustAfterATimerStepReadsAsItsTwin) {
  for (uint8_t countdown : {15, 14}) {
    SCOPED_TRACE(testing::Message() << "saved at timer 2's countdown " << int(countdown));
    ApuBox twin;
    twin.load(0x0200, {0x2F, 0xFE});
    apu_cpuWrite(twin.apu, 0xFC, 2);     // timer 2 steps every 2 stage-1 ticks, 32 cycles
    apu_cpuWrite(twin.apu, 0xF1, 0x04);  // timer 2 on
    int guard = 0;
    do {
      apu_runCycles(twin.apu, 1);
    } while (!(twin.apu->timerStepped & 4 && twin.apu->timers[2].countdown == countdown) && ++guard < 200);
    ASSERT_LT(guard, 200);
    const std::vector<uint8_t> bytes = saveApu(twin.apu);
    ApuBox loaded;
    loadApu(loaded.apu, bytes);
    ApuPortSchedule sched;
    apu_port_sched_save(twin.apu, &sched);
    apu_port_sched_restore(loaded.apu, &sched);
    EXPECT_EQ(loaded.apu->timerStepped, twin.apu->timerStepped);
    EXPECT_EQ(firstApuSaveDifference(saveApu(loaded.apu), bytes), "");
    for (int read = 0; read < 12; read++) {
      SCOPED_TRACE(testing::Message() << "read " << read);
      const uint8_t want = apu_cpuRead(twin.apu, 0xFF);
      EXPECT_EQ(apu_cpuRead(loaded.apu, 0xFF), want);
      if (read == 0) {
        EXPECT_EQ(want, 0) << "the step just made is read as after the read";
      }
      const int32_t gap = 1 + read * 5;
      apu_runCycles(twin.apu, gap);
      apu_runCycles(loaded.apu, gap);
    }
    expectSameApuState(loaded, twin);
  }
}

}  // namespace
