// present/opengl.cpp: the OpenGL presenter.
#include "present/opengl.h"

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/brv_config.h"
#include "present/gl.h"
#include "present/glsl_shader.h"
#include "present/hd_gpu.h"

static SDL_Window *s_window;
static SDL_GLContext s_context;
// s_program draws the frame texture on the quad. s_flash_program fills it with one colour and
// serves both the flash and the dimming.
static GLuint s_program, s_flash_program, s_VAO, s_VBO;
static GlTextureRef s_texture;
// This is the CPU frame handed out by BeginDraw. It only ever grows.
static uint32_t *s_screen_buffer;
static uint64_t s_screen_buffer_size;  // pixels
static bool s_have_surface;            // the last BeginDraw handed out a buffer
static int32_t s_draw_width, s_draw_height;
// The HD pointers are cleared by each BeginDraw. kestrix_opengl_set_hd must therefore be called
// after BeginDraw and before EndDraw in every frame that uses them.
static const SnesHdFrame *s_hd_frame;
static const uint32_t *s_hd_overlay;
static int64_t s_hd_overlay_pitch;
static SnesHdGpu *s_hd_gpu;
// HD compositor creation is tried once per GL lifetime. ReleaseGlObjects re-arms it.
static bool s_hd_tried;
static GLuint s_copy_framebuffers[2];  // read and draw, for keeping a copy of the HD output
static GlslShader *s_glsl_shader;
static char s_shader_path[1024];
// The chain for s_shader_path has been resolved. A load that failed is not retried until the path
// changes.
static bool s_shader_resolved;
static void (*s_compute_viewport)(int32_t, int32_t, int32_t, int32_t, SnesViewportRect *);
static bool s_vsync_set;
static int32_t s_vsync_override;
static bool s_want_screenshot;
// A negative value means no flash is running.
static double s_screenshot_flash_start_time = -1.0;
static char s_last_screenshot[300];
static bool s_dim;  // the frame being presented is covered with the pause dimming

// The quad as a four-vertex strip: position x, y, z and texture u, v; texture row 0 at the top.
static const float kVertices[20] = {-1, 1, 0, 0, 0, -1, -1, 0, 0, 1, 1, 1, 0, 1, 0, 1, -1, 0, 1, 1};
// Displayed width = frame width x numerator / denominator, by DisplayAspect.
static const int kNumerators[3] = {7, 1, 7};
// Aspect 0 gives 7/6, 1 gives 1/1 and 2 gives 7/8. For example, a 256-wide frame at aspect 0 is
// shown about 298.7 units wide.
static const int kDenominators[3] = {6, 1, 8};

// The quad's positions already lie in clip space, so the vertex stage passes them through.
static const char kQuadVertex[] =
    "#version 330 core\n"
    "layout(location = 0) in vec3 aPos;\n"
    "layout(location = 1) in vec2 aTexCoord;\n"
    "out vec2 TexCoord;\n"
    "void main() {\n"
    "  gl_Position = vec4(aPos, 1.0);\n"
    "  TexCoord = aTexCoord;\n"
    "}\n";
static const char kTextureFragment[] =
    "#version 330 core\n"
    "in vec2 TexCoord;\n"
    "out vec4 FragColor;\n"
    "uniform sampler2D texture1;\n"
    "void main() { FragColor = texture(texture1, TexCoord); }\n";
static const char kColorFragment[] =
    "#version 330 core\n"
    "out vec4 FragColor;\n"
    "uniform vec4 color;\n"
    "void main() { FragColor = color; }\n";

static double NowSeconds(void) {
  return (double)SDL_GetPerformanceCounter() / (double)SDL_GetPerformanceFrequency();
}

// An override is tried as given. If it fails and was negative, a swap interval of 1 is used
// instead. Without an override, the config's frame-delay setting picks 0 or 1.
static void ApplySwapInterval(void) {
  if (s_vsync_set) {
    if (!SDL_GL_SetSwapInterval(s_vsync_override) && s_vsync_override < 0) SDL_GL_SetSwapInterval(1);
  } else {
    SDL_GL_SetSwapInterval(g_config.disable_frame_delay ? 0 : 1);
  }
}

