// present/host_mesh_builder.cpp: the mesh builder and its little-endian blob writer.
#include "present/host_mesh_builder.h"

#include <cstdlib>
#include <cstring>

// Names keep 31 characters (the 32nd byte is the terminator), so duplicates are judged on those.
static const size_t kNameKept = 31;

// calloc zeroes every count, capacity, array pointer and the failed flag. The current list is then
// set to -1, so triangles are refused until a list is begun, and the model scale starts at 1.
HostMeshBuilder *host_mesh_builder_create(void) {
  HostMeshBuilder *b = (HostMeshBuilder *)calloc(1, sizeof(HostMeshBuilder));
  if (!b) return nullptr;
  b->current_display_list = -1;
  b->model_scale = 1.0f;
  return b;
}

// Null is accepted. Each array is freed even if it never grew, because the calloc left its pointer
// null.
void host_mesh_builder_destroy(HostMeshBuilder *b) {
  if (!b) return;
  free(b->textures);
  free(b->materials);
  free(b->triangles);
  free(b->display_lists);
  free(b->limbs);
  free(b->poses);
  free(b->texels);
  free(b->rotations);
  free(b);
}

// Makes room for `needed` elements: an empty array starts at 16 and every array doubles until the
// count fits. Sizes are worked in size_t so that doubling cannot wrap; a failure marks the builder.
static bool grow(HostMeshBuilder *b, void **array, uint32_t *capacity, size_t needed, size_t element) {
  if (needed <= *capacity) return true;
  // Counts and capacities are uint32_t, so a request that no 32-bit count can hold fails at once
  // and marks the builder.
  if (needed > UINT32_MAX) {
    b->failed = 1;
    return false;
  }
  size_t cap = *capacity ? *capacity : 16;
  while (cap < needed) cap *= 2;
  // Doubling can overshoot the 32-bit capacity field. For example, needed 3,000,000,000 doubles
  // from 16 to 2^32, which is clamped to 4,294,967,295. That clamped value still covers needed,
  // since needed was checked against UINT32_MAX above.
  if (cap > UINT32_MAX) cap = UINT32_MAX;
  // This guards the byte count cap * element against wrapping where size_t is narrower than the
  // element count allows.
  if (cap > SIZE_MAX / element) {
    b->failed = 1;
    return false;
  }
  // On failure realloc leaves the old block in place, so the array and its capacity stay as they
  // were.
  void *p = realloc(*array, cap * element);
  if (!p) {
    b->failed = 1;
    return false;
  }
  *array = p;
  *capacity = (uint32_t)cap;
  return true;
}

// The element size comes from the field's own pointee type, so each array grows in its own record
// units.
#define GROW(b, field, cap, needed) grow(b, (void **)&(b)->field, &(b)->cap, (needed), sizeof(*(b)->field))

// A texture equal to an earlier one returns the earlier index. Equal means same size, wrap, shift
// and texel words. Otherwise its words are appended to the shared texel pool, and the record keeps
// their starting word offset.
int32_t host_mesh_builder_add_texture(HostMeshBuilder *b, uint32_t width, uint32_t height, uint8_t wrap_s,
                                      uint8_t wrap_t, uint8_t shift_s, uint8_t shift_t, const uint32_t *texels) {
  uint16_t w = (uint16_t)width, h = (uint16_t)height;
  if (!b || !texels || w < 1 || w > 1024 || h < 1 || h > 1024) return -1;
  const size_t words = (size_t)w * h;
  // The search is linear and compares whole texel runs, so its cost grows with texture count times
  // texture size.
  for (uint32_t i = 0; i < b->texture_count; i++) {
    const HostMeshBuilderTexture &t = b->textures[i];
    if (t.width == w && t.height == h && t.wrap_s == wrap_s && t.wrap_t == wrap_t && t.shift_s == shift_s &&
        t.shift_t == shift_t && memcmp(b->texels + t.first_texel, texels, words * 4) == 0)
      return (int32_t)i;
  }
  if (!GROW(b, texels, texel_capacity, (size_t)b->texel_count + words)) return -1;
  // The pool count before appending becomes first_texel. For example, a second 4 x 4 texture after
  // a first one starts at word 16.
  const uint32_t first = b->texel_count;
  memcpy(b->texels + first, texels, words * 4);
  b->texel_count += (uint32_t)words;
  if (!GROW(b, textures, texture_capacity, (size_t)b->texture_count + 1)) return -1;
  b->textures[b->texture_count] = HostMeshBuilderTexture{w, h, wrap_s, wrap_t, shift_s, shift_t, first};
  return (int32_t)b->texture_count++;
}

