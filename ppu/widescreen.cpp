// ppu/widescreen.cpp: the present copy and the BMP dumps of presented frames.
#include "ppu/widescreen.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/snes.h"

// Dump settings, read at the first present.
static bool dump_checked;
static const char *dump_path;
static int32_t dump_frame = -1;
static bool dumped_target;
static const char *dump_dir;
static int64_t dump_dir_next = -1;  // wider than the frame numbers so the step cannot overflow
static int32_t dump_dir_end = INT32_MAX;
static int32_t dump_dir_step = 60;
static uint32_t present_count;

static void put16(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static void put32(uint8_t *p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

bool widescreen_write_bmp(const char *path, const uint32_t *src, int width, int rows) {
  FILE *f = fopen(path, "wb");
  if (!f)
    return false;
  uint32_t pixelBytes = (uint32_t)width * (uint32_t)rows * 4;
  uint8_t head[54] = {'B', 'M'};
  put32(head + 2, 54 + pixelBytes);
  put32(head + 10, 54);
  put32(head + 14, 40);
  put32(head + 18, (uint32_t)width);
  put32(head + 22, (uint32_t)-rows);  // negative height: rows run from the top down
  put16(head + 26, 1);
  put16(head + 28, 32);
  put32(head + 34, pixelBytes);
  bool ok = fwrite(head, 1, sizeof(head), f) == sizeof(head);
  // Pixels as stored: 0x00RRGGBB in little-endian memory is the B, G, R, 0 order BMP wants.
  if (ok && pixelBytes)
    ok = fwrite(src, 1, pixelBytes, f) == pixelBytes;
  if (fclose(f) != 0)
    ok = false;
  return ok;
}

static int32_t env_int(const char *name, int32_t fallback) {
  const char *v = getenv(name);
  return v && *v ? (int32_t)strtol(v, nullptr, 10) : fallback;
}

static void read_dump_settings(void) {
  dump_checked = true;
  dump_path = getenv("KESTRIX_FRAME_BMP");
  dump_frame = env_int("KESTRIX_FRAME_BMP_FRAME", -1);
  dump_dir = getenv("KESTRIX_FRAME_BMP_DIR");
  if (dump_dir && *dump_dir) {
    dump_dir_next = env_int("KESTRIX_FRAME_BMP_START", 0);
    dump_dir_end = env_int("KESTRIX_FRAME_BMP_END", INT32_MAX);
    dump_dir_step = env_int("KESTRIX_FRAME_BMP_STEP", 60);
    if (dump_dir_step < 1)
      dump_dir_step = 60;
  }
}

void widescreen_present_dump_forget(void) {
  dump_checked = false;
  dump_path = nullptr;
  dump_frame = -1;
  dumped_target = false;
  dump_dir = nullptr;
  dump_dir_next = -1;
  dump_dir_end = INT32_MAX;
  dump_dir_step = 60;
  present_count = 0;
}

static void present_dumps(const uint32_t *src, int width, int rows) {
  if (!dump_checked)
    read_dump_settings();
  bool haveDir = dump_dir && *dump_dir;
  if (!dump_path && !haveDir)
    return;
  if (dump_path) {
    if (dump_frame < 0) {
      if (++present_count % 60 == 0)
        widescreen_write_bmp(dump_path, src, width, rows);
    } else if (!dumped_target && snes_frame_counter >= (uint32_t)dump_frame) {
      widescreen_write_bmp(dump_path, src, width, rows);
      dumped_target = true;  // once, even when the file could not be opened
    }
  }
  int64_t frame = snes_frame_counter;
  if (haveDir && dump_dir_next >= 0 && dump_dir_next <= frame) {
    // A counter that jumped over several due numbers writes one file for each.
    while (dump_dir_next <= dump_dir_end) {
      char path[4096];
      snprintf(path, sizeof(path), "%s/frame_%06d.bmp", dump_dir, (int)dump_dir_next);
      widescreen_write_bmp(path, src, width, rows);
      dump_dir_next += dump_dir_step;
      if (dump_dir_next > frame)
        break;
    }
  }
}

void RtlWidescreenPresent(void *dst, int dstPitch, const uint32_t *src, int width, int rows) {
  if (!dst || !src || width <= 0 || rows <= 0)
    return;
  for (int y = 0; y < rows; y++)
    memcpy((uint8_t *)dst + (size_t)y * dstPitch, src + (size_t)y * width, (size_t)width * 4);
  present_dumps(src, width, rows);
}