// The info log is printed on failure, but the shader is returned anyway; the failure surfaces when
// the program links.
static GLuint CompileStage(GLenum type, const char *source) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[512];
    GLsizei n = 0;
    glGetShaderInfoLog(shader, sizeof(log), &n, log);
    // The terminator goes at the reported length, or at 0 if that length is out of range.
    log[n > 0 && n < (GLsizei)sizeof(log) ? n : 0] = 0;
    printf("%s\n", log);
  }
  return shader;
}

static bool LinkProgram(GLuint program, GLuint vertex, GLuint fragment) {
  glAttachShader(program, vertex);
  glAttachShader(program, fragment);
  glLinkProgram(program);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[512];
    GLsizei n = 0;
    glGetProgramInfoLog(program, sizeof(log), &n, log);
    log[n > 0 && n < (GLsizei)sizeof(log) ? n : 0] = 0;
    printf("%s\n", log);
  }
  return ok != 0;
}

// This does nothing without a context. It rebuilds only when the configured path differs from the
// one last resolved. An empty path destroys the chain and leaves the plain quad.
static void OpenGLRenderer_ReloadShader(void) {
  if (!s_context) return;
  const char *path = g_config.shader ? g_config.shader : "";
  if (s_shader_resolved && !strcmp(path, s_shader_path)) return;
  if (s_glsl_shader) {
    GlslShader_Destroy(s_glsl_shader);
    s_glsl_shader = nullptr;
  }
  snprintf(s_shader_path, sizeof(s_shader_path), "%s", path);
  s_shader_resolved = true;
  if (*path) s_glsl_shader = GlslShader_CreateFromFile(path);
}

// The GL context must be current. Every id is reset to 0, so a second call does nothing. Clearing
// s_shader_resolved makes a later Init load the chain again.
static void ReleaseGlObjects(void) {
  SnesHdGpuDestroy(s_hd_gpu);
  s_hd_gpu = nullptr;
  s_hd_tried = false;
  if (s_copy_framebuffers[0]) glDeleteFramebuffers(2, s_copy_framebuffers);
  s_copy_framebuffers[0] = s_copy_framebuffers[1] = 0;
  if (s_glsl_shader) GlslShader_Destroy(s_glsl_shader);
  s_glsl_shader = nullptr;
  s_shader_resolved = false;
  if (s_texture.gl_texture) glDeleteTextures(1, &s_texture.gl_texture);
  s_texture = GlTextureRef{};
  if (s_program) glDeleteProgram(s_program);
  if (s_flash_program) glDeleteProgram(s_flash_program);
  if (s_VAO) glDeleteVertexArrays(1, &s_VAO);
  if (s_VBO) glDeleteBuffers(1, &s_VBO);
  s_program = s_flash_program = s_VAO = s_VBO = 0;
  // A flash still running belongs to the window that is going; a new presenter starts without it.
  s_screenshot_flash_start_time = -1.0;
}

// A 4.0 core context is tried first, then 3.3. The context is kept only if the loader succeeds and
// reports at least version 3.3.
static bool OpenGLRenderer_Init(SDL_Window *window) {
  s_window = window;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  s_context = SDL_GL_CreateContext(window);
  if (!s_context) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    s_context = SDL_GL_CreateContext(window);
    if (!s_context) return false;
  }
  ApplySwapInterval();
  if (!gl_load() || gl_context_version() < 33) {
    SDL_GL_DestroyContext(s_context);
    s_context = nullptr;
    return false;
  }
  glGenTextures(1, &s_texture.gl_texture);
  glGenBuffers(1, &s_VBO);
  glGenVertexArrays(1, &s_VAO);
  glBindVertexArray(s_VAO);
  glBindBuffer(GL_ARRAY_BUFFER, s_VBO);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kVertices), kVertices, GL_STATIC_DRAW);
  // The stride is 20 bytes (five floats). Position takes three floats at offset 0 and uv two
  // floats at offset 12.
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, (const void *)0);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, (const void *)12);
  glEnableVertexAttribArray(1);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  GLuint vs = CompileStage(GL_VERTEX_SHADER, kQuadVertex);
  GLuint fs = CompileStage(GL_FRAGMENT_SHADER, kTextureFragment);
  GLuint cs = CompileStage(GL_FRAGMENT_SHADER, kColorFragment);
  s_program = glCreateProgram();
  bool quadOk = LinkProgram(s_program, vs, fs);
  s_flash_program = glCreateProgram();
  // The flash program's link result is not checked. Only the quad program decides whether Init
  // succeeds.
  LinkProgram(s_flash_program, vs, cs);
  // The shader objects are deleted once linked; the programs keep what they need.
  glDeleteShader(vs);
  glDeleteShader(fs);
  glDeleteShader(cs);
  if (!quadOk) {
    // Without its quad program the presenter could only show a black window; the host's SDL
    // presenter does better.
    fprintf(stderr, "OpenGL: the presenter's quad program did not build; presenting through SDL instead\n");
    ReleaseGlObjects();
    SDL_GL_DestroyContext(s_context);
    s_context = nullptr;
    return false;
  }
  OpenGLRenderer_ReloadShader();
  return true;
}

