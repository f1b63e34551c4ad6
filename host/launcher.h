// host/launcher.h: choosing the ROM file to run: the command line, the remembered "rom.cfg", the
// file picker, and the identity checks with their message boxes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/rom_identity.h"

// What the launcher checks a ROM against.
struct LauncherIdentity {
  const char *expected_sha256;  // 64 hex digits, or null/empty when any file is accepted
  const SnesRomRevision *catalog;
  int catalog_count;
  const char *product_name;
  const char *advice;
};

// The advice sentence for LauncherIdentity: the title's own when it has a non-empty one, else the
// built-in sentence about headered and headerless copies.
const char *kestrix_launcher_advice(const char *title_advice);

// A whole ROM file in memory; data points past a 512-byte copier header when there is one.
struct RomImage {
  uint8_t *file;
  const uint8_t *data;
  size_t size;
};

bool rom_image_load(const char *path, RomImage *image);
void rom_image_free(RomImage *image);

// The resolver this title uses: true with the chosen path in buffer.
bool kestrix_launcher_resolve_rom_identity(int argc, char **argv, char *buffer, size_t capacity,
                                           const LauncherIdentity *identity);
// --launcher: the file picker straight away, whatever the command line or "rom.cfg" name; each
// chosen file is checked like the resolver's, and the first accepted one is remembered and returned.
bool kestrix_launcher_pick_rom_identity(char *buffer, size_t capacity, const LauncherIdentity *identity);
// --no-launcher: the resolvers never open the file picker (a missing or refused ROM ends the run).
void kestrix_launcher_refuse_picker(bool refuse);

// The other resolvers: by CRC-32 (0 accepts everything), by one SHA-256 (null accepts everything),
// by a list of SHA-256 digests.
bool kestrix_launcher_resolve_rom(int argc, char **argv, char *buffer, size_t capacity, uint32_t expected_crc32);
bool kestrix_launcher_resolve_rom_sha256(int argc, char **argv, char *buffer, size_t capacity,
                                         const uint8_t *expected_sha256);
bool kestrix_launcher_resolve_rom_sha256_multi(int argc, char **argv, char *buffer, size_t capacity,
                                               const uint8_t (*digests)[32], int count);

// The open-file dialog; true when a file was chosen.
bool kestrix_pick_rom_file(char *buffer, size_t capacity);
bool kestrix_rom_is_readable(const char *path);
bool kestrix_rom_verify_crc32(const char *path, uint32_t expected_crc32);
bool kestrix_rom_verify_sha256(const char *path, const uint8_t *expected_sha256);
int kestrix_rom_match_sha256(const char *path, const uint8_t (*digests)[32], int count);

// Runs the identity check on path and reports the verdict; true when the path is to be used.
bool validate_identity(const char *path, bool continue_anyway, const LauncherIdentity *identity);

// Replaces the picker and the message box (null restores the system's); for tests and front ends
// that bring their own.
typedef bool (*LauncherPickFn)(char *buffer, size_t capacity);
typedef void (*LauncherBoxFn)(const char *caption, const char *text);
void kestrix_launcher_set_ui(LauncherPickFn pick, LauncherBoxFn box);

// Message boxes do not wrap their text: a verdict of one long line would run off the screen. The
// box text is wrapped at blanks to this many characters per line.
constexpr int kLauncherBoxColumns = 72;
// Copies text into out with each line broken at blanks so that none is longer than columns
// characters, unless a single word is; existing line breaks stay. Cut to capacity.
void kestrix_wrap_text(const char *text, int columns, char *out, size_t capacity);
