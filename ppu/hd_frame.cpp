// ppu/hd_frame.cpp: the HD frame record, its pictures and tilemaps, the per-line capture from the
// PPU and the per-frame capture binding.
#include "ppu/hd_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ppu/ppu.h"
#include "ppu/ppu_windows.h"

namespace {

// SnesHdVramHash folds one 16-bit word per step with these; the tilemap hash folds one byte per
// step.
constexpr uint64_t kFnvBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
// The PPU's line jobs draw visible lines 1-224: a frame seals there at the latest.
constexpr uint32_t kDrawnLines = 224;

// Zero is not a power of two, so a zero width or height is refused.
inline bool powerOfTwo(uint32_t v) { return v && !(v & (v - 1)); }

// Sign-extends the low 13 bits: 0x1FFF gives -1 and 0x1000 gives -4096.
inline int sext13(int v) { return (int)((uint32_t)v << 19) >> 19; }
// Only bit 13 is tested: when it is set, the bits above the low ten are filled with ones,
// otherwise they are cleared; 1100 gives 76 and -1100 gives -76.
inline int clip10(int v) { return (v & 0x2000) ? (v | ~0x3FF) : (v & 0x3FF); }

// Null, sealed and overflowed frames refuse every change made through the functions here.
inline bool frameChangeable(const SnesHdFrame *f) { return f && !f->sealed && !f->overflow; }

// Sets `bit` in mask[k] for every column k (screen column x0 + k) that lies in a span of `sp`
// outside the window.
void markSpans(uint8_t *mask, int count, int x0, const PpuWindowSpans &sp, uint8_t bit,
               bool insideWanted) {
  // Only spans whose inside bit matches insideWanted are marked; the colour window passes true and
  // the layers pass false.
  for (int s = 0; s < sp.count; s++) {
    if ((((sp.inside >> s) & 1) != 0) != insideWanted)
      continue;
    // Edges are shifted into record columns and clipped to [0, count): with x0 = -8, a span from
    // 10 to 50 marks columns 18 to 57.
    const int a = std::max<int>(sp.edges[s] - x0, 0), b = std::min<int>(sp.edges[s + 1] - x0, count);
    for (int k = a; k < b; k++)
      mask[k] |= bit;
  }
}

void layerSpans(const Ppu *ppu, int layer, int screen, int line, PpuWindowSpans *sp) {
  // Uses tsw when screen is 1 and tmw otherwise; a layer whose bit is clear there gets
  // PpuWindows_Clear's spans instead of its windows.
  const uint8_t masked = screen ? ppu->regs.tsw : ppu->regs.tmw;
  if ((masked >> layer) & 1)
    PpuWindows_CalcWithExtra(sp, ppu, layer, line, ppu->extraLeft, ppu->extraRight);
  else
    PpuWindows_Clear(sp, ppu, layer, line);
}

}  // namespace

// Whether the line is a plain Mode 7 line: the Mode 7 parameters describe only BG1 without EXTBG,
// direct colour, interlace, pseudo hi-res, vertical mosaic, line enhancer, HUD or overlay.
bool SnesHdPlainMode7Line(const Ppu *ppu, int line, int exemptOverlays) {
  const PpuRegs &r = ppu->regs;
  if ((r.bgmode & 7) != 7 || (r.inidisp & 0x80) || (r.setini & 0x49) || (r.cgwsel & 1))
    return false;
  // The line is refused only when bit 0 and a non-zero upper nibble are both set.
  if ((r.mosaic & 1) && (r.mosaic >> 4))
    return false;
  if (ppu->lineEnhancer || (ppu->hudSplit & 0x80))
    return false;
  // With exemptOverlays, slots 1 and 4 are ignored; any other overlay refuses the line when it has
  // a surface, a pitch and a non-empty column range, and covers output row line - 1.
  for (int s = 0; s < kPpuOverlaySlots; s++) {
    if (exemptOverlays && (s == 1 || s == 4))
      continue;
    const PpuOverlayCapture &c = ppu->overlayCapture[s];
    if (ppu->overlaySurface[s] && ppu->overlayPitch[s] && c.x0 < c.x1 && c.y0 <= line - 1 &&
        line - 1 < c.y1)
      return false;
  }
  return true;
}

