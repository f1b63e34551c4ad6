// Every coprocessor's state through the cartridge's section of a snapshot, on each board, at a few
// points of a run (just after a reset, while the reset's re-anchor is still pending; while running;
// and where a chip keeps something its registers do not tell): a save changes nothing in the chip,
// a check of a state changes nothing, a refused load leaves the chip as it was, and a chip loaded
// from a state continues exactly as the one that saved it, whether it was fresh or had run
// elsewhere.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "coproc/cx4.h"
#include "coproc/dsp1.h"
#include "coproc/sa1.h"
#include "coproc/sdd1.h"
#include "coproc/superfx.h"
#include "machine/cart.h"
#include "runtime/interp816.h"
#include "support/coproc_harness.h"
#include "support/gsu_asm.h"

namespace {

constexpr uint64_t kFrame = 357368;
constexpr size_t kNoByte = (size_t)-1;

using Bytes = std::vector<uint8_t>;

template <typename T>
void append(Bytes *out, const T *p, size_t n = sizeof(T)) {
  const size_t at = out->size();
  out->resize(at + n);
  memcpy(out->data() + at, (const void *)p, n);
}

// A group of a chip's fields, by name, so that a difference says where it is.
struct Field {
  std::string name;
  Bytes bytes;
};
using Fields = std::vector<Field>;

void write(CoprocBoard *b, uint16_t a, uint8_t v) {
  cart_write(b->cart, 0x00, a, v);
}

// ---- SA-1: a program in I-RAM that counts in $0010 (see sa1_test.cpp) ----

void sa1Loop(CoprocBoard *b) {
  write(b, 0x2229, 0xFF);
  const uint8_t loop[] = {0xA9, 0xFF, 0x8D, 0x2A, 0x22, 0xEE, 0x10, 0x00, 0x80, 0xFB};
  for (size_t i = 0; i < sizeof loop; i++)
    write(b, (uint16_t)(0x3000 + i), loop[i]);
  write(b, 0x2203, 0x00);
  write(b, 0x2204, 0x00);
  write(b, 0x2200, 0x00);
}

void sa1AfterReset(CoprocBoard *b) {
  sa1Loop(b);
  coproc_board_run_to(b, 3 * kFrame + 77);
  b->masterClock = 4 * kFrame + 1234;
  cart_reset(b->cart);
}
void sa1Running(CoprocBoard *b) {
  sa1Loop(b);
  coproc_board_run_to(b, 2 * kFrame + 4321);
}
// The bank registers steer the ROM page table, which no state holds.
void sa1Remapped(CoprocBoard *b) {
  write(b, 0x2220, 0x83);
  write(b, 0x2222, 0x81);
  sa1Loop(b);
  coproc_board_run_to(b, kFrame + 999);
}
void sa1Elsewhere(CoprocBoard *b) {
  b->masterClock = 40 * kFrame;
  cart_reset(b->cart);
  coproc_board_run_to(b, 40 * kFrame + 5);
  write(b, 0x2221, 0x82);
  write(b, 0x2223, 0x80);
  sa1Loop(b);
  coproc_board_run_to(b, 41 * kFrame + 17);
}

Bytes sa1Record(const Cart *cart) {
  Bytes out;
  append(&out, cart->sa1);
  append(&out, cart->sa1->cpu);
  return out;
}

Fields sa1Fields(const Cart *cart) {
  const Sa1 *s = cart->sa1;
  Fields f(8);
  f[0].name = "core";
  append(&f[0].bytes, &s->cpu->A, kInterp816StoredSize);
  f[1].name = "registers";
  append(&f[1].bytes, &s->reg);
  f[2].name = "I-RAM";
  append(&f[2].bytes, s->iram, sizeof s->iram);
  f[3].name = "clock and instructions";
  append(&f[3].bytes, &s->clock);
  append(&f[3].bytes, &s->instructions);
  f[4].name = "timer";
  append(&f[4].bytes, &s->hCounter);
  append(&f[4].bytes, &s->vCounter);
  f[5].name = "conversion";
  append(&f[5].bytes, &s->ccRow);
  append(&f[5].bytes, &s->cc1Active);
  f[6].name = "bus";
  append(&f[6].bytes, &s->lastBus);
  append(&f[6].bytes, &s->vectorOverride);
  append(&f[6].bytes, &s->waitCycles);
  append(&f[6].bytes, &s->cpuBus);
  f[7].name = "ROM page table";
  for (const uint8_t *page : s->romPage) {
    int64_t offset = page ? page - s->rom : -1;
    append(&f[7].bytes, &offset);
  }
  return f;
}

// ---- Super FX: INC R1 in a loop whose BRA has a NOP in its delay slot; another loop at $8040 ----

constexpr uint16_t kGsuDelaySlot = 0x8003;

void gsuPrograms(CoprocBoard *b) {
  GsuAsm main(0x8000), other(0x8040);
  main.inc(1).bra(0x8000).nop();
  other.inc(2).inc(3).bra(0x8040).nop();
  for (const GsuAsm *a : {&main, &other})
    memcpy(b->cart->rom + (a->origin - 0x8000), a->code.data(), a->code.size());
}
// The S-CPU's writes to the GSU do not sync it: the first sync, which takes the master clock after
// the reset, comes first.
void gsuStart(CoprocBoard *b, uint16_t pc) {
  coproc_board_run_to(b, b->masterClock);
  write(b, 0x3034, 0x00);
  write(b, 0x301E, pc & 0xFF);
  write(b, 0x301F, pc >> 8);
}

void gsuAfterReset(CoprocBoard *b) {
  gsuStart(b, 0x8000);
  coproc_board_run_to(b, 2 * kFrame + 50);
  b->masterClock = 3 * kFrame + 999;
  cart_reset(b->cart);
}
void gsuRunning(CoprocBoard *b) {
  gsuStart(b, 0x8000);
  coproc_board_run_to(b, kFrame + 3333);
}
// After the BRA the pipeline holds the delay slot's NOP while R15 already points at the target:
// the opcode's address is in no register.
void gsuInDelaySlot(CoprocBoard *b) {
  gsuStart(b, 0x8000);
  coproc_board_run_to(b, kFrame);
  for (int i = 0; i < 1000 && b->cart->superfx->c.pc24 != kGsuDelaySlot; i++)
    coproc_board_run_to(b, b->masterClock + 1);
  ASSERT_EQ(b->cart->superfx->c.pc24, kGsuDelaySlot);
  ASSERT_NE(b->cart->superfx->c.reg.r[15].value, kGsuDelaySlot + 1) << "R15 tells another address";
}
// A host's hook sent the GSU from $8000 to the loop at $8040; the redirect's target stays behind
// in the record.
void redirectTo8040(SuperFx *g, uint32_t, void *user, const SuperFxHook *) {
  ++*(int *)user;
  superfx_hook_redirect(g, 0x8040);
}
void gsuRedirected(CoprocBoard *b) {
  int hits = 0;
  ASSERT_TRUE(superfx_set_pc_hook(b->cart->superfx, 0x008000, redirectTo8040, &hits));
  gsuStart(b, 0x8000);
  coproc_board_run_to(b, kFrame / 2);
  superfx_clear_pc_hooks(b->cart->superfx);
  ASSERT_GT(hits, 0);
  coproc_board_run_to(b, kFrame + 1111);
  ASSERT_NE(b->cart->superfx->c.redirectTarget, 0);
}
void gsuElsewhere(CoprocBoard *b) {
  b->masterClock = 30 * kFrame;
  cart_reset(b->cart);
  coproc_board_run_to(b, 30 * kFrame + 1);
  gsuStart(b, 0x8040);
  coproc_board_run_to(b, 30 * kFrame + 5555);
}

Bytes gsuRecord(const Cart *cart) {
  Bytes out;
  append(&out, cart->superfx);
  return out;
}

Fields gsuFields(const Cart *cart) {
  const SuperFxCore &c = cart->superfx->c;
  Fields f(3);
  f[0].name = "registers";
  append(&f[0].bytes, &c.reg);
  f[1].name = "opcode address";
  append(&f[1].bytes, &c.pc24);
  // The redirect's target is only read in the step whose hook set it.
  f[2].name = "redirect";
  append(&f[2].bytes, &c.redirect);
  return f;
}

// ---- Cx4: ADD A,#1 in a loop on page 0; ADD A,#3 twice in a loop on page 1 ----

void cx4Programs(CoprocBoard *b) {
  const uint16_t page0[] = {0x8401, 0x0800};
  const uint16_t page1[] = {0x8403, 0x8403, 0x0800};
  for (size_t i = 0; i < 2; i++) {
    b->cart->rom[2 * i] = page0[i] & 0xFF;
    b->cart->rom[2 * i + 1] = page0[i] >> 8;
  }
  for (size_t i = 0; i < 3; i++) {
    b->cart->rom[0x200 + 2 * i] = page1[i] & 0xFF;
    b->cart->rom[0x200 + 2 * i + 1] = page1[i] >> 8;
  }
}
void cx4Start(CoprocBoard *b, uint16_t page) {
  write(b, 0x7F49, 0x00);
  write(b, 0x7F4A, 0x80);
  write(b, 0x7F4B, 0x00);
  write(b, 0x7F4D, page & 0xFF);
  write(b, 0x7F4E, page >> 8);
  write(b, 0x7F4F, 0);
}

void cx4AfterReset(CoprocBoard *b) {
  coproc_board_run_to(b, 100);
  cx4Start(b, 0);
  coproc_board_run_to(b, 2 * kFrame);
  b->masterClock = 3 * kFrame + 77;
  cart_reset(b->cart);
}
void cx4Running(CoprocBoard *b) {
  coproc_board_run_to(b, 100);
  cx4Start(b, 0);
  coproc_board_run_to(b, kFrame + 4444);
}
void cx4Elsewhere(CoprocBoard *b) {
  b->masterClock = 25 * kFrame;
  cart_reset(b->cart);
  coproc_board_run_to(b, 25 * kFrame + 3);
  cx4Start(b, 1);
  coproc_board_run_to(b, 25 * kFrame + 7777);
}

Bytes cx4Record(const Cart *cart) {
  Bytes out;
  append(&out, cart->cx4);
  return out;
}

Fields cx4Fields(const Cart *cart) {
  const Cx4 *x = cart->cx4;
  Fields f(3);
  f[0].name = "processor, cache, data RAM and I/O";
  append(&f[0].bytes, x, offsetof(Cx4, rom));
  f[1].name = "interrupt latch";
  append(&f[1].bytes, &x->irqLatch);
  f[2].name = "clock";
  append(&f[2].bytes, &x->lastTime);
  append(&f[2].bytes, &x->owed);
  append(&f[2].bytes, &x->remainder);
  append(&f[2].bytes, &x->inSync);
  append(&f[2].bytes, &x->anchorPending);
  return f;
}

// ---- DSP-1: TR = 1, then A += TR for ever ----

uint32_t dspLd(uint16_t imm, int dst) {
  return 3u << 22 | (uint32_t)imm << 6 | (uint32_t)dst;
}
uint32_t dspOp(int src, int dst, int alu, int pselect) {
  return (uint32_t)pselect << 20 | (uint32_t)alu << 16 | (uint32_t)src << 4 | (uint32_t)dst;
}
uint32_t dspJump(int target) {
  return 2u << 22 | 0x100u << 13 | (uint32_t)target << 2;
}

void dspProgram(CoprocBoard *b) {
  Dsp1 *d = b->cart->dsp1;
  d->programRom[0] = dspLd(1, 3);
  d->programRom[1] = dspOp(3, 0, 5, 1);
  d->programRom[2] = dspJump(1);
  d->firmwareLoaded = 1;
}

void dspAfterReset(CoprocBoard *b) {
  coproc_board_run_to(b, 1000);
  coproc_board_run_to(b, 2 * kFrame + 3);
  b->masterClock = 3 * kFrame + 5;
  cart_reset(b->cart);
}
void dspRunning(CoprocBoard *b) {
  coproc_board_run_to(b, 1000);
  coproc_board_run_to(b, kFrame + 2222);
}
void dspElsewhere(CoprocBoard *b) {
  b->masterClock = 20 * kFrame;
  cart_reset(b->cart);
  coproc_board_run_to(b, 20 * kFrame + 1);
  coproc_board_run_to(b, 20 * kFrame + 9999);
  dsp1_write(b->cart->dsp1, 0, 0x12);
}

Bytes dspRecord(const Cart *cart) {
  Bytes out;
  append(&out, cart->dsp1);
  return out;
}

Fields dspFields(const Cart *cart) {
  const Dsp1 *d = cart->dsp1;
  Fields f(3);
  f[0].name = "processor and memories";
  append(&f[0].bytes, d, offsetof(Dsp1, firmwareLoaded));
  f[1].name = "clock";
  append(&f[1].bytes, &d->lastTime);
  append(&f[1].bytes, &d->remainder);
  append(&f[1].bytes, &d->owed);
  append(&f[1].bytes, &d->inSync);
  append(&f[1].bytes, &d->anchorPending);
  f[2].name = "high-level block";
  append(&f[2].bytes, &d->hle);
  return f;
}

// ---- S-DD1: no clock of its own; its DMA channels deliver what they decompress ----

void sdd1Arm(CoprocBoard *b, uint8_t channels) {
  write(b, 0x4800, channels);
  write(b, 0x4801, channels);
}
void sdd1Pull(CoprocBoard *b, int channel, int count, Bytes *out) {
  for (int i = 0; i < count && sdd1_dma_active(b->cart->sdd1, channel); i++) {
    uint8_t v = sdd1_dma_get_byte(b->cart->sdd1, channel);
    if (out)
      out->push_back(v);
  }
}

void sdd1AfterReset(CoprocBoard *b) {
  sdd1Arm(b, 0x01);
  sdd1_dma_init(b->cart->sdd1, 0, 0xC01000, 0x80);
  sdd1Pull(b, 0, 0x10, nullptr);
  cart_reset(b->cart);
}
// Armed and not started: the first byte decompresses from the saved input address.
void sdd1DmaArmed(CoprocBoard *b) {
  write(b, 0x4805, 0x02);
  sdd1Arm(b, 0x03);
  sdd1_dma_init(b->cart->sdd1, 1, 0xC01000, 0x200);
}
void sdd1DmaDone(CoprocBoard *b) {
  write(b, 0x4804, 0x80);
  write(b, 0x4807, 0x81);
  sdd1Arm(b, 0x01);
  sdd1_dma_init(b->cart->sdd1, 0, 0xC00400, 0x40);
  sdd1Pull(b, 0, 0x40, nullptr);
}
void sdd1Elsewhere(CoprocBoard *b) {
  write(b, 0x4806, 0x01);
  sdd1Arm(b, 0x03);
  sdd1_dma_init(b->cart->sdd1, 0, 0xC02000, 0x300);
  sdd1_dma_init(b->cart->sdd1, 1, 0xC03000, 0x300);
  sdd1Pull(b, 1, 0x20, nullptr);
}

Bytes sdd1Record(const Cart *cart) {
  const Sdd1 *s = cart->sdd1;
  Bytes out;
  append(&out, s);
  for (const Sdd1DmaChannel &c : s->dma)
    if (c.buffer)
      append(&out, c.buffer, c.length);
  for (const Sdd1ReadRecord &r : s->read)
    if (r.buffer)
      append(&out, r.buffer, r.length);
  return out;
}

Fields sdd1Fields(const Cart *cart) {
  const Sdd1 *s = cart->sdd1;
  Fields f(1 + 8);
  f[0].name = "registers";
  append(&f[0].bytes, &s->r4800);
  append(&f[0].bytes, &s->r4801);
  append(&f[0].bytes, s->bank, sizeof s->bank);
  for (int i = 0; i < 8; i++) {
    const Sdd1DmaChannel &c = s->dma[i];
    f[1 + i].name = "DMA channel " + std::to_string(i);
    append(&f[1 + i].bytes, &c.active);
    append(&f[1 + i].bytes, &c.source);
    append(&f[1 + i].bytes, &c.inputAddress);
    append(&f[1 + i].bytes, &c.remaining);
    append(&f[1 + i].bytes, &c.decompressed);
  }
  return f;
}

// ---- the boards ----

struct Point {
  const char *name;
  void (*reach)(CoprocBoard *);
};

struct ChipCase {
  const char *name;
  uint8_t cartType;
  size_t romSize;
  uint32_t sramSize;
  uint8_t ramSizeCode;
  size_t chipStart;     // where the chip's blob starts in the cartridge's section
  size_t anchorOffset;  // the byte of the chip's blob that carries the pending re-anchor
  uint8_t (*anchorPending)(const Cart *);
  void (*prepare)(CoprocBoard *);  // the same on every board: programs in ROM, firmware
  std::vector<Point> points;
  void (*elsewhere)(CoprocBoard *);  // another history, at another master clock
  Bytes (*record)(const Cart *);     // the whole chip record, as bytes
  Fields (*fields)(const Cart *);    // every field that steers the run (no counters of the host's)
};

const ChipCase kChips[] = {
    {"SA-1", kCartSa1, 0x100000, 0x8000, 5, 0x8000 + 4, 28 + offsetof(Sa1Regs, anchorPending),
     [](const Cart *c) { return c->sa1->reg.anchorPending; }, nullptr,
     {{"just after a reset", sa1AfterReset}, {"running", sa1Running}, {"running with the ROM remapped", sa1Remapped}},
     sa1Elsewhere, sa1Record, sa1Fields},
    {"Super FX", kCartSuperFx, 0x20000, 0x10000, 0, 0x10000, offsetof(SuperFxRegs, anchorPending),
     [](const Cart *c) { return c->superfx->c.reg.anchorPending; }, gsuPrograms,
     {{"just after a reset", gsuAfterReset}, {"running", gsuRunning}, {"in a branch's delay slot", gsuInDelaySlot},
      {"after a hook's redirect", gsuRedirected}},
     gsuElsewhere, gsuRecord, gsuFields},
    {"Cx4", kCartCx4, 0x80000, 0, 0, 0, 1024 + 3072 + 112 + 59,
     [](const Cart *c) { return c->cx4->anchorPending; }, cx4Programs,
     {{"just after a reset", cx4AfterReset}, {"running", cx4Running}}, cx4Elsewhere, cx4Record, cx4Fields},
    {"DSP-1", kCartDsp1, 0x80000, 0, 0, 0, 512 + 75, [](const Cart *c) { return c->dsp1->anchorPending; },
     dspProgram,
     {{"just after a reset", dspAfterReset}, {"running", dspRunning}}, dspElsewhere, dspRecord, dspFields},
    {"S-DD1", kCartSdd1, 0x100000, 0, 0, 0, kNoByte, nullptr, nullptr,
     {{"just after a reset", sdd1AfterReset}, {"a DMA armed", sdd1DmaArmed}, {"a DMA done", sdd1DmaDone}},
     sdd1Elsewhere, sdd1Record, sdd1Fields},
};

// One board of the chip's kind; its own history follows.
struct Board {
  CoprocBoard b;
  explicit Board(const ChipCase &chip) {
    testing::internal::CaptureStderr();  // a DSP-1 without its firmware file says so
    bool loaded = coproc_board_load(&b, chip.cartType, coproc_make_image(chip.cartType, chip.romSize, chip.ramSizeCode),
                                    chip.sramSize);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(loaded);
    if (loaded && chip.prepare)
      chip.prepare(&b);
  }
  ~Board() { coproc_board_free(&b); }
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;
};

// The cartridge's section and the chip's clock record, as the machine saves them.
struct State {
  Bytes cart, clock;
  bool operator==(const State &o) const { return cart == o.cart && clock == o.clock; }
};

State save(CoprocBoard *b) {
  return {coproc_board_save(b), coproc_board_save_clock(b)};
}

bool load(CoprocBoard *b, const State &s) {
  return coproc_board_load_state(b, s.cart) && coproc_board_load_clock(b, s.clock);
}

// The chip's part of the run on to `to`: its syncs, and for the S-DD1 the bytes its active
// channels deliver, which go to `out`.
void runOn(CoprocBoard *b, uint64_t to, Bytes *out) {
  coproc_board_run_to(b, to);
  if (Sdd1 *s = b->cart->sdd1)
    for (int c = 0; c < 8; c++)
      if (sdd1_dma_active(s, c))
        sdd1Pull(b, c, 64, out);
}

void expectSameFields(const ChipCase &chip, const Cart *got, const Cart *want, const char *who) {
  Fields g = chip.fields(got), w = chip.fields(want);
  Field gRam{"battery RAM", Bytes(got->sram, got->sram + got->sramSize)};
  Field wRam{"battery RAM", Bytes(want->sram, want->sram + want->sramSize)};
  g.push_back(gRam);
  w.push_back(wRam);
  ASSERT_EQ(g.size(), w.size());
  for (size_t i = 0; i < g.size(); i++)
    EXPECT_TRUE(g[i].bytes == w[i].bytes) << who << ": " << g[i].name << " differs from the saver's";
}

// A blob whose chip part is cut short: the chip's last transfer cannot complete.
Bytes truncated(const Bytes &cart) {
  return Bytes(cart.begin(), cart.end() - 1);
}

Bytes withAnchor(const ChipCase &chip, const Bytes &cart, uint8_t value) {
  Bytes out = cart;
  out[chip.chipStart + chip.anchorOffset] = value;
  return out;
}

// ---- a save ----

TEST(CoprocChipState, ASaveChangesNothing) {
  for (const ChipCase &chip : kChips) {
    for (const Point &point : chip.points) {
      SCOPED_TRACE(std::string(chip.name) + ", " + point.name);
      Board saver(chip);
      point.reach(&saver.b);
      const Bytes before = chip.record(saver.b.cart);
      const State state = save(&saver.b);
      EXPECT_FALSE(state.cart.empty());
      EXPECT_TRUE(chip.record(saver.b.cart) == before) << "the save changed the chip's record";
      EXPECT_TRUE(save(&saver.b) == state) << "a second save gives other bytes";
    }
  }
}

// ---- a check of a state ----

TEST(CoprocChipState, ACheckOfAStateChangesNothing) {
  for (const ChipCase &chip : kChips) {
    Board other(chip);
    chip.elsewhere(&other.b);
    const State foreign = save(&other.b);
    for (const Point &point : chip.points) {
      SCOPED_TRACE(std::string(chip.name) + ", " + point.name);
      Board board(chip);
      point.reach(&board.b);
      const State own = save(&board.b);
      struct Walk {
        const char *name;
        State state;
        bool whole;
      };
      std::vector<Walk> walks = {
          {"its own state", own, true},
          {"a state of another history", foreign, true},
          {"a state cut short", {truncated(own.cart), own.clock}, false},
      };
      if (chip.anchorOffset != kNoByte)
        walks.push_back({"a state with a re-anchor of 2", {withAnchor(chip, own.cart, 2), own.clock}, true});
      for (const Walk &w : walks) {
        SCOPED_TRACE(w.name);
        const Bytes before = chip.record(board.b.cart);
        EXPECT_EQ(coproc_board_check_state(&board.b, w.state.cart, w.state.clock), w.whole);
        EXPECT_TRUE(chip.record(board.b.cart) == before) << "the check changed the chip's record";
      }
    }
  }
}

// ---- a refused load ----

// A load that fails (a blob cut short) or that the chip refuses (a re-anchor other than 0 or 1)
// leaves the whole record as it was; 0 and 1 load, and the chip takes the value.
TEST(CoprocChipState, ARefusedLoadLeavesTheChipAsItWas) {
  for (const ChipCase &chip : kChips) {
    for (const Point &point : chip.points) {
      SCOPED_TRACE(std::string(chip.name) + ", " + point.name);
      Board board(chip);
      point.reach(&board.b);
      const State state = save(&board.b);
      runOn(&board.b, board.b.masterClock + kFrame / 3, nullptr);
      runOn(&board.b, board.b.masterClock + kFrame / 2, nullptr);
      if (chip.cartType == kCartSdd1)
        sdd1Elsewhere(&board.b);  // a chip that differs from the state
      ASSERT_FALSE(save(&board.b).cart == state.cart) << "the chip must differ from the state";

      Bytes before = chip.record(board.b.cart);
      EXPECT_FALSE(coproc_board_load_state(&board.b, truncated(state.cart)));
      EXPECT_TRUE(chip.record(board.b.cart) == before) << "a load cut short changed the chip";
      if (chip.anchorOffset == kNoByte)
        continue;
      for (uint8_t value : {2, 0xFF}) {
        SCOPED_TRACE("re-anchor " + std::to_string(value));
        testing::internal::CaptureStderr();
        EXPECT_FALSE(coproc_board_load_state(&board.b, withAnchor(chip, state.cart, value)));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("state refused"), std::string::npos) << err;
        EXPECT_TRUE(chip.record(board.b.cart) == before) << "a refused load changed the chip";
      }
      for (uint8_t value : {1, 0, 1}) {
        SCOPED_TRACE("re-anchor " + std::to_string(value));
        const Bytes cart = withAnchor(chip, state.cart, value);
        ASSERT_TRUE(coproc_board_load_state(&board.b, cart));
        EXPECT_EQ(chip.anchorPending(board.b.cart), value);
        EXPECT_TRUE(coproc_board_save(&board.b) == cart) << "the chip saves the bytes it took";
      }
    }
  }
}

