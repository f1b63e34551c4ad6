// Cartridge loading: header scoring and choice, board choice, mirroring, battery RAM sizes and
// images that must be refused.
#include <cstring>
#include <random>
#include <vector>

#include "machine/snes_other.h"
#include "machine_fixture.h"
#include "support/rom_builder.h"

namespace {

// Header fields for the tests; the defaults give the plain LoROM header that ScoreTable scores as
// 47, and each case changes one or two of them.
struct HeaderBytes {
  // Defaults: map $20, chip byte $02, RAM code 3 (8 KiB, since the RAM tables expect 1024 << code)
  // and region 1.
  uint8_t map = 0x20, type = 0x02, ramCode = 0x03, region = 0x01, maker = 0x00;
  bool checksumPair = true;     // checksum + complement = 0xFFFF
  uint16_t vector = 0x8000;
  uint8_t opcode = 0x78;        // at the vector's target in the file
  // writeHeader copies exactly 21 bytes from here, so every title must be at least 21 characters
  // long.
  const char *title = "KESTRIX TEST CART    ";
};

// Writes a header at p and the first instruction where the reset vector points.
void writeHeader(std::vector<uint8_t> &img, uint32_t p, const HeaderBytes &hb) {
  // h is the header base; every offset below is relative to it, so the reset vector at +0x3C lands
  // at 0x7FFC for the LoROM place 0x7FC0.
  uint8_t *h = img.data() + p;
  memcpy(h, hb.title, 21);
  h[0x15] = hb.map;
  h[0x16] = hb.type;
  // The ROM size byte is the same fixed value in every case, so it never separates two cases.
  h[0x17] = 0x08;
  h[0x18] = hb.ramCode;
  h[0x19] = hb.region;
  h[0x1A] = hb.maker;
  h[0x1B] = 0;
  // A good pair stores 0x1234 and ~0x1234 = 0xEDCB, which sum to 0xFFFF; a broken pair stores
  // 0x1111, which sums with 0x1234 to 0x2345. Both are written low byte first, complement before
  // checksum.
  uint16_t sum = 0x1234, comp = hb.checksumPair ? (uint16_t)~sum : 0x1111;
  h[0x1C] = (uint8_t)comp;
  h[0x1D] = (uint8_t)(comp >> 8);
  h[0x1E] = (uint8_t)sum;
  h[0x1F] = (uint8_t)(sum >> 8);
  h[0x3C] = (uint8_t)hb.vector;
  h[0x3D] = (uint8_t)(hb.vector >> 8);
  // The target is the vector's offset within its 32 KiB page, counted from that page's start p -
  // 0x7FC0. Vector $8000 at 0x7FC0 gives 0, at 0xFFC0 gives 0x8000, and at 0x81C0 gives 0x200,
  // just past a 512-byte copier header. The 64-bit math keeps the sum from wrapping.
  uint64_t target = (uint64_t)p + (hb.vector & 0x7FFF) - 0x7FC0;
  // A target past the image end is skipped, so the opcode term then reads whatever the image
  // already holds there.
  if (target < img.size())
    img[target] = hb.opcode;
}

// Returns size zero bytes. Places the tests leave unwritten keep this fill.
std::vector<uint8_t> blankImage(size_t size) {
  // Zero fill: an empty place scores -16 (map term 1, -5, +7 chips, +7 region, -20 vector, -6 BRK).
  return std::vector<uint8_t>(size, 0x00);
}

}  // namespace

// Scores by the rules: mapping term 3 or -6 (+7 for a plain map), -5, +7 known chip set, +7
// region, +14 checksum pair, -7 for coprocessor nibbles 6..13, +8 / -20 reset vector, opcode term.
struct ScoreCase {
  const char *name;
  HeaderBytes hb;
  // Expected score for a header written at 0x7FC0 in a 64 KiB blank image.
  int want;
};

