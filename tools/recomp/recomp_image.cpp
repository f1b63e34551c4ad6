// tools/recomp/recomp_image.cpp: reading, identifying and comparing the player's cartridge dump.
#include "tools/recomp/recomp_image.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "host/crc32.h"
#include "host/sha256.h"

namespace {

// Lower-cases byte by byte, passing each char through unsigned char first because tolower on a
// negative char value is undefined. Expected digests given in upper-case hex still match this way.
std::string lower(std::string s) {
  for (char &c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// True when the string holds nothing but the digit 0, the form of the build's placeholder digests.
bool allZero(const std::string &s) { return s.find_first_not_of('0') == std::string::npos; }

}  // namespace

bool recomp_image_read(const std::string &path, RecompImage *out, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::ostringstream s;
  s << in.rdbuf();
  const std::string bytes = s.str();
  // A copier prefixes the dump with 512 bytes of its own.
  const size_t skip = bytes.size() % 1024 == 512 ? 512 : 0;
  // The header is found by size alone. A 1,049,088-byte file (1024 × 1024 + 512) loses its first
  // 512 bytes, while a 1,048,576-byte file is kept whole.
  out->bytes.assign(bytes.begin() + (std::ptrdiff_t)skip, bytes.end());
  return true;
}

std::string recomp_image_sha256(const RecompImage &image) {
  uint8_t digest[32];
  char hex[65];
  sha256_compute(image.bytes.data(), image.bytes.size(), digest);
  sha256_hex(digest, hex);
  return hex;
}

std::string recomp_image_crc32(const RecompImage &image) {
  return recomp_fmt("%08x", (unsigned)crc32_compute(image.bytes.data(), image.bytes.size()));
}

bool recomp_image_identify(const RecompImage &image, const std::string &name, const std::string &sha256,
                           const std::string &crc32, std::string *error) {
  // When both expected digests are placeholders the dump is refused before any hashing, so such a
  // build never accepts a dump.
  if (allZero(sha256) && allZero(crc32)) {
    *error = "translation from " + name + " refused: this build has no cartridge digests to check it against"
             " (./run.sh --rom-digests ROM prints them)";
    return false;
  }
  const std::string sha = recomp_image_sha256(image), crc = recomp_image_crc32(image);
  // The computed digests come out lower-case (the CRC through %08x), so only the expected side is
  // lowered. Both must match: a right CRC-32 with a wrong SHA-256 is still refused.
  if (sha != lower(sha256) || crc != lower(crc32)) {
    *error = "translation from " + name + " refused: it is not the expected dump (SHA-256 " + sha + ", CRC-32 " +
             crc + "; this build expects SHA-256 " + lower(sha256) + ", CRC-32 " + lower(crc32) + ")";
    return false;
  }
  return true;
}

RecompImageComparison recomp_image_compare(const RecompImage &image, const RecompImage &reference,
                                           const RecompManifest &manifest,
                                           const std::vector<RecompOracleRoutine> &oracle) {
  RecompImageComparison out;
  // Each manifest routine yields exactly one entry, in manifest order, whatever its outcome.
  for (const RecompManifestRoutine &r : manifest.routines) {
    RecompRoutineComparison c;
    c.address = r.address;
    c.name = recomp_alias_name(r);
    // Every oracle entry at this routine's address is checked against the dump, and all of its
    // mismatches are gathered into c.oracle.
    for (const RecompOracleRoutine &o : oracle)
      if (o.address == r.address)
        for (const std::string &m : recomp_oracle_check(image, manifest, o).mismatches) c.oracle.push_back(m);
    // An interim routine continues in the interpreter at its entry: no byte of it is translated.
    if (!r.interim) {
      std::set<uint32_t> bytes;  // 24-bit addresses read as code by either plan
      // Each state of the routine is planned on both images, and a failed plan on one image does
      // not stop the plan on the other.
      for (int st : r.states) {
        RecompVariantPlan mine, theirs;
        std::string error;
        if (recomp_plan_variant(image, manifest, r, st, &mine, &error)) {
          // Only the low 16 bits advance, so a range stays in its bank: at $01FFFE with length 4
          // this gives $01FFFE, $01FFFF, $010000 and $010001. The set merges both plans, so a byte
          // read by both is compared once.
          for (const auto &[at, length] : recomp_variant_code_ranges(mine))
            for (uint32_t k = 0; k < length; k++) bytes.insert((at & 0xFF0000) | (uint16_t)(at + k));
        } else {
          c.leftOut.push_back(error);
        }
        // A failure here adds no leftOut entry: the reference's ranges for this state are simply
        // absent from the set, and error is overwritten.
        if (recomp_plan_variant(reference, manifest, r, st, &theirs, &error))
          for (const auto &[at, length] : recomp_variant_code_ranges(theirs))
            for (uint32_t k = 0; k < length; k++) bytes.insert((at & 0xFF0000) | (uint16_t)(at + k));
      }
      // std::set iterates in ascending order, so firstDifference ends up as the lowest differing
      // address.
      for (uint32_t a : bytes) {
        c.bytesCompared++;
        if (image.read(a) != reference.read(a)) {
          // The post-increment tests the count before it grows, so only the first mismatch sets
          // firstDifference.
          if (c.bytesDiffering++ == 0) c.firstDifference = a;
        }
      }
    }
    // differs() converts to 1 or 0, so differing counts routines, not bytes or facts.
    out.differing += c.differs();
    out.routines.push_back(std::move(c));
  }
  return out;
}

std::string recomp_image_report_text(const RecompImageComparison &comparison, const std::string &imageName) {
  std::ostringstream o;
  o << "Where the code of " << imageName << " differs from the reconstruction (generated/cartridge/ and its\n"
    << "documented facts in generated/cartridge/oracle.txt). Every routine was translated from the dump's\n"
    << "own bytes; this report only says where the reconstruction would need mending.\n\n";
  o << recomp_fmt("%zu routines, %u differ\n\n", comparison.routines.size(), comparison.differing);
  for (const RecompRoutineComparison &c : comparison.routines) {
    // Bank and offset are printed apart: 0x018000 appears as $01:8000.
    o << recomp_fmt("$%02X:%04X %-16s ", c.address >> 16, c.address & 0xFFFF, c.name.c_str());
    if (!c.differs()) {
      o << recomp_fmt("same (%u bytes of code)\n", c.bytesCompared);
      continue;
    }
    o << "differs\n";
    if (c.bytesDiffering)
      o << recomp_fmt("    bytes: %u of %u differ from the synthetic cartridge, the first at $%02X:%04X\n", c.bytesDiffering,
               c.bytesCompared, c.firstDifference >> 16, c.firstDifference & 0xFFFF);
    for (const std::string &m : c.oracle) o << "    documented fact fails: " << m << "\n";
    for (const std::string &m : c.leftOut) o << "    not translated: " << m << "\n";
  }
  return o.str();
}
