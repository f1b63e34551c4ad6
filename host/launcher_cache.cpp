// host/launcher_cache.cpp: reading and writing "rom.cfg".
#include "host/launcher_cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_paths.h"
#include "host/util.h"
#include "platform/fs.h"

// Empty means the usual place; kestrix_rom_cache_override_path sets or clears it.
static std::string s_override;

void kestrix_rom_cache_override_path(const char *path) { s_override = path ? path : ""; }

void kestrix_rom_cache_path(char *buffer, size_t capacity) {
  if (!s_override.empty()) {
    snprintf(buffer, capacity, "%s", s_override.c_str());
    return;
  }
  char path[512];
  // The executable's directory wins; when it cannot be determined the name stays relative and
  // resolves against the working directory.
  if (kestrix_exe_dir_path("rom.cfg", path, sizeof(path))) snprintf(buffer, capacity, "%s", path);
  else snprintf(buffer, capacity, "rom.cfg");
}

bool kestrix_rom_cache_read(char *buffer, size_t capacity) {
  if (!buffer || !capacity) return false;
  buffer[0] = 0;
  char path[1024];
  kestrix_rom_cache_path(path, sizeof(path));
  char *text = ReadConfigFileText(path, nullptr);
  if (!text) return false;
  // Only the first line counts; it is cut to capacity - 1 bytes, and trailing carriage returns are
  // stripped after the copy, so a file holding "path\r\n" still reads back as "path".
  size_t line = strcspn(text, "\n");
  size_t n = line + 1 < capacity ? line : capacity - 1;
  memcpy(buffer, text, n);
  buffer[n] = 0;
  free(text);
  while (n && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n')) buffer[--n] = 0;
  return n != 0;
}

bool kestrix_rom_cache_write(const char *romPath) {
  if (!romPath || !*romPath) return false;
  char path[1024];
  kestrix_rom_cache_path(path, sizeof(path));
  std::string text = std::string(romPath) + "\n";
  // The newline added here is removed again by kestrix_rom_cache_read, which stops at the first
  // line end.
  return platform_write_file_atomic(path, text.data(), text.size(), nullptr);
}
