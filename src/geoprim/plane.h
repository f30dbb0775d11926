// plane3, a plane through a point with a unit normal: construction from points, signed
// distances, intersections with lines, segments and planes, and the classification of
// axis-aligned boxes against a plane.
#pragma once

#include "geoprim/coords.h"
#include "geoprim/line.h"

namespace gridbrick {

class plane3 {
 public:
  vec3 origin, normal;

  plane3() = default;
  plane3(const vec3& o, const vec3& n) : origin(o), normal(n) {}

  double signed_dist(const vec3& X) const { return normal.dot(X - origin); }
  [[nodiscard]] int parallel_to(const line3& L) const { return almostZero(normal.dot(L.p0 - L.p1)) ? 1 : 0; }
  // The infinite line meets the plane at X; L.p0 when they are parallel.
  void intersect_line(const line3& L, vec3& X) const;
  // The line of two planes from x to x + n_A x n_B; the zero line for parallel planes.
  void intersect_plane(const plane3& B, line3& out) const;
  void box_corner_range(const vec3& lo, const vec3& hi, double& mn, double& mx) const;
};

static_assert(sizeof(plane3) == 6 * sizeof(double), "plane3 must have the layout of two vec3");

plane3 plane3_from_point_normal(const vec3& p, const vec3& d);
plane3 plane3_from_three_points(const vec3& a, const vec3& b, const vec3& c);
// Normal turned so that the coordinate origin lies on the negative side (or on the plane).
plane3 plane3_from_three_points_outward(const vec3& a, const vec3& b, const vec3& c);
// Plane fitted through n > 2 points; normal (0, 0, 1) when no normal can be formed.
plane3 plane_through_points(const vec3* P, int n);
plane3 plane3_interpolate(const plane3& A, const plane3& B, double w);

void plane3_project_point(const plane3& pl, vec3& out, const vec3& q);
// Where the segment meets the plane; s1 when it does not reach it.
void plane3_segment_point(const plane3& pl, vec3& X, const vec3& s0, const vec3& s1);
void plane3_three_plane_point(const plane3& A, const plane3& B, const plane3& D, vec3& out);
[[nodiscard]] int plane3_box_center_side(const plane3& pl, const vec3& lo, const vec3& hi);
[[nodiscard]] int plane3_box_side(const plane3& pl, const vec3& lo, const vec3& hi);
// Place of the plane within the box's range of corner distances; with f, the plane is moved
// to cut that range at the fraction *f.
double plane3_box_fraction(plane3& pl, const vec3& lo, const vec3& hi, double* f);
void plane3_box_axis_points(const plane3& pl, const vec3& lo, const vec3& hi, vec3& q0, vec3& q1, vec3& q2,
                            vec3& q3);
// n >= 2 points of plane A on the tapered tube around a..b; 1, or 0 when a section misses.
[[nodiscard]] int plane3_cone_section(const plane3& A, const vec3& a, const vec3& b, double r0, double r1, double vs, double ve,
                        const vec3& R, int n, vec3* out);

}  // namespace gridbrick
