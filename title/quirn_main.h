// title/quirn_main.h: the title's entry point, its desktop and game-info records, the ROM check
// and the running-game detection of the combination cartridge.
#pragma once
#include <cstddef>
#include <cstdint>

struct SnesDesktopGame;
struct RtlGameInfo;

// The title's records, constants for the whole run.
const SnesDesktopGame *quirn_desktop_game(void);
const RtlGameInfo *quirn_game_info(void);

// The program's entry with a given desktop record: answers --verify-rom and --prepare-rom itself
// (exit 0, or 65 for a file that is not the expected dump), otherwise runs the desktop host and
// prints the dispatch report when QUIRN_REPORT_DISPATCH is present. The record's digests and
// revision rows are what quirn_verify_rom checks against from then on.
int quirn_entry_main(const SnesDesktopGame *game, int argc, char **argv);

// 1 when the file is the expected dump, else 0 after the verdict on stderr.
int quirn_verify_rom(const char *path);

// The game index byte at work RAM $7F:FF00: 0 shell, 2/4/6/8/10 games 1 to 5; -1 for no work
// RAM, a size that does not reach the byte, or any other value.
int quirn_combo_game(const uint8_t *wram, size_t size);
