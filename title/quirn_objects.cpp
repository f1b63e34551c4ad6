// title/quirn_objects.cpp: extra sprites and sprite hints beyond the picture edge (see
// quirn_objects.h).
#include "title/quirn_objects.h"

#include <cstring>

#include "ppu/ppu.h"
#include "ppu/ppu_widescreen.h"
#include "title/quirn_main.h"
#include "title/quirn_wide.h"

namespace {

// Every publisher accepts only a cartridge image of exactly this size. The publish functions
// assume 128 KiB of work RAM behind the wram pointer.
constexpr uint64_t kRomSize = 0x280000;
constexpr size_t kWramSize = 0x20000;

// Each 16 x 16 preview has its own row of 256 pixels with a row stride of 16. The records point
// into these static arrays, so they stay valid after a publish returns, until the next publish
// rewrites them. Game 5 has its own 64-entry set.
uint16_t pixels[16][256];
PpuExtraObject objects[16];
uint16_t qor_pixels[64][256];
PpuExtraObject qor_objects[64];

// These hold the last records handed to the PPU, for quirn_objects_records.
const PpuExtraObject *s_last = nullptr;
int s_last_count = 0;

// Reads a little-endian 16-bit word.
inline uint16_t ram_word(const uint8_t *ram, uint32_t a) { return (uint16_t)(ram[a] | ram[a + 1] << 8); }
// Bank & $7F times 32 KiB plus the low 15 bits of the address. For example, $21:$B744 becomes
// 0x108000 + 0x3744 = 0x10B744.
inline uint32_t rom_offset(uint32_t bank, uint32_t addr) { return (bank & 0x7F) * 0x8000u + (addr & 0x7FFFu); }
inline uint8_t rom_byte(const uint8_t *rom, uint32_t bank, uint32_t addr) { return rom[rom_offset(bank, addr)]; }

// The X position has 9 bits: the low byte of the sprite's first OAM word plus one bit from the
// high table, which holds 2 bits per sprite (X bit 8, then the size bit that oam_large reads).
// Sprite 5 uses bits 2 and 3 of highOam[1].
inline int oam_x(const Ppu *ppu, int i) {
  return (ppu->oam[2 * i] & 0xFF) | (((ppu->highOam[i >> 2] >> ((i & 3) * 2)) & 1) << 8);
}
inline int oam_y(const Ppu *ppu, int i) { return ppu->oam[2 * i] >> 8; }
inline uint16_t oam_attr(const Ppu *ppu, int i) { return ppu->oam[2 * i + 1]; }
inline bool oam_large(const Ppu *ppu, int i) { return (ppu->highOam[i >> 2] >> ((i & 3) * 2 + 1)) & 1; }
inline void set_bit(uint8_t *set, int n) { set[n >> 3] |= (uint8_t)(1u << (n & 7)); }
// Gives a - b in the 9-bit X space, mapped to -256..255. For a=5 and b=500: (5 - 500 + 256) & 511
// = 273, minus 256 gives 17, so X 5 lies 17 pixels right of 500 after wrapping.
inline int32_t wrap_delta(int32_t a, int32_t b) { return ((a - b + 256) & 511) - 256; }

void clear_objects(Ppu *ppu) {
  PpuSetExtraObjects(ppu, nullptr, 0);
  s_last = nullptr;
  s_last_count = 0;
}

// Every caller clears first, so a count of 0 leaves the PPU with no extra objects.
void hand_objects(Ppu *ppu, const PpuExtraObject *records, int count) {
  if (count == 0) return;
  PpuSetExtraObjects(ppu, records, (uint64_t)count);
  s_last = records;
  s_last_count = count;
}

// The gates every publisher shares: the cartridge image, side room on the right, 8/16 sprites,
// no interlaced sprites, the screen on.
bool common_gates(const Ppu *ppu, const uint8_t *rom, uint64_t romSize, int32_t rightExtra) {
  // obsel < 32 requires the size-select bits 5 to 7 to be zero. setini bit 1 and inidisp bit 7
  // must both be clear.
  return ppu && rom && romSize == kRomSize && rightExtra != 0 && ppu->regs.obsel < 32 && !(ppu->regs.setini & 2) &&
         !(ppu->regs.inidisp & 0x80);
}

// The order key is the index plus 1, so keys start at 1. The slot is the OAM index the record
// stands for, or 127 when it stands for none.
void fill_record(PpuExtraObject *o, int index, const uint16_t *block, int32_t x, int32_t y, int width, int priority,
                 int highPalette, int slot) {
  o->x = x;
  o->y = y;
  o->width = (uint16_t)width;
  o->rows = 16;
  o->stride = 16;
  o->priority = (uint8_t)priority;
  o->highPalette = (uint8_t)highPalette;
  o->oamSlot = (int8_t)slot;
  o->orderKey = (uint32_t)index + 1;
  o->pixels = block;
}

// A 16 x 16 sprite from four quarter tiles (top-left, top-right, bottom-left, bottom-right).
void draw_quarters(const Ppu *ppu, uint16_t *block, const uint8_t tiles[4], int nameTable, int palette,
                   const bool hflip[4]) {
  // Quarter q lands at row q >> 1 and column q & 1 of the 16-wide block. For example, q=3 starts
  // at 8*16 + 8. Quarters are never flipped vertically.
  for (int q = 0; q < 4; q++)
    quirn_objects_draw_tile(ppu, block + (q >> 1) * 8 * 16 + (q & 1) * 8, tiles[q], nameTable, palette, hflip[q],
                            false);
}

}  // namespace

