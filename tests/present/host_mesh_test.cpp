// Mesh blobs: the builder's output byte for byte, the loader's refusals, limb order and placement.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "present/host_mesh.h"
#include "present/host_mesh_builder.h"

namespace {

// The memset zeroes the pad byte and any struct padding, so blob bytes and memcmp on whole
// vertices depend only on the set fields. The defaults are white, opaque, at u and v 0.
HostMeshVertex vtx(float x, float y, float z, float u = 0, float v = 0, uint8_t r = 255, uint8_t g = 255,
                   uint8_t b = 255, uint8_t a = 255) {
  HostMeshVertex out;
  memset(&out, 0, sizeof(out));
  out.x = x, out.y = y, out.z = z, out.u = u, out.v = v;
  // -127 is stored as byte 0x81, which is how it appears in the blob at offset 136.
  out.normal[0] = 0, out.normal[1] = -127, out.normal[2] = 5;
  out.color[0] = r, out.color[1] = g, out.color[2] = b, out.color[3] = a;
  return out;
}

// Returns the blob as a vector, or an empty vector when finish refuses. The builder's buffer is
// released with free once it has been copied, and msg, when given, gets the builder's message
// either way.
std::vector<uint8_t> finish(HostMeshBuilder *b, const char **msg = nullptr) {
  uint8_t *blob = nullptr;
  uint64_t size = 0;
  const char *m = nullptr;
  int ok = host_mesh_builder_finish(b, &blob, &size, &m);
  if (msg) *msg = m;
  if (!ok) return {};
  std::vector<uint8_t> out(blob, blob + size);
  free(blob);
  return out;
}

// Little-endian read; the top byte is widened to uint32_t first, so shifting it by 24 cannot reach
// the sign bit of int.
uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  // Writes v little-endian, lowest byte first.
  for (int i = 0; i < 4; i++) b[at + i] = (uint8_t)(v >> (8 * i));
}
void putf(std::vector<uint8_t> &b, size_t at, float f) {
  uint32_t v;
  // memcpy copies the float's bit pattern without aliasing through a pointer cast.
  memcpy(&v, &f, 4);
  put32(b, at, v);
}

// The smallest mesh: one 1x1 texture, one material, one triangle, one list, one limb.
std::vector<uint8_t> smallest_blob() {
  // Each add returns the new index, so the first texture, material, list and limb all expect 0.
  HostMeshBuilder *b = host_mesh_builder_create();
  uint32_t texel = 0x11223344;
  EXPECT_EQ(0, host_mesh_builder_add_texture(b, 1, 1, 0, 0, 0, 0, &texel));
  uint8_t c0[4] = {1, 2, 3, 4};
  EXPECT_EQ(0, host_mesh_builder_add_material(b, HOST_MESH_MAT_TEXTURED, 0, c0, nullptr));
  EXPECT_EQ(0, host_mesh_builder_begin_display_list(b, "body"));
  // The first vertex carries distinct values so its bytes can be found in the blob; the others
  // keep the defaults.
  HostMeshVertex v[3] = {vtx(1, 2, 3, 0.5f, 0.25f, 10, 20, 30, 40), vtx(-1, 0, 0), vtx(0, 1, 0)};
  EXPECT_EQ(1, host_mesh_builder_add_triangle(b, 0, v));
  float pos[3] = {0, 0, 0}, rot[3] = {0, 0, 0};
  EXPECT_EQ(0, host_mesh_builder_add_limb(b, -1, 0, pos, rot));
  std::vector<uint8_t> blob = finish(b);
  host_mesh_builder_destroy(b);
  return blob;
}

