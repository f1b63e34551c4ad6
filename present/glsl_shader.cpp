// present/glsl_shader.cpp: the preset reader, source assembly and the per-frame pass chain.
#include "present/glsl_shader.h"

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/brv_config.h"
#include "host/util.h"

#define STBI_ONLY_PNG
#include <stb/stb_image.h>

// The unit square: offset 0 for intermediate passes, offset 32 for the last pass, whose texture
// coordinates run upside down so that texture row 0 (the picture's top line) shows at the top.
static const float kTexCoords[16] = {0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0};
// Column-major: maps the unit square onto clip space.
static const float kMvpMatrixOrtho[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
// Placed after the #version line and before the rest of the source. The same file is therefore
// compiled once as each stage, and only these defines differ between the two compiles.
static const char kVertexPrefix[] = "#define VERTEX\n#define PARAMETER_UNIFORM\n";
static const char kFragmentPrefix[] = "#define FRAGMENT\n#define PARAMETER_UNIFORM\n";

// The legacy "clamp" wrap (0x2900) is refused by core profiles; clamp-to-edge is what it meant.
static int32_t WrapModeFromWord(const char *word) {
  // Matching ignores case. Any other word, including an empty one, yields clamp-to-border, the
  // same default that InitPasses and the textures line use.
  if (StringEqualsNoCase(word, "repeat")) return GL_REPEAT;
  if (StringEqualsNoCase(word, "clamp_to_edge") || StringEqualsNoCase(word, "clamp")) return GL_CLAMP_TO_EDGE;
  return GL_CLAMP_TO_BORDER;
}

// An unrecognised word gives kGlslScaleUnset. GlslShader_Render treats that as "fill the viewport"
// for the last pass and as source scaling for the others.
static uint8_t ScaleTypeFromWord(const char *word) {
  if (StringEqualsNoCase(word, "source")) return kGlslScaleSource;
  if (StringEqualsNoCase(word, "viewport")) return kGlslScaleViewport;
  if (StringEqualsNoCase(word, "absolute")) return kGlslScaleAbsolute;
  return kGlslScaleUnset;
}

// Reads a whole regular file; null (without ending the process) for anything else.
static char *ReadRegularFile(const char *path, size_t *length) {
  // stat comes first so that a directory, device or FIFO is rejected before any attempt to read it
  // whole.
  struct stat st;
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return (char *)ReadWholeFileOrNull(path, length);
}

// The pass that an indexed key addresses: keyword, then decimal digits naming a pass below the pass
// count, then nothing.
static GlslPass *ParseConfigKeyPass(GlslShader *gs, const char *key, const char *keyword) {
  // SkipPrefix gives the text after keyword, or null when key does not start with it. A digit must
  // follow at once, so "scale_type_x0" never matches the keyword "scale_type" (rest is "_x0"). The
  // order of the tests in ParseKey therefore does not matter.
  const char *rest = SkipPrefix(key, keyword);
  if (!rest || *rest < '0' || *rest > '9') return nullptr;
  unsigned long n = 0;
  for (; *rest >= '0' && *rest <= '9'; rest++) {
    n = n * 10 + (unsigned long)(*rest - '0');
    // Stops accumulating early so that a long run of digits cannot overflow n; such a key is
    // rejected.
    if (n > 1000) return nullptr;
  }
  // Anything after the digits rejects the key, and so does a number at or above n_pass. pass[0]
  // stands for the chain's input, so preset pass N is pass[N + 1]: "shader0" addresses pass[1].
  if (*rest || n >= (unsigned long)gs->n_pass) return nullptr;
  return &gs->pass[n + 1];
}

static uint32_t NameHash(const char *name) {
  // 32-bit FNV-1a: start from the offset basis, then for each byte xor it in and multiply by the
  // FNV prime.
  uint32_t h = 0x811C9DC5u;
  for (const unsigned char *p = (const unsigned char *)name; *p; p++) h = (h ^ *p) * 0x01000193u;
  return h;
}

GlslParam *GlslShader_FindParam(GlslShader *gs, const char *name) {
  // There is no index before the first parameter is appended, so lookups on an empty set find
  // nothing.
  if (!gs->param_index_capacity) return nullptr;
  const uint32_t mask = gs->param_index_capacity - 1;
  // Linear probing from the hashed slot. The loop always ends because AppendParam keeps the table
  // at most half full, so a missing name always reaches a null slot.
  for (uint32_t i = NameHash(name) & mask;; i = (i + 1) & mask) {
    GlslParam *p = gs->param_index[i];
    if (!p) return nullptr;
    if (!strcmp(p->name, name)) return p;
  }
}

static void IndexParam(GlslShader *gs, GlslParam *param) {
  // The capacity is always a power of two (64, then doubling), so masking with capacity - 1 wraps
  // the probe around the table.
  const uint32_t mask = gs->param_index_capacity - 1;
  uint32_t i = NameHash(param->name) & mask;
  while (gs->param_index[i]) i = (i + 1) & mask;
  gs->param_index[i] = param;
}

// Presets may declare many parameters: a lookup by name must not walk the whole list each time.
static GlslParam *AppendParam(GlslShader *gs, const char *name) {
  // calloc leaves min, max, value and has_value at zero. Each per-pass uniform location starts at
  // -1, meaning absent, until GlslShader_CreateFromFile looks it up.
  GlslParam *p = (GlslParam *)calloc(1, sizeof(GlslParam));
  if (!p) Die("memory allocation failed");
  StrSet(&p->name, name);
  for (int i = 0; i <= kGlslMaxPasses; i++) p->uniform[i] = -1;
  // The table grows before the insert so it stays at most half full. With capacity 64 the 32nd
  // parameter still fits (64 > 64 is false), and the 33rd doubles it to 128. The new array is
  // refilled by re-inserting every listed parameter, because slots depend on the mask.
  if (2 * (gs->param_count + 1) > gs->param_index_capacity) {
    uint32_t capacity = gs->param_index_capacity ? 2 * gs->param_index_capacity : 64;
    GlslParam **index = (GlslParam **)calloc(capacity, sizeof(GlslParam *));
    if (!index) Die("memory allocation failed");
    free(gs->param_index);
    gs->param_index = index;
    gs->param_index_capacity = capacity;
    for (GlslParam *q = gs->first_param; q; q = q->next) IndexParam(gs, q);
  }
  IndexParam(gs, p);
  gs->param_count++;
  // Parameters are also kept as a list in declaration order. Uniform lookup, GlslShader_Render and
  // GlslShader_FreeParsed all walk this list.
  if (gs->last_param) gs->last_param->next = p;
  else gs->first_param = p;
  gs->last_param = p;
  return p;
}

static void InitPasses(GlslShader *gs, int32_t n) {
  gs->n_pass = n;
  // There is one entry more than the pass count. pass[0] stands for the input picture; the chain
  // reads only its output record, and GlslShader_FreeParsed frees its filename.
  gs->pass = (GlslPass *)calloc((size_t)n + 1, sizeof(GlslPass));
  if (!gs->pass) Die("memory allocation failed");
  for (int i = 0; i <= n; i++) {
    // These are the defaults for keys a preset leaves out: scale 1 and clamp-to-border. A filter
    // of 0 means unset, and GlslShader_Render resolves it.
    gs->pass[i].scale_x = gs->pass[i].scale_y = 1.0f;
    gs->pass[i].wrap_mode = GL_CLAMP_TO_BORDER;
  }
}

// Matches one key = value line after the "shaders" line; false when no key matched.
static bool ParseKey(GlslShader *gs, const char *key, char *value, bool *texturesSeen) {
  GlslPass *p;
  // Each indexed keyword is tried in turn. ParseConfigKeyPass returns null unless the key is
  // exactly that keyword followed by a valid pass number.
  if ((p = ParseConfigKeyPass(gs, key, "filter_linear"))) {
    p->filter = ParseBool(value, nullptr) ? GL_LINEAR : GL_NEAREST;
  } else if ((p = ParseConfigKeyPass(gs, key, "scale_type"))) {
    p->scale_type_x = p->scale_type_y = ScaleTypeFromWord(value);
  } else if ((p = ParseConfigKeyPass(gs, key, "scale_type_x"))) {
    p->scale_type_x = ScaleTypeFromWord(value);
  } else if ((p = ParseConfigKeyPass(gs, key, "scale_type_y"))) {
    p->scale_type_y = ScaleTypeFromWord(value);
  } else if ((p = ParseConfigKeyPass(gs, key, "scale"))) {
    // strtod gives 0 for text that is not a number. PassSize later turns any size below 1 into 1.
    p->scale_x = p->scale_y = (float)strtod(value, nullptr);
  } else if ((p = ParseConfigKeyPass(gs, key, "scale_x"))) {
    p->scale_x = (float)strtod(value, nullptr);
  } else if ((p = ParseConfigKeyPass(gs, key, "scale_y"))) {
    p->scale_y = (float)strtod(value, nullptr);
  } else if ((p = ParseConfigKeyPass(gs, key, "shader"))) {
    StrSet(&p->filename, value);
  } else if ((p = ParseConfigKeyPass(gs, key, "wrap_mode"))) {
    p->wrap_mode = WrapModeFromWord(value);
  } else if ((p = ParseConfigKeyPass(gs, key, "mipmap_input"))) {
    p->mipmap_input = ParseBool(value, nullptr);
  } else if ((p = ParseConfigKeyPass(gs, key, "frame_count_mod"))) {
    p->frame_count_mod = (int32_t)strtol(value, nullptr, 10);
  } else if ((p = ParseConfigKeyPass(gs, key, "float_framebuffer"))) {
    p->float_framebuffer = ParseBool(value, nullptr);
  } else if ((p = ParseConfigKeyPass(gs, key, "srgb_framebuffer"))) {
    p->srgb_framebuffer = ParseBool(value, nullptr);
  } else if ((p = ParseConfigKeyPass(gs, key, "alias"))) {
    // Accepted; pass names are not used.
  } else if (!strcmp(key, "textures") && !*texturesSeen) {
    *texturesSeen = true;
    // Only the first "textures" line is taken. A later one falls through to the final branch and
    // is reported as unknown unless a texture or parameter matches it.
    GlslTexture **tail = &gs->first_texture;
    int count = 0;
    for (char *cursor = value, *name; (name = NextDelim(&cursor, ';'));) {
      // Empty names, such as those from ";;" or a trailing ';', are skipped. Names beyond
      // kGlslMaxTextures are dropped.
      if (!*name) continue;
      if (count == kGlslMaxTextures) break;
      GlslTexture *t = (GlslTexture *)calloc(1, sizeof(GlslTexture));
      if (!t) Die("memory allocation failed");
      StrSet(&t->name, name);
      t->filter = GL_NEAREST;
      t->wrap_mode = GL_CLAMP_TO_BORDER;
      *tail = t;
      tail = &t->next;
      count++;
    }
  } else if (!strcmp(key, "parameters")) {
    // A name is appended only if it is not already declared, so a repeated name keeps its first
    // entry and its position.
    for (char *cursor = value, *name; (name = NextDelim(&cursor, ';'));)
      if (*name && !GlslShader_FindParam(gs, name)) AppendParam(gs, name);
  } else {
    // A per-texture key is the texture's name, optionally followed by a suffix. A key that starts
    // with one texture's name but has another suffix moves on to the next texture, since one name
    // may be a prefix of another.
    for (GlslTexture *t = gs->first_texture; t; t = t->next) {
      const char *rest = SkipPrefix(key, t->name);
      if (!rest) continue;
      if (!*rest) {
        StrSet(&t->filename, value);
      } else if (!strcmp(rest, "_wrap_mode")) {
        t->wrap_mode = WrapModeFromWord(value);
      } else if (!strcmp(rest, "_mipmap")) {
        t->mipmap = ParseBool(value, nullptr);
      } else if (!strcmp(rest, "_linear")) {
        t->filter = ParseBool(value, nullptr) ? GL_LINEAR : GL_NEAREST;
      } else {
        continue;
      }
      return true;
    }
    GlslParam *param = GlslShader_FindParam(gs, key);
    if (!param) return false;
    param->value = (float)strtod(value, nullptr);
    param->has_value = true;
  }
  return true;
}

bool GlslShader_ParsePreset(GlslShader *gs, const char *path) {
  size_t length = 0;
  // A null path, a missing file or a non-regular file ends in the same failure message as a bad
  // first line.
  char *text = ReadRegularFile(path, &length);
  bool ok = false;
  if (text) {
    bool texturesSeen = false;
    int lineno = 0;
    char *cursor = text;
    for (char *line; (line = NextLineStripComments(&cursor));) {
      lineno++;
      if (!*line) continue;
      char *value = SplitKeyValue(line);
      // A line without '=' is reported and skipped; it does not fail the preset.
      if (!value) {
        fprintf(stderr, "%s:%d: Expecting key=value\n", path, lineno);
        continue;
      }
      // A quoted value loses its quotes: the value runs up to the next '"'. Without a closing
      // quote, the rest of the line after the opening quote is kept.
      if (*value == '"') {
        value++;
        char *close = strchr(value, '"');
        if (close) *close = 0;
      }
      // Until a pass count exists, the only acceptable key is "shaders". The first key = value
      // line therefore decides whether the preset is read at all.
      if (!gs->n_pass) {
        if (strcmp(line, "shaders")) {
          fprintf(stderr, "%s:%d: Expecting 'shaders'\n", path, lineno);
          break;
        }
        long n = strtol(value, nullptr, 10);
        // A count outside 1..kGlslMaxPasses stops reading while ok is still false, so the preset
        // fails.
        if (n < 1 || n > kGlslMaxPasses) break;
        InitPasses(gs, (int32_t)n);
        ok = true;
        continue;
      }
      // Unknown keys are reported but do not fail the preset.
      if (!ParseKey(gs, line, value, &texturesSeen)) fprintf(stderr, "%s:%d: Unknown key '%s'\n", path, lineno, line);
    }
    free(text);
  }
  // Only a valid "shaders" line sets ok, and nothing after it clears it.
  if (!ok) fprintf(stderr, "Unable to read file '%s'\n", path);
  return ok;
}

namespace {
// The files being expanded, outermost first: an include of any of them is a cycle.
struct IncludeChain {
  // The number of files on the chain; the file at index depth - 1 is the one being read.
  int depth;
  // Files are compared by device and inode, so one file reached through different relative paths
  // is still caught. There is one slot more than the depth limit because ReadSource allows nesting
  // when depth equals kGlslMaxIncludeDepth and then pushes the nested file at that index.
  dev_t dev[kGlslMaxIncludeDepth + 1];
  ino_t ino[kGlslMaxIncludeDepth + 1];
};
}  // namespace

// Refuses the include (one message for the whole chain) and stops the assembly.
static bool RefuseInclude(GlslShader *gs) {
  // include_refused makes every later GlslShader_ReadShaderFile call for this shader return false
  // at once, and it makes BuildPasses stop.
  gs->include_refused = true;
  return false;
}

// Assembles one file into out: "#include" lines are replaced by the named file (relative to the
// including file), "#pragma parameter" lines declare parameters, every other line is kept.
static bool ReadSource(GlslShader *gs, const char *path, ByteArray *out, IncludeChain *chain) {
  struct stat st;
  // The check runs before the read so that a directory or other non-regular file fails with the
  // same message as a missing one.
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
    fprintf(stderr, "Unable to read file '%s'\n", path ? path : "");
    return false;
  }
  size_t length = 0;
  char *text = (char *)ReadWholeFileOrNull(path, &length);
  if (!text) {
    fprintf(stderr, "Unable to read file '%s'\n", path);
    return false;
  }
  // The file is pushed before its lines are scanned, so an include of this file, direct or nested,
  // is seen as a cycle.
  chain->dev[chain->depth] = st.st_dev;
  chain->ino[chain->depth] = st.st_ino;
  chain->depth++;
  bool ok = true;
  char *cursor = text;
  char *end = text + length;
  // The loop stops at the first refused include. cursor becomes null after the last line when the
  // file does not end in a newline.
  while (ok && cursor && cursor < end) {
    char *line = cursor;
    char *nl = (char *)memchr(line, '\n', (size_t)(end - line));
    size_t n = nl ? (size_t)(nl - line) : (size_t)(end - line);
    cursor = nl ? nl + 1 : nullptr;
    // n > 7 means the line holds at least the eight characters of "#include", so memcmp stays
    // inside the line. The line is terminated in place so that the name parser stops at its end.
    if (n > 7 && !memcmp(line, "#include", 8)) {
      line[n] = 0;
      char *rest = line + 8;
      char *name = NextPossiblyQuotedString(&rest);
      if (!name || !*name) continue;
      // The name is resolved against the including file's path, so nested includes are relative to
      // each file in turn.
      char *resolved = ReplaceFilenameWithNewPath(path, name);
      struct stat inc;
      // When the file does not exist, the cycle test is skipped and ReadSource below reports the
      // missing file.
      bool exists = stat(resolved, &inc) == 0;
      bool cycle = false;
      for (int i = 0; exists && i < chain->depth; i++) cycle |= chain->dev[i] == inc.st_dev && chain->ino[i] == inc.st_ino;
      if (cycle) {
        fprintf(stderr, "Include cycle: '%s' includes '%s', which is already being read\n", path, name);
        ok = RefuseInclude(gs);
      } else if (chain->depth > kGlslMaxIncludeDepth) {
        fprintf(stderr, "Includes nested too deeply at '%s' in '%s'\n", name, path);
        ok = RefuseInclude(gs);
      } else if (gs->include_reads >= kGlslMaxIncludes) {
        fprintf(stderr, "Too many includes: '%s' in '%s' would be include number %d of the preset\n", name, path,
                kGlslMaxIncludes + 1);
        ok = RefuseInclude(gs);
      } else {
        gs->include_reads++;
        // A missing include drops only its own text, as the file's other lines stay.
        if (!ReadSource(gs, resolved, out, chain) && gs->include_refused) ok = false;
      }
      free(resolved);
      continue;
    }
    if (n > 16 && !memcmp(line, "#pragma parameter", 17)) {
      line[n] = 0;
      char *rest = line + 17;
      char *tok[5] = {};
      for (int i = 0; i < 5; i++) {
        tok[i] = NextPossiblyQuotedString(&rest);
        if (!tok[i] || !*tok[i]) break;
      }
      if (tok[0] && *tok[0]) {
        GlslParam *p = GlslShader_FindParam(gs, tok[0]);
        if (!p) p = AppendParam(gs, tok[0]);
        p->min = tok[3] ? (float)strtod(tok[3], nullptr) : 0.0f;
        p->max = tok[4] ? (float)strtod(tok[4], nullptr) : 0.0f;
        if (!p->has_value) p->value = tok[2] ? (float)strtod(tok[2], nullptr) : 0.0f;
      }
      continue;
    }
    // Every other line is copied with a newline appended, including a last line that had none.
    ByteArray_AppendData(out, (const uint8_t *)line, n);
    ByteArray_AppendByte(out, '\n');
  }
  // The file is popped so that a later sibling include of the same file is not taken for a cycle.
  chain->depth--;
  free(text);
  return ok;
}

