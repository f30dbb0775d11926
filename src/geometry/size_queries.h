// Proximity queries between surfaces: whether two surfaces come within a distance of each other,
// cached per surface pair in the model's touch table, and the tree and triangle tests under it.
#pragma once

#include "geometry/curve.h"
#include "geometry/surface.h"

namespace gridbrick {

// ---- the size classification of a cell ---------------------------------------------------------

// A small cell given by its corners (4: a tetrahedron, 8: a hexahedron or box).
struct size_query_box {
  float min[3] = {0, 0, 0};
  float max[3] = {0, 0, 0};
  // The cell's size as the searches compare it (may be raised to FLT_MAX so that every subtree is
  // searched); extent keeps the cell's own measure.
  float size = 0.0f;
  float extent = 0.0f;
  float scale = 1.0f;  // factor the cell was enlarged by about its centroid
  int count = 0;
  float points[8][3] = {};

  // Largest edge of a tetrahedron, else the largest box extent; at most 8 points are kept.
  float from_points(int n, const float* pts);
  // The cell enlarged by the factor about its centroid.
  void scaled(float factor, size_query_box* out) const;
};

// Whether the model asks for a cell smaller than this one: 0 nothing; 4 larger than the model's
// largest size; 8 s + 2 surface s asks for it (its size rule or a gap to another surface); 8 c + 1
// curve c (-7 when none was recorded); 8 p + 3 density polyhedron p.
[[nodiscard]] int pj_classify_cell(int count, const float* points, int flags);
[[nodiscard]] int cell_near_surfaces(const size_query_box& cell, int* id, int flags);
[[nodiscard]] int cell_near_curves(const size_query_box& cell, int* id);
// 0 nothing, 1 refine, 2 the node lies below a surface's root that decides (gap searches). The
// list collects at most 10 surfaces.
[[nodiscard]] int surface_node_test(const sub_surface* node, const size_query_box& cell, int record, int* count,
                                    surface_record** list, int flags);
[[nodiscard]] int curve_node_test(const sub_curve* node, const size_query_box& cell, int record, int* count,
                                  const sub_curve** list);
[[nodiscard]] int curve_leaf_near_cell(const sub_curve* leaf, const size_query_box& cell, float distance);
[[nodiscard]] int gap_between_surfaces(const sub_surface* tree, const size_query_box& cell, float factor, int* id);
// 0 when the two surfaces face each other across the gap at the point, 1 otherwise.
[[nodiscard]] int parallel_surfaces(surface_record* a, surface_record* b, const double point[3]);
// 1 when the curves of the two nodes meet within the model's natural size.
[[nodiscard]] int curves_meet(const sub_curve* a, const sub_curve* b);
[[nodiscard]] int curve_ends_meet(curve_record* a, curve_record* b, float distance);
// Prints once per unordered pair that the two families are closer than their natural size.
void warn_close_families(int a, int b);
// The reach of a size rule beyond its base for a cell of size S: h (r^n - 1) / (r - 1) with
// n = floor(ln(S / h) / ln r); 0 unless r > 1, h > 0 and n >= 1.
[[nodiscard]] float size_rule_growth(float ratio, float h, float S);

// Whether the hulls of two point sets come within the distance (distance 0: whether they meet;
// with flag and a single point A, a touch counts only with A inside the hexahedron B).
[[nodiscard]] int hulls_within(int n, const float* a, int m, const float* b, float distance, int seed, int flag);
void hull_distance_points(int n, const float* a, int m, const float* b, double* distance);
[[nodiscard]] int cell_near_triangle(const size_query_box& cell, const float* t0, const float* t1, const float* t2,
                                     float distance, int seed);
// The triangles of a surface search node by its surface's kind; 1 when a callback stopped the
// walk. A node with its skip flag gives 0; a kind without node triangles says so and gives 0.
[[nodiscard]] int node_traverse_triangles(const sub_surface* node, int step, triangle_fn_f callback, void* data,
                                          int* stop);

// 1 when the two surfaces come within the distance of each other. Each answer is kept in the
// touch table of the current model: per pair the smallest distance found touching and the largest
// found apart, so that a later question the table already decides costs one lookup. Null
// surfaces give 0. Safe to call from several threads at once.
[[nodiscard]] int surfaces_touch(surface_record* a, surface_record* b, float distance);
// The same by surface id; a missing surface gives 0.
[[nodiscard]] int pj_surfaces_touch(int a, int b, float distance);

// 1 when some triangle under node a and some triangle under node b are closer than the distance
// (or cross each other).
[[nodiscard]] int trees_within(const sub_surface* a, const sub_surface* b, float distance);

// 1 with the end points of the segment two triangles have in common (each triangle 3 points);
// parallel or coplanar triangles (normals' cross product below the tolerance) give 0.
[[nodiscard]] int triangle_triangle_segment(const double* t1, const double* t2, double tolerance, double* p, double* q);
// Float corners; the common segment in p and q (either may be null).
[[nodiscard]] int triangles_intersect(const float* a0, const float* a1, const float* a2, const float* b0, const float* b1,
                        const float* b2, double tolerance, float* p, float* q);

// What the touch table of the current model holds for the pair: 1 with its values when the pair
// has an entry (touched FLT_MAX: never found touching; apart -1: never found apart), else 0.
[[nodiscard]] int pj_touch_table_entry(int a, int b, float* touched, float* apart);
// Drops the current model's touch table (model teardown).
void pj_release_touch_table();
// Number of models that hold a touch table.
[[nodiscard]] int pj_n_touch_tables();

}  // namespace gridbrick
