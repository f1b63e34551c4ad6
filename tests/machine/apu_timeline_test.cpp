// Host audio rendering from the S-DSP ring, and the APU's place on the guest timeline.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "diag/audio_trace.h"
#include "machine/apu.h"
#include "machine/apu_timeline.h"
#include "machine/audio_lock.h"
#include "machine/cart.h"
#include "machine/dsp.h"
#include "tests/machine/apu_fixture.h"
#include "tests/machine/apu_timeline_fixture.h"
#include "support/upper_hooks.h"

// The program fills the hook records at start-up, before the machine runs; so does this test.
[[maybe_unused]] static const bool kUpperHooksInstalled = (install_machine_hooks_for_tests(), true);

namespace {

std::vector<int16_t> render(int32_t frames, int32_t channels = 2) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * channels, 0x7777);
  RtlRenderAudio(out.data(), frames, channels);
  return out;
}

TEST(ApuRender, PrimesUntil2136FramesAreBuffered) {
  TimelineMachine m;
  m.produceConstant(2135, 1000, -1000);
  std::vector<int16_t> out = render(100);
  for (int16_t s : out) ASSERT_EQ(s, 0);
  EXPECT_EQ(dsp_available(m.dsp()), 2135u);  // the ring was not read
  m.produceConstant(1, 1000, -1000);
  out = render(100);
  EXPECT_EQ(out[0], 0);  // the fade-in starts from silence
  EXPECT_EQ(out[2 * 99], 1000);
  EXPECT_EQ(dsp_available(m.dsp()), 2136u - 100u);
}

// 32,040 Hz resampled to 48,000 Hz: one ring frame per 267/400 of an output frame. A ramp of slope 3
// interpolates exactly to 3 x position, truncated toward zero, so the expected values need no
// floating point.
TEST(ApuRender, LinearResamplingOfARampTo48k) {
  TimelineMachine m;
  RtlSetAudioOutputRate(48000);
  m.produce(2136, [](uint32_t k, int16_t *l, int16_t *r) {
    *l = static_cast<int16_t>(3 * k);
    *r = static_cast<int16_t>(-3 * static_cast<int>(k));
  });
  std::vector<int16_t> out = render(800);
  for (int i = 0; i < 800; i++) {
    int64_t exact = (3LL * i * 267) / 400;  // floor of 3 x i x 32040/48000
    int64_t want = i < 64 ? exact * i / 64 : exact;  // fade-in over the first 64 frames
    ASSERT_EQ(out[2 * i], want) << "frame " << i;
    ASSERT_EQ(out[2 * i + 1], -want) << "frame " << i;
  }
  // 800 x 267/400 = 534 ring frames consumed, no fraction left over.
  EXPECT_EQ(dsp_available(m.dsp()), 2136u - 534u);
}

TEST(ApuRender, NativeRateIsOneRingFramePerOutputFrame) {
  TimelineMachine m;
  m.produce(2136, [](uint32_t k, int16_t *l, int16_t *r) {
    *l = static_cast<int16_t>(k);
    *r = 0;
  });
  std::vector<int16_t> out = render(200);
  EXPECT_EQ(out[2 * 63], 63 * 63 / 64);
  EXPECT_EQ(out[2 * 64], 64);  // the 65th frame plays unattenuated
  for (int i = 64; i < 200; i++) ASSERT_EQ(out[2 * i], i);
  EXPECT_EQ(dsp_available(m.dsp()), 2136u - 200u);
}

TEST(ApuRender, UnderflowFadesOutAndPrimesAgain) {
  TimelineMachine m;
  m.produceConstant(2136, 6400, -6400);
  std::vector<int16_t> out = render(2200);
  // 2,135 frames can be made from 2,136 (the last one is only an interpolation partner).
  EXPECT_EQ(out[2 * 2134], 6400);
  for (int j = 0; j < 64; j++) {
    ASSERT_EQ(out[2 * (2135 + j)], 6400 * (63 - j) / 64) << j;
    ASSERT_EQ(out[2 * (2135 + j) + 1], -6400 * (63 - j) / 64) << j;
  }
  EXPECT_EQ(out[2 * 2199], 0);
  EXPECT_EQ(dsp_available(m.dsp()), 1u);
  m.produceConstant(2000, 6400, -6400);
  out = render(50);
  for (int16_t s : out) ASSERT_EQ(s, 0);
  EXPECT_EQ(dsp_available(m.dsp()), 2001u);
}

