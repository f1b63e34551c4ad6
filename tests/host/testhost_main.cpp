// tests/host/testhost_main.cpp: the program as the process-level tests run it: the title's entry
// point with a copy of its desktop record whose expected dump is the synthetic image the test
// built (its digests come in through KXTEST_ROM_SHA256 / KXTEST_ROM_CRC32). KXTEST_ABORT_FRAME
// makes the before-frame hook abort before that frame, KXTEST_FAULT_FRAME store through a null
// pointer, to exercise the two crash handlers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/desktop_game.h"
#include "title/quirn_main.h"

static long s_abort_frame = -1;
static long s_frames;

static long s_fault_frame = -1;

static void AbortBeforeFrame(void) {
  if (++s_frames >= s_abort_frame) abort();
}

// Read at run time, so the compiler cannot see that the store goes to address 0.
static volatile uintptr_t s_fault_address = 0;

static void FaultBeforeFrame(void) {
  if (++s_frames >= s_fault_frame) *reinterpret_cast<volatile int *>(s_fault_address) = 1;
}

int main(int argc, char **argv) {
  static SnesDesktopGame game = *quirn_desktop_game();
  static char sha[65], crc[9];
  static SnesRomRevision row = {"Kestrix Test Cartridge (USA)", sha, nullptr, crc, nullptr};
  if (const char *s = getenv("KXTEST_ROM_SHA256")) snprintf(sha, sizeof(sha), "%s", s);
  if (const char *c = getenv("KXTEST_ROM_CRC32")) snprintf(crc, sizeof(crc), "%s", c);
  game.expected_sha256 = sha;
  game.expected_crc32 = crc;
  game.revisions = &row;
  game.revision_count = 1;
  if (const char *f = getenv("KXTEST_ABORT_FRAME")) {
    s_abort_frame = strtol(f, nullptr, 10);
    game.before_frame = AbortBeforeFrame;
  }
  if (const char *f = getenv("KXTEST_FAULT_FRAME")) {
    s_fault_frame = strtol(f, nullptr, 10);
    game.before_frame = FaultBeforeFrame;
  }
  return quirn_entry_main(&game, argc, argv);
}
