// Simpson's rule in each direction integrates the trilinear Jacobian determinant exactly.
#include "quality/hexa_volume.h"

namespace gridbrick {

namespace {

// Signed volume of the trilinear image of the unit cube; p in cyclic order.
double signed_trilinear_volume(const vec3* const p[8]) {
  // Tensor corners t[i + 2j + 4k] of the cyclic numbering.
  const vec3& t0 = *p[0];
  const vec3& t1 = *p[1];
  const vec3& t2 = *p[3];
  const vec3& t3 = *p[2];
  const vec3& t4 = *p[4];
  const vec3& t5 = *p[5];
  const vec3& t6 = *p[7];
  const vec3& t7 = *p[6];
  // x = a0 + a1 xi + a2 eta + a3 zeta + a4 xi eta + a5 eta zeta + a6 xi zeta + a7 xi eta zeta
  vec3 a1 = t1 - t0;
  vec3 a2 = t2 - t0;
  vec3 a3 = t4 - t0;
  vec3 a4 = t3 - t1 - t2 + t0;
  vec3 a5 = t6 - t2 - t4 + t0;
  vec3 a6 = t5 - t1 - t4 + t0;
  vec3 a7 = t7 - t3 - t5 - t6 + t1 + t2 + t4 - t0;
  double sum = 0.0;
  for (int i = 0; i < 3; ++i) {
    double xi = i * 0.5;
    for (int j = 0; j < 3; ++j) {
      double eta = j * 0.5;
      for (int k = 0; k < 3; ++k) {
        double zeta = k * 0.5;
        vec3 dxi = a1 + a4 * eta + a6 * zeta + a7 * (eta * zeta);
        vec3 deta = a2 + a4 * xi + a5 * zeta + a7 * (xi * zeta);
        vec3 dzeta = a3 + a5 * eta + a6 * xi + a7 * (xi * eta);
        double det = dxi.dot(deta.cross(dzeta));
        double w = 1.0;
        if (i == 1) w *= 4.0;
        if (j == 1) w *= 4.0;
        if (k == 1) w *= 4.0;
        sum += w * det;
      }
    }
  }
  return sum / 216.0;
}

}  // namespace

double hexa_volume(const vec3 corners[8]) {
  const vec3* p[8];
  for (int i = 0; i < 8; ++i) p[i] = &corners[i];
  double v = signed_trilinear_volume(p);
  if (v >= 0.0 || v != v) return v;
  // The float value of 1e-14, as the collapsed-edge tolerance has always been.
  const double edge_tol = double(1e-14f);
  int degenerate = 0;
  for (int i = 0; i < 4; ++i)
    if (corners[i].dist(corners[i + 4]) < edge_tol) ++degenerate;
  if (degenerate == 4) return 0.0;
  const vec3* q[8] = {p[4], p[5], p[6], p[7], p[0], p[1], p[2], p[3]};
  return signed_trilinear_volume(q);
}

}  // namespace gridbrick
