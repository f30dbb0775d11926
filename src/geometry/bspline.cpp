// The B-spline type: construction, checks, evaluation along one direction and over a surface,
// reversal, knot insertion, refinement and subdivision, and the curve evaluation and polyline
// approximation built on them.
#include "geometry/bspline.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "utils/messages.h"

namespace gridbrick {

namespace {

void print_error(const char* message) { myprintf("%s\n", message); }

bspline_error_fn g_error = print_error;

}  // namespace

// A null handler restores the printing default, so g_error can be called without a test. The
// handler may return, and the callers below then carry on with their own fallback or return value.
void set_bspline_error_handler(bspline_error_fn handler) { g_error = handler ? handler : print_error; }
bspline_error_fn bspline_error_handler() { return g_error; }
void bspline_error(const char* message) { g_error(message); }

// ---- directions ----------------------------------------------------------------------------------

BSplineDir::BSplineDir(int order_, int n_, const double* knots_) : order(order_), n(n_) {
  // Copies order_ + n_ knots, so the caller's array must hold at least that many.
  knots.assign(knots_, knots_ + order_ + n_);
}

double BSplineDir::param_tolerance() const {
  // The tolerance scales with the larger end of the range by magnitude: a range of 0 to 10 gives
  // 1e-6. It depends on where the range lies, not on how long it is.
  return 1e-7 * std::max(std::fabs(first_knot()), std::fabs(last_knot()));
}

// Compares knots exactly, with no tolerance, and relies on ascending order: a value not above the
// last one counts as a repeat of it. Knots 0 0 0 1 2 2 2 give the values 0 1 2 with multiplicities
// 3 1 3.
void BSplineDir::distinct(std::vector<double>& values, std::vector<int>& mults) const {
  values.clear();
  mults.clear();
  for (double t : knots) {
    if (values.empty() || t > values.back()) {
      values.push_back(t);
      mults.push_back(1);
    } else {
      ++mults.back();
    }
  }
}

int BSplineDir::check() const {
  // A direction without knots passes, since the coordinate direction at dirs[0] has none.
  if (knots.empty()) return 0;
  if (order < 1 || n < 1 || knots.size() != static_cast<size_t>(order + n)) {
    bspline_error("number of control points not right");
    return 1;
  }
  // The comparison is negated so that a NaN knot fails it too.
  for (size_t i = 1; i < knots.size(); ++i)
    if (!(knots[i] >= knots[i - 1])) {
      bspline_error("knots not increasing");
      return 1;
    }
  // Looks at each window of order consecutive knots except the first and the last one. A knot may
  // therefore fill order places at either end but at most order - 1 inside. For order 4 with knots
  // 0 0 0 0 1 1 1 1 the windows start at indices 1 to 3, and each of them spans from 0 to 1.
  for (int j = order; j <= order + n - 2; ++j)
    if (!(knots[static_cast<size_t>(j - order + 1)] < knots[static_cast<size_t>(j)])) {
      bspline_error("multiplicity too high");
      return 1;
    }
  return 0;
}

void BSplineDir::reverse() {
  if (knots.empty()) {
    bspline_error("trying to reverse invalid direction");
    return;
  }
  // Reversing alone would leave the knots descending; the negation makes them ascend again. A
  // range [a, b] becomes [-b, -a], and what was at parameter t is now at -t. The coefficients are
  // not touched here, so the control layers must be mirrored as well, which BSpline::reverse_dir
  // does.
  std::reverse(knots.begin(), knots.end());
  for (double& t : knots) t = -t;
}

// ---- construction and queries --------------------------------------------------------------------

BSpline::BSpline(int dim_, int n, int order, const double* knots) {
  // dirs[0] is the coordinate direction and its n is the number of coordinates, so the parametric
  // directions start at index 1. Coefficients run fastest over the coordinates, then over u, then
  // over v, and start out as zero.
  dirs.emplace_back(dim_);
  dirs.emplace_back(order, n, knots);
  coefs.assign(static_cast<size_t>(dim_) * static_cast<size_t>(n), 0.0);
}

BSpline::BSpline(int dim_, int n_u, int n_v, int order_u, int order_v, const double* knots_u, const double* knots_v) {
  dirs.emplace_back(dim_);
  dirs.emplace_back(order_u, n_u, knots_u);
  dirs.emplace_back(order_v, n_v, knots_v);
  coefs.assign(static_cast<size_t>(dim_) * static_cast<size_t>(n_u) * static_cast<size_t>(n_v), 0.0);
}

// The product of the counts before dir is the distance in doubles between neighbouring layers of
// dir; higher_count gives the number of separate blocks beyond it. For 3 coordinates with 5 by 4
// control points, lower_count(2) is 15 and higher_count(1) is 4.
int BSpline::lower_count(int dir) const {
  int p = 1;
  for (int i = 0; i < dir; ++i) p *= dirs[static_cast<size_t>(i)].n;
  return p;
}

int BSpline::higher_count(int dir) const {
  int p = 1;
  for (int i = dir + 1; i < ndirs(); ++i) p *= dirs[static_cast<size_t>(i)].n;
  return p;
}

int BSpline::check() const {
  if (ndirs() >= 4 || ndirs() < 1) {
    bspline_error("error found in B-Spline");
    return 1;
  }
  for (const BSplineDir& d : dirs)
    if (d.check()) return 1;
  for (double c : coefs)
    if (std::isnan(c)) {
      bspline_error("NaN's encountered in bspline");
      return 1;
    }
  // A zero error passes this check, although the evaluators still report one that is not positive.
  if (error < 0) {
    bspline_error("illegal error in BSpline");
    return 1;
  }
  return 0;
}

// Works on the stored coefficients as they are, without dividing by a weight, and returns 0 for a
// coordinate that does not exist. max_extent below does divide.
double BSpline::coord_range(int c) const {
  const int d = dim();
  if (d <= 0 || c < 0 || c >= d || coefs.empty()) return 0.0;
  double lo = DBL_MAX, hi = -DBL_MAX;
  for (size_t i = static_cast<size_t>(c); i < coefs.size(); i += static_cast<size_t>(d)) {
    lo = std::min(lo, coefs[i]);
    hi = std::max(hi, coefs[i]);
  }
  return hi - lo;
}

double BSpline::max_extent() const {
  const int d = dim();
  if (d <= 0 || coefs.empty()) return 0.0;
  const int nc = std::min(d, 3);
  double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
  for (size_t i = 0; i + static_cast<size_t>(d) <= coefs.size(); i += static_cast<size_t>(d)) {
    // With four coordinates the fourth is the weight and the first three are stored multiplied by
    // it, so they are divided before comparing. A zero weight would make the extent meaningless.
    const double w = d == 4 ? coefs[i + 3] : 1.0;
    for (int c = 0; c < nc; ++c) {
      double v = coefs[i + static_cast<size_t>(c)] / w;
      lo[c] = std::min(lo[c], v);
      hi[c] = std::max(hi[c], v);
    }
  }
  double e = 0.0;
  for (int c = 0; c < nc; ++c) e = std::max(e, hi[c] - lo[c]);
  return e;
}

// ---- the kernels ---------------------------------------------------------------------------------

int bspline_find_span(const double* knots, int k, int m, double x) {
  if (m <= k) return k - 1;
  // The first knot in k .. m-1 not below x; the span ends there.
  const double* p = std::lower_bound(knots + k, knots + m, x);
  return static_cast<int>(p - knots) - 1;
}

namespace {

using basis_table = double[4][k_bspline_max_order];

// The basis functions of span s (knots[s] < knots[s+1]) at x and their derivatives of orders
// 1..nd (nd below the order), by the triangle of knot differences; ders[q][j] belongs to
// coefficient vector s - p + j. K and ND are the order and nd when known at compile time (the
// loops then unroll with the same operations in the same order), 0 and -1 for any.
template <int K, int ND>
void span_basis(int k_any, int nd_any, double x, const double* knots, int s, basis_table& ders) {
  constexpr int N = K > 0 ? K : k_bspline_max_order;
  const int p = (K > 0 ? K : k_any) - 1;
  const int nd = ND >= 0 ? ND : nd_any;
  double ndu[N][N];
  double left[N], right[N];
  double a[2][N];
  // ndu holds two triangles: the basis values of degree j in column j on and above the diagonal,
  // and the knot differences below it, which the derivative step reuses as divisors. For degree 1
  // on a span from 0 to 1 at x = 0.25, the last column becomes 0.75 and 0.25.
  ndu[0][0] = 1.0;
  for (int j = 1; j <= p; ++j) {
    left[j] = x - knots[s + 1 - j];
    right[j] = knots[s + j] - x;
    double saved = 0.0;
    for (int r = 0; r < j; ++r) {
      ndu[j][r] = right[r + 1] + left[j - r];
      double temp = ndu[r][j - 1] / ndu[j][r];
      ndu[r][j] = saved + right[r + 1] * temp;
      saved = left[j - r] * temp;
    }
    ndu[j][j] = saved;
  }
  for (int j = 0; j <= p; ++j) ders[0][j] = ndu[j][p];
  if (nd < 1) return;
  // The first-order step divides 1 by each ndu[p][i] twice (once negated, which IEEE division
  // gives exactly as the negated quotient): one division each.
  double inv[N];
  for (int i = 0; i < p; ++i) inv[i] = 1.0 / ndu[p][i];
  // For function r, a[s1] holds the weights of the previous derivative order and a[s2] receives
  // those of the next; the two rows change places after each order. Each derivative is a
  // combination of lower-degree basis values taken from ndu.
  for (int r = 0; r <= p; ++r) {
    int s1 = 0, s2 = 1;
    a[0][0] = 1.0;
    for (int q = 1; q <= nd; ++q) {
      double d = 0.0;
      const int rk = r - q, pk = p - q;
      if (r >= q) {
        a[s2][0] = q == 1 ? inv[rk] : a[s1][0] / ndu[pk + 1][rk];
        d = a[s2][0] * ndu[rk][pk];
      }
      // j1 and j2 cut the sum to the lower-degree functions that exist on this span. Without the
      // cut, rk + j could point outside the triangle of ndu.
      const int j1 = rk >= -1 ? 1 : -rk;
      const int j2 = r - 1 <= pk ? q - 1 : p - r;
      for (int j = j1; j <= j2; ++j) {
        a[s2][j] = (a[s1][j] - a[s1][j - 1]) / ndu[pk + 1][rk + j];
        d += a[s2][j] * ndu[rk + j][pk];
      }
      if (r <= pk) {
        a[s2][q] = q == 1 ? -inv[r] : -a[s1][q - 1] / ndu[pk + 1][r];
        d += a[s2][q] * ndu[r][pk];
      }
      ders[q][r] = d;
      std::swap(s1, s2);
    }
  }
  // The triangle leaves out the factor p (p - 1) ... (p - q + 1), which is applied here per order.
  // For a cubic the factors are 3, 6 and 6.
  double f = p;
  for (int q = 1; q <= nd; ++q) {
    for (int j = 0; j <= p; ++j) ders[q][j] *= f;
    f *= p - q;
  }
}

void basis_of_span(int k, int nd, double x, const double* knots, int s, basis_table& ders) {
  // The orders of almost every model (linear to cubic) and the derivative counts of points,
  // tangents and curvatures get their own unrolled copies.
  if (k >= 2 && k <= 4 && nd <= 2) {
    // The case number packs order and derivative count together: a cubic with two derivatives has
    // k = 4 and nd = 2 and lands on 8. A new case must keep to this formula and match its template
    // arguments.
    switch ((k - 2) * 3 + nd) {
      case 0: span_basis<2, 0>(k, nd, x, knots, s, ders); return;
      case 1: span_basis<2, 1>(k, nd, x, knots, s, ders); return;
      case 3: span_basis<3, 0>(k, nd, x, knots, s, ders); return;
      case 4: span_basis<3, 1>(k, nd, x, knots, s, ders); return;
      case 5: span_basis<3, 2>(k, nd, x, knots, s, ders); return;
      case 6: span_basis<4, 0>(k, nd, x, knots, s, ders); return;
      case 7: span_basis<4, 1>(k, nd, x, knots, s, ders); return;
      case 8: span_basis<4, 2>(k, nd, x, knots, s, ders); return;
      default: break;  // order 2 has no second derivative (nd is at most p)
    }
  }
  span_basis<0, -1>(k, nd, x, knots, s, ders);
}

// out ((nd + 1) * ncomp doubles) receives the sums, from zero, of the coefficient vectors first ..
// first + p weighted by the basis values of each order 0..nd.
template <int C>
void weigh_vectors(const basis_table& ders, int p, int nd, const double* coefs, int first, int ncomp_any, int stride,
                   double* out) {
  if constexpr (C > 0) {
    // The sums stay in registers (out may not be assumed apart from coefs); the same additions in
    // the same order as below.
    for (int q = 0; q <= nd; ++q) {
      double acc[C];
      for (int c = 0; c < C; ++c) acc[c] = 0.0;
      for (int j = 0; j <= p; ++j) {
        const double b = ders[q][j];
        // At a knot some basis values are exactly zero. Skipping them saves work and keeps an
        // infinite or NaN coefficient with no influence from turning the whole sum into NaN.
        if (b == 0.0) continue;
        const double* v = coefs + static_cast<size_t>(first + j) * static_cast<size_t>(stride);
        for (int c = 0; c < C; ++c) acc[c] += b * v[c];
      }
      for (int c = 0; c < C; ++c) out[q * C + c] = acc[c];
    }
  } else {
    // ncomp is how many doubles of each vector are summed, while stride is the distance between
    // vectors. They differ in the first pass of tensor_eval, which takes only part of each control
    // row.
    const int ncomp = ncomp_any;
    for (int q = 0; q <= nd; ++q) {
      double* o = out + q * ncomp;
      for (int c = 0; c < ncomp; ++c) o[c] = 0.0;
      for (int j = 0; j <= p; ++j) {
        const double b = ders[q][j];
        if (b == 0.0) continue;
        const double* v = coefs + static_cast<size_t>(first + j) * static_cast<size_t>(stride);
        for (int c = 0; c < ncomp; ++c) o[c] += b * v[c];
      }
    }
  }
}

void weigh(const basis_table& ders, int p, int nd, const double* coefs, int first, int ncomp, int stride,
           double* out) {
  // The counts 3 and 4 fit single points without and with a weight; 12 fits a row of four points
  // with three coordinates, as in a surface that is cubic along u. The choice affects speed, not
  // the result, so other counts can use the general copy.
  switch (ncomp) {
    case 3: weigh_vectors<3>(ders, p, nd, coefs, first, ncomp, stride, out); break;
    case 4: weigh_vectors<4>(ders, p, nd, coefs, first, ncomp, stride, out); break;
    case 12: weigh_vectors<12>(ders, p, nd, coefs, first, ncomp, stride, out); break;
    default: weigh_vectors<0>(ders, p, nd, coefs, first, ncomp, stride, out); break;
  }
}

// The error estimates of orders 0..nd from the coefficient accuracy eps (errs zeroed beyond nd).
void span_errors(double eps, int k, int nd, const double* knots, int first, int s, double* errs) {
  // The value estimate grows with the order: k = 4 and eps = 1e-6 give 6e-6. Each derivative
  // multiplies the previous estimate by the remaining degree over the shortest knot distance
  // involved, so on a single cubic span of length 1 the first derivative gets 1.8e-5. A distance
  // of zero gives 0 instead of a division by zero.
  errs[0] = eps * k * (k - 1) / 2.0;
  for (int q = 1; q <= nd; ++q) {
    double dmin = DBL_MAX;
    for (int i = first + q; i <= s; ++i) dmin = std::min(dmin, knots[i + k - q] - knots[i]);
    errs[q] = dmin > 0.0 && dmin < DBL_MAX ? errs[q - 1] * (k - q) / dmin : 0.0;
  }
}

}  // namespace

int bspline_find_span_near(const double* knots, int k, int m, double x, int guess) {
  // The outcome equals that of the full search for whatever guess is passed, so a stale span from
  // another curve costs time but not correctness. The first and last spans are open towards the
  // outside, just as in the search.
  if (m <= k) return k - 1;
  // The guess is the span exactly when bspline_find_span would stop there.
  if (guess >= k - 1 && guess <= m - 1 && (guess == k - 1 || knots[guess] < x) &&
      (guess == m - 1 || knots[guess + 1] >= x))
    return guess;
  return bspline_find_span(knots, k, m, x);
}

namespace {

// bspline_values_at with the span search started at *span (when given; it receives the span).
void values_near(double eps, int k, int m, int nder, double x, const double* knots, const double* coefs, int ncomp,
                 int stride, double* out, double* errs, int* span) {
  const int p = k - 1;
  // Cleared before the early returns below, which produce no estimates of their own.
  if (errs)
    for (int q = 0; q <= nder; ++q) errs[q] = 0.0;
  // An order above k_bspline_max_order would overrun the fixed basis table, and m below k leaves
  // no complete span. The output is zeroed, and *span keeps its old value.
  if (k < 1 || m < k || k > k_bspline_max_order) {
    for (int i = 0; i < (nder + 1) * ncomp; ++i) out[i] = 0.0;
    return;
  }
  const int s = span ? bspline_find_span_near(knots, k, m, x, *span) : bspline_find_span(knots, k, m, x);
  if (span) *span = s;
  const int first = s - p;  // the first coefficient vector of the span
  // A polynomial of degree p has no derivatives beyond order p, and span_basis must not be asked
  // for them. For a line (k = 2) and nder = 2, nd is 1 and the second-derivative block is filled
  // with zeros after the weighing.
  const int nd = std::min(nder, p);
  if (!(knots[s] < knots[s + 1])) {
    // A span of zero length (a degenerate range): the value of its last vector.
    for (int i = 0; i < (nder + 1) * ncomp; ++i) out[i] = 0.0;
    for (int c = 0; c < ncomp; ++c) out[c] = coefs[static_cast<size_t>(s) * static_cast<size_t>(stride) + c];
    return;
  }
  basis_table ders;
  basis_of_span(k, nd, x, knots, s, ders);
  weigh(ders, p, nd, coefs, first, ncomp, stride, out);
  // Orders from k on are zero.
  for (int i = (nd + 1) * ncomp; i < (nder + 1) * ncomp; ++i) out[i] = 0.0;
  if (errs) span_errors(eps, k, nd, knots, first, s, errs);
}

}  // namespace

void bspline_values_at(double eps, int k, int m, int nder, double x, const double* knots, const double* coefs,
                       int ncomp, int stride, double* out, double* errs) {
  values_near(eps, k, m, nder, x, knots, coefs, ncomp, stride, out, errs, nullptr);
}

// Evaluates the other directions' control layers as independent curves in dir. The output has the
// derivative order outermost, then the higher directions, then the lower ones. For 3 by 5 by 4
// coefficients, dir 1 and nval 2, it takes 24 doubles and the first derivatives start at 12.
void BSpline::eval_in_dir(int dir, double t, int nval, double* out, double* errs) const {
  if (dir < 1 || dir >= ndirs()) {
    bspline_error("dir out of bounds");
    return;
  }
  if (!(error > 0)) bspline_error("B-spline error not set");
  if (errs && nval > 4) bspline_error("too many derivatives");
  // nval counts the value itself, so 1 means no derivatives. The clamp keeps e and col within
  // their size even after the report above.
  nval = std::clamp(nval, 1, 4);
  const BSplineDir& D = dirs[static_cast<size_t>(dir)];
  const int lower = lower_count(dir), higher = higher_count(dir), k = D.order, m = D.n;
  const double eps = std::max(error, 0.0);
  // Small evaluations stay on the stack. Along v of a surface with 50 control points in u and 3
  // coordinates, two orders need 300 doubles, more than the 256 here, and the heap buffer takes
  // over.
  double small[4 * 64];
  std::vector<double> big;
  double* col = small;
  if (nval * lower > 4 * 64) {
    big.resize(static_cast<size_t>(nval) * static_cast<size_t>(lower));
    col = big.data();
  }
  double e[4];
  if (errs)
    for (int i = 0; i < nval; ++i) errs[i] = 0.0;
  for (int h = 0; h < higher; ++h) {
    // One contiguous block of m layers per h; since the layers are packed, lower serves as both
    // the component count and the stride.
    bspline_values_at(eps, k, m, nval - 1, t, D.knots.data(),
                      coefs.data() + static_cast<size_t>(h) * static_cast<size_t>(m) * static_cast<size_t>(lower),
                      lower, lower, col, errs ? e : nullptr);
    for (int i = 0; i < nval; ++i) {
      double* o = out + (static_cast<size_t>(i) * static_cast<size_t>(higher) + static_cast<size_t>(h)) *
                            static_cast<size_t>(lower);
      for (int c = 0; c < lower; ++c) o[c] = col[i * lower + c];
      if (errs) errs[i] = std::max(errs[i], e[i]);
    }
  }
}

namespace {

// The surface blocks of tensor_bspline_eval; all_blocks false leaves out (untouched) the blocks
// whose total order i + j reaches nval.
void tensor_eval(const BSpline& spline, const double uv[2], int nval, double* out, double* errs, bool all_blocks) {
  if (spline.ndirs() < 3) {
    bspline_error("error in tensor_bspline_eval");
    return;
  }
  // The output is a grid of nval by nval blocks of d doubles, with the v order j choosing the row
  // and the u order i the column. With nval 3 the mixed derivative of order one in each direction
  // is block 4. Leaving blocks out does not move the others.
  nval = std::clamp(nval, 1, 3);
  const int du = spline.ndirs() - 2, dv = spline.ndirs() - 1;
  const BSplineDir& U = spline.dirs[static_cast<size_t>(du)];
  const BSplineDir& V = spline.dirs[static_cast<size_t>(dv)];
  const int d = spline.lower_count(du);
  // fu and fv are the first control layers that influence the point. Only U.order by V.order
  // control points are read, however large the surface is.
  const int su = bspline_find_span(U.knots.data(), U.order, U.n, uv[0]);
  const int sv = bspline_find_span(V.knots.data(), V.order, V.n, uv[1]);
  const int fu = su - U.order + 1, fv = sv - V.order + 1;
  const double eps = std::max(spline.error, 0.0);
  // Pass 1 along v over the local block: each vector is one row of k_u points.
  const int row = U.order * d;
  double pass1[3 * k_bspline_max_order * 4];
  std::vector<double> big;
  double* p1 = pass1;
  if (nval * row > static_cast<int>(sizeof pass1 / sizeof pass1[0])) {
    big.resize(static_cast<size_t>(nval) * static_cast<size_t>(row));
    p1 = big.data();
  }
  double ev[3] = {0, 0, 0};
  // V.order is passed as the layer count with the knots shifted by fv, so the kernel sees a single
  // span and skips the search. The components are one local row, while the stride is a full
  // control row of U.n points.
  bspline_values_at(eps, V.order, V.order, nval - 1, uv[1], V.knots.data() + fv,
                    spline.coefs.data() + (static_cast<size_t>(fv) * static_cast<size_t>(U.n) + static_cast<size_t>(fu)) *
                                              static_cast<size_t>(d),
                    row, U.n * d, p1, errs ? ev : nullptr);
  // Pass 2 along u over each row of pass 1. The rows share x and the knots, so the basis of the
  // u span is made once for all of them.
  const int ku = U.order, pu = ku - 1;
  // Shifted by fu, the u knots have their active span at index pu, and the rows from pass 1 start
  // at coefficient vector 0.
  const double* kn = U.knots.data() + fu;
  const bool valid = ku >= 1 && ku <= k_bspline_max_order;
  const bool degenerate = valid && !(kn[pu] < kn[pu + 1]);
  const int nd = std::min(nval - 1, pu);
  basis_table ders;
  if (valid && !degenerate) basis_of_span(ku, nd, uv[0], kn, pu, ders);
  for (int j = 0; j < nval; ++j) {
    const int blocks = all_blocks ? nval : nval - j;
    double* o = out + static_cast<size_t>(j * nval) * static_cast<size_t>(d);
    const double* r = p1 + j * row;
    int made = 0;  // the blocks written; the others are zero
    if (degenerate) {
      // A span of zero length: the value of its last vector.
      for (int c = 0; c < d; ++c) o[c] = r[static_cast<size_t>(pu) * static_cast<size_t>(d) + c];
      made = 1;
    } else if (valid) {
      // Limited by both the degree and the blocks wanted in this row. With nval 3, all_blocks
      // false and j = 1, two blocks are wanted, so a cubic makes the value and the first u
      // derivative of that v derivative.
      made = std::min(nd, blocks - 1) + 1;
      weigh(ders, pu, made - 1, r, 0, d, d, o);
    }
    for (int i = made * d; i < blocks * d; ++i) o[i] = 0.0;
    if (errs) {
      double eu[3] = {0, 0, 0};
      // The error left by the v pass acts as the coefficient accuracy of the u pass, so the two
      // add up. Estimates are stored just for total orders below nval; the other entries of errs
      // stay as the caller left them.
      if (valid && !degenerate) span_errors(ev[j], ku, nd, kn, 0, pu, eu);
      for (int i = 0; i < nval - j; ++i) errs[j * nval + i] = eu[i];
    }
  }
}

}  // namespace

void tensor_bspline_eval(const BSpline& spline, const double uv[2], int nval, double* out, double* errs) {
  tensor_eval(spline, uv, nval, out, errs, true);
}

void tensor_bspline_eval_total(const BSpline& spline, const double uv[2], int nval, double* out) {
  tensor_eval(spline, uv, nval, out, nullptr, false);
}

// ---- reversal, insertion, refinement, subdivision ---------------------------------------------------

double BSpline::max_radius() const {
  const int d = dim();
  if (d <= 0) return 0.0;
  const int c = std::min(d, 3);
  const size_t n = coefs.size() / static_cast<size_t>(d);
  double best = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double* p = coefs.data() + i * static_cast<size_t>(d);
    double r = 0.0;
    for (int k = 0; k < c; ++k) r += p[k] * p[k];
    // r is still a square, so the weight enters squared as well, and one root at the end is
    // enough.
    if (d == 4) r /= p[3] * p[3];
    best = std::max(best, r);
  }
  return std::sqrt(best);
}

