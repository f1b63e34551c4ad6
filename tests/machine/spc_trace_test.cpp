// The SPC700 instruction trace: switched on by KESTRIX_SPC_TRACE (read once, so set before any
// instruction runs) and printed, oldest first, when the SPC700 halts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/machine/apu_fixture.h"

namespace {

const int s_env = setenv("KESTRIX_SPC_TRACE", "", 1);  // any value, even empty, switches it on

TEST(SpcTrace, DumpedAtHalt) {
  ASSERT_EQ(s_env, 0);
  ApuBox box;
  box.load(0x0300, {0xE8, 0x12, 0x00, 0xFF});  // MOV A,#$12 ; NOP ; STOP
  testing::internal::CaptureStderr();
  for (int k = 0; k < 3; k++) box.step();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[spc] HALT at pc=0303 opcode=ff (STOP) after 3 traced insns\n"
            "[spc] 0300: e8\n"
            "[spc] 0302: 00\n"
            "[spc] 0303: ff\n");
  // The dump empties the trace: the next halt lists only what ran since.
  box.load(0x0400, {0xEF});
  testing::internal::CaptureStderr();
  box.step();
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[spc] HALT at pc=0400 opcode=ef (SLEEP) after 1 traced insns\n[spc] 0400: ef\n");
  // A halted SPC700 traces nothing more.
  testing::internal::CaptureStderr();
  box.step();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