// Mask bits are 1 and 2 for layer 0 outside its window on the tm and ts screens, 4 and 8 for
// sprites likewise, and 0x10 inside the colour window. Bits are only ORed in, so the caller zeroes
// mask first; a layer filtered out by tm, ts or the debug mask leaves its bits clear.
void SnesHdLineMasks(const Ppu *ppu, int line, int x0, int count, uint8_t *mask) {
  const PpuRegs &r = ppu->regs;
  PpuWindowSpans sp;
  for (int screen = 0; screen < 2; screen++) {
    const uint8_t en = (screen ? r.ts : r.tm) & g_snes_ppu_dbg_layer_mask;
    if (en & 1) {
      layerSpans(ppu, 0, screen, line, &sp);
      markSpans(mask, count, x0, sp, (uint8_t)(1 << screen), false);
    }
    if (en & 0x10) {
      layerSpans(ppu, kPpuWindowSprites, screen, line, &sp);
      markSpans(mask, count, x0, sp, (uint8_t)(4 << screen), false);
    }
  }
  PpuWindows_CalcWithExtra(&sp, ppu, kPpuWindowColour, line, ppu->extraLeft, ppu->extraRight);
  markSpans(mask, count, x0, sp, 0x10, true);
}

namespace {

// One spare frame record kept from frame to frame: a Mode 7 frame's line records are about 3.4 MB,
// which the capture would otherwise allocate and zero every frame.
SnesHdFrame *s_spareFrame = nullptr;

// Keeps at most one spare: when a spare is already held the frame is destroyed; otherwise its
// pictures and tilemaps are freed and the record and its line records are kept.
void releaseFrame(SnesHdFrame *frame) {
  if (!frame)
    return;
  if (s_spareFrame) {
    SnesHdFrameDestroy(frame);
    return;
  }
  for (uint32_t i = 0; i < frame->pictureCount; i++)
    free(frame->pictures[i]);
  for (uint32_t i = 0; i < frame->tilemapCount; i++)
    free(frame->tilemaps[i]);
  frame->pictureCount = frame->tilemapCount = 0;
  s_spareFrame = frame;
}

// A spare of another size is left in place and a new frame is created; a matching spare is zeroed
// whole, which clears counts, seal, overflow and the VRAM cache, and then its line-record pointer
// is restored.
SnesHdFrame *acquireFrame(uint32_t width, uint32_t lines) {
  SnesHdFrame *f = s_spareFrame;
  if (!f || f->width != width || f->lines != lines)
    return SnesHdFrameCreate(width, lines);
  s_spareFrame = nullptr;
  SnesHdFrameLine *records = f->lineRecords;
  memset((void *)f, 0, sizeof *f);
  f->lineRecords = records;
  f->width = width;
  f->lines = lines;
  // Every record is rewritten before the frame can seal; only the kinds must start empty.
  for (uint32_t i = 0; i < lines; i++)
    records[i].kind = kSnesHdLineEmpty;
  return f;
}

void destroyFrames(SnesHdCapture *c) {
  SnesHdFrameDestroy(c->building);
  SnesHdFrameDestroy(c->sealedFrame);
  c->building = c->sealedFrame = nullptr;
}

}  // namespace

// Hashes 0x8000 words, the 65,536 bytes that a picture block stores.
uint64_t SnesHdVramHash(const uint16_t *vram) {
  uint64_t h = kFnvBasis;
  for (int i = 0; i < 0x8000; i++)
    h = (h ^ vram[i]) * kFnvPrime;
  return h;
}

// Width and height must lie within 1..kSnesHdMaxWidth and 1..kSnesHdMaxLines; calloc starts the
// records zeroed.
SnesHdFrame *SnesHdFrameCreate(uint32_t width, uint32_t lines) {
  if (width < 1 || width > kSnesHdMaxWidth || lines < 1 || lines > kSnesHdMaxLines)
    return nullptr;
  SnesHdFrame *f = (SnesHdFrame *)calloc(1, sizeof(SnesHdFrame));
  if (!f)
    return nullptr;
  f->lineRecords = (SnesHdFrameLine *)calloc(lines, sizeof(SnesHdFrameLine));
  if (!f->lineRecords) {
    free(f);
    return nullptr;
  }
  f->width = width;
  f->lines = lines;
  return f;
}

void SnesHdFrameDestroy(SnesHdFrame *frame) {
  if (!frame)
    return;
  for (uint32_t i = 0; i < frame->pictureCount; i++)
    free(frame->pictures[i]);
  for (uint32_t i = 0; i < frame->tilemapCount; i++)
    free(frame->tilemaps[i]);
  free(frame->lineRecords);
  free(frame);
}

