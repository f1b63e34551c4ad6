// ppu/ppu.cpp: the PPU record's life cycle, its register ports, the "PPU0" save block, the
// rollback residue and the register write log.
#include "ppu/ppu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "machine/snes.h"
#include "machine/state_stream.h"
#include "ppu/ws_shadow.h"

Ppu *g_ppu;
uint8_t g_ppu_wlog_src;
uint8_t g_snes_ppu_dbg_layer_mask = 0xFF;

// Ring storage for the write log: s_wlog_head counts every append ever made and is masked into a
// slot, so once it passes kPpuWlogCapacity each new entry overwrites the oldest one.
static PpuWlogEntry s_wlog[kPpuWlogCapacity];
static uint32_t s_wlog_head;
// The line stamp is valid only for the frame stored in s_wlog_line_frame; readers compare that
// frame with snes_frame_counter and use 0 on a mismatch, so a stamp left from one frame never
// labels writes in the next.
static int16_t s_wlog_line;
static uint32_t s_wlog_line_frame;
static uint8_t s_guest_scope;
static PpuVramWriteLogHook *s_vram_write_log_hook;

// The masking in head & (kPpuWlogCapacity - 1) equals head modulo the capacity only for a power of
// two; with 131072 the mask is 0x1FFFF.
static_assert((kPpuWlogCapacity & (kPpuWlogCapacity - 1)) == 0, "the ring slot is a mask");

// ---------------------------------------------------------------------------------------------
// Life cycle.

Ppu *ppu_init(void) {
  // calloc zeroes every field, so all latches, counters, pointers and memories start at 0 or null;
  // only oamHistoryLine needs its -1 "no history" value.
  Ppu *ppu = (Ppu *)calloc(1, sizeof(Ppu));
  if (!ppu)
    return nullptr;
  ppu->oamHistoryLine = -1;
  return ppu;
}

void ppu_free(Ppu *ppu) {
  if (!ppu)
    return;
  if (ppu->hdCapture)
    SnesHdCaptureBind(ppu->hdCapture, nullptr, 0);  // destroys its frames and unlinks us
  ppu->hdCapture = nullptr;
  free(ppu);
}

// Everything outside the saved host fields is wiped, including widescreen settings, the line
// enhancer, extra objects and overlay captures, so a host that sets those must set them again
// after a reset.
void ppu_reset(Ppu *ppu) {
  // The host's bindings outlive a reset of the console; everything the console holds does not.
  uint32_t outputPitch = ppu->outputPitch;
  uint8_t *outputPixels = ppu->outputPixels;
  uint32_t renderFlags = ppu->renderFlags;
  uint32_t *m7hdPixels = ppu->m7hdPixels;
  uint64_t m7hdPitch = ppu->m7hdPitch;
  uint32_t m7hdWidth = ppu->m7hdWidth, m7hdLines = ppu->m7hdLines, m7hdScale = ppu->m7hdScale;
  SnesHdCapture *hdCapture = ppu->hdCapture;
  uint32_t overlayPitch[kPpuOverlaySlots];
  uint32_t *overlaySurface[kPpuOverlaySlots];
  uint32_t overlayHeight[kPpuOverlaySlots];
  memcpy(overlayPitch, ppu->overlayPitch, sizeof(overlayPitch));
  memcpy(overlayHeight, ppu->overlayHeight, sizeof(overlayHeight));
  memcpy(overlaySurface, ppu->overlaySurface, sizeof(overlaySurface));

  // The wipe also clears the memories and both change counters, so vramWriteCount and
  // oamWriteCount restart at 0.
  memset((void *)ppu, 0, sizeof(Ppu));

  ppu->outputPitch = outputPitch;
  ppu->outputPixels = outputPixels;
  ppu->renderFlags = renderFlags;
  ppu->m7hdPixels = m7hdPixels;
  ppu->m7hdPitch = m7hdPitch;
  ppu->m7hdWidth = m7hdWidth;
  ppu->m7hdLines = m7hdLines;
  ppu->m7hdScale = m7hdScale;
  ppu->hdCapture = hdCapture;
  memcpy(ppu->overlayPitch, overlayPitch, sizeof(overlayPitch));
  memcpy(ppu->overlaySurface, overlaySurface, sizeof(overlaySurface));
  memcpy(ppu->overlayHeight, overlayHeight, sizeof(overlayHeight));
  // The capture stays bound across the reset, so it is reset in place rather than rebound.
  if (hdCapture)
    SnesHdCaptureReset(hdCapture);

  // A step of 1 is what $2115 value 0 selects in ppu_write.
  ppu->vramStep = 1;
  ppu->oamHistoryLine = -1;
}

