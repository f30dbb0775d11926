// The facing of a triangulated surface and the normal of a polygon.
#include "geometry/tri_facing.h"

#include <cfloat>
#include <cmath>

#include "geometry/surface.h"

namespace gridbrick {

// Decides which way a triangulation faces by letting triangles vote, and computes a polygon's unit
// normal. Each triangle's unit normal is compared with direction, which must have unit length
// itself for the limit to mean an angle. Votes count triangles, not area, and a tie gives 0.
int unstruct_surface_faces_away(const unstruct_surface* s, const double direction[3]) {
  if (!s || s->npnts == 0 || s->root.n_triangles == 0) return 0;
  long away = 0, along = 0;
  for (int t = 0; t < s->root.n_triangles; ++t) {
    const int* q = s->root.tris + 3 * t;
    if (q[0] < 0 || q[1] < 0 || q[2] < 0) continue;
    const float* p0 = s->pnts + 3 * q[0];
    const float* p1 = s->pnts + 3 * q[1];
    const float* p2 = s->pnts + 3 * q[2];
    double a[3], b[3];
    for (int k = 0; k < 3; ++k) {
      a[k] = double(p1[k]) - p0[k];
      b[k] = double(p2[k]) - p0[k];
    }
    const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len < FLT_MIN) continue;
    const double d = (n[0] * direction[0] + n[1] * direction[1] + n[2] * direction[2]) / len;
    // Away means more than 135 degrees from direction; sideways triangles count as along.
    if (d < -0.70710678)
      ++away;
    else
      ++along;
  }
  return away > along ? 1 : 0;
}

int polygon_normal(const double* p, int n, double normal[3]) {
  normal[0] = normal[1] = normal[2] = 0.0;
  if (!p || n <= 0) return -1;
  double c[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) c[k] += p[3 * i + k];
  for (double& v : c) v /= n;
  double s[3] = {0, 0, 0};
  for (int i = 1; i < n; ++i) {
    double u[3], w[3];
    for (int k = 0; k < 3; ++k) {
      u[k] = p[3 * i + k] - c[k];
      w[k] = p[3 * i + k] - p[3 * (i - 1) + k];
    }
    s[0] += u[1] * w[2] - u[2] * w[1];
    s[1] += u[2] * w[0] - u[0] * w[2];
    s[2] += u[0] * w[1] - u[1] * w[0];
  }
  const double len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  // Points on one line sum to zero and leave normal zero; this form also rejects NaN.
  if (!(len > DBL_MIN)) return -1;
  for (int k = 0; k < 3; ++k) normal[k] = s[k] / len;
  return 0;
}

}  // namespace gridbrick