BSpline BSpline::extract(int dir, int layer) const {
  BSpline out;
  if (dir < 0 || dir >= ndirs()) {
    bspline_error("error in BSpline::extract");
    return out;
  }
  for (int i = 0; i < ndirs(); ++i)
    if (i != dir) out.dirs.push_back(dirs[static_cast<size_t>(i)]);
  out.error = error;
  const size_t lower = static_cast<size_t>(lower_count(dir)), higher = static_cast<size_t>(higher_count(dir));
  const size_t m = static_cast<size_t>(dirs[static_cast<size_t>(dir)].n);
  out.coefs.assign(lower * higher, 0.0);
  // Layer -1 asks for the shape alone: the remaining directions, with zero coefficients for the
  // caller to fill.
  if (layer == -1) return out;
  if (layer < 0 || static_cast<size_t>(layer) >= m) {
    bspline_error("error in BSpline::extract");
    return out;
  }
  // Takes one layer out of each block of m. For 3 by 5 by 4 coefficients, dir 2 and layer 1, it
  // copies doubles 15 to 29, one row of control points.
  for (size_t h = 0; h < higher; ++h)
    for (size_t c = 0; c < lower; ++c)
      out.coefs[h * lower + c] = coefs[(h * m + static_cast<size_t>(layer)) * lower + c];
  return out;
}

