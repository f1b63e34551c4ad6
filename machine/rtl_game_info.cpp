/*
 * Keeps the single title hook table that other runtime code reads through g_rtl_game_info, and
 * names the title.
 */
#include "machine/rtl_game_info.h"

#include "machine/msu1.h"
#include "machine/snapshot.h"
#include "runtime/tier2_capture.h"

const RtlGameInfo *g_rtl_game_info;

void RtlRegisterGame(const RtlGameInfo *info) {
  g_rtl_game_info = info;
  RtlSetStateExtraBound(nullptr);
  // Without a table coverage capture defaults off; any nonzero coverage_default turns it on.
  tier2_capture_set_default_enabled(info ? info->coverage_default != 0 : false);
  msu1_init();
}

const char *rtl_game_title(void) {
  return g_rtl_game_info && g_rtl_game_info->title ? g_rtl_game_info->title : "unknown";
}
