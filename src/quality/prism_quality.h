// Shape measures of single triangles (single precision) and the quality of a six-node prism:
// its triangular structure (heights, sub-tetrahedra, slant, cross-section, cap parallelism)
// combined with the side-face warp through a process-wide weight.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// |u x v| over the longest squared edge: 0.8660254 equilateral, 0.5 right isosceles, 0 flat.
float triangle_quality(const float* a, const float* b, const float* c);
float triangle_quality_edges(const float* u, const float* v);
// Largest angle: (pi - theta) * 3 / (2 pi); 1 equilateral, 0.75 right angle, 0 flat or with
// coincident points.
float triangle_max_angle_quality(const float* a, const float* b, const float* c);
// Smallest angle over 60 degrees; 0 when two points coincide.
float triangle_min_angle_quality(const float* a, const float* b, const float* c);
// Angle between edges and the medians onto them; 1 equilateral, 0 flat or with coincident points.
float triangle_median_angle_quality(const float* a, const float* b, const float* c);
// 2 * inradius / circumradius; 1 equilateral, 0 when degenerate.
float triangle_radius_ratio(const float* a, const float* b, const float* c);
// 27 rho^4 / area^2 and its square root 3 sqrt(3) rho^2 / area (1 equilateral).
float triangle_inradius_quality2(const float* a, const float* b, const float* c);
float triangle_inradius_quality(const float* a, const float* b, const float* c);

// Caps p0 p1 p2 and p3 p4 p5 in the same rotational order, lateral edges p_j - p_j+3.
// node -1 grades the whole prism, 0..5 the parts that move with that node. At most 1,
// negative when inverted or folded, -1 when degenerate or when a coordinate is NaN.
double prism_triangle_quality(const vec3 p[6], int node);
// The smaller of the side warp and the triangle term, weighted by prism_warp_weight.
double prism_quality(const vec3 p[6], int node);

// The cross-section measure of prism_triangle_quality, 0 to 6 (5 at start): 0 scaled
// triangle_quality, 1 median angle, 2 smallest angle, 3 largest angle, 4 radius ratio,
// 5 and 6 inradius quality.
[[nodiscard]] int prism_triangle_type();
// Refuses a value outside 0..6 with "unknown prism_triangle_quality type" (answers 1, keeps
// the old value).
[[nodiscard]] int set_prism_triangle_type(int type);
// Weight of the side warp in prism_quality, 0.5 at start.
float prism_warp_weight();
// Refuses a weight outside [0, 1] (or NaN) with a message (answers 1, keeps the old value).
[[nodiscard]] int set_prism_warp_weight(float weight);

}  // namespace gridbrick
