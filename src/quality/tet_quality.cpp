// Tetrahedron shape quality and the periodic orientation test.
#include "quality/tet_quality.h"

#include <cfloat>
#include <cmath>

#include "quality/kernel_helpers.h"

namespace gridbrick {

namespace {

// Shared by all callers and read without a lock, so it should be registered before orientation
// tests run on other threads.
periodic_axis_query the_periodic_axis_query = nullptr;

// For a regular tetrahedron of edge 1, det is 0.70711 and R is 0.61237, so det / R^3 is about
// 3.0792; dividing by this constant brings the best shape to about 1.
const double tet_norm = 3.0792019367218018;
const float tet_norm_f = 3.079202f;

bool any_nan4(const vec3* const p[4]) {
  return qk::any_nan(*p[0]) || qk::any_nan(*p[1]) || qk::any_nan(*p[2]) || qk::any_nan(*p[3]);
}
bool any_nan4(const float* const p[4]) {
  return qk::any_nan(p[0]) || qk::any_nan(p[1]) || qk::any_nan(p[2]) || qk::any_nan(p[3]);
}

}  // namespace

// The centre c is equally far from p0 and from the end of an edge e when e.c = |e|^2 / 2, and the
// three edges give a 3x3 system. For unit edges along the axes b and c are both (0.5, 0.5, 0.5), R
// is 0.866 and det is 1.
int tet_circumsphere(const double m[9], vec3& centre, double& radius, double& det) {
  double b[3];
  for (int k = 0; k < 3; ++k) b[k] = (m[3 * k] * m[3 * k] + m[3 * k + 1] * m[3 * k + 1] + m[3 * k + 2] * m[3 * k + 2]) * 0.5;
  double c[3];
  det = qk::mat3_solve_det(m, b, c);
  // Written as a negated comparison so that a NaN determinant also counts as failure. The centre
  // is then left unwritten, so callers must test the return value first.
  if (!(std::fabs(det) > DBL_MIN)) {
    radius = 0.0;
    return 1;
  }
  centre = vec3(c[0], c[1], c[2]);
  radius = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  return 0;
}

// vec3f is an array type, so centre reaches the function as a pointer and the caller's array is
// filled.
int tet_circumsphere_f(const float m[9], vec3f centre, float& radius, float& det) {
  float b[3];
  for (int k = 0; k < 3; ++k) b[k] = (m[3 * k] * m[3 * k] + m[3 * k + 1] * m[3 * k + 1] + m[3 * k + 2] * m[3 * k + 2]) * 0.5f;
  float c[3];
  det = qk::mat3f_solve_det(m, b, c);
  // The limit is absolute, so size matters as well as shape: perpendicular edges of 1e-13 give a
  // det near 1e-39, below FLT_MIN, and fail here although the double form accepts them.
  if (!(std::fabs(det) > FLT_MIN)) {
    radius = 0.0f;
    return 1;
  }
  centre[0] = c[0];
  centre[1] = c[1];
  centre[2] = c[2];
  radius = float(std::sqrt(double(c[0] * c[0] + c[1] * c[1] + c[2] * c[2])));
  return 0;
}

double tet_shape_quality(const vec3* const p[4]) {
  if (any_nan4(p)) return 0.0;
  vec3 e1 = *p[1] - *p[0];
  vec3 e2 = *p[2] - *p[0];
  vec3 e3 = *p[3] - *p[0];
  double m[9] = {e1.pt[0], e1.pt[1], e1.pt[2], e2.pt[0], e2.pt[1], e2.pt[2], e3.pt[0], e3.pt[1], e3.pt[2]};
  vec3 c;
  double r = 0.0, det = 0.0;
  if (tet_circumsphere(m, c, r, det) != 0) return 0.0;
  if (r == 0.0) return 0.0;
  // Both det and R^3 grow with the cube of the size, so the rating does not depend on scale. The
  // sign comes from det alone: the unit corner tetrahedron gives 1 / (0.6495 * 3.0792) = 0.5, and
  // -0.5 with two nodes swapped.
  return det / (r * r * r * tet_norm);
}

double tet_shape_quality4(const vec3* p0, const vec3* p1, const vec3* p2, const vec3* p3) {
  const vec3* p[4] = {p0, p1, p2, p3};
  return tet_shape_quality(p);
}

double tet_shape_quality_cb(const vec3* const p[4]) { return tet_shape_quality(p); }

// Drops the orientation, so an inverted element rates like its mirror image; use the signed form
// where inversion matters.
double tet_shape_quality_abs_d(const vec3* const p[4]) { return std::fabs(tet_shape_quality(p)); }

float tet_shape_quality_f(const float* const p[4]) {
  if (any_nan4(p)) return 0.0f;
  float m[9];
  for (int k = 0; k < 3; ++k) qk::vec3f_sub(p[k + 1], p[0], &m[3 * k]);
  vec3f c;
  float r = 0.0f, det = 0.0f;
  if (tet_circumsphere_f(m, c, r, det) != 0) return 0.0f;
  if (r == 0.0f) return 0.0f;
  return det / (r * r * r * tet_norm_f);
}

float tet_shape_quality_float4(const float* p0, const float* p1, const float* p2, const float* p3) {
  const float* p[4] = {p0, p1, p2, p3};
  return tet_shape_quality_f(p);
}

float tet_shape_quality_abs(const float* const p[4]) { return float(std::fabs(double(tet_shape_quality_f(p)))); }

float tet_shape_quality_abs4(const float* p0, const float* p1, const float* p2, const float* p3) {
  return float(std::fabs(double(tet_shape_quality_float4(p0, p1, p2, p3))));
}

void set_periodic_axis_query(periodic_axis_query query) { the_periodic_axis_query = query; }

int tet_periodic_orientation(const vec3* const p[4]) {
  if (!the_periodic_axis_query) return 0;
  vec3f base = {0, 0, 0}, dir = {0, 0, 0};
  float angle = 0.0f;
  // The query fills base and dir; the angle is required by its signature but plays no part in the
  // test.
  if (the_periodic_axis_query(base, dir, &angle) == 0) return 0;
  return tet_axis_orientation(p, vec3(base[0], base[1], base[2]), vec3(dir[0], dir[1], dir[2]));
}

int tet_periodic_orientation_f(const float* const p[4]) {
  vec3 d[4];
  const vec3* dp[4];
  for (int i = 0; i < 4; ++i) {
    d[i] = vec3(p[i][0], p[i][1], p[i][2]);
    dp[i] = &d[i];
  }
  return tet_periodic_orientation(dp);
}

int cylindrical_coords(const double local[3], double cyl[3]) {
  double r = std::sqrt(local[0] * local[0] + local[1] * local[1]);
  // On the axis the angle has no meaning, so the call fails before cyl is touched.
  if (r == 0.0) return 1;
  cyl[0] = r;
  cyl[1] = std::atan2(local[1], local[0]);
  cyl[2] = local[2];
  return 0;
}

int tet_axis_orientation(const vec3* const p[4], const vec3& base, const vec3& axis) {
  if (any_nan4(p) || qk::any_nan(base) || qk::any_nan(axis)) return 0;
  vec3 e1 = *p[1] - *p[0];
  vec3 e2 = *p[2] - *p[0];
  vec3 e3 = *p[3] - *p[0];
  // Six times the signed Cartesian volume; only its sign is passed on, and a flat element is
  // undecided.
  double d = e1.cross(e2).dot(e3);
  double s;
  if (d > 0.0)
    s = 1.0;
  else if (d < 0.0)
    s = -1.0;
  else
    return 0;
  vec3 w1 = qk::vec3_perpendicular(axis);
  // w1, w2 and the axis form a right-handed frame. A left-handed one would reverse theta and
  // report agreeing elements as flipped.
  vec3 w2 = axis.cross(w1);
  double q[4][3];
  for (int i = 0; i < 4; ++i) {
    vec3 dd = *p[i] - base;
    double local[3] = {dd.dot(w1), dd.dot(w2), dd.dot(axis)};
    if (cylindrical_coords(local, q[i]) != 0) return 0;
  }
  return cylindrical_tet_orientation(q[0], q[1], q[2], q[3], s);
}

int cylindrical_tet_orientation(const double q0[3], const double q1[3], const double q2[3], const double q3[3],
                                double cartesian_sign) {
  const double* q[4] = {q0, q1, q2, q3};
  double lo[3], hi[3];
  for (int c = 0; c < 3; ++c) {
    lo[c] = hi[c] = q[0][c];
    for (int i = 1; i < 4; ++i) {
      if (q[i][c] < lo[c]) lo[c] = q[i][c];
      if (q[i][c] > hi[c]) hi[c] = q[i][c];
    }
  }
  // Corners whose radii differ by more than a factor of 1000 are left undecided: radii 0.001 and 2
  // compare 2 with 1 and answer 0.
  if (hi[0] > 1000.0 * lo[0]) return 0;
  double theta[4] = {q0[1], q1[1], q2[1], q3[1]};
  // A span near pi or more may only come from the jump of atan2 at +-pi. If one gap between sorted
  // angles exceeds pi, the angles below it are raised by a full turn: -3.1, -3.0, 3.0, 3.1 have
  // the gap -3.0 to 3.0, mid is 0, and the first two become 3.18 and 3.28.
  if (hi[1] > lo[1] + qk::pi - 0.001) {
    double sorted[4] = {theta[0], theta[1], theta[2], theta[3]};
    qk::sort_doubles(4, sorted);
    int gap = -1;
    for (int i = 0; i < 3; ++i)
      if (sorted[i + 1] > sorted[i] + qk::pi + 0.001) {
        gap = i;
        break;
      }
    if (gap < 0) return -1;
    double mid = (sorted[gap] + sorted[gap + 1]) / 2;
    for (double& t : theta)
      if (t < mid) t += 2 * qk::pi;
  }
  double d[3][3];
  for (int k = 1; k < 4; ++k) {
    d[k - 1][0] = q[k][0] - q0[0];
    // Must use the unwrapped theta and not q[k][1], which still holds the angle before the full
    // turn was added.
    d[k - 1][1] = theta[k] - theta[0];
    d[k - 1][2] = q[k][2] - q0[2];
  }
  vec3 d1(d[0][0], d[0][1], d[0][2]), d2(d[1][0], d[1][1], d[1][2]), d3(d[2][0], d[2][1], d[2][2]);
  double v = d1.dot(d2.cross(d3));
  // Only the signs are compared, since a volume in (r, theta, z) has another size than the
  // Cartesian one.
  if (v * cartesian_sign > 0.0) return 1;
  if (v * cartesian_sign < 0.0) return -1;
  return 0;
}

}  // namespace gridbrick
