// Shader-preset chains on a real GL context (Mesa's software rasterizer under Xvfb).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "gl_fixture.h"
#include "host/brv_config.h"
#include "present/glsl_shader.h"
#include "support/run_program.h"

// stb_image_write's PNG writer, declared here by hand; it writes the lookup images read back
// below.
extern "C" int stbi_write_png(char const *filename, int w, int h, int comp, const void *data, int stride_in_bytes);

namespace {

// The vertex half every test shader shares; FRAGMENT_BODY is the fragment's main.
std::string ShaderSource(const std::string &declarations, const std::string &body) {
  // The #if branches let one file serve both stages: it is compiled once with VERTEX defined and
  // once with FRAGMENT defined, and declarations go just before the fragment's main.
  return "#if defined(VERTEX)\n"
         "in vec4 VertexCoord;\n"
         "in vec2 TexCoord;\n"
         "out vec2 vTex;\n"
         "uniform mat4 MVPMatrix;\n"
         "void main() { gl_Position = MVPMatrix * VertexCoord; vTex = TexCoord; }\n"
         "#elif defined(FRAGMENT)\n"
         "in vec2 vTex;\n"
         "out vec4 FragColor;\n" +
         declarations + "\nvoid main() { " + body + " }\n#endif\n";
}

const char *kCopy = "FragColor = texture(Texture, vTex);";

// Each test gets a 64x64 hidden window with a 3.3 core context and a fresh temporary directory,
// and is skipped when no X display is available.
struct Chain : ::testing::Test {
  GlWindow w;
  std::string dir;
  void SetUp() override {
    if (!gl_have_display()) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE(gl_window_open(&w, 64, 64)) << SDL_GetError();
    dir = make_temp_dir("chain");
    // Turned off for every test, since the expected pixels below assume unfiltered sampling.
    g_config.linear_filtering = false;
  }
  void TearDown() override {
    gl_window_close(&w);
    // dir is still empty when SetUp skipped or stopped before make_temp_dir, and then there is
    // nothing to remove.
    if (!dir.empty()) remove_tree(dir);
  }
  std::string Write(const std::string &name, const std::string &text) {
    std::string path = dir + "/" + name;
    for (size_t at = dir.size() + 1; (at = path.find('/', at)) != std::string::npos; at++)
      mkdir(path.substr(0, at).c_str(), 0755);
    EXPECT_TRUE(write_file(path, std::vector<unsigned char>(text.begin(), text.end())));
    return path;
  }
  // A failure is recorded, and null is returned so that the caller's ASSERT stops the test.
  GlslShader *Load(const std::string &preset) {
    GlslShader *gs = GlslShader_CreateFromFile((dir + "/" + preset).c_str());
    EXPECT_NE(gs, nullptr);
    return gs;
  }
};

// The alpha byte is dropped, since the checks compare colour only.
uint32_t Rgb(uint32_t argb) { return argb & 0xFFFFFF; }

TEST_F(Chain, InvertPassAtSourceScaleTwo) {
  Write("invert.glsl", ShaderSource("uniform sampler2D Texture;",
                                    "FragColor = vec4(vec3(1.0) - texture(Texture, vTex).rgb, 1.0);"));
  Write("copy.glsl", ShaderSource("uniform sampler2D Texture;", kCopy));
  Write("p.glslp", "shaders = 2\nshader0 = invert.glsl\nscale_type0 = source\nscale0 = 2.0\nshader1 = copy.glsl\n");
  GlslShader *gs = Load("p.glslp");
  ASSERT_NE(gs, nullptr);
  std::vector<uint32_t> in(16);
  // Each channel stays at 0xE1 or below, so the sums never carry into the next channel; for
  // example, i = 1 gives 0x0FD203.
  for (int i = 0; i < 16; i++) in[i] = (uint32_t)(i * 0x0F0000 + (15 - i) * 0x000F00 + i * 3);
  GlTextureRef tex = gl_texture_from(in, 4, 4);
  GlTarget target = gl_target_make(8, 8);
  // Pass 0 scales the 4x4 source by 2 into an 8x8 target, and pass 1 copies that into the 8x8
  // viewport.
  GlslShader_Render(gs, &tex, 0, 0, 8, 8);
  EXPECT_EQ(gs->pass[1].output.width, 8);
  EXPECT_EQ(gs->pass[1].output.height, 8);
  std::vector<uint32_t> out = gl_read(0, 0, 8, 8);
  for (int r = 0; r < 8; r++)
    for (int x = 0; x < 8; x++) {
      int y = 7 - r;  // read-back rows run from the bottom
      // Each input texel covers a 2x2 block, so output (5,3) comes from input index 1*4+2 = 6; ~
      // flips every bit, and Rgb keeps only the colour bits.
      EXPECT_EQ(Rgb(out[r * 8 + x]), Rgb(~in[(y / 2) * 4 + x / 2])) << x << "," << y;
    }
  gl_target_free(&target);
  glDeleteTextures(1, &tex.gl_texture);
  GlslShader_Destroy(gs);
}

TEST_F(Chain, OutputSizeOfTheLastPass) {
  const std::string encode =
      ShaderSource("uniform sampler2D Texture; uniform vec2 OutputSize;",
                   "FragColor = vec4(OutputSize.x / 255.0, OutputSize.y / 255.0, 0.0, 1.0);");
  Write("size.glsl", encode);
  Write("viewport.glslp", "shaders = 1\nshader0 = size.glsl\n");
  Write("absolute.glslp", "shaders = 1\nshader0 = size.glsl\nscale_type0 = absolute\nscale0 = 64\n");
  struct Case {
    const char *preset;
    uint32_t want;
  };
  // The viewport is 40x30, which is 0x28 and 0x1E for red and green; absolute scale 64 gives 0x40
  // for both. The last pass still fills only the 40x30 rectangle at (10,20).
  for (const Case &c : {Case{"viewport.glslp", 0x28'1E00u}, Case{"absolute.glslp", 0x40'4000u}}) {
    SCOPED_TRACE(c.preset);
    GlslShader *gs = Load(c.preset);
    ASSERT_NE(gs, nullptr);
    GlTextureRef tex = gl_texture_from(std::vector<uint32_t>(4), 2, 2);
    GlTarget target = gl_target_make(100, 100);
    GlslShader_Render(gs, &tex, 10, 20, 40, 30);
    std::vector<uint32_t> out = gl_read(0, 0, 100, 100);
    for (int y = 0; y < 100; y++)
      for (int x = 0; x < 100; x++) {
        bool inside = x >= 10 && x < 50 && y >= 20 && y < 50;
        // Pixels outside the viewport keep the zero that gl_target_make cleared them to.
        ASSERT_EQ(out[y * 100 + x], inside ? 0xFF000000u | c.want : 0u) << x << "," << y;
      }
    gl_target_free(&target);
    glDeleteTextures(1, &tex.gl_texture);
    GlslShader_Destroy(gs);
  }
}

TEST_F(Chain, FrameCountModulus) {
  Write("count.glsl", ShaderSource("uniform sampler2D Texture; uniform int FrameCount;",
                                   "FragColor = vec4(float(FrameCount) / 255.0, 0.0, 0.0, 1.0);"));
  Write("mod3.glslp", "shaders = 1\nshader0 = count.glsl\nframe_count_mod0 = 3\n");
  Write("mod0.glslp", "shaders = 1\nshader0 = count.glsl\nframe_count_mod0 = 0\n");
  struct Case {
    const char *preset;
    std::vector<uint32_t> reds;
  };
  // With modulus 3 the count wraps as 0,1,2,0,1; with modulus 0 it just counts up, so 0 means no
  // wrap at all.
  for (const Case &c : {Case{"mod3.glslp", {0, 1, 2, 0, 1}}, Case{"mod0.glslp", {0, 1, 2, 3, 4}}}) {
    SCOPED_TRACE(c.preset);
    GlslShader *gs = Load(c.preset);
    ASSERT_NE(gs, nullptr);
    GlTextureRef tex = gl_texture_from(std::vector<uint32_t>(4), 2, 2);
    GlTarget target = gl_target_make(4, 4);
    for (uint32_t red : c.reds) {
      GlslShader_Render(gs, &tex, 0, 0, 4, 4);
      EXPECT_EQ(gl_read(1, 1, 1, 1)[0], 0xFF000000u | red << 16);
    }
    gl_target_free(&target);
    glDeleteTextures(1, &tex.gl_texture);
    GlslShader_Destroy(gs);
  }
}

TEST_F(Chain, PrevTextureShowsThePreviousFrame) {
  Write("prev.glsl", ShaderSource("uniform sampler2D PrevTexture;", "FragColor = texture(PrevTexture, vTex);"));
  Write("p.glslp", "shaders = 1\nshader0 = prev.glsl\n");
  GlslShader *gs = Load("p.glslp");
  ASSERT_NE(gs, nullptr);
  // A shader that samples PrevTexture needs one earlier frame kept.
  EXPECT_EQ(gs->max_prev_frame, 1);
  GlTarget target = gl_target_make(2, 2);
  // The caller's side of the hand-over: each frame goes into the texture handed back last time.
  const uint32_t frames[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};
  GlTextureRef tex = gl_texture_from(std::vector<uint32_t>(4, frames[0]), 2, 2);
  std::vector<GLuint> seen = {tex.gl_texture};
  for (int f = 0; f < 4; f++) {
    // Each new frame is uploaded into the texture name that the last Render handed back through
    // tex.
    if (f > 0) tex = gl_texture_from(std::vector<uint32_t>(4, frames[f]), 2, 2, tex.gl_texture);
    GlslShader_Render(gs, &tex, 0, 0, 2, 2);
    ASSERT_NE(tex.gl_texture, 0u);
    if (f > 0) {
      // From the second frame on, the drawn pixel is the frame before, e.g. frame 2 shows green.
      EXPECT_EQ(Rgb(gl_read(0, 0, 1, 1)[0]), frames[f - 1]) << "frame " << f;
    }
    seen.push_back(tex.gl_texture);
  }
  // Two textures take turns: the caller's and the ring's.
  EXPECT_NE(seen[0], seen[1]);
  // The names alternate, so the third name handed back equals the first.
  EXPECT_EQ(seen[0], seen[2]);
  gl_target_free(&target);
  glDeleteTextures(1, &tex.gl_texture);
  GlslShader_Destroy(gs);

  // History depth: the deepest previous frame any pass reads.
  Write("prev6.glsl", ShaderSource("uniform sampler2D Prev6Texture;", "FragColor = texture(Prev6Texture, vTex);"));
  Write("deep.glslp", "shaders = 2\nshader0 = prev6.glsl\nshader1 = prev.glsl\n");
  gs = Load("deep.glslp");
  ASSERT_NE(gs, nullptr);
  // Prev6Texture needs 7 frames, against PrevTexture's 1, and the deepest need of any pass is
  // kept.
  EXPECT_EQ(gs->max_prev_frame, 7);
  GlslShader_Destroy(gs);
}

TEST_F(Chain, LookupImagesReadBackExactly) {
  // texelFetch at the fragment's own pixel position copies the image texel for texel, with no
  // filtering.
  Write("lut.glsl", ShaderSource("uniform sampler2D lut;", "FragColor = texelFetch(lut, ivec2(gl_FragCoord.xy), 0);"));
  // 3 x 3 images: RGB rows are 9 bytes long, not a multiple of four.
  std::vector<uint8_t> rgb(27), grey(9), greyAlpha(18);
  for (int i = 0; i < 27; i++) rgb[i] = (uint8_t)(17 * i + 5);
  for (int i = 0; i < 9; i++) grey[i] = (uint8_t)(25 * i + 3), greyAlpha[2 * i] = (uint8_t)(9 * i), greyAlpha[2 * i + 1] = (uint8_t)(200 - i);
  // The last argument is the row stride in bytes: 9 for RGB, 3 for grey and 6 for grey with alpha.
  ASSERT_TRUE(stbi_write_png((dir + "/rgb.png").c_str(), 3, 3, 3, rgb.data(), 9));
  ASSERT_TRUE(stbi_write_png((dir + "/grey.png").c_str(), 3, 3, 1, grey.data(), 3));
  ASSERT_TRUE(stbi_write_png((dir + "/ga.png").c_str(), 3, 3, 2, greyAlpha.data(), 6));
  struct Case {
    const char *image;
    int components;
    const std::vector<uint8_t> *bytes;
  };
  for (const Case &c : {Case{"rgb.png", 3, &rgb}, Case{"grey.png", 1, &grey}, Case{"ga.png", 2, &greyAlpha}}) {
    SCOPED_TRACE(c.image);
    Write("p.glslp", std::string("shaders = 1\nshader0 = lut.glsl\ntextures = lut\nlut = ") + c.image + "\n");
    GlslShader *gs = Load("p.glslp");
    ASSERT_NE(gs, nullptr);
    GlTextureRef tex = gl_texture_from(std::vector<uint32_t>(4), 2, 2);
    GlTarget target = gl_target_make(3, 3);
    GlslShader_Render(gs, &tex, 0, 0, 3, 3);
    std::vector<uint32_t> out = gl_read(0, 0, 3, 3);
    for (int i = 0; i < 9; i++) {
      // Read-back pixel i matches byte group i in the file's row order, so file row 0 lands in the
      // bottom row that is read back first.
      const uint8_t *p = c.bytes->data() + i * c.components;
      // Grey spreads to all three channels, and alpha is 255 unless the image has its own; RGB
      // texel 1, for example, is bytes 56,73,90, giving 0xFF38495A.
      uint32_t r = p[0], g = c.components >= 3 ? p[1] : p[0], b = c.components >= 3 ? p[2] : p[0];
      uint32_t a = c.components == 2 ? p[1] : 255;
      EXPECT_EQ(out[i], a << 24 | r << 16 | g << 8 | b) << "texel " << i;
    }
    gl_target_free(&target);
    glDeleteTextures(1, &tex.gl_texture);
    GlslShader_Destroy(gs);
  }
}

TEST_F(Chain, IncludesAndParameters) {
  // COLOR comes from shaders/crt/common.inc, next to the pass, giving 0.2*255 = 51 and 0.4*255 =
  // 102; the top-level common.inc would give 255.
  Write("shaders/crt/pass0.glsl",
        "#include \"common.inc\"\n#pragma parameter GAMMA \"Gamma\" 2.2 1.0 3.0\n" +
            ShaderSource("uniform sampler2D Texture; uniform float GAMMA;",
                         "FragColor = vec4(COLOR, GAMMA * 50.0 / 255.0, 1.0);"));
  Write("shaders/crt/common.inc", "#define COLOR vec2(0.2, 0.4)\n");
  Write("common.inc", "#define COLOR vec2(1.0, 1.0)\n");
  Write("set.glslp", "shaders = 1\nshader0 = shaders/crt/pass0.glsl\nparameters = GAMMA\nGAMMA = 5\n");
  Write("unset.glslp", "shaders = 1\nshader0 = shaders/crt/pass0.glsl\n");
  struct Case {
    const char *preset;
    uint32_t blue;
  };
  for (const Case &c : {Case{"set.glslp", 150}, Case{"unset.glslp", 110}}) {
    SCOPED_TRACE(c.preset);
    GlslShader *gs = Load(c.preset);
    ASSERT_NE(gs, nullptr);
    GlTextureRef tex = gl_texture_from(std::vector<uint32_t>(4), 2, 2);
    GlTarget target = gl_target_make(2, 2);
    GlslShader_Render(gs, &tex, 0, 0, 2, 2);
    EXPECT_EQ(gl_read(0, 0, 1, 1)[0], 0xFF000000u | 51u << 16 | 102u << 8 | c.blue);
    gl_target_free(&target);
    glDeleteTextures(1, &tex.gl_texture);
    GlslShader_Destroy(gs);
  }
}

TEST_F(Chain, BrokenShaderGivesNoChain) {
  Write("bad.glsl", ShaderSource("", "FragColor = undefined_thing;"));
  Write("p.glslp", "shaders = 1\nshader0 = bad.glsl\n");
  // Declares two passes but names only shader0, so this chain is refused too.
  Write("missing.glslp", "shaders = 2\nshader0 = bad.glsl\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(GlslShader_CreateFromFile((dir + "/p.glslp").c_str()), nullptr);
  EXPECT_EQ(GlslShader_CreateFromFile((dir + "/missing.glslp").c_str()), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  // The compile message names the shader file as the preset wrote it, not by its full path.
  EXPECT_NE(err.find("Error compiling fragment shader in file 'bad.glsl':"), std::string::npos) << err;
}

}  // namespace
