// ppu/ppu.h: the picture processing unit as one flat record: its write-only registers, port and
// beam latches, the widescreen settings, the line rows, the output binding and the memories
// (CGRAM, OAM, VRAM), with the register ports, the life cycle, the "PPU0" save block and the
// register write log.
//
// The record is plain data on purpose: a guest-scope run copies it whole and puts it back, and a
// detached copy can be drawn like the machine's own.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;
struct Ppu;
struct SnesHdFrame;
struct SnesHdCapture;

// ---------------------------------------------------------------------------------------------
// Register file: the state of the write-only registers, 64 bytes. It is the head of the "PPU0"
// save block and the base each raster field snapshots, so its layout is fixed byte for byte.
struct PpuRegs {
  uint8_t inidisp;      // 0  $2100
  uint8_t obsel;        // 1  $2101
  uint8_t oamaddl;      // 2  $2102
  uint8_t oamaddh;      // 3  $2103
  uint8_t bgmode;       // 4  $2105
  uint8_t mosaic;       // 5  $2106
  uint8_t bgsc[4];      // 6  $2107-$210A
  uint8_t bg12nba;      // 10 $210B
  uint8_t bg34nba;      // 11 $210C
  uint8_t m7sel;        // 12 $211A
  uint8_t setini;       // 13 $2133
  uint16_t hScroll[4];  // 14 BG1-BG4 H scroll, 10 bits
  uint16_t vScroll[4];  // 22 BG1-BG4 V scroll, 10 bits
  // 30: A, B, C, D (signed), X centre, Y centre, H scroll, V scroll (13 bits each for the last
  // four); index with the kM7* constants below.
  int16_t m7matrix[8];
  uint16_t fixedColour;  // 46 COLDATA as BGR15
  uint8_t w12sel;        // 48 $2123
  uint8_t w34sel;        // 49 $2124
  uint8_t wobjsel;       // 50 $2125
  uint8_t reserved51;    // 51 always 0
  uint8_t wh[4];         // 52 WH0-WH3 ($2126-$2129)
  uint8_t wbglog;        // 56 $212A
  uint8_t wobjlog;       // 57 $212B
  uint8_t tm;            // 58 $212C
  uint8_t ts;            // 59 $212D
  uint8_t tmw;           // 60 $212E
  uint8_t tsw;           // 61 $212F
  uint8_t cgadsub;       // 62 $2131 (sits before CGWSEL, the reverse of register order)
  uint8_t cgwsel;        // 63 $2130
};
static_assert(sizeof(PpuRegs) == 64, "register file is 64 bytes");
static_assert(offsetof(PpuRegs, hScroll) == 14 && offsetof(PpuRegs, vScroll) == 22, "scroll words");
static_assert(offsetof(PpuRegs, m7matrix) == 30 && offsetof(PpuRegs, fixedColour) == 46, "mode 7");
static_assert(offsetof(PpuRegs, w12sel) == 48 && offsetof(PpuRegs, wh) == 52, "window bytes");
static_assert(offsetof(PpuRegs, tm) == 58 && offsetof(PpuRegs, cgadsub) == 62 &&
                  offsetof(PpuRegs, cgwsel) == 63,
              "screen designation and colour math bytes");

enum {
  kM7A = 0, kM7B = 1, kM7C = 2, kM7D = 3, kM7X = 4, kM7Y = 5, kM7HScroll = 6, kM7VScroll = 7,
};

// ---------------------------------------------------------------------------------------------
// Records the widescreen, overlay and HD groups hold (their behaviour lives with those features).

// Picture columns [srcX0, srcX1) drawn stretched over screen columns [dstX0, dstX1).
struct PpuElasticSegment {
  int16_t srcX0, srcX1, dstX0, dstX1;
};

// An extra sprite mixed into the sprite layer anywhere on the widened line.
struct PpuExtraObject {
  int32_t x;              // screen column of the first pixel column (negative on the left)
  int32_t y;              // screen row of the first row, 0-223
  uint16_t width;         // visible width
  uint16_t rows;
  uint16_t stride;        // pixels per row in `pixels`, >= width
  uint8_t priority;       // 0-3; larger makes the record inert
  uint8_t highPalette;    // counts as a sprite of palettes 4-7 for colour math
  int8_t oamSlot;         // OAM index whose rank it takes; negative is inert, 127 after all
  uint32_t orderKey;      // lower wins among one slot; 0 is inert
  const uint16_t *pixels; // BGR15, bit 15 = opaque
};

