// Orderings and small orientation tests of topology building: points along a direction, loops by
// the curves they use, and the sense of an edge in a triangle.
#pragma once

namespace gridbrick {

struct loop;
struct reference_surface;

// An item ordered by d . p.
struct direction_item {
  double direction[3];
  const double* point;
};
// 1, -1 or 0 as d . p of a is greater than, less than or equal to that of b.
[[nodiscard]] int compare_along_direction(const direction_item& a, const direction_item& b);

// Loops by coedge count, then by the set of their coedges' curves (order within a loop does not
// matter): negative, 0 or positive.
[[nodiscard]] int compare_curve_sets(const loop& a, const loop& b);

// +1 when b directly follows a in the corner order of triangle t (3 ints per triangle), else -1.
// Both must be corners of t.
[[nodiscard]] int triangle_edge_sense(const int* triangles, int t, int a, int b);

// The triangle corners (3 ints a triangle) of a reference surface's root piece; null for none.
const int* surface_triangle_indices(const reference_surface* s);

}  // namespace gridbrick
