// Presenting a 256 x 224 frame in a 1280 x 960 window through the OpenGL presenter, with the plain
// quad and with a two-pass preset, on whatever GL the display offers (Mesa's llvmpipe under Xvfb:
// run as `LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1280x1024x24" bench_present_bench`).
// The time per iteration is the time per presented frame; the swap interval is off.
#include <SDL3/SDL.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/brv_config.h"
#include "present/opengl.h"

namespace {

const char *kPassSource =
    "#if defined(VERTEX)\n"
    "in vec4 VertexCoord; in vec2 TexCoord; out vec2 vTex; uniform mat4 MVPMatrix;\n"
    "void main() { gl_Position = MVPMatrix * VertexCoord; vTex = TexCoord; }\n"
    "#elif defined(FRAGMENT)\n"
    "in vec2 vTex; out vec4 FragColor; uniform sampler2D Texture;\n"
    "void main() { vec4 c = texture(Texture, vTex); FragColor = vec4(c.rgb * 0.9 + 0.05, 1.0); }\n"
    "#endif\n";

void Present(benchmark::State &state, const char *preset) {
  if (!getenv("DISPLAY") || !SDL_InitSubSystem(SDL_INIT_VIDEO)) {
    state.SkipWithError("needs an X display");
    return;
  }
  char dir[] = "/tmp/kx_present_bench_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary directory");
    return;
  }
  std::string pass = std::string(dir) + "/pass.glsl", presetPath = std::string(dir) + "/two.glslp";
  if (FILE *f = fopen(pass.c_str(), "w")) fputs(kPassSource, f), fclose(f);
  if (FILE *f = fopen(presetPath.c_str(), "w"))
    fputs("shaders = 2\nshader0 = pass.glsl\nscale_type0 = source\nscale0 = 2.0\nshader1 = pass.glsl\n", f), fclose(f);
  g_config.shader = preset ? presetPath.c_str() : nullptr;
  g_config.display_aspect = 1;
  g_config.linear_filtering = false;
  RendererFuncs funcs = {};
  OpenGLRenderer_Create(&funcs);
  kestrix_opengl_set_vsync(0);
  SDL_Window *window = SDL_CreateWindow("present bench", 1280, 960, SDL_WINDOW_OPENGL);
  if (!window || !funcs.Init(window)) {
    state.SkipWithError("no GL presenter");
    if (window) SDL_DestroyWindow(window);
    return;
  }
  uint32_t frame = 0;
  for (auto _ : state) {
    void *pixels = nullptr;
    int32_t pitch = 0;
    funcs.BeginDraw(256, 224, &pixels, &pitch);
    uint32_t *p = (uint32_t *)pixels;
    for (int i = 0; i < 256 * 224; i++) p[i] = (uint32_t)(i * 2654435761u) ^ frame;
    funcs.EndDraw();
    frame++;
  }
  state.SetItemsProcessed(state.iterations());
  funcs.Destroy();
  SDL_DestroyWindow(window);
  g_config.shader = nullptr;
  unlink(pass.c_str());
  unlink(presetPath.c_str());
  rmdir(dir);
}

void BM_Present_PlainQuad(benchmark::State &state) { Present(state, nullptr); }
void BM_Present_TwoPassPreset(benchmark::State &state) { Present(state, "two"); }

BENCHMARK(BM_Present_PlainQuad)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Present_TwoPassPreset)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
