// host/host_present.cpp: presentation: binding the PPU's output before a frame is drawn, drawing
// and capturing it, composing it into the presenter's surface with the on-screen display, the
// frozen frame of the modal loops, PPM captures, the window-scale steps, the window hit test, and
// the SDL presenter, which shows the frame as a letterboxed streaming texture.
#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diag/host_report.h"
#include "host/brv_config.h"
#include "host/crc32.h"
#include "host/host_main.h"
#include "host/host_services.h"
#include "machine/rtl_game_info.h"
#include "machine/snes.h"
#include "platform/env.h"
#include "ppu/hd_frame.h"
#include "ppu/ppu.h"
#include "present/opengl.h"
#include "ppu/widescreen.h"

// Presenter table that SdlRenderer_Fill fills for the SDL presenter. PreparePpuFrame reads the
// output size through GetOutputSize, and both drawing paths here bracket their work with BeginDraw
// and EndDraw.
RendererFuncs g_renderer_funcs;
// The PPU draws into this buffer after PpuBeginDrawing in PreparePpuFrame. Its pitch is 1024 bytes
// (256 pixels) for a narrow frame and width x 4 bytes for a widescreen one. The title's compose
// hook or RtlWidescreenPresent turns it into the presented picture.
uint32_t g_my_pixels[kHostPixelsWidth * kHostPixelsHeight];
// A frame that fits kHostStageBytes is composed here rather than in the locked surface. The frozen
// copy and the captures then read ordinary memory, and the result is copied to the surface last.
static uint32_t g_frame_stage[kHostStageBytes / 4];
// Packed copy (pitch width x 4) of the last staged picture. PresentFrozenWithOverlay enlarges it
// under the modal overlays.
static uint32_t g_frozen_frame[kHostStageBytes / 4];
// Zero until a staged frame has been presented. While they are zero, PresentFrozenWithOverlay
// falls back to the current frame size and a black picture.
int32_t g_frozen_w, g_frozen_h;
// The last presented picture (g_frozen_w x g_frozen_h, packed), which the modal loops draw over.
const uint32_t *HostFrozenFrame(void) { return g_frozen_frame; }
// HD overlay plane, one pixel per frame pixel. It grows with realloc and never shrinks; the
// capacity is counted in pixels, not bytes.
static uint32_t *g_hd_osd;
static size_t g_hd_osd_capacity;
// Set only inside DrawPpuFrameWithPerf, between building the plane and handing it over. At any
// other time HdOsdRect leaves the plane untouched.
static uint8_t g_hd_osd_active;
static int32_t g_hd_osd_width, g_hd_osd_height;
// Set when the title's compose hook produced the picture. In that case the host's own Mode 7
// capture is not used for the HD frame.
static uint8_t g_custom_frame;
// Created on first need in PreparePpuFrame and released in host_present_shutdown.
static SnesHdCapture *g_hd_capture;
// Last drawable size that was reported as positive. It is used when neither the presenter nor the
// window reports one, starting at 256 x 224.
static int32_t g_last_drawable_width = 256, g_last_drawable_height = 224;

// Displayed width of a frame of width w is w x numerator / denominator: 7:6 gives the 4:3 shape of
// a 256 x 224 picture on a television, 1:1 square pixels, 7:8 the square frame.
static const int kNumerators[3] = {7, 1, 7};
// Indexed by g_config.display_aspect. host_letterbox_rect treats any index outside 0..2 as 0.
static const int kDenominators[3] = {6, 1, 8};

// ---- picture size and letterbox (pure) ----

void host_clamp_frame_size(bool widescreenCapable, int32_t *width, int32_t *height) {
  // Widescreen titles may ask for up to 800 columns, others up to 1024. A width outside 1..limit
  // becomes 256 and a height outside 1..240 becomes 224. For example, 900 x 239 on a widescreen
  // title gives 256 x 239.
  int32_t limit = widescreenCapable ? 800 : 1024;
  if (*width > limit || *width < 1) *width = 256;
  if (*height < 1 || *height > 240) *height = 224;
}

