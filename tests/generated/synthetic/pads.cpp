// The shell's controller read ($00:8710) under both orders its documented steps allow: the
// cartridge's own (each pad's JOYnL read before JOYnH; held, new and previous cells written in
// that order) and the image built from synthetic_pads.s (JOYnH before JOYnL; previous, new, held).
// Each image is translated with the same manifest and compared with the interpreter running that
// image; the documented results are checked on both sides and must agree between the two images.
#include "synthetic/harness.h"

#include SYNTHETIC_PADS_INCLUDE
#include "runtime/interp_bridge.h"
#include "runtime/program_module.h"

namespace synth {
namespace {

const Program kHighFirst = {synthetic_pads::g_dispatch_table, synthetic_pads::g_dispatch_table_count,
                            synthetic_pads::g_ram_routine_guards};

struct Reading {
  const char *name;
  const char *rom;
  const Program *program;  // null: the synthetic cartridge's own translation
  bool highFirst;
};
const Reading kReadings[] = {
    {"low byte first", SYNTHETIC_ROM, nullptr, false},
    {"high byte first", SYNTHETIC_PADS_ROM, &kHighFirst, true},
};

// Puts one reading's image and translation in place for the test's runs; the synthetic
// cartridge's come back at the end.
struct UseReading {
  explicit UseReading(const Reading &r) {
    const std::string text = readText(r.rom);
    g_rom.assign(text.begin(), text.end());
    g_program = r.program;
  }
  ~UseReading() {
    const std::string text = readText(SYNTHETIC_ROM);
    g_rom.assign(text.begin(), text.end());
    g_program = nullptr;
  }
};

// Random pads and previous bytes; D at 0 or off a page. Run 2 holds the previous buttons again
// (nothing new), run 3 releases everything (no new presses, previous bytes become 0).
void setupPads(std::mt19937 &rng, int run) {
  shellCells(rng);
  g_cpu.D = run & 1 ? 0x0100 : 0x0000;
  for (uint32_t a = 0xF0; a <= 0xFB; a++) *wram(g_cpu.D + a) = (uint8_t)rng();
  // JOY1L, JOY1H, JOY2L, JOY2H and their previous cells $FA, $F8, $FB, $F9.
  const uint32_t previous[4] = {0xFA, 0xF8, 0xFB, 0xF9};
  for (uint16_t k = 0; k < 4; k++) {
    uint8_t v = (uint8_t)rng();
    if (run == 2) v = *wram(g_cpu.D + previous[k]);
    if (run == 3) v = 0;
    g_script.reads[(uint16_t)(0x4218 + k)] = {v};
  }
}

const Case kCases[] = {
    {"controller read", 0x008710, 3, 2, setupPads, 6, true},
};

uint8_t pad(uint16_t reg) { return g_script.reads[reg][0]; }

}  // namespace

struct Pads : Harness {};

TEST_F(Pads, EachReadingMatchesTheInterpreter) {
  for (const Reading &r : kReadings) {
    SCOPED_TRACE(r.name);
    UseReading use(r);
    checkVariants(mc, kCases);
  }
}

// The documented steps on both sides, for both readings: JOYWR 0, every pad register read once in
// the reading's order, held / new / previous from the pad bytes and the previous cells, dp $00-$01
// the pad 2 word, nothing else written; and both readings leave the same machine state.
TEST_F(Pads, DocumentedResultsUnderBothReadings) {
  const Case &c = kCases[0];
  for (Side side : {Side::Interpreted, Side::Compiled})
    for (int run = 0; run < c.runs; run++) {
      SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
      SCOPED_TRACE(run);
      std::vector<Outcome> outcomes;
      for (const Reading &r : kReadings) {
        SCOPED_TRACE(r.name);
        UseReading use(r);
        mc.fresh();
        prepare(c, 51, run);
        const uint16_t d = g_cpu.D;
        const std::vector<uint8_t> start(g_ram, g_ram + 0x20000);
        // Pad bytes in the order of the cells: JOY1H, JOY2H, JOY1L, JOY2L (dp $F0-$F3).
        const uint8_t held[4] = {pad(0x4219), pad(0x421B), pad(0x4218), pad(0x421A)};
        Outcome o = runCase(mc, c, side, 51, run);
        Facts f{o};
        EXPECT_EQ(o.result, 0);
        EXPECT_EQ(f.writesTo(0x4016), (std::vector<uint8_t>{0x00}));
        std::vector<uint16_t> reads;
        for (const BusEvent &e : o.log)
          if (!e.write && e.address >= 0x4218 && e.address <= 0x421B) reads.push_back(e.address);
        const std::vector<uint16_t> order = r.highFirst ? std::vector<uint16_t>{0x4219, 0x4218, 0x421B, 0x421A}
                                                        : std::vector<uint16_t>{0x4218, 0x4219, 0x421A, 0x421B};
        EXPECT_EQ(reads, order);
        for (uint32_t k = 0; k < 4; k++) {
          SCOPED_TRACE(k);
          const uint8_t before = start[(uint16_t)(d + 0xF8 + k)];
          EXPECT_EQ(f.ram((uint16_t)(d + 0xF0 + k)), held[k]);
          EXPECT_EQ(f.ram((uint16_t)(d + 0xF4 + k)), (uint8_t)(held[k] & ~before));
          EXPECT_EQ(f.ram((uint16_t)(d + 0xF8 + k)), held[k]);
          // The cells of one byte: held, new, previous (low first) or previous, new, held.
          std::vector<uint16_t> writes;
          for (const BusEvent &e : o.log)
            for (uint32_t cell : {0xF0u, 0xF4u, 0xF8u})
              if (e.write && e.address == (uint16_t)(d + cell + k)) writes.push_back((uint16_t)cell);
          const std::vector<uint16_t> cells = r.highFirst ? std::vector<uint16_t>{0xF8, 0xF4, 0xF0}
                                                          : std::vector<uint16_t>{0xF0, 0xF4, 0xF8};
          EXPECT_EQ(writes, cells);
        }
        EXPECT_EQ(f.ram(d), pad(0x421A));
        EXPECT_EQ(f.ram((uint16_t)(d + 1)), pad(0x421B));
        if (run == 2 || run == 3) {
          for (uint32_t k = 0; k < 4; k++) EXPECT_EQ(f.ram((uint16_t)(d + 0xF4 + k)), 0) << k;
        }
        // Nothing else in work RAM changes (the caller's frame lies below the entry S).
        for (uint32_t a = 0; a < 0x20000; a++) {
          const uint16_t off = (uint16_t)(a - d);
          if (a < 0x10000 && (off <= 1 || (off >= 0xF0 && off <= 0xFB))) continue;
          if (o.wram[a] != start[a]) {
            ADD_FAILURE() << "work RAM $" << std::hex << a << " changed";
            break;
          }
        }
        outcomes.push_back(o);
      }
      // The same pad values give the same state under both readings.
      const Outcome &a = outcomes[0], &b = outcomes[1];
      EXPECT_EQ(a.cpu.A, b.cpu.A);
      EXPECT_EQ(a.cpu.X, b.cpu.X);
      EXPECT_EQ(a.cpu.Y, b.cpu.Y);
      EXPECT_EQ(a.cpu.S, b.cpu.S);
      EXPECT_EQ(a.cpu.n & 1, b.cpu.n & 1);
      EXPECT_EQ(a.cpu.z & 1, b.cpu.z & 1);
      EXPECT_EQ(a.cpu.c & 1, b.cpu.c & 1);
      EXPECT_EQ(a.cycles, b.cycles);
      EXPECT_TRUE(a.wram == b.wram);
    }
}

// Controllers read twice with the same buttons: the second call reports nothing new, and held and
// previous are equal after it, under both readings and on both sides.
TEST_F(Pads, ReadTwiceWithTheSameButtons) {
  const Case &c = kCases[0];
  for (const Reading &r : kReadings)
    for (Side side : {Side::Interpreted, Side::Compiled})
      for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(r.name);
        SCOPED_TRACE(side == Side::Compiled ? "compiled" : "interpreted");
        SCOPED_TRACE(run);
        UseReading use(r);
        mc.fresh();
        prepare(c, 53, run);
        const uint16_t d = g_cpu.D;
        const uint8_t held[4] = {pad(0x4219), pad(0x421B), pad(0x4218), pad(0x421A)};
        cpu_set_bus_script_hook(scriptHook);
        if (side == Side::Compiled) selectCompiled();
        const DispatchEntry *table = r.program ? r.program->table : synthetic::g_dispatch_table;
        const uint32_t count = r.program ? r.program->count : synthetic::g_dispatch_table_count;
        RecompFunc fn = rowVariant(table, count, 0x008710, 3);
        ASSERT_NE(fn, nullptr);
        for (int call = 0; call < 2; call++) {
          if (call == 1) {  // the caller's JSR again
            push8(0x90);
            push8(0x01);
          }
          const int32_t result = side == Side::Compiled
                                     ? fn(&g_cpu)
                                     : interp_tier_run_call_frame(&g_cpu, 0x008710, 0x009000, 2, nullptr);
          EXPECT_EQ(result, 0);
        }
        cpu_set_bus_script_hook(nullptr);
        cpu_select_interpreted_program();
        for (uint32_t k = 0; k < 4; k++) {
          EXPECT_EQ(g_ram[(uint16_t)(d + 0xF0 + k)], held[k]) << k;
          EXPECT_EQ(g_ram[(uint16_t)(d + 0xF4 + k)], 0) << k;
          EXPECT_EQ(g_ram[(uint16_t)(d + 0xF8 + k)], held[k]) << k;
        }
      }
}

}  // namespace synth
