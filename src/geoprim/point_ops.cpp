// Raw-point primitives and the 3x3 systems.
#include "geoprim/point_ops.h"

#include <cfloat>
#include <cmath>
#include <algorithm>
#include <utility>

namespace gridbrick {

// Works on raw coordinate arrays: distances, normalisation, perpendiculars, integer powers, 3x3
// solves and inversion, affine transforms and rotation about an axis. The functions share no
// state. The solvers build the cofactor vectors first, test the determinant against an absolute or
// a relative limit, and divide after that, so a rejected system leaves x unwritten. The rotation
// builds its frame with the perpendicular and normalising functions above it. Float and double
// variants differ in their limits and in where they switch precision, so one can't simply replace
// another.
double vec3_dist2(const double a[3], const double b[3]) {
  double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dz * dz + (dx * dx + dy * dy);
}
double vec3_dist(const double a[3], const double b[3]) { return std::sqrt(vec3_dist2(a, b)); }
double vec2_dist(const double a[2], const double b[2]) {
  double dx = a[0] - b[0], dy = a[1] - b[1];
  return std::sqrt(dy * dy + dx * dx);
}
float vec3f_dist2(const float a[3], const float b[3]) {
  float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return dz * dz + (dx * dx + dy * dy);
}
float vec3f_dist(const float a[3], const float b[3]) { return std::sqrt(vec3f_dist2(a, b)); }
float vec3f_dist_precise(const float a[3], const float b[3]) {
  return float(std::sqrt(double(vec3f_dist2(a, b))));
}
void vec3_swap(double a[3], double b[3]) {
  for (int i = 0; i < 3; i++) std::swap(a[i], b[i]);
}
void vec3f_swap(float a[3], float b[3]) {
  for (int i = 0; i < 3; i++) std::swap(a[i], b[i]);
}

// The chosen axis keeps the result at least half as long as v: with |v.x| <= |v|/2 the y and z
// parts dominate, otherwise x survives the product with the y axis. For v = (3, 0, 0) the axis is
// (0, 1, 0) and the result (0, 0, -3). A zero v gives zero.
template <class T>
static void perpendicular(const T v[3], T out[3]) {
  T len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  T a[3] = {1, 0, 0};
  if (std::fabs(v[0]) > len / 2) {
    a[0] = 0;
    a[1] = 1;
  }
  // All three products are formed before out is written, so out may be v itself.
  T r0 = a[1] * v[2] - a[2] * v[1], r1 = a[2] * v[0] - a[0] * v[2], r2 = a[0] * v[1] - a[1] * v[0];
  out[0] = r0;
  out[1] = r1;
  out[2] = r2;
}
void vec3_perpendicular(const double v[3], double out[3]) { perpendicular(v, out); }
void vec3f_perpendicular(const float v[3], float out[3]) { perpendicular(v, out); }

double double_powi(double x, int n) {
  // Negating in unsigned arithmetic stays defined for the smallest int, whose magnitude doesn't
  // fit in an int.
  unsigned int m = n < 0 ? 0u - unsigned(n) : unsigned(n);
  double r = 1.0, p = x;
  // Each set bit of m multiplies in the matching power of x. For n = 13, binary 1101, r goes x,
  // x^5, x^13 while p goes x, x^2, x^4, x^8. With n = 0 the loop is skipped and the result is 1,
  // for x = 0 too.
  while (m) {
    if (m & 1u) r *= p;
    m >>= 1;
    if (m) p *= p;
  }
  return n < 0 ? 1.0 / r : r;
}

float float_powi(float x, int n) {
  unsigned int m = n < 0 ? 0u - unsigned(n) : unsigned(n);
  float r = 1.0f, p = x;
  while (m) {
    if (m & 1u) r *= p;
    m >>= 1;
    if (m) p *= p;
  }
  // The reciprocal is taken in double and rounded to float at the end; the power itself is
  // accumulated in float.
  return n < 0 ? float(1.0 / double(r)) : r;
}

// |v| without the underflow of the squares for tiny vectors (the plain sum elsewhere, so that
// ordinary lengths are the usual rounding).
static double robust_length(const double v[3]) {
  double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // From this length upwards the sum of squares is at least about 1e-300 and still a normal
  // double, so the plain root is good enough.
  if (l >= 1e-150) return l;
  double m = std::max(std::fabs(v[0]), std::max(std::fabs(v[1]), std::fabs(v[2])));
  // Dividing by a zero or infinite maximum would turn the result into NaN, so the plain length is
  // kept.
  if (m == 0.0 || !std::isfinite(m)) return l;
  // Scaling by the largest component keeps the squares near 1. For (3e-200, 4e-200, 0) the plain
  // squares underflow to 0, but here 4e-200 * sqrt(0.75^2 + 1) gives 5e-200.
  double x = v[0] / m, y = v[1] / m, z = v[2] / m;
  return m * std::sqrt(x * x + y * y + z * z);
}

int vec3_normalize(const double v[3], double out[3]) {
  double l = robust_length(v);
  // Above DBL_MIN the reciprocal below stays finite; at or under it the vector counts as zero.
  if (l <= DBL_MIN) {
    out[0] = out[1] = out[2] = 0.0;
    return 1;
  }
  double r = 1.0 / l;
  out[0] = v[0] * r;
  out[1] = v[1] * r;
  out[2] = v[2] * r;
  return 0;
}

int vec3_normalize_flt_tol(const double v[3], double out[3]) {
  double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // The limit is far above the range where squares of doubles underflow, so the plain root
  // suffices here.
  if (l < double(FLT_MIN)) {
    out[0] = out[1] = out[2] = 0.0;
    return 1;
  }
  double r = 1.0 / l;
  out[0] = v[0] * r;
  out[1] = v[1] * r;
  out[2] = v[2] * r;
  return 0;
}

int vec3f_normalize(const float v[3], float out[3]) {
  // The squares are floats: a component of 1e-23 squares to 0, so such a vector is degenerate
  // although its true length is far above FLT_MIN.
  float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (l < FLT_MIN) {
    out[0] = out[1] = out[2] = 0.0f;
    return 1;
  }
  float r = 1.0f / l;
  // Reached with r = 0 when the length is infinite, which already happens when the squares
  // overflow, as for a component of 2e19. Unlike the degenerate branch above, this one doesn't
  // zero out.
  if (r == 0.0f) return 1;
  out[0] = v[0] * r;
  out[1] = v[1] * r;
  out[2] = v[2] * r;
  return 0;
}

int vec3f_normalize_dsqrt(const float v[3], float out[3]) {
  // The sum is still formed in float; the switch to double covers the root alone.
  float l = float(std::sqrt(double(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])));
  if (l <= FLT_MIN) {
    out[0] = out[1] = out[2] = 0.0f;
    return 1;
  }
  float r = 1.0f / l;
  out[0] = v[0] * r;
  out[1] = v[1] * r;
  out[2] = v[2] * r;
  return 0;
}

