// The S-DD1: its decompressor against an encoder written here from the algorithm (no reference
// data is published), both decompression paths, the bank registers and the LoROM fold.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "coproc/sdd1.h"
#include "machine/cart.h"
#include "machine/dma.h"
#include "machine/snes.h"
#include "machine/common_rtl.h"
#include "support/coproc_harness.h"

namespace {

// ---- a test-only encoder ----
//
// The decoder asks generator k for a codeword at the first bit of each run: "0" stands for 2^k
// zeros; "1" and k more bits stand for r < 2^k zeros and a one, the k bits being the bit-reversed
// complement of r. The encoder replays the context model and the probability estimator on the
// known data, so it knows which generator codes each bit, and it writes the codewords in the
// order in which their runs start.

struct EvolutionRow {
  int order, nextMps, nextLps;
};
const EvolutionRow kStates[33] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},
    {1, 8, 6},   {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12},
    {3, 15, 13}, {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19},
    {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},
    {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18}, {7, 24, 22},
};

struct Codeword {
  int order;
  bool lps;
  int zeros;
};

std::vector<uint8_t> encode(const std::vector<uint8_t> &data, uint8_t bitplaneType, uint8_t contextType) {
  // The bits in the order the output stage asks for them.
  std::vector<int> bits;
  if (bitplaneType == 0xC0) {
    for (uint8_t byte : data)
      for (int i = 0; i < 8; i++)
        bits.push_back(byte >> i & 1);
  } else {
    for (size_t n = 0; n < data.size(); n += 2) {
      uint8_t a = data[n], b = n + 1 < data.size() ? data[n + 1] : 0;
      for (int i = 7; i >= 0; i--) {
        bits.push_back(a >> i & 1);
        bits.push_back(b >> i & 1);
      }
    }
  }
  int bitplane = bitplaneType == 0x00 ? 1 : bitplaneType == 0x40 ? 7 : bitplaneType == 0x80 ? 3 : 0;
  uint16_t prev[8] = {0};
  int state[32] = {0}, mps[32] = {0};
  std::vector<Codeword> words;
  int open[8];  // the codeword of each generator's unfinished run, -1 none
  for (int &o : open)
    o = -1;
  for (size_t bitNumber = 0; bitNumber < bits.size(); bitNumber++) {
    switch (bitplaneType) {
      case 0x00: bitplane ^= 1; break;
      case 0x40:
        bitplane ^= 1;
        if ((bitNumber & 0x7F) == 0)
          bitplane = (bitplane + 2) & 7;
        break;
      case 0x80:
        bitplane ^= 1;
        if ((bitNumber & 0x7F) == 0)
          bitplane ^= 2;
        break;
      default: bitplane = bitNumber & 7; break;
    }
    uint16_t p = prev[bitplane];
    int ctx = (bitplane & 1) << 4;
    switch (contextType) {
      case 0x00: ctx |= ((p >> 6) & 7) << 1 | (p & 1); break;
      case 0x10: ctx |= ((p >> 7) & 3) << 2 | (p & 1); break;
      case 0x20: ctx |= ((p >> 6) & 3) << 1 | (p & 1); break;
      default: ctx |= ((p >> 7) & 3) << 2 | (p & 3); break;
    }
    int bit = bits[bitNumber];
    int s = state[ctx];
    int k = kStates[s].order;
    int g = bit ^ mps[ctx];
    if (open[k] < 0) {
      words.push_back({k, false, 0});
      open[k] = (int)words.size() - 1;
    }
    Codeword &w = words[open[k]];
    bool endOfRun;
    if (g == 0) {
      w.zeros++;
      endOfRun = w.zeros == (1 << k);
    } else {
      w.lps = true;
      endOfRun = true;
    }
    if (endOfRun) {
      open[k] = -1;
      if (g) {
        if (s < 2)
          mps[ctx] ^= 1;
        state[ctx] = kStates[s].nextLps;
      } else {
        state[ctx] = kStates[s].nextMps;
      }
    }
    prev[bitplane] = (uint16_t)(p << 1 | bit);
  }
  // Runs still open at the end: "0" covers any number of zeros short of 2^k.
  std::vector<int> stream;
  for (const Codeword &w : words) {
    if (!w.lps) {
      stream.push_back(0);
      continue;
    }
    stream.push_back(1);
    for (int i = w.order - 1; i >= 0; i--) {
      // Bit i of the k bits, first written first: the complement of bit (k - 1 - i) of r.
      int rBit = w.zeros >> (w.order - 1 - i) & 1;
      stream.push_back(rBit ^ 1);
    }
  }
  std::vector<uint8_t> out(1 + (stream.size() + 4 + 7) / 8 + 4, 0);
  out[0] = bitplaneType | contextType;
  for (size_t i = 0; i < stream.size(); i++) {
    size_t at = i + 4;  // after the header's four type bits
    if (stream[i])
      out[at / 8] |= 0x80 >> (at % 8);
  }
  return out;
}

