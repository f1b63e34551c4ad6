// The guest bus against a real machine with a synthetic cartridge: where each access lands, by
// board, bank and offset, for bytes and for words across the edges of each region.
#include "runtime/recomp_hw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/apu.h"
#include "machine/apu_timeline.h"
#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "ppu/ppu.h"

namespace {

// These sizes are small enough that the table entries above them show mirroring past the end of
// the image.
constexpr uint32_t kLoRomSize = 0x40000;  // 256 KiB
constexpr uint32_t kHiRomSize = 0x80000;  // 512 KiB
constexpr uint32_t kSramSize = 0x2000;    // 8 KiB on both boards

// Where an access should land, with the offset inside that memory.
enum class Where { Wram, Sram, Rom, OpenBus };
// The offset is relative to the memory named by where. It is ignored for OpenBus.
struct Cell {
  Where where;
  uint32_t offset;
};

// The console's documented maps, written out independently of the cartridge code.
uint32_t lorom_offset(uint8_t bank, uint16_t a, uint32_t size) {
  // The low 7 bits of the bank select a 32 KiB page and the low 15 bits of the address select a
  // byte within it, wrapped by the image size. For example, $0A:9000 gives 0x51000, and 0x51000 %
  // 0x40000 = 0x11000.
  return ((bank & 0x7Fu) << 15 | (a & 0x7FFFu)) % size;
}
uint32_t hirom_offset(uint8_t bank, uint16_t a, uint32_t size) {
  // The low 6 bits of the bank select a 64 KiB page. For example, $CA:1234 gives 0xA1234, and
  // 0xA1234 % 0x80000 = 0x21234.
  return ((bank & 0x3Fu) << 16 | a) % size;
}

struct MachineFixture : testing::Test {
  Snes *snes = nullptr;
  std::vector<uint8_t> image;