// The baseline is 47 = 10 - 5 + 7 + 7 + 14 + 8 + 6, where 10 is the mapping term 3 plus the
// plain-map bonus 7. For example, the vector without bit 15 swaps +8 for -20, which gives 47 - 28
// = 19.
TEST(CartHeader, ScoreTable) {
  // Starts from the default header and applies one edit, so each case differs from the baseline
  // only in what its lambda sets.
  auto with = [](auto f) { HeaderBytes hb; f(hb); return hb; };
  const ScoreCase cases[] = {
    {"plain LoROM, SEI", HeaderBytes{}, 10 - 5 + 7 + 7 + 14 + 8 + 6},
    {"map $35 (FastROM ExHiROM nibble 5)", with([](HeaderBytes &h) { h.map = 0x35; }), 47},
    {"map $2C: no plain-map bonus", with([](HeaderBytes &h) { h.map = 0x2C; }), 47 - 7},
    {"map $10: outside $20-$3F", with([](HeaderBytes &h) { h.map = 0x10; }), 47 - 9},
    {"chips nibble 7 unknown", with([](HeaderBytes &h) { h.type = 0x07; }), 47 - 7},
    {"region $15", with([](HeaderBytes &h) { h.region = 0x15; }), 47 - 7},
    {"checksum pair broken", with([](HeaderBytes &h) { h.checksumPair = false; }), 47 - 14},
    {"coprocessor nibble 6", with([](HeaderBytes &h) { h.type = 0x62; }), 47 - 7},
    {"coprocessor nibble 14 not penalised", with([](HeaderBytes &h) { h.type = 0xE2; }), 47},
    {"vector without bit 15", with([](HeaderBytes &h) { h.vector = 0x7000; }), 47 - 28},
    {"JMP first", with([](HeaderBytes &h) { h.opcode = 0x4C; }), 47 - 3},
    {"STZ first", with([](HeaderBytes &h) { h.opcode = 0x9C; }), 47 - 3},
    {"STP first", with([](HeaderBytes &h) { h.opcode = 0xDB; }), 47 - 12},
    {"BRK first", with([](HeaderBytes &h) { h.opcode = 0x00; }), 47 - 12},
    {"NOP first", with([](HeaderBytes &h) { h.opcode = 0xEA; }), 47 - 6},
  };
  for (const ScoreCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> img = blankImage(0x10000);
    writeHeader(img, 0x7FC0, c.hb);
    CartHeader h;
    readHeader(img.data(), (uint32_t)img.size(), 0x7FC0, &h);
    EXPECT_EQ(h.score, c.want);
    // A header at the LoROM place is expected to guess type 1; the header at 0xFFC0 in
    // DecodesFieldsAndVersions expects 2.
    EXPECT_EQ(h.cartTypeGuess, 1);
  }
}

// A candidate whose 64-byte block runs past the given size is scored -50 rather than read. Neither
// 0xFFC0 nor 0x81C0 fits in 0x8000 bytes.
TEST(CartHeader, UnreadableCandidatesScoreMinus50) {
  std::vector<uint8_t> img = blankImage(0x8000);
  CartHeader h;
  readHeader(img.data(), 0x8000, 0xFFC0, &h);
  EXPECT_EQ(h.score, -50);
  readHeader(img.data(), 0x8000, 0x81C0, &h);
  EXPECT_EQ(h.score, -50);
  readHeader(img.data(), 0x10000, 0x101C0, &h);  // needs more than 0x101FF bytes
  EXPECT_EQ(h.score, -50);
}

// The extended fields sit in the 16 bytes before the header base: maker code at -0x10, game code
// at -0x0E, expansion RAM code at -0x03 and sub-type at -0x01.
TEST(CartHeader, DecodesFieldsAndVersions) {
  std::vector<uint8_t> img = blankImage(0x10000);
  HeaderBytes hb;
  hb.title = "A\x01" "CDEFGHIJKLMNOPQRSTU";  // 21 bytes with one unprintable
  hb.maker = 0x33;
  hb.region = 2;
  writeHeader(img, 0xFFC0, hb);
  img[0xFFC0 - 0x10] = 'Q';
  img[0xFFC0 - 0x0F] = 'K';
  memcpy(&img[0xFFC0 - 0x0E], "ABCD", 4);
  // Expansion RAM code 5 is expected to read back as 1024 << 5 = 32768 bytes.
  img[0xFFC0 - 0x03] = 0x05;
  img[0xFFC0 - 0x01] = 0x10;
  CartHeader h;
  readHeader(img.data(), 0x10000, 0xFFC0, &h);
  // The unprintable 0x01 in the title is expected back as '.', with all 21 characters kept.
  EXPECT_STREQ(h.name, "A.CDEFGHIJKLMNOPQRSTU");
  EXPECT_EQ(h.headerVersion, 3);
  EXPECT_STREQ(h.makerCode, "QK");
  EXPECT_STREQ(h.gameCode, "ABCD");
  EXPECT_EQ(h.exRamSize, 32768u);
  EXPECT_EQ(h.subType, 0x10);
  EXPECT_EQ(h.ramSize, 8192u);
  EXPECT_EQ(h.mapMode, 2);
  EXPECT_EQ(h.chips, 2);
  EXPECT_TRUE(h.pal);
  EXPECT_EQ(h.cartTypeGuess, 2);
}