BSpline BSpline::transform_copy(const BSpline& source, int reverse, int planar, const double* matrix,
                                const double* translation, const double* offset) {
  BSpline out;
  out.dirs = source.dirs;
  out.error = source.error;
  const int d = source.dim();
  // With nothing to apply, the coefficients are copied bit for bit. Dividing by the weight and
  // multiplying again would change their last digits.
  if (!matrix && !translation && !offset && !planar) {
    out.coefs = source.coefs;
  } else if (d == 3 || d == 4) {
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, zero[3] = {0, 0, 0};
    const double* M = matrix ? matrix : identity;
    const double* t = translation ? translation : zero;
    const int nd = planar ? d - 1 : d;
    const size_t n = source.coefs.size() / static_cast<size_t>(d);
    out.coefs.assign(n * static_cast<size_t>(nd), 0.0);
    double largest = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const double* p = source.coefs.data() + i * static_cast<size_t>(d);
      const double w = d == 4 ? p[3] : 1.0;
      // The geometry is applied to the true point, in a fixed order: divide by the weight, add the
      // offset, multiply by the row-major matrix, add the translation. The weight is multiplied
      // back in when storing.
      double q[3] = {p[0] / w, p[1] / w, p[2] / w};
      if (offset)
        for (int k = 0; k < 3; ++k) q[k] += offset[k];
      double r[3];
      for (int k = 0; k < 3; ++k) r[k] = M[3 * k] * q[0] + M[3 * k + 1] * q[1] + M[3 * k + 2] * q[2] + t[k];
      double* o = out.coefs.data() + i * static_cast<size_t>(nd);
      // A planar copy drops z but keeps the weight as the last coordinate, so x, y, z, w becomes
      // x, y, w with a dimension of 3. The direction entry is replaced below to match the shorter
      // vectors.
      const int kept = planar ? 2 : 3;
      for (int k = 0; k < kept; ++k) o[k] = r[k] * w;
      if (d == 4) o[kept] = w;
      for (int k = 0; k < nd; ++k) largest = std::max(largest, std::fabs(o[k]));
    }
    if (planar) {
      out.dirs[0] = BSplineDir(nd);
      out.error = largest * 1.1920928955078125e-7;
    }
  } else {
    bspline_error("error in BSpline::transform_copy");
    out.coefs = source.coefs;
  }
  if (reverse)
    for (int i = 1; i < out.ndirs(); ++i) out.reverse_dir(i);
  return out;
}

