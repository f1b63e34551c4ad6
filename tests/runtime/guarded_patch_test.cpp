/*
 * Exercises a patch record that swaps one run of bytes between an expected form and a replacement
 * form, checking what is in memory before each write. Each patch is set up with
 * guarded_patch_init, then driven through apply, revert and verify, which return status codes 0 to
 * 6 whose names are checked below. A process-wide registry holds patch pointers and supports
 * nested suspend and resume, revert-all and removal. Because that registry outlives any one test,
 * the fixture's TearDown reverts everything and empties it, so no test leaves pointers to a
 * destroyed fixture behind for the next one.
 */
#include "runtime/guarded_patch.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// kOriginal is what init is told to expect at the target, and kPatched is what apply writes there;
// kOther matches neither, so writing it into the run provokes the expected-mismatch status 3.
const uint8_t kOriginal[4] = {0xA9, 0x01, 0x8D, 0x00};
const uint8_t kPatched[4] = {0x5C, 0x34, 0x12, 0x80};
const uint8_t kOther[4] = {0xEA, 0xEA, 0xEA, 0xEA};

// A little memory image with one patchable run in the middle; guard bytes around it show that a
// patch never writes outside its run.
struct PatchFixture : testing::Test {
  // Twelve bytes: offsets 4 to 7 are the patched run, and offsets 0-3 and 8-11 are guard bytes.
  uint8_t memory[12];
  GuardedPatch patch;

  void SetUp() override {
    // Fill everything with 0x77 first so guards_intact can detect any stray write outside offsets
    // 4-7.
    std::memset(memory, 0x77, sizeof memory);
    std::memcpy(memory + 4, kOriginal, 4);
    // If init fails here, gtest skips the test body rather than running it against an invalid
    // record.
    ASSERT_EQ(guarded_patch_init(&patch, "probe", memory + 4, 4, kOriginal, kPatched), 0u);
  }
  void TearDown() override {
    // revert_all comes first because it also resets the suspension depth a test may have left
    // raised, as the RevertAll test shows.
    guarded_patch_revert_all();
    // Unregister moves the last entry into the freed slot, as the registry test shows, so always
    // removing index 0 drains the registry in count steps.
    while (guarded_patch_registered_count() > 0)
      guarded_patch_unregister(guarded_patch_registered_at(0));
  }
  // Compares only the four patched bytes; guard bytes are checked separately.
  bool holds(const uint8_t *bytes) const { return std::memcmp(memory + 4, bytes, 4) == 0; }
  bool guards_intact() const {
    for (int k : {0, 1, 2, 3, 8, 9, 10, 11})
      if (memory[k] != 0x77) return false;
    return true;
  }
};

}  // namespace

// Table-driven: status 5 is "invalid", and lengths 1 to 256 are accepted. The 300-byte buffers let
// the length-256 row point at real memory.
TEST(GuardedPatchInit, RejectsBadArguments) {
  uint8_t target[300] = {};
  uint8_t bytes[300] = {};
  GuardedPatch p;
  struct Row {
    const char *name;
    uint8_t *target;
    uint64_t length;
    const uint8_t *expected, *replacement;
    uint32_t want;
  } rows[] = {
      {"length 0", target, 0, bytes, bytes, 5},
      {"length 257", target, 257, bytes, bytes, 5},
      {"length 256", target, 256, bytes, bytes, 0},
      {"no target", nullptr, 4, bytes, bytes, 5},
      {"no expected bytes", target, 4, nullptr, bytes, 5},
      {"no replacement", target, 4, bytes, nullptr, 5},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // Every row passes a null name; the last check shows what name a valid record then gets.
    EXPECT_EQ(guarded_patch_init(&p, nullptr, r.target, r.length, r.expected, r.replacement), r.want);
    // The record keeps the status of its last operation, so it must match the returned code even
    // when init fails.
    EXPECT_EQ(p.last_status, r.want);
    // An invalid record refuses every operation and changes nothing.
    if (r.want == 5) {
      EXPECT_EQ(guarded_patch_apply(&p), 5u);
      EXPECT_EQ(guarded_patch_register(&p), 5u);
    }
  }
  // With no record to write into, init can only report invalid through its return value.
  EXPECT_EQ(guarded_patch_init(nullptr, "x", target, 4, bytes, bytes), 5u);
  ASSERT_EQ(guarded_patch_init(&p, nullptr, target, 4, bytes, bytes), 0u);
  // A null name is replaced by the default "guarded_patch".
  EXPECT_STREQ(p.name, "guarded_patch");
}