// Fits the displayed shape (width scaled by the aspect ratio) into the output, centres it, and
// fills any axis whose slack is too small for a bar. Example: 256 x 224, aspect 0, output 1280 x
// 720. Then u = 298.67 and s = min(4.29, 3.21) = 3.21, giving dw = 960 and dh = 720. slackX = 320
// exceeds maxX = 5, so x = 160 and w = 960; slackY = 0, so y = 0 and h = 720.
void host_letterbox_rect(int32_t frameWidth, int32_t frameHeight, int32_t outputWidth, int32_t outputHeight,
                         int32_t aspect, bool ignoreAspect, SnesViewportRect *rect) {
  // Keeps the rectangle at least 1 x 1 even when the output size is unknown or zero.
  int32_t ow = outputWidth < 1 ? 1 : outputWidth;
  int32_t oh = outputHeight < 1 ? 1 : outputHeight;
  *rect = SnesViewportRect{0, 0, ow, oh};
  if (ignoreAspect || frameWidth <= 0 || frameHeight <= 0 || outputWidth <= 0 || outputHeight <= 0) return;
  if (aspect < 0 || aspect > 2) aspect = 0;
  double u = (double)frameWidth * kNumerators[aspect] / kDenominators[aspect];
  double v = frameHeight;
  double s = std::fmin(ow / u, oh / v);
  int32_t dw = (int32_t)(u * s + 0.5), dh = (int32_t)(v * s + 0.5);
  // A slack of a few pixels (less than one source pixel's worth of scale) is not worth a bar:
  // the picture is stretched over it instead.
  int32_t slackX = ow - dw, slackY = oh - dh;
  // Output pixels per source pixel, rounded up: 1280 / 256 gives 5. A slack from 1 up to this
  // count is absorbed by stretching.
  int32_t maxX = (ow + frameWidth - 1) / frameWidth, maxY = (oh + frameHeight - 1) / frameHeight;
  if (slackX >= 1 && slackX <= maxX) {
    rect->x = 0;
    rect->w = ow;
  } else {
    rect->x = slackX / 2;
    rect->w = dw;
  }
  if (slackY >= 1 && slackY <= maxY) {
    rect->y = 0;
    rect->h = oh;
  } else {
    rect->y = slackY / 2;
    rect->h = dh;
  }
}

// ---- preparing, drawing and capturing a frame ----

void PreparePpuFrame(void) {
  // Output size comes from the presenter first, then the window, then the last known size, so a
  // minimized window still gets a usable frame size.
  int32_t dw = 0, dh = 0;
  if (g_renderer_funcs.GetOutputSize) g_renderer_funcs.GetOutputSize(&dw, &dh);
  if ((dw <= 0 || dh <= 0) && g_window) SDL_GetWindowSize(g_window, &dw, &dh);
  if (dw > 0 && dh > 0) {
    g_last_drawable_width = dw;
    g_last_drawable_height = dh;
  } else {
    dw = g_last_drawable_width;
    dh = g_last_drawable_height;
  }
  // Frame size starts from the title's declared size (default 256 x 224). The title's frame_size
  // hook may then change it from the drawable size, and the result is clamped.
  int32_t w = g_game && g_game->frame_width > 0 ? g_game->frame_width : 256;
  int32_t h = g_game && g_game->frame_height > 0 ? g_game->frame_height : 224;
  if (g_game && g_game->frame_size) g_game->frame_size(dw, dh, &w, &h);
  bool wide = g_game && g_game->widescreen_capable;
  host_clamp_frame_size(wide, &w, &h);
  g_snes_width = w;
  g_snes_height = h;
  // Extra columns on each side of the 256-column picture; a 400-wide frame gives 72.
  g_ws_extra = wide ? (w - 256) / 2 : 0;
  // Bit 8 follows no_sprite_limits on every frame; all other render flags are kept.
  g_ppu_render_flags = (g_ppu_render_flags & ~8u) | (g_config.no_sprite_limits ? 8u : 0u);
  if (!g_ppu) return;
  // Bit 1 is added to the flags only when extra columns exist.
  uint32_t pitch = wide ? (uint32_t)w * 4 : 1024;
  uint32_t flags = g_ppu_render_flags | (g_ws_extra > 0 ? 1u : 0u);
  PpuBeginDrawing(g_ppu, g_my_pixels, pitch, flags);
  PpuSetExtraSpace(g_ppu, (uint32_t)g_ws_extra);
  // Mode 7 frames are recorded for the OpenGL presenter's HD compositor unless the title brings
  // its own HD frames.
  if (g_config.mode7_enabled && !(g_game && g_game->hd_frame_source) && g_config.output_method == 2) {
    if (!g_hd_capture) g_hd_capture = SnesHdCaptureCreate();
    if (g_hd_capture) SnesHdCaptureBind(g_hd_capture, g_ppu, (uint32_t)h);
  } else if (g_hd_capture) {
    SnesHdCaptureBind(g_hd_capture, nullptr, 0);
  }
}

// Order matters: bind the output, run the title's before_capture, draw, run after_draw on the
// pixels. Returns the title's capture_done result, or 0 without that hook.
int32_t CaptureSimulationFrame(uint32_t frame) {
  PreparePpuFrame();
  if (g_game && g_game->before_capture) g_game->before_capture(frame);
  if (g_rtl_game_info && g_rtl_game_info->draw_frame) g_rtl_game_info->draw_frame();
  if (g_game && g_game->after_draw) g_game->after_draw(g_my_pixels, frame);
  if (g_game && g_game->capture_done) return g_game->capture_done(g_my_pixels, frame);
  return 0;
}