// The four flags pick the candidate places that get a header; lo goes to 0x7FC0 and 0x81C0, hi to
// 0xFFC0 and 0x101C0, and want is the offset snes_chooseHeaderLocation should return.
struct ChoiceCase {
  const char *name;
  size_t size;
  bool at7FC0, at81C0, atFFC0, at101C0;
  HeaderBytes lo, hi;  // lo: headers at the LoROM places, hi: at the HiROM places
  uint32_t want;
};

TEST(CartHeader, ChoiceTable) {
  HeaderBytes good;
  HeaderBytes weak;  // scores 47 - 14 - 7 = 26
  weak.checksumPair = false;
  weak.region = 0x20;
  HeaderBytes negative;  // 47 - 28 - 14 - 12 = -7
  negative.vector = 0x7000;
  negative.checksumPair = false;
  negative.opcode = 0xDB;
  HeaderBytes slightlyNegative;  // -5 + 7 - 20 - 6 + (-6 map term) ... see below
  slightlyNegative = negative;
  slightlyNegative.opcode = 0xEA;  // -7 + 6 = -1
  // The copier cases use 0x20200 bytes, 512 more than a plain image. The last case works only if
  // negative scores are raised to 0 before comparing: -7 and -1 both become 0, and the tie keeps
  // LoROM; compared raw, -1 would win and pick 0xFFC0.
  const ChoiceCase cases[] = {
    {"LoROM only", 0x20000, true, false, false, false, good, good, 0x7FC0},
    {"HiROM only", 0x20000, false, false, true, false, good, good, 0xFFC0},
    {"tie keeps LoROM", 0x20000, true, false, true, false, good, good, 0x7FC0},
    {"stronger HiROM wins", 0x20000, true, false, true, false, weak, good, 0xFFC0},
    {"copier header LoROM", 0x20200, false, true, false, false, good, good, 0x81C0},
    {"copier header HiROM", 0x20200, false, false, false, true, good, good, 0x101C0},
    {"negative LoROM counts as 0", 0x20000, true, false, true, false, negative, slightlyNegative, 0x7FC0},
  };
  for (const ChoiceCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> img = blankImage(c.size);
    // Unused places hold bytes that score far below zero.
    if (c.at7FC0) writeHeader(img, 0x7FC0, c.lo);
    if (c.at81C0) writeHeader(img, 0x81C0, c.lo);
    if (c.atFFC0) writeHeader(img, 0xFFC0, c.hi);
    if (c.at101C0) writeHeader(img, 0x101C0, c.hi);
    EXPECT_EQ(snes_chooseHeaderLocation(img.data(), (uint32_t)img.size()), c.want);
  }
}

using CartLoad = MachineFixture;

// A 256 KiB image with a 512-byte prefix must load as exactly the bytes after the prefix, so both
// the ROM size and the buffer size stay 0x40000.
TEST_F(CartLoad, CopierHeaderIsDropped) {
  RomSpec spec;
  spec.size = 0x40000;
  spec.copierHeader = true;
  spec.maker = 0;
  std::vector<uint8_t> img = rom_builder_make(spec);
  img[512 + 0] = 0x78;  // reset vector $8000 points at file offset 0
  ASSERT_EQ(snes_loadRom(snes, img.data(), (uint32_t)img.size()), 1);
  EXPECT_EQ(snes->cart->type, kCartLoRom);
  EXPECT_EQ(snes->cart->romSize, 0x40000u);
  EXPECT_EQ(snes->cart->romBufferSize, 0x40000u);
  EXPECT_EQ(0, memcmp(snes->cart->rom, img.data() + 512, 0x40000));
}

