// host/host_services.h: the operations of the runtime library, the player features, the
// diagnostics and the PPU that the host calls and whose own headers do not declare them yet.
#pragma once
#include <cstddef>
#include <cstdint>

struct Ppu;

// MSU-1: where its packs are looked for, beside the ROM.
void msu1_set_rom_path(const char *path);

// Player features: run-ahead, rewind, the save-state browser, the on-screen display, overlays.
void snes_runahead_set_frames(int frames);
void snes_runahead_configure(void);
void snes_runahead_set_capture(void (*capture)(void *context, int final), void *context);
int snes_runahead_run_frame(uint32_t input);
void snes_runahead_shutdown(void);
void snes_rewind_set_defaults(int enabled, int depth, int interval);
void snes_rewind_configure(void);
void snes_rewind_shutdown(void);
void snes_rewind_note_frame(void);
void snes_rewind_note_framebuffer(const uint32_t *pixels, int width, int height);
int snes_rewind_overlay_image(const uint32_t **pixels, int *width, int *height);
void snes_savestate_menu_set_compose(int (*compose)(uint32_t *dst, int32_t capacity, int32_t *width, int32_t *height));
void snes_savestate_menu_note_frame(const uint32_t *pixels, int width, int height);
int snes_savestate_menu_overlay_image(const uint32_t **pixels, int *width, int *height);
void snes_osd_set_fps_visible(int visible);
void snes_osd_note_frame(void);
void snes_osd_set_turbo(int on);
void snes_osd_note_volume(int volume);
int snes_osd_image(const uint32_t **pixels, int *width, int *height);
int snes_osd_volume_image(const uint32_t **pixels, int *width, int *height);
void snes_osd_present_done(void);
void snes_ovl_upscale_frame(uint32_t *dst, int dstPitch, int dstWidth, int dstHeight, const uint32_t *src,
                            int srcPitch, int srcWidth, int srcHeight);
void snes_ovl_blit_panel(uint32_t *dst, int pitch, int width, int height, const uint32_t *image, int imageWidth,
                         int imageHeight);
void snes_ovl_blit_panel_rect(uint32_t *dst, int pitch, int width, int height, const uint32_t *image,
                              int imageWidth, int imageHeight, int x, int y, int drawWidth, int drawHeight);

// Diagnostics: the host report, the post-mortem report, frame dumps.
void host_report_init(const char *title, const char *version);
void host_report_fatal(const char *message);
void host_report_crash_test_tick(void);
void recomp_post_mortem_dump(const char *reason, const void *exceptionRecord);
void FrameDump_Init(const char *directory);
void FrameDump_Present(uint32_t frame, const void *pixels, int pitch, int width, int height);
void FrameDump_Ppu(uint32_t frame, const Ppu *ppu);

// PPU: the per-side extra width of the coming frame.
void PpuSetExtraSpace(Ppu *ppu, uint32_t extra);