// Context points to a uint32_t frame number. The final pass runs a full capture for that number
// plus one (1 when the context is null); earlier passes only draw.
void RunaheadCapture(void *context, int final) {
  uint32_t *counter = (uint32_t *)context;
  if (final) CaptureSimulationFrame((counter ? *counter : 0) + 1);
  else if (g_rtl_game_info && g_rtl_game_info->draw_frame) g_rtl_game_info->draw_frame();
}

void RtlDrawPpuFrame(void *pixels, int32_t pitch) {
  if (!pixels) return;
  // Title compose runs at alpha 1.0. A nonzero result marks the frame as custom and skips the
  // widescreen presenter.
  if (g_game && g_game->compose && g_game->compose(pixels, pitch, g_my_pixels, g_snes_width, g_snes_height, 1.0)) {
    g_custom_frame = 1;
    return;
  }
  RtlWidescreenPresent(pixels, pitch, g_my_pixels, g_snes_width, g_snes_height);
}

// Works only with a title compose hook and a capacity (in pixels) of at least width x height. The
// pitch used is width x 4. Returns 1 and the size on success, 0 otherwise.
int ComposeStateThumbnail(uint32_t *dst, int32_t capacity, int32_t *width, int32_t *height) {
  if (!g_game || !g_game->compose || capacity < g_snes_width * g_snes_height) return 0;
  if (!g_game->compose(dst, g_snes_width * 4, g_my_pixels, g_snes_width, g_snes_height, 1.0)) return 0;
  *width = g_snes_width;
  *height = g_snes_height;
  return 1;
}

// ---- on-screen display ----

void HdOsdRect(const uint32_t *image, int32_t imageWidth, int32_t imageHeight, int32_t x, int32_t y, int32_t width,
               int32_t height, int32_t planeWidth, int32_t planeHeight) {
  // Scales the image nearest-neighbour into the rectangle and blends it into the HD plane,
  // skipping rows and columns outside the plane. Source row r x imageHeight / height is used, so a
  // 100-wide image drawn 50 wide reads every second column.
  if (!g_hd_osd_active || !g_hd_osd || !image || width <= 0 || height <= 0) return;
  for (int32_t r = 0; r < height; r++) {
    int32_t line = y + r;
    if (line < 0 || line >= planeHeight) continue;
    const uint32_t *srcRow = image + (size_t)(r * imageHeight / height) * imageWidth;
    for (int32_t k = 0; k < width; k++) {
      int32_t col = x + k;
      if (col < 0 || col >= planeWidth) continue;
      uint32_t s = srcRow[k * imageWidth / width];
      uint32_t &d = g_hd_osd[(size_t)line * planeWidth + col];
      // Per channel the result is d x (255 − a) + s x a, divided by 255; alpha becomes a + da x
      // (255 − a) / 255. For example, a = 128 with dc = 0 and sc = 255 gives 128.
      uint32_t a = s >> 24;
      uint32_t out = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        uint32_t dc = (d >> shift) & 255, sc = (s >> shift) & 255;
        out |= ((dc * (255 - a) + sc * a) / 255) << shift;
      }
      out |= (a + (d >> 24) * (255 - a) / 255) << 24;
      d = out;
    }
  }
}

// Divisor shrinks both the panels and the 4-pixel margin. The status panel goes top-left, and the
// volume panel at the right edge, vertically centred. Each panel is drawn onto the surface and
// also into the HD plane when that plane is active. snes_osd_present_done follows even when no
// panel was shown.
void ComposeOsd(uint32_t *surface, int32_t pitch, int32_t width, int32_t height, int32_t divisor) {
  if (divisor < 1) divisor = 1;
  const uint32_t *img;
  int iw, ih;
  if (snes_osd_image(&img, &iw, &ih) && img && iw > 0 && ih > 0) {
    int32_t p = 4 / divisor;
    snes_ovl_blit_panel_rect(surface, pitch, width, height, img, iw, ih, p, p, iw / divisor, ih / divisor);
    HdOsdRect(img, iw, ih, p, p, iw / divisor, ih / divisor, g_hd_osd_width, g_hd_osd_height);
  }
  if (snes_osd_volume_image(&img, &iw, &ih) && img && iw > 0 && ih > 0) {
    int32_t w = iw / divisor, h = ih / divisor;
    // Example: width 256, height 224, a 40 x 100 volume image and divisor 2 give a 20 x 50 panel
    // at x = 234, y = 87.
    int32_t x = width - 4 / divisor - w, y = (height - h) / 2;
    snes_ovl_blit_panel_rect(surface, pitch, width, height, img, iw, ih, x, y, w, h);
    HdOsdRect(img, iw, ih, x, y, w, h, g_hd_osd_width, g_hd_osd_height);
  }
  snes_osd_present_done();
}

// ---- captures ----

