// Face warp cosines and angles.
#include "quality/face_warp.h"

#include <cmath>

#include "quality/kernel_helpers.h"

namespace gridbrick {

// Rates how flat quadrilaterals are from the normals of the two triangles beside a diagonal.
// split_normal_cos2 handles one split, quad_warp_cosine keeps the lower of both, and the
// hexahedron and prism functions take the minimum over their faces, starting from 1. The clamp
// here keeps the later acos calls within their domain.
double split_normal_cos2(const vec3& u, const vec3& v, const vec3& w) {
  vec3 n1 = v.cross(u);
  vec3 n2 = u.cross(w);
  double m = n1.length2() * n2.length2();
  if (m == 0.0) return 0.0;
  double d = n1.dot(n2);
  double c = std::fabs(d) * d / m;
  if (c < -1.0) c = -1.0;
  if (c > 1.0) c = 1.0;
  return c;
}

double quad_warp_cosine(const vec3* p0, const vec3* p1, const vec3* p2, const vec3* p3) {
  if (qk::any_nan(*p0) || qk::any_nan(*p1) || qk::any_nan(*p2) || qk::any_nan(*p3)) return 0.0;
  double r1 = split_normal_cos2(*p3 - *p0, *p2 - *p0, *p1 - *p0);
  double r2 = split_normal_cos2(*p1 - *p2, *p3 - *p2, *p0 - *p2);
  // Signed squares sort like the cosines themselves, so one root is enough: 0.81 and -0.25 give k
  // = -0.25 and the answer -0.5.
  double k = r1 < r2 ? r1 : r2;
  double s = std::sqrt(std::fabs(k));
  return k < 0.0 ? -s : s;
}

// A degenerate or NaN quadrilateral has cosine 0 and so reads as 90 degrees.
double quad_warp_angle(const vec3* p0, const vec3* p1, const vec3* p2, const vec3* p3) {
  return std::acos(quad_warp_cosine(p0, p1, p2, p3)) * 180.0 / qk::pi;
}

double hexa_face_warp(const vec3 p[8]) {
  static const int faces[6][4] = {{0, 2, 4, 6}, {1, 3, 5, 7}, {0, 4, 1, 5}, {2, 6, 3, 7}, {0, 1, 2, 3}, {4, 5, 6, 7}};
  double w = 1.0;
  for (const auto& f : faces) {
    double c = quad_warp_cosine(&p[f[0]], &p[f[1]], &p[f[2]], &p[f[3]]);
    if (c < w) w = c;
  }
  return w;
}

double hexa_max_warp_angle(const vec3 p[8]) { return std::acos(hexa_face_warp(p)) * 180.0 / qk::pi; }

double prism_side_warp(const vec3 p[6], int node) {
  double w = 1.0;
  for (int j = 0; j < 3; ++j) {
    int b = (j + 1) % 3;
    // node % 3 is the lateral edge through the node: node 4 lies on edge 1, so only j = 2 is
    // skipped.
    if (node >= 0 && node <= 5 && node % 3 != j && node % 3 != b) continue;
    double c = quad_warp_cosine(&p[j], &p[b], &p[j + 3], &p[b + 3]);
    if (c < w) w = c;
  }
  return w;
}

double prism_max_warp_angle(const vec3 p[6]) { return std::acos(prism_side_warp(p, -1)) * 180.0 / qk::pi; }

double prism_lateral_lengths(const vec3 p[6], double out[4]) {
  for (int j = 0; j < 3; ++j) out[j] = p[j].dist(p[j + 3]);
  out[3] = (out[0] + out[1] + out[2]) / 3.0;
  return out[3];
}

}  // namespace gridbrick