  void Build(uint8_t type, uint32_t romSize, uint32_t sramSize) {
    // Build may run several times in one test. Each call frees the previous machine and starts
    // from a reset one.
    if (snes) snes_free(snes);
    snes = snes_init(g_ram);
    ASSERT_NE(snes, nullptr);
    // The bus reaches the machine through g_snes, and ROM and battery RAM through g_rom and
    // g_sram. All of them must point at this cartridge before any access.
    g_snes = snes;
    snes_reset(snes, 1);
    image.resize(romSize);
    // A pattern that differs between nearby offsets and between the 32 KiB halves.
    for (uint32_t k = 0; k < romSize; k++) image[k] = static_cast<uint8_t>(k * 7 + (k >> 15) * 13 + 1);
    cart_load(snes->cart, type, image.data(), romSize, sramSize);
    g_rom = snes->cart->rom;
    g_sram = snes->cart->sram;
    g_sram_size = static_cast<int32_t>(snes->cart->sramSize);
    // Battery RAM and work RAM get their own patterns, so a byte read from the wrong memory is
    // unlikely to equal the expected one.
    for (uint32_t k = 0; k < sramSize; k++) g_sram[k] = static_cast<uint8_t>(0x80 ^ (k * 3));
    for (uint32_t k = 0; k < sizeof g_ram; k++) g_ram[k] = static_cast<uint8_t>(k * 5 + (k >> 16));
    cpu_state_init(&g_cpu, g_ram);
    // memsel 0 leaves ROM at the slow speed. Speed tests set it themselves and clear it
    // afterwards.
    g_memsel = 0;
  }
  void TearDown() override {
    // The globals are cleared along with the machine, so a later test never sees pointers into
    // freed buffers.
    if (snes) snes_free(snes);
    snes = nullptr;
    g_snes = nullptr;
    g_rom = nullptr;
    g_sram = nullptr;
    g_sram_size = 0;
  }
  uint8_t *cell_ptr(const Cell &c) {
    // OpenBus has no backing byte, so callers test for null before writing through the pointer.
    switch (c.where) {
      case Where::Wram: return &g_ram[c.offset];
      case Where::Sram: return &g_sram[c.offset];
      case Where::Rom: return &snes->cart->rom[c.offset];
      default: return nullptr;
    }
  }
  // Every memory the bus could write, for "nothing else changed" checks.
  std::vector<uint8_t> snapshot() const {
    // The layout is work RAM, then battery RAM, then the ROM buffer. The restore expressions in
    // the tests index into it by adding sizeof g_ram for a battery-RAM offset.
    std::vector<uint8_t> all(g_ram, g_ram + sizeof g_ram);
    all.insert(all.end(), g_sram, g_sram + g_sram_size);
    all.insert(all.end(), snes->cart->rom, snes->cart->rom + snes->cart->romBufferSize);
    return all;
  }
};

struct ByteCase {
  const char *name;
  uint8_t bank;
  uint16_t offset;
  Cell cell;
};

// Expected LoRom landings. For example, $80:FFFF maps to ROM offset 0x7FFF; with 8 KiB of battery
// RAM, $70:2000 folds back to 0; and $7D:7FFF lands on 0x1FFF.
const ByteCase kLoRomBytes[] = {
    {"bank 7E", 0x7E, 0x1234, {Where::Wram, 0x1234}},
    {"bank 7F", 0x7F, 0x0010, {Where::Wram, 0x10010}},
    {"low mirror bank 00", 0x00, 0x0010, {Where::Wram, 0x0010}},
    {"low mirror end bank 80", 0x80, 0x1FFF, {Where::Wram, 0x1FFF}},
    {"low mirror bank 3F", 0x3F, 0x1000, {Where::Wram, 0x1000}},
    {"no mirror in bank 40", 0x40, 0x0010, {Where::Rom, lorom_offset(0x40, 0x0010, kLoRomSize)}},
    {"hole at 00:6000", 0x00, 0x6000, {Where::OpenBus, 0}},
    {"hole at 80:7FFF", 0x80, 0x7FFF, {Where::OpenBus, 0}},
    {"rom 00:8000", 0x00, 0x8000, {Where::Rom, 0}},
    {"rom 01:8000", 0x01, 0x8000, {Where::Rom, 0x8000}},
    {"rom mirror 80:FFFF", 0x80, 0xFFFF, {Where::Rom, 0x7FFF}},
    {"rom mirrored past its size", 0x0A, 0x9000, {Where::Rom, lorom_offset(0x0A, 0x9000, kLoRomSize)}},
    {"battery 70:0000", 0x70, 0x0000, {Where::Sram, 0}},
    {"battery 8 KiB mirror 70:2000", 0x70, 0x2000, {Where::Sram, 0}},
    {"battery F0:0010", 0xF0, 0x0010, {Where::Sram, 0x10}},
    {"battery 7D:7FFF", 0x7D, 0x7FFF, {Where::Sram, 0x1FFF}},
    {"rom above battery 70:8000", 0x70, 0x8000, {Where::Rom, lorom_offset(0x70, 0x8000, kLoRomSize)}},
    {"bank C1 is rom below 8000", 0xC1, 0x1234, {Where::Rom, lorom_offset(0xC1, 0x1234, kLoRomSize)}},
};

// Expected HiRom landings. Battery RAM appears to step by 0x2000 per bank and is masked by its
// size. For example, $20:6000 is 0x40000 & 0x1FFF = 0, and $81:6005 is 0x2005 & 0x1FFF = 5.
const ByteCase kHiRomBytes[] = {
    {"bank 7E", 0x7E, 0x0000, {Where::Wram, 0}},
    {"low mirror", 0x80, 0x0100, {Where::Wram, 0x100}},
    {"battery 00:6000", 0x00, 0x6000, {Where::Sram, 0}},
    {"battery 20:6000 wraps by size", 0x20, 0x6000, {Where::Sram, 0x40000 & (kSramSize - 1)}},
    {"battery 81:6005", 0x81, 0x6005, {Where::Sram, (0x2000 + 5) & (kSramSize - 1)}},
    {"battery BF:7FFF", 0xBF, 0x7FFF, {Where::Sram, 0x1FFF}},
    {"bank 40 at 6000 is rom", 0x40, 0x6000, {Where::Rom, hirom_offset(0x40, 0x6000, kHiRomSize)}},
    {"rom C0:0000", 0xC0, 0x0000, {Where::Rom, 0}},
    {"rom 00:8000", 0x00, 0x8000, {Where::Rom, 0x8000}},
    {"rom 05:FFFF", 0x05, 0xFFFF, {Where::Rom, hirom_offset(0x05, 0xFFFF, kHiRomSize)}},
    {"rom mirrored past its size", 0xCA, 0x1234, {Where::Rom, hirom_offset(0xCA, 0x1234, kHiRomSize)}},
};

}  // namespace

struct GuestBusBytes : MachineFixture {
  void CheckTable(const ByteCase *cases, size_t count) {
    for (size_t k = 0; k < count; k++) {
      const ByteCase &c = cases[k];
      SCOPED_TRACE(c.name);
      // Read: plant two markers in the expected cell; the read must return each in turn.
      for (uint8_t marker : {uint8_t{0x5A}, uint8_t{0xC3}}) {
        if (uint8_t *p = cell_ptr(c.cell)) *p = marker;
        // The bus latch is preset to the marker's complement, so an open-bus answer is always
        // distinguishable from the marker.
        g_cpu.open_bus = static_cast<uint8_t>(marker ^ 0xFF);
        uint8_t want = c.cell.where == Where::OpenBus ? static_cast<uint8_t>(marker ^ 0xFF) : marker;
        EXPECT_EQ(cpu_read8(&g_cpu, c.bank, c.offset), want);
        // Every read leaves its returned byte on the bus, open-bus reads included.
        EXPECT_EQ(g_cpu.open_bus, want);
      }
      // Write: RAM cells take the byte, everything else stays as it was.
      std::vector<uint8_t> before = snapshot();
      cpu_write8(&g_cpu, c.bank, c.offset, 0x96);
      // The bus holds the written byte even when the write goes nowhere.
      EXPECT_EQ(g_cpu.open_bus, 0x96);
      if (c.cell.where == Where::Wram || c.cell.where == Where::Sram) {
        EXPECT_EQ(*cell_ptr(c.cell), 0x96);
        *cell_ptr(c.cell) = before[(c.cell.where == Where::Wram ? 0 : sizeof g_ram) + c.cell.offset];
      }
      EXPECT_TRUE(snapshot() == before) << "a write reached memory it should not";
    }
  }
};

