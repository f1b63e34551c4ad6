// present/hd_gpu.cpp: the HD GPU compositor, its planes and its programs.
#include "present/hd_gpu.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "present/gl.h"

// ---- programs ----

// One triangle covering the viewport, built from the vertex index.
static const char kVertexStage[] =
    "#version 330 core\n"
    "void main() {\n"
    "  int k = gl_VertexID;\n"
    "  vec2 a = vec2(float(2 * (k % 2)), float(k & 2));\n"
    "  gl_Position = vec4(2.0 * a - 1.0, 0.0, 1.0);\n"
    "}\n";

// The 3.30 prefix leaves HD_AFFINE undefined, so the compositor built with it has no
// double-precision path and can draw only lines that are not double-affine.
static const char kPrefix330[] = "#version 330 core\n";
// The 4.00 prefix defines HD_AFFINE, which compiles the blocks that use double and packDouble2x32;
// GLSL 4.00 is needed for those. The vertex stage is compiled with no prefix because its text
// carries its own #version line.
static const char kPrefix400[] = "#version 400 core\n#define HD_AFFINE 1\n";

// Shared helpers of the two fragment programs.
#define HD_COMMON                                                                               \
  "uniform isampler2D metadata;\n"                                                              \
  "uniform usampler2D affine_plane;\n"                                                          \
  "int meta(int y, int w) { return texelFetch(metadata, ivec2(w >> 2, y), 0)[w & 3]; }\n"     \
  "int floordiv(int n, int d) { return n >= 0 ? n / d : -1 - (-(n + 1)) / d; }\n"

// aff(y, i) reads double i of line y. Each line's eight doubles are uploaded as four RGBA32UI
// texels, so double i lives in texel i >> 1: xy holds it when i is even and zw when it is odd. For
// example, i = 5 reads texel 2, zw. meta(y, w) reads the 24 per-line words the same way, from six
// RGBA32I texels.
#define HD_DOUBLES                                                                              \
  "double aff(int y, int i) {\n"                                                                \
  "  uvec4 t = texelFetch(affine_plane, ivec2(i >> 1, y), 0);\n"                              \
  "  return (i & 1) == 0 ? packDouble2x32(t.xy) : packDouble2x32(t.zw);\n"                     \
  "}\n"