bool WritePpm(const char *path, const uint32_t *pixels, int32_t pitch, int32_t width, int32_t height, uint32_t frame,
              int announce) {
  // Writes a binary P6 PPM with 8-bit RGB, taking red, green and blue from bits 16, 8 and 0 of
  // each pixel and dropping the top byte. Rows are read pitch bytes apart.
  FILE *f = fopen(path, "wb");
  if (!f) {
    host_report_breadcrumb("screenshot: cannot open %s", path);
    return false;
  }
  fprintf(f, "P6\n%d %d\n255\n", width, height);
  // One row buffer is reused for every line. When it cannot be allocated, no rows are written and
  // the call returns false.
  uint8_t *row = (uint8_t *)malloc((size_t)width * 3 + 1);
  bool ok = row != nullptr;
  for (int32_t y = 0; ok && y < height; y++) {
    const uint32_t *src = (const uint32_t *)((const uint8_t *)pixels + (size_t)y * pitch);
    for (int32_t x = 0; x < width; x++) {
      row[x * 3 + 0] = (uint8_t)(src[x] >> 16);
      row[x * 3 + 1] = (uint8_t)(src[x] >> 8);
      row[x * 3 + 2] = (uint8_t)src[x];
    }
    ok = fwrite(row, 3, (size_t)width, f) == (size_t)width;
  }
  free(row);
  // fclose's result counts too, so a failed final flush also returns false. The announcement
  // appears only on success when announce is nonzero.
  ok = fclose(f) == 0 && ok;
  if (ok && announce) host_report_breadcrumb("screenshot: wrote %s (%dx%d) at frame %u", path, width, height, frame);
  return ok;
}

// Environment settings, read once on the first WriteCaptures call. screenshot_done limits the
// single screenshot to one write. from and to bound g_present_frame for the log and the
// per-present images. logged numbers both the CSV rows and the image names.
struct CaptureSettings {
  bool read;
  const char *screenshot;
  uint32_t screenshot_frame;
  bool screenshot_done;
  const char *dir;
  const char *log;
  uint32_t from, to;
  FILE *log_file;
  uint32_t logged;
};
static CaptureSettings s_capture;

// strtoul with base 0 accepts decimal, 0x hexadecimal and leading-0 octal. Text without leading
// digits gives the fallback, and anything after the digits is ignored.
static uint32_t EnvNumber(const char *name, uint32_t fallback) {
  const char *v = HostGetenv(name);
  if (!v) return fallback;
  char *end = nullptr;
  unsigned long n = strtoul(v, &end, 0);
  return end == v ? fallback : (uint32_t)n;
}

static void WriteCaptures(const uint32_t *target, int32_t pitch, int32_t width, int32_t height) {
  CaptureSettings &c = s_capture;
  if (!c.read) {
    c.read = true;
    c.screenshot = HostGetenv("SCREENSHOT");
    c.screenshot_frame = EnvNumber("SCREENSHOT_FRAME", 1);
    c.dir = HostGetenv("SCREENSHOT_DIR");
    c.log = HostGetenv("PRESENT_LOG");
    c.from = EnvNumber("SCREENSHOT_FROM", 0);
    c.to = EnvNumber("SCREENSHOT_TO", 0x7FFFFFFF);
  }
  // The screenshot is the first present whose frame number reaches SCREENSHOT_FRAME (default 1).
  if (c.screenshot && !c.screenshot_done && g_present_frame >= c.screenshot_frame) {
    c.screenshot_done = true;
    WritePpm(c.screenshot, target, pitch, width, height, g_present_frame, 1);
  }
  // By default the range covers frames 0 through 0x7FFFFFFF. Either a directory or a log path
  // enables the per-present work.
  if ((!c.dir && !c.log) || g_present_frame < c.from || g_present_frame > c.to) return;
  // Opened lazily: PRESENT_LOG wins over presents.csv in the directory. If fopen fails, the next
  // call tries again.
  if (!c.log_file) {
    char path[1024];
    if (c.log) snprintf(path, sizeof(path), "%s", c.log);
    else snprintf(path, sizeof(path), "%s/presents.csv", c.dir);
    c.log_file = fopen(path, "w");
    if (c.log_file) fputs("present,frame,alpha,crc32,luma\n", c.log_file);
  }
  if (c.log_file) {
    // CRC-32 with the usual all-ones start and a final inversion. Luma is the mean of R, G and B
    // over every pixel, 0..255, so an all-white frame gives 255.
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t sum = 0;
    for (int32_t y = 0; y < height; y++) {
      const uint32_t *row = (const uint32_t *)((const uint8_t *)target + (size_t)y * pitch);
      crc = crc32_update(crc, row, (size_t)width * 4);
      for (int32_t x = 0; x < width; x++) sum += ((row[x] >> 16) & 255) + ((row[x] >> 8) & 255) + (row[x] & 255);
    }
    double luma = width > 0 && height > 0 ? (double)sum / ((double)width * 3 * height) : 0.0;
    fprintf(c.log_file, "%u,%u,%.4f,%08x,%.3f\n", c.logged, g_present_frame, g_present_alpha, ~crc, luma);
    // Flushed on each row so that the log is complete up to the last present even if the process
    // ends abruptly.
    fflush(c.log_file);
  }
  if (c.dir) {
    // Sized above the 1024 of the other path so the directory plus "/present_NNNNNN.ppm" still
    // fits.
    char path[1100];
    snprintf(path, sizeof(path), "%s/present_%06u.ppm", c.dir, c.logged);
    WritePpm(path, target, pitch, width, height, g_present_frame, 0);
  }
  c.logged++;
}