// 0x8000 bytes is the smallest size accepted (0x7FFF is refused below), and the default RAM code 3
// gives 8 KiB of battery RAM.
TEST_F(CartLoad, SmallestImage) {
  std::vector<uint8_t> img = blankImage(0x8000);
  writeHeader(img, 0x7FC0, HeaderBytes{});
  ASSERT_EQ(snes_loadRom(snes, img.data(), 0x8000), 1);
  EXPECT_EQ(snes->cart->romBufferSize, 0x8000u);
  EXPECT_EQ(snes->cart->sramSize, 8192u);
}

TEST_F(CartLoad, MirrorsA280000ByteImage) {
  RomSpec spec;
  spec.size = 0x280000;
  spec.maker = 0;
  std::vector<uint8_t> img = rom_builder_make(spec);
  ASSERT_EQ(snes_loadRom(snes, img.data(), (uint32_t)img.size()), 1);
  Cart *cart = snes->cart;
  ASSERT_EQ(cart->romBufferSize, 0x400000u);
  EXPECT_EQ(cart->romSize, 0x280000u);
  EXPECT_EQ(0, memcmp(cart->rom, img.data(), 0x280000));
  // The decoders repeat the last 512 KiB up to 3 MiB, then the last 1 MiB up to 4 MiB.
  EXPECT_EQ(0, memcmp(cart->rom + 0x280000, img.data() + 0x200000, 0x80000));
  // The top 1 MiB must equal 0x200000..0x2FFFFF, which is the last 512 KiB of the image plus its
  // repeat.
  EXPECT_EQ(0, memcmp(cart->rom + 0x300000, cart->rom + 0x200000, 0x100000));
}

// The buffer is the smallest power of two that holds the length, and never less than 0x8000:
// 0x8001 needs 0x10000, and 0x1 still gets 0x8000.
TEST(CartMirror, PowersOfTwoTable) {
  struct Row { uint32_t length, buffer; };
  const Row rows[] = {{0x8000, 0x8000}, {0x8001, 0x10000}, {0x18000, 0x20000}, {0x300000, 0x400000},
                      {0x1, 0x8000}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.length);
    EXPECT_EQ(snes_romBufferSizeFor(r.length), r.buffer);
    std::vector<uint8_t> buf(r.buffer, 0);
    for (uint32_t i = 0; i < r.length; i++)
      buf[i] = (uint8_t)(i * 7 + (i >> 8));
    snes_mirrorRom(buf.data(), r.length, r.buffer);
    // Reference: the image splits into power-of-two chips by the bits of its length; a chip that
    // does not fill its half of the space repeats within it.
    auto mirrorOf = [](uint32_t x, uint32_t len) {
      uint32_t base = 0;
      // Example: length 0x18000, offset 0x1C000. The first chip is 0x10000, which leaves base
      // 0x10000, x 0xC000 and len 0x8000. That chip fills len, so the result is 0x10000 + 0xC000 %
      // 0x8000 = 0x14000.
      while (x >= len) {
        uint32_t chip = 1;
        while (chip * 2 <= len) chip *= 2;
        if (chip == len) return base + x % len;
        base += chip;
        x -= chip;
        len -= chip;
      }
      return base + x;
    };
    // A step of 97 samples the mirrored region at many alignments without checking every byte.
    for (uint32_t o = r.length; o < r.buffer; o += 97) {
      uint32_t src = mirrorOf(o, r.length);
      ASSERT_EQ(buf[o], (uint8_t)(src * 7 + (src >> 8))) << "offset " << o;
    }
  }
}

struct BoardCase {
  const char *name;
  uint32_t headerAt;  // 0x7FC0 LoROM place, 0xFFC0 HiROM place
  uint8_t map, type, maker, subType;
  bool zeroTitleEnd;  // header version 2 carries the sub-type
  const char *title;
  int want;           // board type, or -1 for a refused image
};

