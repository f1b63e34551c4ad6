// The OpenGL presenter end to end on an Xvfb window with Mesa's software rasterizer: what reaches
// the window, the screenshot files, presets and the fall-back to the plain quad.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "host/brv_config.h"
#include "ppu/hd_frame.h"
#include "present/opengl.h"
#include "support/run_program.h"

namespace {

const int kWinW = 600, kWinH = 448;
const int kFrameW = 256, kFrameH = 224;

uint32_t FramePixel(int x, int y, int frame) {
  return (uint32_t)((x * 7 + frame * 50) & 255) << 16 | (uint32_t)((y * 5) & 255) << 8 | (uint32_t)((x ^ y) & 255);
}

// The window as the presenter must leave it, row 0 at the top: square pixels (DisplayAspect 1)
// give a 512 x 448 picture, each frame pixel a 2 x 2 block, centred with 44 black columns aside.
uint32_t WindowPixel(int X, int Y, int frame, bool inverted) {
  if (X < 44 || X >= 44 + 512) return 0;
  uint32_t p = FramePixel((X - 44) / 2, Y / 2, frame);
  return inverted ? ~p & 0xFFFFFF : p;
}

std::vector<std::string> ListDir(const std::string &path) {
  std::vector<std::string> names;
  if (DIR *d = opendir(path.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

uint32_t Le32(const std::string &b, size_t at) {
  return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8 | (uint8_t)b[at + 2] << 16 | (uint32_t)(uint8_t)b[at + 3] << 24;
}

// The window's pixels as the X server holds them (0x00RRGGBB, row 0 at the top); empty when they
// cannot be read. Xlib is reached through the same shared library SDL loaded.
std::vector<uint32_t> XWindowPixels(SDL_Window *window, int width, int height) {
  SDL_PropertiesID props = SDL_GetWindowProperties(window);
  Display *display = (Display *)SDL_GetPointerProperty(props, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr);
  Window xwindow = (Window)SDL_GetNumberProperty(props, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0);
  void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!display || !xwindow || !lib) return {};
  auto getImage = (XImage * (*)(Display *, Drawable, int, int, unsigned, unsigned, unsigned long, int))
      dlsym(lib, "XGetImage");
  auto sync = (int (*)(Display *, Bool))dlsym(lib, "XSync");
  std::vector<uint32_t> px;
  if (getImage && sync) {
    sync(display, False);
    XImage *image = getImage(display, xwindow, 0, 0, (unsigned)width, (unsigned)height, ~0ul, ZPixmap);
    if (image && image->bits_per_pixel == 32) {
      px.resize((size_t)width * height);
      for (int y = 0; y < height; y++)
        memcpy(&px[(size_t)y * width], image->data + (size_t)y * image->bytes_per_line, (size_t)width * 4);
      for (uint32_t &p : px) p &= 0xFFFFFF;
    }
    if (image) image->f.destroy_image(image);
  }
  dlclose(lib);
  return px;
}

struct Presenter : ::testing::Test {
  std::string dir, oldCwd;
  SDL_Window *window = nullptr;
  RendererFuncs funcs = {};
  std::string shader;

  void SetUp() override {
    if (!gl_video_start()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    dir = make_temp_dir("presenter");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    oldCwd = cwd;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    g_config.display_aspect = 1;
    g_config.ignore_aspect_ratio = false;
    g_config.linear_filtering = false;
    g_config.shader = nullptr;
    ASSERT_TRUE(OpenGLRenderer_Create(&funcs));
    // Without a context Reconfigure must do nothing at all.
    funcs.Reconfigure(0);
    window = SDL_CreateWindow("presenter test", kWinW, kWinH, SDL_WINDOW_OPENGL);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_SyncWindow(window);
    ASSERT_TRUE(funcs.Init(window));
  }
  void TearDown() override {
    if (funcs.Destroy) funcs.Destroy();
    if (window) SDL_DestroyWindow(window);
    g_config.shader = nullptr;
    if (!oldCwd.empty()) {
      EXPECT_EQ(chdir(oldCwd.c_str()), 0);
    }
    if (!dir.empty()) remove_tree(dir);
  }
  void Present(int frame, const SnesHdFrame *hd = nullptr) {
    void *pixels = nullptr;
    int32_t pitch = 0;
    funcs.BeginDraw(kFrameW, kFrameH, &pixels, &pitch);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(pitch, kFrameW * 4);
    for (int y = 0; y < kFrameH; y++)
      for (int x = 0; x < kFrameW; x++) ((uint32_t *)pixels)[y * kFrameW + x] = FramePixel(x, y, frame);
    static std::vector<uint32_t> overlay(kFrameW * kFrameH, 0);
    if (hd) kestrix_opengl_set_hd(hd, overlay.data(), kFrameW * 4);
    funcs.EndDraw();
  }
  // Compares a screenshot file with the expected window, returning the number of wrong pixels.
  int CheckBmp(const std::string &path, int frame, bool inverted) {
    std::string bmp;
    EXPECT_TRUE(read_file(path, &bmp)) << path;
    const size_t pixelBytes = (size_t)kWinW * kWinH * 4;
    EXPECT_EQ(bmp.size(), pixelBytes + 54);
    if (bmp.size() != pixelBytes + 54) return -1;
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(Le32(bmp, 2), pixelBytes + 54);
    EXPECT_EQ(Le32(bmp, 10), 54u);
    EXPECT_EQ(Le32(bmp, 14), 40u);
    EXPECT_EQ(Le32(bmp, 18), (uint32_t)kWinW);
    EXPECT_EQ(Le32(bmp, 22), (uint32_t)kWinH);
    EXPECT_EQ(Le32(bmp, 26) & 0xFFFF, 1u);
    EXPECT_EQ(Le32(bmp, 28) & 0xFFFF, 32u);
    EXPECT_EQ(Le32(bmp, 34), pixelBytes);
    int wrong = 0;
    for (int r = 0; r < kWinH; r++)
      for (int X = 0; X < kWinW; X++) {
        // Rows run from the bottom; bytes blue, green, red, alpha.
        uint32_t got = Le32(bmp, 54 + ((size_t)r * kWinW + X) * 4) & 0xFFFFFF;
        if (got != WindowPixel(X, kWinH - 1 - r, frame, inverted) && wrong++ < 5) {
          ADD_FAILURE() << "pixel " << X << "," << kWinH - 1 - r << " is " << std::hex << got;
        }
      }
    return wrong;
  }
};

TEST_F(Presenter, WindowAndScreenshotShowTheFittedFrame) {
  // What reaches the window, read from the X server after the swap.
  Present(0);
  std::vector<uint32_t> shown = XWindowPixels(window, kWinW, kWinH);
  ASSERT_EQ(shown.size(), (size_t)kWinW * kWinH) << "the window's pixels could not be read";
  int wrong = 0;
  for (int Y = 0; Y < kWinH; Y++)
    for (int X = 0; X < kWinW; X++)
      if (shown[Y * kWinW + X] != WindowPixel(X, Y, 0, false) && wrong++ < 5) {
        ADD_FAILURE() << "window pixel " << X << "," << Y << " is " << std::hex << shown[Y * kWinW + X];
      }
  EXPECT_EQ(wrong, 0);

  OpenGLRenderer_RequestScreenshot();
  OpenGLRenderer_RequestScreenshot();  // a second request before the draw is the same one
  testing::internal::CaptureStdout();
  Present(1);
  std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> shots = ListDir("screenshots");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(out, "Screenshot saved: screenshots/" + shots[0] + "\n");
  EXPECT_EQ(shots[0].size(), strlen("screenshot_20261214_183000.bmp"));
  EXPECT_EQ(CheckBmp("screenshots/" + shots[0], 1, false), 0);
  // The flash lies over the window (white at up to half opacity over the black bars) but not in
  // the file; 0.15 s later it is gone.
  shown = XWindowPixels(window, kWinW, kWinH);
  ASSERT_FALSE(shown.empty());
  EXPECT_GT(shown[0] & 0xFF, 0x40u);
  EXPECT_LE(shown[0] & 0xFF, 0x80u);

  // A second screenshot within the same second gets a name of its own instead of replacing the first.
  OpenGLRenderer_RequestScreenshot();
  testing::internal::CaptureStdout();
  Present(2);
  testing::internal::GetCapturedStdout();
  shots = ListDir("screenshots");
  ASSERT_EQ(shots.size(), 2u);
  std::string second = OpenGLRenderer_LastScreenshot();
  EXPECT_EQ(CheckBmp(second, 2, false), 0) << "the flash of the first never reaches the second";

  SDL_Delay(200);
  Present(3);
  shown = XWindowPixels(window, kWinW, kWinH);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], 0u) << "the flash has ended";
  EXPECT_EQ(shown[100 * kWinW + 100], WindowPixel(100, 100, 3, false));
}

// A screenshot's flash belongs to the presenter that took it: one created after it shows none.
TEST_F(Presenter, ANewPresenterStartsWithoutTheOldFlash) {
  OpenGLRenderer_RequestScreenshot();
  testing::internal::CaptureStdout();
  Present(0);
  testing::internal::GetCapturedStdout();
  funcs.Destroy();
  ASSERT_TRUE(funcs.Init(window));
  Present(1);
  std::vector<uint32_t> shown = XWindowPixels(window, kWinW, kWinH);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], 0u) << "the black bar shows the old presenter's flash";
  EXPECT_EQ(shown[100 * kWinW + 100], WindowPixel(100, 100, 1, false));
}

