// host/launcher.cpp: ROM resolution and verification.
#include "host/launcher.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/crc32.h"
#include "host/host_paths.h"
#include "host/launcher_cache.h"
#include "host/sha256.h"
#include "platform/dialog.h"

// Picker that replaces the system file dialog when set; kestrix_pick_rom_file hands it the buffer
// directly and never touches s_picker_failed on that path.
static LauncherPickFn s_pick;
// Message-box replacement; WarningBox uses it instead of platform_message_box whenever it is set.
static LauncherBoxFn s_box;
// Set by kestrix_launcher_refuse_picker. While true, Pick returns false before any dialog, so
// every resolver ends in NoRom when neither the command line nor "rom.cfg" yields a path it
// accepts.
static bool s_picker_refused;
// Set only by the system dialog in kestrix_pick_rom_file and cleared by NoRom, so the message
// about a missing picker is printed once per failed resolution.
static bool s_picker_failed;  // the last picker could not be shown at all (as against cancelled)

void kestrix_launcher_refuse_picker(bool refuse) { s_picker_refused = refuse; }

void kestrix_launcher_set_ui(LauncherPickFn pick, LauncherBoxFn box) {
  s_pick = pick;
  s_box = box;
}

// Every verdict box in this file goes through here, so a box installed with
// kestrix_launcher_set_ui replaces all of them at once.
static void WarningBox(const char *caption, const char *text) {
  if (s_box) s_box(caption, text);
  else platform_message_box(kBoxWarning, caption, text);
}

// Returns the title's own pointer, so that string must stay valid as long as the LauncherIdentity
// built from it is used.
const char *kestrix_launcher_advice(const char *title_advice) {
  if (title_advice && *title_advice) return title_advice;
  return "Headered (.smc) and headerless (.sfc) copies of the right dump both work; renaming a file does not "
         "change which dump it is.";
}

bool kestrix_pick_rom_file(char *buffer, size_t capacity) {
  // The buffer is emptied first, so a cancelled or failed dialog never leaves an older path
  // behind.
  if (!buffer || !capacity) return false;
  buffer[0] = 0;
  if (s_pick) return s_pick(buffer, capacity);
  // The dialog starts where the user last was and leaves the working directory alone.
  PlatformPickResult r =
      platform_open_file_dialog("Select SNES ROM", "SNES ROMs (*.sfc;*.smc)", "sfc;smc", nullptr, buffer, capacity);
  // Assigned on every dialog call, so a cancel after an earlier failure clears it and NoRom then
  // reports a plain cancellation.
  s_picker_failed = r == kPickFailed;
  if (r == kPickFailed) fprintf(stderr, "[Launcher] The file picker could not be shown.\n");
  // A dialog that reports a choice but leaves the buffer empty still counts as no file.
  return r == kPickChosen && buffer[0];
}