// For each output pixel the shader centre-samples the requested raster (scale × native size) to
// find a native pixel n and a sub-position sub. It returns the native colour when scale is 1, when
// the line kind is below 2, or when the native tag is set. Otherwise it recomputes the background
// at sub-pixel precision, in fixed point and optionally from the coordinate plane or in double. It
// fetches the tile, then the colour index from the picture layer, and applies windows, colour
// math, brightness and the overlay's alpha.
static const char kCompositor[] =
    "uniform usampler2D native_plane;\n"
    "uniform usampler2D object_plane;\n"
    "uniform usampler2D palette_plane;\n"
    "uniform usampler2DArray picture;\n"
    "uniform usampler2DArray tilemaps;\n"
    "uniform usampler2D overlay_plane;\n"
    "uniform isampler2D coordinate_plane;\n"
    "uniform ivec2 requested;\n"
    "uniform ivec2 output_size;\n"
    "uniform int scale;\n"
    "out vec4 result;\n" HD_COMMON
    "#ifdef HD_AFFINE\n" HD_DOUBLES
    "#endif\n"
    "uint vram(int layer, int a) { return texelFetch(picture, ivec3(a & 255, a >> 8, layer), 0).r; }\n"
    "bool region(int m, bool inside) { return m == 3 || (m == 1 && !inside) || (m == 2 && inside); }\n"
    "uint colour_of(uint word, uint objColour, int line) {\n"
    "  uint layer = (word >> 8) & 15u;\n"
    "  if (layer == 4u || layer == 6u) return objColour;\n"
    "  return texelFetch(palette_plane, ivec2(int(word & 255u), line), 0).r;\n"
    "}\n"
    "void main() {\n"
    "  ivec2 pixel = ivec2(gl_FragCoord.xy);\n"
    "  uvec2 p = ((2u * uvec2(pixel) + 1u) * uvec2(requested)) / (2u * uvec2(output_size));\n"
    "  ivec2 n = ivec2(p / uint(scale));\n"
    "  ivec2 sub = ivec2(p % uint(scale));\n"
    "  int line = n.y;\n"
    "  uvec4 obj = texelFetch(object_plane, n, 0);\n"
    "  int kind = meta(line, 0);\n"
    "  if (scale == 1 || kind < 2 || obj.w != 0u) {\n"
    "    uint c = texelFetch(native_plane, n, 0).r;\n"
    "    result = vec4(float((c >> 16) & 255u), float((c >> 8) & 255u), float(c & 255u), 255.0) / 255.0;\n"
    "    return;\n"
    "  }\n"
    "  int x = meta(line, 10) + n.x;\n"
    "  if (x < meta(line, 11) || x >= meta(line, 12)) { result = vec4(0.0, 0.0, 0.0, 1.0); return; }\n"
    "  uint vis = obj.z;\n"
    "  int index = 0;\n"
    "  if ((vis & 3u) != 0u) {\n"
    "    ivec2 t;\n"
    "    for (int a = 0; a < 2; a++) {\n"
    "      int o = meta(line, 4 + a), st = meta(line, 6 + a), r = meta(line, 8 + a);\n"
    "      int q = o + x * st;\n"
    "      int fq = floordiv(q, 256);\n"
    "      t[a] = fq + floordiv((q - fq * 256) * scale + sub.x * st + sub.y * r, 256 * scale);\n"
    "    }\n"
    "#ifdef HD_AFFINE\n"
    "    if (kind == 3) {\n"
    "      int mode = meta(line, 19);\n"
    "      bvec2 uncertain = bvec2(true, true);\n"
    "      if ((mode & 1) != 0) {\n"
    "        ivec4 c0 = texelFetch(coordinate_plane, ivec2(n.x, pixel.y), 0);\n"
    "        ivec4 c1 = texelFetch(coordinate_plane, ivec2(n.x + 1, pixel.y), 0);\n"
    "        for (int a = 0; a < 2; a++) {\n"
    "          if (c0[2 + a] >= 65536) { t[a] = c0[a]; uncertain[a] = false; continue; }\n"
    "          int frac = c0[2 + a] & 0xFFFF;\n"
    "          int delta = (c1[a] - c0[a]) * 65536 + (c1[2 + a] & 0xFFFF) - frac;\n"
    "          int num = frac * scale + sub.x * delta;\n"
    "          int den = scale * 65536;\n"
    "          int qq = floordiv(num, den);\n"
    "          int rem = num - qq * den;\n"
    "          t[a] = c0[a] + qq;\n"
    "          uncertain[a] = (mode & 2) == 0 && (rem <= 2 * scale || rem >= den - 2 * scale);\n"
    "        }\n"
    "      }\n"
    "      if (uncertain.x || uncertain.y) {\n"
    "        double fy = double(sub.y) / double(scale);\n"
    "        double pos = double(x) + double(sub.x) / double(scale);\n"
    "        for (int a = 0; a < 2; a++) {\n"
    "          if (!uncertain[a]) continue;\n"
    "          double origin = aff(line, a) + aff(line, 4 + a) * fy;\n"
    "          double step = aff(line, 2 + a) + aff(line, 6 + a) * fy;\n"
    "          t[a] = int(floor((origin + pos * step) / 256.0));\n"
    "        }\n"
    "      }\n"
    "    }\n"
    "#endif\n"
    "    bool outside = t.x < 0 || t.y < 0 || t.x > 1023 || t.y > 1023;\n"
    "    int ctrl = meta(line, 2);\n"
    "    bool clip7 = (ctrl & 0x80) != 0;\n"
    "    if (!(outside && clip7 && (ctrl & 0x40) == 0)) {\n"
    "      ivec2 w = t & 1023;\n"
    "      int layer = meta(line, 1);\n"
    "      bool tile0 = outside && clip7;\n"
    "      int tile = tile0 ? 0 : int(vram(layer, (w.y >> 3) * 128 + (w.x >> 3)) & 255u);\n"
    "      int tm = meta(line, 16);\n"
    "      if (tm > 0 && !tile0) {\n"
    "        ivec2 cell = ((t + ivec2(meta(line, 20), meta(line, 21))) >> 3) &\n"
    "                     (ivec2(meta(line, 17), meta(line, 18)) - 1);\n"
    "        tile = int(texelFetch(tilemaps, ivec3(cell, tm - 1), 0).r);\n"
    "      }\n"
    "      index = int(vram(layer, tile * 64 + (w.y & 7) * 8 + (w.x & 7)) >> 8);\n"
    "    }\n"
    "  }\n"
    "  uint bg = index != 0 ? 0x5000u + uint(index) : 0x500u;\n"
    "  uint mainw = (vis & 1u) != 0u ? bg : 0x500u;\n"
    "  uint subw = (vis & 2u) != 0u ? bg : 0x500u;\n"
    "  if ((vis & 4u) != 0u && obj.x > mainw) mainw = obj.x;\n"
    "  if ((vis & 8u) != 0u && obj.x > subw) subw = obj.x;\n"
    "  bool inside = (vis & 16u) != 0u;\n"
    "  int w14 = meta(line, 14), w15 = meta(line, 15);\n"
    "  bool clip = region((w14 >> 6) & 3, inside);\n"
    "  int mlayer = int((mainw >> 8) & 15u);\n"
    // Layers 0..5 have an enable bit; sprites of palettes 0..3 (layer 6) never take part in math.
    "  bool math = !region((w14 >> 4) & 3, inside) && mlayer < 6 && ((w15 >> mlayer) & 1) != 0;\n"
    "  uint mainc = colour_of(mainw, obj.y, line);\n"
    "  uint other = uint(meta(line, 13));\n"
    "  bool halve = math && (w15 & 0x40) != 0;\n"
    "  if (math && (w14 & 2) != 0) {\n"
    "    if ((subw & 255u) != 0u) other = colour_of(subw, obj.y, line); else halve = false;\n"
    "  }\n"
    "  int bright = meta(line, 3);\n"
    "  uint ov = texelFetch(overlay_plane, n, 0).r;\n"
    "  int oa = int(ov >> 24);\n"
    "  vec3 rgb;\n"
    "  for (int ch = 0; ch < 3; ch++) {\n"
    "    int v = clip ? 0 : int((mainc >> uint(5 * ch)) & 31u);\n"
    "    if (math) {\n"
    "      int o = int((other >> uint(5 * ch)) & 31u);\n"
    "      v = (w15 & 0x80) != 0 ? max(0, v - o) : max(0, v + o);\n"
    "      if (halve) v /= 2;\n"
    "    }\n"
    "    v = min(v, 31);\n"
    "    int c8 = ((v * 8) + (v / 4)) * bright / 15;\n"
    "    int oc = int((ov >> uint(16 - 8 * ch)) & 255u);\n"
    "    c8 = min(255, (c8 * (255 - oa) + oc * 255 + 127) / 255);\n"
    "    rgb[ch] = float(c8);\n"
    "  }\n"
    "  result = vec4(rgb / 255.0, 1.0);\n"
    "}\n";

// The coordinate pass writes one texel per native column (plus one extra) and per output row. For
// each axis, r[a] holds floor((origin + x·step) / 256), and r[2 + a] holds the fraction in 1/65536
// units, plus 65536 when step is zero so the compositor can take the value as exact. The
// compositor interpolates between columns n.x and n.x + 1 in integers.
static const char kCoordinate[] =
    "uniform int requested_height;\n"
    "uniform int output_height;\n"
    "uniform int scale;\n"
    "out ivec4 coordinates;\n" HD_COMMON HD_DOUBLES
    "void main() {\n"
    "  ivec2 px = ivec2(gl_FragCoord.xy);\n"
    "  uint py = ((2u * uint(px.y) + 1u) * uint(requested_height)) / (2u * uint(output_height));\n"
    "  int y = int(py / uint(scale));\n"
    "  double fy = double(py % uint(scale)) / double(scale);\n"
    "  int x = meta(y, 10) + px.x;\n"
    "  ivec4 r;\n"
    "  for (int a = 0; a < 2; a++) {\n"
    "    double origin = aff(y, a) + aff(y, 4 + a) * fy;\n"
    "    double step = aff(y, 2 + a) + aff(y, 6 + a) * fy;\n"
    "    double tt = (origin + double(x) * step) / 256.0;\n"
    "    double fl = floor(tt);\n"
    "    r[a] = int(fl);\n"
    "    r[2 + a] = int(floor((tt - fl) * 65536.0)) + (step == 0.0 ? 65536 : 0);\n"
    "  }\n"
    "  coordinates = r;\n"
    "}\n";

