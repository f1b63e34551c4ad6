// Widescreen side columns: the merges of the policy drawers as pure row functions, the setters'
// clamps and validation, the sprite placement rules on a widened picture, the extra objects
// against OAM sprites, and a full frame at the widest extent with every policy at once.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ppu/ppu_bg.h"
#include "ppu/ppu_sprites.h"
#include "ppu/ppu_widescreen.h"
#include "ppu_lines_fixture.h"

using namespace ppulines;

namespace {

constexpr int kO = kPpuLineOrigin;

// ---------------------------------------------------------------------------------------------
// Merges. The source row holds a distinct key per picture column (0x1000 + x + 272), so the
// column a destination shows can be read back; the destination starts as backdrop.

uint16_t SrcKey(int x) { return (uint16_t)(0x1000 + x + kO); }

enum MergeKind { kPad, kStretch, kWorldMirror, kElastic };

struct MergeCase {
  const char *name;
  MergeKind kind;
  int E, L, R;
  int repeat, inBand;          // pad fill
  int x0, x1, hscroll;         // world mirror
  PpuElasticSegment seg;       // elastic (one segment)
  std::vector<std::pair<int, int>> want;  // (screen column, source column or -999 for none)
};

constexpr int kNone = -999;

const MergeCase kMerges[] = {
    {"mirror, L 3 R 2", kPad, 10, 3, 2, 0, 0, 0, 0, 0, {},
     {{-1, 1}, {-2, 2}, {-3, 3}, {-4, kNone}, {256, 254}, {257, 253}, {258, kNone}, {0, 0}, {255, 255}}},
    {"repeat band fills the whole extra width", kPad, 8, 2, 0, 1, 1, 0, 0, 0, {},
     {{-8, 248}, {-1, 255}, {256, 0}, {263, 7}, {264, kNone}, {-9, kNone}}},
    {"repeat mask uses the side widths", kPad, 8, 4, 4, 1, 0, 0, 0, 0, {},
     {{-4, 252}, {-5, kNone}, {259, 3}, {260, kNone}}},
    // Side columns wider than the picture: the reflection turns at the far edge again (column 255
    // is not repeated), and the repeat continues every 256 columns; neither shows backdrop.
    {"mirror at E 272 reflects again past column 255", kPad, 272, 272, 272, 0, 0, 0, 0, 0, {},
     {{-254, 254}, {-255, 255}, {-256, 254}, {-272, 238}, {510, 0}, {511, 1}, {527, 17}}},
    {"repeat at E 272 continues", kPad, 272, 272, 272, 1, 0, 0, 0, 0, {},
     {{-256, 0}, {-272, 240}, {511, 255}, {527, 15}}},
    {"stretch E 64", kStretch, 64, 0, 0, 0, 0, 0, 0, 0, {},
     {{-64, 0}, {319, 255}, {128, 128}, {-63, 0}, {-62, 1}}},
    {"stretch E 272", kStretch, 272, 0, 0, 0, 0, 0, 0, 0, {},
     {{-272, 0}, {527, 255}, {-271, 0}}},
    // Region [100, 150) of the plane at H scroll 20: screen [80, 130), reflected once each side.
    {"world mirror", kWorldMirror, 16, 16, 16, 0, 0, 100, 150, 20, {},
     {{100, 100}, {80, 80}, {129, 129}, {130, 129}, {140, 119}, {179, 80}, {180, kNone},
      {79, 80}, {60, 99}, {30, 129}, {29, kNone}, {-16, kNone}, {271, kNone}}},
    // The whole picture stretched over the widened line, sampled at pixel centres:
    // source = floor(((x + 32) * 2 + 1) * 256 / 640).
    {"elastic, one segment over 320 columns", kElastic, 32, 32, 32, 0, 0, 0, 0, 0, {0, 256, -32, 288},
     {{-32, 0}, {-31, 1}, {128, 128}, {287, 255}, {288, kNone}, {-33, kNone}}},
    {"elastic clipped to the side widths", kElastic, 32, 8, 8, 0, 0, 0, 0, 0, {0, 256, -32, 288},
     {{-9, kNone}, {-8, 19}, {263, 236}, {264, kNone}}},
};

TEST(PpuWsSides, MergesAsRowFunctions) {
  for (const MergeCase &c : kMerges) {
    SCOPED_TRACE(c.name);
    Ppu *ppu = ppu_init();
    PpuSetExtraSpace(ppu, (uint32_t)c.E);
    PpuSetExtraSideSpace(ppu, c.L, c.R, 0);
    std::vector<uint16_t> src(kPpuLineWidth, 0x0500), dst(kPpuLineWidth, 0x0500);
    // The drawn layer covers the picture (and, for world mirror and elastic, the side columns).
    for (int x = -kPpuMaxExtra; x < 256 + kPpuMaxExtra; x++)
      src[x + kO] = SrcKey(x);
    switch (c.kind) {
      case kPad: PpuMergePaddedBackground(ppu, dst.data(), src.data(), c.repeat, c.inBand); break;
      case kStretch: PpuMergeStretchedBackground(ppu, dst.data(), src.data()); break;
      case kWorldMirror:
        PpuMergeWorldMirroredBackground(ppu, dst.data(), src.data(), c.x0, c.x1, c.hscroll);
        break;
      case kElastic: PpuMergeElasticBackground(ppu, dst.data(), src.data(), &c.seg, 1); break;
    }
    for (auto [x, s] : c.want)
      EXPECT_EQ(dst[x + kO], s == kNone ? 0x0500 : SrcKey(s)) << "column " << x;
    ppu_free(ppu);
  }
}

// A merge is a max merge: a destination key above the source's stays.
TEST(PpuWsSides, MergesKeepHigherDestinationKeys) {
  Ppu *ppu = ppu_init();
  PpuSetExtraSpace(ppu, 16);
  std::vector<uint16_t> src(kPpuLineWidth, 0x0500), dst(kPpuLineWidth, 0x0500);
  for (int x = 0; x < 256; x++)
    src[x + kO] = 0x3000;
  dst[-1 + kO] = 0x4000;
  dst[5 + kO] = 0x4000;
  PpuMergePaddedBackground(ppu, dst.data(), src.data(), 1, 0);
  EXPECT_EQ(dst[-1 + kO], 0x4000);
  EXPECT_EQ(dst[5 + kO], 0x4000);
  EXPECT_EQ(dst[-2 + kO], 0x3000);
  ppu_free(ppu);
}

// ---------------------------------------------------------------------------------------------
// Setters.

TEST(PpuWsSides, ExtraSpaceAndSideWidthsAreClamped) {
  Ppu *ppu = ppu_init();
  PpuSetExtraSpace(ppu, 300);
  EXPECT_EQ(ppu->extraSpace, 272);
  EXPECT_EQ(ppu->extraLeft, 272);
  EXPECT_EQ(ppu->extraRight, 272);
  PpuSetExtraSpace(ppu, 0x10000 + 40);  // the low 16 bits count
  EXPECT_EQ(ppu->extraSpace, 40);
  PpuSetExtraSpace(ppu, 100);
  PpuSetExtraSideSpace(ppu, -5, 400, 20);
  EXPECT_EQ(ppu->extraLeft, 0);
  EXPECT_EQ(ppu->extraRight, 100);
  EXPECT_EQ(ppu->extraBottomLines, 16);
  PpuSetExtraSpaceCentered(ppu, 64);
  EXPECT_EQ(ppu->extraSpace, 64);
  EXPECT_EQ(ppu->extraLeft, 0);
  EXPECT_EQ(ppu->extraRight, 0);
  ppu_free(ppu);
}

// The host's per-frame call clears the band policies and masks, and keeps the HUD, BG3 widening,
// layer mask, hints and extra objects.
TEST(PpuWsSides, ExtraSpaceClearsPoliciesOnly) {
  Ppu *ppu = ppu_init();
  const uint8_t hints[16] = {1};
  PpuExtraObject obj{};
  PpuSetWidescreenLayerMirror(ppu, 3);
  PpuSetWidescreenLayerRepeatBand(ppu, 1, 10, 20);
  PpuSetWidescreenLayerAnchorBandSlot(ppu, 1, 2, 1, 30, 40, 200);
  PpuSetWidescreenLayerMarginGap(ppu, 0, 8, 8);
  PpuSetWidescreenLayerViewportInset(ppu, 3, 4, 4);
  PpuSetWidescreenWindowExpansion(ppu, 0xFF, 0xFF);
  PpuSetWidescreenHudSplit(ppu, 20, 40, 200);
  PpuSetWidescreenBg3Widen(ppu, 30);
  PpuSetWidescreenLayerMask(ppu, 0x1F);
  PpuWsSetOamLeftHints(ppu, hints);
  PpuSetExtraObjects(ppu, &obj, 1);
  EXPECT_EQ(ppu->windowExpansionMask, 0x3F);
  EXPECT_EQ(ppu->windowExpansionWindows, 3);
  EXPECT_EQ(ppu->wsLayerMask, 0x0F);
  PpuSetExtraSpace(ppu, 64);
  EXPECT_EQ(ppu->layerMirrorMask, 0);
  EXPECT_EQ(ppu->repeatBandY1[1], 0);
  EXPECT_EQ(ppu->anchorBandX1[1][2], 0);
  EXPECT_EQ(ppu->marginGapLeft[0], 0);
  EXPECT_EQ(ppu->viewportInsetRight[3], 0);
  EXPECT_EQ(ppu->windowExpansionMask, 0);
  EXPECT_EQ(ppu->hudSplit & 0x7F, 20);
  EXPECT_EQ(ppu->hudBandLine, 20);
  EXPECT_EQ(ppu->bg3WidenLine, 30);
  EXPECT_EQ(ppu->wsLayerMask, 0x0F);
  EXPECT_EQ(ppu->oamLeftHintsOn, 1);
  EXPECT_EQ(ppu->extraObjects, &obj);
  ppu_free(ppu);
}

TEST(PpuWsSides, BandSettersValidateAndClear) {
  Ppu *ppu = ppu_init();
  // Anchor: x0 = 0 is refused and clears the slot.
  PpuSetWidescreenLayerAnchorBand(ppu, 1, 10, 20, 30, 200);
  EXPECT_EQ(ppu->anchorBandX0[0][1], 30);
  PpuSetWidescreenLayerAnchorBand(ppu, 1, 10, 20, 0, 200);
  EXPECT_EQ(ppu->anchorBandY0[0][1], 0);
  EXPECT_EQ(ppu->anchorBandY1[0][1], 0);
  EXPECT_EQ(ppu->anchorBandX1[0][1], 0);
  // Out-of-range layers and slots change nothing.
  PpuSetWidescreenLayerAnchorBandSlot(ppu, 2, 1, 10, 20, 30, 200);
  PpuSetWidescreenLayerClampBand(ppu, 4, 1, 2);
  PpuSetWidescreenLayerMarginGap(ppu, -1, 1, 2);
  EXPECT_EQ(ppu->anchorBandX0[1][1], 0);
  // World mirror: x0 < x1 and y0 < y1 or the slot is cleared.
  PpuSetWidescreenLayerWorldMirrorBandSlot(ppu, 1, 0, 5, 50, 300, 700);
  EXPECT_EQ(ppu->worldMirrorX1[1][0], 700);
  PpuSetWidescreenLayerWorldMirrorBandSlot(ppu, 1, 0, 5, 50, 700, 300);
  EXPECT_EQ(ppu->worldMirrorX1[1][0], 0);
  EXPECT_EQ(ppu->worldMirrorY1[1][0], 0);
  // HUD sprite ranges are kept to the 128 sprites.
  PpuSetWsHudOamShift(ppu, 500);
  EXPECT_EQ(ppu->hudShiftCount, 128);
  PpuSetWsHudOamShiftRange(ppu, 120, 20);
  EXPECT_EQ(ppu->hudShiftFirst, 120);
  EXPECT_EQ(ppu->hudShiftCount, 8);
  PpuSetWsHudOamShiftRange2(ppu, 128, 5);
  EXPECT_EQ(ppu->hudShift2Count, 0);
  // HUD split: a band only with 0 < leftX < rightX; bit 7 (always visible) is kept.
  PpuSetWidescreenHudAlwaysVisible(ppu, 1);
  PpuSetWidescreenHudSplit(ppu, 0xFF, 40, 200);
  EXPECT_EQ(ppu->hudSplit, 0xFF);
  PpuSetWidescreenHudSplit(ppu, 30, 0, 200);
  EXPECT_EQ(ppu->hudSplit, 0x80);
  EXPECT_EQ(ppu->hudBandLine, 0);
  // Line enhancer: no context without a function.
  int context = 0;
  PpuSetWidescreenLineEnhancer(ppu, nullptr, &context);
  EXPECT_EQ(ppu->lineEnhancerContext, nullptr);
  // Extra objects: a null array has no count.
  PpuSetExtraObjects(ppu, nullptr, 5);
  EXPECT_EQ(ppu->extraObjectCount, 0u);
  ppu_free(ppu);
}

struct ElasticCase {
  const char *name;
  std::vector<PpuElasticSegment> segs;
  uint8_t y0, y1;
  bool stored;
};

TEST(PpuWsSides, ElasticBandValidation) {
  const ElasticCase cases[] = {
      {"two sorted segments", {{0, 128, -32, 128}, {128, 256, 128, 288}}, 10, 20, true},
      {"destinations overlap", {{0, 128, -32, 130}, {128, 256, 128, 288}}, 10, 20, false},
      {"source past the picture", {{0, 257, 0, 256}}, 10, 20, false},
      {"negative source", {{-1, 100, 0, 100}}, 10, 20, false},
      {"empty destination", {{0, 100, 50, 50}}, 10, 20, false},
      {"empty band", {{0, 256, 0, 256}}, 20, 20, false},
      {"nine segments", std::vector<PpuElasticSegment>(9, PpuElasticSegment{0, 1, 0, 1}), 1, 2, false},
  };
  for (const ElasticCase &c : cases) {
    SCOPED_TRACE(c.name);
    Ppu *ppu = ppu_init();
    // A valid band first, so that a refusal visibly clears it.
    const PpuElasticSegment id{0, 256, 0, 256};
    PpuSetWidescreenLayerElasticBandSlot(ppu, 3, 1, 1, 2, &id, 1);
    ASSERT_EQ(ppu->elasticCount[3][1], 1);
    PpuSetWidescreenLayerElasticBandSlot(ppu, 3, 1, c.y0, c.y1, c.segs.data(), (int)c.segs.size());
    EXPECT_EQ(ppu->elasticCount[3][1], c.stored ? c.segs.size() : 0u);
    EXPECT_EQ(ppu->elasticY1[3][1], c.stored ? c.y1 : 0);
    EXPECT_EQ(ppu->elasticSegments[3][1][0].dstX1, c.stored ? c.segs[0].dstX1 : 0);
    ppu_free(ppu);
  }
}

TEST(PpuWsSides, ElasticSplit) {
  Ppu *ppu = ppu_init();
  PpuSetExtraSpace(ppu, 32);
  EXPECT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 2, 0, 1, 100, 40, 80, 176, 216), 1);
  // Left part to the edge, [40, 80) stretched to fill, [80, 176) kept, [176, 216) stretched right,
  // right part to the edge.
  const PpuElasticSegment want[5] = {
      {0, 40, -32, 8}, {40, 80, 8, 80}, {80, 176, 80, 176}, {176, 216, 176, 248}, {216, 256, 248, 288}};
  ASSERT_EQ(ppu->elasticCount[2][0], 5);
  for (int i = 0; i < 5; i++) {
    const PpuElasticSegment &g = ppu->elasticSegments[2][0][i];
    EXPECT_EQ(g.srcX0, want[i].srcX0) << i;
    EXPECT_EQ(g.srcX1, want[i].srcX1) << i;
    EXPECT_EQ(g.dstX0, want[i].dstX0) << i;
    EXPECT_EQ(g.dstX1, want[i].dstX1) << i;
  }
  // a >= b and c >= d: the identity.
  EXPECT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 2, 0, 1, 100, 5, 5, 9, 9), 1);
  EXPECT_EQ(ppu->elasticCount[2][0], 1);
  EXPECT_EQ(ppu->elasticSegments[2][0][0].dstX1, 256);
  // c < b is no split: the slot is cleared.
  EXPECT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 2, 0, 1, 100, 40, 80, 60, 216), 0);
  EXPECT_EQ(ppu->elasticCount[2][0], 0);
  ppu_free(ppu);
}

