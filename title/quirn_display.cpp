// title/quirn_display.cpp: display hooks, aspect modes and viewport (see quirn_display.h).
#include "title/quirn_display.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "machine/cart.h"
#include "machine/common_rtl.h"
#include "machine/snes.h"
#include "ppu/ppu.h"
#include "ppu/ppu_widescreen.h"
#include "title/quirn_hooks.h"
#include "title/quirn_objects.h"
#include "title/quirn_qor_terrain.h"
#include "title/quirn_wide.h"

namespace {

// The aspect flags stored by quirn_display_configure, read by prepare and viewport.
uint8_t fit_device = 1;
uint8_t force_32_9 = 0;
// The source chosen by the last quirn_display_prepare. The margins give how many side columns that
// source fills on each side.
int32_t terrain_source = 0;
int32_t left_margin = 0, right_margin = 0;
// -1 until preview_enabled reads the environment; quirn_display_forget_environment sets it back.
int32_t enabled = -1;
const uint8_t no_margin_oam[16] = {};

constexpr int32_t kStreamMaxSide = 43;
constexpr int32_t kFrameHeight = 224;

bool preview_enabled(void) {
  if (enabled < 0) {
    const char *v = getenv("QUIRN_TERRAIN_PREVIEW");
    // Only a value starting with '1' turns the preview on; an unset, empty or other value means
    // off.
    enabled = v && v[0] == '1' ? 1 : 0;
  }
  return enabled == 1;
}

void record_vram_write(uint32_t byteAddress, uint8_t) {
  // quirn_display_reset installs this as the PPU's VRAM write hook. It forwards each store's
  // address, with work RAM, to the column stream.
  if (g_ppu) quirn_wide_vram_write(g_ppu, g_ram, byteAddress);
}

}  // namespace

int quirn_display_configure(int fitDevice, int force32x9) {
  fit_device = fitDevice ? 1 : 0;
  force_32_9 = force32x9 ? 1 : 0;
  return 1;
}

void quirn_display_forget_environment(void) { enabled = -1; }

int quirn_display_source(void) { return terrain_source; }

void quirn_display_reset(void) {
  quirn_wide_reset();
  terrain_source = 0;
  ppu_set_vram_write_log_hook(record_vram_write);
}

void quirn_display_before_guest(void) {
  // terrain_source still holds the previous frame's choice, so side state is cleared only after a
  // frame that used a source.
  if (!g_ppu || terrain_source == 0) return;
  PpuSetExtraSideSpace(g_ppu, 0, 0, 0);
  quirn_objects_vux1_clear(g_ppu);
  PpuWsSetOamLeftHints(g_ppu, nullptr);
}

int32_t quirn_display_side_width(int32_t windowWidth, int32_t windowHeight, int force32x9, int override) {
  double r;
  // Forcing 32:9 ignores both the override and the window.
  if (force32x9) {
    r = 32.0 / 9.0;
  } else if (override >= 0) {
    return override;
  } else if (windowWidth < 1) {
    return -1;
  } else if (windowHeight < 1) {
    return 0;
  } else {
    r = (double)windowWidth / (double)windowHeight;
    // Narrower windows count as 4:3, which gives 0.
    if (r < 4.0 / 3.0) r = 4.0 / 3.0;
  }
  // 192 columns fill a 4:3 height when pixels are 7/6 as wide as tall.
  if (r > 25.0 / 6.0) r = 25.0 / 6.0;
  // Example: a 16:9 window gives (1.778 * 192 - 256) / 2 = 42.67, rounded to 43. A 32:9 window
  // gives 213, and the 25/6 cap gives 272.
  return (int32_t)((r * 192.0 - 256.0) * 0.5 + 0.5);
}

void quirn_display_prepare(int32_t windowWidth, int32_t windowHeight, int32_t *frameWidth, int32_t *frameHeight) {
  // Every call starts from a plain 256 x 224 frame with no source and no margins, and each early
  // return below keeps that.
  terrain_source = 0;
  *frameWidth = 256;
  *frameHeight = kFrameHeight;
  left_margin = right_margin = 0;
  Ppu *ppu = g_ppu;
  if (!ppu) return;
  // Without forced 32:9, side columns need both Fit Device and the preview variable.
  if (!force_32_9 && !(fit_device && preview_enabled())) return;
  int32_t c = quirn_display_side_width(windowWidth, windowHeight, force_32_9, PpuWsExtraOverride());
  if (c < 1) return;
  bool stream = false;
  if (!g_snes) {
    stream = quirn_wide_prepare(ppu, g_ram);
  } else if (quirn_wide_prepare(ppu, g_ram)) {
    stream = true;
  } else {
    Cart *cart = g_snes->cart;
    if (!cart || !cart->rom) return;
    const uint8_t *rom = cart->rom;
    uint64_t size = cart->romSize;
    // In either terrain scene the frame widens by c on each side even when the terrain is not
    // prepared; the margins then stay 0 and no source fills the columns.
    if (quirn_vux3_terrain_scene(ppu, g_ram)) {
      // Only the low byte carries the verdict.
      if ((quirn_vux3_terrain_prepare(ppu, g_ram, rom, size, c) & 0xFF) == 1) {
        terrain_source = 2;
        left_margin = right_margin = c;
      }
      *frameWidth = 256 + 2 * c;
    } else if (quirn_qor_terrain_scene(ppu, g_ram)) {
      if (quirn_qor_terrain_prepare(ppu, g_ram, rom, size, c)) {
        terrain_source = 3;
        left_margin = right_margin = c;
      }
      *frameWidth = 256 + 2 * c;
    }
    // The terrain paths end here; only the column stream goes on.
    return;
  }
  if (!stream) return;
  // The stream fills at most 43 columns a side, so a wider request, such as 213 from 32:9, is cut
  // back to 43.
  if (c > kStreamMaxSide) c = kStreamMaxSide;
  int32_t left = 0, right = 0;
  quirn_wide_side_limits(&left, &right);
  // Each margin is also limited by how far the stream reaches on that side.
  left_margin = left < c ? left : c;
  right_margin = right < c ? right : c;
  terrain_source = 1;
  *frameWidth = 256 + 2 * c;
}