// The prefix and the text are passed as two source strings, so the #version line in the prefix
// comes first. On a failed compile the info log goes to standard error, the shader is deleted and
// 0 is returned.
static GLuint hd_shader(GLenum type, const char *prefix, const char *text) {
  GLuint shader = glCreateShader(type);
  const GLchar *parts[2] = {prefix ? prefix : "", text};
  glShaderSource(shader, 2, parts, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    GLsizei n = 0;
    glGetShaderInfoLog(shader, sizeof(log), &n, log);
    // n counts the characters written without the terminator. Any n outside 1..2047 leaves an
    // empty message instead of indexing out of range.
    log[n > 0 && n < (GLsizei)sizeof(log) ? n : 0] = 0;
    fprintf(stderr, "SNES HD GPU shader: %s\n", log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Returns 0 when either stage fails to compile or the link fails; link failures print nothing. The
// stage objects are deleted right after linking, and the program keeps them alive until the
// program itself is deleted.
static GLuint hd_program_source(const char *prefix, const char *fragment) {
  GLuint vs = hd_shader(GL_VERTEX_SHADER, nullptr, kVertexStage);
  GLuint fs = hd_shader(GL_FRAGMENT_SHADER, prefix, fragment);
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return 0;
  }
  GLuint program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    glDeleteProgram(program);
    return 0;
  }
  return program;
}

// ---- GL state ----

void hd_save(SnesHdGlState *s) {
  // Errors left by other code are not the compositor's: drain them before it starts.
  for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
  }
  // Everything the compositor changes is recorded here, so hd_restore can hand the caller back its
  // own GL state, including the bindings of every unit the compositor touches.
  glGetIntegerv(GL_CURRENT_PROGRAM, &s->program);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s->vertex_array);
  glGetIntegerv(GL_ACTIVE_TEXTURE, &s->active_texture);
  glGetIntegerv(GL_VIEWPORT, s->viewport);
  glGetIntegerv(GL_SCISSOR_BOX, s->scissor);
  GLboolean mask[4];
  glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  for (int i = 0; i < 4; i++) s->color_mask[i] = mask[i];
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &s->unpack_alignment);
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &s->unpack_row_length);
  glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &s->unpack_buffer);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s->draw_framebuffer);
  s->blend = glIsEnabled(GL_BLEND);
  s->depth_test = glIsEnabled(GL_DEPTH_TEST);
  s->cull_face = glIsEnabled(GL_CULL_FACE);
  s->scissor_test = glIsEnabled(GL_SCISSOR_TEST);
  s->framebuffer_srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
  // Both the 2D binding and the 2D-array binding are saved on each unit, because units 4 and 5 use
  // arrays and the others use 2D textures. This changes the active unit, so the caller's active
  // unit is put back afterwards.
  for (int u = 0; u < kSnesHdGpuUnits; u++) {
    glActiveTexture(GL_TEXTURE0 + u);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s->texture_2d[u]);
    glGetIntegerv(GL_TEXTURE_BINDING_2D_ARRAY, &s->texture_2d_array[u]);
  }
  glActiveTexture((GLenum)s->active_texture);
}

static void SetEnabled(GLenum cap, bool on) {
  if (on) glEnable(cap);
  else glDisable(cap);
}

// Texture units are restored first, because the loop switches the active unit; the caller's active
// unit is set only after it. The draw framebuffer comes last, so any framebuffer bound in between
// is replaced.
void hd_restore(const SnesHdGlState *s) {
  for (int u = 0; u < kSnesHdGpuUnits; u++) {
    glActiveTexture(GL_TEXTURE0 + u);
    glBindTexture(GL_TEXTURE_2D, (GLuint)s->texture_2d[u]);
    glBindTexture(GL_TEXTURE_2D_ARRAY, (GLuint)s->texture_2d_array[u]);
  }
  glActiveTexture((GLenum)s->active_texture);
  glUseProgram((GLuint)s->program);
  glBindVertexArray((GLuint)s->vertex_array);
  glViewport(s->viewport[0], s->viewport[1], s->viewport[2], s->viewport[3]);
  glScissor(s->scissor[0], s->scissor[1], s->scissor[2], s->scissor[3]);
  glColorMask(s->color_mask[0], s->color_mask[1], s->color_mask[2], s->color_mask[3]);
  glPixelStorei(GL_UNPACK_ALIGNMENT, s->unpack_alignment);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, s->unpack_row_length);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, (GLuint)s->unpack_buffer);
  SetEnabled(GL_BLEND, s->blend);
  SetEnabled(GL_DEPTH_TEST, s->depth_test);
  SetEnabled(GL_CULL_FACE, s->cull_face);
  SetEnabled(GL_SCISSOR_TEST, s->scissor_test);
  SetEnabled(GL_FRAMEBUFFER_SRGB, s->framebuffer_srgb);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)s->draw_framebuffer);
}

// ---- creation ----

void SnesHdGpuDestroy(SnesHdGpu *gpu) {
  // Null-safe. Texture names are deleted without a check because GL ignores zero names; queries
  // are deleted only when they were generated, which is what stats.timestamps records.
  if (!gpu) return;
  for (auto &p : gpu->pictures) free(p.copy);
  for (uint8_t *t : gpu->tilemaps) free(t);
  glDeleteTextures(kSnesHdGpuUnits, gpu->textures);
  if (gpu->vertex_array) glDeleteVertexArrays(1, &gpu->vertex_array);
  if (gpu->program) glDeleteProgram(gpu->program);
  if (gpu->affine_program) glDeleteProgram(gpu->affine_program);
  if (gpu->coordinate_program) glDeleteProgram(gpu->coordinate_program);
  if (gpu->coordinate_framebuffer) glDeleteFramebuffers(1, &gpu->coordinate_framebuffer);
  if (gpu->output_framebuffer) glDeleteFramebuffers(1, &gpu->output_framebuffer);
  if (gpu->output_texture) glDeleteTextures(1, &gpu->output_texture);
  if (gpu->stats.timestamps) glDeleteQueries(3 * kSnesHdGpuTimestampSlots, gpu->queries);
  free(gpu->native);
  free(gpu->overlay);
  free(gpu->object);
  free(gpu->palette);
  free(gpu->metadata);
  free(gpu->affine);
  free(gpu);
}

