// The compositor, checked on both renderers where they agree: the front-to-back order of layers in
// each BG mode (one case per adjacent pair), colour math (add, subtract, half, fixed colour), the
// clip-to-black and no-math regions of the colour window, brightness and forced blank.
#include <vector>

#include <gtest/gtest.h>

#include "ppu_lines_fixture.h"

using namespace ppulines;

namespace {

constexpr int kSprite = 4;

// Layout: maps at 0x0000 + 0x400 n, characters at 0x2000 + 0x1000 n; sprites at 0x6000.
void Layout(Fixture &f) {
  PpuRegs &r = f.ppu->regs;
  for (int n = 0; n < 4; n++)
    r.bgsc[n] = (uint8_t)(n * 4);
  r.bg12nba = 0x32;
  r.bg34nba = 0x54;
  r.obsel = 3;
  f.HideSprites();
}

// The palette each BG layer uses in the order tests, so that every layer has its own colour;
// sprites use palette 5.
int LayerPalette(int layer) { return layer + 1; }

// Makes layer (BG 0-3 or sprites) opaque over the whole line with the given priority, in `mode`.
// Returns the CGRAM index the layer shows, from the console's colour rules.
int MakeOpaque(Fixture &f, int mode, int layer, int prio) {
  PpuRegs &r = f.ppu->regs;
  if (layer == kSprite) {
    f.PaintSolid(0x6000, 0, 4, 1);
    for (int i = 0; i < 32; i++)
      f.SetSprite(i, i * 8, 0, (uint16_t)(5 << 9 | prio << 12));
    return 128 + 5 * 16 + 1;
  }
  if (mode == 7) {
    for (int i = 0; i < 0x4000; i++)
      f.ppu->vram[i] = 0x0100 * (i < 64 ? 0x21 : 0);
    r.m7matrix[kM7A] = r.m7matrix[kM7D] = 0x100;
    return 0x21;
  }
  const int pal = LayerPalette(layer);
  static const int kDepth[7][4] = {{2, 2, 2, 2}, {4, 4, 2, 0}, {4, 4, 0, 0}, {8, 4, 0, 0},
                                   {8, 2, 0, 0}, {4, 2, 0, 0}, {4, 0, 0, 0}};
  const int depth = kDepth[mode][layer];
  const uint32_t chr = 0x2000 + 0x1000 * (uint32_t)layer;
  for (int t = 0; t < 2; t++)  // the hi-res modes take tiles n and n + 1
    f.PaintSolid(chr, t, depth, 1);
  for (int i = 0; i < 1024; i++)
    f.ppu->vram[layer * 0x400 + i] = (uint16_t)(pal << 10 | prio << 13);
  if (mode == 0)
    return layer * 32 + pal * 4 + 1;
  if (depth == 8)
    return 1;
  return (depth == 2 ? pal * 4 : pal * 16) + 1;
}

struct OrderCase {
  const char *name;
  uint8_t bgmode;  // with the BG3 priority bit where the case needs it
  // Front to back, the console's order of (layer, priority) for the mode.
  std::vector<std::pair<int, int>> order;
  bool lineRenderer;  // modes 4-6 are drawn by the legacy renderer only
};

const OrderCase kOrder[] = {
    {"mode 0", 0, {{4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {2, 1}, {3, 1}, {4, 0}, {2, 0}, {3, 0}}, true},
    {"mode 1", 1, {{4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {2, 1}, {4, 0}, {2, 0}}, true},
    {"mode 1, BG3 priority", 9, {{2, 1}, {4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {4, 0}, {2, 0}}, true},
    {"mode 2", 2, {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}}, true},
    {"mode 3", 3, {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}}, true},
    {"mode 4", 4, {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}}, false},
    {"mode 5", 5, {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}}, false},
    {"mode 6", 6, {{4, 3}, {0, 1}, {4, 2}, {4, 1}, {0, 0}, {4, 0}}, false},
    {"mode 7", 7, {{4, 3}, {4, 2}, {4, 1}, {0, 0}, {4, 0}}, true},
};

