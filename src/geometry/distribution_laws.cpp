// One-dimensional node distributions.
#include "geometry/distribution_laws.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <vector>

#include "geoprim/point_ops.h"

namespace gridbrick {

namespace {

// Places n nodes along an edge of length L as parameters from 0 to 1, given wanted spacings at
// both ends. compute_bunching_distribution is the dispatcher: a law with its own routine returns
// directly on success, and the other cases end in uniform, one-sided geometric or two-sided
// geometric spacing. With n = 0 or no output array it only works out a node count. The sinh and
// sine solvers serve the hyperbolic law, abxn finds the ratio of a one-sided progression, and
// count_bi_geo decides whether bi_geo has enough nodes.
constexpr double k_pi = 3.14159265358979323846;
// Serves as the "previous step" before the first Newton step, so that any ordinary step counts as
// shrinking, and as the bound beyond which an iteration is given up.
constexpr double k_big = 3.4028234663852886e38;

// Needs n of at least 2, since n - 1 divides. n = 5 gives 0, 0.25, 0.5, 0.75 and 1.
void uniform(int n, double* out) {
  for (int i = 0; i < n; ++i) out[i] = double(i) / (n - 1);
  out[n - 1] = 1.0;
}

// Gaussian elimination with partial pivoting of the m x m system a x = b (a by rows); false when
// singular.
bool gauss(int m, double* a, double* b, double* x) {
  // Works in place: a and b are overwritten, so a caller must rebuild them for each solve, as
  // biexponential does.
  for (int c = 0; c < m; ++c) {
    int p = c;
    for (int r = c + 1; r < m; ++r)
      if (std::fabs(a[r * m + c]) > std::fabs(a[p * m + c])) p = r;
    // Only an exactly zero pivot counts as singular; a tiny one is still divided by.
    if (a[p * m + c] == 0.0) return false;
    if (p != c) {
      for (int k = 0; k < m; ++k) std::swap(a[c * m + k], a[p * m + k]);
      std::swap(b[c], b[p]);
    }
    for (int r = c + 1; r < m; ++r) {
      const double f = a[r * m + c] / a[c * m + c];
      for (int k = c; k < m; ++k) a[r * m + k] -= f * a[c * m + k];
      b[r] -= f * b[c];
    }
  }
  // Back substitution runs from the last row up, because each row needs the unknowns to its right.
  for (int r = m - 1; r >= 0; --r) {
    double s = b[r];
    for (int k = r + 1; k < m; ++k) s -= a[r * m + k] * x[k];
    x[r] = s / a[r * m + r];
  }
  return true;
}

}  // namespace

// n counts nodes, so the series has n - 1 intervals. For n = 4, S = 7 and q = 2 it gives (-1 * 7)
// / (1 - 8) = 1, for intervals 1, 2 and 4. The power is taken in single precision, which limits
// the accuracy.
double geometric_first_spacing(int n, double S, double q) {
  // Ratio 1 is the limit of the series: n - 1 equal intervals.
  if (q == 1.0 || n <= 1) return n > 1 ? S / (n - 1) : S;
  return (1.0 - q) * S / (1.0 - double(float_powi(static_cast<float>(q), n - 1)));
}

// The inverse of geometric_first_spacing: n = 4, s = 1 and q = 2 give 7. Ratio 1 is handled apart
// because the closed form would divide by zero.
double geometric_sum(int n, double s, double q) {
  if (q == 1.0) return (n - 1) * s;
  return (1.0 - double(float_powi(static_cast<float>(q), n - 1))) * s / (1.0 - q);
}

// Finds the positive y with sinh(y) / y = B by Newton's method. That ratio exceeds 1 for positive
// y, so B of 1 or less, or NaN, gives 0.
double solve_sinh_ratio(double B) {
  if (!(B > 1.0)) return 0.0;
  double y = 1.0;
  // Doubling puts the start at or beyond the root, from where Newton moves down towards it. For B
  // = 2, y goes 1, 2, 4 and stops, as sinh(4) is about 27.3 and exceeds 8.
  if (B > std::sinh(1.0))
    while (std::sinh(y) < y * B) y *= 2.0;
  double last = k_big;
  for (int it = 0; it < 200; ++it) {
    const double step = (std::sinh(y) - B * y) / (std::cosh(y) - B);
    // Stops when the steps no longer shrink, which is the limit of rounding. The negated
    // comparison is also true for NaN.
    if (!(std::fabs(step) < last) || std::fabs(step) >= k_big) break;
    y -= step;
    last = std::fabs(step);
    if (step == 0.0) break;
  }
  return y;
}

// Finds y with sin(y) / y = B, for B between 0 and 1. It starts at pi, the upper end of the range
// that holds the root, and closes in from the right.
double solve_sin_ratio(double B) {
  if (B >= 1.0) return 0.0;
  double y = k_pi, last = k_big;
  for (int it = 0; it < 200; ++it) {
    const double step = (std::sin(y) - B * y) / (std::cos(y) - B);
    if (!(std::fabs(step) < last) || std::fabs(step) >= k_big) break;
    y -= step;
    last = std::fabs(step);
    if (step == 0.0) break;
  }
  return y;
}

// Solves c x^d + b x + a = 0 by Newton's method from above. With a = L - h, b = -L and c = h it
// finds the ratio at which d intervals starting with h fill L: h = 1, L = 7, d = 3 gives x^3 - 7x
// + 6 = 0 and x = 2. On failure it returns 2.0.
double abxn(double a, double b, double c, int d) {
  if (c <= 0.0) {
    std::printf("internal error in abxn\n");
    return 2.0;
  }
  // For a high power the start moves halfway towards 1 until x^d is at most 1e10. With d = 40, 2
  // is too large and 1.5 is accepted.
  double x = 2.0;
  while (double_powi(x, d) > 1e10) x = (x + 1.0) / 2.0;
  auto f = [&](double v) { return c * double_powi(v, d) + b * v + a; };
  // Doubles x until the function is no longer negative, so that the start lies beyond the root
  // sought. In the progression case x = 1 is also a root, and starting from above keeps the
  // iteration away from it.
  while (f(x) < 0.0) {
    if (2.0 * x > 1e10) return 2.0;
    x *= 2.0;
  }
  double last = k_big;
  for (int it = 0; it < 1000; ++it) {
    const double step = f(x) / (d * c * double_powi(x, d - 1) + b);
    if (!(std::fabs(step) < last)) return x;
    x -= step;
    last = std::fabs(step);
    if (!(std::fabs(x) < k_big)) {
      std::printf("internal error in abxn\n");
      return 2.0;
    }
    if (step == 0.0) return x;
  }
  return x;
}

// Fixes the second and the last but one node from the spacings and spreads the others evenly in
// angle between them. The spacings must lie between 0 and L, or acos and asin leave their range.
int cosine_law(double L, const double h[2], int mode, int n, double* out) {
  out[0] = 0.0;
  out[n - 1] = 1.0;
  if (n >= 3) {
    // With n = 3 both lines set node 1, and the end spacing, written last, stands.
    out[1] = h[0] / L;
    out[n - 2] = 1.0 - h[1] / L;
  }
  if (n >= 4) {
    double t1, t2;
    if (mode == 1) t1 = std::acos(1 - 2 * out[1]), t2 = std::acos(1 - 2 * out[n - 2]);
    else if (mode == 0) t1 = std::acos(1 - out[1]), t2 = std::acos(1 - out[n - 2]);
    else t1 = std::asin(out[1]), t2 = std::asin(out[n - 2]);
    for (int i = 2; i <= n - 3; ++i) {
      // Node 1 would get t1 and node n - 2 would get t2; for n = 6, nodes 2 and 3 lie at one third
      // and two thirds between them.
      const double t = t1 + (t2 - t1) * (i - 1) / (n - 3);
      out[i] = mode == 1 ? (1 - std::cos(t)) / 2 : (mode == 0 ? 1 - std::cos(t) : std::sin(t));
    }
  }
  return 0;
}

// Gives the end spacing the pure cosine law would produce, for n of at least 2. In mode 1 with n =
// 5 the start angle is pi/4, so the spacing is (1 - 0.7071) / 2 = 0.146 of L, and the same at the
// other end.
double cosine_end_spacing(int end, double L, int mode, int n) {
  const double th = end == 0 ? k_pi / (n - 1) : (1.0 - 1.0 / (n - 1)) * k_pi;
  double c;
  if (mode == 1) c = (1 - std::cos(th)) / 2;
  else if (mode == 0) c = 1 - std::cos(th / 2);
  else c = std::sin(th / 2);
  return end == 0 ? c * L : (1 - c) * L;
}

// Node i lies at i * s1 * (m * s1)^(-(i - 1) / (m - 1)), which is s1 at i = 1 and exactly 1 at i =
// m. For n = 5 and s1 = 0.1 the inner nodes are about 0.1, 0.271 and 0.553. s1 must be positive
// for the logarithm.
int exponential(double s1, int n, double* out) {
  if (n <= 2) return 1;
  const int m = n - 1;
  const double k = std::log(m * s1);
  out[0] = 0.0;
  for (int i = 1; i <= m - 1; ++i) {
    out[i] = i * s1 * std::exp(-k * (i - 1) / (n - 2));
    // A node outside 0 to 1 ends the attempt with 1, leaving out partly filled; the caller then
    // falls back to another spacing.
    if (out[i] < 0.0 || out[i] > 1.0) {
      std::printf("internal error in exponential\n");
      return 1;
    }
  }
  out[n - 1] = 1.0;
  return 0;
}

// Solves a discrete Poisson equation whose control term runs linearly from ps at the start to pe
// at the end. Each round corrects the two values from the errors in the end spacings and solves
// again. Status is -1 when the spacings do not converge.
void poisson(double s1, double s2, int max_iterations, double tolerance, int n, double* out, int* status) {
  *status = 0;
  // With so few nodes the spacings fix the positions directly. For n = 3 both refer to node 1, and
  // the end spacing stands.
  if (n <= 4) {
    out[0] = 0, out[1] = s1, out[n - 2] = 1 - s2, out[n - 1] = 1;
    return;
  }
  for (int i = 0; i < n; ++i) out[i] = double(float(i) / float(n - 1));
  double ps = 0.0, pe = 0.0;
  const double f = 0.699999988079071;
  std::vector<double> cp(static_cast<size_t>(n)), dp(static_cast<size_t>(n));
  for (int it = 0; it < max_iterations; ++it) {
    // A first interval that is too wide lowers ps, which makes intervals grow away from the start
    // and so narrows the first one. pe moves the opposite way for the last interval. The factor f
    // damps both corrections.
    ps += f * std::atan(-(out[1] - out[0] - s1) / std::max(1.0, out[0]));
    pe -= f * std::atan(-(out[n - 1] - out[n - 2] - s2) / std::max(1.0, out[n - 1]));
    // Thomas algorithm on the inner nodes 1 .. n - 2.
    const int m = n - 2;
    for (int j = 0; j < m; ++j) {
      const int k = j + 1;
      const double P = ps + (pe - ps) * k / (n - 1);
      const double a = 1 - P / 2, b = -2.0, c = 1 + P / 2;
      double rhs = 0.0;
      // The two end nodes are known, so their terms move to the right-hand side.
      if (k == 1) rhs -= a * out[0];
      if (k == n - 2) rhs -= c * out[n - 1];
      const double denom = b - (j > 0 ? a * cp[static_cast<size_t>(j - 1)] : 0.0);
      cp[static_cast<size_t>(j)] = c / denom;
      dp[static_cast<size_t>(j)] = (rhs - (j > 0 ? a * dp[static_cast<size_t>(j - 1)] : 0.0)) / denom;
    }
    for (int j = m - 1; j >= 0; --j)
      out[j + 1] = dp[static_cast<size_t>(j)] - (j + 1 < m ? cp[static_cast<size_t>(j)] * out[j + 2] : 0.0);
    if (std::fabs(out[1] - out[0] - s1) / s1 <= tolerance && std::fabs(out[n - 1] - out[n - 2] - s2) / s2 <= tolerance)
      return;
  }
  *status = -1;
}

void biexponential(double s1, double s2, const double r[2], int n, double* out, int* status) {
  *status = 0;
  // The interval ending at node i has length exp(p(i / N)) / N. The polynomial p has the constant
  // term P0, and its other coefficients are fitted to the wanted spacings; P0 is then searched
  // until the free intervals fill the length that is left.
  const int N = n - 1;
  // Conditions: (xi, log of N times the wanted interval).
  double xi[4], val[4];
  int m = 0;
  xi[m] = 1.0 / N, val[m++] = std::log(s1 * N);
  xi[m] = 1.0, val[m++] = std::log(s2 * N);
  // A ratio of 0 means that no second interval is prescribed at that end, so the condition is
  // dropped and the polynomial loses one degree.
  if (r[0] != 0.0) xi[m] = 2.0 / N, val[m++] = std::log(s1 * r[0] * N);
  if (r[1] != 0.0) xi[m] = double(N - 1) / N, val[m++] = std::log(s2 * r[1] * N);
  // The prescribed spacings already place the nodes, so there is nothing to solve. For n = 5 both
  // ratios refer to node 2, and the start's ratio takes precedence.
  if (n <= m + 1) {
    out[0] = 0, out[1] = s1, out[n - 2] = 1 - s2, out[n - 1] = 1;
    if (r[0] != 0.0) out[2] = s1 + s1 * r[0];
    else if (r[1] != 0.0) out[n - 3] = 1 - s2 - s2 * r[1];
    return;
  }
  const double wanted = 1 - s1 - s2 - s1 * r[0] - s2 * r[1];
  // Intervals are numbered by their end node. With n = 10 and both ratios given, lo = 3 and hi =
  // 7: intervals 1, 2, 8 and 9 are prescribed and five are left to the polynomial.
  const int lo = r[0] != 0.0 ? 3 : 2;       // first interval (by its end node) placed by the polynomial
  const int hi = r[1] != 0.0 ? n - 3 : n - 2;  // last such interval end
  double coef[4] = {0, 0, 0, 0};
  auto solve = [&](double P0) {
    double a[16], b[4];
    for (int i = 0; i < m; ++i) {
      double p = 1.0;
      // The powers start at xi to the first, because the constant term P0 is moved to the
      // right-hand side.
      for (int k = 0; k < m; ++k) {
        p *= xi[i];
        a[i * m + k] = p;
      }
      b[i] = val[i] - P0;
    }
    return gauss(m, a, b, coef);
  };
  auto length = [&](double P0, int i) {
    const double x = double(i) / N;
    double p = P0, xp = 1.0;
    for (int k = 0; k < m; ++k) {
      xp *= x;
      p += coef[k] * xp;
    }
    return std::exp(p) / N;
  };
  auto middle = [&](double P0) {
    double s = 0.0;
    for (int i = lo; i <= hi; ++i) s += length(P0, i);
    return s;
  };
  double P0 = 0.0, step = 2.0, e = 1.0;
  // A guess at whether raising P0 lengthens the middle part. If the first 1000 rounds fail, the
  // search restarts with the opposite sign.
  int sense = r[0] != 0.0 ? 1 : -1;
  int last_side = 0;
  bool done = false;
  for (int it = 0; it < 2000 && !done; ++it) {
    if (it == 1000) {
      P0 = 0.0, step = 2.0, sense = -sense, last_side = 0;
    }
    if (!solve(P0)) break;
    const double got = middle(P0);
    e = got > 0 ? wanted / got : 0.0;
    if (std::fabs(e - 1.0) < 0.00009999999747378752) {
      done = true;
      break;
    }
    const int side = e < 1.0 ? -1 : 1;
    // The step is halved only when the error changes side, so the search strides until it has
    // bracketed the answer and then narrows down.
    if (last_side != 0 && side != last_side) step /= 2.0;
    last_side = side;
    P0 += sense * side * step;
  }
  if (!done) {
    *status = 1;
    return;
  }
  out[0] = 0.0;
  out[1] = s1;
  if (r[0] != 0.0) out[2] = s1 + s1 * r[0];
  // Scaling by e, which is within about 0.0001 of 1, removes the remaining error, so the last free
  // interval ends on the prescribed node.
  for (int i = lo; i <= hi; ++i) out[i] = out[i - 1] + length(P0, i) * e;
  out[n - 2] = 1 - s2;
  if (r[1] != 0.0) out[n - 3] = 1 - s2 - s2 * r[1];
  out[n - 1] = 1.0;
}

// Tries up to seven pairs of correction factors (m, c) for the start and end spacing and keeps the
// nodes with the smallest total error. Later trials are estimated from the errors of earlier ones.
int hyperbolic(double L, const double h[2], int n, double* out) {
  const double a = h[0] / L, b = h[1] / L;
  if (n <= 4) {
    out[0] = 0.0;
    out[n - 1] = 1.0;
    if (n == 3) {
      // A single inner node takes the mean of the two wishes: a = 0.2 and b = 0.4 ask for 0.2 and
      // 0.6 and give 0.4.
      out[1] = (a + 1 - b) / 2;
      if (!(out[1] > 0 && out[1] < 1)) out[1] = 0.5;
    } else if (n == 4) {
      out[1] = a, out[2] = 1 - b;
      // If the two spacings would meet or cross, the nodes go to the thirds instead.
      if (a >= 1 - b) out[1] = 1.0 / 3, out[2] = 2.0 / 3;
    }
    return 0;
  }
  std::vector<double> trial(static_cast<size_t>(n)), best(static_cast<size_t>(n));
  // Evaluates (m, c); false when it cannot be made. Errors of the start, the end and in total.
  auto evaluate = [&](double m, double c, double* es, double* ee, double* et) {
    if (c * b * m * a == 0.0) return false;
    // B compares even spacing with the wanted spacings: a = b = 0.05 with n = 11 and m = c = 1
    // gives 1 / (0.05 * 10) = 2. Above 1 the nodes must crowd at the ends and the tanh form is
    // used; below 1 the tangent form. A carries the imbalance between the two ends.
    const double A = std::sqrt(c * b / (m * a)), B = 1.0 / (std::sqrt(c * b * m * a) * (n - 1));
    trial[0] = 0.0;
    trial[static_cast<size_t>(n - 1)] = 1.0;
    if (B < 1.0) {
      const double y = solve_sin_ratio(B);
      for (int j = 1; j <= n - 2; ++j) {
        const double t = std::tan(double(j) / (n - 1) * y);
        trial[static_cast<size_t>(j)] = t / ((1 - A * std::cos(y)) * t + A * std::sin(y));
      }
    } else if (B == 1.0) {
      return false;
    } else {
      const double y = solve_sinh_ratio(B);
      const double th = std::tanh(y / 2);
      if (th == 0.0) return false;
      for (int j = 1; j <= n - 2; ++j) {
        const double u = 1 + std::tanh((double(j) / (n - 1) - 0.5) * y) / th;
        trial[static_cast<size_t>(j)] = u / ((1 - A) * u + 2 * A);
      }
    }
    const double d0 = trial[1] - trial[0], d1 = 1 - trial[static_cast<size_t>(n - 2)];
    *es = d0 / a - 1;
    *ee = d1 / b - 1;
    *et = std::fabs(a - d0) / a + std::fabs(b - d1) / b;
    return std::isfinite(*et);
  };
  double ms[9], cs[9], es_[9], ee_[9], et_[9];
  bool ok[9] = {false};
  int best_trial = -1;
  double best_err = DBL_MAX;
  // One-sided second differences at the two ends. They read four nodes each, which the early
  // return for n up to 4 guarantees.
  auto second_diffs = [&](double* G, double* H) {
    *G = 2 * best[0] - 5 * best[1] + 4 * best[2] - best[3];
    const size_t k = static_cast<size_t>(n - 1);
    *H = 2 * best[k] - 5 * best[k - 1] + 4 * best[k - 2] - best[k - 3];
  };
  auto run = [&](int t, double m, double c) {
    ms[t] = m, cs[t] = c;
    ok[t] = evaluate(m, c, &es_[t], &ee_[t], &et_[t]);
    // The best nodes are copied only on improvement, so a worse later trial cannot spoil the
    // result. Trial numbers start at 1.
    if (ok[t] && et_[t] < best_err) {
      best_err = et_[t];
      best_trial = t;
      best = trial;
    }
    return ok[t] && et_[t] < 1e-6;
  };
  auto tiny = [](double d) { return std::fabs(d) < 1e-18; };
  bool finished = run(1, 1.0, 1.0);
  if (!finished && best_trial >= 0) {
    double G, H;
    second_diffs(&G, &H);
    double m = 1 - G / (2 * a), c = 1 + H / (2 * b);
    if (m < 0) m = 0.5;
    if (c < 0) c = 0.5;
    finished = run(2, m, c);
  }
  // Trial 3 is a secant step for each factor on its own, pairing m with the start error and c with
  // the end error. It is skipped if an error hardly changed between trials 1 and 2, since that
  // difference divides.
  if (!finished && ok[1] && ok[2] && !tiny(es_[2] - es_[1]) && !tiny(ee_[2] - ee_[1])) {
    double m = ms[1] - (ms[2] - ms[1]) * es_[1] / (es_[2] - es_[1]);
    double c = cs[1] - (cs[2] - cs[1]) * ee_[1] / (ee_[2] - ee_[1]);
    if (m < 0) m = 0.5 * std::min(ms[1], ms[2]);
    if (c < 0) c = 0.5 * std::min(cs[1], cs[2]);
    finished = run(3, m, c);
  }
  if (!finished && ok[1] && ok[2] && ok[3]) {
    // The quadratic through (error, value) of trials 1 to 3 at error 0, per correction.
    auto quad = [&](const double* v, const double* e, double* out_v) {
      const double x1 = v[1], x2 = v[2], x3 = v[3], y1 = e[1], y2 = e[2], y3 = e[3];
      const double d12 = x1 - x2, d13 = x1 - x3, d23 = x2 - x3;
      if (tiny(d12) || tiny(d13) || tiny(d23)) return false;
      const double A = (y1 / (d12 * d13)) - (y2 / (d12 * d23)) + (y3 / (d13 * d23));
      const double B = (y2 - y1) / (x2 - x1) - A * (x1 + x2);
      const double C = y1 - A * x1 * x1 - B * x1;
      double root;
      const double disc = B * B - 4 * A * C;
      // Without a usable parabola, or without a real root, the secant through trials 2 and 3 is
      // taken. Otherwise the root nearer to trial 3 is chosen.
      if (tiny(A) || disc < 0) {
        if (tiny(y3 - y2)) return false;
        root = x2 - (x3 - x2) * y2 / (y3 - y2);
      } else {
        const double r1 = (-B + std::sqrt(disc)) / (2 * A), r2 = (-B - std::sqrt(disc)) / (2 * A);
        root = std::fabs(r1 - x3) < std::fabs(r2 - x3) ? r1 : r2;
      }
      if (root < 0) root = 0.5 * std::min({x1, x2, x3});
      *out_v = root;
      return true;
    };
    double m, c;
    if (quad(ms, es_, &m) && quad(cs, ee_, &c)) finished = run(4, m, c);
  }
  if (!finished && best_trial >= 0) {
    double G, H;
    second_diffs(&G, &H);
    const double mb = ms[best_trial], cb = cs[best_trial];
    double m = mb - G / (2 * a);
    if (m < 0) m = mb / 2;
    // Trial 5 changes only m and trial 6 only c, so their differences from the base trial give the
    // two columns of the matrix below.
    finished = run(5, m, cb);
    if (!finished) {
      second_diffs(&G, &H);
      double c = cb + H / (2 * b);
      if (c < 0) c = cb / 2;
      finished = run(6, mb, c);
    }
    if (!finished && ok[5] && ok[6]) {
      // Two-variable secant step from the best trial through trials 5 and 6.
      const int t0 = best_trial;
      const double dm = ms[5] - ms[t0], dc = cs[6] - cs[t0];
      const double j11 = tiny(dm) ? 0 : (es_[5] - es_[t0]) / dm, j21 = tiny(dm) ? 0 : (ee_[5] - ee_[t0]) / dm;
      const double j12 = tiny(dc) ? 0 : (es_[6] - es_[t0]) / dc, j22 = tiny(dc) ? 0 : (ee_[6] - ee_[t0]) / dc;
      const double det = j11 * j22 - j12 * j21;
      // If trial 5 or 6 has itself become the best, its difference is 0, the determinant is 0 and
      // trial 7 is left out.
      if (!tiny(det)) {
        double m = ms[t0] - (j22 * es_[t0] - j12 * ee_[t0]) / det;
        double c = cs[t0] - (-j21 * es_[t0] + j11 * ee_[t0]) / det;
        if (m < 0) m = ms[t0];
        if (c < 0) c = cs[t0];
        finished = run(7, m, c);
      }
    }
  }
  // Fails only when no trial could be evaluated. A best trial that missed the 1e-6 tolerance is
  // still returned with 0.
  if (best_trial < 0) return 1;
  for (int i = 0; i < n; ++i) out[i] = best[static_cast<size_t>(i)];
  return 0;
}

// Counts the nodes needed to cross L while respecting growth from both ends and the largest
// spacing lmax. A spacing of 0 or less is replaced by L in the caller's array.
int count_bi_geo(double L, double h[2], const double r[2], double lmax) {
  if (L <= 0.0) return 2;
  if (lmax <= 0.0 || L / lmax > 10000.0) {
    std::printf("rediculous lmax encountered\n");
    lmax = L;
  }
  for (int e = 0; e < 2; ++e)
    if (h[e] <= 0.0) {
      std::printf("invalid parameters to count_bi_geo\n");
      h[e] = L;
    }
  int count = 1;
  double x = 0.0;
  // The farthest next node from which the spacing can still shrink by ratio r[1] to h[1] at the
  // end.
  auto backward_spacing_limit = [&](double at) { return (at + h[1] + (r[1] - 1) * L) / r[1]; };
  for (;;) {
    // In a geometric progression the next interval depends only on the distance covered: for h = 1
    // and ratio 2 it is 1 at x = 0, 2 at x = 1 and 4 at x = 3.
    const double s = h[0] + (r[0] - 1) * x;
    if (x + s > L || x + s > backward_spacing_limit(x)) break;
    if (s > lmax) break;
    ++count;
    x += s;
  }
  while (x < L) {
    const double next = std::min(x + lmax, backward_spacing_limit(x));
    // Stops when no progress is possible, which would otherwise loop forever.
    if (next <= x) break;
    ++count;
    x = next;
  }
  return count;
}

void bi_geo(double L, const double h[2], const double r[2], int n, double* out, int law) {
  if (L == 0.0 || n < 2) {
    uniform(n, out);
    return;
  }
  const double den = r[0] - 1 + r[1] - 1;
  if (den == 0.0) {
    // Both progressions have ratio 1: there is no meeting point to grow towards.
    std::printf("internal error in create mesh pars\n");
    uniform(n, out);
    return;
  }
  // X is where the spacing grown from the start equals the one grown from the end. For L = 10,
  // both h = 1 and both ratios 2 it is 10 / 2 = 5. With n = 7 the start gives nodes 1 and 3, the
  // end 9 and 7, and the gap gets 5.
  const double X = ((r[1] - 1) * L + h[1] - h[0]) / den;
  if (X <= 0.0 || X >= L) std::printf("internal error in create mesh pars\n");
  out[0] = 0.0;
  int e = 0;
  for (int i = 1; i < n - 1; ++i) {
    const double v = out[i - 1] + h[0] * double_powi(r[0], i - 1);
    if (!(v < X)) break;
    out[i] = v;
    e = i;
  }
  out[n - 1] = L;
  int k = n - 1;
  for (int j = n - 2; j > e; --j) {
    const double v = out[j + 1] - h[1] * double_powi(r[1], n - 2 - j);
    if (!(v > X)) break;
    out[j] = v;
    k = j;
  }
  if (e >= k) {
    std::printf("internal error in create mesh pars\n");
    k = std::min(e + 1, n - 1);
    e = std::max(k - 1, 0);
  }
  // e is the last node grown from the start and k the first grown from the end. Except for
  // LAW_BIGEOMETRIC2, both are shifted until the evenly filled gap between them fits its
  // neighbours within 1 percent.
  if (law != LAW_BIGEOMETRIC2) {
    for (bool changed = true; changed;) {
      changed = false;
      if (k - e > 0) {
        const double g = 1.01 * (out[k] - out[e]) / (k - e);
        const double fwd = e > 0 ? out[e] - out[e - 1] : 0.0;
        const double bwd = k < n - 1 ? out[k + 1] - out[k] : 0.0;
        // A neighbouring interval wider than the gap's mean spacing gives its node back to the
        // gap.
        if (fwd > g || bwd > g) {
          if (fwd >= bwd && e > 0) --e, changed = true;
          else if (k < n - 1) ++k, changed = true;
        }
      }
      for (;;) {
        if (k - e <= 0) break;
        const double mean = (out[k] - out[e]) / (k - e);
        // At the start itself there is no previous interval, so h[0] / r[0] stands in and the next
        // interval becomes h[0].
        const double last = e > 0 ? out[e] - out[e - 1] : (r[0] != 0 ? h[0] / r[0] : 0.0);
        if (h[0] == 0.0 && e == 0) break;
        if (!(mean > 1.01 * r[0] * last)) break;
        if (e >= k - 1) {
          std::printf("internal error in bi_geo\n");
          break;
        }
        out[e + 1] = out[e] + last * r[0];
        ++e;
        changed = true;
      }
      for (;;) {
        if (k - e <= 0) break;
        const double mean = (out[k] - out[e]) / (k - e);
        const double last = k < n - 1 ? out[k + 1] - out[k] : (r[1] != 0 ? h[1] / r[1] : 0.0);
        if (h[1] == 0.0 && k == n - 1) break;
        if (!(mean > 1.01 * r[1] * last)) break;
        if (e + 1 >= k) {
          std::printf("internal error in bi_geo\n");
          break;
        }
        out[k - 1] = out[k] - last * r[1];
        --k;
        changed = true;
      }
    }
  }
  for (int i = e + 1; i < k; ++i) out[i] = out[e] + (out[k] - out[e]) * (i - e) / (k - e);
  // The work above is done in units of length; only here do the nodes become parameters from 0 to
  // 1.
  for (int i = 1; i < n - 1; ++i) out[i] /= L;
  out[0] = 0.0;
  out[n - 1] = 1.0;
  if (h[0] > 0 && out[1] * L > 1.01 * h[0]) std::printf("error meshing in bi_geo\n");
  else if (h[1] > 0 && (1 - out[n - 2]) * L > 1.01 * h[1]) std::printf("error meshing in bi_geo\n");
}

// Returns the node count. h and r may be changed for the caller, and err is only ever set to 1, so
// the caller must clear it first. When a law with its own routine fails, control goes on to the
// geometric choice below.
int compute_bunching_distribution(double L, int law, double lmax, double h[2], double r[2], int n, double* out,
                                  int* err, int verbose) {
  const bool count_only = n == 0 || !out;
  if (!count_only) {
    const double s1 = h[0] / L, s2 = h[1] / L;
    int status = 0;
    switch (law) {
      case LAW_HYPERBOLIC:
        if (hyperbolic(L, h, n, out) == 0) return n;
        break;
      case LAW_BIEXPONENTIAL:
        biexponential(s1, s2, r, n, out, &status);
        if (status == 0) return n;
        std::printf("biexponential failed\n");
        *err = 1;
        // biexponential accepts a ratio of 0 as "not given", but the geometric fallback needs
        // growth, so anything not above 1 becomes 2.
        for (int e = 0; e < 2; ++e)
          if (!(r[e] > 1.0)) r[e] = 2.0;
        break;
      case LAW_EXP1:
        if (exponential(s1, n, out) == 0) return n;
        break;
      case LAW_EXP2:
      case LAW_SPLINE:
      case LAW_LINEAR:
      case LAW_USERDEFINED:
        std::printf("internal error in compute_bunching_distribution\n");
        *err = 1;
        break;
      case LAW_POISSON:
        poisson(s1, s2, 1000, 1e-10, n, out, &status);
        if (status == 0) return n;
        if (verbose) std::printf("poisson failed\n");
        *err = 1;
        break;
      case LAW_CURVATURE:
        std::printf("curvature failed\n");
        *err = 1;
        break;
      case LAW_FCOSINUS:
        cosine_law(L, h, 1, n, out);
        return n;
      case LAW_HCOSINUS1:
        cosine_law(L, h, 0, n, out);
        return n;
      case LAW_HCOSINUS2:
        cosine_law(L, h, 2, n, out);
        return n;
      default:
        break;
    }
  }
  enum { UNIFORM, GEO_START, GEO_END, BIGEO } branch = UNIFORM;
  if (law == LAW_BIGEOMETRIC2) {
    if (!count_only) {
      const int m = n / 2;
      // If the two progressions leave part of L uncovered, only the smaller end spacing is raised,
      // and no further than the larger one.
      if (n % 2) {
        const double A = geometric_sum(m, h[0], r[0]), B = geometric_sum(m, h[1], r[1]);
        if (L > 1.01 * (A + B)) {
          if (h[1] > h[0]) {
            const double t = geometric_first_spacing(m, L - B, r[0]);
            if (t > h[0]) h[0] = std::min(t, h[1]);
          } else {
            const double t = geometric_first_spacing(m, L - A, r[1]);
            if (t > h[1]) h[1] = std::min(t, h[0]);
          }
        }
      } else {
        // With an even n the end side has one interval fewer: for n = 8 the start covers 3
        // intervals and the end 2.
        const double A = geometric_sum(m, h[0], r[0]), B = geometric_sum(m - 1, h[1], r[1]);
        if (L > 1.2 * (A + B)) {
          if (h[0] < h[1]) {
            const double t = geometric_first_spacing(m, L - B, r[0]);
            if (t > h[0]) h[0] = std::min(t, h[1]);
          }
          if (h[0] > h[1]) {
            const double t = geometric_first_spacing(m - 1, L - A, r[1]);
            if (t > h[1]) h[1] = std::min(t, h[0]);
          }
        }
      }
    }
    branch = BIGEO;
  } else if (law == LAW_UNIFORM) {
    branch = UNIFORM;
  } else if (law == LAW_GEO1) {
    branch = GEO_START;
  } else if (law == LAW_GEO2) {
    branch = GEO_END;
  } else {
    // The remaining laws choose by lmax. An end whose spacing already reaches lmax needs no
    // growth, so growth starts from the other end, and both sides are used if it would pass lmax
    // by more than 1 percent.
    const double lm = 1.01 * lmax;
    if (lmax <= h[0]) {
      if (lmax <= h[1] || (!count_only && L <= (n - 1) * h[1])) branch = UNIFORM;
      else branch = lm < (L - lmax) * (r[1] - 1) + h[1] ? BIGEO : GEO_END;
    } else if (lmax > h[1]) {
      branch = BIGEO;
    } else {
      if (!count_only && L <= (n - 1) * h[0]) branch = UNIFORM;
      else branch = lm < (L - lmax) * (r[0] - 1) + h[0] ? BIGEO : GEO_START;
    }
    // When the nodes at either end's spacing would overshoot L, bunching makes no sense and the
    // spacing becomes uniform.
    const bool too_big = !count_only && L < (n - 1) * h[0] && L < (n - 1) * h[1];
    if (too_big) branch = UNIFORM;
  }
  switch (branch) {
    case BIGEO:
      if (!count_only) {
        const int c = count_bi_geo(L, h, r, lmax);
        // Too few nodes for the growth ratios means the ratios cannot hold, so the hyperbolic law
        // is used, with uniform spacing as the last resort.
        if (n >= c) {
          bi_geo(L, h, r, n, out, law);
        } else if (hyperbolic(L, h, n, out) != 0) {
          std::printf("internal error in hyperbolic\n");
          *err = 1;
          uniform(n, out);
        }
      } else {
        n = count_bi_geo(L, h, r, lmax);
      }
      break;
    case GEO_START:
    case GEO_END: {
      const int e = branch == GEO_START ? 0 : 1;
      const double hs = h[e], q = r[e];
      if (count_only) {
        // Solves the geometric sum for the number of intervals: q = 2, hs = 1 and L = 7 give log 8
        // / log 2 = 3 intervals, hence 4 nodes.
        if (q != 1.0) n = static_cast<int>(std::ceil(std::log(1 - (1 - q) * L / hs) / std::log(q))) + 1;
        else n = static_cast<int>(std::ceil(L / hs)) + 1;
        break;
      }
      double ratio = 1.0, first = hs;
      // The given spacing would already cover L without growth, so it is reduced to the even one
      // and written back to h.
      if (L <= (n - 1) * hs || hs == 0.0) {
        h[e] = first = L / (n - 1);
        ratio = 1.0;
      } else {
        // The ratio follows from the node count, so r is not used when nodes are placed.
        ratio = abxn(L - hs, -L, hs, n - 1);
      }
      out[0] = 0.0;
      double step = first;
      for (int i = 0; i + 1 < n; ++i) {
        out[i + 1] = out[i] + step;
        step *= ratio;
      }
      out[n - 1] = L;
      // The progression is built from the start and mirrored for the other end: 0, 1, 3, 7 becomes
      // 0, 4, 6, 7.
      if (e == 1) {
        std::reverse(out, out + n);
        for (int i = 0; i < n; ++i) out[i] = L - out[i];
      }
      if (out[0] != 0.0 || out[n - 1] != L) {
        std::printf("unexpected values in mesh_params\n");
        *err = 1;
      }
      for (int i = 0; i < n; ++i) out[i] /= L;
      break;
    }
    case UNIFORM:
      if (count_only) n = std::max(2, static_cast<int>(std::ceil(L / lmax)));
      else uniform(n, out);
      break;
  }
  // Checks that the nodes rise strictly from 0 to 1. Laws that returned early above do not pass
  // through here.
  if (!count_only) {
    for (int i = 0; i + 1 < n; ++i)
      if (out[i] >= out[i + 1]) {
        std::printf("meshing params problems\n");
        *err = 1;
        break;
      }
    if (out[0] != 0.0 || out[n - 1] != 1.0) {
      std::printf("meshing params not in right range\n");
      *err = 1;
    }
  }
  return n;
}

}  // namespace gridbrick