// Every texture here is sampled with texelFetch on integer formats. Integer textures need nearest
// filtering to be complete, and clamping keeps the edges from wrapping.
static void NearestFilters(GLenum target) {
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Needs a context of at least 3.3, textures of at least 1024 texels, 16 array layers and
// kSnesHdGpuUnits image units. The 3.30 compositor is required, while the 4.00 programs are
// optional extras.
SnesHdGpu *SnesHdGpuCreate(void) {
  if (!gl_load() || gl_context_version() < 33) return nullptr;
  SnesHdGpu *gpu = (SnesHdGpu *)calloc(1, sizeof(SnesHdGpu));
  if (!gpu) return nullptr;
  GLint maxTexture = 0, maxLayers = 0, units = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &maxLayers);
  glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
  if (maxTexture < 1024 || maxLayers < 16 || units < kSnesHdGpuUnits) {
    free(gpu);
    return nullptr;
  }
  gpu->max_texture_size = (uint32_t)maxTexture;
  // The number of picture layers is the smaller of the device's array-layer limit and
  // kSnesHdGpuPictureSlots. Later frames are refused when they carry more pictures than this.
  gpu->picture_layers = maxLayers < kSnesHdGpuPictureSlots ? (uint32_t)maxLayers : (uint32_t)kSnesHdGpuPictureSlots;
  gpu->program = hd_program_source(kPrefix330, kCompositor);
  if (!gpu->program) {
    free(gpu);
    return nullptr;
  }
  // The coordinate program is built only when the 4.00 compositor was built, so a non-zero
  // coordinate_program always implies affine_program.
  if (gl_context_version() >= 40) {
    gpu->affine_program = hd_program_source(kPrefix400, kCompositor);
    if (gpu->affine_program) gpu->coordinate_program = hd_program_source(kPrefix400, kCoordinate);
  }
  SnesHdGlState saved;
  // Setup runs between save and restore, so creating the compositor leaves the caller's bindings
  // and unpack state as they were.
  hd_save(&saved);
  // With a pixel-unpack buffer bound, the null data of glTexImage3D would be read as offset 0 into
  // that buffer, so the buffer is unbound before storage is allocated.
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glGenTextures(kSnesHdGpuUnits, gpu->textures);
  glGenVertexArrays(1, &gpu->vertex_array);
  glActiveTexture(GL_TEXTURE4);
  glBindTexture(GL_TEXTURE_2D_ARRAY, gpu->textures[4]);
  NearestFilters(GL_TEXTURE_2D_ARRAY);
  // Each picture layer is 256×128 R16UI, which is 65536 bytes: exactly one cached picture copy.
  // The shader addresses it as a = x + 256·y, taking the tile number from the low byte and the
  // colour index from the high byte.
  glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_R16UI, 256, 128, (GLsizei)gpu->picture_layers, 0, GL_RED_INTEGER,
               GL_UNSIGNED_SHORT, nullptr);
  glActiveTexture(GL_TEXTURE5);
  glBindTexture(GL_TEXTURE_2D_ARRAY, gpu->textures[5]);
  NearestFilters(GL_TEXTURE_2D_ARRAY);
  // One 1024×512 R8UI layer per tilemap slot. Smaller tilemaps fill only the top-left corner of
  // their layer.
  glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_R8UI, 1024, 512, kSnesHdGpuTilemapSlots, 0, GL_RED_INTEGER,
               GL_UNSIGNED_BYTE, nullptr);
  // Timing is enabled only when both timestamp entry points resolve. Three queries per slot mark
  // the start of the upload, the end of the upload and the end of the draw.
  if (SDL_GL_GetProcAddress("glQueryCounter") && SDL_GL_GetProcAddress("glGetQueryObjectui64v")) {
    glGenQueries(3 * kSnesHdGpuTimestampSlots, gpu->queries);
    gpu->stats.timestamps = 1;
  }
  // The first term counts one 65536-byte layer per picture layer.
  gpu->stats.resident_source_bytes = ((uint64_t)gpu->picture_layers + 128) * 65536;
  // The error is read before hd_restore, so only errors from this setup count; earlier errors were
  // drained by hd_save.
  GLenum err = glGetError();
  hd_restore(&saved);
  if (err != GL_NO_ERROR) {
    SnesHdGpuDestroy(gpu);
    return nullptr;
  }
  const char *renderer = (const char *)glGetString(GL_RENDERER);
  fprintf(stderr, "SNES HD GPU available: %s, max texture%u, source layers%u\n", renderer ? renderer : "?",
          gpu->max_texture_size, gpu->picture_layers);
  return gpu;
}

// False for a null compositor, and for one whose 4.00 compositor failed to build or was never
// tried because the context is below 4.0.
bool SnesHdGpuSupportsAffine(const SnesHdGpu *gpu) { return gpu && gpu->affine_program; }

// Drops the cached picture and tilemap copies and their claims, so the next draw uploads every
// source again. The GL storage itself is kept.
void SnesHdGpuReset(SnesHdGpu *gpu) {
  if (!gpu) return;
  for (auto &p : gpu->pictures) {
    free(p.copy);
    p = {};
  }
  for (int i = 0; i < kSnesHdGpuTilemapSlots; i++) {
    free(gpu->tilemaps[i]);
    gpu->tilemaps[i] = nullptr;
    gpu->tilemap_used[i] = 0;
  }
}

// ---- admission ----

bool SnesHdGpuAdmit(const SnesHdGpu *gpu, uint32_t width, uint32_t lines, uint32_t scale, uint64_t budget,
                    uint32_t *target_width, uint32_t *target_height) {
  // Width is limited to 1024 and lines to 512, and the scale to 1..64. Any failed check returns
  // false without writing the targets.
  if (!gpu || !target_width || !target_height || width < 1 || width > 1024 || lines < 1 || lines > 512 ||
      scale < 1 || scale > 64 || budget < 4)
    return false;
  // The budget term counts the RGBA8 output (w·h·4) plus the coordinate plane, which is (width +
  // 1) × h texels of 16 bytes. For example, 256×224 at scale 4 gives 1024×896 and (1024 +
  // 1028)·896·4 = 7,354,368 bytes; with a budget of 4,000,000 one halving gives 512×448 and
  // 2,759,680 bytes.
  uint64_t w = (uint64_t)width * scale, h = (uint64_t)lines * scale;
  for (;;) {
    if (w <= gpu->max_texture_size && h <= gpu->max_texture_size && (w + (width + 1ull) * 4) * h * 4 <= budget) {
      *target_width = (uint32_t)w;
      *target_height = (uint32_t)h;
      return true;
    }
    // Each axis halves independently and stops at 1. When even 1×1 does not fit, admission fails.
    if (w == 1 && h == 1) return false;
    if (w > 1) w /= 2;
    if (h > 1) h /= 2;
  }
}

// ---- drawing ----

