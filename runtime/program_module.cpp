/*
 * Keeps a registry of program modules and the selected dispatch and RAM-guard tables, and decides,
 * for each guest address, whether compiled code may run there. Lookups bisect the selected table
 * (or the generated globals when nothing is selected), pick the variant from the M and X flags,
 * and then refuse it if its cartridge bytes differed at the last check or if its work-RAM bytes
 * changed since translation. The dispatch entry points either call the compiled function or hand
 * the address to the interpreter tier, counting entries and misses. Every selection bumps a
 * generation counter and clears the refusal list, which a later cartridge check rebuilds.
 */
#include "runtime/program_module.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/cart.h"
#include "machine/snes.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "runtime/recomp_hw.h"
#include "runtime/runtime_hooks.h"

// The registry holds at most 16 modules; the report table tracks at most 32 distinct addresses,
// and any address beyond that shares slot 0's counter.
enum { kMaxModules = 16, kMaxGuardReports = 32 };

// The selected program: a null table selects the generated one.
static const DispatchEntry *s_sel_dispatch;
static uint32_t s_sel_dispatch_count;
// Consulted only while s_sel_dispatch is non-null; otherwise the generated guard globals apply.
static const RamRoutineGuard *s_sel_guards;
static uint32_t s_sel_guard_count;

// Read by cpu_dispatch_found_totals and zeroed only by the test reset.
static uint64_t s_dispatch_entries, s_dispatch_misses;
// Starts at 1 and grows on every cpu_select_program call, so a value read earlier differs after
// any selection.
static uint64_t s_dispatch_generation = 1;

// Per-address refusal tally, kept only to thin out repeated log lines.
struct GuardReport {
  uint32_t pc24;
  uint64_t count;
};
static GuardReport s_guard_reports[kMaxGuardReports];
static uint32_t s_guard_report_count;

static const SnesProgramModule *s_modules[kMaxModules];
static uint32_t s_module_count;
static const SnesProgramModule *s_active_module;

// An empty table, so that the interpreted selection makes every lookup miss.
static const DispatchEntry s_no_rows[1] = {};

// A non-null selection wins even when its count is 0, which is how the interpreted selection's
// empty table makes every lookup miss.
static const DispatchEntry *table(uint32_t *count) {
  if (s_sel_dispatch) {
    *count = s_sel_dispatch_count;
    return s_sel_dispatch;
  }
  *count = g_dispatch_table_count;
  return g_dispatch_table;
}

// With a program selected but no guards, this yields a null table with count 0, so every work-RAM
// target finds no guard record and is blocked.
static const RamRoutineGuard *guard_table(uint32_t *count) {
  if (s_sel_dispatch) {
    *count = s_sel_guards ? s_sel_guard_count : 0;
    return s_sel_guards;
  }
  *count = g_ram_routine_guard_count;
  return g_ram_routine_guards;
}

// Rows of both tables are sorted ascending by pc24 and unique.
template <typename Row>
static const Row *bisect(const Row *rows, uint32_t count, uint32_t pc24) {
  // Lower-bound search: for rows {0x10,0x20,0x30} and 0x20, mid=1 sets hi=1, mid=0 sets lo=1, and
  // rows[1] matches; for 0x25, lo ends at 2 and 0x30 differs, giving null.
  uint32_t lo = 0, hi = count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (rows[mid].pc24 < pc24)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < count && rows[lo].pc24 == pc24 ? &rows[lo] : nullptr;
}

static const DispatchEntry *find_row(uint32_t pc24) {
  uint32_t count;
  const DispatchEntry *rows = table(&count);
  return bisect(rows, count, pc24);
}

static const RamRoutineGuard *find_guard(uint32_t pc24) {
  uint32_t count;
  const RamRoutineGuard *rows = guard_table(&count);
  return bisect(rows, count, pc24);
}

// 32-bit FNV-1a with the standard offset basis and prime; the inline loops below compute the same
// hash so their results compare with generated hashes.
uint32_t fnv1a32(const uint8_t *data, size_t length) {
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < length; i++)
    h = (h ^ data[i]) * 16777619u;
  return h;
}