TEST(ApuRender, UnderflowInsidePrimingFadeKeepsWhatIsLeft) {
  TimelineMachine m;
  m.produceConstant(2136, 6400, 0);
  render(2140);  // underflow: 64 fade frames pending, 5 of them played
  m.produceConstant(3000, 6400, 0);
  std::vector<int16_t> out = render(10);
  // The block stays silent apart from the rest of the fade, although the ring is full enough.
  EXPECT_EQ(out[0], 6400 * 58 / 64);
  EXPECT_EQ(dsp_available(m.dsp()), 1u + 3000u);
}

TEST(ApuRender, RateControlClampsAtHalfAPercent) {
  {
    TimelineMachine m;
    m.produceConstant(8000, 100, 100);
    render(1000);
    // A fill of 8,000 asks for 13.7% faster; the control allows 0.5%.
    uint32_t consumed = 8000u - dsp_available(m.dsp());
    EXPECT_GE(consumed, 1004u);
    EXPECT_LE(consumed, 1005u);
  }
  {
    TimelineMachine m;
    m.produceConstant(2136, 100, 100);
    render(100);
    auto topUp = [&] {
      uint32_t avail = dsp_available(m.dsp());
      m.produceConstant(300 - avail, 100, 100);
    };
    for (int k = 0; k < 30; k++) {
      topUp();
      render(100);
    }
    uint32_t consumed = 0;
    for (int k = 0; k < 10; k++) {
      topUp();
      render(100);
      consumed += 300 - dsp_available(m.dsp());
    }
    // A nearly empty ring asks for much slower playback; the control allows 0.5%.
    EXPECT_GE(consumed, 994u);
    EXPECT_LE(consumed, 996u);
  }
}

TEST(ApuRender, OutputRateBounds) {
  TimelineMachine m;
  RtlSetAudioOutputRate(44100);
  RtlSetAudioOutputRate(7999);
  EXPECT_EQ(RtlAudioOutputRate(), 44100.0);
  RtlSetAudioOutputRate(192001);
  EXPECT_EQ(RtlAudioOutputRate(), 44100.0);
  RtlSetAudioOutputRate(8000);
  EXPECT_EQ(RtlAudioOutputRate(), 8000.0);
  RtlSetAudioOutputRate(192000);
  EXPECT_EQ(RtlAudioOutputRate(), 192000.0);
}

TEST(ApuRender, MonoCallerGetsOneSamplePerFrame) {
  TimelineMachine m;
  m.produceConstant(2136, 1000, 3000);
  // Exactly one sample per frame: writing stereo here would run past the end.
  std::vector<int16_t> out(300);
  RtlRenderAudio(out.data(), 300, 1);
  EXPECT_EQ(out[0], 0);
  for (int i = 64; i < 300; i++) ASSERT_EQ(out[i], 2000) << i;
  EXPECT_EQ(dsp_available(m.dsp()), 2136u - 300u);
}

TEST(ApuRender, EmptyBlockChangesNothing) {
  TimelineMachine m;
  m.produceConstant(2136, 10, 10);
  RtlRenderAudio(nullptr, 0, 2);
  RtlRenderAudio(nullptr, -5, 2);
  EXPECT_EQ(dsp_available(m.dsp()), 2136u);
  std::vector<int16_t> out = render(10);
  EXPECT_EQ(out[0], 0);  // still the first frame of the fade-in
  EXPECT_EQ(out[2 * 9], 10 * 9 / 64);
}