struct PpuOverlayCapture {
  int16_t x0, x1;  // screen columns, valid when x0 < x1
  int16_t y0, y1;  // screen rows 0-239
  uint8_t cutOut;  // bit 0: captured pixels leave the picture inside the rectangle
  uint8_t oamFirst, oamCount;  // sprite slot only
};

typedef void PpuLineEnhancerFn(Ppu *ppu, int line, int screen, void *context);

enum {
  kPpuMaxExtra = 272,             // side columns per side at most
  kPpuLineWidth = 800,            // x = -272..527
  kPpuLineOrigin = 272,           // row index of picture column 0
  kPpuOverlaySlots = 5,
  kPpuRenderFlagLineRenderer = 1, // bit 0: per-line renderer for modes 0-3 and 7
  kPpuRenderFlagNoSpriteLimits = 8,
};

// ---------------------------------------------------------------------------------------------
struct Ppu {
  // 1. Register file.
  PpuRegs regs;

  // 2. Port and latch state (not saved).
  uint16_t vramAddress;         // as written; the $2115 remap is applied per access
  uint8_t vramIncrementOnHigh;  // $2115 bit 7
  uint8_t vramRemap;            // $2115 bits 2-3
  uint8_t vramStep;             // 1, 32 or 128 words
  uint16_t vramReadLatch;       // prefetched word for $2139/$213A
  uint8_t cgramAddress;
  uint8_t cgramHighPending;
  uint8_t cgramLowLatch;
  uint8_t oamAddress;           // word address
  uint8_t oamHighTable;         // the address lies in the 32-byte high table
  uint8_t oamHighPending;       // next data access is the second byte
  uint8_t oamLowLatch;
  uint8_t timeOver, rangeOver;  // $213E bits 7 and 6
  uint8_t scrollLatch, scrollHLatch;
  uint8_t mosaicStartLine;
  uint8_t mode7Latch;           // shared by the Mode 7 registers and BG1 scroll

  // 3. Beam latches.
  uint8_t fieldFlag;
  uint8_t overscanLatched;
  uint8_t interlaceLatched;
  uint16_t hCounterLatch;
  uint16_t vCounterLatch;
  uint8_t hCounterHighNext;
  uint8_t vCounterHighNext;
  uint8_t counterLatched;

  // 4. Widescreen settings, the mode-2 layer capture and the widescreen OAM history.
  uint16_t extraLeft;
  uint16_t extraRight;
  uint16_t extraSpace;
  uint8_t extraBottomLines;
  uint8_t hudSplit;  // bits 0-6 HUD line count, bit 7 always visible
  uint8_t hudSplitLeftX;
  uint8_t hudSplitRightX;
  uint8_t hudShiftFirst, hudShiftCount;
  uint8_t hudBandLine;
  uint8_t hudShift2First, hudShift2Count;
  uint8_t bg3WidenLine;
  uint8_t wsLayerMask;
  uint8_t layerCaptureSelect;  // 0 off, 1 BG1, 2 BG2
  uint8_t layerCapturePixels[224][256];
  uint8_t layerCapturePalette[224][256];
  uint8_t layerClampMask, layerMirrorMask, layerRepeatMask;
  uint8_t clampBandY0[4], clampBandY1[4];
  uint8_t repeatBandY0[4], repeatBandY1[4];
  uint8_t stretchBandY0[4], stretchBandY1[4];
  uint8_t anchorBandY0[2][4], anchorBandY1[2][4], anchorBandX0[2][4], anchorBandX1[2][4];
  uint8_t marginGapLeft[4], marginGapRight[4];
  uint8_t worldMirrorY0[2][4], worldMirrorY1[2][4];
  uint16_t worldMirrorX0[2][4], worldMirrorX1[2][4];
  uint8_t elasticY0[6][4], elasticY1[6][4], elasticCount[6][4];
  PpuElasticSegment elasticSegments[6][4][8];
  uint8_t viewportInsetLeft[4], viewportInsetRight[4];
  uint8_t windowExpansionMask;
  uint8_t windowExpansionWindows;
  uint8_t oamLeftHintsOn;
  uint8_t oamLeftHints[16];
  uint8_t oamRightHintsOn;
  uint8_t oamRightHints[16];
  int16_t oamHistoryLine;  // -1 after a reset
  int16_t oamHistoryX[128];
  uint32_t oamHistoryKey[128];
  uint8_t oamHistorySeen[16];
  uint8_t oamHistoryMoving[128];

