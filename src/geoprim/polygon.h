// Polygon facility: signed angles between vectors, point-in-polygon and point-in-prism tests,
// local coordinates of a point in a triangle and in a bilinear quadrilateral, coordinates in a
// frame, and the clipping of one quadrilateral by another in the projection along the
// quadrilateral's dominant normal axis.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// Signed angle from u to v in (-pi, pi] (sign from the normal when given); 0 with a line on
// stderr when either vector is zero.
double vec3_signed_angle(const vec3& u, const vec3& v, const vec3* n = nullptr);
// Unsigned angle at a between b - a and c - a.
double vertex_angle(const vec3& a, const vec3& b, const vec3& c);
// Result 0 inside or on, -1 when a coordinate is below -1e-28, 1 when beyond 1; weights are
// clamped onto the element.
[[nodiscard]] int triangle_local_coords(const vec3& X, const vec3& a, const vec3& b, const vec3& c, double w[3]);
[[nodiscard]] int quad_bilinear_coords(const vec3& X, const vec3& a, const vec3& b, const vec3& c, const vec3& d, double w[4]);
// Whether X, seen along n, lies in the triangle / quadrilateral or on its boundary.
[[nodiscard]] int point_in_triangle_prism(const vec3& X, const vec3& n, const vec3& c0, const vec3& c1, const vec3& c2);
[[nodiscard]] int point_in_quad_prism(const vec3& X, const vec3& n, const vec3& c0, const vec3& c1, const vec3& c2,
                        const vec3& c3);
// With convex set, the edge sign test; otherwise the winding test about the normal N.
[[nodiscard]] int point_in_polygon(const vec3& X, const vec3* P, int n, const vec3& N, int convex);
[[nodiscard]] int point_in_convex_polygon(const vec3& X, const vec3* const* P, int n, const vec3& N, int convex);
// Whether X lies inside the infinite cylinder of radius r around the axis through a along d.
[[nodiscard]] int point_near_axis(const vec3& X, const vec3& a, double r, const vec3& d);
// Coordinates of X in the orthogonal (not necessarily unit) frame o, e1, e2, e3.
void frame_coords(const vec3& X, vec3& out, const vec3& o, const vec3& e1, const vec3& e2, const vec3& e3);
// 0 when Q lies within squared distance t of the line P0 P1, -1 on its right, 1 on its left.
[[nodiscard]] int side_of_line_xy(const double P0[2], const double P1[2], const double Q[2], double t);
// Part of quadrilateral qb inside quadrilateral qa (indices into pts); out_idx gives each output
// point's input corner or -1; result the count (0..8).
[[nodiscard]] int clip_quad_by_quad(const vec3* pts, const int qa[4], const int qb[4], int out_idx[8], vec3 out_pts[8], double t);
// Clips the planar polygon B (4 points, room for 8) by the four edges of A, in place.
[[nodiscard]] int clip_polygon_by_quad_xy(const double A[4][2], double B[8][2], int idx[8], double t);

}  // namespace gridbrick
