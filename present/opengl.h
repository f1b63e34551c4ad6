// present/opengl.h: the OpenGL presenter as the host drives it.
#pragma once
#include <cstdint>

#include "host/host_main.h"

// Fills the table with the OpenGL presenter's operations and asks for a 3.3 core context for the
// window created next; false when this build cannot present through OpenGL (the host then takes
// the SDL presenter).
bool OpenGLRenderer_Create(RendererFuncs *funcs);
// The title's viewport hook, used instead of the presenter's own aspect fit (null: its own).
void kestrix_opengl_set_viewport(void (*viewport)(int32_t, int32_t, int32_t, int32_t, SnesViewportRect *));
// 0 off, 1 on, -1 adaptive.
void kestrix_opengl_set_vsync(int32_t interval);
// The sealed HD frame and the overlay plane (ARGB) that the next end of draw composes.
void kestrix_opengl_set_hd(const SnesHdFrame *frame, const uint32_t *overlay, int32_t overlayPitch);
// The next presented frame is saved as a BMP under "screenshots".
void OpenGLRenderer_RequestScreenshot(void);
