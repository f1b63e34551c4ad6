// title/quirn_qor_terrain.cpp: terrain side columns of games 4 and 5 (see quirn_qor_terrain.h).
#include "title/quirn_qor_terrain.h"

#include "ppu/ppu.h"
#include "title/quirn_main.h"

namespace {

// Inputs of any other size are rejected by both prepare functions; the WRAM size is also what game
// 5's tile lookup requires.
constexpr uint64_t kRomSize = 0x280000;
constexpr size_t kWramSize = 0x20000;

// The word address is masked to 15 bits, so any address wraps into the 32K-word VRAM.
inline uint16_t vram_word(const Ppu *ppu, uint32_t word) { return ppu->vram[word & 0x7FFF]; }
inline uint16_t ram_word(const uint8_t *ram, uint32_t a) { return (uint16_t)(ram[a] | ram[a + 1] << 8); }
inline bool picture_on(const Ppu *ppu) {
  // The picture counts as on only when forced blank (bit 7) is clear and the brightness nibble is
  // nonzero.
  return !(ppu->regs.inidisp & 0x80) && (ppu->regs.inidisp & 0x0F) != 0;
}
// Low-ROM bank address to image offset.
inline uint32_t rom_offset(uint32_t bank, uint32_t addr) { return bank * 0x8000u + (addr & 0x7FFFu); }
// Example: bank 0x30, address 0xBDA8 reads the little-endian word at image offset 0x180000 +
// 0x3DA8 = 0x183DA8.
inline uint16_t rom_word(const uint8_t *rom, uint32_t bank, uint32_t addr) {
  uint32_t o = rom_offset(bank, addr);
  return (uint16_t)(rom[o] | rom[o + 1] << 8);
}

// ---- game 4 ----

struct Vux3Terrain {
  const uint8_t *wram;
  const uint8_t *tileTable;
  int32_t scrollX, scrollY;
  int32_t levelEnd;
  int32_t width;  // 0: not valid this frame
};
// Set by quirn_vux3_terrain_prepare and read by quirn_vux3_terrain_tile; width stays 0 until a
// frame has been accepted.
Vux3Terrain vux3;

// Screens of 16 x 27 blocks; a block's four tile words are top-left, bottom-left, top-right,
// bottom-right.
uint16_t vux3_tile_word(const Vux3Terrain &t, int32_t x, int32_t y) {
  // Example: x = 0x123, y = 0x40 gives screen 1, block row 4, block column 2, so index (1 * 27 +
  // 4) * 16 + 2 = 498.
  uint32_t index = (uint32_t)(((x >> 8) * 27 + (y >> 4)) * 16 + ((x >> 4) & 15));
  // The block number has 9 bits: the low byte comes from the 0x2000 map, and any nonzero byte in
  // the 0x4000 map adds 256.
  uint32_t block = t.wram[0x2000 + index] + (t.wram[0x4000 + index] ? 256u : 0u);
  // Each block has 8 bytes (four words). Pixel bit 3 of x adds 4 (right half) and bit 3 of y adds
  // 2 (bottom half), matching the order above.
  const uint8_t *e = t.tileTable + block * 8 + (uint32_t)(((x >> 1) & 4) | ((y >> 2) & 2));
  return (uint16_t)(e[0] | e[1] << 8);
}

// ---- game 5 ----

struct QorField {
  const Ppu *ppu;  // null: not valid
  const uint8_t *wram;
  const uint8_t *rom;
  uint64_t romSize;
  int32_t x0, y0;
  int32_t hScroll, vScroll;
  int32_t width;
  uint8_t tilemap;
};
QorField field;

constexpr uint16_t kLowTables[2] = {0xBDA8, 0xBDE8};
constexpr uint16_t kHighTables[2] = {0xBE28, 0xBE68};

inline bool kind_has_bg2_level(int h) { return (h >= 1 && h <= 8) || h == 15 || h == 31; }

}  // namespace

bool quirn_vux3_terrain_scene(const Ppu *ppu, const uint8_t *wram) {
  if (!ppu || !wram) return false;
  if (quirn_combo_game(wram, kWramSize) != 8) return false;
  if (wram[0x0100] != 0xC0 || wram[0x0101] != 0 || wram[0x070A] != 1 || wram[0x0425] != 0 || wram[0x0022] > 14 ||
      wram[0x0293] != 0)
    return false;
  const PpuRegs &r = ppu->regs;
  // BG1 must use tilemap value 3 (base 0, 64 x 64), mode 1 with 8 x 8 BG1 tiles, and BG1 mosaic
  // must be off.
  return r.bgsc[0] == 3 && (r.bgmode & 0x17) == 1 && !(r.mosaic & 1) && picture_on(ppu);
}

