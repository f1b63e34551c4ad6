// tools/recomp/recomp_image.h: translation from the player's own cartridge dump. The dump is read
// as the program's identity check reads it, checked against the digests the build expects, and
// compared routine by routine with the reconstruction (the synthetic cartridge and the documented
// facts), so that the player learns where the real code differs from what was reconstructed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/recomp/recomp_oracle.h"
#include "tools/recomp/recomp_translate.h"

// Reads a dump: a file whose size is 512 more than a multiple of 1024 carries a copier header,
// which is left out. False with *error set when the file cannot be read.
bool recomp_image_read(const std::string &path, RecompImage *out, std::string *error);

// The dump's SHA-256 and CRC-32 as lower-case hex.
std::string recomp_image_sha256(const RecompImage &image);
std::string recomp_image_crc32(const RecompImage &image);

// The identity check: true when both digests are the expected ones (hex, either case). Otherwise
// *error is one line for the player: the expected digests are the build's placeholders (zeros), or
// the dump's digests and the expected ones. `name` is how the line names the dump.
bool recomp_image_identify(const RecompImage &image, const std::string &name, const std::string &sha256,
                           const std::string &crc32, std::string *error);

// One routine of the manifest compared with the reconstruction.
struct RecompRoutineComparison {
  uint32_t address = 0;                 // 24-bit
  std::string name;                     // bank_BB_AAAA or the alias
  std::vector<std::string> oracle;      // documented facts that fail on the dump
  std::vector<std::string> leftOut;     // variants that cannot be translated from the dump
  uint32_t bytesCompared = 0;           // bytes read as code, by the dump's or the reconstruction's plan
  uint32_t bytesDiffering = 0;
  uint32_t firstDifference = 0;         // 24-bit, when bytesDiffering > 0
  bool differs() const { return !oracle.empty() || !leftOut.empty() || bytesDiffering != 0; }
};

struct RecompImageComparison {
  std::vector<RecompRoutineComparison> routines;  // manifest order
  uint32_t differing = 0;
};

// Plans every variant of the manifest on the dump and on the reference (the synthetic cartridge),
// compares the bytes either plan reads as code, and checks every documented fact against the dump.
RecompImageComparison recomp_image_compare(const RecompImage &image, const RecompImage &reference,
                                           const RecompManifest &manifest,
                                           const std::vector<RecompOracleRoutine> &oracle);

// The report as text: a heading, one line per routine, and the details of each routine that differs.
std::string recomp_image_report_text(const RecompImageComparison &comparison, const std::string &imageName);