TEST(ApuRender, LeavingFastForwardTrimsAndCrossFades) {
  TimelineMachine m;
  m.produceConstant(2136, 6400, -6400);
  render(1000);
  // 5,000 frames of silence queued behind the sound played so far.
  m.dsp()->ringRead = m.dsp()->ringWrite;
  m.produceConstant(5000, 0, 0);
  RtlAudioSetFastForward(true);
  RtlAudioSetFastForward(false);
  EXPECT_EQ(dsp_available(m.dsp()), 2136u);  // the oldest 2,864 went
  EXPECT_EQ(g_audio_recovery_frames, 30);
  std::vector<int16_t> out = render(200);
  for (int i = 0; i < 128; i++) {
    int r = 127 - i;
    ASSERT_EQ(out[2 * i], 6400 * r / 128) << i;
    ASSERT_EQ(out[2 * i + 1], -6400 * r / 128) << i;
  }
  EXPECT_EQ(out[2 * 128], 0);
  EXPECT_EQ(g_audio_last_output_l, 0);
  // Later calls trim again until 30 in a row found nothing to drop.
  for (int k = 0; k < 30; k++) RtlAudioSetFastForward(false);
  EXPECT_EQ(g_audio_recovery_frames, 0);
}

TEST(ApuRender, SpeculativeFrameAddsNothingToTheRing) {
  TimelineMachine m;
  dsp_write(m.dsp(), 0x6C, 0x20);
  m.haltSpc();
  uint32_t cursor = RtlAudioProducerCursor();
  RtlSetSpeculativeFrame(true);
  EXPECT_TRUE(RtlSpeculativeFrame());
  apu_runCycles(m.apu, 32 * 100);
  EXPECT_EQ(RtlAudioProducerCursor(), cursor);
  RtlSetSpeculativeFrame(false);
  apu_runCycles(m.apu, 32 * 100);
  EXPECT_EQ(RtlAudioProducerCursor(), cursor + 100);
  RtlAudioRewindProducer(cursor + 40);
  EXPECT_EQ(dsp_available(m.dsp()), 40u);
}

// ---- observers ----
std::vector<int> g_calls;
int observerA(uint16_t, uint8_t) { g_calls.push_back(1); return 0; }
int observerB(uint16_t, uint8_t) { g_calls.push_back(2); return 1; }
int observerC(uint16_t, uint8_t) { g_calls.push_back(3); return 0; }
int readerDouble(uint16_t, uint8_t *v) { *v = static_cast<uint8_t>(*v * 2); return 0; }
int readerStop(uint16_t, uint8_t *v) { *v = static_cast<uint8_t>(*v + 1); return 1; }

TEST(ApuObservers, ListRules) {
  g_calls.clear();
  EXPECT_FALSE(RtlAddApuPortObserver(nullptr));
  EXPECT_TRUE(RtlAddApuPortObserver(observerA));
  EXPECT_TRUE(RtlAddApuPortObserver(observerA));
  EXPECT_TRUE(RtlAddApuPortObserver(observerB));
  EXPECT_TRUE(RtlAddApuPortObserver(observerC));
  // Every observer runs even after one consumed the write.
  EXPECT_TRUE(rtl_apu_port_observers_filter(0x2140, 1));
  EXPECT_EQ(g_calls, (std::vector<int>{1, 2, 3}));
  g_calls.clear();
  RtlRemoveApuPortObserver(observerA);
  EXPECT_TRUE(rtl_apu_port_observers_filter(0x2140, 1));
  EXPECT_EQ(g_calls, (std::vector<int>{2, 3}));
  RtlRemoveApuPortObserver(observerB);
  RtlRemoveApuPortObserver(observerC);
  g_calls.clear();
  EXPECT_FALSE(rtl_apu_port_observers_filter(0x2140, 1));
  EXPECT_TRUE(g_calls.empty());

  EXPECT_TRUE(RtlAddApuPortReadObserver(readerDouble));
  EXPECT_TRUE(RtlAddApuPortReadObserver(readerStop));
  EXPECT_TRUE(RtlAddApuPortReadObserver(readerDouble));
  EXPECT_EQ(rtl_apu_port_observers_read(0x2140, 5), 11);  // doubled, +1, chain ends
  RtlRemoveApuPortReadObserver(readerDouble);
  RtlRemoveApuPortReadObserver(readerStop);
  EXPECT_EQ(rtl_apu_port_observers_read(0x2140, 5), 5);
}