// ---------------------------------------------------------------------------------------------
// A fixture bound to a widened picture.

struct Wide {
  Fixture f;
  int E;
  std::vector<uint32_t> px;
  explicit Wide(int e, uint32_t flags = kPpuRenderFlagLineRenderer)
      : f(flags), E(e), px((size_t)(256 + 2 * e) * 224, 0xDEADBEEF) {
    PpuBeginDrawing(f.ppu, px.data(), (uint32_t)(256 + 2 * e) * 4, flags);
    PpuSetExtraSpace(f.ppu, (uint32_t)e);
    f.HideSprites();
  }
  uint32_t Pixel(int x, int line) const { return px[(size_t)(line - 1) * (256 + 2 * E) + x + E]; }
  int Index(int x, int line) const {
    auto it = f.indexOf.find(Pixel(x, line));
    return it == f.indexOf.end() ? -1 : it->second;
  }
};

// Sprite tile 0 solid value 1 at 0x6000; palette 4 gives CGRAM index 128 + 4 * 16 + 1 = 193.
void SpriteSetup(Wide &w) {
  PpuRegs &r = w.f.ppu->regs;
  r.bgmode = 1;
  r.tm = 0x10;
  r.obsel = 3;
  w.f.PaintSolid(0x6000, 0, 4, 1);
}