TEST(PpuCompose, KeyOrderPerModeOneCasePerAdjacentPair) {
  for (const OrderCase &c : kOrder) {
    for (int renderer = 0; renderer < 2; renderer++) {
      if (renderer == 0 && !c.lineRenderer)
        continue;
      for (size_t k = 0; k + 1 < c.order.size(); k++) {
        auto [fl, fp] = c.order[k];
        auto [bl, bp] = c.order[k + 1];
        if (fl == bl)
          continue;  // two priorities of one layer at one column are not a state
        SCOPED_TRACE(testing::Message() << c.name << (renderer ? " legacy" : " line") << ": layer "
                                        << fl << "/" << fp << " over " << bl << "/" << bp);
        Fixture f(renderer ? 0 : kPpuRenderFlagLineRenderer);
        Layout(f);
        f.ppu->regs.bgmode = c.bgmode;
        MakeOpaque(f, c.bgmode & 7, bl, bp);
        const int want = MakeOpaque(f, c.bgmode & 7, fl, fp);
        f.ppu->regs.tm = (uint8_t)((1 << fl) | (1 << bl));
        f.Frame(4);
        EXPECT_EQ(f.Index(20, 2), want);
      }
    }
  }
}

// Colour math cases: main colour, sub colour (index 1 on the sub screen via BG2, or none), fixed
// colour, the two registers; the expected channels come from the console's rule per channel.
struct MathCase {
  const char *name;
  uint16_t mainColour;
  int subColour;  // -1: the sub screen shows only its backdrop
  uint16_t fixedColour;
  uint8_t cgwsel, cgadsub;
  uint16_t want;  // BGR15 of the result
};

constexpr uint16_t C(int r, int g, int b) { return (uint16_t)(r | g << 5 | b << 10); }

const MathCase kMath[] = {
    {"add the sub screen", C(10, 20, 30), C(5, 5, 5), 0, 0x02, 0x01, C(15, 25, 31)},
    {"add and halve the sub screen", C(10, 20, 30), C(4, 6, 9), 0, 0x02, 0x41, C(7, 13, 19)},
    {"subtract the sub screen saturates at 0", C(10, 3, 30), C(5, 5, 5), 0, 0x02, 0x81, C(5, 0, 25)},
    {"subtract and halve", C(10, 20, 30), C(4, 6, 9), 0, 0x02, 0xC1, C(3, 7, 10)},
    {"add the fixed colour", C(1, 2, 3), -1, C(30, 30, 1), 0x00, 0x01, C(31, 31, 4)},
    {"add and halve the fixed colour", C(1, 2, 3), -1, C(30, 30, 1), 0x00, 0x41, C(15, 16, 2)},
    {"(main - fixed) / 2 clamped at 0", C(10, 2, 31), -1, C(4, 9, 1), 0x00, 0xC1, C(3, 0, 15)},
    {"sub backdrop: fixed colour added without halving", C(3, 4, 5), -1, C(7, 8, 9), 0x02, 0x41, C(10, 12, 14)},
    {"clip always turns the main colour black, the addend alone shows", C(20, 20, 20), C(3, 6, 9), 0, 0xC2, 0x01, C(3, 6, 9)},
    {"clip always: halving is skipped, the sub colour shows whole", C(20, 20, 20), C(3, 6, 9), 0, 0xC2, 0x41, C(3, 6, 9)},
    {"clip always: the fixed colour is not halved either", C(20, 20, 20), -1, C(30, 30, 1), 0xC0, 0x41, C(30, 30, 1)},
    {"no-math region 'always off' leaves the main colour", C(10, 20, 30), C(5, 5, 5), 0, 0x32, 0x01, C(10, 20, 30)},
    {"BG1 not selected in CGADSUB: plain", C(10, 20, 30), C(5, 5, 5), 0, 0x02, 0x02, C(10, 20, 30)},
};