void quirn_objects_draw_tile(const Ppu *ppu, uint16_t *dst, uint8_t tile, int nameTable, int palette, bool hflip,
                             bool vflip) {
  uint8_t obsel = ppu->regs.obsel;
  // The first name table starts at (obsel & 7) * 8K words. The second adds (n + 1) * 4K words,
  // where n is obsel bits 3 to 4.
  uint32_t base = (obsel & 7) * 0x2000u;
  if (nameTable) base += ((obsel & 0x18u) + 8u) * 0x200u;
  uint32_t a = base + 16u * tile;
  for (int r = 0; r < 8; r++) {
    int sr = vflip ? 7 - r : r;
    // Each tile is 16 words. Word r holds planes 0 and 1 of row r in its low and high bytes, word
    // r + 8 holds planes 2 and 3, and addresses wrap at 32K words.
    uint16_t w0 = ppu->vram[(a + (uint32_t)sr) & 0x7FFF], w1 = ppu->vram[(a + (uint32_t)sr + 8) & 0x7FFF];
    for (int c = 0; c < 8; c++) {
      int bit = hflip ? c : 7 - c;  // the leftmost pixel is bit 7
      int index = ((w0 >> bit) & 1) | ((w0 >> (8 + bit)) & 1) << 1 | ((w1 >> bit) & 1) << 2 |
                  ((w1 >> (8 + bit)) & 1) << 3;
      // Colour index 0 is transparent and stored as 0. An opaque colour comes from the sprite
      // palettes at CGRAM 128 + 16 * palette, with bit 15 set so that even black differs from
      // transparent.
      dst[r * 16 + c] = index ? (uint16_t)(ppu->cgram[128 + 16 * palette + index] | 0x8000) : 0;
    }
  }
}

const PpuExtraObject *quirn_objects_records(int *count) {
  if (count) *count = s_last_count;
  return s_last;
}

// This always returns the game-5 buffer. Its count is the return value of
// quirn_objects_qor_publish.
const PpuExtraObject *quirn_objects_qor_records(void) { return qor_objects; }

// ---- games 1 and 2 ----

void quirn_objects_vux1_clear(Ppu *ppu) {
  if (!ppu) return;
  PpuWsSetOamRightHints(ppu, nullptr);
  clear_objects(ppu);
}

int quirn_objects_publish(Ppu *ppu, const uint8_t *wram, const uint8_t *rom, uint64_t romSize, int32_t leftExtra,
                          int32_t rightExtra) {
  int32_t scroll[2];
  // This only runs when the game-1/2 scroll is readable and the right margin is at most 272. The
  // limit is the world X of the extended picture's right edge: scroll 1000 with a margin of 128
  // gives 1384.
  if ((leftExtra != 0 || rightExtra != 0) && rightExtra <= 272 && quirn_combo_vux1_scroll(wram, kWramSize, scroll))
    return quirn_objects_vux1_prepare(ppu, rom, romSize, wram, kWramSize, rightExtra + scroll[0] + 256);
  quirn_objects_vux1_clear(ppu);
  return 0;
}

