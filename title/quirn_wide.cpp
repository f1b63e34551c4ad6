// title/quirn_wide.cpp: the column stream of games 1 and 2 (see quirn_wide.h).
#include "title/quirn_wide.h"

#include <cstring>

#include "ppu/ppu.h"
#include "title/quirn_main.h"

namespace {

// Only rows 0 to 30 are filled; row 31 is never streamed.
struct WideColumn {
  int32_t id;  // absolute column number, -1 empty
  uint16_t tiles[32];
};

struct WidePending {
  int32_t target;  // absolute column, -1 none
  uint16_t tiles[32];
  int32_t count;  // rows received in order from row 0
};

struct WideStream {
  WideColumn cache[128];
  WidePending pending[64];
  // Maps each of the 64 BG1 map slots to the absolute column last committed there, or -1.
  int32_t slotMap[64];
  int32_t game;
  int32_t renderX;
  int32_t screenLeft;
  int32_t task;
  uint8_t area;
  // The level x of the BG1 hardware scroll, set in quirn_wide_prepare.
  int32_t baseX;
  int32_t leftExtent, rightExtent;
  uint8_t active;
  uint8_t valid;
  const uint8_t *bgCopy;
  uint32_t bgMask;
  int32_t bgColumns;
  int32_t bgBaseX;
  int32_t bottomTile;
};

WideStream s_stream;

// quirn_wide_prepare caps each side at this many pixels.
constexpr int32_t kMaxExtent = 272;
constexpr uint32_t kBgCopy = 0x2000;  // the game's BG2 map copy, 2 KB per screen
constexpr uint32_t kBg2Map = 0x800;   // BG2 tilemap word address for BG2SC = 9

// The PPU has one VRAM, the one it draws from; every comparison reads it through here so the
// stream always sees the words that reach the screen.
inline uint16_t vram_word(const Ppu *ppu, uint32_t word) { return ppu->vram[word & 0x7FFF]; }

inline int32_t sbyte(const uint8_t *ram, uint32_t a) { return (int8_t)ram[a]; }
inline uint16_t ram_word(const uint8_t *ram, uint32_t a) { return (uint16_t)(ram[a] | ram[a + 1] << 8); }

// Example: page 2 with byte 0x0726 = 5 gives (32 + 5) * 16 = 592.
int32_t render_x(const uint8_t *ram) { return (sbyte(ram, 0x0725) * 16 + ram[0x0726]) * 16; }
int32_t screen_left(const uint8_t *ram) { return sbyte(ram, 0x071A) * 256 + ram[0x071C]; }

// BG1 at word 0, two screens across: slot = column within the 64-column map.
inline int slot_of(uint32_t word) { return (int)((word & 31) + 32 * ((word >> 10) & 1)); }
// Example: column 37, row 3 gives word 0x400 + 5 + 96 = 0x465.
inline uint32_t bg1_word(int column, int row) {
  return (uint32_t)(((column << 5) & 0x400) | (column & 31)) + 32u * (uint32_t)row;
}
inline uint32_t bg2_word(int column, int row) {
  return kBg2Map + (uint32_t)((column & 31) + ((column << 5) & 0x400)) + 32u * (uint32_t)row;
}
// The copy holds one 32 x 32 word screen per 0x800 bytes, with 64 bytes per row.
inline uint16_t copy_word(const uint8_t *ram, int column, int row) {
  return ram_word(ram, kBgCopy + (uint32_t)(column >> 5) * 0x800 + (uint32_t)row * 64 + (uint32_t)(column & 31) * 2);
}

void stream_reset(void) {
  memset(&s_stream, 0, sizeof(s_stream));
  // Because 0 is a valid column number, empty entries need -1 rather than the zeroed value.
  for (WideColumn &c : s_stream.cache) c.id = -1;
  for (WidePending &p : s_stream.pending) p.target = -1;
  for (int32_t &m : s_stream.slotMap) m = -1;
}

inline bool cached(int32_t column) {
  // The cache is a ring of 128 columns; comparing the id tells a column apart from one 128 columns
  // away.
  return column >= 0 && s_stream.cache[column & 127].id == column;
}

// A new area at screen left 0 with the same render position is the same content restarted only
// when every column up to the render position is still cached, mapped and equal to VRAM.
bool restart_proven(const Ppu *ppu, int32_t sl, int32_t rx) {
  const WideStream &s = s_stream;
  if (sl != 0 || rx != s.renderX || !ppu || ppu->regs.bgsc[0] != 1) return false;
  if (s.renderX < 256 || s.renderX > 512 || s.screenLeft != 0) return false;
  // Checks columns 0 to rx/8 - 1, rows 0 to 30.
  for (int i = 0; i < rx / 8; i++) {
    if (s.cache[i].id != i || s.slotMap[i] != i) return false;
    for (int row = 0; row <= 30; row++)
      if (s.cache[i].tiles[row] != vram_word(ppu, bg1_word(i, row))) return false;
  }
  return true;
}

bool track_stream(const Ppu *ppu, const uint8_t *ram) {
  WideStream &s = s_stream;
  int game = quirn_combo_game(ram, 0x20000);
  int32_t rx = render_x(ram), sl = screen_left(ram);
  if ((game != 2 && game != 4) || ram[0x0770] != 1 || ram[0x0726] > 15 || sl < 0 || rx < 0 || sl > rx ||
      rx > sl + 512) {
    // Resets only when a stream was active, so idle frames skip the memset.
    if (s.active) stream_reset();
    return false;
  }
  int32_t task = ram[0x0772];
  uint8_t area = ram[0x0750];
  // The stream continues only when the game matches, the task never decreases and the render
  // position moves forward by at most 64 pixels.
  bool keep = s.active && s.game == game && task >= s.task && s.renderX <= rx && rx <= s.renderX + 64;
  if (keep && task == 3 && s.task == 3) {
    bool newArea = area != s.area;
    if (newArea && !restart_proven(ppu, sl, rx)) keep = false;
    // A screen-left jump outside -8 to +16 pixels starts the stream over.
    if (sl < s.screenLeft - 8 || sl > s.screenLeft + 16) keep = false;
  }
  if (!keep) stream_reset();
  s.active = 1;
  s.game = game;
  s.renderX = rx;
  s.screenLeft = sl;
  s.task = task;
  s.area = area;
  return true;
}

void match_background(const Ppu *ppu, const uint8_t *ram) {
  WideStream &s = s_stream;
  const PpuRegs &r = ppu->regs;
  // BG2 must use map value 9 (word 0x800, 64 x 32) with 8 x 8 tiles and no BG2 mosaic.
  if (r.bgsc[1] != 9 || (r.bgmode & 0x20) || (r.mosaic & 2)) return;
  // BG2 is matched against half the BG1 position, within ±8 pixels.
  int32_t half = s.baseX >> 1;
  int32_t d = (((int32_t)(r.hScroll[1] & 0x1FF) - half + 256) & 0x1FF);
  if (d < 248 || d > 264) return;
  int32_t bgBase = half + d - 256;
  if (bgBase < 0) return;
  int screens = 0;
  // Counts leading nonempty screens of the copy, up to 16; the first all-zero screen ends the
  // count.
  while (screens < 16) {
    const uint8_t *p = ram + kBgCopy + (uint32_t)screens * 0x800;
    bool any = false;
    for (int i = 0; i < 0x800 && !any; i++) any = p[i] != 0;
    if (!any) break;
    screens++;
  }
  int32_t columns = 32 * screens;
  int32_t j = bgBase >> 3, end = (bgBase + 255) >> 3;
  uint32_t mask = 0;
  // Bit k is set when the visible BG2 columns equal the copy shifted by k screens of 32 columns.
  for (int k = 0; k < 16 && end + 32 * k < columns; k++) {
    bool match = true, varied = false;
    for (int l = j; l <= end && match; l++) {
      uint16_t top = vram_word(ppu, bg2_word(l, 0));
      for (int row = 0; row <= 30; row++) {
        uint16_t v = vram_word(ppu, bg2_word(l, row));
        if (v != copy_word(ram, l + 32 * k, row)) {
          match = false;
          break;
        }
        if (v != top) varied = true;
      }
    }
    // Uniform columns (sky) match any offset; a match must rest on some structure.
    if (match && varied) mask |= 1u << k;
  }
  if (!mask) return;
  s.bgCopy = ram;
  s.bgMask = mask;
  s.bgColumns = columns;
  s.bgBaseX = bgBase;
  // 0x24 is kept only if every visible row-31 word equals it; otherwise row 31 is served as -1.
  s.bottomTile = 0x24;
  for (int l = j; l <= end; l++)
    if (vram_word(ppu, bg2_word(l, 31)) != 0x24) s.bottomTile = -1;
}

}  // namespace

