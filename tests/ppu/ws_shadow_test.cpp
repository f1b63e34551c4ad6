// World shadow tilemap: pass-through without a world, the VRAM hook and the frame capture at world
// positions, lookups (hit, miss, blank tile, periodic fold), prefill / force / game-write
// protection, the history mode's trim, row re-alignment and east-echo rejection, and the
// alignment score.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "machine/snes.h"
#include "ppu/ppu_widescreen.h"
#include "ppu/ws_shadow.h"
#include "ppu_lines_fixture.h"

using namespace ppulines;

namespace {

// The module is one per process: every test starts from the same settings.
void Settings(int retain = 0, int westKeep = 0, int captureCols = 0, int echo = 0) {
  WsShadowReset();
  for (int l = 0; l < 2; l++) {
    WsShadowSetRetainHistory(l, retain);
    WsShadowSetWestKeep(l, westKeep);
    WsShadowSetEastKeep(l, 0);
    WsShadowSetCaptureCols(l, captureCols);
    WsShadowSetRejectEastEcho(l, echo);
    WsShadowSetRespectGameWrites(l, 0);
    WsShadowSetBlankTile(l, 0x10000);  // none
  }
}

// BG1's 32 x 32 map at word 0x1000.
constexpr uint16_t kBase = 0x1000;

void MapLayer(Fixture &f) {
  f.ppu->regs.bgsc[0] = kBase >> 8;
  f.ppu->regs.bgmode = 1;
}

void WriteVram(Ppu *ppu, uint16_t addr, uint16_t value) {
  ppu_write(ppu, 0x15, 0x80);
  ppu_write(ppu, 0x16, (uint8_t)addr);
  ppu_write(ppu, 0x17, (uint8_t)(addr >> 8));
  ppu_write(ppu, 0x18, (uint8_t)value);
  ppu_write(ppu, 0x19, (uint8_t)(value >> 8));
}

TEST(WsShadow, PassThroughWithoutAWorld) {
  Settings();
  Fixture f;
  MapLayer(f);
  WsShadowFrame(f.ppu);  // no enable request: the layer stays inactive
  EXPECT_EQ(WsShadowLayerActive(0), 0);
  EXPECT_EQ(WsShadowTile(0, -8, 0, 0, kBase, 0x1234), 0x1234);
  EXPECT_EQ(WsShadowTile(0, 300, 0, 0, kBase, 0x4321), 0x4321);
  EXPECT_EQ(WsShadowTile(5, -8, 0, 0, kBase, 0x55), 0x55) << "invalid layer";
  EXPECT_EQ(WsShadowLayerActive(2), 0);
}

// Outside history mode the frame step stores the visible window at world tiles (worldX / 8 + i,
// worldY / 8 + j), and the VRAM hook stores every later write at its world position.
TEST(WsShadow, CaptureAndVramHookAtWorldPositions) {
  Settings();
  Fixture f;
  MapLayer(f);
  for (int i = 0; i < 1024; i++)
    f.ppu->vram[kBase + i] = (uint16_t)(0x0100 + i);
  WsShadowSetWorld(0, 1024, 16);  // world pixels: tile column 128, tile row 2
  WsShadowFrame(f.ppu);
  ASSERT_EQ(WsShadowLayerActive(0), 1);
  EXPECT_EQ(WsShadowWorldX(0), 1024);
  EXPECT_EQ(WsShadowScrollY(0), 16);
  uint16_t w = 0;
  // Window column i reads tilemap column (128 + i) & 31 = i, row (2 + j) & 31.
  ASSERT_EQ(WsShadowLookupWorldTile(0, 128, 2, &w), 1);
  EXPECT_EQ(w, 0x0100 + 2 * 32 + 0);
  ASSERT_EQ(WsShadowLookupWorldTile(0, 128 + 31, 2 + 28, &w), 1);
  EXPECT_EQ(w, 0x0100 + 30 * 32 + 31);
  EXPECT_EQ(WsShadowLookupWorldTile(0, 128 + 32, 2, &w), 0) << "one tile past the window";
  EXPECT_EQ(WsShadowLookupWorldTile(0, 127, 2, &w), 0);
  // A write to tilemap column 5, row 3: world column 5 + (1024 >> 8) * 32 = 133, row 2 + (3 - 2).
  WriteVram(f.ppu, kBase + 3 * 32 + 5, 0x7777);
  ASSERT_EQ(WsShadowLookupWorldTile(0, 133, 3, &w), 1);
  EXPECT_EQ(w, 0x7777);
  EXPECT_EQ(WsShadowDebugCell(0, 133, 3, &w), 1);
  // Rows above the world row wrap into the map below: tilemap row 1 is world row 2 + 31 = 33.
  WriteVram(f.ppu, kBase + 1 * 32 + 5, 0x6666);
  ASSERT_EQ(WsShadowLookupWorldTile(0, 133, 33, &w), 1);
  EXPECT_EQ(w, 0x6666);
  // Beyond the map: nothing.
  EXPECT_EQ(WsShadowLookupWorldTile(0, 4096, 0, &w), 0);
  EXPECT_EQ(WsShadowDebugCell(0, 0, 512, &w), 0);
}

TEST(WsShadow, Lookups) {
  Settings();
  Fixture f;
  MapLayer(f);
  WsShadowSetWorld(0, 1024, 0);
  WsShadowFrame(f.ppu);
  uint64_t before[kWsStatCount], after[kWsStatCount];
  WsShadowGetMarginStats(0, before);
  // Inside the picture: the tilemap word.
  EXPECT_EQ(WsShadowTile(0, 8, 0, 0, kBase, 0x1111), 0x1111);
  EXPECT_EQ(WsShadowTile(0, 248, 0, 0, kBase, 0x1111), 0x1111);
  // West of the picture: world column (1024 - 8) / 8 = 127, not known yet: passes through.
  EXPECT_EQ(WsShadowTile(0, -8, 5, 0, kBase, 0x2222), 0x2222);
  WsShadowForceTile(0, 127, 0, 0x0ABC);
  EXPECT_EQ(WsShadowTile(0, -8, 5, 0, kBase, 0x2222), 0x0ABC) << "y 5 lies in world row 0";
  EXPECT_EQ(WsShadowTile(0, -8, 8, 0, kBase, 0x2222), 0x2222) << "world row 1 is unknown";
  // East: the window covered world columns 128-159; 160 is a miss, filled by the blank tile.
  WsShadowSetBlankTile(0, 0x0042);
  EXPECT_EQ(WsShadowTile(0, 256, 0, 0, kBase, 0x3333), 0x0042);
  EXPECT_EQ(WsShadowTile(0, 248, 0, 0, kBase, 0x3333), 0x3333);
  WsShadowGetMarginStats(0, after);
  EXPECT_EQ(after[kWsStatWestHit] - before[kWsStatWestHit], 1u);
  EXPECT_EQ(after[kWsStatWestPass] - before[kWsStatWestPass], 2u);
  EXPECT_EQ(after[kWsStatEastBlank] - before[kWsStatEastBlank], 1u);
  uint64_t none[kWsStatCount];
  WsShadowGetMarginStats(3, none);
  EXPECT_EQ(none[0], 0u);
}

TEST(WsShadow, PrefillForceAndGameWrites) {
  Settings();
  Fixture f;
  MapLayer(f);
  WsShadowSetWorld(0, 0, 0);
  WsShadowFrame(f.ppu);
  uint16_t w;
  WsShadowPrefillTile(0, 500, 7, 0x0011);
  EXPECT_EQ(WsShadowDebugCell(0, 500, 7, &w), 2);
  EXPECT_EQ(w, 0x0011);
  WsShadowPrefillTile(0, 500, 7, 0x0022);
  EXPECT_EQ(WsShadowDebugCell(0, 500, 7, &w), 2);
  EXPECT_EQ(w, 0x0022) << "a prefill replaces a prefilled tile";
  WsShadowForceTile(0, 500, 7, 0x0033);
  EXPECT_EQ(WsShadowDebugCell(0, 500, 7, &w), 1);
  WsShadowPrefillTile(0, 500, 7, 0x0044);
  EXPECT_EQ(WsShadowDebugCell(0, 500, 7, &w), 1);
  EXPECT_EQ(w, 0x0033) << "a prefill never replaces a real tile";
  WsShadowInvalidateTile(0, 500, 7);
  EXPECT_EQ(WsShadowDebugCell(0, 500, 7, &w), 0);

  // A game write outlives forced tiles for n frames (n clamped to 0..250).
  WsShadowSetRespectGameWrites(0, -3);
  WriteVram(f.ppu, kBase + 4, 0x0555);  // world (4, 0)
  WsShadowForceTile(0, 4, 0, 0x0666);
  ASSERT_EQ(WsShadowLookupWorldTile(0, 4, 0, &w), 1);
  EXPECT_EQ(w, 0x0666) << "n = 0: the force takes effect at once";
  WsShadowSetRespectGameWrites(0, 5);
  snes_frame_counter = 1000;
  WriteVram(f.ppu, kBase + 4, 0x0555);
  snes_frame_counter = 1005;
  WsShadowForceTile(0, 4, 0, 0x0666);
  WsShadowLookupWorldTile(0, 4, 0, &w);
  EXPECT_EQ(w, 0x0555) << "written 5 frames ago";
  snes_frame_counter = 1006;
  WsShadowForceTile(0, 4, 0, 0x0666);
  WsShadowLookupWorldTile(0, 4, 0, &w);
  EXPECT_EQ(w, 0x0666) << "written 6 frames ago";
  WsShadowSetRespectGameWrites(0, 0);
  // Without an enable request or an active frame, prefill and force are refused.
  WsShadowFrame(f.ppu);  // no request this time: inactive
  WsShadowForceTile(0, 900, 9, 0x0777);
  EXPECT_EQ(WsShadowLookupWorldTile(0, 900, 9, &w), 0);
}

// A tilemap row repeating every 8 tiles continues its pattern into the side columns.
TEST(WsShadow, PeriodicFold) {
  Settings();
  Fixture f;
  MapLayer(f);
  for (int c = 0; c < 32; c++)
    f.ppu->vram[kBase + 2 * 32 + c] = (uint16_t)(0x0100 + c % 8);
  for (int c = 0; c < 32; c++)
    f.ppu->vram[kBase + 1024 + 2 * 32 + c] = 0x0999;  // the second screen holds something else
  WsShadowSetPeriodicFold(0);
  WsShadowFrame(f.ppu);
  EXPECT_EQ(WsShadowLayerActive(0), 1);
  // Tilemap column 33 (second screen, row 2) at scroll column 0: v = 33 is off the visible 32, so
  // the row continues with column 33 mod 8 = 1.
  const uint16_t addr = kBase + 1024 + 2 * 32 + 1;
  EXPECT_EQ(WsShadowTile(0, 264, 16, 0, addr, 0x0999), 0x0101);
  EXPECT_EQ(WsShadowTile(0, 264, 16, 0, (uint16_t)(kBase + 1024 + 2 * 32 + 6), 0x0999), 0x0106);
  // A row without a period passes the word through.
  for (int c = 0; c < 32; c++)
    f.ppu->vram[kBase + 3 * 32 + c] = (uint16_t)(0x0200 + c);
  EXPECT_EQ(WsShadowTile(0, 264, 24, 0, (uint16_t)(kBase + 1024 + 3 * 32 + 1), 0x0999), 0x0999);
}

// History mode. The picture's tile rows are the map's rows; captures are 32 columns x 29 rows.
struct History {
  Fixture f;
  int w = 64;  // world tile column of the picture's left edge
  History() {
    MapLayer(f);
    for (int i = 0; i < 2048; i++)
      f.ppu->vram[kBase + i] = 0;
  }
  void Step() {
    WsShadowSetWorld(0, w * 8, 0);
    WsShadowFrame(f.ppu);
  }
  void Deck(int row, uint16_t word) {
    for (int c = 0; c < 32; c++)
      f.ppu->vram[kBase + row * 32 + c] = word;
  }
};

TEST(WsShadow, HistoryTrimKeepsTheWestColumns) {
  Settings(1, 0);
  History h;
  h.Deck(20, 0x0123);
  h.Step();
  uint16_t w;
  for (int c = h.w - 30; c < h.w; c++)
    for (int r = 0; r < 4; r++)
      WsShadowForceWestViewportTile(0, c, r, (uint16_t)(0x0400 + c));
  EXPECT_EQ(WsShadowDebugCell(0, h.w - 30, 0, &w), 1);
  WsShadowForceWestViewportTile(0, h.w, 0, 0x0001);
  WsShadowDebugCell(0, h.w, 0, &w);
  EXPECT_NE(w, 0x0001) << "west viewport tiles lie west of the picture";
  h.Step();
  // westKeep 0 keeps 12 columns; the 16 beyond them are forgotten.
  for (int c = h.w - 12; c < h.w; c++)
    EXPECT_EQ(WsShadowDebugCell(0, c, 0, &w), 1) << c;
  for (int c = h.w - 28; c < h.w - 12; c++)
    EXPECT_EQ(WsShadowDebugCell(0, c, 0, &w), 0) << c;
  EXPECT_EQ(WsShadowDebugCell(0, h.w - 29, 0, &w), 1);
  // The capture itself is stored at the picture's columns, rows 0-28.
  ASSERT_EQ(WsShadowLookupWorldTile(0, h.w + 3, 20, &w), 1);
  EXPECT_EQ(w, 0x0123);
  // West keep 40 is clamped to 32.
  WsShadowSetWestKeep(0, 40);
  h.Step();
  EXPECT_EQ(WsShadowDebugCell(0, h.w - 29, 0, &w), 1);
  EXPECT_EQ(WsShadowDebugCell(0, h.w - 33, 0, &w), 0) << "the 33rd column west is trimmed";
}

// The densest row of the capture moves up by one row: the kept west columns move up by one row,
// and the bottom row of a kept column takes the mirrored picture column's tile.
TEST(WsShadow, HistoryRealignsTheKeptColumns) {
  Settings(1, 0);
  History h;
  h.Deck(10, 0x0123);
  h.f.ppu->vram[kBase + 28 * 32 + 0] = 0x0ABC;  // picture column 0, bottom row
  h.Step();
  for (int r = 5; r <= 8; r++)
    WsShadowForceWestViewportTile(0, h.w - 1, r, (uint16_t)(0x0500 + r));
  h.Deck(10, 0);
  h.Deck(9, 0x0123);
  h.Step();
  uint16_t w;
  for (int r = 5; r <= 8; r++) {
    ASSERT_EQ(WsShadowLookupWorldTile(0, h.w - 1, r - 1, &w), 1) << r;
    EXPECT_EQ(w, 0x0500 + r) << "row " << r << " moved to " << r - 1;
  }
  EXPECT_EQ(WsShadowLookupWorldTile(0, h.w - 1, 8, &w) && w == 0x0508, false);
  ASSERT_EQ(WsShadowLookupWorldTile(0, h.w - 1, 28, &w), 1);
  EXPECT_EQ(w, 0x0ABC);
}

// With rejectEastEcho, a captured column beyond the picture that repeats a picture column is not
// stored (16-pixel tiles: the picture is 16 columns, the capture 20).
TEST(WsShadow, EastEchoIsRejected) {
  Settings(1, 0, 20, 1);
  History h;
  h.f.ppu->regs.bgmode = 0x11;  // BG1 16 x 16 tiles
  for (int r = 0; r < 16; r++)
    for (int c = 0; c < 20; c++)
      h.f.ppu->vram[kBase + r * 32 + c] = (uint16_t)(0x0100 + (c < 16 ? c : c - 16) + 16 * r);
  h.f.ppu->vram[kBase + 5 * 32 + 19] = 0x0FFF;  // column 19 differs from column 3 in one row
  WsShadowSetWorld(0, h.w * 16, 0);
  WsShadowFrame(h.f.ppu);
  uint16_t w;
  EXPECT_EQ(WsShadowDebugCell(0, h.w + 15, 0, &w), 1);
  for (int c = 16; c < 19; c++)
    EXPECT_EQ(WsShadowDebugCell(0, h.w + c, 0, &w), 0) << c;
  EXPECT_EQ(WsShadowDebugCell(0, h.w + 19, 0, &w), 1);
}

// Alignment score: cells count where either capture is non-blank; 2 for equal words, 1 for
// different ones; at least 4 overlapping columns and more than 15 counted cells.
TEST(WsShadow, AlignmentScore) {
  std::vector<uint16_t> pw(32 * 32, 0), lw(32 * 32, 0);
  std::vector<uint8_t> pf(32 * 32, 0), lf(32 * 32, 0);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 8; c++) {
      pw[r * 32 + c] = lw[r * 32 + c] = (uint16_t)(r * 8 + c + 1);
      pf[r * 32 + c] = lf[r * 32 + c] = 1;
    }
  lw[0] = 999;                            // one differing pair
  pf[3 * 32 + 7] = 0;                      // one one-sided cell
  int cells = 0;
  EXPECT_EQ(ScoreLiveViewportDy(pw.data(), pf.data(), 8, 4, 100, lw.data(), lf.data(), 8, 4, 100, 0, &cells),
            30 * 2 + 1);
  EXPECT_EQ(cells, 32);
  // Live one row lower (offset 1): previous rows 1-3 against live rows 0-2.
  EXPECT_EQ(ScoreLiveViewportDy(pw.data(), pf.data(), 8, 4, 100, lw.data(), lf.data(), 8, 4, 100, 1, &cells) >= 0, true);
  EXPECT_EQ(cells, 24);
  // Overlap of 3 columns, too few cells, nothing at all.
  EXPECT_EQ(ScoreLiveViewportDy(pw.data(), pf.data(), 8, 4, 100, lw.data(), lf.data(), 8, 4, 105, 0, &cells), -1);
  EXPECT_EQ(ScoreLiveViewportDy(pw.data(), pf.data(), 8, 2, 100, lw.data(), lf.data(), 4, 2, 100, 0, &cells), -1);
  EXPECT_EQ(cells, 8);
  EXPECT_EQ(ScoreLiveViewportDy(pw.data(), pf.data(), 8, 0, 100, lw.data(), lf.data(), 8, 4, 100, 0, &cells), -1);
}

}  // namespace

