#include "machine/save_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "machine/common_rtl.h"
#include "machine/machine_hooks.h"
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
  if (g_rtl_game_info && g_rtl_game_info->snapshot_gate && !g_rtl_game_info->snapshot_gate(path, 0)) {
    // The title keeps state outside the machine: say so rather than name a file that never comes.
    printf("*** %s slot %d: %s is not available for this title\n", save == 1 ? "Saving" : "Loading", slot,
           save == 1 ? "saving" : "loading");
    if (g_machine_hooks.breadcrumb)
      g_machine_hooks.breadcrumb("savestate %s refused by the title: %s", save == 1 ? "save" : "load", path);
    return 0;
  }
  printf("*** %s slot %d: %s\n", save == 1 ? "Saving" : "Loading", slot, path);
  if (g_machine_hooks.breadcrumb)
    g_machine_hooks.breadcrumb("savestate %s: %s", save == 1 ? "save" : "load", path);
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
  std::string staged = std::string(backup) + ".new";
  unlink(staged.c_str());
  if (link(path, staged.c_str()) != 0 && !copy_file(path, staged.c_str())) {
    int err = errno;
    unlink(staged.c_str());
    errno = err;
    return false;
  }
  if (!platform_replace_file(staged.c_str(), backup)) {
    int err = errno;
    unlink(staged.c_str());
    errno = err;
    return false;
  }
  return true;
}

// The last failure of RtlWriteSramImage as one line without its newline ("" after a success).
static char s_sram_error[600];

static void sram_fail(const char *format, const char *a, const char *b, int err) {
  char what[400];
  snprintf(what, sizeof(what), format, a, b);
  snprintf(s_sram_error, sizeof(s_sram_error), "%s: %s", what, err ? strerror(err) : "unknown error");
  fprintf(stderr, "%s\n", s_sram_error);
}

const char *RtlSramLastError(void) { return s_sram_error; }

int RtlWriteSramImage(const char *path, const uint8_t *data, size_t length) {
  s_sram_error[0] = 0;
  if (!path || !*path || (!data && length))
    return 0;
  // The companion names grow with the path: cut to a fixed size, a long path's temporary and backup
  // names would be one and the same file, and the save would be lost while success was reported.
  const std::string tempName = std::string(path) + ".tmp", backupName = std::string(path) + ".bak";
  const char *temp = tempName.c_str(), *backup = backupName.c_str();

  errno = 0;
  FILE *f = injected(kSramStepOpenTemp) ? nullptr : fopen(temp, "wb");
  if (!f) {
    sram_fail("Unable to write %s%s", temp, "", errno);
    return 0;
  }
  // The first failing step's errno is the reason; the later ones only clean up.
  int err = 0;
  bool ok = !injected(kSramStepWrite) && (length == 0 || fwrite(data, 1, length, f) == length);
  if (!ok) err = errno;
  ok = ok && fflush(f) == 0 && !injected(kSramStepSync) && fsync(fileno(f)) == 0;
  if (!ok && !err) err = errno;
  errno = 0;
  bool closed = fclose(f) == 0 && !injected(kSramStepClose);
  if (!closed && !err) err = errno;
  ok = closed && ok;
  if (!ok) {
    sram_fail("Unable to write %s%s", temp, "", err);
    unlink(temp);
    return 0;
  }
  errno = 0;
  if (!keep_backup(path, backup)) {
    sram_fail("Unable to rotate %s to %s", path, backup, errno);
    unlink(temp);
    return 0;
  }
  // The rename replaces the old file in one step, so a complete save.srm exists at every instant.
  errno = 0;
  if (injected(kSramStepPublish) || !platform_replace_file(temp, path)) {
    sram_fail("Unable to publish %s%s", path, "", errno);
    unlink(temp);
    return 0;
  }
  return 1;
}

// ---- battery RAM written while the game runs ----
// A game writes its save into battery RAM and expects it to survive a power cut; written only at an
// orderly shutdown, every save of the session would be lost by a crash or a kill. So the contents
// are hashed once a second and written once they changed and then held still for a while (a game
// writes its save over several frames; a write in between would catch it half-done).

static struct {
  bool known;             // written_hash describes what the file holds
  uint64_t written_hash;  // contents last read from or written to the file
  uint64_t seen_hash;     // contents at the last check
  double next_check;
  double stable_since;    // time of the last check that saw the contents change
  double retry_at;        // after a failed write, no new attempt before this
} s_watch;

static uint64_t sram_hash(void) {
  uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a 64
  for (int32_t i = 0; i < g_sram_size; i++)
    h = (h ^ g_sram[i]) * 0x100000001B3ull;
  return h;
}

static void watch_note_written(void) {
  s_watch.known = true;
  s_watch.written_hash = s_watch.seen_hash = sram_hash();
}

void RtlSramWatchReset(void) { s_watch = {}; }

int RtlSramWatchTick(double now) {
  if (!g_sram || g_sram_size < 1 || now < s_watch.next_check)
    return 0;
  s_watch.next_check = now + kSramWatchCheckSeconds;
  uint64_t h = sram_hash();
  if (!s_watch.known) {
    // Nothing read or written yet: what is there now is the baseline.
    s_watch.known = true;
    s_watch.written_hash = s_watch.seen_hash = h;
    return 0;
  }
  if (h != s_watch.seen_hash) {
    s_watch.seen_hash = h;
    s_watch.stable_since = now;
    return 0;
  }
  if (h == s_watch.written_hash || now - s_watch.stable_since < kSramWatchStableSeconds || now < s_watch.retry_at)
    return 0;
  if (!RtlWriteSram()) {
    s_watch.retry_at = now + kSramWatchRetrySeconds;
    return -1;
  }
  return 1;
}

int RtlWriteSram(void) {
  if (!g_sram || g_sram_size < 1)
    return 1;
  RtlEnsureSaveDir();
  char path[kPathCapacity];
  RtlSramFilePath(path, sizeof(path));
  if (!RtlWriteSramImage(path, g_sram, (size_t)g_sram_size))
    return 0;
  watch_note_written();
  return 1;
}

int RtlTryWriteSram(void) { return RtlWriteSram(); }

// The older file is read whole before anything is written; no battery RAM comes near this.
enum { kLegacySramLimit = 16 << 20 };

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
  FILE *in = platform_fopen_regular(old);
  if (!in)
    return;
  std::string bytes;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), in)) > 0 && bytes.size() <= kLegacySramLimit)
    bytes.append(chunk, n);
  bool readOk = !ferror(in) && bytes.size() <= kLegacySramLimit;
  fclose(in);
  if (!readOk) {
    fprintf(stderr, "[saves] could not read legacy %s; not migrated\n", old);
    return;
  }
  RtlEnsureSaveDir();
  // The same protocol as every battery-RAM write, so a failed copy never leaves a partial save.srm
  // that would then be taken for the real one.
  if (!RtlWriteSramImage(path, (const uint8_t *)bytes.data(), bytes.size())) {
    fprintf(stderr, "[saves] could not migrate legacy %s -> %s\n", old, path);
    return;
  }
  fprintf(stderr, "[saves] migrated legacy %s -> %s\n", old, path);
}

// Reads exactly size bytes; the count that arrived, -1 when the file cannot be opened or is not a
// regular file (a pipe under the name would hold start-up until a writer came).
static long read_exact(const char *path, uint8_t *dst, size_t size) {
  FILE *f = platform_fopen_regular(path);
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
  if (got == (long)size) {
    watch_note_written();
    return;
  }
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
  // What is in RAM now may differ from the main file; the next change is written either way.
  watch_note_written();
}
