// Triangle quality functions of the 2-D patch and their exact gradients at the free vertex.
#include "smoothing/optimiser/triangle_quality.h"

#include <cmath>

#include "smoothing/optimiser/smoothing_error.h"

namespace gridbrick {

namespace {

// Scores a triangle by its cosines, angles, sines, scaled Jacobians, shape, condition or area, and
// differentiates these scores, apart from the plain area, as p0 moves with p1 and p2 fixed. Nearly
// every function builds a tri, checks the lengths it will divide by, and then combines the stored
// lengths, area and derivatives. Variants that negate, take an angle or take a sine call a simpler
// function first and rework its output in place. Bad input leaves through smoothing_error, which
// throws, so a return value of 0 is the only one. Names with "free" treat just the corner at p0.
constexpr double tiny = 1e-15;
// Times a squared side, this is twice the area of the equilateral triangle on that side,
// comparable with area2.
constexpr double half_sqrt3 = 0.8660254037844386;
// Scales area over the sum of squared sides so that an equilateral triangle scores 1: with unit
// sides, 6.9282 * 0.43301 / 3 = 1.
constexpr double shape_scale = 6.92820323027551;

[[noreturn]] void colocated() { smoothing_error(57, 0, "Colocated vertices"); }

// Lengths, squared lengths, twice the signed area and the derivatives at p0 of one triangle.
struct tri {
  // Side a lies opposite p0, b opposite p1 and c opposite p2, so corner 0 lies between b and c,
  // corner 1 between a and c, corner 2 between a and b.
  double a2, b2, c2, a, b, c, area2;
  double grad_area2[2];
  double db2[2], dc2[2];  // derivatives of b^2 and c^2 (a does not depend on p0)
  tri(const double* p0, const double* p1, const double* p2) {
    const double ax = p1[0] - p2[0], ay = p1[1] - p2[1];
    const double bx = p0[0] - p2[0], by = p0[1] - p2[1];
    const double cx = p0[0] - p1[0], cy = p0[1] - p1[1];
    a2 = ax * ax + ay * ay;
    b2 = bx * bx + by * by;
    c2 = cx * cx + cy * cy;
    a = std::sqrt(a2);
    b = std::sqrt(b2);
    c = std::sqrt(c2);
    // Positive when p0, p1, p2 run counter-clockwise: (0,0), (1,0), (0,1) gives 1. It is linear in
    // p0, so its gradient below does not depend on p0.
    area2 = p1[0] * p2[1] - p2[0] * p1[1] + (p1[1] - p2[1]) * p0[0] + (p2[0] - p1[0]) * p0[1];
    grad_area2[0] = p1[1] - p2[1];
    grad_area2[1] = p2[0] - p1[0];
    db2[0] = 2 * bx;
    db2[1] = 2 * by;
    dc2[0] = 2 * cx;
    dc2[1] = 2 * cy;
  }
  // The limit applies to squares here, so a side shorter than about 3.2e-8 is already refused,
  // while check_lengths accepts sides down to 1e-15. Swapping the two checks changes which
  // triangles raise the error.
  void check_squares() const {
    if (a2 < tiny || b2 < tiny || c2 < tiny) colocated();
  }
  void check_lengths() const {
    if (a < tiny || b < tiny || c < tiny) colocated();
  }
  // The law of cosines at corners p0, p1, p2 in that order. It divides by all three lengths, so
  // callers check them first.
  void cosines(double cs[3]) const {
    cs[0] = (b2 + c2 - a2) / (2 * b * c);
    cs[1] = (a2 + c2 - b2) / (2 * a * c);
    cs[2] = (a2 + b2 - c2) / (2 * a * b);
  }
  // d(N / D) with N and D and their gradients.
  static void quotient(double N, const double dN[2], double D, const double dD[2], double out[2]) {
    for (int k = 0; k < 2; ++k) out[k] = (dN[k] * D - N * dD[k]) / (D * D);
  }
  // Differentiates the three quotients of cosines. Since a is constant, rows 1 and 2 need only the
  // derivative of c or of b in their denominators. All three lengths must be nonzero.
  void cosine_gradients(double (*g)[2]) const {
    // d(bc) = c db + b dc, with db = d(b^2) / (2b).
    double dN[2], dD[2];
    for (int k = 0; k < 2; ++k) {
      dN[k] = db2[k] + dc2[k];
      dD[k] = 2 * (c * db2[k] / (2 * b) + b * dc2[k] / (2 * c));
    }
    quotient(b2 + c2 - a2, dN, 2 * b * c, dD, g[0]);
    for (int k = 0; k < 2; ++k) {
      dN[k] = dc2[k] - db2[k];
      dD[k] = 2 * a * dc2[k] / (2 * c);
    }
    quotient(a2 + c2 - b2, dN, 2 * a * c, dD, g[1]);
    for (int k = 0; k < 2; ++k) {
      dN[k] = db2[k] - dc2[k];
      dD[k] = 2 * a * db2[k] / (2 * b);
    }
    quotient(a2 + b2 - c2, dN, 2 * a * b, dD, g[2]);
  }
  double shape() const { return shape_scale * (area2 / 2) / (a2 + b2 + c2); }
  void shape_gradient(double out[2]) const {
    const double S = a2 + b2 + c2;
    for (int k = 0; k < 2; ++k) {
      const double dS = db2[k] + dc2[k];  // 4 p0 - 2 p1 - 2 p2
      // Quotient rule for area over S; half of grad_area2 is the gradient of the area, hence 2 * S
      // in the first term.
      out[k] = shape_scale * (grad_area2[k] / (2 * S) - (area2 / 2) * dS / (S * S));
    }
  }
};

void negate(double* v, int n) {
  for (int i = 0; i < n; ++i) v[i] = -v[i];
}
void negate_rows(double (*g)[2], int n) {
  for (int i = 0; i < n; ++i) g[i][0] = -g[i][0], g[i][1] = -g[i][1];
}

}  // namespace

int tri_corner_cosines(const double* p0, const double* p1, const double* p2, double* v, int* n) {
  const tri t(p0, p1, p2);
  t.check_squares();
  t.cosines(v);
  *n = 3;
  return 0;
}

int tri_corner_neg_cosines(const double* p0, const double* p1, const double* p2, double* v, int* n) {
  (void)tri_corner_cosines(p0, p1, p2, v, n);
  negate(v, 3);
  return 0;
}

// Angles are in radians and keep the corner order of the cosines, which they overwrite in v.
int tri_corner_angles(const double* p0, const double* p1, const double* p2, double* v, int* n) {
  (void)tri_corner_cosines(p0, p1, p2, v, n);
  for (int i = 0; i < 3; ++i) v[i] = std::acos(v[i]);
  return 0;
}

int tri_corner_neg_angles(const double* p0, const double* p1, const double* p2, double* v, int* n) {
  (void)tri_corner_angles(p0, p1, p2, v, n);
  negate(v, 3);
  return 0;
}

int tri_corner_sines(const double* p0, const double* p1, const double* p2, double* v, int* n) {
  const tri t(p0, p1, p2);
  if (t.a2 < tiny) colocated();
  if (t.b2 < tiny || t.c2 < tiny) colocated();
  const double cos0 = (t.b2 + t.c2 - t.a2) / (2 * t.b * t.c);
  v[0] = std::sqrt(1 - cos0 * cos0);
  // The law of sines gives the other two from the sine at p0. With a = 5, b = 4, c = 3 the cosine
  // at p0 is 0 and the sines are 1, 0.8 and 0.6.
  v[1] = t.b * v[0] / t.a;
  v[2] = t.c * v[0] / t.a;
  *n = 3;
  return 0;
}

int tri_free_cosine(const double* p0, const double* p1, const double* p2, double* v, int* n) {
  const tri t(p0, p1, p2);
  // Only b and c are divided by, so p1 and p2 may coincide; the cosine is then 1.
  if (t.b2 < tiny || t.c2 < tiny) colocated();
  v[0] = (t.b2 + t.c2 - t.a2) / (2 * t.b * t.c);
  *n = 1;
  return 0;
}

int tri_free_angle(const double* p0, const double* p1, const double* p2, double* v, int* n) {
  (void)tri_free_cosine(p0, p1, p2, v, n);
  v[0] = std::acos(v[0]);
  return 0;
}

int tri_free_sine(const double* p0, const double* p1, const double* p2, double* v, int* n) {
  (void)tri_free_cosine(p0, p1, p2, v, n);
  v[0] = std::sqrt(1 - v[0] * v[0]);
  return 0;
}

int tri_equilateral_deviation(const double* p0, const double* p1, const double* p2, double* v, int* n) {
  const tri t(p0, p1, p2);
  if (t.a2 < tiny) colocated();
  const double k = half_sqrt3 * t.a2;
  // Zero is the best value, reached when the signed area equals that of the equilateral triangle
  // on side a. A flat triangle gives -1 and a mirrored equilateral one -4. Sliding p0 parallel to
  // side a changes nothing, as only the area enters.
  v[0] = -((t.area2 - k) / k) * ((t.area2 - k) / k);
  *n = 1;
  return 0;
}

int tri_corner_scaled_jacobians(const double* p0, const double* p1, const double* p2, double* v, int* n) {
  const tri t(p0, p1, p2);
  t.check_lengths();
  // Each value is the sine of its corner with the sign of the area, so unlike tri_corner_sines it
  // tells a clockwise triangle from a counter-clockwise one. An equilateral triangle gives 0.866
  // three times.
  v[0] = t.area2 / (t.b * t.c);
  v[1] = t.area2 / (t.a * t.c);
  v[2] = t.area2 / (t.a * t.b);
  *n = 3;
  return 0;
}

int tri_free_scaled_jacobian(const double* p0, const double* p1, const double* p2, double* v, int* n) {
  const tri t(p0, p1, p2);
  if (t.b < tiny || t.c < tiny) colocated();
  v[0] = t.area2 / (t.b * t.c);
  *n = 1;
  return 0;
}

int tri_shape(const double* p0, const double* p1, const double* p2, double* v, int* n) {
  const tri t(p0, p1, p2);
  // Only the sum is divided by, so two coinciding vertices are accepted and score 0; the error
  // needs all three to be almost the same point.
  if (t.a2 + t.b2 + t.c2 < tiny) colocated();
  v[0] = t.shape();
  *n = 1;
  return 0;
}

int tri_neg_inverse_shape(const double* p0, const double* p1, const double* p2, double* v, int* n) {
  (void)tri_shape(p0, p1, p2, v, n);
  // A flat triangle has no finite inverse shape.
  if (v[0] == 0.0) smoothing_error(57, 0, "Division by zero");
  // An equilateral triangle gives -1, and the value falls without bound as a counter-clockwise
  // triangle flattens.
  v[0] = -1.0 / v[0];
  return 0;
}

int tri_neg_free_edge_lengths(const double* p0, const double* p1, const double* p2, double* v, int* n) {
  const tri t(p0, p1, p2);
  // Despite the name, the lengths are summed as squares, which keeps the gradient linear in p0.
  v[0] = -(t.c2 + t.b2);
  *n = 1;
  return 0;
}

int tri_corner_condition(const double* p0, const double* p1, const double* p2, double* v, int* n) {
  const tri t(p0, p1, p2);
  if (t.area2 == 0.0) smoothing_error(57, 0, "Division by zero");
  // Each corner takes the squares of its two adjacent sides over twice area2. For (0,0), (1,0),
  // (0,1) the values are -1, -1.5 and -1.5; a right corner with equal sides is the best, at -1.
  v[0] = -(t.b2 + t.c2) / (2 * t.area2);
  v[1] = -(t.a2 + t.c2) / (2 * t.area2);
  v[2] = -(t.a2 + t.b2) / (2 * t.area2);
  *n = 3;
  return 0;
}

int tri_signed_area(const double* p0, const double* p1, const double* p2, double* v, int* n) {
  const tri t(p0, p1, p2);
  v[0] = t.area2 / 2;
  *n = 1;
  return 0;
}

// ---- gradients -------------------------------------------------------------------------------

int tri_corner_cosines_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n) {
  const tri t(p0, p1, p2);
  t.check_lengths();
  t.cosine_gradients(g);
  *n = 3;
  return 0;
}

