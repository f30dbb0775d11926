// Guarded vector and angle helpers.
#include "geoprim/sl_helpers.h"

#include "geoprim/park_miller.h"

#include <cmath>
#include <cstdlib>

namespace gridbrick {

namespace {
// Does scalar, vector and angle arithmetic on small caller-owned arrays, replacing results that
// near-zero lengths or divisors would spoil with fixed values such as 0 or 1e14. The larger
// functions are built from the smaller ones: a vertex angle forms its edges with SL_sub, passes
// them to SL_vector_angle and ends in guarded_acos. No state is kept between calls. tol is
// absolute, so very small geometry counts as degenerate whatever its proportions.
constexpr double tol = 5e-16;
constexpr double sl_pi = 3.1415926;
constexpr double sl_two_pi = 6.283185307;

// Takes the product of the squared lengths, hence the root. Rounding can push dot / m just past 1
// or -1, where acos would give NaN, so those cases are answered directly.
double guarded_acos(double dot, double len2_product) {
  double m = std::sqrt(len2_product);
  if (m < tol) return 0.0;
  if (dot > m) return 0.0;
  if (dot < -m) return sl_pi;
  return std::acos(dot / m);
}
}  // namespace

double SL_max(double a, double b) { return a > b ? a : b; }
double SL_min(double a, double b) { return a < b ? a : b; }
int SL_imax(int a, int b) { return a > b ? a : b; }
int SL_imin(int a, int b) { return a < b ? a : b; }
double SL_max4(double a, double b, double c, double d) {
  double m = a;
  if (b > m) m = b;
  if (c > m) m = c;
  if (d > m) m = d;
  return m;
}
double SL_min4(double a, double b, double c, double d) {
  double m = a;
  if (b < m) m = b;
  if (c < m) m = c;
  if (d < m) m = d;
  return m;
}
int SL_imax4(int a, int b, int c, int d) {
  int m = a;
  if (b > m) m = b;
  if (c > m) m = c;
  if (d > m) m = d;
  return m;
}
int SL_imin4(int a, int b, int c, int d) {
  int m = a;
  if (b < m) m = b;
  if (c < m) m = c;
  if (d < m) m = d;
  return m;
}
double SL_max5(double a, double b, double c, double d, double e) {
  double m = a;
  if (b > m) m = b;
  if (c > m) m = c;
  if (d > m) m = d;
  if (e > m) m = e;
  return m;
}
// The sign follows a: -3 gives -1, not 1.
int SL_mod2(int a) { return a % 2; }

// For x >= 0 this is the odd integer r with r - 1 <= x < r + 1: 2.5 has t = 2 and gives 2 + 1 = 3,
// and 3.7 also gives 3.
int SL_round_odd(double x) {
  int t = int(x);
  int f = int(std::floor(x));
  return SL_mod2(t) != 0 ? f : f + 1;
}

int SL_round_even(double x) {
  int t = int(x);
  int f = int(std::floor(x));
  return SL_mod2(t) != 1 ? f : f + 1;
}

void SL_reverse_ints(int n, int* a) {
  for (int i = 0, j = n - 1; i < j; i++, j--) {
    int t = a[i];
    a[i] = a[j];
    a[j] = t;
  }
}

void SL_order_ints(int* a, int* b) {
  if (*b < *a) {
    int t = *a;
    *a = *b;
    *b = t;
  }
}

void SL_order_doubles(double* a, double* b) {
  if (*a > *b) {
    double t = *a;
    *a = *b;
    *b = t;
  }
}

// Three-way comparison; a plain difference would overflow for values of opposite sign.
int SL_compare_ints(const void* a, const void* b) {
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return (x > y) - (x < y);
}

void SL_sort_ints(int* a, int n) {
  if (n > 0) std::qsort(a, std::size_t(n), sizeof(int), SL_compare_ints);
}

// 1e14 stands in for an infinite ratio, whatever the signs of a and b.
double SL_safe_divide(double a, double b) { return std::fabs(b) > tol ? a / b : 1e14; }
double SL_ratio_max_min(double a, double b) { return SL_safe_divide(SL_max(a, b), SL_min(a, b)); }
double SL_ratio_or_zero(double a, double b) {
  if (std::fabs(a) < tol || std::fabs(b) < tol) return 0.0;
  return a / b;
}
// A negative divisor is treated like zero, so b = -2 also gives 1e14.
double SL_divide_pos(double a, double b) { return b > tol ? a / b : 1e14; }
double SL_divide_pos_or_zero(double a, double b) { return b > tol ? a / b : 0.0; }

void SL_shuffle(int n, int* a) {
  for (int i = 0; i < n; i++) a[i] = i;
  // An own generator, not rand(): the same order on every machine and in every thread, and the
  // caller's rand() sequence is left alone. Two draws give 30 bits, so long loops are covered.
  park_miller gen(20);
  for (int i = 0; i < n; i++) {
    int hi = gen.next();
    int lo = gen.next();
    // The modulus n - i keeps j in i .. n - 1, so places already filled stay put.
    int j = i + int(((unsigned(hi) << 15) | unsigned(lo)) % unsigned(n - i));
    int t = a[i];
    a[i] = a[j];
    a[j] = t;
  }
}

// 407 shrinks to 40 and then 4, giving 3. Zero and negative numbers give 1.
int SL_num_digits(int a) {
  int d = 1;
  while (a > 9) {
    a /= 10;
    d++;
  }
  return d;
}

void SL_copy3(const double* v, double* out) {
  for (int i = 0; i < 3; i++) out[i] = v[i];
}
void SL_scale(double s, const double* v, double* out) {
  for (int i = 0; i < 3; i++) out[i] = s * v[i];
}
void SL_set_length(double s, double* v, double* out) {
  (void)SL_normalize(v, v);
  SL_scale(s, v, out);
}
void SL_lincomb(double a, const double* u, double b, const double* v, double* out) {
  for (int i = 0; i < 3; i++) out[i] = a * u[i] + b * v[i];
}
// t is the weight of p, not of q: t = 0.25, p = 10 and q = 2 give 0.25 * 8 + 2 = 4.
void SL_lerp(double t, const double* p, const double* q, double* out) {
  for (int i = 0; i < 3; i++) out[i] = t * (p[i] - q[i]) + q[i];
}
void SL_lerp_f(double t, const float* p, const float* q, float* out) {
  float ft = float(t);
  for (int i = 0; i < 3; i++) out[i] = ft * (p[i] - q[i]) + q[i];
}
void SL_lerp_fd(double t, const float* p, const float* q, double* out) {
  float ft = float(t);
  for (int i = 0; i < 3; i++) out[i] = double(ft * (p[i] - q[i]) + q[i]);
}
void SL_add(const double* u, const double* v, double* out) {
  for (int i = 0; i < 3; i++) out[i] = u[i] + v[i];
}
void SL_sub(const double* u, const double* v, double* out) {
  for (int i = 0; i < 3; i++) out[i] = u[i] - v[i];
}
double SL_dot(const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }
double SL_edge_dot(const double* a, const double* b, const double* c) {
  double u[3], v[3];
  SL_sub(a, b, u);
  SL_sub(c, b, v);
  return SL_dot(u, v);
}
double SL_dot_xy(const double* u, const double* v) { return u[0] * v[0] + u[1] * v[1]; }
// The temporaries allow out to be the same array as u or v.
void SL_cross(const double* u, const double* v, double* out) {
  double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}
void SL_edge_cross(const double* a, const double* b, const double* c, double* out) {
  double u[3], v[3];
  SL_sub(a, b, u);
  SL_sub(c, b, v);
  SL_cross(u, v, out);
}
void SL_cross_diff(const double* u, const double* a, const double* b, double* out) {
  double d[3];
  SL_sub(a, b, d);
  SL_cross(u, d, out);
}
// The result lies in the triangle's plane, at right angles to a - b and pointing to c's side. Its
// length is that of a - b, not 1; collinear points give zero.
void SL_inplane_normal(const double* a, const double* b, const double* c, double* out) {
  double n[3], e[3];
  SL_edge_cross(a, b, c, n);
  (void)SL_normalize(n, n);
  SL_sub(a, b, e);
  SL_cross(n, e, out);
}
// The length is taken first, so out may be v. A vector no longer than tol becomes zero and returns
// 1.
int SL_normalize(const double* v, double* out) {
  double l = SL_length(v);
  if (l > tol) {
    for (int i = 0; i < 3; i++) out[i] = v[i] / l;
    return 0;
  }
  out[0] = out[1] = out[2] = 0.0;
  return 1;
}
// Replaces v by the projection of u onto it. The limit applies to the squared length, so v counts
// as zero below a length of about 2.2e-8.
void SL_project_onto(const double* u, double* v) {
  double vv = SL_dot(v, v);
  if (vv < tol) {
    v[0] = v[1] = v[2] = 0.0;
    return;
  }
  double f = SL_dot(u, v) / vv;
  for (int i = 0; i < 3; i++) v[i] *= f;
}
double SL_length(const double* v) { return std::sqrt(SL_dot(v, v)); }
double SL_length_xy(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1]); }
double SL_dist(const double* a, const double* b) { return std::sqrt(SL_dist2(a, b)); }
double SL_dist2(const double* a, const double* b) {
  double d[3];
  SL_sub(a, b, d);
  return SL_dot(d, d);
}
double SL_dist2_xy(const double* a, const double* b) {
  double dx = a[0] - b[0], dy = a[1] - b[1];
  return dx * dx + dy * dy;
}
// Subtracts and squares in float and widens only the sum, whereas SL_dist2_fd widens first.
double SL_dist2_f(const float* a, const float* b) {
  float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return double(dx * dx + dy * dy + dz * dz);
}
double SL_dist2_fd(const float* a, const double* b) {
  double dx = double(a[0]) - b[0], dy = double(a[1]) - b[1], dz = double(a[2]) - b[2];
  return dx * dx + dy * dy + dz * dz;
}
// Distance of c from the line through a and b, as parallelogram area over base: area 12 over base
// 4 gives 3. Coinciding a and b give 1e14.
double SL_point_line_dist(const double* a, const double* b, const double* c) {
  double n[3];
  SL_edge_cross(a, b, c, n);
  return SL_safe_divide(SL_length(n), SL_dist(a, b));
}
// Signed, and a true distance only when n has unit length; otherwise it is scaled by that length.
double SL_plane_dist(const double* p, const double* n, const double* c) {
  double d[3];
  SL_sub(p, c, d);
  return SL_dot(d, n);
}