int quirn_objects_vux1_lookahead(const uint8_t *rom, uint64_t romSize, const uint8_t *wram, size_t wramSize,
                                 int32_t fromX, int32_t toX, QuirnLookaheadItem *items, int capacity) {
  int32_t scroll[2];
  if (!rom || romSize != kRomSize || !items || capacity <= 0) return 0;
  // The byte at $0774 must be 0.
  if (!quirn_combo_vux1_scroll(wram, wramSize, scroll) || wram[0x0774] != 0) return 0;
  // fromX must lie past the visible right edge (scroll + 255) and below toX.
  if (!(scroll[0] + 255 < fromX && fromX < toX)) return 0;
  uint32_t pointer = wram[0x00FD] | wram[0x00FE] << 8 | (uint32_t)wram[0x00FF] << 16;
  uint32_t bank = (pointer >> 16) & 0x7F;
  if (bank != 4 && bank != 14) return 0;
  int offset = wram[0x0739];
  // Offset 255 yields nothing. The loop stops above 254, so the offset, which is stored as a byte,
  // never wraps.
  if (offset == 255) return 0;
  int page = wram[0x073A];
  bool pending = false;
  int count = 0;
  // The game keeps the pointer in its fast mirror ($84, $8E); the low-ROM map shows the same
  // bytes at bank & $7F, so the walk reads through that bank.
  uint32_t addr = (pointer & 0xFFFF) + (uint32_t)offset;
  while (count < capacity && offset <= 254) {
    // The walk stays within $8000..$FFFE of the bank, so both bytes of an entry come from the same
    // bank.
    if (!(addr & 0x8000) || addr > 0xFFFE) break;
    uint32_t o = rom_offset(bank, addr);
    if (o + 1 >= romSize) break;
    uint8_t b0 = rom[o], b1 = rom[o + 1];
    if (b0 == 255) break;
    int row = b0 & 15;
    bool wasPending = pending;
    pending = false;
    // With b1 bit 7 set, the entry moves to the next page, unless the previous entry was a page
    // jump that already set the page. Row 14 or 15 with this bit ends the walk.
    if (b1 & 0x80) {
      if (!wasPending) {
        if (page == 255) break;
        page++;
      }
      if (row == 14 || row == 15) break;
    } else {
      if (row == 14) break;
      // Row 15 without bit 7 is a page jump to b1 & $3F. It yields no item, cannot go backwards,
      // and cannot directly follow another jump.
      if (row == 15) {
        if (wasPending) break;
        int next = b1 & 0x3F;
        if (next < page) break;
        page = next;
        pending = true;
        addr += 2;
        offset += 2;
        continue;
      }
    }
    // For page 5 and b0 = $3A: x = 1280 + $30 = 1328 and y = ($3A << 4) & $FF = 160, plus 8 when
    // the type is 20 or below.
    int32_t x = page * 256 + (b0 & 0xF0);
    int type = b1 & 0x3F;
    // The first entry at or beyond toX ends the walk, as does a type above 54.
    if (x >= toX || type > 54) break;
    // Entries with b1 bit 6 set count only while $06CC is non-zero.
    if (x >= fromX && (!(b1 & 0x40) || wram[0x06CC] != 0)) {
      QuirnLookaheadItem &it = items[count++];
      it.x = (uint16_t)x;
      it.y = (uint8_t)(((b0 << 4) & 0xFF) + (type <= 20 ? 8 : 0));
      // Type 6 is reported as 2 while $076A is non-zero.
      it.type = (uint8_t)(type == 6 && wram[0x076A] != 0 ? 2 : type);
      it.offset = (uint8_t)offset;
    }
    addr += 2;
    offset += 2;
  }
  return count;
}

