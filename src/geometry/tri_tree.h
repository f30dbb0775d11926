// The triangle search tree of triangulated surfaces with its curvature ("natural") sizes, and the
// feature extraction and segmentation of surface triangulations.
#pragma once

#include "geometry/edge_table.h"
#include "geometry/surface.h"

namespace gridbrick {

struct mesh_curve;

// The root of the surface's triangle tree, built on demand (split into smooth pieces first) on
// the current model's tree workers.
sub_surface* unstruct_surface_tree(unstruct_surface* s);
// The same with the first build shared among up to `workers` threads; a build asked for from
// inside a parallel stage runs on its caller alone. The tree is the same at any count.
sub_surface* unstruct_surface_tree(unstruct_surface* s, int workers);
void mesh_subsurface_build(mesh_subsurface* node);
float mesh_subsurface_leaf_minsize(const mesh_subsurface* node);
float triangle_size_bound(const float* a, const float* b, const float* c, float factor);
void mesh_subsurface_update_box(mesh_subsurface* node);
// Calls back for each listed triangle of the node (leaves and the root list) with its size.
[[nodiscard]] int mesh_subsurface_traverse_triangles(const mesh_subsurface* node, triangle_fn_f callback, void* data, int* stop);
void unstruct_surface_define_sizearray(unstruct_surface* s);
void unstruct_surface_set_natural_size(unstruct_surface* s, float lower_bound);
[[nodiscard]] int mesh_subsurface_natural_size(mesh_subsurface* node, float lower_bound);
// Consistency check of a triangle tree node and everything below it: prints what is wrong and goes
// on (the number of complaints is returned); a negative triangle size is a broken invariant.
[[nodiscard]] int unstruct_sub(const mesh_subsurface* node);
// Deletes a node of a triangle tree that is neither a surface's root nor a piece's root.
void delete_mesh_subsurface(mesh_subsurface* node);

// ---- features and segmentation -----------------------------------------------------------------

struct angle_test {
  int trace = 0;
  const float* points = nullptr;
  const int* tris = nullptr;
  float s2 = 1.0f;
  float d2 = 0.0f;
};

[[nodiscard]] int forms_angle(const edge_key& e, const edge_table& table, int trace, const float* points, const int* tris,
                float s2, float d2);
// The feature edges as one new unregistered mesh curve, or null when there are none.
mesh_curve* extract_curves(unstruct_surface* s, float angle, int selection, int min_group, int trace,
                           float distance);
using crossing_rule = int (*)(const edge_key& e, void* data, const edge_table& table);
[[nodiscard]] int edge_is_smooth(const edge_key& e, void* data, const edge_table& table);
[[nodiscard]] int edge_is_interior(const edge_key& e, void* data, const edge_table& table);
// out_count 0 (no split) or the regions as new unregistered surfaces (array from new[]).
void segment_surface(unstruct_surface* s, crossing_rule rule, void* data, int min_triangles, float min_diagonal,
                     int keep_point_numbers, int* out_count, unstruct_surface*** out);
void segment_surface_by_angle(unstruct_surface* s, float angle, int min_triangles, int trace,
                              int keep_point_numbers, int* out_count, unstruct_surface*** out, int rebuild);
void copy_surface_parameters(const surface_record* source, surface_record* target);

}  // namespace gridbrick