TEST(PpuCompose, ColourMath) {
  for (const MathCase &c : kMath) {
    for (int renderer = 0; renderer < 2; renderer++) {
      SCOPED_TRACE(testing::Message() << c.name << (renderer ? " (legacy)" : " (line)"));
      Fixture f(renderer ? 0 : kPpuRenderFlagLineRenderer);
      Layout(f);
      PpuRegs &r = f.ppu->regs;
      r.bgmode = 1;
      int mainIdx = MakeOpaque(f, 1, 0, 0);
      int subIdx = MakeOpaque(f, 1, 1, 0);
      f.ppu->cgram[mainIdx] = c.mainColour;
      if (c.subColour >= 0)
        f.ppu->cgram[subIdx] = (uint16_t)c.subColour;
      r.tm = 1;
      r.ts = c.subColour >= 0 ? 2 : 0;
      r.fixedColour = c.fixedColour;
      r.cgwsel = c.cgwsel;
      r.cgadsub = c.cgadsub;
      f.Frame(3);
      EXPECT_EQ(f.Pixel(100, 2), Rgb(c.want));
    }
  }
}

// Window 1 = [64, 127] as the colour window: CGWSEL bits 6-7 pick where the main colour is
// clipped to black, bits 4-5 where math is allowed (0 everywhere, 1 inside, 2 outside, 3 never).
// With halving, the console halves only where the main colour is not clipped.
TEST(PpuCompose, ClipAndNoMathRegions) {
  for (int clip = 0; clip < 4; clip++) {
    for (int region = 0; region < 4; region++) {
      for (int renderer = 0; renderer < 4; renderer++) {
        const bool halve = renderer >= 2;
        SCOPED_TRACE(testing::Message() << "clip " << clip << " math " << region
                                        << ((renderer & 1) ? " legacy" : " line")
                                        << (halve ? " halved" : ""));
        Fixture f((renderer & 1) ? 0 : kPpuRenderFlagLineRenderer);
        Layout(f);
        PpuRegs &r = f.ppu->regs;
        r.bgmode = 1;
        const int mainIdx = MakeOpaque(f, 1, 0, 0);
        f.ppu->cgram[mainIdx] = C(10, 10, 10);
        r.tm = 1;
        r.fixedColour = C(3, 3, 3);
        r.wobjsel = 0x20;  // colour window: window 1 enabled
        r.wh[0] = 64;
        r.wh[1] = 127;
        r.cgwsel = (uint8_t)(clip << 6 | region << 4);
        r.cgadsub = halve ? 0x41 : 0x01;
        f.Frame(3);
        for (int x : {10, 64, 100, 127, 128, 200}) {
          const bool inside = x >= 64 && x <= 127;
          const bool black = clip == 3 || (clip == 1 && !inside) || (clip == 2 && inside);
          const bool math = region == 0 || (region == 1 && inside) || (region == 2 && !inside);
          const int m = black ? 0 : 10;
          const int v = math ? ((halve && !black) ? (m + 3) / 2 : m + 3) : m;
          EXPECT_EQ(f.Pixel(x, 2), Rgb(C(v, v, v))) << "x=" << x;
        }
      }
    }
  }
}

TEST(PpuCompose, BrightnessAndForcedBlank) {
  struct Case { const char *name; uint8_t inidisp; uint8_t cgadsub; };
  const Case cases[] = {
      {"brightness 0 with colour math", 0x00, 0x01},
      {"brightness 15 maps 31 to 255", 0x0F, 0x00},
      {"brightness 7", 0x07, 0x00},
      {"forced blank", 0x8F, 0x01},
  };
  for (const Case &c : cases) {
    for (int renderer = 0; renderer < 2; renderer++) {
      SCOPED_TRACE(testing::Message() << c.name << (renderer ? " legacy" : " line"));
      Fixture f(renderer ? 0 : kPpuRenderFlagLineRenderer);
      Layout(f);
      PpuRegs &r = f.ppu->regs;
      r.bgmode = 1;
      const int idx = MakeOpaque(f, 1, 0, 0);
      f.ppu->cgram[idx] = C(31, 16, 0);
      r.tm = 0x11;
      r.fixedColour = C(1, 1, 1);
      r.cgadsub = c.cgadsub;
      r.inidisp = c.inidisp;
      f.Frame(3);
      const int b = (c.inidisp & 0x80) ? 0 : c.inidisp & 15;
      const int add = c.cgadsub ? 1 : 0;
      uint32_t want = Channel(31, b) << 16 | Channel(16 + add, b) << 8 | Channel(add, b);
      if (c.inidisp == 0x0F) {
        EXPECT_EQ(f.Pixel(0, 2) >> 16, 255u) << "channel 31 at full brightness";
      }
      for (int x : {0, 128, 255})
        EXPECT_EQ(f.Pixel(x, 2), want) << "x=" << x;
    }
  }
}

