// KESTRIX_LAYER_MASK is read at the first PpuBeginDrawing of the process (this program's own), with
// the C base prefixes, keeping the low 8 bits; later changes are not seen.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ppu/ppu.h"

TEST(PpuLayerMask, ReadOnceAtTheFirstBinding) {
  EXPECT_EQ(g_snes_ppu_dbg_layer_mask, 0xFF);
  setenv("KESTRIX_LAYER_MASK", "0x1F3", 1);
  Ppu *ppu = ppu_init();
  ASSERT_TRUE(ppu);
  uint32_t row[256];
  PpuBeginDrawing(ppu, row, sizeof(row), 1);
  EXPECT_EQ(g_snes_ppu_dbg_layer_mask, 0xF3);
  EXPECT_EQ(ppu->outputPixels, (uint8_t *)row);
  EXPECT_EQ(ppu->outputPitch, sizeof(row));
  EXPECT_EQ(ppu->renderFlags, 1u);
  setenv("KESTRIX_LAYER_MASK", "017", 1);  // octal 15, but too late
  PpuBeginDrawing(ppu, row, sizeof(row), 0);
  EXPECT_EQ(g_snes_ppu_dbg_layer_mask, 0xF3);
  unsetenv("KESTRIX_LAYER_MASK");
  ppu_free(ppu);
}
