// Save and load of the APU, SPC700 and S-DSP blocks, the port schedule and the output ring.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/spc.h"
#include "machine/state_stream.h"
#include "tests/machine/apu_fixture.h"

namespace {

const size_t kSaveSize = 65576 + 33664 + 15;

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

std::vector<uint8_t> saveAll(Apu *apu) {
  std::vector<uint8_t> buf(kSaveSize);
  MemoryStateStream ms;
  state_stream_memory_init(&ms, buf.data(), buf.size(), true);
  apu_saveload(apu, &ms.base);
  EXPECT_EQ(ms.position, kSaveSize);
  EXPECT_FALSE(ms.failed);
  return buf;
}

TEST(ApuSaveLoad, RoundTripContinuesIdentically) {
  ApuBox a;
  makeBusy(a);
  std::vector<uint8_t> saved = saveAll(a.apu);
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
  EXPECT_EQ(saveAll(a.apu), saveAll(b.apu));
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
  std::vector<uint8_t> s = saveAll(box.apu);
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

}  // namespace
