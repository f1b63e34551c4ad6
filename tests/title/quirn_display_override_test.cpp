// KESTRIX_WS_EXTRA is read once per process, so its test runs in a program of its own: the forced
// side width applies to terrain scenes in "Fit Device" with the preview on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "ppu/ppu.h"
#include "ppu/ppu_widescreen.h"
#include "title/quirn_display.h"

namespace {

TEST(QuirnDisplayOverride, ForcedWidthForTerrainScenes) {
  setenv("KESTRIX_WS_EXTRA", "100", 1);
  setenv("QUIRN_TERRAIN_PREVIEW", "1", 1);
  ASSERT_EQ(PpuWsExtraOverride(), 100);
  Ppu *ppu = ppu_init();
  Ppu *savedPpu = g_ppu;
  Snes *savedSnes = g_snes;
  std::vector<uint8_t> rom(0x280000, 0);
  Cart cart = {};
  cart.rom = rom.data();
  cart.romSize = 0x280000;
  Snes snes = {};
  snes.cart = &cart;
  g_ppu = ppu;
  g_snes = &snes;
  memset(g_ram, 0, sizeof(g_ram));
  g_ram[0x1FF00] = 8;
  g_ram[0x0100] = 0xC0;
  g_ram[0x070A] = 1;
  ppu->regs.bgsc[0] = 3;
  ppu->regs.bgmode = 1;
  ppu->regs.inidisp = 0x0F;
  quirn_display_forget_environment();
  quirn_display_configure(1, 0);
  int32_t w = 0, h = 0;
  quirn_display_prepare(1024, 768, &w, &h);  // a 4:3 window alone would give no side columns
  EXPECT_EQ(w, 456);
  quirn_display_configure(0, 1);
  quirn_display_prepare(1024, 768, &w, &h);
  EXPECT_EQ(w, 682) << "32:9 ignores the override";
  g_ppu = savedPpu;
  g_snes = savedSnes;
  ppu_free(ppu);
}

}  // namespace