int vec2_normalize_tol(const double v[2], double out[2], double tol) {
  double l = std::sqrt(v[0] * v[0] + v[1] * v[1]);
  // The limit is twice tol: with tol = 0.5 a length of 0.9 is rejected, while exactly 1 is
  // accepted.
  if (l < 2.0 * tol) {
    out[0] = out[1] = 0.0;
    return 1;
  }
  out[0] = v[0] / l;
  out[1] = v[1] / l;
  return 0;
}

int vec2f_normalize_tol(const float v[2], float out[2], float tol) {
  float l = float(std::sqrt(double(v[0] * v[0] + v[1] * v[1])));
  // The FLT_MIN test catches a zero vector even when tol is 0, which the first test alone would
  // let through to the division.
  if (2.0f * tol > l || l < FLT_MIN) {
    out[0] = out[1] = 0.0f;
    return 1;
  }
  out[0] = v[0] / l;
  out[1] = v[1] / l;
  return 0;
}

namespace {

// r is written while a and b are still being read, so it must not overlap either of them.
template <class T>
inline void cross3(const T* a, const T* b, T* r) {
  r[0] = a[1] * b[2] - a[2] * b[1];
  r[1] = a[2] * b[0] - a[0] * b[2];
  r[2] = a[0] * b[1] - a[1] * b[0];
}
template <class T>
inline T dot3(const T* a, const T* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Cramer with the cofactor vectors of the three rows: x = (b0 c0 + b1 c1 + b2 c2) / det,
// c0 = r1 x r2, c1 = r2 x r0, c2 = r0 x r1.
template <class T>
struct rows_cramer {
  // The determinant stays available to the caller, which has to test it before forming the inverse
  // passed to solve. For rows (2,0,0), (0,4,0), (0,0,5) the cofactors are (20,0,0), (0,10,0),
  // (0,0,8) and det is 40; b = (2, 8, 5) then gives x = (1, 2, 1).
  T c0[3], c1[3], c2[3], det;
  explicit rows_cramer(const T* M) {
    cross3(M + 3, M + 6, c0);
    cross3(M + 6, M + 0, c1);
    cross3(M + 0, M + 3, c2);
    det = dot3(M, c0);
  }
  void solve(const T* b, T* x, T inv) const {
    // The local r lets x be the same array as b.
    T r[3];
    for (int i = 0; i < 3; i++) r[i] = (b[0] * c0[i] + b[1] * c1[i] + b[2] * c2[i]) * inv;
    x[0] = r[0];
    x[1] = r[1];
    x[2] = r[2];
  }
};

// Columns: x_i = b . (t_j x t_k) / det with (i, j, k) cyclic, det = t0 . (t1 x t2).
template <class T>
struct cols_cramer {
  T k0[3], k1[3], k2[3], det;
  explicit cols_cramer(const T* t) {
    cross3(t + 3, t + 6, k0);
    cross3(t + 6, t + 0, k1);
    cross3(t + 0, t + 3, k2);
    det = dot3(t, k0);
  }
  void solve(const T* b, T* x, T inv) const {
    T r0 = dot3(b, k0) * inv, r1 = dot3(b, k1) * inv, r2 = dot3(b, k2) * inv;
    x[0] = r0;
    x[1] = r1;
    x[2] = r2;
  }
};

// Compares |det| with 1e-5 times the product of the column lengths, so scaling a column doesn't
// change the verdict. With a third column at right angles to the other two, those two fail at
// angles up to about 1e-5 rad. A zero column also fails, because of the <=.
template <class T>
bool relative_singular(const T* t, T det) {
  return det * det <= T(1e-10) * dot3(t, t) * dot3(t + 3, t + 3) * dot3(t + 6, t + 6);
}

}  // namespace

int mat3_solve(const double M[9], const double b[3], double x[3]) {
  rows_cramer<double> c(M);
  // An absolute limit: it stops determinants that are zero or below the normal range, but a nearly
  // singular matrix of ordinary size passes. mat3_solve_rel is the stricter choice there.
  if (std::fabs(c.det) <= DBL_MIN) return 1;
  c.solve(b, x, 1.0 / c.det);
  return 0;
}

int mat3_solve_rel(const double T[9], const double b[3], double x[3]) {
  cols_cramer<double> c(T);
  if (relative_singular(T, c.det)) return 1;
  c.solve(b, x, 1.0 / c.det);
  return 0;
}

int mat3f_solve(const float M[9], const float b[3], float x[3]) {
  rows_cramer<float> c(M);
  if (std::fabs(c.det) <= FLT_MIN) return 1;
  c.solve(b, x, 1.0f / c.det);
  return 0;
}

int mat3f_solve_rel(const float T[9], const float b[3], float x[3]) {
  cols_cramer<float> c(T);
  if (relative_singular(T, c.det)) return 1;
  c.solve(b, x, 1.0f / c.det);
  return 0;
}

// The returned determinant doubles as the status: 0.0 means that x was not written.
double mat3_solve_det(const double M[9], const double b[3], double x[3]) {
  rows_cramer<double> c(M);
  if (std::fabs(c.det) <= DBL_MIN) return 0.0;
  c.solve(b, x, 1.0 / c.det);
  return c.det;
}

double mat3_solve_transposed_det(const double T[9], const double b[3], double x[3]) {
  cols_cramer<double> c(T);
  if (std::fabs(c.det) <= DBL_MIN) return 0.0;
  c.solve(b, x, 1.0 / c.det);
  return c.det;
}

float mat3f_solve_det(const float M[9], const float b[3], float x[3]) {
  rows_cramer<float> c(M);
  if (std::fabs(c.det) < FLT_MIN) return 0.0f;
  c.solve(b, x, 1.0f / c.det);
  return c.det;
}

namespace {

template <class T>
T reciprocal(T v) {
  return T(1.0 / double(v));
}

// Rows are not swapped. p, q and r record which row of R supplied the pivot of columns 0, 1 and 2,
// and the final copy puts them in order. M is copied into R first and out written last, so out may
// be M, and a zero pivot leaves it untouched.
template <class T>
int invert3(const T* M, T* out) {
  T R[3][6];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      R[i][j] = M[3 * i + j];
      R[i][3 + j] = i == j ? T(1) : T(0);
    }
  auto eliminate = [&](int target, int pivot, int col) {
    T f = R[target][col] / R[pivot][col];
    for (int j = col + 1; j < 3; j++) R[target][j] -= f * R[pivot][j];
    // Skipping zero entries of the right half leaves the matching target entries exactly as they
    // are, even if f is infinite.
    for (int j = 3; j < 6; j++)
      if (R[pivot][j] != T(0)) R[target][j] -= f * R[pivot][j];
    R[target][col] = T(0);
  };
  int p = 0;
  if (std::fabs(R[1][0]) > std::fabs(R[p][0])) p = 1;
  if (std::fabs(R[2][0]) > std::fabs(R[p][0])) p = 2;
  if (R[p][0] == T(0)) return 1;
  // a and b are the two rows other than p. On a tie in column 1 the strict comparison below keeps
  // a as the pivot row.
  int a = p == 0 ? 1 : (p == 1 ? 0 : 1);
  int b = p == 2 ? 0 : 2;
  eliminate(a, p, 0);
  eliminate(b, p, 0);
  int q = a, r = b;
  if (std::fabs(R[b][1]) > std::fabs(R[a][1])) {
    q = b;
    r = a;
  }
  if (R[q][1] == T(0)) return 1;
  eliminate(r, q, 1);
  if (R[r][2] == T(0)) return 1;
  T ir = reciprocal(R[r][2]);
  // Back substitution updates the right half alone; the left half still holds the factors that the
  // next steps read. Row r must be finished before q, and both before p.
  for (int j = 3; j < 6; j++) R[r][j] *= ir;
  for (int j = 3; j < 6; j++) R[q][j] -= R[q][2] * R[r][j];
  T iq = reciprocal(R[q][1]);
  for (int j = 3; j < 6; j++) R[q][j] *= iq;
  for (int j = 3; j < 6; j++) R[p][j] -= R[p][1] * R[q][j] + R[p][2] * R[r][j];
  T ip = reciprocal(R[p][0]);
  for (int j = 3; j < 6; j++) R[p][j] *= ip;
  // For rows (0,1,0), (2,0,0), (0,0,4) the order is 1, 0, 2, and out becomes (0, 0.5, 0), (1, 0,
  // 0), (0, 0, 0.25).
  const int order[3] = {p, q, r};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) out[3 * i + j] = R[order[i]][3 + j];
  return 0;
}

}  // namespace

