// ppu/ppu_raster.cpp: the beam frame driver runs a frame's guest part first and draws its 224
// lines afterwards. To draw each line with the registers the guest had set when the beam passed
// it, the register writes are recorded in two alternating fields with their beam line and replayed
// line by line. HDMA enable writes travel in the same stream so the driver can restart channels.
#include "ppu/ppu_raster.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "machine/snes.h"
#include "ppu/ppu.h"

struct RasterPort {
  uint8_t oamAddress, oamHighTable, oamHighPending, oamLowLatch;
};

static PpuRasterField s_field[2];
static uint8_t s_raster_armed;
static uint8_t s_raster_have_completed;
static uint8_t s_raster_cur;
static uint8_t s_raster_rendering;
static PpuRasterField *s_raster_render;
static int s_raster_next;
static uint8_t s_raster_hdmaen;
static uint8_t s_raster_hdmaen_pending;
static RasterPort s_raster_port;

static_assert(sizeof(((PpuRasterField *)nullptr)->base) == sizeof(PpuRegs), "base is the file");

static void start_field(PpuRasterField *f, const Ppu *ppu) {
  memcpy(f->base, &ppu->regs, sizeof(f->base));
  f->scrollLatch = ppu->scrollLatch;
  f->scrollHLatch = ppu->scrollHLatch;
  f->mode7Latch = ppu->mode7Latch;
  f->count = 0;
  f->dropped = 0;
}

static void load_field_base(Ppu *ppu, const PpuRasterField *f) {
  memcpy(&ppu->regs, f->base, sizeof(f->base));
  ppu->scrollLatch = f->scrollLatch;
  ppu->scrollHLatch = f->scrollHLatch;
  ppu->mode7Latch = f->mode7Latch;
}

static void replay_write(Ppu *ppu, const PpuRasterEntry &e) {
  uint8_t saved = g_ppu_wlog_src;
  g_ppu_wlog_src = kPpuWlogSourceReplay;
  ppu_write(ppu, (uint8_t)e.address, e.value);
  g_ppu_wlog_src = saved;
}

void ppu_rasterBegin(Ppu *ppu) {
  if (ppu_guestScope())
    return;
  s_raster_rendering = 0;
  if (s_raster_armed)
    return;
  s_raster_armed = 1;
  s_raster_cur = 0;
  s_raster_have_completed = 0;
  start_field(&s_field[0], ppu);
}

void ppu_rasterFieldBoundary(void) {
  if (ppu_guestScope() || !g_snes || !g_snes->ppu || !s_raster_armed)
    return;
  s_raster_rendering = 0;
  s_raster_have_completed = 1;
  s_raster_cur ^= 1;
  start_field(&s_field[s_raster_cur], g_snes->ppu);
}

void ppu_rasterReset(void) {
  s_raster_armed = 0;
  s_raster_have_completed = 0;
  s_raster_cur = 0;
  s_raster_rendering = 0;
  s_raster_render = nullptr;
  s_raster_next = 0;
  s_raster_hdmaen = 0;
  s_raster_hdmaen_pending = 0;
  memset(&s_raster_port, 0, sizeof(s_raster_port));
  for (PpuRasterField &f : s_field) {
    f.count = 0;
    f.dropped = 0;
  }
}

static bool raster_accepts(uint16_t address) {
  if (address == 0x420C)
    return true;
  if (address < 0x2100 || address > 0x2133)
    return false;
  // VRAM, CGRAM and OAM contents and their addresses take effect at once; they are not replayed.
  switch (address) {
    case 0x2104: case 0x2115: case 0x2116: case 0x2117:
    case 0x2118: case 0x2119: case 0x2121: case 0x2122:
      return false;
    default:
      return true;
  }
}

void ppu_rasterRecord(uint16_t address, int line, uint8_t value) {
  if (ppu_guestScope() || !s_raster_armed || s_raster_rendering ||
      g_ppu_wlog_src == kPpuWlogSourceReplay)
    return;
  if (!raster_accepts(address))
    return;
  PpuRasterField *f = &s_field[s_raster_cur];
  if (f->count >= kPpuRasterFieldEntries) {
    f->dropped++;
    return;
  }
  PpuRasterEntry &e = f->entries[f->count++];
  e.line = (uint16_t)ppu_rasterRelativeLine(line);
  e.address = address;
  e.value = value;
}

void ppu_rasterRenderBegin(Ppu *ppu) {
  if (!s_raster_armed)
    return;
  s_raster_render = s_raster_have_completed ? &s_field[s_raster_cur ^ 1] : &s_field[s_raster_cur];
  load_field_base(ppu, s_raster_render);
  s_raster_next = 0;
  s_raster_hdmaen_pending = 0;
  s_raster_rendering = 1;
  s_raster_port = {ppu->oamAddress, ppu->oamHighTable, ppu->oamHighPending, ppu->oamLowLatch};
}