namespace {

// The BG drawer takes the side columns' tiles from the world shadow: west of the picture the
// forced world tiles show, inside it VRAM, east of it (unknown world tiles) the tilemap word.
TEST(WsShadow, DrawerUsesTheShadowInTheSideColumns) {
  Settings();
  Fixture f;
  std::vector<uint32_t> px(320 * 224, 0);
  PpuBeginDrawing(f.ppu, px.data(), 320 * 4, kPpuRenderFlagLineRenderer);
  PpuSetExtraSpace(f.ppu, 32);
  f.HideSprites();
  MapLayer(f);
  f.ppu->regs.bg12nba = 0x02;
  f.ppu->regs.tm = 0x01;
  f.PaintSolid(0x2000, 1, 4, 3);
  f.PaintSolid(0x2000, 2, 4, 5);
  for (int i = 0; i < 1024; i++)
    f.ppu->vram[kBase + i] = 1;
  WsShadowSetWorld(0, 1024, 0);
  WsShadowFrame(f.ppu);
  for (int r = 0; r < 29; r++)
    WsShadowForceTile(0, 127, r, 2);
  f.Frame(3);
  auto index = [&](int x) { return f.indexOf.at(px[(size_t)1 * 320 + x + 32]); };
  EXPECT_EQ(index(-8), 5);
  EXPECT_EQ(index(-1), 5);
  EXPECT_EQ(index(-9), 3) << "world column 126 is unknown: the tilemap word";
  EXPECT_EQ(index(0), 3);
  EXPECT_EQ(index(256), 3);
  Settings();
}

}  // namespace

