// The shape quality of tetrahedra that share their first corner, from that corner's edge vectors:
// the edits that rate a whole ring or fan at once (every tetrahedron of an edge's ring, of its
// ears and of its fans starts at the same end) take each difference and half squared length once
// per ring vertex, not once per tetrahedron, and the rating runs inline. The arithmetic is
// tet_shape_quality's, operation for operation (the build contracts no products into fused
// ones), so a rating made here is that function's value to the bit.
#pragma once

#include <cfloat>
#include <cmath>

#include "geoprim/coords.h"

namespace gridbrick {

// One edge vector from the shared corner and half its squared length.
struct corner_edge {
  double d[3];
  double half_sq;
};

inline corner_edge corner_edge_of(const vec3& corner, const vec3& to) {
  corner_edge e;
  for (int k = 0; k < 3; ++k) e.d[k] = to.pt[k] - corner.pt[k];
  e.half_sq = (e.d[0] * e.d[0] + e.d[1] * e.d[1] + e.d[2] * e.d[2]) * 0.5;
  return e;
}

// Whether the corner and every point are free of NaN; tet_shape_quality rates a tetrahedron with
// a NaN coordinate 0 before any arithmetic, which corner_shape does not do.
inline bool corner_points_finite(const vec3& corner, const vec3* points, int n) {
  for (int k = 0; k < 3; ++k)
    if (corner.pt[k] != corner.pt[k]) return false;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k)
      if (points[i].pt[k] != points[i].pt[k]) return false;
  return true;
}

// tet_shape_quality4(corner, p1, p2, p3) for a, b, c the corner's edges to p1, p2, p3 (none of the
// four points NaN).
inline double corner_shape(const corner_edge& a, const corner_edge& b, const corner_edge& c) {
  // The rows are a, b, c; Cramer with the rows' cofactor vectors, as the 3x3 solve does.
  const double c0[3] = {b.d[1] * c.d[2] - b.d[2] * c.d[1], b.d[2] * c.d[0] - b.d[0] * c.d[2],
                        b.d[0] * c.d[1] - b.d[1] * c.d[0]};
  const double det = a.d[0] * c0[0] + a.d[1] * c0[1] + a.d[2] * c0[2];
  if (!(std::fabs(det) > DBL_MIN)) return 0.0;
  const double c1[3] = {c.d[1] * a.d[2] - c.d[2] * a.d[1], c.d[2] * a.d[0] - c.d[0] * a.d[2],
                        c.d[0] * a.d[1] - c.d[1] * a.d[0]};
  const double c2[3] = {a.d[1] * b.d[2] - a.d[2] * b.d[1], a.d[2] * b.d[0] - a.d[0] * b.d[2],
                        a.d[0] * b.d[1] - a.d[1] * b.d[0]};
  const double inv = 1.0 / det;
  double x[3];
  for (int k = 0; k < 3; ++k) x[k] = (a.half_sq * c0[k] + b.half_sq * c1[k] + c.half_sq * c2[k]) * inv;
  const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  if (r == 0.0) return 0.0;
  constexpr double k_regular = 3.0792019367218018;
  return det / (r * r * r * k_regular);
}

// tet_shape_quality4(&p0, &p1, &p2, &p3) for four points free of NaN.
inline double shape_of_points(const vec3& p0, const vec3& p1, const vec3& p2, const vec3& p3) {
  return corner_shape(corner_edge_of(p0, p1), corner_edge_of(p0, p2), corner_edge_of(p0, p3));
}

}  // namespace gridbrick