TEST_F(GuestBusBytes, LoRomBoard) {
  Build(kCartLoRom, kLoRomSize, kSramSize);
  CheckTable(kLoRomBytes, std::size(kLoRomBytes));
}

TEST_F(GuestBusBytes, HiRomBoard) {
  Build(kCartHiRom, kHiRomSize, kSramSize);
  CheckTable(kHiRomBytes, std::size(kHiRomBytes));
}

namespace {

struct WordReadCase {
  const char *name;
  uint8_t type;
  uint8_t bank;
  uint16_t offset;
  // For a read whose high byte comes from open bus, the expected value is the low byte, because
  // that is what the bus held after it.
  Cell low, high;  // OpenBus for high: the byte the bus held after the low byte
};

// Work RAM wraps inside its bank: the high byte at $7F:FFFF comes from 0x10000, not bank $80. ROM
// words carry on to the next ROM offset instead. For example, HiRom $C1:FFFF reads 0x1FFFF, then
// 0x20000.
const WordReadCase kWordReads[] = {
    {"7E:FFFF wraps inside the bank", kCartLoRom, 0x7E, 0xFFFF, {Where::Wram, 0xFFFF}, {Where::Wram, 0x0000}},
    {"7F:FFFF wraps inside the bank", kCartLoRom, 0x7F, 0xFFFF, {Where::Wram, 0x1FFFF}, {Where::Wram, 0x10000}},
    {"low mirror end reads I/O $2000", kCartLoRom, 0x00, 0x1FFF, {Where::Wram, 0x1FFF}, {Where::OpenBus, 0}},
    {"low mirror inside", kCartLoRom, 0x80, 0x0FFF, {Where::Wram, 0x0FFF}, {Where::Wram, 0x1000}},
    {"lorom battery end then rom", kCartLoRom, 0x70, 0x7FFF, {Where::Sram, 0x1FFF},
     {Where::Rom, lorom_offset(0x70, 0x8000, kLoRomSize)}},
    {"lorom battery inside", kCartLoRom, 0x71, 0x0FFF, {Where::Sram, 0x0FFF}, {Where::Sram, 0x1000}},
    {"hirom battery end then rom", kCartHiRom, 0x00, 0x7FFF, {Where::Sram, 0x1FFF}, {Where::Rom, 0x8000}},
    {"lorom rom across the bank end", kCartLoRom, 0x00, 0xFFFF, {Where::Rom, 0x7FFF}, {Where::Rom, 0x8000}},
    {"hirom rom across the bank end", kCartHiRom, 0xC1, 0xFFFF, {Where::Rom, 0x1FFFF}, {Where::Rom, 0x20000}},
    {"last byte of the rom buffer", kCartLoRom, 0xFF, 0xFFFF, {Where::Rom, kLoRomSize - 1}, {Where::OpenBus, 0}},
};

struct WordWriteCase {
  const char *name;
  uint8_t type;
  uint8_t bank;
  uint16_t offset;
  Cell low, high;  // OpenBus: the byte went nowhere in memory
};

const WordWriteCase kWordWrites[] = {
    {"7E:FFFF wraps inside the bank", kCartLoRom, 0x7E, 0xFFFF, {Where::Wram, 0xFFFF}, {Where::Wram, 0x0000}},
    {"7F:FFFF wraps inside the bank", kCartLoRom, 0x7F, 0xFFFF, {Where::Wram, 0x1FFFF}, {Where::Wram, 0x10000}},
    {"low mirror end: high byte to I/O", kCartLoRom, 0x00, 0x1FFF, {Where::Wram, 0x1FFF}, {Where::OpenBus, 0}},
    {"bank 7F inside", kCartHiRom, 0x7F, 0x1234, {Where::Wram, 0x11234}, {Where::Wram, 0x11235}},
    {"lorom battery end: high byte to rom", kCartLoRom, 0x70, 0x7FFF, {Where::Sram, 0x1FFF}, {Where::OpenBus, 0}},
    {"hirom battery inside", kCartHiRom, 0x80, 0x6000, {Where::Sram, 0}, {Where::Sram, 1}},
    {"hirom battery end", kCartHiRom, 0x3F, 0x7FFF, {Where::Sram, 0x1FFF}, {Where::OpenBus, 0}},
    {"rom word is dropped", kCartLoRom, 0x00, 0x8000, {Where::OpenBus, 0}, {Where::OpenBus, 0}},
    {"lorom hole is dropped", kCartLoRom, 0x00, 0x6000, {Where::OpenBus, 0}, {Where::OpenBus, 0}},
};

}  // namespace

TEST_F(MachineFixture, WordReadsAcrossEdges) {
  for (const WordReadCase &c : kWordReads) {
    SCOPED_TRACE(c.name);
    Build(c.type, c.type == kCartLoRom ? kLoRomSize : kHiRomSize, kSramSize);
    *cell_ptr(c.low) = 0x3C;
    if (uint8_t *p = cell_ptr(c.high)) *p = 0xE1;
    // Where the high byte has no backing memory, it repeats the low byte 0x3C, which was the last
    // value on the bus.
    uint8_t wantHigh = c.high.where == Where::OpenBus ? 0x3C : 0xE1;
    // The bus starts at zero, so any expected 0x3C must have come from the low byte's read.
    g_cpu.open_bus = 0x00;
    EXPECT_EQ(cpu_read16(&g_cpu, c.bank, c.offset), 0x3C | wantHigh << 8);
    EXPECT_EQ(g_cpu.open_bus, wantHigh);
  }
}

