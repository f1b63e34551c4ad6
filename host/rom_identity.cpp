// host/rom_identity.cpp: digests, catalog lookup, archive recognition and internal-header scoring
// of a candidate cartridge file.
#include "host/rom_identity.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/crc32.h"
#include "host/sha1.h"
#include "host/sha256.h"

// File offsets (after a copier header) of the 64-byte block holding the internal header, in the
// order they are tried: LoROM, HiROM, ExHiROM, ExLoROM.
static const uint32_t kBases[] = {0x7FC0, 0xFFC0, 0x40FFC0, 0x407FC0};

// Destination codes 0 to 17.
static const char *const kRegions[] = {
    "Japan",  "North America", "Europe",    "Sweden",      "Finland",       "Denmark",
    "France", "Netherlands",   "Spain",     "Germany",     "Italy",         "China",
    "Indonesia", "South Korea", "International", "Canada", "Brazil", "Australia",
};

// The expected dump's label when the catalog has no row for the expected digest, or that row has
// no label.
static const char kOriginalRom[] = "the original ROM";

// Appends after whatever buffer already holds. A full buffer (used + 1 >= capacity) takes nothing
// more and a longer append is cut by vsnprintf, so a verdict built piece by piece ends truncated
// rather than overflowing. Example: capacity 8 holding "abcdefg" ignores every further append.
void appendf(char *buffer, size_t capacity, const char *format, ...) {
  if (!buffer || capacity == 0) return;
  size_t used = strnlen(buffer, capacity);
  if (used + 1 >= capacity) return;
  va_list ap;
  va_start(ap, format);
  vsnprintf(buffer + used, capacity - used, format, ap);
  va_end(ap);
}

static bool s_nonEmpty(const char *s) { return s && *s; }

// Folds only ASCII capitals, which is enough for hex digests; a shorter string never equals a
// longer one, because the terminator of one meets a character of the other.
static bool s_equalNoCase(const char *a, const char *b) {
  for (;; a++, b++) {
    unsigned char ca = (unsigned char)*a, cb = (unsigned char)*b;
    if (ca >= 'A' && ca <= 'Z') ca += 32;
    if (cb >= 'A' && cb <= 'Z') cb += 32;
    if (ca != cb) return false;
    if (!ca) return true;
  }
}

// Every digest the row lists must be given and equal; digests the row leaves empty are not
// checked. A row that lists none matches nothing, so an unfilled catalog entry cannot claim a
// file. Example: a row with only a CRC-32 matches any file with that CRC-32, whatever its SHA-256.
bool snes_rom_revision_matches(const SnesRomRevision *row, const char *sha256, const char *sha1,
                               const char *crc32) {
  if (!row) return false;
  const char *listed[3] = {row->sha256, row->sha1, row->crc32};
  const char *given[3] = {sha256, sha1, crc32};
  bool any = false;
  for (int i = 0; i < 3; i++) {
    if (!s_nonEmpty(listed[i])) continue;
    any = true;
    if (!s_nonEmpty(given[i]) || !s_equalNoCase(listed[i], given[i])) return false;
  }
  return any;
}

// The first row whose SHA-256 equals the given one, ignoring case; rows without a SHA-256 are
// skipped, and -1 means none matched or an argument was null.
int snes_rom_revision_find_sha256(const SnesRomRevision *rows, int count, const char *sha256) {
  if (!rows || !sha256) return -1;
  for (int i = 0; i < count; i++)
    if (s_nonEmpty(rows[i].sha256) && s_equalNoCase(rows[i].sha256, sha256)) return i;
  return -1;
}

// ---- internal header ----

static uint16_t s_le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// Scores the 64-byte block at base: 4 when the words at 28 and 30 are each other's complement, 2
// when the byte at 21 fits the layout the base implies, 2 when at least 19 of the 21 title bytes
// are printable, and 1 when the word at 60 is 0x8000 or more; 9 at most.
static int s_scoreHeader(const uint8_t *image, uint32_t base) {
  const uint8_t *h = image + base;
  int score = 0;
  if ((s_le16(h + 28) ^ s_le16(h + 30)) == 0xFFFF) score += 4;
  uint8_t map = h[21];
  if ((map & 0xE0) == 0x20) {
    // Bases whose low 16 bits are 0xFFC0 (HiROM and ExHiROM) are judged by the high layout's
    // values, the others by the low layout's.
    bool hiLayout = (base & 0xFFFF) == 0xFFC0;
    uint8_t low = map & 0x0F;
    if (hiLayout ? (map & 0x0B) == 1 : (low == 0 || low == 2 || low == 3)) score += 2;
  }
  int printable = 0;
  for (int i = 0; i < 21; i++) {
    uint8_t c = h[i];
    // Titles are ASCII or half-width katakana.
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xDF)) printable++;
  }
  if (printable >= 19) score += 2;
  if (s_le16(h + 60) >= 0x8000) score += 1;
  return score;
}