int quirn_objects_vux1_prepare(Ppu *ppu, const uint8_t *rom, uint64_t romSize, const uint8_t *wram, size_t wramSize,
                               int32_t limit) {
  if (!ppu) return 0;
  clear_objects(ppu);
  uint8_t hints[16] = {};
  // The right hints are zeroed before any early return, so a failed gate leaves no stale hints.
  PpuWsSetOamRightHints(ppu, hints);
  int32_t scroll[2];
  int32_t rightExtra = ppu->extraRight;
  if (!common_gates(ppu, rom, romSize, rightExtra) || !quirn_combo_vux1_scroll(wram, wramSize, scroll)) return 0;
  // $0774 must be 0 and $005C must be 1.
  if (wram[0x0774] != 0 || wram[0x005C] != 1) return 0;
  const int32_t sl = scroll[0];
  // Enemies the game already placed past the right edge: four small sprites in a square.
  static const uint16_t kTop[2] = {0x22C6, 0x22C7}, kBottom[2] = {0x22C8, 0x22C9};
  for (int s = 0; s < 10; s++) {
    if (wram[0x0010 + s] != 1 || wram[0x001C + s] != 6 || wram[0x00BC + s] != 1) continue;
    // g is the slot's screen X, which must fall between 240 and the right margin + 263.
    int32_t g = wram[0x0079 + s] * 256 + wram[0x021A + s] - sl;
    if (g < 240 || g > rightExtra + 263) continue;
    int h = wram[0x0B46 + s];
    // $0B46 + s must be a multiple of 4 below 233. The slot's four sprites then start at OAM index
    // h / 4 + 66, at most 124, so l + 3 stays within the 128 sprites. For example, h=8 gives
    // sprites 68 to 71.
    if (h % 4 != 0 || h >= 233) continue;
    int l = h / 4 + 66;
    int X = oam_x(ppu, l), Y = oam_y(ppu, l);
    bool ok = X - g >= -8 && X - g <= 8 && Y - wram[0x0238 + s] >= 0 && Y - wram[0x0238 + s] <= 16;
    for (int k = 0; k < 4 && ok; k++) {
      int e = l + k;
      uint16_t ta = oam_attr(ppu, e) & 0x3FFF;
      const uint16_t *want = k < 2 ? kTop : kBottom;
      // The four sprites must be small and lie 8 pixels apart in a 2 x 2 square. Their tile and
      // attributes, without the flip bits, must match one of the two words allowed for their row.
      ok = !oam_large(ppu, e) && oam_x(ppu, e) == ((X + 8 * (k & 1)) & 511) && oam_y(ppu, e) == ((Y + 8 * (k >> 1)) & 255) &&
           (ta == want[0] || ta == want[1]);
    }
    if (ok)
      for (int k = 0; k < 4; k++) set_bit(hints, l + k);
  }
  PpuWsSetOamRightHints(ppu, hints);
  // Offset $1FF00 is $7F:FF00, the game index byte from quirn_main.h. Game 2 reads its four tile
  // numbers from $03:$EDE2, every other game from $0D:$ED33.
  int game = wram[0x1FF00];
  uint32_t sig = game == 2 ? rom_offset(0x03, 0xEDE2) : rom_offset(0x0D, 0xED33);
  uint8_t tiles[4] = {rom[sig], rom[sig + 1], rom[sig + 2], rom[sig + 3]};
  if (tiles[0] != 0xC6 || tiles[1] != 0xC7 || tiles[2] != 0xC8 || tiles[3] != 0xC9) return 0;
  // The limit is capped at the extended right edge. At least 16 pixels must lie past the visible
  // edge, and toX = limit - 15 keeps every preview whole.
  if (limit > rightExtra + sl + 256) limit = rightExtra + sl + 256;
  if (limit <= sl + 271) return 0;
  QuirnLookaheadItem items[16];
  int n = quirn_objects_vux1_lookahead(rom, romSize, wram, wramSize, sl + 256, limit - 15, items, 16);
  int count = 0;
  // Bit 3 of $0009 selects between the stored tile order and the mirrored form that swaps the two
  // halves.
  bool asStored = (wram[0x0009] & 8) != 0;
  for (int i = 0; i < n && count < 16; i++) {
    const QuirnLookaheadItem &it = items[i];
    if (it.type != 6 || it.y >= 200) continue;
    bool covered = false;
    // A list entry is skipped when any active type-6 slot lies within 16 pixels of it both ways.
    for (int s = 0; s < 10 && !covered; s++) {
      if (wram[0x0010 + s] == 0 || wram[0x001C + s] != 6) continue;
      int32_t lx = wram[0x0079 + s] * 256 + wram[0x021A + s];
      int dx = lx - it.x, dy = wram[0x0238 + s] - it.y;
      covered = dx >= -16 && dx <= 16 && dy >= -16 && dy <= 16;
    }
    if (covered) continue;
    // The enemy's walk animation mirrors the whole sprite: both the pixels and the halves.
    uint8_t q[4];
    bool flip[4];
    for (int k = 0; k < 4; k++) {
      q[k] = asStored ? tiles[k] : tiles[k ^ 1];
      flip[k] = !asStored;
    }
    draw_quarters(ppu, pixels[count], q, 0, 1, flip);
    // The record is drawn at screen X, 9 pixels below the entry's Y, using the first name table,
    // palette 1, priority 2 and slot 127.
    fill_record(&objects[count], count, pixels[count], it.x - sl, it.y + 9, 16, 2, 0, 127);
    count++;
  }
  hand_objects(ppu, objects, count);
  return count;
}