TEST_F(MachineFixture, WordReadOfTheLoRomHoleIsTwoOpenBusBytes) {
  Build(kCartLoRom, kLoRomSize, kSramSize);
  g_cpu.open_bus = 0x4D;
  // Both halves of the hole read the preset bus value, so the word is the bus byte twice.
  EXPECT_EQ(cpu_read16(&g_cpu, 0x00, 0x7000), 0x4D4D);
}

TEST_F(MachineFixture, WordWritesAcrossEdges) {
  for (const WordWriteCase &c : kWordWrites) {
    SCOPED_TRACE(c.name);
    Build(c.type, c.type == kCartLoRom ? kLoRomSize : kHiRomSize, kSramSize);
    std::vector<uint8_t> before = snapshot();
    cpu_write16(&g_cpu, c.bank, c.offset, 0xB7A4);
    // After a word write, the bus holds the high byte whether or not either byte was stored.
    EXPECT_EQ(g_cpu.open_bus, 0xB7);
    // Each expected byte is checked and then restored, so the snapshot comparison catches a byte
    // that landed elsewhere.
    if (uint8_t *p = cell_ptr(c.low)) {
      EXPECT_EQ(*p, 0xA4);
      *p = before[(c.low.where == Where::Wram ? 0 : sizeof g_ram) + c.low.offset];
    }
    if (uint8_t *p = cell_ptr(c.high)) {
      EXPECT_EQ(*p, 0xB7);
      *p = before[(c.high.where == Where::Wram ? 0 : sizeof g_ram) + c.high.offset];
    }
    EXPECT_TRUE(snapshot() == before) << "a byte landed somewhere else";
  }
}

// ---------------------------------------------------------------------------------------------
// Register routing

namespace {
std::vector<std::pair<uint32_t, uint8_t>> s_vramHookLog;
// The hook is given a byte address: twice the word address for the low byte, plus one for the high
// byte.
void record_vram_byte(uint32_t byteAddress, uint8_t value) { s_vramHookLog.push_back({byteAddress, value}); }

// VRAM as the PPU's port would leave it, read back through the read port ($2139/$213A with the
// increment after the high byte and no remap).
uint16_t read_vram_word(uint16_t wordAddress) {
  // VMAIN is forced to 0x80 so the read-back does not depend on the mode a case left behind.
  cpu_write8(&g_cpu, 0, 0x2115, 0x80);
  cpu_write8(&g_cpu, 0, 0x2116, wordAddress & 0xFF);
  cpu_write8(&g_cpu, 0, 0x2117, wordAddress >> 8);
  uint8_t lo = cpu_read8(&g_cpu, 0, 0x2139);
  uint8_t hi = cpu_read8(&g_cpu, 0, 0x213A);
  return static_cast<uint16_t>(lo | hi << 8);
}
}  // namespace

struct VramWordCase {
  const char *name;
  uint8_t vmain;        // $2115
  uint16_t address;     // $2116/$2117
  uint16_t value;       // the 16-bit store to $2118
  uint16_t lowWord, lowWant;    // word address receiving the low byte, and its content after
  uint16_t highWord, highWant;  // word address receiving the high byte, and its content after
};

// VRAM starts cleared (hard reset). With the increment after the low byte, the console's two bus
// cycles put the high byte into the next word; with remap mode 1, address $1234 is word $12A1.
const VramWordCase kVramWords[] = {
    {"increment after high byte", 0x80, 0x0400, 0xBEEF, 0x0400, 0xBEEF, 0x0400, 0xBEEF},
    {"increment after low byte", 0x00, 0x0400, 0xBEEF, 0x0400, 0x00EF, 0x0401, 0xBE00},
    {"remap 8-bit rotation", 0x84, 0x1234, 0x5678, 0x12A1, 0x5678, 0x12A1, 0x5678},
};

TEST_F(MachineFixture, VramWordStoreGoesThroughThePort) {
  Build(kCartLoRom, kLoRomSize, kSramSize);
  ppu_set_vram_write_log_hook(record_vram_byte);
  for (const VramWordCase &c : kVramWords) {
    SCOPED_TRACE(c.name);
    // The reset clears VRAM, so the untouched half of an "increment after low byte" word reads
    // back as zero.
    snes_reset(snes, 1);
    s_vramHookLog.clear();
    cpu_write8(&g_cpu, 0, 0x2115, c.vmain);
    cpu_write16(&g_cpu, 0, 0x2116, c.address);
    cpu_write16(&g_cpu, 0, 0x2118, c.value);
    // One 16-bit store to $2118 reaches the port as exactly two byte writes.
    ASSERT_EQ(s_vramHookLog.size(), 2u);
    EXPECT_EQ(s_vramHookLog[0], std::make_pair(uint32_t{2u * c.lowWord}, uint8_t(c.value & 0xFF)));
    EXPECT_EQ(s_vramHookLog[1], std::make_pair(uint32_t{2u * c.highWord + 1}, uint8_t(c.value >> 8)));
    // The hook is detached during the read-back, so its register writes add nothing to the log. It
    // is reattached for the next case.
    ppu_set_vram_write_log_hook(nullptr);
    EXPECT_EQ(read_vram_word(c.lowWord), c.lowWant);
    EXPECT_EQ(read_vram_word(c.highWord), c.highWant);
    ppu_set_vram_write_log_hook(record_vram_byte);
  }
  ppu_set_vram_write_log_hook(nullptr);
}