bool GlslShader_ReadShaderFile(GlslShader *gs, const char *path, ByteArray *out) {
  // A refusal from an earlier pass sticks, so nothing more is read for this shader.
  if (gs->include_refused) return false;
  // Each top-level file gets a fresh chain, but the include count in gs carries over.
  IncludeChain chain;
  chain.depth = 0;
  return ReadSource(gs, path, out, &chain);
}

void GlslShader_FreeParsed(GlslShader *gs) {
  if (!gs) return;
  // Filenames of every pass are freed, including pass[0]. GlslShader_Destroy releases the GL
  // objects before calling this.
  if (gs->pass)
    for (int i = 0; i <= gs->n_pass; i++) free(gs->pass[i].filename);
  free(gs->pass);
  gs->pass = nullptr;
  gs->n_pass = 0;
  for (GlslTexture *t = gs->first_texture, *next; t; t = next) {
    next = t->next;
    free(t->name);
    free(t->filename);
    free(t);
  }
  gs->first_texture = nullptr;
  for (GlslParam *p = gs->first_param, *next; p; p = next) {
    next = p->next;
    free(p->name);
    free(p);
  }
  gs->first_param = nullptr;
  gs->last_param = nullptr;
  free(gs->param_index);
  gs->param_index = nullptr;
  // Pointers are nulled and counts zeroed, so a second call frees nothing twice.
  gs->param_index_capacity = gs->param_count = 0;
}

