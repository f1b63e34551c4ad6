// host/desktop_game.h: the title's desktop record, through which a title hands its name, its
// expected cartridge dump, its runtime hook table and its optional host hooks to the host's main
// function. The title owns the record as a constant; the host only reads it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/rom_identity.h"

struct RtlGameInfo;
struct SnesHdFrame;

// What the after-frame hook is told about the frame that just ran.
struct SnesHostFrameTiming {
  uint32_t frame;                // frames run so far, this one included
  double seconds_since_start;    // host time since start-up
  double seconds_since_input;    // since the frame's input was gathered
  double audio_output_rate;      // Hz of the audio device, 0 without audio
};

// The destination rectangle of the picture inside the drawable, in pixels.
struct SnesViewportRect {
  int32_t x, y, w, h;
};

// The optional music player a title may bring; the host only starts it.
struct SpcPlayer {
  void *slot0;
  void *slot1;
  void (*start)(SpcPlayer *player);
};

// Fields in this order; a null hook is absent, null or empty texts take the defaults noted.
struct SnesDesktopGame {
  const char *display_name;        // required
  const char *window_title;        // empty: "<display name> (Recompiled)"
  const char *launcher_title;      // not used by the host
  const char *region;
  const char *default_rom_name;    // looked for when the command line names no ROM
  const char *expected_sha256;     // 64 hex digits
  const char *expected_crc32;      // 8 hex digits
  const char *module_id;           // not used by the host
  const char *version;             // null reports "dev"
  const char *env_prefix;          // second prefix of HostGetenv
  const void *reserved0;
  const char *default_config_text; // null: the built-in default
  const RtlGameInfo *game_info;    // required
  int32_t pad_seats;               // clamped to 2..8
  const void *reserved1;
  double simulation_hz;            // not above 0: 60.098811862
  int32_t frame_width, frame_height;  // below 1: 256 x 224
  int32_t widescreen_capable;      // the picture may be wider than 256
  int32_t state_menu_key_defaults;
  int32_t reserved_flag;           // set by some titles, read by nobody
  SpcPlayer *(*spc_player_factory)(void);
  const void *reserved2;
  const SnesHdFrame *(*hd_frame_source)(void);
  void (*after_config)(void);
  void (*rom_loaded)(const uint8_t *rom, size_t size);
  void (*after_state_change)(void);
  void (*before_frame)(void);
  void (*after_frame)(const SnesHostFrameTiming *timing);
  int32_t (*pacing)(void);  // non-zero keeps the clock's phase after a late frame
  void (*frame_size)(int32_t windowWidth, int32_t windowHeight, int32_t *frameWidth, int32_t *frameHeight);
  void (*before_capture)(uint32_t frame);
  void (*after_draw)(uint32_t *pixels, uint32_t frame);
  int32_t (*compose)(void *dst, int32_t pitch, const uint32_t *src, int32_t width, int32_t height, double alpha);
  double (*presentation_rate)(double displayHz);
  int32_t (*window_width)(int32_t frameWidth);
  int32_t (*window_height)(void);
  void (*viewport)(int32_t frameWidth, int32_t frameHeight, int32_t outputWidth, int32_t outputHeight,
                   SnesViewportRect *rect);
  const void *reserved3[6];
  int32_t rewind_keys;
  int32_t in_game_launcher;
  const void *reserved4[3];
  void (*shutdown)(void);
  const SnesRomRevision *revisions;
  int32_t revision_count;
  const char *advice;
  int32_t (*capture_done)(uint32_t *pixels, uint32_t frame);
  const void *reserved5;
};
