// HD frame record: creation limits, picture and tilemap deduplication with their caps, line
// validation, sealing, and the capture of synthetic Mode 7 frames drawn by the line renderer
// (native lines before Mode 7, one picture per distinct VRAM, the Mode 7 parameters, sprite and
// window planes, the binding rules).
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ppu/hd_frame.h"
#include "ppu/ppu_widescreen.h"
#include "ppu_lines_fixture.h"

using namespace ppulines;

namespace {

// FNV-1a 64 over 16-bit units, written out here as the reference.
uint64_t Fnv16(const uint16_t *w, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; i++) {
    h ^= w[i];
    h *= 1099511628211ull;
  }
  return h;
}

struct FrameDeleter {
  void operator()(SnesHdFrame *f) const { SnesHdFrameDestroy(f); }
};
using FramePtr = std::unique_ptr<SnesHdFrame, FrameDeleter>;

TEST(HdFrame, CreateLimits) {
  EXPECT_EQ(SnesHdFrameCreate(1025, 224), nullptr);
  EXPECT_EQ(SnesHdFrameCreate(256, 0), nullptr);
  EXPECT_EQ(SnesHdFrameCreate(0, 224), nullptr);
  EXPECT_EQ(SnesHdFrameCreate(256, 513), nullptr);
  FramePtr f(SnesHdFrameCreate(1024, 512));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->lineRecords[511].kind, 0);
}

TEST(HdFrame, PicturesAreDeduplicatedAndCapped) {
  FramePtr f(SnesHdFrameCreate(256, 4));
  std::vector<uint16_t> vram(0x8000);
  for (size_t i = 0; i < vram.size(); i++)
    vram[i] = (uint16_t)(i * 7);
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), 0);
  uint64_t stored;
  memcpy(&stored, f->pictures[0], 8);
  EXPECT_EQ(stored, Fnv16(vram.data(), vram.size()));
  EXPECT_EQ(memcmp(f->pictures[0] + 8, vram.data(), 65536), 0);
  std::vector<uint16_t> copy = vram;
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), copy.data()), 0) << "same content, other memory";
  vram[0x1234] ^= 1;
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), 1);
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), nullptr), -1);
  // Up to 512 distinct pictures; the 513th overflows the frame for good.
  for (int i = 2; i < 512; i++) {
    vram[0] = (uint16_t)i;
    ASSERT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), i);
  }
  vram[0] = 9999;
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), -1);
  EXPECT_EQ(f->overflow, 1);
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), copy.data()), -1) << "even a known picture";
  for (uint32_t i = 0; i < 4; i++)
    f->lineRecords[i].kind = 1;
  EXPECT_EQ(SnesHdFrameSeal(f.get()), 0);
  SnesHdFrameViewInfo view;
  EXPECT_EQ(SnesHdFrameView(f.get(), &view), 0);
}

TEST(HdFrame, Tilemaps) {
  FramePtr f(SnesHdFrameCreate(256, 1));
  std::vector<uint8_t> cells(1024 * 512, 3);
  EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), cells.data(), 96, 64), -1) << "width not a power of two";
  EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), cells.data(), 2048, 64), -1);
  EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), cells.data(), 64, 1024), -1);
  EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), cells.data(), 64, 64), 0);
  EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), cells.data(), 64, 64), 0);
  EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), cells.data(), 64, 32), 1) << "same bytes, other shape";
  uint32_t w, h;
  memcpy(&w, f->tilemaps[1] + 8, 4);
  memcpy(&h, f->tilemaps[1] + 12, 4);
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 32u);
  for (int i = 2; i < 16; i++) {
    cells[0] = (uint8_t)i;
    ASSERT_EQ(SnesHdFrameAddTilemap(f.get(), cells.data(), 1024, 512), i);
  }
  cells[0] = 200;
  EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), cells.data(), 4, 4), -1);
  EXPECT_EQ(f->overflow, 0) << "a full tilemap table does not overflow the frame";
}

struct LineCase {
  const char *name;
  void (*edit)(SnesHdFrameLine &);
  uint32_t index;
  bool ok;
};

