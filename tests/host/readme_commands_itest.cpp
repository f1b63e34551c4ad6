// The README's commands for configuring the cartridge digests, run exactly as written (with the
// ROM name and the digest placeholders filled in) on synthetic images. KESTRIX_RUN_DRY stops
// run.sh before it sets up or builds anything, so the test stays cheap; what would be built is
// checked instead.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/crc32.h"
#include "host/sha256.h"
#include "support/run_program.h"

namespace {

const char kRomName[] = "\"Quirn Quartet + Quirn Vale (USA).sfc\"";

// The indented command lines of a README section.
std::vector<std::string> SectionCommands(const std::string &heading) {
  std::ifstream in(std::string(KESTRIX_SOURCE_DIR) + "/README.md");
  std::vector<std::string> commands;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inside = line == "## " + heading;
    else if (inside && line.rfind("    ", 0) == 0 && line.find("./run.sh") != std::string::npos)
      commands.push_back(line.substr(4));
  }
  return commands;
}

void Replace(std::string &text, const std::string &from, const std::string &to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string Hex(const uint8_t *p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

TEST(Readme, DigestCommandsWorkOnAFreshTreeAsWritten) {
  std::vector<std::string> commands = SectionCommands("Which cartridge dump it starts");
  ASSERT_EQ(commands.size(), 2u) << "the README documents: print the digests, then build with them";
  std::string dir = make_temp_dir("readme");
  ASSERT_FALSE(dir.empty());

  // A headerless image, and the same image behind a 512-byte copier header: one pair of digests.
  std::vector<unsigned char> image(64 * 1024);
  for (size_t i = 0; i < image.size(); i++) image[i] = (unsigned char)(i * 7 + (i >> 9));
  std::vector<unsigned char> headered(512, 0xEE);
  headered.insert(headered.end(), image.begin(), image.end());
  uint8_t digest[32];
  sha256_compute(image.data(), image.size(), digest);
  const std::string wantSha = Hex(digest, 32);
  char crc[9];
  snprintf(crc, sizeof(crc), "%08x", (unsigned)crc32_compute(image.data(), image.size()));
  const std::string wantCrc = crc;

  for (const char *name : {"dump file.sfc", "dump file.smc"}) {
    SCOPED_TRACE(name);
    std::string rom = dir + "/" + name;
    ASSERT_TRUE(write_file(rom, strcmp(name + strlen(name) - 3, "smc") ? image : headered));
    std::string sha, crcText;
    for (std::string command : commands) {
      SCOPED_TRACE(command);
      Replace(command, kRomName, "\"" + rom + "\"");
      Replace(command, "<64 hex digits>", sha);
      Replace(command, "<8 hex digits>", crcText);
      ProgramRun r = run_program("/bin/sh", {"-c", "cd \"$0\" && eval \"$1\"", KESTRIX_SOURCE_DIR, command}, dir,
                                 {{"KESTRIX_RUN_DRY", "1"}});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      if (command.find("--rom-digests") != std::string::npos) {
        EXPECT_EQ(r.out, "KESTRIX_ROM_SHA256=" + wantSha + "\nKESTRIX_ROM_CRC32=" + wantCrc + "\n");
        sha = wantSha;
        crcText = wantCrc;
      } else {
        EXPECT_NE(r.out.find("-DKESTRIX_ROM_SHA256=" + wantSha + " -DKESTRIX_ROM_CRC32=" + wantCrc), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("run: ./build/kestrix "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("dump\\ file.") + (name + strlen(name) - 3)), std::string::npos) << r.out;
      }
    }
  }
  remove_tree(dir);
}

// A digest that is not what the build takes is refused by run.sh with a message, not by the
// compiler after minutes of building.
TEST(Readme, MalformedDigestsAreRefusedBeforeBuilding) {
  std::string dir = make_temp_dir("readme");
  ProgramRun r = run_program("/bin/sh", {"-c", "cd \"$0\" && ./run.sh x.sfc", KESTRIX_SOURCE_DIR}, dir,
                             {{"KESTRIX_RUN_DRY", "1"}, {"KESTRIX_ROM_SHA256", "1234"}, {"KESTRIX_ROM_CRC32", "zz"}});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("--rom-digests"), std::string::npos) << r.err;
  remove_tree(dir);
}

}  // namespace
