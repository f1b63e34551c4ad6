// diag/state_dump.cpp: the machine at one moment in a set of files under one base name: the
// native picture, work RAM, video memory, CGRAM, OAM, battery RAM, the PPU and DMA registers, the
// frame's PPU register writes, its DMA trace, the APU port traffic and a summary. The dump reports
// a failure when a memory file or the port file could not be written in full; the text summaries
// are reported on stderr only.
#include "diag/state_dump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/audio_trace.h"
#include "coproc/superfx.h"
#include "diag/ppu_dma_trace.h"
#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/dma.h"
#include "machine/snes.h"
#include "ppu/ppu.h"
#include "runtime/cpu_state.h"

// False when the path does not fit: a path cut short would lose its extension and could name
// another file altogether.
static bool DumpPath(char *out, size_t capacity, const char *directory, const char *name, const char *ext) {
  bool hasDir = directory && *directory;
  int n = snprintf(out, capacity, "%s%s%s%s", hasDir ? directory : "", hasDir ? "/" : "", name, ext);
  return n >= 0 && (size_t)n < capacity;
}

static FILE *OpenDumpFile(const char *directory, const char *name, const char *ext, const char *mode = "wb") {
  char path[1024];
  if (!DumpPath(path, sizeof(path), directory, name, ext)) {
    fprintf(stderr, "state_dump: path for '%s%s' is longer than %zu characters\n", name, ext, sizeof(path) - 1);
    return nullptr;
  }
  FILE *f = fopen(path, mode);
  if (!f) fprintf(stderr, "state_dump: cannot open '%s'\n", path);
  return f;
}

static void PutLe32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

// The 256-column picture: returns false when a file could not be written in full.
static bool DumpPicture(const char *directory, const char *name, const uint32_t *pixels, int32_t pitch,
                        int32_t column, int32_t height) {
  bool ok = true;
  uint32_t *copy = (uint32_t *)malloc((size_t)height * 256 * 4);
  if (!copy) return false;
  for (int32_t y = 0; y < height; y++) {
    const uint8_t *row = (const uint8_t *)pixels + (size_t)y * (size_t)pitch;
    memcpy(copy + (size_t)y * 256, (const uint32_t *)row + column, 256 * 4);
  }

  if (FILE *f = OpenDumpFile(directory, name, ".fb.bgrx")) {
    for (int32_t i = 0; i < height * 256 && ok; i++) {
      uint32_t px = copy[i];
      uint8_t b[4] = {(uint8_t)px, (uint8_t)(px >> 8), (uint8_t)(px >> 16), (uint8_t)(px >> 24)};
      ok = fwrite(b, 1, 4, f) == 4;
    }
    if (fclose(f) != 0) ok = false;
  } else {
    ok = false;
  }

  if (FILE *f = OpenDumpFile(directory, name, ".fb.bmp")) {
    uint8_t header[54] = {'B', 'M'};
    PutLe32(header + 2, 54u + (uint32_t)height * 768u);
    PutLe32(header + 10, 54);
    PutLe32(header + 14, 40);
    PutLe32(header + 18, 256);
    PutLe32(header + 22, (uint32_t)height);
    header[26] = 1;
    header[28] = 24;
    PutLe32(header + 34, (uint32_t)height * 768u);
    bool written = fwrite(header, 1, sizeof(header), f) == sizeof(header);
    uint8_t line[768];
    for (int32_t y = height - 1; y >= 0 && written; y--) {  // bottom row first
      for (int x = 0; x < 256; x++) {
        uint32_t px = copy[(size_t)y * 256 + (size_t)x];
        line[x * 3 + 0] = (uint8_t)px;
        line[x * 3 + 1] = (uint8_t)(px >> 8);
        line[x * 3 + 2] = (uint8_t)(px >> 16);
      }
      written = fwrite(line, 1, sizeof(line), f) == sizeof(line);
    }
    if (fclose(f) != 0) written = false;
    if (!written) ok = false;
  } else {
    ok = false;
  }
  free(copy);
  return ok;
}