// Two textures, two lists, three limbs (children first), one pose: every section is present.
std::vector<uint8_t> rich_blob() {
  // Limb 0's parent is 1 and limb 1's is 2, while limb 2 is the root, so children come before
  // parents in index order.
  HostMeshBuilder *b = host_mesh_builder_create();
  uint32_t t4[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0x80FFFFFF};
  uint32_t t1 = 0xFFFFFFFF;
  // Texture 0 is 2 x 2 with wrap_s 1 and wrap_t 2; texture 1 is 1 x 1 with shift_s 3.
  host_mesh_builder_add_texture(b, 2, 2, 1, 2, 0, 0, t4);
  host_mesh_builder_add_texture(b, 1, 1, 0, 0, 3, 0, &t1);
  // Material 0 samples texture 1. Material 1 is untextured, with texture -1.
  host_mesh_builder_add_material(b, HOST_MESH_MAT_TEXTURED, 1, nullptr, nullptr);
  host_mesh_builder_add_material(b, HOST_MESH_MAT_VERTEX_COLOR, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "a");
  HostMeshVertex v[3] = {vtx(0, 0, 0), vtx(1, 0, 0), vtx(0, 1, 0)};
  // List "a" holds triangles 0 and 1, and list "b" holds triangle 2.
  host_mesh_builder_add_triangle(b, 0, v);
  host_mesh_builder_add_triangle(b, 1, v);
  host_mesh_builder_begin_display_list(b, "b");
  host_mesh_builder_add_triangle(b, 1, v);
  float p[3] = {1, 2, 3}, r[3] = {0, 0, 0};
  host_mesh_builder_add_limb(b, 1, 0, p, r);
  host_mesh_builder_add_limb(b, 2, 1, p, r);
  host_mesh_builder_add_limb(b, -1, -1, p, r);
  float rots[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, root[3] = {0, 0, 0};
  // One rotation triple per limb: three triples, nine floats.
  host_mesh_builder_add_pose(b, "walk", root, rots, 3);
  std::vector<uint8_t> blob = finish(b);
  host_mesh_builder_destroy(b);
  return blob;
}

TEST(HostMeshBuilder, SmallestBlobByteForByte) {
  std::vector<uint8_t> blob = smallest_blob();
  // Header 84, one 12-byte texture, one 16-byte material, one 88-byte triangle (material word and
  // three 28-byte vertices), one 40-byte list, one 32-byte limb, and one 4-byte texel.
  ASSERT_EQ(blob.size(), 276u);  // 84 + 12 + 16 + 88 + 40 + 32 + 4
  EXPECT_EQ(0, memcmp(blob.data(), "ZULMESHB", 8));
  // The words from offset 8: version; texture, material, triangle, list and limb counts; pose
  // count 0; model scale 1.0f; the texture, material, triangle, list, limb and pose offsets; texel
  // offset 272 and texel bytes 4; rotation offset 276 and rotation bytes 0; total size 276.
  const uint32_t header[] = {1, 1, 1, 1, 1, 1, 0, 0x3F800000, 84, 96, 112, 200, 240, 272, 272, 4, 276, 0, 276};
  for (size_t i = 0; i < std::size(header); i++) EXPECT_EQ(le32(blob, 8 + 4 * i), header[i]) << "header word " << i;
  // Texture record: width 1, height 1, modes 0, first texel 0.
  const uint8_t tex[12] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(&blob[84], tex, 12));
  // Material: flags 1, texture 0, colour0 1 2 3 4, colour1 white.
  const uint8_t mat[16] = {1, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 255, 255, 255, 255};
  EXPECT_EQ(0, memcmp(&blob[96], mat, 16));
  // Triangle at 112: material 0, first vertex x=1 y=2 z=3 u=0.5 v=0.25, normal, pad 0, colour.
  EXPECT_EQ(le32(blob, 112), 0u);
  const uint32_t floats[5] = {0x3F800000, 0x40000000, 0x40400000, 0x3F000000, 0x3E800000};
  for (int i = 0; i < 5; i++) EXPECT_EQ(le32(blob, 116 + 4 * i), floats[i]);
  const uint8_t tail[8] = {0, 0x81, 5, 0, 10, 20, 30, 40};
  EXPECT_EQ(0, memcmp(&blob[136], tail, 8));
  // The pad byte sits at offset 23 of each 28-byte vertex, after the 20 float bytes and the 3
  // normal bytes.
  for (int k = 1; k < 3; k++) EXPECT_EQ(blob[116 + 28 * k + 23], 0) << "pad byte of vertex " << k;
  // Display list at 200: "body", first 0, count 1.
  EXPECT_EQ(0, memcmp(&blob[200], "body\0\0\0\0", 8));
  EXPECT_EQ(le32(blob, 232), 0u);
  EXPECT_EQ(le32(blob, 236), 1u);
  // Limb at 240: parent -1, list 0, zero position and rotation.
  EXPECT_EQ(le32(blob, 240), 0xFFFFFFFFu);
  EXPECT_EQ(le32(blob, 244), 0u);
  EXPECT_EQ(le32(blob, 272), 0x11223344u);
}

// Loads rich_blob and reads each field back, including the derived limb order, the lookups by
// name, and list bounds.
TEST(HostMeshBuilder, RoundTripThroughTheLoader) {
  std::vector<uint8_t> blob = rich_blob();
  ASSERT_FALSE(blob.empty());
  const char *msg = "unset";
  HostMesh *m = host_mesh_load(blob.data(), blob.size(), &msg);
  ASSERT_NE(m, nullptr) << msg;
  // On success the loader stores null in msg, overwriting "unset".
  EXPECT_EQ(msg, nullptr);
  EXPECT_EQ(m->texture_count, 2u);
  EXPECT_EQ(m->textures[0].wrap_s, 1);
  EXPECT_EQ(m->textures[0].wrap_t, 2);
  EXPECT_EQ(m->textures[0].texels[3], 0x80FFFFFFu);
  EXPECT_EQ(m->textures[1].shift_s, 3);
  EXPECT_EQ(m->textures[1].texels[0], 0xFFFFFFFFu);
  EXPECT_EQ(m->material_count, 2u);
  EXPECT_EQ(m->materials[0].texture, 1);
  EXPECT_EQ(m->materials[1].texture, -1);
  ASSERT_EQ(m->display_list_count, 2u);
  EXPECT_STREQ(m->display_lists[0].name, "a");
  EXPECT_EQ(m->display_lists[0].first, 0u);
  EXPECT_EQ(m->display_lists[0].count, 2u);
  EXPECT_EQ(m->display_lists[1].first, 2u);
  EXPECT_EQ(m->display_lists[1].count, 1u);
  HostMeshVertex want = vtx(1, 0, 0);
  // Compares the vertex through the end of its colour, the whole record as vtx writes it.
  EXPECT_EQ(0, memcmp(&m->triangles[2].vertices[1], &want, offsetof(HostMeshVertex, color) + 4));
  ASSERT_EQ(m->limb_count, 3u);
  EXPECT_EQ(m->limbs[0].parent, 1);
  EXPECT_EQ(m->limbs[2].display_list, -1);
  // Children first: the root (2) is placed in the first pass, then 1, then 0.
  EXPECT_EQ(m->limb_order[0], 2u);
  EXPECT_EQ(m->limb_order[1], 1u);
  EXPECT_EQ(m->limb_order[2], 0u);
  ASSERT_EQ(m->pose_count, 1u);
  EXPECT_EQ(m->poses[0].rotations[4], 5.0f);
  EXPECT_EQ(host_mesh_find_pose(m, "walk"), 0);
  EXPECT_EQ(host_mesh_find_display_list(m, "b"), 1);
  EXPECT_EQ(host_mesh_find_display_list(m, "c"), -1);
  float lo[3], hi[3];
  // List 0's triangle spans (0,0,0) to (1,1,0). A list index of 2 is past the two lists, so 0 is
  // returned.
  EXPECT_EQ(1, host_mesh_display_list_bounds(m, 0, lo, hi));
  EXPECT_EQ(lo[0], 0.0f);
  EXPECT_EQ(hi[1], 1.0f);
  EXPECT_EQ(0, host_mesh_display_list_bounds(m, 2, lo, hi));
  host_mesh_free(m);
}