namespace {

// Re-alignment without a deck row (no row holds 5 cells and the last row holding any stays at row
// 20): the sparse rows 3-8 move up by one row. The tile match finds them one row up and the
// row occupancy agrees, so the kept west columns move up by one row as well.
TEST(WsShadow, HistoryRealignsBySparseRows) {
  Settings(1, 0);
  History h;
  auto paint = [&](int shift) {
    for (int i = 0; i < 2048; i++)
      h.f.ppu->vram[kBase + i] = 0;
    for (int k = 3; k <= 8; k++)
      for (int j = 0; j < 4; j++)
        h.f.ppu->vram[kBase + (k - shift) * 32 + (k * 3 + j * 5) % 32] = (uint16_t)(0x0100 + k * 16 + j);
    h.f.ppu->vram[kBase + 20 * 32] = 0x0777;
  };
  paint(0);
  h.Step();
  for (int r = 10; r <= 12; r++)
    WsShadowForceWestViewportTile(0, h.w - 1, r, (uint16_t)(0x0500 + r));
  paint(1);
  h.Step();
  uint16_t w;
  for (int r = 10; r <= 12; r++) {
    ASSERT_EQ(WsShadowLookupWorldTile(0, h.w - 1, r - 1, &w), 1) << r;
    EXPECT_EQ(w, 0x0500 + r) << "row " << r << " moved to " << r - 1;
  }
  // Unchanged content: nothing moves.
  h.Step();
  ASSERT_EQ(WsShadowLookupWorldTile(0, h.w - 1, 9, &w), 1);
  EXPECT_EQ(w, 0x050A);
}

}  // namespace
