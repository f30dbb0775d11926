// Point, segment, triangle, tetrahedron and box primitives, and the point-set operations.
#include "geoprim/primitives.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>
#include <vector>

#include "geoprim/mat4.h"
#include "geoprim/point_ops.h"
#include "utils/gridbrick_error.h"

namespace gridbrick {

namespace {
template <class T>
inline T dot3(const T* a, const T* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
template <class T>
inline void sub3(const T* a, const T* b, T* r) {
  r[0] = a[0] - b[0];
  r[1] = a[1] - b[1];
  r[2] = a[2] - b[2];
}
template <class T>
inline void cross3(const T* a, const T* b, T* r) {
  // All three components are computed before the first is stored, so r may be the same array as a
  // or b.
  T x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  r[0] = x;
  r[1] = y;
  r[2] = z;
}
}  // namespace

float vec3f_closest_point_on_segment(float ax, float ay, float az, float bx, float by, float bz, float qx, float qy,
                                     float qz, float out[3]) {
  float a[3] = {ax, ay, az}, b[3] = {bx, by, bz}, q[3] = {qx, qy, qz}, e[3], w[3];
  sub3(b, a, e);
  sub3(q, a, w);
  float ee = dot3(e, e);
  // A zero-length segment has no parameter; its single point is the answer.
  float t = ee > 0.0f ? dot3(w, e) / ee : 0.0f;
  // Written as a negation so that a NaN parameter also ends at a. The end points are copied rather
  // than interpolated, so they come back exact.
  if (!(t > 0.0f)) {
    out[0] = ax, out[1] = ay, out[2] = az;
    return 0.0f;
  }
  if (t > 1.0f) {
    out[0] = bx, out[1] = by, out[2] = bz;
    return 1.0f;
  }
  for (int i = 0; i < 3; i++) out[i] = a[i] + t * e[i];
  return t;
}

// The parameter is not clamped: a = (0,0,0), b = (2,0,0), q = (3,0,0) gives 6 / 4 = 1.5, beyond b.
// The points a and b must differ, because the squared length is the divisor.
double vec3_segment_param(double ax, double ay, double az, double bx, double by, double bz, double qx, double qy,
                          double qz) {
  double ex = bx - ax, ey = by - ay, ez = bz - az;
  return ((qx - ax) * ex + (qy - ay) * ey + (qz - az) * ez) / (ex * ex + ey * ey + ez * ez);
}

void vec3f_closest_points(const float p0[3], const float p1[3], const float q0[3], const float q1[3], float A[3],
                          float B[3], int clamp, float* s, float* t) {
  vec3f_closest_points_ex(p0, p1, q0, q1, A, B, clamp, clamp, s, t);
}

namespace {
// Normal equations of the closest points of two lines, in double; false when parallel.
template <class T>
bool closest_params(const T* p0, const T* p1, const T* q0, const T* q1, bool exact_zero, int cs, int ct, double& s,
                    double& t) {
  // The coordinates are widened before they are subtracted, so float input does not lose digits in
  // the differences. Example: u = (2,0,0), v = (0,4,0), w = (-1,1,-1) give a = 4, b = 0, c = 16, d
  // = -2, e = 4 and D = 64, hence s = 32/64 = 0.5 and t = 16/64 = 0.25.
  double u[3], v[3], w[3];
  for (int i = 0; i < 3; i++) {
    u[i] = double(p1[i]) - double(p0[i]);
    v[i] = double(q1[i]) - double(q0[i]);
    w[i] = double(p0[i]) - double(q0[i]);
  }
  double a = dot3(u, u), b = dot3(u, v), c = dot3(v, v), d = dot3(u, w), e = dot3(v, w);
  double D = c * a - b * b;
  // D is the squared length of u x v, so it vanishes for parallel lines and for a zero-length
  // segment. The float entry point uses an absolute threshold although D grows with the fourth
  // power of the lengths: perpendicular segments 1e-4 long have D = 1e-16 and count as parallel.
  if (exact_zero ? D == 0.0 : std::fabs(D) < 2.220446049250313e-16) return false;
  s = (b * e - c * d) / D;
  t = (a * e - b * d) / D;
  // Each parameter is clamped by itself, starting from the solution for the infinite lines; the
  // other one is not solved again afterwards.
  if (cs) s = std::min(1.0, std::max(0.0, s));
  if (ct) t = std::min(1.0, std::max(0.0, t));
  return true;
}
}  // namespace

void vec3f_closest_points_ex(const float p0[3], const float p1[3], const float q0[3], const float q1[3], float A[3],
                             float B[3], int clamp_s, int clamp_t, float* s, float* t) {
  double ss = 0.0, tt = 0.0;
  // Parallel lines have no unique closest pair, so the first points p0 and q0 are returned with
  // both parameters 0.
  if (!closest_params(p0, p1, q0, q1, false, clamp_s, clamp_t, ss, tt)) ss = tt = 0.0;
  float fs = float(ss), ft = float(tt);
  for (int i = 0; i < 3; i++) {
    A[i] = p0[i] * (1.0f - fs) + p1[i] * fs;
    B[i] = q0[i] * (1.0f - ft) + q1[i] * ft;
  }
  if (s) *s = fs;
  if (t) *t = ft;
}

void vec3_closest_points_ex(const double p0[3], const double p1[3], const double q0[3], const double q1[3],
                            double A[3], double B[3], int clamp_s, int clamp_t, double* s, double* t) {
  double ss = 0.0, tt = 0.0;
  if (!closest_params(p0, p1, q0, q1, true, clamp_s, clamp_t, ss, tt)) ss = tt = 0.0;
  for (int i = 0; i < 3; i++) {
    A[i] = p0[i] * (1.0 - ss) + p1[i] * ss;
    B[i] = q0[i] * (1.0 - tt) + q1[i] * tt;
  }
  if (s) *s = ss;
  if (t) *t = tt;
}

int segment_intersect_xy(const double P0[2], const double P1[2], const double Q0[2], const double Q1[2],
                         double out[2]) {
  double dx = P1[0] - P0[0], dy = P1[1] - P0[1], ex = Q1[0] - Q0[0], ey = Q1[1] - Q0[1];
  double det = dx * ey - dy * ex;
  // Parallel segments, collinear overlapping ones and segments of zero length all end here, with
  // out left unwritten.
  if (det == 0.0) return 0;
  auto side = [](const double* a, const double* b, const double* c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
  };
  // The segments miss each other when both ends of one lie strictly on the same side of the
  // other's line. A side value of 0 passes, which makes a touching end count.
  double s0 = side(Q0, Q1, P0), s1 = side(Q0, Q1, P1);
  if ((s0 > 0 && s1 > 0) || (s0 < 0 && s1 < 0)) return 0;
  double r0 = side(P0, P1, Q0), r1 = side(P0, P1, Q1);
  if ((r0 > 0 && r1 > 0) || (r0 < 0 && r1 < 0)) return 0;
  // Example: P from (0,0) to (2,2) and Q from (0,2) to (2,0) give det = -8 and s = -4 / -8 = 0.5,
  // so out is (1,1).
  double s = ((Q0[0] - P0[0]) * ey - (Q0[1] - P0[1]) * ex) / det;
  out[0] = P0[0] + s * dx;
  out[1] = P0[1] + s * dy;
  return 1;
}

namespace {
template <class T>
T point_line_dist(const T* a, const T* b, const T* c, int dims, T factor, T big, T* r) {
  // With dims = 2 the third components stay 0, so the same three-component products serve the
  // planar and the spatial distance.
  T e[3] = {0, 0, 0}, w[3] = {0, 0, 0};
  for (int i = 0; i < dims; i++) {
    e[i] = b[i] - a[i];
    w[i] = c[i] - a[i];
  }
  T ee = dot3(e, e);
  T d;
  // When a and b coincide there is no line, and the distance to that single point is used.
  if (ee == T(0)) {
    d = std::sqrt(dot3(w, w));
  } else {
    T k = dot3(w, e) / ee;
    T p[3] = {w[0] - e[0] * k, w[1] - e[1] * k, w[2] - e[2] * k};
    d = std::sqrt(dot3(p, p));
  }
  // The estimate falls back to big when c lies on the line, or when the chord is negligible
  // against the distance of its ends from the origin. Otherwise a chord of length 2 with d = 0.5
  // gives 4 / (4 * 0.5) = 2.
  if (r) {
    T aa = 0, bb = 0;
    for (int i = 0; i < dims; i++) {
      aa += a[i] * a[i];
      bb += b[i] * b[i];
    }
    *r = (ee > factor * (aa + bb) && d > T(0)) ? ee / (T(4) * d) : big;
  }
  return d;
}
}  // namespace

float vec3f_point_line_dist(const float a[3], const float b[3], const float c[3], float* r) {
  return point_line_dist<float>(a, b, c, 3, 1e-14f, FLT_MAX, r);
}

double vec3_point_line_dist_xy(const double a[3], const double b[3], const double c[3], double* r) {
  return point_line_dist<double>(a, b, c, 2, 9.999999999999998e-15, double(FLT_MAX), r);
}

double vec3_point_line_dist(const double a[3], const double b[3], const double c[3], double* r) {
  return point_line_dist<double>(a, b, c, 3, 9.999999999999998e-15, double(FLT_MAX), r);
}

float chord_deviation_f(const float a[3], const float b[3], const float c[3], float t0, float tm, float t1) {
  if (t1 == t0) return 0.0f;
  float s = (tm - t0) / (t1 - t0);
  // For a parabola over the chord the deviation varies as s(1 - s), and 4s(1 - s) is 1 at the
  // middle. A distance of 0.3 measured at s = 0.25 is scaled to 0.3 / 0.75 = 0.4. The value tm
  // must differ from t0 and t1, or the divisor is 0.
  return vec3f_point_line_dist(a, b, c) / (4.0f * s * (1.0f - s));
}

double chord_deviation_xy(const double a[3], const double b[3], const double c[3], double t0, double tm, double t1) {
  // An empty parameter range has no middle to scale to.
  if (t1 == t0) return 0.0;
  double s = (tm - t0) / (t1 - t0);
  return vec3_point_line_dist_xy(a, b, c) / (4.0 * s * (1.0 - s));
}

double chord_deviation(const double a[3], const double b[3], const double c[3], double t0, double tm, double t1) {
  if (t1 == t0) return 0.0;
  double s = (tm - t0) / (t1 - t0);
  return vec3_point_line_dist(a, b, c) / (4.0 * s * (1.0 - s));
}

namespace {

// Projection of a point onto the plane of a triangle: the edges from p0, the determinant D = |e1 x
// e2|^2 and the unclamped parameters along the edges. D = 0 marks a triangle without area, whose s
// and t are left at 0.
struct tri_solution {
  double e1[3], e2[3], D, s, t;
};

tri_solution solve_triangle(const double* p0, const double* p1, const double* p2, const double* q) {
  tri_solution r;
  sub3(p1, p0, r.e1);
  sub3(p2, p0, r.e2);
  double a = dot3(r.e1, r.e1), b = dot3(r.e1, r.e2), c = dot3(r.e2, r.e2);
  r.D = c * a - b * b;
  r.s = r.t = 0.0;
  if (r.D == 0.0) return r;
  double d[3];
  sub3(q, p0, d);
  double de1 = dot3(d, r.e1), de2 = dot3(d, r.e2);
  r.s = (de1 * c - de2 * b) / r.D;
  r.t = (de2 * a - de1 * b) / r.D;
  return r;
}

void closest_on_triangle(const double* p0, const double* p1, const double* p2, const double* q, double* point,
                         double* normal, double* ps, double* pt) {
  tri_solution r = solve_triangle(p0, p1, p2, q);
  if (normal) cross3(r.e1, r.e2, normal);
  double s = r.s, t = r.t;
  // The exact zero test must come first, since s and t carry no information for a triangle without
  // area; p0 then stands for the whole triangle.
  if (r.D == 0.0) {
    for (int i = 0; i < 3; i++) point[i] = p0[i];
  } else if (s < 0) {
    // The corners are passed as p0, p2, p1, so the results change places: the first belongs to p2
    // and becomes t, the second belongs to p1 and becomes s. A point with both parameters negative
    // also takes this branch.
    double a, b;
    closest_point_on_triangle_edges(p0, p2, p1, q, point, &a, &b);
    s = b;
    t = a;
  } else if (t < 0) {
    closest_point_on_triangle_edges(p0, p1, p2, q, point, &s, &t);
  } else if (s + t > 1) {
    // Here the call starts from p1, so a is the weight of p2 and b that of p0. What remains is the
    // weight of p1, which is s: a = 0.25 and b = 0 give s = 0.75 and t = 0.25.
    double a, b;
    closest_point_on_triangle_edges(p1, p2, p0, q, point, &a, &b);
    s = 1.0 - a - b;
    t = a;
  } else {
    for (int i = 0; i < 3; i++) point[i] = p0[i] + s * r.e1[i] + t * r.e2[i];
  }
  if (ps) *ps = s;
  if (pt) *pt = t;
}

}  // namespace

void closest_point_on_triangle(double p0x, double p0y, double p0z, double p1x, double p1y, double p1z, double p2x,
                               double p2y, double p2z, double qx, double qy, double qz, double point[3],
                               double normal[3], double* s, double* t) {
  const double p0[3] = {p0x, p0y, p0z}, p1[3] = {p1x, p1y, p1z}, p2[3] = {p2x, p2y, p2z}, q[3] = {qx, qy, qz};
  closest_on_triangle(p0, p1, p2, q, point, normal, s, t);
}

void closest_point_on_triangle_f(double p0x, double p0y, double p0z, double p1x, double p1y, double p1z, double p2x,
                                 double p2y, double p2z, double qx, double qy, double qz, float point[3],
                                 float normal[3], float* s, float* t) {
  const double p0[3] = {p0x, p0y, p0z}, p1[3] = {p1x, p1y, p1z}, p2[3] = {p2x, p2y, p2z}, q[3] = {qx, qy, qz};
  // The work is done in double and only the results are rounded. The local outputs are always
  // supplied, so the caller's optional pointers are tested only when copying.
  double pd[3], nd[3], sd, td;
  closest_on_triangle(p0, p1, p2, q, pd, nd, &sd, &td);
  for (int i = 0; i < 3; i++) {
    point[i] = float(pd[i]);
    if (normal) normal[i] = float(nd[i]);
  }
  if (s) *s = float(sd);
  if (t) *t = float(td);
}

int triangle_project_tol(double p0x, double p0y, double p0z, double p1x, double p1y, double p1z, double p2x,
                         double p2y, double p2z, double qx, double qy, double qz, double point[3], double* ps,
                         double* pt) {
  const double p0[3] = {p0x, p0y, p0z}, p1[3] = {p1x, p1y, p1z}, p2[3] = {p2x, p2y, p2z}, q[3] = {qx, qy, qz};
  tri_solution r = solve_triangle(p0, p1, p2, q);
  if (r.D == 0.0) {
    for (int i = 0; i < 3; i++) point[i] = p0[i];
    if (ps) *ps = 0.0;
    if (pt) *pt = 0.0;
    return 0;
  }
  double s = r.s, t = r.t;
  // The parameters are stored before the range tests and the clamping, so the caller sees the raw
  // projection even when a nonzero code is returned; they need not match the point written below.
  if (ps) *ps = s;
  if (pt) *pt = t;
  // The first limit crossed decides the code: s = t = -0.3 returns 1, not 2.
  if (s < -0.2) return 1;
  if (t < -0.2) return 2;
  if (s + t > 1.2) return 3;
  // Negative parameters are zeroed before the sum is tested, because zeroing can raise it: s =
  // -0.1, t = 1.1 sums to 1 but becomes 0 and 1.1, which must still be scaled to 0 and 1. The
  // scaling moves the point straight towards p0, not to the nearest point of the far edge.
  if (s < 0) s = 0.0;
  if (t < 0) t = 0.0;
  if (s + t > 1) {
    double sum = s + t;
    s /= sum;
    t /= sum;
  }
  for (int i = 0; i < 3; i++) point[i] = p0[i] + s * r.e1[i] + t * r.e2[i];
  return 0;
}

// The sign is positive when P3 lies on the side that (P1 - P0) x (P2 - P0) points to, so swapping
// two corners flips it. The corner at the origin with the three unit axis points gives 1/6.
float vec3f_tetra_signed_volume(const float P0[3], const float P1[3], const float P2[3], const float P3[3]) {
  double a[3], b[3], c[3], n[3];
  for (int i = 0; i < 3; i++) {
    a[i] = double(P1[i]) - double(P0[i]);
    b[i] = double(P2[i]) - double(P0[i]);
    c[i] = double(P3[i]) - double(P0[i]);
  }
  cross3(a, b, n);
  return float(dot3(n, c) / 6.0);
}

int vec3f_point_in_tetra(const float P0[3], const float P1[3], const float P2[3], const float P3[3], const float q[3],
                         float* worst, float tol) {
  const float* P[4] = {P0, P1, P2, P3};
  float face_tol = tol;
  if (tol == 0.0f) face_tol = 0.0f;
  for (int k = 0; k < 3; k++) {
    float mn = P0[k], mx = P0[k];
    for (int i = 1; i < 4; i++) {
      mn = std::min(mn, P[i][k]);
      mx = std::max(mx, P[i][k]);
    }
    // With tol = 0 each axis gets its own margin and the faces get the largest of them: extents
    // 10, 20 and 5 give margins 0.1, 0.2 and 0.05 and a face tolerance of 0.2.
    float margin = tol != 0.0f ? tol : (mx - mn) / 100.0f;
    if (tol == 0.0f) face_tol = std::max(face_tol, margin);
    // Leaving through the box test happens before worst is written, so the caller's value stays as
    // it was.
    if (q[k] < mn - margin || q[k] > mx + margin) return 0;
  }
  if (worst) *worst = 0.0f;
  float w = 0.0f;
  for (int i = 0; i < 4; i++) {
    // The three corners other than P[i] span the face opposite to it.
    const float* a = P[(i + 1) % 4];
    const float* b = P[(i + 2) % 4];
    const float* c = P[(i + 3) % 4];
    float e1[3], e2[3], n[3], u[3];
    sub3(b, a, e1);
    sub3(c, a, e2);
    cross3(e1, e2, n);
    (void)vec3f_normalize(n, u);
    float dq[3], dg[3];
    sub3(q, a, dq);
    sub3(P[i], a, dg);
    // These are the signed distances of q and of the opposite corner from the face plane. Only
    // their signs relative to each other matter, so the order of the corners is free.
    float m = dot3(u, dq), g = dot3(u, dg);
    if (m * g < 0) {
      // Taking the smaller distance keeps a nearly flat tetrahedron tolerant: the excess over a
      // face never counts for more than the height of the opposite corner. The value worst is
      // updated before the return, so it includes the face that failed.
      float o = std::min(std::fabs(m), std::fabs(g));
      w = std::max(w, o);
      if (worst) *worst = w;
      if (o > face_tol) return 0;
    }
  }
  return 1;
}

int vec3_point_in_tetra(const double P0[3], const double P1[3], const double P2[3], const double P3[3],
                        const double q[3], float* worst, float tol) {
  // The input is rounded to float before the test, so a tolerance below the float spacing has
  // little meaning; near 1e6 that spacing is 0.0625.
  float f[5][3];
  const double* src[5] = {P0, P1, P2, P3, q};
  for (int i = 0; i < 5; i++)
    for (int k = 0; k < 3; k++) f[i][k] = float(src[i][k]);
  return vec3f_point_in_tetra(f[0], f[1], f[2], f[3], f[4], worst, tol);
}

float vec3f_quad_warp(const float a[3], const float b[3], const float c[3], const float d[3]) {
  float da[3], cb[3], n[3], u[3], dc[3];
  sub3(d, a, da);
  sub3(c, b, cb);
  cross3(da, cb, n);
  (void)vec3f_normalize(n, u);
  // The normal is perpendicular to both sides a d and b c, so these lie in parallel planes and the
  // result is half the gap between them. A planar quadrilateral gives 0; a unit square with c
  // lifted by 1 gives 0.5.
  sub3(d, c, dc);
  return std::fabs(dot3(u, dc)) / 2.0f;
}

float box_box_dist2_f(const float Amin[3], const float Amax[3], const float Bmin[3], const float Bmax[3]) {
  float s = 0.0f;
  for (int i = 0; i < 3; i++) {
    // At most one of the two differences is positive, and overlapping intervals give 0: [0,1] and
    // [3,5] give max(-5, 2) = 2, adding 4.
    float g = std::max(std::max(Amin[i] - Bmax[i], Bmin[i] - Amax[i]), 0.0f);
    s += g * g;
  }
  return s;
}

double vec3_box_dist2(const double p[3], const double mn[3], const double mx[3]) {
  double s = 0.0;
  for (int i = 0; i < 3; i++) {
    double g = std::max(std::max(mn[i] - p[i], p[i] - mx[i]), 0.0);
    s += g * g;
  }
  return s;
}

float vec3_box_dist2_f(const double p[3], const float mn[3], const float mx[3]) {
  float s = 0.0f;
  for (int i = 0; i < 3; i++) {
    float x = float(p[i]);
    float g = std::max(std::max(mn[i] - x, x - mx[i]), 0.0f);
    s += g * g;
  }
  return s;
}

float vec3_box_max_dist2_f(const double p[3], const float mn[3], const float mx[3]) {
  float s = 0.0f;
  for (int i = 0; i < 3; i++) {
    float x = float(p[i]);
    // On each axis the farther face counts, so the sum is the squared distance to the farthest
    // corner: x = 1 in [0,4] adds 9.
    float a = (x - mn[i]) * (x - mn[i]), b = (x - mx[i]) * (x - mx[i]);
    s += std::max(a, b);
  }
  return s;
}

int merge_coincident_points_f(int n, const float* pts, int* map, float x) {
  if (n <= 0) return 0;
  // The direction has unit length, so two keys differ by no more than the distance of their
  // points, apart from rounding. That is why the sweep below may stop at the first key more than x
  // away.
  const double inv = 1.0 / std::sqrt(14.0);
  const float dir[3] = {float(inv), float(2.0 * inv), float(3.0 * inv)};
  std::vector<float> key(static_cast<std::size_t>(n));
  std::vector<int> order(static_cast<std::size_t>(n));
  for (int i = 0; i < n; i++) {
    key[std::size_t(i)] = dot3(pts + 3 * i, dir);
    map[i] = -1;
  }
  std::iota(order.begin(), order.end(), 0);
  // Equal keys keep their input order so that the representatives do not depend on the sort.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key[std::size_t(a)] < key[std::size_t(b)]; });
  const float x2 = x * x;
  int reps = 0;
  for (int i = 0; i < n; i++) {
    int r = order[std::size_t(i)];
    // Merging is not transitive. With x = 1, points at 0, 0.8 and 1.6 along the direction give two
    // representatives: the first takes the second, and the third is too far from the first.
    if (map[r] >= 0) continue;
    map[r] = r;
    reps++;
    for (int j = i + 1; j < n; j++) {
      int c = order[std::size_t(j)];
      if (key[std::size_t(c)] - key[std::size_t(r)] > x) break;
      // c comes later in the order, so it is not a representative yet. If an earlier
      // representative had already claimed it, the later one replaces that entry.
      if (vec3f_dist2(pts + 3 * c, pts + 3 * r) <= x2) map[c] = r;
    }
  }
  return reps;
}

int remove_points_near(float* A, int na, const float* B, int nb, float f) {
  if (na <= 0) return 0;
  float mn[3] = {A[0], A[1], A[2]}, mx[3] = {A[0], A[1], A[2]};
  for (int i = 1; i < na; i++)
    for (int k = 0; k < 3; k++) {
      mn[k] = std::min(mn[k], A[3 * i + k]);
      mx[k] = std::max(mx[k], A[3 * i + k]);
    }
  float diag[3] = {mx[0] - mn[0], mx[1] - mn[1], mx[2] - mn[2]};
  float c = f * std::sqrt(dot3(diag, diag));
  int total = na + (nb > 0 ? nb : 0);
  std::vector<float> key(static_cast<std::size_t>(total));
  std::vector<int> order(static_cast<std::size_t>(total));
  for (int i = 0; i < total; i++) {
    // Indices below na denote points of A, the others points of B shifted by na; both sets are
    // sorted together by distance from the origin.
    const float* p = i < na ? A + 3 * i : B + 3 * (i - na);
    key[std::size_t(i)] = std::sqrt(dot3(p, p));
  }
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return key[std::size_t(a)] < key[std::size_t(b)]; });
  std::vector<char> remove(static_cast<std::size_t>(na), 0);
  for (int pos = 0; pos < total; pos++) {
    int b = order[std::size_t(pos)];
    if (b < na) continue;
    float kb = key[std::size_t(b)];
    // The keys are sorted, so each scan outwards from a point of B can stop at the first key more
    // than c away. With kb = 5 and c = 0.1, a point of A with key 4.95 is marked and one with 5.2
    // stays.
    for (int j = pos - 1; j >= 0 && kb - key[std::size_t(order[std::size_t(j)])] <= c; j--)
      if (order[std::size_t(j)] < na) remove[std::size_t(order[std::size_t(j)])] = 1;
    for (int j = pos + 1; j < total && key[std::size_t(order[std::size_t(j)])] - kb <= c; j++)
      if (order[std::size_t(j)] < na) remove[std::size_t(order[std::size_t(j)])] = 1;
  }
  int kept = 0;
  for (int i = 0; i < na; i++) {
    if (remove[std::size_t(i)]) continue;
    // The write position never passes the read position, so no unread point is overwritten and the
    // kept points stay in order.
    if (kept != i)
      for (int k = 0; k < 3; k++) A[3 * kept + k] = A[3 * i + k];
    kept++;
  }
  return kept;
}

}  // namespace gridbrick