static void ReadTiming(SnesHdGpu *gpu, bool wait) {
  // pending_slot is slot + 1, with 0 meaning nothing is outstanding. Only the last of the three
  // queries is polled, because it was issued after the other two.
  if (!gpu->stats.timestamps || !gpu->pending_slot) return;
  const uint32_t slot = gpu->pending_slot - 1;
  GLuint *q = &gpu->queries[3 * slot];
  GLint ready = 0;
  glGetQueryObjectiv(q[2], GL_QUERY_RESULT_AVAILABLE, &ready);
  // Without wait, a result that is not ready is left pending for a later call; with wait, the
  // reads below block until the GPU finishes.
  if (!ready && !wait) return;
  GLuint64 t[3] = {};
  for (int i = 0; i < 3; i++) glGetQueryObjectui64v(q[i], GL_QUERY_RESULT, &t[i]);
  gpu->stats.upload_ns = t[1] - t[0];
  gpu->stats.draw_ns = t[2] - t[1];
  gpu->stats.timed_frame = gpu->slot_frame[slot];
  gpu->pending_slot = 0;
}

// Returns a copy of the statistics after trying to collect the outstanding timing. False only for
// null arguments.
bool SnesHdGpuReadStats(SnesHdGpu *gpu, bool wait, SnesHdGpuStats *out) {
  if (!gpu || !out) return false;
  ReadTiming(gpu, wait);
  *out = gpu->stats;
  return true;
}

// Uploads one 2D plane into the texture of a unit: in place when the storage has this size.
static void hd_image(SnesHdGpu *gpu, int unit, GLint internal, GLenum format, GLenum type, uint32_t width,
                     uint32_t height, const void *data, bool sameSize) {
  // sameSize lets the upload reuse the existing storage with glTexSubImage2D; otherwise filters
  // are set and the storage is reallocated at the new size.
  glActiveTexture(GL_TEXTURE0 + unit);
  glBindTexture(GL_TEXTURE_2D, gpu->textures[unit]);
  if (sameSize) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)width, (GLsizei)height, format, type, data);
  } else {
    NearestFilters(GL_TEXTURE_2D);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, (GLsizei)width, (GLsizei)height, 0, format, type, data);
  }
}

// The staging buffers are reallocated only when the frame size changes. All new buffers are
// allocated before any old one is freed, so an allocation failure leaves the previous set intact
// and usable.
static bool StagingFor(SnesHdGpu *gpu, uint32_t width, uint32_t lines) {
  if (gpu->staging_width == width && gpu->staging_lines == lines && gpu->native) return true;
  const size_t pixels = (size_t)width * lines;
  uint32_t *native = (uint32_t *)malloc(pixels * 4);
  uint32_t *overlay = (uint32_t *)malloc(pixels * 4);
  // The object plane holds four uint16 per pixel (depth, colour, layer mask, native tag), which is
  // uploaded as one RGBA16UI texel.
  uint16_t *object = (uint16_t *)calloc(pixels * 4, sizeof(uint16_t));
  uint16_t *palette = (uint16_t *)malloc((size_t)lines * 256 * sizeof(uint16_t));
  int32_t *metadata = (int32_t *)calloc((size_t)lines * 24, sizeof(int32_t));
  double *affine = (double *)malloc((size_t)lines * 8 * sizeof(double));
  if (!native || !overlay || !object || !palette || !metadata || !affine) {
    free(native);
    free(overlay);
    free(object);
    free(palette);
    free(metadata);
    free(affine);
    return false;
  }
  free(gpu->native);
  free(gpu->overlay);
  free(gpu->object);
  free(gpu->palette);
  free(gpu->metadata);
  free(gpu->affine);
  gpu->native = native;
  gpu->overlay = overlay;
  gpu->object = object;
  gpu->palette = palette;
  gpu->metadata = metadata;
  gpu->affine = affine;
  gpu->staging_width = width;
  gpu->staging_lines = lines;
  return true;
}

// True when d has no fractional part. Used to decide whether a line's affine coefficients are all
// whole numbers.
static bool Whole(double d) { return std::floor(d) == d; }