// Variants whose cartridge bytes differ from the ones they were translated from, sorted.
uint32_t g_recomp_refused_count;
// Kept sorted by pointer value so std::binary_search in recomp_variant_refused_slow works; each
// check rebuilds it from empty.
static std::vector<RecompFunc> s_refused;

static bool fn_less(RecompFunc a, RecompFunc b) { return (uintptr_t)a < (uintptr_t)b; }

bool recomp_variant_refused_slow(RecompFunc fn) {
  return std::binary_search(s_refused.begin(), s_refused.end(), fn, fn_less);
}

void cpu_clear_refused_variants(void) {
  s_refused.clear();
  g_recomp_refused_count = 0;
}

// Each guard hashes the bytes of its ranges, ranges[first_range] through range_count entries, read
// through the supplied reader; a guard is matched only when every byte was mapped and the hash
// equals g.hash, otherwise its function is refused. Returns the matched count.
uint32_t cpu_check_rom_variants(const RomVariantGuard *guards, uint32_t count, const RomGuardRange *ranges,
                                RomByteReader read, void *context) {
  cpu_clear_refused_variants();
  const char *verbose = getenv("KESTRIX_RECOMP_VERBOSE");
  // Listing is on only when the variable is set, non-empty and not "0".
  const bool listRefused = verbose && verbose[0] && strcmp(verbose, "0") != 0;
  uint32_t matched = 0;
  for (uint32_t i = 0; guards && i < count; i++) {
    const RomVariantGuard &g = guards[i];
    uint32_t h = 0x811C9DC5u;
    bool mapped = true;
    for (uint32_t r = 0; r < g.range_count && mapped; r++) {
      const RomGuardRange &range = ranges[g.first_range + r];
      for (uint32_t k = 0; k < range.length; k++) {
        // Instruction fetches wrap within the program bank.
        uint32_t at = (range.pc24 & 0xFF0000) | (uint16_t)(range.pc24 + k);
        int byte = read ? read(context, at) : -1;
        if (byte < 0) {
          mapped = false;
          break;
        }
        h = (h ^ (uint8_t)byte) * 16777619u;
      }
    }
    if (mapped && h == g.hash) {
      matched++;
      continue;
    }
    // A guard without a function still counts as unmatched but adds nothing to the refusal list.
    if (g.fn)
      s_refused.push_back(g.fn);
    if (listRefused)
      fprintf(stderr, "[recomp] refused $%06X M%dX%d: its bytes differ in this cartridge\n", g.pc24,
              (g.variant >> 1) & 1, g.variant & 1);
  }
  // Sorted only once all refusals are collected, before anything searches the list.
  std::sort(s_refused.begin(), s_refused.end(), fn_less);
  g_recomp_refused_count = (uint32_t)s_refused.size();
  fprintf(stderr, "[recomp] %u of %u compiled variants match this cartridge\n", matched, count);
  fflush(stderr);
  return matched;
}

// Returns -1 when the cartridge maps no ROM byte at that address, which the check treats as
// unmapped.
static int read_cart_byte(void *context, uint32_t pc24) {
  Cart *cart = (Cart *)context;
  uint8_t *p = cart_getRomPtr(cart, (uint8_t)(pc24 >> 16), (uint16_t)pc24);
  return p ? *p : -1;
}

uint32_t cpu_check_rom_variants_against_cart(const RomVariantGuard *guards, uint32_t count,
                                             const RomGuardRange *ranges) {
  // With no cartridge or no ROM the reader is null, so every guard whose ranges cover at least one
  // byte is refused.
  Cart *cart = g_snes && g_snes->cart && g_snes->cart->rom ? g_snes->cart : nullptr;
  return cpu_check_rom_variants(guards, count, ranges, cart ? read_cart_byte : nullptr, cart);
}

// Bit 1 is M and bit 0 is X, matching the M%dX%d log; M set with X clear gives index 2.
static int variant_index(const CpuState *cpu) { return ((cpu->m & 1) << 1) | (cpu->x & 1); }

static bool is_wram_bank(uint32_t pc24) {
  uint32_t bank = (pc24 >> 16) & 0xFF;
  return bank == 0x7E || bank == 0x7F;
}

