// Small vector helpers of the faceted geometry: the squared distance of a point to a box and the
// closest point of a triangle.
#pragma once

#include <cmath>

#include "geoprim/point_ops.h"

namespace gridbrick {

// Squared distance from a point to the box (lo, hi); 0 inside.
inline double cart_box_dist2(const double p[3], const double lo[3], const double hi[3]) {
  double d2 = 0.0;
  for (int i = 0; i < 3; ++i) {
    double d = 0.0;
    if (p[i] < lo[i]) d = lo[i] - p[i];
    else if (p[i] > hi[i]) d = p[i] - hi[i];
    d2 += d * d;
  }
  return d2;
}

// The point of the triangle nearest to q, and the unnormalised normal (p1 - p0) x (p2 - p0). A
// degenerate triangle answers p0.
inline void cart_closest_point_on_triangle(const double p0[3], const double p1[3], const double p2[3],
                                           const double q[3], double out[3], double normal[3]) {
  const double ab[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const double ac[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
  normal[0] = ab[1] * ac[2] - ab[2] * ac[1];
  normal[1] = ab[2] * ac[0] - ab[0] * ac[2];
  normal[2] = ab[0] * ac[1] - ab[1] * ac[0];
  auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  auto set = [&](const double* base, const double* dir, double t) {
    for (int i = 0; i < 3; ++i) out[i] = base[i] + t * dir[i];
  };
  if (dot(normal, normal) <= 0.0) {
    for (int i = 0; i < 3; ++i) out[i] = p0[i];
    return;
  }
  // Region tests on the barycentric parameters (Voronoi regions of the vertices and edges).
  const double ap[3] = {q[0] - p0[0], q[1] - p0[1], q[2] - p0[2]};
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return set(p0, ab, 0.0);
  const double bp[3] = {q[0] - p1[0], q[1] - p1[1], q[2] - p1[2]};
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return set(p1, ab, 0.0);
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return set(p0, ab, d1 / (d1 - d3));
  const double cp[3] = {q[0] - p2[0], q[1] - p2[1], q[2] - p2[2]};
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return set(p2, ac, 0.0);
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return set(p0, ac, d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
    const double bc[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
    return set(p1, bc, (d4 - d3) / ((d4 - d3) + (d5 - d6)));
  }
  const double denom = 1.0 / (va + vb + vc);
  const double v = vb * denom, w = vc * denom;
  for (int i = 0; i < 3; ++i) out[i] = p0[i] + ab[i] * v + ac[i] * w;
}

}  // namespace gridbrick
