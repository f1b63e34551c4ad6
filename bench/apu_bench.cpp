// One emulated second of the sound unit: the SPC700 running a driver-like loop while the S-DSP
// plays eight looping BRR voices with echo and FIR on, two voices without echo, or nothing (the
// echo unit still writing its buffer back).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "machine/apu.h"
#include "machine/dsp.h"
#include "machine/spc.h"
#include "support/upper_hooks.h"

// The program fills the hook records at start-up, before the machine runs; so does this benchmark.
[[maybe_unused]] static const bool kUpperHooksInstalled = (install_machine_hooks_for_tests(), install_runtime_hooks_for_tests(), true);

namespace {

// 32,040 S-DSP samples of 32 APU cycles each.
const int32_t kCyclesPerSecond = 32040 * 32;

void dspWrite(std::vector<uint8_t> &code, uint8_t reg, uint8_t val) {
  code.insert(code.end(), {0x8F, reg, 0xF2, 0x8F, val, 0xF3});
}

// The driver's set-up keys on the voices of `keyed` (their registers written, the others left as
// reset leaves them) and, with `echo`, turns the echo unit on for all eight with a 64 ms buffer;
// without it FLG turns echo writes off and the echo registers keep their reset values.
Apu *makeApu(uint8_t keyed, bool echo) {
  Apu *apu = apu_init();
  apu_reset(apu);
  // The IPL ROM runs first, as before any upload: its samples, under FLG's soft reset from
  // reset, leave every voice released.
  apu_runCycles(apu, 32 * 64);
  apu->iplRomEnabled = 0;
  uint8_t *ram = apu->ram;
  // Eight sources at $1000 + 0x100 v, four BRR blocks each, looping to the second block.
  uint32_t seed = 12345;
  for (int v = 0; v < 8; v++) {
    uint16_t start = static_cast<uint16_t>(0x1000 + 0x100 * v);
    ram[0x0800 + 4 * v] = static_cast<uint8_t>(start);
    ram[0x0801 + 4 * v] = static_cast<uint8_t>(start >> 8);
    ram[0x0802 + 4 * v] = static_cast<uint8_t>(start + 9);
    ram[0x0803 + 4 * v] = static_cast<uint8_t>((start + 9) >> 8);
    for (int b = 0; b < 4; b++) {
      uint8_t header = static_cast<uint8_t>(0xB0 | (b % 4) << 2 | (b == 3 ? 3 : 0));
      ram[start + 9 * b] = header;
      for (int k = 1; k < 9; k++) {
        seed = seed * 1103515245u + 12345u;
        ram[start + 9 * b + k] = static_cast<uint8_t>(seed >> 16);
      }
    }
  }
  std::vector<uint8_t> code;
  dspWrite(code, 0x6C, echo ? 0x00 : 0x20);  // live; echo writes on or off
  dspWrite(code, 0x5D, 0x08);
  dspWrite(code, 0x0C, 0x50);
  dspWrite(code, 0x1C, 0x50);
  if (echo) {
    dspWrite(code, 0x2C, 0x30);
    dspWrite(code, 0x3C, 0x30);
    dspWrite(code, 0x0D, 0x40);
    dspWrite(code, 0x6D, 0x80);  // echo buffer at $8000
    dspWrite(code, 0x7D, 0x04);  // 64 ms
  }
  const uint8_t fir[8] = {0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (int v = 0; v < 8; v++) {
    uint8_t b = static_cast<uint8_t>(v << 4);
    if (keyed >> v & 1) {
      dspWrite(code, b | 0x0, 0x30);
      dspWrite(code, b | 0x1, 0x30);
      dspWrite(code, b | 0x2, static_cast<uint8_t>(0x40 * v));
      dspWrite(code, b | 0x3, static_cast<uint8_t>(0x08 + v));
      dspWrite(code, b | 0x4, static_cast<uint8_t>(v));
      dspWrite(code, b | 0x5, 0xCF);
      dspWrite(code, b | 0x6, 0x2F);
    }
    if (echo) dspWrite(code, b | 0xF, fir[v]);
  }
  dspWrite(code, 0x2D, 0x00);
  if (echo) dspWrite(code, 0x4D, 0xFF);
  if (keyed) dspWrite(code, 0x4C, keyed);
  code.insert(code.end(), {0x8F, 0x10, 0xFA, 0x8F, 0x81, 0xF1});  // timer 0 at 500 Hz
  // loop: wait for the timer, answer the CPU ports, do a little arithmetic, go round.
  const uint16_t loop = static_cast<uint16_t>(0x0200 + code.size());
  code.insert(code.end(), {0xEB, 0xFD,              // MOV Y,$FD
                           0xF0, 0xFC,              // BEQ back to it
                           0xE4, 0xF4,              // MOV A,$F4
                           0xC4, 0xF4,              // MOV $F4,A
                           0x8D, 0x03, 0xCD, 0x07,  // MOV Y,#3 ; MOV X,#7
                           0xCF, 0x9E,              // MUL YA ; DIV YA,X
                           0xAB, 0x20,              // INC $20
                           0x5F, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8)});
  for (size_t i = 0; i < code.size(); i++) ram[0x0200 + i] = code[i];
  apu->spc->pc = 0x0200;
  apu->cyclesLeft = 0;
  apu_runCycles(apu, 32 * 1000);  // past the set-up
  return apu;
}

// One second per iteration; the host drains the ring after each.
void runSeconds(benchmark::State &state, Apu *apu) {
  for (auto _ : state) {
    apu_runCycles(apu, kCyclesPerSecond);
    apu->dsp->ringRead = apu->dsp->ringWrite;
    benchmark::DoNotOptimize(apu->dsp->ring[0]);
  }
  state.SetItemsProcessed(state.iterations());  // items = emulated seconds
  apu_free(apu);
}

bool sounds(const Apu *apu) {
  bool sound = false;
  for (uint32_t k = 0; k < 1000; k++) sound |= apu->dsp->ring[k].left != 0;
  return sound;
}

void BM_Apu_EmulatedSecond(benchmark::State &state) {
  Apu *apu = makeApu(0xFF, true);
  if (!sounds(apu)) state.SkipWithError("the voices are silent");
  runSeconds(state, apu);
}
BENCHMARK(BM_Apu_EmulatedSecond)->Unit(benchmark::kMillisecond);

// Nothing keyed on: the voices stay silent, the echo unit reads and writes its buffer.
void BM_Apu_EmulatedSecondIdle(benchmark::State &state) {
  Apu *apu = makeApu(0x00, true);
  if (sounds(apu)) state.SkipWithError("a voice sounds");
  runSeconds(state, apu);
}
BENCHMARK(BM_Apu_EmulatedSecondIdle)->Unit(benchmark::kMillisecond);

// Voices 0 and 1 keyed on, echo writes off and the echo registers as reset leaves them.
void BM_Apu_EmulatedSecondTwoVoices(benchmark::State &state) {
  Apu *apu = makeApu(0x03, false);
  if (!sounds(apu)) state.SkipWithError("the voices are silent");
  runSeconds(state, apu);
}
BENCHMARK(BM_Apu_EmulatedSecondTwoVoices)->Unit(benchmark::kMillisecond);

}  // namespace