uint32_t quirn_vux3_terrain_prepare(const Ppu *ppu, const uint8_t *wram, const uint8_t *rom, uint64_t romSize,
                                    int32_t width) {
  // Clearing width first means any rejection below leaves every tile lookup returning -1.
  vux3.width = 0;
  if (!rom || romSize != kRomSize || width < 1 || width > 272 || !quirn_vux3_terrain_scene(ppu, wram)) return 0;
  vux3.wram = wram;
  vux3.tileTable = rom + 0x120000;
  vux3.scrollX = ram_word(wram, 0x0210);
  vux3.scrollY = ram_word(wram, 0x0216);
  // The byte is taken as the last screen index, so the level ends at (n + 1) * 256.
  vux3.levelEnd = (wram[0x0022] + 1) * 256;
  if (vux3.levelEnd <= vux3.scrollX + 247 || vux3.scrollY > 239) return 0;
  int counted = 0, equal = 0;
  int32_t firstEqual = -1;
  bool varied = false;
  // Only the visible rows are compared, from 8-aligned scrollY + 1 to scrollY + 191, across one
  // screen width.
  for (int32_t y = (vux3.scrollY + 1) & ~7; y <= vux3.scrollY + 191; y += 8) {
    for (int32_t x = vux3.scrollX & ~7; x <= vux3.scrollX + 255 && x < vux3.levelEnd; x += 8) {
      counted++;
      // This is the 64 x 64 map address: x bit 8 selects the right-hand 32 x 32 screen (+0x400)
      // and y bit 8 the lower one (+0x800).
      uint32_t a = (uint32_t)((x >> 3 & 31) | (y >> 3 & 31) << 5 | (x >> 8 & 1) << 10 | (y >> 8 & 1) << 11);
      uint16_t want = vux3_tile_word(vux3, x, y);
      if (vram_word(ppu, a) != want) continue;
      equal++;
      if (firstEqual < 0) firstEqual = want;
      else if (firstEqual != want) varied = true;
    }
  }
  // About 33 x 24 = 792 tiles are compared, so at least 753 must match. The matches must also hold
  // more than one word, because a uniform screen would agree with any map.
  if (counted < 600 || equal * 100 < counted * 95 || !varied) return 0;
  vux3.width = width;
  return 1;
}

int32_t quirn_vux3_terrain_tile(const Ppu *ppu, int layer, int x, int y) {
  const Vux3Terrain &t = vux3;
  if (!t.width || !ppu || layer != 0) return -1;
  const PpuRegs &r = ppu->regs;
  if (r.bgsc[0] != 3 || (r.bgmode & 7) != 1) return -1;
  // Only side columns are served: x from -width to -1 or from 256 to 255 + width.
  if (x < -t.width || x > t.width + 255 || (x >= 0 && x <= 255)) return -1;
  int32_t line = y - 1 - (int32_t)r.vScroll[0];
  if (line < 0 || line > 191) return -1;
  // The hardware scroll minus the game's scroll, wrapped to 9 bits around 256. Example: hScroll
  // 0x105 and scrollX 0x100 give e = 261, so levelX = x + 0x100 + 5.
  int32_t e = (((int32_t)(r.hScroll[0] & 0x1FF) - t.scrollX + 256) & 0x1FF);
  if (e < 248 || e > 264) return -1;
  int32_t levelX = x + t.scrollX + e - 256;
  if (levelX < 0 || levelX >= t.levelEnd) return -1;
  int32_t f = y & 0x1FF;
  // 431 is the last pixel row of a 27-block screen; rows far from the game's vertical scroll are
  // refused.
  if (f > 431 || f < t.scrollY - 8 || f > t.scrollY + 200) return -1;
  return vux3_tile_word(t, levelX, f);
}

bool quirn_qor_terrain_scene(const Ppu *ppu, const uint8_t *wram) {
  if (!ppu || !wram) return false;
  if (quirn_combo_game(wram, kWramSize) != 10 || wram[0x0100] != 0x14) return false;
  uint8_t mode = wram[0x0071];
  // Only modes 0 to 4 and 9 are accepted, and only when bit 0 of the flags at 0x005B (the layer-0
  // vertical flag used in the tile lookup) is clear.
  if (!(mode == 9 || mode <= 4) || (wram[0x005B] & 1)) return false;
  int h = wram[0x1925];
  if (h >= 32 || kind_has_bg2_level(h)) return false;
  const PpuRegs &r = ppu->regs;
  if ((r.bgmode & 0x17) != 1 || (r.bgsc[0] & 3) != 3 || !picture_on(ppu)) return false;
  // Mosaic is rejected only when BG1 mosaic is enabled with a nonzero size.
  return !((r.mosaic & 1) && r.mosaic >= 16);
}

