#include "machine/save_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "diag/host_report.h"
#include "machine/common_rtl.h"
#include "machine/rtl_game_info.h"
#include "machine/snapshot.h"
#include "platform/fs.h"

enum { kRootCapacity = 96, kPathCapacity = 128 };

static char s_save_root[kRootCapacity] = "saves";
static char s_quick_save_root[kRootCapacity];
static RtlSramWriteStep s_inject_step;

static void set_root(char *root, const char *path, const char *fallback) {
  if (!path || !*path) {
    snprintf(root, kRootCapacity, "%s", fallback);
    return;
  }
  snprintf(root, kRootCapacity, "%s", path);
  size_t n = strlen(root);
  while (n > 1 && (root[n - 1] == '/' || root[n - 1] == '\\'))
    root[--n] = 0;
}

void RtlSetSaveRoot(const char *path) { set_root(s_save_root, path, "saves"); }
const char *RtlSaveRoot(void) { return s_save_root; }
void RtlSetQuickSaveRoot(const char *path) { set_root(s_quick_save_root, path, ""); }
const char *RtlQuickSaveRoot(void) { return s_quick_save_root; }

static void make_dir(const char *dir) {
  if (!strncmp(dir, "saves/", 6) || !strncmp(dir, "saves\\", 6))
    mkdir("saves", 0777);
  mkdir(dir, 0777);  // one level; a failure shows up when the file cannot be opened
}

void RtlEnsureSaveDir(void) {
  make_dir(s_save_root);
  if (s_quick_save_root[0] && strcmp(s_quick_save_root, s_save_root) != 0)
    make_dir(s_quick_save_root);
}

int RtlSaveSlotPath(int slot, char *buffer, size_t size) {
  const char *prefix = g_rtl_game_info ? g_rtl_game_info->slot_prefix : nullptr;
  const char *title = g_rtl_game_info ? g_rtl_game_info->title : nullptr;
  char path[kPathCapacity];
  if (slot == 12) {
    const char *q = s_quick_save_root[0] ? s_quick_save_root : s_save_root;
    if (prefix)
      snprintf(path, sizeof(path), "%s/%squick.sav", q, prefix);
    else if (title)
      snprintf(path, sizeof(path), "%s/%s_quick.sav", q, title);
    else
      snprintf(path, sizeof(path), "%s/quick.sav", q);
  } else if (prefix) {
    snprintf(path, sizeof(path), "%s/%s%d.sav", s_save_root, prefix, slot);
  } else if (title) {
    snprintf(path, sizeof(path), "%s/%s_save%d.sav", s_save_root, title, slot);
  } else {
    snprintf(path, sizeof(path), "%s/save%d.sav", s_save_root, slot);
  }
  return snprintf(buffer, size, "%s", path);
}

int RtlSaveLoad(int save, int slot) {
  RtlEnsureSaveDir();
  char path[kPathCapacity];
  RtlSaveSlotPath(slot, path, sizeof(path));
  // 1 saves; any other value loads.
  printf("*** %s slot %d: %s\n", save == 1 ? "Saving" : "Loading", slot, path);
  host_report_breadcrumb("savestate %s: %s", save == 1 ? "save" : "load", path);
  return save == 1 ? RtlSaveSnapshot(path) : RtlLoadSnapshot(path);
}

int RtlSramFilePath(char *buffer, size_t size) {
  char path[kPathCapacity];
  snprintf(path, sizeof(path), "%s/save.srm", s_save_root);
  return snprintf(buffer, size, "%s", path);
}

void rtl_sram_inject_failure(RtlSramWriteStep step) { s_inject_step = step; }

static bool injected(RtlSramWriteStep step) {
  if (s_inject_step != step)
    return false;
  errno = EIO;
  return true;
}

static bool copy_file(const char *from, const char *to) {
  FILE *in = fopen(from, "rb");
  if (!in)
    return false;
  FILE *out = fopen(to, "wb");
  if (!out) {
    fclose(in);
    return false;
  }
  char chunk[4096];
  size_t n;
  bool ok = true;
  while (ok && (n = fread(chunk, 1, sizeof(chunk), in)) > 0)
    ok = fwrite(chunk, 1, n, out) == n;
  ok = ok && !ferror(in) && fflush(out) == 0 && fsync(fileno(out)) == 0;
  fclose(in);
  ok = fclose(out) == 0 && ok;
  return ok;
}

