// machine/save_files.h: where the runtime keeps its files: the save directory, the save-state slot
// files named from the title's slot prefix, and battery RAM in "save.srm", which is never torn and
// never lost: a complete copy exists at every instant.
#pragma once
#include <cstddef>
#include <cstdint>

void RtlSetSaveRoot(const char *path);
const char *RtlSaveRoot(void);
void RtlSetQuickSaveRoot(const char *path);
const char *RtlQuickSaveRoot(void);
void RtlEnsureSaveDir(void);

int RtlSaveSlotPath(int slot, char *buffer, size_t size);
// Saves (save = 1) or loads the snapshot of a slot; the snapshot functions' result.
int RtlSaveLoad(int save, int slot);

int RtlSramFilePath(char *buffer, size_t size);
void RtlReadSram(void);
int RtlWriteSram(void);
int RtlTryWriteSram(void);
int RtlWriteSramImage(const char *path, const uint8_t *data, size_t length);
// Why the last battery-RAM write failed, as the line it printed ("Unable to write saves/save.srm.tmp:
// Permission denied"); "" after a write that worked.
const char *RtlSramLastError(void);
void RtlMigrateLegacySram(const char *title);

// Battery RAM written while the game runs: called by the host on every pass of its loop with the
// host time in seconds. Once a second the contents are hashed; contents that differ from the file
// and have not changed for kSramWatchStableSeconds are written through RtlWriteSram. Returns 1
// after a write, -1 after a failed one (retried kSramWatchRetrySeconds later), 0 otherwise.
constexpr double kSramWatchCheckSeconds = 1.0;
constexpr double kSramWatchStableSeconds = 2.0;
constexpr double kSramWatchRetrySeconds = 30.0;
int RtlSramWatchTick(double now);
// Forgets what the file is known to hold (the next tick takes the RAM as the baseline).
void RtlSramWatchReset(void);

// Steps of the battery-RAM write, for tests that make one of them fail.
enum RtlSramWriteStep {
  kSramStepNone = 0,
  kSramStepOpenTemp,
  kSramStepWrite,
  kSramStepSync,
  kSramStepClose,
  kSramStepBackup,
  kSramStepPublish,
};
void rtl_sram_inject_failure(RtlSramWriteStep step);