int tri_corner_neg_cosines_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n) {
  (void)tri_corner_cosines_grad(p0, p1, p2, g, n);
  negate_rows(g, 3);
  return 0;
}

int tri_free_cosine_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n) {
  const tri t(p0, p1, p2);
  if (t.c < tiny || t.b < tiny) colocated();
  double rows[3][2];
  // a only divides the other two corners; a zero a must not spoil the free corner's row.
  double dN[2], dD[2];
  for (int k = 0; k < 2; ++k) {
    dN[k] = t.db2[k] + t.dc2[k];
    // Derivative of 2 b c, using db = d(b^2) / (2 b) and the same for c, as in row 0 of
    // cosine_gradients.
    dD[k] = 2 * (t.c * t.db2[k] / (2 * t.b) + t.b * t.dc2[k] / (2 * t.c));
  }
  tri::quotient(t.b2 + t.c2 - t.a2, dN, 2 * t.b * t.c, dD, rows[0]);
  g[0][0] = rows[0][0];
  g[0][1] = rows[0][1];
  *n = 1;
  return 0;
}

int tri_corner_angles_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n) {
  const tri t(p0, p1, p2);
  t.check_lengths();
  double cs[3];
  t.cosines(cs);
  t.cosine_gradients(g);
  for (int i = 0; i < 3; ++i) {
    // The derivative of acos is -1 / sin, which has no finite value at 0 or 180 degrees, so this
    // test must come before the division. Rows of earlier corners may already be converted when it
    // throws.
    if (std::fabs(cs[i] - 1.0) < tiny || std::fabs(cs[i] + 1.0) < tiny) smoothing_error(57, 0, "Linearly aligned vertices");
    const double s = std::sqrt(1 - cs[i] * cs[i]);
    g[i][0] = -g[i][0] / s;
    g[i][1] = -g[i][1] / s;
  }
  *n = 3;
  return 0;
}

