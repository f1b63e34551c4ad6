// title/quirn_main.cpp: the title's records and entry point.
#include "title/quirn_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/desktop_game.h"
#include "host/host_main.h"
#include "host/rom_identity.h"
#include "machine/beam_frame_driver.h"
#include "machine/common_rtl.h"
#include "machine/rtl_game_info.h"
#include "runtime/interp_bridge.h"
#include "title/host_contract.h"
#include "title/quirn_hooks.h"

// The expected dump's digests are build settings (KESTRIX_ROM_SHA256 / KESTRIX_ROM_CRC32); the
// defaults are placeholders that no file matches, so such a build starts no cartridge at all.
#ifndef KESTRIX_ROM_SHA256
#define KESTRIX_ROM_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif
#ifndef KESTRIX_ROM_CRC32
#define KESTRIX_ROM_CRC32 "00000000"
#endif

// Services of the title's display work and its cheats.
void quirn_display_reset(void);
void quirn_display_before_guest(void);
void quirn_display_before_raster(void);
void quirn_display_prepare(int32_t drawableWidth, int32_t drawableHeight, int32_t *frameWidth, int32_t *frameHeight);
void quirn_display_viewport(int32_t frameWidth, int32_t frameHeight, int32_t outputWidth, int32_t outputHeight,
                            SnesViewportRect *rect);
void quirn_cheats_reset(void);
void quirn_cheats_after_frame(void);

static const char kTitle[] = "Quirn Quartet + Quirn Vale";
static const char kExpectedSha256[] = KESTRIX_ROM_SHA256;
static const char kExpectedCrc32[] = KESTRIX_ROM_CRC32;

static_assert(sizeof(kExpectedSha256) == 65, "KESTRIX_ROM_SHA256 must be 64 hexadecimal digits");
static_assert(sizeof(kExpectedCrc32) == 9, "KESTRIX_ROM_CRC32 must be 8 hexadecimal digits");

static void reset(void) {
  snes_beam_frame_driver_reset();
  quirn_display_reset();
  quirn_cheats_reset();
}

static void run_frame(void) {
  quirn_display_before_guest();
  snes_beam_frame_driver_run_frame();
  quirn_cheats_after_frame();
}

static void draw_frame(void) {
  quirn_display_before_raster();
  snes_beam_frame_driver_draw_ppu_frame();
}

// This title's state lives partly outside the machine (display and cheat caches), so no snapshot
// of the machine alone may be saved or restored.
static int snapshots_allowed(const void *, size_t) { return 0; }

static const SnesRomRevision revision[1] = {
    {"Quirn Quartet + Quirn Vale (USA)", kExpectedSha256, nullptr, kExpectedCrc32, nullptr},
};

static const RtlGameInfo rtl = {
    kTitle,            // title
    reset,             // init
    run_frame,         // run_frame
    draw_frame,        // draw_frame
    nullptr,           // reserved0
    nullptr,           // slot prefix
    nullptr,           // save_extra
    nullptr,           // load_extra
    nullptr,           // after_load
    reset,             // reserved1 (post-register)
    reset,             // reset
    0,                 // coverage default
    0,                 // lowest snapshot version
    nullptr,           // rollback bound
    nullptr,           // rollback save
    nullptr,           // rollback load
    nullptr,           // guard identity
    nullptr,           // header check
    snapshots_allowed, // snapshot gate
    nullptr,           // frame-begin filter
    nullptr,           // frame end
};

static SnesDesktopGame MakeGame(void) {
  SnesDesktopGame g = {};
  g.display_name = kTitle;
  g.region = "USA";
  g.default_rom_name = "Quirn Quartet + Quirn Vale (USA).sfc";
  g.expected_sha256 = revision[0].sha256;
  g.expected_crc32 = revision[0].crc32;
  g.module_id = "quirn-quartet-vale-usa";
  g.version = "0.1.4";
  g.game_info = &rtl;
  g.pad_seats = 2;
  g.widescreen_capable = 1;
  g.reserved_flag = 1;
  g.frame_size = quirn_display_prepare;
  g.viewport = quirn_display_viewport;
  g.revisions = revision;
  g.revision_count = 1;
  return g;
}

static const SnesDesktopGame game = MakeGame();
static const SnesDesktopGame *s_active = &game;

const SnesDesktopGame *quirn_desktop_game(void) { return &game; }
const RtlGameInfo *quirn_game_info(void) { return &rtl; }

int quirn_verify_rom(const char *path) {
  char text[1024];
  text[0] = 0;
  int status = snes_rom_identity_check_file(path, s_active->revisions, s_active->revision_count,
                                            s_active->expected_sha256, kTitle, nullptr, nullptr, text, sizeof(text));
  if (status == kSnesRomExpected) return 1;
  // A file that could not be read is named: the verdict alone does not say which path was tried.
  if (status == kSnesRomUnreadable) fprintf(stderr, "%s: %s\n", path ? path : "", text);
  else fprintf(stderr, "%s\n", text);
  fflush(stderr);
  return 0;
}

int quirn_entry_main(const SnesDesktopGame *g, int argc, char **argv) {
  quirn_install_runtime_hooks();
  s_active = g ? g : &game;
  if (argc == 3 && !strcmp(argv[1], "--verify-rom")) return quirn_verify_rom(argv[2]) ? 0 : 65;
  if (argc >= 2 && argc != 3 && argv[1] && (!strcmp(argv[1], "--verify-rom") || !strcmp(argv[1], "--prepare-rom"))) {
    // The check takes exactly one path; anything else is a usage error, not a game to start.
    fprintf(stderr,
            "usage: %s %s <rom>\n"
            "  checks that the file is the dump this build starts: exit 0 when it is, 65 when it is not,\n"
            "  2 for this usage error.\n",
            argv[0] && *argv[0] ? argv[0] : "kestrix", argv[1]);
    return 2;
  }
  if (argc == 3 && !strcmp(argv[1], "--prepare-rom")) {
    printf("progress 0.1 Checking the USA combination cartridge\n");
    fflush(stdout);
    if (!quirn_verify_rom(argv[2])) return 65;
    printf("progress 1 Cartridge verified\n");
    fflush(stdout);
    return 0;
  }
  int result = kestrix_desktop_main(g, argc, argv);
  if (getenv("QUIRN_REPORT_DISPATCH")) {
    fprintf(stderr, "[Quirn] compiled entries=%llu, interpreted opcodes=%llu\n",
            (unsigned long long)g_interp_bridge_bounces, (unsigned long long)g_interp_bridge_steps);
    fflush(stderr);
  }
  return result;
}

int quirn_combo_game(const uint8_t *wram, size_t size) {
  if (!wram || size <= 0x1FF00) return -1;
  uint8_t index = wram[0x1FF00];
  switch (index) {
    case 0: case 2: case 4: case 6: case 8: case 10: return index;
    default: return -1;
  }
}