// ---- presenting ----

static void CopyRows(void *dst, int32_t dstPitch, const void *src, int32_t srcPitch, int32_t rowBytes, int32_t rows) {
  for (int32_t y = 0; y < rows; y++)
    memcpy((uint8_t *)dst + (size_t)y * dstPitch, (const uint8_t *)src + (size_t)y * srcPitch, (size_t)rowBytes);
}

// Acquires the surface, composes into the stage or the surface, keeps the frozen copy, and builds
// the HD plane. It then draws the display, hands HD data to OpenGL, runs dumps and captures,
// copies the stage out and presents. With g_profile set, each stage's time is recorded.
void DrawPpuFrameWithPerf(void) {
  double t0 = g_profile ? host_now() : 0;
  int32_t width = g_snes_width, height = g_snes_height;
  void *surface = nullptr;
  int32_t surfacePitch = 0;
  g_renderer_funcs.BeginDraw(width, height, &surface, &surfacePitch);
  if (g_profile) host_profile_add(kStageSurfaceAcquire, host_now() - t0);
  // EndDraw is still called so every BeginDraw stays paired, but nothing is drawn.
  if (!surface) {
    g_renderer_funcs.EndDraw();
    return;
  }
  double t1 = g_profile ? host_now() : 0;
  // Computed in 64 bits so a large width x height cannot wrap before the comparison.
  bool staged = (int64_t)width * height * 4 <= kHostStageBytes;
  void *target = staged ? (void *)g_frame_stage : surface;
  int32_t pitch = staged ? width * 4 : surfacePitch;
  g_custom_frame = 0;
  if (g_game->compose && g_game->compose(target, pitch, g_my_pixels, width, height, g_present_alpha))
    g_custom_frame = 1;
  else
    RtlWidescreenPresent(target, pitch, g_my_pixels, width, height);
  // Unstaged frames keep the previous frozen picture.
  if (width > 0 && height > 0 && staged) {
    CopyRows(g_frozen_frame, width * 4, target, pitch, width * 4, height);
    g_frozen_w = width;
    g_frozen_h = height;
  }
  // The HD frame of this picture and an overlay plane for it, which the on-screen display is
  // blended into as well.
  g_hd_osd_active = 0;
  const SnesHdFrame *hd = nullptr;
  // HD data is skipped while frames are blended. The title's own HD source is preferred, and the
  // host capture is used only for a non-custom frame. The plane is built only when the HD frame's
  // width and line count match this frame.
  if (g_config.mode7_enabled && !g_config.frame_blend) {
    if (g_game && g_game->hd_frame_source) hd = g_game->hd_frame_source();
    else if (!g_custom_frame) hd = SnesHdCaptureFrame(g_hd_capture);
    SnesHdFrameViewInfo view;
    if (hd && SnesHdFrameView(hd, &view) && view.width == (uint32_t)width && view.lines == (uint32_t)height) {
      const size_t need = (size_t)width * height;
      // If realloc fails, the old buffer stays, need exceeds the capacity, and the plane stays
      // inactive this frame.
      if (need > g_hd_osd_capacity) {
        uint32_t *grown = (uint32_t *)realloc(g_hd_osd, need * 4);
        if (grown) {
          g_hd_osd = grown;
          g_hd_osd_capacity = need;
        }
      }
      if (need <= g_hd_osd_capacity) {
        for (int32_t y = 0; y < height; y++)
          memcpy(g_hd_osd + (size_t)y * width, view.lineRecords[y].overlay, (size_t)width * 4);
        g_hd_osd_width = width;
        g_hd_osd_height = height;
        g_hd_osd_active = 1;
      }
    }
  }
  ComposeOsd((uint32_t *)target, pitch, width, height, 2);
  // Only output method 2 receives the HD frame. The flag is cleared afterwards so later ComposeOsd
  // calls, such as from PresentFrozenWithOverlay, leave the plane alone.
  if (g_config.output_method == 2 && g_hd_osd_active) kestrix_opengl_set_hd(hd, g_hd_osd, width * 4);
  g_hd_osd_active = 0;
  // Dumps use the frame counter minus one, or 0 while the counter is 0.
  uint32_t dumpFrame = snes_frame_counter ? snes_frame_counter - 1 : 0;
  FrameDump_Present(dumpFrame, target, pitch, width, height);
  FrameDump_Ppu(dumpFrame, g_ppu);
  WriteCaptures((const uint32_t *)target, pitch, width, height);
  if (g_profile) host_profile_add(kStageCompose, host_now() - t1);
  double t2 = g_profile ? host_now() : 0;
  // Copied last, so captures, dumps and the frozen copy all saw the same finished pixels.
  if (staged) CopyRows(surface, surfacePitch, target, pitch, width * 4, height);
  g_renderer_funcs.EndDraw();
  if (g_profile) host_profile_add(kStageUploadPresent, host_now() - t2);
  host_frame_timing_append();
}

