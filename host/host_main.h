// host/host_main.h: the host's main function and everything around it: start-up and shutdown,
// the crash handlers, the switches read from the environment, the public host API, the main loop,
// presentation through a table of presenter operations (with the SDL presenter), and the audio
// output that feeds an SDL audio stream from the S-DSP's ring.
#pragma once
#include <cstddef>
#include <cstdint>

#include "host/desktop_game.h"
#include "host/host_clock.h"

struct SDL_Window;
struct SDL_AudioStream;
union SDL_Event;

// ---- the host's main function and helpers ----

// Turns the title's desktop record into a running program; returns the process exit code.
int kestrix_desktop_main(const SnesDesktopGame *game, int argc, char **argv);
// The exit code of a run that ended normally but could not write battery RAM at its end.
constexpr int kExitSramNotWritten = 4;

// "KESTRIX_<name>", else "<env_prefix>_<name>" when the title has a prefix; empty counts as unset.
const char *HostGetenv(const char *name);
// Creates one directory (no parents); 0 on success.
int MkDir(const char *path);

extern const SnesDesktopGame *g_game;
extern char g_window_title[128];
extern double g_simulation_hz;
extern int32_t g_snes_width, g_snes_height;
extern const SnesRomRevision *g_rom_catalog;
extern int32_t g_rom_catalog_count;
extern int32_t g_rom_identity_ok;
extern const char *g_active_config_file;
extern uint8_t g_config_dirty;
extern uint32_t g_win_flags;
extern uint8_t g_cursor;
extern uint8_t g_current_window_scale;
extern uint32_t g_ppu_render_flags;
extern int32_t g_ws_extra;
extern SDL_Window *g_window;

// Pure parts of start-up, kept apart so that they can be checked without a process.
// The window title: the record's own, else "<display name> (Recompiled)".
void host_compose_window_title(const SnesDesktopGame *game, char *out, size_t capacity);
// 1 when sha256 is 64 hex digits and crc32 8 hex digits (either case).
int32_t host_rom_identity_ok(const char *sha256, const char *crc32);
// The title's revision rows plus, when the expected dump is not among them, a row for it; the
// fallback row's label is written into label (160 characters). The caller frees the array.
SnesRomRevision *host_build_rom_catalog(const SnesDesktopGame *game, int32_t *count, char *label, size_t labelCapacity);
// Seat count (2..8), window scale (0 gives 2, above 10 gives 10) and the audio settings' bounds.
int32_t host_clamp_pad_seats(int32_t seats);
int32_t host_clamp_window_scale(int32_t scale);
int32_t host_sanitize_audio_freq(int32_t freq);
int32_t host_sanitize_audio_channels(int32_t channels);
int32_t host_sanitize_audio_samples(int32_t samples);
// The mixer volume 0..128 for a configured volume 0..100.
int32_t host_mixer_volume(int32_t volume);
// The window size for a scale: WindowSize when both set, else scale x the record's base size.
void host_window_size(const SnesDesktopGame *game, int32_t frameWidth, int32_t scale, int32_t *width, int32_t *height);
// Fits a window size into the display's usable area (maxWidth x maxHeight; a bound of 0 or less is
// unknown and not applied), and below at 1 x 1. True when the size had to change.
bool host_fit_window_size(int32_t *width, int32_t *height, int32_t maxWidth, int32_t maxHeight);

// ---- public host API (main thread, once the window exists) ----
int32_t kestrix_desktop_frame_width(void);
int32_t kestrix_desktop_frame_height(void);
void kestrix_desktop_request_clock_reset(void);
int32_t kestrix_host_frame_is_live(void);
void kestrix_request_exit(void);
void kestrix_desktop_set_widescreen(int32_t on);
void kestrix_set_fullscreen(int32_t value);
int32_t kestrix_get_fullscreen(void);
void kestrix_set_vsync(int32_t value);
int32_t kestrix_get_vsync(void);
void kestrix_set_frame_blend(int32_t on);
int32_t kestrix_get_frame_blend(void);
void kestrix_set_run_ahead(int32_t frames);
int32_t kestrix_get_run_ahead(void);
void kestrix_set_window_scale(int32_t scale);
int32_t kestrix_get_window_scale(void);
int32_t kestrix_desktop_new_renderer(void);
void kestrix_desktop_set_new_renderer(int32_t on);
// The swap interval the settings ask for: 0 off, 1 on, -1 adaptive.
int32_t host_swap_interval(void);

// ---- main loop state ----
extern uint8_t g_reset_clock;
extern uint8_t g_turbo;
extern uint8_t g_paused;
extern uint32_t g_present_frame;
extern double g_present_alpha;
extern uint8_t g_profile;