int tri_corner_neg_angles_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n) {
  (void)tri_corner_angles_grad(p0, p1, p2, g, n);
  negate_rows(g, 3);
  return 0;
}

int tri_free_angle_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n) {
  double c[1];
  // The count of the cosine call goes into m; the caller's n is set by the gradient call further
  // down.
  int m = 0;
  (void)tri_free_cosine(p0, p1, p2, c, &m);
  // Testing before the gradient call means g is still untouched when this error is raised.
  if (std::fabs(c[0] - 1.0) < tiny || std::fabs(c[0] + 1.0) < tiny) smoothing_error(57, 0, "Linearly aligned vertices");
  (void)tri_free_cosine_grad(p0, p1, p2, g, n);
  const double s = std::sqrt(1 - c[0] * c[0]);
  g[0][0] = -g[0][0] / s;
  g[0][1] = -g[0][1] / s;
  return 0;
}

int tri_corner_sines_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n) {
  const tri t(p0, p1, p2);
  t.check_lengths();
  double cs[3];
  t.cosines(cs);
  t.cosine_gradients(g);
  for (int i = 0; i < 3; ++i) {
    const double s = std::sqrt(1 - cs[i] * cs[i]);
    // Written as a negated comparison so that a NaN also raises the error; s is NaN when rounding
    // takes the squared cosine above 1.
    if (!(s >= tiny)) colocated();
    // From sin = sqrt(1 - cos^2), the derivative is -cos / sin times that of the cosine. A
    // right-angled corner has cosine 0 and so gets a zero row.
    g[i][0] *= -cs[i] / s;
    g[i][1] *= -cs[i] / s;
  }
  *n = 3;
  return 0;
}

