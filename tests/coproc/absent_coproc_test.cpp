// A board without a coprocessor: every coprocessor operation takes the null record and answers as
// an absent chip would (open bus passes through, no pointers, no interrupts, nothing mapped).
#include <gtest/gtest.h>

#include "coproc/cx4.h"
#include "coproc/dsp1.h"
#include "coproc/sa1.h"
#include "coproc/sdd1.h"
#include "coproc/superfx.h"
#include "machine/state_stream.h"

TEST(AbsentCoprocessor, NullRecordAnswers) {
  // Open-bus values given by the caller come back unchanged.
  for (uint8_t openBus : {0x00, 0x5C, 0xFF}) {
    SCOPED_TRACE(openBus);
    EXPECT_EQ(sa1_cpu_read(nullptr, 0x00, 0x2300, openBus), openBus);
    EXPECT_EQ(superfx_cpu_read_ram(nullptr, 0x10, openBus), openBus);
    // Without a GSU record the Super FX board's ROM reads give 0, whatever the open bus.
    EXPECT_EQ(superfx_cpu_read_rom(nullptr, 0x10, openBus), 0);
  }
  EXPECT_EQ(sa1_cpu_memory_ptr(nullptr, 0x00, 0x3000), nullptr);
  EXPECT_EQ(sa1_cpu_irq_pending(nullptr), 0);
  EXPECT_EQ(cx4_ram_ptr(nullptr, 0x6000), nullptr);
  EXPECT_EQ(cx4_read(nullptr, 0x6000), 0);
  EXPECT_EQ(cx4_owns_bus(nullptr), 0);
  EXPECT_EQ(cx4_irq_pending(nullptr), 0);
  EXPECT_EQ(superfx_irq_line(nullptr), 0);
  EXPECT_EQ(dsp1_load_firmware(nullptr, nullptr), 0);
  EXPECT_EQ(sdd1_read(nullptr, 0x4800), 0);
  uint8_t byte = 0x77;
  EXPECT_FALSE(sdd1_cpu_read(nullptr, 0xC00000, &byte));
  EXPECT_EQ(byte, 0x77) << "no byte is stored when no stream answers";
  EXPECT_EQ(sdd1_mmc_offset(nullptr, 0xC00000), -1);
  EXPECT_EQ(sdd1_lorom_window_offset(nullptr, 0x00, 0x8000), -1);
  EXPECT_FALSE(sdd1_dma_active(nullptr, 0));

  // Saving an absent chip writes nothing into the snapshot.
  MemoryStateStream ms;
  uint8_t buffer[16] = {0};
  state_stream_memory_init(&ms, buffer, sizeof buffer, true);
  superfx_saveload(nullptr, &ms.base);
  cx4_saveload(nullptr, &ms.base);
  cx4_saveload_clock(nullptr, &ms.base);
  dsp1_saveload(nullptr, &ms.base);
  sa1_saveload(nullptr, &ms.base);
  sdd1_saveload(nullptr, &ms.base);
  EXPECT_EQ(ms.position, 0u);
}