void quirn_wide_reset(void) { stream_reset(); }

bool quirn_combo_vux1_scroll(const uint8_t *wram, size_t size, int32_t out[2]) {
  out[0] = out[1] = 0;
  if (!wram || size <= 0x1FF00) return false;
  int game = wram[0x1FF00];
  if (game != 2 && game != 4) return false;
  if (wram[0x0770] != 1 || wram[0x0772] != 3 || wram[0x000F] != 8 || wram[0x0723] != 0 || wram[0x0726] > 15)
    return false;
  int32_t sl = screen_left(wram), rx = render_x(wram);
  // The render position must lie past the visible screen, by at most 256 pixels.
  if (sl < 0 || !(sl + 255 < rx && rx <= sl + 512)) return false;
  out[0] = sl;
  out[1] = rx;
  return true;
}

void quirn_wide_vram_write(Ppu *ppu, const uint8_t *wram, uint32_t b) {
  // Only high-byte writes (odd byte addresses) into BG1's 64 x 32 map are seen, at which point the
  // word is complete.
  if (!ppu || !wram || b > 0xFFF || !(b & 1) || ppu->regs.bgsc[0] != 1 || ppu->vramRemap != 0) return;
  if (!track_stream(ppu, wram)) return;
  WideStream &s = s_stream;
  uint32_t w = b >> 1;
  int slot = slot_of(w);
  int row = (int)((w >> 5) & 31);
  if (row == 31) return;
  uint16_t word = vram_word(ppu, w);
  // A column transfer is one that steps 32 words after each high-byte write.
  bool columnStep = ppu->vramStep == 32 && ppu->vramIncrementOnHigh;
  WidePending &p = s.pending[slot];
  if (row == 0 && columnStep) {
    int32_t base = s.renderX / 8 - 4;
    int32_t rel = slot - base;
    // The slot must be one of the 8 slots starting 4 columns left of the render column. Example:
    // renderX 592 gives base 70, and slot 6 gives rel -64, so the target is 70.
    if ((rel & 0x38) == 0) {
      int32_t target = base + (rel & 0x3F);
      if (target >= 0) {
        // Unmapping the slot stops the following rows from patching the column it held before.
        s.slotMap[slot] = -1;
        p.target = target;
        p.tiles[0] = word;
        p.count = 1;
        return;
      }
    }
  }
  // Rows must arrive in order; the row-30 write brings count to 31 and commits the column.
  if (row >= 1 && columnStep && p.count == row) {
    p.tiles[row] = word;
    if (++p.count == 31) {
      s.slotMap[slot] = p.target;
      WideColumn &c = s.cache[p.target & 127];
      c.id = p.target;
      memcpy(c.tiles, p.tiles, sizeof(c.tiles));
      p.count = 0;
      p.target = -1;
    }
    return;
  }
  // Any other write to the slot breaks the sequence, so the partial column is dropped.
  if (p.count != 0) {
    p.count = 0;
    p.target = -1;
  }
  int32_t id = s.slotMap[slot];
  // Single-tile writes patch a committed column only while it is still in the cache.
  if (id >= 0 && s.cache[id & 127].id == id) s.cache[id & 127].tiles[row] = word;
}