struct PlacementCase {
  const char *name;
  int x9, L, R;
  int rightHints;  // -1 off, 0 on without the sprite's bit, 1 with it
  int leftHints;   // the same for the left hints
  int wantX;       // first screen column of the sprite, kNone when it is not drawn
  int hud;         // 1: sprite 0 is a HUD sprite (band line 100, split 64..192)
};

const PlacementCase kPlacement[] = {
    {"x9 300 wraps left with R 32", 300, 272, 32, -1, -1, -212, 0},
    {"x9 280 stays right with R 32", 280, 272, 32, -1, -1, 280, 0},
    {"x9 280 wraps when right hints lack it", 280, 272, 32, 0, -1, -232, 0},
    {"x9 280 stays when hinted right", 280, 272, 32, 1, -1, 280, 0},
    {"x9 260 wraps without right columns", 260, 272, 0, -1, -1, -252, 0},
    {"wholly left of the drawn side: dropped", 480, 16, 16, -1, -1, kNone, 0},
    {"left side column sprite, no hints", 492, 32, 32, -1, -1, -20, 0},
    {"left hints on without its bit: dropped", 492, 32, 32, -1, 0, kNone, 0},
    {"left hints on with its bit: shown", 492, 32, 32, -1, 1, -20, 0},
    {"HUD sprite left of the split moves out by L", 20, 48, 48, -1, -1, 20 - 48, 1},
    {"HUD sprite right of the split moves out by R", 200, 48, 40, -1, -1, 240, 1},
    {"HUD sprite between the split stays", 100, 48, 48, -1, -1, 100, 1},
};

