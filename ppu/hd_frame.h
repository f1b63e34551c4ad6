// ppu/hd_frame.h: the HD frame record: per line what the PPU composed there together with the Mode 7
// parameters, palette, sprite and window state, and the frame's deduplicated VRAM pictures and
// tilemaps, so that a compositor can redraw Mode 7 lines at a higher resolution. The capture
// binding builds one record per frame while the PPU draws and seals it at the last line.
#pragma once
#include <cstddef>
#include <cstdint>

struct Ppu;

enum {
  kSnesHdMaxWidth = 1024,
  kSnesHdMaxLines = 512,
  kSnesHdMaxPictures = 512,
  kSnesHdMaxTilemaps = 16,
  kSnesHdPictureBytes = 8 + 65536,         // 64-bit hash, then VRAM
  kSnesHdTilemapBytes = 16 + 1024 * 512,   // hash, width, height, then the cells
  kSnesHdMaxCaptureLines = 240,
};

enum SnesHdLineKind : uint8_t {
  kSnesHdLineEmpty = 0,
  kSnesHdLineNative = 1,        // native pixels only
  kSnesHdLineMode7 = 2,         // a Mode 7 line with its parameters
  kSnesHdLineDoubleAffine = 3,  // source position given by `affine`
};

// One line of the record. Fixed size and layout, so that a compositor can upload it as it is.
struct SnesHdFrameLine {
  uint32_t native[1024];     // 0x00RRGGBB, from screen column xStart
  uint32_t overlay[1024];    // ARGB
  uint16_t objDepth[1024];   // sprite depth words (key format), 0 where no sprite
  uint16_t objColour[1024];  // BGR15 sprite colour of each column
  uint16_t cgram[256];
  uint8_t layerMask[1024];   // bit 0 BG1 main, 1 BG1 sub, 2 sprites main, 3 sprites sub, 4 colour window
  uint8_t nativeTag[1024];
  int32_t m7Origin[2];       // Mode 7 source X, Y of picture column 0, 1/256 pixel
  int32_t m7StepX[2];        // change per screen column
  int32_t m7StepY[2];        // change per screen line
  int16_t xStart;            // screen column of native[0]
  int16_t drawLeft;          // -extraLeft at capture
  int16_t drawRight;         // 256 + extraRight at capture
  uint16_t picture;          // VRAM picture index
  uint16_t fixedColour;      // COLDATA, BGR15
  uint8_t kind;              // SnesHdLineKind
  uint8_t m7sel;
  uint8_t brightness;        // INIDISP bits 0-3
  uint8_t cgwsel;
  uint8_t cgadsub;
  uint8_t reserved0;         // zero
  // Kind 3, in 1/256 pixel: u = d0 + d2 x + d4 t + d6 x t, v = d1 + d3 x + d5 t + d7 x t.
  double affine[8];
  uint32_t tilemapX, tilemapY;  // tilemap origin in pixels
  uint16_t tilemap;             // tilemap index + 1; 0 = the 128 x 128 map of the picture
  uint8_t reserved1[6];         // zero
};
static_assert(offsetof(SnesHdFrameLine, overlay) == 4096 &&
                  offsetof(SnesHdFrameLine, objDepth) == 8192 &&
                  offsetof(SnesHdFrameLine, objColour) == 10240 &&
                  offsetof(SnesHdFrameLine, cgram) == 12288 &&
                  offsetof(SnesHdFrameLine, layerMask) == 12800 &&
                  offsetof(SnesHdFrameLine, nativeTag) == 13824 &&
                  offsetof(SnesHdFrameLine, m7Origin) == 14848 &&
                  offsetof(SnesHdFrameLine, xStart) == 14872 &&
                  offsetof(SnesHdFrameLine, kind) == 14882 &&
                  offsetof(SnesHdFrameLine, affine) == 14888 &&
                  offsetof(SnesHdFrameLine, tilemapX) == 14952 &&
                  offsetof(SnesHdFrameLine, tilemap) == 14960,
              "line records are uploaded as they are");
static_assert(sizeof(SnesHdFrameLine) == 14968, "line record size");

