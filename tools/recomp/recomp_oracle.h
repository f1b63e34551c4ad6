// tools/recomp/recomp_oracle.h: the facts the cartridge's documentation gives about its routines
// (block starts with their base cycle counts, block moves, call and return sites, pushed return
// addresses), read from a data file and checked against the translator's analysis of an image.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/recomp/recomp_translate.h"

struct RecompOracleBlock {
  uint32_t address = 0;  // 16-bit, in the routine's bank
  uint32_t cycles = 0;
};

struct RecompOracleCall {
  uint32_t site = 0;              // 16-bit
  uint32_t target = 0xFFFFFFFF;   // 24-bit, or none given
};

struct RecompOracleRoutine {
  uint32_t address = 0;  // 24-bit
  int state = 3;         // (m << 1) | x
  std::vector<RecompOracleBlock> blocks;  // complete list
  std::vector<RecompOracleBlock> moves;   // block moves: address and cost per further byte
  std::vector<RecompOracleCall> calls;
  std::vector<std::pair<uint32_t, uint32_t>> pushes;  // call site -> pushed return address
  std::vector<uint32_t> returns;
  std::vector<uint32_t> starts;  // block starts (resume points) given without a count
  bool startsComplete = false;   // given as "resume": the list of block starts is complete
  std::string exits;             // "RTS", "RTL" or "RTI": every return instruction is of this kind
  std::vector<std::pair<uint32_t, uint32_t>> tables;  // call table address -> entries
  std::vector<std::string> unconfirmed;
  int blockCount = -1;           // "blocks N": the documented number of block starts, or none given
  // "gap FACT": documented facts that the reconstruction does not reproduce yet, one record per
  // line (a "gap resume" list may continue on the next "gap resume" lines). On the reconstruction
  // each must fail, and the routine does not count as passing.
  std::vector<RecompOracleRoutine> gaps;
  int line = 0;
};

// Parses the oracle text; false with *error set ("line N: ...") on a malformed line.
bool recomp_oracle_parse(const std::string &text, std::vector<RecompOracleRoutine> *out,
                         std::string *error);

struct RecompOracleResult {
  std::vector<std::string> mismatches;  // empty: the routine's facts all hold
  // Documented facts the translation does not reproduce: the gap records that fail (with their
  // mismatches), and call sites that hold in the image but lie past a stop of the translation.
  std::vector<std::string> open;
  std::vector<int> gapsHolding;         // lines of gap records that hold: no longer gaps
  uint32_t blocksGiven = 0;
  uint32_t blocksReproduced = 0;        // given block starts found with the given count
};

// Plans the routine's variant from the image with the manifest and checks every fact.
RecompOracleResult recomp_oracle_check(const RecompImage &image, const RecompManifest &manifest,
                                       const RecompOracleRoutine &routine);
