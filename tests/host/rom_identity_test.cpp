// ROM identity on synthetic cartridge images: verdicts, texts, catalog matching, archive signatures
// and internal-header scoring.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/crc32.h"
#include "host/rom_identity.h"
#include "host/sha1.h"
#include "host/sha256.h"
#include "support/rom_builder.h"

using Bytes = std::vector<uint8_t>;

// Returns the digest as 64 hex characters, the form the identity record's sha256 field is compared
// against. sha256_compute's result is the filled digest buffer, and it goes straight to
// sha256_hex.
static std::string sha256Of(const Bytes &b) {
  uint8_t d[32];
  char hex[65];
  sha256_hex(sha256_compute(b.data(), b.size(), d), hex);
  return hex;
}

// The 20-byte SHA-1 digest as 40 hex characters plus the terminator, for comparison with the
// identity record's sha1 field.
static std::string sha1Of(const Bytes &b) {
  uint8_t d[20];
  char hex[41];
  snes_sha1_compute(b.data(), b.size(), d);
  snes_sha1_hex(d, hex);
  return hex;
}

// Eight zero-padded upper-case hex digits, so a CRC of 0x1A2B becomes "00001A2B". The identity
// record's crc32 field is compared against this form.
static std::string crcOf(const Bytes &b) {
  char hex[9];
  snprintf(hex, sizeof hex, "%08X", (unsigned)crc32_compute(b.data(), b.size()));
  return hex;
}

// Upper-cases a hex digest, so tests can show that digest comparisons ignore case.
static std::string upper(std::string s) {
  for (char &c : s) c = (char)toupper((unsigned char)c);
  return s;
}

// A fresh directory under /tmp, removed with its files.
struct TempDir {
  // The directory mkdtemp created. The tests build their file paths under it.
  std::string path;
  // The destructor unlinks only these paths. A subdirectory made inside must be removed by the
  // test itself, or the final rmdir fails on a non-empty directory.
  std::vector<std::string> files;
  TempDir() {
    // mkdtemp rewrites the six X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/kestrix-romid-XXXXXX";
    path = mkdtemp(tmpl);
  }
  // Files go first because rmdir removes only an empty directory.
  ~TempDir() {
    for (const std::string &f : files) unlink(f.c_str());
    rmdir(path.c_str());
  }
  // Writes the bytes and records the path for cleanup. Empty content gives a zero-length file.
  std::string file(const char *name, const Bytes &content) {
    std::string p = path + "/" + name;
    FILE *f = fopen(p.c_str(), "wb");
    // fwrite is skipped for empty content, where data() may be null.
    if (content.size()) fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    files.push_back(p);
    return p;
  }
};

static const char kProduct[] = "Test Game";
// Catalog labels as they appear verbatim in the verdict texts. kEurAdvice is the European row's
// own advice, which the texts append after the product sentence.
static const char kUsaLabel[] = "Kestrix Test Cart (USA)";
static const char kEurLabel[] = "Kestrix Test Cart (Europe) (Rev 1)";
static const char kEurAdvice[] = "That one runs at 50 Hz.";

// Two synthetic cartridges and a two-row catalog that names them by SHA-256 only. Per the header
// texts below, the default spec reads as v1.0 North America and the second spec as v1.1 Europe.
struct Carts {
  Bytes usa = rom_builder_make(RomSpec{});
  Bytes eur = rom_builder_make([] {
    RomSpec s;
    s.seed = 2;
    s.region = 2;
    s.version = 1;
    return s;
  }());
  // Members initialise in declaration order, so both images exist before they are hashed. The
  // catalog then points into these strings, so a copied Carts would still point at the original's
  // strings.
  std::string usaSha = sha256Of(usa), eurSha = sha256Of(eur);
  // Row fields run label, sha256, sha1, crc32, advice, as the CatalogMatching rows show. The
  // sha256 slots are filled in the constructor.
  SnesRomRevision catalog[2] = {
      {kUsaLabel, nullptr, nullptr, nullptr, nullptr},
      {kEurLabel, nullptr, nullptr, nullptr, kEurAdvice},
  };
  Carts() {
    catalog[0].sha256 = usaSha.c_str();
    catalog[1].sha256 = eurSha.c_str();
  }
  // The "label (SHA-256 hex)" form the texts use to name the wanted dump.
  std::string expectedName() const { return std::string(kUsaLabel) + " (SHA-256 " + usaSha + ")"; }
};