static const BoardCase kBoardCases[] = {
  {"LoROM", 0x7FC0, 0x20, 0x02, 0, 0, false, "KESTRIX TEST CART    ", kCartLoRom},
  {"HiROM", 0xFFC0, 0x21, 0x02, 0, 0, false, "KESTRIX TEST CART    ", kCartHiRom},
  {"Super FX", 0x7FC0, 0x20, 0x15, 0, 0, false, "KESTRIX TEST CART    ", kCartSuperFx},
  {"SA-1", 0x7FC0, 0x23, 0x35, 0, 0, false, "KESTRIX TEST CART    ", kCartSa1},
  {"Cx4", 0x7FC0, 0x20, 0xF3, 0, 0x10, true, "KESTRIX TEST CART    ", kCartCx4},
  {"unknown custom chip keeps layout", 0xFFC0, 0x21, 0xF3, 0, 0x02, true, "KESTRIX TEST CART    ", kCartHiRom},
  {"DSP-1 LoROM", 0x7FC0, 0x20, 0x03, 0, 0, false, "KESTRIX TEST CART    ", kCartDsp1},
  {"DSP-1 HiROM by title", 0xFFC0, 0x31, 0x05, 0, 0, false, "VORNA RACE CLASH     ", kCartDsp1HiRom},
  {"DSP HiROM, other title", 0xFFC0, 0x31, 0x05, 0, 0, false, "KESTRIX TEST CART    ", -1},
  {"DSP on map $21", 0xFFC0, 0x21, 0x03, 0, 0, false, "KESTRIX TEST CART    ", -1},
  {"S-DD1 by chip", 0x7FC0, 0x22, 0x43, 0x33, 0, false, "KESTRIX TEST CART    ", kCartSdd1},
  {"S-DD1 by title", 0x7FC0, 0x22, 0x02, 0, 0, false, "STAR OCEAN           ", kCartSdd1},
};

// Each board case writes one header into a 256 KiB zero image. Cases with want below zero must be
// refused, and the others must report the expected type and its name.
TEST_F(CartLoad, BoardTable) {
  for (const BoardCase &c : kBoardCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> img = blankImage(0x40000);
    HeaderBytes hb;
    hb.map = c.map;
    hb.type = c.type;
    hb.maker = c.maker;
    hb.title = c.title;
    writeHeader(img, c.headerAt, hb);
    // For these cases the last title byte is zeroed and the sub-type is written just before the
    // header base.
    if (c.zeroTitleEnd) {
      img[c.headerAt + 0x14] = 0;
      img[c.headerAt - 1] = c.subType;
    }
    int ok = snes_loadRom(snes, img.data(), (uint32_t)img.size());
    if (c.want < 0) {
      EXPECT_EQ(ok, 0);
      continue;
    }
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(snes->cart->type, c.want);
    // The name lookup must agree with the mappers table entry for the same type.
    EXPECT_STREQ(cart_mapperName(snes->cart->type), mappers[c.want]);
  }
}

struct SramCase {
  const char *name;
  uint8_t map, type, ramCode, maker, exRamCode;
  uint32_t headerAt;
  int64_t want;  // bytes, or -1 for a refused image
};

// Sizes follow 1024 << RAM code: code 9 gives 512 KiB, the largest accepted, and code 10 is
// refused. The Super FX rows take their size from expansion RAM or become 64 KiB instead.
static const SramCase kSramCases[] = {
  {"LoROM 8 KiB", 0x20, 0x02, 3, 0, 0, 0x7FC0, 8192},
  {"LoROM chips 0: none", 0x20, 0x00, 3, 0, 0, 0x7FC0, 0},
  {"HiROM 32 KiB", 0x21, 0x02, 5, 0, 0, 0xFFC0, 32768},
  {"Super FX expansion RAM", 0x20, 0x15, 0, 0x33, 5, 0x7FC0, 32768},
  {"Super FX 1 KiB becomes 64 KiB", 0x20, 0x15, 0, 0, 0, 0x7FC0, 65536},
  {"Cx4 none", 0x20, 0xF3, 3, 0, 0, 0x7FC0, 0},
  {"DSP-1 1 KiB is none", 0x20, 0x03, 0, 0, 0, 0x7FC0, 0},
  {"DSP-1 2 KiB", 0x20, 0x03, 1, 0, 0, 0x7FC0, 2048},
  {"SA-1 8 KiB", 0x23, 0x35, 3, 0, 0, 0x7FC0, 8192},
  {"largest mappable 512 KiB", 0x20, 0x02, 9, 0, 0, 0x7FC0, 0x80000},
  {"1 MiB refused", 0x20, 0x02, 10, 0, 0, 0x7FC0, -1},
  {"size byte $1F refused", 0x20, 0x02, 0x1F, 0, 0, 0x7FC0, -1},
  {"size byte $FF refused", 0x20, 0x02, 0xFF, 0, 0, 0x7FC0, -1},
};