TEST(GuardedPatchStatus, Names) {
  const char *names[] = {"ok", "already-applied", "not-applied", "expected-mismatch",
                         "patch-mismatch", "invalid", "registry-full"};
  // Status codes index the names in order, so s = 3 must give "expected-mismatch"; code 7, one
  // past the last, must give "unknown".
  for (uint32_t s = 0; s < 7; s++) EXPECT_STREQ(guarded_patch_status_name(s), names[s]);
  EXPECT_STREQ(guarded_patch_status_name(7), "unknown");
}

TEST_F(PatchFixture, ApplyRevertAndVerify) {
  EXPECT_EQ(guarded_patch_verify(&patch), 0u);  // not applied: original bytes present
  EXPECT_EQ(guarded_patch_apply(&patch), 0u);
  EXPECT_TRUE(holds(kPatched));
  // A second apply reports 1 (already-applied) and leaves apply_count at 1.
  EXPECT_EQ(guarded_patch_apply(&patch), 1u);
  EXPECT_EQ(patch.apply_count, 1u);
  EXPECT_EQ(guarded_patch_verify(&patch), 0u);
  EXPECT_EQ(guarded_patch_revert(&patch), 0u);
  EXPECT_TRUE(holds(kOriginal));
  // Reverting a patch that is not applied reports 2 (not-applied).
  EXPECT_EQ(guarded_patch_revert(&patch), 2u);
  EXPECT_TRUE(guards_intact());
  EXPECT_EQ(patch.mismatch_count, 0u);
}

TEST_F(PatchFixture, MismatchesAreCountedAndNothingIsWrittenOverForeignBytes) {
  std::memcpy(memory + 4, kOther, 4);
  // The target holds kOther, so apply reports 3 and writes nothing; verify reports 3 as well, and
  // each of the two counts one mismatch.
  EXPECT_EQ(guarded_patch_apply(&patch), 3u);
  EXPECT_TRUE(holds(kOther));
  EXPECT_EQ(guarded_patch_verify(&patch), 3u);
  EXPECT_EQ(patch.mismatch_count, 2u);

  std::memcpy(memory + 4, kOriginal, 4);
  ASSERT_EQ(guarded_patch_apply(&patch), 0u);
  // Changing one byte of the applied run makes the target match neither form, so verify reports 4
  // (patch-mismatch).
  memory[5] = 0x00;  // someone wrote into the patched bytes
  EXPECT_EQ(guarded_patch_verify(&patch), 4u);
  EXPECT_EQ(guarded_patch_revert(&patch), 4u);  // still restored, but the mismatch is reported
  EXPECT_TRUE(holds(kOriginal));
  EXPECT_EQ(patch.applied, 0u);
  // Two mismatches from the first half, plus verify and revert in the second: 2 + 1 + 1 = 4.
  EXPECT_EQ(patch.mismatch_count, 4u);
  EXPECT_TRUE(guards_intact());
}

TEST_F(PatchFixture, NestedSuspensionsNeedAsManyResumes) {
  ASSERT_EQ(guarded_patch_register(&patch), 0u);
  // Registering the same record again succeeds but does not add a second entry.
  EXPECT_EQ(guarded_patch_register(&patch), 0u);  // a second registration adds nothing
  EXPECT_EQ(guarded_patch_registered_count(), 1u);
  guarded_patch_resume_all();  // without a suspension: nothing
  ASSERT_EQ(guarded_patch_apply(&patch), 0u);

  // The first suspend restores the original bytes; the second only raises the depth to 2.
  guarded_patch_suspend_all();
  guarded_patch_suspend_all();
  EXPECT_TRUE(holds(kOriginal));
  EXPECT_EQ(guarded_patch_verify(&patch), 0u);  // suspended: the original bytes are expected
  // Depth drops from 2 to 1, so the patch stays suspended and the target keeps its original bytes.
  guarded_patch_resume_all();
  EXPECT_TRUE(holds(kOriginal));
  EXPECT_EQ(patch.suspended, 1u);
  // Depth reaches 0 and the patch is written back, with suspended cleared and applied still 1.
  guarded_patch_resume_all();
  EXPECT_TRUE(holds(kPatched));
  EXPECT_EQ(patch.suspended, 0u);
  EXPECT_EQ(patch.applied, 1u);
}

TEST_F(PatchFixture, ResumeDropsAPatchWhoseTargetChanged) {
  ASSERT_EQ(guarded_patch_register(&patch), 0u);
  ASSERT_EQ(guarded_patch_apply(&patch), 0u);
  guarded_patch_suspend_all();
  // The target is overwritten while the patch is suspended. Resume then finds neither original
  // bytes to patch over, so it drops the patch with status 3 and counts one mismatch.
  std::memcpy(memory + 4, kOther, 4);
  guarded_patch_resume_all();
  EXPECT_TRUE(holds(kOther));
  EXPECT_EQ(patch.last_status, 3u);
  EXPECT_EQ(patch.applied, 0u);
  EXPECT_EQ(patch.suspended, 0u);
  EXPECT_EQ(patch.mismatch_count, 1u);
}

