// Single-precision quadrilateral and triangle measures and the combined quadrilateral quality.
#include "quality/quad_quality.h"

#include <cfloat>
#include <cmath>

#include "quality/element_centres.h"
#include "quality/face_warp.h"
#include "quality/kernel_helpers.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {

// The corner whose measures do not depend on the named one, or -1 for all corners.
int opposite_skip(int corner) { return unsigned(corner) > 3u ? -1 : (corner + 2) % 4; }

// Signed squared cosine of the corner angles; extreme over the corners by keep_smaller.
float extreme_corner_cos2(int count, const vec3f* pts, int skip, bool keep_smaller) {
  GB_ASSERT(count <= 4);
  // These starting values are the ends of the cosine range, so a polygon in which no corner is
  // measured comes out as 0 degrees for the largest angle and 180 for the smallest.
  float s_best = keep_smaller ? 1.0f : -1.0f;
  // No corner, or a NaN point: the answer of a polygon without corners.
  if (count <= 0 || qk::any_nan(pts, count)) return s_best;
  float e[4][3];
  for (int k = 0; k < count; ++k) qk::vec3f_sub(pts[k], pts[(k + count - 1) % count], e[k]);
  for (int k = 0; k < count; ++k) {
    // Corner k lies between edge k, which arrives at it, and edge k + 1, which leaves it.
    if (k == skip) continue;
    const float* a = e[k];
    const float* b = e[(k + 1) % count];
    float ab = qk::vec3f_dot(a, b);
    float den = qk::vec3f_length2(b) * qk::vec3f_length2(a);
    // A zero-length edge has no angle: the corner is passed over.
    if (!(den != 0.0f)) continue;
    // Both edges run forward round the polygon, so the interior angle needs the minus sign.
    // Multiplying by the absolute value keeps the sign of the cosine through the squaring, so
    // corners can be ranked without a square root: 120 degrees gives -0.25, which angle_of_cos2
    // turns back into -0.5.
    float s = -(std::fabs(ab) * ab) / den;
    if (s != s) continue;
    if (keep_smaller ? s < s_best : s > s_best) s_best = s;
  }
  return s_best;
}

float angle_of_cos2(float s) {
  float c = s < 0.0f ? -std::sqrt(-s) : std::sqrt(s);
  if (c > 1.0f) c = 1.0f;
  if (c < -1.0f) c = -1.0f;
  return float(double(std::acos(c)) * 180.0 / qk::pi);
}

}  // namespace

// The largest angle has the smallest cosine, so the smaller value is kept here and the larger one
// in polygon_min_angle_f.
float polygon_max_angle_f(int count, const vec3f* pts, int skip) {
  return angle_of_cos2(extreme_corner_cos2(count, pts, skip, true));
}

float polygon_min_angle_f(int count, const vec3f* pts, int skip) {
  return angle_of_cos2(extreme_corner_cos2(count, pts, skip, false));
}

float quad_max_angle_f(const vec3f pts[4], int corner) { return polygon_max_angle_f(4, pts, opposite_skip(corner)); }

float quad_min_angle_f(const vec3f pts[4], int corner) { return polygon_min_angle_f(4, pts, opposite_skip(corner)); }

float quad_corner_area_ratio_f(const vec3f pts[4], int corner) {
  if (qk::any_nan(pts, 4)) return 0.0f;
  int skip = opposite_skip(corner);
  float d1[3], d2[3], n[3];
  qk::vec3f_sub(pts[2], pts[0], d1);
  qk::vec3f_sub(pts[3], pts[1], d2);
  qk::vec3f_cross_wide(d1, d2, n);
  (void)qk::vec3f_normalize(n, n);
  int count = 0;
  float m = FLT_MAX;
  float sum = 0.0f;
  for (int k = 0; k < 4; ++k) {
    if (k == skip) continue;
    float u[3], w[3], c[3];
    qk::vec3f_sub(pts[(k + 1) % 4], pts[k], u);
    qk::vec3f_sub(pts[(k + 3) % 4], pts[k], w);
    qk::vec3f_cross_wide(u, w, c);
    // Areas are signed against the normal of the two diagonals, so a reflex corner of a planar
    // face counts as negative.
    float a = qk::vec3f_dot(c, n);
    if (a < m) m = a;
    sum += a;
    ++count;
  }
  if (sum == 0.0f) return 0.0f;
  // For (0,0), (2,0), (1,1), (0,1) the corner areas are 2, 2, 1, 1, which gives 4 * 1 / 6 = 0.667.
  // Leaving out the third corner gives 3 * 1 / 5 = 0.6.
  return float(count) * m / sum;
}

float quad_aspect_ratio_f(const vec3f pts[4], int corner) {
  if (qk::any_nan(pts, 4)) return 0.0f;
  int skip = opposite_skip(corner);
  float b = 1.0f;
  for (int k = 0; k < 4; ++k) {
    if (k == skip) continue;
    float u[3], w[3], c[3];
    qk::vec3f_sub(pts[(k + 1) % 4], pts[k], u);
    qk::vec3f_sub(pts[(k + 3) % 4], pts[k], w);
    qk::vec3f_cross_wide(u, w, c);
    float x = qk::vec3f_length2(c);
    float lu = qk::vec3f_length2(u);
    if (lu == 0.0f) return 0.0f;
    // The squared cross product over the fourth power of one side is (other side / this side)^2 *
    // sin^2. Taking the minimum over both sides selects shorter over longer: a 2 by 1 rectangle
    // gives 4 / 16 and 4 / 1, so b = 0.25 and the result is 0.5.
    float r = x / (lu * lu);
    if (r < b) b = r;
    float lw = qk::vec3f_length2(w);
    if (lw == 0.0f) return 0.0f;
    r = x / (lw * lw);
    if (r < b) b = r;
  }
  return std::sqrt(b);
}