// The cartridge checksum is the 16-bit sum of the image mirrored up to a power of two: the largest
// power of two not above the size, then the remainder repeated from its start to the same length.
static uint16_t s_mirroredSum(const uint8_t *image, size_t size) {
  // Example: 7 bytes give pow2 4 and rest 3; whole is 1, so bytes 4 to 6 are added once and the
  // last loop adds byte 4 again, 8 bytes in all. 3 MiB gives pow2 2 MiB and the remaining 1 MiB
  // added twice, with nothing left over. A power-of-two size leaves rest 0.
  size_t pow2 = 1;
  while (pow2 <= size / 2) pow2 <<= 1;
  uint32_t sum = 0;
  for (size_t i = 0; i < pow2; i++) sum += image[i];
  size_t rest = size - pow2;
  if (rest) {
    uint32_t restSum = 0;
    for (size_t i = 0; i < rest; i++) restSum += image[pow2 + i];
    size_t whole = pow2 / rest;
    // Only the low 16 bits of the sum are kept, so wraparound in the 32-bit totals does not change
    // the result.
    sum += restSum * (uint32_t)whole;
    for (size_t i = 0; i < pow2 - whole * rest; i++) sum += image[pow2 + i];
  }
  return (uint16_t)sum;
}

// What s_readHeader extracts for the verdict text: a 21-character title plus terminator, the
// version byte, a region name (null for codes outside kRegions), and whether the stored checksum
// agrees with the image.
struct HeaderInfo {
  char title[22];
  unsigned version;
  const char *region;
  bool checksumHolds;
};

static bool s_readHeader(const uint8_t *image, size_t size, HeaderInfo *info) {
  if (!image || size == 0) return false;
  int best = -1;
  uint32_t bestBase = 0;
  // Bases whose block would run past the image are skipped; on equal scores the earlier base in
  // kBases wins, because only a strictly higher score replaces it.
  for (uint32_t base : kBases) {
    if ((uint64_t)base + 64 > size) continue;
    int score = s_scoreHeader(image, base);
    if (score > best) {
      best = score;
      bestBase = base;
    }
  }
  // At least 6 of 9: without the complement pair the other tests give at most 5, so that pair is
  // always required, together with a fitting map byte or a printable title.
  if (best < 6) return false;
  const uint8_t *h = image + bestBase;
  for (int i = 0; i < 21; i++) {
    uint8_t c = h[i];
    // Anything outside printable ASCII, including the half-width katakana that raised the score,
    // shows as a blank, and quotes become blanks so the title can sit inside the quoted verdict
    // text.
    info->title[i] = (c < 0x20 || c > 0x7E || c == '"') ? ' ' : (char)c;
  }
  int len = 21;
  while (len > 0 && info->title[len - 1] == ' ') len--;
  info->title[len] = 0;
  info->version = h[27];
  // Codes 0 to 17 index kRegions; any other code leaves region null, and the region is then left
  // out of the text.
  info->region = h[25] < sizeof(kRegions) / sizeof(kRegions[0]) ? kRegions[h[25]] : nullptr;
  uint16_t complement = s_le16(h + 28), checksum = s_le16(h + 30);
  // Holds only when the complement pair agrees and the mirrored sum of the whole image equals the
  // stored checksum, so a patched image with an intact pair still fails.
  info->checksumHolds = (complement ^ checksum) == 0xFFFF && s_mirroredSum(image, size) == checksum;
  return true;
}

static void s_appendShort(char *text, size_t capacity, const HeaderInfo &info) {
  appendf(text, capacity, "header \"%s\" v1.%u", info.title, info.version);
  if (info.region) appendf(text, capacity, ", %s", info.region);
  if (!info.checksumHolds) appendf(text, capacity, ", checksum mismatch");
}

