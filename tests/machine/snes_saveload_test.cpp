// Whole-machine save state: round trips, the dry-run check and the older block layout.
#include <cstring>
#include <vector>

#include "machine/apu.h"
#include "machine/cpu.h"
#include "machine/joypad.h"
#include "machine/snes_other.h"
#include "machine/state_stream.h"
#include "machine_fixture.h"
#include "support/rom_builder.h"

namespace {

// Each test starts from a freshly loaded 256 KiB image with the layout version set to 0.
struct SaveLoad : MachineFixture {
  void SetUp() override {
    MachineFixture::SetUp();
    RomSpec spec;
    spec.size = 0x40000;
    spec.maker = 0;
    std::vector<uint8_t> img = rom_builder_make(spec);
    ASSERT_EQ(snes_loadRom(snes, img.data(), (uint32_t)img.size()), 1);
    snes_saveload_set_version(0);
  }
  void TearDown() override {
    // snes_saveload_set_version takes no machine, so a version set by one test is put back to 0
    // here before the next test runs.
    snes_saveload_set_version(0);
    MachineFixture::TearDown();
  }
  // Saving takes two passes. The first writes to a stream with no buffer, and its position gives
  // the size for the vector. The second writes for real and must end exactly at that size.
  std::vector<uint8_t> save() {
    MemoryStateStream ms;
    state_stream_memory_init(&ms, nullptr, 0, true);
    snes_saveload(snes, &ms.base);
    std::vector<uint8_t> out(ms.position);
    state_stream_memory_init(&ms, out.data(), out.size(), true);
    snes_saveload(snes, &ms.base);
    EXPECT_FALSE(ms.failed);
    EXPECT_EQ(ms.position, out.size());
    return out;
  }
  bool load(std::vector<uint8_t> &blob) {
    MemoryStateStream ms;
    state_stream_memory_init(&ms, blob.data(), blob.size(), false);
    snes_saveload(snes, &ms.base);
    // A load succeeds only when nothing failed and every byte was consumed, so a blob with
    // trailing bytes also counts as a failure.
    return !ms.failed && ms.position == blob.size();
  }
  // Every part away from its reset state.
  void scramble(uint8_t seed) {
    snes->cpu->A = 0x1234 + seed;
    snes->cpu->e = 1;
    for (int i = 0; i < 0x20000; i += 97)
      g_ram[i] = (uint8_t)(i + seed);
    for (uint32_t i = 0; i < snes->cart->sramSize; i += 13)
      snes->cart->sram[i] = (uint8_t)(i ^ seed);
    for (int c = 0; c < 8; c++) {
      // Channel c's $43c0 gets c * 17 + seed. With seed 3, channel 5's $4350 holds 88, which the
      // older-layout test reads back.
      snes_write(snes, 0x4300 | c << 4, (uint8_t)(c * 17 + seed));
      snes_write(snes, 0x4305 | c << 4, (uint8_t)(c + seed));
    }
    snes_write(snes, 0x002100, 0x0F);
    snes_write(snes, 0x002105, (uint8_t)(seed & 7));
    snes_write(snes, 0x004207, 0x20);
    snes_write(snes, 0x004209, 0x30);
    snes_write(snes, 0x004200, 0xB1);
    snes_write(snes, 0x004202, seed);
    snes_write(snes, 0x004203, 3);
    snes_write(snes, 0x004204, 0x34);
    snes_write(snes, 0x004201, 0xC0);
    // $2181 sets the low byte of the WRAM port and $2183 bit 0 sets its bit 16, so with seed 3 the
    // port becomes 0x10003.
    snes_write(snes, 0x002181, seed);
    snes_write(snes, 0x002183, 1);
    snes->input1 = kPadA;
    snes_write(snes, 0x004016, 1);
    snes_write(snes, 0x004016, 0);
    snes_read(snes, 0x004016);
    snes_advance_master_cycles(snes, 100000 + seed * 1000);
    snes->irqCount = 77 + seed;
    snes->irqPassedCount = 5;
    snes->vTimeBehindAt = 0x00100020;
    snes->apuCatchUp = 12.5;
    snes->nmiFlag = 1;
    snes->autoJoyBusy = 1000;
  }
};

}  // namespace