// Counts a refusal for the target; true when the count just reached a power of two, so reports
// thin out as a refusal repeats.
static bool guard_report_due(uint32_t pc24, uint64_t *count) {
  // Addresses are added only when absent, so at most one slot matches; once the table is full,
  // unknown addresses all count on slot 0, whose pc24 stays as first recorded.
  GuardReport *entry = nullptr;
  for (uint32_t i = 0; i < s_guard_report_count; i++)
    if (s_guard_reports[i].pc24 == pc24)
      entry = &s_guard_reports[i];
  if (!entry) {
    if (s_guard_report_count < kMaxGuardReports) {
      entry = &s_guard_reports[s_guard_report_count++];
      entry->pc24 = pc24;
      entry->count = 0;
    } else {
      entry = &s_guard_reports[0];
    }
  }
  *count = ++entry->count;
  // Powers of two report: counts 1, 2, 4 and 8 do, while 3 gives 3 & 2 = 2 and stays quiet.
  return (*count & (*count - 1)) == 0;
}

// Hash of a work-RAM routine's live bytes, the offset wrapping within its bank. Through the bus
// the reads also leave their mark (cartridge bus address, open bus) as the CPU's own would.
static uint32_t live_hash(CpuState *cpu, uint32_t pc24, uint32_t length, bool throughBus) {
  // Bank 0x7F reads the second 64 KiB of cpu->ram in the direct path; the 16-bit offset wraps, so
  // 0x7EFFFF with length 2 reads 7E:FFFF then 7E:0000.
  uint32_t h = 0x811C9DC5u;
  uint8_t bank = (uint8_t)(pc24 >> 16);
  uint16_t offset = (uint16_t)pc24;
  for (uint32_t i = 0; i < length; i++) {
    uint16_t a = (uint16_t)(offset + i);
    uint8_t byte;
    if (throughBus)
      byte = cpu_read8(cpu, bank, a);
    else
      byte = cpu->ram[(bank == 0x7F ? 0x10000u : 0u) + a];
    h = (h ^ byte) * 16777619u;
  }
  return h;
}

// Only banks 0x7E and 0x7F are guarded: a work-RAM target with no guard record is always blocked,
// and one with a record is blocked when its live bytes, read through the bus, hash differently.
static bool ram_guard_blocks(CpuState *cpu, uint32_t pc24) {
  if (!is_wram_bank(pc24))
    return false;
  const RamRoutineGuard *g = find_guard(pc24);
  uint64_t count;
  if (!g) {
    if (guard_report_due(pc24, &count)) {
      fprintf(stderr,
              "[ram-guard] $%06X has an AOT body but no guard record; refusing to bounce, running "
              "interpreter floor [x%llu]\n",
              pc24, (unsigned long long)count);
      fflush(stderr);
    }
    return true;
  }
  uint32_t h = live_hash(cpu, pc24, g->length, true);
  if (h == g->hash)
    return false;
  if (guard_report_due(pc24, &count)) {
    fprintf(stderr,
            "[ram-guard] $%06X live WRAM bytes no longer match the recompiled snapshot (expected FNV "
            "%08X, got %08X); running interpreter floor [x%llu]\n",
            pc24, g->hash, h, (unsigned long long)count);
    fflush(stderr);
  }
  return true;
}

// Checks run cheapest first: the keep-interpreted hook, the row, the exact M/X variant, the
// refusal list, and last the RAM guard, which reads guest memory; any failure gives null.
RecompFunc _cpu_dispatch_lookup(CpuState *cpu, uint32_t pc24) {
  if (runtime_hook_keep_interpreted())
    return nullptr;
  const DispatchEntry *row = find_row(pc24 & 0xFFFFFF);
  if (!row)
    return nullptr;
  RecompFunc fn = row->variants[variant_index(cpu)];
  if (!fn || recomp_variant_refused(fn) || ram_guard_blocks(cpu, pc24 & 0xFFFFFF))
    return nullptr;
  return fn;
}