// ---- game 4 ----

int vux3_add_bollet(Ppu *ppu, const uint8_t *pairs, int frame, int32_t x, int32_t y, int32_t limit, int index) {
  // A rejected bullet returns the index unchanged. Otherwise the result is the next free index.
  if (!ppu || !pairs || x < 256 || x >= limit || y > 175 || index > 15 || index < 0) return index;
  uint8_t tiles[4];
  bool flip[4];
  for (int q = 0; q < 4; q++) {
    // The top row takes the frame's tile pair and the bottom row the same tiles plus 1.
    tiles[q] = (uint8_t)((pairs[2 * (frame & 1) + (q & 1)] + (q >> 1)) & 0xFF);
    flip[q] = (q & 1) != 0;  // the right half is the left half's tile pair drawn mirrored
  }
  draw_quarters(ppu, pixels[index], tiles, 0, 1, flip);
  // The width is clipped at the limit: x = 490 with limit 496 gives 6 pixels.
  int32_t width = limit - x < 16 ? limit - x : 16;
  fill_record(&objects[index], index, pixels[index], x, y, width, 2, 0, 127);
  return index + 1;
}

int quirn_objects_vux3_publish(Ppu *ppu, const uint8_t *wram, const uint8_t *rom, uint64_t romSize,
                               int32_t rightExtra) {
  if (!ppu) return 0;
  clear_objects(ppu);
  if (!common_gates(ppu, rom, romSize, rightExtra) || !wram) return 0;
  if (!ppu->oamLeftHintsOn || !ppu->oamRightHintsOn) return 0;
  // The game index must be 8, and a set of work RAM bytes must hold exactly these values.
  if (quirn_combo_game(wram, kWramSize) != 8 || wram[0x0100] != 0xC0 || wram[0x0101] != 0 || wram[0x070A] != 1 ||
      wram[0x009C] != 0 || wram[0x037A] != 0 || wram[0x0727] != 0 || wram[0x005A] != 1)
    return 0;
  uint32_t list = wram[0x0031] | wram[0x0032] << 8 | (uint32_t)wram[0x0033] << 16;
  if (list != 0x27EAD7) return 0;
  // The byte at $21:$B50F selects which four-byte pair table is read, starting at $21:$B744.
  const uint8_t *pairs = rom + rom_offset(0x21, 0xB744 + rom_byte(rom, 0x21, 0xB50F));
  if (pairs[0] != 0xD8 || pairs[1] != 0xDA || pairs[2] != 0xDA || pairs[3] != 0xD8) return 0;
  int32_t camX = ram_word(wram, 0x0210), camY = ram_word(wram, 0x0216);
  int32_t rightWidth = ppu->extraRight, leftWidth = ppu->extraLeft;
  // The limit is 256 + min(rightExtra, 240, extraRight).
  int32_t limit = rightExtra;
  if (limit > 240) limit = 240;
  if (limit > rightWidth) limit = rightWidth;
  limit += 256;
  uint8_t left[16] = {}, right[16] = {};
  // live marks the list entries (0..84) that a slot currently holds, so the list pass below does
  // not add them a second time.
  bool live[85] = {};
  int index = 0;
  for (int s = 0; s < 5; s++) {
    uint8_t state = wram[0x0661 + s];
    if (state == 0 || wram[0x0671 + s] != 0x72) continue;
    if (wram[0x0659 + s] <= 84) live[wram[0x0659 + s]] = true;
    // A slot whose state is above 2 only marks its list entry as live.
    if (state > 2) continue;
    int32_t x = wram[0x0044 + s] * 256 + wram[0x005F + s] - camX;
    int32_t y = wram[0x0056 + s] * 256 + wram[0x0071 + s] - camY;
    if (x > rightWidth + 255 || x + 15 < -leftWidth || y > 176) continue;
    bool found = false;
    // The search stops at OAM index 124 so that j + 3 stays within the table. The first sprite's
    // tile picks the pair: $DA selects pair 1.
    for (int j = 0; j <= 124 && !found; j++) {
      int32_t d = wrap_delta(oam_x(ppu, j), x);
      int dy = oam_y(ppu, j) - y;
      if (d < -8 || d > 8 || dy < -4 || dy > 4) continue;
      int pair = (oam_attr(ppu, j) & 0xFF) == 0xDA ? 1 : 0;
      int32_t v = x + d;
      int Y = oam_y(ppu, j);
      bool ok = true;
      for (int k = 0; k < 4 && ok; k++) {
        int e = j + k;
        int32_t ex = v + 8 * (k & 1);
        // The right column's word differs by $4000, the horizontal-flip bit of the SNES attribute
        // word.
        uint16_t want = (uint16_t)((((pairs[2 * pair + (k & 1)] + (k >> 1)) & 0xFF)) | ((k & 1) ? 0x6200 : 0x2200));
        ok = !oam_large(ppu, e) && oam_x(ppu, e) == (ex & 511) && oam_y(ppu, e) == ((Y + 8 * (k >> 1)) & 255) &&
             oam_attr(ppu, e) == want;
      }
      if (!ok) continue;
      found = true;
      // Matched sprites left of 0 go into the left hints, and those from 256 to 495 into the right
      // hints.
      for (int k = 0; k < 4; k++) {
        int32_t ex = v + 8 * (k & 1);
        if (ex < 0) set_bit(left, j + k);
        if (ex >= 256 && ex <= 495) set_bit(right, j + k);
      }
    }
    // A bullet missing from OAM is drawn as an extra record.
    if (!found) index = vux3_add_bollet(ppu, pairs, wram[0x0669 + s] & 1, x, y, limit, index);
  }
  // The list at $1B41 holds 3-byte entries of type, X tile and Y tile. The value 255 ends it, and
  // so does the first entry at or past the limit. $1B10 + k bit 7 must be clear for an entry to be
  // drawn.
  for (int k = 0; k < 85; k++) {
    const uint8_t *e = wram + 0x1B41 + 3 * k;
    if (e[0] == 255) break;
    int32_t x = e[1] * 16 - camX, y = e[2] * 16 - camY;
    if (x >= limit) break;
    if (e[0] == 0x72 && x >= 256 && !live[k] && !(wram[0x1B10 + k] & 0x80))
      index = vux3_add_bollet(ppu, pairs, (wram[0x0565] >> 3) & 1, x, y, limit, index);
  }
  PpuWsSetOamLeftHints(ppu, left);
  PpuWsSetOamRightHints(ppu, right);
  hand_objects(ppu, objects, index);
  return index;
}

