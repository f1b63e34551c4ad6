// The rules every save state keeps, on each cartridge board: a save reads the machine and changes
// nothing; checking a state (a valid one, one cut short, one with a value no machine holds) through
// the real load path leaves the machine as it was, saved fields and unsaved ones; and a machine
// loaded from a state, fresh or after running elsewhere, saves the same bytes and goes on exactly
// as the machine that saved it, picture and sound.
//
// The machine runs the frame program's timing mix (work RAM, the CPU and APU port writes every
// frame) on the board, with an SPC700 program that sounds: two voices keyed on (one re-keyed from a
// timer), one never keyed on but with PITCH, GAIN and volume set, and echo with FIR taps and
// feedback. Boards with a coprocessor have it running where a test can start it without firmware.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coproc/cx4.h"
#include "coproc/dsp1.h"
#include "coproc/sa1.h"
#include "coproc/sdd1.h"
#include "coproc/superfx.h"
#include "machine/apu.h"
#include "machine/beam_frame_driver.h"
#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/cpu.h"
#include "machine/dma.h"
#include "machine/dsp.h"
#include "machine/joypad.h"
#include "machine/rtl_game_info.h"
#include "machine/snapshot.h"
#include "machine/snes.h"
#include "machine/spc.h"
#include "machine/state_stream.h"
#include "ppu/ppu.h"
#include "runtime/cpu_state.h"
#include "runtime/interp816.h"
#include "support/fnv64.h"
#include "support/frame_title.h"
#include "support/headless.h"
#include "support/rom_builder.h"

