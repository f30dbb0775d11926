// Hexahedron and prism quality and the pair distance ratios.
#include "quality/solid_quality.h"

#include <cmath>

#include "mesh/element_type.h"
#include "quality/solid_dispatch.h"
#include "quality/det_distortion.h"
#include "quality/ortho_warp.h"
#include "quality/prism_quality.h"

namespace gridbrick {

double hexa_shape_quality(const vec3 corners[8]) {
  double q = hexa_trilinear_det_ratio(corners);
  const double q2 = hexa_face_ortho_sine(corners);
  if (q > q2) q = q2;
  const double q3 = hexa_warp_quality(corners);
  if (q > q3) q = q3;
  return q;
}

// Quadratic solids are rated as their straight-edged corner solids, since the dispatcher hands the
// lambdas only a copy of the first eight or six nodes.
int solid_quality(const vec3* nodes, int type, double* value) {
  return rate_solid_corners(nodes, type, value, [](const vec3* c) { return hexa_shape_quality(c); },
                            [](const vec3* c) { return prism_quality(c, -1); });
}

namespace {

// A zero distance makes the ratio infinite: it is reported as a large finite value so that the
// callers' comparisons stay meaningful, and two zero distances count as equal.
double distance_ratio(double ax, double ay, double az, double bx, double by, double bz, double cx, double cy,
                      double cz) {
  const double da = std::sqrt((ax - cx) * (ax - cx) + (ay - cy) * (ay - cy) + (az - cz) * (az - cz));
  const double db = std::sqrt((bx - cx) * (bx - cx) + (by - cy) * (by - cy) + (bz - cz) * (bz - cz));
  // Both distances must be tested before the single-zero case; the other way round, two coincident
  // points would get 1000 instead of 1.
  if (da == 0.0 && db == 0.0) return 1.0;
  if (da == 0.0 || db == 0.0) return 1000.0;
  // Taking the larger of the ratio and its inverse makes the order of the two points irrelevant:
  // distances 2 and 8 give 0.25 and 4, so 4.
  const double r = da / db, s = db / da;
  return r > s ? r : s;
}

}  // namespace

// The coordinates come by reference and rho1 is written before the second pair is read, so the
// outputs must not share storage with the inputs.
void pair_distance_ratios(const double& cx, const double& cy, const double& cz, const double& a1x,
                          const double& a1y, const double& a1z, const double& b1x, const double& b1y,
                          const double& b1z, const double& a2x, const double& a2y, const double& a2z,
                          const double& b2x, const double& b2y, const double& b2z, const double& a3x,
                          const double& a3y, const double& a3z, const double& b3x, const double& b3y,
                          const double& b3z, double& rho1, double& rho2, double& rho3) {
  rho1 = distance_ratio(a1x, a1y, a1z, b1x, b1y, b1z, cx, cy, cz);
  rho2 = distance_ratio(a2x, a2y, a2z, b2x, b2y, b2z, cx, cy, cz);
  rho3 = distance_ratio(a3x, a3y, a3z, b3x, b3y, b3z, cx, cy, cz);
}

}  // namespace gridbrick
