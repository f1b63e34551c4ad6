// host/launcher_cache.cpp: reading and writing "rom.cfg".
#include "host/launcher_cache.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "host/host_paths.h"
#include "platform/fs.h"

static std::string s_override;

void kestrix_rom_cache_override_path(const char *path) { s_override = path ? path : ""; }

void kestrix_rom_cache_path(char *buffer, size_t capacity) {
  if (!s_override.empty()) {
    snprintf(buffer, capacity, "%s", s_override.c_str());
    return;
  }
  char path[512];
  if (kestrix_exe_dir_path("rom.cfg", path, sizeof(path))) snprintf(buffer, capacity, "%s", path);
  else snprintf(buffer, capacity, "rom.cfg");
}

bool kestrix_rom_cache_read(char *buffer, size_t capacity) {
  if (!buffer || !capacity) return false;
  buffer[0] = 0;
  char path[1024];
  kestrix_rom_cache_path(path, sizeof(path));
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  bool got = fgets(buffer, int(capacity > 0x7FFFFFFF ? 0x7FFFFFFF : capacity), f) != nullptr;
  fclose(f);
  if (!got) {
    buffer[0] = 0;
    return false;
  }
  size_t n = strlen(buffer);
  while (n && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n')) buffer[--n] = 0;
  return n != 0;
}

bool kestrix_rom_cache_write(const char *romPath) {
  if (!romPath || !*romPath) return false;
  char path[1024];
  kestrix_rom_cache_path(path, sizeof(path));
  std::string text = std::string(romPath) + "\n";
  return platform_write_file_atomic(path, text.data(), text.size(), nullptr);
}