TEST(HdFrame, LineValidation) {
  const LineCase cases[] = {
      {"native line", [](SnesHdFrameLine &) {}, 0, true},
      {"kind 0", [](SnesHdFrameLine &l) { l.kind = 0; }, 0, false},
      {"kind 4", [](SnesHdFrameLine &l) { l.kind = 4; }, 0, false},
      {"index past the lines", [](SnesHdFrameLine &) {}, 2, false},
      {"tilemap beyond the table", [](SnesHdFrameLine &l) { l.tilemap = 2; }, 0, false},
      {"tilemap 1 of 1", [](SnesHdFrameLine &l) { l.tilemap = 1; }, 0, true},
      {"Mode 7 with picture 0", [](SnesHdFrameLine &l) { l.kind = 2; }, 1, true},
      {"Mode 7 with picture 1 of 1", [](SnesHdFrameLine &l) { l.kind = 2; l.picture = 1; }, 1, false},
      {"brightness 16", [](SnesHdFrameLine &l) { l.kind = 2; l.brightness = 16; }, 1, false},
      {"affine in range", [](SnesHdFrameLine &l) { l.kind = 3; l.affine[2] = 256; l.affine[5] = 256; }, 1, true},
      {"affine d2 = 1e10", [](SnesHdFrameLine &l) { l.kind = 3; l.affine[2] = 1e10; }, 1, false},
      {"affine NaN", [](SnesHdFrameLine &l) { l.kind = 3; l.affine[7] = std::nan(""); }, 1, false},
      // u at the right corner: 256 columns x 1.2e6 = 3.07e8 > 2.56e8.
      {"corner past 2.56e8", [](SnesHdFrameLine &l) { l.kind = 3; l.affine[2] = 1.2e6; }, 1, false},
      {"corner from x t", [](SnesHdFrameLine &l) { l.kind = 3; l.xStart = -100; l.affine[6] = -1.7e6; }, 1, false},
  };
  for (const LineCase &c : cases) {
    SCOPED_TRACE(c.name);
    FramePtr f(SnesHdFrameCreate(256, 2));
    std::vector<uint16_t> vram(0x8000, 1);
    SnesHdFrameAddPicture(f.get(), vram.data());
    std::vector<uint8_t> cells(16, 0);
    SnesHdFrameAddTilemap(f.get(), cells.data(), 4, 4);
    auto line = std::make_unique<SnesHdFrameLine>();
    line->kind = 1;
    line->native[5] = 0x123456;
    c.edit(*line);
    EXPECT_EQ(SnesHdFrameSetLine(f.get(), c.index, line.get()), c.ok ? 1 : 0);
    if (c.ok) {
      EXPECT_EQ(memcmp(&f->lineRecords[c.index], line.get(), sizeof *line), 0);
    } else if (c.index < 2) {
      EXPECT_EQ(f->lineRecords[c.index].kind, 0) << "a refused record leaves the frame as it was";
    }
  }
}

TEST(HdFrame, SealAndView) {
  FramePtr f(SnesHdFrameCreate(300, 3));
  auto line = std::make_unique<SnesHdFrameLine>();
  line->kind = 1;
  SnesHdFrameViewInfo view{};
  EXPECT_EQ(SnesHdFrameView(f.get(), &view), 0) << "not sealed";
  ASSERT_EQ(SnesHdFrameSetLine(f.get(), 0, line.get()), 1);
  ASSERT_EQ(SnesHdFrameSetLine(f.get(), 2, line.get()), 1);
  EXPECT_EQ(SnesHdFrameSeal(f.get()), 0) << "line 1 is empty";
  ASSERT_EQ(SnesHdFrameSetLine(f.get(), 1, line.get()), 1);
  std::vector<uint16_t> vram(0x8000, 5);
  ASSERT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), 0);
  EXPECT_EQ(SnesHdFrameSeal(f.get()), 1);
  EXPECT_EQ(SnesHdFrameSeal(f.get()), 0) << "already sealed";
  EXPECT_EQ(SnesHdFrameSetLine(f.get(), 1, line.get()), 0);
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), -1);
  ASSERT_EQ(SnesHdFrameView(f.get(), &view), 1);
  EXPECT_EQ(view.width, 300u);
  EXPECT_EQ(view.lines, 3u);
  EXPECT_EQ(view.pictureCount, 1u);
  EXPECT_EQ(view.lineRecords, f->lineRecords);
  EXPECT_EQ(view.totalBytes, sizeof(SnesHdFrame) + 3 * sizeof(SnesHdFrameLine) + 65544u);
  EXPECT_EQ(memcmp(view.pictures[0] + 8, vram.data(), 65536), 0);
  EXPECT_EQ(SnesHdFrameView(f.get(), nullptr), 0);
  EXPECT_EQ(PpuSetHdFrameCapture(nullptr, nullptr), 0);
}