void ppu_saveload(Ppu *ppu, StateStream *ss) {
  // One routine serves save and load: the head is transferred from a copy of kHead and then
  // compared. Bytes 4-7 hold the count of bytes that follow in little-endian order, 0x00010460 =
  // 66656 = 64 register bytes + 66592 memory bytes.
  static const uint8_t kHead[8] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};
  static_assert(0x00010460 == kPpuSaveBlockSize - 8, "head counts the bytes that follow");
  uint8_t head[8];
  memcpy(head, kHead, sizeof(head));
  state_stream_transfer(ss, head, sizeof(head));
  if (memcmp(head, kHead, sizeof(head)) != 0) {
    // A block that does not start here is not ours: loading it would shift every later part.
    fprintf(stderr, "[ppu] snapshot has no PPU0 block where one is expected\n");
    RtlStateStreamFail(ss);
    return;
  }
  // The whole 64-byte register file goes through in one transfer, so its layout is fixed by the
  // static_asserts in the header.
  state_stream_transfer(ss, &ppu->regs, sizeof(ppu->regs));

  // Allocation uses nothrow; if it fails vramBefore is null and both counters below are bumped
  // unconditionally.
  std::unique_ptr<uint8_t[]> before(new (std::nothrow) uint8_t[sizeof(ppu->vram) + sizeof(ppu->oam) +
                                                                sizeof(ppu->highOam)]);
  uint8_t *vramBefore = before.get();
  uint8_t *oamBefore = vramBefore ? vramBefore + sizeof(ppu->vram) : nullptr;
  if (vramBefore) {
    memcpy(vramBefore, ppu->vram, sizeof(ppu->vram));
    memcpy(oamBefore, ppu->oam, sizeof(ppu->oam));
    memcpy(oamBefore + sizeof(ppu->oam), ppu->highOam, sizeof(ppu->highOam));
  }
  // One transfer starting at cgram covers CGRAM, OAM, the high table and VRAM (512 + 512 + 32 +
  // 65536 = 66592 bytes), relying on the header's static_asserts that they are contiguous and end
  // the record.
  state_stream_transfer(ss, ppu->cgram, kPpuSaveMemoryBytes);
  // The HD capture and the sprite caches key on these counters; without the copy, assume change.
  if (!vramBefore || memcmp(vramBefore, ppu->vram, sizeof(ppu->vram)) != 0)
    ppu->vramWriteCount++;
  if (!oamBefore || memcmp(oamBefore, ppu->oam, sizeof(ppu->oam)) != 0 ||
      memcmp(oamBefore + sizeof(ppu->oam), ppu->highOam, sizeof(ppu->highOam)) != 0)
    ppu->oamWriteCount++;
}

// Copies the OAM port state and widescreen OAM history, which the PPU0 block does not carry. A
// null ppu or residue skips the copy, and the ppu pointer is returned either way.
Ppu *ppu_rb_residue_get(Ppu *ppu, PpuRbResidue *residue) {
  if (!ppu || !residue)
    return ppu;
  residue->oamAddress = ppu->oamAddress;
  residue->oamHighTable = ppu->oamHighTable;
  residue->oamHighPending = ppu->oamHighPending;
  residue->oamLowLatch = ppu->oamLowLatch;
  residue->oamHistoryLine = ppu->oamHistoryLine;
  memcpy(residue->oamHistoryX, ppu->oamHistoryX, sizeof(residue->oamHistoryX));
  memcpy(residue->oamHistoryKey, ppu->oamHistoryKey, sizeof(residue->oamHistoryKey));
  memcpy(residue->oamHistorySeen, ppu->oamHistorySeen, sizeof(residue->oamHistorySeen));
  memcpy(residue->oamHistoryMoving, ppu->oamHistoryMoving, sizeof(residue->oamHistoryMoving));
  return ppu;
}