// Writes length bytes as a file; false when it could not be opened or written in full.
static bool DumpBytes(const char *directory, const char *name, const char *ext, const void *data, size_t length) {
  FILE *f = OpenDumpFile(directory, name, ext);
  if (!f) return false;
  bool ok = fwrite(data, 1, length, f) == length;
  return fclose(f) == 0 && ok;
}

// 16-bit words, each low byte first, followed by an optional tail of bytes.
static bool DumpWords(const char *directory, const char *name, const char *ext, const uint16_t *words, size_t count,
                      const uint8_t *tail = nullptr, size_t tailLength = 0) {
  FILE *f = OpenDumpFile(directory, name, ext);
  if (!f) return false;
  bool ok = true;
  for (size_t i = 0; i < count && ok; i++) {
    uint8_t b[2] = {(uint8_t)words[i], (uint8_t)(words[i] >> 8)};
    ok = fwrite(b, 1, 2, f) == 2;
  }
  if (ok && tailLength) ok = fwrite(tail, 1, tailLength, f) == tailLength;
  return fclose(f) == 0 && ok;
}

static void DumpRegs(const char *directory, const char *name, uint32_t frame) {
  FILE *f = OpenDumpFile(directory, name, ".regs.json", "w");
  if (!f) return;
  if (g_ppu) {
    const PpuRegs &r = g_ppu->regs;
    fprintf(f, "{\n  \"frame\": %u,\n", frame);
    fprintf(f, "  \"inidisp\": %u, \"obsel\": %u, \"bgmode\": %u, \"mosaic\": %u,\n", r.inidisp, r.obsel, r.bgmode,
            r.mosaic);
    fprintf(f, "  \"bgsc\": [%u, %u, %u, %u], \"bg_tile_adr\": %u,\n", r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bgsc[3],
            (unsigned)r.bg12nba | (unsigned)r.bg34nba << 8);
    fprintf(f, "  \"hscroll\": [%u, %u, %u, %u], \"vscroll\": [%u, %u, %u, %u],\n", r.hScroll[0], r.hScroll[1],
            r.hScroll[2], r.hScroll[3], r.vScroll[0], r.vScroll[1], r.vScroll[2], r.vScroll[3]);
    fprintf(f, "  \"m7sel\": %u, \"setini\": %u, \"m7matrix\": [%d, %d, %d, %d, %d, %d, %d, %d],\n", r.m7sel, r.setini,
            r.m7matrix[0], r.m7matrix[1], r.m7matrix[2], r.m7matrix[3], r.m7matrix[4], r.m7matrix[5], r.m7matrix[6],
            r.m7matrix[7]);
    // Window select as one 32-bit word (W12SEL, W34SEL, WOBJSEL from the low byte up), window logic
    // as one 16-bit word (WBGLOG low, WOBJLOG high).
    fprintf(f, "  \"fixed_color\": %u, \"windowsel\": %u, \"wbgobjlog\": %u,\n", r.fixedColour,
            (unsigned)r.w12sel | (unsigned)r.w34sel << 8 | (unsigned)r.wobjsel << 16,
            (unsigned)r.wbglog | (unsigned)r.wobjlog << 8);
    fprintf(f, "  \"window\": [%u, %u, %u, %u],\n", r.wh[0], r.wh[1], r.wh[2], r.wh[3]);
    fprintf(f, "  \"tm\": %u, \"ts\": %u, \"tmw\": %u, \"tsw\": %u,\n", r.tm, r.ts, r.tmw, r.tsw);
    fprintf(f, "  \"cgwsel\": %u, \"cgadsub\": %u,\n", r.cgwsel, r.cgadsub);
    fprintf(f, "  \"hdmaen_last\": %u,\n  \"dma\": [\n", g_kestrix_last_hdmaen);
    if (g_snes && g_snes->dma) {
      for (int i = 0; i < 8; i++) {
        const DmaChannel &c = g_snes->dma->channel[i];
        fprintf(f,
                "    {\"ch\": %d, \"mode\": %u, \"indirect\": %d, \"fromB\": %d, \"bAdr\": %u, \"aBank\": %u, "
                "\"aAdr\": %u, \"indBank\": %u, \"size\": %u, \"hdmaActive\": %d}%s\n",
                i, c.mode, c.indirect, c.fromB, c.bAdr, c.aBank, c.aAdr, c.indBank, c.size, c.hdmaActive, i < 7 ? "," : "");
      }
    }
    fputs("  ]\n}\n", f);
  }
  if (fclose(f) != 0) fprintf(stderr, "state_dump: writing %s.regs.json failed\n", name);
}