TEST_F(SaveLoad, RoundTripIsByteIdentical) {
  scramble(3);
  std::vector<uint8_t> a = save();
  EXPECT_EQ(snes->cpu->e, 0);
  snes_reset(snes, 1);
  scramble(9);
  // The second state must differ from a, or loading a and comparing the saves would prove nothing.
  ASSERT_NE(save(), a);
  ASSERT_TRUE(load(a));
  EXPECT_EQ(snes->cpu->e, 0);
  std::vector<uint8_t> b = save();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++)
    ASSERT_EQ(a[i], b[i]) << "first difference at byte " << i;
  // 77 + seed 3.
  EXPECT_EQ(snes->irqCount, 80u);
  EXPECT_EQ(snes->apuCatchUp, 12.5);
  EXPECT_EQ(snes->wramPort, 0x10003u);
  EXPECT_EQ(snes->nmiFlag, 1);
}

TEST_F(SaveLoad, DryRunCheckChangesNothing) {
  scramble(3);
  std::vector<uint8_t> a = save();
  snes_reset(snes, 1);
  scramble(5);
  std::vector<uint8_t> before = save();
  MemoryStateStream ms;
  // The check stream walks blob a through the same saveload pass without applying it, so the
  // machine's own save afterwards must still equal before.
  state_stream_check_init(&ms, a.data(), a.size());
  snes_saveload(snes, &ms.base);
  EXPECT_FALSE(ms.failed);
  EXPECT_EQ(ms.position, a.size());
  EXPECT_EQ(save(), before);
}

TEST_F(SaveLoad, TruncatedBlobFailsWithoutOverrun) {
  scramble(3);
  std::vector<uint8_t> a = save();
  for (size_t cut : {size_t(0), size_t(10), a.size() / 2, a.size() - 1}) {
    // t holds exactly cut bytes, so every cut, including the empty blob, must fail rather than
    // read past its end.
    std::vector<uint8_t> t(a.begin(), a.begin() + (long)cut);
    EXPECT_FALSE(load(t)) << cut;
  }
}

TEST_F(SaveLoad, LoadedPositionsStayInRange) {
  scramble(3);
  std::vector<uint8_t> a = save();
  // The 96-byte machine block ends 131,072 + 4 + 7 + 58 + 1 bytes before the end of the stream.
  size_t block = a.size() - (0x20000 + 4 + 7 + 58 + 1) - 96;
  // hPos and vPos are little-endian 16-bit fields at the start of the block. 0xFFFF and 768 lie
  // outside the ranges checked below, so the loader has to bring them back into range.
  a[block + 0] = 0xFF;  // hPos 0xFFFF
  a[block + 1] = 0xFF;
  a[block + 2] = 0x00;  // vPos 0x0300
  a[block + 3] = 0x03;
  // The WRAM port is a 4-byte little-endian value 70 bytes before the end. Setting its top byte
  // puts it far above 0x1FFFF.
  size_t port = a.size() - (4 + 7 + 58 + 1);
  a[port + 3] = 0xFF;   // WRAM port far beyond 128 KiB
  ASSERT_TRUE(load(a));
  EXPECT_LT(snes->hPos, 1364);
  EXPECT_LT(snes->vPos, 262);
  EXPECT_LT(snes->wramPort, 0x20000u);
  // Reading $2180 and running 5000 cycles must both work with the loaded positions, and the
  // advance must return the full 5000.
  snes_read(snes, 0x002180);
  EXPECT_EQ(snes_advance_master_cycles(snes, 5000), 5000u);
}

