// The differential harness's machinery; see harness.h.
#include "synthetic/harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <malloc.h>

#include SYNTHETIC_PLANTED_INCLUDE
#include "machine/cart.h"
#include "machine/snes_other.h"
#include "ppu/ppu.h"
#include "runtime/interp816.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/program_module.h"
#include "runtime/recomp_hw.h"
#include "tools/recomp/recomp_translate.h"

namespace synth {

std::string readText(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- status report ----

Report g_report;

namespace {

class ReportPrinter : public testing::Environment {
 public:
  void TearDown() override {
    // The variants the program has: every entry state of every routine in the manifest.
    RecompManifest manifest;
    std::string error;
    size_t manifestVariants = 0;
    if (recomp_manifest_parse(readText(SYNTHETIC_MANIFEST), &manifest, &error))
      for (const RecompManifestRoutine &r : manifest.routines) manifestVariants += r.states.size();
    int passing = 0, partial = 0;
    std::string partialNames;
    for (const auto &[name, ok] : g_report.variants) {
      passing += ok;
      if (ok && g_report.partial.count(name)) {
        partial++;
        partialNames += (partialNames.empty() ? "" : ", ") + name;
      }
    }
    printf("\n[recomp] status of the synthetic cartridge:\n");
    printf("[recomp]   reconstructions passing the oracle: %d of %d routines in the manifest"
           " (%d routines with documented facts)\n",
           g_report.oraclePassing, g_report.manifestRoutines, g_report.oracleRoutines);
    printf("[recomp]   variants passing the harness: %d of %zu (%zu compared; %d of them partial%s%s)\n", passing,
           manifestVariants, g_report.variants.size(), partial, partial ? ": " : "", partialNames.c_str());
    printf("[recomp]   documented block counts reproduced: %u of %u\n", g_report.blocksReproduced,
           g_report.blocksGiven);
    printf("[recomp]   unconfirmed readings: %d\n", g_report.unconfirmed);
    for (const auto &[name, ok] : g_report.variants)
      if (!ok) printf("[recomp]   failing in the harness: %s\n", name.c_str());
  }
};
const testing::Environment *const kReport = testing::AddGlobalTestEnvironment(new ReportPrinter);

}  // namespace

// ---- scripted bus ----

Script g_script;

bool timeDependent(uint16_t a) {
  return (a >= 0x2137 && a <= 0x213F) || (a >= 0x2140 && a <= 0x217F) || (a >= 0x4210 && a <= 0x4212);
}

bool scriptHook(bool write, uint8_t bank, uint16_t address, uint8_t *value) {
  if (write) {
    g_script.log.push_back({true, bank, address, *value});
    if (g_script.apuBoot && address == 0x2140) g_script.apu[0] = *value;
    return false;
  }
  auto it = g_script.reads.find(address);
  bool answered = true;
  if (it != g_script.reads.end() && !it->second.empty()) {
    size_t &k = g_script.at[address];
    *value = it->second[std::min(k, it->second.size() - 1)];
    k++;
  } else if (address >= 0x2140 && address <= 0x217F) {
    *value = g_script.apu[address & 3];
  } else if (timeDependent(address)) {
    *value = 0;
  } else {
    answered = false;
  }
  g_script.log.push_back({false, bank, address, answered ? *value : (uint8_t)0});
  return answered;
}

// The two bytes of a 16-bit store or read-modify-write may come low-high from one side and
// high-low from the other: put every such adjacent pair in address order.
// Pushes may also come in another byte order from each side: a 16-bit push is one word written
// low byte first on one side and two byte pushes, high byte first, on the other, so after a
// three-byte push the pairs below no longer line up. A run of bank-0 work-RAM writes that goes
// down the stack (each byte at most two below the bytes before it, or the high byte of a word
// just written; no other event between) is put in address order.
static bool stackWrite(const BusEvent &e) { return e.write && (e.bank & 0x7F) < 0x40 && e.address < 0x2000; }
std::vector<BusEvent> normalised(std::vector<BusEvent> log) {
  for (size_t i = 0; i < log.size(); i++) {
    if (!stackWrite(log[i])) continue;
    uint32_t lo = log[i].address, hi = lo;
    size_t j = i + 1;
    for (; j < log.size() && stackWrite(log[j]); j++) {
      const uint32_t a = log[j].address;
      if (a + 2 < lo || a > hi + 1) break;
      lo = std::min(lo, a);
      hi = std::max(hi, a);
    }
    // Stable: two writes to one byte keep their order.
    if (j - i > 2)
      std::stable_sort(log.begin() + (long)i, log.begin() + (long)j,
                       [](const BusEvent &a, const BusEvent &b) { return a.address < b.address; });
    if (j - i > 2) i = j - 1;
  }
  for (size_t i = 0; i + 1 < log.size(); i++) {
    BusEvent &a = log[i], &b = log[i + 1];
    if (!a.write || !b.write || a.bank != b.bank) continue;
    if (b.address == (uint16_t)(a.address - 1)) {
      std::swap(a, b);
      i++;
    } else if (b.address == (uint16_t)(a.address + 1)) {
      i++;  // already a low-high pair: its high byte must not pair with the next write
    }
  }
  return log;
}

// ---- the machine ----

std::vector<uint8_t> g_rom;

const Program *g_program = nullptr;

void selectCompiled() {
  if (g_program) cpu_select_program(g_program->table, g_program->count, g_program->guards, 1);
  else cpu_select_program(synthetic::g_dispatch_table, synthetic::g_dispatch_table_count,
                          synthetic::g_ram_routine_guards, 1);
}

void Machine::close() {
  cpu_set_bus_script_hook(nullptr);
  // Not the program's own table, which holds compiled variants of this cartridge too: what the
  // harness runs interpreted must enter none.
  cpu_select_interpreted_program();
  interp_bridge_reset_for_tests();
  recomp_stack_reset_for_tests();
  g_snes = nullptr;
  g_ppu = nullptr;
  g_sram = nullptr;
  g_sram_size = 0;
  if (snes) snes_free(snes);
  snes = nullptr;
}

void Machine::fresh() {
  close();
  snes = snes_init(g_ram);
  ASSERT_NE(snes, nullptr);
  g_snes = snes;
  g_ppu = snes->ppu;
  ASSERT_EQ(snes_loadRom(snes, g_rom.data(), (uint32_t)g_rom.size()), 1);
  snes_reset(snes, 1);
  g_sram = snes->cart->sram;  // the guest bus reaches battery RAM through the runtime's alias
  g_sram_size = (int)snes->cart->sramSize;
  ASSERT_NE(g_sram, nullptr);
  ASSERT_EQ(g_sram_size, 0x2000);
  memset(g_ram, 0, 0x20000);
  cpu_state_init(&g_cpu, g_ram);
  g_cpu.e = 0;
  g_cpu.S = 0x1FF0;
  snes_refresh_state_set(0, 0);
  interp_bridge_set_master_deadline(0);
}

uint16_t g_preparedS;

// Registers from the seed, then the case's own work RAM and registers, then the caller's frame: a
// JSR from $00:9000 (return to $9002), a JSL (PB, then $9003) or an interrupt (PB, $9000, P).
void prepare(const Case &c, uint32_t seed, int run) {
  std::mt19937 rng(seed);
  g_cpu.PB = (uint8_t)(c.target >> 16);
  g_cpu.DB = 0;
  g_cpu.D = 0;
  g_cpu.m = (uint8_t)(c.state >> 1);
  g_cpu.x = (uint8_t)(c.state & 1);
  g_cpu.A = (uint16_t)rng();
  g_cpu.X = (uint16_t)rng();
  g_cpu.Y = (uint16_t)rng();
  g_cpu.n = rng() & 1;
  g_cpu.v = rng() & 1;
  g_cpu.z = rng() & 1;
  g_cpu.c = rng() & 1;
  g_cpu.i = 1;
  g_cpu.d = 0;
  g_script = Script();
  c.setup(rng, run);
  if (g_cpu.x) {
    g_cpu.X &= 0xFF;
    g_cpu.Y &= 0xFF;
  }
  cpu_mirrors_to_p(&g_cpu);
  g_preparedS = g_cpu.S;
  if (c.frame == 3 || c.frame == 0) push8(0x00);
  const uint16_t ret = c.frame == 3 ? 0x9003 : c.frame == 2 ? 0x9002 : 0x9000;
  push8((uint8_t)(ret >> 8));
  push8((uint8_t)ret);
  if (c.frame == 0) push8(cpu_mirrors_to_p(&g_cpu));
  g_cpu.host_return_valid = c.frame;
}

RecompFunc rowVariant(const DispatchEntry *table, uint32_t count, uint32_t target, int state) {
  for (uint32_t i = 0; i < count; i++)
    if (table[i].pc24 == target) return table[i].variants[state];
  return nullptr;
}

void collect(Outcome *o, uint64_t cycles0, uint64_t clock0) {
  o->cycles = g_cpu.cycles - cycles0;
  o->clocks = g_cpu.master_clock - clock0;
  o->cpu = g_cpu;
  o->wram.assign(g_ram, g_ram + 0x20000);
  o->sram.assign(g_sram, g_sram + 0x2000);
  const uint8_t *video = (const uint8_t *)g_ppu->cgram;
  o->video.assign(video, video + kPpuSaveMemoryBytes);
  o->log = g_script.log;
  o->depth = g_recomp_stack_top;
}

Outcome runCase(Machine &mc, const Case &c, Side side, uint32_t seed, int run) {
  mc.fresh();
  prepare(c, seed, run);
  Outcome o;
  const uint64_t cycles0 = g_cpu.cycles, clock0 = g_cpu.master_clock, interp0 = interp816_cycles_total();
  cpu_set_bus_script_hook(scriptHook);
  if (side == Side::Interpreted) {
    o.result = c.frame == 0 ? interp_tier_dispatch_interrupt(&g_cpu, c.target)
                            : interp_tier_run_call_frame(&g_cpu, c.target, 0x009000, c.frame, nullptr);
  } else {
    const bool planted = side == Side::Planted;
    const DispatchEntry *table = planted     ? planted::g_dispatch_table
                                 : g_program ? g_program->table
                                             : synthetic::g_dispatch_table;
    const uint32_t count = planted     ? planted::g_dispatch_table_count
                           : g_program ? g_program->count
                                       : synthetic::g_dispatch_table_count;
    selectCompiled();
    RecompFunc fn = rowVariant(table, count, c.target, c.state);
    EXPECT_NE(fn, nullptr) << c.name;
    o.result = fn ? fn(&g_cpu) : -1;
    if (c.frame == 3) g_cpu.PB = 0x00;  // a compiled JSL puts its own bank back after the call
  }
  cpu_set_bus_script_hook(nullptr);
  collect(&o, cycles0, clock0);
  o.interpretedCycles = interp816_cycles_total() - interp0;
  cpu_select_interpreted_program();
  return o;
}

std::vector<std::string> differences(const Outcome &a, const Outcome &b, bool compareCycles) {
  std::vector<std::string> d;
  char buf[160];
  auto reg = [&](const char *name, uint32_t x, uint32_t y) {
    if (x != y) {
      snprintf(buf, sizeof buf, "%s %X against %X", name, x, y);
      d.push_back(buf);
    }
  };
  reg("result", (uint32_t)a.result, (uint32_t)b.result);
  reg("A", a.cpu.A, b.cpu.A);
  reg("X", a.cpu.X, b.cpu.X);
  reg("Y", a.cpu.Y, b.cpu.Y);
  reg("S", a.cpu.S, b.cpu.S);
  reg("D", a.cpu.D, b.cpu.D);
  reg("DB", a.cpu.DB, b.cpu.DB);
  reg("PB", a.cpu.PB, b.cpu.PB);
  const uint8_t fa[] = {a.cpu.n, a.cpu.v, a.cpu.m, a.cpu.x, a.cpu.d, a.cpu.i, a.cpu.z, a.cpu.c, a.cpu.e};
  const uint8_t fb[] = {b.cpu.n, b.cpu.v, b.cpu.m, b.cpu.x, b.cpu.d, b.cpu.i, b.cpu.z, b.cpu.c, b.cpu.e};
  for (int f = 0; f < 9; f++)
    if ((fa[f] & 1) != (fb[f] & 1)) d.push_back(std::string("flag ") + "nvmxdizce"[f]);
  if (compareCycles) reg("cycles", (uint32_t)a.cycles, (uint32_t)b.cycles);
  auto mem = [&](const char *name, const std::vector<uint8_t> &x, const std::vector<uint8_t> &y) {
    for (size_t i = 0; i < x.size() && i < y.size(); i++)
      if (x[i] != y[i]) {
        snprintf(buf, sizeof buf, "%s differs first at $%zX (%02X against %02X)", name, i, x[i], y[i]);
        d.push_back(buf);
        return;
      }
  };
  mem("work RAM", a.wram, b.wram);
  mem("save RAM", a.sram, b.sram);
  mem("CGRAM/OAM/VRAM", a.video, b.video);
  // The two bytes of a 16-bit store, push or read-modify-write may come low-high from one side
  // and high-low from the other: two adjacent writes to neighbouring bytes match in either order.
  // Matched side by side, since pairing each log on its own can pair a push's byte with the next
  // push's in one log and not in the other.
  size_t i = 0;
  while (i < a.log.size() && i < b.log.size()) {
    if (a.log[i] == b.log[i]) {
      i++;
      continue;
    }
    if (i + 1 < a.log.size() && i + 1 < b.log.size() && a.log[i] == b.log[i + 1] && a.log[i + 1] == b.log[i] &&
        a.log[i].write && a.log[i + 1].write && a.log[i].bank == a.log[i + 1].bank &&
        ((uint16_t)(a.log[i].address + 1) == a.log[i + 1].address ||
         (uint16_t)(a.log[i + 1].address + 1) == a.log[i].address)) {
      i += 2;
      continue;
    }
    break;
  }
  if (i < a.log.size() || i < b.log.size()) {
    snprintf(buf, sizeof buf, "bus traffic differs at event %zu of %zu/%zu", i, a.log.size(), b.log.size());
    d.push_back(buf);
    for (const std::vector<BusEvent> *l : {&a.log, &b.log})
      for (size_t j = i > 2 ? i - 2 : 0; j < i + 3 && j < l->size(); j++) {
        const BusEvent &e = (*l)[j];
        snprintf(buf, sizeof buf, "  %s %02X:%04X %02X", e.write ? "write" : "read", e.bank, e.address, e.value);
        d.push_back(buf);
      }
  }
  return d;
}
void shellCells(std::mt19937 &rng) {
  for (uint32_t a = 0x0100; a < 0x0130; a++) *wram(a) = (uint8_t)rng();
  for (uint32_t a = 0x0200; a < 0x0240; a++) *wram(a) = (uint8_t)rng();
  for (uint32_t a = 0x0800; a < 0x0A20; a++) *wram(a) = (uint8_t)rng();
  word(0x18002, 0xFFFF);
  // Game 3's NMI handler, reached through the game slots: a lag frame without animated tiles.
  *wram(0x0154) = 0xFF;
  g_script.reads[0x43FE] = {0x80};
  // Game 4's NMI handler: its $80 sequence, whose transfer list is empty ($0238) and whose
  // transfer sources ($023E-$023F) are not read from unmapped memory.
  *wram(0x3955) = 1;
  *wram(0x0238) = 0;
  word(0x023E, 0);
}

std::string variantName(const Case &c) {
  char buf[40];
  const char *base = c.target == 0x00830E ? "I_NMI" : c.target == 0x0083A9 ? "I_IRQ" : nullptr;
  if (base) snprintf(buf, sizeof buf, "%s_M%dX%d", base, c.state >> 1, c.state & 1);
  else snprintf(buf, sizeof buf, "bank_%02X_%04X_M%dX%d", c.target >> 16, c.target & 0xFFFF, c.state >> 1, c.state & 1);
  return buf;
}
void checkVariants(Machine &mc, const Case *cases, size_t count) {
  ASSERT_EQ(g_rom.size(), 0x280000u);
  for (const Case &c : std::vector<Case>(cases, cases + count)) {
    bool ok = true;
    for (int r = 0; r < c.runs; r++) {
      SCOPED_TRACE(testing::Message() << c.name << ", run " << r);
      const uint32_t seed = 7919u * (c.target & 0xFFFF) + (uint32_t)r;
      Outcome interpreted = runCase(mc, c, Side::Interpreted, seed, r);
      Outcome compiled = runCase(mc, c, Side::Compiled, seed, r);
      compiled.cycles -= c.doubleCharged + (c.doubleChargedFor ? c.doubleChargedFor(r) : 0);
      std::vector<std::string> d = differences(compiled, interpreted);
      if (compiled.result != 0 || compiled.depth != 0) d.push_back("compiled run did not return normally");
      if (c.pure && compiled.interpretedCycles != 0) d.push_back("compiled run entered the interpreter");
      // Eight master clocks a cycle in bank $00, plus DMA and 40 for each memory refresh (the
      // interpreter, where a routine runs interpreted, charges by access speed instead).
      if (compiled.interpretedCycles == 0 && compiled.clocks < 8 * compiled.cycles)
        d.push_back("master clock below 8 x cycles");
      for (const std::string &s : d) ADD_FAILURE() << s;
      ok = ok && d.empty();
    }
    auto it = g_report.variants.emplace(variantName(c), true).first;
    it->second = it->second && ok;
  }
}
const Case &caseIn(const Case *cases, size_t count, const char *name) {
  for (size_t i = 0; i < count; i++)
    if (std::string(cases[i].name) == name) return cases[i];
  static const Case none = {"none", 0, 3, 2, [](std::mt19937 &, int) {}, 0};
  ADD_FAILURE() << name;
  return none;
}

void Harness::SetUpTestSuite() {
  // Every run loads the cartridge into a new machine: keep the freed image buffers in the heap so
  // that the next load reuses their pages instead of faulting in new ones.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  std::string text = readText(SYNTHETIC_ROM);
  g_rom.assign(text.begin(), text.end());
}

// A near call needs its caller in the routine's own bank, at $9000 there.
static uint32_t callerAt(const Case &c) { return c.frame == 2 ? (c.target & 0xFF0000) | 0x9000 : 0x009000; }

uint16_t writeCaller(const Case &c) {
  std::vector<uint8_t> bytes;
  if (c.frame == 3) bytes = {0x22, (uint8_t)c.target, (uint8_t)(c.target >> 8), (uint8_t)(c.target >> 16)};
  else bytes = {0x20, (uint8_t)c.target, (uint8_t)(c.target >> 8)};
  bytes.push_back(0x80);
  bytes.push_back(0xFE);
  std::copy(bytes.begin(), bytes.end(), g_rom.begin() + (callerAt(c) >> 16) * 0x8000 + 0x1000);
  return (uint16_t)(0x9000 + bytes.size() - 2);
}

// The case's state with the caller's frame still to come.
static void prepareForCaller(Machine &mc, const Case &c, uint32_t seed, int run) {
  mc.fresh();
  prepare(c, seed, run);
  g_cpu.S = g_preparedS;
  g_cpu.host_return_valid = 0;
  g_cpu.PB = (uint8_t)(callerAt(c) >> 16);
}

struct Stop {
  uint32_t cycles = 0;  // the interpreter stops at the pc when the cycles since start are these
  uint64_t cycles0 = 0;
  uint32_t pc = 0;
} static g_stop;

static void stopHere(CpuState *cpu, uint32_t pc) {
  if (cpu->cycles - g_stop.cycles0 != g_stop.cycles) return;
  interp_bridge_set_master_deadline(1);  // already past: the run ends before this instruction
  interp_bridge_pre_opcode_redirect(pc);
}


SweepPoint sweepRun(Machine &mc, const Case &c, uint32_t seed, int run, uint64_t offset, uint16_t idle,
                    bool returns) {
  SweepPoint p;
  prepareForCaller(mc, c, seed, run);
  const uint64_t cycles0 = g_cpu.cycles, clock0 = g_cpu.master_clock;
  cpu_set_bus_script_hook(scriptHook);
  selectCompiled();
  interp_bridge_set_master_deadline(clock0 + offset);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, callerAt(c)), 1);
  const uint32_t idle24 = (callerAt(c) & 0xFF0000) | idle;
  uint32_t resume = interp_bridge_lle_resume_pc();
  p.yielded = resume != idle24;
  p.yieldClock = g_cpu.master_clock - clock0;
  collect(&p.atYield, cycles0, clock0);
  p.atYield.resume = resume;
  // A compiled JSL puts its bank back even when the callee yields; the resume address carries
  // the bank the interpreter goes on in.
  p.atYield.cpu.PB = (uint8_t)(resume >> 16);
  interp_bridge_set_master_deadline(0);
  for (int guard = 0; returns && resume != idle24 && guard < 4; guard++) {
    EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, resume), 1);
    resume = interp_bridge_lle_resume_pc();
  }
  cpu_set_bus_script_hook(nullptr);
  collect(&p.final, cycles0, clock0);
  p.final.resume = resume;
  cpu_select_interpreted_program();
  return p;
}