bool kestrix_rom_is_readable(const char *path) {
  if (!path || !*path) return false;
  // Only a regular file counts, and it is opened without blocking: a named pipe would hold the
  // open until some writer appeared.
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The open only proves the file can be opened for reading right now; nothing is read, and the
  // descriptor is closed at once.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// ---- images and digests ----

bool rom_image_load(const char *path, RomImage *image) {
  *image = RomImage{};
  uint8_t *file = nullptr;
  uint64_t size = 0;
  char why[160];
  // Reads the whole file into one allocation that image->file will own; on failure nothing is left
  // allocated and the reason sits in why.
  if (!snes_rom_read_file(path, &file, &size, why, sizeof(why))) {
    fprintf(stderr, "[Launcher] Cannot open '%s'\n", path ? path : "");
    // A file that is there but is no ROM file at all is named for what it is.
    if (path && access(path, F_OK) == 0) fprintf(stderr, "[Launcher] %s\n", why);
    return false;
  }
  // An empty regular file is read successfully with no buffer at all, so it is refused here rather
  // than handed on as a zero-length image.
  if (size == 0) {
    free(file);
    return false;
  }
  // Example: a file of 1,049,088 bytes is 512 over a multiple of 1024, so the first 512 bytes are
  // skipped and size becomes 1,048,576; a file of exactly 1,048,576 bytes is taken whole.
  size_t header = (size % 1024) == 512 ? 512 : 0;  // a copier's header in front of the ROM
  // file keeps the allocation's start so rom_image_free can release it, while data and size
  // describe only the ROM that the digests are taken over.
  image->file = file;
  image->data = file + header;
  image->size = size_t(size) - header;
  return true;
}

void rom_image_free(RomImage *image) {
  free(image->file);
  *image = RomImage{};
}

bool kestrix_rom_verify_crc32(const char *path, uint32_t expected) {
  // A zero expectation accepts the path without reading it, so even a nonexistent file passes.
  if (expected == 0) return true;
  RomImage img;
  if (!rom_image_load(path, &img)) return false;
  uint32_t got = crc32_compute(img.data, img.size);
  rom_image_free(&img);
  // A mismatch is both logged and shown in the warning box; an unreadable file returns false with
  // only rom_image_load's own log lines.
  if (got == expected) return true;
  char text[512];
  snprintf(text, sizeof(text),
           "ROM CRC32 mismatch.\n\nExpected: %08X\nGot:      %08X\n\nPlease select the correct ROM file.", expected, got);
  fprintf(stderr, "[Launcher] %s\n", text);
  WarningBox("Wrong ROM", text);
  return false;
}

// Hashes the data after any copier header, so a headered .smc and a headerless .sfc of the same
// dump give the same digest.
static bool FileSha256(const char *path, uint8_t out[32]) {
  RomImage img;
  if (!rom_image_load(path, &img)) return false;
  sha256_compute(img.data, img.size, out);
  rom_image_free(&img);
  return true;
}

bool kestrix_rom_verify_sha256(const char *path, const uint8_t *expected) {
  // A null expectation accepts the path without reading the file.
  if (!expected) return true;
  uint8_t got[32];
  if (!FileSha256(path, got)) return false;
  if (memcmp(got, expected, 32) == 0) return true;
  char want[65], have[65], text[512];
  sha256_hex(expected, want);
  sha256_hex(got, have);
  snprintf(text, sizeof(text),
           "ROM SHA-256 mismatch.\n\nExpected:\n%s\n\nGot:\n%s\n\nPlease select the correct ROM file.", want, have);
  fprintf(stderr, "[Launcher] %s\n", text);
  WarningBox("Wrong ROM", text);
  return false;
}

// Returns the index of the first listed digest equal to the file's, or -1 both when the file
// cannot be loaded and when nothing matches; a count of zero or less always ends in -1 with the
// no-match line logged.
int kestrix_rom_match_sha256(const char *path, const uint8_t (*digests)[32], int count) {
  uint8_t got[32];
  if (!FileSha256(path, got)) return -1;
  for (int i = 0; i < count; i++)
    if (memcmp(got, digests[i], 32) == 0) return i;
  char hex[65];
  sha256_hex(got, hex);
  fprintf(stderr, "[Launcher] ROM SHA-256 %s matches no known hash.\n", hex);
  return -1;
}

// ---- verdicts ----

void kestrix_wrap_text(const char *text, int columns, char *out, size_t capacity) {
  if (!out || !capacity) return;
  out[0] = 0;
  if (!text) return;
  // Widths below one are raised to one, which puts every word on its own line.
  if (columns < 1) columns = 1;
  size_t o = 0;
  int column = 0;  // characters on the output line so far
  const char *p = text;
  // o + 1 < capacity keeps one byte for the terminator, so text that does not fit is cut off,
  // possibly in the middle of a word.
  while (*p && o + 1 < capacity) {
    if (*p == '\n') {
      out[o++] = *p++;
      column = 0;
      continue;
    }
    if (*p == ' ') {
      // A blank where the next word would not fit ends the line instead.
      const char *word = p;
      while (*word == ' ') word++;
      size_t len = strcspn(word, " \n");
      // Example at 10 columns: after "hello" column is 5, and the blank plus "world" would reach
      // 11, so the blank becomes a line break and the whole run of blanks is skipped. A break
      // replaces at least one blank, so wrapping never makes the text longer. At column 0 blanks
      // are copied as they are.
      if (column > 0 && column + (int)(word - p) + (int)len > columns) {
        out[o++] = '\n';
        column = 0;
        p = word;
        continue;
      }
      out[o++] = *p++;
      column++;
      continue;
    }
    // A word longer than a line (a digest, a long path) stands whole on its own line.
    out[o++] = *p++;
    column++;
  }
  out[o] = 0;
}

// Reports the verdict on path; returns whether it is to be used, and the check's status.
static bool ValidateIdentity(const char *path, bool continueAnyway, const LauncherIdentity *id, int *statusOut) {
  // text holds the verdict; box adds the closing request to it, and wrapping only trades blanks
  // for line breaks, so each later buffer is large enough for the one before it.
  char text[1536];
  text[0] = 0;
  const char *product = (id->product_name && *id->product_name) ? id->product_name : "This game";
  // With an empty expected digest the check returns kSnesRomExpected without reading the file, so
  // every path is then taken.
  int status = snes_rom_identity_check_file(path, id->catalog, id->catalog_count, id->expected_sha256, product,
                                            id->advice, nullptr, text, sizeof(text));
  if (statusOut) *statusOut = status;
  if (status == kSnesRomExpected) return true;
  // kSnesRomUnreadable, and any status not listed here, get the caption "ROM unreadable".
  const char *caption = status == kSnesRomOtherRevision ? "Wrong ROM"
                        : status == kSnesRomUnrecognised ? "ROM not recognized"
                        : status == kSnesRomArchive      ? "Archive, not a ROM"
                                                         : "ROM unreadable";
  fprintf(stderr, "[Launcher] %s: '%s'\n[Launcher] %s\n", caption, path, text);
  // With continueAnyway the verdict is only logged and the path is used whatever it is, even an
  // unreadable one; the status still tells the caller whether to remember it.
  if (continueAnyway) {
    fprintf(stderr, "[Launcher] Warning: continuing anyway with an unverified ROM\n");
    return true;
  }
  // A file that has gone away needs no box: the picker that follows says enough.
  if (status == kSnesRomUnreadable && !kestrix_rom_is_readable(path)) return false;
  char box[1700], wrapped[1800];
  snprintf(box, sizeof(box), "%s\n\nPlease select the correct ROM file.", text);
  kestrix_wrap_text(box, kLauncherBoxColumns, wrapped, sizeof(wrapped));
  WarningBox(caption, wrapped);
  return false;
}

bool validate_identity(const char *path, bool continue_anyway, const LauncherIdentity *identity) {
  return ValidateIdentity(path, continue_anyway, identity, nullptr);
}

// ---- resolvers ----

// The first argument after the program name that is not empty and not an option.
static const char *ArgumentRom(int argc, char **argv) {
  // Every argument that begins with '-' is passed over, so a ROM path starting with '-' is never
  // taken from the command line.
  for (int i = 1; i < argc; i++)
    if (argv[i] && argv[i][0] && argv[i][0] != '-') return argv[i];
  return nullptr;
}

static void TakePath(const char *path, char *buffer, size_t capacity) {
  // When the path cannot be made absolute it is kept as given, and a relative name then depends on
  // the working directory.
  if (!kestrix_abspath(path, buffer, capacity)) snprintf(buffer, capacity, "%s", path);
}

// Always returns true, so each resolver can return its result directly.
static bool Accept(char *buffer, bool remember) {
  // Only a ROM that passed its check is remembered: a refused one would otherwise come back at
  // every start and keep the picker from ever being offered.
  if (remember) kestrix_rom_cache_write(buffer);
  printf("[Launcher] ROM: %s\n", buffer);
  return true;
}

static bool NoRom(char *buffer) {
  // The picker-failure advice appears only when the picker was not refused on purpose; a cancel or
  // --no-launcher gets the plain line.
  if (s_picker_failed && !s_picker_refused)
    fprintf(stderr, "[Launcher] No ROM given, and no file picker could be shown (it needs zenity or a desktop "
                    "portal) - exiting. Name the ROM on the command line: ./run.sh ROM\n");
  else
    fprintf(stderr, "[Launcher] No ROM selected - exiting.\n");
  // Cleared so a later resolution starts without the old failure; the buffer is emptied so callers
  // never see a rejected path.
  s_picker_failed = false;
  buffer[0] = 0;
  return false;
}

// Asks the picker for a file and makes its path absolute; false when the user cancelled.
static bool Pick(char *buffer, size_t capacity) {
  if (s_picker_refused) {
    fprintf(stderr, "[Launcher] --no-launcher: the file picker stays closed; name the ROM on the command line.\n");
    return false;
  }
  // The pick lands in its own buffer first, because the absolute form written into buffer can
  // differ from it.
  char picked[1024];
  if (!kestrix_pick_rom_file(picked, sizeof(picked))) return false;
  TakePath(picked, buffer, capacity);
  return true;
}

bool kestrix_launcher_resolve_rom_identity(int argc, char **argv, char *buffer, size_t capacity,
                                           const LauncherIdentity *identity) {
  if (!buffer || !capacity) return false;
  buffer[0] = 0;
  // Order: a command-line path, then "rom.cfg", then the picker until a file passes or the user
  // gives up. A command-line path is used even when its check fails, and it is remembered only
  // when the status is kSnesRomExpected, so a refused file never replaces the cached one.
  if (const char *arg = ArgumentRom(argc, argv)) {
    TakePath(arg, buffer, capacity);
    int status;
    ValidateIdentity(buffer, true, identity, &status);
    return Accept(buffer, status == kSnesRomExpected);
  }
  // A cached path that no longer passes, including one whose file is gone, is dropped and the
  // picker offered; "rom.cfg" itself is only replaced once another file is accepted.
  if (kestrix_rom_cache_read(buffer, capacity)) {
    if (ValidateIdentity(buffer, false, identity, nullptr)) return Accept(buffer, true);
    buffer[0] = 0;
  }
  // Each refused pick shows its warning box and the picker opens again; a cancel ends the loop.
  while (Pick(buffer, capacity)) {
    if (ValidateIdentity(buffer, false, identity, nullptr)) return Accept(buffer, true);
  }
  return NoRom(buffer);
}

bool kestrix_launcher_pick_rom_identity(char *buffer, size_t capacity, const LauncherIdentity *identity) {
  if (!buffer || !capacity) return false;
  buffer[0] = 0;
  // Neither the command line nor "rom.cfg" is consulted; the loop is the same one the resolver
  // ends with.
  while (Pick(buffer, capacity)) {
    if (ValidateIdentity(buffer, false, identity, nullptr)) return Accept(buffer, true);
  }
  return NoRom(buffer);
}

bool kestrix_launcher_resolve_rom(int argc, char **argv, char *buffer, size_t capacity, uint32_t expected_crc32) {
  if (!buffer || !capacity) return false;
  buffer[0] = 0;
  if (const char *arg = ArgumentRom(argc, argv)) {
    TakePath(arg, buffer, capacity);
    bool ok = kestrix_rom_verify_crc32(buffer, expected_crc32);
    // Unlike a cached or picked path, a mismatching command-line file is still used;
    // kestrix_rom_verify_crc32 has already shown its box, and the file is not remembered.
    if (!ok) fprintf(stderr, "[Launcher] Warning: CRC mismatch for '%s' - continuing anyway\n", buffer);
    return Accept(buffer, ok);
  }
  if (kestrix_rom_cache_read(buffer, capacity)) {
    if (kestrix_rom_verify_crc32(buffer, expected_crc32)) return Accept(buffer, true);
    buffer[0] = 0;
  }
  while (Pick(buffer, capacity)) {
    if (kestrix_rom_verify_crc32(buffer, expected_crc32)) return Accept(buffer, true);
  }
  return NoRom(buffer);
}

bool kestrix_launcher_resolve_rom_sha256(int argc, char **argv, char *buffer, size_t capacity,
                                         const uint8_t *expected_sha256) {
  if (!buffer || !capacity) return false;
  buffer[0] = 0;
  // A null digest leaves hex empty, which makes the identity check accept any path without reading
  // it.
  char hex[65] = "";
  if (expected_sha256) sha256_hex(expected_sha256, hex);
  // No catalog, product name or advice, so every refusal gets the short unnamed wording.
  LauncherIdentity id = {hex, nullptr, 0, nullptr, nullptr};
  if (const char *arg = ArgumentRom(argc, argv)) {
    TakePath(arg, buffer, capacity);
    int status;
    ValidateIdentity(buffer, true, &id, &status);
    return Accept(buffer, status == kSnesRomExpected);
  }
  // Unlike kestrix_launcher_resolve_rom_identity, the cached path stays in buffer and goes through
  // the same loop as picks, so a refused cache entry leads straight to the picker.
  bool have = kestrix_rom_cache_read(buffer, capacity);
  if (!have && !Pick(buffer, capacity)) return NoRom(buffer);
  while (!ValidateIdentity(buffer, false, &id, nullptr)) {
    if (!Pick(buffer, capacity)) return NoRom(buffer);
  }
  return Accept(buffer, true);
}

bool kestrix_launcher_resolve_rom_sha256_multi(int argc, char **argv, char *buffer, size_t capacity,
                                               const uint8_t (*digests)[32], int count) {
  if (!buffer || !capacity) return false;
  buffer[0] = 0;
  if (const char *arg = ArgumentRom(argc, argv)) {
    TakePath(arg, buffer, capacity);
    // A count of zero or less means there is no list to match, so any file counts as known.
    bool known = count <= 0 || kestrix_rom_match_sha256(buffer, digests, count) >= 0;
    return Accept(buffer, known);
  }
  bool have = kestrix_rom_cache_read(buffer, capacity);
  if (!have && !Pick(buffer, capacity)) return NoRom(buffer);
  // Only readability decides here; a file that matches no digest is still loaded below, just not
  // remembered.
  while (!kestrix_rom_is_readable(buffer)) {
    fprintf(stderr, "[Launcher] '%s' is not readable - pick again.\n", buffer);
    if (!Pick(buffer, capacity)) return NoRom(buffer);
  }
  bool known = true;
  if (count > 0 && kestrix_rom_match_sha256(buffer, digests, count) < 0) {
    fprintf(stderr,
            "[Launcher] Warning: '%s' is not a recognized ROM for this build - loading anyway; the game may misbehave.\n",
            buffer);
    known = false;
  }
  return Accept(buffer, known);
}