bool SnesHdGpuDrawLayers(SnesHdGpu *gpu, const SnesHdFrame *frame, uint32_t scale, uint32_t output_width,
                         uint32_t output_height, const uint32_t *native, uint64_t native_pitch,
                         const uint32_t *overlay, uint64_t overlay_pitch, uint32_t rows) {
  SnesHdFrameViewInfo view;
  // failed latches after the first GL error, so every later draw returns false and the caller
  // falls back.
  if (!gpu || gpu->failed || !SnesHdFrameView(frame, &view)) return false;
  const uint32_t width = view.width, lines = view.lines;
  if (scale < 1 || scale > 64 || !output_width || !output_height || output_width > gpu->max_texture_size ||
      output_height > gpu->max_texture_size || view.pictureCount > gpu->picture_layers)
    return false;
  // The caller's rows are read for every line: their pitch and their number must cover the frame.
  if (native && (native_pitch < (uint64_t)width * 4 || rows < lines)) return false;
  // Null caller rows mean each line's own native and overlay rows are used instead, and then no
  // pitch or row count is checked.
  if (overlay && (overlay_pitch < (uint64_t)width * 4 || rows < lines)) return false;
  bool anyDouble = false;
  for (uint32_t y = 0; y < lines; y++) {
    const SnesHdFrameLine &l = view.lineRecords[y];
    if (l.kind == kSnesHdLineDoubleAffine) anyDouble = true;
    // Mode-7 kinds must name a picture of this frame. tilemap is 1-based, with 0 meaning none, so
    // a value equal to tilemapCount is valid.
    if (l.kind >= kSnesHdLineMode7 && l.picture >= view.pictureCount) return false;
    if (l.tilemap > view.tilemapCount) return false;
  }
  // Double-affine lines need the 4.00 compositor; without it the frame is refused before any
  // upload.
  if (anyDouble && !gpu->affine_program) return false;
  if (!StagingFor(gpu, width, lines)) return false;
  // The previous timing is collected without blocking before this frame reuses a query slot.
  ReadTiming(gpu, false);
  // The generation stamps the picture and tilemap slots claimed by this frame. It is
  // pre-incremented, so it is never 0, and slots that have never been claimed cannot appear
  // claimed.
  const uint64_t gen = ++gpu->generation;

  // Picture layers: reuse a layer whose copy holds the same picture, else the lowest layer this
  // frame does not use.
  uint32_t pictureLayer[kSnesHdMaxPictures];
  // First pass: each picture claims a layer that already holds identical contents. The 8-byte hash
  // is checked first, then all 65536 bytes. A layer claimed earlier in this frame is skipped, so
  // duplicate pictures get separate layers.
  for (uint32_t i = 0; i < view.pictureCount; i++) {
    pictureLayer[i] = UINT32_MAX;
    uint64_t hash;
    memcpy(&hash, view.pictures[i], 8);
    for (uint32_t s = 0; s < gpu->picture_layers; s++) {
      auto &slot = gpu->pictures[s];
      if (slot.copy && slot.used != gen && slot.hash == hash && !memcmp(slot.copy, view.pictures[i] + 8, 65536)) {
        pictureLayer[i] = s;
        slot.used = gen;
        break;
      }
    }
  }
  // Second pass: each picture left over takes the lowest layer not claimed this frame. The layer's
  // stale copy is replaced during the upload below.
  for (uint32_t i = 0; i < view.pictureCount; i++) {
    if (pictureLayer[i] != UINT32_MAX) continue;
    for (uint32_t s = 0; s < gpu->picture_layers; s++) {
      if (gpu->pictures[s].used == gen) continue;
      pictureLayer[i] = s;
      gpu->pictures[s].used = gen;
      break;
    }
    if (pictureLayer[i] == UINT32_MAX) return false;
  }
  uint32_t tilemapLayer[kSnesHdMaxTilemaps];
  // A tilemap is a 16-byte header, with width at byte 8 and height at byte 12, followed by width ×
  // height cell bytes. A slot matches only when both the header and the cells are equal.
  for (uint32_t i = 0; i < view.tilemapCount; i++) {
    tilemapLayer[i] = UINT32_MAX;
    const uint8_t *t = view.tilemaps[i];
    uint32_t tw, th;
    memcpy(&tw, t + 8, 4);
    memcpy(&th, t + 12, 4);
    for (uint32_t s = 0; s < kSnesHdGpuTilemapSlots; s++) {
      const uint8_t *c = gpu->tilemaps[s];
      if (c && gpu->tilemap_used[s] != gen && !memcmp(c, t, 16) && !memcmp(c + 16, t + 16, (size_t)tw * th)) {
        tilemapLayer[i] = s;
        gpu->tilemap_used[s] = gen;
        break;
      }
    }
  }
  for (uint32_t i = 0; i < view.tilemapCount; i++) {
    if (tilemapLayer[i] != UINT32_MAX) continue;
    for (uint32_t s = 0; s < kSnesHdGpuTilemapSlots; s++) {
      if (gpu->tilemap_used[s] == gen) continue;
      tilemapLayer[i] = s;
      gpu->tilemap_used[s] = gen;
      break;
    }
    // Unlike pictures, tilemaps are not checked against the slot count up front, so running out of
    // free slots refuses the frame here, before any GL call.
    if (tilemapLayer[i] == UINT32_MAX) return false;
  }

  // True for 1, 2, 4, 8 and so on; a power-of-two scale is required for mode 3 below.
  const bool powerOfTwo = (scale & (scale - 1)) == 0;
  for (uint32_t y = 0; y < lines; y++) {
    const SnesHdFrameLine &l = view.lineRecords[y];
    const uint32_t *nrow = native ? (const uint32_t *)((const uint8_t *)native + y * native_pitch) : l.native;
    const uint32_t *orow = overlay ? (const uint32_t *)((const uint8_t *)overlay + y * overlay_pitch) : l.overlay;
    memcpy(gpu->native + (size_t)y * width, nrow, (size_t)width * 4);
    memcpy(gpu->overlay + (size_t)y * width, orow, (size_t)width * 4);
    memcpy(gpu->palette + (size_t)y * 256, l.cgram, 512);
    uint16_t *o = gpu->object + (size_t)y * width * 4;
    for (uint32_t x = 0; x < width; x++) {
      o[4 * x + 0] = l.objDepth[x];
      o[4 * x + 1] = l.objColour[x];
      o[4 * x + 2] = l.layerMask[x];
      o[4 * x + 3] = l.nativeTag[x];
    }
    // The 24 words per line are read in the shader by meta(line, i). For example, 4..9 hold the
    // fixed-point origin and steps, 10..12 the start and draw limits, 13..15 the fixed colour and
    // colour-math registers, and 16..21 the tilemap slot, size and offset.
    int32_t *m = gpu->metadata + (size_t)y * 24;
    memset(m, 0, 24 * sizeof(int32_t));
    m[0] = l.kind;
    m[1] = l.kind >= kSnesHdLineMode7 ? (int32_t)pictureLayer[l.picture] : 0;
    m[2] = l.m7sel;
    m[3] = l.brightness;
    m[4] = l.m7Origin[0];
    m[5] = l.m7Origin[1];
    m[6] = l.m7StepX[0];
    m[7] = l.m7StepX[1];
    m[8] = l.m7StepY[0];
    m[9] = l.m7StepY[1];
    m[10] = l.xStart;
    m[11] = l.drawLeft;
    m[12] = l.drawRight;
    m[13] = l.fixedColour;
    m[14] = l.cgwsel;
    m[15] = l.cgadsub;
    // m[16] is the slot + 1, so 0 means no tilemap. The shader wraps cell coordinates by masking
    // with width − 1 and height − 1.
    if (l.tilemap > 0) {
      const uint8_t *t = view.tilemaps[l.tilemap - 1];
      uint32_t tw, th;
      memcpy(&tw, t + 8, 4);
      memcpy(&th, t + 12, 4);
      m[16] = (int32_t)tilemapLayer[l.tilemap - 1] + 1;
      m[17] = (int32_t)tw;
      m[18] = (int32_t)th;
    }
    // m[19] selects how the compositor finds double-affine coordinates. With 0 it recomputes them
    // in double for every pixel; with 1 it interpolates from the coordinate plane and falls back
    // to double near texel boundaries; with 3 it trusts the interpolation everywhere.
    if (gpu->coordinate_program && l.kind == kSnesHdLineDoubleAffine) {
      const double *d = l.affine;
      // The bound keeps the shader's integer arithmetic within 32 bits. A column's delta is about
      // step × 256 < 2^24 in 1/65536 units, sub.x × delta stays below 64 × 2^24 = 2^30, and frac ×
      // scale is below 2^22.
      if (std::fabs(d[2]) + std::fabs(d[6]) < 65536.0 && std::fabs(d[3]) + std::fabs(d[7]) < 65536.0) {
        m[19] = 1;
        bool whole = powerOfTwo;
        for (int i = 0; i < 8; i++) whole = whole && Whole(d[i]);
        if (whole) m[19] = 3;
      }
    }
    m[20] = (int32_t)l.tilemapX;
    m[21] = (int32_t)l.tilemapY;
    memcpy(gpu->affine + (size_t)y * 8, l.affine, 8 * sizeof(double));
  }

  // The unpack state is reset so that every plane below is read tightly packed from client memory,
  // not from a bound buffer or with the caller's row length.
  SnesHdGlState saved;
  hd_save(&saved);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // Frames rotate through kSnesHdGpuTimestampSlots query triples. The first timestamp marks the
  // start of the upload.
  const uint32_t slot = (uint32_t)(gpu->stats.frames % kSnesHdGpuTimestampSlots);
  if (gpu->stats.timestamps) glQueryCounter(gpu->queries[3 * slot], GL_TIMESTAMP);

  uint64_t sourceBytes = 0;
  glActiveTexture(GL_TEXTURE4);
  glBindTexture(GL_TEXTURE_2D_ARRAY, gpu->textures[4]);
  // Only picture layers whose cached copy differs are uploaded, and only those count towards
  // sourceBytes. A layer reused unchanged costs nothing.
  for (uint32_t i = 0; i < view.pictureCount; i++) {
    auto &entry = gpu->pictures[pictureLayer[i]];
    const uint8_t *pic = view.pictures[i];
    uint64_t hash;
    memcpy(&hash, pic, 8);
    const bool had = entry.copy != nullptr;
    if (!entry.copy && !(entry.copy = (uint8_t *)malloc(65536))) {
      hd_restore(&saved);
      return false;
    }
    if (!had || entry.hash != hash || memcmp(entry.copy, pic + 8, 65536)) {
      memcpy(entry.copy, pic + 8, 65536);
      entry.hash = hash;
      glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, (GLint)pictureLayer[i], 256, 128, 1, GL_RED_INTEGER,
                      GL_UNSIGNED_SHORT, entry.copy);
      sourceBytes += 65536;
    }
  }
  glActiveTexture(GL_TEXTURE5);
  glBindTexture(GL_TEXTURE_2D_ARRAY, gpu->textures[5]);
  for (uint32_t i = 0; i < view.tilemapCount; i++) {
    const uint32_t s = tilemapLayer[i];
    const uint8_t *t = view.tilemaps[i];
    uint32_t tw, th;
    memcpy(&tw, t + 8, 4);
    memcpy(&th, t + 12, 4);
    const size_t cells = (size_t)tw * th;
    const bool had = gpu->tilemaps[s] != nullptr;
    // A slot copy is allocated at the largest map size plus the header, so later tilemaps of any
    // size fit into the same slot.
    if (!gpu->tilemaps[s] && !(gpu->tilemaps[s] = (uint8_t *)malloc(16 + 1024 * 512))) {
      hd_restore(&saved);
      return false;
    }
    if (!had || memcmp(gpu->tilemaps[s], t, 16) || memcmp(gpu->tilemaps[s] + 16, t + 16, cells)) {
      memcpy(gpu->tilemaps[s], t, 16 + cells);
      // Only the top-left tw × th region of the layer is replaced; cells outside it keep whatever
      // an earlier map left.
      glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, (GLint)s, (GLsizei)tw, (GLsizei)th, 1, GL_RED_INTEGER,
                      GL_UNSIGNED_BYTE, gpu->tilemaps[s] + 16);
      sourceBytes += cells;
    }
  }
  // All six planes share one size flag, because each plane's size depends only on width and lines:
  // palette 256×lines, metadata 6×lines, affine 4×lines.
  const bool same = gpu->uploaded_width == width && gpu->uploaded_lines == lines;
  hd_image(gpu, 0, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, width, lines, gpu->native, same);
  hd_image(gpu, 1, GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, width, lines, gpu->object, same);
  hd_image(gpu, 2, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, 256, lines, gpu->palette, same);
  // 24 int32 words per line become six RGBA32I texels, matching meta's w >> 2 and w & 3
  // addressing.
  hd_image(gpu, 3, GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, 6, lines, gpu->metadata, same);
  hd_image(gpu, 6, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 4, lines, gpu->affine, same);
  hd_image(gpu, 7, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, width, lines, gpu->overlay, same);
  gpu->uploaded_width = width;
  gpu->uploaded_lines = lines;
  if (gpu->stats.timestamps) glQueryCounter(gpu->queries[3 * slot + 1], GL_TIMESTAMP);

  // The vertex array is empty; it is bound only because core profiles need one, and the triangle
  // comes from gl_VertexID. Scissor, blending, depth, culling and sRGB are off, so every output
  // texel is written as computed.
  glBindVertexArray(gpu->vertex_array);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_FRAMEBUFFER_SRGB);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

  // The coordinate plane is width + 1 columns wide, so the compositor's fetch at n.x + 1 exists
  // for the last column. It has one row per output row, and its storage is reallocated only when
  // that size changes.
  if (anyDouble && gpu->coordinate_program) {
    glActiveTexture(GL_TEXTURE8);
    glBindTexture(GL_TEXTURE_2D, gpu->textures[8]);
    if (gpu->coordinate_width != width + 1 || gpu->coordinate_height != output_height) {
      NearestFilters(GL_TEXTURE_2D);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32I, (GLsizei)(width + 1), (GLsizei)output_height, 0, GL_RGBA_INTEGER,
                   GL_INT, nullptr);
      gpu->coordinate_width = width + 1;
      gpu->coordinate_height = output_height;
    }
    if (!gpu->coordinate_framebuffer) glGenFramebuffers(1, &gpu->coordinate_framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gpu->coordinate_framebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gpu->textures[8], 0);
    // An incomplete framebuffer refuses this frame but does not set failed, so later frames try
    // again.
    if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      hd_restore(&saved);
      return false;
    }
    glActiveTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_2D, gpu->textures[3]);
    glActiveTexture(GL_TEXTURE6);
    glBindTexture(GL_TEXTURE_2D, gpu->textures[6]);
    const GLuint cp = gpu->coordinate_program;
    glUseProgram(cp);
    glUniform1i(glGetUniformLocation(cp, "metadata"), 3);
    glUniform1i(glGetUniformLocation(cp, "affine_plane"), 6);
    glUniform1i(glGetUniformLocation(cp, "requested_height"), (GLint)(scale * lines));
    glUniform1i(glGetUniformLocation(cp, "output_height"), (GLint)output_height);
    glUniform1i(glGetUniformLocation(cp, "scale"), (GLint)scale);
    glViewport(0, 0, (GLsizei)(width + 1), (GLsizei)output_height);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    // saved.draw_framebuffer is the framebuffer bound when drawing began; in SnesHdGpuRender that
    // is the output framebuffer, so the compositor draws there.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)saved.draw_framebuffer);
  }

  // Names are indexed by unit, matching the uniforms in the fragment text. Units 4 and 5 are the
  // array textures.
  static const char *const kSamplers[kSnesHdGpuUnits] = {
      "native_plane", "object_plane", "palette_plane", "metadata",        "picture",
      "tilemaps",     "affine_plane", "overlay_plane", "coordinate_plane"};
  // The 4.00 program is used only when some line is double-affine. Its HD_AFFINE block also reads
  // coordinate_plane, which was filled just above.
  const GLuint program = anyDouble ? gpu->affine_program : gpu->program;
  glUseProgram(program);
  for (int u = 0; u < kSnesHdGpuUnits; u++) {
    glActiveTexture(GL_TEXTURE0 + u);
    glBindTexture(u == 4 || u == 5 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D, gpu->textures[u]);
    glUniform1i(glGetUniformLocation(program, kSamplers[u]), u);
  }
  // requested is scale × native size, and the output may be smaller after admission. For example,
  // requested width 1024 into 512 output columns maps pixel 1 to (3·1024) / 1024 = 3, so n.x = 0
  // and sub.x = 3 at scale 4.
  glUniform2i(glGetUniformLocation(program, "requested"), (GLint)(scale * width), (GLint)(scale * lines));
  glUniform2i(glGetUniformLocation(program, "output_size"), (GLint)output_width, (GLint)output_height);
  glUniform1i(glGetUniformLocation(program, "scale"), (GLint)scale);
  glViewport(0, 0, (GLsizei)output_width, (GLsizei)output_height);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  // The pending slot records which query triple to read. slot_frame stores the frame number this
  // draw will have once stats.frames is incremented below.
  if (gpu->stats.timestamps) {
    glQueryCounter(gpu->queries[3 * slot + 2], GL_TIMESTAMP);
    gpu->pending_slot = slot + 1;
    gpu->slot_frame[slot] = gpu->stats.frames + 1;
  }
  // A GL error from any step of this frame sets the failed latch after the caller's state is
  // restored.
  const GLenum err = glGetError();
  hd_restore(&saved);
  if (err != GL_NO_ERROR) {
    gpu->failed = 1;
    fprintf(stderr, "SNES HD GPU error0x%x; native fallback\n", err);
    return false;
  }
  gpu->stats.frames++;
  // 16 bytes per pixel (native 4, overlay 4, object 8) plus 672 per line (palette 512, metadata
  // 96, affine 64), plus the picture and tilemap bytes that changed.
  gpu->stats.bytes_uploaded = (uint64_t)width * lines * 16 + (uint64_t)lines * 672 + sourceBytes;
  gpu->stats.requested_width = scale * width;
  gpu->stats.requested_height = scale * lines;
  gpu->stats.output_width = output_width;
  gpu->stats.output_height = output_height;
  gpu->stats.output_bytes = (uint64_t)output_width * output_height * 4;
  return true;
}

