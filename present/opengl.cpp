// present/opengl.cpp: the OpenGL presenter's entry points. The GL back end itself is not part of
// this build yet, so creating it declines and the host presents through SDL's renderer; the
// setters keep what they are told so the values are in place once the back end exists.
#include "present/opengl.h"

#include <cstdio>

static void (*s_viewport)(int32_t, int32_t, int32_t, int32_t, SnesViewportRect *);
static int32_t s_vsync = 1;

bool OpenGLRenderer_Create(RendererFuncs *) {
  fprintf(stderr, "[video] OpenGL presentation is not available in this build\n");
  return false;
}

void kestrix_opengl_set_viewport(void (*viewport)(int32_t, int32_t, int32_t, int32_t, SnesViewportRect *)) {
  s_viewport = viewport;
}

void kestrix_opengl_set_vsync(int32_t interval) { s_vsync = interval; }

void kestrix_opengl_set_hd(const SnesHdFrame *, const uint32_t *, int32_t) {}

void OpenGLRenderer_RequestScreenshot(void) {
  fprintf(stderr, "[video] screenshots need the OpenGL presenter\n");
}
