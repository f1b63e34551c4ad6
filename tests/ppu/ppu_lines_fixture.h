// Shared fixture of the line renderer tests: a PPU record bound to a 256 x 224 picture, a painter
// that writes tiles in the console's planar format, a tilemap writer, and a CGRAM in which every
// index has its own colour, so that a picture column can be traced back to the CGRAM index shown.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "ppu/ppu.h"

namespace ppulines {

// The console's 5-bit to 8-bit channel expansion scaled by the brightness 0-15.
inline uint32_t Channel(int c5, int brightness) { return ((c5 << 3) | (c5 >> 2)) * brightness / 15; }

inline uint32_t Rgb(uint16_t bgr15, int brightness = 15) {
  return Channel(bgr15 & 31, brightness) << 16 | Channel((bgr15 >> 5) & 31, brightness) << 8 |
         Channel((bgr15 >> 10) & 31, brightness);
}

// Distinct BGR15 colour per index (127 is odd, so i * 127 is one-to-one modulo 32768).
inline uint16_t IndexColour(int i) { return (uint16_t)((i * 127 + 0x0421) & 0x7FFF); }

struct Fixture {
  Ppu *ppu = nullptr;
  std::vector<uint32_t> pixels;
  std::map<uint32_t, int> indexOf;

  explicit Fixture(uint32_t flags = kPpuRenderFlagLineRenderer) : pixels(256 * 224, 0xDEADBEEF) {
    ppu = ppu_init();
    PpuBeginDrawing(ppu, pixels.data(), 256 * 4, flags);
    for (int i = 0; i < 256; i++) {
      ppu->cgram[i] = IndexColour(i);
      indexOf[Rgb(ppu->cgram[i])] = i;
    }
    ppu->regs.inidisp = 0x0F;
  }
  ~Fixture() { ppu_free(ppu); }
  Fixture(const Fixture &) = delete;
  Fixture &operator=(const Fixture &) = delete;

  void SetFlags(uint32_t flags) { ppu->renderFlags = flags; }

  // Paints tile `tile` of `bpp` bits per pixel at character base word `base`: pix[row][col].
  void PaintTile(uint32_t base, int tile, int bpp, const uint8_t pix[8][8]) {
    uint32_t a = base + (uint32_t)tile * bpp * 4;
    for (int row = 0; row < 8; row++) {
      for (int pair = 0; pair < bpp / 2; pair++) {
        uint16_t w = 0;
        for (int col = 0; col < 8; col++) {
          int v = pix[row][col];
          w |= (uint16_t)(((v >> (2 * pair)) & 1) << (7 - col));
          w |= (uint16_t)(((v >> (2 * pair + 1)) & 1) << (15 - col));
        }
        ppu->vram[(a + row + pair * 8) & 0x7FFF] = w;
      }
    }
  }
  void PaintSolid(uint32_t base, int tile, int bpp, int value) {
    uint8_t pix[8][8];
    std::memset(pix, value, sizeof pix);
    PaintTile(base, tile, bpp, pix);
  }

  // Writes the tilemap word of tile column col, row row (0-63) of a map at word base `mapBase`
  // laid out as four 32 x 32 screens by `sc` bits 0-1.
  void SetMap(uint32_t mapBase, uint8_t sc, int col, int row, uint16_t word) {
    uint32_t screen = 0;
    if (col >= 32 && (sc & 1))
      screen += 1;
    if (row >= 32 && (sc & 2))
      screen += (sc & 1) ? 2 : 1;
    ppu->vram[(mapBase + screen * 1024 + (row & 31) * 32 + (col & 31)) & 0x7FFF] = word;
  }

  // Sets sprite i: 9-bit x, y, tile word (tile, name select, palette, priority, flips), large.
  void SetSprite(int i, int x, int y, uint16_t attr, bool large = false) {
    ppu->oam[i * 2] = (uint16_t)((x & 0xFF) | ((y & 0xFF) << 8));
    ppu->oam[i * 2 + 1] = attr;
    uint8_t &h = ppu->highOam[i >> 2];
    int shift = (i & 3) * 2;
    h = (uint8_t)((h & ~(3 << shift)) | ((((x >> 8) & 1) | (large ? 2 : 0)) << shift));
  }
  // Moves every sprite off the picture (Y = 224 is below the last drawn line for 8 x 8 sprites).
  void HideSprites() {
    for (int i = 0; i < 128; i++)
      SetSprite(i, 0, 0xE0, 0);
  }

  void Frame(int lastLine = 224) {
    ppu_runLine(ppu, 0);
    for (int l = 1; l <= lastLine; l++)
      ppu_runLine(ppu, l);
  }
  uint32_t Pixel(int x, int line) const { return pixels[(size_t)(line - 1) * 256 + x]; }
  // CGRAM index whose colour column x of line shows, -1 for a colour of no index.
  int Index(int x, int line) const {
    auto it = indexOf.find(Pixel(x, line));
    return it == indexOf.end() ? -1 : it->second;
  }
};

}  // namespace ppulines