template <int N>
int distinctObserver(uint16_t, uint8_t) {
  return 0;
}

TEST(ApuObservers, NinthIsRefused) {
  ApuPortWriteObserver *fns[9] = {distinctObserver<0>, distinctObserver<1>, distinctObserver<2>,
                                  distinctObserver<3>, distinctObserver<4>, distinctObserver<5>,
                                  distinctObserver<6>, distinctObserver<7>, distinctObserver<8>};
  for (int k = 0; k < 8; k++) EXPECT_TRUE(RtlAddApuPortObserver(fns[k]));
  EXPECT_FALSE(RtlAddApuPortObserver(fns[8]));
  RtlRemoveApuPortObserver(fns[0]);
  EXPECT_TRUE(RtlAddApuPortObserver(fns[8]));
  for (int k = 1; k < 9; k++) RtlRemoveApuPortObserver(fns[k]);
}

// ---- timeline ----
TEST(ApuTimeline, WriteBeforeTheFirstFrameIsSeenAtOnce) {
  TimelineMachine m;
  m.haltSpc();
  RtlApuWrite(0x2141, 0x5A);
  EXPECT_EQ(m.apu->inputPorts[1], 0x5A);
  EXPECT_EQ(apu_portQueueDepth(m.apu), 0u);
}

TEST(ApuTimeline, WriteLandsAtTheMappedApuCycle) {
  TimelineMachine m;
  m.haltSpc();
  m.openTimeline();
  RtlApuLock();
  rtl_sync_apu_to_cpu_locked();  // anchors guest time 0 at the APU's present
  RtlApuUnlock();
  // Half a frame of master clocks is 8,544 APU cycles of guest time.
  g_cpu.master_clock = 178684;
  RtlApuWrite(0x2140, 0x42);
  EXPECT_EQ(m.apu->inputPorts[0], 0);
  apu_runCycles(m.apu, 8544);
  EXPECT_EQ(m.apu->inputPorts[0], 0);
  apu_cycle(m.apu);  // the write applies at the start of APU cycle 8,544
  EXPECT_EQ(m.apu->inputPorts[0], 0x42);
  EXPECT_DOUBLE_EQ(RtlLastFramePeriods(), 1.0);
}

TEST(ApuTimeline, ReadCatchUpRunsToTheCpusPresent) {
  TimelineMachine m;
  m.haltSpc();
  m.openTimeline();
  RtlApuLock();
  rtl_sync_apu_to_cpu_locked();
  uint64_t start = m.apu->apuClock;
  g_cpu.master_clock = 357368;  // one frame later
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
  EXPECT_EQ(m.apu->apuClock - start, 17088u);
  EXPECT_EQ(dsp_available(m.dsp()), 17088u / 32u);
}

// A catch-up finds the APU in one of several places relative to the CPU's present; wherever that
// is, the sync must leave the APU exactly as a direct run to the same guest cycle does, and count
// in the trace exactly the cycles it ran. Half a frame of master clocks is guest cycle 8,544; with
// the anchor at guest 0 / APU 1,000, the present maps to APU cycle 9,544.
struct SyncCase {
  const char *name;
  uint8_t mapped;
  uint64_t guestBase, lastDue, apuClock;
  bool queued;
  uint64_t due;
};
const SyncCase kSyncCases[] = {
    {"at the present, nothing queued", 1, 0, 0, 9544, false, 0},
    {"past the present", 1, 0, 0, 9600, false, 0},
    {"ten cycles behind", 1, 0, 0, 9534, false, 0},
    {"ten cycles behind, a write due at the present", 1, 0, 9544, 9534, true, 9544},
    {"a whole frame behind the last write's due cycle", 1, 0, 17088, 0, false, 0},
    {"more than a frame behind", 1, 0, 17089, 0, false, 0},
    {"a write due at the present", 1, 0, 9544, 9544, true, 9544},
    {"a write due after the present", 1, 0, 0, 9544, true, 9545},
    {"a write due later, also the last one scheduled", 1, 0, 9546, 9544, true, 9546},
    {"the last write's due cycle beyond the present", 1, 0, 9600, 9544, false, 0},
    {"the present before the anchor", 1, 9000, 0, 9544, false, 0},
    {"no anchor yet", 0, 0, 0, 9544, false, 0},
};