// The context is made current first, so the GL deletions apply to it. The CPU frame buffer is
// freed whether or not a context existed.
static void OpenGLRenderer_Destroy(void) {
  if (s_context) {
    SDL_GL_MakeCurrent(s_window, s_context);
    ReleaseGlObjects();
    SDL_GL_DestroyContext(s_context);
    s_context = nullptr;
  }
  free(s_screen_buffer);
  s_screen_buffer = nullptr;
  s_screen_buffer_size = 0;
  s_have_surface = false;
}

// The size is in pixels, not window units. It is 0 x 0 without a window or when SDL fails.
static void OpenGLRenderer_GetOutputSize(int32_t *width, int32_t *height) {
  int w = 0, h = 0;
  if (!s_window || !SDL_GetWindowSizeInPixels(s_window, &w, &h)) w = h = 0;
  if (width) *width = w;
  if (height) *height = h;
}

// Each frame starts with no HD input and no surface. A zero or negative size hands out null pixels
// and pitch 0.
static void OpenGLRenderer_BeginDraw(int32_t width, int32_t height, void **pixels, int32_t *pitch) {
  s_hd_frame = nullptr;
  s_hd_overlay = nullptr;
  s_hd_overlay_pitch = 0;
  s_have_surface = false;
  *pixels = nullptr;
  *pitch = 0;
  if (width <= 0 || height <= 0) return;
  const uint64_t need = (uint64_t)width * (uint64_t)height;
  if (need > s_screen_buffer_size) {
    // The capacity is recorded only once the larger buffer exists; a failed allocation hands out no
    // surface this frame and keeps the old buffer for smaller frames.
    uint32_t *grown = (uint32_t *)malloc(need * 4);
    if (!grown) return;
    free(s_screen_buffer);
    s_screen_buffer = grown;
    s_screen_buffer_size = need;
  }
  s_draw_width = width;
  s_draw_height = height;
  s_have_surface = true;
  *pixels = s_screen_buffer;
  *pitch = width * 4;
}

// Example: a 256 x 224 frame at aspect 1 in a 1920 x 1080 window. Then s = min(7.5, 4.821), giving
// 1234 x 1080. slackX is 686, which exceeds limitX = ceil(1920/256) = 8, so the picture is centred
// at x 343. slackY is 0, so the full height is used.
void OpenGLRenderer_FitViewport(int32_t drawWidth, int32_t drawHeight, int32_t W, int32_t H, int32_t aspect,
                                bool ignoreAspect, int32_t vp[4]) {
  vp[0] = 0;
  vp[1] = 0;
  // Without usable sizes, or when aspect is ignored, the whole output is used, at least 1 x 1.
  vp[2] = W > 1 ? W : 1;
  vp[3] = H > 1 ? H : 1;
  if (drawWidth <= 0 || drawHeight <= 0 || ignoreAspect || W <= 0 || H <= 0) return;
  if (aspect < 0 || aspect > 2) aspect = 0;
  const double w = drawWidth, h = drawHeight;
  const double a = w * kNumerators[aspect] / kDenominators[aspect];
  const double s = fmin(W / a, H / h);
  const int32_t vw = (int32_t)(a * s + 0.5), vh = (int32_t)(h * s + 0.5);
  const int32_t slackX = W - vw, limitX = (W + drawWidth - 1) / drawWidth;
  // Slack no larger than about one source pixel's worth of output is stretched away instead of
  // leaving a thin bar. A 1235-wide window with 1 pixel of slack fills its full width.
  if (slackX > 0 && slackX <= limitX) {
    vp[0] = 0;
    vp[2] = W;
  } else {
    vp[0] = slackX / 2;
    vp[2] = vw;
  }
  const int32_t slackY = H - vh, limitY = (H + drawHeight - 1) / drawHeight;
  if (slackY > 0 && slackY <= limitY) {
    vp[1] = 0;
    vp[3] = H;
  } else {
    vp[1] = slackY / 2;
    vp[3] = vh;
  }
}

