// Proximity queries between surfaces: whether two surfaces come within a distance of each other,
// cached per surface pair in the model's touch table, and the tree and triangle tests under it.
#pragma once

#include "geometry/surface.h"

namespace gridbrick {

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