int tri_free_sine_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n) {
  double c[1];
  int m = 0;
  (void)tri_free_cosine(p0, p1, p2, c, &m);
  const double s = std::sqrt(1 - c[0] * c[0]);
  // As in tri_corner_sines_grad, the negated test also stops a NaN, and it runs before g is
  // written.
  if (!(s >= tiny)) colocated();
  (void)tri_free_cosine_grad(p0, p1, p2, g, n);
  g[0][0] *= -c[0] / s;
  g[0][1] *= -c[0] / s;
  return 0;
}

int tri_equilateral_deviation_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n) {
  const tri t(p0, p1, p2);
  if (t.a2 < tiny) colocated();
  const double k = half_sqrt3 * t.a2;
  // Side a does not move with p0, so k is constant and the chain rule goes through area2 alone.
  // The gradient is zero when area2 equals k.
  for (int j = 0; j < 2; ++j) g[0][j] = -2 * (t.area2 - k) / (k * k) * t.grad_area2[j];
  *n = 1;
  return 0;
}

int tri_corner_scaled_jacobians_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n) {
  const tri t(p0, p1, p2);
  t.check_lengths();
  for (int k = 0; k < 2; ++k) {
    const double db = t.db2[k] / (2 * t.b), dc = t.dc2[k] / (2 * t.c);
    double dD[2];
    // Derivative of the product b c. The denominators of rows 1 and 2 contain the constant a, so
    // they need only dc or db.
    dD[0] = t.c * db + t.b * dc;
    g[0][k] = t.grad_area2[k] / (t.b * t.c) - t.area2 * dD[0] / (t.b * t.c * t.b * t.c);
    g[1][k] = t.grad_area2[k] / (t.a * t.c) - t.area2 * t.a * dc / (t.a * t.c * t.a * t.c);
    g[2][k] = t.grad_area2[k] / (t.a * t.b) - t.area2 * t.a * db / (t.a * t.b * t.a * t.b);
  }
  *n = 3;
  return 0;
}