static void s_appendLong(char *text, size_t capacity, const HeaderInfo &info) {
  appendf(text, capacity, "Its header reads \"%s\" v1.%u", info.title, info.version);
  if (info.region) appendf(text, capacity, " (%s)", info.region);
  appendf(text, capacity, "%s",
          info.checksumHolds
              ? "."
              : ", but its checksum no longer matches, so it has been patched or is a bad dump.");
}

// A copier header is the 512 bytes left over above a multiple of 1024, the same rule
// rom_image_load applies.
static bool s_hasCopierHeader(size_t size) { return size % 1024 == 512; }

// Strips a copier header itself, so callers pass the file as read. Returns false when no base
// scores 6, leaving text empty; a null text is allowed, since appendf ignores it.
bool snes_rom_describe_header(const uint8_t *image, size_t size, char *text, size_t capacity) {
  if (text && capacity) text[0] = 0;
  if (image && s_hasCopierHeader(size)) {
    image += 512;
    size -= 512;
  }
  HeaderInfo info;
  if (!s_readHeader(image, size, &info)) return false;
  s_appendLong(text, capacity, info);
  return true;
}

// ---- identity ----

static const char *s_archiveKind(const uint8_t *p, size_t size) {
  // Recognised by leading bytes only; the caller asks only after no catalog row matched, so a
  // catalogued dump is never called an archive.
  if (size >= 4 && p[0] == 'P' && p[1] == 'K' &&
      ((p[2] == 3 && p[3] == 4) || (p[2] == 5 && p[3] == 6) || (p[2] == 7 && p[3] == 8)))
    return "ZIP";
  static const uint8_t k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  static const uint8_t kRar[6] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07};
  if (size >= 6 && memcmp(p, k7z, 6) == 0) return "7-Zip";
  if (size >= 6 && memcmp(p, kRar, 6) == 0) return "RAR";
  if (size >= 2 && p[0] == 0x1F && p[1] == 0x8B) return "gzip";
  return nullptr;
}

// matched_revision -1 means no catalog row; text is emptied so every verdict is built from the
// start.
static void s_clear(SnesRomIdentity *id, char *text, size_t capacity) {
  memset(id, 0, sizeof(*id));
  id->matched_revision = -1;
  if (text && capacity) text[0] = 0;
}

bool snes_rom_digest_is_placeholder(const char *sha256) {
  if (!s_nonEmpty(sha256)) return false;
  for (const char *p = sha256; *p; p++)
    if (*p != '0') return false;
  return true;
}

