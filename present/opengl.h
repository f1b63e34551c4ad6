// present/opengl.h: the OpenGL presenter as the host drives it: a 3.3 core context on the host's
// window, the frame uploaded as a texture (or handed to a shader-preset chain), fitted to the
// window's aspect, BMP screenshots with a short white flash, and a swap per frame.
#pragma once
#include <cstdint>

#include "host/host_main.h"

// Fills the table with the OpenGL presenter's operations and asks for a 3.3 core context for the
// window created next. The host then calls Init through the table; Init returning false sends the
// host to its SDL presenter.
bool OpenGLRenderer_Create(RendererFuncs *funcs);
// The title's viewport hook, called with the presenter's own fit already in the rectangle (null:
// the fit stands). The rectangle's x and y count from the window's left and bottom edges.
void kestrix_opengl_set_viewport(void (*viewport)(int32_t, int32_t, int32_t, int32_t, SnesViewportRect *));
// 0 off, 1 on, -1 adaptive; applied at the next Init or Reconfigure.
void kestrix_opengl_set_vsync(int32_t interval);
// The sealed HD frame and the overlay plane (premultiplied ARGB) for the frame being drawn; the
// begin of each draw clears them.
void kestrix_opengl_set_hd(const SnesHdFrame *frame, const uint32_t *overlay, int32_t overlayPitch);
// The next presented frame is saved as a BMP under "screenshots".
void OpenGLRenderer_RequestScreenshot(void);
// Presents the last frame again with the pause dimming (black at 159/255) over the whole window;
// false when the presenter has no context (it is not the one in use).
bool OpenGLRenderer_PresentDimmed(void);

// The presenter's aspect fit (pure): the viewport for a draw size inside a window, as x, y, width,
// height from the window's left and bottom edges. aspect as DisplayAspect (3 and above read as 0).
void OpenGLRenderer_FitViewport(int32_t drawWidth, int32_t drawHeight, int32_t windowWidth, int32_t windowHeight,
                                int32_t aspect, bool ignoreAspect, int32_t viewport[4]);
// The path of the last screenshot written ("" before the first), for the caller that asked.
const char *OpenGLRenderer_LastScreenshot(void);