// Each block holds an 8-byte hash and then the 64 KiB copy; a match needs equal hashes and equal
// bytes, so a collision cannot merge two pictures. A full table or a failed allocation sets
// overflow, which freezes the frame and makes SnesHdFrameView refuse it.
int SnesHdFrameAddPicture(SnesHdFrame *frame, const uint16_t *vram) {
  if (!frameChangeable(frame) || !vram)
    return -1;
  const uint64_t h = SnesHdVramHash(vram);
  for (uint32_t i = 0; i < frame->pictureCount; i++) {
    uint64_t have;
    memcpy(&have, frame->pictures[i], 8);
    if (have == h && memcmp(frame->pictures[i] + 8, vram, 65536) == 0)
      return (int)i;
  }
  uint8_t *block = frame->pictureCount < kSnesHdMaxPictures
                       ? (uint8_t *)malloc(kSnesHdPictureBytes)
                       : nullptr;
  if (!block) {
    frame->overflow = 1;
    return -1;
  }
  memcpy(block, &h, 8);
  memcpy(block + 8, vram, 65536);
  frame->pictures[frame->pictureCount] = block;
  return (int)frame->pictureCount++;
}

int SnesHdFrameAddTilemap(SnesHdFrame *frame, const uint8_t *cells, uint32_t width, uint32_t height) {
  if (!frameChangeable(frame) || !cells || width > kSnesHdMaxWidth || height > kSnesHdMaxLines ||
      !powerOfTwo(width) || !powerOfTwo(height))
    return -1;
  const size_t n = (size_t)width * height;
  // Width and height seed the hash, so the same cells in another shape hash differently; 64×32
  // cells hash n = 2048 bytes.
  uint64_t h = kFnvBasis ^ ((uint64_t)height << 32 | width);
  for (size_t i = 0; i < n; i++)
    h = (h ^ cells[i]) * kFnvPrime;
  for (uint32_t i = 0; i < frame->tilemapCount; i++) {
    const uint8_t *t = frame->tilemaps[i];
    uint64_t have;
    uint32_t w, hh;
    memcpy(&have, t, 8);
    memcpy(&w, t + 8, 4);
    memcpy(&hh, t + 12, 4);
    if (have == h && w == width && hh == height && memcmp(t + 16, cells, n) == 0)
      return (int)i;
  }
  // Unlike a picture, a full tilemap table or a failed allocation returns -1 without setting
  // overflow, so the frame stays changeable.
  if (frame->tilemapCount >= kSnesHdMaxTilemaps)
    return -1;
  uint8_t *block = (uint8_t *)calloc(1, kSnesHdTilemapBytes);
  if (!block)
    return -1;
  // The block holds the hash, then width and height in 4 bytes each, then the cells; calloc leaves
  // the remainder zero.
  memcpy(block, &h, 8);
  memcpy(block + 8, &width, 4);
  memcpy(block + 12, &height, 4);
  memcpy(block + 16, cells, n);
  frame->tilemaps[frame->tilemapCount] = block;
  return (int)frame->tilemapCount++;
}

uint8_t SnesHdFrameSetLine(SnesHdFrame *frame, uint32_t index, const SnesHdFrameLine *line) {
  // Accepts kinds 1..3 only; kinds 2 and 3 also need an existing picture and a brightness of at
  // most 15.
  if (!frameChangeable(frame) || !line || index >= frame->lines || line->kind < 1 || line->kind > 3)
    return 0;
  if (line->tilemap > frame->tilemapCount)
    return 0;
  if (line->kind >= 2 && (line->picture >= frame->pictureCount || line->brightness > 15))
    return 0;
  if (line->kind == 3) {
    const double *d = line->affine;
    // Kind 3 needs eight finite coefficients of magnitude at most 1e9, and the bilinear map u = d0
    // + d2·x + d4·t + d6·x·t (v likewise with the odd terms) must stay within ±2.56e8 at all four
    // corners, with x at xStart and xStart + width and t at 0 and 1.
    for (int i = 0; i < 8; i++) {
      if (!std::isfinite(d[i]) || std::fabs(d[i]) > 1e9)
        return 0;
    }
    for (double x : {(double)line->xStart, (double)line->xStart + frame->width}) {
      for (double t : {0.0, 1.0}) {
        const double u = d[0] + d[2] * x + d[4] * t + d[6] * x * t;
        const double v = d[1] + d[3] * x + d[5] * t + d[7] * x * t;
        if (!std::isfinite(u) || !std::isfinite(v) || std::fabs(u) > 2.56e8 || std::fabs(v) > 2.56e8)
          return 0;
      }
    }
  }
  memcpy(&frame->lineRecords[index], line, sizeof(SnesHdFrameLine));
  return 1;
}