std::vector<uint8_t> sampleData(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> d(n);
  // Stretches of noise, of repeats and of sparse bits, so that every estimator state is reached.
  for (size_t i = 0; i < n; i++) {
    switch ((i / 97) % 3) {
      case 0: d[i] = (uint8_t)rng(); break;
      case 1: d[i] = (uint8_t)(i / 13); break;
      default: d[i] = (rng() % 9 == 0) ? (uint8_t)(1 << (rng() % 8)) : 0; break;
    }
  }
  return d;
}

TEST(Sdd1Decompressor, RoundTripsEveryHeaderKind) {
  const uint8_t kBitplaneTypes[] = {0x00, 0x40, 0x80, 0xC0};
  const uint8_t kContextTypes[] = {0x00, 0x10, 0x20, 0x30};
  const size_t kLengths[] = {1, 2, 3, 64, 257, 3001};
  for (uint8_t bp : kBitplaneTypes)
    for (uint8_t ct : kContextTypes)
      for (size_t n : kLengths) {
        SCOPED_TRACE(testing::Message() << "header " << std::hex << (bp | ct) << std::dec << " length " << n);
        std::vector<uint8_t> data = sampleData(n, (uint32_t)(bp + ct + n));
        std::vector<uint8_t> packed = encode(data, bp, ct);
        std::vector<uint8_t> out(n + 8, 0xEE);
        sdd1_decompress(out.data(), packed.data(), (uint32_t)packed.size(), (uint32_t)n);
        ASSERT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), data);
        EXPECT_EQ(out[n], 0xEE) << "exactly the length is written";
      }
}

TEST(Sdd1Decompressor, ReadsZeroPastTheEndOfItsInput) {
  // All-zero data needs few codewords; the stream stops after them. A reader that went past the
  // end of its buffer would read whatever follows it; cut copies of the stream must still agree.
  std::vector<uint8_t> data(4096, 0);
  std::vector<uint8_t> packed = encode(data, 0x00, 0x00);
  size_t used = packed.size();
  while (used > 1 && packed[used - 1] == 0)
    used--;
  std::vector<uint8_t> tight(packed.begin(), packed.begin() + used);
  std::vector<uint8_t> out(data.size(), 0xEE);
  sdd1_decompress(out.data(), tight.data(), (uint32_t)tight.size(), (uint32_t)data.size());
  EXPECT_EQ(out, data);
}

// ---- the chip on its board ----

struct Sdd1Board : ::testing::Test {
  CoprocBoard board;
  Sdd1 *chip = nullptr;
  std::vector<uint8_t> data;
  void SetUp() override {
    std::vector<uint8_t> rom = coproc_make_image(kCartSdd1, 0x200000);
    data = sampleData(0x10000, 7);
    std::vector<uint8_t> packed = encode(data, 0x40, 0x10);
    // The stream at ROM offset $140000: $D4:0000 through bank register $4805 = 1.
    memcpy(rom.data() + 0x140000, packed.data(), packed.size());
    memcpy(rom.data() + 0x108000, packed.data(), packed.size());  // and at $D0:8000
    ASSERT_TRUE(coproc_board_load(&board, kCartSdd1, rom, 0x2000));
    chip = board.cart->sdd1;
    ASSERT_NE(chip, nullptr);
  }
  void TearDown() override { coproc_board_free(&board); }
};

