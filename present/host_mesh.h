// present/host_mesh.h: a small library for rigid limb-hierarchy 3D models drawn in software.
// A model travels as one little-endian byte image, the mesh blob ("ZULMESHB", version 1): textures
// with their texel words, materials, triangles grouped into named display lists, a limb hierarchy
// and named poses. host_mesh_load validates a blob completely and builds an immutable mesh;
// host_mesh_draw rasterizes it into a 32-bit pixel buffer.
//
// The library reports refusals by results only (an index or -1, 1 or 0, or null, with a constant
// message through an optional pointer), prints nothing and keeps no global state. Matrices are 3 x 4
// row-major floats (translation in m3, m7, m11); rotations are in degrees.
#pragma once
#include <cstddef>
#include <cstdint>

enum : uint8_t {
  HOST_MESH_WRAP_REPEAT = 0,
  HOST_MESH_WRAP_MIRROR = 1,
  HOST_MESH_WRAP_CLAMP = 2,
};

enum : uint32_t {
  HOST_MESH_MAT_TEXTURED = 0x0001,
  HOST_MESH_MAT_VERTEX_COLOR = 0x0002,
  HOST_MESH_MAT_LIT = 0x0004,
  HOST_MESH_MAT_TINT0 = 0x0008,
  HOST_MESH_MAT_ALPHA0 = 0x0010,
  HOST_MESH_MAT_TINT1 = 0x0020,
  HOST_MESH_MAT_ALPHA1 = 0x0040,
  HOST_MESH_MAT_BLEND = 0x0080,
  HOST_MESH_MAT_ALPHA_TEST = 0x0100,
  HOST_MESH_MAT_CULL_FRONT = 0x0200,
  HOST_MESH_MAT_CULL_BACK = 0x0400,
  HOST_MESH_MAT_BILINEAR = 0x0800,
  HOST_MESH_MAT_NO_DEPTH_WRITE = 0x1000,
  HOST_MESH_MAT_NO_DEPTH_TEST = 0x2000,
  HOST_MESH_MAT_ADDITIVE = 0x4000,
  HOST_MESH_MAT_RAMP = 0x8000,
};

// Blob geometry.
enum : uint32_t {
  HOST_MESH_HEADER_SIZE = 84,
  HOST_MESH_TEXTURE_RECORD = 12,
  HOST_MESH_MATERIAL_RECORD = 16,
  HOST_MESH_TRIANGLE_RECORD = 88,
  HOST_MESH_DISPLAY_LIST_RECORD = 40,
  HOST_MESH_LIMB_RECORD = 32,
  HOST_MESH_POSE_RECORD = 48,
  HOST_MESH_MAX_COUNT = 0x100000,
  HOST_MESH_MAX_BLOB = 64u * 1024 * 1024,
};

struct HostMeshTexture {
  uint16_t width, height;
  uint8_t wrap_s, wrap_t, shift_s, shift_t;
  const uint32_t *texels;  // width x height words 0xAARRGGBB, row by row
};

struct HostMeshMaterial {
  uint32_t flags;
  int32_t texture;    // -1 none
  uint8_t color0[4];  // red, green, blue, alpha
  uint8_t color1[4];
};

// In memory the colour follows the normal directly (the blob has a pad byte between them).
struct HostMeshVertex {
  float x, y, z;
  float u, v;          // texture coordinates in texels
  int8_t normal[3];    // 127 stands for 1.0
  uint8_t color[4];    // red, green, blue, alpha
};

struct HostMeshTriangle {
  int32_t material;
  HostMeshVertex vertices[3];
};

struct HostMeshDisplayList {
  char name[32];
  uint32_t first, count;
};

struct HostMeshLimb {
  int32_t parent;        // -1 root
  int32_t display_list;  // -1 none
  float position[3];
  float rotation[3];     // degrees about x, y, z
};

struct HostMeshPose {
  char name[32];
  float root_offset[3];    // carried; nothing here applies it
  const float *rotations;  // limb_count triples
};