// ---------------------------------------------------------------------------------------------
// Capture of drawn frames.

// A Mode 7 plane: tiles 1-3 of distinct solid colours in a checker, identity matrix.
void Mode7Scene(Fixture &f) {
  Ppu *ppu = f.ppu;
  f.HideSprites();
  for (int i = 0; i < 0x4000; i++) {
    const int t = i / 64;
    const int pixel = (t >= 1 && t <= 3) ? 10 + t : 0;
    const int tx = i & 127, ty = i >> 7;
    ppu->vram[i] = (uint16_t)(pixel << 8 | (1 + ((tx + ty) % 3)));
  }
  PpuRegs &r = ppu->regs;
  r.bgmode = 7;
  r.m7matrix[kM7A] = r.m7matrix[kM7D] = 0x100;
  r.tm = 0x11;
  r.obsel = 3;
}

struct CaptureDeleter {
  void operator()(SnesHdCapture *c) const { SnesHdCaptureDestroy(c); }
};
using CapturePtr = std::unique_ptr<SnesHdCapture, CaptureDeleter>;

// Draws a frame; before each line `before` may change the PPU.
template <typename Fn>
void DrawFrame(Fixture &f, Fn before) {
  ppu_runLine(f.ppu, 0);
  for (int l = 1; l <= 224; l++) {
    before(l);
    ppu_runLine(f.ppu, l);
  }
}

TEST(HdCapture, ModeSevenFromLine100) {
  Fixture f;
  Mode7Scene(f);
  CapturePtr cap(SnesHdCaptureCreate());
  ASSERT_EQ(SnesHdCaptureBind(cap.get(), f.ppu, 224), 1);
  EXPECT_EQ(f.ppu->hdCapture, cap.get());
  f.ppu->regs.bgmode = 1;
  DrawFrame(f, [&](int l) {
    if (l == 100)
      f.ppu->regs.bgmode = 7;
  });
  const SnesHdFrame *frame = SnesHdCaptureFrame(cap.get());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->sealed, 1);
  EXPECT_EQ(frame->pictureCount, 1u) << "VRAM did not change";
  EXPECT_EQ(frame->width, 256u);
  EXPECT_EQ(frame->lines, 224u);
  for (int i = 0; i < 99; i++) {
    ASSERT_EQ(frame->lineRecords[i].kind, 1) << i;
    ASSERT_EQ(memcmp(frame->lineRecords[i].native, &f.pixels[(size_t)i * 256], 1024), 0) << i;
  }
  for (int i = 99; i < 224; i++) {
    ASSERT_EQ(frame->lineRecords[i].kind, 2) << i;
    ASSERT_EQ(memcmp(frame->lineRecords[i].native, &f.pixels[(size_t)i * 256], 1024), 0) << i;
  }
  EXPECT_EQ(memcmp(frame->pictures[0] + 8, f.ppu->vram, 65536), 0);
}

TEST(HdCapture, NoModeSevenNoFrame) {
  Fixture f;
  Mode7Scene(f);
  f.ppu->regs.bgmode = 1;
  CapturePtr cap(SnesHdCaptureCreate());
  ASSERT_EQ(SnesHdCaptureBind(cap.get(), f.ppu, 224), 1);
  f.Frame();
  EXPECT_EQ(SnesHdCaptureFrame(cap.get()), nullptr);
}