// Pausing with the dimming shows the last frame under black at 159/255: every channel keeps
// 96/255 of its value (the blend a SDL render target gives the same rectangle).
TEST_F(Presenter, PauseDimmingCoversTheLastFrame) {
  Present(4);
  ASSERT_TRUE(OpenGLRenderer_PresentDimmed());
  std::vector<uint32_t> shown = XWindowPixels(window, kWinW, kWinH);
  ASSERT_EQ(shown.size(), (size_t)kWinW * kWinH) << "the window's pixels could not be read";
  int wrong = 0;
  for (int Y = 0; Y < kWinH; Y++)
    for (int X = 0; X < kWinW; X++) {
      uint32_t bright = WindowPixel(X, Y, 4, false), got = shown[Y * kWinW + X];
      for (int shift : {0, 8, 16}) {
        int want = (int)(((bright >> shift) & 255) * 96 + 127) / 255, have = (int)((got >> shift) & 255);
        if (std::abs(want - have) > 1 && wrong++ < 5)
          ADD_FAILURE() << "pixel " << X << "," << Y << " is " << std::hex << got << " for " << bright;
      }
    }
  EXPECT_EQ(wrong, 0);
  // The next frame is presented bright again.
  Present(5);
  shown = XWindowPixels(window, kWinW, kWinH);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[100 * kWinW + 100], WindowPixel(100, 100, 5, false));
}