struct HostMesh {
  uint32_t texture_count, material_count, triangle_count, display_list_count, limb_count, pose_count;
  const HostMeshTexture *textures;
  const HostMeshMaterial *materials;
  const HostMeshTriangle *triangles;
  const HostMeshDisplayList *display_lists;
  const HostMeshLimb *limbs;
  const HostMeshPose *poses;
  const uint32_t *limb_order;  // every parent before its children
  float model_scale;           // from the header; nothing in this library applies it
  float bounds_min[3], bounds_max[3];
  uint8_t *blob;
  size_t blob_size;
  // The allocations behind the public pointers: textures, materials, triangles, display lists,
  // limbs, poses, texel words, pose rotations, limb order.
  void *owned[9];
};

struct HostMeshPlacedLimb {
  float world[12];
  int32_t display_list;  // -1 when the limb draws nothing
  uint32_t visible;
};

// Maps a view-space point to continuous screen coordinates in target pixels (x right, y down); it
// must store both outputs. Non-finite outputs mark the point as not projectable.
typedef void (*HostMeshProjectFn)(void *user, float x, float y, float z, float *sx, float *sy);
// Per-limb override: may change the display list, the position and the rotation (degrees); the
// limb is drawn when it returns non-zero and its list is valid.
typedef int (*HostMeshLimbHookFn)(void *user, uint32_t limb, int32_t *display_list, float *position,
                                  float *rotation);

struct HostMeshInstance {
  int32_t display_list;
  float matrix[12];  // model to view space, used as is
  float alpha;       // multiplies the alpha factor of color_scale
};

struct HostMeshDrawStats {
  int32_t limbs_drawn;
  int32_t triangles_submitted;
  int32_t triangles_rasterized;
  int32_t pixels_written;
  int32_t min_x, min_y;
  int32_t max_x, max_y;
};

struct HostMeshDrawParams {
  const HostMesh *mesh;
  int32_t pose;  // outside 0 .. pose_count - 1: the limbs' own rotations
  float root[12];
  HostMeshProjectFn project;
  void *project_user;
  float near_z;
  HostMeshLimbHookFn limb_hook;
  void *limb_hook_user;
  uint8_t *pixels;  // 0xAARRGGBB words, little-endian
  size_t pitch;
  int32_t width, height;
  int32_t clip_x, clip_y, clip_w, clip_h;  // used when clip_w and clip_h are both above 0
  int32_t supersample;                     // samples per pixel along each axis, 1..4
  int32_t front_ccw;
  float light_dir[3];
  float ambient;
  float diffuse;
  float color_scale[4];
  uint32_t hard_edge_on_empty;
  const HostMeshInstance *instances;
  int32_t instance_count;  // at most 8 are used
  HostMeshDrawStats *stats;
};

// Validates and copies the blob; null on failure with *message set to a constant text.
HostMesh *host_mesh_load(const void *data, size_t size, const char **message);
void host_mesh_free(HostMesh *mesh);
int32_t host_mesh_find_display_list(const HostMesh *mesh, const char *name);
int32_t host_mesh_find_pose(const HostMesh *mesh, const char *name);
// The box of the list's untransformed vertex positions; 0 for a bad index or an empty list.
int host_mesh_display_list_bounds(const HostMesh *mesh, int32_t list, float *min_out, float *max_out);
// Row i of dst = (s*src[3i], s*src[3i+1], s*src[3i+2], t[i]); dst may overlap src.
float *host_mesh_matrix_compose(float *dst, const float *src3x3, float scale, const float *translation);
void host_mesh_draw_params_init(HostMeshDrawParams *params);
// The limb's origin in the root's space under params (mesh, pose, root, limb hook).
int host_mesh_limb_origin(const HostMeshDrawParams *params, int32_t limb, float *out);

// Places every limb of params->mesh into placed[limb_count] (parents before children).
void place_limbs(const HostMeshDrawParams *params, HostMeshPlacedLimb *placed);
// dst = a . b as 3 x 4 affine matrices with an implied last row 0 0 0 1; dst may be a or b.
void mat_mul(float *dst, const float *a, const float *b);

// Draws the mesh (and up to eight instances) into the target; the number of pixels written.
int32_t host_mesh_draw(const HostMeshDrawParams *params);
