// The bridge's bus callbacks: what each access charges and which progress epochs it moves, and the
// bridge's rollback residue.
#include <gtest/gtest.h>

#include "runtime/bridge_fixture.h"

namespace {

// A snapshot of the four progress counters the bridge keeps; the tests take one before and one
// after an access and compare the differences, so earlier activity in the fixture does not matter.
struct Epochs {
  uint64_t write, vol, cont, dyn;
};
Epochs epochs() {
  return {g_interp_bridge_write_epoch, s_interp_volatile_read_epoch, s_interp_continuous_read_epoch,
          s_interp_dynamic_progress_epoch};
}

// Every test in this fixture starts from a booted machine, so the sound CPU and the bus are
// running before the first access.
struct BusCallbacks : BridgeFixture {
  void SetUp() override {
    BridgeFixture::SetUp();
    boot();
  }
};

// `dyn` counts the live bytes whose value the bridge has not seen at that address before (on a
// cleared value cache every live byte is news); the same access repeated with nothing changed is
// no progress at all.
TEST_F(BusCallbacks, EpochTable) {
  // One bus access and how much it must move each counter the first time it is made, starting from
  // a cleared value cache.
  struct Case {
    const char *name;
    void (*access)(void);
    int write, vol, cont, dyn;
  } cases[] = {
      {"ROM byte in bank $80", [] { bridge_bus_read(&g_cpu, 0x808000); }, 0, 0, 0, 0},
      {"work RAM through bank $7E", [] { bridge_bus_read(&g_cpu, 0x7E0100); }, 0, 0, 0, 0},
      {"low work-RAM mirror", [] { bridge_bus_read(&g_cpu, 0x000100); }, 0, 0, 1, 1},
      {"$4212 status", [] { bridge_bus_read(&g_cpu, 0x004212); }, 0, 1, 1, 1},
      {"unmapped I/O", [] { bridge_bus_read(&g_cpu, 0x005000); }, 0, 1, 0, 0},
      {"cartridge RAM, no ROM behind it", [] { bridge_bus_read(&g_cpu, 0x700000); }, 0, 1, 0, 0},
      {"byte write", [] { bridge_bus_write(&g_cpu, 0x7E0100, 1); }, 1, 0, 0, 0},
      {"word write", [] { EXPECT_TRUE(bridge_bus_write_word(&g_cpu, 0x002116, 0x002117, 0x1234, false)); }, 1, 0, 0, 0},
      {"word read of $2140/$2141",
       [] {
         // The value read is not checked here; only the counter movement is.
         uint16_t v;
         EXPECT_TRUE(bridge_bus_read_word(&g_cpu, 0x002140, 0x002141, &v));
       },
       0, 1, 1, 2},
  };
  // The sound CPU's boot program writes $AA/$BB to the ports soon after power-on; let it get
  // there first, so that repeating a port read meets the same values.
  uint16_t ports = 0;
  // Each try advances the master clock by 100000 and reads both ports as one word. The loop stops
  // at the first 0xBBAA ($AA at $2140 in the low byte, $BB at $2141 in the high byte) or after 100
  // tries.
  for (int i = 0; i < 100 && ports != 0xBBAA; i++) {
    g_cpu.master_clock += 100000;
    ASSERT_TRUE(bridge_bus_read_word(&g_cpu, 0x002140, 0x002141, &ports));
  }
  ASSERT_EQ(ports, 0xBBAA);
  // The cache is cleared before each case, so `dyn` counts every live byte as news. A word read of
  // the two ports therefore gives 2, and a single live byte gives 1.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    interp_bridge_reset_dynamic_cache();
    Epochs before = epochs();
    c.access();
    Epochs after = epochs();
    EXPECT_EQ(after.write - before.write, (uint64_t)c.write);
    EXPECT_EQ(after.vol - before.vol, (uint64_t)c.vol);
    EXPECT_EQ(after.cont - before.cont, (uint64_t)c.cont);
    EXPECT_EQ(after.dyn - before.dyn, (uint64_t)c.dyn) << "first sight of each live byte";
    // The same access is made a second time with nothing changed in between, so the cache already
    // holds these values and `dyn` must stay put.
    c.access();
    EXPECT_EQ(epochs().dyn - after.dyn, 0u) << "the same values again";
  }
}

