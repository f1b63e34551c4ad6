// ./run.sh hands the ROM file it is given to the build, which translates the compiled routines from
// it (KESTRIX_RECOMP_IMAGE, an absolute path whatever the argument was); options and missing files
// are not handed over. KESTRIX_RUN_DRY shows what would be built without building anything.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdlib>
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

// A dump the build refuses does not take the place of the one an earlier ./run.sh had translated:
// the cache goes back to that dump (while its file exists), so the next plain ./run.sh builds what
// it built before. run.sh runs in a copy of its folder with fake scripts in place of the setup, the
// build and cmake that keep the cache as a one-line file and refuse any dump whose bytes say so.
TEST(RunScript, RefusedDumpKeepsTheLastAcceptedOne) {
  const std::string dir = make_temp_dir("runrefuse");
  ASSERT_FALSE(dir.empty());
  const std::string tree = dir + "/tree", bin = dir + "/bin";
  std::string runSh;
  ASSERT_TRUE(read_file(std::string(KESTRIX_SOURCE_DIR) + "/run.sh", &runSh));
  auto script = [](const std::string &path, const std::string &body) {
    std::string text = "#!/bin/sh\n" + body;
    return write_file(path, std::vector<unsigned char>(text.begin(), text.end())) && chmod(path.c_str(), 0755) == 0;
  };
  ASSERT_EQ(system(("mkdir -p '" + tree + "/scripts' '" + bin + "'").c_str()), 0);
  ASSERT_TRUE(write_file(tree + "/run.sh", std::vector<unsigned char>(runSh.begin(), runSh.end())));
  ASSERT_EQ(chmod((tree + "/run.sh").c_str(), 0755), 0);
  ASSERT_TRUE(script(tree + "/scripts/setup.sh", "exit 0\n"));
  // The cache line as the real cache writes it; cmake -U drops it, -D sets it.
  const std::string setCache =
      "set_image() { mkdir -p build; echo \"KESTRIX_RECOMP_IMAGE:FILEPATH=$1\" > build/CMakeCache.txt; }\n";
  ASSERT_TRUE(script(tree + "/scripts/build.sh",
                     setCache +
                         "for a in \"$@\"; do case \"$a\" in -DKESTRIX_RECOMP_IMAGE=*) set_image \"${a#*=}\";; esac; done\n"
                         "image=$(sed -n 's/^KESTRIX_RECOMP_IMAGE:[A-Z]*=//p' build/CMakeCache.txt 2>/dev/null)\n"
                         "if [ -n \"$image\" ] && grep -q refuse \"$image\"; then\n"
                         "  echo \"[recomp] translation from $image refused: it is not the expected dump\"; exit 1\n"
                         "fi\n"
                         "printf '#!/bin/sh\\nexit 0\\n' > build/kestrix; chmod +x build/kestrix\n"));
  ASSERT_TRUE(script(bin + "/cmake", setCache +
                                         "for a in \"$@\"; do case \"$a\" in -DKESTRIX_RECOMP_IMAGE=*) set_image \"${a#*=}\";;\n"
                                         "  -U) : > build/CMakeCache.txt;; esac; done\n"));
  std::string good = dir + "/good.sfc", other = dir + "/other.sfc";
  ASSERT_TRUE(write_file(good, std::vector<unsigned char>{'o', 'k'}));
  ASSERT_TRUE(write_file(other, std::vector<unsigned char>{'r', 'e', 'f', 'u', 's', 'e'}));
  // run.sh hands the build the file's real path.
  char *real = realpath(good.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  good = real;
  free(real);
  const std::string path = bin + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  auto run = [&](const std::vector<std::string> &args) {
    std::vector<std::string> argv = {tree + "/run.sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program("/bin/bash", argv, tree, {{"PATH", path.c_str()}});
  };
  auto cached = [&] {
    std::string text;
    read_file(tree + "/build/CMakeCache.txt", &text);
    return text;
  };
  ProgramRun r = run({good});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(cached(), "KESTRIX_RECOMP_IMAGE:FILEPATH=" + good + "\n");
  r = run({other});
  EXPECT_EQ(r.exitCode, 65) << r.err;
  EXPECT_NE(r.err.find("refused: it is not the expected dump"), std::string::npos) << r.err;
  EXPECT_EQ(cached(), "KESTRIX_RECOMP_IMAGE:FILEPATH=" + good + "\n") << "the accepted dump was forgotten";
  r = run({});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(cached(), "KESTRIX_RECOMP_IMAGE:FILEPATH=" + good + "\n");
  // Once that file is gone there is nothing to go back to: the setting is dropped.
  ASSERT_EQ(remove(good.c_str()), 0);
  r = run({other});
  EXPECT_EQ(r.exitCode, 65) << r.err;
  EXPECT_EQ(cached(), "");
  remove_tree(dir);
}

}  // namespace
