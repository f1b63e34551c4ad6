// host/launcher_cache.h: "rom.cfg", the remembered path of the last accepted ROM.
#pragma once
#include <cstddef>

// The first line of "rom.cfg" without its line end; false (and an empty buffer) when the file is
// missing or the line is empty.
bool kestrix_rom_cache_read(char *buffer, size_t capacity);
// Replaces "rom.cfg" with path and a newline; nothing is written for a null or empty path. True
// when the file was stored.
bool kestrix_rom_cache_write(const char *path);
// The file's path: in the executable's directory, else in the working directory.
void kestrix_rom_cache_path(char *buffer, size_t capacity);
// Points the cache at another file (null: back to the usual place). For tests.
void kestrix_rom_cache_override_path(const char *path);