// The first read puts the value 5 into the cache. The next two reads each move `cont` (2 in all)
// but not `dyn`. After the byte changes to 6, one more read moves `dyn` by exactly 1.
TEST_F(BusCallbacks, RepeatedLiveReadOfAnUnchangedValueIsNotProgress) {
  g_ram[0x0123] = 5;
  bridge_bus_read(&g_cpu, 0x000123);
  Epochs before = epochs();
  bridge_bus_read(&g_cpu, 0x000123);
  bridge_bus_read(&g_cpu, 0x000123);
  Epochs after = epochs();
  EXPECT_EQ(after.cont - before.cont, 2u);
  EXPECT_EQ(after.dyn - before.dyn, 0u);
  g_ram[0x0123] = 6;
  bridge_bus_read(&g_cpu, 0x000123);
  EXPECT_EQ(epochs().dyn - after.dyn, 1u);
}

// The word callbacks return false to decline. Going by the messages, they accept only adjacent
// addresses within $0000-$5FFF in a bank with bit 6 clear, and they decline writes made in
// read-modify-write order. A decline must leave the access to byte callbacks.
TEST_F(BusCallbacks, WordAccessesOutsideTheRegisterWindowAreDeclined) {
  uint16_t v;
  EXPECT_FALSE(bridge_bus_read_word(&g_cpu, 0x7E2000, 0x7E2001, &v)) << "bank bit 6 set";
  EXPECT_FALSE(bridge_bus_read_word(&g_cpu, 0x005FFF, 0x006000, &v)) << "high byte past $5FFF";
  EXPECT_FALSE(bridge_bus_read_word(&g_cpu, 0x002140, 0x002142, &v)) << "not adjacent";
  EXPECT_FALSE(bridge_bus_write_word(&g_cpu, 0x002116, 0x002117, 1, true)) << "read-modify-write order";
  EXPECT_FALSE(bridge_bus_write_word(&g_cpu, 0x001000, 0x001001, 1, false)) << "work RAM";
}

// Nothing is charged while timing is off. Once it is on, each byte access adds one to
// `s_interp_bus_cycles` and its region speed to `s_interp_bus_master`. A word access counts as two
// bytes, so three calls give 4 cycles and 8+12+6+6 = 32 master clocks.
TEST_F(BusCallbacks, AccessesAreChargedOnlyWhileAnInstructionIsTimed) {
  s_interp_bus_timing_active = 0;
  s_interp_bus_cycles = 0;
  s_interp_bus_master = 0;
  bridge_bus_read(&g_cpu, 0x7E0000);
  EXPECT_EQ(s_interp_bus_cycles, 0u);
  s_interp_bus_timing_active = 1;
  bridge_bus_read(&g_cpu, 0x7E0000);  // work RAM: 8 master clocks
  bridge_bus_read(&g_cpu, 0x004016);  // slow joypad port: 12
  uint16_t v;
  bridge_bus_read_word(&g_cpu, 0x002134, 0x002135, &v);  // two fast B-bus accesses: 6 each
  s_interp_bus_timing_active = 0;
  EXPECT_EQ(s_interp_bus_cycles, 4u);
  EXPECT_EQ(s_interp_bus_master, 8u + 12u + 6u + 6u);
}

// A read or write of the sound ports must first bring the APU up to date, which drains the pending
// time to zero. The last line clears the counter so that later tests do not start with leftover
// APU time.
TEST_F(BusCallbacks, PortAccessFlushesPendingApuTimeFirst) {
  s_apu_pending_master = 5000;
  bridge_bus_read(&g_cpu, 0x002140);
  EXPECT_EQ(s_apu_pending_master, 0u);
  s_apu_pending_master = 5000;
  bridge_bus_write(&g_cpu, 0x002141, 0x55);
  EXPECT_EQ(s_apu_pending_master, 0u);
  s_apu_pending_master = 5000;
  bridge_bus_read(&g_cpu, 0x002100);  // a PPU port does not touch the APU
  EXPECT_EQ(s_apu_pending_master, 5000u);
  s_apu_pending_master = 0;
}