TEST(HostMeshBuilder, MergingAndRefusals) {
  HostMeshBuilder *b = host_mesh_builder_create();
  uint32_t tx[4] = {1, 2, 3, 4};
  EXPECT_EQ(0, host_mesh_builder_add_texture(b, 2, 2, 0, 0, 0, 0, tx));
  EXPECT_EQ(0, host_mesh_builder_add_texture(b, 2, 2, 0, 0, 0, 0, tx));
  // The second identical texture returns index 0 again and leaves texel_count at the 4 texels of
  // the first.
  EXPECT_EQ(b->texel_count, 4u) << "a merged texture stores no second copy";
  // Differing only in wrap_t is enough to count as a new texture.
  EXPECT_EQ(1, host_mesh_builder_add_texture(b, 2, 2, 0, 1, 0, 0, tx));
  tx[3] = 5;
  // Changing one texel also makes a new texture.
  EXPECT_EQ(2, host_mesh_builder_add_texture(b, 2, 2, 0, 0, 0, 0, tx));
  // Widths above 1024 are refused.
  EXPECT_EQ(-1, host_mesh_builder_add_texture(b, 1025, 1, 0, 0, 0, 0, tx));
  // 0x10001 is cut to 16 bits, becoming width 1, which is accepted as a new texture.
  EXPECT_EQ(3, host_mesh_builder_add_texture(b, 0x10001, 1, 0, 0, 0, 0, tx)) << "taken as 16-bit: 1";
  EXPECT_EQ(-1, host_mesh_builder_add_texture(b, 1, 1, 0, 0, 0, 0, nullptr));
  EXPECT_EQ(0, host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr));
  // An untextured material stores texture -1 whatever index is passed, so this one equals the
  // first and merges to index 0.
  EXPECT_EQ(0, host_mesh_builder_add_material(b, 0, 5, nullptr, nullptr)) << "untextured stores -1";
  EXPECT_EQ(b->materials[0].color0[3], 255);
  // Only textures 0 to 3 exist, so a textured material naming 4 is refused.
  EXPECT_EQ(-1, host_mesh_builder_add_material(b, HOST_MESH_MAT_TEXTURED, 4, nullptr, nullptr));
  HostMeshVertex v[3] = {vtx(0, 0, 0), vtx(1, 0, 0), vtx(0, 1, 0)};
  // Before any list is begun, add_triangle returns 0 and stores nothing.
  EXPECT_EQ(0, host_mesh_builder_add_triangle(b, 0, v)) << "no list begun";
  EXPECT_EQ(b->triangle_count, 0u);
  EXPECT_EQ(-1, host_mesh_builder_begin_display_list(b, ""));
  EXPECT_EQ(0, host_mesh_builder_begin_display_list(b, "a"));
  // The list name "a" is already taken.
  EXPECT_EQ(-1, host_mesh_builder_begin_display_list(b, "a"));
  // Names keep 31 characters: two that differ only from the 32nd on would load as one name.
  std::string longA(31, 'n'), longB(31, 'n');
  longA += "X";
  longB += "Y";
  EXPECT_EQ(1, host_mesh_builder_begin_display_list(b, longA.c_str()));
  // Cut to 31 characters, both names become 31 'n', so the second is refused as a duplicate.
  EXPECT_EQ(-1, host_mesh_builder_begin_display_list(b, longB.c_str()));
  // Only material 0 exists here.
  EXPECT_EQ(0, host_mesh_builder_add_triangle(b, 1, v)) << "material out of range";
  EXPECT_EQ(0, host_mesh_builder_add_triangle(b, -1, v));
  EXPECT_EQ(1, host_mesh_builder_add_triangle(b, 0, v));
  float p[3] = {0, 0, 0};
  // Lists 0 and 1 exist, so list 2 is out of range; -2 is below the -1 that means no list.
  EXPECT_EQ(-1, host_mesh_builder_add_limb(b, -1, 2, p, p));
  EXPECT_EQ(-1, host_mesh_builder_add_limb(b, -1, -2, p, p));
  host_mesh_builder_set_model_scale(b, 0.0f);
  host_mesh_builder_set_model_scale(b, -1.0f);
  host_mesh_builder_set_model_scale(b, NAN);
  // Zero, negative and NaN scales are ignored, so the scale stays at 1.
  EXPECT_EQ(b->model_scale, 1.0f);
  host_mesh_builder_destroy(b);
}