// ---- GL ----

static bool GlslPass_Compile(GlslPass *pass, uint32_t program, GLenum type, const uint8_t *source, size_t length) {
  const char *src = (const char *)source;
  const char *version = "#version 330\n";
  size_t versionLength = strlen(version);
  const char *rest = src;
  size_t restLength = length;
  // GLSL requires #version before anything else. A source that starts with its own #version line
  // keeps that line first, newline included, and the stage prefix goes after it; otherwise
  // "#version 330" is supplied. For "#version 130\nvoid main…" the three parts are "#version
  // 130\n", the prefix, and "void main…".
  if (length > 7 && !memcmp(src, "#version", 8)) {
    const char *nl = (const char *)memchr(src, '\n', length);
    versionLength = nl ? (size_t)(nl - src) + 1 : length;
    version = src;
    rest = src + versionLength;
    restLength = length - versionLength;
  }
  const char *prefix = type == GL_VERTEX_SHADER ? kVertexPrefix : kFragmentPrefix;
  const GLchar *parts[3] = {version, prefix, rest};
  // Explicit lengths are passed because the parts point into a buffer that is not null-terminated.
  const GLint lengths[3] = {(GLint)versionLength, (GLint)strlen(prefix), (GLint)restLength};
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 3, parts, lengths);
  glCompileShader(shader);
  GLint status = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  char log[256];
  GLsizei logLength = 0;
  glGetShaderInfoLog(shader, sizeof(log), &logLength, log);
  // The log is terminated at the length the driver reported. A zero or out-of-range length gives
  // an empty string.
  log[logLength > 0 && logLength < (GLsizei)sizeof(log) ? logLength : 0] = 0;
  // Compiler output is printed even on success, labelled "While" in that case, so warnings are not
  // lost.
  if (!status || log[0])
    fprintf(stderr, "%s compiling %s shader in file '%s':\n%s\n", status ? "While" : "Error",
            type == GL_VERTEX_SHADER ? "vertex" : "fragment", pass->filename, log);
  // The shader is attached only on success. Deleting it right after attaching only marks it for
  // deletion, so the program keeps it until the program itself is deleted.
  if (status) glAttachShader(program, shader);
  glDeleteShader(shader);
  return status != 0;
}