  // 5. Draw caches and flags.
  uint8_t mosaicSizeCache;   // mosaic size + 1 that mosaicTable holds, 0 none
  uint8_t brightnessCache;   // brightness that colourTable holds
  uint8_t lineHasSprites;
  uint32_t renderFlags;      // bound by PpuBeginDrawing
  int32_t m7StartX, m7StartY;  // legacy renderer: the line's Mode 7 start, 1/256 pixel

  // 6. Line rows of 16-bit pixel keys, index x + 272.
  uint16_t bgLine[2][kPpuLineWidth];  // main, sub
  uint16_t objLine[kPpuLineWidth];

  // 7. Extra objects and overlay rows.
  const PpuExtraObject *extraObjects;  // caller's array, not owned
  uint64_t extraObjectCount;
  uint16_t extraObjectColour[kPpuLineWidth];
  uint64_t extraObjectKey[kPpuLineWidth];
  uint16_t overlayRows[kPpuOverlaySlots][kPpuLineWidth];
  PpuOverlayCapture overlayCapture[kPpuOverlaySlots];

  // 8. Output binding, Mode 7 HD surface, HD captures, overlay surfaces.
  uint32_t outputPitch;    // bytes per row
  uint8_t *outputPixels;   // rows of 32-bit 0x00RRGGBB
  uint32_t *m7hdPixels;
  uint64_t m7hdPitch;
  uint32_t m7hdWidth;
  uint32_t m7hdLines;
  uint32_t m7hdScale;
  SnesHdFrame *hdFrameTarget;
  SnesHdCapture *hdCapture;
  uint32_t overlayPitch[kPpuOverlaySlots];
  uint32_t *overlaySurface[kPpuOverlaySlots];
  uint32_t overlayHeight[kPpuOverlaySlots];  // rows of the bound surface

  // 9. Tables.
  uint8_t colourTable[127];
  uint8_t mosaicTable[256];

  // 10. Line enhancer.
  PpuLineEnhancerFn *lineEnhancer;
  void *lineEnhancerContext;

  // 11. Change counters.
  uint32_t vramWriteCount;
  uint32_t oamWriteCount;

  // 12. Memories, contiguous to the end of the record: saved as one transfer.
  alignas(8) uint16_t cgram[256];
  uint16_t oam[256];
  uint8_t highOam[32];
  uint16_t vram[0x8000];
};

enum {
  kPpuSaveBlockSize = 66664,   // "PPU0" block: 8-byte head, 64 registers, memories
  kPpuSaveMemoryBytes = 66592, // cgram..vram
};
static_assert(offsetof(Ppu, oam) == offsetof(Ppu, cgram) + 512, "memory tail: oam follows cgram");
static_assert(offsetof(Ppu, highOam) == offsetof(Ppu, cgram) + 1024, "memory tail: high table");
static_assert(offsetof(Ppu, vram) == offsetof(Ppu, cgram) + 1056, "memory tail: vram");
static_assert(sizeof(Ppu) == offsetof(Ppu, cgram) + kPpuSaveMemoryBytes, "vram ends the record");
static_assert(8 + sizeof(PpuRegs) + kPpuSaveMemoryBytes == kPpuSaveBlockSize, "PPU0 block size");

// Rollback residue of the PPU: the OAM port and the widescreen OAM history, 920 bytes.
struct PpuRbResidue {
  uint8_t oamAddress;
  uint8_t oamHighTable;
  uint8_t oamHighPending;
  uint8_t oamLowLatch;
  int16_t oamHistoryLine;
  int16_t oamHistoryX[128];
  uint8_t reserved[2];  // neither get nor set touches these
  uint32_t oamHistoryKey[128];
  uint8_t oamHistorySeen[16];
  uint8_t oamHistoryMoving[128];
};
static_assert(sizeof(PpuRbResidue) == 920, "rollback residue layout");
static_assert(offsetof(PpuRbResidue, oamHistoryX) == 6 && offsetof(PpuRbResidue, reserved) == 262 &&
                  offsetof(PpuRbResidue, oamHistoryKey) == 264 &&
                  offsetof(PpuRbResidue, oamHistorySeen) == 776 &&
                  offsetof(PpuRbResidue, oamHistoryMoving) == 792,
              "rollback residue offsets");

