// Differential test: seeded random VRAM, CGRAM, OAM and register states in BG modes 0-3 and 7,
// drawn by the line renderer and by the legacy per-pixel renderer from identical copies of the
// record; every row must match. The legacy renderer is given sprite rows built here, by a
// reference of the console's sprite rules written apart from the renderer (all eight OBSEL
// sizes, flips, X wrap, object interlace, the 32-sprite and 34-tile limits), so a fault in the
// shared sprite evaluation shows as a difference too. States include Mode 7 EXTBG and direct
// colour in modes 3 and 7.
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
//   mode 0 states set both bits alike.
#include <cstring>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "ppu/ppu_legacy.h"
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
  r.setini = byte() & 0x0F;
  if (mode == 7 && rng() % 3 == 0)
    r.setini |= 0x40;  // EXTBG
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
  if ((mode == 3 || mode == 7) && rng() % 3 == 0)
    r.cgwsel |= 1;  // direct colour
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

// The console's sprite sizes for OBSEL bits 5-7, (small, large), as width and height.
const int kObjWidth[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {16, 32}, {16, 32}};
const int kObjHeight[8][2] = {{8, 16}, {8, 32}, {8, 64}, {16, 32}, {16, 64}, {32, 64}, {32, 64}, {32, 32}};

struct RefFlags {
  bool rangeOver = false, timeOver = false;
};

// The sprite row of visible line `line` by the console's rules, one pixel at a time: OAM is
// scanned from the priority sprite; the first 32 sprites on the line are kept; their 8-pixel
// columns that touch the picture are fetched from the last kept sprite to the first, at most 34;
// an opaque pixel replaces what the row holds, so the earliest sprite ends on top.
void ReferenceSpriteRow(const Ppu *p, int line, uint16_t *row, RefFlags &flags) {
  for (int i = 0; i < kPpuLineWidth; i++)
    row[i] = 0x0500;
  const PpuRegs &r = p->regs;
  if (r.inidisp & 0x80)
    return;
  const int y = line - 1, sel = r.obsel >> 5;
  const bool interlace = r.setini & 2;
  const int first = (r.oamaddh & 0x80) ? (r.oamaddl >> 1) : 0;
  int kept[32], n = 0;
  for (int k = 0; k < 128; k++) {
    const int i = (first + k) & 127;
    const int hb = (p->highOam[i >> 2] >> (2 * (i & 3))) & 3;
    const int w = kObjWidth[sel][hb >> 1], h = kObjHeight[sel][hb >> 1];
    const int rowIn = (y - (p->oam[2 * i] >> 8)) & 255;
    if (rowIn >= (interlace ? h / 2 : h))
      continue;
    const int x9 = (p->oam[2 * i] & 255) | (hb & 1) << 8;
    const int X = x9 >= 256 ? x9 - 512 : x9;
    if (X + w <= 0)
      continue;  // wholly left of the picture: not on the line
    if (n == 32) {
      flags.rangeOver = true;
      break;
    }
    kept[n++] = i;
  }
  int fetched = 0;
  for (int k = n - 1; k >= 0; k--) {
    const int i = kept[k];
    const uint16_t attr = p->oam[2 * i + 1];
    const int hb = (p->highOam[i >> 2] >> (2 * (i & 3))) & 3;
    const int w = kObjWidth[sel][hb >> 1], h = kObjHeight[sel][hb >> 1];
    const int x9 = (p->oam[2 * i] & 255) | (hb & 1) << 8;
    const int X = x9 >= 256 ? x9 - 512 : x9;
    int sr = (y - (p->oam[2 * i] >> 8)) & 255;
    if (interlace)
      sr = 2 * sr + 1 - p->fieldFlag;
    const bool hflip = attr & 0x4000, vflip = attr & 0x8000;
    if (vflip)
      sr = h - 1 - sr;
    uint32_t base = (uint32_t)(r.obsel & 7) * 8192;
    if (attr & 0x100)
      base += (uint32_t)(((r.obsel >> 3) & 3) + 1) * 4096;
    const int t = attr & 0xFF, pal = (attr >> 9) & 7, prio = (attr >> 12) & 3;
    for (int c8 = 0; c8 < w / 8; c8++) {
      const int sx = X + 8 * c8;
      if (sx + 8 <= 0 || sx >= 256)
        continue;
      if (++fetched > 34) {
        flags.timeOver = true;
        return;
      }
      // One 16 x 16-tile name table: row and column each wrap within it.
      const int tc = hflip ? w / 8 - 1 - c8 : c8;
      const int tileNum = (((t >> 4) + (sr >> 3)) & 15) * 16 + (((t & 15) + tc) & 15);
      const uint32_t a = base + (uint32_t)tileNum * 16 + (uint32_t)(sr & 7);
      const uint16_t w01 = p->vram[a & 0x7FFF], w23 = p->vram[(a + 8) & 0x7FFF];
      for (int px = 0; px < 8; px++) {
        const int x = sx + px;
        if (x < 0 || x > 255)
          continue;
        const int bit = hflip ? px : 7 - px;
        const int v = ((w01 >> bit) & 1) | ((w01 >> (bit + 8)) & 1) << 1 |
                      ((w23 >> bit) & 1) << 2 | ((w23 >> (bit + 8)) & 1) << 3;
        if (v)
          row[x + kPpuLineOrigin] =
              (uint16_t)((0x24 + 0x40 * prio + (pal < 4 ? 2 : 0)) << 8 | (128 + 16 * pal + v));
      }
    }
  }
}

void DrawFrame(Ppu *ppu, uint8_t mosaic) {
  ppu_runLine(ppu, 0);
  ppu_write(ppu, 0x06, mosaic);
  for (int l = 1; l <= 224; l++)
    ppu_runLine(ppu, l);
}

// The legacy renderer's frame with the reference sprite rows in place of the evaluated ones.
RefFlags DrawFrameWithReferenceSprites(Ppu *ppu, uint8_t mosaic) {
  RefFlags flags;
  ppu_runLine(ppu, 0);
  ppu_write(ppu, 0x06, mosaic);
  for (int l = 1; l <= 224; l++) {
    ppu_runLineState(ppu, l);
    ReferenceSpriteRow(ppu, l, ppu->objLine, flags);
    ppu_draw_whole_line_legacy(ppu, l);
  }
  return flags;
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
      const RefFlags ref = DrawFrameWithReferenceSprites(legacy, mosaic);
      EXPECT_EQ(line->rangeOver, ref.rangeOver ? 1 : 0);
      EXPECT_EQ(line->timeOver, ref.timeOver ? 1 : 0);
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