float quad_warp_angle_f(const vec3f pts[4], int /*corner*/) {
  vec3 p[4];
  for (int k = 0; k < 4; ++k) p[k] = vec3(pts[k][0], pts[k][1], pts[k][2]);
  // The last two points are exchanged here, so callers keep passing cyclic order.
  return float(quad_warp_angle(&p[0], &p[1], &p[3], &p[2]));
}

float quad_skew_f(const vec3f pts[4], int /*corner*/) {
  if (qk::any_nan(pts, 4)) return 0.0f;
  float m[4][3];
  // Sums of edge ends are twice the midpoints; the factor cancels in the cosine.
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 3; ++i) m[k][i] = pts[k][i] + pts[(k + 1) % 4][i];
  float u[3], v[3];
  qk::vec3f_sub(m[2], m[0], u);
  qk::vec3f_sub(m[1], m[3], v);
  float uv2 = qk::vec3f_length2(u) * qk::vec3f_length2(v);
  if (uv2 == 0.0f) return 0.0f;
  float c = qk::vec3f_dot(u, v) / std::sqrt(uv2);
  if (c > 1.0f) c = 1.0f;
  if (c < -1.0f) c = -1.0f;
  float theta = std::acos(c);
  // The bimedians have no direction, so an obtuse angle is folded back below 90 degrees. A rhombus
  // with a 60 degree corner gives 60 / 90 = 0.667.
  if (double(theta) > qk::pi / 2) theta = float(qk::pi - double(theta));
  return float(double(theta) / (qk::pi / 2));
}

float triangle_skewness_f(const vec3f pts[3]) {
  if (qk::any_nan(pts, 3)) return 0.0f;
  vec3f o;
  if (triangle_circumcenter_f(pts, o) != 0) return 0.0f;
  float r = qk::vec3f_dist(o, pts[0]);
  if (r == 0.0f) return 0.0f;
  float e1[3], e2[3], c[3];
  qk::vec3f_sub(pts[1], pts[0], e1);
  qk::vec3f_sub(pts[2], pts[0], e2);
  qk::vec3f_cross_wide(e1, e2, c);
  float area = float(0.5 * double(std::sqrt(qk::vec3f_length2(c))));
  // Area of the equilateral triangle inscribed in a circle of radius r. A right triangle with legs
  // of 1 has r^2 = 0.5, so ideal is 0.65 and the result is 0.5 / 0.65 = 0.77.
  float ideal = float(double(r * r) * 0.75 * 1.7320508075);
  float skewness = area / ideal;
  // Overflowing coordinates can still make inf / inf.
  if (skewness != skewness) return 0.0f;
  if (skewness > 1.0f) skewness = 1.0f;
  GB_ASSERT(skewness >= 0.0);
  return skewness;
}

// Needs r in ascending order. Equal neighbours are allowed, because a branch is entered only when
// x lies inside an interval of nonzero width, so no division by zero occurs. NaN fails every
// comparison and reaches the last return. On the corner-area row 0.667 gives 0.9 * 0.267 / 0.3 +
// 0.1 = 0.9.
float desirability(float x, const desirability_ramp& ramp) {
  const float* r = ramp.r;
  if (x < r[0]) return 0.0f;
  if (x < r[1]) return float(0.1 * double(x - r[0]) / double(r[1] - r[0]));
  if (x < r[2]) return float(0.9 * double(x - r[1]) / double(r[2] - r[1]) + 0.1);
  if (x <= r[4]) return 1.0f;
  if (x <= r[5]) return float(0.9 * double(r[5] - x) / double(r[5] - r[4]) + 0.1);
  if (x <= r[6]) return float(0.1 * double(r[6] - x) / double(r[6] - r[5]));
  return 0.0f;
}

// The skew row keeps its degree-like ramp although the measure is a ratio in [0, 1]: as it
// stands the row passes every quadrilateral and only a NaN measure fails it.
const combined_quality_row combined_quality_table[6] = {
    {quad_max_angle_f, {{0.0f, 30.0f, 45.0f, 90.0f, 135.0f, 150.0f, 180.0f}}, 0.0f},
    {quad_min_angle_f, {{0.0f, 30.0f, 45.0f, 90.0f, 135.0f, 150.0f, 180.0f}}, 0.0f},
    {quad_corner_area_ratio_f, {{0.0f, 0.4f, 0.7f, 1.0f, 1.0f, 1.0f, 1.0f}}, 0.0f},
    {quad_aspect_ratio_f, {{0.0f, 0.1f, 0.4f, 1.0f, 1.0f, 1.0f, 1.0f}}, 0.0f},
    {quad_warp_angle_f, {{0.0f, 0.0f, 0.0f, 0.0f, 10.0f, 30.0f, 90.0f}}, 0.0f},
    {quad_skew_f, {{0.0f, 0.0f, 0.0f, 0.0f, 45.0f, 60.0f, 90.0f}}, 0.0f},
};

// The worst measure decides, with no averaging: a 4 by 1 rectangle has aspect ratio 0.25, which
// its ramp maps to 0.9 * 0.15 / 0.3 + 0.1 = 0.55, and the perfect angles cannot raise that.
float combined_element_quality(const vec3f pts[4], int corner) {
  float q = 1.0f;
  for (const auto& row : combined_quality_table) {
    float d = desirability(row.measure(pts, corner), row.ramp);
    if (d < q) q = d;
  }
  return q;
}

}  // namespace gridbrick