bool quirn_qor_terrain_tile(const uint8_t *wram, size_t wramSize, const uint8_t *rom, uint64_t romSize, int layer,
                            int32_t x, int32_t y, uint16_t *out) {
  if (!wram || wramSize != kWramSize || !rom || romSize != kRomSize || layer < 0 || layer > 1 || !out || x < 0 ||
      y < 0)
    return false;
  if (quirn_combo_game(wram, wramSize) != 10 || wram[0x0100] != 0x14) return false;
  uint8_t mode = wram[0x0071];
  int h = wram[0x1925];
  if (!(mode == 9 || mode <= 4) || h > 31 || (layer == 1 && !kind_has_bg2_level(h))) return false;
  bool vertical = (wram[0x005B] >> layer) & 1;
  int32_t last = wram[0x005E];
  int32_t s;
  uint32_t index;
  if (!vertical) {
    s = x >> 8;
    // Horizontal layout: each screen is 256 wide and 432 tall, and the index is block row * 16 +
    // block column. Example: x = 0x234, y = 0x58 gives s = 2, index 0x53.
    if (y > 431 || s > (last < 31 ? last : 31)) return false;
    index = (uint32_t)(((x >> 4) & 15) | (y & ~15));
  } else {
    s = y >> 8;
    if (x > 511 || s > (last < 27 ? last : 27)) return false;
    // Vertical layout: each screen is 256 tall and two screens wide; x bit 8 adds 256 to the
    // index.
    index = (uint32_t)((x & ~255) + ((x >> 4) & 15) + (y & 0xF0));
  }
  uint32_t lowAt = kLowTables[layer] + 2u * (uint32_t)h, highAt = kHighTables[layer] + 2u * (uint32_t)h;
  // An out-of-range low-table address yields 0, which the check below rejects.
  uint32_t lowList = lowAt >= 0x8000 && lowAt <= 0xFFFE ? rom_word(rom, 0x30, lowAt) : 0;
  if (highAt < 0x8000 || highAt > 0xFFFE) return false;
  uint32_t highList = rom_word(rom, 0x30, highAt);
  if (lowList < 0x8000 || highList < 0x8000) return false;
  // Each list holds one 3-byte long address per screen: the block map's low bytes in bank $7E,
  // its high bytes in bank $7F.
  uint32_t lowEntry = lowList + 3u * (uint32_t)s, highEntry = highList + 3u * (uint32_t)s;
  if (lowEntry < 0x8000 || lowEntry >= 0xFFFE || highEntry < 0x8000 || highEntry >= 0xFFFE) return false;
  uint32_t a = rom_word(rom, 0x30, lowEntry), b = rom_word(rom, 0x30, highEntry);
  // The third address byte must name bank $7E, whose bytes are WRAM offsets 0 to 0xFFFF, so a +
  // index indexes wram directly.
  if (a <= 0xC6FF || a + index > 0xFFFF || rom[rom_offset(0x30, lowEntry + 2)] != 0x7E) return false;
  if (b <= 0xC6FF || b + index > 0xFFFF || rom[rom_offset(0x30, highEntry + 2)] != 0x7F) return false;
  // Bank $7F maps to WRAM offset 0x10000. The high and low bytes together form a 9-bit block
  // number.
  uint32_t w = (uint32_t)wram[0x10000 + b + index] * 256 + wram[a + index];
  if (w > 511) return false;
  // Each block has a 2-byte tile pointer in the WRAM table at 0x0FBE.
  uint32_t p = ram_word(wram, 0x0FBE + 2 * w);
  uint32_t q = (uint32_t)(((x >> 1) & 4) | ((y >> 2) & 2));
  uint32_t bank;
  uint8_t t = wram[0x1931];
  if (t <= 15 && !vertical && w >= 0x133 && w <= 0x13A) {
    // These blocks animate: their tiles come from a per-screen table of frames.
    p = rom_word(rom, 0x35, 0x8776 + 2u * (uint32_t)(s & 3)) + (w - 0x133) * 8;
    bank = 0x2C;
  } else {
    // The byte at 0x1931 picks the tile-data bank: 0x2C for values up to 15, otherwise 0x35.
    bank = t <= 15 ? 0x2C : 0x35;
  }
  // The pointer must lie in the bank's upper half, and the word read must stay inside it.
  if (p <= 0x7FFF || p + q > 0xFFFE) return false;
  *out = rom_word(rom, bank, p + q);
  return true;
}

