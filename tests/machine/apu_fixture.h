// tests/machine/apu_fixture.h: a freshly reset APU with helpers to place SPC700 code in audio RAM.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/spc.h"
#include "machine/state_stream.h"

struct ApuBox {
  Apu *apu;
  ApuBox() {
    apu = apu_init();
    apu_reset(apu);
  }
  ~ApuBox() { apu_free(apu); }
  ApuBox(const ApuBox &) = delete;
  ApuBox &operator=(const ApuBox &) = delete;
  Spc *spc() const { return apu->spc; }
  Dsp *dsp() const { return apu->dsp; }

  // Unmaps the IPL ROM, copies code to org and points the SPC700 there, ready to execute.
  void load(uint16_t org, const std::vector<uint8_t> &code) {
    apu->iplRomEnabled = 0;
    for (size_t i = 0; i < code.size(); i++) apu->ram[static_cast<uint16_t>(org + i)] = code[i];
    apu->spc->pc = org;
    apu->spc->stopped = 0;
    apu->cyclesLeft = 0;
  }
  // Runs one instruction and returns its cycle count.
  int step() { return spc_runOpcode(apu->spc); }
};

// Appends the SPC700 code of one S-DSP register store: MOV $F2,#reg ; MOV $F3,#val.
inline void dspWrite(std::vector<uint8_t> &code, uint8_t reg, uint8_t val) {
  code.insert(code.end(), {0x8F, reg, 0xF2, 0x8F, val, 0xF3});
}

// Two APUs stand in the same state: the saved blocks of the APU, SPC700 and S-DSP and the port
// schedule compare equal.
inline void expectSameApuState(const ApuBox &a, const ApuBox &b) {
  ASSERT_EQ(memcmp(a.apu->ram, b.apu->ram, kApuSaveBlockSize), 0) << "APU block";
  ASSERT_EQ(memcmp(&a.spc()->a, &b.spc()->a, kSpcSaveBlockSize), 0) << "SPC700 block";
  ASSERT_EQ(memcmp(a.dsp()->regs, b.dsp()->regs, kDspSaveBlockSize), 0) << "S-DSP block";
  ApuPortSchedule sa, sb;
  apu_port_sched_save(a.apu, &sa);
  apu_port_sched_save(b.apu, &sb);
  ASSERT_EQ(memcmp(&sa, &sb, sizeof(sa)), 0) << "port schedule";
}

// Two APUs stand in the same state down to the fields no save holds: besides the save blocks and the
// port schedule, the timers' lag, the S-DSP's switches and caches and the SPC700's last cost. A save
// must leave all of them as they were.
inline void expectSameApuRecords(const ApuBox &a, const ApuBox &b) {
  expectSameApuState(a, b);
  if (testing::Test::HasFatalFailure()) return;
  EXPECT_EQ(a.apu->timerLag, b.apu->timerLag) << "timerLag";
  const Dsp *da = a.dsp(), *db = b.dsp();
  EXPECT_EQ(da->outputSuppressed, db->outputSuppressed) << "Dsp::outputSuppressed";
  EXPECT_EQ(da->echoInReady, db->echoInReady) << "Dsp::echoInReady";
  EXPECT_EQ(da->noShortcuts, db->noShortcuts) << "Dsp::noShortcuts";
  EXPECT_EQ(da->pitchWritten, db->pitchWritten) << "Dsp::pitchWritten";
  EXPECT_EQ(da->sounding, db->sounding) << "Dsp::sounding";
  EXPECT_EQ(da->echoInLeft, db->echoInLeft) << "Dsp::echoInLeft";
  EXPECT_EQ(da->echoInRight, db->echoInRight) << "Dsp::echoInRight";
  EXPECT_EQ(a.spc()->cyclesUsed, b.spc()->cyclesUsed) << "Spc::cyclesUsed";
}

// The APU's three save blocks (APU, S-DSP, SPC700) as a state holds them, in that order.
inline std::vector<uint8_t> saveApu(Apu *apu) {
  std::vector<uint8_t> buf(size_t{kApuSaveBlockSize} + size_t{kDspSaveBlockSize} + size_t{kSpcSaveBlockSize});
  MemoryStateStream ms;
  state_stream_memory_init(&ms, buf.data(), buf.size(), true);
  apu_saveload(apu, &ms.base);
  EXPECT_EQ(ms.position, buf.size());
  EXPECT_FALSE(ms.failed);
  return buf;
}

// Loads what saveApu made. The port schedule travels apart from the blocks, as in a state.
inline void loadApu(Apu *apu, const std::vector<uint8_t> &bytes) {
  MemoryStateStream ms;
  state_stream_memory_init(&ms, const_cast<uint8_t *>(bytes.data()), bytes.size(), false);
  apu_saveload(apu, &ms.base);
  EXPECT_EQ(ms.position, bytes.size());
  EXPECT_FALSE(ms.failed);
}

// Where two saves of saveApu's form first differ, by block and offset ("" when they do not).
inline std::string firstApuSaveDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  const size_t dspAt = kApuSaveBlockSize, spcAt = dspAt + kDspSaveBlockSize;
  for (size_t k = 0; k < a.size(); k++) {
    if (a[k] == b[k]) continue;
    const char *block = k < dspAt ? "APU" : k < spcAt ? "S-DSP" : "SPC700";
    const size_t at = k < dspAt ? k : k < spcAt ? k - dspAt : k - spcAt;
    return std::string(block) + " block byte " + std::to_string(at) + ": " + std::to_string(a[k]) + " and " +
           std::to_string(b[k]);
  }
  return "";
}