void BSpline::reverse_dir(int dir) {
  if (dir < 0 || dir >= ndirs()) {
    bspline_error("trying to reverse invalid direction");
    return;
  }
  BSplineDir& D = dirs[static_cast<size_t>(dir)];
  if (!D.parametric()) {
    D.reverse();  // reports
    return;
  }
  // Mirrors the knots first and then the layers, so the shape stays and the parameter runs the
  // other way. With 5 layers, 0 and 4 swap, 1 and 3 swap, and 2 stays in place.
  D.reverse();
  const size_t lower = static_cast<size_t>(lower_count(dir)), higher = static_cast<size_t>(higher_count(dir));
  const size_t m = static_cast<size_t>(D.n);
  for (size_t h = 0; h < higher; ++h)
    for (size_t j = 0; j < m / 2; ++j)
      for (size_t c = 0; c < lower; ++c)
        std::swap(coefs[(h * m + j) * lower + c], coefs[(h * m + (m - 1 - j)) * lower + c]);
}

bool BSpline::refine_dir(int dir, const std::vector<double>& new_knots, BSpline& out) const {
  if (dir < 1 || dir >= ndirs()) return false;
  const BSplineDir& D = dirs[static_cast<size_t>(dir)];
  const int k = D.order;
  const int m_new = static_cast<int>(new_knots.size()) - k;
  if (m_new < D.n) return false;
  // Insert the knots the new vector has beyond the old one, one at a time (Boehm's rule): each
  // insertion is exact, so the spline stays the same.
  std::vector<double> extra;
  {
    // Walks both knot vectors together, comparing exactly, so the old knots must reappear bit for
    // bit and at least as often. Old 0 0 1 1 against new 0 0 0.5 1 1 leaves 0.5 as extra. On
    // failure out has not been touched yet.
    size_t i = 0, j = 0;
    while (j < new_knots.size()) {
      if (i < D.knots.size() && D.knots[i] == new_knots[j]) {
        ++i;
        ++j;
      } else if (i < D.knots.size() && D.knots[i] < new_knots[j]) {
        return false;  // an old knot is missing from the new vector
      } else {
        extra.push_back(new_knots[j++]);
      }
    }
    if (i != D.knots.size()) return false;
  }
  out = *this;
  const size_t lower = static_cast<size_t>(lower_count(dir)), higher = static_cast<size_t>(higher_count(dir));
  double largest = 0.0;
  for (double c : coefs) largest = std::max(largest, std::fabs(c));
  for (double x : extra) {
    BSplineDir& R = out.dirs[static_cast<size_t>(dir)];
    const int m = R.n;
    const int s = bspline_find_span(R.knots.data(), k, m, x);
    // Knot x goes after every knot not above it: the span of x for insertion is the last s with
    // knots[s] <= x.
    int r = s;
    while (r + 1 < m && R.knots[static_cast<size_t>(r + 1)] <= x) ++r;
    std::vector<double> nc(static_cast<size_t>(m + 1) * lower * higher);
    for (size_t h = 0; h < higher; ++h) {
      const double* src = out.coefs.data() + h * static_cast<size_t>(m) * lower;
      double* dst = nc.data() + h * static_cast<size_t>(m + 1) * lower;
      // The first vectors are copied, the last ones move up by one, and the k - 1 between them
      // blend two old neighbours. Inserting 0.5 into a line with knots 0 0 1 1 gives r = 1: vector
      // 0 stays, vector 1 has alpha 0.5 and is the midpoint, and vector 2 is the old vector 1.
      for (int i = 0; i <= m; ++i) {
        double alpha;
        if (i <= r - k + 1) alpha = 1.0;
        else if (i > r) alpha = 0.0;
        else {
          const double den = R.knots[static_cast<size_t>(i + k - 1)] - R.knots[static_cast<size_t>(i)];
          alpha = den > 0.0 ? (x - R.knots[static_cast<size_t>(i)]) / den : 0.0;
        }
        for (size_t c = 0; c < lower; ++c) {
          const double a = i < m ? src[static_cast<size_t>(i) * lower + c] : 0.0;
          const double b = i > 0 ? src[static_cast<size_t>(i - 1) * lower + c] : 0.0;
          dst[static_cast<size_t>(i) * lower + c] = alpha * a + (1.0 - alpha) * b;
        }
      }
    }
    // The blend above reads the old knots, so the new one goes in only after all blocks are done.
    // Knots, n and coefficients must change together before the next extra knot is searched for.
    R.knots.insert(std::upper_bound(R.knots.begin(), R.knots.end(), x), x);
    R.n = m + 1;
    out.coefs.swap(nc);
  }
  // Exact in theory, but the blending rounds, so the error grows with the order and the largest
  // coefficient. A negative error is carried over unchanged.
  if (!extra.empty() && error >= 0) out.error = error + k * largest * 1e-7;
  return true;
}