// These write the little-endian fields of the BMP header.
static void Put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static void Put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Opens a new file for the screenshot; a second one in the same second gets a numbered name instead
// of replacing the first.
static FILE *OpenScreenshotFile(char *name, size_t capacity) {
  time_t now = time(nullptr);
  struct tm tmv;
  int year = 1900, month = 1, day = 0, hour = 0, minute = 0, second = 0;
  if (localtime_r(&now, &tmv)) {
    year = tmv.tm_year + 1900;
    month = tmv.tm_mon + 1;
    day = tmv.tm_mday;
    hour = tmv.tm_hour;
    minute = tmv.tm_min;
    second = tmv.tm_sec;
  }
  char base[256];
  snprintf(base, sizeof(base), "screenshots/screenshot_%04d%02d%02d_%02d%02d%02d", year, month, day, hour, minute,
           second);
  // O_EXCL never opens an existing file, so an existing screenshot is never overwritten. Up to 999
  // names are tried, and any error other than EEXIST stops the search.
  for (int n = 1; n < 1000; n++) {
    if (n == 1) snprintf(name, capacity, "%s.bmp", base);
    else snprintf(name, capacity, "%s_%d.bmp", base, n);
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      FILE *f = fdopen(fd, "wb");
      if (!f) close(fd);
      return f;
    }
    if (errno != EEXIST) break;
  }
  return nullptr;
}