void quirn_display_before_raster(void) {
  Ppu *ppu = g_ppu;
  // Nothing to do when the PPU has no side space.
  if (!ppu || ppu->extraSpace == 0) return;
  PpuSetExtraSideSpace(ppu, left_margin, right_margin, 0);
  if (left_margin < ppu->extraSpace || right_margin < ppu->extraSpace) {
    // Side columns nobody fills stay black. The frame-size hook fixes the height at kFrameHeight,
    // so the bound rows are exactly that many.
    if (ppu->outputPixels) memset(ppu->outputPixels, 0, (size_t)ppu->outputPitch * kFrameHeight);
  }
  if (terrain_source == 0) return;
  PpuWsSetOamRightHints(ppu, no_margin_oam);
  PpuWsSetOamLeftHints(ppu, no_margin_oam);
  // The stream uses its own mask, game-4 terrain uses 7 (layers 0 to 2) and game-5 terrain uses 3
  // (layers 0 and 1).
  uint8_t mask = terrain_source == 1 ? (uint8_t)quirn_wide_layer_mask() : terrain_source == 2 ? 7 : 3;
  PpuSetWidescreenLayerMask(ppu, mask);
  // Only game-4 terrain widens BG3 and ends its clamp band at 240; the others pass 0.
  PpuSetWidescreenBg3Widen(ppu, terrain_source == 2 ? 1 : 0);
  for (int layer = 0; layer < 3; layer++)
    PpuSetWidescreenLayerClampBand(ppu, layer, 193, terrain_source == 2 ? 240 : 0);
  if (!g_snes || !g_snes->cart || !g_snes->cart->rom) return;
  const uint8_t *rom = g_snes->cart->rom;
  uint64_t size = g_snes->cart->romSize;
  // Objects are published per source, and only the column stream also gets the left side width.
  if (terrain_source == 3) quirn_objects_qor_publish(ppu, g_ram, rom, size, ppu->extraRight);
  else if (terrain_source == 2) quirn_objects_vux3_publish(ppu, g_ram, rom, size, ppu->extraRight);
  else quirn_objects_publish(ppu, g_ram, rom, size, ppu->extraLeft, ppu->extraRight);
}

uint8_t quirn_display_override_tile_layer(int layer) {
  switch (terrain_source) {
    // The column stream supplies layers 0 and 1 where its mask bit is set; both terrains supply
    // layer 0 only.
    case 1: return (layer == 0 || layer == 1) ? (uint8_t)((quirn_wide_layer_mask() >> layer) & 1) : 0;
    case 2:
    case 3: return layer == 0;
    default: return 0;
  }
}

int32_t quirn_display_tile(Ppu *ppu, int layer, int x, int v) {
  switch (terrain_source) {
    // The stream takes a tile row, (v >> 3) & 31, so v = 100 gives row 12. The terrains take v
    // unchanged.
    case 1: return quirn_wide_tile(ppu, layer, x, (v >> 3) & 31);
    case 2: return quirn_vux3_terrain_tile(ppu, layer, x, v);
    case 3: return quirn_qor_terrain_render_tile(ppu, layer, x, v);
    default: return -1;
  }
}

void quirn_display_viewport(int32_t fw, int32_t fh, int32_t ow, int32_t oh, SnesViewportRect *rect) {
  // With Fit Device on and a frame no wider than 256:224, the host's rectangle stands.
  if (!rect || (fit_device && (int64_t)fw * 224 <= (int64_t)fh * 256)) return;
  *rect = SnesViewportRect{0, 0, ow > 1 ? ow : 1, oh > 1 ? oh : 1};
  if (fw <= 0 || fh <= 0 || ow <= 0 || oh <= 0) return;
  // Console pixels are 7/6 as wide as tall.
  double dw = (double)fw * 7.0 / 6.0;
  double s = std::fmin((double)ow / dw, (double)oh / (double)fh);
  // Example with Fit Device off: a 256 x 224 frame in 1920 x 1080 gives dw 298.67, s = 1080 / 224,
  // w 1440 and h 1080. sx 480 exceeds ceil(1920 / 256) = 8, so x is 240, and sy 0 keeps the full
  // height.
  int32_t w = (int32_t)(dw * s + 0.5), h = (int32_t)((double)fh * s + 0.5);
  int32_t sx = ow - w, sy = oh - h;
  // A slack smaller than one frame pixel's worth of scale is stretched over rather than barred.
  if (sx > (int32_t)std::ceil((double)ow / fw) || sx <= 0) {
    rect->x = sx / 2;
    rect->w = w;
  } else {
    rect->x = 0;
    rect->w = ow;
  }
  if (sy > (int32_t)std::ceil((double)oh / fh) || sy <= 0) {
    rect->y = sy / 2;
    rect->h = h;
  } else {
    rect->y = 0;
    rect->h = oh;
  }
}