bool quirn_wide_prepare(Ppu *ppu, const uint8_t *wram) {
  WideStream &s = s_stream;
  // Cleared first so that any failure leaves every tile lookup returning -1.
  s.valid = 0;
  s.leftExtent = s.rightExtent = 0;
  s.bgMask = 0;
  int32_t scroll[2];
  if (!ppu || !wram || !track_stream(ppu, wram) || !quirn_combo_vux1_scroll(wram, 0x20000, scroll)) return false;
  const PpuRegs &r = ppu->regs;
  if ((r.bgmode & 0x17) != 1 || (r.mosaic & 1) || r.bgsc[0] != 1 || (r.vScroll[0] & 0xFF) != 0 ||
      (r.inidisp & 0x80) || (r.inidisp & 0x0F) == 0)
    return false;
  int32_t sl = s.screenLeft;
  // The BG1 scroll may trail screen left by up to 8 pixels.
  int32_t m = (((int32_t)(r.hScroll[0] & 0x1FF) - sl + 256) & 0x1FF) - 256;
  if (m < -8 || m > 0) return false;
  s.baseX = sl + m;
  if (s.baseX < 0) return false;
  // Every column on screen must be cached, or no side is served.
  for (int32_t c = s.baseX >> 3; c <= (s.baseX + 255) >> 3; c++)
    if (!cached(c)) return false;
  int32_t left = 0;
  // Walks left one column at a time, adding its pixels until a column is uncached. Example: baseX
  // 100 adds 4 for u = 99, then 8 per column.
  for (int32_t u = s.baseX - 1; u >= 0 && cached(u >> 3) && left <= 271; u = (u & ~7) - 1) left += (u & 7) + 1;
  int32_t right = 0;
  // Extends right only up to renderX, because columns there have not been streamed.
  for (int32_t t = s.baseX + 256; t < s.renderX && cached(t >> 3) && right <= 271; t = (t | 7) + 1)
    right += 8 - (t & 7);
  s.leftExtent = left > kMaxExtent ? kMaxExtent : left;
  s.rightExtent = right > kMaxExtent ? kMaxExtent : right;
  s.valid = (s.leftExtent | s.rightExtent) != 0;
  if (!s.valid) return false;
  match_background(ppu, wram);
  return true;
}