bool BSpline::insert_knot(int dir, double x, int mult, BSpline& out) const {
  if (dir < 1 || dir >= ndirs()) return false;
  const BSplineDir& D = dirs[static_cast<size_t>(dir)];
  const double tol = D.param_tolerance();
  // Keeps x clear of both ends by the tolerance, so a later split cannot produce an empty piece.
  // The negated form also rejects a NaN.
  if (!(D.first_knot() + tol <= x && x <= D.last_knot() - tol)) {
    bspline_error("subdividing out of range of BsplineDir");
    return false;
  }
  std::vector<double> knots = D.knots;
  // An existing knot within the tolerance takes the new multiplicity.
  int have = 0;
  double at = x;
  for (double t : knots)
    if (std::fabs(t - x) < tol) {
      ++have;
      at = t;
    }
  // mult is the total wanted, not the number to add: with two copies present and mult 3, one is
  // inserted. The copies use the existing knot's value instead of x, so they are exactly equal. If
  // enough are present, out is a plain copy.
  for (int i = have; i < mult; ++i) knots.insert(std::upper_bound(knots.begin(), knots.end(), at), at);
  return refine_dir(dir, knots, out);
}

bool BSpline::subdivide(int dir, double x, BSpline pieces[2]) const {
  if (dir < 1 || dir >= ndirs()) return false;
  const int k = dirs[static_cast<size_t>(dir)].order;
  if (k < 2) return false;
  BSpline R;
  // With k - 1 copies of the split knot the spline passes through a control layer there, so both
  // pieces can be read off without further arithmetic. Order 1 would need no copies and was turned
  // away above.
  if (!insert_knot(dir, x, k - 1, R)) return false;
  const BSplineDir& D = R.dirs[static_cast<size_t>(dir)];
  // The split knot: the first of its k - 1 copies sits at index r.
  const double tol = D.param_tolerance();
  int r = 0;
  while (r < static_cast<int>(D.knots.size()) && !(std::fabs(D.knots[static_cast<size_t>(r)] - x) < tol)) ++r;
  // The knot in place may differ from x by less than the tolerance, so its own value is used for
  // counting and for the ends of both pieces.
  const double at = D.knots[static_cast<size_t>(r)];
  int count = 0;
  while (r + count < static_cast<int>(D.knots.size()) && D.knots[static_cast<size_t>(r + count)] == at) ++count;
  if (count != k - 1) bspline_error("didn't get knot into spline");
  // The pieces share layer r - 1, which lies on the split. A cubic on 0 0 0 0 1 1 1 1 split at 0.5
  // has 7 layers and r = 4: the left piece takes layers 0 to 3 and the right one 3 to 6.
  const int n_left = r;                // control layers 0 .. r-1
  const int n_right = D.n - r + 1;     // layers r-1 .. n-1
  const size_t lower = static_cast<size_t>(R.lower_count(dir)), higher = static_cast<size_t>(R.higher_count(dir));
  for (int side = 0; side < 2; ++side) {
    BSpline& P = pieces[side];
    P = BSpline();
    P.dirs = R.dirs;
    P.error = R.error;
    BSplineDir& Q = P.dirs[static_cast<size_t>(dir)];
    std::vector<double> kn;
    if (side == 0) {
      kn.assign(D.knots.begin(), D.knots.begin() + r);
      // The split knot needs k copies at the end of a piece, one more than were inserted, so the
      // whole run is written anew on both sides.
      kn.insert(kn.end(), static_cast<size_t>(k), at);
      Q.n = n_left;
    } else {
      kn.assign(static_cast<size_t>(k), at);
      kn.insert(kn.end(), D.knots.begin() + r + (k - 1), D.knots.end());
      Q.n = n_right;
    }
    Q.knots.swap(kn);
    const size_t m = static_cast<size_t>(Q.n), first = side == 0 ? 0 : static_cast<size_t>(r - 1);
    P.coefs.resize(m * lower * higher);
    for (size_t h = 0; h < higher; ++h)
      for (size_t j = 0; j < m; ++j)
        for (size_t c = 0; c < lower; ++c)
          P.coefs[(h * m + j) * lower + c] = R.coefs[(h * static_cast<size_t>(D.n) + first + j) * lower + c];
    P.check();
  }
  return true;
}