TEST(PpuWsSides, SpritePlacement) {
  for (const PlacementCase &c : kPlacement) {
    SCOPED_TRACE(c.name);
    Wide w(272);
    SpriteSetup(w);
    Ppu *ppu = w.f.ppu;
    PpuSetExtraSideSpace(ppu, c.L, c.R, 0);
    uint8_t set[16] = {};
    uint8_t hinted[16] = {1};  // sprite 0
    if (c.rightHints >= 0)
      PpuWsSetOamRightHints(ppu, c.rightHints ? hinted : set);
    if (c.leftHints >= 0)
      PpuWsSetOamLeftHints(ppu, c.leftHints ? hinted : set);
    if (c.hud) {
      PpuSetWsHudOamBand(ppu, 100, 64, 192);
      PpuSetWsHudOamShift(ppu, 1);
    }
    w.f.SetSprite(0, c.x9, 10, (uint16_t)(4 << 9));
    w.f.Frame(12);
    int first = kNone;
    for (int x = -272; x < 256 + 272 && first == kNone; x++) {
      if (w.Index(x, 11) == 193)
        first = x;
    }
    EXPECT_EQ(first, c.wantX);
  }
}

// Edge clip: with left hints on, a sprite across column 0 without its hint loses its pixels left
// of 0; with the hint it keeps them.
TEST(PpuWsSides, EdgeClipOfUnhintedSprites) {
  for (int hint : {0, 1}) {
    SCOPED_TRACE(hint ? "hinted" : "not hinted");
    Wide w(32);
    SpriteSetup(w);
    uint8_t set[16] = {(uint8_t)hint};
    PpuWsSetOamLeftHints(w.f.ppu, set);
    w.f.SetSprite(0, 512 - 4, 10, (uint16_t)(4 << 9));  // X = -4
    w.f.Frame(12);
    EXPECT_EQ(w.Index(-4, 11), hint ? 193 : 0);
    EXPECT_EQ(w.Index(-1, 11), hint ? 193 : 0);
    EXPECT_EQ(w.Index(0, 11), 193);
    EXPECT_EQ(w.Index(3, 11), 193);
  }
}

