// runtime/program_module.h: the dispatch table of compiled routines (one variant per entry state
// of the m and x flags), the guards of routines that live in work RAM, the entries into compiled
// code, and the registry of generated program modules (the generated program's own module record
// and its registration are in runtime/module_v2.h).
#pragma once
#include <cstdint>
#include <cstdio>

struct CpuState;

// A compiled routine variant: 0 for a normal return; N > 0 makes its caller unwind N - 1 further
// compiled frames; kRecompYield unwinds every frame.
typedef int32_t (*RecompFunc)(CpuState *cpu);
enum : int32_t { kRecompYield = 0x40000000 };

struct DispatchEntry {
  uint32_t pc24;
  RecompFunc variants[4];  // indexed by (m << 1) | x: M0X0, M0X1, M1X0, M1X1
  uint8_t inline_arg_bytes;
};

struct RamRoutineGuard {
  uint32_t pc24;
  uint32_t length;
  uint32_t hash;  // FNV-1a 32 of the routine's bytes when it was compiled
};

// The cartridge bytes one compiled variant was translated from: its instructions and the call and
// jump tables it read, as ranges whose offsets wrap within their bank as the CPU's fetches do.
struct RomGuardRange {
  uint32_t pc24;
  uint32_t length;
};
struct RomVariantGuard {
  uint32_t pc24;        // the routine's row
  uint8_t variant;      // (m << 1) | x
  RecompFunc fn;        // the variant
  uint32_t first_range; // into the ranges table
  uint32_t range_count;
  uint32_t hash;        // FNV-1a 32 over the bytes of the ranges, in order
};

struct SnesProgramModule {
  const char *id;
  const char *label;
  const DispatchEntry *dispatch;
  uint32_t dispatch_count;
  const RamRoutineGuard *guards;
  uint32_t guard_count;
  uint32_t rom_size;  // 0 = any
  uint8_t rom_sha256[32];
  const char *program_digest;
  const char *build_digest;
  const RomVariantGuard *rom_guards;
  uint32_t rom_guard_count;
  const RomGuardRange *rom_guard_ranges;
};

// The generated tables (generated/).
extern const DispatchEntry g_dispatch_table[];
extern const uint32_t g_dispatch_table_count;
extern const RamRoutineGuard g_ram_routine_guards[];
extern const uint32_t g_ram_routine_guard_count;
extern const uint8_t g_program_rom_sha256[32];
extern const char g_program_digest[];
extern const char g_build_digest[];
extern const RomVariantGuard g_rom_variant_guards[];
extern const uint32_t g_rom_variant_guard_count;
extern const RomGuardRange g_rom_guard_ranges[];

// The guard of the cartridge bytes: each variant whose bytes differ in the loaded image is refused,
// so its callers (the dispatch rows and other compiled routines alike) run that routine in the
// interpreter. `read` gives the byte at a 24-bit address, or -1 where nothing is mapped. Prints
// "[recomp] N of M compiled variants match this cartridge" and, with KESTRIX_RECOMP_VERBOSE set,
// one line per refused variant. Returns N; the refusals stay until the next check or selection.
typedef int (*RomByteReader)(void *context, uint32_t pc24);
uint32_t cpu_check_rom_variants(const RomVariantGuard *guards, uint32_t count, const RomGuardRange *ranges,
                                RomByteReader read, void *context);
// The same check against the cartridge the machine has loaded.
uint32_t cpu_check_rom_variants_against_cart(const RomVariantGuard *guards, uint32_t count,
                                             const RomGuardRange *ranges);
void cpu_clear_refused_variants(void);
extern uint32_t g_recomp_refused_count;
bool recomp_variant_refused_slow(RecompFunc fn);
inline bool recomp_variant_refused(RecompFunc fn) {
  return g_recomp_refused_count != 0 && fn && recomp_variant_refused_slow(fn);
}

// Lookup and entries.
RecompFunc _cpu_dispatch_lookup(CpuState *cpu, uint32_t pc24);
int cpu_dispatch_has_entry(CpuState *cpu, uint32_t target24);
// Whether the selected table has a row for the target or its FastROM twin: without one,
// cpu_dispatch_has_entry is 0 whatever the CPU state. The answer holds while
// cpu_dispatch_generation stays (it moves at every selection; the tables themselves are constant).
bool cpu_dispatch_has_rows(uint32_t target24);
uint64_t cpu_dispatch_generation(void);
int32_t cpu_dispatch_pc_paired(CpuState *cpu, uint32_t target24, uint8_t frameSize);
int32_t cpu_dispatch_pc_from(CpuState *cpu, uint32_t target24, uint16_t sAfterReturn, uint32_t site24);
int32_t cpu_dispatch_pc(CpuState *cpu, uint32_t target24, uint16_t s);
int32_t cpu_dispatch_call_pc(CpuState *cpu, uint32_t target24, uint32_t site24);
int32_t cpu_dispatch_call_pc_pushed(CpuState *cpu, uint32_t target24, uint32_t site24,
                                    uint8_t frameSize, uint32_t *frameRecord);
uint8_t cpu_dispatch_inline_arg_bytes(uint32_t target24);
const char *cpu_dispatch_entry_reason(uint32_t target24, int variantIndex);
void cpu_dispatch_found_totals(uint64_t *entries, uint64_t *misses);
uint32_t cpu_dispatch_log_count(void);
uint32_t cpu_dispatch_log_at(void);
void CpuDispatchLogDumpJson(FILE *file);

void cpu_select_program(const DispatchEntry *dispatch, uint32_t count, const RamRoutineGuard *guards,
                        uint32_t guardCount);
void cpu_select_interpreted_program(void);
bool cpu_aot_rom_mapping_matches(uint32_t pc24, uint32_t romOffset, uint32_t length);

// FNV-1a 32 (offset basis $811C9DC5, prime 16777619).
uint32_t fnv1a32(const uint8_t *data, size_t length);

// Registry of generated programs (at most 16).
int snes_program_module_register(const SnesProgramModule *module);
uint32_t snes_program_module_count(void);
const SnesProgramModule *snes_program_module_at(uint32_t index);
const SnesProgramModule *snes_program_module_find(const char *id);
int snes_program_module_rom_matches(const SnesProgramModule *module, const uint8_t *data, size_t size);
void snes_program_module_select(const SnesProgramModule *module);
const SnesProgramModule *snes_program_module_active(void);
// Refuses the module's variants whose bytes differ in the loaded cartridge.
void snes_program_module_check_cart(const SnesProgramModule *module);

// For tests: empties the registry and the selection, and the counters.
void program_module_reset_for_tests(void);