void quirn_wide_side_limits(int32_t *left, int32_t *right) {
  if (left) *left = s_stream.leftExtent;
  if (right) *right = s_stream.rightExtent;
}

int32_t quirn_wide_margin_limit(void) {
  return s_stream.leftExtent < s_stream.rightExtent ? s_stream.leftExtent : s_stream.rightExtent;
}

int quirn_wide_layer_mask(void) {
  if (!s_stream.valid) return 0;
  // 3 means BG1 and BG2 are served; 1 means BG1 only.
  return s_stream.bgMask ? 3 : 1;
}

int32_t quirn_wide_tile(const Ppu *ppu, int layer, int x, int row) {
  const WideStream &s = s_stream;
  if (!s.valid || !ppu || (ppu->regs.bgmode & 7) != 1) return -1;
  if (x < -s.leftExtent || x > s.rightExtent + 255 || (x >= 0 && x <= 255)) return -1;
  const PpuRegs &r = ppu->regs;
  if (layer == 0) {
    // The BG1 scroll must still equal baseX modulo 512.
    if (row < 0 || row > 30 || r.bgsc[0] != 1 || ((r.hScroll[0] ^ s.baseX) & 0x1FF) != 0) return -1;
    int32_t levelX = x + s.baseX;
    // Division toward zero maps -7..-1 to column 0; the left extent never reaches below 0.
    if (levelX < -7) return -1;
    int32_t column = levelX / 8;
    if (s.cache[column & 127].id != column) return -1;
    return s.cache[column & 127].tiles[row];
  }
  if (layer == 1) {
    if (row < 0 || row > 31 || !s.bgMask || r.bgsc[1] != 9 || ((r.hScroll[1] ^ s.bgBaseX) & 0x1FF) != 0 ||
        x + s.bgBaseX < 0)
      return -1;
    int32_t o = (x + s.bgBaseX) >> 3;
    int32_t found = -1;
    // Every matching copy offset must give the same word; any disagreement makes the tile
    // ambiguous.
    for (int k = 0; k < 16; k++) {
      if (!((s.bgMask >> k) & 1)) continue;
      // If any offset runs past the copy, the tile is refused.
      if (o + 32 * k >= s.bgColumns) return -1;
      if (row == 31) continue;
      int32_t word = copy_word(s.bgCopy, o + 32 * k, row);
      if (found >= 0 && found != word) return -1;
      found = word;
    }
    return row == 31 ? s.bottomTile : found;
  }
  return -1;
}