Ppu *ppu_rb_residue_set(Ppu *ppu, const PpuRbResidue *residue) {
  if (!ppu || !residue)
    return ppu;
  ppu->oamAddress = residue->oamAddress;
  // The flags are forced to 0 or 1 because oam_data_write and oam_data_read use oamHighPending as
  // the low index bit into highOam and flip it with ^1; any other value would pick the wrong byte
  // and never return to 0.
  ppu->oamHighTable = residue->oamHighTable ? 1 : 0;
  ppu->oamHighPending = residue->oamHighPending ? 1 : 0;
  ppu->oamLowLatch = residue->oamLowLatch;
  ppu->oamHistoryLine = residue->oamHistoryLine;
  memcpy(ppu->oamHistoryX, residue->oamHistoryX, sizeof(ppu->oamHistoryX));
  memcpy(ppu->oamHistoryKey, residue->oamHistoryKey, sizeof(ppu->oamHistoryKey));
  memcpy(ppu->oamHistorySeen, residue->oamHistorySeen, sizeof(ppu->oamHistorySeen));
  memcpy(ppu->oamHistoryMoving, residue->oamHistoryMoving, sizeof(ppu->oamHistoryMoving));
  return ppu;
}

void PpuResetWidescreenOamHistory(Ppu *ppu) {
  if (!ppu)
    return;
  // This leaves the history in the same state ppu_init and ppu_reset produce.
  ppu->oamHistoryLine = -1;
  memset(ppu->oamHistoryX, 0, sizeof(ppu->oamHistoryX));
  memset(ppu->oamHistoryKey, 0, sizeof(ppu->oamHistoryKey));
  memset(ppu->oamHistorySeen, 0, sizeof(ppu->oamHistorySeen));
  memset(ppu->oamHistoryMoving, 0, sizeof(ppu->oamHistoryMoving));
}

void PpuBeginDrawing(Ppu *ppu, void *pixels, uint32_t pitch, uint32_t flags) {
  static bool s_mask_read;
  // The environment variable is read only on the first call in the process. strtol with base 0
  // accepts hex, octal or decimal, and the result is cut to 8 bits; for example 0x0F keeps BG1-BG4
  // and drops sprites.
  if (!s_mask_read) {
    s_mask_read = true;
    const char *mask = getenv("KESTRIX_LAYER_MASK");
    if (mask && *mask)
      g_snes_ppu_dbg_layer_mask = (uint8_t)strtol(mask, nullptr, 0);
  }
  // These three fields survive ppu_reset, so one binding stays in force until the next call.
  ppu->outputPixels = (uint8_t *)pixels;
  ppu->outputPitch = pitch;
  ppu->renderFlags = flags;
}

// ---------------------------------------------------------------------------------------------
// Guest scope and write log.

void ppu_setGuestScope(int flag) { s_guest_scope = flag ? 1 : 0; }
// The scope flag is static, so it applies to every Ppu record at once, not just the machine's.
int ppu_guestScope(void) { return s_guest_scope; }

void ppu_set_vram_write_log_hook(PpuVramWriteLogHook *fn) { s_vram_write_log_hook = fn; }

static void wlog_append(uint16_t address, uint8_t value) {
  if (s_guest_scope)
    return;
  PpuWlogEntry *e = &s_wlog[s_wlog_head & (kPpuWlogCapacity - 1)];
  s_wlog_head++;
  e->frame = snes_frame_counter;
  e->line = s_wlog_line_frame == snes_frame_counter ? s_wlog_line : 0;
  e->address = address;
  e->value = value;
  e->source = g_ppu_wlog_src;
}

void ppu_wlog_note_reg(uint16_t address, uint8_t value) { wlog_append(address, value); }

void ppu_wlog_stampLine(int line) {
  s_wlog_line = (int16_t)(line + 1);
  s_wlog_line_frame = snes_frame_counter;
}

void ppu_wlog_position(uint32_t *frame_out, int *line_out) {
  if (frame_out)
    *frame_out = snes_frame_counter;
  if (line_out)
    *line_out = s_wlog_line_frame == snes_frame_counter ? s_wlog_line : 0;
}