struct SyncResult {
  uint64_t apuClock, guestBase, apuBase;
  uint32_t queueRead, samples;
  uint8_t mapped, port0;
};

SyncResult sync_case(const SyncCase &c, bool direct, uint64_t *traced) {
  TimelineMachine m;
  m.haltSpc();
  m.openTimeline();
  Apu *apu = m.apu;
  apu->clockMapped = c.mapped;
  apu->guestBase = c.guestBase;
  apu->apuBase = 1000;
  apu->lastDue = c.lastDue;
  apu->apuClock = c.apuClock;
  if (c.queued) {
    apu->portQueue[apu->queueWrite % kApuPortQueueSize] = ApuPortWrite{c.due, 0, 0x3C, {}};
    apu->queueWrite++;
  }
  g_cpu.master_clock = 178684;
  AudioTraceStats before, after;
  audio_trace_get_stats(&before);
  RtlApuLock();
  if (direct)
    apu_runToGuestCycle(apu, rtl_apu_guest_time(g_cpu.master_clock), 1048576);
  else
    rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
  audio_trace_get_stats(&after);
  *traced = after.sync_port_cycles - before.sync_port_cycles;
  return SyncResult{apu->apuClock,   apu->guestBase,   apu->apuBase,
                    apu->queueRead,  m.dsp()->ringWrite, apu->clockMapped,
                    apu->inputPorts[0]};
}

TEST(ApuTimeline, SyncLeavesTheApuAsADirectRunToThePresent) {
  for (const SyncCase &c : kSyncCases) {
    SCOPED_TRACE(c.name);
    uint64_t tracedDirect = 0, traced = 0;
    SyncResult want = sync_case(c, true, &tracedDirect);
    SyncResult got = sync_case(c, false, &traced);
    EXPECT_EQ(got.apuClock, want.apuClock);
    EXPECT_EQ(got.guestBase, want.guestBase);
    EXPECT_EQ(got.apuBase, want.apuBase);
    EXPECT_EQ(got.queueRead, want.queueRead);
    EXPECT_EQ(got.samples, want.samples);
    EXPECT_EQ(got.mapped, want.mapped);
    EXPECT_EQ(got.port0, want.port0);
    EXPECT_EQ(traced, want.apuClock - c.apuClock);
    EXPECT_EQ(g_audio_trace_producer.load(), 0) << "no producer is left set after the sync";
  }
  // The table covers both outcomes: syncs that run nothing and syncs that run.
  uint64_t t;
  EXPECT_EQ(sync_case(kSyncCases[0], false, &t).apuClock, 9544u);
  EXPECT_EQ(sync_case(kSyncCases[2], false, &t).apuClock, 9544u);
  EXPECT_EQ(sync_case(kSyncCases[6], false, &t).port0, 0x3C) << "a write due at the present applies";
  EXPECT_EQ(sync_case(kSyncCases[3], false, &t).apuClock, 9545u) << "one cycle more applies the write due";
  EXPECT_EQ(sync_case(kSyncCases[4], false, &t).apuClock, 17088u);
  EXPECT_EQ(sync_case(kSyncCases[5], false, &t).apuClock, 17089u);
}