// Colours that are null default to opaque white. Without the textured flag the texture index is
// forced to -1, so materials that differ only in an ignored index merge into one.
int32_t host_mesh_builder_add_material(HostMeshBuilder *b, uint32_t flags, int32_t texture, const uint8_t *color0,
                                       const uint8_t *color1) {
  if (!b) return -1;
  HostMeshMaterial m;
  memset(&m, 0, sizeof(m));
  m.flags = flags;
  if (flags & HOST_MESH_MAT_TEXTURED) {
    // The textured flag demands an existing texture. With no textures added, any index is refused.
    if (texture < 0 || (uint32_t)texture >= b->texture_count) return -1;
    m.texture = texture;
  } else {
    m.texture = -1;
  }
  static const uint8_t kWhite[4] = {255, 255, 255, 255};
  memcpy(m.color0, color0 ? color0 : kWhite, 4);
  memcpy(m.color1, color1 ? color1 : kWhite, 4);
  // This reuses an identical material: same flags, texture and both colours.
  for (uint32_t i = 0; i < b->material_count; i++) {
    const HostMeshMaterial &o = b->materials[i];
    if (o.flags == m.flags && o.texture == m.texture && !memcmp(o.color0, m.color0, 4) && !memcmp(o.color1, m.color1, 4))
      return (int32_t)i;
  }
  if (!GROW(b, materials, material_capacity, (size_t)b->material_count + 1)) return -1;
  b->materials[b->material_count] = m;
  return (int32_t)b->material_count++;
}

int32_t host_mesh_builder_begin_display_list(HostMeshBuilder *b, const char *name) {
  // A duplicate is judged on the first 31 characters only. Two long names that agree up to there
  // count as the same name.
  if (!b || !name || !*name) return -1;
  for (uint32_t i = 0; i < b->display_list_count; i++)
    if (strncmp(b->display_lists[i].name, name, kNameKept) == 0) return -1;
  if (!GROW(b, display_lists, display_list_capacity, (size_t)b->display_list_count + 1)) return -1;
  HostMeshDisplayList &d = b->display_lists[b->display_list_count];
  memset(&d, 0, sizeof(d));
  // memset already zeroed the record, and strncpy copies at most 31 bytes, so byte 31 always stays
  // the terminator.
  strncpy(d.name, name, kNameKept);
  // A list covers the contiguous triangles added from now until the next begin. first is the
  // triangle count at this moment.
  d.first = b->triangle_count;
  d.count = 0;
  // The new list becomes the one add_triangle extends. Earlier lists can no longer grow.
  b->current_display_list = (int32_t)b->display_list_count;
  return (int32_t)b->display_list_count++;
}

int host_mesh_builder_add_triangle(HostMeshBuilder *b, int32_t material, const HostMeshVertex *vertices) {
  // The unsigned cast also rejects negative materials in the same compare, because -1 becomes
  // 4294967295.
  if (!b || !vertices || b->current_display_list < 0 || (uint32_t)material >= b->material_count) return 0;
  if (!GROW(b, triangles, triangle_capacity, (size_t)b->triangle_count + 1)) return 0;
  HostMeshTriangle &t = b->triangles[b->triangle_count++];
  t.material = material;
  memcpy(t.vertices, vertices, sizeof(t.vertices));
  // Triangles are appended in order, so bumping the current list's count keeps its range first ..
  // first + count - 1 exact.
  b->display_lists[b->current_display_list].count++;
  return 1;
}