double SL_vector_angle(const double* u, const double* v) { return guarded_acos(SL_dot(u, v), SL_dot(u, u) * SL_dot(v, v)); }

double SL_vertex_angle(const double* a, const double* b, const double* c) {
  double u[3], v[3];
  SL_sub(a, b, u);
  SL_sub(c, b, v);
  return SL_vector_angle(u, v);
}

// n1 points from line bc towards a, n2 from line ab towards c. Only when d lies behind both is the
// angle taken the long way round, so a right angle becomes 3/2 pi.
double SL_vertex_angle_reflex(const double* a, const double* b, const double* c, const double* d) {
  double ang = SL_vertex_angle(a, b, c);
  double n1[3], n2[3];
  SL_inplane_normal(c, b, a, n1);
  SL_inplane_normal(a, b, c, n2);
  if (SL_plane_dist(d, n1, b) < 0 && SL_plane_dist(d, n2, b) < 0) return sl_two_pi - ang;
  return ang;
}

// Crossing with w drops the parts along w, so x is the angle seen along the axis. The sign test
// extends it to the counterclockwise turn from a to c: with b at the origin, w = (0, 0, 1), a =
// (1, 0, 0) and c = (0, -1, 0) give 3/2 pi.
double SL_angle_about_axis(const double* a, const double* b, const double* c, const double* w) {
  double u[3], v[3], ba[3];
  SL_cross_diff(w, a, b, u);
  SL_cross_diff(w, c, b, v);
  double x = SL_vector_angle(u, v);
  SL_sub(b, a, ba);
  return SL_dot(ba, v) < 0 ? sl_two_pi - x : x;
}