TEST_F(MachineFixture, VramAddressAdvancesOncePerWordStore) {
  Build(kCartLoRom, kLoRomSize, kSramSize);
  cpu_write8(&g_cpu, 0, 0x2115, 0x80);
  cpu_write16(&g_cpu, 0, 0x2116, 0x0100);
  cpu_write16(&g_cpu, 0, 0x2118, 0x1111);
  cpu_write16(&g_cpu, 0, 0x2118, 0x2222);
  // Each word store advances the address once, so the second store lands at $0101 and $0102 is
  // still clear.
  EXPECT_EQ(read_vram_word(0x0100), 0x1111);
  EXPECT_EQ(read_vram_word(0x0101), 0x2222);
  EXPECT_EQ(read_vram_word(0x0102), 0x0000);
}

TEST_F(MachineFixture, SystemRegistersReachTheMachine) {
  Build(kCartLoRom, kLoRomSize, kSramSize);
  // Multiplier: $4202 * $4203, product at $4216/$4217.
  cpu_write8(&g_cpu, 0x80, 0x4202, 0x12);
  cpu_write8(&g_cpu, 0x80, 0x4203, 0x34);
  // 0x12 * 0x34 = 0x3A8, which is read back as one word from the product registers.
  EXPECT_EQ(cpu_read16(&g_cpu, 0x00, 0x4216), 0x12 * 0x34);
  // A DMA channel register written as a word reads back as one.
  cpu_write16(&g_cpu, 0x00, 0x4312, 0xC0DE);
  EXPECT_EQ(cpu_read16(&g_cpu, 0x00, 0x4312), 0xC0DE);
  // The high byte of the word write went to $4313.
  EXPECT_EQ(cpu_read8(&g_cpu, 0x00, 0x4313), 0xC0);
  // The WRAM port: address $1:1234, one byte written, read back through the port.
  cpu_write8(&g_cpu, 0, 0x2181, 0x34);
  cpu_write8(&g_cpu, 0, 0x2182, 0x12);
  cpu_write8(&g_cpu, 0, 0x2183, 0x01);
  cpu_write8(&g_cpu, 0, 0x2180, 0x77);
  EXPECT_EQ(g_ram[0x11234], 0x77);
  // A word write fills $2181/$2182 in one access. Reading through the port then returns the stored
  // byte.
  cpu_write16(&g_cpu, 0, 0x2181, 0x1234);
  cpu_write8(&g_cpu, 0, 0x2183, 0x01);
  EXPECT_EQ(cpu_read8(&g_cpu, 0, 0x2180), 0x77);
}

TEST_F(MachineFixture, ControllerLatchIsNotRoutedButReadsAre) {
  Build(kCartLoRom, kLoRomSize, kSramSize);
  cpu_write8(&g_cpu, 0, 0x4016, 0x01);
  // The write to $4016 is not passed to the machine, so its latch line stays low.
  EXPECT_EQ(snes->latchLine, 0);
  // The register read goes to the machine: open bus would answer 0xEE.
  g_cpu.open_bus = 0xEE;
  EXPECT_NE(cpu_read8(&g_cpu, 0, 0x4016), 0xEE);
}

TEST_F(MachineFixture, UnroutedRegistersAnswerOpenBusAndCountPace) {
  Build(kCartLoRom, kLoRomSize, kSramSize);
  uint64_t main0 = g_main_cpu_cycles_estimate, apu0 = g_apu_pace_cycles_estimate;
  for (uint16_t a : {uint16_t{0x2200}, uint16_t{0x3000}, uint16_t{0x4800}, uint16_t{0x5000}, uint16_t{0x2190}}) {
    g_cpu.open_bus = static_cast<uint8_t>(a >> 4);
    // Each of these addresses has no register behind it and answers with the preset bus byte,
    // which is a different value per address.
    EXPECT_EQ(cpu_read8(&g_cpu, 0x00, a), static_cast<uint8_t>(a >> 4)) << std::hex << a;
  }
  // Every register access adds 256 to the main estimate. None of these addresses touch the APU
  // counter.
  EXPECT_EQ(g_main_cpu_cycles_estimate - main0, 5u * 256);
  EXPECT_EQ(g_apu_pace_cycles_estimate - apu0, 0u);
  // One word access counts once; the APU counter only for the audio ports.
  cpu_read16(&g_cpu, 0x00, 0x2140);
  // The word read of $2140 counts once in both estimates.
  EXPECT_EQ(g_main_cpu_cycles_estimate - main0, 6u * 256);
  EXPECT_EQ(g_apu_pace_cycles_estimate - apu0, 256u);
  cpu_write8(&g_cpu, 0x00, 0x2141, 0);
  EXPECT_EQ(g_apu_pace_cycles_estimate - apu0, 512u);
  // Work RAM and ROM accesses are not register accesses.
  cpu_read8(&g_cpu, 0x7E, 0x2140);
  cpu_read8(&g_cpu, 0x00, 0x8000);
  // The $2141 write added the seventh 256. The work-RAM and ROM reads added nothing.
  EXPECT_EQ(g_main_cpu_cycles_estimate - main0, 7u * 256);
}