// Each case builds one list and one limb and varies the parent, the material and the pose. Finish
// must either refuse with the exact message or produce a blob the loader accepts.
TEST(HostMeshBuilder, FinishMessages) {
  struct Case {
    const char *name;
    int parent;       // parent of the single limb
    bool material;    // add the material
    int poseTriples;  // 0: no pose
    const char *want;
  };
  const Case kCases[] = {
      {"complete", -1, true, 0, nullptr},
      {"with pose", -1, true, 1, nullptr},
      {"own parent", 0, true, 0, "builder: limb parent out of range"},
      {"parent past the end", 1, true, 0, "builder: limb parent out of range"},
      {"no material", -1, false, 0, "builder: empty mesh"},
      {"pose one triple short", -1, true, 2, "builder: pose limb count mismatch"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    HostMeshBuilder *b = host_mesh_builder_create();
    if (c.material) host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
    host_mesh_builder_begin_display_list(b, "l");
    HostMeshVertex v[3] = {vtx(0, 0, 0), vtx(1, 0, 0), vtx(0, 1, 0)};
    // Forcing the count to 1 lets add_triangle accept material 0 even in the case without a
    // material. The count is then put back to 0 so that finish reports the empty mesh.
    b->material_count = 1;  // the triangle needs a material index; counted back below
    host_mesh_builder_add_triangle(b, 0, v);
    if (!c.material) b->material_count = 0;
    float p[3] = {0, 0, 0};
    host_mesh_builder_add_limb(b, c.parent, 0, p, p);
    float rots[6] = {0};
    // Two limbs, but the pose gets only one triple.
    if (c.poseTriples == 2) host_mesh_builder_add_limb(b, -1, -1, p, p);
    if (c.poseTriples) host_mesh_builder_add_pose(b, "p", p, rots, 1);
    const char *msg = "unset";
    // On success msg must become null, overwriting "unset".
    std::vector<uint8_t> blob = finish(b, &msg);
    if (c.want) {
      EXPECT_TRUE(blob.empty());
      EXPECT_STREQ(msg, c.want);
    } else {
      ASSERT_FALSE(blob.empty());
      EXPECT_EQ(msg, nullptr);
      HostMesh *m = host_mesh_load(blob.data(), blob.size(), nullptr);
      EXPECT_NE(m, nullptr);
      host_mesh_free(m);
    }
    host_mesh_builder_destroy(b);
  }
  const char *msg = nullptr;
  uint8_t *blob;
  uint64_t size;
  // A null builder is refused with a message and no blob.
  EXPECT_EQ(0, host_mesh_builder_finish(nullptr, &blob, &size, &msg));
  EXPECT_STREQ(msg, "builder: bad arguments");
}

// ---- the loader's refusals: one field per case ----

struct Mutation {
  // Each mutation changes one thing in a copy of rich_blob; want is the loader's exact refusal, or
  // null when the blob must still load.
  const char *name;
  void (*apply)(std::vector<uint8_t> &b);
  const char *want;
};

// Offsets inside rich_blob(), read from its header.
size_t off(const std::vector<uint8_t> &b, int section) { return le32(b, 40 + 4 * section); }

// Section offsets come from off. Examples: off(b, 2) + 88 + 60 + 16 is v of vertex 2 of triangle 1
// (88 bytes per triangle, 4 + 2 * 28 to the vertex, 16 into it), and le32(b, 72) + 32 is the ninth
// pose rotation. Coordinates of 1000000 load but -1000001 does not. "total size one short" also
// zeroes the scale, so the size check must be the one that reports.
const Mutation kMutations[] = {
    {"unchanged", [](std::vector<uint8_t> &) {}, nullptr},
    {"bad magic", [](std::vector<uint8_t> &b) { b[7] = 'C'; }, "host_mesh: bad magic"},
    {"version 2", [](std::vector<uint8_t> &b) { put32(b, 8, 2); }, "host_mesh: unsupported version"},
    {"texture count 1048577", [](std::vector<uint8_t> &b) { put32(b, 12, 0x100001); }, "host_mesh: count out of range"},
    {"pose count 1048577", [](std::vector<uint8_t> &b) { put32(b, 32, 0x100001); }, "host_mesh: count out of range"},
    {"total size one short", [](std::vector<uint8_t> &b) { put32(b, 80, (uint32_t)b.size() - 1); putf(b, 36, 0); },
     "host_mesh: total_size mismatch"},
    {"model scale 0", [](std::vector<uint8_t> &b) { putf(b, 36, 0.0f); }, "host_mesh: bad model_scale"},
    {"model scale NaN", [](std::vector<uint8_t> &b) { putf(b, 36, NAN); }, "host_mesh: bad model_scale"},
    {"model scale infinite", [](std::vector<uint8_t> &b) { putf(b, 36, INFINITY); }, "host_mesh: bad model_scale"},
    {"triangle offset unaligned", [](std::vector<uint8_t> &b) { put32(b, 48, le32(b, 48) + 2); },
     "host_mesh: section out of bounds"},
    {"triangle section past the end", [](std::vector<uint8_t> &b) { put32(b, 48, (uint32_t)b.size() - 84); },
     "host_mesh: section out of bounds"},
    {"triangle offset wraps in 32 bits", [](std::vector<uint8_t> &b) { put32(b, 48, 0xFFFFFFFC); },
     "host_mesh: section out of bounds"},
    {"texel bytes not whole words", [](std::vector<uint8_t> &b) { put32(b, 68, le32(b, 68) - 2); },
     "host_mesh: section out of bounds"},
    {"rotation bytes past the end", [](std::vector<uint8_t> &b) { put32(b, 76, le32(b, 76) + 4); },
     "host_mesh: section out of bounds"},
    {"rotation offset unaligned", [](std::vector<uint8_t> &b) { put32(b, 72, le32(b, 72) + 1); },
     "host_mesh: section out of bounds"},
    {"no limbs", [](std::vector<uint8_t> &b) { put32(b, 28, 0); }, "host_mesh: empty mesh"},
    {"no materials", [](std::vector<uint8_t> &b) { put32(b, 16, 0); }, "host_mesh: empty mesh"},
    {"zero textures", [](std::vector<uint8_t> &b) { put32(b, 12, 0); }, "host_mesh: invalid material texture"},
    {"zero poses", [](std::vector<uint8_t> &b) { put32(b, 32, 0); }, nullptr},
    {"texture width 0", [](std::vector<uint8_t> &b) { b[off(b, 0)] = 0; b[off(b, 0) + 1] = 0; },
     "host_mesh: invalid texture record"},
    {"texture height 1025", [](std::vector<uint8_t> &b) { b[off(b, 0) + 2] = 0x01; b[off(b, 0) + 3] = 0x04; },
     "host_mesh: invalid texture record"},
    {"wrap mode 3", [](std::vector<uint8_t> &b) { b[off(b, 0) + 5] = 3; }, "host_mesh: invalid texture record"},
    {"shift 10", [](std::vector<uint8_t> &b) { b[off(b, 0) + 6] = 10; }, nullptr},
    {"shift 11", [](std::vector<uint8_t> &b) { b[off(b, 0) + 7] = 11; }, "host_mesh: invalid texture record"},
    {"texels past the section", [](std::vector<uint8_t> &b) { put32(b, off(b, 0) + 12 + 8, 5); },
     "host_mesh: invalid texture record"},
    {"first texel wraps in 32 bits", [](std::vector<uint8_t> &b) { put32(b, off(b, 0) + 8, 0xFFFFFFFF); },
     "host_mesh: invalid texture record"},
    {"material texture -2", [](std::vector<uint8_t> &b) { put32(b, off(b, 1) + 4, 0xFFFFFFFE); },
     "host_mesh: invalid material texture"},
    {"material texture 2", [](std::vector<uint8_t> &b) { put32(b, off(b, 1) + 4, 2); },
     "host_mesh: invalid material texture"},
    {"textured flag without texture", [](std::vector<uint8_t> &b) { put32(b, off(b, 1) + 16, 1); },
     "host_mesh: invalid material texture"},
    {"triangle material 2", [](std::vector<uint8_t> &b) { put32(b, off(b, 2), 2); },
     "host_mesh: triangle material out of range"},
    {"triangle material -1", [](std::vector<uint8_t> &b) { put32(b, off(b, 2), 0xFFFFFFFF); },
     "host_mesh: triangle material out of range"},
    {"vertex x 1000000", [](std::vector<uint8_t> &b) { putf(b, off(b, 2) + 4, 1000000.0f); }, nullptr},
    {"vertex v -1000001", [](std::vector<uint8_t> &b) { putf(b, off(b, 2) + 88 + 60 + 16, -1000001.0f); },
     "host_mesh: non-finite vertex"},
    {"vertex y NaN", [](std::vector<uint8_t> &b) { putf(b, off(b, 2) + 32 + 4, NAN); }, "host_mesh: non-finite vertex"},
    {"list past the triangles", [](std::vector<uint8_t> &b) { put32(b, off(b, 3) + 40 + 36, 2); },
     "host_mesh: display list range out of bounds"},
    {"list range wraps in 32 bits",
     [](std::vector<uint8_t> &b) { put32(b, off(b, 3) + 32, 0xFFFFFFFF); put32(b, off(b, 3) + 36, 2); },
     "host_mesh: display list range out of bounds"},
    {"list name of 32 bytes", [](std::vector<uint8_t> &b) { memset(&b[off(b, 3)], 'q', 32); }, nullptr},
    {"limb its own parent", [](std::vector<uint8_t> &b) { put32(b, off(b, 4), 0); }, "host_mesh: invalid limb record"},
    {"limb parent -2", [](std::vector<uint8_t> &b) { put32(b, off(b, 4), 0xFFFFFFFE); }, "host_mesh: invalid limb record"},
    {"limb parent 3", [](std::vector<uint8_t> &b) { put32(b, off(b, 4), 3); }, "host_mesh: invalid limb record"},
    {"limb list 2", [](std::vector<uint8_t> &b) { put32(b, off(b, 4) + 4, 2); }, "host_mesh: invalid limb record"},
    {"limb rotation infinite", [](std::vector<uint8_t> &b) { putf(b, off(b, 4) + 28, INFINITY); },
     "host_mesh: invalid limb record"},
    {"two limbs each other's parent", [](std::vector<uint8_t> &b) { put32(b, off(b, 4) + 64, 1); },
     "host_mesh: limb parent cycle"},
    {"pose first rotation 4", [](std::vector<uint8_t> &b) { put32(b, off(b, 5) + 44, 4); }, "host_mesh: invalid pose record"},
    {"pose rotations past the section", [](std::vector<uint8_t> &b) { put32(b, off(b, 5) + 44, 3); },
     "host_mesh: invalid pose record"},
    {"pose start wraps in 32 bits", [](std::vector<uint8_t> &b) { put32(b, off(b, 5) + 44, 0xFFFFFFFF); },
     "host_mesh: invalid pose record"},
    {"pose root offset NaN", [](std::vector<uint8_t> &b) { putf(b, off(b, 5) + 36, NAN); }, "host_mesh: invalid pose record"},
    {"pose rotation infinite", [](std::vector<uint8_t> &b) { putf(b, le32(b, 72) + 32, -INFINITY); },
     "host_mesh: non-finite pose rotation"},
};

TEST(HostMeshLoad, MutationTable) {
  const std::vector<uint8_t> base = rich_blob();
  // The size is a multiple of 4, so the word-sized edits stay inside the blob.
  ASSERT_EQ(base.size() % 4, 0u);
  for (const Mutation &m : kMutations) {
    SCOPED_TRACE(m.name);
    std::vector<uint8_t> blob = base;
    m.apply(blob);
    const char *msg = "unset";
    HostMesh *mesh = host_mesh_load(blob.data(), blob.size(), &msg);
    if (m.want) {
      EXPECT_EQ(mesh, nullptr);
      EXPECT_STREQ(msg, m.want);
    } else {
      EXPECT_NE(mesh, nullptr) << msg;
      EXPECT_EQ(msg, nullptr);
    }
    // Runs on refused blobs too, where mesh is null.
    host_mesh_free(mesh);
  }
}

TEST(HostMeshLoad, SizeLimits) {
  std::vector<uint8_t> blob = rich_blob();
  const char *msg = nullptr;
  // A null blob is refused with the size message whatever the size says.
  EXPECT_EQ(host_mesh_load(nullptr, 100, &msg), nullptr);
  EXPECT_STREQ(msg, "host_mesh: blob missing or implausible size");
  // 83 bytes is one short of the 84-byte header.
  EXPECT_EQ(host_mesh_load(blob.data(), 83, &msg), nullptr);
  EXPECT_STREQ(msg, "host_mesh: blob missing or implausible size");
  // 84 bytes pass the size check and then fail on what the header says.
  EXPECT_EQ(host_mesh_load(blob.data(), 84, &msg), nullptr);
  EXPECT_STREQ(msg, "host_mesh: total_size mismatch");
  // 64 MiB + 1 is over the size limit. One byte less passes the size check, and then the header's
  // total size of rich_blob does not match.
  std::vector<uint8_t> big(64u * 1024 * 1024 + 1);
  memcpy(big.data(), blob.data(), blob.size());
  EXPECT_EQ(host_mesh_load(big.data(), big.size(), &msg), nullptr);
  EXPECT_STREQ(msg, "host_mesh: blob missing or implausible size");
  EXPECT_EQ(host_mesh_load(big.data(), big.size() - 1, &msg), nullptr);
  EXPECT_STREQ(msg, "host_mesh: total_size mismatch") << "64 MiB exactly passes the size check";
}

// Two kinds of input: random bytes behind a valid magic, version and total size, or rich_blob with
// one to four random edits. Every refusal must carry a message, and every mesh that loads must
// also draw.
TEST(HostMeshLoad, FuzzNeverCrashes) {
  const std::vector<uint8_t> base = rich_blob();
  std::mt19937 rng(12345);
  int loaded = 0;
  for (int iter = 0; iter < 20000; iter++) {
    std::vector<uint8_t> blob = base;
    if (iter % 10 == 0) {
      // Between 84 and 483 bytes, so the header always fits.
      blob.resize(84 + rng() % 400);
      for (auto &x : blob) x = (uint8_t)rng();
      // The magic followed by version 1 as a little-endian word, so the loader looks past its
      // first checks.
      memcpy(blob.data(), "ZULMESHB\1\0\0\0", 12);
      put32(blob, 80, (uint32_t)blob.size());
    } else {
      int flips = 1 + rng() % 4;
      for (int f = 0; f < flips; f++) {
        size_t at = rng() % blob.size();
        switch (rng() % 3) {
          case 0: blob[at] = (uint8_t)rng(); break;
          case 1: blob[at] ^= (uint8_t)(1u << (rng() % 8)); break;
          // Rounding down to a multiple of 4 keeps the whole word inside the blob, whose size is a
          // multiple of 4.
          default: put32(blob, at & ~size_t(3), (uint32_t)rng()); break;
        }
      }
    }
    const char *msg = nullptr;
    HostMesh *m = host_mesh_load(blob.data(), blob.size(), &msg);
    if (m) {
      loaded++;
      // Whatever loads must be safe to place and draw.
      uint32_t px[16 * 16] = {};
      HostMeshDrawParams p;
      host_mesh_draw_params_init(&p);
      p.mesh = m;
      // Pose 0 also selects an existing pose in blobs whose pose count survived the edits.
      p.pose = 0;
      p.pixels = (uint8_t *)px;
      p.pitch = 64;
      p.width = p.height = 16;
      p.project = [](void *, float x, float y, float, float *sx, float *sy) { *sx = x * 4 + 8; *sy = y * 4 + 8; };
      host_mesh_draw(&p);
      host_mesh_free(m);
    } else {
      ASSERT_NE(msg, nullptr);
    }
  }
  // Guards against edits that stop every blob from loading, in which case the draw path would
  // never be exercised.
  EXPECT_GT(loaded, 100) << "the mutations should leave many blobs loadable";
}

// ---- limb order and placement ----

// The order as written down for the format: passes over the limbs in index order, each appending
// every unplaced limb whose parent is a root or already placed.
std::vector<uint32_t> order_by_passes(const std::vector<int32_t> &parents) {
  // Reference for limb_order: each pass walks the limbs in index order and places every limb whose
  // parent is a root or already placed, including parents placed earlier in the same pass.
  std::vector<uint32_t> order;
  std::vector<bool> placed(parents.size());
  for (;;) {
    size_t before = order.size();
    for (size_t i = 0; i < parents.size(); i++)
      if (!placed[i] && (parents[i] < 0 || placed[parents[i]])) placed[i] = true, order.push_back((uint32_t)i);
    // Stops when a pass places nothing, as with a cycle or bad parent, or when every limb is
    // placed.
    if (order.size() == before || order.size() == parents.size()) break;
  }
  return order;
}

// One material, one list, one triangle, and one limb per entry of parents, each drawing list 0 at
// (1, 0, 0).
std::vector<uint8_t> limb_blob(const std::vector<int32_t> &parents) {
  HostMeshBuilder *b = host_mesh_builder_create();
  host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "l");
  HostMeshVertex v[3] = {vtx(0, 0, 0), vtx(1, 0, 0), vtx(0, 1, 0)};
  host_mesh_builder_add_triangle(b, 0, v);
  float p[3] = {1, 0, 0}, r[3] = {0, 0, 0};
  for (int32_t parent : parents) host_mesh_builder_add_limb(b, parent, 0, p, r);
  std::vector<uint8_t> blob = finish(b);
  host_mesh_builder_destroy(b);
  return blob;
}

