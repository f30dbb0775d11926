// Warp, taper and quadratic-deviation metrics.
#include "quality/warp_metrics.h"

#include <algorithm>
#include <cmath>

#include "geoprim/element_measures.h"
#include "mesh/element_type.h"
#include "quality/face_warp.h"
#include "quality/ortho_warp.h"

namespace gridbrick {

namespace {

// Writes the undefined value and gives the failure code together, so that callers can return it
// directly and the two stay in step.
int undefined(double* value) {
  *value = undefined_quality;
  return 1;
}

// The four type tests group the linear and quadratic forms, because the warp and taper code reads
// corner nodes, which come first in the node list.
bool is_hexa(int type) { return type == HEXA_8 || type == HEXA_20 || type == HEXA_27; }
bool is_quad(int type) { return type == QUAD_4 || type == QUAD_8 || type == QUAD_9; }
bool is_prism(int type) { return type == PENTA_6 || type == PENTA_15 || type == PENTA_18; }
bool is_pyramid(int type) { return type == PYRA_5 || type == PYRA_14 || type == PYRA_13; }

void mark_folded(int type, double value, diag_context* context) {
  // The flag is only set here and not cleared, so a caller that reuses a context must reset it.
  // The context may be null.
  if (context && is_hexa(type) && value > 90.0) context->aux = 1;
}

// Ratio of a pair of opposite sizes: 0 when both vanish (the pair is passed over), 1000 when one does.
double pair_ratio(double a, double b) {
  const bool za = almostZero(a), zb = almostZero(b);
  if (za && zb) return 0.0;
  if (za || zb) return 1000.0;
  // Neither size is near zero at this point, so the division is sound; sizes 2 and 6 give 3, in
  // either order.
  return std::max(a, b) / std::min(a, b);
}

double loop_area(const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
  return triangle_area(a, b, c) + triangle_area(c, d, a);
}

}  // namespace

int max_warp_metric(const vec3* p, int type, double* value, diag_context* context) {
  double w;
  // Non-finite coordinates give no warp worth reporting (some kernels fold them into a finite
  // number): the element cannot be rated.
  const int corners = is_hexa(type) ? 8 : is_prism(type) ? 6 : 4;
  // The type test in the loop condition keeps nodes of unsupported types from being read. For a
  // pyramid only the four base corners are checked, as the apex plays no part in its warp.
  for (int i = 0; i < corners && (is_hexa(type) || is_prism(type) || is_quad(type) || is_pyramid(type)); ++i)
    if (!std::isfinite(p[i].pt[0]) || !std::isfinite(p[i].pt[1]) || !std::isfinite(p[i].pt[2])) return undefined(value);
  if (is_hexa(type)) {
    // Swaps corners 2 and 3, and 6 and 7, turning the cyclic order into the row-by-row order that
    // the kernel is given; the quadrilateral call below does the same.
    const vec3 t[8] = {p[0], p[1], p[3], p[2], p[4], p[5], p[7], p[6]};
    w = hexa_max_warp_angle(t);
  } else if (is_quad(type) || is_pyramid(type)) {
    w = quad_warp_angle(&p[0], &p[1], &p[3], &p[2]);
  } else if (is_prism(type)) {
    w = prism_max_warp_angle(p);
  } else {
    return undefined(value);
  }
  // Finite coordinates can still overflow inside a kernel, so the result is tested as well as the
  // input.
  if (!std::isfinite(w)) return undefined(value);
  *value = w;
  mark_folded(type, w, context);
  return 0;
}

// Pyramids are undefined here, unlike in max_warp_metric, which rates their base.
int max_warpgls_metric(const vec3* p, int type, double* value, diag_context* context) {
  if (is_hexa(type) || is_prism(type)) {
    const int r = solid_max_warp(p, type, value);
    // The flag is taken from *value only after success, since a failed kernel's value is replaced
    // by the undefined one.
    if (r == 0) mark_folded(type, *value, context);
    if (r != 0) return undefined(value);
    return 0;
  }
  if (is_quad(type)) {
    const double w = quad_triangle_warp_angle(p[0], p[1], p[2], p[3]);
    if (w < 0.0) return undefined(value);
    *value = w;
    return 0;
  }
  return undefined(value);
}

double quad_triangle_warp_angle(const vec3& a, const vec3& b, const vec3& c, const vec3& d) {
  const vec3 n1 = (a - b).cross(a - c);
  const vec3 n2 = (d - b).cross(d - c);
  const vec3 n3 = (b - a).cross(b - d);
  const vec3 n4 = (c - a).cross(c - d);
  // A collapsed triangle has no normal and would lead to a division by zero. The answer -1 cannot
  // be mistaken for an angle, which lies between 0 and 90.
  if (n1.is_zero() || n2.is_zero() || n3.is_zero() || n4.is_zero()) return -1.0;
  const vec3 k1 = n1.cross(n2);
  const vec3 k2 = n3.cross(n4);
  if (k1.is_zero() || k2.is_zero()) return 0.0;
  const double s1 = std::fabs(k1.length() / (n1.length() * n2.length()));
  const double s2 = std::fabs(k2.length() / (n3.length() * n4.length()));
  const double s = s1 > s2 ? s1 : s2;
  // Rounding can lift the sine slightly above 1, where asin would give NaN, hence the cap. A sine
  // of 0.5 gives 30 degrees; as only the sine is used, the direction of the normals does not
  // matter.
  return std::asin(std::min(s, 1.0)) / 3.14159265358979323846 * 180.0;
}

int taper_metric(const vec3* p, int type, double* value, diag_context*) {
  // A pair that does not vanish yields at least 1, so worst stays 0 only when all pairs vanish,
  // and that is reported as 1000 at the end.
  double worst = 0.0;
  if (is_hexa(type)) {
    // Three pairs of opposite faces, with the corners of a face in order round it, as loop_area
    // needs.
    const int pairs[3][2][4] = {{{0, 3, 2, 1}, {4, 5, 6, 7}}, {{0, 1, 5, 4}, {2, 3, 7, 6}}, {{1, 2, 6, 5}, {3, 0, 4, 7}}};
    for (const auto& pr : pairs) {
      const double a = loop_area(p[pr[0][0]], p[pr[0][1]], p[pr[0][2]], p[pr[0][3]]);
      const double b = loop_area(p[pr[1][0]], p[pr[1][1]], p[pr[1][2]], p[pr[1][3]]);
      worst = std::max(worst, pair_ratio(a, b));
    }
  } else if (is_quad(type)) {
    const double a = p[0].dist(p[1]), b = p[1].dist(p[2]), c = p[2].dist(p[3]), d = p[3].dist(p[0]);
    worst = std::max(pair_ratio(a, c), pair_ratio(b, d));
  } else {
    return undefined(value);
  }
  *value = worst == 0.0 ? 1000.0 : worst;
  return 0;
}

// Measures how far m lies from the line through a and b, relative to the edge length. With a at 0,
// b at (4,0,0) and m at (2,1,0), t is 0.5, the foot is (2,0,0) and the result is 0.25. Sliding m
// along the edge changes nothing, and t is not limited to 0..1.
double quadratic_edge_deviation(const vec3& a, const vec3& b, const vec3& m) {
  const vec3 ab = b - a;
  const double l = ab.length();
  // Tested before the divisions by the length and its square, so a vanished edge gives a large
  // finite value.
  if (almostZero(l)) return 1000.0;
  const double t = (m - a).dot(ab) / ab.length2();
  const vec3 foot = a + ab * t;
  return m.dist(foot) / l;
}

int quadratic_dev_metric(const vec3* p, int type, double* value, diag_context*) {
  if (type == BAR_3) {
    *value = std::max(0.0, quadratic_edge_deviation(p[0], p[1], p[2]));
    return 0;
  }
  if (type == TRI_6) {
    double d = 0.0;
    // Nodes are taken in element order, with mid-nodes 3, 4 and 5 on edges 0-1, 1-2 and 2-0, not
    // in the eight-entry collapsed layout; the worst edge decides.
    d = std::max(d, quadratic_edge_deviation(p[0], p[1], p[3]));
    d = std::max(d, quadratic_edge_deviation(p[1], p[2], p[4]));
    d = std::max(d, quadratic_edge_deviation(p[2], p[0], p[5]));
    *value = d;
    return 0;
  }
  return undefined(value);
}

}  // namespace gridbrick