// ---------------------------------------------------------------------------------------------
// Extra objects.

struct ObjRow {
  std::vector<uint16_t> depth, colour;
  std::vector<uint64_t> key;
  ObjRow() : depth(kPpuLineWidth, 0x0500), colour(kPpuLineWidth, 0), key(kPpuLineWidth, ~0ull) {}
  // An OAM sprite pixel of rotated rank `rank` at screen column x, as the sprite drawer leaves it.
  void Sprite(int x, int rank, uint16_t depthWord) {
    depth[x + kO] = depthWord;
    key[x + kO] = (uint64_t)rank << 32;
  }
};

PpuExtraObject Obj(int x, int slot, uint32_t order, uint16_t pixel, uint8_t prio = 2,
                   uint8_t high = 0) {
  static uint16_t store[64][8];
  static int next = 0;
  uint16_t *p = store[next++ & 63];
  for (int i = 0; i < 8; i++)
    p[i] = pixel;
  PpuExtraObject o{};
  o.x = x;
  o.y = 10;
  o.width = 8;
  o.rows = 1;
  o.stride = 8;
  o.priority = prio;
  o.highPalette = high;
  o.oamSlot = (int8_t)slot;
  o.orderKey = order;
  o.pixels = p;
  return o;
}

TEST(PpuWsSides, ExtraObjectsAgainstSprites) {
  // Pixel colours name the winner.
  const uint16_t A = 0x8000 | 0x001F, B = 0x8000 | 0x03E0, Cc = 0x8000 | 0x7C00;
  {
    SCOPED_TRACE("lower order key wins within a slot");
    ObjRow row;
    PpuExtraObject objs[2] = {Obj(100, 5, 7, A), Obj(100, 5, 3, B)};
    EXPECT_EQ(PpuComposeExtraObjects(objs, 2, 10, -kO, kPpuLineWidth, 0, row.depth.data(),
                                     row.colour.data(), row.key.data()), 1);
    EXPECT_EQ(row.colour[100 + kO], B);
    EXPECT_EQ(row.depth[100 + kO], (2 << 14) | 0x2680);
  }
  {
    SCOPED_TRACE("an OAM sprite of the same slot hides both");
    ObjRow row;
    row.Sprite(100, 5, 0xA4A0);
    PpuExtraObject objs[2] = {Obj(100, 5, 7, A), Obj(100, 5, 3, B)};
    EXPECT_EQ(PpuComposeExtraObjects(objs, 2, 10, -kO, kPpuLineWidth, 0, row.depth.data(),
                                     row.colour.data(), row.key.data()), 1);
    EXPECT_EQ(row.depth[100 + kO], 0xA4A0);
    EXPECT_EQ(row.colour[101 + kO], B) << "beside the sprite the better object shows";
    EXPECT_EQ(row.colour[100 + kO], 0);
  }
  {
    SCOPED_TRACE("an earlier slot beats a later sprite; priority rotation counts from first");
    ObjRow row;
    row.Sprite(100, (40 - 30) & 127, 0xA4A0);  // OAM sprite 40 with rotation from 30: rank 10
    PpuExtraObject objs[2] = {Obj(100, 35, 1, A, 3, 1), Obj(108, 45, 1, B)};
    row.Sprite(108, (40 - 30) & 127, 0xA4A0);
    PpuComposeExtraObjects(objs, 2, 10, -kO, kPpuLineWidth, 30, row.depth.data(),
                           row.colour.data(), row.key.data());
    EXPECT_EQ(row.colour[100 + kO], A) << "slot 35 (rank 5) before sprite 40 (rank 10)";
    EXPECT_EQ(row.depth[100 + kO], (3 << 14) | 0x24C0) << "high palette depth word";
    EXPECT_EQ(row.depth[108 + kO], 0xA4A0) << "slot 45 (rank 15) after sprite 40";
  }
  {
    SCOPED_TRACE("slot 127 stays after every sprite under rotation");
    ObjRow row;
    row.Sprite(100, (2 - 5) & 127, 0xA4A0);  // OAM sprite 2 with rotation from 5: rank 125
    PpuExtraObject objs[1] = {Obj(96, 127, 1, Cc)};
    PpuComposeExtraObjects(objs, 1, 10, -kO, kPpuLineWidth, 5, row.depth.data(),
                           row.colour.data(), row.key.data());
    EXPECT_EQ(row.depth[100 + kO], 0xA4A0);
    EXPECT_EQ(row.colour[99 + kO], Cc) << "where no sprite is, the object shows";
  }
  {
    SCOPED_TRACE("inert records and transparent pixels draw nothing");
    ObjRow row;
    PpuExtraObject objs[6] = {Obj(100, 5, 0, A), Obj(100, -1, 1, A), Obj(100, 5, 1, A, 4),
                              Obj(100, 5, 1, A), Obj(100, 5, 1, A), Obj(100, 5, 1, 0x001F)};
    objs[3].stride = 7;
    objs[4].pixels = nullptr;
    EXPECT_EQ(PpuComposeExtraObjects(objs, 6, 10, -kO, kPpuLineWidth, 0, row.depth.data(),
                                     row.colour.data(), row.key.data()), 0);
    for (int x = 90; x < 120; x++)
      ASSERT_EQ(row.depth[x + kO], 0x0500) << x;
  }
  {
    SCOPED_TRACE("rows outside the object and columns outside the line row");
    ObjRow row;
    PpuExtraObject objs[3] = {Obj(-276, 5, 1, A), Obj(524, 5, 1, B), Obj(50, 5, 1, Cc)};
    objs[2].y = 11;  // its one row is line 11, not 10
    EXPECT_EQ(PpuComposeExtraObjects(objs, 3, 10, -kO, kPpuLineWidth, 0, row.depth.data(),
                                     row.colour.data(), row.key.data()), 1);
    EXPECT_EQ(row.colour[0], A) << "column -272";
    EXPECT_EQ(row.colour[-269 + kO], A);
    EXPECT_EQ(row.colour[-268 + kO], 0);
    EXPECT_EQ(row.colour[527 + kO], B);
    EXPECT_EQ(row.colour[50 + kO], 0);
  }
}