static const char *EvictedNote(bool evicted) { return evicted ? "\t(ring evicted part of this frame)" : ""; }

static void DumpWriteLog(const char *directory, const char *name, uint32_t frame) {
  enum { kMax = 65536 };
  PpuWlogEntry *entries = (PpuWlogEntry *)malloc(sizeof(PpuWlogEntry) * kMax);
  if (!entries) return;
  uint8_t wrapped = 0;
  int n = ppu_wlog_collect(frame, entries, kMax, &wrapped);
  if (FILE *f = OpenDumpFile(directory, name, ".ppuw.tsv", "w")) {
    fprintf(f, "# frame\tline\taddr\tvalue\tsource%s\n", EvictedNote(wrapped != 0));
    static const char *const kSources[] = {"cpu", "dma", "hdma", "replay"};
    for (int i = 0; i < n; i++) {
      const PpuWlogEntry &e = entries[i];
      fprintf(f, "%u\t%d\t%04X\t%02X\t%s\n", e.frame, e.line, e.address, e.value, e.source < 4 ? kSources[e.source] : "?");
    }
    fclose(f);
  }
  free(entries);
}

static void DumpDmaTrace(const char *directory, const char *name, uint32_t frame) {
  enum { kMax = 4096 };
  PpuDmaEvent *events = (PpuDmaEvent *)malloc(sizeof(PpuDmaEvent) * kMax);
  if (!events) return;
  int evicted = 0;
  size_t n = ppudma_dma_collect(frame, events, kMax, &evicted);
  if (FILE *f = OpenDumpFile(directory, name, ".dma.tsv", "w")) {
    fprintf(f, "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize%s\n", EvictedNote(evicted != 0));
    for (size_t i = 0; i < n; i++) {
      const PpuDmaEvent &e = events[i];
      fprintf(f, "%d\t%d\t%s\t%u\t%s\t%02X:%04X\t21%02X\t%04X\t%u\n", e.frame, e.line, e.phase ? "raster" : "cpu",
              e.channel, e.direction ? "B2A" : "A2B", e.source_bank, e.source_address, e.b_register, e.destination,
              e.size);
    }
    fclose(f);
  }
  free(events);
}

// The Super FX job log, oldest first; only a cartridge with a Super FX has one. A job still
// running has no stop time yet and is written with clocks -1.
static void DumpSuperFxJobs(const char *directory, const char *name) {
  const Cart *cart = g_snes ? g_snes->cart : nullptr;
  if (!cart || cart->type != kCartSuperFx || !cart->superfx) return;
  static SuperFxJob jobs[4096];
  const int n = superfx_job_log(jobs, 4096);
  if (FILE *f = OpenDumpFile(directory, name, ".gsu.tsv", "w")) {
    fprintf(f, "# start_master\tstop_master\tclocks\tpc24\n");
    for (int i = 0; i < n; i++) {
      const SuperFxJob &j = jobs[i];
      const long long clocks = j.stop ? (long long)(j.stop - j.start) : -1;
      fprintf(f, "%llu\t%llu\t%lld\t%06X\n", (unsigned long long)j.start, (unsigned long long)j.stop, clocks,
              j.pc24 & 0xFFFFFF);
    }
    fclose(f);
  }
}

