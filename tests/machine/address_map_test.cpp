// One address map, two decoders: the machine bus (DMA, boot pokes) and the guest bus of compiled
// code and the interpreter must agree on what answers each address.
#include <cstdlib>
#include <vector>

#include "machine/snes_other.h"
#include "machine_fixture.h"
#include "runtime/cpu_state.h"
#include "runtime/recomp_hw.h"
#include "support/rom_builder.h"

namespace {

// kUnmapped has no backing cell: the machine bus is expected to read 0 there, and the guest bus to
// return the open-bus byte.
enum Region { kWram, kRom, kSram, kUnmapped };

struct MapRow {
  const char *name;
  uint32_t addr;
  Region region;
  // offset is an index into the region's buffer: g_ram, the ROM image or battery RAM.
  uint32_t offset;
  bool machineOnly;  // the guest bus maps this address differently (see the row's note)
};

struct AddressMap : MachineFixture {
  // This value is set as the data bus's last byte before each guest read, so an address nothing
  // answers is recognised by reading it back.
  static constexpr uint8_t kOpenBus = 0xC3;
  // Builds a 256 KiB image; the tests pass RAM code 3 for 8 KiB and 5 for 32 KiB. Battery RAM and
  // WRAM get different index patterns (i*13+5 and i*7+1), so a read that lands on the wrong offset
  // returns a different byte.
  void load(RomLayout layout, uint8_t ramCode) {
    RomSpec spec;
    spec.layout = layout;
    spec.size = 0x40000;
    spec.maker = 0;
    spec.ramSizeCode = ramCode;
    std::vector<uint8_t> img = rom_builder_make(spec);
    ASSERT_EQ(snes_loadRom(snes, img.data(), (uint32_t)img.size()), 1);
    // Start-up lends the cartridge's buffers to the runtime's globals.
    g_rom = snes->cart->rom;
    g_sram = snes->cart->sram;
    g_sram_size = (int32_t)snes->cart->sramSize;
    cpu_state_init(&g_cpu, g_ram);
    for (uint32_t i = 0; i < snes->cart->sramSize; i++)
      snes->cart->sram[i] = (uint8_t)(i * 13 + 5);
    for (uint32_t i = 0; i < 0x20000; i++)
      g_ram[i] = (uint8_t)(i * 7 + 1);
  }
  // Clears the globals that load pointed at the cartridge before the fixture's own teardown, so
  // none of them keeps pointing at this test's buffers.
  void TearDown() override {
    g_rom = nullptr;
    g_sram = nullptr;
    g_sram_size = 0;
    MachineFixture::TearDown();
  }
  uint8_t *backing(const MapRow &r) {
    switch (r.region) {
      case kWram: return &g_ram[r.offset];
      case kRom: return &snes->cart->rom[r.offset];
      case kSram: return &snes->cart->sram[r.offset];
      default: return nullptr;
    }
  }
  // Each row is read through both buses, then written with 0xA5 on the machine bus and 0x5A on the
  // guest bus. The values differ, so the second write is seen to land; rows marked machineOnly
  // skip the guest bus.
  void check(const MapRow *rows, size_t n) {
    for (size_t i = 0; i < n; i++) {
      const MapRow &r = rows[i];
      SCOPED_TRACE(r.name);
      uint8_t bank = (uint8_t)(r.addr >> 16);
      uint16_t a = (uint16_t)r.addr;
      uint8_t *cell = backing(r);
      uint8_t want = cell ? *cell : 0;
      EXPECT_EQ(snes_read(snes, r.addr), want) << "machine bus";
      if (!r.machineOnly) {
        g_cpu.open_bus = kOpenBus;
        // Nothing answers on the guest bus: the data bus keeps its last byte.
        EXPECT_EQ(cpu_read8(&g_cpu, bank, a), cell ? want : kOpenBus) << "guest bus";
      }
      // Writes land in RAM of either kind and nowhere else.
      uint8_t romBefore = snes->cart->rom[0];
      snes_write(snes, r.addr, 0xA5);
      if (r.region == kWram || r.region == kSram) {
        EXPECT_EQ(*cell, 0xA5) << "machine write";
      } else if (cell) {
        EXPECT_EQ(*cell, want) << "ROM is read-only";
      }
      if (!r.machineOnly) {
        cpu_write8(&g_cpu, bank, a, 0x5A);
        if (r.region == kWram || r.region == kSram) {
          EXPECT_EQ(*cell, 0x5A) << "guest write";
        } else if (cell) {
          EXPECT_EQ(*cell, want) << "ROM is read-only";
        }
      }
      EXPECT_EQ(snes->cart->rom[0], romBefore);
    }
  }
};

}  // namespace