// The CPU side of the IPL upload protocol, talking to the APU only through port writes and
// port reads, each read first catching the APU up to the CPU.
struct IplHost {
  TimelineMachine &m;
  uint64_t polls = 0;
  explicit IplHost(TimelineMachine &machine) : m(machine) {}
  void advance() { g_cpu.master_clock += 150; }
  uint8_t read(int port) {
    advance();
    polls++;
    RtlApuLock();
    rtl_sync_apu_to_cpu_locked();
    uint8_t v = m.apu->outputPorts[port];
    RtlApuUnlock();
    return v;
  }
  void write(int port, uint8_t v) {
    advance();
    RtlApuWrite(static_cast<uint16_t>(0x2140 + port), v);
  }
  bool waitFor(int port, uint8_t v) {
    for (int k = 0; k < 200000; k++)
      if (read(port) == v) return true;
    return false;
  }
  bool upload(uint16_t dest, const std::vector<uint8_t> &data, uint16_t entry) {
    if (!waitFor(0, 0xAA) || !waitFor(1, 0xBB)) return false;
    write(2, static_cast<uint8_t>(dest));
    write(3, static_cast<uint8_t>(dest >> 8));
    write(1, 1);  // a block follows
    write(0, 0xCC);
    if (!waitFor(0, 0xCC)) return false;
    for (size_t i = 0; i < data.size(); i++) {
      write(1, data[i]);
      write(0, static_cast<uint8_t>(i));
      if (!waitFor(0, static_cast<uint8_t>(i))) return false;
    }
    uint8_t kick = static_cast<uint8_t>(data.size() + 1);  // last index + 2 ends the block
    write(2, static_cast<uint8_t>(entry));
    write(3, static_cast<uint8_t>(entry >> 8));
    write(1, 0);  // no further block: jump to the entry
    write(0, kick);
    return waitFor(0, kick);
  }
};

TEST(ApuTimeline, IplBootAndUploadThroughThePortQueue) {
  TimelineMachine m;
  m.openTimeline();
  IplHost host(m);
  // loop: MOV A,$F4 ; INC A ; MOV $F5,A ; BRA loop   -- answers port 0 + 1 on port 1
  const std::vector<uint8_t> program = {0xE4, 0xF4, 0xBC, 0xC4, 0xF5, 0x2F, 0xF9};
  ASSERT_TRUE(host.upload(0x0400, program, 0x0400));
  for (size_t i = 0; i < program.size(); i++) EXPECT_EQ(m.apu->ram[0x0400 + i], program[i]);
  host.write(0, 0x41);
  EXPECT_TRUE(host.waitFor(1, 0x42));
  host.write(0, 0x7F);
  EXPECT_TRUE(host.waitFor(1, 0x80));
  EXPECT_GT(m.apu->portQueue[0].due, 0u);  // writes went through the queue, stamped
}

// A driver that only polls (the IPL's $AA/$BB signature) must see the APU run although no port
// write has mapped the APU clock yet.
TEST(ApuTimeline, PollingAloneSeesTheIplSignature) {
  TimelineMachine m;
  m.openTimeline();
  IplHost host(m);
  EXPECT_TRUE(host.waitFor(0, 0xAA));
  EXPECT_TRUE(host.waitFor(1, 0xBB));
  EXPECT_LT(host.polls, 2000u);
  EXPECT_EQ(apu_portQueueDepth(m.apu), 0u);
}

TEST(ApuTimeline, FrameBoundaryRunToGuestCycleAdvancesWithoutWrites) {
  ApuBox box;
  EXPECT_TRUE(apu_runToGuestCycle(box.apu, 1000, 100000));  // anchors the mapping here
  EXPECT_TRUE(apu_runToGuestCycle(box.apu, 18088, 100000));
  EXPECT_EQ(box.apu->apuClock, 17088u);
  EXPECT_EQ(box.apu->outputPorts[0], 0xAA);
}

