#include "machine/rtl_game_info.h"

const RtlGameInfo *g_rtl_game_info;
