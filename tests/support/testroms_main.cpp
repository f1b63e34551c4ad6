// The entry point of the test programs that run the public test programs: the usual one, except
// that a run in which a test skipped for want of their folder, and none failed, ends with
// kTestRomsSkipped, which ctest counts as a skip (the test's SKIP_RETURN_CODE).
#include <gtest/gtest.h>

#include "support/testrom_manifest.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  return result == 0 && testrom_skipped() ? kTestRomsSkipped : result;
}
