// present/gl.h: the OpenGL entry points the presentation back ends use, looked up through SDL once a
// context is current, and the texture reference the presenter and the shader chain hand around.
//
// The types and enums come from the system's Khronos core-profile header; every entry point is a
// pointer of ours (kx_glX, spelt glX through a macro) filled by gl_load, so nothing links libGL.
#pragma once
#include <cstdint>

#include <GL/glcorearb.h>

// A texture and the size of its current storage; a zeroed record means no texture.
struct GlTextureRef {
  // The GL texture name, 0 when the record holds no texture. GlslShader_Render swaps whole records
  // between the caller and its history, so whoever holds the record holds the texture.
  uint32_t gl_texture;
  // Width of the current storage in pixels. The 16-bit field limits a side to 65535, which is why
  // GlslShader_CreateFromFile caps max_texture_size at 0xFFFF.
  uint16_t width;
  // Height of the current storage in pixels. GlslShader_Render treats a record whose width is 0 as
  // an empty history slot.
  uint16_t height;
};

// The one list of entry points: each X(type, name) pairs the Khronos pointer type with the GL
// name. The list is expanded with different X macros: here to declare the pointers, in gl.cpp to
// define them, and in gl_load to look each one up, so an entry added here is declared, defined and
// loaded at once. Its plain glX spelling still needs its own #define further down. Any name the
// driver lacks makes gl_load fail for the whole context, so every entry is a requirement of the
// back ends.
#define KX_GL_FUNCTIONS(X)                                          \
  X(PFNGLGETSTRINGPROC, glGetString)                                \
  X(PFNGLGETINTEGERVPROC, glGetIntegerv)                            \
  X(PFNGLGETERRORPROC, glGetError)                                  \
  X(PFNGLVIEWPORTPROC, glViewport)                                  \
  X(PFNGLCLEARCOLORPROC, glClearColor)                              \
  X(PFNGLCLEARPROC, glClear)                                        \
  X(PFNGLENABLEPROC, glEnable)                                      \
  X(PFNGLDISABLEPROC, glDisable)                                    \
  X(PFNGLBLENDFUNCPROC, glBlendFunc)                                \
  X(PFNGLFINISHPROC, glFinish)                                      \
  X(PFNGLREADBUFFERPROC, glReadBuffer)                              \
  X(PFNGLREADPIXELSPROC, glReadPixels)                              \
  X(PFNGLPIXELSTOREIPROC, glPixelStorei)                            \
  X(PFNGLGENTEXTURESPROC, glGenTextures)                            \
  X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                      \
  X(PFNGLBINDTEXTUREPROC, glBindTexture)                            \
  X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                              \
  X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                        \
  X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                        \
  X(PFNGLGETTEXIMAGEPROC, glGetTexImage)                            \
  X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                        \
  X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)                      \
  X(PFNGLGENBUFFERSPROC, glGenBuffers)                              \
  X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                        \
  X(PFNGLBINDBUFFERPROC, glBindBuffer)                              \
  X(PFNGLBUFFERDATAPROC, glBufferData)                              \
  X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                    \
  X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)              \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                    \
  X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)            \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)    \
  X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, glDisableVertexAttribArray)  \
  X(PFNGLDRAWARRAYSPROC, glDrawArrays)                              \
  X(PFNGLCREATESHADERPROC, glCreateShader)                          \
  X(PFNGLSHADERSOURCEPROC, glShaderSource)                          \
  X(PFNGLCOMPILESHADERPROC, glCompileShader)                        \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv)                            \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                  \
  X(PFNGLDELETESHADERPROC, glDeleteShader)                          \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                        \
  X(PFNGLATTACHSHADERPROC, glAttachShader)                          \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram)                            \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                          \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                        \
  X(PFNGLUSEPROGRAMPROC, glUseProgram)                              \
  X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)              \
  X(PFNGLGETATTRIBLOCATIONPROC, glGetAttribLocation)                \
  X(PFNGLUNIFORM1IPROC, glUniform1i)                                \
  X(PFNGLUNIFORM1FPROC, glUniform1f)                                \
  X(PFNGLUNIFORM2FPROC, glUniform2f)                                \
  X(PFNGLUNIFORM4FPROC, glUniform4f)                                \
  X(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv)                  \
  X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                    \
  X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)              \
  X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                    \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)          \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)      \
  X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                    \
  X(PFNGLTEXIMAGE3DPROC, glTexImage3D)                              \
  X(PFNGLTEXSUBIMAGE3DPROC, glTexSubImage3D)                        \
  X(PFNGLUNIFORM2IPROC, glUniform2i)                                \
  X(PFNGLGETBOOLEANVPROC, glGetBooleanv)                            \
  X(PFNGLISENABLEDPROC, glIsEnabled)                                \
  X(PFNGLCOLORMASKPROC, glColorMask)                                \
  X(PFNGLSCISSORPROC, glScissor)                                    \
  X(PFNGLGENQUERIESPROC, glGenQueries)                              \
  X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                        \
  X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv)                  \
  X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)            \
  X(PFNGLQUERYCOUNTERPROC, glQueryCounter)

