// The software mesh rasterizer on small targets, compared with pictures worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "present/host_mesh.h"
#include "present/host_mesh_builder.h"

namespace {

// One vertex as the scenes give it; make_mesh copies these five values into a zeroed
// HostMeshVertex, and the normal and colour come from elsewhere.
struct V {
  float x, y, z, u, v;
};
// One triangle with its own material: make_mesh adds one material per Tri from flags, texture and
// c0, and copies color into all three vertex colours.
struct Tri {
  V v[3];
  // Material flags without HOST_MESH_MAT_TEXTURED, which make_mesh adds itself whenever texture is
  // 0 or more.
  uint32_t flags;
  uint8_t c0[4];
  int32_t texture;  // index into kTextures, -1 none
  // The default lets a brace initialiser stop after texture and still leave every vertex white and
  // opaque.
  uint8_t color[4] = {255, 255, 255, 255};
};

// Texel c of each test texture is blue 0x10 * (c + 1) so the column read shows in the picture.
struct TexSpec {
  // Each value is passed for both axes: w and h as the size, wrap as wrap_s and wrap_t, shift as
  // shift_s and shift_t.
  uint16_t w, h;
  uint8_t wrap, shift;
};
// The entries are added in this order, so Tri::texture indexes them directly. Entries 0 and 1
// share size and texels and differ only in wrap, which the builder treats as separate textures.
const TexSpec kTextures[] = {
    {4, 1, HOST_MESH_WRAP_MIRROR, 0},  // 0
    {4, 1, HOST_MESH_WRAP_CLAMP, 0},   // 1
    {8, 1, HOST_MESH_WRAP_REPEAT, 2},  // 2: repeats every 4 columns
    {2, 1, HOST_MESH_WRAP_CLAMP, 0},   // 3: for bilinear
};

// Builds one display list "scene" holding every Tri, plus one root limb that draws limbList, then
// loads the blob. A limbList of -1 gives a limb that draws nothing, so only instances can show the
// triangles. The mesh is used after the blob is freed.
HostMesh *make_mesh(const std::vector<Tri> &tris, int32_t limbList = 0) {
  HostMeshBuilder *b = host_mesh_builder_create();
  for (const TexSpec &t : kTextures) {
    // Every test texture is one row high, so filling the first w entries fills it.
    std::vector<uint32_t> texels(t.w * t.h);
    // Column c is opaque blue 0x10 * (c + 1): column 2 of a 4-wide texture is 0xFF000030.
    for (int c = 0; c < t.w; c++) texels[c] = 0xFF000000u | (uint32_t)(0x10 * (c + 1));
    // Texture 3 becomes black and blue 200 (0xC8), so a bilinear sample halfway between them gives
    // blue 100, the 0xFF000064 that the bilinear scene expects.
    if (&t == &kTextures[3]) texels[0] = 0xFF000000u, texels[1] = 0xFF0000C8u;
    host_mesh_builder_add_texture(b, t.w, t.h, t.wrap, t.wrap, t.shift, t.shift, texels.data());
  }
  // Triangles are refused until a display list is begun, so this must come before the first
  // add_triangle.
  host_mesh_builder_begin_display_list(b, "scene");
  for (const Tri &t : tris) {
    uint32_t flags = t.flags | (t.texture >= 0 ? (uint32_t)HOST_MESH_MAT_TEXTURED : 0u);
    int32_t mat = host_mesh_builder_add_material(b, flags, t.texture, t.c0, nullptr);
    HostMeshVertex hv[3];
    memset(hv, 0, sizeof(hv));
    for (int k = 0; k < 3; k++) {
      hv[k].x = t.v[k].x, hv[k].y = t.v[k].y, hv[k].z = t.v[k].z, hv[k].u = t.v[k].u, hv[k].v = t.v[k].v;
      // Every vertex gets the same normal along negative z, so lit materials see one uniform
      // normal across the scene.
      hv[k].normal[2] = -127;
      memcpy(hv[k].color, t.color, 4);
    }
    // A return of 1 means the builder stored the triangle. Index and list errors return 0 instead.
    EXPECT_EQ(1, host_mesh_builder_add_triangle(b, mat, hv));
  }
  float zero[3] = {0, 0, 0};
  // Parent -1 makes the limb a root. Zero position and rotation leave the vertices at the pixel
  // coordinates the scenes give.
  host_mesh_builder_add_limb(b, -1, limbList, zero, zero);
  uint8_t *blob = nullptr;
  uint64_t size = 0;
  const char *msg = nullptr;
  // msg is streamed only to explain a failure; on success it stays null.
  EXPECT_EQ(1, host_mesh_builder_finish(b, &blob, &size, &msg)) << msg;
  host_mesh_builder_destroy(b);
  HostMesh *m = host_mesh_load(blob, size, &msg);
  EXPECT_NE(m, nullptr) << msg;
  free(blob);
  return m;
}

// Orthographic: view x and y are target pixels.
void project_ortho(void *, float x, float y, float, float *sx, float *sy) {
  *sx = x;
  *sy = y;
}

const uint8_t kWhite[4] = {255, 255, 255, 255};
const uint8_t kRed[4] = {255, 0, 0, 255};
const uint8_t kGreen[4] = {0, 255, 0, 255};

// A triangle that covers every sample of a target up to 15 x 15 pixels.
Tri big(float z, uint32_t flags, const uint8_t *c0, int32_t texture = -1) {
  // The hypotenuse is x + y = 32, so every pixel centre up to (14.5, 14.5) lies inside, since the
  // centres sum to at most 29.
  Tri t{{{0, 0, z, 0, 0}, {32, 0, z, 0, 0}, {0, 32, z, 0, 0}}, flags, {}, texture};
  memcpy(t.c0, c0, 4);
  return t;
}

// Channels as the resolve forms them: trunc(((value - d) * coverage + d) * 255 + 0.5).
uint8_t mix(double value, uint8_t dst, double coverage) {
  // Example: mix(1, 0, 128/255) gives (1 * 0.50196) * 255 + 0.5 = 128.5, which truncates to 128.
  // mix(0, 0x40, 128/255) gives 64 * 127/255 + 0.5 = 32.37, which truncates to 32.
  double d = dst / 255.0;
  return (uint8_t)(((value - d) * coverage + d) * 255.0 + 0.5);
}

// One hand-worked picture: a target of w by h pixels preset to fill, the triangles to draw, an
// optional change to the draw parameters, and the expected value of each pixel.
struct Scene {
  const char *name;
  int w, h;
  // Pixels that end up different from this value count as changed, and the test checks the written
  // count against that number.
  uint32_t fill;
  std::vector<Tri> tris;
  // Runs after host_mesh_draw_params_init and the target setup, so it can override any of them;
  // nullptr keeps the defaults.
  std::function<void(HostMeshDrawParams &)> tweak;
  std::function<uint32_t(int x, int y)> want;
  // Compared with stats.triangles_rasterized, which counts the pieces that clipping leaves, not
  // the triangles submitted.
  int rasterized;  // -1: not checked
};

std::vector<Scene> scenes() {
  // In these scenes a material with this flag draws the Tri's c0 colour.
  const uint32_t kTint = HOST_MESH_MAT_TINT0;
  std::vector<Scene> s;
  // The two triangles cover x and y from 2 to 6, so pixel centres 2.5 to 5.5 are covered: columns
  // and rows 2 to 5. Each covered pixel becomes opaque red, even though the fill alpha is 0.
  s.push_back({"opaque quad replaces its pixels exactly", 8, 8, 0x00102030,
               {{{{2, 2, 5, 0, 0}, {6, 2, 5, 0, 0}, {6, 6, 5, 0, 0}}, kTint, {255, 0, 0, 255}, -1},
                {{{2, 2, 5, 0, 0}, {6, 6, 5, 0, 0}, {2, 6, 5, 0, 0}}, kTint, {255, 0, 0, 255}, -1}},
               nullptr,
               [](int x, int y) { return x >= 2 && x < 6 && y >= 2 && y < 6 ? 0xFFFF0000u : 0x00102030u; }, 2});
  // Two triangles split along the diagonal; samples on it belong to both.
  auto upper = [](float z, uint32_t f, const uint8_t *c) {
    // Covers the samples with x >= y, the diagonal included.
    Tri t{{{0, 0, z, 0, 0}, {8, 0, z, 0, 0}, {8, 8, z, 0, 0}}, f, {}, -1};
    memcpy(t.c0, c, 4);
    return t;
  };
  auto lower = [](float z, uint32_t f, const uint8_t *c) {
    // Covers the samples with x <= y, the diagonal included, so the two triangles both claim the
    // diagonal samples.
    Tri t{{{0, 0, z, 0, 0}, {8, 8, z, 0, 0}, {0, 8, z, 0, 0}}, f, {}, -1};
    memcpy(t.c0, c, 4);
    return t;
  };
  // The green triangle at z 3 lies behind the red one at z 2, so the diagonal stays red: x >= y.
  s.push_back({"shared edge: the farther later triangle loses the diagonal", 8, 8, 0,
               {upper(2, kTint, kRed), lower(3, kTint, kGreen)}, nullptr,
               [](int x, int y) { return x >= y ? 0xFFFF0000u : 0xFF00FF00u; }, 2});
  // At equal depth the later green triangle passes the depth test on the diagonal, leaving red
  // only where x > y.
  s.push_back({"shared edge: an equally deep later triangle wins the diagonal", 8, 8, 0,
               {upper(2, kTint, kRed), lower(2, kTint, kGreen)}, nullptr,
               [](int x, int y) { return x > y ? 0xFFFF0000u : 0xFF00FF00u; }, 2});
  // The green triangle is farther, but it skips the depth test and so still paints the diagonal.
  s.push_back({"no depth test: the later triangle overwrites", 8, 8, 0,
               {upper(2, kTint, kRed), lower(3, kTint | HOST_MESH_MAT_NO_DEPTH_TEST, kGreen)}, nullptr,
               [](int x, int y) { return x > y ? 0xFFFF0000u : 0xFF00FF00u; }, 2});
  // Red never stores its depth of 2, so the farther green triangle still passes the depth test on
  // the diagonal.
  s.push_back({"no depth write leaves the depth for the next", 8, 8, 0,
               {upper(2, kTint | HOST_MESH_MAT_NO_DEPTH_WRITE, kRed), lower(3, kTint, kGreen)}, nullptr,
               [](int x, int y) { return x > y ? 0xFFFF0000u : 0xFF00FF00u; }, 2});
  // color_scale alpha 0.5 gives 0.5 * 255 = 127.5, which rounds to alpha 128, so coverage is
  // 128/255. Red becomes 128, and blue 0x40 falls to 32.
  s.push_back({"blend at alpha 0.5 over an empty sample stores alpha 128", 8, 8, 0x00000040,
               {big(5, kTint | HOST_MESH_MAT_BLEND, kRed)},
               [](HostMeshDrawParams &p) { p.color_scale[3] = 0.5f; },
               [](int, int) {
                 const double cov = 128 / 255.0;
                 return 0xFF000000u | (uint32_t)mix(1, 0, cov) << 16 | (uint32_t)mix(0, 0, cov) << 8 |
                        mix(0, 0x40, cov);
               },
               1});
  // The red layer's result is then blended again with green at the same alpha.
  s.push_back({"a second blended layer mixes with the stored colour and makes alpha 255", 8, 8, 0x00000040,
               {big(5, kTint | HOST_MESH_MAT_BLEND, kRed), big(5, kTint | HOST_MESH_MAT_BLEND, kGreen)},
               [](HostMeshDrawParams &p) { p.color_scale[3] = 0.5f; },
               [](int, int) { return 0xFF808000u; }, 2});
  // Additive adds per channel with a limit of 255. Red 200 + 100 saturates to 0xFF, green 100 +
  // 100 = 0xC8 and blue 0 + 100 = 0x64, giving 0xFFFFC864.
  const uint8_t base[4] = {200, 100, 0, 255}, add[4] = {100, 100, 100, 255};
  s.push_back({"additive saturates each channel", 8, 8, 0,
               {big(5, kTint, base), big(5, kTint | HOST_MESH_MAT_ADDITIVE, add)}, nullptr,
               [](int, int) { return 0xFFFFC864u; }, 2});
  s.push_back({"lit with the default light: full intensity, vertex red green blue ignored", 8, 8, 0,
               {[] {
                 // The vertex colour is set to a dark 10, 20, 30 so that the expected white shows
                 // those channels did not reach the pixel.
                 Tri t = big(5, HOST_MESH_MAT_LIT | HOST_MESH_MAT_VERTEX_COLOR, kWhite);
                 t.color[0] = 10, t.color[1] = 20, t.color[2] = 30;
                 return t;
               }()},
               nullptr, [](int, int) { return 0xFFFFFFFFu; }, 1});
  // 0.49 falls below the 0.5 threshold, so the fill survives, alpha 0 included.
  s.push_back({"alpha test drops alpha below 0.5", 8, 8, 0x00123456, {big(5, kTint | HOST_MESH_MAT_ALPHA_TEST, kRed)},
               [](HostMeshDrawParams &p) { p.color_scale[3] = 0.49f; }, [](int, int) { return 0x00123456u; }, 1});
  // Texture coordinates u = x - 2: pixel x reads column x - 2 (from -2 to 5).
  auto strip = [](int32_t tex) {
    // u runs from -2 at x = 0 to 30 at x = 32, so u = x - 2. v stays at 0.5, the middle of the
    // one-row textures.
    return Tri{{{0, 0, 5, -2, 0.5f}, {32, 0, 5, 30, 0.5f}, {0, 32, 5, -2, 0.5f}}, 0, {255, 255, 255, 255}, tex};
  };
  auto texels = [](std::vector<int> cols) {
    // Maps each pixel column x to the expected texel colour of column cols[x], using the same
    // encoding as make_mesh.
    return [cols](int x, int) { return 0xFF000000u | (uint32_t)(0x10 * (cols[x] + 1)); };
  };
  // Columns -2 to 5 of a width-4 texture reflect at both ends: -2 gives 1, -1 gives 0, 4 gives 3
  // and 5 gives 2.
  s.push_back({"mirror addressing, width 4", 8, 1, 0, {strip(0)}, nullptr, texels({1, 0, 0, 1, 2, 3, 3, 2}), 1});
  // Columns below 0 read column 0, and columns above 3 read column 3.
  s.push_back({"clamp addressing, width 4", 8, 1, 0, {strip(1)}, nullptr, texels({0, 0, 0, 1, 2, 3, 3, 3}), 1});
  // Columns -2 to 5 read 2, 3, 0, 1, 2, 3, 0, 1: the period is 4 even though the texture is 8
  // wide.
  s.push_back({"repeat with shift 2 on width 8 wraps every 4", 8, 1, 0, {strip(2)}, nullptr,
               texels({2, 3, 0, 1, 2, 3, 0, 1}), 1});
  // u is 1 across the whole target, the boundary between the black texel 0 and the blue-200 texel
  // 1 of texture 3. Blending them equally gives blue 100 (0x64).
  s.push_back({"bilinear halfway between two texels", 4, 1, 0,
               {Tri{{{0, 0, 5, 1, 0.5f}, {32, 0, 5, 1, 0.5f}, {0, 32, 5, 1, 0.5f}}, HOST_MESH_MAT_BILINEAR,
                    {255, 255, 255, 255}, 3}},
               nullptr, [](int, int) { return 0xFF000064u; }, 1});
  // The requested clip reaches to 102 and 103, but the picture shows it cut to the 8 x 8 target,
  // from (2, 3) onward.
  s.push_back({"clip rectangle reaching past the target is cut to it", 8, 8, 0, {big(5, kTint, kRed)},
               [](HostMeshDrawParams &p) { p.clip_x = 2, p.clip_y = 3, p.clip_w = 100, p.clip_h = 100; },
               [](int x, int y) { return x >= 2 && y >= 3 ? 0xFFFF0000u : 0u; }, 1});
  // A zero-width clip does not hide everything: the whole target is drawn as if no clip were set.
  s.push_back({"clip width 0 is ignored", 8, 8, 0, {big(5, kTint, kRed)},
               [](HostMeshDrawParams &p) { p.clip_x = 2, p.clip_y = 3, p.clip_w = 0, p.clip_h = 100; },
               [](int, int) { return 0xFFFF0000u; }, 1});
  // z 0.01 lies in front of 0.001, so the triangle still draws in full.
  s.push_back({"near z 0 means 0.001", 8, 8, 0, {big(0.01f, kTint, kRed)},
               [](HostMeshDrawParams &p) { p.near_z = 0; }, [](int, int) { return 0xFFFF0000u; }, 1});
  // A tall quad whose right edge runs at x = e through pixel column 0 of a 4 x 4 target of zeros.
  auto edge = [](float e) {
    // Two triangles forming one quad from x = -20 to e and y = -20 to 40, so only the coverage of
    // pixel column 0 depends on e.
    return std::vector<Tri>{
        {{{-20, -20, 5, 0, 0}, {e, -20, 5, 0, 0}, {e, 40, 5, 0, 0}}, kTint, {255, 0, 0, 255}, -1},
        {{{-20, -20, 5, 0, 0}, {e, 40, 5, 0, 0}, {-20, 40, 5, 0, 0}}, kTint, {255, 0, 0, 255}, -1}};
  };
  // Expects v in pixel column 0 and the untouched zero fill everywhere else.
  auto column0 = [](uint32_t v) { return [v](int x, int) { return x == 0 ? v : 0u; }; };
  // With hard_edge_on_empty, a partly covered pixel over an empty target is either written at full
  // strength or left alone. At half coverage it is written as opaque red.
  s.push_back({"hard edge: half coverage is written unblended", 4, 4, 0, edge(0.5f),
               [](HostMeshDrawParams &p) { p.supersample = 4, p.hard_edge_on_empty = 1; }, column0(0xFFFF0000u), 2});
  s.push_back({"hard edge: quarter coverage leaves the pixel", 4, 4, 0, edge(0.25f),
               [](HostMeshDrawParams &p) { p.supersample = 4, p.hard_edge_on_empty = 1; }, column0(0), 2});
  // Without hard edges, red is blended at coverage 0.25: mix(1, 0, 0.25) = 0.25 * 255 + 0.5 =
  // 64.25, which truncates to 0x40.
  s.push_back({"quarter coverage blends by coverage", 4, 4, 0, edge(0.25f),
               [](HostMeshDrawParams &p) { p.supersample = 4; },
               column0(0xFF000000u | (uint32_t)mix(1, 0, 0.25) << 16), 2});
  // The expected picture is the same as for supersample 4, so a request of 9 yields the same
  // coverage of 0.25.
  s.push_back({"supersample 9 draws with 4 x 4", 4, 4, 0, edge(0.25f),
               [](HostMeshDrawParams &p) { p.supersample = 9; },
               column0(0xFF000000u | (uint32_t)mix(1, 0, 0.25) << 16), 2});
  // A single sample at the pixel centre x = 0.5 lies right of the edge at 0.25, so column 0 stays
  // empty.
  s.push_back({"supersample 0 draws with 1 sample, missing the pixel centre", 4, 4, 0, edge(0.25f),
               [](HostMeshDrawParams &p) { p.supersample = 0; }, column0(0), 2});
  return s;
}

// Draws every scene into a fresh target of fill pixels, then checks each pixel against want and
// the statistics against each other and against the scene.
TEST(HostMeshDraw, Scenes) {
  for (const Scene &sc : scenes()) {
    SCOPED_TRACE(sc.name);
    HostMesh *m = make_mesh(sc.tris);
    ASSERT_NE(m, nullptr);
    // Pixels are 32-bit words; their four bytes are handed to the rasterizer through pixels.
    std::vector<uint32_t> px(sc.w * sc.h, sc.fill);
    HostMeshDrawParams p;
    host_mesh_draw_params_init(&p);
    p.mesh = m;
    p.project = project_ortho;
    p.pixels = (uint8_t *)px.data();
    // Pitch is in bytes: 4 per pixel and no row padding.
    p.pitch = 4 * (size_t)sc.w;
    p.width = sc.w;
    p.height = sc.h;
    HostMeshDrawStats stats;
    p.stats = &stats;
    if (sc.tweak) sc.tweak(p);
    // Returns the number of pixels written, the same count that lands in stats.pixels_written.
    int32_t written = host_mesh_draw(&p);
    int changed = 0;
    for (int y = 0; y < sc.h; y++)
      for (int x = 0; x < sc.w; x++) {
        EXPECT_EQ(px[y * sc.w + x], sc.want(x, y)) << "pixel " << x << "," << y;
        // A pixel can be written with the value it already had, so changed can be below written
        // but never above it.
        changed += px[y * sc.w + x] != sc.fill;
      }
    EXPECT_EQ(stats.pixels_written, written);
    EXPECT_GE(written, changed);
    if (sc.rasterized >= 0) {
      EXPECT_EQ(stats.triangles_rasterized, sc.rasterized);
    }
    // Every Tri counts as submitted, whether it is culled, clipped or drawn.
    EXPECT_EQ(stats.triangles_submitted, (int)sc.tris.size());
    host_mesh_free(m);
  }
}

// Per the cases, the default near plane lies between 0.5 and 2: vertices at 0.5 are clipped away
// and vertices at 2 are kept.
TEST(HostMeshDraw, NearClippingCounts) {
  struct Case {
    const char *name;
    float z[3];
    int rasterized;
  };
  const Case kCases[] = {
      {"all behind the near plane", {0.5f, 0.5f, 0.5f}, 0},
      {"one vertex in front: a smaller triangle", {2, 0.5f, 0.5f}, 1},
      {"two vertices in front: a quad drawn as two", {2, 2, 0.5f}, 2},
      {"all in front", {2, 2, 2}, 1},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Tri t{{{0, 0, c.z[0], 0, 0}, {8, 0, c.z[1], 0, 0}, {0, 8, c.z[2], 0, 0}}, 0, {255, 255, 255, 255}, -1};
    HostMesh *m = make_mesh({t});
    std::vector<uint32_t> px(64);
    HostMeshDrawParams p;
    host_mesh_draw_params_init(&p);
    p.mesh = m;
    p.project = project_ortho;
    p.pixels = (uint8_t *)px.data();
    p.pitch = 32;
    p.width = p.height = 8;
    HostMeshDrawStats stats;
    p.stats = &stats;
    int32_t written = host_mesh_draw(&p);
    EXPECT_EQ(stats.triangles_submitted, 1);
    EXPECT_EQ(stats.triangles_rasterized, c.rasterized);
    // Something is written exactly when at least one piece is rasterized; each case's triangle
    // covers pixels of the 8 x 8 target.
    EXPECT_EQ(written > 0, c.rasterized > 0);
    host_mesh_free(m);
  }
}

// The table covers every cull flag combination with both windings for front_ccw 0, and the single
// flags for front_ccw 1. With front_ccw 0, clockwise is the front, so F culls clockwise triangles;
// front_ccw 1 swaps this.
TEST(HostMeshDraw, CullingByWindingAndFrontFace) {
  struct Case {
    uint32_t flags;
    int front_ccw;
    bool clockwise;  // on screen, y downward
    bool drawn;
  };
  const uint32_t F = HOST_MESH_MAT_CULL_FRONT, B = HOST_MESH_MAT_CULL_BACK;
  const Case kCases[] = {
      {0, 0, true, true},      {0, 0, false, true},      {F, 0, true, false},     {F, 0, false, true},
      {B, 0, true, true},      {B, 0, false, false},     {F | B, 0, true, false}, {F | B, 0, false, false},
      {F, 1, true, true},      {F, 1, false, false},     {B, 1, true, false},     {B, 1, false, true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " front_ccw " << c.front_ccw << " cw " << c.clockwise);
    // On screen with y downward, (0,0), (8,0), (0,8) turns clockwise.
    Tri t{{{0, 0, 5, 0, 0}, {8, 0, 5, 0, 0}, {0, 8, 5, 0, 0}}, c.flags, {255, 255, 255, 255}, -1};
    // Swapping two vertices reverses the winding and covers the same pixels.
    if (!c.clockwise) std::swap(t.v[1], t.v[2]);
    HostMesh *m = make_mesh({t});
    std::vector<uint32_t> px(64);
    HostMeshDrawParams p;
    host_mesh_draw_params_init(&p);
    p.mesh = m;
    p.project = project_ortho;
    p.front_ccw = c.front_ccw;
    p.pixels = (uint8_t *)px.data();
    p.pitch = 32;
    p.width = p.height = 8;
    EXPECT_EQ(host_mesh_draw(&p) > 0, c.drawn);
    host_mesh_free(m);
  }
}

// One root limb with list -1 and ten instances of list 0. Only the first eight instances draw, and
// instance 3 names the missing list 7, so seven pixels result.
TEST(HostMeshDraw, InstancesBeyondEightAndInvalidListsAreSkipped) {
  // One single-pixel triangle; the limb itself draws nothing, instances place it along a row.
  Tri t{{{0.05f, 0.05f, 5, 0, 0}, {0.98f, 0.05f, 5, 0, 0}, {0.05f, 0.98f, 5, 0, 0}}, 0, {255, 255, 255, 255}, -1};
  // List -1 makes the limb itself invisible, so all drawing comes from the instances.
  HostMesh *m = make_mesh({t}, -1);
  HostMeshInstance inst[10];
  for (int i = 0; i < 10; i++) {
    inst[i].display_list = i == 3 ? 7 : 0;
    // A 3 x 4 row-major matrix: identity rotation, with the translation in elements 3, 7 and 11.
    // Instance i therefore moves the triangle to pixel column i.
    const float mat[12] = {1, 0, 0, (float)i, 0, 1, 0, 0, 0, 0, 1, 0};
    memcpy(inst[i].matrix, mat, sizeof(mat));
    inst[i].alpha = 1.0f;
  }
  std::vector<uint32_t> px(16);
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = m;
  p.project = project_ortho;
  p.pixels = (uint8_t *)px.data();
  p.pitch = 64;
  p.width = 16;
  p.height = 1;
  p.instances = inst;
  p.instance_count = 10;
  HostMeshDrawStats stats;
  p.stats = &stats;
  // Instances 0 to 7 without 3: seven pixels, one triangle each.
  EXPECT_EQ(host_mesh_draw(&p), 7);
  for (int x = 0; x < 16; x++) EXPECT_EQ(px[x] != 0, x < 8 && x != 3) << "column " << x;
  EXPECT_EQ(stats.triangles_submitted, 7);
  // Drawing only instances leaves limbs_drawn at 0.
  EXPECT_EQ(stats.limbs_drawn, 0);
  EXPECT_EQ(stats.min_x, 0);
  // The written pixels span columns 0 to 7, column 3 being inside the span though empty.
  EXPECT_EQ(stats.max_x, 7);

  // Without instances the invisible limb leaves nothing to draw.
  p.instances = nullptr;
  EXPECT_EQ(host_mesh_draw(&p), 0);
  // submitted drops back to 0, so each draw resets the statistics rather than adding to them.
  EXPECT_EQ(stats.triangles_submitted, 0);

  // A pitch one byte short of the row is refused before the statistics are touched.
  p.instances = inst;
  // 16 pixels need 64 bytes per row; 63 is refused.
  p.pitch = 63;
  stats.pixels_written = 1234;
  EXPECT_EQ(host_mesh_draw(&p), 0);
  // The preset 1234 surviving shows that the refusal comes before the statistics are cleared.
  EXPECT_EQ(stats.pixels_written, 1234);
  host_mesh_free(m);
}

TEST(HostMeshDraw, PerspectiveProjectionAndHugeCoordinates) {
  // A perspective callback with a vanishing point far outside the 32-bit range must not upset the
  // box arithmetic; the near part of the triangle still draws.
  Tri t{{{-1, -1, 1.0f, 0, 0}, {1, -1, 1.0f, 0, 0}, {0, 1, 1000000.0f, 0, 0}}, 0, {255, 255, 255, 255}, -1};
  HostMesh *m = make_mesh({t});
  std::vector<uint32_t> px(16 * 16);
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = m;
  // At z 1 the y divisor 1 - 0.999999 is about 1e-6, and the 1e30 factor pushes sy far past the
  // 32-bit integer range.
  p.project = [](void *, float x, float y, float z, float *sx, float *sy) {
    *sx = 8 + 8 * x / z;
    *sy = 8 + 8 * y / (z - 0.999999f) * 1e30f;
  };
  p.pixels = (uint8_t *)px.data();
  p.pitch = 64;
  p.width = p.height = 16;
  // No picture is checked; the draw only has to finish.
  host_mesh_draw(&p);  // completes without undefined conversions (checked under the sanitizers)
  host_mesh_free(m);
}

}  // namespace
