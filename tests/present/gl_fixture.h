// A real GL context for the presentation tests: SDL on the X display (Xvfb in the test runs) with
// Mesa's software rasterizer, so results do not depend on a graphics card.
#pragma once
#include <SDL3/SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "present/gl.h"

inline bool gl_have_display() { return getenv("DISPLAY") && *getenv("DISPLAY"); }

// SDL video on the software rasterizer; false when there is no display to open.
inline bool gl_video_start() {
  if (!gl_have_display()) return false;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  return SDL_InitSubSystem(SDL_INIT_VIDEO);
}

struct GlWindow {
  SDL_Window *window = nullptr;
  SDL_GLContext context = nullptr;
};

// A hidden window with its own 3.3 core context, entry points loaded.
inline bool gl_window_open(GlWindow *w, int width, int height) {
  if (!gl_video_start()) return false;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  w->window = SDL_CreateWindow("gl test", width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!w->window) return false;
  w->context = SDL_GL_CreateContext(w->window);
  return w->context && gl_load();
}

inline void gl_window_close(GlWindow *w) {
  if (w->context) SDL_GL_DestroyContext(w->context);
  if (w->window) SDL_DestroyWindow(w->window);
  *w = GlWindow{};
}

// An RGBA8 render target of its own, bound; its texture and framebuffer names are returned.
struct GlTarget {
  GLuint fbo = 0, texture = 0;
  int width = 0, height = 0;
};
inline GlTarget gl_target_make(int width, int height) {
  GlTarget t;
  t.width = width;
  t.height = height;
  glGenTextures(1, &t.texture);
  glBindTexture(GL_TEXTURE_2D, t.texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &t.fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
  glViewport(0, 0, width, height);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  return t;
}
inline void gl_target_free(GlTarget *t) {
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &t->fbo);
  glDeleteTextures(1, &t->texture);
}

// The bound framebuffer's pixels as 0xAARRGGBB, row 0 at the bottom (GL's order).
inline std::vector<uint32_t> gl_read(int x, int y, int width, int height) {
  std::vector<uint32_t> px((size_t)width * height);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(x, y, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, px.data());
  return px;
}

// A texture holding 0x00RRGGBB (or 0xAARRGGBB) pixels, row 0 the picture's top, as the presenter
// uploads frames.
inline GlTextureRef gl_texture_from(const std::vector<uint32_t> &pixels, int width, int height, GLuint name = 0) {
  GlTextureRef t{name, (uint16_t)width, (uint16_t)height};
  if (!t.gl_texture) glGenTextures(1, &t.gl_texture);
  glBindTexture(GL_TEXTURE_2D, t.gl_texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}
