// The DSP-1: synthetic firmware images written here (the chip's own program is the user's file and
// never part of the tests), the host-port handshake, the ALU flags, image sizes and byte orders,
// running without firmware, the clock rule and the save blob; and the high-level commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "coproc/dsp1.h"
#include "machine/cart.h"
#include "machine/state_stream.h"
#include "support/coproc_harness.h"
#include "support/run_program.h"

namespace {

// ---- a tiny assembler for the chip's three instruction kinds ----

uint32_t op(int src, int dst, int alu = 0, int pselect = 0, int asl = 0, int dpl = 0, int dphm = 0, int rpdcr = 0) {
  return (uint32_t)pselect << 20 | (uint32_t)alu << 16 | (uint32_t)asl << 15 | (uint32_t)dpl << 13 |
         (uint32_t)dphm << 9 | (uint32_t)rpdcr << 8 | (uint32_t)src << 4 | (uint32_t)dst;
}
uint32_t ld(uint16_t imm, int dst) {
  return 3u << 22 | (uint32_t)imm << 6 | (uint32_t)dst;
}
uint32_t jp(int code, int target) {
  return 2u << 22 | (uint32_t)code << 13 | (uint32_t)target << 2;
}
constexpr int kJumpIfRqm = 0x0BE, kJump = 0x100, kCall = 0x140;

// An 8,192-byte image in the little-endian order (or reversed).
std::vector<unsigned char> image(const std::vector<uint32_t> &program, bool reversed = false,
                                 const std::vector<uint16_t> &data = {}) {
  std::vector<unsigned char> bytes(8192, 0);
  for (size_t i = 0; i < program.size(); i++)
    for (int b = 0; b < 3; b++)
      bytes[3 * i + (reversed ? 2 - b : b)] = (unsigned char)(program[i] >> (8 * b));
  for (size_t j = 0; j < data.size(); j++)
    for (int b = 0; b < 2; b++)
      bytes[6144 + 2 * j + (reversed ? 1 - b : b)] = (unsigned char)(data[j] >> (8 * b));
  return bytes;
}

// Reads two 16-bit words from the host and answers M, the product K x L >> 15.
const std::vector<uint32_t> kMultiply = {
    ld(0x0000, 7),        // 0: 16-bit transfers
    op(8, 0),             // 1: ask for a word (RQM = 1)
    jp(kJumpIfRqm, 2),    // 2: until the host has written it
    op(9, 10),            // 3: K = DR
    op(8, 0),             // 4
    jp(kJumpIfRqm, 5),    // 5
    op(9, 13),            // 6: L = DR
    ld(0x0000, 1),        // 7: A = 0
    op(0, 0, 1, 2),       // 8: A |= M
    op(1, 6),             // 9: DR = A, RQM = 1
    jp(kJumpIfRqm, 10),   // 10: until the host has read it
    jp(kJump, 1),         // 11
};

struct FirmwareDir : ::testing::Test {
  std::string dir, path;
  void SetUp() override {
    dir = make_temp_dir("dsp1");
    path = dir + "/dsp1.rom";
  }
  void TearDown() override {
    unsetenv("KESTRIX_DSP1_ROM");
    remove_tree(dir);
  }
  void use(const std::vector<unsigned char> &bytes) {
    ASSERT_TRUE(write_file(path, bytes));
    setenv("KESTRIX_DSP1_ROM", path.c_str(), 1);
  }
};

TEST_F(FirmwareDir, MultiplyProgramThroughThePorts) {
  use(image(kMultiply));
  CoprocBoard board;
  ASSERT_TRUE(coproc_board_load(&board, kCartDsp1, coproc_make_image(kCartDsp1, 0x20000), 0));
  ASSERT_TRUE(dsp1_firmware_loaded(board.cart->dsp1));
  auto status = [&]() { return cart_read(board.cart, 0x00, 0x7000); };
  auto settle = [&]() { coproc_board_run_to(&board, board.masterClock + 2000); };
  settle();
  settle();
  const uint16_t kWords[2] = {0x4000, 0x3000};
  for (uint16_t word : kWords) {
    ASSERT_EQ(status() & 0x80, 0x80) << "RQM: the chip asks for a word";
    cart_write(board.cart, 0x80, 0x6000, word & 0xFF);
    EXPECT_EQ(status() & 0x80, 0x80) << "the first byte leaves RQM";
    cart_write(board.cart, 0x00, 0x6FFF, word >> 8);
    EXPECT_EQ(board.cart->dsp1->rqm, 0) << "the second byte clears it";
    settle();
  }
  ASSERT_EQ(status() & 0x80, 0x80);
  uint8_t lo = cart_read(board.cart, 0x00, 0x6000);
  uint8_t hi = cart_read(board.cart, 0x00, 0x6000);
  EXPECT_EQ(lo | hi << 8, (0x4000 * 0x3000) >> 15);
  EXPECT_EQ(dsp1_host_writes(board.cart->dsp1), 4u);
  coproc_board_free(&board);
}

TEST_F(FirmwareDir, ImageSizesAndByteOrders) {
  Dsp1 *d = dsp1_create();
  ASSERT_NE(d, nullptr);
  for (size_t size : {8191u, 8193u, 9000u}) {
    SCOPED_TRACE(size);
    std::vector<unsigned char> bytes = image(kMultiply);
    bytes.resize(size, 0);
    use(bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dsp1_load_firmware(d, nullptr), 0);
    std::string err = testing::internal::GetCapturedStderr();
    std::string want = " is " + std::to_string(size == 8191 ? 8191 : 8193) + " bytes, expected 8192";
    EXPECT_NE(err.find(want), std::string::npos) << err;
  }
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    std::vector<uint32_t> program = kMultiply;
    program[0] = 0x97C000;
    use(image(program, reversed, {0x1234}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(dsp1_load_firmware(d, nullptr), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(reversed ? "(reversed firmware byte order)" : "(little-endian firmware byte order)"),
              std::string::npos)
        << err;
    EXPECT_EQ(d->programRom[0], 0x97C000u);
    EXPECT_EQ(d->programRom[1], kMultiply[1]);
    EXPECT_EQ(d->dataRom[0], 0x1234);
  }
  dsp1_destroy(d);
}

// With no KESTRIX_DSP1_ROM and none in the working directory, an image beside the cartridge loads.
TEST_F(FirmwareDir, ImageBesideTheCartridgeLoads) {
  ASSERT_TRUE(write_file(path, image(kMultiply)));
  Dsp1 *d = dsp1_create();
  ASSERT_NE(d, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(dsp1_load_firmware(d, (dir + "/game.sfc").c_str()), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[dsp1] loaded " + path + " "), std::string::npos) << err;
  EXPECT_TRUE(dsp1_firmware_loaded(d));
  dsp1_destroy(d);
}

// Any image of the right size loads, but one whose first word is not the chip program's first
// instruction in either byte order gets one warning line; a named file that does not exist and a
// path that is not a regular file are said to be so.
TEST_F(FirmwareDir, ContentWarningAndFilesThatAreNotThere) {
  Dsp1 *d = dsp1_create();
  ASSERT_NE(d, nullptr);
  use(image(kMultiply));  // starts with a load of the status register, not $97C000
  testing::internal::CaptureStderr();
  EXPECT_EQ(dsp1_load_firmware(d, nullptr), 1);
  std::string err = testing::internal::GetCapturedStderr();
  size_t warning = err.find("[dsp1] warning: " + path + " does not start with the DSP-1 program's first instruction");
  EXPECT_NE(warning, std::string::npos) << err;
  EXPECT_EQ(err.find("[dsp1] warning", warning + 1), std::string::npos) << "one line";
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    std::vector<uint32_t> program = kMultiply;
    program[0] = 0x97C000;
    use(image(program, reversed));
    testing::internal::CaptureStderr();
    EXPECT_EQ(dsp1_load_firmware(d, nullptr), 1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[dsp1] warning"), std::string::npos) << err;
  }

  const std::string missing = dir + "/missing.rom";
  setenv("KESTRIX_DSP1_ROM", missing.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(dsp1_load_firmware(d, nullptr), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[dsp1] KESTRIX_DSP1_ROM names " + missing + ", which does not exist"), std::string::npos)
      << err;

  setenv("KESTRIX_DSP1_ROM", dir.c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(dsp1_load_firmware(d, nullptr), 0);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[dsp1] " + dir + " is not a regular file"), std::string::npos) << err;
  EXPECT_EQ(err.find("does not exist"), std::string::npos) << err;
  dsp1_destroy(d);
}

TEST(Dsp1, WithoutFirmwareItNeverRuns) {
  Dsp1 *d = dsp1_create();
  ASSERT_NE(d, nullptr);
  setenv("KESTRIX_DSP1_ROM", "/nonexistent/dsp1.rom", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(dsp1_load_firmware(d, "/nonexistent/game.sfc"), 0);
  dsp1_sync(d, 1000);  // anchors
  dsp1_sync(d, 50000);
  dsp1_sync(d, 90000);
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("KESTRIX_DSP1_ROM");
  size_t first = err.find("[dsp1] firmware missing");
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("[dsp1] firmware missing", first + 1), std::string::npos) << "reported once";
  EXPECT_EQ(d->owed, 0);
  EXPECT_EQ(dsp1_instructions_executed(d), 0u);
  EXPECT_EQ(dsp1_read(d, 1), 0x00) << "RQM stays as reset left it";
  dsp1_destroy(d);
}

// ---- the chip without files: programs put straight into its program ROM ----

struct Chip : ::testing::Test {
  Dsp1 *d = nullptr;
  uint64_t t = 0;
  void SetUp() override {
    d = dsp1_create();
    ASSERT_NE(d, nullptr);
    dsp1_reset(d);
    dsp1_sync(d, 0);  // anchors
  }
  void TearDown() override { dsp1_destroy(d); }
  // Runs exactly n instructions of the program from PC 0.
  void run(const std::vector<uint32_t> &program, int n) {
    for (size_t i = 0; i < program.size(); i++)
      d->programRom[i] = program[i];
    d->firmwareLoaded = 1;
    uint64_t before = d->instructions;
    while (d->instructions - before < (uint64_t)n) {
      t += 3;  // 3 master clocks: at most one instruction at 7.6 MHz
      dsp1_sync(d, t);
    }
  }
};

TEST_F(Chip, HostPortHandshake) {
  d->drc = 0;
  d->rqm = 1;
  dsp1_write(d, 0, 0x34);
  EXPECT_EQ(d->rqm, 1) << "the first byte of a word leaves RQM";
  EXPECT_EQ(d->drs, 1);
  EXPECT_EQ(dsp1_read(d, 1) & 0x10, 0x10) << "DRS shows while DRC is 0";
  dsp1_write(d, 0, 0x12);
  EXPECT_EQ(d->dr, 0x1234);
  EXPECT_EQ(d->rqm, 0);
  EXPECT_EQ(d->drs, 0);
  d->drc = 1;
  d->drs = 1;
  EXPECT_EQ(dsp1_read(d, 1) & 0x10, 0x00) << "DRS hidden while DRC is 1";
  d->rqm = 1;
  EXPECT_EQ(dsp1_read(d, 0), 0x34);
  EXPECT_EQ(d->rqm, 0) << "an 8-bit read clears RQM at once";
  dsp1_write(d, 1, 0xFF);
  EXPECT_EQ(d->dr, 0x1234) << "status writes are ignored";
  EXPECT_EQ(dsp1_read_data_ram(d, 3), 0);
  dsp1_write_data_ram(d, 3, 0xAB);
  EXPECT_EQ(d->dataRam[1], 0xAB00);
}

struct AluRow {
  const char *name;
  uint16_t a, p, bSetup;  // bSetup: B + 1 when nonzero gives B's carry from $FFFF
  int alu;
  uint16_t want;
  Dsp1Flags flags;  // ov0 ov1 z c s0 s1
};

TEST_F(Chip, AluFlags) {
  const AluRow kRows[] = {
      {"ADD overflow", 0x7FFF, 0x0001, 0, 5, 0x8000, {1, 1, 0, 0, 1, 1}},
      {"ADD carry out", 0xFFFF, 0x0001, 0, 5, 0x0000, {0, 0, 1, 1, 0, 0}},
      {"SUB borrow", 0x0000, 0x0001, 0, 4, 0xFFFF, {0, 0, 0, 1, 1, 1}},
      {"SUB overflow", 0x8000, 0x0001, 0, 4, 0x7FFF, {1, 1, 0, 0, 0, 0}},
      {"ADC takes B's carry", 0x0001, 0x0001, 0xFFFF, 7, 0x0003, {0, 0, 0, 0, 0, 0}},
      {"SBC takes B's carry", 0x0005, 0x0001, 0xFFFF, 6, 0x0003, {0, 0, 0, 0, 0, 0}},
      {"SHL1 takes B's carry", 0x4000, 0, 0xFFFF, 12, 0x8001, {0, 0, 0, 0, 1, 1}},
      {"SHR1 keeps bit 15", 0x8003, 0, 0, 11, 0xC001, {0, 0, 0, 1, 1, 1}},
      {"SHL4", 0x0123, 0, 0, 14, 0x123F, {0, 0, 0, 0, 0, 0}},
      {"XCHG", 0x1280, 0, 0, 15, 0x8012, {0, 0, 0, 0, 1, 1}},
      {"DEC to zero", 0x0001, 0, 0, 8, 0x0000, {0, 0, 1, 0, 0, 0}},
  };
  for (const AluRow &r : kRows) {
    SCOPED_TRACE(r.name);
    dsp1_reset(d);
    dsp1_sync(d, t);
    std::vector<uint32_t> prog = {ld(r.bSetup, 2), ld(1, 3), op(3, 0, 5, 1, 1) /* B += 1 */, ld(r.a, 1),
                                  ld(r.p, 3), op(3, 0, r.alu, 1, 0) /* A op= TR */};
    run(prog, (int)prog.size());
    EXPECT_EQ(d->a, r.want);
    const Dsp1Flags &f = d->fa;
    EXPECT_EQ(f.ov0, r.flags.ov0);
    EXPECT_EQ(f.ov1, r.flags.ov1);
    EXPECT_EQ(f.z, r.flags.z);
    EXPECT_EQ(f.c, r.flags.c);
    EXPECT_EQ(f.s0, r.flags.s0);
    EXPECT_EQ(f.s1, r.flags.s1);
  }
}

TEST_F(Chip, OverflowLatchKeepsTheSign) {
  // A first overflow sets OV1 and S1 = 1; a second overflowing ADD back below zero keeps S1 and
  // clears OV1 only when S1 equals the new sign.
  run({ld(0x7FFF, 1), ld(0x0001, 3), op(3, 0, 5, 1), ld(0x8000, 3), op(3, 0, 5, 1)}, 5);
  // $8000 + $8000 = $0000 with overflow: S0 = 0, old S1 = 1 != 0, so OV1 stays set.
  EXPECT_EQ(d->a, 0x0000);
  EXPECT_EQ(d->fa.ov0, 1);
  EXPECT_EQ(d->fa.s1, 1) << "S1 kept while OV1 was set";
  EXPECT_EQ(d->fa.ov1, 0) << "OV1 = (old S1 == new S0) when both overflows are set";
}

TEST_F(Chip, StatusWritesJumpsAndCalls) {
  d->rqm = 1;
  d->drc = 1;
  d->drs = 1;
  run({ld(0xFFFF, 7)}, 1);
  EXPECT_EQ(d->rqm, 1) << "destination 7 never changes RQM";
  EXPECT_EQ(d->drs, 0) << "DRS cleared because DRC was set";
  EXPECT_EQ(d->drc, 1);
  // JP code 0 jumps to SO; a call pushes and the 17th wraps SP.
  dsp1_reset(d);
  dsp1_sync(d, t);
  run({ld(0x0005, 8), jp(0, 0), 0, 0, 0, ld(0x0042, 1)}, 3);
  EXPECT_EQ(d->a, 0x0042);
  dsp1_reset(d);
  dsp1_sync(d, t);
  std::vector<uint32_t> calls;
  for (int i = 0; i < 17; i++)
    calls.push_back(jp(kCall, i + 1));
  run(calls, 17);
  EXPECT_EQ(d->sp, 1);
  EXPECT_EQ(d->stack[0], 17) << "the 17th call overwrote entry 0";
}

TEST_F(Chip, ClockRuleAndBlob) {
  run({jp(kJump, 0)}, 1);
  // An hour later, at most one frame of instructions runs.
  uint64_t before = d->instructions;
  t += 21477272ull * 3600;
  dsp1_sync(d, t);
  EXPECT_LE(d->instructions - before, 357368ull * 7600000 / 21477272 + 1);
  MemoryStateStream ms;
  std::vector<uint8_t> first(1024), second(1024);
  state_stream_memory_init(&ms, first.data(), first.size(), true);
  d->dataRam[5] = 0xBEEF;
  d->fb.s1 = 1;
  dsp1_saveload(d, &ms.base);
  ASSERT_EQ(ms.position, kDsp1StateSize);
  EXPECT_EQ(first[10], 0xEF);
  EXPECT_EQ(first[512 + 76 + 6 + 5], 1) << "S1 of B";
  state_stream_memory_init(&ms, first.data(), kDsp1StateSize, false);
  dsp1_saveload(d, &ms.base);
  state_stream_memory_init(&ms, second.data(), second.size(), true);
  dsp1_saveload(d, &ms.base);
  EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 716),
            std::vector<uint8_t>(second.begin(), second.begin() + 716));
}

// The first sync after a reset only takes the master clock as the chip's time; a loaded blob keeps
// the chip's own time, and the first sync after it catches up at most a frame.
TEST_F(Chip, ResetAndLoadFollowTheClockRule) {
  run({jp(kJump, 0)}, 1);
  MemoryStateStream ms;
  std::vector<uint8_t> blob(kDsp1StateSize);
  state_stream_memory_init(&ms, blob.data(), blob.size(), true);
  dsp1_saveload(d, &ms.base);
  ASSERT_FALSE(ms.failed);

  const uint64_t hour = 21477272ull * 3600;
  t += hour;
  dsp1_reset(d);
  uint64_t before = d->instructions;
  dsp1_sync(d, t);
  EXPECT_EQ(d->instructions - before, 0u) << "the first sync after a reset runs nothing";
  dsp1_sync(d, t + 3000);
  EXPECT_EQ(d->instructions - before, 3000ull * 7600000 / 21477272) << "then 7.6 MHz against the master clock";
  t += 3000;

  state_stream_memory_init(&ms, blob.data(), blob.size(), false);
  dsp1_saveload(d, &ms.base);
  ASSERT_FALSE(ms.failed);
  t += hour;
  before = d->instructions;
  dsp1_sync(d, t);
  EXPECT_GT(d->instructions - before, 0u);
  EXPECT_LE(d->instructions - before, 357368ull * 7600000 / 21477272 + 1) << "one frame at most";
}

// The clock record beside the blob: the master clock of the last sync, 8 bytes little-endian, which
// a load puts back and a check of it leaves alone.
TEST_F(Chip, ClockRecordIsTheLastSyncsMasterClock) {
  run({jp(kJump, 0)}, 1);
  const uint64_t at = 0x0123456789ABull;
  dsp1_sync(d, at);
  uint8_t clock[8];
  MemoryStateStream ms;
  state_stream_memory_init(&ms, clock, sizeof clock, true);
  dsp1_saveload_clock(d, &ms.base);
  ASSERT_EQ(ms.position, 8u);
  for (int i = 0; i < 8; i++)
    EXPECT_EQ(clock[i], (uint8_t)(at >> (8 * i))) << "byte " << i;
  Dsp1 *other = dsp1_create();
  ASSERT_NE(other, nullptr);
  state_stream_check_init(&ms, clock, sizeof clock);
  dsp1_saveload_clock(other, &ms.base);
  EXPECT_EQ(ms.position, 8u);
  EXPECT_EQ(other->lastTime, 0u) << "a check copies nothing";
  state_stream_memory_init(&ms, clock, sizeof clock, false);
  dsp1_saveload_clock(other, &ms.base);
  EXPECT_FALSE(ms.failed);
  EXPECT_EQ(other->lastTime, at);
  state_stream_memory_init(&ms, clock, 7, false);
  dsp1_saveload_clock(other, &ms.base);
  EXPECT_TRUE(ms.failed);
  EXPECT_EQ(other->lastTime, at) << "a record cut short changes nothing";
  dsp1_destroy(other);
}

// A loaded blob that owes more than a frame of cycles, or whose high-level block would index its
// parameter or result words out of range, is refused and leaves the chip as it was.
TEST_F(Chip, LoadRefusesValuesTheChipCannotHold) {
  run({jp(kJump, 0)}, 1);
  std::vector<uint8_t> good(kDsp1StateSize);
  MemoryStateStream ms;
  state_stream_memory_init(&ms, good.data(), good.size(), true);
  dsp1_saveload(d, &ms.base);
  const size_t owed = 512 + 76 + 12, remainder = owed + 8, hle = remainder + 4;
  const size_t phase = hle + 60, paramCount = hle + 62, resultCount = hle + 63, paramIndex = hle + 64,
               resultIndex = hle + 65, projValid = hle + 36, busy = hle + 68;
  struct Patch {
    size_t offset;
    int width;
    int64_t value;
  };
  struct Case {
    const char *name;
    std::vector<Patch> patches;
    bool loads;
  };
  const Case kCases[] = {
      {"2^62 owed cycles", {{owed, 8, INT64_C(1) << 62}}, false},
      {"a debt of 2^62 cycles", {{owed, 8, -(INT64_C(1) << 62)}}, false},
      {"most of a frame owed", {{owed, 8, 100000}}, true},
      {"two frames owed", {{owed, 8, 260000}}, false},
      {"remainder of the master rate", {{remainder, 4, 21477272}}, false},
      {"phase 4", {{phase, 1, 4}}, false},
      {"eight parameter words", {{paramCount, 1, 8}}, false},
      {"five result words", {{resultCount, 1, 5}}, false},
      {"receiving the 8th byte of 7 words", {{phase, 1, 1}, {paramCount, 1, 7}, {paramIndex, 1, 13}}, true},
      {"receiving past 7 words", {{phase, 1, 1}, {paramCount, 1, 7}, {paramIndex, 1, 14}}, false},
      {"sending the last byte of 4 words", {{phase, 1, 2}, {resultCount, 1, 4}, {resultIndex, 1, 7}}, true},
      {"sending past 4 words", {{phase, 1, 2}, {resultCount, 1, 4}, {resultIndex, 1, 8}}, false},
      {"projection validity 2", {{projValid, 1, 2}}, false},
      // $02 with the first word $0880 keeps the port busy longest: 529 cycles.
      {"a countdown of the slowest command", {{busy, 4, 529}}, true},
      {"a countdown one cycle past the slowest command", {{busy, 4, 530}}, false},
      {"a countdown of 2^32 - 1 cycles", {{busy, 4, 0xFFFFFFFF}}, false},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    state_stream_memory_init(&ms, good.data(), good.size(), false);
    dsp1_saveload(d, &ms.base);
    ASSERT_FALSE(ms.failed);
    std::vector<uint8_t> bad = good;
    for (const Patch &p : c.patches)
      for (int i = 0; i < p.width; i++)
        bad[p.offset + i] = (uint8_t)((uint64_t)p.value >> (8 * i));
    testing::internal::CaptureStderr();
    state_stream_memory_init(&ms, bad.data(), bad.size(), false);
    dsp1_saveload(d, &ms.base);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(!ms.failed, c.loads);
    std::vector<uint8_t> now(kDsp1StateSize);
    MemoryStateStream out;
    state_stream_memory_init(&out, now.data(), now.size(), true);
    dsp1_saveload(d, &out.base);
    if (c.loads) {
      EXPECT_EQ(now, bad) << "the chip took the blob";
    } else {
      EXPECT_NE(err.find("[dsp1] state refused"), std::string::npos) << err;
      EXPECT_EQ(now, good) << "the chip is as it was";
    }
  }
}

// ---- high-level commands ----

// A chip in the high-level mode, driven through its host port.
struct HleChip {
  Dsp1 *d = nullptr;
  uint64_t t = 1000;
  HleChip() {
    d = dsp1_create();
    if (d) {
      dsp1_set_hle_mode(d, 1);
      dsp1_sync(d, t);
    }
  }
  ~HleChip() { dsp1_destroy(d); }
  void waitReady() {
    for (int i = 0; i < 100 && !d->rqm; i++) {
      t += 400;
      dsp1_sync(d, t);
    }
    ASSERT_EQ(d->rqm, 1);
  }
  std::vector<int16_t> command(uint8_t cmd, const std::vector<int16_t> &params, int results) {
    waitReady();
    dsp1_write(d, 0, cmd);
    for (int16_t p : params) {
      waitReady();
      dsp1_write(d, 0, (uint8_t)(p & 0xFF));
      dsp1_write(d, 0, (uint8_t)((uint16_t)p >> 8));
    }
    std::vector<int16_t> out;
    for (int i = 0; i < results; i++) {
      waitReady();
      uint8_t lo = dsp1_read(d, 0);
      uint8_t hi = dsp1_read(d, 0);
      out.push_back((int16_t)(lo | hi << 8));
    }
    return out;
  }
};

struct Hle : ::testing::Test, HleChip {
  void SetUp() override { ASSERT_NE(d, nullptr); }
};

TEST_F(Hle, TheExamples) {
  EXPECT_EQ(command(0x00, {6, 16384}, 1), std::vector<int16_t>{3});
  EXPECT_EQ(command(0x20, {6, 16384}, 1), std::vector<int16_t>{3}) << "bit 0 set, not 1 added";
  EXPECT_EQ(command(0x00, {4, 16384}, 1), std::vector<int16_t>{2});
  EXPECT_EQ(command(0x20, {4, 16384}, 1), std::vector<int16_t>{3});
  EXPECT_EQ(command(0x10, {0, 0}, 2), (std::vector<int16_t>{0x7FFF, 47}));
  EXPECT_EQ(command(0x10, {0x4000, 0}, 2), (std::vector<int16_t>{0x7FFF, 1}));
  // 0.75 inverted: 1.333 = 0.6667 x 2^1.
  std::vector<int16_t> inv = command(0x10, {0x6000, 0}, 2);
  EXPECT_NEAR(inv[0], 21845, 2);
  EXPECT_EQ(inv[1], 1);
  // The radius of (3, 4, 0): 2 x 25.
  EXPECT_EQ(command(0x08, {3, 4, 0}, 2), (std::vector<int16_t>{50, 0}));
  // Distance of (3000, 4000, 0) is 5000.
  std::vector<int16_t> dist = command(0x28, {3000, 4000, 0}, 1);
  EXPECT_NEAR(dist[0], 5000, 2);
  EXPECT_FALSE(dsp1_hle_failed(d));
}

TEST_F(Hle, RasterLineRepeatsWithTheNextLine) {
  // Projection state first: looking along the Z axis (azimuth 0), the view tilted by a zenith angle
  // so that each screen line gives different results.
  const std::vector<int16_t> kProjection = {0, 0, 0, 0x100, 0x100, 0, 0x1000};
  command(0x02, kProjection, 4);
  ASSERT_FALSE(dsp1_hle_failed(d));
  std::vector<int16_t> line10 = command(0x0A, {10}, 4);
  ASSERT_EQ(d->hle.phase, 2) << "a read without a write runs the next line";
  EXPECT_EQ(d->hle.param[0], 11);
  // The next four words are line 11's, as a fresh $0A for line 11 gives them.
  std::vector<int16_t> repeated;
  for (int i = 0; i < 4; i++) {
    waitReady();
    uint8_t lo = dsp1_read(d, 0);
    uint8_t hi = dsp1_read(d, 0);
    repeated.push_back((int16_t)(lo | hi << 8));
  }
  HleChip fresh;
  ASSERT_NE(fresh.d, nullptr);
  fresh.command(0x02, kProjection, 4);
  std::vector<int16_t> line11 = fresh.command(0x0A, {11}, 4);
  EXPECT_EQ(repeated, line11);
  EXPECT_NE(line10, line11) << "the lines differ, so the repetition moved on";
  // With azimuth 0 the sine terms vanish: Bn = Cn = 0.
  EXPECT_EQ(line10[1], 0);
  EXPECT_EQ(line10[2], 0);
  waitReady();
  dsp1_write(d, 0, 0x00);  // a write during the output ends the repetition
  EXPECT_FALSE(dsp1_hle_failed(d));
}

// A state saved while the slowest command ($02 with the first word $0880, 529 cycles) counts down
// loads into another chip, which then hands out the same results.
TEST_F(Hle, StateSavedDuringTheSlowestCommandLoads) {
  const std::vector<int16_t> kProjection = {0x0880, 0, 0, 0x100, 0x100, 0, 0x1000};
  waitReady();
  dsp1_write(d, 0, 0x02);
  for (int16_t p : kProjection) {
    waitReady();
    dsp1_write(d, 0, (uint8_t)(p & 0xFF));
    dsp1_write(d, 0, (uint8_t)((uint16_t)p >> 8));
  }
  ASSERT_EQ(d->hle.busy, 529u);
  ASSERT_EQ(d->rqm, 0);
  std::vector<uint8_t> blob(kDsp1StateSize);
  MemoryStateStream ms;
  state_stream_memory_init(&ms, blob.data(), blob.size(), true);
  dsp1_saveload(d, &ms.base);
  ASSERT_FALSE(ms.failed);

  HleChip other;
  ASSERT_NE(other.d, nullptr);
  state_stream_memory_init(&ms, blob.data(), blob.size(), false);
  dsp1_saveload(other.d, &ms.base);
  ASSERT_FALSE(ms.failed) << "the slowest command's countdown is one the chip holds";
  EXPECT_EQ(other.d->hle.busy, 529u);
  std::vector<int16_t> mine, theirs;
  for (int i = 0; i < 4; i++) {
    waitReady();
    other.waitReady();
    uint8_t lo = dsp1_read(d, 0);
    uint8_t hi = dsp1_read(d, 0);
    mine.push_back((int16_t)(lo | hi << 8));
    lo = dsp1_read(other.d, 0);
    hi = dsp1_read(other.d, 0);
    theirs.push_back((int16_t)(lo | hi << 8));
  }
  EXPECT_EQ(theirs, mine);
  EXPECT_FALSE(dsp1_hle_failed(other.d));
}

TEST_F(Hle, UnknownCommandStopsAndSameTimeAccessesAdvance) {
  command(0x00, {1, 1}, 1);
  waitReady();
  dsp1_write(d, 0, 0x00);  // multiply: countdown of 2 until the first parameter
  EXPECT_EQ(d->hle.busy, 2u);
  dsp1_write(d, 0, 0x01);  // same master-clock time: the countdown advances by 6 and ends
  EXPECT_EQ(d->hle.busy, 0u);
  EXPECT_EQ(d->rqm, 1);
  dsp1_write(d, 0, 0x00);
  waitReady();
  dsp1_write(d, 0, 0x01);
  dsp1_write(d, 0, 0x00);
  waitReady();
  (void)dsp1_read(d, 0);
  (void)dsp1_read(d, 0);
  testing::internal::CaptureStderr();
  waitReady();
  dsp1_write(d, 0, 0x55);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(dsp1_hle_failed(d));
  EXPECT_EQ(dsp1_hle_failed_command(d), 0x55);
  EXPECT_NE(err.find("HLE stopped on unsupported or invalid command 55"), std::string::npos) << err;
  EXPECT_NE(err.find("[dsp1-host] master="), std::string::npos);
  EXPECT_EQ(dsp1_read(d, 0), 0);
  int16_t r[4];
  int n = 0;
  EXPECT_EQ(dsp1_hle_execute(0x55, nullptr, 0, r, 4, &n), 0);
  const int16_t p[2] = {6, 16384};
  EXPECT_EQ(dsp1_hle_execute(0x20, p, 2, r, 4, &n), 1);
  EXPECT_EQ(r[0], 3);
}

}  // namespace