// Extra objects on a drawn picture: the object's own colour shows in the side columns on both
// renderers, an OAM sprite of the same slot covers it, and it takes part in colour math as a
// sprite of palettes 4-7 when its high-palette flag is set.
TEST(PpuWsSides, ExtraObjectsOnThePicture) {
  for (uint32_t flags : {0u, (uint32_t)kPpuRenderFlagLineRenderer}) {
    SCOPED_TRACE(flags ? "line" : "legacy");
    Wide w(64, flags);
    SpriteSetup(w);
    Ppu *ppu = w.f.ppu;
    const uint16_t colour = 0x8000 | (10 | 20 << 5 | 30 << 10);
    PpuExtraObject objs[2] = {Obj(-40, 3, 1, colour), Obj(300, 3, 1, colour, 2, 1)};
    for (auto &o : objs)
      o.y = 0;  // screen row 0 is line 1
    PpuSetExtraObjects(ppu, objs, 2);
    w.f.SetSprite(3, 304, 0, (uint16_t)(4 << 9));  // same slot, over the second object's right half
    ppu->regs.cgadsub = 0x10;                      // math on sprites of palettes 4-7
    ppu->regs.fixedColour = 1 | 1 << 5 | 1 << 10;
    w.f.Frame(2);
    EXPECT_EQ(w.Pixel(-40, 1), Rgb(colour & 0x7FFF));
    EXPECT_EQ(w.Pixel(-33, 1), Rgb(colour & 0x7FFF));
    EXPECT_EQ(w.Pixel(-32, 1), Rgb(ppu->cgram[0]));
    EXPECT_EQ(w.Pixel(300, 1), Rgb((colour & 0x7FFF) + (1 | 1 << 5 | 1 << 10))) << "math";
    const uint16_t sprite = ppu->cgram[193];
    EXPECT_EQ(w.Pixel(304, 1),
              Rgb((uint16_t)(std::min(31, (sprite & 31) + 1) | std::min(31, ((sprite >> 5) & 31) + 1) << 5 |
                             std::min(31, ((sprite >> 10) & 31) + 1) << 10)))
        << "the OAM sprite of the same slot, palette 4, in colour math";
  }
}

