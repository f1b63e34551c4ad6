// Window spans: for every case the spans must cover the layer's range exactly, and each column
// must be inside exactly when the console's window rule says so (checked column by column by a
// direct reference), with the span structure checked where it is the point of the case.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "ppu/ppu.h"

namespace {

// Lets each case's unique_ptr release its Ppu through ppu_free when the case ends, including when
// an ASSERT returns early.
struct PpuDeleter {
  void operator()(Ppu *p) const { ppu_free(p); }
};

// The console's rule for one column, from the register bits: window n covers [left, right]
// (empty when left > right), optionally inverted; enabled windows combine by the layer's logic.
bool ReferenceInside(int x, bool en1, bool inv1, int l1, int r1, bool en2, bool inv2, int l2,
                     int r2, int logic) {
  // A window covers l <= x <= r, so when left is above right no column is inside before inversion;
  // in the "left above right" case l1 = 10 and r1 = 5 give a = false ^ true = true for every
  // column.
  bool a = ((x >= l1) && (x <= r1)) ^ inv1;
  bool b = ((x >= l2) && (x <= r2)) ^ inv2;
  if (en1 && en2) {
    // The layer's two-bit logic value picks OR, AND, XOR or XNOR, and the combination is used only
    // when both windows are enabled.
    const bool table[4] = {a || b, a && b, a != b, a == b};
    return table[logic];
  }
  // A single enabled window decides alone, and with neither enabled no column is inside.
  return en1 ? a : en2 ? b : false;
}

struct WindowCase {
  const char *name;
  int layer;         // 0-5
  uint8_t sel;       // the layer's nibble: bit 0 inv1, 1 en1, 2 inv2, 3 en2
  uint8_t wh[4];
  int logic;
  int left, right;   // extra columns passed
  std::function<void(Ppu *)> setup;
  int wantX0, wantX1;
  // Effective window edges on this line (after widening) for the reference.
  int l1, r1, l2, r2;
  std::vector<int> wantEdges;  // empty: structure not checked
  // Bit k of inside marks span k; in the OR case the spans [0,10) [10,30) [30,41) [41,61) [61,256)
  // are out, in, in, in, out, giving 0b01110.
  int wantInside;              // -1: not checked
};

// The nibble goes to bit 4 * layer of a 24-bit value whose bytes fill W12SEL, W34SEL and WOBJSEL,
// so layer 4 lands in WOBJSEL's low nibble and layer 5 in its high one; the logic value goes to
// bit 2 * layer across WBGLOG and WOBJLOG in the same way. Every other layer's bits are written as
// zero.
void SetSel(Ppu *p, int layer, uint8_t nibble, int logic) {
  uint32_t sel = 0;
  sel |= (uint32_t)nibble << (4 * layer);
  p->regs.w12sel = (uint8_t)sel;
  p->regs.w34sel = (uint8_t)(sel >> 8);
  p->regs.wobjsel = (uint8_t)(sel >> 16);
  uint16_t log = (uint16_t)(logic << (2 * layer));
  p->regs.wbglog = (uint8_t)log;
  p->regs.wobjlog = (uint8_t)(log >> 8);
}

// Edges l1..r2 are the widened ones: in the expansion case WH 20..30 with 16 left and 24 right
// columns gives 20 - 16 = 4 and 30 + 24 = 54, and on a 64-column wide layer WH 0 and 255 give -64
// and 319.
const WindowCase kCases[] = {
    {"no window enabled: one span, outside", 0, 0x0, {16, 31, 40, 50}, 0, 0, 0, nullptr, 0, 256,
     16, 31, 40, 50, {0, 256}, 0},
    {"window 1 inverted, left above right: all inside", 0, 0x3, {10, 5, 0, 0}, 0, 0, 0, nullptr, 0,
     256, 10, 5, 0, 0, {}, -1},
    {"window 1 [16,31] alone", 1, 0x2, {16, 31, 0, 0}, 0, 0, 0, nullptr, 0, 256, 16, 31, 0, 0,
     {0, 16, 32, 256}, 0b010},
    {"window 2 alone, inverted", 2, 0xC, {0, 0, 100, 120}, 0, 0, 0, nullptr, 0, 256, 0, 0, 100,
     120, {0, 100, 121, 256}, 0b101},
    {"OR of both windows", 3, 0xA, {10, 40, 30, 60}, 0, 0, 0, nullptr, 0, 256, 10, 40, 30, 60,
     {0, 10, 30, 41, 61, 256}, 0b01110},
    {"AND of both windows", 0, 0xA, {10, 40, 30, 60}, 1, 0, 0, nullptr, 0, 256, 10, 40, 30, 60,
     {0, 10, 30, 41, 61, 256}, 0b00100},
    {"XOR of both windows", 0, 0xA, {10, 40, 30, 60}, 2, 0, 0, nullptr, 0, 256, 10, 40, 30, 60,
     {0, 10, 30, 41, 61, 256}, 0b01010},
    {"XNOR of both windows", 0, 0xA, {10, 40, 30, 60}, 3, 0, 0, nullptr, 0, 256, 10, 40, 30, 60,
     {0, 10, 30, 41, 61, 256}, 0b10101},
    {"sprites use WOBJSEL's low nibble and WOBJLOG bits 0-1", 4, 0xB, {0, 100, 50, 200}, 1, 8, 8,
     nullptr, -8, 264, -8, 100, 50, 200, {}, -1},
    {"colour window uses the high nibble and bits 2-3", 5, 0xE, {0, 100, 50, 200}, 2, 8, 8,
     nullptr, -8, 264, -8, 100, 50, 200, {}, -1},
    // 64 extra columns: WH0 = 0 and WH1 = 255 reach the borders of the widened line.
    {"border edges extend on a wide BG layer", 0, 0x2, {0, 255, 0, 0}, 0, 64, 64, nullptr, -64,
     320, -64, 319, 0, 0, {-64, 320}, 0b1},
    {"border edges extend, inverted: nothing inside", 0, 0x3, {0, 255, 0, 0}, 0, 64, 64, nullptr,
     -64, 320, -64, 319, 0, 0, {-64, 320}, 0b0},
    {"the same registers on a narrow layer stay in the picture", 0, 0x3, {0, 255, 0, 0}, 0, 64,
     64, [](Ppu *p) { p->wsLayerMask = 0x2; }, 0, 256, 0, 255, 0, 0, {0, 256}, 0b0},
    {"no extra columns count as narrow", 0, 0x2, {0, 255, 0, 0}, 0, 0, 0, nullptr, 0, 256, 0,
     255, 0, 0, {0, 256}, 0b1},
    {"a window inside the picture keeps its edges on a wide layer", 0, 0x2, {20, 30, 0, 0}, 0, 32,
     32, nullptr, -32, 288, 20, 30, 0, 0, {-32, 20, 31, 288}, 0b010},
    {"BG3 stays narrow before its widen line", 2, 0x0, {0, 0, 0, 0}, 0, 32, 32,
     [](Ppu *p) { p->bg3WidenLine = 100; }, 0, 256, 0, 0, 0, 0, {0, 256}, 0},
    {"clamp band keeps the layer narrow", 1, 0x0, {0, 0, 0, 0}, 0, 32, 32,
     [](Ppu *p) {
       p->clampBandY0[1] = 40;
       p->clampBandY1[1] = 60;
     },
     0, 256, 0, 0, 0, 0, {0, 256}, 0},
    {"mirror mask keeps the layer narrow", 0, 0x0, {0, 0, 0, 0}, 0, 32, 32,
     [](Ppu *p) { p->layerMirrorMask = 1; }, 0, 256, 0, 0, 0, 0, {0, 256}, 0},
    {"window expansion widens a window by the side widths", 0, 0x2, {20, 30, 0, 0}, 0, 16, 24,
     [](Ppu *p) {
       p->windowExpansionMask = 1;
       p->windowExpansionWindows = 1;
     },
     -16, 280, 4, 54, 0, 0, {-16, 4, 55, 280}, 0b010},
};

TEST(PpuWindowSpans, Table) {
  const int kLine = 50;
  for (const WindowCase &c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Ppu, PpuDeleter> ppu(ppu_init());
    ASSERT_TRUE(ppu);
    ppu_reset(ppu.get());
    memcpy(ppu->regs.wh, c.wh, 4);
    SetSel(ppu.get(), c.layer, c.sel, c.logic);
    if (c.setup)
      c.setup(ppu.get());
    PpuWindowSpans s;
    // Filling the result with 0xCC makes any field the call leaves unwritten show up as a wrong
    // value rather than as a plausible zero.
    memset(&s, 0xCC, sizeof(s));
    PpuWindows_CalcWithExtra(&s, ppu.get(), c.layer, kLine, c.left, c.right);
    // Two windows give at most four edges inside the range, so a result needs between one and five
    // spans.
    ASSERT_GE(s.count, 1);
    ASSERT_LE(s.count, 5);
    EXPECT_EQ(s.edges[0], c.wantX0);
    EXPECT_EQ(s.edges[s.count], c.wantX1);
    // Spans must strictly increase and every column of each span must match the reference, so the
    // spans cover the range from the first to the last edge with no gap and no overlap.
    for (int k = 0; k < s.count; k++) {
      ASSERT_LT(s.edges[k], s.edges[k + 1]) << "span " << k;
      for (int x = s.edges[k]; x < s.edges[k + 1]; x++) {
        // The nibble's bits are passed as truth values: bit 1 enables window 1, bit 0 inverts it,
        // bit 3 enables window 2 and bit 2 inverts it.
        bool want = ReferenceInside(x, c.sel & 2, c.sel & 1, c.l1, c.r1, c.sel & 8, c.sel & 4,
                                    c.l2, c.r2, c.logic);
        ASSERT_EQ(((s.inside >> k) & 1) != 0, want) << "column " << x;
      }
    }
    if (!c.wantEdges.empty()) {
      // count spans are bounded by count + 1 edges.
      ASSERT_EQ(s.count + 1u, c.wantEdges.size());
      for (size_t i = 0; i < c.wantEdges.size(); i++)
        EXPECT_EQ(s.edges[i], c.wantEdges[i]) << "edge " << i;
    }
    if (c.wantInside >= 0) {
      EXPECT_EQ(s.inside, c.wantInside);
    }
  }
}

TEST(PpuWindowSpans, ClearCoversTheLayerRange) {
  std::unique_ptr<Ppu, PpuDeleter> ppu(ppu_init());
  ppu_reset(ppu.get());
  ppu->extraLeft = 10;
  ppu->extraRight = 20;
  PpuWindowSpans s;
  // The sprite layer takes the extra columns on both sides: -10 on the left and 256 + 20 = 276 on
  // the right.
  PpuWindows_Clear(&s, ppu.get(), kPpuWindowSprites, 1);
  EXPECT_EQ(s.count, 1);
  EXPECT_EQ(s.inside, 0);
  EXPECT_EQ(s.edges[0], -10);
  EXPECT_EQ(s.edges[1], 276);
  ppu->wsLayerMask = 1;  // BG2 not let in
  PpuWindows_Clear(&s, ppu.get(), 1, 1);
  EXPECT_EQ(s.edges[0], 0);
  EXPECT_EQ(s.edges[1], 256);
}

TEST(PpuWindowSpans, Split) {
  PpuWindowSpans s = {{0, 16, 32, 256}, 3, 0b010};
  int16_t values[8] = {5, 6, 7};
  PpuWindowsSplit(&s, values, 16);  // on an edge
  EXPECT_EQ(s.count, 3);
  PpuWindowsSplit(&s, values, 300);  // outside
  EXPECT_EQ(s.count, 3);
  // Column 20 lies inside span [16,32), so that span is cut in two: its inside bit and its value 6
  // are duplicated, and the bits and values above it move up by one, giving 0b0110 and {5, 6, 6,
  // 7}.
  PpuWindowsSplit(&s, values, 20);
  ASSERT_EQ(s.count, 4);
  const int16_t wantEdges[] = {0, 16, 20, 32, 256};
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(s.edges[i], wantEdges[i]);
  EXPECT_EQ(s.inside, 0b0110);
  const int16_t wantValues[] = {5, 6, 6, 7};
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(values[i], wantValues[i]);
  // Without a value array only edges and bits change: 100 cuts span [32,256), whose clear bit is
  // duplicated, leaving 0b00110.
  PpuWindowsSplit(&s, nullptr, 100);
  EXPECT_EQ(s.count, 5);
  EXPECT_EQ(s.inside, 0b00110);
  PpuWindowSpans empty = {{0}, 0, 0};
  // An empty list has no span to cut, so its count stays zero.
  PpuWindowsSplit(&empty, nullptr, 5);
  EXPECT_EQ(empty.count, 0);
}

// Seven spans fill the eight edges: a further split must not write past them.
TEST(PpuWindowSpansDeathTest, SplitBeyondSevenSpansIsRefused) {
  // Seven spans already use all eight edge slots.
  PpuWindowSpans s = {{0, 10, 20, 30, 40, 50, 60, 256}, 7, 0x55};
  PpuWindowSpans before = s;
  // Debug builds stop here with the message; release builds must return and leave the list byte
  // for byte as it was.
  EXPECT_DEBUG_DEATH(PpuWindowsSplit(&s, nullptr, 100), "window span list is full");
#ifdef NDEBUG
  EXPECT_EQ(0, memcmp(&s, &before, sizeof(s)));
#else
  (void)before;
#endif
}

}  // namespace