// Draws into whatever framebuffer is bound now, reading each line's own native and overlay rows.
bool SnesHdGpuDraw(SnesHdGpu *gpu, const SnesHdFrame *frame, uint32_t scale, uint32_t output_width,
                   uint32_t output_height) {
  return SnesHdGpuDrawLayers(gpu, frame, scale, output_width, output_height, nullptr, 0, nullptr, 0, 0);
}

// Admission runs first, even when visible_samples later replaces its target with the viewport
// size. That viewport target is checked against the same texture limit and the same budget
// formula.
bool SnesHdGpuRender(SnesHdGpu *gpu, const SnesHdFrame *frame, int32_t scale, uint32_t viewport_width,
                     uint32_t viewport_height, bool visible_samples, uint64_t budget, const uint32_t *native,
                     uint64_t native_pitch, const uint32_t *overlay, uint64_t overlay_pitch, uint32_t rows,
                     SnesHdGpuOutput *out) {
  SnesHdFrameViewInfo view;
  if (!gpu || !out || !SnesHdFrameView(frame, &view) || scale < 1) return false;
  uint32_t tw = 0, th = 0;
  if (!SnesHdGpuAdmit(gpu, view.width, view.lines, (uint32_t)scale, budget, &tw, &th)) return false;
  if (visible_samples) {
    const uint32_t larger = viewport_width > viewport_height ? viewport_width : viewport_height;
    if (!viewport_width || !viewport_height || larger > gpu->max_texture_size ||
        ((uint64_t)viewport_width + (view.width + 1ull) * 4) * viewport_height * 4 > budget)
      return false;
    tw = viewport_width;
    th = viewport_height;
  }
  SnesHdGlState saved;
  hd_save(&saved);
  // The output texture and framebuffer are created on first use and kept. The texture's storage is
  // reallocated only when the target size changes, and renewed records that for the log.
  if (!gpu->output_texture) glGenTextures(1, &gpu->output_texture);
  if (!gpu->output_framebuffer) glGenFramebuffers(1, &gpu->output_framebuffer);
  glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, gpu->output_texture);
  bool renewed = false;
  if (gpu->output_width != tw || gpu->output_height != th) {
    NearestFilters(GL_TEXTURE_2D);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)tw, (GLsizei)th, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gpu->output_width = tw;
    gpu->output_height = th;
    renewed = true;
  }
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gpu->output_framebuffer);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gpu->output_texture, 0);
  // Any GL error raised while setting up the target also refuses the frame. hd_save drained older
  // errors, so they do not count.
  if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE || glGetError() != GL_NO_ERROR) {
    hd_restore(&saved);
    return false;
  }
  const bool drawn = SnesHdGpuDrawLayers(gpu, frame, (uint32_t)scale, tw, th, native, native_pitch, overlay,
                                         overlay_pitch, rows);
  // Restores the caller's framebuffer and bindings. The image stays in output_texture, which the
  // caller reads through out.
  hd_restore(&saved);
  if (!drawn) return false;
  // The mode line is printed only when the target was reallocated, on the first frame, or when the
  // scale or mode changes.
  if (renewed || !gpu->rendered_once || gpu->last_scale != scale || gpu->last_visible_samples != visible_samples)
    fprintf(stderr, "[snes-hd] mode=%s requested=%ux raster=%ux%u target=%ux%u bytes=%llu\n",
            visible_samples ? "visible-samples" : "full-target", (unsigned)scale, view.width * (uint32_t)scale,
            view.lines * (uint32_t)scale, tw, th, (unsigned long long)tw * th * 4);
  gpu->rendered_once = 1;
  gpu->last_scale = scale;
  gpu->last_visible_samples = visible_samples;
  out->texture = gpu->output_texture;
  out->width = tw;
  out->height = th;
  out->visible_samples = visible_samples;
  return true;
}