// The saved record is 584 bytes. It holds the magic "SRBI", a zero word at 4, eight-byte and
// four-byte fields up to 72, and then the value cache at eight bytes per entry: a four-byte
// address, the value, the flag, and padding. Entry 5 starts at 72 + 40 = 112.
TEST(BridgeResidue, LayoutAndMagic) {
  interp_bridge_reset_for_tests();
  ASSERT_EQ(interp_bridge_rb_state_size(), 584u);
  s_apu_pending_master = 0x1111111111111111ull;
  g_interp_bridge_write_epoch = 0x22;
  s_interp_continuous_read_epoch = 0x33;
  s_interp_dynamic_progress_epoch = 0x44;
  s_interp_bus_master = 0x55;
  s_interp_bus_cycles = 0x66;
  s_interp_bus_timing_active = 1;
  interp_bridge_set_lle_resume_pc(0x00C0DE);
  s_lle_wai_yield = 1;
  interp_bridge_set_master_deadline(0x77);
  s_bridge_dynamic_values[5] = {0x7E1234, 0x9A, 1};
  uint8_t rec[584];
  // The buffer is filled with 0xEE first, so any byte the save leaves unwritten shows up, as
  // rec[583] would.
  memset(rec, 0xEE, sizeof(rec));
  interp_bridge_rb_state_save(rec);
  auto u32 = [&](int at) { uint32_t v; memcpy(&v, rec + at, 4); return v; };
  auto u64 = [&](int at) { uint64_t v; memcpy(&v, rec + at, 8); return v; };
  EXPECT_EQ(memcmp(rec, "SRBI", 4), 0);
  EXPECT_EQ(u32(4), 0u);
  EXPECT_EQ(u64(8), 0x1111111111111111ull);
  EXPECT_EQ(u64(16), 0x22u);
  EXPECT_EQ(u64(24), 0x33u);
  EXPECT_EQ(u64(32), 0x44u);
  EXPECT_EQ(u64(40), 0x55u);
  EXPECT_EQ(u32(48), 0x66u);
  EXPECT_EQ(u32(52), 1u);
  EXPECT_EQ(u32(56), 0x00C0DEu);
  EXPECT_EQ(u32(60), 1u);
  EXPECT_EQ(u64(64), 0x77u);
  EXPECT_EQ(u32(72 + 5 * 8), 0x7E1234u);
  EXPECT_EQ(rec[72 + 5 * 8 + 4], 0x9A);
  EXPECT_EQ(rec[72 + 5 * 8 + 5], 1);
  EXPECT_EQ(rec[583], 0) << "unused bytes are cleared";

  // After a reset, a record whose magic is wrong must be ignored. The resume PC and the pending
  // APU time both stay at their reset value of zero.
  interp_bridge_reset_for_tests();
  uint8_t bad[584];
  memcpy(bad, rec, sizeof(bad));
  bad[0] = 'X';
  interp_bridge_rb_state_load(bad);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0u) << "a wrong magic changes nothing";
  EXPECT_EQ(s_apu_pending_master, 0u);

  // A valid load goes through the same path as setting the resume PC, so the resume ring gains one
  // record.
  uint64_t records = interp_bridge_resume_total();
  interp_bridge_rb_state_load(rec);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x00C0DEu);
  EXPECT_EQ(s_apu_pending_master, 0x1111111111111111ull);
  EXPECT_EQ(s_bridge_dynamic_values[5].address, 0x7E1234u);
  EXPECT_EQ(interp_bridge_resume_total(), records + 1) << "the restored resume PC is recorded";
  interp_bridge_reset_for_tests();
}

