// tests/machine/machine_fixture.h: one machine built the way start-up builds it, reset hard, with
// the globals the bus reads pointed at it.
#pragma once
#include <gtest/gtest.h>

#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/dma.h"
#include "machine/snes.h"
#include "ppu/ppu.h"

struct MachineFixture : ::testing::Test {
  Snes *snes = nullptr;
  void SetUp() override {
    snes = snes_init(g_ram);
    ASSERT_NE(snes, nullptr);
    g_snes = snes;
    g_ppu = snes->ppu;
    snes_reset(snes, 1);
    snes->hdmaBeamOff = 1;
    snes_set_master_clock_charge_hook(nullptr);
    snes_set_raster_irq_beam_enabled(true);
    snes_beam_hold(0);
  }
  void TearDown() override {
    g_snes = nullptr;
    g_ppu = nullptr;
    snes_free(snes);
  }
  void place(int h, int v) {
    snes->hPos = (uint16_t)h;
    snes->vPos = (uint16_t)v;
    snes->inVblank = v > 224;
    snes_beam_changed(snes);
  }
};
