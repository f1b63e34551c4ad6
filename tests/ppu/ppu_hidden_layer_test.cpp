// A BG layer the screen does not show leaves the line as a shown layer of transparent tiles does:
// the side-column policies still merge their (empty) drawing, and without a policy the row stays
// as it was. Checked on a table of screens, depths, layers and policies, row against row.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "ppu/ppu_bg.h"
#include "ppu/ppu_widescreen.h"
#include "ppu_lines_fixture.h"

using namespace ppulines;

namespace {

enum Hide { kByScreenBit, kByDebugMask };

struct HiddenCase {
  const char *name;
  int bits, layer, screen;
  Hide hide;
  std::function<void(Ppu *)> setup;
  bool policyMerges;  // a policy applies, so the empty drawing is merged into the row
};

constexpr int kLine = 40;

const HiddenCase kCases[] = {
    {"BG1 4bpp main, no policy", 4, 0, 0, kByScreenBit, [](Ppu *) {}, false},
    {"BG2 4bpp sub, no policy", 4, 1, 1, kByScreenBit, [](Ppu *) {}, false},
    {"BG3 2bpp main, hidden by the layer mask", 2, 2, 0, kByDebugMask, [](Ppu *) {}, false},
    {"BG4 2bpp sub, mosaic", 2, 3, 1, kByScreenBit, [](Ppu *p) { p->regs.mosaic = 0x38; }, false},
    {"BG1 4bpp, 16 x 16 tiles", 4, 0, 0, kByScreenBit, [](Ppu *p) { p->regs.bgmode |= 0x10; },
     false},
    {"BG1 stretch band over the line", 4, 0, 0, kByScreenBit,
     [](Ppu *p) { p->stretchBandY0[0] = kLine - 5, p->stretchBandY1[0] = kLine + 5; }, true},
    {"BG1 stretch band below the line", 4, 0, 0, kByScreenBit,
     [](Ppu *p) { p->stretchBandY0[0] = kLine + 1, p->stretchBandY1[0] = kLine + 5; }, false},
    {"BG2 repeat band, sub screen", 4, 1, 1, kByScreenBit,
     [](Ppu *p) { p->repeatBandY0[1] = 0, p->repeatBandY1[1] = 200; }, true},
    {"BG3 mirror mask", 2, 2, 0, kByScreenBit, [](Ppu *p) { p->layerMirrorMask = 4; }, true},
    {"BG4 repeat mask, hidden by the layer mask", 2, 3, 0, kByDebugMask,
     [](Ppu *p) { p->layerRepeatMask = 8; }, true},
    {"BG1 world mirror region", 4, 0, 0, kByScreenBit,
     [](Ppu *p) {
       p->worldMirrorY0[1][0] = 0, p->worldMirrorY1[1][0] = 100;
       p->worldMirrorX0[1][0] = 30, p->worldMirrorX1[1][0] = 90;
     },
     true},
    {"BG2 world mirror region below the line", 4, 1, 0, kByScreenBit,
     [](Ppu *p) {
       p->worldMirrorY0[0][1] = kLine + 1, p->worldMirrorY1[0][1] = 100;
       p->worldMirrorX0[0][1] = 30, p->worldMirrorX1[0][1] = 90;
     },
     false},
};

// The row a layer's drawer leaves, from a row whose keys lie above and below the backdrop's.
std::vector<uint16_t> DrawnRow(const HiddenCase &c, bool hidden) {
  Fixture f;
  Ppu *ppu = f.ppu;
  PpuSetExtraSpace(ppu, 24);
  PpuSetExtraSideSpace(ppu, 16, 24, 0);
  PpuRegs &r = ppu->regs;
  r.bgmode = c.bits == 2 ? 0 : 1;
  for (int n = 0; n < 4; n++)
    r.bgsc[n] = (uint8_t)(n * 4);
  r.bg12nba = 0x22;
  r.bg34nba = 0x22;
  // Every map word names tile 1 with priority and a palette; the characters are all zero.
  for (int i = 0; i < 0x1000; i++)
    ppu->vram[i] = 0x2401;
  r.tm = r.ts = 0x1F;
  c.setup(ppu);
  const uint8_t savedMask = g_snes_ppu_dbg_layer_mask;
  if (hidden) {
    if (c.hide == kByScreenBit)
      (c.screen ? r.ts : r.tm) &= (uint8_t)~(1 << c.layer);
    else
      g_snes_ppu_dbg_layer_mask = (uint8_t)(savedMask & ~(1 << c.layer));
  }
  std::vector<uint16_t> row(kPpuLineWidth);
  for (size_t i = 0; i < row.size(); i++)
    row[i] = (uint16_t)((i * 0x0137) & 0x0FFF);
  const int mosaic = r.mosaic >= 16 && ((r.mosaic >> c.layer) & 1);
  if (c.bits == 2)
    PpuDrawBackground_2bpp_policy(ppu, row.data(), kLine, c.screen, c.layer, 0x3200, 0x1200, mosaic);
  else
    PpuDrawBackground_4bpp_policy(ppu, row.data(), kLine, c.screen, c.layer, 0xC000, 0x8000, mosaic);
  g_snes_ppu_dbg_layer_mask = savedMask;
  return row;
}

TEST(PpuHiddenLayer, LeavesTheRowAsTransparentTilesDo) {
  std::vector<uint16_t> start(kPpuLineWidth);
  for (size_t i = 0; i < start.size(); i++)
    start[i] = (uint16_t)((i * 0x0137) & 0x0FFF);
  for (const HiddenCase &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint16_t> shown = DrawnRow(c, false), hidden = DrawnRow(c, true);
    EXPECT_EQ(hidden, shown);
    // A policy's merge lifts the columns below the backdrop key to it; without one the transparent
    // layer changes nothing. Either way the comparison above sees a merge that went missing.
    EXPECT_EQ(shown != start, c.policyMerges);
  }
}

}  // namespace