TEST_F(Sdd1Board, DecompressesSixtyFourKibibytesWhole) {
  std::vector<uint8_t> out(0x10000 + 1, 0xEE);
  EXPECT_EQ(sdd1_decompress_to_buf(chip, 0xD40000, 0x10000, out.data(), 0x10000), 0x10000u);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), data) << "every one of the 65,536 bytes";
  EXPECT_EQ(out.back(), 0xEE);
  std::vector<uint8_t> viaCopy(0x10000);
  EXPECT_EQ(sdd1_test_decompress(chip, 0xD40000, 0x20000, viaCopy.data(), 0x10000), 0x10000u);
  EXPECT_EQ(viaCopy, data);
  // Length 0 of the memory entry point means 65,536 as well.
  std::vector<uint8_t> packed = encode(data, 0x40, 0x10);
  std::vector<uint8_t> whole(0x10000);
  sdd1_decompress(whole.data(), packed.data(), (uint32_t)packed.size(), 0);
  EXPECT_EQ(whole, data);
}

TEST_F(Sdd1Board, DmaCountZeroDeliversSixtyFourKibibytes) {
  cart_write(board.cart, 0x00, 0x4800, 0x04);
  cart_write(board.cart, 0x00, 0x4801, 0x04);
  sdd1_dma_init(chip, 2, 0xD40000, 0);
  for (size_t i = 0; i < data.size(); i++) {
    ASSERT_TRUE(sdd1_dma_active(chip, 2)) << i;
    ASSERT_EQ(sdd1_dma_get_byte(chip, 2), data[i]) << i;
  }
  EXPECT_FALSE(sdd1_dma_active(chip, 2));
  EXPECT_EQ(sdd1_read(chip, 0x4801), 0x00) << "the channel's arming is used up";
  // Not armed: init does nothing.
  sdd1_dma_init(chip, 3, 0xD40000, 16);
  EXPECT_FALSE(sdd1_dma_active(chip, 3));
}

TEST_F(Sdd1Board, CpuReadsAtTheNotedSourceAddress) {
  // Channels 1 and 2 both note source $D0:8000; channel 1 for 300 bytes, channel 2 for 5.
  for (int ch : {1, 2}) {
    uint16_t base = (uint16_t)(0x4302 + ch * 0x10);
    uint16_t count = ch == 1 ? 300 : 5;
    sdd1_dma_channel_write(chip, base, 0x00);
    sdd1_dma_channel_write(chip, base + 1, 0x80);
    sdd1_dma_channel_write(chip, base + 2, 0xD0);
    sdd1_dma_channel_write(chip, base + 3, count & 0xFF);
    sdd1_dma_channel_write(chip, base + 4, count >> 8);
  }
  cart_write(board.cart, 0x00, 0x4800, 0x06);
  cart_write(board.cart, 0x00, 0x4801, 0x06);
  for (int i = 0; i < 300; i++)
    ASSERT_EQ(cart_read(board.cart, 0xD0, 0x8000), data[i]) << i;
  EXPECT_EQ(sdd1_read(chip, 0x4801), 0x04) << "channel 1 is used up; channel 2 answers next";
  for (int i = 0; i < 5; i++)
    ASSERT_EQ(cart_read(board.cart, 0xD0, 0x8000), data[i]) << i;
  EXPECT_EQ(cart_read(board.cart, 0xD0, 0x8000), board.cart->rom[0x108000]) << "then the bank registers";
  EXPECT_EQ(cart_read(board.cart, 0xD0, 0x8001), board.cart->rom[0x108001]) << "other addresses never";
  // Clearing a channel's bit in $4801 drops its stream: re-armed, it starts again.
  cart_write(board.cart, 0x00, 0x4801, 0x02);
  EXPECT_EQ(cart_read(board.cart, 0xD0, 0x8000), data[0]);
  EXPECT_EQ(cart_read(board.cart, 0xD0, 0x8000), data[1]);
  cart_write(board.cart, 0x00, 0x4801, 0x00);
  cart_write(board.cart, 0x00, 0x4801, 0x02);
  EXPECT_EQ(cart_read(board.cart, 0xD0, 0x8000), data[0]);
}