// Layout version 7 with the older 216-byte DMA block and 40-byte machine block, recognised by the
// "PPU0" mark 216 bytes ahead.
TEST_F(SaveLoad, OlderLayoutIsRecognised) {
  scramble(3);
  snes->hdmaBeamOff = 1;
  snes_saveload_set_version(7);
  std::vector<uint8_t> v7 = save();
  MemoryStateStream ms;
  state_stream_memory_init(&ms, nullptr, 0, true);
  // Serialising just the CPU and APU into a counting stream gives the offset where the DMA block
  // starts.
  cpu_saveload(snes->cpu, &ms.base);
  apu_saveload(snes->apu, &ms.base);
  const size_t dmaAt = ms.position;
  // The current DMA block is 222 bytes, so the PPU mark sits at dmaAt + 222. The machine block
  // follows the PPU, memory and SRAM bytes.
  const size_t machineAt = dmaAt + 222 + 66664 + snes->cart->sramSize;
  ASSERT_EQ(0, memcmp(&v7[dmaAt + 222], "PPU0", 4));
  std::vector<uint8_t> old(v7.begin(), v7.begin() + (long)dmaAt);
  // DMA: channels, then the timer at 208 and the busy flag at 212.
  old.insert(old.end(), v7.begin() + (long)dmaAt, v7.begin() + (long)dmaAt + 208);
  // The older DMA block stops at 216 bytes: the 208 channel bytes plus a zero timer and a zero
  // busy flag of four bytes each.
  const uint8_t tail[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  old.insert(old.end(), tail, tail + 8);
  old.insert(old.end(), v7.begin() + (long)dmaAt + 222, v7.begin() + (long)machineAt);
  // Machine block: bytes 0..25, inVblank, autoJoyEnabled, autoJoyBusy, 2 spare, bytes 88..95.
  const uint8_t *m = &v7[machineAt];
  old.insert(old.end(), m, m + 26);
  // autoJoyBusy spans bytes 84 and 85. The two spare bytes carry 0xEE, which none of the fields
  // checked below may take.
  const uint8_t mid[6] = {m[80], m[82], m[84], m[85], 0xEE, 0xEE};
  old.insert(old.end(), mid, mid + 6);
  old.insert(old.end(), m + 88, m + 96);
  old.insert(old.end(), v7.begin() + (long)machineAt + 96, v7.end());
  // The DMA block shrinks by 222 - 216 = 6 bytes and the machine block by 96 - 40 = 56.
  ASSERT_EQ(old.size(), v7.size() - 6 - 56);

  const Snes expect = *snes;  // scalar fields only are compared below
  snes_reset(snes, 1);
  scramble(9);
  // A nonzero pending mask before the load shows that loading the older layout resets it to 0.
  dma_hdma_pending_init_set(snes->dma, 0x0F);
  ASSERT_TRUE(load(old));
  EXPECT_EQ(snes->hPos, expect.hPos);
  EXPECT_EQ(snes->vPos, expect.vPos);
  EXPECT_EQ(snes->hTime, expect.hTime);
  EXPECT_EQ(snes->vTime, expect.vTime);
  EXPECT_EQ(snes->apuCatchUp, expect.apuCatchUp);
  EXPECT_EQ(snes->inVblank, expect.inVblank);
  EXPECT_EQ(snes->autoJoyEnabled, expect.autoJoyEnabled);
  EXPECT_EQ(snes->autoJoyBusy, expect.autoJoyBusy);
  EXPECT_EQ(snes->mulResult, expect.mulResult);
  EXPECT_EQ(snes->dividend, expect.dividend);
  EXPECT_EQ(snes->divResult, expect.divResult);
  // Fields the older block does not carry come back as 0.
  EXPECT_EQ(snes->irqCount, 0u);
  EXPECT_EQ(snes->hdmaBeamOff, 0);
  EXPECT_EQ(snes->multiplicand, 0);
  EXPECT_EQ(dma_hdma_pending_init_get(snes->dma), 0);
  // The channel bytes come from the seed-3 blob, not from scramble(9): 5 * 17 + 3.
  EXPECT_EQ(snes_read(snes, 0x004350), (uint8_t)(5 * 17 + 3));
  EXPECT_EQ(snes->cpu->e, 0);
}