TEST(ApuTimeline, PacingSnapshotAndPeriods) {
  TimelineMachine m;
  g_apu_frame_start_master = 1234;
  g_apu_frame_time_valid = 1;
  uint64_t start = 0;
  uint8_t valid = 0;
  rtl_apu_snapshot_pacing(&start, &valid);
  EXPECT_EQ(start, 1234u);
  EXPECT_EQ(valid, 1);
  rtl_apu_snapshot_pacing(nullptr, nullptr);
  rtl_apu_restore_pacing(99, 0);
  EXPECT_EQ(g_apu_frame_start_master, 99u);
  EXPECT_FALSE(rtl_apu_frame_timeline_active());
  RtlEnableExtendedFrameTiming();
  g_apu_frame_clock.periodCycles = 17088 * 3 / 2;
  EXPECT_DOUBLE_EQ(RtlLastFramePeriods(), 1.5);
  g_apu_frame_clock.periodCycles = 0;
  EXPECT_DOUBLE_EQ(RtlLastFramePeriods(), 1.0);
}

TEST(ApuTimeline, GuestTimeWithoutExtendedTiming) {
  TimelineMachine m;
  g_extended_frame_timing = 0;
  g_apu_frame_start_master = 1000;
  uint32_t savedCounter = snes_frame_counter;
  snes_frame_counter = 3;
  EXPECT_EQ(rtl_apu_guest_time(1000 + 357368 / 2), 3u * 17088u + 8544u);
  EXPECT_EQ(rtl_apu_guest_time(1000 + 10 * 357368), 3ull * 17088 + 357367ull * 17088 / 357368);
  snes_frame_counter = savedCounter;
}

// ---- high-level upload ----
struct UploadMachine : TimelineMachine {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x8000, 0);
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000, 0);
  CpuState cpu{};
  Cart *cart;
  UploadMachine() {
    cart = cart_init(&snes);
    snes.cart = cart;
    cpu.ram = wram.data();
    cpu.D = 0x0010;
  }
  ~UploadMachine() {
    snes.cart = nullptr;
    cart_free(cart);
  }
  // The stream at $00:(8000 + offset), pointed to from the direct page.
  void stream(uint16_t offset, const std::vector<uint8_t> &bytes) {
    for (size_t i = 0; i < bytes.size(); i++) rom[offset + i] = bytes[i];
    cart_load(cart, kCartLoRom, rom.data(), static_cast<uint32_t>(rom.size()), 0);
    uint16_t adr = static_cast<uint16_t>(0x8000 + offset);
    wram[0x10] = static_cast<uint8_t>(adr);
    wram[0x11] = static_cast<uint8_t>(adr >> 8);
    wram[0x12] = 0x00;
  }
};

TEST(ApuUpload, CopiesBlocksAndStartsTheEntry) {
  UploadMachine m;
  m.stream(0x100, {0x03, 0x00, 0x00, 0x05, 0xAA, 0xBB, 0xCC,  // 3 bytes to $0500
                   0x02, 0x00, 0xFF, 0xFF, 0x11, 0x22,        // 2 bytes to $FFFF, wrapping
                   0x00, 0x00, 0x00, 0x05});                  // end, entry $0500
  m.apu->inputPorts[0] = 0x33;
  m.cpu.A = 0x1234;
  m.cpu.X = m.cpu.Y = 7;
  ASSERT_TRUE(RtlHandleSpcUpload(&m.cpu));
  EXPECT_EQ(m.apu->ram[0x0500], 0xAA);
  EXPECT_EQ(m.apu->ram[0x0502], 0xCC);
  EXPECT_EQ(m.apu->ram[0xFFFF], 0x11);
  EXPECT_EQ(m.apu->ram[0x0000], 0x22);
  EXPECT_EQ(m.apu->iplRomEnabled, 0);
  EXPECT_EQ(m.apu->spc->pc, 0x0500);
  EXPECT_EQ(m.apu->spc->sp, 0xEF);
  EXPECT_EQ(m.apu->inputPorts[0], 0);
  EXPECT_EQ(m.cpu.A, 0x1200);
  EXPECT_EQ(m.cpu.X, 0);
  EXPECT_EQ(m.cpu.z, 1);
  EXPECT_EQ(m.cpu.P & 0x82, 0x02);
}