// ---- a load continues as the saver ----

TEST(CoprocChipState, ALoadedChipContinuesAsTheSaver) {
  for (const ChipCase &chip : kChips) {
    for (const Point &point : chip.points) {
      SCOPED_TRACE(std::string(chip.name) + ", " + point.name);
      Board saver(chip), fresh(chip), other(chip);
      point.reach(&saver.b);
      const State state = save(&saver.b);
      const uint64_t at = saver.b.masterClock;
      chip.elsewhere(&other.b);
      ASSERT_FALSE(save(&other.b).cart == state.cart) << "the other history must leave another state";
      struct Loaded {
        const char *name;
        CoprocBoard *b;
      };
      const Loaded loaded[] = {{"a fresh board", &fresh.b}, {"a board that ran elsewhere", &other.b}};
      for (const Loaded &l : loaded) {
        SCOPED_TRACE(l.name);
        l.b->masterClock = at;  // the machine's own clock comes with its snapshot
        ASSERT_TRUE(load(l.b, state));
        EXPECT_TRUE(save(l.b) == state) << "the loaded board saves other bytes";
        expectSameFields(chip, l.b->cart, saver.b.cart, l.name);
      }
      // On through a short step, then past a frame: a catch-up of a whole frame, where the saver
      // re-anchors, shows at the first.
      for (uint64_t to : {at + 700, at + kFrame + 12345, at + 2 * kFrame + 1}) {
        SCOPED_TRACE("run on to " + std::to_string(to));
        Bytes want;
        runOn(&saver.b, to, &want);
        const State saverState = save(&saver.b);
        for (const Loaded &l : loaded) {
          SCOPED_TRACE(l.name);
          Bytes got;
          runOn(l.b, to, &got);
          EXPECT_TRUE(got == want) << "the chip delivered other bytes";
          EXPECT_TRUE(save(l.b) == saverState) << "the state differs from the saver's";
          expectSameFields(chip, l.b->cart, saver.b.cart, l.name);
        }
      }
    }
  }
}