// Measures both edges in a basis at right angles to w and subtracts. The difference is not wrapped
// and can be negative, unlike that of SL_angle_xy.
double SL_projected_angle(const double* a, const double* b, const double* c, const double* w) {
  double d[3], dw[3], e1[3], e2[3], t[3];
  SL_sub(a, b, d);
  SL_cross(d, w, dw);
  SL_cross(dw, w, t);
  (void)SL_normalize(t, e1);
  (void)SL_normalize(dw, e2);
  double a1 = SL_dot(a, e1), a2 = SL_dot(a, e2), b1 = SL_dot(b, e1), b2 = SL_dot(b, e2), c1 = SL_dot(c, e1),
         c2 = SL_dot(c, e2);
  return std::atan2(a1 - b1, a2 - b2) - std::atan2(c1 - b1, c2 - b2);
}

// x goes to atan2 first, so angles run clockwise from the y axis and a's minus c's is the
// counterclockwise turn from a to c.
double SL_angle_xy(const double* a, const double* b, const double* c) {
  double r = std::atan2(a[0] - b[0], a[1] - b[1]) - std::atan2(c[0] - b[0], c[1] - b[1]);
  return r < 0 ? r + sl_two_pi : r;
}

// A nonzero flag negates p in the caller's array, and it stays negated.
double SL_vector_angle_xy(double* p, const double* q, int flag) {
  if (flag) {
    p[0] = -p[0];
    p[1] = -p[1];
  }
  return guarded_acos(SL_dot_xy(p, q), SL_dot_xy(p, p) * SL_dot_xy(q, q));
}

// Lines have no direction, so the absolute dot product keeps the result within 0 .. pi/2.
// Degenerate input gives a right angle, not the 0 of SL_vector_angle.
double SL_line_angle(const double* u, const double* v) {
  double m = std::sqrt(SL_dot(u, u) * SL_dot(v, v));
  if (m < 1.1920928955078125e-7) return 1.5707963;
  double c = std::fabs(SL_dot(u, v)) / m;
  if (c > 0.9999998807907104) return 0.0;
  return std::acos(c);
}

double SL_segment_angle(const double* a, const double* b, const double* c, const double* d) {
  double u[3], v[3];
  SL_sub(b, a, u);
  SL_sub(d, c, v);
  return SL_line_angle(u, v);
}

// Needs no trigonometry: directions +x, +y, -x, -y give 0, 1, 2, 3, and (1, -1) gives -0.5 + 4 =
// 3.5. Use it for ordering directions, not as radians.
double SL_pseudo_angle(double x, double y) {
  double s = std::fabs(x) + std::fabs(y);
  double d = (std::fabs(y) < tol || s < tol) ? 0.0 : y / s;
  if (x < 0) return 2.0 - d;
  if (y < 0) return d + 4.0;
  return d;
}

}  // namespace gridbrick