int ppu_wlog_collect(uint32_t frame, PpuWlogEntry *out, int max, uint8_t *wrapped_out) {
  uint32_t head = s_wlog_head;
  // held is min(head, capacity) and oldest is the first surviving entry; for example head 200000
  // gives held 131072 and oldest 68928.
  uint32_t held = head < (uint32_t)kPpuWlogCapacity ? head : (uint32_t)kPpuWlogCapacity;
  uint32_t oldest = head - held;
  int64_t want = frame;
  // int64 arithmetic makes previous -1 for frame 0 instead of wrapping to 0xFFFFFFFF, so no entry
  // matches it.
  int64_t previous = want - 1;
  if (wrapped_out) {
    *wrapped_out = 0;
    if (head > (uint32_t)kPpuWlogCapacity) {
      const PpuWlogEntry &o = s_wlog[oldest & (kPpuWlogCapacity - 1)];
      if ((int64_t)o.frame > previous || ((int64_t)o.frame == previous && o.line > 224))
        *wrapped_out = 1;
    }
  }
  // wrapped_out is filled before this early return, so a caller can ask for the flag alone by
  // passing no buffer.
  if (max <= 0 || !out)
    return 0;
  int count = 0;
  // Entries keep ring order, oldest first, and any beyond max are dropped without notice.
  for (uint32_t i = 0; i < held && count < max; i++) {
    const PpuWlogEntry &e = s_wlog[(oldest + i) & (kPpuWlogCapacity - 1)];
    if (e.frame == frame && e.line <= 224) {
      out[count++] = e;
    } else if ((int64_t)e.frame == previous && e.line > 224) {
      // Written after the previous frame's last drawn line: it belongs to this frame's start.
      out[count] = e;
      out[count].frame = frame;
      out[count].line = -1;
      count++;
    }
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// Ports.

static uint16_t vram_remap(const Ppu *ppu, uint16_t a) {
  // Each mode rotates a low group of address bits: bits 0-4, 0-5 or 0-6 move up three places while
  // the top three bits of the group drop to bits 0-2. For example, mode 1 maps 0x0021 to 0x0009.
  // The final mask keeps the index inside the 0x8000-word VRAM.
  switch (ppu->vramRemap) {
    case 1: a = (a & 0xFF00) | ((a << 3) & 0xF8) | ((a >> 5) & 7); break;
    case 2: a = (a & 0xFE00) | ((a << 3) & 0x1F8) | ((a >> 6) & 7); break;
    case 3: a = (a & 0xFC00) | ((a << 3) & 0x3F8) | ((a >> 7) & 7); break;
    default: break;
  }
  return a & 0x7FFF;
}

// Only vramAddress as written is stored; the remap is applied per access. The hook receives the
// byte address 2 * w + high, so word 0x1234 high gives 0x2469.
static void vram_data_write(Ppu *ppu, bool high, uint8_t value) {
  uint16_t w = vram_remap(ppu, ppu->vramAddress);
  ppu->vram[w] = high ? (uint16_t)((ppu->vram[w] & 0x00FF) | (value << 8))
                      : (uint16_t)((ppu->vram[w] & 0xFF00) | value);
  ppu->vramWriteCount++;
  if (s_vram_write_log_hook)
    s_vram_write_log_hook(2u * w + (high ? 1 : 0), value);
  WsShadowOnVramWrite(w, ppu->vram[w]);
  // The address steps only after the half that $2115 bit 7 selects: low-byte writes when the bit
  // is clear, high-byte writes when it is set.
  if (high == (ppu->vramIncrementOnHigh != 0))
    ppu->vramAddress = (uint16_t)(ppu->vramAddress + ppu->vramStep);
}

// In the low table a word is stored only on the second byte of a pair; the first byte waits in
// oamLowLatch. After word 255 the 8-bit address wraps to 0 and moves to the high table, whose
// bytes are stored one at a time and wrap back the same way.
static void oam_data_write(Ppu *ppu, uint8_t value) {
  if (ppu->oamHighTable) {
    ppu->highOam[((ppu->oamAddress << 1) & 0x1E) | ppu->oamHighPending] = value;
    ppu->oamWriteCount++;
    if (ppu->oamHighPending) {
      // The high table repeats every 16 words; the address walks on through the whole space.
      if (++ppu->oamAddress == 0)
        ppu->oamHighTable = 0;
    }
    ppu->oamHighPending ^= 1;
  } else if (!ppu->oamHighPending) {
    ppu->oamLowLatch = value;
    ppu->oamHighPending = 1;
  } else {
    ppu->oam[ppu->oamAddress] = (uint16_t)((value << 8) | ppu->oamLowLatch);
    ppu->oamWriteCount++;
    if (++ppu->oamAddress == 0)
      ppu->oamHighTable = 1;
    ppu->oamHighPending = 0;
  }
}

static void bg_hscroll(Ppu *ppu, int bg, uint8_t value) {
  // The new byte becomes bits 8-9; bits 3-7 come from the last byte written to any scroll port and
  // bits 0-2 from the last H scroll byte. For example, latches 0xAB and 0x05 with value 0x01 give
  // 0x1AD.
  ppu->regs.hScroll[bg] =
      (uint16_t)(((value << 8) | (ppu->scrollLatch & 0xF8) | (ppu->scrollHLatch & 7)) & 0x3FF);
  ppu->scrollLatch = ppu->scrollHLatch = value;
}

static void bg_vscroll(Ppu *ppu, int bg, uint8_t value) {
  ppu->regs.vScroll[bg] = (uint16_t)(((value << 8) | ppu->scrollLatch) & 0x3FF);
  ppu->scrollLatch = value;
}

static void mode7_write(Ppu *ppu, int index, uint8_t value, uint16_t mask) {
  // The latch is shared with the BG1 scroll ports 0x0D and 0x0E, which feed both this path and the
  // BG scroll path with one byte.
  ppu->regs.m7matrix[index] = (int16_t)(((value << 8) | ppu->mode7Latch) & mask);
  ppu->mode7Latch = value;
}

void ppu_write(Ppu *ppu, uint8_t address, uint8_t value) {
  // Data-port bytes are not logged here; VRAM bytes reach the separate hook instead. The raster
  // record is taken only for the machine's own PPU, and it also sees addresses of 0x34 and above.
  bool dataPort = address == 0x04 || address == 0x18 || address == 0x19 || address == 0x22;
  if (address <= 0x33 && !dataPort)
    wlog_append((uint16_t)(0x2100 + address), value);
  if (g_snes && g_snes->ppu == ppu)
    ppu_rasterRecord((uint16_t)(0x2100 + address), g_snes->vPos, value);
  if (address >= 0x34)
    return;

  PpuRegs &r = ppu->regs;
  switch (address) {
    case 0x00: r.inidisp = value; break;
    case 0x01: r.obsel = value; break;
    // Writing either address byte reloads the word address from oamaddl and the table bit from
    // oamaddh, and drops any half-finished byte pair.
    case 0x02:
      r.oamaddl = value;
      ppu->oamAddress = value;
      ppu->oamHighTable = r.oamaddh & 1;
      ppu->oamHighPending = 0;
      break;
    case 0x03:
      r.oamaddh = value;
      ppu->oamAddress = r.oamaddl;
      ppu->oamHighTable = value & 1;
      ppu->oamHighPending = 0;
      break;
    case 0x04: oam_data_write(ppu, value); break;
    case 0x05: r.bgmode = value; break;
    case 0x06:
      r.mosaic = value;
      ppu->mosaicStartLine = 0;
      break;
    case 0x07: case 0x08: case 0x09: case 0x0A: r.bgsc[address - 0x07] = value; break;
    case 0x0B: r.bg12nba = value; break;
    case 0x0C: r.bg34nba = value; break;
    case 0x0D:
      mode7_write(ppu, kM7HScroll, value, 0x1FFF);
      bg_hscroll(ppu, 0, value);
      break;
    case 0x0E:
      mode7_write(ppu, kM7VScroll, value, 0x1FFF);
      bg_vscroll(ppu, 0, value);
      break;
    // Shifting the offset by one maps 0x0F, 0x11 and 0x13 to BG2, BG3 and BG4; the vscroll case
    // maps 0x10, 0x12 and 0x14 the same way.
    case 0x0F: case 0x11: case 0x13: bg_hscroll(ppu, (address - 0x0D) >> 1, value); break;
    case 0x10: case 0x12: case 0x14: bg_vscroll(ppu, (address - 0x0E) >> 1, value); break;
    case 0x15:
      ppu->vramStep = (value & 3) == 0 ? 1 : (value & 3) == 1 ? 32 : 128;
      ppu->vramRemap = (value >> 2) & 3;
      ppu->vramIncrementOnHigh = value >> 7;
      break;
    case 0x16:
    case 0x17:
      if (address == 0x16)
        ppu->vramAddress = (uint16_t)((ppu->vramAddress & 0xFF00) | value);
      else
        ppu->vramAddress = (uint16_t)((ppu->vramAddress & 0x00FF) | (value << 8));
      // Setting either address byte prefetches the word at the remapped new address without
      // advancing, which is what the first data reads return.
      ppu->vramReadLatch = ppu->vram[vram_remap(ppu, ppu->vramAddress)];
      break;
    case 0x18: vram_data_write(ppu, false, value); break;
    case 0x19: vram_data_write(ppu, true, value); break;
    case 0x1A: r.m7sel = value; break;
    case 0x1B: case 0x1C: case 0x1D: case 0x1E:
      // Ports 0x1B-0x1E map to kM7A through kM7D and keep all 16 bits.
      mode7_write(ppu, address - 0x1B, value, 0xFFFF);
      break;
    case 0x1F: mode7_write(ppu, kM7X, value, 0x1FFF); break;
    case 0x20: mode7_write(ppu, kM7Y, value, 0x1FFF); break;
    case 0x21:
      ppu->cgramAddress = value;
      ppu->cgramHighPending = 0;
      break;
    case 0x22:
      if (!ppu->cgramHighPending) {
        ppu->cgramLowLatch = value;
        ppu->cgramHighPending = 1;
      } else {
        // All 16 bits are kept; the read port masks bit 15.
        ppu->cgram[ppu->cgramAddress++] = (uint16_t)((value << 8) | ppu->cgramLowLatch);
        ppu->cgramHighPending = 0;
      }
      break;
    case 0x23: r.w12sel = value; break;
    case 0x24: r.w34sel = value; break;
    case 0x25: r.wobjsel = value; break;
    case 0x26: case 0x27: case 0x28: case 0x29: r.wh[address - 0x26] = value; break;
    case 0x2A: r.wbglog = value; break;
    case 0x2B: r.wobjlog = value; break;
    case 0x2C: r.tm = value; break;
    case 0x2D: r.ts = value; break;
    case 0x2E: r.tmw = value; break;
    case 0x2F: r.tsw = value; break;
    case 0x30: r.cgwsel = value; break;
    case 0x31: r.cgadsub = value; break;
    case 0x32: {
      // Bits 7, 6 and 5 of the value select the fields at bits 10-14, 5-9 and 0-4, and each
      // selected field takes the low five bits; 0xFF sets all three to 31, giving 0x7FFF.
      uint16_t c = r.fixedColour;
      uint16_t v = value & 0x1F;
      if (value & 0x80) c = (uint16_t)((c & ~(0x1F << 10)) | (v << 10));
      if (value & 0x40) c = (uint16_t)((c & ~(0x1F << 5)) | (v << 5));
      if (value & 0x20) c = (uint16_t)((c & ~0x1F) | v);
      r.fixedColour = c;
      break;
    }
    case 0x33: r.setini = value; break;
    default: break;
  }
}

// Reads share oamHighPending with writes and flip it on every read, so mixing reads and writes
// shifts the byte pairing.
static uint8_t oam_data_read(Ppu *ppu) {
  uint8_t result;
  if (ppu->oamHighTable) {
    result = ppu->highOam[((ppu->oamAddress << 1) & 0x1E) | ppu->oamHighPending];
    if (ppu->oamHighPending && ++ppu->oamAddress == 0)
      ppu->oamHighTable = 0;
  } else {
    uint16_t word = ppu->oam[ppu->oamAddress];
    if (!ppu->oamHighPending) {
      result = (uint8_t)word;
    } else {
      result = (uint8_t)(word >> 8);
      if (++ppu->oamAddress == 0)
        ppu->oamHighTable = 1;
    }
  }
  ppu->oamHighPending ^= 1;
  return result;
}

// The read buffer is refilled from the address before it advances, so the word at an address
// just set comes back on the first two reads.
static void vram_read_advance(Ppu *ppu) {
  ppu->vramReadLatch = ppu->vram[vram_remap(ppu, ppu->vramAddress)];
  ppu->vramAddress = (uint16_t)(ppu->vramAddress + ppu->vramStep);
}

int ppu_read(Ppu *ppu, uint8_t address) {
  switch (address) {
    case 0x34: case 0x35: case 0x36: {
      // This is the 16-bit signed A times the signed high byte of B. Ports 0x34-0x36 return bytes
      // 0-2 of the product; A 0x0100 with B high byte 0xFF gives 0xFFFFFF00, read back as 0x00,
      // 0xFF, 0xFF.
      int32_t product = (int32_t)ppu->regs.m7matrix[kM7A] * (int8_t)(ppu->regs.m7matrix[kM7B] >> 8);
      return (int)(((uint32_t)product >> ((address - 0x34) * 8)) & 0xFF);
    }
    case 0x37:
      // Reading 0x37 latches both counters, with the horizontal position divided by 4, and
      // restarts their byte toggles; without a machine both latch 0.
      ppu->hCounterLatch = g_snes ? (uint16_t)(g_snes->hPos / 4) : 0;
      ppu->vCounterLatch = g_snes ? g_snes->vPos : 0;
      ppu->hCounterHighNext = ppu->vCounterHighNext = 0;
      ppu->counterLatched = 1;
      return 0;
    case 0x38: return oam_data_read(ppu);
    case 0x39: {
      // The byte comes from the latch before any advance, so a refetch made here shows up only on
      // the next read.
      int result = ppu->vramReadLatch & 0xFF;
      if (!ppu->vramIncrementOnHigh)
        vram_read_advance(ppu);
      return result;
    }
    case 0x3A: {
      int result = ppu->vramReadLatch >> 8;
      if (ppu->vramIncrementOnHigh)
        vram_read_advance(ppu);
      return result;
    }
    case 0x3B: {
      uint16_t word = ppu->cgram[ppu->cgramAddress];
      int result;
      if (!ppu->cgramHighPending) {
        result = word & 0xFF;
      } else {
        // The high byte read masks bit 15, and the address steps only after that second byte.
        result = (word >> 8) & 0x7F;
        ppu->cgramAddress++;
      }
      ppu->cgramHighPending ^= 1;
      return result;
    }
    case 0x3C: {
      // Each counter port alternates: first the low 8 bits, then bit 8 alone.
      int result = ppu->hCounterHighNext ? (ppu->hCounterLatch >> 8) & 1 : ppu->hCounterLatch & 0xFF;
      ppu->hCounterHighNext ^= 1;
      return result;
    }
    case 0x3D: {
      int result = ppu->vCounterHighNext ? (ppu->vCounterLatch >> 8) & 1 : ppu->vCounterLatch & 0xFF;
      ppu->vCounterHighNext ^= 1;
      return result;
    }
    case 0x3E: return (ppu->timeOver << 7) | (ppu->rangeOver << 6) | 1;
    case 0x3F: {
      // Reading 0x3F clears the latched flag and restarts both counter byte toggles.
      int result = (ppu->fieldFlag << 7) | (ppu->counterLatched << 6) | 3;
      ppu->counterLatched = 0;
      ppu->hCounterHighNext = ppu->vCounterHighNext = 0;
      return result;
    }
    default: return 0;
  }
}

uint8_t ppu_checkOverscan(Ppu *ppu) {
  ppu->overscanLatched = (ppu->regs.setini >> 2) & 1;
  return ppu->overscanLatched;
}

void ppu_handleVblank(Ppu *ppu) {
  // The console reloads the OAM address at vertical blank unless the screen is forced blank.
  if (!(ppu->regs.inidisp & 0x80)) {
    ppu->oamAddress = ppu->regs.oamaddl;
    ppu->oamHighTable = ppu->regs.oamaddh & 1;
    ppu->oamHighPending = 0;
  }
  // Unlike the OAM reload above, the interlace bit is latched at every vertical blank, forced
  // blank or not.
  ppu->interlaceLatched = ppu->regs.setini & 1;
}