// Refuses while any line is still empty; once sealed, every change through these functions is
// refused and SnesHdFrameView accepts the frame.
uint8_t SnesHdFrameSeal(SnesHdFrame *frame) {
  if (!frameChangeable(frame))
    return 0;
  for (uint32_t i = 0; i < frame->lines; i++) {
    if (frame->lineRecords[i].kind == kSnesHdLineEmpty)
      return 0;
  }
  frame->sealed = 1;
  return 1;
}

uint8_t SnesHdFrameView(const SnesHdFrame *frame, SnesHdFrameViewInfo *out) {
  if (!frame || !out || !frame->sealed || frame->overflow)
    return 0;
  out->width = frame->width;
  out->lines = frame->lines;
  out->pictureCount = frame->pictureCount;
  out->lineRecords = frame->lineRecords;
  out->pictures = frame->pictures;
  // An estimate of the frame's memory: the record, its line records and every picture and tilemap
  // block. The arrays handed out point into the frame and stay valid only while it lives.
  out->totalBytes = sizeof(SnesHdFrame) + (uint64_t)frame->lines * sizeof(SnesHdFrameLine) +
                    (uint64_t)frame->pictureCount * kSnesHdPictureBytes +
                    (uint64_t)frame->tilemapCount * kSnesHdTilemapBytes;
  out->tilemapCount = frame->tilemapCount;
  out->tilemaps = frame->tilemaps;
  return 1;
}

