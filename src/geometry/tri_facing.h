// Which way a triangulated surface faces, and the normal of a point polygon: the two measures the
// orientation of a triangulated surface's loops rests on.
#pragma once

namespace gridbrick {

struct unstruct_surface;

// 1 when more triangles face away from the direction (unit normal . direction below -cos 45°)
// than along it; triangles without a normal are not counted; 0 without points or triangles.
[[nodiscard]] int unstruct_surface_faces_away(const unstruct_surface* s, const double direction[3]);
// The unit normal of a polygon of n points (three doubles each) from the sum over i = 1 .. n-1 of
// (p(i) - centroid) x (p(i) - p(i-1)); 0, or -1 with the zero vector when it gives no direction.
[[nodiscard]] int polygon_normal(const double* points, int n, double normal[3]);

}  // namespace gridbrick