// Reads the four locations a texture input may use under one prefix. "" gives Texture, InputSize,
// TextureSize and TexCoord; "Prev1" gives Prev1Texture and so on. GL returns -1 for a name the
// program does not use, and the setters skip those.
static void GlslTextureUniform_Read(uint32_t program, const char *prefix, GlslTextureUniform *u) {
  char name[64];
  snprintf(name, sizeof(name), "%sTexture", prefix);
  u->Texture = glGetUniformLocation(program, name);
  snprintf(name, sizeof(name), "%sInputSize", prefix);
  u->InputSize = glGetUniformLocation(program, name);
  snprintf(name, sizeof(name), "%sTextureSize", prefix);
  u->TextureSize = glGetUniformLocation(program, name);
  snprintf(name, sizeof(name), "%sTexCoord", prefix);
  u->TexCoord = glGetAttribLocation(program, name);
}

// Uploads a decoded lookup image as RGBA. Grey and grey-alpha images are widened here (the core
// profile has no luminance formats); rows are read with byte alignment because RGB rows need not
// be a multiple of four bytes long.
static void UploadLookupImage(const uint8_t *pixels, int width, int height, int components) {
  const uint8_t *data = pixels;
  uint8_t *widened = nullptr;
  GLenum format = GL_RGBA;
  if (components == 3) {
    format = GL_RGB;
  } else if (components == 1 || components == 2) {
    // Grey pixels become (g, g, g, 255) and grey-alpha pixels become (g, g, g, a). If the
    // allocation fails, nothing is uploaded.
    widened = (uint8_t *)malloc((size_t)width * height * 4);
    if (!widened) return;
    for (size_t i = 0; i < (size_t)width * height; i++) {
      uint8_t grey = pixels[i * components];
      widened[4 * i] = widened[4 * i + 1] = widened[4 * i + 2] = grey;
      widened[4 * i + 3] = components == 2 ? pixels[i * 2 + 1] : 255;
    }
    data = widened;
  }
  // The caller's unpack alignment is saved and restored. An RGB image 3 pixels wide has 9-byte
  // rows, which alignment 4 would read as 12.
  GLint alignment = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, format, GL_UNSIGNED_BYTE, data);
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  free(widened);
}

