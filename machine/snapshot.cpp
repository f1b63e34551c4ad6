// Snapshot files. The snapshot blob itself is not built yet: every request goes through the title's
// snapshot gate first (this title's gate refuses all of them), and a request the gate lets through
// is refused with a message instead of writing a file that could not be loaded back.
#include "machine/snapshot.h"

#include <cstdio>
#include <cstring>

#include "machine/rtl_game_info.h"

static int snapshot_gate(const char *path) {
  if (!g_rtl_game_info || !g_rtl_game_info->snapshot_gate)
    return 1;
  return g_rtl_game_info->snapshot_gate(path, 0);
}

int RtlSaveSnapshot(const char *path) {
  if (!path || !snapshot_gate(path))
    return 0;
  fprintf(stderr, "[snapshot] snapshots are not available in this build: %s\n", path);
  return 0;
}

int RtlLoadSnapshot(const char *path) {
  if (!path || !snapshot_gate(path))
    return 0;
  fprintf(stderr, "[snapshot] snapshots are not available in this build: %s\n", path);
  return 0;
}
