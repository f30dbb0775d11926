// Robust orientation predicates: the sign of a 2x2 or 3x3 orientation determinant, always the
// sign of the exact value for the given double coordinates.
//
// A floating-point evaluation answers when its error bound shows the sign is certain (almost every
// call); otherwise the determinant is evaluated exactly in expansion arithmetic (a value held as a
// sum of non-overlapping doubles). Exact as long as no intermediate product underflows or
// overflows, which needs coordinate differences between about 1e-100 and 1e100.
#pragma once

#include "geoprim/coords.h"

namespace gridbrick {

// Twice the signed area of the triangle a, b, c: (b - a) x (c - a). Positive when a, b, c turn
// counter-clockwise, negative when clockwise, 0 exactly when they are collinear. The magnitude
// is approximate; the sign is exact.
[[nodiscard]] double orient2d(const double a[2], const double b[2], const double c[2]);

// Six times the signed volume of the tetrahedron a, b, c, d: ((b - a) x (c - a)) . (d - a), the
// convention of the mesh's elements. Positive when d lies on the side of the plane a, b, c that
// (b - a) x (c - a) points to, 0 exactly when the four points are coplanar. The magnitude is
// approximate; the sign is exact.
[[nodiscard]] double orient3d(const double a[3], const double b[3], const double c[3], const double d[3]);
[[nodiscard]] inline double orient3d(const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
  return orient3d(a.pt, b.pt, c.pt, d.pt);
}

}  // namespace gridbrick
