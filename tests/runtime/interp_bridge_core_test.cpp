// The bridge's own instance of the 65C816 core (one function per opcode over its inline bus)
// against the core's plain step over the bridge's bus callbacks: every opcode, from several CPU
// states and code places, must leave the same registers, cycles, bus time, progress epochs, live
// value cache, work RAM, open bus, cartridge bus address and statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "runtime/bridge_fixture.h"
#include "runtime/interp816.h"
#include "runtime/interp816_exec.h"

namespace {

// P bits: n v m x d i z c
constexpr uint8_t kM = 0x20, kX = 0x10, kD = 0x08;

struct CpuCase {
  const char *name;
  uint8_t p, e;
  uint16_t d, s;
};

// Where the instruction's bytes are: ROM in a slow and in a fast bank (MEMSEL set), ROM with the
// operand crossing into the next 256-byte page, work RAM; with and without the run's ROM page cache.
struct CodeCase {
  const char *name;
  uint8_t k;
  uint16_t pc;
  bool memsel, romPages;
};

struct Outcome {
  uint16_t A, X, Y, S, PC, D;
  uint8_t K, DB, p, e, waiting, stopped, cycles;
  int ret;
  uint32_t busCycles;
  uint64_t busMaster;
  uint64_t write, vol, cont, idle, dyn;
  std::vector<uint8_t> dynamic;
  std::span<const uint8_t> ram;  // work RAM as the step left it
  uint8_t openBus;
  uint32_t cpuBus, curPc;
  uint64_t insns, cycleTotal, calls, pageInsns, pageCycles;
};

std::string differences(const Outcome &a, const Outcome &b) {
  std::string s;
  auto note = [&](bool differ, const char *what) {
    if (differ) s += std::string(" ") + what;
  };
  note(a.A != b.A || a.X != b.X || a.Y != b.Y || a.S != b.S || a.D != b.D || a.DB != b.DB, "registers");
  note(a.PC != b.PC || a.K != b.K, "PC");
  note(a.p != b.p || a.e != b.e, "flags");
  note(a.waiting != b.waiting || a.stopped != b.stopped, "wait/stop");
  note(a.cycles != b.cycles || a.ret != b.ret, "cycles");
  note(a.busCycles != b.busCycles || a.busMaster != b.busMaster, "bus time");
  note(a.write != b.write || a.vol != b.vol || a.cont != b.cont || a.idle != b.idle || a.dyn != b.dyn, "epochs");
  note(a.dynamic != b.dynamic, "live value cache");
  note(a.ram.size() != b.ram.size() || memcmp(a.ram.data(), b.ram.data(), a.ram.size()) != 0, "work RAM");
  note(a.openBus != b.openBus || a.cpuBus != b.cpuBus, "open bus/cartridge bus");
  note(a.curPc != b.curPc, "current PC");
  note(a.insns != b.insns || a.cycleTotal != b.cycleTotal || a.calls != b.calls || a.pageInsns != b.pageInsns ||
           a.pageCycles != b.pageCycles,
       "statistics");
  return s;
}

struct BridgeCore : BridgeFixture {
  // Work RAM: the low 8 KiB (direct page, stack, pointers) holds $7E/$7F bytes so that every
  // pointer read there leads back into work RAM; the rest a varied pattern.
  std::vector<uint8_t> pattern = std::vector<uint8_t>(0x20000);

  void SetUp() override {
    BridgeFixture::SetUp();
    boot();
    for (uint32_t i = 0; i < 0x20000; i++)
      pattern[i] = i < 0x2000 ? (uint8_t)(0x7E | (i & 1)) : (uint8_t)(i * 37 + 11);
  }

  void fillRam() { memcpy(g_ram, pattern.data(), pattern.size()); }

  void writeCode(const CodeCase &where, const uint8_t *bytes, int count) {
    for (int i = 0; i < count; i++) {
      uint16_t pc = (uint16_t)(where.pc + i);
      if (where.k == 0x7E)
        g_ram[pc] = bytes[i];
      else
        *cart_getRomPtr(g_snes->cart, where.k, pc) = bytes[i];
    }
  }

  Interp816 core(const CpuCase &cc, const CodeCase &where) {
    Interp816 c{};
    c.ctx = &g_cpu;
    c.read8 = bridge_bus_read;
    c.write8 = bridge_bus_write;
    c.read16 = bridge_bus_read_word;
    c.write16 = bridge_bus_write_word;
    c.A = 0x1234;
    c.X = 0x0005;
    c.Y = 0x0007;
    c.S = cc.s;
    c.D = cc.d;
    c.DB = 0x7E;
    c.K = where.k;
    c.PC = where.pc;
    c.e = cc.e;
    interp816_setFlags(&c, cc.p);
    c.brk_hook_enabled = 0;
    return c;
  }