// ---- curves ----------------------------------------------------------------------------------------

int eval_curve_d(const BSpline& spline, double t, double* point, double* d1, int dim, double* d2) {
  return eval_curve_d_near(spline, t, point, d1, dim, d2, nullptr);
}

// The spline must have dim coordinates, or dim + 1 with the weight last, as a planar copy from
// transform_copy has for dim 2. Otherwise the requested outputs are zeroed and 1 is returned. A
// caller stepping along a curve can keep span between calls to shorten the search.
int eval_curve_d_near(const BSpline& spline, double t, double* point, double* d1, int dim, double* d2, int* span) {
  const int c = spline.dim();
  if (spline.ndirs() != 2 || (c != dim && c != dim + 1) || c > 4) {
    myprintf("illegal curve dimension in eval_curve\n");
    for (int k = 0; k < dim; ++k) {
      if (point) point[k] = 0.0;
      if (d1) d1[k] = 0.0;
      if (d2) d2[k] = 0.0;
    }
    return 1;
  }
  // Asking for d2 alone still computes the first derivatives, which the quotient rule for weighted
  // curves needs.
  const int nval = d2 ? 3 : d1 ? 2 : 1;
  // A curve has one block per order, so its values come straight from the kernel (what
  // eval_in_dir would copy out for direction 1).
  if (!(spline.error > 0)) bspline_error("B-spline error not set");
  const BSplineDir& D = spline.dirs[1];
  double v[3 * 4];
  values_near(std::max(spline.error, 0.0), D.order, D.n, nval - 1, t, D.knots.data(), spline.coefs.data(), c, c, v,
              nullptr, span);
  const double* X = v;
  const double* X1 = v + c;
  const double* X2 = v + 2 * c;
  if (c == dim) {
    for (int k = 0; k < dim; ++k) {
      if (point) point[k] = X[k];
      if (d1) d1[k] = X1[k];
      if (d2) d2[k] = X2[k];
    }
    return 0;
  }
  const double w = X[dim];
  const double w1 = nval > 1 ? X1[dim] : 0.0;
  const double w2 = nval > 2 ? X2[dim] : 0.0;
  // The stored coordinates are the point times the weight, so derivatives follow the quotient
  // rule. With X = 4, X1 = 2, w = 2 and w1 = 1 the point is 2 and the first derivative (2 * 2 - 4
  // * 1) / 4 = 0. The weight must not be zero at t.
  for (int k = 0; k < dim; ++k) {
    if (point) point[k] = X[k] / w;
    if (d1) d1[k] = (X1[k] * w - X[k] * w1) / (w * w);
    if (d2) d2[k] = (X2[k] * w * w - 2 * X1[k] * w * w1 + 2 * X[k] * w1 * w1 - X[k] * w * w2) / (w * w * w);
  }
  return 0;
}