// Takes the image by value and toggles one low bit. That changes every digest and breaks the
// internal checksum while leaving the header readable.
static Bytes flipped(Bytes b, size_t at) {
  b[at] ^= 0x01;
  return b;
}

// A zero-filled image of the given size that starts with the signature. The size must be at least
// the signature's length.
static Bytes withPrefix(std::initializer_list<uint8_t> sig, size_t size) {
  Bytes b(size, 0x00);
  std::copy(sig.begin(), sig.end(), b.begin());
  return b;
}

// Statuses as used throughout: 0 the expected dump, 1 another catalogued revision, 2 no known
// dump, 3 an archive, 4 nothing readable. matched_revision is -1 whenever no row matched.
TEST(RomIdentity, ImageVerdicts) {
  Carts c;
  const Bytes flip = flipped(c.usa, 0x100);
  // Seed 3 with default region and version: a valid header whose digest is in no catalog row.
  const Bytes other = rom_builder_make([] {
    RomSpec s;
    s.seed = 3;
    return s;
  }());
  // The leading and trailing spaces join it between the digest sentence and "Test Game needs".
  const std::string noMatch = " It may be another revision or region, a hack, a translation or a bad dump. ";
  const std::string exp = c.expectedName();
  struct Case {
    const char *name;
    Bytes image;
    const char *product;
    const char *advice;
    int status;
    int matched;
    const char *archive;
    std::string text;
  };
  // Advice, both the caller's and the row's, shows only in texts that have a product name, and
  // only when the verdict is not 0. Without a product name the short "Wrong ROM" and "Not a known
  // dump" forms are used. Archive signatures cut one byte short fall through to status 2.
  const Case cases[] = {
      {"expected dump", c.usa, kProduct, "Advice.", 0, 0, nullptr, ""},
      {"expected dump behind a copier header", rom_builder_with_copier_header(c.usa), kProduct, nullptr,
       0, 0, nullptr, ""},
      {"other revision", c.eur, kProduct, "Advice.", 1, 1, nullptr,
       std::string("This is ") + kEurLabel + ". Test Game needs " + exp + ". " + kEurAdvice + " Advice."},
      {"other revision, no product name", c.eur, nullptr, "Advice.", 1, 1, nullptr,
       std::string("Wrong ROM: this is ") + kEurLabel + ". Select " + exp + "."},
      {"one byte flipped", flip, kProduct, nullptr, 2, -1, nullptr,
       "Its header reads \"KESTRIX TEST CART\" v1.0 (North America), but its checksum no longer "
       "matches, so it has been patched or is a bad dump. This file does not match any known dump "
       "(its SHA-256 is " + sha256Of(flip) + ")." + noMatch + "Test Game needs " + exp + "."},
      {"one byte flipped, with advice", flip, kProduct, "Advice.", 2, -1, nullptr,
       "Its header reads \"KESTRIX TEST CART\" v1.0 (North America), but its checksum no longer "
       "matches, so it has been patched or is a bad dump. This file does not match any known dump "
       "(its SHA-256 is " + sha256Of(flip) + ")." + noMatch + "Test Game needs " + exp + ". Advice."},
      {"one byte flipped, no product name", flip, nullptr, "Advice.", 2, -1, nullptr,
       "Not a known dump (header \"KESTRIX TEST CART\" v1.0, North America, checksum mismatch). Select " +
           exp + "."},
      {"unknown dump with a sound checksum", other, kProduct, nullptr, 2, -1, nullptr,
       "Its header reads \"KESTRIX TEST CART\" v1.0 (North America). This file does not match any "
       "known dump (its SHA-256 is " + sha256Of(other) + ")." + noMatch + "Test Game needs " + exp + "."},
      {"unknown dump without a header", Bytes(0x8000, 0x00), nullptr, nullptr, 2, -1, nullptr,
       "Not a known dump. Select " + exp + "."},
      // 1536 bytes leave 512 over; the archive test still reads the signature at the file's start.
      {"ZIP", withPrefix({'P', 'K', 3, 4}, 1536), kProduct, "Advice.", 3, -1, "ZIP",
       "This is a ZIP archive, not a ROM. Extract it first, then select the .sfc or .smc file that was inside."},
      {"empty ZIP", withPrefix({'P', 'K', 5, 6}, 22), nullptr, nullptr, 3, -1, "ZIP",
       "This is a ZIP archive: extract the ROM from it first."},
      {"spanned ZIP", withPrefix({'P', 'K', 7, 8}, 4), nullptr, nullptr, 3, -1, "ZIP",
       "This is a ZIP archive: extract the ROM from it first."},
      {"7-Zip", withPrefix({0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, 6), kProduct, nullptr, 3, -1, "7-Zip",
       "This is a 7-Zip archive, not a ROM. Extract it first, then select the .sfc or .smc file that was inside."},
      {"RAR", withPrefix({0x52, 0x61, 0x72, 0x21, 0x1A, 0x07}, 100), nullptr, nullptr, 3, -1, "RAR",
       "This is a RAR archive: extract the ROM from it first."},
      {"gzip", withPrefix({0x1F, 0x8B}, 2), nullptr, nullptr, 3, -1, "gzip",
       "This is a gzip archive: extract the ROM from it first."},
      {"ZIP signature cut short", withPrefix({'P', 'K', 3}, 3), nullptr, nullptr, 2, -1, nullptr,
       "Not a known dump. Select " + exp + "."},
      {"7-Zip signature cut short", withPrefix({0x37, 0x7A, 0xBC, 0xAF, 0x27}, 5), nullptr, nullptr, 2,
       -1, nullptr, "Not a known dump. Select " + exp + "."},
      {"empty image", Bytes(), kProduct, nullptr, 4, -1, nullptr, "This file is empty."},
      {"empty image, no product name", Bytes(), nullptr, nullptr, 4, -1, nullptr,
       "Cannot read this file (it is empty)."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    SnesRomIdentity id;
    // Filling with 0x5A means any field the check leaves unwritten shows as garbage, rather than
    // happening to equal a null or zero expectation.
    memset(&id, 0x5A, sizeof id);
    char text[1536];
    // Text preset to "stale" proves that an accepted dump writes an empty string instead of
    // leaving the buffer alone.
    strcpy(text, "stale");
    // An empty image goes in as a null pointer with size 0, which must give status 4 rather than a
    // read.
    int status = snes_rom_identity_check_image(k.image.empty() ? nullptr : k.image.data(), k.image.size(),
                                               c.catalog, 2, c.usaSha.c_str(), k.product, k.advice, &id,
                                               text, sizeof text);
    EXPECT_EQ(status, k.status);
    EXPECT_EQ(id.status, k.status);
    EXPECT_EQ(id.matched_revision, k.matched);
    if (k.archive)
      EXPECT_STREQ(id.archive_kind, k.archive);
    else
      EXPECT_EQ(id.archive_kind, nullptr);
    EXPECT_EQ(std::string(text), k.text);
    if (k.status != 4) {
      // Digests leave out a copier header.
      Bytes rom = k.image.size() % 1024 == 512 ? Bytes(k.image.begin() + 512, k.image.end()) : k.image;
      EXPECT_EQ(id.sha256, sha256Of(rom));
      EXPECT_EQ(id.sha1, sha1Of(rom));
      EXPECT_EQ(id.crc32, crcOf(rom));
    } else {
      // Status 4 leaves every digest empty.
      EXPECT_STREQ(id.sha256, "");
    }
  }
}

// With no catalog and a null identity record, an expected digest that names no row is called "the
// original ROM". The header details come from the European spec: version 1 and region 2.
TEST(RomIdentity, ExpectedDumpNotInCatalogIsNamedGenerically) {
  Carts c;
  char text[1024];
  // Any well-formed 64-character hex string that this image cannot hash to.
  std::string expected(64, 'a');
  EXPECT_EQ(snes_rom_identity_check_image(c.eur.data(), c.eur.size(), nullptr, 0, expected.c_str(),
                                          nullptr, nullptr, nullptr, text, sizeof text),
            2);
  EXPECT_EQ(std::string(text),
            "Not a known dump (header \"KESTRIX TEST CART\" v1.1, Europe). Select the original ROM (SHA-256 " +
                expected + ").");
}

// A null or empty expected digest means any readable image passes with status 0 and empty text.
TEST(RomIdentity, NoExpectedDumpAcceptsAnything) {
  Carts c;
  for (const char *expected : {(const char *)nullptr, ""}) {
    SnesRomIdentity id;
    char text[64] = "stale";
    EXPECT_EQ(snes_rom_identity_check_image(c.eur.data(), c.eur.size(), c.catalog, 2, expected, kProduct,
                                            nullptr, &id, text, sizeof text),
              0);
    EXPECT_EQ(id.matched_revision, 1);  // the catalog is still consulted
    EXPECT_STREQ(text, "");
  }
}

// An upper-cased expected digest still accepts the image. Null identity and text with capacity 0
// are also allowed.
TEST(RomIdentity, ExpectedDumpMatchedCaseInsensitively) {
  Carts c;
  std::string shout = upper(c.usaSha);
  EXPECT_EQ(snes_rom_identity_check_image(c.usa.data(), c.usa.size(), nullptr, 0, shout.c_str(), kProduct,
                                          nullptr, nullptr, nullptr, 0),
            0);
}

// A row matches when every digest it lists agrees, case-insensitively. Null or empty fields are
// skipped, a row that lists no digest matches nothing, and the first matching row wins.
TEST(RomIdentity, CatalogMatching) {
  Carts c;
  const std::string crc = crcOf(c.eur);
  std::string crcLow = crc;
  // Lower-cased copy of the CRC text, to show that CRC comparison ignores case too.
  for (char &ch : crcLow) ch = (char)tolower((unsigned char)ch);
  const std::string sha1 = sha1Of(c.eur), sha1Up = upper(sha1Of(c.eur));
  struct Case {
    const char *name;
    std::vector<SnesRomRevision> rows;
    int matched;
  };
  // In "every digest listed must match" the SHA-256 is right but the CRC is not, so the row fails
  // as a whole.
  const Case cases[] = {
      {"CRC-32 only", {{"crc", nullptr, nullptr, crc.c_str(), nullptr}}, 0},
      {"CRC-32 only, lower case", {{"crc", nullptr, nullptr, crcLow.c_str(), nullptr}}, 0},
      {"SHA-1 only, upper case", {{"sha1", "", sha1Up.c_str(), "", nullptr}}, 0},
      {"every digest listed must match", {{"bad", c.eurSha.c_str(), nullptr, "00000000", nullptr}}, -1},
      {"a row with no digest matches nothing", {{"none", nullptr, "", nullptr, nullptr}}, -1},
      {"first of two matching rows",
       {{"no", nullptr, nullptr, "00000000", nullptr},
        {"first", nullptr, nullptr, crc.c_str(), nullptr},
        {"second", nullptr, sha1.c_str(), nullptr, nullptr}},
       1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    SnesRomIdentity id;
    char text[1024];
    int status = snes_rom_identity_check_image(c.eur.data(), c.eur.size(), k.rows.data(), (int)k.rows.size(),
                                               c.usaSha.c_str(), kProduct, nullptr, &id, text, sizeof text);
    EXPECT_EQ(id.matched_revision, k.matched);
    // The expected dump is the USA image, so any catalogued match on the European image is status
    // 1 and no match is status 2.
    EXPECT_EQ(status, k.matched >= 0 ? 1 : 2);
    if (k.matched >= 0) {
      // rfind with position 0 is a prefix test: the text must begin with "This is <label>. ".
      EXPECT_EQ(std::string(text).rfind(std::string("This is ") + k.rows[k.matched].label + ". ", 0), 0u)
          << text;
    }
  }
}

// A later matching row wins only when it is the expected dump's own row.
TEST(RomIdentity, LaterRowOfTheExpectedDumpReplacesAnEarlierMatch) {
  Carts c;
  const std::string crc = crcOf(c.usa);
  SnesRomRevision rows[2] = {{"any with this CRC", nullptr, nullptr, crc.c_str(), nullptr},
                             {"expected", c.usaSha.c_str(), nullptr, nullptr, nullptr}};
  SnesRomIdentity id;
  EXPECT_EQ(snes_rom_identity_check_image(c.usa.data(), c.usa.size(), rows, 2, c.usaSha.c_str(), kProduct,
                                          nullptr, &id, nullptr, 0),
            0);
  // Row 0 matched first by CRC alone. Row 1, the expected dump's own SHA-256 row, replaces it, so
  // the verdict is status 0 rather than status 1 naming row 0.
  EXPECT_EQ(id.matched_revision, 1);
}

// find_sha256 returns the first row whose whole SHA-256 agrees ignoring case: row 1, not row 2,
// and no prefix match. matches requires every digest the row lists; the row's null CRC leaves the
// CRC argument unchecked, while an empty or null SHA-1 fails against "11".
TEST(RomIdentity, RevisionLookups) {
  SnesRomRevision rows[3] = {{"none", nullptr, nullptr, nullptr, nullptr},
                             {"a", "ABCDEF", nullptr, nullptr, nullptr},
                             {"b", "abcdef", "11", nullptr, nullptr}};
  EXPECT_EQ(snes_rom_revision_find_sha256(rows, 3, "abcDEF"), 1);
  EXPECT_EQ(snes_rom_revision_find_sha256(rows, 3, "abcde"), -1);
  EXPECT_EQ(snes_rom_revision_find_sha256(nullptr, 3, "abcdef"), -1);
  EXPECT_EQ(snes_rom_revision_find_sha256(rows, 3, nullptr), -1);
  EXPECT_FALSE(snes_rom_revision_matches(&rows[0], "x", "y", "z"));
  EXPECT_TRUE(snes_rom_revision_matches(&rows[1], "abcdef", nullptr, nullptr));
  EXPECT_TRUE(snes_rom_revision_matches(&rows[2], "ABCDEF", "11", "ignored"));
  EXPECT_FALSE(snes_rom_revision_matches(&rows[2], "ABCDEF", "", "ignored"));
  EXPECT_FALSE(snes_rom_revision_matches(&rows[2], "ABCDEF", nullptr, nullptr));
  EXPECT_FALSE(snes_rom_revision_matches(nullptr, "ABCDEF", "11", nullptr));
}

// A 24-byte buffer keeps the first 23 characters of the full text plus a terminator. The 0x7F fill
// shows that the terminator is written, and the status is unaffected by the cut.
TEST(RomIdentity, TextIsCutAtCapacity) {
  Carts c;
  char full[1024], cut[24];
  snes_rom_identity_check_image(c.eur.data(), c.eur.size(), c.catalog, 2, c.usaSha.c_str(), kProduct,
                                "Advice.", nullptr, full, sizeof full);
  memset(cut, 0x7F, sizeof cut);
  EXPECT_EQ(snes_rom_identity_check_image(c.eur.data(), c.eur.size(), c.catalog, 2, c.usaSha.c_str(),
                                          kProduct, "Advice.", nullptr, cut, sizeof cut),
            1);
  EXPECT_EQ(std::string(cut), std::string(full).substr(0, sizeof cut - 1));
}

// Each call appends within the capacity: "abc" leaves room for 4 of "12345"'s digits in 8 bytes,
// giving "abc1234". A full buffer takes nothing more. A null buffer or zero capacity is accepted
// without any write.
TEST(RomIdentity, Appendf) {
  char buf[8] = "";
  appendf(buf, sizeof buf, "%s", "abc");
  appendf(buf, sizeof buf, "%d", 12345);
  EXPECT_STREQ(buf, "abc1234");
  appendf(buf, sizeof buf, "%s", "more");
  EXPECT_STREQ(buf, "abc1234");
  appendf(nullptr, 8, "%s", "x");
  appendf(buf, 0, "%s", "x");
}

// ---- header scoring ----

static std::string describe(const Bytes &image) {
  // "stale" checks that a false return also clears the text. The expectation ties the boolean
  // result to a non-empty description.
  char text[512];
  strcpy(text, "stale");
  bool ok = snes_rom_describe_header(image.data(), image.size(), text, sizeof text);
  EXPECT_EQ(ok, text[0] != 0);
  return text;
}

// The case names give each criterion's score: complement pair 4, map byte 2, title 2, reset vector
// at or above 0x8000 1. Scores of 6 and above are described, 5 and below are not, so the
// complement pair is needed in every described case.
TEST(RomIdentity, HeaderScoreThreshold) {
  // 21 title bytes: 19 printable and 2 control bytes still count as a title; 18 do not.
  std::string title19(21, 'T');
  // Control bytes at both ends leave 19 printable bytes.
  title19[0] = title19[20] = '\x01';
  std::string title18 = title19;
  // 0x7F counts as non-printable, which leaves 18.
  title18[10] = '\x7F';
  const std::string garbage(21, '\x01');
  // Half-width katakana (0xA0 to 0xDF) counts like printable ASCII.
  std::string kana = title19;
  // Both ends of the katakana range, 0xA0 and 0xDF, count as title characters.
  kana[5] = '\xA0', kana[6] = '\xDF';
  std::string pastKana = kana;
  // One past the range, so this byte no longer counts and the title drops to 18.
  pastKana[6] = '\xE0';
  struct Case {
    const char *name;
    bool complement;
    int mapMode;
    std::string title;
    uint16_t reset;
    bool described;
  };
  const Case cases[] = {
      {"all four: 9", true, 0x20, "KESTRIX TEST CART", 0x8000, true},
      {"complement + title: 6", true, 0x00, "KESTRIX TEST CART", 0x7FFF, true},
      {"complement + map + reset, garbage title: 7", true, 0x20, garbage, 0xFFFF, true},
      {"complement + reset: 5", true, 0x00, garbage, 0x8000, false},
      {"map + title + reset, no complement: 5", false, 0x20, "KESTRIX TEST CART", 0x8000, false},
      {"complement + 19 printable title bytes: 6", true, 0x00, title19, 0x0000, true},
      {"complement + 18 printable title bytes: 4", true, 0x00, title18, 0x0000, false},
      {"complement + 17 ASCII and 2 katakana title bytes: 6", true, 0x00, kana, 0x0000, true},
      {"complement + 0xE0 is not katakana: 4", true, 0x00, pastKana, 0x0000, false},
      {"complement + HiROM map byte at the LoROM place + reset: 5", true, 0x21, garbage, 0x8000, false},
      {"complement + SA-1 map byte + reset: 7", true, 0x23, garbage, 0x8000, true},
      {"complement + FastROM LoROM map byte: 6", true, 0x30, garbage, 0x0000, true},
      {"complement + map byte with wrong top bits + reset: 5", true, 0x40, garbage, 0x8000, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // A 0x8000-byte LoROM image, with its header block at 0x7FC0. The complement criterion is
    // driven through the builder's checksum setting.
    RomSpec s;
    s.size = 0x8000;
    s.mapMode = k.mapMode;
    s.title = k.title;
    s.resetVector = k.reset;
    s.fixChecksum = k.complement;
    std::string text = describe(rom_builder_make(s));
    EXPECT_EQ(!text.empty(), k.described) << text;
  }
}

// Region bytes map to names: 0 Japan, 1 North America, 4 Finland, 17 Australia. Region 18 has no
// name, so the parenthesis is dropped. The version byte shows as v1.N, and trailing blanks are
// trimmed from the title.
TEST(RomIdentity, HeaderTextForms) {
  struct Case {
    const char *name;
    RomSpec spec;
    std::string text;
  };
  auto spec = [](RomLayout layout, size_t size, const char *title, uint8_t region, uint8_t version) {
    RomSpec s;
    s.layout = layout;
    s.size = size;
    s.title = title;
    s.region = region;
    s.version = version;
    return s;
  };
  // The quoted title shows as "SAY  HI": the quotes become blanks, which keeps the inner double
  // space, and the katakana and trailing spaces become blanks that are then trimmed.
  const Case cases[] = {
      {"LoROM", spec(RomLayout::LoRom, 0x20000, "KESTRIX TEST CART", 1, 0),
       "Its header reads \"KESTRIX TEST CART\" v1.0 (North America)."},
      {"HiROM", spec(RomLayout::HiRom, 0x20000, "HIGH CART", 0, 2),
       "Its header reads \"HIGH CART\" v1.2 (Japan)."},
      {"ExHiROM", spec(RomLayout::ExHiRom, 0x420000, "EXHI", 17, 0),
       "Its header reads \"EXHI\" v1.0 (Australia)."},
      {"destination without a name", spec(RomLayout::LoRom, 0x8000, "NOWHERE", 18, 1),
       "Its header reads \"NOWHERE\" v1.1."},
      // Katakana counts as a title character for scoring but shows as a blank; so does a quote.
      {"quote and katakana blanked", spec(RomLayout::LoRom, 0x8000, "SAY \"HI\" \xB1\xB2   ", 4, 0),
       "Its header reads \"SAY  HI\" v1.0 (Finland)."},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(describe(rom_builder_make(k.spec)), k.text);
    // The same spec behind a 512-byte copier header must describe identically, so the header is
    // skipped before scoring.
    RomSpec headered = k.spec;
    headered.copierHeader = true;
    EXPECT_EQ(describe(rom_builder_make(headered)), k.text);
  }
}

// A HiROM image also carries a LoROM header at 0x7FC0 that scores the same 9: complement pair, map
// byte 0x20, title and reset 0x8000.
TEST(RomIdentity, EqualScoresPreferTheEarlierCandidate) {
  RomSpec hi;
  hi.layout = RomLayout::HiRom;
  hi.size = 0x10000;
  hi.title = "HIGH";
  Bytes image = rom_builder_make(hi);
  // A LoROM block with a consistent complement pair, a LoROM map byte, a title and a reset vector.
  uint8_t *lo = image.data() + 0x7FC0;
  memcpy(lo, "LOW                  ", 21);
  lo[21] = 0x20;
  lo[25] = 1;
  lo[27] = 0;
  // A complement of 0x1234 and a checksum of 0xEDCB sum to 0xFFFF, so the pair is consistent and
  // scores. It does not equal the image's real sum, hence "no longer matches" in the text.
  lo[28] = 0x34, lo[29] = 0x12, lo[30] = 0xCB, lo[31] = 0xED;
  lo[60] = 0x00, lo[61] = 0x80;
  // The HiROM header's checksum is rewritten after the LoROM bytes change the image's sum, so only
  // LoROM reports a mismatch.
  rom_builder_fix_checksum(image.data(), image.size(), 0xFFC0);
  // With the scores tied, the earlier candidate, LoROM, is described.
  EXPECT_EQ(describe(image),
            "Its header reads \"LOW\" v1.0 (North America), but its checksum no longer matches, so it has "
            "been patched or is a bad dump.");
  // A reset vector of 0x7F00 drops LoROM's reset point. The checksum is rewritten again because
  // this byte changes the sum.
  lo[61] = 0x7F;  // LoROM now scores 8 against HiROM's 9
  rom_builder_fix_checksum(image.data(), image.size(), 0xFFC0);
  EXPECT_EQ(describe(image), "Its header reads \"HIGH\" v1.0 (North America).");
}

// A 3 MiB image sums its first 2 MiB and then its last 1 MiB twice.
TEST(RomIdentity, ChecksumMirrorsTheRemainder) {
  RomSpec s;
  s.size = 3u << 20;
  Bytes image = rom_builder_make(s);
  uint32_t first = 0, last = 0;
  // The first 2 MiB are summed once and the last 1 MiB is summed separately.
  for (size_t i = 0; i < (2u << 20); i++) first += image[i];
  for (size_t i = 2u << 20; i < image.size(); i++) last += image[i];
  ASSERT_EQ(rom_builder_checksum(image.data(), image.size()), (uint16_t)(first + 2 * last));
  // A non-zero remainder keeps the mirrored sum and the plain sum apart, so the second half of the
  // test can tell them apart.
  ASSERT_NE((uint16_t)last, 0);
  EXPECT_EQ(describe(image), "Its header reads \"KESTRIX TEST CART\" v1.0 (North America).");

  // The same image with the plain sum of its bytes stored is reported as mismatching.
  uint16_t plain = (uint16_t)(first + last);
  // Complement, then checksum, both little-endian at header offsets 28 to 31. Each byte and its
  // complement add to 0xFF, so these four bytes contribute 0x1FE to the sum whatever is written.
  image[0x7FC0 + 28] = (uint8_t)~plain, image[0x7FC0 + 29] = (uint8_t)(~plain >> 8);
  image[0x7FC0 + 30] = (uint8_t)plain, image[0x7FC0 + 31] = (uint8_t)(plain >> 8);
  EXPECT_EQ(describe(image),
            "Its header reads \"KESTRIX TEST CART\" v1.0 (North America), but its checksum no longer "
            "matches, so it has been patched or is a bad dump.");
}

// ---- files ----

TEST(RomIdentity, FileVerdicts) {
  Carts c;
  TempDir dir;
  const std::string exactPath = dir.file("cart.sfc", c.usa);
  const std::string headeredPath = dir.file("cart.smc", rom_builder_with_copier_header(c.usa));
  const std::string flipPath = dir.file("flip.sfc", flipped(c.usa, 0x4000));
  const std::string emptyPath = dir.file("empty.sfc", Bytes());
  // 4096 + 512 bytes, so the copier header rule strips the signature and the digest covers 4096
  // zero bytes.
  const std::string zipPath = dir.file("cart.zip", withPrefix({'P', 'K', 3, 4}, 4096 + 512));
  // Larger than any cartridge: a sparse file, so the test costs no disk.
  const std::string hugePath = dir.path + "/huge.sfc";
  {
    int fd = open(hugePath.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // ftruncate extends the file without writing data, one byte past the largest accepted size.
    ASSERT_EQ(ftruncate(fd, (off_t)kSnesRomMaxFileSize + 1), 0);
    close(fd);
    dir.files.push_back(hugePath);
  }
  const std::string subdir = dir.path + "/sub.sfc";
  // A directory with a ROM-like extension, to show that the check goes by file type and not by
  // name.
  ASSERT_EQ(mkdir(subdir.c_str(), 0700), 0);
  const std::string missing = dir.path + "/missing.sfc";
  const std::string unreadable = "This file could not be read. It may have been moved or deleted.";
  // A named pipe must be refused without opening it: a blocking open would wait for a writer for
  // ever (the test would hang).
  const std::string fifoPath = dir.path + "/pipe.sfc";
  ASSERT_EQ(mkfifo(fifoPath.c_str(), 0600), 0);
  dir.files.push_back(fifoPath);

  struct Case {
    const char *name;
    std::string path;
    const char *product;
    int status;
    std::string text;
    std::string sha256;
  };
  // Each refused case (status 4) reports an empty SHA-256. The missing-file text shortens to
  // "Cannot read this file." when no product name is given.
  const Case cases[] = {
      {"expected dump", exactPath, kProduct, 0, "", c.usaSha},
      {"expected dump with a copier header", headeredPath, kProduct, 0, "", c.usaSha},
      {"one byte flipped", flipPath, nullptr, 2,
       "Not a known dump (header \"KESTRIX TEST CART\" v1.0, North America, checksum mismatch). Select " +
           c.expectedName() + ".",
       sha256Of(flipped(c.usa, 0x4000))},
      {"ZIP", zipPath, kProduct, 3,
       "This is a ZIP archive, not a ROM. Extract it first, then select the .sfc or .smc file that was inside.",
       sha256Of(Bytes(4096, 0x00))},
      {"empty file", emptyPath, kProduct, 4, "This file is empty.", ""},
      {"missing file", missing, kProduct, 4, unreadable, ""},
      {"missing file, no product name", missing, nullptr, 4, "Cannot read this file.", ""},
      {"file larger than any cartridge", hugePath, kProduct, 4,
       "This file is 65 MiB, larger than any cartridge image (at most 64 MiB).", ""},
      {"directory", subdir, kProduct, 4, "This is a folder, not a ROM file.", ""},
      {"device", "/dev/null", kProduct, 4, "This is a device, not a ROM file.", ""},
      {"named pipe", fifoPath, kProduct, 4, "This is a named pipe, not a ROM file.", ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    SnesRomIdentity id;
    // Garbage fill, so fields the check must reset, such as matched_revision and sha256, are
    // proven to be written.
    memset(&id, 0x5A, sizeof id);
    char text[1536];
    EXPECT_EQ(snes_rom_identity_check_file(k.path.c_str(), c.catalog, 2, c.usaSha.c_str(), k.product, nullptr,
                                           &id, text, sizeof text),
              k.status);
    EXPECT_EQ(id.status, k.status);
    EXPECT_EQ(std::string(text), k.text);
    EXPECT_EQ(std::string(id.sha256), k.sha256);
    if (k.status == 4) {
      EXPECT_EQ(id.matched_revision, -1);
    }
    // Null identity and text are allowed.
    EXPECT_EQ(snes_rom_identity_check_file(k.path.c_str(), c.catalog, 2, c.usaSha.c_str(), k.product, nullptr,
                                           nullptr, nullptr, 0),
              k.status);
  }
  // TempDir unlinks only listed files, so the subdirectory is removed here, before the
  // destructor's rmdir.
  rmdir(subdir.c_str());
}

// An empty expected digest returns 0 before the path is examined: a path that does not exist still
// passes, and the record and text are cleared.
TEST(RomIdentity, FileCheckWithoutExpectedDumpOpensNothing) {
  SnesRomIdentity id;
  memset(&id, 0x5A, sizeof id);
  char text[32] = "stale";
  EXPECT_EQ(snes_rom_identity_check_file("/nonexistent/file.sfc", nullptr, 0, "", kProduct, nullptr, &id,
                                         text, sizeof text),
            0);
  EXPECT_EQ(id.status, 0);
  EXPECT_EQ(id.matched_revision, -1);
  EXPECT_STREQ(id.sha256, "");
  EXPECT_STREQ(text, "");
}