  // The machine as the step finds it: the opcode fetch made the way the lean loop makes it.
  void prepare(const CodeCase &where, const uint8_t *bytes, int count, uint8_t op) {
    fillRam();
    writeCode(where, bytes, count);
    interp_bridge_reset_dynamic_cache();
    g_memsel = where.memsel ? 1 : 0;
    s_rom_pages_current = where.romPages && bridge_rom_pages_claim();
    // The code's page as the run's ROM page cache knows it after a lookup (also for work RAM,
    // which must never be read through that cache).
    if (s_rom_pages_current)
      bridge_rom_byte((uint32_t)where.k << 16 | where.pc);
    s_interp_bus_timing_active = 1;
    uint32_t pc24 = (uint32_t)where.k << 16 | where.pc;
    s_interp_bus_cycles = 1;
    s_interp_bus_master = cpu_region_speed_inline(pc24);
    g_snes->cart->cpuBus = pc24;
    g_cpu.open_bus = op;
  }

  Outcome capture(const Interp816 &c, int ret, uint64_t insns, uint64_t cycles, uint64_t calls, uint32_t page,
                  uint64_t pageInsns, uint64_t pageCycles) {
    Outcome o;
    o.A = c.A;
    o.X = c.X;
    o.Y = c.Y;
    o.S = c.S;
    o.PC = c.PC;
    o.D = c.D;
    o.K = c.K;
    o.DB = c.DB;
    o.p = interp816_getFlags(&c);
    o.e = c.e;
    o.waiting = c.waiting;
    o.stopped = c.stopped;
    o.cycles = c.cycles;
    o.ret = ret;
    o.busCycles = s_interp_bus_cycles;
    o.busMaster = s_interp_bus_master;
    o.write = g_interp_bridge_write_epoch;
    o.vol = s_interp_volatile_read_epoch;
    o.cont = s_interp_continuous_read_epoch;
    o.idle = s_interp_idle_live_epoch;
    o.dyn = s_interp_dynamic_progress_epoch;
    const uint8_t *d = reinterpret_cast<const uint8_t *>(s_bridge_dynamic_values);
    o.dynamic.assign(d, d + sizeof s_bridge_dynamic_values);
    o.ram = std::span<const uint8_t>(g_ram, 0x20000);
    o.openBus = g_cpu.open_bus;
    o.cpuBus = g_snes->cart->cpuBus;
    o.curPc = g_interp816_cur_pc;
    o.insns = interp816_insns_total() - insns;
    o.cycleTotal = interp816_cycles_total() - cycles;
    o.calls = interp816_calls_total() - calls;
    o.pageInsns = interp816_page_insns(page) - pageInsns;
    o.pageCycles = interp816_page_cycles(page) - pageCycles;
    return o;
  }

  template <class Step>
  Outcome run(const CpuCase &cc, const CodeCase &where, const uint8_t *bytes, int count, Step step) {
    prepare(where, bytes, count, bytes[0]);
    Interp816 c = core(cc, where);
    uint32_t page = ((uint32_t)where.k << 16 | where.pc) >> 8;
    uint64_t insns = interp816_insns_total(), cycles = interp816_cycles_total(), calls = interp816_calls_total();
    uint64_t pageInsns = interp816_page_insns(page), pageCycles = interp816_page_cycles(page);
    int ret = step(&c, bytes[0]);
    return capture(c, ret, insns, cycles, calls, page, pageInsns, pageCycles);
  }
};

TEST_F(BridgeCore, EveryOpcodeMatchesThePlainStepOverTheBridgesCallbacks) {
  const CpuCase cpus[] = {
      {"native, 8-bit A and index, flags clear", kM | kX, 0, 0x0000, 0x1F80},
      {"native, 16-bit A and index, flags set", 0xC3, 0, 0x0000, 0x1F80},
      {"native, 16-bit A, 8-bit index, decimal, direct page off a page", kX | kD | 0x01, 0, 0x0141, 0x1F80},
      {"native, 8-bit A, 16-bit index, decimal, n and z", kM | kD | 0x82, 0, 0x0100, 0x1F80},
      {"emulation, direct page $0000", 0x34, 1, 0x0000, 0x01F0},
      {"emulation, direct page off a page, decimal, all flags", 0xFF, 1, 0x0141, 0x0102},
  };
  const CodeCase places[] = {
      {"slow ROM", 0x00, 0x8000, false, true},
      {"fast ROM", 0x80, 0x9000, true, true},
      {"ROM, operand crossing a page", 0x00, 0x80FE, false, true},
      {"ROM without the run's page cache", 0x80, 0xA000, true, false},
      {"work RAM", 0x7E, 0x3000, false, true},
  };
  // Operands: $10/$2110/$7E:2110 reach work RAM through DB=$7E and the low mirror; the bank-0
  // pointer forms get $0110 so that their pointer comes from the low mirror, not an I/O register.
  const uint8_t varied[3] = {0x10, 0x21, 0x7E};
  const uint8_t low[3] = {0x10, 0x01, 0x7E};

  // The switches are read on the first step; after it the bridge's step takes its own path.
  const uint8_t nop[1] = {0xEA};
  Interp816 warm = core(cpus[0], places[0]);
  prepare(places[0], nop, 1, 0xEA);
  interp816_runFetchedOpcode(&warm, 0xEA);
  ASSERT_EQ(interp816_detail::s_prof, interp816_detail::kProfRead)
      << "a profiler switch is set in the environment; the bridge's own step would not run";

  int compared = 0;
  std::vector<uint8_t> leanRam;
  for (int op = 0; op < 256; op++) {
    const bool bankZeroPointer = op == 0x6C || op == 0x7C || op == 0xDC || op == 0xFC;
    const uint8_t *operand = bankZeroPointer ? low : varied;
    const uint8_t bytes[4] = {(uint8_t)op, operand[0], operand[1], operand[2]};
    for (const CpuCase &cc : cpus) {
      for (const CodeCase &where : places) {
        SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << op << ", " << cc.name << ", " << where.name);
        Outcome lean = run(cc, where, bytes, 4, bridge_run_fetched_opcode);
        leanRam.assign(g_ram, g_ram + 0x20000);
        lean.ram = leanRam;
        Outcome plain = run(cc, where, bytes, 4, interp816_runFetchedOpcode);
        // The statistics count one step each way (the bridge's step counts itself as one call).
        EXPECT_EQ(lean.insns, 1u);
        EXPECT_EQ(lean.calls, 1u);
        std::string diff = differences(lean, plain);
        EXPECT_TRUE(diff.empty()) << "differ in:" << diff;
        compared++;
      }
    }
  }
  EXPECT_EQ(compared, 256 * 6 * 5);
  g_memsel = 0;
  s_rom_pages_current = false;
  s_interp_bus_timing_active = 0;
}