// A null preset counts as empty.
static char *ResolveAgainst(const char *preset, const char *name) {
  return ReplaceFilenameWithNewPath(preset ? preset : "", name);
}

static bool BuildPasses(GlslShader *gs, const char *preset) {
  ByteArray source = {};
  bool ok = true;
  // Pass i is the preset's shader i - 1, which is the number the messages print. The loop stops at
  // the first failure, and GlslShader_Destroy skips any GL name still zero.
  for (int i = 1; ok && i <= gs->n_pass; i++) {
    GlslPass *p = &gs->pass[i];
    if (!p->filename) {
      fprintf(stderr, "shader%d attribute missing\n", i - 1);
      ok = false;
      break;
    }
    // One buffer serves every pass; only its size is reset between passes.
    source.size = 0;
    char *resolved = ResolveAgainst(preset, p->filename);
    GlslShader_ReadShaderFile(gs, resolved, &source);
    free(resolved);
    if (gs->include_refused) {
      // Its own message said why; a partial source is not compiled.
      ok = false;
      break;
    }
    // No text at all counts as an unreadable shader.
    if (source.size == 0) {
      fprintf(stderr, "Couldn't read shader in file '%s'\n", p->filename);
      ok = false;
      break;
    }
    // The program is created first so that each stage can attach to it. If a stage fails, the
    // program stays in p->gl_program for GlslShader_Destroy to delete.
    p->gl_program = glCreateProgram();
    // Both stages compile from the same assembled text; only the prefix differs.
    if (!GlslPass_Compile(p, p->gl_program, GL_VERTEX_SHADER, source.data, source.size) ||
        !GlslPass_Compile(p, p->gl_program, GL_FRAGMENT_SHADER, source.data, source.size)) {
      ok = false;
      break;
    }
    glLinkProgram(p->gl_program);
    GLint status = 0;
    glGetProgramiv(p->gl_program, GL_LINK_STATUS, &status);
    char log[256];
    GLsizei logLength = 0;
    glGetProgramInfoLog(p->gl_program, sizeof(log), &logLength, log);
    log[logLength > 0 && logLength < (GLsizei)sizeof(log) ? logLength : 0] = 0;
    if (!status || log[0])
      fprintf(stderr, "%s linking shader in file '%s':\n%s\n", status ? "While" : "Error", p->filename, log);
    if (!status) {
      ok = false;
      break;
    }
    // Each pass gets its own framebuffer and output texture here. Storage is allocated every frame
    // in GlslShader_Render, once the pass size is known.
    glGenFramebuffers(1, &p->gl_fbo);
    glGenTextures(1, &p->output.gl_texture);
  }
  ByteArray_Destroy(&source);
  return ok;
}

static void LoadLookupTextures(GlslShader *gs, const char *preset) {
  for (GlslTexture *t = gs->first_texture; t; t = t->next) {
    // Sampling state is set before the upload. A texture whose file cannot be read keeps its GL
    // name but gets no image, and the failure is reported.
    glGenTextures(1, &t->gl_texture);
    glBindTexture(GL_TEXTURE_2D, t->gl_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, t->wrap_mode);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, t->wrap_mode);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, t->filter);
    // With mipmaps, the minification filter becomes the matching mipmap filter: linear becomes
    // linear-mipmap-linear, and nearest becomes nearest-mipmap-nearest.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    !t->mipmap ? t->filter : t->filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    if (t->filename) {
      char *resolved = ResolveAgainst(preset, t->filename);
      struct stat st;
      // fopen runs only after stat confirms a regular file, so a directory path is reported as an
      // unreadable PNG.
      FILE *f = stat(resolved, &st) == 0 && S_ISREG(st.st_mode) ? fopen(resolved, "rb") : nullptr;
      int w = 0, h = 0, comp = 0;
      // Asking for 0 components leaves the file's own count in comp, which UploadLookupImage uses
      // to choose the format.
      uint8_t *pixels = f ? stbi_load_from_file(f, &w, &h, &comp, 0) : nullptr;
      if (f) fclose(f);
      if (!pixels) {
        fprintf(stderr, "Unable to read PNG '%s'\n", resolved);
      } else {
        UploadLookupImage(pixels, w, h, comp);
        stbi_image_free(pixels);
      }
      free(resolved);
    }
    if (t->mipmap) glGenerateMipmap(GL_TEXTURE_2D);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

