// The differential harness for the synthetic cartridge's compiled routines: a machine with the
// cartridge loaded, a scripted bus for the registers whose value depends on time, runs of one
// routine compiled and interpreted from the same state, and the deadline sweep that checks every
// yield point against the interpreter. Each group of routines keeps its cases in its own file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include SYNTHETIC_SYNTHETIC_INCLUDE
#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "runtime/cpu_state.h"
#include "runtime/recomp_stack.h"

namespace synth {

std::string readText(const char *path);

// ---- status report (printed when the program ends) ----

struct Report {
  int oracleRoutines = 0, oraclePassing = 0, manifestRoutines = 0;
  uint32_t blocksGiven = 0, blocksReproduced = 0;
  std::map<std::string, bool> variants;  // variant name -> every harness case passed
  // Variants that do not reproduce every documented fact (open gaps of the oracle, calls left to
  // the interpreter past a stop); the oracle's test fills it.
  std::set<std::string> partial;
  int unconfirmed = 0;
};
extern Report g_report;

// ---- scripted bus ----

struct BusEvent {
  bool write;
  uint8_t bank;
  uint16_t address;
  uint8_t value;
  bool operator==(const BusEvent &o) const {
    return write == o.write && bank == o.bank && address == o.address && value == o.value;
  }
};

struct Script {
  std::map<uint16_t, std::vector<uint8_t>> reads;  // answers per register, the last one repeating
  std::map<uint16_t, size_t> at;
  bool apuBoot = false;  // port 0 echoes what was written to it; ports 0-1 read $BBAA at first
  uint8_t apu[4] = {0, 0, 0, 0};
  std::vector<BusEvent> log;
};
extern Script g_script;

bool scriptHook(bool write, uint8_t bank, uint16_t address, uint8_t *value);
std::vector<BusEvent> normalised(std::vector<BusEvent> log);

// ---- the machine ----

extern std::vector<uint8_t> g_rom;  // the cartridge image; a test may patch it and put it back

struct Outcome {
  CpuState cpu{};
  std::vector<uint8_t> wram, sram, video;
  std::vector<BusEvent> log;
  uint64_t cycles = 0, clocks = 0;
  uint64_t interpretedCycles = 0;  // of the cycles, those the interpreter executed
  int32_t result = -1;
  int depth = -1;
  uint32_t resume = 0;
};

typedef void Setup(std::mt19937 &rng, int run);

struct Case {
  const char *name;
  uint32_t target;
  int state;      // (m << 1) | x at entry
  uint8_t frame;  // 2 JSR, 3 JSL, 0 an interrupt
  Setup *setup;
  int runs;
  bool pure = false;  // the compiled run never enters the interpreter
  // Cycles the compiled run charges beyond the interpreted one: an instruction left to the
  // interpreter belongs to its compiled block and is charged again when interpreted.
  uint32_t doubleCharged = 0;
  // The same, where it depends on the run (a path through a partly compiled routine).
  uint32_t (*doubleChargedFor)(int run) = nullptr;
};

struct Machine {
  Snes *snes = nullptr;
  ~Machine() { close(); }
  void close();
  // A machine just out of reset with the synthetic cartridge, every bridge static at rest.
  void fresh();
};

inline void push8(uint8_t v) { recomp_push8(&g_cpu, v); }

extern uint16_t g_preparedS;  // S as the case's setup left it, before the caller's frame

// Registers from the seed, then the case's own work RAM and registers, then the caller's frame: a
// JSR from $00:9000 (return to $9002), a JSL (PB, then $9003) or an interrupt (PB, $9000, P).
void prepare(const Case &c, uint32_t seed, int run);
RecompFunc rowVariant(const DispatchEntry *table, uint32_t count, uint32_t target, int state);
void collect(Outcome *o, uint64_t cycles0, uint64_t clock0);
// The synthetic cartridge's compiled routines as the running program.
void selectCompiled();
// Another translation of the cartridge, for an image that differs in one routine (g_rom holds that
// image while it is set): runCase and selectCompiled use its table instead of the synthetic one.
struct Program {
  const DispatchEntry *table;
  uint32_t count;
  const RamRoutineGuard *guards;
};
extern const Program *g_program;  // null: the synthetic cartridge's own translation

enum class Side { Interpreted, Compiled, Planted };

Outcome runCase(Machine &mc, const Case &c, Side side, uint32_t seed, int run);
// Every difference between two outcomes, as text; empty when they agree.
std::vector<std::string> differences(const Outcome &a, const Outcome &b, bool compareCycles = true);

// ---- helpers for cases ----

inline uint8_t *wram(uint32_t a) { return &g_ram[a & 0x1FFFF]; }
inline void word(uint32_t a, uint16_t v) {
  *wram(a) = (uint8_t)v;
  *wram(a + 1) = (uint8_t)(v >> 8);
}
// Shell requests and cells in random states; the V-blank list empty.
void shellCells(std::mt19937 &rng);

std::string variantName(const Case &c);
// Runs every case compiled and interpreted from the same seeds and compares the outcomes; the
// report keeps, per variant, whether every run agreed.
void checkVariants(Machine &mc, const Case *cases, size_t count);
template <size_t N> void checkVariants(Machine &mc, const Case (&cases)[N]) { checkVariants(mc, cases, N); }
const Case &caseIn(const Case *cases, size_t count, const char *name);

// What a run did, for checks of documented facts on both sides.
struct Facts {
  const Outcome &o;
  std::vector<uint8_t> writesTo(uint16_t address) const {
    std::vector<uint8_t> v;
    for (const BusEvent &e : o.log)
      if (e.write && e.bank == 0 && e.address == address) v.push_back(e.value);
    return v;
  }
  int readsOf(uint16_t address) const {
    int n = 0;
    for (const BusEvent &e : o.log) n += !e.write && e.address == address;
    return n;
  }
  uint8_t ram(uint32_t a) const { return o.wram[a & 0x1FFFF]; }
};

struct Harness : testing::Test {
  static void SetUpTestSuite();
  Machine mc;
  void TearDown() override { mc.close(); }
};

// ---- deadline sweep ----

// Interpreted code at $00:9000 calls the routine (JSR or JSL) and then idles (BRA *): the way
// compiled code is entered while a frame slice runs. Returns the idle loop's address.
uint16_t writeCaller(const Case &c);

struct SweepPoint {
  Outcome atYield;  // the compiled run where it yielded
  Outcome final;    // after the interpreter finished the routine
  uint64_t yieldClock = 0;
  bool yielded = false;
};

// Runs the caller with compiled routines on and a deadline offset clocks after the start; after
// a yield the interpreter goes on from the resume address to the caller's idle loop.
SweepPoint sweepRun(Machine &mc, const Case &c, uint32_t seed, int run, uint64_t offset, uint16_t idle,
                    bool returns);
// The interpreter alone from the same start: to its end, or stopped at pc after the given cycles.
Outcome interpretedRun(Machine &mc, const Case &c, uint32_t seed, int run, const Outcome *stopAt);
// Walks the yield points of a compiled run (see harness.cpp); returns the number checked.
int sweep(Machine &mc, const Case &c, int run, bool returns, int maxPoints);

}  // namespace synth