static void TakeScreenshot(int32_t W, int32_t H) {
  // The request is cleared first, so a failed capture is not retried every frame.
  s_want_screenshot = false;
  if (W <= 0 || H <= 0) return;
  const size_t bytes = (size_t)W * (size_t)H * 4;
  uint8_t *pixels = (uint8_t *)malloc(bytes);
  if (!pixels) return;
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // The whole window is read back after the frame and dimming are drawn but before the flash, so
  // the flash never appears in the image. GL's bottom-up rows match a BMP with positive height, so
  // no flip is needed.
  glReadPixels(0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  MkDir("screenshots");
  char name[300];
  FILE *f = OpenScreenshotFile(name, sizeof(name));
  if (!f) {
    fprintf(stderr, "Screenshot: couldn't open '%s' for writing\n", name);
    free(pixels);
    return;
  }
  // The header is 54 bytes: 14 file bytes and 40 info bytes. A 1920 x 1080 capture has 8,294,400
  // pixel bytes, and the file size field is 8,294,454.
  uint8_t header[54] = {'B', 'M'};
  Put32(header + 2, (uint32_t)(bytes + 54));
  Put32(header + 10, 54);
  Put32(header + 14, 40);
  Put32(header + 18, (uint32_t)W);
  Put32(header + 22, (uint32_t)H);
  Put16(header + 26, 1);
  Put16(header + 28, 32);
  Put32(header + 34, (uint32_t)bytes);
  bool ok = fwrite(header, 1, sizeof(header), f) == sizeof(header) && fwrite(pixels, 1, bytes, f) == bytes;
  // The file is closed even when a write failed, and a failed close also counts as a failure.
  ok = fclose(f) == 0 && ok;
  free(pixels);
  if (!ok) {
    fprintf(stderr, "Screenshot: couldn't open '%s' for writing\n", name);
    return;
  }
  snprintf(s_last_screenshot, sizeof(s_last_screenshot), "%s", name);
  printf("Screenshot saved: %s\n", name);
  fflush(stdout);
  // The flash starts only once a screenshot has been saved.
  s_screenshot_flash_start_time = NowSeconds();
}

static void DrawFlash(int32_t W, int32_t H) {
  const double t = NowSeconds();
  glViewport(0, 0, W, H);
  const double e = t - s_screenshot_flash_start_time;
  if (e >= 0.15) {
    s_screenshot_flash_start_time = -1.0;
    return;
  }
  // The white overlay's alpha falls linearly from 0.5 to 0 over 0.15 s. At e = 0.075 it is 0.25.
  const float alpha = (float)(1.0 - e / 0.15) * 0.5f;
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(s_flash_program);
  glUniform4f(glGetUniformLocation(s_flash_program, "color"), 1, 1, 1, alpha);
  glBindVertexArray(s_VAO);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glDisable(GL_BLEND);
}

// Black at the pause dimming's opacity (159 of 255) over the whole window.
static void DrawDimming(int32_t W, int32_t H) {
  // The dimming covers the whole window, letterbox bars included, not only the viewport.
  glViewport(0, 0, W > 0 ? W : 1, H > 0 ? H : 1);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(s_flash_program);
  glUniform4f(glGetUniformLocation(s_flash_program, "color"), 0, 0, 0, 159.0f / 255.0f);
  glBindVertexArray(s_VAO);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  glUseProgram(0);
  glDisable(GL_BLEND);
}

// EndDraw runs in this order: fit the viewport, apply the optional override, composite HD or
// upload the CPU frame, clear, draw through the chain or the quad, dim, screenshot, flash, swap.
static void OpenGLRenderer_EndDraw(void) {
  if (!s_context) return;
  int32_t W = 0, H = 0;
  OpenGLRenderer_GetOutputSize(&W, &H);
  int32_t vp[4];
  OpenGLRenderer_FitViewport(s_draw_width, s_draw_height, W, H, g_config.display_aspect, g_config.ignore_aspect_ratio,
                             vp);
  // The hook receives the fitted rectangle and may replace it entirely.
  if (s_compute_viewport) {
    SnesViewportRect r = {vp[0], vp[1], vp[2], vp[3]};
    s_compute_viewport(s_draw_width, s_draw_height, W, H, &r);
    vp[0] = r.x, vp[1] = r.y, vp[2] = r.w, vp[3] = r.h;
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  GlTextureRef input = s_texture;
  bool hd = false;
  // The HD path runs only when a frame was set this frame and mode 7 is enabled. If the compositor
  // is missing or its render fails, the CPU frame is used.
  if (s_hd_frame && g_config.mode7_enabled) {
    if (!s_hd_tried) {
      s_hd_gpu = SnesHdGpuCreate();
      s_hd_tried = true;
    }
    SnesHdGpuOutput out = {};
    // This is true only when neither linear filtering nor a shader chain will process the output.
    const bool visible = !g_config.linear_filtering && !s_glsl_shader;
    if (s_hd_gpu &&
        SnesHdGpuRender(s_hd_gpu, s_hd_frame, g_config.mode7_scale, (uint32_t)vp[2], (uint32_t)vp[3], visible,
                        0x8000000, s_have_surface ? s_screen_buffer : nullptr, (uint64_t)s_draw_width * 4,
                        s_hd_overlay, (uint64_t)s_hd_overlay_pitch, (uint32_t)s_draw_height, &out)) {
      hd = true;
      input = GlTextureRef{out.texture, (uint16_t)out.width, (uint16_t)out.height};
      if (s_glsl_shader && s_glsl_shader->max_prev_frame > 0) {
        // A chain with a history keeps the texture it is given: it gets a copy in the presenter's
        // own texture, never the compositor's output.
        glBindTexture(GL_TEXTURE_2D, s_texture.gl_texture);
        // Texture storage is reallocated only when the HD output size changes. Otherwise the blit
        // overwrites the existing image.
        if (s_texture.width != out.width || s_texture.height != out.height) {
          glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)out.width, (GLsizei)out.height, 0, GL_RGBA,
                       GL_UNSIGNED_BYTE, nullptr);
          s_texture.width = (uint16_t)out.width;
          s_texture.height = (uint16_t)out.height;
        }
        // The copy framebuffers are created on first use and deleted by ReleaseGlObjects.
        if (!s_copy_framebuffers[0]) glGenFramebuffers(2, s_copy_framebuffers);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, s_copy_framebuffers[0]);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, out.texture, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_copy_framebuffers[1]);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_texture.gl_texture, 0);
        glBlitFramebuffer(0, 0, (GLint)out.width, (GLint)out.height, 0, 0, (GLint)out.width, (GLint)out.height,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
        // The default framebuffer is bound again for both read and draw before presenting.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        input = s_texture;
      }
    }
  }
  // A same-sized frame is uploaded in place. A new size reallocates the texture and records the
  // new dimensions.
  if (!hd && s_have_surface && s_texture.gl_texture) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_texture.gl_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (s_texture.width == s_draw_width && s_texture.height == s_draw_height) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, s_draw_width, s_draw_height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                      s_screen_buffer);
    } else {
      s_texture.width = (uint16_t)s_draw_width;
      s_texture.height = (uint16_t)s_draw_height;
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, s_draw_width, s_draw_height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                   s_screen_buffer);
    }
    input = s_texture;
  }
  // The whole window is cleared to black, so anything outside the viewport shows as black bars.
  glViewport(0, 0, W > 0 ? W : 1, H > 0 ? H : 1);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  if (s_glsl_shader && input.gl_texture) {
    GlslShader_Render(s_glsl_shader, &input, vp[0], vp[1], vp[2], vp[3]);
    // A chain with a history keeps the texture it was given and hands back one of its own: the
    // presenter uploads the next frame into that one, so each texture has exactly one owner.
    if (s_glsl_shader->max_prev_frame > 0 && input.gl_texture != s_texture.gl_texture) {
      s_texture = input;
      // If the chain handed back no texture, a fresh one is made. A recorded size of 0 forces the
      // next upload to allocate storage.
      if (!s_texture.gl_texture) {
        glGenTextures(1, &s_texture.gl_texture);
        s_texture.width = s_texture.height = 0;
      }
    }
  } else if (input.gl_texture) {
    glViewport(vp[0], vp[1], vp[2], vp[3]);
    glUseProgram(s_program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, input.gl_texture);
    // The filter is taken from the config on every frame, so changing the setting applies without
    // a reload.
    const GLint filter = g_config.linear_filtering ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glBindVertexArray(s_VAO);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glBindVertexArray(0);
    glUseProgram(0);
  }
  // The dimming is drawn before the screenshot, so capturing a paused frame includes it.
  if (s_dim) DrawDimming(W, H);
  if (s_want_screenshot) TakeScreenshot(W, H);
  if (s_screenshot_flash_start_time >= 0) DrawFlash(W, H);
  SDL_GL_SwapWindow(s_window);
}

