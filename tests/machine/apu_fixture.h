// tests/machine/apu_fixture.h: a freshly reset APU with helpers to place SPC700 code in audio RAM.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/spc.h"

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
