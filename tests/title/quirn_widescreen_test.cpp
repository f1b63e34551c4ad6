// The widescreen path end to end on game 4: the frame-size hook validates the terrain and widens
// the frame to 682 x 224, the draw hook configures the side columns, and the PPU's line renderer
// draws the level's continuation into both side columns through the title's tile callback.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "ppu/ppu.h"
#include "ppu/ppu_widescreen.h"
#include "title/quirn_display.h"
#include "support/upper_hooks.h"

// The program fills the hook records at start-up, before the machine runs; so does this test.
[[maybe_unused]] static const bool kUpperHooksInstalled = (install_runtime_hooks_for_tests(), true);

namespace {

constexpr int kScrollX = 600, kScrollY = 16, kLevelEnd = 1280, kSide = 213, kWidth = 256 + 2 * kSide;
constexpr uint32_t kCharBase = 0x2000;  // BG12NBA = 2

void Put16(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
int Block(int bx, int by) { return (bx * 7 + by * 3) % 64; }
// Block words are tiles 256..511 so their characters fit beside the 64 x 64 map at word 0.
uint16_t Word(int block, int quarter) { return (uint16_t)(0x0100 + block * 4 + quarter); }
uint16_t Expected(int x, int y) { return Word(Block(x >> 4, y >> 4), ((x >> 3) & 1) * 2 + ((y >> 3) & 1)); }
int ColourIndex(int tile) { return (tile * 7 + 3) % 15 + 1; }
uint16_t Bgr(int i) { return (uint16_t)((i * 127 + 0x0421) & 0x7FFF); }
uint32_t Rgb(uint16_t c) {
  auto ch = [](int c5) { return (uint32_t)((c5 << 3) | (c5 >> 2)); };
  return ch(c & 31) << 16 | ch((c >> 5) & 31) << 8 | ch((c >> 10) & 31);
}

TEST(QuirnWidescreen, Game4TerrainFillsBothSideColumns) {
  std::vector<uint8_t> rom(0x280000, 0);
  for (int n = 0; n < 512; n++)
    for (int q = 0; q < 4; q++) Put16(&rom[0x120000 + n * 8 + q * 2], Word(n, q));
  Cart cart = {};
  cart.rom = rom.data();
  cart.romSize = 0x280000;
  Snes snes = {};
  snes.cart = &cart;
  Ppu *ppu = ppu_init();
  Ppu *savedPpu = g_ppu;
  Snes *savedSnes = g_snes;
  g_ppu = ppu;
  g_snes = &snes;
  memset(g_ram, 0, sizeof(g_ram));
  g_ram[0x1FF00] = 8;
  g_ram[0x0100] = 0xC0;
  g_ram[0x070A] = 1;
  g_ram[0x0022] = kLevelEnd / 256 - 1;
  Put16(&g_ram[0x0210], kScrollX);
  Put16(&g_ram[0x0216], kScrollY);
  for (int bx = 0; bx < kLevelEnd / 16; bx++)
    for (int by = 0; by < 27; by++) g_ram[0x2000 + ((bx >> 4) * 27 + by) * 16 + (bx & 15)] = (uint8_t)Block(bx, by);
  // The game's picture in the 64 x 64 map, and solid characters for tiles 256..511.
  for (int y = kScrollY & ~7; y < kScrollY + 232; y += 8)
    for (int x = kScrollX & ~7; x < kScrollX + 264; x += 8) {
      int tx = x >> 3, ty = y >> 3;
      ppu->vram[(tx & 31) | (ty & 31) << 5 | (tx >> 5 & 1) << 10 | (ty >> 5 & 1) << 11] = Expected(x, y);
    }
  for (int t = 256; t < 512; t++) {
    int v = ColourIndex(t);
    for (int row = 0; row < 8; row++) {
      ppu->vram[kCharBase + t * 16 + row] = (uint16_t)(((v & 1) ? 0x00FF : 0) | ((v & 2) ? 0xFF00 : 0));
      ppu->vram[kCharBase + t * 16 + row + 8] = (uint16_t)(((v & 4) ? 0x00FF : 0) | ((v & 8) ? 0xFF00 : 0));
    }
  }
  for (int i = 0; i < 256; i++) ppu->cgram[i] = Bgr(i);
  PpuRegs &r = ppu->regs;
  r.inidisp = 0x0F;
  r.bgmode = 1;
  r.bgsc[0] = 3;
  r.bg12nba = 0x02;
  r.tm = 0x01;
  r.hScroll[0] = kScrollX;
  r.vScroll[0] = kScrollY;

  // The host's order: frame size, binding, extra space, then the draw hook and the lines.
  quirn_display_reset();
  quirn_display_configure(0, 1);
  int32_t w = 0, h = 0;
  quirn_display_prepare(1920, 1080, &w, &h);
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, 224);
  ASSERT_EQ(quirn_display_source(), 2);
  std::vector<uint32_t> rows((size_t)kWidth * 240, 0xDEADBEEF);
  PpuBeginDrawing(ppu, rows.data(), kWidth * 4, kPpuRenderFlagLineRenderer);
  PpuSetExtraSpace(ppu, kSide);
  quirn_display_before_raster();
  for (int line = 0; line <= 224; line++) ppu_runLine(ppu, line);

  int checked = 0;
  for (int line = 1; line <= 192; line += 7)
    for (int x = -kSide; x < 256 + kSide; x += 5) {
      int y = kScrollY + line, levelX = kScrollX + x;
      uint16_t word = Expected(levelX, y);
      uint32_t want = Rgb(Bgr(ColourIndex(word & 0x3FF)));
      ASSERT_EQ(rows[(size_t)(line - 1) * kWidth + (size_t)(x + kSide)], want) << "x " << x << " line " << line;
      checked++;
    }
  EXPECT_GT(checked, 3000);
  quirn_display_configure(1, 0);
  g_ppu = savedPpu;
  g_snes = savedSnes;
  ppu_set_vram_write_log_hook(nullptr);
  ppu_free(ppu);
}

}  // namespace