// The target, or its FastROM twin 128 banks away when both read the same ROM byte.
static RecompFunc lookup_with_mirror(CpuState *cpu, uint32_t target24) {
  // For target 0x008123 the twin is 0x808123, and vice versa.
  RecompFunc fn = _cpu_dispatch_lookup(cpu, target24);
  if (fn)
    return fn;
  // The twin's row is looked up first: it is a short search, the mirror test reads the board's
  // ROM map twice, and without a row the twin has nothing to enter anyway.
  uint32_t twin = (target24 ^ 0x800000) & 0xFFFFFF;
  if (find_row(twin) && dispatch_has_rom_mirror(target24))
    fn = _cpu_dispatch_lookup(cpu, twin);
  return fn;
}

int cpu_dispatch_has_entry(CpuState *cpu, uint32_t target24) {
  return lookup_with_mirror(cpu, target24 & 0xFFFFFF) != nullptr;
}

// Only asks whether either address has a row, ignoring variants, refusals, guards and whether the
// two banks really mirror.
bool cpu_dispatch_has_rows(uint32_t target24) {
  target24 &= 0xFFFFFF;
  return find_row(target24) || find_row(target24 ^ 0x800000);
}

uint64_t cpu_dispatch_generation(void) { return s_dispatch_generation; }

// On a miss nothing in the CPU state changes and 0 is returned; on a hit the caller's frame size
// is stored before the compiled body runs.
int32_t cpu_dispatch_pc_paired(CpuState *cpu, uint32_t target24, uint8_t frameSize) {
  RecompFunc fn = lookup_with_mirror(cpu, target24 & 0xFFFFFF);
  if (!fn) {
    s_dispatch_misses++;
    return 0;
  }
  s_dispatch_entries++;
  cpu->host_return_valid = frameSize;
  return fn(cpu);
}

// Return-address entries store 0 in host_return_valid, unlike the call paths which store the frame
// size, and switch PB to the target's bank.
static int32_t enter_for_return(CpuState *cpu, RecompFunc fn, uint32_t target24) {
  cpu->host_return_valid = 0;
  cpu->PB = (uint8_t)(target24 >> 16);
  s_dispatch_entries++;
  return fn(cpu);
}

// The mirror branch enters the twin's variant without a RAM-guard check, and PB still takes the
// bank of the pulled address, not the twin's.
int32_t cpu_dispatch_pc_from(CpuState *cpu, uint32_t target24, uint16_t sAfterReturn, uint32_t site24) {
  target24 &= 0xFFFFFF;
  int v = variant_index(cpu);
  const DispatchEntry *row = find_row(target24);
  if (row && row->variants[v] && !recomp_variant_refused(row->variants[v]) &&
      !ram_guard_blocks(cpu, target24))
    return enter_for_return(cpu, row->variants[v], target24);
  if (dispatch_has_rom_mirror(target24)) {
    const DispatchEntry *mirror = find_row((target24 ^ 0x800000) & 0xFFFFFF);
    if (mirror && mirror->variants[v] && !recomp_variant_refused(mirror->variants[v]))
      return enter_for_return(cpu, mirror->variants[v], target24);
  }
  // No compiled code for the pulled address: the interpreter goes on there, for a row without code
  // and for an address without any row alike. Only restoring S and PB and returning 0 for the
  // latter would continue the compiled caller as if its call had returned normally; where the
  // guest rearranged its stack (it returns to an address it pushed itself) the console runs the
  // code at the pulled address, and so does this.
  s_dispatch_misses++;
  cpu->host_return_valid = 0;
  cpu->PB = (uint8_t)(target24 >> 16);
  return interp_tier_dispatch_popped_return(cpu, target24, site24, sAfterReturn);
}

// Passes 0xFFFFFF as site24.
int32_t cpu_dispatch_pc(CpuState *cpu, uint32_t target24, uint16_t s) {
  return cpu_dispatch_pc_from(cpu, target24, s, 0xFFFFFF);
}

// The return address is pushed before the lookup so the interpreter path sees the same stack; for
// site24 0x008000 it writes 0x80 at S and 0x02 at S-1, then lowers S by 2, and the compiled body
// is told the frame is 2 bytes.
int32_t cpu_dispatch_call_pc(CpuState *cpu, uint32_t target24, uint32_t site24) {
  uint16_t ret = (uint16_t)(site24 + 2);
  cpu_write8(cpu, 0, cpu->S, (uint8_t)(ret >> 8));
  cpu_write8(cpu, 0, (uint16_t)(cpu->S - 1), (uint8_t)ret);
  cpu->S = (uint16_t)(cpu->S - 2);
  RecompFunc fn = lookup_with_mirror(cpu, target24 & 0xFFFFFF);
  if (!fn) {
    s_dispatch_misses++;
    return interp_tier_run_call(cpu, target24 & 0xFFFFFF, site24);
  }
  s_dispatch_entries++;
  cpu->host_return_valid = 2;
  return fn(cpu);
}