int32_t host_mesh_builder_add_limb(HostMeshBuilder *b, int32_t parent, int32_t display_list, const float *position,
                                   const float *rotation) {
  // The display list may be -1 (none) or an existing list. The compare is done in int64 so the
  // count is not converted to signed. The parent is not checked here; finish checks it, so a
  // parent may be added later.
  if (!b || !position || !rotation || display_list < -1 || display_list >= (int64_t)b->display_list_count) return -1;
  if (!GROW(b, limbs, limb_capacity, (size_t)b->limb_count + 1)) return -1;
  HostMeshLimb &l = b->limbs[b->limb_count];
  l.parent = parent;
  l.display_list = display_list;
  memcpy(l.position, position, sizeof(l.position));
  memcpy(l.rotation, rotation, sizeof(l.rotation));
  return (int32_t)b->limb_count++;
}

int32_t host_mesh_builder_add_pose(HostMeshBuilder *b, const char *name, const float *root_offset,
                                   const float *rotations, uint32_t triples) {
  // Duplicate names are refused on 31 characters. The triple count is compared with limb_count
  // only at finish, so a pose may be added before all limbs exist.
  if (!b || !name || !root_offset || !rotations || triples == 0) return -1;
  for (uint32_t i = 0; i < b->pose_count; i++)
    if (strncmp(b->poses[i].name, name, kNameKept) == 0) return -1;
  const size_t floats = 3 * (size_t)triples;
  if (!GROW(b, rotations, rotation_capacity, (size_t)b->rotation_float_count + floats)) return -1;
  const uint32_t first = b->rotation_float_count;
  // Rotations go into one shared float pool. The pose keeps its starting float index and its
  // triple count.
  memcpy(b->rotations + first, rotations, floats * sizeof(float));
  b->rotation_float_count += (uint32_t)floats;
  if (!GROW(b, poses, pose_capacity, (size_t)b->pose_count + 1)) return -1;
  HostMeshBuilderPose &p = b->poses[b->pose_count];
  memset(&p, 0, sizeof(p));
  strncpy(p.name, name, kNameKept);
  memcpy(p.root_offset, root_offset, sizeof(p.root_offset));
  p.first_rotation = first;
  p.rotation_count = triples;
  return (int32_t)b->pose_count++;
}

void host_mesh_builder_set_model_scale(HostMeshBuilder *b, float scale) {
  // Only a positive scale is taken. Zero, negatives and NaN (which fails the compare) keep the
  // previous value.
  if (b && scale > 0.0f) b->model_scale = scale;
}

// These getters return 0 for a null builder.
uint32_t host_mesh_builder_texture_count(const HostMeshBuilder *b) { return b ? b->texture_count : 0; }
uint32_t host_mesh_builder_material_count(const HostMeshBuilder *b) { return b ? b->material_count : 0; }
uint32_t host_mesh_builder_triangle_count(const HostMeshBuilder *b) { return b ? b->triangle_count : 0; }
uint32_t host_mesh_builder_display_list_count(const HostMeshBuilder *b) { return b ? b->display_list_count : 0; }
uint32_t host_mesh_builder_limb_count(const HostMeshBuilder *b) { return b ? b->limb_count : 0; }

// ---- the blob writer ----

namespace {
// The writer is a growable byte buffer. failed is sticky: once set, every later put does nothing,
// so finish checks it just once at the end.
struct Writer {
  uint8_t *data;
  size_t size, capacity;
  bool failed;
};
}  // namespace

