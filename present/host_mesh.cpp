// present/host_mesh.cpp: the mesh blob loader, limb placement and the software rasterizer.
#include "present/host_mesh.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// ---- little-endian reads from the blob ----

static uint32_t rd32(const uint8_t *p) {
  // Assembles the value from four bytes, low byte first, so the result does not depend on the
  // host's byte order or on the pointer's alignment.
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
static uint16_t rd16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
// Reinterprets the unsigned word as two's complement, so a stored -1 (used for "no parent", "no
// list" and "no texture") comes back as -1.
static int32_t rds32(const uint8_t *p) { return (int32_t)rd32(p); }
static float rdf(const uint8_t *p) {
  // The raw bit pattern is copied into the float with memcpy rather than a pointer cast, which
  // keeps the read well defined for any pattern, including NaN and infinity.
  uint32_t w = rd32(p);
  float f;
  memcpy(&f, &w, 4);
  return f;
}

// Used by the loader to reject limb and pose vectors that hold NaN or infinity before they reach
// the placement maths.
static bool finite3(const float *v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// A 3x4 row-major affine matrix: each row holds three rotation terms followed by a translation, so
// elements 3, 7 and 11 are the translation.
static const float kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// Multiplies two 3x4 affine matrices as if each had an implied bottom row 0 0 0 1. The product is
// built in r and copied at the end, so dst may be the same array as a or b; local_matrix relies on
// this when it calls mat_mul(m, m, rx).
void mat_mul(float *dst, const float *a, const float *b) {
  float r[12];
  for (int i = 0; i < 3; i++) {
    const float *ar = a + 4 * i;
    for (int j = 0; j < 3; j++) r[4 * i + j] = ar[0] * b[j] + ar[1] * b[4 + j] + ar[2] * b[8 + j];
    r[4 * i + 3] = ar[0] * b[3] + ar[1] * b[7] + ar[2] * b[11] + ar[3];
  }
  memcpy(dst, r, sizeof(r));
}

// src is read as a 3x3 row-major rotation and copied into s first, so dst may overlap src. Only
// the rotation terms are scaled; a null translation gives a zero translation column.
float *host_mesh_matrix_compose(float *dst, const float *src, float scale, const float *translation) {
  float s[9];
  memcpy(s, src, sizeof(s));
  for (int i = 0; i < 3; i++) {
    dst[4 * i + 0] = scale * s[3 * i + 0];
    dst[4 * i + 1] = scale * s[3 * i + 1];
    dst[4 * i + 2] = scale * s[3 * i + 2];
    dst[4 * i + 3] = translation ? translation[i] : 0.0f;
  }
  return dst;
}

// Defaults: no pose (-1 falls back to the limb rest rotations), identity root, a near plane at 1
// and no supersampling. With ambient 1 and diffuse 0, lit materials shade to full brightness (s =
// d * 0 + 1). Every colour_scale channel is 1.
void host_mesh_draw_params_init(HostMeshDrawParams *p) {
  if (!p) return;
  memset(p, 0, sizeof(*p));
  p->pose = -1;
  memcpy(p->root, kIdentity, sizeof(kIdentity));
  p->near_z = 1.0f;
  p->supersample = 1;
  p->light_dir[2] = -1.0f;
  p->ambient = 1.0f;
  p->diffuse = 0.0f;
  for (float &c : p->color_scale) c = 1.0f;
}

// ---- placement ----

static void local_matrix(float *m, const float *pos, const float *rot) {
  // Rotation angles are stored in degrees and converted here.
  const float kDegToRad = 0.017453292f;
  float sx = sinf(rot[0] * kDegToRad), cx = cosf(rot[0] * kDegToRad);
  float sy = sinf(rot[1] * kDegToRad), cy = cosf(rot[1] * kDegToRad);
  float sz = sinf(rot[2] * kDegToRad), cz = cosf(rot[2] * kDegToRad);
  // Rz . Ry . Rx
  float rz[12] = {cz, -sz, 0, 0, sz, cz, 0, 0, 0, 0, 1, 0};
  float ry[12] = {cy, 0, sy, 0, 0, 1, 0, 0, -sy, 0, cy, 0};
  float rx[12] = {1, 0, 0, 0, 0, cx, -sx, 0, 0, sx, cx, 0};
  // The product is Rz * Ry * Rx, so a point is turned about X first, then Y, then Z. The rotation
  // matrices have zero translation, so the position is written into the translation column
  // afterwards.
  mat_mul(m, rz, ry);
  mat_mul(m, m, rx);
  m[3] = pos[0];
  m[7] = pos[1];
  m[11] = pos[2];
}

// Walks the limbs in mesh->limb_order, which puts every parent before its children, so
// placed[parent].world is already written when a child reads it. placed is indexed by limb index
// and needs limb_count entries. A pose index outside 0..pose_count-1 falls back to the rotations
// in the limb records.
void place_limbs(const HostMeshDrawParams *params, HostMeshPlacedLimb *placed) {
  const HostMesh *mesh = params->mesh;
  bool posed = params->pose >= 0 && (uint32_t)params->pose < mesh->pose_count;
  for (uint32_t k = 0; k < mesh->limb_count; k++) {
    uint32_t li = mesh->limb_order[k];
    const HostMeshLimb &limb = mesh->limbs[li];
    int32_t list = limb.display_list;
    float pos[3] = {limb.position[0], limb.position[1], limb.position[2]};
    // A pose stores three rotation floats per limb, laid out by limb index.
    const float *src = posed ? mesh->poses[params->pose].rotations + 3 * (size_t)li : limb.rotation;
    float rot[3] = {src[0], src[1], src[2]};
    bool visible;
    if (params->limb_hook) {
      // The hook may change the list, position and rotation. A zero return hides the limb, but the
      // limb is still placed, so its children still get a valid parent matrix.
      int r = params->limb_hook(params->limb_hook_user, li, &list, pos, rot);
      // Any list the hook sets outside -1..display_list_count-1 is forced to -1, which keeps later
      // indexing into display_lists in range.
      if (list < -1 || list >= (int64_t)mesh->display_list_count) list = -1;
      visible = r != 0 && list != -1;
    } else {
      // Without a hook, only limbs whose record names a list (not -1) are drawn.
      visible = list >= 0;
    }
    float local[12];
    local_matrix(local, pos, rot);
    HostMeshPlacedLimb &out = placed[li];
    // Roots are placed relative to params->root; every other limb is placed relative to its
    // parent's world matrix.
    mat_mul(out.world, limb.parent >= 0 ? placed[limb.parent].world : params->root, local);
    out.display_list = list;
    out.visible = visible ? 1 : 0;
  }
}

// Runs a full placement, including any limb hook, into a temporary array and returns the limb's
// translation column, which is its origin in the root's space. Returns 0 for bad arguments or a
// failed allocation and 1 otherwise.
int host_mesh_limb_origin(const HostMeshDrawParams *params, int32_t limb, float *out) {
  if (!params || !params->mesh || !out || limb < 0 || (uint32_t)limb >= params->mesh->limb_count) return 0;
  HostMeshPlacedLimb *placed = (HostMeshPlacedLimb *)malloc(sizeof(HostMeshPlacedLimb) * params->mesh->limb_count);
  if (!placed) return 0;
  place_limbs(params, placed);
  out[0] = placed[limb].world[3];
  out[1] = placed[limb].world[7];
  out[2] = placed[limb].world[11];
  free(placed);
  return 1;
}

// ---- loading ----

enum { kOwnTextures, kOwnMaterials, kOwnTriangles, kOwnLists, kOwnLimbs, kOwnPoses, kOwnTexels, kOwnRotations, kOwnOrder };

// Frees every owned array (free ignores null slots, so a partly built mesh is accepted), then the
// blob copy, then the struct. Texture and pose pointers point into the owned texel and rotation
// arrays and are not freed on their own.
void host_mesh_free(HostMesh *mesh) {
  if (!mesh) return;
  for (void *p : mesh->owned) free(p);
  free(mesh->blob);
  free(mesh);
}

// Always returns null, so each loader error path can return its result directly; the message is a
// static string.
static HostMesh *load_fail(HostMesh *mesh, const char **message, const char *text) {
  host_mesh_free(mesh);
  if (message) *message = text;
  return nullptr;
}

// The offset must be 4-aligned and the section must end inside the blob. The arguments come from
// 32-bit values, so offset + count * record cannot wrap in 64 bits.
static bool section_ok(uint64_t offset, uint64_t count, uint64_t record, uint64_t size) {
  return offset % 4 == 0 && offset + count * record <= size;
}

// The order in which the limbs are placed: repeated passes over the limbs in index order, each
// appending every limb whose parent is a root or already placed. A limb lands in the pass of its
// parent when the parent comes before it in index order, else one pass later, so the pass number
// follows from the parent chain and sorting by (pass, index) gives the same order without the
// passes. False when the parents form a cycle.
static bool order_limbs(const HostMeshLimb *limbs, uint32_t count, uint32_t *order) {
  // Roots get pass 1 and every limb gets a pass of at least 1, so 0 can mark "not yet known".
  uint32_t *pass = (uint32_t *)calloc(count, sizeof(uint32_t));  // 0 = not yet known
  uint32_t *chain = (uint32_t *)malloc(sizeof(uint32_t) * count);
  uint8_t *walking = (uint8_t *)calloc(count, 1);
  bool ok = pass && chain && walking;
  for (uint32_t i = 0; ok && i < count; i++) {
    if (pass[i]) continue;
    uint32_t depth = 0, at = i;
    // Walk up until a root or a limb whose pass is known; meeting a limb of this walk is a cycle.
    while (!pass[at] && limbs[at].parent >= 0) {
      // A limb already marked on this walk means the parents loop back; the walk stops there and
      // the whole ordering fails.
      if (walking[at]) { ok = false; break; }
      walking[at] = 1;
      chain[depth++] = at;
      at = (uint32_t)limbs[at].parent;
    }
    if (!ok) break;
    if (!pass[at]) pass[at] = 1;  // a root
    // The chain is unwound from the limb nearest the known pass downward, so each parent's pass is
    // set before its child's pass is computed.
    for (uint32_t k = depth; k-- > 0;) {
      uint32_t l = chain[k];
      uint32_t parent = (uint32_t)limbs[l].parent;
      pass[l] = pass[parent] + (parent > l ? 1 : 0);
      walking[l] = 0;
    }
  }
  if (ok) {
    for (uint32_t i = 0; i < count; i++) order[i] = i;
    // A stable sort keeps index order among limbs of equal pass, which matches the order the
    // repeated passes would produce.
    std::stable_sort(order, order + count, [&](uint32_t a, uint32_t b) { return pass[a] < pass[b]; });
  }
  free(pass);
  free(chain);
  free(walking);
  return ok;
}

// Uses default draw parameters (rest rotations, no hook, identity root), so the bounds are
// model-space bounds of the rest pose. They stay all zero when no visible limb has vertices or the
// allocation fails.
static void compute_bounds(HostMesh *mesh) {
  for (int i = 0; i < 3; i++) mesh->bounds_min[i] = mesh->bounds_max[i] = 0.0f;
  HostMeshPlacedLimb *placed = (HostMeshPlacedLimb *)malloc(sizeof(HostMeshPlacedLimb) * mesh->limb_count);
  if (!placed) return;
  HostMeshDrawParams params;
  host_mesh_draw_params_init(&params);
  params.mesh = mesh;
  place_limbs(&params, placed);
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  bool any = false;
  for (uint32_t li = 0; li < mesh->limb_count; li++) {
    if (!placed[li].visible) continue;
    // No hook runs here, so a visible limb's list is the loader-validated index from its record
    // and is in range.
    const HostMeshDisplayList &dl = mesh->display_lists[placed[li].display_list];
    const float *m = placed[li].world;
    for (uint32_t t = dl.first; t < dl.first + dl.count; t++) {
      for (const HostMeshVertex &v : mesh->triangles[t].vertices) {
        float p[3] = {m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3], m[4] * v.x + m[5] * v.y + m[6] * v.z + m[7],
                      m[8] * v.x + m[9] * v.y + m[10] * v.z + m[11]};
        for (int i = 0; i < 3; i++) {
          lo[i] = fminf(lo[i], p[i]);
          hi[i] = fmaxf(hi[i], p[i]);
        }
        any = true;
      }
    }
  }
  if (any) {
    memcpy(mesh->bounds_min, lo, sizeof(lo));
    memcpy(mesh->bounds_max, hi, sizeof(hi));
  }
  free(placed);
}

// Works on a private copy of the blob. The header is read at fixed offsets: magic, version at 8,
// six counts from 12, the scale at 36, six section offsets from 40, the texel and rotation ranges
// at 64 to 79, and the total size at 80. Every record is checked before the mesh is returned. Any
// failure frees everything and returns null with a message; success sets the message to null.
HostMesh *host_mesh_load(const void *data, size_t size, const char **message) {
  if (!data || size < HOST_MESH_HEADER_SIZE || size > HOST_MESH_MAX_BLOB)
    return load_fail(nullptr, message, "host_mesh: blob missing or implausible size");
  HostMesh *mesh = (HostMesh *)calloc(1, sizeof(HostMesh));
  uint8_t *blob = (uint8_t *)malloc(size);
  if (!mesh || !blob) {
    free(blob);
    return load_fail(mesh, message, "host_mesh: out of memory");
  }
  memcpy(blob, data, size);
  mesh->blob = blob;
  mesh->blob_size = size;
  const uint8_t *h = blob;
  if (memcmp(h, "ZULMESHB", 8) != 0) return load_fail(mesh, message, "host_mesh: bad magic");
  if (rd32(h + 8) != 1) return load_fail(mesh, message, "host_mesh: unsupported version");
  uint32_t counts[6];
  for (int i = 0; i < 6; i++) {
    counts[i] = rd32(h + 12 + 4 * i);
    if (counts[i] > HOST_MESH_MAX_COUNT) return load_fail(mesh, message, "host_mesh: count out of range");
  }
  const uint32_t nTex = counts[0], nMat = counts[1], nTri = counts[2], nList = counts[3], nLimb = counts[4],
                 nPose = counts[5];
  // The size field stored in the header must equal the given size exactly, so a truncated or
  // padded blob is rejected.
  if (rd32(h + 80) != size) return load_fail(mesh, message, "host_mesh: total_size mismatch");
  float scale = rdf(h + 36);
  // The isfinite test rejects NaN and infinity; the second test rejects zero and negative scales.
  if (!std::isfinite(scale) || !(scale > 0.0f)) return load_fail(mesh, message, "host_mesh: bad model_scale");
  static const uint32_t kRecord[6] = {HOST_MESH_TEXTURE_RECORD, HOST_MESH_MATERIAL_RECORD, HOST_MESH_TRIANGLE_RECORD,
                                      HOST_MESH_DISPLAY_LIST_RECORD, HOST_MESH_LIMB_RECORD, HOST_MESH_POSE_RECORD};
  uint32_t offsets[6];
  for (int i = 0; i < 6; i++) {
    offsets[i] = rd32(h + 40 + 4 * i);
    if (!section_ok(offsets[i], counts[i], kRecord[i], size))
      return load_fail(mesh, message, "host_mesh: section out of bounds");
  }
  const uint32_t texelOffset = rd32(h + 64), texelBytes = rd32(h + 68);
  const uint32_t rotationOffset = rd32(h + 72), rotationBytes = rd32(h + 76);
  // Both raw ranges are read as 4-byte words, so their lengths must be multiples of 4.
  if (!section_ok(texelOffset, texelBytes, 1, size) || texelBytes % 4 != 0 ||
      !section_ok(rotationOffset, rotationBytes, 1, size) || rotationBytes % 4 != 0)
    return load_fail(mesh, message, "host_mesh: section out of bounds");
  // Textures and poses may be absent, but the other four sections must each hold at least one
  // record.
  if (nMat == 0 || nTri == 0 || nList == 0 || nLimb == 0) return load_fail(mesh, message, "host_mesh: empty mesh");

  // Trailing floats that do not make a full triple are left out of the copied rotations. The pose
  // check still holds, because a pose's start is a multiple of 3 and its end is at most
  // rotationFloats, so the end also falls within the copied triples.
  const size_t texelWords = texelBytes / 4, rotationFloats = rotationBytes / 4, rotationTriples = rotationFloats / 3;
  // Zero-count sections still get a one-element allocation, so a null result in the check below
  // can only mean out of memory.
  HostMeshTexture *textures = (HostMeshTexture *)calloc(std::max<size_t>(1, nTex), sizeof(HostMeshTexture));
  mesh->owned[kOwnTextures] = textures;
  HostMeshMaterial *materials = (HostMeshMaterial *)calloc(nMat, sizeof(HostMeshMaterial));
  mesh->owned[kOwnMaterials] = materials;
  HostMeshTriangle *triangles = (HostMeshTriangle *)calloc(nTri, sizeof(HostMeshTriangle));
  mesh->owned[kOwnTriangles] = triangles;
  HostMeshDisplayList *lists = (HostMeshDisplayList *)calloc(nList, sizeof(HostMeshDisplayList));
  mesh->owned[kOwnLists] = lists;
  HostMeshLimb *limbs = (HostMeshLimb *)calloc(nLimb, sizeof(HostMeshLimb));
  mesh->owned[kOwnLimbs] = limbs;
  HostMeshPose *poses = (HostMeshPose *)calloc(std::max<size_t>(1, nPose), sizeof(HostMeshPose));
  mesh->owned[kOwnPoses] = poses;
  uint32_t *texels = (uint32_t *)calloc(std::max<size_t>(1, texelWords), sizeof(uint32_t));
  mesh->owned[kOwnTexels] = texels;
  float *rotations = (float *)calloc(3 * std::max<size_t>(1, rotationTriples), sizeof(float));
  mesh->owned[kOwnRotations] = rotations;
  // Checks slots up to but not including kOwnOrder; the order array is allocated after the limbs
  // are validated.
  for (int i = 0; i < kOwnOrder; i++)
    if (!mesh->owned[i]) return load_fail(mesh, message, "host_mesh: out of memory");

  // Texels are converted to host-order words once, so sampling can index them directly.
  for (size_t i = 0; i < texelWords; i++) texels[i] = rd32(blob + texelOffset + 4 * i);
  for (size_t i = 0; i < 3 * rotationTriples; i++) rotations[i] = rdf(blob + rotationOffset + 4 * i);

  for (uint32_t i = 0; i < nTex; i++) {
    const uint8_t *r = blob + offsets[0] + (size_t)i * HOST_MESH_TEXTURE_RECORD;
    HostMeshTexture &t = textures[i];
    t.width = rd16(r);
    t.height = rd16(r + 2);
    t.wrap_s = r[4];
    t.wrap_t = r[5];
    t.shift_s = r[6];
    t.shift_t = r[7];
    uint32_t first = rd32(r + 8);
    // Width and height must be 1 to 1024, shifts at most 10 and wrap modes 0 to 2, and the texels
    // must lie inside the texel range. For example, first = 100 with a 16x8 texture needs at least
    // 228 texel words.
    if (t.wrap_s > 2 || t.wrap_t > 2 || t.width < 1 || t.width > 1024 || t.shift_s > 10 || t.shift_t > 10 ||
        t.height < 1 || t.height > 1024 || (uint64_t)first + (uint64_t)t.width * t.height > texelWords)
      return load_fail(mesh, message, "host_mesh: invalid texture record");
    t.texels = texels + first;
  }
  for (uint32_t i = 0; i < nMat; i++) {
    const uint8_t *r = blob + offsets[1] + (size_t)i * HOST_MESH_MATERIAL_RECORD;
    HostMeshMaterial &m = materials[i];
    m.flags = rd32(r);
    m.texture = rds32(r + 4);
    memcpy(m.color0, r + 8, 4);
    memcpy(m.color1, r + 12, 4);
    // A material may have no texture (-1) only if it is not flagged as textured, so the rasterizer
    // never dereferences texture -1.
    if (m.texture < -1 || m.texture >= (int64_t)nTex || (m.texture == -1 && (m.flags & HOST_MESH_MAT_TEXTURED)))
      return load_fail(mesh, message, "host_mesh: invalid material texture");
  }
  for (uint32_t i = 0; i < nTri; i++) {
    const uint8_t *r = blob + offsets[2] + (size_t)i * HOST_MESH_TRIANGLE_RECORD;
    HostMeshTriangle &t = triangles[i];
    uint32_t material = rd32(r);
    if (material >= nMat) return load_fail(mesh, message, "host_mesh: triangle material out of range");
    t.material = (int32_t)material;
    for (int k = 0; k < 3; k++) {
      // Each vertex is 28 bytes: five floats (x, y, z, u, v), three normal bytes at 20 and four
      // colour bytes at 24. Byte 23 is not read. The vertices start after the 4-byte material
      // index.
      const uint8_t *v = r + 4 + 28 * k;
      HostMeshVertex &out = t.vertices[k];
      float f[5];
      for (int j = 0; j < 5; j++) {
        f[j] = rdf(v + 4 * j);
        // Coordinates and texture coordinates larger than 1e6 in magnitude are rejected along with
        // NaN and infinity.
        if (!std::isfinite(f[j]) || fabsf(f[j]) > 1000000.0f)
          return load_fail(mesh, message, "host_mesh: non-finite vertex");
      }
      out.x = f[0];
      out.y = f[1];
      out.z = f[2];
      out.u = f[3];
      out.v = f[4];
      memcpy(out.normal, v + 20, 3);
      memcpy(out.color, v + 24, 4);
    }
  }
  for (uint32_t i = 0; i < nList; i++) {
    const uint8_t *r = blob + offsets[3] + (size_t)i * HOST_MESH_DISPLAY_LIST_RECORD;
    HostMeshDisplayList &d = lists[i];
    // Names are 32 bytes on disk and are forced to end in a terminator, so a stored name keeps at
    // most 31 characters.
    memcpy(d.name, r, 32);
    d.name[31] = 0;
    d.first = rd32(r + 32);
    d.count = rd32(r + 36);
    // The 64-bit sum cannot wrap. A list with zero triangles is allowed and is skipped when
    // drawing.
    if ((uint64_t)d.first + d.count > nTri) return load_fail(mesh, message, "host_mesh: display list range out of bounds");
  }
  for (uint32_t i = 0; i < nLimb; i++) {
    const uint8_t *r = blob + offsets[4] + (size_t)i * HOST_MESH_LIMB_RECORD;
    HostMeshLimb &l = limbs[i];
    l.parent = rds32(r);
    l.display_list = rds32(r + 4);
    for (int j = 0; j < 3; j++) {
      l.position[j] = rdf(r + 8 + 4 * j);
      l.rotation[j] = rdf(r + 20 + 4 * j);
    }
    // A parent must be -1 or another limb's index, and a list must be -1 or a valid index.
    // Self-parenting is rejected here; longer cycles are caught by order_limbs.
    if (l.parent < -1 || l.parent >= (int64_t)nLimb || l.parent == (int64_t)i || l.display_list < -1 ||
        l.display_list >= (int64_t)nList || !finite3(l.position) || !finite3(l.rotation))
      return load_fail(mesh, message, "host_mesh: invalid limb record");
  }
  uint32_t *order = (uint32_t *)malloc(sizeof(uint32_t) * nLimb);
  mesh->owned[kOwnOrder] = order;
  if (!order) return load_fail(mesh, message, "host_mesh: out of memory");
  // Ordering has to follow the limb checks, because it follows parent indices that must already be
  // in range.
  if (!order_limbs(limbs, nLimb, order)) return load_fail(mesh, message, "host_mesh: limb parent cycle");
  for (uint32_t i = 0; i < nPose; i++) {
    const uint8_t *r = blob + offsets[5] + (size_t)i * HOST_MESH_POSE_RECORD;
    HostMeshPose &p = poses[i];
    memcpy(p.name, r, 32);
    p.name[31] = 0;
    for (int j = 0; j < 3; j++) p.root_offset[j] = rdf(r + 32 + 4 * j);
    uint32_t first = rd32(r + 44);
    // A pose's rotations must start on a triple and cover three floats for every limb. For
    // example, with 10 limbs and first = 30, at least 60 floats are needed.
    if (first % 3 != 0 || (uint64_t)first + 3ull * nLimb > rotationFloats || !finite3(p.root_offset))
      return load_fail(mesh, message, "host_mesh: invalid pose record");
    p.rotations = rotations + first;
    for (uint32_t k = 0; k < nLimb; k++)
      if (!finite3(p.rotations + 3 * (size_t)k)) return load_fail(mesh, message, "host_mesh: non-finite pose rotation");
  }
  // Counts and pointers are stored on the mesh only after every check has passed, so
  // compute_bounds and callers never see a partly validated mesh.
  mesh->texture_count = nTex;
  mesh->material_count = nMat;
  mesh->triangle_count = nTri;
  mesh->display_list_count = nList;
  mesh->limb_count = nLimb;
  mesh->pose_count = nPose;
  mesh->textures = textures;
  mesh->materials = materials;
  mesh->triangles = triangles;
  mesh->display_lists = lists;
  mesh->limbs = limbs;
  mesh->poses = poses;
  mesh->limb_order = order;
  mesh->model_scale = scale;
  compute_bounds(mesh);
  if (message) *message = nullptr;
  return mesh;
}

// Compares at most 32 characters and returns the first match, or -1 if none is found or an
// argument is null.
int32_t host_mesh_find_display_list(const HostMesh *mesh, const char *name) {
  if (!mesh || !name) return -1;
  for (uint32_t i = 0; i < mesh->display_list_count; i++)
    if (strncmp(mesh->display_lists[i].name, name, 32) == 0) return (int32_t)i;
  return -1;
}

int32_t host_mesh_find_pose(const HostMesh *mesh, const char *name) {
  if (!mesh || !name) return -1;
  for (uint32_t i = 0; i < mesh->pose_count; i++)
    if (strncmp(mesh->poses[i].name, name, 32) == 0) return (int32_t)i;
  return -1;
}

// Bounds are taken in the list's own vertex space, with no limb transform applied. Returns 0 for
// an invalid or empty list. Either output pointer may be null.
int host_mesh_display_list_bounds(const HostMesh *mesh, int32_t list, float *min_out, float *max_out) {
  if (!mesh || list < 0 || (uint32_t)list >= mesh->display_list_count) return 0;
  const HostMeshDisplayList &dl = mesh->display_lists[list];
  if (dl.count == 0) return 0;
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (uint32_t t = dl.first; t < dl.first + dl.count; t++) {
    for (const HostMeshVertex &v : mesh->triangles[t].vertices) {
      const float p[3] = {v.x, v.y, v.z};
      for (int i = 0; i < 3; i++) {
        lo[i] = fminf(lo[i], p[i]);
        hi[i] = fmaxf(hi[i], p[i]);
      }
    }
  }
  if (min_out) memcpy(min_out, lo, sizeof(lo));
  if (max_out) memcpy(max_out, hi, sizeof(hi));
  return 1;
}

// ---- the rasterizer ----

namespace {

// A vertex after the limb matrix: a camera-space position, texture coordinates and the shaded
// rgba. clip_near interpolates the nine floats as one run starting at x, so their order and
// packing matter.
struct ClipVertex {
  float x, y, z, u, v, r, g, b, a;
};

// X and Y are sample coordinates inside the supersampled buffer. q is 1/z, and each attribute is
// premultiplied by q so it can be interpolated linearly in screen space and corrected per sample.
struct RasterVertex {
  float X, Y, z, q;
  float uq, vq, rq, gq, bq, aq;
};

// S is the number of samples per pixel along each axis. bx0 and by0 are the target-pixel origin of
// the drawn box, and W and H are the buffer size in samples. depth, color and coverage each hold W
// * H entries.
struct RasterContext {
  const HostMeshDrawParams *params;  // working copy
  int32_t S, bx0, by0;
  int64_t W, H;
  float *depth;
  uint32_t *color;
  uint8_t *coverage;
};

}  // namespace

// Float to integer with values beyond the 32-bit range pinned first (the conversion itself would be
// undefined there); NaN gives the lowest value.
static int64_t to_int(float f) {
  if (!(f >= -2147483648.0f)) return INT32_MIN;
  if (f >= 2147483648.0f) return INT32_MAX;
  // Returning int64_t lets callers add or subtract one from a pinned value without overflow.
  return (int64_t)f;
}

static void vertex_shade(const HostMeshDrawParams *p, uint32_t flags, const float *m, const HostMeshVertex &v,
                         float *out) {
  // Unlit vertices take their rgba straight from the vertex colour bytes.
  if (!(flags & HOST_MESH_MAT_LIT)) {
    for (int i = 0; i < 4; i++) out[i] = v.color[i] / 255.0f;
    return;
  }
  // The normal goes through the rotation part of the limb matrix only, then is renormalized, since
  // the matrix may carry scale. The light direction was already normalized by host_mesh_draw. For
  // example, d = 0.5, diffuse 0.6 and ambient 0.3 give s = 0.6. Lit vertices shade as grey, with
  // alpha still taken from the vertex colour.
  float n[3] = {v.normal[0] / 127.0f, v.normal[1] / 127.0f, v.normal[2] / 127.0f};
  float t[3];
  for (int i = 0; i < 3; i++) t[i] = m[4 * i] * n[0] + m[4 * i + 1] * n[1] + m[4 * i + 2] * n[2];
  float len = sqrtf(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  float d = 0.0f;
  if (len > 0.000001f) {
    d = (t[0] * p->light_dir[0] + t[1] * p->light_dir[1] + t[2] * p->light_dir[2]) / len;
    if (d < 0.0f) d = 0.0f;
  }
  float s = d * p->diffuse + p->ambient;
  if (s < 0.0f) s = 0.0f;
  if (s > 1.0f) s = 1.0f;
  out[0] = out[1] = out[2] = s;
  out[3] = v.color[3] / 255.0f;
}

// Clips one triangle against the plane z = near, keeping the side where z >= near. The result has
// 0 vertices (all behind), 3 vertices or 4 vertices. For example, z values 2, 0.5, 2 with near 1
// give a first vertex, a crossing at t = 2/3, a second crossing and the third vertex, for 4
// vertices in total.
static int clip_near(const ClipVertex *in, float near, ClipVertex *out) {
  int n = 0;
  for (int e = 0; e < 3; e++) {
    const ClipVertex &a = in[e], &b = in[(e + 1) % 3];
    bool ain = near <= a.z, bin = near <= b.z;
    if (ain) out[n++] = a;
    if (ain != bin) {
      // This runs only when the endpoints lie on opposite sides of the plane, so b.z - a.z is
      // never zero.
      float t = (near - a.z) / (b.z - a.z);
      const float *fa = &a.x, *fb = &b.x;
      float *fo = &out[n].x;
      for (int i = 0; i < 9; i++) fo[i] = fa[i] + (fb[i] - fa[i]) * t;
      n++;
    }
  }
  return n;
}

// The project callback gives target-pixel coordinates. These are moved to the box origin and
// scaled by S. Clipping guarantees z >= near > 0, so q is finite.
static void to_raster_vertex(const RasterContext &rc, const ClipVertex &c, RasterVertex *out) {
  float sx = 0, sy = 0;
  rc.params->project(rc.params->project_user, c.x, c.y, c.z, &sx, &sy);
  out->X = (sx - rc.bx0) * rc.S;
  out->Y = (sy - rc.by0) * rc.S;
  out->z = c.z;
  out->q = 1.0f / c.z;
  out->uq = c.u * out->q;
  out->vq = c.v * out->q;
  out->rq = c.r * out->q;
  out->gq = c.g * out->q;
  out->bq = c.b * out->q;
  out->aq = c.a * out->q;
}

static int64_t wrap_coord(int64_t c, int n, uint8_t mode, uint8_t shift) {
  // The period is 2^shift when a shift is set, else the texture size. Clamp mode ignores the
  // shift.
  int64_t P = shift ? (int64_t)1 << shift : n;
  int64_t m;
  if (mode == HOST_MESH_WRAP_CLAMP) {
    m = c < 0 ? 0 : c;
    return m > n - 1 ? n - 1 : m;
  }
  // Mirror reflects every other period. For example, n = 8, no shift, c = 10: 10 % 16 = 10, which
  // is >= 8, so the result is 16 - 1 - 10 = 5. Any other mode repeats, so c = -3 gives 5.
  if (mode == HOST_MESH_WRAP_MIRROR) {
    m = c % (2 * P);
    if (m < 0) m += 2 * P;
    if (m >= P) m = 2 * P - 1 - m;
  } else {
    m = c % P;
    if (m < 0) m += P;
  }
  // A shift period larger than the texture is pinned to the last texel.
  return m > n - 1 ? n - 1 : m;
}

// Texels are stored row-major. Each word holds alpha in the top byte, then red, green and blue.
static uint32_t texel(const HostMeshTexture *t, int64_t col, int64_t row) {
  int64_t c = wrap_coord(col, t->width, t->wrap_s, t->shift_s);
  int64_t r = wrap_coord(row, t->height, t->wrap_t, t->shift_t);
  return t->texels[r * t->width + c];
}

static void sample_texture(const HostMeshTexture *t, bool bilinear, float u, float v, float *out) {
  if (!bilinear) {
    uint32_t w = texel(t, to_int(floorf(u)), to_int(floorf(v)));
    out[0] = ((w >> 16) & 255) / 255.0f;
    out[1] = ((w >> 8) & 255) / 255.0f;
    out[2] = (w & 255) / 255.0f;
    out[3] = (w >> 24) / 255.0f;
    return;
  }
  // Texel centres sit at +0.5. For example, u = 3.75 gives fx0 = 3 and fx = 0.25, so texel 3 gets
  // weight 0.75 and texel 4 gets 0.25.
  float fx0 = floorf(u - 0.5f), fy0 = floorf(v - 0.5f);
  float fx = u - 0.5f - fx0, fy = v - 0.5f - fy0;
  int64_t x0 = to_int(fx0), y0 = to_int(fy0);
  uint32_t t00 = texel(t, x0, y0), t10 = texel(t, x0 + 1, y0), t01 = texel(t, x0, y0 + 1), t11 = texel(t, x0 + 1, y0 + 1);
  // Channels in the order red, green, blue, alpha of the result.
  static const int kShift[4] = {16, 8, 0, 24};
  for (int c = 0; c < 4; c++) {
    float a = (t00 >> kShift[c]) & 255, b = (t10 >> kShift[c]) & 255;
    float cc = (t01 >> kShift[c]) & 255, d = (t11 >> kShift[c]) & 255;
    float top = a + (b - a) * fx, bottom = cc + (d - cc) * fx;
    out[c] = (top + (bottom - top) * fy) / 255.0f;
  }
}

// Rounds to the nearest byte. There is no clamp, so callers pass values in 0..1.
static uint8_t to_byte(float c) { return (uint8_t)(int)(c * 255.0f + 0.5f); }

static void raster_triangle(const RasterContext &rc, const HostMeshMaterial &mat, const HostMesh *mesh,
                            const RasterVertex *v0, const RasterVertex *v1, const RasterVertex *v2,
                            HostMeshDrawStats *stats) {
  // area is twice the signed screen area. Zero or non-finite means the triangle is degenerate or
  // badly projected, and it is dropped.
  float area = (v1->X - v0->X) * (v2->Y - v0->Y) - (v1->Y - v0->Y) * (v2->X - v0->X);
  if (area == 0.0f || !std::isfinite(area)) return;
  const uint32_t flags = mat.flags;
  // A negative area counts as front-facing when front_ccw is set; otherwise a positive area does.
  // CULL_FRONT alone drops front faces, CULL_FRONT with CULL_BACK drops both, and CULL_BACK alone
  // drops back faces.
  bool front = (area < 0.0f) == (rc.params->front_ccw != 0);
  if (flags & HOST_MESH_MAT_CULL_FRONT) {
    if (front || (flags & HOST_MESH_MAT_CULL_BACK)) return;
  } else if ((flags & HOST_MESH_MAT_CULL_BACK) && !front) {
    return;
  }
  // Reordering to a positive area makes all three edge functions non-negative inside the triangle,
  // whichever way it was wound.
  if (area < 0.0f) {
    std::swap(v1, v2);
    area = -area;
  }
  float minX = fminf(v0->X, fminf(v1->X, v2->X)), maxX = fmaxf(v0->X, fmaxf(v1->X, v2->X));
  float minY = fminf(v0->Y, fminf(v1->Y, v2->Y)), maxY = fmaxf(v0->Y, fmaxf(v1->Y, v2->Y));
  // The sample box is clamped to the buffer; the upper ends are inclusive.
  int64_t c0 = std::max<int64_t>(0, to_int(floorf(minX))), c1 = std::min<int64_t>(rc.W - 1, to_int(ceilf(maxX)));
  int64_t r0 = std::max<int64_t>(0, to_int(floorf(minY))), r1 = std::min<int64_t>(rc.H - 1, to_int(ceilf(maxY)));
  if (c0 > c1 || r0 > r1) return;
  // The count rises once the box is non-empty, even if no sample centre ends up inside the
  // triangle.
  stats->triangles_rasterized++;
  const HostMeshTexture *tex =
      (flags & HOST_MESH_MAT_TEXTURED) && mat.texture >= 0 ? &mesh->textures[mat.texture] : nullptr;
  const bool blending = (flags & (HOST_MESH_MAT_BLEND | HOST_MESH_MAT_ADDITIVE)) != 0;
  const float *cs = rc.params->color_scale;
  const float c0r = mat.color0[0] / 255.0f, c0g = mat.color0[1] / 255.0f, c0b = mat.color0[2] / 255.0f;
  const float c1r = mat.color1[0] / 255.0f, c1g = mat.color1[1] / 255.0f, c1b = mat.color1[2] / 255.0f;
  for (int64_t j = r0; j <= r1; j++) {
    float py = (float)j + 0.5f;
    for (int64_t i = c0; i <= c1; i++) {
      float px = (float)i + 0.5f;
      // Each edge function is tested at the sample centre and measured against the edge opposite
      // one vertex, so dividing by area gives that vertex's barycentric weight.
      float e0 = (v2->X - v1->X) * (py - v1->Y) - (v2->Y - v1->Y) * (px - v1->X);
      float e1 = (v0->X - v2->X) * (py - v2->Y) - (v0->Y - v2->Y) * (px - v2->X);
      float e2 = (v1->X - v0->X) * (py - v0->Y) - (v1->Y - v0->Y) * (px - v0->X);
      if (e0 < 0.0f || e1 < 0.0f || e2 < 0.0f) continue;
      float w0 = e0 / area, w1 = e1 / area, w2 = e2 / area;
      float q = w0 * v0->q + w1 * v1->q + w2 * v2->q;
      // The negated test also rejects NaN.
      if (!(q > 0.0f)) continue;
      float z = 1.0f / q;
      size_t idx = (size_t)j * (size_t)rc.W + (size_t)i;
      // Depth starts at infinity and passes on less-or-equal, so a later triangle at the same
      // depth overwrites an earlier one. A NaN depth fails.
      if (!(flags & HOST_MESH_MAT_NO_DEPTH_TEST) && !(z <= rc.depth[idx])) continue;
      // Texture coordinates are perspective-corrected by multiplying the interpolated u/z and v/z
      // by z.
      float u = (w0 * v0->uq + w1 * v1->uq + w2 * v2->uq) * z;
      float v = (w0 * v0->vq + w1 * v1->vq + w2 * v2->vq) * z;
      float R = 1, G = 1, B = 1, A = 1;
      if (tex) {
        float s[4];
        sample_texture(tex, (flags & HOST_MESH_MAT_BILINEAR) != 0, u, v, s);
        R = s[0], G = s[1], B = s[2], A = s[3];
      }
      if (flags & HOST_MESH_MAT_VERTEX_COLOR) {
        R *= (w0 * v0->rq + w1 * v1->rq + w2 * v2->rq) * z;
        G *= (w0 * v0->gq + w1 * v1->gq + w2 * v2->gq) * z;
        B *= (w0 * v0->bq + w1 * v1->bq + w2 * v2->bq) * z;
        A *= (w0 * v0->aq + w1 * v1->aq + w2 * v2->aq) * z;
      }
      // Ramp maps a channel value of 1 to color0 and 0 to color1, using the texture and
      // vertex-colour result as the blend factor.
      if (flags & HOST_MESH_MAT_RAMP) {
        R = c1r + (c0r - c1r) * R;
        G = c1g + (c0g - c1g) * G;
        B = c1b + (c0b - c1b) * B;
      } else {
        if (flags & HOST_MESH_MAT_TINT0) R *= c0r, G *= c0g, B *= c0b;
        if (flags & HOST_MESH_MAT_TINT1) R *= c1r, G *= c1g, B *= c1b;
      }
      if (flags & HOST_MESH_MAT_ALPHA0) A *= mat.color0[3] / 255.0f;
      if (flags & HOST_MESH_MAT_ALPHA1) A *= mat.color1[3] / 255.0f;
      // colour_scale can push channels beyond 0..1, so RGB is clamped here. Alpha is clamped only
      // from above, below.
      R = std::clamp(R * cs[0], 0.0f, 1.0f);
      G = std::clamp(G * cs[1], 0.0f, 1.0f);
      B = std::clamp(B * cs[2], 0.0f, 1.0f);
      A *= cs[3];
      bool write;
      // A negative alpha never writes under alpha test or without blending. With blending it
      // writes as fully transparent, which still updates depth unless depth writes are off.
      if (A < 0.0f) {
        if (flags & HOST_MESH_MAT_ALPHA_TEST) write = false;
        else if (blending) write = true, A = 0.0f;
        else write = false;
      } else {
        A = fminf(A, 1.0f);
        // Alpha test passes at 0.5 and above. Without it, opaque materials need any positive
        // alpha, while blended ones always write.
        if (flags & HOST_MESH_MAT_ALPHA_TEST) write = A >= 0.5f;
        else write = blending || A > 0.0f;
      }
      if (!write) continue;
      uint8_t &k = rc.coverage[idx];
      uint32_t &dst = rc.color[idx];
      // Blending over a covered sample mixes into the stored colour and marks the sample opaque.
      // Additive adds colour * A, capped at 1; otherwise the stored colour is interpolated toward
      // the new one by A.
      if (blending && k) {
        float d[3] = {((dst >> 16) & 255) / 255.0f, ((dst >> 8) & 255) / 255.0f, (dst & 255) / 255.0f};
        float c[3] = {R, G, B};
        uint8_t o[3];
        for (int ch = 0; ch < 3; ch++) {
          float x;
          if (flags & HOST_MESH_MAT_ADDITIVE) {
            x = fminf(1.0f, d[ch] + c[ch] * A);
            if (x < 0.0f) x = 0.0f;
          } else {
            x = d[ch] + (c[ch] - d[ch]) * A;
          }
          o[ch] = to_byte(x);
        }
        dst = 0xFF000000u | (uint32_t)o[0] << 16 | (uint32_t)o[1] << 8 | o[2];
      } else if (blending) {
        // On an uncovered sample the blend alpha is kept in the top byte, and the sample is marked
        // covered only if that byte is non-zero. The resolve weights it by that alpha, so it mixes
        // onto the target.
        uint8_t a = to_byte(A);
        if (a != 0) {
          dst = (uint32_t)a << 24 | (uint32_t)to_byte(R) << 16 | (uint32_t)to_byte(G) << 8 | to_byte(B);
          k = 1;
        }
      } else {
        // Opaque writes replace the sample and store full alpha.
        dst = 0xFF000000u | (uint32_t)to_byte(R) << 16 | (uint32_t)to_byte(G) << 8 | to_byte(B);
        k = 1;
      }
      // Depth is written for blended samples too, so later geometry behind them fails the depth
      // test.
      if (!(flags & HOST_MESH_MAT_NO_DEPTH_WRITE)) rc.depth[idx] = z;
    }
  }
}

// Each triangle is transformed, shaded per vertex and clipped to the near plane. A 4-vertex result
// is drawn as the fan (0, 1, 2), (0, 2, 3).
static void draw_list(const RasterContext &rc, const HostMesh *mesh, const HostMeshDisplayList &dl, const float *m,
                      float near, HostMeshDrawStats *stats) {
  for (uint32_t t = dl.first; t < dl.first + dl.count; t++) {
    const HostMeshTriangle &tri = mesh->triangles[t];
    const HostMeshMaterial &mat = mesh->materials[tri.material];
    ClipVertex cv[3];
    for (int k = 0; k < 3; k++) {
      const HostMeshVertex &v = tri.vertices[k];
      cv[k].x = m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3];
      cv[k].y = m[4] * v.x + m[5] * v.y + m[6] * v.z + m[7];
      cv[k].z = m[8] * v.x + m[9] * v.y + m[10] * v.z + m[11];
      cv[k].u = v.u;
      cv[k].v = v.v;
      vertex_shade(rc.params, mat.flags, m, v, &cv[k].r);
    }
    ClipVertex clipped[4];
    int n = clip_near(cv, near, clipped);
    // Fewer than 3 vertices means the whole triangle lies in front of the near plane.
    if (n < 3) continue;
    RasterVertex rv[4];
    for (int k = 0; k < n; k++) to_raster_vertex(rc, clipped[k], &rv[k]);
    raster_triangle(rc, mat, mesh, &rv[0], &rv[1], &rv[2], stats);
    if (n == 4) raster_triangle(rc, mat, mesh, &rv[0], &rv[2], &rv[3], stats);
  }
}

// Grows box (min x, min y, max x, max y in target pixels) by every projected vertex. Depth is
// raised to the near plane before projecting, and non-finite projections are skipped.
static void widen_box(const HostMeshDrawParams *p, const HostMesh *mesh, const HostMeshDisplayList &dl,
                      const float *m, float near, float *box) {
  for (uint32_t t = dl.first; t < dl.first + dl.count; t++) {
    for (const HostMeshVertex &v : mesh->triangles[t].vertices) {
      float x = m[0] * v.x + m[1] * v.y + m[2] * v.z + m[3];
      float y = m[4] * v.x + m[5] * v.y + m[6] * v.z + m[7];
      float z = m[8] * v.x + m[9] * v.y + m[10] * v.z + m[11];
      float sx = NAN, sy = NAN;
      p->project(p->project_user, x, y, fmaxf(near, z), &sx, &sy);
      if (!std::isfinite(sx) || !std::isfinite(sy)) continue;
      box[0] = fminf(box[0], sx);
      box[1] = fminf(box[1], sy);
      box[2] = fmaxf(box[2], sx);
      box[3] = fmaxf(box[3], sy);
    }
  }
}

static bool instance_valid(const HostMesh *mesh, const HostMeshInstance &in) {
  return in.display_list >= 0 && (uint32_t)in.display_list < mesh->display_list_count;
}

// Returns the number of target pixels changed, or 0 for bad arguments, failed allocations or
// nothing to draw. Limbs are placed, the screen box of all geometry is found, the box is
// rasterized into supersampled buffers, and the buffers are resolved onto the target.
int32_t host_mesh_draw(const HostMeshDrawParams *params) {
  if (!params || !params->mesh || !params->pixels || !params->project || params->width <= 0 || params->height <= 0 ||
      params->pitch < 4 * (size_t)params->width)
    return 0;
  HostMeshDrawStats local;
  HostMeshDrawStats *stats = params->stats ? params->stats : &local;
  *stats = HostMeshDrawStats{0, 0, 0, 0, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  const HostMesh *mesh = params->mesh;
  HostMeshPlacedLimb *placed = (HostMeshPlacedLimb *)malloc(sizeof(HostMeshPlacedLimb) * mesh->limb_count);
  if (!placed) return 0;
  place_limbs(params, placed);

  // The copy carries the normalized light direction, leaving the caller's params unchanged.
  HostMeshDrawParams work = *params;
  float len = sqrtf(work.light_dir[0] * work.light_dir[0] + work.light_dir[1] * work.light_dir[1] +
                    work.light_dir[2] * work.light_dir[2]);
  if (len > 0.000001f)
    for (float &c : work.light_dir) c /= len;
  // The near plane is never below 0.001, which keeps 1/z bounded for clipped vertices.
  const float near = params->near_z > 0.001f ? params->near_z : 0.001f;

  int64_t x0 = 0, y0 = 0, x1 = params->width, y1 = params->height;
  // The clip rectangle applies only when its width and height are both positive, and it is
  // intersected with the target.
  if (params->clip_w > 0 && params->clip_h > 0) {
    x0 = std::max<int64_t>(params->clip_x, 0);
    y0 = std::max<int64_t>(params->clip_y, 0);
    x1 = std::min<int64_t>(params->width, (int64_t)params->clip_x + params->clip_w);
    y1 = std::min<int64_t>(params->height, (int64_t)params->clip_y + params->clip_h);
  }
  if (x0 >= x1 || y0 >= y1) {
    free(placed);
    return 0;
  }

  // At most 8 instances are used.
  const int instanceCount =
      params->instances && params->instance_count > 0 ? std::min<int32_t>(params->instance_count, 8) : 0;
  float box[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  int64_t submitted = 0;
  for (uint32_t li = 0; li < mesh->limb_count; li++) {
    if (!placed[li].visible) continue;
    const HostMeshDisplayList &dl = mesh->display_lists[placed[li].display_list];
    if (dl.count == 0) continue;
    submitted += dl.count;
    widen_box(params, mesh, dl, placed[li].world, near, box);
  }
  for (int n = 0; n < instanceCount; n++) {
    const HostMeshInstance &in = params->instances[n];
    if (!instance_valid(mesh, in) || mesh->display_lists[in.display_list].count == 0) continue;
    submitted += mesh->display_lists[in.display_list].count;
    widen_box(params, mesh, mesh->display_lists[in.display_list], in.matrix, near, box);
  }
  // submitted counts triangles of visible limbs and valid instances with non-empty lists.
  stats->triangles_submitted = (int32_t)std::min<int64_t>(submitted, INT32_MAX);
  if (submitted == 0 || !std::isfinite(box[0]) || !std::isfinite(box[1]) || !std::isfinite(box[2]) ||
      !std::isfinite(box[3])) {
    free(placed);
    return 0;
  }

  // The box is widened by one pixel on the low side and two on the high (exclusive) side, then
  // clipped. For example, x from 10.3 to 20.7 gives bx0 = 9 and bx1 = 23.
  const int64_t bx0 = std::max<int64_t>(to_int(floorf(box[0])) - 1, x0);
  const int64_t by0 = std::max<int64_t>(to_int(floorf(box[1])) - 1, y0);
  const int64_t bx1 = std::min<int64_t>(to_int(ceilf(box[2])) + 2, x1);
  const int64_t by1 = std::min<int64_t>(to_int(ceilf(box[3])) + 2, y1);
  if (bx0 >= bx1 || by0 >= by1) {
    free(placed);
    return 0;
  }
  // Supersampling is clamped to 1 to 4 samples per axis, so the buffers hold up to 16 samples per
  // box pixel.
  const int32_t S = std::clamp(params->supersample, 1, 4);
  RasterContext rc;
  rc.params = &work;
  rc.S = S;
  rc.bx0 = (int32_t)bx0;
  rc.by0 = (int32_t)by0;
  rc.W = (bx1 - bx0) * S;
  rc.H = (by1 - by0) * S;
  const size_t samples = (size_t)rc.W * (size_t)rc.H;
  rc.depth = (float *)malloc(samples * sizeof(float));
  rc.color = (uint32_t *)calloc(samples, sizeof(uint32_t));
  rc.coverage = (uint8_t *)calloc(samples, 1);
  if (!rc.depth || !rc.color || !rc.coverage) {
    free(rc.depth);
    free(rc.color);
    free(rc.coverage);
    free(placed);
    return 0;
  }
  for (size_t i = 0; i < samples; i++) rc.depth[i] = INFINITY;

  // Visible limbs count as drawn even when their list is empty.
  for (uint32_t li = 0; li < mesh->limb_count; li++) {
    if (!placed[li].visible) continue;
    stats->limbs_drawn++;
    const HostMeshDisplayList &dl = mesh->display_lists[placed[li].display_list];
    if (dl.count == 0) continue;
    draw_list(rc, mesh, dl, placed[li].world, near, stats);
  }
  for (int n = 0; n < instanceCount; n++) {
    const HostMeshInstance &in = params->instances[n];
    if (!instance_valid(mesh, in)) continue;
    // Each instance gets its own copy of the params with its alpha folded into colour_scale[3].
    // The copied context shares the same buffers, so instances are depth-tested against the limbs
    // drawn before them.
    HostMeshDrawParams inst = work;
    inst.color_scale[3] *= in.alpha;
    RasterContext irc = rc;
    irc.params = &inst;
    draw_list(irc, mesh, mesh->display_lists[in.display_list], in.matrix, near, stats);
  }

  // Resolve: coverage-weighted average of the covered samples, mixed over the target by coverage.
  int32_t written = 0;
  // Coverage is averaged over all S * S samples of a pixel, covered or not.
  const float inv = 1.0f / (float)(S * S);
  for (int64_t y = by0; y < by1; y++) {
    uint8_t *row = params->pixels + (size_t)y * params->pitch;
    for (int64_t x = bx0; x < bx1; x++) {
      float sa = 0, sr = 0, sg = 0, sb = 0;
      for (int32_t sy = 0; sy < S; sy++) {
        size_t base = (size_t)((y - by0) * S + sy) * (size_t)rc.W + (size_t)((x - bx0) * S);
        for (int32_t sx = 0; sx < S; sx++) {
          if (!rc.coverage[base + sx]) continue;
          uint32_t c = rc.color[base + sx];
          float a = (c >> 24) / 255.0f;
          sa += a;
          sr += ((c >> 16) & 255) / 255.0f * a;
          sg += ((c >> 8) & 255) / 255.0f * a;
          sb += (c & 255) / 255.0f * a;
        }
      }
      if (!(sa > 0.0f)) continue;
      // val is the alpha-weighted mean colour of the covered samples, and cover is their summed
      // alpha over the full sample count. For example, S = 2 with two opaque covered samples gives
      // cover 0.5.
      float val[3] = {sr / sa, sg / sa, sb / sa};
      float cover = sa * inv;
      uint8_t *px = row + 4 * (size_t)x;  // blue, green, red, alpha
      // On an all-zero target pixel this mode writes the colour unblended, and only if at least
      // half of the pixel is covered.
      if (params->hard_edge_on_empty && px[0] == 0 && px[1] == 0 && px[2] == 0 && px[3] == 0) {
        if (cover < 0.5f) continue;
        px[2] = to_byte(val[0]);
        px[1] = to_byte(val[1]);
        px[0] = to_byte(val[2]);
      } else {
        // The target bytes are blue, green, red, alpha, so channel ch of val goes to byte 2 - ch.
        for (int ch = 0; ch < 3; ch++) {
          uint8_t *p = &px[2 - ch];
          float d = *p / 255.0f;
          *p = to_byte((val[ch] - d) * cover + d);
        }
      }
      px[3] = 255;
      written++;
      // The stats bounds are in target pixel coordinates and cover only pixels actually written.
      stats->min_x = std::min<int32_t>(stats->min_x, (int32_t)x);
      stats->max_x = std::max<int32_t>(stats->max_x, (int32_t)x);
      stats->min_y = std::min<int32_t>(stats->min_y, (int32_t)y);
      stats->max_y = std::max<int32_t>(stats->max_y, (int32_t)y);
    }
  }
  stats->pixels_written = written;
  free(rc.depth);
  free(rc.color);
  free(rc.coverage);
  free(placed);
  return written;
}