Outcome interpretedRun(Machine &mc, const Case &c, uint32_t seed, int run, const Outcome *stopAt) {
  prepareForCaller(mc, c, seed, run);
  Outcome o;
  const uint64_t cycles0 = g_cpu.cycles, clock0 = g_cpu.master_clock;
  cpu_set_bus_script_hook(scriptHook);
  if (stopAt) {
    g_stop = {(uint32_t)stopAt->cycles, cycles0, stopAt->resume};
    interp_bridge_set_pre_opcode_hook(stopAt->resume & 0x7FFFFF, stopHere);
  }
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, callerAt(c)), 1);
  o.resume = interp_bridge_lle_resume_pc();
  interp_bridge_set_pre_opcode_hook(0, nullptr);
  interp_bridge_set_master_deadline(0);
  cpu_set_bus_script_hook(nullptr);
  collect(&o, cycles0, clock0);
  return o;
}

// Walks the block starts a compiled run reaches: a deadline one clock after the start finds the
// first block start the run yields at, then the deadline is put exactly on it, one clock before
// and one after, and the walk goes on from there. At every yield the state must be the
// interpreter's at that address and cycle count, and the interpreter, resuming, must end where a
// run without any yield ends. Returns the number of yield points checked.
int sweep(Machine &mc, const Case &c, int run, bool returns, int maxPoints) {
  const uint32_t seed = 104729u * (c.target & 0xFFFF) + (uint32_t)run;
  const uint16_t idle = writeCaller(c);
  Outcome whole;
  if (returns) {
    whole = interpretedRun(mc, c, seed, run, nullptr);
    EXPECT_EQ(whole.resume, (callerAt(c) & 0xFF0000) | idle) << c.name;
  }
  int points = 0;
  uint64_t offset = 1;
  while (points < maxPoints) {
    SweepPoint first = sweepRun(mc, c, seed, run, offset, idle, returns);
    if (!first.yielded) break;  // the deadline lies past the routine's end
    const uint64_t at = first.yieldClock;
    for (uint64_t d : {at - 1, at, at + 1}) {
      if (d == 0) continue;
      SweepPoint p = d == offset ? first : sweepRun(mc, c, seed, run, d, idle, returns);
      if (!p.yielded) continue;
      SCOPED_TRACE(testing::Message() << c.name << ", deadline +" << d << ", yield at $" << std::hex
                                      << p.atYield.resume);
      points++;
      Outcome boundary = interpretedRun(mc, c, seed, run, &p.atYield);
      EXPECT_EQ(boundary.resume, p.atYield.resume) << "the interpreter never stood there with those cycles";
      for (const std::string &s : differences(p.atYield, boundary)) ADD_FAILURE() << "at the yield: " << s;
      EXPECT_EQ(p.atYield.depth, 0);
      if (returns) {
        EXPECT_EQ(p.final.resume, (callerAt(c) & 0xFF0000) | idle);
        for (const std::string &s : differences(p.final, whole)) ADD_FAILURE() << "at the end: " << s;
      }
    }
    offset = at + 1;
  }
  return points;
}

}  // namespace synth