int snes_rom_identity_check_image(const uint8_t *image, size_t size, const SnesRomRevision *catalog,
                                  int count, const char *expected_sha256, const char *product_name,
                                  const char *advice, SnesRomIdentity *identity, char *text,
                                  size_t capacity) {
  // identity may be null; the work is then done in a local record, and only the status and text
  // come back.
  SnesRomIdentity local;
  SnesRomIdentity *id = identity ? identity : &local;
  s_clear(id, text, capacity);
  // With no text buffer the capacity is forced to 0, which turns every appendf into a no-op and
  // ends the function once the status is known.
  if (!text) capacity = 0;
  bool named = s_nonEmpty(product_name);

  if (!image || size == 0) {
    id->status = kSnesRomUnreadable;
    appendf(text, capacity, "%s", named ? "This file is empty." : "Cannot read this file (it is empty).");
    return id->status;
  }

  const uint8_t *rom = image;
  size_t romSize = size;
  if (s_hasCopierHeader(size)) {
    rom += 512;
    romSize -= 512;
  }

  uint8_t digest[32];
  // Digests are taken over the ROM after any copier header; the digest buffer is reused for SHA-1
  // once the SHA-256 is in hex.
  sha256_hex(sha256_compute(rom, romSize, digest), id->sha256);
  snes_sha1_compute(rom, romSize, digest);
  snes_sha1_hex(digest, id->sha1);
  snprintf(id->crc32, sizeof(id->crc32), "%08X", (unsigned)crc32_compute(rom, romSize));

  if (catalog) {
    for (int i = 0; i < count; i++) {
      if (!snes_rom_revision_matches(&catalog[i], id->sha256, id->sha1, id->crc32)) continue;
      // With several matching rows the first is kept, unless a later row's SHA-256 is the expected
      // one, which then wins; so a file that is the expected dump reports that row.
      if (id->matched_revision < 0 ||
          (s_nonEmpty(catalog[i].sha256) && s_nonEmpty(expected_sha256) &&
           s_equalNoCase(catalog[i].sha256, expected_sha256)))
        id->matched_revision = i;
    }
  }

  // An empty expectation accepts anything; otherwise only the exact SHA-256 does, whichever
  // catalog row matched. The text stays empty on acceptance.
  if (!s_nonEmpty(expected_sha256) || s_equalNoCase(id->sha256, expected_sha256)) {
    id->status = kSnesRomExpected;
    return id->status;
  }

  if (id->matched_revision < 0) {
    // The archive signature sits at the very start of the file, copier header or not.
    if (const char *kind = s_archiveKind(image, size)) {
      id->status = kSnesRomArchive;
      id->archive_kind = kind;
      if (named)
        appendf(text, capacity,
                "This is a %s archive, not a ROM. Extract it first, then select the .sfc or .smc "
                "file that was inside.",
                kind);
      else
        appendf(text, capacity, "This is a %s archive: extract the ROM from it first.", kind);
      return id->status;
    }
    id->status = kSnesRomUnrecognised;
  } else {
    id->status = kSnesRomOtherRevision;
  }
  // Only the explanatory text remains past this point, so without a buffer the status alone is
  // returned.
  if (!capacity) return id->status;

  if (snes_rom_digest_is_placeholder(expected_sha256)) {
    // No file matches the placeholder; the user needs to know that no dump was configured at all,
    // not that this one is wrong.
    appendf(text, capacity,
            "This build has no cartridge digest configured yet, so it starts no file. This file's SHA-256 is %s "
            "and its CRC-32 %s; if it is your dump of the cartridge, build with those digests (see README.md, "
            "\"Which cartridge dump it starts\").",
            id->sha256, id->crc32);
    return id->status;
  }

  // The expected label comes from the catalog row that carries the expected SHA-256, when there is
  // one.
  int expectedRow = snes_rom_revision_find_sha256(catalog, count, expected_sha256);
  const char *expectedLabel = kOriginalRom;
  if (expectedRow >= 0 && s_nonEmpty(catalog[expectedRow].label)) expectedLabel = catalog[expectedRow].label;
  auto appendExpected = [&](const char *after) {
    appendf(text, capacity, "%s (SHA-256 %s)%s", expectedLabel, expected_sha256, after);
  };

  HeaderInfo info;
  // The header is read from the ROM after any copier header; without a header that scores, the
  // verdict simply leaves it out.
  bool haveHeader = s_readHeader(rom, romSize, &info);
  // Named wording: the long header sentence, the file's SHA-256, then what the product needs.
  // Unnamed: a compact "Not a known dump (header ...). Select ..." line.
  if (id->status == kSnesRomUnrecognised) {
    if (named) {
      if (haveHeader) {
        s_appendLong(text, capacity, info);
        appendf(text, capacity, " ");
      }
      appendf(text, capacity,
              "This file does not match any known dump (its SHA-256 is %s). It may be another "
              "revision or region, a hack, a translation or a bad dump. %s needs ",
              id->sha256, product_name);
      appendExpected(".");
    } else {
      appendf(text, capacity, "Not a known dump");
      if (haveHeader) {
        appendf(text, capacity, " (");
        s_appendShort(text, capacity, info);
        appendf(text, capacity, ")");
      }
      appendf(text, capacity, ". Select ");
      appendExpected(".");
    }
  } else {
    // matched_revision is valid here, since the status is kSnesRomOtherRevision only when a row
    // matched; the row's own advice is added in the named form only.
    const SnesRomRevision &row = catalog[id->matched_revision];
    const char *label = s_nonEmpty(row.label) ? row.label : "a different ROM";
    if (named) {
      appendf(text, capacity, "This is %s. %s needs ", label, product_name);
      appendExpected(".");
      if (s_nonEmpty(row.advice)) appendf(text, capacity, " %s", row.advice);
    } else {
      appendf(text, capacity, "Wrong ROM: this is %s. Select ", label);
      appendExpected(".");
    }
  }
  // The title-wide advice comes last and only when a product name was given.
  if (named && s_nonEmpty(advice)) appendf(text, capacity, " %s", advice);
  return id->status;
}