// Keeps the current file as the backup without ever leaving the file or the backup missing: the
// backup is assembled under a temporary name (a hard link, or a copy where links are refused) and
// moved over the old backup in one step.
static bool keep_backup(const char *path, const char *backup) {
  if (!platform_file_exists(path))
    return true;
  if (injected(kSramStepBackup))
    return false;
  char staged[kPathCapacity + 32];
  snprintf(staged, sizeof(staged), "%s.new", backup);
  unlink(staged);
  if (link(path, staged) != 0 && !copy_file(path, staged)) {
    unlink(staged);
    return false;
  }
  if (!platform_replace_file(staged, backup)) {
    unlink(staged);
    return false;
  }
  return true;
}

int RtlWriteSramImage(const char *path, const uint8_t *data, size_t length) {
  if (!path || !*path || (!data && length))
    return 0;
  char temp[kPathCapacity + 8], backup[kPathCapacity + 8];
  snprintf(temp, sizeof(temp), "%s.tmp", path);
  snprintf(backup, sizeof(backup), "%s.bak", path);

  FILE *f = injected(kSramStepOpenTemp) ? nullptr : fopen(temp, "wb");
  if (!f) {
    fprintf(stderr, "Unable to write %s\n", temp);
    return 0;
  }
  bool ok = !injected(kSramStepWrite) && (length == 0 || fwrite(data, 1, length, f) == length);
  ok = ok && fflush(f) == 0 && !injected(kSramStepSync) && fsync(fileno(f)) == 0;
  ok = (fclose(f) == 0 && !injected(kSramStepClose)) && ok;
  if (!ok) {
    fprintf(stderr, "Unable to write %s\n", temp);
    unlink(temp);
    return 0;
  }
  if (!keep_backup(path, backup)) {
    fprintf(stderr, "Unable to rotate %s to %s\n", path, backup);
    unlink(temp);
    return 0;
  }
  // The rename replaces the old file in one step, so a complete save.srm exists at every instant.
  if (injected(kSramStepPublish) || !platform_replace_file(temp, path)) {
    fprintf(stderr, "Unable to publish %s\n", path);
    unlink(temp);
    return 0;
  }
  return 1;
}

int RtlWriteSram(void) {
  if (!g_sram || g_sram_size < 1)
    return 1;
  RtlEnsureSaveDir();
  char path[kPathCapacity];
  RtlSramFilePath(path, sizeof(path));
  return RtlWriteSramImage(path, g_sram, (size_t)g_sram_size);
}

int RtlTryWriteSram(void) { return RtlWriteSram(); }

void RtlMigrateLegacySram(const char *title) {
  if (!title || !*title || strcmp(s_save_root, "saves") != 0)
    return;
  char path[kPathCapacity], old[kPathCapacity];
  RtlSramFilePath(path, sizeof(path));
  if (platform_file_exists(path))
    return;
  snprintf(old, sizeof(old), "saves/%s.srm", title);
  if (!strcmp(old, path) || !platform_file_exists(old))
    return;
  RtlEnsureSaveDir();
  FILE *in = fopen(old, "rb");
  if (!in)
    return;
  FILE *out = fopen(path, "wb");
  if (!out) {
    fclose(in);
    return;
  }
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), in)) > 0)
    fwrite(chunk, 1, n, out);
  fclose(in);
  fclose(out);
  fprintf(stderr, "[saves] migrated legacy %s -> %s\n", old, path);
}

// Reads exactly size bytes; the count that arrived, -1 when the file cannot be opened.
static long read_exact(const char *path, uint8_t *dst, size_t size) {
  FILE *f = fopen(path, "rb");
  if (!f)
    return -1;
  size_t n = fread(dst, 1, size, f);
  fclose(f);
  return (long)n;
}

void RtlReadSram(void) {
  if (!g_sram || g_sram_size < 1)
    return;
  RtlMigrateLegacySram(g_rtl_game_info ? g_rtl_game_info->title : nullptr);
  char path[kPathCapacity], backup[kPathCapacity + 8];
  RtlSramFilePath(path, sizeof(path));
  size_t size = (size_t)g_sram_size;
  long got = read_exact(path, g_sram, size);
  if (got == (long)size)
    return;
  if (got >= 0)
    fprintf(stderr, "Error reading %s\n", path);
  // A missing or short main file falls back to the backup when the backup is complete; what the
  // main file delivered stays otherwise.
  snprintf(backup, sizeof(backup), "%s.bak", path);
  struct stat st;
  if (stat(backup, &st) != 0 || (size_t)st.st_size < size)
    return;
  uint8_t *scratch = new uint8_t[size];
  if (read_exact(backup, scratch, size) == (long)size) {
    memcpy(g_sram, scratch, size);
    fprintf(stderr, "[saves] read battery RAM from the backup %s\n", backup);
  }
  delete[] scratch;
}
