// ./run.sh hands the ROM file it is given to the build, which translates the compiled routines from
// it (KESTRIX_RECOMP_IMAGE, an absolute path whatever the argument was); options and missing files
// are not handed over. KESTRIX_RUN_DRY shows what would be built without building anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"

namespace {

std::string dryRun(const std::string &dir, const std::vector<std::string> &args) {
  std::string command = "cd \"$0\" && ./run.sh";
  std::vector<std::string> argv = {"-c", "", KESTRIX_SOURCE_DIR};
  for (size_t i = 0; i < args.size(); i++) command += " \"$" + std::to_string(i + 1) + "\"";
  argv[1] = command;
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramRun r = run_program("/bin/sh", argv, dir, {{"KESTRIX_RUN_DRY", "1"}});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

TEST(RunScript, HandsTheRomFileToTheBuild) {
  const std::string dir = make_temp_dir("runimage");
  ASSERT_FALSE(dir.empty());
  const std::string rom = dir + "/my dump (USA).sfc";
  ASSERT_TRUE(write_file(rom, std::vector<unsigned char>(1024, 0xDB)));

  EXPECT_NE(dryRun(dir, {rom}).find("-DKESTRIX_RECOMP_IMAGE=" + dir + "/my\\ dump\\ \\(USA\\).sfc"), std::string::npos);
  // A relative name is taken from the program's folder, where the program itself will look.
  const std::string relative = "../../../../../../../../../../../.." + rom;
  EXPECT_NE(dryRun(dir, {relative}).find("-DKESTRIX_RECOMP_IMAGE=" + dir + "/my\\ dump"), std::string::npos);
  for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"--paused"}, {dir + "/absent.sfc"}}) {
    EXPECT_EQ(dryRun(dir, args).find("KESTRIX_RECOMP_IMAGE"), std::string::npos) << (args.empty() ? "" : args[0]);
  }
  remove_tree(dir);
}

}  // namespace