TEST_F(MachineFixture, InternalRegisterSideNotes) {
  Build(kCartLoRom, kLoRomSize, kSramSize);
  cpu_write8(&g_cpu, 0, 0x420D, 0x81);
  // Bit 0 of $420D sets g_memsel: 0x81 turns it on and 0xFE turns it off.
  EXPECT_EQ(g_memsel, 1);
  cpu_write8(&g_cpu, 0, 0x420D, 0xFE);
  EXPECT_EQ(g_memsel, 0);
  cpu_write8(&g_cpu, 0, 0x420C, 0x00);
  cpu_write16(&g_cpu, 0, 0x420B, 0x0500);  // $420B = 0 (no DMA), $420C = 5
  // g_kestrix_last_hdmaen records the value last stored to $420C.
  EXPECT_EQ(g_kestrix_last_hdmaen, 5);
}

// ---------------------------------------------------------------------------------------------
// Speeds, pointers and mirrors

TEST(GuestBusSpeed, RegionTable) {
  struct Row {
    uint32_t address;
    uint8_t memsel;
    uint32_t want;
  } rows[] = {
      {0x808000, 1, 6}, {0x808000, 0, 8}, {0x008000, 1, 8},   {0x004016, 1, 12}, {0x0041FF, 0, 12},
      {0x004200, 0, 6}, {0x002100, 0, 6}, {0x003FFF, 0, 6},   {0x001FFF, 1, 8},  {0x806000, 1, 8},
      {0x7E0000, 1, 8}, {0x400000, 1, 8}, {0xC00000, 1, 6},   {0xFFFFFF, 0, 8},  {0xBF5FFF, 0, 6},
  };
  for (const Row &r : rows) {
    g_memsel = r.memsel;
    // Some rows worked through: $80:8000 costs 6 only with memsel set, $00:8000 costs 8 either
    // way, $4016 to $41FF cost 12, and $BF:5FFF costs 6 like $00:2100.
    EXPECT_EQ(cpu_region_speed(r.address), r.want) << std::hex << r.address << " memsel " << int(r.memsel);
  }
  g_memsel = 0;
}

TEST_F(MachineFixture, PacedAccessorsChargeTheRegionTime) {
  Build(kCartLoRom, kLoRomSize, kSramSize);
  // FastROM is turned on, so the $80:8000 read costs 6.
  cpu_write8(&g_cpu, 0, 0x420D, 1);
  uint64_t t0 = g_cpu.master_clock;
  cpu_read8_paced(&g_cpu, 0x80, 0x8000);  // 6
  cpu_write8_paced(&g_cpu, 0x7E, 0x0000, 1);  // 8
  // The word at $41FF spans two regions: 12 for $41FF, then 6 for $4200.
  cpu_read16_paced(&g_cpu, 0x00, 0x41FF);  // 12 + 6
  cpu_write16_paced(&g_cpu, 0x80, 0xFFFF, 0);  // 6, then $80:0000 in the same bank: 8
  EXPECT_EQ(g_cpu.master_clock - t0, 6u + 8u + 18u + 14u);
  g_memsel = 0;
}

TEST_F(MachineFixture, PlainRomReads) {
  Build(kCartLoRom, kLoRomSize, kSramSize);
  uint8_t out = 0;
  g_cpu.open_bus = 0;
  // A LoRom read from the ROM area succeeds, returns the image byte and leaves it on the bus.
  ASSERT_TRUE(cpu_read8_plain_rom(&g_cpu, 0x81, 0x9234, &out));
  EXPECT_EQ(out, image[lorom_offset(0x81, 0x9234, kLoRomSize)]);
  EXPECT_EQ(g_cpu.open_bus, out);
  // $00:7FFF is not ROM on LoRom, so the plain read declines.
  EXPECT_FALSE(cpu_read8_plain_rom(&g_cpu, 0x00, 0x7FFF, &out));
  Build(kCartSa1, kLoRomSize, 0);
  // On an SA-1 board the plain read declines even in the ROM area.
  EXPECT_FALSE(cpu_read8_plain_rom(&g_cpu, 0x00, 0x8000, &out));
}

TEST_F(MachineFixture, IndirectPointersUseTheCpuStateDataBank) {
  Build(kCartLoRom, kLoRomSize, kSramSize);
  g_ram[0x0010] = 0x34;
  g_ram[0x0011] = 0x92;  // pointer $9234
  g_cpu.DB = 0x01;
  // The 16-bit pointer at g_ram[$10] plus 2 is $9236. DB $01 places it in ROM at lorom_offset($01,
  // $9236).
  EXPECT_EQ(IndirPtrDB(0x0010, 2), &snes->cart->rom[lorom_offset(0x01, 0x9236, kLoRomSize)]);
  g_cpu.DB = 0x7E;
  // With DB $7E the same pointer is the work-RAM byte $9236.
  EXPECT_EQ(IndirPtrDB(0x0010, 2), &g_ram[0x9236]);
  g_ram[0x0011] = 0x12;  // pointer $1234: below $2000 is work RAM in any bank
  g_cpu.DB = 0x05;
  EXPECT_EQ(IndirPtrDB(0x0010, 0), &g_ram[0x1234]);
  const uint8_t longPointer[3] = {0xFF, 0xFF, 0x7E};  // $7E:FFFF + 1 carries into bank $7F
  EXPECT_EQ(IndirPtr_Slow(longPointer, 1), &g_ram[0x10000]);
}