TEST(HostMeshLoad, LimbOrderMatchesThePasses) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 200; trial++) {
    // Between 1 and 40 limbs.
    size_t n = 1 + rng() % 40;
    // A random forest: every limb's parent is a random earlier limb of a random permutation.
    std::vector<uint32_t> perm(n);
    for (size_t i = 0; i < n; i++) perm[i] = (uint32_t)i;
    std::shuffle(perm.begin(), perm.end(), rng);
    std::vector<int32_t> parents(n, -1);
    for (size_t k = 1; k < n; k++)
      if (rng() % 5) parents[perm[k]] = (int32_t)perm[rng() % k];
    std::vector<uint8_t> blob = limb_blob(parents);
    HostMesh *m = host_mesh_load(blob.data(), blob.size(), nullptr);
    ASSERT_NE(m, nullptr);
    std::vector<uint32_t> want = order_by_passes(parents);
    // An acyclic forest is always fully placed.
    ASSERT_EQ(want.size(), n);
    EXPECT_EQ(std::vector<uint32_t>(m->limb_order, m->limb_order + n), want) << "trial " << trial;
    host_mesh_free(m);
  }
}

TEST(HostMeshLoad, LongChildFirstChainLoads) {
  // Each limb's parent is the next one: the passes would need one pass per limb.
  const size_t n = 200000;
  std::vector<int32_t> parents(n);
  // Limb i's parent is i + 1, and the last limb is the root.
  for (size_t i = 0; i < n; i++) parents[i] = i + 1 < n ? (int32_t)(i + 1) : -1;
  std::vector<uint8_t> blob = limb_blob(parents);
  HostMesh *m = host_mesh_load(blob.data(), blob.size(), nullptr);
  ASSERT_NE(m, nullptr);
  // Each pass places just one limb, from the root down: n - 1 first and 0 last.
  for (size_t k = 0; k < n; k++) ASSERT_EQ(m->limb_order[k], n - 1 - k);
  host_mesh_free(m);
}