// The machine's state generation as the main loop last saw it. A change seen by the loop (a reset,
// a state loaded by a hotkey or a script) resets the HD path, the audio timeline and rewind;
// host_state_generation_adopt, called when the save-state browser or the rewind filmstrip closes,
// takes a change made there without resetting rewind.
void host_state_generation_check(void);
void host_state_generation_adopt(void);
// Host time in seconds: the performance counter over its frequency.
double host_now(void);
// The loop's profile stages, in report order.
enum {
  kStageGuest, kStageRasterCapture, kStageSurfaceAcquire, kStageCompose, kStageUploadPresent,
  kStageStateTrace, kStageGameHook, kStageEventPump, kStageDeadlineWait, kHostStageCount
};
// Adds one measure to a stage (nothing while profiling is inactive).
void host_profile_add(int stage, double seconds);
// Appends a frame-timing record after a presentation (while profiling with a timing file).
void host_frame_timing_append(void);

// ---- presentation ----

// The presenter's operations, in this order.
struct RendererFuncs {
  bool (*Init)(SDL_Window *window);
  void (*Destroy)(void);
  void (*GetOutputSize)(int32_t *width, int32_t *height);
  void (*BeginDraw)(int32_t width, int32_t height, void **pixels, int32_t *pitch);
  void (*EndDraw)(void);
  void (*Reconfigure)(int32_t swapInterval);
};
extern RendererFuncs g_renderer_funcs;

enum { kHostPixelsWidth = 800, kHostPixelsHeight = 240, kHostStageBytes = 0xF0000 };
extern uint32_t g_my_pixels[kHostPixelsWidth * kHostPixelsHeight];
extern int32_t g_frozen_w, g_frozen_h;

void PreparePpuFrame(void);
int32_t CaptureSimulationFrame(uint32_t frame);
void RunaheadCapture(void *context, int final);
void DrawPpuFrameWithPerf(void);
void RtlDrawPpuFrame(void *pixels, int32_t pitch);
int ComposeStateThumbnail(uint32_t *dst, int32_t capacity, int32_t *width, int32_t *height);
void PresentFrozenWithOverlay(void);
void ComposeOsd(uint32_t *surface, int32_t pitch, int32_t width, int32_t height, int32_t divisor);
void HdOsdRect(const uint32_t *image, int32_t imageWidth, int32_t imageHeight, int32_t x, int32_t y, int32_t width,
               int32_t height, int32_t planeWidth, int32_t planeHeight);
// Writes a PPM capture; false when the file cannot be created.
bool WritePpm(const char *path, const uint32_t *pixels, int32_t pitch, int32_t width, int32_t height, uint32_t frame,
              int announce);
void ChangeWindowScale(int32_t step);
// Fills the presenter catalogue once (ids "auto", "opengl", then SDL's render drivers).
void RendererEnumerate(void);

// The letterbox rule of the SDL presenter for a frame in an output of the given size (pure).
// aspect: 0 (7:6 pixels), 1 (square pixels), 2 (7:8); values above 2 read as 0.
void host_letterbox_rect(int32_t frameWidth, int32_t frameHeight, int32_t outputWidth, int32_t outputHeight,
                         int32_t aspect, bool ignoreAspect, SnesViewportRect *rect);
// The picture size rule: a width above the limit (800 widescreen, 1024 otherwise) or below 1 gives
// 256; a height outside 1..240 gives 224.
void host_clamp_frame_size(bool widescreenCapable, int32_t *width, int32_t *height);

// The SDL presenter.
bool SdlRenderer_Init(SDL_Window *window);
void SdlRenderer_Destroy(void);
void SdlRenderer_GetOutputSize(int32_t *width, int32_t *height);
void SdlRenderer_BeginDraw(int32_t width, int32_t height, void **pixels, int32_t *pitch);
void SdlRenderer_EndDraw(void);
void SdlRenderer_Reconfigure(int32_t swapInterval);
void SdlRenderer_Fill(RendererFuncs *funcs);
// Presentation resources released at shutdown.
void host_present_shutdown(void);
// Drops the HD capture's frames: after a reset or a loaded state they show another machine state.
void host_present_hd_reset(void);

// ---- audio output ----
extern SDL_AudioStream *g_audio_stream;
extern uint32_t g_audio_device;
extern uint8_t g_audio_channels;
extern int32_t g_frames_per_block;
extern int16_t *g_audiobuffer;
extern int32_t g_sdl_audio_mixer_volume;
// Sets the mixer volume (0..128) under the audio mutex: the audio thread reads it while it mixes.
void host_audio_set_volume(int32_t volume);
extern uint8_t g_audio_primed;

// The callback starts rendering only once more than kHostAudioPrimeThreshold frames wait in the
// ring, so that the first blocks do not run it dry; with kHostAudioUnprimeLevel frames or fewer
// left after a block it goes back to waiting.
enum { kHostAudioPrimeThreshold = 2135, kHostAudioUnprimeLevel = 3 };
// Frames of one rendered block: the device rate / 60, rounded half up.
int32_t host_audio_frames_per_block(int32_t rate);
// Allocates the zeroed block buffer for the current channels and block size; false when it fails.
bool host_audio_alloc_block(void);
void host_audio_free(void);
void AudioStreamCallback(void *userdata, SDL_AudioStream *stream, int additional, int total);
void HostWaitForAudioProducer(void);
void ResetAudioTimeline(void);