TEST_F(MachineFixture, RomMirrors) {
  Build(kCartLoRom, kLoRomSize, kSramSize);
  EXPECT_TRUE(dispatch_has_rom_mirror(0x808000));
  EXPECT_TRUE(dispatch_has_rom_mirror(0x00FFFF));
  // An address below $8000 in a mirror bank is not treated as a ROM mirror.
  EXPECT_FALSE(dispatch_has_rom_mirror(0x807FFF));  // below $8000: not a ROM mirror question
  EXPECT_FALSE(dispatch_has_rom_mirror(0xC08000));  // bank bit 6: only HiROM boards
  Build(kCartHiRom, kHiRomSize, kSramSize);
  EXPECT_TRUE(dispatch_has_rom_mirror(0xC01234));
  EXPECT_TRUE(dispatch_has_full_hirom_mirror(0x401234));
  EXPECT_FALSE(dispatch_has_full_hirom_mirror(0x7E1234));
  EXPECT_FALSE(dispatch_has_full_hirom_mirror(0x3F8000));
  g_snes = nullptr;
  // With no machine attached, ROM mirrors are reported as present and the full HiRom mirror as
  // absent.
  EXPECT_TRUE(dispatch_has_rom_mirror(0x808000));  // no machine: mirrors are assumed
  EXPECT_FALSE(dispatch_has_full_hirom_mirror(0xC01234));
}

TEST_F(MachineFixture, StageWindowHook) {
  Build(kCartLoRom, kLoRomSize, kSramSize);
  static std::vector<uint32_t> calls;
  calls.clear();
  // The lambda has no capture so it can serve as the hook, which is why calls is static.
  cpu_set_stage_window_store_hook([](uint32_t offset, uint32_t) { calls.push_back(offset); });
  cpu_write8(&g_cpu, 0x7E, 0x1E71, 1);  // outside
  cpu_write8(&g_cpu, 0x00, 0x1E72, 1);  // low mirror: work-RAM offset $1E72
  cpu_write8(&g_cpu, 0x7E, 0x1E79, 1);
  cpu_write8(&g_cpu, 0x7F, 0x1E72, 1);  // offset $11E72: outside
  cpu_write16(&g_cpu, 0x7E, 0x1E71, 1);
  cpu_write16(&g_cpu, 0x7E, 0x1E74, 1);
  cpu_write16(&g_cpu, 0x7E, 0x1E7A, 1);  // outside
  cpu_set_stage_window_store_hook(nullptr);
  // Four stores land inside the window and give one call each, the word stores included. The
  // stores marked "outside" give none.
  EXPECT_EQ(calls, (std::vector<uint32_t>{0x1E72, 0x1E79, 0x1E71, 0x1E75}));
}

TEST(GuestBusOffRailsDeathTest, ReportsOnceAndFallsBackToTheImageStart) {
  // The threadsafe style runs the child in a new process. The child reports its checks as a
  // bitmask exit code, so 0 means every check passed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KESTRIX_OFFRAILS_STDERR", "1", 1);
        Snes *snes = snes_init(g_ram);
        g_snes = snes;
        static uint8_t rom[0x8000];
        cart_load(snes->cart, kCartHiRom, rom, sizeof rom, 0);
        g_rom = snes->cart->rom;
        testing::internal::CaptureStderr();
        int bad = 0;
        if (RomPtr(0x002000) != g_rom) bad |= 1;  // HiROM has no ROM at $00:2000
        if (RomPtr(0x012000) != g_rom) bad |= 2;
        if (!g_fail) bad |= 4;
        if (RomPtr(0xC00010) != g_rom + 0x10) bad |= 8;
        std::string log = testing::internal::GetCapturedStderr();
        if (log.rfind("[off-rails-romptr] addr=$002000 PB=$00 DB=$00 S=$0000 func=", 0) != 0) bad |= 16;
        if (log.find("interp=$000000\n") == std::string::npos) bad |= 32;
        if (log.find("[off-rails", 1) != std::string::npos) bad |= 64;  // a second report
        std::exit(bad);
      },
      testing::ExitedWithCode(0), "");
}

namespace {
std::vector<std::pair<uint16_t, uint8_t>> s_portWrites;
int record_port_write(uint16_t address, uint8_t value) {
  s_portWrites.push_back({address, value});
  // The return value 1 marks the write as consumed.
  return 1;  // consumed: the APU itself is not needed here
}
}  // namespace

