// Hexahedron corner Jacobian ratios. The edge vectors at a corner run from the low to the high
// end of the edge along each axis, so a right-handed hexahedron has every product positive.
#include "quality/hexa_quality.h"

#include <cfloat>

#include "quality/kernel_helpers.h"

namespace gridbrick {

namespace {

template <typename T>
T reduce_ratio(T m, T big) {
  if (m > 0) return m / big;
  if (big < 0) return -(big / m);
  if (big > -m) return m / big;
  if (big < -m) return big / m;
  return 0;
}

}  // namespace

double hexa_jacobian_ratio(const vec3 points[8]) {
  // The twelve edge vectors, each shared by the two corners at its ends; edge (k, axis) runs
  // from corner k & ~bit to corner k | bit.
  vec3 edge[3][4];
  for (int axis = 0; axis < 3; ++axis) {
    const int bit = 1 << axis;
    int e = 0;
    for (int k = 0; k < 8; ++k)
      if (!(k & bit)) edge[axis][e++] = points[k | bit] - points[k];
  }
  // Index of the edge along axis a through corner k: the corner with bit a cleared, numbered
  // among the four such corners.
  auto along = [](int k, int axis) {
    const int low = k & ~(1 << axis);
    const int high = low >> (axis + 1), below = low & ((1 << axis) - 1);
    return (high << axis) | below;
  };
  double big = -double(FLT_MAX);
  double m = double(FLT_MAX);
  bool nan = false;
  for (int k = 0; k < 8; ++k) {
    const vec3& ex = edge[0][along(k, 0)];
    const vec3& ey = edge[1][along(k, 1)];
    const vec3& ez = edge[2][along(k, 2)];
    const double t = ex.cross(ey).dot(ez);
    nan = nan || t != t;
    if (t > big) big = t;
    if (t < m) m = t;
  }
  // A NaN coordinate reaches the product of its own corner, so only then is the scan needed.
  if (nan && qk::any_nan(points, 8)) return 0.0;
  return reduce_ratio(m, big);
}

float hexa_jacobian_ratio_f(const vec3f points[8]) { return hexa_corner_jacobian_ratio_f(points, -1); }

float hexa_corner_jacobian_ratio_f(const vec3f points[8], int corner) {
  if (qk::any_nan(points, 8)) return 0.0f;
  float t[8];
  for (int k = 0; k < 8; ++k) {
    float ex[3], ey[3], ez[3], c[3];
    qk::vec3f_sub(points[k | 1], points[k & ~1], ex);
    qk::vec3f_sub(points[k | 2], points[k & ~2], ey);
    qk::vec3f_sub(points[k | 4], points[k & ~4], ez);
    qk::vec3f_cross(ex, ey, c);
    t[k] = qk::vec3f_dot(c, ez);
  }
  float big = -FLT_MAX;
  for (int k = 0; k < 8; ++k)
    if (t[k] > big) big = t[k];
  float m;
  if (corner < 0 || corner > 7) {
    m = FLT_MAX;
    for (int k = 0; k < 8; ++k)
      if (t[k] < m) m = t[k];
  } else {
    m = t[corner];
    const int nb[3] = {corner ^ 1, corner ^ 2, corner ^ 4};
    for (int k : nb)
      if (t[k] < m) m = t[k];
  }
  return reduce_ratio(m, big);
}

float hexa_center_jacobian_f(const vec3f points[8]) {
  if (qk::any_nan(points, 8)) return 0.0f;
  float d[3][3];
  for (int axis = 0; axis < 3; ++axis) {
    float s0[3] = {0, 0, 0}, s1[3] = {0, 0, 0};
    for (int k = 0; k < 8; ++k) {
      float* s = (k >> axis) & 1 ? s1 : s0;
      s[0] += points[k][0];
      s[1] += points[k][1];
      s[2] += points[k][2];
    }
    qk::vec3f_sub(s1, s0, d[axis]);
  }
  float c[3];
  qk::vec3f_cross(d[0], d[1], c);
  return qk::vec3f_dot(c, d[2]);
}

}  // namespace gridbrick
