// present/host_mesh_builder.h: assembles a mesh piece by piece in memory and writes it as a mesh
// blob that host_mesh_load reads back. Identical textures and materials are merged; triangles
// belong to the display list begun last. Refusals are results only (-1 or 0), like the loader.
#pragma once
#include <cstddef>
#include <cstdint>

#include "present/host_mesh.h"

struct HostMeshBuilderTexture {  // as in the blob
  uint16_t width, height;
  uint8_t wrap_s, wrap_t, shift_s, shift_t;
  uint32_t first_texel;
};

struct HostMeshBuilderPose {
  char name[32];
  float root_offset[3];
  uint32_t first_rotation;  // index in floats into rotations
  uint32_t rotation_count;  // triples given
};

struct HostMeshBuilder {
  HostMeshBuilderTexture *textures;
  uint32_t texture_count, texture_capacity;
  HostMeshMaterial *materials;
  uint32_t material_count, material_capacity;
  HostMeshTriangle *triangles;
  uint32_t triangle_count, triangle_capacity;
  HostMeshDisplayList *display_lists;
  uint32_t display_list_count, display_list_capacity;
  HostMeshLimb *limbs;
  uint32_t limb_count, limb_capacity;
  HostMeshBuilderPose *poses;
  uint32_t pose_count, pose_capacity;
  uint32_t *texels;
  uint32_t texel_count, texel_capacity;
  float *rotations;
  uint32_t rotation_float_count, rotation_capacity;
  int32_t current_display_list;  // -1 until a list is begun
  float model_scale;
  uint32_t failed;  // an array failed to grow; finishing then always fails
};

HostMeshBuilder *host_mesh_builder_create(void);
void host_mesh_builder_destroy(HostMeshBuilder *b);
int32_t host_mesh_builder_add_texture(HostMeshBuilder *b, uint32_t width, uint32_t height, uint8_t wrap_s,
                                      uint8_t wrap_t, uint8_t shift_s, uint8_t shift_t, const uint32_t *texels);
int32_t host_mesh_builder_add_material(HostMeshBuilder *b, uint32_t flags, int32_t texture, const uint8_t *color0,
                                       const uint8_t *color1);
int32_t host_mesh_builder_begin_display_list(HostMeshBuilder *b, const char *name);
int host_mesh_builder_add_triangle(HostMeshBuilder *b, int32_t material, const HostMeshVertex *vertices);
int32_t host_mesh_builder_add_limb(HostMeshBuilder *b, int32_t parent, int32_t display_list, const float *position,
                                   const float *rotation);
int32_t host_mesh_builder_add_pose(HostMeshBuilder *b, const char *name, const float *root_offset,
                                   const float *rotations, uint32_t triples);
void host_mesh_builder_set_model_scale(HostMeshBuilder *b, float scale);
// The blob is malloc'd; the caller releases it with free.
int host_mesh_builder_finish(HostMeshBuilder *b, uint8_t **blob, uint64_t *size, const char **message);
uint32_t host_mesh_builder_texture_count(const HostMeshBuilder *b);
uint32_t host_mesh_builder_material_count(const HostMeshBuilder *b);
uint32_t host_mesh_builder_triangle_count(const HostMeshBuilder *b);
uint32_t host_mesh_builder_display_list_count(const HostMeshBuilder *b);
uint32_t host_mesh_builder_limb_count(const HostMeshBuilder *b);
