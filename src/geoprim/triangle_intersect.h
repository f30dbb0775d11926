// Exact intersection tests of closed triangles and segments in space, built on orient2d and
// orient3d: the answers are those of the exact arithmetic on the given double coordinates, so a
// touch at one point counts as an intersection. Also the test of two faces of a surface that share
// corners, which asks whether they meet anywhere but at what they share.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// Whether the closed segment p q and the closed triangle a b c have a point in common. The
// triangle must not be degenerate (its corners not collinear).
[[nodiscard]] bool segment_meets_triangle(const vec3& p, const vec3& q, const vec3& a, const vec3& b, const vec3& c);

// Whether two closed, non-degenerate triangles have a point in common.
[[nodiscard]] bool triangles_meet(const vec3* t, const vec3* u);

// Whether the corners of a triangle are collinear (a zero-area triangle), exactly.
[[nodiscard]] bool triangle_degenerate(const vec3& a, const vec3& b, const vec3& c);

// Two non-degenerate triangles of a surface given by corner numbers and points: whether they meet
// anywhere but on the corners and edge they share by number (a shared corner may be touched only
// there, a shared edge only along itself; sharing all three corners is a duplicate and meets).
[[nodiscard]] bool surface_triangles_cross(const int* ti, const vec3* t, const int* ui, const vec3* u);

}  // namespace gridbrick