int mat3_invert(const double M[9], double out[9]) { return invert3(M, out); }
int mat3f_invert(const float M[9], float out[9]) { return invert3(M, out); }

void vec3f_transform(const float p[3], const float M[9], const float t[3], float out[3]) {
  float r[3];
  for (int i = 0; i < 3; i++) r[i] = M[3 * i] * p[0] + M[3 * i + 1] * p[1] + M[3 * i + 2] * p[2] + t[i];
  out[0] = r[0], out[1] = r[1], out[2] = r[2];
}

void vec3_transform_mixed(const double p[3], const float M[9], const float t[3], double out[3]) {
  double r[3];
  for (int i = 0; i < 3; i++)
    r[i] = double(M[3 * i]) * p[0] + double(M[3 * i + 1]) * p[1] + double(M[3 * i + 2]) * p[2] + double(t[i]);
  out[0] = r[0], out[1] = r[1], out[2] = r[2];
}

void vec3_transform(const double p[3], const double M[9], const double t[3], double out[3]) {
  double r[3];
  for (int i = 0; i < 3; i++) r[i] = M[3 * i] * p[0] + M[3 * i + 1] * p[1] + M[3 * i + 2] * p[2] + t[i];
  out[0] = r[0], out[1] = r[1], out[2] = r[2];
}