TEST_F(Presenter, PresetsAndTheirFallBack) {
  const std::string vertexHalf =
      "#if defined(VERTEX)\nin vec4 VertexCoord; in vec2 TexCoord; out vec2 vTex; uniform mat4 MVPMatrix;\n"
      "void main() { gl_Position = MVPMatrix * VertexCoord; vTex = TexCoord; }\n"
      "#elif defined(FRAGMENT)\nin vec2 vTex; out vec4 FragColor;\n";
  auto write = [&](const std::string &name, const std::string &text) {
    ASSERT_TRUE(write_file(dir + "/" + name, std::vector<unsigned char>(text.begin(), text.end())));
  };
  write("invert.glsl", vertexHalf +
                           "uniform sampler2D Texture;\nvoid main() { FragColor = vec4(vec3(1.0) - "
                           "texture(Texture, vTex).rgb, 1.0); }\n#endif\n");
  write("prev.glsl", vertexHalf + "uniform sampler2D PrevTexture;\nvoid main() { FragColor = texture(PrevTexture, "
                                  "vTex); }\n#endif\n");
  write("invert.glslp", "shaders = 1\nshader0 = invert.glsl\n");
  write("prev.glslp", "shaders = 1\nshader0 = prev.glsl\n");
  write("broken.glslp", "shaders = 1\nshader0 = nowhere.glsl\n");

  struct Step {
    const char *shader;  // configured path, null for none
    int frame;           // frame presented
    int shows;           // frame the window must show
    bool inverted;
  };
  const Step kSteps[] = {
      {"invert.glslp", 0, 0, true},
      {"broken.glslp", 1, 1, false},  // a preset that fails to load leaves the plain quad
      {"prev.glslp", 2, 2, false},    // first frame of a history: whatever; not checked below
      {"prev.glslp", 3, 2, false},
      {"prev.glslp", 4, 3, false},
      {nullptr, 5, 5, false},         // the path changed to empty: chain gone
  };
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const char *last = "";
  for (const Step &s : kSteps) {
    shader = s.shader ? dir + "/" + s.shader : "";
    g_config.shader = s.shader ? shader.c_str() : nullptr;
    funcs.Reconfigure(0);
    bool firstOfHistory = strcmp(last, "prev.glslp") && s.shader && !strcmp(s.shader, "prev.glslp");
    last = s.shader ? s.shader : "";
    OpenGLRenderer_RequestScreenshot();
    Present(s.frame);
    if (firstOfHistory) continue;
    SCOPED_TRACE(testing::Message() << (s.shader ? s.shader : "no preset") << " frame " << s.frame);
    EXPECT_EQ(CheckBmp(OpenGLRenderer_LastScreenshot(), s.shows, s.inverted), 0);
  }
  testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Couldn't read shader in file 'nowhere.glsl'"), std::string::npos) << err;
}

