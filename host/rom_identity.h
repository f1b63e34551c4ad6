// host/rom_identity.h: the identity check that turns a candidate cartridge file into a verdict for
// the user (expected dump, known other revision, unrecognised dump, archive, unreadable).
#pragma once
#include <cstddef>
#include <cstdint>

// One row of a title's catalog of known dumps. Every field may be null or empty; hex digits compare
// ignoring case. A row with no digest matches nothing.
struct SnesRomRevision {
  const char *label;   // shown to the user, e.g. the dump's full name with region
  const char *sha256;  // 64 hex digits
  const char *sha1;    // 40 hex digits
  const char *crc32;   // 8 hex digits
  const char *advice;  // a sentence appended when this revision is found
};

enum SnesRomStatus : int32_t {
  kSnesRomExpected = 0,    // the expected dump, or no dump is expected
  kSnesRomOtherRevision = 1,
  kSnesRomUnrecognised = 2,
  kSnesRomArchive = 3,
  kSnesRomUnreadable = 4,  // empty or unreadable
};

// The result of a check; each check clears the whole record first.
struct SnesRomIdentity {
  int32_t status;
  const char *archive_kind;  // "ZIP", "7-Zip", "RAR", "gzip" or null
  int32_t matched_revision;  // catalog index, -1 when no row matched
  char sha256[65];           // lower-case hex
  char sha1[41];             // lower-case hex
  char crc32[9];             // "%08X"
};

// No cartridge image comes near this; larger files are refused as unreadable rather than read into
// memory whole.
constexpr uint64_t kSnesRomMaxFileSize = 64ull << 20;

bool snes_rom_revision_matches(const SnesRomRevision *row, const char *sha256, const char *sha1,
                               const char *crc32);
int snes_rom_revision_find_sha256(const SnesRomRevision *rows, int count, const char *sha256);

// The long description of the image's internal header (a 512-byte copier header, recognised by the
// size modulo 1024, is skipped); false and an empty text when no header candidate is plausible.
bool snes_rom_describe_header(const uint8_t *image, size_t size, char *text, size_t capacity);

// True for a digest of zeros only: the placeholder of a build that was given no cartridge digest.
bool snes_rom_digest_is_placeholder(const char *sha256);

// Reads a cartridge file whole: true with a malloc'd buffer (null for an empty file) and its size.
// Anything but a regular file of at most kSnesRomMaxFileSize bytes is refused before it is read (a
// named pipe is never waited on), with a sentence for the user in why saying what the path is.
bool snes_rom_read_file(const char *path, uint8_t **data, uint64_t *size, char *why, size_t capacity);

// The identity and text outputs may be null; a null text or zero capacity skips every text.
int snes_rom_identity_check_image(const uint8_t *image, size_t size, const SnesRomRevision *catalog,
                                  int count, const char *expected_sha256, const char *product_name,
                                  const char *advice, SnesRomIdentity *identity, char *text,
                                  size_t capacity);
int snes_rom_identity_check_file(const char *path, const SnesRomRevision *catalog, int count,
                                 const char *expected_sha256, const char *product_name,
                                 const char *advice, SnesRomIdentity *identity, char *text,
                                 size_t capacity);

// Appends formatted text to the NUL-terminated buffer when at least one character besides the NUL
// still fits, cutting at the capacity.
void appendf(char *buffer, size_t capacity, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
