// Coedge references of chain points.
#include "geometry/chain_refs.h"

#include <cfloat>
#include <cmath>

#include "geometry/trim_classify.h"
#include "geometry/trim_loop.h"

namespace gridbrick {

namespace {

// Ties chain points to exact parameters on B-spline pcurves by projecting their (u,v) position.
// The projection needs a start parameter, so each entry point first finds one: from a neighbouring
// reference, a knot end, or the nearest place on a pcurve's polyline. Where several coedges
// compete, the smallest (u,v) distance wins. A coedge without a B-spline pcurve cannot carry a
// reference, and the point then gets the empty one.
const pcurve* bspline_pcurve_of(const coedge* c) {
  return c && c->p_curve && c->p_curve->type == pcurve::k_bspline && c->p_curve->spline ? c->p_curve.get() : nullptr;
}

// Projects p onto the pcurve from t; true with the parameter and the (u,v) distance.
bool project(const pcurve& pc, const double p[2], double* t, double* dist) {
  double point[2], tangent[2];
  // *t goes in as the start parameter and comes out as the result, so callers load it first. On
  // failure *dist stays as the caller set it.
  if (!bspline_closest_param(*pc.spline, p, point, tangent, t, -1, 0.25, pc.flags, pc.start, pc.end)) return false;
  *dist = std::hypot(point[0] - p[0], point[1] - p[1]);
  return true;
}

}  // namespace

bool nearest_point_on_uv_polyline(const double x[2], int n, const double* p, double* q, int* segment) {
  if (n < 2) return false;
  double best = FLT_MAX, bq = 0.0;
  int bs = 0;
  for (int i = 0; i + 1 < n; ++i) {
    const double* a = p + 2 * i;
    const double e[2] = {a[2] - a[0], a[3] - a[1]};
    const double l2 = e[0] * e[0] + e[1] * e[1];
    // Skips segments shorter than about 1.5e-8, which would make the division by l2 below
    // meaningless.
    if (l2 < DBL_EPSILON) continue;
    const double d = (x[0] - a[0]) * e[0] + (x[1] - a[1]) * e[1];
    // A foot past the segment's end is left to the next segment, whose clamp to 0 covers the
    // shared point. The last point has no next segment and is tested after the loop.
    if (d > l2) continue;
    const double t = std::fmax(0.0, d / l2);
    const double dx = a[0] + t * e[0] - x[0], dy = a[1] + t * e[1] - x[1];
    const double d2 = dx * dx + dy * dy;
    if (d2 < best) {
      best = d2;
      bq = t;
      bs = i;
    }
  }
  const double* last = p + 2 * (n - 1);
  const double dl = (last[0] - x[0]) * (last[0] - x[0]) + (last[1] - x[1]) * (last[1] - x[1]);
  // For points (0,0), (1,0), (3,0) and x = (4,1) both segments are passed over, and the last point
  // gives q = 1 on segment 1.
  if (dl < best) {
    bq = 1.0;
    bs = n - 2;
  }
  *q = bq;
  *segment = bs;
  return true;
}

void crossing_param_ref(const coedge_param_ref& a, const coedge_param_ref& b, const double point[2],
                        coedge_param_ref* out) {
  if (!out) return;
  *out = coedge_param_ref{};
  const pcurve* pa = bspline_pcurve_of(a.edge);
  const pcurve* pb = bspline_pcurve_of(b.edge);
  if (!pa || !pb) return;
  double ta = a.t, tb = b.t, da = DBL_MAX, db = DBL_MAX;
  const bool oka = project(*pa, point, &ta, &da);
  const bool okb = project(*pb, point, &tb, &db);
  // On equal distances a wins; b is taken only when it is strictly nearer or a did not project.
  if (oka && (!okb || da <= db))
    *out = coedge_param_ref{a.edge, ta};
  else if (okb)
    *out = coedge_param_ref{b.edge, tb};
}

void best_param_ref_of_quad(coedge_param_ref* refs, const double* points, const int quad[4], const int targets[2]) {
  if (!refs) return;
  bool all = true;
  for (int k = 0; k < 4; ++k) all = all && bspline_pcurve_of(refs[quad[k]].edge);
  for (int k = 0; k < 2; ++k) {
    const int t = targets[k];
    if (t < 0) continue;
    if (!all) {
      refs[t] = coedge_param_ref{};
      continue;
    }
    double best = DBL_MAX;
    coedge_param_ref found;
    bool have = false;
    for (int q = 0; q < 4; ++q) {
      const coedge_param_ref& r = refs[quad[q]];
      double par = r.t, d = 0.0;
      if (project(*bspline_pcurve_of(r.edge), points + 2 * t, &par, &d) && d < best) {
        best = d;
        // Kept as a copy and written after the loop, because the target may itself be one of the
        // four quad entries still being read.
        found = coedge_param_ref{r.edge, par};
        have = true;
      }
    }
    if (have) refs[t] = found;
  }
}

void set_chain_param_ref(coedge* c, uv_chain* chain, int index, double* param, int end_mode, int fraction) {
  if (!chain || chain->refs.empty() || index < 0 || index >= static_cast<int>(chain->refs.size())) return;
  coedge_param_ref& r = chain->refs[static_cast<size_t>(index)];
  r.edge = c;
  const pcurve* pc = bspline_pcurve_of(c);
  if (pc) {
    const BSplineDir& d = pc->spline->dirs[1];
    double t = param ? *param : 0.0;
    // With fraction set, end_mode is ignored: 0.25 on knots 2 to 6 starts the projection at 3.
    if (fraction)
      t = d.first_knot() + (d.last_knot() - d.first_knot()) * std::fmax(0.0, std::fmin(1.0, t));
    else if (end_mode < 0)
      t = d.first_knot();
    else if (end_mode > 0)
      t = d.last_knot();
    double dist = 0.0;
    if (project(*pc, chain->pnts.data() + 2 * index, &t, &dist)) {
      r.t = t;
      // The caller's value is replaced by the projected knot parameter, even when it came in as a
      // fraction.
      if (param) *param = t;
      return;
    }
  }
  r = coedge_param_ref{};
}

void param_ref_from_uv(const double point[2], coedge* const* coedges, int count, uv_chain* chain, int index) {
  if (!chain || chain->refs.empty() || index < 0 || index >= static_cast<int>(chain->refs.size())) return;
  chain->refs[static_cast<size_t>(index)] = coedge_param_ref{};
  coedge* best = nullptr;
  double best_d = DBL_MAX, pos = 0.0;
  for (int i = 0; i < count; ++i) {
    coedge* c = coedges[i];
    if (!c || !c->p_curve || c->p_curve->npnts() < 2) continue;
    const pcurve& pc = *c->p_curve;
    double q = 0.0;
    int s = 0;
    if (!nearest_point_on_uv_polyline(point, pc.npnts(), pc.pnts.data(), &q, &s)) continue;
    const double* a = pc.pnts.data() + 2 * s;
    const double x = a[0] + q * (a[2] - a[0]) - point[0], y = a[1] + q * (a[3] - a[1]) - point[1];
    const double d = x * x + y * y;
    if (!best || d < best_d) {
      best = c;
      best_d = d;
      // Counts points, not arc length: segment 2 of a 5-point pcurve with q 0.5 gives 2.5 / 4 =
      // 0.625. That is good enough as a start value, since set_chain_param_ref projects from it.
      pos = (s + q) / (pc.npnts() - 1);
    }
  }
  if (best) set_chain_param_ref(best, chain, index, &pos, 0, 1);
}

}  // namespace gridbrick