// Indexed by overlay kind, so each dump file is written once per run.
static bool s_overlay_dumped[2];

// The save-state browser takes precedence over the rewind filmstrip. The frozen picture is drawn
// at twice its size, and the display is drawn even without an overlay.
void PresentFrozenWithOverlay(void) {
  const uint32_t *img = nullptr;
  int iw = 0, ih = 0;
  int kind = -1;  // 0 save-state browser, 1 rewind filmstrip
  if (snes_savestate_menu_overlay_image(&img, &iw, &ih) && img) kind = 0;
  else if (snes_rewind_overlay_image(&img, &iw, &ih) && img) kind = 1;
  int32_t fw = g_frozen_w ? g_frozen_w : g_snes_width, fh = g_frozen_h ? g_frozen_h : g_snes_height;
  // For example, a 256 x 224 frozen frame gives a 512 x 448 output.
  int32_t ow = fw * 2, oh = fh * 2;
  void *surface = nullptr;
  int32_t pitch = 0;
  g_renderer_funcs.BeginDraw(ow, oh, &surface, &pitch);
  if (surface) {
    uint32_t *out = (uint32_t *)surface;
    if (g_frozen_w && g_frozen_h) snes_ovl_upscale_frame(out, pitch, ow, oh, g_frozen_frame, g_frozen_w * 4, g_frozen_w, g_frozen_h);
    else
      for (int32_t y = 0; y < oh; y++) memset((uint8_t *)surface + (size_t)y * pitch, 0, (size_t)ow * 4);
    if (kind == 0) {
      snes_ovl_blit_panel(out, pitch, ow, oh, img, iw, ih);
    } else if (kind == 1) {
      // The filmstrip keeps its own height unless that is below 1 or taller than the frozen frame,
      // in which case it takes a third of the output (149 of 448). It spans the full width at the
      // bottom.
      int32_t h = ih < 1 || ih > g_frozen_h ? oh / 3 : ih;
      snes_ovl_blit_panel_rect(out, pitch, ow, oh, img, iw, ih, 0, oh - h, ow, h);
    }
    // Divisor is 2 only for outputs narrower than 511; a 256-wide frame doubled to 512 uses 1.
    ComposeOsd(out, pitch, ow, oh, ow < 511 ? 2 : 1);
    if (kind >= 0 && !s_overlay_dumped[kind]) {
      // The environment names the file: OVERLAY_DUMP for the browser, REWIND_DUMP for the
      // filmstrip.
      if (const char *path = HostGetenv(kind == 0 ? "OVERLAY_DUMP" : "REWIND_DUMP")) {
        s_overlay_dumped[kind] = true;
        WritePpm(path, out, pitch, ow, oh, g_present_frame, 0);
        fprintf(stderr, "[overlay_dump] wrote %s (%dx%d, %s)\n", path, ow, oh,
                kind == 0 ? "save-state browser" : "rewind filmstrip");
      }
    }
  }
  g_renderer_funcs.EndDraw();
}

// ---- window ----