uint8_t SnesHdFrameCaptureLine(SnesHdFrame *frame, uint32_t index, Ppu *ppu, int line,
                               int firstColumn, int exemptOverlays) {
  if (!frameChangeable(frame) || !ppu || index >= frame->lines || line < 1 || line > 240 ||
      !ppu->outputPixels)
    return 0;
  const int E = std::min<int>(ppu->extraSpace, kPpuMaxExtra);
  // E is capped at kPpuMaxExtra; with E = 32 a row is 320 pixels, so a 320-wide frame needs
  // firstColumn 0 and record column 0 is screen column -32.
  const int rowWidth = 2 * E + 256;
  // A negative first column would read before the row.
  if (firstColumn < 0 || firstColumn + (int64_t)frame->width > rowWidth ||
      ppu->outputPitch < (uint32_t)rowWidth * 4)
    return 0;
  const int width = (int)frame->width;
  SnesHdFrameLine &rec = frame->lineRecords[index];
  // The record is rewritten whole, which also leaves layerMask zero for SnesHdLineMasks to OR
  // into.
  memset(&rec, 0, sizeof rec);
  const uint32_t *row = (const uint32_t *)(ppu->outputPixels + (size_t)(line - 1) * ppu->outputPitch);
  memcpy(rec.native, row + firstColumn, (size_t)width * 4);
  rec.kind = kSnesHdLineNative;
  if (!SnesHdPlainMode7Line(ppu, line, exemptOverlays))
    return 1;

  const PpuRegs &r = ppu->regs;
  const int x0 = firstColumn - E;  // screen column of record column 0
  SnesHdLineMasks(ppu, line, x0, width, rec.layerMask);

  int picture;
  // Reuses the last picture while VRAM is the same buffer with no writes since; the pictureCount
  // test guards a freshly zeroed frame whose cache fields are zero.
  if (frame->pictureCount && frame->vramCachePointer == ppu->vram &&
      frame->vramCacheCount == ppu->vramWriteCount) {
    picture = (int)frame->vramCacheIndex;
  } else {
    picture = SnesHdFrameAddPicture(frame, ppu->vram);
    if (picture < 0)
      return 0;  // the record stays native
  }
  frame->vramCachePointer = ppu->vram;
  frame->vramCacheCount = ppu->vramWriteCount;
  frame->vramCacheIndex = (uint32_t)picture;

  const int64_t A = r.m7matrix[kM7A], B = r.m7matrix[kM7B], C = r.m7matrix[kM7C],
                D = r.m7matrix[kM7D];
  const int X0 = sext13(r.m7matrix[kM7X]), Y0 = sext13(r.m7matrix[kM7Y]);
  const int64_t h = clip10(sext13(r.m7matrix[kM7HScroll]) - X0);
  // With m7sel bit 1 set, lines are counted from 255 down.
  const int64_t yv = clip10(sext13(r.m7matrix[kM7VScroll]) - Y0) + ((r.m7sel & 2) ? 255 - line : line);
  int64_t ox = A * h + B * yv + 256 * (int64_t)X0, oy = C * h + D * yv + 256 * (int64_t)Y0;
  int64_t sx = A, sy = C;
  // With m7sel bit 0 set, the origin starts at column 255 and the step runs backwards: A = 256
  // with h = yv = X0 = 0 gives origin 65280 and step -256.
  if (r.m7sel & 1) {
    ox += 255 * A;
    oy += 255 * C;
    sx = -sx;
    sy = -sy;
  }
  int64_t tx = B, ty = D;
  if (r.m7sel & 2) {
    tx = -tx;
    ty = -ty;
  }
  rec.m7Origin[0] = (int32_t)ox;
  rec.m7Origin[1] = (int32_t)oy;
  rec.m7StepX[0] = (int32_t)sx;
  rec.m7StepX[1] = (int32_t)sy;
  rec.m7StepY[0] = (int32_t)tx;
  rec.m7StepY[1] = (int32_t)ty;
  rec.xStart = (int16_t)x0;
  rec.drawLeft = (int16_t)-ppu->extraLeft;
  rec.drawRight = (int16_t)(256 + ppu->extraRight);
  rec.picture = (uint16_t)picture;
  rec.fixedColour = r.fixedColour;
  rec.m7sel = r.m7sel;
  rec.brightness = r.inidisp & 15;
  rec.cgwsel = r.cgwsel;
  rec.cgadsub = r.cgadsub;
  memcpy(rec.cgram, ppu->cgram, sizeof rec.cgram);

  const bool extras = ppu->extraObjects && ppu->extraObjectCount;
  // objLine and extraObjectColour are indexed from kPpuLineOrigin, so screen column x0 + k is
  // entry x0 + k + kPpuLineOrigin.
  for (int k = 0; k < width; k++) {
    const int i = x0 + k + kPpuLineOrigin;
    const uint16_t key = ppu->objLine[i];
    // The sprite row holds the backdrop key 0x0500 where no sprite is: the record says 0 there.
    const uint16_t depth = (key & 0xFF) ? key : 0;
    rec.objDepth[k] = depth;
    // A colour with bit 15 set in extraObjectColour replaces the CGRAM entry only where extra
    // objects exist and the depth bits match; otherwise the depth's low byte picks the CGRAM
    // entry.
    if (extras && (depth & 0xD00) == 0x400 && (ppu->extraObjectColour[i] & 0x8000))
      rec.objColour[k] = ppu->extraObjectColour[i] & 0x7FFF;
    else
      rec.objColour[k] = ppu->cgram[depth & 0xFF];
  }
  rec.kind = kSnesHdLineMode7;
  return 1;
}

// ---------------------------------------------------------------------------------------------

SnesHdCapture *SnesHdCaptureCreate(void) {
  return (SnesHdCapture *)calloc(1, sizeof(SnesHdCapture));
}

// Keeps the binding and the width; only the frames, lastLine and failed are cleared.
void SnesHdCaptureReset(SnesHdCapture *capture) {
  if (!capture)
    return;
  destroyFrames(capture);
  capture->lastLine = 0;
  capture->failed = 0;
}

// A null ppu unbinds and drops the frames, clearing the PPU's back-pointer only when it names this
// capture. A PPU held by another capture is refused; rebinding with the same ppu and lines keeps
// the frame in progress, and any other change resets it.
uint8_t SnesHdCaptureBind(SnesHdCapture *capture, Ppu *ppu, uint32_t lines) {
  if (!capture)
    return 0;
  if (!ppu) {
    if (capture->ppu && capture->ppu->hdCapture == capture)
      capture->ppu->hdCapture = nullptr;
    capture->ppu = nullptr;
    capture->lines = 0;
    SnesHdCaptureReset(capture);
    return 1;
  }
  if (lines < 1 || lines > kSnesHdMaxCaptureLines)
    return 0;
  if (ppu->hdCapture && ppu->hdCapture != capture)
    return 0;
  if (capture->ppu == ppu && capture->lines == lines) {
    ppu->hdCapture = capture;
    return 1;
  }
  if (capture->ppu && capture->ppu->hdCapture == capture)
    capture->ppu->hdCapture = nullptr;
  SnesHdCaptureReset(capture);
  capture->ppu = ppu;
  capture->lines = lines;
  ppu->hdCapture = capture;
  return 1;
}