// What a path names, told to the user in words: only a regular file can be a cartridge dump. The
// kind is checked before the file is opened (a named pipe would block the open until a writer came)
// and again on the opened file, in case the name was swapped in between.
static bool s_describeNonRegular(const struct stat &st, char *why, size_t capacity) {
  if (S_ISREG(st.st_mode)) {
    // Regular files over kSnesRomMaxFileSize are refused too; the size is rounded up to whole MiB,
    // so one byte over 5 MiB reads as 6 MiB.
    if ((uint64_t)st.st_size > kSnesRomMaxFileSize) {
      snprintf(why, capacity, "This file is %llu MiB, larger than any cartridge image (at most %llu MiB).",
               (unsigned long long)(((uint64_t)st.st_size + (1 << 20) - 1) >> 20),
               (unsigned long long)(kSnesRomMaxFileSize >> 20));
      return true;
    }
    return false;
  }
  const char *kind = S_ISDIR(st.st_mode)                          ? "a folder"
                     : S_ISFIFO(st.st_mode)                       ? "a named pipe"
                     : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                     : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                  : "not a regular file";
  snprintf(why, capacity, "This is %s, not a ROM file.", kind);
  return true;
}

bool snes_rom_read_file(const char *path, uint8_t **data, uint64_t *size, char *why, size_t capacity) {
  *data = nullptr;
  *size = 0;
  if (why && capacity) why[0] = 0;
  char scratch[160];
  // Without a caller's buffer the reason is written to scratch and then discarded, so the code
  // below can always write one.
  if (!why || !capacity) {
    why = scratch;
    capacity = sizeof(scratch);
  }
  struct stat st;
  if (!path || stat(path, &st) != 0) {
    // A null path is reported as a missing file.
    int err = path ? errno : ENOENT;
    if (err == ENOENT || err == ENOTDIR)
      snprintf(why, capacity, "This file could not be read. It may have been moved or deleted.");
    else
      snprintf(why, capacity, "This file could not be read (%s).", strerror(err));
    return false;
  }
  if (s_describeNonRegular(st, why, capacity)) return false;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    snprintf(why, capacity, "This file could not be read (%s).", strerror(errno));
    return false;
  }
  // fstat on the open descriptor rechecks the kind and supplies the size that is read, so the
  // buffer matches the file actually opened.
  bool ok = fstat(fd, &st) == 0 && !s_describeNonRegular(st, why, capacity);
  uint8_t *buffer = nullptr;
  // A zero-length regular file succeeds with a null buffer and size 0; callers decide whether
  // empty is acceptable.
  uint64_t want = ok ? (uint64_t)st.st_size : 0;
  if (ok && want) {
    buffer = static_cast<uint8_t *>(malloc((size_t)want));
    ok = buffer != nullptr;
    uint64_t got = 0;
    while (ok && got < want) {
      ssize_t n = read(fd, buffer + got, (size_t)(want - got));
      // Interrupted reads are retried; a read of 0 before want bytes, as when the file shrank
      // after fstat, fails the whole load.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else got += (uint64_t)n;
    }
  }
  close(fd);
  if (!ok) {
    free(buffer);
    // Allocation and read failures set no reason of their own, so they get the generic sentence; a
    // reason from the fstat recheck is kept.
    if (!why[0]) snprintf(why, capacity, "This file could not be read.");
    return false;
  }
  *data = buffer;
  *size = want;
  return true;
}

int snes_rom_identity_check_file(const char *path, const SnesRomRevision *catalog, int count,
                                 const char *expected_sha256, const char *product_name,
                                 const char *advice, SnesRomIdentity *identity, char *text,
                                 size_t capacity) {
  SnesRomIdentity local;
  SnesRomIdentity *id = identity ? identity : &local;
  // With no expected digest nothing is read: kSnesRomExpected is returned with identity cleared,
  // so its digests stay empty.
  if (!s_nonEmpty(expected_sha256)) {
    s_clear(id, text, capacity);
    return kSnesRomExpected;
  }

  uint8_t *buffer = nullptr;
  uint64_t size = 0;
  char why[160];
  if (!snes_rom_read_file(path, &buffer, &size, why, sizeof(why))) {
    s_clear(id, text, capacity);
    id->status = kSnesRomUnreadable;
    // A vanished path gets the bare "Cannot read this file." only in the unnamed form; named
    // callers see the reason from snes_rom_read_file.
    bool missing = !path || access(path, F_OK) != 0;
    if (text) appendf(text, capacity, "%s", missing && !s_nonEmpty(product_name) ? "Cannot read this file." : why);
    return id->status;
  }
  // identity, not id, is passed on, so a null identity lets the image check use its own local
  // record.
  int status = snes_rom_identity_check_image(buffer, (size_t)size, catalog, count, expected_sha256,
                                             product_name, advice, identity, text, capacity);
  free(buffer);
  return status;
}