TEST_F(Presenter, ViewportHookPlacesThePicture) {
  kestrix_opengl_set_viewport([](int32_t dw, int32_t dh, int32_t ww, int32_t wh, SnesViewportRect *r) {
    EXPECT_EQ(dw, kFrameW);
    EXPECT_EQ(dh, kFrameH);
    EXPECT_EQ(ww, kWinW);
    EXPECT_EQ(wh, kWinH);
    EXPECT_EQ(r->x, 44);
    EXPECT_EQ(r->w, 512);
    *r = SnesViewportRect{10, 20, 256, 224};  // one frame pixel per window pixel
  });
  OpenGLRenderer_RequestScreenshot();
  testing::internal::CaptureStdout();
  Present(7);
  testing::internal::GetCapturedStdout();
  kestrix_opengl_set_viewport(nullptr);
  std::string bmp;
  ASSERT_TRUE(read_file(OpenGLRenderer_LastScreenshot(), &bmp));
  int wrong = 0;
  for (int r = 0; r < kWinH; r++)
    for (int X = 0; X < kWinW; X++) {
      uint32_t got = Le32(bmp, 54 + ((size_t)r * kWinW + X) * 4) & 0xFFFFFF;
      bool inside = X >= 10 && X < 266 && r >= 20 && r < 244;
      uint32_t want = inside ? FramePixel(X - 10, 223 - (r - 20), 7) : 0;
      if (got != want && wrong++ < 5) ADD_FAILURE() << "pixel " << X << " row " << r;
    }
  EXPECT_EQ(wrong, 0);
}