// ---- game 5 ----

void qor_piece(QuirnQorBuilder *b, int32_t x, int32_t y, uint8_t tile, uint8_t a, int d) {
  Ppu *ppu = b->ppu;
  // In the live pass, a large sprite in OAM slot d with the same tile and attributes within 8
  // pixels means the game already draws the piece. If it is on screen, nothing is added. If it
  // lies within the limit, the piece is only hinted; unless the limit is the full right margin, it
  // must also fit wholly inside.
  if (b->live && d >= 0 && d < 128 && oam_large(ppu, d) && oam_attr(ppu, d) == (uint16_t)(tile | a << 8)) {
    int X = oam_x(ppu, d);
    int dy = oam_y(ppu, d) - y;
    if (dy >= -8 && dy <= 8 && X - x >= -8 && X - x <= 8) {
      if (X < 256) return;  // the game shows it
      if (X < b->limit && (b->limit == ppu->extraRight + 256 || X + 15 < b->limit)) {
        set_bit(b->hints, d);
        return;
      }
    }
  }
  // A preview must lie wholly within rows 0 to 238 and columns 256 up to the limit, and at most 64
  // fit.
  if (x < 256 || x >= b->limit || y + 15 > 238 || b->count >= 64) return;
  uint16_t *block = qor_pixels[b->count];
  bool h = (a & 0x40) != 0, v = (a & 0x80) != 0;
  for (int q = 0; q < 4; q++) {
    int rb = q >> 1, cb = q & 1;
    // A flipped 16 x 16 sprite swaps its halves as well as mirroring each tile.
    int srcRow = v ? 1 - rb : rb, srcCol = h ? 1 - cb : cb;
    // The next column is tile + 1, wrapping within the low nibble, and the next row is tile + 16.
    // For tile $2E, row 1 and column 1, this gives $20 + $10 + $F = $3F.
    uint8_t t = (uint8_t)((tile & 0xF0) + 16 * srcRow + ((tile + srcCol) & 0x0F));
    quirn_objects_draw_tile(ppu, block + rb * 8 * 16 + cb * 8, t, a & 1, (a >> 1) & 7, h, v);
  }
  int32_t width = b->limit - x < 16 ? b->limit - x : 16;
  // Attribute bit 0 selects the name table, bits 1 to 3 the palette, bits 4 to 5 the priority, and
  // bit 3 is also passed on as highPalette. The record sits 1 pixel lower than the sprite's Y.
  fill_record(&qor_objects[b->count], b->count, block, x, y + 1, width, (a >> 4) & 3, (a >> 3) & 1, d);
  b->count++;
}

