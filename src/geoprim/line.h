// line3, a line or segment through two points, and the distance, closest-point and
// intersection queries on lines and segments. Whether a line3 is read as the infinite line
// or as the segment p0..p1 is decided by each operation. A "segment (p, p + 1)" argument is
// an array of two vec3 (a line3's &p0 serves).
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

inline bool almostEqual(double a, double b) { return almostZero(a - b); }
// lo = max(min(a, b), min(c, d)), hi = min(max(a, b), max(c, d)); true when hi >= lo.
bool interval_overlap(double a, double b, double c, double d, double* lo, double* hi);

class line3 {
 public:
  vec3 p0, p1;

  line3() = default;
  line3(const vec3& a, const vec3& b) : p0(a), p1(b) {}

  vec3 back_direction() const { return p0 - p1; }
  vec3 point_at(double t) const { return p0 + (p1 - p0) * t; }
  // Parameter of q on the first axis with a non-degenerate direction; 0 when none.
  double param_of(const vec3& q) const;
  vec3 point_at_x(double c) const;
  vec3 point_at_y(double c) const;
  vec3 point_at_z(double c) const;
  // a*x + b*y + c = 0 through p0 and p1 in the xy plane.
  void xy_equation(double& a, double& b, double& c) const;
  // Distance of q from the infinite line; foot optional.
  double point_dist(const vec3& q, vec3* foot = nullptr) const;
  // Points on the sphere; with segment set, only roots in [0, 1]. Result the count (0..2).
  [[nodiscard]] int intersect_sphere(double r, const vec3& c, vec3* X1, vec3* X2, int segment) const;
  // Whether the infinite line passes through the planar polygon; point optional.
  [[nodiscard]] int crosses_polygon(int n, const vec3* pts, vec3* X = nullptr) const;
  // x range where the segment, read in its xy plane, meets y = 0.
  [[nodiscard]] int zero_crossing_x(double& hi, double& lo) const;
};

static_assert(sizeof(line3) == 6 * sizeof(double), "line3 must have the layout of two vec3");

void line3_copy(line3& dst, const line3& src);
line3 line3_from_coords(double x0, double y0, double z0, double x1, double y1, double z1);
// "%g, %g, %g  ->  %g, %g, %g" in a per-thread buffer overwritten by the next call.
const char* line3_format(const line3& l);

double segment_point_dist(const vec3* p, const vec3& q, vec3* closest = nullptr);
[[nodiscard]] int line_closest_params(const vec3* p, const vec3* q, double* s, double* t);
double segment_segment_closest(const vec3* P, const vec3* Q, vec3* onP = nullptr, vec3* onQ = nullptr);
double line_line_closest(const vec3* P, const vec3* Q, vec3* onP = nullptr, vec3* onQ = nullptr);
double segment_line_closest(const vec3* P, const line3& L, vec3* onP = nullptr, vec3* onL = nullptr);
void segment_closest_to_line(const line3& L, vec3& out, const vec3* P);
double segment_pair_dist_same_param(const vec3* P, const vec3* Q);

[[nodiscard]] int line3_clip_to_box_axis(const line3& L, const vec3& lo, const vec3& hi, line3& out);
[[nodiscard]] int line3_clip_to_box(const line3& L, const vec3& lo, const vec3& hi, vec3& entry, vec3& exit);
[[nodiscard]] int line3_intersect_xy(const line3& L, const line3& M, vec3& out, double* t = nullptr);
[[nodiscard]] int line3_segment_hit(const line3& L, const line3& M, const vec3& v, vec3* X = nullptr);
// The segment becomes the chord inside the sphere, the larger root first; flag limits the
// roots to the segment.
[[nodiscard]] int segment_sphere_chord(vec3* p, const vec3& c, double r, int flag);

}  // namespace gridbrick