// The test writes 1100 resume PCs, each equal to its own loop index. The ring keeps the newest
// 1024, so total+76 is the oldest readable record and holds PC 76. Index total+75 has been
// overwritten and total+1100 is not written yet, so both reads fail.
TEST(BridgeRings, ReadersRefuseOverwrittenAndFutureIndices) {
  uint64_t total = interp_bridge_resume_total();
  for (int i = 0; i < 1100; i++)
    interp_bridge_set_lle_resume_pc((uint32_t)i);
  InterpResumeRecord r;
  EXPECT_EQ(interp_bridge_resume_get(total + 1100, &r), 0);
  EXPECT_EQ(interp_bridge_resume_get(total + 1100 - 1025, &r), 0);
  ASSERT_EQ(interp_bridge_resume_get(total + 1100 - 1024, &r), 1);
  EXPECT_EQ(r.new_pc24, 1100u - 1024u);
  EXPECT_STREQ(interp_bridge_resume_site_name(r.site), "external");
  // Out-of-range codes, such as site 16 and edge kind 0, are named "?".
  EXPECT_STREQ(interp_bridge_resume_site_name(16), "?");
  EXPECT_STREQ(interp_bridge_edge_kind_name(7), "aot_call");
  EXPECT_STREQ(interp_bridge_edge_kind_name(0), "?");
}

// The dump prints a header line and then one line for each record shown. The number shown is the
// total, capped at the ring's 1024.
TEST(BridgeRings, DumpsPrintWhatTheRingHolds) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  interp_bridge_dump_resume_ring(0, f);
  fclose(f);
  std::string text(buf, len);
  free(buf);
  uint64_t total = interp_bridge_resume_total();
  uint64_t shown = total < 1024 ? total : 1024;
  char head[128];
  snprintf(head, sizeof(head), "[interp_resume] last %d resume-PC writes (of %llu total):\n", (int)shown,
           (unsigned long long)total);
  EXPECT_EQ(text.rfind(head, 0), 0u);
  size_t lines = 0;
  for (char ch : text)
    lines += ch == '\n';
  EXPECT_EQ(lines, shown + 1);
}

}  // namespace

namespace {

// The bridge keeps ROM page pointers between reads; a cartridge loaded after another, even into the
// same machine and buffers, must be read as itself (here battery RAM where the previous board had
// ROM).
TEST(BridgeRomPages, ANewCartridgeIsNeverReadThroughTheOldOnesPages) {
  // This test builds its own machine and points the runtime globals at it. It clears those globals
  // again before freeing the machine, so no dangling pointer remains.
  Snes *snes = snes_init(g_ram);
  ASSERT_NE(snes, nullptr);
  g_snes = snes;
  g_ppu = snes->ppu;
  cpu_state_init(&g_cpu, g_ram);
  // With RAM code 0, bank $70 is backed by ROM. With code 3 and cart type 0x02, the same bank has
  // battery RAM and no ROM page. Both cartridges are loaded into the same Snes one after the
  // other.
  for (uint8_t ramCode : {0, 3}) {
    SCOPED_TRACE(ramCode);
    RomSpec spec;
    spec.size = 0x40000;
    spec.ramSizeCode = ramCode;
    spec.cartType = ramCode ? 0x02 : 0x00;
    std::vector<uint8_t> rom = rom_builder_make(spec);
    ASSERT_EQ(snes_loadRom(snes, rom.data(), (uint32_t)rom.size()), 1);
    g_sram = snes->cart->sram;  // the guest bus reads battery RAM through the runtime's alias
    g_sram_size = (int32_t)snes->cart->sramSize;
    uint8_t *romByte = cart_getRomPtr(snes->cart, 0x70, 0x0000);
    if (ramCode) {
      ASSERT_EQ(romByte, nullptr);
      ASSERT_NE(g_sram, nullptr);
      // The marker is written straight into battery RAM. The bridge must return it, rather than a
      // byte from a ROM page it kept from the first cartridge.
      g_sram[0] = 0x5C;
      EXPECT_EQ(bridge_bus_read(&g_cpu, 0x700000), 0x5C);
    } else {
      ASSERT_NE(romByte, nullptr);
      EXPECT_EQ(bridge_bus_read(&g_cpu, 0x700000), *romByte);
    }
  }
  g_sram = nullptr;
  g_sram_size = 0;
  g_snes = nullptr;
  g_ppu = nullptr;
  snes_free(snes);
}

}  // namespace
