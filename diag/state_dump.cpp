// diag/state_dump.cpp: the picture (".fb.bgrx", ".fb.bmp") and work RAM (".wram.bin") of a state
// dump. The video, colour, sprite, battery-RAM, register and audio-port files are not written yet,
// so every dump reports itself as partial (-1) even when the files it does write are complete.
#include "diag/state_dump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "machine/common_rtl.h"

// False when the path does not fit: a path cut short would lose its extension and could name
// another file altogether.
static bool DumpPath(char *out, size_t capacity, const char *directory, const char *name, const char *ext) {
  bool hasDir = directory && *directory;
  int n = snprintf(out, capacity, "%s%s%s%s", hasDir ? directory : "", hasDir ? "/" : "", name, ext);
  return n >= 0 && (size_t)n < capacity;
}

static FILE *OpenDumpFile(const char *directory, const char *name, const char *ext) {
  char path[1024];
  if (!DumpPath(path, sizeof(path), directory, name, ext)) {
    fprintf(stderr, "state_dump: path for '%s%s' is longer than %zu characters\n", name, ext, sizeof(path) - 1);
    return nullptr;
  }
  FILE *f = fopen(path, "wb");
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

int snes_state_dump(const char *directory, const char *name, const uint32_t *pixels, int32_t pitch,
                    int32_t column, int32_t height, uint32_t /*frame*/) {
  // The base name is a file name: one that climbs out of the dump directory or names another is
  // refused, whoever passes it.
  if (!name || !*name || strstr(name, "..") || strchr(name, '/')) {
    fprintf(stderr, "state_dump: refusing the base name '%s'\n", name ? name : "(null)");
    return -1;
  }
  bool ok = true;
  if (pixels && height > 0 && column >= 0 && pitch >= (column + 256) * 4)
    ok = DumpPicture(directory, name, pixels, pitch, column, height) && ok;
  else if (pixels && height > 0)
    ok = false;  // the picture does not lie where the caller says

  if (FILE *f = OpenDumpFile(directory, name, ".wram.bin")) {
    bool written = fwrite(g_ram, 1, sizeof(g_ram), f) == sizeof(g_ram);
    if (fclose(f) != 0 || !written) ok = false;
  } else {
    ok = false;
  }
  (void)ok;
  // The remaining files of a full dump are not written here, so the dump is never complete.
  return -1;
}
