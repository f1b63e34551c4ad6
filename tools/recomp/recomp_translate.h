// tools/recomp/recomp_translate.h: the translator. It reads a LoROM cartridge image and a
// manifest of routines (address, entry widths, and the facts the code alone cannot give: call and
// jump tables, stop points, extra block starts, the widths a callee leaves behind), finds each
// variant's instructions and basic blocks with their cycle counts, and writes C++ source: one file
// per bank of variant functions and one with the dispatch rows.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct RecompManifestRoutine {
  uint32_t address = 0;              // 24-bit entry
  std::vector<int> states;           // entry widths, each (m << 1) | x
  bool scheduler = false;            // header also yields while a scheduler run is active
  bool interim = false;              // runs in the interpreter from its entry until translated;
                                     // reached only by direct calls, so it has no dispatch row
  std::string alias;                 // name base instead of bank_BB_AAAA (e.g. I_NMI)
  std::map<uint32_t, uint32_t> tables;  // table address (24-bit, program bank) -> entries
  std::set<uint32_t> stops;          // instructions the translation leaves to the interpreter
  std::set<uint32_t> blocks;         // block starts listed beside the derived ones
  int line = 0;
};

// An exit state meaning "the callee returns with widths that differ by path" ("exit BB:AAAA any"):
// until a REP or SEP fixes them, only instructions that mean and cost the same in every width may
// follow the call.
inline constexpr int kRecompWidthsUnknown = -1;

struct RecompManifest {
  std::vector<RecompManifestRoutine> routines;
  std::set<uint32_t> emptyRows;      // rows without code
  std::map<uint32_t, int> exitStates;  // callee -> widths it returns with, or kRecompWidthsUnknown
};

// Parses the manifest text; false with *error set ("line N: ...") on a malformed line.
bool recomp_manifest_parse(const std::string &text, RecompManifest *out, std::string *error);

// One decoded instruction of a variant.
struct RecompInsn {
  uint32_t pc = 0;  // 24-bit
  uint8_t opcode = 0;
  uint32_t operand = 0;
  int length = 0;
  int m = 1, x = 1;   // widths in force (-1: unknown after a call, see kRecompWidthsUnknown)
  bool stop = false;  // left to the interpreter
};

struct RecompBlock {
  uint32_t start = 0;
  uint32_t cycles = 0;
  std::vector<RecompInsn> insns;
};

struct RecompVariantPlan {
  const RecompManifestRoutine *routine = nullptr;
  int state = 3;
  std::string name;
  std::vector<RecompBlock> blocks;  // in address order
};

struct RecompImage {
  std::vector<uint8_t> bytes;
  // LoROM: banks $00-$7D and $80-$FF, offsets $8000-$FFFF. -1 outside the image.
  int read(uint32_t address24) const;
};

// Finds the instructions and blocks of one variant. False with *error set when the code cannot be
// followed (a width conflict, a PLP without its PHP, bytes outside the image, overlapping code).
bool recomp_plan_variant(const RecompImage &image, const RecompManifest &manifest,
                         const RecompManifestRoutine &routine, int state, RecompVariantPlan *out,
                         std::string *error);

// The bytes a variant reads as code, as (24-bit start, length) ranges: its instructions in address
// order (neighbours merged), then every call or jump table it reads, two bytes an entry. Offsets
// wrap within the bank as the CPU's fetches do. These are the bytes its guard hashes.
std::vector<std::pair<uint32_t, uint32_t>> recomp_variant_code_ranges(const RecompVariantPlan &plan);

// printf into a string, whatever its length: the translator's messages, reports and generated text.
std::string recomp_fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A number of the manifest or the oracle: digits of `base` (16 for addresses, 10 for counts) and
// nothing else, at most `max`. A sign, a blank, a prefix or an empty text is refused (strtoul
// alone reads "+5" as 5 and "-18446744073709551615" as 1), and so is a value past max.
bool recomp_parse_digits(const std::string &text, int base, uint32_t max, uint32_t *out);

std::string recomp_variant_name(const RecompManifestRoutine &routine, int state);
std::string recomp_alias_name(const RecompManifestRoutine &routine);

struct RecompOutput {
  std::map<int, std::string> bankFiles;  // bank -> source of bankBB_v2.cpp
  std::string dispatch;                  // source of dispatch_v2.cpp
  std::string declarations;              // recomp_variants.h: every variant function
  std::vector<std::string> diagnostics;  // variants left out, with the reason
};

// A fault planted on purpose into the generated code, so that a test can show that its comparison
// with the interpreter catches it. Never used for the program.
enum class RecompPlantKind { DropWrite, SwapWithNext, CycleOff, NoDirectPageExtra };
struct RecompPlant {
  RecompPlantKind kind;
  uint32_t address = 0;  // 24-bit: the instruction (or for CycleOff the block) it applies to
};
// "drop-write:BB:AAAA", "swap:BB:AAAA", "cycle:BB:AAAA", "no-dp-extra:BB:AAAA".
bool recomp_plant_parse(const std::string &text, RecompPlant *out);

struct RecompOptions {
  std::string ns;  // namespace around everything generated (tests); empty for the program
  std::vector<RecompPlant> plants;
};

// Plans and writes every variant of the manifest. A variant whose plan fails is left out (its
// slot stays empty, so its callers run the routine in the interpreter) and named in diagnostics.
RecompOutput recomp_translate(const RecompImage &image, const RecompManifest &manifest,
                              const RecompOptions &options);