// Each expansion yields an extern declaration, so any file including this header can call through
// the pointers. The one definition with storage is in gl.cpp.
#define KX_GL_DECLARE(type, name) extern type kx_##name;
// After this line each kx_glX pointer is declared. The #define lines below then let code write glX
// as if calling the library, and every such call goes through the pointer.
KX_GL_FUNCTIONS(KX_GL_DECLARE)
#undef KX_GL_DECLARE

#define glGetString kx_glGetString
#define glGetIntegerv kx_glGetIntegerv
#define glGetError kx_glGetError
#define glViewport kx_glViewport
#define glClearColor kx_glClearColor
#define glClear kx_glClear
#define glEnable kx_glEnable
#define glDisable kx_glDisable
#define glBlendFunc kx_glBlendFunc
#define glFinish kx_glFinish
#define glReadBuffer kx_glReadBuffer
#define glReadPixels kx_glReadPixels
#define glPixelStorei kx_glPixelStorei
#define glGenTextures kx_glGenTextures
#define glDeleteTextures kx_glDeleteTextures
#define glBindTexture kx_glBindTexture
#define glTexImage2D kx_glTexImage2D
#define glTexSubImage2D kx_glTexSubImage2D
#define glTexParameteri kx_glTexParameteri
#define glGetTexImage kx_glGetTexImage
#define glActiveTexture kx_glActiveTexture
#define glGenerateMipmap kx_glGenerateMipmap
#define glGenBuffers kx_glGenBuffers
#define glDeleteBuffers kx_glDeleteBuffers
#define glBindBuffer kx_glBindBuffer
#define glBufferData kx_glBufferData
#define glGenVertexArrays kx_glGenVertexArrays
#define glDeleteVertexArrays kx_glDeleteVertexArrays
#define glBindVertexArray kx_glBindVertexArray
#define glVertexAttribPointer kx_glVertexAttribPointer
#define glEnableVertexAttribArray kx_glEnableVertexAttribArray
#define glDisableVertexAttribArray kx_glDisableVertexAttribArray
#define glDrawArrays kx_glDrawArrays
#define glCreateShader kx_glCreateShader
#define glShaderSource kx_glShaderSource
#define glCompileShader kx_glCompileShader
#define glGetShaderiv kx_glGetShaderiv
#define glGetShaderInfoLog kx_glGetShaderInfoLog
#define glDeleteShader kx_glDeleteShader
#define glCreateProgram kx_glCreateProgram
#define glAttachShader kx_glAttachShader
#define glLinkProgram kx_glLinkProgram
#define glGetProgramiv kx_glGetProgramiv
#define glGetProgramInfoLog kx_glGetProgramInfoLog
#define glDeleteProgram kx_glDeleteProgram
#define glUseProgram kx_glUseProgram
#define glGetUniformLocation kx_glGetUniformLocation
#define glGetAttribLocation kx_glGetAttribLocation
#define glUniform1i kx_glUniform1i
#define glUniform1f kx_glUniform1f
#define glUniform2f kx_glUniform2f
#define glUniform4f kx_glUniform4f
#define glUniformMatrix4fv kx_glUniformMatrix4fv
#define glGenFramebuffers kx_glGenFramebuffers
#define glDeleteFramebuffers kx_glDeleteFramebuffers
#define glBindFramebuffer kx_glBindFramebuffer
#define glFramebufferTexture2D kx_glFramebufferTexture2D
#define glCheckFramebufferStatus kx_glCheckFramebufferStatus
#define glBlitFramebuffer kx_glBlitFramebuffer
#define glTexImage3D kx_glTexImage3D
#define glTexSubImage3D kx_glTexSubImage3D
#define glUniform2i kx_glUniform2i
#define glGetBooleanv kx_glGetBooleanv
#define glIsEnabled kx_glIsEnabled
#define glColorMask kx_glColorMask
#define glScissor kx_glScissor
#define glGenQueries kx_glGenQueries
#define glDeleteQueries kx_glDeleteQueries
#define glGetQueryObjectiv kx_glGetQueryObjectiv
#define glGetQueryObjectui64v kx_glGetQueryObjectui64v
#define glQueryCounter kx_glQueryCounter

// Looks every entry point up through SDL_GL_GetProcAddress for the current context; false (with
// one line naming the first missing one) when any is absent.
bool gl_load(void);
// The current context's version as major * 10 + minor (33 for 3.3), 0 when it cannot be read.
int gl_context_version(void);
