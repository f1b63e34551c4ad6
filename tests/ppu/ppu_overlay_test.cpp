// Overlay captures and the mode-2 layer capture: the setters' refusals, a BG layer and a sprite
// range routed into their surfaces with and without cutting them out of the picture, the bound
// surface height as the limit of the rows written, and the capture planes of mode 1.
#include <vector>

#include <gtest/gtest.h>

#include "ppu/ppu_overlay.h"
#include "ppu_lines_fixture.h"

using namespace ppulines;

namespace {

TEST(PpuOverlay, SetterRefusals) {
  Fixture f;
  Ppu *ppu = f.ppu;
  std::vector<uint32_t> surface(800 * 240);
  struct Bind { const char *name; int slot; uint32_t pitch, rows; uint8_t want; };
  const Bind binds[] = {
      {"pitch 3204", 0, 3204, 240, 0}, {"pitch 1022", 0, 1022, 240, 0}, {"pitch 1026", 0, 1026, 240, 0},
      {"no rows", 0, 1024, 0, 0},      {"slot 5", 5, 1024, 240, 0},     {"slot -1", -1, 1024, 240, 0},
      {"pitch 3200", 0, 3200, 240, 1}, {"pitch 1024", 4, 1024, 240, 1},
  };
  for (const Bind &b : binds)
    EXPECT_EQ(PpuBindOverlaySurface(ppu, b.slot, surface.data(), b.pitch, b.rows), b.want) << b.name;

  EXPECT_EQ(PpuSetOverlayOamRange(ppu, 0, 8), 0) << "no slot-4 rectangle yet";
  EXPECT_EQ(PpuSetOverlayCapture(ppu, 0, -300, 10, 100, 20, 1), 1);
  const PpuOverlayCapture &c = ppu->overlayCapture[0];
  EXPECT_EQ(c.x0, -272);
  EXPECT_EQ(c.x1, -200);
  EXPECT_EQ(c.y0, 10);
  EXPECT_EQ(c.y1, 30);
  EXPECT_EQ(c.cutOut, 1);
  EXPECT_EQ(PpuSetOverlayCapture(ppu, 0, 0, 0, 0, 10, 0), 0) << "width 0";
  EXPECT_EQ(PpuSetOverlayCapture(ppu, 5, 0, 0, 10, 10, 0), 0) << "slot 5";
  EXPECT_EQ(PpuSetOverlayCapture(ppu, 1, 0, 240, 10, 10, 0), 0) << "below line 240";
  EXPECT_EQ(PpuSetOverlayCapture(ppu, 1, 600, 0, 10, 10, 0), 0) << "right of the widest row";
  EXPECT_EQ(c.x0, -272) << "a refusal changes nothing";

  EXPECT_EQ(PpuSetOverlayCapture(ppu, 4, 0, 0, 256, 224, 0), 1);
  EXPECT_EQ(ppu->overlayCapture[4].oamCount, 128);
  EXPECT_EQ(PpuSetOverlayOamRange(ppu, 120, 10), 0);
  EXPECT_EQ(PpuSetOverlayOamRange(ppu, 128, 1), 0);
  EXPECT_EQ(PpuSetOverlayOamRange(ppu, 10, 0), 0);
  EXPECT_EQ(PpuSetOverlayOamRange(ppu, 120, 8), 1);
  EXPECT_EQ(ppu->overlayCapture[4].oamFirst, 120);

  // Unbinding clears the slot's rectangle; clearing captures keeps the bindings.
  EXPECT_EQ(PpuBindOverlaySurface(ppu, 0, nullptr, 0, 0), 1);
  EXPECT_EQ(ppu->overlayCapture[0].x1, 0);
  PpuClearOverlayCaptures(ppu);
  EXPECT_EQ(ppu->overlayCapture[4].x1, 0);
  EXPECT_NE(ppu->overlaySurface[4], nullptr);
  PpuClearOverlayBindings(ppu);
  EXPECT_EQ(ppu->overlaySurface[4], nullptr);
  EXPECT_EQ(ppu->overlayPitch[4], 0u);

  PpuSetMode2LayerCapture(ppu, 2);
  EXPECT_EQ(PpuGetMode2LayerCapture(ppu), nullptr);
  PpuSetMode2LayerCapture(ppu, 1);
  EXPECT_EQ(PpuGetMode2LayerCapture(ppu), &ppu->layerCapturePixels[0][0]);
  EXPECT_EQ(PpuGetMode2Bg1Palette(ppu), &ppu->layerCapturePalette[0][0]);
}

// Mode 1: BG1 (palette 1, value 3) in front of BG2 (palette 2, value 5), both solid.
void TwoLayers(Fixture &f) {
  f.HideSprites();
  PpuRegs &r = f.ppu->regs;
  r.bgmode = 1;
  r.bgsc[0] = 0x00;
  r.bgsc[1] = 0x04;
  r.bg12nba = 0x32;
  r.tm = 0x03;
  f.PaintSolid(0x2000, 1, 4, 3);
  f.PaintSolid(0x3000, 1, 4, 5);
  for (int i = 0; i < 1024; i++) {
    f.ppu->vram[i] = 1 | 1 << 10;
    f.ppu->vram[0x400 + i] = 1 | 2 << 10;
  }
}

constexpr int kBg1 = 16 + 3, kBg2 = 32 + 5;

uint32_t Argb(const Fixture &f, int index) { return 0xFF000000u | Rgb(f.ppu->cgram[index]); }

TEST(PpuOverlay, BackgroundLayerRoutedToItsSurface) {
  for (int cut : {0, 1}) {
    SCOPED_TRACE(cut ? "cut out" : "kept in the picture");
    Fixture f;
    TwoLayers(f);
    // Eight rows more than the rectangle needs, as a guard.
    std::vector<uint32_t> surface(256 * 40, 0x11111111);
    ASSERT_EQ(PpuBindOverlaySurface(f.ppu, 0, surface.data(), 1024, 32), 1);
    ASSERT_EQ(PpuSetOverlayCapture(f.ppu, 0, 64, 10, 64, 10, (uint32_t)cut), 1);
    f.Frame(30);
    // Screen rows 10-19 are lines 11-20.
    for (int line : {10, 11, 20, 21}) {
      const bool rows = line >= 11 && line <= 20;
      for (int x : {63, 64, 127, 128}) {
        const bool inside = rows && x >= 64 && x < 128;
        EXPECT_EQ(f.Index(x, line), inside && cut ? kBg2 : kBg1) << "line " << line << " x " << x;
        EXPECT_EQ(surface[(size_t)(line - 1) * 256 + x], inside ? Argb(f, kBg1) : 0x11111111u)
            << "surface line " << line << " x " << x;
      }
    }
  }
}

// A transparent BG1 column inside the rectangle is written as 0 to the surface.
TEST(PpuOverlay, TransparentColumnsAreZeroInTheSurface) {
  Fixture f;
  TwoLayers(f);
  for (int i = 0; i < 1024; i += 2)
    f.ppu->vram[i] = 0;  // tile 0 is empty: every other 8-column tile of BG1 is transparent
  std::vector<uint32_t> surface(256 * 32, 0x11111111);
  PpuBindOverlaySurface(f.ppu, 0, surface.data(), 1024, 32);
  PpuSetOverlayCapture(f.ppu, 0, 0, 0, 32, 2, 0);
  f.Frame(3);
  EXPECT_EQ(surface[3], 0u);
  EXPECT_EQ(surface[11], Argb(f, kBg1));
  EXPECT_EQ(f.Index(3, 1), kBg2);
}

// The surface is written only within the rows it was bound with, whatever the rectangle says.
TEST(PpuOverlay, BoundHeightLimitsTheRowsWritten) {
  Fixture f;
  TwoLayers(f);
  std::vector<uint32_t> surface(256 * 20, 0x11111111);
  ASSERT_EQ(PpuBindOverlaySurface(f.ppu, 1, surface.data(), 1024, 5), 1);
  ASSERT_EQ(PpuSetOverlayCapture(f.ppu, 1, 0, 0, 256, 224, 0), 1);
  f.ppu->regs.tm = 0x02;
  f.Frame();
  EXPECT_EQ(surface[4 * 256 + 7], Argb(f, kBg2));
  for (size_t i = 5 * 256; i < surface.size(); i++)
    ASSERT_EQ(surface[i], 0x11111111u) << "word " << i;
}

// A wide surface centres the picture: column x goes to x + (W - 256) / 2.
TEST(PpuOverlay, WideSurfaceCentresThePicture) {
  Fixture f;
  TwoLayers(f);
  std::vector<uint32_t> surface(400 * 4, 0x11111111);
  ASSERT_EQ(PpuBindOverlaySurface(f.ppu, 0, surface.data(), 1600, 4), 1);
  ASSERT_EQ(PpuSetOverlayCapture(f.ppu, 0, -100, 0, 500, 1, 0), 1);
  f.Frame(2);
  EXPECT_EQ(surface[72], Argb(f, kBg1)) << "picture column 0";
  EXPECT_EQ(surface[71], 0u) << "column -1: no layer pixel there on a 256-wide line";
  EXPECT_EQ(surface[72 + 255], Argb(f, kBg1));
  EXPECT_EQ(surface[400 + 72], 0x11111111u) << "row 1 is outside the rectangle";
}

TEST(PpuOverlay, SpriteRangeRoutedToTheSpriteSurface) {
  for (int cut : {0, 1}) {
    SCOPED_TRACE(cut ? "cut out" : "kept in the picture");
    Fixture f;
    TwoLayers(f);
    f.ppu->regs.tm = 0x11;
    f.ppu->regs.obsel = 3;
    f.PaintSolid(0x6000, 0, 4, 6);
    f.SetSprite(3, 100, 20, (uint16_t)(5 << 9 | 3 << 12));  // in range
    f.SetSprite(10, 140, 20, (uint16_t)(5 << 9 | 3 << 12));  // outside the range
    std::vector<uint32_t> surface(256 * 224, 0);
    ASSERT_EQ(PpuBindOverlaySurface(f.ppu, 4, surface.data(), 1024, 224), 1);
    ASSERT_EQ(PpuSetOverlayCapture(f.ppu, 4, 0, 0, 256, 224, (uint32_t)cut), 1);
    ASSERT_EQ(PpuSetOverlayOamRange(f.ppu, 2, 4), 1);
    f.Frame(30);
    const int sprite = 128 + 5 * 16 + 6;
    EXPECT_EQ(surface[20 * 256 + 100], Argb(f, sprite));
    EXPECT_EQ(surface[20 * 256 + 140], 0u);
    EXPECT_EQ(f.Index(100, 21), cut ? kBg1 : sprite);
    EXPECT_EQ(f.Index(140, 21), sprite);
  }
}

// Mode 1 layer capture: BG2's pixels (palette x 16 + value) and BG1's palette planes.
TEST(PpuOverlay, Mode1LayerCapturePlanes) {
  Fixture f;
  TwoLayers(f);
  for (int i = 0; i < 1024; i += 2)
    f.ppu->vram[0x400 + i] = 2 << 10;  // even tiles of BG2 are tile 0: transparent
  PpuSetMode2LayerCapture(f.ppu, 1);
  f.Frame(5);
  const uint8_t *pix = PpuGetMode2LayerCapture(f.ppu);
  const uint8_t *pal = PpuGetMode2Bg1Palette(f.ppu);
  ASSERT_NE(pix, nullptr);
  EXPECT_EQ(pix[2 * 256 + 3], 0) << "transparent BG2 tile";
  EXPECT_EQ(pix[2 * 256 + 11], 2 * 16 + 5);
  EXPECT_EQ(pal[2 * 256 + 3], 1 * 16);
  EXPECT_EQ(pal[4 * 256 + 255], 1 * 16);
  // BG1 off the main screen: its palette row stays cleared.
  f.ppu->regs.tm = 0x02;
  f.Frame(5);
  EXPECT_EQ(pal[2 * 256 + 3], 0);
  EXPECT_EQ(pix[2 * 256 + 11], 2 * 16 + 5);
}

}  // namespace