// The caller has already pushed the frame; a 3-byte frame switches PB to the target bank for the
// body, and the saved PB is put back after the compiled function returns.
int32_t cpu_dispatch_call_pc_pushed(CpuState *cpu, uint32_t target24, uint32_t site24,
                                    uint8_t frameSize, uint32_t *frameRecord) {
  RecompFunc fn = lookup_with_mirror(cpu, target24 & 0xFFFFFF);
  if (!fn) {
    s_dispatch_misses++;
    return interp_tier_run_call_frame(cpu, target24 & 0xFFFFFF, site24, frameSize, frameRecord);
  }
  s_dispatch_entries++;
  uint8_t savedPb = cpu->PB;
  if (frameSize == 3)
    cpu->PB = (uint8_t)(target24 >> 16);
  cpu->host_return_valid = frameSize;
  int32_t r = fn(cpu);
  cpu->PB = savedPb;
  return r;
}

// Falls back to the twin's row only when the banks mirror; with no row at either address the count
// is 0.
uint8_t cpu_dispatch_inline_arg_bytes(uint32_t target24) {
  const DispatchEntry *row = find_row(target24 & 0xFFFFFF);
  if (!row && dispatch_has_rom_mirror(target24 & 0xFFFFFF))
    row = find_row((target24 ^ 0x800000) & 0xFFFFFF);
  return row ? row->inline_arg_bytes : 0;
}

// Mirrors the lookup order to name the first reason compiled code would be skipped, but reads work
// RAM directly from g_cpu so the query leaves no bus side effects; it does not consult the
// keep-interpreted hook, and both a non-work-RAM target and a matching guard give the same final
// string.
const char *cpu_dispatch_entry_reason(uint32_t target24, int variantIndex) {
  target24 &= 0xFFFFFF;
  const DispatchEntry *row = find_row(target24);
  if (!row && dispatch_has_rom_mirror(target24))
    row = find_row((target24 ^ 0x800000) & 0xFFFFFF);
  if (!row)
    return "missing_entry";
  if (!row->variants[variantIndex & 3])
    return "missing_exact_variant";
  if (recomp_variant_refused(row->variants[variantIndex & 3]))
    return "rom_bytes_differ";
  if (!is_wram_bank(target24))
    return "compiled_entry_available_check_policy";
  const RamRoutineGuard *g = find_guard(target24);
  if (!g)
    return "ram_guard_missing";
  if (live_hash(&g_cpu, target24, g->length, false) != g->hash)
    return "ram_guard_mismatch";
  return "compiled_entry_available_check_policy";
}

// Either output pointer may be null and is then skipped.
void cpu_dispatch_found_totals(uint64_t *entries, uint64_t *misses) {
  if (entries)
    *entries = s_dispatch_entries;
  if (misses)
    *misses = s_dispatch_misses;
}

// The dispatch log is off: counts are 0 and the JSON dump records it as disabled.
uint32_t cpu_dispatch_log_count(void) { return 0; }
uint32_t cpu_dispatch_log_at(void) { return 0; }

void CpuDispatchLogDumpJson(FILE *file) {
  fputs("  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n", file);
}

// A null table selects the generated globals, with counts forced to 0 whenever a table is null;
// clearing the refusals means the selection's variants stay unrefused until a cartridge check runs
// again.
void cpu_select_program(const DispatchEntry *dispatch, uint32_t count, const RamRoutineGuard *guards,
                        uint32_t guardCount) {
  s_sel_dispatch = dispatch;
  s_sel_dispatch_count = dispatch ? count : 0;
  s_dispatch_generation++;
  s_sel_guards = guards;
  s_sel_guard_count = guards ? guardCount : 0;
  cpu_clear_refused_variants();
}

