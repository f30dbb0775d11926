// Triangle and tetrahedron centres, the circle-and-point sphere and the tensor-order hexahedron
// volume.
#include "quality/element_centres.h"

#include <cmath>

#include "quality/hexa_volume.h"
#include "quality/kernel_helpers.h"

namespace gridbrick {

// Computes centres and radii of circles and spheres attached to triangles and tetrahedra, and
// reorders hexahedron corners for the volume routine. Results go out through references, and
// degenerate input is mostly reported by a nonzero answer with a fallback centre. The incircle and
// insphere float variants widen to double and call the double version, while the float
// circumcentre repeats the calculation with its own tolerance.
int triangle_circumcenter(const vec3 tri[3], vec3& centre) {
  if (qk::any_nan(tri, 3)) {
    centre = vec3();
    return 1;
  }
  const vec3& a = tri[0];
  vec3 v = tri[1] - a;
  vec3 u = tri[2] - a;
  double f = u.dot(v);
  double uu = u.dot(u);
  double vv = v.dot(v);
  double p = uu * vv;
  double g = p - f * f;
  if (std::fabs(p) * 2e-16 >= std::fabs(g)) {
    centre = vec3();
    return 1;
  }
  double h = (vv - f) * uu * 0.5 / g;
  double k = (uu - f) * vv * 0.5 / g;
  centre = a + v * h + u * k;
  return 0;
}

int triangle_circumcenter_f(const vec3f tri[3], vec3f centre) {
  if (qk::any_nan(tri, 3)) {
    centre[0] = centre[1] = centre[2] = 0.0f;
    return 1;
  }
  const float* a = tri[0];
  float v[3], u[3];
  qk::vec3f_sub(tri[1], a, v);
  qk::vec3f_sub(tri[2], a, u);
  float f = qk::vec3f_dot(u, v);
  float uu = qk::vec3f_dot(u, u);
  float vv = qk::vec3f_dot(v, v);
  double p = double(uu) * double(vv);
  double g = p - double(f) * double(f);
  // g / p is the squared sine of the angle at a, so this rejects nearly collinear corners.
  // Coincident corners give 0 >= 0 and are rejected too.
  if (std::fabs(p) * 1e-6 >= std::fabs(g)) {
    centre[0] = centre[1] = centre[2] = 0.0f;
    return 1;
  }
  float h = float((double(vv) - double(f)) * double(uu) * 0.5 / g);
  float k = float((double(uu) - double(f)) * double(vv) * 0.5 / g);
  for (int i = 0; i < 3; ++i) centre[i] = a[i] + h * v[i] + k * u[i];
  return 0;
}

float triangle_incircle(const vec3* a, const vec3* b, const vec3* c, vec3& centre, double& radius) {
  double la = c->dist(*b);
  double lb = c->dist(*a);
  double lc = b->dist(*a);
  double s = (la + lb + lc) * 0.5;
  // Heron's product, the squared area, which is also the return value. Sides 3, 4 and 5 give s =
  // 6, w = 36, area 6 and radius 1.
  double w = (s - la) * s * (s - lb) * (s - lc);
  if (s > 0.0 && w > 0.0) {
    double area = std::sqrt(w);
    centre = (*a * la + *b * lb + *c * lc) * (0.5 / s);
    radius = area / s;
    return float(w);
  }
  centre = vec3_div(*a, 3.0) + vec3_div(*b, 3.0) + vec3_div(*c, 3.0);
  radius = 0.0;
  return 0.0f;
}

float triangle_incircle_f(const float* a, const float* b, const float* c, vec3f centre, float& radius) {
  vec3 da(a[0], a[1], a[2]), db(b[0], b[1], b[2]), dc(c[0], c[1], c[2]);
  vec3 dcentre;
  double r = 0.0;
  float w = triangle_incircle(&da, &db, &dc, dcentre, r);
  dcentre.to_float(centre);
  radius = float(r);
  return w;
}

int tet_insphere(const vec3* p0, const vec3* p1, const vec3* p2, const vec3* p3, vec3& centre, double& radius) {
  if (qk::any_nan(*p0) || qk::any_nan(*p1) || qk::any_nan(*p2) || qk::any_nan(*p3)) {
    centre = *p3;
    radius = 0.0;
    return 1;
  }
  vec3 e1 = *p1 - *p0;
  vec3 e2 = *p2 - *p0;
  vec3 e3 = *p3 - *p0;
  vec3 n1, n2, n3, n4, n41;
  (void)qk::vec3_normalize(e1.cross(e2), n1);
  (void)qk::vec3_normalize(e2.cross(e3), n2);
  (void)qk::vec3_normalize(e3.cross(e1), n3);
  (void)qk::vec3_normalize((*p3 - *p1).cross(*p2 - *p1), n4);
  (void)qk::vec3_normalize(n4 - n1, n41);
  vec3 r0 = n2 - n1;
  vec3 r1 = n3 - n1;
  // With x measured from p0, the first two rows make it equally far from the three faces through
  // p0. The third adds the opposite face, which contains p1; n1 is perpendicular to e1, so
  // n41.dot(e1) keeps only the n4 part.
  double m[9] = {r0.pt[0], r0.pt[1], r0.pt[2], r1.pt[0], r1.pt[1], r1.pt[2], n41.pt[0], n41.pt[1], n41.pt[2]};
  double rhs[3] = {0.0, 0.0, n41.dot(e1)};
  double x[3];
  if (qk::mat3_solve(m, rhs, x) != 0) {
    centre = *p3;
    radius = 0.0;
    return 1;
  }
  vec3 xv(x[0], x[1], x[2]);
  centre = *p0 + xv;
  radius = std::fabs(xv.dot(n1));
  return 0;
}

int tet_insphere_f(const float* p0, const float* p1, const float* p2, const float* p3, vec3f centre,
                   float& radius) {
  vec3 d0(p0[0], p0[1], p0[2]), d1(p1[0], p1[1], p1[2]), d2(p2[0], p2[1], p2[2]), d3(p3[0], p3[1], p3[2]);
  vec3 c;
  double r = 0.0;
  int res = tet_insphere(&d0, &d1, &d2, &d3, c, r);
  c.to_float(centre);
  radius = float(r);
  return res;
}

int circle_point_sphere(const vec3& a, const vec3& b, const vec3& d, double r, vec3& centre, double& radius) {
  vec3 delta = b - a;
  double den = 2.0 * d.dot(delta);
  // A NaN denominator has no sphere either.
  if (den == 0.0 || den != den) return 1;
  // Follows from equal distance to a and to the circle of radius r about b, with d its unit
  // normal. For delta = (0, 0, 2), d = (0, 0, 1) and r = 1, c is -0.75 and the radius 1.25.
  double c = (r * r - delta.dot(delta)) / den;
  centre = b + d * c;
  radius = std::sqrt(c * c + r * r);
  return 0;
}

// The result points into a table that the next call on the same thread overwrites, so copy it to
// keep it.
const vec3* hexa_tensor_to_cyclic(const vec3 tensor[8]) {
  // Per thread, so that workers measuring hexahedra at the same time never share it.
  thread_local vec3 table[8];
  static const int slot[8] = {0, 1, 3, 2, 4, 5, 7, 6};
  for (int i = 0; i < 8; ++i) table[slot[i]] = tensor[i];
  return table;
}

double hexa_volume_tensor(const vec3 tensor[8]) {
  vec3 cyclic[8];
  // Swaps corners 2 and 3, and 6 and 7, to walk each face cyclically.
  static const int slot[8] = {0, 1, 3, 2, 4, 5, 7, 6};
  for (int i = 0; i < 8; ++i) cyclic[slot[i]] = tensor[i];
  return hexa_volume(cyclic);
}

}  // namespace gridbrick