struct SnesHdFrame {
  uint32_t width;         // pixels per line, 1..1024
  uint32_t lines;         // line records, 1..512
  uint32_t pictureCount;  // 0..512
  uint8_t sealed;         // no operation changes a sealed frame
  uint8_t overflow;       // adding a picture failed: the frame can no longer change, seal or view
  SnesHdFrameLine *lineRecords;
  uint8_t *pictures[kSnesHdMaxPictures];  // 64-bit hash, then 32,768 VRAM words
  uint32_t tilemapCount;
  uint8_t *tilemaps[kSnesHdMaxTilemaps];  // 64-bit hash, 32-bit width, 32-bit height, cells
  const uint16_t *vramCachePointer;       // the VRAM last added by a line capture
  uint32_t vramCacheCount;                // the PPU's vramWriteCount at that time
  uint32_t vramCacheIndex;                // the picture index it received
};

struct SnesHdFrameViewInfo {
  uint32_t width;
  uint32_t lines;
  uint32_t pictureCount;
  const SnesHdFrameLine *lineRecords;
  uint8_t *const *pictures;  // each picture's VRAM starts 8 bytes into its block
  uint64_t totalBytes;       // what a consumer must budget for the whole frame
  uint32_t tilemapCount;
  uint8_t *const *tilemaps;
};

struct SnesHdCapture {
  Ppu *ppu;
  SnesHdFrame *building;
  SnesHdFrame *sealedFrame;
  uint32_t lines;     // visible lines of a frame, 1..240
  uint32_t width;     // line width of the building frame
  uint32_t lastLine;  // the last line captured
  uint8_t failed;
};

SnesHdFrame *SnesHdFrameCreate(uint32_t width, uint32_t lines);
void SnesHdFrameDestroy(SnesHdFrame *frame);
// FNV-1a 64 over the 32,768 words; an identical picture returns its index. -1 when refused or
// when the cap or memory runs out (the frame is then overflowed).
int SnesHdFrameAddPicture(SnesHdFrame *frame, const uint16_t *vram);
// Cells of width x height bytes, both powers of two; -1 when refused or full.
int SnesHdFrameAddTilemap(SnesHdFrame *frame, const uint8_t *cells, uint32_t width, uint32_t height);
uint8_t SnesHdFrameSetLine(SnesHdFrame *frame, uint32_t index, const SnesHdFrameLine *line);
uint8_t SnesHdFrameSeal(SnesHdFrame *frame);
uint8_t SnesHdFrameView(const SnesHdFrame *frame, SnesHdFrameViewInfo *out);
// Captures visible line `line` (1..240) just drawn into record `index`, native pixels from output
// column firstColumn; with exemptOverlays, overlay slots 1 and 4 do not keep the line native.
uint8_t SnesHdFrameCaptureLine(SnesHdFrame *frame, uint32_t index, Ppu *ppu, int line,
                               int firstColumn, int exemptOverlays);
// Whether visible line `line` is a plain Mode 7 line the HD records can describe (exemptOverlays:
// overlay slots 1 and 4 do not count).
bool SnesHdPlainMode7Line(const Ppu *ppu, int line, int exemptOverlays);
// Per column k (screen column x0 + k): bit 0/1 BG1 shown on the main/sub screen, bit 2/3 sprites
// on the main/sub screen, bit 4 inside the colour window. mask is or-ed into.
void SnesHdLineMasks(const Ppu *ppu, int line, int x0, int count, uint8_t *mask);
// FNV-1a 64 of the VRAM words as the picture dedup takes it.
uint64_t SnesHdVramHash(const uint16_t *vram);

SnesHdCapture *SnesHdCaptureCreate(void);
void SnesHdCaptureReset(SnesHdCapture *capture);
uint8_t SnesHdCaptureBind(SnesHdCapture *capture, Ppu *ppu, uint32_t lines);
void SnesHdCaptureDestroy(SnesHdCapture *capture);
const SnesHdFrame *SnesHdCaptureFrame(const SnesHdCapture *capture);
void SnesHdCaptureLine(SnesHdCapture *capture, Ppu *ppu, int line);
uint8_t PpuSetHdFrameCapture(Ppu *ppu, SnesHdFrame *frame);