// The line renderer's colour-math layer of mode 0's BG4 is BG2's (CGADSUB bit 1).
TEST(PpuCompose, LineRendererModeZeroBg4FollowsBg2MathBit) {
  for (uint8_t cgadsub : {0x02, 0x08}) {
    Fixture f;
    Layout(f);
    PpuRegs &r = f.ppu->regs;
    r.bgmode = 0;
    const int idx = MakeOpaque(f, 0, 3, 0);
    f.ppu->cgram[idx] = C(8, 8, 8);
    r.tm = 8;
    r.fixedColour = C(2, 2, 2);
    r.cgadsub = cgadsub;
    f.Frame(2);
    const int v = cgadsub == 0x02 ? 10 : 8;
    EXPECT_EQ(f.Pixel(5, 1), Rgb(C(v, v, v))) << "CGADSUB " << int(cgadsub);
  }
}

}  // namespace

namespace {

// A detached copy draws the same line as the line job, and keeps its $213E flags as they were.
TEST(PpuCompose, DetachedLineDrawsLikeTheLineJobAndKeepsTheFlags) {
  Fixture a, b;
  for (Fixture *f : {&a, &b}) {
    Layout(*f);
    f->ppu->regs.bgmode = 1;
    MakeOpaque(*f, 1, 0, 0);
    MakeOpaque(*f, 1, kSprite, 2);
    for (int i = 32; i < 40; i++)  // a crowd of 40 sprites on lines 1-8
      f->SetSprite(i, 0, 0, 0);
    f->ppu->regs.tm = 0x11;
  }
  a.Frame(5);
  ASSERT_EQ((ppu_read(a.ppu, 0x3E) >> 6) & 1, 1);
  PpuDrawDetachedLine(b.ppu, 0);
  b.ppu->rangeOver = 0;
  for (int l = 1; l <= 5; l++)
    PpuDrawDetachedLine(b.ppu, l);
  EXPECT_EQ(b.ppu->rangeOver, 0);
  for (int l = 1; l <= 5; l++)
    for (int x = 0; x < 256; x++)
      ASSERT_EQ(b.Pixel(x, l), a.Pixel(x, l)) << "x=" << x << " line=" << l;
}

}  // namespace

namespace {

// A detached line with a negative number is refused: the rows before the bound picture (here a
// guard area of the same allocation) stay as they were.
TEST(PpuCompose, DetachedLineRefusesNegativeLines) {
  for (uint32_t flags : {0u, (uint32_t)kPpuRenderFlagLineRenderer}) {
    Fixture f(flags);
    Layout(f);
    f.ppu->regs.bgmode = 1;
    MakeOpaque(f, 1, 0, 0);
    f.ppu->regs.tm = 1;
    const int kGuardRows = 8;
    std::vector<uint32_t> rows(256 * (kGuardRows + 224), 0x12345678);
    PpuBeginDrawing(f.ppu, rows.data() + 256 * kGuardRows, 256 * 4, flags);
    PpuDrawDetachedLine(f.ppu, 0);
    for (int line : {-1, -2, -7})
      PpuDrawDetachedLine(f.ppu, line);
    for (int i = 0; i < 256 * kGuardRows; i++)
      ASSERT_EQ(rows[i], 0x12345678u) << "guard word " << i;
    PpuDrawDetachedLine(f.ppu, 1);
    EXPECT_NE(rows[256 * kGuardRows + 5], 0x12345678u) << "line 1 is drawn";
  }
}

}  // namespace