GlslShader *GlslShader_CreateFromFile(const char *path) {
  if (!path) return nullptr;
  char *based = nullptr;
  // A path under assets/shaders/ is first tried next to the executable. If no file opens there,
  // the path is used as given.
  if (!strncmp(path, "assets/shaders/", 15)) {
    const char *base = SDL_GetBasePath();
    if (base) {
      size_t n = strlen(base) + strlen(path) + 1;
      based = (char *)malloc(n);
      if (based) {
        snprintf(based, n, "%s%s", base, path);
        FILE *f = fopen(based, "rb");
        if (f) {
          fclose(f);
          path = based;
        }
      }
    }
  }
  GlslShader *gs = (GlslShader *)calloc(1, sizeof(GlslShader));
  if (!gs) {
    free(based);
    return nullptr;
  }
  const char *preset = path;
  size_t len = strlen(path);
  bool ok;
  // A bare .glsl file becomes a one-pass chain with default settings, and the empty preset is the
  // base its name is resolved against.
  if (len >= 5 && !strcmp(path + len - 5, ".glsl")) {
    InitPasses(gs, 1);
    StrSet(&gs->pass[1].filename, path);
    preset = "";
    ok = true;
  } else {
    ok = GlslShader_ParsePreset(gs, path);
  }
  // On failure, GlslShader_Destroy releases whatever BuildPasses created, and based is freed here
  // because gs never stored it.
  if (ok) ok = BuildPasses(gs, preset);
  if (!ok) {
    GlslShader_Destroy(gs);
    free(based);
    return nullptr;
  }
  LoadLookupTextures(gs, preset);
  // Values are clamped only now, after the shader sources have set min and max.
  for (GlslParam *p = gs->first_param; p; p = p->next) {
    if (p->value < p->min) p->value = p->min;
    else if (p->value > p->max) p->value = p->max;
  }
  // 4096 remains if the query writes nothing. The result is capped at 0xFFFF because pass sizes
  // are stored in 16 bits.
  gs->max_texture_size = 4096;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &gs->max_texture_size);
  if (gs->max_texture_size < 1 || gs->max_texture_size > 0xFFFF) gs->max_texture_size = 0xFFFF;
  // Locations are looked up once per program; GlslShader_Render only tests them against -1. The
  // program must be current for glUniformMatrix4fv, hence glUseProgram.
  for (int i = 1; i <= gs->n_pass; i++) {
    GlslPass *p = &gs->pass[i];
    glUseProgram(p->gl_program);
    GLint mvp = glGetUniformLocation(p->gl_program, "MVPMatrix");
    if (mvp >= 0) glUniformMatrix4fv(mvp, 1, GL_FALSE, kMvpMatrixOrtho);
    GlslTextureUniform_Read(p->gl_program, "", &p->uniforms);
    p->output_size = glGetUniformLocation(p->gl_program, "OutputSize");
    p->frame_count = glGetUniformLocation(p->gl_program, "FrameCount");
    p->frame_direction = glGetUniformLocation(p->gl_program, "FrameDirection");
    p->lut_tex_coord = glGetAttribLocation(p->gl_program, "LUTTexCoord");
    p->vertex_coord = glGetAttribLocation(p->gl_program, "VertexCoord");
    GlslTextureUniform_Read(p->gl_program, "Orig", &p->orig);
    GlslTextureUniform_Read(p->gl_program, "Prev", &p->prev[0]);
    char prefix[32];
    // Prev is the previous frame, and Prev1 to Prev6 reach further back, filling prev[0..6].
    for (unsigned k = 1; k < 7; k++) {
      snprintf(prefix, sizeof(prefix), "Prev%u", k);
      GlslTextureUniform_Read(p->gl_program, prefix, &p->prev[k]);
    }
    // PassK and PassPrevK are looked up for every K below the pass count.
    for (unsigned k = 0; k < (unsigned)gs->n_pass; k++) {
      snprintf(prefix, sizeof(prefix), "Pass%u", k);
      GlslTextureUniform_Read(p->gl_program, prefix, &p->pass[k]);
      snprintf(prefix, sizeof(prefix), "PassPrev%u", k);
      GlslTextureUniform_Read(p->gl_program, prefix, &p->prev_pass[k]);
    }
    int j = 0;
    // lut_locations follows the order of the textures list, which GlslShader_Render walks in the
    // same order.
    for (GlslTexture *t = gs->first_texture; t; t = t->next, j++)
      p->lut_locations[j] = glGetUniformLocation(p->gl_program, t->name);
    // param->uniform is indexed by the 1-based pass number i, matching the loop in
    // GlslShader_Render.
    for (GlslParam *param = gs->first_param; param; param = param->next)
      param->uniform[i] = glGetUniformLocation(p->gl_program, param->name);
    // max_prev_frame ends as 1 + the highest Prev index any pass samples. It stays 0 when no pass
    // samples one, which turns the history off.
    for (int k = 0; k < 7; k++)
      if (p->prev[k].Texture >= 0 && gs->max_prev_frame < k + 1) gs->max_prev_frame = k + 1;
  }
  glUseProgram(0);
  // One texture is created per history frame, in the last slots of the ring. GlslShader_Render
  // gives these to the caller in exchange for input textures, so the ring always keeps that many.
  for (int k = 0; k < gs->max_prev_frame; k++) glGenTextures(1, &gs->prev_frame[kGlslHistory - 1 - k].gl_texture);
  glGenBuffers(1, &gs->gl_vbo);
  glBindBuffer(GL_ARRAY_BUFFER, gs->gl_vbo);
  // The buffer holds the 16 floats of kTexCoords. The first 8 serve VertexCoord and the texture
  // coordinates of intermediate passes; the last 8 are the flipped coordinates of the last pass.
  glBufferData(GL_ARRAY_BUFFER, sizeof(kTexCoords), kTexCoords, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  // Drawing in a core profile needs a vertex array object; attributes are set on it for each pass.
  glGenVertexArrays(1, &gs->gl_vao);
  free(based);
  return gs;
}