std::vector<uint32_t> s_stage_calls;
void record_stage_store(uint32_t wramOffset, uint32_t pc24) {
  s_stage_calls.push_back(wramOffset);
  s_stage_calls.push_back(pc24);
}
// A scripted bus that turns every written byte around.
bool invert_written_bytes(bool write, uint8_t, uint16_t, uint8_t *value) {
  if (write)
    *value = (uint8_t)~*value;
  return false;
}

struct StoreResult {
  std::vector<uint8_t> ram;
  uint8_t openBus;
  uint32_t cpuBus;
  std::vector<uint32_t> stageCalls;
  bool operator==(const StoreResult &) const = default;
};

// A byte store into work RAM by the bridge's bus, inline while nothing watches work-RAM stores,
// against the guest bus's own byte write; with a stage-window hook or a scripted bus installed the
// bridge must leave the store to the guest bus.
TEST_F(BridgeCore, WorkRamStoresMatchTheGuestBusWrite) {
  const uint32_t addresses[] = {0x7E0000, 0x7E1E74, 0x7EFFFF, 0x7F0000, 0x7F1E72, 0x001E72,
                                0x3F1FFF, 0x801E79, 0xBF0100, 0x7E2100};
  struct Watch {
    const char *name;
    CpuStageWindowStoreHook *stage;
    CpuBusScriptHook *script;
  } watches[] = {
      {"nothing watching", nullptr, nullptr},
      {"stage-window hook", record_stage_store, nullptr},
      {"scripted bus", nullptr, invert_written_bytes},
  };
  g_interp816_cur_pc = 0x12ABCD;
  for (const Watch &watch : watches) {
    cpu_set_stage_window_store_hook(watch.stage);
    cpu_set_bus_script_hook(watch.script);
    for (uint32_t address : addresses) {
      SCOPED_TRACE(testing::Message() << watch.name << ", $" << std::hex << address);
      auto store = [&](bool bridge) {
        fillRam();
        g_cpu.open_bus = 0;
        g_snes->cart->cpuBus = 0;
        s_stage_calls.clear();
        if (bridge)
          bridge_bus_write(&g_cpu, address, 0x5A);
        else
          cpu_write8(&g_cpu, (uint8_t)(address >> 16), (uint16_t)address, 0x5A);
        return StoreResult{std::vector<uint8_t>(g_ram, g_ram + 0x20000), g_cpu.open_bus, g_snes->cart->cpuBus,
                           s_stage_calls};
      };
      StoreResult reference = store(false);
      const bool plain = g_cpu_wram_stores_plain != 0;
      EXPECT_EQ(plain, watch.stage == nullptr && watch.script == nullptr);
      StoreResult bridge = store(true);
      EXPECT_TRUE(bridge.ram == reference.ram);
      EXPECT_EQ(bridge.openBus, reference.openBus);
      EXPECT_EQ(bridge.cpuBus, reference.cpuBus);
      EXPECT_EQ(bridge.stageCalls, reference.stageCalls);
      // Work RAM's own offset: bank $7F is the upper 64 KiB, the low banks mirror the first 8 KiB.
      uint32_t offset = (address >> 16) == 0x7F ? 0x10000 + (address & 0xFFFF) : (address & 0xFFFF);
      EXPECT_EQ(bridge.ram[offset], watch.script ? 0xA5 : 0x5A);
      EXPECT_EQ(bridge.cpuBus, address);
    }
  }
  cpu_set_stage_window_store_hook(nullptr);
  cpu_set_bus_script_hook(nullptr);
}

}  // namespace
