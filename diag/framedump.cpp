// diag/framedump.cpp: frame dumps. Every file is opened and closed within its call; a file that
// cannot be opened is skipped without a word, so a dump never stops the run. Frames that run-ahead
// runs speculatively are not dumped: they are thrown away and run again.
#include "diag/framedump.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "machine/apu_timeline.h"
#include "ppu/ppu.h"

int32_t g_framedump_pixels;
uint32_t g_framedump_start = 0, g_framedump_end = 0xFFFFFFFFu;
char g_framedump_dir[512];

static uint32_t s_crc32_table[256];
static bool s_crc32_init;

static bool InWindow(uint32_t frame) { return frame >= g_framedump_start && frame <= g_framedump_end; }

static bool EnvIsOne(const char *name) {
  const char *v = getenv(name);
  return v && !strcmp(v, "1");
}

// Base-detected unsigned number; parsing stops at the first character that does not fit, and a
// value beyond 32 bits becomes 0xFFFFFFFF.
static bool EnvWindowBound(const char *name, uint32_t *out) {
  const char *v = getenv(name);
  if (!v || !*v) return false;
  errno = 0;
  unsigned long long n = strtoull(v, nullptr, 0);
  *out = (errno == ERANGE || n > 0xFFFFFFFFull) ? 0xFFFFFFFFu : (uint32_t)n;
  return true;
}

uint32_t framedump_crc32(const uint8_t *data, uint32_t length) {
  if (!s_crc32_init) {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      s_crc32_table[i] = c;
    }
    s_crc32_init = true;
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < length; i++) crc = s_crc32_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void FrameDump_Init(const char *directory) {
  g_framedump_pixels = EnvIsOne("KESTRIX_FRAMEDUMP_PIXELS") ? 1 : 0;
  snprintf(g_framedump_dir, sizeof g_framedump_dir, "%s", directory ? directory : "");
  g_framedump_start = 0;
  g_framedump_end = 0xFFFFFFFFu;
  EnvWindowBound("KESTRIX_FRAMEDUMP_START", &g_framedump_start);
  EnvWindowBound("KESTRIX_FRAMEDUMP_END", &g_framedump_end);
  mkdir(g_framedump_dir, 0777);
  g_framedump_callback = framedump_callback;
  fprintf(stderr, "framedump: writing to '%s' frames %u..%u\n", g_framedump_dir, g_framedump_start, g_framedump_end);
}

void framedump_callback(uint32_t frame, const uint8_t *wram) {
  if (!wram || !InWindow(frame) || RtlSpeculativeFrame()) return;
  char path[600];
  uint32_t crc = framedump_crc32(wram, 0x20000);
  snprintf(path, sizeof path, "%s/frame_%06u.json", g_framedump_dir, frame);
  if (FILE *f = fopen(path, "w")) {
    fprintf(f, "{\n  \"frame\": %u,\n  \"wram_size\": %u,\n  \"crc32_wram\": \"0x%08X\"\n}\n", frame, 0x20000u, crc);
    fclose(f);
  }
  snprintf(path, sizeof path, "%s/frame_%06u_wram.bin", g_framedump_dir, frame);
  if (FILE *f = fopen(path, "wb")) {
    fwrite(wram, 1, 0x20000, f);
    fclose(f);
  }
}

static void PutLe(uint8_t *p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = (uint8_t)(v >> (8 * i));
}

void FrameDump_Present(uint32_t frame, const void *pixels, int pitch, int width, int height) {
  if (!g_framedump_pixels || width < 1 || width > 16384 || height < 1 || height > 16384 || !pixels ||
      (int64_t)pitch < (int64_t)width * 4 || !InWindow(frame) || RtlSpeculativeFrame())
    return;
  char path[600];
  snprintf(path, sizeof path, "%s/frame_%06u.bmp", g_framedump_dir, frame);
  FILE *f = fopen(path, "wb");
  if (!f) return;
  uint32_t image = (uint32_t)width * (uint32_t)height * 4;
  uint8_t h[54] = {'B', 'M'};
  PutLe(h + 2, 54 + image, 4);
  PutLe(h + 10, 54, 4);
  PutLe(h + 14, 40, 4);
  PutLe(h + 18, (uint32_t)width, 4);
  PutLe(h + 22, (uint32_t)-height, 4);  // negative: rows stored top-down
  PutLe(h + 26, 1, 2);
  PutLe(h + 28, 32, 2);
  PutLe(h + 34, image, 4);
  fwrite(h, 1, sizeof h, f);
  // 0x00RRGGBB words are blue, green, red, top byte in memory on this little-endian host.
  const uint8_t *row = (const uint8_t *)pixels;
  for (int y = 0; y < height; y++, row += pitch) fwrite(row, 4, (size_t)width, f);
  fclose(f);
}

static bool WriteWords(const char *path, const uint16_t *words, size_t count) {
  FILE *f = fopen(path, "wb");
  if (!f) return false;
  for (size_t i = 0; i < count; i++) {
    uint8_t b[2] = {(uint8_t)words[i], (uint8_t)(words[i] >> 8)};
    fwrite(b, 1, 2, f);
  }
  fclose(f);
  return true;
}

void FrameDump_Ppu(uint32_t frame, const Ppu *ppu) {
  if (!g_framedump_pixels || !ppu || !InWindow(frame) || RtlSpeculativeFrame() || !EnvIsOne("KESTRIX_FRAMEDUMP_VIDEO"))
    return;
  char path[600];
  snprintf(path, sizeof path, "%s/frame_%06u_vram.bin", g_framedump_dir, frame);
  WriteWords(path, ppu->vram, 0x8000);
  snprintf(path, sizeof path, "%s/frame_%06u_cgram.bin", g_framedump_dir, frame);
  WriteWords(path, ppu->cgram, 256);
  snprintf(path, sizeof path, "%s/frame_%06u_ppu.json", g_framedump_dir, frame);
  FILE *f = fopen(path, "w");
  if (!f) return;
  const PpuRegs &r = ppu->regs;
  // The tile bases of BG1 to BG4 as one 16-bit word ($210C high, $210B low), the window select
  // bytes as one 32-bit word (W12SEL, W34SEL, WOBJSEL from the low byte up), as in the state dump.
  unsigned tileAdr = (unsigned)r.bg12nba | (unsigned)r.bg34nba << 8;
  unsigned windowsel = (unsigned)r.w12sel | (unsigned)r.w34sel << 8 | (unsigned)r.wobjsel << 16;
  fprintf(f,
          "{\"frame\":%u,\"bgmode\":%u,\"bg_tile_address\":%u,\"bg_maps\":[%u,%u,%u,%u],\"hscroll\":[%u,%u,%u,%u],"
          "\"vscroll\":[%u,%u,%u,%u],\"screen_enabled\":[%u,%u],\"screen_windowed\":[%u,%u],\"cgadsub\":%u,"
          "\"cgwsel\":%u,\"fixed_color\":%u,\"windowsel\":%u,\"window_positions\":[%u,%u,%u,%u]}\n",
          frame, r.bgmode, tileAdr, r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bgsc[3], r.hScroll[0], r.hScroll[1], r.hScroll[2],
          r.hScroll[3], r.vScroll[0], r.vScroll[1], r.vScroll[2], r.vScroll[3], r.tm, r.ts, r.tmw, r.tsw, r.cgadsub,
          r.cgwsel, r.fixedColour, windowsel, r.wh[0], r.wh[1], r.wh[2], r.wh[3]);
  fclose(f);
}
