// The PC sampler and the opcode histogram read their switches once, on the first step of the
// process, so they are tested in a program of their own that sets the switches first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/interp816.h"
#include "support/flat_bus.h"

namespace {

TEST(Interp816Profilers, SampleEveryEighthStepAndTimeEverySixtyFourth) {
  setenv("KESTRIX_PHASE_MS", "", 1);  // present, even empty, switches the sampler on
  setenv("KESTRIX_INTERP_OPCODE_HIST", "1", 1);
  FlatBus bus;
  bus.logging = false;
  flat_bus_load(&bus, 0x038000, {0x80, 0xFE});  // BRA to itself
  Interp816 *cpu = interp816_init(&bus, nullptr, nullptr);
  flat_bus_attach(&bus, cpu);
  cpu->K = 0x03;
  cpu->PC = 0x8000;
  for (int k = 0; k < 640; k++) interp816_runOpcode(cpu);

  testing::internal::CaptureStderr();
  interp816_perf_dump();
  std::string phase = testing::internal::GetCapturedStderr();
  EXPECT_EQ(phase, "[phase] top interp PCs (sampled 80):\n  $038000  80 (100.0%)\n");

  testing::internal::CaptureStderr();
  interp816_opcode_hist_dump();
  std::string hist = testing::internal::GetCapturedStderr();
  EXPECT_EQ(hist.rfind("[opcode_hist] samples=10 totalhost_ns=", 0), 0u) << hist;
  EXPECT_NE(hist.find("\n  op=80 cnt=10 tot_ns="), std::string::npos) << hist;
  EXPECT_NE(hist.find("(100.0%)\n"), std::string::npos) << hist;

  // Both dumps clear what they printed.
  testing::internal::CaptureStderr();
  interp816_perf_dump();
  interp816_opcode_hist_dump();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[phase] top interp PCs (sampled 0):\n[opcode_hist] samples=0 totalhost_ns=0\n");
  interp816_free(cpu);
}

}  // namespace