// A non-null empty table, unlike nullptr, which would select the generated one.
void cpu_select_interpreted_program(void) { cpu_select_program(s_no_rows, 0, nullptr, 0); }

// Compares 1 to 4 bytes mapped at pc24, the offset wrapping within its bank, with the ROM image at
// romOffset; false without a loaded ROM, for a length outside 1..4, or when the span runs past the
// image.
bool cpu_aot_rom_mapping_matches(uint32_t pc24, uint32_t romOffset, uint32_t length) {
  if (!g_snes || !g_snes->cart || !g_snes->cart->rom || length < 1 || length > 4)
    return false;
  Cart *cart = g_snes->cart;
  if ((uint64_t)romOffset + length > cart->romSize)
    return false;
  for (uint32_t i = 0; i < length; i++) {
    uint8_t *p = cart_getRomPtr(cart, (uint8_t)(pc24 >> 16), (uint16_t)((pc24 & 0xFFFF) + i));
    if (!p || *p != cart->rom[romOffset + i])
      return false;
  }
  return true;
}

// Only the pointer is stored, so the module must outlive the registry; returns 1 only when it was
// added, rejecting a missing id, a duplicate id or a full registry.
int snes_program_module_register(const SnesProgramModule *module) {
  if (!module || !module->id || !module->id[0]) {
    fprintf(stderr, "[program-module] refusing a module with no id\n");
    return 0;
  }
  if (snes_program_module_find(module->id)) {
    fprintf(stderr,
            "[program-module] duplicate module id '%s' -- two generated trees claim the same "
            "identity; the second is ignored\n",
            module->id);
    return 0;
  }
  if (s_module_count >= kMaxModules) {
    fprintf(stderr, "[program-module] registry full (%u); module '%s' dropped\n", (unsigned)kMaxModules,
            module->id);
    return 0;
  }
  s_modules[s_module_count++] = module;
  return 1;
}

uint32_t snes_program_module_count(void) { return s_module_count; }

const SnesProgramModule *snes_program_module_at(uint32_t index) {
  return index < s_module_count ? s_modules[index] : nullptr;
}

// Linear search by string; ids are unique because registration rejects duplicates.
const SnesProgramModule *snes_program_module_find(const char *id) {
  if (!id)
    return nullptr;
  for (uint32_t i = 0; i < s_module_count; i++)
    if (!strcmp(s_modules[i]->id, id))
      return s_modules[i];
  return nullptr;
}

// A rom_size of 0 skips the size check; a failing hash hook counts as no match.
int snes_program_module_rom_matches(const SnesProgramModule *module, const uint8_t *data, size_t size) {
  if (!module || !data || size == 0)
    return 0;
  if (module->rom_size != 0 && module->rom_size != size)
    return 0;
  uint8_t digest[32];
  if (!runtime_hook_sha256(data, size, digest))
    return 0;
  return memcmp(digest, module->rom_sha256, 32) == 0;
}

// The module becomes active even when its tables are null, in which case the generated tables are
// used.
void snes_program_module_select(const SnesProgramModule *module) {
  s_active_module = module;
  if (module) {
    cpu_select_program(module->dispatch, module->dispatch_count, module->guards, module->guard_count);
    // Chosen after the cartridge was loaded: its variants are checked against it now (otherwise
    // the machine checks them when it loads the cartridge).
    if (g_snes && g_snes->cart && g_snes->cart->rom)
      snes_program_module_check_cart(module);
  } else {
    cpu_select_program(nullptr, 0, nullptr, 0);
  }
}

// A module without ROM guards checks nothing, leaving the refusal list as the selection cleared
// it.
void snes_program_module_check_cart(const SnesProgramModule *module) {
  if (module && module->rom_guards)
    cpu_check_rom_variants_against_cart(module->rom_guards, module->rom_guard_count, module->rom_guard_ranges);
}

const SnesProgramModule *snes_program_module_active(void) { return s_active_module; }

// Empties the registry too, so the generated module must be registered again; the generation
// counter keeps climbing through the reselect.
void program_module_reset_for_tests(void) {
  s_module_count = 0;
  s_active_module = nullptr;
  cpu_select_program(nullptr, 0, nullptr, 0);
  s_dispatch_entries = s_dispatch_misses = 0;
  s_guard_report_count = 0;
}
