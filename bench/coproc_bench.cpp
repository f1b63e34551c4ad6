// Whole frames of a synthetic SA-1 board on which both processors stay busy (the S-CPU counting
// in I-RAM and work RAM, the SA-1 counting in I-RAM and feeding its arithmetic unit), headless,
// ten frames per iteration. Items are frames.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// Benchmarks link the folder libraries but not the test support library.
#include "support/headless.cpp"
#include "support/rom_builder.cpp"

#include "coproc/sa1.h"
#include "machine/cart.h"
#include "machine/snes.h"

namespace {

std::vector<uint8_t> sa1BusyImage() {
  RomSpec spec;
  spec.size = 0x80000;
  spec.mapMode = 0x23;
  spec.cartType = 0x35;
  spec.ramSizeCode = 0x03;
  spec.resetVector = 0x8000;
  std::vector<uint8_t> rom = rom_builder_make(spec);
  const uint8_t sCpu[] = {
      0x78, 0x18, 0xFB, 0xE2, 0x30,  // SEI; CLC; XCE; SEP #$30
      0xA9, 0xFF, 0x8D, 0x29, 0x22,  // LDA #$FF; STA $2229
      0xA9, 0x40, 0x8D, 0x03, 0x22,  // SA-1 reset vector $8040
      0xA9, 0x80, 0x8D, 0x04, 0x22,  //
      0x9C, 0x00, 0x22,              // STZ $2200: release the SA-1
      0xE6, 0x21, 0xEA,              // loop: INC $21; NOP
      0xE6, 0x20,                    //       INC $20
      0x80, 0xF9,                    //       BRA loop
  };
  const uint8_t sa1[] = {
      0x78, 0x18, 0xFB, 0xE2, 0x30,  // SEI; CLC; XCE; SEP #$30
      0xA9, 0xFF, 0x8D, 0x2A, 0x22,  // LDA #$FF; STA $222A
      0xEE, 0x10, 0x30,              // loop: INC $3010
      0xAD, 0x00, 0x30,              //       LDA $3000
      0x8D, 0x51, 0x22,              //       STA $2251
      0x8D, 0x54, 0x22,              //       STA $2254: multiply
      0x80, 0xF2,                    //       BRA loop
  };
  std::copy(std::begin(sCpu), std::end(sCpu), rom.begin());
  std::copy(std::begin(sa1), std::end(sa1), rom.begin() + 0x40);
  rom_builder_fix_checksum(rom.data(), rom.size(), rom_builder_header_offset(RomLayout::LoRom));
  return rom;
}

void BM_Sa1_BothCpusBusyFrames(benchmark::State &state) {
  std::vector<uint8_t> image = sa1BusyImage();
  std::string error;
  if (!headless_load_image(image.data(), image.size(), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  HeadlessOptions ten;
  ten.frames = 10;
  ten.collectAudio = false;
  ten.drawEveryFrame = false;
  const Sa1 *sa1 = g_snes->cart->sa1;
  uint64_t insns = sa1_instructions_executed(sa1), clock = sa1_master_clock(sa1);
  for (auto _ : state)
    headless_run(ten);
  state.SetItemsProcessed(state.iterations() * 10);
  double frames = (double)state.iterations() * 10;
  state.counters["sa1_insns_per_frame"] = (double)(sa1_instructions_executed(sa1) - insns) / frames;
  state.counters["sa1_clocks_per_frame"] = (double)(sa1_master_clock(sa1) - clock) / frames;
}
BENCHMARK(BM_Sa1_BothCpusBusyFrames)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// The SA-1 alone on a cartridge record (no machine): one frame of SA-1 time per iteration, running
// the same loop as above from ROM. Items are SA-1 instructions.

namespace {

void BM_Sa1_SyncOneFrame(benchmark::State &state) {
  std::vector<uint8_t> image = sa1BusyImage();
  Cart *cart = cart_init(nullptr);
  uint64_t clock = 0;
  cart_set_master_clock_source(cart, &clock);
  cart_load(cart, kCartSa1, image.data(), (uint32_t)image.size(), 0x2000);
  cart_reset(cart);
  cart_write(cart, 0x00, 0x2203, 0x40);
  cart_write(cart, 0x00, 0x2204, 0x80);
  cart_write(cart, 0x00, 0x2200, 0x00);
  uint64_t before = sa1_instructions_executed(cart->sa1);
  for (auto _ : state) {
    clock += 357368;
    cart_sync_coprocessors(cart, clock);
  }
  state.SetItemsProcessed((int64_t)(sa1_instructions_executed(cart->sa1) - before));
  cart_free(cart);
}
BENCHMARK(BM_Sa1_SyncOneFrame)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

// The GSU alone, running a plotting loop from its cache at the fast clock: one frame of master
// clocks per iteration. Items are GSU instructions.
#include "coproc/superfx.h"

namespace {

void BM_SuperFx_PlotLoop(benchmark::State &state) {
  std::vector<uint8_t> rom(0x20000, 0x01);
  const uint8_t program[] = {
      0x02,                    // $8000 CACHE
      0xA0, 0x05, 0x4E,        // IBT R0,#5; COLOR
      0xFD, 0x08, 0x80,        // IWT R13,#$8008
      0x01,                    // NOP
      0x4C, 0x3C, 0x01,        // $8008: PLOT; LOOP; NOP (delay slot)
      0xD2, 0x05, 0xFA, 0x01,  // INC R2; BRA $8008; NOP
  };
  std::copy(std::begin(program), std::end(program), rom.begin());
  std::vector<uint8_t> ram(0x10000, 0);
  SuperFx *gsu = superfx_create(rom.data(), (uint32_t)rom.size(), ram.data(), (uint32_t)ram.size());
  uint64_t clock = 0;
  superfx_sync(gsu, clock);
  superfx_cpu_write_io(gsu, 0x3039, 0x01);  // fast clock
  superfx_cpu_write_io(gsu, 0x303A, 0x01);  // 4 bpp
  superfx_cpu_write_io(gsu, 0x301E, 0x00);
  superfx_cpu_write_io(gsu, 0x301F, 0x80);
  uint64_t before = gsu->c.steps;
  for (auto _ : state) {
    clock += 357368;
    superfx_sync(gsu, clock);
  }
  state.SetItemsProcessed((int64_t)(gsu->c.steps - before));
  superfx_destroy(gsu);
}
BENCHMARK(BM_SuperFx_PlotLoop)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

// The Cx4 alone, running an arithmetic loop from its program cache (ALU, multiply, data-ROM and
// data-RAM accesses, a jump): one frame of master clocks per iteration. Items are Cx4 instructions.
#include "coproc/cx4.h"

namespace {

void BM_Cx4_ArithmeticLoop(benchmark::State &state) {
  std::vector<uint8_t> rom(0x20000, 0);
  const uint16_t program[] = {
      0x6401,  // LD A,#1
      0x8403,  // loop: ADD A,#3
      0x9860,  //       MUL R0
      0x7000,  //       RDROM A
      0xE800,  //       WRRAM 0,A
      0x6D05,  //       RDRAM 1,DPR+5
      0xA861,  //       XOR A,R1
      0xC401,  //       SHR A,#1
      0x0801,  //       JMP loop
  };
  for (size_t i = 0; i < sizeof program / sizeof program[0]; i++) {
    rom[2 * i] = program[i] & 0xFF;
    rom[2 * i + 1] = program[i] >> 8;
  }
  Cx4 *cx4 = cx4_create(rom.data(), (uint32_t)rom.size(), nullptr, 0);
  cx4_synthesize_data_rom(cx4);
  uint64_t clock = 0;
  cx4_sync(cx4, clock);
  cx4_write(cx4, 0x7F49, 0x00);
  cx4_write(cx4, 0x7F4A, 0x80);
  cx4_write(cx4, 0x7F4B, 0x00);  // cache base $008000: ROM offset 0
  cx4_write(cx4, 0x7F4D, 0x00);
  cx4_write(cx4, 0x7F4E, 0x00);
  cx4_write(cx4, 0x7F4F, 0x00);  // start
  uint64_t before = cx4_instructions_executed(cx4);
  for (auto _ : state) {
    clock += 357368;
    cx4_sync(cx4, clock);
  }
  state.SetItemsProcessed((int64_t)(cx4_instructions_executed(cx4) - before));
  if (cx4->halt)
    state.SkipWithError("the Cx4 loop halted");
  cx4_destroy(cx4);
}
BENCHMARK(BM_Cx4_ArithmeticLoop)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