// The LoRom ROM offset is (bank << 15 | addr) masked to the 256 KiB image. For $40:1234 that is
// 0x201234 & 0x3FFFF = 0x1234, and $C0:9234 mirrors it. Battery RAM repeats every 8 KiB, so
// $70:2010 reads offset 0x10.
TEST_F(AddressMap, LoRomWithBatteryRam) {
  load(RomLayout::LoRom, 3);  // 8 KiB
  ASSERT_EQ(snes->cart->type, kCartLoRom);
  static const MapRow kRows[] = {
    {"low mirror", 0x000010, kWram, 0x10, false},
    {"low mirror, upper banks", 0x801FFF, kWram, 0x1FFF, false},
    {"bank $7E", 0x7E1234, kWram, 0x1234, false},
    {"bank $7F", 0x7F0001, kWram, 0x10001, false},
    {"ROM start", 0x008000, kRom, 0x0000, false},
    {"ROM, bank $80", 0x80FFFF, kRom, 0x7FFF, false},
    {"ROM, bank $01", 0x018000, kRom, 0x8000, false},
    {"ROM, bank $40 low half", 0x401234, kRom, (0x40u << 15 | 0x1234) & 0x3FFFF, false},
    {"ROM, bank $C0", 0xC09234, kRom, (0x40u << 15 | 0x1234) & 0x3FFFF, false},
    {"battery RAM", 0x700010, kSram, 0x10, false},
    {"battery RAM mirrors every 8 KiB", 0x702010, kSram, 0x10, false},
    {"battery RAM, bank $7D", 0x7D7FFF, kSram, 0x1FFF, false},
    {"battery RAM, bank $F0", 0xF00010, kSram, 0x10, false},
    {"battery RAM, bank $FD", 0xFD0000, kSram, 0x0000, false},
    // The cartridge decodes battery RAM in banks $F0-$FF; the guest bus stops at $FD.
    {"battery RAM, bank $FE", 0xFE0010, kSram, (0xEu << 15 | 0x10) & 0x1FFF, true},
    {"battery RAM, bank $FF", 0xFF7FFF, kSram, 0x1FFF, true},
    {"hole at $6000", 0x006000, kUnmapped, 0, false},
    {"hole at $7FFF, bank $BF", 0xBF7FFF, kUnmapped, 0, false},
  };
  check(kRows, sizeof(kRows) / sizeof(kRows[0]));
}

// With no battery RAM, bank $70 reads ROM instead: (0x70 << 15 | 0x1234) & 0x3FFFF = 0x1234.
TEST_F(AddressMap, LoRomWithoutBatteryRamReadsRom) {
  load(RomLayout::LoRom, 3);
  free(snes->cart->sram);  // as a board without RAM: the chips nibble 0 case
  snes->cart->sram = nullptr;
  snes->cart->sramSize = 0;
  g_sram = nullptr;
  g_sram_size = 0;
  EXPECT_EQ(snes_read(snes, 0x701234), snes->cart->rom[(0x70u << 15 | 0x1234) & 0x3FFFF]);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x70, 0x1234), snes->cart->rom[(0x70u << 15 | 0x1234) & 0x3FFFF]);
}

// In HiRom, battery RAM answers at $6000-$7FFF in the low banks. The rows mask (bank << 13 | addr
// - $6000) to 32 KiB: $20:6000 gives 0x40000 & 0x7FFF = 0, and $21:6001 gives 0x2001. Bank $40 at
// $6000 reads ROM instead.
TEST_F(AddressMap, HiRomWithBatteryRam) {
  load(RomLayout::HiRom, 5);  // 32 KiB
  ASSERT_EQ(snes->cart->type, kCartHiRom);
  static const MapRow kRows[] = {
    {"low mirror", 0x000010, kWram, 0x10, false},
    {"bank $7F", 0x7FFFFF, kWram, 0x1FFFF, false},
    {"ROM, bank $C0", 0xC00000, kRom, 0x0000, false},
    {"ROM, bank $00 upper half", 0x008000, kRom, 0x8000, false},
    {"ROM, bank $01 upper half", 0x018000, kRom, 0x18000, false},
    {"ROM, bank $3F wraps the image", 0x3F8000, kRom, 0x3F8000 & 0x3FFFF, false},
    {"ROM, bank $40 low half", 0x401234, kRom, 0x1234, false},
    {"ROM, bank $40 at $6000 is not battery RAM", 0x406000, kRom, 0x6000, false},
    {"battery RAM, bank $00", 0x006000, kSram, 0x0000, false},
    {"battery RAM, bank $20", 0x206000, kSram, 0x40000 & 0x7FFF, false},
    {"battery RAM, bank $21", 0x216001, kSram, 0x42001 & 0x7FFF, false},
    {"battery RAM, bank $80", 0x807FFF, kSram, 0x1FFF, false},
  };
  check(kRows, sizeof(kRows) / sizeof(kRows[0]));
}

// A DMA register written on one bus reads back on the other, and the $80:4326 write shows bank $80
// mirrors the register in bank $00.
TEST_F(AddressMap, DmaRegistersOnBothBuses) {
  load(RomLayout::LoRom, 3);
  snes_write(snes, 0x004325, 0x34);
  EXPECT_EQ(snes_read(snes, 0x004325), 0x34);
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x4325), 0x34);
  cpu_write8(&g_cpu, 0x80, 0x4326, 0x12);
  EXPECT_EQ(snes_read(snes, 0x804326), 0x12);
}
