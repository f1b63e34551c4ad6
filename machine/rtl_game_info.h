// machine/rtl_game_info.h: the title's hook table for the runtime library. One record, owned by the
// title and registered by pointer; a null slot is skipped.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;

struct RtlGameInfo {
  const char *title;
  void (*init)(void);
  void (*run_frame)(void);
  void (*draw_frame)(void);
  const void *reserved0;  // no code reads it
  const char *slot_prefix;
  void (*save_extra)(StateStream *ss);
  void (*load_extra)(StateStream *ss, int version);
  void (*after_load)(int version);
  void (*reserved1)(void);  // filled by titles, no code reads it
  void (*reset)(void);
  uint32_t coverage_default;
  uint32_t min_snapshot_version;
  size_t (*rollback_bound)(void);
  void (*rollback_save)(StateStream *ss);
  void (*rollback_load)(StateStream *ss);
  const char *(*guard_identity)(void);
  bool (*header_check)(const uint8_t *payload, size_t length, uint32_t magic, uint32_t version);
  // Called with the file path (length 0) or the snapshot buffer and its length; 0 refuses.
  int (*snapshot_gate)(const void *target, size_t length);
  // May rewrite the frame input; 0 skips the frame.
  int (*frame_begin_filter)(uint32_t *input);
  void (*frame_end)(void);
};

extern const RtlGameInfo *g_rtl_game_info;

// Stores the title's table (null allowed), clears the state-extra bound, takes the coverage
// capture's default from the table and starts MSU-1.
void RtlRegisterGame(const RtlGameInfo *info);
// The title text, or "unknown" without a table or title.
const char *rtl_game_title(void);
