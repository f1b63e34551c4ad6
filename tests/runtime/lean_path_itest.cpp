// The bridge's lean step loop against its full one: the same programs, run once each way from
// power-on, must leave after every frame the same work RAM, VRAM, CGRAM, OAM, CPU registers and
// master clock, and must have produced the same S-DSP output and the same records in the bridge's
// step, edge and resume rings (which the crash reports and the diagnostics read). The programs
// are the public test ROMs (CPU, memory map, SPC700 through the APU ports, Super FX) and
// synthetic programs that exercise what the lean loop handles differently: live-port polls and
// quiescent waits (short and long ones), interrupts and HDMA in the middle of the loop, and a
// wait on an APU port handshake.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "ppu/ppu.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge.h"
#include "support/headless.h"
#include "support/rom_builder.h"
#include "support/testrom_manifest.h"

namespace {

const std::string kDir = KESTRIX_TESTROMS_DIR;

uint64_t hash_bytes(const void *data, size_t size, uint64_t h = 0xCBF29CE484222325ull) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  for (size_t i = 0; i < size; i++) {
    h ^= p[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

struct FrameState {
  uint64_t wram, vram, cgram, oam, audio;
  uint16_t A, X, Y, S, D;
  uint8_t DB, PB, P, e;
  uint64_t masterClock;
  size_t audioSamples;
  // The rings: how many records the frame added, and the newest ones.
  uint64_t steps, edges, resumes;
  uint64_t stepRing, edgeRing, resumeRing;

  bool operator==(const FrameState &) const = default;
};

std::string describe(const FrameState &a, const FrameState &b) {
  std::ostringstream o;
  if (a.wram != b.wram) o << " work RAM";
  if (a.vram != b.vram) o << " VRAM";
  if (a.cgram != b.cgram) o << " CGRAM";
  if (a.oam != b.oam) o << " OAM";
  if (a.audio != b.audio || a.audioSamples != b.audioSamples) o << " S-DSP output";
  if (a.A != b.A || a.X != b.X || a.Y != b.Y || a.S != b.S || a.D != b.D || a.DB != b.DB || a.PB != b.PB ||
      a.P != b.P || a.e != b.e)
    o << " CPU registers";
  if (a.masterClock != b.masterClock)
    o << " master clock (" << a.masterClock << " vs " << b.masterClock << ")";
  if (a.steps != b.steps || a.stepRing != b.stepRing)
    o << " step ring (" << a.steps << " vs " << b.steps << " steps)";
  if (a.edges != b.edges || a.edgeRing != b.edgeRing)
    o << " edge ring (" << a.edges << " vs " << b.edges << " records)";
  if (a.resumes != b.resumes || a.resumeRing != b.resumeRing)
    o << " resume ring (" << a.resumes << " vs " << b.resumes << " records)";
  return o.str();
}

struct RingMarks {
  uint64_t steps, edges, resumes;
};

RingMarks ring_marks() { return {interp_bridge_step_total(), interp_bridge_edge_total(), interp_bridge_resume_total()}; }

// The newest step records as the ring's dump prints them (the ring has no other reader).
uint64_t hash_recent_steps(uint64_t added) {
  if (!added)
    return 0;
  int count = added < 256 ? (int)added : 256;
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  if (!f)
    return 0;
  interp_bridge_dump_recent_steps(count, f);
  fclose(f);
  // The heading names the ring's total.
  const char *body = static_cast<const char *>(memchr(text, '\n', size));
  body = body ? body + 1 : text + size;
  uint64_t h = hash_bytes(body, (size_t)(text + size - body));
  free(text);
  return h;
}

FrameState capture(size_t audioFrom, const RingMarks &before) {
  FrameState s{};
  s.wram = hash_bytes(g_ram, 0x20000);
  s.vram = hash_bytes(g_ppu->vram, sizeof(g_ppu->vram));
  s.cgram = hash_bytes(g_ppu->cgram, sizeof(g_ppu->cgram));
  s.oam = hash_bytes(g_ppu->highOam, sizeof(g_ppu->highOam), hash_bytes(g_ppu->oam, sizeof(g_ppu->oam)));
  const std::vector<int16_t> &audio = headless_audio();
  s.audioSamples = audio.size();
  s.audio = hash_bytes(audio.data() + audioFrom, (audio.size() - audioFrom) * sizeof(int16_t));
  s.A = g_cpu.A;
  s.X = g_cpu.X;
  s.Y = g_cpu.Y;
  s.S = g_cpu.S;
  s.D = g_cpu.D;
  s.DB = g_cpu.DB;
  s.PB = g_cpu.PB;
  s.P = cpu_mirrors_to_p(&g_cpu);
  s.e = g_cpu.e;
  s.masterClock = g_cpu.master_clock;
  RingMarks now = ring_marks();
  s.steps = now.steps - before.steps;
  s.edges = now.edges - before.edges;
  s.resumes = now.resumes - before.resumes;
  s.stepRing = hash_recent_steps(s.steps);
  // The edge record just before the frame's first one may have been counted up in the frame.
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint64_t i = before.edges ? before.edges - 1 : 0; i < now.edges; i++) {
    InterpEdgeRecord e{};
    if (interp_bridge_edge_get(i, &e))
      h = hash_bytes(&e, sizeof e, h);
  }
  s.edgeRing = h;
  h = 0xCBF29CE484222325ull;
  for (uint64_t i = before.resumes; i < now.resumes; i++) {
    InterpResumeRecord r{};
    if (interp_bridge_resume_get(i, &r))
      h = hash_bytes(&r, sizeof r, h);
  }
  s.resumeRing = h;
  return s;
}

std::vector<FrameState> run_frames(const std::vector<uint8_t> &image, int frames, bool lean) {
  std::string error;
  std::vector<FrameState> states;
  if (!headless_load_image(image.data(), image.size(), &error)) {
    ADD_FAILURE() << error;
    return states;
  }
  // After the load: loading resets the bridge, and with it this switch.
  interp_bridge_set_lean_path_allowed(lean ? 1 : 0);
  HeadlessOptions one;
  one.frames = 1;
  one.drawEveryFrame = false;
  for (int f = 0; f < frames; f++) {
    size_t before = headless_audio().size();
    RingMarks marks = ring_marks();
    headless_run(one);
    states.push_back(capture(before, marks));
  }
  interp_bridge_set_lean_path_allowed(1);
  return states;
}

void expect_same_runs(const std::vector<uint8_t> &image, int frames) {
  std::vector<FrameState> lean = run_frames(image, frames, true);
  std::vector<FrameState> full = run_frames(image, frames, false);
  ASSERT_EQ(lean.size(), full.size());
  for (size_t f = 0; f < lean.size(); f++) {
    if (!(lean[f] == full[f])) {
      ADD_FAILURE() << "first difference after frame " << f << ":" << describe(lean[f], full[f]);
      return;
    }
  }
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> manifest_roms(const std::string &dir) {
  std::vector<std::string> roms;
  std::ifstream in(dir + "/manifest.tsv");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::string rom = line.substr(0, line.find('\t'));
    if (!rom.empty())
      roms.push_back(dir + "/" + rom);
  }
  return roms;
}

TEST(LeanPath, PublicTestRomsMatchTheFullPathFrameByFrame) {
  SKIP_WITHOUT_TESTROMS();
  std::vector<std::string> roms = manifest_roms(kDir);
  std::vector<std::string> gsu = manifest_roms(kDir + "/gsu");
  roms.insert(roms.end(), gsu.begin(), gsu.end());
  ASSERT_GT(roms.size(), 30u);
  for (const std::string &path : roms) {
    SCOPED_TRACE(path);
    std::vector<uint8_t> image = read_file(path);
    ASSERT_FALSE(image.empty());
    // The SPC700 programs spend their first few hundred frames polling the APU ports; the Super FX
    // ones finish their work in their first frames.
    int frames = path.find("SPC700") != std::string::npos ? 400 : path.find("/gsu/") != std::string::npos ? 60 : 240;
    expect_same_runs(image, frames);
  }
}

// ---- synthetic programs ----

// A LoROM image with the code at $8000, NMI handler at $9000, IRQ handler at $9100, and at $8F00
// an HDMA table for $2100 (16 lines at brightness 15, 16 at 8, end).
std::vector<uint8_t> synthetic(std::initializer_list<uint8_t> main, std::initializer_list<uint8_t> nmi,
                               std::initializer_list<uint8_t> irq) {
  RomSpec spec;
  spec.size = 0x40000;
  std::vector<uint8_t> rom = rom_builder_make(spec);
  size_t at = 0;
  for (uint8_t b : main) rom[at++] = b;
  at = 0x1000;
  for (uint8_t b : nmi) rom[at++] = b;
  at = 0x1100;
  for (uint8_t b : irq) rom[at++] = b;
  const uint8_t table[] = {0x10, 0x0F, 0x10, 0x08, 0x00};
  for (size_t i = 0; i < sizeof(table); i++) rom[0x0F00 + i] = table[i];
  // Native vectors: NMI $FFEA, IRQ $FFEE; emulation reset $FFFC.
  size_t header = rom_builder_header_offset(RomLayout::LoRom);
  auto vec = [&](uint16_t address, uint16_t target) {
    rom[header + (address - 0xFFC0)] = (uint8_t)target;
    rom[header + (address - 0xFFC0) + 1] = (uint8_t)(target >> 8);
  };
  vec(0xFFEA, 0x9000);
  vec(0xFFEE, 0x9100);
  vec(0xFFFC, 0x8000);
  rom_builder_fix_checksum(rom.data(), rom.size(), header);
  return rom;
}

TEST(LeanPath, SyntheticProgramsMatchTheFullPathFrameByFrame) {
  struct Case {
    const char *name;
    std::vector<uint8_t> image;
    std::vector<uint16_t> counters;  // work-RAM bytes the program must have moved from 0
  } cases[] = {
      {"quiescent wait on work RAM that the NMI handler changes, with a V-IRQ and HDMA running",
       synthetic(
           {
               0x18, 0xFB,              // CLC; XCE
               0xC2, 0x10,              // REP #$10
               0xE2, 0x20,              // SEP #$20
               0xA2, 0xFF, 0x1F, 0x9A,  // LDX #$1FFF; TXS
               // HDMA channel 0: mode 0 to $2100 from the table at $00:8F00
               0xA9, 0x00, 0x8D, 0x00, 0x43,  // LDA #0; STA $4300
               0xA9, 0x00, 0x8D, 0x01, 0x43,  // LDA #$00; STA $4301 (B: $2100)
               0xA9, 0x00, 0x8D, 0x02, 0x43,  // LDA #$00; STA $4302
               0xA9, 0x8F, 0x8D, 0x03, 0x43,  // LDA #$8F; STA $4303
               0xA9, 0x00, 0x8D, 0x04, 0x43,  // LDA #$00; STA $4304
               0xA9, 0x01, 0x8D, 0x0C, 0x42,  // LDA #1; STA $420C
               // V-IRQ at line 100, NMI on
               0xA9, 0x64, 0x8D, 0x09, 0x42,  // LDA #100; STA $4209
               0x9C, 0x0A, 0x42,              // STZ $420A
               0xA9, 0xA1, 0x8D, 0x00, 0x42,  // LDA #$A1; STA $4200 (NMI, V-IRQ, auto-joypad)
               0x58,                          // CLI
               // loop: wait on $7E:0020 through the bank-$7E window, then count and clear it
               0xAF, 0x20, 0x00, 0x7E,  // LDA $7E0020
               0xF0, 0xFA,              // BEQ loop
               0xEE, 0x22, 0x00,        // INC $0022
               0x9C, 0x20, 0x00,        // STZ $0020
               0x80, 0xF2,              // BRA loop
           },
           {
               0x48,                    // PHA
               0xAD, 0x10, 0x42,        // LDA $4210
               0xEE, 0x20, 0x00,        // INC $0020
               0xAD, 0x37, 0x21,        // LDA $2137 (latch the counters)
               0xAD, 0x3D, 0x21,        // LDA $213D
               0x8D, 0x24, 0x00,        // STA $0024
               0x68, 0x40,              // PLA; RTI
           },
           {
               0x48,                    // PHA
               0xAD, 0x11, 0x42,        // LDA $4211 (acknowledge)
               0xEE, 0x21, 0x00,        // INC $0021
               0x68, 0x40,              // PLA; RTI
           }),
       {0x0021, 0x0022}},
      {"poll of the APU's ready signature, then the IPL handshake, with a wait on $4212 between",
       synthetic(
           {
               0x18, 0xFB, 0xC2, 0x10, 0xE2, 0x20,  // native, 16-bit index, 8-bit A
               0xA9, 0x80, 0x8D, 0x00, 0x42,        // LDA #$80; STA $4200 (NMI on)
               // wait until the IPL ROM shows $AA $BB
               0xAD, 0x40, 0x21,  // LDA $2140
               0xC9, 0xAA,        // CMP #$AA
               0xD0, 0xF9,        // BNE
               0xAD, 0x41, 0x21,  // LDA $2141
               0xC9, 0xBB,        // CMP #$BB
               0xD0, 0xF2,        // BNE
               // one transfer block of 16 bytes to $0200, echoed byte by byte
               0xA9, 0x00, 0x8D, 0x42, 0x21,  // LDA #$00; STA $2142
               0xA9, 0x02, 0x8D, 0x43, 0x21,  // LDA #$02; STA $2143
               0xA9, 0x01, 0x8D, 0x41, 0x21,  // LDA #$01; STA $2141
               0xA9, 0xCC, 0x8D, 0x40, 0x21,  // LDA #$CC; STA $2140
               0xCD, 0x40, 0x21, 0xD0, 0xFB,  // wait for the echo
               0xA2, 0x00, 0x00,              // LDX #0
               0x8A,                          // next: TXA
               0x8D, 0x41, 0x21,              // STA $2141 (data)
               0x8D, 0x40, 0x21,              // STA $2140 (index)
               0xCD, 0x40, 0x21, 0xD0, 0xFB,  // wait for the echo
               0xE8, 0xE0, 0x10, 0x00,        // INX; CPX #16
               0xD0, 0xEE,                    // BNE next
               // wait for V-blank on $4212 and count frames in work RAM, forever
               0xAD, 0x12, 0x42,  // LDA $4212
               0x10, 0xFB,        // BPL
               0xEE, 0x30, 0x00,  // INC $0030
               0xAD, 0x12, 0x42,  // LDA $4212
               0x30, 0xFB,        // BMI
               0x80, 0xF1,        // BRA
           },
           {0x40},  // RTI
           {0x40}),
       {0x0030}},
      {"work-RAM, ROM and I/O accesses at the edges the bridge's inline bus decodes (bank ends, the "
       "low mirror's end, FastROM with MEMSEL switching, open bus, word and read-modify-write forms)",
       synthetic(
           {
               0x18, 0xFB, 0xC2, 0x10, 0xE2, 0x20,  // native, 16-bit index, 8-bit A
               0xA2, 0xFF, 0x1F, 0x9A,              // LDX #$1FFF; TXS
               0xA9, 0x01, 0x8D, 0x0D, 0x42,        // LDA #1; STA $420D (FastROM on)
               0x5C, 0x20, 0x80, 0x80,              // JML $808020: run in the FastROM mirror
               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
               // $8020: loop
               0xC2, 0x20,              // REP #$20
               0xAF, 0xFF, 0xFF, 0x7E,  // LDA $7EFFFF (the high byte from $7F:0000)
               0x8F, 0x00, 0x02, 0x7E,  // STA $7E0200
               0x8F, 0xFF, 0xFF, 0x7F,  // STA $7FFFFF (the high byte to $80:0000, the low mirror)
               0xAF, 0xFF, 0xFF, 0x7F,  // LDA $7FFFFF
               0x8F, 0x02, 0x02, 0x7E,  // STA $7E0202
               0xAD, 0xFF, 0x1F,        // LDA $1FFF (the mirror's last byte, then $2000)
               0x8F, 0x04, 0x02, 0x7E,  // STA $7E0204
               0xA2, 0x00, 0x00,        // LDX #0
               0xBF, 0x00, 0x80, 0x80,  // LDA $808000,X (FastROM data)
               0x8F, 0x06, 0x02, 0x7E,  // STA $7E0206
               0xAF, 0x00, 0x80, 0xC0,  // LDA $C08000
               0x8F, 0x08, 0x02, 0x7E,  // STA $7E0208
               0xE2, 0x20,              // SEP #$20
               0xAD, 0x00, 0x60,        // LDA $6000 (nothing answers: the bus keeps its byte)
               0x8F, 0x0A, 0x02, 0x7E,  // STA $7E020A
               0xAD, 0x40, 0x21,        // LDA $2140 (APU port)
               0x8F, 0x0B, 0x02, 0x7E,  // STA $7E020B
               0x8F, 0x40, 0x21, 0x7E,  // STA $7E2140 (work RAM, not the port)
               0xC2, 0x20,              // REP #$20
               0xA9, 0xFE, 0x1F, 0x5B,  // LDA #$1FFE; TCD
               0x26, 0x01,              // ROL $01 (word at $1FFF/$2000, high byte stored first)
               0xE6, 0x00,              // INC $00 (word at $1FFE/$1FFF)
               0xA9, 0x00, 0x00, 0x5B,  // LDA #0; TCD
               0xA9, 0x0F, 0x00,        // LDA #15
               0xA2, 0x00, 0x02,        // LDX #$0200
               0xA0, 0x00, 0x03,        // LDY #$0300
               0x54, 0x7F, 0x7E,        // MVN: 16 bytes $7E:0200 -> $7F:0300
               0x4B, 0xAB,              // PHK; PLB (DB = $80)
               0xEE, 0x10, 0x02,        // INC $0210 (word, the low mirror of bank $80)
               0x20, 0x00, 0x81,        // JSR $8100
               0x8D, 0x12, 0x02,        // STA $0212
               0xE2, 0x20,              // SEP #$20
               0xAD, 0x14, 0x02,        // LDA $0214
               0x49, 0x01,              // EOR #1
               0x8D, 0x14, 0x02,        // STA $0214
               0x8D, 0x0D, 0x42,        // STA $420D (MEMSEL alternates every pass)
               0xEE, 0x16, 0x02,        // INC $0216
               0x4C, 0x20, 0x80,        // JMP $8020
               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
               0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
               0, 0, 0, 0,
               // $8100: a word through the stack
               0x48,        // PHA
               0xA3, 0x01,  // LDA $01,S
               0x68,        // PLA
               0x60,        // RTS
           },
           {0x40}, {0x40}),
       {0x0206, 0x0212}},
      {"a delay loop on X, then a quiet wait of ten instructions a pass on work RAM that the NMI handler sets",
       synthetic(
           {
               0x18, 0xFB, 0xC2, 0x10, 0xE2, 0x20,  // native, 16-bit index, 8-bit A
               0xA2, 0xFF, 0x1F, 0x9A,              // LDX #$1FFF; TXS
               0xA9, 0x80, 0x8D, 0x00, 0x42,        // LDA #$80; STA $4200 (NMI on)
               // loop: 64 passes of DEX/BNE, every one a new state without a read or a write
               0xA2, 0x40, 0x00,  // LDX #$0040
               0xCA, 0xD0, 0xFD,  // delay: DEX; BNE delay
               // wait: ten instructions a pass, the same state at every pass until the NMI
               // (through the bank-$7E window, a read that leaves the live-read epoch alone)
               0xAF, 0x20, 0x00, 0x7E,                          // LDA $7E0020
               0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA,  // NOP x8
               0xF0, 0xF2,                                      // BEQ wait
               0x64, 0x20,                                      // STZ $20
               0xE6, 0x22,                                      // INC $22
               0x80, 0xE6,                                      // BRA loop
           },
           {
               0x48,              // PHA
               0xAD, 0x10, 0x42,  // LDA $4210
               0xE6, 0x20,        // INC $20
               0x68, 0x40,        // PLA; RTI
           },
           {0x40}),
       {0x0022}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    expect_same_runs(c.image, 120);
    // The program got where the comparison is meant to look: its counters moved.
    for (uint16_t at : c.counters)
      EXPECT_NE(g_ram[at], 0) << "counter $" << std::hex << at;
  }
}

}  // namespace