static void put(Writer *w, const void *bytes, size_t n) {
  if (w->failed) return;
  if (w->size + n > w->capacity) {
    size_t cap = w->capacity ? w->capacity : 4096;
    while (cap < w->size + n) {
      // Capacity doubles from 4096, checking before each doubling that it cannot wrap size_t.
      if (cap > SIZE_MAX / 2) {
        w->failed = true;
        return;
      }
      cap *= 2;
    }
    uint8_t *p = (uint8_t *)realloc(w->data, cap);
    if (!p) {
      w->failed = true;
      return;
    }
    w->data = p;
    w->capacity = cap;
  }
  memcpy(w->data + w->size, bytes, n);
  w->size += n;
}

static void put8(Writer *w, uint8_t v) { put(w, &v, 1); }
// Bytes are written low first, so the blob is little-endian whatever the host's byte order is.
static void put16(Writer *w, uint16_t v) {
  uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
  put(w, b, 2);
}
static void put32(Writer *w, uint32_t v) {
  uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
  put(w, b, 4);
}
// The float's bits are copied unchanged and written as a little-endian word.
static void putf(Writer *w, float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  put32(w, v);
}

int host_mesh_builder_finish(HostMeshBuilder *b, uint8_t **blob, uint64_t *size, const char **message) {
  // The message is cleared first, so a success leaves it null. finish does not change or free the
  // builder.
  if (message) *message = nullptr;
  auto fail = [&](const char *text) {
    if (message) *message = text;
    return 0;
  };
  if (!b || !blob || !size) return fail("builder: bad arguments");
  if (b->failed) return fail("builder: out of memory during construction");
  if (b->triangle_count == 0 || b->display_list_count == 0 || b->limb_count == 0 || b->material_count == 0)
    return fail("builder: empty mesh");
  // A parent must be -1 or another existing limb, never the limb itself.
  for (uint32_t i = 0; i < b->limb_count; i++) {
    int32_t p = b->limbs[i].parent;
    if (p < -1 || p >= (int64_t)b->limb_count || p == (int64_t)i) return fail("builder: limb parent out of range");
  }
  // Every pose must carry exactly one triple per limb, so the stored pose record can omit its
  // count.
  for (uint32_t i = 0; i < b->pose_count; i++)
    if (b->poses[i].rotation_count != b->limb_count) return fail("builder: pose limb count mismatch");

  // The layout in 32-bit arithmetic, as the header stores it; a mesh of 4 GiB or more wraps and is
  // caught below by comparing with what was written.
  const uint32_t texOff = HOST_MESH_HEADER_SIZE;
  // Here is a worked layout for 1 texture, 1 material, 2 triangles, 1 list, 1 limb, no poses and
  // 16 texels. The offsets come out as 84, 96, 112, 288, 328, 360, 360 and 424, and the total is
  // 424.
  const uint32_t matOff = texOff + HOST_MESH_TEXTURE_RECORD * b->texture_count;
  const uint32_t triOff = matOff + HOST_MESH_MATERIAL_RECORD * b->material_count;
  const uint32_t listOff = triOff + HOST_MESH_TRIANGLE_RECORD * b->triangle_count;
  const uint32_t limbOff = listOff + HOST_MESH_DISPLAY_LIST_RECORD * b->display_list_count;
  const uint32_t poseOff = limbOff + HOST_MESH_LIMB_RECORD * b->limb_count;
  const uint32_t texelOff = poseOff + HOST_MESH_POSE_RECORD * b->pose_count;
  const uint32_t rotOff = texelOff + 4 * b->texel_count;
  const uint32_t total = rotOff + 4 * b->rotation_float_count;

  Writer w{nullptr, 0, 0, false};
  // If this malloc fails, failed is set, every put is skipped, and finish reports out of memory.
  w.data = (uint8_t *)malloc(4096);
  if (w.data) w.capacity = 4096;
  else w.failed = true;
  // The header is magic 8 bytes, version 4, six counts 24, scale 4, seven offsets 28, then texel
  // bytes, rotation offset, rotation bytes and total, 16. That adds up to HOST_MESH_HEADER_SIZE,
  // 84.
  put(&w, "ZULMESHB", 8);
  put32(&w, 1);
  put32(&w, b->texture_count);
  put32(&w, b->material_count);
  put32(&w, b->triangle_count);
  put32(&w, b->display_list_count);
  put32(&w, b->limb_count);
  put32(&w, b->pose_count);
  putf(&w, b->model_scale);
  put32(&w, texOff);
  put32(&w, matOff);
  put32(&w, triOff);
  put32(&w, listOff);
  put32(&w, limbOff);
  put32(&w, poseOff);
  put32(&w, texelOff);
  put32(&w, 4 * b->texel_count);
  put32(&w, rotOff);
  put32(&w, 4 * b->rotation_float_count);
  put32(&w, total);
  // Each texture record is 2 + 2 + 4 + 4 = 12 bytes.
  for (uint32_t i = 0; i < b->texture_count; i++) {
    const HostMeshBuilderTexture &t = b->textures[i];
    put16(&w, t.width);
    put16(&w, t.height);
    put8(&w, t.wrap_s);
    put8(&w, t.wrap_t);
    put8(&w, t.shift_s);
    put8(&w, t.shift_t);
    put32(&w, t.first_texel);
  }
  for (uint32_t i = 0; i < b->material_count; i++) {
    const HostMeshMaterial &m = b->materials[i];
    put32(&w, m.flags);
    // A texture of -1 is stored as 0xFFFFFFFF.
    put32(&w, (uint32_t)m.texture);
    put(&w, m.color0, 4);
    put(&w, m.color1, 4);
  }
  // Each triangle record is a 4-byte material plus three vertices of 20 + 3 + 1 + 4 = 28 bytes, 88
  // in all.
  for (uint32_t i = 0; i < b->triangle_count; i++) {
    const HostMeshTriangle &t = b->triangles[i];
    put32(&w, (uint32_t)t.material);
    for (const HostMeshVertex &v : t.vertices) {
      putf(&w, v.x);
      putf(&w, v.y);
      putf(&w, v.z);
      putf(&w, v.u);
      putf(&w, v.v);
      put(&w, v.normal, 3);
      put8(&w, 0);
      put(&w, v.color, 4);
    }
  }
  for (uint32_t i = 0; i < b->display_list_count; i++) {
    const HostMeshDisplayList &d = b->display_lists[i];
    // All 32 name bytes are written. The zero padding comes from the memset in begin_display_list.
    put(&w, d.name, 32);
    put32(&w, d.first);
    put32(&w, d.count);
  }
  for (uint32_t i = 0; i < b->limb_count; i++) {
    const HostMeshLimb &l = b->limbs[i];
    put32(&w, (uint32_t)l.parent);
    put32(&w, (uint32_t)l.display_list);
    for (float f : l.position) putf(&w, f);
    for (float f : l.rotation) putf(&w, f);
  }
  // The pose record is 32 + 12 + 4 = 48 bytes. rotation_count is not stored.
  for (uint32_t i = 0; i < b->pose_count; i++) {
    const HostMeshBuilderPose &p = b->poses[i];
    put(&w, p.name, 32);
    for (float f : p.root_offset) putf(&w, f);
    put32(&w, p.first_rotation);
  }
  // Texels and then rotations are written in the order they were added, which matches texelOff and
  // rotOff.
  for (uint32_t i = 0; i < b->texel_count; i++) put32(&w, b->texels[i]);
  for (uint32_t i = 0; i < b->rotation_float_count; i++) putf(&w, b->rotations[i]);
  if (w.failed) {
    free(w.data);
    return fail("builder: out of memory");
  }
  if (w.size != total) {
    free(w.data);
    return fail("builder: size");
  }
  *blob = w.data;
  *size = w.size;
  return 1;
}