void ChangeWindowScale(int32_t step) {
  if (!g_window) return;
  // Fullscreen, minimized or maximized windows keep their size.
  if (SDL_GetWindowFlags(g_window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) return;
  // Without title hooks, the base is 5/4 of the frame width, rounded: 256 gives (1280 + 2) / 4 =
  // 320. The base height is 240.
  int32_t baseW = g_game->window_width ? g_game->window_width(g_snes_width) : (g_snes_width * 5 + 2) / 4;
  int32_t baseH = g_game->window_height ? g_game->window_height() : 240;
  if (baseW < 1) baseW = 1;
  if (baseH < 1) baseH = 1;
  SDL_DisplayID display = SDL_GetDisplayForWindow(g_window);
  SDL_Rect bounds;
  // Without usable display bounds, the scale may reach 10 and the window is centred.
  bool known = display && SDL_GetDisplayUsableBounds(display, &bounds);
  int top = 31, left = 1, bottom = 1, right = 1;
  int32_t largest = 10;
  if (known) {
    if (!SDL_GetWindowBordersSize(g_window, &top, &left, &bottom, &right)) {
      top = 31;
      left = bottom = right = 1;
    }
    // Base sizes that fit inside the usable area minus the borders, with a quarter-base tolerance.
    // Example: 1920 x 1040 bounds, 320 x 240 base and borders 31/1/1/1 give a = 1998 / 320 = 6 and
    // b = 1068 / 240 = 4, so largest is 4.
    int32_t a = (bounds.w + baseW / 4 - left - right) / baseW;
    int32_t b = (bounds.h + baseH / 4 - top - bottom) / baseH;
    largest = a < b ? a : b;
  }
  // The new scale is clamped to 1..largest.
  int32_t scale = g_current_window_scale + step;
  if (scale > largest) scale = largest;
  if (scale < 1) scale = 1;
  g_current_window_scale = (uint8_t)scale;
  int32_t w = baseW * scale, h = baseH * scale;
  SDL_SetWindowSize(g_window, w, h);
  if (!known) {
    SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    return;
  }
  float mx = 0, my = 0;
  SDL_GetGlobalMouseState(&mx, &my);
  // Centres the window on the pointer, then keeps it inside the usable bounds. The lower clamps
  // come last, so they win when the window is larger than the area.
  int32_t x = (int32_t)mx - w / 2, y = (int32_t)my - h / 2;
  int32_t maxX = bounds.x + bounds.w - left - right - w, maxY = bounds.y + bounds.h - top - bottom - h;
  if (x > maxX) x = maxX;
  if (x < bounds.x + left) x = bounds.x + left;
  if (y > maxY) y = maxY;
  if (y < bounds.y + top) y = bounds.y + top;
  SDL_SetWindowPosition(g_window, x, y);
}

SDL_HitTestResult HitTestCallback(SDL_Window *window, const SDL_Point *point, void *) {
  if (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) return SDL_HITTEST_NORMAL;
  // Holding Ctrl makes the whole window a drag handle. Otherwise a 20-pixel band at each edge
  // resizes, and corners are checked before edges.
  if (SDL_GetModState() & SDL_KMOD_CTRL) return SDL_HITTEST_DRAGGABLE;
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  const int m = 20;
  bool top = point->y < m, bottom = point->y >= h - m, left = point->x < m, right = point->x >= w - m;
  if (top) return left ? SDL_HITTEST_RESIZE_TOPLEFT : right ? SDL_HITTEST_RESIZE_TOPRIGHT : SDL_HITTEST_RESIZE_TOP;
  if (bottom)
    return left ? SDL_HITTEST_RESIZE_BOTTOMLEFT : right ? SDL_HITTEST_RESIZE_BOTTOMRIGHT : SDL_HITTEST_RESIZE_BOTTOM;
  if (left) return SDL_HITTEST_RESIZE_LEFT;
  if (right) return SDL_HITTEST_RESIZE_RIGHT;
  return SDL_HITTEST_NORMAL;
}

// ---- the SDL presenter ----

static SDL_Renderer *g_renderer;
// Streaming ARGB8888 texture. s_texture_w and s_texture_h record the size it was made with, so
// BeginDraw can detect a change.
static SDL_Texture *g_texture;
static int32_t s_texture_w, s_texture_h;
// Source rectangle covering the whole texture; g_sdl_present_rect is the letterboxed destination.
static SDL_FRect g_sdl_renderer_rect;
static SnesViewportRect g_sdl_present_rect;

static SDL_ScaleMode ScaleMode(void) { return g_config.linear_filtering ? SDL_SCALEMODE_LINEAR : SDL_SCALEMODE_NEAREST; }

// When the host's interval is -1 and the renderer refuses it, plain vsync (1) is set instead.
static void ApplySwap(void) {
  int32_t interval = host_swap_interval();
  if (!SDL_SetRenderVSync(g_renderer, interval) && interval == -1) SDL_SetRenderVSync(g_renderer, 1);
}

// Blending is disabled so the texture's alpha byte has no effect on the output.
static SDL_Texture *MakeTexture(int32_t w, int32_t h) {
  SDL_Texture *t = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (!t) return nullptr;
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(t, ScaleMode());
  s_texture_w = w;
  s_texture_h = h;
  return t;
}

bool SdlRenderer_Init(SDL_Window *window) {
  if (g_config.shader) fprintf(stderr, "Warning: Shaders are supported only with the OpenGL backend\n");
  // Output method 1 forces SDL's software renderer and never changes its vsync. Other methods let
  // SDL choose a renderer.
  g_renderer = SDL_CreateRenderer(window, g_config.output_method == 1 ? "software" : nullptr);
  if (!g_renderer) {
    printf("Failed to create renderer: %s\n", SDL_GetError());
    return false;
  }
  if (g_config.output_method != 1) ApplySwap();
  // Shown only with HOST_PROFILE or FRAME_TIMING. vsync reads −2 when it cannot be queried, and
  // display_hz falls back to 60 when unknown.
  if (HostGetenv("HOST_PROFILE") || HostGetenv("FRAME_TIMING")) {
    const char *name = SDL_GetRendererName(g_renderer);
    int vsync = -2;
    if (!SDL_GetRenderVSync(g_renderer, &vsync)) vsync = -2;
    SDL_DisplayID display = SDL_GetDisplayForWindow(window);
    const SDL_DisplayMode *mode = display ? SDL_GetCurrentDisplayMode(display) : nullptr;
    printf("Renderer: %s (vsync=%d display_hz=%.3f simulation_hz=%.6f)\n", name ? name : "(unknown)", vsync,
           mode && mode->refresh_rate > 0 ? (double)mode->refresh_rate : 60.0, g_simulation_hz);
  }
  // Sized to the current frame; BeginDraw replaces it whenever the requested size differs.
  g_texture = MakeTexture(g_snes_width, g_snes_height);
  if (!g_texture) {
    printf("Failed to create texture: %s\n", SDL_GetError());
    return false;
  }
  return true;
}

void SdlRenderer_Destroy(void) {
  if (g_texture) SDL_DestroyTexture(g_texture);
  if (g_renderer) SDL_DestroyRenderer(g_renderer);
  g_texture = nullptr;
  g_renderer = nullptr;
}

// Reports 0 x 0 without a renderer or on failure, which makes PreparePpuFrame fall back to the
// window size.
void SdlRenderer_GetOutputSize(int32_t *width, int32_t *height) {
  int w = 0, h = 0;
  if (!g_renderer || !SDL_GetCurrentRenderOutputSize(g_renderer, &w, &h)) w = h = 0;
  *width = w;
  *height = h;
}

void SdlRenderer_BeginDraw(int32_t width, int32_t height, void **pixels, int32_t *pitch) {
  *pixels = nullptr;
  *pitch = 0;
  if (!g_renderer) return;
  // A changed frame size replaces the texture; allocation failure ends the program through Die.
  if (!g_texture || s_texture_w != width || s_texture_h != height) {
    if (g_texture) SDL_DestroyTexture(g_texture);
    g_texture = MakeTexture(width, height);
    if (!g_texture) Die("SDL texture allocation failed");
  }
  int32_t ow = 0, oh = 0;
  SdlRenderer_GetOutputSize(&ow, &oh);
  // Recomputed each frame from the current output size; the title's viewport hook may then replace
  // the rectangle.
  host_letterbox_rect(width, height, ow, oh, g_config.display_aspect, g_config.ignore_aspect_ratio, &g_sdl_present_rect);
  if (g_game && g_game->viewport) g_game->viewport(width, height, ow, oh, &g_sdl_present_rect);
  g_sdl_renderer_rect = SDL_FRect{0, 0, (float)width, (float)height};
  void *p = nullptr;
  int pp = 0;
  // The whole texture is locked; on failure the caller receives a null surface.
  if (!SDL_LockTexture(g_texture, nullptr, &p, &pp)) {
    printf("Failed to lock texture: %s\n", SDL_GetError());
    return;
  }
  *pixels = p;
  *pitch = pp;
}

void SdlRenderer_EndDraw(void) {
  if (!g_renderer) return;
  if (g_texture) SDL_UnlockTexture(g_texture);
  SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
  // Clearing to black paints the letterbox bars around the present rectangle.
  SDL_RenderClear(g_renderer);
  SDL_FRect dst = {(float)g_sdl_present_rect.x, (float)g_sdl_present_rect.y, (float)g_sdl_present_rect.w,
                   (float)g_sdl_present_rect.h};
  if (g_texture) SDL_RenderTexture(g_renderer, g_texture, &g_sdl_renderer_rect, &dst);
  SDL_RenderPresent(g_renderer);
}

void SdlRenderer_Reconfigure(int32_t) {
  if (!g_renderer) return;
  if (g_config.output_method != 1) ApplySwap();
  // Reapplies the vsync choice and the filtering mode after the configuration changes.
  if (g_texture) SDL_SetTextureScaleMode(g_texture, ScaleMode());
}

// Positional initialisation, so the order must match RendererFuncs' member order.
void SdlRenderer_Fill(RendererFuncs *funcs) {
  *funcs = RendererFuncs{SdlRenderer_Init,      SdlRenderer_Destroy, SdlRenderer_GetOutputSize,
                         SdlRenderer_BeginDraw, SdlRenderer_EndDraw, SdlRenderer_Reconfigure};
}

void host_present_hd_reset(void) {
  if (g_hd_capture) SnesHdCaptureReset(g_hd_capture);
}

void host_present_shutdown(void) {
  // Releases the HD capture, the HD plane and the capture log, and resets the pointers and
  // capacity so later use starts afresh.
  SnesHdCaptureDestroy(g_hd_capture);
  g_hd_capture = nullptr;
  free(g_hd_osd);
  g_hd_osd = nullptr;
  g_hd_osd_capacity = 0;
  if (s_capture.log_file) fclose(s_capture.log_file);
  s_capture.log_file = nullptr;
}
