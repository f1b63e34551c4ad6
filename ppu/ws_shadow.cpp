// ppu/ws_shadow.cpp: the world shadow tilemap. Every index into a layer's maps is checked against
// 4096 x 512 world tiles, and every VRAM read is masked to the 32,768 words.
#include "ppu/ws_shadow.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/snes.h"
#include "ppu/ppu.h"

namespace {

// kCells counts one layer's world grid; tiles holds one word per cell and writeStamp one byte per
// cell, while valid and synthetic are bitsets of kCells / 8 bytes.
constexpr int kW = kWsWorldColumns, kH = kWsWorldRows;
constexpr size_t kCells = (size_t)kW * kH;
// Repeat lengths tried by rowPeriodOf in this order, so the shortest one that holds wins.
constexpr int kPeriods[3] = {4, 8, 16};

// Cache of one tile row's repeat length, valid only for the starting column it was computed from;
// known == 0 forces a recount.
struct RowPeriod {
  uint8_t known, column, period;
};

// State of one BG layer. Setters raise enableRequest; WsShadowFrame moves it into active and
// clears it, so a layer stays active only while something asks for it each frame. The four maps
// are allocated together by WsShadowSetWorld, and the prev* fields hold the previous frame's
// capture for historyStep.
struct WsShadowLayer {
  uint8_t enableRequest, active, wide64, periodicFold;
  // Sign of the last change of worldX; it keeps its value while worldX stands still.
  int32_t scrollDirection;
  // 3 for 8-pixel tiles, 4 for 16-pixel tiles; 0 until the first WsShadowFrame, which shiftOf
  // reads as 3.
  uint8_t tileShift;
  int32_t worldX, worldY, scrollX, scrollY;
  uint16_t tilemapBase;
  uint16_t *tiles;
  uint8_t *valid;
  uint8_t *synthetic;
  // Holds the chosen word plus one, so 0 means no blank tile was set.
  uint32_t blankTile;
  int32_t prevWorldRow;
  uint8_t tracked, retainHistory;
  int32_t captureCols, westKeep, eastKeep, respectGameWrites;
  uint8_t rejectEastEcho;
  uint16_t prevTilemapBase;
  uint8_t prevRetainHistory;
  // Low byte of snes_frame_counter at the game's last write to each cell, kept only while
  // respectGameWrites is nonzero.
  uint8_t *writeStamp;
  uint16_t prevWords[32 * 32];
  uint8_t prevFlags[32 * 32];
  int32_t prevColumns, prevRows, prevColumn, prevScrollY;
  uint8_t prevCaptureValid;
  const uint16_t *vramTilemap;
  RowPeriod rowPeriod[32];
};

// Namespace-scope objects, so every layer starts zeroed, with null maps and nothing active.
WsShadowLayer s_layers[2];
// Hit, miss and fallback counters per layer, indexed by the kWsStat values; nothing here resets
// them.
uint64_t s_marginStats[2][kWsStatCount];
int s_ylogLines = 0;

inline bool validLayer(int layer) { return layer == 0 || layer == 1; }
inline bool inWorld(int64_t x, int64_t y) { return x >= 0 && x < kW && y >= 0 && y < kH; }
inline size_t cellIndex(int64_t x, int64_t y) { return (size_t)x + (size_t)y * kW; }
// Bit i lives in byte i >> 3 at position i & 7; for example, cell 10 is byte 1, bit 2.
inline bool bit(const uint8_t *set, size_t i) { return (set[i >> 3] >> (i & 7)) & 1; }
inline void setBit(uint8_t *set, size_t i, bool on) {
  if (on)
    set[i >> 3] |= (uint8_t)(1 << (i & 7));
  else
    set[i >> 3] &= (uint8_t)~(1 << (i & 7));
}
inline int sign(int v) { return (v > 0) - (v < 0); }

// The game's blank tiles: word 0 (bit 9 aside) and the blank pattern 0x0DAE.
inline bool nonBlank(uint16_t w) { return (w & 0xFDFF) != 0 && w != 0x0DAE; }

inline int shiftOf(const WsShadowLayer &L) { return L.tileShift ? L.tileShift : 3; }

void freeMaps(WsShadowLayer &L) {
  free(L.tiles);
  free(L.valid);
  free(L.synthetic);
  free(L.writeStamp);
  L.tiles = nullptr;
  L.valid = L.synthetic = L.writeStamp = nullptr;
}

// Stores a word the game (or a capture) put there: valid, not synthetic.
inline void storeCell(WsShadowLayer &L, size_t i, uint16_t word) {
  L.tiles[i] = word;
  setBit(L.valid, i, true);
  setBit(L.synthetic, i, false);
}

// The world bounds are tested first, so the bitset is never read outside its kCells bits.
inline bool validCell(const WsShadowLayer &L, int64_t x, int64_t y) {
  return inWorld(x, y) && bit(L.valid, cellIndex(x, y));
}

// A tilemap entry of row `row`, column c (0-63; columns 32-63 in the second screen).
uint16_t mapEntry(const WsShadowLayer &L, int row, int c) {
  // Example: with base 0x1000, row 2 and c 40, the address is 0x1000 + 1024 + 64 + 8 = 0x1448; the
  // final mask keeps reads inside the 32,768 VRAM words.
  c &= 63;
  const uint32_t a = (uint32_t)L.tilemapBase + (c >= 32 ? 1024u : 0u) + (uint32_t)(row & 31) * 32 +
                     (uint32_t)(c & 31);
  return L.vramTilemap[a & 0x7FFF];
}

// Finds the smallest p in kPeriods for which the 32 map columns starting at m repeat every p
// columns, comparing column m + i with m + i + p; columns wrap at 64 through mapEntry. It returns
// 0 when no length holds, and caches the answer for the row and m.
int rowPeriodOf(WsShadowLayer &L, int row, int m) {
  RowPeriod &rp = L.rowPeriod[row & 31];
  if (rp.known && rp.column == m)
    return rp.period;
  int found = 0;
  for (int p : kPeriods) {
    bool holds = true;
    for (int i = 0; holds && i <= 31 - p; i++)
      holds = mapEntry(L, row, m + i) == mapEntry(L, row, m + i + p);
    if (holds) {
      found = p;
      break;
    }
  }
  rp = RowPeriod{1, (uint8_t)m, (uint8_t)found};
  return found;
}

// ---------------------------------------------------------------------------------------------
// History mode: captures of the picture's tile rows, 32 entries per row.

struct Capture {
  // Row-major with a stride of 32 whatever the used size; flags are 1 for non-blank words and 0
  // otherwise.
  uint16_t words[32 * 32];
  uint8_t flags[32 * 32];
  int columns, rows;
};

int rowCells(const uint8_t *flags, int row, int columns) {
  int n = 0;
  for (int i = 0; i < columns; i++)
    n += flags[row * 32 + i];
  return n;
}

// The last row among those with the most non-blank cells (counting rows of 5 or more); else the
// last row holding any; else -1.
int deckRow(const uint8_t *flags, int rows, int columns) {
  int best = -1, bestCount = 0, lastAny = -1;
  for (int r = 0; r < rows; r++) {
    const int n = rowCells(flags, r, columns);
    if (n)
      lastAny = r;
    // The test is >=, so among equally full rows the later one wins; for counts 6, 7, 7 in rows 0
    // to 2 the result is row 2.
    if (n >= 5 && n >= bestCount) {
      best = r;
      bestCount = n;
    }
  }
  return best >= 0 ? best : lastAny;
}

// floor((n + 2 sum r n_r) / 2n): the rounded mean row of the non-blank cells.
int meanRow(const uint8_t *flags, int rows, int columns) {
  int64_t n = 0, s = 0;
  for (int r = 0; r < rows; r++) {
    const int c = rowCells(flags, r, columns);
    n += c;
    s += (int64_t)r * c;
  }
  // Example: two cells in row 0 and two in row 3 give n = 4 and s = 6, so (4 + 12) / 8 = 2, the
  // mean 1.5 rounded up.
  return n ? (int)((n + 2 * s) / (2 * n)) : 0;
}

bool ylogOn() {
  // Reads the environment once; only a value starting with '1' turns the log on.
  static int s_on = -1;
  if (s_on < 0) {
    const char *v = getenv("KESTRIX_WS_YLOG");
    s_on = (v && v[0] == '1') ? 1 : 0;
  }
  return s_on != 0;
}

// Runs one history-mode frame. It first picks a vertical shift A of -1, 0 or 1 for the kept
// columns west of the picture, voting from several clues in priority order. It then repairs those
// columns' top and bottom from the live capture, stores the live capture at rows 0 to R-1, and
// forgets the columns just beyond the kept band.
void historyStep(WsShadowLayer &L, const Capture &live, int s) {
  const int C = live.columns, R = live.rows, ts = 1 << s;
  const int w = L.worldX >> s;
  // A westKeep below 1 falls back to 12 kept columns.
  const int K = L.westKeep < 1 ? 12 : L.westKeep;
  const bool P = L.prevCaptureValid != 0;
  const int rowInTile = L.scrollY & (ts - 1), prevRowInTile = L.prevScrollY & (ts - 1);
  // True when the fine scroll moved across a tile edge between frames; for example, with 8-pixel
  // tiles, going from 6 to 1. Whole-capture comparison is then skipped.
  const bool wrap = P && ((prevRowInTile >= ts - 3 && rowInTile <= 2) ||
                          (prevRowInTile <= 2 && rowInTile >= ts - 3));
  int d = 0;
  bool tracked = false;
  // d is the change in world tile row since the last step, trusted only within ±8 rows.
  if (L.tracked) {
    const int dd = (L.worldY >> s) - L.prevWorldRow;
    if (dd >= -8 && dd <= 8) {
      d = dd;
      tracked = true;
    }
  }
  auto score = [&](int columns, int offset) {
    return ScoreLiveViewportDy(L.prevWords, L.prevFlags, L.prevColumns, L.prevRows, L.prevColumn,
                               live.words, live.flags, columns, R, w, offset, nullptr);
  };
  // Scores shift d and shift 0 on at most four columns; it returns sign(d) only when d scores
  // higher, or when shift 0 cannot be scored.
  auto confirm = [&]() {
    const int cols = std::min(C, 4);
    const int atD = score(cols, d), at0 = score(cols, 0);
    return (at0 < 0 || at0 < atD) ? sign(d) : 0;
  };
  int A = 0, est = 0, mass = 0, reveal = 0, deckDir = 0, liveDeck = -1, best = -1, id = -1;
  if (P && !wrap) {
    // Because the comparison is strict, ties keep the lowest offset. id records the unshifted
    // score.
    for (int off = -8; off <= 8; off++) {
      const int sc = score(C, off);
      if (off == 0)
        id = sc;
      if (sc >= 0 && sc > best) {
        best = sc;
        est = off;
      }
    }
    // A best offset counts only when it beats the unshifted score by at least 2, or when the
    // unshifted score is unavailable.
    if (!(best > id + 1 || id == -1))
      est = 0;
    if (best < 0)
      est = 0;
    int p[32] = {}, l[32] = {}, pn = 0, ln = 0;
    for (int r = 0; r < L.prevRows && r < 32; r++)
      pn += p[r] = rowCells(L.prevFlags, r, L.prevColumns);
    for (int r = 0; r < R; r++)
      ln += l[r] = rowCells(live.flags, r, C);
    // Slides the per-row cell counts against each other and takes the shift with the largest
    // overlap. It is accepted only when that shift beats no shift by more than 2; ties keep the
    // smaller h.
    if (L.prevRows > 0 && L.prevColumns > 0 && pn > 7 && ln > 7) {
      int bestSum = -1, bestH = 0, sum0 = 0;
      for (int h = -8; h <= 8; h++) {
        int sum = 0;
        for (int r = 0; r < R; r++) {
          if (r + h >= 0 && r + h < L.prevRows)
            sum += std::min(p[r + h], l[r]);
        }
        if (h == 0)
          sum0 = sum;
        if (sum > bestSum) {
          bestSum = sum;
          bestH = h;
        }
      }
      if (bestH != 0 && sum0 < bestSum - 2)
        mass = sign(bestH);
    }
    // New cells in the top two rows mean -1 and in the bottom two rows mean +1 (rows 14-15 of 16,
    // or 27-28 of 29). With neither, the change in mean row decides.
    if (L.prevRows >= 3 && pn >= 8 && ln >= 8) {
      const int pt = p[0] + p[1], pb = p[L.prevRows - 2] + p[L.prevRows - 1];
      const int lt = l[0] + l[1];
      int lb = 0;
      for (int r = (R == 16 ? 14 : 27); r < R; r++)
        lb += l[r];
      if (lt > std::max(pt + 1, 2)) {
        reveal = -1;
      } else if (lb > std::max(pb + 1, 2)) {
        reveal = 1;
      } else {
        const int mp = meanRow(L.prevFlags, L.prevRows, L.prevColumns), ml = meanRow(live.flags, R, C);
        reveal = mp < ml ? -1 : mp > ml ? 1 : 0;
      }
    }
    const int prevDeck = deckRow(L.prevFlags, L.prevRows, L.prevColumns);
    liveDeck = deckRow(live.flags, R, C);
    const bool confirmed = reveal != 0 && (best < 0 || id < 0 || id + 2 < best);
    // Precedence: a moved densest row, then a confirmed reveal (which mass overrides), then mass,
    // then rejectEastEcho forcing 0, then the best offset, then the world-row change.
    if (prevDeck >= 0 && liveDeck >= 0 && prevDeck != liveDeck) {
      deckDir = sign(prevDeck - liveDeck);
      A = deckDir;
    } else if (confirmed) {
      A = mass ? mass : (L.rejectEastEcho ? 0 : reveal);
    } else if (mass) {
      A = mass;
    } else if (L.rejectEastEcho) {
      A = 0;
    } else if (est) {
      A = sign(est);
    } else if (d) {
      A = confirm();
    }
  } else if (tracked && P && wrap) {
    A = (L.rejectEastEcho || d == 0) ? 0 : confirm();
  }

  // Shift the kept west columns by A rows.
  if (A) {
    // Row r takes the old row r + A; cells whose source falls outside 0..R-1 or is invalid become
    // invalid.
    for (int col = w - K; col <= w - 1; col++) {
      if (col < 0 || col >= kW)
        continue;
      uint16_t words[32];
      bool valid[32];
      for (int r = 0; r < R; r++) {
        const int from = r + A;
        valid[r] = from >= 0 && from < R && validCell(L, col, from);
        words[r] = valid[r] ? L.tiles[cellIndex(col, from)] : 0;
      }
      bool any = false;
      for (int r = 0; r < R; r++) {
        const size_t i = cellIndex(col, r);
        if (valid[r]) {
          storeCell(L, i, words[r]);
          any = true;
        } else {
          setBit(L.valid, i, false);
        }
      }
      if (!any)
        continue;
      // vr is the row left empty by the shift, the last row for A > 0 and row 0 for A < 0. It is
      // filled from the live capture's column at the same distance from the picture edge, or else
      // from the nearest valid cell walking away from vr; the walk stops at the first valid cell
      // even when its word is blank.
      const int vr = A > 0 ? R - 1 : 0;
      const size_t vi = cellIndex(col, vr);
      if (bit(L.valid, vi))
        continue;
      const int m = std::min(std::max(w - 1 - col, 0), C - 1);
      const uint16_t lw = live.words[vr * 32 + m];
      if (nonBlank(lw)) {
        storeCell(L, vi, lw);
        continue;
      }
      for (int r = vr - A; r >= 0 && r < R; r -= A) {
        if (validCell(L, col, r)) {
          const uint16_t word = L.tiles[cellIndex(col, r)];
          if (nonBlank(word))
            storeCell(L, vi, word);
          break;
        }
      }
    }
  }

  // Repair the kept west columns from the live capture.
  for (int c = w - K; c <= w - 1; c++) {
    if (c < 0 || c >= kW)
      continue;
    // f and l are the first and last rows holding a valid non-blank word; a column without any is
    // left alone.
    int f = -1, l = -1;
    for (int r = 0; r < R; r++) {
      if (validCell(L, c, r) && nonBlank(L.tiles[cellIndex(c, r)])) {
        if (f < 0)
          f = r;
        l = r;
      }
    }
    if (f < 0)
      continue;
    int bestScore = INT32_MIN, chosen = 0;
    // Picks, among the first 12 live columns, the one whose non-blank rows best agree: +2 per
    // match and -1 per blank. Ties keep the lowest j, and a best below 2 falls back to the
    // mirrored column.
    for (int j = 0; j < std::min(C, 12); j++) {
      int sc = 0;
      for (int r = 0; r < R; r++) {
        if (validCell(L, c, r) && nonBlank(L.tiles[cellIndex(c, r)]))
          sc += nonBlank(live.words[r * 32 + j]) ? 2 : -1;
      }
      if (sc > bestScore) {
        bestScore = sc;
        chosen = j;
      }
    }
    const bool scored = bestScore >= 2;
    if (!scored)
      chosen = std::min(std::max(w - 1 - c, 0), C - 1);
    int a = -1, b = -1;
    for (int r = 0; r < R; r++) {
      if (nonBlank(live.words[r * 32 + chosen])) {
        if (a < 0)
          a = r;
        b = r;
      }
    }
    auto liveAt = [&](int r) { return live.words[r * 32 + chosen]; };
    auto fillInvalid = [&](int r, uint16_t word) {
      const size_t i = cellIndex(c, r);
      if (!bit(L.valid, i))
        storeCell(L, i, word);
    };
    const uint16_t firstWord = L.tiles[cellIndex(c, f)], lastWord = L.tiles[cellIndex(c, l)];
    // Extends the column upward. Rows a to f - 1 take live words, or firstWord where live is
    // blank, when the live column starts higher and was scored; otherwise only live non-blank rows
    // above f are copied. fillInvalid never overwrites a valid cell.
    if (a >= 0 && a < f && scored) {
      for (int r = a; r < f; r++)
        fillInvalid(r, nonBlank(liveAt(r)) ? liveAt(r) : firstWord);
    } else if (nonBlank(liveAt(f))) {
      for (int r = 0; r < f; r++) {
        if (nonBlank(liveAt(r)))
          fillInvalid(r, liveAt(r));
      }
    }
    // The same extension downward is skipped under rejectEastEcho.
    if (!L.rejectEastEcho) {
      if (b >= 0 && l < b && scored) {
        for (int r = l + 1; r <= b; r++)
          fillInvalid(r, nonBlank(liveAt(r)) ? liveAt(r) : lastWord);
      } else if (nonBlank(liveAt(l))) {
        for (int r = l + 1; r < R; r++) {
          if (nonBlank(liveAt(r)))
            fillInvalid(r, liveAt(r));
        }
      }
    }
  }

  // Store the live capture.
  L.tracked = 1;
  L.prevWorldRow = L.worldY >> s;
  const int pictureCols = 256 >> s;
  for (int i = 0; i < C; i++) {
    const int col = w + i;
    if (col < 0 || col >= kW)
      continue;
    bool echo = false;
    // A column past the picture width that matches some picture column exactly, in words and
    // flags, counts as an echo and is invalidated instead of stored.
    if (L.rejectEastEcho && i >= pictureCols) {
      for (int k = 0; k < pictureCols && !echo; k++) {
        bool same = true;
        for (int r = 0; same && r < R; r++)
          same = live.words[r * 32 + i] == live.words[r * 32 + k] &&
                 live.flags[r * 32 + i] == live.flags[r * 32 + k];
        echo = same;
      }
    }
    for (int r = 0; r < R; r++) {
      const size_t ci = cellIndex(col, r);
      if (echo)
        setBit(L.valid, ci, false);
      else
        storeCell(L, ci, live.words[r * 32 + i]);
    }
  }
  memcpy(L.prevWords, live.words, sizeof L.prevWords);
  memcpy(L.prevFlags, live.flags, sizeof L.prevFlags);
  L.prevColumns = C;
  L.prevRows = R;
  L.prevColumn = w;
  L.prevScrollY = L.scrollY;
  L.prevCaptureValid = 1;

  // Trim: columns just beyond the kept ones are forgotten.
  const int east = std::max(L.eastKeep, 0);
  const int trimRows = s == 4 ? 20 : 33;
  // Only the up-to-16 columns west of the kept band and the 8 east of it lose validity, in the
  // first 20 rows for 16-pixel tiles or 33 for 8-pixel ones; columns farther away keep their
  // cells.
  for (int col = w - K - 16; col <= w + east + C + 7; col++) {
    if (col < 0 || col >= kW || (col >= w - K && col < w + east + C))
      continue;
    for (int r = 0; r < trimRows; r++)
      setBit(L.valid, cellIndex(col, r), false);
  }

  // The log is capped at 200 lines; after the first 16, only frames where some clue or the shift
  // is nonzero are printed.
  if (ylogOn() && s_ylogLines < 200) {
    const bool quiet = !deckDir && !mass && !d && !reveal && !A;
    if (s_ylogLines < 16 || !quiet) {
      fprintf(stderr,
              "[ws_ylog] est=%d mass=%d reveal=%d deck_d=%d world_dty=%d apply=%d ldeck=%d best=%d "
              "id=%d wy=%u sy=%u wrap=%d\n",
              est, mass, reveal, deckDir, d, A, liveDeck, best, id, (unsigned)L.worldY,
              (unsigned)L.scrollY, wrap ? 1 : 0);
      s_ylogLines++;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void WsShadowSetWorld(int layer, int32_t worldX, int32_t worldY) {
  // Allocates all four maps on first use. If any allocation fails, the whole layer is zeroed,
  // settings included, and stays without maps until a later call succeeds.
  if (!validLayer(layer))
    return;
  WsShadowLayer &L = s_layers[layer];
  if (!L.tiles) {
    L.tiles = (uint16_t *)calloc(kCells, sizeof(uint16_t));
    L.valid = (uint8_t *)calloc(kCells / 8, 1);
    L.synthetic = (uint8_t *)calloc(kCells / 8, 1);
    L.writeStamp = (uint8_t *)calloc(kCells, 1);
    if (!L.tiles || !L.valid || !L.synthetic || !L.writeStamp) {
      fprintf(stderr, "[ws_shadow] out of memory for layer %d\n", layer);
      freeMaps(L);
      memset((void *)&L, 0, sizeof L);
      return;
    }
  }
  L.enableRequest = 1;
  // Only a real change updates the direction, so it remembers the last movement. The scroll is
  // reset to the world position; WsShadowSetScroll can override it afterwards.
  if (worldX != L.worldX)
    L.scrollDirection = worldX > L.worldX ? 1 : -1;
  L.worldX = worldX;
  L.worldY = worldY;
  L.scrollX = worldX;
  L.scrollY = worldY;
}

void WsShadowSetScroll(int layer, int32_t x, int32_t y) {
  if (!validLayer(layer))
    return;
  s_layers[layer].scrollX = x;
  s_layers[layer].scrollY = y;
}

void WsShadowSetPeriodicFold(int layer) {
  if (!validLayer(layer))
    return;
  s_layers[layer].enableRequest = 1;
  s_layers[layer].periodicFold = 1;
}

void WsShadowSetBlankTile(int layer, uint32_t word) {
  // Example: word 0 is stored as 1; any value of 0x10000 or more clears the setting.
  if (validLayer(layer))
    s_layers[layer].blankTile = word < 0x10000 ? word + 1 : 0;
}

void WsShadowSetRetainHistory(int layer, int on) {
  if (validLayer(layer))
    s_layers[layer].retainHistory = on ? 1 : 0;
}

void WsShadowSetCaptureCols(int layer, int32_t columns) {
  if (validLayer(layer))
    s_layers[layer].captureCols = columns;
}

void WsShadowSetRejectEastEcho(int layer, int on) {
  if (validLayer(layer))
    s_layers[layer].rejectEastEcho = on ? 1 : 0;
}

void WsShadowSetWestKeep(int layer, int32_t columns) {
  if (validLayer(layer))
    s_layers[layer].westKeep = std::clamp<int32_t>(columns, 0, 32);
}

void WsShadowSetEastKeep(int layer, int32_t columns) {
  if (validLayer(layer))
    s_layers[layer].eastKeep = std::clamp<int32_t>(columns, 0, 32);
}

void WsShadowSetRespectGameWrites(int layer, int32_t frames) {
  // The cap of 250 keeps the window inside the 256-frame range of the one-byte stamps.
  if (validLayer(layer))
    s_layers[layer].respectGameWrites = std::clamp<int32_t>(frames, 0, 250);
}

// Keeps the allocations and the per-layer settings, such as retainHistory, keep widths and blank
// tile. It marks every cell invalid and drops activity, tracking and the previous capture.
void WsShadowReset(void) {
  for (WsShadowLayer &L : s_layers) {
    if (L.tiles) {
      memset(L.valid, 0, kCells / 8);
      memset(L.synthetic, 0, kCells / 8);
      memset(L.writeStamp, 0, kCells);
    }
    L.enableRequest = L.active = L.periodicFold = 0;
    L.tracked = L.prevRetainHistory = L.prevCaptureValid = 0;
    L.prevColumns = L.prevRows = 0;
    memset(L.rowPeriod, 0, sizeof L.rowPeriod);
  }
}

uint8_t WsShadowLookupWorldTile(int layer, int x, int y, uint16_t *out) {
  if (!validLayer(layer) || !s_layers[layer].tiles || !validCell(s_layers[layer], x, y))
    return 0;
  if (out)
    *out = s_layers[layer].tiles[cellIndex(x, y)];
  return 1;
}

// Returns 0 for an invalid cell (the stored word is still written out), 2 for a prefilled cell,
// and 1 for any other valid cell.
int WsShadowDebugCell(int layer, int x, int y, uint16_t *out) {
  if (!validLayer(layer) || !s_layers[layer].tiles || !inWorld(x, y))
    return 0;
  const WsShadowLayer &L = s_layers[layer];
  const size_t i = cellIndex(x, y);
  if (out)
    *out = L.tiles[i];
  if (!bit(L.valid, i))
    return 0;
  return bit(L.synthetic, i) ? 2 : 1;
}

void WsShadowPrefillTile(int layer, int x, int y, uint16_t word) {
  if (!validLayer(layer))
    return;
  WsShadowLayer &L = s_layers[layer];
  // Prefills are ignored in history mode and while the layer is neither requested nor active.
  if (L.retainHistory || !L.tiles || !(L.enableRequest || L.active) || !inWorld(x, y))
    return;
  const size_t i = cellIndex(x, y);
  if (bit(L.valid, i)) {
    // A prefilled tile gives way to a later prefill; a game's tile stays.
    if (bit(L.synthetic, i) && L.tiles[i] != word) {
      L.tiles[i] = word;
      s_marginStats[layer][kWsStatPrefillOverwrite]++;
    }
    return;
  }
  L.tiles[i] = word;
  setBit(L.valid, i, true);
  setBit(L.synthetic, i, true);
  s_marginStats[layer][kWsStatPrefill]++;
}

void WsShadowForceTile(int layer, int x, int y, uint16_t word) {
  if (!validLayer(layer))
    return;
  WsShadowLayer &L = s_layers[layer];
  if (L.retainHistory || !L.tiles || !(L.enableRequest || L.active) || !inWorld(x, y))
    return;
  const size_t i = cellIndex(x, y);
  const int n = L.respectGameWrites;
  const uint8_t stamp = L.writeStamp[i];
  // The frame difference is taken modulo 256; for example, stamp 250 at counter 260 gives 10. A
  // zero stamp counts as no write.
  if (n && stamp && (int)((snes_frame_counter - stamp) & 0xFF) <= n)
    return;  // the game wrote this tile recently: its word stands
  storeCell(L, i, word);
}

static void westViewportTile(int layer, int x, int y, uint16_t word, bool force) {
  if (!validLayer(layer))
    return;
  WsShadowLayer &L = s_layers[layer];
  if (!L.retainHistory || !L.tiles || !inWorld(x, y))
    return;
  const int s = shiftOf(L);
  // Accepts only columns west of the picture's left world column and rows inside the capture
  // height (16 or 29). force overwrites; otherwise only invalid cells are filled.
  if (x >= (L.worldX >> s) || y >= (s == 4 ? 16 : 29))
    return;
  const size_t i = cellIndex(x, y);
  if (force || !bit(L.valid, i))
    storeCell(L, i, word);
}

void WsShadowForceWestViewportTile(int layer, int x, int y, uint16_t word) {
  westViewportTile(layer, x, y, word, true);
}

void WsShadowPrefillWestViewportTile(int layer, int x, int y, uint16_t word) {
  westViewportTile(layer, x, y, word, false);
}

void WsShadowInvalidateTile(int layer, int x, int y) {
  if (validLayer(layer) && s_layers[layer].tiles && inWorld(x, y))
    setBit(s_layers[layer].valid, cellIndex(x, y), false);
}

void WsShadowExtendEdges(int) {}
void WsShadowExtendSolidEdges(int) {}
void WsShadowContinueSeam(int) {}

// An unknown layer yields all-zero counters.
void WsShadowGetMarginStats(int layer, uint64_t out[kWsStatCount]) {
  if (!out)
    return;
  if (!validLayer(layer)) {
    memset(out, 0, sizeof(uint64_t) * kWsStatCount);
    return;
  }
  memcpy(out, s_marginStats[layer], sizeof(uint64_t) * kWsStatCount);
}

uint8_t WsShadowLayerActive(int layer) {
  if (!validLayer(layer) || !s_layers[layer].active)
    return 0;
  // An active layer counts only when it has world maps or folds periodically.
  return s_layers[layer].periodicFold ? 1 : (s_layers[layer].tiles != nullptr);
}

int WsShadowWorldX(int layer) { return validLayer(layer) ? s_layers[layer].worldX : 0; }
int WsShadowWorldY(int layer) { return validLayer(layer) ? s_layers[layer].worldY : 0; }
int WsShadowScrollX(int layer) { return validLayer(layer) ? s_layers[layer].scrollX : 0; }
int WsShadowScrollY(int layer) { return validLayer(layer) ? s_layers[layer].scrollY : 0; }

int WsShadowPresentWorldY(int layer) {
  if (!validLayer(layer))
    return 0;
  // History-mode rows are stored relative to the capture, so the scroll position is reported
  // instead of the world row.
  return s_layers[layer].retainHistory ? s_layers[layer].scrollY : s_layers[layer].worldY;
}

void WsShadowOnVramWrite(uint16_t wordAddress, uint16_t word) {
  for (WsShadowLayer &L : s_layers) {
    if (!L.active || !L.tiles)
      continue;
    // The 16-bit subtraction wraps, so a write below the map base becomes a large offset and is
    // skipped, as is anything past one or two screens.
    const uint16_t d = (uint16_t)(wordAddress - L.tilemapBase);
    if (d >= (L.wide64 ? 2048 : 1024))
      continue;
    const int col = d & 31, row = (d >> 5) & 31;
    const int s = shiftOf(L);
    int64_t worldCol;
    if (!L.wide64) {
      // Example: with 8-pixel tiles and worldX 600, the screen is 600 >> 8 = 2, so map column 5
      // lands on world column 69.
      worldCol = col + ((int64_t)(L.worldX >> (s + 5)) << 5);
    } else {
      const int e = L.worldX >> (s + 5);
      const int half = (d >> 10) & 1;
      int screen = e;
      // The other half of a 64-column map holds the screen ahead in the scroll direction.
      if ((e & 1) != half)
        screen = L.scrollDirection < 0 ? e - 1 : e + 1;
      worldCol = col + 32 * (int64_t)screen;
    }
    const int r0 = L.worldY >> s;
    // Chooses the world row in r0 to r0 + 31 that matches the map row modulo 32; for example, r0 =
    // 40 and row 10 give 42.
    const int64_t worldRow = r0 + ((row - r0) & 31);
    if (!inWorld(worldCol, worldRow))
      continue;
    const size_t i = cellIndex(worldCol, worldRow);
    storeCell(L, i, word);
    if (L.respectGameWrites)
      L.writeStamp[i] = (uint8_t)(snes_frame_counter & 0xFF);
  }
}

// Returns the word to draw for a tile at picture column x (negative west, 256 and up east). Tiles
// inside the picture pass through. Margin tiles try the world map, then the periodic fold, then
// the blank tile, then the game's word, counting each outcome.
uint16_t WsShadowTile(int layer, int x, int y, int hscroll, uint16_t tilemapAddress, uint16_t word) {
  if (!validLayer(layer))
    return word;
  WsShadowLayer &L = s_layers[layer];
  if (!L.active)
    return word;
  int s = L.tileShift;
  // Before the first frame, 8-pixel tiles are assumed, and a tile starting at 249 or later already
  // counts as a margin.
  if (s == 0) {
    s = 3;
    if (x >= 0 && x < 249)
      return word;
  } else if (x >= 0 && x + (1 << s) <= 256) {
    return word;
  }
  const bool west = x < 0;
  uint64_t *st = s_marginStats[layer];
  const int ts = 1 << s;
  // t and u are world pixel positions. In history mode the row is measured from the capture top,
  // so only the fine scroll is added instead of worldY.
  const int64_t t = ((y - L.scrollY) & 0x3FF) + (L.retainHistory ? (L.scrollY & (ts - 1)) : L.worldY);
  const int64_t u = (int64_t)x + L.worldX;
  if (L.tiles && t >= 0 && u >= 0 && (u >> s) < kW && (t >> s) < kH && validCell(L, u >> s, t >> s)) {
    st[west ? kWsStatWestHit : kWsStatEastHit]++;
    return L.tiles[cellIndex(u >> s, t >> s)];
  }
  st[west ? kWsStatWestMiss : kWsStatEastMiss]++;
  if (L.periodicFold && L.vramTilemap) {
    // c is the 0 to 63 map column and v its distance from the leftmost scrolled column m. Only
    // columns 32 or more past m are folded back onto the repeat; for example, p = 8, m = 10 and c
    // = 44 give v = 34 and column 10 + 2.
    const uint16_t o = (uint16_t)(tilemapAddress - L.tilemapBase);
    if (o < 2048) {
      const int row = (o >> 5) & 31;
      const int m = (hscroll >> s) & 63;
      const int p = rowPeriodOf(L, row, m);
      const int c = ((o >> 10) << 5) | (o & 31);
      const int v = (c - m) & 63;
      if (p && v >= 32) {
        st[west ? kWsStatWestPeriodic : kWsStatEastPeriodic]++;
        return mapEntry(L, row, m + v % p);
      }
    }
  }
  if (L.blankTile) {
    st[west ? kWsStatWestBlank : kWsStatEastBlank]++;
    return (uint16_t)(L.blankTile - 1);
  }
  st[west ? kWsStatWestPass : kWsStatEastPass]++;
  return word;
}

// Call once per frame after the layer setters. It turns requests into activity and reads each
// active layer's map layout from the registers. It then captures the scrolled picture's tile words
// from VRAM and either stores them at the world position or hands them to historyStep.
void WsShadowFrame(Ppu *ppu) {
  if (!ppu)
    return;
  const PpuRegs &r = ppu->regs;
  for (int layer = 0; layer < 2; layer++) {
    WsShadowLayer &L = s_layers[layer];
    L.active = L.enableRequest;
    L.enableRequest = 0;
    if (!L.active)
      continue;
    L.wide64 = r.bgsc[layer] & 1;
    const int s = ((r.bgmode >> (4 + layer)) & 1) ? 4 : 3;
    L.tileShift = (uint8_t)s;
    // Example: bgsc 0x21 gives base 0x2000 and a 64-column map.
    const uint16_t B = (uint16_t)((r.bgsc[layer] & 0xFC) << 8);
    if (L.periodicFold) {
      L.vramTilemap = ppu->vram;
      memset(L.rowPeriod, 0, sizeof L.rowPeriod);
      // The fold reads rows relative to the tile map's base, which a layer without a world map
      // learns nowhere else.
      if (!L.tiles)
        L.tilemapBase = B;
    }
    if (!L.tiles)
      continue;
    if (L.retainHistory) {
      // Entering history mode, or moving the tile map, throws away every stored cell and the
      // previous capture.
      if (!L.prevRetainHistory || B != L.prevTilemapBase) {
        memset(L.valid, 0, kCells / 8);
        memset(L.synthetic, 0, kCells / 8);
        memset(L.writeStamp, 0, kCells);
        L.tracked = 0;
        L.prevCaptureValid = 0;
      }
      L.prevTilemapBase = B;
    }
    L.prevRetainHistory = L.retainHistory;
    L.tilemapBase = B;

    const int ts = 1 << s;
    // This is the picture width in tiles, plus one column when worldX is not tile-aligned, raised
    // to captureCols and capped at 32; with 8-pixel tiles and worldX 5 that is 33, capped to 32.
    const int C = std::min(std::max((256 >> s) + ((L.worldX & (ts - 1)) ? 1 : 0), L.captureCols), 32);
    const int R = s == 3 ? 29 : 16;
    Capture live;
    memset(&live, 0, sizeof live);
    live.columns = C;
    live.rows = R;
    for (int j = 0; j < R; j++) {
      const int row = ((L.scrollY >> s) + j) & 31;
      for (int i = 0; i < C; i++) {
        // Reads along the scrolled row, wrapping at the map's 32 or 64 columns; the second 32
        // columns are 1024 words further on.
        const int v = ((L.scrollX >> s) + i) & (L.wide64 ? 63 : 31);
        const uint32_t off = (v >= 32 ? 1024u : 0u) + (uint32_t)(v & 31) + (uint32_t)row * 32;
        const uint16_t word = ppu->vram[(B + off) & 0x7FFF];
        live.words[j * 32 + i] = word;
        live.flags[j * 32 + i] = nonBlank(word) ? 1 : 0;
      }
    }
    if (!L.retainHistory) {
      const int wx = L.worldX >> s, wy = L.worldY >> s;
      for (int j = 0; j < R; j++)
        for (int i = 0; i < C; i++)
          if (inWorld((int64_t)wx + i, (int64_t)wy + j))
            storeCell(L, cellIndex(wx + i, wy + j), live.words[j * 32 + i]);
      continue;
    }
    historyStep(L, live, s);
  }
}

// Compares the two captures over their overlapping world columns, with live row lr matched to
// previous row lr + rowOffset. A cell counts when either side is non-blank: 2 points when both
// hold the same word, 1 when both are non-blank but differ, 0 otherwise. It returns -1 with fewer
// than 4 shared columns or 15 or fewer counted cells.
int ScoreLiveViewportDy(const uint16_t *prevWords, const uint8_t *prevFlags, int prevColumns,
                        int prevRows, int prevX, const uint16_t *liveWords,
                        const uint8_t *liveFlags, int liveColumns, int rowsTried, int liveX,
                        int rowOffset, int *cellsOut) {
  if (cellsOut)
    *cellsOut = 0;
  if (prevRows <= 0 || prevColumns <= 0 || liveColumns <= 0)
    return -1;
  prevRows = std::min(prevRows, 32);
  const int from = std::max(prevX, liveX);
  const int to = std::min(prevX + std::min(prevColumns, 32), liveX + std::min(liveColumns, 32));
  if (to - from < 4)
    return -1;
  int scoreSum = 0, cells = 0;
  for (int col = from; col < to; col++) {
    const int pc = col - prevX, lc = col - liveX;
    for (int k = rowOffset; k < rowOffset + rowsTried; k++) {
      const int lr = k - rowOffset;
      if (k < 0 || k >= prevRows || lr < 0 || lr >= 32)
        continue;
      const uint8_t pf = prevFlags[k * 32 + pc], lf = liveFlags[lr * 32 + lc];
      if (!pf && !lf)
        continue;
      cells++;
      if (pf && lf)
        scoreSum += prevWords[k * 32 + pc] == liveWords[lr * 32 + lc] ? 2 : 1;
    }
  }
  if (cellsOut)
    *cellsOut = cells;
  return cells > 15 ? scoreSum : -1;
}