TEST(HdCapture, HudAlwaysVisibleKeepsEveryLineNative) {
  Fixture f;
  Mode7Scene(f);
  PpuSetWidescreenHudAlwaysVisible(f.ppu, 1);
  FramePtr frame(SnesHdFrameCreate(256, 224));
  ASSERT_EQ(PpuSetHdFrameCapture(f.ppu, frame.get()), 1);
  CapturePtr cap(SnesHdCaptureCreate());
  ASSERT_EQ(SnesHdCaptureBind(cap.get(), f.ppu, 224), 1);
  f.Frame();
  for (int i = 0; i < 224; i++)
    ASSERT_EQ(frame->lineRecords[i].kind, 1) << i;
  EXPECT_EQ(frame->pictureCount, 0u);
  EXPECT_EQ(SnesHdCaptureFrame(cap.get()), nullptr) << "no picture: not sealed";
  PpuSetHdFrameCapture(f.ppu, nullptr);
}

// VRAM changes during the frame: a real change adds a picture and later lines use it; rewriting a
// word with its own value moves the write counter but the hash finds the same picture.
TEST(HdCapture, PicturesFollowVramChanges) {
  Fixture f;
  Mode7Scene(f);
  CapturePtr cap(SnesHdCaptureCreate());
  ASSERT_EQ(SnesHdCaptureBind(cap.get(), f.ppu, 224), 1);
  auto writeWord = [&](uint16_t addr, uint16_t value) {
    ppu_write(f.ppu, 0x15, 0x80);
    ppu_write(f.ppu, 0x16, (uint8_t)addr);
    ppu_write(f.ppu, 0x17, (uint8_t)(addr >> 8));
    ppu_write(f.ppu, 0x18, (uint8_t)value);
    ppu_write(f.ppu, 0x19, (uint8_t)(value >> 8));
  };
  DrawFrame(f, [&](int l) {
    if (l == 50)
      writeWord(5, f.ppu->vram[5]);  // same value
    if (l == 120)
      writeWord(5, (uint16_t)(f.ppu->vram[5] ^ 1));  // the map changes
  });
  const SnesHdFrame *frame = SnesHdCaptureFrame(cap.get());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->pictureCount, 2u);
  EXPECT_EQ(frame->lineRecords[48].picture, 0);
  EXPECT_EQ(frame->lineRecords[49].picture, 0);
  EXPECT_EQ(frame->lineRecords[118].picture, 0);
  EXPECT_EQ(frame->lineRecords[119].picture, 1);
  EXPECT_EQ(frame->lineRecords[223].picture, 1);
  uint16_t word;
  memcpy(&word, frame->pictures[1] + 8 + 10, 2);
  EXPECT_EQ(word, f.ppu->vram[5]);
}