// Root limb 0 is rotated 90 degrees about z, and child limb 1 sits at (1, 0, 0) in it. Limb 2 is a
// root at (3, 4, 5) without a list. Pose "rest" zeroes every rotation.
TEST(HostMeshPlace, PlacementExamples) {
  HostMeshBuilder *b = host_mesh_builder_create();
  host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "l");
  HostMeshVertex v[3] = {vtx(0, 0, 0), vtx(1, 0, 0), vtx(0, 1, 0)};
  host_mesh_builder_add_triangle(b, 0, v);
  float p0[3] = {0, 0, 0}, r0[3] = {0, 0, 90}, p1[3] = {1, 0, 0}, r1[3] = {0, 0, 0}, p2[3] = {3, 4, 5};
  host_mesh_builder_add_limb(b, -1, 0, p0, r0);  // root rotated 90 degrees about z
  host_mesh_builder_add_limb(b, 0, 0, p1, r1);   // child at (1, 0, 0)
  host_mesh_builder_add_limb(b, -1, -1, p2, r1);
  float zero[9] = {0};
  host_mesh_builder_add_pose(b, "rest", p0, zero, 3);
  std::vector<uint8_t> blob = finish(b);
  host_mesh_builder_destroy(b);
  HostMesh *m = host_mesh_load(blob.data(), blob.size(), nullptr);
  ASSERT_NE(m, nullptr);
  HostMeshDrawParams params;
  host_mesh_draw_params_init(&params);
  params.mesh = m;
  float o[3];
  // A root's origin is its own position.
  ASSERT_EQ(1, host_mesh_limb_origin(&params, 2, o));
  EXPECT_EQ(o[0], 3.0f);
  EXPECT_EQ(o[1], 4.0f);
  EXPECT_EQ(o[2], 5.0f);
  // With the default parameters the root's rotation applies, turning (1, 0, 0) to (0, 1, 0).
  ASSERT_EQ(1, host_mesh_limb_origin(&params, 1, o));
  EXPECT_NEAR(o[0], 0.0f, 1e-6);
  EXPECT_NEAR(o[1], 1.0f, 1e-6);
  // The pose zeroes the root's rotation, so the child stays on the x axis; pose_count means none.
  params.pose = 0;
  host_mesh_limb_origin(&params, 1, o);
  EXPECT_NEAR(o[0], 1.0f, 1e-6);
  EXPECT_NEAR(o[1], 0.0f, 1e-6);
  // The mesh has one pose, so pose 1 equals pose_count, which selects no pose and brings the
  // rotation back.
  params.pose = 1;
  host_mesh_limb_origin(&params, 1, o);
  EXPECT_NEAR(o[1], 1.0f, 1e-6);
  // Limb 3 is past the three limbs, so 0 is returned.
  EXPECT_EQ(0, host_mesh_limb_origin(&params, 3, o));
  // Bounds without a pose: limb 0's triangle turned to (0,0) (0,1) (-1,0), limb 1's the same moved
  // to (0,1), limb 2 draws nothing.
  EXPECT_NEAR(m->bounds_min[0], -1.0f, 1e-6);
  EXPECT_NEAR(m->bounds_min[1], 0.0f, 1e-6);
  EXPECT_NEAR(m->bounds_max[0], 0.0f, 1e-6);
  EXPECT_NEAR(m->bounds_max[1], 2.0f, 1e-6);
  // A hook that names list -5 makes the limb invisible with list -1.
  params.pose = -1;
  // The hook runs for each limb and can change its list; returning 1 asks for the limb to be
  // shown.
  params.limb_hook = [](void *, uint32_t limb, int32_t *list, float *, float *) {
    if (limb == 1) *list = -5;
    return 1;
  };
  // One entry per limb of the mesh.
  std::vector<HostMeshPlacedLimb> placed(3);
  place_limbs(&params, placed.data());
  EXPECT_EQ(placed[1].display_list, -1);
  EXPECT_EQ(placed[1].visible, 0u);
  EXPECT_EQ(placed[0].visible, 1u);
  EXPECT_EQ(placed[2].visible, 0u) << "list -1 draws nothing even when the hook says yes";
  host_mesh_free(m);

  const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float out[12];
  // Identity rotation with scale 2 and a null translation gives 2 on the diagonal and a zero
  // translation column, in the same row-major 3 x 4 layout as instance matrices.
  host_mesh_matrix_compose(out, id, 2.0f, nullptr);
  const float want[12] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0};
  for (int i = 0; i < 12; i++) EXPECT_EQ(out[i], want[i]);
}

TEST(HostMeshLoad, EveryLimbWithoutListHasZeroBounds) {
  std::vector<uint8_t> blob = smallest_blob();
  // Offset 244 is the limb's display list; setting it to -1 leaves no limb that draws.
  put32(blob, 240 + 4, 0xFFFFFFFF);
  HostMesh *m = host_mesh_load(blob.data(), blob.size(), nullptr);
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(m->bounds_min[i], 0.0f);
    EXPECT_EQ(m->bounds_max[i], 0.0f);
  }
  // The smallest blob has no poses, so every name lookup returns -1.
  EXPECT_EQ(host_mesh_find_pose(m, "x"), -1);
  host_mesh_free(m);
}

}  // namespace