void ppu_rasterApplyLine(Ppu *ppu, int line) {
  if (!s_raster_armed || !s_raster_render || line < 0)
    return;
  int r = ppu_rasterRelativeLine(line);
  PpuRasterField *f = s_raster_render;
  while (s_raster_next < f->count && f->entries[s_raster_next].line <= r) {
    const PpuRasterEntry &e = f->entries[s_raster_next++];
    if (e.address == 0x420C) {
      s_raster_hdmaen = e.value;
      s_raster_hdmaen_pending = 1;
    } else {
      replay_write(ppu, e);
    }
  }
}

int ppu_rasterTakeHdmaen(uint8_t *out) {
  if (!s_raster_hdmaen_pending)
    return 0;
  if (out)
    *out = s_raster_hdmaen;
  s_raster_hdmaen_pending = 0;
  return 1;
}

void ppu_rasterRenderEnd(Ppu *ppu) {
  if (!s_raster_armed || !s_raster_rendering)
    return;
  s_raster_rendering = 0;
  PpuRasterField *recording = &s_field[s_raster_cur];
  if (s_raster_have_completed) {
    // The recording field's base is the register file as the guest left it at the boundary: it
    // holds the replayed field's writes that the 224 drawn lines did not reach (beam line 224)
    // and any the full field dropped. The writes since the boundary then bring it up to date.
    load_field_base(ppu, recording);
    for (int i = 0; i < recording->count; i++) {
      if (recording->entries[i].address != 0x420C)
        replay_write(ppu, recording->entries[i]);
    }
  } else if (s_raster_render) {
    // Replaying the field still being recorded: finish it so the registers reach the present.
    for (int i = s_raster_next; i < s_raster_render->count; i++) {
      if (s_raster_render->entries[i].address != 0x420C)
        replay_write(ppu, s_raster_render->entries[i]);
    }
    s_raster_next = s_raster_render->count;
  }
  // Replayed $2102/$2103 writes moved the OAM address; the guest's port state stands.
  ppu->oamAddress = s_raster_port.oamAddress;
  ppu->oamHighTable = s_raster_port.oamHighTable ? 1 : 0;
  ppu->oamHighPending = s_raster_port.oamHighPending ? 1 : 0;
  ppu->oamLowLatch = s_raster_port.oamLowLatch;
}

// ---------------------------------------------------------------------------------------------
// Debug dump.

struct Appender {
  char *buf;
  size_t size;  // bytes available including the terminator
  size_t used;
};

static void append(Appender *a, const char *fmt, ...) {
  if (a->used + 1 >= a->size)
    return;
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(a->buf + a->used, a->size - a->used, fmt, ap);
  va_end(ap);
  if (n < 0)
    return;
  size_t room = a->size - a->used - 1;
  a->used += (size_t)n < room ? (size_t)n : room;
}

static int raster_dump_field(char *buffer, size_t size, const char *name, const PpuRasterField *f) {
  if (!buffer || size == 0)
    return 0;
  Appender a = {buffer, size, 0};
  buffer[0] = 0;
  uint16_t bg1h = (uint16_t)(f->base[14] | (f->base[15] << 8));
  uint16_t bg1v = (uint16_t)(f->base[22] | (f->base[23] << 8));
  append(&a,
         "\"%s\":{\"count\":%d,\"dropped\":%u,\"base\":{\"inidisp\":\"0x%02X\",\"tm\":\"0x%02X\","
         "\"tmw\":\"0x%02X\",\"cgadsub\":\"0x%02X\",\"bg1h\":%u,\"bg1v\":%u},\"entries\":[",
         name, f->count, f->dropped, f->base[0], f->base[58], f->base[60], f->base[62], bg1h, bg1v);
  for (int i = 0; i < f->count; i++) {
    if (a.size - a.used < 64)
      break;
    const PpuRasterEntry &e = f->entries[i];
    unsigned line = e.line <= 36 ? e.line + 225u : e.line - 37u;
    append(&a, "%s{\"l\":%u,\"r\":\"0x%04X\",\"v\":\"0x%02X\"}", i ? "," : "", line, e.address,
           e.value);
  }
  append(&a, "]}");
  return (int)a.used;
}

int ppu_rasterDebugDump(char *buffer, size_t size) {
  if (!buffer || size == 0)
    return 0;
  Appender a = {buffer, size, 0};
  buffer[0] = 0;
  append(&a, "{\"armed\":%d,\"have_completed\":%d,", s_raster_armed, s_raster_have_completed);
  if (a.size - a.used < 264)
    return (int)a.used;
  size_t budget = (a.size - a.used - 8) / 2;
  a.used += raster_dump_field(a.buf + a.used, budget, "completed", &s_field[s_raster_cur ^ 1]);
  append(&a, ",");
  budget = a.size - a.used - 2;
  a.used += raster_dump_field(a.buf + a.used, budget, "recording", &s_field[s_raster_cur]);
  append(&a, "}");
  return (int)a.used;
}