void qor_preview_sprite(QuirnQorBuilder *b, int number, int32_t x, int32_t y, int state, int facing,
                        uint8_t attributeBase, int slotBase) {
  const uint8_t *rom = b->rom;
  // Slot numbers are clamped at 127.
  auto slot = [&](int k) { return slotBase + k > 127 ? 127 : slotBase + k; };
  if (number == 0x9F) {
    // Sprite $9F has 16 pieces read from four 16-byte tables (X offset, Y offset, tile,
    // attribute), walked from the last entry to the first. Its offsets are unsigned.
    for (int k = 15; k >= 0; k--)
      qor_piece(b, x + rom_byte(rom, 0x32, 0xD5A4 + k), y + rom_byte(rom, 0x32, 0xD5B4 + k),
                rom_byte(rom, 0x32, 0xD5C4 + k), rom_byte(rom, 0x32, 0xD5D4 + k), slot(k));
  } else if (number == 0xAB) {
    // Sprite $AB has two pieces and accepts only state 0 or 1. Facing selects the X offsets 24
    // bytes back instead of 12, and the attribute byte at $967C or $967D.
    if (state != 0 && state != 1) return;
    for (int k = 0; k < 2; k++) {
      uint32_t i = 0x9665u + 2u * (uint32_t)state - (uint32_t)k;
      int dy = (int8_t)rom_byte(rom, 0x33, i);
      uint8_t tile = rom_byte(rom, 0x33, i + 12);
      int dx = (int8_t)rom_byte(rom, 0x33, facing ? i - 24 : i - 12);
      uint8_t attr = (uint8_t)(attributeBase | rom_byte(rom, 0x33, 0x967C + (facing ? 1 : 0)));
      qor_piece(b, x + dx, y + dy, tile, attr, slot(k));
    }
  } else if (number == 0x83) {
    if (state != 0) return;
    // Sprite $83 has one piece, flipped horizontally when it is not facing.
    qor_piece(b, x, y - 1, rom_byte(rom, 0x31, 0xAE76), (uint8_t)(attributeBase | (facing ? 0 : 0x40)), slot(0));
  }
}