void SnesHdCaptureDestroy(SnesHdCapture *capture) {
  if (!capture)
    return;
  // Unbinds first, so a PPU that points at this capture is cleared before the capture is freed.
  SnesHdCaptureBind(capture, nullptr, 0);
  free(capture);
}

// The last sealed frame; it is released when the next frame reaches its last line.
const SnesHdFrame *SnesHdCaptureFrame(const SnesHdCapture *capture) {
  return capture ? capture->sealedFrame : nullptr;
}

// Called for each drawn line in increasing order. A frame starts when Mode 7 first appears and
// takes the earlier rows as native records. At line min(lines, 224) it replaces the previous
// sealed frame, but only when no step failed, it holds a picture and every line is filled. A frame
// without Mode 7 leaves no sealed frame.
void SnesHdCaptureLine(SnesHdCapture *c, Ppu *ppu, int line) {
  if (!c || !ppu || ppu != c->ppu || line < 1 || (uint32_t)line > c->lines)
    return;
  // Only the drawn lines can be captured, so a frame bound for more lines than the PPU draws
  // holds and seals the drawn ones.
  const uint32_t last = std::min(c->lines, kDrawnLines);
  if ((uint32_t)line > last)
    return;
  const uint32_t W = 2 * (uint32_t)std::min<int>(ppu->extraSpace, kPpuMaxExtra) + 256;
  if (line == 1 || (uint32_t)line <= c->lastLine || W != c->width) {
    releaseFrame(c->building);
    c->building = nullptr;
    c->failed = 0;
    c->width = W;
  }
  c->lastLine = (uint32_t)line;
  // Once set, failed stays set for the rest of the frame; later lines are only tracked until the
  // last line releases the frame.
  if (!ppu->outputPixels || ppu->outputPitch < W * 4) {
    c->failed = 1;
  } else if (!c->failed) {
    if (c->building) {
      if (!SnesHdFrameCaptureLine(c->building, (uint32_t)line - 1, ppu, line, 0, 0))
        c->failed = 1;
    } else if ((ppu->regs.bgmode & 7) == 7) {
      c->building = acquireFrame(W, last);
      if (!c->building) {
        c->failed = 1;
      } else {
        // The lines drawn before the first Mode 7 line stay as the output holds them.
        std::unique_ptr<SnesHdFrameLine> rec = std::make_unique<SnesHdFrameLine>();
        for (int i = 0; i < line - 1; i++) {
          memset(rec.get(), 0, sizeof(SnesHdFrameLine));
          memcpy(rec->native, ppu->outputPixels + (size_t)i * ppu->outputPitch, (size_t)W * 4);
          rec->kind = kSnesHdLineNative;
          if (!SnesHdFrameSetLine(c->building, (uint32_t)i, rec.get()))
            c->failed = 1;
        }
        if (!c->failed && !SnesHdFrameCaptureLine(c->building, (uint32_t)line - 1, ppu, line, 0, 0))
          c->failed = 1;
      }
    }
  }
  // The previous sealed frame is released first; because only one spare is kept, releasing an
  // unsealable new frame afterwards may destroy it.
  if ((uint32_t)line == last) {
    releaseFrame(c->sealedFrame);
    c->sealedFrame = nullptr;
    if (c->building && !c->failed && c->building->pictureCount && SnesHdFrameSeal(c->building)) {
      c->sealedFrame = c->building;
    } else {
      releaseFrame(c->building);
    }
    c->building = nullptr;
  }
}

// A null frame clears the target, and a sealed or overflowed frame is refused; only the pointer is
// stored.
uint8_t PpuSetHdFrameCapture(Ppu *ppu, SnesHdFrame *frame) {
  if (!ppu || (frame && (frame->sealed || frame->overflow)))
    return 0;
  ppu->hdFrameTarget = frame;
  return 1;
}