namespace {
struct RenderCtx {
  // The next free texture unit; each sampler bound takes the next one.
  uint32_t texture_unit;
  // Byte offset into the vertex buffer for texture-coordinate attributes: 0, or 32 (8 floats) for
  // the flipped set of the last pass.
  uint32_t offset;
  // Attributes enabled for this draw, so they can be disabled after it and the next pass starts
  // with none.
  uint32_t num_attribs;
  GLint attribs[64];
};
}  // namespace

static void RenderCtx_EnableAttrib(RenderCtx *ctx, GLint location) {
  // Two floats per vertex, tightly packed, read from the bound GL_ARRAY_BUFFER at ctx->offset.
  glVertexAttribPointer((GLuint)location, 2, GL_FLOAT, GL_FALSE, 0, (const void *)(uintptr_t)ctx->offset);
  glEnableVertexAttribArray((GLuint)location);
  if (ctx->num_attribs < 64) ctx->attribs[ctx->num_attribs++] = location;
}

static void RenderCtx_SetGlslTextureUniform(RenderCtx *ctx, const GlslTextureUniform *u, uint32_t width,
                                            uint32_t height, uint32_t texture) {
  // Each sampler gets its own unit with the texture bound on it, and the uniform is pointed at
  // that unit. InputSize and TextureSize both receive the same width and height.
  if (u->Texture >= 0) {
    glActiveTexture(GL_TEXTURE0 + ctx->texture_unit);
    glBindTexture(GL_TEXTURE_2D, texture);
    glUniform1i(u->Texture, (GLint)ctx->texture_unit);
    ctx->texture_unit++;
  }
  if (u->InputSize >= 0) glUniform2f(u->InputSize, (float)width, (float)height);
  if (u->TextureSize >= 0) glUniform2f(u->TextureSize, (float)width, (float)height);
  if (u->TexCoord >= 0) RenderCtx_EnableAttrib(ctx, u->TexCoord);
}

// A pass size from its float scale, kept within what a texture can hold.
static uint16_t PassSize(float value, int32_t maxSize) {
  // !(value >= 1) also catches NaN. For example 0.5 gives 1, 300.7 gives 300, and 70000 with
  // maxSize 4096 gives 4096.
  if (!(value >= 1.0f)) return 1;
  if (value >= (float)maxSize) return (uint16_t)maxSize;
  return (uint16_t)(int32_t)value;
}

