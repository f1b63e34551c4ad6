// Games 1 and 2 (banks $03 and $0D, lists in banks $03 and $0F): the NMI handler with its upload
// pass, the split IRQ handler, the upload routine, transfer A and the VRAM update-list interpreter,
// each compiled against the interpreter, with the documented edge cases checked on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "ppu/ppu.h"
#include "runtime/interp_bridge.h"
#include "runtime/interp816.h"
#include "runtime/program_module.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/recomp_hw.h"
#include "synthetic/harness.h"

namespace synth {
namespace {

// Where the engine of each game lives.
struct Game {
  uint8_t bank;
  uint32_t nmi, irq, upload, transferA, list;
  uint32_t offsets;             // buffer-offset table (two words)
  uint8_t listBank;
  uint32_t listLow, listHigh;   // pointer tables, indexed by the list number
  const uint8_t *numbers;       // list numbers the cases go through
};
const uint8_t kNumbers1[] = {0, 6, 1, 2, 3, 4, 5, 7, 18, 6, 0, 7};
const uint8_t kNumbers2[] = {12, 6, 16, 19, 0, 1, 31, 32, 33, 12, 6, 0};
const Game kGame1 = {0x03, 0x038003, 0x038006, 0x039B2A, 0x039BA2, 0x039BC9, 0x038304, 0x03, 0x0382DE, 0x0382F1, kNumbers1};
const Game kGame2 = {0x0D, 0x0D8003, 0x0D8006, 0x0D96DD, 0x0D9755, 0x0D977C, 0x0D8189, 0x0F, 0x0FF391, 0x0FF3B3, kNumbers2};

uint8_t romByte(uint32_t a) { return g_rom[(a >> 16) * 0x8000 + (a & 0x7FFF)]; }
uint16_t romWord(uint32_t a) { return (uint16_t)(romByte(a) | romByte(a + 1) << 8); }
uint32_t listAddress(const Game &g, uint8_t number) {
  return (uint32_t)g.listBank << 16 | romByte(g.listHigh + number) << 8 | romByte(g.listLow + number);
}

// Cells forced after a case's random set-up (the edge cases pin what they look at).
std::map<uint32_t, uint8_t> g_force;
void applyForced() {
  for (const auto &[a, v] : g_force) *wram(a) = v;
}

// A column buffer: records of an address word and `bytes` data bytes, `stride` apart, ended by an
// address word with bit 15 set. With `firstMarked` the first record's own address has bit 15.
void columnBuffer(std::mt19937 &rng, uint32_t base, uint32_t stride, uint32_t bytes, int records,
                  bool firstMarked) {
  word(base, (uint16_t)rng());  // header word
  for (int k = 0; k < records; k++) {
    const uint32_t at = base + 2 + stride * k;
    word(at, (uint16_t)((rng() % 0x3C00) | (firstMarked && k == 0 ? 0x8000 : 0)));
    for (uint32_t i = 0; i < bytes; i++) *wram(at + 2 + i) = (uint8_t)rng();
  }
  word(base + 2 + stride * records, (uint16_t)(0x8000 | rng()));
}

// The cells of the engine in random states; the DMA parameter blocks kept to small transfers.
void engineCells(std::mt19937 &rng, int run) {
  shellCells(rng);  // includes the OAM image $0800-$0A1F
  for (uint32_t a = 0x1000; a < 0x1211; a++) *wram(a) = (uint8_t)rng();
  for (uint32_t a = 0x0E70; a < 0x0F00; a++) *wram(a) = (uint8_t)rng();
  for (uint32_t a = 0x0700; a < 0x0780; a++) *wram(a) = (uint8_t)rng();
  *wram(0x1203) = 0;  // no HDMA channels: the runs cross no line where they would start
  // Transfer B: source in work RAM $7E:8000 onward, up to 1 KB a part, three parts at most.
  word(0x0285, (uint16_t)(0x8000 + (rng() % 0x2000)));
  *wram(0x0287) = 0x7E;
  word(0x0288, (uint16_t)(0x0020 + rng() % 0x400));
  word(0x028A, (uint16_t)(0x4000 + rng() % 0x1800));
  *wram(0x028C) = (uint8_t)(run % 3 == 1 ? 0 : rng() % 2);
  *wram(0x028D) = (uint8_t)(rng() % 2);
  *wram(0x0B76) = (uint8_t)((run / 2) % 4);
  // Transfer A: source in $7F:4000 onward.
  *wram(0x028E) = (uint8_t)(run % 5 == 2 ? 0 : 1 + rng() % 255);
  word(0x028F, (uint16_t)(0x4000 + rng() % 0x1000));
  *wram(0x0291) = 0x7F;
  word(0x0293, (uint16_t)(0x0010 + rng() % 0x200));
  word(0x0295, (uint16_t)(0x6000 + rng() % 0x1000));
}

// NMI handler: the upload latch open (three runs in four), INIDISP 0 in one run of five, list
// numbers including 6 and game 2's remapped ones, each column buffer pending or not with one to
// three records (the first one marked in some runs), every palette request kind, the part count
// of transfer B from 0 to 3, the scroll and split flags in every combination.
template <const Game &G> void setupNmi(std::mt19937 &rng, int run) {
  engineCells(rng, run);
  g_cpu.D = 0;
  *wram(0x0154) = (uint8_t)(run % 4 == 3 ? 1 + rng() % 255 : 0);
  *wram(0x1201) = (uint8_t)(run % 5 == 0 ? 0 : 1 + rng() % 255);
  *wram(0x0773) = G.numbers[run % 12];
  *wram(0x0753) = (uint8_t)(run & 1 ? 1 + rng() % 255 : 0);
  *wram(0x0EF9) = (uint8_t)(run & 2 ? 1 + rng() % 255 : 0);
  *wram(0x0ED4) = (uint8_t)(run % 3 != 0 ? 1 + rng() % 255 : 0);
  columnBuffer(rng, 0x10000, 0x42, 64, 1 + run % 3, run % 7 == 5);
  columnBuffer(rng, 0x12000, 0x3A, 56, 1 + (run / 3) % 3, run % 7 == 4);
  static const uint8_t kPalette[] = {0x00, 0x80, 0x05, 0xFF, 0x7F};
  *wram(0x1200) = kPalette[run % 5];
  *wram(0x005C) = (uint8_t)(run % 3 == 2 ? 0 : rng());
  *wram(0x0ED1) = (uint8_t)(run & 4 ? 1 + rng() % 255 : 0);
  *wram(0x0E7F) = (uint8_t)(run & 8 ? 1 + rng() % 255 : 0);
  *wram(0x0EDE) = (uint8_t)((run + 1) & 2 ? 1 + rng() % 255 : 0);
  applyForced();
}

// IRQ handler: TIMEUP bit 7 clear or set, the split off or on, BG2 or BG3, H-blank at the first
// poll or after several.
template <const Game &G> void setupIrq(std::mt19937 &rng, int run) {
  engineCells(rng, run);
  g_script.reads[0x4211] = {(uint8_t)(run % 4 == 0 ? rng() & 0x7F : 0x80 | (rng() & 0x7F))};
  *wram(0x0EDE) = (uint8_t)(run % 4 == 1 ? 0 : 1 + rng() % 255);
  *wram(0x0ED1) = (uint8_t)(run & 1 ? 0 : 1 + rng() % 255);
  if (run % 3 == 0) g_script.reads[0x4212] = {0x40};
  else g_script.reads[0x4212] = {0x00, 0x80, 0x00, 0x80, (uint8_t)(0x40 | (rng() & 0x80))};
  applyForced();
}

// Upload routine and transfer A, called as the NMI handler calls them: D = $4300, the data bank
// the program bank, X = 1 (transfer A alone also with X = 3, channel 1 set up for a small copy).
template <const Game &G> void setupUpload(std::mt19937 &rng, int run) {
  engineCells(rng, run);
  g_cpu.D = 0x4300;
  g_cpu.DB = G.bank;
  g_cpu.X = 1;
  applyForced();
}
template <const Game &G> void setupTransferA(std::mt19937 &rng, int run) {
  setupUpload<G>(rng, run);
  if (run == 3) {
    g_cpu.X = 3;
    const uint8_t channel1[] = {0x01, 0x18, 0x00, 0x10, 0x7E, 0x20, 0x00};
    for (int i = 0; i < 7; i++) cpu_write8(&g_cpu, 0, (uint16_t)(0x4310 + i), channel1[i]);
  }
}

// List interpreter: the pointer at direct page $00-$02 on one list of the game's table per run;
// game 2's caller has set A1B1 to the lists' bank. The last runs move the direct page off a page
// boundary, where every direct-page access costs a cycle more.
template <const Game &G> void setupList(std::mt19937 &rng, int run) {
  engineCells(rng, run);
  g_cpu.D = run >= 9 ? 0x0001 : 0x0000;
  g_cpu.DB = G.bank;
  const uint32_t at = listAddress(G, G.numbers[run % 12]);
  *wram(g_cpu.D + 0u) = (uint8_t)at;
  *wram(g_cpu.D + 1u) = (uint8_t)(at >> 8);
  *wram(g_cpu.D + 2u) = (uint8_t)(at >> 16);
  if (G.bank == 0x0D) cpu_write8(&g_cpu, 0, 0x4314, G.listBank);
  applyForced();
}

const Case kCases[] = {
    {"game 1 NMI handler", 0x038003, 3, 3, setupNmi<kGame1>, 10, true},
    {"game 1 IRQ handler", 0x038006, 3, 3, setupIrq<kGame1>, 8, true},
    {"game 1 upload routine", 0x039B2A, 3, 2, setupUpload<kGame1>, 8, true},
    {"game 1 transfer A", 0x039BA2, 3, 2, setupTransferA<kGame1>, 4, true},
    {"game 1 list interpreter", 0x039BC9, 3, 2, setupList<kGame1>, 12, true},
    {"game 2 NMI handler", 0x0D8003, 3, 3, setupNmi<kGame2>, 10, true},
    {"game 2 IRQ handler", 0x0D8006, 3, 3, setupIrq<kGame2>, 8, true},
    {"game 2 upload routine", 0x0D96DD, 3, 2, setupUpload<kGame2>, 8, true},
    {"game 2 transfer A", 0x0D9755, 3, 2, setupTransferA<kGame2>, 4, true},
    {"game 2 list interpreter", 0x0D977C, 3, 2, setupList<kGame2>, 12, true},
};
const Case &named(const char *name) { return caseIn(kCases, std::size(kCases), name); }

struct Games12 : Harness {
  void TearDown() override {
    g_force.clear();
    Harness::TearDown();
  }
};

TEST_F(Games12, EachVariantMatchesTheInterpreter) { checkVariants(mc, kCases); }

// ---- facts of the documentation, on both sides ----

// Writes to an I/O register or low work-RAM cell through any bank that maps it.
std::vector<uint8_t> writes(const Outcome &o, uint16_t address) {
  std::vector<uint8_t> v;
  for (const BusEvent &e : o.log)
    if (e.write && e.address == address && (e.bank < 0x40 || (e.bank >= 0x80 && e.bank < 0xC0))) v.push_back(e.value);
  return v;
}
// The 16-bit VRAM addresses the run wrote to VMADD (each store is a pair low, high).
std::vector<uint16_t> vramAddresses(const Outcome &o) {
  std::vector<uint16_t> v;
  for (size_t i = 0; i + 1 < o.log.size(); i++)
    if (o.log[i].write && o.log[i].address == 0x2116 && o.log[i + 1].write && o.log[i + 1].address == 0x2117)
      v.push_back((uint16_t)(o.log[i].value | o.log[i + 1].value << 8));
  return v;
}
// Every PPU register write ($2100-$213F) of a run.
size_t ppuWrites(const Outcome &o) {
  size_t n = 0;
  for (const BusEvent &e : o.log) n += e.write && e.address >= 0x2100 && e.address < 0x2140;
  return n;
}
uint16_t vram(const Outcome &o, uint16_t address) {
  const size_t at = offsetof(Ppu, vram) - offsetof(Ppu, cgram) + 2u * (address & 0x7FFF);
  return (uint16_t)(o.video[at] | o.video[at + 1] << 8);
}

struct Before {
  Outcome before, after;
};
// Work RAM as the case prepares it and the video memories of a machine out of reset, then the run
// on one side (which starts from a fresh machine of its own).
Before runWith(Machine &mc, const Case &c, Side side, uint32_t seed, int run) {
  static std::vector<uint8_t> s_freshVideo;
  if (s_freshVideo.empty() || !mc.snes) {
    mc.fresh();
    const uint8_t *video = (const uint8_t *)g_ppu->cgram;
    s_freshVideo.assign(video, video + kPpuSaveMemoryBytes);
  }
  Before r;
  memset(g_ram, 0, 0x20000);  // as out of reset; the machine's other state does not matter here
  g_cpu.S = 0x1FF0;
  prepare(c, seed, run);
  r.before.wram.assign(g_ram, g_ram + 0x20000);
  r.before.video = s_freshVideo;
  r.after = runCase(mc, c, side, seed, run);
  return r;
}

const Side kSides[] = {Side::Interpreted, Side::Compiled};
const char *sideName(Side s) { return s == Side::Compiled ? "compiled" : "interpreted"; }

// The lists of the fixture cartridge, as the list format defines their effect on VRAM (word
// address -> word after the run; a byte entry given with the half it changes).
struct VramWord {
  uint16_t address;
  int half;  // 0 the whole word, 1 the low byte only
  uint16_t value;
};
void expectVram(const Before &r, std::initializer_list<VramWord> words) {
  for (const VramWord &w : words) {
    const uint16_t got = vram(r.after, w.address);
    if (w.half == 0) EXPECT_EQ(got, w.value) << std::hex << "VRAM $" << w.address;
    else {
      EXPECT_EQ(got & 0xFF, w.value) << std::hex << "VRAM $" << w.address << " low";
      EXPECT_EQ(got >> 8, vram(r.before, w.address) >> 8) << std::hex << "VRAM $" << w.address << " high";
    }
  }
}
void expectUntouched(const Before &r, std::initializer_list<uint16_t> addresses) {
  for (uint16_t a : addresses) EXPECT_EQ(vram(r.after, a), vram(r.before, a)) << std::hex << "VRAM $" << a;
}

TEST_F(Games12, ListInterpreterEntries) {
  for (Side side : kSides) {
    SCOPED_TRACE(sideName(side));
    const Case &c = named("game 1 list interpreter");
    {  // list 0: 4 bytes from $1234, a fill of L = 5 (three words), one byte by 32 at $0100
      Before r = runWith(mc, c, side, 3, 0);
      expectVram(r, {{0x1234, 0, 0xA2A1}, {0x1235, 0, 0xA4A3}, {0x2040, 0, 0x55AA}, {0x2041, 0, 0x55AA},
                     {0x2042, 0, 0x55AA}, {0x0100, 1, 0x77}});
      expectUntouched(r, {0x1236, 0x2043, 0x0101});
      EXPECT_EQ(writes(r.after, 0x2115), (std::vector<uint8_t>{0x80, 0x00, 0x80, 0x81}));
      EXPECT_EQ(writes(r.after, 0x420B), (std::vector<uint8_t>{2, 2, 2, 2}));
      EXPECT_EQ(writes(r.after, 0x4314), (std::vector<uint8_t>{0x03}));
      EXPECT_EQ(r.after.cpu.m, 1);
      EXPECT_EQ(r.after.cpu.x, 1);
    }
    {  // empty list: no channel-1 DMA, A1B1 still written, $0006 cleared
      Before r = runWith(mc, c, side, 3, 2);
      EXPECT_TRUE(writes(r.after, 0x420B).empty());
      EXPECT_EQ(writes(r.after, 0x4314), (std::vector<uint8_t>{0x03}));
      EXPECT_EQ(r.after.wram[6], 0);
      EXPECT_EQ(r.after.cpu.m, 1);
      EXPECT_EQ(r.after.cpu.x, 1);
      EXPECT_EQ(r.after.cpu.Y, 0);
    }
    {  // fill with L = 0: one word
      Before r = runWith(mc, c, side, 3, 3);
      expectVram(r, {{0x0300, 0, 0x2211}});
      expectUntouched(r, {0x0301});
    }
    {  // fill by 32 with L = 1: one word
      Before r = runWith(mc, c, side, 3, 4);
      expectVram(r, {{0x0310, 0, 0x4433}});
      expectUntouched(r, {0x0311, 0x0330});
      EXPECT_EQ(writes(r.after, 0x2115), (std::vector<uint8_t>{0x01, 0x81}));
    }
    {  // fill with L = 2: two words
      Before r = runWith(mc, c, side, 3, 5);
      expectVram(r, {{0x0320, 0, 0x6655}, {0x0321, 0, 0x6655}});
      expectUntouched(r, {0x0322});
    }
    {  // plain with L = 0: one byte, to VMDATAL
      Before r = runWith(mc, c, side, 3, 6);
      expectVram(r, {{0x0400, 1, 0x99}});
      EXPECT_EQ(writes(r.after, 0x4315), (std::vector<uint8_t>{0x01}));
    }
    {  // game 2: no write to A1B1 (its caller sets it); the list's bytes come from bank $0F
      Before r = runWith(mc, named("game 2 list interpreter"), side, 3, 4);  // list 0
      EXPECT_TRUE(writes(r.after, 0x4314).empty());
      expectVram(r, {{0x1100, 0, 0xB2B1}, {0x1200, 0, 0x3CC3}, {0x1220, 0, 0x3CC3}});
      expectUntouched(r, {0x1201, 0x1240});
    }
  }
}

TEST_F(Games12, NmiHandlerUploadPass) {
  for (Side side : kSides) {
    SCOPED_TRACE(sideName(side));
    for (const Game *g : {&kGame1, &kGame2}) {
      const Case &c = named(g == &kGame1 ? "game 1 NMI handler" : "game 2 NMI handler");
      SCOPED_TRACE(c.name);
      {  // INIDISP: 0 becomes $80, anything else is written unchanged
        g_force = {{0x1201, 0x00}, {0x0154, 0}};
        EXPECT_EQ(writes(runWith(mc, c, side, 5, 0).after, 0x2100), (std::vector<uint8_t>{0x80}));
        g_force = {{0x1201, 0x0F}, {0x0154, 1}};
        EXPECT_EQ(writes(runWith(mc, c, side, 5, 0).after, 0x2100), (std::vector<uint8_t>{0x0F}));
      }
      {  // latch closed: no DMA, list number and palette request kept, registers still written
        g_force = {{0x0154, 7}, {0x0773, 6}, {0x1200, 0x05}, {0x0E7F, 0}, {0x0ED1, 0}};
        Before r = runWith(mc, c, side, 6, 1);
        const auto &w = r.after.wram;
        EXPECT_TRUE(writes(r.after, 0x420B).empty());
        EXPECT_EQ(w[0x0154], 7);
        EXPECT_EQ(w[0x0773], 6);
        EXPECT_EQ(w[0x1200], 0x05);
        EXPECT_EQ(writes(r.after, 0x2111), (std::vector<uint8_t>{0, 0}));
        EXPECT_EQ(writes(r.after, 0x2105), (std::vector<uint8_t>{w[0x120D]}));
        EXPECT_EQ(writes(r.after, 0x2106), (std::vector<uint8_t>{w[0x0E7E]}));
        EXPECT_EQ(writes(r.after, 0x210D), (std::vector<uint8_t>{w[0x073F], w[0x071A]}));
        EXPECT_EQ(writes(r.after, 0x210E), (std::vector<uint8_t>{w[0x0740], 0}));
        EXPECT_EQ(writes(r.after, 0x210F), (std::vector<uint8_t>{w[0x0EFD], w[0x0EFE]}));
        EXPECT_EQ(writes(r.after, 0x2110), (std::vector<uint8_t>{w[0x0ED2], w[0x0ED3]}));
        const std::vector<uint8_t> coldata = writes(r.after, 0x2132);
        if (g == &kGame1) {
          EXPECT_EQ(writes(r.after, 0x2128), (std::vector<uint8_t>{w[0x120E]}));
          EXPECT_EQ(writes(r.after, 0x2129), (std::vector<uint8_t>{w[0x120F]}));
          EXPECT_EQ(coldata, (std::vector<uint8_t>{w[0x1210], w[0x0EE0], w[0x0EE1], w[0x0EE2]}));
        } else {
          EXPECT_TRUE(writes(r.after, 0x2128).empty());
          EXPECT_TRUE(writes(r.after, 0x2129).empty());
          EXPECT_EQ(coldata, (std::vector<uint8_t>{w[0x0EE0], w[0x0EE1], w[0x0EE2]}));
        }
        // HDMAEN: 0 at entry, then the frame's value (game 1 once more after the registers)
        EXPECT_EQ(writes(r.after, 0x420C), (std::vector<uint8_t>{0, w[0x1203]}));
        EXPECT_EQ(r.after.log.back().address, 0x4200) << "NMITIMEN is the last register written";
        EXPECT_EQ(r.after.cpu.DB, 0);
        EXPECT_EQ(r.after.cpu.D, 0);
      }
      {  // list 6: list 6 and then list 0; the reset words at the second buffer offset
        g_force = {{0x0154, 0}, {0x0773, 6}, {0x0EF9, 0}, {0x0ED4, 0}};
        Before r = runWith(mc, c, side, 7, 0);
        const auto &w = r.after.wram;
        const uint16_t second = romWord(g->offsets + 2), first = romWord(g->offsets);
        EXPECT_EQ(w[0x1700 + second] | w[0x1701 + second], 0);
        EXPECT_EQ(w[0x1702 + second] & w[0x1703 + second], 0xFF);
        for (int i = 0; i < 4; i++) EXPECT_EQ(w[0x1700 + first + i], r.before.wram[0x1700 + first + i]);
        EXPECT_EQ(w[0x0773], 0);
        EXPECT_EQ(w[0x0154], 1);
        EXPECT_EQ(w[0x10000] | w[0x10001], 0) << "buffer 1 header cleared";
        if (g == &kGame1) expectVram(r, {{0x0500, 0, 0x0201}, {0x0600, 0, 0x0807}, {0x1234, 0, 0xA2A1}, {0x2040, 0, 0x55AA}});
        else expectVram(r, {{0x1300, 0, 0xD2D1}, {0x1301, 1, 0xD3}, {0x1100, 0, 0xB2B1}});
      }
      {  // palette request $80: becomes 1, no palette DMA; then 1: the 512 bytes, cleared
        g_force = {{0x0154, 0}, {0x1200, 0x80}};
        Before r = runWith(mc, c, side, 8, 0);
        EXPECT_EQ(r.after.wram[0x1200], 1);
        EXPECT_TRUE(writes(r.after, 0x2121).empty());
        g_force[0x1200] = 0x01;
        r = runWith(mc, c, side, 8, 0);
        EXPECT_EQ(r.after.wram[0x1200], 0);
        EXPECT_EQ(writes(r.after, 0x2121), (std::vector<uint8_t>{0}));
        EXPECT_TRUE(std::equal(r.after.wram.begin() + 0x1000, r.after.wram.begin() + 0x1200, r.after.video.begin()));
      }
      {  // column buffers: the first record is sent even when its address is marked
        g_force = {{0x0154, 0}, {0x0773, 1}, {0x0EF9, 1}, {0x0ED4, 1}, {0x0ED5, 0x5A}};  // list 1 is empty
        Before r = runWith(mc, c, side, 9, 5);  // buffer 1: one record, marked
        const auto &b = r.before.wram;
        const uint16_t a1 = (uint16_t)(b[0x10002] | b[0x10003] << 8);
        const std::vector<uint16_t> addresses = vramAddresses(r.after);
        ASSERT_FALSE(addresses.empty());
        EXPECT_EQ(addresses[0], a1);
        EXPECT_EQ(vram(r.after, a1), (uint16_t)(b[0x10004] | b[0x10005] << 8));
        EXPECT_EQ(r.after.wram[0x0EF9], 0);
        EXPECT_EQ(r.after.wram[0x0ED4], 0);
        bool bank2000 = false;  // game 1 stores a zero word at $2000 of its data bank
        for (const BusEvent &e : r.after.log) bank2000 |= e.write && e.bank == g->bank && e.address == 0x2000;
        EXPECT_EQ(bank2000, g == &kGame1);
        EXPECT_EQ(r.after.wram[0x0ED5], g == &kGame1 ? 0 : 0x5A);
        // buffer 2 not pending: game 2 still clears $0ED4 (a write of 0), game 1 does not touch it
        g_force[0x0ED4] = 0;
        r = runWith(mc, c, side, 9, 5);
        EXPECT_EQ(writes(r.after, 0x0ED4), g == &kGame1 ? std::vector<uint8_t>{} : std::vector<uint8_t>{0});
        EXPECT_EQ(r.after.wram[0x0ED5], 0x5A);
      }
      {  // $005C's low byte decides whether buffer 2's header word is cleared
        g_force = {{0x0154, 0}, {0x005C, 0}, {0x005D, 0x44}};
        Before r = runWith(mc, c, side, 10, 1);
        EXPECT_EQ(r.after.wram[0x12000], r.before.wram[0x12000]);
        EXPECT_EQ(r.after.wram[0x12001], r.before.wram[0x12001]);
        g_force[0x005C] = 0x01;
        r = runWith(mc, c, side, 10, 1);
        EXPECT_EQ(r.after.wram[0x12000] | r.after.wram[0x12001], 0);
      }
    }
  }
}

TEST_F(Games12, Game2ListRemaps) {
  struct R { uint8_t number, remap; uint16_t sent, notSent; };
  // list 12 at VRAM $1400, 16 at $1500, 19 at $1600, 31 at $1700, 32 at $1800, 33 at $1900
  const R kRemaps[] = {
      {12, 1, 0x1700, 0x1400}, {16, 1, 0x1800, 0x1500}, {19, 1, 0x1900, 0x1600},
      {12, 0, 0x1400, 0x1700}, {16, 0, 0x1500, 0x1800}, {31, 1, 0x1700, 0x1400},
  };
  for (Side side : kSides) {
    SCOPED_TRACE(sideName(side));
    for (const R &x : kRemaps) {
      SCOPED_TRACE(testing::Message() << "list " << (int)x.number << " with $0753 = " << (int)x.remap);
      g_force = {{0x0154, 0}, {0x0773, x.number}, {0x0753, x.remap}, {0x0EF9, 0}, {0x0ED4, 0}};
      Before r = runWith(mc, named("game 2 NMI handler"), side, 12, 0);
      const std::vector<uint16_t> addresses = vramAddresses(r.after);
      EXPECT_NE(std::find(addresses.begin(), addresses.end(), x.sent), addresses.end());
      EXPECT_EQ(std::find(addresses.begin(), addresses.end(), x.notSent), addresses.end());
      EXPECT_EQ(writes(r.after, 0x4314), (std::vector<uint8_t>{0x0F}));
      // the buffer offset follows the number in work RAM, not the remapped one
      const uint16_t first = romWord(kGame2.offsets);
      EXPECT_EQ(r.after.wram[0x1702 + first], 0xFF);
      EXPECT_EQ(r.after.wram[0x0773], 0);
    }
  }
}

TEST_F(Games12, UploadRoutineTransferB) {
  for (Side side : kSides) {
    SCOPED_TRACE(sideName(side));
    const Case &c = named("game 1 upload routine");
    for (uint8_t parts : {1, 2}) {  // the last part leaves the addresses; an earlier one advances them
      g_force = {{0x0B76, parts}, {0x0286, 0xF9}, {0x028B, 0xFE}, {0x028E, 1}, {0x0295, 0x11}, {0x0296, 0x66}};
      Before r = runWith(mc, c, side, 13, 0);
      const auto &w = r.after.wram;
      EXPECT_EQ(w[0x0B76], parts - 1);
      EXPECT_EQ(w[0x0286], parts == 1 ? 0xF9 : 0x01);  // 8-bit adds, nothing carried on
      EXPECT_EQ(w[0x0287], 0x7E);
      EXPECT_EQ(w[0x028B], parts == 1 ? 0xFE : 0x02);
      EXPECT_EQ(w[0x028C], 0);
      const std::vector<uint16_t> addresses = vramAddresses(r.after);
      EXPECT_EQ(addresses, (std::vector<uint16_t>{(uint16_t)(r.before.wram[0x028A] | 0xFE00)}))
          << "transfer B alone; transfer A is not called while parts are pending";
      // OAM first: the word 0 at OAMADDL/H, then $80 to OAMADDH and 0 to OAMADDL
      EXPECT_EQ(writes(r.after, 0x2103), (std::vector<uint8_t>{0, 0x80}));
      EXPECT_EQ(writes(r.after, 0x2102), (std::vector<uint8_t>{0, 0}));
    }
    for (int k = 0; k < 2; k++) {  // no parts: $028C set, or $028D clear, means no transfer B
      g_force = {{0x0B76, 0}, {0x028C, (uint8_t)(k == 0 ? 1 : 0)}, {0x028D, (uint8_t)(k == 0 ? 1 : 0)},
                 {0x028E, 0}};
      Before r = runWith(mc, c, side, 14, 0);
      EXPECT_TRUE(vramAddresses(r.after).empty());
      EXPECT_EQ(r.after.wram[0x028C], 0);
      EXPECT_EQ(r.after.wram[0x0B76], 0);
      EXPECT_EQ(writes(r.after, 0x420B), (std::vector<uint8_t>{1})) << "the OAM DMA only";
    }
    {  // no parts, $028C clear, $028D set: transfer A (requested) and then transfer B
      g_force = {{0x0B76, 0}, {0x028C, 0}, {0x028D, 1}, {0x028E, 1}, {0x0296, 0x61}, {0x028B, 0x22}};
      Before r = runWith(mc, c, side, 15, 0);
      const auto &b = r.before.wram;
      EXPECT_EQ(vramAddresses(r.after), (std::vector<uint16_t>{(uint16_t)(b[0x0295] | 0x6100),
                                                                  (uint16_t)(b[0x028A] | 0x2200)}));
      EXPECT_EQ(r.after.wram[0x028E], 1) << "transfer A keeps its request";
      EXPECT_EQ(r.after.wram[0x0B76], 0);
    }
  }
}

TEST_F(Games12, IrqHandlerSplit) {
  for (Side side : kSides) {
    SCOPED_TRACE(sideName(side));
    for (const Game *g : {&kGame1, &kGame2}) {
      const Case &c = named(g == &kGame1 ? "game 1 IRQ handler" : "game 2 IRQ handler");
      SCOPED_TRACE(c.name);
      g_force.clear();
      {  // TIMEUP bit 7 clear: nothing written, no H-blank poll
        Before r = runWith(mc, c, side, 16, 0);
        EXPECT_EQ(ppuWrites(r.after), 0u);
        EXPECT_EQ(Facts{r.after}.readsOf(0x4212), 0);
      }
      {  // split off
        Before r = runWith(mc, c, side, 16, 1);
        EXPECT_EQ(ppuWrites(r.after), 0u);
      }
      {  // BG2 split ($0ED1 set) after several polls
        Before r = runWith(mc, c, side, 16, 2);
        const auto &w = r.after.wram;
        EXPECT_EQ(writes(r.after, 0x210F), (std::vector<uint8_t>{w[0x0EFD], w[0x0EFE]}));
        EXPECT_TRUE(writes(r.after, 0x2111).empty());
        EXPECT_EQ(Facts{r.after}.readsOf(0x4212), 5);
        EXPECT_EQ(r.after.cpu.DB, 0);
      }
      {  // BG3 split at the first poll
        Before r = runWith(mc, c, side, 16, 3);
        const auto &w = r.after.wram;
        EXPECT_EQ(writes(r.after, 0x2111), (std::vector<uint8_t>{w[0x0EEE], w[0x0EEF]}));
        EXPECT_TRUE(writes(r.after, 0x210F).empty());
        EXPECT_EQ(Facts{r.after}.readsOf(0x4212), 1);
      }
    }
    {  // $0ED1 and $0E7F set: the NMI writes BG2HOFS from pair A only, the IRQ from pair B
      g_force = {{0x0ED1, 1}, {0x0E7F, 1}, {0x0EDE, 1}};
      Before n = runWith(mc, named("game 1 NMI handler"), side, 17, 1);
      const auto &w = n.after.wram;
      EXPECT_EQ(writes(n.after, 0x210F), (std::vector<uint8_t>{w[0x0EEE], w[0x0EEF]}));
      EXPECT_TRUE(writes(n.after, 0x210D).empty());
      EXPECT_TRUE(writes(n.after, 0x210E).empty());
      EXPECT_TRUE(writes(n.after, 0x2110).empty());
      EXPECT_EQ(writes(n.after, 0x4209), (std::vector<uint8_t>{w[0x0EF2]}));
      EXPECT_EQ(writes(n.after, 0x4200), (std::vector<uint8_t>{0xA1}));
      Before i = runWith(mc, named("game 1 IRQ handler"), side, 17, 2);
      EXPECT_EQ(writes(i.after, 0x210F), (std::vector<uint8_t>{i.after.wram[0x0EFD], i.after.wram[0x0EFE]}));
    }
  }
}

// The IRQ handlers carry the scheduler test: entered while a scheduler run is active they yield
// in their header, before TIMEUP is read, with their own address to resume at. The NMI handlers
// do not: the same run goes through them.
TEST_F(Games12, IrqHandlersYieldToTheScheduler) {
  struct H { const char *name; RecompFunc f; bool yields; };
  const H kHandlers[] = {
      {"game 1 IRQ handler", synthetic::bank_03_8006_M1X1, true},
      {"game 2 IRQ handler", synthetic::bank_0D_8006_M1X1, true},
      {"game 1 NMI handler", synthetic::bank_03_8003_M1X1, false},
      {"game 2 NMI handler", synthetic::bank_0D_8003_M1X1, false},
  };
  for (const H &h : kHandlers) {
    SCOPED_TRACE(h.name);
    const Case &c = named(h.name);
    mc.fresh();
    g_force = {{0x0154, 1}};  // the NMI handlers: registers only
    prepare(c, 3, 2);
    const CpuState before = g_cpu;
    cpu_set_bus_script_hook(scriptHook);
    selectCompiled();
    s_lle_sched_depth = 1;
    const int32_t result = h.f(&g_cpu);
    s_lle_sched_depth = 0;
    cpu_set_bus_script_hook(nullptr);
    EXPECT_EQ(g_recomp_stack_top, 0);
    if (h.yields) {
      EXPECT_EQ(result, kInterpYield);
      EXPECT_EQ(s_lle_unwind_active, 1);
      EXPECT_EQ(s_lle_unwind_pc24, c.target);
      EXPECT_TRUE(g_script.log.empty()) << "nothing of the handler ran";
      EXPECT_EQ(g_cpu.S, before.S);
      EXPECT_EQ(g_cpu.DB, before.DB);
      EXPECT_EQ(g_cpu.cycles, before.cycles);
    } else {
      EXPECT_EQ(result, 0);
      Outcome o;
      o.log = normalised(g_script.log);
      EXPECT_EQ(writes(o, 0x4200).size(), 1u) << "ran to NMITIMEN";
    }
    s_lle_unwind_active = 0;
  }
}

// Through the FastROM mirror ($83:8006, $8D:8006) with MEMSEL on, each cycle costs six master
// clocks, and the run (the H-blank polls included) is the interpreter's at the same address.
TEST_F(Games12, IrqHandlersThroughTheFastRomMirror) {
  struct H { const char *name; RecompFunc f; };
  const H kHandlers[] = {{"game 1 IRQ handler", synthetic::bank_03_8006_M1X1},
                         {"game 2 IRQ handler", synthetic::bank_0D_8006_M1X1}};
  for (const H &h : kHandlers) {
    SCOPED_TRACE(h.name);
    const Case &c = named(h.name);
    Outcome runs[2];
    for (int compiled = 0; compiled < 2; compiled++) {
      mc.fresh();
      cpu_write8(&g_cpu, 0x00, 0x420D, 0x01);
      ASSERT_EQ(g_memsel, 1);
      prepare(c, 29, 2);  // BG2 split after several polls
      g_cpu.PB = (uint8_t)(0x80 | (c.target >> 16));
      const uint64_t cycles0 = g_cpu.cycles, clock0 = g_cpu.master_clock;
      cpu_set_bus_script_hook(scriptHook);
      if (compiled) {
        selectCompiled();
        runs[1].result = h.f(&g_cpu);
        g_cpu.PB = 0x00;  // the caller's JSL puts its own bank back
      } else {
        runs[0].result = interp_tier_run_call_frame(&g_cpu, c.target | 0x800000, 0x809000, 3, nullptr);
      }
      cpu_set_bus_script_hook(nullptr);
      collect(&runs[compiled], cycles0, clock0);
      cpu_select_interpreted_program();
    }
    for (const std::string &d : differences(runs[1], runs[0])) ADD_FAILURE() << d;
    EXPECT_EQ(runs[1].result, 0);
    EXPECT_EQ(runs[1].clocks, 6 * runs[1].cycles);
    EXPECT_EQ(writes(runs[1], 0x210F).size(), 2u);
  }
}

// The deadline sweep: every yield point of the handlers, the H-blank wait included, compared with
// the interpreter standing at the same address with the same cycles.
TEST_F(Games12, DeadlineSweep) {
  const std::vector<uint8_t> pristine = g_rom;
  // The whole upload pass: a list with a fill entry, both column buffers, transfers A and B, the
  // palette, the split armed; the calls' blocks are walked inside the handler's run.
  const std::map<uint32_t, uint8_t> kFull = {{0x0154, 0}, {0x0773, 0}, {0x0EF9, 1}, {0x0ED4, 1}, {0x1200, 1},
                                             {0x0B76, 0}, {0x028C, 0}, {0x028D, 1}, {0x028E, 1}, {0x0E7F, 0},
                                             {0x0EDE, 1}, {0x0753, 1}};
  struct S {
    const char *name;
    int run, maxPoints;
    std::map<uint32_t, uint8_t> cells;  // over the full pass
  };
  const S kSweeps[] = {
      // the list interpreter's entries, with a fill; list 6 (two lists), game 2's remapped 12
      {"game 1 NMI handler", 2, 45, {{0x0773, 0}}},
      {"game 1 NMI handler", 4, 9, {{0x0773, 6}}},
      {"game 2 NMI handler", 2, 18, {{0x0773, 12}}},
      // each walked to its end: empty list, no column buffers, transfer B in two parts, the
      // palette, the resets, the registers, the IRQ armed (game 1); buffer 1, transfers A and B,
      // a palette request of $80 (game 2)
      {"game 1 NMI handler", 5, 110, {{0x0773, 1}, {0x0EF9, 0}, {0x0ED4, 0}, {0x0B76, 2}}},
      {"game 2 NMI handler", 3, 130, {{0x0773, 1}, {0x0ED4, 0}, {0x1200, 0x80}}},
      // the H-blank waits, several polls each
      {"game 1 IRQ handler", 2, 12, {}},
      {"game 1 IRQ handler", 7, 12, {}},
      {"game 2 IRQ handler", 7, 12, {}},
  };
  for (const S &s : kSweeps) {
    g_force = kFull;
    for (const auto &[a, v] : s.cells) g_force[a] = v;
    EXPECT_GT(sweep(mc, named(s.name), s.run, true, s.maxPoints), 0) << s.name;
  }
  g_rom = pristine;
}

}  // namespace
}  // namespace synth