// ---------------------------------------------------------------------------------------------
// Policies on a drawn picture: BG1 in mode 1 with a mirror mask, repeat band, margin gap.

// Tile t of BG1 is solid value (t % 15) + 1; the map holds tile = column (mod 32) on every row.
void Bg1Columns(Fixture &f) {
  PpuRegs &r = f.ppu->regs;
  r.bgmode = 1;
  r.bgsc[0] = 0x01;  // 64 x 32 map at 0
  r.bg12nba = 0x02;
  r.tm = 0x01;
  for (int t = 0; t < 64; t++)
    f.PaintSolid(0x2000, t, 4, t % 15 + 1);
  for (int row = 0; row < 32; row++)
    for (int col = 0; col < 64; col++)
      f.SetMap(0, 1, col, row, (uint16_t)(col & 63));
}

int Bg1IndexAt(int planeX) { return (planeX >> 3) % 15 + 1; }

TEST(PpuWsSides, PoliciesOnTheDrawnLine) {
  struct Case {
    const char *name;
    void (*set)(Ppu *);
    std::vector<std::pair<int, int>> want;  // (screen column, plane column shown or kNone)
  };
  const Case cases[] = {
      {"no policy: the side columns show the plane beyond the picture", [](Ppu *) {},
       {{-1, 511}, {-32, 480}, {256, 256}, {287, 287}}},
      {"mirror mask", [](Ppu *p) { PpuSetWidescreenLayerMirror(p, 1); },
       {{-1, 1}, {-9, 9}, {256, 254}, {270, 240}}},
      {"repeat band", [](Ppu *p) { PpuSetWidescreenLayerRepeatBand(p, 0, 1, 50); },
       {{-1, 255}, {-32, 224}, {256, 0}, {287, 31}}},
      {"margin gap 16 / 24", [](Ppu *p) { PpuSetWidescreenLayerMarginGap(p, 0, 16, 24); },
       {{-1, 511 - 16}, {-32, 480 - 16}, {0, 0}, {255, 255}, {256, 256 + 24}}},
      {"clamp mask: side columns stay empty", [](Ppu *p) { PpuSetWidescreenLayerClamp(p, 1); },
       {{-1, kNone}, {256, kNone}, {0, 0}}},
      {"layer mask without BG1", [](Ppu *p) { PpuSetWidescreenLayerMask(p, 2); },
       {{-1, kNone}, {0, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Wide w(32);
    Bg1Columns(w.f);
    c.set(w.f.ppu);
    w.f.Frame(4);
    for (auto [x, plane] : c.want)
      EXPECT_EQ(w.Index(x, 2), plane == kNone ? 0 : 16 * 0 + Bg1IndexAt(plane)) << "column " << x;
  }
}

// ---------------------------------------------------------------------------------------------
// The widest extent with everything on at once: every write must stay inside the line rows and
// the output rows (the sanitizer build checks the bounds), and the picture must be drawn.
TEST(PpuWsSides, FullFrameAtTheWidestExtent) {
  for (uint32_t flags : {0u, (uint32_t)kPpuRenderFlagLineRenderer}) {
    for (int mode : {0, 1, 7}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << (flags ? " line" : " legacy"));
      Wide w(272, flags);
      Ppu *ppu = w.f.ppu;
      Bg1Columns(w.f);
      PpuRegs &r = ppu->regs;
      r.bgmode = (uint8_t)mode;
      r.tm = 0x1F;
      r.ts = 0x1F;
      r.cgwsel = 0x02;
      r.cgadsub = 0x5F;
      r.bgsc[1] = 0x05;
      r.bgsc[2] = 0x09;
      r.bgsc[3] = 0x0D;
      r.m7matrix[kM7A] = r.m7matrix[kM7D] = 0x100;
      r.mosaic = (uint8_t)(mode == 0 ? 0x32 : 0);
      for (int i = 0; i < 128; i++)
        w.f.SetSprite(i, (i * 37) & 511, (i * 13) & 255, (uint16_t)((i << 9) | (i & 0xFF)), i & 1);
      r.obsel = 0x03 | 5 << 5;
      // Policies on each layer, on overlapping bands.
      PpuSetWidescreenLayerMirror(ppu, 0x02);
      PpuSetWidescreenLayerRepeatBand(ppu, 2, 1, 100);
      PpuSetWidescreenLayerStretchBand(ppu, 3, 50, 150);
      PpuSetWidescreenLayerWorldMirrorBand(ppu, 0, 100, 160, 0, 1000);
      PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 0, 0, 160, 225, 40, 80, 176, 216);
      PpuSetWidescreenLayerMarginGap(ppu, 3, 255, 255);
      PpuSetWidescreenLayerAnchorBand(ppu, 1, 180, 225, 20, 236);
      PpuSetWidescreenBg3Widen(ppu, 1);
      PpuSetWidescreenHudSplit(ppu, 40, 30, 220);
      PpuSetWidescreenHudAlwaysVisible(ppu, 1);
      PpuSetWsHudOamShiftRange(ppu, 0, 20);
      PpuSetWidescreenWindowExpansion(ppu, 0x3F, 3);
      r.w12sel = 0x2A;
      r.wh[0] = 0;
      r.wh[1] = 255;
      r.tmw = 0x04;
      static uint16_t pix[40 * 300];
      for (auto &p : pix)
        p = 0x8000 | 0x1234;
      PpuExtraObject objs[3] = {};
      for (int k = 0; k < 3; k++) {
        objs[k].x = k == 0 ? -400 : k == 1 ? 400 : -10;
        objs[k].y = -5 + 100 * k;
        objs[k].width = 300;
        objs[k].rows = 40;
        objs[k].stride = 300;
        objs[k].priority = (uint8_t)k;
        objs[k].oamSlot = (int8_t)(k * 60);
        objs[k].orderKey = 1;
        objs[k].pixels = pix;
      }
      PpuSetExtraObjects(ppu, objs, 3);
      w.f.Frame();
      int drawn = 0;
      for (uint32_t p : w.px)
        drawn += p != 0xDEADBEEF;
      EXPECT_EQ(drawn, (int)w.px.size()) << "every pixel of the widened picture is written";
    }
  }
}

}  // namespace

namespace {

// KESTRIX_WS_EXTRA is read once: values above 272 become 272, and later changes of the variable
// do not count. (No other test of this program reads it.)
TEST(PpuWsSides, ExtraOverrideFromTheEnvironment) {
  setenv("KESTRIX_WS_EXTRA", "400", 1);
  EXPECT_EQ(PpuWsExtraOverride(), 272);
  setenv("KESTRIX_WS_EXTRA", "40", 1);
  EXPECT_EQ(PpuWsExtraOverride(), 272);
  unsetenv("KESTRIX_WS_EXTRA");
}

}  // namespace