TEST_F(MachineFixture, AudioPortWordWritesTheHighPortFirst) {
  Build(kCartLoRom, kLoRomSize, kSramSize);
  s_portWrites.clear();
  ASSERT_TRUE(RtlAddApuPortObserver(record_port_write));
  // Each word write reaches the ports high port first, so $2140 receives $2141 = 0xBB before $2140
  // = 0xAA. The bank $80 mirror behaves the same.
  cpu_write16(&g_cpu, 0x00, 0x2140, 0xBBAA);
  cpu_write16(&g_cpu, 0x80, 0x2142, 0xDDCC);
  cpu_write8(&g_cpu, 0x00, 0x2141, 0xEE);
  RtlRemoveApuPortObserver(record_port_write);
  const std::vector<std::pair<uint16_t, uint8_t>> want = {
      {0x2141, 0xBB}, {0x2140, 0xAA}, {0x2143, 0xDD}, {0x2142, 0xCC}, {0x2141, 0xEE}};
  EXPECT_EQ(s_portWrites, want);
}

TEST_F(MachineFixture, BatteryRamOffsetsByBoard) {
  struct Row {
    const char *name;
    uint8_t type;
    uint8_t bank;
    uint16_t offset;
    // The value is -1 where the address has no battery RAM on that board.
    int32_t want;  // with 8 KiB of battery RAM
  } rows[] = {
      {"lorom 70:0000", kCartLoRom, 0x70, 0x0000, 0},
      {"lorom 71:0001", kCartLoRom, 0x71, 0x0001, (0x8000 + 1) & 0x1FFF},
      {"lorom FD:1234", kCartLoRom, 0xFD, 0x1234, (0xD * 0x8000 + 0x1234) & 0x1FFF},
      {"lorom 7E is work RAM", kCartLoRom, 0x7E, 0x0000, -1},
      {"lorom 6F:0000", kCartLoRom, 0x6F, 0x0000, -1},
      {"lorom 70:8000", kCartLoRom, 0x70, 0x8000, -1},
      {"hirom 00:6000", kCartHiRom, 0x00, 0x6000, 0},
      {"hirom 3F:7FFF", kCartHiRom, 0x3F, 0x7FFF, (0x3F * 0x2000 + 0x1FFF) & 0x1FFF},
      {"hirom 40:6000", kCartHiRom, 0x40, 0x6000, -1},
      {"hirom 00:5FFF", kCartHiRom, 0x00, 0x5FFF, -1},
      {"dsp-1 20:6123", kCartDsp1, 0x20, 0x6123, 0x0123},
      {"dsp-1 A0:7FFF", kCartDsp1, 0xA0, 0x7FFF, 0x1FFF},
      {"dsp-1 00:6000 is the chip", kCartDsp1, 0x00, 0x6000, -1},
      {"dsp-1 hirom 3F:6000", kCartDsp1HiRom, 0x3F, 0x6000, 0},
      {"super fx has none here", kCartSuperFx, 0x70, 0x0000, -1},
      {"sa-1 has none here", kCartSa1, 0x00, 0x6000, -1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // Each board type is loaded with the LoRom image size. Only the battery-RAM mapping is under
    // test here.
    Build(r.type, kLoRomSize, kSramSize);
    EXPECT_EQ(cpu_sram_offset(r.bank, r.offset), r.want);
  }
  Build(kCartLoRom, kLoRomSize, 0);
  // With no battery RAM at all, even $70:0000 yields -1.
  EXPECT_EQ(cpu_sram_offset(0x70, 0x0000), -1);  // no battery RAM at all
}

TEST_F(MachineFixture, UnreachableMarksTheLastWorkRamByte) {
  Build(kCartLoRom, kLoRomSize, kSramSize);
  g_ram[0x1FFFF] = 0;
  testing::internal::CaptureStdout();
  // Unreachable prints a line, sets the last work-RAM byte to 1 and returns 0.
  EXPECT_EQ(Unreachable(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unreachable!\n");
  EXPECT_EQ(g_ram[0x1FFFF], 1);
}

namespace {
int replace_high_port(uint16_t address, uint8_t *value) {
  // The observer replaces the byte read from port 3 and returns 0.
  if (address == 0x2143) *value = 0x99;
  return 0;
}
}  // namespace

TEST_F(MachineFixture, AudioPortWordReadTakesBothPortsThenTheObservers) {
  Build(kCartLoRom, kLoRomSize, kSramSize);
  ASSERT_NE(snes->apu, nullptr);
  // The CPU has not moved, so the catch-up has nothing to run and the ports stay as set.
  snes->apu->outputPorts[2] = 0x12;
  snes->apu->outputPorts[3] = 0x34;
  // A word read at $2142 takes port 2 as the low byte and port 3 as the high byte. The bus keeps
  // the high byte.
  EXPECT_EQ(cpu_read16(&g_cpu, 0x00, 0x2142), 0x3412);
  EXPECT_EQ(g_cpu.open_bus, 0x34);
  ASSERT_TRUE(RtlAddApuPortReadObserver(replace_high_port));
  // The read observer sees port 3 and replaces it with 0x99. Port 2 is unchanged.
  EXPECT_EQ(cpu_read16(&g_cpu, 0x00, 0x2142), 0x9912);
  RtlRemoveApuPortReadObserver(replace_high_port);
  // $2143 then wraps to port 0 for its high byte.
  snes->apu->outputPorts[0] = 0x56;
  // The high byte of a word at $2143 comes from port 0, so the word is 0x56 above port 3's 0x34.
  EXPECT_EQ(cpu_read16(&g_cpu, 0x80, 0x2143), 0x5634);
}