bool OpenGLRenderer_PresentDimmed(void) {
  // The last frame's pixels are still in the buffer BeginDraw handed out: it is drawn again, the
  // dimming over it, and stays on screen while the loop waits paused.
  if (!s_context) return false;
  s_dim = true;
  OpenGLRenderer_EndDraw();
  // The flag is cleared at once, so the next normal frame is not dimmed.
  s_dim = false;
  return true;
}

// The context is made current before the swap interval and shader are reapplied. The argument is
// ignored.
static void OpenGLRenderer_Reconfigure(int32_t) {
  if (!s_context) return;
  SDL_GL_MakeCurrent(s_window, s_context);
  ApplySwapInterval();
  OpenGLRenderer_ReloadShader();
}

// This sets 3.3 core attributes as the default before any window exists, then fills the function
// table. It always succeeds. Init later asks for 4.0 first.
bool OpenGLRenderer_Create(RendererFuncs *funcs) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  funcs->Init = OpenGLRenderer_Init;
  funcs->Destroy = OpenGLRenderer_Destroy;
  funcs->GetOutputSize = OpenGLRenderer_GetOutputSize;
  funcs->BeginDraw = OpenGLRenderer_BeginDraw;
  funcs->EndDraw = OpenGLRenderer_EndDraw;
  funcs->Reconfigure = OpenGLRenderer_Reconfigure;
  return true;
}

void kestrix_opengl_set_viewport(void (*viewport)(int32_t, int32_t, int32_t, int32_t, SnesViewportRect *)) {
  // A null hook leaves the fitted viewport as it is.
  s_compute_viewport = viewport;
}

void kestrix_opengl_set_vsync(int32_t interval) {
  // Once an override is set, the config's frame-delay setting no longer picks the interval. It
  // takes effect at the next Init or Reconfigure.
  s_vsync_set = true;
  s_vsync_override = interval;
}

void kestrix_opengl_set_hd(const SnesHdFrame *frame, const uint32_t *overlay, int32_t overlayPitch) {
  // The pointers are kept, not copied, and must stay valid until EndDraw.
  s_hd_frame = frame;
  s_hd_overlay = overlay;
  s_hd_overlay_pitch = overlayPitch;
}

// The capture happens at the next EndDraw with a context.
void OpenGLRenderer_RequestScreenshot(void) { s_want_screenshot = true; }

// The name is empty until the first screenshot is saved.
const char *OpenGLRenderer_LastScreenshot(void) { return s_last_screenshot; }
