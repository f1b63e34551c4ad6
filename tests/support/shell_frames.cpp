// tests/support/shell_frames.cpp: see shell_frames.h.
#include "support/shell_frames.h"

#include <cstdio>
#include <cstring>

#include "machine/common_rtl.h"
#include "ppu/ppu.h"
#include "runtime/program_module.h"
#include "support/headless.h"
#include "support/upper_hooks.h"

// Whole frames run as in the program, whose start-up fills the hook records before the machine
// runs.
[[maybe_unused]] static const bool kShellFrameHooksInstalled = (install_machine_hooks_for_tests(), install_runtime_hooks_for_tests(), true);

namespace {

// The fixture window is $00:F000 up to, but not including, $00:FF00, which is 0xF00 bytes. It ends
// before the header and vectors at $00:FFC0 and above.
constexpr uint32_t kFixtureAddress = 0x00F000;
constexpr uint32_t kFixtureEnd = 0x00FF00;
// The 65816 STP opcode. The window must be filled with it before the fixture is placed.
constexpr uint8_t kStp = 0xDB;

bool readFile(const char *path, std::vector<uint8_t> *out) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  uint8_t buffer[65536];
  size_t n;
  out->clear();
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out->insert(out->end(), buffer, buffer + n);
  fclose(f);
  return true;
}

// LoROM: $BB:AAAA (AAAA >= $8000) lies at BB x $8000 + AAAA - $8000.
uint32_t romOffset(uint32_t a) { return (a >> 16) * 0x8000 + (a & 0x7FFF); }

}  // namespace

bool shell_frames_image(const char *cartridgePath, const char *fixturePath, std::vector<uint8_t> *image,
                        std::string *error) {
  std::vector<uint8_t> fixture;
  if (!readFile(cartridgePath, image) || image->size() != 0x280000) {
    *error = std::string("no synthetic cartridge of 0x280000 bytes at ") + cartridgePath;
    return false;
  }
  // The fixture must be non-empty and fit within the 0xF00-byte window.
  if (!readFile(fixturePath, &fixture) || fixture.empty() || fixture.size() > kFixtureEnd - kFixtureAddress) {
    *error = std::string("no frame fixture at ") + fixturePath;
    return false;
  }
  const uint32_t at = romOffset(kFixtureAddress);
  // The whole window is checked, not only the fixture's length, so the rule does not depend on the
  // fixture's size.
  for (uint32_t k = 0; k < kFixtureEnd - kFixtureAddress; k++)
    if ((*image)[at + k] != kStp) {
      *error = "the synthetic cartridge uses $00:F000-$00:FEFF now; the frame fixture needs another place";
      return false;
    }
  // With no module named "main" registered, this check is skipped. A guard range clashes when it
  // lies in bank 0 and overlaps the window. For example, pc24 0x00EFF0 with length 0x20 ends at
  // 0x00F010, past $F000.
  if (const SnesProgramModule *main = snes_program_module_find("main"))
    for (uint32_t i = 0; i < main->rom_guard_count; i++) {
      const RomVariantGuard &g = main->rom_guards[i];
      for (uint32_t r = 0; r < g.range_count; r++) {
        const RomGuardRange &range = main->rom_guard_ranges[g.first_range + r];
        if ((range.pc24 & 0xFF0000) == 0 && range.pc24 < kFixtureEnd && range.pc24 + range.length > kFixtureAddress) {
          *error = "a compiled variant reads $00:F000-$00:FEFF, where the frame fixture goes";
          return false;
        }
      }
    }
  // Window bytes past the fixture keep their STP fill.
  memcpy(image->data() + at, fixture.data(), fixture.size());
  // The emulation-mode reset vector.
  (*image)[romOffset(0x00FFFC)] = (uint8_t)kFixtureAddress;
  (*image)[romOffset(0x00FFFD)] = (uint8_t)(kFixtureAddress >> 8);
  return true;
}

// Returns -1 on failure and 0 when interpreted. With compiled, it returns the module's
// rom_guard_count minus g_recomp_refused_count as it stands after selection.
int shell_frames_load(const std::vector<uint8_t> &image, bool compiled, std::string *error) {
  if (!headless_load_image(image.data(), image.size(), error)) return -1;
  if (!compiled) return 0;
  const SnesProgramModule *main = snes_program_module_find("main");
  if (!main) {
    *error = "the program registers no module \"main\"";
    return -1;
  }
  snes_program_module_select(main);
  return (int)(main->rom_guard_count - g_recomp_refused_count);
}

uint32_t shell_frames_input(int, void *) {
  // Zero until the fixture reports ready; after that, started × 0x2B7 cut to the 12 pad bits.
  // Started 3 gives 0x825, and started 7 gives 0x1301 & 0xFFF = 0x301.
  return shell_frames_ready() ? (uint32_t)(shell_frames_started() * 0x2B7) & 0xFFF : 0;
}

void shell_frames_capture(ShellFrameMemories *out) {
  // All 0x20000 bytes of work RAM.
  out->wram.assign(g_ram, g_ram + 0x20000);
  const uint8_t *vram = reinterpret_cast<const uint8_t *>(g_ppu->vram);
  out->vram.assign(vram, vram + sizeof(g_ppu->vram));
  const uint8_t *cgram = reinterpret_cast<const uint8_t *>(g_ppu->cgram);
  out->cgram.assign(cgram, cgram + sizeof(g_ppu->cgram));
  const uint8_t *oam = reinterpret_cast<const uint8_t *>(g_ppu->oam);
  out->oam.assign(oam, oam + sizeof(g_ppu->oam));
  // The main OAM table and the high table go into one vector, main table first.
  out->oam.insert(out->oam.end(), g_ppu->highOam, g_ppu->highOam + sizeof(g_ppu->highOam));
  // A negative SRAM size counts as none.
  out->sram.assign(g_sram, g_sram + (g_sram_size > 0 ? g_sram_size : 0));
}

// The fixture marks readiness with the bytes 0x5A, 0xA5 at $1E84. The two counters below are
// little-endian 16-bit values at $1E80 and $1E82.
bool shell_frames_ready(void) { return g_ram[0x1E84] == 0x5A && g_ram[0x1E85] == 0xA5; }
uint16_t shell_frames_started(void) { return (uint16_t)(g_ram[0x1E80] | g_ram[0x1E81] << 8); }
uint16_t shell_frames_done(void) { return (uint16_t)(g_ram[0x1E82] | g_ram[0x1E83] << 8); }
