// Differential test: seeded random VRAM, CGRAM, OAM and register states in BG modes 0-3 and 7,
// drawn by the line renderer and by the legacy per-pixel renderer from identical copies of the
// record; every row must match.
//
// The two renderers differ by design in a few places, and the states are shaped so that these do
// not arise:
// - offset-per-tile rows (mode 2): the renderers read BG3's entries from different rows and apply
//   them from different columns, and the line renderer's offset-per-tile drawer takes no mosaic;
//   mode 2 states carry no valid entry (BG3 tilemap bits 13-14 clear) and no BG1/BG2 mosaic;
// - the vertical mosaic origin: the line renderer counts blocks from line 0, the legacy renderer
//   from the last MOSAIC write (line 1 after the frame start); MOSAIC is written through its port
//   after the frame-start job, so both count from 0;
// - mode 0 BG4 colour math: the line renderer uses BG2's CGADSUB bit, the legacy renderer BG4's;
//   mode 0 states set both bits alike;
// - direct colour (CGWSEL bit 0) and EXTBG (SETINI bit 6): the legacy renderer only; both clear.
#include <cstring>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "ppu_lines_fixture.h"

using namespace ppulines;

namespace {

void RandomState(Ppu *ppu, std::mt19937 &rng, int mode) {
  auto byte = [&] { return (uint8_t)(rng() & 0xFF); };
  for (auto &w : ppu->vram) w = (uint16_t)rng();
  for (auto &w : ppu->cgram) w = (uint16_t)rng();
  for (auto &w : ppu->oam) w = (uint16_t)rng();
  for (auto &b : ppu->highOam) b = byte();
  PpuRegs &r = ppu->regs;
  uint8_t high = byte() & 0xF0;
  r.bgmode = (uint8_t)(mode | high | (mode == 1 ? (byte() & 8) : 0));
  r.inidisp = (uint8_t)((rng() % 8 == 0 ? 0x80 : 0) | (1 + rng() % 15));
  r.obsel = byte();
  r.oamaddl = byte();
  r.oamaddh = byte() & 0x81;
  for (int n = 0; n < 4; n++) {
    r.bgsc[n] = byte();
    r.hScroll[n] = (uint16_t)(rng() & 0x3FF);
    r.vScroll[n] = (uint16_t)(rng() & 0x3FF);
  }
  r.bg12nba = byte();
  r.bg34nba = byte();
  r.m7sel = byte() & 0xC3;
  for (int k = 0; k < 4; k++)
    r.m7matrix[k] = (int16_t)((int)(rng() % 1024) - 512);
  // Centre and scroll mostly on the plane, now and then anywhere in their 13 bits.
  for (int k = 4; k < 8; k++)
    r.m7matrix[k] = (int16_t)(rng() & (rng() % 4 ? 0x3FF : 0x1FFF));
  if (rng() % 2)
    r.m7sel &= 0x7F;
  r.setini = byte() & ~0x40 & 0x0F;
  r.fixedColour = (uint16_t)(rng() & 0x7FFF);
  r.w12sel = byte();
  r.w34sel = byte();
  r.wobjsel = byte();
  for (auto &w : r.wh) w = byte();
  r.wbglog = byte();
  r.wobjlog = byte() & 0x0F;
  r.tm = (byte() & 0x1F) | 0x11;
  r.ts = byte() & 0x1F;
  r.tmw = byte() & 0x1F;
  r.tsw = byte() & 0x1F;
  r.cgwsel = byte() & ~1;
  if ((r.cgwsel >> 6) == 3 && rng() % 2)
    r.cgwsel &= 0x3F;
  r.cgadsub = byte();
  if (mode == 0)
    r.cgadsub = (uint8_t)((r.cgadsub & ~8) | ((r.cgadsub & 2) << 2));
  if (mode == 2) {
    uint32_t base = (uint32_t)(r.bgsc[2] & 0xFC) << 8;
    for (uint32_t i = 0; i < 4096; i++)
      ppu->vram[(base + i) & 0x7FFF] &= 0x9FFF;
  }
}

void DrawFrame(Ppu *ppu, uint8_t mosaic) {
  ppu_runLine(ppu, 0);
  ppu_write(ppu, 0x06, mosaic);
  for (int l = 1; l <= 224; l++)
    ppu_runLine(ppu, l);
}

TEST(PpuDiff, LineRendererMatchesLegacyOnRandomStates) {
  const int kModes[5] = {0, 1, 2, 3, 7};
  std::vector<uint32_t> a(256 * 224), b(256 * 224);
  for (int mode : kModes) {
    int variedFrames = 0;
    for (uint32_t seed = 1; seed <= 30; seed++) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " seed " << seed);
      std::mt19937 rng(seed * 7919 + (uint32_t)mode);
      Ppu *line = ppu_init();
      Ppu *legacy = ppu_init();
      RandomState(line, rng, mode);
      uint8_t mosaic = (uint8_t)(rng() & 0xFF);
      if (mode == 2)
        mosaic &= 0xFC;
      std::memcpy((void *)legacy, (const void *)line, sizeof(Ppu));
      PpuBeginDrawing(line, a.data(), 256 * 4, kPpuRenderFlagLineRenderer);
      PpuBeginDrawing(legacy, b.data(), 256 * 4, 0);
      DrawFrame(line, mosaic);
      DrawFrame(legacy, mosaic);
      int mismatches = 0;
      for (int l = 1; l <= 224 && mismatches < 3; l++) {
        for (int x = 0; x < 256; x++) {
          size_t i = (size_t)(l - 1) * 256 + x;
          if (a[i] != b[i]) {
            ADD_FAILURE() << "line " << l << " x " << x << ": line renderer " << std::hex << a[i]
                          << ", legacy " << b[i];
            mismatches++;
            break;
          }
        }
      }
      // A comparison of two blank pictures would prove nothing: states that are not in forced
      // blank must show a varied picture.
      if (!(line->regs.inidisp & 0x80)) {
        std::set<uint32_t> colours(a.begin(), a.end());
        variedFrames += colours.size() > 16;
      }
      ppu_free(line);
      ppu_free(legacy);
    }
    EXPECT_GE(variedFrames, 15) << "mode " << mode << ": " << variedFrames;
  }
}

}  // namespace