TEST_F(CartLoad, BatteryRamTable) {
  for (const SramCase &c : kSramCases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> img = blankImage(0x40000);
    HeaderBytes hb;
    hb.map = c.map;
    hb.type = c.type;
    hb.ramCode = c.ramCode;
    hb.maker = c.maker;
    writeHeader(img, c.headerAt, hb);
    // Chip bytes with high nibble $F get the same zero title end and sub-type 0x10 that the Cx4
    // board case uses.
    if ((c.type >> 4) == 0xF) {
      img[c.headerAt + 0x14] = 0;
      img[c.headerAt - 1] = 0x10;
    }
    // The expansion RAM code is written for every case, but only the Super FX row with maker $33
    // sets it to nonzero.
    img[c.headerAt - 3] = c.exRamCode;
    int ok = snes_loadRom(snes, img.data(), (uint32_t)img.size());
    if (c.want < 0) {
      EXPECT_EQ(ok, 0);
      continue;
    }
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(snes->cart->sramSize, (uint32_t)c.want);
    // The RAM pointer must be null exactly when the size is 0, and any RAM that is there must
    // start zeroed, checked every 509 bytes.
    EXPECT_EQ(snes->cart->sram != nullptr, c.want > 0);
    for (int64_t i = 0; i < c.want; i += 509)
      ASSERT_EQ(snes->cart->sram[i], 0);
  }
}

// Refused: lengths below 0x8000, a null pointer, and an image one byte over kCartMaxImageSize even
// though it has a valid LoROM header.
TEST_F(CartLoad, RefusesTooSmallAndTooLarge) {
  std::vector<uint8_t> img = blankImage(0x8000);
  EXPECT_EQ(snes_loadRom(snes, img.data(), 0), 0);
  EXPECT_EQ(snes_loadRom(snes, img.data(), 1), 0);
  EXPECT_EQ(snes_loadRom(snes, img.data(), 0x7FFF), 0);
  EXPECT_EQ(snes_loadRom(snes, nullptr, 0x8000), 0);
  std::vector<uint8_t> huge = blankImage(kCartMaxImageSize + 1);
  writeHeader(huge, 0x7FC0, HeaderBytes{});
  EXPECT_EQ(snes_loadRom(snes, huge.data(), (uint32_t)huge.size()), 0);
  // After these refusals no ROM buffer is left attached.
  EXPECT_EQ(snes->cart->rom, nullptr);
}

// Random bytes at every size around the candidate boundaries: each load either refuses or maps a
// power-of-two buffer that the whole cartridge space can be read from.
TEST_F(CartLoad, MalformedImagesDoNotCrash) {
  // A fixed seed makes every random image, and so every failure, repeat from run to run.
  std::mt19937 rng(777);
  // The sizes sit just below, at and past the point where the 0x81C0 and 0x101C0 header blocks
  // start to fit (0x8200 and 0x10200), plus an odd size and a plain 256 KiB.
  const uint32_t sizes[] = {0x8000, 0x81FF, 0x8200, 0xFFFF, 0x10000, 0x101FF, 0x10200, 0x12345, 0x40000};
  for (uint32_t size : sizes) {
    for (int k = 0; k < 8; k++) {
      SCOPED_TRACE(::testing::Message() << "size " << size << " k " << k);
      std::vector<uint8_t> img(size);
      for (uint8_t &b : img)
        b = (uint8_t)rng();
      int ok = snes_loadRom(snes, img.data(), size);
      if (!ok)
        continue;
      Cart *cart = snes->cart;
      // An accepted image must have a buffer of at least 0x8000 bytes that is a power of two, and
      // battery RAM no larger than the maximum.
      ASSERT_GE(cart->romBufferSize, 0x8000u);
      ASSERT_EQ(cart->romBufferSize & (cart->romBufferSize - 1), 0u);
      ASSERT_LE(cart->sramSize, kCartMaxSramSize);
      // Every third bank, with address steps of 0x0FFF, runs reads, writes and pointer lookups
      // across the 24-bit space; the test passes if none of them crash.
      for (uint32_t bank = 0; bank < 256; bank += 3)
        for (uint32_t a = 0; a < 0x10000; a += 0x0FFF) {
          cart_read(cart, (uint8_t)bank, (uint16_t)a);
          cart_write(cart, (uint8_t)bank, (uint16_t)a, 0x5A);
          cart_getRomPtr(cart, (uint8_t)bank, (uint16_t)a);
        }
    }
  }
}