// Mode 7 parameters of a line, worked out by hand from the register values:
// A = 256, B = 64, C = -32, D = 256, X0 = 128, Y0 = 112, H = 10, V = 20, line 50:
// h = clip(10 - 128) = -118, y' = clip(20 - 112) + 50 = -42;
// origin = (256 (-118) + 64 (-42) + 256 (128), -32 (-118) + 256 (-42) + 256 (112)) = (-128, 21696).
TEST(HdCapture, ModeSevenParameters) {
  struct Case {
    uint8_t m7sel;
    int32_t origin[2], stepX[2], stepY[2];
  };
  const Case cases[] = {
      {0x00, {-128, 21696}, {256, -32}, {64, 256}},
      // Horizontal flip: origin + 255 (A, C), step negated.
      {0x01, {-128 + 255 * 256, 21696 - 255 * 32}, {-256, 32}, {64, 256}},
      // Vertical flip: y' = -92 + (255 - 50) = 113; the line step negated.
      {0x02, {256 * -118 + 64 * 113 + 256 * 128, -32 * -118 + 256 * 113 + 256 * 112}, {256, -32}, {-64, -256}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "M7SEL " << int(c.m7sel));
    Fixture f;
    Mode7Scene(f);
    PpuRegs &r = f.ppu->regs;
    r.m7matrix[kM7B] = 64;
    r.m7matrix[kM7C] = -32;
    r.m7matrix[kM7X] = 128;
    r.m7matrix[kM7Y] = 112;
    r.m7matrix[kM7HScroll] = 10;
    r.m7matrix[kM7VScroll] = 20;
    r.m7sel = c.m7sel;
    r.fixedColour = 0x1234;
    r.cgwsel = 0x02;
    r.cgadsub = 0x41;
    r.inidisp = 0x0B;
    FramePtr frame(SnesHdFrameCreate(256, 224));
    ASSERT_EQ(PpuSetHdFrameCapture(f.ppu, frame.get()), 1);
    f.Frame(50);
    const SnesHdFrameLine &l = frame->lineRecords[49];
    ASSERT_EQ(l.kind, 2);
    EXPECT_EQ(l.m7Origin[0], c.origin[0]);
    EXPECT_EQ(l.m7Origin[1], c.origin[1]);
    EXPECT_EQ(l.m7StepX[0], c.stepX[0]);
    EXPECT_EQ(l.m7StepX[1], c.stepX[1]);
    EXPECT_EQ(l.m7StepY[0], c.stepY[0]);
    EXPECT_EQ(l.m7StepY[1], c.stepY[1]);
    EXPECT_EQ(l.m7sel, c.m7sel);
    EXPECT_EQ(l.fixedColour, 0x1234);
    EXPECT_EQ(l.cgwsel, 0x02);
    EXPECT_EQ(l.cgadsub, 0x41);
    EXPECT_EQ(l.brightness, 11);
    EXPECT_EQ(l.xStart, 0);
    EXPECT_EQ(l.drawLeft, 0);
    EXPECT_EQ(l.drawRight, 256);
    EXPECT_EQ(memcmp(l.cgram, f.ppu->cgram, 512), 0);
  }
}

// Sprite and window planes: objDepth is the sprite's key where a sprite pixel is and 0 elsewhere
// (the sprite row's backdrop key is not passed on); layerMask marks BG1 and sprites per screen
// outside their windows and the colour window's inside.
TEST(HdCapture, SpriteAndWindowPlanes) {
  Fixture f;
  Mode7Scene(f);
  f.PaintSolid(0x6000, 0, 4, 7);
  f.SetSprite(0, 40, 9, (uint16_t)(5 << 9 | 2 << 12));  // lines 10-17, columns 40-47
  PpuRegs &r = f.ppu->regs;
  r.ts = 0x01;
  r.tmw = 0x01;       // BG1 main masked by window 1
  r.w12sel = 0x02;    // window 1 on BG1
  r.wobjsel = 0x80;   // window 2 is the colour window
  r.wh[0] = 100;
  r.wh[1] = 149;
  r.wh[2] = 200;
  r.wh[3] = 209;
  FramePtr frame(SnesHdFrameCreate(256, 224));
  ASSERT_EQ(PpuSetHdFrameCapture(f.ppu, frame.get()), 1);
  f.Frame(12);
  const SnesHdFrameLine &l = frame->lineRecords[11];
  ASSERT_EQ(l.kind, 2);
  const uint16_t spriteKey = (uint16_t)((0x24 + 2 * 0x40) << 8 | (128 + 5 * 16 + 7));
  EXPECT_EQ(l.objDepth[40], spriteKey);
  EXPECT_EQ(l.objDepth[47], spriteKey);
  EXPECT_EQ(l.objDepth[48], 0);
  EXPECT_EQ(l.objDepth[39], 0);
  EXPECT_EQ(l.objColour[40], f.ppu->cgram[128 + 5 * 16 + 7]);
  EXPECT_EQ(l.objColour[48], f.ppu->cgram[0]);
  for (int x : {0, 99, 100, 149, 150, 200, 209, 210, 255}) {
    const bool bg1Main = x < 100 || x > 149;
    const bool colourWindow = x >= 200 && x <= 209;
    const uint8_t want = (uint8_t)((bg1Main ? 1 : 0) | 2 | 4 | (colourWindow ? 0x10 : 0));
    EXPECT_EQ(l.layerMask[x], want) << "x " << x;
  }
  PpuSetHdFrameCapture(f.ppu, nullptr);
}

