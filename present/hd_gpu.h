// present/hd_gpu.h: the HD GPU compositor. A sealed HD frame record (ppu/hd_frame.h) is uploaded into
// nine textures (native, object, palette, metadata planes, VRAM pictures, tilemaps, affine rows,
// overlay and a coordinate plane) and redrawn at up to 64 times the native resolution: Mode 7 lines
// are sampled again per output pixel with exact integer stepping (or double precision on 4.0
// contexts), combined with the recorded objects, windows, colour math, brightness and overlay.
// Lines that are not affine and pixels marked native-only keep their native pixels.
//
// Any refusal leaves the caller drawing the native frame. A GL error at the end of a draw makes the
// compositor refuse every later frame (sticky) until it is destroyed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ppu/hd_frame.h"

enum {
  kSnesHdGpuUnits = 9,
  kSnesHdGpuPictureSlots = 256,
  kSnesHdGpuTilemapSlots = 16,
  kSnesHdGpuTimestampSlots = 4,
};

struct SnesHdGpuStats {
  uint64_t frames;
  uint64_t bytes_uploaded;  // by the last draw
  uint64_t upload_ns;       // GPU time of the uploads (last completed timing)
  uint64_t draw_ns;
  uint32_t requested_width, requested_height;
  uint32_t output_width, output_height;
  uint64_t resident_source_bytes;
  uint64_t output_bytes;
  uint8_t timestamps;
  uint64_t timed_frame;  // frame number of the last completed timing
};

struct SnesHdGpuOutput {
  uint32_t texture;
  uint32_t width, height;
  uint8_t visible_samples;
};

// The GL state saved around every use of GL by the compositor.
struct SnesHdGlState {
  int32_t program, vertex_array, active_texture;
  int32_t viewport[4], scissor[4];
  uint8_t color_mask[4];
  int32_t unpack_alignment, unpack_row_length, unpack_buffer;
  int32_t draw_framebuffer;
  uint8_t blend, depth_test, cull_face, scissor_test, framebuffer_srgb;
  int32_t texture_2d[kSnesHdGpuUnits], texture_2d_array[kSnesHdGpuUnits];
};

struct SnesHdGpu {
  uint32_t program, affine_program;
  uint32_t vertex_array;
  uint32_t textures[kSnesHdGpuUnits];
  uint32_t queries[3 * kSnesHdGpuTimestampSlots];
  uint32_t coordinate_program, coordinate_framebuffer, output_framebuffer, output_texture;
  uint32_t output_width, output_height;
  int32_t last_scale;
  uint8_t last_visible_samples;
  uint32_t coordinate_width, coordinate_height;
  uint32_t staging_width, staging_lines;
  uint32_t uploaded_width, uploaded_lines;
  uint32_t max_texture_size;
  uint32_t picture_layers;
  uint32_t pending_slot;  // slot + 1, 0 = none
  uint8_t failed;
  uint64_t generation;
  uint64_t slot_frame[kSnesHdGpuTimestampSlots];
  uint32_t *native;    // width x lines
  uint32_t *overlay;   // width x lines
  uint16_t *object;    // 4 per pixel
  uint16_t *palette;   // 256 per line
  int32_t *metadata;   // 24 per line
  double *affine;      // 8 per line
  struct {
    uint64_t hash;
    uint64_t used;
    uint8_t *copy;  // 65,536 bytes
  } pictures[kSnesHdGpuPictureSlots];
  uint8_t *tilemaps[kSnesHdGpuTilemapSlots];  // hash, width, height, then the cells
  uint64_t tilemap_used[kSnesHdGpuTilemapSlots];
  SnesHdGpuStats stats;
  uint8_t rendered_once;
};

// Needs a current context of 3.3 or later; null (silently) when the context lacks what it needs.
SnesHdGpu *SnesHdGpuCreate(void);
// Renders the frame into the compositor's output texture. native/overlay (with their pitches in
// bytes) replace the line records' own pixels when given; rows is how many rows those buffers hold
// (frames with more lines are refused).
bool SnesHdGpuRender(SnesHdGpu *gpu, const SnesHdFrame *frame, int32_t scale, uint32_t viewport_width,
                     uint32_t viewport_height, bool visible_samples, uint64_t budget, const uint32_t *native,
                     uint64_t native_pitch, const uint32_t *overlay, uint64_t overlay_pitch, uint32_t rows,
                     SnesHdGpuOutput *out);
bool SnesHdGpuAdmit(const SnesHdGpu *gpu, uint32_t width, uint32_t lines, uint32_t scale, uint64_t budget,
                    uint32_t *target_width, uint32_t *target_height);
// Draws into the framebuffer bound now, over (0, 0, output width, output height).
bool SnesHdGpuDrawLayers(SnesHdGpu *gpu, const SnesHdFrame *frame, uint32_t scale, uint32_t output_width,
                         uint32_t output_height, const uint32_t *native, uint64_t native_pitch,
                         const uint32_t *overlay, uint64_t overlay_pitch, uint32_t rows);
bool SnesHdGpuDraw(SnesHdGpu *gpu, const SnesHdFrame *frame, uint32_t scale, uint32_t output_width,
                   uint32_t output_height);
bool SnesHdGpuReadStats(SnesHdGpu *gpu, bool wait, SnesHdGpuStats *out);
void SnesHdGpuReset(SnesHdGpu *gpu);
bool SnesHdGpuSupportsAffine(const SnesHdGpu *gpu);
void SnesHdGpuDestroy(SnesHdGpu *gpu);

void hd_save(SnesHdGlState *state);
void hd_restore(const SnesHdGlState *state);