int eval_curve(const BSpline& spline, double t, float* point, float* d1, int dim, float* d2) {
  // The work is done in double and rounded once at the end, so the weight division does not add
  // float errors.
  double P[4], A[4], B[4];
  int r = eval_curve_d(spline, t, P, d1 ? A : nullptr, dim, d2 ? B : nullptr);
  for (int k = 0; k < dim && k < 4; ++k) {
    if (point) point[k] = static_cast<float>(P[k]);
    if (d1) d1[k] = static_cast<float>(A[k]);
    if (d2) d2[k] = static_cast<float>(B[k]);
  }
  return r;
}

namespace {

constexpr int k_max_apprx_points = 2000;

// Distance of p from the line through a and c (dim 2 or 3); |p - a| when a and c coincide.
double line_distance(const double* p, const double* a, const double* c, int dim) {
  double u[3] = {0, 0, 0}, w[3] = {0, 0, 0};
  for (int k = 0; k < dim; ++k) {
    u[k] = c[k] - a[k];
    w[k] = p[k] - a[k];
  }
  double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  if (uu <= 0.0) return std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  // In two dimensions the third components remain zero, and the cross product reduces to its z
  // part. Its length over that of u is the distance.
  double x[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
  return std::sqrt((x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) / uu);
}

}  // namespace

// Seeds parameters at the distinct knots, scales the tolerance by the size of the curve, then
// halves intervals until the bend at each inner point is within tolerance or the point limit is
// reached. Returns the tolerance used, which can differ from the one passed in. points holds dim
// doubles per point, in step with params.
double bspline_curve_apprx(const BSpline& spline, std::vector<double>& points, double tol, int relative,
                           std::vector<float>* params, int dim) {
  points.clear();
  if (params) params->clear();
  if (spline.ndirs() < 2) return tol;
  const BSplineDir& D = spline.dirs[1];
  const int k = D.order;
  std::vector<double> u;
  std::vector<int> mu;
  D.distinct(u, mu);
  const int n = static_cast<int>(u.size()) - 1;
  const double t0 = u.front(), t1 = u.back();
  const double w = 3e-7 * std::max(std::fabs(t0), std::fabs(t1));
  // More distinct knots than the limit are thinned by taking every q-th: 2001 knots give q = 2.
  // budget is what remains after the sampled knots, so 6 distinct knots leave 1994.
  const int q = (n + 1 + k_max_apprx_points - 1) / k_max_apprx_points;
  int budget = k_max_apprx_points - 1 - n / q;
  std::vector<float> T;
  T.reserve(k_max_apprx_points);
  T.push_back(static_cast<float>(t0));
  // The multiplicity of the knot that the last parameter stands for. Of several knots closer than
  // w, the one with the highest multiplicity gives the position, so a possible corner is not lost
  // to a simple knot beside it.
  int tracked = k;
  for (int j = 0; j <= n; j += q) {
    const double A = u[static_cast<size_t>(j)];
    const double V = T.back();
    const int mj = mu[static_cast<size_t>(j)];
    if (A > V + w) {
      // At a knot repeated k - 1 times or more the curve may have a corner, so the span before it
      // gets inner points of its own. A single cubic span from 0 to 1 starts as 0, 0.3, 0.7, 1.
      // The first span is treated the same when the start knot is repeated that often.
      if (q == 1 && (mj > k - 2 || (j == 1 && mu[0] > k - 2))) {
        if (k >= 4 && budget >= 2) {
          T.push_back(static_cast<float>(0.7 * V + 0.3 * A));
          T.push_back(static_cast<float>(0.3 * V + 0.7 * A));
          budget -= 2;
        } else if (k >= 3 && budget >= 1) {
          T.push_back(static_cast<float>((V + A) / 2));
          budget -= 1;
        }
      }
      T.push_back(static_cast<float>(A));
      tracked = mj;
    } else if (tracked < mj) {
      T.back() = static_cast<float>(A);
      tracked = mj;
    }
  }
  // Thinning can skip the last knot, which is then added; otherwise the last parameter is moved
  // onto the end. Either way the polyline reaches the end of the curve.
  if (budget > 0 && t1 > double(T.back()) + w) T.push_back(static_cast<float>(t1));
  else T.back() = static_cast<float>(t1);
  // Three points can mislead the bend test: a symmetric S curve has its middle on the chord and
  // would look straight. The uneven spacing avoids that.
  if (T.size() < 4 && k > 2)
    T = {static_cast<float>(t0), static_cast<float>(0.7 * t0 + 0.3 * t1), static_cast<float>(0.3 * t0 + 0.7 * t1),
         static_cast<float>(t1)};
  // A single span of higher order can bend more often, so it starts with k evenly spaced
  // parameters; order 6 gives steps of a fifth of the range.
  if (n == 1 && static_cast<int>(T.size()) < k) {
    T.clear();
    for (int i = 0; i < k; ++i) T.push_back(static_cast<float>(t0 + (t1 - t0) * i / (k - 1)));
  }
  if (T.size() == 1 && k == 2) T = {static_cast<float>(t0), static_cast<float>(t1)};
  // The points and the tolerance against the curve's extent.
  auto eval = [&](float t, double* out) { eval_curve_d(spline, double(t), out, nullptr, dim, nullptr); };
  std::vector<double> P(T.size() * static_cast<size_t>(dim));
  for (size_t i = 0; i < T.size(); ++i) eval(T[i], P.data() + i * static_cast<size_t>(dim));
  double E = 0.0;
  for (int c = 0; c < dim; ++c) {
    double lo = DBL_MAX, hi = -DBL_MAX;
    for (size_t i = 0; i < T.size(); ++i) {
      lo = std::min(lo, P[i * static_cast<size_t>(dim) + static_cast<size_t>(c)]);
      hi = std::max(hi, P[i * static_cast<size_t>(dim) + static_cast<size_t>(c)]);
    }
    E = std::max(E, hi - lo);
  }
  // A relative tolerance is a fraction of the longest side of the box around the seed points. An
  // absolute one is capped at a hundredth of that side: 0.5 on a curve of extent 10 becomes 0.1,
  // so small curves keep their shape.
  tol = relative ? tol * E : std::min(tol, 0.01 * E);
  // Order 2 is straight between its knots, so more points would add nothing.
  if (k > 2) {
    std::vector<char> marked;
    std::vector<float> T2;
    std::vector<double> P2;
    while (static_cast<int>(T.size()) < k_max_apprx_points) {
      const size_t count = T.size();
      marked.assign(count, 0);  // interval i: [T[i], T[i+1]]
      size_t total = count;
      bool any = false;
      for (size_t i = 1; i + 1 < count; ++i) {
        const double a = T[i - 1], b = T[i], c = T[i + 1];
        double h = 0.0;
        if (c != a) {
          // r is where the middle parameter sits between its neighbours. A parabola's distance
          // from its chord varies as 4 r (1 - r), so the division turns the measured distance into
          // the sag at the middle: at r = 0.25 it is divided by 0.75. Uneven spacing therefore
          // does not hide a bend.
          const double r = (b - a) / (c - a);
          h = line_distance(P.data() + i * static_cast<size_t>(dim), P.data() + (i - 1) * static_cast<size_t>(dim),
                            P.data() + (i + 1) * static_cast<size_t>(dim), dim) /
              (4 * r * (1 - r));
        }
        if (!(h > tol)) continue;
        // A bend at point i splits the intervals on both sides. The mark stops a neighbouring
        // triple from splitting one twice, and total counts the points promised so far, so the
        // limit holds within a pass.
        for (size_t iv : {i - 1, i}) {
          if (marked[iv] || total >= static_cast<size_t>(k_max_apprx_points)) continue;
          const float mid = static_cast<float>((double(T[iv]) + double(T[iv + 1])) / 2);
          // When two parameters are adjacent floats the midpoint rounds onto one of them.
          // Splitting would add a duplicate, and the loop might not end before the limit.
          if (mid == T[iv] || mid == T[iv + 1]) continue;
          marked[iv] = 1;
          ++total;
          any = true;
        }
      }
      if (!any) break;
      T2.clear();
      P2.clear();
      // Rebuilds both lists in order, keeping the points already evaluated and evaluating just the
      // new midpoints. The midpoint is computed exactly as when it was marked, so the rounding
      // test above still holds for it.
      for (size_t i = 0; i < count; ++i) {
        T2.push_back(T[i]);
        P2.insert(P2.end(), P.begin() + static_cast<std::ptrdiff_t>(i * static_cast<size_t>(dim)),
                  P.begin() + static_cast<std::ptrdiff_t>((i + 1) * static_cast<size_t>(dim)));
        if (i + 1 < count && marked[i]) {
          const float mid = static_cast<float>((double(T[i]) + double(T[i + 1])) / 2);
          T2.push_back(mid);
          // Room for three coordinates, so dim must not exceed 3 here; line_distance has the same
          // limit.
          double pt[3];
          eval(mid, pt);
          P2.insert(P2.end(), pt, pt + dim);
        }
      }
      T.swap(T2);
      P.swap(P2);
    }
  }
  points.swap(P);
  if (params) *params = T;
  return tol;
}

}  // namespace gridbrick