TEST(ApuUpload, StreamRunningPastTheRomEndIsRefused) {
  UploadMachine m;
  // The last block header sits 6 bytes before the end of the ROM and claims 256 bytes.
  m.stream(0x7FFA, {0x00, 0x01, 0x00, 0x06, 0x01, 0x02});
  EXPECT_FALSE(RtlUploadSpcImageFromDp(&m.cpu));
  EXPECT_EQ(m.apu->iplRomEnabled, 1);
  // A header cut off by the end of the ROM is refused as well.
  UploadMachine h;
  h.stream(0x7FFE, {0x04, 0x00});
  EXPECT_FALSE(RtlUploadSpcImageFromDp(&h.cpu));
}

TEST(ApuUpload, TooManyBlocksIsABadStream) {
  UploadMachine m;
  std::vector<uint8_t> bytes;
  for (int k = 0; k < 514; k++) bytes.insert(bytes.end(), {0x01, 0x00, 0x00, 0x06, 0x55});
  m.stream(0x0000, bytes);
  EXPECT_FALSE(RtlUploadSpcImageFromDp(&m.cpu));
}

}  // namespace

namespace {

TEST(ApuTimelineFailures, PortReadSyncGivesUpAfterItsBudget) {
  TimelineMachine m;
  m.haltSpc();
  m.openTimeline();
  RtlApuLock();
  rtl_sync_apu_to_cpu_locked();
  uint64_t start = m.apu->apuClock;
  g_cpu.master_clock = 100ull * 357368;  // 100 frames ahead: more than the 1,048,576-cycle budget
  testing::internal::CaptureStderr();
  rtl_sync_apu_to_cpu_locked();
  std::string err = testing::internal::GetCapturedStderr();
  RtlApuUnlock();
  EXPECT_EQ(err, "[apu] CPU-port guest-clock sync timed out\n");
  EXPECT_EQ(m.apu->apuClock - start, 1048576u);  // what it ran, it keeps
}

TEST(ApuTimelineFailures, UploadMessages) {
  {
    UploadMachine m;
    m.stream(0x100, {0x00, 0x00, 0x00, 0x05});
    m.haltSpc();
    // A queued write far in the future cannot be reached within the drain budget.
    m.apu->clockMapped = 1;
    ASSERT_TRUE(apu_schedulePortWrite(m.apu, 0, 1, 10000000));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlUploadSpcImageFromDp(&m.cpu));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[apu] queued port events did not reach upload boundary\n");
  }
  {
    UploadMachine m;
    m.stream(0x100, {0x00, 0x00, 0x00, 0x05});
    m.haltSpc();  // IPL unmapped and the SPC700 silent: the ready signature never comes
    m.apu->inputPorts[0] = 0x12;
    m.apu->inputPorts[1] = 0x34;
    m.apu->outputPorts[0] = 0x56;
    m.apu->outputPorts[1] = 0x78;
    m.apu->ram[0] = 0x9A;
    m.apu->ram[1] = 0xBC;
    m.apu->ram[4] = 0xDE;
    m.apu->ram[5] = 0xF0;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlUploadSpcImageFromDpLive(&m.cpu));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[apu] SPC transfer-ready timeout pc=0301 stopped=1 in=1234 out=5678 edge=9abc buf=def0\n");
  }
  {
    UploadMachine m;
    m.stream(0x100, {0x02, 0x00, 0x00, 0x06, 0x11, 0x22, 0x00, 0x00, 0x00, 0x06});
    m.haltSpc();
    m.apu->outputPorts[0] = 0xAA;  // ready, but nothing will acknowledge the entry point
    m.apu->outputPorts[1] = 0xBB;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(RtlUploadSpcImageFromDpLive(&m.cpu));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[apu] SPC transfer terminator timed out\n");
    EXPECT_EQ(m.apu->ram[0x0601], 0x22);  // the blocks themselves were copied
    EXPECT_EQ(m.apu->inputPorts[0], 0xCC);
    EXPECT_EQ(m.apu->inputPorts[2], 0x00);
    EXPECT_EQ(m.apu->inputPorts[3], 0x06);
  }
}

}  // namespace
