// Translation from a player's own dump: the identity check, the comparison with the reconstruction
// (which routines differ, by their bytes and by the documented facts), and the run-time half: the
// program's variants, translated from the synthetic cartridge, loaded with a dump that differs in
// one routine. The "dump" here is the synthetic cartridge with one routine changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "machine/snes_other.h"
#include "runtime/cpu_state.h"
#include "runtime/program_module.h"
#include "tools/recomp/recomp_image.h"
#include "tools/recomp/recomp_oracle.h"
#include "tools/recomp/recomp_translate.h"

namespace {

std::string readText(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Inputs {
  RecompImage synthetic;
  RecompManifest manifest;
  std::vector<RecompOracleRoutine> oracle;
};

Inputs load() {
  Inputs in;
  std::string error;
  EXPECT_TRUE(recomp_image_read(PROGRAM_SYNTHETIC_ROM, &in.synthetic, &error)) << error;
  EXPECT_EQ(in.synthetic.bytes.size(), 0x280000u);
  EXPECT_TRUE(recomp_manifest_parse(readText(PROGRAM_MANIFEST), &in.manifest, &error)) << error;
  EXPECT_TRUE(recomp_oracle_parse(readText(PROGRAM_ORACLE), &in.oracle, &error)) << error;
  return in;
}

// LoROM: $BB:AAAA (AAAA >= $8000) is at BB x $8000 + AAAA - $8000.
uint32_t romOffset(uint32_t a) { return (a >> 16) * 0x8000 + (a & 0x7FFF); }

// The function texts of a generated bank file, by name.
std::map<std::string, std::string> functions(const std::string &source) {
  std::map<std::string, std::string> out;
  size_t at = 0;
  while ((at = source.find("\nint32_t ", at)) != std::string::npos) {
    const size_t name = at + 9, paren = source.find('(', name);
    const size_t end = source.find("\n}\n", paren);
    out[source.substr(name, paren - name)] = source.substr(at, end - at);
    at = end;
  }
  return out;
}

// Two changes to the shell NMI handler $00:8335: an operand (LDA #$01 at $8335 reads #$02: the code's
// shape stays, only its bytes differ) and an opcode (STA abs at $8340 becomes STA dp: one byte
// shorter, so the documented blocks and calls no longer hold).
struct Change {
  const char *what;
  uint32_t address;
  uint8_t byte;
  bool factsFail;
};
const Change kChanges[] = {
    {"operand", 0x008336, 0x02, false},
    {"opcode", 0x008340, 0x85, true},
};

TEST(RecompImage, OneChangedRoutineIsTheOnlyOneReportedAndTheRestTranslateAlike) {
  Inputs in = load();
  const RecompImageComparison same = recomp_image_compare(in.synthetic, in.synthetic, in.manifest, in.oracle);
  EXPECT_EQ(same.differing, 0u);
  ASSERT_EQ(same.routines.size(), in.manifest.routines.size());

  RecompOptions options;
  const RecompOutput reference = recomp_translate(in.synthetic, in.manifest, options);
  for (const Change &change : kChanges) {
    SCOPED_TRACE(change.what);
    RecompImage dump = in.synthetic;
    ASSERT_NE(dump.bytes[romOffset(change.address)], change.byte);
    dump.bytes[romOffset(change.address)] = change.byte;

    const RecompImageComparison c = recomp_image_compare(dump, in.synthetic, in.manifest, in.oracle);
    EXPECT_EQ(c.differing, 1u);
    for (const RecompRoutineComparison &r : c.routines) {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(r.differs(), r.address == 0x008335);
      EXPECT_TRUE(r.leftOut.empty());
      if (r.address != 0x008335) continue;
      EXPECT_GE(r.bytesDiffering, 1u);
      EXPECT_EQ(r.firstDifference, change.address);
      EXPECT_EQ(!r.oracle.empty(), change.factsFail);
    }
    const std::string report = recomp_image_report_text(c, "dump.sfc");
    EXPECT_NE(report.find("$00:8335 bank_00_8335     differs\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\n" + std::to_string(c.routines.size()) + " routines, 1 differ\n"), std::string::npos)
        << report;
    size_t sameLines = 0;
    for (size_t at = report.find(" same ("); at != std::string::npos; at = report.find(" same (", at + 1)) sameLines++;
    EXPECT_EQ(sameLines, c.routines.size() - 1) << report;

    // Translated from the dump, every variant is still there, and only the changed routine's
    // code is new.
    const RecompOutput out = recomp_translate(dump, in.manifest, options);
    EXPECT_EQ(out.diagnostics, reference.diagnostics);
    ASSERT_EQ(out.bankFiles.size(), reference.bankFiles.size());
    for (const auto &[bank, source] : reference.bankFiles) {
      const auto mine = functions(out.bankFiles.at(bank)), theirs = functions(source);
      ASSERT_FALSE(theirs.empty()) << "bank $" << std::hex << bank;
      ASSERT_EQ(mine.size(), theirs.size());
      for (const auto &[name, text] : theirs) {
        ASSERT_TRUE(mine.count(name)) << name;
        EXPECT_EQ(mine.at(name) != text, name == "bank_00_8335_M1X1") << name;
      }
    }
  }
}

TEST(RecompImage, IdentityCheckAcceptsOnlyTheExpectedDump) {
  Inputs in = load();
  RecompImage dump = in.synthetic;
  dump.bytes[romOffset(0x008336)] ^= 0xFF;
  const std::string sha = recomp_image_sha256(dump), crc = recomp_image_crc32(dump);
  ASSERT_EQ(sha.size(), 64u);
  ASSERT_EQ(crc.size(), 8u);
  std::string error;
  EXPECT_TRUE(recomp_image_identify(dump, "dump.sfc", sha, crc, &error)) << error;
  std::string upper = sha;
  for (char &ch : upper) ch = (char)toupper((unsigned char)ch);
  EXPECT_TRUE(recomp_image_identify(dump, "dump.sfc", upper, crc, &error)) << error;

  // The reconstruction's digests, a right SHA-256 with a wrong CRC-32, and the placeholders.
  const struct {
    std::string sha, crc, says;
  } kRefusals[] = {
      {recomp_image_sha256(in.synthetic), recomp_image_crc32(in.synthetic), "it is not the expected dump (SHA-256 " + sha},
      {sha, "00000001", "it is not the expected dump"},
      {std::string(64, '0'), "00000000", "this build has no cartridge digests"},
  };
  for (const auto &r : kRefusals) {
    error.clear();
    EXPECT_FALSE(recomp_image_identify(dump, "dump.sfc", r.sha, r.crc, &error));
    EXPECT_EQ(error.rfind("translation from dump.sfc refused: ", 0), 0u) << error;
    EXPECT_NE(error.find(r.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(RecompImage, CopierHeaderIsLeftOut) {
  Inputs in = load();
  const std::string path = testing::TempDir() + "recomp_image_header.smc";
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(512, '\xEE');
    out.write(reinterpret_cast<const char *>(in.synthetic.bytes.data()), (std::streamsize)in.synthetic.bytes.size());
  }
  RecompImage read;
  std::string error;
  ASSERT_TRUE(recomp_image_read(path, &read, &error)) << error;
  EXPECT_TRUE(read.bytes == in.synthetic.bytes);
  std::remove(path.c_str());
  EXPECT_FALSE(recomp_image_read(path, &read, &error));
  EXPECT_NE(error.find(path), std::string::npos);
}

// At run time the program's own variants meet the dump: the changed routine's variant is refused
// and every other one runs.
TEST(RecompImage, ProgramVariantsOnADumpThatDiffersInOneRoutine) {
#if !PROGRAM_FROM_SYNTHETIC
  GTEST_SKIP() << "this build's routines were translated from a cartridge dump, not the synthetic cartridge";
#endif
  Inputs in = load();
  const SnesProgramModule *module = snes_program_module_find("main");
  ASSERT_NE(module, nullptr);
  const uint32_t total = module->rom_guard_count;
  uint32_t slots = 0, changed = 0;
  for (uint32_t i = 0; i < module->dispatch_count; i++)
    for (RecompFunc fn : module->dispatch[i].variants) slots += fn != nullptr;
  for (uint32_t i = 0; i < total; i++) changed += module->rom_guards[i].pc24 == 0x008335;
  ASSERT_EQ(total, slots);
  ASSERT_EQ(changed, 1u);
  unsetenv("KESTRIX_RECOMP_VERBOSE");

  RecompImage dump = in.synthetic;
  dump.bytes[romOffset(0x008336)] = 0x02;
  const RecompImage *images[] = {&in.synthetic, &dump};
  for (const RecompImage *image : images) {
    const bool isDump = image == &dump;
    SCOPED_TRACE(isDump ? "dump" : "synthetic cartridge");
    memset(g_ram, 0, 0x20000);
    Snes *snes = snes_init(g_ram);
    ASSERT_NE(snes, nullptr);
    g_snes = snes;
    ASSERT_EQ(snes_loadRom(snes, image->bytes.data(), (uint32_t)image->bytes.size()), 1);
    testing::internal::CaptureStderr();
    snes_program_module_select(module);
    const uint32_t accepted = total - (isDump ? changed : 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[recomp] " + std::to_string(accepted) + " of " + std::to_string(total) +
                  " compiled variants match this cartridge\n");
    for (uint32_t i = 0; i < total; i++) {
      const RomVariantGuard &g = module->rom_guards[i];
      EXPECT_EQ(recomp_variant_refused(g.fn), isDump && g.pc24 == 0x008335) << std::hex << g.pc24;
      g_cpu.m = (uint8_t)(g.variant >> 1);
      g_cpu.x = (uint8_t)(g.variant & 1);
      EXPECT_EQ(_cpu_dispatch_lookup(&g_cpu, g.pc24) == nullptr, isDump && g.pc24 == 0x008335) << std::hex << g.pc24;
    }
    snes_program_module_select(nullptr);
    g_snes = nullptr;
    snes_free(snes);
  }
}

}  // namespace
