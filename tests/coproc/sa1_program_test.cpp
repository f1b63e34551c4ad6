// A program for both processors of an SA-1 board, run on the whole machine: they meet through a
// flag in I-RAM, and the SA-1's arithmetic unit answers the S-CPU.
#include <gtest/gtest.h>

#include <string>

#include "coproc/sa1.h"
#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "runtime/interp816.h"
#include "support/headless.h"

TEST(Sa1Program, BothProcessorsMeetInIram) {
  std::string error;
  ASSERT_TRUE(headless_load_file(SA1_PROGRAM_ROM, &error)) << error;
  ASSERT_NE(g_snes, nullptr);
  ASSERT_EQ(g_snes->cart->type, kCartSa1);
  Sa1 *sa1 = g_snes->cart->sa1;
  ASSERT_NE(sa1, nullptr);
  HeadlessOptions o;
  o.frames = 3;
  o.drawEveryFrame = false;
  o.collectAudio = false;
  headless_run(o);
  EXPECT_EQ(g_ram[0x20], 0xA5 ^ 0xFF) << "the SA-1's answer reached the S-CPU";
  EXPECT_EQ(g_ram[0x21], (0xA5 * 3) & 0xFF) << "the product of the SA-1's arithmetic unit";
  // Both keep counting after they met.
  uint32_t sCpuCount = g_ram[0x22] | g_ram[0x23] << 8;
  uint32_t sa1Count = sa1->iram[0x10] | sa1->iram[0x11] << 8;
  EXPECT_GT(sCpuCount, 100u);
  EXPECT_GT(sa1Count, 100u);
  o.frames = 1;
  headless_run(o);
  EXPECT_NE(sa1->iram[0x10] | sa1->iram[0x11] << 8, sa1Count) << "the SA-1 runs in later frames too";
}

// The S-CPU raises the SA-1's NMI and IRQ three times each; the SA-1's handlers count them in I-RAM.
// The NMI is taken once per request (not again before its handler's first instruction, with its
// flag still set), and the IRQ drops when the handler clears it through $220B, so no further IRQ is
// taken through the ROM's vector after RTI.
TEST(Sa1Program, InterruptsIntoTheSa1AreTakenOncePerRequest) {
  std::string error;
  ASSERT_TRUE(headless_load_file(SA1_INTERRUPTS_ROM, &error)) << error;
  ASSERT_EQ(g_snes->cart->type, kCartSa1);
  Sa1 *sa1 = g_snes->cart->sa1;
  ASSERT_NE(sa1, nullptr);
  HeadlessOptions o;
  o.frames = 3;
  o.drawEveryFrame = false;
  o.collectAudio = false;
  headless_run(o);
  EXPECT_EQ(sa1->iram[0x10], 3) << "NMIs taken through $2205/$2206";
  EXPECT_EQ(sa1->iram[0x11], 3) << "IRQs taken through $2207/$2208";
  EXPECT_EQ(sa1->iram[0x12], 0) << "IRQs taken through the ROM's vector";
  EXPECT_EQ(g_ram[0x20], 1) << "the S-CPU saw every round answered";
  EXPECT_EQ(sa1->cpu->S, 0x07FF) << "every handler returned: the stack is where the SA-1 put it";
  uint32_t count = sa1->iram[0x20] | sa1->iram[0x21] << 8;
  o.frames = 1;
  headless_run(o);
  EXPECT_NE(sa1->iram[0x20] | sa1->iram[0x21] << 8, count) << "the SA-1's main loop runs on after the interrupts";
}