// The port ring, oldest first; false when the file or its buffer failed.
static bool DumpPorts(const char *directory, const char *name) {
  FILE *f = OpenDumpFile(directory, name, ".apu.tsv", "w");
  if (!f) return false;
  AudioPortEvent *events = (AudioPortEvent *)malloc(sizeof(AudioPortEvent) * kAudioPortRing);
  if (!events) {
    fprintf(stderr, "state_dump: cannot allocate audio-port snapshot\n");
    fclose(f);
    return false;
  }
  size_t n = audio_trace_copy_port_events(0, kAudioPortRing, events, nullptr, nullptr);
  fputs("# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n", f);
  static const char *const kKinds[] = {"cpu_wr", "spc_rd", "spc_wr", "cpu_rd", "cpu_ap"};
  for (size_t i = 0; i < n; i++) {
    const AudioPortEvent &e = events[i];
    fprintf(f, "%u\t%u\t%u\t%s\t%u\t%02X\t%llu\n", e.frame, (unsigned)(uint16_t)e.line, e.line_pos,
            e.kind >= 4 && e.kind <= 8 ? kKinds[e.kind - 4] : "?", e.port, e.value, (unsigned long long)e.sample_clock);
  }
  free(events);
  bool ok = !ferror(f);
  return fclose(f) == 0 && ok;
}

int snes_state_dump(const char *directory, const char *name, const uint32_t *pixels, int32_t pitch,
                    int32_t column, int32_t height, uint32_t frame) {
  // The base name is a file name: one that climbs out of the dump directory or names another is
  // refused, whoever passes it.
  if (!name || !*name || strstr(name, "..") || strchr(name, '/')) {
    fprintf(stderr, "state_dump: refusing the base name '%s'\n", name ? name : "(null)");
    return -1;
  }
  bool ok = true;
  bool picture = pixels && height > 0;
  // 256 pixels from the column offset must lie inside each row the pitch describes.
  if (picture && column >= 0 && (int64_t)pitch >= ((int64_t)column + 256) * 4)
    ok = DumpPicture(directory, name, pixels, pitch, column, height) && ok;
  else if (picture)
    ok = false;

  ok = DumpBytes(directory, name, ".wram.bin", g_ram, sizeof(g_ram)) && ok;
  if (g_ppu) {
    ok = DumpWords(directory, name, ".vram.bin", g_ppu->vram, 0x8000) && ok;
    ok = DumpWords(directory, name, ".cgram.bin", g_ppu->cgram, 256) && ok;
    ok = DumpWords(directory, name, ".oam.bin", g_ppu->oam, 256, g_ppu->highOam, 32) && ok;
  }
  const Cart *cart = g_snes ? g_snes->cart : nullptr;
  uint32_t sramSize = cart && cart->sram ? cart->sramSize : 0;
  if (sramSize) ok = DumpBytes(directory, name, ".sram.bin", cart->sram, sramSize) && ok;
  DumpRegs(directory, name, frame);
  DumpWriteLog(directory, name, frame);
  DumpDmaTrace(directory, name, frame);
  DumpSuperFxJobs(directory, name);
  ok = DumpPorts(directory, name) && ok;
  if (FILE *f = OpenDumpFile(directory, name, ".info.json", "w")) {
    fprintf(f,
            "{\"frame\": %u, \"fb_width\": 256, \"fb_height\": %d, \"pixel_format\": \"BGRX8888\", \"source\": "
            "\"kestrix\", \"layer_mask\": %u, \"sram_size\": %u, \"master_clock\": %llu, \"vpos\": %u, \"hpos\": %u}\n",
            frame, pixels ? height : 0, g_snes_ppu_dbg_layer_mask, sramSize, (unsigned long long)g_cpu.master_clock,
            g_snes ? g_snes->vPos : 0, g_snes ? g_snes->hPos : 0);
    fclose(f);
  }
  return ok ? 0 : -1;
}