TEST(HdCapture, BindingRules) {
  Fixture f;
  CapturePtr a(SnesHdCaptureCreate()), b(SnesHdCaptureCreate());
  EXPECT_EQ(SnesHdCaptureBind(nullptr, f.ppu, 224), 0);
  EXPECT_EQ(SnesHdCaptureBind(a.get(), f.ppu, 0), 0);
  EXPECT_EQ(SnesHdCaptureBind(a.get(), f.ppu, 241), 0);
  ASSERT_EQ(SnesHdCaptureBind(a.get(), f.ppu, 224), 1);
  EXPECT_EQ(SnesHdCaptureBind(b.get(), f.ppu, 224), 0) << "the PPU holds another capture";
  Mode7Scene(f);
  f.Frame();
  ASSERT_NE(SnesHdCaptureFrame(a.get()), nullptr);
  EXPECT_EQ(SnesHdCaptureBind(a.get(), f.ppu, 224), 1);
  EXPECT_NE(SnesHdCaptureFrame(a.get()), nullptr) << "same binding keeps the frames";
  EXPECT_EQ(SnesHdCaptureBind(a.get(), f.ppu, 200), 1);
  EXPECT_EQ(SnesHdCaptureFrame(a.get()), nullptr) << "another line count clears them";
  // A capture bound for more lines than the PPU draws seals at the last drawn line.
  ASSERT_EQ(SnesHdCaptureBind(a.get(), f.ppu, 239), 1);
  f.Frame();
  const SnesHdFrame *frame = SnesHdCaptureFrame(a.get());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->lines, 224u);
  // A reset destroys the frames but keeps the link.
  ppu_reset(f.ppu);
  EXPECT_EQ(SnesHdCaptureFrame(a.get()), nullptr);
  EXPECT_EQ(f.ppu->hdCapture, a.get());
  ASSERT_EQ(SnesHdCaptureBind(a.get(), nullptr, 0), 1);
  EXPECT_EQ(f.ppu->hdCapture, nullptr);
  EXPECT_EQ(SnesHdCaptureBind(b.get(), f.ppu, 224), 1);
}

// A detached copy of the PPU is never captured.
TEST(HdCapture, DetachedLinesAreNotCaptured) {
  Fixture f;
  Mode7Scene(f);
  FramePtr frame(SnesHdFrameCreate(256, 224));
  ASSERT_EQ(PpuSetHdFrameCapture(f.ppu, frame.get()), 1);
  PpuDrawDetachedLine(f.ppu, 0);
  for (int l = 1; l <= 10; l++)
    PpuDrawDetachedLine(f.ppu, l);
  EXPECT_EQ(frame->lineRecords[0].kind, 0);
  PpuSetHdFrameCapture(f.ppu, nullptr);
}

}  // namespace

namespace {

// Frame records are reused from frame to frame (one spare): the third frame's record is the
// first one's memory, and nothing of the first frame shows through in it.
TEST(HdCapture, FrameRecordsAreReused) {
  Fixture f;
  Mode7Scene(f);
  CapturePtr cap(SnesHdCaptureCreate());
  ASSERT_EQ(SnesHdCaptureBind(cap.get(), f.ppu, 224), 1);
  f.Frame();
  const SnesHdFrame *first = SnesHdCaptureFrame(cap.get());
  ASSERT_NE(first, nullptr);
  f.Frame();
  ASSERT_NE(SnesHdCaptureFrame(cap.get()), first);
  // Third frame: Mode 1 until line 150, so records 0-148 must be native rows of this frame.
  f.ppu->regs.bgmode = 1;
  DrawFrame(f, [&](int l) {
    if (l == 150)
      f.ppu->regs.bgmode = 7;
  });
  const SnesHdFrame *third = SnesHdCaptureFrame(cap.get());
  ASSERT_EQ(third, first);
  EXPECT_EQ(third->pictureCount, 1u);
  for (int i = 0; i < 224; i++) {
    ASSERT_EQ(third->lineRecords[i].kind, i < 149 ? 1 : 2) << i;
    ASSERT_EQ(memcmp(third->lineRecords[i].native, &f.pixels[(size_t)i * 256], 1024), 0) << i;
  }
  EXPECT_EQ(third->lineRecords[10].objDepth[0], 0);
}

}  // namespace