// One PPU register write of the write log.
struct PpuWlogEntry {
  uint32_t frame;    // snes_frame_counter at the write
  int16_t line;      // line stamp
  uint16_t address;  // full register address, e.g. 0x2105
  uint8_t value;
  uint8_t source;    // 0 CPU, 1 DMA, 2 HDMA, 3 raster replay
};

enum {
  kPpuWlogSourceCpu = 0, kPpuWlogSourceDma = 1, kPpuWlogSourceHdma = 2, kPpuWlogSourceReplay = 3,
  kPpuWlogCapacity = 131072,
};

// The machine's PPU; null before the machine is built. Defined in ppu.cpp.
extern Ppu *g_ppu;
// Who is writing the PPU registers right now (a PpuWlogEntry source); plain CPU writes leave 0.
extern uint8_t g_ppu_wlog_src;
// Debug layer mask: bit n keeps layer n (0-3 BG1-BG4, 4 sprites). Default 0xFF.
extern uint8_t g_snes_ppu_dbg_layer_mask;

// Life cycle.
Ppu *ppu_init(void);
void ppu_free(Ppu *ppu);
void ppu_reset(Ppu *ppu);
void ppu_saveload(Ppu *ppu, StateStream *ss);
Ppu *ppu_rb_residue_get(Ppu *ppu, PpuRbResidue *residue);
Ppu *ppu_rb_residue_set(Ppu *ppu, const PpuRbResidue *residue);
void PpuResetWidescreenOamHistory(Ppu *ppu);
// Binds the host rows (pitch in bytes) and the render flags for the next frame's drawing.
void PpuBeginDrawing(Ppu *ppu, void *pixels, uint32_t pitch, uint32_t flags);

// Ports: address is the low byte of $21xx.
void ppu_write(Ppu *ppu, uint8_t address, uint8_t value);
int ppu_read(Ppu *ppu, uint8_t address);

// Beam latches, called by the frame driver at the start of vertical blank.
uint8_t ppu_checkOverscan(Ppu *ppu);
void ppu_handleVblank(Ppu *ppu);

// Told of every byte written through $2118/$2119: (VRAM byte address 0-0xFFFF, value).
typedef void PpuVramWriteLogHook(uint32_t byteAddress, uint8_t value);
void ppu_set_vram_write_log_hook(PpuVramWriteLogHook *fn);

// While set, register writes change the PPU but are neither logged nor recorded for replay.
void ppu_setGuestScope(int flag);
int ppu_guestScope(void);

// Register write log.
void ppu_wlog_note_reg(uint16_t address, uint8_t value);
void ppu_wlog_position(uint32_t *frame_out, int *line_out);
int ppu_wlog_collect(uint32_t frame, PpuWlogEntry *out, int max, uint8_t *wrapped_out);
// Sets the line stamp of later entries to line + 1 for the current frame (called by each
// stamping line job).
void ppu_wlog_stampLine(int line);

// Line jobs of the per-line renderer (ppu/ppu_lines*.cpp).
void ppu_runLine(Ppu *ppu, int line);
void ppu_runLineState(Ppu *ppu, int line);
void ppu_drawCapturedLine(Ppu *ppu, int line, int draw);
void PpuRunLineJob(Ppu *ppu, int line, int draw, int stamp);
void PpuDrawVisibleLine(Ppu *ppu, int line, int draw, int capture);
void PpuDrawDetachedLine(Ppu *ppu, int line);

// HD capture services the life cycle needs (ppu/hd_*.cpp).
void SnesHdCaptureReset(SnesHdCapture *capture);
uint8_t SnesHdCaptureBind(SnesHdCapture *capture, Ppu *ppu, uint32_t lines);

#include "ppu/ppu_raster.h"
#include "ppu/ppu_windows.h"