void GlslShader_Render(GlslShader *gs, GlTextureRef *input, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!gs || !input) return;
  // The input is stored in pass[0] so that the first pass reads it as the output of a pass before
  // it.
  gs->pass[0].output = *input;
  GLint previousFbo = 0;
  // The caller's framebuffer is saved: the last pass draws into it, and it is bound again at the
  // end.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFbo);
  glBindVertexArray(gs->gl_vao);
  glBindBuffer(GL_ARRAY_BUFFER, gs->gl_vbo);
  for (int i = 1; i <= gs->n_pass; i++) {
    const bool last = i == gs->n_pass;
    GlslPass *p = &gs->pass[i];
    GlslPass *s = &gs->pass[i - 1];
    float wx, hy;
    // A source-scaled pass with scale 2 after a 256 x 224 output gets 512 x 448. With the unset
    // type, the last pass matches the viewport exactly and any other pass scales its source.
    switch (p->scale_type_x) {
      case kGlslScaleViewport: wx = (float)width * p->scale_x; break;
      case kGlslScaleAbsolute: wx = p->scale_x; break;
      case kGlslScaleSource: wx = (float)s->output.width * p->scale_x; break;
      default: wx = last ? (float)width : (float)s->output.width * p->scale_x; break;
    }
    switch (p->scale_type_y) {
      case kGlslScaleViewport: hy = (float)height * p->scale_y; break;
      case kGlslScaleAbsolute: hy = p->scale_y; break;
      case kGlslScaleSource: hy = (float)s->output.height * p->scale_y; break;
      default: hy = last ? (float)height : (float)s->output.height * p->scale_y; break;
    }
    p->output.width = PassSize(wx, gs->max_texture_size);
    p->output.height = PassSize(hy, gs->max_texture_size);

    // The last pass draws into the caller's framebuffer at (x, y, width, height). Other passes
    // draw into their own texture, reallocated every frame at the new size in the format the
    // preset asked for.
    if (last) {
      glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)previousFbo);
      glViewport(x, y, width, height);
    } else {
      glBindTexture(GL_TEXTURE_2D, p->output.gl_texture);
      if (p->srgb_framebuffer) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, p->output.width, p->output.height, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
        // sRGB writes are on only for this pass's draw and are turned off after it.
        glEnable(GL_FRAMEBUFFER_SRGB);
      } else if (p->float_framebuffer) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, p->output.width, p->output.height, 0, GL_RGBA, GL_FLOAT, nullptr);
      } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, p->output.width, p->output.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
      }
      glViewport(0, 0, p->output.width, p->output.height);
      glBindFramebuffer(GL_FRAMEBUFFER, p->gl_fbo);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p->output.gl_texture, 0);
    }

    // The previous pass's output is the input, and this pass sets its filter and wrap before
    // drawing.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s->output.gl_texture);
    // A filter of 0 means the preset gave none. Intermediate passes then use nearest, and the last
    // pass follows the configured linear_filtering.
    GLint filter = p->filter ? p->filter : GL_NEAREST;
    if (!p->filter && last) filter = g_config.linear_filtering ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    !p->mipmap_input ? filter : filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, p->wrap_mode);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, p->wrap_mode);
    // Mipmaps are rebuilt every frame because the input changes every frame.
    if (p->mipmap_input) glGenerateMipmap(GL_TEXTURE_2D);

    glUseProgram(p->gl_program);
    RenderCtx ctx = {};
    // The last pass's texture coordinates read the flipped half of the buffer, while VertexCoord
    // always reads the first half, the plain unit square.
    ctx.offset = last ? 32 : 0;
    RenderCtx_SetGlslTextureUniform(&ctx, &p->uniforms, s->output.width, s->output.height, s->output.gl_texture);
    if (p->output_size >= 0) glUniform2f(p->output_size, (float)p->output.width, (float)p->output.height);
    // With frame_count_mod 2 the shader sees 0, 1, 0, 1; without it, the raw count.
    if (p->frame_count >= 0)
      glUniform1i(p->frame_count,
                  (GLint)(p->frame_count_mod > 0 ? gs->frame_count % (uint32_t)p->frame_count_mod : gs->frame_count));
    if (p->frame_direction >= 0) glUniform1i(p->frame_direction, 1);
    if (p->lut_tex_coord >= 0) RenderCtx_EnableAttrib(&ctx, p->lut_tex_coord);
    if (p->vertex_coord >= 0) {
      uint32_t offset = ctx.offset;
      ctx.offset = 0;
      RenderCtx_EnableAttrib(&ctx, p->vertex_coord);
      ctx.offset = offset;
    }
    RenderCtx_SetGlslTextureUniform(&ctx, &p->orig, gs->pass[0].output.width, gs->pass[0].output.height,
                                    gs->pass[0].output.gl_texture);
    for (int k = 0; k < gs->max_prev_frame; k++) {
      // Prev slot k holds the input from k + 1 frames ago. A slot still zeroed has no frame yet
      // and is skipped, so that sampler is not bound.
      const GlTextureRef &h = gs->prev_frame[(gs->frame_count - 1u - (uint32_t)k) % kGlslHistory];
      if (h.width == 0) continue;
      RenderCtx_SetGlslTextureUniform(&ctx, &p->prev[k], h.width, h.height, h.gl_texture);
    }
    int j = 0;
    // j advances for skipped textures too, so it stays aligned with lut_locations.
    for (GlslTexture *t = gs->first_texture; t; t = t->next, j++) {
      if (p->lut_locations[j] < 0) continue;
      glActiveTexture(GL_TEXTURE0 + ctx.texture_unit);
      glBindTexture(GL_TEXTURE_2D, t->gl_texture);
      glUniform1i(p->lut_locations[j], (GLint)ctx.texture_unit++);
    }
    // Only passes before this one have output this frame. PassK is pass[k]'s output, and PassPrevK
    // is the output k passes back, pass[i - k].
    for (int k = 1; k < i; k++) {
      const GlslPass *src = &gs->pass[k];
      RenderCtx_SetGlslTextureUniform(&ctx, &p->pass[k], src->output.width, src->output.height, src->output.gl_texture);
      const GlslPass *back = &gs->pass[i - k];
      RenderCtx_SetGlslTextureUniform(&ctx, &p->prev_pass[k], back->output.width, back->output.height,
                                      back->output.gl_texture);
    }
    for (GlslParam *param = gs->first_param; param; param = param->next)
      if (param->uniform[i] >= 0) glUniform1f(param->uniform[i], param->value);
    glActiveTexture(GL_TEXTURE0);
    // Four vertices drawn as a triangle strip cover the unit square, which MVPMatrix maps onto the
    // whole viewport.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    for (uint32_t k = 0; k < ctx.num_attribs; k++) glDisableVertexAttribArray((GLuint)ctx.attribs[k]);
    if (p->srgb_framebuffer && !last) glDisable(GL_FRAMEBUFFER_SRGB);
  }
  // After the chain, GL bindings return to zero, except the framebuffer, which goes back to the
  // caller's.
  glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)previousFbo);
  glUseProgram(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
  // This frame's input goes into the ring. The caller gets back the texture stored max_prev_frame
  // frames ago, which no Prev sampler will read again, to fill for the next frame. The slot is
  // zeroed, so *input afterwards names a different texture from the one passed in.
  if (gs->max_prev_frame) {
    gs->prev_frame[gs->frame_count % kGlslHistory] = *input;
    const uint32_t back = (gs->frame_count - (uint32_t)gs->max_prev_frame) % kGlslHistory;
    *input = gs->prev_frame[back];
    gs->prev_frame[back] = GlTextureRef{};
  }
  // frame_count drives FrameCount and the history ring positions.
  gs->frame_count++;
}

void GlslShader_Destroy(GlslShader *gs) {
  if (!gs) return;
  if (gs->pass) {
    // Pass 0 is skipped because its output record is the caller's texture.
    for (int i = 1; i <= gs->n_pass; i++) {
      GlslPass *p = &gs->pass[i];
      if (p->gl_program) glDeleteProgram(p->gl_program);
      if (p->output.gl_texture) glDeleteTextures(1, &p->output.gl_texture);
      if (p->gl_fbo) glDeleteFramebuffers(1, &p->gl_fbo);
    }
  }
  for (GlslTexture *t = gs->first_texture; t; t = t->next)
    if (t->gl_texture) glDeleteTextures(1, &t->gl_texture);
  // The history textures belong to the shader, including those received from the caller in the
  // swap.
  for (GlTextureRef &h : gs->prev_frame)
    if (h.gl_texture) glDeleteTextures(1, &h.gl_texture);
  if (gs->gl_vbo) glDeleteBuffers(1, &gs->gl_vbo);
  if (gs->gl_vao) glDeleteVertexArrays(1, &gs->gl_vao);
  // The GL objects are released first, while the pass and texture records still hold their names,
  // and the parsed data after them.
  GlslShader_FreeParsed(gs);
  free(gs);
}
