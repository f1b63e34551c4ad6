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
void RtlMigrateLegacySram(const char *title);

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