// A Mode 7 frame whose background is one colour everywhere: tile 1 everywhere, whose pixels are all
// colour 1, pure red.
SnesHdFrame *RedHdFrame() {
  SnesHdFrame *f = SnesHdFrameCreate(kFrameW, kFrameH);
  std::vector<uint16_t> vram(0x8000, 0x0101);
  SnesHdFrameAddPicture(f, vram.data());
  std::vector<SnesHdFrameLine> rec(1);
  for (int y = 0; y < kFrameH; y++) {
    SnesHdFrameLine &l = rec[0];
    memset(&l, 0, sizeof(l));
    l.kind = kSnesHdLineMode7;
    l.brightness = 15;
    l.drawRight = kFrameW;
    l.m7StepX[0] = 256;
    l.m7StepY[1] = 256;
    l.cgram[1] = 0x001F;
    for (int x = 0; x < kFrameW; x++) l.layerMask[x] = 1;
    EXPECT_TRUE(SnesHdFrameSetLine(f, (uint32_t)y, &l));
  }
  EXPECT_TRUE(SnesHdFrameSeal(f));
  return f;
}

TEST_F(Presenter, HdFramesGoThroughTheCompositor) {
  SnesHdFrame *hd = RedHdFrame();
  g_config.mode7_scale = 2;
  auto check = [&](const char *what, bool red, int frame) {
    SCOPED_TRACE(what);
    OpenGLRenderer_RequestScreenshot();
    testing::internal::CaptureStdout();
    Present(frame, hd);
    testing::internal::GetCapturedStdout();
    std::string bmp;
    ASSERT_TRUE(read_file(OpenGLRenderer_LastScreenshot(), &bmp));
    int wrong = 0;
    for (int r = 0; r < kWinH; r++)
      for (int X = 0; X < kWinW; X++) {
        uint32_t got = Le32(bmp, 54 + ((size_t)r * kWinW + X) * 4) & 0xFFFFFF;
        uint32_t want = X < 44 || X >= 556 ? 0 : red ? 0xFF0000u : WindowPixel(X, kWinH - 1 - r, frame, false);
        if (got != want && wrong++ < 3) ADD_FAILURE() << "pixel " << X << " row " << r << " " << std::hex << got;
      }
    EXPECT_EQ(wrong, 0);
  };
  testing::internal::CaptureStderr();
  g_config.mode7_enabled = true;
  check("HD on", true, 0);
  g_config.mode7_enabled = false;
  check("HD switched off: the native frame", false, 1);
  g_config.mode7_enabled = true;
  // A preset with a history gets a copy of the compositor's output: the previous HD frame shows,
  // and the compositor's own texture survives the chain.
  std::string vertexHalf =
      "#if defined(VERTEX)\nin vec4 VertexCoord; in vec2 TexCoord; out vec2 vTex; uniform mat4 MVPMatrix;\n"
      "void main() { gl_Position = MVPMatrix * VertexCoord; vTex = TexCoord; }\n"
      "#elif defined(FRAGMENT)\nin vec2 vTex; out vec4 FragColor; uniform sampler2D PrevTexture;\n"
      "void main() { FragColor = texture(PrevTexture, vTex); }\n#endif\n";
  ASSERT_TRUE(write_file(dir + "/prev.glsl", std::vector<unsigned char>(vertexHalf.begin(), vertexHalf.end())));
  std::string preset = "shaders = 1\nshader0 = prev.glsl\n";
  ASSERT_TRUE(write_file(dir + "/prev.glslp", std::vector<unsigned char>(preset.begin(), preset.end())));
  shader = dir + "/prev.glslp";
  g_config.shader = shader.c_str();
  funcs.Reconfigure(0);
  Present(2, hd);
  check("previous HD frame through a history preset", true, 3);
  g_config.shader = nullptr;
  funcs.Reconfigure(0);
  check("HD again without the preset", true, 4);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[snes-hd] mode=visible-samples requested=2x raster=512x448 target=512x448"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("native fallback"), std::string::npos) << err;
  SnesHdFrameDestroy(hd);
}

}  // namespace