TEST_F(PatchFixture, RevertingASuspendedPatchKeepsItOffAfterResume) {
  ASSERT_EQ(guarded_patch_register(&patch), 0u);
  ASSERT_EQ(guarded_patch_apply(&patch), 0u);
  guarded_patch_suspend_all();
  // The bytes are already original because of the suspension, yet revert succeeds and clears
  // applied. Resume therefore skips this patch.
  EXPECT_EQ(guarded_patch_revert(&patch), 0u);
  EXPECT_EQ(patch.applied, 0u);
  guarded_patch_resume_all();
  EXPECT_TRUE(holds(kOriginal));
  EXPECT_EQ(patch.applied, 0u);
  // It can be applied afresh afterwards.
  EXPECT_EQ(guarded_patch_apply(&patch), 0u);
  EXPECT_TRUE(holds(kPatched));
}

TEST_F(PatchFixture, RevertAllRestoresAndClearsTheSuspension) {
  uint8_t second[2] = {0x10, 0x20};
  const uint8_t secondOriginal[2] = {0x10, 0x20};
  const uint8_t secondPatched[2] = {0x99, 0x98};
  GuardedPatch other;
  // A second patch on its own two-byte buffer shows that revert_all walks every registered entry.
  ASSERT_EQ(guarded_patch_init(&other, "second", second, 2, secondOriginal, secondPatched), 0u);
  ASSERT_EQ(guarded_patch_register(&patch), 0u);
  ASSERT_EQ(guarded_patch_register(&other), 0u);
  ASSERT_EQ(guarded_patch_apply(&patch), 0u);
  ASSERT_EQ(guarded_patch_apply(&other), 0u);
  second[0] = 0x55;  // tampered with: revert-all still restores and reports it
  guarded_patch_suspend_all();  // depth 1, both restored and suspended
  guarded_patch_suspend_all();  // depth 2
  guarded_patch_revert_all();
  EXPECT_TRUE(holds(kOriginal));
  EXPECT_EQ(second[0], 0x10);
  // Status 4 comes from the tampered byte, yet second[0] is back to 0x10, so revert_all restored
  // it regardless.
  EXPECT_EQ(other.last_status, 4u);
  EXPECT_EQ(patch.applied | patch.suspended | other.applied | other.suspended, 0u);
  EXPECT_EQ(guarded_patch_registered_count(), 2u);
  // The depth went back to 0: one suspension and one resume now act again.
  ASSERT_EQ(guarded_patch_apply(&patch), 0u);
  guarded_patch_suspend_all();
  EXPECT_TRUE(holds(kOriginal));
  guarded_patch_resume_all();
  EXPECT_TRUE(holds(kPatched));
  // other is a local of this test, so it is removed before it goes out of scope; patch is left for
  // TearDown.
  guarded_patch_unregister(&other);
}

// The registry holds 64 entries: the 65th registration fails, and removal keeps the entries packed
// by moving the last one down.
TEST(GuardedPatchRegistry, FullRegistryAndUnregisterMovesTheLast) {
  static uint8_t bytes[65];
  static GuardedPatch patches[65];
  const uint8_t zero = 0, one = 1;
  // Each record guards one byte, expecting 0 and writing 1; the static bytes start at zero, so
  // every init succeeds.
  for (int k = 0; k < 65; k++)
    ASSERT_EQ(guarded_patch_init(&patches[k], nullptr, &bytes[k], 1, &zero, &one), 0u);
  for (int k = 0; k < 64; k++) ASSERT_EQ(guarded_patch_register(&patches[k]), 0u);
  // Status 6 is registry-full, and an index equal to the count yields nullptr.
  EXPECT_EQ(guarded_patch_register(&patches[64]), 6u);
  EXPECT_EQ(guarded_patch_registered_at(64), nullptr);
  // Removing slot 3 moves patches[63] into it, drops the count to 63 and frees a slot for
  // patches[64].
  guarded_patch_unregister(&patches[3]);
  EXPECT_EQ(guarded_patch_registered_count(), 63u);
  EXPECT_EQ(guarded_patch_registered_at(3), &patches[63]);
  EXPECT_EQ(guarded_patch_register(&patches[64]), 0u);
  while (guarded_patch_registered_count() > 0) guarded_patch_unregister(guarded_patch_registered_at(0));
}
