// present/gl.cpp: the entry-point table, filled from SDL's GL function lookup.
#include "present/gl.h"

#include <SDL3/SDL.h>

#include <cstdio>

// Each entry of the list becomes one global pointer. Being a namespace-scope object, it starts
// null until gl_load fills it.
#define KX_GL_DEFINE(type, name) type kx_##name;
KX_GL_FUNCTIONS(KX_GL_DEFINE)
#undef KX_GL_DEFINE

bool gl_load(void) {
  // Every name is still looked up after a failure. Only the first missing one is printed, because
  // ok is already false for the rest.
  bool ok = true;
#define KX_GL_LOOK_UP(type, name)                                                  \
  kx_##name = (type)SDL_GL_GetProcAddress(#name);                                  \
  if (!kx_##name && ok) {                                                          \
    fprintf(stderr, "OpenGL: the driver does not provide %s\n", #name);            \
    ok = false;                                                                    \
  }
  KX_GL_FUNCTIONS(KX_GL_LOOK_UP)
#undef KX_GL_LOOK_UP
  return ok;
}

int gl_context_version(void) {
  // Guarded so that a call before gl_load has filled the pointer returns 0 instead of calling
  // through null.
  if (!kx_glGetIntegerv) return 0;
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  return major * 10 + minor;
}