int quirn_objects_qor_publish(Ppu *ppu, const uint8_t *wram, const uint8_t *rom, uint64_t romSize,
                              int32_t rightExtra) {
  if (!ppu) return 0;
  clear_objects(ppu);
  if (!common_gates(ppu, rom, romSize, rightExtra) || !wram || !ppu->oamRightHintsOn) return 0;
  // The game index must be 10, and a set of work RAM bytes must hold exactly these values.
  if (quirn_combo_game(wram, kWramSize) != 10 || wram[0x0100] != 0x14 || wram[0x0071] != 0 || wram[0x005B] != 0 ||
      wram[0x1925] != 0 || wram[0x1931] != 7)
    return 0;
  uint32_t list = wram[0x00CE] | wram[0x00CF] << 8 | (uint32_t)wram[0x00D0] << 16;
  if (list != 0x37C4CA) return 0;
  // The camera words are signed.
  int32_t camX = (int16_t)ram_word(wram, 0x001A), camY = (int16_t)ram_word(wram, 0x001C);
  int32_t limit = rightExtra;
  if (limit > 240) limit = 240;
  if (limit > ppu->extraRight) limit = ppu->extraRight;
  limit += 256;
  // The live pass may hint instead of drawing. The ROM list pass that follows runs with live
  // cleared and only draws.
  QuirnQorBuilder b = {};
  b.ppu = ppu;
  b.rom = rom;
  b.limit = limit;
  b.live = 1;
  bool live[85] = {};
  uint8_t base = wram[0x0064];
  for (int s = 0; s < 12; s++) {
    uint8_t status = wram[0x14C8 + s];
    if (status == 0) continue;
    if (wram[0x161A + s] <= 84) live[wram[0x161A + s]] = true;
    int g = wram[0x15EA + s];
    // Only status 1 or 8 with $15D0 + s at 0 and an OAM offset that is a multiple of 4 gets a
    // preview. Its slots start at offset / 4 + 64.
    if ((status != 1 && status != 8) || wram[0x15D0 + s] != 0 || g % 4 != 0) continue;
    int number = wram[0x009E + s];
    int32_t x = (int16_t)(wram[0x14E0 + s] << 8 | wram[0x00E4 + s]) - camX;
    int32_t y = (int16_t)(wram[0x14D4 + s] << 8 | wram[0x00D8 + s]) - camY;
    int state = number == 0x83 ? wram[0x00C2 + s] : wram[0x1602 + s];
    int facing = status == 1 || wram[0x157C + s] != 0;
    qor_preview_sprite(&b, number, x, y, state, facing, base, g / 4 + 64);
  }
  b.live = 0;
  for (int k = 0; k < 85; k++) {
    uint32_t at = 0xC4CB + 3u * (uint32_t)k;
    uint8_t b0 = rom_byte(rom, 0x37, at), b1 = rom_byte(rom, 0x37, at + 1), b2 = rom_byte(rom, 0x37, at + 2);
    if (b0 == 255) break;
    // For b0 = $43 and b1 = $35: x = ($15 << 8) | $30 = 5424 and y = ($01 << 8) | $40 = 320, both
    // before the camera is subtracted.
    int32_t x = ((((b0 << 3) & 0x10) | (b1 & 0x0F)) << 8 | (b1 & 0xF0)) - camX;
    if (x >= limit) break;
    // The first entry at or past the limit ends the walk. Entries left of the edge, live ones, and
    // those with $1938 + k non-zero are skipped.
    if (x < 256 || live[k] || wram[0x1938 + k] != 0) continue;
    int32_t y = (((b0 & 0x0D) << 8) | (b0 & 0xF0)) - camY;
    // Only sprite $AB takes its state from bit 3 of $0014; list entries always face one way and
    // use slot 127.
    int state = b2 == 0xAB && (wram[0x0014] & 8) ? 1 : 0;
    qor_preview_sprite(&b, b2, x, y, state, 1, base, 127);
  }
  // The hints come from the live pass and are set even when no record was drawn.
  PpuWsSetOamRightHints(ppu, b.hints);
  hand_objects(ppu, qor_objects, b.count);
  return b.count;
}