int tri_free_scaled_jacobian_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n) {
  const tri t(p0, p1, p2);
  if (t.b < tiny || t.c < tiny) colocated();
  for (int k = 0; k < 2; ++k) {
    const double dD = t.c * t.db2[k] / (2 * t.b) + t.b * t.dc2[k] / (2 * t.c);
    g[0][k] = t.grad_area2[k] / (t.b * t.c) - t.area2 * dD / (t.b * t.c * t.b * t.c);
  }
  *n = 1;
  return 0;
}

int tri_shape_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n) {
  const tri t(p0, p1, p2);
  if (t.a2 + t.b2 + t.c2 < tiny) colocated();
  t.shape_gradient(g[0]);
  *n = 1;
  return 0;
}

int tri_neg_inverse_shape_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n) {
  const tri t(p0, p1, p2);
  if (t.a2 + t.b2 + t.c2 < tiny) colocated();
  const double s = t.shape();
  if (s == 0.0) smoothing_error(57, 0, "Division by zero");
  t.shape_gradient(g[0]);
  // The derivative of -1 / s is ds / s^2, so the shape gradient is divided by the square with no
  // change of sign.
  g[0][0] /= s * s;
  g[0][1] /= s * s;
  *n = 1;
  return 0;
}

int tri_neg_free_edge_lengths_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n) {
  // Needs no lengths and divides by nothing, so any triangle is accepted. It points from p0
  // towards the midpoint of p1 and p2 and is zero there.
  for (int k = 0; k < 2; ++k) g[0][k] = 2 * ((p1[k] - p0[k]) + (p2[k] - p0[k]));
  *n = 1;
  return 0;
}

int tri_corner_condition_grad(const double* p0, const double* p1, const double* p2, double (*g)[2], int* n) {
  const tri t(p0, p1, p2);
  const double S[3] = {t.b2 + t.c2, t.a2 + t.c2, t.a2 + t.b2};
  // area2 is compared with its sign, so clockwise triangles raise this error as well as flat ones,
  // whereas the value function stops only at exactly zero.
  if (S[0] < tiny || t.area2 < tiny) smoothing_error(57, 0, "Division by zero");
  for (int k = 0; k < 2; ++k) {
    // The squared sides at corner 0 both move with p0; corner 1 changes only through c and corner
    // 2 only through b. For (0,0), (1,0), (0,1), row 0 is 2 / 2 - 2 / 2 = 0 in both components,
    // since that corner is already at its best.
    const double dS[3] = {t.db2[k] + t.dc2[k], t.dc2[k], t.db2[k]};
    for (int i = 0; i < 3; ++i)
      g[i][k] = -dS[i] / (2 * t.area2) + S[i] * t.grad_area2[k] / (2 * t.area2 * t.area2);
  }
  *n = 3;
  return 0;
}

}  // namespace gridbrick
