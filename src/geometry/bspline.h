// The one B-spline type of the model: tensor-product B-splines with vector coefficients, used for
// B-spline curves (one parametric direction), surfaces (two) and parameter-space curves. Direction
// 0 is the coordinate direction (the values per control point: 3, or 4 when rational with the
// weight last and the coordinates premultiplied by it); directions 1 and 2 are u and v. The
// lower direction varies fastest in the coefficient array.
//
// A parametric direction holds its whole clamped knot vector (order + n knots). Evaluation only
// reads the spline; the distinct-knot form is made in working copies where an operation needs it.
#pragma once

#include <cstddef>
#include <vector>

namespace gridbrick {

// Bounds of what a spline may have; readers check their data against them before allocating.
constexpr int k_bspline_max_order = 30;
constexpr int k_bspline_max_points = 20000;

struct BSplineDir {
  int order = 0;               // k (degree + 1); equals n for the coordinate direction
  int n = 0;                   // coefficients along the direction
  std::vector<double> knots;   // order + n knots, empty for the coordinate direction

  BSplineDir() = default;
  // The coordinate direction of count values.
  explicit BSplineDir(int count) : order(count), n(count) {}
  // A parametric direction from its full knot vector of order + n knots.
  BSplineDir(int order, int n, const double* knots);

  bool parametric() const { return !knots.empty(); }
  double first_knot() const { return knots.front(); }
  double last_knot() const { return knots[static_cast<size_t>(n)]; }
  // 1e-7 times the larger magnitude of the range ends.
  double param_tolerance() const;
  // The distinct knots and their multiplicities.
  void distinct(std::vector<double>& values, std::vector<int>& mults) const;
  // 0 when valid; 1 after one report.
  int check() const;
  // Reverses the direction: the parameter t becomes -t, the range [a, b] becomes [-b, -a].
  void reverse();
};

// Where the B-spline code reports: one text per complaint. Starts as printing on standard output
// with a line end.
using bspline_error_fn = void (*)(const char* message);
void set_bspline_error_handler(bspline_error_fn handler);
bspline_error_fn bspline_error_handler();
void bspline_error(const char* message);

struct BSpline {
  std::vector<BSplineDir> dirs;
  std::vector<double> coefs;
  double error = -1.0;  // absolute accuracy of the coefficients; negative: unset

  BSpline() = default;
  // A curve of dim values per point and n points over the full knot vector (order + n knots);
  // coefficients zero.
  BSpline(int dim, int n, int order, const double* knots);
  // A surface of dim values per point, n_u x n_v points.
  BSpline(int dim, int n_u, int n_v, int order_u, int order_v, const double* knots_u, const double* knots_v);

  int ndirs() const { return static_cast<int>(dirs.size()); }
  int dim() const { return dirs.empty() ? 0 : dirs[0].n; }
  double* control_points() { return coefs.data(); }
  const double* control_points() const { return coefs.data(); }
  // Product of the counts of the directions below (lower) and above (higher) dir.
  int lower_count(int dir) const;
  int higher_count(int dir) const;

  // 0 when valid; 1 after one report.
  int check() const;
  // Values and derivatives of orders 0..nval-1 (nval 1 to 4) along direction dir at t: for each
  // order i a block of higher * lower doubles (a curve: the point and its derivatives). errs, when
  // given, receives nval error estimates.
  void eval_in_dir(int dir, double t, int nval, double* out, double* errs) const;
  // Reverses parametric direction dir (the coefficient layers are swapped with it).
  void reverse_dir(int dir);
  // The same spline with the knot x inserted along dir until it has multiplicity mult (at most
  // order - 1); false when x is not inside the range less the tolerance.
  bool insert_knot(int dir, double x, int mult, BSpline& out) const;
  // The same spline over a knot vector that holds the old one (same order); false when it does not.
  bool refine_dir(int dir, const std::vector<double>& new_knots, BSpline& out) const;
  // Splits at x of direction dir into two splines that share the layer at x; false (pieces
  // untouched) when x is not inside the range less the tolerance.
  bool subdivide(int dir, double x, BSpline pieces[2]) const;
  // Largest minus smallest stored value of coordinate c over all control points.
  double coord_range(int c) const;
  // Largest side of the box of the control points (divided by the weight when rational).
  double max_extent() const;
  // Largest distance of a control point from the origin (over its first three coordinates,
  // divided by the weight when rational).
  double max_radius() const;
  // The spline of one direction fewer: every direction but dir, the error, and the coefficients
  // of layer `layer` along dir. Layer -1 leaves the coefficients zero for the caller to fill; a
  // layer not below the count reports "error in BSpline::extract" and leaves them zero too.
  BSpline extract(int dir, int layer) const;
  // A copy of a curve moved by p -> M (p + offset) + t (each may be null: identity, zero), made
  // flat (the third coordinate dropped) when planar, and reversed when reverse.
  static BSpline transform_copy(const BSpline& source, int reverse, int planar, const double* matrix,
                                const double* translation, const double* offset);
};

// ---- the kernels ---------------------------------------------------------------------------------

// The span of x in a clamped knot vector of order k and m coefficients: the s in k-1 .. m-1 with
// knots[s] < x <= knots[s+1] inside the range, so an interior knot belongs to the span on its left.
int bspline_find_span(const double* knots, int k, int m, double x);
// The same span, tried first at guess (any value; a span of an earlier nearby x saves the search).
int bspline_find_span_near(const double* knots, int k, int m, double x, int guess);
// Values and derivatives 0..nder (nder below 4) of a one-parameter spline of order k with m
// coefficient vectors of ncomp doubles (vector j at coefs + j * stride), at x; out receives
// (nder + 1) * ncomp doubles, errs (when given) nder + 1 error estimates from the coefficient
// accuracy eps. Derivatives of order k and above are zero. Allocates nothing.
void bspline_values_at(double eps, int k, int m, int nder, double x, const double* knots, const double* coefs,
                       int ncomp, int stride, double* out, double* errs);
// A surface (the last two directions of spline) and its partial derivatives up to order nval - 1 in
// each parameter (nval 1 to 3): out holds nval * nval blocks of d doubles, block (j * nval + i) the
// derivative of order i in u and j in v; errs the estimates where i + j < nval (may be null).
void tensor_bspline_eval(const BSpline& spline, const double uv[2], int nval, double* out, double* errs);
// The same blocks where i + j < nval (the point and the derivatives of total order below nval),
// bit for bit; the other blocks of out are left as they are.
void tensor_bspline_eval_total(const BSpline& spline, const double uv[2], int nval, double* out);

// ---- curves ----------------------------------------------------------------------------------------

// Point and first and second derivatives (each output may be null) of a curve spline at t in
// space dimension dim: a spline of dim + 1 values is rational. 0, or 1 after "illegal curve
// dimension in eval_curve" with zero outputs.
int eval_curve_d(const BSpline& spline, double t, double* point, double* d1, int dim, double* d2);
int eval_curve(const BSpline& spline, double t, float* point, float* d1, int dim, float* d2);
// eval_curve_d for iterations: the knot span search starts at *span (when span is given; it
// receives the span of t, start it at -1). The results are those of eval_curve_d.
int eval_curve_d_near(const BSpline& spline, double t, double* point, double* d1, int dim, double* d2, int* span);
// The polyline approximation of a curve spline within tol (relative to the curve's extent when
// relative): points (dim doubles each) and, when asked, their parameters. The tolerance used.
double bspline_curve_apprx(const BSpline& spline, std::vector<double>& points, double tol, int relative,
                           std::vector<float>* params, int dim);

}  // namespace gridbrick
