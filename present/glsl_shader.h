// present/glsl_shader.h: shader-preset chains. A preset (key = value lines) or a single GLSL file
// becomes up to 20 passes, each rendering its input into a texture of its own and the last one into
// the presenter's viewport, with the conventional uniforms of such presets bound every frame: the
// pass input, the chain input ("Orig"), earlier frames ("Prev".."Prev6"), earlier passes ("PassN",
// "PassPrevN"), up to ten PNG lookup textures and "#pragma parameter" values.
//
// Failures decline softly: the chain prints its own messages (standard error, no tag) and creation
// returns null, so the presenter goes on with its plain quad.
#pragma once
#include <cstdint>

#include "present/gl.h"

struct ByteArray;

enum {
  kGlslMaxPasses = 20,
  kGlslMaxTextures = 10,
  kGlslHistory = 8,
  kGlslMaxIncludeDepth = 16,
  // Include files read for one preset, all passes together: a preset whose files include each
  // other many times over would otherwise read exponentially many.
  kGlslMaxIncludes = 512,
};

enum : uint8_t { kGlslScaleUnset = 0, kGlslScaleSource = 1, kGlslScaleViewport = 2, kGlslScaleAbsolute = 3 };

// Locations of prefix + "Texture", "InputSize", "TextureSize" and the attribute prefix + "TexCoord";
// -1 where the program has no such name.
struct GlslTextureUniform {
  int32_t Texture, InputSize, TextureSize, TexCoord;
};

struct GlslPass {
  char *filename;  // shader path as written in the preset
  uint8_t scale_type_x, scale_type_y;
  bool float_framebuffer, srgb_framebuffer, mipmap_input;
  float scale_x, scale_y;
  int32_t wrap_mode;
  int32_t frame_count_mod;
  uint32_t gl_program, gl_fbo;
  int32_t filter;  // 0 unset
  GlTextureRef output;
  GlslTextureUniform uniforms;
  int32_t output_size, frame_count, frame_direction, lut_tex_coord, vertex_coord;
  GlslTextureUniform orig;
  GlslTextureUniform prev[7];
  GlslTextureUniform pass[kGlslMaxPasses];
  GlslTextureUniform prev_pass[kGlslMaxPasses];
  int32_t lut_locations[kGlslMaxTextures];
};

struct GlslParam {
  GlslParam *next;
  char *name;
  bool has_value;  // set by the preset
  float value, min, max;
  int32_t uniform[kGlslMaxPasses + 1];  // per pass 1..n
};

struct GlslTexture {
  GlslTexture *next;
  char *name;
  char *filename;
  int32_t filter;
  uint32_t gl_texture;
  int32_t wrap_mode;
  bool mipmap;
};

struct GlslShader {
  int32_t n_pass;
  GlslPass *pass;  // n_pass + 1 records; record 0 is the chain's input
  GlslParam *first_param;
  GlslTexture *first_texture;
  uint32_t gl_vbo;
  uint32_t frame_count;
  int32_t max_prev_frame;  // history depth 0..7
  GlTextureRef prev_frame[kGlslHistory];
  // Core profiles draw only with a vertex array bound; the chain keeps its own so that its
  // attribute set-up never disturbs the presenter's quad.
  uint32_t gl_vao;
  int32_t max_texture_size;
  // Reading the preset's sources: the include files read so far, and whether an include was refused
  // (a cycle, too deep, too many), which fails the chain.
  uint32_t include_reads;
  bool include_refused;
  // The parameters by name: open addressing on the FNV-1a hash of the name, a power-of-two
  // capacity (0 before the first parameter), and the list's last record for appending.
  GlslParam **param_index;
  uint32_t param_index_capacity, param_count;
  GlslParam *last_param;
};

GlslShader *GlslShader_CreateFromFile(const char *path);
// Draws one frame from input into (x, y, width, height) of the framebuffer bound now. With a history
// the chain keeps *input and hands back through it a texture of its own for the caller to upload
// the next frame into; the caller then owns that one and the chain the one it kept.
void GlslShader_Render(GlslShader *gs, GlTextureRef *input, int32_t x, int32_t y, int32_t width, int32_t height);
void GlslShader_Destroy(GlslShader *gs);

// The preset reader alone (no GL): fills the passes, parameters and lookup textures of a zeroed
// chain from the preset file; false (after its messages) when the preset is unusable.
bool GlslShader_ParsePreset(GlslShader *gs, const char *path);
// Appends the assembled source of one pass's file to out ("#include" expanded relative to the
// including file, "#pragma parameter" lines taken out as parameters); false when path cannot be
// read, or when an include was refused (gs->include_refused is then set, after one message): a file
// that is already being expanded (a cycle), nesting deeper than kGlslMaxIncludeDepth, or more than
// kGlslMaxIncludes include files for the chain.
bool GlslShader_ReadShaderFile(GlslShader *gs, const char *path, ByteArray *out);
// The parameter of that name, or null.
GlslParam *GlslShader_FindParam(GlslShader *gs, const char *name);
// Frees what parsing allocated (names, paths, records) without touching GL.
void GlslShader_FreeParsed(GlslShader *gs);
