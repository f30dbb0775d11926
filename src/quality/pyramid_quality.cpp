// Pyramid quality: the tetrahedron shape quality of a synthetic tetrahedron on the longest base
// edge and on the edge opposite, the base point placed in the base plane inside the edge.
#include "quality/pyramid_quality.h"

#include <cmath>
#include <initializer_list>

#include "quality/kernel_helpers.h"
#include "quality/tet_quality.h"

namespace gridbrick {

double pyramid_quality(const vec3 p[5], int mode) {
  if (qk::any_nan(p, 5)) return 0.0;
  const vec3& apex = p[4];
  int e = 3;
  double longest = 0.0;
  for (int i = 0; i < 4; ++i) {
    double l = p[(i + 1) % 4].dist2(p[i]);
    if (l > longest) {
      longest = l;
      e = i;
    }
  }
  bool folded = false;
  double qmin = 1.0, qmax = -1.0;
  for (int a : {e, (e + 2) % 4}) {
    const vec3& pa = p[a];
    const vec3& pb = p[(a + 1) % 4];
    vec3 t = apex - pb;
    vec3 u = pa - pb;
    vec3 w = t.cross(u);
    vec3 c1 = p[(a + 2) % 4] - pb;
    vec3 c2 = p[(a + 3) % 4] - pb;
    if (c1.dot(w) * c2.dot(w) < 0.0) folded = true;
    vec3 n;
    (void)qk::vec3_normalize(c1.cross(u), n);
    if (n.dot(t) < 0.0) n = vec3_negate(n);
    if (c2.dot(n) > 1e-7) {
      (void)qk::vec3_normalize(c2.cross(u), n);
      if (n.dot(t) < 0.0) n = vec3_negate(n);
    }
    vec3 x = (pa + pb) * 0.5 + u.cross(n) * 0.7071067811;
    double q = tet_shape_quality4(&pa, &pb, &x, &apex);
    if (q < qmin) qmin = q;
    if (q > qmax) qmax = q;
  }
  double amin = std::fabs(qmin), amax = std::fabs(qmax);
  if (folded) return -(amin > amax ? amin : amax);
  if (mode == 0) {
    if (qmin > 0.0) return qmin;
    if (qmax <= 0.0) return -qmax;
    return -(amin < amax ? amin : amax);
  }
  if (qmax <= 0.0) return qmax;
  if (qmin >= 0.0) return qmin;
  return 0.0;
}

}  // namespace gridbrick
