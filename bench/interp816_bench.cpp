// Interpreter throughput on the flat bus: a loop mixing 8- and 16-bit loads, stores, arithmetic,
// compares and branches, run for a fixed number of steps per iteration.
#include <benchmark/benchmark.h>

#include "runtime/interp816.h"
// Benchmarks link the folder libraries but not the test support library, so the flat bus is
// compiled in here.
#include "support/flat_bus.cpp"

static const std::vector<uint8_t> kMixedLoop = {
    0x18,              // 8000 CLC
    0xFB,              // 8001 XCE
    0xC2, 0x30,        // 8002 REP #$30
    0xA2, 0x00, 0x00,  // 8004 LDX #0
    0xBD, 0x00, 0x10,  // 8007 loop: LDA $1000,X   (16-bit)
    0x18,              // 800A CLC
    0x69, 0x34, 0x12,  // 800B ADC #$1234
    0x9D, 0x00, 0x20,  // 800E STA $2000,X
    0xE2, 0x20,        // 8011 SEP #$20         (8-bit A)
    0xA5, 0x10,        // 8013 LDA $10
    0x49, 0xFF,        // 8015 EOR #$FF
    0x85, 0x11,        // 8017 STA $11
    0xC9, 0x80,        // 8019 CMP #$80
    0x90, 0x02,        // 801B BCC +2
    0xE6, 0x12,        // 801D INC $12
    0xC2, 0x20,        // 801F REP #$20
    0xE8,              // 8021 INX
    0xE8,              // 8022 INX
    0xE0, 0x00, 0x01,  // 8023 CPX #$0100
    0xD0, 0xDF,        // 8026 BNE loop
    0x80, 0xD6,        // 8028 BRA $8000
};

static void BM_Interp816_MixedProgram(benchmark::State &state) {
  static FlatBus bus;
  bus.logging = false;
  bus.wordCallbacks = state.range(0) != 0;
  flat_bus_load(&bus, 0x8000, kMixedLoop);
  flat_bus_set_word(&bus, 0xFFFC, 0x8000);
  Interp816 *cpu = interp816_init(&bus, nullptr, nullptr);
  flat_bus_attach(&bus, cpu);
  interp816_reset(cpu);
  constexpr int kInstructionsPerIteration = 10000;
  for (auto _ : state) {
    for (int k = 0; k < kInstructionsPerIteration; k++) interp816_runOpcode(cpu);
  }
  benchmark::DoNotOptimize(cpu->A);
  state.SetItemsProcessed(state.iterations() * kInstructionsPerIteration);
  interp816_free(cpu);
}
BENCHMARK(BM_Interp816_MixedProgram)->Arg(0)->Arg(1);
