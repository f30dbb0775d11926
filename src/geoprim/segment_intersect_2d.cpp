// Crossing of two segments in the plane.
#include "geoprim/segment_intersect_2d.h"

namespace gridbrick {

namespace {

// Twice the signed area of (a, b, c): positive when c lies left of a -> b.
double side(const double a[2], const double b[2], const double c[2]) {
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

}  // namespace

int segment_intersect_2d(const double p1[2], const double p2[2], const double q1[2], const double q2[2],
                         double out[2]) {
  const double dp[2] = {p2[0] - p1[0], p2[1] - p1[1]};
  const double dq[2] = {q2[0] - q1[0], q2[1] - q1[1]};
  const double det = dp[0] * dq[1] - dp[1] * dq[0];
  if (det == 0.0) return 0;
  const double a1 = side(p1, p2, q1), a2 = side(p1, p2, q2);
  if ((a1 > 0 && a2 > 0) || (a1 < 0 && a2 < 0)) return 0;
  const double b1 = side(q1, q2, p1), b2 = side(q1, q2, p2);
  if ((b1 > 0 && b2 > 0) || (b1 < 0 && b2 < 0)) return 0;
  // p1 + s dp on the line of q: cross(q1 - p1, dq) / det.
  const double s = ((q1[0] - p1[0]) * dq[1] - (q1[1] - p1[1]) * dq[0]) / det;
  out[0] = p1[0] + s * dp[0];
  out[1] = p1[1] + s * dp[1];
  return 1;
}

}  // namespace gridbrick
