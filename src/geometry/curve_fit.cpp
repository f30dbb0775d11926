// Fitting of linear B-spline curves through point lists.
#include "geometry/curve_fit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "geometry/bspline_curve.h"
#include "geometry/curve.h"
#include "geometry/curve_projection.h"

namespace gridbrick {

// Builds a straight-segment spline through a list of points and can turn it into a curve record.
// Near repeats are thinned out, and the running chord length of the kept points becomes the knots.
// The spline and its parameters then go to the record, which also gets a polyline copy and is
// finally added to the model under a name. Points without usable length give null, or -1 where an
// id is returned.
std::unique_ptr<BSpline> bspline_from_points(int n, const double* points, double min_length,
                                             std::vector<double>* params) {
  if (!points || n < 1) return nullptr;
  std::vector<double> P(points, points + 3 * static_cast<size_t>(n));
  std::vector<double> s(static_cast<size_t>(n) + 2, 0.0);
  auto seg = [&](size_t a, size_t b) {
    double d = 0;
    for (int k = 0; k < 3; ++k) d += (P[3 * a + k] - P[3 * b + k]) * (P[3 * a + k] - P[3 * b + k]);
    return std::sqrt(d);
  };
  double L = 0;
  for (size_t i = 1; i < static_cast<size_t>(n); ++i) L += seg(i - 1, i);
  // Relative to the whole length, so thinning does not depend on the units. A NaN coordinate makes
  // gap NaN, no later point is kept and the function returns null.
  const double gap = 3e-7 * L;
  // Thinned in place: the kept points move up; s[1 + k] is the length up to kept point k. The
  // length added is always that of the original segment from the point's list predecessor.
  size_t kept = 1;
  double last = 0;
  std::vector<double> orig(P);
  for (size_t i = 1; i < static_cast<size_t>(n); ++i) {
    double d = 0;
    for (int k = 0; k < 3; ++k) d += (orig[3 * i + k] - orig[3 * (i - 1) + k]) * (orig[3 * i + k] - orig[3 * (i - 1) + k]);
    double cum = last + std::sqrt(d);
    if (cum - last > gap) {
      for (int k = 0; k < 3; ++k) P[3 * kept + k] = orig[3 * i + k];
      s[1 + kept] = cum;
      last = cum;
      ++kept;
    }
  }
  if (!(last > std::max(min_length, 0.0))) return nullptr;
  // The first and last knots are doubled, as a linear spline needs kept + 2 of them. Points at x =
  // 0, 1, 1, 3 keep 0, 1, 3 and give the knots 0, 0, 1, 3, 3.
  s[1 + kept] = last;
  s.resize(kept + 2);
  auto spline = std::make_unique<BSpline>(3, static_cast<int>(kept), 2, s.data());
  std::copy(P.begin(), P.begin() + 3 * static_cast<long>(kept), spline->coefs.begin());
  if (params) *params = s;
  return spline;
}

std::unique_ptr<BSpline> bspline_from_points_f(int n, const float* points, double min_length,
                                               std::vector<double>* params) {
  if (!points || n < 1) return nullptr;
  std::vector<double> d(points, points + 3 * static_cast<size_t>(n));
  return bspline_from_points(n, d.data(), min_length, params);
}

curve_record* bspline_curve_record(BSpline& spline, int n, const double* params, int no_record) {
  const double* cp = spline.control_points();
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      float v = static_cast<float>(cp[3 * i + k]);
      lo[k] = std::min(lo[k], v);
      hi[k] = std::max(hi[k], v);
    }
  float diag2 = 0;
  for (int k = 0; k < 3; ++k) diag2 += (hi[k] - lo[k]) * (hi[k] - lo[k]);
  // Set on the caller's spline before the copy below, so the record's spline carries it too, and
  // set even when no record is wanted.
  spline.error = 1e-7 * static_cast<double>(std::sqrt(diag2));
  if (no_record) return nullptr;
  auto* c = new bspline_curve;
  c->spline = spline;
  c->set_max_size(FLT_MAX);
  // The spline is linear: its control points are its polyline, exactly.
  c->pnts.assign(cp, cp + 3 * static_cast<size_t>(n));
  c->params.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) c->params[static_cast<size_t>(i)] = static_cast<float>(params[i]);
  curve_initialize_search(c);
  return c;
}

curve_record* bspline_curve_from_points(int n, const float* points, double min_length) {
  std::vector<double> params;
  std::unique_ptr<BSpline> s = bspline_from_points_f(n, points, min_length, &params);
  if (!s) return nullptr;
  // Thinning may drop points, so the count comes from the spline, not n; skipping the doubled
  // first knot lines each parameter up with its point.
  return bspline_curve_record(*s, s->dirs[1].n, params.data() + 1, 0);
}

int pj_add_curve_from_points(int n, const float* points, double min_length, const char* name, int family) {
  curve_record* c = bspline_curve_from_points(n, points, min_length);
  if (!c) return -1;
  c->set_family(family);
  int id = pj_add_curve(c, name ? name : "", -1);
  // A failed add leaves the record with this function.
  if (id < 0) delete c;
  return id;
}

}  // namespace gridbrick