TEST_F(Sdd1Board, BankRegistersAndFold) {
  EXPECT_EQ(cart_read(board.cart, 0xC0, 0x1234), coproc_rom_byte(0x1234));
  cart_write(board.cart, 0x00, 0x4804, 0x81);  // stored & $8F; megabyte 1
  EXPECT_EQ(sdd1_read(chip, 0x4804), 0x81);
  EXPECT_EQ(cart_read(board.cart, 0xC1, 0x2345), board.cart->rom[0x112345]);
  EXPECT_EQ(sdd1_mmc_offset(chip, 0xC12345), 0x112345);
  cart_write(board.cart, 0x00, 0x4804, 0x07);  // beyond the 2 MiB image
  EXPECT_EQ(sdd1_mmc_offset(chip, 0xC00000), -1);
  EXPECT_EQ(cart_read(board.cart, 0xC0, 0x0000), 0x00);
  // Banks $20-$3F show megabyte 1 unless bit 7 of $4805 folds them onto banks $00-$1F.
  EXPECT_EQ(sdd1_lorom_window_offset(chip, 0x3F, 0x8000), 0x1F8000);
  EXPECT_EQ(cart_read(board.cart, 0x3F, 0x8000), coproc_rom_byte(0x1F8000));
  cart_write(board.cart, 0x00, 0x4805, 0x81);
  EXPECT_EQ(cart_read(board.cart, 0x3F, 0x8000), coproc_rom_byte(0x0F8000));
  EXPECT_EQ(cart_read(board.cart, 0xBF, 0x8000), coproc_rom_byte(0x1F8000)) << "$A0-$BF follow $4807";
  cart_write(board.cart, 0x00, 0x4807, 0x83);
  EXPECT_EQ(cart_read(board.cart, 0xBF, 0x8000), coproc_rom_byte(0x0F8000));
  EXPECT_EQ(sdd1_lorom_window_offset(chip, 0x00, 0x7FFF), -1);
  EXPECT_EQ(sdd1_lorom_window_offset(chip, 0x40, 0x8000), -1);
}

TEST_F(Sdd1Board, SaveLoadSaveIsExact) {
  cart_write(board.cart, 0x00, 0x4800, 0x01);
  cart_write(board.cart, 0x00, 0x4801, 0x01);
  sdd1_dma_init(chip, 0, 0xD40000, 100);
  (void)sdd1_dma_get_byte(chip, 0);
  std::string why;
  EXPECT_TRUE(coproc_board_roundtrip(&board, 0x2000 + 118, &why)) << why;
  EXPECT_EQ(kSdd1StateSize, 118u);
}

// Through the machine's DMA unit: bytes after the count given at the start come from the bus.
TEST(Sdd1Machine, BytesPastTheCountComeFromTheBus) {
  Snes *snes = snes_init(g_ram);
  ASSERT_NE(snes, nullptr);
  Snes *saved = g_snes;
  g_snes = snes;
  std::vector<uint8_t> rom = coproc_make_image(kCartSdd1, 0x200000);
  std::vector<uint8_t> data = sampleData(64, 3);
  std::vector<uint8_t> packed = encode(data, 0xC0, 0x30);
  memcpy(rom.data() + 0x10000, packed.data(), packed.size());
  cart_load(snes->cart, kCartSdd1, rom.data(), (uint32_t)rom.size(), 0);
  snes_reset(snes, 1);
  snes_write(snes, 0x004800, 0x01);
  snes_write(snes, 0x004801, 0x01);
  sdd1_dma_init(snes->cart->sdd1, 0, 0xC10000, 4);
  // WRAM port at $7E:1000.
  snes_write(snes, 0x002181, 0x00);
  snes_write(snes, 0x002182, 0x10);
  snes_write(snes, 0x002183, 0x00);
  for (int i = 0; i < 6; i++)
    dma_transferByte(snes->dma, 0, 0xC1, (uint16_t)(0x8000 + i), 0x80);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(g_ram[0x1000 + i], data[i]) << i;
  // $C1:8004 and on, through bank register 0 with the arming used up: ROM offset $018004.
  EXPECT_EQ(g_ram[0x1004], rom[0x18004]);
  EXPECT_EQ(g_ram[0x1005], rom[0x18005]);
  snes_free(snes);
  g_snes = saved;
}

}  // namespace