// A hook on the delay slot is called at the loaded GSU's first step, as at the saver's: the opcode
// address a load sets is the one the saver had, not the one R15 suggests.
void countHook(SuperFx *, uint32_t, void *user, const SuperFxHook *) {
  ++*(int *)user;
}

TEST(CoprocChipState, AHookOnADelaySlotSeesTheSameStepsAfterALoad) {
  const ChipCase &chip = kChips[1];
  ASSERT_EQ(chip.cartType, kCartSuperFx);
  Board saver(chip), fresh(chip);
  gsuInDelaySlot(&saver.b);
  const State state = save(&saver.b);
  fresh.b.masterClock = saver.b.masterClock;
  ASSERT_TRUE(load(&fresh.b, state));
  int saverHits = 0, freshHits = 0;
  ASSERT_TRUE(superfx_set_pc_hook(saver.b.cart->superfx, kGsuDelaySlot, countHook, &saverHits));
  ASSERT_TRUE(superfx_set_pc_hook(fresh.b.cart->superfx, kGsuDelaySlot, countHook, &freshHits));
  // Up to the saver's next step.
  const SuperFx *g = saver.b.cart->superfx;
  const uint64_t steps = g->c.steps;
  for (int i = 0; i < 1000 && g->c.steps == steps; i++)
    coproc_board_run_to(&saver.b, saver.b.masterClock + 1);
  ASSERT_EQ(g->c.steps, steps + 1);
  coproc_board_run_to(&fresh.b, saver.b.masterClock);
  EXPECT_EQ(saverHits, 1) << "the delay slot's NOP is the next step";
  EXPECT_EQ(freshHits, saverHits);
  coproc_board_run_to(&saver.b, saver.b.masterClock + 900);
  coproc_board_run_to(&fresh.b, saver.b.masterClock);
  EXPECT_GT(saverHits, 1);
  EXPECT_EQ(freshHits, saverHits);
}

}  // namespace