bool quirn_qor_terrain_prepare(const Ppu *ppu, const uint8_t *wram, const uint8_t *rom, uint64_t romSize,
                               int32_t width) {
  // field.ppu doubles as the valid flag, so clearing it first disables
  // quirn_qor_terrain_render_tile on any failure.
  field.ppu = nullptr;
  if (!rom || romSize != kRomSize || width < 1 || width > 272 || !quirn_qor_terrain_scene(ppu, wram)) return false;
  const PpuRegs &r = ppu->regs;
  int32_t camX = ram_word(wram, 0x001A), camY = ram_word(wram, 0x001C);
  // Wrapping to 10 bits and centring gives a signed offset from -512 to 511. Example: hScroll
  // 0x3FE and camX 2 give dx = -4.
  int32_t dx = ((((int32_t)(r.hScroll[0] & 0x3FF) - camX + 512) & 0x3FF)) - 512;
  int32_t dy = ((((int32_t)(r.vScroll[0] & 0x3FF) - camY + 512) & 0x3FF)) - 512;
  if (dx < -8 || dx > 8 || dy < -8 || dy > 8) return false;
  int32_t x0 = camX + dx, y0 = camY + dy;
  int32_t levelWidth = (wram[0x005E] + 1) * 256;
  // The whole visible screen must lie inside the level, horizontally and vertically.
  if (x0 < 0 || y0 < 0 || y0 > 208 || x0 + 255 >= levelWidth) return false;
  uint16_t word;
  // Every interior tile, inset 16 pixels, must resolve and equal VRAM exactly; a single mismatch
  // rejects the frame.
  for (int32_t y = y0 + 16; y <= y0 + 200; y += 8) {
    for (int32_t x = x0 + 16; x <= x0 + 232; x += 8) {
      if (!quirn_qor_terrain_tile(wram, kWramSize, rom, romSize, 0, x, y, &word)) return false;
      // bgsc bits 2 to 7 give the map base in 1K-word units. Bits 5 of the x and y tile numbers
      // then select the 64 x 64 map's quarter.
      uint32_t a = (uint32_t)(r.bgsc[0] >> 2) * 0x400 + (uint32_t)((y >> 3 & 31) * 32 + (x >> 3 & 31));
      if ((x >> 3) & 32) a += 0x400;
      if ((y >> 3) & 32) a += 0x800;
      if (vram_word(ppu, a) != word) return false;
    }
  }
  // Every side tile inside the level is resolved once here, so render-time lookups only fail if
  // the level data changes.
  for (int32_t y = y0 & ~7; y <= y0 + 223; y += 8) {
    for (int32_t x = (x0 - width) & ~7; x < x0; x += 8)
      if (x >= 0 && x < levelWidth && !quirn_qor_terrain_tile(wram, kWramSize, rom, romSize, 0, x, y, &word))
        return false;
    for (int32_t x = (x0 + 256) & ~7; x < x0 + 256 + width; x += 8)
      if (x >= 0 && x < levelWidth && !quirn_qor_terrain_tile(wram, kWramSize, rom, romSize, 0, x, y, &word))
        return false;
  }
  field.wram = wram;
  field.rom = rom;
  field.romSize = romSize;
  field.x0 = x0;
  field.y0 = y0;
  // The scrolls are kept so that quirn_qor_terrain_render_tile can refuse tiles once the registers
  // change.
  field.hScroll = r.hScroll[0] & 0x3FF;
  field.vScroll = r.vScroll[0] & 0x3FF;
  field.width = width;
  field.tilemap = r.bgsc[0];
  // Set last, so the field becomes valid only after every other member is filled.
  field.ppu = ppu;
  return true;
}

int32_t quirn_qor_terrain_render_tile(const Ppu *ppu, int layer, int x, int y) {
  const QorField &f = field;
  if (layer != 0 || !ppu || ppu != f.ppu) return -1;
  if (x < -f.width || x > f.width + 255 || (x >= 0 && x <= 255)) return -1;
  const PpuRegs &r = ppu->regs;
  if ((r.bgmode & 0x17) != 1 || r.bgsc[0] != f.tilemap || (r.hScroll[0] & 0x3FF) != f.hScroll ||
      (r.vScroll[0] & 0x3FF) != f.vScroll || ((r.mosaic & 1) && r.mosaic >= 16))
    return -1;
  uint16_t word;
  // When vScroll equals y0 (that is, dy is 0), the level y equals y. x is offset by the accepted
  // left edge x0.
  if (!quirn_qor_terrain_tile(f.wram, kWramSize, f.rom, f.romSize, 0, x + f.x0, (y + f.y0 - f.vScroll) & 0x3FF,
                              &word))
    return -1;
  return word;
}