namespace {

// ---- the sound program ----

// SPC700 code at $0300 with its sample at $0400 and the directory at $0200.
std::vector<uint8_t> soundProgram() {
  std::vector<uint8_t> p;
  auto dsp = [&](uint8_t reg, uint8_t value) {
    const uint8_t store[] = {0x8F, reg, 0xF2, 0x8F, value, 0xF3};  // MOV $F2,#reg; MOV $F3,#value
    p.insert(p.end(), store, store + sizeof store);
  };
  const uint8_t setup[][2] = {
      {0x5D, 0x02},                                        // DIR $0200
      {0x6D, 0x60}, {0x7D, 0x01}, {0x0D, 0x40},            // echo at $6000, 2 KiB, feedback
      {0x2C, 0x30}, {0x3C, 0x30},                          // echo volume
      {0x0F, 0x40}, {0x1F, 0x20}, {0x7F, 0x10},            // FIR taps 0, 1, 7
      {0x0C, 0x7F}, {0x1C, 0x7F}, {0x4D, 0x03},            // main volume; echo from voices 0, 1
      {0x00, 0x40}, {0x01, 0x40}, {0x02, 0x00}, {0x03, 0x10}, {0x04, 0x00},  // voice 0: ADSR
      {0x05, 0x8F}, {0x06, 0xE0},
      {0x10, 0x30}, {0x11, 0x30}, {0x12, 0x00}, {0x13, 0x0C}, {0x14, 0x00},  // voice 1: never keyed
      {0x15, 0x00}, {0x17, 0x7F},
      {0x20, 0x20}, {0x21, 0x50}, {0x22, 0x00}, {0x23, 0x08}, {0x24, 0x00},  // voice 2: GAIN ramp
      {0x25, 0x00}, {0x27, 0xC8},
      {0x6C, 0x00},                                        // FLG: sound, echo writes on
      {0x4C, 0x05},                                        // KON voices 0 and 2
  };
  for (const auto &s : setup)
    dsp(s[0], s[1]);
  const uint8_t timer[] = {0x8F, 0x32, 0xFA, 0x8F, 0x01, 0xF1};  // timer 0 target 50, on
  p.insert(p.end(), timer, timer + sizeof timer);
  const size_t loop = p.size();
  const uint8_t body[] = {
      0xE4, 0xF4,        // MOV A,$F4
      0x8F, 0x00, 0xF2,  // MOV $F2,#$00
      0xC4, 0xF3,        // MOV $F3,A: voice 0's left volume follows port 0
      0xE4, 0xFD,        // MOV A,$FD: timer 0's counter
      0xF0, 0x00,        // BEQ loop
      0x8F, 0x4C, 0xF2,  // MOV $F2,#$4C
      0x8F, 0x04, 0xF3,  // MOV $F3,#$04: KON voice 2
      0x2F, 0x00,        // BRA loop
  };
  p.insert(p.end(), body, body + sizeof body);
  p[loop + 10] = (uint8_t)(loop - (loop + 11));
  p[p.size() - 1] = (uint8_t)(loop - p.size());
  return p;
}

void startSound() {
  Apu *apu = g_snes->apu;
  std::vector<uint8_t> code = soundProgram();
  memcpy(&apu->ram[0x0300], code.data(), code.size());
  const uint8_t directory[] = {0x00, 0x04, 0x09, 0x04};  // start $0400, loop $0409
  memcpy(&apu->ram[0x0200], directory, sizeof directory);
  const uint8_t brr[] = {
      0x84, 0x17, 0x3F, 0x7A, 0x51, 0xC3, 0x9E, 0x20, 0xF5,  // shift 8, filter 1
      0x98, 0x71, 0x2B, 0xE4, 0x0C, 0x5D, 0xA6, 0x33, 0x8F,  // shift 9, filter 2
      0x7F, 0x44, 0xB1, 0x0E, 0x9C, 0x62, 0xD7, 0x18, 0xEA,  // shift 7, filter 3, end + loop
  };
  memcpy(&apu->ram[0x0400], brr, sizeof brr);
  apu->iplRomEnabled = 0;
  apu->spc->pc = 0x0300;
}

// ---- the boards ----

uint32_t count(void (*part)(StateStream *)) {
  MemoryStateStream ms;
  state_stream_memory_init(&ms, nullptr, 0, true);
  part(&ms.base);
  return (uint32_t)ms.position;
}

// Where the cartridge's section of a snapshot blob starts.
size_t cartSection() {
  size_t at = 8 + count([](StateStream *ss) { cpu_saveload(g_snes->cpu, ss); }) + kApuSaveBlockSize +
              kDspSaveBlockSize + kSpcSaveBlockSize;
  at += count([](StateStream *ss) { dma_saveload(g_snes->dma, ss); });
  at += count([](StateStream *ss) { ppu_saveload(g_snes->ppu, ss); });
  return at + g_snes->cart->sramSize;
}

struct Board {
  const char *name;
  uint8_t type;  // the board the machine must take the image for
  uint8_t mapByte, chips, ramCode, subType, maker;
  void (*start)();  // sets the chip going once the machine is built
  bool (*runs)();   // whether the chip has run some of its program since; null: no program
  // A value the chip cannot hold, written into a blob (its chip block starts at `at`); null on a
  // board without a chip.
  void (*damage)(std::vector<uint8_t> &blob, size_t at);
};

void startNothing() {}

// The SA-1 runs the program's own reset code from ROM, which sends it round a loop in its I-RAM.
void startSa1() {
  snes_write(g_snes, 0x2203, 0x00);
  snes_write(g_snes, 0x2204, 0x80);
  snes_write(g_snes, 0x2200, 0x00);
}

// The GSU runs a counting loop from its cache: INC R1; BRA to it, NOP in the delay slot.
void startSuperFx() {
  const uint8_t code[16] = {0xD1, 0x05, 0xFD, 0x01, 0x01, 0x01, 0x01, 0x01,
                            0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
  snes_write(g_snes, 0x3037, 0x80);  // its interrupt masked
  snes_write(g_snes, 0x3034, 0x00);  // (a bank write empties the cache)
  for (int i = 0; i < 16; i++)
    snes_write(g_snes, (uint32_t)(0x3100 + i), code[i]);
  snes_write(g_snes, 0x301E, 0x00);
  snes_write(g_snes, 0x301F, 0x00);  // R15 = 0: go
}

const Board kBoards[] = {
    {"plain", kCartLoRom, 0x20, 0x00, 0x00, 0x00, 0x01, startNothing, nullptr, nullptr},
    {"sa1", kCartSa1, 0x23, 0x35, 0x03, 0x00, 0x01, startSa1,
     [] { return g_snes->cart->sa1->instructions > 1000; },
     [](std::vector<uint8_t> &b, size_t at) {
       // The type-2 conversion row: 0-15.
       MemoryStateStream ms;
       state_stream_memory_init(&ms, nullptr, 0, true);
       interp816_saveload(g_snes->cart->sa1->cpu, &ms.base);
       b[at + 4 + ms.position + sizeof(Sa1Regs) + 2048 + 8 + 8 + 4 + 2] = 16;
     }},
    {"superfx", kCartSuperFx, 0x20, 0x15, 0x00, 0x00, 0x01, startSuperFx,
     [] { return g_snes->cart->superfx->c.reg.r[1].value > 1000; },
     [](std::vector<uint8_t> &b, size_t at) { b[at + offsetof(SuperFxRegs, sreg)] = 16; }},
    {"cx4", kCartCx4, 0x20, 0xF3, 0x00, 0x10, 0x01, startNothing, nullptr,
     [](std::vector<uint8_t> &b, size_t at) {
       // Owed cycles beyond a frame, after the cache, data RAM, registers, I/O, stack and latch.
       const size_t owed = at + 1024 + sizeof(Cx4::ram) + 112 + 84 + 32 + 1;
       for (int i = 0; i < 7; i++)
         b[owed + i] = 0xFF;
       b[owed + 7] = 0x3F;
     }},
    {"dsp1", kCartDsp1, 0x20, 0x03, 0x00, 0x00, 0x01, startNothing, nullptr,
     [](std::vector<uint8_t> &b, size_t at) {
       // The high-level block's busy countdown past the slowest command.
       const size_t busy = at + 512 + 76 + 6 + 6 + 8 + 4 + offsetof(Dsp1HleBlock, busy);
       for (int i = 0; i < 4; i++)
         b[busy + i] = 0xFF;
     }},
    {"sdd1", kCartSdd1, 0x32, 0x43, 0x00, 0x00, 0x33, startNothing, nullptr, nullptr},
};

std::vector<uint8_t> boardImage(const Board &board) {
  std::vector<uint8_t> rom;
  FILE *f = fopen(FRAME_PROGRAMS_ROM, "rb");
  if (!f)
    return rom;
  rom.resize(0x8000);
  rom.resize(fread(rom.data(), 1, rom.size(), f));
  fclose(f);
  if (rom.size() != 0x8000)
    return {};
  const size_t h = 0x7FC0;
  if (board.subType) {
    rom[h + 0x14] = 0;  // a header of the second form carries the sub-type before it
    rom[h - 1] = board.subType;
  }
  rom[h + 0x15] = board.mapByte;
  rom[h + 0x16] = board.chips;
  rom[h + 0x18] = board.ramCode;
  rom[h + 0x1A] = board.maker;
  rom_builder_fix_checksum(rom.data(), rom.size(), h);
  return rom;
}

// ---- what the tests look at ----


std::vector<uint8_t> save() {
  size_t n = RtlSaveSnapshotToMemory(nullptr, 0);
  std::vector<uint8_t> blob(n);
  if (n)
    blob.resize(RtlSaveSnapshotToMemory(blob.data(), blob.size()));
  return blob;
}

size_t dspBlock() {
  return 8 + count([](StateStream *ss) { cpu_saveload(g_snes->cpu, ss); }) + kApuSaveBlockSize;
}

// A blob without the S-DSP's output ring (its frames and counters): the ring is the host's, and a
// rollback load keeps the one the host is draining.
std::vector<uint8_t> withoutRing(std::vector<uint8_t> blob) {
  const size_t ring = dspBlock() + offsetof(Dsp, ring) - offsetof(Dsp, regs);
  if (blob.size() >= ring + sizeof(DspOutputRing))
    memset(blob.data() + ring, 0, sizeof(DspOutputRing));
  return blob;
}

// Every byte of the machine's records as they lie in memory, saved and unsaved fields alike, and
// the timeline the residue carries; each record under its name.
struct Image {
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> records;
  bool operator==(const Image &) const = default;
};

Image everything() {
  Image out;
  auto add = [&](const char *name, const void *p, size_t n) {
    const uint8_t *b = (const uint8_t *)p;
    out.names.push_back(name);
    out.records.emplace_back(b, b + n);
  };
  Snes *s = g_snes;
  add("machine", s, sizeof *s);
  add("register record", s->cpu, sizeof *s->cpu);
  add("DMA", s->dma, sizeof *s->dma);
  add("work RAM", s->wram, 0x20000);
  add("APU", s->apu, sizeof *s->apu);
  add("S-DSP", s->apu->dsp, sizeof *s->apu->dsp);
  add("SPC700", s->apu->spc, sizeof *s->apu->spc);
  add("PPU", s->ppu, sizeof *s->ppu);
  Cart *c = s->cart;
  if (c->sram)
    add("battery RAM", c->sram, c->sramSize);
  if (c->sa1) {
    add("SA-1", c->sa1, sizeof *c->sa1);
    add("SA-1 core", c->sa1->cpu, sizeof *c->sa1->cpu);
  }
  if (c->superfx)
    add("Super FX", c->superfx, sizeof *c->superfx);
  if (c->cx4)
    add("Cx4", c->cx4, sizeof *c->cx4);
  if (c->dsp1)
    add("DSP-1", c->dsp1, sizeof *c->dsp1);
  if (c->sdd1)
    add("S-DD1", c->sdd1, sizeof *c->sdd1);
  size_t jp;
  const void *pads = joypad_state_blob(&jp);
  add("pads", pads, jp);
  RtlRbResidue residue;
  rtl_rb_residue_capture(&residue);
  add("timeline", &residue, sizeof residue);
  return out;
}

// Where two images of one machine differ first: the record and the byte.
testing::AssertionResult sameMachine(const Image &now, const Image &before) {
  for (size_t i = 0; i < before.records.size(); i++) {
    const std::vector<uint8_t> &a = now.records[i], &b = before.records[i];
    for (size_t k = 0; k < b.size(); k++)
      if (a[k] != b[k])
        return testing::AssertionFailure() << before.names[i] << " byte " << k << " is " << (int)a[k] << ", was "
                                           << (int)b[k];
  }
  return testing::AssertionSuccess();
}

// One frame's picture and sound, and the machine's state after it.
struct Frame {
  uint64_t state, picture, sound;
  bool operator==(const Frame &) const = default;
};

Frame runFrame() {
  const size_t before = headless_audio().size();
  HeadlessOptions o;
  headless_run(o);
  Frame f;
  f.picture = fnv64(kFnv64Basis, headless_pixels(), kHeadlessWidth * kHeadlessHeight * 4);
  const std::vector<int16_t> &a = headless_audio();
  f.sound = fnv64(kFnv64Basis, a.data() + before, (a.size() - before) * 2);
  std::vector<uint8_t> blob = withoutRing(save());
  f.state = fnv64(kFnv64Basis, blob.data(), blob.size());
  return f;
}

struct StateRules : ::testing::TestWithParam<Board> {
  RtlGameInfo info;
  void TearDown() override { RtlRegisterGame(nullptr); }

  // Builds the machine on the board; `go` starts the sound program, the chip and the APU's lead.
  void boot(bool go, uint32_t apuLead = 0) {
    std::vector<uint8_t> image = boardImage(GetParam());
    ASSERT_EQ(image.size(), 0x8000u) << FRAME_PROGRAMS_ROM;
    std::string error;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool booted = frame_title_boot_image(image.data(), image.size(), "state rules", &info, &error);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(booted) << error;
    RtlRegisterGame(&info);
    ASSERT_EQ(g_snes->cart->type, GetParam().type);
    g_ram[0x10] = 12;
    if (!go)
      return;
    startSound();
    GetParam().start();
    // Runs the APU ahead of the frames by a few cycles, so that the frames end inside a sample.
    apu_runCycles(g_snes->apu, (int32_t)apuLead);
    // What that produced is the host's already, as every frame's sound is once it has run.
    dsp_trimSamples(g_snes->apu->dsp, 0);
  }
};

constexpr int kPoints[] = {0, 1, 6, 13};  // frames run before the save: 0 is right after reset
constexpr int kAfter = 8;                 // frames compared after each save
constexpr uint32_t kApuLead = 11;

TEST_P(StateRules, SaveCheckAndLoadKeepTheMachine) {
  const Board &board = GetParam();
  // The uninterrupted run: the state after each frame, with the frame's picture and sound.
  boot(true, kApuLead);
  std::vector<Frame> plain;
  std::vector<uint8_t> first = withoutRing(save());
  plain.push_back({fnv64(kFnv64Basis, first.data(), first.size()), 0, 0});
  for (int f = 1; f <= kPoints[3] + kAfter; f++)
    plain.push_back(runFrame());
  ASSERT_NE(plain[5].sound, plain[6].sound) << "the program must sound";
  ASSERT_NE(plain[5].state, plain[6].state);
  if (board.runs) {
    ASSERT_TRUE(board.runs()) << "the chip must run";
  }
  bool midSample = false;

  for (int point : kPoints) {
    SCOPED_TRACE(testing::Message() << board.name << ", saved after " << point << " frames");
    auto goesOnAsThePlainRun = [&](const char *how) {
      for (int f = point + 1; f <= point + kAfter; f++)
        ASSERT_EQ(runFrame(), plain[f]) << how << ": frame " << f;
    };

    // A save changes nothing.
    boot(true, kApuLead);
    for (int f = 0; f < point; f++)
      runFrame();
    midSample |= g_snes->apu->cycles % 32 != 0;
    const Image machine = everything();
    std::vector<uint8_t> blob = save();
    ASSERT_GT(blob.size(), 0x20000u);
    const std::vector<uint8_t> ringless = withoutRing(blob);
    ASSERT_EQ(fnv64(kFnv64Basis, ringless.data(), ringless.size()), plain[point].state);
    std::vector<uint8_t> rollback(RtlRollbackSnapshotBound());
    rollback.resize(RtlRollbackSaveToMemory(rollback.data(), rollback.size()));
    ASSERT_GT(rollback.size(), blob.size());
    ASSERT_TRUE(sameMachine(everything(), machine)) << "the save changed the machine";

    // States that are refused leave the machine exactly as it was.
    struct Bad {
      const char *name;
      std::vector<uint8_t> blob;
    };
    std::vector<Bad> bad;
    bad.push_back({"cut short in the machine state", {blob.begin(), blob.begin() + (long)blob.size() / 2}});
    bad.push_back({"cut short in the title data", {blob.begin(), blob.end() - 3}});
    bad.push_back({"an S-DSP voice level beyond 2047", blob});
    bad.back().blob[dspBlock() + 128 + offsetof(DspVoice, envelope) + 1] = 0xFF;
    if (board.damage) {
      bad.push_back({"a chip value the chip cannot hold", blob});
      board.damage(bad.back().blob, cartSection());
    }
    for (const Bad &b : bad) {
      SCOPED_TRACE(b.name);
      testing::internal::CaptureStderr();
      EXPECT_EQ(RtlLoadSnapshotFromMemory(b.blob.data(), b.blob.size()), 0);
      testing::internal::GetCapturedStderr();
      ASSERT_TRUE(sameMachine(everything(), machine)) << "a refused state changed the machine";
    }

    // The valid state, checked and loaded where it was saved, changes nothing the run depends on.
    ASSERT_EQ(RtlLoadSnapshotFromMemory(blob.data(), blob.size()), 1);
    ASSERT_TRUE(save() == blob) << "the loaded state saves other bytes";
    goesOnAsThePlainRun("after saving and loading in place");

    // Into a fresh machine.
    boot(false);
    ASSERT_EQ(RtlLoadSnapshotFromMemory(blob.data(), blob.size()), 1);
    ASSERT_TRUE(save() == blob) << "loaded into a fresh machine, the state saves other bytes";
    goesOnAsThePlainRun("loaded into a fresh machine");

    // Into a machine that ran elsewhere, further along with other work RAM, through the rollback
    // form.
    boot(true, 7);
    for (int f = 0; f < point + 3; f++) {
      g_ram[0x1800 + f] ^= 0x3C;
      runFrame();
    }
    ASSERT_EQ(RtlRollbackLoadFromMemory(rollback.data(), rollback.size()), 1);
    ASSERT_TRUE(withoutRing(save()) == ringless)
        << "rolled back onto a machine that ran elsewhere, the state saves other bytes";
    goesOnAsThePlainRun("rolled back onto a machine that ran elsewhere");
  }
  EXPECT_TRUE(midSample) << "some save must fall inside an S-DSP sample";
}

INSTANTIATE_TEST_SUITE_P(Boards, StateRules, ::testing::ValuesIn(kBoards),
                         [](const testing::TestParamInfo<Board> &info) { return std::string(info.param.name); });

}  // namespace