void mat3f_mul_vec(const float M[9], const float v[3], float out[3]) {
  float r[3];
  for (int i = 0; i < 3; i++) r[i] = M[3 * i] * v[0] + M[3 * i + 1] * v[1] + M[3 * i + 2] * v[2];
  out[0] = r[0], out[1] = r[1], out[2] = r[2];
}

void mat3f_mul_vec3(const float M[9], const double v[3], double out[3]) {
  double r[3];
  for (int i = 0; i < 3; i++) r[i] = double(M[3 * i]) * v[0] + double(M[3 * i + 1]) * v[1] + double(M[3 * i + 2]) * v[2];
  out[0] = r[0], out[1] = r[1], out[2] = r[2];
}

// The sums run in double and are narrowed to float once, at the end.
void mat3_mul_vec3f(const double M[9], const float v[3], float out[3]) {
  double r[3];
  for (int i = 0; i < 3; i++) r[i] = M[3 * i] * double(v[0]) + M[3 * i + 1] * double(v[1]) + M[3 * i + 2] * double(v[2]);
  out[0] = float(r[0]), out[1] = float(r[1]), out[2] = float(r[2]);
}

void vec3f_segment_line_closest(const float p[3], const float d[3], const float a[3], const float b[3],
                                float* dist2, float* u, float q[3]) {
  float e[3], w[3];
  for (int i = 0; i < 3; i++) {
    e[i] = b[i] - a[i];
    w[i] = a[i] - p[i];
  }
  float dd = dot3(d, d), ee = dot3(e, e), de = dot3(d, e), dw = dot3(d, w), we = dot3(w, e);
  // This is |d x e|^2, zero when the segment is parallel to the line or when either has no length.
  // Then a is taken as the closest point, with u = 0.
  float den = ee * dd - de * de;
  float uu = 0.0f;
  if (den != 0.0f) {
    // Minimises the distance over the infinite line through a and b; clamping then restricts it to
    // the segment. For p = 0, d = (0,0,2), a = (1,-1,0), b = (1,3,0), uu = 16 / 64 = 0.25, q = (1,
    // 0, 0) and dist2 = 4.
    uu = (dw * de - we * dd) / den;
    if (uu < 0.0f) uu = 0.0f;
    if (uu > 1.0f) uu = 1.0f;
    for (int i = 0; i < 3; i++) q[i] = (1.0f - uu) * a[i] + uu * b[i];
  } else {
    for (int i = 0; i < 3; i++) q[i] = a[i];
  }
  float r[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, c[3];
  cross3(r, d, c);
  if (dist2) *dist2 = dot3(c, c);
  if (u) *u = uu;
}

void vec3_axis_rotation(const double axis[3], const double c[3], double angle, const double s[3], double R[9],
                        double t[3], double Ri[9], double ti[3]) {
  // u, v, w form a right-handed frame with u on the axis. The normalising results are dropped: an
  // axis too short to normalise leaves the frame zero, so R and Ri are all zero.
  double u[3], v[3], w[3], pv[3];
  (void)vec3_normalize(axis, u);
  vec3_perpendicular(u, pv);
  (void)vec3_normalize(pv, v);
  cross3(u, v, w);
  double cs = std::cos(angle), sn = std::sin(angle);
  double v2[3], w2[3];
  for (int i = 0; i < 3; i++) {
    v2[i] = v[i] * cs - w[i] * sn;
    w2[i] = w[i] * cs + v[i] * sn;
  }
  // Keeps the part along u and turns the v, w part: v goes to v cos + w sin. The turned vectors v2
  // and w2 stand on the row side of the products, hence their opposite signs.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) R[3 * i + j] = u[i] * u[j] + v[i] * v2[j] + w[i] * w2[j];
  double Rc[3], Rtc[3];
  for (int i = 0; i < 3; i++) {
    Rc[i] = R[3 * i] * c[0] + R[3 * i + 1] * c[1] + R[3 * i + 2] * c[2];
    Rtc[i] = R[i] * c[0] + R[3 + i] * c[1] + R[6 + i] * c[2];
  }
  // The inverse of a rotation is its transpose, so no matrix has to be inverted.
  double Rt[9];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) Rt[3 * i + j] = R[3 * j + i];
  for (int i = 0; i < 3; i++) {
    // c itself is mapped to c + s. For a quarter turn about z with c = (1, 0, 0) and s = 0, t is
    // (1, -1, 0) and the point (2, 0, 0) lands on (1, 1, 0). ti leaves s out, so the second pair
    // undoes the first when s is zero.
    t[i] = c[i] - Rc[i] + s[i];
    ti[i] = c[i] - Rtc[i];
  }
  for (int i = 0; i < 9; i++) Ri[i] = Rt[i];
}

void vec3_axis_rotation_no_shift(const double axis[3], const double c[3], double angle, double R[9], double t[3],
                                 double Ri[9], double ti[3]) {
  const double zero[3] = {0.0, 0.0, 0.0};
  vec3_axis_rotation(axis, c, angle, zero, R, t, Ri, ti);
}

}  // namespace gridbrick
